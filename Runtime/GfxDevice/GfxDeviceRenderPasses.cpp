// The checked entry points of render targets and render passes, and the base emulation of a
// render pass through plain render-target changes, clears and framebuffer-input textures.

#include "Runtime/GfxDevice/GfxDevice.h"

#include "Runtime/Core/Log/LogAssert.h"
#include "Runtime/GfxDevice/FastPropertyName.h"
#include "Runtime/GfxDevice/ShaderPropertySheet.h"

namespace
{
// The framebuffer inputs are bound as 2D textures.
const int kFramebufferInputDimension = 2;
// Limits both the colour targets and the framebuffer inputs of one sub-pass; CheckRenderPass turns
// away a pass that exceeds it, so the loops over subPass.colors further down need no bound of
// their own.
const int kMaxSubPassTargets = 8;

// The position in this list is the input slot: the i-th entry of a sub-pass's inputs is bound to
// the i-th name, so the order must not change.
const char* const kFramebufferInputNames[kMaxSubPassTargets] = {"_VirelFBInput0", "_VirelFBInput1", "_VirelFBInput2",
                                                                "_VirelFBInput3", "_VirelFBInput4", "_VirelFBInput5",
                                                                "_VirelFBInput6", "_VirelFBInput7"};

// A null surface answers false, so a setup without a depth surface passes the depth check in
// SetRenderTargets.
bool IsColorSurface(const RenderSurfaceBase* surface)
{
    return surface != nullptr && surface->colorSurface != 0;
}

bool IndexInRange(int32_t index, size_t count)
{
    return index >= 0 && static_cast<size_t>(index) < count;
}

// The checks of BeginRenderPass in their order; false once one has logged its message.
bool CheckRenderPass(const RenderPassSetup& setup)
{
    if (setup.attachments.empty())
    {
        ErrorString("BeginRenderPass: No attachments specified");
        return false;
    }
    if (setup.subPasses.empty())
    {
        ErrorString("BeginRenderPass: No subpasses specified");
        return false;
    }

    // The first attachment with a non-zero size becomes the reference for size and sample count.
    // One with a zero width or height is skipped and compared with nothing: 0x0, 1024x512,
    // 1024x512 passes, while 0x0, 1024x512, 512x512 fails and names attachment 2.
    const RenderSurfaceBase* reference = nullptr;
    for (size_t i = 0; i < setup.attachments.size(); ++i)
    {
        const RenderSurfaceBase* surface = setup.attachments[i].surface;
        if (surface == nullptr)
        {
            ErrorString("BeginRenderPass: Attachment surface == NULL");
            return false;
        }
        if (surface->width == 0 || surface->height == 0)
            continue;
        if (reference == nullptr)
        {
            reference = surface;
            continue;
        }
        if (surface->width != reference->width || surface->height != reference->height)
        {
            ErrorStringMsg("BeginRenderPass: Attachment resolutions must match: (%dx%d) vs (%dx%d) in attachment %d",
                           reference->width, reference->height, surface->width, surface->height, static_cast<int>(i));
            return false;
        }
        if (surface->samples != reference->samples)
        {
            ErrorString("BeginRenderPass: Attachment AA sample counts must match");
            return false;
        }
    }

    const size_t count = setup.attachments.size();
    // Only -1 means a pass without depth; another negative index, such as -2, is reported as out
    // of range.
    if (setup.depthAttachment != -1)
    {
        if (!IndexInRange(setup.depthAttachment, count))
        {
            ErrorStringMsg("BeginRenderPass: Depth attachment index %d is out of range", setup.depthAttachment);
            return false;
        }
        if (IsColorSurface(setup.attachments[setup.depthAttachment].surface))
        {
            ErrorString("BeginRenderPass: Cannot use color surface as depth attachment");
            return false;
        }
    }

    for (size_t s = 0; s < setup.subPasses.size(); ++s)
    {
        for (int32_t index : setup.subPasses[s].colors)
        {
            // The range has to be settled before the index is used to look up the surface on the
            // next check.
            if (!IndexInRange(index, count))
            {
                ErrorStringMsg("BeginRenderPass: Attachment index %d is out of range in subpass %d", index,
                               static_cast<int>(s));
                return false;
            }
            if (!IsColorSurface(setup.attachments[index].surface))
            {
                ErrorString("BeginRenderPass: Cannot use depth surface as color attachment");
                return false;
            }
        }
    }

    // A sub-pass binds at most eight targets and reads at most eight inputs, one per
    // framebuffer-input property.
    for (size_t s = 0; s < setup.subPasses.size(); ++s)
    {
        const RenderSubPass& subPass = setup.subPasses[s];
        if (subPass.colors.size() > kMaxSubPassTargets || subPass.inputs.size() > kMaxSubPassTargets)
        {
            ErrorStringMsg("BeginRenderPass: Subpass %d has more than %d color or input attachments",
                           static_cast<int>(s), kMaxSubPassTargets);
            return false;
        }
        // Inputs are checked for range only, not for kind, so a sub-pass may read a depth surface
        // as well as a colour one.
        for (int32_t index : subPass.inputs)
        {
            if (!IndexInRange(index, count))
            {
                ErrorStringMsg("BeginRenderPass: Attachment index %d is out of range in subpass %d", index,
                               static_cast<int>(s));
                return false;
            }
        }
    }
    return true;
}
} // namespace

