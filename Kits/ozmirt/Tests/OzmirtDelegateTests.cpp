/*
 * Checks delegates from creation through combination, removal and invocation to changes of a
 * delegate field by several threads and asynchronous calls. The bound methods add numbers to
 * s_Calls that encode the method, the target and the argument, so a list of numbers shows exactly
 * what ran and in which order. The tests reach the delegate functions through static methods of a
 * managed Holder class, so that what they raise comes back as an exception of the runtime invoke.
 * TakeCalls empties the shared list between checks. The asynchronous cases use a further delegate
 * class that returns a value.
 */
#include "Kits/ozmirt/OzmirtClassLibrary.h"
#include "Kits/ozmirt/Tests/OzmirtTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <thread>
#include <vector>

namespace
{
using namespace ozmirt_test;

// Target of the instance methods. The id goes into the recorded numbers, so targets of the same
// class can be told apart.
struct Recorder
{
    OzmirtObject header;
    int32_t id;
    static OzmirtClass* s_Class;
};
OzmirtClass* Recorder::s_Class = nullptr;

// Its handler is the kind of field an event is kept in: null while empty, and changed by address
// through the add and remove functions.
struct Holder
{
    OzmirtObject header;
    OzmirtObject* handler;
};

struct Delegates
{
    OzmirtClass* intHandler;
    OzmirtClass* otherHandler;
    OzmirtClass* holder;
    OzmirtMethod* note;
    OzmirtMethod* noteStatic;
    OzmirtMethod* noteVirtual;
    OzmirtMethod* noteVirtualDerived;
    OzmirtMethod* throwing;
    OzmirtMethod* wrongParameter;
    OzmirtClass* derivedRecorder;
};
Delegates s_D;

// Needed because the asynchronous calls record from threads other than the test's own.
std::mutex s_CallsLock;
std::vector<int32_t> s_Calls;

void Record(int32_t value)
{
    std::lock_guard<std::mutex> lock(s_CallsLock);
    s_Calls.push_back(value);
}
// Takes the list and empties it under one lock, so a call recorded at the same time lands either
// in this result or in the next, never in neither.
std::vector<int32_t> TakeCalls()
{
    std::lock_guard<std::mutex> lock(s_CallsLock);
    std::vector<int32_t> calls;
    calls.swap(s_Calls);
    return calls;
}

// Target 3 called with 7 records 307. The other methods use other forms, so the number also tells
// which one ran.
void Note(Recorder* self, int32_t value)
{
    Record(self->id * 100 + value);
}
// Has no target, so it records the negated argument: 7 gives -7.
void NoteStatic(int32_t value)
{
    Record(-value);
}
// The base version multiplies by 1000 and the override by 10000; a recorder with id 4 called with
// 7 gives 4007 or 40007, depending on which of the two was bound.
void NoteVirtual(Recorder* self, int32_t value)
{
    Record(self->id * 1000 + value);
}
void NoteVirtualDerived(Recorder* self, int32_t value)
{
    Record(self->id * 10000 + value);
}
// Records nothing, so that a call of it shows only through the exception and through the members
// that did not run after it.
void Throwing(Recorder*, int32_t)
{
    ozmirt::RaiseManaged("System", "InvalidOperationException", "listener failed");
}
// Exists to be refused: it takes a float where the delegate passes an int32.
void WrongParameter(Recorder*, float) {}

// A derived recorder may be made here too, because its class is declared with the same size and
// the id lies at the same offset.
Recorder* NewRecorder(int32_t id, OzmirtClass* klass = nullptr)
{
    Recorder* recorder = reinterpret_cast<Recorder*>(ozmirt_object_new(klass != nullptr ? klass : Recorder::s_Class));
    recorder->id = id;
    return recorder;
}

// Managed entry points the tests call through the runtime, as the engine's managed code would.
OzmirtObject* Bind(OzmirtObject* target, int32_t which)
{
    // The tests pick the method by its place here: 0 note, 1 static, 2 virtual, 3 throwing, 4
    // wrong parameter. The override is left out, as binding number 2 to a derived target must find
    // it.
    OzmirtMethod* methods[] = {s_D.note, s_D.noteStatic, s_D.noteVirtual, s_D.throwing, s_D.wrongParameter};
    return ozmirt::CreateDelegate(s_D.intHandler, target, methods[which]);
}
OzmirtObject* Combine(OzmirtObject* a, OzmirtObject* b)
{
    return ozmirt::DelegateCombine(a, b);
}
OzmirtObject* Remove(OzmirtObject* a, OzmirtObject* b)
{
    return ozmirt::DelegateRemove(a, b);
}
void Invoke(OzmirtObject* d, int32_t value)
{
    // A value argument is handed to the delegate by its address.
    void* arguments[] = {&value};
    ozmirt::InvokeDelegate(d, arguments);
}
void AddToHolder(Holder* holder, OzmirtObject* d)
{
    // Gets the address of the field, since the function must replace the reference in it, and the
    // delegate class that the field accepts.
    ozmirt::AddToDelegateField(&holder->handler, d, s_D.intHandler);
}
void RemoveFromHolder(Holder* holder, OzmirtObject* d)
{
    ozmirt::RemoveFromDelegateField(&holder->handler, d, s_D.intHandler);
}
// Each of the racing threads adds delegates of its own targets and removes every other one.
void AddAndRemoveMany(Holder* holder, int32_t thread)
{
    constexpr int32_t kPerThread = 50;
    std::vector<uint32_t> handles;
    for (int32_t i = 0; i < kPerThread; ++i)
    {
        // Ids are distinct across threads: thread 0 uses 0 to 49, thread 1 uses 50 to 99, and so
        // on. An entry that is lost or left over can thus be named.
        OzmirtObject* d =
            ozmirt::CreateDelegate(s_D.intHandler, &NewRecorder(thread * kPerThread + i)->header, s_D.note);
        ozmirt::AddToDelegateField(&holder->handler, d, s_D.intHandler);
        // Removes the delegate just added for odd i. As 50 is even, these are the odd ids, and
        // each thread leaves 25 even ones.
        if (i % 2 == 1)
            ozmirt::RemoveFromDelegateField(&holder->handler, d, s_D.intHandler);
    }
}

OzmirtObject* Call(const char* name, std::initializer_list<void*> arguments, OzmirtObject** exception)
{
    // Copied because the elements of an initializer list are constant, while the invoke takes an
    // array it may write to.
    std::vector<void*> list(arguments);
    return ozmirt_runtime_invoke(MethodNamed(s_D.holder, name), nullptr, list.data(), exception);
}

class OzmirtDelegateTest : public testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        OzmirtImage* image = NewImageOnce("DelegateTest.dll");
        if (image == nullptr)
            return;
        OzmirtClass* object = Corlib("System", "Object");
        OzmirtType* voidType = ozmirt::TypeOf(Corlib("System", "Void"));
        OzmirtType* int32Type = ozmirt::TypeOf(Corlib("System", "Int32"));
        s_D.intHandler = ozmirt::DeclareDelegate(image, "Kit.Delegates", "IntHandler", voidType, {int32Type});
        // Has the same signature as IntHandler, so a refusal to mix the two can only come from the
        // class.
        s_D.otherHandler = ozmirt::DeclareDelegate(image, "Kit.Delegates", "OtherHandler", voidType, {int32Type});
        Recorder::s_Class = ozmirt::DeclareClass(image, "Kit.Delegates", "Recorder", object, sizeof(Recorder));
        s_D.derivedRecorder =
            ozmirt::DeclareClass(image, "Kit.Delegates", "DerivedRecorder", Recorder::s_Class, sizeof(Recorder));
        s_D.note = ozmirt::AddInstanceMethod<&Note>(Recorder::s_Class, "Note");
        s_D.noteStatic = ozmirt::AddStaticMethod<&NoteStatic>(Recorder::s_Class, "NoteStatic");
        const uint32_t virtualFlags = kOzmirtMethodAttrPublic | kOzmirtMethodAttrVirtual;
        s_D.noteVirtual = ozmirt::AddInstanceMethod<&NoteVirtual>(Recorder::s_Class, "NoteVirtual", virtualFlags);
        // Declared under the name and signature of the base method and also virtual, which makes
        // it the override.
        s_D.noteVirtualDerived =
            ozmirt::AddInstanceMethod<&NoteVirtualDerived>(s_D.derivedRecorder, "NoteVirtual", virtualFlags);
        s_D.throwing = ozmirt::AddInstanceMethod<&Throwing>(Recorder::s_Class, "Throwing");
        s_D.wrongParameter = ozmirt::AddInstanceMethod<&WrongParameter>(Recorder::s_Class, "WrongParameter");
        s_D.holder = ozmirt::DeclareClass(image, "Kit.Delegates", "Holder", object, sizeof(Holder));
        ozmirt::AddStaticMethod<&Bind>(s_D.holder, "Bind");
        ozmirt::AddStaticMethod<&Combine>(s_D.holder, "Combine");
        ozmirt::AddStaticMethod<&Remove>(s_D.holder, "Remove");
        ozmirt::AddStaticMethod<&Invoke>(s_D.holder, "Invoke");
        // The delegate parameter is declared as plain Object, so a delegate of the wrong class
        // gets as far as the check made for the field.
        ozmirt::AddStaticMethodTyped<&AddToHolder>(s_D.holder, "AddToHolder", voidType,
                                                   {ozmirt::TypeOf(s_D.holder), ozmirt::TypeOf(object)});
        ozmirt::AddStaticMethodTyped<&RemoveFromHolder>(s_D.holder, "RemoveFromHolder", voidType,
                                                        {ozmirt::TypeOf(s_D.holder), ozmirt::TypeOf(object)});
        ozmirt::AddStaticMethodTyped<&AddAndRemoveMany>(s_D.holder, "AddAndRemoveMany", voidType,
                                                        {ozmirt::TypeOf(s_D.holder), int32Type});
    }

    OzmirtObject* Bound(OzmirtObject* target, int32_t which, OzmirtObject** exception = nullptr)
    {
        // Takes the exception of callers that did not ask for it; they see just a null delegate.
        OzmirtObject* ignored = nullptr;
        return Call("Bind", {target, &which}, exception != nullptr ? exception : &ignored);
    }
    OzmirtObject* Combined(OzmirtObject* a, OzmirtObject* b)
    {
        OzmirtObject* exception = nullptr;
        OzmirtObject* result = Call("Combine", {a, b}, &exception);
        EXPECT_EQ(nullptr, exception);
        return result;
    }
    OzmirtObject* Removed(OzmirtObject* a, OzmirtObject* b)
    {
        OzmirtObject* exception = nullptr;
        OzmirtObject* result = Call("Remove", {a, b}, &exception);
        EXPECT_EQ(nullptr, exception);
        return result;
    }
    // Clears what earlier calls left, invokes, and returns what this call recorded. Members that
    // ran before an exception are still in the result.
    std::vector<int32_t> Invoked(OzmirtObject* d, int32_t value, OzmirtObject** exception = nullptr)
    {
        OzmirtObject* ignored = nullptr;
        TakeCalls();
        Call("Invoke", {d, &value}, exception != nullptr ? exception : &ignored);
        return TakeCalls();
    }
};

