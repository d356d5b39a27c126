/*
 * Builds the blob in one growing byte buffer, with a stack of open blocks that tells where the
 * next value goes. Push appends zeroed bytes and the value writes fill them in; a nested Push
 * appends behind them while the outer block stays open. WritePointer has to come directly before
 * the Push of its target, because it works out that block's start from the current buffer length.
 * ReduceCopy belongs after the matching Pop, while the new data is still the last thing in the
 * buffer, since it shares that data by cutting the buffer's end off.
 */
#include "Runtime/Serialize/BlobWrite.h"

#include "Runtime/Core/Log/LogAssert.h"

#include <cstring>
#include <limits>

namespace
{
bool UsesWidePointers(int32_t targetPlatform)
{
    return targetPlatform == 19 || targetPlatform == 24 || targetPlatform == 25 ||
           targetPlatform == kBlobRunningPlatform;
}

// Works for any alignment except 0, not just powers of two: 13 rounded up to 8 gives (13 + 7) / 8
// * 8 = 16, and 16 stays 16.
int64_t RoundUp(int64_t value, size_t alignment)
{
    const int64_t a = static_cast<int64_t>(alignment);
    return (value + a - 1) / a * a;
}

bool CheckAlignment(size_t& alignment)
{
    if (alignment != 0)
        return true;
    ErrorString("BlobWrite: an alignment of 0 was asked for; 1 is used");
    alignment = 1;
    return false;
}

// With swap set the whole range is reversed, so it must hold a single scalar; a structure passed
// here would get its fields in reverse order as well.
void StoreBytes(uint8_t* destination, const void* source, size_t size, bool swap)
{
    if (!swap)
    {
        std::memcpy(destination, source, size);
        return;
    }
    const uint8_t* bytes = static_cast<const uint8_t*>(source);
    for (size_t i = 0; i < size; ++i)
        destination[i] = bytes[size - 1 - i];
}
} // namespace

BlobWrite::BlobWrite(dynamic_array<uint8_t>& buffer, uint32_t flags, int32_t targetPlatform)
    : TransferBase<BlobWrite>(flags), m_Buffer(buffer), m_TargetPlatform(targetPlatform),
      m_PointerSize(UsesWidePointers(targetPlatform) ? 8 : 4), m_SwapBytes((flags & kTransferOtherByteOrder) != 0),
      m_ReduceCopy(false), m_RedirectedFields(kMemSerialization)
{
}

void BlobWrite::Push(size_t size, const void* source, size_t alignment)
{
    CheckAlignment(alignment);
    const int64_t start = RoundUp(static_cast<int64_t>(m_Buffer.size()), alignment);
    // The alignment gap and the block are both zeroed, so padding that no field covers has a fixed
    // value and equal structures compare equal byte for byte in ReduceCopy.
    if (!m_Buffer.resize_initialized(static_cast<size_t>(start) + size, 0))
    {
        ErrorStringMsg("BlobWrite: could not grow the blob to %llu bytes",
                       static_cast<unsigned long long>(static_cast<size_t>(start) + size));
        // An empty block keeps the caller's Pop matched; every write into it is refused.
        m_Blocks.push_back(Block{static_cast<int64_t>(m_Buffer.size()), 0, source, 0});
        return;
    }
    // Blocks are kept as offsets into the buffer, not as addresses, because a later Push may grow
    // the buffer and move its storage.
    m_Blocks.push_back(Block{start, 0, source, static_cast<int64_t>(size)});
}

void BlobWrite::Pop()
{
    if (m_Blocks.empty())
    {
        ErrorString("BlobWrite: Pop without an open block");
        return;
    }
    m_Blocks.pop_back();
}

void BlobWrite::AlignBlock(size_t alignment)
{
    if (m_Blocks.empty())
        return;
    CheckAlignment(alignment);
    Block& block = m_Blocks.back();
    // The position counts from the block's start, so the result is aligned within the buffer only
    // when the block itself was pushed at a multiple of this alignment.
    block.position = RoundUp(block.position, alignment);
}

void BlobWrite::WriteValue(const void* source, size_t size, size_t alignment)
{
    if (m_Blocks.empty())
    {
        ErrorString("BlobWrite: a value was written with no open block");
        return;
    }
    Block& block = m_Blocks.back();
    const int64_t position = RoundUp(block.position, alignment);
    // In a 12-byte block at position 5, a 4-byte value aligned to 4 goes to 8 and ends at 12,
    // which still fits. A refused value leaves the position unchanged.
    if (position + static_cast<int64_t>(size) > block.size)
    {
        ErrorStringMsg("BlobWrite: a %llu-byte value at %lld runs past the end of its %lld-byte block",
                       static_cast<unsigned long long>(size), static_cast<long long>(position),
                       static_cast<long long>(block.size));
        return;
    }
    StoreBytes(m_Buffer.data() + block.start + position, source, size, m_SwapBytes);
    block.position = position + static_cast<int64_t>(size);
}

