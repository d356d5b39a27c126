/*
 * Checks how the memory manager picks an allocator for a label, finds a block's owner when it is
 * freed or reallocated, and reports what it refuses. The fixture builds a private manager and
 * registers a scripted allocator under a custom label; that allocator records what the manager
 * passes on and can refuse it. Built-in labels go to the fallback allocator until SetUpAllocators
 * has run, so tests of their routing call it first. Console captures collect the reports, and
 * allocator statistics show whether blocks went back. The last two tests use the process-wide
 * manager instead.
 */
#include "Runtime/Core/Allocator/MemoryManager.h"

#include "Runtime/Core/Allocator/Allocation.h"
#include "Runtime/Core/Allocator/BaseAllocator.h"
#include "Runtime/Core/Allocator/DebugAllocator.h"
#include "Runtime/Core/Log/LogAssert.h"
#include "Runtime/Core/Testing/ConsoleCapture.h"
#include "Runtime/Core/Utilities/CommandLine.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <thread>
#include <vector>

namespace
{
// A custom-label allocator that records what it is asked for and can be told to refuse.
class ScriptedAllocator : public BaseAllocator
{
public:
    // OwnerName returns this name for blocks of the scripted allocator, so the tables below
    // compare against it.
    ScriptedAllocator() : BaseAllocator("TEST_SCRIPTED") {}
    // Returns blocks a test left behind straight to the heap. No deallocation is registered, since
    // the statistics end with this object.
    ~ScriptedAllocator() override
    {
        for (Block& block : m_Blocks)
            std::free(block.pointer);
    }

    void* Allocate(size_t size, size_t alignment) override
    {
        // Counted and recorded before the refusal below, so a test can tell a request the manager
        // stopped by itself from one that came this far and failed.
        ++calls;
        lastSize = size;
        lastAlignment = alignment;
        if (failing)
            return nullptr;
        void* pointer = nullptr;
        // posix_memalign accepts only a power of two that is also a multiple of the pointer size.
        // The manager passes on powers of two from 16 up, so its requests qualify.
        if (posix_memalign(&pointer, alignment, size) != 0)
            return nullptr;
        m_Blocks.push_back({pointer, size});
        // Deallocate registers the same three values, so the count and the bytes return to their
        // former level once the block is freed.
        RegisterAllocation(size, 0, size);
        return pointer;
    }
    void* Reallocate(void* block, size_t size, size_t alignment) override
    {
        ++reallocateCalls;
        // Null stands for an unknown block as well as for a scripted refusal. No block has been
        // touched at this point, so the old one stays valid.
        if (failing || Find(block) == nullptr)
            return nullptr;
        // The size is copied out before Allocate runs, because Allocate appends to m_Blocks and
        // may move the entries Find points into.
        size_t oldSize = Find(block)->size;
        void* fresh = Allocate(size, alignment);
        if (fresh == nullptr)
            return nullptr;
        // Keeps the smaller of the two sizes: growing 64 to 128 copies 64 bytes, shrinking 128 to
        // 16 copies 16. The old block may only be released after this.
        std::memcpy(fresh, block, oldSize < size ? oldSize : size);
        Deallocate(block);
        return fresh;
    }
    // Matches the exact start address. An address that is not in the list is ignored without a
    // report, and the statistics stay as they are.
    void Deallocate(void* block) override
    {
        for (size_t i = 0; i < m_Blocks.size(); ++i)
        {
            if (m_Blocks[i].pointer == block)
            {
                // The entry's size is needed here, so this has to come before the erase.
                RegisterDeallocation(m_Blocks[i].size, 0, m_Blocks[i].size);
                std::free(block);
                m_Blocks.erase(m_Blocks.begin() + long(i));
                return;
            }
        }
    }
    bool Contains(const void* block) const override { return Find(block) != nullptr; }
    size_t GetBlockSize(const void* block) const override
    {
        // Zero means that the block is not held here. A block requested through the manager has at
        // least one byte, so the two cases stay apart.
        const Block* found = Find(block);
        return found != nullptr ? found->size : 0;
    }

    // While set, Allocate and Reallocate return null. Deallocate does not look at it, so blocks
    // can still be given back.
    bool failing = false;
    // Includes refused requests, and the call Reallocate makes to get its new block.
    int calls = 0;
    int reallocateCalls = 0;
    size_t lastSize = 0;
    size_t lastAlignment = 0;

private:
    struct Block
    {
        void* pointer;
        size_t size;
    };
    // Linear search by start address; an address inside a block is not found. The result points
    // into m_Blocks and is good only until the next insertion or removal.
    const Block* Find(const void* block) const
    {
        for (const Block& entry : m_Blocks)
            if (entry.pointer == block)
                return &entry;
        return nullptr;
    }
    std::vector<Block> m_Blocks;
};

// Asks by address and not by label, so it tells where a block really lies. The placeholder gives a
// failed string comparison something readable to print.
const char* OwnerName(const MemoryManager& manager, const void* block)
{
    const BaseAllocator* owner = manager.GetOwningAllocator(block);
    return owner != nullptr ? owner->GetName() : "(none)";
}

// Writes seed, seed + 1 and so on modulo 256: with seed 9, byte 250 becomes 3. Fills with
// different seeds therefore differ at every offset. Size 0 writes nothing.
void Fill(void* block, size_t size, uint8_t seed)
{
    for (size_t i = 0; i < size; ++i)
        static_cast<uint8_t*>(block)[i] = static_cast<uint8_t>(seed + i);
}

// Must be given the seed used in Fill, and a size no larger than what was filled; after a
// shrinking move that is the new size. Size 0 passes.
bool HasFill(const void* block, size_t size, uint8_t seed)
{
    for (size_t i = 0; i < size; ++i)
        if (static_cast<const uint8_t*>(block)[i] != static_cast<uint8_t>(seed + i))
            return false;
    return true;
}

// A manager of the test's own, so routing can be checked without touching the process-wide
// one. It has no allocator of per-thread stacks (only one may exist in a process), so its
// TempAlloc is served as TempOverflow.
class PrivateMemoryManager : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The custom label is registered before any allocators are set up, so tests that need only
        // the scripted allocator can do without SetUpAllocators.
        m_Manager.reset(new MemoryManager());
        m_Custom = m_Manager->AddCustomLabel(&m_Scripted);
        ASSERT_GE(m_Custom, kMemFirstCustomLabel);
    }
    // The label goes first and then the manager, both while m_Scripted is alive. Left to the
    // destructors, m_Scripted would go before the manager that was given its address, as members
    // are destroyed in reverse order.
    void TearDown() override
    {
        m_Manager->RemoveCustomLabel(m_Custom);
        m_Manager.reset();
    }
    // A fatal assertion in here leaves only this helper; the test that called it runs on.
    void SetUpAllocators(bool debug = false)
    {
        MemoryManagerSetup setup;
        setup.debugAllocator = debug;
        setup.threadTemporaryAllocator = false;
        m_Manager->InitializeAllocators(setup);
        ASSERT_TRUE(m_Manager->AreAllocatorsReady());
    }
    // Looks through the manager's own list, which does not include ALLOC_FALLBACK. Null when the
    // name is not there, for example before set-up.
    BaseAllocator* Named(const char* name) const
    {
        for (int i = 0; i < m_Manager->GetAllocatorCount(); ++i)
            if (std::strcmp(m_Manager->GetAllocatorAt(i)->GetName(), name) == 0)
                return m_Manager->GetAllocatorAt(i);
        return nullptr;
    }

    std::unique_ptr<MemoryManager> m_Manager;
    ScriptedAllocator m_Scripted;
    // Holds -1 until SetUp has registered the allocator. AddCustomLabel also answers with a
    // negative label when no slot is left, which the check in SetUp catches.
    MemoryLabel m_Custom = -1;
};
} // namespace

