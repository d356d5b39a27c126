/*
 * Exercises a layout that packs several arrays into one block, the labelled allocator under the
 * containers, the hash functions, and a hash map and set that mark their slots with keys chosen by
 * the caller. A layout is used in two steps: arrays are registered with the field that will point
 * to them, then a single allocation fills in those fields. The maps need their empty key before
 * the first insert and their deleted key before an erase can work. Counting labels, allocator
 * counts and captured console text show effects that return values do not.
 */
#include "Runtime/Core/Containers/HashFunctions.h"
#include "Runtime/Core/Containers/HashMap.h"
#include "Runtime/Core/Containers/PackedBlockLayout.h"
#include "Runtime/Core/Containers/StlAllocator.h"
#include "Runtime/Core/Containers/StlContainers.h"
#include "Runtime/Core/Containers/String.h"
#include "Runtime/Core/Testing/ConsoleCapture.h"
#include "Runtime/Core/Testing/LabelCountingAllocator.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <set>

namespace
{
// Head of a packed block. The layout fills in both pointers, which lead into the same block as the
// record and are not freed on their own.
struct ContainerRecord
{
    int count;
    double* values;
    int32_t* ids;
};
} // namespace

TEST(PackedBlockLayout, ArraysStartAtTheirAlignmentInsideOneAlignedBlock)
{
    ScopedCountingLabel label;
    struct Row
    {
        size_t elementSize;
        size_t count;
        size_t alignment;
        uint64_t offset;
    };
    // Offsets by hand: 3 bytes end at 3, which rounds up to 8; 8 + 16 = 24 rounds up to 32 for
    // alignment 16; 32 + 4 = 36 already suits alignment 2; 36 + 10 = 46. The total is not rounded
    // up to the block's alignment of 16.
    const Row rows[] = {{1, 3, 1, 0}, {8, 2, 8, 8}, {4, 1, 16, 32}, {2, 5, 2, 36}};
    PackedBlockLayout layout;
    void* fields[4] = {};
    for (int i = 0; i < 4; ++i)
    {
        // With parent -1 the first argument is the absolute address of the pointer to fill in.
        // With a parent index it is a byte offset inside that entry.
        EXPECT_EQ(i, layout.AddArray(reinterpret_cast<uintptr_t>(&fields[i]), -1, rows[i].elementSize, rows[i].count,
                                     rows[i].alignment));
        EXPECT_EQ(rows[i].offset, layout.GetEntryOffset(i));
    }
    EXPECT_EQ(46u, layout.GetTotalSize());
    EXPECT_EQ(16u, layout.GetAlignment());

    char* block = static_cast<char*>(layout.Allocate(label.label));
    ASSERT_NE(nullptr, block);
    EXPECT_EQ(1, label.allocator.allocations);
    EXPECT_EQ(46u, label.allocator.lastSize);
    EXPECT_EQ(0u, reinterpret_cast<uintptr_t>(block) % 16);
    for (int i = 0; i < 4; ++i)
    {
        EXPECT_EQ(block + rows[i].offset, fields[i]);
        EXPECT_EQ(0u, reinterpret_cast<uintptr_t>(fields[i]) % rows[i].alignment);
    }
    // One free releases all four arrays, since they are parts of this block.
    FreeWithLabel(block, label.label);
    EXPECT_EQ(0, label.allocator.LiveBlocks());
}

