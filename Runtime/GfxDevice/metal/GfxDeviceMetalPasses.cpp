// Render passes, viewport, scissor and clears of the Metal device: the current target setup is
// kept and a pass opens only at the first draw or clear that needs it, with every attachment's
// load and store action chosen then.
#include "Runtime/GfxDevice/metal/GfxDeviceMetal.h"

#include "Kits/Metal/MTLCommandEncoder.h"
#include "Kits/Metal/MTLCommandQueue.h"
#include "Kits/Metal/MTLDepthStencilState.h"
#include "Kits/Metal/MTLDescriptors.h"
#include "Kits/Metal/MTLDevice.h"
#include "Kits/Metal/MTLLibrary.h"
#include "Kits/Metal/MTLRenderPipelineState.h"
#include "Kits/Metal/MTLTexture.h"
#include "Runtime/Core/Log/LogAssert.h"
#include "Runtime/GfxDevice/GraphicsCaps.h"
#include "Runtime/GfxDevice/metal/GfxDeviceMetalHooks.h"
#include "Runtime/GfxDevice/metal/MetalSurfaceTextures.h"

#include <algorithm>
#include <cstring>

namespace
{
// The clear quad: four corners of the viewport from the vertex index, at the depth asked for,
// in the colour asked for; both stages read one record {colour, depth}.
const char kClearSource[] = "#pragma virel_function vertex mtlClearVertexShader\n"
                            "layout(set = 0, binding = 0) uniform Globals { vec4 color; vec4 depth; } globals;\n"
                            "void main()\n"
                            "{\n"
                            "    vec2 corner = vec2(gl_VertexIndex & 1, gl_VertexIndex >> 1) * 2.0 - 1.0;\n"
                            "    gl_Position = vec4(corner, globals.depth.x, 1.0);\n"
                            "}\n"
                            "#pragma virel_function fragment mtlClearFragmentShader\n"
                            "layout(set = 0, binding = 100) uniform Globals { vec4 color; vec4 depth; } globals;\n"
                            "layout(location = 0) out vec4 color;\n"
                            "void main() { color = globals.color; }\n";

// Any value other than 1 and 2 falls through to a load, the choice that keeps what the texture
// holds.
MTLLoadAction LoadAction(int action)
{
    return action == 1 ? MTLLoadActionClear : (action == 2 ? MTLLoadActionDontCare : MTLLoadActionLoad);
}

int MipCount(MTLTexture* texture)
{
    // A null texture counts as one level, so the clamp in PlaceAttachment still ends at level 0.
    return texture != nullptr ? int(texture->GetMipmapLevelCount()) : 1;
}

// Level, slice and depth plane of a surface's attachment, as the setup names them.
void PlaceAttachment(MTLRenderPassAttachmentDescriptor& attachment, const RenderSurfaceBase& surface,
                     const RenderTargetSetup& setup)
{
    // The attachment's texture must be set before this call, because its mip count bounds the
    // level.
    MTLTexture* texture = attachment.texture.Get();
    // With four levels, a requested level of 5 becomes 3, and -1 becomes 0.
    attachment.level = uint32_t(std::max(0, std::min(setup.mipLevel, MipCount(texture) - 1)));
    attachment.slice = 0;
    attachment.depthPlane = 0;
    // The setup's depthSlice means a plane for a 3D texture and a slice for an array; a negative
    // one becomes 0, but there is no upper bound. A cube face is held within 0 to 5, so the "no
    // face" value -1 selects face 0. Other dimensions keep slice and plane 0.
    if (surface.dim == kTexDim3D)
        attachment.depthPlane = uint32_t(std::max(setup.depthSlice, 0));
    else if (surface.dim == kTexDim2DArray)
        attachment.slice = uint32_t(std::max(setup.depthSlice, 0));
    else if (surface.dim == kTexDimCube)
        attachment.slice = uint32_t(std::max(0, std::min(setup.cubemapFace, 5)));
}

// Turns a rectangle measured from the bottom edge into one measured from the top, as Metal counts
// rows. With height 100, y 10 and height 30 give y 60 and height 30.
RectInt FlipForBackBuffer(const RectInt& rect, int height)
{
    RectInt flipped = rect;
    const int below = height - rect.y - rect.height;
    flipped.y = std::max(0, below);
    // A rectangle reaching past the top edge is cut there. With height 100, y 80 and height 40,
    // below is -20, so y becomes 0 and the height 20.
    flipped.height = below < 0 ? (height - rect.y) - flipped.y : rect.height;
    return flipped;
}
} // namespace

int GfxDeviceMetal::GetRenderSurfaceRecordSize(bool)
{
    // The size of the derived record, because the Metal code casts base pointers to
    // RenderSurfaceMetal; a record of only the base size would be overrun.
    return int(sizeof(RenderSurfaceMetal));
}

void GfxDeviceMetal::DeallocRenderSurface(RenderSurfaceBase* surface)
{
    // The textures go first, while the record that holds them still exists; the base call then
    // deals with the record itself.
    if (surface != nullptr)
        ReleaseMetalSurfaceTextures(MetalSurface(surface));
    GfxDevice::DeallocRenderSurface(surface);
}

