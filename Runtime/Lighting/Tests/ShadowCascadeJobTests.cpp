/*
 * Checks the cascade computation for directional, spot and point lights by filling a
 * ShadowMapJobData, running ComputeShadowCascades on it and reading the results back from the same
 * object. A test calls NewData first, then adds casters, then computes, because the casters go
 * into the job data that NewData has just created. The checks cover the draw list, the caster
 * bounds, the split matrices with their tiles, texel snapping and reversed depth. They mostly
 * project known world points through the resulting matrices instead of comparing matrix elements.
 * The last test runs the same input through the job system and expects identical output.
 */
#include "Runtime/Lighting/ShadowCascadeJob.h"

#include "Runtime/Core/Jobs/JobSystem.h"
#include "Runtime/GI/SharedLightData.h"
#include "Runtime/GI/Testing/ShadowCullingTestSupport.h"
#include "Runtime/Lighting/Tests/RenderLoopTestScene.h"

#include <gtest/gtest.h>

#include <cmath>
#include <iterator>
#include <memory>

namespace
{
using namespace render_loop_test;

// A camera 2 above the plane y = 0 looking 25 degrees down along it, so that the plane shows
// from just ahead of it to the horizon.
const Vector3f kCameraPosition(0, 2, -10);
// Unit length, (0, -sin 25°, cos 25°), so a dot product with it gives a distance along the view in
// world units. The cascade test relies on this when it turns a depth into a point on the plane.
const Vector3f kCameraForward(0, -0.42261826f, 0.90630779f);
// The shadow distance is the only thing callers vary. The near plane of 0.3 matters to the test
// that passes a shorter distance of 0.2.
ShadowCullData SceneCamera(float shadowDistance)
{
    return MakeShadowCullData(kCameraPosition, kCameraForward, 60.0f, 0.3f, 100.0f, shadowDistance, 1.5f);
}

// Takes a world point to shadow-map coordinates, where x and y run from 0 to 1 across the whole
// map and not across one tile. The divide by w is needed for the perspective matrices of spot
// lights.
Vector3f Project(const Matrix4x4f& worldToShadow, const Vector3f& p)
{
    const Vector4f v = worldToShadow.MultiplyVector4(Vector4f(p.x, p.y, p.z, 1.0f));
    return Vector3f(v.x / v.w, v.y / v.w, v.z / v.w);
}

// Holds one job at a time in m_Data, while the lights of all the jobs a test makes collect in
// m_Lights until TearDown.
class ShadowCascadeJobTest : public RenderLoopTestScene
{
protected:
    void SetUp() override
    {
        RenderLoopTestScene::SetUp();
        // Only the first shader has a SHADOWCASTER pass, so slots with m_NoCaster must leave no
        // entry in the draw list.
        m_Caster = MaterialOf(MakeShader("Test/Caster", 2000, {{{"FORWARDBASE", 1}, {"SHADOWCASTER", 5}}}));
        m_NoCaster = MaterialOf(MakeShader("Test/NoCaster", 2000, {{{"FORWARDBASE", 1}}}));
    }
    void TearDown() override
    {
        // The job data goes first: its nodes point at slots and materials from the base scene, and
        // it points at one of the lights released next.
        m_Data.reset();
        for (SharedLightData* light : m_Lights)
            light->Release();
        RenderLoopTestScene::TearDown();
    }

