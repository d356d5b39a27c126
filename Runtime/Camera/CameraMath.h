#pragma once
// The math behind a camera's matrices and coordinate conversions, apart from the camera: the
// projection its settings give, what a custom projection says of itself (oblique near plane,
// near and far distances), the pixel rectangle from a target size and a normalised viewport, the
// validity of a set of view settings, and the conversions between screen, viewport, camera and
// world points. Camera (Camera.h) feeds these from its cached matrices; tests and benchmarks call
// them directly.
//
// Conventions: matrices are column-major and act on column vectors; the camera looks down its
// local -z axis; screen points are pixels with the origin at the lower left, and z is a distance
// along the camera's forward axis. Pure functions, callable from any thread; nothing here logs.
// A conversion that cannot be done answers false and leaves its result zero.

#include "Runtime/Core/Math/Matrix4x4.h"
#include "Runtime/Core/Math/Rect.h"
#include "Runtime/Core/Math/Vector3.h"
#include "Runtime/Core/Math/Vector4.h"
#include "Runtime/GfxDevice/GfxDeviceTypes.h"

// The settings from which an implicit projection is built.
struct CameraProjectionSettings
{
    bool orthographic;
    float fieldOfView;      // vertical, degrees
    float orthographicSize; // half height of the view volume
    float aspect;           // width / height
    float nearClip;
    float farClip;
};

// Orthographic: ortho(-size * aspect, size * aspect, -size, size, near, far); perspective:
// perspective(field of view, aspect, near, far).
Matrix4x4f CalculateCameraProjection(const CameraProjectionSettings& settings);

// Whether the projection shears depth by x or y (an oblique near plane): m[2][0] or m[2][1] is
// not zero.
bool IsObliqueProjection(const Matrix4x4f& projection);
// Bottom row (0, 0, 0, 1).
bool IsOrthographicProjection(const Matrix4x4f& projection);

// The near and far distances of a projection whose upper-left 3x3 block is diagonal, measured
// from the planes the matrix encodes; false (and out untouched) for any other matrix, whose
// distances cannot be read this way.
bool GetProjectionNearFar(const Matrix4x4f& projection, float& outNear, float& outFar);

// The projection with its near plane replaced by the camera-space clip plane (a, b, c, d), the
// plane's positive side kept. A projection that cannot be inverted, or a plane that the inverse
// maps to no depth, leaves the projection unchanged.
Matrix4x4f CalculateObliqueProjection(const Matrix4x4f& projection, const Vector4f& clipPlane);

// The projection's depth range moved to (nearClip, farClip). Orthographic matrices get the new
// depth terms; perspective ones are rebuilt as the frustum whose x and y extents at nearClip are
// those the old one had at cameraNear, scaled by nearClip / cameraNear.
Matrix4x4f MoveProjectionDepthRange(const Matrix4x4f& projection, float cameraNear, float nearClip, float farClip);

// The viewport of a target: (T.x + T.width * v.x, T.y + T.height * v.y, T.width * v.width,
// T.height * v.height), intersected with the target (an empty overlap has size 0).
Rectf CalculatePixelRect(const Rectf& target, const Rectf& viewport);

// x and y rounded to nearest (halves up, negatives floor); width = round(x + width) - round(x),
// height likewise, so adjacent rectangles stay adjacent after rounding.
RectInt ToRectInt(const Rectf& rect);

// False when the viewport is too thin or lies wholly outside 0..1, far <= near, a perspective
// near plane is not in front of the camera, or the field of view (perspective) or size
// (orthographic) is too small to project anything.
bool IsViewValidToRender(const Rectf& viewport, const CameraProjectionSettings& settings);

// Everything the screen conversions need of a camera.
struct CameraScreenView
{
    Matrix4x4f worldToClip; // projection * world-to-camera
    Matrix4x4f clipToWorld; // its inverse; all zero when it has none
    Vector3f position;      // the camera's world position
    Vector3f forward;       // unit world direction the camera looks along
    RectInt rect;           // the rounded pixel rectangle
};

// (x, y) a pixel, z the distance along forward: the world point there. False when the point
// does not lie in front of the camera's view volume (a degenerate camera or rectangle).
bool ScreenToWorld(const CameraScreenView& view, const Vector3f& screen, Vector3f& out);
// The pixel under a world point and its distance along forward. False when the point is on the
// camera plane of a perspective view.
bool WorldToScreen(const CameraScreenView& view, const Vector3f& world, Vector3f& out);

// Pixels relative to the (unrounded) pixel rectangle as 0..1, and back; z is kept.
Vector3f ScreenToViewport(const Rectf& pixelRect, const Vector3f& screen);
Vector3f ViewportToScreen(const Rectf& pixelRect, const Vector3f& viewport);

// A viewport point to camera space: x and y from the inverse projection of (2x - 1, 2y - 1,
// 2 (z - near) / far - 1); z is passed through unchanged. x and y are 0 when the inverse maps the
// point to infinity.
Vector3f ViewportToCameraPoint(const Matrix4x4f& inverseProjection, float nearClip, float farClip,
                               const Vector3f& viewport);

// The four camera-space corners of the viewport rectangle at distance `distance` in front of
// the camera, in the order (x, y), (x, y + height), (x + width, y + height), (x + width, y), z
// positive. Perspective corners lie on the rays through the viewport corners; orthographic ones
// keep the volume's cross-section, which is the same at every distance.
void CalculateFrustumCorners(const Matrix4x4f& inverseProjection, const Rectf& viewport, float distance,
                             Vector3f outCorners[4]);
