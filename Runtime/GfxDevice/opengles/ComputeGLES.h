#pragma once
// ComputeGLES: the OpenGL ES device's compute side. It keeps a record of every compute buffer
// (registered by handle when the device makes the buffer), binds buffers as storage buffers,
// buffer textures or buffer images, binds textures as images, places append and counter
// buffers' counters in one shared 1024-byte atomic-counter buffer (256 slots; a counter moves
// back into its own storage when another buffer takes its slot), holds the eight random-write
// targets that draws rebind, the compute constant buffers and the sampler objects of compute
// texture bindings, makes and reflects compute programs, sets their uniforms and dispatches.
// Every binding tells the device's MemoryBarriersGLES what it reads and writes.
//
// One object per device, on the device's thread, through the device's GLApi. Unknown handles
// are ignored; operations that need compute support (bit 0x4000 of the shader requirement
// mask) do nothing without it.

#include "Runtime/Core/Containers/DynamicArray.h"
#include "Runtime/Core/Containers/StlContainers.h"
#include "Runtime/GfxDevice/ComputeProgramTypes.h"
#include "Runtime/GfxDevice/GfxDeviceTypes.h"
#include "Runtime/GfxDevice/RandomWriteTargets.h"
#include "Runtime/GfxDevice/opengles/MemoryBarriersGLES.h"

#include <cstdint>

class BufferGLES;
class DataBufferGLES;
class GfxDevice;
class GLApi;
class GLDeviceState;
class GpuProgramParamLayout;
struct GpuProgramBufferParam;

// The compute-buffer kind read by indirect draws and dispatches.
enum : uint32_t
{
    kGfxBufferIndirectArguments = 1u << 6,
    kShaderRequirementRandomWrite = 0x8000u,
};

struct ComputeBufferRecordGLES
{
    BufferGLES* owner = nullptr;
    uint64_t writeStamp = 0;
    int32_t counterBinding = -1;
    int32_t counterOffset = 0;
    int32_t sharedSlot = -1;
    uint64_t counterStamp = 0;
    TextureHandle textureView = TextureHandle();
    // The GL buffer the view reads; storage replaced since is attached again.
    uint32_t textureViewBuffer = 0;
};

struct ComputeProgramGLES : ComputeProgram
{
    uint32_t name = 0;
};

class ComputeGLES
{
public:
    enum
    {
        kMaxRandomWriteTargets = 8,
        kSharedCounterSlots = 256,
        kSharedCounterBytes = kSharedCounterSlots * 4,
    };

    // The textures of dispatches bind through the device state, which keeps their samplers.
    ComputeGLES(GfxDevice& device, GLApi& api, GLDeviceState& state);
    ~ComputeGLES();
    ComputeGLES(const ComputeGLES&) = delete;
    ComputeGLES& operator=(const ComputeGLES&) = delete;

    // The device's Init: barrier bookkeeping, random-write targets and counter slots cleared.
    void Reset();
    // The device's end: the shared counter buffer, constant buffers and samplers go; records of
    // buffers still alive are freed.
    void Shutdown();

    MemoryBarriersGLES& Barriers() { return m_Barriers; }
    const MemoryBarriersGLES& Barriers() const { return m_Barriers; }

    // Compute buffers, by the handle in their description's last word.
    void RegisterBuffer(BufferGLES& buffer);
    void ForgetBuffer(BufferGLES& buffer);
    ComputeBufferRecordGLES* FindBuffer(ComputeBufferHandle handle) const;
    size_t GetBufferCount() const { return m_Buffers.size(); }

    // Binds the texture as a write-only-or-read image on the unit (a linear view for sRGB).
    void BindImage(TextureHandle texture, int unit);
    // slot: 0x7FFFFFFF no binding of the buffer itself; bits 30-31 clear a storage binding;
    // bit 31 a buffer texture sampled on unit (slot & 0xFFFF); bit 30 a buffer image on unit
    // (slot & 0x3FFFFFFF). A non-negative counter binding and offset place the counter.
    void BindComputeBuffer(ComputeBufferHandle handle, int32_t slot, int counterBinding, int counterOffset,
                           bool markUsed, bool written);
    // Before a draw: the random-write targets bound (buffers at the layout's storage bindings)
    // and the pending barriers issued. Nothing without random-write support.
    void BindRandomWriteTargets(const GpuProgramParamLayout* layout);
    // A program's buffer parameter with the buffer a pass gives it.
    void BindProgramBuffer(const GpuProgramBufferParam& param, ComputeBufferHandle handle);

