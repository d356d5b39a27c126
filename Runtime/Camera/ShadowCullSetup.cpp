/*
 * Fills a ShadowCullData from one camera, its culling parameters and its cull results. The
 * camera's matrices and lens values are copied first, because the planes, the shadow range and the
 * culling sphere that follow are computed from those copies. Distances for the far and shadow
 * range planes are measured along the view direction.
 */
#include "Runtime/Camera/ShadowCullSetup.h"

#include "Runtime/Camera/Camera.h"
#include "Runtime/Core/Math/Frustum.h"
#include "Runtime/RenderNodes/CullResults.h"
#include "Runtime/RenderNodes/SceneCullingParameters.h"
#include "Runtime/RenderNodes/ShadowCullData.h"

#include <algorithm>

void SetupShadowCullData(const Camera& camera, const SceneCullingParameters& parameters, CullResults& results,
                         int32_t projectionMode, ShadowCullData& out, float shadowDistance)
{
    out.cameraToWorld = camera.GetCameraToWorldMatrix();
    out.worldToClip = camera.GetWorldToClipMatrix();
    out.cullingWorldToClip = out.worldToClip;
    // A matrix that cannot be inverted leaves identity here rather than a half-made inverse.
    if (!InvertMatrixGaussJordan(out.cullingWorldToClip, out.clipToWorld))
        out.clipToWorld = Matrix4x4f::identity;
    out.stereo = camera.UsesStereoRendering();
    for (int eye = 0; eye < 2; ++eye)
    {
        if (out.stereo)
        {
            out.stereoWorldToClip[eye] = camera.GetStereoProjectionMatrix(eye);
            // Projection times view, so a world position goes through the eye's view first.
            out.stereoWorldToClip[eye] *= camera.GetStereoViewMatrix(eye);
        }
        else
            out.stereoWorldToClip[eye] = Matrix4x4f::identity;
    }
    out.orthographic = camera.GetOrthographic();
    out.projectionNear = camera.GetProjectionNear();
    out.projectionFar = camera.GetProjectionFar();
    out.cameraNear = camera.GetNear();
    out.cameraFar = camera.GetFar();
    out.fieldOfView = camera.GetFieldOfView();
    out.aspect = camera.GetAspect();
    out.orthoSize = camera.GetOrthographicSize();
    // The orthographic size is half the height: size 5 with aspect 2 spans -10..10 across and
    // -5..5 up.
    if (out.orthographic)
        out.projectionNearFar.MakeOrtho(-out.orthoSize * out.aspect, out.orthoSize * out.aspect, -out.orthoSize,
                                        out.orthoSize, out.projectionNear, out.projectionFar);
    else
        out.projectionNearFar.MakePerspective(out.fieldOfView, out.aspect, out.projectionNear, out.projectionFar);
    out.cullingMatrix = parameters.cullingMatrix;
    out.cullingMask = parameters.cullingMask;
    out.cameraPosition = camera.GetPosition();
    // The camera looks down its negative Z axis, hence the sign.
    const Vector3f forward = Normalize(-out.cameraToWorld.GetAxisZ());
    out.viewDirection = forward;
    const Rectf pixels = camera.GetPixelRect();
    out.viewportWidth = pixels.width;
    out.viewportHeight = pixels.height;
    out.pixelHeight = pixels.height;

    Frustum frustum;
    frustum.SetFromMatrix(out.worldToClip);
    for (int i = 0; i < kShadowCameraPlaneCount; ++i)
    {
        out.cameraPlanes[i] = frustum.planes[i];
        // Planes given by the parameters win; slots past their count fall back to the camera's own
        // frustum.
        out.cullingPlanes[i] = i < parameters.cullingPlaneCount ? parameters.cullingPlanes[i] : frustum.planes[i];
    }
    // The far plane faces the camera at the far clip distance along its view.
    out.baseFarDistance = Dot(forward, out.cameraPosition);
    // Set after the loop, which would otherwise overwrite it. Only cameraPlanes gets this plane;
    // cullingPlanes keeps what the loop chose.
    out.cameraPlanes[kShadowPlaneFar] = Plane(-forward, out.baseFarDistance + out.cameraFar);

    out.shadowDistance = shadowDistance;
    out.shadowFarRatio = out.projectionFar > 0.0f ? shadowDistance / out.projectionFar : 0.0f;
    out.shadowRangePlane = Plane(-forward, out.baseFarDistance + shadowDistance);
    if (projectionMode == 1)
    {
        float d = 0.4f;
        // A wider view pulls the centre back towards the camera. At 60 degrees d is 0.4 * (1 - 60
        // / 180) = 0.267, so a shadow distance of 100 gives a centre 26.7 ahead and a radius of
        // 73.3. Centre offset and radius always add up to the shadow distance, so the sphere ends
        // exactly there along the view.
        if (!out.orthographic)
            d = 0.4f * std::max(0.0f, std::min(1.0f, 1.0f - out.fieldOfView / 180.0f));
        out.shadowCullCenter = out.cameraPosition + forward * (d * shadowDistance);
        out.shadowCullRadius = (1.0f - d) * shadowDistance;
        out.shadowCullSquareRadius = out.shadowCullRadius * out.shadowCullRadius;
        out.useSphereCulling = true;
    }
    else
    {
        out.shadowCullCenter = out.cameraPosition;
        // Large enough to take in any scene, while its square, 1e30, still fits in a float.
        out.shadowCullRadius = 1e15f;
        out.shadowCullSquareRadius = 1e30f;
        out.useSphereCulling = false;
    }
    for (int i = 0; i < kCullingLayerCount; ++i)
        out.layerCullDistances[i] = camera.GetLayerCullDistance(i);
    out.sphericalLayerCulling = camera.GetLayerCullSpherical();
    out.replacementShader = results.replacementShader;
    out.replacementTag = results.replacementTag;
    // Only the address is kept, so the results must outlive this data.
    out.cullResults = &results;
}
