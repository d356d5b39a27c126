#include "Tools/GameScenes/LaneSurroundings.h"

#include "Managed/Game/PlanarMirror.h"
#include "Runtime/Core/Log/LogAssert.h"
#include "Runtime/Core/Math/Vector3.h"
#include "Runtime/Materials/Material.h"
#include "Runtime/Meshes/Mesh.h"
#include "Runtime/Objects/GameObject.h"
#include "Runtime/Physics/BoxCollider.h"
#include "Runtime/Physics/PhysicMaterial.h"
#include "Runtime/Renderers/Renderer.h"
#include "Runtime/Transform/Transform.h"
#include "Tools/GameScenes/BowlingScene.h"
#include "Tools/GameScenes/GameMaterials.h"
#include "Tools/GameScenes/GameMeshes.h"
#include "Tools/GameScenes/LaneLayout.h"

namespace Bowling
{
namespace
{
class Parts
{
public:
    explicit Parts(SceneMaker& maker) : m_Maker(maker) {}

    bool Failed() const { return m_Failed; }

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
    ::Mesh* Block()
    {
        const GameMesh* kind = FindGameMesh(kBlockMesh);
        ::Mesh* mesh = dynamic_cast<::Mesh*>(m_Maker.AddAsset(::Mesh::kPersistentTypeID, kBlockMesh));
        if (kind == nullptr || mesh == nullptr || !kind->fill(*mesh))
        {
            ErrorStringMsg("The game's mesh %s cannot be made.", kBlockMesh);
            m_Failed = true;
            return nullptr;
        }
        // Only the device draws it; the colliders are boxes.
        mesh->SetIsReadable(false);
        return mesh;
    }
    // A solid box of the size round its place, the block scaled to it (its collider scales with
    // it), on the lane's layer.
    ::GameObject* Box(const char* name, const Vector3f& place, const Vector3f& size, PhysicMaterial* surface,
                      ::Material* look, ::Mesh* block)
    {
        ::GameObject* go = m_Maker.MakeObject(name, false, {"BoxCollider", "MeshFilter", "MeshRenderer"}, nullptr);
        ::Renderer* renderer = go != nullptr ? go->QueryComponent<::Renderer>() : nullptr;
        if (renderer == nullptr || look == nullptr || !ShowMesh(*go, block))
        {
            m_Failed = true;
            return go;
        }
        ::Transform& transform = *go->QueryComponent<::Transform>();
        transform.SetLocalPosition(place);
        transform.SetLocalScale(size);
        renderer->SetMaterialCount(1);
        renderer->SetMaterial(look->GetInstanceID(), 0);
        BoxCollider& box = *go->QueryComponent<BoxCollider>();
        box.SetSize(Vector3f(1, 1, 1));
        if (surface != nullptr)
            box.SetMaterial(surface->GetInstanceID());
        go->SetLayer(kLaneLayer);
        return go;
    }

private:
    SceneMaker& m_Maker;
    bool m_Failed = false;
};
} // namespace

bool BuildLaneSurroundings(SceneMaker& maker, GameSceneObjects& scene, PhysicMaterial* surface)
{
    using namespace lane;
    Parts parts(maker);
    ::Material* boards = parts.Look(kSideBoardRenderMaterial);
    ::Material* pit = parts.Look(kPitRenderMaterial);
    ::Material* masking = parts.Look(kMaskingRenderMaterial);
    ::Mesh* block = parts.Block();
    const float sideX = kLaneWidth * 0.5f + 0.5f;
    const float boardsStart = kLaneStartZ - 1.0f;
    const float kickbackBottom = kPitFloorY - 1.0f, kickbackTop = kMaskingBottomY + 1.4f;
    for (int side = 0; side < 2; ++side)
    {
        const float x = side == 0 ? -sideX : sideX;
        scene.sideBoards[side] = parts.Box(side == 0 ? "SideBoardLeft" : "SideBoardRight",
                                           Vector3f(x, 1, (boardsStart + kKickbackStartZ) * 0.5f),
                                           Vector3f(1, 4, kKickbackStartZ - boardsStart), surface, boards, block);
        scene.kickbacks[side] =
            parts.Box(side == 0 ? "KickbackLeft" : "KickbackRight",
                      Vector3f(x, (kickbackBottom + kickbackTop) * 0.5f, (kKickbackStartZ + kBackWallZ) * 0.5f),
                      Vector3f(1, kickbackTop - kickbackBottom, kBackWallZ - kKickbackStartZ), surface, boards, block);
    }
    const float pitFrom = kDeckEndZ - 2.0f;
    scene.pit = parts.Box("Pit", Vector3f(0, kPitFloorY - 0.5f, (pitFrom + kBackWallZ) * 0.5f),
                          Vector3f(kLaneWidth, 1, kBackWallZ - pitFrom), surface, pit, block);
    parts.Box("PitFront", Vector3f(0, (kPitFloorY - 1.0f) * 0.5f, kDeckEndZ - 0.25f),
              Vector3f(kLaneWidth, -1.0f - kPitFloorY, 0.5f), surface, pit, block);
    // The hall's end wall: wider than the lane, so that the hall beside the kickbacks ends in it
    // too, and as high as the camera sees over the masking.
    const float backWidth = kLaneWidth + 10.0f;
    const float backBottom = kPitFloorY - 1.0f, backTop = 24.0f;
    scene.backWall = parts.Box("BackWall", Vector3f(0, (backBottom + backTop) * 0.5f, kBackWallZ + 0.5f),
                               Vector3f(backWidth, backTop - backBottom, 1), surface, pit, block);
    // A band over the deck's far end, above the rack as the camera sees it.
    const float maskingTop = kMaskingBottomY + 5.4f;
    scene.masking = parts.Box("Masking", Vector3f(0, (kMaskingBottomY + maskingTop) * 0.5f, kDeckEndZ - 0.5f),
                              Vector3f(backWidth, maskingTop - kMaskingBottomY, 1), surface, masking, block);
    // Left out of the lane's reflection, which mirrors the ball, the pins and the low side boards:
    // these stand high at the lane's far end, and their mirror images would lie over the lane far
    // nearer the camera than the rack.
    for (::GameObject* hidden : {scene.kickbacks[0], scene.kickbacks[1], scene.backWall, scene.masking})
        if (hidden != nullptr)
            hidden->SetLayer(kMirrorHiddenLayer);
    return !parts.Failed();
}

Vector3f PinSpot(int i)
{
    int row = 0;
    while ((row + 1) * (row + 2) / 2 <= i)
        ++row;
    const int place = i - row * (row + 1) / 2;
    return Vector3f((float(place) - 0.5f * float(row)) * lane::kPinSpacing, 0.75f,
                    lane::kHeadPinZ + float(row) * lane::kRowSpacing);
}
} // namespace Bowling
