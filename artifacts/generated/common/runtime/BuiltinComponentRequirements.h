#pragma once
// The engine's own component classes and the component class each needs on its game object,
// for the component rules (Runtime/ScriptComponents/ComponentRules.h): the required class is
// added before the component and stays while the component is there. The rows name their
// classes; every call of the accessor resolves the names against the process's type registry,
// so a class this build registers is always given by its own record, and a class it does not
// register by a stand-in record that no registry numbers, whose rows the rules pass over. The
// rows are installed as the rules' table when the library registers.
//
// Threads: main thread (the rules call the accessor when they build their tables, after the
// classes are numbered). The returned rows stay valid until the next call.

#include "Runtime/ScriptComponents/ComponentRequirementTable.h"

// The row array and its count, resolved against the current type registry.
ComponentRequirementRows GetBuiltinComponentRequirementTable();

// Adds the start-up record that installs the table (and the cleanup that removes it).
void RegisterBuiltinComponentRequirementRecords();
