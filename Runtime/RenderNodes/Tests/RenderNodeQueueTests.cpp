// The render node queue (release of what nodes hold, carving of per-node data, the probe query)
// and the filling of a node from a renderer: basics, probes and materials.

#include "Runtime/Core/Testing/ConsoleCapture.h"
#include "Runtime/Materials/Material.h"
#include "Runtime/Player/ObjectDestruction.h"
#include "Runtime/RenderNodes/RenderNodeQueue.h"
#include "Runtime/RenderNodes/Testing/TestRenderer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
// Checks the life of a render node: a fill copies a renderer's state into it, material entries are
// carved from pages of the queue's allocator, and a release gives back the references the node
// took. The reference tests read counts before and after, so a count that is off by one shows a
// leaked or doubled release. Cleanup calls are logged in g_CleanedNodes, which outlives a single
// test and must be cleared before a test reads it. Carved memory belongs to the allocator, so a
// node's material list must not be used once its queue is released.
std::vector<int> g_CleanedNodes;

void RecordCleanup(RenderNode& node)
{
    g_CleanedNodes.push_back(node.layer);
}

// The data starts with one reference, which belongs to the caller: the release test adds a second
// for the node's entry and ends by releasing its own.
SharedMaterialData* NewSharedMaterialData()
{
    return VIREL_NEW(SharedMaterialData, kMemMaterial)(kMemMaterial);
}

TEST(RenderNodeQueue, ReleaseCleansUpEveryNodeInOrderAndDropsItsReferences)
{
    ShaderPropertySheet* sheet = VIREL_NEW(ShaderPropertySheet, kMemShader)(kMemShader);
    SharedMaterialData* material = NewSharedMaterialData();
    g_CleanedNodes.clear();
    {
        RenderNodeQueue queue(kMemTempJobAlloc);
        ASSERT_TRUE(queue.ResizeNodes(3));
        PageScratchBuffer scratch(queue.GetAllocator());
        RenderNodeMaterial* entries =
            static_cast<RenderNodeMaterial*>(CarveRenderNodeData(scratch, 2 * sizeof(RenderNodeMaterial)));
        ASSERT_NE(nullptr, entries);
        entries[0] = RenderNodeMaterial{material, 2000};
        // An entry without shared data has no reference to give back, so the release has to step
        // over a null pointer here.
        entries[1] = RenderNodeMaterial{nullptr, -1};
        material->AddRef();
        for (int i = 0; i < 3; ++i)
        {
            RenderNode& node = queue.GetNode(size_t(i));
            node.layer = i;
            // Node 1 gets no callback, so a null one is passed over and the log ends as 0, 2
            // rather than 0, 1, 2.
            node.cleanupCallback = i != 1 ? &RecordCleanup : nullptr;
        }
        queue.GetNode(0).settings.customProperties = sheet;
        // The node stores a bare pointer, so the reference it will give up on release is taken by
        // hand; without it the release would consume the test's own.
        sheet->AddRef();
        queue.GetNode(2).materials = entries;
        queue.GetNode(2).materialCount = 2;
        EXPECT_EQ(1, queue.GetAllocator().GetPageCount());
        EXPECT_EQ(2, sheet->GetRefCount());
        EXPECT_EQ(2, material->GetRefCount());

        queue.Release();
        EXPECT_EQ((std::vector<int>{0, 2}), g_CleanedNodes);
        EXPECT_EQ(1, sheet->GetRefCount());
        EXPECT_EQ(1, material->GetRefCount());
        EXPECT_EQ(0u, queue.GetNodeArraySize());
        EXPECT_EQ(0, queue.GetAllocator().GetPageCount());
        EXPECT_EQ(0u, queue.GetSizeInUse());
        // Releasing an empty queue (and destroying it) frees nothing and calls nothing.
        g_CleanedNodes.clear();
        queue.Release();
    }
    // Checked after the block closes, so it covers the destructor as well as the second explicit
    // release.
    EXPECT_TRUE(g_CleanedNodes.empty());
    sheet->Release();
    material->Release();
}

