#pragma once
// The platform layer's OpenGL ES services to the graphics device: the rendering API selected
// at start-up, the master GL context (made through the GLES kit for that API on first use and
// kept until released), the current-context query, the context-lost and usable queries, the
// device's physical memory. Main thread, except the current-context query and
// ClearCurrentGLContext, which act on the calling thread.

class EAGLContext;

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

// Makes the master context for the selected API when there is none (none for Metal or no
// API), makes it current on the calling thread and answers whether it exists.
bool AcquireMasterGLContext();
// Makes the master context current, acquiring it first when there is none; always true.
bool MakeMasterGLContextCurrent();
// Leaves no context current on the calling thread.
void ClearCurrentGLContext();
// Destroys the master context and what the platform layer made in it; the next acquire makes
// a new one.
void ReleaseMasterGLContextObjects();
EAGLContext* GetMasterGLContext();

// A context is never lost on this platform: lost := false, and the query succeeds.
bool QueryGLContextLost(bool& lost);
bool IsGLDeviceUsable();

// Physical memory in MB (sysconf), read once and cached.
int GetPhysicalMemoryMB();

// Adds the start-up record that hands the GL layer the memory query.
void RegisterMasterGLContextRecords();
