/*
 * Checks how GL buffers are pooled, written and bound, by running the code on a GL context and
 * then looking at returned pointers, pool counts, bytes read back and recorded GL calls. The
 * fixture pins the capabilities that choose between code paths, and single tests change them
 * before making the buffers concerned. Storage is drawn from one shared pool, where a released
 * buffer waits in flight until its last frame counts as completed and is then free for reuse or
 * trimming. Device buffers and constant buffer sets are tested on top of that pool, so they must
 * give their storage back before it shuts down.
 */
#include "Runtime/Core/Testing/ConsoleCapture.h"
#include "Runtime/GfxDevice/Tests/opengles/GLTestSupport.h"
#include "Runtime/GfxDevice/opengles/BuffersGLES.h"
#include "Runtime/GfxDevice/opengles/ConstantBuffersGLES.h"

#include <EGL/egl.h>

#include <cstring>
#include <vector>

namespace
{
// Whether the name is a live GL buffer object (the device itself never asks).
bool IsGLBuffer(GLuint name)
{
    typedef GLboolean (*IsBufferFunction)(GLuint);
    // Looked up through EGL on the first call and kept in the static for later ones, so a context
    // must have been set up before the first use.
    static IsBufferFunction s_IsBuffer = reinterpret_cast<IsBufferFunction>(eglGetProcAddress("glIsBuffer"));
    return s_IsBuffer(name) == GL_TRUE;
}

// Shared fixture: it fixes the capabilities before a test, empties the pool after it, and offers
// helpers to make byte patterns and read buffers back.
class GLBuffersTest : public GLContextTest
{
protected:
    void SetUp() override
    {
        InitAndReset(EAGLContext::kAPIOpenGLES3, kGLLevelES30);
        // A fatal assertion inside InitAndReset only returns from that function, so the failure
        // has to be checked here to stop SetUp as well.
        ASSERT_FALSE(HasFatalFailure());
        GraphicsCaps& caps = GetGraphicsCaps();
        // Set by hand so that the expected calls don't depend on what the driver reports. With
        // fences off, a frame counts as completed purely by counting frames, which the tests on
        // reuse and trimming rely on.
        caps.hasMapBufferRange = true;
        caps.hasCopyBuffer = true;
        caps.hasFenceSync = false;
        caps.uploadThroughBufferTarget = true;
        caps.bufferCopyTarget = 2;
        caps.minBufferSize = 64;
    }
    void TearDown() override
    {
        // The pool goes before the base class tears down, so that it is emptied while the state
        // the base set up is still there.
        DataBufferPoolGLES::Shutdown();
        GLContextTest::TearDown();
    }
    DataBufferPoolGLES& Pool() { return DataBufferPoolGLES::Get(); }
    // The buffer's first bytes, read back from GL.
    std::vector<uint8_t> ReadBack(DataBufferGLES& buffer, uint64_t offset, uint64_t length)
    {
        // Starts as zeros, so a failed mapping gives a result of the right length and the test
        // goes on to report a mismatch instead of reading through null.
        std::vector<uint8_t> bytes(length);
        const void* mapped = buffer.Map(offset, length, GL_MAP_READ_BIT);
        EXPECT_NE(nullptr, mapped);
        if (mapped != nullptr)
            std::memcpy(bytes.data(), mapped, length);
        buffer.Unmap();
        return bytes;
    }
    static std::vector<uint8_t> Pattern(size_t length, uint8_t seed)
    {
        std::vector<uint8_t> bytes(length);
        // Steps by 7 and wraps at 256, so seed 1 gives 1, 8, 15 and so on. No value repeats within
        // 256 bytes, which makes data shifted to a wrong offset show up, and two different seeds
        // differ at every index.
        for (size_t i = 0; i < length; ++i)
            bytes[i] = static_cast<uint8_t>(seed + i * 7);
        return bytes;
    }
};

TEST_F(GLBuffersTest, AcquireReusesTheSmallestPooledBufferWithinTheLimit)
{
    struct Case
    {
        uint64_t pooled;
        int usage;
        uint64_t requested;
        bool reused;
    };
    // The limit is one and a half times the request: for 100 bytes a pooled 150 is taken and 151
    // is not. A request for 40 would stop at 60 by that rule, but it is first raised to the
    // minimum of 64, so the 64-byte buffer fits.
    const Case cases[] = {
        {150, kGLBufferVertexDynamic, 100, true},
        {151, kGLBufferVertexDynamic, 100, false},
        {64, kGLBufferVertexDynamic, 40, true},   // the minimum size lets small requests take 64 bytes
        {99, kGLBufferVertexDynamic, 100, false}, // too small
        {100, kGLBufferCompute, 100, true},
        {101, kGLBufferCompute, 100, false}, // compute buffers only fit exactly
        {150, kGLBufferIndexStatic, 100, true},
    };
    for (const Case& c : cases)
    {
        DataBufferGLES* pooled = Pool().Acquire(c.pooled, c.usage, false);
        ASSERT_NE(nullptr, pooled);
        ASSERT_EQ(c.pooled, pooled->GetSize());
        Pool().Release(pooled);
        ASSERT_EQ(1u, Pool().GetFreeCount(c.usage));
        DataBufferGLES* taken = Pool().Acquire(c.requested, c.usage, false);
        // Comparing pointers is enough: a buffer that was passed over still sits in the free list,
        // as the next count confirms, so a new one cannot have its address.
        EXPECT_EQ(c.reused, taken == pooled) << c.pooled << " for " << c.requested << " usage " << c.usage;
        EXPECT_EQ(c.reused ? 0u : 1u, Pool().GetFreeCount(c.usage));
        Pool().Release(taken);
        // Empties the pool, so that the next case finds only its own buffer there and the free
        // count of 1 holds.
        DataBufferPoolGLES::Shutdown();
    }

    // Among several that fit, the smallest; new buffers are raised to the minimum but compute ones.
    DataBufferGLES* big = Pool().Acquire(140, kGLBufferUniform, false);
    // Both 140 and 110 are within the limit of 150 for the request of 100 below, so only the
    // preference for the smallest decides. The bigger one is released first, so taking the first
    // fit in order of release would fail.
    DataBufferGLES* small = Pool().Acquire(110, kGLBufferUniform, false);
    Pool().Release(big);
    Pool().Release(small);
    EXPECT_EQ(small, Pool().Acquire(100, kGLBufferUniform, false));
    DataBufferGLES* tiny = Pool().Acquire(10, kGLBufferUniform, false);
    // The request of 10 is raised to 64. The 140-byte buffer still in the free list is not taken
    // for it, as one and a half times 64 is only 96.
    EXPECT_EQ(64u, tiny->GetSize());
    DataBufferGLES* counter = Pool().Acquire(4, kGLBufferCompute, false);
    EXPECT_EQ(4u, counter->GetSize());
    for (DataBufferGLES* buffer : {small, tiny, counter})
        Pool().Release(buffer);
}

TEST_F(GLBuffersTest, InvalidUsageIsReportedAndRefused)
{
    // Must exist before the calls below, since it has to be there when the errors are written.
    ConsoleCapture console;
    // The count itself is the first value past the valid usages, and the message shows it as 11.
    // Both ends of the range are tried, as a negative usage must not get through either.
    EXPECT_EQ(nullptr, Pool().Acquire(16, kGLBufferUsageCount, false));
    EXPECT_EQ(nullptr, Pool().Acquire(16, -1, false));
    EXPECT_TRUE(console.Contains("ERROR: Invalid DataBufferGLES usage: 11"));
    EXPECT_TRUE(console.Contains("ERROR: Invalid DataBufferGLES usage: -1"));
    // A wrapper made directly with a bad usage goes on as a dynamic buffer.
    DataBufferGLES buffer(Pool(), 16, 12, false);
    EXPECT_EQ(GLenum(GL_DYNAMIC_DRAW), buffer.GetUsageHint());
    EXPECT_TRUE(console.Contains("ERROR: Invalid DataBufferGLES usage: 12"));
}

TEST_F(GLBuffersTest, WithoutFencesAReleasedBufferIsFreeFourFramesAfterItsLastUse)
{
    // The pool starts at frame 4, so the use is noted for frame 4. Without fences the completed
    // frame trails the current one by 4: at frame 7 it is 3 and the buffer still waits, at frame 8
    // it is 4 and the buffer is free.
    DataBufferGLES* buffer = Pool().Acquire(256, kGLBufferVertexDynamic, false);
    buffer->MarkUsed();
    EXPECT_TRUE(buffer->IsInUse());
    Pool().Release(buffer);
    EXPECT_EQ(1u, Pool().GetInFlightCount());
    for (int frame = 0; frame < 3; ++frame)
    {
        Pool().AdvanceFrame();
        EXPECT_EQ(1u, Pool().GetInFlightCount()) << "after " << frame + 1 << " frames";
    }
    Pool().AdvanceFrame();
    EXPECT_EQ(0u, Pool().GetInFlightCount());
    EXPECT_EQ(1u, Pool().GetFreeCount(kGLBufferVertexDynamic));
    EXPECT_EQ(8u, Pool().GetFrame());
    EXPECT_EQ(4u, Pool().GetCompletedFrame());
    EXPECT_EQ(0u, Pool().GetFenceCount());

    // A buffer never used by a draw is free at once.
    DataBufferGLES* unused = Pool().Acquire(256, kGLBufferIndexStatic, false);
    Pool().Release(unused);
    EXPECT_EQ(0u, Pool().GetInFlightCount());
}

TEST_F(GLBuffersTest, WithFencesABufferIsFreeOnceTheGPUHasFinishedItsFrame)
{
    // Set before the first AdvanceFrame, so that the frame in which the buffer is used gets a
    // fence.
    GetGraphicsCaps().hasFenceSync = true;
    DataBufferGLES* buffer = Pool().Acquire(256, kGLBufferVertexDynamic, false);
    const std::vector<uint8_t> bytes = Pattern(256, 1);
    buffer->Upload(0, 256, bytes.data());
    buffer->MarkUsed();
    Pool().Release(buffer);

    // Started after the upload, so that it sees only the calls made by advancing frames.
    GLCallRecorder recorder(m_Api);
    Pool().AdvanceFrame(); // fences frame 4
    EXPECT_EQ(1, recorder.Count("glFenceSync"));
    EXPECT_EQ(1u, Pool().GetFenceCount());
    EXPECT_EQ(0u, Pool().GetCompletedFrame());
    EXPECT_EQ(1u, Pool().GetInFlightCount());

    // Waits until the GPU has done all its work, so the fence is sure to have signalled when the
    // next AdvanceFrame looks at it. Without this the counts below would depend on timing.
    m_Api.gl.glFinish();
    Pool().AdvanceFrame(); // frame 4's fence has signalled
    EXPECT_EQ(1, recorder.Count("glDeleteSync"));
    EXPECT_EQ(4u, Pool().GetCompletedFrame());
    // Still one: the fence of frame 4 has been deleted, but the same call has put in a new one for
    // frame 5.
    EXPECT_EQ(1u, Pool().GetFenceCount());
    EXPECT_EQ(0u, Pool().GetInFlightCount());
    EXPECT_EQ(1u, Pool().GetFreeCount(kGLBufferVertexDynamic));
}

TEST_F(GLBuffersTest, TrimmingLetsBigBuffersGoSoonerThanSmallOnes)
{
    // Steps one frame at a time, because freeing and trimming happen inside AdvanceFrame.
    auto advanceTo = [&](uint32_t frame)
    {
        while (Pool().GetFrame() < frame)
            Pool().AdvanceFrame();
    };
    DataBufferGLES* small = Pool().Acquire(256, kGLBufferVertexStatic, false);
    DataBufferGLES* big = Pool().Acquire(300000, kGLBufferVertexStatic, false);
    const std::vector<uint8_t> bytes = Pattern(256, 3);
    // The uploads give both buffers a real GL object. The name is read only afterwards, since
    // glIsBuffer is false for a name that has never been bound.
    small->Upload(0, 256, bytes.data());
    big->Upload(0, 256, bytes.data());
    const GLuint smallName = small->GetGLName();
    advanceTo(11);
    small->MarkUsed();
    big->MarkUsed(); // both last used in frame 11
    // Used in frame 11 and released, both are still in flight here and become free at frame 15,
    // when the completed frame reaches 11. They are therefore in the free list when frame 20
    // comes.
    Pool().Release(small);
    Pool().Release(big);
    advanceTo(20); // big: 9 frames old, + 50 for its size, reaches 59
    EXPECT_EQ(1u, Pool().GetFreeCount(kGLBufferVertexStatic));
    // The small buffer gets no addition for its size, so at 49 frames it stays and at 59 it goes,
    // the same 59 that the big one reached at frame 20.
    advanceTo(60); // small: 49 frames old
    EXPECT_EQ(1u, Pool().GetFreeCount(kGLBufferVertexStatic));
    EXPECT_TRUE(IsGLBuffer(smallName));
    advanceTo(70); // small: 59 frames old
    EXPECT_EQ(0u, Pool().GetFreeCount(kGLBufferVertexStatic));
    EXPECT_FALSE(IsGLBuffer(smallName)) << "trimming deletes the GL object";
}

TEST_F(GLBuffersTest, ForgetDropsBuffersWithoutDeletingTheirGLObjects)
{
    // The last argument asks for zeroed contents, which makes the pool create GL storage at once,
    // so there is a name without any upload. It is noted now because it is the only hold on the GL
    // object after Forget.
    DataBufferGLES* buffer = Pool().Acquire(64, kGLBufferUniform, true);
    const GLuint name = buffer->GetGLName();
    ASSERT_NE(0u, name);
    Pool().Release(buffer);
    Pool().Forget();
    EXPECT_EQ(0u, Pool().GetFreeCount(kGLBufferUniform));
    EXPECT_TRUE(IsGLBuffer(name));
    // Nothing in the pool refers to the object any more, so the test has to delete it itself.
    m_Api.gl.glDeleteBuffers(1, &name);
}

TEST_F(GLBuffersTest, WholeAndPartialUploadsWithoutStorage)
{
    const std::vector<uint8_t> bytes = Pattern(128, 9);
    {
        DataBufferGLES* buffer = Pool().Acquire(128, kGLBufferVertexStatic, false);
        GLCallRecorder recorder(m_Api);
        buffer->Upload(0, 128, bytes.data());
        ASSERT_EQ(1, recorder.Count("glBufferData"));
        // Recorded arguments follow the GL signature: for glBufferData 1 is the size and 2 the
        // data pointer, for glBufferSubData 1 is the offset and 2 the size.
        EXPECT_NE(0, recorder.Of("glBufferData")[0].args[2]) << "the data goes with the allocation";
        EXPECT_EQ(128, recorder.Of("glBufferData")[0].args[1]);
        EXPECT_EQ(0, recorder.Count("glBufferSubData"));
        EXPECT_EQ(bytes, ReadBack(*buffer, 0, 128));
        EXPECT_EQ(Pool().GetFrame(), buffer->GetCreatedFrame());
        Pool().Release(buffer);
    }
    {
        // The 128-byte buffer released above is too small for 200, so this is a new one without
        // storage, and the partial write has to allocate before it can send its 32 bytes.
        DataBufferGLES* buffer = Pool().Acquire(200, kGLBufferVertexStatic, false);
        GLCallRecorder recorder(m_Api);
        buffer->Upload(64, 32, bytes.data());
        ASSERT_EQ(1, recorder.Count("glBufferData"));
        EXPECT_EQ(0, recorder.Of("glBufferData")[0].args[2]) << "the full size is allocated empty first";
        EXPECT_EQ(200, recorder.Of("glBufferData")[0].args[1]);
        ASSERT_EQ(1, recorder.Count("glBufferSubData"));
        EXPECT_EQ(64, recorder.Of("glBufferSubData")[0].args[1]);
        EXPECT_EQ(std::vector<uint8_t>(bytes.begin(), bytes.begin() + 32), ReadBack(*buffer, 64, 32));
        EXPECT_EQ(Pool().GetFrame(), buffer->GetLastWriteFrame());
        Pool().Release(buffer);
    }
}

TEST_F(GLBuffersTest, CopyAndZeroFill)
{
    const std::vector<uint8_t> bytes = Pattern(96, 5);
    DataBufferGLES* source = Pool().Acquire(96, kGLBufferVertexStatic, false);
    source->Upload(0, 96, bytes.data());
    DataBufferGLES* destination = Pool().Acquire(96, kGLBufferCompute, true);
    EXPECT_EQ(std::vector<uint8_t>(96, 0), ReadBack(*destination, 0, 96));
    // The arguments are source offset, destination offset and length: bytes 16 to 63 of the source
    // land in 32 to 79 of the destination. The rest must keep the zeros it was created with.
    destination->CopyFrom(*source, 16, 32, 48);
    std::vector<uint8_t> expected(96, 0);
    std::memcpy(expected.data() + 32, bytes.data() + 16, 48);
    EXPECT_EQ(expected, ReadBack(*destination, 0, 96));
    Pool().Release(source);
    Pool().Release(destination);
}

TEST_F(GLBuffersTest, WritesBindTheTargetTheCapabilitiesAllow)
{
    struct Case
    {
        bool throughOwnTarget;
        bool copyBuffer;
        uint32_t fallback;
        int usage;
        GLenum target;
    };
    // A buffer's own target is used only if the capability allows it and the usage is one of the
    // plain vertex or index kinds here. GPU-written and uniform buffers go through the fallback
    // even then: the copy target where there is one, otherwise the array target.
    const Case cases[] = {
        {true, true, 2, kGLBufferVertexStatic, GL_ARRAY_BUFFER},
        {true, true, 2, kGLBufferIndexDynamic, GL_ELEMENT_ARRAY_BUFFER},
        {true, true, 2, kGLBufferVertexGPUWritten, GL_COPY_WRITE_BUFFER},
        {true, true, 2, kGLBufferUniform, GL_COPY_WRITE_BUFFER},
        {true, false, 1, kGLBufferVertexGPUWritten, GL_ARRAY_BUFFER},
        {true, false, 1, kGLBufferUniform, GL_ARRAY_BUFFER},
        {false, true, 2, kGLBufferIndexStatic, GL_COPY_WRITE_BUFFER},
        {false, true, 2, kGLBufferVertexStatic, GL_COPY_WRITE_BUFFER},
        {false, false, 1, kGLBufferIndexStatic, GL_ARRAY_BUFFER},
    };
    const std::vector<uint8_t> bytes = Pattern(64, 2);
    for (const Case& c : cases)
    {
        GraphicsCaps& caps = GetGraphicsCaps();
        caps.uploadThroughBufferTarget = c.throughOwnTarget;
        caps.hasCopyBuffer = c.copyBuffer;
        caps.bufferCopyTarget = c.fallback;
        DataBufferGLES* buffer = Pool().Acquire(64, c.usage, false);
        GLCallRecorder recorder(m_Api);
        buffer->Upload(0, 64, bytes.data());
        const std::vector<GLRecordedCall> binds = recorder.Of("glBindBuffer");
        // Checked before anything else touches the buffer, as a read back could bind it again.
        ASSERT_EQ(1u, binds.size());
        EXPECT_EQ(int64_t(c.target), binds[0].args[0])
            << "usage " << c.usage << " through own target " << c.throughOwnTarget << " copy " << c.copyBuffer;
        EXPECT_EQ(int64_t(c.target), recorder.Of("glBufferData")[0].args[0]);
        // The binding stays: a second write to the same buffer binds nothing.
        recorder.Clear();
        buffer->Upload(0, 16, bytes.data());
        EXPECT_EQ(0, recorder.Count("glBindBuffer"));
        Pool().Release(buffer);
        // Some usages come up again in later cases. With the pool emptied they get a new buffer
        // without storage, so the upload has to bind and allocate again.
        DataBufferPoolGLES::Shutdown();
    }
}

GfxBufferDesc Description(uint64_t size, uint32_t target, uint32_t updateMode)
{
    // Fields not set below stay zero, so a test describes only size, target and update mode.
    GfxBufferDesc desc = {};
    desc.size = size;
    desc.target = target;
    desc.updateMode = updateMode;
    return desc;
}

TEST_F(GLBuffersTest, DeviceBuffersTakeTheirUsageFromTheDescription)
{
    // Needed for the compute case in the table: without this bit such a buffer gets no storage, as
    // the end of the test shows.
    GetGraphicsCaps().shaderCapabilityBits = kShaderRequirementCompute;
    struct Case
    {
        uint32_t target;
        uint32_t mode;
        int usage;
    };
    // Mode 3 gives a GPU-written vertex buffer but only a dynamic index buffer, and a description
    // with no target bits is treated as a static vertex buffer.
    const Case cases[] = {
        {kGfxBufferTargetVertex, 0, kGLBufferVertexStatic},
        {kGfxBufferTargetVertex, 2, kGLBufferVertexStreamed},
        {kGfxBufferTargetVertex, 3, kGLBufferVertexGPUWritten},
        {kGfxBufferTargetVertex, 5, kGLBufferVertexDynamic},
        {kGfxBufferTargetIndex, 1, kGLBufferIndexDynamic},
        {kGfxBufferTargetIndex, 3, kGLBufferIndexDynamic},
        {1u << 2, 0, kGLBufferCompute},
        {0, 0, kGLBufferVertexStatic},
    };
    for (const Case& c : cases)
    {
        BufferGLES buffer(Description(128, c.target, c.mode), nullptr);
        EXPECT_EQ(c.usage, buffer.GetUsage()) << c.target << "/" << c.mode;
        ASSERT_NE(nullptr, buffer.GetStorage());
        EXPECT_EQ(c.usage, buffer.GetStorage()->GetUsage());
        EXPECT_EQ(nullptr, buffer.GetCounterStorage());
    }
    // Counter kinds get a 4-byte counter; compute kinds get nothing without compute shaders.
    {
        BufferGLES counted(Description(64, 1u << 4, 0), nullptr);
        ASSERT_NE(nullptr, counted.GetCounterStorage());
        EXPECT_EQ(4u, counted.GetCounterStorage()->GetSize());
    }
    GetGraphicsCaps().shaderCapabilityBits = 0;
    BufferGLES none(Description(64, 1u << 2, 0), nullptr);
    EXPECT_EQ(nullptr, none.GetStorage());
}

TEST_F(GLBuffersTest, ABufferTheGPUMayStillReadIsReplacedNotRewritten)
{
    const std::vector<uint8_t> first = Pattern(256, 1);
    const std::vector<uint8_t> second = Pattern(256, 2);
    BufferGLES buffer(Description(256, kGfxBufferTargetVertex, 1), first.data());
    DataBufferGLES* storage = buffer.GetStorage();
    buffer.Update(second.data());
    EXPECT_EQ(storage, buffer.GetStorage()) << "not drawn from: rewritten in place";

    // Marks the storage as read by a draw in the current frame. From here on a write in place
    // could change what the GPU is still reading, so Update has to take other storage and release
    // this one to the pool.
    storage->MarkUsed();
    buffer.Update(first.data());
    EXPECT_NE(storage, buffer.GetStorage());
    EXPECT_EQ(1u, Pool().GetInFlightCount());
    EXPECT_EQ(first, ReadBack(*buffer.GetStorage(), 0, 256));
    // The old wrapper can still be read, because the pool keeps it while it is in flight.
    EXPECT_EQ(second, ReadBack(*storage, 0, 256)) << "the bytes in flight stay as drawn";
}

TEST_F(GLBuffersTest, WritesWithAndWithoutRangeMapping)
{
    const std::vector<uint8_t> bytes = Pattern(64, 4);
    struct Case
    {
        bool mapRange;
        uint32_t mode;
        int64_t access; // 0: no mapping
    };
    // The access values are sums of GL map bits. 58 is write 2, invalidate buffer 8, explicit
    // flush 16 and unsynchronized 32; 50 leaves out the 8, so a streamed write doesn't discard
    // what was written before it. Without range mapping even a static buffer accepts a write,
    // which is then sent with glBufferSubData.
    const Case cases[] = {{false, 1, 0}, {false, 0, 0}, {true, 1, 58}, {true, 2, 50}};
    for (const Case& c : cases)
    {
        GetGraphicsCaps().hasMapBufferRange = c.mapRange;
        BufferGLES buffer(Description(512, kGfxBufferTargetVertex, c.mode), nullptr);
        GLCallRecorder recorder(m_Api);
        // A streamed write fills the buffer from the start before it writes on.
        const uint64_t offset = c.mode == 2 ? 0 : 256;
        uint8_t* pointer = static_cast<uint8_t*>(buffer.BeginWrite(offset, 64));
        ASSERT_NE(nullptr, pointer);
        std::memcpy(pointer, bytes.data(), 64);
        buffer.EndWrite(64);
        if (c.access != 0)
        {
            ASSERT_EQ(1, recorder.Count("glMapBufferRange"));
            EXPECT_EQ(c.access, recorder.Of("glMapBufferRange")[0].args[3]);
            // With explicit flushing, only flushed ranges are sure to reach the buffer, so
            // EndWrite has to flush what was written.
            EXPECT_EQ(1, recorder.Count("glFlushMappedBufferRange"));
            EXPECT_EQ(0, recorder.Count("glBufferSubData"));
        }
        else
        {
            EXPECT_EQ(0, recorder.Count("glMapBufferRange"));
            ASSERT_EQ(1, recorder.Count("glBufferSubData"));
            EXPECT_EQ(int64_t(offset), recorder.Of("glBufferSubData")[0].args[1]);
            EXPECT_EQ(64, recorder.Of("glBufferSubData")[0].args[2]);
        }
        // Comes after the counts, because ReadBack maps the buffer itself.
        EXPECT_EQ(bytes, ReadBack(*buffer.GetStorage(), offset, 64)) << "mode " << c.mode << " map " << c.mapRange;
    }
    GetGraphicsCaps().hasMapBufferRange = true;
    BufferGLES staticBuffer(Description(512, kGfxBufferTargetVertex, 0), nullptr);
    EXPECT_EQ(nullptr, staticBuffer.BeginWrite(0, 64)) << "static buffers are not mapped";
}

TEST_F(GLBuffersTest, WritesOutsideTheBufferAreRefused)
{
    // Keeps writes on the path through glBufferSubData, whose recorded size shows how much was
    // sent.
    GetGraphicsCaps().hasMapBufferRange = false;
    BufferGLES buffer(Description(128, kGfxBufferTargetVertex, 1), nullptr);
    ConsoleCapture console;
    // 100 + 64 is 164, past the 128 bytes. The next call writes nothing but starts at 129, beyond
    // the end, and is refused too.
    EXPECT_EQ(nullptr, buffer.BeginWrite(100, 64));
    EXPECT_EQ(nullptr, buffer.BeginWrite(129, 0));
    EXPECT_TRUE(console.Contains("lie outside the buffer of 128 bytes"));
    // The refused calls above have left no write open, so ending one here is an error.
    buffer.EndWrite(16);
    EXPECT_TRUE(console.Contains("no write was begun"));

    // Ending with more than was begun sends only what was begun.
    uint8_t* pointer = static_cast<uint8_t*>(buffer.BeginWrite(96, 0));
    ASSERT_NE(nullptr, pointer);
    // A length of 0 asks for everything from the offset to the end, here 128 - 96 = 32 bytes, so
    // no more than that may be filled.
    std::memset(pointer, 0xab, 32);
    GLCallRecorder recorder(m_Api);
    buffer.EndWrite(64);
    EXPECT_TRUE(console.Contains("64 bytes written where 32 were begun"));
    ASSERT_EQ(1, recorder.Count("glBufferSubData"));
    EXPECT_EQ(32, recorder.Of("glBufferSubData")[0].args[2]);
}

// Adds a constant buffer set to the pool fixture and inherits its capabilities, so fences are off
// here as well.
class GLConstantBuffersTest : public GLBuffersTest
{
protected:
    void TearDown() override
    {
        // The set takes its storage from the pool, so it must let go of it before the base class
        // shuts the pool down.
        m_Set.Clear();
        GLBuffersTest::TearDown();
    }
    ConstantBufferSetGLES m_Set;
};

TEST_F(GLConstantBuffersTest, RecordsAreFoundByNameAndSizeAndUploadOnlyWhenChanged)
{
    const std::vector<uint8_t> initial = Pattern(32, 1);
    const int index = m_Set.Create(7, 32, initial.data());
    EXPECT_EQ(0, index);
    EXPECT_EQ(1, m_Set.Create(7, 64, nullptr)) << "another size is another record";
    // Asking again for the same name and size gives the existing record, and passing no data
    // leaves its bytes alone: the read back below still finds the initial ones.
    EXPECT_EQ(index, m_Set.Create(7, 32, nullptr));
    EXPECT_EQ(index, m_Set.Find(7, 32));
    EXPECT_EQ(-1, m_Set.Find(8, 32));
    EXPECT_EQ(index, m_Set.SetBindingPoint(7, 2, 32));
    EXPECT_EQ(-1, m_Set.SetBindingPoint(9, 2, 32));
    EXPECT_TRUE(m_Set.IsDirty(index));

    GLCallRecorder recorder(m_Api);
    m_Set.Apply(ConstantBufferSetGLES::kNoEye, false);
    EXPECT_FALSE(m_Set.IsDirty(index));
    // Two records exist, but only the one with a binding point is bound.
    ASSERT_EQ(1, recorder.Count("glBindBufferBase"));
    EXPECT_EQ(2, recorder.Of("glBindBufferBase")[0].args[1]);
    EXPECT_EQ(int64_t(m_Set.GetStorage(index)->GetGLName()), recorder.Of("glBindBufferBase")[0].args[2]);
    EXPECT_EQ(initial, ReadBack(*const_cast<DataBufferGLES*>(m_Set.GetStorage(index)), 0, 32));

    struct Case
    {
        uint32_t offset;
        std::vector<uint8_t> bytes;
        bool dirties;
    };
    // The cases run in order on one record, and each Apply leaves it unchanged for the next. Bytes
    // 4 to 7 start as 29, 36, 43 and 50, so writing them again does nothing while 1, 2, 3, 4 makes
    // the record dirty. The third case still matches the initial bytes, as the second one stopped
    // before offset 8. The last writes only the final byte.
    const Case cases[] = {
        {4, {initial[4], initial[5], initial[6], initial[7]}, false},
        {4, {1, 2, 3, 4}, true},
        {8, std::vector<uint8_t>(initial.begin() + 8, initial.begin() + 20), false},
        {8, std::vector<uint8_t>(12, 0xee), true},
        {31, {0x55}, true},
    };
    for (const Case& c : cases)
    {
        recorder.Clear();
        m_Set.UpdateBytes(index, c.offset, c.bytes.data(), static_cast<uint32_t>(c.bytes.size()));
        EXPECT_EQ(c.dirties, m_Set.IsDirty(index)) << "offset " << c.offset;
        m_Set.Apply(ConstantBufferSetGLES::kNoEye, false);
        // Either call counts as the upload, as the test doesn't care whether the storage is filled
        // in place or allocated again.
        EXPECT_EQ(c.dirties ? 1 : 0, recorder.Count("glBufferSubData") + recorder.Count("glBufferData"));
        EXPECT_EQ(0, std::memcmp(m_Set.GetBytes(index) + c.offset, c.bytes.data(), c.bytes.size()));
    }
    m_Set.UpdateBytes(5, 0, initial.data(), 4); // no such record: nothing happens
    m_Set.ResetBindingPoints();
    EXPECT_EQ(-1, m_Set.GetBindingPoint(index));
}

TEST_F(GLConstantBuffersTest, WritesOutsideTheRecordAreDroppedWithAnError)
{
    const int index = m_Set.Create(3, 16, nullptr);
    // A new record starts dirty. Applying it first makes the checks below show that a refused
    // write has not marked it.
    m_Set.Apply(ConstantBufferSetGLES::kNoEye, false);
    const uint8_t bytes[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    struct Case
    {
        uint32_t offset;
        uint32_t length;
    };
    // The last two wrap in 32 bits: 0xfffffff8 + 8 becomes 0 and 4 + 0xfffffffe becomes 2, which
    // would both pass a plain check of the sum against 16. The huge length must also be refused
    // before any copying, as the source has only 8 bytes.
    const Case cases[] = {{12, 8}, {16, 1}, {0xfffffff8u, 8}, {4, 0xfffffffeu}};
    for (const Case& c : cases)
    {
        // A new capture for each case, so that an earlier case's message cannot satisfy the check.
        ConsoleCapture console;
        m_Set.UpdateBytes(index, c.offset, bytes, c.length);
        EXPECT_TRUE(console.Contains("lie outside the constant buffer of 16 bytes")) << c.offset << "+" << c.length;
        EXPECT_FALSE(m_Set.IsDirty(index));
    }
    EXPECT_EQ(std::vector<uint8_t>(16, 0), std::vector<uint8_t>(m_Set.GetBytes(index), m_Set.GetBytes(index) + 16));
    m_Set.UpdateBytes(index, 8, bytes, 8); // the last bytes still take a write
    EXPECT_TRUE(m_Set.IsDirty(index));
}

TEST_F(GLConstantBuffersTest, ARecordTheGPUMayStillReadGetsNewStorage)
{
    const int index = m_Set.Create(3, 16, nullptr);
    m_Set.SetBindingPoint(3, 0, 16);
    m_Set.Apply(ConstantBufferSetGLES::kNoEye, false);
    const DataBufferGLES* drawn = m_Set.GetStorage(index);
    // Stands in for a draw: the storage now counts as in use, so the changed bytes must go to
    // another buffer while this one waits in the pool.
    m_Set.MarkUsed();
    const uint8_t bytes[4] = {9, 9, 9, 9};
    m_Set.UpdateBytes(index, 0, bytes, 4);
    m_Set.Apply(ConstantBufferSetGLES::kNoEye, false);
    EXPECT_NE(drawn, m_Set.GetStorage(index));
    EXPECT_EQ(1u, Pool().GetInFlightCount());
}

TEST_F(GLConstantBuffersTest, StereoAlternatesStandInForTheCombinedBufferPerEye)
{
    const std::vector<uint8_t> left = Pattern(32, 10), right = Pattern(32, 20);
    const int plain = m_Set.Create(1, 32, nullptr);
    const int eye0 = m_Set.Create(2, 32, left.data());
    const int eye1 = m_Set.Create(3, 32, right.data());
    const int combined = m_Set.Create(4, 32, nullptr);
    // Only the plain and the combined records get binding points. An eye's buffer has none of its
    // own and is bound at the combined one's point, 3.
    m_Set.SetBindingPoint(1, 1, 32);
    m_Set.SetBindingPoint(4, 3, 32);
    m_Set.SetStereoBuffers(2, 3, 4, 32);
    {
        ConsoleCapture console;
        // No record is called 99, so the call is refused, and the binds below show that the
        // earlier setting stays in force.
        m_Set.SetStereoBuffers(2, 3, 99, 32);
        EXPECT_TRUE(console.Contains("no constant buffers"));
    }

    GLCallRecorder recorder(m_Api);
    // With true as the second argument only the stereo buffer is handled: the right eye's record
    // is uploaded and bound, while the others stay dirty until an Apply needs them.
    m_Set.Apply(ConstantBufferSetGLES::kEyeRight, true);
    const std::vector<GLRecordedCall> binds = recorder.Of("glBindBufferBase");
    ASSERT_EQ(1u, binds.size()) << "plain buffers are left alone";
    EXPECT_EQ(3, binds[0].args[1]);
    EXPECT_EQ(int64_t(m_Set.GetStorage(eye1)->GetGLName()), binds[0].args[2]);
    EXPECT_TRUE(m_Set.IsDirty(plain));
    EXPECT_TRUE(m_Set.IsDirty(eye0));
    EXPECT_FALSE(m_Set.IsDirty(eye1));
    EXPECT_TRUE(m_Set.IsDirty(combined));
    EXPECT_EQ(right, ReadBack(*const_cast<DataBufferGLES*>(m_Set.GetStorage(eye1)), 0, 32));

    recorder.Clear();
    m_Set.Apply(ConstantBufferSetGLES::kEyeLeft, false);
    const std::vector<GLRecordedCall> all = recorder.Of("glBindBufferBase");
    // With false the plain record is bound as well. The left eye's buffer takes the combined one's
    // place at point 3, so there are two binds and not three.
    ASSERT_EQ(2u, all.size());
    EXPECT_EQ(1, all[0].args[1]);
    EXPECT_EQ(int64_t(m_Set.GetStorage(plain)->GetGLName()), all[0].args[2]);
    EXPECT_EQ(int64_t(m_Set.GetStorage(eye0)->GetGLName()), all[1].args[2]);

    // What is bound for an eye counts as used.
    m_Set.MarkUsed();
    EXPECT_TRUE(m_Set.GetStorage(eye0)->IsInUse());
    // The left eye has since replaced the right one at point 3, but draws for the right eye may
    // still be reading its buffer, so both have to be marked.
    EXPECT_TRUE(m_Set.GetStorage(eye1)->IsInUse());
}
} // namespace
