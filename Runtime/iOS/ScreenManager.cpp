/*
 * Keeps the player's view of the screen: its size, orientation, safe area, density, cursor state
 * and the requests to change them. The manager object and the free functions for the shell meet in
 * one static record, s_Screen: the shell writes what the device reports, the iPhone manager
 * answers from it and writes requests into it. A requested size takes effect when UpdateIOSScreen
 * next runs with a known orientation, where it is fitted to that orientation and becomes the
 * current size. The manager's own pending values drive only the per-frame apply step. Hook tables
 * at the end connect the manager to the player loop, render textures, canvases and quality
 * settings, and each hook copes with a manager that does not exist.
 */
#include "Runtime/iOS/ScreenManager.h"

#include "Runtime/Camera/CameraRenderManager.h"
#include "Runtime/Core/Allocator/Allocation.h"
#include "Runtime/Core/Allocator/MemoryLabels.h"
#include "Runtime/Core/Log/LogAssert.h"
#include "Runtime/Core/Startup/RuntimeInitializeAndCleanup.h"
#include "Runtime/Player/InputManager.h"
#include "Runtime/Player/PlayerLoop.h"
#include "Runtime/Player/PlayerSettings.h"
#include "Runtime/Player/PlayerStartup.h"
#include "Runtime/Player/QualitySettings.h"
#include "Runtime/Textures/RenderTexture.h"
#include "Runtime/UI/Canvas.h"
#include "Runtime/iOS/Displays.h"
#include "Runtime/iOS/IOSLibrary.h"
#include "Runtime/iOS/LowerResBlitTexture.h"
#include "Runtime/iOS/PlatformQueries.h"
#include "Runtime/iOS/ShellSlots.h"

#include <utility>

namespace
{
// Constant-initialised: valid before any start-up record runs.
struct IOSScreenState
{
    int32_t systemWidth;
    int32_t systemHeight;
    // The size GetWidth and GetHeight answer: written by UpdateIOSScreen, and replaced by the real
    // surface's size in SetIOSScreenSizeFromSurface.
    int32_t currentWidth;
    int32_t currentHeight;
    float safeArea[4];
    int32_t currentOrientation;
    // Kept after ApplyPendingResolution clears the manager's own request, because UpdateIOSScreen
    // reads it at each report from the shell. Only a new request, a refit or ResetIOSScreenState
    // changes it.
    int32_t requestedWidth;
    int32_t requestedHeight;
    int32_t requestedOrientation;
    bool orientationRequested;
    // Records whether the last orientation request was auto rotation. ClearIOSOrientationRequest
    // leaves it alone, so it outlives the request itself.
    bool autorotationRequested;
    float dotsPerInch;
};
// The values are positional and must follow the field order. The two -1 entries mean that no size
// was requested, so the system size is used.
constexpr IOSScreenState kInitialScreenState = {0, 0, 0, 0, {0.0f, 0.0f, 0.0f, 0.0f}, 0, -1, -1, 0, false, false, 0.0f};
IOSScreenState s_Screen = kInitialScreenState;
// Owned here: made by CreateScreenManager, freed by DestroyScreenManager.
ScreenManager* s_ScreenManager = nullptr;

constexpr int32_t kIOSRefreshRate = 60;
// Reported whenever dimming is allowed, whatever number was set: after SetSleepTimeout(30),
// GetSleepTimeout answers 15.
constexpr int32_t kIOSDimmingSleepTimeout = 15;
// Hidden from the hierarchy, not saved, not unloaded (the texture is the engine's own).
constexpr uint32_t kLowerResBlitTextureHideFlags = 61;

// Rewrites the stored request in place. It runs after a size request, an orientation request and a
// shell report, so the stored size suits the latest orientation.
void FitIOSRequestedResolution(int32_t orientation)
{
    FitResolutionToOrientation(s_Screen.requestedWidth, s_Screen.requestedHeight, orientation);
}

void UpdateCursorPhase()
{
    if (ScreenManager* screen = GetScreenManager())
        screen->UpdateCursorInsideWindow();
}

// False without a manager, the same answer as when nothing is pending.
bool ApplyPendingResolutionPhase()
{
    ScreenManager* screen = GetScreenManager();
    return screen != nullptr && screen->ApplyPendingResolution();
}

// Disallowing the lock also releases a lock in force, and it stays disallowed until
// SetAllowCursorLock(true) is called.
void CursorRulesWhenPaused()
{
    if (ScreenManager* screen = GetScreenManager())
    {
        screen->SetCursorInsideWindow(false);
        screen->SetAllowCursorLock(false);
    }
}

const PlayerScreenHooks kPlayerScreenHooks = {&UpdateCursorPhase, &ApplyPendingResolutionPhase, &CursorRulesWhenPaused,
                                              &IsDisplayActive};
} // namespace

