#pragma once
// ComputeShader: compute kernels per graphics API variant, with their constant buffers and named
// resource slots, run through the device's compute slots (GetGfxDevice(): the recording client
// when rendering is threaded). ComputeBuffer: a compute buffer made on the device, with the two
// counter operations.
//
// Nothing loads a compute shader from files; ComputeShaderObject (ComputeShaderObject.h) makes one
// reachable by instance id. A loader (or a test) fills the variants in memory and then calls
// CreateKernels, which picks the running device's variant, makes one device program per kernel
// (null when the device refuses it: that kernel is invalid) and lays out the binding records and
// the constant-buffer data block. What a loader gives is checked there: slots beyond 16 per list,
// constant buffers beyond 16 or of a size outside 0..65536 bytes, and bindings to constant buffers
// the variant lacks are dropped, logged.
//
// Names are FastPropertyName ids. A constant-buffer value lands in the data block only when the
// whole of it fits its buffer; failed calls log the message and change nothing. Main thread only.
// The device's compute hooks (GfxDeviceHooks.h) reach ComputeShader through
// InstallComputeShaderHooks.

#include "Runtime/Core/Containers/DynamicArray.h"
#include "Runtime/GfxDevice/ComputeProgramTypes.h"
#include "Runtime/GfxDevice/GfxDeviceTypes.h"

#include <cstdint>

struct GfxBuffer;

enum
{
    kComputeMaxSlots = 16,
    kComputeMaxConstantBufferBytes = 65536,
    // FindVariant's renderer type for the running device.
    kComputeCurrentRenderer = 23,
};

// A value inside a constant buffer: its byte offset there; an array size of 0 or less is no array.
struct ComputeShaderParam
{
    int32_t nameId;
    int32_t offset;
    int32_t arraySize;
    int32_t rowCount;
    int32_t columnCount;
};

struct ComputeShaderConstantBuffer
{
    ComputeShaderConstantBuffer() : params(kMemShader) {}

    int32_t nameId = -1;
    int32_t byteSize = 0;
    dynamic_array<ComputeShaderParam> params;
};

// A kernel's named slot. bindPoint: textures, the device's binding word (OpenGL ES: the texture
// unit; Metal: the texture index in the low 16 bits and the sampler index in the high 16);
// samplers, the sampler bits of the texture of the same position; buffers, the storage binding;
// random writes, the image unit or buffer binding. counterBinding: where a buffer's counter is
// bound, -1 for none (buffers and random writes).
struct ComputeShaderSlot
{
    int32_t nameId;
    int32_t bindPoint;
    int32_t counterBinding = -1;
    int32_t counterOffset = 0;
};

struct ComputeShaderKernel
{
    ComputeShaderKernel()
        : constantBuffers(kMemShader), textures(kMemShader), samplers(kMemShader), buffers(kMemShader),
          randomWrites(kMemShader), looseParams(kMemShader), code(kMemShader)
    {
    }

    int32_t nameId = -1;
    // The variant's constant buffers the kernel reads, by name, at their binding index.
    dynamic_array<ComputeProgramBinding> constantBuffers;
    dynamic_array<ComputeShaderSlot> textures;
    dynamic_array<ComputeShaderSlot> samplers;
    dynamic_array<ComputeShaderSlot> buffers;
    dynamic_array<ComputeShaderSlot> randomWrites;
    // Values outside any constant buffer; their locations come from the device's reflection of
    // the program where it has one.
    dynamic_array<ComputeProgramParam> looseParams;
    // The program blob for the device (OpenGL ES: GLSL ES 3.10 source; Metal: the kit's kernel
    // source followed by its threadgroup size).
    dynamic_array<uint8_t> code;
};

struct ComputeShaderVariant
{
    ComputeShaderVariant() : kernels(kMemShader), constantBuffers(kMemShader) {}

    int32_t rendererType = 0;
    int32_t level = 0; // OpenGL renderers: a glContextLevel
    dynamic_array<ComputeShaderKernel> kernels;
    dynamic_array<ComputeShaderConstantBuffer> constantBuffers;
    int32_t resourceLevel = 0;
};

// A kernel's bindings as the device takes them. Random-write slots hold a texture (bit 31 of
// the unit set) or a buffer.
struct ComputeKernelBinding
{
    ComputeKernelBinding() : looseParams(kMemShader) {}

    ComputeProgram* program = nullptr;                     // null: the kernel is invalid
    int32_t constantBufferBindings[kComputeMaxSlots] = {}; // -1 where a slot binds no buffer, once built
    int textureCount = 0;
    int samplerCount = 0;
    int bufferCount = 0;
    int randomWriteCount = 0;
    ComputeTextureSlot textures[kComputeMaxSlots] = {};
    uint32_t samplers[kComputeMaxSlots] = {};
    ComputeBufferSlot buffers[kComputeMaxSlots] = {};
    ComputeRandomWriteSlot randomWrites[kComputeMaxSlots] = {};
    int32_t textureNames[kComputeMaxSlots] = {};
    int32_t bufferNames[kComputeMaxSlots] = {};
    int32_t randomWriteNames[kComputeMaxSlots] = {};
    dynamic_array<ComputeProgramParam> looseParams;
};

