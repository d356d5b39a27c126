/*
 * Checks the iOS screen manager, its lower-resolution blit texture and the table of displays.
 * Screen state lives outside the manager object: tests feed it through free functions such as
 * UpdateIOSScreen and read it back through a RecordingScreenManager, which also logs resolution
 * and cursor calls. The display tests pass lists of made-up handles to UpdateDisplayListFromShell
 * and answer the size queries through a shell slot. Because this state outlives a test, the two
 * fixtures reset it before and after. File-level counters take the callbacks, as the slots hold
 * plain functions.
 */
#include "Runtime/iOS/ScreenManager.h"

#include "Runtime/Core/Testing/ConsoleCapture.h"
#include "Runtime/Objects/Testing/ObjectTestSupport.h"
#include "Runtime/iOS/Displays.h"
#include "Runtime/iOS/LowerResBlitTexture.h"
#include "Runtime/iOS/PlatformQueries.h"
#include "Runtime/iOS/ScreenOrientation.h"
#include "Runtime/iOS/ShellSlots.h"
#include "Runtime/UI/Canvas.h"

#include <gtest/gtest.h>

#include <vector>

namespace
{
int s_AutorotationRefreshes = 0;

void CountAutorotationRefresh()
{
    ++s_AutorotationRefreshes;
}

// Records what the base class's algorithms call on it.
class RecordingScreenManager : public ScreenManagerIPhone
{
public:
    struct Applied
    {
        int32_t width;
        int32_t height;
        bool fullscreen;
        int32_t refreshRate;
    };
    // Logs the completed request and leaves the size alone, so a test can tell what was applied
    // from what is in effect.
    bool SetResolutionImmediate(int32_t width, int32_t height, bool fullscreen, int32_t refreshRate) override
    {
        applied.push_back(Applied{width, height, fullscreen, refreshRate});
        return true;
    }
    bool GetShowCursor() const override { return m_ShowCursor; }
    void SetShowCursor(bool show) override
    {
        shown.push_back(show);
        m_ShowCursor = show;
    }
    int32_t GetCursorLockMode() const override { return lockMode; }
    void SetCursorLockMode(int32_t mode) override { lockMode = mode; }
    bool AskedToShowCursor() const { return m_ShowCursor; }

