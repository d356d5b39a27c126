/*
 * Cuts a render loop's items into consecutive ranges and runs one callback per range through the
 * device. A loop first builds its ranges, then makes a RenderLoopScratch from each, and passes
 * them all to RunRenderLoopCommand, which gives up the caller's hold on them and on the argument.
 * The caller must not touch either afterwards.
 */
#include "Runtime/Lighting/RenderLoopCommand.h"

#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/Lighting/RenderLoopContext.h"

#include <algorithm>

void BuildRenderLoopRanges(uint32_t itemCount, int jobCount, int minItemsPerScratch,
                           dynamic_array<RenderLoopItemRange>& ranges)
{
    ranges.clear();
    const uint32_t jobs = uint32_t(std::max(jobCount, 1));
    // The added one makes up for the integer division, so there are never more ranges than jobs.
    // With 100 items, 4 jobs and a minimum of 10, perScratch is 26 and the ranges end at 26, 52,
    // 78 and 100.
    const uint32_t perScratch = std::max(uint32_t(std::max(minItemsPerScratch, 1)), itemCount / jobs + 1);
    uint32_t first = 0;
    do
    {
        const uint32_t end = std::min(itemCount, first + perScratch);
        ranges.push_back(RenderLoopItemRange{first, end});
        first = end;
    } while (first < itemCount);
}

void BuildRenderLoopRanges(GfxDevice& device, uint32_t itemCount, dynamic_array<RenderLoopItemRange>& ranges)
{
    BuildRenderLoopRanges(itemCount, device.GetRenderJobCount(int(itemCount)), device.GetMinRenderNodesPerJob(),
                          ranges);
}

RenderLoopScratch::RenderLoopScratch(MemoryLabel label, RenderLoopContext& renderContext,
                                     const RenderLoopItemRange& itemRange)
    : ArgScratch(label), passState(label), context(&renderContext), range(itemRange)
{
    if (const ShaderPassState* global = GetGlobalShaderPassState())
        passState.CopyFrom(*global);
    renderContext.AddRef();
}

RenderLoopScratch::~RenderLoopScratch()
{
    RenderLoopScratch::ReleaseExecutionReferences();
}

void RenderLoopScratch::ReleaseExecutionReferences()
{
    if (context == nullptr)
        return;
    RenderLoopContext* held = context;
    // Cleared before the release, so that the destructor's later call finds null and does not
    // release twice.
    context = nullptr;
    held->Release();
}

void RunRenderLoopCommand(GfxDevice& device, GfxDeviceAsyncCommand::Function callback,
                          RenderLoopScratch* const* scratches, int count, GfxDeviceAsyncCommand::Arg* argument,
                          const JobTicket& fence)
{
    // An array of derived pointers does not convert to one of base pointers, so they are copied.
    dynamic_array<GfxDeviceAsyncCommand::ArgScratch*> run(kMemTempAlloc);
    run.reserve(size_t(std::max(count, 0)));
    for (int i = 0; i < count; ++i)
        run.push_back(scratches[i]);
    device.ExecuteAsyncCommand(count, callback, run.data(), argument, fence);
    for (int i = 0; i < count; ++i)
        device.ReleaseAsyncCommandArg(scratches[i]);
    if (argument != nullptr)
        device.ReleaseAsyncCommandArg(argument);
}
