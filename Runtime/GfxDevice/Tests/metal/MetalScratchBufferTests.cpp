// The Metal scratch pool's allocations, page rotation, reuse after completed frames, trimming and
// labels on the kit's device, and its lock under threads; the device pool on the Metal device
// with completions held back.
#include "Runtime/GfxDevice/Testing/metal/GfxDeviceMetalTestSupport.h"
#include "Runtime/GfxDevice/metal/MetalFrames.h"
#include "Runtime/GfxDevice/metal/MetalScratchBuffer.h"

#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace
{
class MetalScratchBufferTest : public testing::Test
{
protected:
    void SetUp() override
    {
        m_Device = MTLCreateSystemDefaultDevice();
        ASSERT_NE(nullptr, m_Device) << "lavapipe must give a Metal device";
        SetMetalDevice(m_Device);
        SetMetalFrameNumbers(100, 50);
    }
    void TearDown() override
    {
        ReleaseRetiredScratchPages(true);
        SetMetalDevice(nullptr);
        if (m_Device != nullptr)
            m_Device->Release();
        SetMetalFrameNumbers(0, 0);
    }
    static void Frame(int32_t current, int32_t completed) { SetMetalFrameNumbers(current, completed); }
    static std::string Label(const MetalScratchAllocation& allocation)
    {
        return allocation.buffer ? allocation.buffer->GetLabel() : "";
    }

    MTLDevice* m_Device = nullptr;
};

TEST_F(MetalScratchBufferTest, AllocationsFollowEachOtherAtTheirAlignment)
{
    struct Case
    {
        uint32_t alignment;
        uint32_t second;
    };
    for (const Case& c : {Case{16, 16}, Case{12, 12}, Case{0, 10}, Case{1, 10}, Case{7, 14}})
    {
        SCOPED_TRACE(c.alignment);
        MetalScratchBuffer pool(MetalScratchBuffer::kKindDevice, MetalScratchBuffer::kDevicePageSize, 16, 4);
        MetalScratchAllocation first, second;
        uint8_t* a = static_cast<uint8_t*>(pool.Allocate(10, &first, c.alignment));
        uint8_t* b = static_cast<uint8_t*>(pool.Allocate(10, &second, c.alignment));
        ASSERT_NE(nullptr, a);
        EXPECT_EQ(0u, first.offset);
        EXPECT_EQ(c.second, second.offset);
        EXPECT_EQ(b - a, ptrdiff_t(c.second));
        EXPECT_EQ(first.buffer.Get(), second.buffer.Get());
        EXPECT_EQ(b, second.GetWriteAddress());
        EXPECT_EQ(10u, second.size);
        EXPECT_EQ(100, second.frame);
        EXPECT_EQ(c.second + 10, pool.GetCurrentPage()->used);
        EXPECT_EQ(first.buffer->Contents(), first.contents);
    }
}

TEST_F(MetalScratchBufferTest, ARequestLargerThanAPageGetsAPageOfTheNextPowerOfTwo)
{
    MetalScratchBuffer pool(MetalScratchBuffer::kKindDevice, MetalScratchBuffer::kDevicePageSize, 16, 4);
    MetalScratchAllocation exact, large;
    ASSERT_NE(nullptr, pool.Allocate(4 * 1024 * 1024, &exact, 16));
    EXPECT_EQ(4u * 1024 * 1024, exact.buffer->GetLength());
    ASSERT_NE(nullptr, pool.Allocate(5 * 1024 * 1024, &large, 16));
    EXPECT_EQ(8u * 1024 * 1024, large.buffer->GetLength());
    EXPECT_EQ(0u, large.offset);
    EXPECT_EQ(1u, pool.GetRetiredPageCount());
}

TEST_F(MetalScratchBufferTest, ANewFrameMovesToAnotherPageAndReusesOneOnlyOnceItsFrameCompleted)
{
    MetalScratchBuffer pool(MetalScratchBuffer::kKindDevice, MetalScratchBuffer::kDevicePageSize, 16, 4);
    MetalScratchAllocation a, b, c, d;
    ASSERT_NE(nullptr, pool.Allocate(16, &a, 16));
    EXPECT_EQ("ScratchBuffer0_0", Label(a));
    // The current page has room, but the frame moved on; frame 100 is the last completed one,
    // and a page is free only once a later frame completed.
    Frame(101, 100);
    ASSERT_NE(nullptr, pool.Allocate(16, &b, 16));
    EXPECT_NE(a.buffer.Get(), b.buffer.Get());
    EXPECT_EQ("ScratchBuffer0_1", Label(b));
    EXPECT_EQ(0u, b.offset);
    EXPECT_EQ(1u, pool.GetRetiredPageCount());
    Frame(102, 101);
    ASSERT_NE(nullptr, pool.Allocate(16, &c, 16));
    EXPECT_EQ(a.buffer.Get(), c.buffer.Get()) << "frame 100's page is free once frame 101 completed";
    EXPECT_EQ(0u, c.offset);
    EXPECT_EQ(102, pool.GetCurrentPage()->frame);
    // A free page too small for the request is replaced below the page limit.
    Frame(103, 102);
    ASSERT_NE(nullptr, pool.Allocate(8 * 1024 * 1024, &d, 16));
    EXPECT_NE(b.buffer.Get(), d.buffer.Get());
    EXPECT_EQ("ScratchBuffer0_2", Label(d));
    EXPECT_EQ(8u * 1024 * 1024, d.buffer->GetLength());
    EXPECT_EQ(1u, pool.GetRetiredPageCount()) << "the small page was released";
}

TEST_F(MetalScratchBufferTest, WithATargetBelowItsRetiredCountThePoolMakesNewPages)
{
    Frame(100, 99);
    MetalScratchBuffer pool(MetalScratchBuffer::kKindBuffer, 64, 16, 4);
    MetalScratchAllocation page;
    // Two pages a frame: the target becomes three frames' worth, six.
    ASSERT_NE(nullptr, pool.Allocate(64, &page, 1));
    ASSERT_NE(nullptr, pool.Allocate(64, &page, 1));
    Frame(101, 100);
    pool.FrameUpdate();
    EXPECT_EQ(6u, pool.GetTargetPages());
    // Every page is free, but with fewer than six retired a new one is made each time.
    Frame(110, 109);
    for (const char* label : {"ScratchBuffer1_2", "ScratchBuffer1_3", "ScratchBuffer1_4"})
    {
        ASSERT_NE(nullptr, pool.Allocate(64, &page, 1));
        EXPECT_EQ(label, Label(page));
    }
    EXPECT_EQ(4u, pool.GetRetiredPageCount());
}

TEST_F(MetalScratchBufferTest, AtThePageLimitTheOldestPageGetsANewBufferAndTheOldOneStaysValid)
{
    MetalScratchBuffer pool(MetalScratchBuffer::kKindBuffer, 64, 2, 1);
    MetalScratchAllocation first, page;
    uint8_t* bytes = static_cast<uint8_t*>(pool.Allocate(64, &first, 1));
    ASSERT_NE(nullptr, bytes);
    bytes[0] = 42;
    Frame(101, 50);
    ASSERT_NE(nullptr, pool.Allocate(64, &page, 1));
    // No frame completed: both pages are in flight and the limit is reached.
    Frame(102, 50);
    ASSERT_NE(nullptr, pool.Allocate(64, &page, 1));
    EXPECT_EQ("ScratchBuffer1_2", Label(page));
    EXPECT_NE(first.buffer.Get(), page.buffer.Get());
    EXPECT_EQ(1u, pool.GetRetiredPageCount());
    EXPECT_EQ(42, static_cast<uint8_t*>(first.contents)[0]) << "what the GPU reads is untouched";
}

TEST_F(MetalScratchBufferTest, TrimmingRunsEverySixtiethUpdateAndKeepsTheLeastPageCount)
{
    MetalScratchBuffer pool(MetalScratchBuffer::kKindDevice, 64, 16, 4);
    int32_t frame = 100;
    int updates = 0;
    // A frame update in a new frame, frames before it complete unless in flight is set.
    auto update = [&](bool inFlight)
    {
        ++frame;
        Frame(frame, inFlight ? 50 : frame - 1);
        pool.FrameUpdate();
        ++updates;
    };
    // Eight pages, one a frame, all in flight while they are made: a target of three.
    MetalScratchAllocation page;
    for (int i = 0; i < 8; ++i)
    {
        update(true);
        ASSERT_NE(nullptr, pool.Allocate(64, &page, 1));
    }
    ASSERT_EQ(7u, pool.GetRetiredPageCount());
    while (updates < MetalScratchBuffer::kTrimInterval - 1)
    {
        update(false);
        ASSERT_EQ(7u, pool.GetRetiredPageCount()) << "update " << updates;
    }
    EXPECT_EQ(3u, pool.GetTargetPages());
    // The 60th: seven idle pages, of which (7 - 1) / 3 = 2 go.
    update(false);
    EXPECT_EQ(5u, pool.GetRetiredPageCount());
    // Then one, and never below the least count of four.
    for (int i = 0; i < 3 * MetalScratchBuffer::kTrimInterval; ++i)
        update(false);
    EXPECT_EQ(4u, pool.GetRetiredPageCount());
}

TEST_F(MetalScratchBufferTest, AResetPoolHandsItsInFlightPageToTheQueueUntilItsFrameCompleted)
{
    ReleaseRetiredScratchPages(true);
    MetalScratchAllocation kept;
    {
        MetalScratchBuffer pool(MetalScratchBuffer::kKindBuffer, 64, 16, 4);
        ASSERT_NE(nullptr, pool.Allocate(64, nullptr, 1));
        Frame(101, 50);
        ASSERT_NE(nullptr, pool.Allocate(64, &kept, 1));
    }
    // The retired page went with the pool; the current one, in flight, waits in the queue.
    EXPECT_EQ(1u, GetRetiredScratchPageQueueSize());
    EXPECT_EQ(2, kept.buffer->GetRetainCount());
    Frame(110, 100);
    ReleaseRetiredScratchPages(false);
    EXPECT_EQ(1u, GetRetiredScratchPageQueueSize()) << "frame 101 has not completed";
    Frame(119, 102);
    ReleaseRetiredScratchPages(false);
    EXPECT_EQ(1u, GetRetiredScratchPageQueueSize()) << "checked on every tenth frame only";
    Frame(120, 102);
    ReleaseRetiredScratchPages(false);
    EXPECT_EQ(0u, GetRetiredScratchPageQueueSize());
    EXPECT_EQ(1, kept.buffer->GetRetainCount());
    // Forced, everything goes.
    {
        MetalScratchBuffer pool(MetalScratchBuffer::kKindBuffer, 64, 16, 4);
        ASSERT_NE(nullptr, pool.Allocate(64, nullptr, 1));
    }
    EXPECT_EQ(1u, GetRetiredScratchPageQueueSize());
    ReleaseRetiredScratchPages(true);
    EXPECT_EQ(0u, GetRetiredScratchPageQueueSize());
}

TEST_F(MetalScratchBufferTest, ThreadsAllocatingAtOnceGetSeparateBytes)
{
    MetalScratchBuffer pool(MetalScratchBuffer::kKindDevice, 4096, 16, 4);
    constexpr int kThreads = 4;
    constexpr int kAllocations = 500;
    std::vector<std::vector<std::pair<MTLBuffer*, uint32_t>>> taken(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back(
            [&pool, &taken, t]
            {
                for (int i = 0; i < kAllocations; ++i)
                {
                    MetalScratchAllocation allocation;
                    if (uint32_t* bytes = static_cast<uint32_t*>(pool.Allocate(16, &allocation, 16)))
                    {
                        *bytes = uint32_t(t);
                        taken[t].emplace_back(allocation.buffer.Get(), allocation.offset);
                    }
                }
            });
    for (std::thread& thread : threads)
        thread.join();
    std::set<std::pair<MTLBuffer*, uint32_t>> places;
    for (const auto& list : taken)
    {
        EXPECT_EQ(size_t(kAllocations), list.size());
        places.insert(list.begin(), list.end());
    }
    EXPECT_EQ(size_t(kThreads * kAllocations), places.size()) << "no two allocations share bytes";
}

class MetalDevicePoolTest : public GfxDeviceMetalTest
{
};

TEST_F(MetalDevicePoolTest, ThePoolReusesAPageOnlyOnceTheDeviceCompletedItsFrame)
{
    Create();
    ASSERT_FALSE(HasFatalFailure());
    MetalScratchBuffer& pool = Device().GetScratchPool();
    EXPECT_EQ(MetalScratchBuffer::kKindDevice, pool.GetKind());
    EXPECT_EQ(uint32_t(MetalScratchBuffer::kDevicePageSize), pool.GetPageSize());
    Queue()->SetCompletionsHeld(true);
    std::vector<MTLBuffer*> pages;
    for (int i = 0; i < 3; ++i)
    {
        MetalScratchAllocation allocation;
        ASSERT_NE(nullptr, pool.Allocate(256, &allocation, 16));
        pages.push_back(allocation.buffer.Get());
        Gfx().PresentToScreen();
    }
    EXPECT_EQ(3u, std::set<MTLBuffer*>(pages.begin(), pages.end()).size()) << "no frame completed";
    const int32_t second = GetMetalCurrentFrameNumber() - 2;
    Queue()->SetCompletionsHeld(false);
    ASSERT_TRUE(EventuallyTrue([second] { return !MetalFrameBefore(GetMetalLastCompletedFrameNumber(), second); }));
    // The frame that started while nothing had completed took a page of its own for its
    // constants; the next frame takes the first completed page again.
    Gfx().PresentToScreen();
    MetalScratchAllocation reused;
    ASSERT_NE(nullptr, pool.Allocate(256, &reused, 16));
    EXPECT_EQ(pages[0], reused.buffer.Get());
}
} // namespace
