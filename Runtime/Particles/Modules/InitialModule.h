#pragma once
// InitialModule: the start values of new particles (lifetime, speed, colour, size, rotation,
// gravity) and the particle limit. It is always enabled: every transfer sets the flag first.
// The emission overrides are neutral except while a sub-emitter spawn is in progress.
// Stored form, version 3; version 1 also held "inheritVelocity", kept for the system's
// conversion after loading, and version 2 or older a plain float "gravityModifier".

#include "Runtime/Core/Math/Color.h"
#include "Runtime/Core/Math/Random.h"
#include "Runtime/Core/Math/Vector3.h"
#include "Runtime/Particles/MinMaxGradient.h"
#include "Runtime/Particles/Modules/ParticleSystemModule.h"

class InitialModule : public ParticleSystemModule
{
public:
    InitialModule();
    void Reset();
    void Validate();

    static const char* GetTypeString() { return "InitialModule"; }
    template <class TransferFunction> void Transfer(TransferFunction& transfer);

    MinMaxCurve startLifetime;
    MinMaxCurve startSpeed;
    MinMaxGradient startColor;
    MinMaxCurve startSize;
    MinMaxCurve startSizeY;
    MinMaxCurve startSizeZ;
    MinMaxCurve startRotationX;
    MinMaxCurve startRotationY;
    MinMaxCurve startRotation;
    MinMaxCurve gravityModifier;
    float randomizeRotationDirection;
    // Read only from version-1 data; nothing but the conversion after loading uses it.
    float inheritVelocity;
    int32_t maxNumParticles;
    bool size3D;
    bool rotation3D;
    RandomState4 random;

    ColorRGBA32 overrideColor;
    Vector3f sizeMultiplier;
    Vector3f rotationOffset;
    Vector3f rotationAxis;
    float lifetimeMultiplier;
};

template <class TransferFunction> void InitialModule::Transfer(TransferFunction& transfer)
{
    transfer.SetVersion(3);
    enabled = true;
    TransferEnabled(transfer);
    enabled = true;
    transfer.Transfer(startLifetime, "startLifetime");
    transfer.Transfer(startSpeed, "startSpeed");
    transfer.Transfer(startColor, "startColor");
    transfer.Transfer(startSize, "startSize");
    transfer.Transfer(startSizeY, "startSizeY");
    transfer.Transfer(startSizeZ, "startSizeZ");
    transfer.Transfer(startRotationX, "startRotationX");
    transfer.Transfer(startRotationY, "startRotationY");
    transfer.Transfer(startRotation, "startRotation");
    transfer.Transfer(randomizeRotationDirection, "randomizeRotationDirection");
    transfer.Transfer(maxNumParticles, "maxNumParticles");
    transfer.Transfer(size3D, "size3D");
    transfer.Transfer(rotation3D, "rotation3D");
    transfer.Align();
    if (transfer.IsVersionOlderOrSame(1))
        transfer.Transfer(inheritVelocity, "inheritVelocity");
    if (transfer.IsVersionOlderOrSame(2))
    {
        float gravity = 0.0f;
        transfer.Transfer(gravity, "gravityModifier");
        gravityModifier.Reset(kMinMaxCurveConstant, gravity);
    }
    else
        transfer.Transfer(gravityModifier, "gravityModifier");
}