TEST(PackedBlockLayout, ARecordAndItsArraysShareOneBlock)
{
    ContainerRecord* record = nullptr;
    PackedBlockLayout layout;
    ASSERT_EQ(0, layout.AddArray(&record, 1));
    // The record has no address yet, so its pointer fields are named by offset within entry 0 and
    // resolved when the block is allocated.
    ASSERT_EQ(1, layout.AddArray(offsetof(ContainerRecord, values), 0, sizeof(double), 3, alignof(double)));
    ASSERT_EQ(2, layout.AddArray(offsetof(ContainerRecord, ids), 0, sizeof(int32_t), 5, alignof(int32_t)));
    void* block = layout.Allocate(kMemDefault);
    ASSERT_NE(nullptr, block);
    ASSERT_EQ(block, record);
    char* begin = static_cast<char*>(block);
    char* end = begin + layout.GetTotalSize();
    EXPECT_GE(reinterpret_cast<char*>(record->values), begin + sizeof(ContainerRecord));
    // Arrays follow in the order they were added: record, values, ids, with no overlap and nothing
    // past the total size.
    EXPECT_LE(reinterpret_cast<char*>(record->values + 3), reinterpret_cast<char*>(record->ids));
    EXPECT_LE(reinterpret_cast<char*>(record->ids + 5), end);
    for (int i = 0; i < 3; ++i)
        record->values[i] = i * 1.5;
    for (int i = 0; i < 5; ++i)
        record->ids[i] = i;

    // Repack: copy the old record and its arrays into a new block with room for more ids.
    ContainerRecord* old = record;
    PackedBlockLayout grown;
    // The last argument is the number of bytes to copy from the old array. The variable still
    // points at the old record when Allocate runs, which is how the old data is found; afterwards
    // it points at the new one.
    ASSERT_EQ(0, grown.AddArray(&record, 1, sizeof(ContainerRecord)));
    ASSERT_EQ(1, grown.AddArray(offsetof(ContainerRecord, values), 0, sizeof(double), 3, alignof(double),
                                3 * sizeof(double)));
    // Room for 8 ids but only 5 copied, so the last three have no old value to rely on.
    ASSERT_EQ(2, grown.AddArray(offsetof(ContainerRecord, ids), 0, sizeof(int32_t), 8, alignof(int32_t),
                                5 * sizeof(int32_t)));
    void* newBlock = grown.Allocate(kMemDefault);
    ASSERT_NE(nullptr, newBlock);
    ASSERT_NE(old, record);
    EXPECT_EQ(1.5 * 2, record->values[2]);
    EXPECT_EQ(4, record->ids[4]);
    EXPECT_GE(reinterpret_cast<char*>(record->ids), static_cast<char*>(newBlock));
    // The old block goes before the last read, so a pointer still leading into it would not go
    // unnoticed under an address checker.
    FreeWithLabel(block, kMemDefault);
    EXPECT_EQ(3, record->ids[3]);
    FreeWithLabel(newBlock, kMemDefault);
}

TEST(PackedBlockLayout, BadEntriesAreRefused)
{
    ConsoleCapture capture;
    void* field = nullptr;
    PackedBlockLayout layout;
    ASSERT_EQ(0, layout.AddArray(reinterpret_cast<uintptr_t>(&field), -1, 16, 1, 8));
    struct Row
    {
        const char* what;
        uintptr_t field;
        int parent;
        size_t elementSize;
        size_t count;
        size_t alignment;
        size_t copyBytes;
    };
    // Each row breaks one rule against entry 0, which is 16 bytes long and not copied. With 8-byte
    // pointers a field at 12 would end at 20, outside it. The last row's SIZE_MAX / 2 times 4 does
    // not fit in size_t.
    const Row rows[] = {
        {"unknown parent", 0, 1, 4, 1, 4, 0},
        {"parent below -1", 0, -2, 4, 1, 4, 0},
        {"alignment not a power of two", 0, 0, 4, 1, 12, 0},
        {"alignment zero", 0, 0, 4, 1, 0, 0},
        {"field outside its parent", 12, 0, 4, 1, 4, 0},
        {"copied field of an uncopied parent", 0, 0, 4, 1, 4, 4},
        {"null field address", 0, -1, 4, 1, 4, 0},
        {"size overflow", reinterpret_cast<uintptr_t>(&field), -1, SIZE_MAX / 2, 4, 4, 0},
    };
    for (const Row& row : rows)
        EXPECT_EQ(-1, layout.AddArray(row.field, row.parent, row.elementSize, row.count, row.alignment, row.copyBytes))
            << row.what;
    // A refused entry leaves no trace: the count is still that of the one good entry.
    EXPECT_EQ(1u, layout.GetEntryCount());
    EXPECT_TRUE(capture.Contains("PackedBlockLayout"));

    PackedBlockLayout full;
    // One pointer more than the layout takes, so the final call has a valid address and is refused
    // for the count alone.
    int* fields[PackedBlockLayout::kMaxEntries + 1] = {};
    for (int i = 0; i < PackedBlockLayout::kMaxEntries; ++i)
        ASSERT_EQ(i, full.AddArray(&fields[i], 1));
    EXPECT_EQ(-1, full.AddArray(&fields[PackedBlockLayout::kMaxEntries], 1));
}

