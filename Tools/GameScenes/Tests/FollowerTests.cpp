// The components that follow the menus' transition (SlidePanel, TransitionScale), the small
// animation components on their clocks, and the two field bindings.

#include "Managed/Game/AlphaPulse.h"
#include "Managed/Game/BallController.h"
#include "Managed/Game/DataHolder.h"
#include "Managed/Game/FieldTextBinding.h"
#include "Managed/Game/FieldToggleBinding.h"
#include "Managed/Game/ScaleFade.h"
#include "Managed/Game/ScriptClasses.h"
#include "Managed/Game/SlidePanel.h"
#include "Managed/Game/Spinner.h"
#include "Managed/Game/SwayX.h"
#include "Tools/GameScenes/Tests/BowlingScene.h"
#include "Managed/Game/TransitionScale.h"
#include "Managed/Game/TurnScreen.h"
#include "Managed/Game/UnscaledParticles.h"
#include "Managed/VirelEngine.UI/CoreGraphics/Image.h"
#include "Managed/VirelEngine.UI/ImagesAndText/Text.h"
#include "Managed/VirelEngine.UI/UIClasses.h"
#include "Managed/VirelEngine/Mathf.h"
#include "Managed/VirelEngine/ParticleSystem.h"
#include "Runtime/Core/Testing/ConsoleCapture.h"
#include "Runtime/Objects/GameObject.h"
#include "Runtime/Objects/TypeRegistry.h"
#include "Runtime/Particles/ParticleSystem.h"
#include "Runtime/ScriptComponents/ComponentRules.h"
#include "Runtime/ScriptComponents/MonoBehaviour.h"
#include "Runtime/Transform/Transform.h"
#include "Runtime/UI/CanvasGroup.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace
{
using Bowling::BallController;
using Bowling::BallControllerShared;
using Bowling::Vector2;
using Bowling::Vector3;
using bowlingtest::BowlingSession;

// Tests scripts that read shared transition values or a clock on each frame. The usual path is to
// create an object, place it, add the script, set its fields, step a frame, and read the position,
// scale or alpha back through the engine. Hold pins the controller's transition values so that a
// frame cannot move them, which makes the expected numbers exact. Fields must be set between Add
// and the next frame, because that frame is the script's first step. The binding tests instead
// compare a label or toggle with a field found by name, and look for exceptions in the console.
class FollowerTest : public bowlingtest::SessionTest
{
protected:
    void SetUp() override
    {
        // A fatal assertion in the base set-up returns only from the function it is in, so the
        // failure has to be tested here before the session is used.
        SessionTest::SetUp();
        if (HasFatalFailure())
            return;
        // The opening transition must be over first, or it could still be changing the values that
        // the tests pin with Hold.
        ASSERT_TRUE(m_Session->SettleScreens());
    }
    // Holds the transition values still: the controller's step changes nothing while the value
    // sits on its target.
    void Hold(float t, float p, bool active)
    {
        // Value and target are made equal and both velocities cleared. A leftover velocity would
        // carry the value off its target on the next step.
        BallControllerShared* shared = BallController::Shared();
        shared->menuTransition = m_Controller->transitionTarget = t;
        shared->panelTransition = m_Controller->panelTarget = p;
        m_Controller->transitionVelocity = m_Controller->panelVelocity = 0.0f;
        shared->transitionActive = active;
    }
    GameObject& Object(const char* name, bool rect)
    {
        // A rect object is created directly with a RectTransform in place of the plain transform;
        // tests that use anchored positions need this kind.
        GameObject& go =
            rect ? *CreateGameObject(name, {"RectTransform"}) : bowlingtest::MakeObject(m_Session->Scene(), name);
        // MakeObject lists its object itself, but the direct creation does not, so the id is added
        // here for the scene to destroy the object with its others.
        if (rect)
            m_Session->Scene().objects.push_back(go.GetInstanceID());
        return go;
    }
    // The native canvas group the game's fades set through its script face.
    static UI::CanvasGroup* Group(GameObject& go)
    {
        return static_cast<UI::CanvasGroup*>(AddComponentByName(go, "CanvasGroup"));
    }
    template <typename T> T* Add(GameObject& go, OzmirtClass* klass)
    {
        // The script is added to the native object, then its managed instance is looked up by
        // class. The cast is unchecked, so T must be the layout that belongs to klass.
        bowlingtest::AddScript(go, klass);
        return reinterpret_cast<T*>(bowlingtest::ScriptOf(go, klass));
    }
    Vector2 Anchored(GameObject& go)
    {
        Vector2 position;
        // Engine properties are read and written inside a managed call, as a script would do it.
        // The result comes out through the captured local.
        BowlingSession::AsScript([&] { position = VirelEngine::RectTransformMembers::GetAnchoredPosition(Rect(go)); });
        return position;
    }
    void SetAnchored(GameObject& go, Vector2 position)
    {
        BowlingSession::AsScript([&] { VirelEngine::RectTransformMembers::SetAnchoredPosition(Rect(go), position); });
    }
    Bowling::RectTransform* Rect(GameObject& go)
    {
        // The cast is unchecked too: pass only objects made with rect set to true.
        return reinterpret_cast<Bowling::RectTransform*>(bowlingtest::ManagedOf(go.QueryComponent<Transform>()));
    }
    Vector3f Scale(GameObject& go) { return go.QueryComponent<Transform>()->GetLocalScale(); }
    float SpinAngle(GameObject& go)
    {
        float z = 0.0f;
        BowlingSession::AsScript(
            [&]
            {
                z = VirelEngine::Transform::GetLocalEulerAngles(
                        reinterpret_cast<Bowling::Transform*>(bowlingtest::ManagedOf(go.QueryComponent<Transform>())))
                        .z;
            });
        return z;
    }
    void SetTimeScale(float scale)
    {
        BowlingSession::AsScript([&] { VirelEngine::Time::SetTimeScale(scale); });
    }
    float Realtime()
    {
        float now = 0.0f;
        BowlingSession::AsScript([&] { now = VirelEngine::Time::GetRealtimeSinceStartup(); });
        return now;
    }
    float GameTime()
    {
        float now = 0.0f;
        BowlingSession::AsScript([&] { now = VirelEngine::Time::GetTime(); });
        return now;
    }
    void TearDown() override
    {
        // Two tests end with the time scale at 0. It is put back while the session still exists,
        // because the base tear-down destroys it.
        SetTimeScale(1.0f);
        SessionTest::TearDown();
    }
};

// At set-up the position is base x (1 - T); while a transition runs it is base x (1 - 1.1 T). With
// a base of 100, T = 1 gives -10, a tenth past zero, and T = 0.5 gives 45. The second case starts
// at 0 and still reaches 45, so the script works from the base it kept, not from the current
// position.
TEST_F(FollowerTest, ASlidingPanelSitsAtItsBaseTimesOneMinusTAtSetUpAndOvershootsByATenthWhileMoving)
{
    struct Case
    {
        const char* name;
        float setUpT;
        float movingT;
        Vector2 atSetUp;
        Vector2 moving;
    };
    const Case cases[] = {{"set up shown", 0.0f, 1.0f, {100, 50}, {-10, -5}},
                          {"set up covered", 1.0f, 0.5f, {0, 0}, {45, 22.5f}},
                          {"set up half way", 0.5f, 0.0f, {50, 25}, {100, 50}}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        GameObject& go = Object("Slide", true);
        // The position is the base the script works from, so it is in place before the script is
        // added.
        SetAnchored(go, {100, 50});
        Hold(c.setUpT, 0.0f, false);
        auto* slide = Add<Bowling::SlidePanel>(go, Bowling::SlidePanel::s_Class);
        slide->slideX = slide->slideY = true;
        m_Session->Frame();
        EXPECT_NEAR(c.atSetUp.x, Anchored(go).x, 1e-4f);
        EXPECT_NEAR(c.atSetUp.y, Anchored(go).y, 1e-4f);
        // No transition running: it stays where it is whatever T says.
        Hold(c.movingT, 0.0f, false);
        // T has changed but the active flag is off, so the set-up position must hold.
        m_Session->Frame();
        EXPECT_NEAR(c.atSetUp.x, Anchored(go).x, 1e-4f);
        Hold(c.movingT, 0.0f, true);
        m_Session->Frame();
        EXPECT_NEAR(c.moving.x, Anchored(go).x, 1e-4f);
        EXPECT_NEAR(c.moving.y, Anchored(go).y, 1e-4f);
    }
}

TEST_F(FollowerTest, APanelFollowsTheInsetAndThePanelValueFadesAndScales)
{
    BallController::Shared()->verticalInset = 7;
    // Only followInset: its base y stays 0, so y is the inset, every frame.
    GameObject& inset = Object("Inset", true);
    // The starting y of 40 is there to be replaced: the result is 7, not 47.
    SetAnchored(inset, {30, 40});
    Hold(0.3f, 0.0f, false);
    Add<Bowling::SlidePanel>(inset, Bowling::SlidePanel::s_Class)->followInset = true;
    m_Session->Frame();
    EXPECT_NEAR(7.0f, Anchored(inset).y, 1e-4f);
    EXPECT_NEAR(30.0f, Anchored(inset).x, 1e-4f) << "x untouched";

    // Sliding with the panel value: the inset is left out while a transition runs.
    GameObject& panel = Object("PanelSlide", true);
    SetAnchored(panel, {0, 200});
    Hold(0.0f, 0.25f, false);
    auto* slide = Add<Bowling::SlidePanel>(panel, Bowling::SlidePanel::s_Class);
    // The object has four behaviours at once: sliding by P instead of T, the inset, the fade and
    // the horizontal scale. The canvas group the fade writes to is added before the first frame.
    slide->slideWithPanel = slide->followInset = slide->fade = slide->scaleX = true;
    UI::CanvasGroup* group = Group(panel);
    ASSERT_NE(nullptr, group);
    m_Session->Frame();
    // At its start: y = 200 x (1 - P); the inset follows in the same frame (T = 0).
    EXPECT_NEAR(200.0f * 1.0f + 7.0f, Anchored(panel).y, 1e-3f);
    Hold(0.5f, 0.5f, true);
    m_Session->Frame();
    // P = 0.5 gives 200 x 0.45 = 90, and the inset of 7 stays out while the flag is on.
    EXPECT_NEAR(200.0f * (1.0f - 1.1f * 0.5f), Anchored(panel).y, 1e-3f) << "no inset while moving";
    EXPECT_NEAR(0.5f, group->GetAlpha(), 1e-5f);
    EXPECT_NEAR(0.5f, Scale(panel).x, 1e-5f);
    // Only scaleX was set, so the height keeps its scale of 1.
    EXPECT_NEAR(1.0f, Scale(panel).y, 1e-5f);
    Hold(0.5f, 0.5f, false);
    m_Session->Frame();
    // With the flag off again the slide stays at 90 and the inset returns, giving 97. The inset is
    // applied to the slide's own y, not added up over frames.
    EXPECT_NEAR(200.0f * (1.0f - 1.1f * 0.5f) + 7.0f, Anchored(panel).y, 1e-3f);
    // The inset is shared state on the controller, so it goes back to 0.
    BallController::Shared()->verticalInset = 0;
}

TEST_F(FollowerTest, ATransitionScaleFollowsTEvenWithoutATransition)
{
    GameObject& go = Object("Scaled", false);
    Hold(0.25f, 0.0f, false);
    auto* scale = Add<Bowling::TransitionScale>(go, Bowling::TransitionScale::s_Class);
    scale->scaleX = scale->scaleZ = true;
    m_Session->Frame();
    // The scale is 1 - T on the chosen axes: 0.75 at T = 0.25, then 0.4 at T = 0.6. The y axis was
    // not chosen and stays at 1.
    EXPECT_NEAR(0.75f, Scale(go).x, 1e-5f);
    EXPECT_NEAR(1.0f, Scale(go).y, 1e-5f);
    EXPECT_NEAR(0.75f, Scale(go).z, 1e-5f);
    Hold(0.6f, 0.0f, false);
    m_Session->Frame();
    EXPECT_NEAR(0.4f, Scale(go).x, 1e-5f);
}

TEST_F(FollowerTest, TheSmallComponentsRunOnTheirClocks)
{
    GameObject& pulseObject = Object("Pulse", false);
    UI::CanvasGroup* pulseGroup = Group(pulseObject);
    ASSERT_NE(nullptr, pulseGroup);
    Add<Bowling::AlphaPulse>(pulseObject, Bowling::AlphaPulse::s_Class);
    GameObject& spinObject = Object("Spin", false);
    Add<Bowling::Spinner>(spinObject, Bowling::Spinner::s_Class)->spin = Vector3(0, 0, 10);
    GameObject& swayObject = Object("Sway", true);
    SetAnchored(swayObject, {12, 0});
    auto* sway = Add<Bowling::SwayX>(swayObject, Bowling::SwayX::s_Class);
    // Checked before a frame has run, so these are the values the script is created with. The sway
    // formula further down relies on both.
    EXPECT_EQ(30.0f, sway->speed);
    EXPECT_EQ(10.0f, sway->range);
    // The engine's own particle system class carries the script's name, as in the player; the game's
    // script of that name is still the one its neighbour finds.
    ASSERT_NE(nullptr, GetTypeRegistry()->FindByPersistentId(::ParticleSystem::kPersistentTypeID));
    GameObject& effect = Object("Effect", false);
    // The particle script goes on first, since its neighbour looks for it on the same object.
    bowlingtest::AddScript(effect, VirelEngine::ParticleSystem::s_Class);
    Add<Bowling::UnscaledParticles>(effect, Bowling::UnscaledParticles::s_Class);
    auto* particles = reinterpret_cast<VirelEngine::ParticleSystem*>(
        bowlingtest::ScriptOf(effect, VirelEngine::ParticleSystem::s_Class));
    m_Session->Frame();
    // The last call must be the step, not the restart, so the flags and the time checked next
    // describe an ordinary frame.
    EXPECT_EQ(2, particles->m_SimulateCount) << "a restart at start, then a step";
    EXPECT_FALSE(particles->m_LastRestart);
    EXPECT_FALSE(particles->m_LastWithChildren);
    EXPECT_TRUE(particles->m_LastFixedTimeStep);
    EXPECT_NEAR(bowlingtest::kFrameTime, particles->m_LastSimulateTime, 1e-4f);

    using VirelEngine::Mathf;
    for (bool paused : {false, true})
    {
        SCOPED_TRACE(paused ? "paused" : "running");
        SetTimeScale(paused ? 0.0f : 1.0f);
        // One frame under the new time scale comes before the starting values are taken, so the
        // three frames measured afterwards run wholly at that scale.
        m_Session->Frame();
        const float alpha = pulseGroup->GetAlpha();
        const float angle = SpinAngle(spinObject);
        const float swayX = Anchored(swayObject).x;
        const float simulated = particles->m_SimulatedTime;
        m_Session->Frames(3);
        // The expected alpha is computed from the clock after the last frame, the same time the
        // script saw in it.
        EXPECT_NEAR(0.5f + Mathf::Bounce(2.0f * GameTime(), 0.5f), pulseGroup->GetAlpha(), 1e-4f);
        // An exact comparison on purpose: paused, the alpha must not change at all; running, it
        // must differ.
        EXPECT_EQ(paused, pulseGroup->GetAlpha() == alpha) << "the pulse runs on game time";
        const float turned = SpinAngle(spinObject) - angle;
        // A spin of 10 turns 70 degrees a second, so three frames of 1/60 s make 3.5 degrees, and
        // none while paused.
        EXPECT_NEAR(paused ? 0.0f : 3 * 70.0f * bowlingtest::kFrameTime, turned, 0.05f);
        const float pulse = 0.8f + Mathf::Bounce(Realtime() / 3.0f, 0.4f);
        EXPECT_NEAR(pulse, Scale(spinObject).x, 1e-4f) << "the spinner's scale runs on real time";
        EXPECT_NEAR(pulse, Scale(spinObject).y, 1e-4f);
        // The sway is centred on the starting x of 12 by taking off half the range: a bounce of 0
        // gives 17 and a bounce of 10 gives 7. It uses real time, so the next check expects
        // movement in both passes.
        EXPECT_NEAR(12.0f - (Mathf::Bounce(Realtime() * 30.0f, 10.0f) - 5.0f), Anchored(swayObject).x, 1e-3f);
        EXPECT_NE(swayX, Anchored(swayObject).x);
        // The simulated time grows by three whole frames even at time scale 0.
        EXPECT_NEAR(simulated + 3 * bowlingtest::kFrameTime, particles->m_SimulatedTime, 1e-4f);
    }
}

TEST_F(FollowerTest, AScaleFadeRunsOnRealTimeAndTogglesOnlyAnExactTarget)
{
    GameObject& go = Object("Fade", false);
    UI::CanvasGroup* group = Group(go);
    ASSERT_NE(nullptr, group);
    auto* fade = Add<Bowling::ScaleFade>(go, Bowling::ScaleFade::s_Class);
    fade->fade = true;
    fade->target = 1.0f;
    // Game time stands still for the whole test, so whatever moves from here on runs on real time.
    SetTimeScale(0.0f);
    m_Session->Frame();
    // The first step measures from 0: almost all the way at once.
    EXPECT_GT(fade->current, 0.99f);
    EXPECT_NEAR(fade->current, Scale(go).x, 1e-6f);
    EXPECT_NEAR(fade->current, group->GetAlpha(), 1e-6f);
    OzmirtObject* managed = reinterpret_cast<OzmirtObject*>(fade);
    struct Case
    {
        const char* call;
        float before, after;
    };
    // Toggle swaps only a target of exactly 0 or 1, and 0.5 is left alone. Show and Hide set 1 and
    // 0 from wherever the target was.
    const Case cases[] = {{"Toggle", 1.0f, 0.0f},
                          {"Toggle", 0.0f, 1.0f},
                          {"Toggle", 0.5f, 0.5f},
                          {"Show", 0.5f, 1.0f},
                          {"Hide", 0.5f, 0.0f}};
    for (const Case& c : cases)
    {
        fade->target = c.before;
        // Null means the call raised no exception. No frame runs between the cases, so only the
        // target changes and the current value stays where it was.
        EXPECT_EQ(nullptr, BowlingSession::Call(managed, c.call));
        EXPECT_EQ(c.after, fade->target) << c.call << " from " << c.before;
    }
    // Hiding animates while paused: on real time, the 0.08 s smoothing.
    fade->target = 0.0f;
    const float before = fade->current;
    // Three frames are 0.05 s, less than the smoothing time, yet the value must already have
    // dropped by more than 0.3. Sixty more frames, one second, bring it below 0.01.
    m_Session->Frames(3);
    EXPECT_LT(fade->current, before - 0.3f);
    m_Session->Frames(60);
    EXPECT_LT(fade->current, 0.01f);
    EXPECT_NEAR(fade->current, Scale(go).y, 1e-6f);
}

TEST_F(FollowerTest, FieldBindingsShowPublicFieldsByNameAndRaiseForWhatIsMissing)
{
    // The source: a component with instance fields and the message screen's static fields.
    GameObject& source = Object("Source", true);
    auto* sway = Add<Bowling::SwayX>(source, Bowling::SwayX::s_Class);
    sway->positive = true;
    Add<Bowling::DataHolder>(source, Bowling::DataHolder::s_Class);
    Bowling::TurnScreen::Shared()->message = VirelEngine::ScriptText::New("bound text");
    GameObject& message = *m_Session->Scene().screens[9];
    // The message screen is switched on so that its script can serve as a source like the
    // component on the test object.
    message.SetActive(true);
    struct TextCase
    {
        GameObject* source;
        const char* component;
        const char* field;
        const char* shown; // null: raises
    };
    // The expected texts fix the formatting: a whole float shows without decimals, a bool as
    // "True", and a string nobody assigned as empty text. A missing field and a missing component
    // both raise.
    const TextCase texts[] = {{&source, "SwayX", "speed", "30"},
                              {&source, "SwayX", "positive", "True"},
                              {&message, "TurnScreen", "message", "bound text"},
                              {&source, "DataHolder", "note", ""},
                              {&source, "SwayX", "noSuchField", nullptr},
                              {&source, "NoSuchComponent", "speed", nullptr}};
    for (const TextCase& c : texts)
    {
        SCOPED_TRACE(testing::Message() << c.component << "." << c.field);
        GameObject& go = Object("Label", false);
        bowlingtest::AddScript(go, VirelEngineUI::Text::s_Class);
        auto* label = reinterpret_cast<VirelEngineUI::Text*>(bowlingtest::ScriptOf(go, VirelEngineUI::Text::s_Class));
        // A known starting text separates a label left alone after an exception from one that was
        // set to the empty text of the unassigned string.
        label->m_Text = VirelEngine::ScriptText::New("before");
        auto* binding = Add<Bowling::FieldTextBinding>(go, Bowling::FieldTextBinding::s_Class);
        binding->source = reinterpret_cast<Bowling::GameObject*>(bowlingtest::ManagedOf(c.source));
        binding->componentName = VirelEngine::ScriptText::New(c.component);
        binding->fieldName = VirelEngine::ScriptText::New(c.field);
        // The exception does not reach the test; it is looked for in the console, so the capture
        // starts before the frame in which the binding does its read.
        ConsoleCapture capture;
        m_Session->Frame();
        if (c.shown != nullptr)
            EXPECT_EQ(c.shown, VirelEngine::ScriptText::Utf8(label->m_Text));
        else
        {
            EXPECT_EQ("before", VirelEngine::ScriptText::Utf8(label->m_Text)) << "left unchanged";
            EXPECT_TRUE(capture.Contains("NullReferenceException")) << capture.Text();
        }
        // Read once, never written back or followed.
        sway->speed = 31.0f;
        m_Session->Frame();
        if (c.shown != nullptr)
        {
            EXPECT_EQ(c.shown, VirelEngine::ScriptText::Utf8(label->m_Text));
        }
        sway->speed = 30.0f;
    }

    struct ToggleCase
    {
        GameObject* source;
        const char* component;
        const char* field;
        bool value;
        bool raises;
    };
    GameObject* links = m_Session->Scene().linksMenu;
    // The three raising cases are a component that is not on the source object, a field that is a
    // float and not a bool, and a field that does not exist.
    const ToggleCase toggles[] = {
        {&source, "SwayX", "positive", true, false},  {&source, "SwayX", "positive", false, false},
        {links, "LinksMenu", "isOpen", false, false}, {&source, "LinksMenu", "isOpen", false, true},
        {&source, "SwayX", "speed", false, true},     {&source, "SwayX", "missing", false, true}};
    for (const ToggleCase& c : toggles)
    {
        SCOPED_TRACE(testing::Message() << c.component << "." << c.field << " = " << c.value);
        sway->positive = c.value;
        GameObject& go = Object("Toggle", false);
        // The binding is handed no reference to the off image. The child carries the name from the
        // game's own constant and is parented before the first frame.
        GameObject& off = bowlingtest::MakeObject(m_Session->Scene(), Bowling::kToggleOffImageChild);
        off.QueryComponent<Transform>()->SetParent(go.QueryComponent<Transform>());
        bowlingtest::AddScript(off, VirelEngineUI::Image::s_Class);
        // Index 0 is the transform, so the image script just added sits at index 1.
        MonoBehaviour* offImage = dynamic_cast<MonoBehaviour*>(&off.GetComponentAtIndex(1));
        ASSERT_NE(nullptr, offImage);
        auto* toggle = Add<VirelEngineUI::Toggle>(go, VirelEngineUI::Toggle::s_Class);
        // Starts opposite to the value in the source, so the toggle passes only if the binding
        // really sets it, and a raising case shows that nothing was written.
        toggle->m_IsOn = !c.value;
        auto* binding = Add<Bowling::FieldToggleBinding>(go, Bowling::FieldToggleBinding::s_Class);
        binding->source = reinterpret_cast<Bowling::GameObject*>(bowlingtest::ManagedOf(c.source));
        binding->componentName = VirelEngine::ScriptText::New(c.component);
        binding->fieldName = VirelEngine::ScriptText::New(c.field);
        ConsoleCapture capture;
        m_Session->Frame();
        if (c.raises)
        {
            EXPECT_EQ(!c.value, toggle->m_IsOn) << "left unchanged";
            EXPECT_TRUE(capture.Contains("Exception")) << capture.Text();
            // With the binding failed, the off-image checks below do not apply.
            continue;
        }
        EXPECT_EQ(c.value, toggle->m_IsOn);
        EXPECT_EQ(!c.value, offImage->GetEnabled()) << "the off image shows while the toggle is off";
        // Flips the toggle through its setter, as a change after the binding's read. The off image
        // has to follow, while the source field keeps its value.
        BowlingSession::AsScript([&] { VirelEngineUI::Toggle::SetIsOn(toggle, !c.value); });
        EXPECT_EQ(c.value, offImage->GetEnabled());
        EXPECT_EQ(c.value, sway->positive) << "never written back";
    }
}
} // namespace
