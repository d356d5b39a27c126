#include "Classes/ShellPlatform.h"
#include "Classes/ShellSeams.h"
#include "Classes/Tests/ShellWindowTest.h"
#include "Classes/UI/Keyboard.h"
#include "Classes/VirelAppController.h"
#include "Classes/VirelView.h"
#include "Kits/UIKit/HeadlessBackend.h"
#include "Kits/UIKit/UIApplication.h"
#include "Kits/UIKit/UIKeyboard.h"
#include "Kits/UIKit/UITouch.h"
#include "Kits/UIKit/UIView.h"
#include "Runtime/Core/Strings/UTF8.h"
#include "Runtime/iOS/PlatformKeyboard.h"
#include "Runtime/iOS/ScreenManager.h"
#include "Runtime/iOS/ScreenOrientation.h"
#include "Runtime/iOS/ShellSlots.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
constexpr double kWidth = 320.0;
constexpr double kHeight = 480.0;

// The engine's keyboard record filled with the shell's, a root view for the input and a portrait
// screen, so the kit's keyboard comes up 216 points high at the bottom.
class KeyboardTest : public testing::Test
{
protected:
    void SetUp() override
    {
        UIScreen::Main().Configure(kWidth, kHeight, 1.0);
        KeyboardDelegate::SetRootView(&m_Root);
        InstallKeyboardFunctions();
    }
    void TearDown() override
    {
        KeyboardDelegate::Destroy();
        InstallKeyboardSeam(nullptr);
        KeyboardDelegate::SetRootView(nullptr);
    }

    static void Open(const char* text, int32_t type = 0, bool multiline = false)
    {
        const KeyboardOpenArguments arguments = {type, 1, multiline ? 1 : 0, 0, 0};
        KeyboardCreate(arguments, text, "name");
        KeyboardShow();
    }
    static KeyboardDelegate& Delegate() { return *KeyboardDelegate::Existing(); }

    UIView m_Root{CGRect{{0.0, 0.0}, {kWidth, kHeight}}};
};

TEST_F(KeyboardTest, DoneCancelAndLostFocusEndInputWithTheirStatusAndText)
{
    const struct
    {
        const char* name;
        void (*end)();
        const char* text;
        bool canceled;
    } cases[] = {
        {"done", [] { Delegate().TextInputDone(); }, "Ann!", false},
        {"return key", [] { UIKeyboard::PressReturn(); }, "Ann!", false},
        {"cancel", [] { Delegate().TextInputCancel(); }, "Ann", true},
        {"hide", [] { KeyboardHide(); }, "Ann!", false},
    };
    for (const auto& c : cases)
    {
        Open("Ann");
        EXPECT_TRUE(KeyboardIsActive()) << c.name;
        EXPECT_FALSE(KeyboardIsDone()) << c.name;
        UIKeyboard::TypeText("!");
        EXPECT_EQ(std::string(KeyboardGetText().c_str()), "Ann!") << c.name;
        c.end();
        EXPECT_TRUE(KeyboardIsDone()) << c.name;
        EXPECT_EQ(KeyboardWasCanceled(), c.canceled) << c.name;
        EXPECT_EQ(std::string(KeyboardGetText().c_str()), c.text) << c.name;
        EXPECT_FALSE(KeyboardIsActive()) << c.name;
        EXPECT_FALSE(UIKeyboard::IsUp()) << c.name;
        EXPECT_EQ(Delegate().GetEditView()->GetSuperview(), nullptr) << c.name;
    }
    // The statuses themselves: done 1, cancelled 2, lost focus 3; a later end keeps the first.
    Open("x");
    KeyboardHide();
    EXPECT_EQ(Delegate().GetStatus(), kKeyboardLostFocus);
    Open("x");
    Delegate().TextInputCancel();
    KeyboardHide();
    EXPECT_EQ(Delegate().GetStatus(), kKeyboardCanceled);
}

TEST_F(KeyboardTest, ANullTextOpensEmptyAndCancelsToEmpty)
{
    Open(nullptr);
    EXPECT_EQ(std::string(KeyboardGetText().c_str()), "");
    UIKeyboard::TypeText("typed");
    Delegate().TextInputCancel();
    EXPECT_EQ(std::string(KeyboardGetText().c_str()), "");
}

