/*
 * Packs items from successive Add calls into fixed-size blocks and later closes the gaps that
 * appear when blocks hold fewer entries than their room. The builder writes ranges into the
 * caller's arrays, and each block records its first range and its number of ranges. The free
 * functions read the same first/count pair as a span of entries and rely on blocks being in
 * ascending order of first.
 */
#include "Runtime/Core/Jobs/BlockRange.h"

#include "Runtime/Core/Log/LogAssert.h"

void BlockRangeBuilder::Init(BlockRange* blockArray, uint32_t blockArrayCapacity, uint32_t itemsPerBlock,
                             uint32_t rangeArrayCapacity)
{
    blocks = blockArray;
    blockCapacity = blockArray != nullptr ? blockArrayCapacity : 0;
    blockSize = itemsPerBlock;
    currentBlock = 0;
    usedInBlock = 0;
    rangeCount = 0;
    rangeCapacity = rangeArrayCapacity;
    ownerCounter = 0;
    for (uint32_t i = 0; i < blockCapacity; ++i)
        blocks[i] = BlockRange{0, 0};
    if (itemsPerBlock == 0)
        ErrorString("BlockRangeBuilder: the block size must be at least 1.");
}

BlockRangeBuilder::AddResult BlockRangeBuilder::Add(uint32_t itemCount, BlockRange* ranges, uint32_t* owners)
{
    // The number advances even for an empty or refused Add, so an owner is the index of the call:
    // adding 3, 0 and 2 items gives owners 0 and 2.
    const uint32_t owner = ownerCounter++;
    AddResult result = {rangeCount, 0};
    if (itemCount == 0)
        return result;
    if (blockSize == 0 || ranges == nullptr || owners == nullptr)
    {
        ErrorString("BlockRangeBuilder::Add: no block size or no range arrays.");
        return result;
    }

    // Count the parts first, so that a split that does not fit leaves the state untouched.
    uint32_t block = currentBlock;
    uint32_t used = usedInBlock;
    uint32_t remaining = itemCount;
    uint32_t parts = 0;
    // With blocks of 4 and 3 places used, 6 items split into 1, 4 and 1: three parts, ending two
    // blocks further on.
    while (remaining != 0)
    {
        if (used == blockSize)
        {
            ++block;
            used = 0;
        }
        const uint32_t take = remaining < blockSize - used ? remaining : blockSize - used;
        used += take;
        remaining -= take;
        ++parts;
    }
    // Subtracting keeps the test free of overflow, as rangeCount stays within rangeCapacity by
    // this same check.
    if (block >= blockCapacity || parts > rangeCapacity - rangeCount)
    {
        ErrorStringMsg("BlockRangeBuilder::Add: %u items do not fit in %u blocks of %u and %u ranges.", itemCount,
                       blockCapacity, blockSize, rangeCapacity);
        return result;
    }

    uint32_t offset = 0;
    while (offset < itemCount)
    {
        // A full block stays current until another item arrives, so an exact fit does not open an
        // empty block.
        if (usedInBlock == blockSize)
        {
            ++currentBlock;
            usedInBlock = 0;
        }
        if (usedInBlock == 0)
            blocks[currentBlock] = BlockRange{rangeCount, 0};
        const uint32_t room = blockSize - usedInBlock;
        const uint32_t take = itemCount - offset < room ? itemCount - offset : room;
        ranges[rangeCount] = BlockRange{offset, take};
        owners[rangeCount] = owner;
        ++blocks[currentBlock].count;
        ++rangeCount;
        usedInBlock += take;
        offset += take;
    }
    result.rangesAdded = parts;
    return result;
}

// usedInBlock is zero only before the first item is placed, so the count is then 0; a full current
// block still counts.
uint32_t BlockRangeBuilder::GetBlockCount() const
{
    return usedInBlock != 0 ? currentBlock + 1 : currentBlock;
}

uint32_t GetLastBlockEnd(const BlockRange* blocks, uint32_t blockCount)
{
    for (uint32_t b = blockCount; b-- > 0;)
    {
        if (blocks[b].count != 0)
            return blocks[b].first + blocks[b].count;
    }
    return 0;
}

// Removes the last entry of the highest non-empty block above lowestBlock and returns its index:
// {8, 3} becomes {8, 2} and yields 10. The 64-bit result keeps -1 apart from any 32-bit index.
int64_t TakeFromLastBlocks(BlockRange* blocks, uint32_t blockCount, uint32_t lowestBlock)
{
    for (uint32_t b = blockCount; b-- > lowestBlock + 1;)
    {
        if (blocks[b].count != 0)
        {
            --blocks[b].count;
            return static_cast<int64_t>(blocks[b].first) + blocks[b].count;
        }
    }
    return -1;
}

// Fills each block's gap up to the start of the next with entries taken from the back. For {0, 2}
// and {4, 3}, entry 6 moves to 2 and 5 to 3, leaving {0, 4} and {4, 1}, so the 5 kept entries are
// contiguous.
uint32_t CompactBlocks(BlockRange* blocks, uint32_t blockCount, BlockRangeMoveFunc moveEntry, void* userData)
{
    uint32_t kept = 0;
    for (uint32_t b = 0; b < blockCount; ++b)
        kept += blocks[b].count;

    for (uint32_t b = 0; b + 1 < blockCount; ++b)
    {
        const uint32_t limit = blocks[b + 1].first;
        while (blocks[b].first + blocks[b].count < limit)
        {
            // A negative result means no later block holds an entry, so nothing remains to be
            // moved.
            const int64_t from = TakeFromLastBlocks(blocks, blockCount, b);
            if (from < 0)
                return kept;
            const uint32_t to = blocks[b].first + blocks[b].count;
            // The source has already left its block's count and the target joins only afterwards,
            // so during the call neither index is counted.
            moveEntry(userData, static_cast<uint32_t>(from), to);
            ++blocks[b].count;
        }
    }
    return kept;
}
