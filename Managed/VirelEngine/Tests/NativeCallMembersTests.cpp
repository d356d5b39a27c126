// The members of the value types and handle classes that reach native code: what they pass to
// their internal calls and what they make of the answers. Stand-ins registered under the full
// signatures record the calls.
#include "Kits/ozmirt/ozmirt.h"
#include "Managed/VirelEngine/AnimationCurve.h"
#include "Managed/VirelEngine/Mathf.h"
#include "Managed/VirelEngine/Quaternion.h"
#include "Managed/VirelEngine/Testing/VirelEngineTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

namespace
{
using VirelEngine::Quaternion;
using VirelEngine::Vector3;
using virelenginetest::Call;
using virelenginetest::CoreClass;
using virelenginetest::FindMethod;

// Comparing bit patterns demands the exact same float, with no tolerance, and tells minus zero
// from zero. Copying with memcpy avoids reading a float through an integer pointer.
uint32_t Bits(float f)
{
    uint32_t bits;
    memcpy(&bits, &f, sizeof(bits));
    return bits;
}

// These variables are shared by the tests below. s_Calls keeps calls in order, the s_Last values
// hold the latest arguments received, and s_NativeAngles is the answer a test sets up before
// asking for angles.
std::vector<std::string> s_Calls;
Vector3 s_LastRadians;
Quaternion s_LastRotation;
Vector3 s_NativeAngles;

// Hands the radians back as x, y and z. The fixed w of 7 lets the test see that the script method
// returned this very result.
void StandInFromEulerRad(const Vector3* radians, Quaternion* result)
{
    s_LastRadians = *radians;
    *result = Quaternion(radians->x, radians->y, radians->z, 7.0f);
}
void StandInToEulerRad(const Quaternion* rotation, Vector3* result)
{
    s_LastRotation = *rotation;
    *result = s_NativeAngles;
}
// Negating x, y and z gives the inverse of a unit quaternion. The test only needs to see that the
// input arrives and the result comes back.
void StandInInverse(const Quaternion* rotation, Quaternion* result)
{
    *result = Quaternion(-rotation->x, -rotation->y, -rotation->z, rotation->w);
}
// The formula depends on the order of the bounds: 2 and 0.5 give 200.5, while swapped they would
// give 50 + 2 = 52. The integer version works the same way, 3 and 4 giving 304.
float StandInRange(float a, float b)
{
    return a * 100.0f + b;
}
int32_t StandInRangeInt(int32_t a, int32_t b)
{
    return a * 100 + b;
}
void StandInCurveInit(VirelEngine::AnimationCurve*, OzmirtArray* keys)
{
    // Tells a null key array from a real one and notes its length, so the log shows which
    // constructor made the call.
    s_Calls.push_back(keys == nullptr ? "curve init null" : "curve init " + std::to_string(ozmirt_array_length(keys)));
}
void StandInCurveCleanup(VirelEngine::AnimationCurve*)
{
    s_Calls.push_back("curve cleanup");
}
void StandInGradientInit(VirelEngine::Gradient*)
{
    s_Calls.push_back("gradient init");
}
void StandInOffsetCleanup(VirelEngine::RectOffset*)
{
    s_Calls.push_back("offset cleanup");
}
// Returns the record pointer itself as a number. A test can thus check which record an offset
// holds without any real record behind it.
int32_t StandInGetLeft(VirelEngine::RectOffset* self)
{
    return int32_t(reinterpret_cast<intptr_t>(self->m_Ptr));
}

float StandInDeltaTime()
{
    // A fixed frame time, which the damping test passes to the long forms as 0.02f.
    return 0.02f;
}

void RegisterStandIns()
{
    // Each test in this group calls this first. An ampersand in a signature marks an argument
    // passed by reference, which is why the matching functions take pointers to vectors and
    // quaternions.
    virelenginetest::AddStandIns({
        {"VirelEngine.Quaternion::INTERNAL_CALL_Internal_FromEulerRad(VirelEngine.Vector3&,VirelEngine.Quaternion&)",
         virelenginetest::StandInFunction<&StandInFromEulerRad>()},
        {"VirelEngine.Quaternion::INTERNAL_CALL_Internal_ToEulerRad(VirelEngine.Quaternion&,VirelEngine.Vector3&)",
         virelenginetest::StandInFunction<&StandInToEulerRad>()},
        {"VirelEngine.Quaternion::INTERNAL_CALL_Inverse(VirelEngine.Quaternion&,VirelEngine.Quaternion&)",
         virelenginetest::StandInFunction<&StandInInverse>()},
        {"VirelEngine.Random::Range(System.Single,System.Single)", virelenginetest::StandInFunction<&StandInRange>()},
        {"VirelEngine.Random::RandomRangeInt(System.Int32,System.Int32)",
         virelenginetest::StandInFunction<&StandInRangeInt>()},
        {"VirelEngine.AnimationCurve::Init(VirelEngine.Keyframe[])",
         virelenginetest::StandInFunction<&StandInCurveInit>()},
        {"VirelEngine.AnimationCurve::Cleanup()", virelenginetest::StandInFunction<&StandInCurveCleanup>()},
        {"VirelEngine.Gradient::Init()", virelenginetest::StandInFunction<&StandInGradientInit>()},
        {"VirelEngine.RectOffset::Cleanup()", virelenginetest::StandInFunction<&StandInOffsetCleanup>()},
        {"VirelEngine.RectOffset::get_left()", virelenginetest::StandInFunction<&StandInGetLeft>()},
        {"VirelEngine.Time::get_deltaTime()", virelenginetest::StandInFunction<&StandInDeltaTime>()},
    });
}

// Reads an answer of type T from either place a call may leave it: a boxed object, or the plain
// value field. The smaller of the two sizes limits the second copy, so a four-byte float takes
// four bytes and a larger T keeps zeros in the rest.
template <typename T> T ValueOf(const virelenginetest::CallResult& result)
{
    T value{};
    if (result.reference != nullptr)
        memcpy(static_cast<void*>(&value), ozmirt_object_unbox(result.reference), sizeof(T));
    else
        memcpy(static_cast<void*>(&value), &result.value,
               sizeof(T) < sizeof(result.value) ? sizeof(T) : sizeof(result.value));
    return value;
}

TEST(ScriptNativeCalls, EulerPassesRadiansAndWrapsTheDegreesItGetsBack)
{
    RegisterStandIns();
    OzmirtClass* quaternion = CoreClass("VirelEngine", "Quaternion");
    ASSERT_NE(nullptr, quaternion);
    // 90 degrees times 0.017453292 is 1.5707964 radians. The negative angle must arrive negative,
    // as wrapping applies only to angles coming back from native code.
    float x = 90.0f, y = 0.0f, z = -45.0f;
    const virelenginetest::CallResult euler = Call(FindMethod(quaternion, "Euler", 3), nullptr, {&x, &y, &z});
    ASSERT_EQ(nullptr, euler.exception);
    EXPECT_EQ(Bits(1.5707964f), Bits(s_LastRadians.x));
    EXPECT_EQ(0u, Bits(s_LastRadians.y));
    EXPECT_EQ(Bits(-45.0f * 0.017453292f), Bits(s_LastRadians.z));
    EXPECT_EQ(7.0f, ValueOf<Quaternion>(euler).w);

    Vector3 degrees(90.0f, 0.0f, 0.0f);
    Call(FindMethod(quaternion, "EulerFromVector", 1), nullptr, {&degrees});
    EXPECT_EQ(Bits(1.5707964f), Bits(s_LastRadians.x));

    Quaternion rotation(0.1f, 0.2f, 0.3f, 0.9f);
    // The two small negatives lie on either side of the point where wrapping starts. -0.001
    // radians is about -0.0573 degrees and becomes about 359.94, while -0.0000999 is about -0.0057
    // degrees and stays negative. One radian is simply 57.29578 degrees.
    s_NativeAngles = Vector3(-0.001f, -0.0000999f, 1.0f);
    // For an instance method of a value type, the receiver is the address of the value itself.
    const Vector3 wrapped = ValueOf<Vector3>(Call(FindMethod(quaternion, "ToEulerDegrees", 0), &rotation));
    EXPECT_TRUE(s_LastRotation.EqualsValue(rotation));
    EXPECT_EQ(Bits(-0.001f * 57.29578f + 360.0f), Bits(wrapped.x));
    EXPECT_EQ(Bits(-0.0000999f * 57.29578f), Bits(wrapped.y));
    EXPECT_EQ(Bits(57.29578f), Bits(wrapped.z));

    const Quaternion inverse = ValueOf<Quaternion>(Call(FindMethod(quaternion, "Inverse", 1), nullptr, {&rotation}));
    EXPECT_TRUE(inverse.EqualsValue(Quaternion(-0.1f, -0.2f, -0.3f, 0.9f)));
}

TEST(ScriptNativeCalls, RandomForwardsItsBounds)
{
    RegisterStandIns();
    OzmirtClass* random = CoreClass("VirelEngine", "Random");
    ASSERT_NE(nullptr, random);
    int32_t a = 3, b = 4;
    float fa = 2.0f, fb = 0.5f;
    int32_t count = 0;
    void* iterator = nullptr;
    // Walks over all methods of the class instead of naming them, so each must take two floats or
    // two integers. A method of another shape would need handling here.
    while (OzmirtMethod* method = ozmirt_class_get_methods(random, &iterator))
    {
        const std::string name = ozmirt_method_get_name(method);
        // The type of the first parameter decides which pair of bounds is passed and which result
        // is expected.
        const bool floats = ozmirt_type_get_kind(ozmirt_method_get_param_type(method, 0)) == kOzmirtTypeR4;
        const virelenginetest::CallResult result =
            floats ? Call(method, nullptr, {&fa, &fb}) : Call(method, nullptr, {&a, &b});
        ASSERT_EQ(nullptr, result.exception) << name;
        if (floats)
        {
            EXPECT_EQ(200.5f, ValueOf<float>(result)) << name;
        }
        else
        {
            EXPECT_EQ(304, result.AsInt32()) << name;
        }
        ++count;
    }
    // Guards the loop: if no methods were listed, every check inside it would pass unnoticed. The
    // number has to change when the class gains or loses a method.
    EXPECT_EQ(3, count);
}

TEST(ScriptNativeCalls, HandleConstructorsMakeTheirRecordsAndFinalizersReleaseOwnedOnes)
{
    RegisterStandIns();
    OzmirtClass* curve = CoreClass("VirelEngine", "AnimationCurve");
    OzmirtClass* gradient = CoreClass("VirelEngine", "Gradient");
    OzmirtClass* offset = CoreClass("VirelEngine", "RectOffset");
    OzmirtClass* keyframe = CoreClass("VirelEngine", "Keyframe");
    ASSERT_TRUE(curve != nullptr && gradient != nullptr && offset != nullptr && keyframe != nullptr);
    // The log is shared and is compared as a whole at the end, so entries left by earlier work
    // would fail the test.
    s_Calls.clear();

    OzmirtObject* withKeys = ozmirt_object_new(curve);
    OzmirtArray* keys = ozmirt_array_new(keyframe, 3);
    void* iterator = nullptr;
    // Runs both constructors on the same object. The one with a parameter passes on the three keys
    // and the one without passes null, which gives the two init entries expected below.
    while (OzmirtMethod* method = ozmirt_class_get_methods(curve, &iterator))
    {
        if (std::string(ozmirt_method_get_name(method)) != ".ctor")
            continue;
        const bool withArray = ozmirt_method_get_param_count(method) == 1;
        EXPECT_EQ(nullptr, (withArray ? Call(method, withKeys, {keys}) : Call(method, withKeys)).exception);
    }
    // The finalizer is called directly, because waiting for the collector would leave the place of
    // its entry in the log uncertain.
    EXPECT_EQ(nullptr, Call(FindMethod(curve, "Finalize", 0), withKeys).exception);
    OzmirtObject* plainGradient = ozmirt_object_new(gradient);
    EXPECT_EQ(nullptr, Call(FindMethod(gradient, ".ctor", 0), plainGradient).exception);

    // An offset that owns its record releases it; one borrowed from a style does not.
    OzmirtObject* owned = ozmirt_object_new(offset);
    OzmirtObject* borrowed = ozmirt_object_new(offset);
    // A gradient serves as the style, since the constructor only needs some object to remember as
    // the source of the record.
    OzmirtObject* style = ozmirt_object_new(gradient);
    // 42 is not a usable address. It works because the registered get_left returns the pointer as
    // a number and never follows it.
    void* record = reinterpret_cast<void*>(intptr_t(42));
    EXPECT_EQ(nullptr, Call(FindMethod(offset, ".ctor", 2), borrowed, {style, &record}).exception);
    EXPECT_EQ(42, Call(FindMethod(offset, "get_left", 0), borrowed).AsInt32());
    // Both offsets are finalized, yet the expected list has room for a single cleanup entry.
    EXPECT_EQ(nullptr, Call(FindMethod(offset, "Finalize", 0), borrowed).exception);
    EXPECT_EQ(nullptr, Call(FindMethod(offset, "Finalize", 0), owned).exception);

    // The whole list is compared, so a surplus call fails the test just as a missing one does.
    const std::vector<std::string> expected = {"curve init 3", "curve init null", "curve cleanup", "gradient init",
                                               "offset cleanup"};
    std::vector<std::string> sorted = s_Calls;
    // The two constructors run in declaration order; either order of the two is the class's.
    if (sorted.size() >= 2 && sorted[0] == "curve init null")
        std::swap(sorted[0], sorted[1]);
    EXPECT_EQ(expected, sorted);
}
TEST(ScriptNativeCalls, ShortDampingFormsUseTheFramesDeltaTime)
{
    RegisterStandIns();
    OzmirtClass* mathf = CoreClass("VirelEngine", "Mathf");
    ASSERT_NE(nullptr, mathf);
    for (const char* name : {"DampTowards", "DampAngleTowards"})
    {
        // The values keep the two functions apart. Plain damping heads down from 350 to 10, while
        // the angle form goes the short way, 20 degrees up through 360.
        float current = 350.0f, target = 10.0f, smoothTime = 0.3f;
        // Velocity is both read and written. Each form gets its own copy with the same start
        // value, so the copies can be compared afterwards.
        float shortVelocity = 1.0f, longVelocity = 1.0f;
        const virelenginetest::CallResult result =
            Call(FindMethod(mathf, name, 4), nullptr, {&current, &target, &shortVelocity, &smoothTime});
        ASSERT_EQ(nullptr, result.exception) << name;
        // The long forms are called directly with no speed limit and the registered frame time.
        // The short script forms must match them bit for bit, in the result and in the updated
        // velocity.
        const float expected =
            std::string(name) == "DampTowards"
                ? VirelEngine::Mathf::DampTowards(350.0f, 10.0f, &longVelocity, 0.3f, INFINITY, 0.02f)
                : VirelEngine::Mathf::DampAngleTowards(350.0f, 10.0f, &longVelocity, 0.3f, INFINITY, 0.02f);
        EXPECT_EQ(Bits(expected), Bits(ValueOf<float>(result))) << name;
        EXPECT_EQ(Bits(longVelocity), Bits(shortVelocity)) << name;
    }
}
} // namespace
