/*
 * Builds the Metal textures of a display record, wraps them in engine render surfaces and carries
 * a frame from a proxy texture to a presented drawable. All state lives in the record, so order
 * matters: the system surface comes first because it fixes the colour format the target textures
 * take, and the engine surfaces come last because they wrap the textures made before them. A frame
 * then runs through begin, drawable acquisition, resolve, present and finish. The lock covers the
 * proxy ring, which may be rebuilt while another thread starts a frame.
 */
#include "Classes/Virel/MetalHelper.h"

#include "Classes/RenderPluginDelegate.h"
#include "Classes/VirelAppController.h"
#include "Kits/Foundation/FoundationLog.h"
#include "Kits/Metal/MTLCommandQueue.h"
#include "Kits/Metal/MTLDescriptors.h"
#include "Kits/Metal/MTLDevice.h"
#include "Kits/Metal/MTLRuntime.h"
#include "Kits/Metal/MTLTexture.h"
#include "Kits/QuartzCore/CAMetalLayer.h"
#include "Runtime/Core/Log/LogAssert.h"
#include "Runtime/GfxDevice/metal/GfxDeviceMetal.h"
#include "Runtime/iOS/PresentGLESFrame.h"
#include "Runtime/iOS/RenderingSurfaceBridge.h"

#include <mutex>

namespace
{
// Until InitRenderingMTL has run both are false, and the descriptors guarded by
// textureUsageAvailable keep their default usage.
MetalSurfaceCaps s_Caps = {false, false};
MetalSurfaceBuildCounts s_Builds = {};

// The layers' monitor locks, one for every layer: the proxy ring is rebuilt under it.
std::mutex s_LayerLock;

// What the CoreVideo calls of a platform without CoreVideo answer.
const int kCVReturnUnsupported = -6684;
// Compared with VirelSelectedRenderingAPI() to tell Metal from the OpenGL ES interfaces.
const int kApiMetal = 4;

// Sample counts below 2 all become 1, so a record with sampleCount 0 describes a plain
// single-sampled surface, while 4 stays 4.
RenderSurfaceDescription Description(uint32_t width, uint32_t height, int samples)
{
    return RenderSurfaceDescription{int32_t(width), int32_t(height), 1, samples > 1 ? samples : 1, 1};
}

// Single-sampled whatever the record's sampleCount, because multisampling applies to the target
// and not to the screen's texture.
RenderSurfaceDescription SystemDescription(const VirelDisplaySurfaceMTL& surface)
{
    return Description(surface.systemWidth, surface.systemHeight, 1);
}

RenderSurfaceDescription TargetDescription(const VirelDisplaySurfaceMTL& surface)
{
    return Description(surface.targetWidth, surface.targetHeight, surface.sampleCount);
}

// Replaces what the slot holds by a texture the caller owns (or nothing).
void AdoptTexture(MTLTexture*& slot, MTLTexture* owned)
{
    // The old reference is given up before the slot is overwritten, so the slot holds exactly one
    // reference at a time. The caller must not release the texture it passed in.
    if (slot != nullptr)
        slot->Release();
    slot = owned;
}

void HoldTexture(MTLTexture*& slot, MTLTexture* borrowed)
{
    // Retained before AdoptTexture releases the old content: if the slot already holds this same
    // texture, releasing first could destroy it.
    if (borrowed != nullptr)
        borrowed->Retain();
    AdoptTexture(slot, borrowed);
}

// The sample count asked for, or 4 where the device refuses it.
uint32_t SupportedSampleCount(MTLDevice* device, int count)
{
    // Colour and depth textures both take their count from here, so they agree after a refusal: a
    // request for 8 that the device refuses gives 4 for both.
    return SupportsSampleCountMTL(device, count) ? uint32_t(count) : 4u;
}

// A null device gives a null texture, which the slots accept as empty.
MTLTexture* NewTexture(MTLDevice* device, const MTLTextureDescriptor& descriptor)
{
    return device != nullptr ? device->NewTexture(&descriptor) : nullptr;
}

void SetLabel(MTLTexture* texture, const char* label)
{
    if (texture != nullptr)
        texture->SetLabel(label);
}
} // namespace

