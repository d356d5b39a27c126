#include "Runtime/Camera/Camera.h"

#include "Runtime/RenderNodes/CullResults.h"
#include "Runtime/Objects/GameObject.h"
#include "Runtime/Player/TimeManager.h"
#include "Runtime/Transform/Transform.h"

void Camera::UpdateVelocity()
{
    GameObject* gameObject = GetGameObjectPtr();
    const Transform* transform = gameObject != nullptr ? gameObject->QueryComponent<Transform>() : nullptr;
    if (transform == nullptr)
        return;
    const Vector3f position = transform->GetWorldPosition();
    const TimeManager* time = GetTimeManager();
    const float inverseDeltaTime = time != nullptr ? time->GetInverseDeltaTime() : 0.0f;
    m_Velocity = (position - m_LastPosition) * inverseDeltaTime;
    m_LastPosition = position;
}

// Rendering a camera (its target, clearing, the render loop, image effects, flares, the
// OnRenderObject behaviours and the GUI layer) comes with camera rendering. Until then a camera
// the manager renders draws nothing.
void Camera::RenderWithDefaultFunction(CullResults& /*results*/, ShaderPropertySheet& /*globals*/,
                                       uint32_t /*renderFlags*/, CameraRenderCallback /*callback*/)
{
}

namespace
{
CameraRenderLoopHooks g_RenderLoopHooks = {};
}

CameraRenderLoopHooks& GetCameraRenderLoopHooks()
{
    return g_RenderLoopHooks;
}

void Camera::BeginRenderLoop(CullResults& results)
{
    if (m_RenderLoop == nullptr || g_RenderLoopHooks.createRenderLoopContext == nullptr)
        return;
    if (CullResultsSharedData* sharedData = PrepareCullResultsSharedData(results))
        g_RenderLoopHooks.createRenderLoopContext(*this, *sharedData, *m_RenderLoop);
}

void Camera::RenderVisibleObjects(int renderingPath, CullResults& results)
{
    if (m_RenderLoop != nullptr && g_RenderLoopHooks.renderVisibleObjects != nullptr)
        g_RenderLoopHooks.renderVisibleObjects(*m_RenderLoop, renderingPath, &results, m_ShadowMapCache);
}

void Camera::EndRenderLoop()
{
    if (m_RenderLoop != nullptr && g_RenderLoopHooks.releaseContext != nullptr)
        g_RenderLoopHooks.releaseContext(*m_RenderLoop);
}
