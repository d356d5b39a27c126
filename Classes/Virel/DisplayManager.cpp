/*
 * Keeps one connection per screen, each with its window, view and rendering surface record, and
 * drives them through a frame: begin, finish, present. The manager registers screens at its
 * creation and on connect notifications, and hands the engine a list with the main screen first.
 * Surface records carry an api number, and that number decides whether OpenGL ES, Metal or no
 * graphics work is done. The main display borrows the application's window and view, while other
 * displays create theirs on demand. The shell reaches the main display through the seam functions,
 * and finished Metal frames cross to the main thread through a locked mailbox.
 */
#include "Classes/Virel/DisplayManager.h"

#include "Classes/RenderPluginDelegate.h"
#include "Classes/ShellSeams.h"
#include "Classes/Virel/GlesHelper.h"
#include "Classes/Virel/MetalHelper.h"
#include "Classes/VirelAppController.h"
#include "Classes/VirelView.h"
#include "Kits/Foundation/FoundationLog.h"
#include "Kits/Foundation/MainQueue.h"
#include "Kits/Foundation/NotificationCenter.h"
#include "Kits/GLES/EAGLContext.h"
#include "Kits/Metal/MTLCommandQueue.h"
#include "Kits/Metal/MTLDevice.h"
#include "Kits/QuartzCore/CAEAGLLayer.h"
#include "Kits/QuartzCore/CAMetalLayer.h"
#include "Kits/UIKit/UIApplication.h"
#include "Kits/UIKit/UIBackend.h"
#include "Kits/UIKit/UIView.h"
#include "Runtime/Core/Allocator/Allocation.h"
#include "Runtime/Core/Log/LogAssert.h"
#include "Runtime/Core/Utilities/CommandLineSwitches.h"
#include "Runtime/iOS/Displays.h"
#include "Runtime/iOS/PresentGLESFrame.h"
#include "Runtime/iOS/RenderingSurfaceBridge.h"
#include "Runtime/iOS/ShellSlots.h"

#include <atomic>
#include <cmath>
#include <cstring>
#include <deque>
#include <mutex>

namespace
{
// Made by Initialize or by the first call of Instance. Functions that read this pointer directly
// do so to avoid creating a manager just to answer a question.
DisplayManager* s_Manager = nullptr;

// Only records of an OpenGL ES interface carry the OpenGL ES part.
bool IsGLESRecord(const VirelDisplaySurfaceBase* surface)
{
    return surface != nullptr && (surface->api == 2 || surface->api == 3);
}

bool IsMetalRecord(const VirelDisplaySurfaceBase* surface)
{
    return surface != nullptr && surface->api == 4;
}

// A record that is not Metal is judged by the OpenGL ES capabilities, and that includes the plain
// record of any other api.
bool MsaaAvailable(const VirelDisplaySurfaceBase& surface)
{
    return IsMetalRecord(&surface) ? GetMetalSurfaceCaps().msaaAvailable : GetGlesSurfaceCaps().msaaAvailable;
}

CGSize ViewPixelSize(const UIView& view)
{
    const CGSize points = view.GetBounds().size;
    const float scale = float(view.GetContentScaleFactor());
    return CGSize{double(scale * roundf(float(points.width))), double(scale * roundf(float(points.height)))};
}

// Null for a null view and for a view that is not a rendering view, since dynamic_cast gives null
// for both.
CAEAGLLayer* LayerOfView(UIView* view)
{
    VirelRenderingView* rendering = dynamic_cast<VirelRenderingView*>(view);
    return rendering != nullptr ? rendering->GetEAGLLayer() : nullptr;
}

CAMetalLayer* MetalLayerOfView(UIView* view)
{
    VirelRenderingView* rendering = dynamic_cast<VirelRenderingView*>(view);
    return rendering != nullptr ? rendering->GetMetalLayer() : nullptr;
}

// The api number is the proof that the static cast is valid, so it is tested first. A null record
// passes through as null.
VirelDisplaySurfaceMTL* MetalRecordOf(VirelDisplaySurfaceBase* surface)
{
    return IsMetalRecord(surface) ? static_cast<VirelDisplaySurfaceMTL*>(surface) : nullptr;
}

// Makes a display usable the first time somebody asks for its size. A missing view is created,
// which CreateView allows only for screens other than the main one, so the main display must have
// been given its view before.
void EnsureDisplayRenderingReady(DisplayConnection& connection)
{
    if (connection.GetView() == nullptr)
        connection.CreateView(true);
    const VirelDisplaySurfaceGLES* surface =
        IsGLESRecord(connection.GetSurface()) ? connection.GetSurfaceGLES() : nullptr;
    const VirelDisplaySurfaceMTL* metal = MetalRecordOf(connection.GetSurface());
    // Not ready means no record, an OpenGL ES record without its system framebuffer, or a Metal
    // record without a layer.
    if (connection.GetSurface() == nullptr || (surface != nullptr && surface->systemFramebuffer == 0) ||
        (metal != nullptr && metal->layer == nullptr))
    {
        // The sizes of -1 make the target follow the screen's own size. Multisampling and the
        // colour options are off; the depth setting follows the engine's.
        RenderingSurfaceParams params = {0, -1, -1, 0, 0, 0, GetDisableDepthAndStencilBuffers() ? 1 : 0, 0};
        connection.RecreateSurface(params);
        // Building another display's surface must not leave the engine on that display, so the
        // main display's context is made current again, or its Metal frame begun.
        if (IsGLESRecord(connection.GetSurface()))
            EAGLContext::SetCurrent(MainDisplayContextGLES());
        else if (VirelDisplaySurfaceMTL* main = MetalRecordOf(VirelGetMainDisplaySurface()))
            BeginFrameMTL(main);
    }
}

// The engine identifies a screen by the pointer it was given in the display list. Null or an
// unregistered screen gives null.
DisplayConnection* ConnectionOf(const void* screen)
{
    return screen != nullptr ? DisplayManager::Instance().Display(static_cast<const UIScreen*>(screen)) : nullptr;
}

// Null while there is no manager, no main display or no surface, and also when the main display
// uses Metal.
VirelDisplaySurfaceGLES* MainSurfaceGLES()
{
    if (s_Manager == nullptr || s_Manager->GetMainDisplay() == nullptr)
        return nullptr;
    VirelDisplaySurfaceBase* surface = s_Manager->GetMainDisplay()->GetSurface();
    return IsGLESRecord(surface) ? static_cast<VirelDisplaySurfaceGLES*>(surface) : nullptr;
}

// Frees a record with everything it holds and sets the caller's pointer to null, so a second call
// does nothing.
void ReleaseSurfaceRecord(VirelDisplaySurfaceBase*& record)
{
    if (record == nullptr)
        return;
    if (IsGLESRecord(record))
    {
        VirelDisplaySurfaceGLES* surface = static_cast<VirelDisplaySurfaceGLES*>(record);
        // The OpenGL ES objects live in the record's context, so they are released before that
        // context is destroyed.
        ReleaseSystemFramebufferGLES(surface);
        ReleaseTargetFramebufferGLES(surface);
        ReleaseDepthBufferGLES(surface);
        ReleaseEngineSurfacesGLES(surface);
        surface->layer = nullptr;
        EAGLContext::Destroy(surface->context);
        VIREL_DELETE(surface, kMemUtility);
    }
    else if (VirelDisplaySurfaceMTL* surface = MetalRecordOf(record))
    {
        ReleaseSurfaceRecordMTL(surface);
        // The layer came from the view, so the record just lets go of it.
        surface->layer = nullptr;
        VIREL_DELETE(surface, kMemUtility);
    }
    else
        VIREL_DELETE(record, kMemUtility);
    record = nullptr;
}
} // namespace

