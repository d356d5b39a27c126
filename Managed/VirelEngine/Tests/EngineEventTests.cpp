/*
 * Drives PlainEvent and its call records through the managed runtime and checks what ran, in which
 * order, and which exception came out. Listener functions append a word to s_Calls; the fixture's
 * Raise clears that list, invokes the managed Raise and joins the words into one string for
 * comparison. Listeners that change the event while it is being raised reach it through s_Event,
 * so SetUp sets that before a test body runs and TearDown clears it. The listener classes are
 * declared once and shared by the tests, while the event, its listener and their GC handles are
 * made anew for each test.
 */
#include "Managed/VirelEngine/EngineEvent.h"

#include "Kits/ozmirt/OzmirtClassLibrary.h"
#include "Kits/ozmirt/OzmirtDeclare.h"
#include "Managed/VirelEngine/Object.h"
#include "Managed/VirelEngine/Testing/VirelEngineTestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace virelenginetest;
using namespace VirelEngine::Events;
using VirelEngine::Object;

namespace
{
// What the listeners did, in order.
std::vector<std::string> s_Calls;
// The event the listeners below add to and raise again (held by a GC handle while set).
PlainEvent* s_Event = nullptr;
// Entries into AddsBAndRaises since SetUp. Zero marks the outer call; a higher count stops the
// recursion.
int s_NestedRaises = 0;

struct ListenerClasses
{
    // Non-null also means that DeclareListeners has already run.
    OzmirtClass* listener = nullptr; // Tests.Listener : VirelEngine.Object
    OzmirtClass* plainObject = nullptr;
    OzmirtClass* arrayRecord = nullptr; // Tests.ArrayRecord : EventCallTargetBase
    OzmirtMethod* a = nullptr;
    OzmirtMethod* b = nullptr;
    OzmirtMethod* fails = nullptr;
    OzmirtMethod* addsB = nullptr;
    OzmirtMethod* addsBAndRaises = nullptr;
    // Its int parameter has no counterpart in the listener delegate, so binding it must fail.
    OzmirtMethod* takesInt = nullptr;
    OzmirtMethod* onPlainObject = nullptr;
};
ListenerClasses s_Classes;

void A(Object*)
{
    s_Calls.push_back("A");
}
void B(Object*)
{
    s_Calls.push_back("B");
}
void Fails(Object*)
{
    // Recorded before the raise, so the call still shows in the string although the exception ends
    // the raise.
    s_Calls.push_back("fails");
    ozmirt::RaiseManaged("System", "InvalidOperationException", "listener failed");
}
// Declared ahead of its body because the two re-entrant listeners below need it.
OzmirtObject* NewListener(OzmirtMethod* method, Object* target);
void AddsB(Object* self)
{
    s_Calls.push_back("addsB");
    // Runs inside a raise, so the event's calls change while they are being walked.
    PlainEvent::AddRuntimeListener(s_Event, NewListener(s_Classes.b, self));
}
void AddsBAndRaises(Object* self)
{
    s_Calls.push_back(s_NestedRaises == 0 ? "outer" : "nested");
    // The post-increment lets the first entry see 0 and go on; the nested one sees 1 and returns.
    // Without this the raise would call itself without end.
    if (s_NestedRaises++ > 0)
        return;
    // Added before the nested raise, so that raise meets a changed list and has to rebuild it.
    PlainEvent::AddRuntimeListener(s_Event, NewListener(s_Classes.b, self));
    PlainEvent::Raise(s_Event);
}
void TakesInt(Object*, int32_t) {}
void OnPlainObject(OzmirtObject*)
{
    s_Calls.push_back("plain");
}
void ArrayRecordCallWithArray(EventCallTargetBase*, OzmirtArray* args)
{
    // The address goes into the text so that two raises can be compared for using the very same
    // array.
    s_Calls.push_back("array " + std::to_string(ozmirt_array_length(args)) + " " +
                      std::to_string(reinterpret_cast<uintptr_t>(args)));
}

void DeclareListeners()
{
    // s_Classes is static, so later tests in the same process reuse these classes instead of
    // declaring them again.
    if (s_Classes.listener != nullptr)
        return;
    OzmirtImage* image = ozmirt_image_create("EngineEventTests.dll");
    OzmirtType* voidType = ozmirt::TypeOf(ozmirt::CorlibClass("System", "Void"));
    ListenerClasses& c = s_Classes;
    // Adds no fields to Object, so an instance can be used as an Object and given an
    // m_NativeObject.
    c.listener = ozmirt::DeclareClass(image, "Tests", "Listener", Object::s_Class, sizeof(Object));
    c.a = ozmirt::AddInstanceMethod<&A>(c.listener, "A");
    c.b = ozmirt::AddInstanceMethod<&B>(c.listener, "B");
    c.fails = ozmirt::AddInstanceMethod<&Fails>(c.listener, "Fails");
    c.addsB = ozmirt::AddInstanceMethod<&AddsB>(c.listener, "AddsB");
    c.addsBAndRaises = ozmirt::AddInstanceMethod<&AddsBAndRaises>(c.listener, "AddsBAndRaises");
    c.takesInt = ozmirt::AddInstanceMethod<&TakesInt>(c.listener, "TakesInt");
    // Instances are a bare object header. They have no m_NativeObject, so the Object pointer that
    // NewObject returns for one must be cast back and not used for that field.
    c.plainObject = ozmirt::DeclareClass(image, "Tests", "PlainListener", ozmirt::CorlibClass("System", "Object"),
                                         kOzmirtObjectHeaderSize);
    c.onPlainObject = ozmirt::AddInstanceMethod<&OnPlainObject>(c.plainObject, "OnPlain");
    c.arrayRecord =
        ozmirt::DeclareClass(image, "Tests", "ArrayRecord", EventCallTargetBase::s_Class, sizeof(EventCallTargetBase));
    // The signature is spelled out because the native OzmirtArray pointer does not tell the
    // element class, here object[]. The method is virtual so that a raise working on
    // EventCallTargetBase reaches this body.
    ozmirt::AddInstanceMethodTyped<&ArrayRecordCallWithArray>(
        c.arrayRecord, "CallWithArray", voidType,
        {ozmirt::TypeOf(ozmirt_array_class_get(ozmirt::CorlibClass("System", "Object"), 1))},
        kOzmirtMethodAttrPublic | kOzmirtMethodAttrVirtual);
}

OzmirtObject* NewListener(OzmirtMethod* method, Object* target)
{
    // Takes the address of the target's header, so target must not be null. A null listener is
    // added by passing null in place of the delegate.
    return ozmirt::CreateDelegate(EventCallTarget::s_ListenerDelegateClass, &target->header, method);
}

class EngineEvents : public testing::Test
{
protected:
    void SetUp() override
    {
        StartRuntime();
        DeclareListeners();
        s_Calls.clear();
        s_NestedRaises = 0;
        event = reinterpret_cast<PlainEvent*>(ozmirt_object_new(PlainEvent::s_Class));
        // The handle is taken before the constructor runs, so the event stays reachable through
        // whatever is allocated there and later.
        eventHandle = ozmirt_gchandle_new(&event->base.header, 0);
        ASSERT_FALSE(Call(PlainEvent::s_Class, ".ctor", event).exception);
        s_Event = event;
        listener = NewObject(s_Classes.listener);
        // A non-null native pointer makes the listener count as a live engine object; with null
        // its calls would be skipped.
        listener->m_NativeObject = &nativeStandIn;
    }
    void TearDown() override
    {
        // Cleared before the handle is freed, so the static does not point at an event that
        // nothing holds.
        s_Event = nullptr;
        for (uint32_t handle : handles)
            ozmirt_gchandle_free(handle);
        ozmirt_gchandle_free(eventHandle);
    }

