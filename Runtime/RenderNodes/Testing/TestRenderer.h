#pragma once
// A BaseRenderer for the node tests: a settable type, layer, owner id and material list, and
// the transform info and property sheet the tests give it; scene nodes and bounds that list a set
// of them as a renderer source.

#include "Runtime/GfxDevice/ShaderPropertySheet.h"
#include "Runtime/Materials/Material.h"
#include "Runtime/Shaders/SerializedShader.h"
#include "Runtime/Shaders/Shader.h"
#include "Runtime/RenderNodes/BaseRenderer.h"
#include "Runtime/RenderNodes/RenderNodeCallbacks.h"
#include "Runtime/RenderNodes/SceneRendererRegistry.h"

#include <memory>
#include <vector>

class TestRenderer : public BaseRenderer
{
public:
    explicit TestRenderer(int type, int layer = 0, int32_t owner = 0)
        : BaseRenderer(type), m_Layer(layer), m_Owner(owner)
    {
    }
    ~TestRenderer() override
    {
        if (m_CustomProperties != nullptr)
            m_CustomProperties->Release();
    }

    void ApplySettings() override {}
    void BecameVisible() override {}
    void BecameInvisible() override {}
    int GetLayer() const override { return m_Layer; }
    int GetMaterialCount() const override { return int(materials.size()); }
    int32_t GetMaterialID(int index) const override { return materials[size_t(index)]; }
    int GetSubMeshIndexForMaterial(int index) const override { return index; }
    int32_t GetOwnerInstanceID() const override { return m_Owner; }

    // Takes one reference on the sheet.
    void SetCustomProperties(ShaderPropertySheet* sheet)
    {
        sheet->AddRef();
        m_CustomProperties = sheet;
    }
    void SetLightmap(uint16_t index) { m_LightmapIndex = index; }
    void SetStaticBatch(uint16_t first, uint16_t count) { m_StaticBatchInfo = StaticBatchInfo{first, count}; }
    void SetSortingKey(uint32_t key) { m_SortingKey = key; }
    void SetLightProbeHint(int32_t hint) { m_LightProbeTetrahedronHint = hint; }

    std::vector<int32_t> materials;

private:
    int m_Layer;
    int32_t m_Owner;
};

// A "Standard" shader of one pass without programs, enough for materials (the default one too,
// when asked for after it) to build their data; made once and kept.
inline Shader* TestStandardShader()
{
    static int32_t s_Shader = 0;
    if (Object* made = Object::IDToPointer(s_Shader))
        return static_cast<Shader*>(made);
    Shader* shader = Object::Produce<Shader>();
    s_Shader = shader->GetInstanceID();
    SerializedShader parsed;
    parsed.m_Name = "Standard";
    SerializedSubShader subShader;
    SerializedPass pass;
    pass.m_Type = kSerializedPassNormal;
    pass.m_Name = "Plain";
    subShader.m_Passes.push_back(pass);
    parsed.m_SubShaders.push_back(subShader);
    shader->SetName(parsed.m_Name.c_str());
    shader->GetStoredFields().m_ParsedForm = parsed;
    shader->AwakeFromLoadThreaded();
    shader->AwakeFromLoad(kDidLoadFromDisk);
    return shader;
}

// Scene nodes over renderers, in the order given, with a visible list naming them all.
struct TestSource
{
    std::vector<SceneNode> nodes;
    std::vector<AABB> bounds;
    std::vector<int32_t> indices;

    void Add(BaseRenderer* renderer, uint32_t flags = 0)
    {
        SceneNode node;
        node.renderer = renderer;
        node.flags = flags;
        nodes.push_back(node);
        bounds.push_back(renderer->GetTransformInfo().worldAABB);
        indices.push_back(int32_t(nodes.size() - 1));
    }
    RenderNodeSource Source() const { return RenderNodeSource{nodes.data(), bounds.data()}; }
    IndexList List() const { return IndexList{indices.data(), uint32_t(indices.size())}; }
};
