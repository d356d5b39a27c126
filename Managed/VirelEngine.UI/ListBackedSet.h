#pragma once
// VirelEngine.UI.ListBackedSet`1: a list that is also a set, for the UI's per-frame rebuild
// queues and registries. Items are kept in a list, walked by index, and each is mapped to its
// index, so membership, IndexOf and removal take constant time; removal moves the last item into
// the freed place, so order is kept on append only. Only instances over reference types exist:
// items are compared by reference identity, and a null item is refused (ArgumentNullException
// "key") as a hash map refuses a null key. Insert raises NotSupportedException and enumeration
// NotImplementedException: callers walk the set by index.
//
// Main thread only; nothing is locked. Members run under a managed-call boundary and report
// misuse as managed exceptions (ArgumentException for a duplicate Add, which changes nothing;
// ArgumentOutOfRangeException for an index outside the items).

#include "Kits/ozmirt/ozmirt.h"
#include "Managed/VirelEngine/EngineEvent.h"

#include <cstdint>

namespace VirelEngineUI
{
// The identity map from an item to its index: open addressing over a power-of-two table of keys
// and indices (both managed arrays, so the collector sees the keys), at most half full.
struct ItemIndexMap
{
    OzmirtObject header;
    OzmirtArray* keys;
    OzmirtArray* indices;
    int32_t count;

    static OzmirtClass* s_Class;
};

struct ListBackedSet
{
    OzmirtObject header;
    VirelEngine::Events::ManagedList* items;
    ItemIndexMap* positions;

    static OzmirtClass* s_Definition;

    // A new empty set over the element class (a reference class); null after raising.
    static ListBackedSet* New(OzmirtClass* elementClass);

    static void Construct(ListBackedSet* self);
    static void Add(ListBackedSet* self, OzmirtObject* item);
    static bool AddIfAbsent(ListBackedSet* self, OzmirtObject* item);
    static bool Remove(ListBackedSet* self, OzmirtObject* item);
    static void RemoveAt(ListBackedSet* self, int32_t index);
    static void Clear(ListBackedSet* self);
    static bool Contains(ListBackedSet* self, OzmirtObject* item);
    static int32_t IndexOf(ListBackedSet* self, OzmirtObject* item);
    static int32_t GetCount(ListBackedSet* self);
    static OzmirtObject* GetItem(ListBackedSet* self, int32_t index);
    static void SetItem(ListBackedSet* self, int32_t index, OzmirtObject* item);
    static void CopyTo(ListBackedSet* self, OzmirtArray* array, int32_t start);
    static bool GetIsReadOnly(ListBackedSet* self);
    static void Insert(ListBackedSet* self, int32_t index, OzmirtObject* item);
    static OzmirtObject* GetEnumerator(ListBackedSet* self);
    // Removes every item the System.Predicate`1 holds for; the item moved into a freed place is
    // tested next, so each item is tested once.
    static void RemoveWhere(ListBackedSet* self, OzmirtObject* predicate);
    // Sorts the items with the System.Comparison`1 (not stable) and maps them again.
    static void SortBy(ListBackedSet* self, OzmirtObject* comparison);
};

void DeclareListBackedSet(OzmirtImage* image);
} // namespace VirelEngineUI
