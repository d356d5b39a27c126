/*
 * Raises engine events whose listeners were stored as data and checks which managed methods run,
 * with which values, and which exception comes out. The managed target classes have native
 * functions as method bodies, and these write one line per call into a shared log. The fixture
 * creates events and targets, appends stored listeners to an event, and turns a raise into one
 * text made of the logged calls and the exception's class. Stored listeners become callable
 * records when the calls are prepared or the event is first raised, so the tests add them before
 * that. Other tests call those records directly with argument arrays, or run the hooks around
 * serialization.
 */
#include "Managed/VirelEngine/SavedListeners.h"

#include "Kits/ozmirt/OzmirtClassLibrary.h"
#include "Kits/ozmirt/OzmirtDeclare.h"
#include "Managed/VirelEngine/Color.h"
#include "Managed/VirelEngine/EngineEventTyped.h"
#include "Managed/VirelEngine/Testing/VirelEngineTestSupport.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

using namespace virelenginetest;
using namespace VirelEngine::Events;
using VirelEngine::Color;
using VirelEngine::Object;

namespace
{
// The listeners are plain functions with no access to the fixture, so they report through this
// shared log. It has to be cleared before each measured call, or lines from an earlier one are
// counted again.
std::vector<std::string> s_Calls;

std::string Number(double value)
{
    // %g drops trailing zeros, so 2.0f is logged as "2" and 0.5f as "0.5"; the expected texts rely
    // on that form. It prints at most six significant digits, which fits easily in 32 characters.
    char text[32];
    snprintf(text, sizeof(text), "%g", value);
    return text;
}

void NoArg(Object*)
{
    s_Calls.push_back("NoArg");
}
void OnInt(Object*, int32_t value)
{
    s_Calls.push_back("OnInt " + std::to_string(value));
}
void OnFloat(Object*, float value)
{
    s_Calls.push_back("OnFloat " + Number(value));
}
void OnString(Object*, OzmirtString* value)
{
    // Null gets its own word, so a listener called with null can be told from one that was not
    // called, which logs nothing.
    s_Calls.push_back("OnString " + (value != nullptr ? Utf8(value) : std::string("null")));
}
void OnBool(Object*, bool value)
{
    s_Calls.push_back(std::string("OnBool ") + (value ? "true" : "false"));
}
void OnObject(Object*, Object* value)
{
    s_Calls.push_back(std::string("OnObject ") + (value != nullptr ? "set" : "null"));
}
// The native signature is the same as OnObject's. The difference lies in the declaration, where
// the managed parameter is Tests.Target instead of the engine's object type, so an argument of an
// unrelated class does not fit.
void OnTarget(Object*, Object* value)
{
    s_Calls.push_back(std::string("OnTarget ") + (value != nullptr ? "set" : "null"));
}
void OnPair(Object*, OzmirtString* a, OzmirtString* b)
{
    s_Calls.push_back("OnPair " + Utf8(a) + " " + Utf8(b));
}
// The managed parameter is System.Object, so an int could reach it only by boxing. The table of
// modes expects that such a method is not chosen for a stored int.
void OnBoxed(Object*, OzmirtObject*)
{
    s_Calls.push_back("OnBoxed");
}
void OnColor(Object*, Color value)
{
    s_Calls.push_back("OnColor " + Number(value.r) + " " + Number(value.g) + " " + Number(value.b) + " " +
                      Number(value.a));
}
// Registered as "Which" on the base class, while DerivedWhich has the same name on the derived
// one. The logged word therefore shows which declaration the lookup picked.
void BaseWhich(Object*)
{
    s_Calls.push_back("base");
}
void DerivedWhich(Object*)
{
    s_Calls.push_back("derived");
}

// Classes and methods the tests refer to directly. The three methods are kept because delegates
// and records are built from them, whereas stored listeners find theirs by name.
struct TargetClasses
{
    OzmirtClass* target = nullptr;  // Tests.Target : VirelEngine.Object
    OzmirtClass* derived = nullptr; // Tests.DerivedTarget : Tests.Target
    OzmirtClass* other = nullptr;   // Tests.Other : VirelEngine.Object
    OzmirtMethod* onColor = nullptr;
    OzmirtMethod* onFloat = nullptr;
    OzmirtMethod* onString = nullptr;
};
TargetClasses s_Targets;

void DeclareTargets()
{
    // SetUp runs this before every test, but the classes outlive a test. Keeping the first set
    // leaves one Tests.Target for the stored type names to resolve to.
    if (s_Targets.target != nullptr)
        return;
    using namespace ozmirt;
    // The image name without its extension is the assembly part of the stored type names, as in
    // "Tests.Target, SavedListenerTests". Renaming it means changing those rows as well.
    OzmirtImage* image = ozmirt_image_create("SavedListenerTests.dll");
    OzmirtType* voidType = TypeOf(CorlibClass("System", "Void"));
    OzmirtClass* target = DeclareClass(image, "Tests", "Target", Object::s_Class, sizeof(Object));
    s_Targets.target = target;
    AddInstanceMethod<&NoArg>(target, "NoArg");
    AddInstanceMethod<&OnInt>(target, "OnInt");
    s_Targets.onFloat = AddInstanceMethod<&OnFloat>(target, "OnFloat");
    s_Targets.onString = AddInstanceMethod<&OnString>(target, "OnString");
    AddInstanceMethod<&OnBool>(target, "OnBool");
    AddInstanceMethod<&OnObject>(target, "OnObject");
    // Object* in the native signature would describe the parameter as the engine's object type, so
    // the managed type is given explicitly here.
    AddInstanceMethodTyped<&OnTarget>(target, "OnTarget", voidType, {TypeOf(target)});
    AddInstanceMethod<&OnBoxed>(target, "OnBoxed");
    AddInstanceMethod<&OnPair>(target, "OnPair");
    s_Targets.onColor = AddInstanceMethodTyped<&OnColor>(target, "OnColor", voidType, {TypeOf(Color::s_Class)});
    AddInstanceMethod<&BaseWhich>(target, "Which");
    s_Targets.derived = DeclareClass(image, "Tests", "DerivedTarget", target, sizeof(Object));
    // Private on purpose: a stored listener on a DerivedTarget must still find this method ahead
    // of the public one it inherits.
    AddInstanceMethod<&DerivedWhich>(s_Targets.derived, "Which", kOzmirtMethodAttrPrivate);
    s_Targets.other = DeclareClass(image, "Tests", "Other", Object::s_Class, sizeof(Object));
}

// The part of a stored listener that varies between table rows. A null typeName keeps whatever
// type name the constructor of the arguments object set.
struct SavedListener
{
    const char* method;
    int32_t mode;
    int32_t callState;
    const char* typeName;
    // 0: the argument object is a live target, 1: one of an unrelated class, 2: a dead target.
    int objectKind;
};

class SavedListeners : public testing::Test
{
protected:
    void SetUp() override
    {
        StartRuntime();
        DeclareTargets();
        s_Calls.clear();
        target = NewObject(s_Targets.target, true);
    }
    void TearDown() override
    {
        // Until here the handles keep the test's objects from being collected. Freeing them lets
        // the runtime reclaim the objects once the test is over.
        for (uint32_t handle : handles)
            ozmirt_gchandle_free(handle);
    }

