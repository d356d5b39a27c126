// The rectangle utilities of user-interface scripts: whether a screen point lies in a rectangle
// (through a camera's ray, or in screen space without a camera) and the snapping of points and
// rectangles to the pixels of a pixel-perfect canvas. Missing objects are no objects: a null
// rectangle contains nothing, a missing camera gives the screen-space test, a missing element or
// canvas leaves a point or rectangle as it is.
#include "Runtime/Camera/Camera.h"
#include "Runtime/Core/Math/Matrix4x4.h"
#include "Runtime/Objects/GameObject.h"
#include "Runtime/RenderNodes/CullingMath.h"
#include "Runtime/Transform/RectTransform.h"
#include "Runtime/UI/Canvas.h"
#include "artifacts/generated/common/runtime/BindingSupport.h"

#include <algorithm>
#include <cmath>

namespace
{
using Bindings::GetNativeOrNull;
using Bindings::ManagedRect;
using Bindings::ManagedVector2;

// The distance from p to the segment ab (to a when the segment has no length).
float DistanceToSegment(const Vector2f& p, const Vector2f& a, const Vector2f& b)
{
    const Vector2f ab = b - a;
    const float lengthSquared = ab.x * ab.x + ab.y * ab.y;
    float t = 0.0f;
    if (lengthSquared > 0.0f)
        t = std::clamp(((p.x - a.x) * ab.x + (p.y - a.y) * ab.y) / lengthSquared, 0.0f, 1.0f);
    const Vector2f nearest(a.x + ab.x * t, a.y + ab.y * t);
    const float dx = p.x - nearest.x;
    const float dy = p.y - nearest.y;
    return std::sqrt(dx * dx + dy * dy);
}

// 0 inside the quad (or on its outline), else the distance to its nearest edge.
float PointToQuadDistance(const Vector2f& p, const Vector2f (&corners)[4])
{
    // Edges (i, previous i) for i = 0..4: the first pass pairs corner 0 with itself.
    bool inside = false;
    int previous = 0;
    for (int i = 0; i <= 4; ++i)
    {
        const Vector2f& a = corners[i % 4];
        const Vector2f& b = corners[previous];
        if ((a.y > p.y) != (b.y > p.y) && p.x < (b.x - a.x) * (p.y - a.y) / (b.y - a.y) + a.x)
            inside = !inside;
        previous = i % 4;
    }
    if (inside)
        return 0.0f;
    float distance = DistanceToSegment(p, corners[0], corners[1]);
    for (int i = 1; i < 4; ++i)
        distance = std::min(distance, DistanceToSegment(p, corners[i], corners[(i + 1) % 4]));
    return distance;
}

bool RectangleContainsScreenPoint(ScriptingObjectPtr managedRect, const ManagedVector2* point,
                                  ScriptingObjectPtr managedCamera)
{
    UI::RectTransform* rect = GetNativeOrNull<UI::RectTransform>(managedRect);
    if (rect == nullptr)
        return false;
    Vector3f corners[4];
    rect->GetWorldCorners(corners);
    const Vector2f screen = Bindings::FromManaged(*point);
    if (Camera* camera = GetNativeOrNull<Camera>(managedCamera))
    {
        const Ray ray = camera->ScreenPointToRay(screen);
        return IntersectRayTriangle(ray, corners[0], corners[1], corners[2]) ||
               IntersectRayTriangle(ray, corners[0], corners[2], corners[3]);
    }
    const Vector2f flat[4] = {Vector2f(corners[0].x, corners[0].y), Vector2f(corners[1].x, corners[1].y),
                              Vector2f(corners[2].x, corners[2].y), Vector2f(corners[3].x, corners[3].y)};
    // Most rectangles a tap is tested against lie well away from it: a point a pixel or more
    // outside the corners' bounds is neither inside nor on the outline, so the edge distances
    // are not needed (the pixel of margin keeps a distance that would round to 0 on that path).
    float xMin = flat[0].x, xMax = flat[0].x, yMin = flat[0].y, yMax = flat[0].y;
    for (const Vector2f& corner : flat)
    {
        xMin = std::min(xMin, corner.x);
        xMax = std::max(xMax, corner.x);
        yMin = std::min(yMin, corner.y);
        yMax = std::max(yMax, corner.y);
    }
    if (screen.x < xMin - 1.0f || screen.x > xMax + 1.0f || screen.y < yMin - 1.0f || screen.y > yMax + 1.0f)
        return false;
    return PointToQuadDistance(screen, flat) == 0.0f;
}

// M p with the divide by w; (0, 0, 0) when w is too small to divide by.
Vector3f DividedPoint(const Matrix4x4f& m, const Vector3f& p)
{
    const Vector4f r = m.MultiplyVector4(Vector4f(p, 1.0f));
    if (std::fabs(r.w) > 1e-7f)
        return Vector3f(r.x / r.w, r.y / r.w, r.z / r.w);
    return Vector3f(0.0f, 0.0f, 0.0f);
}

// The snapping of points of an element onto the pixels of its pixel-perfect canvas.
struct PixelSnap
{
    Matrix4x4f toCanvas;
    Matrix4x4f fromCanvas;
    Vector2f origin;
    float scale;

