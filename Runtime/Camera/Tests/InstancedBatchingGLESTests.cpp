/*
 * Draws one grid of coloured squares twice, one by one and as instances, and compares both
 * pictures with the same reference image. BuildScene fills the nodes and the batch list, and
 * Render draws that list in one frame with either program, then returns the picture and the number
 * of draw calls. The device has to exist before the scene is built, and the scene before the first
 * Render. The programs and the instancing layout are made by the first Render and used again by
 * the second.
 */
#include "Runtime/Camera/InstancedBatching.h"
#include "Runtime/Camera/Tests/MeshBatchingTestSupport.h"
#include "Runtime/GfxDevice/FastPropertyName.h"
#include "Runtime/GfxDevice/ShaderPropertySheet.h"
#include "Runtime/GfxDevice/Tests/opengles/GfxDeviceGLESTestSupport.h"

namespace
{
// Each square drawn alone: its world matrix and its own colour.
const char kSingleProgram[] = R"(#version 300 es
#ifdef VERTEX
in vec4 _glesVertex;
uniform mat4 virel_ObjectToWorld;
uniform mat4 virel_MatrixVP;
void main()
{
    gl_Position = virel_MatrixVP * (virel_ObjectToWorld * _glesVertex);
}
#endif
#ifdef FRAGMENT
precision mediump float;
uniform vec4 inst_color;
out vec4 fragColor;
void main()
{
    fragColor = inst_color;
}
#endif
)";

// The same squares as instances: world matrices and colours from the per-instance buffer,
// the slot offset by the draw's base instance id.
const char kInstancedProgram[] = R"(#version 300 es
#ifdef VERTEX
in vec4 _glesVertex;
uniform mat4 virel_MatrixVP;
uniform float virel_BaseInstanceID;
layout(std140) uniform VirelInstancing_Props
{
    mat4 virel_ObjectToWorldArray[8];
    vec4 inst_color[8];
};
flat out lowp vec4 color;
void main()
{
    int slot = gl_InstanceID + int(virel_BaseInstanceID);
    gl_Position = virel_MatrixVP * (virel_ObjectToWorldArray[slot] * _glesVertex);
    color = inst_color[slot];
}
#endif
#ifdef FRAGMENT
precision mediump float;
flat in lowp vec4 color;
out vec4 fragColor;
void main()
{
    fragColor = color;
}
#endif
)";

// Drawn directly and through the threaded client.
class InstancedBatchingGLESTest : public GfxDeviceGLESModesTest
{
protected:
    // Gives back the fixture's references to the colour blocks, then drops the scene while the
    // device it was made on still exists.
    void TearDown() override
    {
        for (ShaderPropertySheet* block : m_Blocks)
            block->Release();
        m_Blocks.clear();
        m_Scene.reset();
        GfxDeviceGLESModesTest::TearDown();
    }

