/*
 * Checks scene culling in layers: the tests of a single node, the filters that run over ranges and
 * index lists, and the scheduled jobs that combine them for each renderer source. Nodes and bounds
 * are parallel arrays, and a visible list holds indices into them. A job test fills the
 * parameters, sizes the lists, schedules, and waits on the ticket before it reads a list; skipping
 * the wait would race with the jobs. The large random scene has no hand-written answers, so a
 * plain loop over the same boxes supplies them.
 */
#include "Runtime/RenderNodes/SceneCulling.h"

#include "Runtime/Core/Jobs/JobSystem.h"
#include "Runtime/Core/Math/Frustum.h"
#include "Runtime/Core/Math/Matrix4x4.h"
#include "Runtime/Core/Testing/ErrorLogCounter.h"
#include "Runtime/RenderNodes/CullResults.h"
#include "Runtime/RenderNodes/SceneNodeCulling.h"
#include "Runtime/RenderNodes/Testing/TestRenderer.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace
{
SceneNode MakeNode(BaseRenderer* renderer, int layer)
{
    SceneNode node;
    node.renderer = renderer;
    node.layer = layer;
    return node;
}

SceneCullingParameters AllLayers()
{
    SceneCullingParameters parameters;
    parameters.cullingMask = ~0u;
    return parameters;
}

std::vector<int32_t> Indices(const IndexList& list)
{
    return std::vector<int32_t>(list.indices, list.indices + list.size);
}

TEST(SceneNodeCulling, NodeTestsRejectByLayerSceneRendererRemovalShadowsOnlyAndLODLevel)
{
    TestRenderer renderer(1);
    // Group 1 shows levels 0 and 1 (mask 3), group 2 none; set 1 does not exist.
    const uint8_t masks[] = {0, 3, 0};
    const float fades[] = {0, 0, 0};
    const RenderNodeLODSet sets[] = {RenderNodeLODSet{masks, fades, 3}};

    struct Case
    {
        const char* name;
        void (*edit)(SceneNode&);
        bool visible;
    };
    const Case cases[] = {
        {"plain", [](SceneNode&) {}, true},
        {"layer not in mask", [](SceneNode& n) { n.layer = 5; }, false},
        {"no scene bit in common", [](SceneNode& n) { n.sceneMask = 1; }, false},
        {"no renderer", [](SceneNode& n) { n.renderer = nullptr; }, false},
        {"removal pending", [](SceneNode& n) { n.flags |= SceneNode::kPendingRemovalBit; }, false},
        {"shadows only", [](SceneNode& n) { n.flags |= 3u << SceneNode::kCastShadowsShift; }, false},
        {"casts shadows too", [](SceneNode& n) { n.flags |= 1u << SceneNode::kCastShadowsShift; }, true},
        {"LOD level selected",
         [](SceneNode& n)
         {
             // The low bits of flags carry the LOD group, here 1. Level 1 is bit value 2, and
             // group 1's mask gives 3 & 2, which is nonzero, so the node shows; the next case
             // gives 3 & 4 = 0.
             n.flags |= 1u;
             n.lodIndexMask = 2;
         },
         true},
        {"LOD level not selected",
         [](SceneNode& n)
         {
             n.flags |= 1u;
             n.lodIndexMask = 4;
         },
         false},
        {"LOD group past the set",
         [](SceneNode& n)
         {
             // Group 7 lies outside the set's 3 groups, so it must be rejected before masks is
             // indexed.
             n.flags |= 7u;
             n.lodIndexMask = 1;
         },
         false},
        {"LOD set past the data",
         [](SceneNode& n)
         {
             // In set 0 this group and level would pass, since 3 & 1 is 1, so the rejection comes
             // from the set index: 1 is not below the set count of 1.
             n.flags |= 1u;
             n.lodIndexMask = 1;
             n.lodDataSetIndex = 1;
         },
         false},
        {"no LOD group ignores the mask", [](SceneNode& n) { n.lodIndexMask = 0x80; }, true},
    };
    SceneCullingParameters parameters;
    parameters.cullingMask = 0x3u;
    parameters.lodSets = sets;
    parameters.lodSetCount = 1;
    for (const Case& c : cases)
    {
        SceneNode node = MakeNode(&renderer, 1);
        c.edit(node);
        int32_t a[1], b[1];
        IndexList listA{a, 0, 1}, listB{b, 0, 1};
        CullSceneNodeRange(parameters, &node, 0, 1, listA, listB, false);
        EXPECT_EQ(c.visible, listA.size == 1) << c.name;
        EXPECT_EQ(0u, listB.size) << c.name;
    }
}

TEST(SceneNodeCulling, LayerCullDistancesInBothModes)
{
    TestRenderer renderer(1);
    const SceneNode node = MakeNode(&renderer, 3);
    // The box spans z 9 to 11 with its centre at 10. Spherical mode compares the centre, so 9.5
    // fails although the box begins at 9; planar mode compares the nearest face, so 9 passes and
    // 8.5 fails.
    const AABB box(Vector3f(0, 0, 10), Vector3f(1, 1, 1));
    struct Case
    {
        int32_t mode;
        float distance;
        bool passes;
    };
    const Case cases[] = {
        {kLayerCullSpherical, 0.0f, true},  // 0 never culls
        {kLayerCullSpherical, 10.0f, true}, // the centre exactly at the distance
        {kLayerCullSpherical, 9.5f, false}, // the centre beyond, even with the box reaching in
        {kLayerCullPlanar, 9.0f, true},     // the box touches the plane
        {kLayerCullPlanar, 8.5f, false},    // wholly beyond
        {kLayerCullPlanar, 0.0f, false},    // no special case for 0
        {kLayerCullNone, 0.5f, true},
    };
    for (const Case& c : cases)
    {
        SceneCullingParameters parameters = AllLayers();
        parameters.layerCullMode = c.mode;
        parameters.layerCullDistances[3] = c.distance;
        // Planar: the distance along +z from the origin.
        parameters.layerCullNormal = Vector3f(0, 0, -1);
        EXPECT_EQ(c.passes, PassesLayerCullDistance(node, box, parameters)) << c.mode << " " << c.distance;
    }
}

// A scene of random boxes in every source, culled by the jobs and by a plain loop over the same
// tests; the lists must match exactly, in ascending order.
class SceneCullingJobsTest : public ::testing::Test
{
protected:
    // nodes[i] and bounds[i] describe the same candidate. The culling parameters keep raw pointers
    // into both vectors, so neither may grow once those are set.
    struct Source
    {
        std::vector<SceneNode> nodes;
        std::vector<AABB> bounds;
    };

    void MakeSource(int k, uint32_t count, std::mt19937& random)
    {
        std::uniform_real_distribution<float> position(-60.0f, 60.0f);
        std::uniform_real_distribution<float> size(0.1f, 4.0f);
        std::uniform_int_distribution<int> layer(0, 31);
        std::uniform_int_distribution<int> bit(0, 9);
        Source& source = m_Sources[k];
        for (uint32_t i = 0; i < count; ++i)
        {
            SceneNode node = MakeNode(&m_Renderer, layer(random));
            // One draw out of ten values picks at most one oddity per node: 0 exempts it from
            // bounds tests in the dynamic source, 1 makes it shadows-only and 2 gives it a scene
            // mask that the default parameters do not match.
            const int b = bit(random);
            node.dynamicOccludee = b == 0 ? 0 : 1;
            if (b == 1)
                node.flags |= 3u << SceneNode::kCastShadowsShift;
            if (b == 2)
                node.sceneMask = 1;
            source.nodes.push_back(node);
            source.bounds.push_back(AABB(Vector3f(position(random), position(random), position(random)),
                                         Vector3f(size(random), size(random), size(random))));
        }
        m_Parameters.renderers[k] = RenderNodeSource{source.nodes.data(), source.bounds.data(), count};
    }

    // The reference answer. It leaves out missing renderers, pending removal and LOD, which
    // MakeSource does not set up, so extending the random scene with one of them needs a matching
    // test here.
    std::vector<int32_t> BruteForce(int k) const
    {
        std::vector<int32_t> expected;
        const Source& source = m_Sources[k];
        for (size_t i = 0; i < source.nodes.size(); ++i)
        {
            const SceneNode& node = source.nodes[i];
            const AABB& box = source.bounds[i];
            if ((m_Parameters.cullingMask & (1u << node.layer)) == 0 || (node.sceneMask & m_Parameters.sceneMask) == 0)
                continue;
            if ((node.flags >> SceneNode::kCastShadowsShift) == 3)
                continue;
            // The exemption belongs to the dynamic source alone, and it skips planes and distance
            // but not the mask and shadows-only tests above. The jobs must agree on both points.
            if (k != kDynamicRenderers || node.dynamicOccludee != 0)
            {
                if (!AABBInsideAllPlanes(box, m_Parameters.cullingPlanes, m_Parameters.cullingPlaneCount))
                    continue;
                if (!PassesLayerCullDistance(node, box, m_Parameters))
                    continue;
            }
            expected.push_back(int32_t(i));
        }
        return expected;
    }

    TestRenderer m_Renderer{1};
    Source m_Sources[kRendererCullingSourceCount];
    SceneCullingParameters m_Parameters;
};

TEST_F(SceneCullingJobsTest, JobsMatchAPlainLoopForEverySourceAndMode)
{
    const uint32_t counts[kRendererCullingSourceCount] = {300, 5000, 1000, 40, 0};
    std::mt19937 random(62);
    for (int k = 0; k < kRendererCullingSourceCount; ++k)
        MakeSource(k, counts[k], random);

    Matrix4x4f projection;
    projection.MakePerspective(60.0f, 1.5f, 0.3f, 80.0f);
    Plane planes[kPlaneFrustumCount];
    ExtractProjectionPlanes(projection, planes);

    const int32_t modes[] = {kLayerCullNone, kLayerCullPlanar, kLayerCullSpherical};
    for (int32_t mode : modes)
    {
        LODParameters lod;
        // The mask clears bits 3 and 15, so nodes on those two layers have to vanish from the
        // lists.
        SetCullingPlanes(m_Parameters, lod, 0xFFFF7FF7u, planes, kPlaneFrustumCount);
        m_Parameters.layerCullMode = mode;
        m_Parameters.layerCullNormal = planes[kPlaneFrustumFar].normal;
        // Layers divisible by 3 get 0, others twice their number, such as 20 for layer 10. The
        // zeros matter because spherical mode takes 0 as no limit while planar mode takes it as a
        // real distance.
        for (int layer = 0; layer < kCullingLayerCount; ++layer)
            m_Parameters.layerCullDistances[layer] = layer % 3 == 0 ? 0.0f : float(layer) * 2.0f;

        CullResults results;
        RenderNodeSource sources[kRendererCullingSourceCount];
        for (int k = 0; k < kRendererCullingSourceCount; ++k)
            sources[k] = m_Parameters.renderers[k];
        // Has to come before scheduling: each list gets room for its source's full count, and a
        // list too short for its source is refused.
        AllocateVisibleLists(results, sources);
        ScheduleSceneCulling(results.rendererCullingFence, JobTicket(), m_Parameters, results.cullingOutput);
        if (GetJobScheduler() != nullptr)
        {
            EXPECT_FALSE(results.rendererCullingFence.IsEmpty());
        }
        // The lists are complete after this wait, and results must not go out of scope at the end
        // of the round while jobs still write to it.
        WaitForJobTicket(results.rendererCullingFence);

        for (int k = 0; k < kRendererCullingSourceCount; ++k)
        {
            const IndexList& list = results.cullingOutput.visible[k];
            EXPECT_EQ(counts[k], list.capacity) << k;
            const std::vector<int32_t> expected = BruteForce(k);
            EXPECT_EQ(expected, Indices(list)) << "source " << k << " mode " << mode;
            if (counts[k] > 0)
            {
                // Two empty lists would match as well, so this keeps the comparison from passing
                // without testing anything.
                EXPECT_FALSE(expected.empty()) << "source " << k << " mode " << mode << " culls nothing in";
            }
        }
        EXPECT_FALSE(results.cullingOutput.useOcclusion);
    }
}

TEST_F(SceneCullingJobsTest, DynamicNonOccludeesBypassPlanesAndDistancesAndStayInOrder)
{
    // Nodes 0, 2 and 4 lie behind the single plane; 2 and 4 are not dynamic occludees.
    for (int k : {kDynamicRenderers, kGlobalIntermediateRenderers})
    {
        Source& source = m_Sources[k];
        for (int i = 0; i < 6; ++i)
        {
            SceneNode node = MakeNode(&m_Renderer, 0);
            node.dynamicOccludee = (i == 2 || i == 4) ? 0 : 1;
            source.nodes.push_back(node);
            source.bounds.push_back(AABB(Vector3f(0, 0, i % 2 == 0 ? -5.0f : 5.0f), Vector3f(1, 1, 1)));
        }
        m_Parameters.renderers[k] = RenderNodeSource{source.nodes.data(), source.bounds.data(), 6};
    }
    // Keeps z >= 0: the even boxes span -6 to -4 and lie wholly behind, the odd ones span 4 to 6.
    const Plane front(Vector3f(0, 0, 1), 0.0f);
    SetCullingPlanes(m_Parameters, LODParameters(), ~0u, &front, 1);
    m_Parameters.layerCullMode = kLayerCullSpherical;
    m_Parameters.layerCullDistances[0] = 100.0f;

    CullResults results;
    AllocateVisibleLists(results, m_Parameters.renderers);
    ScheduleSceneCulling(results.rendererCullingFence, JobTicket(), m_Parameters, results.cullingOutput);
    WaitForJobTicket(results.rendererCullingFence);
    // Node 0 falls behind the plane. Nodes 2 and 4 do too but bypass it, and they appear between
    // their neighbours rather than at the end.
    EXPECT_EQ((std::vector<int32_t>{1, 2, 3, 4, 5}), Indices(results.cullingOutput.visible[kDynamicRenderers]));
    // The same nodes in another source get no bypass, so 2 and 4 are culled with 0.
    EXPECT_EQ((std::vector<int32_t>{1, 3, 5}), Indices(results.cullingOutput.visible[kGlobalIntermediateRenderers]));

    // A distance that culls everything the bypass does not protect.
    m_Parameters.layerCullDistances[0] = 0.5f;
    CullResults near;
    AllocateVisibleLists(near, m_Parameters.renderers);
    ScheduleSceneCulling(near.rendererCullingFence, JobTicket(), m_Parameters, near.cullingOutput);
    WaitForJobTicket(near.rendererCullingFence);
    EXPECT_EQ((std::vector<int32_t>{2, 4}), Indices(near.cullingOutput.visible[kDynamicRenderers]));
    EXPECT_EQ(0u, near.cullingOutput.visible[kGlobalIntermediateRenderers].size);
}

TEST_F(SceneCullingJobsTest, NoCandidatesSubmitNothingAndAShortListIsRefused)
{
    CullResults empty;
    AllocateVisibleLists(empty, m_Parameters.renderers);
    ScheduleSceneCulling(empty.rendererCullingFence, JobTicket(), m_Parameters, empty.cullingOutput);
    EXPECT_TRUE(empty.rendererCullingFence.IsEmpty());

    std::mt19937 random(7);
    MakeSource(kDynamicRenderers, 10, random);
    m_Parameters.cullingMask = ~0u;
    CullResults results;
    // Lists sized for no candidates cannot take the ten.
    RenderNodeSource none[kRendererCullingSourceCount];
    AllocateVisibleLists(results, none);
    ErrorLogCounter errors;
    ScheduleSceneCulling(results.rendererCullingFence, JobTicket(), m_Parameters, results.cullingOutput);
    WaitForJobTicket(results.rendererCullingFence);
    // One error for the one source that does not fit; the other sources have no candidates and
    // raise none. The refused list stays at size 0, with no partial result in it.
    EXPECT_EQ(1, errors.Count());
    EXPECT_NE(std::string::npos, errors.Last().find("renderer source 1")) << errors.Last();
    EXPECT_EQ(0u, results.cullingOutput.visible[kDynamicRenderers].size);
}

TEST(SceneCulling, AppendAndSortMergesIntoAscendingOrder)
{
    // Six slots with three in use, so the append fills the array exactly. The indices in b are not
    // in order themselves, so merging two sorted runs would not do; the whole result has to be
    // sorted.
    int32_t a[6] = {1, 5, 9};
    const int32_t b[] = {0, 6, 2};
    IndexList listA{a, 3, 6};
    const IndexList listB{b, 3, 3};
    AppendAndSortIndices(listA, listB);
    EXPECT_EQ((std::vector<int32_t>{0, 1, 2, 5, 6, 9}), Indices(listA));
}
} // namespace

