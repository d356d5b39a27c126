#pragma once
// The engine's own component classes and the component class each needs on its game object,
// as rows by type record, for the component rules (Runtime/ScriptComponents/ComponentRules.h):
// the required class is added before the component and stays while the component is there.
// A class that this build does not have yet stands in the rows as a record that no registry
// numbers, so the rules pass its rows over; a class that arrives takes its stand-in's place
// with its own record. The rows are installed as the rules' table when the library registers.

#include "Runtime/ScriptComponents/ComponentRequirementTable.h"

// The row array and its count; constant for the process.
ComponentRequirementRows GetBuiltinComponentRequirementTable();

// Adds the start-up record that installs the table (and the cleanup that removes it).
void RegisterBuiltinComponentRequirementRecords();
