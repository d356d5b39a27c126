#pragma once
// GraphicsHelper: what the shader side does to hand a pass's programs to a threadable device.
// PrepareShaderParameters writes the parameter values of each stage's program, read from two
// property sheets, into one flat buffer (GpuProgramParamLayout::WriteValues, stage after stage)
// and gives back, per stage, the GPU program, its layout and where its values start; the caller
// then passes programs, layouts and the buffer to GfxThreadableDevice::SetShadersThreadable.
//
// Threads: where the pass is applied (the values read the main-thread device's builtins).
// Nothing fails: a stage without a sub-program or GPU program gives nulls and writes nothing.

#include "Runtime/Core/Containers/DynamicArray.h"
#include "Runtime/GfxDevice/GpuProgram.h"

#include <cstddef>
#include <cstdint>

class GpuProgram;
class ShaderPropertySheet;
class ShaderSubProgram;

namespace GraphicsHelper
{
// Appends to buffer; dataOffsets[stage] is the byte position of the stage's values in it (or
// SIZE_MAX for a stage that has none), valid after the buffer stops growing.
void PrepareShaderParameters(dynamic_array<uint8_t>& buffer, GpuProgram* programs[kGfxShaderStageCount],
                             const GpuProgramParamLayout* layouts[kGfxShaderStageCount],
                             size_t dataOffsets[kGfxShaderStageCount],
                             ShaderSubProgram* const subPrograms[kGfxShaderStageCount],
                             const ShaderPropertySheet* first, const ShaderPropertySheet* second);
} // namespace GraphicsHelper
