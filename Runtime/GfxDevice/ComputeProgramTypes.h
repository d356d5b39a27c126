#pragma once
// The records the compute slots of the device (CreateComputeProgram to
// DispatchComputeProgramIndirect) take and fill. A compute program is the back end's object,
// made by CreateComputeProgram and owned by the device until DestroyComputeProgram.
//
// ReflectComputeProgram fills a kernel's description (ComputeProgramParamDesc): its work-group
// size, its loose parameters and the bindings of its constant buffers, textures, samplers,
// storage buffers and images; the constant buffers' layouts (size and members) go to the
// shader's shared list (ComputeProgramReflection), which several kernels extend by name. Names
// are FastPropertyName ids. SetComputeResources reads the three binding records; their arrays
// are the caller's and are read during the call only.
//
// Value parameters: type is the value kind (float 0, int 1, bool 2, unsigned 5); a vector of n
// components has n rows and one column, a matrix its rows and columns; arraySize counts
// elements (1 for a single value). Inside a constant buffer, location is the byte offset.

#include "Runtime/Core/Containers/DynamicArray.h"
#include "Runtime/GfxDevice/GfxDeviceTypes.h"

#include <cstddef>
#include <cstdint>

// The back end derives its program from this.
struct ComputeProgram
{
};

enum ComputeParamType : int32_t
{
    kComputeParamFloat = 0,
    kComputeParamInt = 1,
    kComputeParamBool = 2,
    kComputeParamUInt = 5,
};

struct ComputeProgramParam
{
    int32_t name;
    int32_t location;
    int32_t type;
    int32_t rows;
    int32_t columns;
    int32_t arraySize;
};

// A kernel's use of a named resource: its binding point (constant buffers, samplers), its image
// unit (images: 0x40000000 marks a buffer image).
struct ComputeProgramBinding
{
    int32_t name;
    int32_t binding;
};

struct ComputeProgramTextureBinding
{
    int32_t name;
    int32_t unit;
    int32_t samplerUnit;
    int32_t dimension;
};

// binding: the storage-buffer binding point; bit 31 set: a buffer texture sampled on unit
// (binding & 0xFFFF); bit 30 set: a buffer image on unit (binding & 0x3FFFFFFF). -1 for a
// counter that has no block of its own. counterBinding -1: no counter.
struct ComputeProgramBufferBinding
{
    int32_t name;
    int32_t binding;
    int32_t counterBinding;
    int32_t counterOffset;
};

struct ComputeProgramParamDesc
{
    explicit ComputeProgramParamDesc(MemoryLabel label = kMemDynamicArray)
        : params(label), constantBuffers(label), textures(label), samplers(label), buffers(label), images(label)
    {
    }

    uint32_t workGroupSize[3] = {0, 0, 0};
    dynamic_array<ComputeProgramParam> params;
    dynamic_array<ComputeProgramBinding> constantBuffers;
    dynamic_array<ComputeProgramTextureBinding> textures;
    dynamic_array<ComputeProgramBinding> samplers;
    dynamic_array<ComputeProgramBufferBinding> buffers;
    dynamic_array<ComputeProgramBinding> images;
};

struct ComputeProgramConstantBuffer
{
    explicit ComputeProgramConstantBuffer(MemoryLabel label = kMemDynamicArray) : params(label) {}

    int32_t name = 0;
    int32_t size = 0; // bytes
    dynamic_array<ComputeProgramParam> params;
};

struct ComputeProgramReflection
{
    explicit ComputeProgramReflection(MemoryLabel label = kMemDynamicArray) : constantBuffers(label) {}

    dynamic_array<ComputeProgramConstantBuffer> constantBuffers;
};

// A dispatch's resources. The element sizes are those of the render thread's command.
struct ComputeTextureSlot
{
    int32_t unit;
    TextureHandle texture;
    int32_t dimension;
};

// The handle fills the low half of a 64-bit field whose high half is zero.
struct ComputeBufferSlot
{
    int32_t slot;           // as ComputeProgramBufferBinding::binding
    int16_t counterBinding; // -1: no counter
    int16_t counterOffset;
    ComputeBufferHandle buffer;
    uint32_t reserved;
};

// unit: negative for an image on unit (unit & 0x7FFFFFFF), else the buffer's slot. The resource
// is the image's texture or the buffer, by that sign, in the low half of a 64-bit field whose
// high half is zero; Image and Buffer make a slot, GetImage and GetBuffer read it.
struct ComputeRandomWriteSlot
{
    int32_t unit;
    int32_t counterBinding;
    int32_t counterOffset;
    int32_t mipLevel;
    uint32_t resource;
    uint32_t reserved;

    static ComputeRandomWriteSlot Image(TextureHandle texture, int unit, int mipLevel = 0)
    {
        return {int32_t(0x80000000u | uint32_t(unit)), -1, 0, mipLevel, texture.m_ID, 0};
    }
    static ComputeRandomWriteSlot Buffer(ComputeBufferHandle buffer, int slot, int counterBinding = -1,
                                         int counterOffset = 0)
    {
        return {slot, counterBinding, counterOffset, 0, buffer.m_ID, 0};
    }

    bool IsImage() const { return unit < 0; }
    int GetImageUnit() const { return unit & 0x7FFFFFFF; }
    // None when the slot holds the other kind.
    TextureHandle GetImage() const { return TextureHandle(IsImage() ? resource : 0); }
    ComputeBufferHandle GetBuffer() const { return ComputeBufferHandle(IsImage() ? 0 : resource); }
};

// samplers[i], for i below samplerCount, holds the sampler bits textures[i] is read with (filter
// bits 0-1, wrap U 2-3, V 4-5, W 6-7); bits of 512 or more, and textures beyond samplerCount,
// use the texture's own parameters.
struct ComputeTextureBindings
{
    int textureCount = 0;
    const ComputeTextureSlot* textures = nullptr;
    int samplerCount = 0;
    const uint32_t* samplers = nullptr;
};

struct ComputeBufferBindings
{
    int count = 0;
    const ComputeBufferSlot* buffers = nullptr;
};

struct ComputeRandomWriteBindings
{
    int count = 0;
    const ComputeRandomWriteSlot* targets = nullptr;
};

static_assert(sizeof(ComputeTextureSlot) == 12, "a texture slot is three words");
static_assert(sizeof(ComputeBufferSlot) == 16 && offsetof(ComputeBufferSlot, buffer) == 8,
              "a buffer slot is two words and a 64-bit handle field");
static_assert(sizeof(ComputeRandomWriteSlot) == 24 && offsetof(ComputeRandomWriteSlot, resource) == 16,
              "a random-write slot is four words and a 64-bit handle field");
