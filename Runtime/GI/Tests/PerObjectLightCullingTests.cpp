/*
 * Checks which lights each render node is given and in which order. The fixture fills the shared
 * culling data with nodes and lights, runs the list builder and waits for its fence, because the
 * lists are complete only then. The result is two flat arrays: entries of light index and
 * importance, and one offset per node plus a closing one, so a node's slice runs from its own
 * offset to the next. Some tests call the single steps directly: job ranges, importance, the spot
 * cone test and the choice of nodes in deferred paths. Another compares jobs with the immediate
 * build.
 */
#include "Runtime/GI/PerObjectLightCulling.h"
#include "Runtime/RenderNodes/RenderNodeSceneHooks.h"

#include "Runtime/Core/Allocator/Allocation.h"
#include "Runtime/Core/Jobs/JobSystem.h"
#include "Runtime/Core/Math/Matrix3x3.h"
#include "Runtime/Core/Math/Quaternion.h"
#include "Runtime/GI/LightmapIndex.h"
#include "Runtime/GI/SharedLightData.h"
#include "Runtime/Materials/Material.h"
#include "Runtime/RenderNodes/RenderNode.h"
#include "Runtime/RenderNodes/RenderNodeQueue.h"
#include "Runtime/RenderNodes/Testing/TestRenderer.h"
#include "Runtime/Shaders/RuntimeShader.h"

#include <gtest/gtest.h>

#include <cmath>
#include <iterator>
#include <random>
#include <vector>

namespace
{
struct TestLight
{
    // The tests fill this struct by position, so the order of the members matters. A new member
    // belongs at the end, or the existing initialisers would set the wrong ones.
    int32_t type;
    Vector3f position;
    // Spot lights shine along it.
    Vector3f forward = Vector3f(0, 0, 1);
    float range = 10.0f;
    float spotAngle = 60.0f;
    bool shadows = false;
    int32_t bakeType = kLightBakeRealtime;
    uint32_t cullingMask = 0xFFFFFFFFu;
    int32_t renderMode = kLightRenderModeAuto;
    float baseImportance = 1.0f;
};

// The shared data of one camera's culling, with the nodes and lights a test gives it.
class ObjectLightListsTest : public ::testing::Test
{
protected:
    ObjectLightListsTest() : m_Data(VIREL_NEW(CullResultsSharedData, kMemTempJobAlloc)(kMemTempJobAlloc)) {}
    // The data is reference counted, so the fixture gives up its reference and does not delete the
    // object outright.
    ~ObjectLightListsTest() override { m_Data->Release(); }

    // A node at p with a unit box, its layer and baked lightmap index.
    RenderNode& AddNode(const Vector3f& p, int layer = 0, uint16_t lightmap = kLightmapIndexNone)
    {
        RenderNode node;
        node.worldMatrix.MakeTRS(p, Quaternionf::identity, Vector3f(1, 1, 1));
        node.localAABB = AABB(Vector3f(0, 0, 0), Vector3f(0.5f, 0.5f, 0.5f));
        node.worldAABB = AABB(p, Vector3f(0.5f, 0.5f, 0.5f));
        node.layer = layer;
        node.settings.lightmapIndex = lightmap;
        dynamic_array<RenderNode>& nodes = m_Data->visibleNodes.GetNodes();
        nodes.push_back(node);
        // The count is kept apart from the array and has to follow every push, or the builder
        // would not see the new node.
        m_Data->visibleNodes.SetRendererNodeCount(uint32_t(nodes.size()));
        return nodes.back();
    }

