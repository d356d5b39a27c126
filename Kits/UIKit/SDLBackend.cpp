/*
 * Runs the application in an SDL window. Start opens the video subsystem and the window and sizes
 * the main screen from it; Stop takes everything down again. In between, WaitForEvents passes the
 * time until the next frame is due or an event waits, and DeliverEvents drains SDL's queue through
 * HandleEvent into the application's state changes, touches, on-screen keyboard and key handlers.
 * Frames reach the window in two ways, copied in by PresentFrame or drawn straight into it and
 * reported by FrameShownInWindow, and the last one used decides how ReadShownFrame gets the pixels
 * back. A headless mode swaps the real clock for a stepped one.
 */
#include "Kits/UIKit/SDLBackend.h"

#include "Kits/UIKit/UIApplication.h"
#include "Kits/UIKit/UIKeyboard.h"
#include "Kits/UIKit/UIView.h"

#include "Runtime/Core/Log/LogAssert.h"
#include "Runtime/Core/Strings/StringUtility.h"

#include <SDL2/SDL.h>
#include <SDL2/SDL_syswm.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstring>

// Only stores the size and title, a null title becoming an empty one; no SDL call is made until
// Start, which can report a failure.
SDLBackend::SDLBackend(int widthPoints, int heightPoints, const char* title)
    : m_Width(widthPoints), m_Height(heightPoints), m_Title(title != nullptr ? title : "")
{
}

SDLBackend::~SDLBackend()
{
    // Stop clears each handle and flag as it frees what is behind it, so running it here after an
    // explicit Stop frees nothing twice.
    Stop();
}

// Touch times in HandleEvent come from this clock, so they stay on the same time line as the
// frames in either mode.
DisplayLinkClock& SDLBackend::GetClock()
{
    if (m_AsHeadless)
        return m_SteppedClock;
    return m_Clock;
}

// Has to come before Start, which reads both values for the window's size and the screen's
// density. A ratio of 1 or less becomes 1, so the divisions by it in ToPoints and Resize never
// meet zero.
void SDLBackend::PlayAsHeadless(double pixelsPerPoint)
{
    m_AsHeadless = true;
    m_PixelsPerPoint = pixelsPerPoint > 1.0 ? pixelsPerPoint : 1.0;
}

// For mouse positions, which SDL gives in window units: at a ratio of 2, (300, 100) becomes the
// point (150, 50). Finger positions don't pass through here.
CGPoint SDLBackend::ToPoints(int x, int y) const
{
    return CGPoint{double(x) / m_PixelsPerPoint, double(y) / m_PixelsPerPoint};
}

// On failure the reason is in the string and nothing stays open, so the caller may try again or
// choose another back end.
bool SDLBackend::Start(core::string& failure)
{
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0)
    {
        failure = Format("No usable display: SDL's video did not start (%s).", SDL_GetError());
        return false;
    }
    // Set before the window is made, so that the Stop of a failed window also gives the video
    // subsystem back.
    m_VideoStarted = true;
    // Adding 0.5 rounds to the nearest unit: 375 points at a ratio of 1.5 are 562.5, which gives a
    // window 563 wide.
    const int windowWidth = int(m_Width * m_PixelsPerPoint + 0.5);
    const int windowHeight = int(m_Height * m_PixelsPerPoint + 0.5);
    m_Window = SDL_CreateWindow(m_Title, SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, windowWidth, windowHeight,
                                SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI);
    if (m_Window == nullptr)
    {
        // The message is put together before Stop, because shutting the video down would lose the
        // driver's name.
        failure =
            Format("No usable display: SDL could not open a window on the driver %s (%s).",
                   SDL_GetCurrentVideoDriver() != nullptr ? SDL_GetCurrentVideoDriver() : "(none)", SDL_GetError());
        Stop();
        return false;
    }
    // On a high-density display the drawable can hold more pixels than the window has units, so
    // SDL is asked for the real count. The scale is pixels for each point: 640 pixels across 320
    // points give 2. A width of zero falls back to 1 instead of dividing by it.
    int pixelWidth = windowWidth;
    int pixelHeight = windowHeight;
    SDL_GetWindowSizeInPixels(m_Window, &pixelWidth, &pixelHeight);
    const double scale = m_Width > 0 && pixelWidth > 0 ? double(pixelWidth) / double(m_Width) : 1.0;
    // The density the host configured for the window's display; unknown (and as a headless run
    // sees it): the default.
    float dotsPerInch = 0.0f;
    const int display = SDL_GetWindowDisplayIndex(m_Window);
    if (m_AsHeadless || display < 0 || SDL_GetDisplayDPI(display, &dotsPerInch, nullptr, nullptr) != 0)
        dotsPerInch = 0.0f;
    UIScreen::Main().Configure(m_Width, m_Height, scale, dotsPerInch);
    return true;
}

