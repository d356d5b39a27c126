#pragma once
// UI events go to components, not to objects: a component receives an event kind by implementing
// that kind's receiver interface (VirelEngine.UI.IPointerClickReceiver, ...; all derive from the
// empty IEventReceiver), whose one operation takes the event record. UIEventDispatch sends an
// event to every eligible receiver of one game object (Execute), to the nearest object up the
// transform hierarchy that has one (ExecuteUpHierarchy), or only finds that object
// (FindReceiver). A receiver is eligible when it implements the interface and, when it is a
// behaviour, is enabled on an object active in the hierarchy; a game object that is null, dead
// or inactive has none.
//
// An event functor (the delegate VirelEngine.UI.EventFunction: receiver, record) performs one
// event on one receiver; the seventeen of the table below are made once and read through the
// static getters named in it. The pointer functors and the move functor first check the record
// (RequireRecordType: ArgumentException naming both types for a record of another class).
// Execute catches what a receiver (or a null functor, or a wrong record) raises, logs it through
// the engine's exception log and goes on with the next receiver; an entry that is not of the
// interface is logged as a new exception naming both types, with the cast failure inside.
//
// The operations are generic over the receiver interface T: here a struct of the table below
// (Execute<IPointerClickReceiver>), or the interface class given at run time. Receiver lists come
// from a pool and go back cleared, component lists from the pooled lists, and the upward walk
// reuses one list of transforms, so sending an event allocates nothing once the pools are warm;
// a receiver that sends events itself takes lists of its own. Main thread only, unlocked, under
// a managed-call boundary.

#include "Managed/VirelEngine.UI/EventSystem/EventRecords.h"
#include "Managed/VirelEngine/GenericAccess.h"
#include "Managed/VirelEngine/SceneObjects.h"

#include <cstdint>

namespace VirelEngineUI
{
// The event kinds in the functor table's order: index, interface, operation, record class,
// functor getter name.
#define VIREL_UI_EVENT_KINDS(X)                                                                                        \
    X(0, IPointerEnterReceiver, OnPointerEnter, PointerEventRecord, pointerEnterFunctor)                               \
    X(1, IPointerExitReceiver, OnPointerExit, PointerEventRecord, pointerExitFunctor)                                  \
    X(2, IPointerDownReceiver, OnPointerDown, PointerEventRecord, pointerDownFunctor)                                  \
    X(3, IPointerUpReceiver, OnPointerUp, PointerEventRecord, pointerUpFunctor)                                        \
    X(4, IPointerClickReceiver, OnPointerClick, PointerEventRecord, pointerClickFunctor)                               \
    X(5, IInitializePotentialDragReceiver, OnInitializePotentialDrag, PointerEventRecord,                              \
      initializePotentialDragFunctor)                                                                                  \
    X(6, IBeginDragReceiver, OnBeginDrag, PointerEventRecord, beginDragFunctor)                                        \
    X(7, IDragReceiver, OnDrag, PointerEventRecord, dragFunctor)                                                       \
    X(8, IEndDragReceiver, OnEndDrag, PointerEventRecord, endDragFunctor)                                              \
    X(9, IDropReceiver, OnDrop, PointerEventRecord, dropFunctor)                                                       \
    X(10, IScrollReceiver, OnScroll, PointerEventRecord, scrollFunctor)                                                \
    X(11, IUpdateSelectedReceiver, OnUpdateSelected, UIEventRecord, updateSelectedFunctor)                             \
    X(12, ISelectReceiver, OnSelect, UIEventRecord, selectFunctor)                                                     \
    X(13, IDeselectReceiver, OnDeselect, UIEventRecord, deselectFunctor)                                               \
    X(14, IMoveReceiver, OnMove, MoveEventRecord, moveFunctor)                                                         \
    X(15, ISubmitReceiver, OnSubmit, UIEventRecord, submitFunctor)                                                     \
    X(16, ICancelReceiver, OnCancel, UIEventRecord, cancelFunctor)

enum EventKind : int32_t
{
#define VIREL_UI_KIND_ENUM(index, receiver, operation, record, functor) k##receiver = index,
    VIREL_UI_EVENT_KINDS(VIREL_UI_KIND_ENUM)
#undef VIREL_UI_KIND_ENUM
        kEventKindCount = 17,
};

struct IEventReceiver
{
    static OzmirtClass* s_Class;
};

// One struct per receiver interface: its class, its operation and its event kind.
#define VIREL_UI_RECEIVER_STRUCT(index, receiver, operation, record, functor)                                          \
    struct receiver                                                                                                    \
    {                                                                                                                  \
        static constexpr EventKind kKind = EventKind(index);                                                           \
        static OzmirtClass* s_Class;                                                                                   \
        static OzmirtMethod* s_Operation;                                                                              \
    };
VIREL_UI_EVENT_KINDS(VIREL_UI_RECEIVER_STRUCT)
#undef VIREL_UI_RECEIVER_STRUCT

using VirelEngine::Component;
using VirelEngine::GameObject;
using VirelEngine::Transform;
using VirelEngine::Events::ManagedList;

struct UIEventDispatch
{
    static OzmirtClass* s_Class;
    // VirelEngine.UI.EventFunction: void (IEventReceiver receiver, UsableEventRecord record).
    static OzmirtClass* s_FunctorClass;

