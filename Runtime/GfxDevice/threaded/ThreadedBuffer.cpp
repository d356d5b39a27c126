/*
 * Turns operations on buffers and skin-pose buffers into stream commands, and carries out the
 * creating and deleting ones on the real device. Each writer packs the proxy's address and any
 * payload into a GfxCommandValues and sends it with WriteGfxCommand; the matching Execute method
 * later fills or clears the real object held by that proxy. Partial writes come as a pair:
 * BeginStagedWrite lends memory, and EndStagedWrite puts its bytes in the stream and frees it.
 * Deletion ends with Destroy, which also frees staging memory still open.
 */
#include "Runtime/GfxDevice/threaded/ThreadedBuffer.h"

#include "Runtime/Core/Allocator/Allocation.h"
#include "Runtime/Core/Log/LogAssert.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/GfxDevice/GfxDeviceSharedRecords.h"
#include "Runtime/GfxDevice/threaded/GfxCommandStream.h"

namespace
{
constexpr size_t kStagingAlignment = 32;

// 8 + 4 + 4 bytes, which needs 8-byte pointers; a changed field stops the build here instead of
// shifting what the reader finds.
static_assert(sizeof(ThreadedBufferUpdateHead) == 16, "the update command's head is 16 bytes");
static_assert(sizeof(ThreadedBufferRangeHead) == 24, "the buffer-range command's head is 24 bytes");

bool WriteProxyCommand(ThreadedStreamBuffer& stream, GfxCommandId id, const void* proxy)
{
    GfxCommandValues values;
    values.Ptr(proxy);
    return WriteGfxCommand(stream, id, values);
}
} // namespace

ThreadedBuffer* ThreadedBuffer::Create(const GfxBufferDesc& desc)
{
    ThreadedBuffer* proxy = VIREL_NEW(ThreadedBuffer, kMemGfxThread)();
    proxy->desc = desc;
    return proxy;
}

void ThreadedBuffer::Destroy(ThreadedBuffer* proxy)
{
    if (proxy == nullptr)
        return;
    // A write left open would otherwise lose its staging memory.
    if (proxy->stagingData != nullptr)
        FreeWithLabel(proxy->stagingData, kMemGfxThread);
    VIREL_DELETE(proxy, kMemGfxThread);
}

bool ThreadedBuffer::WriteCreate(ThreadedStreamBuffer& stream, const void* initialData, int flags)
{
    const bool hasData = initialData != nullptr;
    GfxCommandValues values;
    // The has-data flag goes before the optional block, so the reader knows whether one follows.
    values.Ptr(this).Flag(hasData).Int(static_cast<uint32_t>(flags));
    if (hasData)
        values.Block(initialData, desc.size);
    return WriteGfxCommand(stream, kGfxCmdCreateBuffer, values, desc.size);
}

bool ThreadedBuffer::WriteUpdate(ThreadedStreamBuffer& stream, const void* data, int flags)
{
    // Flags come before the has-data word here, the reverse of WriteCreate's order, so the two
    // commands need different reading code.
    const ThreadedBufferUpdateHead head = {this, static_cast<uint32_t>(flags), data != nullptr ? 1u : 0u};
    GfxCommandValues values;
    values.Record(head);
    if (data != nullptr)
        values.Block(data, desc.size);
    return WriteGfxCommand(stream, kGfxCmdUpdateBuffer, values, desc.size);
}

bool ThreadedBuffer::WriteDelete(ThreadedStreamBuffer& stream)
{
    return WriteProxyCommand(stream, kGfxCmdDeleteBuffer, this);
}

void* ThreadedBuffer::BeginStagedWrite(size_t offset, size_t size)
{
    // One set of staging fields means one open write per buffer; replacing the pointer would leak
    // the first block.
    if (stagingData != nullptr)
    {
        ErrorString("BeginBufferWrite called while the buffer's previous write is still open.");
        return nullptr;
    }
    // For a 256-byte buffer, (0, 0) asks for 256 bytes, while (64, 0) stays empty and gives null.
    if (offset == 0 && size == 0)
        size = static_cast<size_t>(desc.size);
    if (size == 0)
        return nullptr;
    stagingData = AllocateWithLabel(size, kStagingAlignment, kMemGfxThread, kAllocateOptionMayFail, __FILE__, __LINE__);
    if (stagingData == nullptr)
        return nullptr;
    // The range is stored only once memory is held, so a failed begin leaves no write open and the
    // matching end returns false.
    stagingOffset = offset;
    stagingSize = size;
    return stagingData;
}

