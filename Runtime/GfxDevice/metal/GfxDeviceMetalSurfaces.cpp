// Render surfaces and pixel read-back of the Metal device: surfaces get their textures from
// their descriptions; the back buffer, the current target and grabs are read once the GPU has
// finished what the frame drew so far.
#include "Runtime/GfxDevice/metal/GfxDeviceMetal.h"

#include "Kits/Metal/MTLCommandEncoder.h"
#include "Kits/Metal/MTLTexture.h"
#include "Runtime/Core/Log/LogAssert.h"
#include "Runtime/GfxDevice/ImageRef.h"
#include "Runtime/GfxDevice/PixelBlit.h"
#include "Runtime/GfxDevice/metal/GfxDeviceMetalHooks.h"
#include "Runtime/GfxDevice/metal/MetalSurfaceTextures.h"
#include "Runtime/GfxDevice/metal/MetalTextures.h"

#include <algorithm>
#include <cstring>

namespace
{
// The rectangle cut to [0, width) x [0, height); an empty one when nothing is left.
RectInt ClipRect(const RectInt& rect, int width, int height)
{
    // The edges are summed in 64 bits because an int would overflow on a large request, such as x
    // 2147483000 with width 1000. As an example, {-10, 5, 30, 20} against 16 x 16 gives x from 0
    // to 16 and y from 5 to 16, so {0, 5, 16, 11}. A negative width or height counts as 0 and ends
    // as the empty rectangle.
    const int64_t x0 = std::max<int64_t>(rect.x, 0);
    const int64_t y0 = std::max<int64_t>(rect.y, 0);
    const int64_t x1 = std::min<int64_t>(int64_t(rect.x) + std::max(rect.width, 0), width);
    const int64_t y1 = std::min<int64_t>(int64_t(rect.y) + std::max(rect.height, 0), height);
    if (x1 <= x0 || y1 <= y0)
        return RectInt{0, 0, 0, 0};
    return RectInt{int(x0), int(y0), int(x1 - x0), int(y1 - y0)};
}

bool IsEmpty(const RectInt& rect)
{
    return rect.width <= 0 || rect.height <= 0;
}

// A surface with a resolve texture is read through that one, since Metal does not let the CPU read
// a multisampled texture directly. The answer is null for a surface that has neither texture, so
// callers test it before use.
MTLTexture* ReadSource(RenderSurfaceBase* surface)
{
    RenderSurfaceMetal* metal = MetalSurface(surface);
    if (metal == nullptr)
        return nullptr;
    return metal->resolveTexture != nullptr ? metal->resolveTexture : metal->texture;
}

// Memoryless contents exist only in tile memory while a pass runs, so there is nothing to read
// back or copy afterwards. Both the creation flag and the texture's real storage mode are asked. A
// null surface answers false, so callers need their own null test.
bool IsMemoryless(RenderSurfaceBase* surface)
{
    if (surface == nullptr)
        return false;
    const MTLTexture* texture = MetalSurface(surface)->texture;
    return (surface->flags & kSurfaceCreateMemoryless) != 0 ||
           (texture != nullptr && texture->GetStorageMode() == MTLStorageModeMemoryless);
}

const char kRestrictedReadMessage[] =
    "Metal: Cannot read pixels from restricted buffer. Uncheck 'Metal Restricted backbuffer Use' in PlayerSettings.";
} // namespace

// Succeeds in two cases: the format has no colour texture at all, or the texture was made. False
// therefore means a null surface, a format outside 0 to 27, or a texture that could not be
// created.
bool GfxDeviceMetal::CreateColorSurfaceBacking(RenderSurfaceBase* surface, int colorFormat)
{
    if (surface == nullptr)
        return false;
    RenderSurfaceMetal* metal = MetalSurface(surface);
    // The range is tested before the format goes any further, so CreateColorSurfaceTextures is
    // called only with 0 to 27.
    if (colorFormat < 0 || colorFormat >= 28)
    {
        ErrorStringMsg("Metal: unknown render texture format %d", colorFormat);
        return false;
    }
    // A depth-only format (a depth render texture, a shadow map) has no colour texture to make.
    const MTLPixelFormat format = CreateColorSurfaceTextures(metal, colorFormat);
    return format == MTLPixelFormatInvalid || metal->texture != nullptr;
}

