#pragma once
// Conversions between Euler angles (radians, x/y/z) and quaternions in the six rotation
// orders. An order names the axes in the sequence in which their rotations are applied to a
// vector: order XYZ rotates about x first, then y, then z. ZXY is the engine's default.
// Pure functions, callable from any thread; nothing logs. An order outside the enum gives
// the identity rotation (and zero angles) rather than reading past a table; the enum has a
// fixed underlying type so any int stored in it (say, from a file) is a valid value.

#include "Runtime/Core/Math/Quaternion.h"
#include "Runtime/Core/Math/Vector3.h"

enum RotationOrder : int
{
    kOrderXYZ = 0,
    kOrderXZY = 1,
    kOrderYZX = 2,
    kOrderYXZ = 3,
    kOrderZXY = 4,
    kOrderZYX = 5,
    kRotationOrderCount = 6,
    kRotationOrderDefault = kOrderZXY,
};

// The Hamilton product of the three axis rotations of the half angles, the last applied on
// the left (order XYZ gives qz * qy * qx).
Quaternionf QuaternionFromEuler(const Vector3f& angles, RotationOrder order = kRotationOrderDefault);

// The angles that QuaternionFromEuler turns back into q (for a unit q). At gimbal lock (the
// second-applied axis at +-90 degrees) the first-applied angle is 0 and the last-applied one
// carries the combined rotation.
Vector3f EulerFromQuaternion(const Quaternionf& q, RotationOrder order = kRotationOrderDefault);
