/*
 * Supplies the deferred paths with temporary textures, a record of the camera's bound target, and
 * the shadow fade and ambient parameters. A loop captures the camera target before it binds
 * surfaces of its own, since the capture reads whatever is active on the device, and uses the
 * record to bind the camera's surfaces again. DeferredTextures must outlive the use of what it
 * hands out, because its destructor gives the pool's textures back.
 */
#include "Runtime/Lighting/DeferredTargets.h"

#include "Runtime/Camera/Camera.h"
#include "Runtime/Camera/CameraRenderManager.h"
#include "Runtime/Camera/CameraStack.h"
#include "Runtime/Core/Math/ColorUtility.h"
#include "Runtime/GI/RenderSettings.h"
#include "Runtime/GfxDevice/BuiltinShaderParamNames.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/Lighting/DeferredShadingLoop.h"
#include "Runtime/RenderNodes/ShadowCullData.h"
#include "Runtime/Textures/RenderTexture.h"
#include "Runtime/Textures/TempRenderTexturePool.h"

#include <cmath>

namespace
{
constexpr int kFilterPoint = 0;

// The linear value of an sRGB channel; values above 1 by the plain power curve.
float AmbientToLinear(float c)
{
    // The two branches differ above 1: an ambient channel of 2 becomes about 4.59 by the power
    // curve.
    return c > 1.0f ? std::pow(c, 2.2f) : GammaToLinearSpace(c);
}
} // namespace

DeferredTextures::DeferredTextures() : m_Owned(kMemTempAlloc) {}

DeferredTextures::~DeferredTextures()
{
    // Just the pool's textures are listed in m_Owned; the camera stack's are left to the stack, so
    // they are not given back twice.
    TempRenderTexturePool* pool = GetTempRenderTexturePool();
    for (RenderTexture* texture : m_Owned)
        if (pool != nullptr)
            pool->Release(texture);
}

RenderTexture* DeferredTextures::Acquire(int type, int width, int height, int depthFormat, int colorFormat,
                                         int colorSpace, const char* name)
{
    const CameraRenderManager* manager = GetCameraRenderManager();
    CameraStackState* stack = manager != nullptr ? manager->GetCurrentStackState() : nullptr;
    RenderTexture* texture = nullptr;
    // The built-in type matters to the stack alone; the pool path ignores it.
    if (stack != nullptr)
        texture = stack->GetTemporaryBuiltin(type, width, height, depthFormat, colorFormat, 0, colorSpace, 1);
    else if (TempRenderTexturePool* pool = GetTempRenderTexturePool())
    {
        // The texture is recorded before EnsureCreated runs, so it goes back to the pool even when
        // its creation fails and the caller gets null.
        texture = pool->Acquire(width, height, depthFormat, colorFormat, 0, 1, colorSpace, 1, 0);
        if (texture != nullptr)
            m_Owned.push_back(texture);
    }
    if (texture == nullptr)
        return nullptr;
    texture->SetName(name);
    texture->SetFilterMode(kFilterPoint);
    return RenderTexture::EnsureCreated(texture);
}

CameraTarget CaptureCameraTarget(GfxDevice& device, Camera& camera, const Rectf& pixelRect)
{
    CameraTarget target;
    target.texture = camera.GetCurrentTargetTexture();
    target.color = device.GetActiveRenderColorSurface(0);
    target.depth = device.GetActiveRenderDepthSurface();
    target.width = device.GetCurrentTargetWidth();
    target.height = device.GetCurrentTargetHeight();
    // A device that cannot say: the camera's pixels.
    if (target.width <= 0 || target.height <= 0)
    {
        // The far edge of the rectangle is taken, not its size, so that the target covers the
        // camera's offset: x 100 with width 200 gives 300.
        target.width = int(pixelRect.x + pixelRect.width);
        target.height = int(pixelRect.y + pixelRect.height);
    }
    return target;
}

void BindDeferredSurfaces(int count, RenderSurfaceBase* const* colors, RenderSurfaceBase* depth, RenderTexture* owner)
{
    // The last argument asks for no flags, not even to keep the viewport, so callers should not
    // count on the old viewport surviving this call.
    RenderTexture::SetActiveSurfaces(count, colors, depth, owner, 0, -1, -1, 0);
}

void SetDeferredBuiltinVector(GfxDevice& device, int slot, const Vector4f& value)
{
    if (slot < 0)
        return;
    // The block is written directly, so the dirty mark has to go with it for the new value to be
    // noticed.
    device.GetBuiltinParams().vectors[slot] = value;
    device.GetBuiltinParams().dirty = true;
}

Vector4f SetDeferredShadowFadeAndAmbient(GfxDevice& device, const ShadowCullData* shadowCull, float shadowDistance,
                                         const Camera& camera)
{
    static int fadeCenterAndType = -1, ambientSlot = -1;
    // The slots are looked up on the first call and kept; a name that is not found leaves -1,
    // which SetDeferredBuiltinVector ignores.
    static const bool found = []
    {
        FindBuiltinVectorParam("virel_ShadowFadeCenterAndType", &fadeCenterAndType);
        FindBuiltinVectorParam("virel_Ambient", &ambientSlot);
        return true;
    }();
    (void)found;
    const bool sphereFade = shadowCull != nullptr && shadowCull->useSphereCulling;
    const Vector3f centre = shadowCull != nullptr ? shadowCull->shadowCullCenter : Vector3f(0.0f, 0.0f, 0.0f);
    SetDeferredBuiltinVector(device, fadeCenterAndType,
                             Vector4f(centre.x, centre.y, centre.z, sphereFade ? 1.0f : 0.0f));
    // Without render settings the ambient parameter keeps its previous value. Alpha is passed on
    // unconverted.
    if (const RenderSettings* renderSettings = GetRenderSettings())
    {
        ColorRGBA ambient = renderSettings->GetAmbientSkyColor();
        if (GetActiveColorSpace() == kLinearColorSpace)
            ambient = ColorRGBA(AmbientToLinear(ambient.r), AmbientToLinear(ambient.g), AmbientToLinear(ambient.b),
                                ambient.a);
        SetDeferredBuiltinVector(device, ambientSlot, Vector4f(ambient.r, ambient.g, ambient.b, ambient.a));
    }
    // sphereFade implies a culling record, so the radius is read without another null test. With
    // distance and fade end 100 and far plane 1000 the answer is (0, 10, 0.05, -4): depth * 0.05 -
    // 4 is 0 at 80 and 1 at 100.
    return ComputeDeferredShadowFade(shadowDistance, sphereFade ? shadowCull->shadowCullRadius : shadowDistance,
                                     camera.GetFar());
}
