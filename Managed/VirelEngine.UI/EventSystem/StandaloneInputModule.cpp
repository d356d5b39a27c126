/*
 * Polls the input source and turns what it reads into events for the hub's current selection and
 * for the objects under the pointers. Process sends the selection its update event, then a move,
 * then submit and cancel, skipping the later navigation steps once a record was used, and after
 * that handles touches or else the mouse. Presses, moves and drags are worked out by the base
 * class. The state kept here is the pair of mouse positions that UpdateModule and ActivateModule
 * write and ShouldActivateModule compares, and the repeat state of SendMove.
 * DeclareStandaloneInputModule registers all this with the managed runtime and needs the base
 * class declared first.
 */
#include "Managed/VirelEngine.UI/EventSystem/StandaloneInputModule.h"

#include "Kits/ozmirt/OzmirtDeclare.h"
#include "Managed/VirelEngine.UI/EventSystem/ManagedCalls.h"
#include "Managed/VirelEngine.UI/EventSystem/UIEventDispatch.h"
#include "Managed/VirelEngine.UI/EventSystem/UIEventHub.h"
#include "Managed/VirelEngine.UI/UIClasses.h"
#include "Managed/VirelEngine/ManagedFieldOffset.h"
#include "Managed/VirelEngine/Mathf.h"
#include "Managed/VirelEngine/ScriptText.h"
#include "Managed/VirelEngine/Time.h"

#include <string>

