#pragma once
// VirelEngine.RectTransform, the transform of user-interface elements: a rectangle placed in
// its parent's by two anchors, a pivot, an anchored position and a size delta, all held by the
// native rect transform and read and written through internal calls. The script side adds the
// corner setters and queries, the side placement and the anchor-keeping resize the layout code
// uses, and the static event reapplyDrivenProperties, which the native side raises by name
// (SendReapplyDrivenProperties) when a transform's driven properties must be applied again.
//
// Sides (RectSide): 0 left, 1 right, 2 top, 3 bottom; axes (RectAxis): 0 x, 1 y. Another side
// or axis raises IndexOutOfRangeException, as the vector indexer does; a corner array that is
// null or shorter than four is logged as an error and left as it was. Every member runs on the
// main thread except the event accessors, which are lock-free and safe from any thread.

#include "Managed/VirelEngine/Rect.h"
#include "Managed/VirelEngine/Transform.h"
#include "Managed/VirelEngine/Vector3.h"

#include <cstdint>

namespace VirelEngine
{
struct RectTransformMembers
{
    // The delegate class RectTransform/ReapplyDrivenProperties (one RectTransform).
    static OzmirtClass* s_ReapplyDrivenPropertiesClass;

    static Rect GetRect(RectTransform* self);
    static Vector2 GetAnchorMin(RectTransform* self);
    static void SetAnchorMin(RectTransform* self, Vector2 value);
    static Vector2 GetAnchorMax(RectTransform* self);
    static void SetAnchorMax(RectTransform* self, Vector2 value);
    static Vector2 GetAnchoredPosition(RectTransform* self);
    static void SetAnchoredPosition(RectTransform* self, Vector2 value);
    static Vector2 GetSizeDelta(RectTransform* self);
    static void SetSizeDelta(RectTransform* self, Vector2 value);
    static Vector2 GetPivot(RectTransform* self);
    static void SetPivot(RectTransform* self, Vector2 value);

    // Moves one corner, keeping the opposite one where it is.
    static void SetLowerLeftOffset(RectTransform* self, Vector2 value);
    static void SetUpperRightOffset(RectTransform* self, Vector2 value);
    // Clockwise from the bottom left, in the rectangle's space or in the world.
    static void GetCornersInLocalSpace(RectTransform* self, OzmirtArray* corners);
    static void GetCornersInWorldSpace(RectTransform* self, OzmirtArray* corners);
    static void PlaceAtParentSide(RectTransform* self, int32_t side, float inset, float size);
    static void SetSizeKeepingAnchors(RectTransform* self, int32_t axis, float size);
    // The parent's rect size; zero without a RectTransform parent.
    static Vector2 GetParentSize(RectTransform* self);
    // Component axis of v (0 x, 1 y); another axis raises IndexOutOfRangeException and gives null.
    static float* AxisOf(Vector2& v, int32_t axis);

    static OzmirtObject** ReapplyDrivenPropertiesField();
    static void AddReapplyDrivenProperties(OzmirtObject* handler);
    static void RemoveReapplyDrivenProperties(OzmirtObject* handler);
    static void SendReapplyDrivenProperties(RectTransform* transform);
};
} // namespace VirelEngine
