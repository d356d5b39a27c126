#pragma once
// The rendering-surface record of one display, owned by its display connection
// (Classes/Virel/DisplayManager.h), and its OpenGL ES and Metal forms. The record is made
// zeroed by the connection's InitRendering, which sets the layer, the context or device and
// queues, and the interface; the build and release functions of Classes/Virel/GlesHelper.h and
// Classes/Virel/MetalHelper.h fill and empty it. Main thread, except the Metal frame functions
// (MetalHelper.h).

#include <atomic>
#include <cstdint>

struct RenderSurfaceBase;
class CAEAGLLayer;
class CAMetalDrawable;
class CAMetalLayer;
class EAGLContext;
class MTLCommandQueue;
class MTLDevice;
class MTLTexture;

struct VirelDisplaySurfaceBase
{
    // What the engine renders into and with; the engine surfaces over the system buffers when
    // the engine renders elsewhere (null when it renders straight into them).
    RenderSurfaceBase* engineColorBuffer;
    RenderSurfaceBase* engineDepthBuffer;
    RenderSurfaceBase* systemColorBuffer;
    RenderSurfaceBase* systemDepthBuffer;
    // CoreVideo texture caching is not on this platform: always null.
    void* cvTextureCache;
    void* cvTexture;
    void* cvPixelBuffer;
    uint32_t targetWidth;
    uint32_t targetHeight;
    uint32_t systemWidth;
    uint32_t systemHeight;
    // 0 or 1: no multisampling.
    int32_t sampleCount;
    int32_t useCVCache;
    int32_t srgb;
    int32_t wideColor;
    int32_t noDepthStencil;
    int32_t allowFrameCapture;
    // 2 or 3 OpenGL ES, 4 Metal.
    int32_t api;
};

struct VirelDisplaySurfaceGLES : VirelDisplaySurfaceBase
{
    CAEAGLLayer* layer;
    // The display's context, of the main context's share group; owned.
    EAGLContext* context;
    uint32_t systemFramebuffer;
    uint32_t systemColorRenderbuffer;
    uint32_t targetFramebuffer;
    uint32_t targetColorTexture;
    uint32_t msaaFramebuffer;
    uint32_t msaaColorRenderbuffer;
    // Over the target texture, only when both multisampling and a target exist.
    RenderSurfaceBase* resolvedColorBuffer;
    uint32_t depthRenderbuffer;
    uint32_t colorFormat;
    uint32_t depthFormat;
};

// The Metal form. Every Metal object here is held with a reference of the record's own; the
// layer belongs to the view.
struct VirelDisplaySurfaceMTL : VirelDisplaySurfaceBase
{
    CAMetalLayer* layer;
    MTLDevice* device;
    MTLCommandQueue* commandQueue;
    MTLCommandQueue* drawableCommandQueue;
    // The frame's drawable; null outside a frame.
    CAMetalDrawable* drawable;
    // Of the layer's format and the system size, handed out before a drawable exists.
    MTLTexture* proxyTextures[3];
    int32_t reserved0;
    // The proxy used is proxyIndex mod 3; the shell never changes it.
    int32_t proxyIndex;
    std::atomic<int32_t> proxySwapCount;
    std::atomic<int32_t> proxyMarks[3];
    // What receives the frame for the screen: a proxy texture, or the drawable's once acquired.
    MTLTexture* frameColorTexture;
    // "targetColorRT" and "targetAAColorRT"; null when none.
    MTLTexture* targetColorTexture;
    MTLTexture* targetAAColorTexture;
    MTLTexture* depthTexture;
    MTLTexture* stencilTexture;
    uint32_t colorFormat;
    uint32_t reserved1;
    int32_t framebufferOnly;
};

// What the engine wishes of a display's surface when it is rebuilt.
struct RenderingSurfaceParams
{
    int32_t sampleCount;
    // 0 or less: the size of the system buffers.
    int32_t renderW;
    int32_t renderH;
    int32_t srgb;
    int32_t wideColor;
    int32_t metalFramebufferOnly;
    int32_t noDepthStencil;
    int32_t useCVCache;
};