// Frees in the reverse order of dependence: texture, renderer, window, then video. Destroying a
// renderer also frees its textures, so the texture has to go first or it would be freed twice.
void SDLBackend::Stop()
{
    if (m_ReadConnection != nullptr)
        XCloseDisplay(static_cast<Display*>(m_ReadConnection));
    m_ReadConnection = nullptr;
    m_LastShownNatively = false;
    if (m_FrameTexture != nullptr)
        SDL_DestroyTexture(m_FrameTexture);
    m_FrameTexture = nullptr;
    m_FrameWidth = m_FrameHeight = 0;
    if (m_Renderer != nullptr)
        SDL_DestroyRenderer(m_Renderer);
    m_Renderer = nullptr;
    // Lets PresentFrame try for a renderer again after another Start.
    m_RendererFailed = false;
    if (m_Window != nullptr)
    {
        SDL_DestroyWindow(m_Window);
        m_Window = nullptr;
    }
    if (m_VideoStarted)
    {
        // SDL counts the starts of a subsystem, so this must run once for each successful start;
        // the flag sees to that.
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
        m_VideoStarted = false;
    }
}

// Takes tightly packed RGBA rows, bottom row first, and stretches the frame over the whole window.
// The renderer is made on the first frame, so a window that is only drawn into natively never gets
// one.
void SDLBackend::PresentFrame(const uint8_t* rgba, int width, int height)
{
    if (m_Window == nullptr || rgba == nullptr || width <= 0 || height <= 0 || m_RendererFailed)
        return;
    // From here on ReadShownFrame asks the renderer and not the X server.
    m_LastShownNatively = false;
    if (m_Renderer == nullptr)
    {
        // The window's own framebuffer, not one emulated through a GL renderer of SDL's.
        SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
        m_Renderer = SDL_CreateRenderer(m_Window, -1, SDL_RENDERER_SOFTWARE);
        if (m_Renderer == nullptr)
        {
            // Remembered so that the error is logged once and later frames return at the top, not
            // once for each frame.
            m_RendererFailed = true;
            ErrorStringMsg("SDL could not start a renderer for the window (%s); frames are not shown.", SDL_GetError());
            return;
        }
    }
    // The texture is kept from frame to frame and made anew only when the frame's size changes. If
    // making it fails, the stored size goes back to 0 and the next frame tries again.
    if (m_FrameTexture == nullptr || m_FrameWidth != width || m_FrameHeight != height)
    {
        if (m_FrameTexture != nullptr)
            SDL_DestroyTexture(m_FrameTexture);
        m_FrameTexture =
            SDL_CreateTexture(m_Renderer, SDL_PIXELFORMAT_RGBA32, SDL_TEXTUREACCESS_STREAMING, width, height);
        m_FrameWidth = m_FrameTexture != nullptr ? width : 0;
        m_FrameHeight = m_FrameTexture != nullptr ? height : 0;
        if (m_FrameTexture == nullptr)
            return;
    }
    // GL rows come bottom first: they go into the texture top first, so that the frame is a
    // plain copy (the software renderer turns a flipped copy into a slow per-pixel transform).
    void* texels = nullptr;
    int pitch = 0;
    if (SDL_LockTexture(m_FrameTexture, nullptr, &texels, &pitch) != 0)
        return;
    const size_t rowBytes = size_t(width) * 4;
    // Row by row, since the texture's pitch may be larger than the row's bytes. With a height of
    // 3, texture row 0 takes source row 2, row 1 takes row 1 and row 2 takes row 0.
    for (int y = 0; y < height; ++y)
        std::memcpy(static_cast<uint8_t*>(texels) + size_t(y) * size_t(pitch), rgba + size_t(height - 1 - y) * rowBytes,
                    rowBytes);
    SDL_UnlockTexture(m_FrameTexture);
    SDL_RenderClear(m_Renderer);
    SDL_RenderCopy(m_Renderer, m_FrameTexture, nullptr, nullptr);
    SDL_RenderPresent(m_Renderer);
    ++m_PresentedFrames;
}

