/*
 * Gives scripts the rectangle transform of interface elements. Basic properties pass straight to
 * the native transform through internal calls, and the layout operations are built on them: each
 * reads the current values, computes new ones and writes them back, so the native side holds all
 * layout state. The one piece of managed state is the static event field, whose class data must be
 * laid out by DeclareRectTransformClasses before handlers are added. That declaration also depends
 * on the vector, Rect and RectTransform classes having been declared.
 */
#include "Managed/VirelEngine/RectTransform.h"

#include "Kits/ozmirt/OzmirtClassLibrary.h"
#include "Kits/ozmirt/OzmirtDeclare.h"
#include "Managed/VirelEngine/CoreModule.h"
#include "Managed/VirelEngine/InternalCall.h"
#include "Managed/VirelEngine/ScriptLogging.h"

namespace VirelEngine
{
namespace
{
// Structs cross the internal call by pointer in both directions: a getter writes its result into
// storage that CallForValue provides, and a setter reads from the address of the caller's copy.
template <typename T> using ValueGetter = InternalCall<void(RectTransform*, T*)>;
using Vector2Setter = InternalCall<void(RectTransform*, const Vector2*)>;

const ValueGetter<Rect> s_GetRect("VirelEngine.RectTransform::INTERNAL_get_rect(VirelEngine.Rect&)");
const ValueGetter<Vector2> s_GetAnchorMin("VirelEngine.RectTransform::INTERNAL_get_anchorMin(VirelEngine.Vector2&)");
const Vector2Setter s_SetAnchorMin("VirelEngine.RectTransform::INTERNAL_set_anchorMin(VirelEngine.Vector2&)");
const ValueGetter<Vector2> s_GetAnchorMax("VirelEngine.RectTransform::INTERNAL_get_anchorMax(VirelEngine.Vector2&)");
const Vector2Setter s_SetAnchorMax("VirelEngine.RectTransform::INTERNAL_set_anchorMax(VirelEngine.Vector2&)");
const ValueGetter<Vector2>
    s_GetAnchoredPosition("VirelEngine.RectTransform::INTERNAL_get_anchoredPosition(VirelEngine.Vector2&)");
const Vector2Setter
    s_SetAnchoredPosition("VirelEngine.RectTransform::INTERNAL_set_anchoredPosition(VirelEngine.Vector2&)");
const ValueGetter<Vector2> s_GetSizeDelta("VirelEngine.RectTransform::INTERNAL_get_sizeDelta(VirelEngine.Vector2&)");
const Vector2Setter s_SetSizeDelta("VirelEngine.RectTransform::INTERNAL_set_sizeDelta(VirelEngine.Vector2&)");
const ValueGetter<Vector2> s_GetPivot("VirelEngine.RectTransform::INTERNAL_get_pivot(VirelEngine.Vector2&)");
const Vector2Setter s_SetPivot("VirelEngine.RectTransform::INTERNAL_set_pivot(VirelEngine.Vector2&)");

// The record layout code keeps of the rectangles it drives. The player lays nothing out from it,
// so adding to it and clearing it change nothing.
struct DrivenLayoutTracker
{
    // Carries no state; it stands for the single byte the declared value type occupies.
    uint8_t unused;
    static OzmirtClass* s_Class;
};
OzmirtClass* DrivenLayoutTracker::s_Class = nullptr;
void TrackerAdd(DrivenLayoutTracker*, Object*, RectTransform*, int32_t) {}
void TrackerClear(DrivenLayoutTracker*) {}

constexpr const char kLocalCornersError[] = "GetCornersInLocalSpace needs an array of at least four elements.";
constexpr const char kWorldCornersError[] = "GetCornersInWorldSpace needs an array of at least four elements.";

// The static data block of the script class. Its size and the offset of its field are repeated in
// DeclareRectTransformClasses and must change together with it.
struct RectTransformStatics
{
    OzmirtObject* reapplyDrivenProperties;
};

// Component i of the vector; raises IndexOutOfRangeException (and gives null) for another i.
float* Item(Vector2& v, int32_t i)
{
    // The pointer leads into v itself, so writing through it changes the caller's vector, and it
    // is valid no longer than that vector.
    float* component = v.At(i);
    if (component == nullptr)
        ozmirt::RaiseManaged("System", "IndexOutOfRangeException", Vector2::kIndexError);
    return component;
}

// Corners of at least four elements; otherwise logs the message and gives false.
bool HasFourCorners(OzmirtArray* corners, const char* message)
{
    if (corners != nullptr && ozmirt_array_length(corners) >= 4)
        return true;
    // The failure is logged, not raised, so the calling script continues with its array untouched.
    ScriptLog::Error(reinterpret_cast<OzmirtObject*>(ozmirt_string_new(message)), nullptr);
    return false;
}

// Refers to the element inside the managed array, so assigning to it writes the array. The index
// is not checked here; callers pass HasFourCorners first.
Vector3& Corner(OzmirtArray* corners, uint32_t i)
{
    return *static_cast<Vector3*>(ozmirt_array_addr(corners, int32_t(sizeof(Vector3)), i));
}
} // namespace

// Null until DeclareRectTransformClasses creates the delegate class; the event accessors pass it
// on when they change the field.
OzmirtClass* RectTransformMembers::s_ReapplyDrivenPropertiesClass = nullptr;

Rect RectTransformMembers::GetRect(RectTransform* self)
{
    return CallForValue<Rect>(s_GetRect, self);
}
Vector2 RectTransformMembers::GetAnchorMin(RectTransform* self)
{
    return CallForValue<Vector2>(s_GetAnchorMin, self);
}
void RectTransformMembers::SetAnchorMin(RectTransform* self, Vector2 value)
{
    s_SetAnchorMin(self, &value);
}
Vector2 RectTransformMembers::GetAnchorMax(RectTransform* self)
{
    return CallForValue<Vector2>(s_GetAnchorMax, self);
}
void RectTransformMembers::SetAnchorMax(RectTransform* self, Vector2 value)
{
    s_SetAnchorMax(self, &value);
}
Vector2 RectTransformMembers::GetAnchoredPosition(RectTransform* self)
{
    return CallForValue<Vector2>(s_GetAnchoredPosition, self);
}
void RectTransformMembers::SetAnchoredPosition(RectTransform* self, Vector2 value)
{
    s_SetAnchoredPosition(self, &value);
}
Vector2 RectTransformMembers::GetSizeDelta(RectTransform* self)
{
    return CallForValue<Vector2>(s_GetSizeDelta, self);
}
void RectTransformMembers::SetSizeDelta(RectTransform* self, Vector2 value)
{
    s_SetSizeDelta(self, &value);
}
Vector2 RectTransformMembers::GetPivot(RectTransform* self)
{
    return CallForValue<Vector2>(s_GetPivot, self);
}
void RectTransformMembers::SetPivot(RectTransform* self, Vector2 value)
{
    s_SetPivot(self, &value);
}

// The current lower left offset is a - s * p. On one axis with position 10, size delta 100 and
// pivot 0.5 it is -40; a value of -20 gives offset 20, size delta 80 and position 20. The new
// lower left is 20 - 40 = -20, and the upper right stays at 60.
void RectTransformMembers::SetLowerLeftOffset(RectTransform* self, Vector2 value)
{
    const Vector2 a = GetAnchoredPosition(self);
    const Vector2 s = GetSizeDelta(self);
    const Vector2 p = GetPivot(self);
    const Vector2 offset(value.x - (a.x - s.x * p.x), value.y - (a.y - s.y * p.y));
    SetSizeDelta(self, Vector2(s.x - offset.x, s.y - offset.y));
    // The position must move as well, because a size change spreads around the pivot. Shifting by
    // offset times (1 - pivot) puts the opposite corner back in place.
    const Vector2 position = GetAnchoredPosition(self);
    const Vector2 rest = Vector2::one() - GetPivot(self);
    SetAnchoredPosition(self, Vector2(position.x + offset.x * rest.x, position.y + offset.y * rest.y));
}

// Mirrors SetLowerLeftOffset with the upper right offset a + s * (1 - p). Position 10, size delta
// 100 and pivot 0.5 give 60; a value of 80 gives offset 20, size delta 120 and position 20. The
// upper right becomes 80 and the lower left stays at -40.
void RectTransformMembers::SetUpperRightOffset(RectTransform* self, Vector2 value)
{
    const Vector2 a = GetAnchoredPosition(self);
    const Vector2 s = GetSizeDelta(self);
    const Vector2 p = GetPivot(self);
    const Vector2 offset(value.x - (a.x + s.x * (1.0f - p.x)), value.y - (a.y + s.y * (1.0f - p.y)));
    SetSizeDelta(self, Vector2(s.x + offset.x, s.y + offset.y));
    // Here the shift is offset times pivot, since the corner to hold still is the lower left.
    const Vector2 position = GetAnchoredPosition(self);
    const Vector2 pivot = GetPivot(self);
    SetAnchoredPosition(self, Vector2(position.x + offset.x * pivot.x, position.y + offset.y * pivot.y));
}

void RectTransformMembers::GetCornersInLocalSpace(RectTransform* self, OzmirtArray* corners)
{
    if (!HasFourCorners(corners, kLocalCornersError))
        return;
    // A rectangle at (-50, -20) sized 100 by 40 yields (-50, -20), (-50, 20), (50, 20) and (50,
    // -20), all with z 0. Elements past the fourth are not touched.
    const Rect r = GetRect(self);
    Corner(corners, 0) = Vector3(r.m_XMin, r.m_YMin, 0.0f);
    Corner(corners, 1) = Vector3(r.m_XMin, r.m_YMin + r.m_Height, 0.0f);
    Corner(corners, 2) = Vector3(r.m_XMin + r.m_Width, r.m_YMin + r.m_Height, 0.0f);
    Corner(corners, 3) = Vector3(r.m_XMin + r.m_Width, r.m_YMin, 0.0f);
}

void RectTransformMembers::GetCornersInWorldSpace(RectTransform* self, OzmirtArray* corners)
{
    // Checked here before the local query repeats the check, so a bad array is logged once and
    // with the message of this method.
    if (!HasFourCorners(corners, kWorldCornersError))
        return;
    // The caller's array doubles as working space: it receives the local corners, and each one is
    // then replaced by its world position.
    GetCornersInLocalSpace(self, corners);
    Transform* transform = Component::GetTransform(self);
    for (uint32_t i = 0; i < 4; ++i)
        Corner(corners, i) = Transform::TransformPoint(transform, Corner(corners, i));
}

// Pins both anchors of one axis to the chosen parent edge, then sets size and position there; the
// other axis keeps its values because each vector is read whole, changed in one component and
// written back.
void RectTransformMembers::PlaceAtParentSide(RectTransform* self, int32_t side, float inset, float size)
{
    // Top and bottom work on y, left and right on x. Right and top lie at the far end of their
    // axis, anchor 1; left and bottom at anchor 0.
    const int32_t axis = side == 2 || side == 3 ? 1 : 0;
    const float end = side == 1 || side == 2 ? 1.0f : 0.0f;
    Vector2 anchorMin = GetAnchorMin(self);
    float* component = Item(anchorMin, axis);
    if (component == nullptr)
        return;
    *component = end;
    SetAnchorMin(self, anchorMin);
    Vector2 anchorMax = GetAnchorMax(self);
    *Item(anchorMax, axis) = end;
    SetAnchorMax(self, anchorMax);
    // With both anchors at the same point the parent adds nothing to the size, so the size delta
    // is the size itself.
    Vector2 sizeDelta = GetSizeDelta(self);
    *Item(sizeDelta, axis) = size;
    SetSizeDelta(self, sizeDelta);
    Vector2 position = GetAnchoredPosition(self);
    Vector2 pivot = GetPivot(self);
    // The position is that of the pivot, measured from the anchored edge. For inset 10, size 100
    // and pivot 0.5, the left side gives 50 + 10 = 60 and the right side gives -10 - 50 = -60;
    // either way the near edge ends up 10 inside the parent.
    const float p = *Item(pivot, axis);
    *Item(position, axis) = end == 1.0f ? -inset - (1.0f - p) * size : p * size + inset;
    SetAnchoredPosition(self, position);
}

// The size on an axis is the size delta plus the share of the parent that the anchors span, so
// that share is subtracted. With a parent of 400, anchors 0.25 and 0.75 and a wanted size of 300,
// the size delta becomes 300 - 400 * 0.5 = 100.
void RectTransformMembers::SetSizeKeepingAnchors(RectTransform* self, int32_t axis, float size)
{
    Vector2 sizeDelta = GetSizeDelta(self);
    Vector2 parentSize = GetParentSize(self);
    Vector2 anchorMax = GetAnchorMax(self);
    Vector2 anchorMin = GetAnchorMin(self);
    // This first lookup validates the axis for the ones below, which use the same index and
    // dereference without a test. A bad axis returns with the exception raised and nothing
    // written.
    float* component = Item(sizeDelta, axis);
    if (component == nullptr)
        return;
    *component = size - *Item(parentSize, axis) * (*Item(anchorMax, axis) - *Item(anchorMin, axis));
    SetSizeDelta(self, sizeDelta);
}

// A zero result makes SetSizeKeepingAnchors store the wanted size unchanged as the size delta,
// whatever the anchors are.
Vector2 RectTransformMembers::GetParentSize(RectTransform* self)
{
    Transform* parent = Transform::GetParent(self);
    // The class test guards the downcast below, since a parent may be a plain Transform.
    if (parent == nullptr || !Object::IsTrue(parent) ||
        ozmirt_class_is_subclass_of(ozmirt_object_get_class(&parent->header), RectTransform::s_Class, 0) == 0)
        return Vector2::zero();
    const Rect rect = GetRect(static_cast<RectTransform*>(parent));
    return Vector2(rect.m_Width, rect.m_Height);
}

// Makes the file-local Item available to other code.
float* RectTransformMembers::AxisOf(Vector2& v, int32_t axis)
{
    return Item(v, axis);
}

OzmirtObject** RectTransformMembers::ReapplyDrivenPropertiesField()
{
    // The class must be initialized before the address of its static data is taken.
    ozmirt::EnsureClassInitialized(RectTransform::s_Class);
    return &static_cast<RectTransformStatics*>(ozmirt_class_get_static_data(RectTransform::s_Class))
                ->reapplyDrivenProperties;
}

// Adding and removing work on the static field in place, so the handlers are shared by all
// rectangle transforms.
void RectTransformMembers::AddReapplyDrivenProperties(OzmirtObject* handler)
{
    ozmirt::AddToDelegateField(ReapplyDrivenPropertiesField(), handler, s_ReapplyDrivenPropertiesClass);
}

void RectTransformMembers::RemoveReapplyDrivenProperties(OzmirtObject* handler)
{
    ozmirt::RemoveFromDelegateField(ReapplyDrivenPropertiesField(), handler, s_ReapplyDrivenPropertiesClass);
}

void RectTransformMembers::SendReapplyDrivenProperties(RectTransform* transform)
{
    // The field is read once, so the null test and the call see the same delegate even if a
    // handler is added or removed meanwhile.
    OzmirtObject* handler = *ReapplyDrivenPropertiesField();
    if (handler == nullptr)
        return;
    // The transform is a reference type, so its pointer is the argument itself, with no extra
    // address taken.
    void* arguments[] = {transform};
    ozmirt::InvokeDelegate(handler, arguments);
}
} // namespace VirelEngine

