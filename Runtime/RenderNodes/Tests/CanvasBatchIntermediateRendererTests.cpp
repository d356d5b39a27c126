/*
 * Creates canvas batch renderers and follows which renderer list they join, which references they
 * hold, and what render nodes and draws come of them. The fixture keeps one reference of its own
 * on both buffers and on the sheet, so an expected count is that one plus the holders made so far.
 * Renderers hang on an owner list, which can make them drop their GPU resources, and on a global
 * or per-camera list, whose clearing destroys them. The last test goes from preparation through
 * the queue and the render callback to a logging device.
 */
#include "Runtime/RenderNodes/CanvasBatchIntermediateRenderer.h"

#include "Runtime/Core/Allocator/Allocation.h"
#include "Runtime/GfxDevice/ScopedGfxBuffer.h"
#include "Runtime/GfxDevice/ShaderPropertySheet.h"
#include "Runtime/GfxDevice/Testing/GfxDeviceTestDevice.h"
#include "Runtime/Player/ObjectDestruction.h"
#include "Runtime/RenderNodes/RenderNodeQueue.h"
#include "Runtime/RenderNodes/SceneRendererRegistry.h"
#include "Runtime/RenderNodes/Testing/TestRenderer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
// Writes the per-draw sheets it is given and the draws it is asked for.
class DrawLogDevice : public TestDevice
{
public:
    // Sheets are told apart by address, so the log shows which object was applied and not whether
    // its contents match.
    void ApplyShaderProperties(const ShaderPropertySheet& properties) override
    {
        draws.push_back(&properties == sheet ? "sheet" : "other sheet");
    }
    // One call writes one string, built from the first range and the first stream; the two counts
    // reveal further ones. Comparing whole strings lets a single expectation cover both the values
    // and the order of calls.
    void DrawBuffers(GfxBuffer* indexBuffer, const GfxVertexStream* streams, int streamCount,
                     const GfxDrawRange* ranges, int rangeCount, VertexDeclaration*, uint32_t channelMask) override
    {
        draws.push_back("draw " + std::to_string(ranges[0].indexCount) + " from " +
                        std::to_string(ranges[0].firstIndexByte) + " ranges " + std::to_string(rangeCount) +
                        " streams " + std::to_string(streamCount) + " stride " + std::to_string(streams[0].stride) +
                        " channels " + std::to_string(channelMask) +
                        (indexBuffer == index ? "" : " wrong index buffer"));
    }

    const ShaderPropertySheet* sheet = nullptr;
    GfxBuffer* index = nullptr;
    std::vector<std::string> draws;
};

const AABB kBounds(Vector3f(0.0f, 0.0f, 0.0f), Vector3f(2.0f, 1.0f, 0.0f));

class CanvasBatchRendererTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // No device in these tests: the buffers hold none.
        m_Vertices = VIREL_NEW(ScopedGfxBuffer, kMemGfxDevice)(nullptr, kMemGfxDevice);
        m_Indices = VIREL_NEW(ScopedGfxBuffer, kMemGfxDevice)(nullptr, kMemGfxDevice);
        m_Sheet = VIREL_NEW(ShaderPropertySheet, kMemShader)(kMemShader);
    }
    void TearDown() override
    {
        // The lists are emptied while the fixture still holds its buffers and while m_Owner, a
        // member, is alive for the renderers to unlink from.
        GetSceneRendererRegistry().ResetIntermediateRenderers();
        GetPerCameraIntermediateRenderers()->ClearAll();
        m_Vertices->Release();
        m_Indices->Release();
        m_Sheet->Release();
    }
    // Camera 0 puts the renderer in the global list, another number in that camera's own. The
    // stride of 24 and the tie-break of 7 reappear in the expectations below, so changing them
    // here means changing those.
    CanvasBatchIntermediateRenderer* Make(int32_t camera, int32_t layer = 5, int32_t material = 1234)
    {
        return CanvasBatchIntermediateRenderer::Create(m_Owner, m_Vertices, nullptr, 24, m_Indices,
                                                       Matrix4x4f::identity, 7, kBounds, material, layer, 0, false,
                                                       camera);
    }

    CanvasAssetUserList m_Owner;
    ScopedGfxBuffer* m_Vertices = nullptr;
    ScopedGfxBuffer* m_Indices = nullptr;
    ShaderPropertySheet* m_Sheet = nullptr;
};

