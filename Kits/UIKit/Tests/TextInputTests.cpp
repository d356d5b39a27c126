/*
 * Sends typed text and keys to text fields and views by three routes: straight through UIKeyboard,
 * from a headless event script, and as SDL events pushed into the queue of an offscreen window.
 * What arrives is checked in the input's text, in the calls counted by the NoZ delegate and in the
 * order of notifications kept by KeyboardLog. The keyboard, the main screen and the notification
 * centre are shared by the whole process, so the order of becoming and resigning first responder
 * matters within a test. The remaining tests cover the key translation table, PNG decoding with
 * its refusals, and toolbar layout and actions.
 */
#include "Kits/Foundation/NotificationCenter.h"
#include "Kits/UIKit/HeadlessBackend.h"
#include "Kits/UIKit/SDLBackend.h"
#include "Kits/UIKit/Testing/SolidPNG.h"
#include "Kits/UIKit/UIApplication.h"
#include "Kits/UIKit/UIImage.h"
#include "Kits/UIKit/UIKeyboard.h"
#include "Kits/UIKit/UITextInput.h"
#include "Kits/UIKit/UIToolbar.h"
#include "Runtime/Core/Testing/ConsoleCapture.h"
#include "Runtime/Core/Testing/PNGHeaderPatch.h"
#include "Runtime/Core/Testing/ScopedTempDirectory.h"

