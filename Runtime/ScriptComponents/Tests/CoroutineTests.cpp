/*
 * Runs coroutines from start to release on managed classes that are declared by hand, with C++
 * functions as their methods. An enumerator plays a program from s_Programs, and its steps, the
 * runner's frame methods and the completion event all append to the shared s_Log. A test starts
 * enumerators on the fixture's behaviour, moves frames by hand and takes the log to see in which
 * order and pass things ran. The fixture compares the number of live coroutine records at both
 * ends of a test, so references must be released before that check.
 */
#include "Runtime/ScriptComponents/Coroutine.h"

#include "Kits/ozmirt/OzmirtDeclare.h"
#include "Runtime/Core/Testing/ConsoleCapture.h"
#include "Runtime/Objects/GameObject.h"
#include "Runtime/Objects/ManagerContext.h"
#include "Runtime/Objects/ObjectRuntime.h"
#include "Runtime/Objects/Testing/ObjectTestSupport.h"
#include "Runtime/Scripting/ManagedWrappers.h"
#include "Runtime/Scripting/ModuleClassCaches.h"
#include "Runtime/ScriptComponents/MonoBehaviour.h"
#include "Runtime/ScriptComponents/ScriptManager.h"
#include "Runtime/ScriptComponents/Testing/ScriptsTestAssembly.h"
#include "Runtime/ScriptComponents/Testing/ScriptsTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace
{
using scriptstest::ManagedObject;

// One list for everything that runs, so the order between enumerator steps and frame methods can
// be compared. SetUp empties it.
std::vector<std::string> s_Log;

// Co.Steps: an enumerator that plays one of the test's programs. Each MoveNext logs
// "<program>.<step>"; while steps are left it sets Current to what the step yields.
struct StepsEnumerator
{
    // Must stay the first member, because object pointers are cast straight to this struct.
    OzmirtObject header;
    // An index and not a pointer, since s_Programs may move its elements when it grows.
    int32_t m_Program;
    int32_t m_Step;
    OzmirtObject* m_Current;
};

// The yields are functions, so an instruction object is made when its step runs and not when the
// program is written. A program with two yields logs three entries, such as A.0, A.1 and A.2, and
// the last of them is the MoveNext that returns false.
struct Program
{
    std::string name;
    std::vector<std::function<OzmirtObject*()>> yields;
};
std::vector<Program> s_Programs;
OzmirtClass* s_StepsClass = nullptr;

bool StepsMoveNext(StepsEnumerator* self)
{
    // This reference points into s_Programs, so a yield function must not register another program
    // while it runs.
    const Program& program = s_Programs[size_t(self->m_Program)];
    s_Log.push_back(program.name + "." + std::to_string(self->m_Step));
    if (size_t(self->m_Step) >= program.yields.size())
        return false;
    self->m_Current = program.yields[size_t(self->m_Step)]();
    ++self->m_Step;
    return true;
}
OzmirtObject* StepsCurrent(StepsEnumerator* self)
{
    return self->m_Current;
}

// The frame methods log names without a dot, which is how TakeSteps tells them from program steps.
void RunnerUpdate(ManagedObject*)
{
    s_Log.push_back("Update");
}
void RunnerFixedUpdate(ManagedObject*)
{
    s_Log.push_back("FixedUpdate");
}
void RunnerLateUpdate(ManagedObject*)
{
    s_Log.push_back("LateUpdate");
}

// Set by a test whose script completion handler raises.
bool s_CompletionRaises = false;

void RecordCompletionEvent(OzmirtObject*)
{
    // Logged before the raise, so a test can see that the handler ran even when it throws.
    s_Log.push_back("InvokeCompletionEvent");
    if (s_CompletionRaises)
        ozmirt::RaiseManaged("System", "InvalidOperationException", "the completion handler refused");
}

// Registered below as the static helper SetupCoroutine.InvokeMoveNext. It looks up MoveNext on the
// interface, resolves it to the method of the object's own class, and unboxes the returned bool
// into the caller's variable.
void InvokeMoveNext(OzmirtObject* enumerator, bool* more)
{
    OzmirtClass* enumeratorClass = ozmirt::CorlibClass("System.Collections", "IEnumerator");
    OzmirtMethod* moveNext =
        ozmirt_object_get_virtual_method(enumerator, ManagedRuntime::FindMethod(enumeratorClass, "MoveNext", 0));
    OzmirtObject* result = ozmirt::CallManaged(moveNext, enumerator, nullptr);
    *more = *static_cast<bool*>(ozmirt_object_unbox(result));
}

struct CoClasses
{
    OzmirtClass* runner;
    OzmirtClass* waitForSeconds;
    OzmirtClass* waitForFixedUpdate;
    OzmirtClass* waitForEndOfFrame;
    OzmirtClass* asyncOperation;
    OzmirtClass* plain;
};

// Base classes are declared before the classes derived from them. The shared core module may
// already hold some of these classes or methods from another suite, so each is looked up there
// first and added when absent.
void DeclareClasses(CoClasses& c)
{
    const scriptstest::CoreClasses& core = scriptstest::Get().core;
    OzmirtClass* systemObject = ozmirt::CorlibClass("System", "Object");
    // Room for one field after the object header. It holds a native pointer in an AsyncOperation,
    // and it is also large enough for the float of a WaitForSeconds.
    const int32_t pointerSize = kOzmirtObjectHeaderSize + int32_t(sizeof(void*));

    // The yield instructions and helpers of the core module, when the shared stand-in lacks them.
    OzmirtClass* yield = scriptstest::EnsureCoreClass("YieldInstruction", systemObject, kOzmirtObjectHeaderSize);
    c.waitForSeconds = scriptstest::EnsureCoreClass("WaitForSeconds", yield, pointerSize);
    c.waitForFixedUpdate = scriptstest::EnsureCoreClass("WaitForFixedUpdate", yield, kOzmirtObjectHeaderSize);
    c.waitForEndOfFrame = scriptstest::EnsureCoreClass("WaitForEndOfFrame", yield, kOzmirtObjectHeaderSize);
    scriptstest::EnsureCoreClass("Coroutine", yield, pointerSize);
    c.asyncOperation = scriptstest::EnsureCoreClass("AsyncOperation", yield, pointerSize);
    if (ManagedRuntime::FindMethod(c.asyncOperation, "InvokeCompletionEvent", 0) == nullptr)
        ozmirt::AddInstanceMethod<&RecordCompletionEvent>(c.asyncOperation, "InvokeCompletionEvent");
    OzmirtClass* setup = scriptstest::EnsureCoreClass("SetupCoroutine", systemObject, kOzmirtObjectHeaderSize);
    if (ManagedRuntime::FindMethod(setup, "InvokeMoveNext", 2) == nullptr)
        ozmirt::AddStaticMethod<&InvokeMoveNext>(setup, "InvokeMoveNext");

    OzmirtImage* image = ozmirt_image_create("CoroutineTests.dll");
    // The instance size is that of the whole struct with its header, so the fields reached through
    // the cast lie inside the managed object.
    s_StepsClass = ozmirt::DeclareClass(image, "Co", "Steps", systemObject, int32_t(sizeof(StepsEnumerator)));
    ozmirt::AddInterface(s_StepsClass, ozmirt::CorlibClass("System.Collections", "IEnumerator"));
    ozmirt::AddInstanceMethod<&StepsMoveNext>(s_StepsClass, "MoveNext");
    ozmirt::AddInstanceMethod<&StepsCurrent>(s_StepsClass, "get_Current");
    c.runner = ozmirt::DeclareClass(image, "Co", "Runner", core.monoBehaviour, int32_t(sizeof(ManagedObject)));
    ozmirt::AddInstanceMethod<&RunnerFixedUpdate>(c.runner, "FixedUpdate");
    ozmirt::AddInstanceMethod<&RunnerUpdate>(c.runner, "Update");
    ozmirt::AddInstanceMethod<&RunnerLateUpdate>(c.runner, "LateUpdate");
    c.plain = ozmirt::DeclareClass(image, "Co", "Plain", systemObject, kOzmirtObjectHeaderSize);
    {
        // Captures what the cache build writes, so it does not show up in the output of the first
        // test.
        ConsoleCapture quiet;
        // Built after the declarations above, so the cache can find the classes they added.
        BuildCoreModuleClassCache();
    }
}

// Every SetUp calls this, but DeclareOnce runs the declarations on the first call and hands out
// the same set afterwards.
const CoClasses& Declare()
{
    return scriptstest::DeclareOnce(&DeclareClasses);
}

// An operation the test completes by hand.
class TestOperation : public AsyncOperation
{
public:
    explicit TestOperation(MemoryLabel label) : AsyncOperation(label) {}
    bool IsDone() const override { return m_Done; }
    float GetProgress() const override { return m_Done ? 1.0f : 0.0f; }
    void Complete()
    {
        // Set before the waiter is resumed, so code that runs inside the callback already sees the
        // operation as done.
        m_Done = true;
        InvokeCoroutine();
    }

private:
    bool m_Done = false;
};

typedef std::vector<std::string> Log;

// Gives each test an active game object named Lane with one Runner behaviour, a frame loop and a
// recorded log. Wrappers and handles made through the helpers are tracked here and let go in
// TearDown.
class Coroutines : public testing::Test
{
protected:
    void SetUp() override
    {
        m_Classes = &Declare();
        scriptstest::GetManager();
        FillManagerTableTypes();
        // Started before the behaviour exists, so calls it queues go to this loop's manager.
        m_Loop.Start();
        // The baseline for the leak check in TearDown, read before the test can start a coroutine.
        m_LiveAtStart = Coroutine::GetLiveCount();
        s_Log.clear();
        s_Programs.clear();
        scriptstest::StartRecordingLog();
        m_GameObject = Object::Produce<GameObject>();
        m_GameObject->SetName("Lane");
        m_GameObject->Activate();
        m_GameObjectId = m_GameObject->GetInstanceID();
        m_Behaviour = Object::Produce<MonoBehaviour>();
        // The game object is already active, so the behaviour gets its class before it joins.
        m_Behaviour->SetClass(m_Classes->runner);
        m_GameObject->AddComponentInternal(m_Behaviour);
    }
    void TearDown() override
    {
        // A test may have deleted the game object itself. Then the id no longer leads to this
        // pointer, and the pointer is compared but not followed.
        if (Object::IDToPointer(m_GameObjectId) == m_GameObject)
        {
            // Deactivating stops the behaviour's coroutines before it goes.
            m_GameObject->Deactivate(kNormalDeactivate);
            ObjectTestSupport::DeleteGameObjectWithComponents(m_GameObject);
        }
        // Stop drops calls that are still queued, and the releases left by a finalizer run after
        // it. The wrappers' own references come next.
        m_Loop.Stop();
        RunPendingMainThreadReleases();
        // This runtime runs no finalizers; the wrappers' releases are the test's to make.
        for (Coroutine* record : m_Wrapped)
            Coroutine::ReleaseFromWrapper(record);
        for (uint32_t handle : m_Pinned)
            ozmirt_gchandle_free(handle);
        scriptstest::StopRecordingLog();
        // Compared last, once the queue, the wrappers and the handles have all let go; a record
        // still alive here was kept by something else.
        EXPECT_EQ(m_LiveAtStart, Coroutine::GetLiveCount()) << "a coroutine record leaked";
    }

    // Keeps a managed object alive while only C++ state refers to it.
    OzmirtObject* Pin(OzmirtObject* object)
    {
        // Null passes through without a handle, which lets Start pin its result before knowing
        // whether there is one.
        if (object != nullptr)
            m_Pinned.push_back(ozmirt_gchandle_new(object, 1));
        return object;
    }
    OzmirtObject* Enumerator(const std::string& name, std::vector<std::function<OzmirtObject*()>> yields)
    {
        s_Programs.push_back(Program{name, std::move(yields)});
        OzmirtObject* object = ozmirt_object_new(s_StepsClass);
        StepsEnumerator* steps = reinterpret_cast<StepsEnumerator*>(object);
        // The index of the program just added: 0 for the first Enumerator call of a test, 1 for
        // the second.
        steps->m_Program = int32_t(s_Programs.size() - 1);
        steps->m_Step = 0;
        steps->m_Current = nullptr;
        return object;
    }
    // Records the wrapper's hold on the coroutine so that TearDown can release it. A coroutine
    // that was refused or that ended at once gives a null wrapper and adds no record.
    OzmirtObject* Start(OzmirtObject* enumerator)
    {
        OzmirtObject* wrapper = Pin(m_Behaviour->StartCoroutineManaged(enumerator));
        if (Coroutine* record = Coroutine::FromWrapper(wrapper))
            m_Wrapped.push_back(record);
        return wrapper;
    }
    // The wrapper of the record was finalized by the test itself.
    void Finalized(Coroutine* record) { m_Wrapped.erase(std::find(m_Wrapped.begin(), m_Wrapped.end(), record)); }
    static OzmirtObject* Null() { return nullptr; }
    OzmirtObject* WaitForSeconds(float seconds) const
    {
        // The number of seconds is written right behind the object header, where the class has its
        // one field.
        OzmirtObject* wait = ozmirt_object_new(m_Classes->waitForSeconds);
        *reinterpret_cast<float*>(reinterpret_cast<char*>(wait) + kOzmirtObjectHeaderSize) = seconds;
        return wait;
    }
    OzmirtObject* Instruction(OzmirtClass* klass) const { return ozmirt_object_new(klass); }
    OzmirtObject* ManagedOperation(AsyncOperation* operation)
    {
        OzmirtObject* managed = ozmirt_object_new(m_Classes->asyncOperation);
        *reinterpret_cast<AsyncOperation**>(reinterpret_cast<char*>(managed) + kOzmirtObjectHeaderSize) = operation;
        // Pinned because the tests' yield functions keep this object as a bare C++ pointer.
        return Pin(managed);
    }

    void RunFrame() { m_Loop.RunFrame(); }
    // Swapping empties s_Log, so each call returns what was logged since the one before.
    Log TakeLog()
    {
        Log log;
        log.swap(s_Log);
        return log;
    }
    // The log without the behaviour's own frame calls.
    Log TakeSteps()
    {
        Log steps;
        // "A.1" is kept, while "LateUpdate" and "InvokeCompletionEvent" hold no dot and are
        // dropped.
        for (const std::string& entry : TakeLog())
            if (entry.find('.') != std::string::npos)
                steps.push_back(entry);
        return steps;
    }
    // Compares whole messages, so an expected text must agree to the last character.
    int CountLogged(const std::string& message) const
    {
        const std::vector<std::string>& logged = scriptstest::RecordedLog();
        return int(std::count(logged.begin(), logged.end(), message));
    }

    const CoClasses* m_Classes = nullptr;
    scriptstest::TestFrameLoop m_Loop;
    GameObject* m_GameObject = nullptr;
    int32_t m_GameObjectId = 0;
    MonoBehaviour* m_Behaviour = nullptr;
    std::vector<uint32_t> m_Pinned;
    std::vector<Coroutine*> m_Wrapped;
    int32_t m_LiveAtStart = 0;
};

// The first MoveNext runs inside the start call. When it returns false there is nothing to resume,
// so no wrapper is handed out and no record stays in the list.
TEST_F(Coroutines, EnumeratorThatEndsAtOnceRunsInsideStartCoroutine)
{
    EXPECT_EQ(nullptr, Start(Enumerator("A", {})));
    EXPECT_EQ((Log{"A.0"}), TakeLog());
    EXPECT_TRUE(m_Behaviour->GetCoroutineList().IsEmptyHead());
    EXPECT_EQ(m_LiveAtStart, Coroutine::GetLiveCount());
}

// The runner's own frame calls serve as marks that show where in the frame the second step runs. A
// null and an object of an unrelated class both resume between Update and LateUpdate.
TEST_F(Coroutines, YieldInstructionsResumeInTheirPass)
{
    struct Row
    {
        const char* name;
        std::function<OzmirtObject*()> yield;
        Log firstFrame;
    };
    const Row rows[] = {
        {"null", &Null, {"FixedUpdate", "Update", "A.1", "LateUpdate"}},
        {"plain object",
         [this] { return Instruction(m_Classes->plain); },
         {"FixedUpdate", "Update", "A.1", "LateUpdate"}},
        {"fixed update",
         [this] { return Instruction(m_Classes->waitForFixedUpdate); },
         {"FixedUpdate", "A.1", "Update", "LateUpdate"}},
        {"end of frame",
         [this] { return Instruction(m_Classes->waitForEndOfFrame); },
         {"FixedUpdate", "Update", "LateUpdate", "A.1"}},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.name);
        TakeLog();
        Pin(Start(Enumerator("A", {row.yield})));
        EXPECT_EQ((Log{"A.0"}), TakeLog());
        RunFrame();
        EXPECT_EQ(row.firstFrame, TakeLog());
        // The program ended at A.1, so a further frame must show the runner's calls and nothing
        // else.
        RunFrame();
        EXPECT_EQ((Log{"FixedUpdate", "Update", "LateUpdate"}), TakeLog());
    }
}