    // Allocates without running a constructor and roots the object with a handle, since pointers
    // held in C++ memory may not be seen by the collector. Whether it counts as alive depends on
    // m_NativeObject: non-null means alive, null is how a destroyed engine object looks. Tests
    // destroy an object later by setting that field to null.
    Object* NewObject(OzmirtClass* klass, bool alive)
    {
        OzmirtObject* object = ozmirt_object_new(klass);
        handles.push_back(ozmirt_gchandle_new(object, 0));
        Object* result = reinterpret_cast<Object*>(object);
        result->m_NativeObject = alive ? &nativeStandIn : nullptr;
        return result;
    }
    // A new event of the class, constructed as scripts construct it.
    VirelEventBase* NewEvent(OzmirtClass* klass)
    {
        OzmirtObject* event = ozmirt_object_new(klass);
        handles.push_back(ozmirt_gchandle_new(event, 0));
        EXPECT_EQ(nullptr, Call(klass, ".ctor", event).exception);
        return reinterpret_cast<VirelEventBase*>(event);
    }
    OzmirtClass* EventOver(const char* nameSpace, const char* name)
    {
        // The first letter picks the image: "System" goes to the core library and "VirelEngine" to
        // the image that holds Color. Any other namespace starting with S would also be looked up
        // in the core library.
        OzmirtClass* argument = ozmirt_class_from_name(
            nameSpace[0] == 'S' ? ozmirt_get_corlib() : ozmirt_class_get_image(Color::s_Class), nameSpace, name);
        // Index 0 holds the event definition with one type argument; the event of two strings uses
        // index 1.
        return ozmirt_class_make_generic(GetTypedEventClasses().eventDefinitions[0], &argument, 1);
    }
    // Appends a saved listener on the object to the event's stored list, as a read leaves it.
    SavedListenerCall* AddSaved(VirelEventBase* event, Object* on, const char* method, int32_t mode)
    {
        // Assigned inside the constructor call below, so the same object is constructed and then
        // filled in. The constructor also creates the arguments object and leaves the listener
        // switched on, which is why most tests set neither.
        SavedListenerCall* call = nullptr;
        EXPECT_EQ(nullptr,
                  Call(SavedListenerCall::s_Class, ".ctor",
                       call = reinterpret_cast<SavedListenerCall*>(ozmirt_object_new(SavedListenerCall::s_Class)))
                      .exception);
        call->target = on;
        call->methodName = method != nullptr ? ozmirt_string_new(method) : nullptr;
        call->mode = mode;
        // Goes straight into the stored list without telling the event. Records already made from
        // that list are kept until OnAfterDeserialize asks for new ones, so listeners belong here
        // before the first raise.
        ManagedListAppend(event->savedCalls->calls, &call->header);
        return call;
    }
    // Clears the log, raises, and returns the calls joined by ", " followed by " !" and the
    // exception's class if one was thrown. With no call before the exception the text starts with
    // a space, as in " !System.ArgumentException"; an empty text means nothing ran and nothing was
    // thrown. Value arguments are passed by address, references as the object pointer itself.
    std::string Raise(VirelEventBase* event, std::initializer_list<void*> arguments)
    {
        s_Calls.clear();
        OzmirtObject* exception = Call(event->header.klass, "Raise", event, arguments).exception;
        std::string text;
        for (const std::string& call : s_Calls)
            text += (text.empty() ? "" : ", ") + call;
        return exception != nullptr ? text + " !" + ClassNameOf(exception) : text;
    }
    std::string RaiseFloat(VirelEventBase* event, float value) { return Raise(event, {&value}); }