    // Replaces m_Data, so a reference returned by an earlier call dangles unless the test has
    // moved the old data out. The casters go with it and have to be added again. The light stays
    // alive in m_Lights.
    ShadowMapJobData& NewData(int32_t type, const Vector3f& position, const Vector3f& forward, int cascades = 1,
                              int32_t mode = kShadowProjectionCloseFit, float shadowDistance = 40.0f)
    {
        SharedLightData* light = VIREL_NEW(SharedLightData, kMemTempJobAlloc)(kMemTempJobAlloc);
        light->Reset();
        light->m_Type = type;
        light->m_Range = 20.0f;
        light->m_SpotAngle = 60.0f;
        light->m_Shadows.m_Type = 1;
        Matrix4x4f lightToWorld;
        // The light shines along its local +z axis, so the rotation takes +z to the wanted
        // direction. The direction need not be unit length, as it is normalised here.
        lightToWorld.MakeTRS(position, FromToRotation(Vector3f(0, 0, 1), Normalize(forward)), Vector3f(1, 1, 1));
        light->SetLightToWorld(lightToWorld);
        // Comes after the type, range, angle and matrix are set, so that whatever it derives is
        // derived from this light's values.
        light->Precalc();
        m_Lights.push_back(light);

        m_Data = std::make_unique<ShadowMapJobData>(kMemTempJobAlloc);
        ShadowMapJobData& data = *m_Data;
        data.light = light;
        data.cullData = SceneCamera(shadowDistance);
        data.cameraProjection = data.cullData.projectionNearFar;
        data.projectionMode = mode;
        data.cascadeCount = cascades;
        data.width = 1024;
        // Keeps the tiles square: two cascades share 1024 x 512 as two tiles of 512, four share
        // 1024 x 1024 as two rows of two.
        data.height = cascades == 2 ? 512 : 1024;
        // Boundaries of the cascades, cascade k lying between entries k and k + 1. With two
        // cascades the first takes 0 to 0.25 and the second 0.25 to 1. Unused entries repeat 1,
        // and a count other than 2 or 4 takes the first row.
        const float fractions[3][5] = {{0, 1, 1, 1, 1}, {0, 0.25f, 1, 1, 1}, {0, 0.067f, 0.2f, 0.467f, 1}};
        const int row = cascades == 4 ? 2 : cascades == 2 ? 1 : 0;
        for (int i = 0; i <= kMaxShadowCascades; ++i)
            data.splitFractions[i] = fractions[row][i];
        return data;
    }

    // A caster node of the job with its material slots (each holding a reference as built
    // nodes do).
    RenderNode& AddCaster(const Vector3f& center, float extent, std::initializer_list<SharedMaterialData*> slots)
    {
        return AddCaster(center, Vector3f(extent, extent, extent), slots);
    }
    // Appends a node to the current job's queue, so NewData must have run. The extent is half the
    // box's size: centre (0, 0, 5) with extent 1 spans z 4 to 6. A null material makes an empty
    // slot that still counts as one.
    RenderNode& AddCaster(const Vector3f& center, const Vector3f& extent,
                          std::initializer_list<SharedMaterialData*> slots)
    {
        RenderNodeQueue& queue = m_Data->casterNodes;
        const size_t index = queue.GetNodeArraySize();
        queue.ResizeNodes(index + 1);
        // Constructs the node in its array place, so every field not set below starts from its
        // default.
        RenderNode* node = new (&queue.GetNode(index)) RenderNode();
        node->worldAABB = AABB(center, extent);
        m_Slots.emplace_back();
        for (SharedMaterialData* material : slots)
        {
            if (material != nullptr)
                material->AddRef();
            m_Slots.back().push_back(RenderNodeMaterial{material, -1});
        }
        // Taken only after the last slot is pushed, since growing the vector can move its storage.
        node->materials = m_Slots.back().data();
        node->materialCount = int32_t(slots.size());
        queue.SetRendererNodeCount(uint32_t(index + 1));
        return *node;
    }

    // Cubes on the plane ahead of the camera, and the plane itself.
    void AddScene()
    {
        // The box is 0.1 thick with its top at y = 0, reaching from z -20 to 60. The cubes stand
        // on it at x -6, -3, 0, 3, 6 and z 2, 9, 16, 23, 30.
        AddCaster(Vector3f(0, -0.05f, 20), Vector3f(40, 0.05f, 40), {m_Caster});
        for (int i = 0; i < 5; ++i)
            AddCaster(Vector3f(float(i * 3 - 6), 1.0f, float(2 + i * 7)), 1.0f, {m_Caster});
    }