    // Lights go in group order: directional, spot, point, then the off-screen spot and point
    // groups.
    void AddLights(const std::vector<TestLight>& lights, const uint64_t (&counts)[kObjectLightGroupCount])
    {
        for (const TestLight& l : lights)
        {
            SharedLightData* shared = VIREL_NEW(SharedLightData, kMemTempJobAlloc)(kMemTempJobAlloc);
            shared->Reset();
            shared->m_Type = l.type;
            shared->m_Range = l.range;
            shared->m_SpotAngle = l.spotAngle;
            shared->m_Shadows.m_Type = l.shadows ? 1 : 0;
            Matrix4x4f lightToWorld;
            // Lights shine along their local +z, so the rotation that takes +z to the wanted
            // direction gives the whole orientation. Turning around that axis makes no difference
            // to a round cone.
            lightToWorld.MakeTRS(l.position, FromToRotation(Vector3f(0, 0, 1), l.forward), Vector3f(1, 1, 1));
            shared->SetLightToWorld(lightToWorld);
            shared->Precalc();
            VisibleLight visible;
            visible.sharedLight = shared;
            visible.bakeType = l.bakeType;
            visible.cullingMask = l.cullingMask;
            visible.boundsCenter = l.position;
            // A directional light has no position that limits it, so its sphere is made large
            // enough to contain every node in these tests. The others get a sphere of their range
            // around their position.
            visible.boundsRadius = l.type == kLightDirectional ? 1e9f : l.range;
            visible.renderMode = l.renderMode;
            visible.baseImportance = l.baseImportance;
            m_Data->activeLights.lights.push_back(visible);
        }
        ActiveLights& active = m_Data->activeLights;
        active.directionalLightCount = counts[0];
        active.onScreenSpotLightCount = counts[1];
        active.onScreenPointLightCount = counts[2];
        active.offScreenSpotLightCount = counts[3];
        active.offScreenPointLightCount = counts[4];
    }

    // Node i's light indices in list order, and whether its offset has the beyond bit.
    std::vector<int32_t> LightsOf(size_t node, bool* beyond = nullptr) const
    {
        const dynamic_array<uint32_t>& offsets = m_Data->lightOffsets;
        // The offset word also carries the beyond bit. Both ends have to be masked, because the
        // end is the next node's offset and may have that node's bit set.
        const uint32_t begin = offsets[node] & ~kObjectLightsBeyondDirectionalBit;
        const uint32_t end = offsets[node + 1] & ~kObjectLightsBeyondDirectionalBit;
        if (beyond != nullptr)
            *beyond = (offsets[node] & kObjectLightsBeyondDirectionalBit) != 0;
        std::vector<int32_t> lights;
        for (uint32_t e = begin; e < end; ++e)
            lights.push_back(m_Data->lightEntries[e].lightIndex);
        return lights;
    }

    void BuildWithJobs(int32_t path, const ObjectLightListOptions& options = ObjectLightListOptions())
    {
        BuildPerObjectLightLists(path, *m_Data, options);
        // The entries and offsets may be written by jobs, so they must not be read before the
        // fence is done. The fence stays empty when no job was submitted, and then there is
        // nothing to wait for.
        if (!m_Data->perObjectLightFence.IsEmpty())
            WaitForJobTicket(m_Data->perObjectLightFence);
    }

    CullResultsSharedData* m_Data;
};

TEST(ObjectLightJobRanges, OneRangePerAboutFiveHundredPairsAtMostSixteen)
{
    struct Case
    {
        uint32_t nodes, lights;
    };
    // 1000 nodes with 2 lights are 2000 pairs, which makes 4 jobs of 250 nodes. 501 nodes with 1
    // light ask for 2 jobs of 250 nodes, which leaves one node over and allows a third range.
    // 100000 nodes with 8 lights ask for 1600 jobs and run into the limit of the array.
    const Case cases[] = {{1000, 2}, {10000, 8}, {3, 1}, {499, 1}, {501, 1}, {100000, 8}, {7, 0}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.nodes << " nodes, " << c.lights << " lights");
        JobRange ranges[kMaxJobRanges];
        const int count = BuildObjectLightJobRanges(ranges, c.nodes, c.lights);
        ASSERT_GE(count, 1);
        ASSERT_LE(count, int(kMaxJobRanges));
        // About 500 pairs a job: the nodes are split by nodes / ((nodes x lights + 499) / 500),
        // which BuildJobRanges may spread over one more range.
        const uint64_t wanted = std::max<uint64_t>((uint64_t(c.nodes) * c.lights + 499) / 500, 1);
        const uint64_t perJob = std::max<uint64_t>(c.nodes / wanted, 1);
        EXPECT_LE(uint64_t(count), (c.nodes + perJob - 1) / perJob);
        EXPECT_LE(uint64_t(count), wanted + 1);
        // Follows the ranges from node 0 on. Each has to start where the one before it ended, so
        // no node is skipped or handled twice, and the last has to end at the node count.
        uint64_t next = 0;
        for (int r = 0; r < count; ++r)
        {
            EXPECT_EQ(next, ranges[r].start) << "range " << r;
            EXPECT_GT(ranges[r].count, 0u) << "range " << r;
            next += ranges[r].count;
        }
        EXPECT_EQ(uint64_t(c.nodes), next);
    }
    JobRange ranges[kMaxJobRanges];
    // Without nodes there is no range at all. Without lights, as in the case of 7 nodes and 0
    // lights above, there is still one.
    EXPECT_EQ(0, BuildObjectLightJobRanges(ranges, 0, 4));
}

