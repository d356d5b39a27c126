/*
 * Implements a list whose items are also keys of an identity hash map giving each one's index, and
 * registers both types as managed classes. Each change writes the list and the map together,
 * because lookups trust the map for positions while indexed reads go to the list. Public members
 * first run the Require checks, which raise and stop the call, then work through the static
 * helpers on raw array slots. DeclareListBackedSet has to run before New or Construct, since it
 * sets the class pointers they allocate from.
 */
#include "Managed/VirelEngine.UI/ListBackedSet.h"

#include "Kits/ozmirt/OzmirtClassLibrary.h"
#include "Kits/ozmirt/OzmirtDeclare.h"
#include "Managed/VirelEngine.UI/UIClasses.h"

#include <algorithm>
#include <cstddef>
#include <vector>

namespace VirelEngineUI
{
using VirelEngine::Events::ManagedList;

// Set by DeclareListBackedSet; Construct allocates each set's map from it.
OzmirtClass* ItemIndexMap::s_Class = nullptr;
// The open generic definition; New closes it over an element class to get the class it allocates.
OzmirtClass* ListBackedSet::s_Definition = nullptr;

namespace
{
// Must be a power of two: HomeSlot takes its bit count and the probe loops use capacity - 1 as a
// mask. Doubling on growth keeps it so.
constexpr int32_t kFirstMapCapacity = 8;
const char kIndexOutOfRange[] =
    "Index was out of range. Must be non-negative and less than the size of the collection.";

// Points just past the array header, so it needs a non-null keys array, and the pointer goes stale
// once AllocateTable swaps the table.
OzmirtObject** KeySlots(ItemIndexMap* map)
{
    return reinterpret_cast<OzmirtObject**>(reinterpret_cast<char*>(map->keys) + kOzmirtArrayHeaderSize);
}
// Runs parallel to KeySlots: the index at a slot belongs to the key at the same slot and means
// nothing where that key is null.
int32_t* IndexSlots(ItemIndexMap* map)
{
    return reinterpret_cast<int32_t*>(reinterpret_cast<char*>(map->indices) + kOzmirtArrayHeaderSize);
}
// Zero stands for a map that has no table yet; callers must test for it before hashing, as
// HomeSlot cannot work with zero.
int32_t Capacity(const ItemIndexMap* map)
{
    return map->keys != nullptr ? int32_t(ozmirt_array_length(map->keys)) : 0;
}
// The list's backing array can be longer than the list, so callers bound their access by
// list->size. Fetch it again after anything that may have grown the list.
OzmirtObject** ListSlots(ManagedList* list)
{
    return reinterpret_cast<OzmirtObject**>(reinterpret_cast<char*>(list->items) + kOzmirtArrayHeaderSize);
}

// The home slot of a key: its address (objects never move) scrambled by Fibonacci hashing, whose
// top bits are the well-mixed ones. The capacity is a power of two.
int32_t HomeSlot(const OzmirtObject* key, int32_t capacity)
{
    const uint64_t bits = uint64_t(reinterpret_cast<uintptr_t>(key)) * 0x9E3779B97F4A7C15ull;
    // Keeps the top log2(capacity) bits: for capacity 8 the shift is 64 - 3 = 61, which leaves a
    // slot from 0 to 7. A capacity of 1 would shift by 64, which is undefined, so tables start
    // larger.
    return int32_t(bits >> (64 - __builtin_ctz(uint32_t(capacity))));
}

// The slot holding the key, or -1.
int32_t FindSlot(ItemIndexMap* map, const OzmirtObject* key)
{
    const int32_t capacity = Capacity(map);
    if (capacity == 0)
        return -1;
    OzmirtObject** keys = KeySlots(map);
    // Linear probing that wraps at the end: with capacity 8, slot 7 is followed by (7 + 1) & 7 =
    // 0. The loop has no other bound; it ends because a table at most half full has a null key
    // somewhere.
    for (int32_t slot = HomeSlot(key, capacity);; slot = (slot + 1) & (capacity - 1))
    {
        if (keys[slot] == key)
            return slot;
        // An empty slot ends the search, since PlaceNew would have used it for this key.
        // MapEraseSlot keeps this true by closing the gaps it makes.
        if (keys[slot] == nullptr)
            return -1;
    }
}

// Replaces both arrays or neither: the fields are written only once both allocations have
// succeeded, so after a failure the old table still serves. It copies no entries and leaves count
// alone; that is up to MapInsertAbsent.
bool AllocateTable(ItemIndexMap* map, int32_t capacity)
{
    OzmirtArray* keys = ozmirt_array_new(ozmirt::CorlibClass("System", "Object"), uint32_t(capacity));
    OzmirtArray* indices = ozmirt_array_new(ozmirt::CorlibClass("System", "Int32"), uint32_t(capacity));
    if (keys == nullptr || indices == nullptr)
    {
        ozmirt::RaiseManaged("System", "OutOfMemoryException", "Insufficient memory to continue the execution.");
        return false;
    }
    map->keys = keys;
    map->indices = indices;
    return true;
}

// Puts the key in the first free slot from its home on. It checks neither for a duplicate nor for
// room, so the caller must know that the key is absent and a slot is free.
void PlaceNew(ItemIndexMap* map, OzmirtObject* key, int32_t index)
{
    const int32_t capacity = Capacity(map);
    OzmirtObject** keys = KeySlots(map);
    int32_t slot = HomeSlot(key, capacity);
    while (keys[slot] != nullptr)
        slot = (slot + 1) & (capacity - 1);
    keys[slot] = key;
    IndexSlots(map)[slot] = index;
    ++map->count;
}

// Maps a key the map does not hold to the index, growing the table first when it would be more
// than half full.
bool MapInsertAbsent(ItemIndexMap* map, OzmirtObject* key, int32_t index)
{
    // The test counts the entry about to be added. With capacity 8 the fourth entry fits (2 * 4 =
    // 8) and the fifth (10 > 8) doubles the table to 16; with no table the first entry (2 > 0)
    // creates one of 8.
    if (2 * (map->count + 1) > Capacity(map))
    {
        OzmirtArray* oldKeys = map->keys;
        OzmirtArray* oldIndices = map->indices;
        const int32_t oldCapacity = Capacity(map);
        if (!AllocateTable(map, oldCapacity == 0 ? kFirstMapCapacity : oldCapacity * 2))
            return false;
        // PlaceNew counts every entry it puts back, so the count has to start again from zero.
        map->count = 0;
        if (oldKeys != nullptr)
        {
            OzmirtObject** keys =
                reinterpret_cast<OzmirtObject**>(reinterpret_cast<char*>(oldKeys) + kOzmirtArrayHeaderSize);
            const int32_t* indices =
                reinterpret_cast<const int32_t*>(reinterpret_cast<char*>(oldIndices) + kOzmirtArrayHeaderSize);
            // Entries are placed afresh instead of being copied slot for slot, because a key's
            // home depends on the capacity. The stored list indices carry over unchanged.
            for (int32_t i = 0; i < oldCapacity; ++i)
                if (keys[i] != nullptr)
                    PlaceNew(map, keys[i], indices[i]);
        }
    }
    PlaceNew(map, key, index);
    return true;
}

// Maps the key to the index, replacing what it was mapped to.
bool MapSet(ItemIndexMap* map, OzmirtObject* key, int32_t index)
{
    // A key already present is overwritten in place, which can neither allocate nor fail; only an
    // absent key can make the table grow.
    const int32_t slot = FindSlot(map, key);
    if (slot >= 0)
    {
        IndexSlots(map)[slot] = index;
        return true;
    }
    return MapInsertAbsent(map, key, index);
}

// Empties the slot, shifting the entries of its probe run back so that no lookup stops short.
void MapEraseSlot(ItemIndexMap* map, int32_t hole)
{
    const int32_t mask = Capacity(map) - 1;
    OzmirtObject** keys = KeySlots(map);
    int32_t* indices = IndexSlots(map);
    // Walks the run up to the next empty slot; entries past that slot cannot have probed through
    // the hole.
    for (int32_t next = (hole + 1) & mask; keys[next] != nullptr; next = (next + 1) & mask)
    {
        // Example with capacity 8 and the hole at 6: an entry at 7 with home 6 moves into 6, and
        // the hole becomes 7. An entry at 0 with home 0 then stays, as 0 lies in the wrapped range
        // (7, 0], while one with home 7 would move into 7.
        const int32_t home = HomeSlot(keys[next], mask + 1);
        // The entry at next may fill the hole unless its home lies cyclically in (hole, next].
        const bool homeBetween = hole <= next ? (hole < home && home <= next) : (hole < home || home <= next);
        if (homeBetween)
            continue;
        keys[hole] = keys[next];
        indices[hole] = indices[next];
        hole = next;
    }
    // Only the last hole is emptied; the earlier ones were filled by the entries moved into them.
    keys[hole] = nullptr;
    indices[hole] = 0;
    --map->count;
}

// Returns whether the key was mapped; an absent key leaves the table untouched.
bool MapErase(ItemIndexMap* map, const OzmirtObject* key)
{
    const int32_t slot = FindSlot(map, key);
    if (slot < 0)
        return false;
    MapEraseSlot(map, slot);
    return true;
}

// Keeps the arrays at their size, so refilling to the same count allocates nothing. The keys must
// go back to null, both to end probes and to let go of the items.
void MapClear(ItemIndexMap* map)
{
    const int32_t capacity = Capacity(map);
    if (capacity != 0)
    {
        std::fill(KeySlots(map), KeySlots(map) + capacity, nullptr);
        std::fill(IndexSlots(map), IndexSlots(map) + capacity, 0);
    }
    map->count = 0;
}

// Null marks an empty slot in the table, so a null item could not be told from a free place and is
// turned away before any lookup.
bool RequireItem(const OzmirtObject* item)
{
    if (item != nullptr)
        return true;
    ozmirt_raise_exception(reinterpret_cast<OzmirtObject*>(ozmirt_get_exception_argument_null("key")));
    return false;
}

// Reads items->size, so it may run only after RequireSet has passed; callers chain the two with &&
// in that order. The count itself is out of range: with 3 items, 0 to 2 pass.
bool RequireIndex(ListBackedSet* self, int32_t index)
{
    if (index >= 0 && index < self->items->size)
        return true;
    ozmirt::RaiseManaged("System", "ArgumentOutOfRangeException", kIndexOutOfRange);
    return false;
}

// Also turns away a set whose list or map is null, as when Construct stopped early. The second
// exception is raised only for a non-null self; a null one is left to RequireReceiver.
bool RequireSet(ListBackedSet* self)
{
    if (VirelEngine::Events::RequireReceiver(self) && self->items != nullptr && self->positions != nullptr)
        return true;
    if (self != nullptr)
        ozmirt::RaiseManaged("System", "NullReferenceException",
                             "Object reference not set to an instance of an object.");
    return false;
}

// Appends an item the set does not hold.
void AppendAbsent(ListBackedSet* self, OzmirtObject* item)
{
    // Appending first makes the new index size - 1. If the map then cannot grow, the item is taken
    // off the list's end again, so both sides still hold the same items.
    VirelEngine::Events::ManagedListAppend(self->items, item);
    if (!MapInsertAbsent(self->positions, item, self->items->size - 1))
        VirelEngine::Events::ManagedListRemoveAt(self->items, self->items->size - 1);
}

// Removes the item at the index, whose map entry is in the slot (-1: none): the last item takes
// its place.
void RemoveFound(ListBackedSet* self, int32_t index, int32_t slot)
{
    ManagedList* items = self->items;
    OzmirtObject** slots = ListSlots(items);
    // The slot was found before any change to the map, so it must be used before the map changes.
    // Erasing may shift other entries, including that of the last item, which is why MapSet below
    // looks its key up anew.
    if (slot >= 0)
        MapEraseSlot(self->positions, slot);
    const int32_t last = items->size - 1;
    // Removing B at index 1 from [A, B, C, D] writes D to index 1 and maps D from 3 to 1; dropping
    // the tail leaves [A, D, C]. When the item is itself the last, only the tail is dropped.
    if (index != last)
    {
        // Constant time, at the price of order.
        slots[index] = slots[last];
        MapSet(self->positions, slots[index], index);
    }
    // Dropping the tail shifts no other item, so the indices in the map stay right.
    VirelEngine::Events::ManagedListRemoveAt(items, last);
}

// A null box yields the zero value: RemoveWhere reads it as false and keeps the item, SortBy reads
// it as 0, meaning not less. R has to match the type the delegate returns, as the boxed bytes are
// read directly.
template <typename R> R UnboxedResult(OzmirtObject* boxed)
{
    R value{};
    if (boxed != nullptr)
        value = *static_cast<R*>(ozmirt_object_unbox(boxed));
    return value;
}
} // namespace

// Calls Construct itself after allocating; managed code reaches the same function as the
// constructor. Null comes back when the closed class or the object could not be made.
ListBackedSet* ListBackedSet::New(OzmirtClass* elementClass)
{
    OzmirtClass* klass = ozmirt::MakeGenericType(s_Definition, &elementClass, 1);
    if (klass == nullptr)
        return nullptr;
    ListBackedSet* set = reinterpret_cast<ListBackedSet*>(ozmirt_object_new(klass));
    if (set != nullptr)
        Construct(set);
    return set;
}

// Builds a list typed to the set's own element class, falling back to Object when the class has no
// generic argument. The map starts without a table; the first insertion allocates it.
void ListBackedSet::Construct(ListBackedSet* self)
{
    if (!VirelEngine::Events::RequireReceiver(self))
        return;
    OzmirtClass* element = ozmirt_class_get_generic_argument(self->header.klass, 0);
    if (element == nullptr)
        element = ozmirt::CorlibClass("System", "Object");
    OzmirtClass* listClass =
        ozmirt::MakeGenericType(ozmirt::CorlibClass("System.Collections.Generic", "List`1"), &element, 1);
    if (listClass == nullptr)
        return;
    self->items = VirelEngine::Events::NewManagedList(listClass);
    self->positions = reinterpret_cast<ItemIndexMap*>(ozmirt_object_new(ItemIndexMap::s_Class));
}

void ListBackedSet::Add(ListBackedSet* self, OzmirtObject* item)
{
    if (!RequireSet(self) || !RequireItem(item))
        return;
    // The duplicate is refused before the item is appended, so the list and the map stay equal.
    if (FindSlot(self->positions, item) >= 0)
    {
        ozmirt::RaiseManaged("System", "ArgumentException", "An item with the same key has already been added.");
        return;
    }
    AppendAbsent(self, item);
}

// Where Add raises for an item already held, this returns false and changes nothing, so callers
// can offer the same item repeatedly.
bool ListBackedSet::AddIfAbsent(ListBackedSet* self, OzmirtObject* item)
{
    if (!RequireSet(self) || !RequireItem(item))
        return false;
    if (FindSlot(self->positions, item) >= 0)
        return false;
    AppendAbsent(self, item);
    return true;
}

bool ListBackedSet::Remove(ListBackedSet* self, OzmirtObject* item)
{
    if (!RequireSet(self) || !RequireItem(item))
        return false;
    const int32_t slot = FindSlot(self->positions, item);
    if (slot < 0)
        return false;
    // The list index is read from the map as an argument, before RemoveFound erases the slot that
    // holds it.
    RemoveFound(self, IndexSlots(self->positions)[slot], slot);
    return true;
}

// Goes from index to item to map slot, as the map is searched by key. Unlike a plain list, it
// fills the freed place with the last item instead of shifting the later ones down.
void ListBackedSet::RemoveAt(ListBackedSet* self, int32_t index)
{
    if (!RequireSet(self) || !RequireIndex(self, index))
        return;
    RemoveFound(self, index, FindSlot(self->positions, ListSlots(self->items)[index]));
}

// Both halves are emptied together: a key left in the map would make Contains true and AddIfAbsent
// refuse an item the list no longer has.
void ListBackedSet::Clear(ListBackedSet* self)
{
    if (!RequireSet(self))
        return;
    VirelEngine::Events::ManagedListClear(self->items);
    MapClear(self->positions);
}

bool ListBackedSet::Contains(ListBackedSet* self, OzmirtObject* item)
{
    return RequireSet(self) && RequireItem(item) && FindSlot(self->positions, item) >= 0;
}

// The answer holds until the next removal or sort, either of which can move items. An absent item
// gives -1.
int32_t ListBackedSet::IndexOf(ListBackedSet* self, OzmirtObject* item)
{
    if (!RequireSet(self) || !RequireItem(item))
        return -1;
    const int32_t slot = FindSlot(self->positions, item);
    return slot >= 0 ? IndexSlots(self->positions)[slot] : -1;
}

int32_t ListBackedSet::GetCount(ListBackedSet* self)
{
    return RequireSet(self) ? self->items->size : 0;
}

OzmirtObject* ListBackedSet::GetItem(ListBackedSet* self, int32_t index)
{
    if (!RequireSet(self) || !RequireIndex(self, index))
        return nullptr;
    return ListSlots(self->items)[index];
}

void ListBackedSet::SetItem(ListBackedSet* self, int32_t index, OzmirtObject* item)
{
    if (!RequireSet(self) || !RequireIndex(self, index) || !RequireItem(item))
        return;
    OzmirtObject** slots = ListSlots(self->items);
    // The old item leaves the map before the new one enters, so assigning the same item again
    // works: it is erased, then mapped back to the same index. The freed entry also means the
    // table need not grow when the old item was mapped.
    MapErase(self->positions, slots[index]);
    slots[index] = item;
    // The slot was written directly, past the list's own members, so its version is advanced by
    // hand.
    ++self->items->version;
    MapSet(self->positions, item, index);
}

// Makes every check before the first write, so a refused copy leaves the destination as it was.
// The items land from start on, in list order.
void ListBackedSet::CopyTo(ListBackedSet* self, OzmirtArray* array, int32_t start)
{
    if (!RequireSet(self))
        return;
    if (array == nullptr)
    {
        ozmirt_raise_exception(reinterpret_cast<OzmirtObject*>(ozmirt_get_exception_argument_null("destinationArray")));
        return;
    }
    if (start < 0)
    {
        ozmirt::RaiseManaged("System", "ArgumentOutOfRangeException",
                             "Number was less than the array's lower bound "
                             "in the first dimension.");
        return;
    }
    const int32_t count = self->items->size;
    // Summed in 64 bits so that a large start cannot overflow. Three items from start 2 need a
    // length of 5; a length of 4 is refused, and a start equal to the length is accepted for an
    // empty set.
    if (int64_t(start) + count > int64_t(ozmirt_array_length(array)))
    {
        ozmirt::RaiseManaged("System", "ArgumentException",
                             "Destination array was not long enough. Check destIndex and length, and the array's "
                             "lower bounds.");
        return;
    }
    // The slots are copied as object pointers, so an array of value types cannot receive them.
    OzmirtClass* element = ozmirt_class_get_element_class(array->header.klass);
    if (element == nullptr || ozmirt_class_is_valuetype(element))
    {
        ozmirt::RaiseManaged("System", "ArrayTypeMismatchException",
                             "Source array type cannot be assigned to destination array type.");
        return;
    }
    OzmirtObject** source = ListSlots(self->items);
    // The destination may have a narrower element type than the set, so each item's own class is
    // tested. Reading klass needs no null test, as Add, AddIfAbsent and SetItem refuse null items.
    for (int32_t i = 0; i < count; ++i)
        if (!ozmirt_class_is_subclass_of(source[i]->klass, element, 1))
        {
            ozmirt::RaiseManaged("System", "InvalidCastException",
                                 "At least one element in the source array could not be cast down to the "
                                 "destination array type.");
            return;
        }
    OzmirtObject** target =
        reinterpret_cast<OzmirtObject**>(reinterpret_cast<char*>(array) + kOzmirtArrayHeaderSize) + start;
    std::copy(source, source + count, target);
}

bool ListBackedSet::GetIsReadOnly(ListBackedSet*)
{
    return false;
}

void ListBackedSet::Insert(ListBackedSet*, int32_t, OzmirtObject*)
{
    ozmirt::RaiseManaged("System", "NotSupportedException",
                         "Insertion at an index is not supported: a list-backed set appends with Add.");
}

OzmirtObject* ListBackedSet::GetEnumerator(ListBackedSet*)
{
    ozmirt::RaiseManaged("System", "NotImplementedException",
                         "A list-backed set is not enumerated: walk it by index from 0 to its count.");
    return nullptr;
}

// With [A, B, C] and a predicate true for A and C: A goes and C takes index 0, C is tested there
// and goes, then B is tested and stays. The index advances only past an item that is kept.
void ListBackedSet::RemoveWhere(ListBackedSet* self, OzmirtObject* predicate)
{
    if (!RequireSet(self))
        return;
    int32_t i = 0;
    while (i < self->items->size)
    {
        // Size and slots are read again on each pass because Remove shrinks the list. Removal is
        // by the item, not by i, so the map supplies its current index.
        OzmirtObject* item = ListSlots(self->items)[i];
        void* args[] = {item};
        if (UnboxedResult<bool>(ozmirt::InvokeDelegate(predicate, args)))
            Remove(self, item);
        else
            ++i;
    }
}

void ListBackedSet::SortBy(ListBackedSet* self, OzmirtObject* comparison)
{
    if (!RequireSet(self))
        return;
    ManagedList* items = self->items;
    // Fewer than two items need no comparison, so a null one is refused only when it would be
    // called.
    if (items->size > 1 && comparison == nullptr)
    {
        ozmirt_raise_exception(reinterpret_cast<OzmirtObject*>(ozmirt_get_exception_argument_null("comparison")));
        return;
    }
    // Sorted apart and written back only once the comparison has answered every call: an
    // exception it raises leaves the set as it was. The items stay in the list meanwhile, which
    // keeps them alive. A merge sort stays within the array whatever the comparison answers.
    std::vector<OzmirtObject*> sorted(ListSlots(items), ListSlots(items) + items->size);
    std::stable_sort(sorted.begin(), sorted.end(),
                     [comparison](OzmirtObject* a, OzmirtObject* b)
                     {
                         void* args[] = {a, b};
                         // Only a negative answer puts a before b; zero and positive both count as
                         // not less.
                         return UnboxedResult<int32_t>(ozmirt::InvokeDelegate(comparison, args)) < 0;
                     });
    std::copy(sorted.begin(), sorted.end(), ListSlots(items));
    ++items->version;
    // Sorting moves items without changing which are held, so each MapSet finds its key and
    // overwrites the index. Until this loop ends, IndexOf and Remove would go by the old
    // positions.
    for (int32_t i = 0; i < items->size; ++i)
        MapSet(self->positions, ListSlots(items)[i], i);
}

// Declares the map class first, because the set's m_Dictionary field needs its type. Sizes and
// offsets come from the C++ structs, so managed fields and native members share the same memory; a
// member added to a struct that holds a managed reference needs an AddField here too.
void DeclareListBackedSet(OzmirtImage* image)
{
    using namespace ozmirt;
    OzmirtClass* objectClass = CorlibClass("System", "Object");
    OzmirtType* voidType = TypeOf(CorlibClass("System", "Void"));
    OzmirtType* boolType = TypeOf(CorlibClass("System", "Boolean"));
    OzmirtType* int32Type = TypeOf(CorlibClass("System", "Int32"));

    OzmirtClass* map = ItemIndexMap::s_Class =
        DeclareClass(image, kNamespace, "ItemIndexMap", objectClass, sizeof(ItemIndexMap), 0);
    if (map == nullptr)
        return;
    AddField(map, "keys", TypeOf(ozmirt_array_class_get(objectClass, 1)), offsetof(ItemIndexMap, keys),
             kOzmirtFieldAttrPrivate);
    AddField(map, "indices", TypeOf(ozmirt_array_class_get(CorlibClass("System", "Int32"), 1)),
             offsetof(ItemIndexMap, indices), kOzmirtFieldAttrPrivate);
    AddField(map, "count", int32Type, offsetof(ItemIndexMap, count), kOzmirtFieldAttrPrivate);

    OzmirtClass* set = ListBackedSet::s_Definition =
        DeclareGenericDefinition(image, kNamespace, "ListBackedSet`1", objectClass, sizeof(ListBackedSet));
    if (set == nullptr)
        return;
    // The set's own type parameter, used wherever a signature takes or returns an item.
    OzmirtType* item = GenericParameter(set, 0);
    OzmirtClass* listDefinition = CorlibClass("System.Collections.Generic", "List`1");
    OzmirtType* arrayType = TypeOf(ozmirt_array_class_get(objectClass, 1));
    OzmirtType* enumeratorType = TypeOf(CorlibClass("System.Collections", "IEnumerator"));
    OzmirtClass* predicate = CorlibClass("System", "Predicate`1");
    OzmirtClass* comparison = CorlibClass("System", "Comparison`1");
    constexpr uint32_t kVirtual = kOzmirtMethodAttrPublic | kOzmirtMethodAttrVirtual;
    AddField(set, "m_List", TypeOf(listDefinition), offsetof(ListBackedSet, items), kOzmirtFieldAttrPrivate);
    AddField(set, "m_Dictionary", TypeOf(map), offsetof(ListBackedSet, positions), kOzmirtFieldAttrPrivate);
    AddInstanceMethodTyped<&ListBackedSet::Construct>(set, ".ctor", voidType, {});
    AddInstanceMethodTyped<&ListBackedSet::Add>(set, "Add", voidType, {item}, kVirtual);
    AddInstanceMethodTyped<&ListBackedSet::AddIfAbsent>(set, "AddIfAbsent", boolType, {item});
    AddInstanceMethodTyped<&ListBackedSet::Remove>(set, "Remove", boolType, {item}, kVirtual);
    AddInstanceMethodTyped<&ListBackedSet::RemoveAt>(set, "RemoveAt", voidType, {int32Type}, kVirtual);
    AddInstanceMethodTyped<&ListBackedSet::Clear>(set, "Clear", voidType, {}, kVirtual);
    AddInstanceMethodTyped<&ListBackedSet::Contains>(set, "Contains", boolType, {item}, kVirtual);
    AddInstanceMethodTyped<&ListBackedSet::IndexOf>(set, "IndexOf", int32Type, {item}, kVirtual);
    AddInstanceMethodTyped<&ListBackedSet::GetCount>(set, "get_Count", int32Type, {}, kVirtual);
    AddInstanceMethodTyped<&ListBackedSet::GetItem>(set, "get_Item", item, {int32Type}, kVirtual);
    AddInstanceMethodTyped<&ListBackedSet::SetItem>(set, "set_Item", voidType, {int32Type, item}, kVirtual);
    AddInstanceMethodTyped<&ListBackedSet::CopyTo>(set, "CopyTo", voidType, {arrayType, int32Type}, kVirtual);
    AddInstanceMethodTyped<&ListBackedSet::GetIsReadOnly>(set, "get_IsReadOnly", boolType, {}, kVirtual);
    AddInstanceMethodTyped<&ListBackedSet::Insert>(set, "Insert", voidType, {int32Type, item}, kVirtual);
    AddInstanceMethodTyped<&ListBackedSet::GetEnumerator>(set, "GetEnumerator", enumeratorType, {}, kVirtual);
    // The same function is registered a second time under the explicit interface name, so calls
    // through IEnumerable raise the same exception as direct ones.
    AddInstanceMethodTyped<&ListBackedSet::GetEnumerator>(set, "System.Collections.IEnumerable.GetEnumerator",
                                                          enumeratorType, {},
                                                          kOzmirtMethodAttrPrivate | kOzmirtMethodAttrVirtual);
    // RemoveWhere and SortBy are declared only if their delegate types are found in the class
    // library; the rest of the set does without them.
    if (predicate != nullptr)
        AddInstanceMethodTyped<&ListBackedSet::RemoveWhere>(set, "RemoveWhere", voidType, {TypeOf(predicate)});
    if (comparison != nullptr)
        AddInstanceMethodTyped<&ListBackedSet::SortBy>(set, "SortBy", voidType, {TypeOf(comparison)});
}
} // namespace VirelEngineUI