TEST_F(KeyboardTest, TheDoneAndCancelButtonsOfTheBarEndInput)
{
    Open("a");
    UIToolbar* bar = Delegate().GetFieldToolbar();
    ASSERT_EQ(bar->GetItemCount(), 3u);
    EXPECT_EQ(bar->GetItem(0)->GetCustomView(), Delegate().GetTextField());
    EXPECT_EQ(bar->GetItem(1)->GetSystemItem(), UIBarButtonItem::kSystemItemDone);
    EXPECT_EQ(bar->GetItem(2)->GetSystemItem(), UIBarButtonItem::kSystemItemCancel);
    // A touch that ends on Cancel presses it.
    const CGRect cancel = bar->GetButtonFrame(2);
    const CGPoint origin = bar->ConvertToWindow(CGPoint{0.0, 0.0});
    UITouch touch = {};
    touch.location = CGPoint{origin.x + cancel.origin.x + 10.0, origin.y + 10.0};
    UITouchSet touches;
    touches.Add(&touch);
    bar->TouchesEnded(touches, UIEvent{});
    EXPECT_TRUE(KeyboardWasCanceled());

    Open("b", 0, true);
    // The text view's bar rides on the keyboard as its accessory: 40 points more keyboard.
    EXPECT_EQ(Delegate().GetTextView()->GetInputAccessoryView(), Delegate().GetViewToolbar());
    EXPECT_EQ(UIKeyboard::GetFrame().size.height, UIKeyboard::kPortraitHeight + 40.0);
    UIKeyboard::PressReturn();
    EXPECT_EQ(std::string(KeyboardGetText().c_str()), "b\n");
    EXPECT_FALSE(KeyboardIsDone());
    Delegate().GetViewToolbar()->GetItem(0)->Press();
    EXPECT_TRUE(KeyboardIsDone());
    EXPECT_FALSE(KeyboardWasCanceled());
}

TEST_F(KeyboardTest, HiddenInputDependsOnTheKeyboardType)
{
    const struct
    {
        int32_t type;
        bool hidden;
    } cases[] = {{0, true},  {1, true}, {2, true}, {3, true}, {4, false}, {5, false},
                 {6, false}, {7, true}, {8, true}, {9, true}, {10, true}};
    for (const auto& c : cases)
    {
        KeyboardSetInputHidden(true);
        Open("t", c.type);
        EXPECT_EQ(Delegate().IsInputHidden(), c.hidden) << c.type;
        EXPECT_EQ(Delegate().GetEditView()->IsHidden(), c.hidden) << c.type;
        EXPECT_EQ(Delegate().GetTextField()->GetReturnKeyType(), c.hidden ? 9 : 0) << c.type;
        KeyboardHide();
    }
    // Shown again once the request is taken back, at once on an active keyboard.
    KeyboardSetInputHidden(true);
    Open("t", 0);
    EXPECT_TRUE(Delegate().GetEditView()->IsHidden());
    KeyboardSetInputHidden(false);
    EXPECT_FALSE(Delegate().IsInputHidden());
    EXPECT_FALSE(Delegate().GetEditView()->IsHidden());
    EXPECT_EQ(Delegate().GetTextField()->GetReturnKeyType(), 0);
}

TEST_F(KeyboardTest, KeyboardTypesOutsideTheTableAreTheDefaultKeyboard)
{
    const struct
    {
        int32_t script;
        int64_t platform;
    } cases[] = {{0, 0}, {4, 4}, {7, 7}, {8, 0}, {10, 10}, {11, 0}, {-1, 0}, {1000, 0}};
    for (const auto& c : cases)
    {
        EXPECT_EQ(KeyboardTypeFromScript(c.script), c.platform) << c.script;
        Open("", c.script);
        EXPECT_EQ(Delegate().GetTextField()->GetKeyboardType(), c.platform) << c.script;
    }
    // Capitals: none for URL, e-mail and web search keyboards.
    for (int32_t type : {3, 7, 10})
    {
        Open("", type);
        EXPECT_EQ(Delegate().GetTextField()->GetAutocapitalizationType(), 0) << type;
    }
    Open("", 1);
    EXPECT_EQ(Delegate().GetTextField()->GetAutocapitalizationType(), 2);
    // Autocorrection off maps to "no", alert to the alert appearance, secure passes through.
    const KeyboardOpenArguments arguments = {0, 0, 0, 1, 1};
    KeyboardCreate(arguments, "p", "placeholder");
    EXPECT_EQ(Delegate().GetTextField()->GetAutocorrectionType(), 1);
    EXPECT_EQ(Delegate().GetTextField()->GetKeyboardAppearance(), 1);
    EXPECT_TRUE(Delegate().GetTextField()->IsSecureTextEntry());
    EXPECT_EQ(std::string(Delegate().GetTextField()->GetPlaceholder().c_str()), "placeholder");
}

