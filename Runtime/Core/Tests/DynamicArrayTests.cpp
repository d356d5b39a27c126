/*
 * Exercises dynamic_array through its public calls and compares the results with std::vector
 * contents, expected capacities and allocator counts. The fixture supplies a counting memory
 * label, so a test can see how many blocks an operation takes, gives back or leaves alone. Plain
 * ints and 64 KB structs cover trivially copyable elements, while Tracked owns a heap int and
 * counts its instances to cover construction, moves and destruction. Elements and Values copy an
 * array into a std::vector for comparison. The last test runs one random edit sequence on both
 * kinds of element and expects equal contents and capacity after each step.
 */
#include "Runtime/Core/Containers/DynamicArray.h"

#include "Runtime/Core/Containers/String.h"
#include "Runtime/Core/Testing/ConsoleCapture.h"
#include "Runtime/Core/Testing/LabelCountingAllocator.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace
{
class DynamicArrayStorage : public ::testing::Test
{
protected:
    ScopedCountingLabel m_Label;
    LabelCountingAllocator& Counter() { return m_Label.allocator; }
};

template <typename T> std::vector<T> Elements(const dynamic_array<T>& array)
{
    return std::vector<T>(array.begin(), array.end());
}

// Counts live instances, so leaks and double destruction show up as a wrong count.
struct Tracked
{
    // Shared by every test in the program, so a test that uses Tracked has to bring it back to
    // zero before it ends.
    static inline int s_Live = 0;
    explicit Tracked(int v = 0) : value(new int(v)) { ++s_Live; }
    Tracked(const Tracked& other) : value(new int(*other.value)) { ++s_Live; }
    // Takes over the int and leaves the source null. The source still counts as live, because its
    // destructor runs later, deletes null harmlessly and takes its own one off the count.
    Tracked(Tracked&& other) noexcept : value(other.value)
    {
        other.value = nullptr;
        ++s_Live;
    }
    // Writes through the existing int instead of replacing it, so neither side may be a moved-from
    // object, whose value is null.
    Tracked& operator=(const Tracked& other)
    {
        if (this != &other)
            *value = *other.value;
        return *this;
    }
    // Swapping hands the old int to the source, whose destructor later deletes it. No instance is
    // created or destroyed, so the count stays as it is.
    Tracked& operator=(Tracked&& other) noexcept
    {
        std::swap(value, other.value);
        return *this;
    }
    ~Tracked()
    {
        delete value;
        --s_Live;
    }
    int* value;
};

// Dereferences each element's int, so the array must not hold a moved-from Tracked.
std::vector<int> Values(const dynamic_array<Tracked>& array)
{
    std::vector<int> values;
    for (const Tracked& t : array)
        values.push_back(*t.value);
    return values;
}

// The size is exactly 2^16 bytes, so an element count just below 2^48 gives a byte size just below
// 2^64.
struct Big64K
{
    unsigned char bytes[65536];
};
} // namespace

TEST_F(DynamicArrayStorage, PushBackDoublesFromOneUnderTheLabel)
{
    dynamic_array<int> array(m_Label.label);
    EXPECT_EQ(0u, array.capacity());
    EXPECT_EQ(nullptr, array.data());
    EXPECT_EQ(0, Counter().allocations);
    // Entry i is the capacity after i + 1 pushes. The fifth push finds 4 of 4 slots used and
    // doubles to 8, and the ninth takes 8 to 16.
    const size_t expected[] = {1, 2, 4, 4, 8, 8, 8, 8, 16};
    for (size_t i = 0; i < sizeof(expected) / sizeof(expected[0]); ++i)
    {
        array.push_back(static_cast<int>(i));
        EXPECT_EQ(expected[i], array.capacity()) << "after " << i + 1 << " elements";
    }
    // A single live block after five capacity changes shows that each outgrown block was given
    // back or resized.
    EXPECT_EQ(1, Counter().LiveBlocks());
    EXPECT_EQ(16 * sizeof(int), Counter().GetBlockSize(array.data()));
    EXPECT_EQ(m_Label.label, array.get_memory_label());
    array.release_storage();
    EXPECT_EQ(0, Counter().LiveBlocks());
    EXPECT_EQ(nullptr, array.data());
    EXPECT_EQ(0u, array.size());
    EXPECT_EQ(0u, array.capacity());
}