class ComputeShader
{
public:
    // instanceID names the shader in log entries.
    explicit ComputeShader(int32_t instanceID = 0);
    ~ComputeShader();
    ComputeShader(const ComputeShader&) = delete;
    ComputeShader& operator=(const ComputeShader&) = delete;

    dynamic_array<ComputeShaderVariant>& GetVariants() { return m_Variants; }
    // The variant of the renderer and level (kComputeCurrentRenderer: the running device's, an
    // OpenGL one falling back to the highest lower level of its family); an empty variant of the
    // type and level is added when there is none, so later calls find it. The reference lasts
    // until the next added variant.
    ComputeShaderVariant& FindVariant(int rendererType, int level);

    // The running device's kernels made (any made before are released first).
    void CreateKernels();
    // The device programs and constant buffers destroyed.
    void ReleaseDeviceState();
    // Forgets the device objects without touching the device (it is gone).
    void ForgetDeviceState();

    int GetKernelCount() const { return int(m_Bindings.size()); }
    // The kernel of the name, or -1.
    int FindKernel(int nameId) const;
    const ComputeKernelBinding& GetKernelBinding(int kernel) const { return m_Bindings[size_t(kernel)]; }
    uint32_t GetDirtyMask() const { return m_DirtyMask; }
    const dynamic_array<uint8_t>& GetDataBlock() const { return m_Data; }
    int32_t GetInstanceID() const { return m_InstanceID; }

    bool SetValue(int nameId, int byteCount, const void* data);
    // extraValue: the dimension in texture slots, the mip level in a random-write slot.
    bool SetTexture(int kernel, int nameId, TextureHandle texture, int extraValue);
    // A texture of the dimension for the kernel's texture slots of the name, and its first mip
    // level for its random-write slot of the name.
    bool SetTextureParam(int kernel, int nameId, TextureHandle texture, int dimension);
    bool SetBuffer(int kernel, int nameId, ComputeBufferHandle buffer);
    bool Dispatch(int kernel, int x, int y, int z);
    bool DispatchIndirect(int kernel, ComputeBufferHandle arguments, uint32_t argumentsOffset);

private:
    // The common checks of a dispatch and its program, constants and resources; false, logged.
    bool PrepareDispatch(int kernel, int x, int y, int z);
    bool KernelInRange(int kernel) const { return kernel >= 0 && kernel < GetKernelCount(); }
    bool BindTexture(int kernel, int nameId, TextureHandle texture, int dimension, int mipLevel);
    void BuildBinding(const ComputeShaderVariant& variant, const ComputeShaderKernel& kernel,
                      ComputeKernelBinding& binding);

    int32_t m_InstanceID;
    dynamic_array<ComputeShaderVariant> m_Variants;
    int m_CurrentVariant = -1;
    dynamic_array<ComputeKernelBinding> m_Bindings;
    // The current variant's constant buffers: where each lies in the data block, its size, its
    // device buffer, and which changed since a kernel that binds it last ran.
    dynamic_array<uint8_t> m_Data;
    int m_ConstantBufferCount = 0;
    uint32_t m_Offsets[kComputeMaxSlots] = {};
    uint32_t m_Sizes[kComputeMaxSlots] = {};
    ComputeBufferHandle m_ConstantBuffers[kComputeMaxSlots] = {};
    uint32_t m_DirtyMask = 0;
};

// Compute buffer kinds (the type-flags word).
enum ComputeBufferType : uint32_t
{
    kComputeBufferDefault = 0,
    kComputeBufferAppend = 2,
    kComputeBufferCounter = 4,
    kComputeBufferIndirectArguments = 256,
};

class ComputeBuffer
{
public:
    // count elements of stride bytes on the main thread's device.
    ComputeBuffer(uint32_t count, uint32_t stride, uint32_t typeFlags);
    ~ComputeBuffer();
    ComputeBuffer(const ComputeBuffer&) = delete;
    ComputeBuffer& operator=(const ComputeBuffer&) = delete;

    ComputeBufferHandle GetHandle() const { return m_Handle; }
    uint32_t GetTypeFlags() const { return m_TypeFlags; }
    uint64_t GetSize() const;

    // Only for append and counter buffers with a device buffer.
    void SetCounterValue(uint32_t value);
    // The source's counter into the destination at the byte offset, for an append or counter
    // source; an offset that is not a multiple of 4 is refused with a warning.
    static void CopyCount(ComputeBuffer* source, ComputeBuffer* destination, uint32_t dstOffsetBytes);

private:
    uint32_t m_TypeFlags;
    ComputeBufferHandle m_Handle;
    GfxBuffer* m_Buffer = nullptr;
};

// The device's compute hooks filled from ComputeShader (no built-in compute shader is found).
void InstallComputeShaderHooks();
void RemoveComputeShaderHooks();