TEST_F(ObjectLightListsTest, ImportanceWeighsShadowsDistanceAndRenderMode)
{
    TestLight area{kLightArea, Vector3f(0, 0, 0)};
    struct Case
    {
        const char* name;
        TestLight light;
        float importance;
    };
    // A shadow multiplies a directional light by 16, so 2 becomes 32, but leaves the shadowed
    // point light alone: 3 x 1/2 = 1.5. The render mode then adds or takes away 1000, which puts
    // important lights in front and the others at the end: 0.5 + 1000 and 1 - 1000.
    const Case cases[] = {
        {"directional",
         {kLightDirectional, Vector3f(0, 9, 0), Vector3f(0, 0, 1), 10, 60, false, kLightBakeRealtime, ~0u,
          kLightRenderModeAuto, 2.0f},
         2.0f},
        {"shadowed directional",
         {kLightDirectional, Vector3f(0, 9, 0), Vector3f(0, 0, 1), 10, 60, true, kLightBakeRealtime, ~0u,
          kLightRenderModeAuto, 2.0f},
         32.0f},
        // At a fifth of its range: 1 / (25 / 25 + 1).
        {"point at a fifth of its range",
         {kLightPoint, Vector3f(2, 0, 0), Vector3f(0, 0, 1), 10, 60, true, kLightBakeRealtime, ~0u,
          kLightRenderModeAuto, 3.0f},
         1.5f},
        {"point at its position", {kLightPoint, Vector3f(0, 0, 0)}, 1.0f},
        {"important",
         {kLightPoint, Vector3f(2, 0, 0), Vector3f(0, 0, 1), 10, 60, false, kLightBakeRealtime, ~0u,
          kLightRenderModeImportant, 1.0f},
         1000.5f},
        {"not important",
         {kLightDirectional, Vector3f(0, 0, 0), Vector3f(0, 0, 1), 10, 60, false, kLightBakeRealtime, ~0u,
          kLightRenderModeNotImportant, 1.0f},
         -999.0f},
    };
    // The lights are appended one by one, so light i belongs to case i. The counts are of no
    // interest here, because the test hands AddObjectLight the index itself.
    for (const Case& c : cases)
        AddLights({c.light}, {1, 0, 0, 0, 0});
    // An area light falls off over its area range (7.0533 for intensity 1 and size 1 x 1).
    AddLights({area}, {1, 0, 0, 0, 0});
    dynamic_array<ObjectLightEntry> entries(kMemTempAlloc);
    for (size_t i = 0; i < std::size(cases); ++i)
    {
        entries.clear();
        AddObjectLight(m_Data->activeLights, Vector3f(0, 0, 0), int32_t(i), entries);
        ASSERT_EQ(1u, entries.size());
        EXPECT_EQ(int32_t(i), entries[0].lightIndex);
        EXPECT_NEAR(cases[i].importance, entries[0].importance, 1e-3f) << cases[i].name;
    }
    entries.clear();
    const float areaRange = ComputeAreaLightRange(1.0f, Vector2f(1, 1));
    // The area light was added last, behind the cases, so their number is its index. At a fifth of
    // the area range the falloff is 1/2. Measured against the light's plain range of 10, the same
    // distance of about 1.41 would give about 0.67.
    AddObjectLight(m_Data->activeLights, Vector3f(areaRange / 5, 0, 0), int32_t(std::size(cases)), entries);
    EXPECT_NEAR(0.5f, entries[0].importance, 1e-4f) << "area light";
}