    // A 4 x 4 grid of squares of two meshes (small and large), each with its own colour block.
    void BuildScene()
    {
        m_Scene.reset(new TestMeshScene(Gfx()));
        SharedMeshContents* meshes[2] = {m_Scene->AddMesh(Square(0.3f, 0xFFFFFFFFu, 1u)),
                                         m_Scene->AddMesh(Square(0.4f, 0xFFFFFFFFu, 1u))};
        const int32_t colorName = FastPropertyName::FromName("inst_color");
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 4; ++x)
            {
                // The first two rows use the small mesh and the last two the large one, so nodes 0
                // to 7 and 8 to 15 are two unbroken runs of eight.
                const int mesh = y < 2 ? 0 : 1;
                RenderNode& node = m_Scene->AddNode(meshes[mesh], Translation(-0.75f + 0.5f * x, -0.75f + 0.5f * y, 0));
                // The fixture keeps the block in m_Blocks for TearDown to release; the node just
                // points to it.
                ShaderPropertySheet* block = VIREL_NEW(ShaderPropertySheet, kMemGfxDevice)(kMemGfxDevice);
                // Red grows with the column and green with the row, so all sixteen colours differ
                // and a wrong instance slot shows in the picture. Column 3 of row 0 gives 1.0 and
                // 0.25.
                const float color[4] = {0.25f * x + 0.25f, 0.25f * y + 0.25f, 0.5f, 1.0f};
                block->SetVector(colorName, color, 0);
                m_Blocks.push_back(block);
                node.settings.customProperties = block;
                node.customPropertiesHash[0] = 1;
                // The key follows the mesh, 1 or 2, so nodes of different meshes have different
                // keys.
                node.batchingKey = static_cast<uint32_t>(mesh + 1);
            }
    }

    TestImage Render(bool instanced, uint32_t* drawCalls)
    {
        GfxDevice& device = Gfx();
        if (m_Single == nullptr)
        {
            // The order counts: LayoutOf(0) is used with the first program made and LayoutOf(1)
            // with the second.
            m_Single = Program(kSingleProgram);
            m_Instanced = Program(kInstancedProgram);
            // One stage has parameters; the other five entries are null.
            const GpuProgramParamLayout* stages[6] = {LayoutOf(1)};
            m_Layout.Build(stages, 6);
        }
        device.BeginFrame();
        const float background[4] = {0.1f, 0.1f, 0.2f, 1.0f};
        device.Clear(kGfxClearAll, background, 1.0f, 0);
        // With identity matrices the nodes' translations are clip space positions, so the square
        // centres lie at -0.75, -0.25, 0.25 and 0.75.
        device.SetViewMatrix(Matrix4x4f::identity);
        device.SetProjectionMatrix(Matrix4x4f::identity);
        device.UpdateViewProjectionMatrix();
        // Reset after the clear, so that the count covers the squares alone.
        device.ResetFrameStats();
        if (instanced)
        {
            Bind(m_Instanced, LayoutOf(1));
            // Takes the whole batch in one call and splits it into instanced draws itself, reading
            // matrices and colours from the nodes.
            DrawInstancedBatch(m_Layout, m_Scene->nodes.data(), m_Scene->batch.data(),
                               static_cast<uint32_t>(m_Scene->batch.size()), 1u, &MeshRendererInstancedSetup);
        }
        else
        {
            Bind(m_Single, LayoutOf(0));
            for (const BatchDrawEntry& entry : m_Scene->batch)
            {
                const RenderNode& node = m_Scene->nodes[entry.nodeIndex];
                // Matrix and colour are plain uniforms in the single program, so both have to be
                // set before the node's own draw.
                device.SetWorldMatrixAndType(node.worldMatrix, node.transformType);
                device.ApplyShaderProperties(*node.settings.customProperties);
                node.renderCallback(node, entry.subMeshIndex, 1u);
            }
        }
        // The device's own count: with a render thread the client keeps statistics of its own.
        Sync();
        *drawCalls = Device().GetFrameStats().m_Draw.drawCalls;
        device.EndFrame();
        return ReadBack();
    }

    std::unique_ptr<TestMeshScene> m_Scene;
    std::vector<ShaderPropertySheet*> m_Blocks;
    GpuProgram* m_Single = nullptr;
    GpuProgram* m_Instanced = nullptr;
    InstancingLayout m_Layout;
};

VIREL_GLES_DEVICE_MODES(InstancedBatchingGLESTest);

TEST_P(InstancedBatchingGLESTest, InstancedSquaresMatchTheReferenceImageOfTheSquaresDrawnOneByOneWithFewerDraws)
{
    Create();
    // A fatal failure inside Create leaves only that function, so the test has to stop here
    // itself.
    ASSERT_FALSE(HasFatalFailure());
    BuildScene();
    uint32_t single = 0, instanced = 0;
    const TestImage alone = Render(false, &single);
    const TestImage together = Render(true, &instanced);
    // The length of the arrays in the instanced program's uniform block sets the limit.
    EXPECT_EQ(8, m_Layout.maxInstances);
    // The block declares object-to-world matrices and no other built-in array.
    EXPECT_EQ(kInstancingObjectToWorld, m_Layout.builtinMask);
    EXPECT_TRUE(MatchesReferenceImage(alone, "Runtime/Camera/Tests/fixtures/instanced-squares.png"));
    EXPECT_TRUE(MatchesReferenceImage(together, "Runtime/Camera/Tests/fixtures/instanced-squares.png"));
    EXPECT_EQ(16u, single);
    // Two chunks of 8, one mesh each.
    EXPECT_EQ(2u, instanced);
}
} // namespace
