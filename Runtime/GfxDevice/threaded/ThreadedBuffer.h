#pragma once
// The render-thread client's stand-ins for device buffers and GPU-skinning pose buffers. The
// client hands a proxy out at once on the main thread; the real object is made later, when the
// render thread executes the proxy's creating command, and stored into the proxy. Every later
// command that names the proxy is translated into the real object by the reading side, which is
// safe because commands execute in stream order.
//
// Threads: the main thread creates proxies and writes their commands; the reading side (the
// render thread, or the calling thread when the client works directly) fills and reads the real
// fields only while executing those commands. Ownership: a proxy is freed by the reading side
// when it executes the proxy's delete command, after the real object, so the main thread must
// not touch a proxy once it asked for its deletion; deleting a proxy whose creating command has
// not run yet is safe because create runs first. Proxies live under the GfxThread label.
// Failure: the writers answer false, logged, with nothing written when a command cannot be
// written; a proxy whose real object could not be made holds null and translates to null.

#include "Runtime/GfxDevice/GfxDeviceTypes.h"

#include <cstddef>
#include <cstdint>

class GfxDevice;
class ThreadedStreamBuffer;

// The heads of the buffer commands that carry data: an update (10116) {proxy at 0, flags at 8,
// has-data at 12} and a written range (10117) {proxy at 0, offset at 8, size at 16}.
struct ThreadedBufferUpdateHead
{
    const void* proxy;
    uint32_t flags;
    uint32_t hasData;
};
struct ThreadedBufferRangeHead
{
    const void* proxy;
    uint64_t offset;
    uint64_t size;
};

struct ThreadedBuffer : GfxBuffer
{
    // Null until the creating command has run.
    GfxBuffer* realBuffer = nullptr;
    // The open BeginBufferWrite: staging memory (GfxThread, 32-byte aligned) and the range it
    // stands for.
    void* stagingData = nullptr;
    size_t stagingOffset = 0;
    size_t stagingSize = 0;

    static ThreadedBuffer* Create(const GfxBufferDesc& desc);
    static void Destroy(ThreadedBuffer* proxy);
    // The real buffer of a proxy; null for null.
    static GfxBuffer* GetReal(GfxBuffer* buffer)
    {
        return buffer != nullptr ? static_cast<ThreadedBuffer*>(buffer)->realBuffer : nullptr;
    }

    // Main thread: the proxy's commands. The buffer data is the buffer's whole size, sent as a
    // pointer when bit 0 of flags is set, else inline or streamed by the stream's large-data rule.
    bool WriteCreate(ThreadedStreamBuffer& stream, const void* initialData, int flags);
    bool WriteUpdate(ThreadedStreamBuffer& stream, const void* data, int flags);
    bool WriteDelete(ThreadedStreamBuffer& stream);
    // Staging memory for a write of size bytes at offset (the whole buffer when both are 0);
    // null when it cannot be had or a write is already open.
    void* BeginStagedWrite(size_t offset, size_t size);
    // Sends the first bytesWritten staged bytes (none when 0) and frees the staging memory.
    bool EndStagedWrite(ThreadedStreamBuffer& stream, size_t bytesWritten);

    // Reading side: the creating command, and the delete command, which also frees the proxy.
    void ExecuteCreate(GfxDevice& real, const void* initialData, int flags);
    void ExecuteDelete(GfxDevice& real);
};

struct ThreadedGPUSkinPoseBuffer : GPUSkinPoseBuffer
{
    // Null until the creating command has run (and for good on devices without GPU skinning).
    GPUSkinPoseBuffer* realPoseBuffer = nullptr;

    static ThreadedGPUSkinPoseBuffer* Create();
    static void Destroy(ThreadedGPUSkinPoseBuffer* proxy);
    static GPUSkinPoseBuffer* GetReal(GPUSkinPoseBuffer* poseBuffer)
    {
        return poseBuffer != nullptr ? static_cast<ThreadedGPUSkinPoseBuffer*>(poseBuffer)->realPoseBuffer : nullptr;
    }

    bool WriteCreate(ThreadedStreamBuffer& stream);
    bool WriteDelete(ThreadedStreamBuffer& stream);
    // Keeps the record's bone count in the proxy, then names the record; the reading side drops
    // the reference the record carries for the device.
    bool WriteUpdate(ThreadedStreamBuffer& stream, SkinningJobRecord* record);

    void ExecuteCreate(GfxDevice& real);
    void ExecuteDelete(GfxDevice& real);
};
