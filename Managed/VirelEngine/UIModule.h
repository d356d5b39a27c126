#pragma once
// The image "VirelEngine.UIModule.dll": the user-interface script classes over the native canvas,
// declared when the managed runtime starts (the start-up record adds DeclareUIModule to the
// runtime's image declarations), after the core module, whose transforms and cameras they use.
//
// RectTransformUtility is the static geometry of user-interface rectangles: whether a screen
// point lies in one and the pixel snapping of points and rectangles on a canvas (internal calls);
// the ray through a screen point, its meeting with a rectangle's plane in world and in local
// space, and the mirroring of a layout along an axis or across the diagonal (script code).
// Without a camera (null or destroyed) screen pixels are world x and y, seen along +z from 100
// units in front of the z = 0 plane. A null or destroyed rectangle makes both flips do nothing.
// Main thread, as every script.

#include "Kits/ozmirt/ozmirt.h"
#include "Managed/VirelEngine/Camera.h"
#include "Managed/VirelEngine/Plane.h"
#include "Managed/VirelEngine/Rect.h"
#include "Managed/VirelEngine/Transform.h"
#include "Managed/VirelEngine/Vector3.h"

#include <cstdint>

namespace VirelEngine
{
struct RectTransformUtility
{
    static OzmirtClass* s_Class;

    // The canvas arguments are the script canvases (VirelEngine.Canvas), passed on unread.
    static bool RectangleContainsScreenPoint(RectTransform* rect, Vector2 screenPoint, Camera* camera);
    static Vector2 PixelAdjustPoint(Vector2 point, Transform* element, Object* canvas);
    static Rect PixelAdjustRect(RectTransform* rect, Object* canvas);
    static Ray ScreenPointToRay(Camera* camera, Vector2 screenPoint);
    static bool ScreenPointToRectPlanePoint(RectTransform* rect, Vector2 screenPoint, Camera* camera,
                                            Vector3* worldPoint);
    static bool ScreenPointToLocalPointInRectangle(RectTransform* rect, Vector2 screenPoint, Camera* camera,
                                                   Vector2* localPoint);
    static void MirrorLayoutOnAxis(RectTransform* rect, int32_t axis, bool keepPositioning, bool recursive);
    static void SwapLayoutAxes(RectTransform* rect, bool keepPositioning, bool recursive);
    static Vector2 SwapXY(Vector2 v) { return Vector2(v.y, v.x); }
};
} // namespace VirelEngine

void DeclareUIModule();
void RegisterUIModuleRecords();
