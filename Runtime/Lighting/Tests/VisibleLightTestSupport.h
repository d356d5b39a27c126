#pragma once
// Test support for the per-object light setup and the forward loop: a visible light as the
// camera's light culling would leave it in the culling results, described by the few fields the
// tests vary. Main thread.

#include "Runtime/Core/Allocator/Allocation.h"
#include "Runtime/Core/Math/Matrix4x4.h"
#include "Runtime/Core/Math/Rect.h"
#include "Runtime/GI/SharedLightData.h"
#include "Runtime/RenderNodes/CullResults.h"

#include <cstdint>

namespace visible_light_test
{
struct TestLight
{
    int32_t type = kLightPoint;
    int32_t renderMode = kLightRenderModeAuto;
    bool cookie = false;
    Vector3f position = Vector3f(0, 0, 0);
    float range = 10.0f;
    ColorRGBA color = ColorRGBA(1, 1, 1, 1);
    float fade = 1.0f;
    // The light's id in the probes' occlusion records (-1: none).
    int32_t probeOcclusion = -1;
    // Kept from just outside the view.
    bool offScreen = false;
    // Its shadow type (0: none), and whether its shadows reach into the camera's range.
    int32_t shadows = 0;
    bool shadowEligible = true;
    // Its normalised rectangle on screen, which a local light's additive pass is scissored to.
    Rectf screenRect = Rectf(0.0f, 0.0f, 1.0f, 1.0f);
};

// The visible record of the light, holding the one reference to its data that the light list
// releases.
inline VisibleLight MakeVisibleLight(const TestLight& light)
{
    SharedLightData* data = VIREL_NEW(SharedLightData, kMemDefault)(kMemDefault);
    data->m_Type = light.type;
    data->m_Range = light.range;
    data->m_Color = light.color;
    data->m_Intensity = 1.0f;
    data->m_SpotAngle = 60.0f;
    data->m_CookieSize = 4.0f;
    data->m_Shadows.m_Type = light.shadows;
    Matrix4x4f lightToWorld;
    lightToWorld.MakeTranslation(light.position);
    data->SetLightToWorld(lightToWorld);
    data->Precalc();
    data->m_HasCookie = light.cookie;
    if (light.cookie)
    {
        data->m_CookieBinding.textureID = TextureHandle(777);
        data->m_CookieBinding.dimension = 2;
    }
    VisibleLight record;
    record.sharedLight = data;
    record.type = light.type;
    record.renderMode = light.renderMode;
    record.fade = light.fade;
    record.shadowEligible = light.shadowEligible;
    record.probeOcclusionLightIndex = light.probeOcclusion;
    record.offScreen = light.offScreen;
    record.onScreen = !light.offScreen;
    record.screenRects[0] = light.screenRect;
    record.screenRects[1] = light.screenRect;
    return record;
}

// Appends the light to the visible lights; its index among them.
inline int32_t AddVisibleLight(ActiveLights& lights, const TestLight& light)
{
    lights.lights.push_back(MakeVisibleLight(light));
    return int32_t(lights.lights.size() - 1);
}
} // namespace visible_light_test