TEST(RenderNodeQueue, CarvingRoundsToEightBytesAndStartsPagesAsNeeded)
{
    PageAllocator allocator("RenderNodeQueue", kMemTempJobAlloc);
    PageScratchBuffer scratch(allocator);
    uint8_t* first = static_cast<uint8_t*>(CarveRenderNodeData(scratch, 3));
    uint8_t* second = static_cast<uint8_t*>(CarveRenderNodeData(scratch, 12));
    ASSERT_NE(nullptr, first);
    // Sizes round up to multiples of 8: 3 bytes take 8, so the second item starts at offset 8; its
    // 12 bytes take 16, which puts the used count at 24.
    EXPECT_EQ(first + 8, second);
    EXPECT_EQ(24u, scratch.used);
    // What does not fit the rest of the page starts a new one; a large item a page of its size.
    CarveRenderNodeData(scratch, PageAllocator::kDefaultPageSize - 16);
    // With 24 bytes used, the request would end at 24 + page size - 16, which is 8 bytes past the
    // page, so a second page is needed.
    EXPECT_EQ(2, allocator.GetPageCount());
    void* large = CarveRenderNodeData(scratch, 3 * PageAllocator::kDefaultPageSize);
    ASSERT_NE(nullptr, large);
    EXPECT_EQ(3, allocator.GetPageCount());
    EXPECT_EQ(3 * PageAllocator::kDefaultPageSize, scratch.capacity);
}

TEST(RenderNodeQueue, CarvingPastTheLastPageFailsWithoutWritingOrRepeatingTheError)
{
    PageAllocator allocator("RenderNodeQueue", kMemTempJobAlloc);
    while (allocator.GetPageCount() < PageAllocator::kMaxPages - 1)
        allocator.AllocatePage(64);
    PageScratchBuffer scratch(allocator);
    ConsoleCapture console;
    // The last page serves what fits; then every carve fails and leaves the buffer pageless.
    EXPECT_NE(nullptr, CarveRenderNodeData(scratch, PageAllocator::kDefaultPageSize - 8));
    // The first carve left 8 bytes of the last page, too few for 64. Repeating the call shows that
    // a buffer that has lost its page keeps failing.
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(nullptr, CarveRenderNodeData(scratch, 64)) << i;
    EXPECT_EQ(nullptr, scratch.data);
    EXPECT_EQ(0, console.Count("Page Allocator out of memory")) << console.Text();

    // A buffer whose own page could not be had fails too.
    PageScratchBuffer pageless(allocator);
    EXPECT_EQ(nullptr, CarveRenderNodeData(pageless, 8));
    EXPECT_EQ(1, console.Count("RenderNodeQueue Page Allocator out of memory"));
}

TEST(RenderNodeQueue, LightProbesAreUsedByUnlightmappedNodesThatAskForThem)
{
    struct Case
    {
        uint32_t usage;
        bool noInterpolation;
        // 0xFFFF and 0xFFFE both count as no lightmap, while 3 is a real index and rules probes
        // out. For the realtime index 0 is real too, as the last case shows.
        uint16_t lightmap;
        uint16_t realtimeLightmap;
        bool enabled;
        // Decides for nodes with the no-interpolation flag: usage 0 passes with it even when
        // enabled is false, and fails without it even when enabled is true. Without that flag,
        // enabled and a nonzero usage decide.
        bool overrideAllowed;
        bool expected;
    } cases[] = {
        {1, false, 0xFFFF, 0xFFFF, true, false, true},   {1, false, 0xFFFE, 0xFFFF, true, false, true},
        {1, false, 0xFFFF, 0xFFFF, false, false, false}, {0, false, 0xFFFF, 0xFFFF, true, true, false},
        {0, true, 0xFFFF, 0xFFFF, false, true, true},    {0, true, 0xFFFF, 0xFFFF, true, false, false},
        {1, false, 3, 0xFFFF, true, true, false},        {2, true, 0xFFFF, 0, true, true, false},
    };
    for (const Case& c : cases)
    {
        RenderNode node;
        node.settings.rendererFlags =
            (c.usage << kRendererFlagLightProbeShift) | (c.noInterpolation ? kRendererFlagNoProbeInterpolation : 0u);
        node.settings.lightmapIndex = c.lightmap;
        node.settings.realtimeLightmapIndex = c.realtimeLightmap;
        EXPECT_EQ(c.expected, RenderNodeUsesLightProbes(node, c.enabled, c.overrideAllowed))
            << c.usage << " " << c.noInterpolation << " " << c.lightmap << " " << c.realtimeLightmap;
    }
}

