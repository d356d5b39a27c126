// The frame driver of the application controller: the rendering-interface choice at launch,
// the display link with one engine frame per tick, and the callbacks through which the engine
// reaches the shell (graphics ready, present, frame-rate change, display-link stop).
#include "Classes/ShellPlatform.h"
#include "Kits/Foundation/FoundationLog.h"
#include "Classes/RenderPluginDelegate.h"
#include "Classes/ShellSeams.h"
#include "Classes/ShellUtilities.h"
#include "Classes/UI/OrientationSupport.h"
#include "Classes/Virel/DisplayManager.h"
#include "Classes/VirelAppController.h"
#include "Classes/VirelView.h"
#include "Classes/Virel/MetalHelper.h"
#include "Kits/GLES/EAGLContext.h"
#include "Kits/Metal/MTLDevice.h"
#include "Kits/Metal/MTLRuntime.h"
#include "Kits/UIKit/UIApplication.h"
#include "Kits/UIKit/UIBackend.h"
#include "Runtime/Core/Utilities/CommandLineSwitches.h"
#include "Runtime/Core/Utilities/TrapProgram.h"
#include "Runtime/iOS/ShellEntry.h"
#include "Runtime/iOS/ShellSlots.h"

#include <cstdio>
#include <cstdlib>

namespace
{
// The Metal framework and the system default device, taken when Metal is chosen; the device is
// owned here for the life of the controller that chose it.
const MTLBundle* s_MetalBundle = nullptr;
// ReleaseMetal and TryMetal are the only writers of this pointer and of the bundle above it.
MTLDevice* s_MetalDevice = nullptr;

// Also runs with nothing held. The device is released and both pointers end null, so a second call
// does nothing; the bundle is merely forgotten, never released.
void ReleaseMetal()
{
    if (s_MetalDevice != nullptr)
        s_MetalDevice->Release();
    s_MetalDevice = nullptr;
    s_MetalBundle = nullptr;
}

// Metal needs the Metal kit's framework bundle and a system default device: the kit's, which
// answers where Vulkan has lavapipe. Without a device the bundle is let go.
bool TryMetal()
{
    // A device held from an earlier choice goes first; otherwise the assignment below would
    // overwrite the only pointer to it and leak it.
    ReleaseMetal();
    s_MetalBundle = MTLGetFrameworkBundle();
    if (s_MetalBundle == nullptr)
        return false;
    s_MetalDevice = MTLCreateSystemDefaultDevice();
    // From here on bundle and device are either both set or both null, so the two getters for the
    // engine agree with each other.
    if (s_MetalDevice == nullptr)
        s_MetalBundle = nullptr;
    return s_MetalDevice != nullptr;
}

// Carries the main context through the untyped user pointer of ChooseRenderingApi. It goes in
// holding the controller's present context and comes out holding what the last OpenGL ES attempt
// made, or null when that attempt failed.
struct ContextAttempt
{
    EAGLContext* context;
};

bool TryRenderingApi(int code, void* user)
{
    ContextAttempt& attempt = *static_cast<ContextAttempt*>(user);
    // Metal makes no EAGL context, so attempt.context stays as it was: null when an OpenGL ES
    // attempt failed before this one.
    if (code == 4)
        return TryMetal();
    // A failed attempt leaves no context; a later one replaces it.
    EAGLContext::Destroy(attempt.context);
    attempt.context = EAGLContext::Create(code);
    return attempt.context != nullptr;
}
} // namespace

// A rate of 60 gives 1 and 30 gives 2. Truncation means a rate that does not divide 60 runs faster
// than asked: 25 gives 2.4, so 2, which is 30 frames per second. A rate of 120 gives 0.5,
// truncated to 0 and raised to 1. Zero and negative rates answer 1 before the division.
int FrameIntervalForFrameRate(int framesPerSecond)
{
    if (framesPerSecond <= 0)
        return 1;
    const int interval = int(60.0f / float(framesPerSecond));
    return interval < 1 ? 1 : interval;
}

// A code the system is too old for is passed over without calling attempt. With {4, 3, 2} on a
// system from 7.0 but below 8.0, 4 is skipped, 3 is tried, and 2 is tried only if 3 fails. The
// order of the list is thus the order of preference, and nothing after the first success is
// touched.
int ChooseRenderingApi(const int* preferred, int count, bool osAtLeast7, bool osAtLeast8, RenderingApiAttempt attempt,
                       void* user)
{
    for (int i = 0; i < count; ++i)
    {
        const int code = preferred[i];
        const bool allowed = code == 2 || (code == 3 && osAtLeast7) || (code == 4 && osAtLeast8);
        if (allowed && attempt(code, user))
            return code;
    }
    return 0;
}

