#include "Runtime/Serialize/BinaryReadTransfer.h"

#include <cstdint>

namespace
{
// Payloads from this size on go through the cursor's whole-block path.
const size_t kLargeReadSize = 1024;

template <typename T> void SwapUnits(void* data, size_t count)
{
    T* units = static_cast<T*>(data);
    for (size_t i = 0; i < count; ++i)
    {
        T unit;
        std::memcpy(&unit, units + i, sizeof(T));
        SwapBytesInPlace(unit);
        std::memcpy(units + i, &unit, sizeof(T));
    }
}
} // namespace

void SwapBytesOfUnits(void* data, size_t size, size_t width)
{
    switch (width)
    {
    case 2:
        SwapUnits<uint16_t>(data, size / 2);
        break;
    case 4:
        SwapUnits<uint32_t>(data, size / 4);
        break;
    case 8:
        SwapUnits<uint64_t>(data, size / 8);
        break;
    default:
        break;
    }
}

namespace BinaryReadDetail
{
void ReadDirect(StreamReadCursor& cursor, void* destination, size_t size)
{
    if (size >= kLargeReadSize)
        cursor.ReadLarge(destination, size);
    else
        cursor.Read(destination, size);
}

bool CheckCountSlow(StreamReadCursor& cursor, int32_t count, size_t minimumElementSize)
{
    if (cursor.HasError())
        return false;
    if (count < 0)
    {
        // A negative count cannot be stored data: make the cursor fail so the rest of the
        // object reads as zeros instead of being misread from the wrong place.
        cursor.CheckRange(cursor.GetPosition(), UINT64_MAX);
        return false;
    }
    const uint64_t needed = static_cast<uint64_t>(count) * minimumElementSize;
    return needed == 0 || cursor.CheckRange(cursor.GetPosition(), needed);
}

int32_t InstanceIdFromStoredReference(uint32_t flags, int32_t fileId, int64_t pathId)
{
    if ((flags & kTransferFileData) != 0)
        return InstanceIdFromFileReference(fileId, pathId);
    return fileId;
}
} // namespace BinaryReadDetail
