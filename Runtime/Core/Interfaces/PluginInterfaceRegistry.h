#pragma once
// The registry through which the engine and native plugins hand each other interfaces. An
// interface is a table of function pointers registered under a 128-bit identifier; the registry
// keeps only the pointer, so the registrant owns the table and keeps it alive for the life of
// the process. The first registration of an identifier holds: a later one leaves it in place,
// and entries are never dropped before shutdown. Plugins reach the registry through the
// PluginInterfaceRegistry function table that GetPluginInterfaceRegistry answers.
//
// The registry (an ordered map, label Permanent) is created by a start-up record that runs
// before every other registrant and freed at cleanup; a registration that comes earlier creates
// it. Registration and lookup run on the main thread (start-up and plugin load).

#include <cstdint>

struct PluginInterfaceGuid
{
    // Bytes 0-7 and bytes 8-15 of the identifier, each read as a little-endian 64-bit value.
    uint64_t high;
    uint64_t low;
};

inline bool operator==(const PluginInterfaceGuid& a, const PluginInterfaceGuid& b)
{
    return a.high == b.high && a.low == b.low;
}
inline bool operator!=(const PluginInterfaceGuid& a, const PluginInterfaceGuid& b)
{
    return !(a == b);
}
// Ordered by the high word, then the low word, both unsigned.
inline bool operator<(const PluginInterfaceGuid& a, const PluginInterfaceGuid& b)
{
    return a.high != b.high ? a.high < b.high : a.low < b.low;
}

// The table plugins receive; the slot order is fixed.
struct PluginInterfaceRegistry
{
    void* (*GetInterface)(PluginInterfaceGuid guid);
    void (*RegisterInterface)(PluginInterfaceGuid guid, void* ptr);
    void* (*GetInterfaceSplit)(uint64_t guidHigh, uint64_t guidLow);
    void (*RegisterInterfaceSplit)(uint64_t guidHigh, uint64_t guidLow, void* ptr);
};

// The process-wide table of the four functions above.
PluginInterfaceRegistry* GetPluginInterfaceRegistry();

// True when the pair was inserted; false when the identifier already had an entry (kept).
bool RegisterPluginInterface(const PluginInterfaceGuid& guid, void* functionTable);
// The table registered under the identifier, or null.
void* GetPluginInterface(const PluginInterfaceGuid& guid);
// Number of registered identifiers.
unsigned GetPluginInterfaceCount();
