// The immediate-mode GUI's internal calls: native event records behind the managed events, with
// their fields, the event type filter and the GUI event queue; the current GUI state's changed
// flag, depth and pixels per point; the window rectangles (no window exists); native style and
// style-state records behind the managed styles; the default skin and the copy buffer.
//
// Native events are made on the main thread by Init and may be made current in a display's GUI
// state; only those records are accepted back from scripts. Finalizers run on the collector's
// thread, so every destroying call detaches the record from its wrapper at once and frees it on
// the main thread, where the GUI uses it.
#include "Runtime/Core/Allocator/Allocation.h"
#include "Runtime/Core/Log/LogAssert.h"
#include "Runtime/IMGUI/IMGUIModule.h"
#include "Runtime/Objects/Object.h"
#include "Runtime/Player/GUIEventManager.h"
#include "Runtime/Player/InputEventRecord.h"
#include "Runtime/ScriptComponents/Coroutine.h"
#include "Runtime/ScriptFields/ScriptFieldNativeTypes.h"
#include "artifacts/generated/common/runtime/BindingSupport.h"

#include <cstring>

namespace
{
// ---- Event

void DeleteEvent(void* record)
{
    // This runs as a ReleaseOnMainThread callback, so the record arrives untyped and has to be the
    // InputEventRecord that EventCleanup queued.
    InputEventRecord* event = static_cast<InputEventRecord*>(record);
    // The address leaves the set of known script events before its memory goes. Otherwise
    // IsScriptEvent would still accept a freed address in EventSetNativeEvent.
    ForgetScriptEvent(event);
    VIREL_DELETE(event, kMemEditorGui);
}

// Binds a new record to the wrapper and registers it as a script event. Without the registration
// EventSetNativeEvent would refuse the record.
void EventInit(ScriptingObjectPtr self, int32_t displayIndex)
{
    Bindings::CheckNotNull(self);
    // CheckNotNull can come back here with a null wrapper, so this test keeps a record from being
    // made with no slot to hold it.
    if (self == nullptr)
        return;
    InputEventRecord* event = VIREL_NEW(InputEventRecord, kMemEditorGui)(displayIndex);
    RememberScriptEvent(event);
    Bindings::SetRecord(self, event);
}

// Safe to repeat: the first call empties the slot, so a second one finds no record and queues
// nothing, and a record is not freed twice.
void EventCleanup(ScriptingObjectPtr self)
{
    InputEventRecord* event = Bindings::PeekRecord<InputEventRecord>(self);
    if (event == nullptr)
        return;
    // The slot is emptied before the release is queued, so a getter called while the release is
    // pending finds no record instead of one about to be freed.
    Bindings::SetRecord(self, nullptr);
    ReleaseOnMainThread(&DeleteEvent, event);
}

// The stored type without the filtering of EventGetType. A wrapper without a record reads as 0,
// which is also one of the type values that EventGetType handles.
int32_t EventGetRawType(ScriptingObjectPtr self)
{
    const InputEventRecord* event = Bindings::GetRecord<InputEventRecord>(self);
    return event != nullptr ? event->rawType : 0;
}

// The type as the event's display sees it: input the GUI state does not accept reads as ignored.
int32_t EventGetType(ScriptingObjectPtr self)
{
    const InputEventRecord* event = Bindings::GetRecord<InputEventRecord>(self);
    if (event == nullptr)
        return 0;
    // The filter works on a copy and the record is not changed, so get_rawType still reports the
    // real type of an event that reads as ignored here.
    const int32_t type = event->rawType;
    const GUIState* state = GetGUIStateForDisplay(event->displayIndex);
    // With no GUI state for the display there is nothing to filter by, so the raw type stands.
    if (state == nullptr)
        return type;
    if (state->enabled != 0)
    {
        if (state->clip.GetInsideFlag() != 0)
            return type;
        // While the GUI is enabled but the clip's inside flag is clear, only these five types are
        // hidden. Type 0 reads as kIgnore, while type 7 passes through unchanged.
        const bool mouseButton = type == 0 || type == 1 || type == 9 || type == 10 || type == 16;
        return mouseButton ? InputEventRecord::kIgnore : type;
    }
    // A disabled GUI lets just these three types through, whatever the clip says. Type 0 reads as
    // kIgnore here even when the inside flag is set.
    if (type == 7 || type == InputEventRecord::kLayout || type == InputEventRecord::kUsed)
        return type;
    return InputEventRecord::kIgnore;
}

// Without a record nothing is written, so the caller's vector keeps the value it had before the
// call.
void EventGetMousePosition(ScriptingObjectPtr self, Bindings::ManagedVector2* position)
{
    if (const InputEventRecord* event = Bindings::GetRecord<InputEventRecord>(self))
    {
        position->x = event->mousePosition[0];
        position->y = event->mousePosition[1];
    }
}

int32_t EventGetModifiers(ScriptingObjectPtr self)
{
    const InputEventRecord* event = Bindings::GetRecord<InputEventRecord>(self);
    return event != nullptr ? event->modifiers : 0;
}

// Sixteen bits wide, to match the managed char type.
uint16_t EventGetCharacter(ScriptingObjectPtr self)
{
    const InputEventRecord* event = Bindings::GetRecord<InputEventRecord>(self);
    return event != nullptr ? event->character : 0;
}

ScriptingStringPtr EventGetCommandName(ScriptingObjectPtr self)
{
    const InputEventRecord* event = Bindings::GetRecord<InputEventRecord>(self);
    if (event == nullptr)
        return nullptr;
    // An event without a command gives an empty string. A null string comes back only when the
    // wrapper has no record.
    return Bindings::StringOut(event->commandName != nullptr ? event->commandName : "");
}

int32_t EventGetKeyCode(ScriptingObjectPtr self)
{
    const InputEventRecord* event = Bindings::GetRecord<InputEventRecord>(self);
    return event != nullptr ? event->keyCode : 0;
}

// Moves the event to another display. The index is not checked here: EventGetType and
// EventSetNativeEvent look up the GUI state by it on each call, and each handles a display that
// has none.
void EventSetDisplayIndex(ScriptingObjectPtr self, int32_t displayIndex)
{
    if (InputEventRecord* event = Bindings::GetRecord<InputEventRecord>(self))
        event->displayIndex = displayIndex;
}

// Only a record made by Init is made current: any other address could be freed as the state's
// owned event or read as one.
void EventSetNativeEvent(void* nativeEvent)
{
    // The cast reads nothing from the address. Its fields, displayIndex included, may be read only
    // after IsScriptEvent has accepted it.
    InputEventRecord* event = static_cast<InputEventRecord*>(nativeEvent);
    if (!IsScriptEvent(event))
    {
        ErrorString("Event.Internal_SetNativeEvent was given an address that is no event made by Event.Init; it is "
                    "ignored.");
        return;
    }
    GUIState* state = GetGUIStateForDisplay(event->displayIndex);
    if (state == nullptr)
    {
        ErrorStringMsg("Event.Internal_SetNativeEvent: the event's display %d has no GUI state; it is ignored.",
                       event->displayIndex);
        return;
    }
    // An event that is already current is left alone, so passing the same address twice calls
    // SetCurrentEvent once.
    if (state->currentEvent != event)
        state->SetCurrentEvent(event, false);
}

// Takes the front event off the GUI queue into the record that target already owns, so the wrapper
// keeps its record and its address. False means no record, no queue or nothing popped.
bool EventPopEvent(ScriptingObjectPtr target)
{
    InputEventRecord* event = Bindings::GetRecord<InputEventRecord>(target);
    // Tested before the queue is touched, so no event is taken off it without a record to receive
    // it.
    if (event == nullptr)
        return false;
    GUIEventManager* queue = GetGUIEventManager();
    return queue != nullptr && queue->PopFront(*event);
}

// ---- GUI and GUILayoutUtility

void GUISetChanged(bool changed)
{
    // Outside a GUI state there is no flag to set, and the value is dropped without an error.
    if (GUIState* state = GetCurrentGUIState())
        state->changed = changed ? 1 : 0;
}

// The GUI states hold no windows: every window rectangle is empty and nothing moves.
void LayoutGetWindowRect(int32_t, Bindings::ManagedRect* rect)
{
    *rect = Bindings::ManagedRect{};
}

// The rectangle passed in is neither read nor written.
void LayoutMoveWindow(int32_t, Bindings::ManagedRect*) {}

// ---- GUIStyleState and GUIStyle

void DeleteStyleState(void* record)
{
    // The memory label has to stay the same as in StyleStateInit. It is kMemDefault here, unlike
    // the kMemEditorGui of events and styles.
    VIREL_DELETE(static_cast<GUIStyleStateRecord*>(record), kMemDefault);
}

// The record starts out default-constructed and belongs to the wrapper's slot until
// StyleStateCleanup takes it out.
void StyleStateInit(ScriptingObjectPtr self)
{
    Bindings::CheckNotNull(self);
    if (self != nullptr)
        Bindings::SetRecord(self, VIREL_NEW(GUIStyleStateRecord, kMemDefault)());
}

void StyleStateCleanup(ScriptingObjectPtr self)
{
    GUIStyleStateRecord* record = Bindings::PeekRecord<GUIStyleStateRecord>(self);
    if (record == nullptr)
        return;
    // Same order as in EventCleanup: empty the slot first, then queue the release, so that a
    // second Cleanup finds nothing to free.
    Bindings::SetRecord(self, nullptr);
    ReleaseOnMainThread(&DeleteStyleState, record);
}

void DeleteStyle(void* record)
{
    // Addresses that StyleGetRectOffsetPtr handed out point into this record, so they are dead
    // once this has run.
    VIREL_DELETE(static_cast<GUIStyleRecord*>(record), kMemEditorGui);
}

void StyleInit(ScriptingObjectPtr self)
{
    Bindings::CheckNotNull(self);
    if (self != nullptr)
        Bindings::SetRecord(self, VIREL_NEW(GUIStyleRecord, kMemEditorGui)());
}

// The style is only detached here. DeleteStyle frees it later on the main thread, where GUI code
// may still be using it until then.
void StyleCleanup(ScriptingObjectPtr self)
{
    GUIStyleRecord* record = Bindings::PeekRecord<GUIStyleRecord>(self);
    if (record == nullptr)
        return;
    Bindings::SetRecord(self, nullptr);
    ReleaseOnMainThread(&DeleteStyle, record);
}

ScriptingStringPtr StyleGetName(ScriptingObjectPtr self)
{
    const GUIStyleRecord* style = Bindings::GetRecord<GUIStyleRecord>(self);
    // The length is passed explicitly, so the managed string is made from the whole stored name
    // and does not depend on finding a terminator.
    return style != nullptr ? ManagedRuntime::NewStringWithLength(style->m_Name.c_str(), int(style->m_Name.size()))
                            : nullptr;
}

// Only the four offsets of the record: any other index would hand out an address outside it.
void StyleGetRectOffsetPtr(ScriptingObjectPtr self, int32_t index, void** address)
{
    GUIStyleRecord* style = Bindings::GetRecord<GUIStyleRecord>(self);
    if (style == nullptr)
        return;
    // OffsetAt answers null for an index outside 0 to 3. Index 3 yields an address, while index 4
    // raises and leaves the caller's address unwritten.
    RectOffset* offset = style->OffsetAt(index);
    if (offset == nullptr)
    {
        ManagedRuntime::RaiseException(kManagedExceptionArgumentOutOfRange,
                                       "GUIStyle offset index %d is outside 0 to 3.\nParameter name: index", index);
        // RaiseException returns to its caller, so without this return the null offset would be
        // stored as a result.
        return;
    }
    *address = offset;
}

// The stored width as it is. A wrapper without a record reads as 0, the same as a style whose
// width is 0.
float StyleGetFixedWidth(ScriptingObjectPtr self)
{
    const GUIStyleRecord* style = Bindings::GetRecord<GUIStyleRecord>(self);
    return style != nullptr ? style->m_FixedWidth : 0.0f;
}

float StyleGetFixedHeight(ScriptingObjectPtr self)
{
    const GUIStyleRecord* style = Bindings::GetRecord<GUIStyleRecord>(self);
    return style != nullptr ? style->m_FixedHeight : 0.0f;
}

bool StyleGetStretchWidth(ScriptingObjectPtr self)
{
    const GUIStyleRecord* style = Bindings::GetRecord<GUIStyleRecord>(self);
    return style != nullptr && style->m_StretchWidth;
}

void StyleSetStretchWidth(ScriptingObjectPtr self, bool stretch)
{
    // Writes straight into the record, so the next get_stretchWidth sees the new value. Without a
    // record the call changes nothing.
    if (GUIStyleRecord* style = Bindings::GetRecord<GUIStyleRecord>(self))
        style->m_StretchWidth = stretch;
}

bool StyleGetStretchHeight(ScriptingObjectPtr self)
{
    const GUIStyleRecord* style = Bindings::GetRecord<GUIStyleRecord>(self);
    return style != nullptr && style->m_StretchHeight;
}

void StyleSetDefaultFont(ScriptingObjectPtr font)
{
    // The default font is handed on as an instance ID, not as a pointer. A font with no native
    // object behind it gives ID 0.
    Object* object = Bindings::GetNativeOrNull<Object>(font);
    SetGUIStyleDefaultFont(object != nullptr ? object->GetInstanceID() : 0);
}

// ---- GUIUtility

float UtilityGetPixelsPerPoint()
{
    const GUIState* state = GetCurrentGUIState();
    // Outside a GUI state the scale is 1, which leaves sizes unchanged when multiplied or divided
    // by it.
    return state != nullptr ? state->pixelsPerPoint : 1.0f;
}

ScriptingStringPtr UtilityGetCopyBuffer()
{
    return Bindings::StringOut(GetGUICopyBuffer());
}

void UtilitySetCopyBuffer(ScriptingStringPtr text)
{
    // GetGUICopyBuffer returns a reference, so this assignment replaces the stored text that
    // UtilityGetCopyBuffer reads.
    GetGUICopyBuffer() = Bindings::StringIn(text);
}

// The skin number is ignored: whichever one the script asks for, it gets the same default skin.
ScriptingObjectPtr UtilityGetDefaultSkin(int32_t)
{
    return Bindings::ObjectOut(GetDefaultGUISkin());
}

// Nothing native has to be undone here, so the call only has to exist for the managed side to bind
// to.
void UtilityExitGUI() {}

int32_t UtilityGetGUIDepth()
{
    const GUIState* state = GetCurrentGUIState();
    // Depth 0 also stands for having no current GUI state.
    return state != nullptr ? state->nestingDepth : 0;
}

// Ties each managed method name to its function. The names must match the managed declarations
// exactly, and so must the parameters: results such as rectangles and addresses go through
// pointers, not return values.
const Bindings::InternalCallBinding kCalls[] = {
    VIREL_BINDING("VirelEngine.Event::Init", EventInit),
    VIREL_BINDING("VirelEngine.Event::Cleanup", EventCleanup),
    VIREL_BINDING("VirelEngine.Event::get_rawType", EventGetRawType),
    VIREL_BINDING("VirelEngine.Event::get_type", EventGetType),
    VIREL_BINDING("VirelEngine.Event::Internal_GetMousePosition", EventGetMousePosition),
    VIREL_BINDING("VirelEngine.Event::get_modifiers", EventGetModifiers),
    VIREL_BINDING("VirelEngine.Event::get_character", EventGetCharacter),
    VIREL_BINDING("VirelEngine.Event::get_commandName", EventGetCommandName),
    VIREL_BINDING("VirelEngine.Event::get_keyCode", EventGetKeyCode),
    VIREL_STATIC_BINDING("VirelEngine.Event::Internal_SetNativeEvent", EventSetNativeEvent),
    VIREL_BINDING("VirelEngine.Event::set_displayIndex", EventSetDisplayIndex),
    VIREL_BINDING("VirelEngine.Event::PopEvent", EventPopEvent),

    VIREL_STATIC_BINDING("VirelEngine.GUI::set_changed", GUISetChanged),
    VIREL_STATIC_BINDING("VirelEngine.GUILayoutUtility::INTERNAL_CALL_Internal_GetWindowRect", LayoutGetWindowRect),
    VIREL_STATIC_BINDING("VirelEngine.GUILayoutUtility::INTERNAL_CALL_Internal_MoveWindow", LayoutMoveWindow),

    VIREL_BINDING("VirelEngine.GUIStyleState::Init", StyleStateInit),
    VIREL_BINDING("VirelEngine.GUIStyleState::Cleanup", StyleStateCleanup),
    VIREL_BINDING("VirelEngine.GUIStyle::Init", StyleInit),
    VIREL_BINDING("VirelEngine.GUIStyle::Cleanup", StyleCleanup),
    VIREL_BINDING("VirelEngine.GUIStyle::get_name", StyleGetName),
    VIREL_BINDING("VirelEngine.GUIStyle::INTERNAL_CALL_GetRectOffsetPtr", StyleGetRectOffsetPtr),
    VIREL_BINDING("VirelEngine.GUIStyle::get_fixedWidth", StyleGetFixedWidth),
    VIREL_BINDING("VirelEngine.GUIStyle::get_fixedHeight", StyleGetFixedHeight),
    VIREL_BINDING("VirelEngine.GUIStyle::get_stretchWidth", StyleGetStretchWidth),
    VIREL_BINDING("VirelEngine.GUIStyle::set_stretchWidth", StyleSetStretchWidth),
    VIREL_BINDING("VirelEngine.GUIStyle::get_stretchHeight", StyleGetStretchHeight),
    VIREL_STATIC_BINDING("VirelEngine.GUIStyle::SetDefaultFont", StyleSetDefaultFont),

    VIREL_STATIC_BINDING("VirelEngine.GUIUtility::Internal_GetPixelsPerPoint", UtilityGetPixelsPerPoint),
    VIREL_STATIC_BINDING("VirelEngine.GUIUtility::get_systemCopyBuffer", UtilityGetCopyBuffer),
    VIREL_STATIC_BINDING("VirelEngine.GUIUtility::set_systemCopyBuffer", UtilitySetCopyBuffer),
    VIREL_STATIC_BINDING("VirelEngine.GUIUtility::Internal_GetDefaultSkin", UtilityGetDefaultSkin),
    VIREL_STATIC_BINDING("VirelEngine.GUIUtility::Internal_ExitGUI", UtilityExitGUI),
    VIREL_STATIC_BINDING("VirelEngine.GUIUtility::Internal_GetGUIDepth", UtilityGetGUIDepth),
};
} // namespace

void RegisterIMGUIBindings()
{
    // The table is passed without a count, so a new row in kCalls needs no change here.
    Bindings::RegisterInternalCalls(kCalls);
}