TEST_F(Coroutines, WaitForSecondsResumesOnceTheClockHasAdvanced)
{
    // Frames advance the clock by 0.02 s.
    struct Row
    {
        float seconds;
        int frames;
    };
    // A wait of 0.05 s is not over after two frames, at 0.04 s, but is after the third, at 0.06 s;
    // 0.09 s needs the fifth, at 0.10 s. A wait of zero still takes one frame. The clock runs on
    // from row to row, so the waits count from their own start.
    const Row rows[] = {{0.0f, 1}, {0.01f, 1}, {0.05f, 3}, {0.09f, 5}};
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.seconds);
        TakeLog();
        // The row is captured by value because the program stays in s_Programs after this turn of
        // the loop has ended.
        Start(Enumerator("W", {[this, row] { return WaitForSeconds(row.seconds); }}));
        int frames = 0;
        // Starts at one for W.0, so the loop ends when W.1 appears. The limit of 20 frames turns a
        // wait that does not end into a failed comparison.
        size_t steps = TakeSteps().size();
        while (steps < 2 && frames < 20)
        {
            RunFrame();
            ++frames;
            steps += TakeSteps().size();
        }
        EXPECT_EQ(row.frames, frames);
    }
}

TEST_F(Coroutines, WaitForNaNSecondsIsReportedAndNeverResumes)
{
    // The second step would log N.1. The report is expected from within the start call, before any
    // frame has run.
    Start(Enumerator("N", {[this] { return WaitForSeconds(std::nanf("")); }}));
    EXPECT_EQ(1, CountLogged("float.NaN has been passed into WaitForSeconds which will result in an infinite wait "
                             "time."));
    for (int i = 0; i < 5; ++i)
        RunFrame();
    EXPECT_EQ((Log{"N.0"}), TakeSteps());
}

