/*
 * Gives command-buffer execution its camera-side work through a table of three function pointers.
 * Installing passes the address of that table, and removing passes null in its place. The two blit
 * functions forward to the shared blit code and fill in the arguments that the hook signatures
 * leave out.
 */
#include "Runtime/Camera/CameraCommandBuffers.h"

#include "Runtime/Camera/Blit.h"
#include "Runtime/Camera/Camera.h"
#include "Runtime/Camera/CameraDeviceScopes.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/Renderers/RenderingCommandBuffer.h"

namespace
{
void UpdateClipPlanes()
{
    if (IsGfxDevicePresent())
        UpdateCameraClipPlaneParams(GetGfxDevice());
}

void BlitSharedMaterial(ShaderPassState& passState, Texture* source, RenderTexture* destination, int depthSlice,
                        const SharedMaterialData& material, Shader* shader, int pass, uint32_t flags)
{
    // Unit scale and zero offset map the source over the whole destination unscaled.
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
    // Static, so that the address stays valid after this returns.
    static const CommandBufferCameraHooks kCameraHooks = {&UpdateClipPlanes, &BlitSharedMaterial, &BlitCopy};
    SetCommandBufferCameraHooks(&kCameraHooks);
}

void RemoveCommandBufferCameraHooks()
{
    SetCommandBufferCameraHooks(nullptr);
}
