// Squares drawn one by one and as instances of one batch on each device, directly and through
// the render thread, the same picture with fewer draws.

#include "Runtime/Camera/InstancedBatching.h"
#include "Runtime/Camera/Testing/MeshSceneDeviceTest.h"
#include "Runtime/GfxDevice/FastPropertyName.h"
#include "Runtime/GfxDevice/ShaderPropertySheet.h"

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

// The two programs in the Metal kit's form. Alone: the world matrix and the view-projection at
// vertex buffer 0, the colour at fragment buffer 0. As instances: the view-projection and the
// base slot at vertex buffer 0, the per-instance arrays at vertex buffer 1.
const char kSingleVertexMetal[] = R"(layout(std430, set = 0, binding = 0) readonly buffer VirelConstants
{
    layout(offset = 0) mat4 virel_ObjectToWorld;
    layout(offset = 64) mat4 virel_MatrixVP;
} constants;
#pragma virel_function vertex vertexMain
layout(location = 0) in vec4 _glesVertex;
void main()
{
    gl_Position = constants.virel_MatrixVP * (constants.virel_ObjectToWorld * _glesVertex);
}
)";
const char kSingleFragmentMetal[] = R"(layout(std430, set = 0, binding = 100) readonly buffer VirelConstants
{
    layout(offset = 0) vec4 inst_color;
} constants;
#pragma virel_function fragment fragmentMain
layout(location = 0) out vec4 fragColor;
void main()
{
    fragColor = constants.inst_color;
}
)";
const char kInstancedVertexMetal[] = R"(layout(std430, set = 0, binding = 0) readonly buffer VirelConstants
{
    layout(offset = 0) mat4 virel_MatrixVP;
    layout(offset = 64) float virel_BaseInstanceID;
} constants;
layout(std430, set = 0, binding = 1) readonly buffer VirelInstancing_Props
{
    mat4 virel_ObjectToWorldArray[8];
    vec4 inst_color[8];
} instances;
#pragma virel_function vertex vertexMain
layout(location = 0) in vec4 _glesVertex;
layout(location = 0) flat out vec4 color;
void main()
{
    // The device draws from instance 0: the slot's offset is the base slot alone.
    int slot = gl_InstanceIndex + int(constants.virel_BaseInstanceID);
    gl_Position = constants.virel_MatrixVP * (instances.virel_ObjectToWorldArray[slot] * _glesVertex);
    color = instances.inst_color[slot];
}
)";
const char kInstancedFragmentMetal[] = R"(#pragma virel_function fragment fragmentMain
layout(location = 0) flat in vec4 color;
layout(location = 0) out vec4 fragColor;
void main()
{
    fragColor = color;
}
)";

// The block holds one vec4: 16 bytes, with inst_color at offset 0. These numbers are written by
// hand and have to follow kSingleFragmentMetal when it changes.
void DescribeSingleFragment(GpuProgramParamLayout& layout)
{
    const int buffer = layout.AddConstantBuffer("VirelConstants", 16, 0, false, nullptr);
    layout.AddVectorParam("inst_color", 0, 0, 0, 4, buffer, nullptr);
}
void DescribeInstancedVertex(GpuProgramParamLayout& layout)
{
    // The matrix fills bytes 0 to 63 and the float bytes 64 to 67; rounded up to a multiple of 16
    // that gives a size of 80. Both offsets repeat the layout(offset) values of the shader.
    const int buffer = layout.AddConstantBuffer("VirelConstants", 80, 0, false, nullptr);
    layout.AddMatrixParam("virel_MatrixVP", 0, 0, 0, 4, 4, buffer, nullptr);
    layout.AddVectorParam("virel_BaseInstanceID", 64, 0, 0, 1, buffer, nullptr);
    // Eight matrices of 64 bytes and eight colours of 16 give 512 + 128 = 640 bytes, at index 1
    // like the binding in the shader. The fourth argument is true for this per-instance buffer and
    // false for the plain constants.
    const int instances = layout.AddConstantBuffer("VirelInstancing_Props", 8 * 64 + 8 * 16, 1, true, nullptr);
    layout.AddMatrixParam("virel_ObjectToWorldArray", 0, 8, 0, 4, 4, instances, nullptr);
    // The colours follow the eight matrices, so they start at byte 8 * 64 = 512. Both arrays have
    // length 8, which is the maxInstances the test expects of the built layout.
    layout.AddVectorParam("inst_color", 8 * 64, 8, 0, 4, instances, nullptr);
}

class InstancedBatchingImageTest : public MeshSceneDeviceTest
{
protected:
    void TearDown() override
    {
        // Each block was made once with VIREL_NEW in BuildScene and gets its one Release here,
        // ahead of the base class's teardown. The nodes still hold these pointers afterwards, so
        // nothing may draw the scene from here on.
        for (ShaderPropertySheet* block : m_Blocks)
            block->Release();
        m_Blocks.clear();
        MeshSceneDeviceTest::TearDown();
    }

    // The program of the device's kind: the GLSL ES source linked, or the Metal pair.
    GfxTestProgram MakeProgram(const char* source, const char* vertexMetal,
                               const std::function<void(GpuProgramParamLayout&)>& describeVertex,
                               const char* fragmentMetal,
                               const std::function<void(GpuProgramParamLayout&)>& describeFragment)
    {
        GfxTestProgram program;
        if (!IsMetal())
        {
            // The GLSL ES source carries both stages behind VERTEX and FRAGMENT, so one entry in
            // slot 0 is the whole program and the describe callbacks go unused. Slots 1 and 2 stay
            // empty on this path.
            program.stages[0] = StageProgram(kGpuProgramGLES3, source, 0);
            return program;
        }
        program.stages[1] =
            StageProgram(kGpuProgramMetalVS, MetalTestProgramBlob("vertexMain", vertexMetal), 1, describeVertex);
        program.stages[2] =
            StageProgram(kGpuProgramMetalFS, MetalTestProgramBlob("fragmentMain", fragmentMetal), 2, describeFragment);
        return program;
    }

