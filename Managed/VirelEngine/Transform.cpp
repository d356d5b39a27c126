/*
 * Binds the script-side Transform to the engine. Function objects built from signature strings
 * stand for the engine's internal calls, and the static methods forward to them, passing vectors,
 * quaternions and matrices by address. Euler angles, directions and Rotate are worked out here
 * from the rotation getters and written back through the rotation setters. Child loops run on a
 * small enumerator object that asks the engine for the count and the child at each step.
 * DeclareTransformClasses registers all this with the script runtime; it needs Transform::s_Class
 * to be set already, and it must run before GetEnumerator, which allocates from the class it
 * declares.
 */
#include "Managed/VirelEngine/Transform.h"

#include "Kits/ozmirt/OzmirtClassLibrary.h"
#include "Kits/ozmirt/OzmirtDeclare.h"
#include "Managed/VirelEngine/CoreModule.h"
#include "Managed/VirelEngine/InternalCall.h"
#include "Managed/VirelEngine/Matrix4x4.h"
#include "Managed/VirelEngine/RuntimeChecks.h"
#include "Managed/VirelEngine/ScriptLogging.h"

#include <cstddef>

namespace VirelEngine
{
namespace
{
constexpr const char kRectTransformParentWarning[] =
    "The parent of a RectTransform was set through the parent property, which keeps its world pose. "
    "SetParent(parent, false) keeps its local position, rotation and scale instead, as layouts expect.";

// The engine returns nothing and writes the value through the last pointer, which matches the
// by-reference parameter (the trailing & in the signature strings).
template <typename T> using ValueGetter = InternalCall<void(Transform*, T*)>;
// The setters also take an address, so callers hand over the address of their own by-value copy,
// which is good only until the call returns.
template <typename T> using ValueSetter = InternalCall<void(Transform*, const T*)>;

// The string identifies the engine function by type, method and parameter types. The compiler
// can't check it against the template type, so the two have to be changed together.
const ValueGetter<Vector3> s_GetPosition("VirelEngine.Transform::INTERNAL_get_position(VirelEngine.Vector3&)");
const ValueSetter<Vector3> s_SetPosition("VirelEngine.Transform::INTERNAL_set_position(VirelEngine.Vector3&)");
const ValueGetter<Vector3>
    s_GetLocalPosition("VirelEngine.Transform::INTERNAL_get_localPosition(VirelEngine.Vector3&)");
const ValueSetter<Vector3>
    s_SetLocalPosition("VirelEngine.Transform::INTERNAL_set_localPosition(VirelEngine.Vector3&)");
const ValueGetter<Quaternion> s_GetRotation("VirelEngine.Transform::INTERNAL_get_rotation(VirelEngine.Quaternion&)");
const ValueSetter<Quaternion> s_SetRotation("VirelEngine.Transform::INTERNAL_set_rotation(VirelEngine.Quaternion&)");
const ValueGetter<Quaternion>
    s_GetLocalRotation("VirelEngine.Transform::INTERNAL_get_localRotation(VirelEngine.Quaternion&)");
const ValueSetter<Quaternion>
    s_SetLocalRotation("VirelEngine.Transform::INTERNAL_set_localRotation(VirelEngine.Quaternion&)");
const ValueGetter<Vector3> s_GetLocalScale("VirelEngine.Transform::INTERNAL_get_localScale(VirelEngine.Vector3&)");
const ValueSetter<Vector3> s_SetLocalScale("VirelEngine.Transform::INTERNAL_set_localScale(VirelEngine.Vector3&)");
const InternalCall<Transform*(Transform*)> s_GetParentInternal("VirelEngine.Transform::get_parentInternal()");
const InternalCall<void(Transform*, Transform*)>
    s_SetParentInternal("VirelEngine.Transform::set_parentInternal(VirelEngine.Transform)");
// For an instance method the string leaves out the receiver: two parameters are listed here, while
// the C++ type has three.
const InternalCall<void(Transform*, Transform*, bool)>
    s_SetParent("VirelEngine.Transform::SetParent(VirelEngine.Transform,System.Boolean)");
const ValueGetter<Matrix4x4>
    s_GetWorldToLocalMatrix("VirelEngine.Transform::INTERNAL_get_worldToLocalMatrix(VirelEngine.Matrix4x4&)");
// This one is static on the script side, so the transform itself appears in the string as the
// first parameter, followed by the input point and the result.
const InternalCall<void(Transform*, const Vector3*, Vector3*)>
    s_TransformPoint("VirelEngine.Transform::INTERNAL_CALL_TransformPoint(VirelEngine.Transform,VirelEngine.Vector3&,"
                     "VirelEngine.Vector3&)");
const InternalCall<void(Transform*, const Vector3*, Vector3*)> s_InverseTransformPoint(
    "VirelEngine.Transform::INTERNAL_CALL_InverseTransformPoint(VirelEngine.Transform,VirelEngine.Vector3&,"
    "VirelEngine.Vector3&)");
const InternalCall<int32_t(Transform*)> s_GetChildCount("VirelEngine.Transform::get_childCount()");
const InternalCall<void(Transform*)> s_SetAsFirstSibling("VirelEngine.Transform::SetAsFirstSibling()");
const InternalCall<Transform*(Transform*, OzmirtString*)> s_Find("VirelEngine.Transform::Find(System.String)");
const InternalCall<bool(Transform*, Transform*)> s_IsChildOf("VirelEngine.Transform::IsChildOf(VirelEngine.Transform)");
const InternalCall<Transform*(Transform*, int32_t)> s_GetChild("VirelEngine.Transform::GetChild(System.Int32)");

// VirelEngine.Transform/Enumerator.
struct TransformEnumerator
{
    // Must stay the first member, because enumerators are cast to and from OzmirtObject*.
    OzmirtObject header;
    Transform* outer;
    // Index of the current child: -1 before the first step, and at or past the child count once
    // the loop has ended.
    int32_t currentIndex;
    static OzmirtClass* s_Class;
};
// Null until DeclareTransformClasses fills it.
OzmirtClass* TransformEnumerator::s_Class = nullptr;

// Gives the declaration below a plain function whose address it can register; GetParent makes the
// same internal call without passing through here.
Transform* GetParentInternal(Transform* self)
{
    return s_GetParentInternal(self);
}
// Goes straight to the engine, without the null check and the RectTransform warning of
// SetParentProperty.
void SetParentInternal(Transform* self, Transform* parent)
{
    s_SetParentInternal(self, parent);
}
// Keeps the by-reference shape of the script method, with the result written through the pointer;
// TransformPoint is the form that returns it by value.
void CallTransformPoint(Transform* self, Vector3* point, Vector3* result)
{
    s_TransformPoint(self, point, result);
}
void CallInverseTransformPoint(Transform* self, Vector3* point, Vector3* result)
{
    s_InverseTransformPoint(self, point, result);
}

// Starting one before the first child lets the first MoveNext land on index 0.
void ConstructEnumerator(TransformEnumerator* self, Transform* outer)
{
    self->outer = outer;
    self->currentIndex = -1;
}
// Meaningful after MoveNext has returned true. The index is passed on unchecked, so before the
// first step the engine is asked for child -1.
OzmirtObject* EnumeratorCurrent(TransformEnumerator* self)
{
    return reinterpret_cast<OzmirtObject*>(s_GetChild(self->outer, self->currentIndex));
}
// With two children the index goes from -1 to 0 (true), 1 (true) and 2 (false). It keeps rising on
// calls made after the end, so starting over takes a Reset.
bool EnumeratorMoveNext(TransformEnumerator* self)
{
    const int32_t childCount = s_GetChildCount(self->outer);
    ++self->currentIndex;
    return self->currentIndex < childCount;
}
// Returns to the state the constructor left; the transform being walked stays the same.
void EnumeratorReset(TransformEnumerator* self)
{
    self->currentIndex = -1;
}
} // namespace

void Transform::Construct(Transform* self)
{
    Component::Construct(self);
}

// CallForValue supplies the storage for the engine's out pointer and returns what was written
// there; the other value getters work the same way.
Vector3 Transform::GetPosition(Transform* self)
{
    return CallForValue<Vector3>(s_GetPosition, self);
}
void Transform::SetPosition(Transform* self, Vector3 value)
{
    s_SetPosition(self, &value);
}
Vector3 Transform::GetLocalPosition(Transform* self)
{
    return CallForValue<Vector3>(s_GetLocalPosition, self);
}
void Transform::SetLocalPosition(Transform* self, Vector3 value)
{
    s_SetLocalPosition(self, &value);
}
Quaternion Transform::GetRotation(Transform* self)
{
    return CallForValue<Quaternion>(s_GetRotation, self);
}
void Transform::SetRotation(Transform* self, Quaternion value)
{
    s_SetRotation(self, &value);
}
Quaternion Transform::GetLocalRotation(Transform* self)
{
    return CallForValue<Quaternion>(s_GetLocalRotation, self);
}
void Transform::SetLocalRotation(Transform* self, Quaternion value)
{
    s_SetLocalRotation(self, &value);
}
Vector3 Transform::GetLocalScale(Transform* self)
{
    return CallForValue<Vector3>(s_GetLocalScale, self);
}
void Transform::SetLocalScale(Transform* self, Vector3 value)
{
    s_SetLocalScale(self, &value);
}

// Derived from the quaternion at each read; the angles themselves are not stored. Yaws of 370 and
// 10 degrees are the same orientation, so a read need not return the numbers last written.
Vector3 Transform::GetEulerAngles(Transform* self)
{
    return GetRotation(self).ToEulerDegrees();
}
// Replaces the whole world rotation, so changing one angle means supplying the other two as well.
void Transform::SetEulerAngles(Transform* self, Vector3 degrees)
{
    SetRotation(self, Quaternion::EulerFromVector(degrees));
}
Vector3 Transform::GetLocalEulerAngles(Transform* self)
{
    return GetLocalRotation(self).ToEulerDegrees();
}
// As SetEulerAngles, but relative to the parent.
void Transform::SetLocalEulerAngles(Transform* self, Vector3 degrees)
{
    SetLocalRotation(self, Quaternion::EulerFromVector(degrees));
}
// Turns the constant up axis by the world rotation. Scale plays no part, so the length stays 1 for
// a unit quaternion.
Vector3 Transform::GetUp(Transform* self)
{
    return GetRotation(self) * Vector3::up();
}
Vector3 Transform::GetForward(Transform* self)
{
    return GetRotation(self) * Vector3::forward();
}

Transform* Transform::GetParent(Transform* self)
{
    return s_GetParentInternal(self);
}
void Transform::SetParentProperty(Transform* self, Transform* parent)
{
    // Checked here because the next step reads the object's header directly, before any internal
    // call could report a null.
    if (self == nullptr)
    {
        RaiseNullReference();
        return;
    }
    // Compares the exact class, so a type derived from RectTransform would not match. The warning
    // doesn't stop the change: the parent is still set below.
    if (ozmirt_object_get_class(&self->header) == RectTransform::s_Class)
        ScriptLog::Warning(reinterpret_cast<OzmirtObject*>(ozmirt_string_new(kRectTransformParentWarning)), self);
    s_SetParentInternal(self, parent);
}
// Passes true, so the world pose is kept as with the property, but without the property's warning.
void Transform::SetParent(Transform* self, Transform* parent)
{
    s_SetParent(self, parent, true);
}
void Transform::SetParent(Transform* self, Transform* parent, bool worldPositionStays)
{
    s_SetParent(self, parent, worldPositionStays);
}

Matrix4x4 Transform::GetWorldToLocalMatrix(Transform* self)
{
    return CallForValue<Matrix4x4>(s_GetWorldToLocalMatrix, self);
}
// The input's address follows the transform, and CallForValue adds the result pointer last, the
// order the signature string gives.
Vector3 Transform::TransformPoint(Transform* self, Vector3 point)
{
    return CallForValue<Vector3>(s_TransformPoint, self, &point);
}
Vector3 Transform::InverseTransformPoint(Transform* self, float x, float y, float z)
{
    Vector3 point(x, y, z);
    return CallForValue<Vector3>(s_InverseTransformPoint, self, &point);
}

int32_t Transform::GetChildCount(Transform* self)
{
    return s_GetChildCount(self);
}
void Transform::SetAsFirstSibling(Transform* self)
{
    s_SetAsFirstSibling(self);
}
Transform* Transform::Find(Transform* self, OzmirtString* name)
{
    return s_Find(self, name);
}
bool Transform::IsChildOf(Transform* self, Transform* parent)
{
    return s_IsChildOf(self, parent);
}
// The index goes to the engine without a range check here.
Transform* Transform::GetChild(Transform* self, int32_t index)
{
    return s_GetChild(self, index);
}

// Local space: the local rotation read once, turned on the right by the Euler rotation and
// written once. World space: the world rotation r read three times (as the expression names
// it) and the result r * ((Inverse(r) * e) * r) written once.
void Transform::Rotate(Transform* self, Vector3 eulerAngles, int32_t space)
{
    // Self space gives r * e, a turn about the transform's own axes; world space reduces to e * r,
    // a turn about the world axes. For a transform yawed by 90 degrees, eulerAngles (90, 0, 0)
    // turns about its own x axis, which now lies along the world z line, in self space, but about
    // world x in world space.
    const Quaternion e = Quaternion::Euler(eulerAngles.x, eulerAngles.y, eulerAngles.z);
    if (space == kSpaceSelf)
    {
        SetLocalRotation(self, GetLocalRotation(self) * e);
        return;
    }
    // Since r * Inverse(r) cancels, this product equals e * r for a unit rotation. Regrouping it
    // would keep the rotation but could change the last bits of the floating-point result.
    const Quaternion left = GetRotation(self);
    const Quaternion t = Quaternion::Inverse(GetRotation(self)) * e;
    const Quaternion u = t * GetRotation(self);
    SetRotation(self, left * u);
}
void Transform::Rotate(Transform* self, Vector3 eulerAngles)
{
    Rotate(self, eulerAngles, kSpaceSelf);
}
void Transform::Rotate(Transform* self, float x, float y, float z, int32_t space)
{
    Rotate(self, Vector3(x, y, z), space);
}

// Allocates a new object per call, so nested loops over the same transform keep separate
// positions.
OzmirtObject* Transform::GetEnumerator(Transform* self)
{
    TransformEnumerator* enumerator =
        reinterpret_cast<TransformEnumerator*>(ozmirt_object_new(TransformEnumerator::s_Class));
    // Allocation doesn't set the fields, so the constructor is called by hand; without it the
    // enumerator would have no transform and no -1 start. A failed allocation is returned as null.
    if (enumerator != nullptr)
        ConstructEnumerator(enumerator, self);
    return reinterpret_cast<OzmirtObject*>(enumerator);
}
} // namespace VirelEngine