// The X11 window id for a renderer that draws into the window itself; 0 when there is no window or
// SDL runs on something other than X11.
unsigned long SDLBackend::GetNativeWindow() const
{
    if (m_Window == nullptr)
        return 0;
    SDL_SysWMinfo info;
    // SDL checks this version to know the layout of the struct it fills, so it must be set before
    // the call.
    SDL_VERSION(&info.version);
    if (!SDL_GetWindowWMInfo(m_Window, &info) || info.subsystem != SDL_SYSWM_X11)
        return 0;
    return static_cast<unsigned long>(info.info.x11.window);
}

// To be called after a frame was drawn into the native window without PresentFrame. It counts the
// frame and sends the next ReadShownFrame to the X server, as the SDL renderer knows nothing of
// those pixels.
void SDLBackend::FrameShownInWindow()
{
    if (m_Window == nullptr)
        return;
    m_LastShownNatively = true;
    ++m_PresentedFrames;
}

// Reads the pixels the X server holds for the window, as RGBA with the top row first. Needs an
// open window, which ReadShownFrame checks. The outputs are written only once an image has been
// obtained.
bool SDLBackend::ReadNativeWindow(dynamic_array<uint8_t>& rgba, int& width, int& height)
{
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (!SDL_GetWindowWMInfo(m_Window, &info) || info.subsystem != SDL_SYSWM_X11)
    {
        ErrorStringMsg("The window's pixels cannot be read: SDL names no X window of it (%s).", SDL_GetError());
        return false;
    }
    // A connection of its own to the server SDL uses, opened on the first read and kept for later
    // ones until Stop closes it.
    if (m_ReadConnection == nullptr)
        m_ReadConnection = XOpenDisplay(DisplayString(info.info.x11.display));
    Display* connection = static_cast<Display*>(m_ReadConnection);
    if (connection == nullptr)
    {
        ErrorStringMsg("The window's pixels cannot be read: the X server %s did not take a connection.",
                       DisplayString(info.info.x11.display));
        return false;
    }
    // The size is asked of the server, because the rectangle given to XGetImage must lie within
    // the window as it is now.
    XWindowAttributes attributes = {};
    XImage* image = nullptr;
    if (XGetWindowAttributes(connection, info.info.x11.window, &attributes) != 0 && attributes.width > 0 &&
        attributes.height > 0)
        image = XGetImage(connection, info.info.x11.window, 0, 0, unsigned(attributes.width),
                          unsigned(attributes.height), AllPlanes, ZPixmap);
    // An image without colour masks is refused here, because the shift loop below would never end
    // on a mask of 0.
    if (image == nullptr || image->red_mask == 0 || image->green_mask == 0 || image->blue_mask == 0)
    {
        if (image != nullptr)
            XDestroyImage(image);
        ErrorString("The window's pixels cannot be read: the X server gave no true-colour image of the window.");
        return false;
    }
    // Counts the zero bits below a mask, which is how far its channel must move down: 0xFF0000
    // gives 16 and 0xFF gives 0. With such masks the pixel 0x336699 becomes 0x33, 0x66, 0x99.
    const auto shift = [](unsigned long mask)
    {
        int bits = 0;
        while ((mask & 1) == 0)
        {
            mask >>= 1;
            ++bits;
        }
        return bits;
    };
    const int redShift = shift(image->red_mask);
    const int greenShift = shift(image->green_mask);
    const int blueShift = shift(image->blue_mask);
    width = attributes.width;
    height = attributes.height;
    rgba.resize_uninitialized(size_t(width) * size_t(height) * 4);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
        {
            const unsigned long pixel = XGetPixel(image, x, y);
            uint8_t* out = rgba.data() + (size_t(y) * size_t(width) + size_t(x)) * 4;
            out[0] = uint8_t((pixel & image->red_mask) >> redShift);
            out[1] = uint8_t((pixel & image->green_mask) >> greenShift);
            out[2] = uint8_t((pixel & image->blue_mask) >> blueShift);
            // A window's pixels carry no usable alpha, so the result is made opaque.
            out[3] = 255;
        }
    XDestroyImage(image);
    return true;
}

