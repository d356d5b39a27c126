// The choice of a pass's program variants for the active keywords, with the handling of GPU
// programs the device could not make: the failed keyword combinations spread to every stage of
// the pass, the choice is retried up to ten times, failed variants are removed unless rendering
// runs in jobs (render jobs may hold them), and the error shader stands in when nothing usable is
// left. Runs on the main thread and on render jobs; the failed sets are read and written under
// the programs' and the state's locks.

#include "Runtime/Shaders/ShaderVariantChoice.h"

#include "Runtime/Core/Log/LogAssert.h"
#include "Runtime/GfxDevice/GpuProgram.h"
#include "Runtime/GfxDevice/ShaderSubProgram.h"
#include "Runtime/Shaders/RuntimeShader.h"
#include "Runtime/Shaders/Shader.h"
#include "Runtime/Shaders/ShaderGlobals.h"
#include "Runtime/Shaders/ShaderPassState.h"
#include "Runtime/Shaders/ShaderProgram.h"

const char kJobifiedVariantRemovalWarning[] =
    "ShaderProgram is unsupported, but because jobified rendering is enabled the ShaderProgram can not be removed.";

namespace
{
RuntimeShader* GetErrorShaderRuntime()
{
    Shader* errorShader = GetErrorShader();
    return errorShader != nullptr ? errorShader->GetRuntimeShader() : nullptr;
}

bool ContainsKeywordSet(const dynamic_array<ShaderKeywordSet>& sets, const ShaderKeywordSet& set)
{
    for (const ShaderKeywordSet& candidate : sets)
        if (candidate == set)
            return true;
    return false;
}

enum ChoiceEnd
{
    kChoiceEndsHere,
    kChoiceFallsBackAfterFailure,
    kChoiceFallsBackAfterCheck,
};

// The error shader's first pass: each stage's first variant, or null.
void ChooseErrorShaderPrograms(ShaderSubProgram* out[kShaderStageCount])
{
    for (int stage = 0; stage < kShaderStageCount; ++stage)
        out[stage] = nullptr;
    const ShaderVariantFallbackHooks& hooks = GetShaderVariantFallbackHooks();
    RuntimeShader* errorShader =
        hooks.getErrorShaderRuntime != nullptr ? hooks.getErrorShaderRuntime() : GetErrorShaderRuntime();
    if (errorShader == nullptr || errorShader->m_ActiveSubShader < 0 ||
        static_cast<size_t>(errorShader->m_ActiveSubShader) >= errorShader->m_SubShaders.size())
        return;
    const RuntimeSubShader* subShader = errorShader->m_SubShaders[errorShader->m_ActiveSubShader];
    if (subShader == nullptr || subShader->m_Passes.empty() || subShader->m_Passes[0] == nullptr)
        return;
    const ShaderState& state = subShader->m_Passes[0]->m_State;
    for (int stage = 0; stage < kShaderStageCount; ++stage)
    {
        ShaderProgram* program = state.m_Programs[stage];
        if (program == nullptr || program->GetSubProgramCount() == 0)
            continue;
        ShaderSubProgram* first = program->GetSubProgram(0);
        first->EnsureGpuProgram();
        out[stage] = first;
    }
}

void QueueRepair(Shader* shader, bool afterFailure)
{
    // A record without its queues repairs through the asset's own.
    const ShaderVariantFallbackHooks& hooks = GetShaderVariantFallbackHooks();
    void (*queue)(Shader*) = afterFailure ? hooks.queueShaderRebuild : hooks.queueShaderReset;
    if (queue == nullptr)
        queue = afterFailure ? &QueueShaderRebuild : &QueueShaderReset;
    queue(shader);
}
} // namespace

// Without a record of their own the asset's functions serve: a test puts others in their place.
VIREL_DEFINE_HOOK_TABLE(ShaderVariantFallbackHooks, kHookTableOptional, VIREL_HOOK_SLOT(getErrorShaderRuntime),
                        VIREL_HOOK_SLOT(queueShaderRebuild), VIREL_HOOK_SLOT(queueShaderReset))

