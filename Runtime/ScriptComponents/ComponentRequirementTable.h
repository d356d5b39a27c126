#pragma once
// The three class tables behind the component rules (ComponentRules.h): the component classes a
// class requires (added before it, and kept while it is there), the classes that may not share
// a game object with it, and the classes that may occur more than once on one game object.
//
// The requirements come from the built-in table of the internal calls' generated code, a
// higher layer that installs its accessor with SetBuiltinComponentRequirementRows when it
// registers; conflicts and the multiple-allowed list are the engine's own, named by class and
// resolved through the type registry. A row naming a class that this build does not register
// is skipped; a row's related class goes into the entry of its class and of every class
// derived from it (abstract ones included). Entries are kept sorted by record address, without
// repeats, and the rules walk them in that order.
//
// Threads: main thread. The tables are filled on the first query after the classes are
// numbered (no lock) and freed by the library's cleanup record; installing another accessor,
// or ResetComponentRuleTables, makes the next query fill them again. Failure: none; without an
// accessor nothing is required.

#include "Runtime/Core/Containers/DynamicArray.h"

#include <cstddef>

struct TypeRecord;

struct ComponentRequirementRow
{
    const TypeRecord* component;
    const TypeRecord* required;
};

struct ComponentRequirementRows
{
    const ComponentRequirementRow* rows;
    size_t count;
};

typedef ComponentRequirementRows (*ComponentRequirementRowsAccessor)();

// Null removes the accessor.
void SetBuiltinComponentRequirementRows(ComponentRequirementRowsAccessor accessor);
ComponentRequirementRowsAccessor GetBuiltinComponentRequirementRows();

typedef dynamic_array<const TypeRecord*> ComponentTypeList;

// The entry of exactly this class; null when it has none.
const ComponentTypeList* FindRequiredComponents(const TypeRecord* type);
const ComponentTypeList* FindConflictingComponents(const TypeRecord* type);
// Membership of exactly this class, not of its bases.
bool IsMultipleComponentsAllowed(const TypeRecord* type);

// Drops what was built; the next query builds the tables again from the registry.
void ResetComponentRuleTables();

// Adds the cleanup record that frees the tables.
void RegisterComponentRequirementTableRecords();
