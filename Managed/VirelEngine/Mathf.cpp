/*
 * Implements the scalar math scripts use and registers it as the static class Mathf. Sine, cosine,
 * power and logarithm work in double and narrow the result at the end, and the integer conversions
 * go through SaturatingToInt32. Wrap carries the periodic functions: Bounce and AngleDifference
 * are built on it, and DampAngleTowards uses AngleDifference to reduce an angle to a plain
 * DampTowards. Smoothing keeps no state here; the caller holds the velocity and passes the same
 * variable on each step.
 */
#include "Managed/VirelEngine/Mathf.h"

#include "Managed/VirelEngine/InternalCall.h"
#include "Managed/VirelEngine/ValueTypeSupport.h"
#include "Runtime/Core/Math/MathUtility.h"

#include <cmath>

namespace VirelEngine
{
namespace
{
const InternalCall<float()> s_DeltaTime("VirelEngine.Time::get_deltaTime()");
} // namespace

float Mathf::Sin(float f)
{
    return static_cast<float>(std::sin(static_cast<double>(f)));
}

float Mathf::Cos(float f)
{
    return static_cast<float>(std::cos(static_cast<double>(f)));
}

float Mathf::Pow(float f, float p)
{
    return static_cast<float>(std::pow(static_cast<double>(f), static_cast<double>(p)));
}

// A NaN operand is returned as it is, the value's before the base's. Otherwise it divides two
// natural logarithms, so Log(8, 2) is about 3.
float Mathf::Log(float value, float base)
{
    const double a = value;
    const double b = base;
    if (a != a)
        return value;
    if (b != b)
        return base;
    // Without this test the division would give an infinity for most values in base 1, and a zero
    // for base 0 or infinity: log(8) over minus infinity is -0. A value of 1 may pass with base 0
    // or infinity and gives a zero.
    if (b == 1.0 || (a != 1.0 && (b == 0.0 || b == HUGE_VAL)))
        return NAN;
    return static_cast<float>(std::log(a) / std::log(b));
}

float Mathf::Sqrt(float f)
{
    return std::sqrt(f);
}

float Mathf::Abs(float f)
{
    return std::fabs(f);
}

float Mathf::Floor(float f)
{
    return std::floor(f);
}

int32_t Mathf::MaxOf(const int32_t* values, int32_t count)
{
    if (values == nullptr || count <= 0)
        return 0;
    int32_t result = values[0];
    for (int32_t i = 1; i < count; ++i)
        if (values[i] > result)
            result = values[i];
    return result;
}

// nearbyint follows the current rounding mode, by default to nearest with ties to even: 2.5 gives
// 2 and 3.5 gives 4.
float Mathf::Round(float f)
{
    return static_cast<float>(std::nearbyint(static_cast<double>(f)));
}

// The rounded value may exceed the int32 range, where a plain cast is undefined in C++;
// SaturatingToInt32 takes care of that here and in the next two functions.
int32_t Mathf::RoundAsInt(float f)
{
    return SaturatingToInt32(std::nearbyint(static_cast<double>(f)));
}

int32_t Mathf::CeilingAsInt(float f)
{
    return SaturatingToInt32(std::ceil(static_cast<double>(f)));
}

int32_t Mathf::FloorAsInt(float f)
{
    return SaturatingToInt32(std::floor(static_cast<double>(f)));
}

// NaN fails both comparisons and is returned unchanged. The lower bound is tested first, so with
// crossed bounds Clamp(4, 5, 3) gives 5.
float Mathf::Clamp(float value, float min, float max)
{
    if (value < min)
        return min;
    if (value > max)
        return max;
    return value;
}

int32_t Mathf::Clamp(int32_t value, int32_t min, int32_t max)
{
    if (value < min)
        return min;
    if (value > max)
        return max;
    return value;
}

float Mathf::Saturate(float x)
{
    return x < 0.0f ? 0.0f : SmallerOf(x, 1.0f);
}

// Equal ends would divide by zero, so they answer 0. Descending ranges work too: Unlerp(20, 10,
// 15) is -5 / -10, or 0.5.
float Mathf::Unlerp(float a, float b, float value)
{
    if (a == b)
        return 0.0f;
    return Saturate((value - a) / (b - a));
}

// The tolerance is a millionth of the larger magnitude, so about 0.001 at 1000. Near zero that
// shrinks to nothing, and the strict comparison would call 0 and 0 different; the floor of eight
// epsilons prevents this.
bool Mathf::NearlyEqual(float a, float b)
{
    return Abs(b - a) < Max(0.000001f * Max(Abs(a), Abs(b)), epsilon * 8.0f);
}

// Floor, unlike truncation, brings negative input into range: Wrap(-30, 360) is -30 + 360 = 330.
// The second line catches results that rounding pushes just outside the range.
float Mathf::Wrap(float t, float length)
{
    const float r = t - Floor(t / length) * length;
    return r < 0.0f ? 0.0f : SmallerOf(r, length);
}

// A triangle wave that rises from 0 to length and falls back over a period of twice the length.
// Bounce(5, 3) wraps 5 into 0 to 6, lies 2 from the middle, and gives 1.
float Mathf::Bounce(float t, float length)
{
    return length - Abs(Wrap(t, length * 2.0f) - length);
}

// Takes the short way round: from 350 to 10, -340 wraps to 20; from 10 to 350, 340 becomes -20.
// Exactly 180 stays positive.
float Mathf::AngleDifference(float current, float target)
{
    const float d = Wrap(target - current, 360.0f);
    return d > 180.0f ? d - 360.0f : d;
}

float Mathf::DampTowards(float current, float target, float* velocity, float smoothTime, float maxSpeed,
                         float deltaTime)
{
    // Keeps the division for omega finite when smoothTime is zero or negative.
    smoothTime = Max(0.0001f, smoothTime);
    const float omega = 2.0f / smoothTime;
    const float x = omega * deltaTime;
    // A rational approximation of exp(-x); for x of 0 or more it stays between 0 and 1, so a long
    // frame cannot make the step grow.
    const float decay = 1.0f / (1.0f + x + 0.48f * x * x + 0.235f * x * x * x);
    // The speed limit acts by capping the distance the spring sees. When the cap applies, goal is
    // a nearer point on the way; otherwise it is the target, up to rounding.
    const float limit = maxSpeed * smoothTime;
    const float change = Clamp(current - target, -limit, limit);
    const float goal = current - change;
    const float temp = (*velocity + omega * change) * deltaTime;
    float newVelocity = (*velocity - omega * temp) * decay;
    float output = goal + (change + temp) * decay;
    // True when the output has passed the target on the way up, or reached or passed it on the way
    // down. It compares with the real target, not the capped goal.
    if ((target - current > 0.0f) == (output > target))
    {
        // The output now equals the target, so the velocity (output - target) / deltaTime is 0;
        // it is set so rather than divided, since a paused frame's delta time of 0 would make it
        // NaN and every later call's output with it.
        output = target;
        newVelocity = 0.0f;
    }
    *velocity = newVelocity;
    return output;
}

// Moves the target to within half a turn of current first: 350 towards 10 becomes 350 towards 370.
// The result is therefore not wrapped and can leave 0 to 360.
float Mathf::DampAngleTowards(float current, float target, float* velocity, float smoothTime, float maxSpeed,
                              float deltaTime)
{
    return DampTowards(current, current + AngleDifference(current, target), velocity, smoothTime, maxSpeed, deltaTime);
}
// An infinite maxSpeed makes the distance limit infinite, so the clamp changes nothing.
float Mathf::DampTowards(float current, float target, float* velocity, float smoothTime)
{
    return DampTowards(current, target, velocity, smoothTime, INFINITY, s_DeltaTime());
}

float Mathf::DampAngleTowards(float current, float target, float* velocity, float smoothTime)
{
    return DampAngleTowards(current, target, velocity, smoothTime, INFINITY, s_DeltaTime());
}
} // namespace VirelEngine