TEST(DynamicArray, ResizeGrowsByDoublingUnlessExactOrFarLarger)
{
    struct Row
    {
        size_t size;
        bool exact;
        size_t capacity;
    };
    // Each row starts from capacity 4. Size 5 is within the doubled capacity, so it gets 8, while
    // 9 is past it and gets exactly 9. The exact flag turns 5 into capacity 5, and sizes 3 and 0
    // keep the 4 slots already there.
    const Row rows[] = {{5, false, 8}, {8, false, 8}, {9, false, 9}, {5, true, 5}, {3, false, 4}, {0, false, 4}};
    for (const Row& row : rows)
    {
        dynamic_array<int> array;
        array.resize_initialized(4, 7, true);
        ASSERT_EQ(4u, array.capacity());
        array.resize_uninitialized(row.size, row.exact);
        EXPECT_EQ(row.size, array.size());
        EXPECT_EQ(row.capacity, array.capacity()) << row.size << (row.exact ? " exact" : "");
        // Stops at the smaller of the old and new size, because resize_uninitialized gives no
        // value to the ints it adds.
        for (size_t i = 0; i < row.size && i < 4; ++i)
            EXPECT_EQ(7, array[i]);
    }

    dynamic_array<int> filled;
    filled.resize_initialized(3, 1);
    // The fill value goes to the three new elements alone; the first three keep their 1.
    filled.resize_initialized(6, 2);
    EXPECT_EQ((std::vector<int>{1, 1, 1, 2, 2, 2}), Elements(filled));
    // The fill value may be one of the array's own elements.
    filled.resize_initialized(20, filled[3]);
    EXPECT_EQ(2, filled[19]);
}

TEST_F(DynamicArrayStorage, AViewOfForeignMemoryCopiesOnFirstGrowthAndIsNeverFreed)
{
    int foreign[3] = {10, 20, 30};
    {
        dynamic_array<int> view(kExternalMemory, foreign, 3, m_Label.label);
        EXPECT_FALSE(view.owns_data());
        // Capacity equals the element count, so the first append has no spare slot and must move
        // to an owned block.
        EXPECT_EQ(3u, view.capacity());
        EXPECT_EQ(foreign, view.data());
        view[1] = 21; // a view of plain data is written in place
        EXPECT_EQ(21, foreign[1]);

        view.push_back(40);
        EXPECT_TRUE(view.owns_data());
        EXPECT_NE(foreign, view.data());
        EXPECT_EQ(6u, view.capacity());
        EXPECT_EQ((std::vector<int>{10, 21, 30, 40}), Elements(view));
        view[0] = 11;
        EXPECT_EQ(10, foreign[0]);
    }
    EXPECT_EQ(0, Counter().LiveBlocks());
    // Taken after the first view has freed its own copy, so the comparison below sees just what
    // the second view does.
    const int freesBefore = Counter().frees;
    {
        dynamic_array<int> view(kExternalMemory, foreign, 3, m_Label.label);
        // Dropping ints needs no destructor call, so a view can shrink without writing to the
        // foreign memory or copying it first.
        view.pop_back();
        view.clear();
    }
    EXPECT_EQ(freesBefore, Counter().frees);
    EXPECT_EQ(10, foreign[0]);
}

TEST_F(DynamicArrayStorage, CopiesReserveOnceAndKeepTheirLabel)
{
    dynamic_array<int> source(m_Label.label);
    for (int i = 0; i < 5; ++i)
        source.push_back(i);
    // Allocations and reallocations are summed, so the check holds whichever of the two the copy
    // uses to get its storage.
    const int before = Counter().allocations + Counter().reallocations;
    dynamic_array<int> copy(source);
    EXPECT_EQ(1, Counter().allocations + Counter().reallocations - before);
    EXPECT_EQ(m_Label.label, copy.get_memory_label());
    // The source grew by doubling to 8 slots for 5 elements. The copy reserves for the size, not
    // for the source's capacity.
    EXPECT_EQ(5u, copy.capacity());
    EXPECT_EQ(Elements(source), Elements(copy));

    dynamic_array<int> other(kMemTempAlloc);
    other = source;
    EXPECT_EQ(kMemTempAlloc, other.get_memory_label());
    EXPECT_EQ(Elements(source), Elements(other));

    // Going through a reference makes this a self-assignment, which must not clear the elements
    // before reading them.
    dynamic_array<int>& alias = other;
    other = alias;
    EXPECT_EQ(Elements(source), Elements(other));
    // The source range lies inside the array being overwritten: elements 1 and 2 have to reach
    // positions 0 and 1 intact.
    other.assign(other.begin() + 1, other.begin() + 3);
    EXPECT_EQ((std::vector<int>{1, 2}), Elements(other));

    dynamic_array<int> underLabel(source, kMemUtility);
    EXPECT_EQ(kMemUtility, underLabel.get_memory_label());
    EXPECT_EQ(Elements(source), Elements(underLabel));

    dynamic_array<int> moved(std::move(copy));
    EXPECT_EQ(Elements(source), Elements(moved));
    EXPECT_EQ(0u, copy.size());
}