TEST_F(PrivateMemoryManager, AlignmentIsRaisedToAPowerOfTwoOfAtLeastSixteen)
{
    struct Row
    {
        size_t asked, used;
    };
    // Small values rise to 16, a power of two from 16 up stays as it is, and the rest go to the
    // next power: 24 becomes 32 and 5000 becomes 8192.
    const Row rows[] = {{0, 16},  {1, 16},  {8, 16},  {16, 16}, {20, 32},     {24, 32},
                        {32, 32}, {40, 64}, {48, 64}, {64, 64}, {4096, 4096}, {5000, 8192}};
    for (const Row& row : rows)
    {
        void* block = m_Manager->Allocate(24, row.asked, m_Custom);
        ASSERT_NE(nullptr, block) << row.asked;
        EXPECT_EQ(row.used, m_Scripted.lastAlignment) << "asked " << row.asked;
        EXPECT_EQ(0u, reinterpret_cast<uintptr_t>(block) % row.used) << "asked " << row.asked;
        m_Manager->Deallocate(block, m_Custom);
    }
    // This count belongs to the scripted allocator, so it shows that the frees reached it as well
    // as the allocations.
    EXPECT_EQ(0u, m_Scripted.GetAllocationCount());
}

TEST_F(PrivateMemoryManager, SizeZeroGetsADistinctBlockOfOneByte)
{
    void* first = m_Manager->Allocate(0, 16, m_Custom);
    // The manager turns 0 into 1 before the allocator sees it. That gives two empty requests
    // different addresses and makes the one-byte write below valid.
    EXPECT_EQ(1u, m_Scripted.lastSize);
    void* second = m_Manager->Allocate(0, 16, m_Custom);
    ASSERT_NE(nullptr, first);
    ASSERT_NE(nullptr, second);
    EXPECT_NE(first, second);
    *static_cast<char*>(first) = 'a';
    m_Manager->Deallocate(first, m_Custom);
    m_Manager->Deallocate(second, m_Custom);
}

TEST_F(PrivateMemoryManager, SizesThatWouldOverflowAreRefusedBeforeAnyAllocator)
{
    struct Row
    {
        size_t size, alignment;
        uint32_t options;
        bool refused;
    };
    // At alignment 16 the largest size let through is SIZE_MAX - 65552. Alignment 64 can cost 48
    // bytes more in padding, so its limit lies 48 lower: minus 47 is refused, minus 48 passes. In
    // the last row the alignment is the problem, since no power of two above 2^63 fits in 64 bits.
    const Row rows[] = {
        {SIZE_MAX, 16, 0, true},
        {SIZE_MAX - 65551, 16, 0, true},
        {SIZE_MAX - 65551, 16, kAllocateOptionMayFail, true},
        {SIZE_MAX - 65552 - 47, 64, 0, true},
        {SIZE_MAX - 65552 - 48, 64, kAllocateOptionMayFail, false},
        {SIZE_MAX - 65552, 16, kAllocateOptionMayFail, false},
        {1000, size_t(1) << 63, kAllocateOptionMayFail, false},
        {1000, (size_t(1) << 63) + 1, 0, true},
    };
    m_Scripted.failing = true; // whatever gets through is refused quietly (may fail) below
    for (const Row& row : rows)
    {
        SCOPED_TRACE(testing::Message() << row.size << " alignment " << row.alignment);
        ConsoleCapture capture;
        // A refused request must leave this counter alone. One that passes the overflow check
        // raises it by one and then fails in the scripted allocator.
        int calls = m_Scripted.calls;
        EXPECT_EQ(nullptr,
                  m_Manager->Allocate(row.size, row.alignment, m_Custom, row.options | kAllocateOptionMayFail));
        EXPECT_EQ(row.refused ? calls : calls + 1, m_Scripted.calls);
        EXPECT_EQ(row.refused, capture.Contains("Overflow in memory allocator."));
    }

    // The message is an error, or a warning when the caller allows failure.
    struct ModeRow
    {
        uint32_t options;
        int mode;
    };
    const ModeRow modes[] = {{0, kLogModeErrorFile}, {kAllocateOptionMayFail, kLogModeWarning}};
    m_Scripted.failing = false;
    // Made while the allocator serves again, so that the refused reallocations below have a live
    // block to leave in place.
    void* block = m_Manager->Allocate(32, 16, m_Custom);
    for (const ModeRow& row : modes)
    {
        ConsoleCapture capture;
        EXPECT_EQ(nullptr, m_Manager->Allocate(SIZE_MAX - 10, 16, m_Custom, row.options));
        EXPECT_EQ(GetConsoleChannelForMode(row.mode), capture.ChannelOf("Overflow in memory allocator."));
        EXPECT_EQ(nullptr, m_Manager->Reallocate(block, SIZE_MAX - 10, 16, m_Custom, row.options));
        // One message comes from the allocation and one from the reallocation. An overflow must
        // not be reported as running out of memory on top of that.
        EXPECT_EQ(2, capture.Count("Overflow in memory allocator."));
        EXPECT_FALSE(capture.Contains("Could not allocate memory"));
    }
    EXPECT_TRUE(m_Scripted.Contains(block)) << "a refused reallocation keeps the block";
    m_Manager->Deallocate(block, m_Custom);
}

