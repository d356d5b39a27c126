// The batcher setting a material's pass up: the instancing keywords it leaves in the pass state
// for the node's request, the shader's batching mode it takes, and the pending nodes drawn
// before the new pass is applied.

#include "Runtime/Lighting/RenderNodeBatcher.h"
#include "Runtime/Materials/Testing/MaterialTestSupport.h"
#include "Runtime/Shaders/RuntimeShader.h"
#include "Runtime/Shaders/ShaderPassState.h"

#include <gtest/gtest.h>

#include <vector>

namespace
{
// Runs RenderNodeBatcher::SetupPass on the first pass of a built test shader, then looks at the
// keywords left in the ShaderPassState and at the draws that were made. The nodes' callbacks
// append to this one list, so its order is the drawing order, and SetUp empties it for each test.
// A single draw and a batch leave entries of different meaning, so a test has to know which kind
// it reads.
std::vector<std::vector<uint32_t>> g_PassDrawn;

// Leaves the sub-mesh and the draw flags but not the node's index; a test tells such draws apart
// by giving the entry its own sub-mesh, as {2, 7} leaves {7, 1}.
void RecordSingle(const RenderNode& node, uint32_t subMesh, uint32_t)
{
    g_PassDrawn.push_back({subMesh, node.drawFlags});
}
// Leaves the node indices in batch order, so a batch of nodes 0 and 1 is recorded as {0, 1}.
void RecordBatch(const RenderNode*, const BatchDrawEntry* batch, uint32_t count, bool, uint32_t)
{
    std::vector<uint32_t> nodes;
    for (uint32_t i = 0; i < count; ++i)
        nodes.push_back(batch[i].nodeIndex);
    g_PassDrawn.push_back(nodes);
}

class RenderNodeBatcherPassTest : public material_test::MaterialShaderTest
{
protected:
    void SetUp() override
    {
        MaterialShaderTest::SetUp();
        g_PassDrawn.clear();
        m_Shader = Built(material_test::TestShaderForm("Test/BatcherPass"));
        ASSERT_NE(nullptr, m_Shader->GetRuntimeShader());
        m_Material = NewMaterial(m_Shader);
        // The fixture holds this reference until TearDown releases it.
        m_Data = m_Material->GetSharedMaterialDataRef();
        m_Pass = m_Shader->GetRuntimeShader()->m_SubShaders[0]->m_Passes[0];
        m_Nodes.resize(4);
        for (RenderNode& node : m_Nodes)
        {
            node.renderCallback = RecordSingle;
            node.batchDrawCallback = RecordBatch;
            node.drawFlags = 1;
        }
    }
    void TearDown() override
    {
        // Still null when the assertion in SetUp ended it early, since TearDown runs even then.
        if (m_Data != nullptr)
            m_Data->Release();
        MaterialShaderTest::TearDown();
    }

    Shader* m_Shader = nullptr;
    Material* m_Material = nullptr;
    SharedMaterialData* m_Data = nullptr;
    ShaderPass* m_Pass = nullptr;
    std::vector<RenderNode> m_Nodes;
};

TEST_F(RenderNodeBatcherPassTest, TheNodesInstancingRequestSetsTheKeywordsOfThePassState)
{
    const int instancing = GetShaderKeywordIndex("INSTANCING_ON");
    const int procedural = GetShaderKeywordIndex("PROCEDURAL_INSTANCING_ON");
    struct Case
    {
        const char* name;
        uint32_t nodePassFlags;
        bool expectedProcedural;
    };
    // The test shader's pass has no instancing variant: a request for instancing is not granted.
    const Case cases[] = {
        {"no request", 0, false},
        {"instancing", kNodePassInstancing, false},
        {"procedural", kNodePassProceduralInstancing, true},
        {"both", kNodePassInstancing | kNodePassProceduralInstancing, true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        ShaderPassState passState(kMemTempAlloc);
        // Switched on beforehand, so finding it off afterwards shows that SetupPass cleared it and
        // did not merely leave it alone.
        passState.GetKeywords().Enable(instancing);
        // Instancing is allowed here by the fourth argument, so IsInstancing being false below
        // comes from the pass and not from the batcher's settings.
        RenderNodeBatcher batcher(nullptr, m_Nodes.data(), true, true, false);
        const int32_t channels =
            batcher.SetupPass(passState, *m_Data, m_Shader, *m_Pass, c.nodePassFlags, false, nullptr, nullptr);
        EXPECT_EQ(channels, batcher.GetPassChannels());
        EXPECT_FALSE(batcher.IsInstancing());
        EXPECT_FALSE(passState.GetKeywords().IsEnabled(instancing));
        EXPECT_EQ(c.expectedProcedural, passState.GetKeywords().IsEnabled(procedural));
    }
}

TEST_F(RenderNodeBatcherPassTest, ThePassTakesTheShadersBatchingModeAndDrawsWhatWasPendingFirst)
{
    // Changed before SetupPass, which takes the mode from the runtime shader. The SetAppliedPass
    // below still allows batching, so nodes 0 and 1 can wait.
    m_Shader->GetRuntimeShader()->m_DisableBatching = kShaderBatchingNotWhileLODFading;
    ShaderPassState passState(kMemTempAlloc);
    RenderNodeBatcher batcher(nullptr, m_Nodes.data(), true, false, false);
    batcher.SetAppliedPass(0x5, kShaderBatchingAllowed, false);
    batcher.Add(BatchDrawEntry{0, 0});
    batcher.Add(BatchDrawEntry{1, 0});
    const int32_t channels = batcher.SetupPass(passState, *m_Data, m_Shader, *m_Pass, 0, false, nullptr, nullptr);
    // No Flush was called: the one batch was drawn by SetupPass itself.
    ASSERT_EQ(1u, g_PassDrawn.size());
    EXPECT_EQ((std::vector<uint32_t>{0, 1}), g_PassDrawn[0]);
    // The test shader's vertex program reads positions.
    ASSERT_NE(-1, channels);
    // Minus one has every bit set and would pass this test, hence the separate check before it.
    ASSERT_NE(0, channels & 1);
    // A fading node is drawn alone under this shader; a still one waits.
    m_Nodes[2].lodFade = 0.5f;
    m_Nodes[2].drawFlags = 1;
    // Sub-mesh 7 marks this draw, as RecordSingle puts the sub-mesh first in its entry.
    batcher.Add(BatchDrawEntry{2, 7});
    ASSERT_EQ(2u, g_PassDrawn.size());
    EXPECT_EQ(7u, g_PassDrawn[1][0]);
    batcher.Add(BatchDrawEntry{3, 0});
    EXPECT_EQ(1u, batcher.GetPendingCount());
}
} // namespace
