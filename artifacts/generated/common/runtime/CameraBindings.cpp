// The script camera over the native camera component (Runtime/Camera/Camera.h): its settings;
// world-to-camera read and set, the projection set, the pixel rect, screen points to the world,
// to the viewport and to rays, the oblique projection for a camera-space clip plane and a render
// of the camera on its own; the game object under a screen ray for pointer events; and the
// cameras the engine knows: the main camera, the camera being rendered and the cameras the render
// manager lists; the GUI layer's hit test; and a skybox's own sky material. A camera
// that cannot convert a point logs and answers zero; a receiver that is not a live camera leaves
// the out slot as it is.
#include "Runtime/Camera/Camera.h"
#include "Runtime/Camera/CameraRenderManager.h"
#include "Runtime/Camera/GUIElement.h"
#include "Runtime/Camera/GUILayer.h"
#include "Runtime/Camera/Skybox.h"
#include "Runtime/Core/Math/Ray.h"
#include "Runtime/Core/Math/Vector2.h"
#include "Runtime/Core/Math/Vector4.h"
#include "Runtime/Core/Interfaces/ModuleInterfaces.h"
#include "Runtime/Materials/Material.h"
#include "Runtime/Objects/GameObject.h"
#include "Runtime/Physics/PhysXRaycast.h"
#include "Runtime/Player/GameObjectUtility.h"
#include "Runtime/Textures/RenderTexture.h"
#include "artifacts/generated/common/runtime/BindingSupport.h"

#include <limits>