TEST_F(PrivateMemoryManager, BuiltInLabelsRouteToTheirAllocators)
{
    SetUpAllocators();
    // The position in the list is checked along with the name. ALLOC_FALLBACK is not listed
    // although Bootstrap is routed to it below, so the loop at the end does not cover its bytes.
    const char* const order[] = {"ALLOC_DEFAULT",  "ALLOC_TEMP_JOB",   "ALLOC_TEMP_BACKGROUND_JOB",
                                 "IOS new_delete", "ALLOC_GAMEOBJECT", "ALLOC_GFX",
                                 "ALLOC_PROFILER"};
    ASSERT_EQ(7, m_Manager->GetAllocatorCount());
    for (int i = 0; i < 7; ++i)
        EXPECT_STREQ(order[i], m_Manager->GetAllocatorAt(i)->GetName());

    struct Row
    {
        MemoryLabel label;
        const char* allocator;
    };
    const Row rows[] = {
        {kMemTempLabels, "ALLOC_DEFAULT"},
        {kMemTempAlloc, "ALLOC_DEFAULT"}, // no per-thread stacks here: served as TempOverflow
        {kMemTempJobAlloc, "ALLOC_TEMP_JOB"},
        {kMemTempOverflow, "ALLOC_DEFAULT"},
        {kMemTempBackgroundJobAlloc, "ALLOC_TEMP_BACKGROUND_JOB"},
        {kMemDefault, "ALLOC_DEFAULT"},
        {kMemNewDelete, "IOS new_delete"},
        {kMemManager, "ALLOC_DEFAULT"},
        {kMemDynamicGeometry, "ALLOC_GFX"},
        {kMemVertexData, "ALLOC_GFX"},
        {kMemImmediateGeometry, "ALLOC_GFX"},
        {kMemGeometry, "ALLOC_GFX"},
        {kMemBatchedGeometry, "ALLOC_GFX"},
        {kMemParticles, "ALLOC_DEFAULT"},
        {kMemTexture, "ALLOC_GFX"},
        {kMemBaseObject, "ALLOC_GAMEOBJECT"},
        {kMemProfiler, "ALLOC_PROFILER"},
        {kMemMemoryProfiler, "ALLOC_PROFILER"},
        {kMemMemoryProfilerString, "ALLOC_PROFILER"},
        {kMemBootstrap, "ALLOC_FALLBACK"},
        {kMemAssetReference, "ALLOC_DEFAULT"},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(GetMemoryLabelName(row.label));
        ASSERT_NE(nullptr, m_Manager->GetAllocator(row.label));
        // The routing table and the real owner are checked separately, because the table could be
        // right while the block came from somewhere else.
        EXPECT_STREQ(row.allocator, m_Manager->GetAllocator(row.label)->GetName());
        void* block = m_Manager->Allocate(100, 16, row.label);
        ASSERT_NE(nullptr, block);
        EXPECT_STREQ(row.allocator, OwnerName(*m_Manager, block));
        std::memset(block, 0x42, 100);
        m_Manager->Deallocate(block, row.label);
    }
    for (int i = 0; i < m_Manager->GetAllocatorCount(); ++i)
        EXPECT_EQ(0u, m_Manager->GetAllocatorAt(i)->GetAllocatedBytes()) << m_Manager->GetAllocatorAt(i)->GetName();
}

TEST_F(PrivateMemoryManager, DebugAllocatorServesEveryBuiltInLabel)
{
    // One allocator takes over all the built-in labels, including Bootstrap and the temporary job
    // label, which the normal set-up sends to allocators of their own.
    SetUpAllocators(true);
    EXPECT_TRUE(m_Manager->IsSingleAllocatorMode());
    ASSERT_EQ(1, m_Manager->GetAllocatorCount());
    for (MemoryLabel label = 0; label < kMemLabelCount; ++label)
        EXPECT_STREQ("ALLOC_DEBUG", m_Manager->GetAllocator(label)->GetName()) << label;

    const MemoryLabel labels[] = {kMemTempAlloc, kMemTempJobAlloc, kMemDefault, kMemNewDelete, kMemBootstrap};
    for (MemoryLabel label : labels)
    {
        void* block = m_Manager->Allocate(64, 16, label);
        ASSERT_NE(nullptr, block);
        EXPECT_STREQ("ALLOC_DEBUG", OwnerName(*m_Manager, block)) << label;
        m_Manager->Deallocate(block, label);
    }
    EXPECT_EQ(0u, m_Manager->GetAllocatorAt(0)->GetAllocationCount());

    // A double free is reported by the debug allocator, whatever the label.
    void* block = m_Manager->Allocate(64, 16, kMemDefault);
    m_Manager->Deallocate(block, kMemDefault);
    ConsoleCapture capture;
    // Two frees of a dead block, two different reports. The temporary label hands the block
    // straight to its allocator, which complains itself; the regular label goes through the owner
    // search, finds nobody, and the manager reports that.
    m_Manager->Deallocate(block, kMemTempOverflow);
    m_Manager->Deallocate(block, kMemDefault);
    EXPECT_EQ(1, capture.Count("ALLOC_DEBUG: freeing")) << capture.Text();
    EXPECT_EQ(1, capture.Count("freed twice?"));
    EXPECT_EQ(1, capture.Count("a block that no allocator owns")) << capture.Text();
}

TEST(MemoryManagerSetup, DebugAllocatorOptionFromTheCommandLine)
{
    // The command line is shared by the whole process, so the current one is remembered here and
    // put back at the end of the test.
    const int savedCount = GetCommandLineArgumentCount();
    const char* const* savedArguments = GetCommandLineArguments();
    struct Row
    {
        std::vector<const char*> arguments;
        bool debug;
        int mode;
    };
    // The word after the option is taken as the guard mode when it is 0 or 1. With 7, with another
    // option such as -x, or with nothing after it, the mode is 2.
    const Row rows[] = {
        {{"player"}, false, 2},
        {{"player", "-debugallocator"}, true, 2},
        {{"player", "-debugallocator", "0"}, true, 0},
        {{"player", "-debugallocator", "1"}, true, 1},
        {{"player", "-debugallocator", "7", "-other"}, true, 2},
        {{"player", "-other", "-debugallocator", "-x"}, true, 2},
    };
    for (const Row& row : rows)
    {
        SetupCommandLine(int(row.arguments.size()), const_cast<const char**>(row.arguments.data()));
        MemoryManagerSetup setup = MemoryManager::GetSetupFromCommandLine();
        EXPECT_EQ(row.debug, setup.debugAllocator) << row.arguments.size();
        // The mode is compared only where the debug allocator is on, so the 2 in the first row is
        // never looked at.
        if (row.debug)
        {
            EXPECT_EQ(row.mode, setup.debugGuardMode) << row.arguments.size();
        }
        EXPECT_TRUE(setup.threadTemporaryAllocator);
    }
    // The checks in the loop are non-fatal, so this line is reached even when one fails; a fatal
    // one would return with a row's arguments still installed. The rows are still alive here, so
    // their strings outlast their use.
    SetupCommandLine(savedCount, const_cast<const char**>(savedArguments));
}