// Resolves the input names to property ids once, so that NextSubPassImpl can bind by id. It has to
// run before the first pass that reads an input.
void GfxDevice::InitializeRenderPassState()
{
    for (int i = 0; i < kMaxSubPassTargets; ++i)
        m_FramebufferInputIDs[i] = FastPropertyName::FromName(kFramebufferInputNames[i]);
}

// Both checks come before any state is touched: a rejected setup logs its message and leaves the
// previous targets and the recorded face, mip level and slice in effect. Null colour entries are
// accepted.
void GfxDevice::SetRenderTargets(const RenderTargetSetup& setup)
{
    const int colorCount = setup.colorCount < kMaxSubPassTargets ? setup.colorCount : kMaxSubPassTargets;
    for (int i = 0; i < colorCount; ++i)
    {
        if (setup.color[i] != nullptr && setup.color[i]->colorSurface == 0)
        {
            ErrorString("SetRenderTargets: Cannot set a depth surface as a color render target");
            return;
        }
    }
    if (IsColorSurface(setup.depth))
    {
        ErrorString("SetRenderTargets: Cannot set a color surface as a depth render target");
        return;
    }
    m_State.cubeFace = setup.cubemapFace;
    m_State.mipLevel = setup.mipLevel;
    m_State.depthSlice = setup.depthSlice;
    SetStateDirty();
    SetRenderTargetsImpl(setup);
}

// Takes the pass into m_RenderPass, where NextSubPassImpl looks up each sub-pass later. A rejected
// pass leaves currentSubPass at -1, the mark for "no pass open", so the NextSubPass and
// EndRenderPass calls that follow it log an error and do nothing else.
void GfxDevice::BeginRenderPass(const RenderPassSetup& setup)
{
    if (!CheckRenderPass(setup))
    {
        m_RenderPass.currentSubPass = -1;
        return;
    }
    m_RenderPass.subPasses = setup.subPasses;
    m_RenderPass.attachments = setup.attachments;
    m_RenderPass.depthAttachment = setup.depthAttachment;
    // Set before the Impl call, because the base emulation starts whichever sub-pass this index
    // names.
    m_RenderPass.currentSubPass = 0;
    BeginRenderPassImpl(setup);
}

