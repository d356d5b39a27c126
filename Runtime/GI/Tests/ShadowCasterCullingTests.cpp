/*
 * Checks which objects may cast shadows for a light, how large a box they span, and which objects
 * lie within shadow range. The tests build scene nodes and world boxes by hand, put the limits
 * into a cull data record and compare the answers with ones worked out beforehand. The filters
 * shorten an index list in place, and its indices name entries of parallel node and box arrays.
 * Boxes are given as centre and half size.
 */
#include "Runtime/GI/ShadowCasterCulling.h"

#include "Runtime/Core/Math/Quaternion.h"
#include "Runtime/GI/LightmapIndex.h"
#include "Runtime/RenderNodes/RenderNodeCallbacks.h"
#include "Runtime/RenderNodes/SceneNode.h"
#include "Runtime/RenderNodes/ShadowCullData.h"
#include "Runtime/RenderNodes/Testing/TestRenderer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

namespace
{
// The shadow mode is shifted into its field of the flags: 0 casts nothing, 1 and 3 both cast. The
// node borrows the renderer, so the caller keeps it alive.
SceneNode CasterNode(BaseRenderer* renderer, int layer, uint32_t castShadows = 1)
{
    SceneNode node;
    node.renderer = renderer;
    node.layer = layer;
    node.flags = castShadows << SceneNode::kCastShadowsShift;
    return node;
}

typedef void (*CasterFilter)(IndexList&, const SceneNode*, const AABB*, const ShadowCasterCullData&);

// The indices come by value because the filter rewrites them in place, so the caller's list stays
// whole for the next filter. The filter leaves the number kept in list.size, and the resize drops
// the stale tail.
std::vector<int32_t> Kept(std::vector<int32_t> indices, CasterFilter filter, const std::vector<SceneNode>& nodes,
                          const std::vector<AABB>& bounds, const ShadowCasterCullData& data)
{
    IndexList list{indices.data(), uint32_t(indices.size()), uint32_t(indices.size())};
    filter(list, nodes.data(), bounds.data(), data);
    indices.resize(list.size);
    return indices;
}

TEST(ShadowCasterCulling, CandidatesByShadowModeLightmapLayerAndLayerDistance)
{
    TestRenderer plain(1), lightmapped(1), marked(1), unmarked(1);
    lightmapped.SetLightmap(3);
    marked.SetLightmap(kLightmapIndexFirstMarker);
    unmarked.SetLightmap(kLightmapIndexNone);
    struct Case
    {
        const char* name;
        BaseRenderer* renderer;
        uint32_t castShadows;
        bool excludeLightmapped;
        bool spherical;
        float distance;
        float centreZ;
        bool candidate;
    };
    // With distance 20 the plane lies at z = 18: a box at 19 touches it with its near face and
    // stays, while one at 19.5 starts at 18.5 and goes. The spherical test looks at the centre
    // alone: a box at 20.5 reaches back to 19.5 and is still rejected.
    const Case cases[] = {
        {"casts shadows", &plain, 1, false, false, 0, 50, true},
        {"shadows only is still a caster", &plain, 3, false, false, 0, 50, true},
        {"casts no shadows", &plain, 0, false, false, 0, 50, false},
        {"no renderer", nullptr, 1, false, false, 0, 50, false},
        {"lightmapped, excluded", &lightmapped, 1, true, false, 0, 50, false},
        {"lightmapped, not excluded", &lightmapped, 1, false, false, 0, 50, true},
        // Both markers mean no lightmap.
        {"index 0xFFFE, lightmapped excluded", &marked, 1, true, false, 0, 50, true},
        {"index 0xFFFF, lightmapped excluded", &unmarked, 1, true, false, 0, 50, true},
        {"spherical, distance 0 never culls", &plain, 1, false, true, 0, 500, true},
        {"spherical, within", &plain, 1, false, true, 20, 19.5f, true},
        {"spherical, centre beyond", &plain, 1, false, true, 20, 20.5f, false},
        {"planar, distance 0 never culls", &plain, 1, false, false, 0, 500, true},
        {"planar, the box reaches the plane", &plain, 1, false, false, 20, 19, true},
        {"planar, wholly beyond", &plain, 1, false, false, 20, 19.5f, false},
    };
    for (const Case& c : cases)
    {
        ShadowCasterCullData data;
        data.lightCullingMask = 1u << 4;
        data.excludeLightmapped = c.excludeLightmapped;
        data.sphericalLayerCulling = c.spherical;
        data.layerShadowCullDistances[4] = c.distance;
        // Planar: the plane at z = distance - 2, facing the camera.
        data.forwardPlaneNormal = Vector3f(0, 0, -1);
        data.forwardPlaneOffset = -2.0f;
        const SceneNode node = CasterNode(c.renderer, 4, c.castShadows);
        const AABB box(Vector3f(0, 0, c.centreZ), Vector3f(1, 1, 1));
        EXPECT_EQ(c.candidate, IsShadowCasterCandidate(data, node, box)) << c.name;
    }

    // The mask is the same as in the table, so only the layer, 5 instead of 4, can cause the
    // rejection.
    ShadowCasterCullData data;
    data.lightCullingMask = 1u << 4;
    EXPECT_FALSE(IsShadowCasterCandidate(data, CasterNode(&plain, 5), AABB(Vector3f(0, 0, 0), Vector3f(1, 1, 1))))
        << "a layer the light does not light";
}

TEST(ShadowCasterCulling, FiltersKeepCandidatesInTheLightsSphereAndFrustumInOrder)
{
    // The light's frustum is the clip cube turned 45 degrees about z. Node 3 is a rod lying just
    // outside its top face, along it: the rod's world box reaches in, the rod does not.
    const Quaternionf turn = AxisAngleToQuaternion(Vector3f(0, 0, 1), 0.78539819f);
    ShadowCasterCullData data;
    // World space is turned back by 45 degrees to reach clip space, which leaves the frustum
    // planes turned forward by 45 degrees in the world.
    data.lightViewProjection.MakeTRS(Vector3f(0, 0, 0), Inverse(turn), Vector3f(1, 1, 1));
    ExtractProjectionPlanes(data.lightViewProjection, data.lightFrustum);
    data.lightSphere = Sphere{Vector3f(0, 0, 0), 2.0f};

    const AABB small(Vector3f(0, 0, 0), Vector3f(0.2f, 0.2f, 0.2f));
    const AABB rod(Vector3f(0, 0, 0), Vector3f(1, 0.05f, 0.05f));
    // Node 1 lies outside the sphere of radius 2 and node 2 casts no shadows. Node 3 is 1.2 out
    // along the turned y axis and 0.05 thick to each side, so it begins at 1.15, past the face at
    // 1, while its world box comes as near as 0.15.
    const struct
    {
        Vector3f position;
        Quaternionf rotation;
        AABB local;
        uint32_t castShadows;
    } placed[5] = {
        {Vector3f(0, 0, 0), Quaternionf::identity, small, 1},
        {Vector3f(5, 0, 0), Quaternionf::identity, small, 1},
        {Vector3f(0.1f, 0, 0), Quaternionf::identity, small, 0},
        {RotateVectorByQuat(turn, Vector3f(0, 1.2f, 0)), turn, rod, 1},
        {RotateVectorByQuat(turn, Vector3f(0, 0.5f, 0)), turn, rod, 3},
    };
    // The nodes hold raw pointers to these renderers. Each renderer has its own allocation, so
    // growing the vector does not move it.
    std::vector<std::unique_ptr<TestRenderer>> renderers;
    std::vector<SceneNode> nodes;
    std::vector<AABB> bounds;
    for (size_t i = 0; i < 5; ++i)
    {
        renderers.push_back(std::make_unique<TestRenderer>(1));
        TransformInfo& info = renderers[i]->GetWritableTransformInfo();
        info.worldMatrix.MakeTRS(placed[i].position, placed[i].rotation, Vector3f(1, 1, 1));
        info.localAABB = placed[i].local;
        AABB world;
        TransformAABB(placed[i].local, info.worldMatrix, world);
        nodes.push_back(CasterNode(renderers[i].get(), 0, placed[i].castShadows));
        bounds.push_back(world);
    }
    ASSERT_TRUE(AABBInsideAllPlanes(bounds[3], data.lightFrustum, kPlaneFrustumCount))
        << "the rod's world box must reach into the frustum for the local test to matter";

    // The list runs downwards, so a filter that sorted its result would fail the comparisons.
    const std::vector<int32_t> all = {4, 3, 2, 1, 0};
    EXPECT_EQ((std::vector<int32_t>{4, 3, 1, 0}), Kept(all, &FilterShadowCasters, nodes, bounds, data));
    EXPECT_EQ((std::vector<int32_t>{4, 3, 0}), Kept(all, &FilterShadowCastersInSphere, nodes, bounds, data));
    EXPECT_EQ((std::vector<int32_t>{4, 0}), Kept(all, &FilterShadowCastersInFrustum, nodes, bounds, data));
}

TEST(ShadowCasterCulling, CasterBoundsSpanTheListedBoxesAndAnEmptyListGivesTheEmptyBox)
{
    const AABB boxes[] = {AABB(Vector3f(0, 0, 0), Vector3f(1, 1, 1)), AABB(Vector3f(10, 0, 0), Vector3f(1, 2, 1)),
                          AABB(Vector3f(-3, 4, 5), Vector3f(0.5f, 0.5f, 0.5f))};
    // Box 1 is left out: counting it would make the largest x 11 instead of 1. Box 2 gives the
    // smallest x, -3 - 0.5 = -3.5.
    int32_t indices[] = {2, 0};
    const MinMaxAABB two = ComputeCasterBounds(boxes, IndexList{indices, 2, 2});
    EXPECT_EQ(Vector3f(-3.5f, -1, -1), two.m_Min);
    EXPECT_EQ(Vector3f(1, 4.5f, 5.5f), two.m_Max);

    // Plus infinity as minimum and minus infinity as maximum is the neutral start for growing a
    // box: the first point taken in replaces both.
    const MinMaxAABB none = ComputeCasterBounds(boxes, IndexList{indices, 0, 2});
    for (int axis = 0; axis < 3; ++axis)
    {
        EXPECT_TRUE(std::isinf(none.m_Min[axis]) && none.m_Min[axis] > 0) << axis;
        EXPECT_TRUE(std::isinf(none.m_Max[axis]) && none.m_Max[axis] < 0) << axis;
    }
}

TEST(ShadowCasterCulling, ReceiversWithinTheShadowRangeByPlaneOrSphere)
{
    struct Case
    {
        const char* name;
        bool sphere;
        Vector3f centre;
        bool inRange;
    };
    // The plane keeps z up to 40, so a box at 41 touches it; the sphere ends at z = 30. On the
    // diagonal, a centre 14.5 away in y and z has its nearest point 13.5 away in each, squared
    // distance 364.5 and under 400. At 15.5 that becomes 420.5, which is out.
    const Case cases[] = {
        {"in front of the range plane", false, Vector3f(0, 0, 30), true},
        {"reaching the range plane", false, Vector3f(0, 0, 41), true},
        {"wholly beyond the range plane", false, Vector3f(0, 0, 41.5f), false},
        {"centre within the sphere", true, Vector3f(0, 0, 29), true},
        {"box reaching into the sphere", true, Vector3f(0, 0, 30.9f), true},
        {"outside the sphere", true, Vector3f(0, 0, 31.2f), false},
        // On a diagonal the box reaches in only with its corner.
        {"corner in the sphere", true, Vector3f(0, 14.5f, 24.5f), true},
        {"corner outside the sphere", true, Vector3f(0, 15.5f, 25.5f), false},
    };
    for (const Case& c : cases)
    {
        ShadowCullData data;
        data.useSphereCulling = c.sphere;
        data.shadowRangePlane = Plane(Vector3f(0, 0, -1), 40);
        data.shadowCullCenter = Vector3f(0, 0, 10);
        data.shadowCullRadius = 20;
        // The squared radius is a field of its own and has to agree with the radius above.
        data.shadowCullSquareRadius = 400;
        EXPECT_EQ(c.inRange, IsObjectInShadowRange(data, AABB(c.centre, Vector3f(1, 1, 1)))) << c.name;
    }
}
} // namespace
