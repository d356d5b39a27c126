/*
 * Checks how DrawInstancedBatch splits a batch into chunks and draws, and what FillInstanceSheet
 * writes for each instance, with a device that records uploads and draws. The fixture describes an
 * instancing buffer by hand, builds an InstancingLayout from it and keeps a small scene. Tests add
 * nodes, adjust them, call Draw and read the recorded draws and arrays back; the test of the
 * written values calls FillInstanceSheet itself. The fixture releases the property sheets, while
 * the nodes just point to them.
 */
#include "Runtime/Camera/InstancedBatching.h"

#include "Runtime/Camera/Testing/MeshBatchingTestSupport.h"
#include "Runtime/GfxDevice/FastPropertyName.h"
#include "Runtime/GfxDevice/GpuProgram.h"
#include "Runtime/GfxDevice/Testing/InstancingTestDevice.h"

#include <gtest/gtest.h>

namespace
{
int32_t Id(const char* name)
{
    return FastPropertyName::FromName(name);
}

TestMeshDesc Triangle(float size)
{
    TestMeshDesc desc;
    desc.channels = 1;
    desc.positions = {Vector3f(0, 0, 0), Vector3f(size, 0, 0), Vector3f(0, size, 0)};
    desc.indices = {0, 1, 2};
    return desc;
}

// Render nodes of triangle meshes drawn through an instancing layout of 4 instances per draw
// with every built-in array and one per-instance colour "inst_color".
class InstancedBatchingTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        SetGfxDevice(&m_Device);
        // The arrays lie one behind another, 4 elements each: two of matrices at 0 and 256 (4 * 64
        // bytes), then 64 bytes for each of the rest. The last ends at 704 + 64 = 768, within the
        // 1024 declared.
        const int buffer = m_Program.AddConstantBuffer("VirelInstancing_Props", 1024, 0, true, nullptr);
        m_Program.AddMatrixParam("virel_ObjectToWorldArray", 0, 4, 0, 4, 4, buffer, nullptr);
        m_Program.AddMatrixParam("virel_WorldToObjectArray", 256, 4, 0, 4, 4, buffer, nullptr);
        m_Program.AddVectorParam("virel_LODFadeArray", 512, 4, 0, 1, buffer, nullptr);
        m_Program.AddVectorParam("virel_SpriteRendererColorArray", 576, 4, 0, 4, buffer, nullptr);
        m_Program.AddVectorParam("virel_SpriteFlipArray", 640, 4, 0, 4, buffer, nullptr);
        m_Program.AddVectorParam("inst_color", 704, 4, 0, 4, buffer, nullptr);
        m_Program.Finalize();
        const GpuProgramParamLayout* stages[6] = {&m_Program};
        m_Layout.Build(stages, 6);
        // Plays the material's part: a node whose block lacks inst_color, or that has no block,
        // gets this white.
        m_Defaults = VIREL_NEW(ShaderPropertySheet, kMemGfxDevice)(kMemGfxDevice);
        const float white[4] = {1, 1, 1, 1};
        m_Defaults->SetVector(Id("inst_color"), white, 0);
        m_Layout.defaults = m_Defaults;
        m_Meshes[0] = m_Scene.AddMesh(Triangle(1.0f));
        m_Meshes[1] = m_Scene.AddMesh(Triangle(2.0f));
    }
    void TearDown() override
    {
        for (ShaderPropertySheet* block : m_Blocks)
            block->Release();
        m_Defaults->Release();
        SetGfxDevice(nullptr);
    }

    // The reference points into the scene's node array, which may move when another node is added,
    // so tests change the node at once and index m_Scene.nodes later.
    RenderNode& Add(int mesh, float x)
    {
        RenderNode& node = m_Scene.AddNode(m_Meshes[mesh], Translation(x, 0, 0));
        node.batchingKey = static_cast<uint32_t>(mesh + 1);
        return node;
    }
    ShaderPropertySheet* Block()
    {
        m_Blocks.push_back(VIREL_NEW(ShaderPropertySheet, kMemGfxDevice)(kMemGfxDevice));
        return m_Blocks.back();
    }
    InstancedBatchResult Draw(InstancedNodeSetupFunc setup = &MeshRendererInstancedSetup)
    {
        return DrawInstancedBatch(m_Layout, m_Scene.nodes.data(), m_Scene.batch.data(),
                                  static_cast<uint32_t>(m_Scene.batch.size()), 1u, setup);
    }
    const std::vector<float>& Uploaded(size_t upload, const char* name)
    {
        return m_Device.uploads[upload].arrays[Id(name)];
    }

    GfxDeviceTestScope m_Scope;
    InstancingTestDevice m_Device;
    TestMeshScene m_Scene{m_Device};
    GpuProgramParamLayout m_Program;
    InstancingLayout m_Layout;
    ShaderPropertySheet* m_Defaults = nullptr;
    SharedMeshContents* m_Meshes[2] = {};
    std::vector<ShaderPropertySheet*> m_Blocks;
};
} // namespace

