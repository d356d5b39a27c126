#pragma once
// GfxDeviceWorker: the render-thread side of the threaded device. It owns the real device and,
// when rendering is threaded, the render thread "VirelGfxDeviceWorker" that reads the client's
// live command stream (GfxCommandStream.h) and performs every command on the real device in
// stream order. Without a render thread the worker still exists: the client then uses it only
// to execute display lists on the calling thread.
//
// Commands are dispatched by id through one table built from handler groups, each group kept
// with the code it drives: the worker's own (GfxDeviceWorker.cpp), the resource commands
// (GfxDeviceWorkerResources.cpp: surfaces, textures, plug-ins, compute, stereo and render
// passes) and the display-list commands (GfxDeviceWorkerDisplayLists.cpp). A handler receives
// the payload items the generated reader yielded, in table order, with proxies still to be
// translated (ThreadedBuffer::GetReal and the like).

#include "Runtime/GfxDevice/threaded/GfxCommandStream.h"

#include <cstddef>
#include <cstdint>

class GfxDevice;
class GfxDeviceWorker;
class ThreadedDisplayList;
class ThreadedStreamBuffer;
struct GfxWorkerLink;

// Performs one command read from stream; true for the commands that end the loop reading it
// (quit, end of display list).
typedef bool (*GfxWorkerHandler)(GfxDeviceWorker& worker, ThreadedStreamBuffer& stream,
                                 const GfxCommandValues& items);

struct GfxWorkerHandlerEntry
{
    uint32_t id;
    GfxWorkerHandler handler;
};

// The handler groups, each in id order.
const GfxWorkerHandlerEntry* GetGfxWorkerResourceHandlers(size_t& count);
const GfxWorkerHandlerEntry* GetGfxWorkerDisplayListHandlers(size_t& count);
