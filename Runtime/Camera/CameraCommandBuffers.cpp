#include "Runtime/Camera/CameraCommandBuffers.h"

#include "Runtime/Camera/Blit.h"
#include "Runtime/Camera/Camera.h"
#include "Runtime/Camera/CameraDeviceScopes.h"
#include "Runtime/Camera/CameraRenderManager.h"
#include "Runtime/Camera/CameraStack.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/Renderers/RenderingCommandBuffer.h"

namespace
{
bool CurrentCameraTargets(RenderTexture* targets[RenderingCommandBuffer::kBuiltinTargetCount])
{
    const CameraRenderManager* manager = GetCameraRenderManager();
    const Camera* camera = manager != nullptr ? manager->GetCurrentCamera() : nullptr;
    if (camera == nullptr)
        return false;
    const CameraStackState* stack = manager->GetCurrentStackState();
    for (int type = 0; type < RenderingCommandBuffer::kBuiltinTargetCount; ++type)
        targets[type] = stack != nullptr ? stack->GetBuiltin(type) : nullptr;
    targets[0] = targets[1] = nullptr;
    targets[2] = camera->GetCurrentTargetTexture();
    targets[3] = camera->GetDepthTexture();
    targets[4] = camera->GetDepthNormalsTexture();
    return true;
}

void UpdateClipPlanes()
{
    if (IsGfxDevicePresent())
        UpdateCameraClipPlaneParams(GetGfxDevice());
}

void BlitSharedMaterial(ShaderPassState& passState, Texture* source, RenderTexture* destination, int depthSlice,
                        const SharedMaterialData& material, Shader* shader, int pass, uint32_t flags)
{
    BlitWithSharedMaterial(passState, source, destination, depthSlice, material, "(Unknown material)", shader, pass,
                           flags, -1, Vector2f(1.0f, 1.0f), Vector2f(0.0f, 0.0f));
}

void BlitCopy(ShaderPassState& passState, Texture* source, RenderTexture* destination, int depthSlice,
              const Vector2f& scale, const Vector2f& offset)
{
    Blit(passState, source, destination, depthSlice, scale, offset, false);
}
} // namespace

void InstallCommandBufferCameraHooks()
{
    CommandBufferCameraHooks& hooks = GetCommandBufferCameraHooks();
    hooks.getBuiltinTargets = &CurrentCameraTargets;
    hooks.updateClipPlanes = &UpdateClipPlanes;
    hooks.blitMaterial = &BlitSharedMaterial;
    hooks.blit = &BlitCopy;
}

void RemoveCommandBufferCameraHooks()
{
    GetCommandBufferCameraHooks() = CommandBufferCameraHooks();
}
