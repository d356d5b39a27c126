/*
 * Checks how item counts per owner are cut into ranges that fill fixed-size blocks, and how
 * entries are later taken from or compacted across such blocks. A builder appends ranges to arrays
 * held by the caller, and each block then names a run of consecutive ranges. The later tests use
 * the same first-and-count pair directly on entries, where a block may be partly filled or empty.
 * Expected values are written out by hand, except for compaction, which is compared with a simple
 * gather.
 */
#include "Runtime/Core/Jobs/BlockRange.h"

#include "Runtime/Core/Testing/ConsoleCapture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace
{
// Holds the arrays a builder fills. The builder gets the blocks only in Init, while ranges and
// owners are passed on each Add, so blocks must not be resized afterwards.
struct BlockSplit
{
    std::vector<BlockRange> blocks;
    std::vector<BlockRange> ranges;
    std::vector<uint32_t> owners;
    BlockRangeBuilder builder;

    BlockSplit(uint32_t blockCapacity, uint32_t blockSize, uint32_t rangeCapacity)
        : blocks(blockCapacity), ranges(rangeCapacity), owners(rangeCapacity)
    {
        builder.Init(blocks.data(), blockCapacity, blockSize, rangeCapacity);
    }
    BlockRangeBuilder::AddResult Add(uint32_t items) { return builder.Add(items, ranges.data(), owners.data()); }
};

TEST(BlockRangeBuilder, OwnersAreCutAtBlockBoundaries)
{
    BlockSplit split(8, 10, 16);
    // Owner 0: 7 items; owner 1: 25 items spill over three blocks; owner 2: nothing; owner 3: 4.
    const BlockRangeBuilder::AddResult a = split.Add(7);
    const BlockRangeBuilder::AddResult b = split.Add(25);
    // An owner without items adds no range but still uses up an owner number, so the next one is
    // owner 3.
    const BlockRangeBuilder::AddResult c = split.Add(0);
    const BlockRangeBuilder::AddResult d = split.Add(4);

    EXPECT_EQ(a.firstRange, 0u);
    EXPECT_EQ(a.rangesAdded, 1u);
    EXPECT_EQ(b.firstRange, 1u);
    EXPECT_EQ(b.rangesAdded, 4u); // 3 + 10 + 10 + 2
    EXPECT_EQ(c.rangesAdded, 0u);
    EXPECT_EQ(d.firstRange, 5u);
    EXPECT_EQ(d.rangesAdded, 1u);

    struct Expected
    {
        uint32_t start, count, owner;
    };
    // The start counts from the owner's own first item, not from the whole set: owner 1's 25 items
    // begin at 0, 3, 13 and 23.
    const Expected expected[] = {{0, 7, 0}, {0, 3, 1}, {3, 10, 1}, {13, 10, 1}, {23, 2, 1}, {0, 4, 3}};
    ASSERT_EQ(split.builder.rangeCount, 6u);
    for (uint32_t i = 0; i < 6; ++i)
    {
        SCOPED_TRACE(i);
        EXPECT_EQ(split.ranges[i].first, expected[i].start);
        EXPECT_EQ(split.ranges[i].count, expected[i].count);
        EXPECT_EQ(split.owners[i], expected[i].owner);
    }
    // 36 items in blocks of 10: four blocks, every one but the last full.
    ASSERT_EQ(split.builder.GetBlockCount(), 4u);
    // Here first is an index into the range array. Block 0 holds ranges 0 and 1 (7 + 3 items), and
    // block 3 holds ranges 4 and 5 (2 + 4 items).
    const BlockRange blocks[] = {{0, 2}, {2, 1}, {3, 1}, {4, 2}};
    for (uint32_t blockIndex = 0; blockIndex < 4; ++blockIndex)
    {
        SCOPED_TRACE(blockIndex);
        EXPECT_EQ(split.blocks[blockIndex].first, blocks[blockIndex].first);
        EXPECT_EQ(split.blocks[blockIndex].count, blocks[blockIndex].count);
        uint32_t items = 0;
        for (uint32_t r = 0; r < split.blocks[blockIndex].count; ++r)
            items += split.ranges[split.blocks[blockIndex].first + r].count;
        EXPECT_EQ(items, blockIndex < 3 ? 10u : 6u);
    }
    EXPECT_EQ(GetLastBlockEnd(split.blocks.data(), 4), 6u) << "the last block's ranges end the range array";
}

TEST(BlockRangeBuilder, SplitThatDoesNotFitAddsNothing)
{
    // Two blocks of four hold eight items. Adding 6 makes ranges of 4 and 2, which leaves room for
    // 2.
    BlockSplit split(2, 4, 8);
    split.Add(6);
    ConsoleCapture capture;
    const BlockRangeBuilder::AddResult r = split.Add(3); // needs a third block
    EXPECT_EQ(r.rangesAdded, 0u);
    EXPECT_TRUE(capture.Contains("do not fit"));
    EXPECT_EQ(split.builder.rangeCount, 2u);
    EXPECT_EQ(split.builder.GetBlockCount(), 2u);
    // The refused owner still uses up number 1, so the next part that fits is recorded for owner
    // 2.
    EXPECT_EQ(split.builder.ownerCounter, 2u);
    // The room that is left still takes a part that fits.
    EXPECT_EQ(split.Add(2).rangesAdded, 1u);
    EXPECT_EQ(split.owners[2], 2u);
}

TEST(BlockRangeBuilder, ZeroBlockSizeIsRefused)
{
    // Created before the split, so a message from either Init or Add is counted.
    ConsoleCapture capture;
    BlockSplit split(2, 0, 4);
    EXPECT_EQ(split.Add(3).rangesAdded, 0u);
    EXPECT_GE(capture.Size(), 1u);
}

TEST(BlockRange, TakeFromLastBlocksSkipsEmptyBlocksAndStopsAtLowest)
{
    BlockRange blocks[] = {{0, 2}, {10, 3}, {20, 0}, {30, 1}, {40, 0}};
    EXPECT_EQ(GetLastBlockEnd(blocks, 5), 31u);
    // Takes the last entry of the last block that has any: 30 + 1 - 1 = 30. That empties block 3,
    // so the end falls back to 10 + 3 = 13.
    EXPECT_EQ(TakeFromLastBlocks(blocks, 5, 0), 30);
    EXPECT_EQ(GetLastBlockEnd(blocks, 5), 13u);
    EXPECT_EQ(TakeFromLastBlocks(blocks, 5, 0), 12);
    // The last argument is an exclusive lower limit, so block 1 is left alone although it still
    // holds two entries.
    EXPECT_EQ(TakeFromLastBlocks(blocks, 5, 1), -1) << "nothing above block 1";
    EXPECT_EQ(TakeFromLastBlocks(blocks, 5, 0), 11);
    EXPECT_EQ(TakeFromLastBlocks(blocks, 5, 0), 10);
    EXPECT_EQ(TakeFromLastBlocks(blocks, 5, 0), -1) << "block 0 itself is never taken from";
    EXPECT_EQ(GetLastBlockEnd(blocks, 5), 2u);

    // With no entries at all the end is 0, not the start of the last block.
    BlockRange empty[] = {{5, 0}, {9, 0}};
    EXPECT_EQ(GetLastBlockEnd(empty, 2), 0u);
    EXPECT_EQ(GetLastBlockEnd(empty, 0), 0u);
}

// Compaction against a plain reference: the kept entries of all blocks, in any order, end up at
// the front without gaps.
TEST(BlockRange, CompactBlocksMatchesPlainGather)
{
    struct Case
    {
        std::vector<uint32_t> starts;
        std::vector<uint32_t> kept;
        uint32_t size;
    };
    const Case cases[] = {
        {{0, 4, 8, 12}, {4, 4, 4, 4}, 16}, // nothing to move
        {{0, 4, 8, 12}, {1, 0, 3, 2}, 16},
        {{0, 4, 8, 12}, {0, 0, 0, 3}, 16},
        {{0, 3, 6}, {0, 0, 0}, 9},
        {{0, 5}, {5, 2}, 7},
        {{0, 2, 4, 6, 8, 10}, {1, 2, 0, 1, 2, 1}, 12},
    };
    for (const Case& c : cases)
    {
        const uint32_t blockCount = static_cast<uint32_t>(c.starts.size());
        // A value of -1 marks a gap, so one left among the front entries shows up in the
        // comparison.
        std::vector<int> entries(c.size, -1);
        std::vector<int> expected;
        std::vector<BlockRange> blocks(blockCount);
        // Values rise from 100 without repeats, so expected is already sorted and a lost or
        // doubled entry is visible.
        int next = 100;
        for (uint32_t b = 0; b < blockCount; ++b)
        {
            blocks[b] = BlockRange{c.starts[b], c.kept[b]};
            for (uint32_t k = 0; k < c.kept[b]; ++k)
            {
                entries[c.starts[b] + k] = next;
                expected.push_back(next++);
            }
        }
        auto move = [](void* userData, uint32_t from, uint32_t to)
        {
            std::vector<int>& e = *static_cast<std::vector<int>*>(userData);
            // Entries may only move towards the front.
            ASSERT_LT(to, from);
            e[to] = e[from];
            e[from] = -1;
        };
        const uint32_t kept = CompactBlocks(blocks.data(), blockCount, move, &entries);
        ASSERT_EQ(kept, expected.size());
        std::vector<int> front(entries.begin(), entries.begin() + kept);
        // Compaction may reorder entries, so only the set of values is compared.
        std::sort(front.begin(), front.end());
        EXPECT_EQ(front, expected);
        // The blocks must be updated along with the entries. For kept counts 1, 0, 3, 2 both the
        // result and the new end are 6.
        EXPECT_EQ(GetLastBlockEnd(blocks.data(), blockCount), kept);
    }
}
} // namespace
