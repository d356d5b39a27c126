#pragma once
// ScreenManager: the one object that answers what the screen is: its size in pixels, safe area,
// density, orientation and the orientations the player allows, pending resolution requests,
// and the cursor and sleep settings. GetScreenManager returns it between CreateScreenManager
// and DestroyScreenManager (the player's start-up and cleanup hooks), null outside that span.
//
// On this platform the instance is a ScreenManagerIPhone, whose answers come from one
// process-wide screen record that the application shell keeps up to date through the entry
// points below (forwarded by Runtime/iOS/ScreenOrientation.h). Requests stay pending until
// applied: a resolution by the per-frame ApplyPendingResolution, an orientation by the shell,
// which reads the request and then clears it.
//
// Orientation values: 0 unknown, 1 portrait, 2 portrait upside down, 3 landscape left,
// 4 landscape right, 5 auto rotation. An enabled-orientations bit is 1 << (orientation - 1).
//
// The library's start-up record installs the manager's per-frame phases (cursor, pending
// resolution) and its pause rule into the player; its cleanup removes them.
//
// Main thread only; nothing here fails or locks.

#include "Runtime/Core/Containers/DynamicArray.h"
#include "Runtime/Core/Math/Rect.h"

#include <cstdint>

class LowerResBlitTexture;

struct Resolution
{
    int32_t width;
    int32_t height;
    int32_t refreshRate;
};

enum ScreenOrientation : int32_t
{
    kScreenOrientationUnknown = 0,
    kPortrait = 1,
    kPortraitUpsideDown = 2,
    kLandscapeLeft = 3,
    kLandscapeRight = 4,
    kAutoRotation = 5,
};

class ScreenManager
{
public:
    ScreenManager() = default;
    virtual ~ScreenManager();
    ScreenManager(const ScreenManager&) = delete;
    ScreenManager& operator=(const ScreenManager&) = delete;

    // Stores the four requests (-1: that part is not requested; fullscreen 1 full screen, any
    // other value windowed).
    virtual void RequestResolution(int32_t width, int32_t height, int32_t fullscreen, int32_t refreshRate);
    // Once a frame: applies the pending request, completed with the current values, through
    // SetResolutionImmediate and clears it; false when nothing was requested.
    virtual bool ApplyPendingResolution();
    virtual bool SetResolutionImmediate(int32_t width, int32_t height, bool fullscreen, int32_t refreshRate);
    // Called for each active display before it renders.
    virtual void BeforeDisplayRenders(int32_t /*displayIndex*/) {}
    virtual void GetResolutions(dynamic_array<Resolution>& resolutions) const;
    virtual Resolution GetCurrentResolution() const;
    virtual bool GetShowCursor() const { return true; }
    virtual void SetShowCursor(bool /*show*/) {}
    // 0 none, 1 locked, 2 confined.
    virtual int32_t GetCursorLockMode() const { return 0; }
    virtual void SetCursorLockMode(int32_t /*mode*/) {}
    // Seconds before the screen dims; -1 never.
    virtual int32_t GetSleepTimeout() const { return -1; }
    virtual void SetSleepTimeout(int32_t /*seconds*/) {}
    virtual bool GetCursorInsideWindow() const { return m_CursorInsideWindow; }
    // Stores the answer; the cursor's visible state follows the lock without changing what was
    // asked for it.
    virtual void SetCursorInsideWindow(bool inside);
    virtual int32_t GetWidth() const = 0;
    virtual int32_t GetHeight() const = 0;
    virtual Rectf GetSafeArea() const;
    // Requests the resolution in effect (requested values where set), so that the next
    // ApplyPendingResolution applies it again.
    virtual void RequestCurrentResolution();
    // Dots per inch; 0 when not known.
    virtual float GetDPI() const { return 0.0f; }
    virtual bool IsFullscreen() const { return m_Fullscreen; }
    virtual bool IsStereoscopic() const { return false; }
    virtual void RequestOrientation(int32_t orientation) { m_RequestedOrientation = orientation; }
    virtual int32_t GetScreenOrientation() const { return m_ScreenOrientation; }
    virtual void SetScreenOrientation(int32_t orientation) { m_ScreenOrientation = orientation; }
    // Sets or clears the bit, then lets the shell refresh its autorotating controller.
    virtual void SetIsOrientationEnabled(uint32_t orientationBit, bool enabled);