TEST_F(OzmirtDelegateTest, CreationBindsMatchingMethodsAndRefusesOthers)
{
    OzmirtObject* recorder = &NewRecorder(3)->header;
    OzmirtObject* derived = &NewRecorder(4, s_D.derivedRecorder)->header;
    EXPECT_EQ(std::vector<int32_t>{307}, Invoked(Bound(recorder, 0), 7));
    EXPECT_EQ(std::vector<int32_t>{-7}, Invoked(Bound(nullptr, 1), 7));
    // A virtual method is bound to the target's override.
    OzmirtObject* overridden = Bound(derived, 2);
    EXPECT_EQ(std::vector<int32_t>{40007}, Invoked(overridden, 7));
    // Beyond the number 40007, the delegate itself must name the override as its method, although
    // the base method was asked for.
    EXPECT_EQ(s_D.noteVirtualDerived, ozmirt::DelegateGetMethod(overridden));
    EXPECT_EQ(derived, ozmirt::DelegateGetTarget(overridden));

    struct Refused
    {
        const char* what;
        OzmirtObject* target;
        int32_t which;
    };
    // Each row breaks one condition of binding and must end in the same exception and message,
    // with no delegate returned.
    const Refused refused[] = {
        {"parameter of another type", recorder, 4},
        {"instance method without target", nullptr, 0},
        {"static method with a target", recorder, 1},
        {"target of an unrelated class", &ozmirt_string_new("text")->header, 0},
    };
    for (const Refused& row : refused)
    {
        SCOPED_TRACE(row.what);
        OzmirtObject* exception = nullptr;
        EXPECT_EQ(nullptr, Bound(row.target, row.which, &exception));
        EXPECT_EQ("ArgumentException", ClassNameOf(exception));
        EXPECT_EQ("Cannot bind to the target method because its signature or security transparency is not "
                  "compatible with that of the delegate type.",
                  ToText(ozmirt_exception_get_message(exception)));
    }
}

