#pragma once
// World-space arithmetic over a TransformHierarchy: slots store only local values, so every
// world value is computed on demand by walking the parent indices from a slot to the root.
// Mirroring is part of the model: a negative scale component of an ancestor flips axes, and world
// rotations fold those flips into the quaternion so that a rotation stays a proper rotation.
//
// Threads: the functions only read the hierarchy and may run on any thread (culling, physics and
// particle jobs) while the main thread leaves the slots alone. Ownership: nothing is kept; the
// hierarchy is borrowed for the call. Failure: a slot must be used; a zero scale component
// converts to 0 on that axis instead of infinity, and nothing is logged.

#include "Runtime/Core/Math/Matrix3x3.h"
#include "Runtime/Core/Math/Quaternion.h"
#include "Runtime/Core/Math/Vector3.h"

#include <cstdint>

struct Matrix4x4f;
struct TransformHierarchy;

// q with its x, y and z negated as the signs of S mirror the axes (-0 counts as negative).
Quaternionf FoldRotationByScale(const Quaternionf& q, const Vector3f& scale);
// 1/v per component, 0 where |v| < 1e-9.
Vector3f SafeReciprocalScale(const Vector3f& scale);
// q divided by its length; the identity when the squared length is not above 1e-30.
Quaternionf NormalizeTransformRotation(const Quaternionf& q);

Vector3f CalculateWorldPosition(const TransformHierarchy& hierarchy, int32_t slot);
Quaternionf CalculateWorldRotation(const TransformHierarchy& hierarchy, int32_t slot);
void CalculateWorldPositionAndRotation(const TransformHierarchy& hierarchy, int32_t slot, Vector3f& position,
                                       Quaternionf& rotation);
// The world rotation-and-scale matrix with the world rotation taken out (diagonal: lossy scale).
Matrix3x3f CalculateWorldScaleMatrix(const TransformHierarchy& hierarchy, int32_t slot);
// Inverse chain of the slot's local matrices (reciprocal scales made safe), last row (0, 0, 0, 1).
void CalculateWorldToLocalMatrix(const TransformHierarchy& hierarchy, int32_t slot, Matrix4x4f& out);

// A point or direction given in the slot's space, in world space; directions are rotated and
// mirrored, never scaled.
Vector3f TransformPointFromSlot(const TransformHierarchy& hierarchy, int32_t slot, const Vector3f& point);
// The points given in the slot's space, in world space, in place.
void TransformPointsFromSlot(const TransformHierarchy& hierarchy, int32_t slot, Vector3f* points, int count);
Vector3f TransformDirectionFromSlot(const TransformHierarchy& hierarchy, int32_t slot, const Vector3f& direction);
// A world point or direction in the slot's space (evaluated from the root down).
Vector3f InverseTransformPointToSlot(const TransformHierarchy& hierarchy, int32_t slot, const Vector3f& point);
Vector3f InverseTransformDirectionToSlot(const TransformHierarchy& hierarchy, int32_t slot, const Vector3f& direction);

// A world rotation expressed in the space of slot (the father of the transform it is meant for);
// not normalised.
Quaternionf WorldToLocalRotation(const TransformHierarchy& hierarchy, int32_t slot, const Quaternionf& rotation);
// Both conversions in one walk.
void WorldToLocalPositionAndRotation(const TransformHierarchy& hierarchy, int32_t slot, Vector3f& position,
                                     Quaternionf& rotation);