// Depth format 0 is a success without a texture, and the stored format is set to 0 so that the
// surface does not keep an earlier one. For other formats the result depends on whether the
// surface has a texture after the call.
bool GfxDeviceMetal::CreateDepthSurfaceBacking(RenderSurfaceBase* surface, int depthFormat)
{
    if (surface == nullptr)
        return false;
    RenderSurfaceMetal* metal = MetalSurface(surface);
    // A surface without depth has nothing to make.
    if (depthFormat == 0)
    {
        metal->depthFormat = 0;
        return true;
    }
    CreateDepthSurfaceTextures(metal, depthFormat);
    return metal->texture != nullptr;
}

void GfxDeviceMetal::DestroyRenderSurfaceBacking(RenderSurfaceBase* surface)
{
    if (surface == nullptr)
        return;
    // The handle is dropped before the textures are released, so that a lookup by ID does not lead
    // to a texture the surface has already given up. Surfaces without a valid ID were not
    // registered under one and only release their textures.
    if (surface->textureID.IsValid())
    {
        DeleteTexture(surface->textureID);
        UnregisterMetalTexture(surface->textureID);
    }
    ReleaseMetalSurfaceTextures(MetalSurface(surface));
}

void GfxDeviceMetal::SetRenderSurfaceBackendValue(RenderSurfaceBase* surface, int value)
{
    // The int is taken over as a bit pattern: -1 becomes 0xFFFFFFFF.
    if (surface != nullptr)
        MetalSurface(surface)->metalFlags = uint32_t(value);
}

// No pixels are copied here: the destination surface takes over the texture the source is read
// from, and the destination's handle is registered to that same texture. A source without a
// texture leaves the destination as it was.
void GfxDeviceMetal::ResolveColorSurface(RenderSurfaceBase* source, RenderSurfaceBase* destination)
{
    if (source == nullptr || destination == nullptr || source == destination)
        return;
    MTLTexture* resolved = ReadSource(source);
    if (resolved == nullptr)
        return;
    RenderSurfaceMetal* target = MetalSurface(destination);
    SetMetalSurfaceTexture(target->texture, resolved);
    // The handle has to follow the surface's new texture; otherwise a lookup by ID would still
    // give the one registered before.
    if (destination->textureID.IsValid())
        RegisterMetalTexture(destination->textureID, resolved);
}

// Resets the load actions of the eight colour slots and of depth to 0. ReadSurfacePixels does this
// before its own checks, so also for a read that then fails; GrabIntoRenderTexture does it only
// once source and destination are known to be usable.
void GfxDeviceMetal::ResetTargetLoadActions()
{
    for (int i = 0; i < 8; ++i)
        m_Setup.colorLoadAction[i] = 0;
    m_Setup.depthLoadAction = 0;
}

// Expects a rectangle in the texture's own row order that already lies inside the given level;
// ReadSurfacePixels and GrabIntoRenderTexture clip it first. It stalls the CPU until the GPU is
// done and leaves no open command buffer, which is why callers here ask for a new one afterwards.
// Rows arrive as the texture stores them, with no flip.
bool GfxDeviceMetal::ReadTexturePixels(RenderSurfaceBase* surface, const RectInt& rect, ImageBuffer& image,
                                       uint32_t level)
{
    MTLTexture* source = ReadSource(surface);
    if (source == nullptr)
        return false;
    // The GPU finishes what was drawn so far; the next user opens a new command buffer.
    EndRenderPass(true);
    m_Uploader.ReleaseAllocation();
    // GetBytes copies at once and does not wait for the GPU, so the commit has to complete first
    // or the image could hold pixels from before the last draws. The pass was ended above because
    // Metal does not accept a commit while an encoder is still open.
    m_Commands.Commit(MetalCommandContext::kCommitWaitUntilCompleted);
    // The image takes a format matching the texture's pixel format, whatever the caller wants in
    // the end; converting is left to the caller.
    image.Reformat(rect.width, rect.height, TextureFormat(GetMetalReadbackImageFormat(source->GetPixelFormat())),
                   false);
    if (image.data == nullptr)
        return false;
    // Cleared before the restricted-buffer test, so a read refused there hands back zeros and not
    // uninitialised memory.
    std::memset(image.data, 0, size_t(image.rowBytes) * size_t(image.height));
    if (source->IsFramebufferOnly())
    {
        ErrorString(kRestrictedReadMessage);
        return false;
    }
    const MTLRegion region =
        MTLRegionMake2D(uint32_t(rect.x), uint32_t(rect.y), uint32_t(rect.width), uint32_t(rect.height));
    // Cube maps are read from the face bound as the target, capped at 5; a negative face falls to
    // the plain read of slice 0.
    const int face = m_Setup.cubemapFace;
    if (surface->dim == kTexDimCube && face >= 0)
        source->GetBytes(image.data, size_t(image.rowBytes), size_t(image.rowBytes) * size_t(image.height), region,
                         level, uint32_t(std::min(face, 5)));
    else
        source->GetBytes(image.data, size_t(image.rowBytes), 0, region, level, 0);
    return true;
}

