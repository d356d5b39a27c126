#pragma once
// Splitting work into fixed-size output blocks, and packing partly filled blocks together.
//
// A BlockRange is {first, count}: a run of `count` positions starting at `first`. Two uses
// share it. BlockRangeBuilder cuts the items of several owners (one Add call per owner) into
// blocks of at most `blockSize` items; each block lists the ranges that fill it, so that one job
// per block writes exactly blockSize output entries (the last block fewer). After parallel jobs
// have kept only some entries at the front of their own block, GetLastBlockEnd and
// TakeFromLastBlocks move the kept entries of later blocks into the gaps of earlier ones, so the
// kept entries end up contiguous from position 0.
//
// Plain functions over caller-owned arrays; nothing allocates and nothing is synchronised: the
// caller runs them on one thread (before the jobs start or after they have finished). Bad
// arguments (no room left in the caller's arrays, a block size of 0) are logged as errors and
// the call adds nothing.

#include <cstdint>

struct BlockRange
{
    uint32_t first;
    uint32_t count;
};

// The state of one split. blocks[b] = {index of b's first range in the range array, number of
// ranges in b}; the items of block b take output positions b * blockSize onwards, in range order.
struct BlockRangeBuilder
{
    BlockRange* blocks;
    uint32_t blockCapacity; // room in blocks
    uint32_t blockSize;     // items per block, at least 1
    uint32_t currentBlock;  // the block being filled
    uint32_t usedInBlock;   // items already in currentBlock
    uint32_t rangeCount;    // ranges appended so far
    uint32_t rangeCapacity; // room in the caller's range and owner arrays
    uint32_t ownerCounter;  // the owner number the next Add call records

    struct AddResult
    {
        uint32_t firstRange;
        uint32_t rangesAdded;
    };

    // blocks: room for blockCapacity entries; ranges and owners passed to Add: room for
    // rangeCapacity entries each.
    void Init(BlockRange* blockArray, uint32_t blockArrayCapacity, uint32_t itemsPerBlock, uint32_t rangeArrayCapacity);

    // Appends the owner's itemCount items: ranges[i] = {first item of the part within the owner's
    // items, items in the part}, owners[i] = this owner's number. Owners are numbered 0, 1, 2 ...
    // by call, also for a call with no items. When the arrays cannot take every part, nothing is
    // added (the owner number is still used up) and an error is logged.
    AddResult Add(uint32_t itemCount, BlockRange* ranges, uint32_t* owners);

    // Blocks that hold at least one range.
    uint32_t GetBlockCount() const;
};

// first + count of the last block whose count is not 0; 0 when every block is empty.
uint32_t GetLastBlockEnd(const BlockRange* blocks, uint32_t blockCount);

// Takes the last entry of the last non-empty block with an index above lowestBlock (its count
// drops by one) and returns that entry's position; -1 when every block above lowestBlock is empty.
int64_t TakeFromLastBlocks(BlockRange* blocks, uint32_t blockCount, uint32_t lowestBlock);

// Moves the entries of the blocks together: the kept entries of block b are positions
// blocks[b].first .. first + count - 1, and block b may own positions up to blocks[b + 1].first.
// The gap at the end of each block is filled by moveEntry(userData, from, to) with entries taken
// from the end of the last blocks, until no later block has entries left. Returns the number of
// kept entries, which then occupy positions blocks[0].first onwards without gaps. Blocks must be
// in ascending, non-overlapping order.
typedef void (*BlockRangeMoveFunc)(void* userData, uint32_t from, uint32_t to);
uint32_t CompactBlocks(BlockRange* blocks, uint32_t blockCount, BlockRangeMoveFunc moveEntry, void* userData);
