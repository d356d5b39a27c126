#pragma once
// VirelEngine.Camera: the script face of the native camera component. It holds no managed
// fields; every setting lives in the native camera and is reached through the
// "VirelEngine.Camera::..." internal calls: the vertical field of view in degrees, the near and
// far planes, orthographic mode and half-height, depth, aspect, culling and event masks, clear
// mode and colour, target texture and display, and the cameras the engine knows (main: the
// enabled camera of the first object tagged "MainCamera"; current: the one being rendered;
// allCamerasCount and GetAllCameras: the cameras the render manager lists).
//
// The matrices and the conversions between screen pixels (origin bottom-left), the viewport
// and the world are the native camera's too.
//
// The class itself is declared with the engine's callbacks (EngineCallbacks.h), which fire the
// render-stage handlers; the Camera area adds the members below. Main thread only.

#include "Managed/VirelEngine/Color.h"
#include "Managed/VirelEngine/Plane.h"
#include "Managed/VirelEngine/SceneObjects.h"
#include "Managed/VirelEngine/Vector3.h"

#include <cstdint>

namespace VirelEngine
{
struct RenderTexture;
struct Matrix4x4;
struct Rect;
struct Vector4;

struct Camera : Behaviour
{
    static OzmirtClass* s_Class;
    // VirelEngine.Camera/CameraEventHandler (the camera), declared with the engine's callbacks.
    static OzmirtClass* s_EventHandlerClass;

    static void Construct(Camera* self);

    static float GetFieldOfView(Camera* self);
    static void SetFieldOfView(Camera* self, float degrees);
    static float GetNearClipPlane(Camera* self);
    static void SetNearClipPlane(Camera* self, float distance);
    static float GetFarClipPlane(Camera* self);
    static void SetFarClipPlane(Camera* self, float distance);
    static bool GetOrthographic(Camera* self);
    static void SetOrthographic(Camera* self, bool orthographic);
    static float GetOrthographicSize(Camera* self);
    static void SetOrthographicSize(Camera* self, float size);
    static float GetDepth(Camera* self);
    static float GetAspect(Camera* self);
    static void SetAspect(Camera* self, float aspect);
    static int32_t GetCullingMask(Camera* self);
    static void SetCullingMask(Camera* self, int32_t mask);
    static int32_t GetEventMask(Camera* self);
    static Color GetBackgroundColor(Camera* self);
    static void SetBackgroundColor(Camera* self, Color color);
    // A VirelEngine.CameraClearFlags value: 1 skybox, 2 solid colour, 3 depth only, 4 nothing.
    static int32_t GetClearFlags(Camera* self);
    static void SetClearFlags(Camera* self, int32_t flags);
    static RenderTexture* GetTargetTexture(Camera* self);
    static void SetTargetTexture(Camera* self, RenderTexture* texture);
    static int32_t GetTargetDisplay(Camera* self);

    static Camera* GetMain();
    static Camera* GetCurrent();
    static int32_t GetAllCamerasCount();
    // Fills the array from index 0; returns the number written.
    static int32_t GetAllCameras(OzmirtArray* cameras);

    static Rect GetPixelRect(Camera* self);
    static Matrix4x4 GetWorldToCameraMatrix(Camera* self);
    static void SetWorldToCameraMatrix(Camera* self, Matrix4x4 matrix);
    static void SetProjectionMatrix(Camera* self, Matrix4x4 matrix);
    // The ray from the near plane through the pixel (x, y); z of the point is ignored.
    static Ray ScreenPointToRay(Camera* self, Vector3 screen);
    // The world point at distance z in front of the camera under the pixel (x, y).
    static Vector3 ScreenToWorldPoint(Camera* self, Vector3 screen);
    static Vector3 ScreenToViewportPoint(Camera* self, Vector3 screen);
    // The projection with its near plane moved onto the camera-space clip plane.
    static Matrix4x4 CalculateObliqueMatrix(Camera* self, Vector4 clipPlane);
    // The game object under the ray for pointer events: the closest collider (its rigidbody's
    // object when it has one) on a layer the camera both draws and sends events to, never layer 2
    // ("Ignore Raycast"), within the distance; layerMask is not consulted. Null without physics,
    // for a zero direction or a distance below the float epsilon. The 2D form is always null:
    // there is no 2D physics.
    static GameObject* RaycastTry(Camera* self, Ray ray, float distance, int32_t layerMask);
    static GameObject* RaycastTry2D(Camera* self, Ray ray, float distance, int32_t layerMask);
    // Renders the camera once now, also while it is disabled (into its target texture, else the
    // screen).
    static void Render(Camera* self);
};

// VirelEngine.GUIElement: a screen-space GUI element; this engine has no kind of one yet.
struct GUIElement : Behaviour
{
    static inline OzmirtClass* s_Class = nullptr;
};

// VirelEngine.GUILayer: beside a camera, the hit test of the GUI elements it draws.
struct GUILayer : Behaviour
{
    static inline OzmirtClass* s_Class = nullptr;

    // The element under the screen point's x and y (pixels), or null.
    static GUIElement* HitTest(GUILayer* self, Vector3 screenPosition);
};
} // namespace VirelEngine