    // A 4 x 4 grid of squares of two meshes (small and large), each with its own colour block.
    void BuildScene()
    {
        m_Scene.reset(new TestMeshScene(Gfx()));
        SharedMeshContents* meshes[2] = {m_Scene->AddMesh(Square(0.3f, 0xFFFFFFFFu, 1u)),
                                         m_Scene->AddMesh(Square(0.4f, 0xFFFFFFFFu, 1u))};
        const int32_t colorName = FastPropertyName::FromName("inst_color");
        // The loop order matters: nodes 0 to 7 use the small mesh and 8 to 15 the large one, so
        // each chunk of 8 holds a single mesh. Alternating meshes would break a chunk into several
        // draws, and the count of 2 at the end would fail.
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 4; ++x)
            {
                const int mesh = y < 2 ? 0 : 1;
                RenderNode& node = m_Scene->AddNode(meshes[mesh], Translation(-0.75f + 0.5f * x, -0.75f + 0.5f * y, 0));
                ShaderPropertySheet* block = VIREL_NEW(ShaderPropertySheet, kMemGfxDevice)(kMemGfxDevice);
                // Red grows with x and green with y, so no two squares share a colour: x = 3, y =
                // 0 gives (1, 0.25, 0.5, 1). An instance that read the wrong slot would change the
                // picture.
                const float color[4] = {0.25f * x + 0.25f, 0.25f * y + 0.25f, 0.5f, 1.0f};
                block->SetVector(colorName, color, 0);
                m_Blocks.push_back(block);
                node.settings.customProperties = block;
                node.customPropertiesHash[0] = 1;
                node.batchingKey = static_cast<uint32_t>(mesh + 1);
            }
    }

    TestImage Render(bool instanced, uint32_t* drawCalls)
    {
        // A GLSL program fills slot 0 and a Metal one slot 1, so both being null means nothing has
        // been made yet. m_Single answers for m_Instanced and m_Layout too, as they are made
        // together and kept for later calls.
        if (m_Single.stages[0] == nullptr && m_Single.stages[1] == nullptr)
        {
            m_Single = MakeProgram(kSingleProgram, kSingleVertexMetal, &DescribeMetalColorMatrices,
                                   kSingleFragmentMetal, &DescribeSingleFragment);
            m_Instanced = MakeProgram(kInstancedProgram, kInstancedVertexMetal, &DescribeInstancedVertex,
                                      kInstancedFragmentMetal, [](GpuProgramParamLayout&) {});
            // The layout is worked out from the parameters of the instanced program's stages;
            // slots that the device's kind leaves empty go in as null.
            const GpuProgramParamLayout* stages[kGfxShaderStageCount] = {};
            for (int i = 0; i < kGfxShaderStageCount; ++i)
                stages[i] = m_Instanced.stages[i] != nullptr ? &m_Instanced.stages[i]->m_Parameters : nullptr;
            m_Layout.Build(stages, kGfxShaderStageCount);
        }
        ClearFrame();
        GfxDevice& device = Gfx();
        device.ResetFrameStats();
        if (instanced)
        {
            Bind(m_Instanced);
            DrawInstancedBatch(m_Layout, m_Scene->nodes.data(), m_Scene->batch.data(),
                               static_cast<uint32_t>(m_Scene->batch.size()), 1u, &MeshRendererInstancedSetup);
        }
        else
        {
            Bind(m_Single);
            for (const BatchDrawEntry& entry : m_Scene->batch)
            {
                // Matrix and colour block are set anew ahead of each callback, since the single
                // program knows one square at a time. That costs one draw per entry, 16 in all.
                const RenderNode& node = m_Scene->nodes[entry.nodeIndex];
                device.SetWorldMatrixAndType(node.worldMatrix, node.transformType);
                device.ApplyShaderProperties(*node.settings.customProperties);
                node.renderCallback(node, entry.subMeshIndex, 1u);
            }
        }
        return EndSceneFrame(device, drawCalls);
    }

    std::vector<ShaderPropertySheet*> m_Blocks;
    GfxTestProgram m_Single;
    GfxTestProgram m_Instanced;
    InstancingLayout m_Layout;
};

VIREL_GFX_DEVICE_MODES(InstancedBatchingImageTest);

TEST_P(InstancedBatchingImageTest, InstancedSquaresMatchTheReferenceImageOfTheSquaresDrawnOneByOneWithFewerDraws)
{
    Create();
    // A fatal failure inside Create ends just that function, so the test has to ask for it and
    // stop here before it uses the device.
    ASSERT_FALSE(HasFatalFailure());
    BuildScene();
    uint32_t single = 0, instanced = 0;
    const TestImage alone = Render(false, &single);
    const TestImage together = Render(true, &instanced);
    // The layout is empty until the first Render, so these two checks must come after it.
    // inst_color is no built-in array, hence the mask has the object-to-world bit alone.
    EXPECT_EQ(8, m_Layout.maxInstances);
    EXPECT_EQ(kInstancingObjectToWorld, m_Layout.builtinMask);
    EXPECT_TRUE(MatchesReferenceImage(alone, "Runtime/Camera/Tests/fixtures/instanced-squares.png"));
    EXPECT_TRUE(MatchesReferenceImage(together, "Runtime/Camera/Tests/fixtures/instanced-squares.png"));
    EXPECT_EQ(16u, single);
    // Two chunks of 8, one mesh each.
    EXPECT_EQ(2u, instanced);
}
} // namespace
