// Sliders and selectable navigation on a native overlay canvas (640 x 480, its middle at the
// screen's 320, 240) with a UI event hub: the slider's values (clamped, whole numbers rounding
// halves to even, re-clamped on a range change and on enabling), its fill and handle anchors for
// each direction, a filled fill image, presses and drags along the track, the navigation keys
// along its axis; and the neighbour search: modes, explicit targets, a rotated frame, ties kept by
// enabling order, candidates beside or not interactable.
#include "Managed/VirelEngine.UI/Controls/Button.h"
#include "Managed/VirelEngine.UI/Controls/Scrollbar.h"
#include "Managed/VirelEngine.UI/Controls/SelectableNavigation.h"
#include "Managed/VirelEngine.UI/Controls/Slider.h"
#include "Managed/VirelEngine.UI/CoreGraphics/Image.h"
#include "Managed/VirelEngine.UI/EventSystem/EventRecords.h"
#include "Managed/VirelEngine.UI/EventSystem/UIEventHub.h"
#include "Managed/VirelEngine.UI/Tests/Canvas/CanvasGraphicTestSupport.h"
#include "Managed/VirelEngine/EngineEventTyped.h"
#include "Managed/VirelEngine/RectTransform.h"
#include "Runtime/Core/Math/MathUtility.h"
#include "Runtime/Core/Math/Quaternion.h"

#include <string>
#include <vector>

