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
// modules. Failure: the reader reports data that runs out or contradicts itself; a streamed
// read keeps the blocks it could not read whole as they were. Out-of-range values are clamped
// silently.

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

#include <type_traits>

class ParticleModuleSet
{
public:
    static constexpr int kModuleCount = 22;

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

class BinaryReadTransfer;
class SwappedBinaryReadTransfer;

namespace ParticleTransferDetail
{
template <class TransferFunction>
constexpr bool kIsStreamedRead = std::is_same<TransferFunction, BinaryReadTransfer>::value ||
                                 std::is_same<TransferFunction, SwappedBinaryReadTransfer>::value;

// One block of the stored form. A streamed read that runs out of data yields zeros from there
// on, so it reads each block into a copy and keeps the copy only when the whole block was
// there: a truncated or corrupt system keeps what it held (a new system's defaults) for the
// block the fault hit and every block after it. The other kinds work on the block itself (the
// checked read leaves what it cannot read untouched on its own).
template <class TransferFunction, class Block, class Visit>
void TransferBlock(TransferFunction& transfer, Block& block, Visit&& visit)
{
    if constexpr (kIsStreamedRead<TransferFunction>)
    {
        if (transfer.HasError())
            return;
        Block copy(block);
        visit(copy);
        if (!transfer.HasError())
            block = copy;
    }
    else
        visit(block);
}

template <class TransferFunction, class Module>
void TransferModule(TransferFunction& transfer, Module& module, const char* name)
{
    TransferBlock(transfer, module, [&](Module& target) { transfer.Transfer(target, name); });
}
} // namespace ParticleTransferDetail

template <class TransferFunction>
void TransferParticleSystemSettings(TransferFunction& transfer, ParticleMainSettings& settings,
                                    ParticleModuleSet& modules)
{
    using ParticleTransferDetail::TransferModule;
    ParticleTransferDetail::TransferBlock(transfer, settings,
                                          [&](ParticleMainSettings& target) { target.Transfer(transfer); });
    settings.Validate();

    TransferModule(transfer, modules.initial, "InitialModule");
    modules.initial.Validate();
    TransferModule(transfer, modules.shape, "ShapeModule");
    modules.shape.CheckConsistency();
    TransferModule(transfer, modules.emission, "EmissionModule");
    modules.emission.Validate(settings.lengthInSec);
    TransferModule(transfer, modules.size, "SizeModule");
    TransferModule(transfer, modules.rotation, "RotationModule");
    TransferModule(transfer, modules.color, "ColorModule");
    TransferModule(transfer, modules.uv, "UVModule");
    modules.uv.Validate();
    TransferModule(transfer, modules.velocity, "VelocityModule");
    TransferModule(transfer, modules.inheritVelocity, "InheritVelocityModule");
    modules.inheritVelocity.Validate();
    TransferModule(transfer, modules.force, "ForceModule");
    TransferModule(transfer, modules.externalForces, "ExternalForcesModule");
    TransferModule(transfer, modules.clampVelocity, "ClampVelocityModule");
    modules.clampVelocity.Validate();
    TransferModule(transfer, modules.noise, "NoiseModule");
    modules.noise.Validate();
    TransferModule(transfer, modules.sizeBySpeed, "SizeBySpeedModule");
    modules.sizeBySpeed.Validate();
    TransferModule(transfer, modules.rotationBySpeed, "RotationBySpeedModule");
    modules.rotationBySpeed.Validate();
    TransferModule(transfer, modules.colorBySpeed, "ColorBySpeedModule");
    modules.colorBySpeed.Validate();
    TransferModule(transfer, modules.collision, "CollisionModule");
    modules.collision.Validate();
    TransferModule(transfer, modules.trigger, "TriggerModule");
    modules.trigger.Validate();
    TransferModule(transfer, modules.sub, "SubModule");
    TransferModule(transfer, modules.lights, "LightsModule");
    modules.lights.Validate();
    TransferModule(transfer, modules.trail, "TrailModule");
    modules.trail.Validate();
    TransferModule(transfer, modules.customData, "CustomDataModule");
    modules.customData.Validate();

    // Version 1 kept the inherited velocity in the initial module.
    if (transfer.IsReading() && transfer.IsVersionOlderOrSame(1) && modules.initial.inheritVelocity > 0.0f)
    {
        modules.inheritVelocity.enabled = true;
        modules.inheritVelocity.curve.Reset(kMinMaxCurveConstant, modules.initial.inheritVelocity);
        // The legacy value comes straight from the file: it is held to the module's range too.
        modules.inheritVelocity.Validate();
    }
}
