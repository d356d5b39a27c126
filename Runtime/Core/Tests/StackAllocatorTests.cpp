/*
 * Exercises a fixed-size stack allocator and the thread-local wrapper that gives each thread its
 * own such stack. Blocks are handed out upwards; one freed below the newest is only marked, and
 * its room returns once everything above it has gone. Requests that do not fit go to the allocator
 * behind the overflow label, and the stack still answers for those pointers while leaving them out
 * of its own byte count. The wrapper needs InitializeThread before a thread can allocate, adds up
 * the counters of the registered stacks, and drops a thread's stack in CleanupThread.
 */
#include "Runtime/Core/Allocator/StackAllocator.h"

#include "Runtime/Core/Allocator/Allocation.h"
#include "Runtime/Core/Allocator/MemoryManager.h"
#include "Runtime/Core/Allocator/TLSAllocator.h"
#include "Runtime/Core/Testing/ConsoleCapture.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

namespace
{
// Counted in the captured console text, so it has to stay in step with the allocator's message.
const char* const kInvalidStackPointer = "Invalid memory pointer was detected in StackAllocator::Deallocate!";

class StackAllocatorTest : public ::testing::Test
{
protected:
    static constexpr size_t kStackSize = 4096;
    StackAllocator m_Stack{kStackSize, kMemTempOverflow, "TestStack"};
};

TEST_F(StackAllocatorTest, AllocationsAreAlignedCountedAndInsideTheStack)
{
    struct Case
    {
        size_t size;
        size_t alignment;
        size_t expectedAlignment;
    };
    // Alignments below 16 are raised to 16. 48 is not a power of two, so rounding with a bit mask
    // would not reliably give a multiple of it.
    const Case cases[] = {{1, 1, 16}, {24, 8, 16}, {100, 16, 16}, {7, 32, 32}, {64, 64, 64}, {10, 48, 48}};
    std::vector<void*> blocks;
    size_t total = 0;
    for (const Case& c : cases)
    {
        void* p = m_Stack.Allocate(c.size, c.alignment);
        ASSERT_NE(nullptr, p);
        EXPECT_EQ(0u, reinterpret_cast<uintptr_t>(p) % c.expectedAlignment) << "alignment " << c.alignment;
        EXPECT_TRUE(m_Stack.Contains(p));
        EXPECT_EQ(c.size, m_Stack.GetBlockSize(p));
        std::memset(p, 0x5A, c.size);
        if (!blocks.empty())
        {
            EXPECT_GT(p, blocks.back()) << "the stack grows upwards";
        }
        blocks.push_back(p);
        total += c.size;
    }
    // Only requested sizes are counted, 1 + 24 + 100 + 7 + 64 + 10 = 206. The 16 bytes of overhead
    // per block are reported separately, 96 for six blocks.
    EXPECT_EQ(total, m_Stack.GetAllocatedBytes());
    EXPECT_EQ(16u * blocks.size(), m_Stack.GetOverheadBytes());
    EXPECT_EQ(blocks.size(), m_Stack.GetAllocationCount());
    EXPECT_EQ(kStackSize, m_Stack.GetReservedBytes());

    for (auto it = blocks.rbegin(); it != blocks.rend(); ++it)
        m_Stack.Deallocate(*it);
    EXPECT_TRUE(m_Stack.IsEmpty());
    EXPECT_EQ(0u, m_Stack.GetAllocatedBytes());
    EXPECT_EQ(0u, m_Stack.GetOverheadBytes());
    EXPECT_EQ(0u, m_Stack.GetAllocationCount());
    EXPECT_EQ(total, m_Stack.GetPeakAllocatedBytes());
}

TEST_F(StackAllocatorTest, ReleasingOldestFirstKeepsTheTopUntilTheNewestGoes)
{
    void* a = m_Stack.Allocate(32, 16);
    void* b = m_Stack.Allocate(32, 16);
    void* c = m_Stack.Allocate(32, 16);
    m_Stack.Deallocate(a);
    m_Stack.Deallocate(b);
    EXPECT_FALSE(m_Stack.IsEmpty());
    // The bytes of a and b leave the count at once, although their room cannot be reused yet.
    EXPECT_EQ(32u, m_Stack.GetAllocatedBytes());

    // a and b are only marked: new memory still comes from above c.
    void* d = m_Stack.Allocate(32, 16);
    EXPECT_GT(d, c);
    m_Stack.Deallocate(d);
    void* e = m_Stack.Allocate(32, 16);
    EXPECT_EQ(d, e) << "freeing the top gives its room back at once";
    m_Stack.Deallocate(e);

    // Freeing c must also drop the marked b and a; otherwise the next request would not land on
    // a's address.
    m_Stack.Deallocate(c);
    EXPECT_TRUE(m_Stack.IsEmpty()) << "the top drops past every allocation already freed";
    EXPECT_EQ(a, m_Stack.Allocate(32, 16));
}

TEST_F(StackAllocatorTest, RequestsThatDoNotFitGoToTheOverflowLabel)
{
    BaseAllocator* overflow = GetMemoryManager().GetAllocator(kMemTempOverflow);
    ASSERT_NE(nullptr, overflow);

    void* inStack = m_Stack.Allocate(kStackSize / 2, 16);
    ASSERT_NE(nullptr, inStack);
    size_t stackBytes = m_Stack.GetAllocatedBytes();

    // Larger than the remaining room, though it would fit an empty stack.
    uint32_t overflowCount = overflow->GetAllocationCount();
    // With 16 bytes of overhead per block, two 2048-byte blocks would need 4128 bytes, more than
    // the 4096 reserved.
    void* spilled = m_Stack.Allocate(kStackSize / 2, 16);
    ASSERT_NE(nullptr, spilled);
    EXPECT_EQ(overflowCount + 1, overflow->GetAllocationCount());
    EXPECT_EQ(stackBytes, m_Stack.GetAllocatedBytes());
    EXPECT_TRUE(overflow->Contains(spilled));
    EXPECT_TRUE(m_Stack.Contains(spilled)) << "the stack answers for its overflow label";
    EXPECT_EQ(kStackSize / 2, m_Stack.GetBlockSize(spilled));
    std::memset(spilled, 1, kStackSize / 2);

    // A small request still fits behind the first one.
    void* small = m_Stack.Allocate(64, 16);
    EXPECT_GT(small, inStack);
    EXPECT_LT(static_cast<char*>(small), static_cast<char*>(inStack) + kStackSize);

    EXPECT_TRUE(m_Stack.TryDeallocate(spilled));
    EXPECT_EQ(overflowCount, overflow->GetAllocationCount()) << "freed by the overflow label's allocator";
    m_Stack.Deallocate(small);
    m_Stack.Deallocate(inStack);
    EXPECT_TRUE(m_Stack.IsEmpty());
}

TEST(StackAllocator, AStackWithoutRoomServesEverythingFromItsOverflowLabel)
{
    // A stack of size zero still has to route reallocation and release to the overflow label,
    // while its own counters stay at zero.
    StackAllocator empty(0, kMemTempOverflow, "EmptyStack");
    void* p = empty.Allocate(16, 16);
    ASSERT_NE(nullptr, p);
    EXPECT_EQ(0u, empty.GetAllocatedBytes());
    void* grown = empty.Reallocate(p, 4096, 16);
    ASSERT_NE(nullptr, grown);
    empty.Deallocate(grown);
    EXPECT_EQ(0u, empty.GetAllocationCount());
}

TEST_F(StackAllocatorTest, ReallocateStaysInPlaceOnlyWhenItCan)
{
    void* below = m_Stack.Allocate(64, 16);
    void* top = m_Stack.Allocate(64, 16);
    std::memset(below, 0x11, 64);
    std::memset(top, 0x22, 64);

    // The top grows into the free room where it is.
    EXPECT_EQ(top, m_Stack.Reallocate(top, 256, 16));
    EXPECT_EQ(256u, m_Stack.GetBlockSize(top));
    EXPECT_EQ(64u + 256u, m_Stack.GetAllocatedBytes());

    // A block below the top may shrink in place but must move to grow.
    EXPECT_EQ(below, m_Stack.Reallocate(below, 32, 16));
    EXPECT_EQ(32u, m_Stack.GetBlockSize(below));
    // top blocks the way up, so growing needs a new block above it. The old one had been cut to 32
    // bytes, which is all the move has to preserve.
    void* moved = m_Stack.Reallocate(below, 128, 16);
    ASSERT_NE(below, moved);
    EXPECT_GT(moved, top);
    for (int i = 0; i < 32; ++i)
        ASSERT_EQ(0x11, static_cast<unsigned char*>(moved)[i]);

    // A stricter alignment than the block has moves it as well.
    void* aligned = m_Stack.Reallocate(moved, 128, 4096);
    EXPECT_EQ(0u, reinterpret_cast<uintptr_t>(aligned) % 4096);

    // Growing past the end of the stack lands in the overflow label with the contents.
    m_Stack.Deallocate(aligned);
    // Byte 63 is the last one written before top grew to 256. Moving out also frees top in the
    // stack, and the earlier moves released their old blocks, so the stack ends up empty.
    void* big = m_Stack.Reallocate(top, kStackSize * 2, 16);
    ASSERT_NE(nullptr, big);
    EXPECT_EQ(0x22, static_cast<unsigned char*>(big)[63]);
    EXPECT_EQ(kStackSize * 2, m_Stack.GetBlockSize(big));
    m_Stack.Deallocate(big);
    EXPECT_TRUE(m_Stack.IsEmpty());
    EXPECT_EQ(0u, m_Stack.GetAllocatedBytes());

    void* fresh = m_Stack.Reallocate(nullptr, 48, 16);
    EXPECT_EQ(48u, m_Stack.GetBlockSize(fresh));
    m_Stack.Deallocate(fresh);
}

TEST_F(StackAllocatorTest, PointersThatAreNotLiveAllocationsAreReportedAndIgnored)
{
    void* a = m_Stack.Allocate(64, 16);
    void* b = m_Stack.Allocate(64, 16);
    m_Stack.Deallocate(a);

    ConsoleCapture capture;
    struct Case
    {
        const char* what;
        void* pointer;
    };
    // a is freed but still lies under the live b, so its address is within the used part of the
    // stack. The other two are not the start of a block.
    const Case cases[] = {
        {"released twice", a},
        {"inside an allocation", static_cast<char*>(b) + 8},
        {"above the top", static_cast<char*>(b) + 256},
    };
    for (const Case& c : cases)
    {
        int before = capture.Count(kInvalidStackPointer);
        // True means the stack has dealt with the pointer, even if only by reporting it; the
        // unchanged counters show that b is unaffected.
        EXPECT_TRUE(m_Stack.TryDeallocate(c.pointer));
        EXPECT_EQ(before + 1, capture.Count(kInvalidStackPointer)) << c.what;
        EXPECT_EQ(64u, m_Stack.GetAllocatedBytes()) << c.what;
        EXPECT_EQ(1u, m_Stack.GetAllocationCount()) << c.what;
    }
    EXPECT_EQ(nullptr, m_Stack.Reallocate(a, 16, 16));

    m_Stack.Deallocate(b);
    EXPECT_TRUE(m_Stack.IsEmpty());
    EXPECT_FALSE(m_Stack.Contains(b)) << "an empty stack owns nothing";
}

TEST(TLSAllocator, AThreadWithoutAStackGetsNothing)
{
    // Before InitializeThread, calls give null, false or zero instead of falling back to another
    // allocator.
    TLSAllocator<StackAllocator> tls("TestTLS");
    int local = 0;
    EXPECT_FALSE(tls.IsAssigned());
    EXPECT_EQ(nullptr, tls.Allocate(16, 16));
    EXPECT_EQ(nullptr, tls.Reallocate(nullptr, 16, 16));
    EXPECT_FALSE(tls.TryDeallocate(&local));
    EXPECT_FALSE(tls.Contains(&local));
    EXPECT_EQ(0u, tls.GetBlockSize(&local));
    tls.CleanupThread(); // nothing to clean up
}

TEST(TLSAllocator, EachThreadAllocatesFromItsOwnStack)
{
    TLSAllocator<StackAllocator> tls("TestTLS");
    // The stack is handed over here: the test does not delete it, and CleanupThread at the end
    // brings the reserved bytes to zero.
    tls.InitializeThread(VIREL_NEW(StackAllocator, kMemManager)(8192, kMemTempJobAlloc, "MainStack"));
    ASSERT_TRUE(tls.IsAssigned());
    void* mainBlock = tls.Allocate(100, 16);
    ASSERT_NE(nullptr, mainBlock);
    EXPECT_EQ(tls.GetThreadAllocator()->GetOverflowLabel(), kMemTempJobAlloc);

    constexpr int kThreads = 3;
    std::mutex mutex;
    // One condition variable carries both signals, ready from the workers and release from the
    // main thread. That calls for notify_all, as notify_one could wake a worker whose predicate is
    // still false.
    std::condition_variable changed;
    int ready = 0;
    bool release = false;
    // Each worker writes only its own element and the main thread reads them after join, so no
    // lock is needed.
    bool results[kThreads] = {};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
    {
        // t is captured by value because the loop goes on changing it while the thread runs.
        threads.emplace_back(
            [&, t]
            {
                bool ok = !tls.IsAssigned();
                tls.InitializeThread(VIREL_NEW(StackAllocator, kMemManager)(4096, kMemTempOverflow, "WorkerStack"));
                void* p = tls.Allocate(200, 16);
                ok = ok && p != nullptr && tls.Contains(p) && tls.GetBlockSize(p) == 200 && !tls.Contains(mainBlock);
                {
                    std::unique_lock<std::mutex> lock(mutex);
                    ++ready;
                    changed.notify_all();
                    // Waiting here keeps the worker's block and stack alive until the main thread
                    // has read the totals.
                    changed.wait(lock, [&] { return release; });
                }
                ok = ok && tls.TryDeallocate(p);
                tls.CleanupThread();
                results[t] = ok && !tls.IsAssigned();
            });
    }
    {
        std::unique_lock<std::mutex> lock(mutex);
        changed.wait(lock, [&] { return ready == kThreads; });
        // Every registered stack counts while its thread lives.
        EXPECT_EQ(8192u + kThreads * 4096u, tls.GetReservedBytes());
        EXPECT_EQ(100u + kThreads * 200u, tls.GetAllocatedBytes());
        EXPECT_EQ(1u + kThreads, tls.GetAllocationCount());
        release = true;
        changed.notify_all();
    }
    for (std::thread& thread : threads)
        thread.join();
    for (int t = 0; t < kThreads; ++t)
        EXPECT_TRUE(results[t]) << "thread " << t;
    // The workers' CleanupThread calls took their stacks out of the totals; the main thread's
    // stack and block remain.
    EXPECT_EQ(8192u, tls.GetReservedBytes());
    EXPECT_EQ(100u, tls.GetAllocatedBytes());

    EXPECT_TRUE(tls.TryDeallocate(mainBlock));
    tls.CleanupThread();
    EXPECT_FALSE(tls.IsAssigned());
    EXPECT_EQ(0u, tls.GetReservedBytes());
}

TEST(TLSAllocator, ASecondInstanceIsReported)
{
    const char* const message = "Only one instance of the TLS allocator is allowed because of TLS implementation";
    TLSAllocator<StackAllocator> first("FirstTLS");
    ConsoleCapture capture;
    {
        TLSAllocator<StackAllocator> second("SecondTLS");
        EXPECT_EQ(1, capture.Count(message));
    }
    EXPECT_EQ(1, capture.Count(message));
}

TEST(TLSAllocator, ASecondStackForTheSameThreadIsRefused)
{
    TLSAllocator<StackAllocator> tls("TestTLS");
    tls.InitializeThread(VIREL_NEW(StackAllocator, kMemManager)(1024, kMemTempOverflow, "FirstStack"));
    StackAllocator* first = tls.GetThreadAllocator();
    {
        ConsoleCapture capture;
        tls.InitializeThread(VIREL_NEW(StackAllocator, kMemManager)(2048, kMemTempOverflow, "SecondStack"));
        EXPECT_EQ(1u, capture.Size());
    }
    // The first stack stays in place, and the 2048 bytes of the refused one do not enter the
    // total.
    EXPECT_EQ(first, tls.GetThreadAllocator());
    EXPECT_EQ(1024u, tls.GetReservedBytes());
    tls.CleanupThread();
}
} // namespace