// 1920 x 1080 with portrait becomes 1080 x 1920; with landscape it stays. Unknown and auto
// rotation match neither group and leave the size alone, as does a square size.
void FitResolutionToOrientation(int32_t& width, int32_t& height, int32_t orientation)
{
    // A part of -1 means not requested; swapping it would move the request to the other side.
    if (width <= 0 || height <= 0)
        return;
    const bool portrait = orientation == kPortrait || orientation == kPortraitUpsideDown;
    const bool landscape = orientation == kLandscapeLeft || orientation == kLandscapeRight;
    if ((portrait && height < width) || (landscape && width < height))
        std::swap(width, height);
}

// ScreenManager

ScreenManager::~ScreenManager()
{
    ReleaseLowerResBlitTexture();
}

void ScreenManager::RequestResolution(int32_t width, int32_t height, int32_t fullscreen, int32_t refreshRate)
{
    m_RequestedWidth = width;
    m_RequestedHeight = height;
    m_RequestedFullscreen = fullscreen;
    m_RequestedRefreshRate = refreshRate;
}

bool ScreenManager::ApplyPendingResolution()
{
    if (m_RequestedWidth == -1 && m_RequestedHeight == -1 && m_RequestedFullscreen == -1 &&
        m_RequestedRefreshRate == -1)
        return false;
    // Parts left at -1 are filled from the current state, so a request for a width alone keeps the
    // present height.
    const int32_t width = m_RequestedWidth != -1 ? m_RequestedWidth : GetWidth();
    const int32_t height = m_RequestedHeight != -1 ? m_RequestedHeight : GetHeight();
    const bool fullscreen = m_RequestedFullscreen == -1 ? IsFullscreen() : m_RequestedFullscreen == 1;
    const int32_t refreshRate =
        m_RequestedRefreshRate != -1 ? m_RequestedRefreshRate : GetCurrentResolution().refreshRate;
    SetResolutionImmediate(width, height, fullscreen, refreshRate);
    // Cleared whatever SetResolutionImmediate answered, so a request is tried once and not
    // repeated every frame.
    m_RequestedWidth = -1;
    m_RequestedHeight = -1;
    m_RequestedFullscreen = -1;
    m_RequestedRefreshRate = -1;
    return true;
}

bool ScreenManager::SetResolutionImmediate(int32_t, int32_t, bool, int32_t)
{
    return false;
}

// The base class knows no list of modes, so the caller's array comes back empty.
void ScreenManager::GetResolutions(dynamic_array<Resolution>& resolutions) const
{
    resolutions.clear();
}

Resolution ScreenManager::GetCurrentResolution() const
{
    return Resolution{GetWidth(), GetHeight(), 0};
}

void ScreenManager::SetCursorInsideWindow(bool inside)
{
    m_CursorInsideWindow = inside;
    // An overriding SetShowCursor may store its argument in m_ShowCursor. Saving and restoring the
    // field keeps a cursor hidden by the lock (mode 1) from being taken for one that was asked to
    // be hidden.
    const bool asked = m_ShowCursor;
    SetShowCursor(GetShowCursor() && GetCursorLockMode() != 1);
    m_ShowCursor = asked;
}

