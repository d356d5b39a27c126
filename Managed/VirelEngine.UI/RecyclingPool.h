#pragma once
// The UI library's pools, so that meshes are rebuilt and events dispatched each frame without
// allocating.
//
// VirelEngine.UI.RecyclingPool`1 (instances over reference types): a stack of free items, the
// optional actions run on an item as it is taken and as it is given back (ListenerDelegate`1
// over the item class) and the count of items the pool ever created. Take pops a free item or
// creates one with its class's default constructor (a list: an empty one). Giving back the item
// that is already on top of the stack is a caller's double release: it is logged as an error
// through ScriptLog and refused, so that two later Takes never hand out one item. Only the top
// is compared.
//
// VirelEngine.UI.PooledLists`1: a static class holding one pool of lists of T, made by its class
// initialiser with no take action and a give-back action that empties the list. Instances over
// int, Color32, UIVertex, Vector2, Vector3 and Vector4 each have a pool of lists of their values;
// every reference element type shares one pool of object lists. Pools never shrink; a list
// taken and never given back is only lost to the pool.
//
// Main thread only; nothing is locked. Members run under a managed-call boundary.

#include "Kits/ozmirt/ozmirt.h"
#include "Managed/VirelEngine/EngineEvent.h"

#include <cstdint>

namespace VirelEngineUI
{
struct RecyclingPool
{
    OzmirtObject header;
    VirelEngine::Events::ManagedList* free;
    OzmirtObject* onTake;
    OzmirtObject* onGiveBack;
    int32_t createdCount;

    static OzmirtClass* s_Definition;

    // A new pool of items of the reference class with the two actions (either may be null).
    static RecyclingPool* New(OzmirtClass* itemClass, OzmirtObject* onTake, OzmirtObject* onGiveBack);

    static void Construct(RecyclingPool* self, OzmirtObject* onTake, OzmirtObject* onGiveBack);
    static OzmirtObject* Take(RecyclingPool* self);
    static void GiveBack(RecyclingPool* self, OzmirtObject* item);
    static int32_t GetCreatedCount(RecyclingPool* self);
    static int32_t GetFreeCount(RecyclingPool* self);
    static int32_t GetActiveCount(RecyclingPool* self);
};

// The static members of PooledLists over the element class: the instance class is the value
// instance for the six value element types and the definition for every reference one.
struct PooledLists
{
    static OzmirtClass* s_Definition;

    // The PooledLists class serving lists of the element class; null for a value type that has
    // no pool.
    static OzmirtClass* ClassFor(OzmirtClass* elementClass);
    // The pool of the class, made by its class initialiser on first use.
    static RecyclingPool* PoolOf(OzmirtClass* pooledListsClass);
    static VirelEngine::Events::ManagedList* Take(OzmirtClass* elementClass);
    static void GiveBack(OzmirtClass* elementClass, VirelEngine::Events::ManagedList* list);
};

// Empties a list of references or of values: its used slots are zeroed, so the collector keeps
// nothing alive through a pooled list.
void ClearPooledList(VirelEngine::Events::ManagedList* list);

void DeclareRecyclingPools(OzmirtImage* image);
} // namespace VirelEngineUI