TEST(SceneNodeCulling, VisibleInLayerDistanceFiltersWithAndWithoutShadowsOnlyNodes)
{
    TestRenderer renderer(1);
    SceneCullingParameters parameters = AllLayers();
    parameters.cullingMask = ~(1u << 7);
    parameters.layerCullMode = kLayerCullSpherical;
    parameters.layerCullDistances[2] = 10.0f;
    std::vector<SceneNode> nodes = {MakeNode(&renderer, 2), MakeNode(&renderer, 2), MakeNode(&renderer, 7),
                                    MakeNode(&renderer, 2), MakeNode(&renderer, 3)};
    nodes[1].flags |= 3u << SceneNode::kCastShadowsShift;
    const std::vector<AABB> bounds = {
        AABB(Vector3f(0, 0, 5), Vector3f(1, 1, 1)),  AABB(Vector3f(0, 0, 5), Vector3f(1, 1, 1)),
        AABB(Vector3f(0, 0, 5), Vector3f(1, 1, 1)),  AABB(Vector3f(0, 0, 11), Vector3f(1, 1, 1)),
        AABB(Vector3f(0, 0, 50), Vector3f(1, 1, 1)), // layer 3 has distance 0: never culled
    };
    // Node 1 is shadows-only and still counts as visible here. Node 2 fails on layer 7, which the
    // mask clears, and node 3 on distance 11 against a limit of 10.
    const bool expected[] = {true, true, false, false, true};
    for (size_t i = 0; i < nodes.size(); ++i)
        EXPECT_EQ(expected[i], IsVisibleAndInLayerDistance(nodes[i], bounds[i], parameters)) << i;

    // Descending input shows that the filters keep the order of the list and do not sort it.
    std::vector<int32_t> storage = {4, 3, 2, 1, 0};
    IndexList list{storage.data(), 5, 5};
    FilterVisibleInLayerDistanceAll(parameters, nodes.data(), bounds.data(), list);
    EXPECT_EQ((std::vector<int32_t>{4, 1, 0}), Indices(list)) << "shadows-only nodes kept";
    // Runs on the list the first filter already shortened in place, so node 1 is the sole
    // difference between the two.
    FilterVisibleInLayerDistance(parameters, nodes.data(), bounds.data(), list);
    EXPECT_EQ((std::vector<int32_t>{4, 0}), Indices(list)) << "shadows-only nodes dropped";
}

