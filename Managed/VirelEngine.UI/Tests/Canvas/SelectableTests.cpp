// Selectables, buttons and toggles on a native overlay canvas with a UI event hub: the state a
// control derives from pointer and selection, how its transition shows it (the state graphic's
// renderer colour, the image's override sprite, the animator's triggers), canvas groups, the
// registry of enabled selectables, a submit's pressed look on unscaled time while the game is
// paused, and toggle sets.
#include "Managed/VirelEngine.UI/Controls/Button.h"
#include "Managed/VirelEngine.UI/Controls/Selectable.h"
#include "Managed/VirelEngine.UI/Controls/Toggle.h"
#include "Managed/VirelEngine.UI/CoreGraphics/Image.h"
#include "Managed/VirelEngine.UI/EventSystem/EventRecords.h"
#include "Managed/VirelEngine.UI/EventSystem/ManagedCalls.h"
#include "Managed/VirelEngine.UI/EventSystem/UIEventHub.h"
#include "Managed/VirelEngine.UI/Tests/Canvas/CanvasGraphicTestSupport.h"
#include "Managed/VirelEngine/AnimationModule.h"
#include "Managed/VirelEngine/EngineEvent.h"
#include "Managed/VirelEngine/ScriptText.h"
#include "Runtime/Renderers/Sprite.h"
#include "Runtime/UI/CanvasGroup.h"

#include <string>
#include <vector>

namespace canvastest
{
namespace
{
using VirelEngineUI::Button;
using VirelEngineUI::Image;
using VirelEngineUI::PointerEventRecord;
using VirelEngineUI::Selectable;
using VirelEngineUI::StateColorSet;
using VirelEngineUI::Toggle;
using VirelEngineUI::ToggleSet;
using VirelEngineUI::UIEventHub;

// One colour for each state the tests look at. They differ by at least 0.5 in some channel, far
// more than the tolerance of Same, so the colour alone tells which state is shown.
const VE::Color kNormal(1.0f, 0.0f, 0.0f, 1.0f);
const VE::Color kHighlighted(0.0f, 1.0f, 0.0f, 1.0f);
const VE::Color kPressed(0.0f, 0.0f, 1.0f, 1.0f);
const VE::Color kDisabled(0.5f, 0.5f, 0.5f, 0.5f);

// Spells a colour out for failure messages.
std::string Text(VE::Color c)
{
    return "(" + std::to_string(c.r) + "," + std::to_string(c.g) + "," + std::to_string(c.b) + "," +
           std::to_string(c.a) + ")";
}
// Compares all four channels with a small tolerance, since a colour that went through a fade has
// been calculated and need not match to the last bit.
bool Same(VE::Color a, VE::Color b)
{
    return std::fabs(a.r - b.r) < 1e-4f && std::fabs(a.g - b.g) < 1e-4f && std::fabs(a.b - b.b) < 1e-4f &&
           std::fabs(a.a - b.a) < 1e-4f;
}

// Fixture for controls that show their state on a graphic of their own. MakeControl builds the
// graphic and puts the control on it, Pointer fills the one shared event record and passes it to a
// handler, and Send calls a member by its managed name. The result is read in two ways: Shown
// gives the colour on the renderer now, Heading the colour a running fade will end on.
class SelectableTest : public PausedCanvasTest
{
protected:
    void SetUp() override
    {
        PausedCanvasTest::SetUp();
        m_Hub = AddScript<UIEventHub>(MakeObject("Hub", {"Transform"}, nullptr), UIEventHub::s_Class);
        ASSERT_NE(nullptr, m_Hub);
        // One record serves all pointer events of a test; Pointer sets the button and the press
        // target again each time.
        m_Record = PointerEventRecord::New(m_Hub);
        ASSERT_NE(nullptr, m_Record);
    }