#include <SDL2/SDL.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace
{
// Every keyboard notification in order, with its end frame's top edge.
struct KeyboardLog
{
    std::vector<std::string> names;
    // Runs parallel to names, one entry for each notification; -1 stands for one that carries no
    // user info.
    std::vector<double> tops;

    KeyboardLog()
    {
        for (const char* name : {kUIKeyboardWillShowNotification, kUIKeyboardDidShowNotification,
                                 kUIKeyboardWillHideNotification, kUIKeyboardDidHideNotification,
                                 kUIKeyboardDidChangeFrameNotification, kUITextFieldTextDidEndEditingNotification})
            GetDefaultNotificationCenter()->AddObserver(this, &Record, name, nullptr);
    }
    // The centre knows the log by its address, so the log must be taken out before it goes out of
    // scope; otherwise a later notification would write into a dead object.
    ~KeyboardLog() { GetDefaultNotificationCenter()->RemoveObserver(this); }

    static void Record(const Notification& notification, void* self)
    {
        KeyboardLog& log = *static_cast<KeyboardLog*>(self);
        log.names.push_back(notification.name);
        const UIKeyboardInfo* info = static_cast<const UIKeyboardInfo*>(notification.userInfo);
        log.tops.push_back(info != nullptr ? info->frameEnd.origin.y : -1.0);
    }
};

// Refuses any change that holds the letter z, and counts returns and ends of editing.
struct NoZ : UITextFieldDelegate
{
    int returns = 0;
    int ended = 0;
    NSRange lastRange = {0, 0};
    // The range is noted before the verdict, so a refused change leaves its range in lastRange
    // too. One z refuses the whole insertion, not just that letter; with a count of 0 the loop
    // finds nothing and the change is allowed.
    bool TextFieldShouldChangeCharacters(UITextField&, const NSRange& range, const uint16_t* units,
                                         size_t count) override
    {
        lastRange = range;
        for (size_t i = 0; i < count; ++i)
            if (units[i] == 'z')
                return false;
        return true;
    }
    bool TextFieldShouldReturn(UITextField&) override
    {
        ++returns;
        return true;
    }
    void TextFieldDidEndEditing(UITextField&) override { ++ended; }
};

class TextInputTest : public testing::Test
{
protected:
    // Sets the portrait size before each test, because a test that turns the screen to 480 by 320
    // leaves it that way.
    void SetUp() override { UIScreen::Main().Configure(320.0, 480.0, 1.0); }
};

TEST_F(TextInputTest, BecomingFirstResponderBringsTheKeyboardUpAndResigningTakesItDown)
{
    KeyboardLog log;
    UITextField field(CGRect{{0, 0}, {100, 30}});
    UITextView view(CGRect{{0, 0}, {100, 60}});
    EXPECT_TRUE(field.BecomeFirstResponder());
    EXPECT_TRUE(UIKeyboard::IsUp());
    EXPECT_TRUE(IsFirstResponderView(&field));
    EXPECT_EQ(UIKeyboard::GetFrame().origin.y, 480.0 - UIKeyboard::kPortraitHeight);
    // Another input takes over while the keyboard stays up.
    UIView accessory(CGRect{{0, 0}, {320, 40}});
    view.SetInputAccessoryView(&accessory);
    EXPECT_TRUE(view.BecomeFirstResponder());
    EXPECT_FALSE(field.IsFirstResponder());
    // The keyboard's frame includes the accessory view: its 40 points are added to the height, and
    // the accessory sits at the frame's top edge.
    EXPECT_EQ(UIKeyboard::GetFrame().size.height, UIKeyboard::kPortraitHeight + 40.0);
    EXPECT_EQ(accessory.GetFrame().origin.y, UIKeyboard::GetFrame().origin.y);
    EXPECT_TRUE(view.ResignFirstResponder());
    EXPECT_FALSE(view.ResignFirstResponder());
    EXPECT_FALSE(UIKeyboard::IsUp());
    EXPECT_EQ(UIKeyboard::GetFrame().origin.y, 480.0);

    // The first three come from the field bringing the keyboard up. The view taking over adds a
    // frame change, for the 40 points of its accessory, and the field's end of editing, but no
    // hide or show. The last three come from the view resigning.
    const std::vector<std::string> expected = {
        kUIKeyboardWillShowNotification,
        kUIKeyboardDidChangeFrameNotification,
        kUIKeyboardDidShowNotification,
        kUIKeyboardDidChangeFrameNotification,
        kUITextFieldTextDidEndEditingNotification,
        kUIKeyboardWillHideNotification,
        kUIKeyboardDidChangeFrameNotification,
        kUIKeyboardDidHideNotification,
    };
    EXPECT_EQ(log.names, expected);
    EXPECT_EQ(log.tops.back(), 480.0);
    // Keys without a first responder go nowhere.
    UIKeyboard::TypeText("lost");
    EXPECT_EQ(std::string(field.GetText().c_str()), "");
}

TEST_F(TextInputTest, TypedKeysAskTheDelegateAndEditAtTheSelection)
{
    NoZ delegate;
    UITextField field(CGRect{{0, 0}, {100, 30}});
    field.SetDelegate(&delegate);
    // Lengths and selections count UTF-16 units: the accented letter is two bytes here but one
    // unit, so the length is 5 and the caret lands after it all, at 5.
    field.SetText("h\xC3\xA9llo");
    EXPECT_EQ(field.GetLength(), 5u);
    EXPECT_EQ(field.GetSelectedTextRange().start, 5);
    field.BecomeFirstResponder();
    // The range from 1 to 2 covers just the accented letter, so typing "e" replaces it and gives
    // "hello". The delegate sees location 1 and length 1, and the caret ends at 2, where the
    // refused "zz" leaves it and the later "z" goes in.
    field.SetSelectedTextRange(UITextRange{1, 2});
    UIKeyboard::TypeText("e");
    EXPECT_EQ(std::string(field.GetText().c_str()), "hello");
    EXPECT_EQ(delegate.lastRange.location, 1u);
    EXPECT_EQ(delegate.lastRange.length, 1u);
    UIKeyboard::TypeText("zz");
    EXPECT_EQ(std::string(field.GetText().c_str()), "hello");
    EXPECT_EQ(field.GetSelectedTextRange().start, 2);
    // The program's own insert is not asked about.
    field.InsertText("z");
    EXPECT_EQ(std::string(field.GetText().c_str()), "hezllo");
    // Backspace takes a surrogate pair whole.
    field.SetText("a\xF0\x9F\x98\x80");
    // One unit for the letter and two for the surrogate pair.
    EXPECT_EQ(field.GetLength(), 3u);
    UIKeyboard::PressBackspace();
    EXPECT_EQ(std::string(field.GetText().c_str()), "a");
    // Malformed text inserts nothing; a range past the end is clamped.
    UIKeyboard::TypeText("\xC3");
    EXPECT_EQ(std::string(field.GetText().c_str()), "a");
    field.SetSelectedTextRange(UITextRange{-3, 99});
    EXPECT_EQ(field.GetSelectedTextRange().start, 0);
    EXPECT_EQ(field.GetSelectedTextRange().end, 1);
    UIKeyboard::PressReturn();
    EXPECT_EQ(delegate.returns, 1);
    field.ResignFirstResponder();
    EXPECT_EQ(delegate.ended, 1);

    // In a text view, Return types a line break.
    UITextView view(CGRect{{0, 0}, {100, 60}});
    view.SetText("a");
    view.BecomeFirstResponder();
    UIKeyboard::PressReturn();
    EXPECT_EQ(std::string(view.GetText().c_str()), "a\n");
}

TEST_F(TextInputTest, AFrameAtTheBottomEdgeAndAResizedWindowMoveTheKeyboard)
{
    UITextField field(CGRect{{0, 0}, {100, 30}});
    field.BecomeFirstResponder();
    // Made only after the keyboard is up, so the notices of showing it are not in this log.
    KeyboardLog log;
    // Puts the keyboard's top at 480, just below the screen, yet it still counts as up: the resize
    // that follows lays it out again along the bottom of the 480 by 320 screen. Each of the two
    // moves gives one notice.
    UIKeyboard::SimulateFrame(CGRect{{0, 480}, {320, 216}});
    UIScreen::Main().Configure(480.0, 320.0, 1.0);
    UIKeyboard::KeyWindowDidResize();
    ASSERT_EQ(log.names.size(), 2u);
    EXPECT_EQ(log.tops[0], 480.0);
    EXPECT_EQ(log.tops[1], 320.0 - UIKeyboard::kLandscapeHeight);
    EXPECT_EQ(UIKeyboard::GetFrame().size.width, 480.0);
    field.ResignFirstResponder();
    // Down (three notices and the field's end of editing): frame changes do nothing.
    UIKeyboard::SimulateFrame(CGRect{{0, 0}, {1, 1}});
    // The two frame changes plus four notices from resigning make 6; the frame simulated
    // afterwards adds none.
    EXPECT_EQ(log.names.size(), 6u);
}

TEST_F(TextInputTest, AHeadlessScriptTypesReturnsAndDeletes)
{
    HeadlessBackend backend(320, 480, 1.0);
    // The first four lines type "Hi there", delete the last letter, type an accented letter and
    // press Return. The last two are refused: "type" needs a text, and "return" takes none.
    const char script[] = "0 type Hi there\n"
                          "0 backspace\n"
                          "0 type \xC3\xA9\n"
                          "0 return\n"
                          "0 type\n"
                          "0 return now\n";
    ConsoleCapture console;
    EXPECT_EQ(backend.AddEventScript(script, sizeof(script) - 1, "keys"), 4);
    ASSERT_EQ(console.Writes().size(), 2u);
    EXPECT_NE(console.Writes()[0].text.find("keys:5: a typed text follows"), std::string::npos);
    EXPECT_NE(console.Writes()[1].text.find("keys:6: this event takes nothing"), std::string::npos);

    NoZ delegate;
    UITextField field(CGRect{{0, 0}, {100, 30}});
    field.SetDelegate(&delegate);
    field.BecomeFirstResponder();
    UIApplicationDelegate appDelegate;
    UIApplication application(appDelegate, backend);
    // The events all have time 0, so a single delivery takes them without running the
    // application's loop.
    application.AcceptWaitingInput();
    EXPECT_EQ(std::string(field.GetText().c_str()), "Hi ther\xC3\xA9");
    EXPECT_EQ(delegate.returns, 1);
    field.ResignFirstResponder();
}

class SDLTextTest : public testing::Test
{
protected:
    // The driver must be chosen before the back end starts SDL's video. The offscreen one needs no
    // display, and the final 1 replaces a value already in the environment.
    void SetUp() override { setenv("SDL_VIDEODRIVER", "offscreen", 1); }
    void TearDown() override { unsetenv("SDL_VIDEODRIVER"); }
};

TEST_F(SDLTextTest, WindowTextInputAndKeysReachTheFirstResponder)
{
    SDLBackend backend(320, 480, "test");
    core::string failure;
    ASSERT_TRUE(backend.Start(failure)) << failure.c_str();
    UIApplicationDelegate appDelegate;
    {
        // The inner scope ends the application before the back end it runs on is stopped.
        UIApplication application(appDelegate, backend);
        NoZ delegate;
        UITextField field(CGRect{{0, 0}, {100, 30}});
        field.SetDelegate(&delegate);
        field.BecomeFirstResponder();
        EXPECT_TRUE(SDL_IsTextInputActive());
        SDL_Event text = {};
        text.type = SDL_TEXTINPUT;
        std::snprintf(text.text.text, sizeof(text.text.text), "%s", "ok!");
        SDL_PushEvent(&text);
        // One event struct serves for both keys because SDL_PushEvent copies it into the queue.
        // Backspace takes the "!" off "ok!", and Return reaches the delegate instead of the text.
        SDL_Event key = {};
        key.type = SDL_KEYDOWN;
        key.key.keysym.sym = SDLK_BACKSPACE;
        SDL_PushEvent(&key);
        key.key.keysym.sym = SDLK_RETURN;
        SDL_PushEvent(&key);
        application.AcceptWaitingInput();
        EXPECT_EQ(std::string(field.GetText().c_str()), "ok");
        EXPECT_EQ(delegate.returns, 1);
        field.ResignFirstResponder();
        EXPECT_FALSE(SDL_IsTextInputActive());
    }
    backend.Stop();
}

// The keys the window hands to the key handler: in the engine's numbering with what they type,
// pressed and released, Return and Escape only when no service screen took them, and nothing
// that the on-screen keyboard takes while it is up.
std::vector<UIKeyPress> s_Presses;
void HeardKey(const UIKeyPress& press)
{
    s_Presses.push_back(press);
}
bool s_ScreenShown = false;
// Answers for the screen-key handler without clearing the flag, so a test has to set s_ScreenShown
// back itself.
bool CloseScreen()
{
    return s_ScreenShown;
}

TEST(SDLKeys, KeysTranslateToTheEnginesNumberingWithWhatTheyType)
{
    // Each row gives an SDL key and its modifiers, then the expected key, character and engine
    // modifiers. Caps lock and shift cancel out for a letter but are both reported: 32 + 1 = 33
    // with a plain 'a'. Shift with the left arrow gives 64 + 1 = 65. Control does not change what
    // C types, and a key outside the numbering gives 0 throughout.
    const struct
    {
        SDL_Keycode sdl;
        uint16_t modifiers;
        int32_t key;
        uint16_t character;
        int32_t engineModifiers;
    } cases[] = {
        {SDLK_a, KMOD_NONE, 97, 'a', 0},           {SDLK_a, KMOD_LSHIFT, 97, 'A', 1},
        {SDLK_a, KMOD_CAPS, 97, 'A', 32},          {SDLK_a, KMOD_CAPS | KMOD_RSHIFT, 97, 'a', 33},
        {SDLK_c, KMOD_LCTRL, 99, 'c', 2},          {SDLK_2, KMOD_LSHIFT, 50, '@', 1},
        {SDLK_SLASH, KMOD_RSHIFT, 47, '?', 1},     {SDLK_BACKSLASH, KMOD_LSHIFT, 92, '|', 1},
        {SDLK_SPACE, KMOD_LALT, 32, ' ', 4},       {SDLK_RETURN, KMOD_NONE, 13, '\n', 0},
        {SDLK_TAB, KMOD_NONE, 9, '\t', 0},         {SDLK_BACKSPACE, KMOD_NONE, 8, 0, 0},
        {SDLK_ESCAPE, KMOD_NONE, 27, 0, 0},        {SDLK_DELETE, KMOD_LGUI, 127, 0, 8},
        {SDLK_KP_ENTER, KMOD_NONE, 271, '\n', 16}, {SDLK_KP_0, KMOD_NONE, 256, '0', 16},
        {SDLK_KP_7, KMOD_NONE, 263, '7', 16},      {SDLK_UP, KMOD_NONE, 273, 0, 64},
        {SDLK_LEFT, KMOD_LSHIFT, 276, 0, 65},      {SDLK_HOME, KMOD_NONE, 278, 0, 64},
        {SDLK_PAGEDOWN, KMOD_NONE, 281, 0, 64},    {SDLK_F15, KMOD_NONE, 296, 0, 64},
        {SDLK_VOLUMEUP, KMOD_NONE, 0, 0, 0},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(SDL_GetKeyName(c.sdl));
        const UIKeyPress press = SDLBackend::TranslateKey(c.sdl, c.modifiers, true);
        EXPECT_TRUE(press.down);
        EXPECT_EQ(c.key, press.key);
        EXPECT_EQ(c.character, press.character);
        EXPECT_EQ(c.engineModifiers, press.modifiers);
    }
    EXPECT_FALSE(SDLBackend::TranslateKey(SDLK_a, KMOD_NONE, false).down);
}

TEST_F(SDLTextTest, KeysTheKeyboardAndTheScreensLeaveReachTheKeyHandler)
{
    SDLBackend backend(320, 480, "test");
    core::string failure;
    ASSERT_TRUE(backend.Start(failure)) << failure.c_str();
    backend.SetKeyHandler(&HeardKey);
    backend.SetScreenKeyHandler(&CloseScreen);
    s_Presses.clear();
    UIApplicationDelegate appDelegate;
    {
        UIApplication application(appDelegate, backend);
        const auto send = [&](SDL_Keycode sym, bool down)
        {
            SDL_Event key = {};
            key.type = down ? SDL_KEYDOWN : SDL_KEYUP;
            key.key.keysym.sym = sym;
            SDL_PushEvent(&key);
        };
        send(SDLK_x, true);
        send(SDLK_x, false);
        // The handler is asked when the event is delivered, not when it is pushed, so the flag has
        // to stay true until AcceptWaitingInput returns. Escape is then taken by the screen, which
        // leaves three presses in all: x down, x up and the later Return.
        s_ScreenShown = true;
        send(SDLK_ESCAPE, true);
        application.AcceptWaitingInput();
        s_ScreenShown = false;
        send(SDLK_RETURN, true);
        application.AcceptWaitingInput();
        ASSERT_EQ(3u, s_Presses.size());
        EXPECT_TRUE(s_Presses[0].down);
        EXPECT_EQ(120, s_Presses[0].key);
        EXPECT_EQ('x', s_Presses[0].character);
        EXPECT_FALSE(s_Presses[1].down);
        EXPECT_EQ(120, s_Presses[1].key);
        EXPECT_EQ(13, s_Presses[2].key) << "Return with no screen to close";

        // The on-screen keyboard takes what types and edits; the arrows pass it by.
        s_Presses.clear();
        NoZ delegate;
        UITextField field(CGRect{{0, 0}, {100, 30}});
        field.SetDelegate(&delegate);
        field.BecomeFirstResponder();
        // With the field as first responder, x, Backspace and Return go to the on-screen keyboard,
        // and Return shows up as the delegate's one return. Only the left arrow, key 276, is left
        // for the handler.
        for (SDL_Keycode sym : {SDLK_x, SDLK_BACKSPACE, SDLK_RETURN, SDLK_LEFT})
            send(sym, true);
        application.AcceptWaitingInput();
        EXPECT_EQ(1, delegate.returns);
        ASSERT_EQ(1u, s_Presses.size());
        EXPECT_EQ(276, s_Presses[0].key);
        field.ResignFirstResponder();
    }
    backend.SetKeyHandler(nullptr);
    backend.SetScreenKeyHandler(nullptr);
    backend.Stop();
}

TEST(UIImage, PNGFilesDecodeWithTheScaleTheirNameGives)
{
    ScopedTempDirectory folder;
    ASSERT_TRUE(folder.Create("uiimage"));
    const uint8_t red[4] = {255, 0, 0, 255};
    const std::vector<uint8_t> png = SolidPNG(6, 4, red);
    // The "@2x" in the name makes the scale 2, so 6 by 4 pixels become 3 by 2 points, and the
    // image view takes that size for its frame.
    const std::string path = folder.WriteFile("Launch@2x.png", png.data(), png.size());
    UIImage* image = UIImage::CreateWithContentsOfFile(path.c_str());
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image->GetPixelWidth(), 6u);
    EXPECT_EQ(image->GetPixelHeight(), 4u);
    EXPECT_EQ(image->GetScale(), 2.0);
    EXPECT_EQ(image->GetSize().width, 3.0);
    EXPECT_EQ(image->GetPixels()[0], 255);
    EXPECT_EQ(image->GetPixels()[1], 0);
    UIImageView view(image);
    EXPECT_EQ(view.GetFrame().size.height, 2.0);

    // The suffix counts even with no extension and nothing before it, while "@4x" is not
    // recognised and falls back to 1.
    const struct
    {
        const char* name;
        double scale;
    } names[] = {{"a.png", 1.0}, {"a@2x.png", 2.0}, {"dir@3x/a@3x.png", 3.0}, {"a@4x.png", 1.0}, {"@2x", 2.0}};
    for (const auto& c : names)
        EXPECT_EQ(UIImage::ScaleOfFileName(c.name), c.scale) << c.name;
}

