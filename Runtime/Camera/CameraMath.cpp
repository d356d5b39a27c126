/*
 * Builds camera projection matrices from settings, edits their near plane or depth range, and maps
 * points between pixels, viewport, camera and world space. No state is kept, so callers supply the
 * matrices, inverses included, and must keep each inverse matched to its projection. The
 * unprojecting routines go through normalised clip coordinates of -1..1, divide by w only after
 * testing it, then slide the resulting point to the requested distance. What that slide does
 * depends on whether the matrix is orthographic.
 */
#include "Runtime/Camera/CameraMath.h"

#include "Runtime/Core/Math/MathUtility.h"

#include <cmath>

namespace
{
// Below this a homogeneous w counts as zero: the point lies at infinity.
constexpr float kMinW = 1e-7f;

// The clip depth at which screen points are unprojected: close to the far plane, where depth
// precision is worst but a perspective ray's direction is what counts.
constexpr float kUnprojectDepth = 0.95f;

bool Unproject(const Matrix4x4f& inverse, float x, float y, float z, Vector3f& out)
{
    const Vector4f p = inverse.MultiplyVector4(Vector4f(x, y, z, 1.0f));
    // Written as a negated greater-than so that a NaN w is rejected too. An all-zero inverse gives
    // w = 0 and also ends here, with out left untouched.
    if (!(std::fabs(p.w) > kMinW))
        return false;
    out = Vector3f(p.x / p.w, p.y / p.w, p.z / p.w);
    return true;
}

float SignOrZero(float v)
{
    return v > 0.0f ? 1.0f : (v < 0.0f ? -1.0f : 0.0f);
}
} // namespace

Matrix4x4f CalculateCameraProjection(const CameraProjectionSettings& settings)
{
    Matrix4x4f projection;
    if (settings.orthographic)
    {
        // The size is a half height, so size 5 with aspect 2 spans -10..10 across and -5..5 up.
        const float halfWidth = settings.orthographicSize * settings.aspect;
        projection.MakeOrtho(-halfWidth, halfWidth, -settings.orthographicSize, settings.orthographicSize,
                             settings.nearClip, settings.farClip);
    }
    else
    {
        projection.MakePerspective(settings.fieldOfView, settings.aspect, settings.nearClip, settings.farClip);
    }
    return projection;
}

bool IsObliqueProjection(const Matrix4x4f& projection)
{
    // A clip plane without x or y tilt, put into an ordinary projection by
    // CalculateObliqueProjection, leaves both terms zero and is not reported here.
    return projection.Get(2, 0) != 0.0f || projection.Get(2, 1) != 0.0f;
}

bool IsOrthographicProjection(const Matrix4x4f& projection)
{
    // With this row w stays 1, so there is no perspective divide. The inverse of such a matrix has
    // the same row, which is why callers below can pass inverses.
    return projection.Get(3, 0) == 0.0f && projection.Get(3, 1) == 0.0f && projection.Get(3, 2) == 0.0f &&
           projection.Get(3, 3) == 1.0f;
}

bool GetProjectionNearFar(const Matrix4x4f& projection, float& outNear, float& outFar)
{
    const Matrix4x4f& m = projection;
    if (m.Get(0, 1) != 0.0f || m.Get(0, 2) != 0.0f || m.Get(1, 0) != 0.0f || m.Get(1, 2) != 0.0f ||
        m.Get(2, 0) != 0.0f || m.Get(2, 1) != 0.0f)
        return false;
    // The near and far planes are row 3 plus and minus row 2; their distances to the origin,
    // normalised, are the clip distances.
    const Vector3f nearNormal(m.Get(3, 0) + m.Get(2, 0), m.Get(3, 1) + m.Get(2, 1), m.Get(3, 2) + m.Get(2, 2));
    const Vector3f farNormal(m.Get(3, 0) - m.Get(2, 0), m.Get(3, 1) - m.Get(2, 1), m.Get(3, 2) - m.Get(2, 2));
    // The camera looks down -z, hence the opposite signs of the two lines. For an orthographic
    // near 1 and far 3, m[2][2] is -1 and m[2][3] is -2: near = -(1 - 2) / 1 = 1 and far = (1 + 2)
    // / 1 = 3.
    outNear = -(m.Get(3, 3) + m.Get(2, 3)) / Magnitude(nearNormal);
    outFar = (m.Get(3, 3) - m.Get(2, 3)) / Magnitude(farNormal);
    return true;
}

