#pragma once
// A whole companion data file of a serialized file, held in memory (label Resource) for the
// objects that point into it. It is read completely when constructed; a file that cannot be
// read completely logs "Resource image couldn't be loaded completely" and keeps what was read,
// the rest of the buffer being zero. Construct and use on one thread at a time; the image owns
// its buffer and frees it when destroyed.

#include "Runtime/Serialize/StreamReadCursor.h"

#include <cstddef>
#include <cstdint>

class ResourceImage
{
public:
    explicit ResourceImage(const char* path);
    ~ResourceImage();
    ResourceImage(const ResourceImage&) = delete;
    ResourceImage& operator=(const ResourceImage&) = delete;

    const uint8_t* GetData() const { return m_Data; }
    uint8_t* GetData() { return m_Data; }
    uint64_t GetSize() const { return m_Size; }
    bool IsComplete() const { return m_Complete; }

private:
    uint8_t* m_Data;
    uint64_t m_Size;
    bool m_Complete;
};

// One image per companion kind of a serialized file; null where the file has none. Not owned.
struct ResourceImageGroup
{
    ResourceImage* images[kStreamResourceImageCount] = {nullptr, nullptr, nullptr};
};