TEST(UIImage, AMissingFileIsQuietAndACorruptOneIsLogged)
{
    ScopedTempDirectory folder;
    ASSERT_TRUE(folder.Create("uiimage"));
    ConsoleCapture console;
    EXPECT_EQ(UIImage::CreateWithContentsOfFile(folder.PathOf("none.png").c_str()), nullptr);
    // The path of a directory is treated like a missing file: null, with nothing logged.
    EXPECT_EQ(UIImage::CreateWithContentsOfFile(folder.Path().c_str()), nullptr);
    EXPECT_TRUE(console.Writes().empty());

    const uint8_t blue[4] = {0, 0, 255, 255};
    std::vector<uint8_t> png = SolidPNG(8, 8, blue);
    const std::string cut = folder.WriteFile("cut.png", png.data(), png.size() / 2);
    EXPECT_EQ(UIImage::CreateWithContentsOfFile(cut.c_str()), nullptr);
    const std::string empty = folder.WriteFile("empty.png", png.data(), 0);
    EXPECT_EQ(UIImage::CreateWithContentsOfFile(empty.c_str()), nullptr);
    // A PNG starts with an 8-byte signature, then 4 bytes of chunk length, 4 of type and 4 of
    // width, so byte 20 is the top byte of the height. Flipping it turns the height of 8 into
    // 0xFF000008, and the header's checksum no longer matches.
    png[20] ^= 0xFF;
    const std::string damaged = folder.WriteFile("damaged.png", png.data(), png.size());
    EXPECT_EQ(UIImage::CreateWithContentsOfFile(damaged.c_str()), nullptr);
    // One message for each of the three bad files, in the order they were loaded: cut, empty,
    // damaged.
    ASSERT_EQ(console.Writes().size(), 3u);
    EXPECT_NE(console.Writes()[0].text.find("cut.png' could not be decoded"), std::string::npos);
    EXPECT_NE(console.Writes()[1].text.find("no data"), std::string::npos);
}

