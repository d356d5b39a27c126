/*
 * Sets the playback defaults, brings values into range and settles settings that conflict, and
 * registers a renamed field.
 */
#include "Runtime/Particles/ParticleMainSettings.h"

#include "Runtime/Serialize/FieldRenameRegistry.h"

ParticleMainSettings::ParticleMainSettings()
{
    startDelay.Reset(kMinMaxCurveConstant, 1.0f);
    Reset();
}

void ParticleMainSettings::Reset()
{
    lengthInSec = 5.0f;
    simulationSpeed = 1.0f;
    randomSeed = 0;
    autoRandomSeed = true;
    looping = true;
    prewarm = false;
    playOnAwake = true;
    useUnscaledTime = false;
    useRigidbodyForVelocity = true;
    stopAction = kStopActionNone;
    moveWithTransform = kSpaceLocal;
    scalingMode = kScalingLocal;
    startDelay.Reset(kMinMaxCurveConstant, 0.0f);
}

void ParticleMainSettings::Validate()
{
    if (lengthInSec < 0.1f)
        lengthInSec = 0.1f;
    if (lengthInSec > 100000.0f)
        lengthInSec = 100000.0f;
    if (startDelay.scalar < 0.0f)
        startDelay.scalar = 0.0f;
    // Rebuilt after the clamp, which may have just changed the scalar.
    startDelay.polynomialValid = startDelay.BuildPolynomials();
    if (simulationSpeed < 0.0f)
        simulationSpeed = 0.0f;
    if (simulationSpeed > 100.0f)
        simulationSpeed = 100.0f;
    // Prewarming needs looping and excludes a start delay. With a delay of 2, a looping prewarmed
    // system ends with 0; a non-looping one loses prewarm and keeps the 2.
    if (!looping)
        prewarm = false;
    else if (prewarm)
        startDelay.Reset(kMinMaxCurveConstant, 0.0f);
}

void ParticleMainSettings::RegisterFieldRenames()
{
    // Links the stored name "speed" to the simulationSpeed field.
    RegisterFieldRename("ParticleSystem", "speed", "simulationSpeed");
}