TEST_F(PrivateMemoryManager, FreesUnderTheWrongLabelReachTheOwner)
{
    SetUpAllocators();
    struct Row
    {
        MemoryLabel allocateLabel, freeLabel;
        bool reported;
    };
    // The label given to the free decides about the report, not the one the block came from: a
    // TempJobAlloc block freed as String passes silently, while a Texture block from ALLOC_GFX
    // freed as TempOverflow is reported. In both cases the block has to get back to its owner.
    const Row rows[] = {
        {kMemTexture, kMemDefault, false}, // regular labels are forgiving
        {kMemDefault, kMemBaseObject, false},
        {m_Custom, kMemDefault, false},
        {kMemDefault, m_Custom, false},
        {kMemTempJobAlloc, kMemString, false},
        {kMemDefault, kMemTempJobAlloc, true}, // temporary labels must match; a mismatch is reported
        {kMemTexture, kMemTempOverflow, true},
        {kMemTempJobAlloc, kMemTempOverflow, true},
        {kMemTempBackgroundJobAlloc, kMemTempJobAlloc, true},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(testing::Message() << row.allocateLabel << " freed as " << row.freeLabel);
        void* block = m_Manager->Allocate(200, 16, row.allocateLabel);
        ASSERT_NE(nullptr, block);
        // Looked up before the free, because afterwards the address has no owner to ask for. The
        // count below is then read from the allocator that really held the block.
        BaseAllocator* owner = m_Manager->GetOwningAllocator(block);
        ASSERT_NE(nullptr, owner);
        uint32_t live = owner->GetAllocationCount();
        ConsoleCapture capture;
        m_Manager->Deallocate(block, row.freeLabel);
        EXPECT_EQ(live - 1, owner->GetAllocationCount());
        EXPECT_EQ(row.reported, capture.Contains("whose allocator does not own it")) << capture.Text();
    }
}

TEST_F(PrivateMemoryManager, ABlockNoAllocatorOwnsIsReportedAndLeftAlone)
{
    SetUpAllocators();
    // The address used below lies 64 bytes into this array. It is aligned to 64 and has array
    // bytes on both sides, so an allocator that inspects its surroundings stays within the array,
    // and any write there changes the 0x77 pattern.
    alignas(64) static uint8_t s_Foreign[256];
    std::memset(s_Foreign, 0x77, sizeof(s_Foreign));
    void* platformBlock = std::malloc(128); // the platform heap's, not the manager's
    // Regular labels end in the owner search; a temporary label's allocator checks the
    // block itself.
    struct Row
    {
        MemoryLabel label;
        const char* freeReport;
        const char* reallocateReport;
    };
    const char* const kNoOwner = "a block that no allocator owns; it is left alone.";
    // Regular and custom labels end in the manager's own message. TempOverflow and TempAlloc are
    // both served by ALLOC_DEFAULT in this fixture and give its message, and TempJobAlloc gives
    // that of its linear allocator.
    const Row rows[] = {
        {kMemDefault, kNoOwner, kNoOwner},
        {kMemNewDelete, kNoOwner, kNoOwner},
        {kMemBootstrap, kNoOwner, kNoOwner},
        {m_Custom, kNoOwner, kNoOwner},
        {kMemTempOverflow, "ALLOC_DEFAULT: freeing a block it does not own", "ALLOC_DEFAULT: reallocating a block it"},
        {kMemTempAlloc, "ALLOC_DEFAULT: freeing a block it does not own", "ALLOC_DEFAULT: reallocating a block it"},
        {kMemTempJobAlloc, "Invalid memory pointer was detected in ThreadsafeLinearAllocator::Deallocate!",
         "Invalid memory pointer was detected in ThreadsafeLinearAllocator::Reallocate!"},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.label);
        ConsoleCapture capture;
        m_Manager->Deallocate(s_Foreign + 64, row.label);
        m_Manager->Deallocate(platformBlock, row.label);
        // One report for each of the two frees; a second message for the same block would fail
        // here.
        EXPECT_EQ(2, capture.Count(row.freeReport)) << capture.Text();
        ConsoleCapture reallocateCapture;
        EXPECT_EQ(nullptr, m_Manager->Reallocate(s_Foreign + 64, 512, 16, row.label));
        EXPECT_EQ(1, reallocateCapture.Count(row.reallocateReport)) << reallocateCapture.Text();
        // Null means here that the block was rejected, not that memory ran out, so the
        // out-of-memory report has to stay away.
        EXPECT_FALSE(reallocateCapture.Contains("Could not allocate memory"));
    }
    for (uint8_t byte : s_Foreign)
        ASSERT_EQ(0x77, byte);
    std::memset(platformBlock, 0, 128);
    std::free(platformBlock); // still valid: nobody freed it behind our back
}

TEST_F(PrivateMemoryManager, ReallocateAllocatesFreesAndMovesBetweenLabels)
{
    SetUpAllocators();
    // A null block turns the call into a plain allocation. The call with size 0 further down is
    // the opposite case: it frees the block and returns null.
    void* block = m_Manager->Reallocate(nullptr, 48, 16, kMemBaseObject);
    ASSERT_NE(nullptr, block);
    EXPECT_STREQ("ALLOC_GAMEOBJECT", OwnerName(*m_Manager, block));
    EXPECT_EQ(nullptr, m_Manager->Reallocate(block, 0, 16, kMemBaseObject));
    EXPECT_EQ(0u, Named("ALLOC_GAMEOBJECT")->GetAllocationCount());

    struct Row
    {
        MemoryLabel from, to;
        size_t oldSize, newSize;
        const char* newOwner;
    };
    // Covers growing and shrinking as well as moving: 64 to 128 keeps 64 bytes, 300 to 20 keeps
    // 20. In the last three rows the block stays with the same allocator.
    const Row rows[] = {
        {kMemDefault, kMemTexture, 64, 128, "ALLOC_GFX"},
        {kMemTexture, kMemDefault, 128, 16, "ALLOC_DEFAULT"},
        {kMemDefault, m_Custom, 100, 300, "TEST_SCRIPTED"},
        {m_Custom, kMemNewDelete, 300, 20, "IOS new_delete"},
        {kMemTempJobAlloc, kMemProfiler, 80, 400, "ALLOC_PROFILER"},
        {kMemDefault, kMemDefault, 64, 5000, "ALLOC_DEFAULT"},
        {kMemTempOverflow, kMemTempOverflow, 64, 640, "ALLOC_DEFAULT"},
        {kMemTempJobAlloc, kMemTempJobAlloc, 64, 640, "ALLOC_TEMP_JOB"},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(testing::Message() << row.from << " -> " << row.to);
        void* old = m_Manager->Allocate(row.oldSize, 16, row.from);
        ASSERT_NE(nullptr, old);
        BaseAllocator* oldOwner = m_Manager->GetOwningAllocator(old);
        // Taken with the old block included, so a move to another allocator must leave one less.
        // If the owner stays the same, the moved block takes the old one's place and the count is
        // not compared.
        uint32_t oldLive = oldOwner->GetAllocationCount();
        Fill(old, row.oldSize, 9);
        // Once this succeeds the old pointer is dead, which is why its owner was looked up
        // beforehand.
        void* moved = m_Manager->Reallocate(old, row.newSize, 16, row.to);
        ASSERT_NE(nullptr, moved);
        EXPECT_STREQ(row.newOwner, OwnerName(*m_Manager, moved));
        EXPECT_TRUE(HasFill(moved, row.oldSize < row.newSize ? row.oldSize : row.newSize, 9));
        if (oldOwner != m_Manager->GetOwningAllocator(moved))
        {
            EXPECT_EQ(oldLive - 1, oldOwner->GetAllocationCount());
        }
        m_Manager->Deallocate(moved, row.to);
    }
    for (int i = 0; i < m_Manager->GetAllocatorCount(); ++i)
        EXPECT_EQ(0u, m_Manager->GetAllocatorAt(i)->GetAllocatedBytes()) << m_Manager->GetAllocatorAt(i)->GetName();
}