TEST_F(OzmirtDelegateTest, CombinationCallsInOrderAndRemovalTakesTheLastOccurrence)
{
    OzmirtObject* a = Bound(&NewRecorder(1)->header, 0);
    OzmirtObject* b = Bound(&NewRecorder(2)->header, 0);
    OzmirtObject* c = Bound(nullptr, 1);
    // Members a, b, c, a; called with 1 they record 101, 201, -1 and 101. The first member appears
    // twice so that removal has a choice to make.
    OzmirtObject* abca = Combined(Combined(Combined(a, b), c), a);
    EXPECT_EQ((std::vector<int32_t>{101, 201, -1, 101}), Invoked(abca, 1));
    EXPECT_EQ(4u, ozmirt_array_length(ozmirt::DelegateGetInvocationList(abca)));

    struct Row
    {
        const char* what;
        OzmirtObject* removed;
        std::vector<int32_t> calls;
    };
    // Removing b and c together works because they are neighbours in that order, leaving both a's.
    // The pair c, b does not occur in that order, so nothing is removed. A new delegate on the
    // same static method counts as equal to c.
    const Row rows[] = {
        {"last of two", a, {101, 201, -1}},
        {"a run of members", Combined(b, c), {101, 101}},
        {"a run not in the list", Combined(c, b), {101, 201, -1, 101}},
        {"an equal delegate made apart", Bound(nullptr, 1), {101, 201, 101}},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.what);
        // Each row starts again from the full list, so this also relies on removal leaving the
        // original delegate unchanged.
        EXPECT_EQ(row.calls, Invoked(Removed(abca, row.removed), 1));
    }
    // Combining with null gives back the other delegate itself, not a copy.
    EXPECT_EQ(abca, Combined(abca, nullptr));
    EXPECT_EQ(b, Combined(nullptr, b));
    // Removing the last member leaves null rather than an empty delegate, and with one member left
    // that member itself is returned.
    EXPECT_EQ(nullptr, Removed(a, a));
    EXPECT_EQ(b, Removed(Combined(a, b), a));
    EXPECT_TRUE(ozmirt::DelegateEquals(Combined(a, b), Combined(a, b)));
    // The same members in another order make a different delegate.
    EXPECT_FALSE(ozmirt::DelegateEquals(Combined(a, b), Combined(b, a)));
}