std::vector<uint16_t> Units(const char* utf8)
{
    std::vector<uint16_t> units(64);
    size_t count = 0;
    UTF8ToUTF16(utf8, std::char_traits<char>::length(utf8), units.data(), count);
    units.resize(count);
    return units;
}

// The application's own window and views, autorotating, with the keyboard told of rotations as
// the shell's periphery record tells it.
class KeyboardInShellTest : public ShellWindowTest
{
protected:
    void SetUp() override
    {
        StartShell();
        for (uint32_t bit : {1u, 2u, 4u, 8u})
            GetScreenManager()->SetIsOrientationEnabled(bit, true);
        m_Saved = GetPeripherySeam();
        GetPeripherySeam().startReorientation = &KeyboardDelegate::StartReorientation;
        GetPeripherySeam().finishReorientation = &KeyboardDelegate::FinishReorientation;
        InstallKeyboardFunctions();
        BuildShellWindow(5);
    }
    void TearDown() override
    {
        KeyboardDelegate::Destroy();
        InstallKeyboardSeam(nullptr);
        GetPeripherySeam() = m_Saved;
        StopShell();
    }

    PeripherySeam m_Saved = {};
};

TEST_F(KeyboardInShellTest, TheInputTurnsWithTheInterfaceAndSitsInTheRenderingView)
{
    const KeyboardOpenArguments arguments = {0, 1, 0, 0, 0};
    KeyboardCreate(arguments, "turn", "");
    KeyboardShow();
    KeyboardDelegate& keyboard = *KeyboardDelegate::Existing();
    EXPECT_EQ(keyboard.GetEditView()->GetSuperview(), GetAppVirelView());
    EXPECT_EQ(keyboard.GetFieldToolbar()->GetFrame().origin.y, 667.0 - 216.0 - 40.0);
    UIDevice::SimulateRotation(3);
    ASSERT_EQ(m_Controller.GetInterfaceOrientation(), 3);
    EXPECT_FALSE(keyboard.IsRotating());
    EXPECT_TRUE(KeyboardIsActive());
    EXPECT_FALSE(keyboard.GetEditView()->IsHidden());
    EXPECT_EQ(keyboard.GetFieldToolbar()->GetFrame().size.width, 667.0);
    EXPECT_EQ(keyboard.GetFieldToolbar()->GetFrame().origin.y, 375.0 - 162.0 - 40.0);
    EXPECT_EQ(keyboard.QueryArea().size.height, 162.0 + 40.0);
    UIDevice::SimulateRotation(1);
    EXPECT_EQ(keyboard.GetFieldToolbar()->GetFrame().origin.y, 667.0 - 216.0 - 40.0);
    KeyboardHide();
}

