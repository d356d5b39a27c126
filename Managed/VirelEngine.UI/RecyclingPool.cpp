/*
 * Keeps managed objects for reuse, so that frequent short-lived needs, above all temporary lists,
 * do not allocate each time. RecyclingPool is a stack of free items with an optional action on
 * taking and on giving back. PooledLists finds the right pool for an element class: the class
 * leads to a holder, the holder's initialiser builds the pool, and the pool sits in the holder's
 * static data. Lists of reference types share one pool, while each value type has its own.
 * DeclareRecyclingPools has to run before either is used.
 */
#include "Managed/VirelEngine.UI/RecyclingPool.h"

#include "Kits/ozmirt/OzmirtClassLibrary.h"
#include "Kits/ozmirt/OzmirtDeclare.h"
#include "Managed/VirelEngine.UI/UIClasses.h"
#include "Managed/VirelEngine/Color.h"
#include "Managed/VirelEngine/EngineEventTyped.h"
#include "Managed/VirelEngine/ScriptLogging.h"
#include "Managed/VirelEngine/TextRenderingModule.h"
#include "Managed/VirelEngine/Vector3.h"

#include <cstddef>
#include <cstring>

namespace VirelEngineUI
{
using VirelEngine::Events::ManagedList;

// Both definitions stay null until DeclareRecyclingPools fills them.
OzmirtClass* RecyclingPool::s_Definition = nullptr;
OzmirtClass* PooledLists::s_Definition = nullptr;

namespace
{
const char kDoubleGiveBack[] =
    "An item was given back to its pool twice in a row; the second give-back is ignored, so the item is not "
    "handed out twice.";

// Steps over the array header to the first element. It fits only lists of references, and the
// pointer is worked out anew at each use because a growing list replaces its backing array.
OzmirtObject** ListSlots(ManagedList* list)
{
    return reinterpret_cast<OzmirtObject**>(reinterpret_cast<char*>(list->items) + kOzmirtArrayHeaderSize);
}

void RaiseNullReference()
{
    ozmirt::RaiseManaged("System", "NullReferenceException", "Object reference not set to an instance of an object.");
}

// new T(): a list gets its empty backing array, any other class its parameterless constructor.
OzmirtObject* NewDefault(OzmirtClass* klass)
{
    if (ozmirt_class_get_generic_definition(klass) == ozmirt::CorlibClass("System.Collections.Generic", "List`1"))
        return &VirelEngine::Events::NewManagedList(klass)->header;
    // A null class and a failed allocation both end in the exception below, so callers see one
    // kind of failure.
    OzmirtObject* item = klass != nullptr ? ozmirt_object_new(klass) : nullptr;
    if (item == nullptr)
    {
        ozmirt::RaiseManaged("System", "MissingMethodException",
                             "Cannot create an instance of an interface or an abstract class.");
        return nullptr;
    }
    OzmirtObject* raised = nullptr;
    // The constructor's exception is caught in raised and thrown again below, so it reaches
    // whoever asked for the item and the half-built object is not handed out.
    ozmirt_runtime_object_init(item, &raised);
    if (raised != nullptr)
    {
        ozmirt_raise_exception(raised);
        return nullptr;
    }
    return item;
}

void RunAction(OzmirtObject* action, OzmirtObject* item)
{
    // Actions are optional, so a pool without one passes its items through unchanged.
    if (action == nullptr)
        return;
    void* args[] = {item};
    ozmirt::InvokeDelegate(action, args);
}

// The class whose static data holds the pool: a value instance itself, the definition for the
// definition and every instance over a reference type.
OzmirtClass* PoolHolder(OzmirtClass* klass)
{
    OzmirtClass* element = klass != PooledLists::s_Definition ? ozmirt_class_get_generic_argument(klass, 0) : nullptr;
    // Lists of references all store pointers, so one list can serve any such class, while value
    // elements differ in size and need lists of their own. PooledLists over Int32 holds its own
    // pool; PooledLists over Mask leads to the definition.
    return element != nullptr && ozmirt_class_is_valuetype(element) ? klass : PooledLists::s_Definition;
}

// The shared pool therefore makes lists of Object: a list taken for Mask has that type at run
// time, and native callers cast the elements they read.
OzmirtClass* ElementOfHolder(OzmirtClass* holder)
{
    return holder == PooledLists::s_Definition ? ozmirt::CorlibClass("System", "Object")
                                               : ozmirt_class_get_generic_argument(holder, 0);
}

RecyclingPool** PoolSlot(OzmirtClass* holder)
{
    // The pool pointer is the only static field, declared at offset 0 by
    // DeclarePooledListsMembers, so the start of the static data is the slot itself.
    return static_cast<RecyclingPool**>(ozmirt_class_get_static_data(holder));
}

// The form of ClearPooledList that a delegate can call. It adds the null check, since
// ClearPooledList reads the list at once.
void ClearList(ManagedList* list)
{
    if (list == nullptr)
    {
        RaiseNullReference();
        return;
    }
    ClearPooledList(list);
}

// The class initialiser: the pool of lists, emptied as each comes back.
OzmirtObject* InitializePooledLists(OzmirtMethod* method, void*, void**)
{
    OzmirtClass* holder = PoolHolder(ozmirt_method_get_class(method));
    RecyclingPool** slot = PoolSlot(holder);
    // Instances over different reference types share a holder, so this can run again for a filled
    // slot. Replacing the pool would lose its free lists.
    if (slot == nullptr || *slot != nullptr)
        return nullptr;
    OzmirtClass* listClass = VirelEngine::Events::ManagedListClassOf(ElementOfHolder(holder));
    // Found by name, with -1 in place of a parameter count, so the name must match the one given
    // in DeclarePooledListsMembers.
    OzmirtMethod* clear = ozmirt_class_get_method_by_signature(
        holder, "ClearList", kOzmirtBindingStatic | kOzmirtBindingNonPublic, nullptr, -1, nullptr);
    OzmirtClass* actionClass = VirelEngine::Events::ListenerDelegateOver(&listClass, 1);
    // ClearList is static, hence the null target. Used as the give-back action, it means a list in
    // the pool is already empty when it is next taken.
    OzmirtObject* onGiveBack = ozmirt::CreateDelegate(actionClass, nullptr, clear);
    *slot = RecyclingPool::New(listClass, nullptr, onGiveBack);
    return nullptr;
}

// One native function serves all instances; the class of the called method tells which instance,
// and so which pool, is meant.
OzmirtObject* TakeInvoker(OzmirtMethod* method, void*, void**)
{
    RecyclingPool* pool = PooledLists::PoolOf(ozmirt_method_get_class(method));
    return pool != nullptr ? RecyclingPool::Take(pool) : nullptr;
}

OzmirtObject* GiveBackInvoker(OzmirtMethod* method, void*, void** args)
{
    // The list is a reference, so args[0] is the object itself and not the address of a variable
    // holding it.
    if (RecyclingPool* pool = PooledLists::PoolOf(ozmirt_method_get_class(method)))
        RecyclingPool::GiveBack(pool, static_cast<OzmirtObject*>(args[0]));
    return nullptr;
}

// Runs once for the definition, with Object as element, and once for each value type, so that all
// instances offer the same members.
void DeclarePooledListsMembers(OzmirtClass* klass, OzmirtClass* element)
{
    using namespace ozmirt;
    OzmirtType* voidType = TypeOf(CorlibClass("System", "Void"));
    OzmirtClass* listClass = VirelEngine::Events::ManagedListClassOf(element);
    if (listClass == nullptr)
        return;
    OzmirtType* listType = TypeOf(listClass);
    // Room for exactly one pointer, the pool that PoolSlot reads.
    SetStaticDataSize(klass, int32_t(sizeof(void*)));
    AddField(klass, "s_ListPool", TypeOf(RecyclingPool::s_Definition), 0,
             kOzmirtFieldAttrPrivate | kOzmirtFieldAttrStatic);
    constexpr uint32_t kStatic = kOzmirtMethodAttrStatic;
    // The runtime treats the name .cctor as the class initialiser; EnsureClassInitialized in
    // PoolOf relies on it to fill the slot.
    AddMethod(klass, ".cctor", voidType, {}, kOzmirtMethodAttrPrivate | kStatic, &InitializePooledLists);
    AddMethod(klass, "Take", listType, {}, kOzmirtMethodAttrPublic | kStatic, &TakeInvoker);
    AddMethod(klass, "GiveBack", voidType, {listType}, kOzmirtMethodAttrPublic | kStatic, &GiveBackInvoker);
    AddStaticMethodTyped<&ClearList>(klass, "ClearList", voidType, {listType}, kOzmirtMethodAttrPrivate);
}
} // namespace

// The entry for native callers: it builds the closed class for the item type and then runs the
// same Construct that managed code reaches as the constructor.
RecyclingPool* RecyclingPool::New(OzmirtClass* itemClass, OzmirtObject* onTake, OzmirtObject* onGiveBack)
{
    OzmirtClass* klass = ozmirt::MakeGenericType(s_Definition, &itemClass, 1);
    RecyclingPool* pool = klass != nullptr ? reinterpret_cast<RecyclingPool*>(ozmirt_object_new(klass)) : nullptr;
    if (pool != nullptr)
        Construct(pool, onTake, onGiveBack);
    return pool;
}

void RecyclingPool::Construct(RecyclingPool* self, OzmirtObject* onTake, OzmirtObject* onGiveBack)
{
    if (!VirelEngine::Events::RequireReceiver(self))
        return;
    OzmirtClass* item = ozmirt_class_get_generic_argument(self->header.klass, 0);
    // Without a type argument the items are treated as plain objects, so the free list still gets
    // an element type.
    if (item == nullptr)
        item = ozmirt::CorlibClass("System", "Object");
    // createdCount is not set here; the runtime hands out new objects zeroed, so it starts at 0.
    self->free = VirelEngine::Events::NewManagedList(VirelEngine::Events::ManagedListClassOf(item));
    self->onTake = onTake;
    self->onGiveBack = onGiveBack;
}

OzmirtObject* RecyclingPool::Take(RecyclingPool* self)
{
    if (!VirelEngine::Events::RequireReceiver(self))
        return nullptr;
    // The free list is null when Construct has not run, and this raises what C# would raise for
    // the same mistake.
    if (self->free == nullptr)
    {
        RaiseNullReference();
        return nullptr;
    }
    OzmirtObject* item = nullptr;
    if (self->free->size == 0)
    {
        item = NewDefault(ozmirt_class_get_generic_argument(self->header.klass, 0));
        if (item == nullptr)
            return nullptr;
        // Counted only once creation has succeeded, so a failed constructor does not leave the
        // active count too high.
        ++self->createdCount;
    }
    else
    {
        // Takes the item given back last. Removing the last element moves no others, so the cost
        // does not grow with the pool.
        item = ListSlots(self->free)[self->free->size - 1];
        VirelEngine::Events::ManagedListRemoveAt(self->free, self->free->size - 1);
    }
    // Runs for new and reused items alike, so it can prepare an item without knowing which it is.
    RunAction(self->onTake, item);
    return item;
}

void RecyclingPool::GiveBack(RecyclingPool* self, OzmirtObject* item)
{
    if (!VirelEngine::Events::RequireReceiver(self))
        return;
    if (self->free == nullptr)
    {
        RaiseNullReference();
        return;
    }
    // Compares with the top of the stack alone, a test of constant cost. After A is given back, a
    // second give-back finds A on top and stops; otherwise the next two takes would both return A.
    if (self->free->size > 0 && ListSlots(self->free)[self->free->size - 1] == item)
    {
        VirelEngine::ScriptLog::Error(reinterpret_cast<OzmirtObject*>(ozmirt_string_new(kDoubleGiveBack)), nullptr);
        return;
    }
    // Runs before the item joins the free list, so an item in the list has already been reset.
    RunAction(self->onGiveBack, item);
    VirelEngine::Events::ManagedListAppend(self->free, item);
}

int32_t RecyclingPool::GetCreatedCount(RecyclingPool* self)
{
    return VirelEngine::Events::RequireReceiver(self) ? self->createdCount : 0;
}

int32_t RecyclingPool::GetFreeCount(RecyclingPool* self)
{
    return VirelEngine::Events::RequireReceiver(self) && self->free != nullptr ? self->free->size : 0;
}

// The items now in use: with 5 created and 2 free it gives 3. This counts on each item given back
// having come from Take.
int32_t RecyclingPool::GetActiveCount(RecyclingPool* self)
{
    return GetCreatedCount(self) - GetFreeCount(self);
}

OzmirtClass* PooledLists::ClassFor(OzmirtClass* elementClass)
{
    // A null element class falls back to the shared pool along with the reference types.
    if (elementClass == nullptr || !ozmirt_class_is_valuetype(elementClass))
        return s_Definition;
    return ozmirt_class_make_generic(s_Definition, &elementClass, 1);
}

RecyclingPool* PooledLists::PoolOf(OzmirtClass* pooledListsClass)
{
    if (pooledListsClass == nullptr)
        return nullptr;
    OzmirtClass* holder = PoolHolder(pooledListsClass);
    // Must come before the slot is read, because the class initialiser is what puts the pool
    // there.
    ozmirt::EnsureClassInitialized(holder);
    RecyclingPool** slot = PoolSlot(holder);
    return slot != nullptr ? *slot : nullptr;
}

ManagedList* PooledLists::Take(OzmirtClass* elementClass)
{
    RecyclingPool* pool = PoolOf(ClassFor(elementClass));
    if (pool == nullptr)
    {
        ozmirt::RaiseManaged("System", "NotSupportedException", "There is no pool of lists of this element type.");
        // Callers in the masking code test for null and leave, so a missing pool ends their query
        // without touching a list.
        return nullptr;
    }
    return reinterpret_cast<ManagedList*>(RecyclingPool::Take(pool));
}

// The element class must lead to the holder the list was taken from. For reference types any class
// does, as Mask and Canvas share a pool; for a value type it has to be the same one.
void PooledLists::GiveBack(OzmirtClass* elementClass, ManagedList* list)
{
    RecyclingPool* pool = PoolOf(ClassFor(elementClass));
    if (pool == nullptr)
    {
        ozmirt::RaiseManaged("System", "NotSupportedException", "There is no pool of lists of this element type.");
        return;
    }
    RecyclingPool::GiveBack(pool, &list->header);
}

void ClearPooledList(ManagedList* list)
{
    // Zeroes just the used slots, so that a pooled list keeps no objects alive. With 3 elements of
    // 8 bytes it clears 24 bytes; the array itself is kept, and its capacity serves the next user.
    if (list->items != nullptr && list->size > 0)
    {
        const int32_t elementSize = ozmirt_array_element_size(list->items->header.klass);
        std::memset(ozmirt_array_addr(list->items, elementSize, 0), 0, size_t(list->size) * size_t(elementSize));
    }
    list->size = 0;
    // A managed list raises its version with each change, and a running enumeration uses it to
    // notice that the list was altered.
    ++list->version;
}

void DeclareRecyclingPools(OzmirtImage* image)
{
    using namespace ozmirt;
    using VirelEngine::Color32;
    using VirelEngine::Vector2;
    using VirelEngine::Vector3;
    using VirelEngine::Vector4;
    OzmirtClass* objectClass = CorlibClass("System", "Object");
    OzmirtClass* int32Class = CorlibClass("System", "Int32");
    OzmirtType* voidType = TypeOf(CorlibClass("System", "Void"));
    OzmirtType* int32Type = TypeOf(int32Class);
    const VirelEngine::Events::TypedEventClasses& typed = VirelEngine::Events::GetTypedEventClasses();
    // The pool's action fields need the first delegate definition and the list instances need the
    // value classes, so those must be declared beforehand or nothing is declared here.
    if (typed.delegateDefinitions[0] == nullptr || Vector4::s_Class == nullptr || Color32::s_Class == nullptr)
        return;

    OzmirtClass* pool = RecyclingPool::s_Definition =
        DeclareGenericDefinition(image, kNamespace, "RecyclingPool`1", objectClass, sizeof(RecyclingPool));
    if (pool == nullptr)
        return;
    // Stands for the item type in the signatures below, so each closed pool takes and returns its
    // own type.
    OzmirtType* item = GenericParameter(pool, 0);
    OzmirtType* action = TypeOf(typed.delegateDefinitions[0]);
    // The managed field names differ from the native ones, m_Stack being free; the offsets are
    // what ties them together.
    AddField(pool, "m_Stack", TypeOf(CorlibClass("System.Collections.Generic", "List`1")),
             offsetof(RecyclingPool, free), kOzmirtFieldAttrPrivate);
    AddField(pool, "m_ActionOnGet", action, offsetof(RecyclingPool, onTake), kOzmirtFieldAttrPrivate);
    AddField(pool, "m_ActionOnRelease", action, offsetof(RecyclingPool, onGiveBack), kOzmirtFieldAttrPrivate);
    AddField(pool, "m_CountAll", int32Type, offsetof(RecyclingPool, createdCount), kOzmirtFieldAttrPrivate);
    AddInstanceMethodTyped<&RecyclingPool::Construct>(pool, ".ctor", voidType, {action, action});
    AddInstanceMethodTyped<&RecyclingPool::Take>(pool, "Take", item, {});
    AddInstanceMethodTyped<&RecyclingPool::GiveBack>(pool, "GiveBack", voidType, {item});
    AddInstanceMethodTyped<&RecyclingPool::GetCreatedCount>(pool, "get_CreatedCount", int32Type, {});
    AddInstanceMethodTyped<&RecyclingPool::GetFreeCount>(pool, "get_FreeCount", int32Type, {});
    AddInstanceMethodTyped<&RecyclingPool::GetActiveCount>(pool, "get_ActiveCount", int32Type, {});

    // The vertex record is the text module's, so the text generator's lists pool here too.
    OzmirtClass* vertex = VirelEngine::UIVertex::s_Class;
    // Leaving here keeps RecyclingPool declared but PooledLists undefined, so the text module's
    // vertex class must come first.
    if (vertex == nullptr)
        return;
    // The class has static members only, so an instance would need no room beyond the object
    // header.
    const int32_t header = kOzmirtObjectHeaderSize;
    OzmirtClass* lists = PooledLists::s_Definition =
        DeclareGenericDefinition(image, kNamespace, "PooledLists`1", objectClass, header);
    if (lists == nullptr)
        return;
    // These members also serve the instances over reference types, which PoolHolder leads back to
    // the definition.
    DeclarePooledListsMembers(lists, objectClass);
    // Each value type needs an entry of its own, because it has its own static slot and its own
    // list class.
    OzmirtClass* const kValueElements[] = {int32Class,       Color32::s_Class, vertex,
                                           Vector2::s_Class, Vector3::s_Class, Vector4::s_Class};
    for (OzmirtClass* element : kValueElements)
        if (OzmirtClass* instance = DeclareGenericInstance(lists, {element}, header))
            DeclarePooledListsMembers(instance, element);
}
} // namespace VirelEngineUI