// Not-a-number and zero both fall back to 1, so a size multiplied by this factor neither vanishes
// nor turns invalid.
float ScreenScaleFactor(const UIScreen& screen)
{
    const double scale = screen.GetNativeScale();
    return std::isnan(scale) || scale == 0.0 ? 1.0f : float(scale);
}

// DisplayConnection

DisplayConnection::DisplayConnection(UIScreen* screen) : m_Screen(screen)
{
    // The preferred mode is chosen first, because the size read below is that of the current mode.
    m_Screen->SetCurrentModeToPreferred();
    m_Screen->SetOverscanCompensation(2);
    m_ScreenSize = m_Screen->GetCurrentModeSize();
}

// The surface record goes first, since it refers to the view's layer. The window and view are
// deleted only if CreateView made them; those of the application are merely forgotten.
DisplayConnection::~DisplayConnection()
{
    ReleaseSurfaceRecord(m_Surface);
    if (m_OwnsWindowAndView)
    {
        if (m_View != nullptr)
            VIREL_DELETE(m_View, kMemUtility);
        if (m_Window != nullptr)
            VIREL_DELETE(m_Window, kMemUtility);
    }
    m_View = nullptr;
    m_Window = nullptr;
}

// Takes the window and view as they are, without becoming their owner. CreateView marks its own
// pair as owned before it calls this.
void DisplayConnection::CreateWithWindowAndView(UIWindow* window, UIView* view)
{
    m_Window = window;
    m_View = view;
    if (view != nullptr)
        m_ScreenSize = ViewPixelSize(*view);
}

// Creates the window and view of a secondary screen. Once a view exists a further call does
// nothing, even if it asks for another kind of view or for showing.
void DisplayConnection::CreateView(bool forRendering, bool showRightAway)
{
    NSAssert(m_Screen != &UIScreen::Main(), "%s",
             "DisplayConnection for mainScreen should be created with createWithWindow:andView:");
    if (m_View != nullptr)
        return;
    const CGRect bounds = m_Screen->GetBounds();
    UIWindow* window = VIREL_NEW(UIWindow, kMemUtility)(bounds);
    window->SetScreen(m_Screen);
    // Only a rendering view can supply a layer to LayerOfView or MetalLayerOfView; a plain view
    // leaves the surface without one.
    UIView* view = forRendering ? static_cast<UIView*>(VIREL_NEW(VirelRenderingView, kMemUtility)(bounds))
                                : VIREL_NEW(UIView, kMemUtility)(bounds);
    view->SetContentScaleFactor(ScreenScaleFactor(*m_Screen));
    m_OwnsWindowAndView = true;
    CreateWithWindowAndView(window, view);
    if (showRightAway)
        window->AddSubview(view);
}

void DisplayConnection::ShouldShowWindow(bool show)
{
    if (m_Window == nullptr)
        return;
    m_Window->SetHidden(!show);
    // A hidden window is also taken off its screen, and showing it puts it back on this
    // connection's screen.
    m_Window->SetScreen(show ? m_Screen : nullptr);
}

