#pragma once
// The displays the engine renders to: one connection per screen, holding that screen's window,
// view and rendering surface record (owned). The main screen's connection is built around the
// application's window and rendering view; another screen gets a window and view of its own
// when the engine first asks for its size. The manager tells the engine which screens exist,
// main screen first (at most 8), follows screens connecting and disconnecting (a disconnect
// hands the display's surfaces back from the cameras before the list shrinks), and runs the
// per-frame operations over every display with a surface. A screen is passed to and from the
// engine as its UIScreen pointer. Main thread, except Present and the frame calls, which run
// on the thread that drives the graphics device (the main thread with OpenGL ES). The main
// screen's frames show in the application's window where its back end has one: OpenGL ES
// frames at once, Metal frames once the layer has them, on the main thread.

#include "Classes/Virel/DisplaySurface.h"
#include "Kits/UIKit/UIGeometry.h"
#include "Runtime/Core/Containers/DynamicArray.h"

class EAGLContext;
class MTLCommandQueue;
class UIScreen;
class UIView;
class UIWindow;
struct Notification;

class DisplayConnection
{
public:
    // Binds the screen, in its preferred mode without overscan compensation.
    explicit DisplayConnection(UIScreen* screen);
    ~DisplayConnection();
    DisplayConnection(const DisplayConnection&) = delete;
    DisplayConnection& operator=(const DisplayConnection&) = delete;

    // Adopts an existing window and view (the main screen); the connection does not own them.
    void CreateWithWindowAndView(UIWindow* window, UIView* view);
    // A window and view of the connection's own for a secondary screen (a failed assertion on
    // the main screen); nothing when it has a view.
    void CreateView(bool forRendering, bool showRightAway = true);
    void ShouldShowWindow(bool show);
    // The surface record for the selected interface; nothing when it exists.
    void InitRendering();
    // Rebuilds what the new wishes need (system, target, depth, engine surfaces, each only when
    // its inputs changed), then marks the display's size stale for the engine.
    void RecreateSurface(const RenderingSurfaceParams& params);
    // A new rendering size, applied after the next present.
    void RequestRenderingResolution(const CGSize& pixels);
    void Present();

    UIScreen* GetScreen() const { return m_Screen; }
    UIWindow* GetWindow() const { return m_Window; }
    UIView* GetView() const { return m_View; }
    CGSize GetScreenSize() const { return m_ScreenSize; }
    VirelDisplaySurfaceBase* GetSurface() const { return m_Surface; }
    // The record as its OpenGL ES form; a Metal record is a failed assertion.
    VirelDisplaySurfaceGLES* GetSurfaceGLES() const;
    // The record as its Metal form; an OpenGL ES record is a failed assertion.
    VirelDisplaySurfaceMTL* GetSurfaceMTL() const;

private:
    bool m_NeedRecreateSurface = false;
    CGSize m_RequestedRenderingSize = {-1.0, -1.0};
    UIScreen* m_Screen;
    UIWindow* m_Window = nullptr;
    UIView* m_View = nullptr;
    bool m_OwnsWindowAndView = false;
    CGSize m_ScreenSize = {0.0, 0.0};
    VirelDisplaySurfaceBase* m_Surface = nullptr;
};

class DisplayManager
{
public:
    // Creates the manager (a second call is a failed assertion).
    static void Initialize();
    // The manager, created on first use.
    static DisplayManager& Instance();
    // Frees the manager and its connections (the end of the process, tests).
    static void Destroy();

    DisplayConnection* GetMainDisplay() const { return m_MainDisplay; }
    size_t GetDisplayCount() const { return m_Connections.size(); }
    // Adds a new connection for the screen, replacing any earlier one.
    void RegisterScreen(UIScreen* screen);
    bool DisplayAvailable(const UIScreen* screen) const { return Display(screen) != nullptr; }
    DisplayConnection* Display(const UIScreen* screen) const;
    // The main screen, then the other screens in connection order, at most 8.
    void UpdateDisplayListInVirel();
    typedef void (*DisplayFunction)(DisplayConnection& connection, void* user);
    // Every connection that has a surface.
    void EnumerateDisplays(DisplayFunction function, void* user);
    void StartFrameRendering();
    void EndFrameRendering();
    void Present();

    // Made and freed only through Initialize, Instance and Destroy.
    DisplayManager();
    ~DisplayManager();
    DisplayManager(const DisplayManager&) = delete;
    DisplayManager& operator=(const DisplayManager&) = delete;

private:
    static void ScreenDidConnect(const Notification& notification, void* manager);
    static void ScreenDidDisconnect(const Notification& notification, void* manager);

    struct Entry
    {
        UIScreen* screen;
        DisplayConnection* connection;
    };
    dynamic_array<Entry> m_Connections;
    DisplayConnection* m_MainDisplay = nullptr;
};

// The engine's C functions over the displays.
int GetConnectedDisplayCount();
// Prepares the display (window, view and surface made when missing), then its system or
// rendering size in pixels; nothing for a null or unknown screen.
void QueryDisplaySystemSize(const void* screen, int* width, int* height);
void QueryDisplayRenderingSize(const void* screen, int* width, int* height);
int GetMainDisplayIndex();
EAGLContext* MainDisplayContextGLES();
EAGLContext* DefaultContextGLES();
void StartFrameRenderingAllDisplays();
void VirelEndFrameRendering();
// The engine render surfaces of every display with a surface are destroyed.
void ReleaseRenderSurfacesAllDisplays();
// The main display's surface record; null before it exists (or without a manager).
VirelDisplaySurfaceBase* VirelGetMainDisplaySurface();
RenderSurfaceBase* VirelGetMainDisplayColorBuffer();
RenderSurfaceBase* VirelGetMainDisplayDepthBuffer();
void VirelActivateMainDisplayBuffers();
// The main display's two Metal command queues; null without a Metal record.
MTLCommandQueue* VirelGetMetalCommandQueue();
MTLCommandQueue* VirelGetMetalDrawableCommandQueue();
// The screen's scale for a screen (1 when it answers none).
float ScreenScaleFactor(const UIScreen& screen);
// Installs the display manager into the shell's screen seam and the engine's shell slots.
void InstallDisplayManagerSeams();
struct ShellSlots;
// The Metal slots the display manager answers: queues, the main display's engine buffers,
// drawables and the frame start and end of every display.
void FillDisplayManagerMetalSlots(ShellSlots& slots);