TEST(StlAllocator, ContainersAllocateThroughTheMemoryManager)
{
    core::vector<int, kMemUtility> values;
    for (int i = 0; i < 100; ++i)
        values.push_back(i);
    EXPECT_EQ(0u, reinterpret_cast<uintptr_t>(values.data()) % 16);
    EXPECT_NE(nullptr, GetMemoryManager().GetOwningAllocator(values.data()));
    EXPECT_EQ(kMemUtility, values.get_allocator().get_memory_label());

    core::map<int, core::string> names;
    names[3] = "three";
    names[1] = "one";
    EXPECT_STREQ("one", names.begin()->second.c_str());
    core::set<int> ordered;
    ordered.insert(5);
    ordered.insert(2);
    EXPECT_EQ(2, *ordered.begin());
    core::list<int> list;
    list.push_back(1);
    list.push_front(0);
    EXPECT_EQ(0, list.front());

    // Rebinding (the nodes of a map or list) keeps the label.
    typedef std::allocator_traits<stl_allocator<int, kMemUtility>>::rebind_alloc<double> Rebound;
    // The label is a template value, which the fallback in std::allocator_traits cannot carry to
    // another type, so the allocator has to provide its own rebind.
    EXPECT_EQ(kMemUtility, Rebound().get_memory_label());

    struct alignas(64) Wide
    {
        char bytes[64];
    };
    // The element's alignment of 64 exceeds the 16 seen above and must be passed on to the
    // allocation.
    stl_allocator<Wide> wide;
    Wide* block = wide.allocate(3);
    EXPECT_EQ(0u, reinterpret_cast<uintptr_t>(block) % 64);
    wide.deallocate(block, 3);
}

TEST(HashFunctions, FNV1aMatchesTheReferenceValues)
{
    struct Row
    {
        const char* text;
        uint32_t hash;
    };
    const Row rows[] = {{"", 0x811c9dc5u}, {"a", 0xe40c292cu}, {"foobar", 0xbf9cf968u}};
    for (const Row& row : rows)
    {
        // The NUL-terminated form, the form with a length and the string functor must give the
        // same hash. For the empty text that is the FNV start value.
        EXPECT_EQ(row.hash, core::HashFNV1a32(row.text)) << row.text;
        EXPECT_EQ(row.hash, core::HashFNV1a32(row.text, std::strlen(row.text))) << row.text;
        EXPECT_EQ(row.hash, core::hash<core::string>()(core::string(row.text))) << row.text;
    }
}

TEST(HashFunctions, IntegerIdsSpreadOverTheLowBits)
{
    // Instance ids step by -2 and power-of-two tables mask the low bits: an identity hash
    // would fill only half of the buckets, and a bad mix far fewer.
    const uint32_t kBuckets = 1024;
    std::set<uint32_t> used;
    for (int32_t id = -12; id > -12 - 2 * 1024; id -= 2)
        used.insert(static_cast<uint32_t>(core::hash<int32_t>()(id)) & (kBuckets - 1));
    // 1024 keys spread at random over 1024 buckets would fill about 647 of them (1 - 1/e), so 600
    // allows some bad luck yet stays above the 512 of an identity hash.
    EXPECT_GT(used.size(), 600u);

    std::set<uint32_t> strided;
    // The low 12 bits of these keys are zero, so without mixing all of them would land in bucket
    // 0.
    for (uint32_t i = 0; i < 1024; ++i)
        strided.insert(core::HashInteger32(i << 12) & (kBuckets - 1));
    EXPECT_GT(strided.size(), 600u);
    // The two ids have swapped 32-bit halves; folding the halves with a plain XOR would give 1 for
    // both.
    EXPECT_NE(core::hash<int64_t>()(int64_t(1) << 32), core::hash<int64_t>()(1));
}

