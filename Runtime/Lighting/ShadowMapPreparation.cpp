/*
 * Decides whether a light gets a shadow map and fills the header that the cascade job and the
 * drawing work from. PrepareShadowMap waits for the light's culling, lets renderer callbacks get
 * the casters ready, then copies camera, quality and build settings into a new header. Node
 * preparation is started, the map's size and formats are chosen, and the preparation is finished
 * before the cascade job is submitted. Each failure after the header exists releases it and
 * returns null, so the caller gets either a header with its job submitted or nothing.
 */
#include "Runtime/Lighting/ShadowMapRendering.h"

#include "Runtime/Core/Allocator/Allocation.h"
#include "Runtime/Core/Callbacks/GlobalCallbacks.h"
#include "Runtime/Core/Jobs/JobSystem.h"
#include "Runtime/GI/SharedLightData.h"
#include "Runtime/GfxDevice/GraphicsCaps.h"
#include "Runtime/Lighting/ShadowCascadeJob.h"
#include "Runtime/Lighting/ShadowMapJob.h"
#include "Runtime/Materials/GraphicsSettings.h"
#include "Runtime/Player/BuildSettings.h"
#include "Runtime/Player/QualitySettings.h"
#include "Runtime/RenderNodes/BaseRenderer.h"
#include "Runtime/RenderNodes/CullResults.h"
#include "Runtime/RenderNodes/RenderNodeCallbacks.h"
#include "Runtime/RenderNodes/SceneNode.h"
#include "Runtime/RenderNodes/SceneRendererRegistry.h"
#include "Runtime/Renderers/RendererTypeUpdater.h"

#include <algorithm>
#include <cmath>

namespace
{
// A box counts as empty when its minimum is +infinity on all three axes or its maximum is
// -infinity on all three, the values of a box that has enclosed nothing. One infinite axis alone
// does not make it empty.
bool IsEmptyBounds(const MinMaxAABB& box)
{
    return (box.m_Min.x == HUGE_VALF && box.m_Min.y == HUGE_VALF && box.m_Min.z == HUGE_VALF) ||
           (box.m_Max.x == -HUGE_VALF && box.m_Max.y == -HUGE_VALF && box.m_Max.z == -HUGE_VALF);
}

// Falls back to default-constructed settings while no quality settings are loaded, so callers need
// no null test.
const QualitySetting& PreparedQuality()
{
    static const QualitySetting kDefaults;
    const QualitySettings* quality = GetQualitySettingsIfLoaded();
    return quality != nullptr ? quality->GetCurrent() : kDefaults;
}

// Null when there are no graphics settings; PrepareShadowMap then goes without cascades and uses
// depth format 1.
const TierGraphicsSettings* CurrentTier()
{
    const GraphicsSettings* settings = GetGraphicsSettings();
    return settings != nullptr ? &settings->GetTierSettings(GetGraphicsCaps().shaderHardwareTier) : nullptr;
}

// Each renderer type with per-camera callbacks gets its casters, as the camera's culling hands
// it its visible renderers: a trail seen only through its shadow still needs its geometry.
void InvokeShadowCasterTypeCallbacks(CullResults& results, const ShadowedLightCulling& casters)
{
    GlobalCallbacks& callbacks = GetGlobalCallbackTable();
    SceneCullingParameters& parameters = results.sceneCullingParameters;
    Matrix4x4f worldToCamera = Matrix4x4f::identity;
    // A camera matrix that cannot be inverted gives the callbacks identity, whatever the failed
    // call left in the output.
    if (results.shadowCullData != nullptr && !InvertAffineMatrix(results.shadowCullData->cameraToWorld, worldToCamera))
        worldToCamera = Matrix4x4f::identity;
    dynamic_array<BaseRenderer*> ofType(kMemTempAlloc);
    for (int type = 0; type < GlobalCallbacks::kRendererTypeCallbackCount; ++type)
    {
        // Both caster lists are walked again for each type, so types without a listener are
        // skipped before that cost.
        if (callbacks.rendererTypeCulling[type].IsEmpty())
            continue;
        ofType.clear();
        for (int source = 0; source < kRendererCullingSourceCount; ++source)
        {
            const IndexList& list = casters.casters[source];
            const RenderNodeSource& nodes = parameters.renderers[source];
            for (uint32_t i = 0; i < list.size; ++i)
            {
                const int32_t index = list.indices[i];
                if (index < 0 || uint32_t(index) >= nodes.count || nodes.nodes == nullptr)
                    continue;
                // A renderer that a script told it became visible destroyed is only marked for
                // removal: its node keeps the pointer until the camera is done.
                const SceneNode& node = nodes.nodes[index];
                if (node.renderer != nullptr && (node.flags & SceneNode::kPendingRemovalBit) == 0 &&
                    node.renderer->GetRendererType() == type)
                    ofType.push_back(node.renderer);
            }
        }
        if (!ofType.empty())
            callbacks.rendererTypeCulling[type].Invoke(ofType.data(), int(ofType.size()), &parameters, &worldToCamera);
    }
}

// A caster is seen by the camera through its shadow: its renderer hears it became visible as the
// camera's visible renderers do (the registry holds back what the scripts told change in it);
// renderers that moved since culling have their transforms brought up to date; then the per-type
// callbacks prepare the casters.
void GatherShadowCasters(CullResults& results, const ShadowedLightCulling& casters)
{
    // Only borrows the caster index arrays, so they must stay alive and unchanged during the
    // callback.
    SceneVisibilityResult visibility;
    visibility.staticIndices = casters.casters[kStaticRenderers].indices;
    visibility.staticCount = int32_t(casters.casters[kStaticRenderers].size);
    visibility.dynamicIndices = casters.casters[kDynamicRenderers].indices;
    visibility.dynamicCount = int32_t(casters.casters[kDynamicRenderers].size);
    // This runs first because scripts may change renderers in response. The transform update then
    // picks up what moved, and the per-type pass leaves out renderers marked for removal.
    GetGlobalCallbackTable().cullingFinished.Invoke(&visibility, results.sceneCullingParameters.renderers);
    if (RendererTypeUpdater* updater = GetRendererTypeUpdater())
        updater->UpdateAll(GetSceneRendererRegistry());
    InvokeShadowCasterTypeCallbacks(results, casters);
}
} // namespace

