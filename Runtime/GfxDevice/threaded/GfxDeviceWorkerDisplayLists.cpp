#include "Runtime/GfxDevice/threaded/GfxDeviceWorker.h"

#include "Runtime/Core/Log/LogAssert.h"
#include "Runtime/GfxDevice/threaded/ThreadedDisplayList.h"

namespace
{
// The list's current parameter values follow its pointer: the list reads them into its bytes,
// then they are executed, then the reference the call took is dropped.
bool PlayDisplayList(GfxDeviceWorker& worker, ThreadedStreamBuffer& stream, const GfxCommandValues& items)
{
    ThreadedDisplayList* list = static_cast<ThreadedDisplayList*>(const_cast<void*>(items.PtrAt(0)));
    if (list == nullptr)
    {
        // Nothing tells how many value bytes would follow; no client writes this.
        ErrorString("Gfx command 10124 names no display list");
        return false;
    }
    list->ReadPatchValues(stream);
    worker.ExecuteDisplayList(*list);
    list->Release();
    return false;
}

bool EndDisplayList(GfxDeviceWorker&, ThreadedStreamBuffer& stream, const GfxCommandValues&)
{
    stream.ReadReleaseData();
    return true;
}

const GfxWorkerHandlerEntry kDisplayListHandlers[] = {
    {kGfxCmdPlayDisplayList, &PlayDisplayList},
    {kGfxCmdEndDisplayList, &EndDisplayList},
};
} // namespace

const GfxWorkerHandlerEntry* GetGfxWorkerDisplayListHandlers(size_t& count)
{
    count = sizeof(kDisplayListHandlers) / sizeof(kDisplayListHandlers[0]);
    return kDisplayListHandlers;
}

void GfxDeviceWorker::ExecuteDisplayList(ThreadedDisplayList& list)
{
    // The commands that drop a reference (shared sheets, lists called inside) drop this one's.
    list.AddExecutionReferences();
    // A read-only view of the bytes; the live stream is not touched meanwhile.
    ThreadedStreamBuffer view(list.GetData(), static_cast<ThreadedStreamBuffer::size_type>(list.GetSize()));
    while (!ExecuteCommand(view))
    {
    }
}
