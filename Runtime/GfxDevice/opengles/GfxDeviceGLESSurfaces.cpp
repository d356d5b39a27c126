// The OpenGL ES device's render surfaces: surface storage, the render targets of the current
// context's frame-buffer manager, resolves, discards, grabs, readback and the mip chains
// regenerated when a surface stops being rendered to.

#include "Runtime/GfxDevice/opengles/GfxDeviceGLES.h"

#include "Runtime/Core/Log/LogAssert.h"
#include "Runtime/GfxDevice/GfxDeviceStats.h"
#include "Runtime/GfxDevice/ImageRef.h"
#include "Runtime/GfxDevice/StereoSupport.h"
#include "Runtime/GfxDevice/GraphicsCaps.h"
#include "Runtime/GfxDevice/opengles/GLTextureRecord.h"

#include <algorithm>

namespace
{
// The cast is unchecked: every surface handed to this device must be a RenderSurfaceGLES, the type
// whose size GetRenderSurfaceRecordSize reports. Null stays null, so callers test for it before
// dereferencing.
RenderSurfaceGLES* AsSurface(RenderSurfaceBase* surface)
{
    return static_cast<RenderSurfaceGLES*>(surface);
}

// Targets are set lazily, so a setup may be waiting that GL has not seen yet. The waiting one
// wins, which lets the getters below answer with what was asked for last.
const RenderTargetSetup& CurrentTargets(FramebufferManagerGLES& manager)
{
    return manager.IsApplyPending() ? manager.GetPendingSetup() : manager.GetActiveSetup();
}

} // namespace

// Render surfaces.

int GfxDeviceGLES::GetRenderSurfaceRecordSize(bool color)
{
    (void)color;
    // Colour and depth surfaces share one record type, so the argument makes no difference.
    return static_cast<int>(sizeof(RenderSurfaceGLES));
}

// colorFormat is a render-texture format: the sRGB graphics format where the surface asks for
// sRGB and the format has one, else the linear one.
bool GfxDeviceGLES::CreateColorSurfaceBacking(RenderSurfaceBase* surface, int colorFormat)
{
    if (surface == nullptr)
        return false;
    // The range is checked before the cast to the enum, so only values from 0 to kRTFormatCount -
    // 1 reach the format lookup.
    if (colorFormat < 0 || colorFormat >= kRTFormatCount)
    {
        ErrorStringMsg("GLES: unknown render texture format %d", colorFormat);
        return false;
    }
    const bool sRGB = (surface->flags & kSurfaceCreateSRGB) != 0;
    const GfxFormat format = GetGfxFormatForRenderTextureFormat(static_cast<RenderTextureFormat>(colorFormat), sRGB);
    return CreateColorSurfaceStorage(*AsSurface(surface), format);
}

// depthFormat: 0 none, 1 16-bit depth, 2 24-bit depth with stencil.
bool GfxDeviceGLES::CreateDepthSurfaceBacking(RenderSurfaceBase* surface, int depthFormat)
{
    static const GfxFormat kDepthFormats[3] = {kGfxFormatNone, kGfxFormatD16_UInt, kGfxFormatD24_UInt_S8_UInt};
    if (surface == nullptr)
        return false;
    if (depthFormat < 0 || depthFormat > 2)
    {
        ErrorStringMsg("GLES: unknown depth format %d", depthFormat);
        return false;
    }
    // Format 0 is not turned away: it goes on to the storage call as kGfxFormatNone.
    return CreateDepthSurfaceStorage(*AsSurface(surface), kDepthFormats[depthFormat]);
}

void GfxDeviceGLES::DestroyRenderSurfaceBacking(RenderSurfaceBase* surface)
{
    if (surface == nullptr)
        return;
    // The regeneration list holds bare pointers, so the surface has to leave it before its storage
    // goes; otherwise RegeneratePendingMips would later follow a pointer to a destroyed surface.
    RemoveMipRegeneration(surface);
    Framebuffers().DestroySurface(surface, *m_Contexts);
}

void GfxDeviceGLES::AliasRenderSurface(RenderSurfaceBase* copy, TextureHandle sourceTexture)
{
    if (copy != nullptr)
        AliasSurfaceStorage(*AsSurface(copy), sourceTexture);
}

bool GfxDeviceGLES::IsRenderTargetSizeSupported(int width, int height)
{
    const uint32_t limit = GetGraphicsCaps().maxRenderbufferSize;
    // Negative values are refused before the cast, which would turn -1 into 4294967295. Zero
    // passes, and so does a size equal to the limit.
    if (width < 0 || static_cast<uint32_t>(width) > limit)
        return false;
    return height >= 0 && static_cast<uint32_t>(height) <= limit;
}