void GfxDeviceMetal::SetBackBufferSurfaces(RenderSurfaceBase* color, RenderSurfaceBase* depth)
{
    GfxDevice::SetBackBufferSurfaces(color, depth);
    // Comes after the base call because ending an open pass copies the current back buffer
    // surfaces into m_Setup, which should be the new ones.
    EndRenderPass(false);
}

void GfxDeviceMetal::CopyRenderSurfaceDesc(RenderSurfaceBase* destination, const RenderSurfaceBase* source)
{
    if (destination == nullptr || source == nullptr || destination == source)
        return;
    // The engine's fields as they are; the Metal part's textures with a reference of their own.
    *destination = *source;
    // The assignment above works on the base type and so copies only the base fields; the Metal
    // part needs this separate step.
    CopyMetalSurfacePart(MetalSurface(destination), static_cast<const RenderSurfaceMetal*>(source));
}

RenderSurfaceBase* GfxDeviceMetal::GetActiveRenderColorSurface(int index)
{
    // Reports the setup as kept, whether or not a pass is open for it. An index outside 0 to 7
    // gives null.
    return index >= 0 && index < 8 ? m_Setup.color[index] : nullptr;
}

RenderSurfaceBase* GfxDeviceMetal::GetActiveRenderDepthSurface()
{
    return m_Setup.depth;
}

void GfxDeviceMetal::SetRenderTargetsImpl(const RenderTargetSetup& setup)
{
    // The first eleven words: the surfaces, the colour count with the mip level, the face with
    // the slice.
    const bool sameTargets = std::memcmp(setup.color, m_Setup.color, sizeof(setup.color)) == 0 &&
                             setup.depth == m_Setup.depth && setup.colorCount == m_Setup.colorCount &&
                             setup.mipLevel == m_Setup.mipLevel && setup.cubemapFace == m_Setup.cubemapFace &&
                             setup.depthSlice == m_Setup.depthSlice;
    // Surfaces are compared by pointer in all eight slots, even those past colorCount. Actions and
    // flags are left out of the comparison, so a change in these alone does not end an open pass.
    if (sameTargets)
    {
        // The same targets again: an open pass keeps its actions, but a pass not yet opened
        // takes the new ones, or they would be lost.
        if (!m_PassOpen)
        {
            std::memcpy(m_Setup.colorLoadAction, setup.colorLoadAction, sizeof(setup.colorLoadAction));
            std::memcpy(m_Setup.colorStoreAction, setup.colorStoreAction, sizeof(setup.colorStoreAction));
            m_Setup.depthLoadAction = setup.depthLoadAction;
            m_Setup.depthStoreAction = setup.depthStoreAction;
            m_Setup.flags = setup.flags;
        }
        return;
    }
    m_RenderPassFormatIndex = -1;
    ++GetFrameStats().m_Draw.renderTargetSwitches;
    // No clear values come with this call, so a load action of 1 clears colour to zeros and depth
    // and stencil to the defaults of MetalDepthStencilClear.
    ApplyRenderTargets(setup, nullptr, nullptr);
}

void GfxDeviceMetal::ApplyRenderTargets(const RenderTargetSetup& setup, const float (*clearColors)[4],
                                        const MetalDepthStencilClear* depthClear)
{
    // Reads m_Setup as the old targets, so it has to run before the new setup is stored. Dropping
    // kMetalSurfaceKeepContents makes the next pass on such a surface render multisampled again,
    // not straight into its resolve texture. The comparison is slot by slot: a surface that moves
    // from slot 0 to slot 1 counts as left behind.
    if (GetGraphicsCaps().msaaReloadOnTargetChange)
    {
        // Multisampled targets left behind reload nothing they kept.
        for (int i = 0; i < m_Setup.colorCount && i < 8; ++i)
            if (m_Setup.color[i] != nullptr && m_Setup.color[i]->samples > 1 && setup.color[i] != m_Setup.color[i])
                MetalSurface(m_Setup.color[i])->metalFlags = 0;
        if (m_Setup.depth != nullptr && m_Setup.depth->samples > 1 && setup.depth != m_Setup.depth)
            MetalSurface(m_Setup.depth)->metalFlags = 0;
    }
    // Must come before m_Setup is replaced: ending the pass generates mipmaps for the old colour
    // targets and then writes the back buffer into m_Setup, which would overwrite the new targets.
    EndRenderPass(false);
    m_Setup = setup;
    ResetViewportToTarget(true);
    for (int i = 0; i < 8; ++i)
        for (int c = 0; c < 4; ++c)
            m_ClearColors[i][c] = clearColors != nullptr && i < setup.colorCount ? clearColors[i][c] : 0.0f;
    // Kept until BeginRenderPass, which uses the stored values for whatever its own clear flags do
    // not cover.
    m_DepthClear = depthClear != nullptr ? *depthClear : MetalDepthStencilClear();
}

