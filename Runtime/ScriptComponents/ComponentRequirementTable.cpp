/*
 * Answers which component types a type requires, which it conflicts with and whether several of it
 * are allowed. The first query builds the tables from the type registry, the rows of the installed
 * accessor and the name lists here; later queries only look up. Requirements and conflicts are
 * spread over derived types during the build, so a lookup needs just the exact type. A reset frees
 * the tables and the next query builds them anew, so pointers from the Find functions must not be
 * kept across it.
 */
#include "Runtime/ScriptComponents/ComponentRequirementTable.h"

#include "Runtime/Core/Allocator/Allocation.h"
#include "Runtime/Core/Containers/StlContainers.h"
#include "Runtime/Core/Startup/RuntimeInitializeAndCleanup.h"
#include "Runtime/Objects/TypeRecord.h"
#include "Runtime/Objects/TypeRegistry.h"

#include <algorithm>

namespace
{
// A pair is filed only under its component, which is why the conflict list holds both directions.
struct NamedPair
{
    const char* component;
    const char* related;
};

// Mesh and sprite drawing cannot share one game object.
const NamedPair kConflictingComponents[] = {
    {"MeshFilter", "SpriteRenderer"},
    {"MeshRenderer", "SpriteRenderer"},
    {"SpriteRenderer", "MeshFilter"},
    {"SpriteRenderer", "MeshRenderer"},
};

const char* const kMultipleComponentsAllowed[] = {
    "AudioSource", "Skybox", "MonoBehaviour", "BoxCollider", "SphereCollider", "CapsuleCollider", "MeshCollider",
};

typedef core::map<const TypeRecord*, ComponentTypeList, std::less<const TypeRecord*>, kMemResource> ClassTable;

struct ComponentRuleTables
{
    ClassTable required;
    ClassTable conflicting;
    ComponentTypeList multipleAllowed{kMemResource};
    bool built = false;
};

ComponentRequirementRowsAccessor s_Accessor = nullptr;
ComponentRuleTables* s_Tables = nullptr;

// Keeps the list ordered by pointer and free of duplicates; IsMultipleComponentsAllowed relies on
// that order for its binary search.
void InsertSorted(ComponentTypeList& list, const TypeRecord* type)
{
    auto at = std::lower_bound(list.begin(), list.end(), type);
    if (at == list.end() || *at != type)
        list.insert(at, type);
}

// Registered in this build: the registry's record at its runtime index is this very record.
bool IsRegistered(const TypeRegistry& registry, const TypeRecord* type)
{
    return type != nullptr && type->runtimeTypeIndex != kUndefinedRuntimeTypeIndex &&
           registry.GetRuntimeType(type->runtimeTypeIndex) == type;
}

void AddToClassAndDerived(const TypeRegistry& registry, ClassTable& table, const TypeRecord* component,
                          const TypeRecord* related)
{
    // FindByName results come here unchecked, so a name without a registered type simply drops its
    // rule.
    if (!IsRegistered(registry, component) || !IsRegistered(registry, related))
        return;
    dynamic_array<const TypeRecord*> derived(kMemTempAlloc);
    registry.FindAllDerivedTypes(component, derived, false);
    for (const TypeRecord* type : derived)
    {
        auto entry = table.find(type);
        if (entry == table.end())
            entry = table.emplace(type, ComponentTypeList(kMemResource)).first;
        // Only the component side is widened to derived types; the related type is stored as
        // given.
        InsertSorted(entry->second, related);
    }
}

void Build(ComponentRuleTables& tables)
{
    // Set before the registry is looked up: without a registry the tables stay empty and count as
    // built until ResetComponentRuleTables.
    tables.built = true;
    const TypeRegistry* registry = GetTypeRegistry();
    if (registry == nullptr)
        return;
    if (s_Accessor != nullptr)
    {
        const ComponentRequirementRows rows = s_Accessor();
        // A null row array adds nothing, whatever its count.
        for (size_t i = 0; rows.rows != nullptr && i < rows.count; ++i)
            AddToClassAndDerived(*registry, tables.required, rows.rows[i].component, rows.rows[i].required);
    }
    for (const NamedPair& pair : kConflictingComponents)
        AddToClassAndDerived(*registry, tables.conflicting, registry->FindByName(pair.component),
                             registry->FindByName(pair.related));
    for (const char* name : kMultipleComponentsAllowed)
    {
        // Unlike the rules above, this one is not passed on to derived types.
        const TypeRecord* type = registry->FindByName(name);
        if (IsRegistered(*registry, type))
            InsertSorted(tables.multipleAllowed, type);
    }
}

ComponentRuleTables* GetBuiltTables()
{
    if (s_Tables == nullptr)
        s_Tables = VIREL_NEW(ComponentRuleTables, kMemResource)();
    if (!s_Tables->built)
        Build(*s_Tables);
    return s_Tables;
}

const ComponentTypeList* FindEntry(const ClassTable& table, const TypeRecord* type)
{
    auto entry = table.find(type);
    // Null means that no rule is filed under the type.
    return entry != table.end() ? &entry->second : nullptr;
}

void FreeTables(void*)
{
    if (s_Tables != nullptr)
        VIREL_DELETE(s_Tables, kMemResource);
    s_Tables = nullptr;
}
} // namespace

void SetBuiltinComponentRequirementRows(ComponentRequirementRowsAccessor accessor)
{
    s_Accessor = accessor;
    // Drops tables built from the old rows, so the next query reads the new accessor.
    ResetComponentRuleTables();
}

ComponentRequirementRowsAccessor GetBuiltinComponentRequirementRows()
{
    return s_Accessor;
}

const ComponentTypeList* FindRequiredComponents(const TypeRecord* type)
{
    return FindEntry(GetBuiltTables()->required, type);
}

const ComponentTypeList* FindConflictingComponents(const TypeRecord* type)
{
    return FindEntry(GetBuiltTables()->conflicting, type);
}

bool IsMultipleComponentsAllowed(const TypeRecord* type)
{
    const ComponentTypeList& list = GetBuiltTables()->multipleAllowed;
    return std::binary_search(list.begin(), list.end(), type);
}

void ResetComponentRuleTables()
{
    FreeTables(nullptr);
}

void RegisterComponentRequirementTableRecords()
{
    // No start-up callback is needed, since the first query builds the tables.
    RegisterRuntimeInitializeAndCleanup::Register(nullptr, &FreeTables, 0);
}