    std::vector<Applied> applied;
    std::vector<bool> shown;
    int32_t lockMode = 0;
};

class ScreenManagerTest : public testing::Test
{
protected:
    void SetUp() override
    {
        ResetIOSScreenState();
        ShellSlots slots = {};
        slots.refreshAutorotation = &CountAutorotationRefresh;
        InstallShellSlots(&slots);
        s_AutorotationRefreshes = 0;
    }
    void TearDown() override
    {
        InstallShellSlots(nullptr);
        ResetIOSScreenState();
        SetIdleTimerEnabled(true);
    }
    RecordingScreenManager m_Screen;
};

TEST_F(ScreenManagerTest, TheShellsOrientationIsCorrectedToTheShapeOfTheScreen)
{
    // Orientations 1 and 2 are upright, 3 and 4 sideways. A report that contradicts the shape is
    // replaced: 1334x750 turns 1 into 3 and 2 into 4, while 750x1334 turns 3 into 2 and 4 into 1,
    // so the two mappings are not inverses. A square screen contradicts nothing and keeps the
    // report.
    const struct
    {
        int32_t width;
        int32_t height;
        int32_t reported;
        int32_t inEffect;
    } cases[] = {
        {1334, 750, 1, 3}, {1334, 750, 2, 4}, {1334, 750, 3, 3}, {1334, 750, 4, 4}, {750, 1334, 3, 2},
        {750, 1334, 4, 1}, {750, 1334, 1, 1}, {750, 1334, 2, 2}, {800, 800, 3, 3},  {800, 800, 1, 1},
    };
    for (const auto& c : cases)
    {
        ResetIOSScreenState();
        EXPECT_EQ(UpdateIOSScreen(c.width, c.height, c.reported), c.inEffect)
            << c.width << "x" << c.height << " " << c.reported;
        EXPECT_EQ(m_Screen.GetScreenOrientation(), c.inEffect);
        EXPECT_EQ(m_Screen.GetWidth(), c.width);
        EXPECT_EQ(m_Screen.GetHeight(), c.height);
    }
}

TEST_F(ScreenManagerTest, AnUnknownOrientationKeepsTheCurrentSize)
{
    UpdateIOSScreen(1334, 750, 3);
    // Orientation 0 is stored, but the 640x1136 that came with it is dropped.
    EXPECT_EQ(UpdateIOSScreen(640, 1136, 0), 0);
    EXPECT_EQ(m_Screen.GetWidth(), 1334);
    EXPECT_EQ(m_Screen.GetHeight(), 750);
    EXPECT_EQ(m_Screen.GetScreenOrientation(), 0);
}

TEST_F(ScreenManagerTest, ARequestedResolutionFollowsTheOrientation)
{
    m_Screen.RequestOrientation(kPortrait);
    // A value of -1 leaves that part of the request open, here fullscreen and refresh rate.
    m_Screen.RequestResolution(1024, 768, -1, -1);
    EXPECT_EQ(UpdateIOSScreen(750, 1334, 1), 1);
    EXPECT_EQ(m_Screen.GetWidth(), 768);
    EXPECT_EQ(m_Screen.GetHeight(), 1024);
    // The request outlasts the first update: it is turned back to 1024x768 and wins over the
    // surface's 1334x750.
    EXPECT_EQ(UpdateIOSScreen(1334, 750, 3), 3);
    EXPECT_EQ(m_Screen.GetWidth(), 1024);
    EXPECT_EQ(m_Screen.GetHeight(), 768);
    // Without a pending orientation the request fits the current one.
    ClearIOSOrientationRequest();
    m_Screen.RequestResolution(600, 800, -1, -1);
    UpdateIOSScreen(1334, 750, 3);
    EXPECT_EQ(m_Screen.GetWidth(), 800);
    EXPECT_EQ(m_Screen.GetHeight(), 600);
}

TEST_F(ScreenManagerTest, FittingSwapsOnlyPositiveSizesOfTheWrongShape)
{
    // A swap needs an orientation from 1 to 4, two positive sides and the wrong shape. So 1024x768
    // becomes 768x1024 for 1 and stays for 5 and 0, and -1x768 stays because -1 stands for an open
    // side and not a size.
    const struct
    {
        int32_t width;
        int32_t height;
        int32_t orientation;
        int32_t fittedWidth;
        int32_t fittedHeight;
    } cases[] = {
        {1024, 768, 1, 768, 1024}, {1024, 768, 2, 768, 1024}, {768, 1024, 3, 1024, 768},
        {768, 1024, 4, 1024, 768}, {768, 1024, 1, 768, 1024}, {1024, 768, 5, 1024, 768},
        {1024, 768, 0, 1024, 768}, {-1, 768, 1, -1, 768},     {1024, 0, 1, 1024, 0},
    };
    for (const auto& c : cases)
    {
        int32_t width = c.width;
        int32_t height = c.height;
        FitResolutionToOrientation(width, height, c.orientation);
        EXPECT_EQ(width, c.fittedWidth) << c.width << "x" << c.height << " " << c.orientation;
        EXPECT_EQ(height, c.fittedHeight) << c.width << "x" << c.height << " " << c.orientation;
    }
}

TEST_F(ScreenManagerTest, APendingResolutionIsCompletedFromTheCurrentOneAppliedOnceAndCleared)
{
    UpdateIOSScreen(1334, 750, 3);
    EXPECT_FALSE(m_Screen.ApplyPendingResolution());
    EXPECT_TRUE(m_Screen.applied.empty());

    // The missing height comes from the current 750, fullscreen is false and the rate 60. The
    // result 640x750 is applied as it is, although the orientation is landscape.
    m_Screen.RequestResolution(640, -1, -1, -1);
    EXPECT_TRUE(m_Screen.ApplyPendingResolution());
    ASSERT_EQ(m_Screen.applied.size(), 1u);
    EXPECT_EQ(m_Screen.applied[0].width, 640);
    EXPECT_EQ(m_Screen.applied[0].height, 750);
    EXPECT_FALSE(m_Screen.applied[0].fullscreen);
    EXPECT_EQ(m_Screen.applied[0].refreshRate, 60);
    // The first apply used the request up; a second one finds nothing and must not call
    // SetResolutionImmediate again.
    EXPECT_FALSE(m_Screen.ApplyPendingResolution());
    EXPECT_EQ(m_Screen.applied.size(), 1u);

    m_Screen.RequestResolution(-1, -1, 1, 30);
    EXPECT_TRUE(m_Screen.ApplyPendingResolution());
    ASSERT_EQ(m_Screen.applied.size(), 2u);
    EXPECT_TRUE(m_Screen.applied[1].fullscreen);
    EXPECT_EQ(m_Screen.applied[1].refreshRate, 30);
}

TEST_F(ScreenManagerTest, RequestingTheCurrentResolutionReappliesWhatIsInEffect)
{
    UpdateIOSScreen(750, 1334, 1);
    m_Screen.RequestResolution(-1, 1000, -1, -1);
    m_Screen.RequestCurrentResolution();
    EXPECT_TRUE(m_Screen.ApplyPendingResolution());
    ASSERT_EQ(m_Screen.applied.size(), 1u);
    // The current size at the time of the request: the requested height is already in effect.
    EXPECT_EQ(m_Screen.applied[0].width, 750);
    EXPECT_EQ(m_Screen.applied[0].height, 1000);
    EXPECT_EQ(m_Screen.applied[0].refreshRate, 60);
}

TEST_F(ScreenManagerTest, TheIOSScreenAnswersItsRecordAtSixtyFramesASecond)
{
    UpdateIOSScreen(750, 1334, 1);
    SetIOSSafeArea(0.0f, 88.0f, 750.0f, 1200.0f);
    const Resolution current = m_Screen.GetCurrentResolution();
    EXPECT_EQ(current.width, 750);
    EXPECT_EQ(current.height, 1334);
    EXPECT_EQ(current.refreshRate, 60);
    const Rectf safe = m_Screen.GetSafeArea();
    EXPECT_EQ(safe.y, 88.0f);
    EXPECT_EQ(safe.height, 1200.0f);
    // The recording class overrides SetResolutionImmediate, so the plain class is needed to get
    // the iOS answer.
    ScreenManagerIPhone plain;
    EXPECT_TRUE(plain.SetResolutionImmediate(1, 1, true, 1));
    dynamic_array<Resolution> resolutions(kMemTempAlloc);
    // Seeded with one entry to show that GetResolutions empties the array and does not merely add
    // nothing.
    resolutions.push_back(current);
    m_Screen.GetResolutions(resolutions);
    EXPECT_TRUE(resolutions.empty());
    SetIOSScreenSizeFromSurface(375, 667);
    EXPECT_EQ(m_Screen.GetWidth(), 375);
    EXPECT_EQ(m_Screen.GetDisplayRect(0).width, 375.0f);
    EXPECT_EQ(m_Screen.GetDisplayRect(0).height, 667.0f);
}

TEST_F(ScreenManagerTest, TheCursorsVisibilityFollowsTheLockWithoutChangingTheRequest)
{
    m_Screen.SetCursorInsideWindow(true);
    EXPECT_TRUE(m_Screen.GetCursorInsideWindow());
    m_Screen.lockMode = 1;
    // This goes through SetShowCursor(false), which overwrites m_ShowCursor. The base class has to
    // put the request back afterwards, and without another SetShowCursor call, since the log holds
    // two entries.
    m_Screen.SetCursorInsideWindow(false);
    EXPECT_FALSE(m_Screen.GetCursorInsideWindow());
    EXPECT_EQ(m_Screen.shown, (std::vector<bool>{true, false}));
    EXPECT_TRUE(m_Screen.AskedToShowCursor());

    m_Screen.SetAllowCursorLock(true);
    EXPECT_EQ(m_Screen.lockMode, 1);
    // Forbidding the lock also releases one in force; allowing it leaves the mode as it was.
    m_Screen.SetAllowCursorLock(false);
    EXPECT_EQ(m_Screen.lockMode, 0);
    EXPECT_FALSE(m_Screen.GetAllowCursorLock());
}

TEST_F(ScreenManagerTest, TheSleepTimeoutIsTheIdleTimer)
{
    // -1 keeps the screen awake by switching the idle timer off. Other values are not kept as
    // given: -2 and 0 both read back as 15.
    m_Screen.SetSleepTimeout(-1);
    EXPECT_FALSE(IsIdleTimerEnabled());
    EXPECT_EQ(m_Screen.GetSleepTimeout(), -1);
    m_Screen.SetSleepTimeout(-2);
    EXPECT_TRUE(IsIdleTimerEnabled());
    EXPECT_EQ(m_Screen.GetSleepTimeout(), 15);
    m_Screen.SetSleepTimeout(0);
    EXPECT_EQ(m_Screen.GetSleepTimeout(), 15);
}

TEST_F(ScreenManagerTest, EnabledOrientationsAreBitsAndTellTheShell)
{
    // The setter takes a mask and the query an orientation number: 4 and 8 add up to 12 and enable
    // orientations 3 and 4, as orientation n is bit n - 1. Orientation 0 has no bit.
    m_Screen.SetIsOrientationEnabled(4, true);
    m_Screen.SetIsOrientationEnabled(8, true);
    EXPECT_EQ(m_Screen.GetEnabledOrientations(), 12u);
    EXPECT_EQ(s_AutorotationRefreshes, 2);
    EXPECT_FALSE(m_Screen.IsOrientationEnabled(1));
    EXPECT_TRUE(m_Screen.IsOrientationEnabled(3));
    EXPECT_TRUE(m_Screen.IsOrientationEnabled(4));
    EXPECT_FALSE(m_Screen.IsOrientationEnabled(0));
    m_Screen.SetIsOrientationEnabled(4, false);
    EXPECT_EQ(m_Screen.GetEnabledOrientations(), 8u);
}

TEST_F(ScreenManagerTest, TheDefaultOrientationBecomesARequest)
{
    // The setting is an index of its own, not an orientation: 0 gives 1, 1 gives 2, 3 stays 3, but
    // 2 gives 4 and 4 gives autorotation, 5. The values tried outside 0 to 4 ask for nothing.
    const struct
    {
        int32_t setting;
        bool requested;
        int32_t orientation;
    } cases[] = {{4, true, 5}, {0, true, 1}, {1, true, 2}, {2, true, 4}, {3, true, 3}, {5, false, 0}, {-1, false, 0}};
    for (const auto& c : cases)
    {
        ResetIOSScreenState();
        m_Screen.RequestDefaultOrientation(c.setting);
        EXPECT_EQ(IsIOSOrientationRequested(), c.requested) << c.setting;
        EXPECT_EQ(GetIOSRequestedOrientation(), c.orientation) << c.setting;
        EXPECT_EQ(IsIOSAutorotationRequested(), c.orientation == 5) << c.setting;
    }
}

TEST_F(ScreenManagerTest, TheShellReadsAndClearsAnOrientationRequest)
{
    UpdateIOSScreen(750, 1334, 1);
    EXPECT_FALSE(IsOrientationRequestPending());
    // With nothing pending, the shell is given the orientation in effect.
    EXPECT_EQ(GetRequestedOrientationForShell(), 1);
    m_Screen.RequestOrientation(kAutoRotation);
    EXPECT_TRUE(IsOrientationRequestPending());
    EXPECT_TRUE(IsAutorotationRequested());
    EXPECT_EQ(GetRequestedOrientationForShell(), 5);
    EXPECT_EQ(m_Screen.GetRequestedOrientation(), 5);
    ClearOrientationRequest();
    EXPECT_FALSE(IsOrientationRequestPending());
    // Autorotation stays what was asked for; only the pending request goes.
    EXPECT_TRUE(IsAutorotationRequested());
    EXPECT_EQ(GetRequestedOrientationForShell(), 1);
    m_Screen.RequestOrientation(kLandscapeLeft);
    EXPECT_FALSE(IsAutorotationRequested());
}

TEST_F(ScreenManagerTest, SettingTheOrientationOnIOSOnlyLogs)
{
    UpdateIOSScreen(750, 1334, 1);
    ConsoleCapture console;
    m_Screen.SetScreenOrientation(3);
    EXPECT_EQ(console.Text(), "DO NOT CALL ScreenManagerIPhone::SetScreenOrientation\n");
    EXPECT_EQ(m_Screen.GetScreenOrientation(), 1);
}

TEST_F(ScreenManagerTest, TheDensityIsWhatTheShellReported)
{
    EXPECT_EQ(m_Screen.GetDPI(), 0.0f);
    SetIOSScreenDensity(264.0f);
    EXPECT_EQ(m_Screen.GetDPI(), 264.0f);
}

int s_NativeReleases = 0;

void CountNativeRelease(void*)
{
    ++s_NativeReleases;
}

TEST(LowerResBlitTexture, IsMadeOnceHiddenAndReleasedWithTheDeviceToBeMadeAgain)
{
    // The class must be in the type registry before the manager can produce the texture on demand.
    ASSERT_NE(ObjectTestSupport::PrepareTypeRegistry(LowerResBlitTexture::kPersistentTypeID,
                                                     &RegisterLowerResBlitTextureClass),
              nullptr);
    ScreenManagerIPhone screen;
    EXPECT_FALSE(screen.HasLowerResBlitTexture());
    LowerResBlitTexture* first = screen.GetLowerResBlitTexture();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(screen.GetLowerResBlitTexture(), first);
    EXPECT_EQ(first->GetHideFlags(), 61u);
    EXPECT_EQ(first->GetDimension(), 2);
    EXPECT_FALSE(first->ExtractImage());
    // The third argument scales the vertical texel size: -1 gives -1/360, while the horizontal one
    // stays 1/640.
    first->SetSurfaceSize(640, 360, -1.0f);
    EXPECT_EQ(first->GetGPUWidth(), 640);
    EXPECT_FLOAT_EQ(first->GetTexelSizeX(), 1.0f / 640.0f);
    EXPECT_FLOAT_EQ(first->GetTexelSizeY(), -1.0f / 360.0f);

    s_NativeReleases = 0;
    int record = 0;
    first->AdoptNativeRecord(&record, &CountNativeRelease);
    // Taken now because the object is gone after the release; looking the id up then shows the
    // deletion.
    const int32_t firstId = first->GetInstanceID();
    screen.ReleaseLowerResBlitTexture();
    EXPECT_EQ(s_NativeReleases, 1);
    EXPECT_EQ(Object::IDToPointer(firstId), nullptr);
    EXPECT_FALSE(screen.HasLowerResBlitTexture());

    LowerResBlitTexture* second = screen.GetLowerResBlitTexture();
    ASSERT_NE(second, nullptr);
    EXPECT_NE(second->GetInstanceID(), firstId);
    // An object destroyed behind the manager's back is made again too.
    Object::Delete(second);
    EXPECT_NE(screen.GetLowerResBlitTexture(), nullptr);
}

// The display table.

int s_SizeQueries = 0;

// Takes the width from the low twelve bits of the handle, so a fake display has a predictable
// size: 0x1280 gives 0x280, which is 640.
void AnswerRenderingSize(const void* display, int* width, int* height)
{
    ++s_SizeQueries;
    *width = int(reinterpret_cast<uintptr_t>(display) & 0xfff);
    *height = 100;
}

class DisplayTableTest : public testing::Test
{
protected:
    void SetUp() override
    {
        ResetDisplayTable();
        ShellSlots slots = {};
        slots.queryDisplayRenderingSize = &AnswerRenderingSize;
        InstallShellSlots(&slots);
        s_SizeQueries = 0;
    }
    void TearDown() override
    {
        InstallShellSlots(nullptr);
        ResetDisplayTable();
    }
    // The handles are made up, and AnswerRenderingSize reads their bits without dereferencing
    // them. Adding 0x1000 keeps Screen(0) from being null and falls outside the bits used for the
    // width.
    static const void* Screen(uintptr_t n) { return reinterpret_cast<const void*>(0x1000 + n); }
    static void List(std::vector<const void*> displays)
    {
        UpdateDisplayListFromShell(displays.data(), uint32_t(displays.size()));
    }
};

TEST_F(DisplayTableTest, IndicesStayStableAcrossADisconnectAndAReconnectReusesTheEntry)
{
    List({Screen(0)});
    EXPECT_EQ(GetDisplayRecordCount(), 1u);
    EXPECT_EQ(GetMainDisplayHandle(), Screen(0));
    List({Screen(0), Screen(1)});
    EXPECT_EQ(GetDisplayRecordCount(), 2u);
    ASSERT_NE(GetDisplayRecord(1), nullptr);
    EXPECT_EQ(GetDisplayRecord(1)->display, Screen(1));
    // A display that goes away leaves its entry empty: the count stays 2 and index 1 answers null,
    // so indices held elsewhere do not shift.
    List({Screen(0)});
    EXPECT_EQ(GetDisplayRecordCount(), 2u);
    EXPECT_EQ(GetDisplayRecord(1), nullptr);
    // A new handle fills the empty entry instead of becoming index 2.
    List({Screen(0), Screen(2)});
    EXPECT_EQ(GetDisplayRecordCount(), 2u);
    ASSERT_NE(GetDisplayRecord(1), nullptr);
    EXPECT_EQ(GetDisplayRecord(1)->display, Screen(2));
    EXPECT_EQ(GetDisplayRecord(-1), nullptr);
    EXPECT_EQ(GetDisplayRecord(2), nullptr);
    EXPECT_TRUE(IsDisplayActive(0));
    EXPECT_FALSE(IsDisplayActive(1));
}

TEST_F(DisplayTableTest, HoldsAtMostEightDisplays)
{
    std::vector<const void*> displays;
    // Nine handles for eight entries: the last one is dropped and does not displace an earlier
    // one.
    for (uintptr_t i = 0; i < 9; ++i)
        displays.push_back(Screen(i));
    List(displays);
    EXPECT_EQ(GetDisplayRecordCount(), kMaxDisplayCount);
    EXPECT_EQ(GetDisplayRecord(7)->display, Screen(7));
    for (uint32_t i = 0; i < kMaxDisplayCount; ++i)
        EXPECT_NE(GetDisplayRecord(int32_t(i))->display, Screen(8));
}

TEST_F(DisplayTableTest, ASizeIsAskedOnceUntilItIsStaleOrTheListChanges)
{
    List({Screen(0), Screen(0x280)});
    const DisplayRecord* record = GetDisplayRecord(1);
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->renderingWidth, 0x280);
    EXPECT_EQ(record->renderingHeight, 100);
    // The second lookup is served from the record, so the count stays 1.
    GetDisplayRecord(1);
    EXPECT_EQ(s_SizeQueries, 1);
    // The mark costs one query, made by the next lookup; the one after that uses the stored size
    // again.
    MarkDisplaySizeStale(Screen(0x280));
    GetDisplayRecord(1);
    GetDisplayRecord(1);
    EXPECT_EQ(s_SizeQueries, 2);
    // Passing the same list again is enough to discard the stored sizes.
    List({Screen(0), Screen(0x280)});
    GetDisplayRecord(1);
    EXPECT_EQ(s_SizeQueries, 3);
    MarkDisplaySizeStale(Screen(5));
    GetDisplayRecord(1);
    EXPECT_EQ(s_SizeQueries, 3);

