// Thirty small meshes of three materials drawn by a test loop through the batcher on each
// device, directly and through the render thread: batched, each material's nodes go in one
// draw; drawn one by one (a shader that never batches), one draw each; the picture is the same.

#include "Runtime/Camera/Testing/MeshSceneDeviceTest.h"
#include "Runtime/GfxDevice/Testing/ReferenceImage.h"
#include "Runtime/Lighting/RenderNodeBatcher.h"

#include <algorithm>

namespace
{
constexpr uint32_t kPositionAndColor = 0x5u;
constexpr int kMaterialCount = 3;
constexpr int kNodeCount = 30;

class RenderNodeBatcherImageTest : public MeshSceneDeviceTest
{
protected:
    // A grid of six by five small squares; the material of node i is i % 3, its colour that
    // material's, so a node drawn under another material's pass would show.
    void BuildScene()
    {
        m_Scene.reset(new TestMeshScene(Gfx()));
        const uint32_t colors[kMaterialCount] = {0xFF2020E0u, 0xFF20C020u, 0xFFE08020u};
        SharedMeshContents* squares[kMaterialCount];
        for (int m = 0; m < kMaterialCount; ++m)
            squares[m] = m_Scene->AddMesh(Square(0.2f, colors[m]));
        for (int i = 0; i < kNodeCount; ++i)
        {
            const int x = i % 6, y = i / 6;
            m_Scene->AddNode(squares[i % kMaterialCount], Translation(-0.75f + 0.3f * x, -0.6f + 0.3f * y, 0))
                .drawFlags = 1;
            m_Material.push_back(i % kMaterialCount);
        }
    }

    // The test loop: the nodes in material order, each material's pass set up once.
    void DrawThroughBatcher(int batchingMode)
    {
        std::vector<uint32_t> order(m_Scene->nodes.size());
        for (uint32_t i = 0; i < order.size(); ++i)
            order[i] = i;
        std::sort(order.begin(), order.end(),
                  [this](uint32_t a, uint32_t b)
                  { return m_Material[a] != m_Material[b] ? m_Material[a] < m_Material[b] : a < b; });
        RenderNodeBatcher batcher(nullptr, m_Scene->nodes.data(), true, false, false);
        int current = -1;
        for (uint32_t node : order)
        {
            if (m_Material[node] != current)
            {
                current = m_Material[node];
                batcher.Flush();
                Bind(m_Program);
                batcher.SetAppliedPass(int32_t(kPositionAndColor), batchingMode, false);
            }
            batcher.Add(BatchDrawEntry{node, 0});
        }
        batcher.Flush();
    }

    TestImage Render(int batchingMode, uint32_t* drawCalls)
    {
        GfxDevice& device = BeginSceneFrame();
        device.ResetFrameStats();
        DrawThroughBatcher(batchingMode);
        return EndSceneFrame(device, drawCalls);
    }

    std::vector<int> m_Material;
};

VIREL_GFX_DEVICE_MODES(RenderNodeBatcherImageTest);

TEST_P(RenderNodeBatcherImageTest, ThirtyMeshesOfThreeMaterialsLookTheSameBatchedInFewerDraws)
{
    Create();
    ASSERT_FALSE(HasFatalFailure());
    BuildScene();
    uint32_t single = 0, batched = 0;
    const TestImage alone = Render(kShaderBatchingNever, &single);
    const TestImage together = Render(kShaderBatchingAllowed, &batched);
    EXPECT_TRUE(MatchesReferenceImage(alone, "Runtime/Lighting/Tests/fixtures/batcher-three-materials.png"));
    EXPECT_TRUE(MatchesReferenceImage(together, "Runtime/Lighting/Tests/fixtures/batcher-three-materials.png"));
    EXPECT_EQ(uint32_t(kNodeCount), single);
    // Each material's ten squares copied into one dynamic chunk.
    EXPECT_EQ(uint32_t(kMaterialCount), batched);
}
} // namespace