namespace
{
using Bindings::FromManaged;
using Bindings::GetNative;
using Bindings::GetValueProperty;
using Bindings::ManagedColor;
using Bindings::ManagedMatrix4x4;
using Bindings::ManagedRay;
using Bindings::ManagedRect;
using Bindings::ManagedVector3;
using Bindings::ManagedVector4;
using Bindings::ToManaged;

// A getter and a setter of a camera value through the native getter and setter, the receiver
// checked; masks and clear flags travel as the script's int.
template <typename R, auto Get> R CameraGet(ScriptingObjectPtr self)
{
    Camera* camera = GetNative<Camera>(self);
    return camera != nullptr ? R((camera->*Get)()) : R();
}

template <typename V, auto Set> void CameraSet(ScriptingObjectPtr self, V value)
{
    if (Camera* camera = GetNative<Camera>(self))
        (camera->*Set)(value);
}

// The "INTERNAL_set_" form: the value through its managed type's slot.
template <typename Managed, auto Set> void CameraSetByReference(ScriptingObjectPtr self, const Managed* value)
{
    if (Camera* camera = GetNative<Camera>(self))
        (camera->*Set)(FromManaged(*value));
}

// A skybox's own sky material; setting a null or destroyed one gives the camera the scene's sky.
ScriptingObjectPtr SkyboxGetMaterial(ScriptingObjectPtr self)
{
    Skybox* skybox = GetNative<Skybox>(self);
    return skybox != nullptr ? Bindings::ObjectOut(skybox->GetMaterial()) : nullptr;
}

void SkyboxSetMaterial(ScriptingObjectPtr self, ScriptingObjectPtr material)
{
    if (Skybox* skybox = GetNative<Skybox>(self))
        skybox->SetMaterial(Bindings::GetNativeOrNull<Material>(material));
}

ScriptingObjectPtr GetTargetTexture(ScriptingObjectPtr self)
{
    Camera* camera = GetNative<Camera>(self);
    return camera != nullptr ? Bindings::ObjectOut(camera->GetTargetTexture()) : nullptr;
}

// A null or destroyed texture renders to the display again.
void SetTargetTexture(ScriptingObjectPtr self, ScriptingObjectPtr texture)
{
    if (Camera* camera = GetNative<Camera>(self))
        camera->SetTargetTexture(Bindings::GetNativeOrNull<RenderTexture>(texture));
}

ScriptingObjectPtr GetMain()
{
    return Bindings::ObjectOut(FindMainCamera());
}

ScriptingObjectPtr GetCurrent()
{
    const CameraRenderManager* manager = GetCameraRenderManager();
    return Bindings::ObjectOut(manager != nullptr ? manager->GetCurrentCamera() : nullptr);
}

int32_t GetAllCamerasCount()
{
    const CameraRenderManager* manager = GetCameraRenderManager();
    return manager != nullptr ? int32_t(manager->GetCameraCount()) : 0;
}

// The on-screen cameras in the manager's order, then those that render into textures.
int32_t GetAllCameras(ScriptingArrayPtr cameras)
{
    if (Bindings::CheckNotNull(reinterpret_cast<ScriptingObjectPtr>(cameras)) == nullptr)
        return 0;
    const CameraRenderManager* manager = GetCameraRenderManager();
    dynamic_array<Camera*> listed(kMemTempAlloc);
    if (manager != nullptr)
        manager->CollectCameras(listed);
    if (size_t(ManagedRuntime::GetArrayLength(cameras)) < listed.size())
    {
        ManagedRuntime::RaiseException(kManagedExceptionArgument, "%s",
                                       "Passed in array to fill with cameras is to small to hold the number of "
                                       "cameras. Use Camera.allCamerasCount to get the needed size.");
        return 0;
    }
    for (size_t i = 0; i < listed.size(); ++i)
        ManagedRuntime::SetArrayElementReference(cameras, int(i), Bindings::ObjectOut(listed[i]));
    return int32_t(listed.size());
}

void CallScreenToWorldPoint(ScriptingObjectPtr self, const ManagedVector3* position, ManagedVector3* result)
{
    if (Camera* camera = GetNative<Camera>(self))
        *result = ToManaged(camera->ScreenToWorldPoint(FromManaged(*position)));
}

void CallScreenToViewportPoint(ScriptingObjectPtr self, const ManagedVector3* position, ManagedVector3* result)
{
    if (Camera* camera = GetNative<Camera>(self))
        *result = ToManaged(camera->ScreenToViewportPoint(FromManaged(*position)));
}

// Only x and y of the point are used.
void CallScreenPointToRay(ScriptingObjectPtr self, const ManagedVector3* position, ManagedRay* result)
{
    if (Camera* camera = GetNative<Camera>(self))
    {
        const Ray ray = camera->ScreenPointToRay(Vector2f(position->x, position->y));
        *result = ManagedRay{ToManaged(ray.origin), ToManaged(ray.direction)};
    }
}

// Renders the camera now, outside the camera loop and also while it is disabled; a render of it
// already in progress is ignored.
void Render(ScriptingObjectPtr self)
{
    if (Camera* camera = GetNative<Camera>(self))
        camera->StandaloneRender(kRenderFlagSetupTarget, nullptr, nullptr);
}

// The layer mask a pointer-event ray sees: what the camera draws and sends events to, never the
// "Ignore Raycast" layer. The script's own mask is not consulted.
constexpr int32_t kIgnoreRaycastLayerBit = 1 << 2;

int32_t PointerEventMask(const Camera& camera)
{
    return int32_t(camera.GetCullingMask() & camera.GetEventMask()) & ~kIgnoreRaycastLayerBit;
}

// The ray's direction made unit length; false for a zero-length (or NaN) one.
bool NormalizedRay(const ManagedRay& managed, Ray& ray)
{
    const Vector3f direction = FromManaged(managed.direction);
    const float length = Magnitude(direction);
    if (!(length > 1e-5f))
        return false;
    ray = Ray(FromManaged(managed.origin), direction / length);
    return true;
}

// The game object (its rigidbody's when it has one) of the closest collider along the ray within
// the distance; null without physics or for a degenerate ray or distance.
ScriptingObjectPtr CallRaycastTry(ScriptingObjectPtr self, const ManagedRay* ray, float distance, int32_t)
{
    Camera* camera = GetNative<Camera>(self);
    if (camera == nullptr)
        return nullptr;
    PhysXRaycast* raycast = static_cast<PhysXRaycast*>(GetRaycastInterface());
    Ray unit;
    if (!(distance >= std::numeric_limits<float>::epsilon()) || raycast == nullptr || !NormalizedRay(*ray, unit))
        return nullptr;
    RaycastHit hit;
    if (!raycast->Raycast(unit, PointerEventMask(*camera), kQueryTriggerInteractionUseGlobal, hit, distance))
        return nullptr;
    return Bindings::ObjectOut(raycast->GetHitGameObject(hit));
}

// The 2D form asks the 2D physics, which this engine does not have: always null.
ScriptingObjectPtr CallRaycastTry2D(ScriptingObjectPtr self, const ManagedRay*, float, int32_t)
{
    if (GetNative<Camera>(self) == nullptr || GetPhysics2DInterface() == nullptr)
        return nullptr;
    return nullptr;
}

// The screen-space GUI element under the point's x and y, or null.
ScriptingObjectPtr CallGUILayerHitTest(ScriptingObjectPtr self, const ManagedVector3* point)
{
    const GUILayer* layer = GetNative<GUILayer>(self);
    return layer != nullptr ? Bindings::ObjectOut(layer->HitTest(Vector2f(point->x, point->y))) : nullptr;
}

void CallCalculateObliqueMatrix(ScriptingObjectPtr self, const ManagedVector4* clipPlane, ManagedMatrix4x4* result)
{
    if (Camera* camera = GetNative<Camera>(self))
        *result = ToManaged(camera->CalculateObliqueMatrix(FromManaged(*clipPlane)));
}

const Bindings::InternalCallBinding kCalls[] = {
    VIREL_BINDING("VirelEngine.Camera::get_fieldOfView", CameraGet<float, &Camera::GetFieldOfView>),
    VIREL_BINDING("VirelEngine.Camera::set_fieldOfView", CameraSet<float, &Camera::SetFieldOfView>),
    VIREL_BINDING("VirelEngine.Camera::get_nearClipPlane", CameraGet<float, &Camera::GetNear>),
    VIREL_BINDING("VirelEngine.Camera::set_nearClipPlane", CameraSet<float, &Camera::SetNearClipPlane>),
    VIREL_BINDING("VirelEngine.Camera::get_farClipPlane", CameraGet<float, &Camera::GetFar>),
    VIREL_BINDING("VirelEngine.Camera::set_farClipPlane", CameraSet<float, &Camera::SetFarClipPlane>),
    VIREL_BINDING("VirelEngine.Camera::get_orthographicSize", CameraGet<float, &Camera::GetOrthographicSize>),
    VIREL_BINDING("VirelEngine.Camera::set_orthographicSize", CameraSet<float, &Camera::SetOrthographicSize>),
    VIREL_BINDING("VirelEngine.Camera::get_orthographic", CameraGet<bool, &Camera::GetOrthographic>),
    VIREL_BINDING("VirelEngine.Camera::set_orthographic", CameraSet<bool, &Camera::SetOrthographic>),
    VIREL_BINDING("VirelEngine.Camera::get_depth", CameraGet<float, &Camera::GetDepth>),
    VIREL_BINDING("VirelEngine.Camera::get_aspect", CameraGet<float, &Camera::GetAspect>),
    VIREL_BINDING("VirelEngine.Camera::set_aspect", CameraSet<float, &Camera::SetAspect>),
    VIREL_BINDING("VirelEngine.Camera::get_cullingMask", CameraGet<int32_t, &Camera::GetCullingMask>),
    VIREL_BINDING("VirelEngine.Camera::set_cullingMask", CameraSet<int32_t, &Camera::SetCullingMask>),
    VIREL_BINDING("VirelEngine.Camera::get_eventMask", CameraGet<int32_t, &Camera::GetEventMask>),
    VIREL_BINDING("VirelEngine.Camera::INTERNAL_get_backgroundColor",
                  GetValueProperty<Camera, &Camera::GetBackgroundColor, ManagedColor>),
    VIREL_BINDING("VirelEngine.Camera::INTERNAL_set_backgroundColor",
                  CameraSetByReference<ManagedColor, &Camera::SetBackgroundColor>),
    VIREL_BINDING("VirelEngine.Camera::get_targetTexture", GetTargetTexture),
    VIREL_BINDING("VirelEngine.Camera::set_targetTexture", SetTargetTexture),
    VIREL_BINDING("VirelEngine.Camera::get_clearFlags", CameraGet<int32_t, &Camera::GetClearFlags>),
    VIREL_BINDING("VirelEngine.Camera::set_clearFlags", CameraSet<int32_t, &Camera::SetClearFlags>),
    VIREL_BINDING("VirelEngine.Camera::get_targetDisplay", CameraGet<int32_t, &Camera::GetTargetDisplay>),
    VIREL_STATIC_BINDING("VirelEngine.Camera::get_main", GetMain),
    VIREL_STATIC_BINDING("VirelEngine.Camera::get_current", GetCurrent),
    VIREL_STATIC_BINDING("VirelEngine.Camera::get_allCamerasCount", GetAllCamerasCount),
    VIREL_STATIC_BINDING("VirelEngine.Camera::GetAllCameras", GetAllCameras),
    VIREL_BINDING("VirelEngine.Camera::INTERNAL_get_worldToCameraMatrix",
                  GetValueProperty<Camera, &Camera::GetWorldToCameraMatrix, ManagedMatrix4x4>),
    VIREL_BINDING("VirelEngine.Camera::INTERNAL_set_worldToCameraMatrix",
                  CameraSetByReference<ManagedMatrix4x4, &Camera::SetWorldToCameraMatrix>),
    VIREL_BINDING("VirelEngine.Camera::INTERNAL_set_projectionMatrix",
                  CameraSetByReference<ManagedMatrix4x4, &Camera::SetProjectionMatrix>),
    VIREL_BINDING("VirelEngine.Camera::INTERNAL_get_pixelRect",
                  GetValueProperty<Camera, &Camera::GetPixelRect, ManagedRect>),
    VIREL_BINDING("VirelEngine.Camera::INTERNAL_CALL_ScreenToWorldPoint", CallScreenToWorldPoint),
    VIREL_BINDING("VirelEngine.Camera::INTERNAL_CALL_ScreenToViewportPoint", CallScreenToViewportPoint),
    VIREL_BINDING("VirelEngine.Camera::INTERNAL_CALL_ScreenPointToRay", CallScreenPointToRay),
    VIREL_BINDING("VirelEngine.Camera::INTERNAL_CALL_CalculateObliqueMatrix", CallCalculateObliqueMatrix),
    VIREL_BINDING("VirelEngine.Camera::INTERNAL_CALL_RaycastTry", CallRaycastTry),
    VIREL_BINDING("VirelEngine.Camera::INTERNAL_CALL_RaycastTry2D", CallRaycastTry2D),
    VIREL_BINDING("VirelEngine.Camera::Render", Render),
    VIREL_BINDING("VirelEngine.GUILayer::INTERNAL_CALL_HitTest", CallGUILayerHitTest),
    VIREL_BINDING("VirelEngine.Skybox::get_material", SkyboxGetMaterial),
    VIREL_BINDING("VirelEngine.Skybox::set_material", SkyboxSetMaterial),
};
} // namespace

void RegisterCameraBindings()
{
    Bindings::RegisterInternalCalls(kCalls);
}
