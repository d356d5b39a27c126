/*
 * Gives each owning buffer storage from its own scratch pool and keeps CPU writes apart from GPU
 * use. Data goes in through BeginWrite, which may swap the storage for a fresh block, and the
 * storage is then stamped with the current frame for the next write to check. Compute access first
 * waits for the command buffers recorded as writers or counter users. A native buffer must be
 * fetched again after a write, since the storage may have moved.
 */
#include "Runtime/GfxDevice/metal/MetalBuffers.h"

#include "Runtime/Core/Allocator/Allocation.h"
#include "Runtime/Core/Log/LogAssert.h"
#include "Runtime/GfxDevice/metal/GfxDeviceMetal.h"
#include "Runtime/GfxDevice/metal/GfxDeviceMetalHooks.h"
#include "Runtime/GfxDevice/metal/MetalFrames.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

namespace
{
// Both bits of 0x30 are also in 0x7c, so a buffer with a counter is always a compute buffer and
// has room in front for the counter word.
constexpr uint32_t kCounterTargets = 0x30;
constexpr uint32_t kComputeTargets = 0x7c;
} // namespace

VertexDeclaration* VertexDeclarationCacheMetal::CreateVertexDecl(const VertexChannelLayout& layout)
{
    return VIREL_NEW(VertexDeclarationMetal, kMemGfxDevice)(layout);
}

void VertexDeclarationCacheMetal::DestroyVertexDecl(VertexDeclaration* declaration)
{
    VIREL_DELETE(declaration, kMemGfxDevice);
}

BufferMetal::BufferMetal(const GfxBufferDesc& description, const void* initialData, bool wrap)
{
    desc = description;
    m_OwnsStorage = !wrap;
    Release();
    uint64_t size = desc.size;
    // An empty request still gets one byte of storage, but desc.size stays 0.
    if (size == 0)
    {
        PrintConsole("Metal: buffer with 0 size was requested\n");
        size = 1;
    }
    m_HasCounter = (desc.target & kCounterTargets) != 0;
    const bool compute = (desc.target & kComputeTargets) != 0;
    // A wrapper never renames, as it has no pool to take a fresh block from.
    m_Renames = m_OwnsStorage && (desc.updateMode != 0 || compute);
    if (compute)
    {
        // Must be set before StorageAlignment is called, which reads it. A compute buffer of 1000
        // bytes needs 1256: the data follows at 256.
        m_DataOffset = kComputeDataOffset;
        size += kComputeDataOffset;
    }
    if (size > 0xFFFFFFFFu)
    {
        ErrorStringMsg("Metal: a buffer of %llu bytes cannot be made", static_cast<unsigned long long>(size));
        return;
    }
    if (!m_OwnsStorage)
        return;
    m_Pool = VIREL_NEW(MetalScratchBuffer, kMemGfxDevice)(
        compute ? MetalScratchBuffer::kKindCompute : MetalScratchBuffer::kKindBuffer, uint32_t(size),
        m_Renames ? kMaxRenamedPages : 1, m_Renames ? kMinRenamedPages : 1);
    // A compute buffer has storage from the start, so its counter and data start zeroed.
    if (initialData == nullptr || !m_Renames || compute)
        m_Pool->Allocate(uint32_t(size), &storage, StorageAlignment());
    if (compute)
    {
        char label[32];
        std::snprintf(label, sizeof(label), "Compute_%u", desc.computeBuffer.m_ID);
        m_Label = label;
        ApplyLabel();
        // Zeroed before the initial data lands, which must survive.
        if (void* bytes = storage.GetWriteAddress())
            std::memset(bytes, 0, storage.size);
    }
    // A dynamic buffer with initial data has no storage yet; this write takes its first block
    // through BeginWrite.
    if (initialData != nullptr)
        Update(initialData, size_t(desc.size));
}

BufferMetal::BufferMetal(const GfxBufferDesc& description, const MetalScratchAllocation& allocation)
    : BufferMetal(description, nullptr, true)
{
    // Stored after the delegated constructor, whose Release would clear it.
    storage = allocation;
}

BufferMetal::~BufferMetal()
{
    Release();
}

