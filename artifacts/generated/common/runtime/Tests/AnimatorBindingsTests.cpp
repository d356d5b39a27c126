// The script animator's trigger calls reach the native animator by name: a trigger it has is
// raised and cleared, any other name is logged with the reason and changes nothing, and no
// playable graph is bound.
#include "Runtime/Animation/Animator/Animator.h"
#include "Runtime/Core/Testing/ConsoleCapture.h"
#include "Runtime/Objects/Testing/ObjectTestSupport.h"
#include "artifacts/generated/common/runtime/BindingSupport.h"
#include "artifacts/generated/common/runtime/Tests/BindingTestSupport.h"

#include <gtest/gtest.h>

namespace
{
using bindingstest::Raised;
using bindingstest::Resolve;
using bindingstest::RunAsManaged;

typedef OzmirtObject* Ref;
// Set and reset share this signature, so the table of refused names can choose between them with
// one conditional expression.
typedef void (*TriggerCall)(Ref, ScriptingStringPtr);

class AnimatorBindingsTest : public bindingstest::BindingTest
{
protected:
    // The base fixture is set up first, then the registry learns the animator class, and only then
    // is an Animator produced. The three parameters give the tests a usable trigger, one of the
    // wrong type and one the calls refuse.
    void SetUp() override
    {
        BindingTest::SetUp();
        ASSERT_NE(nullptr, ObjectTestSupport::PrepareTypeRegistry(Animator::kPersistentTypeID, &RegisterAnimatorClass));
        GameObject* go = MakeGameObject("Button");
        m_Animator = Object::Produce<Animator>(0, kMemBaseObject);
        go->AddComponentInternal(m_Animator);
        m_Animator->AddParameter("Pressed", kAnimatorParameterTrigger);
        m_Animator->AddParameter("Speed", kAnimatorParameterFloat);
        // The third argument is what sets this trigger apart from "Pressed": calls that name it
        // are answered with "is controlled by a curve".
        m_Animator->AddParameter("Blend", kAnimatorParameterTrigger, true);
        m_Set = Resolve<TriggerCall>("VirelEngine.Animator::SetTriggerString(System.String)");
        m_Reset = Resolve<TriggerCall>("VirelEngine.Animator::ResetTriggerString(System.String)");
        // A fatal failure in SetUp keeps the test body from running, so no test calls through a
        // null function pointer.
        ASSERT_TRUE(m_Set && m_Reset);
    }

    Animator* m_Animator = nullptr;
    TriggerCall m_Set = nullptr;
    TriggerCall m_Reset = nullptr;
};

TEST_F(AnimatorBindingsTest, ATriggerIsRaisedAndClearedByName)
{
    const Ref self = Managed(m_Animator);
    ASSERT_NE(nullptr, self);
    ConsoleCapture console;
    EXPECT_EQ(Raised{}, RunAsManaged([&] { m_Set(self, ManagedRuntime::NewString("Pressed")); }));
    EXPECT_TRUE(m_Animator->IsTriggerSet("Pressed"));
    EXPECT_EQ(Raised{}, RunAsManaged([&] { m_Reset(self, ManagedRuntime::NewString("Pressed")); }));
    EXPECT_FALSE(m_Animator->IsTriggerSet("Pressed"));
    EXPECT_EQ("", console.Text());

    typedef bool (*Bound)(Ref);
    Bound bound = Resolve<Bound>("VirelEngine.Animator::get_hasBoundPlayables()");
    ASSERT_NE(nullptr, bound);
    // Starts as true, so the false expected below can only have been written by the call.
    bool answer = true;
    EXPECT_EQ(Raised{}, RunAsManaged([&] { answer = bound(self); }));
    EXPECT_FALSE(answer);
}

TEST_F(AnimatorBindingsTest, NamesTheAnimatorCannotUseAreLoggedAndChangeNothing)
{
    const Ref self = Managed(m_Animator);
    struct Case
    {
        const char* name; // null: a null managed string
        bool set;
        const char* message;
    } cases[] = {
        {"Highlighted", true, "Parameter 'Highlighted' does not exist."},
        {"Highlighted", false, "Parameter 'Highlighted' does not exist."},
        {"Speed", true, "Parameter type 'Speed' does not match."},
        {"Blend", true, "Parameter 'Blend' is controlled by a curve."},
        {"Blend", false, "Parameter 'Blend' is controlled by a curve."},
        {nullptr, true, "Parameter '' does not exist."},
        {"pressed", true, "Parameter 'pressed' does not exist."},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.message);
        ConsoleCapture console;
        // The null row passes no string at all. Its expected message has empty quotes, so a null
        // name is handled like an empty one and raises nothing.
        ScriptingStringPtr name = c.name != nullptr ? ManagedRuntime::NewString(c.name) : nullptr;
        EXPECT_EQ(Raised{}, RunAsManaged([&] { (c.set ? m_Set : m_Reset)(self, name); }));
        EXPECT_NE(std::string::npos, console.Text().find(c.message)) << console.Text();
        // The animator is shared by the rows and no row may raise a trigger, so both stay clear
        // throughout. "pressed" differs from the existing "Pressed" only in case, which shows that
        // names are matched by case.
        EXPECT_FALSE(m_Animator->IsTriggerSet("Pressed"));
        EXPECT_FALSE(m_Animator->IsTriggerSet("Blend"));
    }
}

TEST_F(AnimatorBindingsTest, ACallWithoutALiveAnimatorRaises)
{
    // The receiver is null while the name is valid, so the exception comes from the receiver. Its
    // message and its third field are both expected to be empty.
    EXPECT_EQ((Raised{"System.NullReferenceException", "", ""}),
              RunAsManaged([&] { m_Set(nullptr, ManagedRuntime::NewString("Pressed")); }));
}
} // namespace
