#pragma once
// Former names of serialized fields. A class whose field was renamed registers the old name
// under (its type name, the current field name); the checked read then also accepts a stored
// field under any former name. The process-wide registry is created by the runtime start-up
// records and destroyed at shutdown; classes fill it on the main thread during start-up and
// readers only look it up afterwards, so nothing locks. The registry keeps its own copies of
// the names, so callers may pass temporary texts. Null names are refused with a logged error.

#include "Runtime/Core/Containers/StlContainers.h"
#include "Runtime/Core/Containers/String.h"

#include <utility>

class FieldRenameRegistry
{
public:
    typedef core::set<core::string, std::less<core::string>, kMemSerialization> NameSet;

    // Registering the same former name twice keeps one entry.
    void Add(const char* typeName, const char* formerName, const char* currentName);
    // True when formerName is listed as a former name of (typeName, currentName).
    bool IsFormerName(const char* typeName, const char* currentName, const char* formerName) const;
    // The former names of a field; null when none is registered.
    const NameSet* FindFormerNames(const char* typeName, const char* currentName) const;
    bool IsEmpty() const { return m_Renames.empty(); }

private:
    typedef std::pair<core::string, core::string> Key;
    core::map<Key, NameSet, std::less<Key>, kMemSerialization> m_Renames;
};

// The process-wide registry (created on first use when start-up has not run yet).
FieldRenameRegistry& GetFieldRenameRegistry();

// True when the process-wide registry exists and holds a rename; never creates it.
bool HasFieldRenames();

void RegisterFieldRename(const char* typeName, const char* formerName, const char* currentName);
