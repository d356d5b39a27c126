#include "Runtime/Core/Interfaces/PluginInterfaceRegistry.h"

#include "Runtime/Core/Log/LogAssert.h"

namespace
{
struct PluginInterfaceEntry
{
    PluginInterfaceGUID guid;
    void* functionTable;
};

PluginInterfaceEntry s_Entries[kMaxPluginInterfaces] = {};
int s_EntryCount = 0;

int FindEntry(const PluginInterfaceGUID& guid)
{
    for (int i = 0; i < s_EntryCount; ++i)
        if (s_Entries[i].guid == guid)
            return i;
    return -1;
}
} // namespace

bool RegisterPluginInterface(const PluginInterfaceGUID& guid, void* functionTable)
{
    const int found = FindEntry(guid);
    if (found >= 0)
    {
        if (functionTable != nullptr)
        {
            s_Entries[found].functionTable = functionTable;
            return true;
        }
        // Keep the entries packed so lookups only walk live ones.
        s_Entries[found] = s_Entries[s_EntryCount - 1];
        s_Entries[s_EntryCount - 1] = PluginInterfaceEntry();
        --s_EntryCount;
        return true;
    }
    if (functionTable == nullptr)
        return true;
    if (s_EntryCount >= kMaxPluginInterfaces)
    {
        ErrorStringMsg("Plugin interface registry is full (%d interfaces); interface %016llx%016llx is not registered",
                       static_cast<int>(kMaxPluginInterfaces), static_cast<unsigned long long>(guid.high),
                       static_cast<unsigned long long>(guid.low));
        return false;
    }
    s_Entries[s_EntryCount].guid = guid;
    s_Entries[s_EntryCount].functionTable = functionTable;
    ++s_EntryCount;
    return true;
}

void* GetPluginInterface(const PluginInterfaceGUID& guid)
{
    const int found = FindEntry(guid);
    return found >= 0 ? s_Entries[found].functionTable : nullptr;
}
