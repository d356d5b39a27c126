#pragma once
// A write-only byte stream cut into numbered blocks of equal size. LockCacheBlock makes a block
// writable (growing the stream as needed) and returns the pointers that delimit it; they stay
// valid until UnlockCacheBlock of the same index. CompleteWriting tells the writer the final
// length once everything is written. A writer and its cursor are used by one thread at a time;
// failures are logged and reported through the return value.

#include "Runtime/Core/Containers/String.h"

#include <cstdint>

class CacheWriterBase
{
public:
    virtual ~CacheWriterBase();

    virtual bool CompleteWriting(uint64_t finalSize) = 0;
    virtual void LockCacheBlock(int32_t block, uint8_t** start, uint8_t** end) = 0;
    virtual void UnlockCacheBlock(int32_t block) = 0;
    virtual uint64_t GetCacheSize() const = 0;
    virtual core::string GetPathName() const = 0;
    // Writers that cannot answer log an error and return null.
    virtual void* GetAddressOfMemory();
    virtual uint64_t GetFileLength() const = 0;
};