namespace VirelEngineUI
{
OzmirtClass* StandaloneInputModule::s_Class = nullptr;

using VirelEngine::Mathf;
using VirelEngine::Object;
using S = StandaloneInputModule;

namespace
{

// Stopped while the application has no focus, on the platforms where focus matters.
bool StoppedByFocus(S* self)
{
    // When Require gives false the answer is "not stopped", so Process and ActivateModule go on
    // and test the hub again themselves.
    return managed::Require(self->m_EventHub) && !self->m_EventHub->m_HasFocus && S::IgnoresEventsWithoutFocus();
}

UIEventHub* Hub(S* self)
{
    // The result of Require is not used to leave early, so a null hub can come back from here;
    // Process and ActivateModule return on it.
    managed::Require(self->m_EventHub);
    return self->m_EventHub;
}

// Shared by the axis tests and the scroll test, so that one tolerance decides whether an axis is
// held and whether the wheel moved.
bool ApproximatelyZero(float value)
{
    return Mathf::NearlyEqual(value, 0.0f);
}
} // namespace

void S::Construct(S* self)
{
    PointerInputModuleBase::Construct(self);
    // These names are what the input source is asked for; scripts can replace them through the
    // properties declared below.
    self->m_HorizontalAxisName = ozmirt_string_new("Horizontal");
    self->m_VerticalAxisName = ozmirt_string_new("Vertical");
    self->m_SubmitButtonName = ozmirt_string_new("Submit");
    self->m_CancelButtonName = ozmirt_string_new("Cancel");
    // Ten actions per second makes 0.1 s between repeats; the delay of 0.5 s applies between the
    // first and the second move.
    self->m_ActionsPerSecond = 10.0f;
    self->m_RepeatDelay = 0.5f;
}

bool S::IgnoresEventsWithoutFocus()
{
    // Asked at each call and not cached. For a family outside 1 to 3 a lost focus stops nothing in
    // this module.
    const int32_t family = VirelEngine::SystemInfo::GetOperatingSystemFamily();
    return family == 1 || family == 2 || family == 3;
}

void S::UpdateModule(S* self)
{
    if (StoppedByFocus(self))
        return;
    // The old position must be saved before the new one is read, as ShouldActivateModule takes
    // their difference as the movement. While focus stops the module both stay as they are, so the
    // first update afterwards shows the whole distance moved in between.
    self->m_LastMousePosition = self->m_MousePosition;
    self->m_MousePosition = input::MousePosition(GetInputSource(self));
}

bool S::IsModuleSupported(S* self)
{
    UIInputSource* source = GetInputSource(self);
    // The forced flag comes first, so a forced module counts as supported without the mouse or
    // touch being asked about.
    return self->m_ForceModuleActive || input::MousePresent(source) || input::TouchSupported(source);
}

bool S::ShouldActivateModule(S* self)
{
    // A refusal of the base class is final: not even m_ForceModuleActive overrides it.
    if (!InputModuleBase::ShouldActivateModule(self))
        return false;
    UIInputSource* source = GetInputSource(self);
    // Zero right after ActivateModule, which sets both positions to the same point.
    const Vector2 moved(self->m_MousePosition.x - self->m_LastMousePosition.x,
                        self->m_MousePosition.y - self->m_LastMousePosition.y);
    // Buttons count in the frame they go down, axes as long as they are held. Mouse movement has
    // no threshold: a shift of (1, 0) gives a squared length of 1 and is enough.
    return self->m_ForceModuleActive || input::GetButtonDown(source, self->m_SubmitButtonName) ||
           input::GetButtonDown(source, self->m_CancelButtonName) ||
           !ApproximatelyZero(input::GetAxisRaw(source, self->m_HorizontalAxisName)) ||
           !ApproximatelyZero(input::GetAxisRaw(source, self->m_VerticalAxisName)) || moved.SqrMagnitude() > 0.0f ||
           input::GetMouseButtonDown(source, 0) || input::TouchCount(source) > 0;
}

void S::ActivateModule(S* self)
{
    if (StoppedByFocus(self))
        return;
    UIInputSource* source = GetInputSource(self);
    // Both positions get the current point, so that the distance from a position stored before the
    // activation does not read as movement.
    self->m_MousePosition = input::MousePosition(source);
    self->m_LastMousePosition = self->m_MousePosition;
    UIEventHub* hub = Hub(self);
    if (hub == nullptr)
        return;
    // A selection the hub already has wins over its first-selected object. Object::Equal is used
    // in place of a pointer test so that a destroyed object also counts as none.
    GameObject* selection = hub->m_CurrentSelected;
    if (Object::Equal(selection, nullptr))
        selection = hub->m_FirstSelected;
    UIEventHub::SetSelected(hub, selection, CallMakeEventRecord(self));
}

void S::DeactivateModule(S* self)
{
    // The pointer records go with the selection, but the repeat state of SendMove is left as it
    // was.
    ClearSelection(self);
}

void S::Process(S* self)
{
    if (StoppedByFocus(self))
        return;
    UIEventHub* hub = Hub(self);
    if (hub == nullptr)
        return;
    // Sent even with navigation events off. A receiver that uses this record keeps the move,
    // submit and cancel of the frame from being sent; pointers are processed regardless.
    bool used = SendUpdateSelected(self);
    if (hub->m_NavigationEventsEnabled)
    {
        if (!used)
            used = SendMove(self);
        if (!used)
            SendSubmitAndCancel(self);
    }
    // Touches come first, and their result tells whether the frame had some. The mouse is then
    // skipped, so a finger is not handled twice where the platform reports it as a mouse too.
    if (!ProcessTouches(self) && input::MousePresent(GetInputSource(self)))
        ProcessMouse(self, 0);
}

bool S::SendUpdateSelected(S* self)
{
    UIEventHub* hub = Hub(self);
    if (hub == nullptr || Object::Equal(hub->m_CurrentSelected, nullptr))
        return false;
    UIEventRecord* record = CallMakeEventRecord(self);
    UIEventDispatch::Execute(kIUpdateSelectedReceiver, hub->m_CurrentSelected, record);
    // Read after the dispatch, since the receiver is what sets it.
    return UsableEventRecord::CallGetUsed(record);
}

bool S::SendSubmitAndCancel(S* self)
{
    UIEventHub* hub = Hub(self);
    if (hub == nullptr || Object::Equal(hub->m_CurrentSelected, nullptr))
        return false;
    UIEventRecord* record = CallMakeEventRecord(self);
    UIInputSource* source = GetInputSource(self);
    // Submit and cancel share one record and are tested separately, so both go out if both buttons
    // went down in this frame, even when submit was used. The selection is read again for cancel,
    // which therefore follows a change made by the submit receiver.
    if (input::GetButtonDown(source, self->m_SubmitButtonName))
        UIEventDispatch::Execute(kISubmitReceiver, hub->m_CurrentSelected, record);
    if (input::GetButtonDown(source, self->m_CancelButtonName))
        UIEventDispatch::Execute(kICancelReceiver, hub->m_CurrentSelected, record);
    return UsableEventRecord::CallGetUsed(record);
}

Vector2 S::RawMoveVector(S* self)
{
    UIInputSource* source = GetInputSource(self);
    Vector2 move(input::GetAxisRaw(source, self->m_HorizontalAxisName),
                 input::GetAxisRaw(source, self->m_VerticalAxisName));
    // In the frame the axis goes down its value is widened to a full step, so a raw 0.2 becomes 1
    // and -0.2 becomes -1. A value of 0 matches neither test and stays 0.
    if (input::GetButtonDown(source, self->m_HorizontalAxisName))
    {
        if (move.x < 0.0f)
            move.x = -1.0f;
        if (move.x > 0.0f)
            move.x = 1.0f;
    }
    // Handled apart from the horizontal axis, so pressing both in one frame can give (1, 1).
    if (input::GetButtonDown(source, self->m_VerticalAxisName))
    {
        if (move.y < 0.0f)
            move.y = -1.0f;
        if (move.y > 0.0f)
            move.y = 1.0f;
    }
    return move;
}

bool S::SendMove(S* self)
{
    const float time = VirelEngine::Time::GetUnscaledTime();
    const Vector2 move = RawMoveVector(self);
    if (ApproximatelyZero(move.x) && ApproximatelyZero(move.y))
    {
        // Letting go ends the series. The time and vector of the last move are kept, so an axis
        // that comes back without a button press still waits 1 / m_ActionsPerSecond from that
        // move.
        self->m_ConsecutiveMoves = 0;
        return false;
    }
    UIInputSource* source = GetInputSource(self);
    // A fresh press skips the time check below, which lets quick tapping go faster than the repeat
    // rate.
    const bool fresh = input::GetButtonDown(source, self->m_HorizontalAxisName) ||
                       input::GetButtonDown(source, self->m_VerticalAxisName);
    // Positive when the direction is less than 90 degrees from the last move sent. After (1, 0), a
    // move of (1, 1) gives 1 and is similar, while (0, 1) gives 0 and is not.
    const bool similar = Vector2::Dot(move, self->m_LastMoveVector) > 0.0f;
    if (!fresh)
    {
        // With the defaults, a first move at 2.0 s is followed by the second once 2.5 s has
        // passed, and by the third 0.1 s after that one. A turn to another direction waits just
        // the 0.1 s. With m_ActionsPerSecond at 0 the quotient is infinite, so a held direction
        // stops repeating after its second move.
        const bool allowed = similar && self->m_ConsecutiveMoves == 1
                                 ? time > self->m_PreviousActionTime + self->m_RepeatDelay
                                 : time > self->m_PreviousActionTime + 1.0f / self->m_ActionsPerSecond;
        if (!allowed)
            return false;
    }
    MoveEventRecord* record = CallMakeMoveRecord(self, move.x, move.y, 0.6f);
    if (record == nullptr)
        return false;
    // A record without a direction is not sent and restarts the count, but leaves the last time
    // and vector alone.
    if (record->m_MoveDir != kNavNone)
    {
        UIEventDispatch::Execute(kIMoveReceiver, Hub(self)->m_CurrentSelected, record);
        // A turn restarts the count before it is raised, so it ends at 1 and the repeat delay
        // applies again to the new direction. After four moves right, the first one up leaves 1
        // here, not 5.
        if (!similar)
            self->m_ConsecutiveMoves = 0;
        ++self->m_ConsecutiveMoves;
        // Recorded whether or not a receiver used the move, so an ignored move is also held to the
        // repeat rate.
        self->m_PreviousActionTime = time;
        self->m_LastMoveVector = move;
    }
    else
        self->m_ConsecutiveMoves = 0;
    return UsableEventRecord::CallGetUsed(record);
}

bool S::ProcessTouches(S* self)
{
    return ProcessEachTouch(self);
}

void S::ProcessTouchPress(S* self, PointerEventRecord* record, bool pressed, bool released)
{
    // The final true picks the touch handling, where the hover begins with the press and ends with
    // the release.
    ProcessPressAndRelease(self, record, pressed, released, true);
}

void S::ProcessMousePress(S* self, MouseButtonFrameData* frame)
{
    if (!managed::Require(frame))
        return;
    // The state is split into two flags because one frame can hold both a press and a release. The
    // final false picks the mouse handling, where the cursor goes on hovering after the release.
    ProcessPressAndRelease(self, frame->m_Record, MouseButtonFrameData::PressedThisFrame(frame),
                           MouseButtonFrameData::ReleasedThisFrame(frame), false);
}

void S::ProcessMouse(S* self, int32_t id)
{
    // Goes through the override of the receiver's class, so a script can supply its own table; the
    // id is just passed along.
    MouseButtonTable* table = CallMousePointers(self, id);
    if (!managed::Require(table))
        return;
    MouseButtonFrameData* left = MouseButtonTable::ButtonEntry(table, kPointerLeft)->m_FrameData;
    PointerEventRecord* leftRecord = left->m_Record;
    // Taken before the press is processed, so it names the object the cursor was over when the
    // frame's raycast was made.
    self->m_FocusedObject = leftRecord->m_PointerCurrentRaycast.m_GameObject;
    // The press must come before the drag, which works from the press position and drag target the
    // press leaves in the record.
    ProcessMousePress(self, left);
    CallProcessMove(self, leftRecord);
    CallProcessDrag(self, leftRecord);
    // These buttons get no CallProcessMove: the three records share one cursor, and hovering
    // through the left one alone keeps enter and exit from being sent three times.
    for (int32_t button : {int32_t(kPointerRight), int32_t(kPointerMiddle)})
    {
        MouseButtonFrameData* frame = MouseButtonTable::ButtonEntry(table, button)->m_FrameData;
        ProcessMousePress(self, frame);
        CallProcessDrag(self, frame->m_Record);
    }
    // The squared length makes scrolling in either axis and either direction count.
    if (!ApproximatelyZero(leftRecord->m_ScrollDelta.SqrMagnitude()))
    {
        GameObject* target =
            UIEventDispatch::FindReceiver(kIScrollReceiver, leftRecord->m_PointerCurrentRaycast.m_GameObject);
        UIEventDispatch::ExecuteUpHierarchy(kIScrollReceiver, target, leftRecord);
    }
}

OzmirtString* S::ToString(S* self)
{
    std::string text = "Standalone input module\n";
    text += VirelEngine::ScriptText::Utf8(PointerInputModuleBase::ToString(self));
    return ozmirt_string_new(text.c_str());
}

namespace
{
// One getter for each field named in the template arguments; where Require gives false the result
// is the type's zero value: null, 0 or false.
template <typename T, T S::*Field> T Get(S* self)
{
    return managed::Require(self) ? self->*Field : T{};
}
// Where Require gives false the value is dropped and nothing is written.
template <typename T, T S::*Field> void Set(S* self, T value)
{
    if (managed::Require(self))
        self->*Field = value;
}
// Gives 0 whatever the module is doing; the property is declared without a setter.
int32_t NoInputMode(S*)
{
    return 0;
}
// Body of the managed ProcessMouse overload that takes no id.
void ProcessMouseOfFirst(S* self)
{
    S::ProcessMouse(self, 0);
}
} // namespace

void DeclareStandaloneInputModule(OzmirtImage* image)
{
    using namespace ozmirt;
    using VirelEngine::FieldOffset;
    // Reads the s_Class of the base, and further down those of Vector2 and GameObject, so these
    // must be declared before this runs.
    OzmirtClass* k = S::s_Class =
        DeclareClass(image, kNamespace, "StandaloneInputModule", PointerInputModuleBase::s_Class, sizeof(S));
    if (k == nullptr)
        return;
    managed::SetMenuPath(k, "Event/Standalone Input Module", 0);
    OzmirtType* voidType = TypeOf(CorlibClass("System", "Void"));
    OzmirtType* boolType = TypeOf(CorlibClass("System", "Boolean"));
    OzmirtType* intType = TypeOf(CorlibClass("System", "Int32"));
    OzmirtType* floatType = TypeOf(CorlibClass("System", "Single"));
    OzmirtType* stringType = TypeOf(CorlibClass("System", "String"));
    OzmirtType* vector2 = TypeOf(Vector2::s_Class);
    managed::AddStateField(k, "m_PreviousActionTime", floatType, FieldOffset(&S::m_PreviousActionTime));
    managed::AddStateField(k, "m_LastMoveVector", vector2, FieldOffset(&S::m_LastMoveVector));
    managed::AddStateField(k, "m_ConsecutiveMoves", intType, FieldOffset(&S::m_ConsecutiveMoves));
    managed::AddStateField(k, "m_LastMousePosition", vector2, FieldOffset(&S::m_LastMousePosition));
    managed::AddStateField(k, "m_MousePosition", vector2, FieldOffset(&S::m_MousePosition));
    managed::AddStateField(k, "m_FocusedObject", TypeOf(VirelEngine::GameObject::s_Class),
                           FieldOffset(&S::m_FocusedObject));
    managed::AddStoredField(k, "m_HorizontalAxisName", stringType, FieldOffset(&S::m_HorizontalAxisName));
    managed::AddStoredField(k, "m_VerticalAxisName", stringType, FieldOffset(&S::m_VerticalAxisName));
    managed::AddStoredField(k, "m_SubmitButtonName", stringType, FieldOffset(&S::m_SubmitButtonName));
    managed::AddStoredField(k, "m_CancelButtonName", stringType, FieldOffset(&S::m_CancelButtonName));
    managed::AddStoredField(k, "m_ActionsPerSecond", floatType, FieldOffset(&S::m_ActionsPerSecond));
    managed::AddStoredField(k, "m_RepeatDelay", floatType, FieldOffset(&S::m_RepeatDelay));
    // The extra name lets data stored under it still load into this field.
    managed::AddStoredField(k, "m_ForceModuleActive", boolType, FieldOffset(&S::m_ForceModuleActive),
                            {"m_AllowActivationOnMobileDevice"});
    AddInstanceMethod<&S::Construct>(k, ".ctor", kOzmirtMethodAttrFamily);
    AddInstanceMethodTyped<&Get<OzmirtString*, &S::m_HorizontalAxisName>>(k, "get_horizontalAxisName", stringType, {});
    AddInstanceMethodTyped<&Set<OzmirtString*, &S::m_HorizontalAxisName>>(k, "set_horizontalAxisName", voidType,
                                                                          {stringType});
    AddInstanceMethodTyped<&Get<OzmirtString*, &S::m_VerticalAxisName>>(k, "get_verticalAxisName", stringType, {});
    AddInstanceMethodTyped<&Set<OzmirtString*, &S::m_VerticalAxisName>>(k, "set_verticalAxisName", voidType,
                                                                        {stringType});
    AddInstanceMethodTyped<&Get<OzmirtString*, &S::m_SubmitButtonName>>(k, "get_submitButtonName", stringType, {});
    AddInstanceMethodTyped<&Set<OzmirtString*, &S::m_SubmitButtonName>>(k, "set_submitButtonName", voidType,
                                                                        {stringType});
    AddInstanceMethodTyped<&Get<OzmirtString*, &S::m_CancelButtonName>>(k, "get_cancelButtonName", stringType, {});
    AddInstanceMethodTyped<&Set<OzmirtString*, &S::m_CancelButtonName>>(k, "set_cancelButtonName", voidType,
                                                                        {stringType});
    AddInstanceMethodTyped<&Get<float, &S::m_ActionsPerSecond>>(k, "get_actionsPerSecond", floatType, {});
    AddInstanceMethodTyped<&Set<float, &S::m_ActionsPerSecond>>(k, "set_actionsPerSecond", voidType, {floatType});
    AddInstanceMethodTyped<&Get<float, &S::m_RepeatDelay>>(k, "get_repeatDelay", floatType, {});
    AddInstanceMethodTyped<&Set<float, &S::m_RepeatDelay>>(k, "set_repeatDelay", voidType, {floatType});
    // Both property names work on the same field, so setting one changes what the other returns.
    for (const char* flag : {"forceModuleActive", "allowActivationOnMobileDevice"})
    {
        const std::string getter = std::string("get_") + flag, setter = std::string("set_") + flag;
        AddInstanceMethodTyped<&Get<bool, &S::m_ForceModuleActive>>(k, getter.c_str(), boolType, {});
        AddInstanceMethodTyped<&Set<bool, &S::m_ForceModuleActive>>(k, setter.c_str(), voidType, {boolType});
    }
    AddInstanceMethodTyped<&NoInputMode>(k, "get_inputMode", intType, {});
    using managed::kVirtual;
    // Virtual, so a script class can override them. The helpers declared after them are not, and
    // Process calls those directly in C++, so a script method of the same name does not replace
    // them there.
    AddInstanceMethod<&S::UpdateModule>(k, "UpdateModule", kVirtual);
    AddInstanceMethod<&S::IsModuleSupported>(k, "IsModuleSupported", kVirtual);
    AddInstanceMethod<&S::ShouldActivateModule>(k, "ShouldActivateModule", kVirtual);
    AddInstanceMethod<&S::ActivateModule>(k, "ActivateModule", kVirtual);
    AddInstanceMethod<&S::DeactivateModule>(k, "DeactivateModule", kVirtual);
    AddInstanceMethod<&S::Process>(k, "Process", kVirtual);
    AddInstanceMethod<&S::ToString>(k, "ToString", kVirtual);
    AddStaticMethod<&S::IgnoresEventsWithoutFocus>(k, "IgnoresEventsWithoutFocus", kOzmirtMethodAttrPrivate);
    AddInstanceMethod<&S::SendUpdateSelected>(k, "SendUpdateSelected", kOzmirtMethodAttrFamily);
    AddInstanceMethod<&S::SendMove>(k, "SendMove", kOzmirtMethodAttrFamily);
    AddInstanceMethod<&S::SendSubmitAndCancel>(k, "SendSubmitAndCancel", kOzmirtMethodAttrFamily);
    AddInstanceMethod<&S::RawMoveVector>(k, "RawMoveVector", kOzmirtMethodAttrPrivate);
    AddInstanceMethod<&S::ProcessTouches>(k, "ProcessTouches", kOzmirtMethodAttrPrivate);
    AddInstanceMethod<&S::ProcessTouchPress>(k, "ProcessTouchPress", kOzmirtMethodAttrFamily);
    AddInstanceMethod<&S::ProcessMouse>(k, "ProcessMouse", kOzmirtMethodAttrFamily);
    AddInstanceMethod<&ProcessMouseOfFirst>(k, "ProcessMouse", kOzmirtMethodAttrFamily);
    AddInstanceMethod<&S::ProcessMousePress>(k, "ProcessMousePress", kOzmirtMethodAttrFamily);
}
} // namespace VirelEngineUI
