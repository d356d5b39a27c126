// A pass state's programs: one per stage, each held with one reference, and the variants of
// keyword sets that failed on the device removed from them. Main thread; the failed sets are
// read on render and job threads, under the state's lock.

#include "Runtime/Shaders/RuntimeShader.h"

#include "Runtime/Core/Allocator/Allocation.h"
#include "Runtime/Shaders/ShaderProgram.h"

void ShaderState::SetProgram(int stage, ShaderProgram* program)
{
    if (stage < 0 || stage >= kShaderStageCount)
        return;
    if (program == nullptr || !program->HasVariants())
    {
        m_LostProgram = true;
        return;
    }
    {
        ReadWriteSpinLock::AutoWriteLock lock(m_FailedLock);
        program->AppendFailedKeywordSets(m_FailedKeywordSets);
    }
    program->Retain();
    if (m_Programs[stage] != nullptr)
        m_Programs[stage]->Release();
    m_Programs[stage] = program;
    program->ComputeHasShadowVariants();
}

void ShaderState::ReleasePrograms()
{
    for (ShaderProgram*& program : m_Programs)
    {
        if (program != nullptr)
            program->Release();
        program = nullptr;
    }
}

void ShaderState::RemoveVariantsOfFailedKeywordSets()
{
    dynamic_array<ShaderKeywordSet> failed(kMemTempAlloc);
    {
        ReadWriteSpinLock::AutoReadLock lock(m_FailedLock);
        failed = m_FailedKeywordSets;
    }
    if (failed.empty())
        return;
    for (ShaderProgram* program : m_Programs)
    {
        if (program == nullptr || !program->HasVariantIn(failed))
            continue;
        program->RemoveVariants(failed);
        if (!program->HasVariants())
            m_LostProgram = true;
    }
}

bool ShaderState::StageHasShadowVariants(int stage) const
{
    if (stage < 0 || stage >= kShaderStageCount || m_Programs[stage] == nullptr)
        return false;
    return m_Programs[stage]->HasShadowVariants();
}

void ReleaseShaderProgramReference(ShaderProgram* program)
{
    if (program != nullptr)
        program->Release();
}