    std::vector<uint32_t> handles;
    Object* target = nullptr;
    // Its address serves as the native pointer of every live object; the tests need it to be
    // non-null and do not use the value behind it.
    int64_t nativeStandIn = 0;
};

// The raised value is 0.5 while the stored ones are 7, 2, "stored" and true, so the logged text
// shows which source a mode used. "OnFloat 0.5" can only be the raised float and "OnFloat 2" only
// the stored one.
TEST_F(SavedListeners, EachModeCallsItsMethodWithWhatItPasses)
{
    struct Row
    {
        const char* what;
        SavedListener listener;
        const char* expected;
    };
    const Row rows[] = {
        {"from the event", {"OnFloat", kFromEvent, kCallOnAtRuntime, nullptr, 0}, "OnFloat 0.5"},
        {"no argument", {"NoArg", kNoArgument, kCallOn, nullptr, 0}, "NoArg"},
        {"the stored int, whatever was raised", {"OnInt", kIntArgument, kCallOn, nullptr, 0}, "OnInt 7"},
        {"the stored float", {"OnFloat", kFloatArgument, kCallOn, nullptr, 0}, "OnFloat 2"},
        {"the stored string", {"OnString", kStringArgument, kCallOn, nullptr, 0}, "OnString stored"},
        {"the stored bool", {"OnBool", kBoolArgument, kCallOn, nullptr, 0}, "OnBool true"},
        {"an object of the named type",
         {"OnTarget", kObjectArgument, kCallOn, "Tests.Target, SavedListenerTests", 0},
         "OnTarget set"},
        {"an object of an unrelated class passes null",
         {"OnTarget", kObjectArgument, kCallOn, "Tests.Target, SavedListenerTests", 1},
         "OnTarget null"},
        {"a destroyed object passes null",
         {"OnTarget", kObjectArgument, kCallOn, "Tests.Target, SavedListenerTests", 2},
         "OnTarget null"},
        {"a type no assembly has: the engine object type",
         {"OnObject", kObjectArgument, kCallOn, "Tests.Missing, Nowhere", 0},
         "OnObject set"},
        {"a core module class named without its assembly",
         {"OnObject", kObjectArgument, kCallOn, "VirelEngine.Object", 0},
         "OnObject set"},
        {"switched off", {"NoArg", kNoArgument, kCallOff, nullptr, 0}, ""},
        {"no such method", {"Missing", kNoArgument, kCallOn, nullptr, 0}, ""},
        {"an empty method name", {"", kNoArgument, kCallOn, nullptr, 0}, ""},
        {"no method name", {nullptr, kNoArgument, kCallOn, nullptr, 0}, ""},
        {"no method under the mode's types", {"OnString", kIntArgument, kCallOn, nullptr, 0}, ""},
        // Found by widening the int, but the int record's delegate cannot bind it.
        {"a method the record cannot bind",
         {"OnFloat", kIntArgument, kCallOn, nullptr, 0},
         " !System.ArgumentException"},
        {"an int only by boxing", {"OnBoxed", kIntArgument, kCallOn, nullptr, 0}, ""},
        {"a mode that does not exist", {"NoArg", 9, kCallOn, nullptr, 0}, ""},
    };
    OzmirtClass* floatEvent = EventOver("System", "Single");
    ASSERT_NE(nullptr, floatEvent);
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.what);
        // A new event per row, so records made for one row cannot be called again in the next.
        VirelEventBase* event = NewEvent(floatEvent);
        SavedListenerCall* call = AddSaved(event, target, row.listener.method, row.listener.mode);
        call->callState = row.listener.callState;
        SavedListenerArguments* arguments = call->arguments;
        // All slots are filled whatever the row's mode is, so a mode that read the wrong slot
        // would show up in the logged value.
        arguments->intArgument = 7;
        arguments->floatArgument = 2.0f;
        arguments->stringArgument = ozmirt_string_new("stored");
        arguments->boolArgument = true;
        if (row.listener.typeName != nullptr)
            arguments->objectArgumentTypeName = ozmirt_string_new(row.listener.typeName);
        // Kind 1 is alive but of a class unrelated to Tests.Target, kind 2 has the right class but
        // no native object. Both must arrive as null, for different reasons: the first fails the
        // type check, the second counts as destroyed.
        arguments->objectArgument = row.listener.objectKind == 0   ? NewObject(s_Targets.target, true)
                                    : row.listener.objectKind == 1 ? NewObject(s_Targets.other, true)
                                                                   : NewObject(s_Targets.target, false);
        EXPECT_EQ(row.expected, RaiseFloat(event, 0.5f));
    }
}