void GfxDeviceGLES::ResolveColorSurface(RenderSurfaceBase* source, RenderSurfaceBase* destination)
{
    // This test covers only the case where both surfaces exist; a null one falls through to the
    // buffer check below, which warns and returns.
    if (source != nullptr && destination != nullptr && (source->colorSurface == 0 || destination->colorSurface == 0))
    {
        WarningString("RenderTexture: Resolving non-color surfaces.");
        return;
    }
    const GLTextureRecord* record = destination != nullptr ? FindGLTextureRecord(destination->textureID) : nullptr;
    // The multisampled source is a renderbuffer (the back buffer's own, or the surface's).
    const bool sourceHasBuffer = source != nullptr && AsSurface(source)->colorBuffer != 0;
    // A null destination gives a null record, so past this point both surfaces can be
    // dereferenced.
    if (record == nullptr || !sourceHasBuffer || record->name == 0 || record->name == kGLNoName)
    {
        WarningString("RenderTexture: Resolving NULL buffers.");
        return;
    }
    // The barrier for earlier writes to the destination texture, known by its stamp, must precede
    // the resolve. Waiting targets are then applied, so that the resolve works from the setup
    // asked for last.
    m_Compute.Barriers().IssueNow(m_Api, kBarrierFramebuffer, record->writeStamp);
    FramebufferManagerGLES& manager = Framebuffers();
    manager.ApplyPending();
    ResolveSurface(manager, *AsSurface(destination), *AsSurface(source));
}

void GfxDeviceGLES::ResolveDepthIntoTexture(RenderSurfaceBase* color, RenderSurfaceBase* depth)
{
    (void)color;
    if (depth == nullptr)
        return;
    // A depth surface without a texture record skips only the barrier; the resolve is still
    // called.
    if (const GLTextureRecord* record = FindGLTextureRecord(depth->textureID))
        m_Compute.Barriers().IssueNow(m_Api, kBarrierFramebuffer, record->writeStamp);
    FramebufferManagerGLES& manager = Framebuffers();
    manager.ApplyPending();
    ResolveDepth(manager, *AsSurface(depth));
}

void GfxDeviceGLES::DiscardContents(RenderSurfaceBase*& surface)
{
    Framebuffers().DiscardContents(surface);
}

void GfxDeviceGLES::SetRenderSurfaceDebugName(RenderSurfaceBase* surface, const char* name)
{
    if (surface == nullptr || name == nullptr || !GetGraphicsCaps().hasDebugLabel || !HasStorage(surface))
        return;
    // A surface without a texture can only be labelled through its renderbuffer, and with neither
    // there is nothing to name.
    if (!surface->textureID.IsValid())
    {
        if (AsSurface(surface)->colorBuffer != 0)
            m_Api.SetObjectLabel(kGLObjectRenderbuffer, AsSurface(surface)->colorBuffer, name);
        return;
    }
    const GLTextureRecord* record = FindGLTextureRecord(surface->textureID);
    if (record != nullptr && record->name != 0 && record->name != kGLNoName)
        m_Api.SetObjectLabel(kGLObjectTexture, record->name, name);
}

RenderSurfaceBase* GfxDeviceGLES::GetActiveRenderColorSurface(int index)
{
    // A setup has eight colour slots, so 0 to 7 are valid. A slot at or beyond the active count is
    // not refused here.
    if (index < 0 || index >= 8)
        return nullptr;
    return CurrentTargets(Framebuffers()).color[index];
}

RenderSurfaceBase* GfxDeviceGLES::GetActiveRenderDepthSurface()
{
    return CurrentTargets(Framebuffers()).depth;
}

int GfxDeviceGLES::GetActiveRenderTargetCount()
{
    return CurrentTargets(Framebuffers()).colorCount;
}

void GfxDeviceGLES::SetBackBufferSurfaces(RenderSurfaceBase* color, RenderSurfaceBase* depth)
{
    // The frame-buffer manager belongs to the current context, so it is updated only when there is
    // one. The default framebuffer's name is kept and just its surfaces change; the base class is
    // told in every case.
    if (color != nullptr && depth != nullptr && m_Contexts != nullptr && m_Contexts->current != nullptr)
    {
        FramebufferManagerGLES& manager = Framebuffers();
        manager.SetDefaultSurfaces(*AsSurface(color), *AsSurface(depth), manager.GetDefaultFramebuffer());
    }
    GfxDevice::SetBackBufferSurfaces(color, depth);
}

void GfxDeviceGLES::SetRenderTargetsImpl(const RenderTargetSetup& setup)
{
    FramebufferManagerGLES& manager = Framebuffers();
    // A setup to be applied at once bypasses the shortcut below, because an equal setup may still
    // be waiting and not yet in GL.
    const bool applyNow = (setup.flags & kRenderTargetApplyNow) != 0;
    // The same attachments as the setup asked for last: GL has nothing to change.
    if (!applyNow && FramebufferKey(setup) == FramebufferKey(manager.GetPendingSetup()))
        return;
    // Only requests that get past the shortcut are counted, so repeating the same lazy setup adds
    // nothing.
    ++GetFrameStats().m_Draw.renderTargetSwitches;
    manager.SetRenderTargets(setup);
    if (applyNow)
        manager.ApplyPending();
    bool anySRGB = false;
    for (int i = 0; i < setup.colorCount && i < 8; ++i)
    {
        const RenderSurfaceBase* color = setup.color[i];
        if (color != nullptr && (color->flags & kSurfaceCreateSRGB) != 0)
            anySRGB = true;
    }
    const bool firstIsBackBuffer = setup.color[0] != nullptr && setup.color[0]->backBuffer != 0;
    // The flag is 1 only when no colour target is sRGB and slot 0 is not the back buffer. One
    // linear texture gives 1; three targets with a single sRGB one among them give 0, as does the
    // back buffer in slot 0. It is stored before ReapplySRGBWrite, which takes no argument and so
    // has to find the new value in place.
    m_TargetIsLinear = !anySRGB && !firstIsBackBuffer ? 1 : 0;
    ReapplySRGBWrite();
    // A new target resets the viewport to its whole size; a stereo eye keeps its own.
    if (GetStereoMode() == kStereoRenderingMultiPass && m_CurrentEye != kEyeNone)
        ApplyStereoViewport(m_CurrentEye);
}