void BufferMetal::Release()
{
    // The storage lets go of its block before the pool it came from is deleted.
    storage.Clear();
    m_LastWriteCommandBuffer.Set(nullptr);
    m_LastCounterCommandBuffer.Set(nullptr);
    m_GpuWritePending = false;
    if (m_Pool != nullptr)
        VIREL_DELETE(m_Pool, kMemGfxDevice);
    m_Pool = nullptr;
}

void BufferMetal::Stamp()
{
    storage.frame = GetMetalCurrentFrameNumber();
}

void* BufferMetal::BeginWrite(size_t offset, size_t length)
{
    if (m_Pool == nullptr)
        return nullptr;
    // The limit is the whole page, counter space included. The range test below subtracts rather
    // than adding offset and length, so huge values cannot wrap past it.
    const size_t blockSize = m_Pool->GetPageSize();
    if (length == 0)
        length = offset < blockSize ? blockSize - offset : 0;
    // A write must stay inside the buffer, wherever its storage lies.
    if (offset > blockSize || length > blockSize - offset)
    {
        ErrorStringMsg("Metal: a buffer write of %zu bytes at offset %zu is past the end of the buffer's %zu bytes",
                       length, offset, blockSize);
        return nullptr;
    }
    // Written in place only if the stamped frame is before the last completed one: with frame 9
    // completed, storage stamped 5 is reused and storage stamped 11 moves.
    if (m_Renames && (!storage.buffer || !MetalFrameBefore(storage.frame, GetMetalLastCompletedFrameNumber())))
    {
        // The GPU may still read the storage: a fresh block, with the bytes outside the write.
        m_Pool->FrameUpdate();
        // Swapped in only once filled, so when the pool has no block the old storage stays as it
        // was.
        MetalScratchAllocation fresh;
        if (m_Pool->Allocate(uint32_t(blockSize), &fresh, StorageAlignment()) == nullptr)
            return nullptr;
        if (storage.buffer)
            std::memcpy(fresh.GetWriteAddress(), storage.GetWriteAddress(),
                        fresh.size < storage.size ? fresh.size : storage.size);
        storage = fresh;
        // The fresh block may lie in another native buffer, which does not have the label yet.
        ApplyLabel();
    }
    if (void* bytes = storage.GetWriteAddress())
        return static_cast<uint8_t*>(bytes) + offset;
    return nullptr;
}

void BufferMetal::EndWrite()
{
    // Without this stamp a later write could take the storage for idle while the GPU still reads
    // it.
    Stamp();
}

void BufferMetal::Update(const void* data, size_t length)
{
    if (data == nullptr || m_Pool == nullptr)
        return;
    if (length == 0)
        length = size_t(desc.size);
    // Starts behind the counter, which an update leaves unchanged.
    if (void* bytes = BeginWrite(m_DataOffset, length))
    {
        std::memcpy(bytes, data, length);
        Stamp();
    }
}

void BufferMetal::SetDebugName(const char* name)
{
    m_Label = name != nullptr ? name : "";
    ApplyLabel();
}

void BufferMetal::ApplyLabel()
{
    if (storage.buffer && !m_Label.empty())
        storage.buffer->SetLabel(m_Label.c_str());
}

MTLBuffer* BufferMetal::GetNativeBuffer()
{
    // A static buffer is stamped too, but its later writes still go in place.
    Stamp();
    return storage.buffer.Get();
}

void BufferMetal::SetGpuWriter(MTLCommandBuffer* writer, MTLCommandBuffer* counterUser)
{
    m_LastWriteCommandBuffer.Set(writer);
    m_LastCounterCommandBuffer.Set(counterUser);
    m_GpuWritePending = writer != nullptr || counterUser != nullptr;
}

void BufferMetal::SetCounterUser(MTLCommandBuffer* counterUser)
{
    m_LastCounterCommandBuffer.Set(counterUser);
    // Only raises the flag, so that a counter use cannot cancel a pending write.
    m_GpuWritePending = m_GpuWritePending || counterUser != nullptr;
}