    // A control of the class on a graphic of its own (its state graphic, found at awake), with the
    // test's colours fading over the seconds given.
    template <typename T>
    T* MakeControl(const char* name, OzmirtClass* klass, float fade = 0.0f, OzmirtClass* graphicClass = nullptr)
    {
        // The graphic exists before the control is added, because the control looks for its state
        // graphic when it awakes. T and klass are given separately and must name the same type.
        CanvasVisual* graphic = MakeGraphic(name, 40, 40, graphicClass);
        T* control = AddScript<T>(NativeGo(graphic), klass);
        EXPECT_EQ(graphic, control->m_StateGraphic) << "found at awake";
        SetColors(control, fade);
        return control;
    }
    static void SetColors(Selectable* control, float fade)
    {
        // Starts from the defaults so that fields the tests do not set still hold usable values.
        StateColorSet colors = StateColorSet::Defaults();
        colors.m_NormalColor = kNormal;
        colors.m_HighlightedColor = kHighlighted;
        colors.m_PressedColor = kPressed;
        colors.m_DisabledColor = kDisabled;
        colors.m_FadeDuration = fade;
        // Goes through the setter rather than the field, since the setter also makes the control
        // show its state in the new colours; with a fade of 0 they can be read straight after.
        Send(control, "set_colors", &colors);
    }
    // Calls the member of that name on the control, declared by its class or the selectable's.
    static CallResult Send(Selectable* control, const char* name, void* argument = nullptr)
    {
        // Values such as a bool or a struct are passed by address and objects by their own
        // pointer. A null argument means a member without parameters, so null cannot be sent as an
        // argument.
        OzmirtClass* klass = ozmirt_object_get_class(&control->header);
        const int32_t count = argument != nullptr ? 1 : 0;
        // The control's own class is asked first, so that its version of a handler is the one
        // called. Otherwise the member is taken from Selectable; classes in between are not
        // searched.
        if (VirelEngineUI::managed::OwnMethod(klass, name, count) == nullptr)
            klass = Selectable::s_Class;
        CallResult result = argument != nullptr ? Call(klass, name, control, {argument}) : Call(klass, name, control);
        EXPECT_EQ(nullptr, result.exception)
            << name << ": " << ClassNameOf(result.exception) << ": " << MessageOf(result.exception);
        return result;
    }
    // A pointer event with the left button, pressed on the object given (or none).
    void Pointer(Selectable* control, const char* handler, Selectable* pressedOn)
    {
        m_Record->m_Button = VirelEngineUI::kPointerLeft;
        // The press target is the object the press began on, which a handler can compare with its
        // own. Null stands for no press at all.
        m_Record->m_PressTarget = pressedOn != nullptr ? VE::Component::GetGameObject(pressedOn) : nullptr;
        Send(control, handler, m_Record);
    }
    static CanvasVisual* GraphicOf(Selectable* control) { return control->m_StateGraphic; }
    static VE::Color Shown(Selectable* control)
    {
        // Reads the renderer's colour, which is where the tint goes, not the colour property of
        // the graphic.
        const ColorRGBA c = RendererOf(GraphicOf(control)).GetColor();
        return VE::Color(c.r, c.g, c.b, c.a);
    }
    // Where the graphic's running colour fade is heading; its renderer colour when none runs.
    static VE::Color Heading(Selectable* control)
    {
        // A player without a routine, or with one whose state is -1, has no fade running, so the
        // colour shown is already the final one.
        auto* player = GraphicOf(control)->m_ColorTweenPlayer;
        if (player->routine == nullptr || player->routine->state == -1)
            return Shown(control);
        return player->routine->record.m_TargetColor;
    }
    VE::GameObject* Selected() const { return m_Hub->m_CurrentSelected; }
    static VE::GameObject* ManagedGo(Selectable* control) { return VE::Component::GetGameObject(control); }

