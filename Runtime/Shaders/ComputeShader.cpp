/*
 * Turns per-renderer shader descriptions into device programs and constant buffers, keeps the
 * values and resources set by name id, and hands them to the device at each dispatch.
 * CreateKernels has to run first: it picks the variant for the current renderer, lays out one data
 * block for the constant buffers and builds one binding record per kernel. The setters then change
 * that block and those records, and a dispatch passes them on, with a dirty mask telling which
 * constant buffers changed. ComputeBuffer pairs a device buffer with its compute id. The hook
 * table at the end lets the device reach this code through plain function pointers.
 */
#include "Runtime/Shaders/ComputeShader.h"

#include "Runtime/Core/Containers/StlContainers.h"
#include "Runtime/Core/Log/LogAssert.h"
#include "Runtime/GfxDevice/FastPropertyName.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/GfxDevice/GfxDeviceHooks.h"
#include "Runtime/GfxDevice/GraphicsCaps.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace
{
enum : uint32_t
{
    kShaderCapabilityCompute = 1u << 14,
    // Top bit of a random-write slot's unit: set for a texture, clear for a buffer. The low 31
    // bits hold the bind point.
    kRandomWriteImageBit = 0x80000000u,
    // Device target bits of the compute kinds.
    kTargetStructured = 1u << 2,
    kTargetAppend = 1u << 4,
    kTargetCounter = 1u << 5,
    kTargetIndirect = 1u << 6,
};

// Every live shader, so the device's shutdown can forget their device objects.
core::vector<ComputeShader*>& LiveShaders()
{
    // Being local to the function, the list is built on first use, so a shader constructed during
    // static initialisation already finds it.
    static core::vector<ComputeShader*> s_Live;
    return s_Live;
}

bool IsOpenGLRenderer(int renderer)
{
    return renderer == kGfxRendererOpenGLES20 || renderer == kGfxRendererOpenGLES3x ||
           renderer == kGfxRendererOpenGLCore;
}

// Levels 1 to 4 form one family and 5 to 12 the other. A wanted level of 3 accepts 2 but not 6; a
// wanted level outside 1 to 4 is matched against the second family.
bool SameGLFamily(int level, int wanted)
{
    const bool wantedES = wanted >= 1 && wanted <= 4;
    return wantedES ? level >= 1 && level <= 4 : level >= 5 && level <= 12;
}

// The bytes a value of the parameter takes in its buffer.
int64_t ParamByteSize(const ComputeShaderParam& param)
{
    // A matrix takes 16 bytes per column whatever its row count: 4 columns make 64 bytes, and an
    // array of 3 such matrices 192. The 64-bit arithmetic keeps large counts from overflowing.
    if (param.rowCount > 1)
        return int64_t(param.columnCount) * 16 * (param.arraySize > 0 ? param.arraySize : 1);
    // Array elements are spaced 16 bytes apart even when they are smaller, so 5 single floats take
    // 80 bytes.
    if (param.arraySize > 0)
        return int64_t(param.arraySize) * 16;
    // A lone scalar or vector is packed: 3 columns take 12 bytes.
    return int64_t(param.columnCount) * 4;
}

void LogKernelOutOfRange(int kernel, int32_t instanceID)
{
    char text[64];
    std::snprintf(text, sizeof(text), "Kernel index (%i) out of range", kernel);
    ErrorStringObject(text, instanceID);
}

// How many of a description's entries fit a binding record's list; more are dropped, logged.
int FittingSlots(size_t count, const char* what, int kernel, int32_t instanceID)
{
    if (count <= kComputeMaxSlots)
        return int(count);
    char text[128];
    std::snprintf(text, sizeof(text), "ComputeShader: kernel %d has %zu %s, more than %d; the rest are dropped", kernel,
                  count, what, int(kComputeMaxSlots));
    ErrorStringObject(text, instanceID);
    return kComputeMaxSlots;
}
} // namespace

ComputeShader::ComputeShader(int32_t instanceID)
    : m_InstanceID(instanceID), m_Variants(kMemShader), m_Bindings(kMemShader), m_Data(kMemShader)
{
    std::fill(std::begin(m_Offsets), std::end(m_Offsets), 0u);
    // The list holds a bare pointer, so the destructor must take it out again before the object is
    // gone.
    LiveShaders().push_back(this);
}