// Seven lights, one or two per group, and nodes placed to meet each rule.
TEST_F(ObjectLightListsTest, ListsFollowGroupsMasksLightmapsAndConesAndAreSortedByImportance)
{
    const uint32_t notLayer5 = ~(1u << 5);
    AddLights(
        {
            // 0, 1: directional; 1 does not light layer 5 and is mixed.
            {kLightDirectional, Vector3f(0, 0, 0), Vector3f(0, -1, 0), 10, 60, true},
            {kLightDirectional, Vector3f(0, 0, 0), Vector3f(0, -1, 0), 10, 60, false, kLightBakeMixed, notLayer5},
            // 2: spot at the origin shining along +z, a 60 degree cone 20 long.
            {kLightSpot, Vector3f(0, 0, 0), Vector3f(0, 0, 1), 20, 60},
            // 3: realtime point; 4: mixed point of long reach.
            {kLightPoint, Vector3f(5, 0, 0), Vector3f(0, 0, 1), 3},
            {kLightPoint, Vector3f(0, 0, 0), Vector3f(0, 0, 1), 100, 60, false, kLightBakeMixed},
            // 5: off-screen spot shining back along -z from z = 20; 6: off-screen point far away.
            {kLightSpot, Vector3f(0, 0, 20), Vector3f(0, 0, -1), 18, 40, false, kLightBakeRealtime, ~0u,
             kLightRenderModeImportant},
            {kLightPoint, Vector3f(0, 500, 0), Vector3f(0, 0, 1), 3},
        },
        {2, 1, 2, 1, 1});
    // The nodes must be added in this order, as the expected lists below go by index. Each one is
    // placed so that a different rule decides its list.
    AddNode(Vector3f(0, 0, 5));                                  // 0: in both cones, lit by everything near
    AddNode(Vector3f(5, 0, 0.5f), 0, 0);                         // 1: lightmapped, by the realtime point
    AddNode(Vector3f(0, 0, -5), 5);                              // 2: behind both cones, on layer 5
    AddNode(Vector3f(5, 0, 0.5f), 0, kLightmapIndexFirstMarker); // 3: as 1, but not lightmapped
    AddNode(Vector3f(0, 300, 0), 0, 2);                          // 4: lightmapped and far from every local light
    BuildWithJobs(kRenderPathForward);

    // Five nodes have six offsets. The last one closes the slice of node 4 and equals the number
    // of entries.
    ASSERT_EQ(6u, m_Data->lightOffsets.size());
    EXPECT_EQ(m_Data->lightEntries.size(), m_Data->lightOffsets[5]);
    bool beyond = false;
    // Important off-screen spot first, then the shadowed directional (16), then the rest.
    EXPECT_EQ((std::vector<int32_t>{5, 0, 1, 4, 2}), LightsOf(0, &beyond));
    EXPECT_TRUE(beyond);
    EXPECT_EQ((std::vector<int32_t>{0, 3}), LightsOf(1, &beyond)) << "mixed lights left to the lightmap";
    // The bit does not simply mean that the list holds a local light. This node has point light 3
    // and the next one has point light 4, and both have the bit clear.
    EXPECT_FALSE(beyond);
    EXPECT_EQ((std::vector<int32_t>{0, 4}), LightsOf(2, &beyond)) << "outside both cones, not in light 1's mask";
    EXPECT_FALSE(beyond);
    EXPECT_EQ((std::vector<int32_t>{0, 1, 4, 3}), LightsOf(3)) << "0xFFFE is no lightmap";
    // Directional light 1 and point light 4 are mixed and the node is lightmapped, so both are
    // left out. The remaining lights are too far away, which leaves the one realtime directional
    // light.
    EXPECT_EQ((std::vector<int32_t>{0}), LightsOf(4));

    for (size_t node = 0; node < 5; ++node)
    {
        const uint32_t begin = m_Data->lightOffsets[node] & ~kObjectLightsBeyondDirectionalBit;
        const uint32_t end = m_Data->lightOffsets[node + 1] & ~kObjectLightsBeyondDirectionalBit;
        // Starts at the second entry and compares it with the one before, so a slice with one
        // entry has nothing to compare. Equal importances are allowed.
        for (uint32_t e = begin + 1; e < end; ++e)
            EXPECT_GE(m_Data->lightEntries[e - 1].importance, m_Data->lightEntries[e].importance) << node;
    }
}

