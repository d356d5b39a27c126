/*
 * Maps a type name and a current field name to the set of names that field had before.
 * Registration goes through the accessor that creates the registry on demand, whereas
 * HasFieldRenames inspects the pointer directly. Cleanup deletes the registry, so a set returned
 * by FindFormerNames must not be used after it.
 */
#include "Runtime/Serialize/FieldRenameRegistry.h"

#include "Runtime/Core/Allocator/Allocation.h"
#include "Runtime/Core/Log/LogAssert.h"
#include "Runtime/Core/Startup/RuntimeInitializeAndCleanup.h"
#include "Runtime/Serialize/SerializeLibrary.h"

namespace
{
FieldRenameRegistry* s_FieldRenameRegistry = nullptr;

void InitializeFieldRenameRegistry(void*)
{
    GetFieldRenameRegistry();
}

void CleanupFieldRenameRegistry(void*)
{
    if (s_FieldRenameRegistry != nullptr)
        VIREL_DELETE(s_FieldRenameRegistry, kMemSerialization);
    s_FieldRenameRegistry = nullptr;
}

} // namespace

void FieldRenameRegistry::Add(const char* typeName, const char* formerName, const char* currentName)
{
    if (typeName == nullptr || formerName == nullptr || currentName == nullptr)
    {
        ErrorString("RegisterFieldRename: the type name, the former and the current field name must all be given");
        return;
    }
    // The key takes the current name, although the former name comes first in the arguments: a
    // lookup starts from the field the class asks for now.
    Key key(core::string(typeName, kMemSerialization), core::string(currentName, kMemSerialization));
    // Indexing creates an empty set for a new key, so several former names of one field gather in
    // the same set.
    m_Renames[key].insert(core::string(formerName, kMemSerialization));
}

const FieldRenameRegistry::NameSet* FieldRenameRegistry::FindFormerNames(const char* typeName,
                                                                         const char* currentName) const
{
    // The test for an empty map spares building two key strings when nothing was ever renamed.
    if (typeName == nullptr || currentName == nullptr || m_Renames.empty())
        return nullptr;
    auto found = m_Renames.find(Key(core::string(typeName), core::string(currentName)));
    // Points at the set inside the map, not at a copy.
    return found == m_Renames.end() ? nullptr : &found->second;
}

bool FieldRenameRegistry::IsFormerName(const char* typeName, const char* currentName, const char* formerName) const
{
    if (formerName == nullptr)
        return false;
    const NameSet* names = FindFormerNames(typeName, currentName);
    return names != nullptr && names->count(core::string(formerName)) != 0;
}

FieldRenameRegistry& GetFieldRenameRegistry()
{
    if (s_FieldRenameRegistry == nullptr)
        s_FieldRenameRegistry = VIREL_NEW(FieldRenameRegistry, kMemSerialization)();
    return *s_FieldRenameRegistry;
}

bool HasFieldRenames()
{
    return s_FieldRenameRegistry != nullptr && !s_FieldRenameRegistry->IsEmpty();
}

void RegisterFieldRename(const char* typeName, const char* formerName, const char* currentName)
{
    GetFieldRenameRegistry().Add(typeName, formerName, currentName);
}

void RegisterFieldRenameRegistryRecords()
{
    RegisterRuntimeInitializeAndCleanup::Register(InitializeFieldRenameRegistry, CleanupFieldRenameRegistry, 0);
}
