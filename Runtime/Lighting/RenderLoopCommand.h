#pragma once
// The asynchronous-command pattern every render loop follows. The loop fills its argument (a
// GfxDeviceAsyncCommand::Arg made with the temp-job label and one reference) on the main thread,
// splits its items into ranges, one scratch per range, and has the device run its callback once
// per scratch (GfxDevice::ExecuteAsyncCommand, after the fence of its preparation jobs). Each
// scratch holds a copy of the global shader pass state and one reference on the render's
// context, which it drops right after its callback. The scratches and the argument are then
// dropped through GfxDevice::ReleaseAsyncCommandArg, so that with threaded rendering they go
// once the render thread has replayed what the callbacks recorded.
//
// Scratch counts: the device's job count (one, as long as rendering is not parallel) limited by
// the item count, each range holding max(minimum items, items / scratches + 1) items, the last
// ending at the item count; an empty list still gets one empty range.
//
// Threads: main thread; the records may be freed on the render thread.

#include "Runtime/Core/Containers/DynamicArray.h"
#include "Runtime/GfxDevice/GfxDeviceSharedRecords.h"
#include "Runtime/GfxDevice/GfxDeviceTypes.h"
#include "Runtime/Shaders/ShaderPassState.h"

#include <cstdint>

class GfxDevice;
class RenderLoopContext;

struct RenderLoopItemRange
{
    uint32_t first;
    uint32_t end;
};

// The ranges of itemCount items for jobCount scratches of at least minItemsPerScratch items.
void BuildRenderLoopRanges(uint32_t itemCount, int jobCount, int minItemsPerScratch,
                           dynamic_array<RenderLoopItemRange>& ranges);
// The same with the device's job count and minimum (GetRenderJobCount, GetMinRenderNodesPerJob).
void BuildRenderLoopRanges(GfxDevice& device, uint32_t itemCount, dynamic_array<RenderLoopItemRange>& ranges);

// The scratch of one range of a loop: the pass state copy, the context reference and the range.
class RenderLoopScratch : public GfxDeviceAsyncCommand::ArgScratch
{
public:
    // Copies the global pass state (when it exists) and takes a context reference.
    RenderLoopScratch(MemoryLabel label, RenderLoopContext& context, const RenderLoopItemRange& range);

    // Drops the context reference (the last one destroys the context).
    void ReleaseExecutionReferences() override;

    ShaderPassState passState;
    RenderLoopContext* context;
    RenderLoopItemRange range;

protected:
    // A context reference still held (the command never ran) is dropped here.
    ~RenderLoopScratch() override;
};

// Runs the callback over the scratches after the fence, then drops every scratch and the
// argument (null allowed) through the device.
void RunRenderLoopCommand(GfxDevice& device, GfxDeviceAsyncCommand::Function callback,
                          RenderLoopScratch* const* scratches, int count, GfxDeviceAsyncCommand::Arg* argument,
                          const JobTicket& fence);
