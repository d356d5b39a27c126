#pragma once
// VirelEngine.Camera as far as the game uses it, without rendering: the projection settings
// (vertical field of view in degrees, near and far planes, orthographic mode and half-height,
// aspect, clear mode and colour), all stored with the scene, and the conversions from screen
// pixels (origin bottom-left, the screen's size) to a world ray and a world point. The camera
// looks along its transform's forward axis; scale is ignored. An aspect of 0 or less follows the
// screen (width / height). The camera system replaces the component, keeping these names.
//
// The class itself is declared with the engine's callbacks (EngineCallbacks.h), which fire the
// render-stage handlers; the Camera area adds the fields and members below.
// get_current answers null: nothing renders, so no camera is ever the current one.
// Main thread only.

#include "Managed/VirelEngine/Color.h"
#include "Managed/VirelEngine/Plane.h"
#include "Managed/VirelEngine/SceneObjects.h"
#include "Managed/VirelEngine/Vector3.h"

#include <cstdint>

namespace VirelEngine
{
struct Camera : MonoBehaviour
{
    float m_FieldOfView;
    float m_NearClipPlane;
    float m_FarClipPlane;
    bool m_Orthographic;
    float m_OrthographicSize;
    float m_Aspect;
    int32_t m_ClearFlags;
    Color m_BackgroundColor;

    static OzmirtClass* s_Class;
    // VirelEngine.Camera/CameraEventHandler (the camera), declared with the engine's callbacks.
    static OzmirtClass* s_EventHandlerClass;

    static void Construct(Camera* self);
    // The aspect in use: the stored one, or the screen's when that is 0 or less.
    static float GetAspect(Camera* self);
    // The ray from the near plane through the pixel (x, y); z of the point is ignored.
    static Ray ScreenPointToRay(Camera* self, Vector3 screen);
    // The world point at distance z in front of the camera under the pixel (x, y).
    static Vector3 ScreenToWorldPoint(Camera* self, Vector3 screen);
};
} // namespace VirelEngine