ComputeShader::~ComputeShader()
{
    ReleaseDeviceState();
    core::vector<ComputeShader*>& live = LiveShaders();
    live.erase(std::remove(live.begin(), live.end(), this), live.end());
}

// Returns a reference into m_Variants, adding an entry when nothing matches. That addition can
// move the whole array, so references from earlier calls must not be used after it. OpenGL
// renderers match on renderer and level, other renderers on the renderer alone.
ComputeShaderVariant& ComputeShader::FindVariant(int rendererType, int level)
{
    bool fallback = false;
    if (rendererType == kComputeCurrentRenderer)
    {
        rendererType = IsGfxDevicePresent() ? int(GetGfxDevice().GetRenderer()) : int(kGfxRendererNull);
        if (IsOpenGLRenderer(rendererType))
        {
            level = GetGraphicsCaps().glContextLevel;
            // Only a request for the current renderer may settle for a lower level; a caller that
            // names renderer and level gets that exact pair or a new entry.
            fallback = true;
        }
    }
    if (IsOpenGLRenderer(rendererType))
    {
        int candidate = -1;
        for (size_t i = 0; i < m_Variants.size(); ++i)
        {
            const ComputeShaderVariant& variant = m_Variants[i];
            if (variant.rendererType != rendererType)
                continue;
            if (variant.level == level)
                return m_Variants[i];
            // Keeps the highest level below the wanted one within the same family. With a context
            // level of 4 and variants at 2, 3 and 6, the variant at 3 is chosen. An exact match
            // returns at once, even after a candidate was found.
            if (fallback && variant.level < level && SameGLFamily(variant.level, level) &&
                (candidate < 0 || variant.level > m_Variants[size_t(candidate)].level))
                candidate = int(i);
        }
        if (candidate >= 0)
            return m_Variants[size_t(candidate)];
    }
    else
    {
        for (ComputeShaderVariant& variant : m_Variants)
            if (variant.rendererType == rendererType)
                return variant;
    }
    m_Variants.emplace_back();
    ComputeShaderVariant& added = m_Variants.back();
    added.rendererType = rendererType;
    added.level = level;
    return added;
}

// Fills one kernel's record from its description, with resource handles left empty for the
// setters. It needs m_ConstantBufferCount to be set already, and the kernel must be an element of
// variant.kernels, because its index comes from pointer subtraction.
void ComputeShader::BuildBinding(const ComputeShaderVariant& variant, const ComputeShaderKernel& kernel,
                                 ComputeKernelBinding& binding)
{
    const int index = int(&kernel - variant.kernels.data());
    // -1 means the kernel does not bind that constant buffer; the dispatch methods use this to
    // decide which dirty bits to clear.
    std::fill(std::begin(binding.constantBufferBindings), std::end(binding.constantBufferBindings), -1);
    for (const ComputeProgramBinding& used : kernel.constantBuffers)
    {
        int found = -1;
        // Only the constant buffers that were kept are searched, so one dropped for lack of room
        // counts as missing here.
        for (int i = 0; i < m_ConstantBufferCount && found < 0; ++i)
            if (variant.constantBuffers[size_t(i)].nameId == used.name)
                found = i;
        if (found < 0 || used.binding < 0)
        {
            char text[128];
            std::snprintf(text, sizeof(text),
                          "ComputeShader: kernel %d binds a constant buffer the shader lacks or at no index; dropped",
                          index);
            ErrorStringObject(text, m_InstanceID);
            continue;
        }
        // Indexed by the buffer's position in the shader, holding its bind index: the third buffer
        // bound at index 0 gives entry 2 the value 0.
        binding.constantBufferBindings[found] = used.binding;
    }
    binding.textureCount = FittingSlots(kernel.textures.size(), "textures", index, m_InstanceID);
    for (int i = 0; i < binding.textureCount; ++i)
    {
        binding.textures[i] = {kernel.textures[size_t(i)].bindPoint, TextureHandle(), 0};
        // The name lists run parallel to the slot lists, so a setter finds a slot by the index of
        // its name.
        binding.textureNames[i] = kernel.textures[size_t(i)].nameId;
    }
    binding.samplerCount = FittingSlots(kernel.samplers.size(), "samplers", index, m_InstanceID);
    for (int i = 0; i < binding.samplerCount; ++i)
        binding.samplers[i] = uint32_t(kernel.samplers[size_t(i)].bindPoint);
    binding.bufferCount = FittingSlots(kernel.buffers.size(), "buffers", index, m_InstanceID);
    for (int i = 0; i < binding.bufferCount; ++i)
    {
        const ComputeShaderSlot& slot = kernel.buffers[size_t(i)];
        binding.buffers[i] = {slot.bindPoint, int16_t(slot.counterBinding), int16_t(slot.counterOffset),
                              ComputeBufferHandle(), 0};
        binding.bufferNames[i] = slot.nameId;
    }
    binding.randomWriteCount = FittingSlots(kernel.randomWrites.size(), "random-write slots", index, m_InstanceID);
    for (int i = 0; i < binding.randomWriteCount; ++i)
    {
        const ComputeShaderSlot& slot = kernel.randomWrites[size_t(i)];
        // Masking off the top bit starts each slot as a buffer; BindTexture sets the bit when a
        // texture takes its place.
        binding.randomWrites[i] = ComputeRandomWriteSlot::Buffer(ComputeBufferHandle(), slot.bindPoint & 0x7FFFFFFF,
                                                                 slot.counterBinding, slot.counterOffset);
        binding.randomWriteNames[i] = slot.nameId;
    }
    // The record needs its own list because CreateKernels overwrites entries with the locations
    // the device reports, while the variant keeps its description.
    binding.looseParams = kernel.looseParams;
}