// Yielding an enumerator starts it as a nested coroutine, and its outer one waits until it has
// ended.
TEST_F(Coroutines, NestedEnumeratorsRunInnerFirstAndResumeOuterInTheSamePass)
{
    OzmirtObject* inner = Enumerator("Inner", {&Null});
    OzmirtObject* middle = Enumerator("Middle", {[inner] { return inner; }});
    Pin(inner);
    Pin(middle);
    Start(Enumerator("Outer", {[middle] { return middle; }, &Null}));
    // All three first steps run inside the start call, from the outside in, before any frame.
    EXPECT_EQ((Log{"Outer.0", "Middle.0", "Inner.0"}), TakeSteps());
    RunFrame();
    // Inner ends, which resumes Middle; Middle ends too, which resumes Outer. Outer then yields
    // null and so waits for the next frame to log its last step.
    EXPECT_EQ((Log{"Inner.1", "Middle.1", "Outer.1"}), TakeSteps());
    RunFrame();
    EXPECT_EQ((Log{"Outer.2"}), TakeSteps());
}

// A coroutine can be awaited by one other at a time. A comes first and gets the place, while B is
// turned away with a message and takes no further step.
TEST_F(Coroutines, WaitingForACoroutineWrapper)
{
    OzmirtObject* awaited = Start(Enumerator("C", {&Null, &Null}));
    ASSERT_NE(nullptr, awaited);
    Start(Enumerator("A", {[awaited] { return awaited; }}));
    Start(Enumerator("B", {[awaited] { return awaited; }}));
    EXPECT_EQ(1, CountLogged("Another coroutine is already waiting for this coroutine!\nCurrently only one coroutine "
                             "can wait for another coroutine!"));
    // C has two yields, so it is still running after this frame and A must not have moved.
    RunFrame();
    EXPECT_EQ((Log{"C.0", "A.0", "B.0", "C.1"}), TakeSteps());
    RunFrame();
    // A resumes as C ends; B ended with its refused wait.
    EXPECT_EQ((Log{"C.2", "A.1"}), TakeSteps());

    // A finished coroutine's wrapper lets the yielder go on at once.
    Start(Enumerator("D", {[awaited] { return awaited; }}));
    // Both steps were logged inside the start call, since no frame has run since the last check.
    EXPECT_EQ((Log{"D.0", "D.1"}), TakeSteps());
}