class RenderNodeFillTest : public ::testing::Test
{
protected:
    void SetUp() override { TestStandardShader(); }
    void TearDown() override
    {
        for (Material* material : m_Materials)
            DestroyObjectImmediate(material);
    }
    // Returns the instance ID because a renderer lists its materials by ID. The pointer goes to
    // m_Materials in creation order, so the first material made is m_Materials[0].
    int32_t NewMaterial(int32_t queue)
    {
        Material* material = Material::NewForShader(TestStandardShader());
        material->SetCustomRenderQueue(queue);
        m_Materials.push_back(material);
        return material->GetInstanceID();
    }
    std::vector<Material*> m_Materials;
};

TEST_F(RenderNodeFillTest, BasicsCopyTheRendererAndHoldItsPropertySheet)
{
    TestRenderer renderer(kRendererTypeMesh, 9, 4242);
    TransformInfo& info = renderer.GetWritableTransformInfo();
    info.worldMatrix.Get(0, 3) = 5.0f;
    info.prevWorldMatrix.Get(1, 3) = -2.0f;
    info.worldAABB = AABB(Vector3f(5, 0, 0), Vector3f(1, 2, 3));
    info.localAABB = AABB(Vector3f(0, 0, 0), Vector3f(1, 2, 3));
    info.transformType = kRenderNodeOddNegativeScale;
    renderer.SetLightmap(3);
    renderer.SetStaticBatch(2, 4);
    renderer.SetSortingKey(0x1234);
    ShaderPropertySheet* sheet = VIREL_NEW(ShaderPropertySheet, kMemShader)(kMemShader);
    sheet->SetFloat(77, 0, 1.5f);
    sheet->ComputeHash();
    renderer.SetCustomProperties(sheet);

    RenderNode node;
    // Values left from an earlier use must not survive a fill, or the release would call a stale
    // callback; both are expected to be null afterwards.
    node.customData = &node;
    node.cleanupCallback = &RecordCleanup;
    BaseRenderer::FillRenderNodeBasics(renderer, node, 0.25f);
    EXPECT_EQ(5.0f, node.worldMatrix.Get(0, 3));
    EXPECT_EQ(-2.0f, node.previousWorldMatrix.Get(1, 3));
    EXPECT_EQ(Vector3f(5, 0, 0), node.worldAABB.GetCenter());
    EXPECT_EQ(Vector3f(1, 2, 3), node.localAABB.GetExtent());
    EXPECT_EQ(kRenderNodeOddNegativeScale, node.transformType);
    EXPECT_EQ(renderer.GetSettingsWord(), node.settings.rendererFlags);
    EXPECT_EQ(kRendererTypeMesh, node.GetRendererType());
    EXPECT_EQ(3, node.settings.lightmapIndex);
    EXPECT_EQ(0xFFFF, node.settings.realtimeLightmapIndex);
    EXPECT_EQ(2, node.settings.firstSubMesh);
    EXPECT_EQ(4, node.settings.subMeshCount);
    EXPECT_EQ(0x1234u, node.settings.sortingKey);
    EXPECT_EQ(0xFFFFF000u, node.settings.sortingGroupWord);
    EXPECT_EQ(-1, node.settings.lightProbeTetrahedronHint);
    EXPECT_EQ(0.25f, node.lodFade);
    EXPECT_EQ(9, node.layer);
    EXPECT_EQ(4242, node.rendererInstanceID);
    EXPECT_EQ(&renderer, node.baseRenderer);
    EXPECT_EQ(nullptr, node.customData);
    EXPECT_EQ(nullptr, node.cleanupCallback);
    EXPECT_EQ(sheet, node.settings.customProperties);
    // One reference each for the test, the renderer and the node. Releasing the node drops its
    // own, leaving 2.
    EXPECT_EQ(3, sheet->GetRefCount());
    EXPECT_EQ(sheet->GetLayoutHash(), node.customPropertiesHash[0]);
    EXPECT_EQ(sheet->GetContentHash(), node.customPropertiesHash[1]);
    EXPECT_NE(0u, node.customPropertiesHash[0]);
    ReleaseRenderNode(node);
    EXPECT_EQ(2, sheet->GetRefCount());

    // An engine-made renderer's node names no component; no sheet gives hash words 0.
    TestRenderer batch(kRendererTypeCanvasBatch, 5, 99);
    BaseRenderer::FillRenderNodeBasics(batch, node, 0.0f);
    EXPECT_EQ(0, node.rendererInstanceID);
    EXPECT_EQ(nullptr, node.settings.customProperties);
    EXPECT_EQ(0u, node.customPropertiesHash[0]);
    EXPECT_EQ(0u, node.customPropertiesHash[1]);
    sheet->Release();
}

