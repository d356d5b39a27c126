#pragma once
// The OpenGL ES rendering surface of a display: the shell's GL objects that tie rendering to
// the screen (the layer-backed colour renderbuffer and its framebuffer, an optional offscreen
// target at another size, an optional multisampled colour buffer, the depth buffer) and the
// engine render surfaces over them. At present time multisampling is resolved, the target is
// copied into the system buffers through the engine, what need not be stored is discarded and
// the renderbuffer is presented. Every GL call runs with the record's context current and the
// previous context restored afterwards. Capabilities are asked of the context at run time
// (InitRenderingGLES): on OpenGL ES 3 everything exists; on OpenGL ES 2 each extension decides.
// Main thread (the OpenGL ES device is never threaded). No GL error is queried.

#include "Classes/Virel/DisplaySurface.h"

class EAGLContext;

// The capabilities, set by InitRenderingGLES from the main context's interface and extensions.
struct GlesSurfaceCaps
{
    bool discardAvailable;
    bool msaaAvailable;
    bool packedDepthStencilAvailable;
};
const GlesSurfaceCaps& GetGlesSurfaceCaps();
// Makes the main context current, asks it and restores the previous context; the selected
// interface must be OpenGL ES (2 or 3), else a failed assertion.
void InitRenderingGLES();

// A context of the given context's interface and share group; without one, of the interface
// alone.
EAGLContext* MakeSharedEAGLContext(EAGLContext* context, int api);
void SetCurrentContextEAGL(EAGLContext* context);
EAGLContext* GetCurrentContextEAGL();

// Makes a context current for a scope, telling the engine, and restores the previous one at
// its end; the surface form takes the record's context (none for a Metal record).
class EAGLContextScope
{
public:
    explicit EAGLContextScope(EAGLContext* context);
    explicit EAGLContextScope(const VirelDisplaySurfaceGLES& surface);
    ~EAGLContextScope();
    EAGLContextScope(const EAGLContextScope&) = delete;
    EAGLContextScope& operator=(const EAGLContextScope&) = delete;

private:
    void Enter(EAGLContext* context);
    EAGLContext* m_Previous = nullptr;
    bool m_Switched = false;
};

void BuildSystemFramebufferGLES(VirelDisplaySurfaceGLES* surface);
void ReleaseSystemFramebufferGLES(VirelDisplaySurfaceGLES* surface);
void BuildTargetFramebufferGLES(VirelDisplaySurfaceGLES* surface);
void ReleaseTargetFramebufferGLES(VirelDisplaySurfaceGLES* surface);
void BuildDepthBufferGLES(VirelDisplaySurfaceGLES* surface);
void ReleaseDepthBufferGLES(VirelDisplaySurfaceGLES* surface);
void BuildEngineSurfacesGLES(VirelDisplaySurfaceGLES* surface);
void ReleaseEngineSurfacesGLES(VirelDisplaySurfaceGLES* surface);
// Resolve, copy to the system buffers, discard.
void PreparePresentGLES(VirelDisplaySurfaceGLES* surface);
void PresentSurfaceGLES(VirelDisplaySurfaceGLES* surface);
void BeginFrameGLES(VirelDisplaySurfaceGLES* surface);
void FinishFrameGLES(VirelDisplaySurfaceGLES* surface);

// How many times each build function ran (for diagnostics and tests).
struct GlesSurfaceBuildCounts
{
    int system;
    int target;
    int depth;
    int engine;
};
const GlesSurfaceBuildCounts& GetGlesSurfaceBuildCounts();
