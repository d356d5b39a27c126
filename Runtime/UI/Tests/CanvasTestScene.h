#pragma once
// A small UI scene for the canvas tests: canvases, game objects below them with their components,
// quad meshes, materials and textures, all destroyed when the test ends (public, so that tables
// of cases can build with it). The gather of the canvases' batching is played by
// RegisterRenderer.

#include "Runtime/Core/Math/Vector3.h"
#include "Runtime/Materials/Material.h"
#include "Runtime/Meshes/Mesh.h"
#include "Runtime/Objects/GameObject.h"
#include "Runtime/Player/ObjectDestruction.h"
#include "Runtime/ScriptComponents/ComponentRules.h"
#include "Runtime/Textures/Texture2D.h"
#include "Runtime/Transform/Transform.h"
#include "Runtime/UI/Canvas.h"
#include "Runtime/UI/CanvasManager.h"
#include "Runtime/UI/CanvasRenderer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <vector>

class CanvasSceneTest : public testing::Test
{
public:
    void TearDown() override
    {
        // By id: a test may have moved an object under another one, which took it along.
        for (size_t i = m_GameObjects.size(); i-- > 0;)
            if (Object* go = Object::IDToPointer(m_GameObjectIDs[i]))
                DestroyObjectImmediate(go);
        for (size_t i = m_Assets.size(); i-- > 0;)
            DestroySingleObject(m_Assets[i]);
        ASSERT_NE(nullptr, UI::GetCanvasManager());
        EXPECT_TRUE(UI::GetCanvasManager()->GetCanvases().empty());
    }

    // A game object with the components, under the parent's game object when one is given.
    GameObject& MakeObject(const char* name, std::initializer_list<const char*> components,
                           GameObject* parent = nullptr)
    {
        GameObject* go = CreateGameObject(name, components);
        m_GameObjects.push_back(go);
        m_GameObjectIDs.push_back(go->GetInstanceID());
        if (parent != nullptr)
            TransformOf(*go).SetParent(&TransformOf(*parent));
        return *go;
    }
    // A canvas on a game object with a rect transform, enabled with its mode and order.
    UI::Canvas& MakeCanvas(const char* name, GameObject* parent = nullptr, int renderMode = UI::kCanvasOverlay,
                           int16_t sortingOrder = 0)
    {
        GameObject& go = MakeObject(name, {"RectTransform"}, parent);
        UI::Canvas* canvas = static_cast<UI::Canvas*>(AddComponentByName(go, "Canvas"));
        // Re-enabled so that the manager inserts it with its mode and order.
        canvas->SetEnabled(false);
        canvas->SetOwnRenderMode(renderMode);
        canvas->SetSortingOrder(sortingOrder);
        canvas->SetEnabled(true);
        return *canvas;
    }
    UI::CanvasRenderer& MakeRenderer(const char* name, GameObject& parent)
    {
        return *MakeObject(name, {"RectTransform", "CanvasRenderer"}, &parent).QueryComponent<UI::CanvasRenderer>();
    }
    // What the canvas's gather does for a renderer it meets: its main slot, and its pop slot when
    // it has a pop instruction.
    static void RegisterRenderer(UI::CanvasRenderer& renderer, UI::Canvas& canvas)
    {
        renderer.RegisterSlot(canvas, false);
        if (renderer.GetHasPopInstruction())
            renderer.RegisterSlot(canvas, true);
    }
    static void Sync(UI::Canvas& canvas) { UI::GetCanvasManager()->SyncPendingRenderers(&canvas); }
    static bool IsQueued(UI::Canvas& canvas, UI::CanvasRenderer& renderer)
    {
        const dynamic_array<UI::CanvasRenderer*>* queue = UI::GetCanvasManager()->GetPendingRenderers(&canvas);
        return queue != nullptr && std::find(queue->begin(), queue->end(), &renderer) != queue->end();
    }
    static Transform& TransformOf(GameObject& go) { return *go.QueryComponent<Transform>(); }
    static Transform& TransformOf(Virel::Component& component) { return TransformOf(component.GetGameObject()); }

    // A mesh of one quad (4 vertices, 6 indices) per sub-mesh, the quads side by side from
    // (0, 0) at size 10.
    Mesh& MakeQuads(const char* name, int subMeshes)
    {
        Mesh* mesh = Object::Produce<Mesh>();
        m_Assets.push_back(mesh);
        mesh->SetName(name);
        std::vector<Vector3f> positions;
        for (int i = 0; i < subMeshes; ++i)
        {
            const float x = 10.0f * float(i);
            positions.insert(positions.end(), {Vector3f(x, 0.0f, 0.0f), Vector3f(x, 10.0f, 0.0f),
                                               Vector3f(x + 10.0f, 10.0f, 0.0f), Vector3f(x + 10.0f, 0.0f, 0.0f)});
        }
        mesh->SetVertices(positions.data(), positions.size());
        mesh->SetSubMeshCount(size_t(subMeshes));
        for (int i = 0; i < subMeshes; ++i)
        {
            const uint32_t base = uint32_t(4 * i);
            const uint32_t indices[6] = {base, base + 1, base + 2, base + 2, base + 3, base};
            mesh->SetIndices(size_t(i), indices, 6, kPrimitiveTriangles);
        }
        return *mesh;
    }
    Material& MakeMaterial()
    {
        Material* material = Object::Produce<Material>();
        m_Assets.push_back(material);
        return *material;
    }
    Texture2D& MakeTexture(int width, int height, TextureFormat format)
    {
        Texture2D* texture = Object::Produce<Texture2D>();
        m_Assets.push_back(texture);
        texture->InitTexture(width, height, format, 0, 1);
        return *texture;
    }

    std::vector<GameObject*> m_GameObjects;
    std::vector<int32_t> m_GameObjectIDs;
    std::vector<Object*> m_Assets;
};