void GfxDeviceMetal::ResetViewportToTarget(bool byMip)
{
    // Colour slot 0 decides the size, and the depth surface does so in a depth-only setup. With
    // neither, the rectangle is empty.
    const RenderSurfaceBase* color = m_Setup.color[0] != nullptr ? m_Setup.color[0] : m_Setup.depth;
    const int mip = byMip ? std::max(0, m_Setup.mipLevel) : 0;
    // Halved once for each level but never below one pixel: a 1024 by 512 target at level 3 gives
    // 128 by 64, and at level 10 it gives 1 by 1.
    const int width = color != nullptr ? std::max(1, color->width >> mip) : 0;
    const int height = color != nullptr ? std::max(1, color->height >> mip) : 0;
    // A rectangle over the full height is the same from either edge, so the back buffer needs no
    // flip here and the engine viewport can take the same value.
    m_DeviceViewport = m_DeviceScissor = RectInt{0, 0, width, height};
    m_EngineViewport = m_DeviceViewport;
}

void GfxDeviceMetal::EndRenderPass(bool keepTargets)
{
    // With no pass open, nothing changes, not even the targets when keepTargets is false.
    if (!m_PassOpen)
        return;
    // Metal allows one open encoder per command buffer, so the render encoder has to end before
    // the blit encoders below can start.
    m_Commands.EndRenderEncoder();
    for (int i = 0; i < m_Setup.colorCount && i < 8; ++i)
    {
        RenderSurfaceMetal* surface = MetalSurface(m_Setup.color[i]);
        // Both flags are required. A mipmapped surface without the auto-generate flag is skipped
        // and keeps the levels it has.
        if (surface == nullptr || surface->texture == nullptr ||
            (surface->flags & (kSurfaceMipmapped | kSurfaceAutoGenerateMips)) !=
                (kSurfaceMipmapped | kSurfaceAutoGenerateMips))
            continue;
        if (MTLBlitCommandEncoder* blit = m_Commands.NewBlitEncoder())
        {
            blit->GenerateMipmaps(surface->texture);
            m_Commands.EndBlitComputeEncoder();
        }
    }
    // Happens after the mipmap loop, which still needs the old targets. Only colour slot 0, depth
    // and the mip level are replaced; the other fields of the setup stay as they were.
    if (!keepTargets)
    {
        m_Setup.color[0] = GetBackBufferColorSurface();
        m_Setup.depth = GetBackBufferDepthSurface();
        m_Setup.mipLevel = 0;
    }
    // Runs even when the targets are kept, so a viewport or scissor set during the pass is lost
    // and has to be set again for the next one.
    ResetViewportToTarget(true);
    m_PassOpen = false;
    m_RenderPassFormatIndex = -1;
}

void GfxDeviceMetal::EnsureRenderPass()
{
    // No clear flags are given, so the load actions kept in m_Setup decide what happens to the old
    // contents.
    if (!m_PassOpen)
        BeginRenderPass(0, nullptr, 0.0f, 0);
}