TEST_F(RenderNodeFillTest, ProbesFallBackToBlendingAndFindNoTetrahedron)
{
    // Usage 2 falls back to 1, while 0 and 1 stay as they are. The renderer's hint is 7 in each
    // case, yet it reaches the sample only with interpolation off; otherwise the index is -1.
    struct Case
    {
        uint32_t usage;
        bool noInterpolation;
        uint32_t expectedUsage;
        int32_t expectedTetrahedron;
    } cases[] = {{0, false, 0, -1}, {1, false, 1, -1}, {2, false, 1, -1}, {1, true, 1, 7}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.usage);
        TestRenderer renderer(kRendererTypeMesh);
        renderer.SetSetting(BaseRenderer::kLightProbeUsage, c.usage);
        renderer.SetSetting(BaseRenderer::SettingsBits{13, 1}, c.noInterpolation ? 1u : 0u);
        renderer.SetLightProbeHint(7);
        renderer.GetWritableTransformInfo().worldAABB = AABB(Vector3f(1, 2, 3), Vector3f(4, 5, 6));
        RenderNode node;
        BaseRenderer::FillRenderNodeBasics(renderer, node, 0.0f);
        // A marker value: a fill that skipped the sample would leave 9, so reading 0 proves it was
        // written. For usage 0 the test makes no claim.
        node.lightProbeSample.coefficients[0] = 9.0f;
        BaseRenderer::FillRenderNodeProbes(renderer, node);
        EXPECT_EQ(c.expectedUsage, node.GetLightProbeUsage());
        EXPECT_EQ(-1, node.lightProbeProxyVolumeIndex);
        EXPECT_EQ(-1, node.anchorProbeIndex);
        EXPECT_EQ(-1, node.anchorProbeImportance);
        EXPECT_EQ(Vector3f(1, 2, 3), node.probeAnchorBounds.GetCenter());
        EXPECT_EQ(c.expectedTetrahedron, node.lightProbeSample.tetrahedronIndex);
        if (c.usage != 0)
        {
            EXPECT_EQ(0.0f, node.lightProbeSample.coefficients[0]) << "a probe-lit node's sample is written anew";
        }
        node.ClearProbeUsage();
        EXPECT_EQ(0u, node.GetLightProbeUsage());
        EXPECT_EQ(0u, node.settings.rendererFlags & kRendererFlagReflectionProbeMask);
    }
}

