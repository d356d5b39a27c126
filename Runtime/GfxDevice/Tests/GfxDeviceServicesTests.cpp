/*
 * Checks the work a device does around its back end: creating and advancing the dynamic VBO,
 * listing buffers, sharing them by reference count, dispatching compute skinning and running async
 * commands. Each test builds a test device on the stack, drives it and compares what small
 * recording classes, hooks or the buffer list show. Hooks and commands are plain function
 * pointers, so their records sit in static storage and are cleared before use. Tests of shared
 * buffers first make their device the current one.
 */
#include "Runtime/Core/Testing/ConsoleCapture.h"
#include "Runtime/GfxDevice/DynamicVBO.h"
#include "Runtime/GfxDevice/GfxDeviceSharedRecords.h"
#include "Runtime/GfxDevice/ScopedGfxBuffer.h"
#include "Runtime/GfxDevice/Testing/GfxDeviceTestDevice.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace
{
class CountingVBO : public DynamicVBO
{
public:
    void NewFrame(int frameIndex) override { frames.push_back(frameIndex); }
    void* ReserveVertexSpace(uint32_t, DynamicVBOChunkHandle&) override { return nullptr; }
    void* ReserveIndexSpace(uint32_t, DynamicVBOChunkHandle&) override { return nullptr; }
    void DrawRanges(const DynamicVBOChunkHandle&, uint32_t, uint32_t, VertexDeclaration*, GfxDrawRange*, int,
                    uint32_t) override
    {
    }
    void CommitChunk(const DynamicVBOChunkHandle&, uint32_t, uint32_t) override {}

    std::vector<int> frames;
};

class VBODevice : public TestDevice
{
public:
    DynamicVBO* CreateDynamicVBO() override
    {
        // Atomic and counted before the pause: a device that let several threads in here at once
        // would raise it concurrently, and that has to show.
        creations.fetch_add(1);
        // Long enough for the other threads to arrive while the first one creates.
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return failCreation ? nullptr : new CountingVBO();
    }
    std::atomic<int> creations{0};
    bool failCreation = false;
};

TEST(GfxDeviceDynamicVBO, CreatedOnceWhenThreadsAskTogetherAndAdvancedPerFrame)
{
    VBODevice device;
    // Sized before the threads start, so each one writes its own element without a lock and
    // nothing reallocates.
    std::vector<DynamicVBO*> seen(4, nullptr);
    std::vector<std::thread> threads;
    for (size_t i = 0; i < seen.size(); ++i)
        threads.emplace_back([&, i] { seen[i] = device.GetDynamicVBO(); });
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(device.creations.load(), 1);
    ASSERT_NE(seen[0], nullptr);
    for (DynamicVBO* vbo : seen)
        EXPECT_EQ(vbo, seen[0]);

    GfxDevice& interface = device;
    interface.AdvanceDynamicVBOFrame(7);
    interface.AdvanceDynamicVBOFrame(8);
    EXPECT_EQ(static_cast<CountingVBO*>(seen[0])->frames, std::vector<int>({7, 8}));
    // Released with the device (the leak check sees it otherwise), or on request.
    device.ReleaseDynamicVBO();
    // The release made seen[0] stale. Of these two calls the first creates a new VBO and the other
    // returns the same one, so the total is 2 and not 3.
    EXPECT_EQ(device.GetDynamicVBO(), device.GetDynamicVBO());
    EXPECT_EQ(device.creations.load(), 2);
}

TEST(GfxDeviceDynamicVBO, ADeviceThatCannotCreateOneIsReported)
{
    VBODevice device;
    device.failCreation = true;
    ConsoleCapture console;
    GfxDevice& interface = device;
    interface.AdvanceDynamicVBOFrame(1);
    EXPECT_EQ(device.GetDynamicVBO(), nullptr);
    EXPECT_TRUE(console.Contains("could not create its dynamic vertex buffer"));
}

TEST(GfxDeviceBufferList, NewBuffersGoToTheFrontAndLeaveOnDelete)
{
    TestDevice device;
    GfxBufferDesc desc = {};
    desc.size = 4;
    GfxDevice& interface = device;
    GfxBuffer* a = interface.CreateBuffer(desc, nullptr, 0);
    GfxBuffer* b = interface.CreateBuffer(desc, nullptr, 0);
    // The list is circular with the device's own element as its head: next is the newest buffer,
    // prev the oldest. After creating a and then b it reads head, b, a, head.
    const ListElement& list = device.GetBufferList();
    EXPECT_EQ(list.next, b);
    EXPECT_EQ(b->next, a);
    EXPECT_EQ(a->next, &list);
    EXPECT_EQ(list.prev, a);

    // Linking a buffer again moves it to the front; the front one stays.
    device.LinkBuffer(a);
    // Now head, a, b, head: a had to leave its old place behind b first.
    EXPECT_EQ(list.next, a);
    EXPECT_EQ(a->next, b);
    EXPECT_EQ(b->next, &list);
    device.LinkBuffer(a);
    EXPECT_EQ(list.next, a);

    interface.DeleteBuffer(a);
    EXPECT_EQ(list.next, b);
    EXPECT_EQ(b->prev, &list);
    interface.DeleteBuffer(b);
    EXPECT_FALSE(list.IsInList());
}

// A shared buffer is deleted through the device by the holder of its last reference.
TEST(GfxDeviceBufferList, ASharedBufferGoesWithItsLastReference)
{
    GfxDeviceTestScope scope;
    TestDevice device;
    // The holder is not told which device to use, so the current one has to be set before the last
    // Release deletes the buffer.
    SetGfxDevice(&device);
    GfxBufferDesc desc = {};
    desc.size = 4;
    ScopedGfxBuffer* shared =
        VIREL_NEW(ScopedGfxBuffer, kMemGfxDevice)(device.CreateBuffer(desc, nullptr, 0), kMemGfxDevice);
    // The holder starts with one reference. AddRef makes two, the first Release leaves one and the
    // buffer stays listed, the second reaches zero and deletes it.
    shared->AddRef();
    shared->Release();
    EXPECT_TRUE(device.GetBufferList().IsInList());
    shared->Release();
    EXPECT_FALSE(device.GetBufferList().IsInList());
}

// A holder is reused only while its caller holds it alone and its buffer fits the request.
TEST(GfxDeviceBufferList, EnsureBufferReusesOnlyAnUnsharedFittingHolder)
{
    GfxDeviceTestScope scope;
    TestDevice device;
    SetGfxDevice(&device);
    GfxBufferDesc desc = {};
    desc.size = 64;
    desc.target = 1;
    desc.updateMode = 1;
    ScopedGfxBuffer* holder = ScopedGfxBuffer::EnsureBuffer(nullptr, desc, false);
    ASSERT_NE(nullptr, holder);
    EXPECT_EQ(1, holder->GetRefCount());
    EXPECT_EQ(64u, holder->GetBuffer()->desc.size);
    EXPECT_EQ(holder, ScopedGfxBuffer::EnsureBuffer(holder, desc, false));

    GfxBufferDesc smaller = desc;
    smaller.size = 16;
    // The last argument says whether a larger buffer will do. With true the 64-byte buffer serves
    // a 16-byte request; with false the size has to match, so the next call makes a 16-byte
    // buffer.
    EXPECT_EQ(holder, ScopedGfxBuffer::EnsureBuffer(holder, smaller, true));
    ScopedGfxBuffer* exact = ScopedGfxBuffer::EnsureBuffer(holder, smaller, false);
    ASSERT_NE(nullptr, exact);
    EXPECT_EQ(16u, exact->GetBuffer()->desc.size);

    // Someone else still draws from it: a fresh buffer and holder, the old one loses a reference.
    exact->AddRef();
    // AddRef took the count to 2, so the buffer may not be replaced in place. The call gives up
    // the caller's reference, leaving 1, and returns a new holder.
    ScopedGfxBuffer* fresh = ScopedGfxBuffer::EnsureBuffer(exact, smaller, false);
    ASSERT_NE(nullptr, fresh);
    EXPECT_NE(exact, fresh);
    EXPECT_NE(exact->GetBuffer(), fresh->GetBuffer());
    EXPECT_EQ(1, exact->GetRefCount());
    exact->Release();
    fresh->Release();
    EXPECT_FALSE(device.GetBufferList().IsInList());
}

struct SkinningCalls
{
    std::vector<std::string> calls;
    int lookups = 0;
    bool shaderPresent = false;
};
SkinningCalls& Skinning()
{
    static SkinningCalls s_Calls;
    return s_Calls;
}

// Installs hooks that write down their arguments and run no shader. The name hook answers with the
// length of the name, so ids are repeatable, but names of equal length share one.
void InstallSkinningHooks()
{
    static const GfxDeviceComputeHooks kRecordingCompute = {
        [](const char* name) -> ComputeShader*
        {
            ++Skinning().lookups;
            EXPECT_STREQ(name, "internalskinning.compute");
            return Skinning().shaderPresent ? reinterpret_cast<ComputeShader*>(&Skinning()) : nullptr;
        },
        [](const char* name) -> int { return static_cast<int>(std::string(name).size()); },
        [](ComputeShader*, int id, int bytes, const void* value)
        {
            Skinning().calls.push_back("value " + std::to_string(id) + " " + std::to_string(bytes) + " " +
                                       std::to_string(*static_cast<const int*>(value)));
        },
        [](ComputeShader*, int kernel, int id, ComputeBufferHandle buffer)
        {
            Skinning().calls.push_back("buffer " + std::to_string(kernel) + " " + std::to_string(id) + " " +
                                       std::to_string(buffer.m_ID));
        },
        [](ComputeShader*, int kernel, int x, int y, int z)
        {
            Skinning().calls.push_back("dispatch " + std::to_string(kernel) + " " + std::to_string(x) + " " +
                                       std::to_string(y) + " " + std::to_string(z));
        },
        nullptr};
    SetGfxDeviceComputeHooks(&kRecordingCompute);
}

TEST(GfxDeviceComputeSkinning, KernelFromBonesAndChannelsAndOneDispatch)
{
    GfxDeviceTestScope scope;
    Skinning() = SkinningCalls();
    InstallSkinningHooks();
    TestDevice device;
    GfxDevice& interface = device;

    // Without the builtin shader nothing happens, and the lookup is tried again next time.
    interface.SkinOnGPUWithComputeShader(ComputeBufferHandle(1), ComputeBufferHandle(2), ComputeBufferHandle(3),
                                         ComputeBufferHandle(4), 100, 2, 1);
    interface.SkinOnGPUWithComputeShader(ComputeBufferHandle(1), ComputeBufferHandle(2), ComputeBufferHandle(3),
                                         ComputeBufferHandle(4), 100, 2, 1);
    EXPECT_EQ(Skinning().lookups, 2);
    EXPECT_TRUE(Skinning().calls.empty());

    Skinning().shaderPresent = true;
    interface.SkinOnGPUWithComputeShader(ComputeBufferHandle(1), ComputeBufferHandle(2), ComputeBufferHandle(3),
                                         ComputeBufferHandle(4), 100, 2, 1 | (1 << 1));
    // The first entry is id 11, 4 bytes, value 100, the vertex count. Kernel 5 is 4 for two bones
    // plus 1 for channel bit 1. The third buffer argument is bound first, then the first, second
    // and fourth. 100 vertices take 2 groups and the 64 below take 1, which fits groups of 64,
    // rounded up.
    EXPECT_EQ(Skinning().calls, std::vector<std::string>({"value 11 4 100", "buffer 5 8 3", "buffer 5 11 1",
                                                          "buffer 5 12 2", "buffer 5 14 4", "dispatch 5 2 1 1"}));
    // This lookup found the shader and the device keeps it: the count is still 3 after seven more
    // calls.
    EXPECT_EQ(Skinning().lookups, 3);

    struct Case
    {
        int bonesPerVertex;
        uint32_t channels;
        int kernel;
    };
    // The kernel is 0, 4 or 8 for one, two or four bones, plus 1 for channel bit 1 and 2 for bit
    // 7. Four bones with bit 7 give 8 + 2 = 10; one bone with both bits gives 0 + 1 + 2 = 3.
    const Case cases[] = {{1, 1, 0}, {2, 1, 4}, {4, 1, 8}, {4, 1 | (1 << 7), 10}, {1, 1 | (1 << 1) | (1 << 7), 3}};
    for (const Case& c : cases)
    {
        Skinning().calls.clear();
        interface.SkinOnGPUWithComputeShader(ComputeBufferHandle(1), ComputeBufferHandle(2), ComputeBufferHandle(3),
                                             ComputeBufferHandle(4), 64, c.bonesPerVertex, c.channels);
        ASSERT_FALSE(Skinning().calls.empty());
        EXPECT_EQ(Skinning().calls.back(), "dispatch " + std::to_string(c.kernel) + " 1 1 1");
    }
    // Only positions, with or without normals and tangents, can be skinned this way.
    Skinning().calls.clear();
    interface.SkinOnGPUWithComputeShader(ComputeBufferHandle(1), ComputeBufferHandle(2), ComputeBufferHandle(3),
                                         ComputeBufferHandle(4), 64, 1, 1 | (1 << 3));
    interface.SkinOnGPUWithComputeShader(ComputeBufferHandle(1), ComputeBufferHandle(2), ComputeBufferHandle(3),
                                         ComputeBufferHandle(4), 64, 1, 1 << 1);
    EXPECT_TRUE(Skinning().calls.empty());
    EXPECT_EQ(Skinning().lookups, 3);
}

// Releasing only counts here, so the scratches can live on the stack and be examined after the
// run.
class CountingScratch : public GfxDeviceAsyncCommand::ArgScratch
{
public:
    CountingScratch() : ArgScratch(kMemTempJobAlloc) {}
    void ReleaseExecutionReferences() override { ++releases; }
    int releases = 0;
};

TEST(GfxDeviceAsyncCommands, EachScratchRunsOnThisDeviceAndIsReleased)
{
    TestDevice device;
    CountingScratch first;
    CountingScratch second;
    // The null entry has to be skipped without ending the run: three entries, but the command runs
    // twice.
    GfxDeviceAsyncCommand::ArgScratch* scratches[3] = {&first, nullptr, &second};
    // Static, because a lambda that captured a local could not become the function pointer the
    // command has to be.
    static std::vector<GfxDeviceAsyncCommand::ArgScratch*> s_Ran;
    s_Ran.clear();
    int userData = 0;
    GfxDevice& interface = device;
    interface.ExecuteAsyncCommand(
        3,
        [](GfxDeviceAsyncCommand::ArgScratch* scratch, void* data)
        {
            EXPECT_NE(scratch->device, nullptr);
            ++*static_cast<int*>(data);
            s_Ran.push_back(scratch);
        },
        scratches, &userData, JobTicket());
    EXPECT_EQ(userData, 2);
    EXPECT_EQ(s_Ran, std::vector<GfxDeviceAsyncCommand::ArgScratch*>({&first, &second}));
    EXPECT_EQ(first.device, &device);
    EXPECT_EQ(first.releases, 1);
    EXPECT_EQ(second.releases, 1);
}
} // namespace
