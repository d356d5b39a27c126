#pragma once
// FastPropertyName: the 32-bit id that stands for a shader property name, so that sheets, GPU
// program parameter tables and the device's builtin parameter block compare integers. Names of
// the builtin vector, matrix and texture parameters get fixed ids that say their table and index
// (top bits 01, 10, 11; the index in the low 30 bits); every other name gets the next dense id
// (top bits 00) the first time it is seen, the empty name 0. -1 is "not set" ("<noninit>").
//
// The registry lives from InitializeFastPropertyNames (the graphics device library's start-up
// record) to CleanupFastPropertyNames. A name asked for before it starts is queued: the target
// keeps its value (-1) until start-up fills it, so the text and the target must outlive
// start-up (literals and statics). Any thread may resolve and name ids: readers share one spin
// lock, registration takes it alone and searches again before inserting, so each name has one
// id and each id one name. Ids are never stored in files.

#include <cstdint>

// Whether the registry has started; names asked for before then are queued.
bool AreFastPropertyNamesInitialized();

struct FastPropertyName
{
    int32_t index = -1;

    // Sets the id of the name text; "<noninit>" and null give -1.
    void SetFromName(const char* name);
    // The id of the name text; -1 before start-up, since a queued target must outlive start-up
    // and this one is a local.
    static int32_t FromName(const char* name)
    {
        if (!AreFastPropertyNamesInitialized())
            return -1;
        FastPropertyName id;
        id.SetFromName(name);
        return id.index;
    }
    // The name of an id, "<noninit>" for -1 and for ids no name has; valid until cleanup.
    static const char* GetName(int32_t id);
    // An id that names a builtin parameter rather than an entry of the name table.
    static bool IsBuiltin(int32_t id) { return id != -1 && (static_cast<uint32_t>(id) & 0xC0000000u) != 0; }

    // The name's 28-bit hash: its CRC-32, low 28 bits.
    static int32_t HashName(const char* name);
    // Sets the target to the id of a registered name with that hash (the last in strcmp order
    // when several share it), or -1.
    static void FindByNameHash(FastPropertyName& target, int32_t hash);
};

void InitializeFastPropertyNames();
void CleanupFastPropertyNames();