    // The device slots.
    void* GetNativeBufferPointer(ComputeBufferHandle handle) const;
    void SetBufferData(ComputeBufferHandle handle, const void* data, size_t size, size_t offset);
    void GetBufferData(ComputeBufferHandle handle, void* destination, size_t size, size_t offset);
    void SetBufferCounterValue(ComputeBufferHandle handle, uint32_t value);
    void CopyBufferCount(ComputeBufferHandle source, ComputeBufferHandle destination, uint32_t destinationOffset);
    void SetRandomWriteTexture(int index, TextureHandle texture);
    void SetRandomWriteBuffer(int index, ComputeBufferHandle buffer);
    void ClearRandomWriteTargets();
    bool HasRandomWriteTargets() const { return m_RandomWrites.HasAny(); }
    ComputeProgram* CreateProgram(const uint8_t* code, size_t size);
    void DestroyProgram(ComputeProgram*& program);
    void ReflectProgram(ComputeProgram* program, ComputeProgramParamDesc& kernel, ComputeProgramReflection& output,
                        bool keepExisting);
    void CreateConstantBuffers(int count, const uint32_t* sizes, ComputeBufferHandle* handles);
    void DestroyConstantBuffers(int count, ComputeBufferHandle* handles);
    void SetUniform(ComputeProgram* program, const ComputeProgramParam& param, int byteSize, const void* data);
    void UpdateConstantBuffers(int count, const ComputeBufferHandle* handles, uint32_t dirtyMask, const uint8_t* data,
                               const uint32_t* sizes, const uint32_t* offsets, const int* bindings);
    void SetResources(const ComputeTextureBindings& textures, const ComputeBufferBindings& buffers,
                      const ComputeRandomWriteBindings& randomWrites);
    void Dispatch(ComputeProgram* program, int x, int y, int z);
    void DispatchIndirect(ComputeProgram* program, ComputeBufferHandle arguments, uint32_t argumentsOffset);
    // An indirect draw reads its arguments: the command barrier when they were written since.
    bool PrepareIndirectArguments(ComputeBufferHandle arguments, uint32_t& glName);

    int GetRandomWriteMax() const { return m_RandomWrites.GetMax(); }
    TextureHandle GetRandomWriteTexture(int index) const { return m_RandomWrites.GetTexture(index); }
    ComputeBufferHandle GetRandomWriteBuffer(int index) const { return m_RandomWrites.GetBuffer(index); }
    DataBufferGLES* GetSharedCounterBuffer() const { return m_SharedCounters; }
    const ComputeBufferRecordGLES* GetCounterOwner(int slot) const { return m_CounterOwners[slot]; }
    size_t GetConstantBufferCount() const { return m_ConstantBuffers.size(); }
    DataBufferGLES* FindConstantBuffer(ComputeBufferHandle handle) const;

private:
    bool HasCompute() const;
    void PlaceCounter(ComputeBufferRecordGLES& record, int counterBinding, int counterOffset);
    // Copies the counter of the slot's owner back into its own storage; the slot is free after.
    void EvictCounter(int slot);
    TextureHandle EnsureTextureView(ComputeBufferRecordGLES& record);

    typedef core::map<ComputeBufferHandle, ComputeBufferRecordGLES*, std::less<ComputeBufferHandle>, kMemGfxDevice>
        BufferMap;
    typedef core::map<ComputeBufferHandle, DataBufferGLES*, std::less<ComputeBufferHandle>, kMemGfxDevice>
        ConstantBufferMap;

    GfxDevice& m_Device;
    GLApi& m_Api;
    GLDeviceState& m_State;
    MemoryBarriersGLES m_Barriers;
    BufferMap m_Buffers;
    ConstantBufferMap m_ConstantBuffers;
    RandomWriteTargets m_RandomWrites;
    DataBufferGLES* m_SharedCounters;
    ComputeBufferRecordGLES* m_CounterOwners[kSharedCounterSlots];
};

// The compute side of the device that owns the current GL device state (null when none).
ComputeGLES* GetCurrentComputeGLES();
void SetCurrentComputeGLES(ComputeGLES* compute);
