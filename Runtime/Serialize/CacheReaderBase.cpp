/*
 * Gives stream readers their shared defaults and a copy routine built purely on the block
 * interface. ReadFileCache clips the request to the file length, then locks, copies and unlocks
 * the touched blocks one at a time. Bytes it cannot get are zeroed, so the destination is filled
 * on every path and only the return value tells whether all of it came from the stream.
 */
#include "Runtime/Serialize/CacheReaderBase.h"

#include "Runtime/Core/Log/LogAssert.h"

#include <algorithm>
#include <cstring>

CacheReaderBase::~CacheReaderBase() = default;

const void* CacheReaderBase::GetAddressOfMemory()
{
    ErrorString("GetAddressOfMemory called on CacheReaderBase which does not support it");
    return nullptr;
}

const uint8_t* CacheReaderBase::EmptyBlock()
{
    static const uint8_t s_Empty[1] = {0};
    return s_Empty;
}

bool ReadFileCache(CacheReaderBase& reader, void* destination, uint64_t position, uint64_t size)
{
    if (size == 0)
        return true;
    uint8_t* out = static_cast<uint8_t*>(destination);
    const uint64_t length = reader.GetFileLength();
    const uint64_t blockSize = reader.GetCacheSize();
    // Testing the position first keeps length - position from wrapping around, and comparing
    // against the remainder avoids a position + size that could overflow.
    const uint64_t inside = position >= length ? 0 : std::min(size, length - position);
    if (inside < size)
    {
        ErrorStringMsg("Reading %llu bytes at position %llu of '%s' reaches past its end (%llu bytes)",
                       static_cast<unsigned long long>(size), static_cast<unsigned long long>(position),
                       reader.GetPathName().c_str(), static_cast<unsigned long long>(length));
        std::memset(out + inside, 0, static_cast<size_t>(size - inside));
    }
    if (inside == 0)
        return false;
    if (blockSize == 0)
    {
        ErrorStringMsg("The cache of '%s' has a block size of 0", reader.GetPathName().c_str());
        std::memset(out, 0, static_cast<size_t>(inside));
        return false;
    }

    bool complete = inside == size;
    const uint64_t end = position + inside;
    // Using end - 1 keeps a range that stops on a block boundary from locking the block after it:
    // with 256-byte blocks, 312 bytes at 200 end at 512 and touch only blocks 0 and 1.
    for (uint64_t block = position / blockSize; block <= (end - 1) / blockSize; ++block)
    {
        const uint8_t* start = nullptr;
        const uint8_t* stop = nullptr;
        const int32_t index = static_cast<int32_t>(block);
        reader.LockCacheBlock(index, &start, &stop);
        const uint64_t blockBegin = block * blockSize;
        const uint64_t from = std::max(position, blockBegin);
        const uint64_t to = std::min(end, blockBegin + static_cast<uint64_t>(stop - start));
        if (to > from)
            std::memcpy(out + (from - position), start + (from - blockBegin), static_cast<size_t>(to - from));
        // A block shorter than it should be leaves zeros rather than stale memory.
        const uint64_t wantedTo = std::min(end, blockBegin + blockSize);
        // When the block ends before the wanted range begins, to is smaller than from; the larger
        // of the two keeps the zeroing inside this block's share of the destination.
        const uint64_t zeroFrom = std::max(from, to);
        if (wantedTo > zeroFrom)
        {
            std::memset(out + (zeroFrom - position), 0, static_cast<size_t>(wantedTo - zeroFrom));
            complete = false;
        }
        reader.UnlockCacheBlock(index);
    }
    return complete;
}
