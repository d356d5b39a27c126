// VirelEngine.Transform as scripts use it: poses, the hierarchy and point conversions forward to
// the native transform through internal calls (InternalCall.h); the script side adds the Euler
// angles, the up and forward directions, rotation by Euler angles in local or world space, the
// warning when a RectTransform's parent is set through the property, and an enumerator over the
// children (VirelEngine.Transform/Enumerator, which re-reads the child count on every step, so
// children added or removed during a loop move where it ends). Nothing is cached between calls.
// Main thread, like every script.
#include "Kits/ozmirt/OzmirtClassLibrary.h"
#include "Kits/ozmirt/OzmirtDeclare.h"
#include "Managed/VirelEngine/CoreModule.h"
#include "Managed/VirelEngine/InternalCall.h"
#include "Managed/VirelEngine/Matrix4x4.h"
#include "Managed/VirelEngine/Quaternion.h"
#include "Managed/VirelEngine/RuntimeChecks.h"
#include "Managed/VirelEngine/SceneObjects.h"
#include "Managed/VirelEngine/ScriptLogging.h"

#include <cstddef>

namespace VirelEngine
{
namespace
{
// The space code of Rotate: this value turns in the transform's own space, any other in world space.
constexpr int32_t kSpaceSelf = 1;

constexpr const char kRectTransformParentWarning[] =
    "The parent of a RectTransform was set through the parent property, which keeps its world pose. "
    "SetParent(parent, false) keeps its local position, rotation and scale instead, as layouts expect.";

template <typename T> using ValueGetter = InternalCall<void(Transform*, T*)>;
template <typename T> using ValueSetter = InternalCall<void(Transform*, const T*)>;

const ValueGetter<Vector3> s_GetPosition("VirelEngine.Transform::INTERNAL_get_position(VirelEngine.Vector3&)");
const ValueSetter<Vector3> s_SetPosition("VirelEngine.Transform::INTERNAL_set_position(VirelEngine.Vector3&)");
const ValueGetter<Vector3> s_GetLocalPosition(
    "VirelEngine.Transform::INTERNAL_get_localPosition(VirelEngine.Vector3&)");
const ValueSetter<Vector3> s_SetLocalPosition(
    "VirelEngine.Transform::INTERNAL_set_localPosition(VirelEngine.Vector3&)");
const ValueGetter<Quaternion> s_GetRotation("VirelEngine.Transform::INTERNAL_get_rotation(VirelEngine.Quaternion&)");
const ValueSetter<Quaternion> s_SetRotation("VirelEngine.Transform::INTERNAL_set_rotation(VirelEngine.Quaternion&)");
const ValueGetter<Quaternion> s_GetLocalRotation(
    "VirelEngine.Transform::INTERNAL_get_localRotation(VirelEngine.Quaternion&)");
const ValueSetter<Quaternion> s_SetLocalRotation(
    "VirelEngine.Transform::INTERNAL_set_localRotation(VirelEngine.Quaternion&)");
const ValueGetter<Vector3> s_GetLocalScale("VirelEngine.Transform::INTERNAL_get_localScale(VirelEngine.Vector3&)");
const ValueSetter<Vector3> s_SetLocalScale("VirelEngine.Transform::INTERNAL_set_localScale(VirelEngine.Vector3&)");
const InternalCall<Transform*(Transform*)> s_GetParentInternal("VirelEngine.Transform::get_parentInternal()");
const InternalCall<void(Transform*, Transform*)> s_SetParentInternal(
    "VirelEngine.Transform::set_parentInternal(VirelEngine.Transform)");
const InternalCall<void(Transform*, Transform*, bool)> s_SetParent(
    "VirelEngine.Transform::SetParent(VirelEngine.Transform,System.Boolean)");
const ValueGetter<Matrix4x4> s_GetWorldToLocalMatrix(
    "VirelEngine.Transform::INTERNAL_get_worldToLocalMatrix(VirelEngine.Matrix4x4&)");
const InternalCall<void(Transform*, const Vector3*, Vector3*)> s_TransformPoint(
    "VirelEngine.Transform::INTERNAL_CALL_TransformPoint(VirelEngine.Transform,VirelEngine.Vector3&,"
    "VirelEngine.Vector3&)");
const InternalCall<void(Transform*, const Vector3*, Vector3*)> s_InverseTransformPoint(
    "VirelEngine.Transform::INTERNAL_CALL_InverseTransformPoint(VirelEngine.Transform,VirelEngine.Vector3&,"
    "VirelEngine.Vector3&)");
const InternalCall<int32_t(Transform*)> s_GetChildCount("VirelEngine.Transform::get_childCount()");
const InternalCall<void(Transform*)> s_SetAsFirstSibling("VirelEngine.Transform::SetAsFirstSibling()");
const InternalCall<Transform*(Transform*, OzmirtString*)> s_Find("VirelEngine.Transform::Find(System.String)");
const InternalCall<bool(Transform*, Transform*)> s_IsChildOf(
    "VirelEngine.Transform::IsChildOf(VirelEngine.Transform)");
const InternalCall<Transform*(Transform*, int32_t)> s_GetChild("VirelEngine.Transform::GetChild(System.Int32)");

// VirelEngine.Transform/Enumerator.
struct TransformEnumerator
{
    OzmirtObject header;
    Transform* outer;
    int32_t currentIndex;
    static OzmirtClass* s_Class;
};
OzmirtClass* TransformEnumerator::s_Class = nullptr;

template <const ValueGetter<Vector3>& Call> Vector3 GetVector(Transform* self)
{
    return CallForValue<Vector3>(Call, self);
}
template <const ValueSetter<Vector3>& Call> void SetVector(Transform* self, Vector3 value)
{
    Call(self, &value);
}
template <const ValueGetter<Quaternion>& Call> Quaternion GetRotationOf(Transform* self)
{
    return CallForValue<Quaternion>(Call, self);
}
template <const ValueSetter<Quaternion>& Call> void SetRotationOf(Transform* self, Quaternion value)
{
    Call(self, &value);
}

Quaternion GetRotation(Transform* self)
{
    return GetRotationOf<s_GetRotation>(self);
}
Quaternion GetLocalRotation(Transform* self)
{
    return GetRotationOf<s_GetLocalRotation>(self);
}

Vector3 GetEulerAngles(Transform* self)
{
    return GetRotation(self).ToEulerDegrees();
}
void SetEulerAngles(Transform* self, Vector3 degrees)
{
    SetRotationOf<s_SetRotation>(self, Quaternion::EulerFromVector(degrees));
}
Vector3 GetLocalEulerAngles(Transform* self)
{
    return GetLocalRotation(self).ToEulerDegrees();
}
void SetLocalEulerAngles(Transform* self, Vector3 degrees)
{
    SetRotationOf<s_SetLocalRotation>(self, Quaternion::EulerFromVector(degrees));
}
Vector3 GetUp(Transform* self)
{
    return GetRotation(self) * Vector3::up();
}
Vector3 GetForward(Transform* self)
{
    return GetRotation(self) * Vector3::forward();
}

Transform* GetParentInternal(Transform* self)
{
    return s_GetParentInternal(self);
}
void SetParentInternal(Transform* self, Transform* parent)
{
    s_SetParentInternal(self, parent);
}
void SetParentProperty(Transform* self, Transform* parent)
{
    if (self == nullptr)
    {
        RaiseNullReference();
        return;
    }
    if (ozmirt_object_get_class(&self->header) == RectTransform::s_Class)
        ScriptLog::Warning(reinterpret_cast<OzmirtObject*>(ozmirt_string_new(kRectTransformParentWarning)), self);
    s_SetParentInternal(self, parent);
}
void SetParent(Transform* self, Transform* parent, bool worldPositionStays)
{
    s_SetParent(self, parent, worldPositionStays);
}
void SetParentKeepingWorldPose(Transform* self, Transform* parent)
{
    s_SetParent(self, parent, true);
}

Matrix4x4 GetWorldToLocalMatrix(Transform* self)
{
    return CallForValue<Matrix4x4>(s_GetWorldToLocalMatrix, self);
}
void CallTransformPoint(Transform* self, Vector3* point, Vector3* result)
{
    s_TransformPoint(self, point, result);
}
void CallInverseTransformPoint(Transform* self, Vector3* point, Vector3* result)
{
    s_InverseTransformPoint(self, point, result);
}
Vector3 TransformPointOf(Transform* self, Vector3 point)
{
    return Transform::TransformPoint(self, point);
}
Vector3 InverseTransformPoint(Transform* self, float x, float y, float z)
{
    Vector3 point(x, y, z);
    return CallForValue<Vector3>(s_InverseTransformPoint, self, &point);
}

int32_t GetChildCount(Transform* self)
{
    return s_GetChildCount(self);
}
void SetAsFirstSibling(Transform* self)
{
    s_SetAsFirstSibling(self);
}
Transform* Find(Transform* self, OzmirtString* name)
{
    return s_Find(self, name);
}
bool IsChildOf(Transform* self, Transform* parent)
{
    return s_IsChildOf(self, parent);
}
Transform* GetChild(Transform* self, int32_t index)
{
    return s_GetChild(self, index);
}

// Local space: the local rotation read once, turned on the right by the Euler rotation and
// written once. World space: the world rotation r read three times (as the expression names
// it) and the result r * ((Inverse(r) * e) * r) written once.
void RotateInSpace(Transform* self, Vector3 eulerAngles, int32_t space)
{
    const Quaternion e = Quaternion::Euler(eulerAngles.x, eulerAngles.y, eulerAngles.z);
    if (space == kSpaceSelf)
    {
        SetRotationOf<s_SetLocalRotation>(self, GetLocalRotation(self) * e);
        return;
    }
    const Quaternion left = GetRotation(self);
    const Quaternion t = Quaternion::Inverse(GetRotation(self)) * e;
    const Quaternion u = t * GetRotation(self);
    SetRotationOf<s_SetRotation>(self, left * u);
}
void Rotate(Transform* self, Vector3 eulerAngles)
{
    RotateInSpace(self, eulerAngles, kSpaceSelf);
}
void RotateComponents(Transform* self, float x, float y, float z, int32_t space)
{
    RotateInSpace(self, Vector3(x, y, z), space);
}

void ConstructTransform(Transform* self)
{
    Component::Construct(self);
}

void ConstructEnumerator(TransformEnumerator* self, Transform* outer)
{
    self->outer = outer;
    self->currentIndex = -1;
}
TransformEnumerator* GetEnumerator(Transform* self)
{
    TransformEnumerator* enumerator =
        reinterpret_cast<TransformEnumerator*>(ozmirt_object_new(TransformEnumerator::s_Class));
    if (enumerator != nullptr)
        ConstructEnumerator(enumerator, self);
    return enumerator;
}
OzmirtObject* EnumeratorCurrent(TransformEnumerator* self)
{
    return reinterpret_cast<OzmirtObject*>(s_GetChild(self->outer, self->currentIndex));
}
bool EnumeratorMoveNext(TransformEnumerator* self)
{
    const int32_t childCount = s_GetChildCount(self->outer);
    ++self->currentIndex;
    return self->currentIndex < childCount;
}
void EnumeratorReset(TransformEnumerator* self)
{
    self->currentIndex = -1;
}
} // namespace

Transform* Transform::GetParent(Transform* self)
{
    return s_GetParentInternal(self);
}

Vector3 Transform::TransformPoint(Transform* self, Vector3 point)
{
    return CallForValue<Vector3>(s_TransformPoint, self, &point);
}
} // namespace VirelEngine

