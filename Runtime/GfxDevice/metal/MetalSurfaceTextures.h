#pragma once
// The Metal textures behind a render surface, made from the surface's description: a colour
// surface gets its main texture in the pixel format of its render texture format and, when
// multisampled, a single-sample texture it resolves into; a depth surface gets a Depth32Float
// texture, a separate Stencil8 texture when its format has stencil, and the single-sample depth
// and stencil textures it resolves into (or, keeping its contents on a device that cannot store
// and resolve at once, renders into). A create call keeps an existing main texture and makes the
// others again. Surfaces whose creation failed get no textures.
//
// Used on the thread that owns the device. A texture the kit cannot make is left out (the kit
// logs why); the surface then has no texture and passes leave it out.

#include "Kits/Metal/MTLTypes.h"

#include <cstdint>

class MTLTexture;
class MTLTextureDescriptor;
struct RenderSurfaceBase;
struct RenderSurfaceMetal;

// Surface create flags read here.
enum
{
    kMetalSurfaceCreateMipmaps = 1u << 1,
    kMetalSurfaceCreateSRGB = 1u << 2,
    kMetalSurfaceCreateRandomWrite = 1u << 4,
};

// The pixel format of a render texture format (Invalid for one without); the sRGB twin where
// the format has one.
MTLPixelFormat GetMetalRenderTexturePixelFormat(int renderTextureFormat, bool sRGB);
// The engine texture format of a CPU image read back from a texture of the pixel format.
int GetMetalReadbackImageFormat(MTLPixelFormat format);
// The engine texture format whose texels a texture of the pixel format holds byte for byte;
// 0 for a pixel format the CPU has no such format for.
int GetMetalCpuImageFormat(MTLPixelFormat format);

// The descriptor of the surface's main texture in the pixel format: a depth surface of
// dimension 3 becomes 2D; keep-contents surfaces are single-sample; at most four samples. Makes
// the main texture (registered under the surface's texture id) when the surface has none.
void MakeSurfaceTextureDescriptor(RenderSurfaceMetal* surface, MTLPixelFormat format, MTLTextureDescriptor& descriptor);
// A single-sample 2D texture of the descriptor (memoryless storage made private), labelled
// after the main texture and set as the texture id's resolve texture. The caller owns it.
MTLTexture* MakeResolveTexture(RenderSurfaceMetal* surface, const MTLTextureDescriptor& descriptor);

// The pixel format from the table, whether or not textures could be made.
MTLPixelFormat CreateColorSurfaceTextures(RenderSurfaceMetal* surface, int renderTextureFormat);
void CreateDepthSurfaceTextures(RenderSurfaceMetal* surface, int depthFormat);
// The single-sample depth (and stencil) textures a keep-contents surface renders into on a
// device without depth resolve.
void CreateNonMsaaDepthTextures(RenderSurfaceMetal* surface, int depthFormat);

// The pixel format of the surface's main texture; Invalid for no surface, a failed one or one
// without a texture.
MTLPixelFormat GetSurfacePixelFormat(const RenderSurfaceBase* surface);
// The pixel format of a colour surface's resolve texture; Invalid for depth surfaces or none.
MTLPixelFormat GetSurfaceResolvePixelFormat(const RenderSurfaceBase* surface);
