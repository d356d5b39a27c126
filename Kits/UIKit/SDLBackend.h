#pragma once
// The back end of a window on a display, through SDL2's video. Start opens a resizable window
// of the given size in points and configures the main screen from it; it fails with SDL's
// reason when the video or the window cannot start. Events become the application's: the
// window's focus (active or not), minimising and restoring (background, foreground), SDL's quit
// and termination (terminate), low memory (memory warning), size changes (the key window and
// its views follow the window); the mouse's left button from press to release is one touch and
// each finger is one. Events that arrive while a frame runs wait in SDL's queue for the next
// delivery. The clock is the monotonic clock (but see PlayAsHeadless). Return, the keypad's Enter and Escape pressed
// (not held down and repeated) go to the screen-key handler when one is set: it closes a
// screen shown over the game, as its Done button would, and answers whether one was shown.
// While the on-screen keyboard is up (UIKeyboard.h), typed text, Return, Enter, Backspace and
// the keys that type go to it instead. Every other key pressed (repeats too) and released goes
// to the key handler when one is set, as a UIKeyPress; a Return, Enter or Escape press goes
// there only when the screen-key handler had no screen to close.
// On X11 the engine draws its frames straight into the window (GetNativeWindow) and tells the
// back end of each (FrameShownInWindow). A frame presented as pixels is blitted into the window,
// scaled to its size, and the window's buffers are swapped; the blit runs through SDL's software
// renderer, so it needs no GL of the window's own. A renderer that cannot start is reported once
// and frames are then not shown. ReadShownFrame reads the window's pixels back as the last frame
// shown left them (from the X server where the engine drew it).
//
// Played as a headless run plays (PlayAsHeadless, before Start), the clock is a stepped one that
// jumps to each time the run loop waits for while no event waits, and the window shows each point
// as that many of its pixels at the default density (where the host gives a window one pixel a
// point), so that the engine sees the screen of a headless run of that scale and renders the same
// frames at the same times.

#include "Kits/QuartzCore/DisplayLinkClock.h"
#include "Kits/UIKit/TouchTracker.h"
#include "Kits/UIKit/UIBackend.h"
#include "Runtime/Core/Containers/DynamicArray.h"

union SDL_Event;

// A key of the window, in the engine's key numbering: printable keys as their unshifted ASCII
// (letters lower case), Backspace 8, Tab 9, Return 13, Escape 27, Delete 127, the keypad's digits
// 256 to 265 and its Enter 271, the arrows up, down, right, left 273 to 276, Insert, Home, End,
// Page Up and Page Down 277 to 281, F1 to F15 282 to 296; 0 for a key outside it. character is
// what the key types on a US layout with the modifiers held (0 when it types nothing; Return
// types a new line, Tab a tab). modifiers: shift 1, control 2, alt 4, command 8, keypad 16,
// caps lock 32, function key 64 (the arrows, the page keys and F1 to F15).
struct UIKeyPress
{
    bool down;
    int32_t key;
    uint16_t character;
    int32_t modifiers;
};
struct SDL_Renderer;
struct SDL_Texture;
struct SDL_Window;

class SDLBackend : public UIBackend
{
public:
    SDLBackend(int widthPoints, int heightPoints, const char* title);
    ~SDLBackend() override;

    const char* GetName() const override { return "SDL2"; }
    bool Start(core::string& failure) override;
    void Stop() override;
    DisplayLinkClock& GetClock() override;
    void DeliverEvents(UIApplication& application) override;
    bool WaitForEvents(double untilTime) override;
    void PresentFrame(const uint8_t* rgba, int width, int height) override;
    bool ShowsFrames() const override { return m_Window != nullptr; }
    unsigned long GetNativeWindow() const override;
    void FrameShownInWindow() override;

    // Before Start; pixelsPerPoint at least 1.
    void PlayAsHeadless(double pixelsPerPoint);
    bool IsPlayingAsHeadless() const { return m_AsHeadless; }
    // The window's pixels, top row first, tightly packed RGBA; false (with SDL's reason logged)
    // before the first frame is shown or when SDL cannot read them.
    bool ReadShownFrame(dynamic_array<uint8_t>& rgba, int& width, int& height);

    // The video driver SDL runs on; empty before Start.
    const char* GetVideoDriver() const;
    // One event, as DeliverEvents hands it over.
    void HandleEvent(UIApplication& application, const SDL_Event& event);
    // Null takes the handler away.
    void SetScreenKeyHandler(bool (*handler)()) { m_ScreenKeyHandler = handler; }
    // Null takes the handler away.
    void SetKeyHandler(void (*handler)(const UIKeyPress& press)) { m_KeyHandler = handler; }
    // The key press of an SDL key code and SDL modifier state; pressed tells a press from a
    // release.
    static UIKeyPress TranslateKey(int32_t sdlKey, uint16_t sdlModifiers, bool pressed);
    // The window (null before Start) and the frames shown in it.
    SDL_Window* GetWindow() const { return m_Window; }
    int GetPresentedFrameCount() const { return m_PresentedFrames; }

private:
    // The window's new size in SDL's window coordinates.
    void Resize(UIApplication& application, int windowWidth, int windowHeight);
    // A point of SDL's window coordinates in the window's points.
    CGPoint ToPoints(int x, int y) const;
    // ReadShownFrame for a frame the engine drew into the window: through a connection of the
    // back end's own to the X server, apart from SDL's, which the main thread uses.
    bool ReadNativeWindow(dynamic_array<uint8_t>& rgba, int& width, int& height);

    int m_Width;
    int m_Height;
    const char* m_Title;
    SDL_Window* m_Window = nullptr;
    SDL_Renderer* m_Renderer = nullptr;
    SDL_Texture* m_FrameTexture = nullptr;
    int m_FrameWidth = 0;
    int m_FrameHeight = 0;
    int m_PresentedFrames = 0;
    bool m_RendererFailed = false;
    // The last frame shown was drawn into the window by the engine.
    bool m_LastShownNatively = false;
    void* m_ReadConnection = nullptr;
    bool m_VideoStarted = false;
    double m_PixelsPerPoint = 1.0;
    bool m_AsHeadless = false;
    MonotonicDisplayLinkClock m_Clock;
    SteppedDisplayLinkClock m_SteppedClock;
    TouchTracker m_Touches;
    bool (*m_ScreenKeyHandler)() = nullptr;
    void (*m_KeyHandler)(const UIKeyPress& press) = nullptr;
};

// Whether SDL's video starts on a driver that shows windows to someone (not the offscreen or
// dummy driver); the video is stopped again before it answers. The driver's name, or SDL's
// reason when nothing starts, goes into detail.
bool SDLHasRealDisplay(core::string& detail);