    UIEventHub* m_Hub = nullptr;
    PointerEventRecord* m_Record = nullptr;
};

TEST_F(SelectableTest, TheShownStateFollowsPointerHoldAndSelection)
{
    struct Step
    {
        const char* handler;
        // Whether the record names this button as the place the press began.
        bool pressedHere;
        int32_t state;
        VE::Color color;
    };
    struct Case
    {
        const char* name;
        int32_t navigation;
        std::vector<Step> steps;
        bool selectedAtEnd;
    };
    // In the first case the press also selects the button, so after the release outside it is
    // still highlighted through the selection. Without navigation the press selects nothing: the
    // button is highlighted only while the press is held and goes back to normal on release.
    const Case cases[] = {
        {"press, drag off and release off it",
         VirelEngineUI::kNavigationAutomatic,
         {{"OnPointerEnter", false, VirelEngineUI::kStateHighlighted, kHighlighted},
          {"OnPointerDown", true, VirelEngineUI::kStatePressed, kPressed},
          {"OnPointerExit", true, VirelEngineUI::kStateHighlighted, kHighlighted},
          {"OnPointerUp", true, VirelEngineUI::kStateHighlighted, kHighlighted}},
         true},
        {"the same without navigation takes no selection",
         VirelEngineUI::kNavigationNone,
         {{"OnPointerEnter", false, VirelEngineUI::kStateHighlighted, kHighlighted},
          {"OnPointerDown", true, VirelEngineUI::kStatePressed, kPressed},
          {"OnPointerExit", true, VirelEngineUI::kStateHighlighted, kHighlighted},
          {"OnPointerUp", true, VirelEngineUI::kStateNormal, kNormal}},
         false},
        {"hovering while another control holds the press",
         VirelEngineUI::kNavigationAutomatic,
         {{"OnPointerEnter", false, VirelEngineUI::kStateHighlighted, kHighlighted},
          {"OnPointerExit", false, VirelEngineUI::kStateNormal, kNormal}},
         false},
    };
    for (const Case& c : cases)
    {
        Button* button = MakeControl<Button>(c.name, Button::s_Class);
        // The struct is copied, changed in one field and sent back whole, so the other navigation
        // settings stay as they were.
        VirelEngineUI::Navigation navigation = button->m_Navigation;
        navigation.m_Mode = c.navigation;
        Send(button, "set_navigation", &navigation);
        EXPECT_TRUE(Same(kNormal, Shown(button))) << c.name << ": " << Text(Shown(button));
        for (const Step& step : c.steps)
        {
            Pointer(button, step.handler, step.pressedHere ? button : nullptr);
            // The stored state and the colour are checked separately; with a fade of 0 the colour
            // must follow in the same call.
            EXPECT_EQ(step.state, button->m_CurrentState) << c.name << ", " << step.handler;
            EXPECT_TRUE(Same(step.color, Shown(button)))
                << c.name << ", " << step.handler << ": " << Text(Shown(button));
        }
        EXPECT_EQ(c.selectedAtEnd, VE::Object::Equal(Selected(), ManagedGo(button))) << c.name;
        // The hub and the earlier buttons live on through the loop, so the selection is cleared
        // for the next case to begin without one.
        UIEventHub::SetSelected(m_Hub, nullptr);
    }
}

TEST_F(SelectableTest, TurningInteractionOffOnTheSelectedControlClearsTheSelectionAndFadesToDisabled)
{
    // The fade is long enough to tell the start of a change from its end: right after the switch
    // the colour is heading for disabled but does not show it yet.
    Button* button = MakeControl<Button>("Button", Button::s_Class, 0.5f);
    Button* other = MakeControl<Button>("Other", Button::s_Class, 0.5f);
    Send(button, "Select");
    ASSERT_TRUE(VE::Object::Equal(ManagedGo(button), Selected()));
    bool off = false, on = true;
    // Only the control that is selected itself may clear the selection when it goes off.
    Send(other, "set_interactionEnabled", &off);
    EXPECT_TRUE(VE::Object::Equal(ManagedGo(button), Selected())) << "another control going off keeps it";
    EXPECT_EQ(button, Selectable::GetCurrentSelection());

    Send(button, "set_interactionEnabled", &off);
    EXPECT_EQ(nullptr, Selected());
    EXPECT_EQ(nullptr, Selectable::GetCurrentSelection());
    EXPECT_TRUE(Same(kDisabled, Heading(button))) << Text(Heading(button));
    EXPECT_FALSE(Same(kDisabled, Shown(button))) << "with a fade";
    // Six frames of 0.1 s pass the fade of 0.5 s, so the colour has arrived.
    for (int i = 0; i < 6; ++i)
        Tick();
    EXPECT_TRUE(Same(kDisabled, Shown(button))) << Text(Shown(button));

    // Back on, the state is worked out again without a record: hovered and held is pressed.
    button->m_PointerOver = true;
    button->m_PointerHeld = true;
    Send(button, "set_interactable", &on);
    EXPECT_EQ(VirelEngineUI::kStatePressed, button->m_CurrentState);
    EXPECT_TRUE(Same(kPressed, Heading(button))) << Text(Heading(button));
}

TEST_F(SelectableTest, ACanvasGroupThatIsNotInteractableShowsItsControlsDisabledUpToOneIgnoringItsParents)
{
    struct Case
    {
        const char* name;
        bool parentInteractable;
        bool parentGroupEnabled;
        bool ownIgnoresParents;
        bool disabled;
    };
    // A parent group that is not interactable disables the control, even when the group's
    // component is switched off. The search goes upwards and ends at a group that ignores its
    // parents, so in the last case the parent's setting is never reached.
    const Case cases[] = {
        {"interactable groups", true, true, false, false},
        {"a parent group not interactable", false, true, false, true},
        {"the same group switched off still counts", false, false, false, true},
        {"an own group that ignores its parents", false, true, true, false},
    };
    for (const Case& c : cases)
    {
        GameObject& parent = MakeObject(c.name, {"RectTransform", "CanvasGroup"}, &m_Canvas->GetGameObject());
        UI::CanvasGroup* parentGroup = parent.QueryComponent<UI::CanvasGroup>();
        parentGroup->SetInteractable(c.parentInteractable);
        parentGroup->SetEnabled(c.parentGroupEnabled);
        Button* button = MakeControl<Button>("Button", Button::s_Class);
        GameObject& own = NativeGo(GraphicOf(button));
        // The button is created directly on the canvas and only then moved below the parent group
        // and given a group of its own, so what it worked out on being enabled no longer applies.
        own.QueryComponent<Transform>()->SetParent(parent.QueryComponent<Transform>());
        AddComponentsByName(own, {"CanvasGroup"});
        own.QueryComponent<UI::CanvasGroup>()->SetIgnoreParentGroups(c.ownIgnoresParents);
        // The change is announced by hand; the handler goes through the groups again and shows the
        // result at once, as the fade is 0.
        Send(button, "OnCanvasGroupChanged");
        EXPECT_EQ(!c.disabled, button->m_GroupsPermitInteraction) << c.name;
        EXPECT_TRUE(Same(c.disabled ? kDisabled : kNormal, Shown(button))) << c.name << ": " << Text(Shown(button));
        // Being disabled is worked out whenever the state is shown and is not written to the
        // field, so the control can return to its real state once the groups allow it.
        EXPECT_EQ(VirelEngineUI::kStateNormal, button->m_CurrentState) << "Disabled is never stored";
    }
}

TEST_F(SelectableTest, EnabledSelectablesAreListedInOrderAndDisablingShowsWhiteAtOnce)
{
    Button* first = MakeControl<Button>("First", Button::s_Class, 0.5f);
    Toggle* second = MakeControl<Toggle>("Second", Toggle::s_Class, 0.5f);
    // Copies the registry into a vector in its own order, so each check compares both the members
    // and their order.
    const auto listed = []
    {
        std::vector<OzmirtObject*> items;
        VE::Events::ManagedList* active = Selectable::ActiveSelectables();
        for (int32_t i = 0; i < active->size; ++i)
            items.push_back(VE::Events::ManagedListAt(active, i));
        return items;
    };
    EXPECT_EQ((std::vector<OzmirtObject*>{&first->header, &second->header}), listed());

    // Hovering first gives the control something to forget when it is disabled.
    Pointer(first, "OnPointerEnter", nullptr);
    // The helper takes a graphic's type, hence the cast. The switch is made on the native
    // component, so the control learns of it through its own disable handling.
    NativeBehaviour(reinterpret_cast<CanvasVisual*>(first)).SetEnabled(false);
    EXPECT_EQ((std::vector<OzmirtObject*>{&second->header}), listed());
    // The control has a fade of 0.5 s and no frame has passed, so the white must have been set
    // without one.
    EXPECT_TRUE(Same(VE::Color(1, 1, 1, 1), Shown(first))) << "white, not the normal colour: " << Text(Shown(first));
    EXPECT_FALSE(first->m_PointerOver);
    EXPECT_EQ(VirelEngineUI::kStateHighlighted, first->m_CurrentState) << "the stored state stays";

    NativeBehaviour(reinterpret_cast<CanvasVisual*>(first)).SetEnabled(true);
    // Enabling puts a control at the end of the list; it does not get its earlier place back.
    EXPECT_EQ((std::vector<OzmirtObject*>{&second->header, &first->header}), listed());
    // The hover flag was cleared on disabling, so the state worked out on enabling is normal
    // although highlighted was still stored.
    EXPECT_EQ(VirelEngineUI::kStateNormal, first->m_CurrentState);
    EXPECT_TRUE(Same(kNormal, Shown(first))) << "shown at once on enabling";
}

TEST_F(SelectableTest, WithoutAStateGraphicTheTintDoesNothing)
{
    // The object has no graphic, so the lookup at awake finds none. The handlers must then run
    // without an exception and still keep track of the state.
    GameObject& go = MakeObject("Bare", {"RectTransform"}, &m_Canvas->GetGameObject());
    Button* button = AddScript<Button>(go, Button::s_Class);
    ASSERT_NE(nullptr, button);
    EXPECT_EQ(nullptr, button->m_StateGraphic);
    Pointer(button, "OnPointerEnter", nullptr);
    Pointer(button, "OnPointerDown", button);
    EXPECT_EQ(VirelEngineUI::kStatePressed, button->m_CurrentState);
}

TEST_F(SelectableTest, TheSpriteSwapShowsEachStatesSpriteOnTheStateImage)
{
    // The graphic is an Image this time, because swapping sprites needs an image as the state
    // graphic.
    Button* button = MakeControl<Button>("Button", Button::s_Class, 0.0f, Image::s_Class);
    auto* image = reinterpret_cast<Image*>(GraphicOf(button));
    ASSERT_EQ(reinterpret_cast<OzmirtObject*>(image), Call(Selectable::s_Class, "get_stateImage", button).reference);
    VirelEngineUI::SpriteState sprites{};
    VE::Sprite** slots[] = {&sprites.m_HighlightedSprite, &sprites.m_PressedSprite, &sprites.m_DisabledSprite};
    // Each slot gets a sprite of its own, so comparing pointers tells which state's sprite is
    // shown.
    for (VE::Sprite** slot : slots)
        *slot =
            reinterpret_cast<VE::Sprite*>(ManagedRuntime::GetOrCreateManagedObject(Track(Object::Produce<Sprite>())));
    // The sprites are in place before the transition is switched over, so the first swap already
    // finds them.
    Send(button, "set_spriteState", &sprites);
    int32_t swap = VirelEngineUI::kTransitionSwapSprite;
    Send(button, "set_transition", &swap);

    Pointer(button, "OnPointerEnter", nullptr);
    EXPECT_EQ(sprites.m_HighlightedSprite, image->m_OverrideSprite);
    Pointer(button, "OnPointerDown", button);
    EXPECT_EQ(sprites.m_PressedSprite, image->m_OverrideSprite);
    bool off = false;
    // Disabled goes before everything else: the pointer is still over the button and holding it.
    Send(button, "set_interactionEnabled", &off);
    EXPECT_EQ(sprites.m_DisabledSprite, image->m_OverrideSprite);
    // Disabling the component takes the override away, which leaves the image with its own sprite.
    NativeBehaviour(reinterpret_cast<CanvasVisual*>(button)).SetEnabled(false);
    EXPECT_EQ(nullptr, image->m_OverrideSprite) << "the image's own sprite again";
    EXPECT_TRUE(Same(kNormal, Shown(button))) << "the tint stays as the last tint left it";
}

std::vector<std::string> s_AnimatorCalls;
void RecordSet(VE::Animator*, OzmirtString* name)
{
    s_AnimatorCalls.push_back("set " + VE::ScriptText::Utf8(name));
}
void RecordReset(VE::Animator*, OzmirtString* name)
{
    s_AnimatorCalls.push_back("reset " + VE::ScriptText::Utf8(name));
}
// Answers yes for each animator, because the one in the test is a bare component that was given
// nothing to play.
bool HasBoundPlayables(VE::Animator*)
{
    return true;
}

TEST_F(SelectableTest, TheTriggerTransitionClearsEveryStateTriggerInOrderBeforeRaisingTheNewOne)
{
    using virelenginetest::StandInFunction;
    virelenginetest::AddStandIns({
        {"VirelEngine.Animator::SetTriggerString(System.String)", StandInFunction<&RecordSet>()},
        {"VirelEngine.Animator::ResetTriggerString(System.String)", StandInFunction<&RecordReset>()},
        {"VirelEngine.Animator::get_hasBoundPlayables()", StandInFunction<&HasBoundPlayables>()},
    });
    Button* button = MakeControl<Button>("Button", Button::s_Class);
    AddComponentsByName(NativeGo(GraphicOf(button)), {"Animator"});
    ASSERT_NE(nullptr, Call(Selectable::s_Class, "get_stateAnimator", button).reference);
    int32_t trigger = VirelEngineUI::kTransitionAnimatorTrigger;
    VirelEngineUI::StateTriggerNames* names = button->m_AnimationTriggers;
    ASSERT_NE(nullptr, names);
    // A name other than the default shows that the triggers are read from this object when they
    // are fired, for the resets as well as for the raise.
    names->m_HighlightedTrigger = VE::ScriptText::New("Lit");
    s_AnimatorCalls.clear();
    // Changing the transition shows the current state again, so this call alone gives the first
    // group in the log: four resets and "set Normal". The hover adds the second group, ten entries
    // in all.
    Send(button, "set_transition", &trigger);
    Pointer(button, "OnPointerEnter", nullptr);
    // The order is fixed: normal, pressed, highlighted, disabled. Clearing them all first keeps a
    // trigger the animator has not used yet from firing along with the new one.
    const std::vector<std::string> reset = {"reset Normal", "reset Pressed", "reset Lit", "reset Disabled"};
    std::vector<std::string> expected = reset;
    expected.push_back("set Normal");
    expected.insert(expected.end(), reset.begin(), reset.end());
    expected.push_back("set Lit");
    EXPECT_EQ(expected, s_AnimatorCalls);

    // An empty trigger name fires nothing, and the tint stays as the last tint left it.
    s_AnimatorCalls.clear();
    names->m_PressedTrigger = VE::ScriptText::New("");
    int32_t pressed = VirelEngineUI::kStatePressed;
    bool instant = false;
    // The state is applied directly, without a pointer event, so that only the empty name is at
    // work. Not even the resets are made.
    EXPECT_EQ(nullptr, Call(Selectable::s_Class, "ApplyState", button, {&pressed, &instant}).exception);
    EXPECT_TRUE(s_AnimatorCalls.empty());
    EXPECT_TRUE(Same(kNormal, Shown(button))) << Text(Shown(button));
}

// Shared with Clicked, which the runtime calls as a static method without any test object.
int s_SubmitClicks = 0;
Selectable* s_TurnOff = nullptr;
void Clicked()
{
    ++s_SubmitClicks;
    // Runs inside the submit, between the click and the pressed look, which lets a test switch the
    // button off at just that moment.
    if (s_TurnOff != nullptr)
        Selectable::SetInteractable(s_TurnOff, false);
}
OzmirtMethod* ClickListener()
{
    static OzmirtMethod* s_Method = nullptr;
    // The image is looked for by name, so the class is declared on the first call only; the method
    // is kept in the static for later ones.
    if (ozmirt_image_loaded("SelectableTests.dll") == nullptr)
    {
        OzmirtImage* image = ozmirt_image_create("SelectableTests.dll");
        OzmirtClass* klass = ozmirt::DeclareClass(image, "UITests", "SubmitListener",
                                                  ozmirt::CorlibClass("System", "Object"), kOzmirtObjectHeaderSize);
        s_Method = ozmirt::AddStaticMethod<&Clicked>(klass, "Clicked");
    }
    return s_Method;
}

TEST_F(SelectableTest, ASubmitShowsThePressedLookForTheFadeDurationOfRealTimeWhileTheGameIsPaused)
{
    struct Case
    {
        const char* name;
        float fade;
        bool interactable;
        bool listenerTurnsOff;
        int clicks;
    };
    const Case cases[] = {
        {"a fade of 0.3 s", 0.3f, true, false, 1},
        {"no fade", 0.0f, true, false, 1},
        {"a listener turning it off", 0.3f, true, true, 1},
        {"not interactable", 0.3f, false, false, 0},
    };
    // With the game's time at a standstill, a wait measured in scaled time would never end, so
    // what happens below can only come from unscaled time.
    ASSERT_EQ(0.0f, m_Time->GetTimeScale());
    for (const Case& c : cases)
    {
        Button* button = MakeControl<Button>(c.name, Button::s_Class, c.fade);
        ASSERT_EQ(nullptr, virelenginetest::RunAsManaged(
                               [&]
                               {
                                   // The target is null because the listener is a static method;
                                   // the event itself takes no arguments.
                                   OzmirtObject* listener = ozmirt::CreateDelegate(
                                       VE::Events::EventCallTarget::s_ListenerDelegateClass, nullptr, ClickListener());
                                   VE::Events::PlainEvent::AddRuntimeListener(button->m_OnClick, listener);
                               }));
        bool interactable = c.interactable;
        Send(button, "set_interactable", &interactable);
        // Six frames of 0.1 s let the fades started by the colours and by the interactable setter
        // run out, so that a fade seen later belongs to the submit.
        for (int i = 0; i < 6; ++i)
            Tick();
        s_SubmitClicks = 0;
        // Only the listener case hands over its button, and the pointer is cleared after the
        // submit so that no later click can switch it off.
        s_TurnOff = c.listenerTurnsOff ? button : nullptr;
        VirelEngineUI::UIEventRecord* record = VirelEngineUI::UIEventRecord::New(m_Hub);
        const CallResult submitted = Call(Button::s_Class, "OnSubmit", button, {record});
        ASSERT_EQ(nullptr, submitted.exception) << MessageOf(submitted.exception);
        s_TurnOff = nullptr;
        EXPECT_EQ(c.clicks, s_SubmitClicks) << c.name;
        // Both cases end disabled, by different ways: a button that is not interactable does not
        // click at all, and one switched off by its listener has clicked once but must not show
        // the pressed look afterwards.
        if (!c.interactable || c.listenerTurnsOff)
        {
            EXPECT_TRUE(Same(kDisabled, Heading(button))) << c.name << ": no pressed look " << Text(Heading(button));
            continue;
        }
        // The pressed look lasts as long as the fade, so with a fade of 0 the button is already
        // back to normal when the submit returns.
        if (c.fade == 0.0f)
        {
            EXPECT_TRUE(Same(kNormal, Shown(button))) << c.name << ": back at once " << Text(Shown(button));
            continue;
        }
        // The fade's target is checked rather than the colour shown, because during these 0.3 s
        // the colour is still on its way.
        EXPECT_TRUE(Same(kPressed, Heading(button))) << c.name << ": " << Text(Heading(button));
        Tick();
        Tick();
        EXPECT_TRUE(Same(kPressed, Heading(button))) << c.name << ": after 0.2 s " << Text(Heading(button));
        // The two frames above make 0.2 s, within the 0.3 s. Three more make 0.5 s, by when the
        // button must have turned back towards normal.
        for (int i = 0; i < 3; ++i)
            Tick();
        EXPECT_TRUE(Same(kNormal, Heading(button))) << c.name << ": after 0.5 s " << Text(Heading(button));
    }
}

// Adds toggles, sets and a log of changes to the selectable fixture. Each toggle gets a managed
// listener object that carries the toggle's pointer; a change calls the static Changed, which
// finds the running test through s_Current and appends the toggle's name with "on" or "off" to
// m_Changes.
class ToggleTest : public SelectableTest
{
protected:
    // A toggle with a mark graphic of its own, in the set when one is given.
    Toggle* MakeToggle(const char* name, ToggleSet* set = nullptr, bool on = false)
    {
        Toggle* toggle = MakeControl<Toggle>(name, Toggle::s_Class);
        toggle->m_MarkGraphic = MakeGraphic((std::string(name) + " mark").c_str(), 10, 10);
        // The mark's renderer starts fully opaque, so an alpha of 0 seen later must have been set
        // by the toggle.
        RendererOf(toggle->m_MarkGraphic).SetColor(ColorRGBA(1.0f, 1.0f, 1.0f, 1.0f));
        // The order matters: the toggle joins its set before it is switched on, so the set's rule
        // applies to the switch, and the log is cleared last so that it holds only what the test
        // does itself.
        ListenTo(toggle);
        if (set != nullptr)
            Send(toggle, "set_toggleSet", set);
        if (on)
            Toggle::SetIsOn(toggle, true);
        m_Changes.clear();
        return toggle;
    }
    ToggleSet* MakeSet(bool allowNoneOn)
    {
        auto* set =
            AddScript<ToggleSet>(MakeObject("Set", {"RectTransform"}, &m_Canvas->GetGameObject()), ToggleSet::s_Class);
        // The field is written while the set has no members, so there is nothing to bring in line
        // with it.
        set->m_AllowNoneOn = allowNoneOn;
        return set;
    }
    void ListenTo(Toggle* toggle)
    {
        // Each toggle's changes reach one listener object that knows its name.
        static OzmirtMethod* s_Changed = nullptr;
        // Declared once per process. The instance size leaves room for one pointer after the
        // object header, but no field is declared for it, so this method and Changed must use the
        // same offset.
        if (ozmirt_image_loaded("ToggleTests.dll") == nullptr)
        {
            OzmirtImage* image = ozmirt_image_create("ToggleTests.dll");
            s_ListenerClass =
                ozmirt::DeclareClass(image, "UITests", "ToggleListener", ozmirt::CorlibClass("System", "Object"),
                                     kOzmirtObjectHeaderSize + int32_t(sizeof(void*)));
            s_Changed = ozmirt::AddInstanceMethod<&Changed>(s_ListenerClass, "Changed");
        }
        // A new listener for each toggle, so that the report can tell which toggle changed.
        OzmirtObject* listener = ozmirt_object_new(s_ListenerClass);
        *reinterpret_cast<Toggle**>(reinterpret_cast<char*>(listener) + kOzmirtObjectHeaderSize) = toggle;
        ASSERT_EQ(nullptr,
                  virelenginetest::RunAsManaged([&] { Toggle::AddValueChangedListener(toggle, listener, s_Changed); }));
    }
    static void Changed(OzmirtObject* listener, bool on)
    {
        Toggle* toggle = *reinterpret_cast<Toggle**>(reinterpret_cast<char*>(listener) + kOzmirtObjectHeaderSize);
        // The entries read like "A off", with the name the test gave the toggle, so a whole
        // sequence can be compared in one go.
        s_Current->m_Changes.push_back(VE::ScriptText::Utf8(VE::Object::GetName(toggle)) + (on ? " on" : " off"));
    }
    void Click(Toggle* toggle)
    {
        // The click goes straight to the handler. For a toggle in a set the outcome depends on the
        // set's rule, not only on the toggle's present state.
        m_Record->m_Button = VirelEngineUI::kPointerLeft;
        ASSERT_EQ(nullptr, Call(Toggle::s_Class, "OnPointerClick", toggle, {m_Record}).exception);
    }
    static float MarkAlpha(Toggle* toggle) { return RendererOf(toggle->m_MarkGraphic).GetColor().a; }
    static bool Members(ToggleSet* set, std::vector<Toggle*> expected)
    {
        // The sizes are compared first, which keeps the index below within the list. The order has
        // to match too.
        if (set->m_Members->size != int32_t(expected.size()))
            return false;
        for (size_t i = 0; i < expected.size(); ++i)
            if (VE::Events::ManagedListAt(set->m_Members, int32_t(i)) != &expected[i]->header)
                return false;
        return true;
    }
    void SetUp() override
    {
        SelectableTest::SetUp();
        // Set again for each test, since each runs on a fixture object of its own and the static
        // listener must reach the present one.
        s_Current = this;
    }

