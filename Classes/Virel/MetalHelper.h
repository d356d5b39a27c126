#pragma once
// The Metal rendering surface of a display: the layer set up for the device, a ring of three
// proxy textures of the layer's format and size that the engine renders into before it needs the
// real drawable, an optional offscreen target ("targetColorRT") at another size, an optional
// multisampled target ("targetAAColorRT"), depth and stencil textures (always made), and the
// engine render surfaces over them. Each frame starts on a proxy texture; the drawable is taken
// when the engine first needs the screen's texture; at present an offscreen target is copied
// into the screen's texture and the drawable is presented on the device's command buffer.
//
// The build and release functions run on the main thread (recreateSurface:); the frame
// functions (BeginFrameMTL to FinishFrameMTL, AcquireDrawableTextureMTL) on the thread that owns
// the Metal device. The proxy ring is rebuilt under the layer's lock.
//
// The CoreVideo texture cache has no platform here: its functions print their error texts and
// answer null, so callers fall back to plain textures.

#include "Classes/Virel/DisplaySurface.h"

class MTLDevice;
class MTLTexture;

// Metal's pixel formats of the layer.
enum
{
    kMetalLayerFormatBGRA8 = 80,
    kMetalLayerFormatBGRA8sRGB = 81,
    kMetalLayerFormatBGR10XR = 554,
    kMetalLayerFormatBGR10XRsRGB = 555,
};

struct MetalSurfaceCaps
{
    // The texture descriptor has a usage property.
    bool textureUsageAvailable;
    bool msaaAvailable;
};
const MetalSurfaceCaps& GetMetalSurfaceCaps();
void InitRenderingMTL();

// The layer's pixel format for the record's colour wishes.
uint32_t ColorFormatMTL(int srgb, int wideColor);
// The device's answer, or 1 and 4 where it answers nothing.
bool SupportsSampleCountMTL(MTLDevice* device, int count);

void BuildSystemSurfaceMTL(VirelDisplaySurfaceMTL* surface);
void ReleaseSystemSurfaceMTL(VirelDisplaySurfaceMTL* surface);
void BuildTargetTexturesMTL(VirelDisplaySurfaceMTL* surface);
void ReleaseTargetTexturesMTL(VirelDisplaySurfaceMTL* surface);
void BuildDepthTexturesMTL(VirelDisplaySurfaceMTL* surface);
void ReleaseDepthTexturesMTL(VirelDisplaySurfaceMTL* surface);
void BuildEngineSurfacesMTL(VirelDisplaySurfaceMTL* surface);
void ReleaseEngineSurfacesMTL(VirelDisplaySurfaceMTL* surface);
// Drops every Metal object the record holds (its queues and device too), the layer excepted.
void ReleaseSurfaceRecordMTL(VirelDisplaySurfaceMTL* surface);

// Frame start: a proxy texture is the screen's colour (the cameras rendering into the display
// get the back buffer back when there is none).
void BeginFrameMTL(VirelDisplaySurfaceMTL* surface);
// The layer's next drawable, which becomes the screen's colour; its texture, or the proxy
// texture still used when no drawable is free. While every drawable not free is a presented one
// on its way to the screen, it waits for one to come back however long that takes. Null for a
// null record.
MTLTexture* AcquireDrawableTextureMTL(VirelDisplaySurfaceMTL* surface);
// Copies the offscreen target into the screen's texture and tells the render delegate.
void ResolveFrameMTL(VirelDisplaySurfaceMTL* surface);
// Presents the frame's drawable on the device's command buffer; nothing without a drawable.
void PresentSurfaceMTL(VirelDisplaySurfaceMTL* surface);
// Frame end: the drawable and the screen's colour are dropped; a drawable taken and not
// presented goes back to the layer's ring.
void FinishFrameMTL(VirelDisplaySurfaceMTL* surface);

// How many times each build function ran, and how many drawables were presented.
struct MetalSurfaceBuildCounts
{
    int system;
    int target;
    int depth;
    int engine;
    int presented;
};
const MetalSurfaceBuildCounts& GetMetalSurfaceBuildCounts();

// CoreVideo texture cache, for both interfaces. The caller owns what the Make functions return.
void* MakeCVTextureCache();
void FlushCVTextureCacheForAPI(void* cache);
void* MakeTextureFromCVImage(void* cache, void* image, unsigned width, unsigned height);
unsigned GetGLTextureFromCVTextureCache(void* texture);
MTLTexture* GetMetalTextureFromCVTextureCache(void* texture);
// The Metal texture's pointer with Metal, else the GL name.
uintptr_t TextureNameFromCVTexture(void* texture);
void* MakeCVPixelBuffer(unsigned width, unsigned height);
void* MakeRenderableCVTexture(void* cache, unsigned width, unsigned height, void** pixelBuffer);
