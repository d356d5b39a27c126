/*
 * Runs the playables and animation classes through the managed runtime, with the native engine
 * calls replaced by small functions defined here. Start must run first in a test: it brings the
 * runtime up, registers the replacements and empties the two records they share. Validity and kind
 * questions about a handle are answered from s_ValidKinds, which a test fills with addresses of
 * its own locals, while trigger calls are written to s_TriggerCalls for the test to read back. The
 * tests reach managed members by name through Call, which yields a result and the raised
 * exception, or use the C++ structs directly. The expectations cover equality, hashing, null
 * values, type tests and refused marshalling.
 */
#include "Managed/VirelEngine/Playables.h"

#include "Managed/VirelEngine/AnimationModule.h"
#include "Managed/VirelEngine/SceneObjects.h"
#include "Managed/VirelEngine/Testing/VirelEngineTestSupport.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace
{
using namespace VirelEngine;
using namespace VirelEngine::Playables;
using virelenginetest::Call;
using virelenginetest::CoreClass;

// The kind KindOf reports for a non-null handle that is not in s_ValidKinds. Start leaves it
// alone, so a test that depends on it sets it itself.
SystemType* s_Kind = nullptr;
// Only the address matters: it is a non-null native pointer to give to managed objects, and its
// bytes are not read.
char s_NativeStandIn[16];
// The handles a test makes valid, by native pointer, with their playables' kinds; no other
// handle is valid.
std::map<const void*, SystemType*> s_ValidKinds;
// The trigger calls that reached the native side: "set:name" or "reset:name".
std::vector<std::string> s_TriggerCalls;

// Looks at the native pointer alone, so {&nodes[0], 1} and {&nodes[0], 9} would both count as
// valid. The null handle is not valid because no test enters a null key.
bool IsValidStandIn(const PlayableHandle* handle)
{
    return s_ValidKinds.count(handle->m_NativeHandle) != 0;
}
// The map wins over s_Kind. A handle absent from the map still gets a kind if its pointer is
// non-null, so a test can ask about the type of a handle that IsValidStandIn calls invalid; a null
// pointer gives a null kind.
SystemType* KindOf(const PlayableHandle* handle)
{
    auto found = s_ValidKinds.find(handle->m_NativeHandle);
    if (found != s_ValidKinds.end())
        return found->second;
    return handle->m_NativeHandle != nullptr ? s_Kind : nullptr;
}
// A null name is written as "(null)", which keeps it apart from an empty one: resetting "" records
// "reset:", setting null records "set:(null)".
void RecordTrigger(const char* what, OzmirtString* name)
{
    s_TriggerCalls.push_back(std::string(what) + ":" + (name != nullptr ? virelenginetest::Utf8(name) : "(null)"));
}
// The animator argument is ignored, which lets the trigger test pass an object whose constructor
// has not run.
void SetTriggerStandIn(VirelEngine::Animator*, OzmirtString* name)
{
    RecordTrigger("set", name);
}
void ResetTriggerStandIn(VirelEngine::Animator*, OzmirtString* name)
{
    RecordTrigger("reset", name);
}
// Gives the fixed answer that the trigger test reads back through get_hasBoundPlayables.
bool NoBoundPlayables(VirelEngine::Animator*)
{
    return false;
}
// Fills in the native pointer of a new scriptable object, so the object does not look destroyed.
// Objects made this way share one address, which therefore cannot tell them apart.
void BindScriptableObject(ScriptableObject* self)
{
    self->m_NativeObject = s_NativeStandIn;
}

// Call this before touching a class: the s_Class pointers and the image lookups used by the tests
// need a started runtime. Each replacement is keyed by the full managed signature, namespace and
// parameter types included, so the text must match exactly.
void Start()
{
    virelenginetest::StartRuntime();
    virelenginetest::AddStandIns(
        {{"VirelEngine.Playables.PlayableHandle::INTERNAL_CALL_IsValidInternal(VirelEngine.Playables.PlayableHandle&)",
          virelenginetest::StandInFunction<&IsValidStandIn>()},
         {"VirelEngine.Playables.PlayableHandle::INTERNAL_CALL_GetPlayableTypeOf(VirelEngine.Playables.PlayableHandle&"
          ")",
          virelenginetest::StandInFunction<&KindOf>()},
         {"VirelEngine.ScriptableObject::Internal_CreateScriptableObject(VirelEngine.ScriptableObject)",
          virelenginetest::StandInFunction<&BindScriptableObject>()},
         {"VirelEngine.Animator::SetTriggerString(System.String)",
          virelenginetest::StandInFunction<&SetTriggerStandIn>()},
         {"VirelEngine.Animator::ResetTriggerString(System.String)",
          virelenginetest::StandInFunction<&ResetTriggerStandIn>()},
         {"VirelEngine.Animator::get_hasBoundPlayables()", virelenginetest::StandInFunction<&NoBoundPlayables>()}});
    // These globals outlive a single test. The keys are addresses of locals from the test before,
    // and a later local at the same address would otherwise be taken for a valid handle.
    s_ValidKinds.clear();
    s_TriggerCalls.clear();
}

// Pins the two null values: a null pointer with version 10 for a playable, and with INT_MAX for an
// output. A zero-filled handle is therefore not the null handle, and code that clears a handle has
// to write Null() instead of zeroes.
TEST(Playables, NullHandlesDifferOnlyInTheirVersions)
{
    Start();
    const PlayableHandle none = PlayableHandle::Null();
    const PlayableOutputHandle noOutput = PlayableOutputHandle::Null();
    EXPECT_EQ(nullptr, none.m_NativeHandle);
    EXPECT_EQ(10, none.m_Version);
    EXPECT_EQ(nullptr, noOutput.m_NativeHandle);
    EXPECT_EQ(INT_MAX, noOutput.m_Version);
    const PlayableHandle zero = {nullptr, 0};
    EXPECT_FALSE(zero.EqualsValue(none));
    EXPECT_FALSE((PlayableOutputHandle{nullptr, 0}).EqualsValue(noOutput));
    EXPECT_TRUE(Playable::Null().EqualsValue(Playable{none}));
    EXPECT_TRUE(PlayableOutput::Null().EqualsValue(PlayableOutput{noOutput}));

    // The hash is the low 32 bits of the pointer XOR the version. In the last row 0x1ffffffff is
    // cut to 0xffffffff, and XOR 1 gives 0xfffffffe; folding in the high half would give another
    // number. That row needs 64-bit pointers.
    const struct
    {
        uintptr_t pointer;
        int32_t version;
        int32_t hash;
    } cases[] = {{0, 10, 10}, {0x12345678u, 3, int32_t(0x12345678u ^ 3u)}, {0x1ffffffffull, 1, int32_t(0xfffffffeu)}};
    for (const auto& c : cases)
        EXPECT_EQ(c.hash, (PlayableHandle{reinterpret_cast<void*>(c.pointer), c.version}).GetHashCode()) << c.pointer;
    // A null pointer contributes 0, so the hash is the version itself: 0 XOR INT_MAX.
    EXPECT_EQ(int32_t(INT_MAX), noOutput.GetHashCode());
}

// Checks the members as scripts call them. The operators are static, so they take no instance and
// get both handles by address; Equals and GetHashCode take the address of the handle as their
// instance.
TEST(Playables, ScriptMembersCompareByHandleAndVersion)
{
    Start();
    OzmirtClass* handleClass = CoreClass("VirelEngine.Playables", "PlayableHandle");
    ASSERT_EQ(PlayableHandle::s_Class, handleClass);
    PlayableHandle a = {reinterpret_cast<void*>(0x40), 2};
    PlayableHandle b = a;
    PlayableHandle c = {reinterpret_cast<void*>(0x40), 3};
    EXPECT_TRUE(Call(handleClass, "op_Equality", nullptr, {&a, &b}).AsBool());
    EXPECT_FALSE(Call(handleClass, "op_Equality", nullptr, {&a, &c}).AsBool());
    EXPECT_TRUE(Call(handleClass, "op_Inequality", nullptr, {&a, &c}).AsBool());
    // Equals(object) needs a boxed handle of exactly this class.
    OzmirtObject* boxed = ozmirt_value_box(handleClass, &b);
    EXPECT_TRUE(Call(handleClass, "Equals", &a, {boxed}).AsBool());
    // Same pointer and same version in a box of the other handle class: equal bits are not enough
    // for Equals, the class has to match too.
    PlayableOutputHandle sameBits = {a.m_NativeHandle, a.m_Version};
    OzmirtObject* other = ozmirt_value_box(PlayableOutputHandle::s_Class, &sameBits);
    EXPECT_FALSE(Call(handleClass, "Equals", &a, {other}).AsBool());
    EXPECT_EQ(a.GetHashCode(), Call(handleClass, "GetHashCode", &a).AsInt32());
}

TEST(Playables, HandleQueriesAnswerNoneWithoutAGraph)
{
    Start();
    OzmirtClass* handleClass = PlayableHandle::s_Class;
    PlayableHandle none = PlayableHandle::Null();
    EXPECT_FALSE(Call(handleClass, "IsValid", &none).AsBool());
    OzmirtClass* assetClass = PlayableAsset::s_Class;
    s_Kind = reinterpret_cast<SystemType*>(ozmirt_class_get_type_object(assetClass));
    // This address is not in s_ValidKinds, so KindOf falls through to s_Kind, the asset class. The
    // null handle below gets a null kind, which matches nothing asked for.
    PlayableHandle some = {reinterpret_cast<void*>(0x80), 1};
    SystemType* scriptable = reinterpret_cast<SystemType*>(ozmirt_class_get_type_object(ScriptableObject::s_Class));
    // The exact kind only: the playable's kind derives from ScriptableObject, which does not count.
    EXPECT_TRUE(some.IsPlayableOfType(s_Kind));
    EXPECT_FALSE(some.IsPlayableOfType(scriptable));
    EXPECT_FALSE(none.IsPlayableOfType(s_Kind));
}

TEST(Playables, AssetsDefaultToAnEndlessDurationAndNoPlayable)
{
    Start();
    OzmirtClass* assetClass = CoreClass("VirelEngine.Playables", "PlayableAsset");
    ASSERT_NE(nullptr, assetClass);
    OzmirtObject* asset = ozmirt_object_new(assetClass);
    OzmirtObject* exception = nullptr;
    // Runs the default constructor, where BindScriptableObject supplies the native pointer.
    // ozmirt_object_new alone only allocates the object.
    ozmirt_runtime_object_init(asset, &exception);
    ASSERT_EQ(nullptr, exception);

    double duration = 0;
    // The managed parameter is itself a pointer, and an argument is passed by address, so the call
    // gets the address of this variable and not that of duration.
    void* durationAddress = &duration;
    ASSERT_EQ(nullptr,
              Call(assetClass, "Internal_GetPlayableAssetDuration", nullptr, {asset, &durationAddress}).exception);
    // The sign is tested as well because isinf also accepts negative infinity. Since duration
    // began at 0, the infinity must have been written by the call.
    EXPECT_TRUE(std::isinf(duration) && duration > 0);
    const virelenginetest::CallResult nullAsset =
        Call(assetClass, "Internal_GetPlayableAssetDuration", nullptr, {nullptr, &durationAddress});
    // The null asset reaches the method and comes back as a managed exception in the call result,
    // not as a crash of the test.
    EXPECT_EQ("System.NullReferenceException", virelenginetest::ClassNameOf(nullAsset.exception));

    // A destroyed asset (no native object) gives the null playable.
    Playable result = {{reinterpret_cast<void*>(0x99), 99}};
    void* resultAddress = &result;
    PlayableGraph graph = {nullptr, 0};
    // Clearing the pointer that BindScriptableObject set is what makes the asset count as
    // destroyed, though the managed object is still alive.
    reinterpret_cast<Object*>(asset)->m_NativeObject = nullptr;
    ASSERT_EQ(nullptr,
              Call(assetClass, "Internal_CreatePlayable", nullptr, {asset, &graph, nullptr, &resultAddress}).exception);
    EXPECT_TRUE(result.EqualsValue(Playable::Null()));
}

TEST(Playables, BindingsHaveTheirNoneValueDefaultDurationAndRefuseMarshalling)
{
    Start();
    OzmirtClass* bindingClass = CoreClass("VirelEngine.Playables", "PlayableBinding");
    ASSERT_EQ(PlayableBinding::s_Class, bindingClass);
    OzmirtArray* none = nullptr;
    double duration = 0;
    // RunAsManaged returns the exception raised inside the callback, or null if there was none, so
    // the values are carried out through the captured variables.
    ASSERT_EQ(nullptr, virelenginetest::RunAsManaged(
                           [&]
                           {
                               none = PlayableBinding::None();
                               duration = PlayableBinding::DefaultDuration();
                           }));
    ASSERT_NE(nullptr, none);
    EXPECT_EQ(0u, ozmirt_array_length(none));
    // The empty array must still have the binding class as its element type, since scripts see it
    // as a typed array.
    EXPECT_EQ(bindingClass, ozmirt_class_get_element_class(none->header.klass));
    EXPECT_TRUE(std::isinf(duration) && duration > 0);
    // The statics are the class's fields, as scripts read them.
    OzmirtField* noneField = ozmirt_class_get_field_from_name(bindingClass, "None");
    ASSERT_NE(nullptr, noneField);
    // Compares addresses, not contents: None() must hand out the very array held in the static
    // field, found at the class's static data plus the field's offset. A fresh empty array on each
    // call would fail here.
    EXPECT_EQ(none, *reinterpret_cast<OzmirtArray**>(static_cast<char*>(ozmirt_class_get_static_data(bindingClass)) +
                                                     ozmirt_field_get_offset(noneField)));

    // Both directions must raise the same exception with the same text, because the record holds a
    // reference field that has no native form.
    for (void (*direction)(const ReferenceFieldRecord&) : {&MarshalToNative, &MarshalFromNative})
    {
        OzmirtObject* raised = virelenginetest::RunAsManaged([&] { direction(kPlayableBindingRecord); });
        EXPECT_EQ("System.Runtime.InteropServices.MarshalDirectiveException", virelenginetest::ClassNameOf(raised));
        EXPECT_EQ("Cannot marshal field '<sourceBindingType>k__BackingField' of type 'PlayableBinding': Reference "
                  "type field marshaling is not supported.",
                  virelenginetest::MessageOf(raised));
    }
    // Cleanup, unlike the two conversions, must finish without raising.
    EXPECT_EQ(nullptr, virelenginetest::RunAsManaged([&] { MarshalCleanup(kPlayableBindingRecord); }));
}
// Finds a class in the animation module's image, which has to be loaded already. A failed lookup
// is reported but does not stop the test, since a fatal gtest assertion cannot be used in a
// function that returns a value; callers can get null and should check it where it matters.
OzmirtClass* AnimationClass(const char* nameSpace, const char* name)
{
    OzmirtImage* image = ozmirt_image_loaded("VirelEngine.AnimationModule.dll");
    EXPECT_NE(nullptr, image);
    OzmirtClass* klass = image != nullptr ? ozmirt_class_from_name(image, nameSpace, name) : nullptr;
    EXPECT_NE(nullptr, klass) << name;
    return klass;
}
SystemType* TypeObjectOf(OzmirtClass* klass)
{
    return reinterpret_cast<SystemType*>(ozmirt_class_get_type_object(klass));
}

// Names pass through without a lookup or a null check on the managed side: an unknown, an empty
// and a null name each reach the replacement and raise nothing. The final comparison also fixes
// the order of the five calls.
TEST(AnimationModule, TriggerNamesGoToTheNativeAnimatorUnchecked)
{
    Start();
    OzmirtClass* animator = AnimationClass("VirelEngine", "Animator");
    ASSERT_EQ(VirelEngine::Animator::s_Class, animator);
    OzmirtObject* self = ozmirt_object_new(animator);
    OzmirtString* pressed = ozmirt_string_new("Pressed");
    OzmirtString* missing = ozmirt_string_new("No Such Trigger");
    OzmirtString* empty = ozmirt_string_new("");
    EXPECT_EQ(nullptr, Call(animator, "RaiseTrigger", self, {pressed}).exception);
    EXPECT_EQ(nullptr, Call(animator, "ClearTrigger", self, {pressed}).exception);
    EXPECT_EQ(nullptr, Call(animator, "RaiseTrigger", self, {missing}).exception);
    EXPECT_EQ(nullptr, Call(animator, "ClearTrigger", self, {empty}).exception);
    EXPECT_EQ(nullptr, Call(animator, "RaiseTrigger", self, {nullptr}).exception);
    const std::vector<std::string> expected = {"set:Pressed", "reset:Pressed", "set:No Such Trigger",
                                               "reset:", "set:(null)"};
    EXPECT_EQ(expected, s_TriggerCalls);
    const virelenginetest::CallResult bound = Call(animator, "get_hasBoundPlayables", self);
    EXPECT_EQ(nullptr, bound.exception);
    EXPECT_FALSE(bound.AsBool());
}

TEST(AnimationModule, AnAnimationEventStartsEmptyAndRefusesMarshalling)
{
    Start();
    OzmirtClass* eventClass = AnimationClass("VirelEngine", "AnimationEvent");
    ASSERT_EQ(VirelEngine::AnimationEvent::s_Class, eventClass);
    OzmirtObject* object = ozmirt_object_new(eventClass);
    ASSERT_EQ(nullptr, Call(eventClass, ".ctor", object).exception);
    auto* event = reinterpret_cast<VirelEngine::AnimationEvent*>(object);
    ASSERT_NE(nullptr, event->m_FunctionName);
    // This is a pointer comparison, so both fields must refer to the same string object, not
    // merely to equal text.
    EXPECT_EQ(event->m_FunctionName, event->m_StringParameter) << "one and the same text";
    EXPECT_EQ("", virelenginetest::Utf8(event->m_FunctionName));
    EXPECT_EQ(0.0f, event->m_Time);
    EXPECT_EQ(nullptr, event->m_ObjectReferenceParameter);
    EXPECT_EQ(0, event->m_Source);
    EXPECT_EQ(nullptr, event->m_StateSender);
    // The fields lie in the native record's order, one block after the header.
    const char* const order[] = {
        "m_Time",           "m_FunctionName",      "m_StringParameter", "m_ObjectReferenceParameter",
        "m_FloatParameter", "m_IntParameter",      "m_MessageOptions",  "m_Source",
        "m_StateSender",    "m_AnimatorStateInfo", "m_AnimatorClipInfo"};
    // Starting below zero lets the first field pass at any offset. After that each offset must be
    // strictly greater than the one before, so adding or moving a field in the class means
    // checking this list.
    int32_t previous = -1;
    for (const char* name : order)
    {
        OzmirtField* field = ozmirt_class_get_field_from_name(eventClass, name);
        ASSERT_NE(nullptr, field) << name;
        EXPECT_GT(int32_t(ozmirt_field_get_offset(field)), previous) << name;
        previous = int32_t(ozmirt_field_get_offset(field));
    }

    for (void (*direction)(const ReferenceFieldRecord&) : {&MarshalToNative, &MarshalFromNative})
    {
        OzmirtObject* raised = virelenginetest::RunAsManaged([&] { direction(VirelEngine::kAnimationEventRecord); });
        EXPECT_EQ("System.Runtime.InteropServices.MarshalDirectiveException", virelenginetest::ClassNameOf(raised));
        EXPECT_EQ("Cannot marshal field 'm_StateSender' of type 'AnimationEvent': Reference type field marshaling is "
                  "not supported.",
                  virelenginetest::MessageOf(raised));
    }
}

// Each wrapper: its handle back, equality by pointer and version, the null handle wrapped
// without a type test.
TEST(AnimationModule, PlayableWrappersCompareByTheirHandles)
{
    Start();
    for (const char* name : {"AnimationClipPlayable", "AnimationLayerMixerPlayable", "AnimationMixerPlayable",
                             "AnimationOffsetPlayable", "AnimatorControllerPlayable"})
    {
        SCOPED_TRACE(name);
        OzmirtClass* wrapper = AnimationClass("VirelEngine.Animations", name);
        ASSERT_NE(nullptr, wrapper);
        PlayableHandle handle = PlayableHandle::Null();
        // Zero-filled, so version 0 and not the null handle's 10. The slots equal Null()
        // afterwards only if the constructor stored the handle it was given. A slot serves as the
        // wrapper's instance because the wrapper's data is just its handle.
        PlayableHandle made[2] = {};
        for (PlayableHandle& slot : made)
            ASSERT_EQ(nullptr, Call(wrapper, ".ctor", &slot, {&handle}).exception);
        EXPECT_TRUE(made[0].EqualsValue(PlayableHandle::Null()));
        EXPECT_TRUE(Call(wrapper, "Equals", &made[0], {&made[1]}).AsBool()) << "a copy equals itself";
        const virelenginetest::CallResult back = Call(wrapper, "GetHandle", &made[0]);
        EXPECT_EQ(nullptr, back.exception);

        // Same pointer, other version: not equal (set directly, no validity involved).
        PlayableHandle a = {reinterpret_cast<void*>(0x80), 1};
        PlayableHandle b = {reinterpret_cast<void*>(0x80), 2};
        EXPECT_FALSE(Call(wrapper, "Equals", &a, {&b}).AsBool());
        EXPECT_TRUE(Call(wrapper, "Equals", &a, {&a}).AsBool());
    }
    for (const char* name : {"AnimationLayerMixerPlayable", "AnimationOffsetPlayable", "AnimatorControllerPlayable"})
    {
        OzmirtClass* wrapper = AnimationClass("VirelEngine.Animations", name);
        OzmirtMethod* getNull = virelenginetest::FindMethod(wrapper, "get_Null", 0);
        ASSERT_NE(nullptr, getNull) << name;
        // Begins as a non-null pointer, so the check below can pass only on the bytes copied out
        // of the box. The getter returns a value type, which ozmirt_runtime_invoke hands back
        // boxed.
        PlayableHandle result = {reinterpret_cast<void*>(1), 0};
        OzmirtObject* exception = nullptr;
        OzmirtObject* boxed = ozmirt_runtime_invoke(getNull, nullptr, nullptr, &exception);
        ASSERT_EQ(nullptr, exception);
        ASSERT_NE(nullptr, boxed);
        std::memcpy(&result, ozmirt_object_unbox(boxed), sizeof(result));
        EXPECT_TRUE(result.EqualsValue(PlayableHandle::Null())) << name;
    }
}

// A wrapper that checks types raises InvalidCastException for a valid handle of another kind and
// leaves its own handle as it was. An invalid handle is accepted as it stands, because its kind is
// not asked for.
TEST(AnimationModule, TypeCheckedWrappersRefuseHandlesOfAnotherKind)
{
    Start();
    OzmirtClass* layerMixer = AnimationClass("VirelEngine.Animations", "AnimationLayerMixerPlayable");
    OzmirtClass* offset = AnimationClass("VirelEngine.Animations", "AnimationOffsetPlayable");
    OzmirtClass* clip = AnimationClass("VirelEngine.Animations", "AnimationClipPlayable");
    // Three distinct addresses to act as native nodes. They must stay alive for the whole test, as
    // s_ValidKinds holds pointers to them.
    char nodes[3];
    s_ValidKinds[&nodes[0]] = TypeObjectOf(layerMixer);
    s_ValidKinds[&nodes[1]] = TypeObjectOf(offset);
    s_ValidKinds[&nodes[2]] = TypeObjectOf(clip);
    const PlayableHandle mixerNode = {&nodes[0], 1};
    const PlayableHandle offsetNode = {&nodes[1], 1};
    const PlayableHandle clipNode = {&nodes[2], 1};
    char gone = 0;
    const PlayableHandle stale = {&gone, 7}; // not valid: no type test
    struct Case
    {
        OzmirtClass* wrapper;
        PlayableHandle handle;
        bool refused;
    } cases[] = {
        {layerMixer, mixerNode, false}, {layerMixer, offsetNode, true}, {offset, offsetNode, false},
        {offset, clipNode, true},       {offset, stale, false},         {clip, mixerNode, false},
    };
    for (const Case& c : cases)
    {
        PlayableHandle made = PlayableHandle::Null();
        PlayableHandle given = c.handle;
        OzmirtObject* raised = Call(c.wrapper, ".ctor", &made, {&given}).exception;
        SCOPED_TRACE(ozmirt_class_get_name(c.wrapper));
        if (c.refused)
        {
            EXPECT_EQ("System.InvalidCastException", virelenginetest::ClassNameOf(raised));
            EXPECT_TRUE(made.EqualsValue(PlayableHandle::Null()));
        }
        else
        {
            EXPECT_EQ(nullptr, raised);
            EXPECT_TRUE(made.EqualsValue(c.handle));
        }
    }
}

// The handle can be set while the current one is not valid, and after that no more. The steps
// build on each other: null, a refused kind, the first good handle, then two attempts to replace
// it.
TEST(AnimationModule, AControllerPlayableTakesAHandleOnce)
{
    Start();
    OzmirtClass* controller = AnimationClass("VirelEngine.Animations", "AnimatorControllerPlayable");
    char nodes[3];
    s_ValidKinds[&nodes[0]] = TypeObjectOf(controller);
    s_ValidKinds[&nodes[1]] = TypeObjectOf(controller);
    s_ValidKinds[&nodes[2]] = TypeObjectOf(AnimationClass("VirelEngine.Animations", "AnimationMixerPlayable"));
    PlayableHandle first = {&nodes[0], 1};
    PlayableHandle second = {&nodes[1], 1};
    PlayableHandle mixer = {&nodes[2], 1};
    PlayableHandle none = PlayableHandle::Null();

    // Garbage on purpose, to show that the constructor does not keep what was in the memory. The
    // null handle it is given is not valid, so it passes without a type test.
    PlayableHandle made = {reinterpret_cast<void*>(0x99), 3};
    ASSERT_EQ(nullptr, Call(controller, ".ctor", &made, {&none}).exception);
    EXPECT_TRUE(made.EqualsValue(none)) << "construction starts from the null handle";
    EXPECT_EQ("System.InvalidCastException",
              virelenginetest::ClassNameOf(Call(controller, "SetHandle", &made, {&mixer}).exception));
    // A refused kind leaves the playable unset, so the SetHandle call that follows can still
    // succeed.
    EXPECT_TRUE(made.EqualsValue(none));
    EXPECT_EQ(nullptr, Call(controller, "SetHandle", &made, {&first}).exception);
    EXPECT_TRUE(made.EqualsValue(first));
    // The second handle is of the right kind, so the refusal comes from the handle already held.
    // Even the null handle is refused next, which means SetHandle cannot be used to clear a
    // playable.
    EXPECT_EQ("System.InvalidOperationException",
              virelenginetest::ClassNameOf(Call(controller, "SetHandle", &made, {&second}).exception));
    EXPECT_EQ("System.InvalidOperationException",
              virelenginetest::ClassNameOf(Call(controller, "SetHandle", &made, {&none}).exception));
    EXPECT_TRUE(made.EqualsValue(first)) << "the first handle stays";

    // The limit belongs to one playable, not to the class: a new one takes the handle that was
    // just refused, straight through its constructor.
    PlayableHandle constructed = none;
    ASSERT_EQ(nullptr, Call(controller, ".ctor", &constructed, {&second}).exception);
    EXPECT_TRUE(constructed.EqualsValue(second));
}
} // namespace