namespace
{
using namespace canvastest;
using VirelEngineUI::Button;
using VirelEngineUI::Image;
using VirelEngineUI::kNavDown;
using VirelEngineUI::kNavigationExplicit;
using VirelEngineUI::kNavigationHorizontal;
using VirelEngineUI::kNavigationNone;
using VirelEngineUI::kNavLeft;
using VirelEngineUI::kNavRight;
using VirelEngineUI::kNavUp;
using VirelEngineUI::kPointerLeft;
using VirelEngineUI::kPointerRight;
using VirelEngineUI::kSliderDownward;
using VirelEngineUI::kSliderLeftward;
using VirelEngineUI::kSliderRightward;
using VirelEngineUI::kSliderUpward;
using VirelEngineUI::MoveEventRecord;
using VirelEngineUI::Navigation;
using VirelEngineUI::PointerEventRecord;
using VirelEngineUI::Scrollbar;
using VirelEngineUI::Selectable;
using VirelEngineUI::SelectableNavigation;
using VirelEngineUI::Slider;
using VirelEngineUI::UIEventHub;

// The listener is a static method with no object behind it, so its reports go to a file-level
// list. The sliders and scrollbars share that list, so a test clears it before the steps whose
// reports it checks.
std::vector<float> s_Reported;
void ReportedValue(float value)
{
    s_Reported.push_back(value);
}

// Base of the navigation and scrollbar fixtures below, which take over its hub, its listener and
// its Run and Pointer helpers.
class SliderTest : public PausedCanvasTest
{
protected:
    void SetUp() override
    {
        PausedCanvasTest::SetUp();
        m_Hub = AddScript<UIEventHub>(MakeObject("Hub", {"Transform"}, nullptr), UIEventHub::s_Class);
        ASSERT_NE(nullptr, m_Hub);
        // The list outlives a single test, so reports left by an earlier one would otherwise be
        // counted here.
        s_Reported.clear();
        // The managed class and its method are declared by the first test that runs and kept in a
        // static for the later ones, derived fixtures included.
        if (s_Listener == nullptr)
        {
            OzmirtImage* image = ozmirt_image_create("SliderTests.dll");
            OzmirtClass* k = ozmirt::DeclareClass(image, "UITests", "SliderListener",
                                                  ozmirt::CorlibClass("System", "Object"), kOzmirtObjectHeaderSize);
            s_Listener = ozmirt::AddStaticMethod<&ReportedValue>(k, "Reported");
        }
    }
    // Runs the body as managed code and turns a thrown exception into a test failure. The
    // expectation is not fatal, so the test goes on and results the body had not yet assigned keep
    // their starting values. The streamed text is only evaluated on failure, so the name and
    // message are not asked of a null exception.
    static void Run(const std::function<void()>& body)
    {
        OzmirtObject* exception = virelenginetest::RunAsManaged(body);
        EXPECT_EQ(nullptr, exception) << ClassNameOf(exception) << ": " << MessageOf(exception);
    }
    // A 200 x 20 slider at the canvas's middle (its x from 220 to 420 on the screen), its fill
    // and handle in areas that span it.
    Slider* MakeSlider(int32_t direction = kSliderRightward, bool filledImage = false)
    {
        ::GameObject& go = MakeObject("Slider", {"RectTransform"}, &m_Canvas->GetGameObject());
        go.QueryComponent<UI::RectTransform>()->SetSizeDelta(Vector2f(200, 20));
        ::GameObject& fillArea = MakeObject("Fill Area", {"RectTransform"}, &go);
        ::GameObject& handleArea = MakeObject("Handle Area", {"RectTransform"}, &go);
        // Anchors at the parent's opposite corners with a zero size delta give both areas exactly
        // the slider's rectangle, so an anchor inside an area is also a fraction of the 200 unit
        // track.
        for (::GameObject* area : {&fillArea, &handleArea})
        {
            auto* rect = area->QueryComponent<UI::RectTransform>();
            rect->SetAnchorMin(Vector2f(0, 0));
            rect->SetAnchorMax(Vector2f(1, 1));
            rect->SetSizeDelta(Vector2f(0, 0));
        }
        ::GameObject& fill = MakeObject("Fill", {"RectTransform", "CanvasRenderer"}, &fillArea);
        ::GameObject& handle = MakeObject("Handle", {"RectTransform", "CanvasRenderer"}, &handleArea);
        // The handle's width comes from this size delta, as its anchors meet at one point along a
        // horizontal track. 20 of 200 is the tenth of the track that the press test counts on.
        handle.QueryComponent<UI::RectTransform>()->SetSizeDelta(Vector2f(20, 0));
        // The image is added before SetFillRect runs below, so that it is already on the object
        // when the slider is given its fill.
        if (filledImage)
        {
            Image* image = AddScript<Image>(fill, Image::s_Class);
            image->m_DrawMode = VirelEngineUI::kImageFilled;
        }
        auto* slider = AddScript<Slider>(go, Slider::s_Class);
        Run(
            [&]
            {
                Slider::SetDirection(slider, direction);
                Slider::SetFillRect(slider, Managed<VE::RectTransform>(fill));
                Slider::SetHandleRect(slider, Managed<VE::RectTransform>(handle));
                // The listener is attached last, so nothing the setters before it might report can
                // reach s_Reported.
                Listen(slider);
            });
        return slider;
    }
    // Returns the managed object of the RectTransform on go, creating it if there is none yet. go
    // must have a RectTransform, and T must be the managed type that matches it, because the cast
    // checks nothing.
    template <typename T> static T* Managed(::GameObject& go)
    {
        return reinterpret_cast<T*>(ManagedRuntime::GetOrCreateManagedObject(go.QueryComponent<UI::RectTransform>()));
    }
    static void Listen(Slider* slider)
    {
        // A failed assertion returns from this helper only: the test is marked as failed, but the
        // slider is still built and used.
        ASSERT_TRUE(AddStaticListener(slider->m_OnValueChanged, ozmirt::CorlibClass("System", "Single"), s_Listener));
    }
    // Anchors are fractions of the parent area and not pixels, which lets the tests compare them
    // with slider values directly.
    static VE::Vector2 Min(VE::RectTransform* rect) { return VE::RectTransformMembers::GetAnchorMin(rect); }
    static VE::Vector2 Max(VE::RectTransform* rect) { return VE::RectTransformMembers::GetAnchorMax(rect); }
    // Builds a left-button record at a screen position in pixels. A test that needs another button
    // changes the record before sending it.
    PointerEventRecord* Pointer(float x, float y)
    {
        PointerEventRecord* record = PointerEventRecord::New(m_Hub);
        record->m_Button = kPointerLeft;
        record->m_Position = VE::Vector2(x, y);
        return record;
    }
    // Calls the handler by name on the slider itself, without routing through the hub. The record
    // is untyped because both pointer and move records pass through here. The lookup starts from
    // Slider's class, so scrollbars need SendBar instead.
    void Send(Slider* slider, const char* handler, void* record)
    {
        const CallResult result = Call(Slider::s_Class, handler, slider, {record});
        EXPECT_EQ(nullptr, result.exception) << handler << ": " << MessageOf(result.exception);
    }

