// The script camera's matrices and conversions (Runtime/Camera/Camera.h): world-to-camera read
// and set, the projection set, the pixel rect, screen points to the world, to the viewport and to
// rays, and the oblique projection for a camera-space clip plane. A camera that cannot convert a
// point logs and answers zero; a receiver that is not a live camera leaves the out slot as it is.
#include "Runtime/Camera/Camera.h"
#include "Runtime/Core/Math/Ray.h"
#include "Runtime/Core/Math/Vector2.h"
#include "Runtime/Core/Math/Vector4.h"
#include "artifacts/generated/common/runtime/BindingSupport.h"

namespace
{
using Bindings::FromManaged;
using Bindings::GetNative;
using Bindings::GetValueProperty;
using Bindings::ManagedMatrix4x4;
using Bindings::ManagedRay;
using Bindings::ManagedRect;
using Bindings::ManagedVector3;
using Bindings::ManagedVector4;
using Bindings::ToManaged;

void SetWorldToCameraMatrix(ScriptingObjectPtr self, const ManagedMatrix4x4* value)
{
    if (Camera* camera = GetNative<Camera>(self))
        camera->SetWorldToCameraMatrix(FromManaged(*value));
}

void SetProjectionMatrix(ScriptingObjectPtr self, const ManagedMatrix4x4* value)
{
    if (Camera* camera = GetNative<Camera>(self))
        camera->SetProjectionMatrix(FromManaged(*value));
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

void CallCalculateObliqueMatrix(ScriptingObjectPtr self, const ManagedVector4* clipPlane, ManagedMatrix4x4* result)
{
    if (Camera* camera = GetNative<Camera>(self))
        *result = ToManaged(camera->CalculateObliqueMatrix(FromManaged(*clipPlane)));
}

const Bindings::InternalCallBinding kCalls[] = {
    VIREL_BINDING("VirelEngine.Camera::INTERNAL_get_worldToCameraMatrix",
                  GetValueProperty<Camera, &Camera::GetWorldToCameraMatrix, ManagedMatrix4x4>),
    VIREL_BINDING("VirelEngine.Camera::INTERNAL_set_worldToCameraMatrix", SetWorldToCameraMatrix),
    VIREL_BINDING("VirelEngine.Camera::INTERNAL_set_projectionMatrix", SetProjectionMatrix),
    VIREL_BINDING("VirelEngine.Camera::INTERNAL_get_pixelRect",
                  GetValueProperty<Camera, &Camera::GetPixelRect, ManagedRect>),
    VIREL_BINDING("VirelEngine.Camera::INTERNAL_CALL_ScreenToWorldPoint", CallScreenToWorldPoint),
    VIREL_BINDING("VirelEngine.Camera::INTERNAL_CALL_ScreenToViewportPoint", CallScreenToViewportPoint),
    VIREL_BINDING("VirelEngine.Camera::INTERNAL_CALL_ScreenPointToRay", CallScreenPointToRay),
    VIREL_BINDING("VirelEngine.Camera::INTERNAL_CALL_CalculateObliqueMatrix", CallCalculateObliqueMatrix),
};
} // namespace

void RegisterCameraBindings()
{
    Bindings::RegisterInternalCalls(kCalls);
}