TEST_F(PrivateMemoryManager, AFailedReallocateLeavesTheOldBlock)
{
    SetUpAllocators();
    // Two different ways to fail: this block already belongs to the custom label's allocator,
    // while the next one would have to move there from ALLOC_DEFAULT.
    void* inPlace = m_Manager->Allocate(64, 16, m_Custom);
    void* elsewhere = m_Manager->Allocate(64, 16, kMemDefault);
    ASSERT_NE(nullptr, inPlace);
    ASSERT_NE(nullptr, elsewhere);
    Fill(inPlace, 64, 1);
    Fill(elsewhere, 64, 2);
    m_Scripted.failing = true;
    {
        ConsoleCapture capture;
        EXPECT_EQ(nullptr, m_Manager->Reallocate(inPlace, 128, 16, m_Custom, kAllocateOptionMayFail));
        EXPECT_EQ(nullptr, m_Manager->Reallocate(elsewhere, 128, 16, m_Custom, kAllocateOptionMayFail));
        EXPECT_FALSE(capture.Contains("Could not allocate memory")) << "may fail: no report";
        // The same request without the option does write the report. It is the second failed
        // attempt on this block, whose contents must still be intact afterwards.
        EXPECT_EQ(nullptr, m_Manager->Reallocate(elsewhere, 128, 16, m_Custom));
        // The report goes to the console and to the log.
        EXPECT_EQ(2, capture.Count("Could not allocate memory: System out of memory!"));
    }
    m_Scripted.failing = false;
    EXPECT_TRUE(HasFill(inPlace, 64, 1));
    EXPECT_TRUE(HasFill(elsewhere, 64, 2));
    EXPECT_STREQ("TEST_SCRIPTED", OwnerName(*m_Manager, inPlace));
    EXPECT_STREQ("ALLOC_DEFAULT", OwnerName(*m_Manager, elsewhere));
    m_Manager->Deallocate(inPlace, m_Custom);
    m_Manager->Deallocate(elsewhere, kMemDefault);
}

TEST_F(PrivateMemoryManager, OutOfMemoryReportNamesTheRequestAndEveryAllocator)
{
    SetUpAllocators();
    // Gives ALLOC_GFX known figures for the memory overview. It is the only block there, so used
    // and peak both read 1000.
    void* held = m_Manager->Allocate(1000, 16, kMemTexture);
    m_Scripted.failing = true;
    ConsoleCapture capture;
    EXPECT_EQ(nullptr, m_Manager->Allocate(1234, 20, m_Custom, 0, "Scene.cpp", 42));

    // The requested alignment of 20 appears as 32, the rounded value. The comparison takes in
    // wording and line breaks and stops before the figures of ALLOC_DEFAULT, which this test does
    // not control.
    const std::string expected = "Could not allocate memory: System out of memory!\n"
                                 "Trying to allocate: 1234B with 32 alignment. MemoryLabel: Custom\n"
                                 "Allocation happend at: Line:42 in Scene.cpp\n"
                                 "Memory overview\n\n"
                                 "[ ALLOC_DEFAULT ] used: ";
    const std::string text = capture.Text();
    EXPECT_NE(std::string::npos, text.find(expected)) << text;
    EXPECT_NE(std::string::npos, text.find("[ ALLOC_GFX ] used: 1000B | peak: 1000B | reserved: 1023B \n")) << text;
    EXPECT_NE(std::string::npos, text.find("[ ALLOC_PROFILER ] used: 0B | peak: 0B | reserved: 0B \n"));
    // Once on the console and once through the log.
    EXPECT_EQ(2, capture.Count("Trying to allocate: 1234B"));
    EXPECT_EQ(GetConsoleChannelForMode(kLogModeOutOfMemory), capture.ChannelOf("Filename:"));

    // With "may fail" the captured text has to be completely empty; a missing headline alone would
    // not be enough.
    ConsoleCapture quiet;
    EXPECT_EQ(nullptr, m_Manager->Allocate(1234, 16, m_Custom, kAllocateOptionMayFail));
    EXPECT_EQ("", quiet.Text());
    m_Scripted.failing = false;
    m_Manager->Deallocate(held, kMemTexture);
}

// The inline entry paths against the plain Allocate and Deallocate: every request, the ones
// the inline path serves and the ones it hands on, lands in the same allocator, with the same
// alignment and the same failure report, and frees through either path clear the statistics.
TEST_F(PrivateMemoryManager, RoutedPathsAgreeWithThePlainOnes)
{
    struct Row
    {
        MemoryLabel label;
        size_t size;
        size_t alignment;
        MemoryLabel freeLabel;
    };
    const Row rows[] = {
        {kMemDefault, 16, 16, kMemDefault},
        {kMemDefault, 256, 8, kMemDefault},
        {kMemDefault, 0, 16, kMemDefault},
        {kMemDefault, 100, 64, kMemDefault},
        {kMemTexture, 48, 1, kMemTexture},
        {kMemTexture, 48, 16, kMemDefault}, // freed under another regular label
        {kMemBaseObject, 32, 16, kMemBaseObject},
        {kMemNewDelete, 24, 16, kMemNewDelete},
        {kMemBootstrap, 40, 16, kMemBootstrap},
        {kMemTempAlloc, 64, 16, kMemTempAlloc},
        {kMemTempJobAlloc, 64, 16, kMemTempJobAlloc},
        {kMemTempOverflow, 64, 16, kMemTempOverflow},
        {kMemAssetReference, 16, 16, kMemAssetReference},
        {-1, 80, 16, -1}, // the fixture's custom label
    };
    // Called once before set-up, when the built-in labels lead to the fallback allocator, and once
    // after it, when they lead to their own. Both blocks of a row are held at the same time, so
    // their addresses and contents can be compared.
    const auto check = [&](const char* stage)
    {
        for (const Row& row : rows)
        {
            const MemoryLabel label = row.label == -1 ? m_Custom : row.label;
            const MemoryLabel freeLabel = row.freeLabel == -1 ? m_Custom : row.freeLabel;
            SCOPED_TRACE(std::string(stage) + " " + GetMemoryLabelName(label) + " size " + std::to_string(row.size) +
                         " alignment " + std::to_string(row.alignment));
            void* routed = m_Manager->AllocateRouted(row.size, row.alignment, label, 0, "", 0);
            void* plain = m_Manager->Allocate(row.size, row.alignment, label);
            ASSERT_NE(nullptr, routed);
            ASSERT_NE(nullptr, plain);
            EXPECT_NE(routed, plain);
            EXPECT_STREQ(OwnerName(*m_Manager, plain), OwnerName(*m_Manager, routed));
            // The table also asks for alignments 1 and 8, which both paths must raise to 16, so
            // the addresses are checked against the raised value.
            const uintptr_t alignment = MemoryManager::NormalizeAlignment(row.alignment);
            EXPECT_EQ(0u, reinterpret_cast<uintptr_t>(routed) % alignment);
            EXPECT_EQ(0u, reinterpret_cast<uintptr_t>(plain) % alignment);
            Fill(routed, row.size, 1);
            Fill(plain, row.size, 2);
            // The plain block was filled with a different seed after this one, so an intact
            // pattern shows that the two do not overlap.
            EXPECT_TRUE(HasFill(routed, row.size, 1));
            // Each path frees a block of the other.
            m_Manager->DeallocateRouted(plain, freeLabel);
            m_Manager->Deallocate(routed, freeLabel);
        }
        // Freeing null through the inline path must leave the counts checked next unchanged.
        m_Manager->DeallocateRouted(nullptr, kMemDefault);
        for (int i = 0; i < m_Manager->GetAllocatorCount(); ++i)
            EXPECT_EQ(0u, m_Manager->GetAllocatorAt(i)->GetAllocationCount())
                << stage << " " << m_Manager->GetAllocatorAt(i)->GetName();
        EXPECT_EQ(0u, m_Scripted.GetAllocationCount()) << stage;
    };
    // The fallback allocator is not in the list that the lambda walks. Its count is therefore
    // taken here and compared after both rounds.
    const size_t fallbackBlocks = m_Manager->GetFallbackAllocator()->GetAllocationCount();
    check("before set-up");
    SetUpAllocators();
    check("set up");
    EXPECT_EQ(fallbackBlocks, m_Manager->GetFallbackAllocator()->GetAllocationCount());

    // A request that no allocator can serve gives the same report on both paths, and none
    // with "may fail".
    const size_t tooLarge = SIZE_MAX - 15 - MemoryManager::kOverflowMargin;
    std::string reports[2];
    for (int path = 0; path < 2; ++path)
    {
        {
            ConsoleCapture capture;
            // Both paths get the same file name and line, since these are part of the report and
            // the two texts are compared as a whole.
            void* block = path == 0 ? m_Manager->AllocateRouted(tooLarge, 16, kMemDefault, 0, "Scene.cpp", 7)
                                    : m_Manager->Allocate(tooLarge, 16, kMemDefault, 0, "Scene.cpp", 7);
            EXPECT_EQ(nullptr, block);
            reports[path] = capture.Text();
        }
        ConsoleCapture quiet;
        EXPECT_EQ(nullptr, m_Manager->AllocateRouted(tooLarge, 16, kMemDefault, kAllocateOptionMayFail, "", 0));
        EXPECT_EQ("", quiet.Text());
    }
    // Checked before the comparison, because two empty reports would be equal as well.
    EXPECT_NE(std::string::npos, reports[0].find("Trying to allocate: " + std::to_string(tooLarge) +
                                                 "B with 16 alignment. MemoryLabel: Default\n"))
        << reports[0];
    // The report contains the memory overview, so a failed request on one path must not leave the
    // statistics different for the other.
    EXPECT_EQ(reports[1], reports[0]);
}

