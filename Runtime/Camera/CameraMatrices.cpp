/*
 * Derives a camera's view, projection, culling and skybox matrices from its stored settings, along
 * with its pixel rectangles and the conversions between screen, viewport and world. Const getters
 * write their results into member caches, so a returned reference shows whatever the latest
 * rebuild or set left there. An explicitly set matrix takes the place of the derived one until its
 * implicit flag is on again. The point conversions between screen and world go through
 * GetScreenView, which gathers matrices, position, forward and rounded rectangle into one
 * snapshot. Code that changes an input of the projections has to mark them dirty, as ResetAspect
 * and RestoreMatrices do.
 */
#include "Runtime/Camera/Camera.h"
#include "Runtime/Camera/CameraRenderManager.h"

#include "Runtime/Camera/CameraMath.h"
#include "Runtime/Core/Log/LogAssert.h"
#include "Runtime/Core/Math/Quaternion.h"
#include "Runtime/Core/Math/Ray.h"
#include "Runtime/Core/Math/Vector2.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/GfxDevice/GraphicsCaps.h"
#include "Runtime/Materials/GraphicsSettings.h"
#include "Runtime/Objects/GameObject.h"
#include "Runtime/Textures/RenderTexture.h"
#include "Runtime/Transform/Transform.h"

#include <cmath>

// The camera's matrices, rectangles and conversions over its cached state. Implicit matrices
// follow the settings and the Transform: world-to-camera is rebuilt on every read (the Transform
// may have moved), the projections only while dirty. The math itself is in CameraMath.

namespace
{
// The result is null for a camera without a game object or without a Transform; each caller here
// checks it and falls back to a default.
Transform* CameraTransform(const Camera& camera)
{
    GameObject* gameObject = camera.GetGameObjectPtr();
    return gameObject != nullptr ? gameObject->QueryComponent<Transform>() : nullptr;
}

// The graphics tier's rendering path, which a camera's -1 stands for; forward without project
// graphics settings.
int GetTierRenderingPath()
{
    const GraphicsSettings* settings = GetGraphicsSettings();
    return settings != nullptr ? settings->GetCurrentTierSettings().renderingPath : 1;
}
} // namespace

CameraProjectionSettings Camera::GetProjectionSettings() const
{
    return CameraProjectionSettings{m_Orthographic, GetFieldOfView(), m_OrthographicSize,
                                    m_Aspect,       m_NearClip,       m_FarClip};
}

const Matrix4x4f& Camera::GetWorldToCameraMatrix() const
{
    // An explicit matrix skips the rebuild and is returned exactly as it was set.
    if (m_ImplicitWorldToCameraMatrix)
    {
        // The camera looks down its local -z axis; scale does not enter the view.
        Matrix4x4f flipZ;
        flipZ.MakeScale(Vector3f(1.0f, 1.0f, -1.0f));
        const Transform* transform = CameraTransform(*this);
        // The flip stands on the left, so it applies after world-to-local: a point 5 units ahead
        // of the Transform has local z 5 and view z -5.
        if (transform != nullptr)
            m_WorldToCameraMatrix = flipZ * transform->GetUnscaledWorldToLocalMatrix();
        else
            m_WorldToCameraMatrix = flipZ;
    }
    // The reference is to the member, so a later call or set changes what it shows; copy the
    // matrix to hold on to one view.
    return m_WorldToCameraMatrix;
}

void Camera::SetWorldToCameraMatrix(const Matrix4x4f& matrix)
{
    m_WorldToCameraMatrix = matrix;
    // From here on the Transform no longer moves the view, though GetPosition still reads the
    // Transform.
    m_ImplicitWorldToCameraMatrix = false;
}

Matrix4x4f Camera::GetCameraToWorldMatrix() const
{
    Matrix4x4f cameraToWorld;
    // An explicit view may hold scale or skew, so a general inverse is taken instead of
    // transposing the rotation.
    InvertMatrixGaussJordan(GetWorldToCameraMatrix(), cameraToWorld);
    return cameraToWorld;
}

Vector3f Camera::GetPosition() const
{
    // This does not look at an explicit world-to-camera matrix: the position is the Transform's,
    // or the world origin without one.
    const Transform* transform = CameraTransform(*this);
    return transform != nullptr ? transform->GetWorldPosition() : Vector3f::zero;
}

float Camera::GetFieldOfView() const
{
    // No stereo device dictates it in this system.
    return m_FieldOfView;
}

