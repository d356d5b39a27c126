/*
 * Checks how script objects behave when the native object behind them is alive, gone or was never
 * there: comparison, truth test, instance id, hash and the short destroy calls. Each test builds
 * script objects through Live and Dead, or binds one to memory of its own, then calls the class
 * through the script runtime and in places the C++ function directly. The registered native
 * functions count or log their calls in static variables, which SetUp clears before each test.
 */
#include "Managed/VirelEngine/Object.h"

#include "Managed/VirelEngine/Testing/VirelEngineTestSupport.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <vector>

using namespace virelenginetest;
using VirelEngine::Object;

namespace
{
// A native object as the script side sees it: memory with the instance id at a fixed offset.
struct NativeStandIn
{
    // The fields in front place the id at offset 8 + 4 = 12. Live fills them with -1, so reading
    // at the wrong offset gives a wrong id and not a plausible one.
    int64_t before;
    int32_t padding;
    int32_t instanceId;
};

// Counts requests for the offset, which shows whether the class keeps the answer after the first
// one.
int s_OffsetCalls = 0;
std::vector<std::string> s_Calls;

int32_t OffsetOfInstanceId()
{
    ++s_OffsetCalls;
    return int32_t(offsetof(NativeStandIn, instanceId));
}
void Destroy(Object* object, float delay)
{
    // Writes 1 for an object and 0 for null, then the delay with six decimals: 2.5 becomes
    // "Destroy 1 2.500000".
    s_Calls.push_back("Destroy " + std::to_string(object != nullptr) + " " + std::to_string(delay));
}
void DestroyImmediate(Object* object, bool allowAssets)
{
    s_Calls.push_back("DestroyImmediate " + std::to_string(object != nullptr) + " " + std::to_string(allowAssets));
}

class ScriptObject : public testing::Test
{
protected:
    void SetUp() override
    {
        // The runtime has to be up before classes can be looked up or internal calls registered.
        StartRuntime();
        klass = CoreClass("VirelEngine", "Object");
        ASSERT_NE(nullptr, klass);
        // The engine registers its calls under the bare name.
        ozmirt_add_internal_call("VirelEngine.Object::GetOffsetOfInstanceIDInCPlusPlusObject",
                                 ozmirt::InternalCallEntry<&OffsetOfInstanceId>());
        ozmirt_add_internal_call("VirelEngine.Object::Destroy", ozmirt::InternalCallEntry<&Destroy>());
        ozmirt_add_internal_call("VirelEngine.Object::DestroyImmediate",
                                 ozmirt::InternalCallEntry<&DestroyImmediate>());
        s_OffsetCalls = 0;
        s_Calls.clear();
    }

    Object* Live(int32_t instanceId)
    {
        // The script object keeps a pointer into this vector, so its storage must not move while a
        // test runs.
        natives.push_back(NativeStandIn{-1, -1, instanceId});
        return Bound(&natives.back());
    }
    // A dead object is a real script reference whose native pointer is null, which is different
    // from a null reference.
    Object* Dead() { return Bound(nullptr); }
    // Sets the native pointer directly and runs no constructor, so a test decides alone what the
    // object is bound to.
    Object* Bound(NativeStandIn* native)
    {
        Object* object = reinterpret_cast<Object*>(ozmirt_object_new(klass));
        object->m_NativeObject = native;
        return object;
    }

    OzmirtClass* klass = nullptr;
    std::vector<NativeStandIn> natives = std::vector<NativeStandIn>(0);

public:
    // Reserving room up front keeps push_back from moving the elements. A test that needs more
    // than 16 live objects must raise this number, or pointers already handed out would dangle.
    ScriptObject() { natives.reserve(16); }
};

// Each row: the two references of a comparison and whether the engine holds them equal.
TEST_F(ScriptObject, ComparisonTreatsDeadObjectsAsNullAndOtherwiseComparesIdentity)
{
    Object* live = Live(7);
    Object* otherLive = Live(8);
    Object* dead = Dead();
    Object* otherDead = Dead();
    // Equality here does not carry over: two dead objects each equal null but do not equal each
    // other. A dead object still equals itself, because it is the same reference.
    struct Row
    {
        const char* what;
        Object* lhs;
        Object* rhs;
        bool equal;
    } rows[] = {
        {"null == null", nullptr, nullptr, true},     {"live == null", live, nullptr, false},
        {"null == live", nullptr, live, false},       {"dead == null", dead, nullptr, true},
        {"null == dead", nullptr, dead, true},        {"live == itself", live, live, true},
        {"two live objects", live, otherLive, false}, {"two dead objects", dead, otherDead, false},
        {"dead == itself", dead, dead, true},         {"live == dead", live, dead, false},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.what);
        // Each row is checked through both script operators and through the C++ function, which
        // must all agree.
        EXPECT_EQ(row.equal, Call(klass, "op_Equality", nullptr, {row.lhs, row.rhs}).AsBool());
        EXPECT_EQ(!row.equal, Call(klass, "op_Inequality", nullptr, {row.lhs, row.rhs}).AsBool());
        EXPECT_EQ(row.equal, Object::CompareObjects(row.lhs, row.rhs));
    }
}