TEST(SceneNodeCulling, RangesAndListsAreCulledByEveryPlaneFourAtATime)
{
    // Five planes (one padded block past the first four): the unit cube's faces but its far one.
    const Plane planes[] = {Plane(Vector3f(1, 0, 0), 1), Plane(Vector3f(-1, 0, 0), 1), Plane(Vector3f(0, 1, 0), 1),
                            Plane(Vector3f(0, -1, 0), 1), Plane(Vector3f(0, 0, 1), 1)};
    const AABB bounds[] = {
        AABB(Vector3f(0, 0, 0), Vector3f(0.5f, 0.5f, 0.5f)),    AABB(Vector3f(3, 0, 0), Vector3f(0.5f, 0.5f, 0.5f)),
        AABB(Vector3f(1.5f, 0, 0), Vector3f(0.5f, 0.5f, 0.5f)), // touches the plane x = 1
        AABB(Vector3f(0, 0, -3), Vector3f(0.5f, 0.5f, 0.5f)),   // behind the fifth plane only
        AABB(Vector3f(0, 0, 30), Vector3f(0.5f, 0.5f, 0.5f)),   // no far plane
    };
    SceneCullingParameters parameters = AllLayers();
    SetCullingPlanes(parameters, LODParameters(), ~0u, planes, 5);

    int32_t storage[8] = {42};
    IndexList out{storage, 1, 8};
    // The range is half-open, boxes 1 to 4. Box 0 would pass the planes yet is absent, and the
    // written indices count from the start of bounds, not of the range.
    CullBoundsRangeByPlanes(out, parameters, bounds, 1, 5);
    EXPECT_EQ((std::vector<int32_t>{42, 2, 4}), Indices(out)) << "appended after what the list held";

    int32_t all[] = {4, 3, 2, 1, 0};
    IndexList list{all, 5, 5};
    FilterBoundsByPlanes(parameters, bounds, list);
    EXPECT_EQ((std::vector<int32_t>{4, 2, 0}), Indices(list));

    // Calling again replaces the five planes, so with a count of 0 no box is rejected, and boxes 1
    // and 3 come back.
    SetCullingPlanes(parameters, LODParameters(), ~0u, planes, 0);
    out.size = 0;
    CullBoundsRangeByPlanes(out, parameters, bounds, 0, 5);
    EXPECT_EQ(5u, out.size) << "no planes keep everything";
}
