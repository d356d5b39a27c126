#pragma once
// Test support for a particle system's stored form: the record of what a ParticleSystem stores
// after its component's fields (the main settings and the 22 module nodes, under a root of the
// system's type name at version 5), and a stand-in that stores the main settings as versions 1
// to 4 did, with an initial module of version 1; a fill that sets values off their defaults in
// every block. Main thread; the records own what they hold.

#include "Runtime/Core/Allocator/Allocation.h"
#include "Runtime/Particles/ParticleModuleSet.h"

#include <cstdint>

struct StoredParticleSystem
{
    ParticleMainSettings settings;
    ParticleModuleSet* modules;

    StoredParticleSystem() : modules(VIREL_NEW(ParticleModuleSet, kMemParticles)()) {}
    ~StoredParticleSystem() { VIREL_DELETE(modules, kMemParticles); }
    StoredParticleSystem(const StoredParticleSystem&) = delete;
    StoredParticleSystem& operator=(const StoredParticleSystem&) = delete;

    static const char* GetTypeString() { return "ParticleSystem"; }
    template <class TransferFunction> void Transfer(TransferFunction& transfer)
    {
        transfer.SetVersion(5);
        TransferParticleSystemSettings(transfer, settings, *modules);
    }
};

// Values off their defaults in every block, the slots the modes do not use included.
inline void FillStoredParticleSystem(StoredParticleSystem& s)
{
    s.settings.lengthInSec = 7.5f;
    s.settings.simulationSpeed = 2.0f;
    s.settings.stopAction = kStopActionDestroy;
    s.settings.moveWithTransform = kSpaceCustom;
    s.settings.moveWithCustomTransform = PPtr<Transform>(31);
    s.settings.scalingMode = kScalingHierarchy;
    s.settings.randomSeed = 0xF0000001u;
    s.settings.autoRandomSeed = false;
    s.settings.startDelay.Reset(kMinMaxCurveTwoConstants, 0.5f);
    ParticleModuleSet& m = *s.modules;
    m.initial.startLifetime.Reset(kMinMaxCurveTwoCurves, 3.0f);
    m.initial.startColor.Reset(kMinMaxGradientTwoGradients);
    m.initial.startColor.minColor = ColorRGBA(0.25f, 0.5f, 0.75f, 1.0f);
    m.shape.type = kShapeBox;
    m.shape.m_Mesh = PPtr<Mesh>(32);
    m.shape.arc.speed.Reset(kMinMaxCurveCurve, 2.0f);
    m.emission.m_BurstCount = 3;
    m.emission.m_Bursts[2].time = 1.5f;
    m.emission.m_Bursts[2].countCurve.Reset(kMinMaxCurveTwoConstants, 12.0f);
    m.size.enabled = true;
    m.color.gradient.Reset(kMinMaxGradientRandomColor);
    m.uv.sprites.resize(2);
    m.uv.sprites[1].sprite = PPtr<Object>(33);
    m.noise.enabled = true;
    m.noise.quality = 1;
    m.collision.planes[4] = PPtr<Transform>(34);
    m.collision.collidesWith.m_Bits = 0x00FF00FFu;
    m.trigger.collisionShapes[1] = PPtr<Virel::Component>(35);
    m.sub.subEmitters.resize(2);
    m.sub.subEmitters[1].emitter = PPtr<ParticleSystem>(36);
    m.sub.subEmitters[1].type = kSubEmitterCollision;
    m.lights.light = PPtr<Light>(37);
    m.trail.enabled = true;
    m.trail.colorOverTrail.Reset(kMinMaxGradientTwoColors);
    m.customData.mode[1] = CustomDataModule::kModeColor;
    m.customData.vector[0][2].Reset(kMinMaxCurveCurve, 4.0f);
}

// The initial module as version 1 stored it: its legacy inherited velocity after the flags.
struct StoredInitialModuleVersion1
{
    bool enabled = true;
    float inheritVelocity = 0.0f;
    int32_t maxNumParticles = 1000;
    static const char* GetTypeString() { return "InitialModule"; }
    template <class TransferFunction> void Transfer(TransferFunction& transfer)
    {
        transfer.SetVersion(1);
        transfer.Transfer(enabled, "enabled");
        transfer.Align();
        transfer.Transfer(maxNumParticles, "maxNumParticles");
        transfer.Transfer(inheritVelocity, "inheritVelocity");
    }
};