TEST(DynamicArray, InsertAndEraseKeepOrder)
{
    dynamic_array<int> array;
    for (int i = 0; i < 5; ++i)
        array.push_back(i);
    array.insert(array.begin() + 2, 99);
    EXPECT_EQ((std::vector<int>{0, 1, 99, 2, 3, 4}), Elements(array));
    array.insert(array.end(), 7);
    array.insert(array.begin(), -1);
    EXPECT_EQ((std::vector<int>{-1, 0, 1, 99, 2, 3, 4, 7}), Elements(array));
    // A range from the array itself, inserted while the array has to grow.
    array.insert(array.begin() + 1, array.begin() + 4, array.end());
    // The range was {2, 3, 4, 7}, at indices 4 to 7 of eight elements. Inserting it at index 1
    // makes twelve, so its values must survive both the growth and the shifting of the tail.
    EXPECT_EQ((std::vector<int>{-1, 2, 3, 4, 7, 0, 1, 99, 2, 3, 4, 7}), Elements(array));
    // Removes exactly the four elements just inserted. The returned iterator points at the element
    // that followed them, now at index 1.
    EXPECT_EQ(array.begin() + 1, array.erase(array.begin() + 1, array.begin() + 5));
    EXPECT_EQ((std::vector<int>{-1, 0, 1, 99, 2, 3, 4, 7}), Elements(array));
    array.erase(array.begin() + 3);
    array.erase(array.end() - 1);
    EXPECT_EQ((std::vector<int>{-1, 0, 1, 2, 3, 4}), Elements(array));
    EXPECT_EQ(-1, array.front());
    EXPECT_EQ(4, array.back());

    // Pushing an element of the array while it grows copies the value before the move.
    dynamic_array<int> full;
    full.push_back(42);
    // The capacity is 1 here and 2 at the next push, so both pushes grow the array while their
    // argument refers into the old block.
    full.push_back(full[0]);
    full.push_back(full[1]);
    EXPECT_EQ((std::vector<int>{42, 42, 42}), Elements(full));
}