    // Made anew for each test. Event records are created against it, and the tests read the
    // current selection from it.
    UIEventHub* m_Hub = nullptr;
    static inline OzmirtMethod* s_Listener = nullptr;
};

TEST_F(SliderTest, ValuesAreClampedRoundedAndReportedOnlyWhenTheyChange)
{
    Slider* slider = MakeSlider();
    // Three calls give two reports: 0 to 0.5 is a change, 0.5 again is not, and 7 is limited to
    // the maximum 1 before it is stored and reported.
    Run([&] { Slider::SetValue(slider, 0.5f); });
    Run([&] { Slider::SetValue(slider, 0.5f); });
    Run([&] { Slider::SetValue(slider, 7.0f); });
    EXPECT_EQ((std::vector<float>{0.5f, 1.0f}), s_Reported) << "the same value is not reported; 7 is clamped";

    s_Reported.clear();
    Run(
        [&]
        {
            // The maximum goes up first: the value 1 still fits 0 to 10, so nothing is reported.
            // The minimum 2 then lifts the value from 1 to 2, which is the single report expected
            // below.
            Slider::SetMaxValue(slider, 10.0f);
            Slider::SetMinValue(slider, 2.0f);
        });
    EXPECT_EQ(2.0f, slider->m_Value) << "raising the minimum above the value re-clamps it";
    EXPECT_EQ(std::vector<float>{2.0f}, s_Reported);

    // Writing the fields directly goes round the setter, so 2.5 stays stored unrounded and the
    // rounding seen next is done by GetValue. Two ties are needed: rounding halves up would read 3
    // here, and rounding halves down would store 3 for the 3.5 below.
    slider->m_Value = 2.5f;
    slider->m_WholeNumbers = true;
    float read = 0.0f;
    Run([&] { read = Slider::GetValue(slider); });
    EXPECT_EQ(2.0f, read) << "2.5 reads as the even 2";
    Run([&] { Slider::SetValue(slider, 3.5f); });
    EXPECT_EQ(4.0f, slider->m_Value) << "3.5 stores the even 4";

    s_Reported.clear();
    // 40 can only get past the maximum of 10 by a direct write. The slider is already enabled, so
    // it has to be disabled first for the enabling to be a change that runs its handler.
    slider->m_Value = 40.0f;
    Run([&] { VE::Behaviour::SetEnabled(slider, false); });
    Run([&] { VE::Behaviour::SetEnabled(slider, true); });
    EXPECT_EQ(10.0f, slider->m_Value) << "enabling re-clamps";
    EXPECT_TRUE(s_Reported.empty()) << "without a report";

    // Minimum and maximum are now both 10, so the fraction would be 0 divided by 0; it is expected
    // to be 0, which puts the handle at the start. The starting -1 shows up if the call never
    // assigns a result.
    Run([&] { Slider::SetMinValue(slider, 10.0f); });
    float fraction = -1.0f;
    Run([&] { fraction = Slider::GetValueFraction(slider); });
    EXPECT_EQ(0.0f, fraction) << "an empty range is at its start";
    EXPECT_EQ(0.0f, Min(slider->m_HandleRect).x);
}

TEST_F(SliderTest, TheFillAndTheHandleFollowTheValueInEachDirection)
{
    struct Case
    {
        int32_t direction;
        VE::Vector2 fillMin, fillMax, handle;
    };
    // All rows use the value 0.25. The rightward and upward fills run from 0 to 0.25; the two
    // reversed ones run from 1 - 0.25 = 0.75 to 1, and the handle sits at the moving end of the
    // fill.
    const Case cases[] = {
        {kSliderRightward, {0, 0}, {0.25f, 1}, {0.25f, 0}},
        {kSliderLeftward, {0.75f, 0}, {1, 1}, {0.75f, 0}},
        {kSliderUpward, {0, 0}, {1, 0.25f}, {0, 0.25f}},
        {kSliderDownward, {0, 0.75f}, {1, 1}, {0, 0.75f}},
    };
    for (const Case& c : cases)
    {
        Slider* slider = MakeSlider(c.direction);
        Run([&] { Slider::SetValue(slider, 0.25f); });
        EXPECT_EQ(c.fillMin, Min(slider->m_FillRect)) << c.direction;
        EXPECT_EQ(c.fillMax, Max(slider->m_FillRect)) << c.direction;
        // This needs both horizontal directions to be numbered below kSliderUpward; renumbering
        // them would check the handle on the wrong axis.
        const bool horizontal = c.direction < kSliderUpward;
        // Along the axis the handle's two anchors coincide, so its length is its own size delta;
        // across the axis they span 0 to 1.
        const VE::Vector2 handleMax = horizontal ? VE::Vector2(c.handle.x, 1) : VE::Vector2(1, c.handle.y);
        EXPECT_EQ(c.handle, Min(slider->m_HandleRect)) << c.direction;
        EXPECT_EQ(handleMax, Max(slider->m_HandleRect)) << c.direction;
    }
    // With a filled image the value goes into the image's fill fraction, and the anchors stay at
    // the full area instead of following the value.
    Slider* filled = MakeSlider(kSliderRightward, true);
    Run([&] { Slider::SetValue(filled, 0.4f); });
    EXPECT_FLOAT_EQ(0.4f, filled->m_FillImage->m_FillFraction);
    EXPECT_EQ(VE::Vector2(0, 0), Min(filled->m_FillRect)) << "a filled image spans the whole area";
    EXPECT_EQ(VE::Vector2(1, 1), Max(filled->m_FillRect));
}

TEST_F(SliderTest, APressOnTheTrackJumpsThereAndAPressOnTheHandleKeepsItsGrabPoint)
{
    Slider* slider = MakeSlider();
    // Screen points along the track, from the slider's world corners (an overlay canvas's world
    // is the screen's pixels).
    Vector3f corners[4];
    static_cast<UI::RectTransform*>(static_cast<::Object*>(slider->m_HandleContainerRect->m_NativeObject))
        ->GetWorldCorners(corners);
    // Corner 0 is the bottom left, 1 the top left and 2 the top right. For this slider that gives
    // a left edge of 220, a width of 200 and a y of 240.
    const float left = corners[0].x, width = corners[2].x - corners[0].x, y = (corners[0].y + corners[1].y) / 2;
    ASSERT_GT(width, 0.0f);
    // t is not limited to the track: 3.0 gives 220 + 600 = 820, beyond the canvas, which the
    // clamping check below makes use of.
    const auto along = [&](float t) { return left + t * width; };
    // The handle is still centred on 220 and reaches to 230, so a press at 270 misses it and
    // counts as a press on the track.
    Send(slider, "OnPointerDown", Pointer(along(0.25f), y));
    EXPECT_FLOAT_EQ(0.25f, slider->m_Value);
    // The handle is a tenth of the track wide around 0.25: grabbed right of its middle.
    Send(slider, "OnPointerDown", Pointer(along(0.27f), y));
    EXPECT_FLOAT_EQ(0.25f, slider->m_Value) << "a press on the handle does not move it";
    // The grab at 274 was 4 pixels right of the handle's middle at 270. The drag to 324 takes
    // those 4 off again: (320 - 220) / 200 = 0.5, where a slider that ignored the grab point would
    // give 0.52.
    Send(slider, "OnDrag", Pointer(along(0.52f), y));
    EXPECT_NEAR(0.5f, slider->m_Value, 1e-4f) << "the grab point stays under the pointer";
    Send(slider, "OnDrag", Pointer(along(3.0f), y));
    EXPECT_FLOAT_EQ(1.0f, slider->m_Value) << "clamped at the end";

    // This slider and the next one lie exactly where the first does, so the track positions worked
    // out above still hold for them.
    Slider* reversed = MakeSlider(kSliderLeftward);
    Send(reversed, "OnPointerDown", Pointer(along(0.0f), y));
    EXPECT_FLOAT_EQ(1.0f, reversed->m_Value) << "the left end of a leftward slider";

    Slider* idle = MakeSlider();
    PointerEventRecord* right = Pointer(along(0.8f), y);
    right->m_Button = kPointerRight;
    Send(idle, "OnPointerDown", right);
    EXPECT_EQ(0.0f, idle->m_Value) << "only the left button drags";
}

TEST_F(SliderTest, KeysAlongTheAxisStepTheValueAndAcrossItMoveTheSelection)
{
    Slider* slider = MakeSlider();
    ::GameObject& below = MakeObject("Below", {"RectTransform"}, &m_Canvas->GetGameObject());
    below.QueryComponent<UI::RectTransform>()->SetAnchoredPosition(Vector2f(0, -100));
    auto* button = AddScript<Button>(below, Button::s_Class);
    ASSERT_NE(nullptr, button);
    UIEventHub::SetSelected(m_Hub, VE::Component::GetGameObject(slider));
    struct Step
    {
        int32_t dir;
        float value;
        bool selectionMoves;
    };
    // Each step builds on the one before: 0, 0.1, 0.2, back to 0.1, a tenth of the range at a
    // time. Down leaves the value at 0.1 and selects the button 100 units below. It has to come
    // last, since the other steps expect the button not to be selected.
    for (const Step& s : {Step{kNavRight, 0.1f, false}, Step{kNavRight, 0.2f, false}, Step{kNavLeft, 0.1f, false},
                          Step{kNavDown, 0.1f, true}})
    {
        MoveEventRecord* move = MoveEventRecord::New(m_Hub);
        move->m_MoveDir = s.dir;
        Send(slider, "OnMove", move);
        EXPECT_NEAR(s.value, slider->m_Value, 1e-6f) << s.dir;
        EXPECT_EQ(s.selectionMoves, VE::Object::Equal(m_Hub->m_CurrentSelected, VE::Component::GetGameObject(button)))
            << s.dir;
    }
}

// Selectables laid out on the canvas for the neighbour search.
class NavigationTest : public SliderTest
{
protected:
    // Places a button with its middle at an offset from the canvas's middle. The order of these
    // calls is also the enabling order, so swapping two of them can change which of two equal
    // candidates wins.
    Button* At(const char* name, float x, float y, float w = 40, float h = 40)
    {
        ::GameObject& go = MakeObject(name, {"RectTransform"}, &m_Canvas->GetGameObject());
        auto* rect = go.QueryComponent<UI::RectTransform>();
        rect->SetSizeDelta(Vector2f(w, h));
        rect->SetAnchoredPosition(Vector2f(x, y));
        return AddScript<Button>(go, Button::s_Class);
    }
    // Changes the mode in a copy of the whole navigation record, so explicit targets already
    // stored are kept, and hands it back through the setter.
    static void SetMode(Selectable* s, int32_t mode)
    {
        Navigation n = s->m_Navigation;
        n.m_Mode = mode;
        Run([&] { Selectable::SetNavigation(s, n); });
    }
    // Asks for the neighbour without sending a move event. Null means nothing was found on that
    // side; a call that throws also gives null, but then Run has failed the test.
    static Selectable* Neighbour(Selectable* s, int32_t side)
    {
        Selectable* found = nullptr;
        Run([&] { found = SelectableNavigation::CallNeighbour(s, side); });
        return found;
    }
};

TEST_F(NavigationTest, TheAutomaticSearchPicksTheNearestStraightAheadInEnablingOrder)
{
    Button* from = At("From", 0, 0);
    Button* near = At("Near", 100, 0);
    Button* far = At("Far", 200, 0);
    Button* aside = At("Aside", 100, 120);
    Button* above = At("Above", 0, 100);
    Button* twinA = At("TwinA", -100, 100);
    Button* twinB = At("TwinB", -100, -100);
    Button* below = At("Below", 20, -100);
    Button* level = At("Level", 20, 200); // exactly beside the right edge's middle
    (void)far;
    (void)level;
    (void)aside;
    (void)twinB;
    EXPECT_EQ(near, Neighbour(from, kNavRight));
    EXPECT_EQ(above, Neighbour(from, kNavUp));
    // Left: TwinA and TwinB lie at equal scores; the one enabled first wins.
    EXPECT_EQ(twinA, Neighbour(from, kNavLeft));
    // Down from the bottom edge's middle (0, -20): Below (20, -100) leads TwinB (-100, -100).
    EXPECT_EQ(below, Neighbour(from, kNavDown));

    Run([&] { Selectable::SetInteractable(near, false); });
    // From the right edge's middle (20, 0), Far is 180 straight ahead, while Aside at (80, 120) is
    // only about 144 away. Far still wins, so direction counts as well as distance.
    EXPECT_EQ(far, Neighbour(from, kNavRight)) << "a non-interactable one is skipped";
    SetMode(far, kNavigationNone);
    // Level and Below both have x = 20, the same as the edge, so they gain nothing to the right
    // and are no candidates; Aside is what remains.
    EXPECT_EQ(aside, Neighbour(from, kNavRight)) << "so is one without navigation, and Level lies beside";
    // Far must be searchable again, because the Horizontal check below expects it to the right.
    // Near stays not interactable.
    SetMode(far, VirelEngineUI::kNavigationAutomatic);

    // The searching button's own mode decides which sides it looks at, whereas the mode of Far
    // above decided whether it could be found.
    SetMode(from, kNavigationHorizontal);
    EXPECT_EQ(nullptr, Neighbour(from, kNavUp)) << "Horizontal has no up";
    EXPECT_EQ(far, Neighbour(from, kNavRight));
    SetMode(from, kNavigationNone);
    EXPECT_EQ(nullptr, Neighbour(from, kNavRight));
}

TEST_F(NavigationTest, ExplicitTargetsAreTakenAsStoredAndOnlyActiveOnesGetTheSelection)
{
    Button* from = At("From", 0, 0);
    Button* right = At("Right", 100, 0);
    Button* off = At("Off", -100, 0);
    Run([&] { Selectable::SetInteractable(off, false); });
    // Only the left target is set. Right stands where an automatic search would find it, so the
    // null below shows that explicit mode does not fall back to searching.
    Navigation n = from->m_Navigation;
    n.m_Mode = kNavigationExplicit;
    n.m_SelectOnLeft = off;
    Run([&] { Selectable::SetNavigation(from, n); });
    EXPECT_EQ(nullptr, Neighbour(from, kNavRight)) << "no target on that side, though one lies there";
    (void)right;
    EXPECT_EQ(off, Neighbour(from, kNavLeft)) << "an explicit target need not be interactable";
    UIEventHub::SetSelected(m_Hub, VE::Component::GetGameObject(from));
    MoveEventRecord* move = MoveEventRecord::New(m_Hub);
    move->m_MoveDir = kNavLeft;
    // A fatal assertion is used here, as the selection checked next means nothing if the move
    // itself threw.
    ASSERT_EQ(nullptr, Call(Selectable::s_Class, "OnMove", from, {move}).exception);
    EXPECT_TRUE(VE::Object::Equal(m_Hub->m_CurrentSelected, VE::Component::GetGameObject(off)));
    Run([&] { VE::GameObject::SetActive(VE::Component::GetGameObject(from), true); });
    VE::GameObject::SetActive(VE::Component::GetGameObject(off), false);
    // The selection went to Off in the first move and is put back, so that the same record can be
    // sent again. The stored target is unchanged; what differs from the first move is that Off is
    // now inactive.
    UIEventHub::SetSelected(m_Hub, VE::Component::GetGameObject(from));
    ASSERT_EQ(nullptr, Call(Selectable::s_Class, "OnMove", from, {move}).exception);
    EXPECT_TRUE(VE::Object::Equal(m_Hub->m_CurrentSelected, VE::Component::GetGameObject(from)))
        << "an inactive target does not take the selection";
}

TEST_F(NavigationTest, ARotatedSelectableSearchesInItsOwnFrame)
{
    Button* from = At("From", 0, 0);
    Button* up = At("Up", 0, 100);
    Button* right = At("Right", 100, 0);
    // A quarter turn anticlockwise: its right is the canvas's up.
    ::GameObject& go = static_cast<::MonoBehaviour*>(static_cast<::Object*>(from->m_NativeObject))->GetGameObject();
    // The turn takes the button's local right (1, 0) to the canvas's (0, 1) and its local down (0,
    // -1) to (1, 0), so asking for right finds Up and asking for down finds Right.
    go.QueryComponent<::Transform>()->SetLocalRotation(AxisAngleToQuaternion(Vector3f(0, 0, 1), kPI * 0.5f));
    EXPECT_EQ(up, Neighbour(from, kNavRight));
    EXPECT_EQ(right, Neighbour(from, kNavDown));
}

// Scrollbars: a 100 x 20 bar at the canvas's middle, its handle in a sliding area that spans it.
class ScrollbarTest : public SliderTest
{
protected:
    // size is the handle's share of the track, from 0 to 1. With steps at 0 or 1 the value is
    // continuous; from 2 on it snaps to that many evenly spaced positions, both ends included.
    Scrollbar* MakeScrollbar(int32_t direction, float size, int32_t steps)
    {
        ::GameObject& go = MakeObject("Scrollbar", {"RectTransform"}, &m_Canvas->GetGameObject());
        go.QueryComponent<UI::RectTransform>()->SetSizeDelta(Vector2f(100, 20));
        ::GameObject& area = MakeObject("Sliding Area", {"RectTransform"}, &go);
        auto* areaRect = area.QueryComponent<UI::RectTransform>();
        areaRect->SetAnchorMin(Vector2f(0, 0));
        areaRect->SetAnchorMax(Vector2f(1, 1));
        areaRect->SetSizeDelta(Vector2f(0, 0));
        areaRect->SetAnchoredPosition(Vector2f(0, 0));
        ::GameObject& handle = MakeObject("Handle", {"RectTransform"}, &area);
        // Unlike the slider's handle this one has no size of its own: the bar sets both its place
        // and its length through the anchors.
        handle.QueryComponent<UI::RectTransform>()->SetSizeDelta(Vector2f(0, 0));
        handle.QueryComponent<UI::RectTransform>()->SetAnchoredPosition(Vector2f(0, 0));
        auto* bar = AddScript<Scrollbar>(go, Scrollbar::s_Class);
        Run(
            [&]
            {
                Scrollbar::SetDirection(bar, direction);
                Scrollbar::SetSize(bar, size);
                Scrollbar::SetNumberOfSteps(bar, steps);
                Scrollbar::SetHandleRect(bar, Managed<VE::RectTransform>(handle));
                ListenTo(bar);
            });
        return bar;
    }
    static void ListenTo(Scrollbar* bar)
    {
        ASSERT_TRUE(AddStaticListener(bar->m_OnValueChanged, ozmirt::CorlibClass("System", "Single"), s_Listener));
    }
    // Reads the value through the getter, which snaps it to the steps, while m_Value holds the raw
    // one. The starting -1 lies outside the range, so a call that assigned nothing would show.
    static float Stepped(Scrollbar* bar)
    {
        float value = -1.0f;
        Run([&] { value = Scrollbar::GetValue(bar); });
        return value;
    }
    // The scrollbar's counterpart of Send, with the handler looked up from Scrollbar's class.
    void SendBar(Scrollbar* bar, const char* handler, void* record)
    {
        const CallResult result = Call(Scrollbar::s_Class, handler, bar, {record});
        EXPECT_EQ(nullptr, result.exception) << handler << ": " << MessageOf(result.exception);
    }
};

TEST_F(ScrollbarTest, ValuesAreQuantisedIntoStepsAndTheHandleFollowsInEachDirection)
{
    Scrollbar* stepped = MakeScrollbar(VirelEngineUI::kScrollRightward, 0.2f, 5);
    s_Reported.clear();
    // Five steps leave four intervals of 0.25: 0.3 * 4 = 1.2 rounds to 1, which gives 0.25. The
    // handle then starts at 0.25 * (1 - 0.2) = 0.2.
    Run([&] { Scrollbar::SetValue(stepped, 0.3f, true); });
    EXPECT_FLOAT_EQ(0.25f, Stepped(stepped));
    EXPECT_FLOAT_EQ(0.25f * 0.8f, Min(stepped->m_HandleRect).x) << "placed at value times (1 - size)";
    // The raw 0.3 kept from the first call differs from the stepped 0.25, so this repeat is
    // reported again. Without steps the two are equal and a repeat stays silent, as the
    // single-step bar below shows.
    Run([&] { Scrollbar::SetValue(stepped, 0.3f, true); });
    EXPECT_EQ((std::vector<float>{0.25f, 0.25f}), s_Reported)
        << "the previous raw value is compared with the new stepped one";
    Run([&] { Scrollbar::SetValue(stepped, 0.375f, true); });
    EXPECT_FLOAT_EQ(0.5f, Stepped(stepped)) << "1.5 steps round to the even 2";

    // A single step leaves 1 - 1 = 0 intervals to round to, so the value has to pass through
    // unrounded.
    Scrollbar* single = MakeScrollbar(VirelEngineUI::kScrollRightward, 0.2f, 1);
    Run([&] { Scrollbar::SetValue(single, 0.3f, true); });
    EXPECT_FLOAT_EQ(0.3f, Stepped(single)) << "one step is continuous";
    s_Reported.clear();
    Run([&] { Scrollbar::SetValue(single, 0.3f, true); });
    EXPECT_TRUE(s_Reported.empty()) << "the same value is not reported";

    Scrollbar* down = MakeScrollbar(VirelEngineUI::kScrollDownward, 0.3f, 0);
    // No value has been set on this bar, so this also checks that MakeScrollbar leaves the handle
    // already placed: from 1 - 0.3 = 0.7 up to 1.
    EXPECT_FLOAT_EQ(0.7f, Min(down->m_HandleRect).y) << "downward at 0 sits at the top";
    EXPECT_FLOAT_EQ(1.0f, Max(down->m_HandleRect).y);
    EXPECT_EQ(0.0f, Min(down->m_HandleRect).x) << "the other axis spans the container";
    EXPECT_EQ(1.0f, Max(down->m_HandleRect).x);
    Scrollbar* left = MakeScrollbar(VirelEngineUI::kScrollLeftward, 0.5f, 0);
    Run([&] { Scrollbar::SetValue(left, 1.0f, true); });
    EXPECT_FLOAT_EQ(0.0f, Min(left->m_HandleRect).x) << "leftward at 1 sits at the left";
    EXPECT_FLOAT_EQ(0.5f, Max(left->m_HandleRect).x);

    s_Reported.clear();
    // The direct write leaves the handle where it was until the bar is enabled again. The handle
    // then moves 0.25 * 0.5 = 0.125 from the right end, so its left side is at 1 - 0.125 - 0.5 =
    // 0.375.
    left->m_Value = 0.25f;
    Run([&] { VE::Behaviour::SetEnabled(left, false); });
    Run([&] { VE::Behaviour::SetEnabled(left, true); });
    EXPECT_FLOAT_EQ(0.375f, Min(left->m_HandleRect).x) << "enabling re-applies the value";
    EXPECT_TRUE(s_Reported.empty()) << "without a report";
}

TEST_F(ScrollbarTest, DraggingMovesTheHandleAndAFullSizeHandleCannotMove)
{
    Scrollbar* bar = MakeScrollbar(VirelEngineUI::kScrollRightward, 0.2f, 0);
    Vector3f corners[4];
    static_cast<UI::RectTransform*>(static_cast<::Object*>(bar->m_ContainerRect->m_NativeObject))
        ->GetWorldCorners(corners);
    const float left = corners[0].x, width = corners[2].x - corners[0].x, y = (corners[0].y + corners[1].y) / 2;
    // The handle covers 0 .. 0.2 of the track: grabbed at its middle, dragged to 0.5 of the track.
    PointerEventRecord* grab = Pointer(left + 0.1f * width, y);
    // The drag needs this event first, since it is what fixes the point at which the handle is
    // held.
    SendBar(bar, "OnBeginDrag", grab);
    SendBar(bar, "OnDrag", Pointer(left + 0.5f * width, y));
    EXPECT_NEAR(0.5f, bar->m_Value, 1e-4f) << "the handle's middle under the pointer: (0.5 - 0.1) / 0.8";
    PointerEventRecord* potential = Pointer(0, 0);
    // Set to true beforehand so that the handler's clearing of it can be seen.
    potential->m_ApplyDragThreshold = true;
    SendBar(bar, "OnInitializePotentialDrag", potential);
    EXPECT_FALSE(potential->m_ApplyDragThreshold) << "dragging starts at once";

    // At full size the free track is 1 - 1 = 0 long, so there is nothing to divide the pointer's
    // movement by, and the value must stay 0.
    Scrollbar* full = MakeScrollbar(VirelEngineUI::kScrollRightward, 1.0f, 0);
    SendBar(full, "OnBeginDrag", Pointer(left + 0.5f * width, y));
    SendBar(full, "OnDrag", Pointer(left + 0.9f * width, y));
    EXPECT_EQ(0.0f, full->m_Value) << "no span to move along";
}

TEST_F(ScrollbarTest, APressBesideTheHandlePagesTowardsItEveryFrameWhileHeld)
{
    // The leftward bar mirrors the rightward one: its handle starts at the right and the press is
    // near the left end, so the same values are expected in both passes.
    for (int32_t direction : {VirelEngineUI::kScrollRightward, VirelEngineUI::kScrollLeftward})
    {
        Scrollbar* bar = MakeScrollbar(direction, 0.25f, 0);
        Vector3f corners[4];
        static_cast<UI::RectTransform*>(static_cast<::Object*>(bar->m_ContainerRect->m_NativeObject))
            ->GetWorldCorners(corners);
        const float width = corners[2].x - corners[0].x, y = (corners[0].y + corners[1].y) / 2;
        // A press at the far end from the handle's start.
        const float x =
            direction == VirelEngineUI::kScrollRightward ? corners[0].x + 0.95f * width : corners[0].x + 0.05f * width;
        PointerEventRecord* press = Pointer(x, y);
        SendBar(bar, "OnPointerDown", press);
        EXPECT_FLOAT_EQ(0.25f, bar->m_Value) << direction << ": one page at the press";
        Tick();
        EXPECT_FLOAT_EQ(0.5f, bar->m_Value) << direction << ": one more each frame";
        // At the value v the handle covers 0.75 v to 0.75 v + 0.25 from its starting end, and the
        // press is at 0.95. At 0.75 it reaches only 0.8125; at 1 it covers 0.75 to 1 and the
        // paging ends. Two frames get there, and the other two show that it stays.
        for (int frame = 0; frame < 4; ++frame)
            Tick();
        EXPECT_FLOAT_EQ(1.0f, bar->m_Value) << direction << ": until the handle lies under the press";
        SendBar(bar, "OnPointerUp", press);
        // Back at 0 the handle no longer lies under the press, so paging would start again in the
        // next two frames if the bar still counted as held.
        Run([&] { Scrollbar::SetValue(bar, 0.0f, true); });
        Tick();
        Tick();
        EXPECT_EQ(0.0f, bar->m_Value) << direction << ": released, the paging stops";
    }
}

TEST_F(ScrollbarTest, MoveInputAlongTheAxisStepsTheValueInsteadOfMovingTheSelection)
{
    Scrollbar* bar = MakeScrollbar(VirelEngineUI::kScrollUpward, 0.2f, 3);
    ::GameObject& go = MakeObject("Right", {"RectTransform"}, &m_Canvas->GetGameObject());
    go.QueryComponent<UI::RectTransform>()->SetAnchoredPosition(Vector2f(150, 0));
    auto* button = AddScript<Button>(go, Button::s_Class);
    UIEventHub::SetSelected(m_Hub, VE::Component::GetGameObject(bar));
    // Three steps lie 1 / (3 - 1) = 0.5 apart, so each key press moves the value by one step: 0 to
    // 0.5, to 1, and back to 0.5.
    for (auto [dir, value] : {std::pair{kNavUp, 0.5f}, {kNavUp, 1.0f}, {kNavDown, 0.5f}})
    {
        MoveEventRecord* move = MoveEventRecord::New(m_Hub);
        move->m_MoveDir = dir;
        SendBar(bar, "OnMove", move);
        EXPECT_FLOAT_EQ(value, Stepped(bar)) << dir;
    }
    MoveEventRecord* move = MoveEventRecord::New(m_Hub);
    move->m_MoveDir = kNavRight;
    SendBar(bar, "OnMove", move);
    EXPECT_TRUE(VE::Object::Equal(m_Hub->m_CurrentSelected, VE::Component::GetGameObject(button)))
        << "across the axis the selection moves";
}
} // namespace
