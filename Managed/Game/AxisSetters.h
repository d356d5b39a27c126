#pragma once
// AxisSetters: change one component of a transform's, rigidbody's or UI rect's position, angle,
// scale or size, leaving the others as the engine returns them. Each reads the value through the
// engine (once per kept component for the single-axis setters) and writes it back with one call.
// A null target raises the runtime's NullReferenceException and changes nothing. Main thread.

#include "Managed/Game/ScriptClasses.h"

namespace Bowling
{
struct AxisSetters
{
    static OzmirtClass* s_Class;

    static void SetPositionX(Transform* t, float x);
    static void SetPositionY(Transform* t, float y);
    static void SetPositionZ(Transform* t, float z);
    static void AddPosition(Transform* t, Vector3 delta);
    static void AddPosition(Transform* t, float x, float y, float z);
    static void SetLocalPositionX(Transform* t, float x);
    static void SetLocalPositionY(Transform* t, float y);
    static void SetLocalPositionZ(Transform* t, float z);
    static void SetEulerAnglesX(Transform* t, float x);
    static void SetEulerAnglesY(Transform* t, float y);
    static void SetEulerAnglesZ(Transform* t, float z);
    static void SetLocalEulerAnglesX(Transform* t, float x);
    static void SetLocalEulerAnglesY(Transform* t, float y);
    static void SetLocalEulerAnglesZ(Transform* t, float z);
    static void Rotate(Transform* t, Vector3 degrees);
    static void Rotate(Transform* t, float x, float y, float z);
    // The named axis takes the angle, the other two 0.
    static void RotateX(Transform* t, float degrees);
    static void RotateY(Transform* t, float degrees);
    static void RotateZ(Transform* t, float degrees);
    static void SetLocalScaleX(Transform* t, float x);
    static void SetLocalScaleY(Transform* t, float y);
    static void SetLocalScaleZ(Transform* t, float z);
    static void AddLocalScale(Transform* t, Vector3 delta);
    static void AddLocalScale(Transform* t, float x, float y, float z);
    static void SetPositionX(Rigidbody* body, float x);
    static void SetPositionY(Rigidbody* body, float y);
    static void SetPositionZ(Rigidbody* body, float z);
    static void SetAnchoredPositionX(RectTransform* rect, float x);
    static void SetAnchoredPositionY(RectTransform* rect, float y);
    static void SetSizeDeltaX(RectTransform* rect, float x);
    static void SetSizeDeltaY(RectTransform* rect, float y);

    static void Declare(OzmirtImage* image, const char* nameSpace);
};
} // namespace Bowling