// Moves an open pass on by one sub-pass. With three sub-passes the index goes 0, 1, 2, and a third
// call logs an error and leaves it at 2.
void GfxDevice::NextSubPass()
{
    if (m_RenderPass.currentSubPass < 0)
    {
        ErrorString("NextSubPass: Not inside a renderpass");
        return;
    }
    // The pass stays at its last sub-pass, open, until EndRenderPass.
    if (static_cast<size_t>(m_RenderPass.currentSubPass) + 1 >= m_RenderPass.subPasses.size())
    {
        ErrorString("NextSubPass: Already at the last subpass");
        return;
    }
    // The index moves first: NextSubPassImpl reads it as the sub-pass to start, not the one being
    // left.
    ++m_RenderPass.currentSubPass;
    NextSubPassImpl();
}

// Closes the pass from whichever sub-pass it is in; the remaining ones need not have been visited.
// The index is reset only after EndRenderPassImpl, which therefore still sees the pass as open.
void GfxDevice::EndRenderPass()
{
    if (m_RenderPass.currentSubPass < 0)
    {
        ErrorString("EndRenderPass: Not inside a renderpass");
        return;
    }
    EndRenderPassImpl();
    m_RenderPass.currentSubPass = -1;
}

// Works out the load and store actions of every sub-pass up front, then starts the first one. For
// example, a colour attachment with a clear action that is drawn in sub-passes 0 and 1 and read in
// 2 gets clear then load as its load actions, and store as its store action both times.
void GfxDevice::BeginRenderPassImpl(const RenderPassSetup& setup)
{
    const size_t attachmentCount = setup.attachments.size();
    // Must be complete before the first actionsFor call, since the store action of an early
    // sub-pass depends on whether a later one reads the attachment.
    dynamic_array<uint8_t> readAsInput(attachmentCount, 0, kMemTempAlloc);
    dynamic_array<uint8_t> cleared(attachmentCount, 0, kMemTempAlloc);
    for (const RenderSubPass& subPass : setup.subPasses)
        for (int32_t index : subPass.inputs)
            readAsInput[index] = 1;

    // A clear happens only in the first sub-pass that uses the attachment; later ones load what
    // it drew. An attachment that a sub-pass reads must be stored whatever its own action says.
    auto actionsFor = [&](int32_t index, uint8_t& load, uint8_t& store)
    {
        const RenderPassAttachment& attachment = setup.attachments[index];
        int32_t loadAction = attachment.loadAction;
        if (loadAction == kRenderLoadActionClear)
        {
            if (cleared[index] != 0)
                loadAction = kRenderLoadActionLoad;
            cleared[index] = 1;
        }
        load = static_cast<uint8_t>(loadAction);
        store = static_cast<uint8_t>(readAsInput[index] != 0 ? kRenderStoreActionStore : attachment.storeAction);
    };

    // One record per sub-pass, at the same index as in subPasses; those of the previous pass have
    // to go first or the indices would no longer match.
    m_RenderPass.emulation.clear();
    for (const RenderSubPass& subPass : setup.subPasses)
    {
        RenderSubPassEmulation record = {};
        for (size_t c = 0; c < subPass.colors.size(); ++c)
            actionsFor(subPass.colors[c], record.colorLoadAction[c], record.colorStoreAction[c]);
        // The depth attachment belongs to every sub-pass, even one that draws no colour, so a
        // depth clear always falls in sub-pass 0 and the later ones load.
        if (setup.depthAttachment != -1)
            actionsFor(setup.depthAttachment, record.depthLoadAction, record.depthStoreAction);
        m_RenderPass.emulation.push_back(record);
    }
    // BeginRenderPass has already set the index to 0, so this starts the first sub-pass rather
    // than skipping it.
    NextSubPassImpl();
}