// Builds a pass descriptor from m_Setup, fetching the drawable if the back buffer needs one, then
// opens the encoder and applies the kept viewport and scissor. Clear flags override the kept load
// actions for colour, depth and stencil separately. The formats gathered on the way are those of
// the textures really attached, which may be the resolve textures.
void GfxDeviceMetal::BeginRenderPass(uint32_t clearFlags, const float* color, float depth, uint32_t stencil)
{
    const GraphicsCaps& caps = GetGraphicsCaps();
    const bool storeAndResolve = caps.hasStoreAndMultisampleResolve;
    MTLStrong<MTLRenderPassDescriptor> pass = MTLStrong<MTLRenderPassDescriptor>::Adopt(new MTLRenderPassDescriptor());
    MetalRenderTargetFormats formats = {};
    for (int i = 0; i < m_Setup.colorCount && i < 8; ++i)
    {
        RenderSurfaceMetal* surface = MetalSurface(m_Setup.color[i]);
        // A surface without a texture still counts if it has a displaySurface, since its texture
        // may be the drawable fetched below.
        if (surface == nullptr || (surface->texture == nullptr && surface->displaySurface == nullptr))
            continue;
        MTLTexture* target = surface->texture;
        MTLTexture* resolve = surface->samples >= 2 ? surface->resolveTexture : nullptr;
        const bool keepContents = (surface->metalFlags & kMetalSurfaceKeepContents) != 0;
        if (resolve != nullptr && keepContents && !storeAndResolve)
        {
            // Kept contents cannot be stored and resolved at once: render straight into the
            // resolve texture, without multisampling.
            target = resolve;
            resolve = nullptr;
        }
        if (surface->displaySurface != nullptr)
        {
            // The frame's drawable, acquired by the first pass that draws into the back buffer.
            if (MTLTexture* drawable = AcquireNextDrawableTexture(surface->displaySurface))
            {
                // With multisampling the drawable is what the pass resolves into; without it, the
                // drawable is drawn to directly. It is stored in the matching field of the surface
                // so that later passes find it there.
                SetMetalSurfaceTexture(surface->resolveTexture != nullptr ? surface->resolveTexture : surface->texture,
                                       drawable);
                (resolve != nullptr ? resolve : target) = drawable;
                // Cleared only after a drawable was obtained, so later passes reuse that texture,
                // while a failed attempt is repeated by the next pass.
                surface->displaySurface = nullptr;
            }
        }
        // A slot without a texture is left out, and its entry in formats stays null.
        if (target == nullptr)
            continue;
        MTLRenderPassColorAttachmentDescriptor& attachment = pass->colorAttachments[i];
        attachment.texture.Set(target);
        PlaceAttachment(attachment, *surface, m_Setup);
        // The caller's colour applies to every colour target of the pass; without one, each slot
        // takes its own kept colour.
        const float* clear = (clearFlags & kGfxClearColor) != 0 && color != nullptr ? color : m_ClearColors[i];
        attachment.clearColor = {clear[0], clear[1], clear[2], clear[3]};
        attachment.loadAction =
            (clearFlags & kGfxClearColor) != 0 ? MTLLoadActionClear : LoadAction(m_Setup.colorLoadAction[i]);
        // The frame's first pass on the back buffer never loads what the drawable held before;
        // later passes of the frame load what it drew.
        if (surface->backBuffer != 0 && surface->loadAction == 1)
        {
            if (attachment.loadAction == MTLLoadActionLoad)
                attachment.loadAction = MTLLoadActionClear;
            // Reset once used, so that the next pass on this surface follows the setup's load
            // action and keeps what this one drew.
            surface->loadAction = 0;
        }
        // Store action 3 is tested first and so also suppresses the resolve of a multisampled
        // target. Otherwise a resolve texture asks for a resolve, and the samples themselves are
        // kept only where the device can do both at once.
        if (m_Setup.colorStoreAction[i] == 3)
            attachment.storeAction = MTLStoreActionDontCare;
        else if (resolve != nullptr)
            attachment.storeAction =
                storeAndResolve ? MTLStoreActionStoreAndMultisampleResolve : MTLStoreActionMultisampleResolve;
        else
            attachment.storeAction = MTLStoreActionStore;
        attachment.resolveTexture.Set(resolve);
        if (resolve != nullptr)
        {
            // The resolve writes to the same level, slice and plane that the pass renders to.
            attachment.resolveLevel = attachment.level;
            attachment.resolveSlice = attachment.slice;
            attachment.resolveDepthPlane = attachment.depthPlane;
        }
        formats.colors[i] = target;
        // One past the last attached slot, not the number of attachments: with slots 0 and 2 in
        // use it is 3, and slot 1 stays null.
        formats.colorCount = i + 1;
        if (i == 0)
            formats.firstColorKeepsContents = keepContents;
    }

    if (RenderSurfaceMetal* d = MetalSurface(m_Setup.depth))
    {
        const bool keepContents = (d->metalFlags & kMetalSurfaceKeepContents) != 0;
        // Without store-and-resolve, kept colour is drawn into a single-sample texture. Metal
        // wants the same sample count on all attachments, so depth needs a single-sample texture
        // as well, made here on first need.
        if (d->samples > 1 && keepContents && !storeAndResolve && d->depthResolveTexture == nullptr)
            CreateNonMsaaDepthTextures(d, d->depthFormat != 0 ? d->depthFormat : 2);
        // Multisampled depth is never stored.
        if (d->samples > 1)
            m_Setup.depthStoreAction = 3;
        const bool intoResolve = keepContents && !storeAndResolve;
        // Read before loadAction is reset, because both the depth and the stencil attachment below
        // depend on it.
        const bool firstBackBufferPass = d->backBuffer != 0 && d->loadAction == 1;
        if (firstBackBufferPass)
            d->loadAction = 0;
        if (MTLTexture* texture =
                intoResolve && d->depthResolveTexture != nullptr ? d->depthResolveTexture : d->texture)
        {
            MTLRenderPassDepthAttachmentDescriptor& attachment = pass->depthAttachment;
            attachment.texture.Set(texture);
            PlaceAttachment(attachment, *d, m_Setup);
            // Depth is stored reversed: 1 in engine terms clears to 0.
            if ((clearFlags & kGfxClearDepth) != 0)
            {
                attachment.clearDepth = 1.0 - depth;
                attachment.loadAction = MTLLoadActionClear;
            }
            else
            {
                attachment.clearDepth = 1.0 - m_DepthClear.depth;
                attachment.loadAction = LoadAction(m_Setup.depthLoadAction);
                if (firstBackBufferPass && attachment.loadAction == MTLLoadActionLoad)
                    attachment.loadAction = MTLLoadActionClear;
            }
            attachment.storeAction = m_Setup.depthStoreAction == 3 ? MTLStoreActionDontCare : MTLStoreActionStore;
            // Replaces the store action chosen just above, including the "don't care" that
            // multisampled depth has been given, so the depth reaches its resolve texture although
            // its samples are dropped.
            if (d->depthResolveTexture != nullptr && !keepContents && caps.hasMSAADepthResolve && !storeAndResolve)
            {
                attachment.storeAction = MTLStoreActionMultisampleResolve;
                attachment.resolveTexture.Set(d->depthResolveTexture);
            }
            formats.depth = texture;
        }
        if (MTLTexture* texture =
                intoResolve && d->stencilResolveTexture != nullptr ? d->stencilResolveTexture : d->stencilTexture)
        {
            MTLRenderPassStencilAttachmentDescriptor& attachment = pass->stencilAttachment;
            attachment.texture.Set(texture);
            PlaceAttachment(attachment, *d, m_Setup);
            if ((clearFlags & kGfxClearStencil) != 0)
            {
                attachment.clearStencil = stencil;
                attachment.loadAction = MTLLoadActionClear;
            }
            else
            {
                attachment.clearStencil = m_DepthClear.stencil;
                // The setup has no separate actions for stencil; it follows those of depth for
                // both load and store.
                attachment.loadAction = LoadAction(m_Setup.depthLoadAction);
                if (firstBackBufferPass && attachment.loadAction == MTLLoadActionLoad)
                    attachment.loadAction = MTLLoadActionClear;
            }
            attachment.storeAction = m_Setup.depthStoreAction == 3 ? MTLStoreActionDontCare : MTLStoreActionStore;
            if (d->stencilResolveTexture != nullptr && keepContents && caps.hasMSAADepthResolve && !storeAndResolve)
                attachment.loadAction = MTLLoadActionClear;
            formats.stencil = texture;
        }
    }

    m_Commands.EnsureCommandBuffer(GetMainDisplayCommandQueue());
    // An open blit or compute encoder has to end before the render encoder can start on the same
    // command buffer.
    m_Commands.EndBlitComputeEncoder();
    MTLRenderCommandEncoder* encoder = BeginRenderEncoder(pass.Get());
    SetRenderTargetFormats(formats);
    // True only if slot 0 is the back buffer's colour surface and really received a texture.
    m_DrawsIntoDrawable = formats.colors[0] != nullptr && GetBackBufferColorSurface() == m_Setup.color[0];
    // A new encoder begins with Metal's default state, so what was remembered about the previous
    // encoder no longer holds.
    InvalidateEncoderState();
    // Set before the viewport is applied, since ApplyViewport and ApplyScissor return early while
    // no pass is open. If no encoder was made, the pass stays closed and the next EnsureRenderPass
    // tries again.
    m_PassOpen = encoder != nullptr;
    if (encoder != nullptr)
        ApplyViewportAndScissor();
}