TEST(KeyboardEmoji, TheRulesJudgeEachSequenceByItsFirstUnits)
{
    const struct
    {
        const char* text;
        bool emoji;
    } cases[] = {
        {"a\xF0\x9F\x98\x80", true},                         // a, U+1F600
        {"1\xE2\x83\xA3", true},                             // 1 with the enclosing keycap
        {"\xC2\xA9", true},                                  // U+00A9
        {"e\xCC\x81", false},                                // e with a combining acute accent
        {"plain text", false},       {"\xE2\x98\x80", true}, // U+2600
        {"\xE2\x98\x85", false},                             // U+2605 is not on the list
        {"\xF0\x9D\x84\x9E", true},                          // U+1D11E, the first range starts at U+1D000
        {"\xF0\x9F\xA7\xBF", true},                          // U+1F9FF, its end
        {"\xF0\x9F\xA8\x80", false},                         // U+1FA00, past it
        {"\xE3\x80\xB0", true},                              // U+3030
        {"x\xE2\x9D\xA4", true},                             // U+2764 as a later sequence
    };
    for (const auto& c : cases)
    {
        const std::vector<uint16_t> units = Units(c.text);
        EXPECT_EQ(ContainsEmoji(units.data(), units.size()), c.emoji) << c.text;
    }
    // A lone high surrogate is not an emoji.
    const uint16_t lone[] = {0xD83D, 'a'};
    EXPECT_FALSE(ContainsEmoji(lone, 2));
    EXPECT_FALSE(ContainsEmoji(nullptr, 0));
}

TEST_F(KeyboardTest, TypedEmojiAreRefusedWholeInFieldsAndViews)
{
    for (bool multiline : {false, true})
    {
        Open("x", 0, multiline);
        UIKeyboard::TypeText("a\xF0\x9F\x98\x80");
        UIKeyboard::TypeText("1\xE2\x83\xA3");
        UIKeyboard::TypeText("e\xCC\x81");
        EXPECT_EQ(std::string(KeyboardGetText().c_str()), "xe\xCC\x81") << multiline;
        // Text set by the program is not judged.
        KeyboardSetText("\xC2\xA9");
        EXPECT_EQ(std::string(KeyboardGetText().c_str()), "\xC2\xA9") << multiline;
    }
}

TEST_F(KeyboardTest, TheAreaFollowsTheKeyboardAndTheInputSitsOnIt)
{
    Open("abc");
    // Up: the band of 216 points at the bottom, and the 40-point bar above it.
    const CGRect keyboard = {{0.0, kHeight - 216.0}, {kWidth, 216.0}};
    const CGRect bar = Delegate().GetFieldToolbar()->GetFrame();
    EXPECT_EQ(bar.origin.y, keyboard.origin.y - 40.0);
    EXPECT_EQ(bar.size.width, kWidth);
    EXPECT_EQ(Delegate().GetTextField()->GetFrame().size.width, kWidth - 54.0 - 100.0);
    const CGRect area = Delegate().QueryArea();
    EXPECT_EQ(area.origin.y, keyboard.origin.y - 40.0);
    EXPECT_EQ(area.size.height, 216.0 + 40.0);
    EXPECT_EQ(area.size.width, kWidth);
    EXPECT_FALSE(Delegate().GetEditView()->IsHidden());
    EXPECT_EQ(Delegate().GetEditView()->GetSuperview(), &m_Root);

    // Moved off the bottom of the root view: hidden, no area.
    UIKeyboard::SimulateFrame(CGRect{{0.0, kHeight}, {kWidth, 216.0}});
    EXPECT_TRUE(Delegate().GetEditView()->IsHidden());
    const CGRect hidden = Delegate().QueryArea();
    EXPECT_EQ(hidden.size.width, 0.0);
    EXPECT_EQ(hidden.size.height, 0.0);

    // A multi-line view is 100 points high on a screen of ordinary density.
    KeyboardHide();
    Open("long", 0, true);
    const CGRect view = Delegate().GetTextView()->GetFrame();
    EXPECT_EQ(view.size.height, 100.0);
    EXPECT_EQ(view.origin.y, UIKeyboard::GetFrame().origin.y - 100.0);
}