    // Kept across tests, because the class is declared only once while listeners are made for each
    // toggle.
    static inline OzmirtClass* s_ListenerClass = nullptr;
    static inline ToggleTest* s_Current = nullptr;
    std::vector<std::string> m_Changes;
};

TEST_F(ToggleTest, SwitchingOneOfASetOnSwitchesTheOthersOffAndEachReportsItsChange)
{
    ToggleSet* set = MakeSet(false);
    Toggle* a = MakeToggle("A", set, true);
    Toggle* b = MakeToggle("B", set);
    ASSERT_TRUE(Members(set, {a, b}));
    // The member that was on is switched off first, so its report comes before that of the toggle
    // clicked.
    Click(b);
    EXPECT_FALSE(a->m_IsOn);
    EXPECT_TRUE(b->m_IsOn);
    EXPECT_EQ((std::vector<std::string>{"A off", "B on"}), m_Changes);

    // The last one on stays on, and still reports it.
    m_Changes.clear();
    // The click would switch off the only member that is on. The set does not allow that, so b
    // stays on, yet the click still sends a report.
    Click(b);
    EXPECT_TRUE(b->m_IsOn);
    EXPECT_EQ((std::vector<std::string>{"B on"}), m_Changes);

    // Setting the state it has does nothing.
    m_Changes.clear();
    // Unlike the click, setting the value directly compares it with the present one and stops
    // there.
    Toggle::SetIsOn(b, true);
    EXPECT_TRUE(m_Changes.empty());

    // The members that are on are read as the sequence moves.
    ToggleSet* radio = set;
    OzmirtObject* on = Call(ToggleSet::s_Class, "SwitchedOnMembers", radio).reference;
    ASSERT_NE(nullptr, on);
    // The class of the sequence has no name here, so it is taken from the object to find MoveNext
    // and get_Current.
    OzmirtClass* sequence = ozmirt_object_get_class(on);
    // Written to the field, past the set's rule and the listeners, so for the moment two members
    // are on. Had the sequence picked its members when it was made, a would be missing from what
    // it yields.
    a->m_IsOn = true; // after the sequence was made, before it moves
    std::vector<OzmirtObject*> seen;
    // Only the lowest bit of the raw result carries the managed bool, so the rest is masked off.
    while (Call(sequence, "MoveNext", on).value & 1)
        seen.push_back(Call(sequence, "get_Current", on).reference);
    EXPECT_EQ((std::vector<OzmirtObject*>{&a->header, &b->header}), seen);
    // Put back by hand, so that only b is on when the set is switched off.
    a->m_IsOn = false;

    // Switching all off ignores the rule and keeps it.
    Call(ToggleSet::s_Class, "SwitchAllOff", set);
    EXPECT_FALSE(a->m_IsOn);
    EXPECT_FALSE(b->m_IsOn);
    EXPECT_FALSE(set->m_AllowNoneOn);
    EXPECT_EQ((std::vector<std::string>{"B off"}), m_Changes);
}

TEST_F(ToggleTest, ASetThatAllowsNoneOnLetsTheLastOneGoOff)
{
    ToggleSet* set = MakeSet(true);
    Toggle* a = MakeToggle("A", set, true);
    MakeToggle("B", set);
    ASSERT_TRUE(Call(ToggleSet::s_Class, "AnySwitchedOn", set).value & 1);
    // The same click on the only member that is on as in the test before, but with the flag set it
    // goes through and is reported once.
    Click(a);
    EXPECT_FALSE(a->m_IsOn);
    EXPECT_FALSE(Call(ToggleSet::s_Class, "AnySwitchedOn", set).value & 1);
    EXPECT_EQ((std::vector<std::string>{"A off"}), m_Changes);
}

TEST_F(ToggleTest, MovingAToggleToAnotherSetLeavesTheOldOneAndSwitchesTheNewOnesOthersOff)
{
    ToggleSet* first = MakeSet(false);
    ToggleSet* second = MakeSet(false);
    Toggle* mover = MakeToggle("Mover", first, true);
    Toggle* stay = MakeToggle("Stay", first);
    Toggle* resident = MakeToggle("Resident", second, true);
    // The mover is on when it arrives, so the rule of the new set acts at once: the resident goes
    // off and reports it, while the mover keeps its state and reports nothing. It joins at the end
    // of the new list.
    Send(mover, "set_toggleSet", second);
    EXPECT_TRUE(Members(first, {stay}));
    EXPECT_TRUE(Members(second, {resident, mover}));
    EXPECT_TRUE(mover->m_IsOn);
    EXPECT_FALSE(resident->m_IsOn);
    EXPECT_EQ((std::vector<std::string>{"Resident off"}), m_Changes);

    // A disabled toggle is out of its set until it is enabled again.
    NativeBehaviour(reinterpret_cast<CanvasVisual*>(resident)).SetEnabled(false);
    EXPECT_TRUE(Members(second, {mover}));
    // On being enabled the toggle joins its set again, at the end and no longer before the mover.
    // It comes back switched off, so the mover can stay on.
    NativeBehaviour(reinterpret_cast<CanvasVisual*>(resident)).SetEnabled(true);
    EXPECT_TRUE(Members(second, {mover, resident}));
    EXPECT_TRUE(mover->m_IsOn) << "enabling changes no other member";

    // The mover has left the first set, and a set refuses notice from a toggle that is not one of
    // its members.
    const CallResult refused = Call(ToggleSet::s_Class, "OnMemberSwitchedOn", first, {mover});
    EXPECT_EQ("System.ArgumentException", ClassNameOf(refused.exception));
}

TEST_F(ToggleTest, TheMarkFadesOverATenthOfASecondOfUnscaledTimeOrAtOnceWithoutEffect)
{
    Toggle* fading = MakeToggle("Fading");
    Toggle* instant = MakeToggle("Instant");
    instant->m_Effect = VirelEngineUI::kToggleEffectNone;
    bool instantly = true;
    // MakeToggle left both marks opaque, so they are first brought to the look of a toggle that is
    // off, without a fade.
    for (Toggle* toggle : {fading, instant})
        Send(toggle, "PlayMarkEffect", &instantly);
    EXPECT_EQ(0.0f, MarkAlpha(fading)) << "off";
    // The mark is expected to show already when it is read straight after the switch, with no
    // frame in between, so the fade takes its first step on starting. This frame sets that step to
    // 0.02 s, a fifth of the way.
    Tick(0.02);
    for (Toggle* toggle : {fading, instant})
        Toggle::SetIsOn(toggle, true);
    EXPECT_EQ(1.0f, MarkAlpha(instant));
    EXPECT_GT(MarkAlpha(fading), 0.0f);
    EXPECT_LT(MarkAlpha(fading), 1.0f) << "on its way while the game is paused";
    // Five frames of 0.02 s are the full tenth of a second, so the fade must have reached 1 by the
    // end.
    for (int i = 0; i < 5; ++i)
        Tick(0.02);
    EXPECT_EQ(1.0f, MarkAlpha(fading));
}
} // namespace
} // namespace canvastest