const Matrix4x4f& Camera::GetProjectionMatrix() const
{
    // Both flags are needed: an explicit matrix must not be replaced by a calculated one even
    // while the dirty flag is set.
    if (m_ImplicitProjectionMatrix && m_DirtyProjectionMatrix)
    {
        m_ProjectionMatrix = CalculateCameraProjection(GetProjectionSettings());
        m_DirtyProjectionMatrix = false;
    }
    return m_ProjectionMatrix;
}

void Camera::SetProjectionMatrix(const Matrix4x4f& matrix)
{
    m_ProjectionMatrix = matrix;
    m_ImplicitProjectionMatrix = false;
    // An oblique matrix leaves the non-oblique copy alone, so the skybox goes on using the last
    // ordinary projection, whether set or calculated.
    if (!IsObliqueProjection(matrix))
    {
        m_NonObliqueProjectionMatrix = matrix;
        m_ImplicitNonObliqueProjectionMatrix = false;
    }
}

Matrix4x4f Camera::CalculateProjectionMatrix(float nearClip, float farClip, float fieldOfView, float aspect) const
{
    // Only the four arguments replace the camera's values; its orthographic switch and size still
    // apply. Nothing is cached, so trying out other values leaves the camera unchanged.
    return CalculateCameraProjection(
        CameraProjectionSettings{m_Orthographic, fieldOfView, m_OrthographicSize, aspect, nearClip, farClip});
}

Matrix4x4f Camera::CalculateObliqueMatrix(const Vector4f& clipPlane) const
{
    // The plane is applied to the projection in use now, explicit or not, and the result is only
    // returned; the caller sets it if it should take effect.
    return CalculateObliqueProjection(GetProjectionMatrix(), clipPlane);
}

Matrix4x4f Camera::GetDeviceProjectionMatrix() const
{
    // A copy is converted, so the device's conventions do not reach the cached matrix. Without a
    // device the plain projection is returned.
    Matrix4x4f projection = GetProjectionMatrix();
    if (IsGfxDevicePresent())
    {
        GfxDevice& device = GetGfxDevice();
        device.CalculateDeviceProjectionMatrix(projection, GetGraphicsCaps().usesMinusOneToOneDepth,
                                               device.GetInvertProjectionMatrix());
    }
    return projection;
}

const Matrix4x4f& Camera::GetWorldToClipMatrix() const
{
    // The product is rebuilt on each read because the view may follow a moving Transform. The view
    // is on the right and so applies first.
    m_WorldToClipMatrix = GetProjectionMatrix() * GetWorldToCameraMatrix();
    return m_WorldToClipMatrix;
}

const Matrix4x4f& Camera::GetCullingMatrix() const
{
    // While implicit, culling follows the current view and projection; an explicit matrix stays
    // put however the camera moves.
    if (m_ImplicitCullingMatrix)
        m_CullingMatrix = GetWorldToClipMatrix();
    return m_CullingMatrix;
}

Matrix4x4f Camera::GetSkyboxProjectionMatrix(float nearClip) const
{
    // This cache has flags of its own, because the main projection can be explicit and oblique
    // while this one still follows the settings.
    if (m_ImplicitNonObliqueProjectionMatrix && m_DirtyNonObliqueProjectionMatrix)
    {
        m_NonObliqueProjectionMatrix = CalculateCameraProjection(GetProjectionSettings());
        m_DirtyNonObliqueProjectionMatrix = false;
    }
    // Only the near plane is exchanged, from the camera's own to the one asked for; the far plane
    // stays.
    return MoveProjectionDepthRange(m_NonObliqueProjectionMatrix, m_NearClip, nearClip, m_FarClip);
}

Matrix4x4f Camera::GetStereoSkyboxProjectionMatrix(int eye, float nearClip) const
{
    return MoveProjectionDepthRange(GetStereoProjectionMatrix(eye), m_NearClip, nearClip, m_FarClip);
}

float Camera::GetProjectionNear() const
{
    float nearClip = m_NearClip;
    float farClip = m_FarClip;
    // The clip settings describe only an implicit projection, so an explicit one has its planes
    // read back from the matrix. The member can be read directly here, as no recalculation applies
    // to an explicit matrix.
    if (!m_ImplicitProjectionMatrix)
        GetProjectionNearFar(m_ProjectionMatrix, nearClip, farClip);
    return nearClip;
}

float Camera::GetProjectionFar() const
{
    float nearClip = m_NearClip;
    float farClip = m_FarClip;
    if (!m_ImplicitProjectionMatrix)
        GetProjectionNearFar(m_ProjectionMatrix, nearClip, farClip);
    return farClip;
}