void DeclareTransformClasses(OzmirtImage* image)
{
    using namespace ozmirt;
    using namespace VirelEngine;
    OzmirtClass* transform = Transform::s_Class;
    // Nothing can be attached without the Transform class, so neither the enumerator nor the
    // methods are declared.
    if (transform == nullptr)
        return;
    OzmirtClass* systemObject = CorlibClass("System", "Object");
    TransformEnumerator::s_Class = DeclareClass(image, "VirelEngine", "Enumerator", systemObject,
                                                sizeof(TransformEnumerator), kOzmirtTypeAttrNestedPublic, transform);
    OzmirtClass* enumerator = TransformEnumerator::s_Class;
    // Leaving here also skips the Transform methods below, as GetEnumerator's return type needs
    // this class.
    if (enumerator == nullptr)
        return;
    // The interface's members are get_Current, MoveNext and Reset, registered below as public
    // virtual methods under those names so that calls through IEnumerator can reach them.
    AddInterface(enumerator, CorlibClass("System.Collections", "IEnumerator"));
    // Offsets come from the C++ struct, so the runtime's view of the fields follows any change in
    // its layout.
    AddField(enumerator, "outer", TypeOf(transform), offsetof(TransformEnumerator, outer), kOzmirtFieldAttrPrivate);
    AddField(enumerator, "currentIndex", TypeOf(CorlibClass("System", "Int32")),
             offsetof(TransformEnumerator, currentIndex), kOzmirtFieldAttrPrivate);
    const uint32_t interfaceMethod = kOzmirtMethodAttrPublic | kOzmirtMethodAttrVirtual;
    AddInstanceMethod<&ConstructEnumerator>(enumerator, ".ctor", kOzmirtMethodAttrAssembly);
    // The typed form states the script return type outright, here System.Object.
    AddInstanceMethodTyped<&EnumeratorCurrent>(enumerator, "get_Current", TypeOf(systemObject), {}, interfaceMethod);
    AddInstanceMethod<&EnumeratorMoveNext>(enumerator, "MoveNext", interfaceMethod);
    AddInstanceMethod<&EnumeratorReset>(enumerator, "Reset", interfaceMethod);

    using RotateBy = void (*)(Transform*, Vector3);
    using RotateIn = void (*)(Transform*, Vector3, int32_t);
    using RotateByComponents = void (*)(Transform*, float, float, float, int32_t);
    using SetParentKeepingPose = void (*)(Transform*, Transform*);
    using SetParentChoosing = void (*)(Transform*, Transform*, bool);
    AddInstanceMethod<&Transform::Construct>(transform, ".ctor", kOzmirtMethodAttrFamily);
    AddInstanceMethod<&Transform::GetPosition>(transform, "get_position");
    AddInstanceMethod<&Transform::SetPosition>(transform, "set_position");
    AddInstanceMethod<&Transform::GetLocalPosition>(transform, "get_localPosition");
    AddInstanceMethod<&Transform::SetLocalPosition>(transform, "set_localPosition");
    AddInstanceMethod<&Transform::GetRotation>(transform, "get_rotation");
    AddInstanceMethod<&Transform::SetRotation>(transform, "set_rotation");
    AddInstanceMethod<&Transform::GetLocalRotation>(transform, "get_localRotation");
    AddInstanceMethod<&Transform::SetLocalRotation>(transform, "set_localRotation");
    AddInstanceMethod<&Transform::GetLocalScale>(transform, "get_localScale");
    AddInstanceMethod<&Transform::SetLocalScale>(transform, "set_localScale");
    AddInstanceMethod<&Transform::GetEulerAngles>(transform, "get_eulerAngles");
    AddInstanceMethod<&Transform::SetEulerAngles>(transform, "set_eulerAngles");
    AddInstanceMethod<&Transform::GetLocalEulerAngles>(transform, "get_localEulerAngles");
    AddInstanceMethod<&Transform::SetLocalEulerAngles>(transform, "set_localEulerAngles");
    AddInstanceMethod<&Transform::GetUp>(transform, "get_up");
    AddInstanceMethod<&Transform::GetForward>(transform, "get_forward");
    AddInstanceMethod<&GetParentInternal>(transform, "get_parentInternal", kOzmirtMethodAttrAssembly);
    AddInstanceMethod<&SetParentInternal>(transform, "set_parentInternal", kOzmirtMethodAttrAssembly);
    AddInstanceMethod<&Transform::GetParent>(transform, "get_parent");
    AddInstanceMethod<&Transform::SetParentProperty>(transform, "set_parent");
    // SetParent and Rotate are overloaded, so a cast to the exact function type picks the one to
    // register; the script sees the overloads under one name, told apart by their parameters.
    AddInstanceMethod<static_cast<SetParentKeepingPose>(&Transform::SetParent)>(transform, "SetParent");
    AddInstanceMethod<static_cast<SetParentChoosing>(&Transform::SetParent)>(transform, "SetParent");
    AddInstanceMethod<&Transform::GetWorldToLocalMatrix>(transform, "get_worldToLocalMatrix");
    // Registered as static, so the transform is an ordinary first argument, in line with the
    // signature string of the internal call.
    AddStaticMethod<&CallTransformPoint>(transform, "INTERNAL_CALL_TransformPoint", kOzmirtMethodAttrPrivate);
    AddStaticMethod<&CallInverseTransformPoint>(transform, "INTERNAL_CALL_InverseTransformPoint",
                                                kOzmirtMethodAttrPrivate);
    AddInstanceMethod<&Transform::TransformPoint>(transform, "TransformPoint");
    AddInstanceMethod<&Transform::InverseTransformPoint>(transform, "InverseTransformPoint");
    AddInstanceMethod<&Transform::GetChildCount>(transform, "get_childCount");
    AddInstanceMethod<&Transform::SetAsFirstSibling>(transform, "SetAsFirstSibling");
    AddInstanceMethod<&Transform::Find>(transform, "Find");
    AddInstanceMethod<&Transform::IsChildOf>(transform, "IsChildOf");
    AddInstanceMethod<&Transform::GetChild>(transform, "GetChild");
    AddInstanceMethod<static_cast<RotateBy>(&Transform::Rotate)>(transform, "Rotate");
    AddInstanceMethod<static_cast<RotateIn>(&Transform::Rotate)>(transform, "Rotate");
    AddInstanceMethod<static_cast<RotateByComponents>(&Transform::Rotate)>(transform, "Rotate");
    // The C++ function returns a plain OzmirtObject*, so the nested Enumerator class is named here
    // as the script return type.
    AddInstanceMethodTyped<&Transform::GetEnumerator>(transform, "GetEnumerator", TypeOf(enumerator), {});
}