    SharedMaterialData* m_Caster = nullptr;
    SharedMaterialData* m_NoCaster = nullptr;
    std::vector<SharedLightData*> m_Lights;
    std::unique_ptr<ShadowMapJobData> m_Data;
};

// Node 0 has four slots, of which the null one and the one without a caster pass drop out, leaving
// sub-meshes 0 and 3. Node 1 yields nothing and so gets no range.
TEST_F(ShadowCascadeJobTest, TheDrawListHasOneEntryPerSlotWithACasterPassAndARangePerNodeWithEntries)
{
    ShadowMapJobData& data = NewData(kLightDirectional, Vector3f(0, 0, 0), Vector3f(0.3f, -1, 0.4f));
    AddCaster(Vector3f(0, 0, 5), 1.0f, {m_Caster, nullptr, m_NoCaster, m_Caster});
    AddCaster(Vector3f(1, 0, 5), 1.0f, {m_NoCaster});
    RenderNode& batched = AddCaster(Vector3f(2, 0, 5), 1.0f, {m_Caster, m_Caster, m_Caster});
    // Sub-meshes 4 and 5 for three slots: slot 0 draws 4, slot 1 draws 5, and slot 2 is held at 5.
    // The settings must be in place before the computation reads them.
    batched.settings.firstSubMesh = 4;
    batched.settings.subMeshCount = 2;
    ComputeShadowCascades(data);

    struct Expected
    {
        uint32_t node;
        uint32_t subMesh;
    };
    // Slots past a static batch's sub-meshes draw its last one.
    const Expected expected[] = {{0, 0}, {0, 3}, {2, 4}, {2, 5}, {2, 5}};
    ASSERT_EQ(std::size(expected), data.casterDraws.size());
    for (size_t i = 0; i < std::size(expected); ++i)
    {
        EXPECT_EQ(expected[i].node, data.casterDraws[i].nodeIndex) << i;
        EXPECT_EQ(expected[i].subMesh, data.casterDraws[i].subMeshIndex) << i;
        EXPECT_EQ(m_Caster, data.casterDraws[i].material) << i;
    }
    // Ranges are packed, so range 1 belongs to node 2 and has to be matched by nodeIndex. The end
    // is exclusive: entries 0 and 1, then 2 to 4.
    ASSERT_EQ(2u, data.casterRanges.size());
    EXPECT_EQ(0u, data.casterRanges[0].nodeIndex);
    EXPECT_EQ(0u, data.casterRanges[0].firstEntry);
    EXPECT_EQ(2u, data.casterRanges[0].endEntry);
    EXPECT_EQ(2u, data.casterRanges[1].nodeIndex);
    EXPECT_EQ(2u, data.casterRanges[1].firstEntry);
    EXPECT_EQ(5u, data.casterRanges[1].endEntry);
    EXPECT_EQ(Vector3f(-1, -1, 4), data.casterBounds.m_Min) << "the node without entries adds no bounds";
    EXPECT_EQ(Vector3f(3, 1, 6), data.casterBounds.m_Max);
}

// The box at height 30 is out of the camera's sight. Beside a visible caster it must not widen the
// bounds, but alone it has to supply them, or its shadow would be lost.
TEST_F(ShadowCascadeJobTest, CastersOutsideTheViewBoundTheFitOnlyWhenNoneIsInside)
{
    ShadowMapJobData& data = NewData(kLightDirectional, Vector3f(0, 0, 0), Vector3f(0.3f, -1, 0.4f));
    AddCaster(Vector3f(0, 0, 10), 1.0f, {m_Caster});
    AddCaster(Vector3f(0, 30, 15), 1.0f, {m_Caster});
    ComputeShadowCascades(data);
    EXPECT_EQ(Vector3f(-1, -1, 9), data.casterBounds.m_Min);
    EXPECT_EQ(Vector3f(1, 1, 11), data.casterBounds.m_Max);

    ShadowMapJobData& outside = NewData(kLightDirectional, Vector3f(0, 0, 0), Vector3f(0.3f, -1, 0.4f));
    // High above the view, its shadow falls on the plane ahead.
    AddCaster(Vector3f(0, 30, 15), 1.0f, {m_Caster});
    ComputeShadowCascades(outside);
    EXPECT_EQ(Vector3f(-1, 29, 14), outside.casterBounds.m_Min);
    EXPECT_EQ(1, outside.splitsRendered) << "its shadow still reaches the view";
}

TEST_F(ShadowCascadeJobTest, CascadesTileTheMapAndEachSplitMapsItsSliceIntoItsTile)
{
    struct Case
    {
        int cascades;
        int32_t mode;
        int columns, rows, tileWidth, tileHeight;
    };
    const Case cases[] = {
        {1, kShadowProjectionCloseFit, 1, 1, 1024, 1024}, {2, kShadowProjectionCloseFit, 2, 1, 512, 512},
        {4, kShadowProjectionCloseFit, 2, 2, 512, 512},   {1, kShadowProjectionStableFit, 1, 1, 1024, 1024},
        {2, kShadowProjectionStableFit, 2, 1, 512, 512},  {4, kShadowProjectionStableFit, 2, 2, 512, 512},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.cascades << " cascades, mode " << c.mode);
        ShadowMapJobData& data =
            NewData(kLightDirectional, Vector3f(0, 0, 0), Vector3f(0.3f, -1, 0.4f), c.cascades, c.mode);
        AddScene();
        ComputeShadowCascades(data);
        EXPECT_EQ(c.columns, data.columns);
        EXPECT_EQ(c.rows, data.rows);
        EXPECT_EQ(c.tileWidth, data.tileWidth);
        EXPECT_EQ(c.tileHeight, data.tileHeight);
        EXPECT_EQ(c.cascades, data.splitsRendered);
        for (int k = 0; k < c.cascades; ++k)
        {
            const ShadowSplit& split = data.splits[k];
            ASSERT_TRUE(split.used) << k;
            EXPECT_GT(split.texelSize.x, 0.0f);
            // A tolerance of zero: the matrix in the split and the one in the job's array must be
            // the same values.
            EXPECT_TRUE(CompareApproximately(split.worldToShadow, data.worldToShadow[k], 0.0f));
            // The point of the plane straight ahead well inside the split's slice of the view,
            // which ends where the next split starts.
            const bool lastSplit = k == c.cascades - 1;
            // The last split has no successor, so its point lies halfway to its far end, capped at
            // the shadow distance. The others use 90 % of the way to the next split's start.
            const float depth =
                lastSplit ? split.nearDistance +
                                0.5f * (std::min(split.farDistance, data.cullData.shadowDistance) - split.nearDistance)
                          : split.nearDistance + 0.9f * (data.splits[k + 1].nearDistance - split.nearDistance);
            // Solves depth = dot(p - camera, forward) for the z of a point with x = 0 and y = 0.
            // For depth 10 this is (10 - 0.845) / 0.906 - 10, or about 0.1.
            const float z = (depth - Dot(Vector3f(0, -kCameraPosition.y, 0), kCameraForward)) / kCameraForward.z +
                            kCameraPosition.z;
            const Vector3f p(0, 0, z);
            const Vector3f t = Project(split.worldToShadow, p);
            // Tiles fill row by row: with two columns, split 3 is column 1 of row 1, so its point
            // must land between 0.5 and 1 in both x and y.
            const int column = k % c.columns;
            const int row = k / c.columns;
            EXPECT_GE(t.x, float(column) / float(c.columns)) << k;
            EXPECT_LE(t.x, float(column + 1) / float(c.columns)) << k;
            EXPECT_GE(t.y, float(row) / float(c.rows)) << k;
            EXPECT_LE(t.y, float(row + 1) / float(c.rows)) << k;
            EXPECT_GT(t.z, 0.0f) << k;
            EXPECT_LT(t.z, 1.0f) << k;
            // The sphere's w tells the modes apart: stable fit gives a positive value, close fit
            // the constant 1e18.
            if (c.mode == kShadowProjectionStableFit)
                EXPECT_GT(data.splitSpheres[k].w, 0.0f) << k;
            else
                EXPECT_FLOAT_EQ(1e18f, data.splitSpheres[k].w) << k;
        }
        for (int k = c.cascades; k < kMaxShadowCascades; ++k)
            EXPECT_EQ(0.0f, data.worldToShadow[k].Get(0, 0)) << "unused matrix " << k << " stays zero";
        for (const ShadowCasterRange& range : data.casterRanges)
            EXPECT_NE(0u, range.cascadeMask) << "every caster of this scene lies in a cascade";
    }
}