TEST_F(OzmirtDelegateTest, FailuresOfCombinationAndCalls)
{
    OzmirtObject* a = Bound(&NewRecorder(1)->header, 0);
    OzmirtObject* failing = Bound(&NewRecorder(2)->header, 3);
    OzmirtObject* exception = nullptr;
    // A member that raises stops the rest.
    EXPECT_EQ(std::vector<int32_t>{101}, Invoked(Combined(Combined(a, failing), a), 1, &exception));
    EXPECT_EQ("listener failed", ToText(ozmirt_exception_get_message(exception)));
    Invoked(nullptr, 1, &exception);
    EXPECT_EQ("NullReferenceException", ClassNameOf(exception));

    // Has neither target nor method; that is enough here, as it is refused for its class before
    // anything could be called.
    OzmirtObject* other = ozmirt_object_new(s_D.otherHandler);
    Call("Combine", {a, other}, &exception);
    EXPECT_EQ("Delegates must be of the same type.", ToText(ozmirt_exception_get_message(exception)));
    // A field of one delegate class refuses a delegate of another.
    Holder* holder = reinterpret_cast<Holder*>(ozmirt_object_new(s_D.holder));
    Call("AddToHolder", {holder, other}, &exception);
    EXPECT_EQ("InvalidCastException", ClassNameOf(exception));
    // The refused add must leave the field as it was.
    EXPECT_EQ(nullptr, holder->handler);
    Call("AddToHolder", {holder, a}, &exception);
    EXPECT_EQ(a, holder->handler);
    Call("RemoveFromHolder", {holder, a}, &exception);
    // The variable held the cast failure from before, so this also relies on a successful invoke
    // setting it back to null.
    EXPECT_EQ(nullptr, exception);
    EXPECT_EQ(nullptr, holder->handler);
}

