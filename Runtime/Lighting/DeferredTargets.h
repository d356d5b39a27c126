#pragma once
// What the deferred paths share around their targets: the temporary textures they make, the
// camera target they draw back into, and the shadow fade and ambient both set before drawing.
//
// Threads: main thread.

#include "Runtime/Core/Containers/DynamicArray.h"
#include "Runtime/Core/Math/Rect.h"
#include "Runtime/Core/Math/Vector4.h"

class Camera;
class GfxDevice;
class RenderTexture;
struct RenderSurfaceBase;
struct ShadowCullData;

// The textures a loop makes: the camera stack's built-in temporaries while a stack draws (they go
// back with it), else pool textures given back when this goes. Each is point filtered and named.
class DeferredTextures
{
public:
    DeferredTextures();
    ~DeferredTextures();
    DeferredTextures(const DeferredTextures&) = delete;
    DeferredTextures& operator=(const DeferredTextures&) = delete;

    // Null when the texture cannot be made.
    RenderTexture* Acquire(int type, int width, int height, int depthFormat, int colorFormat, int colorSpace,
                           const char* name);

private:
    dynamic_array<RenderTexture*> m_Owned;
};

// The target the camera draws into, as bound when the loop begins.
struct CameraTarget
{
    RenderTexture* texture = nullptr;
    RenderSurfaceBase* color = nullptr;
    RenderSurfaceBase* depth = nullptr;
    int width = 0;
    int height = 0;
};
CameraTarget CaptureCameraTarget(GfxDevice& device, Camera& camera, const Rectf& pixelRect);

void BindDeferredSurfaces(int count, RenderSurfaceBase* const* colors, RenderSurfaceBase* depth, RenderTexture* owner);

// Sets "virel_ShadowFadeCenterAndType" from the shadow culling record (none: a fade of type 0 at
// the origin) and "virel_Ambient" from the render settings (linear in the linear colour space),
// and answers the fade vector of ComputeDeferredShadowFade for the camera.
Vector4f SetDeferredShadowFadeAndAmbient(GfxDevice& device, const ShadowCullData* shadowCull, float shadowDistance,
                                         const Camera& camera);

// Sets a built-in vector parameter by its slot (nothing for -1).
void SetDeferredBuiltinVector(GfxDevice& device, int slot, const Vector4f& value);
