// A trail behind an object moved over frames, drawn through its geometry jobs and render nodes on
// the OpenGL ES and Metal devices, directly and through the render thread, against the OpenGL ES
// drawing: a camera-facing ribbon along a zigzag with a red to blue gradient narrowing towards
// its oldest point, with rounded corners and caps.

#include "Runtime/Core/Math/Keyframe.h"
#include "Runtime/GfxDevice/Testing/ReferenceImage.h"
#include "Runtime/GfxDevice/Testing/GfxDeviceModesTestSupport.h"
#include "Runtime/Objects/ManagerContext.h"
#include "Runtime/Player/ObjectDestruction.h"
#include "Runtime/Player/TimeManager.h"
#include "Runtime/RenderNodes/RenderNodeCallbacks.h"
#include "Runtime/RenderNodes/RenderNodeQueue.h"
#include "Runtime/RenderNodes/SceneRendererRegistry.h"
#include "Runtime/Renderers/RendererTypeUpdater.h"
#include "Runtime/Renderers/Testing/TrailTestSupport.h"
#include "Runtime/Renderers/TrailRenderer.h"
#include "Runtime/ScriptComponents/ComponentRules.h"
#include "Runtime/Transform/Transform.h"

#include <gtest/gtest.h>

#include <vector>

namespace trail_image_tests
{
class TrailImageTest : public GfxDeviceModesTest
{
protected:
    void SetUp() override { m_Clock.Install(); }
    void TearDown() override
    {
        m_Queue.Release();
        if (m_Object != nullptr)
            DestroyObjectImmediate(m_Object);
        m_Clock.Uninstall();
        GfxDeviceModesTest::TearDown();
    }

    TestGameClock m_Clock;
    GameObject* m_Object = nullptr;
    RenderNodeQueue m_Queue{kMemTempJobAlloc};
};

VIREL_GFX_DEVICE_MODES(TrailImageTest);

TEST_P(TrailImageTest, ATrailFollowsAnObjectMovedOverFrames)
{
    Create();
    ASSERT_FALSE(HasFatalFailure());
    m_Object = CreateGameObject("Comet", {});
    AddComponentsByName(*m_Object, {"Transform", "TrailRenderer"});
    Transform& transform = *m_Object->QueryComponent<Transform>();
    // In front of the camera at the origin, which looks down -z.
    transform.SetPosition(Vector3f(-1.6f, -1.0f, -5.0f));
    TrailRenderer& trail = *m_Object->QueryComponent<TrailRenderer>();
    trail.Reset();
    trail.SetMaterialCount(1);
    trail.SetTime(10.0f);
    LineParameters& parameters = trail.GetWritableParameters();
    parameters.widthMultiplier = 0.35f;
    parameters.numCornerVertices = 4;
    parameters.numCapVertices = 4;
    const Keyframe widths[] = {Keyframe(0.0f, 1.0f), Keyframe(1.0f, 0.3f)};
    parameters.widthCurve.Assign(widths, widths + 2);
    const GradientColorKey colors[] = {{ColorRGBA(1, 0.2f, 0.1f, 1), 0.0f}, {ColorRGBA(0.1f, 0.3f, 1, 1), 1.0f}};
    parameters.colorGradient.SetColorKeys(colors, 2);
    trail.EnsureTransformDataUpdated();
    ASSERT_TRUE(trail.IsInScene());

    // Eight frames along a zigzag: each move is recorded before the transform info is read.
    for (int frame = 1; frame <= 8; ++frame)
    {
        m_Clock.Advance(0.1);
        transform.SetPosition(Vector3f(-1.6f + 0.4f * float(frame), frame % 2 == 0 ? -1.0f : 0.4f, -5.0f));
        GetRendererTypeUpdater()->UpdateAll(GetSceneRendererRegistry());
    }
    ASSERT_EQ(9, trail.GetPointCount());

    GfxDevice& device = Gfx();
    const GfxTestProgram program = ColorProgram();
    ASSERT_FALSE(HasFailure());
    BeginClearedFrame();
    Matrix4x4f projection = Matrix4x4f::identity;
    projection.Get(0, 0) = 0.5f;
    projection.Get(1, 1) = 0.5f;
    projection.Get(2, 2) = 0.1f;
    device.SetViewMatrix(Matrix4x4f::identity);
    device.SetProjectionMatrix(projection);
    device.UpdateViewProjectionMatrix();
    Bind(program);
    const RasterStateDesc bothFaces = {0, 0, 0.0f, 1};
    device.SetRasterState(device.CreateRasterState(bothFaces));

    std::vector<int32_t> handles = {trail.GetSceneHandle()};
    BaseRenderer* visible[] = {&trail};
    Matrix4x4f worldToCamera = Matrix4x4f::identity;
    TrailRenderer::PrepareGeometry(visible, 1, nullptr, &worldToCamera);
    SceneRendererRegistry& registry = GetSceneRendererRegistry();
    IndexList lists[kRenderNodeSourceCount] = {IndexList{handles.data(), 1}};
    RenderNodeSource sources[kRenderNodeSourceCount] = {RenderNodeSource{&registry.GetNode(0), registry.GetBounds()}};
    PrepareRenderNodesNow(m_Queue, lists, sources, nullptr, 0);
    ASSERT_EQ(1u, m_Queue.GetNodeArraySize());
    const RenderNode& node = m_Queue.GetNode(0);
    node.renderCallback(node, 0, 0xDu);

    Sync();
    device.EndFrame();
    EXPECT_TRUE(MatchesReferenceImage(ReadBack(), "Runtime/Renderers/Tests/fixtures/trail-frames.png", ImageTolerance(),
                                      IsMetal() ? ReferenceAcceptance::kCompareOnly : ReferenceAcceptance::kAccept));
}
} // namespace trail_image_tests