// Starts the sub-pass that currentSubPass names: it builds a plain target setup from the
// attachments and the recorded actions, sets it, clears what the record asks for, and publishes
// the inputs as global textures. It serves the first sub-pass as well as the later ones.
void GfxDevice::NextSubPassImpl()
{
    const int32_t current = m_RenderPass.currentSubPass;
    if (current < 0 || static_cast<size_t>(current) >= m_RenderPass.subPasses.size() ||
        static_cast<size_t>(current) >= m_RenderPass.emulation.size())
        return;
    const RenderSubPass& subPass = m_RenderPass.subPasses[current];
    const RenderSubPassEmulation& record = m_RenderPass.emulation[current];
    const RenderPassAttachment* depth =
        m_RenderPass.depthAttachment != -1 ? &m_RenderPass.attachments[m_RenderPass.depthAttachment] : nullptr;

    RenderTargetSetup setup = {};
    setup.colorCount = static_cast<int32_t>(subPass.colors.size());
    setup.cubemapFace = -1;
    uint32_t clearFlags = 0;
    const float* clearColor = nullptr;
    for (size_t c = 0; c < subPass.colors.size(); ++c)
    {
        const RenderPassAttachment& attachment = m_RenderPass.attachments[subPass.colors[c]];
        setup.color[c] = attachment.surface;
        setup.colorLoadAction[c] = record.colorLoadAction[c];
        setup.colorStoreAction[c] = record.colorStoreAction[c];
        if (record.colorLoadAction[c] == kRenderLoadActionClear)
        {
            clearFlags |= kGfxClearColor;
            clearColor = attachment.clearColor;
        }
    }
    // The target's mip level, face and slice come from its first colour attachment; a pass
    // drawing depth only takes them from the depth attachment.
    const RenderPassAttachment* placed = !subPass.colors.empty() ? &m_RenderPass.attachments[subPass.colors[0]] : depth;
    // Null only when the sub-pass has no colours and the pass no depth; the setup then keeps mip
    // level 0, slice 0 and face -1.
    if (placed != nullptr)
    {
        setup.mipLevel = AttachmentMipLevel(placed->position);
        setup.cubemapFace = AttachmentCubeFace(placed->position);
        setup.depthSlice = AttachmentDepthSlice(placed->position);
    }
    // A depth clear always takes the stencil with it, with both values coming from the depth
    // attachment.
    if (depth != nullptr)
    {
        setup.depth = depth->surface;
        setup.depthLoadAction = record.depthLoadAction;
        setup.depthStoreAction = record.depthStoreAction;
        if (subPass.readsDepth != 0)
            setup.flags |= kRenderTargetReadOnlyDepth;
        if (record.depthLoadAction == kRenderLoadActionClear)
            clearFlags |= kGfxClearDepth | kGfxClearStencil;
    }
    // Has to precede the clear, which acts on the targets now bound. Going through the checked
    // entry point also records the face, mip level and slice in the device state.
    SetRenderTargets(setup);

    if (clearFlags != 0)
    {
        // The black stands in when only depth and stencil are cleared, where the flags hold no
        // colour bit; likewise 1.0 and 0 fill in for a pass without depth.
        static const float kBlack[4] = {0.0f, 0.0f, 0.0f, 0.0f};
        Clear(clearFlags, clearColor != nullptr ? clearColor : kBlack, depth != nullptr ? depth->clearDepth : 1.0f,
              depth != nullptr ? static_cast<int>(depth->clearStencil) : 0);
    }

    // Slots follow the order of the sub-pass's list, not the attachment index: inputs {2, 0} put
    // attachment 2 in _VirelFBInput0 and attachment 0 in _VirelFBInput1. Slots past the end of the
    // list are not reset here and keep what they held.
    ShaderPropertySheet& globals = GetGlobalShaderProperties();
    for (size_t i = 0; i < subPass.inputs.size() && i < kMaxSubPassTargets; ++i)
    {
        const RenderSurfaceBase* input = m_RenderPass.attachments[subPass.inputs[i]].surface;
        globals.SetTextureFromID(m_FramebufferInputIDs[i], input->textureID, kFramebufferInputDimension, 0);
    }
}