TEST_F(ScriptObject, TruthTestIsTrueOnlyForALiveObject)
{
    EXPECT_TRUE(Call(klass, "op_Implicit", nullptr, {Live(1)}).AsBool());
    EXPECT_FALSE(Call(klass, "op_Implicit", nullptr, {Dead()}).AsBool());
    EXPECT_FALSE(Call(klass, "op_Implicit", nullptr, {nullptr}).AsBool());
}

TEST_F(ScriptObject, EqualsHoldsADeadObjectEqualToNullAndNoEngineObjectEqualToOtherObjects)
{
    Object* live = Live(3);
    Object* dead = Dead();
    // A string is an object of another kind. Even a dead object must not equal it, since being
    // dead only matches null.
    OzmirtObject* text = reinterpret_cast<OzmirtObject*>(ozmirt_string_new("text"));
    struct Row
    {
        const char* what;
        Object* self;
        void* other;
        bool equal;
    } rows[] = {
        {"live, null", live, nullptr, false},  {"dead, null", dead, nullptr, true},
        {"live, a string", live, text, false}, {"dead, a string", dead, text, false},
        {"live, itself", live, live, true},    {"dead, another dead", dead, Dead(), false},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.what);
        const CallResult result = Call(klass, "Equals", row.self, {row.other});
        EXPECT_EQ(nullptr, result.exception);
        EXPECT_EQ(row.equal, result.AsBool());
    }
}

TEST_F(ScriptObject, GetInstanceIDReadsTheNativeIdAfterOneOffsetCallForTheRun)
{
    // The cached offset is static and may be filled already by an earlier test. Setting it to -1
    // marks it as unknown, so the call count below starts from a known state.
    Object::s_InstanceIdOffset.store(-1);
    EXPECT_EQ(0, Call(klass, "GetInstanceID", Dead()).AsInt32());
    EXPECT_EQ(0, s_OffsetCalls) << "a dead object needs no offset";

    EXPECT_EQ(42, Call(klass, "GetInstanceID", Live(42)).AsInt32());
    // Negative ids are ordinary values and come back unchanged.
    EXPECT_EQ(-9, Call(klass, "GetInstanceID", Live(-9)).AsInt32());
    Object* renamed = Live(5);
    static_cast<NativeStandIn*>(renamed->m_NativeObject)->instanceId = 6;
    EXPECT_EQ(6, Object::GetInstanceID(renamed)) << "read from the native memory at each call";
    // Three reads from live objects have taken place, but the native side was asked for the offset
    // once.
    EXPECT_EQ(1, s_OffsetCalls);
}

TEST_F(ScriptObject, NullReceiversAndArgumentsRaiseTheRuntimesExceptions)
{
    // A null reference raises an exception here, whereas a dead object further down simply gives
    // false.
    const CallResult alive = Call(klass, "IsNativeAlive", nullptr, {nullptr});
    EXPECT_EQ("System.NullReferenceException", ClassNameOf(alive.exception));

    OzmirtString* message = ozmirt_string_new("target is required");
    const CallResult missing = Call(klass, "RequireArgument", nullptr, {nullptr, message});
    EXPECT_EQ("System.ArgumentException", ClassNameOf(missing.exception));
    EXPECT_EQ("target is required", MessageOf(missing.exception));
    // RequireArgument looks only at the reference, so an object whose native side is gone passes.
    EXPECT_EQ(nullptr, Call(klass, "RequireArgument", nullptr, {Dead(), message}).exception)
        << "a dead object is still a reference";

    EXPECT_FALSE(Call(klass, "IsNativeAlive", nullptr, {Dead()}).AsBool());
    EXPECT_TRUE(Call(klass, "IsNativeAlive", nullptr, {Live(1)}).AsBool());
}

TEST_F(ScriptObject, ShortDestroyFormsPassNoDelayAndNoAssets)
{
    Object* object = Live(1);
    Call(klass, "Destroy", nullptr, {object});
    // Value arguments go in by address. The calls without them must reach native code with a delay
    // of 0 and with assets not allowed.
    float delay = 2.5f;
    Call(klass, "Destroy", nullptr, {object, &delay});
    Call(klass, "DestroyImmediate", nullptr, {object});
    bool allow = true;
    Call(klass, "DestroyImmediate", nullptr, {object, &allow});
    EXPECT_EQ((std::vector<std::string>{"Destroy 1 0.000000", "Destroy 1 2.500000", "DestroyImmediate 1 0",
                                        "DestroyImmediate 1 1"}),
              s_Calls);
}

TEST_F(ScriptObject, HashIsTheScriptObjectsIdentityNotTheInstanceId)
{
    // Both script objects share one native object and so one id, 77. Different hashes then show
    // that the hash comes from the script object itself.
    NativeStandIn shared{0, 0, 77};
    Object* first = Bound(&shared);
    Object* second = Bound(&shared);
    const int32_t hash = Call(klass, "GetHashCode", first).AsInt32();
    EXPECT_EQ(hash, Call(klass, "GetHashCode", first).AsInt32());
    EXPECT_NE(hash, Call(klass, "GetHashCode", second).AsInt32());
}
} // namespace