    bool IsOrientationEnabled(int32_t orientation) const;
    uint32_t GetEnabledOrientations() const { return m_EnabledOrientations; }
    int32_t GetRequestedOrientation() const { return m_RequestedOrientation; }
    bool GetAllowCursorLock() const { return m_AllowCursorLock; }
    // False also unlocks the cursor.
    void SetAllowCursorLock(bool allow);
    // Once a frame: the input manager's mouse position is inside when it lies in the screen.
    void UpdateCursorInsideWindow();
    // The player settings' four allowed-orientation flags become the enabled orientations.
    void InitOrientationsFromPlayerSettings();
    // The player settings' default orientation (0..3, 4 auto rotation) as a request.
    void RequestDefaultOrientation(int32_t defaultOrientation);
    // The hidden texture that stands for the display's colour buffer, made on first use. It
    // belongs to the graphics device's lifetime: ReleaseLowerResBlitTexture (the device's
    // cleanup) destroys it, and the next request makes a new one.
    LowerResBlitTexture* GetLowerResBlitTexture();
    void ReleaseLowerResBlitTexture();
    bool HasLowerResBlitTexture() const { return m_LowerResBlitTexture != 0; }
    // The main display is (0, 0, width, height); another, its rendering size from the display
    // table; an unknown display is empty.
    Rectf GetDisplayRect(int32_t displayIndex) const;

protected:
    int32_t m_RequestedWidth = -1;
    int32_t m_RequestedHeight = -1;
    int32_t m_RequestedFullscreen = -1;
    int32_t m_RequestedRefreshRate = -1;
    bool m_ShowCursor = true;
    bool m_AllowCursorLock = true;
    bool m_CursorInsideWindow = false;
    bool m_Fullscreen = false;
    uint32_t m_EnabledOrientations = 0;
    int32_t m_ScreenOrientation = kPortrait;
    int32_t m_RequestedOrientation = kScreenOrientationUnknown;
    // The texture's instance id (0 none): the object model may destroy every object at shutdown
    // before the manager goes.
    int32_t m_LowerResBlitTexture = 0;
};

class ScreenManagerIPhone : public ScreenManager
{
public:
    void RequestResolution(int32_t width, int32_t height, int32_t fullscreen, int32_t refreshRate) override;
    // Nothing to change on this platform; answers true.
    bool SetResolutionImmediate(int32_t width, int32_t height, bool fullscreen, int32_t refreshRate) override;
    // The current size at 60 frames a second.
    Resolution GetCurrentResolution() const override;
    // -1 while the screen may not dim, else 15; setting -1 keeps it lit, anything else lets it
    // dim.
    int32_t GetSleepTimeout() const override;
    void SetSleepTimeout(int32_t seconds) override;
    int32_t GetWidth() const override;
    int32_t GetHeight() const override;
    Rectf GetSafeArea() const override;
    // The density the shell reported: the device table's for a known model, else the host
    // screen's configured density.
    float GetDPI() const override;
    void RequestOrientation(int32_t orientation) override;
    int32_t GetScreenOrientation() const override;
    // The orientation is the device's: logs and changes nothing.
    void SetScreenOrientation(int32_t orientation) override;
};

ScreenManager* GetScreenManager();
// A second call keeps the existing manager.
void CreateScreenManager();
void DestroyScreenManager();
// The displays the canvases are fitted to and drawn on (Runtime/UI/Canvas.h): the display table
// and the screen manager's size. The player installs them at start-up and removes them at
// shutdown; without them every canvas display is 0 x 0 and nothing of the overlays is drawn.
void InstallCanvasDisplayHooks(bool install);

// The shell's entry points. UpdateIOSScreen records the window size and interface orientation
// and answers the orientation in effect (a wide screen reported as portrait is landscape, a
// tall one reported as landscape is portrait; 0 changes nothing but the system size).
int32_t UpdateIOSScreen(int32_t systemWidth, int32_t systemHeight, int32_t orientation);
void SetIOSSafeArea(float x, float y, float width, float height);
// The size of the surface that became the back buffer.
void SetIOSScreenSizeFromSurface(int32_t width, int32_t height);
// The device's screen density, as the shell knows it.
void SetIOSScreenDensity(float dotsPerInch);
// The requested orientation while a request is pending, else the current one.
int32_t GetIOSRequestedOrientation();
// The last requested resolution, fitted to the orientation; -1 parts were not requested.
void GetIOSRequestedResolution(int32_t& width, int32_t& height);
bool IsIOSOrientationRequested();
bool IsIOSAutorotationRequested();
// The shell honoured the request.
void ClearIOSOrientationRequest();
// The screen record back at its start values (tests start from it).
void ResetIOSScreenState();

// Swaps a positive requested size so that it fits the orientation: tall for 1 and 2, wide for
// 3 and 4. Pure.
void FitResolutionToOrientation(int32_t& width, int32_t& height, int32_t orientation);

// The cursor at quit: shown, outside the window, unlocked and not lockable.
void ResetScreenCursorForQuit();
// The player settings' orientations at start-up: the enabled ones, then the default as a request.
void ApplyPlayerSettingsOrientations();