Matrix4x4f CalculateObliqueProjection(const Matrix4x4f& projection, const Vector4f& clipPlane)
{
    Matrix4x4f inverse;
    if (!InvertMatrixGaussJordan(projection, inverse))
        return projection;
    // The clip-space corner of the view volume opposite the plane, in camera space.
    const Vector4f q = inverse.MultiplyVector4(Vector4f(SignOrZero(clipPlane.x), SignOrZero(clipPlane.y), 1.0f, 1.0f));
    const float denominator = clipPlane.x * q.x + clipPlane.y * q.y + clipPlane.z * q.z + clipPlane.w * q.w;
    if (denominator == 0.0f || !std::isfinite(denominator))
        return projection;
    // The near plane is row 3 plus row 2, so storing the scaled plane minus row 3 makes that sum
    // the clip plane. The scale matters for the far plane, 2 * row 3 minus the scaled plane: q has
    // clip w = 1, so a factor of 2 / dot(plane, q) makes the far plane pass through q.
    const float s = 2.0f / denominator;
    const float v[4] = {clipPlane.x * s, clipPlane.y * s, clipPlane.z * s, clipPlane.w * s};
    Matrix4x4f result = projection;
    for (int column = 0; column < 4; ++column)
        result.Get(2, column) = v[column] - projection.Get(3, column);
    return result;
}

Matrix4x4f MoveProjectionDepthRange(const Matrix4x4f& projection, float cameraNear, float nearClip, float farClip)
{
    Matrix4x4f result = projection;
    result.AdjustDepthRange(cameraNear, nearClip, farClip);
    return result;
}

Rectf CalculatePixelRect(const Rectf& target, const Rectf& viewport)
{
    // A viewport of (0.5, 0, 1, 1) on a 1920x1080 target gives x 960 and width 1920, which the
    // intersection cuts to 960.
    const Rectf rect(target.x + target.width * viewport.x, target.y + target.height * viewport.y,
                     target.width * viewport.width, target.height * viewport.height);
    return Intersection(rect, target);
}

RectInt ToRectInt(const Rectf& rect)
{
    const int x = RoundfToInt(rect.x);
    const int y = RoundfToInt(rect.y);
    // The far edge is rounded, not the width: x 10.4 with width 10.4 ends at 20.8, giving 10 and
    // width 11, and a neighbour starting at 20.8 also rounds to 21.
    return RectInt{x, y, RoundfToInt(rect.x + rect.width) - x, RoundfToInt(rect.y + rect.height) - y};
}

bool IsViewValidToRender(const Rectf& viewport, const CameraProjectionSettings& settings)
{
    if (viewport.width <= 1e-5f || viewport.height <= 1e-5f)
        return false;
    if (viewport.x >= 1.0f || viewport.x + viewport.width <= 0.0f)
        return false;
    if (viewport.y >= 1.0f || viewport.y + viewport.height <= 0.0f)
        return false;
    if (settings.farClip <= settings.nearClip)
        return false;
    // Only the magnitude of the size counts, so a negative one passes, and an orthographic near
    // plane may be zero or negative.
    if (settings.orthographic)
        return std::fabs(settings.orthographicSize) >= 1e-6f;
    return settings.nearClip > 0.0f && std::fabs(settings.fieldOfView) >= 1e-6f;
}

bool ScreenToWorld(const CameraScreenView& view, const Vector3f& screen, Vector3f& out)
{
    out = Vector3f::zero;
    if (view.rect.width <= 0 || view.rect.height <= 0)
        return false;
    // Pixel 150 in a rectangle at x 100 with width 200 becomes 50 * 2 / 200 - 1 = -0.5.
    const float x = (screen.x - float(view.rect.x)) * 2.0f / float(view.rect.width) - 1.0f;
    const float y = (screen.y - float(view.rect.y)) * 2.0f / float(view.rect.height) - 1.0f;
    Vector3f p;
    if (!Unproject(view.clipToWorld, x, y, kUnprojectDepth, p))
        return false;
    const Vector3f toPoint = p - view.position;
    const float t = Dot(toPoint, view.forward);
    if (!(std::fabs(t) >= 1e-6f))
        return false;
    // Orthographic rays are parallel, so the point slides along forward; perspective rays meet at
    // the camera position, so the offset is scaled. With t = 50 and screen.z = 10 the offset
    // shrinks to 0.2 of its length, which puts its forward distance at 10.
    if (IsOrthographicProjection(view.clipToWorld))
        out = p + view.forward * (screen.z - t);
    else
        out = view.position + toPoint * (screen.z / t);
    return true;
}