uint32_t GfxDeviceMetal::ReadLevel(RenderSurfaceBase* surface, const MTLTexture* source)
{
    // The current target is read at the level it is bound at, as the draws into it landed there.
    if (surface == nullptr || source == nullptr || surface != GetActiveRenderColorSurface(0))
        return 0;
    // A bound level past the texture's last one is capped: with 3 levels, a bound level of 5 reads
    // level 2. A negative one reads level 0.
    const int last = int(source->GetMipmapLevelCount()) - 1;
    return uint32_t(std::max(0, std::min(m_Setup.mipLevel, last)));
}

// Takes the rectangle with y counted from the bottom and narrows it in place to the part that was
// on the surface, so the caller can tell where the returned pixels belong. The rows in the image
// keep the texture's order, which the caller has to turn if needed.
bool GfxDeviceMetal::ReadSurfacePixels(RenderSurfaceBase* surface, RectInt& rect, ImageBuffer& image)
{
    ResetTargetLoadActions();
    MTLTexture* source = ReadSource(surface);
    if (source == nullptr)
    {
        ErrorString("Metal: cannot read pixels from a surface without a texture");
        return false;
    }
    const uint32_t level = ReadLevel(surface, source);
    // Each level halves the size, but not below 1: a 256 x 4 texture at level 3 is 32 x 1, where
    // the shift alone would give height 0.
    const int width = std::max(1, int(source->GetWidth() >> level));
    const int height = std::max(1, int(source->GetHeight() >> level));
    // Kept for the error message, as the clipping overwrites the request.
    const RectInt asked = rect;
    rect = ClipRect(rect, width, height);
    if (IsEmpty(rect))
    {
        ErrorStringMsg("Metal: cannot read %d x %d pixels at (%d, %d) from a %d x %d surface: nothing of them is on it",
                       asked.width, asked.height, asked.x, asked.y, width, height);
        return false;
    }
    // Only this copy is turned to top-first rows; rect stays in the caller's coordinates. On a
    // surface 100 high, y 10 with height 20 becomes row 70, covering rows 70 to 89.
    RectInt rows = rect;
    if (!GetInvertProjectionMatrix())
        rows.y = height - rect.y - rect.height;
    return ReadTexturePixels(surface, rows, image, level);
}

// The request is cut twice, first to the image here and then to the surface in ReadSurfacePixels,
// so neither side is touched outside its bounds. A partly covered request succeeds and leaves the
// rest of the image alone.
bool GfxDeviceMetal::ReadSurfaceIntoImage(RenderSurfaceBase* surface, int x, int y, int width, int height,
                                          const ImageRef& image, int destinationX, int destinationY)
{
    if (image.data == nullptr)
    {
        ErrorString("Metal: cannot read pixels back into an image without pixels");
        return false;
    }
    // Only what lands inside the image is read: image (u, v) holds surface (u - dx + x, v - dy + y).
    RectInt inImage = ClipRect(RectInt{destinationX, destinationY, width, height}, image.width, image.height);
    if (IsEmpty(inImage))
    {
        ErrorStringMsg("Metal: a %d x %d read-back at (%d, %d) lies outside the %d x %d image", width, height,
                       destinationX, destinationY, image.width, image.height);
        return false;
    }
    // Carries the cut back to the surface: with x 0, destinationX -5 and width 20 on an image 10
    // wide, inImage starts at 0 with width 10, so surface columns 5 to 14 are read.
    RectInt rect = {inImage.x - destinationX + x, inImage.y - destinationY + y, inImage.width, inImage.height};
    ImageBuffer pixels;
    if (!ReadSurfacePixels(surface, rect, pixels))
        return false;
    // The image takes its rows bottom first: a target drawn with the projection turned over
    // stores them so, the back buffer top first.
    const int atX = rect.x - x + destinationX;
    // Worked out from the narrowed rect, because the surface may have cut off the start: with x -4
    // and destinationX 0 the read begins at column 0, and its pixels land at column 4.
    const int atY = rect.y - y + destinationY;
    return GetInvertProjectionMatrix() ? BlitPixelsAt(pixels, image, atX, atY)
                                       : BlitPixelsAtFlipped(pixels, image, atX, atY);
}

