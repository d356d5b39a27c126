#pragma once
// ShadowCullData: what a camera's culling keeps for the shadows of its lights, allocated by the
// camera's culling (label TempJobAlloc) and owned by its cull results, which free it. Filled on
// the main thread before the jobs that read it are scheduled; read-only afterwards. It holds the
// shadow range the receivers are tested against (IsObjectInShadowRange): a sphere about the
// camera when the shadow projection uses one, else the plane at the shadow distance.

#include "Runtime/Core/Math/Plane.h"
#include "Runtime/Core/Math/Vector3.h"

struct ShadowCullData
{
    // The shadow culling sphere. Without it the radius is 1e15 and the plane below bounds the
    // range.
    Vector3f shadowCullCenter = Vector3f(0.0f, 0.0f, 0.0f);
    float shadowCullRadius = 1e15f;
    float shadowCullSquareRadius = 1e30f;
    bool useSphereCulling = false;
    // Faces the camera: points in front of it are within the shadow distance.
    Plane shadowRangePlane = Plane(Vector3f(0.0f, 0.0f, 0.0f), 0.0f);
    float shadowDistance = 0.0f;
};