TEST_F(InstancedBatchingTest, TwoFullChunksAndOneMoreNodeMakeThreeChunksAndThreeDraws)
{
    ASSERT_EQ(4, m_Layout.maxInstances);
    for (int i = 0; i < 9; ++i)
        Add(0, static_cast<float>(i));
    const InstancedBatchResult result = Draw();
    EXPECT_EQ(3u, result.chunks);
    EXPECT_EQ(3u, result.draws);
    ASSERT_EQ(3u, m_Device.instancedDraws.size());
    // Nine nodes at 4 per chunk give 4 + 4 + 1. Each chunk has its own upload, so each draw starts
    // at slot 0. The base id carries an extra 0.5, so that a shader that truncates it with int()
    // lands on the right slot despite small rounding errors.
    const uint32_t counts[] = {4, 4, 1};
    for (int d = 0; d < 3; ++d)
    {
        EXPECT_EQ(counts[d], m_Device.instancedDraws[d].instanceCount) << d;
        EXPECT_EQ(0u, m_Device.instancedDraws[d].baseInstance) << d;
        EXPECT_FLOAT_EQ(0.5f, m_Device.instancedDraws[d].baseInstanceID) << d;
    }
    ASSERT_EQ(3u, m_Device.uploads.size());
    // Element 12 is the x translation of the first matrix in the third upload: node 8 stands at x
    // = 8, and its inverse moves by -8.
    EXPECT_FLOAT_EQ(8.0f, Uploaded(2, "virel_ObjectToWorldArray")[12]) << "the last chunk holds node 8";
    EXPECT_FLOAT_EQ(-8.0f, Uploaded(2, "virel_WorldToObjectArray")[12]);
}

TEST_F(InstancedBatchingTest, AlternatingMeshesDrawOncePerNodeFromOneUpload)
{
    // Meshes alternate 0, 1, 0, 1, so no two neighbours can share a draw. All four still fit one
    // chunk, and each draw picks its slot by base instance: d = 2 gives the base id 2.5.
    for (int i = 0; i < 4; ++i)
        Add(i % 2, static_cast<float>(i));
    const InstancedBatchResult result = Draw();
    EXPECT_EQ(1u, result.chunks);
    ASSERT_EQ(4u, result.draws);
    EXPECT_EQ(1u, m_Device.uploads.size());
    for (uint32_t d = 0; d < 4; ++d)
    {
        EXPECT_EQ(1u, m_Device.instancedDraws[d].instanceCount) << d;
        EXPECT_EQ(d, m_Device.instancedDraws[d].baseInstance) << d;
        EXPECT_FLOAT_EQ(d + 0.5f, m_Device.instancedDraws[d].baseInstanceID) << d;
    }
    EXPECT_NE(m_Device.draws[0].stream.buffer, m_Device.draws[1].stream.buffer) << "each draw binds its mesh";
}