TEST_F(ObjectLightListsTest, ASpotLightReachesOnlyNodesInsideItsConeAndRange)
{
    // From (0, 0, -10) along +z: a 40 degree cone 20 long, and a mixed copy of it.
    AddLights({{kLightSpot, Vector3f(0, 0, -10), Vector3f(0, 0, 1), 20, 40},
               {kLightSpot, Vector3f(0, 0, -10), Vector3f(0, 0, 1), 20, 40, false, kLightBakeMixed, 1u << 2}},
              {0, 2, 0, 0, 0});
    struct Case
    {
        const char* name;
        Vector3f position;
        int light;
        int layer;
        uint16_t lightmap;
        bool outside;
    };
    // The cone opens 20 degrees to each side, so at z = 0, 10 from the light, its radius is 10 x
    // tan 20 = 3.64. The box at x = 3.9 begins at 3.4 and is touched, while the one at x = 5
    // begins at 4.5. The range ends at z = 10 and the box at z = 11 begins at 10.5.
    const Case cases[] = {
        {"on the axis", Vector3f(0, 0, 0), 0, 0, kLightmapIndexNone, false},
        {"at the cone's edge", Vector3f(3.9f, 0, 0), 0, 0, kLightmapIndexNone, false},
        {"beside the cone", Vector3f(5, 0, 0), 0, 0, kLightmapIndexNone, true},
        {"behind the light", Vector3f(0, 0, -12), 0, 0, kLightmapIndexNone, true},
        {"beyond its range", Vector3f(0, 0, 11), 0, 0, kLightmapIndexNone, true},
        {"mixed light on a lightmapped node", Vector3f(0, 0, 0), 1, 2, 0, true},
        {"mixed light, node marked 0xFFFE", Vector3f(0, 0, 0), 1, 2, kLightmapIndexFirstMarker, false},
        {"layer outside the light's mask", Vector3f(0, 0, 0), 1, 3, kLightmapIndexNone, true},
    };
    for (const Case& c : cases)
    {
        RenderNode& node = AddNode(c.position, c.layer, c.lightmap);
        const bool lightmapped = IsLightmapIndexValid(c.lightmap);
        // The function turns a node down for more than geometry. The last three cases sit on the
        // axis, where the layer mask or a mixed light on a lightmapped node decides. The layer
        // goes in as a bit, since the light's mask has one bit for each layer.
        EXPECT_EQ(c.outside,
                  IsOutsideSpotLight(m_Data->activeLights.lights[size_t(c.light)], 1u << c.layer, lightmapped, node))
            << c.name;
    }
}

TEST_F(ObjectLightListsTest, NoVisibleLightOrNodeSubmitsNoJobAndLeavesTheListsAlone)
{
    AddNode(Vector3f(0, 0, 0));
    // A marker value. If the builder cleared or refilled the offsets although there is nothing to
    // do, their count would no longer be 1.
    m_Data->lightOffsets.push_back(77);
    BuildPerObjectLightLists(kRenderPathForward, *m_Data);
    EXPECT_TRUE(m_Data->perObjectLightFence.IsEmpty());
    EXPECT_EQ(1u, m_Data->lightOffsets.size());

    // The second half turns the situation round: now there is a light but no node. The count has
    // to be set back along with the array.
    m_Data->visibleNodes.GetNodes().clear();
    m_Data->visibleNodes.SetRendererNodeCount(0);
    AddLights({{kLightDirectional, Vector3f(0, 0, 0)}}, {1, 0, 0, 0, 0});
    BuildPerObjectLightLists(kRenderPathForward, *m_Data);
    EXPECT_TRUE(m_Data->perObjectLightFence.IsEmpty());
    EXPECT_EQ(1u, m_Data->lightOffsets.size());
}