const MetalSurfaceCaps& GetMetalSurfaceCaps()
{
    return s_Caps;
}

const MetalSurfaceBuildCounts& GetMetalSurfaceBuildCounts()
{
    return s_Builds;
}

void InitRenderingMTL()
{
    // Metal needs no extension check for multisampling; the actual count is still asked of the
    // device when a texture is made.
    s_Caps.msaaAvailable = true;
    // Asked of the runtime class because the usage property does not exist on every system
    // version, and setting it there would fail.
    s_Caps.textureUsageAvailable = MTLClassHasProperty("MTLTextureDescriptor", "usage");
}

uint32_t ColorFormatMTL(int srgb, int wideColor)
{
    // Wide colour is decided first, then sRGB picks the variant: srgb 1 with wideColor 0 gives 81,
    // srgb 0 with wideColor 1 gives 554.
    if (wideColor != 0)
        return srgb != 0 ? kMetalLayerFormatBGR10XRsRGB : kMetalLayerFormatBGR10XR;
    return srgb != 0 ? kMetalLayerFormatBGRA8sRGB : kMetalLayerFormatBGRA8;
}

bool SupportsSampleCountMTL(MTLDevice* device, int count)
{
    // The query method is itself optional, so it is probed before it is called. Without it, or
    // without a device, 2 is refused and 1 and 4 are accepted.
    if (device != nullptr && device->RespondsToSupportsTextureSampleCount())
        return device->SupportsTextureSampleCount(count);
    return count == 1 || count == 4;
}

void BuildSystemSurfaceMTL(VirelDisplaySurfaceMTL* surface)
{
    ++s_Builds.system;
    // The frame's colour may still be a proxy of the old size, so it is dropped before the ring is
    // replaced.
    AdoptTexture(surface->frameColorTexture, nullptr);
    const uint32_t format = ColorFormatMTL(surface->srgb, surface->wideColor);
    // Stored for BuildTargetTexturesMTL, which reads it so that an offscreen target has the same
    // format as the screen.
    surface->colorFormat = format;
    if (CAMetalLayer* layer = surface->layer)
    {
        layer->SetPresentsWithTransaction(false);
        layer->SetDrawsAsynchronously(true);
        const float black[4] = {0.0f, 0.0f, 0.0f, 1.0f};
        // The colour space follows the pixel format: without wide colour it is plain sRGB. With
        // it, an sRGB format encodes on write and so pairs with the linear extended space, while
        // the other format takes values that are already encoded.
        const char* space = surface->wideColor == 0 ? "kCGColorSpaceSRGB"
                            : surface->srgb != 0    ? "kCGColorSpaceExtendedLinearSRGB"
                                                    : "kCGColorSpaceExtendedSRGB";
        layer->SetBackgroundColor(black, space);
        layer->SetDevice(surface->device);
        layer->SetPixelFormat(MTLPixelFormat(format));
        layer->SetFramebufferOnly(surface->framebufferOnly != 0);
        layer->SetDrawableSize(int(surface->systemWidth), int(surface->systemHeight));
    }
    // The proxies copy the layer's format and size, so the engine can render into one in place of
    // the real drawable's texture.
    MTLTextureDescriptor* descriptor = MTLTextureDescriptor::Texture2DDescriptor(
        MTLPixelFormat(format), surface->systemWidth, surface->systemHeight, false);
    // Shader reading is asked for besides rendering, so what was drawn into a proxy can be sampled
    // afterwards.
    if (s_Caps.textureUsageAvailable)
        descriptor->usage = MTLTextureUsageShaderRead | MTLTextureUsageRenderTarget;
    {
        // Counter, marks and textures change together under the lock, so BeginFrameMTL cannot pick
        // a proxy from a half-rebuilt ring.
        std::lock_guard<std::mutex> lock(s_LayerLock);
        surface->proxySwapCount.store(0, std::memory_order_seq_cst);
        for (int i = 0; i < 3; ++i)
        {
            // Marks left from the old textures would say something about the new ones that is not
            // true, so each slot starts again at -1.
            surface->proxyMarks[i].store(-1, std::memory_order_seq_cst);
            AdoptTexture(surface->proxyTextures[i], NewTexture(surface->device, *descriptor));
        }
    }
    // The descriptor is owned here and is needed only until the last proxy is made.
    descriptor->Release();
}