TEST_F(PrivateMemoryManager, BlocksFromBeforeSetUpAreFreedAfterIt)
{
    // Nothing is set up yet, so both blocks come from the fallback allocator, and it stays their
    // owner when the labels are routed elsewhere.
    void* early = m_Manager->Allocate(300, 16, kMemDefault);
    void* moved = m_Manager->Allocate(300, 16, kMemString);
    ASSERT_NE(nullptr, early);
    ASSERT_NE(nullptr, moved);
    EXPECT_STREQ("ALLOC_FALLBACK", OwnerName(*m_Manager, early));
    Fill(moved, 300, 4);
    BaseAllocator* fallback = m_Manager->GetFallbackAllocator();
    // Both early blocks are in this number. One is freed and one moves out after set-up, which
    // gives the 2 less expected below.
    uint32_t fallbackLive = fallback->GetAllocationCount();

    SetUpAllocators();
    ConsoleCapture capture;
    m_Manager->Deallocate(early, kMemDefault);
    // The label now leads to ALLOC_DEFAULT while the block still lies in the fallback allocator.
    // The call has to find the old owner, carry the 300 bytes over and free the block there.
    moved = m_Manager->Reallocate(moved, 600, 16, kMemString);
    ASSERT_NE(nullptr, moved);
    EXPECT_STREQ("ALLOC_DEFAULT", OwnerName(*m_Manager, moved));
    EXPECT_TRUE(HasFill(moved, 300, 4));
    EXPECT_EQ(fallbackLive - 2, fallback->GetAllocationCount());
    EXPECT_EQ("", capture.Text());
    m_Manager->Deallocate(moved, kMemString);
}

TEST_F(PrivateMemoryManager, ShutdownReturnsToTheFallbackAndKeepsLiveBlocksFreeable)
{
    const size_t arenaBefore = m_Manager->GetArenaUsed();
    // Set-up and shutdown repeat without using up the arena.
    for (int round = 0; round < 3; ++round)
    {
        // Rounds 0 and 2 use the normal set-up and round 1 the debug allocator, so both kinds have
        // to give back the arena space they took.
        SetUpAllocators(round == 1);
        void* block = m_Manager->Allocate(64, 16, kMemDefault);
        // Freed before the shutdown on purpose: an allocator that still holds a block outlives it,
        // as the second half shows, and the arena is measured here without such a survivor.
        m_Manager->Deallocate(block, kMemDefault);
        m_Manager->ShutdownMainThread();
        EXPECT_EQ(arenaBefore, m_Manager->GetArenaUsed());
    }

    SetUpAllocators();
    void* survivor = m_Manager->Allocate(64, 16, kMemTexture);
    ASSERT_NE(nullptr, survivor);
    m_Manager->ShutdownMainThread();
    EXPECT_FALSE(m_Manager->IsRoutingActive());
    EXPECT_EQ(0, m_Manager->GetAllocatorCount());
    for (MemoryLabel label = 0; label < kMemLabelCount; ++label)
        ASSERT_EQ(m_Manager->GetFallbackAllocator(), m_Manager->GetAllocator(label)) << label;

    // The same label now leads to the fallback allocator, so the two Texture blocks have different
    // owners and each free has to go by the address.
    void* late = m_Manager->Allocate(64, 16, kMemTexture);
    EXPECT_STREQ("ALLOC_FALLBACK", OwnerName(*m_Manager, late));
    // The allocator that still held a block outlives shutdown, so the late free finds it.
    EXPECT_STREQ("ALLOC_GFX", OwnerName(*m_Manager, survivor));
    // Fetched while the block is alive, as its address has no owner after the free. The count is
    // read after the last block is gone, so the allocator object has to remain usable until then.
    BaseAllocator* gfx = m_Manager->GetOwningAllocator(survivor);
    m_Manager->Deallocate(survivor, kMemTexture);
    EXPECT_EQ(0u, gfx->GetAllocationCount());
    m_Manager->Deallocate(late, kMemTexture);
}

