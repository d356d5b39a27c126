/*
 * Runs the kit's command queue on a real device: buffer and texture copies, completion order,
 * misuse, call recording and compute dispatches. A test takes a command buffer from the fixture's
 * queue, encodes work, ends the encoding and commits, then waits for completion before it reads
 * memory back, since the results are not settled earlier. Refused calls are checked twice over, by
 * the number of errors logged and by the data staying as it was. Objects made with New... calls
 * and command buffers are released by hand, while the fixture lets go of the queue before the
 * device.
 */
#include "Kits/Metal/MTLBuffer.h"
#include "Kits/Metal/MTLCommandEncoder.h"
#include "Kits/Metal/MTLCommandQueue.h"
#include "Kits/Metal/MTLComputePipelineState.h"
#include "Kits/Metal/MTLDescriptors.h"
#include "Kits/Metal/MTLDevice.h"
#include "Kits/Metal/MTLLibrary.h"
#include "Kits/Metal/MTLTexture.h"
#include "Kits/Metal/Testing/MTLTestDevice.h"
#include "Runtime/Core/Testing/ErrorLogCounter.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace
{
struct QueueFixture : public ::testing::Test
{
    void SetUp() override
    {
        // A fatal failure here makes gtest skip the test body but still run TearDown, so the queue
        // may be null there.
        ASSERT_NE(nullptr, test.device) << "lavapipe must give a Metal device";
        queue = test.device->NewCommandQueue();
        ASSERT_NE(nullptr, queue);
    }
    void TearDown() override
    {
        // The queue goes first: test is a member, so its destructor releases the device only after
        // TearDown. A test that released the queue itself sets the pointer to null to avoid a
        // second release.
        if (queue != nullptr)
            queue->Release();
    }
    MTLTestDevice test;
    MTLCommandQueue* queue = nullptr;
};

TEST_F(QueueFixture, SharedBuffersAreTheCPUsMemoryAndBlitsRunOnVulkan)
{
    const uint8_t bytes[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    MTLBuffer* source = test.device->NewBuffer(bytes, sizeof(bytes), MTLResourceStorageModeShared);
    MTLBuffer* destination = test.device->NewBuffer(16, MTLResourceStorageModeShared);
    ASSERT_NE(nullptr, source);
    ASSERT_NE(nullptr, destination);
    EXPECT_EQ(0, std::memcmp(source->Contents(), bytes, sizeof(bytes)));
    // A background value that neither the source bytes nor the fill uses, so stray writes show up
    // in the comparison.
    std::memset(destination->Contents(), 0xEE, 16);

    MTLCommandBuffer* commands = queue->CommandBuffer();
    ASSERT_NE(nullptr, commands);
    MTLBlitCommandEncoder* blit = commands->BlitCommandEncoder();
    ASSERT_NE(nullptr, blit);
    // Source bytes 2 to 7 (values 3 to 8) land on destination bytes 4 to 9. The fill then covers
    // bytes 9 to 11, so byte 9 is written twice: it ends as 0x5A and the copied 8 is lost, which
    // proves that the two ran in the order they were encoded.
    blit->CopyFromBuffer(source, 2, destination, 4, 6);
    // An unaligned fill goes through its own copy, after the copy above in command order.
    blit->FillBuffer(destination, MTLRange{9, 3}, 0x5A);
    blit->EndEncoding();
    commands->Commit();
    commands->WaitUntilCompleted();
    EXPECT_EQ(MTLCommandBufferStatusCompleted, commands->GetStatus());
    const uint8_t expected[16] = {0xEE, 0xEE, 0xEE, 0xEE, 3, 4, 5, 6, 7, 0x5A, 0x5A, 0x5A, 0xEE, 0xEE, 0xEE, 0xEE};
    EXPECT_EQ(0, std::memcmp(destination->Contents(), expected, 16));
    commands->Release();
    source->Release();
    destination->Release();
}

TEST_F(QueueFixture, BlitRangesOutsideTheirBuffersAreRefusedLogged)
{
    MTLBuffer* buffer = test.device->NewBuffer(8, 0);
    std::memset(buffer->Contents(), 1, 8);
    MTLCommandBuffer* commands = queue->CommandBuffer();
    MTLBlitCommandEncoder* blit = commands->BlitCommandEncoder();
    {
        ErrorLogCounter errors;
        // Each range ends one byte or more past the 8 there are: 4 + 5 = 9, and 6 + 3 = 9. The
        // last one starts at the largest 64-bit offset, where offset + length wraps round to 1, so
        // a bounds check that simply adds the two would let it through.
        blit->CopyFromBuffer(buffer, 4, buffer, 0, 5);
        blit->FillBuffer(buffer, MTLRange{6, 3}, 0);
        blit->FillBuffer(buffer, MTLRange{~0ull, 2}, 0);
        EXPECT_EQ(3, errors.Count());
    }
    blit->EndEncoding();
    commands->Commit();
    commands->WaitUntilCompleted();
    // The refused calls must not have touched a byte, although the command buffer itself was
    // committed and completed.
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(1, static_cast<uint8_t*>(buffer->Contents())[i]);
    commands->Release();
    buffer->Release();
}

TEST_F(QueueFixture, TextureCopiesMoveARegionOrAreRefusedLogged)
{
    auto make = [&](MTLPixelFormat format, uint32_t size)
    {
        // The texture does not need its descriptor once it is made, so the descriptor is released
        // straight away.
        MTLTextureDescriptor* d = MTLTextureDescriptor::Texture2DDescriptor(format, size, size, false);
        MTLTexture* texture = test.device->NewTexture(d);
        d->Release();
        return texture;
    };
    MTLTexture* source = make(MTLPixelFormatRGBA8Unorm, 4);
    MTLTexture* destination = make(MTLPixelFormatRGBA8Unorm, 2);
    MTLTexture* other = make(MTLPixelFormatBGRA8Unorm, 2);
    ASSERT_TRUE(source != nullptr && destination != nullptr && other != nullptr);
    // Each texel holds its own index, y * 4 + x, so a copied value tells where it came from. A row
    // is 4 texels of 4 bytes, hence the 16 bytes per row below.
    std::vector<uint32_t> texels(16);
    for (uint32_t i = 0; i < 16; ++i)
        texels[i] = i;
    source->ReplaceRegion(MTLRegionMake2D(0, 0, 4, 4), 0, texels.data(), 16);
    const std::vector<uint32_t> zero(4, 0);
    destination->ReplaceRegion(MTLRegionMake2D(0, 0, 2, 2), 0, zero.data(), 8);

    MTLCommandBuffer* commands = queue->CommandBuffer();
    MTLBlitCommandEncoder* blit = commands->BlitCommandEncoder();
    {
        ErrorLogCounter errors;
        // Another pixel format, a region past the destination's edge, a level it lacks.
        blit->CopyFromTexture(source, 0, 0, {0, 0, 0}, {2, 2, 1}, other, 0, 0, {0, 0, 0});
        // Two texels wide from x = 1 ends at 3, past the destination's width of 2.
        blit->CopyFromTexture(source, 0, 0, {0, 0, 0}, {2, 2, 1}, destination, 0, 0, {1, 0, 0});
        // The textures are made without mipmaps, so level 1 does not exist.
        blit->CopyFromTexture(source, 0, 1, {0, 0, 0}, {1, 1, 1}, destination, 0, 0, {0, 0, 0});
        EXPECT_EQ(3, errors.Count());
    }
    // Takes the column x = 2, y = 1 to 2, which holds 1 * 4 + 2 = 6 and 2 * 4 + 2 = 10, and puts
    // it in the destination's right column. Read row by row that gives 0, 6, 0, 10, the zeros
    // being the texels cleared earlier.
    blit->CopyFromTexture(source, 0, 0, {2, 1, 0}, {1, 2, 1}, destination, 0, 0, {1, 0, 0});
    blit->EndEncoding();
    commands->Commit();
    commands->WaitUntilCompleted();
    // Filled with a value that no texel holds, so that a read which writes nothing cannot pass.
    std::vector<uint32_t> copied(4, 0xffffffffu);
    destination->GetBytes(copied.data(), 8, 0, MTLRegionMake2D(0, 0, 2, 2), 0, 0);
    EXPECT_EQ((std::vector<uint32_t>{0, 6, 0, 10}), copied);
    commands->Release();
    for (MTLTexture* texture : {source, destination, other})
        texture->Release();
}

TEST_F(QueueFixture, BuffersRunInEnqueueOrderWhateverTheOrderOfTheirCommits)
{
    MTLCommandBuffer* first = queue->CommandBuffer();
    MTLCommandBuffer* second = queue->CommandBuffer();
    EXPECT_EQ(MTLCommandBufferStatusNotEnqueued, first->GetStatus());
    // Enqueueing fixes each buffer's place in the queue before either is committed; the commits
    // below come in the opposite order.
    first->Enqueue();
    second->Enqueue();
    EXPECT_EQ(MTLCommandBufferStatusEnqueued, second->GetStatus());

    std::mutex lock;
    std::vector<int> completions;
    // Starts true and is cleared by a handler that finds itself on the test's own thread. It is
    // atomic because handlers write it from elsewhere.
    std::atomic<bool> onOtherThread{true};
    const std::thread::id self = std::this_thread::get_id();
    auto handler = [&](int which)
    {
        // The number is captured by value because the parameter is gone once this lambda returns;
        // the rest refers to locals of the test, which outlive the handlers as both buffers are
        // waited for.
        return [&, which](MTLCommandBuffer* buffer)
        {
            EXPECT_EQ(MTLCommandBufferStatusCompleted, buffer->GetStatus());
            if (std::this_thread::get_id() == self)
                onOtherThread = false;
            std::lock_guard<std::mutex> guard(lock);
            completions.push_back(which);
        };
    };
    first->AddCompletedHandler(handler(1));
    second->AddCompletedHandler(handler(2));

    // Committing the second one alone must not run it: its status stays at committed because the
    // first still holds the earlier place.
    second->Commit();
    EXPECT_EQ(MTLCommandBufferStatusCommitted, second->GetStatus()) << "held back until the first is committed";
    first->Commit();
    second->WaitUntilCompleted();
    first->WaitUntilCompleted();
    EXPECT_TRUE(onOtherThread.load());
    // Read without the lock, which relies on the handlers having finished before
    // WaitUntilCompleted returns.
    ASSERT_EQ(2u, completions.size());
    EXPECT_EQ(1, completions[0]);
    EXPECT_EQ(2, completions[1]);
    first->Release();
    second->Release();
}

TEST_F(QueueFixture, HeldCompletionsAreReportedOnlyOnceReleased)
{
    // With completions held, the work is handed over but its end is not reported: the buffer stays
    // at scheduled, counts as in flight and its handler does not run.
    queue->SetCompletionsHeld(true);
    std::atomic<int> handled{0};
    MTLCommandBuffer* commands = queue->CommandBuffer();
    commands->AddCompletedHandler([&](MTLCommandBuffer*) { ++handled; });
    commands->Commit();
    commands->WaitUntilScheduled();
    EXPECT_EQ(MTLCommandBufferStatusScheduled, commands->GetStatus());
    EXPECT_EQ(1, queue->GetInFlightCount());
    EXPECT_EQ(0, handled.load());
    // This must come before the wait below, because a held buffer does not reach the completed
    // status.
    queue->SetCompletionsHeld(false);
    commands->WaitUntilCompleted();
    EXPECT_EQ(1, handled.load());
    EXPECT_EQ(MTLCommandBufferStatusCompleted, commands->GetStatus());
    commands->Release();
}

// The error count is cumulative: the early wait makes 1, the commit with an open encoder 2, then
// the late handler and the second commit bring it to 4. The first commit still goes through, so
// the buffer ends as completed.
TEST_F(QueueFixture, MisusesAreLoggedAndLeaveTheBufferAlone)
{
    MTLCommandBuffer* commands = queue->CommandBuffer();
    ErrorLogCounter errors;
    commands->WaitUntilCompleted(); // not committed: returns at once
    EXPECT_EQ(1, errors.Count());
    commands->BlitCommandEncoder(); // left open: the commit ends it
    commands->Commit();
    EXPECT_EQ(2, errors.Count());
    // The handler is refused, so it must not run; if it does, it fails the test.
    commands->AddCompletedHandler([](MTLCommandBuffer*) { ADD_FAILURE() << "added after the commit"; });
    commands->Commit();
    EXPECT_EQ(4, errors.Count());
    // A committed buffer takes no more work, so it gives no encoder.
    EXPECT_EQ(nullptr, commands->BlitCommandEncoder());
    commands->WaitUntilCompleted();
    EXPECT_EQ(MTLCommandBufferStatusCompleted, commands->GetStatus());
    commands->Release();
}

TEST_F(QueueFixture, ABufferOutlivingItsQueueEndsInError)
{
    MTLCommandBuffer* commands = queue->CommandBuffer();
    // The command buffer has its own reference and stays usable after the queue is gone. The
    // pointer is cleared so that TearDown does not release the queue again.
    queue->Release();
    queue = nullptr;
    ErrorLogCounter errors;
    bool handled = false;
    commands->AddCompletedHandler(
        [&](MTLCommandBuffer* buffer)
        {
            handled = true;
            EXPECT_EQ(MTLCommandBufferStatusError, buffer->GetStatus());
        });
    // With no queue left to run on, the commit itself logs the error and calls the handler before
    // it returns. That is why a plain bool is enough and is checked ahead of any wait.
    commands->Commit();
    EXPECT_EQ(1, errors.Count());
    EXPECT_TRUE(handled);
    commands->WaitUntilCompleted();
    EXPECT_EQ(MTLCommandBufferStatusError, commands->GetStatus());
    commands->Release();
}

TEST_F(QueueFixture, TheRecordingBackEndLogsCallsInOrder)
{
    MTLCallLog& log = test.device->GetCallLog();
    // Made before recording is turned on, so it must leave no entry.
    MTLCommandBuffer* unrecorded = queue->CommandBuffer();
    EXPECT_TRUE(log.GetEntries().empty());
    log.SetRecording(true);
    MTLCommandBuffer* commands = queue->CommandBuffer();
    commands->Enqueue();
    commands->Commit();
    commands->WaitUntilCompleted();
    log.SetRecording(false);
    const core::vector<std::string> entries = log.GetEntries();
    // Three calls are logged after recording starts; the wait is not among them.
    ASSERT_EQ(3u, entries.size());
    EXPECT_EQ("commandBuffer", entries[0]);
    EXPECT_EQ("enqueue", entries[1]);
    EXPECT_EQ("commit", entries[2]);
    EXPECT_EQ(MTLCommandBufferStatusCompleted, commands->GetStatus()) << "recorded calls still run";
    commands->Release();
    unrecorded->Release();
}
} // namespace

namespace
{
// Writes each thread's group size and local index: the threadgroup size comes from the
// dispatch, as specialisation constants.
const char kSizedKernel[] = "#pragma virel_function kernel computeMain\n"
                            "layout(local_size_x_id = 0, local_size_y_id = 1, local_size_z_id = 2) in;\n"
                            "layout(set = 0, binding = 3) buffer Out { uint values[]; };\n"
                            "void main() {\n"
                            "  uint i = gl_GlobalInvocationID.x;\n"
                            "  values[i] = gl_WorkGroupSize.x * 100u + gl_LocalInvocationID.x;\n"
                            "}\n";
} // namespace

// Runs one kernel with several threadgroup sizes, checking what each thread wrote, then repeats it
// with dispatches that must be skipped.
TEST_F(QueueFixture, ComputeDispatchesRunWithTheirThreadgroupSizeDirectlyAndFromAnIndirectBuffer)
{
    MTLCompileError* error = nullptr;
    // The length leaves out the string's terminating zero.
    MTLLibrary* library = test.device->NewLibraryWithSource(kSizedKernel, sizeof(kSizedKernel) - 1, nullptr, &error);
    ASSERT_NE(nullptr, library) << (error != nullptr ? error->localizedFailureReason : "");
    MTLStrong<MTLComputePipelineDescriptor> descriptor =
        MTLStrong<MTLComputePipelineDescriptor>::Adopt(new MTLComputePipelineDescriptor());
    descriptor->computeFunction = MTLStrong<MTLFunction>::Adopt(library->NewFunctionWithName("computeMain"));
    MTLComputePipelineState* pipeline = test.device->NewComputePipelineState(descriptor.Get(), &error);
    ASSERT_NE(nullptr, pipeline);
    MTLBuffer* out = test.device->NewBuffer(8 * 4, MTLResourceStorageModeShared);
    // The first word is a decoy: reading from offset 0 instead of 4 would ask for 0xFFFF groups
    // rather than 2 x 1 x 1.
    const uint32_t groups[4] = {0xFFFF, 2, 1, 1}; // the arguments at byte 4
    MTLBuffer* arguments = test.device->NewBuffer(groups, sizeof(groups), MTLResourceStorageModeShared);
    auto run = [&](const std::function<void(MTLComputeCommandEncoder&)>& dispatch)
    {
        // Every word starts as 0xFFFFFFFF, so a word that no thread wrote can be told from a
        // result. This also clears the previous run, as all runs share the buffer.
        std::memset(out->Contents(), 0xFF, 8 * 4);
        MTLCommandBuffer* commands = queue->CommandBuffer();
        MTLComputeCommandEncoder* encoder = commands->ComputeCommandEncoder();
        encoder->SetComputePipelineState(pipeline);
        // Index 3 matches the kernel's binding = 3.
        encoder->SetBuffer(out, 0, 3);
        dispatch(*encoder);
        encoder->EndEncoding();
        commands->Commit();
        commands->WaitUntilCompleted();
        commands->Release();
        const uint32_t* values = static_cast<const uint32_t*>(out->Contents());
        return std::vector<uint32_t>(values, values + 8);
    };
    // Two groups of four threads fill all eight words: size 4 * 100 plus the local index 0 to 3,
    // twice.
    EXPECT_EQ((std::vector<uint32_t>{400, 401, 402, 403, 400, 401, 402, 403}),
              run(
                  [](MTLComputeCommandEncoder& e) {
                      e.DispatchThreadgroups({2, 1, 1}, {4, 1, 1});
                  }));
    // Two groups of two threads write 2 * 100 plus 0 or 1 into the first four words, and the other
    // four keep their fill.
    EXPECT_EQ((std::vector<uint32_t>{200, 201, 200, 201, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu}),
              run(
                  [&](MTLComputeCommandEncoder& e) {
                      e.DispatchThreadgroupsWithIndirectBuffer(arguments, 4, {2, 1, 1});
                  }));
    EXPECT_EQ(2u, pipeline->GetSizedPipelineCount()) << "one pipeline per size";
    {
        // Sizes that cannot run, arguments off their buffer and a missing pipeline skip the dispatch.
        ErrorLogCounter errors;
        const std::vector<uint32_t> untouched(8, 0xFFFFFFFFu);
        // 32 * 32 * 2 asks for 2048 threads in one group.
        EXPECT_EQ(untouched, run([](MTLComputeCommandEncoder& e) { e.DispatchThreadgroups({1, 1, 1}, {32, 32, 2}); }));
        EXPECT_EQ(untouched, run(
                                 [&](MTLComputeCommandEncoder& e) {
                                     // Offset 6 is not a multiple of the four-byte words that the
                                     // arguments are made of.
                                     e.DispatchThreadgroupsWithIndirectBuffer(arguments, 6, {2, 1, 1});
                                 }));
        EXPECT_EQ(untouched, run(
                                 [&](MTLComputeCommandEncoder& e) {
                                     // Three words from byte 8 would end at 20, past the 16 bytes
                                     // of the buffer.
                                     e.DispatchThreadgroupsWithIndirectBuffer(arguments, 8, {2, 1, 1});
                                 }));
        EXPECT_EQ(untouched, run(
                                 [](MTLComputeCommandEncoder& e)
                                 {
                                     // Takes away the pipeline that run has just set, leaving the
                                     // dispatch with nothing to run.
                                     e.SetComputePipelineState(nullptr);
                                     e.DispatchThreadgroups({1, 1, 1}, {4, 1, 1});
                                 }));
        EXPECT_EQ(4, errors.Count());
    }
    arguments->Release();
    out->Release();
    pipeline->Release();
    library->Release();
}