void DeclareTransformClasses(OzmirtImage* image)
{
    using namespace ozmirt;
    using namespace VirelEngine;
    OzmirtClass* transform = Transform::s_Class;
    if (transform == nullptr)
        return;
    OzmirtClass* systemObject = CorlibClass("System", "Object");
    TransformEnumerator::s_Class = DeclareClass(image, "VirelEngine", "Enumerator", systemObject,
                                                sizeof(TransformEnumerator), kOzmirtTypeAttrNestedPublic, transform);
    OzmirtClass* enumerator = TransformEnumerator::s_Class;
    if (enumerator == nullptr)
        return;
    AddInterface(enumerator, CorlibClass("System.Collections", "IEnumerator"));
    AddField(enumerator, "outer", TypeOf(transform), offsetof(TransformEnumerator, outer), kOzmirtFieldAttrPrivate);
    AddField(enumerator, "currentIndex", TypeOf(CorlibClass("System", "Int32")),
             offsetof(TransformEnumerator, currentIndex), kOzmirtFieldAttrPrivate);
    const uint32_t interfaceMethod = kOzmirtMethodAttrPublic | kOzmirtMethodAttrVirtual;
    AddInstanceMethod<&ConstructEnumerator>(enumerator, ".ctor", kOzmirtMethodAttrAssembly);
    AddInstanceMethodTyped<&EnumeratorCurrent>(enumerator, "get_Current", TypeOf(systemObject), {}, interfaceMethod);
    AddInstanceMethod<&EnumeratorMoveNext>(enumerator, "MoveNext", interfaceMethod);
    AddInstanceMethod<&EnumeratorReset>(enumerator, "Reset", interfaceMethod);

    AddInstanceMethod<&ConstructTransform>(transform, ".ctor", kOzmirtMethodAttrFamily);
    AddInstanceMethod<&GetVector<s_GetPosition>>(transform, "get_position");
    AddInstanceMethod<&SetVector<s_SetPosition>>(transform, "set_position");
    AddInstanceMethod<&GetVector<s_GetLocalPosition>>(transform, "get_localPosition");
    AddInstanceMethod<&SetVector<s_SetLocalPosition>>(transform, "set_localPosition");
    AddInstanceMethod<&GetRotation>(transform, "get_rotation");
    AddInstanceMethod<&SetRotationOf<s_SetRotation>>(transform, "set_rotation");
    AddInstanceMethod<&GetLocalRotation>(transform, "get_localRotation");
    AddInstanceMethod<&SetRotationOf<s_SetLocalRotation>>(transform, "set_localRotation");
    AddInstanceMethod<&GetVector<s_GetLocalScale>>(transform, "get_localScale");
    AddInstanceMethod<&SetVector<s_SetLocalScale>>(transform, "set_localScale");
    AddInstanceMethod<&GetEulerAngles>(transform, "get_eulerAngles");
    AddInstanceMethod<&SetEulerAngles>(transform, "set_eulerAngles");
    AddInstanceMethod<&GetLocalEulerAngles>(transform, "get_localEulerAngles");
    AddInstanceMethod<&SetLocalEulerAngles>(transform, "set_localEulerAngles");
    AddInstanceMethod<&GetUp>(transform, "get_up");
    AddInstanceMethod<&GetForward>(transform, "get_forward");
    AddInstanceMethod<&GetParentInternal>(transform, "get_parentInternal", kOzmirtMethodAttrAssembly);
    AddInstanceMethod<&SetParentInternal>(transform, "set_parentInternal", kOzmirtMethodAttrAssembly);
    AddInstanceMethod<&Transform::GetParent>(transform, "get_parent");
    AddInstanceMethod<&SetParentProperty>(transform, "set_parent");
    AddInstanceMethod<&SetParentKeepingWorldPose>(transform, "SetParent");
    AddInstanceMethod<&SetParent>(transform, "SetParent");
    AddInstanceMethod<&GetWorldToLocalMatrix>(transform, "get_worldToLocalMatrix");
    AddStaticMethod<&CallTransformPoint>(transform, "INTERNAL_CALL_TransformPoint", kOzmirtMethodAttrPrivate);
    AddStaticMethod<&CallInverseTransformPoint>(transform, "INTERNAL_CALL_InverseTransformPoint",
                                                kOzmirtMethodAttrPrivate);
    AddInstanceMethod<&TransformPointOf>(transform, "TransformPoint");
    AddInstanceMethod<&InverseTransformPoint>(transform, "InverseTransformPoint");
    AddInstanceMethod<&GetChildCount>(transform, "get_childCount");
    AddInstanceMethod<&SetAsFirstSibling>(transform, "SetAsFirstSibling");
    AddInstanceMethod<&Find>(transform, "Find");
    AddInstanceMethod<&IsChildOf>(transform, "IsChildOf");
    AddInstanceMethod<&GetChild>(transform, "GetChild");
    AddInstanceMethod<&Rotate>(transform, "Rotate");
    AddInstanceMethod<&RotateInSpace>(transform, "Rotate");
    AddInstanceMethod<&RotateComponents>(transform, "Rotate");
    AddInstanceMethod<&GetEnumerator>(transform, "GetEnumerator");
}
