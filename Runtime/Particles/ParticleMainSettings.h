#pragma once
// ParticleMainSettings: the settings of a particle system as a whole: cycle length, looping,
// speed, start delay, simulation space, scaling, random seed and what happens at the end.
// Stored inline under the system's own node (version 5), right after the component's fields;
// files of versions 1 to 4 are converted as they are read (see Transfer). A field stored under
// its former name "speed" is read as "simulationSpeed" once RegisterFieldRenames has run.
//
// Threads: main thread only, while no update job of the system runs. Failure: nothing is
// reported; Validate clamps loaded values into their ranges silently.

#include "Runtime/Objects/PPtr.h"
#include "Runtime/Particles/MinMaxCurve.h"
#include "Runtime/Transform/Transform.h"

#include <cstdint>

enum ParticleStopAction
{
    kStopActionNone = 0,
    kStopActionDeactivate = 1,
    kStopActionDestroy = 2,
};

enum ParticleSpaceMode
{
    kSpaceLocal = 0,
    kSpaceWorld = 1,
    kSpaceCustom = 2,
};

enum ParticleScalingMode
{
    kScalingHierarchy = 0,
    kScalingLocal = 1,
    kScalingShapeOnly = 2,
};

struct ParticleMainSettings
{
    // The defaults of Reset, with no custom-space transform.
    ParticleMainSettings();
    // The defaults; the custom-space transform stays.
    void Reset();
    // lengthInSec in 0.1..100000, a start delay of at least 0, simulationSpeed in 0..100, no
    // prewarm without looping and no start delay with it.
    void Validate();

    // The stored field "speed" of a ParticleSystem is read as "simulationSpeed".
    static void RegisterFieldRenames();

    // The fields, inline under the caller's node (the system's, of version 5).
    template <class TransferFunction> void Transfer(TransferFunction& transfer);

    MinMaxCurve startDelay;
    float lengthInSec;
    float simulationSpeed;
    uint32_t randomSeed;
    bool autoRandomSeed;
    bool looping;
    bool prewarm;
    bool playOnAwake;
    bool useUnscaledTime;
    bool useRigidbodyForVelocity;
    int32_t stopAction;
    int32_t moveWithTransform;
    int32_t scalingMode;
    PPtr<Transform> moveWithCustomTransform;
};

template <class TransferFunction> void ParticleMainSettings::Transfer(TransferFunction& transfer)
{
    transfer.Transfer(lengthInSec, "lengthInSec");
    transfer.Transfer(simulationSpeed, "simulationSpeed");
    transfer.Transfer(stopAction, "stopAction");
    transfer.Transfer(looping, "looping");
    transfer.Transfer(prewarm, "prewarm");
    transfer.Transfer(playOnAwake, "playOnAwake");
    transfer.Transfer(useUnscaledTime, "useUnscaledTime");
    transfer.Transfer(autoRandomSeed, "autoRandomSeed");
    transfer.Transfer(useRigidbodyForVelocity, "useRigidbodyForVelocity");
    transfer.Align();

    if (transfer.IsVersionOlderOrSame(1))
    {
        // The start delay was a plain number; a file without it keeps the current delay.
        float delay = startDelay.scalar;
        transfer.Transfer(delay, "startDelay");
        if (transfer.DidReadLastProperty())
            startDelay.Reset(kMinMaxCurveConstant, delay);
    }
    else
        transfer.Transfer(startDelay, "startDelay");
    transfer.Align();

    if (transfer.IsVersionOlderOrSame(4))
    {
        // Moving with the transform meant simulating in local space.
        bool moveWithTransformOld = moveWithTransform == kSpaceLocal;
        transfer.Transfer(moveWithTransformOld, "moveWithTransform");
        if (transfer.DidReadLastProperty())
            moveWithTransform = moveWithTransformOld ? kSpaceLocal : kSpaceWorld;
    }
    else
        transfer.Transfer(moveWithTransform, "moveWithTransform");
    transfer.Align();

    transfer.Transfer(moveWithCustomTransform, "moveWithCustomTransform");
    if (transfer.IsVersionOlderOrSame(1))
        scalingMode = kScalingShapeOnly;
    else
        transfer.Transfer(scalingMode, "scalingMode");

    if (transfer.IsVersionOlderOrSame(3))
    {
        // The seed was the only seed field: 0 asked for a new seed on every start.
        int32_t seed = 0;
        transfer.Transfer(seed, "randomSeed");
        randomSeed = transfer.DidReadLastProperty() ? static_cast<uint32_t>(seed) : 0u;
        autoRandomSeed = randomSeed == 0;
    }
    else
    {
        // An unsigned seed, stored as "int".
        int32_t seed = static_cast<int32_t>(randomSeed);
        transfer.Transfer(seed, "randomSeed");
        randomSeed = static_cast<uint32_t>(seed);
    }
}