// Builds all device state anew. Values and resources set earlier are lost, so callers have to set
// them again afterwards. Without a device it stops after the release, which leaves no current
// variant.
void ComputeShader::CreateKernels()
{
    // The old programs and buffers have to go first, because their only handles are overwritten
    // below.
    ReleaseDeviceState();
    if (!IsGfxDevicePresent())
        return;
    FindVariant(kComputeCurrentRenderer, 0);
    // FindVariant may have added the variant: find it again by position.
    const ComputeShaderVariant& found = FindVariant(kComputeCurrentRenderer, 0);
    // Kept as an index, since a reference would not survive growth of m_Variants.
    m_CurrentVariant = int(&found - m_Variants.data());
    const ComputeShaderVariant& variant = m_Variants[size_t(m_CurrentVariant)];

    // The constant buffers that fit lie one after another in the data block.
    m_ConstantBufferCount = FittingSlots(variant.constantBuffers.size(), "constant buffers", -1, m_InstanceID);
    // Offsets are running sums: sizes 64, 0 and 32 give offsets 0, 64 and 64 and a total of 96.
    uint32_t total = 0;
    for (int i = 0; i < m_ConstantBufferCount; ++i)
    {
        int32_t size = variant.constantBuffers[size_t(i)].byteSize;
        if (size < 0 || size > kComputeMaxConstantBufferBytes)
        {
            char text[128];
            std::snprintf(text, sizeof(text),
                          "ComputeShader: constant buffer %d of %d bytes cannot be made; it holds "
                          "nothing",
                          i, int(size));
            ErrorStringObject(text, m_InstanceID);
            // The entry stays with no bytes rather than being removed, so later buffers keep their
            // positions; SetValue refuses to write into it.
            size = 0;
        }
        m_Offsets[i] = total;
        m_Sizes[i] = uint32_t(size);
        total += uint32_t(size);
    }
    m_Data.resize_initialized(total, 0);
    // Every kept buffer starts dirty, so 3 buffers give the mask 7. The shift is done in 64 bits
    // because shifting a 32-bit one by 32 is undefined.
    m_DirtyMask = m_ConstantBufferCount > 0 ? uint32_t((uint64_t(1) << m_ConstantBufferCount) - 1) : 0u;
    GfxDevice& device = GetGfxDevice();
    if (m_ConstantBufferCount > 0)
        device.CreateComputeConstantBuffers(m_ConstantBufferCount, m_Sizes, m_ConstantBuffers);

    // All records are added before any is filled, so the references taken below stay valid. There
    // is one per kernel, even for a kernel without code, which keeps kernel indices equal to
    // record indices.
    for (size_t k = 0; k < variant.kernels.size(); ++k)
        m_Bindings.emplace_back();
    for (size_t k = 0; k < variant.kernels.size(); ++k)
    {
        const ComputeShaderKernel& kernel = variant.kernels[k];
        ComputeKernelBinding& binding = m_Bindings[k];
        BuildBinding(variant, kernel, binding);
        if (kernel.code.empty())
            continue;
        binding.program = device.CreateComputeProgram(kernel.code.data(), kernel.code.size());
        if (binding.program == nullptr || binding.looseParams.empty())
            continue;
        // The loose values' locations are the program's own where the device reflects it.
        ComputeProgramParamDesc reflected(kMemShader);
        ComputeProgramReflection layout(kMemShader);
        device.ReflectComputeProgram(binding.program, reflected, layout, false);
        // Entries are matched by name; one that the device does not report keeps the location from
        // the description.
        for (ComputeProgramParam& param : binding.looseParams)
            for (const ComputeProgramParam& actual : reflected.params)
                if (actual.name == param.name)
                    param = actual;
    }
}