TEST_F(OzmirtDelegateTest, ConcurrentAddAndRemoveLoseNothing)
{
    constexpr int32_t kThreads = 4;
    Holder* holder = reinterpret_cast<Holder*>(ozmirt_object_new(s_D.holder));
    // Keeps the holder reachable while the threads work on it, until it is freed after the last
    // check.
    const uint32_t keep = ozmirt_gchandle_new(&holder->header, 0);
    std::vector<std::thread> threads;
    for (int32_t t = 0; t < kThreads; ++t)
        threads.emplace_back(
            [holder, t]
            {
                OzmirtThread* thread = ozmirt_thread_attach(ozmirt_get_root_domain());
                OzmirtObject* exception = nullptr;
                // The argument is passed by address and the captured t is constant, so each thread
                // gets a variable of its own.
                int32_t index = t;
                Call("AddAndRemoveMany", {holder, &index}, &exception);
                EXPECT_EQ(nullptr, exception);
                ozmirt_thread_detach(thread);
            });
    // The handler may be read only once all threads are finished; before that the list is still
    // changing.
    for (std::thread& thread : threads)
        thread.join();
    std::vector<int32_t> calls = Invoked(holder->handler, 0);
    // The order depends on how the threads took turns, so only the set of entries can be compared.
    std::sort(calls.begin(), calls.end());
    std::vector<int32_t> expected;
    // The 50 repeats the count in AddAndRemoveMany and must change with it. With four threads this
    // expects the even ids from 0 to 198, one hundred entries, each recorded as id * 100 since the
    // argument is 0.
    for (int32_t id = 0; id < kThreads * 50; id += 2)
        expected.push_back(id * 100);
    EXPECT_EQ(expected, calls);
    ozmirt_gchandle_free(keep);
}
} // namespace

namespace
{
std::thread::id s_AddThread;
// Notes the thread it runs on, so that the test can tell an asynchronous call from one made in
// place.
int32_t Add(int32_t a, int32_t b)
{
    s_AddThread = std::this_thread::get_id();
    return a + b;
}
OzmirtObject* s_CompletedResult = nullptr;
bool s_CompletedInCallback = false;
// Asks the result from inside the callback whether it is complete, because by the time the test
// could ask, a wrong order would no longer show.
void OnCompleted(OzmirtObject* result)
{
    s_CompletedResult = result;
    OzmirtMethod* isCompleted = MethodNamed(ozmirt_object_get_class(result), "get_IsCompleted");
    OzmirtObject* exception = nullptr;
    OzmirtObject* boxed = ozmirt_runtime_invoke(isCompleted, result, nullptr, &exception);
    // Stays false if the property raised or returned nothing, so a failed query is not taken for a
    // completed call.
    s_CompletedInCallback = exception == nullptr && boxed != nullptr && *static_cast<bool*>(ozmirt_object_unbox(boxed));
}

struct AsyncDelegates
{
    OzmirtClass* adder = nullptr;
    OzmirtMethod* add = nullptr;
    OzmirtMethod* onCompleted = nullptr;
};
// Declares the classes at the first request and returns the same ones afterwards; a set adder
// marks them as made.
const AsyncDelegates& GetAsyncDelegates()
{
    static AsyncDelegates a;
    if (a.adder != nullptr)
        return a;
    OzmirtImage* image = NewImageOnce("AsyncDelegateTest.dll");
    OzmirtType* int32Type = ozmirt::TypeOf(Corlib("System", "Int32"));
    a.adder = ozmirt::DeclareDelegate(image, "Kit.Delegates", "Adder", int32Type, {int32Type, int32Type});
    OzmirtClass* functions =
        ozmirt::DeclareClass(image, "Kit.Delegates", "Functions", Corlib("System", "Object"), sizeof(OzmirtObject));
    a.add = ozmirt::AddStaticMethod<&Add>(functions, "Add");
    // The parameter type is spelled out as IAsyncResult, since the C++ signature shows just an
    // object while AsyncCallback needs that type.
    a.onCompleted =
        ozmirt::AddStaticMethodTyped<&OnCompleted>(functions, "OnCompleted", ozmirt::TypeOf(Corlib("System", "Void")),
                                                   {ozmirt::TypeOf(Corlib("System", "IAsyncResult"))});
    return a;
}

// BeginInvoke with the values, a callback and a state; the IAsyncResult (or null and the exception).
OzmirtObject* Begin(OzmirtObject* d, std::vector<void*> values, OzmirtObject* callback, OzmirtObject* state,
                    OzmirtObject** exception)
{
    // BeginInvoke takes the delegate's own arguments first, then the callback and the state, so
    // the two are appended last. The vector is passed by value, which leaves the caller's list
    // alone.
    values.push_back(callback);
    values.push_back(state);
    return ozmirt_runtime_invoke(MethodNamed(ozmirt_object_get_class(d), "BeginInvoke"), d, values.data(), exception);
}
// Goes through the delegate d, which need not be the one that began the call; the tests use this
// to check that a foreign result is refused. A returned value comes boxed.
OzmirtObject* End(OzmirtObject* d, OzmirtObject* result, OzmirtObject** exception)
{
    void* arguments[] = {result};
    return ozmirt_runtime_invoke(MethodNamed(ozmirt_object_get_class(d), "EndInvoke"), d, arguments, exception);
}
} // namespace

