#include "Runtime/Camera/Testing/MeshSceneDeviceTest.h"

namespace
{
// Drawn on each device, directly and through the threaded client.
class MeshBatchingImageTest : public MeshSceneDeviceTest
{
protected:
    // A grid of small squares in four colours, two of them statically batched into one mesh,
    // one mirrored (drawn alone) and one too large to batch.
    void BuildScene()
    {
        m_Scene.reset(new TestMeshScene(Gfx()));
        const uint32_t colors[4] = {0xFF0000FFu, 0xFF00FF00u, 0xFFFF0000u, 0xFF00FFFFu};
        SharedMeshContents* squares[4];
        for (int c = 0; c < 4; ++c)
            squares[c] = m_Scene->AddMesh(Square(0.3f, colors[c]));
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 4; ++x)
                m_Scene->AddNode(squares[(x + y) % 4], Translation(-0.75f + 0.5f * x, -0.75f + 0.5f * y, 0));
        // Mirrored in x: drawn alone, with its winding flipped, at the centre.
        Matrix4x4f mirrored = Translation(0, 0, -0.1f);
        mirrored.Get(0, 0) = -0.5f;
        mirrored.Get(1, 1) = 0.5f;
        m_Scene->AddNode(squares[2], mirrored, kRenderNodeOddNegativeScale);
    }

    TestImage Render(bool batched, uint32_t* drawCalls)
    {
        GfxDevice& device = BeginSceneFrame();
        Bind(m_Program);
        device.ResetFrameStats();
        if (batched)
            m_Scene->DrawBatched(0x5u);
        else
            m_Scene->DrawOneByOne(0x5u);
        return EndSceneFrame(device, drawCalls);
    }
};

VIREL_GFX_DEVICE_MODES(MeshBatchingImageTest);

TEST_P(MeshBatchingImageTest, ABatchedSceneLooksLikeTheSameSceneDrawnMeshByMeshWithFewerDraws)
{
    Create();
    ASSERT_FALSE(HasFatalFailure());
    BuildScene();
    uint32_t single = 0, batched = 0;
    const TestImage alone = Render(false, &single);
    const TestImage together = Render(true, &batched);
    EXPECT_TRUE(MatchesReferenceImage(alone, "Runtime/Camera/Tests/fixtures/batched-squares.png"));
    EXPECT_TRUE(MatchesReferenceImage(together, "Runtime/Camera/Tests/fixtures/batched-squares.png"));
    EXPECT_EQ(17u, single);
    // Sixteen squares in one chunk, the mirrored one alone.
    EXPECT_EQ(2u, batched);
    // The next frame batches again from fresh chunks.
    const TestImage again = Render(true, &batched);
    EXPECT_TRUE(MatchesReferenceImage(again, "Runtime/Camera/Tests/fixtures/batched-squares.png"));
}
} // namespace
