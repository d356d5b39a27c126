/*
 * Checks what an InternedString handle points at and what it costs in memory. Text found in the
 * common string table resolves to an address inside that table, while other text gets a heap block
 * with its own reference count. The fixture's counting label records allocations, frees and live
 * blocks, so a test can tell sharing, reuse and leaks apart even where the text reads the same.
 * Creation, copies, moves, release, failure and use from several threads are each followed through
 * these counts.
 */
#include "Runtime/Objects/InternedString.h"

#include "Runtime/Core/Testing/ConsoleCapture.h"
#include "Runtime/Core/Testing/LabelCountingAllocator.h"
#include "Runtime/Core/Strings/CommonStrings.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <thread>
#include <vector>

namespace
{
// gtest makes a new fixture for each test, so the counters start afresh and exact totals can be
// expected.
class InternedStringTest : public testing::Test
{
protected:
    LabelCountingAllocator& Counter() { return m_Label.allocator; }
    MemoryLabel Label() const { return m_Label.label; }

private:
    ScopedCountingLabel m_Label;
};

// An array rather than a pointer, so that sizeof gives the length: 14 characters and the NUL, 15.
const char kUncommon[] = "Bowling Lane 7";
} // namespace

TEST_F(InternedStringTest, CommonTextsResolveIntoTheTableWithoutAllocating)
{
    struct Case
    {
        const char* text;
        uint32_t offset;
    };
    const Case cases[] = {{"m_Name", 427}, {"Base", 55}, {"", 1093}, {"BoundsInt", 1083}, {"PPtr<Transform>", 718}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.text);
        // The copy has an address outside the table, so the match has to be made by content.
        const std::string copy(c.text);
        InternedString name(copy.c_str(), Label());
        EXPECT_EQ(kCommonStringTable + c.offset, name.c_str());
        EXPECT_FALSE(name.IsHeapString());
        EXPECT_EQ(0, name.GetRefCount());
    }
    EXPECT_EQ(0, Counter().allocations);
}

TEST_F(InternedStringTest, DefaultAndClearedHandlesPointAtTheTablesEmptyString)
{
    InternedString name;
    EXPECT_EQ(GetCommonEmptyString(), name.c_str());
    EXPECT_TRUE(name.empty());

    name.Create(kUncommon, Label());
    // Clear gives up the heap block and goes back to the table's empty string, whereas Release,
    // tested below, leaves a null pointer.
    name.Clear();
    EXPECT_EQ(GetCommonEmptyString(), name.c_str());
    EXPECT_EQ(0, Counter().LiveBlocks());
}

TEST_F(InternedStringTest, PointerInsideTheTableIsKeptAsItIs)
{
    const char* insideAName = kCommonStringTable + 1; // "ABB", the tail of "AABB"
    InternedString name(insideAName, Label());
    // A pointer already within the table is taken over by address, even from the middle of an
    // entry.
    EXPECT_EQ(insideAName, name.c_str());
    EXPECT_EQ(0, Counter().allocations);
}

TEST_F(InternedStringTest, UncommonTextGetsItsOwnCountedBlock)
{
    InternedString name(kUncommon, Label());
    ASSERT_TRUE(name.IsHeapString());
    EXPECT_STREQ(kUncommon, name.c_str());
    EXPECT_EQ(1, name.GetRefCount());
    EXPECT_EQ(Label(), name.GetHeapLabel());
    EXPECT_EQ(1, Counter().allocations);
    // Header of count and label, the characters, the NUL; 16-aligned, characters 8 bytes in.
    EXPECT_EQ(sizeof(kUncommon) - 1 + 9, Counter().lastSize);
    EXPECT_EQ(16u, Counter().lastAlignment);
    EXPECT_EQ(0u, (reinterpret_cast<uintptr_t>(name.c_str()) - 8) % 16);
    EXPECT_TRUE(Counter().Contains(name.c_str() - 8));
}