void DeclareRectTransformClasses(OzmirtImage* image)
{
    using namespace ozmirt;
    using namespace VirelEngine;
    using M = RectTransformMembers;
    OzmirtClass* rect = RectTransform::s_Class;
    // These classes appear in the signatures below; if one is missing, nothing is added to the
    // script class.
    if (rect == nullptr || Vector2::s_Class == nullptr || Vector3::s_Class == nullptr || Rect::s_Class == nullptr)
        return;
    OzmirtType* voidType = TypeOf(CorlibClass("System", "Void"));
    OzmirtClass* int32 = CorlibClass("System", "Int32");
    // The two enums and the delegate take rect as their enclosing class, while the tracker types
    // further down are declared without one.
    OzmirtClass* side = DeclareEnum(image, "VirelEngine", "RectSide", int32, rect);
    OzmirtClass* axis = DeclareEnum(image, "VirelEngine", "RectAxis", int32, rect);
    M::s_ReapplyDrivenPropertiesClass =
        DeclareDelegate(image, "VirelEngine", "ReapplyDrivenProperties", voidType, {TypeOf(rect)}, rect);
    if (side == nullptr || axis == nullptr || M::s_ReapplyDrivenPropertiesClass == nullptr)
        return;
    OzmirtType* handler = TypeOf(M::s_ReapplyDrivenPropertiesClass);
    // Reserves the static block before the field is placed in it; offset 0 is that of
    // reapplyDrivenProperties in RectTransformStatics.
    SetStaticDataSize(rect, int32_t(sizeof(RectTransformStatics)));
    AddField(rect, "reapplyDrivenProperties", handler, 0, kOzmirtFieldAttrPrivate | kOzmirtFieldAttrStatic);

    AddInstanceMethod<&M::GetRect>(rect, "get_rect");
    AddInstanceMethod<&M::GetAnchorMin>(rect, "get_anchorMin");
    AddInstanceMethod<&M::SetAnchorMin>(rect, "set_anchorMin");
    AddInstanceMethod<&M::GetAnchorMax>(rect, "get_anchorMax");
    AddInstanceMethod<&M::SetAnchorMax>(rect, "set_anchorMax");
    AddInstanceMethod<&M::GetAnchoredPosition>(rect, "get_anchoredPosition");
    AddInstanceMethod<&M::SetAnchoredPosition>(rect, "set_anchoredPosition");
    AddInstanceMethod<&M::GetSizeDelta>(rect, "get_sizeDelta");
    AddInstanceMethod<&M::SetSizeDelta>(rect, "set_sizeDelta");
    AddInstanceMethod<&M::GetPivot>(rect, "get_pivot");
    AddInstanceMethod<&M::SetPivot>(rect, "set_pivot");
    AddInstanceMethod<&M::SetLowerLeftOffset>(rect, "set_lowerLeftOffset");
    AddInstanceMethod<&M::SetUpperRightOffset>(rect, "set_upperRightOffset");
    // The C++ parameter is an untyped array pointer, so the script signature has to state
    // Vector3[] explicitly.
    OzmirtType* corners = TypeOf(ozmirt_array_class_get(Vector3::s_Class, 1));
    AddInstanceMethodTyped<&M::GetCornersInLocalSpace>(rect, "GetCornersInLocalSpace", voidType, {corners});
    AddInstanceMethodTyped<&M::GetCornersInWorldSpace>(rect, "GetCornersInWorldSpace", voidType, {corners});
    OzmirtType* single = TypeOf(CorlibClass("System", "Single"));
    // The enums travel as int32_t in C++; the explicit types make scripts see RectSide and
    // RectAxis.
    AddInstanceMethodTyped<&M::PlaceAtParentSide>(rect, "PlaceAtParentSide", voidType, {TypeOf(side), single, single});
    AddInstanceMethodTyped<&M::SetSizeKeepingAnchors>(rect, "SetSizeKeepingAnchors", voidType, {TypeOf(axis), single});
    AddInstanceMethod<&M::GetParentSize>(rect, "GetParentSize", kOzmirtMethodAttrPrivate);
    AddStaticMethodTyped<&M::AddReapplyDrivenProperties>(rect, "add_reapplyDrivenProperties", voidType, {handler});
    AddStaticMethodTyped<&M::RemoveReapplyDrivenProperties>(rect, "remove_reapplyDrivenProperties", voidType,
                                                            {handler});
    // Private to scripts, yet it must keep this exact name because the native side finds it by
    // name.
    AddStaticMethod<&M::SendReapplyDrivenProperties>(rect, "SendReapplyDrivenProperties", kOzmirtMethodAttrPrivate);

    OzmirtClass* drivenFlags = DeclareEnum(image, "VirelEngine", "DrivenLayoutProperties", int32);
    DrivenLayoutTracker::s_Class =
        DeclareValueType(image, "VirelEngine", "DrivenLayoutTracker", int32_t(sizeof(DrivenLayoutTracker)));
    // The tracker comes last, so a failure to declare it leaves the members of RectTransform in
    // place.
    if (OzmirtClass* tracker = DrivenLayoutTracker::s_Class; tracker != nullptr && drivenFlags != nullptr)
    {
        AddInstanceMethodTyped<&TrackerAdd>(tracker, "Add", voidType,
                                            {TypeOf(Object::s_Class), TypeOf(rect), TypeOf(drivenFlags)});
        AddInstanceMethod<&TrackerClear>(tracker, "Clear");
    }
}
