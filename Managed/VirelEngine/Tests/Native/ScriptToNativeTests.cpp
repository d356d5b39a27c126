// Script calls on the real engine: the script class's member, its internal-call wrapper and the
// native binding registered at start-up, checked against the native state they leave.
#include "Managed/VirelEngine/Testing/NativeBindingsTestSupport.h"
#include "Runtime/Core/Math/Random.h"
#include "Runtime/Objects/GameObject.h"
#include "Runtime/Scripting/ManagedRuntime.h"
#include "Runtime/Scripting/ManagedWrappers.h"
#include "Runtime/Transform/Transform.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace
{
using virelenginetest::Call;
using virelenginetest::CallResult;
using virelenginetest::CoreClass;
using virelenginetest::FindMethod;

class ScriptToNativeTest : public virelenginetest::NativeBindingsTest
{
};

// Comparing bits is stricter than comparing floats: it tells 0.0 from -0.0 and accepts no rounding
// difference.
uint32_t Bits(float f)
{
    uint32_t bits;
    memcpy(&bits, &f, sizeof(bits));
    return bits;
}

// The test draws from its own copy of the generator in step with the script, so values and final
// state must agree. The order of draws matters: the float comes before the integer on both sides.
TEST_F(ScriptToNativeTest, RandomRangesDrawFromTheEnginesGlobalGenerator)
{
    OzmirtClass* random = CoreClass("VirelEngine", "Random");
    SeedRandom(GetGlobalRandom(), 1234u);
    // A copy taken after seeding; drawing from it leaves the engine's generator untouched.
    RandomState expected = GetGlobalRandom();

    float low = 2.0f, high = 5.0f;
    const CallResult drawn = Call(FindMethod(random, "Range", 2), nullptr, {&low, &high});
    ASSERT_EQ(nullptr, drawn.exception);
    float value = 0;
    memcpy(&value, &drawn.value, sizeof(value));
    EXPECT_EQ(Bits(RangedRandom(expected, 2.0f, 5.0f)), Bits(value));

    int32_t min = -3, max = 3;
    const CallResult integer = Call(random, "RandomRangeInt", nullptr, {&min, &max});
    ASSERT_EQ(nullptr, integer.exception);
    EXPECT_EQ(RangedRandom(expected, -3, 3), integer.AsInt32());
    // The script's draws advanced the native generator, no more and no less.
    EXPECT_EQ(expected.x, GetGlobalRandom().x);
    EXPECT_EQ(expected.w, GetGlobalRandom().w);
}

// The input is deliberately not of unit length: 0.01 + 0.04 + 0.09 + 0.81 = 0.95. A full inverse
// would divide by that and give w as about 0.947; the expected w is still 0.9, so just the signs
// of x, y and z change.
TEST_F(ScriptToNativeTest, QuaternionInverseIsTheNativeConjugate)
{
    struct Q
    {
        float x, y, z, w;
    } q = {0.1f, -0.2f, 0.3f, 0.9f};
    const CallResult inverse = Call(CoreClass("VirelEngine", "Quaternion"), "Inverse", nullptr, {&q});
    ASSERT_EQ(nullptr, inverse.exception);
    ASSERT_NE(nullptr, inverse.reference);
    Q result;
    // The struct result comes back boxed, so its four floats are copied out of the unboxed data.
    memcpy(&result, ozmirt_object_unbox(inverse.reference), sizeof(result));
    EXPECT_EQ(Bits(-0.1f), Bits(result.x));
    EXPECT_EQ(Bits(0.2f), Bits(result.y));
    EXPECT_EQ(Bits(-0.3f), Bits(result.z));
    EXPECT_EQ(Bits(0.9f), Bits(result.w));
}

TEST_F(ScriptToNativeTest, AScriptMadeGameObjectIsANativeGameObjectItsTransformMoves)
{
    OzmirtClass* gameObjectClass = CoreClass("VirelEngine", "GameObject");
    OzmirtObject* script = ozmirt_object_new(gameObjectClass);
    ASSERT_EQ(nullptr, Call(gameObjectClass, ".ctor", script, {ozmirt_string_new("Bowler")}).exception);
    Object* native = ManagedRuntime::GetCachedPtr(script);
    ASSERT_NE(nullptr, native);
    GameObject* go = dynamic_cast<GameObject*>(native);
    ASSERT_NE(nullptr, go);
    Keep(go);
    EXPECT_STREQ("Bowler", go->GetName());
    // The link is checked in both directions: script object to native above, native back to the
    // same script object here.
    EXPECT_EQ(script, Managed(go));

    OzmirtObject* transform = Call(gameObjectClass, "get_transform", script).reference;
    ASSERT_NE(nullptr, transform);
    EXPECT_EQ(CoreClass("VirelEngine", "Transform"), ozmirt_object_get_class(transform));
    Transform* nativeTransform = go->QueryComponent<Transform>();
    ASSERT_NE(nullptr, nativeTransform);
    EXPECT_EQ(nativeTransform, ManagedRuntime::GetCachedPtr(transform));

    OzmirtClass* transformClass = CoreClass("VirelEngine", "Transform");
    struct V3
    {
        float x, y, z;
    } position = {0.5f, 0.0f, 18.0f};
    ASSERT_EQ(nullptr, Call(transformClass, "set_position", transform, {&position}).exception);
    EXPECT_EQ(Vector3f(0.5f, 0.0f, 18.0f), nativeTransform->GetWorldPosition());
    // The object has no parent, so its local and world positions are the same, and a position set
    // natively as local can be read by the script as world.
    nativeTransform->SetLocalPosition(Vector3f(1, 2, 3));
    const CallResult read = Call(transformClass, "get_position", transform);
    ASSERT_NE(nullptr, read.reference);
    V3 back;
    memcpy(&back, ozmirt_object_unbox(read.reference), sizeof(back));
    EXPECT_EQ(1.0f, back.x);
    EXPECT_EQ(2.0f, back.y);
    EXPECT_EQ(3.0f, back.z);
}
} // namespace