void VirelAppController::SelectRenderingAPI()
{
    // UseRenderingAPI sets the same member, so a successful call of it counts as a choice here
    // too.
    NSAssert(m_RenderingAPI == 0, "%s", "[VirelAppController selectRenderingApi] called twice");
    int preferred[3] = {};
    const int count = GetPreferredRenderingApis(3, preferred);
    const ShellFlags& flags = GetShellFlags();
    // Asked for, the contexts are made on the window's display so that they draw straight into
    // it. It is not the default: on llvmpipe the X server takes the window surface's frames
    // through its socket, which costs more than the copy into the window's shared-memory image.
    if (UIApplication* application = UIApplication::Shared())
        if (IsCommandLineSwitchSet("window-surface") && application->GetBackend().GetNativeWindow() != 0)
            EAGLContext::PreferWindowDisplay();
    ContextAttempt attempt = {m_MainContext};
    m_RenderingAPI = ChooseRenderingApi(preferred, count, flags.osAtLeast[kOSAtLeast7_0],
                                        flags.osAtLeast[kOSAtLeast8_0], &TryRenderingApi, &attempt);
    // Stored back whatever the outcome: an OpenGL ES attempt destroys the context it was given, so
    // after a failed choice the old pointer would refer to a context that is gone.
    m_MainContext = attempt.context;
}

// Unlike SelectRenderingAPI this neither asserts that nothing was chosen before nor looks at the
// system version, so a host may switch from one interface to another. The old main context goes
// before the new one is made.
bool VirelAppController::UseRenderingAPI(int api)
{
    EAGLContext::Destroy(m_MainContext);
    m_MainContext = nullptr;
    // Metal leaves m_MainContext null. For other codes the context made here becomes the main one
    // and also decides whether the interface works.
    const bool works = api == 4 ? TryMetal() : (m_MainContext = EAGLContext::Create(api)) != nullptr;
    m_RenderingAPI = works ? api : 0;
    return works;
}

// m_RenderingAPI keeps its number, so GetRenderingAPI still answers afterwards, while the context
// and device getters answer null.
void VirelAppController::ReleaseRenderingAPI()
{
    EAGLContext::Destroy(m_MainContext);
    m_MainContext = nullptr;
    ReleaseMetal();
}

int VirelAppController::GetRenderingAPI() const
{
    NSAssert(m_RenderingAPI != 0, "%s",
             "[VirelAppController renderingAPI] called before [VirelAppController selectRenderingApi]");
    return m_RenderingAPI;
}

// Without an application nothing changes. Otherwise the new link takes over the target and user of
// the old one, which is why DestroyDisplayLink leaves the member in place.
void VirelAppController::CreateDisplayLink()
{
    UIApplication* application = UIApplication::Shared();
    if (application == nullptr)
        return;
    // A fresh link: one destroyed before stays invalid.
    m_DisplayLink = CADisplayLink(m_DisplayLink.GetTarget(), m_DisplayLink.GetUser());
    m_DisplayLinkExists = true;
    // The new link does not carry the old one's interval. The engine's target rate is applied
    // before the application gets the link, so that its first tick already follows it.
    CallbackFramerateChange(-1);
    application->AddDisplayLink(&m_DisplayLink);
}

// The engine reaches this too, through VirelStopDisplayLink. A second call returns at once,
// because m_DisplayLinkExists is cleared at the end.
void VirelAppController::DestroyDisplayLink()
{
    if (!m_DisplayLinkExists)
        return;
    m_DisplayLink.Invalidate();
    if (UIApplication* application = UIApplication::Shared())
        application->RemoveDisplayLink(&m_DisplayLink);
    m_DisplayLinkExists = false;
}

void VirelAppController::RepaintDisplayLink()
{
    // Paused for the length of the tick, so that the link does not tick again while the frame runs
    // or waiting input is taken in.
    m_DisplayLink.SetPaused(true);
    // Halted frames stop the work, not the link: it goes on ticking, and frames resume once the
    // flag clears.
    if (!GetShellFlags().framesHalted)
    {
        Repaint();
        ProcessTouchEvents();
    }
    m_DisplayLink.SetPaused(false);
}

