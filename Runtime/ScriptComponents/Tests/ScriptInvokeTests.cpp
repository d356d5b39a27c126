/*
 * Exercises delayed script calls by name: scheduling, repeating, cancelling and dropping them. The
 * fixture starts a frame loop, borrows its delayed call manager and binds a behaviour to a class
 * declared here, whose methods append their names to a shared log. Tests schedule directly or
 * through a managed static method, move the clock by hand with Frame, and read the log or the
 * queue length. Queued calls wait for Frame, so the times passed to it decide which of them are
 * due.
 */
#include "Runtime/ScriptComponents/ScriptInvokes.h"

#include "Kits/ozmirt/OzmirtDeclare.h"
#include "Runtime/Core/Testing/ConsoleCapture.h"
#include "Runtime/Objects/DelayedCallManager.h"
#include "Runtime/Objects/ManagerContext.h"
#include "Runtime/Objects/Object.h"
#include "Runtime/ScriptComponents/MonoBehaviour.h"
#include "Runtime/ScriptComponents/ScriptManager.h"
#include "Runtime/ScriptComponents/Testing/ScriptsTestAssembly.h"
#include "Runtime/ScriptComponents/Testing/ScriptsTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace
{
using scriptstest::ManagedObject;

// Shared by all behaviours and holding method names only, so an entry does not tell which
// behaviour was called. SetUp empties it.
std::vector<std::string> s_Calls;

void CallerFire(ManagedObject*)
{
    s_Calls.push_back("Fire");
}
void CallerFire2(ManagedObject*)
{
    s_Calls.push_back("Fire2");
}
// Declares a parameter, so an invoke (which passes none) never calls it.
void CallerTakes(ManagedObject*, int32_t)
{
    s_Calls.push_back("Takes");
}

// What the binding below schedules for: the behaviour and its arguments.
MonoBehaviour* s_BindingTarget = nullptr;

// The internal call's shape: InvokeRepeating(name, delay, rate) on s_BindingTarget.
void BindingInvokeRepeating(OzmirtString* name, float delay, float rate)
{
    ScheduleScriptInvoke(*s_BindingTarget, name, delay, rate);
}

struct InvokeClasses
{
    OzmirtClass* caller; // Inv.Caller : MonoBehaviour { Fire(); Fire2(); Takes(int) }
    OzmirtMethod* invokeRepeating;
};

void DeclareInvokeClasses(InvokeClasses& classes)
{
    const scriptstest::CoreClasses& core = scriptstest::Get().core;
    OzmirtImage* image = ozmirt_image_create("InvokeScripts.dll");
    classes.caller = ozmirt::DeclareClass(image, "Inv", "Caller", core.monoBehaviour, sizeof(ManagedObject));
    ozmirt::AddInstanceMethod<&CallerFire>(classes.caller, "Fire");
    ozmirt::AddInstanceMethod<&CallerFire2>(classes.caller, "Fire2");
    ozmirt::AddInstanceMethod<&CallerTakes>(classes.caller, "Takes");
    // Has just a static method, so it derives from the plain base object and needs no room beyond
    // the object header.
    OzmirtClass* binding =
        ozmirt::DeclareClass(image, "Inv", "Binding", ozmirt::CorlibClass("System", "Object"), kOzmirtObjectHeaderSize);
    classes.invokeRepeating = ozmirt::AddStaticMethod<&BindingInvokeRepeating>(binding, "InvokeRepeating");
}

const InvokeClasses& DeclaredInvokeClasses()
{
    return scriptstest::DeclareOnce(&DeclareInvokeClasses);
}

class ScriptInvokeTest : public testing::Test
{
protected:
    void SetUp() override
    {
        scriptstest::GetManager();
        m_Classes = &DeclaredInvokeClasses();
        s_Calls.clear();
        m_Loop.Start();
        m_Manager = &m_Loop.Calls();
        m_Behaviour = scriptstest::MakeDetachedBehaviour();
        // Setting the class gives the behaviour its managed instance, which the assert then
        // confirms; an invoke needs one to run on.
        m_Behaviour->SetClass(m_Classes->caller);
        ASSERT_TRUE(m_Behaviour->HasInstance());
    }
    void TearDown() override
    {
        // Deleting the manager releases every name still queued.
        m_Loop.Stop();
        scriptstest::DestroyBehaviour(m_Behaviour);
    }

    // One frame at time t: the per-frame pass of delayed calls.
    void Frame(double t)
    {
        m_Loop.Clock().time = t;
        ++m_Loop.Clock().frame;
        m_Manager->Update(kDynamicDelayedCallsPass);
    }

    // Calls the binding from managed code; the raised exception's message, or "" for none.
    std::string InvokeRepeatingFromScript(const char* name, float delay, float rate)
    {
        // The managed method is static and receives no behaviour, so the target travels through
        // this file-level pointer and must be set before the invoke.
        s_BindingTarget = m_Behaviour;
        // The string is passed as the object itself, the two floats by address.
        void* args[] = {ManagedRuntime::NewString(name), &delay, &rate};
        ScriptingObjectPtr exception = nullptr;
        ManagedRuntime::InvokeMethod(m_Classes->invokeRepeating, nullptr, args, &exception);
        if (exception == nullptr)
            return "";
        // Gives "Class: message", which is why the rate test searches for the message instead of
        // comparing the whole text.
        return std::string(ManagedRuntime::GetClassName(ManagedRuntime::GetObjectClass(exception))) + ": " +
               ManagedRuntime::StringToEngineString(reinterpret_cast<OzmirtException*>(exception)->message).c_str();
    }

    const InvokeClasses* m_Classes = nullptr;
    scriptstest::TestFrameLoop m_Loop;
    // Belongs to m_Loop and is usable only between its Start and Stop.
    DelayedCallManager* m_Manager = nullptr;
    MonoBehaviour* m_Behaviour = nullptr;
};

// With a delay of 1 the frame at 0.5 is too early and the one at 1.0 makes the call. The frame at
// 5.0 adds nothing, because a rate of 0 leaves no repeat in the queue.
TEST_F(ScriptInvokeTest, InvokeCallsOnceAfterTheDelay)
{
    ScheduleScriptInvoke(*m_Behaviour, "Fire", 1.0f, 0.0f);
    EXPECT_TRUE(IsScriptInvoking(*m_Behaviour, "Fire"));
    Frame(0.5);
    EXPECT_TRUE(s_Calls.empty());
    Frame(1.0);
    EXPECT_EQ((std::vector<std::string>{"Fire"}), s_Calls);
    Frame(5.0);
    EXPECT_EQ(1u, s_Calls.size());
    EXPECT_FALSE(IsScriptInvoking(*m_Behaviour, "Fire"));
    EXPECT_EQ(0u, m_Manager->GetQueuedCallCount());
}

TEST_F(ScriptInvokeTest, InvokeRepeatingCallsAtTheRate)
{
    ScheduleScriptInvoke(*m_Behaviour, "Fire", 0.0f, 1.0f);
    for (double t : {0.0, 0.5, 1.0, 1.5, 2.0})
        Frame(t);
    // Calls fall due at 0, 1 and 2; the frames at 0.5 and 1.5 lie between and add none. The repeat
    // stays queued, and a null name asks about any invoke of the behaviour.
    EXPECT_EQ(3u, s_Calls.size());
    EXPECT_TRUE(IsScriptInvoking(*m_Behaviour, nullptr));
}

TEST_F(ScriptInvokeTest, RepeatRatesAreCheckedBeforeAnythingIsScheduled)
{
    const char* const kRateMessage = "Invoke repeat rate has to be larger than 0.00001F)";
    struct Case
    {
        float rate;
        bool accepted;
    };
    // The limit itself is refused: 0.00001 fails while 0.00002 passes. Zero lies below the limit
    // too but is exempt, as it means no repeat. NaN is neither zero nor above the limit, so it is
    // refused.
    const Case cases[] = {
        {0.0f, true},
        {0.00002f, true},
        {2.5f, true},
        {0.00001f, false},
        {0.000005f, false},
        {-1.0f, false},
        {-0.0f, true}, // compares equal to zero: a single call
        {std::numeric_limits<float>::quiet_NaN(), false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.rate);
        // No frame runs in this loop, so accepted calls pile up to 4 by the end; each case
        // therefore compares with its own starting count.
        const size_t before = m_Manager->GetQueuedCallCount();
        // The stand-in engine image has no engine exception class, which the runtime reports.
        ConsoleCapture quiet;
        const std::string raised = InvokeRepeatingFromScript("Fire", 1.0f, c.rate);
        if (c.accepted)
        {
            EXPECT_EQ("", raised);
            EXPECT_EQ(before + 1, m_Manager->GetQueuedCallCount());
        }
        else
        {
            // Until the engine image is set the engine exception is the base exception.
            EXPECT_NE(std::string::npos, raised.find(kRateMessage)) << raised;
            EXPECT_EQ(before, m_Manager->GetQueuedCallCount());
        }
    }
}

TEST_F(ScriptInvokeTest, ARateOfZeroSchedulesASingleCall)
{
    EXPECT_EQ("", InvokeRepeatingFromScript("Fire", 0.0f, 0.0f));
    for (double t : {0.0, 1.0, 2.0})
        Frame(t);
    EXPECT_EQ(1u, s_Calls.size());
}

TEST_F(ScriptInvokeTest, CancelRemovesOnlyTheExactName)
{
    for (const char* name : {"Fire", "Fire2", "fire", "Fire"})
        ScheduleScriptInvoke(*m_Behaviour, name, 1.0f, 0.0f);
    MonoBehaviour* other = scriptstest::MakeDetachedBehaviour();
    other->SetClass(m_Classes->caller);
    ScheduleScriptInvoke(*other, "Fire", 1.0f, 0.0f);

    // Both "Fire" entries of this behaviour go at once. What stays is "Fire2", "fire" and the
    // other behaviour's "Fire", in that order, so the "Fire" logged below can only be the other's.
    CancelScriptInvoke(*m_Behaviour, "Fire");
    EXPECT_FALSE(IsScriptInvoking(*m_Behaviour, "Fire"));
    EXPECT_TRUE(IsScriptInvoking(*m_Behaviour, "Fire2"));
    EXPECT_TRUE(IsScriptInvoking(*m_Behaviour, "fire"));
    EXPECT_TRUE(IsScriptInvoking(*other, "Fire"));
    Frame(1.0);
    // "fire" names no method: its call runs and finds nothing.
    EXPECT_EQ((std::vector<std::string>{"Fire2", "Fire"}), s_Calls);

    // Repeating calls under two names, so that one cancel has to clear them all whatever they are
    // called.
    ScheduleScriptInvoke(*m_Behaviour, "Fire", 1.0f, 1.0f);
    ScheduleScriptInvoke(*m_Behaviour, "Fire2", 1.0f, 1.0f);
    CancelAllScriptInvokes(*m_Behaviour);
    EXPECT_FALSE(IsScriptInvoking(*m_Behaviour, nullptr));
    scriptstest::DestroyBehaviour(other);
}

TEST_F(ScriptInvokeTest, InvokesDoNotOutliveTheirBehaviourOrItsInstance)
{
    // A method that takes a parameter is never called by an invoke.
    ScheduleScriptInvoke(*m_Behaviour, "Takes", 0.0f, 0.0f);
    Frame(0.0);
    EXPECT_TRUE(s_Calls.empty());

    // Without an instance the call finds nothing to run.
    ScheduleScriptInvoke(*m_Behaviour, "Fire", 1.0f, 0.0f);
    // The invoke is already queued when the instance goes, so its absence is met when the call
    // falls due, not when it is scheduled.
    m_Behaviour->ReleaseManagedInstance();
    Frame(1.0);
    EXPECT_TRUE(s_Calls.empty());

    // A destroyed behaviour's invokes are dropped unrun, their names freed by the queue.
    m_Behaviour->SetClass(m_Classes->caller);
    // The class was set again to give the behaviour a new instance, so the silence below comes
    // from the destruction alone. The clock stands at 1.0, which makes the call due at 2.0, well
    // before the frame at 3.0.
    ScheduleScriptInvoke(*m_Behaviour, "Fire", 1.0f, 1.0f);
    scriptstest::DestroyBehaviour(m_Behaviour);
    Frame(3.0);
    EXPECT_TRUE(s_Calls.empty());
    // TearDown destroys m_Behaviour, so keeping the old pointer would destroy it a second time.
    m_Behaviour = nullptr;
    EXPECT_EQ(0u, m_Manager->GetQueuedCallCount());
}

TEST_F(ScriptInvokeTest, ADelayThatIsNotANumberIsRefusedWithAnError)
{
    ConsoleCapture capture;
    // NaN compares false with every clock time, so no usable due time can be made from it. The
    // call is turned away before it reaches the queue, with exactly one message.
    ScheduleScriptInvoke(*m_Behaviour, "Fire", std::nanf(""), 0.0f);
    EXPECT_EQ(0u, m_Manager->GetQueuedCallCount());
    EXPECT_EQ(1, capture.Count("Invoke of 'Fire' was given a delay that is not a number")) << capture.Text();
}

TEST_F(ScriptInvokeTest, WithoutADelayedCallManagerNothingHappens)
{
    // Only the table slot is emptied. m_Manager still points at the live manager, so it can be put
    // back and its queue checked. Meanwhile scheduling and cancelling do nothing and the query
    // answers false.
    SetManagerInTable(ManagerContext::kDelayedCallManager, nullptr);
    ScheduleScriptInvoke(*m_Behaviour, "Fire", 0.0f, 0.0f);
    EXPECT_FALSE(IsScriptInvoking(*m_Behaviour, "Fire"));
    CancelScriptInvoke(*m_Behaviour, "Fire");
    SetManagerInTable(ManagerContext::kDelayedCallManager, m_Manager);
    EXPECT_EQ(0u, m_Manager->GetQueuedCallCount());
}
} // namespace