void ReleaseSystemSurfaceMTL(VirelDisplaySurfaceMTL* surface)
{
    AdoptTexture(surface->frameColorTexture, nullptr);
    // A frame that already started keeps its proxy alive through its own reference; this gives up
    // just the ring's references.
    std::lock_guard<std::mutex> lock(s_LayerLock);
    for (MTLTexture*& proxy : surface->proxyTextures)
        AdoptTexture(proxy, nullptr);
}

void BuildTargetTexturesMTL(VirelDisplaySurfaceMTL* surface)
{
    ++s_Builds.target;
    // Cleared first because the branches below fill the slots conditionally: going from 4 samples
    // to 1 would otherwise leave the old multisampled texture in place, and BuildEngineSurfacesMTL
    // would still choose it.
    ReleaseTargetTexturesMTL(surface);
    const bool otherSize =
        surface->targetWidth != surface->systemWidth || surface->targetHeight != surface->systemHeight;
    MTLTextureDescriptor descriptor;
    descriptor.width = surface->targetWidth;
    descriptor.height = surface->targetHeight;
    descriptor.depth = 1;
    descriptor.pixelFormat = MTLPixelFormat(surface->colorFormat);
    descriptor.arrayLength = 1;
    descriptor.mipmapLevelCount = 1;
    // With equal sizes and no cache wish there is no offscreen target, and the engine draws into
    // the frame's own colour texture. A 1000x500 target on a 2000x1000 system gets one, and
    // ResolveFrameMTL copies it over.
    if (otherSize || surface->useCVCache != 0)
    {
        // MakeCVTextureCache answers null here, so a record that wants the cache takes the
        // plain-texture branch below, even when both sizes are equal.
        if (surface->useCVCache != 0)
            surface->cvTextureCache = MakeCVTextureCache();
        if (surface->cvTextureCache != nullptr)
        {
            surface->cvTexture = MakeRenderableCVTexture(surface->cvTextureCache, surface->targetWidth,
                                                         surface->targetHeight, &surface->cvPixelBuffer);
            // The texture belongs to the CoreVideo object, so the slot takes a reference of its
            // own.
            HoldTexture(surface->targetColorTexture, GetMetalTextureFromCVTextureCache(surface->cvTexture));
        }
        else
        {
            descriptor.textureType = MTLTextureType2D;
            if (s_Caps.textureUsageAvailable)
                descriptor.usage = MTLTextureUsageShaderRead | MTLTextureUsageRenderTarget;
            AdoptTexture(surface->targetColorTexture, NewTexture(surface->device, descriptor));
        }
        SetLabel(surface->targetColorTexture, "targetColorRT");
    }
    if (surface->sampleCount > 1)
    {
        // The same descriptor is reused: size and format stay as set above, and the type, sample
        // count, usage and storage are replaced.
        descriptor.textureType = MTLTextureType2DMultisample;
        descriptor.sampleCount = SupportedSampleCount(surface->device, surface->sampleCount);
        descriptor.usage = MTLTextureUsageRenderTarget;
        // Private storage keeps the samples on the GPU; the CPU has no use for them, as they are
        // resolved into a single-sampled texture.
        descriptor.storageMode = MTLStorageModePrivate;
        AdoptTexture(surface->targetAAColorTexture, NewTexture(surface->device, descriptor));
        SetLabel(surface->targetAAColorTexture, "targetAAColorRT");
    }
}

void ReleaseTargetTexturesMTL(VirelDisplaySurfaceMTL* surface)
{
    AdoptTexture(surface->targetColorTexture, nullptr);
    AdoptTexture(surface->targetAAColorTexture, nullptr);
    // Nothing of CoreVideo is ever made here; the fields stay null.
    surface->cvTexture = nullptr;
    surface->cvPixelBuffer = nullptr;
    surface->cvTextureCache = nullptr;
}