bool ShaderState::RemoveFailedVariants()
{
    bool someLeft = false;
    {
        ReadWriteSpinLock::AutoReadLock lock(m_FailedLock);
        for (ShaderProgram* program : m_Programs)
            if (program != nullptr && program->HasVariantIn(m_FailedKeywordSets))
                someLeft = true;
    }
    if (someLeft)
        RemoveVariantsOfFailedKeywordSets();
    return someLeft;
}

void ShaderState::ChooseSubPrograms(Shader* shader, ShaderSubProgram* out[kShaderStageCount],
                                    const ShaderPassState& passState)
{
    const ShaderKeywordSet wanted = passState.GetKeywords();
    int retries = 0;
    bool failed = false;
    bool gaveUp = false;
    ChoiceEnd end = kChoiceEndsHere;

    for (;;)
    {
        for (int stage = 0; stage < kShaderStageCount; ++stage)
        {
            ShaderProgram* program = m_Programs[stage];
            if (program == nullptr)
            {
                out[stage] = nullptr;
                continue;
            }
            ShaderKeywordSet variantSet;
            int status = kShaderProgramFound;
            out[stage] = program->FindSubProgram(wanted, &variantSet, &status);
            if (status != kShaderProgramFailed)
                continue;
            // A combination that failed in one stage fails the whole pass.
            for (int other = 0; other < kShaderStageCount; ++other)
            {
                if (m_Programs[other] == nullptr)
                    continue;
                m_Programs[other]->AddFailedKeywordSet(wanted);
                m_Programs[other]->AddFailedKeywordSet(variantSet);
            }
            for (int other = 0; other < kShaderStageCount; ++other)
                out[other] = nullptr;
            ++retries;
            failed = true;
            if (retries < kShaderVariantChoiceRetryLimit)
                stage = -1; // the loop starts again at stage 0
            else
                gaveUp = true;
        }
        if (!failed)
            break;

        // The programs' failed sets become the state's (each once).
        bool variantsOfFailedSetsLeft = false;
        {
            ReadWriteSpinLock::AutoWriteLock lock(m_FailedLock);
            dynamic_array<ShaderKeywordSet> programSets(kMemTempAlloc);
            for (ShaderProgram* program : m_Programs)
                if (program != nullptr)
                    program->AppendFailedKeywordSets(programSets);
            for (const ShaderKeywordSet& set : programSets)
                if (!ContainsKeywordSet(m_FailedKeywordSets, set))
                    m_FailedKeywordSets.push_back(set);
            for (ShaderProgram* program : m_Programs)
                if (program != nullptr && program->HasVariantIn(m_FailedKeywordSets))
                    variantsOfFailedSetsLeft = true;
        }
        if (variantsOfFailedSetsLeft)
        {
            if (passState.GetJobifiedRendering())
                WarningString(kJobifiedVariantRemovalWarning);
            else
            {
                RemoveFailedVariants();
                gaveUp = gaveUp || m_LostProgram;
                if (retries < kShaderVariantChoiceRetryLimit)
                    continue; // the whole choice again, with the failed variants gone
                end = kChoiceFallsBackAfterFailure;
                break;
            }
        }
        if (gaveUp || m_LostProgram)
            end = kChoiceFallsBackAfterFailure;
        break;
    }

    if (end == kChoiceEndsHere && out[1] == nullptr)
    {
        // Without a vertex program, a combined program in the fragment slot cannot be drawn.
        const GpuProgram* fragment = out[2] != nullptr ? out[2]->GetGpuProgram() : nullptr;
        if (fragment != nullptr && fragment->GetProgramKind() == kGpuProgramKindGLSL)
            end = failed ? kChoiceFallsBackAfterFailure : kChoiceFallsBackAfterCheck;
    }
    if (end == kChoiceEndsHere)
        return;
    ChooseErrorShaderPrograms(out);
    QueueRepair(shader, end == kChoiceFallsBackAfterFailure);
}
