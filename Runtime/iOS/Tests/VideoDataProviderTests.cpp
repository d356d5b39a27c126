#include "Runtime/iOS/VideoDataProvider.h"

#include "Kits/AVFoundation/AVFoundation.h"
#include "Runtime/Core/Testing/ConsoleCapture.h"
#include "Runtime/Core/Testing/ScopedTempDirectory.h"
#include "Runtime/Core/Threads/Thread.h"
#include "Runtime/Files/FileSystem.h"
#include "Runtime/iOS/AVFoundationMediaLoader.h"
#include "Runtime/iOS/VideoBufferPool.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
// Byte i of the test files is i * 7 mod 251, so any misplaced byte shows.
std::vector<uint8_t> Pattern(size_t size)
{
    std::vector<uint8_t> bytes(size);
    for (size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<uint8_t>((i * 7) % 251);
    return bytes;
}

void DrainPool()
{
    VideoBufferPool::SetTimerEnabled(false);
    while (VideoBufferPool::GetPooledCount() > 0)
        VideoBufferPool::Tick();
}

class VideoDataProviderTest : public testing::Test
{
protected:
    void SetUp() override
    {
        m_OwnFileSystem = GetFileSystem() == nullptr;
        if (m_OwnFileSystem)
            CreateFileSystem();
        ASSERT_TRUE(m_Directory.Create("video-region"));
        m_Bytes = Pattern(kFileSize);
        m_Path = m_Directory.WriteFile("data.pack", m_Bytes.data(), m_Bytes.size());
        ASSERT_FALSE(m_Path.empty());
    }
    void TearDown() override
    {
        DrainPool();
        VideoBufferPool::SetTimerEnabled(true);
        if (m_OwnFileSystem)
            DestroyFileSystem();
    }

    AVRef<AVAssetResourceLoadingRequest> Request(bool information, int64_t offset, int64_t length)
    {
        return AVRef<AVAssetResourceLoadingRequest>::Adopt(new AVAssetResourceLoadingRequest(
            NSURL::URLWithString("virelvideo:///data.pack"), information, true, offset, length));
    }

    static constexpr size_t kFileSize = 10 * 1024 * 1024;
    bool m_OwnFileSystem = false;
    ScopedTempDirectory m_Directory;
    std::vector<uint8_t> m_Bytes;
    std::string m_Path;
};

TEST_F(VideoDataProviderTest, InitOpensOnlyRegionsThatLieWithinTheFile)
{
    struct Case
    {
        uint64_t offset;
        uint64_t size;
        bool opens;
        uint64_t regionSize;
    } cases[] = {
        {4 * 1024 * 1024, 0, true, 6 * 1024 * 1024},
        {0, 0, true, kFileSize},
        {100, 1000, true, 1000},
        {kFileSize, 0, true, 0},
        {kFileSize - 10, 10, true, 10},
        {kFileSize + 1, 0, false, 0},
        {kFileSize - 10, 11, false, 0},
        {1, UINT64_MAX, false, 0},
    };
    for (const Case& c : cases)
    {
        ConsoleCapture capture;
        VideoDataFileProvider provider;
        EXPECT_EQ(provider.Init(m_Path.c_str(), c.offset, c.size), c.opens) << c.offset << " " << c.size;
        if (!c.opens)
            continue;
        EXPECT_EQ(provider.GetSize(), c.regionSize);
        EXPECT_EQ(provider.GetPosition(), 0u);
    }
    VideoDataFileProvider missing;
    ConsoleCapture capture;
    EXPECT_FALSE(missing.Init(m_Directory.PathOf("missing.mp4").c_str(), 0, 0));
    uint8_t byte = 0;
    EXPECT_EQ(missing.ReadAt(0, 1, &byte), 0u);
    EXPECT_FALSE(missing.Seek(0));
}

TEST_F(VideoDataProviderTest, ReadsStayInsideTheRegion)
{
    VideoDataFileProvider provider;
    const uint64_t offset = 1000;
    const uint64_t size = 5000;
    ASSERT_TRUE(provider.Init(m_Path.c_str(), offset, size));
    std::vector<uint8_t> buffer(200, 0);
    EXPECT_EQ(provider.ReadAt(size - 1, 100, buffer.data()), 1u);
    EXPECT_EQ(buffer[0], m_Bytes[offset + size - 1]);
    EXPECT_EQ(provider.ReadAt(size, 100, buffer.data()), 0u);
    EXPECT_EQ(provider.ReadAt(UINT64_MAX, 100, buffer.data()), 0u);

    ASSERT_TRUE(provider.Seek(10));
    EXPECT_EQ(provider.GetPosition(), 10u);
    EXPECT_EQ(provider.Read(50, buffer.data()), 50u);
    EXPECT_EQ(provider.GetPosition(), 60u);
    EXPECT_EQ(std::vector<uint8_t>(buffer.begin(), buffer.begin() + 50),
              std::vector<uint8_t>(m_Bytes.begin() + offset + 10, m_Bytes.begin() + offset + 60));
    ASSERT_TRUE(provider.Seek(size - 20));
    EXPECT_EQ(provider.Read(100, buffer.data()), 20u);
    EXPECT_EQ(provider.Read(100, buffer.data()), 0u);
}

TEST_F(VideoDataProviderTest, RequestsAreServedInChunksUpToTheLimitOfTheCall)
{
    VideoDataFileProvider provider;
    const uint64_t offset = 777;
    ASSERT_TRUE(provider.Init(m_Path.c_str(), offset, 9 * 1024 * 1024));
    struct Case
    {
        int64_t offset;
        int64_t length;
        bool tracksReady;
        std::vector<size_t> responses;
        bool finished;
    } cases[] = {
        {0, 300000, false, {131072, 131072, 37856}, true},
        {0, 300000, true, {131072}, true},
        {5, 0, false, {0}, true},
        {9 * 1024 * 1024 - 10, 100, false, {10}, false},
        {9 * 1024 * 1024, 100, false, {}, false},
        {static_cast<int64_t>(kFileSize), 100, true, {}, false},
        {-1, 100, false, {}, false},
    };
    for (const Case& c : cases)
    {
        AVRef<AVAssetResourceLoadingRequest> request = Request(true, c.offset, c.length);
        EXPECT_EQ(ServeVideoResourceRequest(request.Get(), &provider, c.tracksReady), c.finished)
            << c.offset << " " << c.length;
        EXPECT_EQ(request->IsFinished(), c.finished);
        EXPECT_EQ(request->GetResponseLengths(), c.responses) << c.offset << " " << c.length;
        EXPECT_EQ(request->GetContentInformationRequest()->contentLength, 9 * 1024 * 1024);
        EXPECT_EQ(request->GetContentInformationRequest()->contentType, "public.mpeg-4");
        EXPECT_TRUE(request->GetContentInformationRequest()->byteRangeAccessSupported);
        if (c.offset >= 0 && !request->GetReceivedBytes().empty())
        {
            EXPECT_EQ(request->GetReceivedBytes(),
                      std::vector<uint8_t>(m_Bytes.begin() + offset + c.offset,
                                           m_Bytes.begin() + offset + c.offset + request->GetReceivedBytes().size()));
        }
    }

    AVRef<AVAssetResourceLoadingRequest> large = Request(false, 0, 20 * 1024 * 1024);
    EXPECT_TRUE(ServeVideoResourceRequest(large.Get(), &provider, false));
    EXPECT_EQ(large->GetResponseLengths().size(), 64u);
    EXPECT_EQ(large->GetReceivedBytes().size(), 8u * 1024 * 1024);
    EXPECT_TRUE(large->IsFinished());

    AVRef<AVAssetResourceLoadingRequest> cancelled = Request(false, 0, 1024 * 1024);
    cancelled->Cancel();
    EXPECT_TRUE(ServeVideoResourceRequest(cancelled.Get(), &provider, false));
    EXPECT_EQ(cancelled->GetResponseLengths().size(), 1u);
}

TEST_F(VideoDataProviderTest, TheLoaderServesOnlyItsSchemeWrittenExactly)
{
    EXPECT_TRUE(AVFoundationMediaLoader::SchemeSupported("virelvideo"));
    EXPECT_FALSE(AVFoundationMediaLoader::SchemeSupported("VIRELVIDEO"));
    EXPECT_FALSE(AVFoundationMediaLoader::SchemeSupported("virelvideos"));
    EXPECT_FALSE(AVFoundationMediaLoader::SchemeSupported("file"));
    AVRef<AVFoundationMediaLoader> loader = AVFoundationMediaLoader::Create(nullptr, false);
    for (const char* url : {"VirelVideo:///data.pack", "file:///data.pack", "http://example.org/data.pack"})
    {
        AVRef<AVAssetResourceLoadingRequest> request = AVRef<AVAssetResourceLoadingRequest>::Adopt(
            new AVAssetResourceLoadingRequest(NSURL::URLWithString(url), true, true, 0, 2));
        EXPECT_FALSE(loader->ResourceLoaderShouldWaitForLoadingOfRequestedResource(nullptr, request.Get())) << url;
        EXPECT_TRUE(request->GetResponseLengths().empty());
    }
}

TEST(VideoBufferPool, BuffersAreReusedLastInFirstOut)
{
    DrainPool();
    void* a = VideoBufferPool::Take();
    void* b = VideoBufferPool::Take();
    ASSERT_NE(a, b);
    VideoBufferPool::Return(a);
    VideoBufferPool::Return(b);
    EXPECT_EQ(VideoBufferPool::Take(), b);
    EXPECT_EQ(VideoBufferPool::Take(), a);
    VideoBufferPool::Return(a);
    VideoBufferPool::Return(b);
    DrainPool();
    VideoBufferPool::SetTimerEnabled(true);
}

TEST(VideoBufferPool, IdleBuffersAgeOutByHowManyArePooled)
{
    struct Case
    {
        size_t count;
        int ticksSurvived;
    } cases[] = {{1, 9}, {5, 5}, {9, 1}, {10, 1}, {11, 0}, {3, 7}};
    for (const Case& c : cases)
    {
        DrainPool();
        std::vector<void*> buffers;
        for (size_t i = 0; i < c.count; ++i)
            buffers.push_back(VideoBufferPool::Take());
        for (void* buffer : buffers)
            VideoBufferPool::Return(buffer);
        int ticks = 0;
        while (VideoBufferPool::GetPooledCount() == c.count && ticks < 20)
        {
            VideoBufferPool::Tick();
            ++ticks;
        }
        EXPECT_EQ(ticks - 1, c.ticksSurvived) << c.count;
        EXPECT_EQ(VideoBufferPool::GetPooledCount(), 0u) << c.count;
    }
    VideoBufferPool::SetTimerEnabled(true);
}

TEST(VideoBufferPool, TheTimerFreesIdleBuffersAndStopsWhenThePoolIsEmpty)
{
    DrainPool();
    VideoBufferPool::SetTimerEnabled(true);
    std::vector<void*> buffers;
    for (int i = 0; i < 12; ++i)
        buffers.push_back(VideoBufferPool::Take());
    for (void* buffer : buffers)
        VideoBufferPool::Return(buffer);
    EXPECT_TRUE(VideoBufferPool::IsTimerRunning());
    for (int wait = 0; wait < 500 && (VideoBufferPool::GetPooledCount() > 0 || VideoBufferPool::IsTimerRunning());
         ++wait)
        Thread::Sleep(0.01);
    EXPECT_EQ(VideoBufferPool::GetPooledCount(), 0u);
    EXPECT_FALSE(VideoBufferPool::IsTimerRunning());
}
} // namespace