void BuildDepthTexturesMTL(VirelDisplaySurfaceMTL* surface)
{
    ++s_Builds.depth;
    ReleaseDepthTexturesMTL(surface);
    // Made whether or not the engine asked for no depth and stencil: passes may still name them.
    for (MTLTexture** slot : {&surface->depthTexture, &surface->stencilTexture})
    {
        // Depth and stencil are separate textures, so the slot being filled decides the format.
        const MTLPixelFormat format =
            slot == &surface->depthTexture ? MTLPixelFormatDepth32Float : MTLPixelFormatStencil8;
        MTLTextureDescriptor* descriptor =
            MTLTextureDescriptor::Texture2DDescriptor(format, surface->targetWidth, surface->targetHeight, false);
        if (s_Caps.textureUsageAvailable)
            descriptor->usage = MTLTextureUsageRenderTarget;
        descriptor->storageMode = MTLStorageModePrivate;
        // The attachments of one Metal pass must share a sample count, so depth and stencil follow
        // the colour target.
        if (surface->sampleCount > 1)
        {
            descriptor->textureType = MTLTextureType2DMultisample;
            descriptor->sampleCount = SupportedSampleCount(surface->device, surface->sampleCount);
        }
        AdoptTexture(*slot, NewTexture(surface->device, *descriptor));
        descriptor->Release();
    }
}

void ReleaseDepthTexturesMTL(VirelDisplaySurfaceMTL* surface)
{
    AdoptTexture(surface->depthTexture, nullptr);
    AdoptTexture(surface->stencilTexture, nullptr);
}

void BuildEngineSurfacesMTL(VirelDisplaySurfaceMTL* surface)
{
    ++s_Builds.engine;
    const RenderSurfaceDescription target = TargetDescription(*surface);
    const RenderSurfaceDescription system = SystemDescription(*surface);
    // Multisampled colour comes first, with the offscreen target as its resolve texture. That
    // target is null when the sizes are equal, and BeginFrameMTL then supplies the frame's colour
    // texture instead.
    if (surface->targetAAColorTexture != nullptr)
        surface->engineColorBuffer = SetMetalColorSurface(surface->engineColorBuffer, surface->targetAAColorTexture,
                                                          surface->targetColorTexture, target, nullptr);
    else if (surface->targetColorTexture != nullptr)
        surface->engineColorBuffer =
            SetMetalColorSurface(surface->engineColorBuffer, surface->targetColorTexture, nullptr, target, nullptr);
    else
        // Without a target the colour texture is known only at frame start.
        surface->engineColorBuffer = InitExternalSurface(surface->engineColorBuffer, true, system);
    // Described with the target's size and sample count, to match the colour buffer it is used
    // with.
    surface->engineDepthBuffer =
        SetMetalDepthSurface(surface->engineDepthBuffer, surface->depthTexture, surface->stencilTexture, target);
    // Both system buffers start without textures. BeginFrameMTL gives the colour one its texture
    // each frame; the depth one is handed to the present copy in ResolveFrameMTL.
    surface->systemColorBuffer = InitExternalSurface(surface->systemColorBuffer, true, system);
    surface->systemDepthBuffer = InitExternalSurface(surface->systemDepthBuffer, false, system);
}

void ReleaseEngineSurfacesMTL(VirelDisplaySurfaceMTL* surface)
{
    // The pointers are cleared because the build functions pass the old record back in for reuse;
    // a stale one would be used after its destruction.
    for (RenderSurfaceBase** record : {&surface->engineColorBuffer, &surface->systemColorBuffer,
                                       &surface->engineDepthBuffer, &surface->systemDepthBuffer})
    {
        DestroyExternalSurface(*record);
        *record = nullptr;
    }
}