void GfxDeviceMetal::InvalidateEncoderState()
{
    m_DepthStencilStateDirty = true;
    m_RasterStateDirty = true;
    m_LastRenderPipeline = nullptr;
    // Outside the 0 to 255 range of stencil references, so it matches no real value.
    m_EncoderStencilRef = -1;
    for (int stage = 1; stage <= 2; ++stage)
        for (MetalBufferBinding& binding : m_BufferBindings[stage])
        {
            // Stages 1 and 2 are vertex and fragment, as DrawClearQuad uses them.
            binding.buffer.Set(nullptr);
            binding.offset = 0;
        }
}

void GfxDeviceMetal::ApplyViewportAndScissor()
{
    ApplyViewport();
    ApplyScissor();
}

void GfxDeviceMetal::ApplyViewport()
{
    MTLRenderCommandEncoder* encoder = m_Commands.GetRenderEncoder();
    // Without an open pass the rectangle just stays in m_DeviceViewport until BeginRenderPass
    // applies it.
    if (encoder == nullptr || !m_PassOpen)
        return;
    encoder->SetViewport(MTLViewport{double(m_DeviceViewport.x), double(m_DeviceViewport.y),
                                     double(m_DeviceViewport.width), double(m_DeviceViewport.height), 0.0, 1.0});
}

void GfxDeviceMetal::ApplyScissor()
{
    MTLRenderCommandEncoder* encoder = m_Commands.GetRenderEncoder();
    if (encoder == nullptr || !m_PassOpen)
        return;
    const RectInt& s = m_DeviceScissor;
    // The fields are unsigned: a negative x of -5 would wrap to 4294967291, so negatives become 0
    // first.
    encoder->SetScissorRect(MTLScissorRect{uint32_t(std::max(0, s.x)), uint32_t(std::max(0, s.y)),
                                           uint32_t(std::max(0, s.width)), uint32_t(std::max(0, s.height))});
}

bool GfxDeviceMetal::TargetIsBackBuffer() const
{
    // Looks at colour slot 0 alone, so a depth-only setup is not treated as the back buffer and
    // its rectangles are not flipped.
    return m_Setup.color[0] != nullptr && m_Setup.color[0]->backBuffer != 0;
}