TEST_F(InstancedBatchingTest, ChunksWriteFadesSpriteValuesBlockValuesAndDefaults)
{
    // A negative fade is stored as its magnitude, -0.3 as 0.3. Positive ones are cut down to
    // sixteenths and stop at 15/16: 0.51 * 16 = 8.16 gives 8/16 = 0.5, 0.2 gives 3/16 = 0.1875 and
    // 1 gives 0.9375.
    const float fades[] = {-0.3f, 0.51f, 1.0f, 0.2f};
    for (int i = 0; i < 4; ++i)
        Add(0, 0.0f).lodFade = fades[i];
    // Nodes 0 and 1: blocks of one layout with their own colours; node 2: no block; node 3: a
    // block of another layout without the colour.
    const float red[4] = {1, 0, 0, 1};
    const float green[4] = {0, 1, 0, 1};
    ShaderPropertySheet* first = Block();
    first->SetVector(Id("inst_color"), red, 0);
    ShaderPropertySheet* second = Block();
    second->SetVector(Id("inst_color"), green, 0);
    ShaderPropertySheet* other = Block();
    other->SetFloat(Id("inst_other"), 0, 3.0f);
    m_Scene.nodes[0].settings.customProperties = first;
    m_Scene.nodes[1].settings.customProperties = second;
    m_Scene.nodes[0].customPropertiesHash[0] = m_Scene.nodes[1].customPropertiesHash[0] = 7;
    m_Scene.nodes[3].settings.customProperties = other;
    m_Scene.nodes[3].customPropertiesHash[0] = 9;
    // Node 2 is a sprite: its colour and its flip in x.
    SpriteRenderNodeData sprite = {nullptr, nullptr, {0.1f, 0.2f, 0.3f, 0.4f}, {1, 0}, 0};
    m_Scene.nodes[2].settings.rendererFlags = kRendererTypeSprite;
    m_Scene.nodes[2].customData = &sprite;

    ShaderPropertySheet* sheet = m_Layout.CreateInstanceSheet(4);
    const std::vector<BatchDrawEntry>& batch = m_Scene.batch;
    // One call per run of nodes with the same customPropertiesHash: 7 for slots 0 and 1, the
    // untouched value for slot 2, 9 for slot 3. After the sheet come the first slot, the first
    // entry and the count.
    FillInstanceSheet(m_Layout, *sheet, 0, &batch[0], 2, m_Scene.nodes.data());
    FillInstanceSheet(m_Layout, *sheet, 2, &batch[2], 1, m_Scene.nodes.data());
    FillInstanceSheet(m_Layout, *sheet, 3, &batch[3], 1, m_Scene.nodes.data());
    // Character 6 is 'L' in virel_LODFadeArray alone among the names asked for, and that array
    // holds floats; the others are looked up as vectors.
    const auto values = [&](const char* name)
    {
        return InstancingTestDevice::Floats(
            *sheet, sheet->FindPropertyIndex(Id(name), name[6] == 'L' ? kShaderPropFloat : kShaderPropVector));
    };
    const std::vector<float> fade = values("virel_LODFadeArray");
    const float expectedFades[] = {0.3f, 0.5f, 0.9375f, 0.1875f};
    for (int i = 0; i < 4; ++i)
        EXPECT_FLOAT_EQ(expectedFades[i], fade[i]) << i;
    // Four floats per slot: slot 1 starts at index 4, so its green is at 5 and its red, which must
    // be 0, at 4. Slots 2 and 3 cover 8 to 15.
    const std::vector<float> colors = values("inst_color");
    EXPECT_FLOAT_EQ(1.0f, colors[0]) << "node 0's own red";
    EXPECT_FLOAT_EQ(1.0f, colors[5]) << "node 1's own green";
    EXPECT_FLOAT_EQ(0.0f, colors[4]);
    for (int i = 8; i < 16; ++i)
        EXPECT_FLOAT_EQ(1.0f, colors[i]) << "nodes without the colour get the material's white";
    const std::vector<float> spriteColors = values("virel_SpriteRendererColorArray");
    EXPECT_FLOAT_EQ(0.3f, spriteColors[8 + 2]);
    const std::vector<float> flips = values("virel_SpriteFlipArray");
    EXPECT_FLOAT_EQ(-1.0f, flips[8]);
    EXPECT_FLOAT_EQ(1.0f, flips[9]);
    EXPECT_FLOAT_EQ(0.0f, flips[10]);
    sheet->Release();
}

TEST_F(InstancedBatchingTest, DrawsOfGeometryThatIsNotReadyAreSkippedAndMirroredNodesInvertWinding)
{
    Add(0, 0.0f).transformType = kRenderNodeOddNegativeScale;
    Add(0, 1.0f);
    Add(1, 2.0f);
    // The setup returns false for nodes of mesh 0, so just node 2 is drawn. The refused nodes keep
    // their slots, hence base instance 2 and not 0, and the winding is inverted although the
    // mirrored node 0 itself is not drawn.
    const InstancedBatchResult result = Draw(
        [](const RenderNode& node, uint32_t flags, uint32_t subMesh, InstancedDrawBuffers& buffers, GfxDrawRange& range)
        { return node.batchingKey == 2 && MeshRendererInstancedSetup(node, flags, subMesh, buffers, range); });
    EXPECT_TRUE(m_Device.invertWinding);
    EXPECT_EQ(1u, result.chunks);
    ASSERT_EQ(1u, result.draws);
    EXPECT_EQ(2u, m_Device.instancedDraws[0].baseInstance);
    EXPECT_FLOAT_EQ(2.5f, m_Device.instancedDraws[0].baseInstanceID);
}

TEST_F(InstancedBatchingTest, ALayoutThatIsNotInstancedDrawsNothing)
{
    Add(0, 0.0f);
    m_Layout.Reset();
    const InstancedBatchResult result = Draw();
    EXPECT_EQ(0u, result.draws);
    EXPECT_TRUE(m_Device.draws.empty());
}