TEST_F(SavedListeners, SavedRecordsComeFirstInListOrderThenRuntimeListeners)
{
    VirelEventBase* event = NewEvent(PlainEvent::s_Class);
    AddSaved(event, target, "NoArg", kNoArgument);
    // A method that cannot be found yields no record. It must not stop the listeners after it, so
    // "derived" is still expected.
    AddSaved(event, target, "Missing", kNoArgument);
    AddSaved(event, NewObject(s_Targets.derived, true), "Which", kFromEvent);
    // Bound to the base class's Which on the plain target, so its "base" differs from the stored
    // listener's "derived" and the order of the two kinds is visible in the text.
    OzmirtObject* listener = ozmirt::CreateDelegate(
        EventCallTarget::s_ListenerDelegateClass, &target->header,
        ozmirt_class_get_method_by_signature(s_Targets.target, "Which", kOzmirtBindingInstance | kOzmirtBindingPublic,
                                             nullptr, 0, nullptr));
    ASSERT_EQ(nullptr, Call(PlainEvent::s_Class, "AddRuntimeListener", event, {listener}).exception);
    // The derived class's own declaration wins over the base's, private or not.
    EXPECT_EQ("NoArg, derived, base", Raise(event, {}));
}

// Liveness is checked at two points. A record whose target dies later stays in the list and is
// skipped by the raise, so the size remains 2. When the records are made again the dead target
// gets none, so the size drops to 1.
TEST_F(SavedListeners, ReadingAgainRemakesTheSavedRecordsOnceAndLeavesOutDeadTargets)
{
    VirelEventBase* event = NewEvent(PlainEvent::s_Class);
    Object* second = NewObject(s_Targets.target, true);
    AddSaved(event, target, "NoArg", kNoArgument);
    AddSaved(event, second, "Which", kNoArgument);
    EXPECT_EQ("NoArg, base", Raise(event, {}));

    // Destroyed after the records were made: skipped at the raise, still recorded.
    second->m_NativeObject = nullptr;
    EXPECT_EQ("NoArg", Raise(event, {}));
    EXPECT_EQ(2, event->calls->savedCalls->size);

    OzmirtMethod* after = FindMethod(VirelEventBase::s_Class, "OnAfterDeserialize", 0);
    // Called twice in a row to show that repeated reads still lead to one rebuild. If the records
    // were added again without clearing the old ones, the next raise would give "NoArg, NoArg".
    ASSERT_EQ(nullptr, Call(after, event).exception);
    ASSERT_EQ(nullptr, Call(after, event).exception);
    EXPECT_EQ("NoArg", Raise(event, {}));
    EXPECT_EQ(1, event->calls->savedCalls->size);
}