    // Allocates without running a constructor and keeps the object reachable until TearDown. The
    // cast to Object is a convenience: callers asking for a record or a plain object cast the
    // result back.
    Object* NewObject(OzmirtClass* klass)
    {
        OzmirtObject* object = ozmirt_object_new(klass);
        handles.push_back(ozmirt_gchandle_new(object, 0));
        return reinterpret_cast<Object*>(object);
    }
    // A failed ASSERT in here leaves Add but not the calling test, which goes on and then fails at
    // its own checks.
    void Add(OzmirtMethod* method, Object* target)
    {
        OzmirtObject* delegate = NewListener(method, target);
        ASSERT_NE(nullptr, delegate);
        ASSERT_EQ(nullptr, Call(PlainEvent::s_Class, "AddRuntimeListener", event, {delegate}).exception);
    }
    // The calls one raise made, and its exception's class ("" for none).
    std::string Raise()
    {
        s_Calls.clear();
        OzmirtObject* exception = Call(PlainEvent::s_Class, "Raise", event).exception;
        std::string text;
        for (const std::string& call : s_Calls)
            text += (text.empty() ? "" : " ") + call;
        // With A and then a failing listener the text is "A fails
        // !System.InvalidOperationException".
        return exception != nullptr ? text + " !" + ClassNameOf(exception) : text;
    }
    OzmirtObject* RemoveCallsFor(Object* target, OzmirtMethod* method)
    {
        // The method handle is a value-type argument and is passed by address, so it needs a local
        // that lives until the call returns. The target is passed as the object itself.
        intptr_t methodValue = reinterpret_cast<intptr_t>(method);
        return Call(VirelEventBase::s_Class, "RemoveCallsFor", event, {target, &methodValue}).exception;
    }