TEST_F(ShadowCascadeJobTest, StableFitMovesTheMapInWholeTexelsAndNotForLessThanOne)
{
    const Vector3f forward = SceneCamera(40.0f).viewDirection;
    // Runs the whole computation for a shifted camera. The split is returned by value because the
    // next call destroys the job data it came from. The camera projection is copied again since
    // the cull data was replaced after NewData.
    auto fit = [&](const Vector3f& shift)
    {
        ShadowMapJobData& data =
            NewData(kLightDirectional, Vector3f(0, 0, 0), Vector3f(0.3f, -1, 0.4f), 1, kShadowProjectionStableFit);
        data.cullData = MakeShadowCullData(kCameraPosition + shift, forward, 60.0f, 0.3f, 100.0f, 40.0f, 1.5f);
        data.cameraProjection = data.cullData.projectionNearFar;
        AddScene();
        ComputeShadowCascades(data);
        return data.splits[0];
    };
    // The inverse of the view holds the map's origin in world space, which can then be measured
    // along the light's axes.
    auto viewOrigin = [](const ShadowSplit& split)
    {
        Matrix4x4f viewToWorld;
        InvertMatrixGaussJordan(split.view, viewToWorld);
        return viewToWorld.GetPosition();
    };

    const ShadowSplit first = fit(Vector3f(0, 0, 0));
    // One pair of axes serves all the fits, since each creates its light with the same direction.
    const Vector3f right = m_Lights.back()->m_LightToWorld.GetAxisX();
    const Vector3f up = m_Lights.back()->m_LightToWorld.GetAxisY();
    const Vector2f texel = first.texelSize;
    ASSERT_GT(texel.x, 0.0f);
    // The map's origin along the light's right and up axes lies on the texel grid.
    const Vector3f origin = viewOrigin(first);
    EXPECT_NEAR(Dot(origin, right) / texel.x, std::round(Dot(origin, right) / texel.x), 1e-2f);
    EXPECT_NEAR(Dot(origin, up) / texel.y, std::round(Dot(origin, up) / texel.y), 1e-2f);

    // Move the camera to the middle of a texel cell away from the grid's origin, then sideways.
    const float cells = Dot(first.sphereCenter, right) / texel.x;
    // Cancels the fraction of the cell and adds a half. At 3.2 cells that is 0.5 - 0.2 + 20 =
    // 20.3, which lands on 23.5. The extra 20 applies only within 5 cells of the origin and keeps
    // the fraction, being a whole number.
    const float start = 0.5f - (cells - std::floor(cells)) + (std::fabs(cells) < 5.0f ? 20.0f : 0.0f);
    const ShadowSplit base = fit(right * (start * texel.x));
    struct Move
    {
        float texels;
        float cellsMoved;
    };
    // From the middle of a cell, moves of 0.3, -0.3 and 0.45 end at 0.8, 0.2 and 0.95 of the same
    // cell, so the map must stay put. Moves of 1 and 3 end in the middle of another cell and shift
    // it by exactly that many.
    const Move moves[] = {{0.3f, 0}, {-0.3f, 0}, {0.45f, 0}, {1.0f, 1}, {3.0f, 3}};
    for (const Move& move : moves)
    {
        const ShadowSplit moved = fit(right * ((start + move.texels) * texel.x));
        // The texel size must not change with the camera's position, or the offsets below would be
        // measured in differing units.
        EXPECT_NEAR(base.texelSize.x, moved.texelSize.x, 1e-5f) << move.texels;
        const float offset = Dot(viewOrigin(moved) - viewOrigin(base), right) / texel.x;
        EXPECT_NEAR(move.cellsMoved, offset, 1e-2f) << move.texels;
        EXPECT_NEAR(0.0f, Dot(viewOrigin(moved) - viewOrigin(base), up) / texel.y, 1e-2f) << move.texels;
    }
}

