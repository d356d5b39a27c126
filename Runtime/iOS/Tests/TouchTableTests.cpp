#include "Kits/UIKit/UITouch.h"
#include "Kits/UIKit/UIView.h"
#include "Runtime/Core/Testing/ConsoleCapture.h"
#include "Runtime/iOS/ScreenManager.h"
#include "Runtime/iOS/TouchInput.h"
#include "Runtime/iOS/TouchTable.h"

#include <gtest/gtest.h>

#include <atomic>
#include <pthread.h>
#include <string>
#include <vector>

// Under AddressSanitizer every allocation of the engine's heaps reaches malloc, and the
// sanitizer's runtime lets a test hook it.
#if defined(__SANITIZE_ADDRESS__)
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*malloc_hook)(const volatile void*, size_t),
                                                         void (*free_hook)(const volatile void*));
#define VIREL_COUNTS_MALLOCS 1
#endif

namespace
{
// A 100 x 200 point view on a 200 x 400 pixel screen; touches are UIKit's objects, fed to the
// table as the view's callbacks would.
class TouchTableTest : public testing::Test
{
protected:
    UIView m_View{CGRect{{0, 0}, {100, 200}}};
    std::vector<UITouch> m_Touches = std::vector<UITouch>(4);
    UITouchSet m_All;
    double m_Time = 10.0;

    void SetUp() override
    {
        CreateScreenManager();
        SetIOSScreenSizeFromSurface(200, 400);
        InstallTouchTableAsTouchSource();
        ResetTouchInput();
    }
    void TearDown() override
    {
        ClearTouchTable();
        RemoveTouchTableAsTouchSource();
        DestroyScreenManager();
        SetIOSScreenSizeFromSurface(0, 0);
    }

    void Send(int index, UITouchPhase phase, double x, double y)
    {
        UITouch& touch = m_Touches[size_t(index)];
        touch.view = &m_View;
        touch.previousLocation = phase == kUITouchPhaseBegan ? CGPoint{x, y} : touch.location;
        touch.location = CGPoint{x, y};
        touch.phase = phase;
        touch.tapCount = 1;
        touch.timestamp = (m_Time += 0.01);
        if (phase == kUITouchPhaseBegan)
            m_All.Add(&touch);
        UITouchSet changed;
        changed.Add(&touch);
        UIEvent event;
        event.allTouches = m_All;
        switch (phase)
        {
        case kUITouchPhaseBegan:
            TouchesBeganFromShell(changed, event);
            break;
        case kUITouchPhaseEnded:
            TouchesEndedFromShell(changed, event);
            break;
        case kUITouchPhaseCancelled:
            TouchesCancelledFromShell(changed, event);
            break;
        default:
            TouchesMovedFromShell(changed, event);
            break;
        }
        if (phase == kUITouchPhaseEnded || phase == kUITouchPhaseCancelled)
            RemoveFromAll(&touch);
    }

    void RemoveFromAll(const UITouch* touch)
    {
        UITouchSet rest;
        for (int i = 0; i < m_All.Count(); ++i)
        {
            if (m_All.At(i) != touch)
                rest.Add(m_All.At(i));
        }
        m_All = rest;
    }

    // "fingerId:phase" of each touch of the frame.
    std::string Frame()
    {
        UpdateTouchesForFrame();
        std::string text;
        for (uint32_t i = 0; i < GetTouchCount(); ++i)
        {
            PublicTouchRecord record;
            EXPECT_TRUE(GetTouch(i, record));
            text += (text.empty() ? "" : " ") + std::to_string(record.fingerId) + ":" + std::to_string(record.phase);
        }
        return text;
    }