const Matrix4x4f& Camera::GetStereoViewMatrix(int eye) const
{
    // Without a stereo device the per-eye matrices are what was stored.
    return m_StereoViewMatrices[eye == 1 ? 1 : 0];
}

const Matrix4x4f& Camera::GetStereoProjectionMatrix(int eye) const
{
    // Only eye 1 selects the second slot; any other value, 2 or -1 included, reads the first.
    return m_StereoProjectionMatrices[eye == 1 ? 1 : 0];
}

Camera::SavedMatrices Camera::SaveMatrices() const
{
    // The members are copied as they are, without bringing dirty ones up to date first;
    // RestoreMatrices makes up for that by marking the projections dirty. The culling and stereo
    // matrices are not part of the saved set.
    SavedMatrices saved;
    saved.worldToCamera = m_WorldToCameraMatrix;
    saved.projection = m_ProjectionMatrix;
    saved.nonObliqueProjection = m_NonObliqueProjectionMatrix;
    saved.implicitWorldToCamera = m_ImplicitWorldToCameraMatrix;
    saved.implicitProjection = m_ImplicitProjectionMatrix;
    saved.implicitNonObliqueProjection = m_ImplicitNonObliqueProjectionMatrix;
    return saved;
}

void Camera::RestoreMatrices(const SavedMatrices& saved)
{
    m_WorldToCameraMatrix = saved.worldToCamera;
    m_ProjectionMatrix = saved.projection;
    m_NonObliqueProjectionMatrix = saved.nonObliqueProjection;
    m_ImplicitWorldToCameraMatrix = saved.implicitWorldToCamera;
    m_ImplicitProjectionMatrix = saved.implicitProjection;
    m_ImplicitNonObliqueProjectionMatrix = saved.implicitNonObliqueProjection;
    // Settings such as the aspect may have changed since the save, so implicit projections must be
    // calculated again rather than taken from the saved copies.
    MarkProjectionsDirty();
}

const Matrix4x4f& Camera::GetNonJitteredProjectionMatrix() const
{
    // Without a custom matrix the ordinary projection serves, including any jitter an explicit one
    // contains.
    return m_HasCustomNonJitteredProjection ? m_CustomNonJitteredProjection : GetProjectionMatrix();
}

void Camera::SetCurrentViewProjection(const Matrix4x4f& matrix)
{
    m_NonJitteredViewProjection = matrix;
}

void Camera::SetStereoCurrentViewProjection(int eye, const Matrix4x4f& matrix)
{
    m_StereoNonJitteredViewProjection[eye == 1 ? 1 : 0] = matrix;
}

void Camera::StorePreviousViewProjection()
{
    // This has to run before the next SetCurrentViewProjection; afterwards the older matrix is
    // gone and both members would hold the same value.
    m_PreviousViewProjection = m_NonJitteredViewProjection;
    if (UsesStereoRendering())
        for (int eye = 0; eye < kStereoEyeCount; ++eye)
            m_StereoPreviousViewProjection[eye] = m_StereoNonJitteredViewProjection[eye];
}

// Rectangles.

Rectf Camera::GetRenderTargetRect(bool stereo) const
{
    // A stereo device's eye textures would come before a back-buffer surface; none exists here.
    (void)stereo;
    // The sources are tried in order: target texture, then explicit target buffers, then the
    // screen. The first one present decides the size.
    if (RenderTexture* target = GetTargetTexture())
        return Rectf(0.0f, 0.0f, float(target->GetWidth()), float(target->GetHeight()));
    // The first colour buffer alone gives the size; further buffers are not compared with it.
    if (m_HasExplicitTargetBuffers && m_TargetColorBufferCount > 0 && m_TargetColorBuffers[0] != nullptr)
        return Rectf(0.0f, 0.0f, float(m_TargetColorBuffers[0]->width), float(m_TargetColorBuffers[0]->height));
    // Only the main display exists here, so every target display shows the screen.
    int width = 0;
    int height = 0;
    const RenderTextureScreenHooks& hooks = GetRenderTextureScreenHooks();
    // The sizes are zeroed again on failure because the hook may have written to them before
    // reporting it. Callers then get an empty rectangle.
    if (hooks.getScreenSize == nullptr || !hooks.getScreenSize(width, height))
        width = height = 0;
    return Rectf(0.0f, 0.0f, float(width), float(height));
}

