#pragma once
// InitialModule: the start values of new particles (lifetime, speed, colour, size, rotation,
// gravity) and the particle limit. It is always enabled: every transfer sets the flag first.
// The emission overrides are neutral except while a sub-emitter spawn is in progress.
// Stored form, version 3; version 1 also held "inheritVelocity", kept for the system's
// conversion after loading, and version 2 or older a plain float "gravityModifier".
//
// Start and StartScheduled write whole groups of four slots (the storage is padded to four) and
// draw the module's four-lane generator once per attribute and group, in a fixed order (seed,
// lifetime, size, size y, size z, rotation z, rotation x, rotation y, colour) where a draw the
// flags skip does not happen; so the same seed, settings and emission history give the same
// particles. They and Update run where the system's simulation runs and take no lock.

#include "Runtime/Core/Math/Color.h"
#include "Runtime/Core/Math/Matrix4x4.h"
#include "Runtime/Core/Math/Random.h"
#include "Runtime/Core/Math/Vector3.h"
#include "Runtime/Particles/MinMaxGradient.h"
#include "Runtime/Particles/Modules/ParticleSystemModule.h"

class ParticleStorage;
struct ParticleEmissionBatch;
struct ParticleMainSettings;
struct ParticlePlaybackState;

class InitialModule : public ParticleSystemModule
{
public:
    // The particle limit a system may hold: a stored limit near 2^31 would make adding particles
    // reserve gigabytes.
    static constexpr int32_t kMaxParticleLimit = 1000000;

    InitialModule();
    void Reset();
    void Validate();

    // Lane i is seeded with the main settings' seed + 367 i.
    void InitRandom(const ParticleMainSettings& settings);
    void SetEmitOverrides(ColorRGBA32 color, const Vector3f& sizes, const Vector3f& rotations, const Vector3f& axis,
                          float lifetime);
    void ResetEmitOverrides();
    bool HasNeutralEmitOverrides() const;

    // Start values of the slots from `first` to the storage's count, all at age 0. emitterMatrix
    // is the emitter's local-to-world matrix in world space, the identity in local space; times
    // are the four lanes' normalised system times.
    void Start(ParticleStorage& storage, const Matrix4x4f& emitterMatrix, size_t first, const float times[4]);
    // Start values of one procedural batch written from slot `count`, which grows by the slots
    // written; groups whose particles have all outlived their lifetime are skipped.
    void StartScheduled(const ParticleMainSettings& settings, ParticleStorage& storage, const Matrix4x4f& emitterMatrix,
                        const Vector3f& emitterVelocity, const ParticleEmissionBatch& batch, size_t& count);
    // Gravity for the step on the slots [first, end), dt per lane; clears the animated velocity
    // and, when asked, the rotational speed.
    void Update(const ParticleMainSettings& settings, const ParticlePlaybackState& state, ParticleStorage& storage,
                size_t first, size_t end, const float dt[4], bool clearRotationalSpeed) const;
    // The physics module's gravity, or (0, -9.81, 0) with a warning once per process without
    // one; (0, 0, 0) when the modifier's scalar is 0.
    Vector3f GetGravity() const;
    static bool HasWarnedAboutFallbackGravity();

    // The animated properties, by index: the first three are the main settings'.
    static constexpr int kPropertyCount = 30;
    static const char* GetPropertyName(int index);
    float GetPropertyValue(const ParticleMainSettings& settings, int index) const;
    // Stored unchanged (no clamps); the caller first completes the system's pending update for
    // every index past 2.
    void SetPropertyValue(ParticleMainSettings& settings, int index, float value);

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
