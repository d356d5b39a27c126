#pragma once
// The recording back end: while a device records, the kit's calls on it and on its objects are
// logged in order as Metal's selector followed by their main arguments ("setFragmentTexture:
// atIndex: 3"), and still run on Vulkan. Tests that must see which calls the device layer made
// read the log. Any thread may log; reading takes a copy.

#include "Runtime/Core/Containers/StlContainers.h"

#include <atomic>
#include <mutex>
#include <string>

class MTLCallLog
{
public:
    void SetRecording(bool recording);
    bool IsRecording() const { return m_Recording.load(std::memory_order_acquire); }
    // Formats and appends one entry when recording.
    void Add(const char* format, ...) __attribute__((format(printf, 2, 3)));
    core::vector<std::string> GetEntries() const;
    // How many entries equal the text, or begin with it when it ends in a space.
    int Count(const char* text) const;
    void Clear();

private:
    std::atomic<bool> m_Recording{false};
    mutable std::mutex m_Lock;
    core::vector<std::string> m_Entries;
};
