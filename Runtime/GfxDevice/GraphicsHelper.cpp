/*
 * Gathers each shader stage's parameter values from two property sheets into one shared byte
 * buffer, recording its program, layout and start offset; stages without a program keep null and
 * SIZE_MAX.
 */
#include "Runtime/GfxDevice/GraphicsHelper.h"

#include "Runtime/GfxDevice/ShaderSubProgram.h"

namespace GraphicsHelper
{
void PrepareShaderParameters(dynamic_array<uint8_t>& buffer, GpuProgram* programs[kGfxShaderStageCount],
                             const GpuProgramParamLayout* layouts[kGfxShaderStageCount],
                             size_t dataOffsets[kGfxShaderStageCount],
                             ShaderSubProgram* const subPrograms[kGfxShaderStageCount],
                             const ShaderPropertySheet* first, const ShaderPropertySheet* second)
{
    for (int stage = 0; stage < kGfxShaderStageCount; ++stage)
    {
        programs[stage] = nullptr;
        layouts[stage] = nullptr;
        dataOffsets[stage] = SIZE_MAX;
        const ShaderSubProgram* sub = subPrograms[stage];
        GpuProgram* program = sub != nullptr ? sub->GetGpuProgram() : nullptr;
        if (program == nullptr)
            continue;
        programs[stage] = program;
        // Points into the subprogram, which must therefore outlive the use of layouts.
        layouts[stage] = &sub->m_Parameters;
        // Taken before writing, as an offset because a growing buffer may move its storage.
        dataOffsets[stage] = buffer.size();
        sub->m_Parameters.WriteValues(first, second, buffer, 0, nullptr, nullptr);
    }
}
} // namespace GraphicsHelper