// Declaration of the script class.

#include "Managed/VirelEngine/CoreModule.h"
#include "Managed/VirelEngine/ValueTypeDeclare.h"

namespace VirelEngine
{
namespace
{
// Runs as the class's static constructor and writes at the start of the static block, matching the
// offset 0 given to the epsilon field.
void InitializeMathf()
{
    *static_cast<float*>(ozmirt_class_get_static_data(Mathf::s_Class)) = Mathf::epsilon;
}

// Adapts a managed array to the pointer and count MaxOf takes. A null array gives 0, and so does
// an empty one, since MaxOf tests the count before reading an element.
int32_t MaxOfArray(OzmirtArray* values)
{
    if (values == nullptr)
        return 0;
    const uint32_t count = ozmirt_array_length(values);
    return Mathf::MaxOf(static_cast<const int32_t*>(ozmirt_array_addr(values, int32_t(sizeof(int32_t)), 0)),
                        int32_t(count));
}
} // namespace
} // namespace VirelEngine

void DeclareMathfClasses(OzmirtImage* image)
{
    using namespace VirelEngine;
    using VirelEngine::Mathf;
    Mathf::s_Class = ozmirt::DeclareClass(image, "VirelEngine", "Mathf", ozmirt::CorlibClass("System", "Object"),
                                          kOzmirtObjectHeaderSize,
                                          kOzmirtTypeAttrPublic | kOzmirtTypeAttrSealed | kOzmirtTypeAttrAbstract);
    OzmirtClass* k = Mathf::s_Class;
    ozmirt::SetStaticDataSize(k, int32_t(sizeof(float)));
    ozmirt::AddField(k, "epsilon", declare::Single(), 0, kOzmirtFieldAttrStatic | kOzmirtFieldAttrPublic);
    ozmirt::AddStaticMethod<&InitializeMathf>(k, ".cctor", kOzmirtMethodAttrPrivate);
    ozmirt::AddStaticMethod<&Mathf::Sin>(k, "Sin");
    ozmirt::AddStaticMethod<&Mathf::Cos>(k, "Cos");
    ozmirt::AddStaticMethod<&Mathf::Pow>(k, "Pow");
    ozmirt::AddStaticMethod<&Mathf::Log>(k, "Log");
    ozmirt::AddStaticMethod<&Mathf::Sqrt>(k, "Sqrt");
    ozmirt::AddStaticMethod<&Mathf::Abs>(k, "Abs");
    ozmirt::AddStaticMethod<&Mathf::Floor>(k, "Floor");
    // Overloads share one script name; the cast picks the C++ one, because the bare address of Min
    // would be ambiguous.
    ozmirt::AddStaticMethod<static_cast<float (*)(float, float)>(&Mathf::Min)>(k, "Min");
    ozmirt::AddStaticMethod<static_cast<float (*)(float, float)>(&Mathf::Max)>(k, "Max");
    ozmirt::AddStaticMethod<static_cast<int32_t (*)(int32_t, int32_t)>(&Mathf::Min)>(k, "Min");
    ozmirt::AddStaticMethod<static_cast<int32_t (*)(int32_t, int32_t)>(&Mathf::Max)>(k, "Max");
    // The parameter is typed by hand as a one-dimensional Int32 array, since OzmirtArray* doesn't
    // tell the element type.
    ozmirt::AddStaticMethodTyped<&MaxOfArray>(
        k, "MaxOf", declare::Int32(),
        {ozmirt::TypeOf(ozmirt_array_class_get(ozmirt::CorlibClass("System", "Int32"), 1))});
    ozmirt::AddStaticMethod<&Mathf::Round>(k, "Round");
    ozmirt::AddStaticMethod<&Mathf::RoundAsInt>(k, "RoundAsInt");
    ozmirt::AddStaticMethod<&Mathf::CeilingAsInt>(k, "CeilingAsInt");
    ozmirt::AddStaticMethod<&Mathf::FloorAsInt>(k, "FloorAsInt");
    ozmirt::AddStaticMethod<&Mathf::Sign>(k, "Sign");
    ozmirt::AddStaticMethod<static_cast<float (*)(float, float, float)>(&Mathf::Clamp)>(k, "Clamp");
    ozmirt::AddStaticMethod<static_cast<int32_t (*)(int32_t, int32_t, int32_t)>(&Mathf::Clamp)>(k, "Clamp");
    ozmirt::AddStaticMethod<&Mathf::Saturate>(k, "Saturate");
    ozmirt::AddStaticMethod<&Mathf::Lerp>(k, "Lerp");
    ozmirt::AddStaticMethod<&Mathf::Unlerp>(k, "Unlerp");
    ozmirt::AddStaticMethod<&Mathf::NearlyEqual>(k, "NearlyEqual");
    ozmirt::AddStaticMethod<&Mathf::Wrap>(k, "Wrap");
    ozmirt::AddStaticMethod<&Mathf::Bounce>(k, "Bounce");
    ozmirt::AddStaticMethod<&Mathf::AngleDifference>(k, "AngleDifference");
    typedef float (*Damp)(float, float, float*, float, float, float);
    typedef float (*DampThisFrame)(float, float, float*, float);
    ozmirt::AddStaticMethod<static_cast<Damp>(&Mathf::DampTowards)>(k, "DampTowards");
    ozmirt::AddStaticMethod<static_cast<DampThisFrame>(&Mathf::DampTowards)>(k, "DampTowards");
    ozmirt::AddStaticMethod<static_cast<Damp>(&Mathf::DampAngleTowards)>(k, "DampAngleTowards");
    ozmirt::AddStaticMethod<static_cast<DampThisFrame>(&Mathf::DampAngleTowards)>(k, "DampAngleTowards");
}