TEST_F(RenderNodeFillTest, MaterialsHoldTheirBuiltDataAndMissingOnesTheDefault)
{
    const int32_t first = NewMaterial(2450);
    const int32_t second = NewMaterial(-1);
    Material* defaultMaterial = GetDefaultMaterial();
    ASSERT_NE(nullptr, defaultMaterial);
    RenderNodeQueue queue(kMemTempJobAlloc);
    PageScratchBuffer scratch(queue.GetAllocator());

    TestRenderer renderer(kRendererTypeMesh);
    // ID 0 names no material, and its slot takes the default material's data rather than being
    // dropped, so indices still line up with the renderer's list.
    renderer.materials = {first, 0, second};
    RenderNode node;
    ASSERT_TRUE(BaseRenderer::FillRenderNodeMaterials(renderer, scratch, node));
    ASSERT_EQ(3, node.materialCount);
    ASSERT_NE(nullptr, node.materials);
    Material* firstMaterial = m_Materials[0];
    EXPECT_EQ(firstMaterial->PeekSharedMaterialData(), node.materials[0].sharedData);
    EXPECT_EQ(2450, node.materials[0].customRenderQueue);
    EXPECT_EQ(defaultMaterial->PeekSharedMaterialData(), node.materials[1].sharedData);
    EXPECT_EQ(-1, node.materials[1].customRenderQueue);
    EXPECT_EQ(m_Materials[1]->PeekSharedMaterialData(), node.materials[2].sharedData);
    // Read while the node still holds its reference, so held - 1 is the count with no node
    // attached. The job-safe fill below must return to the same number.
    const int held = firstMaterial->PeekSharedMaterialData()->GetRefCount();
    ReleaseRenderNode(node);
    EXPECT_EQ(held - 1, firstMaterial->PeekSharedMaterialData()->GetRefCount());

    // The job-safe fill takes the same built data without building.
    RenderNode jobNode;
    ASSERT_TRUE(BaseRenderer::FillRenderNodeMaterialsNoLoad(renderer, scratch, jobNode));
    EXPECT_EQ(firstMaterial->PeekSharedMaterialData(), jobNode.materials[0].sharedData);
    EXPECT_EQ(defaultMaterial->PeekSharedMaterialData(), jobNode.materials[1].sharedData);
    ReleaseRenderNode(jobNode);
    EXPECT_EQ(held - 1, firstMaterial->PeekSharedMaterialData()->GetRefCount());

    // No materials: count 0 and no list.
    TestRenderer bare(kRendererTypeMesh);
    RenderNode bareNode;
    EXPECT_TRUE(BaseRenderer::FillRenderNodeMaterials(bare, scratch, bareNode));
    EXPECT_EQ(0, bareNode.materialCount);
    EXPECT_EQ(nullptr, bareNode.materials);
}

TEST_F(RenderNodeFillTest, TheJobSafeFillFailsForAMaterialThatIsNotLoadedOrNotBuilt)
{
    const int32_t loaded = NewMaterial(-1);
    const int32_t unbuilt = NewMaterial(-1);
    // The call builds the data and returns it with a reference for the caller, which is dropped at
    // once; the built data stays with the material.
    m_Materials[0]->GetSharedMaterialDataRef()->Release(); // built
    // Invalidating leaves the second material without up-to-date built data, which the job-safe
    // fill may not build itself, so it has to fail.
    m_Materials[1]->InvalidateProperties();
    RenderNodeQueue queue(kMemTempJobAlloc);
    PageScratchBuffer scratch(queue.GetAllocator());
    // The bad entry comes second in both failing cases, so the fill has already passed the good
    // material when it fails and must give up any reference taken for it.
    struct Case
    {
        std::vector<int32_t> materials;
        bool expected;
    } cases[] = {{{loaded}, true}, {{loaded, 0x7FFF0001}, false}, {{loaded, unbuilt}, false}};
    for (const Case& c : cases)
    {
        TestRenderer renderer(kRendererTypeMesh);
        renderer.materials = c.materials;
        const int before = m_Materials[0]->PeekSharedMaterialData()->GetRefCount();
        RenderNode node;
        EXPECT_EQ(c.expected, BaseRenderer::FillRenderNodeMaterialsNoLoad(renderer, scratch, node));
        if (!c.expected)
        {
            // Nothing is held after a failure.
            EXPECT_EQ(nullptr, node.materials);
            EXPECT_EQ(0, node.materialCount);
            EXPECT_EQ(before, m_Materials[0]->PeekSharedMaterialData()->GetRefCount());
        }
        // Runs after failures too: with a null list and a count of 0 there is nothing to give
        // back.
        ReleaseRenderNode(node);
    }
}
} // namespace