bool ThreadedBuffer::EndStagedWrite(ThreadedStreamBuffer& stream, size_t bytesWritten)
{
    if (stagingData == nullptr)
        return false;
    if (bytesWritten > stagingSize)
    {
        // Only the staging memory holds written bytes; more would read past it.
        WarningStringMsg("EndBufferWrite: %zu bytes written into a write of %zu; only those are sent.", bytesWritten,
                         stagingSize);
        bytesWritten = stagingSize;
    }
    // Ending with zero bytes counts as success although no command is sent.
    bool written = true;
    if (bytesWritten != 0)
    {
        // The offset is the one given at the start, but the size is what was really written: 40
        // bytes used of 100 staged send 40.
        const ThreadedBufferRangeHead head = {this, stagingOffset, bytesWritten};
        GfxCommandValues values;
        values.Record(head).Block(stagingData, bytesWritten);
        written = WriteGfxCommand(stream, kGfxCmdEndBufferWrite, values);
    }
    // The bytes are in the stream now (the write never travels by pointer).
    FreeWithLabel(stagingData, kMemGfxThread);
    // Cleared even if the command could not be written, so the next BeginStagedWrite is not
    // refused.
    stagingData = nullptr;
    stagingOffset = 0;
    stagingSize = 0;
    return written;
}

void ThreadedBuffer::ExecuteCreate(GfxDevice& real, const void* initialData, int flags)
{
    realBuffer = real.CreateBuffer(desc, initialData, flags);
}

// A failed creation leaves no real buffer to delete, but the proxy is still freed. Destroy must
// stay last, because no member may be touched after it.
void ThreadedBuffer::ExecuteDelete(GfxDevice& real)
{
    if (realBuffer != nullptr)
        real.DeleteBuffer(realBuffer);
    realBuffer = nullptr;
    Destroy(this);
}

ThreadedGPUSkinPoseBuffer* ThreadedGPUSkinPoseBuffer::Create()
{
    return VIREL_NEW(ThreadedGPUSkinPoseBuffer, kMemGfxThread)();
}

void ThreadedGPUSkinPoseBuffer::Destroy(ThreadedGPUSkinPoseBuffer* proxy)
{
    if (proxy != nullptr)
        VIREL_DELETE(proxy, kMemGfxThread);
}

bool ThreadedGPUSkinPoseBuffer::WriteCreate(ThreadedStreamBuffer& stream)
{
    return WriteProxyCommand(stream, kGfxCmdCreateGPUSkinPoseBuffer, this);
}

bool ThreadedGPUSkinPoseBuffer::WriteDelete(ThreadedStreamBuffer& stream)
{
    return WriteProxyCommand(stream, kGfxCmdDeleteGPUSkinPoseBuffer, this);
}

bool ThreadedGPUSkinPoseBuffer::WriteUpdate(ThreadedStreamBuffer& stream, SkinningJobRecord* record)
{
    // Read the count before sending: afterwards the reading side may drop the record's reference.
    // A null record keeps the previous count, and the command is still sent.
    if (record != nullptr)
        boneCount = record->boneCount;
    GfxCommandValues values;
    values.Ptr(this).Ptr(record);
    return WriteGfxCommand(stream, kGfxCmdUpdateSkinPoseBuffer, values);
}

void ThreadedGPUSkinPoseBuffer::ExecuteCreate(GfxDevice& real)
{
    realPoseBuffer = real.CreateGPUSkinPoseBuffer();
}

void ThreadedGPUSkinPoseBuffer::ExecuteDelete(GfxDevice& real)
{
    if (realPoseBuffer != nullptr)
        real.DeleteGPUSkinPoseBuffer(realPoseBuffer);
    realPoseBuffer = nullptr;
    Destroy(this);
}
