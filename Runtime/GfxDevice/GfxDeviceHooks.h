#pragma once
// How the device's base behaviour reaches the subsystems above it (textures, compute shaders,
// native plug-ins, the platform layer): each of them installs its functions here at start-up
// and removes them at shutdown. A function left null means the subsystem is not there, and the
// device behaves as if it had nothing to do: no texture to reload, no upload queued, no
// plug-in loaded, no compute shader to skin with. Installed and read on the main thread.

#include "Runtime/GfxDevice/GfxDeviceTypes.h"

typedef void (*GfxPluginRenderEventFunc)(int eventId);

struct GfxDeviceHooks
{
    // Textures: re-upload every texture; re-create every render texture (with no render target
    // active); run the asynchronous upload queue for a time slice, stopping once the texture's
    // upload was processed (0: time only); whether an upload request has been processed.
    void (*reloadAllTextures)(bool unload, bool load, bool force);
    void (*recreateAllRenderTextures)();
    void (*processAsyncUploads)(GfxDevice& device, int timeSliceMs, int bufferSize, TextureHandle stopAfter);
    bool (*isAsyncUploadDone)(const void* requestRecord, uint64_t version);
    // The texture-id map: bind an API texture made elsewhere to an id, or forget the id.
    void (*setNativeTexture)(TextureHandle texture, void* nativeTexture, int dimension);
    void (*removeNativeTexture)(TextureHandle texture);
    // The built-in default textures: the texture value {id, dimension, ...} a texture parameter
    // takes when nothing holds one, and the texture bound for an id of 0, by dimension.
    const void* (*getDefaultTexEnv)(int dimension);
    TextureHandle (*getDefaultTextureForDimension)(int dimension);

    // Native plug-ins: the render-event entries of the loaded plug-ins, at most maxCount of
    // them written to out; answers how many.
    int (*getPluginRenderEvents)(GfxPluginRenderEventFunc* out, int maxCount);

    // Compute shaders: the builtin shader by resource name, a property id by name, and the
    // value, buffer and dispatch operations.
    ComputeShader* (*findBuiltinComputeShader)(const char* name);
    int (*propertyNameToID)(const char* name);
    void (*setComputeValueParam)(ComputeShader* shader, int propertyID, int byteSize, const void* value);
    void (*setComputeBufferParam)(ComputeShader* shader, int kernel, int propertyID, ComputeBufferHandle buffer);
    void (*dispatchComputeKernel)(ComputeShader* shader, int kernel, int x, int y, int z);

    // Device creation: the rendering API the shell selected, which picks the renderer (2 OpenGL
    // ES 2, 3 OpenGL ES 3, 4 Metal, 0 none; not installed: none, and no device is made). The
    // OpenGL ES device also reads it for its context level.
    int (*getSelectedRenderingAPI)();
    // Device creation, for the rendering-path step: the device's physical memory in MB (the
    // platform layer's query; not installed: 0, unknown).
    int (*getPhysicalMemoryMB)();
    // Device creation, once the device is published: the screen's low-resolution blit helper,
    // then the shell's notice that the graphics device exists.
    void (*createLowResolutionBlit)();
    void (*graphicsDeviceCreated)();

    // Device shutdown, after the device is gone: the compute shaders' device objects, the
    // texture-id map, the screen's low-resolution blit helper.
    void (*releaseComputeShaderDeviceState)();
    void (*destroyTextureHandleTable)();
    void (*destroyLowResolutionBlit)();
};

// The installed hooks (all null until something installs them).
GfxDeviceHooks& GetGfxDeviceHooks();