// With a distance of 0.2 and a near plane of 0.3 there is no slice to cover. The computation must
// still finish, with no split used and the matrices left at zero scale, although casters are
// present.
TEST_F(ShadowCascadeJobTest, AShadowDistanceShorterThanTheNearPlaneLeavesEveryCascadeUnused)
{
    ShadowMapJobData& data =
        NewData(kLightDirectional, Vector3f(0, 0, 0), Vector3f(0.3f, -1, 0.4f), 4, kShadowProjectionCloseFit, 0.2f);
    AddScene();
    ComputeShadowCascades(data);
    EXPECT_EQ(0, data.splitsRendered);
    for (int k = 0; k < 4; ++k)
    {
        EXPECT_FALSE(data.splits[k].used) << k;
        EXPECT_EQ(0.0f, data.worldToShadow[k].Get(0, 0)) << k;
    }
}

TEST_F(ShadowCascadeJobTest, SpotAndPointLightsGetTheirViewsAndRanges)
{
    ShadowMapJobData& spot = NewData(kLightSpot, Vector3f(0, 10, 10), Vector3f(0, -1, 0));
    AddScene();
    ComputeShadowCascades(spot);
    EXPECT_FLOAT_EQ(20.0f, spot.lightParameters.range);
    // The light's axis maps to the map's centre, nearer points to smaller depths.
    const Vector3f nearPoint = Project(spot.worldToShadow[0], Vector3f(0, 8, 10));
    const Vector3f farPoint = Project(spot.worldToShadow[0], Vector3f(0, -5, 10));
    EXPECT_NEAR(0.5f, nearPoint.x, 1e-4f);
    EXPECT_NEAR(0.5f, nearPoint.y, 1e-4f);
    EXPECT_LT(nearPoint.z, farPoint.z);
    EXPECT_LE(farPoint.z, 1.0f);
    // A spot light has a single view, so bit 0 is the only one its casters can carry.
    for (const ShadowCasterRange& range : spot.casterRanges)
        EXPECT_EQ(1u, range.cascadeMask);

    ShadowMapJobData& point = NewData(kLightPoint, Vector3f(0, 10, 10), Vector3f(0, -1, 0));
    AddScene();
    ComputeShadowCascades(point);
    // A face's far plane lies 1 % beyond the range; the near plane is the light's shadow near
    // plane, or 1 % of the range when that is less than 0.1.
    const Matrix4x4f& p = point.cubeProjection;
    // Recovers the planes from the projection's depth row. For near 0.2 and far 20.2 the elements
    // are -1.02 and -0.404, giving -0.404 / -2.02 = 0.2 here and -0.404 / -0.02 = 20.2 below.
    const float nearPlane = p.Get(2, 3) / (p.Get(2, 2) - 1.0f);
    const float farPlane = p.Get(2, 3) / (p.Get(2, 2) + 1.0f);
    EXPECT_NEAR(20.2f, farPlane, 1e-3f);
    EXPECT_NEAR(0.2f, nearPlane, 1e-4f);
    for (int face = 0; face < 6; ++face)
    {
        // Each face looks along its direction from the light.
        const Vector3f ahead = Vector3f(0, 10, 10) + kShadowCubeFaces[face].direction * 5.0f;
        // View space looks down -z, so a point 5 ahead of the light comes out at z = -5 with no
        // sideways offset.
        const Vector3f inView = point.cubeViews[face].MultiplyPoint3(ahead);
        EXPECT_NEAR(-5.0f, inView.z, 1e-4f) << face;
        EXPECT_NEAR(0.0f, inView.x, 1e-4f) << face;
    }
}