// Destroys what the device still holds, then forgets it. If the device is already gone only the
// forgetting is left, and a second call finds nothing to destroy.
void ComputeShader::ReleaseDeviceState()
{
    if (IsGfxDevicePresent())
    {
        GfxDevice& device = GetGfxDevice();
        for (ComputeKernelBinding& binding : m_Bindings)
            if (binding.program != nullptr)
                device.DestroyComputeProgram(binding.program);
        if (m_ConstantBufferCount > 0)
            device.DestroyComputeConstantBuffers(m_ConstantBufferCount, m_ConstantBuffers);
    }
    ForgetDeviceState();
}

// Makes no device calls, so it also suits a device that is shutting down. m_Variants is kept,
// which lets CreateKernels build everything again.
void ComputeShader::ForgetDeviceState()
{
    m_Bindings.clear();
    m_Data.clear();
    m_ConstantBufferCount = 0;
    std::fill(std::begin(m_ConstantBuffers), std::end(m_ConstantBuffers), ComputeBufferHandle());
    m_DirtyMask = 0;
    // With no current variant, FindKernel returns -1 and SetValue returns false until
    // CreateKernels has run again.
    m_CurrentVariant = -1;
}

int ComputeShader::FindKernel(int nameId) const
{
    if (m_CurrentVariant < 0)
        return -1;
    const ComputeShaderVariant& variant = m_Variants[size_t(m_CurrentVariant)];
    // Bounded by both lists, so an index returned here is valid for the binding records as well.
    for (size_t k = 0; k < variant.kernels.size() && k < m_Bindings.size(); ++k)
        if (variant.kernels[k].nameId == nameId)
            return int(k);
    return -1;
}

// Looks for the name in the constant buffers first; a match is stored in the data block and
// reaches the device at a dispatch. Otherwise the value goes straight to each kernel program that
// has a loose parameter of that name.
bool ComputeShader::SetValue(int nameId, int byteCount, const void* data)
{
    if (m_CurrentVariant < 0 || data == nullptr || byteCount < 0)
        return false;
    const ComputeShaderVariant& variant = m_Variants[size_t(m_CurrentVariant)];
    for (int b = 0; b < m_ConstantBufferCount; ++b)
    {
        for (const ComputeShaderParam& param : variant.constantBuffers[size_t(b)].params)
        {
            if (param.nameId != nameId)
                continue;
            // Copies the smaller of the two sizes: 16 bytes given for a 12-byte parameter write
            // 12, and 4 bytes given write just 4, leaving the rest as it was.
            const int64_t size = std::min<int64_t>(ParamByteSize(param), byteCount);
            // The loader's offsets are trusted no further than the buffer's own bytes.
            if (param.offset < 0 || size < 0 || int64_t(param.offset) + size > int64_t(m_Sizes[b]))
            {
                char text[160];
                std::snprintf(text, sizeof(text),
                              "ComputeShader: a value of %d bytes at offset %d lies outside its %u-byte constant "
                              "buffer; not set",
                              int(size), int(param.offset), m_Sizes[b]);
                ErrorStringObject(text, m_InstanceID);
                return false;
            }
            if (size > 0)
                std::memcpy(m_Data.data() + m_Offsets[b] + param.offset, data, size_t(size));
            m_DirtyMask |= 1u << (b % 32);
            // The first match ends the search, so a parameter of the same name in a later buffer
            // is not written.
            return true;
        }
    }
    if (!IsGfxDevicePresent())
        return true;
    GfxDevice& device = GetGfxDevice();
    for (const ComputeKernelBinding& binding : m_Bindings)
        for (const ComputeProgramParam& param : binding.looseParams)
            if (param.name == nameId && binding.program != nullptr)
                device.SetComputeUniform(binding.program, param, byteCount, data);
    // Also reached when no parameter has this name, so true means only that no write was refused.
    return true;
}

