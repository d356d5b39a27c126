/*
 * Tests shadow caster culling at three levels: the planes that bound what can shadow the camera's
 * view, the jobs that filter renderer nodes against a light, and the masks that say which cascades
 * a caster may shadow. The plane and mask tests call their functions directly on a fixed forward
 * camera. The job tests go through a fixture that holds nodes, bounds and cull results: nodes and
 * lights are added first, then the cull is scheduled, waited on and read back. Bounds follow the
 * nodes index by index, and kept casters are reported as those indices.
 */
#include "Runtime/Core/Allocator/Allocation.h"
#include "Runtime/Core/Jobs/JobSystem.h"
#include "Runtime/GI/ShadowCasterCulling.h"
#include "Runtime/GI/ShadowSplits.h"
#include "Runtime/GI/SharedLightData.h"
#include "Runtime/GI/Testing/ShadowCullingTestSupport.h"
#include "Runtime/RenderNodes/CullResults.h"
#include "Runtime/RenderNodes/SceneNode.h"
#include "Runtime/RenderNodes/Testing/TestRenderer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <iterator>
#include <memory>
#include <vector>

namespace
{
// A camera at the origin looking down +z, 60 degrees, clip planes 1 and 100.
ShadowCullData ForwardCamera(float shadowDistance = 50.0f)
{
    return MakeShadowCullData(Vector3f(0, 0, 0), Vector3f(0, 0, 1), 60.0f, 1.0f, 100.0f, shadowDistance);
}

// The light vector means two things here: for a directional light the tests pass the direction the
// light travels, for a point light its position. The result is the number of planes written to the
// array, which callers size with kMaxShadowCullingPlanes. The default skip of 0 leaves out no
// camera plane.
int BuildPlanes(const ShadowCullData& cull, int32_t lightType, const Vector3f& lightVector, Plane* planes,
                uint32_t skip = 0)
{
    return BuildShadowCasterCullingPlanes(false, cull.cameraPlanes, cull.clipToWorld, cull.cameraPosition, lightType,
                                          lightVector, planes, skip, 1.0f, cull.shadowFarRatio);
}

// Plane normals point inwards, so a negative distance is outside. The 1e-3 slack lets a point on a
// plane count as inside in spite of rounding. With a count of 0 every point is inside.
bool InsideAll(const Plane* planes, int count, const Vector3f& p)
{
    for (int i = 0; i < count; ++i)
        if (planes[i].GetDistanceToPoint(p) < -1e-3f)
            return false;
    return true;
}

TEST(ShadowCasterCullingPlanes, ADirectionalLightFromAboveKeepsWhatShadowsTheViewAndNothingBelowOrBeside)
{
    const ShadowCullData cull = ForwardCamera();
    Plane planes[kMaxShadowCullingPlanes];
    const int count = BuildPlanes(cull, kLightDirectional, Vector3f(0, -1, 0), planes);
    // The bottom plane faces the light; the edges of the bottom face with left, right, near and
    // the shadow distance's far end are its silhouette.
    EXPECT_EQ(5, count);
    struct Case
    {
        const char* name;
        Vector3f point;
        bool inside;
    };
    // A 60 degree view is about 11.5 units high on each side of the axis at depth 20, so y = -40
    // is well below it and y = 500 is kept only because no plane closes the volume towards the
    // light. The last case, at depth 70, is before the camera's far clip at 100 but past the
    // shadow distance of 50.
    const Case cases[] = {
        {"inside the view", Vector3f(0, 0, 20), true},
        {"high above the view, towards the light", Vector3f(0, 500, 20), true},
        {"below the view", Vector3f(0, -40, 20), false},
        {"above, but left of the view", Vector3f(-60, 200, 20), false},
        {"above, but behind the camera", Vector3f(0, 200, -5), false},
        {"above, beyond the shadow distance", Vector3f(0, 200, 70), false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.inside, InsideAll(planes, count, c.point)) << c.name;
}

TEST(ShadowCasterCullingPlanes, ALightAlmostAlongAnEdgeGivesNoSilhouetteThroughIt)
{
    const ShadowCullData cull = ForwardCamera();
    Vector3f corners[8];
    GetFrustumCorners(cull.clipToWorld, corners);
    // Corners 0 and 4 share the edge of the left and bottom planes.
    const Vector3f edge = Normalize(corners[4] - corners[0]);
    const Vector3f left = cull.cameraPlanes[kShadowPlaneLeft].normal;
    const Vector3f bottom = cull.cameraPlanes[kShadowPlaneBottom].normal;
    Plane planes[kMaxShadowCullingPlanes];
    // Subtracting the left normal and adding the bottom one makes the light face one plane and not
    // the other, so their shared edge is on the silhouette both times. At 1e-5 the light and the
    // edge are too close to parallel to span a reliable plane, and that plane is left out; at 0.05
    // it is built. Hence exactly one plane more in the slanted case.
    const int nearlyParallel =
        BuildPlanes(cull, kLightDirectional, Normalize(edge - left * 1e-5f + bottom * 1e-5f), planes);
    const int slanted = BuildPlanes(cull, kLightDirectional, Normalize(edge - left * 0.05f + bottom * 0.05f), planes);
    EXPECT_EQ(slanted, nearlyParallel + 1);
}

TEST(ShadowCasterCullingPlanes, PointLightsInsideAndJustOutsideTheLeftPlane)
{
    const ShadowCullData cull = ForwardCamera();
    Plane planes[kMaxShadowCullingPlanes];
    EXPECT_EQ(6, BuildPlanes(cull, kLightPoint, Vector3f(0, 0, 20), planes)) << "inside: every plane, no edges";

    const Plane leftPlane = cull.cameraPlanes[kShadowPlaneLeft];
    // 0.005 outside the left plane, level with the view's centre.
    const Vector3f onLeft = Vector3f(0, 0, 20) - leftPlane.normal * (leftPlane.GetDistanceToPoint(Vector3f(0, 0, 20)));
    const Vector3f light = onLeft - leftPlane.normal * 0.005f;
    const int count = BuildPlanes(cull, kLightPoint, light, planes);
    bool pushedLeft = false;
    int throughLight = 0;
    for (int i = 0; i < count; ++i)
    {
        // A light outside a plane could have casters between itself and the view that the plane
        // would cut off, so every returned plane must have the light on its inner side or on it.
        EXPECT_GE(planes[i].GetDistanceToPoint(light), -1e-4f) << "the light lies inside plane " << i;
        // Distance to a plane is the dot product with the normal plus the plane's distance term.
        // The light is at -0.005 from the left plane, so raising that term by 0.005 shifts the
        // plane outwards until it passes through the light.
        if (Dot(planes[i].normal, leftPlane.normal) > 0.9999f)
            pushedLeft = std::fabs(planes[i].distance - (leftPlane.distance + 0.005f)) < 1e-4f;
        // Planes are matched by normal alone, so the pushed left plane still counts as a camera
        // plane although its distance has changed. What remains are planes built from an edge and
        // the light.
        bool isCameraPlane = false;
        for (const Plane& p : cull.cameraPlanes)
            isCameraPlane |= Dot(p.normal, planes[i].normal) > 0.9999f;
        if (!isCameraPlane)
        {
            EXPECT_NEAR(0.0f, planes[i].GetDistanceToPoint(light), 1e-3f) << "silhouette plane " << i;
            ++throughLight;
        }
    }
    EXPECT_TRUE(pushedLeft);
    EXPECT_EQ(0, throughLight) << "the pushed plane is too close to the light to bound a silhouette";

    // Farther out the left plane is dropped and its edges bound the casters through the light.
    const Vector3f farLight = onLeft - leftPlane.normal * 5.0f;
    const int farCount = BuildPlanes(cull, kLightPoint, farLight, planes);
    int silhouettes = 0;
    for (int i = 0; i < farCount; ++i)
    {
        // No returned plane may still have the left normal: at 5 units the plane is removed, not
        // pushed out as it was at 0.005.
        EXPECT_LT(Dot(planes[i].normal, leftPlane.normal), 0.9999f);
        bool isCameraPlane = false;
        for (const Plane& p : cull.cameraPlanes)
            isCameraPlane |= Dot(p.normal, planes[i].normal) > 0.9999f;
        if (!isCameraPlane)
        {
            EXPECT_NEAR(0.0f, planes[i].GetDistanceToPoint(farLight), 1e-3f);
            ++silhouettes;
        }
    }
    EXPECT_EQ(4, silhouettes) << "the left plane's edges with bottom, top, near and far";
}

TEST(ShadowCasterCullingPlanes, SkippedPlanesAreNeitherAddedNorWalked)
{
    const ShadowCullData cull = ForwardCamera();
    Plane planes[kMaxShadowCullingPlanes];
    // Each skip bit removes a plane both as a bound and as a source of silhouette edges, which is
    // why the counts below fall by more than the planes skipped.
    const uint32_t sides = ShadowPlaneSkipBit(kShadowPlaneLeft) | ShadowPlaneSkipBit(kShadowPlaneRight) |
                           ShadowPlaneSkipBit(kShadowPlaneBottom) | ShadowPlaneSkipBit(kShadowPlaneTop);
    // A light shining back at the camera: the near and side planes face it, the far one does
    // not. Skipping the sides leaves the near plane and the far plane's four edges; skipping the
    // far plane too leaves its edges out, and skipping the near plane leaves nothing.
    const uint32_t far = ShadowPlaneSkipBit(kShadowPlaneFar);
    const uint32_t nearPlane = ShadowPlaneSkipBit(kShadowPlaneNear);
    EXPECT_EQ(5, BuildPlanes(cull, kLightDirectional, Vector3f(0, 0, -1), planes, sides));
    EXPECT_EQ(1, BuildPlanes(cull, kLightDirectional, Vector3f(0, 0, -1), planes, sides | far));
    EXPECT_EQ(0, BuildPlanes(cull, kLightDirectional, Vector3f(0, 0, -1), planes, sides | far | nearPlane));
}

// One renderer source of boxes on a grid, a visible light and a cull results record for it.
class ShadowCasterCullingJobsTest : public ::testing::Test
{
protected:
    ShadowCasterCullingJobsTest() { Reset(); }

    // A fresh cull results without records and an empty renderer source.
    void Reset()
    {
        m_Nodes.clear();
        m_Bounds.clear();
        m_Renderers.clear();
        m_ResultsHolder = std::make_unique<CullResults>();
        m_ResultsHolder->shadowCullData = VIREL_NEW(ShadowCullData, kMemTempJobAlloc)(ForwardCamera());
    }

    // The renderer only gets a translation, so its local box around the origin and the world box
    // in m_Bounds describe the same volume. castShadows is shifted straight into the flags and is
    // meant to be 0 or 1.
    void AddNode(const Vector3f& center, float extent, int layer = 0, uint32_t castShadows = 1)
    {
        // The spot test also checks the renderer's local box in its own space.
        m_Renderers.push_back(std::make_unique<TestRenderer>(1));
        TransformInfo& info = m_Renderers.back()->GetWritableTransformInfo();
        info.worldMatrix.MakeTranslation(center);
        info.localAABB = AABB(Vector3f(0, 0, 0), Vector3f(extent, extent, extent));
        SceneNode node;
        node.renderer = m_Renderers.back().get();
        node.layer = layer;
        node.flags = castShadows << SceneNode::kCastShadowsShift;
        m_Nodes.push_back(node);
        m_Bounds.push_back(AABB(center, Vector3f(extent, extent, extent)));
    }

    // Builds the visible light and its culling record by hand, without AddShadowCullingRecords, so
    // the eligibility rules play no part in the culling tests.
    void AddLight(int32_t type, const Vector3f& position, const Vector3f& forward, float range, float spotAngle = 60.0f,
                  uint32_t cullingMask = 0xFFFFFFFFu)
    {
        SharedLightData* shared = VIREL_NEW(SharedLightData, kMemTempJobAlloc)(kMemTempJobAlloc);
        shared->Reset();
        shared->m_Type = type;
        shared->m_Range = range;
        shared->m_SpotAngle = spotAngle;
        shared->m_CullingMask = cullingMask;
        shared->m_Shadows.m_Type = 1;
        Matrix4x4f lightToWorld;
        // A light shines along its local +z, so the rotation takes that axis to the wanted
        // direction.
        lightToWorld.MakeTRS(position, FromToRotation(Vector3f(0, 0, 1), forward), Vector3f(1, 1, 1));
        shared->SetLightToWorld(lightToWorld);
        // Comes after the type, range, angle and transform are set, so that anything derived from
        // them uses the final values.
        shared->Precalc();
        VisibleLight visible;
        visible.sharedLight = shared;
        visible.type = type;
        // Light and record refer to each other by index. The shadow index is the record count
        // before the push, the record's light index is the light count minus one after it;
        // reordering these lines would shift the links by one.
        visible.shadowIndex = int32_t(Results().shadowedLights.size());
        Results().activeLights.lights.push_back(visible);
        ShadowedLightCulling record;
        record.visibleLightIndex = int32_t(Results().activeLights.lights.size() - 1);
        Results().shadowedLights.push_back(record);
    }

    // Culls every record and answers the first one's casters of source 0.
    std::vector<int32_t> Cull()
    {
        SceneCullingParameters camera;
        // The camera accepts all layers, so a node rejected by layer can only have been rejected
        // by the light's own mask.
        camera.cullingMask = 0xFFFFFFFFu;
        // Only pointers into the fixture's vectors are passed on. No node may be added until the
        // fences are done, since growth would move the arrays under the jobs.
        camera.renderers[kStaticRenderers] =
            RenderNodeSource{m_Nodes.data(), m_Bounds.data(), uint32_t(m_Nodes.size())};
        PrepareShadowCasterCulling(camera, Results());
        // The lists and bounds are written by jobs, so every record's fence is waited on before
        // anything is read.
        for (ShadowedLightCulling& record : Results().shadowedLights)
            WaitForJobTicket(record.fence);
        const IndexList& list = Results().shadowedLights[0].casters[kStaticRenderers];
        return std::vector<int32_t>(list.indices, list.indices + list.size);
    }

    // Held by pointer so that a renderer keeps its address, which its node stores, when this
    // vector grows.
    std::vector<std::unique_ptr<TestRenderer>> m_Renderers;
    std::vector<SceneNode> m_Nodes;
    // Entry i is the world box of m_Nodes[i]; AddNode appends to both.
    std::vector<AABB> m_Bounds;
    CullResults& Results() { return *m_ResultsHolder; }

    std::unique_ptr<CullResults> m_ResultsHolder;
};

TEST_F(ShadowCasterCullingJobsTest, ManyCastersCulledInJobsMatchOnePlainPassInOrderWithTheirBounds)
{
    // Over four jobs' worth of boxes: a plane of them above, in and below the view, some
    // casting no shadows and some on a layer the light does not light.
    int index = 0;
    // Gives 120 by 140, or 16800, boxes. The index runs on across rows and drives height, layer
    // and shadow flag: index 22 is at y = -20 on layer 3, index 26 at y = 20 without shadows.
    for (int x = -60; x < 60; x += 1)
        for (int z = -10; z < 130; z += 1, ++index)
            AddNode(Vector3f(float(x), float((index % 7) * 10 - 30), float(z)), 0.4f, index % 11 == 0 ? 3 : 0,
                    index % 13 == 0 ? 0 : 1);
    ASSERT_GT(m_Nodes.size(), 4 * kMinShadowCasterCandidatesPerJob);
    AddLight(kLightDirectional, Vector3f(0, 0, 0), Vector3f(0.3f, -1.0f, 0.2f), 10.0f, 60.0f, ~(1u << 3));
    const std::vector<int32_t> kept = Cull();

    const ShadowedLightCulling& record = Results().shadowedLights[0];
    const SceneCullingParameters& light = record.cullingParameters;
    ASSERT_GT(light.cullingPlaneCount, 0);
    EXPECT_EQ(~(1u << 3), light.cullingMask);
    // The reference pass uses the planes the cull itself produced, so this checks filtering, order
    // and merging across jobs, while the planes have their own tests.
    std::vector<int32_t> expected;
    MinMaxAABB bounds;
    for (size_t i = 0; i < m_Nodes.size(); ++i)
    {
        const bool casts = (m_Nodes[i].flags & SceneNode::kCastShadowsMask) != 0 && m_Nodes[i].layer != 3;
        if (casts && AABBInsideAllPlanes(m_Bounds[i], light.cullingPlanes, light.cullingPlaneCount))
        {
            expected.push_back(int32_t(i));
            bounds.Encapsulate(MinMaxAABB(m_Bounds[i]));
        }
    }
    ASSERT_FALSE(expected.empty());
    // Guards against planes so loose that keeping nearly everything would still match.
    EXPECT_LT(expected.size(), m_Nodes.size() / 2);
    // Compares order too: the jobs' results must be joined in ascending node index, whichever job
    // finishes first.
    EXPECT_EQ(expected, kept);
    // Exact equality works because merging boxes only takes minima and maxima, which give the same
    // values in any grouping.
    EXPECT_EQ(bounds.m_Min, record.casterBounds.m_Min);
    EXPECT_EQ(bounds.m_Max, record.casterBounds.m_Max);
}

TEST_F(ShadowCasterCullingJobsTest, SpotAndPointLightsKeepOnlyCastersInTheirVolume)
{
    struct Case
    {
        const char* name;
        int32_t type;
        Vector3f position;
        Vector3f forward;
        std::vector<int32_t> kept;
    };
    // Node 0 under the light, 1 beside it outside a 30 degree cone but within 10, 2 beyond
    // the range, 3 just behind the light; all inside the camera's view, which holds the light.
    const Case cases[] = {
        {"spot light", kLightSpot, Vector3f(0, 10, 20), Vector3f(0, -1, 0), {0}},
        {"point light", kLightPoint, Vector3f(0, 10, 20), Vector3f(0, -1, 0), {0, 1, 3}},
    };
    for (const Case& c : cases)
    {
        // Cull answers for the first record only, so without a reset the second case would read
        // the spot light's casters again.
        Reset();
        AddNode(Vector3f(0, 4, 20), 0.5f);
        AddNode(Vector3f(6, 8, 20), 0.5f);
        AddNode(Vector3f(0, -8, 20), 0.5f);
        AddNode(Vector3f(0, 11, 20), 0.5f);
        AddLight(c.type, c.position, c.forward, 10.0f, 30.0f);
        EXPECT_EQ(c.kept, Cull()) << c.name;
    }
}

TEST_F(ShadowCasterCullingJobsTest, OnlyShadowEligibleLightsWithShadowsGetARecordInOrder)
{
    struct Case
    {
        bool eligible;
        int32_t shadowType;
        int32_t shadowIndex;
    };
    // Lights 0 and 3 qualify and get records 0 and 1, numbered without gaps; the two between them
    // must end with -1. Shadow types 1 and 2 both count as having shadows, 0 does not.
    const Case cases[] = {{true, 1, 0}, {false, 1, -1}, {true, 0, -1}, {true, 2, 1}};
    for (const Case& c : cases)
    {
        SharedLightData* shared = VIREL_NEW(SharedLightData, kMemTempJobAlloc)(kMemTempJobAlloc);
        shared->Reset();
        shared->m_Shadows.m_Type = c.shadowType;
        VisibleLight visible;
        visible.sharedLight = shared;
        visible.shadowEligible = c.eligible;
        // Neither a valid result here nor the -1 for no record, so a light that is passed over
        // without being written fails the test.
        visible.shadowIndex = 7;
        Results().activeLights.lights.push_back(visible);
    }
    AddShadowCullingRecords(Results());
    ASSERT_EQ(2u, Results().shadowedLights.size());
    for (size_t i = 0; i < std::size(cases); ++i)
    {
        EXPECT_EQ(cases[i].shadowIndex, Results().activeLights.lights[i].shadowIndex) << i;
        if (cases[i].shadowIndex >= 0)
        {
            EXPECT_EQ(int32_t(i), Results().shadowedLights[size_t(cases[i].shadowIndex)].visibleLightIndex) << i;
        }
    }
    // Empty bounds are inverted, with the minimum above the maximum, so the first box merged in
    // replaces both.
    const MinMaxAABB& bounds = Results().shadowedLights[0].casterBounds;
    EXPECT_GT(bounds.m_Min.x, bounds.m_Max.x) << "a new record's bounds are empty";
}

// With no nodes the source has size 0, yet the record's fence must still complete and its bounds
// must stay inverted.
TEST_F(ShadowCasterCullingJobsTest, ALightWithoutCandidatesLeavesEmptyListsAndEmptyBounds)
{
    AddLight(kLightDirectional, Vector3f(0, 0, 0), Vector3f(0, -1, 0), 10.0f);
    EXPECT_TRUE(Cull().empty());
    const MinMaxAABB& bounds = Results().shadowedLights[0].casterBounds;
    EXPECT_GT(bounds.m_Min.x, bounds.m_Max.x);
}

// Four splits of the forward camera's first 40 units, as the cascade job leaves them.
void FourSplits(ShadowSplit splits[4])
{
    // Neighbouring splits share a boundary, so split k covers distances[k] to distances[k + 1];
    // split 3 runs from 20 to 40.
    const float distances[5] = {1, 5, 10, 20, 40};
    for (int k = 0; k < 4; ++k)
    {
        splits[k] = ShadowSplit();
        splits[k].used = true;
        splits[k].nearDistance = distances[k];
        splits[k].farDistance = distances[k + 1];
    }
}

// The extent is a half size: centre z = 12 with extent 1 spans 11 to 13. The mask functions
// overwrite the range's cascadeMask.
ShadowCasterRange RangeAround(const Vector3f& center, float extent)
{
    return ShadowCasterRange{0, AABB(center, Vector3f(extent, extent, extent)), true, 0, 1, 0};
}

TEST(ShadowCasterCascadeMasks, CloseFitClearsTheCascadesWhosePlanesExcludeTheCaster)
{
    const ShadowCullData cull = ForwardCamera(40.0f);
    ShadowSplit splits[4];
    FourSplits(splits);
    Matrix4x4f lightToWorld;
    // The light shines back towards the camera.
    const Vector3f direction(0, -0.2f, -1.0f);
    // The matrix and the separately passed direction must describe the same light, so both are
    // made from the same normalized vector.
    lightToWorld.MakeTRS(Vector3f(0, 0, 0), FromToRotation(Vector3f(0, 0, 1), Normalize(direction)), Vector3f(1, 1, 1));
    struct Case
    {
        const char* name;
        ShadowCasterRange range;
        uint32_t mask;
    };
    Case cases[] = {
        // Lying wholly before cascade 3 (from 20), it shadows nothing there.
        {"between the camera and cascade 3", RangeAround(Vector3f(0, 0, 12), 1.0f), 1 | 2 | 4},
        {"in cascade 3", RangeAround(Vector3f(0, 0, 30), 1.0f), 8},
        {"across cascades 2 and 3", RangeAround(Vector3f(0, 0, 20), 1.0f), 4 | 8},
    };
    for (Case& c : cases)
    {
        ComputeCasterCascadeMasks(&c.range, 1, splits, 4, lightToWorld, Normalize(direction), cull,
                                  kShadowProjectionCloseFit);
        // Bit 3 must match exactly, while for the lower cascades only the expected bits are
        // required. Extra low bits are allowed because this light carries shadows towards the
        // camera: a caster at z = 30 may be kept for nearer cascades too.
        EXPECT_EQ(c.mask & 8u, c.range.cascadeMask & 8u) << c.name;
        EXPECT_EQ(c.mask, c.range.cascadeMask & c.mask) << c.name << ": the cascades it overlaps stay set";
    }

    // The box spans z = 11 to 13, beyond the only split's 1 to 5, and the mask must still be
    // exactly 1.
    ShadowCasterRange single = RangeAround(Vector3f(0, 0, 12), 1.0f);
    ComputeCasterCascadeMasks(&single, 1, splits, 1, lightToWorld, Normalize(direction), cull,
                              kShadowProjectionCloseFit);
    EXPECT_EQ(1u, single.cascadeMask) << "one split with close fit keeps mask 1";
}

TEST(ShadowCasterCascadeMasks, StableFitGivesTheCascadesWhoseSpheresTheSweptCasterReaches)
{
    const ShadowCullData cull = ForwardCamera(40.0f);
    ShadowSplit splits[2];
    // Two spheres along the view: near one about z = 5, far one about z = 25.
    splits[0].used = true;
    splits[0].sphereCenter = Vector3f(0, 0, 5);
    splits[0].sphereRadius = 5.0f;
    splits[1].used = true;
    splits[1].sphereCenter = Vector3f(0, 0, 25);
    splits[1].sphereRadius = 15.0f;
    splits[0].nearDistance = 1;
    splits[0].farDistance = 10;
    splits[1].nearDistance = 10;
    splits[1].farDistance = 40;
    Matrix4x4f lightToWorld;
    const Vector3f down(0, -1, 0);
    lightToWorld.MakeTRS(Vector3f(0, 0, 0), FromToRotation(Vector3f(0, 0, 1), down), Vector3f(1, 1, 1));
    struct Case
    {
        const char* name;
        Vector3f center;
        uint32_t mask;
    };
    // The light points straight down, so sweeping a caster leaves x and z unchanged and only the
    // horizontal distance to each sphere's centre matters. At z = 5 the far centre is 20 away,
    // more than its radius of 15 plus the small box; at z = 30 it is 5 away and the near one 25.
    // At x = 40 both are out of reach, and the mask may become 0.
    const Case cases[] = {
        {"above the near sphere", Vector3f(0, 3, 5), 1},
        {"above the far sphere", Vector3f(0, 3, 30), 2},
        {"beside both", Vector3f(40, 0, 5), 0},
    };
    for (const Case& c : cases)
    {
        ShadowCasterRange range = RangeAround(c.center, 0.5f);
        ComputeCasterCascadeMasks(&range, 1, splits, 2, lightToWorld, down, cull, kShadowProjectionStableFit);
        EXPECT_EQ(c.mask, range.cascadeMask) << c.name;
    }
}
} // namespace
