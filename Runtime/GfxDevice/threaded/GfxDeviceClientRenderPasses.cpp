// Render passes on the client. Where the back end has no native render passes, the base's
// emulation runs on the client and reaches the render thread as target changes and clears;
// otherwise the whole pass description travels (10180) and the render thread begins the pass on
// the real device, or, without one, the real device gets it at once with real surfaces.

#include "Runtime/GfxDevice/threaded/GfxDeviceClient.h"

#include "Runtime/GfxDevice/GraphicsCaps.h"
#include "Runtime/GfxDevice/threaded/ClientRenderSurfaces.h"

static_assert(sizeof(RenderPassAttachment) == 48, "the attachment record of the begin-pass command");

namespace
{
bool NativeRenderPasses()
{
    return GetGraphicsCaps().supportsRenderPasses;
}
} // namespace

void GfxDeviceClient::BeginRenderPassImpl(const RenderPassSetup& setup)
{
    if (!NativeRenderPasses())
    {
        GfxDevice::BeginRenderPassImpl(setup);
        return;
    }
    if (IsSerializing())
    {
        GfxCommandValues values(kMemTempAlloc);
        values.Long(setup.subPasses.size());
        for (const RenderSubPass& subPass : setup.subPasses)
        {
            values.Long(subPass.inputs.size());
            values.Block(subPass.inputs.data(), subPass.inputs.size() * sizeof(int32_t));
            values.Long(subPass.colors.size());
            values.Block(subPass.colors.data(), subPass.colors.size() * sizeof(int32_t));
            values.Flag(subPass.readsDepth != 0);
        }
        values.Long(setup.attachments.size());
        values.Block(setup.attachments.data(), setup.attachments.size() * sizeof(RenderPassAttachment));
        values.Int(static_cast<uint32_t>(setup.depthAttachment));
        WriteCommand(kGfxCmdBeginRenderPass, values);
        return;
    }
    RenderPassSetup real = setup;
    for (RenderPassAttachment& attachment : real.attachments)
        attachment.surface = RealSurface(attachment.surface);
    GetRealDevice()->BeginRenderPass(real);
}

void GfxDeviceClient::NextSubPassImpl()
{
    if (!NativeRenderPasses())
        GfxDevice::NextSubPassImpl();
    else if (IsSerializing())
        WriteCommand(kGfxCmdNextSubPass, GfxCommandValues(kMemTempAlloc));
    else
        GetRealDevice()->NextSubPass();
}

void GfxDeviceClient::EndRenderPassImpl()
{
    if (!NativeRenderPasses())
        GfxDevice::EndRenderPassImpl();
    else if (IsSerializing())
        WriteCommand(kGfxCmdEndRenderPass, GfxCommandValues(kMemTempAlloc));
    else
        GetRealDevice()->EndRenderPass();
}
