#pragma once
// What the shadow scenes of the image tests share, on both devices: a forward surface whose base
// pass lights its vertex colour by the main directional light's screen-space mask
// ("SHADOWS_SCREEN") and whose additive pass adds a spot light through its map ("SHADOWS_DEPTH",
// compared in the sampler) or a point light through its cube map of distances ("SHADOWS_CUBE"),
// with a pass that casts; the built-in screen-space collection shader over its program of
// Runtime/Lighting/Programs (a sub-shader for each shadow-map filter, each with and without split
// spheres); and the managers that turn shadows on.

#include "Runtime/Objects/ManagerContext.h"
#include "Runtime/Player/BuildSettings.h"
#include "Runtime/Player/QualitySettings.h"
#include "Runtime/Shaders/SerializedShader.h"

namespace shadow_scene_test
{
SerializedShader ShadowSceneShaderForm();
SerializedShader ShadowCollectShaderForm();

// A build with shadows and a quality level casting them (the level's shadows mode as given)
// within 12 units, at resolution 2 and with four pixel lights, in the managers' table from
// Install to Restore. The two managers are the test's to destroy.
class ShadowManagers
{
public:
    void Install(int qualityShadows)
    {
        m_SavedBuild = GetManagerFromTableUnchecked(ManagerContext::kBuildSettings);
        m_SavedQuality = GetManagerFromTableUnchecked(ManagerContext::kQualitySettings);
        build = Object::Produce<BuildSettings>();
        build->Reset();
        build->m_HasShadows = true;
        build->m_HasSoftShadows = qualityShadows > 1;
        SetManagerInTable(ManagerContext::kBuildSettings, build);
        quality = Object::Produce<QualitySettings>();
        quality->Reset();
        QualitySetting& level = quality->GetCurrentMutable();
        level.shadows = qualityShadows;
        level.shadowDistance = 12.0f;
        level.shadowResolution = 2;
        level.pixelLightCount = 4;
        SetManagerInTable(ManagerContext::kQualitySettings, quality);
    }
    void Restore()
    {
        SetManagerInTable(ManagerContext::kBuildSettings, m_SavedBuild);
        SetManagerInTable(ManagerContext::kQualitySettings, m_SavedQuality);
    }

    BuildSettings* build = nullptr;
    QualitySettings* quality = nullptr;

private:
    GameManager* m_SavedBuild = nullptr;
    GameManager* m_SavedQuality = nullptr;
};
} // namespace shadow_scene_test