// Returns a header whose one reference belongs to the caller, or null when the light has nothing
// to draw or its map cannot be made. Callbacks may already have run when it returns null.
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
    // Has to come before PrepareRenderNodes, so that the nodes are built from geometry and
    // transforms the callbacks have brought up to date.
    GatherShadowCasters(results, casters);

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
        // A higher resolution setting gives a smaller shift: 3 gives 0 and 0 gives 3. The clamp
        // holds values outside that range, so -1 would give 4 and is held at 3.
        header->resolutionShift = std::clamp(3 - light->GetShadowResolution(), 0, 3);
        header->customResolution = light->m_Shadows.m_CustomResolution;
        // More than one cascade needs a perspective camera, a tier that allows cascades and a
        // quality count of exactly 2 or 4; anything else keeps the single cascade.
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
    // Fractions are measured from the near plane, not from the camera. With near 1, shadow
    // distance 101 and two cascades split at 0.25, the distances are 1, 26 and 101.
    for (int i = 0; i <= count; ++i)
        header->splitDistances[i] = nearDistance + (farDistance - nearDistance) * header->splitFractions[i];
    // Sets both ends exactly, since the interpolation above can miss the far distance by a
    // rounding error.
    header->splitDistances[0] = nearDistance;
    header->splitDistances[count] = farDistance;
    // Entries past the last cascade grow by one percent each, so the list keeps rising instead of
    // dropping to zero. With one cascade ending at 100 the next two are 101 and 102.01.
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
    // Without build settings all three flags become false, overriding the header's defaults of
    // true for shadows and soft shadows.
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
    // The preparation works on casterNodes, which the header owns, so every path below calls
    // FinishRenderNodes before the header is released or given to the job.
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
    // Width and height are compared separately: eyes of 400 by 300 and 380 by 320 give 400 by 320,
    // an extent neither eye has by itself.
    if (cull.stereo)
        extent = Vector2f(std::max(extent.x, visible.screenRects[1].width),
                          std::max(extent.y, visible.screenRects[1].height));
    const int size = CalculateShadowMapSize(Vector2f(cull.viewportWidth, cull.viewportHeight), lightType, extent,
                                            header->resolutionShift, header->customResolution);
    // The map starts out square. Cube faces keep that, while the other types get their height from
    // the cascade count below.
    header->width = header->height = size;

    const GraphicsCaps& caps = GetGraphicsCaps();
    if (lightType == kLightPoint)
    {
        // A device without cube render textures gets -1 and takes the same exit as one for which
        // no colour format was found.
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
    // The node count is read only after the preparation is finished. With no nodes left there is
    // nothing to draw, so no job is submitted.
    if (header->casterNodes.GetRendererNodeCount() == 0)
    {
        header->Release();
        return nullptr;
    }
    // Must be set before the job is submitted, as it is one of the job's inputs.
    header->reversedDepth = caps.usesReversedDepth;
    // From here a worker may be writing to the header, so nothing more is filled in, and the
    // caller must wait for cascadeFence before reading the results.
    ScheduleShadowCascadeJob(*header);
    return header;
}