// A particle system as versions 1 to 4 stored its main settings: a plain start delay (1), no
// scaling mode (1), the seed as the only seed field (3 and older), moving with the transform as
// a bool (4 and older). Each with* flag leaves that field out.
struct StoredParticleSystemOld
{
    int32_t version = 4;
    float lengthInSec = 5.0f;
    float simulationSpeed = 1.0f;
    bool speedUnderFormerName = false;
    bool looping = true;
    bool prewarm = false;
    bool autoRandomSeed = true;
    bool withStartDelay = true;
    float startDelay = 0.0f;
    MinMaxCurve startDelayCurve;
    bool withMoveWithTransform = true;
    bool moveWithTransform = true;
    int32_t scalingMode = 0;
    bool withRandomSeed = true;
    int32_t randomSeed = 0;
    bool withInitialModule = false;
    StoredInitialModuleVersion1 initial;

    StoredParticleSystemOld() { startDelayCurve.Reset(kMinMaxCurveConstant, 0.0f); }

    static const char* GetTypeString() { return "ParticleSystem"; }
    template <class TransferFunction> void Transfer(TransferFunction& transfer)
    {
        transfer.SetVersion(version);
        transfer.Transfer(lengthInSec, "lengthInSec");
        transfer.Transfer(simulationSpeed, speedUnderFormerName ? "speed" : "simulationSpeed");
        transfer.Transfer(looping, "looping");
        transfer.Transfer(prewarm, "prewarm");
        if (version >= 4)
            transfer.Transfer(autoRandomSeed, "autoRandomSeed");
        transfer.Align();
        if (withStartDelay)
        {
            if (version <= 1)
                transfer.Transfer(startDelay, "startDelay");
            else
                transfer.Transfer(startDelayCurve, "startDelay");
        }
        transfer.Align();
        if (withMoveWithTransform)
            transfer.Transfer(moveWithTransform, "moveWithTransform");
        transfer.Align();
        if (version >= 2)
            transfer.Transfer(scalingMode, "scalingMode");
        if (withRandomSeed)
            transfer.Transfer(randomSeed, "randomSeed");
        if (withInitialModule)
            transfer.Transfer(initial, "InitialModule");
    }
};

// The shape module as versions 1 to 4 stored it: the box's own sizes ("boxX", "boxY", "boxZ") and
// the mesh's own scale ("m_MeshScale") beside the placement scale, surface-only types of their
// own, a plain radius and arc (3 and older; a MultiModeParameter each in 4) and a random-direction
// switch (2 and older; an amount after it). Each with* flag leaves that field out.
struct StoredShapeModuleOld
{
    int32_t version = 4;
    bool enabled = true;
    int32_t type = kShapeCone;
    float radiusThickness = 1.0f;
    bool withScale = true;
    Vector3f scale = Vector3f(1.0f, 1.0f, 1.0f);
    bool withBoxSize = true;
    Vector3f boxSize = Vector3f(1.0f, 1.0f, 1.0f);
    bool withMeshScale = true;
    float meshScale = 1.0f;
    bool withRadius = true;
    float radius = 1.0f;
    bool withArc = true;
    float arc = 360.0f;
    MultiModeParameter radiusParameter;
    MultiModeParameter arcParameter;
    bool withRandomDirection = true;
    bool randomDirection = false;
    float randomDirectionAmount = 0.0f;

    StoredShapeModuleOld()
    {
        radiusParameter.Reset(1.0f);
        arcParameter.Reset(360.0f);
    }

    static const char* GetTypeString() { return "ShapeModule"; }
    template <class TransferFunction> void Transfer(TransferFunction& transfer)
    {
        transfer.SetVersion(version);
        transfer.Transfer(enabled, "enabled");
        transfer.Align();
        transfer.Transfer(type, "type");
        transfer.Transfer(radiusThickness, "radiusThickness");
        if (withScale)
            transfer.Transfer(scale, "m_Scale");
        if (withBoxSize)
        {
            transfer.Transfer(boxSize.x, "boxX");
            transfer.Transfer(boxSize.y, "boxY");
            transfer.Transfer(boxSize.z, "boxZ");
        }
        if (withMeshScale)
            transfer.Transfer(meshScale, "m_MeshScale");
        if (version <= 2)
        {
            if (withRandomDirection)
                transfer.Transfer(randomDirection, "randomDirection");
            transfer.Align();
        }
        else
            transfer.Transfer(randomDirectionAmount, "randomDirectionAmount");
        if (version <= 3)
        {
            if (withRadius)
                transfer.Transfer(radius, "radius");
            if (withArc)
                transfer.Transfer(arc, "arc");
        }
        else
        {
            if (withRadius)
                transfer.Transfer(radiusParameter, "radius");
            if (withArc)
                transfer.Transfer(arcParameter, "arc");
        }
    }
};