void BlobWrite::WriteOffset(int64_t fieldPosition, int64_t offset)
{
    uint8_t* field = m_Buffer.data() + fieldPosition;
    if (m_PointerSize == 8)
        StoreBytes(field, &offset, sizeof(offset), m_SwapBytes);
    else
    {
        const int32_t narrow = static_cast<int32_t>(offset);
        StoreBytes(field, &narrow, sizeof(narrow), m_SwapBytes);
    }
}

void BlobWrite::WritePointer(bool nonNull, BlobPointerRecord* record, size_t alignment)
{
    CheckAlignment(alignment);
    // Reset before the checks, so that a null pointer and each early return below leave a record
    // that ReduceCopy ignores.
    if (record != nullptr)
        *record = BlobPointerRecord{kBlobNoPointer, kBlobNoPointer, kBlobNoPointer};
    if (m_Blocks.empty())
    {
        ErrorString("BlobWrite: a pointer was written with no open block");
        return;
    }
    Block& block = m_Blocks.back();
    const int64_t width = static_cast<int64_t>(m_PointerSize);
    // The position is used as it stands; a caller that needs the field aligned calls AlignBlock
    // first, as TransferBlobArray does.
    if (block.position + width > block.size)
    {
        ErrorStringMsg("BlobWrite: a pointer at %lld runs past the end of its %lld-byte block",
                       static_cast<long long>(block.position), static_cast<long long>(block.size));
        return;
    }
    const int64_t field = block.start + block.position;
    const int64_t length = static_cast<int64_t>(m_Buffer.size());
    const int64_t target = RoundUp(length, alignment);
    // With the field at 8, a buffer of 20 bytes and an alignment of 8, the target is 24 and the
    // stored offset 16; the record keeps 20 as the length to cut back to.
    int64_t offset = nonNull ? target - field : 0;
    if (width == 4 && offset > std::numeric_limits<int32_t>::max())
    {
        ErrorStringMsg("BlobWrite: an offset of %lld bytes does not fit a 4-byte pointer; null is stored",
                       static_cast<long long>(offset));
        nonNull = false;
        offset = 0;
    }
    WriteOffset(field, offset);
    if (record != nullptr && nonNull)
        *record = BlobPointerRecord{field, target, length};
    block.position += width;
}

bool BlobWrite::RegionIsFinal(int64_t begin, int64_t end) const
{
    // The unwritten tail of an open block is still zero but will be filled in later.
    for (const Block& block : m_Blocks)
    {
        // Both ranges are half open. A block at 0 with position 16 and size 32 has [16, 32)
        // pending, so [8, 16) is final and [12, 20) is not.
        const int64_t pendingBegin = block.start + block.position;
        const int64_t pendingEnd = block.start + block.size;
        if (begin < pendingEnd && pendingBegin < end)
            return false;
    }
    return true;
}

void BlobWrite::ReduceCopy(const BlobPointerRecord& record, size_t alignment)
{
    if (!m_ReduceCopy)
        return;
    if (record.target == kBlobNoPointer || record.target == 0)
        return;
    CheckAlignment(alignment);
    const int64_t length = static_cast<int64_t>(m_Buffer.size());
    const int64_t width = static_cast<int64_t>(m_PointerSize);
    // The field must end before the point where the buffer would be cut, or the redirected pointer
    // would be removed together with the data it used to point to.
    if (record.fieldPosition < 0 || record.fieldPosition + width > record.lengthBefore ||
        record.lengthBefore > record.target || record.target > length)
    {
        ErrorString("BlobWrite: ReduceCopy was given a pointer record that does not fit the blob");
        return;
    }
    for (int64_t field : m_RedirectedFields)
    {
        // A field at or past the target lies in the new data. Pointers there that were not
        // redirected lead to data inside the same range, so their relative offsets also hold in an
        // identical earlier copy.
        if (field >= record.target)
            return;
    }
    // Takes in everything appended since the pointer was written, including arrays nested in the
    // block.
    const int64_t count = length - record.target;
    const uint8_t* bytes = m_Buffer.data();
    // The copy must lie wholly in the part that is kept and hold only bytes already final,
    // or the shared data would be cut off or overwritten later.
    for (int64_t s = 0; s < record.target && s + count <= record.lengthBefore; s += static_cast<int64_t>(alignment))
    {
        // Candidates start at multiples of the alignment, so the pointer's new target is aligned
        // like the dropped one. The earliest match that is final wins.
        if (std::memcmp(bytes + s, bytes + record.target, static_cast<size_t>(count)) != 0)
            continue;
        if (!RegionIsFinal(s, s + count))
            continue;
        // The offset is now negative: a field at 40 aimed at a copy at 16 stores -24.
        WriteOffset(record.fieldPosition, s - record.fieldPosition);
        // Cuts back to the length before rounding, so the alignment gap goes too and the next Push
        // rounds up afresh.
        m_Buffer.resize_uninitialized(static_cast<size_t>(record.lengthBefore));
        m_RedirectedFields.push_back(record.fieldPosition);
        return;
    }
}