Rectf Camera::GetPixelRect() const
{
    return CalculatePixelRect(GetRenderTargetRect(UsesStereoRendering()), m_NormalizedViewPortRect);
}

RectInt Camera::GetRoundedPixelRect() const
{
    return ToRectInt(GetPixelRect());
}

Rectf Camera::GetEffectiveViewportRect(const RenderTexture* target, int eye) const
{
    // The per-eye rectangles come from a stereo device, which this system has none of.
    (void)target;
    (void)eye;
    return m_NormalizedViewPortRect;
}

void Camera::SetNormalizedViewportRect(const Rectf& rect)
{
    m_NormalizedViewPortRect = rect;
    // The viewport's shape determines the pixel rectangle's shape, so an aspect that follows it is
    // taken again; one set by hand is kept.
    if (m_ImplicitAspect)
        ResetAspect();
    // This comes after the viewport is stored, because the record reads the rectangle back from
    // the camera.
    RefreshRenderingCameraRecord(*this);
}

void Camera::ResetAspect()
{
    const Rectf rect = GetPixelRect();
    // A 1920 by 1080 rectangle gives about 1.78. A height of zero, as with an unknown screen size,
    // gives 1 instead of a division by zero.
    m_Aspect = rect.height != 0.0f ? rect.width / rect.height : 1.0f;
    MarkProjectionsDirty();
    // Calling this also ends an aspect set by hand; ResetAspectIfImplicit is the form that leaves
    // such an aspect alone.
    m_ImplicitAspect = true;
}

void Camera::ResetAspectIfImplicit()
{
    if (m_ImplicitAspect)
        ResetAspect();
}

// Tests.

bool Camera::IsValidToRender() const
{
    // Only the viewport and the settings are tested; an explicit projection matrix plays no part.
    return IsViewValidToRender(
        m_NormalizedViewPortRect,
        CameraProjectionSettings{m_Orthographic, m_FieldOfView, m_OrthographicSize, m_Aspect, m_NearClip, m_FarClip});
}

bool Camera::UsesStereoRendering() const
{
    // Neither a stereo device nor a stereo screen exists in this system.
    return false;
}

int Camera::ResolveRenderingPath() const
{
    int path = m_RenderingPath;
    if (path < 0)
        path = GetTierRenderingPath();
    // Paths 2 and 3 are the deferred ones, and each depends on its own device capability. Other
    // values pass through unchanged.
    if (path == 2 || path == 3)
    {
        const GraphicsCaps& caps = GetGraphicsCaps();
        const bool supported = path == 2 ? caps.supportsDeferredLighting : caps.supportsDeferredShading;
        // Deferred paths also give way to forward for orthographic and oblique projections: a
        // perspective camera on path 3 resolves to 1 as soon as an oblique matrix is set.
        if (!supported || m_Orthographic || IsObliqueProjection(GetProjectionMatrix()))
            path = 1;
    }
    return path;
}

// Conversions.

CameraScreenView Camera::GetScreenView(bool withInverse) const
{
    // A caller that passes false must not use clipToWorld, which is then all zero.
    CameraScreenView view;
    view.worldToClip = GetWorldToClipMatrix();
    // Only the way back from the screen needs the inverse.
    if (withInverse)
        InvertMatrixGaussJordan(view.worldToClip, view.clipToWorld);
    else
        view.clipToWorld.SetZero();
    const Transform* transform = CameraTransform(*this);
    if (m_ImplicitWorldToCameraMatrix && transform != nullptr)
    {
        // The implicit camera-to-world is the Transform's unscaled matrix with z flipped, so its
        // forward is the Transform's: no general inverse is needed.
        Quaternionf rotation;
        transform->GetWorldPositionAndRotation(view.position, rotation);
        view.forward = RotateVectorByQuat(rotation, Vector3f::zAxis);
    }
    else
    {
        view.position = GetPosition();
        // An explicit view looks down its negative z, so forward is the negated z axis of the
        // inverse. The position still comes from the Transform, not from the matrix.
        view.forward = -GetCameraToWorldMatrix().GetAxisZ();
    }
    // The snapshot holds the whole-pixel rectangle, while the viewport conversions below use the
    // unrounded one.
    view.rect = GetRoundedPixelRect();
    return view;
}

Vector3f Camera::ScreenToWorldPoint(const Vector3f& screen) const
{
    const CameraScreenView view = GetScreenView(true);
    Vector3f world;
    // A failed conversion is logged but does not stop the call: the caller receives whatever the
    // conversion left in world.
    if (!::ScreenToWorld(view, screen, world))
        LogMessageFormat(kLogModeError, GetInstanceID(), __FILE__, __LINE__,
                         "Screen position out of view frustum (screen pos %f, %f, %f) (Camera rect %d %d %d %d)",
                         screen.x, screen.y, screen.z, view.rect.x, view.rect.y, view.rect.width, view.rect.height);
    return world;
}

