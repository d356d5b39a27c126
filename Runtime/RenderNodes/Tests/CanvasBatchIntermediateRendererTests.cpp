#include "Runtime/RenderNodes/CanvasBatchIntermediateRenderer.h"

#include "Runtime/Core/Allocator/Allocation.h"
#include "Runtime/GfxDevice/ScopedGfxBuffer.h"
#include "Runtime/GfxDevice/ShaderPropertySheet.h"
#include "Runtime/RenderNodes/SceneRendererRegistry.h"

#include <gtest/gtest.h>

namespace
{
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
        GetSceneRendererRegistry().ResetIntermediateRenderers();
        GetPerCameraIntermediateRenderers()->ClearAll();
        m_Vertices->Release();
        m_Indices->Release();
        m_Sheet->Release();
    }
    CanvasBatchIntermediateRenderer* Make(int32_t camera, int32_t layer = 5)
    {
        return CanvasBatchIntermediateRenderer::Create(m_Owner, m_Vertices, nullptr, 24, m_Indices,
                                                       Matrix4x4f::identity, 7, kBounds, 1234, layer, 0, false, camera);
    }

    AssetUserList m_Owner;
    ScopedGfxBuffer* m_Vertices = nullptr;
    ScopedGfxBuffer* m_Indices = nullptr;
    ShaderPropertySheet* m_Sheet = nullptr;
};

TEST_F(CanvasBatchRendererTest, ARendererMadeForACameraIsInThatCamerasListAlone)
{
    IntermediateRenderers& global = GetSceneRendererRegistry().GetIntermediateRenderers();
    PerCameraIntermediateRenderers& perCamera = *GetPerCameraIntermediateRenderers();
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
    renderer->AddSubBatch(range, nullptr);
    EXPECT_EQ(2, m_Vertices->GetRefCount());
    EXPECT_EQ(2, m_Indices->GetRefCount());
    EXPECT_EQ(2, m_Sheet->GetRefCount());
    ASSERT_EQ(2u, renderer->GetSubBatches().size());
    EXPECT_EQ(6u, renderer->GetSubBatches()[0].range.indexCount);
    EXPECT_EQ(renderer, m_Owner.GetFirst());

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
    EXPECT_EQ(3, m_Vertices->GetRefCount());

    GetPerCameraIntermediateRenderers()->Clear(101, 1);
    EXPECT_EQ(first, m_Owner.GetFirst());
    EXPECT_EQ(2, m_Vertices->GetRefCount());
    EXPECT_EQ(1, m_Sheet->GetRefCount());

    // Another owner takes the renderer over.
    AssetUserList other;
    first->LinkTo(other);
    EXPECT_EQ(nullptr, m_Owner.GetFirst());
    EXPECT_EQ(first, other.GetFirst());
    GetPerCameraIntermediateRenderers()->Clear(101);
    EXPECT_EQ(nullptr, other.GetFirst());
    EXPECT_EQ(1, m_Vertices->GetRefCount());
    EXPECT_EQ(1, m_Indices->GetRefCount());
}
} // namespace
