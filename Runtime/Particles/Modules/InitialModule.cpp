#include "Runtime/Particles/Modules/InitialModule.h"

InitialModule::InitialModule() : ParticleSystemModule(true)
{
    SeedModuleRandom(random);
    Reset();
}

void InitialModule::Reset()
{
    enabled = true;
    startLifetime.Reset(kMinMaxCurveConstant, 5.0f);
    startSpeed.Reset(kMinMaxCurveConstant, 5.0f);
    startColor.Reset(kMinMaxGradientColor);
    startSize.Reset(kMinMaxCurveConstant, 1.0f);
    startSizeY.Reset(kMinMaxCurveConstant, 1.0f);
    startSizeZ.Reset(kMinMaxCurveConstant, 1.0f);
    startRotationX.Reset(kMinMaxCurveConstant, 0.0f);
    startRotationY.Reset(kMinMaxCurveConstant, 0.0f);
    startRotation.Reset(kMinMaxCurveConstant, 0.0f);
    gravityModifier.Reset(kMinMaxCurveConstant, 0.0f);
    randomizeRotationDirection = 0.0f;
    inheritVelocity = 0.0f;
    maxNumParticles = 1000;
    size3D = false;
    rotation3D = false;
    overrideColor = ColorRGBA32(0xFFFFFFFFu);
    sizeMultiplier = Vector3f(1.0f, 1.0f, 1.0f);
    rotationOffset = Vector3f(0.0f, 0.0f, 0.0f);
    rotationAxis = Vector3f(0.0f, 0.0f, 0.0f);
    lifetimeMultiplier = 1.0f;
}

void InitialModule::Validate()
{
    ClampCurveScalar(startLifetime, 0.05f, 1e5f);
    ClampCurveScalar(startSpeed, -1e5f, 1e5f);
    ClampCurveScalar(startSize, 0.0f, 1e5f);
    ClampCurveScalar(startSizeY, 0.0f, 1e5f);
    ClampCurveScalar(startSizeZ, 0.0f, 1e5f);
    ClampCurveScalar(gravityModifier, -1e5f, 1e5f);
    if (maxNumParticles < 0)
        maxNumParticles = 0;
    randomizeRotationDirection = ClampParticleValue(randomizeRotationDirection, 0.0f, 1.0f);
}