Rectf ScreenManager::GetSafeArea() const
{
    return Rectf(0.0f, 0.0f, float(GetWidth()), float(GetHeight()));
}

void ScreenManager::RequestCurrentResolution()
{
    const Resolution current = GetCurrentResolution();
    const int32_t width = m_RequestedWidth != -1 ? m_RequestedWidth : current.width;
    const int32_t height = m_RequestedHeight != -1 ? m_RequestedHeight : current.height;
    const int32_t fullscreen = m_RequestedFullscreen != -1 ? m_RequestedFullscreen : (IsFullscreen() ? 1 : 0);
    const int32_t refreshRate = m_RequestedRefreshRate != -1 ? m_RequestedRefreshRate : current.refreshRate;
    // The call is virtual, so on iPhone the size also lands in s_Screen. With nothing pending on a
    // 1170 x 2532 windowed screen it requests 1170, 2532, 0 and 60; no part is -1, so the next
    // ApplyPendingResolution answers true.
    RequestResolution(width, height, fullscreen, refreshRate);
}

// Takes the bit, not the orientation value: landscape left (3) is 4 and landscape right (4) is 8.
void ScreenManager::SetIsOrientationEnabled(uint32_t orientationBit, bool enabled)
{
    if (enabled)
        m_EnabledOrientations |= orientationBit;
    else
        m_EnabledOrientations &= ~orientationBit;
    // Runs after the mask has changed, so a shell that reads it back sees the new one. The slot
    // may be empty.
    if (const ShellSlots& slots = GetShellSlots(); slots.refreshAutorotation != nullptr)
        slots.refreshAutorotation();
}

bool ScreenManager::IsOrientationEnabled(int32_t orientation) const
{
    // Keeps the shift below within 0 to 31; a shift by 32 or more, or by a negative count, is
    // undefined.
    if (orientation < 1 || orientation > 32)
        return false;
    return (m_EnabledOrientations & (1u << (orientation - 1))) != 0;
}

void ScreenManager::SetAllowCursorLock(bool allow)
{
    m_AllowCursorLock = allow;
    if (!allow)
        SetCursorLockMode(0);
}

void ScreenManager::UpdateCursorInsideWindow()
{
    // Without an input manager the last answer stands.
    const InputManager* input = GetInputManager();
    if (input == nullptr)
        return;
    const float x = input->GetMousePositionX();
    const float y = input->GetMousePositionY();
    // The far edges are outside: on a screen 100 wide, x = 99.5 is inside and x = 100 is not. A
    // screen of size 0 contains no position.
    SetCursorInsideWindow(x >= 0.0f && y >= 0.0f && x < float(GetWidth()) && y < float(GetHeight()));
}

void ScreenManager::InitOrientationsFromPlayerSettings()
{
    const PlayerSettings* settings = GetPlayerSettings();
    if (settings == nullptr)
        return;
    SetIsOrientationEnabled(1, settings->GetAutorotationAllowed(0));
    SetIsOrientationEnabled(2, settings->GetAutorotationAllowed(1));
    // The settings list landscape right (index 2) before landscape left (index 3), the reverse of
    // the ScreenOrientation values, so bits 8 and 4 are crossed on purpose.
    // RequestDefaultOrientation crosses them likewise.
    SetIsOrientationEnabled(8, settings->GetAutorotationAllowed(2));
    SetIsOrientationEnabled(4, settings->GetAutorotationAllowed(3));
}

void ScreenManager::RequestDefaultOrientation(int32_t defaultOrientation)
{
    switch (defaultOrientation)
    {
    case 4:
        RequestOrientation(kAutoRotation);
        break;
    case 0:
        RequestOrientation(kPortrait);
        break;
    case 1:
        RequestOrientation(kPortraitUpsideDown);
        break;
    case 2:
        RequestOrientation(kLandscapeRight);
        break;
    case 3:
        RequestOrientation(kLandscapeLeft);
        break;
    // A value outside 0 to 4 makes no request.
    default:
        break;
    }
}

