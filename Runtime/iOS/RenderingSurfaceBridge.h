#pragma once
// The engine's side of the shell's rendering surfaces: the questions the shell asks when it
// builds a display's surface, the engine render-surface records it wraps its buffers in, the
// back buffer before presenting, and the OpenGL ES bookkeeping it forwards to the device. With
// no graphics device the records cannot exist: the surface calls answer null and the rest do
// nothing. With an OpenGL ES device the records are the device's own (its GL surface records):
// a shell texture is entered in the device-texture table under the record's texture id, and
// the shell's framebuffers reach the frame-buffer cache of the current context through the
// source the device installs (without one the cache is not told, and the device binds its own
// framebuffers). With a Metal device the records are the device's Metal records: the shell's
// texture is entered in the device's texture map under the record's texture id and held by the
// record. Main thread (the thread that owns the shell's rendering), except the Metal frame's
// calls, which run on the thread that owns the Metal device.

#include <cstdint>

class EAGLContext;
class FramebufferManagerGLES;
class MTLTexture;
struct RenderSurfaceBase;

// The size of a shell surface: {width, height, 1, samples, 1 (back buffer)}.
struct RenderSurfaceDescription
{
    int32_t width;
    int32_t height;
    int32_t depth;
    int32_t samples;
    int32_t backBuffer;
};

// The quality level's anti-aliasing samples when quality settings exist, else the fallback;
// clamped to 0..4.
int GetDisplayAntiAliasing(int fallback);
// The screen manager's requested rendering size, each part the current screen size when not
// positive.
void GetRequestedRenderingSize(int32_t& width, int32_t& height);
bool IsLinearColorSpace();
bool UsesWideColorGamut();
bool GetMetalFramebufferOnly();
bool GetDisableDepthAndStencilBuffers();
// The engine's colour-gamut choice: sRGB (0) always; Display P3 (3) where the device model
// shows wide colour and the graphics device can write it; nothing else.
bool IsColorGamutSupported(int gamut);

// Surface records. InitExternalSurface (re)initialises one without storage (a new one from the
// device when none is given; null without an OpenGL ES or Metal device); the renderbuffer form
// also registers the shell's texture under the record's texture id. Destroy frees both.
RenderSurfaceBase* InitExternalSurface(RenderSurfaceBase* surface, bool color, const RenderSurfaceDescription& desc);
RenderSurfaceBase* CreateGLESSurfaceFromRenderbuffer(RenderSurfaceBase* surface, bool color, uint32_t texture,
                                                     uint32_t renderbuffer, uint32_t format,
                                                     const RenderSurfaceDescription& desc);
void DestroyExternalSurface(RenderSurfaceBase* surface);
// A Metal record over the shell's texture (a new one when none is given; null without a Metal
// device): its texture id (allocated when it has none) leads to the texture, which the record
// holds, and its size is the description's, its samples the texture's.
RenderSurfaceBase* CreateMetalSurfaceFromTexture(RenderSurfaceBase* surface, bool color, MTLTexture* texture,
                                                 const RenderSurfaceDescription& desc);
// A colour record over the texture, resolving into the resolve texture (held) when one is
// given, and referring to the display's surface record (not held), whose drawable replaces the
// texture when the record is first drawn into or presented.
RenderSurfaceBase* SetMetalColorSurface(RenderSurfaceBase* surface, MTLTexture* color, MTLTexture* resolve,
                                        const RenderSurfaceDescription& desc, void* displaySurface);
// A depth record over the depth texture with its separate stencil texture (held).
RenderSurfaceBase* SetMetalDepthSurface(RenderSurfaceBase* surface, MTLTexture* depth, MTLTexture* stencil,
                                        const RenderSurfaceDescription& desc);
// The shell's framebuffer of a colour and depth pair, for the device's frame-buffer cache.
void RegisterGLESFramebufferFromShell(RenderSurfaceBase* color, RenderSurfaceBase* depth, uint32_t framebuffer);
// After the main display's surface was rebuilt: the pair becomes the back buffer and the
// screen's size the colour surface's.
void OnMainDisplaySurfaceRecreated(RenderSurfaceBase* color, RenderSurfaceBase* depth);
// Before presenting a display whose engine surface is not its system buffer: the source is
// shown by the lower-resolution blit texture and copied onto the system buffers, scaled.
void SetDisplayBackBufferForPresent(RenderSurfaceBase* source, RenderSurfaceBase* systemColor,
                                    RenderSurfaceBase* systemDepth);
void RestoreMainDisplayRenderTargets(RenderSurfaceBase* color, RenderSurfaceBase* depth);
// Every camera rendering into the two goes back to the back buffer (after a finish with
// OpenGL ES); used when a display goes away.
void ReleaseCamerasTargetingSurface(RenderSurfaceBase* color, RenderSurfaceBase* depth);

// The OpenGL ES device's frame-buffer manager of the current context (null when it has none);
// installed by the code that makes the device, null takes it away.
typedef FramebufferManagerGLES* (*CurrentFramebufferManagerSource)();
void SetCurrentFramebufferManagerSource(CurrentFramebufferManagerSource source);

// OpenGL ES forwards. The extension test is false with "no-extensions" on the command line,
// else a whole-name match in the context's extension list.
bool HasGLESExtension(const char* name);
// 0 the draw, 1 the read framebuffer.
void BindGLESFramebufferFromShell(int index, uint32_t framebuffer);
// The device's current context; false for the marker handle.
bool SetGLESContextFromShell(EAGLContext* context);
// The graphics device finishes the rendering it has queued; nothing without a device. The
// shell calls it before it changes the interface orientation.
void FinishRenderingFromShell();
