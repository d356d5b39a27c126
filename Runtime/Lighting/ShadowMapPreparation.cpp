#include "Runtime/Lighting/ShadowMapRendering.h"

#include "Runtime/Core/Allocator/Allocation.h"
#include "Runtime/Core/Jobs/JobSystem.h"
#include "Runtime/GI/SharedLightData.h"
#include "Runtime/GfxDevice/GraphicsCaps.h"
#include "Runtime/Lighting/ShadowCascadeJob.h"
#include "Runtime/Lighting/ShadowMapJob.h"
#include "Runtime/Materials/GraphicsSettings.h"
#include "Runtime/Player/BuildSettings.h"
#include "Runtime/Player/QualitySettings.h"
#include "Runtime/RenderNodes/CullResults.h"
#include "Runtime/RenderNodes/RenderNodeCallbacks.h"

#include <algorithm>
#include <cmath>

namespace
{
bool IsEmptyBounds(const MinMaxAABB& box)
{
    return (box.m_Min.x == HUGE_VALF && box.m_Min.y == HUGE_VALF && box.m_Min.z == HUGE_VALF) ||
           (box.m_Max.x == -HUGE_VALF && box.m_Max.y == -HUGE_VALF && box.m_Max.z == -HUGE_VALF);
}

const QualitySetting& PreparedQuality()
{
    static const QualitySetting kDefaults;
    const QualitySettings* quality = GetQualitySettingsIfLoaded();
    return quality != nullptr ? quality->GetCurrent() : kDefaults;
}

const TierGraphicsSettings* CurrentTier()
{
    const GraphicsSettings* settings = GetGraphicsSettings();
    return settings != nullptr ? &settings->GetTierSettings(GetGraphicsCaps().shaderHardwareTier) : nullptr;
}
} // namespace

ShadowMapJobHeader* PrepareShadowMap(CullResults& results, ShadowedLightCulling& casters)
{
    // The light's culling jobs write its caster bounds: they are read once the jobs are done.
    WaitForJobTicket(casters.fence);
    if (IsEmptyBounds(casters.casterBounds) || results.shadowCullData == nullptr)
        return nullptr;
    const int32_t visibleIndex = casters.visibleLightIndex;
    if (visibleIndex < 0 || size_t(visibleIndex) >= results.activeLights.lights.size())
        return nullptr;
    const VisibleLight& visible = results.activeLights.lights[size_t(visibleIndex)];
    SharedLightData* light = static_cast<SharedLightData*>(visible.sharedLight);
    if (light == nullptr)
        return nullptr;

    ShadowMapJobHeader* header = VIREL_NEW(ShadowMapJobHeader, kMemTempJobAlloc)(kMemTempJobAlloc, light);
    header->casterBoundsSource = casters.casterBounds;
    header->cullData = *results.shadowCullData;
    const ShadowCullData& cull = header->cullData;
    const QualitySetting& quality = PreparedQuality();
    const TierGraphicsSettings* tier = CurrentTier();
    const bool cascaded = tier != nullptr && tier->useCascadedShadowMaps;
    const int lightType = light->m_Type;

    header->cascadeCount = 1;
    const float nearDistance = cull.cameraNear;
    const float farDistance = cull.shadowDistance;
    if (lightType == kLightDirectional)
    {
        header->resolutionShift = std::clamp(3 - light->GetShadowResolution(), 0, 3);
        header->customResolution = light->m_Shadows.m_CustomResolution;
        if (!cull.orthographic && cascaded && (quality.shadowCascades == 2 || quality.shadowCascades == 4))
            header->cascadeCount = quality.shadowCascades;
    }
    else
    {
        header->resolutionShift = std::clamp(3 - light->GetShadowResolution(), 0, 3);
        header->customResolution = light->m_Shadows.m_CustomResolution;
    }
    const int count = header->cascadeCount;
    header->splitFractions[0] = 0.0f;
    header->splitFractions[count] = 1.0f;
    if (count == 4)
    {
        header->splitFractions[1] = quality.shadowCascade4Split.x;
        header->splitFractions[2] = quality.shadowCascade4Split.y;
        header->splitFractions[3] = quality.shadowCascade4Split.z;
    }
    else if (count == 2)
        header->splitFractions[1] = quality.shadowCascade2Split;
    for (int i = 0; i <= count; ++i)
        header->splitDistances[i] = nearDistance + (farDistance - nearDistance) * header->splitFractions[i];
    header->splitDistances[0] = nearDistance;
    header->splitDistances[count] = farDistance;
    for (int i = count + 1; i <= kMaxShadowCascades; ++i)
    {
        header->splitDistances[i] = header->splitDistances[i - 1] * 1.01f;
        header->splitFractions[i] = header->splitFractions[i - 1] * 1.01f;
    }

    header->projectionMode = quality.shadowProjection;
    if (header->projectionMode == kShadowProjectionStableFit)
    {
        InvertAffineMatrix(cull.cameraToWorld, header->cameraView);
        header->cameraProjection = cull.projectionNearFar;
    }
    header->useCascadedShadowMaps = cascaded;
    const BuildSettings* build = GetBuildSettings();
    header->hasShadows = build != nullptr && build->m_HasShadows;
    header->hasSoftShadows = build != nullptr && build->m_HasSoftShadows;
    header->dynamicBatching = build != nullptr && build->m_EnableDynamicBatching;
    header->qualityShadows = quality.shadows;
    header->qualityShadowDistance = quality.shadowDistance;
    header->nearPlaneOffset = quality.shadowNearPlaneOffset;

    const SceneCullingParameters& parameters = results.sceneCullingParameters;
    RenderNodeLODData lod;
    lod.sets = parameters.lodSets;
    lod.setCount = parameters.lodSetCount;
    RenderNodePreparation* preparation =
        PrepareRenderNodes(header->casterNodes, casters.casters, parameters.renderers, &lod, 0);
    if (preparation == nullptr)
    {
        header->Release();
        return nullptr;
    }
    header->depthFormat = tier != nullptr && tier->prefer32BitShadowMaps ? 2 : 1;

    // The light's extent on screen, the larger of the two eyes' for a stereo camera.
    Vector2f extent(visible.screenRects[0].width, visible.screenRects[0].height);
    if (cull.stereo)
        extent = Vector2f(std::max(extent.x, visible.screenRects[1].width),
                          std::max(extent.y, visible.screenRects[1].height));
    const int size = CalculateShadowMapSize(Vector2f(cull.viewportWidth, cull.viewportHeight), lightType, extent,
                                            header->resolutionShift, header->customResolution);
    header->width = header->height = size;

    const GraphicsCaps& caps = GetGraphicsCaps();
    if (lightType == kLightPoint)
    {
        const int format = caps.hasCubeRenderTextures ? ChooseShadowMapColorFormat(kLightPoint, caps) : -1;
        if (format < 0)
        {
            FinishRenderNodes(preparation);
            header->Release();
            return nullptr;
        }
        header->colorFormat = format;
        header->isCube = true;
    }
    else
    {
        header->height = ShadowMapHeightForCascades(size, header->cascadeCount);
        header->colorFormat = ChooseShadowMapColorFormat(lightType, caps);
        header->isCube = false;
    }
    FinishRenderNodes(preparation);
    if (header->casterNodes.GetRendererNodeCount() == 0)
    {
        header->Release();
        return nullptr;
    }
    header->reversedDepth = caps.usesReversedDepth;
    ScheduleShadowCascadeJob(*header);
    return header;
}