TEST_F(ObjectLightListsTest, LightCountsPastTheRecordsAreCutAtTheirEnd)
{
    // The counts claim 18 lights where two exist. Group starts are running sums of the counts, so
    // without a cut the builder would read past the end of the light array.
    AddLights({{kLightDirectional, Vector3f(0, 0, 0)}, {kLightPoint, Vector3f(0, 0, 0)}}, {1, 0, 5, 3, 9});
    const ObjectLightGroups groups = GetObjectLightGroups(m_Data->activeLights);
    // The directional light is 0 to 1 and the spot group is empty at 1. The point group would run
    // from 1 to 6 and is cut at 2, and the two groups behind it are then empty at 2. Five groups
    // need six bounds.
    const uint32_t expected[] = {0, 1, 1, 2, 2, 2};
    for (int g = 0; g <= kObjectLightGroupCount; ++g)
        EXPECT_EQ(expected[g], groups.begin[g]) << g;
    AddNode(Vector3f(0, 0, 0));
    BuildWithJobs(kRenderPathForward);
    // Both lights have importance 1, as the point light sits exactly at the node. The expected
    // order shows that the lower index comes first on a tie.
    EXPECT_EQ((std::vector<int32_t>{0, 1}), LightsOf(0));
}

TEST_F(ObjectLightListsTest, TheDeferredPathsListOnlyTheNodesTheyCannotLight)
{
    // A material whose shader draws in both deferred paths, one that draws in neither, and a
    // transparent one.
    Shader* shader = TestStandardShader();
    RuntimeShader* runtime = shader->GetRuntimeShader();
    ASSERT_NE(nullptr, runtime);
    // The loop below changes this shader in place. The two values are kept and put back, so that
    // other users of the shader find it as it was.
    const int32_t saved[2] = {runtime->m_CategorySubShader[kPassCategoryDeferred],
                              runtime->m_CategorySubShader[kPassCategoryLightPrepass]};
    SharedMaterialData* material = VIREL_NEW(SharedMaterialData, kMemTempJobAlloc)(kMemTempJobAlloc);
    material->shader = shader;
    // Both entries use the same material data. They differ only in the second value, where 3000
    // makes the second one transparent.
    RenderNodeMaterial opaque[1] = {{material, -1}};
    RenderNodeMaterial transparent[1] = {{material, 3000}};

    AddLights({{kLightDirectional, Vector3f(0, 0, 0), Vector3f(0, 0, 1), 10, 60, false, kLightBakeMixed}},
              {1, 0, 0, 0, 0});
    struct Case
    {
        const char* name;
        uint16_t lightmap;
        uint32_t probeUsage;
        RenderNodeMaterial* materials;
        bool drawsInPath;
        bool mainLightMixed;
        bool lowLevel;
        bool needs;
    };
    // In the deferred paths a node needs a list when it is lightmapped and the main light is mixed
    // or the shader level is low, when it uses blended probes or a proxy volume, or when its
    // material is transparent or has no pass for the path. The marker 0xFFFE doesn't count as
    // lightmapped.
    const Case cases[] = {
        {"plain", kLightmapIndexNone, 0, nullptr, true, true, false, false},
        {"lightmapped under a mixed main light", 0, 0, nullptr, true, true, false, true},
        {"lightmapped under a realtime main light", 0, 0, nullptr, true, false, false, false},
        {"0xFFFE under a mixed main light", kLightmapIndexFirstMarker, 0, nullptr, true, true, false, false},
        {"lightmapped on a low shader level", 7, 0, nullptr, true, false, true, true},
        {"0xFFFE on a low shader level", kLightmapIndexFirstMarker, 0, nullptr, true, false, true, false},
        {"blended light probes", kLightmapIndexNone, kLightProbeUsageBlendProbes, nullptr, true, false, false, true},
        {"proxy volume", kLightmapIndexNone, kLightProbeUsageProxyVolume, nullptr, true, false, false, true},
        {"opaque material drawn in the path", kLightmapIndexNone, 0, opaque, true, false, false, false},
        {"material not drawn in the path", kLightmapIndexNone, 0, opaque, false, false, false, true},
        {"transparent material", kLightmapIndexNone, 0, transparent, true, false, false, true},
    };
    for (int32_t path : {kRenderPathVertexLit, kRenderPathForward, kRenderPathLegacyDeferred, kRenderPathDeferred})
    {
        for (const Case& c : cases)
        {
            SCOPED_TRACE(testing::Message() << c.name << ", path " << path);
            // -1 means that no sub-shader draws the category. Both deferred categories are set
            // alike, so a case holds for either deferred path.
            runtime->m_CategorySubShader[kPassCategoryDeferred] = c.drawsInPath ? 0 : -1;
            runtime->m_CategorySubShader[kPassCategoryLightPrepass] = c.drawsInPath ? 0 : -1;
            m_Data->activeLights.hasMainLight = true;
            m_Data->activeLights.lights[0].bakeType = c.mainLightMixed ? kLightBakeMixed : kLightBakeRealtime;
            RenderNode node;
            node.settings.lightmapIndex = c.lightmap;
            // The probe usage is packed into the renderer flags, so it has to be shifted to its
            // place.
            node.settings.rendererFlags = c.probeUsage << kRendererFlagLightProbeShift;
            node.materials = c.materials;
            node.materialCount = c.materials != nullptr ? 1 : 0;
            ObjectLightListOptions options;
            options.lowShaderCapabilityLevel = c.lowLevel;
            // In the two paths before the deferred ones each node gets lights whatever its
            // settings. The comparison depends on the numeric order of the path constants.
            const bool expected = path < kRenderPathLegacyDeferred || c.needs;
            EXPECT_EQ(expected, NodeNeedsObjectLights(node, path, m_Data->activeLights, options));
        }
    }
    runtime->m_CategorySubShader[kPassCategoryDeferred] = saved[0];
    runtime->m_CategorySubShader[kPassCategoryLightPrepass] = saved[1];
    material->Release();

    // A node without a list gets an empty slice.
    AddNode(Vector3f(0, 0, 0));
    // The flags are set through the returned reference at once, before another AddNode could move
    // the array.
    AddNode(Vector3f(0, 0, 0)).settings.rendererFlags = kLightProbeUsageBlendProbes << kRendererFlagLightProbeShift;
    BuildWithJobs(kRenderPathDeferred);
    EXPECT_EQ(std::vector<int32_t>(), LightsOf(0));
    // Equal offsets are how an empty slice looks. A node without a list still needs its offset, or
    // the slices of the nodes after it would be read from the wrong place.
    EXPECT_EQ(m_Data->lightOffsets[0], m_Data->lightOffsets[1]);
    EXPECT_EQ((std::vector<int32_t>{0}), LightsOf(1)) << "lit by light probes";
}

