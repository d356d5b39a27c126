#pragma once
// The Metal device's vertex inputs: VertexDeclarationMetal keeps the channel layout a render
// pipeline reads, one per layout through its cache; BufferMetal is the device's vertex, index
// and compute buffer, its bytes a scratch allocation from a pool of its own.
//
// A static buffer is written in place. A dynamic or compute buffer renames: a write while the
// GPU may still read its storage (stamped at the last write or native access with a frame not
// yet complete) moves to a fresh block of its pool, keeping the bytes outside the written
// range, so writes never wait for the GPU. A compute buffer's first 4 bytes hold its hidden
// counter; its data follows. A write past the end of the buffer is refused, logged.
//
// A wrapper (the dynamic vertex buffer's, around one chunk's allocation) owns nothing: its
// creator fills the storage, and destroying it only drops the references.
//
// Threads: the thread that owns the device.

#include "Kits/Metal/MTLCommandQueue.h"
#include "Runtime/GfxDevice/GfxDeviceTypes.h"
#include "Runtime/GfxDevice/VertexDeclarationCache.h"
#include "Runtime/GfxDevice/metal/MetalScratchBuffer.h"

#include <string>

class GfxDeviceMetal;

class VertexDeclarationMetal : public VertexDeclaration
{
public:
    explicit VertexDeclarationMetal(const VertexChannelLayout& layout) : m_Layout(layout) {}
    const VertexChannelLayout& GetLayout() const { return m_Layout; }

private:
    VertexChannelLayout m_Layout;
};

class VertexDeclarationCacheMetal : public VertexDeclarationCache
{
protected:
    VertexDeclaration* CreateVertexDecl(const VertexChannelLayout& layout) override;
    void DestroyVertexDecl(VertexDeclaration* declaration) override;
};

class BufferMetal : public GfxBuffer
{
public:
    enum
    {
        kCounterBytes = 4,
        // A compute buffer's data starts this far after its counter word, and its storage on such
        // a boundary: storage-buffer offsets must be multiples of the device's alignment, which
        // no Vulkan device puts above 256 bytes.
        kComputeDataOffset = 256,
        kMaxRenamedPages = 16,
        kMinRenamedPages = 4,
    };

    // wrap: a non-owning buffer whose storage its creator sets.
    BufferMetal(const GfxBufferDesc& description, const void* initialData, bool wrap);
    // A non-owning buffer over an allocation of someone else's pool.
    BufferMetal(const GfxBufferDesc& description, const MetalScratchAllocation& allocation);
    ~BufferMetal();
    BufferMetal(const BufferMetal&) = delete;
    BufferMetal& operator=(const BufferMetal&) = delete;

    // Writes length bytes of data (0: the buffer's size) at the start of the buffer's data.
    void Update(const void* data, size_t length);
    // The CPU address to write length bytes (0: up to the end of a block) at offset into the
    // storage; null, logged, when the range does not lie in the buffer or there is no storage.
    void* BeginWrite(size_t offset, size_t length);
    void EndWrite();
    // Keeps a copy of the name and gives it to the storage's buffer.
    void SetDebugName(const char* name);
    void ApplyLabel();
    // The storage's buffer for native use; the next write moves to fresh storage.
    MTLBuffer* GetNativeBuffer();

    // The command buffers that wrote the buffer and used its counter on the GPU.
    void SetGpuWriter(MTLCommandBuffer* writer, MTLCommandBuffer* counterUser);
    void SetCounterUser(MTLCommandBuffer* counterUser);
    void WaitForGpuWrites(GfxDeviceMetal& device);
    void WaitForCounterUsers(GfxDeviceMetal& device);
    void SetComputeData(GfxDeviceMetal& device, const void* data, size_t length, size_t offset);
    // The bytes copied: those of the data that exist from offset.
    size_t GetComputeData(GfxDeviceMetal& device, void* destination, size_t length, size_t offset);
    void SetCounterValue(GfxDeviceMetal& device, uint32_t value);
    void Release();

    const MetalScratchAllocation& GetStorage() const { return storage; }
    MetalScratchBuffer* GetPool() const { return m_Pool; }
    const char* GetDebugName() const { return m_Label.c_str(); }
    bool Renames() const { return m_Renames; }
    bool IsCompute() const { return m_DataOffset != 0; }
    bool HasCounter() const { return m_HasCounter; }
    size_t GetDataOffset() const { return m_DataOffset; }
    bool IsGpuWritePending() const { return m_GpuWritePending; }

    MetalScratchAllocation storage;

private:
    void Wait(GfxDeviceMetal& device, MTLStrong<MTLCommandBuffer>& commandBuffer);
    uint32_t StorageAlignment() const { return IsCompute() ? uint32_t(kComputeDataOffset) : 1u; }
    void Stamp();

    MetalScratchBuffer* m_Pool = nullptr;
    std::string m_Label;
    bool m_Renames = false;
    bool m_OwnsStorage = false;
    size_t m_DataOffset = 0;
    MTLStrong<MTLCommandBuffer> m_LastWriteCommandBuffer;
    MTLStrong<MTLCommandBuffer> m_LastCounterCommandBuffer;
    bool m_GpuWritePending = false;
    bool m_HasCounter = false;
};
