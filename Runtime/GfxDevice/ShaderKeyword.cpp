#include "Runtime/GfxDevice/ShaderKeyword.h"

#include "Runtime/Core/Allocator/Allocation.h"
#include "Runtime/Core/Containers/DynamicArray.h"
#include "Runtime/Core/Containers/String.h"
#include "Runtime/Core/Log/LogAssert.h"
#include "Runtime/Core/Startup/RuntimeInitializeAndCleanup.h"

namespace
{
typedef dynamic_array<core::string> KeywordNames;
KeywordNames* s_Names = nullptr;

void DestroyKeywordTable(void*)
{
    VIREL_DELETE(s_Names, kMemShader);
    s_Names = nullptr;
}
} // namespace

int ShaderKeyword::FindIndex(const char* name)
{
    if (s_Names == nullptr || name == nullptr)
        return -1;
    for (size_t i = 0; i < s_Names->size(); ++i)
        if ((*s_Names)[i] == name)
            return static_cast<int>(i);
    return -1;
}

int ShaderKeyword::GetOrCreateIndex(const char* name)
{
    if (name == nullptr || name[0] == '\0')
    {
        ErrorStringMsg("Shader keyword names may not be empty; the keyword is ignored.");
        return -1;
    }
    const int found = FindIndex(name);
    if (found >= 0)
        return found;
    if (s_Names == nullptr)
        s_Names = VIREL_NEW(KeywordNames, kMemShader)(kMemShader);
    if (s_Names->size() >= kMaxKeywords)
    {
        ErrorStringMsg("Maximum number (%d) of shader keywords exceeded, keyword %s will be ignored.",
                       static_cast<int>(kMaxKeywords), name);
        return -1;
    }
    s_Names->push_back(core::string(name, kMemShader));
    return static_cast<int>(s_Names->size() - 1);
}

void RegisterShaderKeywordRecords()
{
    RegisterRuntimeInitializeAndCleanup::Register(nullptr, &DestroyKeywordTable, 0);
}
