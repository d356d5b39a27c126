#include "Runtime/GfxDevice/ShaderSubProgram.h"

#include "Runtime/Core/Allocator/Allocation.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/GfxDevice/NativePluginInterfaces.h"

#include <cstring>

namespace
{
// The device that may destroy a program from this thread: the real device on its own thread,
// else the main-thread device (which, in front of a render thread, hands the program over).
GfxDevice* DeviceForDestroyingPrograms()
{
    if (IsRealGfxDevicePresent() && (IsRealGfxDeviceThread() || !IsGfxDevicePresent()))
        return &GetRealGfxDevice();
    return IsGfxDevicePresent() ? &GetGfxDevice() : nullptr;
}

void FreeArray(dynamic_array<uint8_t>& code)
{
    dynamic_array<uint8_t> empty(code.get_memory_label());
    code.swap(empty);
}

void FreeString(core::string& text)
{
    // Swapping with an empty string frees the block, which clear() would keep.
    core::string empty(text.get_memory_label());
    text.swap(empty);
}
} // namespace

ShaderSubProgram::ShaderSubProgram()
    : m_Parameters(kMemShader), m_ChannelMask(0), m_GpuProgram(nullptr), m_GpuProgramType(0), m_Code(kMemShader),
      m_Name(kMemShader), m_PassPropertyIDs(nullptr)
{
    std::memset(m_InputSlots, kShaderInputSlotUnused, sizeof(m_InputSlots));
}

ShaderSubProgram::ShaderSubProgram(const char* name, int gpuProgramType, const uint8_t* code, size_t codeSize,
                                   dynamic_array<int32_t>* passPropertyIDs, const ShaderKeywordSet& keywords)
    : ShaderSubProgram()
{
    m_Keywords = keywords;
    m_GpuProgramType = gpuProgramType;
    if (code != nullptr && codeSize != 0)
        m_Code.assign(code, code + codeSize);
    if (name != nullptr)
        m_Name.assign(name);
    m_PassPropertyIDs = passPropertyIDs;
}

ShaderSubProgram::~ShaderSubProgram()
{
    GpuProgram* program = m_GpuProgram.exchange(nullptr, std::memory_order_acq_rel);
    if (program == nullptr)
        return;
    if (GfxDevice* device = DeviceForDestroyingPrograms())
        device->DestroyGpuProgram(program);
}

void* ShaderSubProgram::operator new(size_t size)
{
    return NewWithLabel(size, kMemShader, kDefaultMemoryAlignment, __FILE__, __LINE__);
}

void ShaderSubProgram::operator delete(void* block)
{
    FreeWithLabelNoThrow(block, kMemShader);
}

void ShaderSubProgram::EnsureGpuProgram()
{
    if (GetGpuProgram() != nullptr || !IsGfxDevicePresent())
        return;

    // The code and name are copied under the lock: a thread that stores its program frees them.
    GpuProgramCreationOutput output;
    core::string source(kMemTempAlloc);
    core::string name(kMemTempAlloc);
    GpuProgramParamLayout* parameters = nullptr;
    {
        ReadWriteSpinLock::AutoWriteLock lock(m_CreationLock);
        if (GetGpuProgram() != nullptr)
            return;
        source.assign(reinterpret_cast<const char*>(m_Code.data()), m_Code.size());
        name = m_Name;
        // Plain new: the back ends create the layouts they hand back the same way.
        parameters = new GpuProgramParamLayout(kMemShader);
        *parameters = m_Parameters;
    }
    // With a render thread the creation fills this list there: temporary memory taken on one
    // thread cannot be given back on another, so it lives on the heap.
    dynamic_array<int32_t> usedIDs(kMemShader);
    uint8_t inputSlots[kShaderInputSlotCount];
    std::memcpy(inputSlots, m_InputSlots, sizeof(inputSlots));
    output.layout = parameters;
    output.channelMask = 0xFFFFFFFFu; // left as it is: the creation does not say
    output.usedPropertyNames = &usedIDs;
    output.name = name.c_str();
    output.inputSlots = inputSlots;
    output.pluginHandled = ShaderCompilerExtPlugins::UsesReservedKeywords(m_Keywords) &&
                           ShaderCompilerExtPlugins::HandlesProgramType(m_GpuProgramType);

    GfxDevice& device = GetGfxDevice();
    GpuProgram* program = device.CreateGpuProgram(m_GpuProgramType, source, output);
    // The creation reflects into the given layout or hands back one of its own.
    GpuProgramParamLayout* produced = output.layout;
    if (produced != parameters)
        delete parameters;
    if (program != nullptr)
    {
        if (program->IsSupported())
            device.SetGpuProgramDebugName(program, name.c_str());
        program->SetInputSlots(inputSlots);
    }

    {
        ReadWriteSpinLock::AutoWriteLock lock(m_CreationLock);
        if (GetGpuProgram() == nullptr)
        {
            if (m_PassPropertyIDs != nullptr)
                for (int32_t id : usedIDs)
                    InsertPropertyNameId(*m_PassPropertyIDs, id);
            if (produced != nullptr)
                m_Parameters = std::move(*produced);
            if (output.channelMask != 0xFFFFFFFFu)
                m_ChannelMask = static_cast<int32_t>(output.channelMask);
            if (program != nullptr)
            {
                FreeArray(m_Code);
                FreeString(m_Name);
                m_GpuProgram.store(program, std::memory_order_release);
            }
            program = nullptr;
        }
    }
    delete produced;
    if (program != nullptr)
        device.DestroyGpuProgram(program); // another thread stored its program meanwhile
}

void DestroyShaderSubProgram(ShaderSubProgram* subProgram)
{
    if (subProgram == nullptr)
        return;
    if (IsGfxDevicePresent())
        GetGfxDevice().DestroySubProgram(subProgram);
    else
        delete subProgram;
}