// Creates the surface record once, for the selected api. It fills in the layer and device objects
// but builds no buffers; RecreateSurface does that. The layer is looked up here, so the view
// should exist by then.
void DisplayConnection::InitRendering()
{
    if (m_Surface != nullptr)
        return;
    const int api = VirelSelectedRenderingAPI();
    if (api == 2 || api == 3)
    {
        VirelDisplaySurfaceGLES* surface = VIREL_NEW(VirelDisplaySurfaceGLES, kMemUtility)();
        surface->layer = LayerOfView(m_View);
        // The new context shares its objects with the main context, so that textures and buffers
        // made in one can be used in the other.
        surface->context = MakeSharedEAGLContext(VirelGetMainEAGLContext(), api);
        m_Surface = surface;
    }
    else if (api == 4)
    {
        VirelDisplaySurfaceMTL* surface = VIREL_NEW(VirelDisplaySurfaceMTL, kMemUtility)();
        surface->layer = MetalLayerOfView(m_View);
        surface->device = VirelGetMetalDevice();
        // Without a device the record is still made, with its queues unset. With one, the record
        // takes its own reference, and one queue serves the frame's commands while the other
        // serves the drawable.
        if (surface->device != nullptr)
        {
            surface->device->Retain();
            surface->commandQueue = surface->device->NewCommandQueue();
            surface->drawableCommandQueue = surface->device->NewCommandQueue();
        }
        m_Surface = surface;
    }
    else
        m_Surface = VIREL_NEW(VirelDisplaySurfaceBase, kMemUtility)();
    // The api is stored for every kind of record, and IsGLESRecord and MetalRecordOf depend on it
    // from here on.
    m_Surface->api = api;
}

// The assertion rules out just Metal, so a plain record would pass it. Callers check IsGLESRecord
// first if they mean to read the OpenGL ES part.
VirelDisplaySurfaceGLES* DisplayConnection::GetSurfaceGLES() const
{
    NSAssert(m_Surface == nullptr || m_Surface->api != 4, "%s", "_surface->api != apiMetal");
    return static_cast<VirelDisplaySurfaceGLES*>(m_Surface);
}

// A null surface passes the assertion and comes back as null.
VirelDisplaySurfaceMTL* DisplayConnection::GetSurfaceMTL() const
{
    NSAssert(m_Surface == nullptr || m_Surface->api == 4, "%s", "_surface->api == apiMetal");
    return static_cast<VirelDisplaySurfaceMTL*>(m_Surface);
}

// Brings the surface into line with the parameters and rebuilds just the parts that depend on
// something changed. It works in three steps: compare the wishes with the record, store them, then
// rebuild. Without a view it stops after creating the record.
void DisplayConnection::RecreateSurface(const RenderingSurfaceParams& params)
{
    InitRendering();
    if (m_View == nullptr)
        return;
    const CGSize points = m_View->GetBounds().size;
    const float scale = float(m_View->GetContentScaleFactor());
    // The size in pixels comes from the view, so 1024 by 768 points at scale 2 give a system size
    // of 2048 by 1536.
    m_ScreenSize = CGSize{double(float(points.width) * scale), double(float(points.height) * scale)};
    VirelDisplaySurfaceBase& s = *m_Surface;
    const uint32_t systemWidth = uint32_t(m_ScreenSize.width);
    const uint32_t systemHeight = uint32_t(m_ScreenSize.height);
    const bool msaaAvailable = MsaaAvailable(s);
    const bool sameSystem = s.systemWidth == systemWidth && s.systemHeight == systemHeight;
    // A positive size is compared with the current target. A size of zero or less means the system
    // size, so the target has changed if it differs from the old system size: with a system width
    // of 2048 and a target of 1024, asking for -1 gives a change, and the target goes back to
    // 2048. A change of the system size itself is caught by sameSystem.
    const bool targetChanged = (params.renderW > 0 && uint32_t(params.renderW) != s.targetWidth) ||
                               (params.renderH > 0 && uint32_t(params.renderH) != s.targetHeight) ||
                               (params.renderW <= 0 && s.systemWidth != s.targetWidth) ||
                               (params.renderH <= 0 && s.systemHeight != s.targetHeight);
    // Where multisampling is unavailable the record holds 0 samples, and without this test a wish
    // for 4 would force a rebuild on every call.
    const bool msaaChanged = msaaAvailable && s.sampleCount != params.sampleCount;
    const bool cvChanged = s.useCVCache != params.useCVCache;
    const bool depthChanged = s.noDepthStencil != params.noDepthStencil;

    // From here the record is overwritten, so the comparisons above have to be complete.
    s.noDepthStencil = params.noDepthStencil;
    s.systemWidth = systemWidth;
    s.systemHeight = systemHeight;
    s.targetWidth = params.renderW > 0 ? uint32_t(params.renderW) : systemWidth;
    s.targetHeight = params.renderH > 0 ? uint32_t(params.renderH) : systemHeight;
    s.sampleCount = msaaAvailable ? params.sampleCount : 0;
    s.srgb = params.srgb;
    s.wideColor = params.wideColor;
    s.useCVCache = params.useCVCache;
    if (VirelDisplaySurfaceMTL* metal = MetalRecordOf(&s))
    {
        if (metal->layer != nullptr)
        {
            // The bounds are in points and the scale turns them into pixels, so both are set
            // before the textures are built.
            metal->layer->SetBounds(points.width, points.height);
            metal->layer->SetContentsScale(scale);
        }
        metal->framebufferOnly = params.metalFramebufferOnly;
        // Worked out before the build, because a missing frame texture is one of its reasons. The
        // engine's surfaces below need the answer too.
        const bool systemRebuilt = !sameSystem || metal->frameColorTexture == nullptr;
        if (systemRebuilt)
            BuildSystemSurfaceMTL(metal);
        if (!sameSystem || targetChanged || cvChanged || msaaChanged)
            BuildTargetTexturesMTL(metal);
        if (!sameSystem || depthChanged || targetChanged || msaaChanged)
            BuildDepthTexturesMTL(metal);
        // The engine's surfaces are redone last, after the system surface and target they go with.
        if (!sameSystem || targetChanged || systemRebuilt || cvChanged || msaaChanged)
            BuildEngineSurfacesMTL(metal);
        // The cached size of this screen is marked stale on each path that reaches the end, so the
        // engine asks for the new one.
        MarkDisplaySizeStale(m_Screen);
        return;
    }
    // A plain record has no buffers to build; storing its sizes was all there was to do.
    if (!IsGLESRecord(&s))
    {
        MarkDisplaySizeStale(m_Screen);
        return;
    }
    VirelDisplaySurfaceGLES* surface = GetSurfaceGLES();
    if (surface->layer != nullptr)
    {
        surface->layer->SetBounds(points.width, points.height);
        surface->layer->SetContentsScale(scale);
    }
    bool systemRebuilt = false;
    // A framebuffer of 0 means none has been built, so it is made even if the size has not
    // changed.
    if (!sameSystem || surface->systemFramebuffer == 0)
    {
        BuildSystemFramebufferGLES(surface);
        systemRebuilt = true;
    }
    if (!sameSystem || targetChanged || cvChanged || msaaChanged)
        BuildTargetFramebufferGLES(surface);
    if (!sameSystem || depthChanged || targetChanged || msaaChanged)
        BuildDepthBufferGLES(surface);
    if (!sameSystem || targetChanged || systemRebuilt || cvChanged || msaaChanged)
        BuildEngineSurfacesGLES(surface);
    MarkDisplaySizeStale(m_Screen);
}