TEST(UIImage, AHeaderClaimingMoreThanItsDataOrTheLargestImageIsRefusedBeforeAnyPixelsAreMade)
{
    const uint8_t green[4] = {0, 255, 0, 255};
    const std::vector<uint8_t> png = SolidPNG(3, 2, green);
    // Both cases put a false size on the same 3 by 2 image. 16384 on each side is still within the
    // limit, so it is refused for having too little data; 16385 is one past the limit and is
    // refused for its size alone.
    struct Case
    {
        uint32_t width, height;
        const char* logged;
    } cases[] = {
        {16384, 16384, "its header claims 16384 by 16384 pixels, more than"},
        {16385, 2, "its header claims 16385 by 2 pixels, beyond the largest image here (16384 on a side)"},
    };
    for (const Case& c : cases)
    {
        const std::vector<uint8_t> claimed = WithPNGHeaderSize(png, c.width, c.height);
        ConsoleCapture console;
        // Starts after the claimed file is built, so that only the decoder's memory is measured.
        // At 4 bytes a pixel, 16384 by 16384 would take 1 GiB; a rise below 1 MiB shows that the
        // refusal comes before the pixels are allocated.
        const AllocationPeakWatch peak(kMemUtility);
        EXPECT_EQ(UIImage::CreateFromPNGData(claimed.data(), claimed.size(), 1.0, "claimed.png"), nullptr);
        EXPECT_LT(peak.Rise(), size_t(1) << 20) << c.width;
        EXPECT_NE(console.Text().find(std::string("'claimed.png' could not be decoded (") + c.logged),
                  std::string::npos)
            << console.Text();
    }
}

