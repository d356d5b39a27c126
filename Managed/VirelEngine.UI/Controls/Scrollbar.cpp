/*
 * Turns a value and a size into the anchors of a handle, and pointer presses and drags back into a
 * value. Drags, held presses and the script setters meet in SetValue, which stores the clamped raw
 * value, moves the handle through RefreshHandle and raises the event. The raw value is rounded to
 * the steps on reading, in GetValue. RefreshContainer has to run after the handle rect changes,
 * because placing and dragging do nothing without a container. DeclareScrollbar registers the
 * class with the runtime and needs the selectable class to exist.
 */
#include "Managed/VirelEngine.UI/Controls/Scrollbar.h"

#include "Kits/ozmirt/OzmirtClassLibrary.h"
#include "Kits/ozmirt/OzmirtDeclare.h"
#include "Managed/VirelEngine.UI/Controls/AxisValueControl.h"
#include "Managed/VirelEngine.UI/Controls/ControlMembers.h"
#include "Managed/VirelEngine.UI/Controls/SelectableNavigation.h"
#include "Managed/VirelEngine.UI/CoreGraphics/CanvasRebuildQueue.h"
#include "Managed/VirelEngine.UI/EventSystem/EventRecords.h"
#include "Managed/VirelEngine.UI/EventSystem/ManagedCalls.h"
#include "Managed/VirelEngine.UI/EventSystem/UIEventDispatch.h"
#include "Managed/VirelEngine.UI/UIClasses.h"
#include "Managed/VirelEngine/EngineEvent.h"
#include "Managed/VirelEngine/EngineEventTyped.h"
#include "Managed/VirelEngine/GenericAccess.h"
#include "Managed/VirelEngine/ManagedFieldOffset.h"
#include "Managed/VirelEngine/RectTransform.h"
#include "Managed/VirelEngine/Transform.h"
#include "Managed/VirelEngine/UIModule.h"

#include <algorithm>
#include <cmath>
#include <string>

namespace VirelEngineUI
{
OzmirtClass* Scrollbar::s_Class = nullptr;
OzmirtClass* Scrollbar::s_EventClass = nullptr;

namespace
{
using VirelEngine::Object;
using VirelEngine::RectTransform;
using VirelEngine::RectTransformMembers;
using VirelEngine::RectTransformUtility;
using VirelEngine::Vector2;

// Filled by DeclareScrollbar; SetValue raises the event through it.
OzmirtMethod* s_RaiseFloatEvent = nullptr;

using Axis = AxisValueControl<Scrollbar, &Scrollbar::StepSize>;
constexpr auto AxisOf = &Axis::AxisOf;
constexpr auto MayDrag = &Axis::MayDrag;

// Finds where the handle's low corner would lie for this pointer position and divides it by the
// room the handle has to move in. The caller must have checked the record for null.
void UpdateDrag(Scrollbar* self, PointerEventRecord* record)
{
    if (record->m_Button != kPointerLeft || !Object::IsTrue(self->m_ContainerRect))
        return;
    Vector2 local(0.0f, 0.0f);
    if (!RectTransformUtility::ScreenPointToLocalPointInRectangle(
            self->m_ContainerRect, record->m_Position, PointerEventRecord::GetPressEventCamera(record), &local))
        return;
    const VirelEngine::Rect container = RectTransformMembers::GetRect(self->m_ContainerRect);
    const VirelEngine::Rect handle = RectTransformMembers::GetRect(self->m_HandleRect);
    const Vector2 sizeDelta = RectTransformMembers::GetSizeDelta(self->m_HandleRect);
    const Vector2 corner(local.x - self->m_Offset.x - container.m_XMin, local.y - self->m_Offset.y - container.m_YMin);
    // The handle's size less its sizeDelta is the part its anchors span. Half of it leads from the
    // handle's middle, which follows the pointer, to its low corner.
    const Vector2 handleCorner(corner.x - (handle.m_Width - sizeDelta.x) * 0.5f,
                               corner.y - (handle.m_Height - sizeDelta.y) * 0.5f);
    const bool horizontal = Scrollbar::AxisIndex(self) == 0;
    // The room left for the handle: a container 200 wide with a size of 0.25 leaves 150, so a low
    // corner at 75 means a value of 0.5.
    const float span = (horizontal ? container.m_Width : container.m_Height) * (1.0f - self->m_Size);
    // A handle that fills the container cannot move, and the division below would have no meaning.
    if (span <= 0.0f)
        return;
    float value = 0.0f;
    switch (self->m_Direction)
    {
    case kScrollRightward:
        value = handleCorner.x / span;
        break;
    case kScrollLeftward:
        // A reversed bar counts from the far end: a corner at 30 of 150 gives 1 - 0.2, so 0.8.
        value = 1.0f - handleCorner.x / span;
        break;
    case kScrollUpward:
        value = handleCorner.y / span;
        break;
    default:
        value = 1.0f - handleCorner.y / span;
        break;
    }
    // A pointer beyond the container gives a value outside 0..1, which SetValue clamps.
    Scrollbar::SetValue(self, value, true);
}

// The press beside the handle repeated once a frame while it is held.
struct PageRepeat
{
    OzmirtObject header;
    Scrollbar* bar;
    PointerEventRecord* record;
    static inline OzmirtClass* s_Class = nullptr;

