#pragma once
// Test support for the render loops on the recording device: shaders built from stored forms
// whose passes each carry their own stencil reference (so the pass a node was drawn with can be
// read back from the device log), materials, visible nodes in a culling results' shared data,
// and a render context over them. Nodes draw through a recording render callback, one draw per
// node (no batch callback), noting the node, the sub-mesh and the stencil reference of the pass
// applied last. Main thread.

#include "Runtime/Core/Allocator/Allocation.h"
#include "Runtime/Lighting/RenderLoopContext.h"
#include "Runtime/Materials/Testing/MaterialTestSupport.h"
#include "Runtime/RenderNodes/CullResults.h"
#include "Runtime/Shaders/RuntimeShader.h"
#include "Runtime/Shaders/ShaderPassState.h"

#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

namespace render_loop_test
{
struct Draw
{
    uint32_t node;
    uint32_t subMesh;
    int32_t passRef;
};

struct PassForm
{
    const char* lightMode;
    int32_t stencilRef;
};

class RenderLoopTestScene : public material_test::MaterialShaderTest
{
protected:
    explicit RenderLoopTestScene(GfxRendererType renderer = kGfxRendererOpenGLES3x) : MaterialShaderTest(renderer) {}

    static constexpr int kReleaseAsyncCommandArgSlot = 86;
    static constexpr int kExecuteAsyncCommandSlot = 241;

    void SetUp() override
    {
        MaterialShaderTest::SetUp();
        s_Current = this;
        m_OwnsPassState = GetGlobalShaderPassState() == nullptr;
        if (m_OwnsPassState)
            CreateGlobalShaderPassState();
        m_Shared = VIREL_NEW(CullResultsSharedData, kMemTempJobAlloc)(kMemTempJobAlloc);
        // The loops' commands run and their arguments go as on a real device.
        m_Device.SetPassThrough(kExecuteAsyncCommandSlot, true);
        m_Device.SetPassThrough(kReleaseAsyncCommandArgSlot, true);
    }
    void TearDown() override
    {
        if (m_Context != nullptr)
            m_Context->Release();
        if (m_Shared != nullptr)
            m_Shared->Release();
        for (SharedMaterialData* data : m_Held)
            data->Release();
        if (m_OwnsPassState)
            DestroyGlobalShaderPassState();
        s_Current = nullptr;
        MaterialShaderTest::TearDown();
    }

    // A shader of the queue: one sub-shader per list of passes, each sub-shader with the
    // "RenderType" tag (none for null).
    Shader* MakeShader(const char* name, int queue, std::vector<std::vector<PassForm>> subShaders,
                       const char* renderType = nullptr)
    {
        SerializedShader form = material_test::TestShaderForm(name);
        form.m_SubShaders.clear();
        for (const std::vector<PassForm>& passes : subShaders)
        {
            SerializedSubShader subShader;
            for (const PassForm& p : passes)
            {
                SerializedPass pass = material_test::TestPass(p.lightMode, p.lightMode);
                pass.m_State.stencilRef.val = float(p.stencilRef);
                subShader.m_Passes.push_back(pass);
            }
            if (renderType != nullptr)
                subShader.m_Tags.tags[kShaderTagRenderType] = runtime_shader_test::Tag(renderType);
            form.m_SubShaders.push_back(subShader);
        }
        Shader* shader = Built(form);
        shader->GetRuntimeShader()->m_RenderQueue = queue;
        return shader;
    }
    SharedMaterialData* MaterialOf(Shader* shader)
    {
        SharedMaterialData* data = NewMaterial(shader)->GetSharedMaterialDataRef();
        m_Held.push_back(data);
        return data;
    }

    struct Slot
    {
        SharedMaterialData* material;
        int32_t customQueue;
    };
    // Appends a visible node with its bounds centred at the position and the slots (each slot
    // holding its own reference, as built nodes do).
    RenderNode& AddNode(const Vector3f& position, std::initializer_list<Slot> slots)
    {
        RenderNodeQueue& queue = m_Shared->visibleNodes;
        const size_t index = queue.GetNodeArraySize();
        queue.ResizeNodes(index + 1);
        RenderNode* node = new (&queue.GetNode(index)) RenderNode();
        node->worldAABB = AABB(position, Vector3f(0.5f, 0.5f, 0.5f));
        node->renderCallback = &RecordDraw;
        node->drawFlags = 1;
        m_Slots.emplace_back();
        for (const Slot& slot : slots)
        {
            if (slot.material != nullptr)
                slot.material->AddRef();
            m_Slots.back().push_back(RenderNodeMaterial{slot.material, slot.customQueue});
        }
        node->materials = m_Slots.back().data();
        node->materialCount = int32_t(slots.size());
        queue.SetRendererNodeCount(uint32_t(index + 1));
        return *node;
    }
    RenderNode& Node(size_t index) { return m_Shared->visibleNodes.GetNode(index); }

    // The context of a camera render at the origin looking down -z.
    RenderLoopContext& Context()
    {
        if (m_Context == nullptr)
        {
            m_Context = VIREL_NEW(RenderLoopContext, kMemTempJobAlloc)(kMemTempJobAlloc);
            m_Shared->AddRef();
            m_Context->sharedData = m_Shared;
            m_Context->nodes = &m_Shared->visibleNodes;
            m_Context->extraNodes = &m_Shared->commandBufferNodes;
        }
        return *m_Context;
    }

    static void RecordDraw(const RenderNode& node, uint32_t subMesh, uint32_t)
    {
        RenderLoopTestScene& scene = *s_Current;
        const RenderNode* first = scene.m_Shared->visibleNodes.GetNodes().data();
        scene.m_Draws.push_back(Draw{uint32_t(&node - first), subMesh, scene.LastStencilRef()});
    }
    // The stencil reference of the last pass the device was given.
    int32_t LastStencilRef() const
    {
        const std::vector<GfxCallRecord>& records = const_cast<VariantTestDevice&>(m_Device).GetLog().Records();
        for (auto it = records.rbegin(); it != records.rend(); ++it)
        {
            const std::string name = it->name;
            if ((name == "SetStencilState" || name == "SetStencilRefWithoutState") && !it->arguments.empty())
                return int32_t(it->arguments.back().integer);
        }
        return -1;
    }
    std::vector<uint32_t> DrawnNodes() const
    {
        std::vector<uint32_t> nodes;
        for (const Draw& draw : m_Draws)
            nodes.push_back(draw.node);
        return nodes;
    }

    static inline RenderLoopTestScene* s_Current = nullptr;
    CullResultsSharedData* m_Shared = nullptr;
    RenderLoopContext* m_Context = nullptr;
    std::vector<SharedMaterialData*> m_Held;
    std::deque<std::vector<RenderNodeMaterial>> m_Slots;
    std::vector<Draw> m_Draws;
    bool m_OwnsPassState = false;
};
} // namespace render_loop_test
