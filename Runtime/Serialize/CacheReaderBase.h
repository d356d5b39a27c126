#pragma once
// A read-only byte stream cut into numbered blocks of equal size (the last may be shorter).
// A reader hands out one block at a time: LockCacheBlock makes it resident and returns the
// pointers that delimit its bytes, which stay valid until UnlockCacheBlock of the same index.
// Asking for a block at or past the end of the stream answers an empty block (start == end,
// never null), so callers need no special case for a position exactly at the end. A block that
// cannot be read is answered empty as well (after the reader logged why): the bytes it lacks are
// missing, never made up, so a cursor or ReadFileCache over it fails.
// A reader and the cursors over it are used by one thread at a time. Failures are logged and
// reported through the return value; nothing throws.

#include "Runtime/Core/Containers/String.h"

#include <cstdint>

class CacheReaderBase
{
public:
    virtual ~CacheReaderBase();

    // Copies size bytes at the stream position into destination, bypassing the block buffers.
    // Bytes past the end of the stream are zeroed; false when not every byte could be read.
    virtual bool DirectRead(void* destination, uint64_t position, uint64_t size) = 0;
    virtual void LockCacheBlock(int32_t block, const uint8_t** start, const uint8_t** end) = 0;
    virtual void UnlockCacheBlock(int32_t block) = 0;
    // The block size in bytes.
    virtual uint64_t GetCacheSize() const = 0;
    // Names the source in messages.
    virtual core::string GetPathName() const = 0;
    virtual uint64_t GetFileLength() const = 0;
    // The whole stream when it lies in one memory area. Readers that cannot answer log an error
    // and return null.
    virtual const void* GetAddressOfMemory();

protected:
    // A valid address for empty blocks.
    static const uint8_t* EmptyBlock();
};

// Copies [position, position + size) through the block interface of any reader, one locked block
// at a time. A range reaching past the end of the stream logs an error, zero-fills what lies
// outside and answers false.
bool ReadFileCache(CacheReaderBase& reader, void* destination, uint64_t position, uint64_t size);
