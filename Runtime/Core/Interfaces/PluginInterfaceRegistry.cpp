/*
 * Maps 128-bit identifiers to function tables in one sorted array, and offers that map both as C++
 * functions and as a table of four function pointers for plugins. The four entries are thin
 * adapters that end in the same two functions the engine calls, so both sides see the same
 * entries. The map is made on first need or by the start-up record, whichever comes first.
 */
#include "Runtime/Core/Interfaces/PluginInterfaceRegistry.h"

#include "Runtime/Core/Allocator/Allocation.h"
#include "Runtime/Core/CoreLibrary.h"
#include "Runtime/Core/Containers/DynamicArray.h"
#include "Runtime/Core/Startup/RuntimeInitializeAndCleanup.h"

#include <algorithm>

namespace
{
struct PluginInterfaceEntry
{
    PluginInterfaceGuid guid;
    void* functionTable;
};

// Kept sorted by identifier; lookups are binary searches.
typedef dynamic_array<PluginInterfaceEntry> PluginInterfaceMap;

PluginInterfaceMap* s_Map = nullptr;
PluginInterfaceRegistry s_Registry = {nullptr, nullptr, nullptr, nullptr};

// Returns the first entry not less than the identifier, which need not be a match: with {1,5} and
// {3,0} stored, a search for {2,7} lands on {3,0}. Callers must therefore check for the end and
// compare the identifier.
PluginInterfaceMap::iterator LowerBound(PluginInterfaceMap& map, const PluginInterfaceGuid& guid)
{
    return std::lower_bound(map.begin(), map.end(), guid,
                            [](const PluginInterfaceEntry& entry, const PluginInterfaceGuid& key)
                            { return entry.guid < key; });
}

void* GetInterface(PluginInterfaceGuid guid)
{
    return GetPluginInterface(guid);
}
// The result is dropped here, so a plugin learns that its identifier was already taken only by
// looking the identifier up and comparing the pointer.
void RegisterInterface(PluginInterfaceGuid guid, void* ptr)
{
    RegisterPluginInterface(guid, ptr);
}
void* GetInterfaceSplit(uint64_t high, uint64_t low)
{
    return GetPluginInterface(PluginInterfaceGuid{high, low});
}
void RegisterInterfaceSplit(uint64_t high, uint64_t low, void* ptr)
{
    RegisterPluginInterface(PluginInterfaceGuid{high, low}, ptr);
}

void CreatePluginInterfaceRegistry(void*)
{
    // An early registration may have created the map already; keeping it preserves those entries
    // when the start-up record runs.
    if (s_Map == nullptr)
        s_Map = VIREL_NEW(PluginInterfaceMap, kMemPermanent)(kMemPermanent);
    s_Registry.GetInterface = &GetInterface;
    s_Registry.RegisterInterface = &RegisterInterface;
    s_Registry.GetInterfaceSplit = &GetInterfaceSplit;
    s_Registry.RegisterInterfaceSplit = &RegisterInterfaceSplit;
}

// Only the map goes. The four function pointers stay set, so a lookup through the table after
// cleanup finds no map and returns null.
void DestroyPluginInterfaceRegistry(void*)
{
    VIREL_DELETE(s_Map, kMemPermanent);
    s_Map = nullptr;
}
} // namespace

PluginInterfaceRegistry* GetPluginInterfaceRegistry()
{
    if (s_Registry.GetInterface == nullptr)
        CreatePluginInterfaceRegistry(nullptr);
    return &s_Registry;
}

bool RegisterPluginInterface(const PluginInterfaceGuid& guid, void* functionTable)
{
    if (s_Map == nullptr)
        CreatePluginInterfaceRegistry(nullptr);
    PluginInterfaceMap::iterator it = LowerBound(*s_Map, guid);
    if (it != s_Map->end() && it->guid == guid)
        return false;
    // Inserting at the lower bound keeps the array sorted without a separate sort.
    s_Map->insert(it, PluginInterfaceEntry{guid, functionTable});
    return true;
}

void* GetPluginInterface(const PluginInterfaceGuid& guid)
{
    if (s_Map == nullptr)
        return nullptr;
    PluginInterfaceMap::iterator it = LowerBound(*s_Map, guid);
    return it != s_Map->end() && it->guid == guid ? it->functionTable : nullptr;
}

unsigned GetPluginInterfaceCount()
{
    return s_Map != nullptr ? static_cast<unsigned>(s_Map->size()) : 0u;
}

void RegisterPluginInterfaceRegistryRecords()
{
    RegisterRuntimeInitializeAndCleanup::Register(&CreatePluginInterfaceRegistry, &DestroyPluginInterfaceRegistry, -1);
}