TEST(HashMap, InsertFindEraseWithTheCallersKeys)
{
    core::hash_map<int32_t, int> map;
    map.set_empty_key(0);
    map.set_deleted_key(-1);
    // Even ids from -12 to -1010 make 500 entries, and neither reserved key is among them.
    for (int32_t id = -12; id > -1012; id -= 2)
        map[id] = -id;
    EXPECT_EQ(500u, map.size());
    // A power of two has a single bit set, so n & (n - 1) is 0.
    EXPECT_EQ(0u, map.bucket_count() & (map.bucket_count() - 1));
    EXPECT_EQ(100, map.find(-100)->second);
    EXPECT_EQ(1u, map.erase(-100));
    EXPECT_EQ(map.end(), map.find(-100));
    EXPECT_EQ(0u, map.erase(-100));
    EXPECT_TRUE(map.insert(std::make_pair(-100, 7)).second);
    // Inserting an existing key changes nothing: the value stays 7.
    EXPECT_FALSE(map.insert(std::make_pair(-100, 8)).second);
    EXPECT_EQ(7, map[-100]);

    core::hash_map<core::string, int> names;
    names.set_empty_key(core::string());
    names.set_deleted_key(core::string("\x01"));
    names["Transform"] = 4;
    names[core::string("GameObject")] = 1;
    EXPECT_EQ(4, names.find(core::string("Transform"))->second);
    EXPECT_EQ(names.end(), names.find(core::string("Camera")));

    // The functors work on the text: the array below has its own address, so comparing pointers
    // would miss it.
    core::hash_set<const char*, core::hash_cstring, core::equal_cstring> texts;
    texts.set_empty_key(nullptr);
    const char literal[] = "shared";
    texts.insert("shared");
    EXPECT_EQ(1u, texts.count(literal));
}

TEST(HashMap, TheReservedKeysAreRefusedNotStored)
{
    ConsoleCapture capture;
    core::hash_map<int32_t, int> map;
    map.set_empty_key(0);
    map[5] = 50;

    EXPECT_FALSE(map.insert(std::make_pair(0, 1)).second);
    // The subscript has to return a reference even for a refused key; the write must not become an
    // entry, as the size and find checks below confirm.
    map[0] = 2;
    // This must come before set_deleted_key: with no key to mark the freed slot, erase returns 0
    // and the entry stays.
    EXPECT_EQ(0u, map.erase(5)); // no deleted key yet
    map.set_deleted_key(-1);
    EXPECT_FALSE(map.insert(std::make_pair(-1, 3)).second);
    EXPECT_EQ(0u, map.erase(-1));
    EXPECT_EQ(0u, map.erase(0));
    EXPECT_EQ(1u, map.size());
    EXPECT_EQ(50, map[5]);
    EXPECT_EQ(map.end(), map.find(0));
    EXPECT_TRUE(capture.Contains("hash_map"));

    core::hash_set<int32_t> set;
    set.set_empty_key(0);
    set.set_deleted_key(-1);
    EXPECT_FALSE(set.insert(0).second);
    EXPECT_FALSE(set.insert(-1).second);
    EXPECT_TRUE(set.insert(1).second);
    EXPECT_EQ(1u, set.erase(1));
    EXPECT_TRUE(set.empty());
}

TEST(HashMap, StorageIsAllocatedUnderTheLabel)
{
    typedef core::hash_map<int32_t, int> Map;
    EXPECT_EQ(kMemHashMap, Map().get_allocator().get_memory_label());
    typedef core::hash_map<int32_t, int, core::hash<int32_t>, std::equal_to<int32_t>, kMemManager> ManagerMap;
    BaseAllocator* managerAllocator = GetMemoryManager().GetAllocator(kMemManager);
    ASSERT_NE(nullptr, managerAllocator);
    // Taken before the map exists. The inner scope makes the map free its storage before the final
    // comparison, which needs this allocator's other allocations to stay the same meanwhile.
    const uint32_t blocksBefore = managerAllocator->GetAllocationCount();
    {
        ManagerMap map;
        map.set_empty_key(0);
        map[1] = 1;
        EXPECT_EQ(kMemManager, map.get_allocator().get_memory_label());
        EXPECT_LT(blocksBefore, managerAllocator->GetAllocationCount());
    }
    EXPECT_EQ(blocksBefore, managerAllocator->GetAllocationCount());
}
