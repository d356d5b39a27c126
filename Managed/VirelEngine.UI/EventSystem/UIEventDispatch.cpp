/*
 * Sends UI events to the components of game objects through the managed runtime. A table built
 * from the event-kind macro ties each kind to its interface, operation, record class and functor
 * name, and the declaration code, the functors and the lookups by kind read it. An event gathers
 * the eligible components into a pooled list, then invokes the functor on each one, and the
 * functor calls the interface operation. DeclareUIEventDispatch must run first, because the class
 * pointers, operations and functor methods are null until then. The delegates and working lists
 * are made on the first call of Statics and live in the class's static data.
 */
#include "Managed/VirelEngine.UI/EventSystem/UIEventDispatch.h"

#include "Kits/ozmirt/OzmirtClassLibrary.h"
#include "Kits/ozmirt/OzmirtDeclare.h"
#include "Managed/VirelEngine.UI/EventSystem/ManagedCalls.h"
#include "Managed/VirelEngine.UI/RecyclingPool.h"
#include "Managed/VirelEngine.UI/UIClasses.h"
#include "Managed/VirelEngine/ScriptLogging.h"
#include "Managed/VirelEngine/Transform.h"

#include <string>
#include <type_traits>
#include <utility>

namespace VirelEngineUI
{
// Null until DeclareUIEventDispatch assigns it, as are the per-kind classes and operations below.
OzmirtClass* IEventReceiver::s_Class = nullptr;
#define VIREL_UI_RECEIVER_STATICS(index, receiver, operation, record, functor)                                         \
    OzmirtClass* receiver::s_Class = nullptr;                                                                          \
    OzmirtMethod* receiver::s_Operation = nullptr;
VIREL_UI_EVENT_KINDS(VIREL_UI_RECEIVER_STATICS)
#undef VIREL_UI_RECEIVER_STATICS

OzmirtClass* UIEventDispatch::s_Class = nullptr;
OzmirtClass* UIEventDispatch::s_FunctorClass = nullptr;

namespace
{
// The class's static data, where the collector sees the functors, the pool and the walk list.
struct DispatchStatics
{
    OzmirtObject* functors[kEventKindCount];
    RecyclingPool* receiverLists;
    // Assigned last in Statics, so a non-null value also means that the functors and the pool have
    // been made.
    ManagedList* ancestors;
};

// The class and operation members point at the static variables, not at their values: the table is
// initialised while those are still null, and a later read through it sees what the declaration
// stored.
struct KindEntry
{
    OzmirtClass** receiver;
    OzmirtMethod** operation;
    OzmirtClass** record; // null: the record is handed on unchecked
    const char* interfaceName;
    const char* operationName;
    const char* functorName;
};

// A kind whose record is the plain UIEventRecord gets null and so no check. IMoveReceiver gets the
// address of MoveEventRecord::s_Class, while ISubmitReceiver gets null.
#define VIREL_UI_KIND_CHECKED(record) std::is_same_v<record, UIEventRecord> ? nullptr : &record::s_Class
#define VIREL_UI_KIND_ENTRY(index, receiver, operation, record, functor)                                               \
    {&receiver::s_Class, &receiver::s_Operation, VIREL_UI_KIND_CHECKED(record), #receiver, #operation, #functor},
const KindEntry kKinds[kEventKindCount] = {VIREL_UI_EVENT_KINDS(VIREL_UI_KIND_ENTRY)};
#undef VIREL_UI_KIND_ENTRY
#undef VIREL_UI_KIND_CHECKED

// Filled by AddFunctorMethods and read by Statics when it creates the delegates, so the
// declaration has to come before the first event.
OzmirtMethod* s_FunctorMethods[kEventKindCount] = {};

// The body of one functor. The kind is a template argument, so each table row yields its own
// function address, which can be registered as a static method without any captured state.
template <int Kind> void PerformEvent(OzmirtObject* receiver, UsableEventRecord* record)
{
    const KindEntry& entry = kKinds[Kind];
    if (entry.record != nullptr)
        record = UIEventDispatch::RequireRecordType(*entry.record, record);
    managed::CallVoid(*entry.operation, receiver, {record});
}

DispatchStatics* Statics();

template <int Kind> OzmirtObject* GetFunctor()
{
    // Going through Statics means that the first getter a script reads creates the whole set of
    // functors.
    return Statics()->functors[Kind];
}

// Each functor's method, and the static getter of the functor under its table name.
template <int... Kinds>
void AddFunctorMethods(OzmirtClass* klass, OzmirtType* receiverType, OzmirtType* recordType,
                       std::integer_sequence<int, Kinds...>)
{
    OzmirtType* voidType = ozmirt::TypeOf(ozmirt::CorlibClass("System", "Void"));
    OzmirtType* functorType = ozmirt::TypeOf(UIEventDispatch::s_FunctorClass);
    // Static storage keeps the characters valid after this function returns, since only their
    // pointers are handed to the registration. Kind 4 gives "get_pointerClickFunctor".
    static std::string s_GetterNames[kEventKindCount];
    ((s_FunctorMethods[Kinds] = ozmirt::AddStaticMethodTyped<&PerformEvent<Kinds>>(
          klass, kKinds[Kinds].operationName, voidType, {receiverType, recordType}, kOzmirtMethodAttrPrivate)),
     ...);
    ((s_GetterNames[Kinds] = std::string("get_") + kKinds[Kinds].functorName), ...);
    ((ozmirt::AddStaticMethodTyped<&GetFunctor<Kinds>>(klass, s_GetterNames[Kinds].c_str(), functorType, {})), ...);
}

DispatchStatics* Statics()
{
    // Makes the shared objects on the first call and hands back the same ones afterwards. If the
    // ancestor list could not be made, the marker stays null and the next call builds everything
    // again.
    auto* statics = static_cast<DispatchStatics*>(ozmirt_class_get_static_data(UIEventDispatch::s_Class));
    if (statics->ancestors != nullptr)
        return statics;
    // The delegates have a null target because the functor methods are static.
    for (int kind = 0; kind < kEventKindCount; ++kind)
        statics->functors[kind] =
            ozmirt::CreateDelegate(UIEventDispatch::s_FunctorClass, nullptr, s_FunctorMethods[kind]);
    statics->receiverLists =
        RecyclingPool::New(VirelEngine::Events::ManagedListClassOf(IEventReceiver::s_Class), nullptr, nullptr);
    ManagedList* ancestors =
        VirelEngine::Events::NewManagedList(VirelEngine::Events::ManagedListClassOf(VirelEngine::Transform::s_Class));
    // Room for 30 transforms from the start, so a root with up to 29 ancestors fits without the
    // array growing.
    if (ancestors != nullptr)
        ancestors->items = ozmirt_array_new(VirelEngine::Transform::s_Class, 30);
    statics->ancestors = ancestors;
    return statics;
}

ManagedList* TakeReceiverList()
{
    return reinterpret_cast<ManagedList*>(RecyclingPool::Take(Statics()->receiverLists));
}

void GiveBackReceiverList(ManagedList* list)
{
    // Cleared before it enters the pool, so the next taker starts with an empty list and the pool
    // keeps no receiver reachable.
    ClearPooledList(list);
    RecyclingPool::GiveBack(Statics()->receiverLists, &list->header);
}

std::string ClassNameOf(OzmirtClass* klass)
{
    // The runtime allocates the name, so it is copied into the string and then freed here. A null
    // name becomes empty text.
    char* name = ozmirt_type_get_name(ozmirt_class_get_type(klass));
    std::string text = name != nullptr ? name : "";
    ozmirt_free(name);
    return text;
}

void LogException(OzmirtObject* exception)
{
    VirelEngine::ScriptLog::ReportException(exception, nullptr);
}

// The entry failed its conversion to the interface: the cast's own failure inside a new exception
// naming both types.
void LogWrongEntry(OzmirtClass* receiverInterface, OzmirtObject* entry)
{
    OzmirtException* cast = ozmirt_exception_from_name_msg(ozmirt_get_corlib(), "System", "InvalidCastException",
                                                           "Specified cast is not valid.");
    const std::string message = "A receiver of " + ClassNameOf(receiverInterface) + " was wanted, a " +
                                ClassNameOf(ozmirt_object_get_class(entry)) + " was found.";
    OzmirtException* wrapped =
        ozmirt_exception_from_name_msg(ozmirt_get_corlib(), "System", "Exception", message.c_str());
    if (wrapped == nullptr)
        return;
    // The cast failure becomes the inner exception, so the log shows both the two class names and
    // the underlying cause.
    wrapped->innerException = &cast->header;
    LogException(&wrapped->header);
}

Transform* ParentOf(Transform* transform)
{
    return VirelEngine::Transform::GetParent(transform);
}
} // namespace

OzmirtClass* UIEventDispatch::ReceiverInterface(EventKind kind)
{
    // A kind outside 0 to 16 gives null instead of reading past the table, and IsEligibleReceiver
    // then refuses every component for that null interface.
    return kind >= 0 && kind < kEventKindCount ? *kKinds[kind].receiver : nullptr;
}

OzmirtObject* UIEventDispatch::Functor(EventKind kind)
{
    return kind >= 0 && kind < kEventKindCount ? Statics()->functors[kind] : nullptr;
}

bool UIEventDispatch::IsEligibleReceiver(OzmirtClass* receiverInterface, Component* component)
{
    // The last argument 1 makes the test look at implemented interfaces as well as base classes.
    // The tests below and in RequireRecordType pass 0, as they ask about classes only.
    if (component == nullptr || receiverInterface == nullptr ||
        !ozmirt_class_is_subclass_of(component->header.klass, receiverInterface, 1))
        return false;
    // A component that is no behaviour has no enabled state, so implementing the interface is
    // enough for it.
    if (!ozmirt_class_is_subclass_of(component->header.klass, VirelEngine::Behaviour::s_Class, 0))
        return true;
    return VirelEngine::Behaviour::GetIsActiveAndEnabled(static_cast<VirelEngine::Behaviour*>(component));
}

// Appends to results without clearing it, so the caller decides whether earlier entries stay.
// Receivers keep the order in which the components were fetched.
void UIEventDispatch::GatherReceivers(OzmirtClass* receiverInterface, GameObject* gameObject, ManagedList* results)
{
    if (results == nullptr)
    {
        managed::RaiseSystem("ArgumentException", "The receiver list is null.\nParameter name: results");
        return;
    }
    // Tested before a list is taken, so a null, destroyed or inactive object costs no component
    // lookup and leaves results as it was.
    if (VirelEngine::Object::Equal(gameObject, nullptr) || !GameObject::GetActiveInHierarchy(gameObject))
        return;
    ManagedList* components = PooledLists::Take(Component::s_Class);
    if (components == nullptr)
        return;
    VirelEngine::GetComponents<Component>(gameObject, &components->header);
    for (int32_t i = 0; i < components->size; ++i)
    {
        auto* component = reinterpret_cast<Component*>(VirelEngine::Events::ManagedListAt(components, i));
        if (IsEligibleReceiver(receiverInterface, component))
            VirelEngine::Events::ManagedListAppend(results, &component->header);
    }
    // The component list is only scratch space. The receivers have been copied into results by
    // now, so it can go back.
    PooledLists::GiveBack(Component::s_Class, components);
}

bool UIEventDispatch::HasReceiver(OzmirtClass* receiverInterface, GameObject* gameObject)
{
    ManagedList* receivers = TakeReceiverList();
    GatherReceivers(receiverInterface, gameObject, receivers);
    // Read before the list is given back, because giving it back empties it.
    const bool found = receivers->size != 0;
    GiveBackReceiverList(receivers);
    return found;
}

bool UIEventDispatch::Execute(OzmirtClass* receiverInterface, GameObject* target, UsableEventRecord* record,
                              OzmirtObject* functor)
{
    // Each call takes its own list, so a receiver that sends another event from its operation does
    // not disturb the entries this loop still has to visit.
    ManagedList* receivers = TakeReceiverList();
    GatherReceivers(receiverInterface, target, receivers);
    // The count is read at each step: a receiver may gather into this list no more, but the
    // list's count is the one the loop walks.
    for (int32_t i = 0; i < receivers->size; ++i)
    {
        OzmirtObject* entry = VirelEngine::Events::ManagedListAt(receivers, i);
        if (entry != nullptr && !ozmirt_class_is_subclass_of(entry->klass, receiverInterface, 1))
        {
            LogWrongEntry(receiverInterface, entry);
            continue;
        }
        // The catch surrounds one receiver, not the loop: with three receivers and the second one
        // raising, the third still gets the event.
        OzmirtObject* raised = ozmirt::CatchManaged(
            [&]
            {
                void* args[] = {entry, record};
                ozmirt::InvokeDelegate(functor, args);
            });
        if (raised != nullptr)
            LogException(raised);
    }
    // The result says whether the object had receivers, not whether they succeeded, so an object
    // whose only receiver raised still answers true and stops an upward walk. Taken before the
    // list is cleared.
    const int32_t count = receivers->size;
    GiveBackReceiverList(receivers);
    return count > 0;
}

void UIEventDispatch::CollectAncestors(GameObject* root, ManagedList* transforms)
{
    // Cleared before the null test, so a null root leaves an empty list and not the chain of an
    // earlier call.
    VirelEngine::Events::ManagedListClear(transforms);
    if (root == nullptr)
        return;
    // The root's own transform comes first and the topmost ancestor last, which is the order the
    // upward walk needs to find the nearest object.
    for (Transform* t = GameObject::GetTransform(root); t != nullptr; t = ParentOf(t))
        VirelEngine::Events::ManagedListAppend(transforms, &t->header);
}

GameObject* UIEventDispatch::ExecuteUpHierarchy(OzmirtClass* receiverInterface, GameObject* root,
                                                UsableEventRecord* record, OzmirtObject* functor)
{
    // One list serves every call. A receiver that starts its own upward walk refills it, but
    // Execute then answers true for this object and the loop returns without reading the list
    // again.
    ManagedList* chain = Statics()->ancestors;
    CollectAncestors(root, chain);
    for (int32_t i = 0; i < chain->size; ++i)
    {
        auto* transform = reinterpret_cast<Transform*>(VirelEngine::Events::ManagedListAt(chain, i));
        GameObject* gameObject = Component::GetGameObject(transform);
        if (Execute(receiverInterface, gameObject, record, functor))
            return gameObject;
    }
    return nullptr;
}

GameObject* UIEventDispatch::FindReceiver(OzmirtClass* receiverInterface, GameObject* root)
{
    if (VirelEngine::Object::Equal(root, nullptr))
        return nullptr;
    // Follows the parents directly and leaves the shared ancestor list alone, since no receiver is
    // invoked here that could move the objects during the walk.
    for (Transform* t = GameObject::GetTransform(root); VirelEngine::Object::NotEqual(t, nullptr); t = ParentOf(t))
    {
        GameObject* gameObject = Component::GetGameObject(t);
        if (HasReceiver(receiverInterface, gameObject))
            return gameObject;
    }
    return nullptr;
}

// Hands back the same record when its class is the wanted one or derives from it. A null record
// raises a null reference, a record of another class an ArgumentException.
UsableEventRecord* UIEventDispatch::RequireRecordType(OzmirtClass* recordClass, UsableEventRecord* record)
{
    if (record == nullptr)
    {
        VirelEngine::RaiseNullReference();
        return nullptr;
    }
    if (!ozmirt_class_is_subclass_of(record->header.klass, recordClass, 0))
    {
        const std::string message = "The event record is a " + ClassNameOf(record->header.klass) +
                                    ", the event needs a " + ClassNameOf(recordClass);
        managed::RaiseSystem("ArgumentException", message.c_str());
        return nullptr;
    }
    return record;
}

void DeclareUIEventDispatch(OzmirtImage* image)
{
    using namespace ozmirt;
    OzmirtClass* receiverBase = IEventReceiver::s_Class = DeclareInterface(image, kNamespace, "IEventReceiver");
    // The record classes have to be declared earlier, since the signatures below name them.
    if (receiverBase == nullptr || UsableEventRecord::s_Class == nullptr)
        return;
    OzmirtType* voidType = TypeOf(CorlibClass("System", "Void"));
    for (const KindEntry& entry : kKinds)
    {
        OzmirtClass* receiver = *entry.receiver = DeclareInterface(image, kNamespace, entry.interfaceName);
        if (receiver == nullptr)
            return;
        // Makes each kind's interface count as an IEventReceiver, the receiver type in the
        // functor's signature and the element type of the receiver lists.
        AddInterface(receiver, receiverBase);
        // Unchecked kinds have no record class in the table, so their operation is declared with
        // UIEventRecord. OnMove takes a MoveEventRecord, OnSubmit a UIEventRecord.
        OzmirtClass* recordClass = entry.record != nullptr ? *entry.record : UIEventRecord::s_Class;
        *entry.operation =
            AddMethod(receiver, entry.operationName, voidType, {TypeOf(recordClass)}, managed::kAbstract, nullptr);
    }
    OzmirtClass* functor = UIEventDispatch::s_FunctorClass = DeclareDelegate(
        image, kNamespace, "EventFunction", voidType, {TypeOf(receiverBase), TypeOf(UsableEventRecord::s_Class)});
    OzmirtClass* dispatch = UIEventDispatch::s_Class =
        DeclareClass(image, kNamespace, "UIEventDispatch", CorlibClass("System", "Object"), kOzmirtObjectHeaderSize,
                     kOzmirtTypeAttrPublic | kOzmirtTypeAttrAbstract | kOzmirtTypeAttrSealed);
    if (functor == nullptr || dispatch == nullptr)
        return;
    SetStaticDataSize(dispatch, int32_t(sizeof(DispatchStatics)));
    // Comes last because the getters return the functor type and the methods belong to the
    // dispatch class, so both must exist.
    AddFunctorMethods(dispatch, TypeOf(receiverBase), TypeOf(UsableEventRecord::s_Class),
                      std::make_integer_sequence<int, kEventKindCount>{});
}
} // namespace VirelEngineUI