// Only notes the wish. Present carries it out after showing the frame, so the surface is not
// replaced while a frame is being drawn into it. A second request before then replaces the first.
void DisplayConnection::RequestRenderingResolution(const CGSize& pixels)
{
    m_RequestedRenderingSize = pixels;
    m_NeedRecreateSurface = true;
}

// Shows the finished frame, then applies a waiting resolution request. Without a surface it
// returns at once and the request keeps waiting.
void DisplayConnection::Present()
{
    if (m_Surface == nullptr)
        return;
    if (IsGLESRecord(m_Surface))
    {
        // The frame is prepared before it is presented; the Metal branch resolves its frame for
        // the same reason.
        PreparePresentGLES(GetSurfaceGLES());
        PresentSurfaceGLES(GetSurfaceGLES());
    }
    else if (VirelDisplaySurfaceMTL* metal = MetalRecordOf(m_Surface))
    {
        ResolveFrameMTL(metal);
        PresentSurfaceMTL(metal);
    }
    if (!m_NeedRecreateSurface)
        return;
    // The sample count, colour options and depth setting are carried over from the record, so a
    // new resolution does not reset them.
    const RenderingSurfaceParams params = {m_Surface->sampleCount,
                                           int32_t(m_RequestedRenderingSize.width),
                                           int32_t(m_RequestedRenderingSize.height),
                                           m_Surface->srgb,
                                           m_Surface->wideColor,
                                           0,
                                           m_Surface->noDepthStencil,
                                           m_Surface->cvTextureCache != nullptr ? 1 : 0};
    RecreateSurface(params);
    m_NeedRecreateSurface = false;
    // The request is replaced by the size really obtained: a request of 0 by 0 becomes the system
    // size.
    m_RequestedRenderingSize = CGSize{double(m_Surface->targetWidth), double(m_Surface->targetHeight)};
}

// DisplayManager

DisplayManager::DisplayManager() : m_Connections(kMemUtility)
{
    if (NotificationCenter* center = GetDefaultNotificationCenter())
    {
        // The null object means that notifications for any screen are wanted, and the manager
        // itself is passed to the handlers as user.
        center->AddObserver(this, &ScreenDidConnect, UIScreenDidConnectNotification, nullptr);
        center->AddObserver(this, &ScreenDidDisconnect, UIScreenDidDisconnectNotification, nullptr);
    }
    // Screens connected before now send no notification, so they are registered by hand. The main
    // display can be looked up only after this.
    for (size_t i = 0; i < UIScreen::GetScreenCount(); ++i)
        RegisterScreen(UIScreen::GetScreen(i));
    m_MainDisplay = Display(&UIScreen::Main());
}

DisplayManager::~DisplayManager()
{
    // The observer is removed before the connections go, so that no notification reaches a manager
    // being torn down.
    if (NotificationCenter* center = GetDefaultNotificationCenter())
        center->RemoveObserver(this);
    for (Entry& entry : m_Connections)
        VIREL_DELETE(entry.connection, kMemUtility);
}

// Has to run before the first call of Instance, which would otherwise already have made the
// manager and fail the assertion.
void DisplayManager::Initialize()
{
    NSAssert(s_Manager == nullptr, "%s", "[DisplayManager Initialize] called after creating handler");
    s_Manager = VIREL_NEW(DisplayManager, kMemUtility)();
}

// Creates the manager on first use, so a call after Destroy makes a new one.
DisplayManager& DisplayManager::Instance()
{
    if (s_Manager == nullptr)
        s_Manager = VIREL_NEW(DisplayManager, kMemUtility)();
    return *s_Manager;
}

void DisplayManager::Destroy()
{
    if (s_Manager != nullptr)
        VIREL_DELETE(s_Manager, kMemUtility);
    s_Manager = nullptr;
}

// The manager owns the connections. A screen registered twice gets a new connection in the same
// entry, without the window, view or surface of the old one.
void DisplayManager::RegisterScreen(UIScreen* screen)
{
    if (screen == nullptr)
        return;
    DisplayConnection* connection = VIREL_NEW(DisplayConnection, kMemUtility)(screen);
    for (Entry& entry : m_Connections)
    {
        if (entry.screen == screen)
        {
            // The main display pointer is moved to the new connection before the old one is
            // deleted, or it would be left dangling.
            if (m_MainDisplay == entry.connection)
                m_MainDisplay = connection;
            VIREL_DELETE(entry.connection, kMemUtility);
            entry.connection = connection;
            return;
        }
    }
    m_Connections.push_back(Entry{screen, connection});
}