int GfxDeviceMetal::TargetHeight() const
{
    const RenderSurfaceBase* color = m_Setup.color[0] != nullptr ? m_Setup.color[0] : m_Setup.depth;
    // The height of the chosen mip level, by the same rule as ResetViewportToTarget, or 0 without
    // a target.
    return color != nullptr ? std::max(1, color->height >> std::max(0, m_Setup.mipLevel)) : 0;
}

void GfxDeviceMetal::SetViewport(const RectInt& rect)
{
    // Kept unflipped, so GetViewport returns exactly what was set.
    m_EngineViewport = rect;
    const RectInt viewport = TargetIsBackBuffer() ? FlipForBackBuffer(rect, TargetHeight()) : rect;
    // In stereo mode 1 only the engine's value is recorded; the device viewport stays as it is.
    if (GetStereoMode() == 1)
        return;
    m_DeviceViewport = viewport;
    ApplyViewport();
}

RectInt GfxDeviceMetal::GetViewport()
{
    return m_EngineViewport;
}

void GfxDeviceMetal::SetScissorRect(const RectInt& rect)
{
    m_EngineScissor = rect;
    m_ScissorEnabled = true;
    m_DeviceScissor = TargetIsBackBuffer() ? FlipForBackBuffer(rect, TargetHeight()) : rect;
    ApplyScissor();
}

void GfxDeviceMetal::DisableScissor()
{
    const RenderSurfaceBase* color = m_Setup.color[0] != nullptr ? m_Setup.color[0] : m_Setup.depth;
    // Metal has no switch for the scissor test, so turning it off means a rectangle over the whole
    // surface.
    m_DeviceScissor = color != nullptr ? RectInt{0, 0, color->width, color->height} : RectInt{0, 0, 0, 0};
    ApplyScissor();
    m_ScissorEnabled = false;
}

void GfxDeviceMetal::Clear(uint32_t clearFlags, const float color[4], float depth, int stencil)
{
    // Opening the pass here means the clear takes effect even if no draw follows. Parts not named
    // in clearFlags still get the setup's load actions.
    if (!m_PassOpen)
    {
        // Before any draw the load actions clear, without a draw.
        BeginRenderPass(clearFlags, color, depth, uint32_t(stencil));
        return;
    }
    // Load actions apply only when a pass starts, so a clear in the middle of one has to be drawn.
    DrawClearQuad(clearFlags, color, depth, uint32_t(stencil));
}