// Gives the window's content after the last frame, at the output's size, which can differ from the
// frame's because PresentFrame stretches. Width and height are set only on success.
bool SDLBackend::ReadShownFrame(dynamic_array<uint8_t>& rgba, int& width, int& height)
{
    if (m_LastShownNatively && m_Window != nullptr)
        return ReadNativeWindow(rgba, width, height);
    if (m_Renderer == nullptr || m_PresentedFrames == 0)
    {
        ErrorStringMsg("The window's pixels cannot be read: no frame has been shown in it yet.");
        return false;
    }
    int outputWidth = 0;
    int outputHeight = 0;
    if (SDL_GetRendererOutputSize(m_Renderer, &outputWidth, &outputHeight) != 0 || outputWidth <= 0 ||
        outputHeight <= 0)
    {
        ErrorStringMsg("The window's pixels cannot be read: SDL knows no size of its renderer (%s).", SDL_GetError());
        return false;
    }
    // The software renderer draws into the window's surface, which keeps what was presented.
    rgba.resize_uninitialized(size_t(outputWidth) * size_t(outputHeight) * 4);
    if (SDL_RenderReadPixels(m_Renderer, nullptr, SDL_PIXELFORMAT_RGBA32, rgba.data(), outputWidth * 4) != 0)
    {
        ErrorStringMsg("SDL could not read the window's pixels back (%s).", SDL_GetError());
        return false;
    }
    width = outputWidth;
    height = outputHeight;
    return true;
}

const char* SDLBackend::GetVideoDriver() const
{
    const char* driver = m_VideoStarted ? SDL_GetCurrentVideoDriver() : nullptr;
    return driver != nullptr ? driver : "";
}

// Stops as soon as the application has stopped, so events queued behind a quit are not delivered
// to it.
void SDLBackend::DeliverEvents(UIApplication& application)
{
    SDL_Event event;
    while (!application.IsStopped() && SDL_PollEvent(&event) != 0)
        HandleEvent(application, event);
}

// Returns when the time is reached or an event waits, and leaves that event in the queue for
// DeliverEvents. A negative time means no frame is due. The answer is true on each path, since a
// window can still get events.
bool SDLBackend::WaitForEvents(double untilTime)
{
    if (m_AsHeadless && untilTime >= 0.0)
    {
        // An event that waits is delivered at the time the clock shows; else the clock jumps.
        if (SDL_PeepEvents(nullptr, 1, SDL_PEEKEVENT, SDL_FIRSTEVENT, SDL_LASTEVENT) <= 0)
            m_SteppedClock.WaitUntil(untilTime);
        return true;
    }
    if (untilTime < 0.0)
    {
        // Bounded to 100 ms, so the caller's loop still comes round regularly when nothing
        // happens.
        SDL_WaitEventTimeout(nullptr, 100);
        return true;
    }
    // The coarse part of the wait is left to SDL, which can wake for events, and ends over a
    // millisecond early; the clock then waits out the rest. For 0.0166 s SDL gets 16 - 1 = 15 ms.
    // Waits of 2 ms or less go straight to the clock.
    const double wait = untilTime - m_Clock.Now();
    if (wait <= 0.0)
        return true;
    // Wakes for an event; the display link's time is then not reached and the next pass delivers it.
    if (wait > 0.002)
        SDL_WaitEventTimeout(nullptr, int(wait * 1000.0) - 1);
    if (SDL_PeepEvents(nullptr, 1, SDL_PEEKEVENT, SDL_FIRSTEVENT, SDL_LASTEVENT) <= 0)
        m_Clock.WaitUntil(untilTime);
    return true;
}

