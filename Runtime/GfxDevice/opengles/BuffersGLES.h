#pragma once
// The OpenGL ES device's buffer objects. Every GL buffer sits in a DataBufferGLES; released
// wrappers go back to one process-wide pool, DataBufferPoolGLES, which counts frames and knows
// which buffers the GPU may still read (through GL fences when the context has them, else by
// assuming a fixed latency). A buffer the GPU may still read is never written in place: its
// owner releases it and takes another from the pool. BufferGLES is the device's vertex, index
// and compute buffer over that pool.
//
// Everything here runs on the thread that owns the device's GL context, through gGLApi; nothing
// is locked. The pool owns released wrappers; an owner of an acquired wrapper gives it back with
// Release, never deletes it. Wrong arguments from callers are logged and refused.

#include "Runtime/Core/Containers/DynamicArray.h"
#include "Runtime/Core/Containers/StlContainers.h"
#include "Runtime/GfxDevice/GfxDeviceTypes.h"
#include "Runtime/GfxDevice/opengles/GLApi.h"

#include <cstdint>

class DataBufferPoolGLES;

class DataBufferGLES
{
public:
    // No GL object exists until the first write, unless zeroFill asks for cleared storage now.
    DataBufferGLES(DataBufferPoolGLES& pool, uint64_t size, int usage, bool zeroFill);
    ~DataBufferGLES();
    DataBufferGLES(const DataBufferGLES&) = delete;
    DataBufferGLES& operator=(const DataBufferGLES&) = delete;

    void AllocateStorage(uint64_t size, const void* data);
    void EnsureStorage(uint64_t size);
    void Upload(uint64_t offset, uint64_t size, const void* data);
    void* Map(uint64_t offset, uint64_t length, GLbitfield access);
    void FlushMappedRange(uint64_t offset, uint64_t length);
    void Unmap();
    void CopyFrom(DataBufferGLES& source, uint64_t sourceOffset, uint64_t destinationOffset, uint64_t size);
    void ClearRange(uint64_t offset, uint64_t length);
    void MarkWritten();
    void MarkUsed();
    // The GPU may still read the buffer: used in a frame it has not been seen to finish.
    bool IsInUse() const;

    uint32_t GetGLName() const { return m_GLName; }
    uint64_t GetSize() const { return m_Size; }
    int GetUsage() const { return m_Usage; }
    GLenum GetUsageHint() const { return m_UsageHint; }
    bool HasStorage() const { return m_StorageAllocated != 0; }
    uint32_t GetCreatedFrame() const { return m_CreatedFrame; }
    uint32_t GetLastWriteFrame() const { return m_LastWriteFrame; }
    uint32_t GetLastUseFrame() const { return m_LastUseFrame; }
    // For a lost context: the GL object is gone with it and must not be deleted.
    void ForgetGLName() { m_GLName = 0; }

private:
    DataBufferPoolGLES* m_Pool;
    uint32_t m_GLName;
    uint64_t m_Size;
    int32_t m_Usage;
    GLenum m_UsageHint;
    uint8_t m_StorageAllocated;
    uint8_t m_ReadOnlyMapping;
    uint32_t m_CreatedFrame;
    uint32_t m_LastWriteFrame;
    uint32_t m_LastUseFrame;
};

class DataBufferPoolGLES
{
public:
    static constexpr uint32_t kFirstFrame = 4;
    static constexpr uint32_t kTrimInterval = 10;

    // The pool, made on first use.
    static DataBufferPoolGLES& Get();
    static bool Exists();
    // Destroys every pooled buffer with its GL object, then the pool.
    static void Shutdown();

    // The smallest pooled buffer of the usage that fits within the acceptance limit, else a new
    // one. zeroFill clears the first size bytes. Null, logged, for a usage out of range.
    DataBufferGLES* Acquire(uint64_t size, int usage, bool zeroFill);
    // Into flight while the GPU may read it, else into the free set of its usage.
    void Release(DataBufferGLES* buffer);
    // Once per frame: learns which frames the GPU finished, frees what it no longer reads, and
    // every tenth frame destroys buffers unused for long (big ones sooner).
    void AdvanceFrame();
    // Drops every pooled buffer without deleting GL objects (their context is gone).
    void Forget();

    uint32_t GetFrame() const { return m_Frame; }
    uint32_t GetCompletedFrame() const { return m_CompletedFrame; }
    size_t GetFreeCount(int usage) const;
    size_t GetInFlightCount() const { return m_InFlight.size(); }
    size_t GetFenceCount() const { return m_Fences.size(); }

    // Made and destroyed through Get and Shutdown only.
    DataBufferPoolGLES() = default;
    ~DataBufferPoolGLES();
    DataBufferPoolGLES(const DataBufferPoolGLES&) = delete;
    DataBufferPoolGLES& operator=(const DataBufferPoolGLES&) = delete;

private:
    void DestroyAll(bool deleteGLObjects);
    void Trim();

    struct Fence
    {
        GLsync sync;
        uint32_t frame;
    };
    typedef core::multimap<uint64_t, DataBufferGLES*, std::less<uint64_t>, kMemGfxDevice> FreeSet;

    uint32_t m_Frame = kFirstFrame;
    uint32_t m_CompletedFrame = 0;
    core::vector<DataBufferGLES*, kMemGfxDevice> m_InFlight;
    FreeSet m_Free[kGLBufferUsageCount];
    core::list<Fence, kMemGfxDevice> m_Fences;
};

// Target bits of a buffer description beyond vertex and index: the compute kinds, and among them
// those with a hidden counter.
enum : uint32_t
{
    kGfxBufferComputeKinds = 0x7cu,
    kGfxBufferCounterKinds = 0x30u,
    kShaderRequirementCompute = 0x4000u,
    kShaderRequirementTessellation = 0x20000u,
};

class BufferGLES : public GfxBuffer
{
public:
    enum Slot
    {
        kMainStorage,
        kCounterStorage
    };

    BufferGLES(const GfxBufferDesc& description, const void* initialData);
    ~BufferGLES();
    BufferGLES(const BufferGLES&) = delete;
    BufferGLES& operator=(const BufferGLES&) = delete;

    // Keeps the slot's buffer when it is big enough and the GPU is done with it, else swaps it
    // for one from the pool.
    void EnsureStorage(Slot slot, uint64_t size, int usage);
    // Writes the whole buffer.
    void Update(const void* data);
    // A pointer to write length bytes (0: to the end) at offset into, then EndWrite with the
    // bytes written. Null, logged, for a range outside the buffer; null when mapping fails.
    void* BeginWrite(uint64_t offset, uint64_t length);
    void EndWrite(uint64_t length);

    DataBufferGLES* GetStorage() const { return m_Storage; }
    DataBufferGLES* GetCounterStorage() const { return m_CounterStorage; }
    int GetUsage() const { return m_Usage; }

private:
    DataBufferGLES* m_Storage;
    DataBufferGLES* m_CounterStorage;
    int32_t m_Usage;
    dynamic_array<uint8_t> m_Staging;
    uint8_t m_Mapped;
    uint8_t m_Writing;
    uint64_t m_WriteOffset;
    uint64_t m_WriteLength;
};
