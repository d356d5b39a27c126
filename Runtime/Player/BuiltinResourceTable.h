#pragma once
// BuiltinResourceTable: the index of the engine's built-in resource file by name and class,
// filled once at start-up by the player (RegisterBuiltinResources, the engine's fixed list).
// Entries whose class this build lacks keep their place but match no lookup.
//
// Main thread only: lookups resolve references, which may load objects from the file. Find logs
// a resource it cannot give and answers null; the caller decides what to do without it.

#include "Runtime/Core/Containers/DynamicArray.h"
#include "Runtime/Core/Containers/String.h"

#include <cstdint>

class Object;
struct TypeRecord;

class BuiltinResourceTable
{
public:
    struct Entry
    {
        // Not copied: registered names are static text.
        const char* name;
        // Null for a class this build lacks.
        const TypeRecord* type;
        int64_t localId;
        int32_t instanceId;
        uint8_t flag;
    };

    BuiltinResourceTable();

    void SetResourcePath(const char* path) { m_ResourcePath = path; }
    const core::string& GetResourcePath() const { return m_ResourcePath; }
    void SetReady(bool ready) { m_Ready = ready; }
    bool IsReady() const { return m_Ready; }

    // Enters (file path, local id) with the persistent manager (0 without one), appends the entry
    // and returns the instance id. The table must be sorted again before lookups.
    int32_t Register(int64_t localId, const char* name, const TypeRecord* type, uint8_t flag);
    // By name (byte-wise), then persistent class id, a null class first.
    void Sort();
    // The instance id of the entry with that name and exactly that class; 0 when none.
    int32_t FindInstanceId(const TypeRecord* type, const char* name) const;
    // The object of the id, loaded from the file when needed; null for 0.
    Object* Resolve(int32_t instanceId) const;
    // The built-in resource of that name whose object is of the class or derives from it. Until
    // the table is ready only "Soft.psd" is looked up, anything else is null without a message;
    // a resource that is absent or of another class is logged as an error.
    Object* Find(const TypeRecord* type, const char* name) const;
    // Deletes every registered object that is loaded and empties the table.
    void DeleteLoadedObjects();

    const dynamic_array<Entry>& GetEntries() const { return m_Entries; }

private:
    core::string m_ResourcePath;
    dynamic_array<Entry> m_Entries;
    bool m_Ready;
};

// The file the built-in resources are read from.
extern const char kBuiltinResourcesPath[];
// Sets the table's file and ready flag, registers the engine's built-in resources and sorts.
void RegisterBuiltinResources(BuiltinResourceTable& table);

// Null before the runtime-initialise record made the table and after its cleanup.
BuiltinResourceTable* GetBuiltinResourceTable();
// The runtime-initialise record that makes (and at cleanup frees) the table.
void RegisterBuiltinResourceTableRecords();