void BufferMetal::Wait(GfxDeviceMetal& device, MTLStrong<MTLCommandBuffer>& commandBuffer)
{
    if (!commandBuffer)
        return;
    MetalCommandContext& commands = device.GetCommandContext();
    if (commandBuffer->GetStatus() < MTLCommandBufferStatusCommitted)
    {
        // Still being recorded: the device's buffer goes now, and a new one is opened.
        commands.EndRenderEncoder();
        // Cleared here so that the block further down does not commit and wait a second time.
        m_GpuWritePending = false;
        commands.Commit(MetalCommandContext::kCommitNoWait);
        commands.EnsureCommandBuffer(GetMainDisplayCommandQueue());
    }
    // Status values rise as a buffer advances, so this waits for a committed or scheduled one and
    // skips one that has completed or failed.
    if (commandBuffer->GetStatus() <= MTLCommandBufferStatusScheduled)
        commandBuffer->WaitUntilCompleted();
    // Still set when the recorded buffer had been committed elsewhere; the buffer now open is then
    // committed and waited for too.
    if (m_GpuWritePending)
    {
        commands.EndRenderEncoder();
        commands.Commit(MetalCommandContext::kCommitWaitUntilCompleted);
        commands.EnsureCommandBuffer(GetMainDisplayCommandQueue());
        m_GpuWritePending = false;
    }
    commandBuffer.Set(nullptr);
}

void BufferMetal::WaitForGpuWrites(GfxDeviceMetal& device)
{
    Wait(device, m_LastWriteCommandBuffer);
}

void BufferMetal::WaitForCounterUsers(GfxDeviceMetal& device)
{
    Wait(device, m_LastCounterCommandBuffer);
}

void BufferMetal::SetComputeData(GfxDeviceMetal& device, const void* data, size_t length, size_t offset)
{
    if (data == nullptr)
        return;
    // Only the buffer's own bytes may be written, whatever its storage's block holds beyond.
    const uint64_t size = desc.size;
    // Nothing is clipped: with 100 bytes, a write of 20 at offset 90 is refused whole.
    if (offset > size || length > size - offset)
    {
        ErrorStringMsg(
            "Metal: a compute buffer write of %zu bytes at offset %zu is past the end of the buffer's %llu bytes; "
            "nothing written",
            length, offset, static_cast<unsigned long long>(size));
        return;
    }
    // Both waits come before BeginWrite, which may copy the old block to a fresh one and would
    // miss results the GPU has yet to write.
    WaitForGpuWrites(device);
    WaitForCounterUsers(device);
    if (void* bytes = BeginWrite(m_DataOffset + offset, length))
    {
        std::memcpy(bytes, data, length);
        Stamp();
    }
}

size_t BufferMetal::GetComputeData(GfxDeviceMetal& device, void* destination, size_t length, size_t offset)
{
    WaitForGpuWrites(device);
    const void* bytes = storage.GetWriteAddress();
    // The size test also keeps the unsigned subtraction below from wrapping.
    if (bytes == nullptr || destination == nullptr || storage.size < m_DataOffset)
        return 0;
    // Signed: an offset past the data copies nothing rather than wrapping around.
    const int64_t storageData = int64_t(storage.size - m_DataOffset);
    const int64_t data = int64_t(desc.size) < storageData ? int64_t(desc.size) : storageData;
    // With 100 bytes of data, offset 90 leaves 10, so a request for 64 copies 10; offset 100
    // copies none.
    const int64_t available = offset > size_t(INT64_MAX) ? -1 : data - int64_t(offset);
    if (available <= 0)
        return 0;
    const size_t copied = uint64_t(available) < length ? size_t(available) : length;
    std::memcpy(destination, static_cast<const uint8_t*>(bytes) + m_DataOffset + offset, copied);
    return copied;
}

void BufferMetal::SetCounterValue(GfxDeviceMetal& device, uint32_t value)
{
    // Without a counter, offset 0 may be the buffer's first data byte, which must not be
    // overwritten.
    if (!m_HasCounter)
        return;
    // Recorded work finishes with the old counter first; if the block then moves, BeginWrite
    // carries the data along.
    WaitForCounterUsers(device);
    if (void* bytes = BeginWrite(0, kCounterBytes))
    {
        std::memcpy(bytes, &value, sizeof(value));
        Stamp();
    }
}