LowerResBlitTexture* ScreenManager::GetLowerResBlitTexture()
{
    if (m_LowerResBlitTexture != 0)
    {
        // The id is looked up each time because the object may have been destroyed elsewhere; a
        // stale id is dropped and a new texture made.
        if (Object* existing = Object::IDToPointer(m_LowerResBlitTexture))
            return static_cast<LowerResBlitTexture*>(existing);
        m_LowerResBlitTexture = 0;
    }
    LowerResBlitTexture* texture = Object::Produce<LowerResBlitTexture>(0, kMemTexture);
    if (texture == nullptr)
        return nullptr;
    texture->Reset();
    texture->AwakeFromLoad(kInstantiateOrCreateFromCodeAwakeFromLoad);
    texture->SetHideFlags(kLowerResBlitTextureHideFlags);
    m_LowerResBlitTexture = texture->GetInstanceID();
    return texture;
}

void ScreenManager::ReleaseLowerResBlitTexture()
{
    if (m_LowerResBlitTexture == 0)
        return;
    Object* texture = Object::IDToPointer(m_LowerResBlitTexture);
    // The id is cleared before the deletion, so HasLowerResBlitTexture already answers false while
    // the object is being destroyed. A second release does nothing.
    m_LowerResBlitTexture = 0;
    if (texture != nullptr)
        Object::Delete(texture);
}

Rectf ScreenManager::GetDisplayRect(int32_t displayIndex) const
{
    if (displayIndex == 0)
        return Rectf(0.0f, 0.0f, float(GetWidth()), float(GetHeight()));
    const DisplayRecord* record = GetDisplayRecord(displayIndex);
    if (record == nullptr)
        return Rectf(0.0f, 0.0f, 0.0f, 0.0f);
    return Rectf(0.0f, 0.0f, float(record->renderingWidth), float(record->renderingHeight));
}

// ScreenManagerIPhone

void ScreenManagerIPhone::RequestResolution(int32_t width, int32_t height, int32_t fullscreen, int32_t refreshRate)
{
    ScreenManager::RequestResolution(width, height, fullscreen, refreshRate);
    s_Screen.requestedWidth = width;
    s_Screen.requestedHeight = height;
    // A pending orientation wins over the current one, since the screen is expected to turn to it.
    // With portrait pending, a request for 1920 x 1080 is stored in s_Screen as 1080 x 1920, while
    // the base class keeps the numbers as given.
    FitIOSRequestedResolution(s_Screen.orientationRequested ? s_Screen.requestedOrientation
                                                            : s_Screen.currentOrientation);
}

bool ScreenManagerIPhone::SetResolutionImmediate(int32_t, int32_t, bool, int32_t)
{
    // The size itself changes in UpdateIOSScreen, from the request kept in s_Screen.
    return true;
}

Resolution ScreenManagerIPhone::GetCurrentResolution() const
{
    return Resolution{s_Screen.currentWidth, s_Screen.currentHeight, kIOSRefreshRate};
}

int32_t ScreenManagerIPhone::GetSleepTimeout() const
{
    return IsIdleTimerEnabled() ? kIOSDimmingSleepTimeout : -1;
}

void ScreenManagerIPhone::SetSleepTimeout(int32_t seconds)
{
    SetIdleTimerEnabled(seconds != -1);
}

int32_t ScreenManagerIPhone::GetWidth() const
{
    return s_Screen.currentWidth;
}

int32_t ScreenManagerIPhone::GetHeight() const
{
    return s_Screen.currentHeight;
}

Rectf ScreenManagerIPhone::GetSafeArea() const
{
    return Rectf(s_Screen.safeArea[0], s_Screen.safeArea[1], s_Screen.safeArea[2], s_Screen.safeArea[3]);
}

float ScreenManagerIPhone::GetDPI() const
{
    return s_Screen.dotsPerInch;
}

