#pragma once
// ShadowCullData: what a camera's culling keeps for the shadows of its lights, allocated by the
// camera's culling (label TempJobAlloc) and owned by its cull results, which free it. Filled on
// the main thread (SetupShadowCullData) before the jobs that read it are scheduled; read-only
// afterwards, so the shadow-caster culling jobs and the cascade jobs share it without locks (the
// cascade job works on a copy of its own). It holds the shadow range the receivers are tested
// against (IsObjectInShadowRange): a sphere about the camera when the shadow projection uses
// one, else the plane at the shadow distance.

#include "Runtime/Core/Math/Matrix4x4.h"
#include "Runtime/Core/Math/Plane.h"
#include "Runtime/Core/Math/Vector3.h"

#include <cstdint>

class CullResults;
class Shader;

// The camera planes in the order culling builds and walks them.
enum ShadowCameraPlane : int32_t
{
    kShadowPlaneLeft = 0,
    kShadowPlaneRight = 1,
    kShadowPlaneBottom = 2,
    kShadowPlaneTop = 3,
    kShadowPlaneNear = 4,
    kShadowPlaneFar = 5,
    kShadowCameraPlaneCount = 6,
};

struct ShadowCullData
{
    Matrix4x4f cameraToWorld = Matrix4x4f::identity;
    // The inverse of cullingWorldToClip: unprojects the culling frustum's corners.
    Matrix4x4f clipToWorld = Matrix4x4f::identity;
    // The camera's world-to-clip matrix, or one rebuilt from its near and far clip planes when
    // its projection does not match them.
    Matrix4x4f cullingWorldToClip = Matrix4x4f::identity;
    Matrix4x4f worldToClip = Matrix4x4f::identity;
    // Per eye, only for a stereo camera.
    Matrix4x4f stereoWorldToClip[2] = {Matrix4x4f::identity, Matrix4x4f::identity};
    // The projection built from the projection's near and far distances.
    Matrix4x4f projectionNearFar = Matrix4x4f::identity;
    Matrix4x4f cullingMatrix = Matrix4x4f::identity;
    uint32_t cullingMask = 0xFFFFFFFFu;
    Vector3f cameraPosition = Vector3f(0.0f, 0.0f, 0.0f);
    // Normalised.
    Vector3f viewDirection = Vector3f(0.0f, 0.0f, 1.0f);
    float viewportWidth = 0.0f;
    float viewportHeight = 0.0f;
    bool stereo = false;
    bool orthographic = false;
    float orthoSize = 0.0f;
    float pixelHeight = 0.0f;
    // The distance term of the culling far plane before the far clip distance is added.
    float baseFarDistance = 0.0f;
    // Left, right, bottom, top, near, far, pointing inwards. The first set's far plane lies at
    // the far clip distance; the culling set's at the culling distance.
    Plane cameraPlanes[kShadowCameraPlaneCount] = {};
    Plane cullingPlanes[kShadowCameraPlaneCount] = {};

    // The shadow culling sphere. Without it the radius is 1e15 and the plane below bounds the
    // range.
    Vector3f shadowCullCenter = Vector3f(0.0f, 0.0f, 0.0f);
    float shadowCullRadius = 1e15f;
    float shadowCullSquareRadius = 1e30f;
    bool useSphereCulling = false;
    // Faces the camera: points in front of it are within the shadow distance.
    Plane shadowRangePlane = Plane(Vector3f(0.0f, 0.0f, 0.0f), 0.0f);
    float shadowDistance = 0.0f;

    // The projection's near and far distances (the clip planes unless the projection is custom)
    // and the camera's clip planes.
    float projectionNear = 0.3f;
    float projectionFar = 1000.0f;
    float cameraNear = 0.3f;
    float cameraFar = 1000.0f;
    float fieldOfView = 60.0f;
    float aspect = 1.0f;
    // shadowDistance / projectionFar.
    float shadowFarRatio = 0.0f;
    float layerCullDistances[32] = {};
    bool sphericalLayerCulling = false;
    // What the camera renders with; none without a replacement shader.
    Shader* replacementShader = nullptr;
    int32_t replacementTag = 0;
    CullResults* cullResults = nullptr;
};
