#include "Runtime/Core/Jobs/JobSystem.h"
#include "Runtime/GfxDevice/GenericDynamicVBO.h"
#include "Runtime/GfxDevice/GeometryJobs.h"
#include "Runtime/GfxDevice/Testing/opengles/GfxDeviceGLESTestSupport.h"

#include <cstring>

namespace
{
// The frame tests' triangle, clockwise, scaled by 0.75 as the device tests draw it.
const TestVertexGLES kTriangle[3] = {
    {-0.75f, -0.75f, 0, 255, 0, 0, 255}, {0, 0.75f, 0, 0, 0, 255, 255}, {0.75f, -0.75f, 0, 0, 255, 0, 255}};
const uint16_t kTriangleIndices[3] = {0, 1, 2};

struct TriangleJobs
{
    DynamicVBOGeometryJobTask* tasks;
};

// One job per vertex; the first also writes the indices.
void WriteTriangleVertex(void* data, uint32_t index)
{
    DynamicVBOGeometryJobTask& task = static_cast<TriangleJobs*>(data)->tasks[index];
    if (task.vertexDestination != nullptr)
        std::memcpy(task.vertexDestination, &kTriangle[index], sizeof(TestVertexGLES));
    if (task.indexDestination != nullptr)
        std::memcpy(task.indexDestination, kTriangleIndices, sizeof(kTriangleIndices));
}

class DynamicVBOGLESTest : public GfxDeviceGLESTest
{
protected:
    void SetUp() override
    {
        if (GetJobScheduler() == nullptr)
            m_OwnScheduler = CreateJobScheduler("Virel Job System", "Worker Thread", 2) != nullptr;
    }
    void TearDown() override
    {
        GfxDeviceGLESTest::TearDown();
        if (m_OwnScheduler)
            DestroyJobScheduler();
    }

    // Begins a frame with the device tests' clear, matrices and colour program.
    bool BeginTriangleFrame()
    {
        if (m_Program == nullptr)
        {
            m_Program = Program(kColorProgramES3);
            if (m_Program == nullptr)
                return false;
        }
        BeginClearedFrame();
        Bind(m_Program, LayoutOf(0));
        return true;
    }

