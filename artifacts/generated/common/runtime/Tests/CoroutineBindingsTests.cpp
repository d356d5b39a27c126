// The receiver rules of the coroutine bindings: the routine is checked first, then the receiver,
// which must be a script component.
#include "Kits/ozmirt/OzmirtDeclare.h"
#include "Runtime/Core/Testing/ConsoleCapture.h"
#include "Runtime/Objects/GameObject.h"
#include "Runtime/ScriptComponents/Coroutine.h"
#include "Runtime/ScriptComponents/MonoBehaviour.h"
#include "Runtime/ScriptComponents/Testing/ScriptsTestAssembly.h"
#include "Runtime/ScriptComponents/Testing/ScriptsTestSupport.h"
#include "artifacts/generated/common/runtime/Tests/BindingTestSupport.h"

#include <gtest/gtest.h>

namespace
{
// BindingsTests.Counter: an enumerator that counts its MoveNext calls and yields null until its
// limit is reached.
struct CounterEnumerator
{
    // The header has to stay the first member: ozmirt_object_new returns a pointer to it,
    // NewCounter casts that pointer to the whole struct, and the tests pass &counter->header back
    // as the object.
    OzmirtObject header;
    int32_t m_Calls;
    int32_t m_Limit;
};

bool CounterMoveNext(CounterEnumerator* self)
{
    // The count goes up before the comparison, so the call that ends the enumeration is counted
    // too. With a limit of 0 the first call makes m_Calls 1, and 1 <= 0 is false: finished after
    // one call. With a limit of 2 the results are true, true, false.
    return ++self->m_Calls <= self->m_Limit;
}

OzmirtObject* CounterCurrent(CounterEnumerator*)
{
    // A null current value asks for nothing but the next frame, which is why a running counter
    // moves exactly one step per frame.
    return nullptr;
}

OzmirtClass* CounterClass()
{
    static OzmirtClass* s_Class = nullptr;
    // The class is declared on the first call and reused afterwards, so all counters share one
    // class and the image is not created twice.
    if (s_Class == nullptr)
    {
        OzmirtImage* image = ozmirt_image_create("CoroutineBindingsTests.dll");
        // The instance size covers the header and both counters. Were it smaller, writing m_Limit
        // would run past the allocated object.
        s_Class = ozmirt::DeclareClass(image, "BindingsTests", "Counter", ozmirt::CorlibClass("System", "Object"),
                                       int32_t(sizeof(CounterEnumerator)));
        ozmirt::AddInterface(s_Class, ozmirt::CorlibClass("System.Collections", "IEnumerator"));
        ozmirt::AddInstanceMethod<&CounterMoveNext>(s_Class, "MoveNext");
        ozmirt::AddInstanceMethod<&CounterCurrent>(s_Class, "get_Current");
    }
    return s_Class;
}

CounterEnumerator* NewCounter(int32_t limit)
{
    // Only the limit is written here. The counts the tests expect rely on a new object's fields
    // starting at zero, so a fresh counter has m_Calls at 0.
    CounterEnumerator* counter = reinterpret_cast<CounterEnumerator*>(ozmirt_object_new(CounterClass()));
    counter->m_Limit = limit;
    return counter;
}

using bindingstest::Raised;
using bindingstest::RunAsManaged;

// The native forms take the receiver as their first argument, ahead of the parameters named in the
// managed signature. Resolve hands back a pointer of the type asked for, so these typedefs have to
// agree with the signature strings by hand.
typedef OzmirtObject* (*StartFunction)(OzmirtObject*, OzmirtObject*);
typedef void (*StopFunction)(OzmirtObject*, OzmirtObject*);
typedef void (*ReleaseFunction)(OzmirtObject*);

class CoroutineBindingsTest : public bindingstest::BindingTest
{
};

TEST_F(CoroutineBindingsTest, TheRoutineIsCheckedBeforeTheReceiverAndTheReceiverMustBeAScript)
{
    StartFunction start = bindingstest::Resolve<StartFunction>(
        "VirelEngine.MonoBehaviour::StartCoroutine_Auto_Internal(System.Collections.IEnumerator)");
    StopFunction stopByEnumerator = bindingstest::Resolve<StopFunction>(
        "VirelEngine.MonoBehaviour::StopCoroutineViaEnumerator_Auto(System.Collections.IEnumerator)");
    StopFunction stop =
        bindingstest::Resolve<StopFunction>("VirelEngine.MonoBehaviour::StopCoroutine_Auto(VirelEngine.Coroutine)");
    ASSERT_TRUE(start != nullptr && stopByEnumerator != nullptr && stop != nullptr);

    const scriptstest::Assemblies& classes = scriptstest::Get();
    GameObject* go = MakeGameObject("Holder");
    OzmirtObject* script = Managed(scriptstest::AddScriptComponent(*go, classes.game.mover));
    ASSERT_NE(nullptr, script);
    OzmirtObject* notAScript = Managed(go);
    // A plain object is enough as the routine: the start cases are refused before it could be
    // stepped, and the stop case on a script accepts a routine that was never started.
    OzmirtObject* routine = ozmirt_object_new(classes.game.plain);
    // A Coroutine wrapper whose record is gone counts as no coroutine.
    OzmirtObject* emptyCoroutine = ozmirt_object_new(scriptstest::EnsureCoreClass(
        "Coroutine", ozmirt::CorlibClass("System", "Object"), kOzmirtObjectHeaderSize + int32_t(sizeof(void*))));

    // Both failures raise the same exception class and differ only in the message. "(null)" marks
    // a missing routine or coroutine and the empty message a missing receiver, so the expected
    // value shows which check came first.
    const Raised nullArgument = {"System.NullReferenceException", "(null)", ""};
    const Raised nullReceiver = {"System.NullReferenceException", "", ""};
    const Raised notStarted = {"System.ArgumentException", "Coroutines can only be started from a MonoBehaviour", ""};
    const Raised notStopped = {"System.ArgumentException", "Coroutines can only be stopped on a MonoBehaviour", ""};
    struct Case
    {
        const char* what;
        std::function<void()> call;
        Raised expected;
    };
    const Case cases[] = {
        {"start, nothing given", [&] { start(nullptr, nullptr); }, nullArgument},
        {"start, no receiver", [&] { start(nullptr, routine); }, nullReceiver},
        {"start, a game object", [&] { start(notAScript, routine); }, notStarted},
        {"stop by enumerator, nothing given", [&] { stopByEnumerator(nullptr, nullptr); }, nullArgument},
        {"stop by enumerator, no receiver", [&] { stopByEnumerator(nullptr, routine); }, nullReceiver},
        {"stop by enumerator, a game object", [&] { stopByEnumerator(notAScript, routine); }, notStopped},
        {"stop by enumerator, a script", [&] { stopByEnumerator(script, routine); }, Raised{}},
        {"stop, null coroutine on a script", [&] { stop(script, nullptr); }, nullArgument},
        {"stop, coroutine without record on a script", [&] { stop(script, emptyCoroutine); }, nullArgument},
        {"stop, coroutine without record, no receiver", [&] { stop(nullptr, emptyCoroutine); }, nullArgument},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.expected, RunAsManaged(c.call)) << c.what;
}

TEST_F(CoroutineBindingsTest, StartingAndStoppingReachTheScriptsCoroutines)
{
    StartFunction start = bindingstest::Resolve<StartFunction>(
        "VirelEngine.MonoBehaviour::StartCoroutine_Auto_Internal(System.Collections.IEnumerator)");
    StopFunction stopByEnumerator = bindingstest::Resolve<StopFunction>(
        "VirelEngine.MonoBehaviour::StopCoroutineViaEnumerator_Auto(System.Collections.IEnumerator)");
    ASSERT_TRUE(start != nullptr && stopByEnumerator != nullptr);
    scriptstest::TestFrameLoop loop;
    loop.Start();
    // The baseline is taken before anything starts and compared at the end, so coroutines left
    // over from elsewhere do not disturb the result.
    const int32_t live = Coroutine::GetLiveCount();
    const scriptstest::Assemblies& classes = scriptstest::Get();
    GameObject* go = MakeGameObject("Runner");
    OzmirtObject* script = Managed(scriptstest::AddScriptComponent(*go, classes.game.mover));

    // Finished within its first step: no coroutine is left to hand back.
    CounterEnumerator* once = NewCounter(0);
    // A non-null marker, so that the null expected below must have come from the binding and not
    // from the initial value.
    OzmirtObject* result = reinterpret_cast<OzmirtObject*>(1);
    EXPECT_EQ(Raised{}, RunAsManaged([&] { result = start(script, &once->header); }));
    EXPECT_EQ(nullptr, result);
    // Starting runs the first step within the call itself, which is why the count is 1 although no
    // frame has run yet.
    EXPECT_EQ(1, once->m_Calls);

    // A running one steps once a frame until the binding stops it.
    CounterEnumerator* running = NewCounter(1000);
    // The handle keeps the counter alive and in place while the test goes on reading it through a
    // raw pointer, also after the coroutine has been stopped.
    uint32_t pin = ozmirt_gchandle_new(&running->header, 1);
    EXPECT_EQ(Raised{}, RunAsManaged([&] { start(script, &running->header); }));
    loop.RunFrame();
    // One step came from starting and one from the frame. After the stop another frame runs, and
    // the count has to stay at 2.
    EXPECT_EQ(2, running->m_Calls);
    EXPECT_EQ(Raised{}, RunAsManaged([&] { stopByEnumerator(script, &running->header); }));
    loop.RunFrame();
    EXPECT_EQ(2, running->m_Calls);

    // An inactive game object refuses with a logged error and gives null.
    GameObject* asleep = MakeGameObject("Asleep", nullptr, false);
    OzmirtObject* sleeping = Managed(scriptstest::AddScriptComponent(*asleep, classes.game.mover));
    {
        ConsoleCapture log;
        result = reinterpret_cast<OzmirtObject*>(1);
        EXPECT_EQ(Raised{}, RunAsManaged([&] { result = start(sleeping, &NewCounter(5)->header); }));
        EXPECT_EQ(nullptr, result);
        EXPECT_NE(std::string::npos, log.Text().find("is inactive")) << log.Text();
    }
    loop.Stop();
    // Pending wrapper releases are run before the live count is compared, because a coroutine
    // record still waiting for its release could otherwise be counted as live.
    RunPendingMainThreadReleases();
    ozmirt_gchandle_free(pin);
    EXPECT_EQ(live, Coroutine::GetLiveCount());
}

TEST_F(CoroutineBindingsTest, ReleasingAWrapperWithoutRecordDoesNothing)
{
    ReleaseFunction release = bindingstest::Resolve<ReleaseFunction>("VirelEngine.Coroutine::ReleaseCoroutine()");
    ASSERT_NE(nullptr, release);
    // The object has room for one pointer behind its header, and nothing fills it, so the binding
    // finds a null record.
    OzmirtObject* emptyCoroutine = ozmirt_object_new(scriptstest::EnsureCoreClass(
        "Coroutine", ozmirt::CorlibClass("System", "Object"), kOzmirtObjectHeaderSize + int32_t(sizeof(void*))));
    EXPECT_EQ(Raised{}, RunAsManaged(
                            [&]
                            {
                                release(nullptr);
                                release(emptyCoroutine);
                            }));
    // The result of 0 shows that neither call queued a release for the main thread.
    EXPECT_EQ(0, RunPendingMainThreadReleases());
}
} // namespace
