#pragma once
// How the device's base behaviour reaches the subsystems above it (textures, compute shaders,
// native plug-ins, the platform layer): each of them installs its table here at start-up and
// removes it at shutdown. A function left null means the subsystem is not there, and the
// device behaves as if it had nothing to do: no texture to reload, no upload queued, no
// plug-in loaded, no compute shader to skin with. Installed and read on the main thread.

#include "Runtime/Core/Interfaces/HookTable.h"
#include "Runtime/GfxDevice/GfxDeviceTypes.h"

typedef void (*GfxPluginRenderEventFunc)(int eventId);

// The textures: re-upload every texture and re-create every render texture (with no render
// target active); bind an API texture made elsewhere to an id of the texture-id map, or forget the
// id; the built-in default textures: the texture value {id, dimension, ...} a texture parameter
// takes when nothing holds one, and the texture bound for an id of 0, by dimension. The textures'
// library installs only the default textures yet: the other four are left null.
struct GfxDeviceTextureHooks
{
    void (*reloadAllTextures)(bool unload, bool load, bool force);
    void (*recreateAllRenderTextures)();
    void (*setNativeTexture)(TextureHandle texture, void* nativeTexture, int dimension);
    void (*removeNativeTexture)(TextureHandle texture);
    const void* (*getDefaultTexEnv)(int dimension);
    TextureHandle (*getDefaultTextureForDimension)(int dimension);
};
VIREL_DECLARE_HOOK_TABLE(GfxDeviceTextureHooks);

// The textures' asynchronous upload queue: run it for a time slice, stopping once the texture's
// upload was processed (0: time only); whether an upload request has been processed.
struct GfxDeviceAsyncUploadHooks
{
    void (*processAsyncUploads)(GfxDevice& device, int timeSliceMs, int bufferSize, TextureHandle stopAfter);
    bool (*isAsyncUploadDone)(const void* requestRecord, uint64_t version);
};
VIREL_DECLARE_HOOK_TABLE(GfxDeviceAsyncUploadHooks);

// Native plug-ins: the render-event entries of the loaded plug-ins, at most maxCount of them
// written to out; answers how many.
struct GfxDevicePluginHooks
{
    int (*getPluginRenderEvents)(GfxPluginRenderEventFunc* out, int maxCount);
};
VIREL_DECLARE_HOOK_TABLE(GfxDevicePluginHooks);

// Compute shaders: the builtin shader by resource name, a property id by name, the value, buffer
// and dispatch operations, and, at device shutdown after the device is gone, the compute
// shaders' device objects.
struct GfxDeviceComputeHooks
{
    ComputeShader* (*findBuiltinComputeShader)(const char* name);
    int (*propertyNameToID)(const char* name);
    void (*setComputeValueParam)(ComputeShader* shader, int propertyID, int byteSize, const void* value);
    void (*setComputeBufferParam)(ComputeShader* shader, int kernel, int propertyID, ComputeBufferHandle buffer);
    void (*dispatchComputeKernel)(ComputeShader* shader, int kernel, int x, int y, int z);
    void (*releaseComputeShaderDeviceState)();
};
VIREL_DECLARE_HOOK_TABLE(GfxDeviceComputeHooks);

// The platform layer.
struct GfxDevicePlatformHooks
{
    // Device creation: the rendering API the shell selected, which picks the renderer (2 OpenGL
    // ES 2, 3 OpenGL ES 3, 4 Metal, 0 none; not installed: none, and no device is made). The
    // OpenGL ES device also reads it for its context level.
    int (*getSelectedRenderingAPI)();
    // Device creation, for the rendering-path step: the device's physical memory in MB (not
    // installed: 0, unknown).
    int (*getPhysicalMemoryMB)();
    // Device creation, once the device is published: the screen's low-resolution blit helper,
    // then the shell's notice that the graphics device exists.
    void (*createLowResolutionBlit)();
    void (*graphicsDeviceCreated)();
    // Device shutdown, after the device is gone: the screen's low-resolution blit helper.
    void (*destroyLowResolutionBlit)();
};
VIREL_DECLARE_HOOK_TABLE(GfxDevicePlatformHooks);

// Device shutdown, after the device is gone: the texture-id map, installed while the device's
// creation made it (kGfxDeviceOwnedTextureTable).
struct GfxDeviceTextureTableHooks
{
    void (*destroyTextureHandleTable)();
};
VIREL_DECLARE_HOOK_TABLE(GfxDeviceTextureTableHooks);
extern const GfxDeviceTextureTableHooks kGfxDeviceOwnedTextureTable;