// The orientation comes first because a turn can change the view's size; the surface is then
// fitted to it, and only after that is a frame drawn.
void VirelAppController::Repaint()
{
    CheckOrientationRequest();
    if (m_VirelView != nullptr)
        m_VirelView->RecreateRenderingSurfaceIfNeeded();
    if (GetPeripherySeam().showPendingKeyboard != nullptr)
        GetPeripherySeam().showPendingKeyboard();
    // A paused engine still gets the steps above; just its frame is left out.
    if (!IsPausedFromShell())
        RunShellFrame();
}

void VirelAppController::ProcessTouchEvents()
{
    UIApplication* application = UIApplication::Shared();
    if (!m_PumpInputEvents || application == nullptr || application->IsIgnoringInteractionEvents())
        return;
    // Touches that arrived during the frame reach the view before the next tick.
    application->AcceptWaitingInput();
}

void VirelAppController::CallbackGfxInited()
{
    if (m_RenderingAPI == 4)
        InitRenderingMTL();
    ShellFlags& flags = GetShellFlags();
    // Has to be set before the view is asked for its surface below: RecreateRenderingSurface
    // builds nothing while this flag is false.
    flags.gfxReady = true;
    // The hook runs before m_RenderDelegate is read, so a delegate that a subclass sets in it is
    // still told of this display.
    ShouldAttachRenderDelegate();
    VirelDisplaySurfaceBase* surface = VirelGetMainDisplaySurface();
    if (m_RenderDelegate != nullptr && m_RenderDelegate->Answers(RenderPluginDelegate::kMainDisplayInited))
        m_RenderDelegate->MainDisplayInited(surface);
    if (m_VirelView != nullptr)
        m_VirelView->RecreateRenderingSurface();
    if (surface != nullptr)
        surface->allowFrameCapture = 1;
}

void VirelAppController::CallbackPresent(const VirelFrameStats*)
{
    const ShellFlags& flags = GetShellFlags();
    // VirelView::RecreateRenderingSurface sets suppressPresent around the frame that fills a new
    // surface, which keeps that frame off the screen.
    if (flags.suppressPresent || flags.framesHalted)
        return;
    if (GetScreenSeam().presentAllDisplays != nullptr)
        GetScreenSeam().presentAllDisplays();
}

void VirelAppController::CallbackFramerateChange(int framesPerSecond)
{
    if (framesPerSecond <= 0)
        framesPerSecond = GetTargetFrameRateForShell();
    const int interval = FrameIntervalForFrameRate(framesPerSecond);
    // Input is pumped between ticks just when every refresh has a frame and there is more than one
    // processor. A rate of 60 on two processors pumps; a rate of 30 gives interval 2 and does not.
    m_PumpInputEvents = interval == 1 && QueryProcessorCount() > 1;
    m_DisplayLink.SetFrameInterval(interval);
}

// VirelView calls this as well, after a rotation and after a surface rebuild, so an observer can
// see more frames than the link has ticks.
void RunShellFrame()
{
    VirelAppController* controller = GetAppController();
    VirelAppController::FrameObserver* observer = controller != nullptr ? controller->GetFrameObserver() : nullptr;
    // A skipped frame leaves the current context alone and gets no AfterFrame.
    if (observer != nullptr && !observer->BeforeFrame())
        return;
    const ScreenSeam& screen = GetScreenSeam();
    EAGLContext* previous = EAGLContext::GetCurrent();
    // With Metal there is no main context, and the current one stays.
    if (controller != nullptr && controller->GetMainContext() != nullptr)
        EAGLContext::SetCurrent(controller->GetMainContext());
    if (screen.beginMainDisplayFrameScope != nullptr)
        screen.beginMainDisplayFrameScope();
    UpdateShellInputForFrame();
    RunFrameFromShell();
    if (screen.endMainDisplayFrameScope != nullptr)
        screen.endMainDisplayFrameScope();
    // Compared with what is current now, not with the main context, since the frame itself may
    // have switched contexts.
    if (EAGLContext::GetCurrent() != previous)
        EAGLContext::SetCurrent(previous);
    if (observer != nullptr)
        observer->AfterFrame();
}

void VirelStopDisplayLink()
{
    if (VirelAppController* controller = GetAppController())
        controller->DestroyDisplayLink();
}