TEST_F(Coroutines, StoppingCoroutines)
{
    // Pinned here because the test needs the enumerator again, to stop the coroutine by it.
    OzmirtObject* shared = Pin(Enumerator("S", {&Null, &Null, &Null}));
    OzmirtObject* byRecord = Start(Enumerator("R", {&Null, &Null, &Null}));
    Start(shared);
    Start(Enumerator("K", {&Null, &Null}));
    TakeSteps();

    // One coroutine is stopped through its record and one through its enumerator. K is untouched
    // and takes its next step as usual.
    m_Behaviour->StopCoroutine(Coroutine::FromWrapper(byRecord));
    m_Behaviour->StopCoroutineByEnumerator(shared);
    RunFrame();
    EXPECT_EQ((Log{"K.1"}), TakeSteps());

    // K still had a step to go, K.2, so the empty log after the next frame shows that the pending
    // continuation was dropped.
    m_Behaviour->StopAllCoroutines();
    RunFrame();
    EXPECT_TRUE(TakeSteps().empty());
    EXPECT_TRUE(m_Behaviour->GetCoroutineList().IsEmptyHead());
    // Stopping with nothing to stop changes nothing.
    m_Behaviour->StopCoroutine(nullptr);
    // Null is accepted by both stop calls and matches no coroutine.
    m_Behaviour->StopCoroutineByEnumerator(nullptr);
    m_Behaviour->StopAllCoroutines();
}