bool ComputeShader::SetTexture(int kernel, int nameId, TextureHandle texture, int extraValue)
{
    // The one extra value serves twice: as the dimension of sampled texture slots and as the mip
    // level of a random-write slot.
    return BindTexture(kernel, nameId, texture, extraValue, extraValue);
}

bool ComputeShader::SetTextureParam(int kernel, int nameId, TextureHandle texture, int dimension)
{
    return BindTexture(kernel, nameId, texture, dimension, 0);
}

bool ComputeShader::BindTexture(int kernel, int nameId, TextureHandle texture, int dimension, int mipLevel)
{
    if (!KernelInRange(kernel))
        return false;
    // A texture that binds nothing leaves the slots as they are.
    if (!texture.IsValid())
        return true;
    ComputeKernelBinding& binding = m_Bindings[size_t(kernel)];
    // There is no break here, so every texture slot with this name gets the texture, whereas the
    // random-write search below stops at its first match.
    for (int i = 0; i < binding.textureCount; ++i)
        if (binding.textureNames[i] == nameId)
        {
            binding.textures[i].texture = texture;
            binding.textures[i].dimension = dimension;
        }
    for (int i = 0; i < binding.randomWriteCount; ++i)
        if (binding.randomWriteNames[i] == nameId)
        {
            ComputeRandomWriteSlot& slot = binding.randomWrites[i];
            // Marks the slot as an image and keeps its bind point: unit 3 becomes 0x80000003.
            slot.unit = int32_t(uint32_t(slot.unit) | kRandomWriteImageBit);
            slot.resource = texture.m_ID;
            slot.mipLevel = mipLevel;
            break;
        }
    return true;
}

bool ComputeShader::SetBuffer(int kernel, int nameId, ComputeBufferHandle buffer)
{
    if (!KernelInRange(kernel))
    {
        LogKernelOutOfRange(kernel, m_InstanceID);
        return false;
    }
    // One name may stand in both lists, so both are searched, each up to its first match. Unlike
    // BindTexture, there is no validity test: an invalid handle replaces what the slot held.
    ComputeKernelBinding& binding = m_Bindings[size_t(kernel)];
    for (int i = 0; i < binding.bufferCount; ++i)
        if (binding.bufferNames[i] == nameId)
        {
            binding.buffers[i].buffer = buffer;
            break;
        }
    for (int i = 0; i < binding.randomWriteCount; ++i)
        if (binding.randomWriteNames[i] == nameId)
        {
            ComputeRandomWriteSlot& slot = binding.randomWrites[i];
            // Undoes the mark of a texture bound here before: 0x80000003 becomes 3 again.
            slot.unit = int32_t(uint32_t(slot.unit) & ~kRandomWriteImageBit);
            slot.resource = buffer.m_ID;
            slot.mipLevel = 0;
            break;
        }
    return true;
}

