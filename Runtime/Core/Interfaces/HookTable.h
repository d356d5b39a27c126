#pragma once
// Hook tables: how a lower layer reaches the layers above it. The lower layer declares a table,
// a struct of pointers (function pointers, now and then a type record or a context), and calls
// through it; the library that implements the table installs one whole record, a static const
// object of its own, from its registration or a start-up record it registers, and takes it out
// (Set<Name>(nullptr)) at its cleanup where it must. Before that and after it Get<Name>() answers
// an all-null record, so a caller checks the slot it calls, never the table. A record is never
// written slot by slot: a test that substitutes a slot installs a whole record of its own and puts
// back the one it found.
//
//   VIREL_DECLARE_HOOK_TABLE(Name);  after the struct, in its header, declares
//       const Name& GetName();  and  void SetName(const Name* record);
//   VIREL_DEFINE_HOOK_TABLE(Name, need, slots...)  in one source of the declaring library defines
//       them and enters the table in the list below. need is kHookTableRequired for a table the
//       player cannot play without, kHookTableOptional otherwise. slots names every member once:
//       VIREL_HOOK_SLOT(member) for one a required table must have set, VIREL_OPTIONAL_HOOK_SLOT
//       (member) for one it may leave null. A member missing from the list fails the build.
//
// Set runs on the main thread; Get on any thread (the record is published with release and read
// with acquire ordering). The installer keeps the record alive while it is installed.
//
// The list is filled by one static object per table, in the source that defines its Get and Set:
// a table is in the list exactly when something linked into the executable reaches it, which is
// all the list is for (the linker drops the object only with the accessors nothing calls).

#include <atomic>
#include <cstddef>

enum HookTableNeed
{
    kHookTableOptional,
    kHookTableRequired,
};

// One member of a table, as VIREL_HOOK_SLOT and VIREL_OPTIONAL_HOOK_SLOT describe it.
struct HookSlotEntry
{
    const char* name;
    bool required;
    bool (*isSet)(const void* record);
    size_t size;
};

// A table of the list: its name, whether the player needs it, and what is installed in it.
class HookTableEntry
{
public:
    HookTableEntry(const char* name, HookTableNeed need, const HookSlotEntry* slots, size_t slotCount,
                   const void* (*installed)());
    HookTableEntry(const HookTableEntry&) = delete;
    HookTableEntry& operator=(const HookTableEntry&) = delete;

    const char* GetName() const { return m_Name; }
    bool IsRequired() const { return m_Need == kHookTableRequired; }
    bool IsInstalled() const { return m_Installed() != nullptr; }
    size_t GetSlotCount() const { return m_SlotCount; }
    const char* GetSlotName(size_t slot) const { return m_Slots[slot].name; }
    // Set in a required table's installed record: slots marked optional, and every slot of an
    // optional table, are not.
    bool IsSlotRequired(size_t slot) const { return IsRequired() && m_Slots[slot].required; }
    // False while no record is installed.
    bool IsSlotSet(size_t slot) const;
    const HookTableEntry* GetNext() const { return m_Next; }

private:
    const char* m_Name;
    HookTableNeed m_Need;
    const HookSlotEntry* m_Slots;
    size_t m_SlotCount;
    const void* (*m_Installed)();
    const HookTableEntry* m_Next;
};

// The first table of the list (in no particular order), or null; GetNext walks on.
const HookTableEntry* GetFirstHookTable();
// The table of the name, or null when none of the executable's sources defines it.
const HookTableEntry* FindHookTable(const char* name);

template <typename Table, auto slot> bool IsHookSlotSet(const void* record)
{
    return static_cast<const Table*>(record)->*slot != nullptr;
}

template <size_t N> constexpr size_t SumHookSlotSizes(const HookSlotEntry (&slots)[N])
{
    size_t sum = 0;
    for (size_t i = 0; i < N; ++i)
        sum += slots[i].size;
    return sum;
}

#define VIREL_DECLARE_HOOK_TABLE(Name)                                                                                 \
    const Name& Get##Name();                                                                                           \
    void Set##Name(const Name* record)

// clang-format off
#define VIREL_HOOK_SLOT_ENTRY(member, requiredSlot) \
    HookSlotEntry{#member, requiredSlot, &IsHookSlotSet<Table, &Table::member>, sizeof(Table::member)}
// clang-format on
#define VIREL_HOOK_SLOT(member) VIREL_HOOK_SLOT_ENTRY(member, true)
#define VIREL_OPTIONAL_HOOK_SLOT(member) VIREL_HOOK_SLOT_ENTRY(member, false)

#define VIREL_DEFINE_HOOK_TABLE(Name, need, ...)                                                                       \
    namespace                                                                                                          \
    {                                                                                                                  \
    namespace HookTableOf##Name                                                                                        \
    {                                                                                                                  \
        using Table = Name;                                                                                            \
        constexpr HookSlotEntry kSlots[] = {__VA_ARGS__};                                                              \
        static_assert(SumHookSlotSizes(kSlots) == sizeof(Name), #Name "'s slot list names each of its members once");  \
        const Name kNone{};                                                                                            \
        std::atomic<const Name*> s_Installed{nullptr};                                                                 \
        const void* Installed()                                                                                        \
        {                                                                                                              \
            return s_Installed.load(std::memory_order_acquire);                                                        \
        }                                                                                                              \
        const HookTableEntry kEntry(#Name, need, kSlots, sizeof(kSlots) / sizeof(kSlots[0]), &Installed);              \
    }                                                                                                                  \
    }                                                                                                                  \
    const Name& Get##Name()                                                                                            \
    {                                                                                                                  \
        const Name* record = HookTableOf##Name::s_Installed.load(std::memory_order_acquire);                           \
        return record != nullptr ? *record : HookTableOf##Name::kNone;                                                 \
    }                                                                                                                  \
    void Set##Name(const Name* record)                                                                                 \
    {                                                                                                                  \
        /* The all-null record put back is no record. */                                                               \
        HookTableOf##Name::s_Installed.store(record != &HookTableOf##Name::kNone ? record : nullptr,                   \
                                             std::memory_order_release);                                               \
    }