// Takes the new size in window units. The screen is set first, then the window and its direct
// subviews, and the keyboard is told last, when the new frames are in place. Scale and density
// stay as Start found them.
void SDLBackend::Resize(UIApplication& application, int windowWidth, int windowHeight)
{
    const double width = double(windowWidth) / m_PixelsPerPoint;
    const double height = double(windowHeight) / m_PixelsPerPoint;
    // The stored size is in whole points while the screen and frames keep the fraction: 801 units
    // at a ratio of 2 are 400.5 points, stored as 401.
    m_Width = int(width + 0.5);
    m_Height = int(height + 0.5);
    UIScreen::Main().Configure(width, height, UIScreen::Main().GetScale(), UIScreen::Main().GetDotsPerInch());
    UIWindow* window = application.GetKeyWindow();
    if (window == nullptr)
        return;
    const CGRect frame = {{0.0, 0.0}, {width, height}};
    window->SetFrame(frame);
    // The window's views fill it, as views with flexible size do.
    for (size_t i = 0; i < window->GetSubviewCount(); ++i)
        window->GetSubview(i)->SetFrame(frame);
    UIKeyboard::KeyWindowDidResize();
}

// Maps one SDL event to the application. Mouse and fingers share one TouchTracker, the mouse under
// its own pointer number and each finger under SDL's id.
void SDLBackend::HandleEvent(UIApplication& application, const SDL_Event& event)
{
    UIWindow* window = application.GetKeyWindow();
    const double now = GetClock().Now();
    switch (event.type)
    {
    case SDL_QUIT:
    case SDL_APP_TERMINATING:
        application.Terminate();
        break;
    case SDL_APP_LOWMEMORY:
        application.ReceiveMemoryWarning();
        break;
    // Leaving takes two steps, first inactive and then in the background; coming back undoes them
    // in the opposite order.
    case SDL_APP_WILLENTERBACKGROUND:
        application.ResignActive();
        break;
    case SDL_APP_DIDENTERBACKGROUND:
        application.EnterBackground();
        break;
    case SDL_APP_WILLENTERFOREGROUND:
        application.EnterForeground();
        break;
    case SDL_APP_DIDENTERFOREGROUND:
        application.BecomeActive();
        break;
    // On a desktop, focus stands for being active, and minimizing or hiding the window for going
    // to the background.
    case SDL_WINDOWEVENT:
        switch (event.window.event)
        {
        case SDL_WINDOWEVENT_FOCUS_LOST:
            application.ResignActive();
            break;
        case SDL_WINDOWEVENT_FOCUS_GAINED:
            application.BecomeActive();
            break;
        case SDL_WINDOWEVENT_MINIMIZED:
        case SDL_WINDOWEVENT_HIDDEN:
            application.EnterBackground();
            break;
        case SDL_WINDOWEVENT_RESTORED:
        case SDL_WINDOWEVENT_SHOWN:
            application.EnterForeground();
            break;
        // SDL sends this for changes by the user and by the program alike, so a single case covers
        // both.
        case SDL_WINDOWEVENT_SIZE_CHANGED:
            Resize(application, event.window.data1, event.window.data2);
            break;
        default:
            break;
        }
        break;
    case SDL_MOUSEBUTTONDOWN:
        // Touches arrive as fingers; SDL's mouse copies of them are left out.
        if (event.button.button == SDL_BUTTON_LEFT && event.button.which != SDL_TOUCH_MOUSEID)
            m_Touches.Press(window, TouchTracker::kMousePointer, ToPoints(event.button.x, event.button.y), now);
        break;
    case SDL_MOUSEMOTION:
        // Motion counts only while the left button is held, as a finger that isn't down has no
        // position.
        if ((event.motion.state & SDL_BUTTON_LMASK) != 0 && event.motion.which != SDL_TOUCH_MOUSEID)
            m_Touches.Move(window, TouchTracker::kMousePointer, ToPoints(event.motion.x, event.motion.y), now);
        break;
    case SDL_MOUSEBUTTONUP:
        if (event.button.button == SDL_BUTTON_LEFT && event.button.which != SDL_TOUCH_MOUSEID)
            m_Touches.Release(window, TouchTracker::kMousePointer, ToPoints(event.button.x, event.button.y), now);
        break;
    case SDL_TEXTINPUT:
        UIKeyboard::TypeText(event.text.text);
        break;
    case SDL_KEYDOWN:
    case SDL_KEYUP:
    {
        const SDL_Keycode sym = event.key.keysym.sym;
        const bool pressed = event.type == SDL_KEYDOWN;
        const bool enter = sym == SDLK_RETURN || sym == SDLK_KP_ENTER;
        const UIKeyPress press = TranslateKey(sym, event.key.keysym.mod, pressed);
        // While the on-screen keyboard is up, the keys edit its text, and what types arrives
        // as its text.
        if (UIKeyboard::IsUp() && (enter || sym == SDLK_BACKSPACE || press.character != 0))
        {
            if (pressed && enter)
                UIKeyboard::PressReturn();
            else if (pressed && sym == SDLK_BACKSPACE)
                UIKeyboard::PressBackspace();
            break;
        }
        // Return and Escape are offered to the screen's handler first, once for each press and not
        // for repeats. If it answers true the press ends here, otherwise the key handler gets it.
        if (pressed && m_ScreenKeyHandler != nullptr && event.key.repeat == 0 && (enter || sym == SDLK_ESCAPE) &&
            m_ScreenKeyHandler())
            break;
        // A key of 0 means TranslateKey has no code for it, and the event is dropped.
        if (m_KeyHandler != nullptr && press.key != 0)
            m_KeyHandler(press);
        break;
    }
    case SDL_FINGERDOWN:
    case SDL_FINGERMOTION:
    case SDL_FINGERUP:
    {
        // Finger positions are fractions of the window.
        const CGPoint point = {double(event.tfinger.x) * m_Width, double(event.tfinger.y) * m_Height};
        const int64_t finger = int64_t(event.tfinger.fingerId);
        if (event.type == SDL_FINGERDOWN)
            m_Touches.Press(window, finger, point, now);
        else if (event.type == SDL_FINGERMOTION)
            m_Touches.Move(window, finger, point, now);
        else
            m_Touches.Release(window, finger, point, now);
        break;
    }
    default:
        break;
    }
}

