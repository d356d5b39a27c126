#pragma once
// FastPropertyName: the 32-bit id that stands for a shader property name, so that sheets, GPU
// program parameter tables and the device's builtin parameter block compare integers. Names of
// the builtin vector, matrix and texture parameters get fixed ids that say their table and index
// (top bits 01, 10, 11; the index in the low 30 bits); every other name gets the next dense id
// (top bits 00) the first time it is seen, the empty name 0. -1 is "not set" ("<noninit>").
//
// Any thread may resolve and name ids; registration is under one lock and each name has exactly
// one id. Ids are never stored in files. The table lives from its first use (or the library's
// start-up record) until CleanupFastPropertyNames.

#include <cstdint>

struct FastPropertyName
{
    int32_t index = -1;

    // Sets the id of the name text; "<noninit>" and null give -1.
    void SetFromName(const char* name);
    static int32_t FromName(const char* name)
    {
        FastPropertyName id;
        id.SetFromName(name);
        return id.index;
    }
    // The name of an id, "<noninit>" for -1 and for ids no name has; valid until cleanup.
    static const char* GetName(int32_t id);
    // An id that names a builtin parameter rather than an entry of the name table.
    static bool IsBuiltin(int32_t id) { return id != -1 && (static_cast<uint32_t>(id) & 0xC0000000u) != 0; }
};

void InitializeFastPropertyNames();
void CleanupFastPropertyNames();