// Compares screen pointers and gives null for a screen that was not registered.
DisplayConnection* DisplayManager::Display(const UIScreen* screen) const
{
    for (const Entry& entry : m_Connections)
        if (entry.screen == screen)
            return entry.connection;
    return nullptr;
}

// The main screen goes in first, which is why its index is 0, and the loop skips it so that it is
// not listed twice. Screens beyond kMaxDisplayCount are left out.
void DisplayManager::UpdateDisplayListInVirel()
{
    const void* list[kMaxDisplayCount];
    uint32_t count = 0;
    list[count++] = &UIScreen::Main();
    for (const Entry& entry : m_Connections)
        if (entry.screen != &UIScreen::Main() && count < kMaxDisplayCount)
            list[count++] = entry.screen;
    UpdateDisplayListFromShell(list, count);
}

// Visits just the connections that have a surface, so the callback can use it without a null
// check.
void DisplayManager::EnumerateDisplays(DisplayFunction function, void* user)
{
    for (size_t i = 0; i < m_Connections.size(); ++i)
        if (m_Connections[i].connection->GetSurface() != nullptr)
            function(*m_Connections[i].connection, user);
}

void DisplayManager::StartFrameRendering()
{
    // The callback is a plain function pointer, so the lambda captures nothing. A record of any
    // other api is passed over, here and in EndFrameRendering.
    EnumerateDisplays(
        [](DisplayConnection& connection, void*)
        {
            if (IsGLESRecord(connection.GetSurface()))
                BeginFrameGLES(connection.GetSurfaceGLES());
            else if (VirelDisplaySurfaceMTL* metal = MetalRecordOf(connection.GetSurface()))
                BeginFrameMTL(metal);
        },
        nullptr);
}

void DisplayManager::EndFrameRendering()
{
    EnumerateDisplays(
        [](DisplayConnection& connection, void*)
        {
            if (IsGLESRecord(connection.GetSurface()))
                FinishFrameGLES(connection.GetSurfaceGLES());
            else if (VirelDisplaySurfaceMTL* metal = MetalRecordOf(connection.GetSurface()))
                FinishFrameMTL(metal);
        },
        nullptr);
}

void DisplayManager::Present()
{
    // Goes through the connections directly, since DisplayConnection::Present deals with a missing
    // surface itself.
    for (size_t i = 0; i < m_Connections.size(); ++i)
        m_Connections[i].connection->Present();
}

// The screen is registered before the engine gets the new list, so the connection exists when the
// engine asks about it.
void DisplayManager::ScreenDidConnect(const Notification& notification, void* user)
{
    DisplayManager* manager = static_cast<DisplayManager*>(user);
    manager->RegisterScreen(const_cast<UIScreen*>(static_cast<const UIScreen*>(notification.object)));
    manager->UpdateDisplayListInVirel();
}

void DisplayManager::ScreenDidDisconnect(const Notification& notification, void* user)
{
    DisplayManager* manager = static_cast<DisplayManager*>(user);
    const UIScreen* screen = static_cast<const UIScreen*>(notification.object);
    for (size_t i = 0; i < manager->m_Connections.size(); ++i)
    {
        Entry& entry = manager->m_Connections[i];
        if (entry.screen != screen)
            continue;
        // Cameras drawing into this display let go of its colour and depth buffers before the
        // connection, and the surface with them, is deleted.
        if (const VirelDisplaySurfaceBase* surface = entry.connection->GetSurface())
            ReleaseCamerasTargetingSurface(surface->engineColorBuffer, surface->engineDepthBuffer);
        VIREL_DELETE(entry.connection, kMemUtility);
        manager->m_Connections.erase(manager->m_Connections.begin() + i);
        // Erasing shifts the later entries and a screen has one entry, so the search ends here.
        break;
    }
    manager->UpdateDisplayListInVirel();
}

// The engine's C functions.

int GetConnectedDisplayCount()
{
    return int(DisplayManager::Instance().GetDisplayCount());
}

// Reports the size of the screen's surface in pixels, building the view and surface first if
// needed. For an unknown screen or a missing surface the outputs stay untouched, so callers should
// set them beforehand.
void QueryDisplaySystemSize(const void* screen, int* width, int* height)
{
    DisplayConnection* connection = ConnectionOf(screen);
    if (connection == nullptr)
        return;
    EnsureDisplayRenderingReady(*connection);
    if (const VirelDisplaySurfaceBase* surface = connection->GetSurface())
    {
        *width = int(surface->systemWidth);
        *height = int(surface->systemHeight);
    }
}

// Reports the size the engine draws at, which may differ from the system size: a display of 1920
// by 1080 may have a target of 1280 by 720. The outputs are left alone in the same cases as above.
void QueryDisplayRenderingSize(const void* screen, int* width, int* height)
{
    DisplayConnection* connection = ConnectionOf(screen);
    if (connection == nullptr)
        return;
    EnsureDisplayRenderingReady(*connection);
    if (const VirelDisplaySurfaceBase* surface = connection->GetSurface())
    {
        *width = int(surface->targetWidth);
        *height = int(surface->targetHeight);
    }
}

int GetMainDisplayIndex()
{
    // Matches UpdateDisplayListInVirel, which puts the main screen first.
    return 0;
}

