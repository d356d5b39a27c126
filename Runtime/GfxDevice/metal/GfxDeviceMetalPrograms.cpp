// The Metal device's programs and buffer bindings.
#include "Kits/Metal/MTLCommandEncoder.h"
#include "Runtime/Core/Log/LogAssert.h"
#include "Runtime/GfxDevice/metal/GfxDeviceMetal.h"
#include "Runtime/GfxDevice/metal/GpuProgramMetal.h"

// Creates Metal programs from source blobs and keeps a table of the buffer bound at each stage and
// index. BindComputeBuffer resolves a handle to a native buffer and offset and passes them to
// BindBuffer, which records the pair and then forwards it to the encoder for that stage.
// GetBufferBinding reads the same table back.
GpuProgram* GfxDeviceMetal::CreateGpuProgram(int programType, const core::string& source,
                                             GpuProgramCreationOutput& output)
{
    if (programType == kGpuProgramMetalVS || programType == kGpuProgramMetalFS)
        return GpuProgramMetal::CreateFromBlob(programType, source, output);
    // A known type that is not Metal's returns null without a word; only an unknown one warns.
    if (!IsKnownGpuProgramType(programType))
        WarnUnrecognisedGpuProgramType();
    return nullptr;
}

void GfxDeviceMetal::SetGpuProgramDebugName(GpuProgram* program, const char* name)
{
    // Every program this device made is a Metal one.
    if (program != nullptr)
        static_cast<GpuProgramMetal*>(program)->SetLabel(name);
}

void GfxDeviceMetal::BindBuffer(int stage, MTLBuffer* buffer, size_t offset, int index)
{
    // The checks run before the table is touched, so a rejected call leaves earlier bindings as
    // they were.
    if (stage < kMetalStageCompute || stage > kMetalStageFragment || index < 0 || index >= kBufferSlots)
    {
        ErrorStringMsg("Metal: no buffer index %d on stage %d; nothing bound", index, stage);
        return;
    }
    // Recorded before an encoder is looked for, so the binding is kept even when none is there to
    // receive it.
    MetalBufferBinding& binding = m_BufferBindings[stage][index];
    binding.buffer.Set(buffer);
    binding.offset = offset;
    if (stage == kMetalStageCompute)
    {
        if (MTLComputeCommandEncoder* encoder = m_Commands.GetComputeEncoder())
            encoder->SetBuffer(buffer, offset, uint32_t(index));
        return;
    }
    if (MTLRenderCommandEncoder* encoder = m_Commands.GetRenderEncoder())
    {
        if (stage == kMetalStageVertex)
            encoder->SetVertexBuffer(buffer, offset, uint32_t(index));
        else
            encoder->SetFragmentBuffer(buffer, offset, uint32_t(index));
    }
}

void GfxDeviceMetal::BindComputeBuffer(int stage, int index, ComputeBufferHandle buffer)
{
    BufferMetal* metal = FindComputeBuffer(buffer);
    if (metal == nullptr)
    {
        ErrorStringMsg("Metal: no compute buffer %u to bind at buffer index %d", unsigned(buffer.m_ID), index);
        return;
    }
    // The GPU may read it from now on: the next CPU write moves it to fresh storage.
    MTLBuffer* native = metal->GetNativeBuffer();
    // Both offsets count from the start of the native buffer: storage at 256 with data 16 bytes in
    // binds at 272.
    BindBuffer(stage, native, metal->GetStorage().offset + metal->GetDataOffset(), index);
}

const MetalBufferBinding& GfxDeviceMetal::GetBufferBinding(int stage, int index) const
{
    // Static, so the reference handed back for a bad stage or index stays valid after the return.
    static const MetalBufferBinding s_None;
    if (stage < kMetalStageCompute || stage > kMetalStageFragment || index < 0 || index >= kBufferSlots)
        return s_None;
    return m_BufferBindings[stage][index];
}