TEST_F(Coroutines, StoppingAnOuterCoroutineAlsoDropsTheNestedOneItWaitsFor)
{
    OzmirtObject* inner = Pin(Enumerator("Inner", {&Null, &Null}));
    OzmirtObject* outer = Pin(Enumerator("Outer", {[inner] { return inner; }, &Null}));
    Start(outer);
    EXPECT_EQ((Log{"Outer.0", "Inner.0"}), TakeSteps());
    // Outer is waiting for Inner at this point. Stopping it by its own enumerator must take Inner
    // along, or Inner would go on stepping and then resume a coroutine that was stopped.
    m_Behaviour->StopCoroutineByEnumerator(outer);
    RunFrame();
    RunFrame();
    EXPECT_TRUE(TakeSteps().empty());
    EXPECT_TRUE(m_Behaviour->GetCoroutineList().IsEmptyHead());
}

TEST_F(Coroutines, DisablingKeepsCoroutinesAndDeactivatingStopsThem)
{
    Start(Enumerator("A", {&Null, &Null, &Null}));
    // Disabling the behaviour does not touch its coroutines, so A.1 still arrives in the next
    // frame.
    m_Behaviour->SetEnabled(false);
    RunFrame();
    EXPECT_EQ((Log{"A.0", "A.1"}), TakeSteps());

    // Deactivating the game object is different: it empties the behaviour's coroutine list, and
    // the third step is lost.
    m_GameObject->Deactivate(kNormalDeactivate);
    RunFrame();
    EXPECT_TRUE(TakeSteps().empty());
    EXPECT_TRUE(m_Behaviour->GetCoroutineList().IsEmptyHead());

    // Inactive: refused with the game object's name.
    EXPECT_EQ(nullptr, Start(Enumerator("B", {})));
    // No B.0 was logged, so the refusal comes before the first MoveNext.
    EXPECT_TRUE(TakeSteps().empty());
    EXPECT_EQ(1, CountLogged("Coroutine couldn't be started because the the game object 'Lane' is inactive!"));
}