void ScreenManagerIPhone::RequestOrientation(int32_t orientation)
{
    ScreenManager::RequestOrientation(orientation);
    s_Screen.requestedOrientation = orientation;
    s_Screen.autorotationRequested = orientation == kAutoRotation;
    s_Screen.orientationRequested = true;
    // A size requested earlier is turned to match the new orientation; auto rotation leaves it as
    // it is.
    FitIOSRequestedResolution(orientation);
}

int32_t ScreenManagerIPhone::GetScreenOrientation() const
{
    return s_Screen.currentOrientation;
}

void ScreenManagerIPhone::SetScreenOrientation(int32_t)
{
    PrintConsole("DO NOT CALL ScreenManagerIPhone::SetScreenOrientation\n");
}

// The manager's life.

ScreenManager* GetScreenManager()
{
    return s_ScreenManager;
}

void CreateScreenManager()
{
    if (s_ScreenManager == nullptr)
        s_ScreenManager = VIREL_NEW(ScreenManagerIPhone, kMemManager)();
}

void DestroyScreenManager()
{
    if (s_ScreenManager == nullptr)
        return;
    VIREL_DELETE(s_ScreenManager, kMemManager);
    s_ScreenManager = nullptr;
}

// The shell's entry points.

int32_t UpdateIOSScreen(int32_t systemWidth, int32_t systemHeight, int32_t orientation)
{
    s_Screen.systemWidth = systemWidth;
    s_Screen.systemHeight = systemHeight;
    s_Screen.currentOrientation = orientation;
    // An unknown orientation is stored as the current one, but the current size and the request
    // stay untouched.
    if (orientation == kScreenOrientationUnknown)
        return 0;
    // The window's shape overrules the reported orientation. A 2532 x 1170 window reported as
    // portrait becomes landscape left; a 1170 x 2532 window reported as landscape right becomes
    // portrait. A square window keeps what was reported.
    if (systemHeight < systemWidth && (orientation == kPortrait || orientation == kPortraitUpsideDown))
        orientation = orientation == kPortrait ? kLandscapeLeft : kLandscapeRight;
    else if (systemWidth < systemHeight && (orientation == kLandscapeLeft || orientation == kLandscapeRight))
        orientation = orientation == kLandscapeLeft ? kPortraitUpsideDown : kPortrait;
    s_Screen.currentOrientation = orientation;
    FitIOSRequestedResolution(orientation);
    // Must follow the refit above, or a turned device would get the size of its former
    // orientation. Each part falls back to the system size separately.
    s_Screen.currentWidth = s_Screen.requestedWidth > 0 ? s_Screen.requestedWidth : systemWidth;
    s_Screen.currentHeight = s_Screen.requestedHeight > 0 ? s_Screen.requestedHeight : systemHeight;
    return orientation;
}

void SetIOSSafeArea(float x, float y, float width, float height)
{
    s_Screen.safeArea[0] = x;
    s_Screen.safeArea[1] = y;
    s_Screen.safeArea[2] = width;
    s_Screen.safeArea[3] = height;
}

void SetIOSScreenSizeFromSurface(int32_t width, int32_t height)
{
    // Only the current size changes; the next UpdateIOSScreen with a known orientation computes it
    // again from the request or the system size.
    s_Screen.currentWidth = width;
    s_Screen.currentHeight = height;
    // Cameras whose aspect follows their pixel rectangle take the new one.
    if (CameraRenderManager* cameras = GetCameraRenderManager())
        cameras->ResetAspectOfOnScreenCameras();
}

void SetIOSScreenDensity(float dotsPerInch)
{
    s_Screen.dotsPerInch = dotsPerInch;
}

int32_t GetIOSRequestedOrientation()
{
    return s_Screen.orientationRequested ? s_Screen.requestedOrientation : s_Screen.currentOrientation;
}

void GetIOSRequestedResolution(int32_t& width, int32_t& height)
{
    width = s_Screen.requestedWidth;
    height = s_Screen.requestedHeight;
}