void GfxDeviceGLES::GrabIntoRenderTexture(RenderSurfaceBase* color, RenderSurfaceBase* depth, int x, int y, int width,
                                          int height)
{
    (void)depth;
    // The back buffer is never a destination for a grab.
    if (color == nullptr || color->backBuffer != 0)
        return;
    FramebufferManagerGLES& manager = Framebuffers();
    // Applying first makes the grab read from the targets asked for last rather than the ones GL
    // still has bound.
    manager.ApplyPending();
    GrabRegion(manager, *this, *AsSurface(color), x, y, width, height);
}

// The image's rows run upward from the target's bottom row, as GL gives them; a view whose rows
// go bottom up in memory (negative rowBytes) is filled row by row.
bool GfxDeviceGLES::ReadbackImage(ImageRef& image, int x, int y, int width, int height, int destinationX,
                                  int destinationY)
{
    if (image.data == nullptr)
    {
        ErrorString("GLES: cannot read pixels back into an image without pixels");
        return false;
    }
    FramebufferManagerGLES& manager = Framebuffers();
    manager.ApplyPending();
    // Rows that run forward in memory fit one readback with the image's own stride.
    if (image.rowBytes >= 0)
    {
        const ReadbackImageGLES target = {image.data, image.width, image.height, static_cast<size_t>(image.rowBytes),
                                          image.format};
        return ReadbackRegion(manager, target, x, y, width, height, destinationX, destinationY);
    }
    // Each row below is passed as an image of height 1, so the whole height has to be checked
    // here. With 10 image rows and a height of 4, destinationY may be 0 to 6. Subtracting avoids
    // overflow in destinationY + height, and a height above the image's gives a negative limit
    // that refuses every destinationY.
    if (height <= 0 || destinationY < 0 || destinationY > image.height - height)
    {
        ErrorStringMsg("GLES: a %d x %d readback at (%d, %d) does not fit a %d x %d image", width, height, destinationX,
                       destinationY, image.width, image.height);
        return false;
    }
    for (int row = 0; row < height; ++row)
    {
        // The target starts at the destination row itself, hence the destination y of 0 in the
        // call. The stride is made positive, -256 becoming 256, and is widened first so that
        // negating the lowest int cannot overflow.
        const ReadbackImageGLES target = {image.RowPointer(destinationY + row), image.width, 1,
                                          static_cast<size_t>(-static_cast<int64_t>(image.rowBytes)), image.format};
        // A failure stops the loop, and rows already copied stay in the image.
        if (!ReadbackRegion(manager, target, x, y + row, width, 1, destinationX, 0))
            return false;
    }
    return true;
}

// Mip chains of surfaces rendered to.

void GfxDeviceGLES::AddMipRegeneration(RenderSurfaceBase* surface)
{
    // The search keeps each surface in the list once, however often it is added, so its mips are
    // generated once per pass.
    if (surface != nullptr && std::find(m_MipRegenList.begin(), m_MipRegenList.end(), surface) == m_MipRegenList.end())
        m_MipRegenList.push_back(surface);
}

void GfxDeviceGLES::RemoveMipRegeneration(RenderSurfaceBase* surface)
{
    for (size_t i = 0; i < m_MipRegenList.size(); ++i)
    {
        if (m_MipRegenList[i] == surface)
        {
            m_MipRegenList.erase(m_MipRegenList.begin() + i);
            // One removal is enough because the list holds no duplicates, and returning here
            // avoids going on with an index that the erase has shifted.
            return;
        }
    }
}

void GfxDeviceGLES::RegeneratePendingMips()
{
    for (RenderSurfaceBase* surface : m_MipRegenList)
    {
        // The surface is followed without a null test: AddMipRegeneration refuses null, and
        // destruction takes a surface off the list.
        const GLTextureRecord* record = FindGLTextureRecord(surface->textureID);
        if (record != nullptr && record->name != 0 && record->name != kGLNoName)
            m_Api.GenerateMipmaps(record->name, record->target);
    }
    // Surfaces skipped for want of a texture name are dropped too; each must be added again for
    // the next pass.
    m_MipRegenList.clear();
}
