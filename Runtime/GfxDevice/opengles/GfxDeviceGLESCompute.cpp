// The OpenGL ES device's compute slots: compute buffers, random-write targets, compute programs,
// their uniforms and constant buffers, resources and dispatch, all through ComputeGLES.

#include "Runtime/GfxDevice/opengles/GfxDeviceGLES.h"

// Hands the compute slots on to m_Compute, the device's ComputeGLES, with their arguments
// unchanged. No state is kept and nothing is checked at this level, so null handles, ranges and
// failures are left to ComputeGLES. The same object also serves graphics: CreateBuffer registers
// buffers with it, BeforeDrawCall has it bind the random-write targets, and indirect draws get
// their argument buffers from it. SetComputeProgram is the exception that forwards nothing, so a
// dispatch runs the program passed to it.
void* GfxDeviceGLES::GetNativeComputeBufferPointer(ComputeBufferHandle buffer)
{
    return m_Compute.GetNativeBufferPointer(buffer);
}

// Size comes before offset, here and in GetComputeBufferData. Both are size_t, so swapped
// arguments still compile.
void GfxDeviceGLES::SetComputeBufferData(ComputeBufferHandle buffer, const void* data, size_t size, size_t offset)
{
    m_Compute.SetBufferData(buffer, data, size, offset);
}

void GfxDeviceGLES::GetComputeBufferData(ComputeBufferHandle buffer, void* destination, size_t size, size_t offset)
{
    m_Compute.GetBufferData(buffer, destination, size, offset);
}

void GfxDeviceGLES::SetComputeBufferCounterValue(ComputeBufferHandle buffer, uint32_t value)
{
    m_Compute.SetBufferCounterValue(buffer, value);
}

// Source and destination have the same handle type, so the compiler cannot catch a swapped pair;
// the offset belongs to the destination.
void GfxDeviceGLES::CopyComputeBufferCount(ComputeBufferHandle source, ComputeBufferHandle destination,
                                           uint32_t destinationOffset)
{
    m_Compute.CopyBufferCount(source, destination, destinationOffset);
}

// Graphics draws use these targets too: BeforeDrawCall binds them against the layout of the bound
// program.
void GfxDeviceGLES::SetRandomWriteTargetTexture(int index, TextureHandle texture)
{
    m_Compute.SetRandomWriteTexture(index, texture);
}

void GfxDeviceGLES::SetRandomWriteTargetBuffer(int index, ComputeBufferHandle buffer)
{
    m_Compute.SetRandomWriteBuffer(index, buffer);
}

void GfxDeviceGLES::ClearRandomWriteTargets()
{
    m_Compute.ClearRandomWriteTargets();
}

bool GfxDeviceGLES::HasRandomWriteTargets()
{
    return m_Compute.HasRandomWriteTargets();
}

ComputeProgram* GfxDeviceGLES::CreateComputeProgram(const uint8_t* code, size_t size)
{
    return m_Compute.CreateProgram(code, size);
}

void GfxDeviceGLES::DestroyComputeProgram(ComputeProgram* program)
{
    m_Compute.DestroyProgram(program);
}

void GfxDeviceGLES::ReflectComputeProgram(ComputeProgram* program, ComputeProgramParamDesc& params,
                                          ComputeProgramReflection& output, bool keepExisting)
{
    m_Compute.ReflectProgram(program, params, output, keepExisting);
}

void GfxDeviceGLES::CreateComputeConstantBuffers(int count, const uint32_t* sizes, ComputeBufferHandle* outBuffers)
{
    m_Compute.CreateConstantBuffers(count, sizes, outBuffers);
}

void GfxDeviceGLES::DestroyComputeConstantBuffers(int count, ComputeBufferHandle* buffers)
{
    m_Compute.DestroyConstantBuffers(count, buffers);
}

// The program is named explicitly, so setting a uniform does not depend on an earlier
// SetComputeProgram call.
void GfxDeviceGLES::SetComputeUniform(ComputeProgram* program, const ComputeProgramParam& param, int byteSize,
                                      const void* data)
{
    m_Compute.SetUniform(program, param, byteSize, data);
}

void GfxDeviceGLES::UpdateComputeConstantBuffers(int count, ComputeBufferHandle* buffers, uint32_t dirtyMask,
                                                 const uint8_t* data, const uint32_t* sizes, const uint32_t* offsets,
                                                 const int* bindings)
{
    m_Compute.UpdateConstantBuffers(count, buffers, dirtyMask, data, sizes, offsets, bindings);
}

void GfxDeviceGLES::SetComputeResources(const ComputeTextureBindings& textures, const ComputeBufferBindings& buffers,
                                        const ComputeRandomWriteBindings& randomWrites)
{
    m_Compute.SetResources(textures, buffers, randomWrites);
}

// Dispatch makes the program current itself.
void GfxDeviceGLES::SetComputeProgram(ComputeProgram* program)
{
    (void)program;
}

// The program must be given here; there is no fallback to one named earlier through
// SetComputeProgram.
void GfxDeviceGLES::DispatchComputeProgram(ComputeProgram* program, int x, int y, int z)
{
    m_Compute.Dispatch(program, x, y, z);
}

// The group counts come from the arguments buffer instead of the caller, so this level cannot see
// or check them.
void GfxDeviceGLES::DispatchComputeProgramIndirect(ComputeProgram* program, ComputeBufferHandle arguments,
                                                   uint32_t argumentsOffset)
{
    m_Compute.DispatchIndirect(program, arguments, argumentsOffset);
}