    GpuProgram* m_Program = nullptr;
    bool m_OwnScheduler = false;
};

// The same chunks drawn directly and through the threaded client's dynamic VBO.
class DynamicVBOGLESModes : public DynamicVBOGLESTest, public testing::WithParamInterface<GLESDeviceMode>
{
};
VIREL_GLES_DEVICE_MODES(DynamicVBOGLESModes);

TEST_P(DynamicVBOGLESModes, ChunksDrawFrameAfterFrameInTheirOwnBuffersOrPacked)
{
    Create(EAGLContext::kAPIOpenGLES3, kGfxRendererOpenGLES3x, GetParam());
    ASSERT_FALSE(HasFatalFailure());
    GfxDevice& device = Gfx();
    // The device's own choice first (a buffer per chunk), then the packing mode.
    for (const bool packs : {false, true})
    {
        SCOPED_TRACE(packs ? "packed" : "a buffer per chunk");
        if (packs)
        {
            Sync();
            GetGraphicsCaps().packsDynamicVBOChunks = true;
            Device().ReleaseDynamicVBO();
        }
        DynamicVBO* vbo = device.GetDynamicVBO();
        ASSERT_NE(nullptr, vbo);
        for (int frame = 0; frame < 3; ++frame)
        {
            ASSERT_TRUE(BeginTriangleFrame());
            device.ResetFrameStats();
            DynamicVBOChunkHandle chunk;
            // A chunk before the triangle's, so the triangle's starts past the buffers' beginning.
            DynamicVBOChunkHandle padding;
            ASSERT_TRUE(vbo->GetChunk(sizeof(TestVertexGLES), 2, 2, kPrimitiveTriangles, padding));
            vbo->ReleaseChunk(padding, 2, 2);
            ASSERT_TRUE(vbo->GetChunk(sizeof(TestVertexGLES), 3, 3, kPrimitiveTriangles, chunk));
            std::memcpy(chunk.vertexWritePointer, kTriangle, sizeof(kTriangle));
            std::memcpy(chunk.indexWritePointer, kTriangleIndices, sizeof(kTriangleIndices));
            vbo->ReleaseChunk(chunk, 3, 3);
            vbo->DrawChunk(chunk, 0x5u, 0x5u, Declaration(), nullptr, 0);
            Sync();
            const GfxDeviceStats::DrawCounters& stats = Device().GetFrameStats().m_Draw;
            EXPECT_EQ(1u, stats.drawCalls);
            EXPECT_EQ(1u, stats.primitives);
            device.EndFrame();
            EXPECT_TRUE(MatchesReferenceImage(ReadBack(), "Runtime/GfxDevice/Tests/fixtures/gles-triangle.png"))
                << "frame " << frame;
            // The frame's end recycled the chunks.
            if (!Threaded())
            {
                EXPECT_FALSE(vbo->IsChunkHandleCurrent(chunk));
            }
        }
        Sync();
        const GenericDynamicVBO* generic = dynamic_cast<GenericDynamicVBO*>(Device().GetDynamicVBO());
        ASSERT_NE(nullptr, generic);
        EXPECT_EQ(packs ? 2u : 1u, generic->GetUpdateMode());
        // Packed, the two chunks share one buffer frame after frame. A buffer each: later frames
        // start their lists over after position 0, which served the first frame only.
        EXPECT_EQ(packs ? 1u : 3u, generic->GetVertexBuffers().size());
        EXPECT_EQ(packs ? 1u : 3u, generic->GetIndexBuffers().size());
    }
}

TEST_F(DynamicVBOGLESTest, GeometryJobsFillAChunkOfTheDevicesDynamicVBO)
{
    Create();
    ASSERT_FALSE(HasFatalFailure());
    GfxDeviceGLES& device = Device();
    ASSERT_TRUE(BeginTriangleFrame());

    DynamicVBOGeometryJobTask tasks[3];
    for (int i = 0; i < 3; ++i)
        tasks[i] = DynamicVBOGeometryJobTask{nullptr, nullptr, 1, i == 0 ? 3u : 0u, sizeof(TestVertexGLES)};
    TriangleJobs jobs = {tasks};
    DynamicVBOChunkHandle chunk;
    device.ScheduleDynamicVBOGeometryJobs(&WriteTriangleVertex, nullptr, nullptr, &jobs, 3, kPrimitiveTriangles, chunk);
    ASSERT_NE(nullptr, chunk.vertexWritePointer);
    EXPECT_TRUE(device.GetGeometryJobTracker().HasPendingChunk());
    // The draw gives the jobs' chunk back (and unmaps it) before drawing it.
    device.GetDynamicVBO()->DrawChunk(chunk, 0x5u, 0x5u, Declaration(), nullptr, 0);
    EXPECT_FALSE(device.GetGeometryJobTracker().HasPendingChunk());
    device.EndFrame();
    EXPECT_TRUE(MatchesReferenceImage(ReadBack(), "Runtime/GfxDevice/Tests/fixtures/gles-triangle.png"));
}

TEST_P(DynamicVBOGLESModes, QuadsAreDrawnAsTrianglesOnOpenGLES)
{
    Create(EAGLContext::kAPIOpenGLES3, kGfxRendererOpenGLES3x, GetParam());
    ASSERT_FALSE(HasFatalFailure());
    GfxDevice& device = Gfx();
    ASSERT_TRUE(BeginTriangleFrame());
    DynamicVBO& vbo = *device.GetDynamicVBO();
    // A red quad over the left half of the target, given without indices.
    const TestVertexGLES quad[4] = {
        {-1, -1, 0, 255, 0, 0, 255}, {-1, 1, 0, 255, 0, 0, 255}, {0, 1, 0, 255, 0, 0, 255}, {0, -1, 0, 255, 0, 0, 255}};
    DynamicVBOChunkHandle chunk;
    ASSERT_TRUE(vbo.GetChunk(sizeof(TestVertexGLES), 4, 0, kPrimitiveQuads, chunk));
    std::memcpy(chunk.vertexWritePointer, quad, sizeof(quad));
    vbo.ReleaseChunk(chunk, 4, 0);
    vbo.DrawChunk(chunk, 0x5u, 0x5u, Declaration(), nullptr, 0);
    Sync();
    EXPECT_EQ(2u, Device().GetFrameStats().m_Draw.primitives);
    device.EndFrame();
    EXPECT_EQ((std::vector<int>{255, 0, 0, 255}), PixelAt(16, 32));
    EXPECT_LT(PixelAt(48, 32)[0], 40); // the background
}
} // namespace