// Turns an SDL key into the key code, character and modifier bits the key handler takes. Keys that
// type nothing keep character 0, and keys not known here keep key 0.
UIKeyPress SDLBackend::TranslateKey(int32_t sdlKey, uint16_t sdlModifiers, bool pressed)
{
    UIKeyPress press = {pressed, 0, 0, 0};
    const bool shift = (sdlModifiers & KMOD_SHIFT) != 0;
    const bool caps = (sdlModifiers & KMOD_CAPS) != 0;
    // The bits add up, so Shift with Ctrl gives 3. Further down, 16 is added for keypad keys and
    // 64 for arrows, navigation and function keys.
    press.modifiers = (shift ? 1 : 0) | ((sdlModifiers & KMOD_CTRL) != 0 ? 2 : 0) |
                      ((sdlModifiers & KMOD_ALT) != 0 ? 4 : 0) | ((sdlModifiers & KMOD_GUI) != 0 ? 8 : 0) |
                      (caps ? 32 : 0);
    if (sdlKey >= 32 && sdlKey < 127)
    {
        press.key = sdlKey;
        char c = char(sdlKey);
        // Shift and Caps Lock cancel each other for letters: either one alone gives 'A', both
        // together give 'a'. Caps Lock leaves digits and punctuation as they are.
        if (c >= 'a' && c <= 'z')
            c = shift != caps ? char(c - 'a' + 'A') : c;
        else if (shift)
        {
            // The two strings pair up by position and must stay equally long: '1' is at index 1 of
            // the first and gives '!' from the second. This is the US layout; a character not
            // listed, such as space, stays unchanged.
            static const char kPlain[] = "`1234567890-=[]\\;',./";
            static const char kShifted[] = "~!@#$%^&*()_+{}|:\"<>?";
            if (const char* at = std::strchr(kPlain, c))
                c = kShifted[at - kPlain];
        }
        press.character = uint16_t(uint8_t(c));
        return press;
    }
    // These lie outside the printable range above. Backspace, Escape and Delete pass on SDL's own
    // code and type no character.
    switch (sdlKey)
    {
    case SDLK_BACKSPACE:
    case SDLK_ESCAPE:
    case SDLK_DELETE:
        press.key = sdlKey;
        return press;
    case SDLK_TAB:
        press.key = 9;
        press.character = '\t';
        return press;
    case SDLK_RETURN:
        press.key = 13;
        press.character = '\n';
        return press;
    case SDLK_KP_ENTER:
        press.key = 271;
        press.character = '\n';
        press.modifiers |= 16;
        return press;
    default:
        break;
    }
    // Keypad 1 gives 257 and the character '1', keypad 9 gives 265, and keypad 0 gives 256.
    if (sdlKey >= SDLK_KP_1 && sdlKey <= SDLK_KP_0)
    {
        // SDL numbers the keypad's digits from 1, with 0 last.
        const int digit = sdlKey == SDLK_KP_0 ? 0 : int(sdlKey - SDLK_KP_1) + 1;
        press.key = 256 + digit;
        press.character = uint16_t('0' + digit);
        press.modifiers |= 16;
        return press;
    }
    const struct
    {
        SDL_Keycode sdl;
        int32_t key;
    } functionKeys[] = {{SDLK_UP, 273},       {SDLK_DOWN, 274}, {SDLK_RIGHT, 275}, {SDLK_LEFT, 276},
                        {SDLK_INSERT, 277},   {SDLK_HOME, 278}, {SDLK_END, 279},   {SDLK_PAGEUP, 280},
                        {SDLK_PAGEDOWN, 281}, {SDLK_F1, 282},   {SDLK_F2, 283},    {SDLK_F3, 284},
                        {SDLK_F4, 285},       {SDLK_F5, 286},   {SDLK_F6, 287},    {SDLK_F7, 288},
                        {SDLK_F8, 289},       {SDLK_F9, 290},   {SDLK_F10, 291},   {SDLK_F11, 292},
                        {SDLK_F12, 293},      {SDLK_F13, 294},  {SDLK_F14, 295},   {SDLK_F15, 296}};
    for (const auto& entry : functionKeys)
        if (entry.sdl == sdlKey)
        {
            press.key = entry.key;
            press.modifiers |= 64;
            return press;
        }
    return press;
}

// Probes by starting the video and stopping it again, without opening a window. The detail is the
// driver's name, or SDL's error when the start fails. The offscreen and dummy drivers start but
// show nothing, so they don't count as a display.
bool SDLHasRealDisplay(core::string& detail)
{
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0)
    {
        detail = SDL_GetError();
        return false;
    }
    const char* driver = SDL_GetCurrentVideoDriver();
    detail = driver != nullptr ? driver : "";
    const bool real = driver != nullptr && std::strcmp(driver, "offscreen") != 0 && std::strcmp(driver, "dummy") != 0;
    // Gives back only the start made above; a back end that already runs keeps its video, as SDL
    // counts the starts.
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
    return real;
}
