/*
 * Keeps one linked list of hook tables for the whole program: each entry's constructor pushes
 * itself at the head, and lookups walk from there.
 */
#include "Runtime/Core/Interfaces/HookTable.h"

#include <cstring>

namespace
{
// Constant-initialized, so that it is null before any table's entry links itself in.
const HookTableEntry* s_FirstHookTable = nullptr;
} // namespace

HookTableEntry::HookTableEntry(const char* name, HookTableNeed need, const HookSlotEntry* slots, size_t slotCount,
                               const void* (*installed)())
    : m_Name(name), m_Need(need), m_Slots(slots), m_SlotCount(slotCount), m_Installed(installed),
      m_Next(s_FirstHookTable)
{
    s_FirstHookTable = this;
}

bool HookTableEntry::IsSlotSet(size_t slot) const
{
    // Loaded once, so that the null test and the slot test see the same record even if Set runs in
    // between. The slot must be below GetSlotCount().
    const void* record = m_Installed();
    return record != nullptr && m_Slots[slot].isSet(record);
}

const HookTableEntry* GetFirstHookTable()
{
    return s_FirstHookTable;
}

const HookTableEntry* FindHookTable(const char* name)
{
    for (const HookTableEntry* entry = s_FirstHookTable; entry != nullptr; entry = entry->GetNext())
        if (std::strcmp(entry->GetName(), name) == 0)
            return entry;
    return nullptr;
}