// Plain does not implement IEnumerator, so there is no MoveNext to call; the start gives null and
// one logged message.
TEST_F(Coroutines, ObjectThatIsNoEnumeratorCannotBeStarted)
{
    EXPECT_EQ(nullptr, Start(Instruction(m_Classes->plain)));
    EXPECT_EQ(1, CountLogged("Coroutine couldn't be started!"));
}

TEST_F(Coroutines, WaitingForAnAsynchronousOperation)
{
    // The test holds one reference from Make and gives it back with Release at the end. Other
    // references counted below belong to waiting coroutines.
    TestOperation* operation = AsyncOperation::Make<TestOperation>(kMemDefault);
    OzmirtObject* managed = ManagedOperation(operation);
    Start(Enumerator("A", {[managed] { return managed; }}));
    Start(Enumerator("B", {[managed] { return managed; }}));
    EXPECT_EQ(1, CountLogged("This asynchronous operation is already being yielded from another coroutine. An "
                             "asynchronous operation can only be yielded once."));
    RunFrame();
    // The second waiter goes on next frame; the first waits for completion.
    EXPECT_EQ((Log{"A.0", "B.0", "B.1"}), TakeSteps());
    RunFrame();
    EXPECT_TRUE(TakeSteps().empty());
    // One reference is the test's and the other belongs to A. B was refused the wait and holds
    // none.
    EXPECT_EQ(2, operation->GetReferenceCount());

    // No frame runs between this and the next check: the completion itself resumes A, which ends
    // and gives its reference back.
    operation->Complete();
    EXPECT_EQ((Log{"A.1"}), TakeSteps());
    EXPECT_FALSE(operation->HasCoroutineCallback());
    EXPECT_EQ(1, operation->GetReferenceCount());

    // Yielding it once it is done resumes next frame.
    Start(Enumerator("C", {[managed] { return managed; }}));
    // The operation is already done, so C waits for the next frame and not for a completion that
    // would not come again.
    RunFrame();
    EXPECT_EQ((Log{"C.0", "C.1"}), TakeSteps());
    operation->Release();
}

