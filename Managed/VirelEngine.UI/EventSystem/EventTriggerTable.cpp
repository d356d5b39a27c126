/*
 * Turns incoming UI events into calls on scene-configured listeners and declares the managed
 * classes behind them. Each receiver method is a small template instance that adds its own event
 * kind to the record and hands both to Execute, which walks the trigger list and raises matching
 * callbacks. DeclareEventTriggerTable has to run before entries are constructed or events
 * executed, because it fills the class pointers and the raise method that they use.
 */
#include "Managed/VirelEngine.UI/EventSystem/EventTriggerTable.h"

#include "Kits/ozmirt/OzmirtClassLibrary.h"
#include "Kits/ozmirt/OzmirtDeclare.h"
#include "Managed/VirelEngine.UI/Controls/ControlMembers.h"
#include "Managed/VirelEngine.UI/EventSystem/EventRecords.h"
#include "Managed/VirelEngine.UI/EventSystem/ManagedCalls.h"
#include "Managed/VirelEngine.UI/EventSystem/UIEventDispatch.h"
#include "Managed/VirelEngine.UI/UIClasses.h"
#include "Managed/VirelEngine/EngineEvent.h"
#include "Managed/VirelEngine/EngineEventTyped.h"
#include "Managed/VirelEngine/ManagedFieldOffset.h"

#include <cstddef>

namespace VirelEngineUI
{
OzmirtClass* TriggerEntry::s_Class = nullptr;
OzmirtClass* EventTriggerTable::s_Class = nullptr;
OzmirtClass* EventTriggerTable::s_EventClass = nullptr;

namespace
{
using VirelEngine::Events::ManagedList;

constexpr uint32_t kSerializable = 0x2000;
constexpr int32_t kClickKind = kIPointerClickReceiver;
// Filled by DeclareArgumentEvent during declaration; Execute calls it on the callback of each
// matching entry.
OzmirtMethod* s_RaiseRecordEvent = nullptr;

// A receiver method gets only the record, so the kind is fixed at compile time: every kind has its
// own instance and its own function address to register.
template <EventKind Kind> void Receive(EventTriggerTable* self, UsableEventRecord* record)
{
    EventTriggerTable::Execute(self, Kind, record);
}
} // namespace

// The callback event is created here, so a new entry can take listeners at once. This needs
// s_EventClass to be set already.
void TriggerEntry::Construct(TriggerEntry* self)
{
    self->m_EventKind = kClickKind;
    self->m_Callback = controls::NewArgumentEvent(EventTriggerTable::s_EventClass);
}

void EventTriggerTable::Construct(EventTriggerTable* self)
{
    VirelEngine::MonoBehaviour::Construct(self);
    self->m_Triggers = nullptr;
}

ManagedList* EventTriggerTable::GetTriggers(EventTriggerTable* self)
{
    if (!managed::Require(self))
        return nullptr;
    // The list is created on first use and kept, so repeated calls answer the same list and
    // changes made through it persist.
    if (self->m_Triggers == nullptr)
        self->m_Triggers =
            VirelEngine::Events::NewManagedList(VirelEngine::Events::ManagedListClassOf(TriggerEntry::s_Class));
    return self->m_Triggers;
}

void EventTriggerTable::SetTriggers(EventTriggerTable* self, ManagedList* triggers)
{
    // A null list is accepted: the next GetTriggers then replaces it with a new empty one.
    if (managed::Require(self))
        self->m_Triggers = triggers;
}

void EventTriggerTable::Execute(EventTriggerTable* self, int32_t kind, UsableEventRecord* record)
{
    ManagedList* triggers = GetTriggers(self);
    if (triggers == nullptr)
        return;
    const int32_t count = triggers->size;
    for (int32_t i = 0; i < count; ++i)
    {
        // A listener may have shortened the list, or replaced it.
        ManagedList* current = GetTriggers(self);
        // The bound is checked against the current list as well as the starting count. If three
        // entries shrink to one during the call at index 0, index 1 ends the walk instead of
        // reading past the end.
        if (current == nullptr || i >= current->size)
            return;
        auto* entry = reinterpret_cast<TriggerEntry*>(VirelEngine::Events::ManagedListAt(current, i));
        if (entry == nullptr || entry->m_EventKind != kind || entry->m_Callback == nullptr)
            continue;
        // The record is a reference, so the pointer itself is the argument, not its address.
        void* args[] = {record};
        ozmirt::CallManaged(s_RaiseRecordEvent, entry->m_Callback, args);
    }
}

void DeclareEventTriggerTable(OzmirtImage* image)
{
    using namespace ozmirt;
    using T = EventTriggerTable;
    // Both classes are inputs to the declarations below, so they must have been declared earlier;
    // otherwise nothing is declared here.
    if (UIEventRecord::s_Class == nullptr || VirelEngine::MonoBehaviour::s_Class == nullptr)
        return;
    OzmirtClass* event = T::s_EventClass =
        controls::DeclareArgumentEvent(image, "TriggerEvent", UIEventRecord::s_Class, &s_RaiseRecordEvent);
    OzmirtClass* entry = TriggerEntry::s_Class =
        DeclareClass(image, kNamespace, "TriggerEntry", CorlibClass("System", "Object"), sizeof(TriggerEntry),
                     kOzmirtTypeAttrPublic | kSerializable);
    OzmirtClass* k = T::s_Class =
        DeclareClass(image, kNamespace, "EventTriggerTable", VirelEngine::MonoBehaviour::s_Class, sizeof(T));
    if (event == nullptr || entry == nullptr || k == nullptr)
        return;
    OzmirtType* voidType = TypeOf(CorlibClass("System", "Void"));
    OzmirtType* intType = TypeOf(CorlibClass("System", "Int32"));
    managed::AddStoredField(entry, "eventID", intType, int32_t(offsetof(TriggerEntry, m_EventKind)));
    managed::AddStoredField(entry, "callback", TypeOf(event), int32_t(offsetof(TriggerEntry, m_Callback)));
    AddInstanceMethod<&TriggerEntry::Construct>(entry, ".ctor");

    // The list type is built from the entry class, so it can only be formed once that class
    // exists.
    OzmirtType* listType = TypeOf(VirelEngine::Events::ManagedListClassOf(entry));
    managed::SetMenuPath(k, "Event/Event Trigger", 0);
    managed::AddStoredField(k, "m_Triggers", listType, VirelEngine::FieldOffset(&T::m_Triggers), {"delegates"});
    AddInstanceMethod<&T::Construct>(k, ".ctor");
    AddInstanceMethodTyped<&T::GetTriggers>(k, "get_triggers", listType, {});
    AddInstanceMethodTyped<&T::SetTriggers>(k, "set_triggers", voidType, {listType});
    OzmirtType* recordType = TypeOf(UsableEventRecord::s_Class);
    AddInstanceMethodTyped<&T::Execute>(k, "Execute", voidType, {intType, recordType});
// Expands once per event kind. The same index selects the Receive instance and the interface,
// which keeps the two in step, and the operation's name becomes the managed method name.
#define VIREL_UI_TRIGGER_RECEIVER(index, receiver, operation, recordClass, functor)                                    \
    AddInstanceMethodTyped<&Receive<EventKind(index)>>(k, #operation, voidType, {TypeOf(recordClass::s_Class)},        \
                                                       managed::kVirtual);                                             \
    AddInterface(k, UIEventDispatch::ReceiverInterface(EventKind(index)));
    VIREL_UI_EVENT_KINDS(VIREL_UI_TRIGGER_RECEIVER)
#undef VIREL_UI_TRIGGER_RECEIVER
}
} // namespace VirelEngineUI