Ray Camera::ScreenPointToRay(const Vector2f& screen) const
{
    const CameraScreenView view = GetScreenView(true);
    Vector3f origin;
    Vector3f far;
    const bool originOk = ::ScreenToWorld(view, Vector3f(screen.x, screen.y, m_NearClip), origin);
    // A perspective ray needs a second point to aim at, taken 1000 units beyond the near plane:
    // with a near plane of 0.3 the two depths are 0.3 and 1000.3. Orthographic rays all run along
    // the camera's forward, so the second point is skipped.
    const bool farOk = m_Orthographic || ::ScreenToWorld(view, Vector3f(screen.x, screen.y, m_NearClip + 1000.0f), far);
    if (originOk && farOk)
        return Ray(origin, m_Orthographic ? Normalize(view.forward) : Normalize(far - origin));
    const RectInt& r = view.rect;
    // A rectangle that is all zero, as when there is no screen size, fails without a log entry,
    // which would otherwise repeat with each call.
    if (r.x > 0 || r.y > 0 || r.width > 0 || r.height > 0)
        LogMessageFormat(kLogModeError, GetInstanceID(), __FILE__, __LINE__,
                         "Screen position out of view frustum (screen pos %f, %f) (Camera rect %d %d %d %d)", screen.x,
                         screen.y, r.x, r.y, r.width, r.height);
    // The fallback points along the world's z axis, not the camera's forward, so callers still get
    // a ray with a unit direction.
    return Ray(GetPosition(), Vector3f(0.0f, 0.0f, 1.0f));
}

Vector3f Camera::WorldToScreenPoint(const Vector3f& world, bool* canProject) const
{
    Vector3f screen;
    const bool ok = ::WorldToScreen(GetScreenView(false), world, screen);
    // Failure is reported only through this optional flag, with nothing logged; a caller that
    // passes null cannot tell a failed projection from a good one.
    if (canProject != nullptr)
        *canProject = ok;
    return screen;
}

Vector3f Camera::WorldToViewportPoint(const Vector3f& world) const
{
    bool ok = false;
    const Vector3f screen = WorldToScreenPoint(world, &ok);
    return ScreenToViewport(GetPixelRect(), screen);
}

Vector3f Camera::ScreenToViewportPoint(const Vector3f& screen) const
{
    return ScreenToViewport(GetPixelRect(), screen);
}

Vector3f Camera::ViewportToWorldPoint(const Vector3f& viewport) const
{
    // The viewport point is first turned into pixels and then takes the screen route, so the same
    // error is logged when it cannot be converted.
    return ScreenToWorldPoint(ViewportToScreen(GetPixelRect(), viewport));
}

Vector3f Camera::ViewportToCameraPoint(const Vector3f& viewport) const
{
    Matrix4x4f inverse;
    InvertMatrixGaussJordan(GetProjectionMatrix(), inverse);
    // Only the projection is undone, so the result is in camera space and does not depend on the
    // Transform. The leading colons pick the free function over this method of the same name.
    return ::ViewportToCameraPoint(inverse, m_NearClip, m_FarClip, viewport);
}

void Camera::CalculateFrustumCorners(const Rectf& viewport, float distance, int eye, Vector3f outCorners[4]) const
{
    Matrix4x4f inverse;
    // Eye 2 stands for the camera's own projection; 0 and 1 read the stored stereo matrices.
    InvertMatrixGaussJordan(eye == 2 ? GetProjectionMatrix() : GetStereoProjectionMatrix(eye), inverse);
    ::CalculateFrustumCorners(inverse, viewport, distance, outCorners);
}

float Camera::GetFarPlaneWorldWidth() const
{
    const RectInt r = GetRoundedPixelRect();
    // The width is measured between the rectangle's two corners at its lower y, both at far-plane
    // depth. For a rectangle at 0, 0 that is 1920 wide, these are the pixels (0, 0) and (1920, 0).
    const Vector3f left = ScreenToWorldPoint(Vector3f(float(r.x), float(r.y), m_FarClip));
    const Vector3f right = ScreenToWorldPoint(Vector3f(float(r.x + r.width), float(r.y), m_FarClip));
    return Magnitude(right - left);
}