TEST_F(InternedStringTest, EqualUncommonTextsAreNotSharedAndCountsFollowCopies)
{
    // Equal heap texts are not looked up against each other, so each handle starts with a block
    // and a count of its own.
    InternedString first(kUncommon, Label());
    InternedString second(kUncommon, Label());
    EXPECT_NE(first.c_str(), second.c_str());
    EXPECT_EQ(1, first.GetRefCount());
    EXPECT_EQ(1, second.GetRefCount());
    EXPECT_EQ(2, Counter().LiveBlocks());

    // Assigning drops second's own block and shares first's.
    second.Assign(first);
    EXPECT_EQ(first.c_str(), second.c_str());
    EXPECT_EQ(2, first.GetRefCount());
    EXPECT_EQ(1, Counter().frees);

    first.Release();
    EXPECT_EQ(nullptr, first.c_str());
    EXPECT_EQ(1, second.GetRefCount());
    EXPECT_EQ(1, Counter().frees) << "still referenced by the second handle";

    // The last reference goes here, which frees the shared block, the second of the two allocated.
    second.Release();
    EXPECT_EQ(2, Counter().frees);
    EXPECT_EQ(0, Counter().LiveBlocks());
}

TEST_F(InternedStringTest, CopyMoveAndDestructionKeepTheCountExact)
{
    InternedString original(kUncommon, Label());
    {
        InternedString copy(original);
        InternedString assigned;
        assigned = copy;
        // One reference each for original, copy and assigned.
        EXPECT_EQ(3, original.GetRefCount());

        InternedString moved(std::move(copy));
        EXPECT_EQ(GetCommonEmptyString(), copy.c_str());
        EXPECT_EQ(3, original.GetRefCount()) << "a move takes the reference over";

        InternedString moveAssigned(kUncommon, Label());
        // Drops the handle's own block, the second allocation, and takes over the reference held
        // by moved. The total stays 3.
        moveAssigned = std::move(moved);
        EXPECT_EQ(3, original.GetRefCount());
        EXPECT_EQ(2, Counter().allocations);
        EXPECT_EQ(1, Counter().frees) << "the move-assigned handle's own block is released";
    }
    // Leaving the scope destroyed assigned and moveAssigned, 3 - 2 = 1; the moved-from handles
    // held no reference to give back.
    EXPECT_EQ(1, original.GetRefCount());
    EXPECT_EQ(1, Counter().LiveBlocks());
}

TEST_F(InternedStringTest, ReleasingATableStringTouchesNoCount)
{
    // A bystander whose count would show a release that touched the wrong block.
    InternedString heap(kUncommon, Label());
    InternedString common("m_Name", Label());
    InternedString copy(common);
    common.Release();
    EXPECT_EQ(nullptr, common.c_str());
    EXPECT_EQ(kCommonStringTable + 427, copy.c_str());
    EXPECT_EQ(1, heap.GetRefCount());
    EXPECT_EQ(0, Counter().frees);
    // A released handle may be released again and reused.
    common.Release();
    common.Create("Base", Label());
    EXPECT_EQ(kCommonStringTable + 55, common.c_str());
}

TEST_F(InternedStringTest, SelfAssignmentAndRecreationFromOwnTextStayValid)
{
    InternedString name(kUncommon, Label());
    const InternedString& alias = name;
    // The handle holds the only reference, so letting go of the old text before taking the new one
    // would free the block being assigned.
    name = alias;
    EXPECT_STREQ(kUncommon, name.c_str());
    EXPECT_EQ(1, name.GetRefCount());

    // The text is the handle's own block, which the old string's release frees.
    name.Create(name.c_str(), Label());
    EXPECT_STREQ(kUncommon, name.c_str());
    EXPECT_EQ(1, name.GetRefCount());
    EXPECT_EQ(1, Counter().LiveBlocks());
}

