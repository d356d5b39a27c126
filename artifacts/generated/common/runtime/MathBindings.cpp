// The random-number and rotation bindings of the managed Random and Quaternion classes. The
// numbers come from the engine's global generator (Runtime/Core/Math/Random.h), which these
// calls advance on the main thread; the rotations from the core's Euler conversions in the
// engine's default order.
#include "Runtime/Core/Math/EulerAngles.h"
#include "Runtime/Core/Math/Random.h"
#include "artifacts/generated/common/runtime/BindingSupport.h"

namespace
{
// Below this length a rotation is taken as the identity rather than divided by ~0.
constexpr float kEulerNormalizeThreshold = 1e-5f;

float RandomRange(float a, float b)
{
    return RangedRandom(GetGlobalRandom(), a, b);
}

int32_t RandomRangeInt(int32_t a, int32_t b)
{
    return RangedRandom(GetGlobalRandom(), a, b);
}

// The conjugate: the inverse of a unit rotation; not normalised.
void QuaternionInverse(const Bindings::ManagedQuaternion* rotation, Bindings::ManagedQuaternion* result)
{
    *result = Bindings::ToManaged(Conjugate(Bindings::FromManaged(*rotation)));
}

void QuaternionToEulerRad(const Bindings::ManagedQuaternion* rotation, Bindings::ManagedVector3* result)
{
    Quaternionf q = Bindings::FromManaged(*rotation);
    const float length = Magnitude(q);
    q = length < kEulerNormalizeThreshold ? Quaternionf::identity : q / length;
    *result = Bindings::ToManaged(EulerFromQuaternion(q, kOrderZXY));
}

void QuaternionFromEulerRad(const Bindings::ManagedVector3* angles, Bindings::ManagedQuaternion* result)
{
    *result = Bindings::ToManaged(QuaternionFromEuler(Bindings::FromManaged(*angles), kOrderZXY));
}

const Bindings::InternalCallBinding kCalls[] = {
    VIREL_BINDING("VirelEngine.Random::Range", RandomRange),
    VIREL_BINDING("VirelEngine.Random::RandomRangeInt", RandomRangeInt),
    VIREL_BINDING("VirelEngine.Quaternion::INTERNAL_CALL_Inverse", QuaternionInverse),
    VIREL_BINDING("VirelEngine.Quaternion::INTERNAL_CALL_Internal_ToEulerRad", QuaternionToEulerRad),
    VIREL_BINDING("VirelEngine.Quaternion::INTERNAL_CALL_Internal_FromEulerRad", QuaternionFromEulerRad),
};
} // namespace

void RegisterMathBindings()
{
    Bindings::RegisterInternalCalls(kCalls);
}
