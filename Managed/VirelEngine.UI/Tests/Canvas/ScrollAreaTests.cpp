// Scroll areas on a native overlay canvas (640 x 480, its middle at the screen's 320, 240), in
// play mode with the game's time scale at 0: a 300 x 300 area at the canvas's middle whose
// viewport fills it, a content below the viewport anchored to its top; the bounds and the padding
// of a smaller content, the normalised positions, the scrollbars bound to them with their
// visibility modes and the view making room for them, drags under each limit, the spring back,
// momentum and the wheel on unscaled frame times, position reports and fields no number.
#include "Managed/VirelEngine.UI/Controls/ScrollArea.h"
#include "Managed/VirelEngine.UI/Controls/Scrollbar.h"
#include "Managed/VirelEngine.UI/EventSystem/EventRecords.h"
#include "Managed/VirelEngine.UI/EventSystem/UIEventHub.h"
#include "Managed/VirelEngine.UI/Layout/LinearArrangementGroup.h"
#include "Managed/VirelEngine.UI/Tests/Canvas/CanvasGraphicTestSupport.h"
#include "Managed/VirelEngine/EngineEventTyped.h"
#include "Managed/VirelEngine/RectTransform.h"

#include <cmath>
#include <functional>
#include <string>
#include <vector>

namespace
{
using namespace canvastest;
using VirelEngineUI::kBarAlways;
using VirelEngineUI::kBarWhenNeeded;
using VirelEngineUI::kBarWhenNeededResizeView;
using VirelEngineUI::kPointerLeft;
using VirelEngineUI::kPointerRight;
using VirelEngineUI::kScrollClamp;
using VirelEngineUI::kScrollFree;
using VirelEngineUI::kScrollSpring;
using VirelEngineUI::PointerEventRecord;
using VirelEngineUI::ScrollArea;
using VirelEngineUI::Scrollbar;
using VirelEngineUI::UIEventHub;

// Positions handed to the managed listener, in the order they arrived. HeardPosition is a plain
// function with no test object to reach, so the list lives at file level and SetUp empties it
// before each test.
std::vector<VE::Vector2> s_Positions;
void HeardPosition(VE::Vector2 position)
{
    s_Positions.push_back(position);
}

// Fixture that builds one scroll area at a time and plays the part of the event system and the
// frame loop for it. MakeArea creates the objects and lets a frame lay them out, Drag and Send
// call the pointer handlers by name, and Update moves the clock and calls LateUpdate by hand.
// ContentAt and the m_Area, m_Viewport and m_Content pointers refer to the area made last, so a
// test that makes a second area can no longer read the first one through them.
class ScrollAreaTest : public PausedCanvasTest
{
protected:
    void SetUp() override
    {
        PausedCanvasTest::SetUp();
        // Read before play mode is forced on, so TearDown can put back what the process had. Play
        // mode has to be on because the answer of NeedsScroll depends on it, as the tolerance test
        // below shows.
        m_SavedPlayMode = IsPlayModeActive();
        SetPlayModeActive(true);
        ASSERT_NE(nullptr, ScrollArea::s_Class);
        m_Hub = AddScript<UIEventHub>(MakeObject("Hub", {"Transform"}, nullptr), UIEventHub::s_Class);
        ASSERT_NE(nullptr, m_Hub);
        s_Positions.clear();
        // The class and its method are declared once per process and kept in a static; later tests
        // find s_Listener set and skip the block.
        if (s_Listener == nullptr)
        {
            OzmirtImage* image = ozmirt_image_create("ScrollAreaTests.dll");
            OzmirtClass* k = ozmirt::DeclareClass(image, "UITests", "ScrollListener",
                                                  ozmirt::CorlibClass("System", "Object"), kOzmirtObjectHeaderSize);
            // The declared signature, a void result and one Vector2, has to match HeardPosition,
            // because the event passes its argument by that signature.
            s_Listener = ozmirt::AddStaticMethodTyped<&HeardPosition>(
                k, "Heard", ozmirt::TypeOf(ozmirt::CorlibClass("System", "Void")),
                {ozmirt::TypeOf(VE::Vector2::s_Class)});
        }
    }
    void TearDown() override
    {
        // The base takes the scene down while play mode is still on; the saved mode goes back only
        // after that.
        PausedCanvasTest::TearDown();
        SetPlayModeActive(m_SavedPlayMode);
    }
    static void Run(const std::function<void()>& body)
    {
        // RunAsManaged hands back the exception object the body raised, or null. The streamed
        // operands are evaluated only when the expectation fails, so ClassNameOf and MessageOf are
        // not called with null here.
        OzmirtObject* exception = virelenginetest::RunAsManaged(body);
        EXPECT_EQ(nullptr, exception) << ClassNameOf(exception) << ": " << MessageOf(exception);
    }
    template <typename T> static T* Managed(::GameObject& go)
    {
        // Gives the managed counterpart of the object's RectTransform, made on first request. The
        // cast to T is unchecked, so T must be the managed type that belongs to a RectTransform.
        return reinterpret_cast<T*>(ManagedRuntime::GetOrCreateManagedObject(go.QueryComponent<UI::RectTransform>()));
    }
    static UI::RectTransform& Rect(::GameObject& go) { return *go.QueryComponent<UI::RectTransform>(); }
    static ::GameObject& NativeGoOf(void* component)
    {
        // The way back from a managed component to its native object. The second cast holds only
        // for script components, so a managed RectTransform must not be passed in.
        Object* native = static_cast<Object*>(reinterpret_cast<VE::Object*>(component)->m_NativeObject);
        return static_cast<::MonoBehaviour*>(native)->GetGameObject();
    }
    // Destroys the area made last with everything below it.
    void Discard()
    {
        // Bars made below the area go with it. Tests that loop over cases call this at the end of
        // each pass so that areas do not pile up on the one canvas, and the pointers are cleared
        // because their objects are gone.
        DestroyObjectImmediate(m_Area);
        m_Area = m_Viewport = m_Content = nullptr;
    }
    static void Stretch(UI::RectTransform& rect)
    {
        // A rect's size is its anchors' span times the parent's size plus the size delta. With a
        // span of 1 and a delta of 0 a child of a 300-unit parent is 1 x 300 + 0 = 300 units and
        // follows each resize of the parent.
        rect.SetAnchorMin(Vector2f(0, 0));
        rect.SetAnchorMax(Vector2f(1, 1));
        rect.SetSizeDelta(Vector2f(0, 0));
    }