void ReleaseSurfaceRecordMTL(VirelDisplaySurfaceMTL* surface)
{
    // Textures, surfaces, drawable and queues go before the device that made them.
    ReleaseSystemSurfaceMTL(surface);
    ReleaseTargetTexturesMTL(surface);
    ReleaseDepthTexturesMTL(surface);
    ReleaseEngineSurfacesMTL(surface);
    if (surface->drawable != nullptr)
        surface->drawable->Release();
    surface->drawable = nullptr;
    for (MTLCommandQueue** queue : {&surface->commandQueue, &surface->drawableCommandQueue})
    {
        if (*queue != nullptr)
            (*queue)->Release();
        *queue = nullptr;
    }
    if (surface->device != nullptr)
        surface->device->Release();
    surface->device = nullptr;
}

void BeginFrameMTL(VirelDisplaySurfaceMTL* surface)
{
    if (surface->drawable != nullptr)
        surface->drawable->Release();
    surface->drawable = nullptr;
    {
        // The main thread may be rebuilding the ring for a new size.
        std::lock_guard<std::mutex> lock(s_LayerLock);
        // The slot takes its own reference, so the proxy survives a rebuild of the ring during the
        // frame. The unsigned cast keeps the index within 0 to 2: 4 picks slot 1, and -1 picks
        // slot 0 instead of a negative one.
        HoldTexture(surface->frameColorTexture, surface->proxyTextures[uint32_t(surface->proxyIndex) % 3u]);
    }
    // Happens when the ring is empty, for example after ReleaseSystemSurfaceMTL or without a
    // device.
    if (surface->frameColorTexture == nullptr)
    {
        ReleaseCamerasTargetingSurface(surface->engineColorBuffer, surface->engineDepthBuffer);
        return;
    }
    const RenderSurfaceDescription system = SystemDescription(*surface);
    surface->systemColorBuffer =
        SetMetalColorSurface(surface->systemColorBuffer, surface->frameColorTexture, nullptr, system, surface);
    // With an offscreen target the engine's colour buffer was fully set by BuildEngineSurfacesMTL
    // and does not change from frame to frame.
    if (surface->targetColorTexture != nullptr)
        return;
    const RenderSurfaceDescription target = TargetDescription(*surface);
    // Without an offscreen target the colour texture changes each frame, so the engine buffer is
    // set again: the multisampled texture resolves into it, or the engine draws straight into it.
    if (surface->targetAAColorTexture != nullptr)
        surface->engineColorBuffer = SetMetalColorSurface(surface->engineColorBuffer, surface->targetAAColorTexture,
                                                          surface->frameColorTexture, target, surface);
    else
        surface->engineColorBuffer =
            SetMetalColorSurface(surface->engineColorBuffer, surface->frameColorTexture, nullptr, target, surface);
}

MTLTexture* AcquireDrawableTextureMTL(VirelDisplaySurfaceMTL* surface)
{
    if (surface == nullptr)
        return nullptr;
    // At most one drawable is held at a time; while it is held, further calls return the same
    // texture.
    if (surface->drawable == nullptr && surface->layer != nullptr)
    {
        surface->drawable = surface->layer->NextDrawable();
        // The layer gives up after its wait, yet a drawable presented comes back once its frame's
        // command buffer completes, which on a slow machine takes longer: the frame waits for it,
        // rather than drawing nowhere and leaving out a frame kept from it. (Drawables taken
        // elsewhere may never come back: the frame goes without one.)
        bool said = false;
        // Each pass asks the layer again and includes its own wait. The loop ends with a drawable,
        // or once no presented one is left on its way.
        while (surface->drawable == nullptr && surface->layer->GetTaggedDrawablesOnTheirWay() > 0)
        {
            if (!said)
                WarningString(
                    "Metal: every drawable is on its way to the screen; the frame waits for one to come back");
            said = true;
            surface->drawable = surface->layer->NextDrawable();
        }
        if (surface->drawable != nullptr)
        {
            // The record needs a reference of its own, which PresentSurfaceMTL or FinishFrameMTL
            // later releases. The drawable's texture then replaces the proxy as the screen's
            // colour.
            surface->drawable->Retain();
            HoldTexture(surface->frameColorTexture, surface->drawable->GetTexture());
        }
    }
    return surface->frameColorTexture;
}