EAGLContext* MainDisplayContextGLES()
{
    const VirelDisplaySurfaceGLES* surface = MainSurfaceGLES();
    return surface != nullptr ? surface->context : nullptr;
}

EAGLContext* DefaultContextGLES()
{
    return MainDisplayContextGLES();
}

void StartFrameRenderingAllDisplays()
{
    DisplayManager::Instance().StartFrameRendering();
}

void VirelEndFrameRendering()
{
    DisplayManager::Instance().EndFrameRendering();
}

// Releases the engine's surfaces and keeps the records, contexts and queues. With no manager there
// is nothing to release, and none is created for it.
void ReleaseRenderSurfacesAllDisplays()
{
    if (s_Manager == nullptr)
        return;
    s_Manager->EnumerateDisplays(
        [](DisplayConnection& connection, void*)
        {
            if (IsGLESRecord(connection.GetSurface()))
                ReleaseEngineSurfacesGLES(connection.GetSurfaceGLES());
            else if (VirelDisplaySurfaceMTL* metal = MetalRecordOf(connection.GetSurface()))
                ReleaseEngineSurfacesMTL(metal);
        },
        nullptr);
}

// The buffer and queue getters below all start here, so before the main display has a surface they
// give null.
VirelDisplaySurfaceBase* VirelGetMainDisplaySurface()
{
    if (s_Manager == nullptr || s_Manager->GetMainDisplay() == nullptr)
        return nullptr;
    return s_Manager->GetMainDisplay()->GetSurface();
}

RenderSurfaceBase* VirelGetMainDisplayColorBuffer()
{
    const VirelDisplaySurfaceBase* surface = VirelGetMainDisplaySurface();
    return surface != nullptr ? surface->engineColorBuffer : nullptr;
}

RenderSurfaceBase* VirelGetMainDisplayDepthBuffer()
{
    const VirelDisplaySurfaceBase* surface = VirelGetMainDisplaySurface();
    return surface != nullptr ? surface->engineDepthBuffer : nullptr;
}

// Taken from the main display's record, so it is null unless that display uses Metal.
MTLCommandQueue* VirelGetMetalCommandQueue()
{
    const VirelDisplaySurfaceMTL* surface = MetalRecordOf(VirelGetMainDisplaySurface());
    return surface != nullptr ? surface->commandQueue : nullptr;
}

MTLCommandQueue* VirelGetMetalDrawableCommandQueue()
{
    const VirelDisplaySurfaceMTL* surface = MetalRecordOf(VirelGetMainDisplaySurface());
    return surface != nullptr ? surface->drawableCommandQueue : nullptr;
}

// Hands both main display buffers to the engine as its render targets; either may be null if there
// is no surface.
void VirelActivateMainDisplayBuffers()
{
    RestoreMainDisplayRenderTargets(VirelGetMainDisplayColorBuffer(), VirelGetMainDisplayDepthBuffer());
}

// The shell's screen seam.

