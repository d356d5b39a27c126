#pragma once
// The application shell's functions that the engine side calls, in one record of slots. The
// shell's main installs the record before anything else runs; the engine reads it through
// GetShellSlots. A slot the shell leaves empty (null) is skipped by its caller, which then does
// what the slot's comment says. Adding a slot is adding one member. Main thread, unless a slot
// says otherwise.

class EAGLContext;
class MTLBundle;
class MTLCommandQueue;
class MTLDevice;
class MTLTexture;
class UIView;
class UIViewController;

struct RenderSurfaceBase;

// The frame counters the graphics device hands to the present callback; the shell does not
// read them.
struct VirelFrameStats
{
    unsigned long long counters[9];
    int values[2];
    unsigned long long gpuTime;
    int moreValues[3];
    unsigned long long frameTime;
    int lastValues[8];
};

struct ShellSlots
{
    // After a frame that asked to exit, once the engine is shut down: the shell's quit handler,
    // or the end of the process with status 0 (empty: the process exits with 0).
    void (*quitApplication)();
    // After a frame that asked to quit without exiting, once the engine is shut down.
    void (*stopDisplayLink)();
    // The rendering interface the shell chose: 0 none, 2 OpenGL ES 2, 3 OpenGL ES 3, 4 Metal
    // (empty: 0).
    int (*selectedRenderingApi)();
    // From the graphics device's creation: the main display's surface record, then the
    // device is ready.
    void (*initMainDisplayRendering)();
    void (*gfxInited)();
    // From the device's end of frame (the render thread's, with threaded rendering).
    void (*present)(const VirelFrameStats* stats);
    // The target frame rate changed; 0 or less: the engine's target.
    void (*framerateChange)(int framesPerSecond);
    // Device motion and game controllers (empty: nothing is read).
    void (*startMotionUpdates)();
    void (*pollDeviceMotion)();
    void (*pollGameControllers)();
    // The end of the program after a managed exception nothing caught; does not return
    // (empty: the engine's own trap, Runtime/Core/Utilities/TrapProgram.h).
    void (*trapProgram)();
    // The view the engine draws into, whose coordinates some touches are read in (empty: null).
    UIView* (*getAppVirelView)();
    // Facts of the installation and the device (empty: no fallback font names, no backup flag,
    // no vendor identifier, no system version, no documents folder, the oldest generation 0).
    const char* const* (*getSystemFallbackFontNames)();
    bool (*setFileBackupExclusion)(const char* path, bool exclude);
    const char* (*getVendorIdentifier)();
    const char* (*getSystemVersion)();
    const char* (*getDocumentsPath)();
    int (*getDeviceGeneration)();
    // Whether the device model shows wide colour on this system version (empty: it does not).
    bool (*deviceSupportsWideColor)();
    // The application delegate's root view controller, on which the game service's screens are
    // shown (empty: null, and those screens are not shown).
    UIViewController* (*getRootViewController)();
    // The engine's enabled orientations changed: the autorotating view controller refreshes
    // them (empty: nothing).
    void (*refreshAutorotation)();
    // The system (screen) and rendering size in pixels of a display the shell listed, its
    // surface made first when it has none; an unknown display leaves the outputs (empty: they
    // stay as they are).
    void (*queryDisplaySystemSize)(const void* display, int* width, int* height);
    void (*queryDisplayRenderingSize)(const void* display, int* width, int* height);
    // The OpenGL ES context the shell made when it chose the rendering interface, and the
    // context of the main display's surface (empty: null; the platform layer then makes a
    // context of its own for the selected interface).
    EAGLContext* (*getMainEAGLContext)();
    EAGLContext* (*getMainDisplayContext)();
    // At engine shutdown, while the graphics device still exists: the engine render surfaces
    // of every display are destroyed (empty: nothing).
    void (*releaseRenderSurfacesAllDisplays)();
    // Metal: the device and the framework bundle the shell took when it chose the interface
    // (empty: none, and the kit's bundle), the main display's two command queues and its
    // engine colour and depth surfaces (empty: none), that pair made the current targets, the
    // drawable's texture of a display's surface record (empty: none), and the frame start and
    // end of every display (empty: nothing). The device's thread calls all but the first two.
    MTLDevice* (*getMetalDevice)();
    const MTLBundle* (*getMetalBundle)();
    MTLCommandQueue* (*getMetalCommandQueue)();
    MTLCommandQueue* (*getMetalDrawableCommandQueue)();
    RenderSurfaceBase* (*getMainDisplayColorBuffer)();
    RenderSurfaceBase* (*getMainDisplayDepthBuffer)();
    void (*activateMainDisplayBuffers)();
    MTLTexture* (*acquireDrawableTexture)(void* displaySurface);
    void (*startFrameRenderingAllDisplays)();
    void (*endFrameRenderingAllDisplays)();
};

// The end of the program after a managed exception nothing caught, once its report is written:
// the shell's trap, or the engine's own trap when the slot is empty or returns.
[[noreturn]] void TrapProgramFromEngine();

// Copies the record; a second call replaces it, and null empties every slot.
void InstallShellSlots(const ShellSlots* slots);
const ShellSlots& GetShellSlots();