TEST_F(Coroutines, StoppingAWaitOnAnOperationLeavesTheOperationSound)
{
    TestOperation* operation = AsyncOperation::Make<TestOperation>(kMemDefault);
    OzmirtObject* managed = ManagedOperation(operation);
    Start(Enumerator("A", {[managed] { return managed; }}));
    // Stopping the waiter must clear the operation's callback and return the coroutine's
    // reference, or the later Complete would call into a record that is gone.
    m_Behaviour->StopAllCoroutines();
    EXPECT_FALSE(operation->HasCoroutineCallback());
    EXPECT_EQ(1, operation->GetReferenceCount());
    operation->Complete();
    // Completion found no waiter, so A.1 is absent.
    EXPECT_EQ((Log{"A.0"}), TakeSteps());
    operation->Release();
}

TEST_F(Coroutines, CompletionResumesTheWaiterThenRaisesTheManagedEventOnce)
{
    TestOperation* operation = AsyncOperation::Make<TestOperation>(kMemDefault);
    OzmirtObject* managed = ManagedOperation(operation);
    // The completion event is called on this object, so it has to be bound before the operation
    // completes.
    operation->BindManagedObject(managed);
    Start(Enumerator("A", {[managed] { return managed; }}));
    TakeSteps();
    operation->InvokeCompletion();
    // TakeLog is used because TakeSteps would drop the event's entry. The waiter resumes even
    // though IsDone still returns false here, since InvokeCompletion does not set the test's flag.
    EXPECT_EQ((Log{"A.1", "InvokeCompletionEvent"}), TakeLog());
    // The event is raised once: the handle on the managed object is gone.
    EXPECT_FALSE(operation->HasManagedObject());
    // A second completion finds neither a waiter nor a bound object, so it adds nothing to the
    // log.
    operation->InvokeCompletion();
    EXPECT_TRUE(TakeLog().empty());
    EXPECT_EQ(1, operation->GetReferenceCount());
    operation->Release();
}

TEST_F(Coroutines, AnExceptionOfTheManagedCompletionEventIsLoggedAndTheOperationCompletes)
{
    TestOperation* operation = AsyncOperation::Make<TestOperation>(kMemDefault);
    operation->BindManagedObject(ManagedOperation(operation));
    // A flag shared by the whole file, so it is set back right after the call and later tests get
    // a handler that does not raise.
    s_CompletionRaises = true;
    std::string logged;
    {
        ConsoleCapture capture;
        operation->InvokeCompletion();
        logged = capture.Text();
    }
    s_CompletionRaises = false;
    EXPECT_EQ((Log{"InvokeCompletionEvent"}), TakeLog());
    const std::string line = "System.InvalidOperationException: the completion handler refused";
    const size_t at = logged.find(line);
    EXPECT_NE(std::string::npos, at) << logged;
    // The search goes on from behind the first match, so a second copy of the line would be found.
    EXPECT_EQ(std::string::npos, logged.find(line, at + line.size())) << "logged once: " << logged;
    // The handle on the managed object must be dropped even though its handler threw.
    EXPECT_FALSE(operation->HasManagedObject());
    EXPECT_EQ(1, operation->GetReferenceCount());
    operation->Release();
}

