/*
 * Holds a number within a range and shows it through the anchors of a fill part and a handle part.
 * Setters and drags all end in SetValue, which conforms the number, stores it, redraws and then
 * reports the change; a drag first becomes a fraction of the container's length. Drawing and
 * dragging rely on the parent rects cached by RefreshReferences, so that must run after a part
 * changes and before ApplyVisuals. Animation writes the fields directly and has its own path,
 * which works out the former value from what the parts still show. DeclareSlider registers the
 * class and needs Selectable's class to exist.
 */
#include "Managed/VirelEngine.UI/Controls/Slider.h"

#include "Kits/ozmirt/OzmirtClassLibrary.h"
#include "Kits/ozmirt/OzmirtDeclare.h"
#include "Managed/VirelEngine.UI/Controls/AxisValueControl.h"
#include "Managed/VirelEngine.UI/Controls/ControlMembers.h"
#include "Managed/VirelEngine.UI/Controls/FieldChangeHelpers.h"
#include "Managed/VirelEngine.UI/Controls/SelectableNavigation.h"
#include "Managed/VirelEngine.UI/CoreGraphics/CanvasRebuildQueue.h"
#include "Managed/VirelEngine.UI/CoreGraphics/Image.h"
#include "Managed/VirelEngine.UI/EventSystem/EventRecords.h"
#include "Managed/VirelEngine.UI/EventSystem/ManagedCalls.h"
#include "Managed/VirelEngine.UI/EventSystem/UIEventDispatch.h"
#include "Managed/VirelEngine.UI/UIClasses.h"
#include "Managed/VirelEngine/EngineEvent.h"
#include "Managed/VirelEngine/EngineEventTyped.h"
#include "Managed/VirelEngine/GenericAccess.h"
#include "Managed/VirelEngine/ManagedFieldOffset.h"
#include "Managed/VirelEngine/Mathf.h"
#include "Managed/VirelEngine/RectTransform.h"
#include "Managed/VirelEngine/Transform.h"
#include "Managed/VirelEngine/UIModule.h"
#include "Runtime/Scripting/ManagedRuntime.h"

#include <algorithm>
#include <cmath>
#include <string>

