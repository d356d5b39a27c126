/*
 * Exercises the life of a CullResults: construction, sizing of the visible lists, setting of the
 * culling planes, building of the shared data, and destruction. The fixture fills one source with
 * test renderers and marks them visible, which the shared-data step turns into render nodes.
 * Counted records and hook functions bump counters when they are destroyed or called, so the tests
 * can tell when a lifetime ends and whether work was repeated. Reflection probe visibility is
 * tried on its own at the end.
 */
#include "Runtime/Core/Testing/ScopedHookRecord.h"
#include "Runtime/RenderNodes/CullResults.h"
#include "Runtime/RenderNodes/RenderNodeSceneHooks.h"

#include "Runtime/Core/Allocator/Allocation.h"
#include "Runtime/Core/Jobs/JobSystem.h"
#include "Runtime/Core/Math/Quaternion.h"
#include "Runtime/RenderNodes/Testing/TestRenderer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

namespace
{
// A shared record that counts its destructions.
class CountedRecord : public ThreadSharedObject
{
public:
    // The counter is held by reference and must outlive the record, which may be released well
    // after the scope that made it.
    CountedRecord(MemoryLabel label, int& destroyed) : ThreadSharedObject(label), m_Destroyed(destroyed) {}

protected:
    ~CountedRecord() override { ++m_Destroyed; }

private:
    int& m_Destroyed;
};

// The counters are globals because the hooks are plain function pointers with no argument to carry
// one.
int g_LightmapDataDestroyed = 0;
ThreadSharedObject* AcquireTestLightmapData()
{
    // The reference the record starts with passes to the caller; the shared data gives it up when
    // it is destroyed.
    return VIREL_NEW(CountedRecord, kMemTempJobAlloc)(kMemTempJobAlloc, g_LightmapDataDestroyed);
}

int g_ProbeCopies = 0;
void CopyTestProbes(ReflectionProbeSnapshot& probes)
{
    ++g_ProbeCopies;
    probes.probeBounds.push_back(AABB(Vector3f(0, 0, 0), Vector3f(1, 1, 1)));
    VisibleProbeData probe;
    // Bit 63 is the bit of the default scene mask, so the probe passes the scene test when the
    // results keep that default.
    probe.sceneHandle = uint64_t(1) << 63;
    probes.probeData.push_back(probe);
}

class CullResultsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The counters outlive a single test and would carry their totals into the next.
        g_LightmapDataDestroyed = 0;
        g_ProbeCopies = 0;
    }

    // count renderers of a type without node callbacks as source 1, every one visible.
    void FillVisible(CullResults& results, int count)
    {
        for (int i = 0; i < count; ++i)
        {
            m_Renderers.emplace_back(new TestRenderer(12, 0, 500 + i));
            // m_Source keeps a raw pointer and m_Renderers the ownership. Both are fixture
            // members, so they outlast the results a test makes.
            m_Source.Add(m_Renderers.back().get());
        }
        RenderNodeSource sources[kRendererCullingSourceCount];
        sources[kDynamicRenderers] = m_Source.Source();
        // Source() fills in the nodes and bounds but no count, and the count is what the list
        // allocation goes by.
        sources[kDynamicRenderers].count = uint32_t(count);
        results.sceneCullingParameters.renderers[kDynamicRenderers] = sources[kDynamicRenderers];
        // The allocation sets the capacity and leaves the size at 0, so the indices are written
        // first and the size is raised after them. For a count of 4 the list reads 0, 1, 2, 3.
        AllocateVisibleLists(results, sources);
        IndexList& list = results.cullingOutput.visible[kDynamicRenderers];
        for (int i = 0; i < count; ++i)
            GetWritableIndices(list)[i] = i;
        list.size = uint32_t(count);
    }

    TestSource m_Source;
    std::vector<std::unique_ptr<TestRenderer>> m_Renderers;
};

TEST_F(CullResultsTest, ListsAreSizedToTheirCandidatesAndConstructionIsEmpty)
{
    CullResults results;
    EXPECT_FALSE(results.isValid);
    EXPECT_EQ(nullptr, results.sharedData);
    EXPECT_TRUE(results.rendererCullingFence.IsEmpty());
    EXPECT_EQ(&results.cullingOutput, results.sceneCullingParameters.cullingOutput);
    EXPECT_EQ(SceneNode::kDefaultSceneMask, results.sceneCullingParameters.sceneMask);
    EXPECT_EQ(kMemTempJobAlloc, results.visibleRenderersByType[11].get_memory_label());

    RenderNodeSource sources[kRendererCullingSourceCount];
    // Empty sources sit between filled ones and the sizes differ, so a list has to match its own
    // source to pass.
    const uint32_t counts[kRendererCullingSourceCount] = {3, 0, 17, 1, 0};
    for (int k = 0; k < kRendererCullingSourceCount; ++k)
        sources[k].count = counts[k];
    results.activeLights.directionalLightCount = 4;
    PrepareOcclusionOutput(results, nullptr);
    EXPECT_EQ(0u, results.activeLights.directionalLightCount);
    EXPECT_EQ(nullptr, results.occlusionHandle);
    AllocateVisibleLists(results, sources);
    for (int k = 0; k < kRendererCullingSourceCount; ++k)
    {
        const IndexList& list = results.cullingOutput.visible[k];
        EXPECT_EQ(counts[k], list.capacity) << k;
        EXPECT_EQ(0u, list.size) << k;
        EXPECT_EQ(counts[k] == 0, list.indices == nullptr) << k;
        EXPECT_EQ(0u, reinterpret_cast<uintptr_t>(list.indices) % 16) << k;
    }
}