// The mode passes no argument, yet the arguments object is still needed to resolve the listener.
// Its absence surfaces as an exception from the raise, not as a silently skipped listener.
TEST_F(SavedListeners, AListenerWithoutArgumentsFailsTheRaiseThatResolvesIt)
{
    VirelEventBase* event = NewEvent(PlainEvent::s_Class);
    AddSaved(event, target, "NoArg", kNoArgument)->arguments = nullptr;
    EXPECT_EQ(" !System.NullReferenceException", Raise(event, {}));
}

// The hook rewrites the stored name in place. Everything from the first version part on is
// dropped, in whatever order the parts come. An engine assembly whose name ends in "Module"
// becomes the core module, while "VirelEngine.Tools" stays as it is.
TEST_F(SavedListeners, TidyTypeNameCutsTheVersionPartsAndNamesModulesByTheCoreModule)
{
    struct Row
    {
        const char* stored;
        const char* tidy;
    };
    const Row rows[] = {
        {"Tests.Target, SavedListenerTests, Version=1.0.0.0, Culture=neutral, PublicKeyToken=null",
         "Tests.Target, SavedListenerTests"},
        {"Tests.Target, SavedListenerTests, Culture=neutral", "Tests.Target, SavedListenerTests"},
        {"Tests.Target, SavedListenerTests, PublicKeyToken=null, Version=1", "Tests.Target, SavedListenerTests"},
        {"VirelEngine.UI.Image, VirelEngine.UIModule, Version=0.0.0.0", "VirelEngine.UI.Image, VirelEngine.CoreModule"},
        {"VirelEngine.Object, VirelEngine.Tools", "VirelEngine.Object, VirelEngine.Tools"},
        {"Tests.Target", "Tests.Target"},
        {"", ""},
    };
    SavedListenerArguments* arguments =
        reinterpret_cast<SavedListenerArguments*>(ozmirt_object_new(SavedListenerArguments::s_Class));
    OzmirtMethod* before = FindMethod(SavedListenerArguments::s_Class, "OnBeforeSerialize", 0);
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.stored);
        arguments->objectArgumentTypeName = ozmirt_string_new(row.stored);
        ASSERT_EQ(nullptr, Call(before, arguments).exception);
        EXPECT_EQ(row.tidy, Utf8(arguments->objectArgumentTypeName));
    }
    // A missing name is accepted and stays null; it is not turned into an empty string.
    arguments->objectArgumentTypeName = nullptr;
    ASSERT_EQ(nullptr, Call(before, arguments).exception);
    EXPECT_EQ(nullptr, arguments->objectArgumentTypeName);
}