bool IsIOSOrientationRequested()
{
    return s_Screen.orientationRequested;
}

bool IsIOSAutorotationRequested()
{
    return s_Screen.autorotationRequested;
}

void ClearIOSOrientationRequest()
{
    // From here GetIOSRequestedOrientation answers the current orientation again.
    s_Screen.orientationRequested = false;
    s_Screen.requestedOrientation = 0;
}

void ResetIOSScreenState()
{
    s_Screen = kInitialScreenState;
}

void ResetScreenCursorForQuit()
{
    ScreenManager* screen = GetScreenManager();
    if (screen == nullptr)
        return;
    screen->SetShowCursor(true);
    screen->SetCursorInsideWindow(false);
    screen->SetCursorLockMode(0);
    screen->SetAllowCursorLock(false);
}

void ApplyPlayerSettingsOrientations()
{
    ScreenManager* screen = GetScreenManager();
    const PlayerSettings* settings = GetPlayerSettings();
    if (screen == nullptr || settings == nullptr)
        return;
    // The allowed orientations are set first, so they are in place when the default is requested.
    screen->InitOrientationsFromPlayerSettings();
    screen->RequestDefaultOrientation(settings->m_DefaultScreenOrientation);
}

namespace
{
// The back buffer's viewport when no camera gives one.
bool ScreenSizeForRenderTargets(int& width, int& height)
{
    const ScreenManager* screen = GetScreenManager();
    if (screen == nullptr)
        return false;
    // Both outputs are written even when the answer is false for a size of 0; without a manager
    // they are left untouched.
    width = screen->GetWidth();
    height = screen->GetHeight();
    return width > 0 && height > 0;
}

int ConnectedDisplayCount()
{
    return int(GetDisplayRecordCount());
}

void DisplaySizeForCanvases(int index, int& width, int& height)
{
    // An index without a display record leaves the caller's values as they were.
    if (const DisplayRecord* record = GetDisplayRecord(index))
        GetDisplayRenderingSize(record->display, width, height);
}

void ScreenSizeForCanvases(int& width, int& height)
{
    ScreenSizeForRenderTargets(width, height);
}

const RenderTextureScreenHooks kRenderTargetScreen = {&ScreenSizeForRenderTargets};

void InstallInPlayer(void*)
{
    // The receivers are given addresses, so the tables have static storage; RemoveFromPlayer takes
    // the same three away with null.
    SetPlayerScreenHooks(&kPlayerScreenHooks);
    SetRenderTextureScreenHooks(&kRenderTargetScreen);
    InstallCanvasDisplayHooks(true);
}

void RemoveFromPlayer(void*)
{
    SetPlayerScreenHooks(nullptr);
    SetRenderTextureScreenHooks(nullptr);
    InstallCanvasDisplayHooks(false);
}

void AddLowerResBlitTextureClass()
{
    AddEngineClassRegistration(&RegisterLowerResBlitTextureClass);
}
} // namespace

void InstallCanvasDisplayHooks(bool install)
{
    static const UI::CanvasDisplayHooks kScreenDisplays = {&ConnectedDisplayCount, &DisplaySizeForCanvases,
                                                           &ScreenSizeForCanvases};
    UI::SetCanvasDisplayHooks(install ? &kScreenDisplays : nullptr);
}

void RegisterScreenManagerRecords()
{
    // A quality level of other anti-aliasing or vertical sync asks for the resolution again.
    static const QualitySettingsScreenHooks kQualityScreen = {[]
                                                              {
                                                                  // The manager is looked up at each call, so the hook
                                                                  // may be installed before the manager is created and
                                                                  // stay after it is destroyed.
                                                                  if (ScreenManager* screen = GetScreenManager())
                                                                      screen->RequestCurrentResolution();
                                                              }};
    SetQualitySettingsScreenHooks(&kQualityScreen);
    RegisterRuntimeInitializeAndCleanup::Register(&InstallInPlayer, &RemoveFromPlayer, 0);
    AddLowerResBlitTextureClass();
}