bool WorldToScreen(const CameraScreenView& view, const Vector3f& world, Vector3f& out)
{
    out = Vector3f::zero;
    const Vector4f clip = view.worldToClip.MultiplyVector4(Vector4f(world.x, world.y, world.z, 1.0f));
    // Only w near zero fails. A point behind a perspective camera still answers true, with a
    // negative z that the caller has to check.
    if (!(std::fabs(clip.w) > kMinW))
        return false;
    out = Vector3f(float(view.rect.x) + (clip.x / clip.w + 1.0f) * float(view.rect.width) * 0.5f,
                   float(view.rect.y) + (clip.y / clip.w + 1.0f) * float(view.rect.height) * 0.5f,
                   Dot(world - view.position, view.forward));
    return true;
}

Vector3f ScreenToViewport(const Rectf& pixelRect, const Vector3f& screen)
{
    // Both sizes are divisors, so pixelRect must not be empty.
    return Vector3f((screen.x - pixelRect.x) / pixelRect.width, (screen.y - pixelRect.y) / pixelRect.height, screen.z);
}

Vector3f ViewportToScreen(const Rectf& pixelRect, const Vector3f& viewport)
{
    return Vector3f(pixelRect.x + viewport.x * pixelRect.width, pixelRect.y + viewport.y * pixelRect.height,
                    viewport.z);
}

Vector3f ViewportToCameraPoint(const Matrix4x4f& inverseProjection, float nearClip, float farClip,
                               const Vector3f& viewport)
{
    // The depth term divides by far, not by (far - near): scripts have been written against
    // exactly this mapping, so it stays.
    const Vector4f p = inverseProjection.MultiplyVector4(Vector4f(
        2.0f * viewport.x - 1.0f, 2.0f * viewport.y - 1.0f, 2.0f * ((viewport.z - nearClip) / farClip) - 1.0f, 1.0f));
    // With near 1 and far 100, a viewport z of 1 maps to clip depth -1, but 100 maps to 2 * 0.99 -
    // 1 = 0.98, just short of the far plane.
    if (!(std::fabs(p.w) > kMinW))
        return Vector3f(0.0f, 0.0f, viewport.z);
    return Vector3f(p.x / p.w, p.y / p.w, viewport.z);
}

void CalculateFrustumCorners(const Matrix4x4f& inverseProjection, const Rectf& viewport, float distance,
                             Vector3f outCorners[4])
{
    const float xs[4] = {viewport.x, viewport.x, viewport.x + viewport.width, viewport.x + viewport.width};
    const float ys[4] = {viewport.y, viewport.y + viewport.height, viewport.y + viewport.height, viewport.y};
    // An orthographic volume has the same cross-section at every distance: only its corners' z
    // moves. A perspective one widens with the distance.
    const bool orthographic = IsOrthographicProjection(inverseProjection);
    for (int i = 0; i < 4; ++i)
    {
        Vector3f corner = Vector3f::zero;
        if (Unproject(inverseProjection, xs[i] * 2.0f - 1.0f, ys[i] * 2.0f - 1.0f, kUnprojectDepth, corner))
        {
            // Points in front have negative camera-space z; flipping it first makes the scale
            // below positive for a positive distance. A corner found at depth 50 and wanted at 10
            // is multiplied by 0.2.
            corner.z = -corner.z;
            if (orthographic)
                corner.z = distance;
            else
                corner = corner * (distance / corner.z);
        }
        // A corner that could not be unprojected is stored as zero, and the caller gets no other
        // signal.
        outCorners[i] = corner;
    }
}