// Random scenes through the jobs and through the plain path agree entry for entry, with many
// ranges to merge.
TEST_F(ObjectLightListsTest, JobsBuildTheSameListsAsThePlainPath)
{
    // The fixed seed gives the same sequence of numbers in every run, so a difference between the
    // two builds can be repeated.
    std::mt19937 random(64);
    std::uniform_real_distribution<float> place(-40.0f, 40.0f);
    std::vector<TestLight> lights;
    const uint64_t counts[kObjectLightGroupCount] = {2, 2, 2, 1, 1};
    // The types must match the counts above group by group: two directional, two spot, two point,
    // then one off-screen spot and one off-screen point.
    const int32_t types[] = {kLightDirectional, kLightDirectional, kLightSpot, kLightSpot,
                             kLightPoint,       kLightPoint,       kLightSpot, kLightPoint};
    for (int l = 0; l < 8; ++l)
    {
        TestLight light{types[l], Vector3f(place(random), place(random), place(random))};
        light.forward = NormalizeSafe(Vector3f(place(random), place(random), place(random)));
        light.range = 15.0f + float(l) * 3.0f;
        light.shadows = l == 0;
        // The remainders mix the rules: lights 1, 4 and 7 are mixed, 2 and 6 are important, and
        // light 3 reaches layers 0 to 3 while the nodes use layers 0 to 6. Every fifth node is
        // lightmapped.
        light.bakeType = l % 3 == 1 ? kLightBakeMixed : kLightBakeRealtime;
        light.cullingMask = l == 3 ? 0x0Fu : ~0u;
        light.renderMode = l % 4 == 2 ? kLightRenderModeImportant : kLightRenderModeAuto;
        light.baseImportance = 1.0f + float(l) * 0.25f;
        lights.push_back(light);
    }
    AddLights(lights, counts);
    for (int i = 0; i < 3000; ++i)
        AddNode(Vector3f(place(random), place(random), place(random)), i % 7, i % 5 == 0 ? uint16_t(i % 3) : 0xFFFF);
    JobRange ranges[kMaxJobRanges];
    // 3000 nodes x 8 lights are 24000 pairs, enough for about 48 jobs before the limit applies.
    // With a single range the joining of partial lists would go untested.
    ASSERT_GT(BuildObjectLightJobRanges(ranges, 3000, 8), 1) << "the merge must see several ranges";

    BuildWithJobs(kRenderPathForward);
    // Copied out because the same shared data is cleared and filled again by the second build.
    const std::vector<uint32_t> jobOffsets(m_Data->lightOffsets.begin(), m_Data->lightOffsets.end());
    std::vector<std::pair<int32_t, float>> jobEntries;
    for (const ObjectLightEntry& e : m_Data->lightEntries)
        jobEntries.emplace_back(e.lightIndex, e.importance);
    ASSERT_EQ(3001u, jobOffsets.size());
    EXPECT_GT(jobEntries.size(), 3000u) << "the scene must light most nodes";

    m_Data->lightEntries.clear();
    m_Data->lightOffsets.clear();
    BuildPerObjectLightListsImmediate(kRenderPathForward, *m_Data);
    // The raw offsets are compared, so the beyond bits have to agree as well as the positions.
    EXPECT_EQ(jobOffsets, std::vector<uint32_t>(m_Data->lightOffsets.begin(), m_Data->lightOffsets.end()));
    ASSERT_EQ(jobEntries.size(), m_Data->lightEntries.size());
    for (size_t e = 0; e < jobEntries.size(); ++e)
    {
        ASSERT_EQ(jobEntries[e].first, m_Data->lightEntries[e].lightIndex) << e;
        // The floats are compared exactly. Both paths have to do the same arithmetic and settle
        // ties alike, whichever job a node fell into.
        ASSERT_EQ(jobEntries[e].second, m_Data->lightEntries[e].importance) << e;
    }
    int beyondNodes = 0;
    for (size_t i = 0; i < 3000; ++i)
    {
        // The bit is masked before comparing, as a flagged offset would otherwise look larger than
        // the plain one that follows it.
        ASSERT_LE(jobOffsets[i] & ~kObjectLightsBeyondDirectionalBit,
                  jobOffsets[i + 1] & ~kObjectLightsBeyondDirectionalBit);
        beyondNodes += (jobOffsets[i] & kObjectLightsBeyondDirectionalBit) != 0;
    }
    EXPECT_GT(beyondNodes, 0);
    // The closing offset is compared without a mask: it belongs to no node and so carries no
    // beyond bit.
    EXPECT_EQ(uint32_t(jobEntries.size()), jobOffsets[3000]);
}

TEST_F(ObjectLightListsTest, TheCullResultsSharedDataBuildsItsListsThroughTheInstalledHook)
{
    const RenderNodeLightListHooks& hooks = GetRenderNodeLightListHooks();
    // Nothing in this test installs the hook. It has to be in place already, because the culling
    // code reaches the list builder through this pointer.
    ASSERT_NE(nullptr, hooks.schedulePerObjectLightCulling);
    AddLights({{kLightDirectional, Vector3f(0, 0, 0)}}, {1, 0, 0, 0, 0});
    AddNode(Vector3f(0, 0, 0));
    hooks.schedulePerObjectLightCulling(kRenderPathForward, *m_Data);
    // Passes when a job is pending or when the lists are already filled, so the hook may build
    // them either way. An empty fence with empty offsets would mean that nothing was done.
    ASSERT_FALSE(m_Data->perObjectLightFence.IsEmpty() && m_Data->lightOffsets.empty());
    if (!m_Data->perObjectLightFence.IsEmpty())
        WaitForJobTicket(m_Data->perObjectLightFence);
    EXPECT_EQ((std::vector<int32_t>{0}), LightsOf(0));
}
} // namespace