    PlainEvent* event = nullptr;
    uint32_t eventHandle = 0;
    std::vector<uint32_t> handles;
    Object* listener = nullptr;
    int64_t nativeStandIn = 0;
};

TEST_F(EngineEvents, AnEventWithoutListenersCallsNothingAndMakesNoArgumentArray)
{
    EXPECT_EQ("", Raise());
    EXPECT_EQ(nullptr, event->invokeArgs);
    // The constructor has already made the executing list; it is merely empty.
    EXPECT_EQ(0, event->base.calls->executingCalls->size);
    char* name = ozmirt_type_get_assembly_qualified_name(ozmirt_class_get_type(PlainEvent::s_Class));
    EXPECT_EQ(name, Utf8(event->base.typeName));
    // The runtime allocated the name and the caller has to free it.
    ozmirt_free(name);
    EXPECT_EQ("VirelEngine.Events.PlainEvent VirelEngine.Events.PlainEvent",
              Utf8(VirelEventBase::ToString(&event->base)));
}

TEST_F(EngineEvents, RuntimeListenersRunInTheOrderAddedAndLeaveByTargetAndMethod)
{
    Add(s_Classes.a, listener);
    Add(s_Classes.b, listener);
    // A second record for the same target and method is kept, not merged, so A runs twice.
    Add(s_Classes.a, listener);
    EXPECT_EQ("A B A", Raise());
    EXPECT_EQ("A B A", Raise());

    // Both records of A leave; another target's A is not the same listener.
    Object* other = NewObject(s_Classes.listener);
    // Without a native pointer this listener would be skipped, and its missing A would look like a
    // removal.
    other->m_NativeObject = &nativeStandIn;
    Add(s_Classes.a, other);
    EXPECT_EQ(nullptr, RemoveCallsFor(listener, s_Classes.a));
    EXPECT_EQ("B A", Raise());

    // Removing what was never added changes nothing but still rebuilds the executing list.
    EXPECT_EQ(nullptr, RemoveCallsFor(listener, s_Classes.fails));
    EXPECT_TRUE(event->base.calls->needsUpdate);
    ManagedList* executing = event->base.calls->executingCalls;
    EXPECT_EQ("B A", Raise());
    // The same list object is refilled, not replaced by a new one.
    EXPECT_EQ(executing, event->base.calls->executingCalls);
}

TEST_F(EngineEvents, AListenerAddedDuringARaiseIsFirstCalledByTheNextRaise)
{
    Add(s_Classes.addsB, listener);
    // Each raise adds one more B after its own list is settled: the lists walked are [addsB],
    // [addsB, B] and [addsB, B, B].
    EXPECT_EQ("addsB", Raise());
    EXPECT_EQ("addsB B", Raise());
    EXPECT_EQ("addsB B B", Raise());
}

TEST_F(EngineEvents, ANestedRaiseAfterAChangeRebuildsTheListTheOuterRaiseGoesOnOver)
{
    // The outer raise began with two calls yet also reaches B at index 2, so the list's size is
    // read again as the loop advances.
    Add(s_Classes.addsBAndRaises, listener);
    Add(s_Classes.a, listener);
    // The nested raise sees [addsBAndRaises, A, B]; the outer one then goes on at index 1 of
    // that rebuilt list.
    EXPECT_EQ("outer nested A B A B", Raise());
}

TEST_F(EngineEvents, AnExceptionEndsTheRaiseAndANullListenerFailsWhereItStands)
{
    Add(s_Classes.a, listener);
    Add(s_Classes.fails, listener);
    Add(s_Classes.b, listener);
    EXPECT_EQ("A fails !System.InvalidOperationException", Raise());

    EXPECT_EQ(nullptr, RemoveCallsFor(listener, s_Classes.fails));
    EXPECT_EQ(nullptr, RemoveCallsFor(listener, s_Classes.b));
    // Adding null succeeds; the failure is put off until a raise reaches it. The calls are then
    // [A, null, B], so A runs and B does not.
    ASSERT_EQ(nullptr, Call(PlainEvent::s_Class, "AddRuntimeListener", event, {nullptr}).exception);
    Add(s_Classes.b, listener);
    EXPECT_EQ("A !System.NullReferenceException", Raise());
}

TEST_F(EngineEvents, ListenersOfDestroyedEngineObjectsAreSkippedOthersAreCalled)
{
    // Its m_NativeObject is left null, which is how a destroyed engine object looks to the event.
    Object* destroyed = NewObject(s_Classes.listener);
    Add(s_Classes.a, destroyed);
    Add(s_Classes.b, listener);
    OzmirtObject* plain = reinterpret_cast<OzmirtObject*>(NewObject(s_Classes.plainObject));
    ASSERT_EQ(nullptr,
              Call(PlainEvent::s_Class, "AddRuntimeListener", event,
                   {ozmirt::CreateDelegate(EventCallTarget::s_ListenerDelegateClass, plain, s_Classes.onPlainObject)})
                  .exception);
    EXPECT_EQ("B plain", Raise());
    // The listener is already registered, so this shows that the native pointer is tested at raise
    // time and not when adding.
    listener->m_NativeObject = nullptr;
    EXPECT_EQ("plain", Raise());
}

TEST_F(EngineEvents, ARecordOfAnotherKindGetsTheEventsOneEmptyArgumentArray)
{
    // Goes in through AddCall with no delegate, so the raise has to use the general CallWithArray
    // route.
    EventCallTargetBase* record = reinterpret_cast<EventCallTargetBase*>(NewObject(s_Classes.arrayRecord));
    ASSERT_EQ(nullptr, Call(VirelEventBase::s_Class, "AddCall", event, {record}).exception);
    const std::string first = Raise();
    ASSERT_NE(nullptr, event->invokeArgs);
    const std::string expected = "array 0 " + std::to_string(reinterpret_cast<uintptr_t>(event->invokeArgs));
    EXPECT_EQ(expected, first);
    // The second raise passes the array that the first one made and the event kept.
    EXPECT_EQ(expected, Raise());
}

TEST_F(EngineEvents, ACallRecordRefusesAMissingTargetOrMethodAndAMethodItCannotBind)
{
    struct Row
    {
        const char* what;
        bool withTarget;
        OzmirtMethod* method;
        const char* exception;
        // Null where the exception's parameter name is not checked.
        const char* parameter;
    };
    const Row rows[] = {
        {"no target", false, s_Classes.a, "System.ArgumentNullException", "target"},
        {"neither: the target is tested first", false, nullptr, "System.ArgumentNullException", "target"},
        {"no method", true, nullptr, "System.ArgumentNullException", "function"},
        {"a parameter the delegate lacks", true, s_Classes.takesInt, "System.ArgumentException", nullptr},
    };
    // Looked up on ArgumentException, from which ArgumentNullException derives, so one getter
    // serves both kinds.
    OzmirtMethod* paramName = FindMethod(ozmirt::CorlibClass("System", "ArgumentException"), "get_ParamName", 0);
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.what);
        OzmirtObject* record = reinterpret_cast<OzmirtObject*>(NewObject(EventCallTarget::s_Class));
        intptr_t method = reinterpret_cast<intptr_t>(row.method);
        OzmirtObject* exception = Call(FindMethod(EventCallTarget::s_Class, ".ctor", 2), record,
                                       {row.withTarget ? &listener->header : nullptr, &method})
                                      .exception;
        EXPECT_EQ(row.exception, ClassNameOf(exception));
        if (row.parameter != nullptr)
        {
            EXPECT_EQ(row.parameter, Utf8(reinterpret_cast<OzmirtString*>(Call(paramName, exception).reference)));
        }
    }

    // The same constructor with a live target and a matching method succeeds, and the record it
    // fills can be added and raised.
    OzmirtObject* record = reinterpret_cast<OzmirtObject*>(NewObject(EventCallTarget::s_Class));
    intptr_t method = reinterpret_cast<intptr_t>(s_Classes.a);
    ASSERT_EQ(nullptr, Call(FindMethod(EventCallTarget::s_Class, ".ctor", 2), record, {listener, &method}).exception);
    ASSERT_EQ(nullptr, Call(VirelEventBase::s_Class, "AddCall", event, {record}).exception);
    EXPECT_EQ("A", Raise());
}
} // namespace