    static OzmirtClass* ReceiverInterface(EventKind kind);
    // The functor of the kind (made on first use); null for a kind outside the table.
    static OzmirtObject* Functor(EventKind kind);

    static bool Execute(OzmirtClass* receiverInterface, GameObject* target, UsableEventRecord* record,
                        OzmirtObject* functor);
    static GameObject* ExecuteUpHierarchy(OzmirtClass* receiverInterface, GameObject* root, UsableEventRecord* record,
                                          OzmirtObject* functor);
    static GameObject* FindReceiver(OzmirtClass* receiverInterface, GameObject* root);
    static bool HasReceiver(OzmirtClass* receiverInterface, GameObject* gameObject);
    // results: a List of IEventReceiver; null raises ArgumentException.
    static void GatherReceivers(OzmirtClass* receiverInterface, GameObject* gameObject, ManagedList* results);
    static bool IsEligibleReceiver(OzmirtClass* receiverInterface, Component* component);
    static UsableEventRecord* RequireRecordType(OzmirtClass* recordClass, UsableEventRecord* record);
    // transforms: a List of Transform, refilled with the root's transform and its ancestors.
    static void CollectAncestors(GameObject* root, ManagedList* transforms);

    // The same by event kind, with the kind's own functor.
    static bool Execute(EventKind kind, GameObject* target, UsableEventRecord* record)
    {
        return Execute(ReceiverInterface(kind), target, record, Functor(kind));
    }
    static GameObject* ExecuteUpHierarchy(EventKind kind, GameObject* root, UsableEventRecord* record)
    {
        return ExecuteUpHierarchy(ReceiverInterface(kind), root, record, Functor(kind));
    }
    static GameObject* FindReceiver(EventKind kind, GameObject* root)
    {
        return FindReceiver(ReceiverInterface(kind), root);
    }
};

// The generic forms, T a receiver interface struct.
template <typename T> bool Execute(GameObject* target, UsableEventRecord* record, OzmirtObject* functor)
{
    return UIEventDispatch::Execute(T::s_Class, target, record, functor);
}
template <typename T> bool Execute(GameObject* target, UsableEventRecord* record)
{
    return UIEventDispatch::Execute(T::kKind, target, record);
}
template <typename T> GameObject* ExecuteUpHierarchy(GameObject* root, UsableEventRecord* record, OzmirtObject* functor)
{
    return UIEventDispatch::ExecuteUpHierarchy(T::s_Class, root, record, functor);
}
template <typename T> GameObject* ExecuteUpHierarchy(GameObject* root, UsableEventRecord* record)
{
    return UIEventDispatch::ExecuteUpHierarchy(T::kKind, root, record);
}
template <typename T> GameObject* FindReceiver(GameObject* root)
{
    return UIEventDispatch::FindReceiver(T::s_Class, root);
}
template <typename T> bool HasReceiver(GameObject* gameObject)
{
    return UIEventDispatch::HasReceiver(T::s_Class, gameObject);
}

// The game object's first component of T; when there is none (or it is dead), a new one added.
template <typename T> T* FindOrAddComponent(GameObject* gameObject)
{
    T* found = VirelEngine::GetComponent<T>(gameObject);
    if (VirelEngine::Object::Equal(found, nullptr))
        found = VirelEngine::AddComponent<T>(gameObject);
    return found;
}

void DeclareUIEventDispatch(OzmirtImage* image);
} // namespace VirelEngineUI
