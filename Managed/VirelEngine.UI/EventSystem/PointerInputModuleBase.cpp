/*
 * Turns mouse and touch input into pointer events on UI objects. Each pointer id has one record in
 * m_PointerRecords, which carries its position, hover, press and drag state from frame to frame.
 * ProcessEachTouch takes a touch the whole way: refresh the record and its raycast, handle press
 * and release, then move and drag, or forget the record once the touch is released. For the mouse,
 * MousePointers refreshes three records and files them with their button states in one reused
 * table, leaving the later steps to its caller. The raycast has to come first, because the later
 * steps take their target from the record's current hit.
 */
#include "Managed/VirelEngine.UI/EventSystem/PointerInputModuleBase.h"

#include "Kits/ozmirt/OzmirtDeclare.h"
#include "Managed/VirelEngine.UI/EventSystem/ManagedCalls.h"
#include "Managed/VirelEngine.UI/EventSystem/UIEventDispatch.h"
#include "Managed/VirelEngine.UI/EventSystem/UIEventHub.h"
#include "Managed/VirelEngine.UI/UIClasses.h"
#include "Managed/VirelEngine/Input.h"
#include "Managed/VirelEngine/ManagedFieldOffset.h"
#include "Managed/VirelEngine/ScriptText.h"
#include "Managed/VirelEngine/Time.h"

#include <string>