TEST_F(PrivateMemoryManager, LabelStatisticsStayExactWhileThreadsFreeEachOthersBlocks)
{
    SetUpAllocators();
    // Labels of four allocators, two of them sharing one; sizes on both sides of the threads'
    // small-block caches.
    const MemoryLabel labels[] = {kMemDefault, kMemParticles, kMemBaseObject, kMemTexture, kMemProfiler};
    const size_t sizes[] = {1, 16, 40, 256, 257, 3000};
    const int kThreads = 4;
    const int kRepeats = 12;
    struct Block
    {
        void* pointer;
        size_t size;
        MemoryLabel label;
        uint8_t seed;
    };
    // One list per thread. During a run each list is used by a single thread, and the main thread
    // touches the lists only between runs, so they need no lock.
    std::vector<std::vector<Block>> held(kThreads);

    // What each label's allocator must report for the blocks held now.
    auto expectExact = [&](const char* stage)
    {
        SCOPED_TRACE(stage);
        for (MemoryLabel label : labels)
        {
            BaseAllocator* allocator = m_Manager->GetAllocator(label);
            uint32_t count = 0;
            size_t bytes = 0;
            for (const std::vector<Block>& blocks : held)
                for (const Block& block : blocks)
                    if (m_Manager->GetAllocator(block.label) == allocator)
                    {
                        ++count;
                        bytes += block.size;
                        EXPECT_TRUE(allocator->Contains(block.pointer));
                    }
            EXPECT_EQ(count, allocator->GetAllocationCount()) << GetMemoryLabelName(label);
            EXPECT_EQ(bytes, allocator->GetAllocatedBytes()) << GetMemoryLabelName(label);
        }
    };
    auto allocate = [&](std::vector<Block>& blocks, int count, uint8_t seed)
    {
        for (int r = 0; r < count; ++r)
            for (MemoryLabel label : labels)
                for (size_t size : sizes)
                {
                    void* pointer = m_Manager->Allocate(size, 16, label);
                    // A failed request leaves no entry, so the lists hold only real blocks. For
                    // the first thread, the size check after the first round would show the gap.
                    if (pointer == nullptr)
                        continue;
                    Fill(pointer, size, seed);
                    blocks.push_back({pointer, size, label, seed});
                }
    };
    // Starts the threads and joins them all before returning, so the references captured by the
    // body stay valid and the statistics are read while no worker runs. Each call makes new
    // threads, so the figures must also hold after the allocating threads have ended.
    auto onEveryThread = [&](auto body)
    {
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t)
            threads.emplace_back(body, t);
        for (std::thread& thread : threads)
            thread.join();
    };

    // Seeds are 0 to 3 in this round and 100 to 103 in the later one, so blocks of different
    // threads or rounds never hold the same byte at the same offset.
    onEveryThread([&](int t) { allocate(held[size_t(t)], kRepeats, uint8_t(t)); });
    // 12 repeats of 5 labels and 6 sizes make 360 blocks.
    ASSERT_EQ(size_t(kRepeats) * 5 * 6, held[0].size());
    expectExact("after every thread allocated");

    // Each thread frees the first half of its neighbour's blocks (its cache keeps the small
    // ones) and allocates as many again, partly from what it kept.
    std::vector<std::vector<Block>> freed(kThreads);
    onEveryThread(
        [&](int t)
        {
            // The last thread wraps round to list 0, so each list is read by exactly one other
            // thread.
            std::vector<Block>& neighbour = held[size_t((t + 1) % kThreads)];
            const size_t half = neighbour.size() / 2;
            for (size_t i = 0; i < half; ++i)
            {
                EXPECT_TRUE(HasFill(neighbour[i].pointer, neighbour[i].size, neighbour[i].seed));
                m_Manager->Deallocate(neighbour[i].pointer, neighbour[i].label);
                freed[size_t(t)].push_back(neighbour[i]);
            }
        });
    for (int t = 0; t < kThreads; ++t)
    {
        std::vector<Block>& blocks = held[size_t(t)];
        // Drops the entries the neighbour has freed, 180 of 360. This has to wait for the join,
        // because the other thread was reading the list until then.
        blocks.erase(blocks.begin(), blocks.begin() + long(blocks.size() / 2));
    }
    expectExact("after the neighbours freed half");
    std::vector<std::vector<Block>> fresh(kThreads);
    // 6 repeats of 5 labels and 6 sizes make 180 blocks, as many as were freed, which brings each
    // list back to 360.
    onEveryThread([&](int t) { allocate(fresh[size_t(t)], kRepeats / 2, uint8_t(100 + t)); });
    for (int t = 0; t < kThreads; ++t)
        held[size_t(t)].insert(held[size_t(t)].end(), fresh[size_t(t)].begin(), fresh[size_t(t)].end());
    expectExact("after allocating again from the kept blocks");
    // No block was handed out twice: every live one still holds what its owner wrote.
    for (const std::vector<Block>& blocks : held)
        for (const Block& block : blocks)
            EXPECT_TRUE(HasFill(block.pointer, block.size, block.seed)) << block.pointer;

    onEveryThread(
        [&](int t)
        {
            for (const Block& block : held[size_t(t)])
                m_Manager->Deallocate(block.pointer, block.label);
        });
    // With the lists empty, the check that follows expects a count and a byte total of 0 from each
    // allocator.
    for (std::vector<Block>& blocks : held)
        blocks.clear();
    expectExact("after every block was freed");
    // Only asked at the very end: an address freed in the middle of the test may have been handed
    // out again and would rightly have had an owner until now.
    for (const std::vector<Block>& blocks : freed)
        for (const Block& block : blocks)
            if (m_Manager->GetOwningAllocator(block.pointer) != nullptr)
                ADD_FAILURE() << "a freed block is still owned: " << block.pointer;
}

TEST_F(PrivateMemoryManager, TempAllocWithoutAThreadStackIsServedAsTempOverflow)
{
    SetUpAllocators();
    BaseAllocator* overflow = m_Manager->GetAllocator(kMemTempOverflow);
    void* block = m_Manager->Allocate(128, 16, kMemTempAlloc);
    ASSERT_NE(nullptr, block);
    EXPECT_EQ(overflow, m_Manager->GetOwningAllocator(block));
    Fill(block, 128, 6);
    // Growing under TempAlloc has to go to the same overflow allocator again and keep the first
    // 128 bytes.
    block = m_Manager->Reallocate(block, 1024, 16, kMemTempAlloc);
    ASSERT_NE(nullptr, block);
    EXPECT_TRUE(HasFill(block, 128, 6));
    ConsoleCapture capture;
    // A temporary label must match the allocator that owns the block. TempAlloc stands for
    // TempOverflow here, so this counts as a match and stays silent.
    m_Manager->Deallocate(block, kMemTempAlloc);
    EXPECT_EQ("", capture.Text());
    EXPECT_EQ(0u, overflow->GetAllocationCount());
}