void ResolveFrameMTL(VirelDisplaySurfaceMTL* surface)
{
    // Without an offscreen target the picture is already in the frame's colour texture and there
    // is nothing to copy; the delegate is told in both cases.
    if (surface->targetColorTexture != nullptr)
        SetDisplayBackBufferForPresent(surface->engineColorBuffer, surface->systemColorBuffer,
                                       surface->systemDepthBuffer);
    if (RenderPluginDelegate* delegate = VirelRenderDelegateFor(RenderPluginDelegate::kFrameResolved))
        delegate->OnFrameResolved();
}

void PresentSurfaceMTL(VirelDisplaySurfaceMTL* surface)
{
    // The command buffer is asked for only when there is a drawable to present. If it is null, the
    // drawable stays in the record and FinishFrameMTL returns it to the layer.
    MTLCommandBuffer* commands = surface->drawable != nullptr ? GetMetalDeviceCurrentCommandBuffer() : nullptr;
    if (commands == nullptr)
    {
        // The frame drew nothing to show: a kept frame asked of it is not left to a later one.
        NoteMetalFramePresentedWithoutDrawable();
        return;
    }
    // The tag names the frame when the layer shows it, however many frames are shown or dropped
    // before it.
    surface->drawable->SetPresentTag(NoteMetalDrawablePresented());
    commands->PresentDrawable(surface->drawable);
    ++s_Builds.presented;
    // Presented once: the frame's end finds no drawable left to give back.
    surface->drawable->Release();
    surface->drawable = nullptr;
}

void FinishFrameMTL(VirelDisplaySurfaceMTL* surface)
{
    // Done before the early return, so frames without a drawable also let go of their proxy.
    AdoptTexture(surface->frameColorTexture, nullptr);
    if (surface->drawable == nullptr)
        return;
    // Taken but never presented (a frame the shell does not show): back to the ring, or the
    // ring would run dry after three such frames.
    if (surface->layer != nullptr)
        surface->layer->ReturnDrawable(surface->drawable);
    // Released after ReturnDrawable, so the object is still alive when the layer gets it back.
    surface->drawable->Release();
    surface->drawable = nullptr;
}

void* MakeCVTextureCache()
{
    NSLog("Error at CVOpenGLESTextureCacheCreate: %d", kCVReturnUnsupported);
    return nullptr;
}

// MakeCVTextureCache makes no cache, so there is nothing to flush.
void FlushCVTextureCacheForAPI(void*) {}

void* MakeTextureFromCVImage(void*, void*, unsigned, unsigned)
{
    NSLog("Error at CVOpenGLESTextureCacheCreateTextureFromImage: %d", kCVReturnUnsupported);
    return nullptr;
}

unsigned GetGLTextureFromCVTextureCache(void*)
{
    // Asking for a GL name while Metal is selected is a caller's error; 0 is GL's name for no
    // texture.
    NSAssert(VirelSelectedRenderingAPI() != kApiMetal, "%s", "VirelSelectedRenderingAPI() != apiMetal");
    return 0;
}

MTLTexture* GetMetalTextureFromCVTextureCache(void*)
{
    NSAssert(VirelSelectedRenderingAPI() == kApiMetal, "%s", "VirelSelectedRenderingAPI() == apiMetal");
    return nullptr;
}

uintptr_t TextureNameFromCVTexture(void* texture)
{
    // The branch matches the assertions of the two getters, so neither fires from here.
    if (VirelSelectedRenderingAPI() == kApiMetal)
        return reinterpret_cast<uintptr_t>(GetMetalTextureFromCVTextureCache(texture));
    return GetGLTextureFromCVTextureCache(texture);
}

void* MakeCVPixelBuffer(unsigned, unsigned)
{
    return nullptr;
}

void* MakeRenderableCVTexture(void* cache, unsigned width, unsigned height, void** pixelBuffer)
{
    // The buffer is null here, and the caller's pointer is still written so that it does not keep
    // an old value.
    void* buffer = MakeCVPixelBuffer(width, height);
    if (pixelBuffer != nullptr)
        *pixelBuffer = buffer;
    return MakeTextureFromCVImage(cache, buffer, width, height);
}