TEST(DynamicArray, ElementsThatOwnMemoryAreConstructedMovedAndDestroyed)
{
    // A nonzero count left by an earlier test would make all the absolute counts below wrong, so
    // the test stops here.
    ASSERT_EQ(0, Tracked::s_Live);
    {
        dynamic_array<Tracked> array;
        for (int i = 0; i < 8; ++i)
            array.emplace_back(i);
        EXPECT_EQ(8, Tracked::s_Live);
        ASSERT_EQ(8u, array.capacity());
        array.push_back(array[0]); // the growth moves the element being copied
        EXPECT_EQ(16u, array.capacity());
        // A copy taken after the elements had moved would read through the null pointer left in
        // the old array[0].
        EXPECT_EQ(0, *array.back().value);
        array.insert(array.begin() + 1, Tracked(100));
        array.erase(array.begin() + 3);
        // The insert gives 0, 100, 1, 2, 3, 4, 5, 6, 7, 0, and the erase at index 3 then takes out
        // the 2.
        EXPECT_EQ((std::vector<int>{0, 100, 1, 3, 4, 5, 6, 7, 0}), Values(array));
        array.resize_initialized(12, Tracked(5));
        // Elements with a constructor are still default-constructed here, so the two added ones
        // hold 0 instead of raw memory.
        array.resize_uninitialized(14);
        EXPECT_EQ(0, *array[13].value);
        array.pop_back();
        array.resize_uninitialized(4);
        // Thirteen elements were left after the pop, and shrinking to 4 must run the other nine
        // destructors.
        EXPECT_EQ(4, Tracked::s_Live);

        dynamic_array<Tracked> copy(array);
        EXPECT_EQ(Values(array), Values(copy));
        copy = array;
        // Copies {100, 1} from indices 1 and 2 to the front of the same array, giving six elements
        // from four.
        copy.insert(copy.begin(), copy.begin() + 1, copy.begin() + 3);
        EXPECT_EQ((std::vector<int>{100, 1, 0, 100, 1, 3}), Values(copy));
        // Four elements in array plus six in copy. A temporary left behind by the self-insert
        // would raise the number.
        EXPECT_EQ(10, Tracked::s_Live);

        Tracked foreign[2] = {Tracked(1), Tracked(2)};
        {
            dynamic_array<Tracked> view(kExternalMemory, foreign, 2);
            view.pop_back(); // copies before changing the size
            view.push_back(Tracked(3));
            EXPECT_EQ((std::vector<int>{1, 3}), Values(view));
        }
        // The element that the view popped belongs to this array, so its int must not have been
        // deleted or changed.
        EXPECT_EQ(2, *foreign[1].value);
    }
    EXPECT_EQ(0, Tracked::s_Live);

    dynamic_array<core::string> names;
    for (int i = 0; i < 20; ++i)
        names.push_back(core::string(std::string(20 + i, char('a' + i)).c_str()));
    // Drops the 20 letters 'a'. The strings from 21 letters 'b' to 39 letters 't' remain, nineteen
    // of them, and the insert brings the size back to 20.
    names.erase(names.begin());
    names.insert(names.begin() + 5, core::string("inserted and long enough to own"));
    EXPECT_EQ(20u, names.size());
    EXPECT_STREQ("inserted and long enough to own", names[5].c_str());
    EXPECT_EQ(std::string(21, 'b'), names[0].c_str());
    EXPECT_EQ(std::string(39, 't'), names[19].c_str());
}

TEST(DynamicArray, StorageHonoursTheAlignment)
{
    dynamic_array<char, 64> bytes;
    bytes.push_back('x');
    EXPECT_EQ(0u, reinterpret_cast<uintptr_t>(bytes.data()) % 64);
    // These pushes make the block grow repeatedly, and growth has to keep the 64-byte alignment as
    // well as the first allocation did.
    for (int i = 0; i < 100; ++i)
        bytes.push_back('y');
    EXPECT_EQ(0u, reinterpret_cast<uintptr_t>(bytes.data()) % 64);
}

TEST_F(DynamicArrayStorage, FailedGrowthKeepsTheElements)
{
    dynamic_array<int> array(m_Label.label);
    for (int i = 0; i < 4; ++i)
        array.push_back(i);
    // Four elements fill the capacity of 4, so each call below that adds elements needs new
    // memory. The address is kept to show that a failed growth leaves the block in place.
    const int* block = array.data();
    ConsoleCapture capture;
    Counter().failing = true;

    array.push_back(4);
    array.emplace_back(5);
    EXPECT_FALSE(array.reserve(100));
    EXPECT_FALSE(array.resize_uninitialized(10));
    EXPECT_FALSE(array.resize_initialized(10, 9));
    array.insert(array.begin(), 7);
    EXPECT_EQ((std::vector<int>{0, 1, 2, 3}), Elements(array));
    EXPECT_EQ(4u, array.capacity());
    EXPECT_EQ(block, array.data());

    // The copy takes over the source's label, so its own allocation fails too and it ends up
    // empty.
    dynamic_array<int> copy(array);
    EXPECT_TRUE(copy.empty());

    int foreign[2] = {1, 2};
    dynamic_array<int> view(kExternalMemory, foreign, 2, m_Label.label);
    // The append would first have to copy the foreign ints to an owned block. When that fails, the
    // view stays as it was, with both elements and without ownership.
    view.push_back(3);
    EXPECT_FALSE(view.owns_data());
    EXPECT_EQ(2u, view.size());

    Counter().failing = false;
    array.push_back(4);
    EXPECT_EQ((std::vector<int>{0, 1, 2, 3, 4}), Elements(array));
}

