// The asynchronous-command pattern of the render loops on each device, directly and
// through the render thread: a test loop draws a camera render's visible nodes through the
// batcher, one batch per scratch, over one scratch or several; the picture is the same. With
// the render thread, the argument and the scratches go on the render thread, and the argument's
// context reference, the last one, frees the context and the culling results' shared data there.

#include "Runtime/Camera/Camera.h"
#include "Runtime/Camera/Testing/MeshSceneDeviceTest.h"
#include "Runtime/Core/Allocator/Allocation.h"
#include "Runtime/GfxDevice/Testing/ReferenceImage.h"
#include "Runtime/Lighting/RenderLoopCommand.h"
#include "Runtime/Lighting/RenderLoopContext.h"
#include "Runtime/Lighting/RenderNodeBatcher.h"
#include "Runtime/Objects/GameObject.h"
#include "Runtime/Player/ObjectDestruction.h"
#include "Runtime/RenderNodes/CullResults.h"
#include "Runtime/ScriptComponents/ComponentRules.h"

#include <atomic>
#include <new>
#include <thread>
#include <vector>

namespace
{
constexpr uint32_t kLoopChannels = 0x5u;
constexpr int kLoopNodeCount = 12;

std::thread::id g_NodesReleasedOn;
std::atomic<int> g_ArgumentsDestroyed{0};
std::thread::id g_ArgumentDestroyedOn;

void NoteNodesReleased(RenderNode&)
{
    g_NodesReleasedOn = std::this_thread::get_id();
}

// The loop's argument: it keeps the render's context for as long as the command may read it.
class TestLoopArgument : public GfxDeviceAsyncCommand::Arg
{
public:
    TestLoopArgument(MemoryLabel label, RenderLoopContext& renderContext) : Arg(label), context(renderContext)
    {
        context.AddRef();
    }

    RenderLoopContext& context;
    GfxTestProgram program;
    std::vector<RenderLoopItemRange> ran;

protected:
    ~TestLoopArgument() override
    {
        g_ArgumentDestroyedOn = std::this_thread::get_id();
        g_ArgumentsDestroyed.fetch_add(1);
        context.Release();
    }
};

class RenderLoopCommandImageTest;
RenderLoopCommandImageTest* g_Test = nullptr;

class RenderLoopCommandImageTest : public MeshSceneDeviceTest
{
protected:
    void SetUp() override
    {
        MeshSceneDeviceTest::SetUp();
        g_Test = this;
        g_ArgumentsDestroyed = 0;
    }
    void TearDown() override
    {
        if (m_CameraObject != nullptr)
            DestroyObjectImmediate(m_CameraObject);
        g_Test = nullptr;
        MeshSceneDeviceTest::TearDown();
    }

    // Two rows of six squares, the colour changing along each row.
    void BuildScene()
    {
        m_Scene.reset(new TestMeshScene(Gfx()));
        const uint32_t colors[3] = {0xFF2020E0u, 0xFF20C020u, 0xFFE08020u};
        SharedMeshContents* squares[3];
        for (int m = 0; m < 3; ++m)
            squares[m] = m_Scene->AddMesh(Square(0.25f, colors[m]));
        for (int i = 0; i < kLoopNodeCount; ++i)
            m_Scene->AddNode(squares[(i % 6) / 2], Translation(-0.75f + 0.3f * (i % 6), -0.3f + 0.6f * (i / 6), 0))
                .drawFlags = 1;
        m_CameraObject = CreateGameObject("Camera", {"Transform", "Camera"});
    }

    static void DrawRange(GfxDeviceAsyncCommand::ArgScratch* base, void* userData)
    {
        RenderLoopScratch& scratch = *static_cast<RenderLoopScratch*>(base);
        TestLoopArgument& argument =
            *static_cast<TestLoopArgument*>(static_cast<GfxDeviceAsyncCommand::Arg*>(userData));
        argument.ran.push_back(scratch.range);
        EXPECT_EQ(&g_Test->Gfx(), scratch.device);
        const RenderNode* nodes = scratch.context->nodes->GetNodes().data();
        RenderNodeBatcher batcher(nullptr, nodes, true, false, false);
        g_Test->Bind(argument.program);
        batcher.SetAppliedPass(int32_t(kLoopChannels), kShaderBatchingAllowed, false);
        for (uint32_t i = scratch.range.first; i < scratch.range.end; ++i)
            batcher.Add(BatchDrawEntry{i, 0});
        batcher.Flush();
    }

