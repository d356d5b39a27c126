/*
 * Checks the iOS services that stand between the shell and the engine: screen size and density,
 * display queries, touches, the on-screen keyboard and notification records. Each test feeds a
 * service through its shell side, with a setter, a fake source or a fake keyboard, and reads the
 * result through the engine side. Much of that state is global, so tests start from an empty state
 * and reset what they set.
 */
#include "Runtime/iOS/Displays.h"
#include "Runtime/iOS/Notifications.h"
#include "Runtime/iOS/PlatformKeyboard.h"
#include "Runtime/iOS/ScreenManager.h"
#include "Runtime/iOS/TouchInput.h"

#include "Runtime/Core/Callbacks/GlobalCallbacks.h"
#include "Runtime/Player/TouchSource.h"
#include "Runtime/iOS/Testing/FakeKeyboard.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace
{
class ScreenTest : public testing::Test
{
protected:
    void SetUp() override { CreateScreenManager(); }
    // Size and density are set through free functions and would otherwise reach the next test,
    // which expects to start from 0.
    void TearDown() override
    {
        DestroyScreenManager();
        SetIOSScreenSizeFromSurface(0, 0);
        SetIOSScreenDensity(0.0f);
    }
};

TEST_F(ScreenTest, AnswersWhatTheShellReported)
{
    ScreenManager* screen = GetScreenManager();
    ASSERT_NE(screen, nullptr);
    EXPECT_EQ(screen->GetWidth(), 0);
    EXPECT_EQ(screen->GetDPI(), 0.0f);
    SetIOSScreenSizeFromSurface(1334, 750);
    SetIOSScreenDensity(326.0f);
    EXPECT_EQ(screen->GetWidth(), 1334);
    EXPECT_EQ(screen->GetHeight(), 750);
    EXPECT_EQ(screen->GetDPI(), 326.0f);
    // The request has no effect here: the lock mode still reads 0.
    screen->SetCursorLockMode(1);
    EXPECT_EQ(screen->GetCursorLockMode(), 0);

    // Creating again keeps the existing manager, so pointers to it stay good. After the destroy
    // below, TearDown destroys once more with no manager left, which must be harmless.
    CreateScreenManager();
    EXPECT_EQ(GetScreenManager(), screen);
    DestroyScreenManager();
    EXPECT_EQ(GetScreenManager(), nullptr);
}

TEST_F(ScreenTest, DisplaySizesComeFromTheMainDisplayOnly)
{
    SetIOSScreenSizeFromSurface(640, 1136);
    // Two different negative values, which no size query would give, show whether an output was
    // written and whether the two were swapped.
    int32_t width = -5;
    int32_t height = -6;
    // Its address serves as a handle that cannot equal the main display's.
    const char otherDisplay = 0;
    GetDisplaySystemSize(nullptr, width, height);
    GetDisplayRenderingSize(&otherDisplay, width, height);
    EXPECT_EQ(width, -5);
    EXPECT_EQ(height, -6);
    GetDisplaySystemSize(GetMainDisplayHandle(), width, height);
    EXPECT_EQ(width, 640);
    EXPECT_EQ(height, 1136);
    width = height = 0;
    GetDisplayRenderingSize(GetMainDisplayHandle(), width, height);
    EXPECT_EQ(width, 640);
    EXPECT_EQ(height, 1136);

    int32_t x = 9;
    int32_t y = 9;
    // Unlike the size queries above, this one overwrites both outputs: the 9s become 0 although
    // the point asked about is 10, 20.
    EXPECT_EQ(RelativeMouseAt(10, 20, x, y), 0);
    EXPECT_EQ(x, 0);
    EXPECT_EQ(y, 0);
}

// A touch array a test fills; failAfterCount makes GetTouch fail as when the count changed
// between the count query and the copy.
class FakeTouchSource : public ITouchSource
{
public:
    std::vector<TouchRecord> touches;
    // Makes GetTouch fail for an index that GetTouchCount still covers.
    bool failCopies = false;
    // The height from which the raw vertical position is measured back; see the check of
    // rawPosition below.
    float screenHeight = 100.0f;

    int GetTouchCount() const override { return static_cast<int>(touches.size()); }
    int GetActiveTouchCount() const override { return 0; }
    bool GetTouch(int index, TouchRecord& touch) const override
    {
        if (failCopies || index < 0 || index >= GetTouchCount())
            return false;
        touch = touches[static_cast<size_t>(index)];
        return true;
    }
    float GetScreenHeight() const override { return screenHeight; }
};

TEST(TouchInput, CopiesThePublicRecordOfEachTouch)
{
    // With no source installed there are no touches, rather than a failure.
    EXPECT_EQ(GetTouchCount(), 0u);
    FakeTouchSource source;
    source.touches.push_back({{10.0f, 20.0f}, TouchRecord::kBegan, 0, 1});
    // The last field is the tap count. The record carries no finger id, so the id of 1 expected
    // below is the touch's index.
    source.touches.push_back({{30.0f, 95.0f}, TouchRecord::kEnded, TouchRecord::kIndirectType, 2});
    SetTouchSource(&source);

    EXPECT_EQ(GetTouchCount(), 2u);
    PublicTouchRecord touch;
    ASSERT_TRUE(GetTouch(1, touch));
    EXPECT_EQ(touch.fingerId, 1);
    EXPECT_EQ(touch.position[0], 30.0f);
    EXPECT_EQ(touch.position[1], 95.0f);
    EXPECT_EQ(touch.rawPosition[0], 30.0f);
    // The raw position is flipped vertically: screen height 100 minus 95 gives 5, while the
    // horizontal 30 is unchanged.
    EXPECT_EQ(touch.rawPosition[1], 5.0f);
    EXPECT_EQ(touch.deltaPosition[0], 0.0f);
    EXPECT_EQ(touch.deltaTime, 0.0f);
    EXPECT_EQ(touch.tapCount, 2);
    EXPECT_EQ(touch.phase, TouchRecord::kEnded);
    EXPECT_EQ(touch.type, TouchRecord::kIndirectType);
    // The source's record has no pressure, radius or movement. The public record fills them with
    // fixed values: pressure 1 of at most 1, and 0 for the rest.
    EXPECT_EQ(touch.pressure, 1.0f);
    EXPECT_EQ(touch.maximumPossiblePressure, 1.0f);
    EXPECT_EQ(touch.radius, 0.0f);

    // No touch at the index, or a copy that fails: false, and the output is left alone.
    PublicTouchRecord untouched;
    // Both records start with the same pattern in every byte, so the memcmp below notices a write
    // to any field, not just to those a test would think of naming.
    std::memset(&untouched, 0x5A, sizeof(untouched));
    PublicTouchRecord out = untouched;
    EXPECT_FALSE(GetTouch(2, out));
    source.failCopies = true;
    EXPECT_FALSE(GetTouch(0, out));
    EXPECT_EQ(std::memcmp(&out, &untouched, sizeof(out)), 0);

    // The source is a local, so the global pointer to it is cleared before the test ends.
    SetTouchSource(nullptr);
    EXPECT_EQ(GetTouchCount(), 0u);
    EXPECT_FALSE(GetTouch(0, out));
}

TEST(PlatformKeyboard, WithoutTheShellsKeyboardEveryQueryAnswersAsADestroyedKeyboard)
{
    // A null seam stands for a shell without a keyboard. The calls below must neither crash nor
    // remember anything, so the text "Ann" is not read back.
    InstallKeyboardSeam(nullptr);
    const KeyboardOpenArguments arguments = {4, 1, 1, 0, 1};
    NativeTouchScreenKeyboard* keyboard =
        CreateNativeTouchScreenKeyboard(arguments, core::string("initial"), core::string("your name"));
    KeyboardShow();
    KeyboardSetText("Ann");
    EXPECT_STREQ(KeyboardGetText().c_str(), "");
    EXPECT_FALSE(KeyboardIsActive());
    EXPECT_FALSE(KeyboardIsDone());
    EXPECT_FALSE(KeyboardWasCanceled());
    EXPECT_FALSE(KeyboardCanGetSelection());
    // The outputs start at -1 to show that the query really writes 0 to both, even without a
    // keyboard.
    int32_t start = -1;
    int32_t length = -1;
    KeyboardGetSelection(start, length);
    EXPECT_EQ(start, 0);
    EXPECT_EQ(length, 0);
    ShowPendingKeyboard();
    DestroyNativeTouchScreenKeyboard(keyboard);
    DestroyNativeTouchScreenKeyboard(nullptr);
}

TEST(PlatformKeyboard, ANewKeyboardIsCreatedAtOnceAndShownAtTheNextRepaint)
{
    // Constructing the fake is enough for the calls below to reach it; the test installs no seam
    // itself.
    FakeKeyboard shell;
    // The last value is 2 on purpose: the native object keeps it as a plain true, while the shell
    // receives the number itself, as the checks below show.
    const KeyboardOpenArguments arguments = {4, 1, 1, 0, 2};
    NativeTouchScreenKeyboard* keyboard =
        CreateNativeTouchScreenKeyboard(arguments, core::string("initial"), core::string("your name"));
    ASSERT_NE(keyboard, nullptr);
    EXPECT_EQ(keyboard->keyboardType, 4);
    EXPECT_TRUE(keyboard->autocorrection);
    EXPECT_TRUE(keyboard->multiline);
    EXPECT_FALSE(keyboard->secure);
    EXPECT_TRUE(keyboard->alert);
    EXPECT_STREQ(keyboard->placeholder.c_str(), "your name");
    EXPECT_EQ(shell.calls, std::vector<std::string>{"create"});
    EXPECT_EQ(shell.arguments.alert, 2);
    EXPECT_EQ(shell.text, "initial");
    EXPECT_EQ(shell.placeholder, "your name");
    // Creating reaches the shell at once, but showing waits for ShowPendingKeyboard, so the
    // keyboard is not active yet.
    EXPECT_TRUE(IsKeyboardShowPending());
    EXPECT_FALSE(KeyboardIsActive());

    ShowPendingKeyboard();
    // The second call finds nothing pending, so "show" appears once in the list.
    ShowPendingKeyboard();
    EXPECT_EQ(shell.calls, (std::vector<std::string>{"create", "show"}));
    EXPECT_TRUE(KeyboardIsActive());
    KeyboardSetText("Ann");
    EXPECT_STREQ(KeyboardGetText().c_str(), "Ann");
    KeyboardSetInputHidden(true);
    EXPECT_TRUE(shell.inputHidden);
    shell.done = shell.canceled = true;
    EXPECT_TRUE(KeyboardIsDone());
    EXPECT_TRUE(KeyboardWasCanceled());
    int32_t start = -1;
    int32_t length = -1;
    KeyboardGetSelection(start, length);
    // 3 is the length of "Ann", so the selection starts behind the text.
    EXPECT_EQ(start, 3);
    DestroyNativeTouchScreenKeyboard(keyboard);

    // Unloading the previous scene on a scene change hides it.
    shell.calls.clear();
    // The native object is destroyed already, yet the callback still hides the shell's keyboard.
    // The list was cleared just before, so "hide" can come from nothing but this call.
    GetGlobalCallbackTable().previousWorldUnloaded.Invoke();
    EXPECT_EQ(shell.calls, std::vector<std::string>{"hide"});
    EXPECT_FALSE(KeyboardIsActive());
}

TEST(Notifications, ReleaseFreesWhatTheRecordHoldsAndClearsIt)
{
    LocalNotificationRecord local = {CreatePlatformNotification(core::string("Your turn"), core::string("ding"))};
    ASSERT_NE(local.notification, nullptr);
    EXPECT_STREQ(local.notification->alertBody.c_str(), "Your turn");
    ReleaseLocalNotification(local);
    EXPECT_EQ(local.notification, nullptr);
    // The first release left the pointer null, so releasing the same record again frees nothing
    // twice.
    ReleaseLocalNotification(local);

    // The body is too long for the string's inline buffer, so the record holds heap memory that
    // the release has to give back along with the notification.
    RemoteNotificationRecord remote = {CreatePlatformNotification(core::string("a"), core::string("b")),
                                       core::string("a text longer than the inline buffer of a string"),
                                       core::string("sound")};
    ReleaseRemoteNotification(remote);
    EXPECT_EQ(remote.userInfo, nullptr);
    EXPECT_TRUE(remote.alertBody.empty());
    EXPECT_TRUE(remote.soundName.empty());

    // The records of scripts' objects free what they hold with themselves (a leak fails the run).
    DestroyLocalNotificationRecord(
        CreateLocalNotificationRecord(CreatePlatformNotification(core::string("x"), core::string("y"))));
    // The record takes over the notification, and destroying the record frees both. The test keeps
    // no pointer to the notification for that reason.
    RemoteNotificationRecord* record = CreateRemoteNotificationRecord(
        CreatePlatformNotification(core::string("x"), core::string("y")),
        core::string("a body longer than the inline buffer of a string"), core::string("sound"));
    EXPECT_STREQ(record->alertBody.c_str(), "a body longer than the inline buffer of a string");
    DestroyRemoteNotificationRecord(record);
    // Both destroy functions accept null.
    DestroyLocalNotificationRecord(nullptr);
    DestroyRemoteNotificationRecord(nullptr);
}
} // namespace
