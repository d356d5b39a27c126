#pragma once
// What the scene routines (BowlingScene.h) build with: a builder over a scene maker that makes the
// objects, parts of the interface, scripts, materials and meshes the routines name, and remembers
// whether anything failed, so that the routines read as the scene they make. Main thread, while a
// scene is built; the maker owns what is made.

#include "Managed/VirelEngine.UI/CoreGraphics/Image.h"
#include "Managed/VirelEngine.UI/Layout/CanvasSizeAdapter.h"
#include "Runtime/Core/Log/LogAssert.h"
#include "Runtime/Materials/Material.h"
#include "Runtime/Meshes/Mesh.h"
#include "Runtime/Objects/GameObject.h"
#include "Runtime/Physics/BoxCollider.h"
#include "Runtime/Physics/PhysicMaterial.h"
#include "Runtime/Renderers/Renderer.h"
#include "Runtime/ScriptComponents/MonoBehaviour.h"
#include "Runtime/Transform/RectTransform.h"
#include "Runtime/Transform/Transform.h"
#include "Runtime/UI/Canvas.h"
#include "Tools/GameScenes/BowlingScene.h"
#include "Tools/GameScenes/GameMaterials.h"
#include "Tools/GameScenes/GameMeshes.h"

#include <initializer_list>
#include <string>

namespace Bowling
{
// The built-in layer of the interface, which its canvas draws over the cameras (they leave it
// out), and the interface's root.
inline constexpr uint32_t kInterfaceLayer = 5;
inline constexpr const char kInterfaceRootName[] = "Canvas";
// The screen the interface is laid out on: the phone's, in points.
inline constexpr float kReferenceLayoutWidth = 375.0f;
inline constexpr float kReferenceLayoutHeight = 667.0f;

class SceneBuilder
{
public:
    explicit SceneBuilder(SceneMaker& maker) : m_Maker(maker) {}

    bool Failed() const { return m_Failed; }

    ::GameObject* Make(const char* name, std::initializer_list<const char*> components, float x, float y, float z,
                       ::GameObject* father = nullptr, bool rect = false)
    {
        ::GameObject* go = m_Maker.MakeObject(name, rect, components, father);
        if (go == nullptr)
        {
            m_Failed = true;
            return nullptr;
        }
        go->QueryComponent<::Transform>()->SetLocalPosition(Vector3f(x, y, z));
        return go;
    }
    // An object of the world out of sight below the lane, or at its father's place.
    ::GameObject* Marker(const char* name, ::GameObject* father = nullptr)
    {
        return father != nullptr ? Make(name, {}, 0, 0, 0, father) : Make(name, {}, 0, -20, 0);
    }