TEST_F(SavedListeners, TypedRecordsTakeTheirValuesDirectlyOrCheckedFromAnArray)
{
    // A colour listener gets the colour unchanged.
    VirelEventBase* colourEvent = NewEvent(EventOver("VirelEngine", "Color"));
    OzmirtClass* colour = Color::s_Class;
    // The delegate has to be built over the same argument type as the event, here Color, for the
    // runtime listener to match.
    OzmirtClass* colourDelegateClass =
        ozmirt_class_make_generic(GetTypedEventClasses().delegateDefinitions[0], &colour, 1);
    OzmirtObject* colourListener = ozmirt::CreateDelegate(colourDelegateClass, &target->header, s_Targets.onColor);
    ASSERT_EQ(nullptr, Call(colourEvent->header.klass, "AddRuntimeListener", colourEvent, {colourListener}).exception);
    Color value(0.25f, 0.5f, 0.75f, 1.0f);
    EXPECT_EQ("OnColor 0.25 0.5 0.75 1", Raise(colourEvent, {&value}));
    // A stored bool record on a float event ignores the array it is given.
    VirelEventBase* floatEvent = NewEvent(EventOver("System", "Single"));
    AddSaved(floatEvent, target, "OnBool", kBoolArgument)->arguments->boolArgument = true;
    EXPECT_EQ("OnBool true", RaiseFloat(floatEvent, 0.5f));
    // The float was still put into an argument array for the stored record, even though the bool
    // record took its own value.
    EXPECT_NE(nullptr, reinterpret_cast<ArgumentEvent*>(floatEvent)->invokeArgs);

    // The array checks of a float record, alive and with its target destroyed.
    OzmirtClass* single = ozmirt::CorlibClass("System", "Single");
    OzmirtClass* objectClass = ozmirt::CorlibClass("System", "Object");
    float half = 0.5f;
    OzmirtObject* boxedFloat = ozmirt_value_box(single, &half);
    OzmirtObject* text = &ozmirt_string_new("text")->header;
    struct Row
    {
        const char* what;
        OzmirtArray* args;
        bool alive;
        const char* expected;
    };
    // The rows pin the order of the checks. A wrong length or element type throws even when the
    // target is gone, so these come before the liveness check. A null element passes the type
    // check and throws only when it is unboxed for a live target; with the target gone, that point
    // is not reached.
    const Row rows[] = {
        {"the value", ArrayOf(objectClass, {boxedFloat}), true, "OnFloat 0.5"},
        {"no array", nullptr, true, " !System.NullReferenceException"},
        {"two elements", ArrayOf(objectClass, {boxedFloat, boxedFloat}), false, " !System.ArgumentException"},
        {"a string for the float", ArrayOf(objectClass, {text}), false, " !System.ArgumentException"},
        {"null for the float", ArrayOf(objectClass, {nullptr}), true, " !System.NullReferenceException"},
        {"null for the float, target gone", ArrayOf(objectClass, {nullptr}), false, ""},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.what);
        Object* on = NewObject(s_Targets.target, true);
        // The record is bound while its target is alive, and the target is destroyed afterwards if
        // the row asks for it. The test thus covers a target lost after binding, not one refused
        // at creation.
        TypedCallTarget* record = NewTypedCallTarget(&single, 1, &on->header, s_Targets.onFloat);
        ASSERT_NE(nullptr, record);
        on->m_NativeObject = row.alive ? &nativeStandIn : nullptr;
        s_Calls.clear();
        OzmirtObject* exception = Call(record->base.header.klass, "CallWithArray", record, {row.args}).exception;
        std::string text = s_Calls.empty() ? "" : s_Calls[0];
        EXPECT_EQ(row.expected, exception != nullptr ? text + " !" + ClassNameOf(exception) : text);
        if (std::string(row.what) == "a string for the float")
        {
            EXPECT_EQ("Passed argument 'args[0]' is of the wrong type. Type:System.String Expected:System.Single",
                      MessageOf(exception));
        }
    }
}