// Clears inside an open pass by drawing a quad. The quad fills the current viewport and is cut by
// the current scissor, whereas a load action clears the whole attachment. The library, pipelines
// and depth-stencil states are made on first use and kept.
void GfxDeviceMetal::DrawClearQuad(uint32_t clearFlags, const float color[4], float depth, uint32_t stencil)
{
    MTLRenderCommandEncoder* encoder = m_Commands.GetRenderEncoder();
    MTLDevice* device = GetMetalDevice();
    if (encoder == nullptr || device == nullptr || !encoder->IsRendering())
        return;
    // A failed compile leaves the library null, so the next clear tries again and reports the
    // error again.
    if (!m_ClearLibrary)
    {
        MTLCompileError* error = nullptr;
        m_ClearLibrary = MTLStrong<MTLLibrary>::Adopt(
            device->NewLibraryWithSource(kClearSource, sizeof(kClearSource) - 1, nullptr, &error));
        if (error != nullptr)
        {
            ErrorStringMsg("Metal: the clear program does not compile: %s", error->localizedFailureReason.c_str());
            error->Release();
        }
        if (!m_ClearLibrary)
            return;
    }
    const MetalRenderTargetFormats& targets = m_RenderTargetFormats;
    // A pipeline must match the attachments' formats and sample count, so these form the key,
    // together with whether colour is written. Slots without a texture keep format 0.
    MetalClearPipelineKey key = {};
    for (int i = 0; i < targets.colorCount; ++i)
        key.colors[i] = targets.colors[i] != nullptr ? uint32_t(targets.colors[i]->GetPixelFormat()) : 0;
    key.depth = targets.depth != nullptr ? uint32_t(targets.depth->GetPixelFormat()) : 0;
    key.stencil = targets.stencil != nullptr ? uint32_t(targets.stencil->GetPixelFormat()) : 0;
    key.samples = encoder->GetSampleCount();
    key.writesColor = (clearFlags & kGfxClearColor) != 0 ? 1 : 0;
    // The lookup adds an empty entry for a new key. If the pipeline cannot be made, the entry
    // stays empty and the next clear with that key tries again.
    MTLStrong<MTLRenderPipelineState>& pipeline = m_ClearPipelines[key];
    if (!pipeline)
    {
        MTLStrong<MTLRenderPipelineDescriptor> d =
            MTLStrong<MTLRenderPipelineDescriptor>::Adopt(new MTLRenderPipelineDescriptor());
        d->vertexFunction = MTLStrong<MTLFunction>::Adopt(m_ClearLibrary->NewFunctionWithName("mtlClearVertexShader"));
        d->fragmentFunction =
            MTLStrong<MTLFunction>::Adopt(m_ClearLibrary->NewFunctionWithName("mtlClearFragmentShader"));
        for (int i = 0; i < 8; ++i)
        {
            d->colorAttachments[i].pixelFormat = MTLPixelFormat(key.colors[i]);
            // Only the first target takes the clear colour; the others keep theirs.
            d->colorAttachments[i].writeMask = i == 0 && key.writesColor ? MTLColorWriteMaskAll : MTLColorWriteMaskNone;
        }
        d->depthAttachmentPixelFormat = MTLPixelFormat(key.depth);
        d->stencilAttachmentPixelFormat = MTLPixelFormat(key.stencil);
        d->sampleCount = key.samples;
        d->label = "InternalClearMetal";
        MTLCompileError* error = nullptr;
        pipeline = MTLStrong<MTLRenderPipelineState>::Adopt(device->NewRenderPipelineState(d.Get(), &error));
        if (error != nullptr)
        {
            ErrorStringMsg("Metal: the clear pipeline cannot be made: %s", error->localizedFailureReason.c_str());
            error->Release();
        }
        if (!pipeline)
            return;
    }
    // Depth and stencil as asked: the quad lies at the requested depth (stored reversed) and
    // writes the requested stencil value.
    const int stateIndex =
        ((clearFlags & kGfxClearDepth) != 0 ? 1 : 0) | ((clearFlags & kGfxClearStencil) != 0 ? 2 : 0);
    // Depth adds 1 and stencil 2, so clearing both uses state 3. A colour-only clear uses state 0,
    // which writes neither and leaves both as they were.
    if (!m_ClearDepthStencil[stateIndex])
    {
        MTLDepthStencilDescriptor d;
        d.depthCompareFunction = MTLCompareFunctionAlways;
        d.depthWriteEnabled = (stateIndex & 1) != 0;
        if ((stateIndex & 2) != 0)
        {
            d.frontFaceStencil = MTLStrong<MTLStencilDescriptor>::Adopt(new MTLStencilDescriptor());
            // The depth test always passes, so this is the operation that applies to every covered
            // pixel.
            d.frontFaceStencil->depthStencilPassOperation = MTLStencilOperationReplace;
            d.backFaceStencil = d.frontFaceStencil;
        }
        d.label = "InternalClearMetal";
        m_ClearDepthStencil[stateIndex] = MTLStrong<MTLDepthStencilState>::Adopt(device->NewDepthStencilState(&d));
    }
    MetalScratchAllocation values;
    // The 32 bytes are eight floats laid out as the shader's Globals: the colour in 0 to 3, the
    // depth vector in 4 to 7.
    float* record = static_cast<float*>(m_ScratchPool.Allocate(32, &values, 64));
    if (record == nullptr)
        return;
    const float clearColor[4] = {color != nullptr ? color[0] : 0.0f, color != nullptr ? color[1] : 0.0f,
                                 color != nullptr ? color[2] : 0.0f, color != nullptr ? color[3] : 0.0f};
    std::memcpy(record, clearColor, sizeof(clearColor));
    // Reversed to match the load-action path: a requested depth of 1 is written as 0, and 0.25 as
    // 0.75.
    record[4] = 1.0f - depth;
    record[5] = record[6] = record[7] = 0.0f;

    encoder->SetRenderPipelineState(pipeline.Get());
    if (targets.depth != nullptr || targets.stencil != nullptr)
        encoder->SetDepthStencilState(m_ClearDepthStencil[stateIndex].Get());
    encoder->SetStencilReferenceValue(stencil & 0xFFu);
    // Culling, bias and fill mode may be left over from earlier draws and could hide, shift or
    // outline the quad, so each is set here.
    encoder->SetCullMode(MTLCullModeNone);
    encoder->SetDepthBias(0.0f, 0.0f, 0.0f);
    encoder->SetTriangleFillMode(MTLTriangleFillModeFill);
    encoder->SetVertexBuffer(values.buffer.Get(), values.offset, 0);
    encoder->SetFragmentBuffer(values.buffer.Get(), values.offset, 0);
    // Vertices 0 to 3 become the corners (-1,-1), (1,-1), (-1,1) and (1,1), which a strip joins
    // into two triangles.
    encoder->DrawPrimitives(MTLPrimitiveTypeTriangleStrip, 0, 4);

    // The draws after the clear set their own state again, and find their buffers where they were.
    m_DepthStencilStateDirty = true;
    m_RasterStateDirty = true;
    m_LastRenderPipeline = nullptr;
    m_EncoderStencilRef = -1;
    for (int stage = 1; stage <= 2; ++stage)
    {
        // The quad replaced only buffer 0 of each stage, so only that binding is put back; the
        // others were not touched.
        const MetalBufferBinding& binding = m_BufferBindings[stage][0];
        if (stage == 1)
            encoder->SetVertexBuffer(binding.buffer.Get(), binding.offset, 0);
        else
            encoder->SetFragmentBuffer(binding.buffer.Get(), binding.offset, 0);
    }
}