TEST_F(CullResultsTest, SetCullingPlanesResetsMasksAndModeAndKeepsAtMostTenPlanes)
{
    SceneCullingParameters parameters;
    // Values unlike the defaults, so the expectations below show that the call resets them.
    parameters.sceneMask = 5;
    parameters.layerCullMode = kLayerCullSpherical;
    Plane planes[12];
    for (int i = 0; i < 12; ++i)
        planes[i] = Plane(Vector3f(1, 0, 0), float(i));
    LODParameters lod;
    lod.fieldOfView = 33.0f;
    SetCullingPlanes(parameters, lod, 0x30u, planes, 6);
    EXPECT_EQ(6, parameters.cullingPlaneCount);
    EXPECT_EQ(5.0f, parameters.cullingPlanes[5].distance);
    EXPECT_EQ(0x30u, parameters.cullingMask);
    EXPECT_EQ(uint64_t(1) << 63, parameters.sceneMask);
    EXPECT_EQ(kLayerCullNone, parameters.layerCullMode);
    EXPECT_EQ(33.0f, parameters.lodParameters.fieldOfView);

    // Twelve planes are offered and the surplus is dropped.
    SetCullingPlanes(parameters, lod, 0x30u, planes, 12);
    EXPECT_EQ(kMaxCullingPlanes, parameters.cullingPlaneCount);
}

TEST_F(CullResultsTest, SharedDataIsBuiltOnceAndKeepsNodesLightsAndLightmapDataAfterTheResults)
{
    static const RenderNodeLightmapHooks kLightmaps = {&AcquireTestLightmapData, nullptr};
    static const RenderNodeReflectionProbeHooks kProbes = {&CopyTestProbes, nullptr};
    ScopedHookRecord lightmaps(&GetRenderNodeLightmapHooks, &SetRenderNodeLightmapHooks, &kLightmaps);
    ScopedHookRecord probes(&GetRenderNodeReflectionProbeHooks, &SetRenderNodeReflectionProbeHooks, &kProbes);
    // Declared outside the block, because the light records refer to it and outlive the results.
    int lightsDestroyed = 0;
    CullResultsSharedData* data = nullptr;
    {
        CullResults results;
        FillVisible(results, 300);
        for (int i = 0; i < 2; ++i)
        {
            VisibleLight light;
            // The light list takes over the record's first reference, which is why the count is 2
            // once the shared data has its copy.
            light.sharedLight = VIREL_NEW(CountedRecord, kMemTempJobAlloc)(kMemTempJobAlloc, lightsDestroyed);
            results.activeLights.lights.push_back(light);
        }
        results.activeLights.hasMainLight = true;
        results.activeLights.onScreenPointLightCount = 1;

        // Building turns the 300 visible indices into nodes, copies the lights with a further
        // reference on their shared records, and calls both hooks.
        data = PrepareCullResultsSharedData(results);
        ASSERT_NE(nullptr, data);
        EXPECT_EQ(300u, data->visibleNodes.GetRendererNodeCount());
        EXPECT_EQ(2u, data->activeLights.lights.size());
        EXPECT_EQ(2, results.activeLights.lights[0].sharedLight->GetRefCount());
        EXPECT_TRUE(data->activeLights.hasMainLight);
        EXPECT_EQ(1u, data->activeLights.onScreenPointLightCount);
        ASSERT_EQ(1u, data->reflectionProbes.probeData.size());
        EXPECT_TRUE(data->reflectionProbes.probeData[0].valid);
        ASSERT_NE(nullptr, data->lightmapSharedData);

        // Once built, the same record, filled nothing again.
        EXPECT_EQ(data, PrepareCullResultsSharedData(results));
        EXPECT_EQ(300u, data->visibleNodes.GetRendererNodeCount());
        EXPECT_EQ(1, g_ProbeCopies);
        // A second copy of the lights would have raised this to 3.
        EXPECT_EQ(2, results.activeLights.lights[0].sharedLight->GetRefCount());

        // A render-loop context's reference.
        data->AddRef();
    }
    // The results have dropped their references. The one added above keeps the shared data alive
    // and, through it, the lights and the lightmap data.
    EXPECT_EQ(0, lightsDestroyed);
    EXPECT_EQ(0, g_LightmapDataDestroyed);
    EXPECT_EQ(1, data->GetRefCount());
    ASSERT_EQ(300u, data->visibleNodes.GetRendererNodeCount());
    // Node 299 is renderer 299: the order of the visible list is kept.
    EXPECT_EQ(m_Renderers[299].get(), data->visibleNodes.GetNode(299).baseRenderer);
    EXPECT_EQ(1, data->activeLights.lights[1].sharedLight->GetRefCount());
    data->Release();
    EXPECT_EQ(2, lightsDestroyed);
    EXPECT_EQ(1, g_LightmapDataDestroyed);
}