TEST_F(KeyboardTest, DuringARotationTheKeyboardGoingAwayKeepsTheInput)
{
    Open("abc");
    KeyboardDelegate::StartReorientation();
    EXPECT_TRUE(Delegate().IsRotating());
    // What the system sends while it turns the keyboard: off the screen, then back.
    UIKeyboard::SimulateFrame(CGRect{{0.0, kHeight}, {kWidth, 216.0}});
    EXPECT_FALSE(Delegate().GetEditView()->IsHidden());
    EXPECT_NE(Delegate().QueryArea().size.height, 0.0);
    UIScreen::Main().Configure(kHeight, kWidth, 1.0);
    UIKeyboard::KeyWindowDidResize();
    KeyboardDelegate::FinishReorientation();
    EXPECT_FALSE(Delegate().IsRotating());
    // In landscape the keyboard is 162 points high across the wider screen.
    EXPECT_EQ(Delegate().GetFieldToolbar()->GetFrame().origin.y, kWidth - 162.0 - 40.0);
    EXPECT_EQ(Delegate().GetFieldToolbar()->GetFrame().size.width, kHeight);
    UIKeyboard::SimulateFrame(CGRect{{0.0, kHeight}, {kHeight, 162.0}});
    EXPECT_TRUE(Delegate().GetEditView()->IsHidden());
    UIScreen::Main().Configure(kWidth, kHeight, 1.0);
    // A rotation starting while no keyboard is active is not one.
    KeyboardHide();
    KeyboardDelegate::StartReorientation();
    EXPECT_FALSE(Delegate().IsRotating());
}

TEST_F(KeyboardTest, ASecondRequestHidesTheFirstAndSelectionsCountUnits)
{
    Open("first");
    const KeyboardOpenArguments arguments = {0, 1, 0, 0, 0};
    KeyboardCreate(arguments, "\xF0\x9F\x98\x80x", "");
    // The first input was put away before the new text arrived.
    EXPECT_FALSE(UIKeyboard::IsUp());
    EXPECT_EQ(Delegate().GetStatus(), kKeyboardVisible);
    KeyboardShow();
    int32_t start = -1;
    int32_t length = -1;
    KeyboardGetSelection(start, length);
    // The caret at the end: the surrogate pair counts two.
    EXPECT_EQ(start, 3);
    EXPECT_EQ(length, 0);
    EXPECT_TRUE(KeyboardCanGetSelection());
    UIKeyboard::PressBackspace();
    UIKeyboard::PressBackspace();
    EXPECT_EQ(std::string(KeyboardGetText().c_str()), "");
}

TEST_F(KeyboardTest, AScriptsKeyboardShowsAtTheRepaintAndTakesAHeadlessRunsTyping)
{
    HeadlessBackend backend(kWidth, kHeight, 1.0);
    const char script[] = "0 type Bob\n0 backspace\n0 type by\n0 type \xF0\x9F\x98\x80!\n0 return\n";
    ASSERT_EQ(backend.AddEventScript(script, sizeof(script) - 1, "typing"), 5);
    UIApplicationDelegate delegate;
    UIApplication application(delegate, backend);
    const KeyboardOpenArguments arguments = {0, 1, 0, 0, 0};
    NativeTouchScreenKeyboard* keyboard =
        CreateNativeTouchScreenKeyboard(arguments, core::string(""), core::string("your name"));
    EXPECT_FALSE(UIKeyboard::IsUp());
    ShowPendingKeyboard();
    EXPECT_TRUE(UIKeyboard::IsUp());
    application.AcceptWaitingInput();
    // The text with the emoji was refused as a whole; Return finished the input.
    EXPECT_TRUE(KeyboardIsDone());
    EXPECT_FALSE(KeyboardWasCanceled());
    EXPECT_EQ(std::string(KeyboardGetText().c_str()), "Boby");
    DestroyNativeTouchScreenKeyboard(keyboard);
}

TEST(KeyboardWithoutDelegate, EveryQueryAnswersAsNone)
{
    InstallKeyboardFunctions();
    EXPECT_FALSE(KeyboardIsActive());
    EXPECT_FALSE(KeyboardIsDone());
    EXPECT_FALSE(KeyboardWasCanceled());
    EXPECT_FALSE(KeyboardCanGetSelection());
    KeyboardShow();
    KeyboardHide();
    EXPECT_EQ(KeyboardDelegate::Existing(), nullptr);
    // Reading the text makes the delegate, empty.
    EXPECT_EQ(std::string(KeyboardGetText().c_str()), "");
    EXPECT_NE(KeyboardDelegate::Existing(), nullptr);
    KeyboardDelegate::Destroy();
    InstallKeyboardSeam(nullptr);
}

TEST(KeyboardDeathTest, ASecondDelegateIsAProgrammingError)
{
    EXPECT_DEATH(
        {
            KeyboardDelegate::Instance();
            KeyboardDelegate::Initialize();
        },
        "called after creating keyboard");
}
} // namespace