    // The area, its viewport and a content of the size anchored to the viewport's top middle.
    ScrollArea* MakeArea(float contentWidth = 300, float contentHeight = 900, Vector2f pivot = Vector2f(0.5f, 1.0f))
    {
        m_Area = &MakeObject("Scroll", {"RectTransform"}, &m_Canvas->GetGameObject());
        Rect(*m_Area).SetSizeDelta(Vector2f(300, 300));
        m_Viewport = &MakeObject("Viewport", {"RectTransform"}, m_Area);
        Stretch(Rect(*m_Viewport));
        m_Content = &MakeObject("Content", {"RectTransform"}, m_Viewport);
        UI::RectTransform& content = Rect(*m_Content);
        // With both anchors on the viewport's top middle, the anchored position is the pivot's
        // offset from that point. For a top pivot, y = 0 lines up the tops and a positive y moves
        // the content up, which brings its lower part into view: 900 units in a 300-unit view end
        // at y = 600.
        content.SetAnchorMin(Vector2f(0.5f, 1.0f));
        content.SetAnchorMax(Vector2f(0.5f, 1.0f));
        content.SetPivot(pivot);
        content.SetSizeDelta(Vector2f(contentWidth, contentHeight));
        content.SetAnchoredPosition(Vector2f(0, 0));
        ScrollArea* area = AddScript<ScrollArea>(*m_Area, ScrollArea::s_Class);
        Run(
            [&]
            {
                // The content goes straight into the field while the viewport goes through its
                // setter; the frame below then lets the area lay itself out with both in place.
                area->m_Content = Managed<VE::RectTransform>(*m_Content);
                ScrollArea::SetViewport(area, Managed<VE::RectTransform>(*m_Viewport));
            });
        // Tests start after a first layout, so what they see afterwards comes from their own
        // steps. The report test relies on this when it expects the first Update to report
        // nothing.
        Frame();
        return area;
    }
    // A scrollbar of the axis below the parent with a handle in its sliding area, along the
    // area's right edge (vertical) or bottom edge (horizontal), 20 units thick.
    Scrollbar* MakeBar(::GameObject& parent, int32_t axis)
    {
        ::GameObject& go = MakeObject(axis == 0 ? "Horizontal" : "Vertical", {"RectTransform"}, &parent);
        UI::RectTransform& rect = Rect(go);
        // The bar stretches along its own axis and has a fixed thickness across it. A vertical bar
        // in a 300-unit area has an x span of 0 and a delta of 20, so it is 20 wide, and a y span
        // of 1 and a delta of 0, so it is 300 high.
        rect.SetAnchorMin(axis == 0 ? Vector2f(0, 0) : Vector2f(1, 0));
        rect.SetAnchorMax(axis == 0 ? Vector2f(1, 0) : Vector2f(1, 1));
        rect.SetPivot(axis == 0 ? Vector2f(0, 0) : Vector2f(1, 1));
        rect.SetSizeDelta(axis == 0 ? Vector2f(0, 20) : Vector2f(20, 0));
        ::GameObject& slide = MakeObject("Sliding Area", {"RectTransform"}, &go);
        Stretch(Rect(slide));
        ::GameObject& handle = MakeObject("Handle", {"RectTransform"}, &slide);
        Stretch(Rect(handle));
        Scrollbar* bar = AddScript<Scrollbar>(go, Scrollbar::s_Class);
        Run(
            [&]
            {
                // These objects carry no graphic, so there is nothing for a state transition to
                // colour.
                bar->m_Transition = VirelEngineUI::kTransitionNone;
                // The direction makes the bar's value run the same way as the area's position: an
                // upward bar has 1 at the top, and a vertical position of 1 means the tops are
                // aligned.
                Scrollbar::SetDirection(bar,
                                        axis == 0 ? VirelEngineUI::kScrollRightward : VirelEngineUI::kScrollUpward);
                Scrollbar::SetHandleRect(bar, Managed<VE::RectTransform>(handle));
            });
        return bar;
    }
    void Listen(ScrollArea* area)
    {
        // The delegate type is built for the event's argument type, here a single Vector2. The
        // target is null because the listener is a static method.
        OzmirtClass* vectorClass = VE::Vector2::s_Class;
        OzmirtObject* listener =
            ozmirt::CreateDelegate(VE::Events::ListenerDelegateOver(&vectorClass, 1), nullptr, s_Listener);
        // A failed assertion leaves only this helper, not the test that called it; the test then
        // goes on without a listener.
        ASSERT_NE(nullptr, listener);
        // The method is looked up on the class of the event object itself, by name and by having
        // one parameter, and then called through the runtime.
        OzmirtMethod* add =
            FindOneParameterMethod(ozmirt_object_get_class(&area->m_Changed->base.header), "AddRuntimeListener");
        ASSERT_NE(nullptr, add);
        Run(
            [&]
            {
                void* args[] = {listener};
                ozmirt::CallManaged(add, area->m_Changed, args);
            });
    }
    PointerEventRecord* Pointer(float x, float y, int32_t button = kPointerLeft)
    {
        // Each event gets a record of its own, so a handler that changes one leaves the next
        // untouched. Positions are screen units, with the canvas's middle at (320, 240).
        PointerEventRecord* record = PointerEventRecord::New(m_Hub);
        record->m_Button = button;
        record->m_Position = VE::Vector2(x, y);
        return record;
    }
    void Send(ScrollArea* area, const char* handler, PointerEventRecord* record)
    {
        // The handler is called directly by its managed name, so the test decides which area gets
        // the event. A handler that raises an exception fails the test with the handler's name.
        const CallResult result = Call(ScrollArea::s_Class, handler, area, {record});
        EXPECT_EQ(nullptr, result.exception) << handler << ": " << MessageOf(result.exception);
    }
    // A left drag from the screen's middle by (dx, dy), one drag event per step.
    void Drag(ScrollArea* area, float dx, float dy, int steps = 1)
    {
        // The press stays at the screen's middle, so the offsets count from there. For dy = -100
        // in 4 steps the pointer goes to 215, 190, 165 and 140, with a frame of 0.1 s after each.
        // No OnEndDrag is sent: the area is still being dragged on return and the caller decides
        // when to let go.
        Send(area, "OnInitializePotentialDrag", Pointer(320, 240));
        Send(area, "OnBeginDrag", Pointer(320, 240));
        for (int i = 1; i <= steps; ++i)
        {
            Send(area, "OnDrag", Pointer(320 + dx * i / steps, 240 + dy * i / steps));
            Update(area);
        }
    }
    // One frame: the clock moves on, then the area's LateUpdate.
    void Update(ScrollArea* area, double seconds = 0.1)
    {
        // The clock has to move before LateUpdate, which works with the length of the frame just
        // begun. A length of 0 gives a frame in which no time passes.
        Tick(seconds);
        const CallResult result = Call(ScrollArea::s_Class, "LateUpdate", area);
        EXPECT_EQ(nullptr, result.exception) << MessageOf(result.exception);
    }
    // Reads the native transform, so it reports where the content really is even after a test has
    // cleared the area's managed m_Content field.
    Vector2f ContentAt() const { return Rect(*m_Content).GetAnchoredPosition(); }
    float Position(ScrollArea* area, int32_t axis)
    {
        float value = 0.0f;
        // Axis 0 is horizontal and axis 1 vertical. The vertical value runs from 1 with the tops
        // aligned to 0 with the bottoms aligned.
        Run([&] { value = ScrollArea::GetAxisPosition(area, axis); });
        return value;
    }