TEST_F(PrivateMemoryManager, SharedLabelOfTempAllocIsTempJobAlloc)
{
    struct Row
    {
        MemoryLabel label, shared;
    };
    // TempAlloc is the one label that is swapped for another. The rest come back unchanged, even
    // 200 and -1, which are not built-in labels.
    const Row rows[] = {{kMemTempAlloc, kMemTempJobAlloc},
                        {kMemTempLabels, kMemTempLabels},
                        {kMemTempJobAlloc, kMemTempJobAlloc},
                        {kMemTempOverflow, kMemTempOverflow},
                        {kMemDefault, kMemDefault},
                        {200, 200},
                        {-1, -1}};
    for (const Row& row : rows)
        EXPECT_EQ(row.shared, m_Manager->GetSharedLabel(row.label)) << row.label;
    // The same table is checked again after set-up, since the answer must not depend on whether
    // the allocators exist yet.
    SetUpAllocators();
    for (const Row& row : rows)
        EXPECT_EQ(row.shared, m_Manager->GetSharedLabel(row.label)) << row.label;
}

TEST_F(PrivateMemoryManager, CustomLabelSlotsAreHandedOutAndReused)
{
    SetUpAllocators();
    // Registered by address under many labels at once, so it has to outlive them; the removal loop
    // below runs before it goes out of scope.
    ScriptedAllocator other;
    std::vector<MemoryLabel> labels;
    {
        ConsoleCapture capture;
        for (;;)
        {
            MemoryLabel label = m_Manager->AddCustomLabel(&other);
            // A negative label means that all slots are taken, and it is what ends the loop.
            if (label < 0)
                break;
            labels.push_back(label);
        }
        EXPECT_TRUE(capture.Contains("No custom memory label is left"));
    }
    // The fixture holds one slot.
    ASSERT_EQ(size_t(kMemCustomLabelSlots - 1), labels.size());
    for (MemoryLabel label : labels)
        ASSERT_TRUE(label >= kMemFirstCustomLabel && label < kMemFirstCustomLabel + kMemCustomLabelSlots);

    // All other slots are in use, so the one given back here is the only one free, and the next
    // registration must return the same number.
    MemoryLabel freed = labels[100];
    m_Manager->RemoveCustomLabel(freed);
    EXPECT_EQ(nullptr, m_Manager->GetAllocator(freed));
    EXPECT_EQ(freed, m_Manager->AddCustomLabel(&other));
    for (MemoryLabel label : labels)
        m_Manager->RemoveCustomLabel(label);

    // A block of a custom allocator is found by the owner search; an empty slot is served
    // as Default and reported.
    void* block = m_Manager->Allocate(32, 16, m_Custom);
    EXPECT_STREQ("TEST_SCRIPTED", OwnerName(*m_Manager, block));
    m_Manager->Deallocate(block, kMemDefault);
    EXPECT_EQ(0u, m_Scripted.GetAllocationCount());

    ConsoleCapture capture;
    // The loop above has emptied this slot again, so the label is within the custom range but has
    // nothing behind it.
    void* unregistered = m_Manager->Allocate(32, 16, freed);
    EXPECT_TRUE(capture.Contains("which has no allocator"));
    EXPECT_STREQ("ALLOC_DEFAULT", OwnerName(*m_Manager, unregistered));
    // Freeing works under the empty label too, because the block's owner is found by its address.
    m_Manager->Deallocate(unregistered, freed);
    EXPECT_EQ(nullptr, m_Manager->GetOwningAllocator(unregistered));
    // The slot is already empty, so this removal has nothing to take out and brings the report
    // checked next.
    m_Manager->RemoveCustomLabel(freed);
    EXPECT_TRUE(capture.Contains("is not a registered custom label"));
}

// The process-wide manager as the test program set it up; these skip when it was not.
TEST(ProcessMemoryManager, TempAllocUsesTheCallingThreadsStack)
{
    MemoryManager& manager = GetMemoryManager();
    // With a single allocator, TempAlloc is served by the debug allocator as well, and there would
    // be no thread stack to look for.
    if (!manager.AreAllocatorsReady() || manager.IsSingleAllocatorMode())
        GTEST_SKIP() << "the process-wide memory manager is not set up";

    void* onMain = AllocateWithLabel(256, 16, kMemTempAlloc);
    ASSERT_NE(nullptr, onMain);
    EXPECT_STREQ("ALLOC_TEMP_THREAD", OwnerName(manager, onMain));
    FreeWithLabel(onMain, kMemTempAlloc);

    // A thread the engine did not start has no stack: TempOverflow serves and frees it.
    BaseAllocator* overflow = manager.GetAllocator(kMemTempOverflow);
    // Both are written by the worker and read after the join, which makes the values visible here
    // without a lock. The name belongs to the allocator, so it is still there once the block is
    // gone.
    const char* owner = nullptr;
    bool freed = false;
    std::thread worker(
        [&]
        {
            void* block = AllocateWithLabel(256, 16, kMemTempAlloc);
            owner = OwnerName(manager, block);
            FreeWithLabel(block, kMemTempAlloc);
            // Asked after the free: the overflow allocator must no longer count the address among
            // its blocks.
            freed = !overflow->Contains(block);
        });
    worker.join();
    EXPECT_STREQ(overflow->GetName(), owner);
    EXPECT_TRUE(freed);
}

TEST(ProcessMemoryManager, OperatorNewServesEveryForm)
{
    MemoryManager& manager = GetMemoryManager();
    // "IOS new_delete" once set up, the fallback (or the debug allocator) otherwise.
    const char* expectedOwner = manager.GetAllocator(kMemNewDelete)->GetName();
    // The size is rounded up to a multiple of the alignment, so one object takes 512 bytes and the
    // array of three at least 1536. An alignment this large makes the compiler call the aligned
    // forms of operator new.
    struct alignas(256) Wide
    {
        char bytes[300];
    };

    int* single = new int(5);
    char* array = new char[10];
    // Zero bytes must still give a block with an address of its own, which is why there are two of
    // them to compare.
    void* empty = ::operator new(0);
    void* emptyToo = ::operator new(0);
    Wide* wide = new Wide;
    Wide* wideArray = new Wide[3];
    int* quiet = new (std::nothrow) int(6);
    EXPECT_STREQ(expectedOwner, OwnerName(manager, single));
    EXPECT_STREQ(expectedOwner, OwnerName(manager, array));
    EXPECT_STREQ(expectedOwner, OwnerName(manager, quiet));
    EXPECT_NE(empty, emptyToo);
    EXPECT_STREQ(expectedOwner, OwnerName(manager, empty));
    EXPECT_EQ(0u, reinterpret_cast<uintptr_t>(wide) % 256);
    EXPECT_EQ(0u, reinterpret_cast<uintptr_t>(wideArray) % 256);
    // For the wide object the test asks only for some owner in the manager, without fixing which
    // allocator it is.
    EXPECT_NE(nullptr, manager.GetOwningAllocator(wide));

    // Started after the allocations, so it holds only what the deletes write. A free that missed
    // its owner would leave a report here.
    ConsoleCapture capture;
    delete single;
    delete[] array;
    ::operator delete(empty);
    ::operator delete(emptyToo);
    // The alignment of the type selects the aligned delete, the counterpart of the form that
    // allocated the object.
    delete wide;
    delete[] wideArray;
    ::operator delete(quiet, std::nothrow);
    EXPECT_EQ("", capture.Text());
}