// The part both dispatch methods share: it checks that the kernel can run, then sets the program,
// constant buffers and resources and notifies the device. On false nothing was sent to the device.
// The dirty bits are left for the caller to clear.
bool ComputeShader::PrepareDispatch(int kernel, int x, int y, int z)
{
    if ((GetGraphicsCaps().shaderCapabilityBits & kShaderCapabilityCompute) == 0 || !IsGfxDevicePresent())
    {
        ErrorStringObject("Platform does not support compute shaders", m_InstanceID);
        return false;
    }
    if (!KernelInRange(kernel))
    {
        LogKernelOutOfRange(kernel, m_InstanceID);
        return false;
    }
    ComputeKernelBinding& binding = m_Bindings[size_t(kernel)];
    // A kernel can be in range and still have no program, when it came without code or the device
    // could not create it.
    if (binding.program == nullptr)
    {
        char text[64];
        std::snprintf(text, sizeof(text), "Kernel at index (%i) is invalid", kernel);
        ErrorStringObject(text, m_InstanceID);
        return false;
    }
    GfxDevice& device = GetGfxDevice();
    device.SetComputeProgram(binding.program);
    if (m_ConstantBufferCount > 0)
        device.UpdateComputeConstantBuffers(m_ConstantBufferCount, m_ConstantBuffers, m_DirtyMask, m_Data.data(),
                                            m_Sizes, m_Offsets, binding.constantBufferBindings);
    ComputeTextureBindings textures;
    textures.textureCount = binding.textureCount;
    textures.textures = binding.textures;
    textures.samplerCount = binding.samplerCount;
    textures.samplers = binding.samplers;
    ComputeBufferBindings buffers;
    buffers.count = binding.bufferCount;
    buffers.buffers = binding.buffers;
    ComputeRandomWriteBindings randomWrites;
    randomWrites.count = binding.randomWriteCount;
    randomWrites.targets = binding.randomWrites;
    device.SetComputeResources(textures, buffers, randomWrites);
    device.NotifyComputeDispatch(this, kernel, x, y, z);
    return true;
}

// Runs the kernel and then clears the dirty bits of the buffers it binds. With mask 7 and a kernel
// binding buffers 0 and 2, the mask left is 2, for buffer 1. A failed preparation leaves the mask
// as it was.
bool ComputeShader::Dispatch(int kernel, int x, int y, int z)
{
    if (!PrepareDispatch(kernel, x, y, z))
        return false;
    const ComputeKernelBinding& binding = m_Bindings[size_t(kernel)];
    GetGfxDevice().DispatchComputeProgram(binding.program, x, y, z);
    // Buffers this kernel does not bind stay dirty for the next kernel that does.
    for (int b = 0; b < m_ConstantBufferCount; ++b)
        if (binding.constantBufferBindings[b] >= 0)
            m_DirtyMask &= ~(1u << b);
    return true;
}

bool ComputeShader::DispatchIndirect(int kernel, ComputeBufferHandle arguments, uint32_t argumentsOffset)
{
    // The group counts are in the arguments buffer and not known here, so the notification carries
    // zeros.
    if (!PrepareDispatch(kernel, 0, 0, 0))
        return false;
    const ComputeKernelBinding& binding = m_Bindings[size_t(kernel)];
    GetGfxDevice().DispatchComputeProgramIndirect(binding.program, arguments, argumentsOffset);
    for (int b = 0; b < m_ConstantBufferCount; ++b)
        if (binding.constantBufferBindings[b] >= 0)
            m_DirtyMask &= ~(1u << b);
    return true;
}

// Creates the device buffer, or leaves the object empty when there is no device, the count or
// stride is zero, or creation fails.
ComputeBuffer::ComputeBuffer(uint32_t count, uint32_t stride, uint32_t typeFlags) : m_TypeFlags(typeFlags)
{
    if (!IsGfxDevicePresent() || count == 0 || stride == 0)
        return;
    GfxDevice& device = GetGfxDevice();
    GfxBufferDesc desc = {};
    // Widened before multiplying: 65536 elements of 65536 bytes make 4 GiB, which would wrap to 0
    // in 32 bits.
    desc.size = uint64_t(count) * stride;
    desc.stride = stride;
    desc.target = kTargetStructured;
    if ((typeFlags & kComputeBufferAppend) != 0)
        desc.target |= kTargetAppend;
    if ((typeFlags & kComputeBufferCounter) != 0)
        desc.target |= kTargetCounter;
    if ((typeFlags & kComputeBufferIndirectArguments) != 0)
        desc.target |= kTargetIndirect;
    // The id is part of the description, so it must exist before the buffer; if creation then
    // fails, it is given back below.
    desc.computeBuffer = device.CreateComputeBufferID();
    m_Buffer = device.CreateBuffer(desc, nullptr, 0);
    // The handle is set only along with a buffer, so the other methods can take a valid handle as
    // proof of one.
    if (m_Buffer != nullptr)
        m_Handle = desc.computeBuffer;
    else
        device.FreeComputeBufferID(desc.computeBuffer);
}

