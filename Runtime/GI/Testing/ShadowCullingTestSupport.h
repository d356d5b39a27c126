/*
 * Builds a ShadowCullData by hand, so a test can run shadow culling without a camera object.
 * Position and direction become a camera-to-world matrix. Its inverse and the perspective
 * projection give the world-to-clip matrix, which then feeds the culling matrices, the inverse and
 * both sets of frustum planes. The viewport is a fixed 256 pixels square whatever the aspect.
 */
#pragma once
// A camera's shadow cull data for the caster culling and cascade tests, filled the way camera
// culling fills it: a perspective camera at a position looking along a direction.

#include "Runtime/Core/Math/Frustum.h"
#include "Runtime/Core/Math/Matrix3x3.h"
#include "Runtime/Core/Math/Matrix4x4.h"
#include "Runtime/Core/Math/Quaternion.h"
#include "Runtime/RenderNodes/ShadowCullData.h"

inline ShadowCullData MakeShadowCullData(const Vector3f& position, const Vector3f& forward, float fov, float nearClip,
                                         float farClip, float shadowDistance, float aspect = 1.0f)
{
    ShadowCullData data;
    Matrix4x4f cameraToWorld;
    cameraToWorld.MakeTRS(position, FromToRotation(Vector3f(0, 0, 1), forward), Vector3f(1, 1, 1));
    Matrix4x4f flipZ;
    // The rotation turns +Z onto the view direction, so points ahead have positive local z. The
    // flip makes it negative, as the projection expects of camera space.
    flipZ.MakeScale(Vector3f(1, 1, -1));
    Matrix4x4f worldToLocal;
    InvertAffineMatrix(cameraToWorld, worldToLocal);
    const Matrix4x4f worldToCamera = flipZ * worldToLocal;
    Matrix4x4f projection;
    projection.MakePerspective(fov, aspect, nearClip, farClip);
    data.cameraToWorld = cameraToWorld;
    data.worldToClip = projection * worldToCamera;
    data.cullingWorldToClip = data.worldToClip;
    data.cullingMatrix = data.worldToClip;
    data.projectionNearFar = projection;
    InvertMatrixGaussJordan(data.worldToClip, data.clipToWorld);
    data.cameraPosition = position;
    data.viewDirection = Normalize(forward);
    data.viewportWidth = 256.0f;
    data.viewportHeight = 256.0f;
    data.pixelHeight = 256.0f;
    ExtractProjectionPlanes(data.worldToClip, data.cameraPlanes);
    ExtractProjectionPlanes(data.worldToClip, data.cullingPlanes);
    data.shadowDistance = shadowDistance;
    data.projectionNear = nearClip;
    data.projectionFar = farClip;
    data.cameraNear = nearClip;
    data.cameraFar = farClip;
    data.fieldOfView = fov;
    data.aspect = aspect;
    data.shadowFarRatio = shadowDistance / farClip;
    // For a point t units ahead of the camera, normal dot point plus distance comes to
    // shadowDistance - t. With a shadow distance of 50 that is 20 at t = 30, zero at 50 and
    // negative beyond.
    data.shadowRangePlane = Plane(-data.viewDirection, Dot(data.viewDirection, position) + shadowDistance);
    return data;
}
