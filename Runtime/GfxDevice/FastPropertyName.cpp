#include "Runtime/GfxDevice/FastPropertyName.h"

#include "Runtime/Core/Threads/Mutex.h"
#include "Runtime/GfxDevice/BuiltinShaderParamNames.h"
#include "Runtime/GfxDevice/ResolvedParamValue.h"

#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace
{
const char kNoName[] = "<noninit>";

struct NameTable
{
    std::map<std::string, int32_t> ids;
    std::vector<const std::string*> names; // entry i names id i
};

Mutex& TableLock()
{
    static Mutex s_Lock;
    return s_Lock;
}

NameTable* g_Table = nullptr;

// The table, made on first use; the caller holds the lock.
NameTable& Table()
{
    if (g_Table == nullptr)
    {
        g_Table = new NameTable();
        auto inserted = g_Table->ids.emplace(std::string(), 0);
        g_Table->names.push_back(&inserted.first->first);
    }
    return *g_Table;
}

bool FindBuiltinId(const char* name, int32_t& id)
{
    int index = 0;
    if (FindBuiltinVectorParam(name, &index))
        id = static_cast<int32_t>(kBuiltinCodeVector | static_cast<uint32_t>(index));
    else if (FindBuiltinMatrixParam(name, &index))
        id = static_cast<int32_t>(kBuiltinCodeMatrix | static_cast<uint32_t>(index));
    else if (FindBuiltinTextureParam(name, &index))
        id = static_cast<int32_t>(kBuiltinCodeTexture | static_cast<uint32_t>(index));
    else
        return false;
    return true;
}
}

void FastPropertyName::SetFromName(const char* name)
{
    if (name == nullptr || std::strcmp(name, kNoName) == 0)
    {
        index = -1;
        return;
    }
    if (FindBuiltinId(name, index))
        return;
    ScopedMutexLock lock(TableLock());
    NameTable& table = Table();
    auto found = table.ids.find(name);
    if (found != table.ids.end())
    {
        index = found->second;
        return;
    }
    index = static_cast<int32_t>(table.names.size());
    auto inserted = table.ids.emplace(std::string(name), index);
    table.names.push_back(&inserted.first->first);
}

const char* FastPropertyName::GetName(int32_t id)
{
    if (id == -1)
        return kNoName;
    const uint32_t code = static_cast<uint32_t>(id) & kBuiltinCodeMask;
    const int builtin = static_cast<int>(static_cast<uint32_t>(id) & kBuiltinCodeIndexMask);
    if (code == kBuiltinCodeVector)
        return GetBuiltinVectorName(builtin);
    if (code == kBuiltinCodeMatrix)
        return GetBuiltinMatrixName(builtin);
    if (code == kBuiltinCodeTexture)
        return GetBuiltinTextureName(builtin);
    ScopedMutexLock lock(TableLock());
    const NameTable& table = Table();
    return static_cast<size_t>(id) < table.names.size() ? table.names[static_cast<size_t>(id)]->c_str() : kNoName;
}

void InitializeFastPropertyNames()
{
    ScopedMutexLock lock(TableLock());
    Table();
}

void CleanupFastPropertyNames()
{
    ScopedMutexLock lock(TableLock());
    delete g_Table;
    g_Table = nullptr;
}
