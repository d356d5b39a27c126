#pragma once
// The names a stored pass keeps once: "m_NameIndices" maps each parameter, texture, buffer,
// constant-buffer and keyword name used by the pass's sub-programs to a small index, every named
// record stores that index in "m_NameIndex" (-1 for none), and a sub-program's
// "m_KeywordIndices" lists the indexes of its keyword names. In memory a record holds its name
// text and a sub-program its keyword set. CompactPassNames turns the memory form into the
// indexes before a pass is written; ResolvePassNames turns the indexes back after it is read,
// registering the keywords in this process, so a sub-program's bits follow this process's
// registry rather than the writer's.
//
// Both are templates over the stored pass records: a pass has "m_NameIndices" (an ordered map
// from core::string to int), "m_ProgramMask" and GetProgram(slot) (null for an absent slot); its
// programs are slots 1 to kPassProgramSlotCount - 1, one per program kind (vertex, fragment,
// geometry, hull, domain), each walked when its bit of the mask is set (slot and bit 0 are never
// stored and never walked); a program has "m_SubPrograms"; a sub-program has the parameter
// lists "m_VectorParams", "m_MatrixParams", "m_TextureParams", "m_UAVParams",
// "m_ConstantBuffers" (each with its own "m_VectorParams" and "m_MatrixParams"),
// "m_ConstantBufferBindings", "m_BufferParams", whose records have "m_Name" and "m_NameIndex",
// and "m_KeywordIndices" and "m_KeywordSet". The thread that reads or writes the pass calls them.

#include "Runtime/Core/Containers/DynamicArray.h"
#include "Runtime/Core/Containers/String.h"
#include "Runtime/GfxDevice/ShaderKeyword.h"

#include <cstdint>

enum
{
    kPassFirstProgramSlot = 1,
    kPassProgramSlotCount = 6
};

namespace ShaderPassNamesDetail
{
// Calls visit(record) for every named record of a sub-program, in the order that decides the
// index values written.
template <typename SubProgram, typename Visit> void ForEachNamedRecord(SubProgram& sub, Visit visit)
{
    for (auto& record : sub.m_VectorParams)
        visit(record);
    for (auto& record : sub.m_MatrixParams)
        visit(record);
    for (auto& record : sub.m_TextureParams)
        visit(record);
    for (auto& record : sub.m_UAVParams)
        visit(record);
    for (auto& record : sub.m_ConstantBuffers)
        visit(record);
    for (auto& buffer : sub.m_ConstantBuffers)
    {
        for (auto& record : buffer.m_VectorParams)
            visit(record);
        for (auto& record : buffer.m_MatrixParams)
            visit(record);
    }
    for (auto& record : sub.m_ConstantBufferBindings)
        visit(record);
    for (auto& record : sub.m_BufferParams)
        visit(record);
}

template <typename Pass, typename Visit> void ForEachSubProgram(Pass& pass, Visit visit)
{
    for (int slot = kPassFirstProgramSlot; slot < kPassProgramSlotCount; ++slot)
    {
        if (!(pass.m_ProgramMask & (1u << slot)))
            continue;
        auto* program = pass.GetProgram(slot);
        if (program == nullptr)
            continue;
        for (auto& sub : program->m_SubPrograms)
            visit(sub);
    }
}

template <typename NameMap> int IndexOf(NameMap& names, const core::string& name)
{
    auto found = names.find(name);
    if (found != names.end())
        return found->second;
    const int index = static_cast<int>(names.size());
    names.emplace(name, index);
    return index;
}
} // namespace ShaderPassNamesDetail

template <typename Pass> void CompactPassNames(Pass& pass)
{
    using namespace ShaderPassNamesDetail;
    pass.m_NameIndices.clear();
    ForEachSubProgram(pass,
                      [&](auto& sub)
                      {
                          ForEachNamedRecord(sub, [&](auto& record)
                                             { record.m_NameIndex = IndexOf(pass.m_NameIndices, record.m_Name); });
                          sub.m_KeywordIndices.clear();
                          for (int keyword = 0; keyword < kMaxShaderKeywords; ++keyword)
                              if (sub.m_KeywordSet.IsEnabled(keyword))
                                  sub.m_KeywordIndices.push_back(static_cast<uint16_t>(
                                      IndexOf(pass.m_NameIndices, GetShaderKeywordName(keyword))));
                      });
}

template <typename Pass> void ResolvePassNames(Pass& pass)
{
    using namespace ShaderPassNamesDetail;
    dynamic_array<const core::string*> names(kMemTempAlloc);
    names.resize_initialized(pass.m_NameIndices.size(), nullptr);
    for (auto& entry : pass.m_NameIndices)
        if (entry.second >= 0 && static_cast<size_t>(entry.second) < names.size())
            names[static_cast<size_t>(entry.second)] = &entry.first;
    auto nameAt = [&](int index) -> const core::string*
    { return index >= 0 && static_cast<size_t>(index) < names.size() ? names[static_cast<size_t>(index)] : nullptr; };
    ForEachSubProgram(pass,
                      [&](auto& sub)
                      {
                          ForEachNamedRecord(sub,
                                             [&](auto& record)
                                             {
                                                 if (const core::string* name = nameAt(record.m_NameIndex))
                                                     record.m_Name = *name;
                                             });
                          sub.m_KeywordSet.Reset();
                          for (auto index : sub.m_KeywordIndices)
                              if (const core::string* name = nameAt(static_cast<int>(index)))
                                  sub.m_KeywordSet.Enable(GetShaderKeywordIndex(name->c_str()));
                      });
}
