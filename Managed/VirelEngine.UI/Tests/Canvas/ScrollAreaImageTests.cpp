// A scroll view drawn on each device, directly and through the render thread, compared with
// reference images: a 44 x 44 area whose viewport (clipped to its rect) shows four coloured rows
// of a content twice its height, with a vertical scrollbar at its right edge; dragged 40 pixels
// down past the content's top under the spring limit it shows the rubber band's overshoot with
// the bar's handle shrunk by it, and two frames of a 30th of a second after the release, with the
// game's time scale at 0, the content is on its way back.
#include "Managed/VirelEngine.UI/Controls/ScrollArea.h"
#include "Managed/VirelEngine.UI/Controls/Scrollbar.h"
#include "Managed/VirelEngine.UI/CoreGraphics/Image.h"
#include "Managed/VirelEngine.UI/EventSystem/EventRecords.h"
#include "Managed/VirelEngine.UI/EventSystem/UIEventHub.h"
#include "Managed/VirelEngine.UI/Masking/RectClipMask.h"
#include "Managed/VirelEngine.UI/Tests/Canvas/CanvasDrawingTestSupport.h"
#include "Managed/VirelEngine.UI/Tests/Canvas/CanvasImageSupport.h"
#include "Managed/VirelEngine/RectTransform.h"
#include "Runtime/Player/TimeManager.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace scrollimagetest
{
using namespace canvastest;
using VirelEngineUI::Image;
using VirelEngineUI::PointerEventRecord;
using VirelEngineUI::ScrollArea;
using VirelEngineUI::Scrollbar;

const char kFixtures[] = "Managed/VirelEngine.UI/Tests/fixtures/";

class ScrollAreaImageTest : public CanvasDrawingTest
{
protected:
    void SetUp() override
    {
        CanvasDrawingTest::SetUp();
        if (HasFatalFailure())
            return;
        ASSERT_NE(nullptr, ScrollArea::s_Class);
        m_Clock.Install();
        m_Clock.Time()->SetTimeScale(0.0f);
    }
    void TearDown() override
    {
        CanvasDrawingTest::TearDown();
        m_Clock.Remove();
    }
    static void Run(const std::function<void()>& body)
    {
        OzmirtObject* raised = virelenginetest::RunAsManaged(body);
        ASSERT_EQ(nullptr, raised) << virelenginetest::ClassNameOf(raised) << ": "
                                   << virelenginetest::MessageOf(raised);
    }
    static VE::RectTransform* ManagedRect(::GameObject& go)
    {
        return reinterpret_cast<VE::RectTransform*>(
            ManagedRuntime::GetOrCreateManagedObject(go.QueryComponent<UI::RectTransform>()));
    }
    // A rect below the parent between its anchors, offset and grown by the size delta.
    ::GameObject& Rect(const char* name, ::GameObject& parent, Vector2f anchorMin, Vector2f anchorMax, Vector2f pivot,
                       Vector2f sizeDelta, Vector2f position, bool drawn)
    {
        ::GameObject& go = MakeObject(name,
                                      drawn ? std::initializer_list<const char*>{"RectTransform", "CanvasRenderer"}
                                            : std::initializer_list<const char*>{"RectTransform"},
                                      &parent);
        UI::RectTransform* rect = go.QueryComponent<UI::RectTransform>();
        rect->SetAnchorMin(anchorMin);
        rect->SetAnchorMax(anchorMax);
        rect->SetPivot(pivot);
        rect->SetSizeDelta(sizeDelta);
        rect->SetAnchoredPosition(position);
        return go;
    }
    void Tint(::GameObject& go, VE::Color colour)
    {
        Image* image = AddScript<Image>(go, Image::s_Class);
        Run([&] { CanvasVisual::SetTintColor(image, colour); });
    }
    // The area at the canvas's middle: a grey frame, the clipped viewport on its left 36 columns,
    // a content of four rows 20 high with 2-pixel gaps, and the scrollbar on its right 6 columns.
    ScrollArea* MakeView()
    {
        const Vector2f middle(0.5f, 0.5f);
        ::GameObject& area =
            Rect("Scroll", m_Canvas->GetGameObject(), middle, middle, middle, Vector2f(44, 44), Vector2f(0, 0), true);
        Tint(area, VE::Color(0.25f, 0.25f, 0.3f, 1));
        ::GameObject& viewport =
            Rect("Viewport", area, Vector2f(0, 0), Vector2f(1, 1), middle, Vector2f(-8, 0), Vector2f(-4, 0), false);
        AddScript<VirelEngineUI::RectClipMask>(viewport, VirelEngineUI::RectClipMask::s_Class);
        ::GameObject& content = Rect("Content", viewport, Vector2f(0, 1), Vector2f(1, 1), Vector2f(0.5f, 1),
                                     Vector2f(0, 88), Vector2f(0, 0), false);
        const VE::Color rows[4] = {
            {0.9f, 0.3f, 0.25f, 1}, {0.95f, 0.75f, 0.2f, 1}, {0.3f, 0.8f, 0.35f, 1}, {0.25f, 0.55f, 0.95f, 1}};
        for (int i = 0; i < 4; ++i)
            Tint(Rect("Row", content, Vector2f(0, 1), Vector2f(1, 1), Vector2f(0.5f, 1), Vector2f(-4, 20),
                      Vector2f(0, -2.0f - 22.0f * float(i)), true),
                 rows[i]);
        ::GameObject& bar = Rect("Scrollbar", area, Vector2f(1, 0), Vector2f(1, 1), Vector2f(1, 0.5f), Vector2f(6, 0),
                                 Vector2f(0, 0), true);
        Tint(bar, VE::Color(0.12f, 0.12f, 0.15f, 1));
        ::GameObject& slide =
            Rect("Sliding Area", bar, Vector2f(0, 0), Vector2f(1, 1), middle, Vector2f(-2, -2), Vector2f(0, 0), false);
        ::GameObject& handle =
            Rect("Handle", slide, Vector2f(0, 0), Vector2f(1, 1), middle, Vector2f(0, 0), Vector2f(0, 0), true);
        Tint(handle, VE::Color(0.85f, 0.85f, 0.9f, 1));
        Scrollbar* scrollbar = AddScript<Scrollbar>(bar, Scrollbar::s_Class);
        ScrollArea* scroll = AddScript<ScrollArea>(area, ScrollArea::s_Class);
        Run(
            [&]
            {
                scrollbar->m_Transition = VirelEngineUI::kTransitionNone;
                Scrollbar::SetDirection(scrollbar, VirelEngineUI::kScrollUpward);
                Scrollbar::SetHandleRect(scrollbar, ManagedRect(handle));
                scroll->m_Content = ManagedRect(content);
                scroll->m_ScrollsHorizontally = false;
                ScrollArea::SetViewport(scroll, ManagedRect(viewport));
                ScrollArea::SetVerticalBar(scroll, scrollbar);
            });
        m_ContentRect = content.QueryComponent<UI::RectTransform>();
        return scroll;
    }
    PointerEventRecord* Pointer(float x, float y)
    {
        PointerEventRecord* record = PointerEventRecord::New(m_Hub);
        record->m_Button = VirelEngineUI::kPointerLeft;
        record->m_Position = VE::Vector2(x, y);
        return record;
    }
    void Send(ScrollArea* area, const char* handler, PointerEventRecord* record)
    {
        ASSERT_EQ(nullptr, virelenginetest::Call(ScrollArea::s_Class, handler, area, {record}).exception) << handler;
    }
    void Update(ScrollArea* area, double seconds)
    {
        m_Clock.Advance(seconds, false);
        ASSERT_EQ(nullptr, virelenginetest::Call(ScrollArea::s_Class, "LateUpdate", area).exception);
    }

    UI::RectTransform* m_ContentRect = nullptr;
    canvasimagesupport::TestClock m_Clock;
};

VIREL_GFX_DEVICE_MODES(ScrollAreaImageTest);

TEST_P(ScrollAreaImageTest, AViewDraggedPastItsTopThenSpringingBack)
{
    ASSERT_FALSE(HasFatalFailure());
    ConsoleCapture console;
    ScrollArea* area = MakeView();
    DrawFrame(); // lays the area out
    // The screen's y grows upwards: from 50 down to 10 pulls the content's top 40 below the view's.
    Send(area, "OnInitializePotentialDrag", Pointer(32, 50));
    Send(area, "OnBeginDrag", Pointer(32, 50));
    for (float y : {30.0f, 10.0f})
    {
        Send(area, "OnDrag", Pointer(32, y));
        Update(area, 1.0 / 30);
    }
    Update(area, 1.0 / 30); // held still: no speed to carry over
    const float overshoot = 44.0f * (1.0f - 1.0f / (40.0f * 0.55f / 44.0f + 1.0f));
    EXPECT_NEAR(-overshoot, m_ContentRect->GetAnchoredPosition().y, 0.01f);
    EXPECT_TRUE(MatchesReferenceImage(DrawFrame(), std::string(kFixtures) + "scroll-area-drag.png"));

    Send(area, "OnEndDrag", Pointer(32, 10));
    Update(area, 1.0 / 30);
    Update(area, 1.0 / 30);
    const float back = m_ContentRect->GetAnchoredPosition().y;
    EXPECT_GT(back, -overshoot * 0.8f);
    EXPECT_LT(back, -overshoot * 0.3f);
    EXPECT_TRUE(MatchesReferenceImage(DrawFrame(), std::string(kFixtures) + "scroll-area-spring.png"));
    EXPECT_EQ("", console.Text());
}
} // namespace scrollimagetest
