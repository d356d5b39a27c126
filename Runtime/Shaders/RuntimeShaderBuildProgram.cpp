// Building a pass stage's program from its stored variants: each variant is offered to
// sub-program creation (which declines the ones this device cannot run) with what it needs of
// the owning Shader asset, and the program keeps the ones that survive. Main thread, during the
// shader build. A program left without variants is the caller's to judge (SetProgram).

#include "Runtime/Shaders/RuntimeShader.h"

#include "Runtime/Core/Allocator/Allocation.h"
#include "Runtime/GfxDevice/ShaderSubProgram.h"
#include "Runtime/Shaders/RuntimeShaderBuildRecord.h"
#include "Runtime/Shaders/SerializedShader.h"
#include "Runtime/Shaders/ShaderProgram.h"
#include "Runtime/Shaders/ShaderSubProgramCreation.h"

void DescribeSubProgramOwner(Shader* shader, ShaderSubProgramOwner& out)
{
    out = ShaderSubProgramOwner();
    const RuntimeShaderAssetHooks* hooks = &GetRuntimeShaderAssetHooks();
    if (shader != nullptr && hooks->describeSubProgramOwner != nullptr)
        hooks->describeSubProgramOwner(shader, out);
}

ShaderProgram* BuildShaderProgram(const SerializedProgram& serialized, int stage, int gpuProgramID,
                                  dynamic_array<int32_t>& propertyIDs, Shader* owner)
{
    ShaderSubProgramOwner description;
    DescribeSubProgramOwner(owner, description);
    const ShaderSubProgramOwner* creationOwner = owner != nullptr ? &description : nullptr;

    ShaderProgram* program = VIREL_NEW(ShaderProgram, kMemShader)(kMemShader, serialized.m_SubPrograms.size(), stage);
    program->SetGpuProgramID(gpuProgramID);
    bool first = true;
    for (const SerializedSubProgram& stored : serialized.m_SubPrograms)
    {
        ShaderSubProgram* subProgram = CreateShaderSubProgram(stored, &propertyIDs, creationOwner);
        if (subProgram == nullptr)
            continue;
        // The first variant's GPU program is made now: a program the device rejects is then
        // known, recorded as failed and dropped when it is offered, before the pass is judged.
        if (first)
            subProgram->EnsureGpuProgram();
        first = false;
        program->AddSubProgram(subProgram);
    }
    return program;
}