// Answers 0 before a choice as well as without a controller, since it reads the getter that does
// not assert.
int VirelSelectedRenderingAPI()
{
    VirelAppController* controller = GetAppController();
    return controller != nullptr ? controller->GetSelectedRenderingAPI() : 0;
}

// One null test by the caller covers three cases: no controller, no delegate, and a delegate that
// does not answer this message.
RenderPluginDelegate* VirelRenderDelegateFor(unsigned message)
{
    VirelAppController* controller = GetAppController();
    RenderPluginDelegate* delegate = controller != nullptr ? controller->GetRenderDelegate() : nullptr;
    return delegate != nullptr && delegate->Answers(RenderPluginDelegate::Message(message)) ? delegate : nullptr;
}

EAGLContext* VirelGetMainEAGLContext()
{
    VirelAppController* controller = GetAppController();
    return controller != nullptr ? controller->GetMainContext() : nullptr;
}

const MTLBundle* VirelGetMetalBundle()
{
    return s_MetalBundle;
}

MTLDevice* VirelGetMetalDevice()
{
    return s_MetalDevice;
}

void VirelGfxInitedCallback()
{
    if (VirelAppController* controller = GetAppController())
        controller->CallbackGfxInited();
}

void VirelPresentCallback(const VirelFrameStats* stats)
{
    if (VirelAppController* controller = GetAppController())
        controller->CallbackPresent(stats);
}

void VirelFramerateChangeCallback(int framesPerSecond)
{
    if (VirelAppController* controller = GetAppController())
        controller->CallbackFramerateChange(framesPerSecond);
}

void VirelInitMainDisplayRendering()
{
    if (GetScreenSeam().initMainDisplayRendering != nullptr)
        GetScreenSeam().initMainDisplayRendering();
}

namespace
{
UIView* GetAppVirelViewForEngine()
{
    return GetAppVirelView();
}

UIViewController* GetRootViewControllerForEngine()
{
    VirelAppController* controller = GetAppController();
    return controller != nullptr ? controller->GetRootViewController() : nullptr;
}

// The seam's member is tested on each call, not when the slots are installed, so a seam filled
// later still takes effect. The two functions below work the same way.
void StartMotionUpdates()
{
    if (GetPeripherySeam().startMotionUpdates != nullptr)
        GetPeripherySeam().startMotionUpdates();
}

void PollDeviceMotion()
{
    if (GetPeripherySeam().pollDeviceMotion != nullptr)
        GetPeripherySeam().pollDeviceMotion();
}

void PollGameControllers()
{
    if (GetPeripherySeam().pollGameControllers != nullptr)
        GetPeripherySeam().pollGameControllers();
}

} // namespace

void InstallShellSlotsOfController()
{
    // Starts with every slot null. The two fill calls add to the same record, so they have to come
    // before InstallShellSlots.
    ShellSlots slots = {};
    slots.quitApplication = &VirelQuitApplication;
    slots.stopDisplayLink = &VirelStopDisplayLink;
    slots.selectedRenderingApi = &VirelSelectedRenderingAPI;
    slots.initMainDisplayRendering = &VirelInitMainDisplayRendering;
    slots.gfxInited = &VirelGfxInitedCallback;
    slots.present = &VirelPresentCallback;
    slots.framerateChange = &VirelFramerateChangeCallback;
    slots.startMotionUpdates = &StartMotionUpdates;
    slots.pollDeviceMotion = &PollDeviceMotion;
    slots.pollGameControllers = &PollGameControllers;
    slots.trapProgram = &TrapProgram;
    slots.getAppVirelView = &GetAppVirelViewForEngine;
    slots.getRootViewController = &GetRootViewControllerForEngine;
    slots.refreshAutorotation = &RefreshAutorotationFromEngine;
    slots.queryDisplaySystemSize = &QueryDisplaySystemSize;
    slots.queryDisplayRenderingSize = &QueryDisplayRenderingSize;
    slots.getMainEAGLContext = &VirelGetMainEAGLContext;
    slots.getMainDisplayContext = &MainDisplayContextGLES;
    slots.releaseRenderSurfacesAllDisplays = &ReleaseRenderSurfacesAllDisplays;
    slots.getMetalDevice = &VirelGetMetalDevice;
    slots.getMetalBundle = &VirelGetMetalBundle;
    FillDisplayManagerMetalSlots(slots);
    FillShellUtilitySlots(slots);
    InstallShellSlots(&slots);
}