// The caller's memory must hold width * height * 4 bytes, as rows are laid out without padding.
bool GfxDeviceMetal::CaptureScreenshot(int x, int y, int width, int height, uint8_t* rgba)
{
    if (rgba == nullptr || width <= 0 || height <= 0)
        return false;
    const ImageRef destination(width, height, width * 4, kTexFormatRGBA32, rgba);
    const bool read = ReadSurfaceIntoImage(GetBackBufferColorSurface(), x, y, width, height, destination, 0, 0);
    // The read may have committed the command buffer, so one is made ready again whether or not it
    // succeeded.
    m_Commands.EnsureCommandBuffer(GetMainDisplayCommandQueue());
    return read;
}

// Reads colour target 0, the one currently drawn to. A missing or memoryless target is refused
// before any state is touched.
bool GfxDeviceMetal::ReadbackImage(ImageRef& image, int x, int y, int width, int height, int destinationX,
                                   int destinationY)
{
    RenderSurfaceBase* target = GetActiveRenderColorSurface(0);
    if (target == nullptr || IsMemoryless(target))
        return false;
    const bool read = ReadSurfaceIntoImage(target, x, y, width, height, image, destinationX, destinationY);
    m_Commands.EnsureCommandBuffer(GetMainDisplayCommandQueue());
    // The read ended the render pass, so the flag must not claim that one is still open.
    m_PassOpen = false;
    return read;
}