TEST_F(ShadowCascadeJobTest, ReversedDepthTurnsTheDepthOfEveryShadowMatrix)
{
    struct Case
    {
        bool reversed;
        // Expected element (2, 3), the depth offset, of a matrix that no split fills: 0 normally
        // and 1 with reversed depth.
        float unusedZ;
    };
    for (const Case c : {Case{false, 0.0f}, Case{true, 1.0f}})
    {
        ShadowMapJobData& spot = NewData(kLightSpot, Vector3f(0, 10, 10), Vector3f(0, -1, 0));
        spot.reversedDepth = c.reversed;
        AddScene();
        ComputeShadowCascades(spot);
        // Distances of 0.5 and 19.5 from the light, close to both ends of its range of 20.
        const float nearZ = Project(spot.worldToShadow[0], Vector3f(0, 9.5f, 10)).z;
        const float farZ = Project(spot.worldToShadow[0], Vector3f(0, -9.5f, 10)).z;
        EXPECT_EQ(c.reversed, nearZ > farZ);
        EXPECT_EQ(c.unusedZ, spot.worldToShadow[1].Get(2, 3)) << "unused matrices keep the far depth";

        // This light shines almost straight down, so the higher of the two points below is the one
        // nearer to it. Creating it ends the life of the spot's data.
        ShadowMapJobData& sun = NewData(kLightDirectional, Vector3f(0, 0, 0), Vector3f(0, -1, 0.01f), 2);
        sun.reversedDepth = c.reversed;
        AddScene();
        ComputeShadowCascades(sun);
        const float high = Project(sun.worldToShadow[0], Vector3f(0, 2, 5)).z;
        const float low = Project(sun.worldToShadow[0], Vector3f(0, -0.5f, 5)).z;
        EXPECT_EQ(c.reversed, high > low) << "nearer the light is " << (c.reversed ? "deeper" : "shallower");
    }
}