namespace
{
// The main screen's frames go to the application's window where its back end has one; no pixels:
// the context drew the frame straight into the window.
void ShowFrameInWindow(const uint8_t* rgba, int width, int height, void*)
{
    UIApplication* application = UIApplication::Shared();
    if (application == nullptr)
        return;
    if (rgba == nullptr)
    {
        static std::atomic<bool> s_Said{false};
        // exchange returns the earlier value, so the message is printed once per run, whichever
        // thread gets here first.
        if (!s_Said.exchange(true))
            PrintConsole("Frames are drawn straight into the window.\n");
        application->GetBackend().FrameShownInWindow();
    }
    else
        application->GetBackend().PresentFrame(rgba, width, height);
}

// A Metal frame arrives on the Metal kit's completion thread once its command buffer is done:
// it is written where the command line asks, and waits here for the main thread to show it in
// the window. A frame that arrives while one waits replaces it, unless the waiting one is kept:
// each kept frame is shown in turn and written from the window while it shows that frame.
struct MetalFrameMailbox
{
    struct Frame
    {
        dynamic_array<uint8_t> rgba{kMemUtility};
        int width = 0;
        int height = 0;
        // The layer presented the frame into the window itself: no pixels to copy there; each
        // such frame did show, so they are counted rather than replaced.
        bool inWindow = false;
        // Counts the frames this entry stands for, so that each is reported to the window's back
        // end.
        int shownInWindow = 0;
        // Not empty for a kept frame, and such an entry is not overwritten by later frames.
        core::string kept;
    };
    // Guards the frames and the queued flag, which the completion thread and the main thread both
    // use.
    std::mutex lock;
    std::deque<Frame> frames;
    // True while a call of ShowWaitingMetalFrame is waiting on the main queue, so a burst of
    // frames posts one call and not one each.
    bool queued = false;
};
MetalFrameMailbox s_MetalFrames;

// Runs on the main thread and shows all waiting frames in order of arrival.
void ShowWaitingMetalFrame(void*)
{
    std::deque<MetalFrameMailbox::Frame> frames;
    {
        std::lock_guard<std::mutex> lock(s_MetalFrames.lock);
        // The frames are taken out under the lock and shown after it is released, so a slow window
        // does not hold up the completion thread. The flag is cleared in the same step, so a frame
        // arriving from now on posts a new call.
        frames.swap(s_MetalFrames.frames);
        s_MetalFrames.queued = false;
    }
    for (const MetalFrameMailbox::Frame& frame : frames)
    {
        if (frame.inWindow)
            for (int i = 0; i < frame.shownInWindow; ++i)
                ShowFrameInWindow(nullptr, frame.width, frame.height, nullptr);
        else
            ShowFrameInWindow(frame.rgba.data(), frame.width, frame.height, nullptr);
        // Called before the next frame is shown, because a kept frame is written from the window
        // while it is still there.
        ShowKeptMetalFrameThroughWriter(frame.kept);
    }
}

// user: the layer, when the back end shows frames in a window. A frame the layer presented into
// the window is there already; its kept frame is written from its pixels, since by the time the
// main thread reads the window a later frame may show.
void ShowMetalFrame(const uint8_t* rgba, int width, int height, uint64_t tag, void* user)
{
    const CAMetalLayer* layer = static_cast<const CAMetalLayer*>(user);
    // Without pixels but with a size: the layer presented the frame into the window and nobody
    // wanted it read back.
    const bool inWindow = layer != nullptr && (rgba != nullptr || width > 0) && layer->LastFrameShownInWindow();
    // Writing comes before the early return, so frames are written where asked even if no window
    // shows them.
    const core::string kept = WriteShownMetalFrame(rgba, width, height, tag, inWindow);
    if (layer == nullptr || (rgba == nullptr && !inWindow))
        return;
    std::lock_guard<std::mutex> lock(s_MetalFrames.lock);
    // A new entry is added if none waits, if the last one is kept, or if it is of the other kind.
    // Otherwise the last one is reused. With copied frames A, B and C of which B is kept, B
    // replaces A, C gets its own entry, and B and C are shown.
    if (s_MetalFrames.frames.empty() || !s_MetalFrames.frames.back().kept.empty() ||
        s_MetalFrames.frames.back().inWindow != inWindow)
        s_MetalFrames.frames.emplace_back();
    MetalFrameMailbox::Frame& frame = s_MetalFrames.frames.back();
    frame.inWindow = inWindow;
    // Two frames in a row that the layer showed itself share one entry with a count of 2. A copied
    // frame uses no count.
    frame.shownInWindow = inWindow ? frame.shownInWindow + 1 : 0;
    frame.width = width;
    frame.height = height;
    frame.kept = kept;
    if (inWindow)
        frame.rgba.clear();
    else
    {
        // The window takes rows bottom first, as OpenGL ES frames come.
        const size_t rowBytes = size_t(width) * 4;
        // Four bytes per pixel, so 2 by 3 pixels take 24 bytes. The loop below writes every row,
        // so the memory need not be cleared first.
        frame.rgba.resize_uninitialized(rowBytes * size_t(height));
        // Turns the rows upside down: with a height of 3, row 0 of the source lands in row 2.
        for (int y = 0; y < height; ++y)
            std::memcpy(frame.rgba.data() + size_t(height - 1 - y) * rowBytes, rgba + size_t(y) * rowBytes, rowBytes);
    }
    // The flag takes the result of the posting, so if that fails the next frame tries again.
    if (!s_MetalFrames.queued)
        s_MetalFrames.queued = MainQueueAsync(&ShowWaitingMetalFrame, nullptr);
}

bool WantsMetalFramePixels(uint64_t tag, void*)
{
    return MetalFrameWantsPixels(tag);
}

// Gives the main display the application's window and view and connects the layer's frames to the
// window. The manager must already have found the main screen.
void CreateMainDisplay(UIWindow* window, UIView* view)
{
    DisplayManager::Instance().GetMainDisplay()->CreateWithWindowAndView(window, view);
    if (CAEAGLLayer* layer = LayerOfView(view))
    {
        layer->SetPresentHandler(&ShowFrameInWindow, nullptr);
        UIApplication* application = UIApplication::Shared();
        // The native window is handed over only if contexts can draw into it. Otherwise the frames
        // come to the present handler as pixels.
        if (application != nullptr && EAGLContext::DrawsIntoWindows())
            layer->SetWindow(application->GetBackend().GetNativeWindow());
    }
    if (CAMetalLayer* layer = MetalLayerOfView(view))
    {
        UIApplication* application = UIApplication::Shared();
        const bool window = application != nullptr && application->GetBackend().ShowsFrames();
        // The layer is passed as user only if the back end shows frames. With null, ShowMetalFrame
        // writes what is asked for and queues nothing.
        layer->SetPresentHandler(&ShowMetalFrame, window ? layer : nullptr);
        // The layer presents its drawables into the window through a swapchain of it, which costs
        // less than reading each back and copying it in, unless the copy is asked for.
        const bool surface = window && !IsCommandLineSwitchSet("window-copy");
        // With 0 the layer has no window to present into, and its frames are copied there through
        // the mailbox instead.
        layer->SetWindow(surface ? application->GetBackend().GetNativeWindow() : 0);
        // Frames that go into the window are read back only where they are written.
        layer->SetPixelsWanted(surface ? &WantsMetalFramePixels : nullptr, nullptr);
    }
}

void UpdateDisplayListInEngine()
{
    DisplayManager::Instance().UpdateDisplayListInVirel();
}

// The setup shared by all displays of an api runs before the main display's record is created, as
// the record takes its device or context from it. OpenGL ES is set up only if a main context
// exists.
void InitMainDisplayRendering()
{
    const int api = VirelSelectedRenderingAPI();
    if ((api == 2 || api == 3) && VirelGetMainEAGLContext() != nullptr)
        InitRenderingGLES();
    else if (api == 4)
        InitRenderingMTL();
    DisplayManager::Instance().GetMainDisplay()->InitRendering();
}

// Gathers the engine's present settings in the order of the structure's fields. A size left at -1
// makes RecreateSurface use the system size.
RenderingSurfaceParams EngineSurfaceWishes()
{
    int32_t width = -1;
    int32_t height = -1;
    GetRequestedRenderingSize(width, height);
    return RenderingSurfaceParams{GetDisplayAntiAliasing(0),
                                  width,
                                  height,
                                  IsLinearColorSpace() ? 1 : 0,
                                  UsesWideColorGamut() ? 1 : 0,
                                  GetMetalFramebufferOnly() ? 1 : 0,
                                  GetDisableDepthAndStencilBuffers() ? 1 : 0,
                                  0};
}

void RecreateMainDisplaySurfaceIfNeeded()
{
    const VirelDisplaySurfaceBase* surface = DisplayManager::Instance().GetMainDisplay()->GetSurface();
    if (surface == nullptr)
        return;
    const RenderingSurfaceParams wishes = EngineSurfaceWishes();
    // The sample count is compared only where multisampling is available, since the record
    // otherwise holds 0 and a wish for 4 would never match.
    const bool same = surface->targetWidth == uint32_t(wishes.renderW) &&
                      surface->targetHeight == uint32_t(wishes.renderH) &&
                      surface->noDepthStencil == wishes.noDepthStencil &&
                      (!MsaaAvailable(*surface) || surface->sampleCount == wishes.sampleCount) &&
                      surface->srgb == wishes.srgb && surface->wideColor == wishes.wideColor;
    if (!same)
    {
        // The rebuild goes through the view, so without a view nothing happens.
        if (VirelView* view = GetAppVirelView())
            view->RecreateRenderingSurface();
    }
}

// Rebuilds the main surface with the plugin delegate called on both sides. The engine learns of
// the new buffers before the second call, so the delegate then finds it up to date.
void RecreateMainDisplaySurface()
{
    DisplayConnection& main = *DisplayManager::Instance().GetMainDisplay();
    RenderingSurfaceParams wishes = EngineSurfaceWishes();
    // The delegate gets a pointer to the wishes, so changes it makes reach the rebuild.
    if (RenderPluginDelegate* delegate =
            VirelRenderDelegateFor(RenderPluginDelegate::kBeforeMainDisplaySurfaceRecreate))
        delegate->OnBeforeMainDisplaySurfaceRecreate(&wishes);
    main.RecreateSurface(wishes);
    if (const VirelDisplaySurfaceBase* surface = main.GetSurface())
        OnMainDisplaySurfaceRecreated(surface->engineColorBuffer, surface->engineDepthBuffer);
    if (RenderPluginDelegate* delegate = VirelRenderDelegateFor(RenderPluginDelegate::kAfterMainDisplaySurfaceRecreate))
        delegate->OnAfterMainDisplaySurfaceRecreate();
}

void PresentAllDisplays()
{
    DisplayManager::Instance().Present();
}

// The main display's context around a frame, the previous one back after it.
EAGLContext* s_ContextBeforeFrame = nullptr;
// Remembers for the end of the scope whether its beginning switched contexts. There is one saved
// context, so scopes must not be nested.
bool s_FrameScopeSwitched = false;

// Switches only if the main display has an OpenGL ES context that is not current already. The
// shell's change is also reported to the engine, to keep its idea of the current context right.
void BeginMainDisplayFrameScope()
{
    EAGLContext* context = MainDisplayContextGLES();
    s_ContextBeforeFrame = EAGLContext::GetCurrent();
    s_FrameScopeSwitched = context != nullptr && context != s_ContextBeforeFrame;
    if (s_FrameScopeSwitched)
    {
        EAGLContext::SetCurrent(context);
        SetGLESContextFromShell(context);
    }
}

void EndMainDisplayFrameScope()
{
    // Without a switch there is nothing to restore. The flag is cleared below, so a second call
    // does nothing.
    if (!s_FrameScopeSwitched)
        return;
    s_FrameScopeSwitched = false;
    EAGLContext::SetCurrent(s_ContextBeforeFrame);
    SetGLESContextFromShell(s_ContextBeforeFrame);
}
} // namespace

