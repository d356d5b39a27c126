#pragma once
// ParticleModuleSet: the 22 modules of one particle system, by value, in the order they are
// built (and destroyed in reverse). A new set holds the defaults of a newly added system: the
// initial, shape and emission modules enabled, every other module off.
//
// TransferParticleSystemSettings describes what a ParticleSystem stores after its component
// fields: the main settings, inline, then one node per module (named after its class) in the
// stored order, which differs from the set's order at the end; each block is clamped right
// after it is transferred, in every transfer kind. A system read from version 1 or older
// whose initial module held an inherited velocity gets it as the inherit-velocity module.
//
// Threads: main thread only, while no update job of the system runs; jobs only read the
// modules. Failure: nothing is reported; out-of-range values are clamped silently.

#include "Runtime/Particles/Modules/ClampVelocityModule.h"
#include "Runtime/Particles/Modules/CollisionModule.h"
#include "Runtime/Particles/Modules/ColorBySpeedModule.h"
#include "Runtime/Particles/Modules/ColorModule.h"
#include "Runtime/Particles/Modules/CustomDataModule.h"
#include "Runtime/Particles/Modules/EmissionModule.h"
#include "Runtime/Particles/Modules/ExternalForcesModule.h"
#include "Runtime/Particles/Modules/ForceModule.h"
#include "Runtime/Particles/Modules/InheritVelocityModule.h"
#include "Runtime/Particles/Modules/InitialModule.h"
#include "Runtime/Particles/Modules/LightsModule.h"
#include "Runtime/Particles/Modules/NoiseModule.h"
#include "Runtime/Particles/Modules/RotationBySpeedModule.h"
#include "Runtime/Particles/Modules/RotationModule.h"
#include "Runtime/Particles/Modules/ShapeModule.h"
#include "Runtime/Particles/Modules/SizeBySpeedModule.h"
#include "Runtime/Particles/Modules/SizeModule.h"
#include "Runtime/Particles/Modules/SubModule.h"
#include "Runtime/Particles/Modules/TrailModule.h"
#include "Runtime/Particles/Modules/TriggerModule.h"
#include "Runtime/Particles/Modules/UVModule.h"
#include "Runtime/Particles/Modules/VelocityModule.h"
#include "Runtime/Particles/ParticleMainSettings.h"

class ParticleModuleSet
{
public:
    static const int kModuleCount = 22;

    ParticleModuleSet() = default;

    // Every module's defaults again, keeping the records the modules own.
    void Reset();

    // The modules in set order.
    template <class Visit> void ForEachModule(Visit&& visit);

    InitialModule initial;
    ShapeModule shape;
    EmissionModule emission;
    SizeModule size;
    RotationModule rotation;
    ColorModule color;
    UVModule uv;
    VelocityModule velocity;
    InheritVelocityModule inheritVelocity;
    ForceModule force;
    ExternalForcesModule externalForces;
    ClampVelocityModule clampVelocity;
    NoiseModule noise;
    SizeBySpeedModule sizeBySpeed;
    RotationBySpeedModule rotationBySpeed;
    ColorBySpeedModule colorBySpeed;
    CollisionModule collision;
    TrailModule trail;
    TriggerModule trigger;
    SubModule sub;
    LightsModule lights;
    CustomDataModule customData;
};

template <class Visit> void ParticleModuleSet::ForEachModule(Visit&& visit)
{
    visit(initial);
    visit(shape);
    visit(emission);
    visit(size);
    visit(rotation);
    visit(color);
    visit(uv);
    visit(velocity);
    visit(inheritVelocity);
    visit(force);
    visit(externalForces);
    visit(clampVelocity);
    visit(noise);
    visit(sizeBySpeed);
    visit(rotationBySpeed);
    visit(colorBySpeed);
    visit(collision);
    visit(trail);
    visit(trigger);
    visit(sub);
    visit(lights);
    visit(customData);
}

template <class TransferFunction>
void TransferParticleSystemSettings(TransferFunction& transfer, ParticleMainSettings& settings,
                                    ParticleModuleSet& modules)
{
    settings.Transfer(transfer);
    settings.Validate();

    transfer.Transfer(modules.initial, "InitialModule");
    modules.initial.Validate();
    transfer.Transfer(modules.shape, "ShapeModule");
    modules.shape.Validate();
    transfer.Transfer(modules.emission, "EmissionModule");
    modules.emission.Validate(settings.lengthInSec);
    transfer.Transfer(modules.size, "SizeModule");
    transfer.Transfer(modules.rotation, "RotationModule");
    transfer.Transfer(modules.color, "ColorModule");
    transfer.Transfer(modules.uv, "UVModule");
    modules.uv.Validate();
    transfer.Transfer(modules.velocity, "VelocityModule");
    transfer.Transfer(modules.inheritVelocity, "InheritVelocityModule");
    modules.inheritVelocity.Validate();
    transfer.Transfer(modules.force, "ForceModule");
    transfer.Transfer(modules.externalForces, "ExternalForcesModule");
    transfer.Transfer(modules.clampVelocity, "ClampVelocityModule");
    modules.clampVelocity.Validate();
    transfer.Transfer(modules.noise, "NoiseModule");
    modules.noise.Validate();
    transfer.Transfer(modules.sizeBySpeed, "SizeBySpeedModule");
    modules.sizeBySpeed.Validate();
    transfer.Transfer(modules.rotationBySpeed, "RotationBySpeedModule");
    modules.rotationBySpeed.Validate();
    transfer.Transfer(modules.colorBySpeed, "ColorBySpeedModule");
    modules.colorBySpeed.Validate();
    transfer.Transfer(modules.collision, "CollisionModule");
    modules.collision.Validate();
    transfer.Transfer(modules.trigger, "TriggerModule");
    modules.trigger.Validate();
    transfer.Transfer(modules.sub, "SubModule");
    transfer.Transfer(modules.lights, "LightsModule");
    modules.lights.Validate();
    transfer.Transfer(modules.trail, "TrailModule");
    modules.trail.Validate();
    transfer.Transfer(modules.customData, "CustomDataModule");
    modules.customData.Validate();

    // Version 1 kept the inherited velocity in the initial module.
    if (transfer.IsReading() && transfer.IsVersionOlderOrSame(1) && modules.initial.inheritVelocity > 0.0f)
    {
        modules.inheritVelocity.enabled = true;
        modules.inheritVelocity.curve.Reset(kMinMaxCurveConstant, modules.initial.inheritVelocity);
    }
}
