// The bindings of Transform and RectTransform: poses in local and world space, the tree, and
// the rectangle of a UI transform (its setters ignore a value equal to the stored one).
#include "Runtime/Transform/RectTransform.h"
#include "Runtime/Transform/Transform.h"
#include "artifacts/generated/common/runtime/BindingSupport.h"

namespace
{
using Bindings::FromManaged;
using Bindings::GetNative;
using Bindings::GetValueProperty;
using Bindings::ManagedMatrix4x4;
using Bindings::ManagedQuaternion;
using Bindings::ManagedRect;
using Bindings::ManagedVector2;
using Bindings::ManagedVector3;
using Bindings::SetValueProperty;
using Bindings::ToManaged;

// The null test is about self alone; the parent goes to ObjectOut just as GetParent returned it.
ScriptingObjectPtr GetParentInternal(ScriptingObjectPtr self)
{
    Transform* transform = GetNative<Transform>(self);
    return transform != nullptr ? Bindings::ObjectOut(transform->GetParent()) : nullptr;
}

// A null or destroyed parent makes the transform a root. A refused reparenting is the
// transform's to log; the binding drops its answer.
void SetParentInternal(ScriptingObjectPtr self, ScriptingObjectPtr parent)
{
    // The property form has no flag to pass, so it acts as SetParent does with worldPositionStays
    // true.
    if (Transform* transform = GetNative<Transform>(self))
        transform->SetParent(Bindings::GetNativeOrNull<Transform>(parent), kSetParentWorldPositionStays);
}

// The flag decides which pose survives the move. Take a root at (1, 0, 0) put under an unrotated,
// unscaled parent at (10, 0, 0): with true it stays where it is and its local position becomes
// (-9, 0, 0); with false it keeps the local position (1, 0, 0) and lands at (11, 0, 0) in the
// world.
void SetParent(ScriptingObjectPtr self, ScriptingObjectPtr parent, bool worldPositionStays)
{
    // The two lookups differ on purpose: self must have a native transform or nothing happens,
    // while the parent goes through GetNativeOrNull because having none is a valid request.
    if (Transform* transform = GetNative<Transform>(self))
        transform->SetParent(Bindings::GetNativeOrNull<Transform>(parent),
                             worldPositionStays ? kSetParentWorldPositionStays : kSetParentKeepLocal);
}

// The matrix is written through the pointer only when self has a native transform; otherwise the
// caller's value is left alone.
void GetWorldToLocalMatrix(ScriptingObjectPtr self, ManagedMatrix4x4* value)
{
    if (Transform* transform = GetNative<Transform>(self))
        *value = ToManaged(transform->GetWorldToLocalMatrix());
}

// The point is converted, transformed and converted back before the result is stored, so point and
// result may share one address.
void CallTransformPoint(ScriptingObjectPtr self, const ManagedVector3* point, ManagedVector3* result)
{
    if (Transform* transform = GetNative<Transform>(self))
        *result = ToManaged(transform->TransformPoint(FromManaged(*point)));
}

// The reverse of CallTransformPoint. For an unrotated, unscaled root at (10, 0, 0), the world
// point (12, 0, 0) becomes the local point (2, 0, 0), and CallTransformPoint turns that back into
// (12, 0, 0).
void CallInverseTransformPoint(ScriptingObjectPtr self, const ManagedVector3* point, ManagedVector3* result)
{
    if (Transform* transform = GetNative<Transform>(self))
        *result = ToManaged(transform->InverseTransformPoint(FromManaged(*point)));
}

// Narrowed from the native unsigned count to the signed number scripts use. GetChild accepts
// indices from 0 up to one less than this.
int32_t GetChildCount(ScriptingObjectPtr self)
{
    Transform* transform = GetNative<Transform>(self);
    return transform != nullptr ? int32_t(transform->GetChildCount()) : 0;
}

void SetAsFirstSibling(ScriptingObjectPtr self)
{
    if (Transform* transform = GetNative<Transform>(self))
        transform->SetAsFirstSibling();
}

// Below the transform, inactive children included.
ScriptingObjectPtr Find(ScriptingObjectPtr self, ScriptingStringPtr path)
{
    Transform* transform = GetNative<Transform>(self);
    // The converted path is a temporary that lives until the end of this full expression, which is
    // long enough for Find. A c_str() pointer kept in a variable of its own would dangle after the
    // statement.
    return transform != nullptr ? Bindings::ObjectOut(transform->Find(Bindings::StringIn(path).c_str(), false))
                                : nullptr;
}

// The argument must be a live transform too.
bool IsChildOf(ScriptingObjectPtr self, ScriptingObjectPtr parent)
{
    Transform* transform = GetNative<Transform>(self);
    // Self is settled first, so the argument is not even looked up when self has no native
    // transform.
    if (transform == nullptr)
        return false;
    // Unlike in SetParent, a missing parent has no meaning of its own here, so the strict lookup
    // is used and the answer is false.
    Transform* ancestor = GetNative<Transform>(parent);
    return ancestor != nullptr && transform->IsChildOf(ancestor);
}

ScriptingObjectPtr GetChild(ScriptingObjectPtr self, int32_t index)
{
    Transform* transform = GetNative<Transform>(self);
    if (transform == nullptr)
        return nullptr;
    // With three children, 0 to 2 pass, while 3 and -1 raise. The sign is tested before the cast
    // because a negative index would turn into a huge unsigned number. The count is read on each
    // call, so an index that was valid earlier can fail once children have been removed.
    if (index < 0 || size_t(index) >= transform->GetChildCount())
    {
        ManagedRuntime::RaiseException(kManagedExceptionEngine, "%s", "Transform child out of bounds");
        return nullptr;
    }
    return Bindings::ObjectOut(transform->GetChild(size_t(index)));
}

// The rectangle is bound for reading only; scripts shape it through the anchors, anchored
// position, size delta and pivot bound below.
void GetRect(ScriptingObjectPtr self, ManagedRect* value)
{
    if (UI::RectTransform* transform = GetNative<UI::RectTransform>(self))
        *value = ToManaged(transform->GetRect());
}

// Plain value properties need no function of their own: GetValueProperty and SetValueProperty are
// instantiated with the native class, the member function and the managed type, and these three
// have to fit together. Note the uneven native names: the world pose is read with GetWorldPosition
// and GetWorldRotation but written with SetPosition and SetRotation, while the local pair says
// Local on both sides. A new entry that mixes them would compile and silently exchange local and
// world space.
const Bindings::InternalCallBinding kCalls[] = {
    VIREL_BINDING("VirelEngine.Transform::INTERNAL_get_position",
                  GetValueProperty<Transform, &Transform::GetWorldPosition, ManagedVector3>),
    VIREL_BINDING("VirelEngine.Transform::INTERNAL_set_position",
                  SetValueProperty<Transform, &Transform::SetPosition, ManagedVector3>),
    VIREL_BINDING("VirelEngine.Transform::INTERNAL_get_localPosition",
                  GetValueProperty<Transform, &Transform::GetLocalPosition, ManagedVector3>),
    VIREL_BINDING("VirelEngine.Transform::INTERNAL_set_localPosition",
                  SetValueProperty<Transform, &Transform::SetLocalPosition, ManagedVector3>),
    VIREL_BINDING("VirelEngine.Transform::INTERNAL_get_rotation",
                  GetValueProperty<Transform, &Transform::GetWorldRotation, ManagedQuaternion>),
    VIREL_BINDING("VirelEngine.Transform::INTERNAL_set_rotation",
                  SetValueProperty<Transform, &Transform::SetRotation, ManagedQuaternion>),
    VIREL_BINDING("VirelEngine.Transform::INTERNAL_get_localRotation",
                  GetValueProperty<Transform, &Transform::GetLocalRotation, ManagedQuaternion>),
    VIREL_BINDING("VirelEngine.Transform::INTERNAL_set_localRotation",
                  SetValueProperty<Transform, &Transform::SetLocalRotation, ManagedQuaternion>),
    VIREL_BINDING("VirelEngine.Transform::INTERNAL_get_localScale",
                  GetValueProperty<Transform, &Transform::GetLocalScale, ManagedVector3>),
    VIREL_BINDING("VirelEngine.Transform::INTERNAL_set_localScale",
                  SetValueProperty<Transform, &Transform::SetLocalScale, ManagedVector3>),
    VIREL_BINDING("VirelEngine.Transform::get_parentInternal", GetParentInternal),
    VIREL_BINDING("VirelEngine.Transform::set_parentInternal", SetParentInternal),
    VIREL_BINDING("VirelEngine.Transform::SetParent", SetParent),
    VIREL_BINDING("VirelEngine.Transform::INTERNAL_get_worldToLocalMatrix", GetWorldToLocalMatrix),
    VIREL_BINDING("VirelEngine.Transform::INTERNAL_CALL_TransformPoint", CallTransformPoint),
    VIREL_BINDING("VirelEngine.Transform::INTERNAL_CALL_InverseTransformPoint", CallInverseTransformPoint),
    VIREL_BINDING("VirelEngine.Transform::get_childCount", GetChildCount),
    VIREL_BINDING("VirelEngine.Transform::SetAsFirstSibling", SetAsFirstSibling),
    VIREL_BINDING("VirelEngine.Transform::Find", Find),
    VIREL_BINDING("VirelEngine.Transform::IsChildOf", IsChildOf),
    VIREL_BINDING("VirelEngine.Transform::GetChild", GetChild),
    VIREL_BINDING("VirelEngine.RectTransform::INTERNAL_get_rect", GetRect),
    VIREL_BINDING("VirelEngine.RectTransform::INTERNAL_get_anchorMin",
                  GetValueProperty<UI::RectTransform, &UI::RectTransform::GetAnchorMin, ManagedVector2>),
    VIREL_BINDING("VirelEngine.RectTransform::INTERNAL_set_anchorMin",
                  SetValueProperty<UI::RectTransform, &UI::RectTransform::SetAnchorMin, ManagedVector2>),
    VIREL_BINDING("VirelEngine.RectTransform::INTERNAL_get_anchorMax",
                  GetValueProperty<UI::RectTransform, &UI::RectTransform::GetAnchorMax, ManagedVector2>),
    VIREL_BINDING("VirelEngine.RectTransform::INTERNAL_set_anchorMax",
                  SetValueProperty<UI::RectTransform, &UI::RectTransform::SetAnchorMax, ManagedVector2>),
    VIREL_BINDING("VirelEngine.RectTransform::INTERNAL_get_anchoredPosition",
                  GetValueProperty<UI::RectTransform, &UI::RectTransform::GetAnchoredPosition, ManagedVector2>),
    VIREL_BINDING("VirelEngine.RectTransform::INTERNAL_set_anchoredPosition",
                  SetValueProperty<UI::RectTransform, &UI::RectTransform::SetAnchoredPosition, ManagedVector2>),
    VIREL_BINDING("VirelEngine.RectTransform::INTERNAL_get_sizeDelta",
                  GetValueProperty<UI::RectTransform, &UI::RectTransform::GetSizeDelta, ManagedVector2>),
    VIREL_BINDING("VirelEngine.RectTransform::INTERNAL_set_sizeDelta",
                  SetValueProperty<UI::RectTransform, &UI::RectTransform::SetSizeDelta, ManagedVector2>),
    VIREL_BINDING("VirelEngine.RectTransform::INTERNAL_get_pivot",
                  GetValueProperty<UI::RectTransform, &UI::RectTransform::GetPivot, ManagedVector2>),
    VIREL_BINDING("VirelEngine.RectTransform::INTERNAL_set_pivot",
                  SetValueProperty<UI::RectTransform, &UI::RectTransform::SetPivot, ManagedVector2>),
};
} // namespace

// The only function here outside the unnamed namespace; the others are reached from elsewhere
// through the table it registers.
void RegisterTransformBindings()
{
    Bindings::RegisterInternalCalls(kCalls);
}