TEST(UIToolbar, ButtonsSitAtTheRightEndAndRunTheirActions)
{
    UIToolbar bar(CGRect{{0, 0}, {320, 40}});
    UIView custom(CGRect{{0, 0}, {100, 30}});
    int done = 0;
    int cancel = 0;
    // The actions are lambdas without captures, so each counter travels as the item's user
    // pointer.
    UIBarButtonItem* items[] = {
        UIBarButtonItem::CreateWithCustomView(&custom),
        UIBarButtonItem::CreateWithSystemItem(UIBarButtonItem::kSystemItemDone, &done,
                                              [](void* count, UIBarButtonItem&) { ++*static_cast<int*>(count); }),
        UIBarButtonItem::CreateWithSystemItem(UIBarButtonItem::kSystemItemCancel, &cancel,
                                              [](void* count, UIBarButtonItem&) { ++*static_cast<int*>(count); }),
    };
    bar.SetItems(items, 3);
    EXPECT_EQ(custom.GetSuperview(), &bar);
    // An item with a custom view gets no button, hence the zero width. The two buttons fill the
    // right end in item order: Done starts two button widths from the edge and Cancel one.
    EXPECT_EQ(bar.GetButtonFrame(0).size.width, 0.0);
    EXPECT_EQ(bar.GetButtonFrame(1).origin.x, 320.0 - 2 * UIToolbar::kButtonWidth);
    EXPECT_EQ(bar.GetButtonFrame(2).origin.x, 320.0 - UIToolbar::kButtonWidth);
    bar.GetItem(1)->Press();
    // Pressing the custom view's item, which was given no action, changes neither counter.
    bar.GetItem(0)->Press();
    EXPECT_EQ(done, 1);
    EXPECT_EQ(cancel, 0);
    // Replacing the items lets go of the custom view.
    bar.SetItems(nullptr, 0);
    EXPECT_EQ(custom.GetSuperview(), nullptr);
}
} // namespace
