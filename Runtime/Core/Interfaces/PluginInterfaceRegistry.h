#pragma once
// The registry through which the engine and native plugins hand each other interfaces. An
// interface is a table of function pointers registered under a 16-byte identifier; the registry
// keeps only the pointer, so the registrant owns the table and keeps it alive while it is
// registered. Registering under an identifier that is already present replaces its table, and
// registering null removes the entry. The registry is constant-initialised static data of fixed
// capacity: it works before start-up and never allocates. A registration that finds the
// registry full is logged as an error and fails. Registration and lookup run on the main thread
// (start-up and plugin load).

#include <cstdint>

struct PluginInterfaceGUID
{
    // Bytes 0-7 and bytes 8-15 of the identifier, each read as a little-endian 64-bit value.
    uint64_t high;
    uint64_t low;
};

inline bool operator==(const PluginInterfaceGUID& a, const PluginInterfaceGUID& b)
{
    return a.high == b.high && a.low == b.low;
}
inline bool operator!=(const PluginInterfaceGUID& a, const PluginInterfaceGUID& b)
{
    return !(a == b);
}

enum
{
    kMaxPluginInterfaces = 64
};

// Returns false (and logs) only when a new identifier finds the registry full.
bool RegisterPluginInterface(const PluginInterfaceGUID& guid, void* functionTable);
// The table registered under the identifier, or null.
void* GetPluginInterface(const PluginInterfaceGUID& guid);