    // The scene's interface: one overlay canvas on the interface layer, over every camera.
    void MakeInterfaceRoot()
    {
        m_Interface = Make(kInterfaceRootName, {"Canvas"}, 0, 0, 0, nullptr, true);
        if (m_Interface == nullptr)
            return;
        m_Interface->SetLayer(kInterfaceLayer);
        if (UI::Canvas* canvas = m_Interface->QueryComponent<UI::Canvas>())
            canvas->SetOwnRenderMode(UI::kCanvasOverlay);
        // The interface is laid out on the phone's screen in points; the adapter scales it to the
        // screen the game runs on.
        if (auto* adapter = Script<VirelEngineUI::CanvasSizeAdapter>(m_Interface))
        {
            adapter->m_ScaleMode = VirelEngineUI::kScaleWithScreenSize;
            adapter->m_ReferenceResolution = VirelEngine::Vector2(kReferenceLayoutWidth, kReferenceLayoutHeight);
        }
    }
    // A part of the interface at its father's place, under the interface's canvas when it has no
    // father.
    ::GameObject* Part(const std::string& name, ::GameObject* father = nullptr) { return Rect(name, 0, 0, father); }
    ::GameObject* Rect(const std::string& name, float x, float y, ::GameObject* father = nullptr)
    {
        ::GameObject* go = Make(name.c_str(), {}, 0, 0, 0, father != nullptr ? father : m_Interface, true);
        if (go == nullptr)
            return nullptr;
        go->SetLayer(kInterfaceLayer);
        if (UI::RectTransform* rect = go->QueryComponent<UI::RectTransform>())
            rect->SetAnchoredPosition(Vector2f(x, y));
        return go;
    }
    // A box collider; drawn by a renderer with the look when one is given, showing the mesh.
    ::GameObject* Box(const char* name, float x, float y, float z, float sx, float sy, float sz, bool trigger,
                      PhysicMaterial* material = nullptr, ::Material* look = nullptr, ::Mesh* shape = nullptr)
    {
        ::GameObject* go = look != nullptr ? Make(name, {"BoxCollider", "MeshFilter", "MeshRenderer"}, x, y, z)
                                           : Make(name, {"BoxCollider"}, x, y, z);
        if (go == nullptr)
            return nullptr;
        if (look != nullptr)
        {
            Show(*go, look);
            ShowMesh(*go, shape);
        }
        BoxCollider* box = go->QueryComponent<BoxCollider>();
        box->SetSize(Vector3f(sx, sy, sz));
        box->SetIsTrigger(trigger);
        if (material != nullptr)
            box->SetMaterial(material->GetInstanceID());
        return go;
    }
    // The managed object of a new script component of the class on the object; null when
    // either is missing.
    OzmirtObject* Script(::GameObject* owner, OzmirtClass* klass)
    {
        ::MonoBehaviour* behaviour =
            owner != nullptr && klass != nullptr ? AddSceneScript(m_Maker, *owner, klass) : nullptr;
        OzmirtObject* instance =
            behaviour != nullptr ? reinterpret_cast<OzmirtObject*>(behaviour->GetInstance()) : nullptr;
        if (instance == nullptr)
            m_Failed = true;
        return instance;
    }
    template <typename T> T* Script(::GameObject* owner) { return reinterpret_cast<T*>(Script(owner, T::s_Class)); }
    // A canvas group on the object, fading the interface below it; false when it cannot be made.
    bool Group(::GameObject* owner)
    {
        if (owner == nullptr || !m_Maker.AddComponents(*owner, {"CanvasGroup"}))
            m_Failed = true;
        return !m_Failed;
    }
    // The interface's root object; null before MakeInterfaceRoot.
    ::GameObject* Interface() const { return m_Interface; }
    // An image of the sprite in the draw mode on the object, its rect of the size; the image,
    // null when it cannot be made.
    VirelEngineUI::Image* Picture(::GameObject* owner, VirelEngine::Sprite* sprite, int32_t drawMode, float width,
                                  float height)
    {
        auto* image = reinterpret_cast<VirelEngineUI::Image*>(Script(owner, VirelEngineUI::Image::s_Class));
        if (image == nullptr)
            return nullptr;
        image->m_Sprite = sprite;
        image->m_DrawMode = drawMode;
        if (UI::RectTransform* rect = owner->QueryComponent<UI::RectTransform>())
            rect->SetSizeDelta(Vector2f(width, height));
        return image;
    }
    // A part of the interface with a script of the class.
    ::GameObject* Scripted(const std::string& name, OzmirtClass* klass, ::GameObject* father = nullptr)
    {
        ::GameObject* go = Part(name, father);
        Script(go, klass);
        return go;
    }
    PhysicMaterial* Material(const char* name, float friction, float bounciness)
    {
        PhysicMaterial* material =
            dynamic_cast<PhysicMaterial*>(m_Maker.AddAsset(PhysicMaterial::kPersistentTypeID, name));
        if (material == nullptr)
        {
            m_Failed = true;
            return nullptr;
        }
        material->SetDynamicFriction(friction);
        material->SetStaticFriction(friction);
        material->SetBounciness(bounciness);
        return material;
    }
    // A material the renderers draw with, its shader and values from the game's table.
    ::Material* Look(const char* name)
    {
        ::Material* material = dynamic_cast<::Material*>(m_Maker.AddAsset(::Material::kPersistentTypeID, name));
        if (material == nullptr || !SetUpGameMaterial(m_Maker, *material))
        {
            m_Failed = true;
            return nullptr;
        }
        return material;
    }
    // The object's renderer draws with the look, in its one slot.
    void Show(::GameObject& go, ::Material* look)
    {
        ::Renderer* renderer = go.QueryComponent<::Renderer>();
        if (renderer == nullptr || look == nullptr)
        {
            m_Failed = true;
            return;
        }
        renderer->SetMaterialCount(1);
        renderer->SetMaterial(look->GetInstanceID(), 0);
    }

    // One of the game's generated meshes (GameMeshes.h), an asset the objects showing it share.
    ::Mesh* GameMesh(const char* name)
    {
        const Bowling::GameMesh* kind = FindGameMesh(name);
        ::Mesh* mesh = dynamic_cast<::Mesh*>(m_Maker.AddAsset(::Mesh::kPersistentTypeID, name));
        if (kind == nullptr || mesh == nullptr || !kind->fill(*mesh))
        {
            ErrorStringMsg("The game's mesh %s cannot be made.", name);
            m_Failed = true;
            return nullptr;
        }
        // No script reads them and the colliders are boxes and a sphere: the device's copy is
        // enough once uploaded.
        mesh->SetIsReadable(false);
        return mesh;
    }
    // The object's mesh filter names the mesh.
    void ShowMesh(::GameObject& go, ::Mesh* mesh)
    {
        if (!Bowling::ShowMesh(go, mesh))
            m_Failed = true;
    }

private:
    SceneMaker& m_Maker;
    ::GameObject* m_Interface = nullptr;
    bool m_Failed = false;
};
} // namespace Bowling