    static bool MoveNext(PageRepeat* self)
    {
        // The flag is cleared by OnBeginDrag and OnPointerUp; the repeat notices at its next step,
        // drops the bar's reference to it and ends.
        if (!self->bar->m_IsPointerDownAndNotDragging)
        {
            self->bar->m_PointerDownRepeat = nullptr;
            return false;
        }
        // The result is not used: the repeat goes on while the handle is under the pointer, and
        // pages again if the record's position leaves it.
        Scrollbar::PageTowards(self->bar, self->record);
        return true;
    }
    // Null makes the coroutine wait for the next frame.
    static OzmirtObject* GetCurrent(PageRepeat*) { return nullptr; }
    // Does for both Dispose and Reset, which the interfaces ask for and which have nothing to
    // release or rewind here.
    static void Nothing(PageRepeat*) {}
};

template <typename T, T Scrollbar::*F> T Get(Scrollbar* self)
{
    return self->*F;
}
void SetValueNotifying(Scrollbar* self, float value)
{
    Scrollbar::SetValue(self, value, true);
}
void SetChanged(Scrollbar* self, VirelEngine::Events::ArgumentEvent* event)
{
    self->m_OnValueChanged = event;
}
} // namespace

void Scrollbar::Construct(Scrollbar* self)
{
    self->m_HandleRect = nullptr;
    self->m_Direction = kScrollRightward;
    self->m_Value = 0.0f;
    self->m_Size = 0.2f;
    self->m_NumberOfSteps = 0;
    self->m_OnValueChanged = controls::NewArgumentEvent(s_EventClass);
    self->m_ContainerRect = nullptr;
    self->m_Offset = Vector2(0.0f, 0.0f);
    self->m_PointerDownRepeat = nullptr;
    self->m_IsPointerDownAndNotDragging = false;
    Selectable::Construct(self);
}

int32_t Scrollbar::AxisIndex(Scrollbar* self)
{
    return self->m_Direction == kScrollRightward || self->m_Direction == kScrollLeftward ? 0 : 1;
}

// True when the value 0 lies at the right or top end.
bool Scrollbar::IsReversed(Scrollbar* self)
{
    return self->m_Direction == kScrollLeftward || self->m_Direction == kScrollDownward;
}

float Scrollbar::GetValue(Scrollbar* self)
{
    if (self->m_NumberOfSteps < 2)
        return self->m_Value;
    // Positions are counted from 0 to steps - 1. A raw 0.5 with 2 steps sits exactly between 0 and
    // 1 and goes to 0, the even one. A single step would make this divisor zero, which is why the
    // raw value is returned above.
    const float steps = float(self->m_NumberOfSteps - 1);
    return std::nearbyint(self->m_Value * steps) / steps;
}

float Scrollbar::StepSize(Scrollbar* self)
{
    // One step is exactly one position, 0.25 with 5 steps; a bar without steps moves by a tenth.
    return self->m_NumberOfSteps >= 2 ? 1.0f / float(self->m_NumberOfSteps - 1) : 0.1f;
}

void Scrollbar::SetValue(Scrollbar* self, float input, bool notify)
{
    const float old = self->m_Value;
    // std::clamp lets a NaN through, so it is turned into 0 first.
    self->m_Value = std::isnan(input) ? 0.0f : std::clamp(input, 0.0f, 1.0f);
    const float stepped = GetValue(self);
    // The raw value is already stored at this point, even when nothing is moved or reported.
    if (old == stepped)
        return;
    // Before the report, so a listener finds the handle in its new place.
    RefreshHandle(self);
    if (!notify)
        return;
    float value = stepped;
    controls::Report(self, "Scrollbar.value", s_RaiseFloatEvent, self->m_OnValueChanged, &value);
}

void Scrollbar::SetSize(Scrollbar* self, float size)
{
    const float clamped = std::isnan(size) ? 0.0f : std::clamp(size, 0.0f, 1.0f);
    if (self->m_Size == clamped)
        return;
    self->m_Size = clamped;
    RefreshHandle(self);
}

void Scrollbar::SetNumberOfSteps(Scrollbar* self, int32_t steps)
{
    if (self->m_NumberOfSteps == steps)
        return;
    self->m_NumberOfSteps = steps;
    // Applies the raw value anew under the new steps, which reports a reading that differs from
    // it: a raw 0.6 with 3 steps reports 0.5.
    SetValue(self, self->m_Value, true);
    // Needed besides SetValue, which stops early when the new reading equals the raw value. A raw
    // 0.5 shown at 0 with 2 steps reads 0.5 with 3, so only this call moves the handle.
    RefreshHandle(self);
}

void Scrollbar::SetDirection(Scrollbar* self, int32_t direction)
{
    if (self->m_Direction == direction)
        return;
    self->m_Direction = direction;
    RefreshHandle(self);
}

void Scrollbar::ChangeDirection(Scrollbar* self, int32_t direction, bool includeRectLayouts)
{
    // Read before SetDirection overwrites the direction; the layout change needs both the old and
    // the new.
    const int32_t oldAxis = AxisIndex(self);
    const bool oldReversed = IsReversed(self);
    SetDirection(self, direction);
    if (includeRectLayouts)
        controls::FollowDirectionChange(self, oldAxis, oldReversed, AxisIndex(self), IsReversed(self));
}

void Scrollbar::SetHandleRect(Scrollbar* self, RectTransform* rect)
{
    // Two references can compare equal although one is null and the other is not. The second test
    // lets such a rect replace a handle that is truly null instead of dropping it.
    if (Object::Equal(self->m_HandleRect, rect) && (self->m_HandleRect != nullptr || rect == nullptr))
        return;
    self->m_HandleRect = rect;
    RefreshContainer(self);
    RefreshHandle(self);
}

void Scrollbar::RefreshContainer(Scrollbar* self)
{
    // Cleared first, so a handle that is missing or has no parent leaves no container behind.
    self->m_ContainerRect = nullptr;
    if (!Object::IsTrue(self->m_HandleRect))
        return;
    VirelEngine::Transform* parent =
        VirelEngine::Transform::GetParent(VirelEngine::Component::GetTransform(self->m_HandleRect));
    if (parent != nullptr)
        self->m_ContainerRect = VirelEngine::GetComponent<RectTransform>(parent);
}

void Scrollbar::RefreshHandle(Scrollbar* self)
{
    if (!Object::IsTrue(self->m_ContainerRect) || !Object::IsTrue(self->m_HandleRect))
        return;
    // The axis across the bar keeps 0 to 1, so the handle's anchors span the whole container
    // there, also after a change of axis.
    Vector2 min(0.0f, 0.0f), max(1.0f, 1.0f);
    // The handle can travel over what its size leaves free. Value 0.25 with size 0.2 gives 0.2, so
    // the anchors are 0.2 and 0.4, or 0.6 and 0.8 when reversed.
    const float movement = GetValue(self) * (1.0f - self->m_Size);
    const int32_t a = AxisIndex(self);
    if (IsReversed(self))
    {
        AxisOf(min, a) = 1.0f - movement - self->m_Size;
        AxisOf(max, a) = 1.0f - movement;
    }
    else
    {
        AxisOf(min, a) = movement;
        AxisOf(max, a) = movement + self->m_Size;
    }
    RectTransformMembers::SetAnchorMin(self->m_HandleRect, min);
    RectTransformMembers::SetAnchorMax(self->m_HandleRect, max);
}

bool Scrollbar::PageTowards(Scrollbar* self, PointerEventRecord* record)
{
    if (!Object::IsTrue(self->m_HandleRect) ||
        RectTransformUtility::RectangleContainsScreenPoint(self->m_HandleRect, record->m_Position,
                                                           PointerEventRecord::GetEnterEventCamera(record)))
        return false;
    Vector2 local(0.0f, 0.0f);
    if (!RectTransformUtility::ScreenPointToLocalPointInRectangle(
            self->m_HandleRect, record->m_Position, PointerEventRecord::GetPressEventCamera(record), &local))
        return false;
    // Measured from the handle's pivot, so the sign tells on which side of it the press lies.
    const float along = AxisOf(local, AxisIndex(self));
    // Reversing the bar swaps the sides: a press left of the handle lowers a rightward bar and
    // raises a leftward one.
    const bool lower = (along < 0.0f) != IsReversed(self);
    SetValue(self, lower ? GetValue(self) - self->m_Size : GetValue(self) + self->m_Size, true);
    return true;
}

void Scrollbar::OnBeginDrag(Scrollbar* self, PointerEventRecord* record)
{
    // Before the checks below, so that a drag ends the paging even when it does not move the
    // handle.
    self->m_IsPointerDownAndNotDragging = false;
    if (!managed::Require(record) || !MayDrag(self, record) || !Object::IsTrue(self->m_ContainerRect))
        return;
    // Stays zero when the drag starts beside the handle, which then centres itself on the pointer.
    self->m_Offset = Vector2(0.0f, 0.0f);
    if (!RectTransformUtility::RectangleContainsScreenPoint(self->m_HandleRect, record->m_Position,
                                                            PointerEventRecord::GetEnterEventCamera(record)))
        return;
    Vector2 local(0.0f, 0.0f);
    if (RectTransformUtility::ScreenPointToLocalPointInRectangle(
            self->m_HandleRect, record->m_Position, PointerEventRecord::GetPressEventCamera(record), &local))
    {
        const VirelEngine::Rect handle = RectTransformMembers::GetRect(self->m_HandleRect);
        // The grab point relative to the middle of the handle, which UpdateDrag takes off the
        // pointer so that the handle does not jump: a handle from -20 to 20 grabbed at 5 gives 5.
        self->m_Offset = Vector2(local.x - (handle.m_XMin + handle.m_Width * 0.5f),
                                 local.y - (handle.m_YMin + handle.m_Height * 0.5f));
    }
}

void Scrollbar::OnDrag(Scrollbar* self, PointerEventRecord* record)
{
    if (managed::Require(record) && MayDrag(self, record) && Object::IsTrue(self->m_ContainerRect))
        UpdateDrag(self, record);
}

void Scrollbar::OnPointerDown(Scrollbar* self, PointerEventRecord* record)
{
    if (!managed::Require(record) || !MayDrag(self, record))
        return;
    Selectable::OnPointerDown(self, record);
    // Set before the coroutine starts, because MoveNext ends at once without it.
    self->m_IsPointerDownAndNotDragging = true;
    auto* repeat = reinterpret_cast<PageRepeat*>(ozmirt_object_new(PageRepeat::s_Class));
    // Without the repeat object the press still counts, only without paging.
    if (repeat == nullptr)
        return;
    repeat->bar = self;
    repeat->record = record;
    self->m_PointerDownRepeat = &repeat->header;
    VirelEngine::MonoBehaviour::StartCoroutine(self, &repeat->header);
}

void Scrollbar::OnPointerUp(Scrollbar* self, PointerEventRecord* record)
{
    Selectable::OnPointerUp(self, record);
    // No test of the button, so the release of another one ends the paging too.
    self->m_IsPointerDownAndNotDragging = false;
}

void Scrollbar::OnEnable(Scrollbar* self)
{
    Selectable::OnEnable(self);
    RefreshContainer(self);
    SetValue(self, self->m_Value, false);
    // SetValue leaves the handle alone when the stored value reads the same, so the handle is
    // placed here in any case.
    RefreshHandle(self);
}

void Scrollbar::OnDisable(Scrollbar* self)
{
    Selectable::OnDisable(self);
}

void Scrollbar::OnRectTransformDimensionsChange(Scrollbar* self)
{
    if (UIComponentBase::CallIsActive(self))
        RefreshHandle(self);
}

void DeclareScrollbar(OzmirtImage* image)
{
    using namespace ozmirt;
    using managed::kVirtual;
    using VirelEngine::FieldOffset;
    using S = Scrollbar;
    OzmirtClass* selectable = Selectable::s_Class;
    if (selectable == nullptr)
        return;
    OzmirtType* voidType = TypeOf(CorlibClass("System", "Void"));
    OzmirtType* intType = TypeOf(CorlibClass("System", "Int32"));
    OzmirtClass* floatClass = CorlibClass("System", "Single");
    OzmirtType* floatType = TypeOf(floatClass);
    // The event class comes first, since a field and two accessors below are typed with it.
    OzmirtClass* event = S::s_EventClass =
        controls::DeclareArgumentEvent(image, "ScrollbarChangedEvent", floatClass, &s_RaiseFloatEvent);
    OzmirtClass* k = S::s_Class = DeclareClass(image, kNamespace, "Scrollbar", selectable, sizeof(S));
    if (event == nullptr || k == nullptr)
        return;
    OzmirtType* eventType = TypeOf(event);
    OzmirtType* rectType = TypeOf(VirelEngine::RectTransform::s_Class);
    OzmirtType* pointerType = TypeOf(PointerEventRecord::s_Class);

    managed::SetMenuPath(k, "UI/Scrollbar", 34);
    managed::RequireComponents(k, VirelEngine::RectTransform::s_Class);
    managed::AddStoredField(k, "m_HandleRect", rectType, FieldOffset(&S::m_HandleRect));
    managed::AddStoredField(k, "m_Direction", intType, FieldOffset(&S::m_Direction));
    managed::AddStoredField(k, "m_Value", floatType, FieldOffset(&S::m_Value));
    managed::AddStoredField(k, "m_Size", floatType, FieldOffset(&S::m_Size));
    managed::AddStoredField(k, "m_NumberOfSteps", intType, FieldOffset(&S::m_NumberOfSteps));
    managed::AddStoredField(k, "m_OnValueChanged", eventType, FieldOffset(&S::m_OnValueChanged));
    // State rather than stored data: OnEnable looks the container up again, and a repeat starts
    // with a press.
    managed::AddStateField(k, "m_ContainerRect", rectType, FieldOffset(&S::m_ContainerRect));
    managed::AddStateField(k, "m_PointerDownRepeat", TypeOf(CorlibClass("System.Collections", "IEnumerator")),
                           FieldOffset(&S::m_PointerDownRepeat));
    // The former names are registered under a class's own name, so the bar does it again for the
    // fields it inherits.
    RegisterSelectableFormerNames(k);

    AddInstanceMethod<&S::Construct>(k, ".ctor");
    AddInstanceMethodTyped<&S::GetValue>(k, "get_value", floatType, {});
    AddInstanceMethodTyped<&SetValueNotifying>(k, "set_value", voidType, {floatType});
    AddInstanceMethodTyped<&SetValueNotifying>(k, "SetValue", voidType, {floatType});
    AddInstanceMethodTyped<&Get<float, &S::m_Size>>(k, "get_size", floatType, {});
    AddInstanceMethodTyped<&S::SetSize>(k, "set_size", voidType, {floatType});
    AddInstanceMethodTyped<&Get<int32_t, &S::m_NumberOfSteps>>(k, "get_numberOfSteps", intType, {});
    AddInstanceMethodTyped<&S::SetNumberOfSteps>(k, "set_numberOfSteps", voidType, {intType});
    AddInstanceMethodTyped<&Get<int32_t, &S::m_Direction>>(k, "get_direction", intType, {});
    AddInstanceMethodTyped<&S::SetDirection>(k, "set_direction", voidType, {intType});
    AddInstanceMethodTyped<&S::ChangeDirection>(k, "ChangeDirection", voidType,
                                                {intType, TypeOf(CorlibClass("System", "Boolean"))});
    AddInstanceMethodTyped<&Get<RectTransform*, &S::m_HandleRect>>(k, "get_handleRect", rectType, {});
    AddInstanceMethodTyped<&S::SetHandleRect>(k, "set_handleRect", voidType, {rectType});
    AddInstanceMethodTyped<&Get<VirelEngine::Events::ArgumentEvent*, &S::m_OnValueChanged>>(k, "get_onValueChanged",
                                                                                            eventType, {});
    AddInstanceMethodTyped<&SetChanged>(k, "set_onValueChanged", voidType, {eventType});

    AddInstanceMethodTyped<&S::OnBeginDrag>(k, "OnBeginDrag", voidType, {pointerType}, kVirtual);
    AddInstanceMethodTyped<&S::OnPointerDown>(k, "OnPointerDown", voidType, {pointerType}, kVirtual);
    AddInstanceMethodTyped<&S::OnPointerUp>(k, "OnPointerUp", voidType, {pointerType}, kVirtual);
    Axis::Declare(k, true);

    OzmirtClass* objectClass = CorlibClass("System", "Object");
    if (OzmirtClass* repeat = PageRepeat::s_Class =
            DeclareClass(image, kNamespace, "ScrollbarPageRepeat", objectClass, sizeof(PageRepeat)))
    {
        // Public and virtual, as methods that implement an interface have to be.
        const uint32_t interfaceMethod = kOzmirtMethodAttrPublic | kOzmirtMethodAttrVirtual;
        AddInterface(repeat, CorlibClass("System.Collections", "IEnumerator"));
        if (OzmirtClass* disposable = CorlibClass("System", "IDisposable"))
            AddInterface(repeat, disposable);
        AddField(repeat, "bar", TypeOf(k), offsetof(PageRepeat, bar), kOzmirtFieldAttrPrivate);
        AddField(repeat, "record", pointerType, offsetof(PageRepeat, record), kOzmirtFieldAttrPrivate);
        AddInstanceMethod<&PageRepeat::MoveNext>(repeat, "MoveNext", interfaceMethod);
        AddInstanceMethodTyped<&PageRepeat::GetCurrent>(repeat, "get_Current", TypeOf(objectClass), {},
                                                        interfaceMethod);
        AddInstanceMethod<&PageRepeat::Nothing>(repeat, "Dispose", interfaceMethod);
        AddInstanceMethod<&PageRepeat::Nothing>(repeat, "Reset", interfaceMethod);
    }
}
} // namespace VirelEngineUI
