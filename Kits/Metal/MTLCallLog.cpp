/*
 * Keeps formatted call texts in order under a lock, while the recording switch is an atomic read
 * without it, so logging costs little when off.
 */
#include "Kits/Metal/MTLCallLog.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

void MTLCallLog::SetRecording(bool recording)
{
    m_Recording.store(recording, std::memory_order_release);
}

void MTLCallLog::Add(const char* format, ...)
{
    if (!IsRecording())
        return;
    // Longer entries are cut to 255 characters.
    char text[256];
    va_list arguments;
    va_start(arguments, format);
    vsnprintf(text, sizeof(text), format, arguments);
    va_end(arguments);
    std::lock_guard<std::mutex> lock(m_Lock);
    m_Entries.emplace_back(text);
}

core::vector<std::string> MTLCallLog::GetEntries() const
{
    std::lock_guard<std::mutex> lock(m_Lock);
    return m_Entries;
}

int MTLCallLog::Count(const char* text) const
{
    const size_t length = std::strlen(text);
    // "setTexture:atIndex: " with its final space counts calls for every index, whereas
    // "setTexture:atIndex: 3" counts exact matches.
    const bool prefix = length > 0 && text[length - 1] == ' ';
    std::lock_guard<std::mutex> lock(m_Lock);
    int count = 0;
    for (const std::string& entry : m_Entries)
        count += (prefix ? entry.compare(0, length, text) == 0 : entry == text) ? 1 : 0;
    return count;
}

void MTLCallLog::Clear()
{
    std::lock_guard<std::mutex> lock(m_Lock);
    m_Entries.clear();
}