TEST_F(CanvasBatchRendererTest, ARendererMadeForACameraIsInThatCamerasListAlone)
{
    IntermediateRenderers& global = GetSceneRendererRegistry().GetIntermediateRenderers();
    PerCameraIntermediateRenderers& perCamera = *GetPerCameraIntermediateRenderers();
    // The registry is reached through a global function and may already hold renderers, so the
    // test counts from what is there.
    const size_t globalBefore = global.GetCount();
    CanvasBatchIntermediateRenderer* seenByAll = Make(0);
    CanvasBatchIntermediateRenderer* seenByOne = Make(101);
    ASSERT_NE(nullptr, seenByAll);
    ASSERT_NE(nullptr, seenByOne);

    ASSERT_EQ(globalBefore + 1, global.GetCount());
    EXPECT_EQ(seenByAll, global.GetNodes()[globalBefore].renderer);
    ASSERT_EQ(1u, perCamera.GetOrCreate(101)->GetCount());
    EXPECT_EQ(seenByOne, perCamera.GetOrCreate(101)->GetNodes()[0].renderer);
    EXPECT_EQ(0u, perCamera.GetOrCreate(202)->GetCount());

    // Made as the canvas makes them: type 11, scene mask bit 63, no shadows.
    EXPECT_EQ(11, seenByOne->GetRendererType());
    EXPECT_EQ(SceneNode::kDefaultSceneMask, seenByOne->GetSceneMask());
    EXPECT_EQ(0u, seenByOne->GetSetting(BaseRenderer::kCastShadows));
    EXPECT_EQ(1234, seenByOne->GetMaterialID(0));
    EXPECT_EQ(7, seenByOne->GetSortTieBreak());
    EXPECT_EQ(24, seenByOne->GetVertexStride());
    EXPECT_FLOAT_EQ(2.0f, perCamera.GetOrCreate(101)->GetBounds()[0].m_Extent.x);
}

TEST_F(CanvasBatchRendererTest, TheRendererHoldsItsBuffersAndSheetsUntilItsOwnerLetsGo)
{
    CanvasBatchIntermediateRenderer* renderer = Make(0);
    ASSERT_NE(nullptr, renderer);
    GfxDrawRange range = {};
    range.indexCount = 6;
    renderer->AddSubBatch(range, m_Sheet);
    // A sub-batch may come without a sheet and then adds no reference: the sheet's count of 2 is
    // the fixture's and the first sub-batch's.
    renderer->AddSubBatch(range, nullptr);
    EXPECT_EQ(2, m_Vertices->GetRefCount());
    EXPECT_EQ(2, m_Indices->GetRefCount());
    EXPECT_EQ(2, m_Sheet->GetRefCount());
    ASSERT_EQ(2u, renderer->GetSubBatches().size());
    EXPECT_EQ(6u, renderer->GetSubBatches()[0].range.indexCount);
    EXPECT_EQ(renderer, m_Owner.GetFirst());

    // The release reaches the renderer through its owner. It lets go of both buffers and of its
    // sub-batches with their sheets, yet stays linked, so code that walks the owner's list can
    // meet a renderer with a null vertex buffer.
    m_Owner.ReleaseGPUResources();
    EXPECT_EQ(1, m_Vertices->GetRefCount());
    EXPECT_EQ(1, m_Indices->GetRefCount());
    EXPECT_EQ(1, m_Sheet->GetRefCount());
    EXPECT_TRUE(renderer->GetSubBatches().empty());
    EXPECT_EQ(nullptr, renderer->GetVertexBuffer());
    EXPECT_EQ(renderer, m_Owner.GetFirst()) << "still the owner's user";
}

