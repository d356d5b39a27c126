#pragma once
// VirelEngine.Transform as scripts use it: poses, the hierarchy and point conversions forward to
// the native transform through internal calls (InternalCall.h), which check nothing here (a null
// or destroyed transform is the native binding's to report); the script side adds the Euler
// angles (degrees), the up and forward directions, rotation by Euler angles in local or world
// space, the warning when a RectTransform's parent is set through the property, and an
// enumerator over the children (VirelEngine.Transform/Enumerator, which re-reads the child count
// on every step, so children added or removed during a loop move where it ends). Nothing is
// cached between calls. VirelEngine.RectTransform derives from it (RectTransform.h has its
// members). Main thread, like every script.

#include "Managed/VirelEngine/Quaternion.h"
#include "Managed/VirelEngine/SceneObjects.h"
#include "Managed/VirelEngine/Vector3.h"

#include <cstdint>

namespace VirelEngine
{
struct Matrix4x4;

// The space codes Rotate takes: its own space for kSpaceSelf, the world axes for any other.
constexpr int32_t kSpaceWorld = 0;
constexpr int32_t kSpaceSelf = 1;

struct Transform : Component
{
    static OzmirtClass* s_Class;

    static void Construct(Transform* self);
    static Vector3 GetPosition(Transform* self);
    static void SetPosition(Transform* self, Vector3 value);
    static Vector3 GetLocalPosition(Transform* self);
    static void SetLocalPosition(Transform* self, Vector3 value);
    static Quaternion GetRotation(Transform* self);
    static void SetRotation(Transform* self, Quaternion value);
    static Quaternion GetLocalRotation(Transform* self);
    static void SetLocalRotation(Transform* self, Quaternion value);
    static Vector3 GetLocalScale(Transform* self);
    static void SetLocalScale(Transform* self, Vector3 value);
    static Vector3 GetEulerAngles(Transform* self);
    static void SetEulerAngles(Transform* self, Vector3 degrees);
    static Vector3 GetLocalEulerAngles(Transform* self);
    static void SetLocalEulerAngles(Transform* self, Vector3 degrees);
    static Vector3 GetUp(Transform* self);
    static Vector3 GetForward(Transform* self);

    static Transform* GetParent(Transform* self);
    // The parent property's setter: keeps the world pose, and warns for a RectTransform.
    static void SetParentProperty(Transform* self, Transform* parent);
    static void SetParent(Transform* self, Transform* parent);
    static void SetParent(Transform* self, Transform* parent, bool worldPositionStays);
    static Matrix4x4 GetWorldToLocalMatrix(Transform* self);
    static Vector3 TransformPoint(Transform* self, Vector3 point);
    static Vector3 InverseTransformPoint(Transform* self, float x, float y, float z);
    static int32_t GetChildCount(Transform* self);
    static void SetAsFirstSibling(Transform* self);
    // The child of that name, or a slash-separated path of names below; null when none.
    static Transform* Find(Transform* self, OzmirtString* name);
    static bool IsChildOf(Transform* self, Transform* parent);
    static Transform* GetChild(Transform* self, int32_t index);

    // Euler angles in degrees; the first form turns in the transform's own space.
    static void Rotate(Transform* self, Vector3 eulerAngles);
    static void Rotate(Transform* self, Vector3 eulerAngles, int32_t space);
    static void Rotate(Transform* self, float x, float y, float z, int32_t space);
    // A new VirelEngine.Transform/Enumerator over the children.
    static OzmirtObject* GetEnumerator(Transform* self);
};

// The user-interface transform; its members are declared by RectTransform.h.
struct RectTransform : Transform
{
    static OzmirtClass* s_Class;
};
} // namespace VirelEngine