TEST(DynamicArray, SizesBeyondMemoryAreRefused)
{
    ConsoleCapture capture;
    // Within 64 KB of 2^64 bytes: the memory manager refuses it.
    dynamic_array<Big64K> big;
    big.resize_uninitialized(2, true);
    big[1].bytes[5] = 9;
    // (2^48 - 1) * 2^16 is 2^64 - 65536. The product still fits in size_t, so the array's own size
    // check lets it through to the memory manager.
    EXPECT_FALSE(big.reserve((size_t(1) << 48) - 1));
    EXPECT_EQ(2u, big.size());
    EXPECT_EQ(2u, big.capacity());
    EXPECT_EQ(9, big[1].bytes[5]);
    EXPECT_TRUE(capture.Contains("Overflow in memory allocator."));

    // Byte sizes that do not fit in size_t at all never reach the allocator.
    dynamic_array<int64_t> wide;
    wide.push_back(1);
    // SIZE_MAX / 4 is 2^62 - 1 elements, and at 8 bytes each the product is far past 2^64.
    EXPECT_FALSE(wide.reserve(SIZE_MAX / 4));
    EXPECT_FALSE(wide.resize_uninitialized(SIZE_MAX, true));
    EXPECT_EQ(1u, wide.size());
    EXPECT_EQ(1, wide[0]);
    EXPECT_TRUE(capture.Contains("cannot be allocated"));
}

TEST(DynamicArray, TheMemcpyPathAndTheElementwisePathAgree)
{
    // The same edits on plain ints (realloc and memcpy) and on Tracked (construct, move,
    // destroy), checked against std::vector after every step.
    dynamic_array<int> plain;
    dynamic_array<Tracked> tracked;
    std::vector<int> reference;
    uint32_t seed = 12345;
    auto next = [&seed](uint32_t range)
    {
        // Unsigned arithmetic wraps modulo 2^32, and the fixed seed makes every run perform the
        // same edits, so a reported step number can be reproduced.
        seed = seed * 1664525u + 1013904223u;
        // The low bits of such a generator repeat after short cycles, so they are shifted out. The
        // range must not be zero.
        return (seed >> 8) % range;
    };
    for (int step = 0; step < 400; ++step)
    {
        const int value = static_cast<int>(next(1000));
        const size_t size = reference.size();
        switch (next(7))
        {
        case 0:
        case 1:
            plain.push_back(value);
            tracked.push_back(Tracked(value));
            reference.push_back(value);
            break;
        case 2:
        {
            // The extra one lets the position be the end, which also keeps the range nonzero for
            // an empty array.
            const size_t at = next(static_cast<uint32_t>(size + 1));
            plain.insert(plain.begin() + at, value);
            tracked.insert(tracked.begin() + at, Tracked(value));
            reference.insert(reference.begin() + at, value);
            break;
        }
        case 3:
            if (size != 0)
            {
                const size_t at = next(static_cast<uint32_t>(size));
                // Keeps the erased range inside the array: with size 10 and at 7, count is between
                // 1 and 3.
                const size_t count = 1 + next(static_cast<uint32_t>(size - at));
                plain.erase(plain.begin() + at, plain.begin() + at + count);
                tracked.erase(tracked.begin() + at, tracked.begin() + at + count);
                reference.erase(reference.begin() + at, reference.begin() + at + count);
            }
            break;
        case 4:
        {
            const size_t n = next(40);
            plain.resize_initialized(n, value);
            tracked.resize_initialized(n, Tracked(value));
            reference.resize(n, value);
            break;
        }
        case 5:
            // dynamic_array accepts pop_back on an empty array, while for std::vector it is
            // undefined, hence the check below for the reference alone.
            plain.pop_back();
            tracked.pop_back();
            if (!reference.empty())
                reference.pop_back();
            break;
        case 6:
        {
            // Copies out and assigns back, so the contents must not change and the reference needs
            // no edit.
            dynamic_array<int> plainCopy(plain);
            dynamic_array<Tracked> trackedCopy(tracked);
            plain = plainCopy;
            tracked = trackedCopy;
            break;
        }
        }
        ASSERT_EQ(reference, Elements(plain)) << "step " << step;
        ASSERT_EQ(reference, Values(tracked)) << "step " << step;
        // Both element paths must follow one growth policy, even though they move their elements
        // differently.
        ASSERT_EQ(plain.capacity(), tracked.capacity()) << "step " << step;
    }
    // The array is still in scope, so its elements have to be destroyed here before the count can
    // be zero.
    tracked.release_storage();
    EXPECT_EQ(0, Tracked::s_Live);
}
