// The batcher instancing mesh nodes through the instanced batch draw: the pending nodes of an
// instanced pass go out in chunks of the layout's instance count, a node whose property block
// the layout cannot take is drawn alone without instancing, and nothing instances when the
// batcher was not allowed to.

#include "Runtime/Camera/Testing/MeshBatchingTestSupport.h"
#include "Runtime/GfxDevice/FastPropertyName.h"
#include "Runtime/GfxDevice/GpuProgram.h"
#include "Runtime/GfxDevice/Testing/InstancingTestDevice.h"
#include "Runtime/Lighting/RenderNodeBatcher.h"

#include <gtest/gtest.h>

namespace
{
// Feeds nodes that share one triangle mesh to a RenderNodeBatcher and reads back the instance
// counts the test device recorded. The fixture builds the instancing layout from a hand-made
// program layout; a test then adds nodes, may change one, and calls DrawAll, which runs one pass
// from SetAppliedPass to Flush. The results stay in m_Device, so the expected counts assume a
// single DrawAll per test.
TestMeshDesc InstancedTriangle()
{
    TestMeshDesc desc;
    desc.channels = 1;
    desc.positions = {Vector3f(0, 0, 0), Vector3f(1, 0, 0), Vector3f(0, 1, 0)};
    desc.indices = {0, 1, 2};
    return desc;
}

class RenderNodeBatcherInstancingTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        SetGfxDevice(&m_Device);
        const int buffer = m_Program.AddConstantBuffer("VirelInstancing_Props", 1024, 0, true, nullptr);
        // The matrix array is tied to the constant buffer by the index AddConstantBuffer returned,
        // so the buffer has to be added first.
        m_Program.AddMatrixParam("virel_ObjectToWorldArray", 0, 4, 0, 4, 4, buffer, nullptr);
        m_Program.Finalize();
        // Six stage slots with only the first filled: the other five are null pointers.
        const GpuProgramParamLayout* stages[6] = {&m_Program};
        m_Layout.Build(stages, 6);
        m_Mesh = m_Scene.AddMesh(InstancedTriangle());
    }
    void TearDown() override
    {
        // Only the property block test sets this; the other tests leave it null.
        if (m_Textured != nullptr)
            m_Textured->Release();
        SetGfxDevice(nullptr);
    }

    void AddNodes(int count)
    {
        for (int i = 0; i < count; ++i)
        {
            // The node count before the append is the x offset, so the nodes stand at 0, 1, 2 and
            // further calls carry on from there.
            RenderNode& node = m_Scene.AddNode(m_Mesh, Translation(float(m_Scene.nodes.size()), 0, 0));
            node.drawFlags = 1;
            node.batchingKey = 1;
        }
    }
    void DrawAll(bool instancingAllowed)
    {
        RenderNodeBatcher batcher(nullptr, m_Scene.nodes.data(), true, instancingAllowed, false);
        // The layout is passed even when instancing is not allowed, so the expectation below shows
        // that the constructor's flag alone turns it off.
        batcher.SetAppliedPass(1, kShaderBatchingAllowed, false, &m_Layout);
        EXPECT_EQ(instancingAllowed, batcher.IsInstancing());
        for (const BatchDrawEntry& entry : m_Scene.batch)
            batcher.Add(entry);
        batcher.Flush();
    }
    std::vector<uint32_t> InstanceCounts() const
    {
        std::vector<uint32_t> counts;
        for (const InstancingTestDevice::InstancedDraw& draw : m_Device.instancedDraws)
            counts.push_back(draw.instanceCount);
        return counts;
    }

    // Member order matters: m_Scene is constructed from m_Device, so the device has to be declared
    // before it.
    GfxDeviceTestScope m_Scope;
    InstancingTestDevice m_Device;
    TestMeshScene m_Scene{m_Device};
    GpuProgramParamLayout m_Program;
    InstancingLayout m_Layout;
    SharedMeshContents* m_Mesh = nullptr;
    ShaderPropertySheet* m_Textured = nullptr;
};

TEST_F(RenderNodeBatcherInstancingTest, PendingNodesOfAnInstancedPassGoOutInChunksOfTheLayout)
{
    ASSERT_EQ(4, m_Layout.maxInstances);
    AddNodes(9);
    DrawAll(true);
    // Nine nodes at four to a chunk give 4 + 4 + 1; the three uploads show that the last node,
    // though alone, is still instanced.
    EXPECT_EQ((std::vector<uint32_t>{4, 4, 1}), InstanceCounts());
    EXPECT_EQ(3u, m_Device.uploads.size());
}

TEST_F(RenderNodeBatcherInstancingTest, ANodeWithABlockTheLayoutCannotTakeIsDrawnAloneUninstanced)
{
    AddNodes(5);
    m_Textured = VIREL_NEW(ShaderPropertySheet, kMemGfxDevice)(kMemGfxDevice);
    m_Textured->SetTextureFromID(FastPropertyName::FromName("_MainTex"), TextureHandle(), 2, 0);
    ASSERT_FALSE(m_Layout.IsCompatibleBlock(m_Textured));
    // Set after AddNodes, so node 2 alone carries the block and splits the run into 0 and 1, then
    // 2, then 3 and 4.
    m_Scene.nodes[2].settings.customProperties = m_Textured;
    DrawAll(true);
    // Two instanced, the textured node's plain draw, two instanced again.
    const std::vector<uint32_t> counts = InstanceCounts();
    ASSERT_EQ(3u, counts.size());
    EXPECT_EQ(2u, counts[0]);
    // A plain draw may be recorded with an instance count of 0 or 1, so both are accepted.
    EXPECT_LE(counts[1], 1u);
    EXPECT_EQ(2u, counts[2]);
}

TEST_F(RenderNodeBatcherInstancingTest, ABatcherNotAllowedToInstanceDrawsEveryNodeItsOwnWay)
{
    AddNodes(6);
    DrawAll(false);
    // The chunks of an instanced pass each make an upload, so an empty list means that nothing was
    // instanced.
    EXPECT_TRUE(m_Device.uploads.empty());
    for (uint32_t count : InstanceCounts())
        EXPECT_LE(count, 1u);
}
} // namespace