    Vector2f Adjust(const Vector2f& point) const
    {
        const Vector3f c = DividedPoint(toCanvas, Vector3f(point.x, point.y, 0.0f));
        const Vector3f snapped(origin.x + std::floor(scale * (c.x - origin.x) + 0.5f) / scale,
                               origin.y + std::floor(scale * (c.y - origin.y) + 0.5f) / scale, c.z);
        const Vector3f back = DividedPoint(fromCanvas, snapped);
        return Vector2f(back.x, back.y);
    }
};

// False when points of the element stay where they are on this canvas.
bool MakePixelSnap(Transform* element, UI::Canvas* canvas, PixelSnap& snap)
{
    if (element == nullptr || canvas == nullptr || canvas->GetRenderMode() == 2 ||
        canvas->GetRootCanvas()->GetScaleFactor() == 0.0f || !canvas->GetPixelPerfect())
        return false;
    UI::Canvas* reference = canvas;
    while (reference->GetParentCanvas() != nullptr && reference->GetParentCanvas()->GetPixelPerfect())
        reference = reference->GetParentCanvas();
    UI::RectTransform* referenceRect = reference->GetGameObject().QueryComponent<UI::RectTransform>();
    if (referenceRect == nullptr)
        return false;
    snap.toCanvas = referenceRect->GetWorldToLocalMatrix() * element->GetLocalToWorldMatrix();
    InvertMatrixGaussJordan(snap.toCanvas, snap.fromCanvas);
    const Rectf r = referenceRect->GetRect();
    snap.origin = Vector2f(r.x, r.y);
    snap.scale = canvas->GetRootCanvas()->GetScaleFactor();
    return true;
}

void PixelAdjustPoint(const ManagedVector2* point, ScriptingObjectPtr element, ScriptingObjectPtr canvas,
                      ManagedVector2* result)
{
    *result = *point;
    PixelSnap snap;
    if (MakePixelSnap(GetNativeOrNull<Transform>(element), GetNativeOrNull<UI::Canvas>(canvas), snap))
        *result = Bindings::ToManaged(snap.Adjust(Bindings::FromManaged(*point)));
}

void PixelAdjustRect(ScriptingObjectPtr managedRect, ScriptingObjectPtr canvas, ManagedRect* result)
{
    UI::RectTransform* rect = GetNativeOrNull<UI::RectTransform>(managedRect);
    if (rect == nullptr)
    {
        *result = ManagedRect{0.0f, 0.0f, 0.0f, 0.0f};
        return;
    }
    const Rectf r = rect->GetRect();
    *result = Bindings::ToManaged(r);
    PixelSnap snap;
    if (!MakePixelSnap(rect, GetNativeOrNull<UI::Canvas>(canvas), snap))
        return;
    const Vector2f left = snap.Adjust(Vector2f(r.x, r.y + r.height * 0.5f));
    const Vector2f bottom = snap.Adjust(Vector2f(r.x + r.width * 0.5f, r.y));
    const Vector2f right = snap.Adjust(Vector2f(r.x + r.width, r.y + r.height * 0.5f));
    const Vector2f top = snap.Adjust(Vector2f(r.x + r.width * 0.5f, r.y + r.height));
    *result = ManagedRect{left.x, bottom.y, right.x - left.x, top.y - bottom.y};
}

const Bindings::InternalCallBinding kCalls[] = {
    VIREL_STATIC_BINDING("VirelEngine.RectTransformUtility::INTERNAL_CALL_RectangleContainsScreenPoint",
                         RectangleContainsScreenPoint),
    VIREL_STATIC_BINDING("VirelEngine.RectTransformUtility::INTERNAL_CALL_PixelAdjustPoint", PixelAdjustPoint),
    VIREL_STATIC_BINDING("VirelEngine.RectTransformUtility::INTERNAL_CALL_PixelAdjustRect", PixelAdjustRect),
};
} // namespace

void RegisterRectTransformUtilityBindings()
{
    Bindings::RegisterInternalCalls(kCalls);
}