TEST_F(CullResultsTest, DestroyingResultsWaitsForTheirJobs)
{
    if (GetJobScheduler() == nullptr)
        GTEST_SKIP() << "no job system";
    struct Work
    {
        // Atomic, as the jobs hang on separate fences and may run at the same time.
        std::atomic<int> finished{0};
    };
    // Made before the results, so that it is still alive while their destructor waits for the
    // jobs.
    Work work;
    auto slowJob = [](void* userData)
    {
        // The delay makes it likely that the block ends with jobs still running; without a wait in
        // the destructor the count would then fall short of 4.
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        static_cast<Work*>(userData)->finished.fetch_add(1);
    };
    {
        CullResults results;
        FillVisible(results, 4);
        SubmitJob(results.rendererCullingFence, slowJob, &work);
        SubmitJob(results.visibleLightsFence, slowJob, &work);
        SubmitJob(results.rendererTypeFence, slowJob, &work);
        // The entry is added before its job is submitted, because the fence lives inside it.
        results.shadowedLights.push_back(ShadowedLightCulling());
        SubmitJob(results.shadowedLights[0].fence, slowJob, &work);
    }
    EXPECT_EQ(4, work.finished.load());
}

TEST(ReflectionProbeVisibility, SceneMaskAndPlanesAgainstTheWorldBoundsOfTurnedAndUnturnedProbes)
{
    SceneCullingParameters parameters;
    // Keeps z >= 0.
    const Plane front(Vector3f(0, 0, 1), 0.0f);
    // This also sets the scene mask to bit 63, which the handle 1 of the second case does not
    // share.
    SetCullingPlanes(parameters, LODParameters(), ~0u, &front, 1);

    Matrix4x4f turned;
    // Half a turn about y takes the probe's +z axis to world -z.
    turned.MakeTRS(Vector3f(0, 0, 5), AxisAngleToQuaternion(Vector3f(0, 1, 0), 3.14159265f), Vector3f(1, 1, 1));
    Matrix4x4f moved;
    moved.MakeTRS(Vector3f(0, 0, 5), Quaternionf::identity, Vector3f(1, 1, 1));
    struct Case
    {
        const char* name;
        Matrix4x4f matrix;
        AABB bounds;
        uint64_t sceneHandle;
        int planeCount;
        bool visible;
    };
    // A box is dropped when it lies wholly behind the plane. The last one spans z from -1.5 to
    // 0.5, so a part of it is in front and it stays visible.
    const Case cases[] = {
        {"in front", moved, AABB(Vector3f(0, 0, 5), Vector3f(1, 1, 1)), uint64_t(1) << 63, 1, true},
        {"no scene bit in common", moved, AABB(Vector3f(0, 0, 5), Vector3f(1, 1, 1)), 1, 1, false},
        {"behind", moved, AABB(Vector3f(0, 0, -5), Vector3f(1, 1, 1)), uint64_t(1) << 63, 1, false},
        {"no planes", moved, AABB(Vector3f(0, 0, -50), Vector3f(1, 1, 1)), uint64_t(1) << 63, 0, true},
        // The bounds are world boxes: turning the probe moves neither its box nor the planes.
        {"turned, box in front", turned, AABB(Vector3f(0, 0, 12), Vector3f(1, 1, 1)), uint64_t(1) << 63, 1, true},
        {"turned, box behind", turned, AABB(Vector3f(0, 0, -5), Vector3f(1, 1, 1)), uint64_t(1) << 63, 1, false},
        {"turned, box across the plane", turned, AABB(Vector3f(0, 0, -0.5f), Vector3f(1, 1, 1)), uint64_t(1) << 63, 1,
         true},
    };
    for (const Case& c : cases)
    {
        ReflectionProbeSnapshot probes;
        probes.probeBounds.push_back(c.bounds);
        VisibleProbeData probe;
        probe.localToWorld = c.matrix;
        probe.sceneHandle = c.sceneHandle;
        // Starts as the opposite of the expected answer, so a function that wrote nothing would
        // fail.
        probe.valid = !c.visible;
        probes.probeData.push_back(probe);
        parameters.cullingPlaneCount = c.planeCount;
        ComputeReflectionProbeVisibility(probes, parameters);
        EXPECT_EQ(c.visible, probes.probeData[0].valid) << c.name;
    }
}
} // namespace