// Tries three ways in turn: a blit when the pixel formats match, a GPU draw when the whole source
// goes into a texture of equal size, and otherwise a read-back with conversion on the CPU. The
// first two keep the work on the GPU; the last waits for it.
void GfxDeviceMetal::GrabIntoRenderTexture(RenderSurfaceBase* color, RenderSurfaceBase*, int x, int y, int width,
                                           int height)
{
    EnsureRenderPass();
    if (m_Commands.GetRenderEncoder() == nullptr)
        return;
    RenderSurfaceBase* target = GetActiveRenderColorSurface(0);
    if (IsMemoryless(target))
    {
        ErrorString("Metal: Cannot grab pixels into RenderTexture from memoryless texture. Remove memoryless flag from "
                    "Texture.");
        return;
    }
    MTLTexture* source = ReadSource(target);
    MTLTexture* destination = color != nullptr ? MetalSurface(color)->texture : nullptr;
    if (source == nullptr || destination == nullptr)
        return;
    if (source->IsFramebufferOnly())
    {
        ErrorString("Metal: Cannot grab pixels into RenderTexture from restricted buffer. Uncheck 'Metal Restricted "
                    "backbuffer Use' in PlayerSettings.");
        return;
    }
    ResetTargetLoadActions();

    // Rows counted from the bottom, as the render texture keeps them: destination (u, v) takes
    // source (u + x, v + y). A target drawn with the projection turned over stores its rows from
    // the bottom too; the back buffer stores them from the top, so its rows land reversed.
    const int sourceHeight = int(source->GetHeight());
    // With x -10 and width 50 on a source 100 wide, the first cut gives x 0 and width 40. Shifted
    // into the destination that is x 10, and a destination 30 wide leaves width 20, read from
    // source column 0.
    RectInt rect = ClipRect(RectInt{x, y, width, height}, int(source->GetWidth()), sourceHeight);
    rect = ClipRect(RectInt{rect.x - x, rect.y - y, rect.width, rect.height}, int(destination->GetWidth()),
                    int(destination->GetHeight()));
    if (IsEmpty(rect))
    {
        ErrorStringMsg("Metal: cannot grab %d x %d pixels at (%d, %d): nothing of them is on the %u x %u source or "
                       "fits the %u x %u render texture",
                       width, height, x, y, source->GetWidth(), source->GetHeight(), destination->GetWidth(),
                       destination->GetHeight());
        return;
    }
    const bool sourceFromBottom = GetInvertProjectionMatrix();
    // After the second cut rect is in destination coordinates and not negative, so the unsigned
    // casts keep its values.
    const MTLOrigin to = {uint32_t(rect.x), uint32_t(rect.y), 0};
    // The source's rectangle in its texture's rows.
    const RectInt from = {rect.x + x, sourceFromBottom ? rect.y + y : sourceHeight - (rect.y + y) - rect.height,
                          rect.width, rect.height};

    // A Metal blit copies bits without converting, hence the test for equal formats. The render
    // pass has to end first, since a command buffer takes one open encoder at a time.
    if (source->GetPixelFormat() == destination->GetPixelFormat())
    {
        EndRenderPass(true);
        if (MTLBlitCommandEncoder* blit = m_Commands.NewBlitEncoder())
        {
            // A blit cannot mirror, so a source stored from the top is copied row by row: with 4
            // rows, source row 0 goes to row 3 of the destination rectangle and row 3 to row 0.
            if (sourceFromBottom)
                blit->CopyFromTexture(source, 0, 0, MTLOrigin{uint32_t(from.x), uint32_t(from.y), 0},
                                      MTLSize{uint32_t(from.width), uint32_t(from.height), 1}, destination, 0, 0, to);
            else
                for (int row = 0; row < from.height; ++row)
                    blit->CopyFromTexture(source, 0, 0, MTLOrigin{uint32_t(from.x), uint32_t(from.y + row), 0},
                                          MTLSize{uint32_t(from.width), 1, 1}, destination, 0, 0,
                                          MTLOrigin{to.x, to.y + uint32_t(from.height - 1 - row), 0});
            m_Commands.EndBlitComputeEncoder();
        }
        m_PassOpen = false;
        return;
    }

    // A grab of the whole source into a render texture of its size is drawn by the GPU, which
    // converts into any format it can render to; the rest goes through the CPU.
    const bool wholeSource = from.x == 0 && from.y == 0 && from.width == int(source->GetWidth()) &&
                             from.height == sourceHeight && destination->GetWidth() == source->GetWidth() &&
                             destination->GetHeight() == source->GetHeight();
    // If this draw fails, control falls through to the CPU path below, with the render pass
    // already ended.
    if (wholeSource && source->GetSampleCount() == 1 && IsMetalColorRenderableFormat(destination->GetPixelFormat()))
    {
        EndRenderPass(true);
        if (m_FinalBlit.Draw(m_Commands, GetMainDisplayCommandQueue(), source, destination, !sourceFromBottom))
        {
            m_PassOpen = false;
            return;
        }
    }

    // Other formats go through the CPU, converted into the destination's own format.
    const int destinationFormat = GetMetalCpuImageFormat(destination->GetPixelFormat());
    const int sourceFormat = GetMetalReadbackImageFormat(source->GetPixelFormat());
    // Decided before reading, so a grab that cannot be converted does not first wait for the GPU.
    // A destination format of 0 is refused here too.
    if (destinationFormat == 0 || (sourceFormat != destinationFormat &&
                                   !CanConvertPixels(TextureFormat(sourceFormat), TextureFormat(destinationFormat))))
    {
        ErrorStringMsg("Metal: cannot grab pixels of pixel format %d into a render texture of pixel format %d",
                       int(source->GetPixelFormat()), int(destination->GetPixelFormat()));
        return;
    }
    ImageBuffer pixels;
    if (ReadTexturePixels(target, from, pixels, 0))
    {
        ImageBuffer converted;
        if (sourceFormat != destinationFormat)
        {
            converted.Reformat(pixels.width, pixels.height, TextureFormat(destinationFormat), false);
            // A failed conversion empties the image, and both uploads below run only when there
            // are pixels, so a half-converted image does not reach the texture.
            if (converted.data == nullptr || !BlitPixels(pixels, converted, 0))
                converted.Reformat(0, 0, TextureFormat(destinationFormat), false);
        }
        const ImageRef& written = sourceFormat != destinationFormat ? converted : pixels;
        // ReplaceRegion writes from the CPU without waiting for the GPU; ReadTexturePixels has
        // already waited for the work committed so far. A source stored from the bottom goes up in
        // one call, one stored from the top row by row in reverse, as in the blit above.
        if (written.data != nullptr && sourceFromBottom)
            destination->ReplaceRegion(MTLRegionMake2D(to.x, to.y, uint32_t(from.width), uint32_t(from.height)), 0, 0,
                                       written.data, size_t(written.rowBytes),
                                       size_t(written.rowBytes) * size_t(written.height));
        else if (written.data != nullptr)
            for (int row = 0; row < from.height; ++row)
                destination->ReplaceRegion(
                    MTLRegionMake2D(to.x, to.y + uint32_t(from.height - 1 - row), uint32_t(from.width), 1), 0, 0,
                    written.data + size_t(row) * size_t(written.rowBytes), size_t(written.rowBytes),
                    size_t(written.rowBytes));
    }
    m_Commands.EnsureCommandBuffer(GetMainDisplayCommandQueue());
    m_PassOpen = false;
}