TEST_F(Coroutines, ClearingTheCompletionOfAnOperationThatNeverRunsEndsTheWaiterUnresumed)
{
    TestOperation* operation = AsyncOperation::Make<TestOperation>(kMemDefault);
    OzmirtObject* managed = ManagedOperation(operation);
    Start(Enumerator("A", {[managed] { return managed; }}));
    EXPECT_EQ(2, operation->GetReferenceCount());
    // Clearing the callback tells the coroutine that no completion will come. It ends without
    // another step and returns its reference, which takes the count from 2 to 1.
    operation->ClearCompletionCallback();
    EXPECT_FALSE(operation->HasCoroutineCallback());
    // The coroutine let go of the operation and never runs again.
    EXPECT_EQ(1, operation->GetReferenceCount());
    RunFrame();
    // With the callback cleared, invoking it by hand must not bring the waiter back.
    operation->InvokeCoroutine();
    EXPECT_EQ((Log{"A.0"}), TakeSteps());
    operation->Release();
}

// Runs the release on a thread of its own, as a collector would. Joining it means the release
// request has been queued before the caller checks the result.
void ReleaseOnFinalizerThread(Coroutine* record)
{
    // The collector's finalizer thread.
    std::thread finalizer([=] { Coroutine::ReleaseFromFinalizer(record); });
    finalizer.join();
}

// A record is held by its running coroutine and by its managed wrapper, and it must live until
// both have let go, in either order.
TEST_F(Coroutines, FinalizedWrapperIsReleasedOnTheMainThread)
{
    struct Row
    {
        const char* name;
        bool finalizeWhileRunning;
    };
    const Row rows[] = {{"while running", true}, {"after the end", false}};
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.name);
        const int32_t live = Coroutine::GetLiveCount();
        Coroutine* record = Coroutine::FromWrapper(Start(Enumerator("A", {&Null})));
        ASSERT_NE(nullptr, record);
        EXPECT_TRUE(record->IsHeldByWrapper());
        // Takes the record off the fixture's list, since TearDown would otherwise release it a
        // second time.
        Finalized(record);
        if (row.finalizeWhileRunning)
        {
            ReleaseOnFinalizerThread(record);
            // Queued, not yet run: the record is untouched off the main thread.
            EXPECT_TRUE(record->IsHeldByWrapper());
            // One release was waiting in the queue, and running it here on the main thread clears
            // the wrapper's hold. The coroutine is still alive and takes its last step in the
            // frame below.
            EXPECT_EQ(1, RunPendingMainThreadReleases());
            EXPECT_FALSE(record->IsHeldByWrapper());
            RunFrame();
            EXPECT_EQ((Log{"A.0", "A.1"}), TakeSteps());
        }
        else
        {
            RunFrame();
            EXPECT_EQ((Log{"A.0", "A.1"}), TakeSteps());
            // Ended but kept for the wrapper.
            EXPECT_EQ(live + 1, Coroutine::GetLiveCount());
            EXPECT_TRUE(record->IsDone());
            ReleaseOnFinalizerThread(record);
            // RunFrame ends by running the queued releases, and this one frees the record.
            RunFrame();
        }
        EXPECT_EQ(live, Coroutine::GetLiveCount());
    }
}

TEST_F(Coroutines, ExceptionInAStepIsLoggedForTheBehaviourAndEndsTheProcess)
{
    // In this style the child process runs the test again from its beginning, so the steps before
    // EXPECT_DEATH happen there as well.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    OzmirtObject* throwing =
        Pin(Enumerator("T", {&Null,
                             []() -> OzmirtObject*
                             {
                                 ozmirt::RaiseManaged("System", "InvalidOperationException", "pin jam");
                                 return nullptr;
                             }}));
    // The first step yields null and returns normally. The second one raises, and it runs in the
    // frame that the child process plays, so this process does not reach it.
    Start(throwing);
    // The pattern wants the context line first and the exception text after it, with any number of
    // lines between.
    EXPECT_DEATH(
        {
            scriptstest::LogContextToStderr(m_Behaviour->GetInstanceID());
            RunFrame();
        },
        "context is the behaviour\n(.|\n)*InvalidOperationException: pin jam");
}

TEST_F(Coroutines, DestroyedBehaviourDropsItsContinuations)
{
    Start(Enumerator("A", {&Null, &Null}));
    // Deactivated before deletion, as TearDown does, so the coroutine is stopped while its
    // behaviour still exists.
    m_GameObject->Deactivate(kNormalDeactivate);
    ObjectTestSupport::DeleteGameObjectWithComponents(m_GameObject);
    // The continuation queued by the first yield would come due in this frame. A.1 must not
    // appear, and TearDown finds the id without an object and skips the deletion.
    RunFrame();
    EXPECT_EQ((Log{"A.0"}), TakeSteps());
}
} // namespace