    ScreenManagerIPhone screen;
    const Rectf rect = screen.GetDisplayRect(1);
    EXPECT_EQ(rect.width, float(0x280));
    EXPECT_EQ(rect.height, 100.0f);
    EXPECT_EQ(screen.GetDisplayRect(3).width, 0.0f);

    int32_t width = -1;
    int32_t height = -1;
    GetDisplayRenderingSize(Screen(0x280), width, height);
    EXPECT_EQ(width, 0x280);
    // An unknown handle leaves the outputs alone, so the width is still the one from the call
    // before.
    GetDisplayRenderingSize(Screen(0x999), width, height);
    EXPECT_EQ(width, 0x280);
}

TEST_F(DisplayTableTest, CanvasesAreFittedToTheScreenAndTheListedDisplays)
{
    // The canvas sizes are compared with the global screen manager, which this fixture does not
    // make, so the test creates it here and destroys it at the end.
    CreateScreenManager();
    ASSERT_NE(GetScreenManager(), nullptr);
    List({Screen(0), Screen(0x280)});
    InstallCanvasDisplayHooks(true);
    int width = -1, height = -1;
    UI::GetCanvasDisplaySize(0, width, height);
    EXPECT_EQ(width, GetScreenManager()->GetWidth());
    EXPECT_EQ(height, GetScreenManager()->GetHeight());
    UI::GetCanvasDisplaySize(1, width, height);
    EXPECT_EQ(width, 0x280) << "the second display's rendering size";
    EXPECT_EQ(height, 100);
    UI::GetCanvasDisplaySize(5, width, height);
    EXPECT_EQ(width, GetScreenManager()->GetWidth()) << "a display not listed draws on the screen";
    InstallCanvasDisplayHooks(false);
    UI::GetCanvasDisplaySize(0, width, height);
    EXPECT_EQ(width, 0);
    DestroyScreenManager();
}
} // namespace
