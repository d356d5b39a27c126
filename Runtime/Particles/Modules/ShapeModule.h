#pragma once
// ShapeModule: where new particles start and in which direction they leave: a shape type with
// its dimensions, a placement transform and three direction modifiers. Enabled by default.
// The mesh sources are kept across a reset. Stored form, version 5.

#include "Runtime/Core/Math/Random.h"
#include "Runtime/Core/Math/Vector3.h"
#include "Runtime/Meshes/Mesh.h"
#include "Runtime/Objects/PPtr.h"
#include "Runtime/Particles/Modules/ParticleSystemModule.h"
#include "Runtime/Renderers/MeshRenderer.h"
#include "Runtime/Serialize/TransferBase.h"

class SkinnedMeshRenderer;

// The skinned renderer source is stored as "PPtr<SkinnedMeshRenderer>" although this engine has
// no class of that name: such a reference stays null.
template <> struct TransferTraits::ReferencedClass<PPtr<SkinnedMeshRenderer>>
{
    static const char* Name() { return "SkinnedMeshRenderer"; }
};

enum ParticleShapeType
{
    kShapeSphere = 0,
    kShapeHemisphere = 2,
    kShapeCone = 4,
    kShapeBox = 5,
    kShapeMesh = 6,
    kShapeConeVolume = 8,
    kShapeCircle = 10,
    kShapeEdge = 12,
    kShapeMeshRenderer = 13,
    kShapeSkinnedMeshRenderer = 14,
    kShapeBoxShell = 15,
    kShapeBoxEdge = 16,
    kShapeDonut = 17,
    kShapeTypeCount = 18,
};

// A value (a radius or an arc) with the way emission walks it.
struct MultiModeParameter
{
    float value;
    int32_t mode;
    float spread;
    MinMaxCurve speed;

    void Reset(float initial);

    static const char* GetTypeString() { return "MultiModeParameter"; }
    template <class TransferFunction> void Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(value, "value");
        transfer.Transfer(mode, "mode");
        transfer.Transfer(spread, "spread");
        transfer.Transfer(speed, "speed");
    }
};

class ShapeModule : public ParticleSystemModule
{
public:
    ShapeModule();
    void Reset();
    void Validate();

    static const char* GetTypeString() { return "ShapeModule"; }
    template <class TransferFunction> void Transfer(TransferFunction& transfer);

    int32_t type;
    MultiModeParameter radius;
    float angle;
    float length;
    float radiusThickness;
    float donutRadius;
    Vector3f boxThickness;
    MultiModeParameter arc;
    Vector3f m_Position;
    Vector3f m_Rotation;
    Vector3f m_Scale;
    int32_t placementMode;
    PPtr<Mesh> m_Mesh;
    PPtr<MeshRenderer> m_MeshRenderer;
    PPtr<SkinnedMeshRenderer> m_SkinnedMeshRenderer;
    int32_t m_MeshMaterialIndex;
    float m_MeshNormalOffset;
    float randomDirectionAmount;
    float sphericalDirectionAmount;
    float randomPositionAmount;
    bool alignToDirection;
    bool m_UseMeshMaterialIndex;
    bool m_UseMeshColors;
    RandomState4 m_Random;
    float m_RadiusPhase;
    float m_RadiusPhasePrevious;
    float m_ArcPhase;
    float m_ArcPhasePrevious;
};

template <class TransferFunction> void ShapeModule::Transfer(TransferFunction& transfer)
{
    transfer.SetVersion(5);
    TransferEnabled(transfer);
    transfer.Transfer(type, "type");
    transfer.Transfer(angle, "angle");
    transfer.Transfer(length, "length");
    transfer.Transfer(boxThickness, "boxThickness");
    transfer.Transfer(radiusThickness, "radiusThickness");
    transfer.Transfer(donutRadius, "donutRadius");
    transfer.Transfer(m_Position, "m_Position");
    transfer.Transfer(m_Rotation, "m_Rotation");
    transfer.Transfer(m_Scale, "m_Scale");
    transfer.Transfer(placementMode, "placementMode");
    transfer.Transfer(m_Mesh, "m_Mesh");
    transfer.Transfer(m_MeshRenderer, "m_MeshRenderer");
    transfer.Transfer(m_SkinnedMeshRenderer, "m_SkinnedMeshRenderer");
    transfer.Transfer(m_MeshMaterialIndex, "m_MeshMaterialIndex");
    transfer.Transfer(m_MeshNormalOffset, "m_MeshNormalOffset");
    transfer.Transfer(m_UseMeshMaterialIndex, "m_UseMeshMaterialIndex");
    transfer.Transfer(m_UseMeshColors, "m_UseMeshColors");
    transfer.Transfer(alignToDirection, "alignToDirection");
    transfer.Align();
    transfer.Transfer(randomDirectionAmount, "randomDirectionAmount");
    transfer.Transfer(sphericalDirectionAmount, "sphericalDirectionAmount");
    transfer.Transfer(randomPositionAmount, "randomPositionAmount");
    transfer.Transfer(radius, "radius");
    transfer.Transfer(arc, "arc");
}