ComputeBuffer::~ComputeBuffer()
{
    if (m_Buffer == nullptr || !IsGfxDevicePresent())
        return;
    GfxDevice& device = GetGfxDevice();
    // The buffer goes before its id, so the id is not free for reuse while a buffer still carries
    // it.
    device.DeleteBuffer(m_Buffer);
    device.FreeComputeBufferID(m_Handle);
}

uint64_t ComputeBuffer::GetSize() const
{
    return m_Buffer != nullptr ? m_Buffer->desc.size : 0;
}

void ComputeBuffer::SetCounterValue(uint32_t value)
{
    // Only append and counter buffers have a counter; for other kinds the call does nothing.
    if (m_Handle.IsValid() && (m_TypeFlags & (kComputeBufferAppend | kComputeBufferCounter)) != 0)
        GetGfxDevice().SetComputeBufferCounterValue(m_Handle, value);
}

void ComputeBuffer::CopyCount(ComputeBuffer* source, ComputeBuffer* destination, uint32_t dstOffsetBytes)
{
    if (source == nullptr || destination == nullptr || !source->m_Handle.IsValid() || !destination->m_Handle.IsValid())
        return;
    // A misaligned offset would split the counter across words: nothing is copied.
    if (dstOffsetBytes % 4 != 0)
    {
        WarningString("dstOffsetBytes must be a multiple of 4");
        return;
    }
    // Only the source needs a counter; the destination may be of any kind, as it just receives the
    // value at the given byte offset.
    if ((source->m_TypeFlags & (kComputeBufferAppend | kComputeBufferCounter)) != 0)
        GetGfxDevice().CopyComputeBufferCount(source->m_Handle, destination->m_Handle, dstOffsetBytes);
}

namespace
{
ComputeShader* FindNoBuiltinComputeShader(const char*)
{
    return nullptr;
}

int PropertyNameToID(const char* name)
{
    return FastPropertyName::FromName(name);
}

// This and the next two hooks adapt member functions to plain function pointers. A null shader is
// ignored and the result is dropped, so a caller learns of a failure only through the log.
void SetComputeValueParam(ComputeShader* shader, int propertyID, int byteSize, const void* value)
{
    if (shader != nullptr)
        shader->SetValue(propertyID, byteSize, value);
}

void SetComputeBufferParam(ComputeShader* shader, int kernel, int propertyID, ComputeBufferHandle buffer)
{
    if (shader != nullptr)
        shader->SetBuffer(kernel, propertyID, buffer);
}

void DispatchComputeKernel(ComputeShader* shader, int kernel, int x, int y, int z)
{
    if (shader != nullptr)
        shader->Dispatch(kernel, x, y, z);
}

void ForgetEveryComputeShaderDeviceState()
{
    // Forgetting does not change the list of live shaders, so it is fine to walk it directly. The
    // shaders themselves live on and can create their kernels again.
    for (ComputeShader* shader : LiveShaders())
        shader->ForgetDeviceState();
}
} // namespace

// The entries are matched to the hook members by position, so their order must follow that of
// GfxDeviceComputeHooks.
const GfxDeviceComputeHooks kComputeShaderHooks = {&FindNoBuiltinComputeShader, &PropertyNameToID,
                                                   &SetComputeValueParam,       &SetComputeBufferParam,
                                                   &DispatchComputeKernel,      &ForgetEveryComputeShaderDeviceState};

void InstallComputeShaderHooks()
{
    SetGfxDeviceComputeHooks(&kComputeShaderHooks);
}

void RemoveComputeShaderHooks()
{
    // Removes the table only while it is the installed one, so hooks that someone else has set in
    // the meantime stay in place.
    if (&GetGfxDeviceComputeHooks() == &kComputeShaderHooks)
        SetGfxDeviceComputeHooks(nullptr);
}