    PublicTouchRecord Record(uint32_t index)
    {
        PublicTouchRecord record = {};
        EXPECT_TRUE(GetTouch(index, record));
        return record;
    }
};

TEST_F(TouchTableTest, PhasesFromBeganThroughStationaryToEndedOnce)
{
    EXPECT_EQ("", Frame());
    Send(0, kUITouchPhaseBegan, 50, 100);
    EXPECT_EQ("0:0", Frame());
    EXPECT_EQ("0:2", Frame()) << "no callback: stationary";
    EXPECT_EQ(0.0f, Record(0).deltaPosition[0]);
    Send(0, kUITouchPhaseMoved, 60, 100);
    Send(0, kUITouchPhaseMoved, 70, 50);
    EXPECT_EQ("0:1", Frame());
    // Two moves accumulate: 20 points right (40 pixels) and 50 points up (100 pixels).
    EXPECT_EQ(40.0f, Record(0).deltaPosition[0]);
    EXPECT_EQ(100.0f, Record(0).deltaPosition[1]);
    EXPECT_NEAR(0.02f, Record(0).deltaTime, 1e-4f);
    Send(0, kUITouchPhaseEnded, 70, 50);
    EXPECT_EQ("0:3", Frame());
    EXPECT_EQ("", Frame()) << "an end is reported once";
}

TEST_F(TouchTableTest, ATapWithinOneFrameEndsInTheNextWithoutMovement)
{
    Send(0, kUITouchPhaseBegan, 10, 10);
    Send(0, kUITouchPhaseMoved, 20, 10);
    Send(0, kUITouchPhaseEnded, 20, 10);
    EXPECT_EQ("0:0", Frame());
    EXPECT_EQ("0:3", Frame());
    EXPECT_EQ(0.0f, Record(0).deltaPosition[0]);
    EXPECT_EQ("", Frame());
}

TEST_F(TouchTableTest, PositionsAreScreenPixelsFromTheBottomLeft)
{
    Send(0, kUITouchPhaseBegan, 0, 0);
    Send(1, kUITouchPhaseBegan, 100, 200);
    Frame();
    const PublicTouchRecord topLeft = Record(0);
    const PublicTouchRecord bottomRight = Record(1);
    EXPECT_EQ(0.0f, topLeft.position[0]);
    EXPECT_EQ(400.0f, topLeft.position[1]);
    EXPECT_EQ(200.0f, bottomRight.position[0]);
    EXPECT_EQ(0.0f, bottomRight.position[1]);
    EXPECT_EQ(100.0f, bottomRight.rawPosition[0]) << "the raw position stays in view points";
    EXPECT_EQ(1.0f, bottomRight.pressure);
    EXPECT_EQ(1, bottomRight.tapCount);
}

TEST_F(TouchTableTest, FreedSlotsAreReusedLowestFirstAndAVanishedTouchIsCancelled)
{
    Send(0, kUITouchPhaseBegan, 1, 1);
    Send(1, kUITouchPhaseBegan, 2, 2);
    Send(2, kUITouchPhaseBegan, 3, 3);
    EXPECT_EQ("0:0 1:0 2:0", Frame());
    Send(0, kUITouchPhaseEnded, 1, 1);
    EXPECT_EQ("0:3 1:2 2:2", Frame());
    Send(3, kUITouchPhaseBegan, 4, 4);
    EXPECT_EQ("0:0 1:2 2:2", Frame()) << "the new finger takes slot 0";
    // Touch 2 leaves the event's set without an end of its own.
    RemoveFromAll(&m_Touches[2]);
    Send(1, kUITouchPhaseMoved, 5, 5);
    EXPECT_EQ("0:2 1:1 2:4", Frame());
    EXPECT_EQ("0:2 1:2", Frame());
    EXPECT_EQ(2u, CountActiveDirectTouches());
    EXPECT_EQ(0, m_Touches[2].GetRetainCount()) << "the table let go of the cancelled touch";
    EXPECT_EQ(1, m_Touches[1].GetRetainCount());
}

TEST_F(TouchTableTest, TheCountStaysBetweenFramesAndIgnoredViewsNeverAppear)
{
    Send(0, kUITouchPhaseBegan, 1, 1);
    Frame();
    Send(1, kUITouchPhaseBegan, 2, 2);
    EXPECT_EQ(1u, GetTouchCount()) << "callbacks between frames change nothing of this frame";
    Frame();
    EXPECT_EQ(2u, GetTouchCount());

    UIView toolbar(CGRect{{0, 0}, {10, 10}});
    SetViewTouchHandling(&toolbar, 0);
    UITouch onToolbar;
    onToolbar.view = &toolbar;
    onToolbar.phase = kUITouchPhaseBegan;
    UITouchSet changed;
    changed.Add(&onToolbar);
    UIEvent event;
    event.allTouches = m_All;
    event.allTouches.Add(&onToolbar);
    TouchesBeganFromShell(changed, event);
    EXPECT_EQ("0:2 1:2", Frame());
    SetViewTouchHandling(&toolbar, 2);
}

TEST_F(TouchTableTest, MoreFingersThanSlotsAreLoggedAndLeftOut)
{
    std::vector<UITouch> many(kTouchSlotCount + 1);
    UITouchSet changed;
    UIEvent event;
    ConsoleCapture console;
    for (UITouch& touch : many)
    {
        touch.view = &m_View;
        touch.phase = kUITouchPhaseBegan;
        changed.Clear();
        changed.Add(&touch);
        event.allTouches = changed;
        TouchesBeganFromShell(changed, event);
    }
    EXPECT_NE(std::string::npos, console.Text().find("Out of free touches!")) << console.Text();
    UpdateTouchesForFrame();
    EXPECT_EQ(uint32_t(kTouchSlotCount), GetTouchCount());
    EXPECT_EQ(0, many.back().GetRetainCount());
    PublicTouchRecord out;
    EXPECT_FALSE(GetTouch(uint32_t(kTouchSlotCount), out));
}

#if defined(VIREL_COUNTS_MALLOCS)
// The hook sees every thread's allocations; only the test thread's count, so the kits' own
// threads cannot fail the test on a busy machine.
std::atomic<int> s_Mallocs{0};
pthread_t s_CountedThread;
void CountMalloc(const volatile void*, size_t)
{
    if (pthread_equal(pthread_self(), s_CountedThread))
        s_Mallocs.fetch_add(1, std::memory_order_relaxed);
}
void IgnoreFree(const volatile void*) {}

TEST_F(TouchTableTest, FramesOfMovingFingersAllocateNothing)
{
    for (int i = 0; i < 4; ++i)
        Send(i, kUITouchPhaseBegan, i, i);
    Frame();
    s_CountedThread = pthread_self();
    s_Mallocs = 0;
    __sanitizer_install_malloc_and_free_hooks(&CountMalloc, &IgnoreFree);
    for (int frame = 0; frame < 100; ++frame)
    {
        for (int i = 0; i < 4; ++i)
            Send(i, kUITouchPhaseMoved, i + frame, i + 2 * frame);
        UpdateTouchesForFrame();
        PublicTouchRecord record;
        for (uint32_t i = 0; i < GetTouchCount(); ++i)
            GetTouch(i, record);
    }
    const int mallocs = s_Mallocs.load();
    __sanitizer_install_malloc_and_free_hooks(nullptr, nullptr);
    EXPECT_EQ(0, mallocs);
}
#endif
} // namespace