void GfxDeviceMetal::SetInvertWinding(bool invert)
{
    if (m_InvertWinding == invert)
        return;
    m_InvertWinding = invert;
    // Nothing is sent to the encoder here; the flag only marks the raster state as out of date.
    m_RasterStateDirty = true;
}

namespace
{
// A field of a packed attachment position, sign-extended.
int32_t SignedBits(uint32_t word, int shift, int bits)
{
    const uint32_t field = (word >> shift) & ((1u << bits) - 1);
    const uint32_t sign = 1u << (bits - 1);
    // Flipping the sign bit and subtracting it extends the sign. For four bits, 15 becomes 7 and
    // then 7 - 8 = -1, while 5 becomes 13 and then 13 - 8 = 5. The width must lie between 1 and 31
    // for the shifts to be defined.
    return int32_t(field ^ sign) - int32_t(sign);
}
} // namespace

void GfxDeviceMetal::BeginRenderPassImpl(const RenderPassSetup& setup)
{
    RenderTargetSetup targets = {};
    targets.cubemapFace = -1;
    float clearColors[8][4] = {};
    MetalDepthStencilClear depthClear;
    int count = 0;
    for (size_t i = 0; i < setup.attachments.size(); ++i)
    {
        const RenderPassAttachment& attachment = setup.attachments[i];
        // Depth takes no colour slot: with three attachments and depth at index 1, attachments 0
        // and 2 become colour slots 0 and 1. NextSubPassImpl relies on this packing.
        if (int(i) == setup.depthAttachment)
        {
            targets.depth = attachment.surface;
            targets.depthLoadAction = uint8_t(attachment.loadAction);
            targets.depthStoreAction = uint8_t(attachment.storeAction);
            depthClear.depth = attachment.clearDepth;
            depthClear.stencil = attachment.clearStencil;
            continue;
        }
        // Colours past the eighth are dropped, but the loop goes on because the depth attachment
        // may come later in the list.
        if (count >= 8)
            continue;
        targets.color[count] = attachment.surface;
        targets.colorLoadAction[count] = uint8_t(attachment.loadAction);
        targets.colorStoreAction[count] = uint8_t(attachment.storeAction);
        std::memcpy(clearColors[count], attachment.clearColor, sizeof(clearColors[count]));
        ++count;
    }
    targets.colorCount = count;
    // Has to be set before NextSubPassImpl runs, which uses it to turn attachment indices into
    // colour slots.
    m_DepthAttachmentIndex = setup.depthAttachment;
    if (!setup.attachments.empty())
    {
        // Only the first attachment's position is read, and it serves the whole setup. The word
        // 0xF0200003 gives face -1, level 2 and slice 3.
        const uint32_t position = setup.attachments[0].position;
        targets.cubemapFace = SignedBits(position, 28, 4);
        targets.mipLevel = SignedBits(position, 20, 8);
        targets.depthSlice = SignedBits(position, 0, 20);
    }
    m_RenderPassFormatIndex = -1;
    ++GetFrameStats().m_Draw.renderTargetSwitches;
    // There is no test for unchanged targets here, so any open pass is ended. The new one opens at
    // its first draw or clear.
    ApplyRenderTargets(targets, clearColors, &depthClear);
    NextSubPassImpl();
}

void GfxDeviceMetal::NextSubPassImpl()
{
    const GfxRenderPassState& pass = GetRenderPassState();
    const int current = GetCurrentSubPass();
    // Zeroed before the range check, so an invalid sub-pass index leaves both maps at 0.
    m_InputRemap = m_OutputRemap = 0;
    if (current < 0 || size_t(current) >= pass.subPasses.size())
        return;
    const RenderSubPass& subPass = pass.subPasses[current];
    // Unsigned: without a depth attachment (-1) no index is reduced.
    const uint32_t depthIndex = uint32_t(m_DepthAttachmentIndex);
    for (uint32_t i = 0; i < 8; ++i)
    {
        // Slots past the end of the sub-pass's list map to themselves.
        uint32_t output = i;
        if (i < subPass.colors.size())
        {
            const uint32_t c = uint32_t(subPass.colors[i]);
            // Attachments after the depth one sit one colour slot lower: with depth at index 1,
            // attachment 2 maps to slot 1 and attachment 0 stays at 0.
            output = c - (depthIndex < c ? 1 : 0);
        }
        uint32_t input = i;
        if (i < subPass.inputs.size())
        {
            uint32_t d = uint32_t(subPass.inputs[i]);
            if (d == depthIndex)
                d = 7;
            input = d - (depthIndex < d ? 1 : 0);
        }
        // Four bits per slot, with slot 0 lowest. A sub-pass whose only colour is attachment 2,
        // with depth at index 1, gives 0x76543211.
        m_OutputRemap |= (output & 0xFu) << (4 * i);
        m_InputRemap |= (input & 0xFu) << (4 * i);
    }
}

void GfxDeviceMetal::EndRenderPassImpl()
{
    // Only the maps change here. The encoder stays open until a later change of targets or another
    // call ends it.
    m_InputRemap = m_OutputRemap = 0x01234567u;
}
