#include "Runtime/Particles/Modules/ShapeModule.h"

void MultiModeParameter::Reset(float initial)
{
    value = initial;
    mode = 0;
    spread = 0.0f;
    speed.Reset(kMinMaxCurveConstant, 1.0f);
}

ShapeModule::ShapeModule() : ParticleSystemModule(true)
{
    SeedModuleRandom(m_Random);
    Reset();
}

void ShapeModule::Reset()
{
    enabled = true;
    type = kShapeCone;
    radius.Reset(1.0f);
    angle = 25.0f;
    length = 5.0f;
    radiusThickness = 1.0f;
    donutRadius = 0.2f;
    boxThickness = Vector3f(0.0f, 0.0f, 0.0f);
    arc.Reset(360.0f);
    m_Position = Vector3f(0.0f, 0.0f, 0.0f);
    m_Rotation = Vector3f(0.0f, 0.0f, 0.0f);
    m_Scale = Vector3f(1.0f, 1.0f, 1.0f);
    placementMode = 0;
    m_MeshMaterialIndex = 0;
    m_MeshNormalOffset = 0.0f;
    randomDirectionAmount = 0.0f;
    sphericalDirectionAmount = 0.0f;
    randomPositionAmount = 0.0f;
    alignToDirection = false;
    m_UseMeshMaterialIndex = false;
    m_UseMeshColors = true;
    m_RadiusPhase = 0.0f;
    m_RadiusPhasePrevious = 0.0f;
    m_ArcPhase = 0.0f;
    m_ArcPhasePrevious = 0.0f;
}

void ShapeModule::Validate()
{
    type = type < 0 ? 0 : (type >= kShapeTypeCount ? kShapeTypeCount - 1 : type);
    placementMode = placementMode < 0 ? 0 : (placementMode > 2 ? 2 : placementMode);
    angle = ClampParticleValue(angle, 0.0f, 90.0f);
    radius.value = AtLeast(radius.value, 0.01f);
    radius.spread = ClampParticleValue(radius.spread, 0.0f, 1.0f);
    radiusThickness = ClampParticleValue(radiusThickness, 0.0f, 1.0f);
    boxThickness.x = ClampParticleValue(boxThickness.x, 0.0f, 1.0f);
    boxThickness.y = ClampParticleValue(boxThickness.y, 0.0f, 1.0f);
    boxThickness.z = ClampParticleValue(boxThickness.z, 0.0f, 1.0f);
    length = AtLeast(length, 0.0f);
    arc.value = ClampParticleValue(arc.value, 0.0f, 360.0f);
    arc.spread = ClampParticleValue(arc.spread, 0.0f, 1.0f);
    donutRadius = AtLeast(donutRadius, 0.01f);
    randomDirectionAmount = ClampParticleValue(randomDirectionAmount, 0.0f, 1.0f);
    sphericalDirectionAmount = ClampParticleValue(sphericalDirectionAmount, 0.0f, 1.0f);
    randomPositionAmount = AtLeast(randomPositionAmount, 0.0f);
    m_Scale.x = AtLeast(m_Scale.x, 0.0f);
    m_Scale.y = AtLeast(m_Scale.y, 0.0f);
    m_Scale.z = AtLeast(m_Scale.z, 0.0f);
    // The material index is checked against the mesh once the mesh sources are resolved.
}