TEST_F(CanvasBatchRendererTest, DestroyingARendererDropsItsReferencesAndLeavesItsOwner)
{
    CanvasBatchIntermediateRenderer* first = Make(101);
    CanvasBatchIntermediateRenderer* second = Make(101);
    ASSERT_NE(nullptr, second);
    second->AddSubBatch(GfxDrawRange{}, m_Sheet);
    EXPECT_EQ(second, m_Owner.GetFirst()) << "the newest at the head";
    // One reference is the fixture's and the other two are the renderers'.
    EXPECT_EQ(3, m_Vertices->GetRefCount());

    // The 1 keeps the first renderer of the camera's list. The second is destroyed, and its
    // sub-batch gives up the sheet.
    GetPerCameraIntermediateRenderers()->Clear(101, 1);
    EXPECT_EQ(first, m_Owner.GetFirst());
    EXPECT_EQ(2, m_Vertices->GetRefCount());
    EXPECT_EQ(1, m_Sheet->GetRefCount());

    // Another owner takes the renderer over.
    CanvasAssetUserList other;
    // Linking to another list also unlinks from the old one; otherwise m_Owner would still name a
    // renderer that is destroyed below.
    first->LinkTo(other);
    EXPECT_EQ(nullptr, m_Owner.GetFirst());
    EXPECT_EQ(first, other.GetFirst());
    GetPerCameraIntermediateRenderers()->Clear(101);
    // Destruction unlinks from the present owner, so no dangling pointer is left in it when it
    // goes out of scope.
    EXPECT_EQ(nullptr, other.GetFirst());
    EXPECT_EQ(1, m_Vertices->GetRefCount());
    EXPECT_EQ(1, m_Indices->GetRefCount());
}
TEST_F(CanvasBatchRendererTest, ABatchWithoutSubBatchesGivesNoNodeAndANodeDrawsEachSubBatchInOrder)
{
    Material* material = Material::NewForShader(TestStandardShader());
    CanvasBatchIntermediateRenderer* empty = Make(0);
    CanvasBatchIntermediateRenderer* drawn = Make(0, 5, material->GetInstanceID());
    ASSERT_NE(nullptr, drawn);
    GfxDrawRange first = {};
    first.indexCount = 6;
    GfxDrawRange second = {};
    second.indexCount = 3;
    second.firstIndexByte = 12;
    drawn->AddSubBatch(first, m_Sheet);
    drawn->AddSubBatch(second, nullptr);

    TestSource source;
    source.Add(empty);
    source.Add(drawn);
    IndexList lists[kRenderNodeSourceCount] = {source.List()};
    RenderNodeSource sources[kRenderNodeSourceCount] = {source.Source()};
    RenderNodeQueue queue(kMemTempJobAlloc);
    // Preparing and finishing are two steps, and the queue is read after both. The empty renderer
    // comes first in the source, so finding the drawn one at node 0 shows that the empty one was
    // skipped and left no gap.
    ASSERT_TRUE(FinishRenderNodes(PrepareRenderNodes(queue, lists, sources, nullptr, 0)));
    ASSERT_EQ(1u, queue.GetRendererNodeCount());
    const RenderNode& node = queue.GetNode(0);
    EXPECT_EQ(drawn, node.baseRenderer);
    EXPECT_EQ(kRendererTypeCanvasBatch, node.GetRendererType());
    EXPECT_EQ(0, node.rendererInstanceID);
    ASSERT_EQ(1, node.materialCount);
    EXPECT_EQ(material->PeekSharedMaterialData(), node.materials[0].sharedData);
    ASSERT_NE(nullptr, node.customData);
    const CanvasBatchNodeData& data = *static_cast<const CanvasBatchNodeData*>(node.customData);
    EXPECT_EQ(7, data.sortTieBreak);
    EXPECT_EQ(2u, data.subBatchCount);
    // The test's reference, both renderers' and the node's.
    EXPECT_EQ(4, m_Vertices->GetRefCount());
    // The fixture's reference, the renderer's sub-batch's and the node's own; the second sub-batch
    // has no sheet to count.
    EXPECT_EQ(3, m_Sheet->GetRefCount());

    // There may be no device before this one, and null is then put back after the callback.
    GfxDevice* previous = IsGfxDevicePresent() ? &GetGfxDevice() : nullptr;
    DrawLogDevice device;
    device.sheet = m_Sheet;
    device.index = m_Indices->GetBuffer();
    SetGfxDevice(&device);
    ASSERT_NE(nullptr, node.renderCallback);
    node.renderCallback(node, 0, 0x5);
    SetGfxDevice(previous);
    // The sub-batch with the null sheet applies nothing, so its draw follows directly on the
    // first.
    EXPECT_EQ((std::vector<std::string>{"sheet", "draw 6 from 0 ranges 1 streams 1 stride 24 channels 5",
                                        "draw 3 from 12 ranges 1 streams 1 stride 24 channels 5"}),
              device.draws);

    // The node outlives the renderer's hold on the buffers until its queue goes.
    m_Owner.ReleaseGPUResources();
    // What is left is the fixture's reference and the node's, since the node took its own when it
    // was prepared.
    EXPECT_EQ(2, m_Vertices->GetRefCount());
    EXPECT_EQ(2, m_Sheet->GetRefCount());
    queue.Release();
    EXPECT_EQ(1, m_Vertices->GetRefCount());
    EXPECT_EQ(1, m_Indices->GetRefCount());
    EXPECT_EQ(1, m_Sheet->GetRefCount());
    // The material goes after the queue, whose node pointed at its shared data.
    DestroyObjectImmediate(material);
}
} // namespace
