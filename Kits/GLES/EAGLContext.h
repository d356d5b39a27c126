#pragma once
// EAGLContext: an OpenGL ES context of level 2 or 3 on Mesa's EGL, with no surface of its own
// (frames go to frame buffers the engine makes). Contexts made with a share group share their
// objects with it. Create answers null, with the reason logged once per process, when EGL has
// no headless display or no context of that level can be made. The display is Mesa's software
// device (EGL_EXT_platform_device, the device reporting EGL_MESA_device_software), so frames
// rasterise on the CPU even where a GPU driver is installed; where EGL offers no such device
// it is the surfaceless platform. Contexts are made without a frame-buffer configuration where
// EGL allows it. The display is opened on first use and stays open until the runtime's cleanup
// closes it (closing it earlier would unload Mesa's driver and end its rasteriser threads under
// contexts still in use). A context is current on one thread at a time; SetCurrent(null) leaves
// none current on the calling thread.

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

    int GetAPI() const { return m_API; }
    // Gives the renderbuffer bound to GL_RENDERBUFFER storage from the drawable (RGBA8 at its
    // pixel size) and remembers the pair; a null drawable drops the storage (a zero-sized one).
    // False with nothing bound, for another target or a drawable of no size.
    bool RenderbufferStorageFromDrawable(unsigned target, EAGLDrawable* drawable);
    // Presents the renderbuffer bound to GL_RENDERBUFFER to its drawable: its pixels are read
    // back and handed over. False when the bound renderbuffer has no drawable storage.
    bool PresentRenderbuffer(unsigned target);
    // The EGL context handle.
    void* GetNativeContext() const { return m_Context; }

private:
    EAGLContext(int api, void* context) : m_API(api), m_Context(context) {}
    int m_API;
    void* m_Context;
    static constexpr int kMaxDrawableStorages = 8;
    struct DrawableStorage
    {
        unsigned renderbuffer;
        EAGLDrawable* drawable;
    };
    DrawableStorage m_Storages[kMaxDrawableStorages] = {};
};