    // New event records are made from this hub.
    UIEventHub* m_Hub = nullptr;
    ::GameObject* m_Area = nullptr;
    ::GameObject* m_Viewport = nullptr;
    ::GameObject* m_Content = nullptr;
    bool m_SavedPlayMode = false;
    // Static because each test runs on a new fixture object while the declared class lasts for the
    // process.
    static inline OzmirtMethod* s_Listener = nullptr;
};

// The missing height is spread by the pivot, so the padded centre is the raw centre plus the
// excess times (0.5 - pivot y). The excess is 300 - 100 = 200. With a top pivot the raw centre is
// 100 and moves by -100 to 0; with a bottom pivot it is 200 and moves by +100 to 300; with a
// middle pivot it stays at 150.
TEST_F(ScrollAreaTest, BoundsPadASmallerContentAwayFromItsPivot)
{
    struct Case
    {
        Vector2f pivot;
        float centreY; // the padded content bounds' centre in the view
        const char* what;
    };
    // A 100-high content whose top (pivot at the top) or bottom (pivot at the bottom) sits at the
    // view's top edge, 150: padded to 300, the bounds reach down from its top, or up from its bottom.
    const Case cases[] = {
        {Vector2f(0.5f, 1.0f), 0.0f, "top pivot: from the top at 150 down to -150"},
        {Vector2f(0.5f, 0.0f), 300.0f, "bottom pivot: from the bottom at 150 up to 450"},
        {Vector2f(0.5f, 0.5f), 150.0f, "middle pivot: around its own centre at 150"},
    };
    for (const Case& c : cases)
    {
        ScrollArea* area = MakeArea(100, 100, c.pivot);
        Run([&] { ScrollArea::RecomputeBounds(area); });
        EXPECT_NEAR(c.centreY, area->m_ContentBounds.m_Center.y, 1e-3f) << c.what;
        // Extents are half sizes, so 150 stands for the full 300 units of the view.
        EXPECT_NEAR(150.0f, area->m_ContentBounds.m_Extents.y, 1e-3f) << c.what;
        EXPECT_NEAR(150.0f, area->m_ContentBounds.m_Extents.x, 1e-3f) << c.what << " (x padded too)";
        // The bounds are measured in the view's own space, whose origin is its middle; that is why
        // the view's top edge is at 150 and its centre at 0.
        EXPECT_NEAR(0.0f, area->m_ViewBounds.m_Center.y, 1e-3f);
        EXPECT_NEAR(150.0f, area->m_ViewBounds.m_Extents.y, 1e-3f);
        Discard();
    }
}

TEST_F(ScrollAreaTest, AnAxisNeedsScrollingOnlyPastTheTolerance)
{
    struct Case
    {
        float contentHeight;
        bool playing;
        bool needs;
    };
    // In play mode an overflow of 0.01 over the 300-unit view does not count as scrollable and one
    // of 0.02 does. Outside play mode the axis needs scrolling whatever the sizes, shown by a
    // content of only 100.
    const Case cases[] = {{300.01f, true, false}, {300.02f, true, true}, {900, true, true}, {100, false, true}};
    for (const Case& c : cases)
    {
        ScrollArea* area = MakeArea(300, c.contentHeight);
        // Changed only after the area is built and set back before it is destroyed, so that just
        // the question itself is asked outside play mode.
        SetPlayModeActive(c.playing);
        // Starts as the opposite of what is expected, so a body that fails before the assignment
        // cannot pass by accident.
        bool needs = !c.needs;
        Run(
            [&]
            {
                ScrollArea::RecomputeBounds(area);
                needs = ScrollArea::NeedsScroll(area, 1);
            });
        EXPECT_EQ(c.needs, needs) << c.contentHeight << (c.playing ? " playing" : " not playing");
        SetPlayModeActive(true);
        Discard();
    }
}

TEST_F(ScrollAreaTest, PositionsMoveTheContentBeyondTheTolerance)
{
    ScrollArea* area = MakeArea(300, 900);
    EXPECT_NEAR(1.0f, Position(area, 1), 1e-5f) << "the tops aligned";
    // The content hides 900 - 300 = 600 units, and its y is (1 - position) x 600: position 0 gives
    // 600, and 0.5 below gives 300.
    Run([&] { ScrollArea::SetAxisPosition(area, 0.0f, 1); });
    EXPECT_NEAR(600.0f, ContentAt().y, 1e-3f) << "the bottoms aligned: the content moved up by what it hides";
    EXPECT_NEAR(0.0f, Position(area, 1), 1e-5f);
    Run([&] { ScrollArea::SetScrollPosition(area, VE::Vector2(0.5f, 0.5f)); });
    EXPECT_NEAR(300.0f, ContentAt().y, 1e-3f);
    EXPECT_EQ(0.0f, ContentAt().x) << "an axis the content fills does not move";

    // 0.005 units is within the tolerance; 0.02 moves the content and stops that axis.
    area->m_Velocity = VE::Vector2(5, 7);
    // The requested place is 300 + 0.005, too close to the present 300 to count as a move, so
    // neither the content nor its speed is touched.
    Run([&] { ScrollArea::SetAxisPosition(area, 0.5f - 0.005f / 600.0f, 1); });
    EXPECT_NEAR(300.0f, ContentAt().y, 1e-4f);
    EXPECT_EQ(7.0f, area->m_Velocity.y);
    // The requested place is 300.02, past the tolerance. The content is set there, and the speed
    // of that axis is dropped so that an earlier glide does not carry it on from the new place.
    Run([&] { ScrollArea::SetAxisPosition(area, 0.5f - 0.02f / 600.0f, 1); });
    EXPECT_NEAR(300.02f, ContentAt().y, 1e-3f);
    EXPECT_EQ(0.0f, area->m_Velocity.y);
    EXPECT_EQ(5.0f, area->m_Velocity.x) << "the other axis keeps its speed";

    // A value that is not finite must not get into the transform, from where later bounds and
    // positions would be worked out.
    for (float bad : {std::nanf(""), INFINITY})
    {
        Run([&] { ScrollArea::SetAxisPosition(area, bad, 1); });
        EXPECT_TRUE(std::isfinite(ContentAt().y)) << bad;
    }
}

// The content starts at its top, so pulling it down at once leaves the allowed range of 0 to 600,
// while a pointer above the press point stays within it. Both halves use one unbroken drag.
TEST_F(ScrollAreaTest, DragsResistPastTheEdgesByTheLimit)
{
    struct Case
    {
        int32_t limit;
        float shown; // the content's top past the view's top after a drag 100 units down
        const char* what;
    };
    // Dragging down past the top of a 300-unit view: Spring shows 300 x (1 - 1 / (100 x 0.55 /
    // 300 + 1)), Clamp nothing, Free all of it.
    const float rubber = 300.0f * (1.0f - 1.0f / (100.0f * 0.55f / 300.0f + 1.0f));
    const Case cases[] = {
        {kScrollSpring, -rubber, "spring"}, {kScrollClamp, 0.0f, "clamp"}, {kScrollFree, -100.0f, "free"}};
    for (const Case& c : cases)
    {
        ScrollArea* area = MakeArea(300, 900);
        area->m_Limit = c.limit;
        // Four steps must end where the formula for a single 100-unit pull ends: the resistance
        // applies to the whole offset from the press and does not add up from step to step.
        Drag(area, 0, -100, 4);
        EXPECT_NEAR(c.shown, ContentAt().y, 0.01f) << c.what;
        EXPECT_EQ(0.0f, ContentAt().x) << c.what << ": an axis the content fills never moves";
        EXPECT_TRUE(area->m_IsDragging);
        // Within the bounds every limit follows the pointer exactly.
        Send(area, "OnDrag", Pointer(320, 240 + 50));
        // The pointer is now 50 above the press point, so the content stands at 50 whatever
        // overshoot was shown before; offsets count from where the drag began, not from the last
        // event.
        EXPECT_NEAR(50.0f, ContentAt().y, 0.01f) << c.what;
        Send(area, "OnEndDrag", Pointer(320, 290));
        EXPECT_FALSE(area->m_IsDragging);
        Discard();
    }
}

TEST_F(ScrollAreaTest, OnlyTheLeftButtonDragsAndNothingWithoutContent)
{
    ScrollArea* area = MakeArea(300, 900);
    // A speed set beforehand tells whether the press handlers took the event as theirs: the right
    // button must leave the 40 as it is.
    area->m_Velocity = VE::Vector2(0, 40);
    Send(area, "OnInitializePotentialDrag", Pointer(320, 240, kPointerRight));
    Send(area, "OnBeginDrag", Pointer(320, 240, kPointerRight));
    Send(area, "OnDrag", Pointer(320, 300, kPointerRight));
    EXPECT_FALSE(area->m_IsDragging);
    EXPECT_EQ(40.0f, area->m_Velocity.y) << "a right press keeps the glide";
    // No Update has run, so the glide has not moved the content yet; a y of 0 shows that the
    // 60-unit move with the right button had no effect.
    EXPECT_EQ(0.0f, ContentAt().y);

    // From here on the left button is used, so the missing content is what must stop the drag.
    // Send and Update also check that neither the handlers nor LateUpdate raise an exception
    // without a content.
    area->m_Content = nullptr;
    Send(area, "OnBeginDrag", Pointer(320, 240));
    Send(area, "OnDrag", Pointer(320, 300));
    Update(area);
    EXPECT_FALSE(area->m_IsDragging) << "an area without content is not active";
}

TEST_F(ScrollAreaTest, AReleasedOvershootSpringsBackOnUnscaledTime)
{
    ScrollArea* area = MakeArea(300, 900);
    // The 100-unit pull shows as about 46.5 units under the spring limit, which the bound of -40
    // below allows for.
    Drag(area, 0, -100, 2);
    Update(area); // held still for a frame: no speed left to carry it further down
    // The release is at the pointer's last place, 240 - 100 = 140, so letting go adds no movement
    // of its own.
    Send(area, "OnEndDrag", Pointer(320, 140));
    const float start = ContentAt().y;
    ASSERT_LT(start, -40.0f);
    float previous = start;
    for (int i = 0; i < 10; ++i)
    {
        Update(area, 1.0 / 60);
        // The offsets are negative, so getting larger means getting closer to 0. No frame may step
        // back.
        EXPECT_GE(ContentAt().y, previous) << "frame " << i << ": moving back towards the top";
        previous = ContentAt().y;
    }
    // Ten frames of 1/60 s make a sixth of a second. From about -46.5 the content must then be
    // above about -23.
    EXPECT_GT(ContentAt().y, start * 0.5f) << "half of it back after a sixth of a second with the time scale at 0";
    for (int i = 0; i < 60; ++i)
        Update(area, 1.0 / 60);
    // The last fraction of a unit, where each frame starts from rest, creeps in.
    EXPECT_NEAR(0.0f, ContentAt().y, 0.25f);
    EXPECT_EQ(VE::Vector2(0, 0), area->m_Velocity) << "at rest once below 1 unit per second";
}

TEST_F(ScrollAreaTest, AReleasedContentGlidesWithDecayingMomentum)
{
    // The content is so long that the glide never gets near its end, so only the decay changes the
    // speed.
    ScrollArea* area = MakeArea(300, 100000);
    area->m_Velocity = VE::Vector2(0, 1000);
    // Each frame multiplies the speed by 0.135 to the power of the frame's length, about 0.819 for
    // 0.1 s. Ten frames give 0.135 to the power of 1, so 1000 becomes 135 however the second is
    // cut into frames.
    for (int i = 0; i < 10; ++i)
        Update(area, 0.1);
    EXPECT_NEAR(135.0f, area->m_Velocity.y, 0.01f) << "0.135 of the speed kept after one second";
    // The speed falls below 1 after about 3.45 s, the 35th frame in all and so about the 25th of
    // this loop; the limit of 40 only keeps a speed that fails to stop from looping on.
    for (int i = 0; i < 40 && area->m_Velocity.y != 0.0f; ++i)
        Update(area, 0.1);
    EXPECT_EQ(0.0f, area->m_Velocity.y) << "stopped once below 1 unit per second";
    const float rest = ContentAt().y;
    Update(area, 0.1);
    // The comparison is exact because a content at rest must not be written to with tiny changes.
    EXPECT_EQ(rest, ContentAt().y);

    // Without momentum the release stops at once; a drag measures a smoothed speed.
    area->m_KeepsMomentum = false;
    area->m_Velocity = VE::Vector2(0, 1000);
    // The speed is dropped before it moves anything: the content is still at the same place after
    // the frame.
    Update(area, 0.1);
    EXPECT_EQ(0.0f, area->m_Velocity.y);
    EXPECT_EQ(rest, ContentAt().y);
    // Momentum is switched on again for the drag, which starts from the speed of 0 that the last
    // step left.
    area->m_KeepsMomentum = true;
    Drag(area, 0, 50, 5); // 10 units a frame of 0.1 s
    EXPECT_NEAR(100.0f, area->m_Velocity.y, 0.5f) << "10 units in each tenth of a second";
}

TEST_F(ScrollAreaTest, AFrameOfNoTimeLeavesTheDragSpeedAsItWas)
{
    ScrollArea* area = MakeArea(300, 900);
    Drag(area, 0, 30, 3);
    // The speed measured over three steps of 10 units in 0.1 s each, pointing up.
    const VE::Vector2 before = area->m_Velocity;
    ASSERT_GT(before.y, 0.0f);
    Send(area, "OnDrag", Pointer(320, 240 + 60));
    // Another 30 units have been dragged but no time has passed. Dividing the way by the frame's
    // length would give an infinite speed, so such a frame must keep the old one.
    Update(area, 0.0);
    EXPECT_EQ(before.y, area->m_Velocity.y) << "no step, no new measure";
    Send(area, "OnEndDrag", Pointer(320, 300));
    // The release is followed by an empty frame as well, so the glide's own step has to cope with
    // a length of 0 before a real frame moves the content.
    Update(area, 0.0);
    Update(area, 0.1);
    EXPECT_TRUE(std::isfinite(area->m_Velocity.y));
    EXPECT_TRUE(std::isfinite(ContentAt().y));
    // The drag left the content at 60; only a speed that lasted through both empty frames can take
    // it further.
    EXPECT_GT(ContentAt().y, 60.0f) << "the glide goes on from the last measured speed";
}

TEST_F(ScrollAreaTest, TheWheelScrollsItsAxisAndClampStaysInside)
{
    struct Case
    {
        bool horizontal, vertical;
        int32_t limit;
        VE::Vector2 wheel;
        Vector2f moved;
        const char* what;
    };
    // The wheel's y is negated and its x is not: on an area that scrolls vertically only, (-30, 0)
    // has the stronger x and moves the content by -30, while (-5, -20) has the stronger y and
    // moves it by +20. A wheel of (0, 40) asks for -40, past the top, which Spring allows and
    // Clamp cuts to 0. The last one asks for +1000 and stops at the 600 units the content hides.
    const Case cases[] = {
        {false, true, kScrollSpring, VE::Vector2(-30, 0), Vector2f(0, -30), "a vertical area takes the stronger x"},
        {false, true, kScrollSpring, VE::Vector2(-5, -20), Vector2f(0, 20), "y negated"},
        {true, true, kScrollSpring, VE::Vector2(0, 40), Vector2f(0, -40), "spring may overshoot"},
        {true, true, kScrollClamp, VE::Vector2(0, 40), Vector2f(0, 0), "clamp stays inside"},
        {true, true, kScrollClamp, VE::Vector2(0, -1000), Vector2f(0, 600), "clamp stops at the bottom"},
    };
    for (const Case& c : cases)
    {
        ScrollArea* area = MakeArea(300, 900);
        area->m_ScrollsHorizontally = c.horizontal;
        area->m_ScrollsVertically = c.vertical;
        area->m_Limit = c.limit;
        // With a scale of 1 a wheel unit is a content unit, so the table can hold the wheel's
        // values unchanged.
        area->m_WheelScale = 1.0f;
        PointerEventRecord* wheel = Pointer(320, 240);
        wheel->m_ScrollDelta = c.wheel;
        // No Update follows, so a spring overshoot is read before anything has pulled it back.
        Send(area, "OnScroll", wheel);
        EXPECT_NEAR(c.moved.x, ContentAt().x, 1e-3f) << c.what;
        EXPECT_NEAR(c.moved.y, ContentAt().y, 1e-3f) << c.what;
        EXPECT_EQ(VE::Vector2(0, 0), area->m_Velocity) << c.what << ": the wheel sets no speed";
        Discard();
    }
}

TEST_F(ScrollAreaTest, ChangesAreReportedOnceInTheNextUpdate)
{
    ScrollArea* area = MakeArea(300, 900);
    Listen(area);
    // The layout's own frame is already behind, so this first LateUpdate has no difference to
    // report.
    Update(area);
    EXPECT_TRUE(s_Positions.empty()) << "nothing moved since the layout";
    // The content is moved behind the area's back, through its transform. The area notices only by
    // comparing in LateUpdate, so the list is still empty until the next Update. With 300 of 600
    // hidden units passed, the position reported is 1 - 300 / 600 = 0.5.
    Rect(*m_Content).SetAnchoredPosition(Vector2f(0, 300)); // a script moves it
    EXPECT_TRUE(s_Positions.empty());
    Update(area);
    ASSERT_EQ(1u, s_Positions.size());
    EXPECT_NEAR(0.5f, s_Positions[0].y, 1e-5f);
    Update(area);
    EXPECT_EQ(1u, s_Positions.size()) << "once";
}

TEST_F(ScrollAreaTest, ScrollbarsFollowThePositionAndMoveIt)
{
    ScrollArea* area = MakeArea(300, 900);
    Scrollbar* vertical = MakeBar(*m_Area, 1);
    Scrollbar* old = MakeBar(*m_Area, 1);
    // The second call replaces the first bar, and with it the link from that bar to the area; the
    // old bar stays alive to show that it has lost its hold.
    Run([&] { ScrollArea::SetVerticalBar(area, old); });
    Run([&] { ScrollArea::SetVerticalBar(area, vertical); });
    Frame();
    EXPECT_NEAR(1.0f / 3.0f, vertical->m_Size, 1e-5f) << "a third of the content is in view";
    EXPECT_NEAR(1.0f, vertical->m_Value, 1e-5f);

    // A value of 0.25 puts the content at (1 - 0.25) x 600 = 450.
    Run([&] { Scrollbar::SetValue(vertical, 0.25f, true); });
    EXPECT_NEAR(450.0f, ContentAt().y, 1e-3f) << "the bar moves the content";
    // Were the old bar still bound, its value of 1 would send the content back to 0.
    Run([&] { Scrollbar::SetValue(old, 1.0f, true); });
    EXPECT_NEAR(450.0f, ContentAt().y, 1e-3f) << "the replaced bar no longer does";

    Rect(*m_Content).SetAnchoredPosition(Vector2f(0, 600));
    Update(area);
    EXPECT_NEAR(0.0f, vertical->m_Value, 1e-5f) << "the content moves the bar";

    // Past the edge the handle shrinks by the overshoot.
    Rect(*m_Content).SetAnchoredPosition(Vector2f(0, 700));
    // A frame of no length updates the bar without giving the spring time to pull the content
    // back. The overshoot is 700 - 600 = 100, and the handle shows (300 - 100) / 900 of the track.
    Update(area, 0.0);
    EXPECT_NEAR(200.0f / 900.0f, vertical->m_Size, 1e-4f);

    // Disabling clears the speed and unbinds the bar. The bar's value of 1 would otherwise move
    // the content from 700 to 0.
    Run([&] { VE::Behaviour::SetEnabled(area, false); });
    EXPECT_EQ(VE::Vector2(0, 0), area->m_Velocity);
    Run([&] { Scrollbar::SetValue(vertical, 1.0f, true); });
    EXPECT_NEAR(700.0f, ContentAt().y, 1e-3f) << "a disabled area does not listen";
}

TEST_F(ScrollAreaTest, BarVisibilityFollowsTheModes)
{
    struct Case
    {
        int32_t visibility;
        bool scrolls;
        float contentHeight;
        bool shown;
    };
    // Always follows the axis's scroll flag and ignores the sizes. The modes that show a bar when
    // needed go by whether the content is longer than the 300-unit view; the last row shows that
    // the resizing one does so even with scrolling switched off for the axis.
    const Case cases[] = {
        {kBarAlways, true, 100, true},
        {kBarAlways, false, 900, false},
        {kBarWhenNeeded, true, 100, false},
        {kBarWhenNeeded, true, 900, true},
        {kBarWhenNeededResizeView, false, 900, true},
    };
    for (const Case& c : cases)
    {
        ScrollArea* area = MakeArea(300, c.contentHeight);
        Scrollbar* bar = MakeBar(*m_Area, 1);
        area->m_ScrollsVertically = c.scrolls;
        Run(
            [&]
            {
                ScrollArea::SetVerticalBar(area, bar);
                ScrollArea::SetVerticalBarVisibility(area, c.visibility);
            });
        Frame();
        Update(area);
        // Visibility is the active state of the bar's object, not whether its component is
        // enabled.
        EXPECT_EQ(c.shown, NativeGoOf(bar).IsActive()) << c.visibility << " " << c.scrolls << " " << c.contentHeight;
        Discard();
    }
}

TEST_F(ScrollAreaTest, AResizingBarMakesRoomInTheViewAndTheContentIsLaidOutAtOnce)
{
    ScrollArea* area = MakeArea(300, 900);
    // The content stacks one child that fills its width, so its layout follows the view's.
    UI::RectTransform& content = Rect(*m_Content);
    // The anchors span the view's width with a delta of 0, so the content gets narrower with the
    // view; its height stays 900 and keeps the vertical bar needed.
    content.SetAnchorMin(Vector2f(0, 1));
    content.SetAnchorMax(Vector2f(1, 1));
    content.SetSizeDelta(Vector2f(0, 900));
    ::GameObject& row = MakeObject("Row", {"RectTransform"}, m_Content);
    auto* group = AddScript<VirelEngineUI::LinearArrangementGroup>(
        *m_Content, VirelEngineUI::LinearArrangementGroup::s_VerticalClass);
    // The group sets the row's width and stretches it over the content, so the row's rect shows
    // whether the content was laid out again after the view had shrunk.
    group->m_ChildControlWidth = true;
    group->m_ChildForceExpandWidth = true;
    Frame(); // the group's own layout, so that only the area's lays the content out below
    Scrollbar* vertical = MakeBar(*m_Area, 1);
    Scrollbar* horizontal = MakeBar(*m_Area, 0);
    Run(
        [&]
        {
            // The view gives up the bar's thickness and the gap, 20 + 4 = 24 units, which leaves
            // 300 - 24 = 276.
            area->m_VerticalBarGap = 4;
            ScrollArea::SetVerticalBar(area, vertical);
            ScrollArea::SetHorizontalBar(area, horizontal);
            ScrollArea::SetVerticalBarVisibility(area, kBarWhenNeededResizeView);
            ScrollArea::SetHorizontalBarVisibility(area, kBarWhenNeededResizeView);
        });
    Frame();
    // The content's width follows the view down to 276, so it does not overflow sideways; the
    // horizontal bar is not needed and the height keeps its delta of 0.
    EXPECT_EQ(Vector2f(-24, 0), Rect(*m_Viewport).GetSizeDelta()) << "the vertical bar's width and gap; x needs none";
    EXPECT_FLOAT_EQ(276.0f, Rect(row).GetRect().width) << "the content laid out in the same pass";
    EXPECT_EQ(-24.0f, Rect(NativeGoOf(horizontal)).GetSizeDelta().x)
        << "the horizontal bar stops short of the vertical one";

    // Bars that are not the area's children never resize the view.
    ScrollArea* other = MakeArea(300, 900);
    ::GameObject& elsewhere = MakeObject("Elsewhere", {"RectTransform"}, &m_Canvas->GetGameObject());
    Scrollbar* outside = MakeBar(elsewhere, 1);
    Run(
        [&]
        {
            ScrollArea::SetVerticalBar(other, outside);
            ScrollArea::SetVerticalBarVisibility(other, kBarWhenNeededResizeView);
        });
    Frame();
    EXPECT_FALSE(other->m_VerticalBarResizesView);
    EXPECT_EQ(Vector2f(0, 0), Rect(*m_Viewport).GetSizeDelta());
}

TEST_F(ScrollAreaTest, FieldsThatAreNoNumberNeverReachTheContent)
{
    struct Case
    {
        float retention, springTime, wheelScale;
    };
    // The rows mix values that break the arithmetic in different ways: a negative base under a
    // fractional power gives no number, a retention of 4 would speed the content up in each frame,
    // and a spring time of 0 or less cannot be divided by. The wheel scales are not a number,
    // infinite and negative.
    const Case cases[] = {{-0.5f, -1.0f, std::nanf("")}, {4.0f, 0.0f, INFINITY}, {std::nanf(""), std::nanf(""), -3}};
    for (const Case& c : cases)
    {
        ScrollArea* area = MakeArea(300, 900);
        area->m_MomentumRetention = c.retention;
        area->m_SpringTime = c.springTime;
        area->m_WheelScale = c.wheelScale;
        PointerEventRecord* wheel = Pointer(320, 240);
        wheel->m_ScrollDelta = VE::Vector2(0, 10);
        // The wheel, the drag, the release and one second of frames (20 x 0.05) follow one another
        // on the same area, so a bad value let in by an early step would show up in the later
        // ones.
        Send(area, "OnScroll", wheel);
        Drag(area, 0, -60, 2);
        Send(area, "OnEndDrag", Pointer(320, 180));
        for (int i = 0; i < 20; ++i)
            Update(area, 0.05);
        EXPECT_TRUE(std::isfinite(ContentAt().y)) << c.retention << " " << c.springTime << " " << c.wheelScale;
        EXPECT_TRUE(std::isfinite(area->m_Velocity.y));
        EXPECT_LE(std::fabs(area->m_Velocity.y), 2000.0f) << "a retention above 1 grows nothing";
        Discard();
    }

    // A bar gap that is no number makes no room rather than a view of no size.
    ScrollArea* area = MakeArea(300, 900);
    Scrollbar* bar = MakeBar(*m_Area, 1);
    Run(
        [&]
        {
            ScrollArea::SetVerticalBar(area, bar);
            ScrollArea::SetVerticalBarGap(area, std::nanf(""));
            ScrollArea::SetVerticalBarVisibility(area, kBarWhenNeededResizeView);
        });
    Frame();
    // The mode still takes effect; only the room is left out, and all of it: the size delta is 0,
    // not the -20 the bar's own thickness would ask for.
    EXPECT_TRUE(area->m_VerticalBarResizesView);
    EXPECT_EQ(Vector2f(0, 0), Rect(*m_Viewport).GetSizeDelta());
}
} // namespace