    // One camera render: its context over shared data holding the scene's nodes, and the test
    // loop over jobs scratches of at least four nodes.
    TestImage Render(int jobs, uint32_t* drawCalls, std::vector<RenderLoopItemRange>& ran)
    {
        GfxDevice& device = BeginSceneFrame();
        device.ResetFrameStats();
        Camera& camera = *m_CameraObject->QueryComponent<Camera>();
        CameraRenderLoop* holder = camera.GetRenderLoop();
        EXPECT_NE(nullptr, holder);
        CullResultsSharedData* shared = VIREL_NEW(CullResultsSharedData, kMemTempJobAlloc)(kMemTempJobAlloc);
        RenderNodeQueue& queue = shared->visibleNodes;
        queue.ResizeNodes(m_Scene->nodes.size());
        for (size_t i = 0; i < m_Scene->nodes.size(); ++i)
            new (&queue.GetNode(i)) RenderNode(m_Scene->nodes[i]);
        queue.GetNode(0).cleanupCallback = &NoteNodesReleased;
        queue.SetRendererNodeCount(uint32_t(m_Scene->nodes.size()));
        RenderLoopContext* context = CreateRenderLoopContext(camera, *shared, *holder);
        shared->Release();

        TestLoopArgument* argument = VIREL_NEW(TestLoopArgument, kMemTempJobAlloc)(kMemTempJobAlloc, *context);
        EXPECT_EQ(kMemTempJobAlloc, argument->GetMemoryLabel());
        argument->program = m_Program;
        dynamic_array<RenderLoopItemRange> ranges(kMemTempAlloc);
        BuildRenderLoopRanges(uint32_t(queue.GetRendererNodeCount()), jobs, 4, ranges);
        std::vector<RenderLoopScratch*> scratches;
        for (const RenderLoopItemRange& range : ranges)
            scratches.push_back(VIREL_NEW(RenderLoopScratch, kMemTempJobAlloc)(kMemTempJobAlloc, *context, range));
        // The main thread keeps a reference of its own until the camera gave the context back, so
        // that with the render thread both releases of the argument, and with them the context's
        // last reference, are the render thread's.
        argument->AddRef();
        RunRenderLoopCommand(device, &DrawRange, scratches.data(), int(scratches.size()), argument, JobTicket());
        // Each scratch dropped its context reference after its callback.
        EXPECT_EQ(2, context->GetRefCount());
        ran = argument->ran;
        CameraRenderLoop::ReleaseContext(*holder);
        device.ReleaseAsyncCommandArg(argument);
        return EndSceneFrame(device, drawCalls);
    }

    GameObject* m_CameraObject = nullptr;
};

VIREL_GFX_DEVICE_MODES(RenderLoopCommandImageTest);

TEST_P(RenderLoopCommandImageTest, OneScratchOrSeveralDrawTheSamePicture)
{
    Create();
    ASSERT_FALSE(HasFatalFailure());
    BuildScene();
    const std::thread::id mainThread = std::this_thread::get_id();
    struct Case
    {
        int jobs;
        std::vector<uint32_t> ends;
    };
    // Three jobs of at least four nodes: five, five and two.
    const Case cases[] = {{1, {12}}, {3, {5, 10, 12}}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.jobs);
        g_ArgumentsDestroyed = 0;
        g_NodesReleasedOn = std::thread::id();
        uint32_t draws = 0;
        std::vector<RenderLoopItemRange> ran;
        const TestImage image = Render(c.jobs, &draws, ran);
        EXPECT_TRUE(MatchesReferenceImage(image, "Runtime/Lighting/Tests/fixtures/render-loop-command.png"));
        ASSERT_EQ(c.ends.size(), ran.size());
        for (size_t i = 0; i < ran.size(); ++i)
            EXPECT_EQ(c.ends[i], ran[i].end);
        // One batch per scratch.
        EXPECT_EQ(uint32_t(c.ends.size()), draws);
        EXPECT_EQ(1, g_ArgumentsDestroyed.load());
        // Freed where the last reference went: the render thread replays the argument's release
        // after the main thread let the context go.
        EXPECT_EQ(Threaded(), g_ArgumentDestroyedOn != mainThread);
        EXPECT_EQ(Threaded(), g_NodesReleasedOn != mainThread);
        EXPECT_EQ(g_ArgumentDestroyedOn, g_NodesReleasedOn);
    }
}
} // namespace