// The functions set here are local to this source file, so the shell reaches them through these
// pointers and this must run before it uses them.
void InstallDisplayManagerSeams()
{
    ScreenSeam& seam = GetScreenSeam();
    seam.createMainDisplay = &CreateMainDisplay;
    seam.updateDisplayListInEngine = &UpdateDisplayListInEngine;
    seam.initMainDisplayRendering = &InitMainDisplayRendering;
    seam.recreateMainDisplaySurfaceIfNeeded = &RecreateMainDisplaySurfaceIfNeeded;
    seam.recreateMainDisplaySurface = &RecreateMainDisplaySurface;
    seam.presentAllDisplays = &PresentAllDisplays;
    seam.beginMainDisplayFrameScope = &BeginMainDisplayFrameScope;
    seam.endMainDisplayFrameScope = &EndMainDisplayFrameScope;
}

void FillDisplayManagerMetalSlots(ShellSlots& slots)
{
    slots.getMetalCommandQueue = &VirelGetMetalCommandQueue;
    slots.getMetalDrawableCommandQueue = &VirelGetMetalDrawableCommandQueue;
    slots.getMainDisplayColorBuffer = &VirelGetMainDisplayColorBuffer;
    slots.getMainDisplayDepthBuffer = &VirelGetMainDisplayDepthBuffer;
    slots.activateMainDisplayBuffers = &VirelActivateMainDisplayBuffers;
    // The slot takes an untyped pointer, so a lambda casts it. The surface passed must be a Metal
    // record, as nothing checks it here.
    slots.acquireDrawableTexture = [](void* surface)
    { return AcquireDrawableTextureMTL(static_cast<VirelDisplaySurfaceMTL*>(surface)); };
    slots.startFrameRenderingAllDisplays = &StartFrameRenderingAllDisplays;
    slots.endFrameRenderingAllDisplays = &VirelEndFrameRendering;
}
