#pragma once
// VirelEngine.UI.EventTriggerTable ("Event/Event Trigger"): wires UI events to listeners set up in
// the scene, without code. It receives all seventeen event kinds (UIEventDispatch.h) and holds a
// stored list of entries, each an event kind (the dispatch table's index, 0 to 16; a new entry's
// is 4, the pointer click) and a serializable event over the event record (TriggerEvent). An
// event reaching the table runs, in list order, the callback of every entry of its kind: the
// count is taken before the first, so entries a listener appends wait for the next event, and an
// entry without a callback is skipped. triggers answers the list, made empty when there is none;
// the list is read also under its former stored name "delegates". Main thread, under a
// managed-call boundary; what a listener raises goes on to the sender, which logs it.

#include "Managed/VirelEngine/SceneObjects.h"

#include <cstdint>

namespace VirelEngine
{
namespace Events
{
struct ArgumentEvent;
struct ManagedList;
} // namespace Events
} // namespace VirelEngine

namespace VirelEngineUI
{
struct UsableEventRecord;

struct TriggerEntry
{
    OzmirtObject header;
    int32_t m_EventKind;
    VirelEngine::Events::ArgumentEvent* m_Callback;

    static OzmirtClass* s_Class;
    static void Construct(TriggerEntry* self);
};

struct EventTriggerTable : VirelEngine::MonoBehaviour
{
    VirelEngine::Events::ManagedList* m_Triggers;

    static OzmirtClass* s_Class;
    static OzmirtClass* s_EventClass;

    static void Construct(EventTriggerTable* self);
    static VirelEngine::Events::ManagedList* GetTriggers(EventTriggerTable* self);
    static void SetTriggers(EventTriggerTable* self, VirelEngine::Events::ManagedList* triggers);
    static void Execute(EventTriggerTable* self, int32_t kind, UsableEventRecord* record);
};

void DeclareEventTriggerTable(OzmirtImage* image);
} // namespace VirelEngineUI