namespace VirelEngineUI
{
// The class and method handles stay null until DeclarePointerInputModuleBase fills them, so that
// must run before an object of these classes is made or one of the Call methods is used.
OzmirtClass* MouseButtonFrameData::s_Class = nullptr;
OzmirtClass* TrackedMouseButton::s_Class = nullptr;
OzmirtClass* MouseButtonTable::s_Class = nullptr;
OzmirtClass* PointerInputModuleBase::s_Class = nullptr;
OzmirtMethod* PointerInputModuleBase::s_MousePointers = nullptr;
OzmirtMethod* PointerInputModuleBase::s_ProcessMove = nullptr;
OzmirtMethod* PointerInputModuleBase::s_ProcessDrag = nullptr;

using VirelEngine::Object;
using VirelEngine::Events::ManagedListAppend;
using VirelEngine::Events::ManagedListAt;
using VirelEngine::Events::ManagedListClear;
using VirelEngine::Events::ManagedListRemoveAt;

namespace
{
constexpr int32_t kTouchBegan = 0;
constexpr int32_t kTouchEnded = 3;
constexpr int32_t kTouchCanceled = 4;
// Compared with a touch's m_Type, while the three values above are compared with its m_Phase.
constexpr int32_t kTouchIndirect = 1;
// Presses on one target closer than this in unscaled time count up the clicks.
constexpr float kDoubleClickTime = 0.3f;

// A null class and a failed allocation end the same way: the exception is raised and null is
// returned. Raising does not leave the function, so callers still have to test the result.
template <typename T> T* NewObject(OzmirtClass* klass)
{
    T* object = klass != nullptr ? reinterpret_cast<T*>(ozmirt_object_new(klass)) : nullptr;
    if (object == nullptr)
        managed::RaiseSystem("OutOfMemoryException", "Insufficient memory to continue the execution.");
    return object;
}

PointerEventRecord* RecordAt(ManagedList* records, int32_t index)
{
    return reinterpret_cast<PointerEventRecord*>(ManagedListAt(records, index));
}

// The raycast of the record's position through the hub; the first live hit becomes its current one.
void RaycastRecord(PointerInputModuleBase* self, PointerEventRecord* record)
{
    // The hit list belongs to the module and is reused for each pointer. The chosen hit is stored
    // in the record before the list is emptied, so nothing carries over into the next pointer's
    // raycast.
    UIEventHub::RaycastAll(self->m_EventHub, record, self->m_RaycastCache);
    record->m_PointerCurrentRaycast = InputModuleBase::FindFirstRaycast(self->m_RaycastCache);
    managed::ValueListClear(self->m_RaycastCache);
}
} // namespace

// While this holds, the mouse position is forced off screen, hover has no target and drags do not
// advance.
bool CursorLocked()
{
    return VirelEngine::Cursor::GetLockState() == 1;
}

bool MouseButtonFrameData::PressedThisFrame(MouseButtonFrameData* self)
{
    // A press and release within one frame has its own state, which counts both as pressed here
    // and as released below.
    return managed::Require(self) && (self->m_State == kButtonPressed || self->m_State == kButtonPressedAndReleased);
}
bool MouseButtonFrameData::ReleasedThisFrame(MouseButtonFrameData* self)
{
    return managed::Require(self) && (self->m_State == kButtonReleased || self->m_State == kButtonPressedAndReleased);
}

MouseButtonTable* MouseButtonTable::New()
{
    auto* table = NewObject<MouseButtonTable>(s_Class);
    if (table != nullptr)
        table->m_Buttons =
            VirelEngine::Events::NewManagedList(VirelEngine::Events::ManagedListClassOf(TrackedMouseButton::s_Class));
    return table;
}
// Searches the list for the button and appends a new entry if there is none, so a button has at
// most one entry and the table grows only when a new button is first asked for. The entry is kept
// for later frames and its frame data is overwritten by SetButton.
TrackedMouseButton* MouseButtonTable::ButtonEntry(MouseButtonTable* self, int32_t button)
{
    if (!managed::Require(self))
        return nullptr;
    for (int32_t i = 0; i < self->m_Buttons->size; ++i)
    {
        auto* entry = reinterpret_cast<TrackedMouseButton*>(ManagedListAt(self->m_Buttons, i));
        if (entry->m_Button == button)
            return entry;
    }
    auto* entry = NewObject<TrackedMouseButton>(TrackedMouseButton::s_Class);
    if (entry == nullptr)
        return nullptr;
    entry->m_Button = button;
    entry->m_FrameData = NewObject<MouseButtonFrameData>(MouseButtonFrameData::s_Class);
    ManagedListAppend(self->m_Buttons, &entry->header);
    return entry;
}
void MouseButtonTable::SetButton(MouseButtonTable* self, int32_t button, int32_t state, PointerEventRecord* record)
{
    TrackedMouseButton* entry = ButtonEntry(self, button);
    // ButtonEntry appends an entry even when its frame data could not be made, so both pointers
    // are tested before writing.
    if (entry == nullptr || entry->m_FrameData == nullptr)
        return;
    entry->m_FrameData->m_State = state;
    // The table refers to the same record that the module keeps in m_PointerRecords; a later
    // change to that record shows through the table too.
    entry->m_FrameData->m_Record = record;
}
bool MouseButtonTable::AnyPressesThisFrame(MouseButtonTable* self)
{
    // Stops at the first button that qualifies; an empty table answers false.
    for (int32_t i = 0; managed::Require(self) && i < self->m_Buttons->size; ++i)
        if (MouseButtonFrameData::PressedThisFrame(
                reinterpret_cast<TrackedMouseButton*>(ManagedListAt(self->m_Buttons, i))->m_FrameData))
            return true;
    return false;
}
bool MouseButtonTable::AnyReleasesThisFrame(MouseButtonTable* self)
{
    for (int32_t i = 0; managed::Require(self) && i < self->m_Buttons->size; ++i)
        if (MouseButtonFrameData::ReleasedThisFrame(
                reinterpret_cast<TrackedMouseButton*>(ManagedListAt(self->m_Buttons, i))->m_FrameData))
            return true;
    return false;
}

void PointerInputModuleBase::Construct(PointerInputModuleBase* self)
{
    // The base part is constructed first, then the record list and the button table that the
    // methods below use without testing for null.
    InputModuleBase::Construct(self);
    self->m_PointerRecords =
        VirelEngine::Events::NewManagedList(VirelEngine::Events::ManagedListClassOf(PointerEventRecord::s_Class));
    self->m_MouseButtons = MouseButtonTable::New();
}

// Linear search by id. A record is appended only after the search has failed, which keeps ids
// unique in the list. The created flag is true only when a new record was both made and stored; it
// is false for a found record, for a miss with create off and for a failure.
PointerEventRecord* PointerInputModuleBase::FindOrCreatePointer(PointerInputModuleBase* self, int32_t id, bool create,
                                                                bool* created)
{
    *created = false;
    if (!managed::Require(self))
        return nullptr;
    for (int32_t i = 0; i < self->m_PointerRecords->size; ++i)
        if (RecordAt(self->m_PointerRecords, i)->m_PointerId == id)
            return RecordAt(self->m_PointerRecords, i);
    if (!create)
        return nullptr;
    PointerEventRecord* record = PointerEventRecord::New(self->m_EventHub);
    if (record == nullptr)
        return nullptr;
    record->m_PointerId = id;
    ManagedListAppend(self->m_PointerRecords, &record->header);
    *created = true;
    return record;
}

// Matches by pointer id, not by object identity, so another record with the same id would remove
// the stored one. Ids are unique in the list, so it can stop after the first removal, before the
// shifted indices matter. An id that is not found changes nothing.
void PointerInputModuleBase::ForgetPointer(PointerInputModuleBase* self, PointerEventRecord* record)
{
    if (!managed::Require(self) || !managed::Require(record))
        return;
    for (int32_t i = 0; i < self->m_PointerRecords->size; ++i)
        if (RecordAt(self->m_PointerRecords, i)->m_PointerId == record->m_PointerId)
        {
            ManagedListRemoveAt(self->m_PointerRecords, i);
            return;
        }
}

// A pure lookup: with create off, an unknown id gives null and leaves the list unchanged.
PointerEventRecord* PointerInputModuleBase::LastPointer(PointerInputModuleBase* self, int32_t id)
{
    bool created = false;
    return FindOrCreatePointer(self, id, false, &created);
}

// Finds or makes the record for the finger and brings it up to date. A new record counts as
// pressed whatever phase the touch reports, so a touch first seen in the middle of a move still
// starts with a press. Ended and canceled both count as released. The out flags are not written
// when null is returned.
PointerEventRecord* PointerInputModuleBase::PointerForTouch(PointerInputModuleBase* self,
                                                            const VirelEngine::Touch& touch, bool* pressed,
                                                            bool* released)
{
    bool created = false;
    PointerEventRecord* record = FindOrCreatePointer(self, touch.m_FingerId, true, &created);
    if (record == nullptr)
        return nullptr;
    UsableEventRecord::CallReset(record);
    *pressed = created || touch.m_Phase == kTouchBegan;
    *released = touch.m_Phase == kTouchEnded || touch.m_Phase == kTouchCanceled;
    if (created)
        record->m_Position = touch.m_Position;
    // The delta has to be taken before the stored position is replaced. A finger going from (100,
    // 50) to (104, 47) gives (4, -3); a press gives zero, since the record may hold an older
    // position.
    record->m_Delta =
        *pressed ? Vector2()
                 : Vector2(touch.m_Position.x - record->m_Position.x, touch.m_Position.y - record->m_Position.y);
    record->m_Position = touch.m_Position;
    record->m_Button = kPointerLeft;
    // Cast only now, because the ray has to start from the position stored just above.
    RaycastRecord(self, record);
    return record;
}

// Refreshes the left record from the input source, casts once, and copies the result to the right
// and middle records, since all three buttons share one cursor. The int argument is not used. Null
// is returned if a record cannot be made; otherwise the table is the module's own and is
// overwritten by the next call.
MouseButtonTable* PointerInputModuleBase::MousePointers(PointerInputModuleBase* self, int32_t)
{
    if (!managed::Require(self))
        return nullptr;
    bool created = false;
    PointerEventRecord* left = FindOrCreatePointer(self, kMouseLeftPointerId, true, &created);
    if (left == nullptr)
        return nullptr;
    UsableEventRecord::CallReset(left);
    UIInputSource* source = GetInputSource(self);
    // A new record has no earlier position, so it is given the current one; the delta below is
    // then measured from there and not from the record's initial value.
    if (created)
        left->m_Position = input::MousePosition(source);
    if (CursorLocked())
    {
        // A locked cursor is put at a fixed point outside the screen with no movement, so
        // IsPointerMoving and the raycast do not work from a stale position.
        left->m_Position = Vector2(-1.0f, -1.0f);
        left->m_Delta = Vector2();
    }
    else
    {
        const Vector2 mouse = input::MousePosition(source);
        left->m_Delta = Vector2(mouse.x - left->m_Position.x, mouse.y - left->m_Position.y);
        left->m_Position = mouse;
    }
    left->m_ScrollDelta = input::MouseScrollDelta(source);
    left->m_Button = kPointerLeft;
    RaycastRecord(self, left);

    PointerEventRecord* right = FindOrCreatePointer(self, kMouseRightPointerId, true, &created);
    PointerEventRecord* middle = FindOrCreatePointer(self, kMouseMiddlePointerId, true, &created);
    if (right == nullptr || middle == nullptr)
        return nullptr;
    // The copy leaves m_Button and the press and drag state alone, so each button can be held or
    // dragged on its own while position, hit and hover target follow the left record.
    CopyPointerState(left, right);
    right->m_Button = kPointerRight;
    CopyPointerState(left, middle);
    middle->m_Button = kPointerMiddle;

    MouseButtonTable::SetButton(self->m_MouseButtons, kPointerLeft, FrameStateOfMouseButton(self, 0), left);
    MouseButtonTable::SetButton(self->m_MouseButtons, kPointerRight, FrameStateOfMouseButton(self, 1), right);
    MouseButtonTable::SetButton(self->m_MouseButtons, kPointerMiddle, FrameStateOfMouseButton(self, 2), middle);
    return self->m_MouseButtons;
}

int32_t PointerInputModuleBase::FrameStateOfMouseButton(PointerInputModuleBase* self, int32_t button)
{
    UIInputSource* source = GetInputSource(self);
    const bool pressed = input::GetMouseButtonDown(source, button);
    const bool released = input::GetMouseButtonUp(source, button);
    // The combined case is tested first; otherwise a click shorter than a frame would be reported
    // as a press alone and its release would be lost.
    if (pressed && released)
        return kButtonPressedAndReleased;
    if (pressed)
        return kButtonPressed;
    return released ? kButtonReleased : kButtonUnchanged;
}

// Copies only what belongs to the cursor: position, delta, scroll, current hit and hover target.
// Press target, drag target, click count and button stay as they are in the destination.
void PointerInputModuleBase::CopyPointerState(PointerEventRecord* from, PointerEventRecord* to)
{
    if (!managed::Require(from) || !managed::Require(to))
        return;
    to->m_Position = from->m_Position;
    to->m_Delta = from->m_Delta;
    to->m_ScrollDelta = from->m_ScrollDelta;
    to->m_PointerCurrentRaycast = from->m_PointerCurrentRaycast;
    to->m_EnterTarget = from->m_EnterTarget;
}

bool PointerInputModuleBase::PassesDragThreshold(Vector2 pressPosition, Vector2 position, float threshold,
                                                 bool applyThreshold)
{
    if (!applyThreshold)
        return true;
    // Compares squared lengths, which avoids a square root. With a threshold of 10, a move of (6,
    // 8) gives 100 >= 100 and passes, while (6, 7) gives 85 and does not. A threshold of 0 lets
    // every distance pass.
    const Vector2 moved(pressPosition.x - position.x, pressPosition.y - position.y);
    return moved.SqrMagnitude() >= threshold * threshold;
}

// Hover follows the hit stored by the last raycast; with a locked cursor the target is null, so
// the pointer is treated as over nothing.
void PointerInputModuleBase::ProcessMove(PointerInputModuleBase* self, PointerEventRecord* record)
{
    if (!managed::Require(record))
        return;
    GameObject* target = CursorLocked() ? nullptr : record->m_PointerCurrentRaycast.m_GameObject;
    UpdateHover(self, record, target);
}

// Advances a drag whose target was chosen at press time by ProcessPressAndRelease. The begin event
// goes out once, when the threshold is first passed, and comes before the first drag event. From
// then on m_Dragging skips the threshold test, so moving back toward the press point does not stop
// the drag.
void PointerInputModuleBase::ProcessDrag(PointerInputModuleBase* self, PointerEventRecord* record)
{
    if (!managed::Require(self) || !managed::Require(record))
        return;
    if (!PointerEventRecord::IsPointerMoving(record) || CursorLocked() || Object::Equal(record->m_DragTarget, nullptr))
        return;
    if (!record->m_Dragging &&
        PassesDragThreshold(record->m_PressPosition, record->m_Position,
                            float(managed::Require(self->m_EventHub) ? self->m_EventHub->m_DragThreshold : 0),
                            record->m_ApplyDragThreshold))
    {
        UIEventDispatch::Execute(kIBeginDragReceiver, record->m_DragTarget, record);
        record->m_Dragging = true;
    }
    if (!record->m_Dragging)
        return;
    // The object pressed and the object dragged can differ, as with a button inside a scrolling
    // list. The pressed one then gets its pointer-up now and loses the click, so the release that
    // ends the drag does not also click it.
    if (Object::NotEqual(record->m_PressTarget, record->m_DragTarget))
    {
        UIEventDispatch::Execute(kIPointerUpReceiver, record->m_PressTarget, record);
        record->m_ClickEligible = false;
        PointerEventRecord::SetPressTarget(record, nullptr);
        record->m_RawPressTarget = nullptr;
    }
    UIEventDispatch::Execute(kIDragReceiver, record->m_DragTarget, record);
}

// Compares the select receiver found from the pressed object with the current selection. Pressing
// a child of the selected object keeps the selection; pressing something with another receiver, or
// with none, clears it. Nothing new is selected here.
void PointerInputModuleBase::DropSelectionIfElsewhere(PointerInputModuleBase* self, GameObject* current,
                                                      PointerEventRecord* record)
{
    if (!managed::Require(self) || !managed::Require(self->m_EventHub))
        return;
    GameObject* selectable = UIEventDispatch::FindReceiver(kISelectReceiver, current);
    if (Object::NotEqual(selectable, self->m_EventHub->m_CurrentSelected))
        UIEventHub::SetSelected(self->m_EventHub, nullptr, record);
}

// Handles both edges of a press. The two flags may be set in the same call, and then the press
// part runs first so the release part finds its targets filled in. With neither flag set it
// changes nothing.
void PointerInputModuleBase::ProcessPressAndRelease(PointerInputModuleBase* self, PointerEventRecord* record,
                                                    bool pressed, bool released, bool touch)
{
    if (!managed::Require(record))
        return;
    GameObject* current = record->m_PointerCurrentRaycast.m_GameObject;
    if (pressed)
    {
        // Starts a new gesture. m_PressPosition is the origin that ProcessDrag measures from, and
        // the threshold flag is set before any receiver is called, so a value a receiver writes
        // there is kept.
        record->m_ClickEligible = true;
        record->m_Delta = Vector2();
        record->m_Dragging = false;
        record->m_ApplyDragThreshold = true;
        record->m_PressPosition = record->m_Position;
        record->m_PointerPressRaycast = record->m_PointerCurrentRaycast;
        DropSelectionIfElsewhere(self, current, record);
        // A touch reaches this point before its ProcessMove, so hover is brought up to date here;
        // otherwise the pointer-down could reach an object that had not yet been entered.
        if (touch && Object::NotEqual(record->m_EnterTarget, current))
        {
            InputModuleBase::UpdateHover(self, record, current);
            record->m_EnterTarget = current;
        }
        GameObject* pressedObject = UIEventDispatch::ExecuteUpHierarchy(kIPointerDownReceiver, current, record);
        // An object that handles clicks but not pointer-down still has to become the press target,
        // because the release only clicks when the press target equals the click receiver.
        if (Object::Equal(pressedObject, nullptr))
            pressedObject = UIEventDispatch::FindReceiver(kIPointerClickReceiver, current);
        const float now = VirelEngine::Time::GetUnscaledTime();
        // With the last press on the same target at 5.0, a press at 5.2 raises the count by one,
        // while a press at 5.4 starts again at 1. A different target also starts at 1.
        if (Object::Equal(pressedObject, record->m_LastPressTarget))
            record->m_ClickCount = now - record->m_ClickTime < kDoubleClickTime ? record->m_ClickCount + 1 : 1;
        else
            record->m_ClickCount = 1;
        PointerEventRecord::SetPressTarget(record, pressedObject);
        record->m_RawPressTarget = current;
        record->m_ClickTime = now;
        // Looked up separately from the press target, so a parent can take the drag while a child
        // takes the press.
        record->m_DragTarget = UIEventDispatch::FindReceiver(kIDragReceiver, current);
        if (Object::NotEqual(record->m_DragTarget, nullptr))
            UIEventDispatch::Execute(kIInitializePotentialDragReceiver, record->m_DragTarget, record);
    }
    if (!released)
        return;
    // Goes to the object that was pressed, even if the pointer is now over another one.
    UIEventDispatch::Execute(kIPointerUpReceiver, record->m_PressTarget, record);
    GameObject* clickHandler = UIEventDispatch::FindReceiver(kIPointerClickReceiver, current);
    // Worked out before the resets below, because both the drop and the end-drag event depend on
    // it.
    const bool dropping = Object::NotEqual(record->m_DragTarget, nullptr) && record->m_Dragging;
    // A click needs the release to resolve to the same receiver as the press. When press and drag
    // targets are the same object, ProcessDrag leaves the click eligible, so such a drag can end
    // in a click instead of a drop; the end-drag event follows in both cases.
    if (Object::Equal(record->m_PressTarget, clickHandler) && record->m_ClickEligible)
        UIEventDispatch::Execute(kIPointerClickReceiver, record->m_PressTarget, record);
    else if (dropping)
        UIEventDispatch::ExecuteUpHierarchy(kIDropReceiver, current, record);
    record->m_ClickEligible = false;
    PointerEventRecord::SetPressTarget(record, nullptr);
    record->m_RawPressTarget = nullptr;
    if (dropping)
        UIEventDispatch::Execute(kIEndDragReceiver, record->m_DragTarget, record);
    record->m_Dragging = false;
    record->m_DragTarget = nullptr;
    // A lifted finger is no longer anywhere, so its hover ends with an exit event. The mouse stays
    // on screen, so if the object under it changed, hover is first taken down to nothing and then
    // built up again for the current object.
    if (touch)
    {
        UIEventDispatch::ExecuteUpHierarchy(kIPointerExitReceiver, record->m_EnterTarget, record);
        record->m_EnterTarget = nullptr;
    }
    else if (Object::NotEqual(current, record->m_EnterTarget))
    {
        InputModuleBase::UpdateHover(self, record, nullptr);
        InputModuleBase::UpdateHover(self, record, current);
    }
}

// Order matters: press and release run first so that move and drag see the new targets. The answer
// tells whether the source reported touches at all, so it is true even when each of them was
// indirect and skipped.
bool PointerInputModuleBase::ProcessEachTouch(PointerInputModuleBase* self)
{
    UIInputSource* source = GetInputSource(self);
    const int32_t count = input::TouchCount(source);
    for (int32_t i = 0; i < count; ++i)
    {
        const VirelEngine::Touch touch = input::GetTouch(source, i);
        if (touch.m_Type == kTouchIndirect)
            continue;
        bool pressed = false;
        bool released = false;
        PointerEventRecord* record = PointerForTouch(self, touch, &pressed, &released);
        if (record == nullptr)
            continue;
        ProcessPressAndRelease(self, record, pressed, released, true);
        // A released touch gets no move or drag. Its record is dropped, so a later touch that
        // reuses the finger id gets a new record and counts as a fresh press.
        if (!released)
        {
            CallProcessMove(self, record);
            CallProcessDrag(self, record);
        }
        else
            ForgetPointer(self, record);
    }
    return count > 0;
}

void PointerInputModuleBase::ClearSelection(PointerInputModuleBase* self)
{
    if (!managed::Require(self))
        return;
    UIEventRecord* record = CallMakeEventRecord(self);
    // Hover is ended for each pointer while its record still exists; emptying the list first would
    // leave no record to end it with.
    for (int32_t i = 0; i < self->m_PointerRecords->size; ++i)
        UpdateHover(self, RecordAt(self->m_PointerRecords, i), nullptr);
    ManagedListClear(self->m_PointerRecords);
    if (managed::Require(self->m_EventHub))
        UIEventHub::SetSelected(self->m_EventHub, nullptr, record);
}

// Reads the hover target stored by earlier processing and casts no ray. An id without a record
// answers false.
bool PointerInputModuleBase::IsPointerOverObject(PointerInputModuleBase* self, int32_t pointerId)
{
    PointerEventRecord* record = LastPointer(self, pointerId);
    return record != nullptr && Object::NotEqual(record->m_EnterTarget, nullptr);
}

OzmirtString* PointerInputModuleBase::ToString(PointerInputModuleBase* self)
{
    if (!managed::Require(self))
        return nullptr;
    char* type = ozmirt_type_get_name(ozmirt_class_get_type(self->header.klass));
    std::string text = std::string("Pointer module ") + (type != nullptr ? type : "") + "\n";
    // The name was copied into the text above, so the runtime's buffer can be released here.
    ozmirt_free(type);
    for (int32_t i = 0; i < self->m_PointerRecords->size; ++i)
    {
        PointerEventRecord* record = RecordAt(self->m_PointerRecords, i);
        if (record == nullptr)
            continue;
        text += "pointer " + std::to_string(record->m_PointerId) + "\n" +
                VirelEngine::ScriptText::Utf8(PointerEventRecord::ToString(record)) + "\n";
    }
    return ozmirt_string_new(text.c_str());
}

MouseButtonTable* PointerInputModuleBase::CallMousePointers(PointerInputModuleBase* self, int32_t id)
{
    // The int is passed by its address, while the calls below pass the record pointer itself.
    return managed::CallAs<MouseButtonTable>(s_MousePointers, self, {&id});
}
void PointerInputModuleBase::CallProcessMove(PointerInputModuleBase* self, PointerEventRecord* record)
{
    managed::CallVoid(s_ProcessMove, self, {record});
}
void PointerInputModuleBase::CallProcessDrag(PointerInputModuleBase* self, PointerEventRecord* record)
{
    managed::CallVoid(s_ProcessDrag, self, {record});
}

namespace
{
// The overload without arguments goes through the method handle of the int overload with id 0, not
// straight to the C++ function.
MouseButtonTable* MousePointersOfFirst(PointerInputModuleBase* self)
{
    return PointerInputModuleBase::CallMousePointers(self, 0);
}
TrackedMouseButton* ButtonEntryOf(MouseButtonTable* self, int32_t button)
{
    return MouseButtonTable::ButtonEntry(self, button);
}
void SetButtonOf(MouseButtonTable* self, int32_t button, int32_t state, PointerEventRecord* record)
{
    MouseButtonTable::SetButton(self, button, state, record);
}
PointerEventRecord* LastPointerOf(PointerInputModuleBase* self, int32_t id)
{
    return PointerInputModuleBase::LastPointer(self, id);
}
void ForgetPointerOf(PointerInputModuleBase* self, PointerEventRecord* record)
{
    PointerInputModuleBase::ForgetPointer(self, record);
}
} // namespace

// Registers the classes and their members with the runtime. InputModuleBase and PointerEventRecord
// must be declared beforehand, since their class handles are used here. All classes are created
// before members are added, because the members refer to one another's types; if one is missing,
// no members are added.
void DeclarePointerInputModuleBase(OzmirtImage* image)
{
    using namespace ozmirt;
    using VirelEngine::FieldOffset;
    OzmirtClass* object = CorlibClass("System", "Object");
    OzmirtType* intType = TypeOf(CorlibClass("System", "Int32"));
    OzmirtType* voidType = TypeOf(CorlibClass("System", "Void"));
    OzmirtClass* stateEnum = DeclareEnum(image, kNamespace, "ButtonFrameState", CorlibClass("System", "Int32"));
    OzmirtClass* frame = MouseButtonFrameData::s_Class =
        DeclareClass(image, kNamespace, "MouseButtonFrameData", object, sizeof(MouseButtonFrameData));
    OzmirtClass* tracked = TrackedMouseButton::s_Class =
        DeclareClass(image, kNamespace, "TrackedMouseButton", object, sizeof(TrackedMouseButton));
    OzmirtClass* table = MouseButtonTable::s_Class =
        DeclareClass(image, kNamespace, "MouseButtonTable", object, sizeof(MouseButtonTable));
    using P = PointerInputModuleBase;
    OzmirtClass* k = P::s_Class = DeclareClass(image, kNamespace, "PointerInputModuleBase", InputModuleBase::s_Class,
                                               sizeof(P), kOzmirtTypeAttrPublic | kOzmirtTypeAttrAbstract);
    if (stateEnum == nullptr || frame == nullptr || tracked == nullptr || table == nullptr || k == nullptr)
        return;
    // Each script field is tied to the offset of its C++ member, so a change to a member's type or
    // position has to match the type declared here.
    AddField(frame, "state", TypeOf(stateEnum), FieldOffset(&MouseButtonFrameData::m_State));
    AddField(frame, "record", TypeOf(PointerEventRecord::s_Class), FieldOffset(&MouseButtonFrameData::m_Record));
    AddInstanceMethod<&MouseButtonFrameData::PressedThisFrame>(frame, "PressedThisFrame");
    AddInstanceMethod<&MouseButtonFrameData::ReleasedThisFrame>(frame, "ReleasedThisFrame");
    AddField(tracked, "m_Button", intType, FieldOffset(&TrackedMouseButton::m_Button), kOzmirtFieldAttrPrivate);
    AddField(tracked, "m_FrameData", TypeOf(frame), FieldOffset(&TrackedMouseButton::m_FrameData),
             kOzmirtFieldAttrPrivate);
    AddField(table, "m_Buttons", TypeOf(VirelEngine::Events::ManagedListClassOf(tracked)),
             FieldOffset(&MouseButtonTable::m_Buttons), kOzmirtFieldAttrPrivate);
    AddInstanceMethod<&MouseButtonTable::AnyPressesThisFrame>(table, "AnyPressesThisFrame");
    AddInstanceMethod<&MouseButtonTable::AnyReleasesThisFrame>(table, "AnyReleasesThisFrame");
    AddInstanceMethodTyped<&ButtonEntryOf>(table, "ButtonEntry", TypeOf(tracked), {intType});
    AddInstanceMethodTyped<&SetButtonOf>(table, "SetButton", voidType,
                                         {intType, TypeOf(stateEnum), TypeOf(PointerEventRecord::s_Class)});

    managed::AddStateField(k, "m_PointerRecords",
                           TypeOf(VirelEngine::Events::ManagedListClassOf(PointerEventRecord::s_Class)),
                           FieldOffset(&P::m_PointerRecords));
    managed::AddStateField(k, "m_MouseButtons", TypeOf(table), FieldOffset(&P::m_MouseButtons));
    AddInstanceMethod<&P::Construct>(k, ".ctor", kOzmirtMethodAttrFamily);
    AddInstanceMethodTyped<&MousePointersOfFirst>(k, "MousePointers", TypeOf(table), {}, managed::kVirtual);
    // Two overloads share this name; the handle of the int one is kept, as CallMousePointers
    // passes one argument.
    P::s_MousePointers =
        AddInstanceMethodTyped<&P::MousePointers>(k, "MousePointers", TypeOf(table), {intType}, managed::kVirtual);
    P::s_ProcessMove = AddInstanceMethod<&P::ProcessMove>(k, "ProcessMove", managed::kVirtual);
    P::s_ProcessDrag = AddInstanceMethod<&P::ProcessDrag>(k, "ProcessDrag", managed::kVirtual);
    AddInstanceMethod<&P::IsPointerOverObject>(k, "IsPointerOverObject", managed::kVirtual);
    AddInstanceMethod<&P::ToString>(k, "ToString", managed::kVirtual);
    AddInstanceMethod<&P::ClearSelection>(k, "ClearSelection", kOzmirtMethodAttrFamily);
    AddInstanceMethod<&P::DropSelectionIfElsewhere>(k, "DropSelectionIfElsewhere", kOzmirtMethodAttrFamily);
    AddInstanceMethod<&LastPointerOf>(k, "LastPointer", kOzmirtMethodAttrFamily);
    AddInstanceMethod<&ForgetPointerOf>(k, "ForgetPointer", kOzmirtMethodAttrFamily);
    AddStaticMethod<&P::CopyPointerState>(k, "CopyPointerState", kOzmirtMethodAttrFamily);
    AddStaticMethod<&P::PassesDragThreshold>(k, "PassesDragThreshold", kOzmirtMethodAttrPrivate);
}
} // namespace VirelEngineUI