TEST_F(ShadowCascadeJobTest, TheScheduledJobComputesWhatTheDirectCallDoes)
{
    ShadowMapJobData& direct = NewData(kLightDirectional, Vector3f(0, 0, 0), Vector3f(0.3f, -1, 0.4f), 4);
    AddScene();
    ComputeShadowCascades(direct);
    // Moving the data out keeps NewData from destroying it, so both results can be compared. It is
    // freed when the test body ends, before TearDown releases the lights and materials it points
    // at.
    std::unique_ptr<ShadowMapJobData> kept = std::move(m_Data);

    ShadowMapJobData& job = NewData(kLightDirectional, Vector3f(0, 0, 0), Vector3f(0.3f, -1, 0.4f), 4);
    // Both runs use the very same light. The one just made stays in m_Lights and is released
    // there.
    job.light = kept->light;
    AddScene();
    ScheduleShadowCascadeJob(job);
    // The job writes its results into the data from another thread, so nothing may be read from it
    // before this wait returns.
    WaitForJobTicket(job.cascadeFence);
    EXPECT_EQ(kept->splitsRendered, job.splitsRendered);
    for (int k = 0; k < 4; ++k)
        EXPECT_TRUE(CompareApproximately(kept->worldToShadow[k], job.worldToShadow[k], 0.0f)) << k;
    // Stops the test on a mismatch, since the loop below indexes both arrays with one counter.
    ASSERT_EQ(kept->casterRanges.size(), job.casterRanges.size());
    for (size_t i = 0; i < job.casterRanges.size(); ++i)
        EXPECT_EQ(kept->casterRanges[i].cascadeMask, job.casterRanges[i].cascadeMask) << i;
}
} // namespace