TEST_F(OzmirtDelegateTest, BeginInvokeRunsTheCallOnAThreadOfItsOwnAndEndInvokeGivesItsResult)
{
    const AsyncDelegates& a = GetAsyncDelegates();
    ASSERT_NE(nullptr, a.adder);
    OzmirtObject* adder = ozmirt::CreateDelegate(a.adder, nullptr, a.add);
    OzmirtObject* callback = ozmirt::CreateDelegate(Corlib("System", "AsyncCallback"), nullptr, a.onCompleted);
    ASSERT_NE(nullptr, callback);
    OzmirtObject* state = &ozmirt_string_new("state")->header;
    int32_t x = 2, y = 40;
    // Cleared so that what is checked later was written by this call.
    s_AddThread = std::thread::id();
    s_CompletedResult = nullptr;
    OzmirtObject* exception = nullptr;
    OzmirtObject* result = Begin(adder, {&x, &y}, callback, state, &exception);
    ASSERT_EQ(nullptr, exception) << ClassNameOf(exception);
    ASSERT_NE(nullptr, result);
    EXPECT_TRUE(ozmirt_class_is_subclass_of(ozmirt_object_get_class(result), Corlib("System", "IAsyncResult"), 1));
    // The arguments were copied: changing them now changes nothing.
    x = 1000;
    OzmirtObject* sum = End(adder, result, &exception);
    ASSERT_EQ(nullptr, exception) << ClassNameOf(exception);
    ASSERT_NE(nullptr, sum);
    // 2 + 40 gives 42; had the call read x after the change, the sum would be 1040.
    EXPECT_EQ(42, *static_cast<int32_t*>(ozmirt_object_unbox(sum)));
    EXPECT_NE(std::this_thread::get_id(), s_AddThread);
    // These two checks rely on the callback having finished by the time EndInvoke returns.
    EXPECT_EQ(result, s_CompletedResult);
    EXPECT_TRUE(s_CompletedInCallback);
    OzmirtObject* given = ozmirt_runtime_invoke(MethodNamed(ozmirt_object_get_class(result), "get_AsyncState"), result,
                                                nullptr, &exception);
    // The state comes back as the same object, not as a copy.
    EXPECT_EQ(state, given);
}

TEST_F(OzmirtDelegateTest, EndInvokeRaisesTheCallsExceptionAndRefusesWhatIsNotItsOwn)
{
    OzmirtObject* throwing = Bound(&NewRecorder(5)->header, 3);
    OzmirtObject* note = Bound(&NewRecorder(6)->header, 0);
    int32_t value = 1;
    OzmirtObject* exception = nullptr;
    OzmirtObject* failed = Begin(throwing, {&value}, nullptr, nullptr, &exception);
    // The start succeeds although the method raises: the exception is kept for EndInvoke, which
    // raises it with its own class and message.
    ASSERT_NE(nullptr, failed);
    End(throwing, failed, &exception);
    EXPECT_EQ("InvalidOperationException", ClassNameOf(exception));
    EXPECT_EQ("listener failed", ToText(ozmirt_exception_get_message(exception)));

    // Emptied so that the last check sees only the call started next.
    TakeCalls();
    OzmirtObject* done = Begin(note, {&value}, nullptr, nullptr, &exception);
    ASSERT_NE(nullptr, done);
    struct Row
    {
        const char* what;
        OzmirtObject* delegate;
        OzmirtObject* result;
        const char* exceptionClass;
    };
    // The order matters: the foreign delegate's attempt must not use up the result, so its
    // rightful end still succeeds in the third row, and only the repeat is refused. The text
    // "(none)" is the class name given for no exception.
    const Row rows[] = {
        {"another delegate's result", throwing, done, "InvalidOperationException"},
        {"no result", note, nullptr, "ArgumentNullException"},
        {"its own result", note, done, "(none)"},
        {"its own result a second time", note, done, "InvalidOperationException"},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.what);
        exception = nullptr;
        End(row.delegate, row.result, &exception);
        EXPECT_EQ(row.exceptionClass, ClassNameOf(exception));
    }
    // Target 6 called with 1 gives 601, recorded once; none of the four attempts to end the call
    // ran it again.
    EXPECT_EQ(std::vector<int32_t>{601}, TakeCalls());
}
