/*
 * Checks the life of intermediate renderers: how one is set up, how a list stores it as a node
 * with bounds beside it, and when it is destroyed. The fixture makes numbered renderers that log
 * their number on destruction, so a test reads from one vector which were destroyed and in what
 * order. The tests build up from a single renderer to one list, then to the lists kept per camera,
 * and last to the reset of the global list together with the cameras' lists. A list owns what is
 * added to it, so tests do not delete those renderers themselves.
 */
#include "Runtime/RenderNodes/IntermediateRenderer.h"

#include "Runtime/RenderNodes/SceneRendererRegistry.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace
{
// Writes its number into a shared list when it is destroyed.
class CountedRenderer : public IntermediateRenderer
{
public:
    // Keeps a reference to the vector, which must therefore outlive the renderer. The 11 handed to
    // the base class is what GetRendererType returns.
    CountedRenderer(std::vector<int>& destroyed, int number)
        : IntermediateRenderer(11), m_Destroyed(destroyed), m_Number(number)
    {
    }
    ~CountedRenderer() override { m_Destroyed.push_back(m_Number); }

private:
    std::vector<int>& m_Destroyed;
    int m_Number;
};

// Centre first, then half sizes: the box reaches from -0.5 to 0.5 on each axis, and a scale of 2
// gives a world extent of 1.
const AABB kUnitBox(Vector3f(0.0f, 0.0f, 0.0f), Vector3f(0.5f, 0.5f, 0.5f));

// Puts the scales on the diagonal and the x translation in column 3 of row 0; there is no
// rotation, so extents scale axis by axis.
Matrix4x4f Scaled(float x, float y, float z, float tx)
{
    Matrix4x4f m = Matrix4x4f::identity;
    m.Get(0, 0) = x;
    m.Get(1, 1) = y;
    m.Get(2, 2) = z;
    m.Get(0, 3) = tx;
    return m;
}

class IntermediateRendererTest : public ::testing::Test
{
protected:
    // Returns a renderer nobody owns yet; the caller must add it to a list, which then destroys
    // it.
    CountedRenderer* Make(int layer = 3, int castShadows = 1)
    {
        CountedRenderer* renderer = new CountedRenderer(m_Destroyed, m_Made++);
        // m_Made has already gone up here, so renderer number n sits at x = n + 1: the first is
        // number 0 at x = 1.
        renderer->Initialize(Scaled(1.0f, 1.0f, 1.0f, float(m_Made)), kUnitBox, 42, layer, 0x5, castShadows, true);
        return renderer;
    }

    std::vector<int> m_Destroyed;
    int m_Made = 0;
};

TEST_F(IntermediateRendererTest, InitializeKeepsLayersInRangeAndPlacesTheRenderer)
{
    struct Case
    {
        int layer;
        int stored;
    };
    // Layers outside 0 to 31 are stored as 0: 40, 32 and -1 all fall back, while 31, the last
    // valid one, is kept and gives the mask 1u << 31.
    for (const Case& c : {Case{40, 0}, Case{-1, 0}, Case{32, 0}, Case{31, 31}, Case{0, 0}, Case{7, 7}})
    {
        SCOPED_TRACE(c.layer);
        CountedRenderer renderer(m_Destroyed, 0);
        renderer.Initialize(Matrix4x4f::identity, kUnitBox, 42, c.layer, 0x5, 1, true);
        EXPECT_EQ(c.stored, renderer.GetLayer());
        EXPECT_EQ(1u << c.stored, renderer.GetLayerMask());
    }

    struct Placement
    {
        const char* name;
        Matrix4x4f matrix;
        int32_t transformType;
    };
    // The expected type is 0 without scale, 1 when the three scales are equal and 2 when they
    // differ. A scale of zero on one axis counts as differing.
    const Placement placements[] = {{"moved only", Scaled(1.0f, 1.0f, 1.0f, 4.0f), 0},
                                    {"uniform scale", Scaled(2.0f, 2.0f, 2.0f, 4.0f), 1},
                                    {"non-uniform scale", Scaled(2.0f, 1.0f, 1.0f, 4.0f), 2},
                                    {"flattened", Scaled(1.0f, 0.0f, 1.0f, 4.0f), 2}};
    for (const Placement& p : placements)
    {
        SCOPED_TRACE(p.name);
        CountedRenderer renderer(m_Destroyed, 0);
        renderer.Initialize(p.matrix, kUnitBox, 42, 3, 0x5, 2, false);
        const TransformInfo& info = renderer.GetTransformInfo();
        EXPECT_EQ(p.transformType, info.transformType);
        EXPECT_FLOAT_EQ(4.0f, info.worldAABB.m_Center.x);
        // With an x scale of 2 the world extent is 0.5 * 2 = 1, while the local box checked below
        // keeps its 0.5.
        EXPECT_FLOAT_EQ(0.5f * p.matrix.Get(0, 0), info.worldAABB.m_Extent.x);
        EXPECT_FLOAT_EQ(0.5f, info.localAABB.m_Extent.x);
    }
}

TEST_F(IntermediateRendererTest, InitializeSetsTheShadowBitsClearsMotionVectorsAndMarksItVisible)
{
    CountedRenderer renderer(m_Destroyed, 0);
    // Bit 63 shows that the scene mask keeps its full 64 bits; a detour through 32 bits would turn
    // it into 0.
    renderer.Initialize(Matrix4x4f::identity, kUnitBox, 42, 3, uint64_t(1) << 63, 2, false);
    EXPECT_EQ(2u, renderer.GetSetting(BaseRenderer::kCastShadows));
    EXPECT_EQ(0u, renderer.GetSetting(BaseRenderer::kReceiveShadows));
    EXPECT_EQ(0u, renderer.GetSetting(BaseRenderer::kMotionVectors));
    EXPECT_EQ(1u, renderer.GetSetting(BaseRenderer::kVisible));
    EXPECT_EQ(1u, renderer.GetSetting(BaseRenderer::kDynamicOccludee)) << "other bits are kept";
    EXPECT_EQ(11, renderer.GetRendererType());
    EXPECT_EQ(uint64_t(1) << 63, renderer.GetSceneMask());
    EXPECT_EQ(1, renderer.GetMaterialCount());
    EXPECT_EQ(42, renderer.GetMaterialID(0));
    // There is one material, yet an index past it gives the same ID.
    EXPECT_EQ(42, renderer.GetMaterialID(3));
}

TEST_F(IntermediateRendererTest, AListNodeCarriesTheRenderersLayerSceneAndShadowsBesideItsBounds)
{
    IntermediateRenderers list;
    CountedRenderer* renderer = Make(6, 3);
    list.Add(renderer);
    ASSERT_EQ(1u, list.GetCount());
    const SceneNode& node = list.GetNodes()[0];
    EXPECT_EQ(renderer, node.renderer);
    EXPECT_EQ(6, node.layer);
    EXPECT_EQ(0x5u, node.sceneMask);
    // The shift is not masked, so the check also fails if a bit above the shadow setting is set.
    EXPECT_EQ(3u, node.flags >> SceneNode::kCastShadowsShift);
    EXPECT_EQ(-1, node.staticIndex);
    EXPECT_FLOAT_EQ(renderer->GetTransformInfo().worldAABB.m_Center.x, list.GetBounds()[0].m_Center.x);
}

TEST_F(IntermediateRendererTest, TruncatingDestroysTheRenderersPastTheCountInOrder)
{
    IntermediateRenderers list;
    for (int i = 0; i < 5; ++i)
        list.Add(Make());
    // Truncating to the present count or to a larger one changes nothing; it neither destroys nor
    // grows.
    list.Truncate(5);
    list.Truncate(9);
    EXPECT_TRUE(m_Destroyed.empty());

    list.Truncate(2);
    EXPECT_EQ((std::vector<int>{2, 3, 4}), m_Destroyed);
    ASSERT_EQ(2u, list.GetCount());
    for (int i = 0; i < 2; ++i)
    {
        // Survivors 0 and 1 were placed at x = 1 and x = 2. Checking bounds and nodes at the same
        // index shows that the two arrays still match after the cut.
        EXPECT_EQ(float(i + 1), list.GetBounds()[i].m_Center.x);
        EXPECT_EQ(float(i + 1), list.GetNodes()[i].renderer->GetTransformInfo().worldMatrix.Get(0, 3));
    }
    list.Truncate(0);
    // The log is not cleared in between, so 0 and 1 follow the three numbers of the first cut.
    EXPECT_EQ((std::vector<int>{2, 3, 4, 0, 1}), m_Destroyed);
}

TEST_F(IntermediateRendererTest, EachCameraCullsOnlyItsOwnList)
{
    PerCameraIntermediateRenderers perCamera;
    IntermediateRenderers* first = perCamera.GetOrCreate(101);
    ASSERT_NE(nullptr, first);
    first->Add(Make());
    EXPECT_EQ(first, perCamera.GetOrCreate(101));
    EXPECT_EQ(0u, perCamera.GetOrCreate(202)->GetCount()) << "another camera sees nothing of it";
    // Zero and negative camera IDs get no list, so callers must be ready for null.
    EXPECT_EQ(nullptr, perCamera.GetOrCreate(0));
    EXPECT_EQ(nullptr, perCamera.GetOrCreate(-1));

    // A camera that never asked has nothing to clear or remove.
    perCamera.Clear(303);
    perCamera.RemoveCamera(303);
    EXPECT_EQ(nullptr, perCamera.Find(303));
    EXPECT_EQ(1u, first->GetCount());

    perCamera.GetOrCreate(202)->Add(Make());
    perCamera.ClearAll();
    // The cameras' lists are emptied in no particular order.
    std::sort(m_Destroyed.begin(), m_Destroyed.end());
    EXPECT_EQ((std::vector<int>{0, 1}), m_Destroyed);
    // ClearAll destroys the renderers but not the list objects, so a pointer from GetOrCreate
    // stays usable across it.
    EXPECT_EQ(first, perCamera.GetOrCreate(101)) << "the lists stay";
    EXPECT_EQ(0u, first->GetCount());
    EXPECT_EQ(0u, perCamera.Find(202)->GetCount());

    m_Destroyed.clear();
    first->Add(Make());
    // m_Made keeps counting when the log is cleared, so the renderer just added has number 2.
    perCamera.Clear(101);
    EXPECT_EQ((std::vector<int>{2}), m_Destroyed);
    first->Add(Make());
    // Unlike Clear, this also drops the list itself, so first must not be used from here on;
    // asking for camera 101 again gives an empty list.
    perCamera.RemoveCamera(101);
    EXPECT_EQ((std::vector<int>{2, 3}), m_Destroyed);
    EXPECT_EQ(nullptr, perCamera.Find(101));
    EXPECT_EQ(0u, perCamera.GetOrCreate(101)->GetCount());
}

TEST_F(IntermediateRendererTest, ManyCamerasKeepTheirListsWhileOthersAreRemoved)
{
    // Enough cameras to rebuild the map several times on the way up and again on the way down.
    PerCameraIntermediateRenderers perCamera;
    std::vector<IntermediateRenderers*> lists;
    for (int32_t camera = 1; camera <= 200; ++camera)
        lists.push_back(perCamera.GetOrCreate(camera));
    perCamera.GetOrCreate(200)->Add(Make());
    // Leaves the 20 cameras whose ID is a multiple of 10, among them 200, which holds the only
    // renderer.
    for (int32_t camera = 1; camera < 200; ++camera)
        if (camera % 10 != 0)
            perCamera.RemoveCamera(camera);
    // A new camera after the removals is where the map gives back its buckets.
    ASSERT_NE(nullptr, perCamera.GetOrCreate(1000));
    for (int32_t camera = 1; camera <= 200; ++camera)
    {
        // Comparing addresses shows that the lists stay where they are while the map around them
        // is rebuilt.
        if (camera % 10 == 0)
            EXPECT_EQ(lists[size_t(camera - 1)], perCamera.Find(camera)) << camera;
        else
            EXPECT_EQ(nullptr, perCamera.Find(camera)) << camera;
    }
    EXPECT_EQ(1u, perCamera.Find(200)->GetCount());
    EXPECT_TRUE(m_Destroyed.empty());
}

TEST_F(IntermediateRendererTest, TheFramesEndDestroysTheGlobalAndEveryCamerasRenderers)
{
    SceneRendererRegistry& registry = GetSceneRendererRegistry();
    ASSERT_NE(nullptr, GetPerCameraIntermediateRenderers());
    PerCameraIntermediateRenderers& perCamera = *GetPerCameraIntermediateRenderers();
    registry.GetIntermediateRenderers().Add(Make());
    registry.GetIntermediateRenderers().Add(Make());
    // Made for a camera that does not render this frame.
    IntermediateRenderers* own = perCamera.GetOrCreate(404);
    ASSERT_NE(nullptr, own);
    own->Add(Make());
    // The registry outlives this test while the renderers refer to the fixture's vector, so they
    // have to be destroyed before the test ends.
    ResetSceneIntermediateRenderers();
    EXPECT_EQ(0u, registry.GetIntermediateRenderers().GetCount());
    EXPECT_EQ(0u, own->GetCount());
    EXPECT_EQ(own, perCamera.Find(404)) << "the camera keeps its list";
    std::sort(m_Destroyed.begin(), m_Destroyed.end());
    EXPECT_EQ((std::vector<int>{0, 1, 2}), m_Destroyed);
    // The reset leaves the camera's entry in the shared map, so it is taken out here to keep it
    // from later tests.
    perCamera.RemoveCamera(404);
}
} // namespace
