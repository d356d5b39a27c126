#pragma once
// The platform layer's part of the Metal device's life. At start-up it installs the device's
// hooks (Runtime/GfxDevice/metal/GfxDeviceMetalHooks.h): the shell's device, bundle, queues,
// the main display's surfaces, drawables and frame notices reach the shell through its slots
// (Runtime/iOS/ShellSlots.h), and the present callback gets the frame's counters; the system
// version, the colour gamut and the do-not-back-up flag are the platform layer's own answers.
// Beside it, the entries through which the shell's surfaces reach the Metal device: the frame
// start with the display's surfaces, the display surfaces over the shell's textures, the display
// blit (a texture fitted into a display texture through a final blit of the platform's own) and
// the plugin render targets. Every entry does nothing (false, null) unless the real graphics
// device is the Metal device.
//
// Called on the thread that owns the Metal device (the render thread with threaded rendering),
// except the surface records of recreateSurface:, which the shell sets on the main thread.

#include "Runtime/GfxDevice/GfxDeviceTypes.h"

class MTLTexture;
struct RenderSurfaceBase;
struct RenderSurfaceDescription;

// Whether the real graphics device is the Metal device.
bool IsMetalDeviceActive();
// The display's surfaces become the back buffer and a new frame starts on them.
void PlatformSetRenderingSurfaces(RenderSurfaceBase* color, RenderSurfaceBase* depth);
// A Metal record over the shell's texture (made when none is given): its texture id leads to
// the texture (registered as a display texture) and the record holds it. Null without a
// Metal device.
RenderSurfaceBase* PlatformCreateDisplaySurfaces(RenderSurfaceBase* surface, bool color, MTLTexture* texture,
                                                 const RenderSurfaceDescription& desc);
// The record holds no texture any more and its texture id leads to none.
void PlatformResetDisplaySurface(RenderSurfaceBase* surface);
// Draws the texture of the id into the destination, fitted to its aspect (the rest black);
// false when either is missing or the blitter cannot draw into it.
bool PlatformBlitToDisplay(TextureHandle texture, MTLTexture* destination);
// The colour and depth surfaces become the device's targets, one colour target.
void PlatformSetPluginRenderTargets(RenderSurfaceBase* color, RenderSurfaceBase* depth);

// Adds the start-up record that installs the Metal device's hooks and drops the display
// blitter at cleanup.
void RegisterMetalDeviceHookRecords();
