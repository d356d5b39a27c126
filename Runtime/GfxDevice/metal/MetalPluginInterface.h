#pragma once
// The Metal interface native plugins find in the plugin interface registry under
// kPluginMetalInterfaceGuid: nine plain functions, in the order plugins rely on, that hand a
// plugin the Metal framework bundle, the device, the real device's current command buffer and
// render encoder, a way to end that encoder's pass, and the textures behind render surfaces.
//
// Registered once at start-up, whichever device is later chosen, and kept for the life of the
// process. Each call reads the real device anew: the command buffer and encoder change from
// pass to pass, so a plugin asks for them every time it is called back. The functions run on
// the thread that owns the real device. What they return stays the engine's: a plugin that
// keeps an object retains it. While the real device is not the Metal device the functions that
// read it answer none and do nothing.

#include "Runtime/Core/Interfaces/PluginInterfaceRegistry.h"

class MTLBundle;
class MTLCommandBuffer;
class MTLDevice;
class MTLRenderCommandEncoder;
class MTLTexture;
struct RenderSurfaceBase;

struct PluginMetalInterface
{
    const MTLBundle* (*GetMetalBundle)();
    MTLDevice* (*GetMetalDevice)();
    MTLCommandBuffer* (*GetCurrentCommandBuffer)();
    MTLRenderCommandEncoder* (*GetCurrentCommandEncoder)();
    void (*EndCurrentCommandEncoder)();
    // The real device's surface record of a surface handle the main thread's device gave out.
    RenderSurfaceBase* (*GetRenderSurfaceFromHandle)(RenderSurfaceBase* handle);
    // The surface's main texture; a colour surface's resolve texture (none for depth); a depth
    // surface's stencil texture (none for colour).
    MTLTexture* (*GetSurfaceTexture)(RenderSurfaceBase* surface);
    MTLTexture* (*GetSurfaceResolvedTexture)(RenderSurfaceBase* surface);
    MTLTexture* (*GetSurfaceStencilTexture)(RenderSurfaceBase* surface);
};

constexpr PluginInterfaceGuid kPluginMetalInterfaceGuid = {0x992C8EAEA95811E5ULL, 0x9A62C4B5B9876117ULL};

// The table the start-up record fills and registers.
const PluginMetalInterface& GetPluginMetalInterface();

void RegisterMetalPluginInterfaceRecords();