// Both listeners log the same text, so it is the number of entries that matters: two while the
// runtime listener is attached, one after its delegate is removed. The stored listener is not
// affected by the removal.
TEST_F(SavedListeners, AReferenceEventRaisesItsListenersAndRemovesThemByDelegate)
{
    OzmirtClass* stringClass = ozmirt::CorlibClass("System", "String");
    VirelEventBase* event = NewEvent(EventOver("System", "String"));
    OzmirtClass* delegateClass =
        ozmirt_class_make_generic(GetTypedEventClasses().delegateDefinitions[0], &stringClass, 1);
    OzmirtObject* listener = ozmirt::CreateDelegate(delegateClass, &target->header, s_Targets.onString);
    ASSERT_NE(nullptr, listener);
    ASSERT_EQ(nullptr, Call(event->header.klass, "AddRuntimeListener", event, {listener}).exception);
    AddSaved(event, target, "OnString", kFromEvent);
    OzmirtString* raised = ozmirt_string_new("raised");
    // The string is passed as the object pointer itself, unlike the float and colour raises, which
    // pass the address of a value.
    EXPECT_EQ("OnString raised, OnString raised", Raise(event, {raised}));

    ASSERT_EQ(nullptr, Call(event->header.klass, "RemoveRuntimeListener", event, {listener}).exception);
    EXPECT_EQ("OnString raised", Raise(event, {raised}));
    EXPECT_EQ("System.NullReferenceException",
              ClassNameOf(Call(event->header.klass, "RemoveRuntimeListener", event, {nullptr}).exception));
}
// Two stored listeners are added but one record results. OnPair takes two strings and matches the
// event's types; OnString takes one, so it is left out without an error.
TEST_F(SavedListeners, AnEventOfSeveralReferencesBindsItsSavedListenersToMethodsOfThoseTypes)
{
    OzmirtClass* stringClass = ozmirt::CorlibClass("System", "String");
    OzmirtClass* arguments[] = {stringClass, stringClass};
    OzmirtClass* pairEvent = ozmirt_class_make_generic(GetTypedEventClasses().eventDefinitions[1], arguments, 2);
    ASSERT_NE(nullptr, pairEvent);
    VirelEventBase* event = NewEvent(pairEvent);
    AddSaved(event, target, "OnPair", kFromEvent);
    AddSaved(event, target, "OnString", kFromEvent);
    // Makes the records without raising, so the record can be examined and called on its own
    // below.
    ASSERT_EQ(nullptr, Call(VirelEventBase::s_Class, "PrepareCalls", event).exception);
    ASSERT_EQ(1, event->calls->savedCalls->size);

    OzmirtObject* record = ManagedListAt(event->calls->savedCalls, 0);
    OzmirtClass* objectClass = ozmirt::CorlibClass("System", "Object");
    OzmirtObject* a = &ozmirt_string_new("a")->header;
    OzmirtObject* b = &ozmirt_string_new("b")->header;
    // The record is called directly here and not through Raise, so the log has to be cleared by
    // hand.
    s_Calls.clear();
    EXPECT_EQ(nullptr, Call(record->klass, "CallWithArray", record, {ArrayOf(objectClass, {a, b})}).exception);
    EXPECT_EQ(std::vector<std::string>{"OnPair a b"}, s_Calls);
    // The array must have as many elements as the record has arguments: one string for a pair is
    // refused before OnPair is called.
    EXPECT_EQ("System.ArgumentException",
              ClassNameOf(Call(record->klass, "CallWithArray", record, {ArrayOf(objectClass, {a})}).exception));
}
} // namespace