namespace VirelEngineUI
{
OzmirtClass* Slider::s_Class = nullptr;
// Construct makes the change event from this class, so DeclareSlider must have run before a slider
// is constructed.
OzmirtClass* Slider::s_EventClass = nullptr;

namespace
{
using VirelEngine::Object;
using VirelEngine::RectTransform;
using VirelEngine::RectTransformMembers;
using VirelEngine::Vector2;

// Filled by DeclareSlider along with the event class, and used by Notify to raise the event.
OzmirtMethod* s_RaiseFloatEvent = nullptr;

// The event gets the address of this call's own copy, so a listener that sets the slider again
// does not alter the number being reported.
void Notify(Slider* self, float value)
{
    controls::Report(self, "Slider.value", s_RaiseFloatEvent, self->m_OnValueChanged, &value);
}

// The nearest whole number, halves to the even one.
float RoundHalfEven(float v)
{
    // nearbyint follows the current floating-point rounding mode, and the default one gives the
    // halves rule: 2.5 becomes 2 and 3.5 becomes 4.
    return std::nearbyint(v);
}

// Null both for a root transform and for a parent that has no RectTransform.
RectTransform* ParentRect(VirelEngine::Transform* transform)
{
    VirelEngine::Transform* parent = VirelEngine::Transform::GetParent(transform);
    return parent != nullptr ? VirelEngine::GetComponent<RectTransform>(parent) : nullptr;
}

using Axis = AxisValueControl<Slider, &Slider::KeyStep>;
// AxisOf yields a reference to the component picked by the axis index, which is why ApplyVisuals
// can assign through it.
constexpr auto AxisOf = &Axis::AxisOf;
constexpr auto MayDrag = &Axis::MayDrag;

// SetValue is overloaded, so its address alone would be ambiguous as a template argument in
// DeclareSlider. This gives the managed setters one plain function.
void SetValueNotifying(Slider* self, float value)
{
    Slider::SetValue(self, value, true);
}

template <typename T, T Slider::*F> T Get(Slider* self)
{
    return self->*F;
}
VirelEngine::Events::ArgumentEvent* GetChanged(Slider* self)
{
    return self->m_OnValueChanged;
}
void SetChanged(Slider* self, VirelEngine::Events::ArgumentEvent* event)
{
    self->m_OnValueChanged = event;
}
} // namespace

void Slider::Construct(Slider* self)
{
    self->m_FillRect = nullptr;
    self->m_HandleRect = nullptr;
    self->m_Direction = kSliderRightward;
    self->m_MinValue = 0.0f;
    self->m_MaxValue = 1.0f;
    self->m_WholeNumbers = false;
    self->m_Value = 0.0f;
    self->m_OnValueChanged = controls::NewArgumentEvent(s_EventClass);
    self->m_FillImage = nullptr;
    self->m_FillTransform = nullptr;
    self->m_FillContainerRect = nullptr;
    self->m_HandleTransform = nullptr;
    self->m_HandleContainerRect = nullptr;
    self->m_Offset = Vector2(0.0f, 0.0f);
    Selectable::Construct(self);
}

// 0 stands for x and 1 for y. A direction that is neither rightward nor leftward counts as
// vertical.
int32_t Slider::AxisIndex(Slider* self)
{
    return self->m_Direction == kSliderRightward || self->m_Direction == kSliderLeftward ? 0 : 1;
}

// Reversed means that the value grows towards the left or the bottom, against the direction in
// which anchors grow.
bool Slider::IsReversed(Slider* self)
{
    return self->m_Direction == kSliderLeftward || self->m_Direction == kSliderDownward;
}

float Slider::ConformValue(Slider* self, float value)
{
    // std::clamp requires its upper bound not to be below the lower one, so the maximum is raised
    // to the minimum when the two are crossed. With a minimum of 5 and a maximum of 2, every
    // number becomes 5.
    value = std::clamp(value, self->m_MinValue, std::max(self->m_MinValue, self->m_MaxValue));
    // NaN fails every comparison, so it passes through the clamp unchanged and is caught by this
    // negated test.
    if (!(value >= self->m_MinValue))
        value = self->m_MinValue; // NaN
    return self->m_WholeNumbers ? RoundHalfEven(value) : value;
}

float Slider::GetValue(Slider* self)
{
    // Rounds on reading too, since the stored field can be filled without passing through
    // SetValue.
    return self->m_WholeNumbers ? RoundHalfEven(self->m_Value) : self->m_Value;
}

void Slider::SetValue(Slider* self, float value)
{
    SetValue(self, value, true);
}

void Slider::SetValue(Slider* self, float value, bool notify)
{
    const float conformed = ConformValue(self, value);
    // The comparison uses the conformed number, so setting 7 on a 0 to 1 slider that already
    // stands at 1 neither redraws nor reports.
    if (self->m_Value == conformed)
        return;
    self->m_Value = conformed;
    // Store and redraw come before the report, so a listener finds the slider settled. One that
    // sets the same number again stops at the test above, which ends the recursion.
    ApplyVisuals(self);
    if (notify)
        Notify(self, conformed);
}

float Slider::GetValueFraction(Slider* self)
{
    // Bounds that nearly coincide would make the division below meaningless, so such a range reads
    // as its start.
    if (VirelEngine::Mathf::NearlyEqual(self->m_MinValue, self->m_MaxValue))
        return 0.0f;
    return std::clamp((GetValue(self) - self->m_MinValue) / (self->m_MaxValue - self->m_MinValue), 0.0f, 1.0f);
}

void Slider::SetValueFraction(Slider* self, float fraction)
{
    // On a range of 10 to 20 a fraction of 0.25 gives 12.5, which a whole-number slider then
    // stores as 12. A change made this way is reported.
    SetValue(self, self->m_MinValue + (self->m_MaxValue - self->m_MinValue) * std::clamp(fraction, 0.0f, 1.0f));
}

float Slider::KeyStep(Slider* self)
{
    // The step handed to AxisValueControl as a template argument. A 0 to 10 slider steps by 1 in
    // either mode, a 0 to 1 slider by 0.1 unless it holds whole numbers.
    return self->m_WholeNumbers ? 1.0f : (self->m_MaxValue - self->m_MinValue) * 0.1f;
}

void Slider::SetMinValue(Slider* self, float value)
{
    if (!FieldChangeHelpers::SetIfChanged(self->m_MinValue, value))
        return;
    // Fits the current value to the new bound and reports it if it had to move.
    SetValue(self, self->m_Value, true);
    // Needed even when the value stays, because SetValue then returns without drawing although the
    // fraction has changed: with a value of 0.5 and a maximum of 1, moving the minimum from 0 to
    // -1 takes the fraction from 0.5 to 0.75.
    ApplyVisuals(self);
}

void Slider::SetMaxValue(Slider* self, float value)
{
    if (!FieldChangeHelpers::SetIfChanged(self->m_MaxValue, value))
        return;
    // Lowering the maximum below the value pulls it along: 0.8 with a new maximum of 0.5 becomes
    // 0.5, and the change is reported.
    SetValue(self, self->m_Value, true);
    ApplyVisuals(self);
}

void Slider::SetWholeNumbers(Slider* self, bool whole)
{
    if (!FieldChangeHelpers::SetIfChanged(self->m_WholeNumbers, whole))
        return;
    // Turning the option on rounds the stored value and reports a change. The fraction lost is not
    // restored when it is turned off again.
    SetValue(self, self->m_Value, true);
    ApplyVisuals(self);
}

void Slider::SetDirection(Slider* self, int32_t direction)
{
    // Only the anchors follow the new direction here; ChangeDirection can adapt the rect layouts
    // as well.
    if (FieldChangeHelpers::SetIfChanged(self->m_Direction, direction))
        ApplyVisuals(self);
}

void Slider::SetFillRect(Slider* self, RectTransform* rect)
{
    if (!FieldChangeHelpers::SetIfChanged(self->m_FillRect, rect))
        return;
    // The cached container and image belong to the former part, so they are looked up again before
    // drawing.
    RefreshReferences(self);
    ApplyVisuals(self);
}

void Slider::SetHandleRect(Slider* self, RectTransform* rect)
{
    if (!FieldChangeHelpers::SetIfChanged(self->m_HandleRect, rect))
        return;
    RefreshReferences(self);
    ApplyVisuals(self);
}

void Slider::ChangeDirection(Slider* self, int32_t direction, bool includeRectLayouts)
{
    // Both facts are derived from m_Direction, so they have to be read before SetDirection
    // overwrites it.
    const int32_t oldAxis = AxisIndex(self);
    const bool oldReversed = IsReversed(self);
    SetDirection(self, direction);
    if (includeRectLayouts)
        controls::FollowDirectionChange(self, oldAxis, oldReversed, AxisIndex(self), IsReversed(self));
}

void Slider::RefreshReferences(Slider* self)
{
    if (Object::IsTrue(self->m_FillRect))
    {
        self->m_FillTransform = VirelEngine::Component::GetTransform(self->m_FillRect);
        self->m_FillImage = VirelEngine::GetComponent<Image>(self->m_FillRect);
        if (VirelEngine::Transform::GetParent(self->m_FillTransform) != nullptr)
            self->m_FillContainerRect = ParentRect(self->m_FillTransform);
    }
    else
    {
        // A null container makes ApplyVisuals skip the fill, and DragTo cannot fall back on it.
        self->m_FillContainerRect = nullptr;
        self->m_FillImage = nullptr;
    }
    if (Object::IsTrue(self->m_HandleRect))
    {
        self->m_HandleTransform = VirelEngine::Component::GetTransform(self->m_HandleRect);
        if (VirelEngine::Transform::GetParent(self->m_HandleTransform) != nullptr)
            self->m_HandleContainerRect = ParentRect(self->m_HandleTransform);
    }
    else
        self->m_HandleContainerRect = nullptr;
}

void Slider::ApplyVisuals(Slider* self)
{
    const float f = GetValueFraction(self);
    const int32_t a = AxisIndex(self);
    if (Object::IsTrue(self->m_FillContainerRect) && Object::IsTrue(self->m_FillRect))
    {
        // The part starts out stretched over its whole container, and only the slider's axis is
        // narrowed. At a fraction of 0.25 a rightward fill spans anchors 0 to 0.25 and a leftward
        // one 0.75 to 1. An image in filled mode keeps the full stretch and shows the fraction
        // through its own fill instead.
        Vector2 min(0.0f, 0.0f), max(1.0f, 1.0f);
        if (Object::IsTrue(self->m_FillImage) && Image::GetDrawMode(self->m_FillImage) == kImageFilled)
            Image::SetFillFraction(self->m_FillImage, f);
        else if (IsReversed(self))
            AxisOf(min, a) = 1.0f - f;
        else
            AxisOf(max, a) = f;
        RectTransformMembers::SetAnchorMin(self->m_FillRect, min);
        RectTransformMembers::SetAnchorMax(self->m_FillRect, max);
    }
    if (Object::IsTrue(self->m_HandleContainerRect) && Object::IsTrue(self->m_HandleRect))
    {
        Vector2 min(0.0f, 0.0f), max(1.0f, 1.0f);
        // Both anchors get the same position along the axis, so the handle keeps its own length
        // there and only moves. At a fraction of 0.25 a leftward slider puts it at 0.75.
        const float g = IsReversed(self) ? 1.0f - f : f;
        AxisOf(min, a) = g;
        AxisOf(max, a) = g;
        RectTransformMembers::SetAnchorMin(self->m_HandleRect, min);
        RectTransformMembers::SetAnchorMax(self->m_HandleRect, max);
    }
}

void Slider::DragTo(Slider* self, PointerEventRecord* record, VirelEngine::Camera* camera)
{
    // The handle's container sets the length of travel; the fill's container serves sliders
    // without a handle.
    RectTransform* r =
        Object::IsTrue(self->m_HandleContainerRect) ? self->m_HandleContainerRect : self->m_FillContainerRect;
    const int32_t a = AxisIndex(self);
    if (!Object::IsTrue(r))
        return;
    const VirelEngine::Rect rect = RectTransformMembers::GetRect(r);
    const float size = a == 0 ? rect.m_Width : rect.m_Height;
    // Written as a negated test so that NaN is refused along with zero and negative sizes, before
    // the division below.
    if (!(size > 0.0f))
        return;
    Vector2 p(0.0f, 0.0f);
    if (!VirelEngine::RectTransformUtility::ScreenPointToLocalPointInRectangle(r, record->m_Position, camera, &p))
        return;
    // The local point is measured from the rect's pivot. Subtracting the rect's minimum measures
    // it from the lower left corner, and subtracting the offset keeps the handle at the spot where
    // it was grabbed.
    p = Vector2(p.x - rect.m_XMin - self->m_Offset.x, p.y - rect.m_YMin - self->m_Offset.y);
    // With a minimum of -50, a width of 100, a local x of 0 and an offset of 5 this gives 45 / 100
    // = 0.45, or 0.55 on a leftward slider. Points beyond the ends stop at 0 or 1.
    const float t = std::clamp(AxisOf(p, a) / size, 0.0f, 1.0f);
    SetValueFraction(self, IsReversed(self) ? 1.0f - t : t);
}

void Slider::OnPointerDown(Slider* self, PointerEventRecord* record)
{
    if (!managed::Require(record) || !MayDrag(self, record))
        return;
    Selectable::OnPointerDown(self, record);
    // Cleared on each accepted press; otherwise the offset of an earlier handle grab would shift a
    // press on the track.
    self->m_Offset = Vector2(0.0f, 0.0f);
    if (Object::IsTrue(self->m_HandleContainerRect) &&
        VirelEngine::RectTransformUtility::RectangleContainsScreenPoint(
            self->m_HandleRect, record->m_Position, PointerEventRecord::GetEnterEventCamera(record)))
    {
        // A press on the handle records where it was grabbed and leaves the value alone, so the
        // handle does not jump under the pointer. If the conversion fails, the offset stays zero.
        Vector2 local(0.0f, 0.0f);
        if (VirelEngine::RectTransformUtility::ScreenPointToLocalPointInRectangle(
                self->m_HandleRect, record->m_Position, PointerEventRecord::GetPressEventCamera(record), &local))
            self->m_Offset = local;
        return;
    }
    // A press beside the handle moves the value to the pointer at once.
    DragTo(self, record, PointerEventRecord::GetPressEventCamera(record));
}

void Slider::OnDrag(Slider* self, PointerEventRecord* record)
{
    // Uses the press camera, as the grab offset did, so both are measured through the same view.
    if (managed::Require(record) && MayDrag(self, record))
        DragTo(self, record, PointerEventRecord::GetPressEventCamera(record));
}

void Slider::OnEnable(Slider* self)
{
    Selectable::OnEnable(self);
    // The containers are looked up before anything is drawn, since both SetValue and ApplyVisuals
    // depend on them.
    RefreshReferences(self);
    // Fits a loaded value to the range without raising the event. The explicit redraw after it
    // covers the case where the value was already fitting and SetValue returned early.
    SetValue(self, self->m_Value, false);
    ApplyVisuals(self);
}

void Slider::OnDisable(Slider* self)
{
    Selectable::OnDisable(self);
}

void Slider::OnRectTransformDimensionsChange(Slider* self)
{
    // An inactive slider is skipped here; OnEnable looks up the references and draws it later.
    if (UIComponentBase::CallIsActive(self))
        ApplyVisuals(self);
}

void Slider::OnDidApplyAnimationProperties(Slider* self)
{
    // Animation has already overwritten m_Value, so SetValue could not tell whether it changed.
    // The number is conformed in place, and the parts, not yet redrawn, supply the former
    // fraction.
    self->m_Value = ConformValue(self, self->m_Value);
    // This starting value stands when there is no part to read; the comparison at the end then
    // finds no difference and nothing is reported.
    float old = GetValueFraction(self);
    const int32_t a = AxisIndex(self);
    if (Object::IsTrue(self->m_FillContainerRect) && Object::IsTrue(self->m_FillRect))
    {
        if (Object::IsTrue(self->m_FillImage) && Image::GetDrawMode(self->m_FillImage) == kImageFilled)
            old = self->m_FillImage->m_FillFraction;
        else
        {
            Vector2 min = RectTransformMembers::GetAnchorMin(self->m_FillRect);
            Vector2 max = RectTransformMembers::GetAnchorMax(self->m_FillRect);
            // The inverse of the mapping in ApplyVisuals: a reversed fill keeps its fraction in
            // the minimum anchor, so an anchor of 0.75 reads as 0.25.
            old = IsReversed(self) ? 1.0f - AxisOf(min, a) : AxisOf(max, a);
        }
    }
    else if (Object::IsTrue(self->m_HandleContainerRect) && Object::IsTrue(self->m_HandleRect))
    {
        Vector2 min = RectTransformMembers::GetAnchorMin(self->m_HandleRect);
        old = IsReversed(self) ? 1.0f - AxisOf(min, a) : AxisOf(min, a);
    }
    // Redrawing must wait until the old fraction has been read, because it overwrites the anchors
    // and the fill it was read from.
    ApplyVisuals(self);
    if (old != GetValueFraction(self))
        Notify(self, self->m_Value);
}

void DeclareSlider(OzmirtImage* image)
{
    using namespace ozmirt;
    using managed::kVirtual;
    using VirelEngine::FieldOffset;
    using S = Slider;
    // The base class has to be declared first; without it nothing is registered and both class
    // pointers stay null.
    OzmirtClass* selectable = Selectable::s_Class;
    if (selectable == nullptr)
        return;
    OzmirtType* voidType = TypeOf(CorlibClass("System", "Void"));
    OzmirtType* boolType = TypeOf(CorlibClass("System", "Boolean"));
    OzmirtType* intType = TypeOf(CorlibClass("System", "Int32"));
    OzmirtClass* floatClass = CorlibClass("System", "Single");
    OzmirtType* floatType = TypeOf(floatClass);
    // Declared before the slider class because the stored event field and the accessors below need
    // its type. The call also fills the method that Notify uses.
    OzmirtClass* event = S::s_EventClass =
        controls::DeclareArgumentEvent(image, "SliderChangedEvent", floatClass, &s_RaiseFloatEvent);
    OzmirtClass* k = S::s_Class = DeclareClass(image, kNamespace, "Slider", selectable, sizeof(S));
    if (event == nullptr || k == nullptr)
        return;
    // Scenes stored before the rename name the script class by its old name.
    ManagedRuntime::AddFormerClassName(kAssembly, kNamespace, "UISlider", "Slider");
    OzmirtType* eventType = TypeOf(event);
    OzmirtType* rectType = TypeOf(VirelEngine::RectTransform::s_Class);
    OzmirtType* pointerType = TypeOf(PointerEventRecord::s_Class);

    managed::SetMenuPath(k, "UI/Slider", 33);
    managed::RequireComponents(k, VirelEngine::RectTransform::s_Class);
    managed::AddStoredField(k, "m_FillRect", rectType, FieldOffset(&S::m_FillRect));
    managed::AddStoredField(k, "m_HandleRect", rectType, FieldOffset(&S::m_HandleRect));
    managed::AddStoredField(k, "m_Direction", intType, FieldOffset(&S::m_Direction));
    managed::AddStoredField(k, "m_MinValue", floatType, FieldOffset(&S::m_MinValue));
    managed::AddStoredField(k, "m_MaxValue", floatType, FieldOffset(&S::m_MaxValue));
    managed::AddStoredField(k, "m_WholeNumbers", boolType, FieldOffset(&S::m_WholeNumbers));
    managed::AddStoredField(k, "m_Value", floatType, FieldOffset(&S::m_Value));
    managed::AddStoredField(k, "m_OnValueChanged", eventType, FieldOffset(&S::m_OnValueChanged));
    // Unlike the stored fields above, these three are derived from the two parts, and
    // RefreshReferences works them out again on enabling.
    managed::AddStateField(k, "m_FillImage", TypeOf(Image::s_Class), FieldOffset(&S::m_FillImage));
    managed::AddStateField(k, "m_FillContainerRect", rectType, FieldOffset(&S::m_FillContainerRect));
    managed::AddStateField(k, "m_HandleContainerRect", rectType, FieldOffset(&S::m_HandleContainerRect));
    RegisterSelectableFormerNames(k);

    AddInstanceMethod<&S::Construct>(k, ".ctor");
    AddInstanceMethodTyped<&S::GetValue>(k, "get_value", floatType, {}, kVirtual);
    // The property setter and the plain method share one function, so both conform the value and
    // report a change; only the property setter is virtual.
    AddInstanceMethodTyped<&SetValueNotifying>(k, "set_value", voidType, {floatType}, kVirtual);
    AddInstanceMethodTyped<&SetValueNotifying>(k, "SetValue", voidType, {floatType});
    AddInstanceMethodTyped<&S::GetValueFraction>(k, "get_valueFraction", floatType, {});
    AddInstanceMethodTyped<&S::SetValueFraction>(k, "set_valueFraction", voidType, {floatType});
    AddInstanceMethodTyped<&S::KeyStep>(k, "get_keyStep", floatType, {});
    AddInstanceMethodTyped<&Get<float, &S::m_MinValue>>(k, "get_minimum", floatType, {});
    AddInstanceMethodTyped<&S::SetMinValue>(k, "set_minimum", voidType, {floatType});
    AddInstanceMethodTyped<&Get<float, &S::m_MaxValue>>(k, "get_maximum", floatType, {});
    AddInstanceMethodTyped<&S::SetMaxValue>(k, "set_maximum", voidType, {floatType});
    AddInstanceMethodTyped<&Get<bool, &S::m_WholeNumbers>>(k, "get_integersOnly", boolType, {});
    AddInstanceMethodTyped<&S::SetWholeNumbers>(k, "set_integersOnly", voidType, {boolType});
    AddInstanceMethodTyped<&Get<int32_t, &S::m_Direction>>(k, "get_direction", intType, {});
    AddInstanceMethodTyped<&S::SetDirection>(k, "set_direction", voidType, {intType});
    AddInstanceMethodTyped<&Get<RectTransform*, &S::m_FillRect>>(k, "get_fillPart", rectType, {});
    AddInstanceMethodTyped<&S::SetFillRect>(k, "set_fillPart", voidType, {rectType});
    AddInstanceMethodTyped<&Get<RectTransform*, &S::m_HandleRect>>(k, "get_handlePart", rectType, {});
    AddInstanceMethodTyped<&S::SetHandleRect>(k, "set_handlePart", voidType, {rectType});
    AddInstanceMethodTyped<&GetChanged>(k, "get_changed", eventType, {});
    AddInstanceMethodTyped<&SetChanged>(k, "set_changed", voidType, {eventType});
    AddInstanceMethodTyped<&S::ChangeDirection>(k, "ChangeDirection", voidType, {intType, boolType});

    AddInstanceMethodTyped<&S::OnPointerDown>(k, "OnPointerDown", voidType, {pointerType}, kVirtual);
    Axis::Declare(k, false);
    // Family access is the runtime's form of protected: managed code can call or override the hook
    // only from the class itself or one derived from it.
    const uint32_t hook = kOzmirtMethodAttrFamily | kOzmirtMethodAttrVirtual;
    AddInstanceMethodTyped<&S::OnDidApplyAnimationProperties>(k, "OnDidApplyAnimationProperties", voidType, {}, hook);
}
} // namespace VirelEngineUI