// Recreating a handle's text reuses its block only where nothing else can tell: the block is the
// handle's alone, under the label asked for, with room for the text. Either way the handle reads
// the new text and the label's live blocks stay exact.
TEST_F(InternedStringTest, RecreatingReusesAnUnsharedBlockWithRoom)
{
    struct Case
    {
        const char* name;
        const char* text;
        bool shared;
        bool otherLabel;
        bool reused;
    };
    // The block has room for 14 characters. "Bowling Lane 8" fills it exactly, while "Bowling Lane
    // 7 of 12" needs 20 and forces a new one.
    const Case cases[] = {
        {"equal length", "Bowling Lane 8", false, false, true},  {"shorter", "Gutter 2", false, false, true},
        {"longer", "Bowling Lane 7 of 12", false, false, false}, {"shared block", "Gutter 2", true, false, false},
        {"other label", "Gutter 2", false, true, false},
    };
    ScopedCountingLabel other;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        InternedString name(kUncommon, Label());
        InternedString copy;
        if (c.shared)
            copy = name;
        // Kept for comparing addresses only, since the block behind it may be freed by Create.
        const char* before = name.c_str();
        const MemoryLabel label = c.otherLabel ? other.label : Label();
        name.Create(c.text, label);
        EXPECT_STREQ(c.text, name.c_str());
        EXPECT_EQ(c.reused, name.c_str() == before);
        EXPECT_EQ(label, name.GetHeapLabel());
        EXPECT_EQ(1, name.GetRefCount());
        if (c.shared)
        {
            EXPECT_STREQ(kUncommon, copy.c_str());
        }
        // The shared case leaves the copy's old block plus the new one, 2. Under the other label
        // the old block is gone and the new one is counted elsewhere, 0. Otherwise one block
        // remains.
        EXPECT_EQ(c.shared ? 2 : (c.otherLabel ? 0 : 1), Counter().LiveBlocks());
    }
    EXPECT_EQ(0, Counter().LiveBlocks());

    // A reused block keeps the room it was made with: a text up to the first length fits again.
    InternedString name(kUncommon, Label());
    const char* block = name.c_str();
    name.Create("Pin", Label());
    // The text shrank to 3 characters in between, yet 14 still fit, because room is judged by the
    // block and not by the current text.
    name.Create("Bowling Lane 9", Label());
    EXPECT_EQ(block, name.c_str());
    EXPECT_STREQ("Bowling Lane 9", name.c_str());
    // Offset 8 skips "Bowling ". Source and destination overlap in the reused block, so the
    // characters must be moved in a way that allows for that.
    name.Create(name.c_str() + 8, Label()); // from inside its own block
    EXPECT_STREQ("Lane 9", name.c_str());
    EXPECT_EQ(1, Counter().allocations - Counter().frees);
}

TEST_F(InternedStringTest, NullTextIsRefusedWithAnError)
{
    InternedString name(kUncommon, Label());
    ConsoleCapture capture;
    // The old text is not kept: its block is freed and the handle ends at the empty string.
    name.Create(nullptr, Label());
    EXPECT_TRUE(capture.Contains("InternedString::Create was given a null text"));
    EXPECT_EQ(GetCommonEmptyString(), name.c_str());
    EXPECT_EQ(0, Counter().LiveBlocks());
}

TEST_F(InternedStringTest, FailedAllocationLeavesTheHandleEmpty)
{
    InternedString name(kUncommon, Label());
    ConsoleCapture capture; // the memory manager reports the failure
    Counter().failing = true;
    // With 21 characters the text does not fit the 14-character block, so an allocation is needed
    // and fails. The old block is given up all the same.
    name.Create("Another uncommon name", Label());
    Counter().failing = false;
    EXPECT_EQ(GetCommonEmptyString(), name.c_str());
    EXPECT_EQ(0, Counter().LiveBlocks());
}

TEST_F(InternedStringTest, CopiesOnManyThreadsKeepTheCountExact)
{
    InternedString shared(kUncommon, Label());
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
    {
        // The threads hold shared by reference, so it must outlive them; the joins below ensure
        // that and also make the final count stable to read.
        threads.emplace_back(
            [&shared]
            {
                for (int i = 0; i < 20000; ++i)
                {
                    // Each pass takes two references and drops both, 80000 passes over four
                    // threads. Updates that were not atomic could lose one and leave the count
                    // wrong.
                    InternedString copy(shared);
                    InternedString other;
                    other.Assign(copy);
                }
            });
    }
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(1, shared.GetRefCount());
    EXPECT_EQ(1, Counter().LiveBlocks());
}

TEST_F(InternedStringTest, WithoutThePoolTextsAreCopiedAndEmptyStaysInTheTable)
{
    DestroyCommonStringPool();
    InternedString common("m_Name", Label());
    InternedString empty("", Label());
    InternedString inside(kCommonStringTable + 55, Label());
    // The pool is restored before the checks, so a failing one cannot leave later tests without
    // it. The handles were made while it was gone and keep what they got then.
    CreateCommonStringPool();

    EXPECT_TRUE(common.IsHeapString());
    EXPECT_STREQ("m_Name", common.c_str());
    EXPECT_EQ(GetCommonEmptyString(), empty.c_str());
    EXPECT_EQ(kCommonStringTable + 55, inside.c_str());
    // Only "m_Name" needed a block. The empty text and the pointer into the table resolve without
    // a lookup in the pool.
    EXPECT_EQ(1, Counter().allocations);
}
