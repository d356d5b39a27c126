#pragma once
// Sprites and sprite renderers made for one test and destroyed at its end (after its nodes): a
// sprite is a rectangle of texels of a small texture with a quad mesh (or a mesh of a given
// number of vertices), a renderer a game object with a Transform and a SpriteRenderer with one
// empty material slot. Nodes are prepared from the scene registry as culling would.

#include "Runtime/Core/Jobs/JobSystem.h"
#include "Runtime/Player/ObjectDestruction.h"
#include "Runtime/RenderNodes/RenderNodeCallbacks.h"
#include "Runtime/RenderNodes/RenderNodeQueue.h"
#include "Runtime/RenderNodes/SceneRendererRegistry.h"
#include "Runtime/Renderers/SpriteRenderer.h"
#include "Runtime/ScriptComponents/ComponentRules.h"
#include "Runtime/Textures/Texture2D.h"
#include "Runtime/Transform/Transform.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

class SpriteTestScene
{
public:
    ~SpriteTestScene()
    {
        queue.Release();
        for (auto it = m_Objects.rbegin(); it != m_Objects.rend(); ++it)
            DestroyObjectImmediate(*it);
    }

    // A texture of the size; its texels are never read by these tests' programs.
    Texture2D* Texture(int width, int height)
    {
        Texture2D* texture = CreateTexture2DObject(kInstantiateOrCreateFromCodeAwakeFromLoad, kMemTexture);
        EXPECT_TRUE(texture->InitTexture(width, height, kTexFormatARGB32, 0, 1));
        m_Objects.push_back(texture);
        return texture;
    }

    // A sprite of size x size texels of a texture as large, size pixels per unit (one unit
    // square), its pivot at the centre and the border in pixels, with a quad mesh in units
    // (or gridSide x gridSide vertices over the same square).
    Sprite* MakeSprite(int size = 4, const Vector4f& border = Vector4f(0, 0, 0, 0), int gridSide = 2)
    {
        Texture2D* texture = Texture(size, size);
        Sprite* sprite = Object::Produce<Sprite>();
        m_Objects.push_back(sprite);
        const float pixels = float(size);
        sprite->SetRect(Rectf(0, 0, pixels, pixels));
        sprite->SetPixelsToUnits(pixels);
        sprite->SetPivot(Vector2f(0.5f, 0.5f));
        sprite->SetBorder(border);
        SpriteRenderData& data = sprite->GetRenderData();
        data.texture = PPtr<Texture2D>(texture);
        data.textureRect = Rectf(0, 0, pixels, pixels);
        data.uvTransform = Vector4f(pixels, pixels * 0.5f, pixels, pixels * 0.5f);
        SetGrid(data, gridSide);
        sprite->AwakeFromLoad(kInstantiateOrCreateFromCodeAwakeFromLoad);
        return sprite;
    }

    // side x side vertices over (-0.5, -0.5) .. (0.5, 0.5), two triangles a cell.
    static void SetGrid(SpriteRenderData& data, int side)
    {
        const uint32_t channels = (1u << kShaderChannelVertex) | (1u << kShaderChannelTexCoord0);
        SharedMeshContents& mesh = data.GetMesh();
        mesh.vertexData.Resize(uint32_t(side * side), channels, ~channels, kSingleStreamLayout, kDefaultChannelFormats);
        uint32_t stride = 0;
        uint8_t* at = mesh.vertexData.GetChannelPointer(kShaderChannelVertex, 0, stride);
        for (int y = 0; y < side; ++y)
            for (int x = 0; x < side; ++x, at += stride)
            {
                const float p[3] = {-0.5f + float(x) / float(side - 1), -0.5f + float(y) / float(side - 1), 0.0f};
                std::memcpy(at, p, sizeof(p));
            }
        std::vector<uint16_t> indices;
        for (int y = 0; y + 1 < side; ++y)
            for (int x = 0; x + 1 < side; ++x)
            {
                const uint16_t a = uint16_t(y * side + x);
                const uint16_t b = uint16_t(a + 1);
                const uint16_t c = uint16_t(a + side);
                const uint16_t d = uint16_t(c + 1);
                for (uint16_t i : {a, c, d, a, d, b})
                    indices.push_back(i);
            }
        mesh.indexBuffer.assign(reinterpret_cast<const uint8_t*>(indices.data()),
                                reinterpret_cast<const uint8_t*>(indices.data() + indices.size()));
        SubMesh subMesh;
        subMesh.indexCount = uint32_t(indices.size());
        subMesh.vertexCount = uint32_t(side * side);
        mesh.subMeshes.clear();
        mesh.subMeshes.push_back(subMesh);
        data.MarkChanged();
    }

    SpriteRenderer* Show(Sprite* sprite, const Vector3f& position, const ColorRGBA& color = ColorRGBA(1, 1, 1, 1))
    {
        GameObject* go = CreateGameObject("Sprite", {});
        AddComponentsByName(*go, {"Transform", "SpriteRenderer"});
        m_Objects.push_back(go);
        static_cast<Transform*>(go->GetTransformComponent())->SetPosition(position);
        SpriteRenderer* renderer = go->QueryComponent<SpriteRenderer>();
        renderer->SetMaterialCount(1);
        if (sprite != nullptr)
            renderer->SetSprite(sprite->GetInstanceID());
        renderer->SetColor(color);
        renderer->EnsureTransformDataUpdated();
        renderers.push_back(renderer);
        return renderer;
    }

    // The nodes of the renderers, as the scene registry lists them.
    void PrepareNodes()
    {
        for (SpriteRenderer* renderer : renderers)
            renderer->EnsureTransformDataUpdated();
        SceneRendererRegistry& registry = GetSceneRendererRegistry();
        m_Handles.clear();
        for (SpriteRenderer* renderer : renderers)
            m_Handles.push_back(renderer->GetSceneHandle());
        IndexList lists[kRenderNodeSourceCount] = {IndexList{m_Handles.data(), uint32_t(m_Handles.size())}};
        RenderNodeSource sources[kRenderNodeSourceCount] = {
            RenderNodeSource{&registry.GetNode(0), registry.GetBounds()}};
        PrepareRenderNodesNow(queue, lists, sources, nullptr, 0);
    }

    // Every node alone under its matrix.
    void DrawEach(uint32_t channels)
    {
        for (size_t i = 0; i < queue.GetNodeArraySize(); ++i)
        {
            const RenderNode& node = queue.GetNode(i);
            SetDeviceWorldMatrix(node.worldMatrix, node.transformType);
            node.renderCallback(node, 0, channels);
        }
    }

    // Every node as one run of the batch callback.
    void DrawRun(uint32_t channels, bool dynamicBatching = true)
    {
        std::vector<BatchDrawEntry> run;
        for (uint32_t i = 0; i < queue.GetNodeArraySize(); ++i)
            run.push_back(BatchDrawEntry{i, 0});
        if (!run.empty())
            queue.GetNode(0).batchDrawCallback(queue.GetNodes().data(), run.data(), uint32_t(run.size()),
                                               dynamicBatching, channels);
    }

    void Keep(Object* object) { m_Objects.push_back(object); }

    std::vector<SpriteRenderer*> renderers;
    RenderNodeQueue queue{kMemTempJobAlloc};

private:
    std::vector<Object*> m_Objects;
    std::vector<int32_t> m_Handles;
};
