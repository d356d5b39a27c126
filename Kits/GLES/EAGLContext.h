#pragma once
// EAGLContext: an OpenGL ES context of level 2 or 3 on Mesa's EGL, with no surface of its own
// (frames go to frame buffers the engine makes) but the window it presents into, if any. Contexts made with a share
// group share their objects with it. Create answers null, with the reason logged once per process, when EGL has no
// headless display or no context of that level can be made. The display is Mesa's software device
// (EGL_EXT_platform_device, the device reporting EGL_MESA_device_software), so frames rasterise on the CPU even where a
// GPU driver is installed; where EGL offers no such device it is the surfaceless platform. Contexts are made without a
// frame-buffer configuration where EGL allows it. The display is opened on first use and stays open until the runtime's
// cleanup closes it (closing it earlier would unload Mesa's driver and end its rasteriser threads under contexts still
// in use). A context is current on one thread at a time; SetCurrent(null) leaves none current on the calling thread.
// Where the frames are to show in a window, PreferWindowDisplay before the first context opens
// the display on the X server instead (still rasterising on the CPU, as headless), so that a
// context can draw straight into an X window; where the X display does not start, the headless
// display serves, with one logged line saying why, and frames are then copied into the window.

#include <cstdint>

class EAGLDrawable;

// The current-context handle: the context's address, or kNoContextHandle when none is current.
typedef uint64_t EAGLContextHandle;
const EAGLContextHandle kNoContextHandle = 0xdeaddeaddeaddeadull;

class EAGLContext
{
public:
    enum API
    {
        kAPIOpenGLES2 = 2,
        kAPIOpenGLES3 = 3,
    };

    // Null for other levels.
    static EAGLContext* Create(int api, EAGLContext* shareGroup = nullptr);
    static void Destroy(EAGLContext* context);
    static bool SetCurrent(EAGLContext* context);
    static EAGLContext* GetCurrent();
    // GetCurrent as a handle.
    static EAGLContextHandle GetCurrentHandle();
    // Once every context is destroyed: terminates the display and releases the calling thread's
    // EGL state, so that Mesa's threads end before the process does; the next Create opens it
    // again. While a context lives the display stays open. Called on the main thread by the
    // runtime's cleanup.
    static void CloseDisplay();
    // Before the first context (or after CloseDisplay): the next display opened is the X
    // server's of DISPLAY, so that contexts can draw into its windows.
    static void PreferWindowDisplay();
    // Whether the open display is a window system's (PreferWindowDisplay took).
    static bool DrawsIntoWindows();

    int GetAPI() const { return m_API; }
    // Gives the renderbuffer bound to GL_RENDERBUFFER storage from the drawable (RGBA8 at its
    // pixel size) and remembers the pair; a null drawable drops the storage (a zero-sized one).
    // False with nothing bound, for another target or a drawable of no size.
    bool RenderbufferStorageFromDrawable(unsigned target, EAGLDrawable* drawable);
    // Presents the renderbuffer bound to GL_RENDERBUFFER to its drawable: its pixels are read
    // back and handed over. False when the bound renderbuffer has no drawable storage.
    bool PresentRenderbuffer(unsigned target);
    // Shows the colour of the framebuffer (its first width x height pixels) in the X window,
    // scaled to the window's size, and swaps the window's buffers; the context must be current
    // on the calling thread, and the bindings are left as they were. The context keeps a surface
    // of the window from the first call and is current with it from then on. False where the
    // display draws into no windows, or (logged once for the context, with the reason) where EGL
    // refuses the window: the caller then shows the frame another way.
    bool PresentFramebufferToWindow(unsigned framebuffer, int width, int height, unsigned long window);
    // The EGL context handle.
    void* GetNativeContext() const { return m_Context; }

private:
    EAGLContext(int api, void* context) : m_API(api), m_Context(context) {}
    // The window surface goes (made current without it when it is current).
    void DropWindowSurface();

    int m_API;
    void* m_Context;
    void* m_WindowSurface = nullptr;
    unsigned long m_SurfaceWindow = 0;
    bool m_WindowRefused = false;
    static constexpr int kMaxDrawableStorages = 8;
    struct DrawableStorage
    {
        unsigned renderbuffer;
        EAGLDrawable* drawable;
    };
    DrawableStorage m_Storages[kMaxDrawableStorages] = {};
};
