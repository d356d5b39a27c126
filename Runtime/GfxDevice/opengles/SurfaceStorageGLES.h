#pragma once
// The GL storage behind render surfaces: textures or renderbuffers made for a surface, aliases
// sharing that storage until the last is released, the platform's back-buffer surfaces (and
// the headless back buffer: an FBO of an RGBA8 colour and a depth-stencil renderbuffer),
// resolving multisampled surfaces, grabbing a region of the current target into a texture, and
// reading a region back into caller memory.
//
// Device thread only, with the surfaces' context current. Texture records are looked up and
// made in the texture handle table. Bad requests (no surface, sizes outside the target or the
// caller's image, formats the layer has no storage for) are logged and refused; nothing reads
// or writes past the caller's memory.

#include "Runtime/GfxDevice/opengles/RenderSurfaceGLES.h"

#include <cstddef>
#include <cstdint>

class FramebufferDeviceGLES;
class FramebufferManagerGLES;
class GfxDevice;
struct GLTextureRecord;

// Storage in the graphics format's row of the GL format table: a texture (allocated as the
// texture path allocates, levels for the whole chain when the surface asks for mips) when the
// surface has a texture id, else renderbuffers. A random-write surface's texture is the
// immutable storage a shader can bind as an image; where the device cannot write the format
// so, that is logged and the surface gets storage for rendering only.
// format is a GfxFormat code; a code outside the table is refused with an error. A depth
// surface of format 0 (none) has no GL storage and succeeds.
bool CreateColorSurfaceStorage(RenderSurfaceGLES& surface, int format);
bool CreateDepthSurfaceStorage(RenderSurfaceGLES& surface, int format);
// The alias shares the storage of the surface it was copied from; the source texture's record
// is registered again under the alias's own texture id.
void AliasSurfaceStorage(RenderSurfaceGLES& alias, TextureHandle sourceTexture);
// One reference less; the last frees the texture (through the device) and the renderbuffers.
// Other references left: only this surface's texture record goes.
void ReleaseSurfaceStorage(RenderSurfaceGLES& surface, FramebufferDeviceGLES& device);

// What the platform says of a screen surface.
struct BackBufferDescriptionGLES
{
    int32_t width;
    int32_t height;
    // The platform's switch that lets memoryless surfaces drop their contents.
    bool storeActionSwitch;
};
void InitBackBufferSurface(RenderSurfaceGLES& surface, bool color, const BackBufferDescriptionGLES& description);
// flags 0x40: a surface without storage, as InitBackBufferSurface. Otherwise the surface gets
// the texture id, flags, samples (clamped), size and the format of the internal format; a GL
// texture name (when not 0) is registered under the texture id, a renderbuffer is kept as the
// surface's own.
void DescribeBackBufferSurface(RenderSurfaceGLES& surface, bool color, TextureHandle texture, int samples,
                               uint32_t textureName, uint32_t renderbuffer, int width, int height,
                               uint32_t internalFormat, uint32_t flags, const BackBufferDescriptionGLES& description);
// The same for a surface the platform may not have yet: with none given, the device makes one
// (AllocRenderSurface). Answers the surface, or null, logged, when the device's surface records
// are too small for the GL part.
RenderSurfaceGLES* InitBackBufferSurface(GfxDevice& device, RenderSurfaceGLES* surface, bool color,
                                         const BackBufferDescriptionGLES& description);
RenderSurfaceGLES* DescribeBackBufferSurface(GfxDevice& device, RenderSurfaceGLES* surface, bool color,
                                             TextureHandle texture, int samples, uint32_t textureName,
                                             uint32_t renderbuffer, int width, int height, uint32_t internalFormat,
                                             uint32_t flags, const BackBufferDescriptionGLES& description);

// The headless back buffer of a context: its FBO and two renderbuffers, described as the
// manager's default surfaces and registered as its default framebuffer.
struct HeadlessBackBufferGLES
{
    uint32_t framebuffer;
    uint32_t color;
    uint32_t depthStencil;
    int32_t width;
    int32_t height;
};
bool CreateHeadlessBackBuffer(FramebufferManagerGLES& manager, int width, int height, HeadlessBackBufferGLES& out);
void DestroyHeadlessBackBuffer(FramebufferManagerGLES& manager, HeadlessBackBufferGLES& backBuffer);

// Whether reading the source (into the destination, when given) needs a resolve first.
bool NeedsResolve(const RenderSurfaceGLES* source, const RenderSurfaceGLES* destination);
void ResolveSurface(FramebufferManagerGLES& manager, RenderSurfaceGLES& destination, RenderSurfaceGLES& source);
void ResolveDepth(FramebufferManagerGLES& manager, RenderSurfaceGLES& depth);
// Copies the region of the current colour target into level 0 of the destination's texture.
void GrabRegion(FramebufferManagerGLES& manager, GfxDevice& device, RenderSurfaceGLES& destination, int x, int y,
                int width, int height);

// Caller memory a readback writes into: rows bottom up, rowBytes apart, texels of a CPU
// texture format (the uncompressed colour formats).
struct ReadbackImageGLES
{
    void* pixels;
    int32_t width;
    int32_t height;
    size_t rowBytes;
    TextureFormat format;
};
// Reads the region of the current target into the image at (destinationX, destinationY),
// converting into the image's format.
bool ReadbackRegion(FramebufferManagerGLES& manager, const ReadbackImageGLES& image, int x, int y, int width,
                    int height, int destinationX, int destinationY);
