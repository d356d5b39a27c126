#pragma once
// The platform layer's OpenGL ES services to the graphics device: the rendering API selected
// at start-up, the master GL context, the current-context query, the context-lost and usable
// queries, the blitter that copies an image rendered at another size onto a display, and the
// device queries (system version as a number, physical memory, the video-memory estimate).
//
// The master context is the one the shell made when it chose the rendering interface (its
// slot, Runtime/iOS/ShellSlots.h); acquiring it lets the shell build the main display's surface
// and makes that display's context (of the master's share group) current. Without a shell
// (tools, tests of the GL layer) the platform layer makes a context of its own for the selected
// API, kept until released. Main thread, except the current-context query and
// ClearCurrentGLContext, which act on the calling thread; the cached query values are written
// without a lock (concurrent first calls compute the same value).

class EAGLContext;
class GLBlitter;

enum RenderingAPI
{
    kRenderingAPINone = 0,
    kRenderingAPIOpenGLES2 = 2,
    kRenderingAPIOpenGLES3 = 3,
    kRenderingAPIMetal = 4,
};

// The API chosen by SelectRenderingAPI, else the shell's choice (its slot), else OpenGL ES 3.
int GetSelectedRenderingAPI();
// Overrides the shell's choice (tests select OpenGL ES 2 this way); kRenderingAPINone undoes it.
void SelectRenderingAPI(int api);

// The EAGL context current on the calling thread, null when none.
EAGLContext* GetCurrentEAGLContext();

// The device's start: takes the shell's context (or makes one, without a shell, when there is
// none yet: none for Metal or no API), lets the shell build the main display's surface, makes
// the display's context current (the master's when the display has none), forgets the blitter
// of an earlier device and answers whether the master context exists.
bool AcquireMasterGLContext();
// Makes the display context current, fetching it first when still unknown (acquiring the
// master when there is none); always true.
bool MakeMasterGLContextCurrent();
// Leaves no context current on the calling thread.
void ClearCurrentGLContext();
// The device's end: frees the blitter's GL objects, and the master context when the platform
// layer made it (the shell's stays the shell's); the next acquire starts again.
void ReleaseMasterGLContextObjects();
EAGLContext* GetMasterGLContext();
// The context of the main display's surface, or the master context when it has none.
EAGLContext* GetDisplayGLContext();

// A context is never lost on this platform: lost := false, and the query succeeds.
bool QueryGLContextLost(bool& lost);
bool IsGLDeviceUsable();

// The blitter that draws a texture over a display's system buffers, prepared on first use with
// alpha forced to 1 and the linear-to-sRGB conversion when the project renders in linear colour
// and the device can write sRGB. Null while no GL layer exists (no context current with it).
GLBlitter* GetPresentBlitter();

// The system version as major * 10000 + minor * 100 + patch (missing parts 0): the shell's
// version text, or kDefaultOSVersionNumber when the shell gives none that parses; computed once
// and kept. The shell decides its rendering interfaces from the same text (Metal from 8.0,
// OpenGL ES 3 from 7.0); the default, like the device kit's version, allows each of them.
enum
{
    kDefaultOSVersionNumber = 100300
};
int GetOSVersionNumber();
// Puts a version in place of the kept one (tests); 0 forgets it, so that the next call reads the
// shell's text again.
void SetOSVersionNumber(int number);
// The same for any version text: "10.3" is 100300, "9.0.2" is 90002, text without a number 0.
int ParseVersionNumber(const char* version);
// The machine's memory in MB: the kernel's total (sysinfo), else the free, active and inactive
// memory of "/proc/meminfo"; kept once it is not 0; 0 when neither answers.
int GetPhysicalMemoryMB();
// What a "/proc/meminfo" text gives: its "MemFree:", "Active:" and "Inactive:" lines (kB)
// summed, in MB; 0 for a null text or one without those lines.
int PhysicalMemoryFromMeminfo(const char* text);
// A quarter of the physical memory rounded up to a power of two (2048 MB: 512, 1000 MB: 256).
int GetVideoMemoryMB();

// Adds the start-up record that hands the GL layer and the graphics device the memory query, and
// the graphics device the release of the screen's lower-resolution blit texture.
void RegisterMasterGLContextRecords();
