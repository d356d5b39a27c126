// What the runtime sends the solver before each pass: the lights that take part, the
// environment, the systems' albedo and emission, and the solve parameters, each only when it
// changed, as queued commands.

#include "Kits/Enlighten/UpdateManager.h"
#include "Runtime/Core/Allocator/Allocation.h"
#include "Runtime/Core/Hash/SpookyHash.h"
#include "Runtime/Core/Log/LogAssert.h"
#include "Runtime/GI/EnlightenSceneMapping.h"
#include "Runtime/GI/LightmapSettings.h"
#include "Runtime/GI/SharedLightData.h"
#include "Runtime/Lighting/Light.h"
#include "Runtime/Materials/GraphicsSettings.h"
#include "Runtime/Renderers/MeshRenderer.h"
#include "Runtime/Player/PreloadManager.h"
#include "Runtime/RealtimeGI/EnlightenRuntimeManager.h"
#include "Runtime/RealtimeGI/GIDataFiles.h"
#include "Runtime/RealtimeGI/GIEnvironment.h"
#include "Runtime/RealtimeGI/GIMetaPass.h"
#include "Runtime/RealtimeGI/HLRTManager.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace
{
// The time budgets of ProcessAlbedoRequests and ApplyAlbedoUpdates are both measured as
// differences between two of these readings.
uint64_t NowNanoseconds()
{
    return TicksToNanoseconds(GetPlatformTicks());
}

// Mixes the stored lightmapping mask into the light's change hash, with the two hash words as the
// seeds. The result is both the record's key and the id the kit knows the light by, so a light
// that changes gets a new identity instead of an update in place.
Hash128 LightKey(Light& light)
{
    const Hash128 seed = ComputeLightHash(light);
    uint64_t first = seed.GetWord(0), second = seed.GetWord(1);
    const uint32_t mask = light.GetLightData().GetLightmappingMask();
    SpookyHash128(&mask, sizeof(mask), &first, &second);
    return Hash128(first, second);
}

// The fourth component tells points from directions: MakeKitLight passes 1 for a position and 0
// for a direction.
void CopyVector(const Vector3f& v, float w, float out[4])
{
    out[0] = v.x, out[1] = v.y, out[2] = v.z, out[3] = w;
}

// Null without lightmap settings. The callers read that as realtime GI being off, as no
// environment, or as solve scales of 1.
const GISettings* ActiveGISettings()
{
    const LightmapSettings* settings = GetLightmapSettings();
    return settings != nullptr ? &settings->GetGISettings() : nullptr;
}
} // namespace

// The sRGB curve up to 1 and a plain power of 2.2 above it, so intensities over 1 keep growing:
// 0.5 gives about 0.214, 1 gives exactly 1 and 2 gives about 4.59. Negative values take the
// straight segment, which keeps them away from the powers.
float GammaToLinearChannel(float value)
{
    if (value <= 0.04045f)
        return value / 12.92f;
    if (value < 1.0f)
        return std::pow((value + 0.055f) / 1.055f, 2.4f);
    if (value == 1.0f)
        return 1.0f;
    return std::pow(value, 2.2f);
}

// With linear intensity the final colour is just scaled by the bounce. Otherwise intensity, colour
// and bounce are multiplied first and the product goes through the curve as a whole: a channel of
// 0.5 at intensity 1 and bounce 2 gives 1, not twice 0.214. Alpha skips the curve in both cases.
void GetGILightColour(const SharedLightData& light, float colour[4])
{
    const GraphicsSettings* graphics = GetGraphicsSettings();
    const float bounce = light.m_BounceIntensity;
    if (graphics != nullptr && graphics->GetLightsUseLinearIntensity())
    {
        colour[0] = light.m_FinalColor.r * bounce;
        colour[1] = light.m_FinalColor.g * bounce;
        colour[2] = light.m_FinalColor.b * bounce;
        colour[3] = light.m_FinalColor.a * bounce;
        return;
    }
    const float intensity = light.m_Intensity;
    colour[0] = GammaToLinearChannel(intensity * light.m_Color.r * bounce);
    colour[1] = GammaToLinearChannel(intensity * light.m_Color.g * bounce);
    colour[2] = GammaToLinearChannel(intensity * light.m_Color.b * bounce);
    colour[3] = intensity * light.m_Color.a * bounce;
}

// Narrows the cone by scaling the tangent of its half angle, not the angle itself. For a spot
// angle of 90 degrees the half-angle tangent is 1, atan(0.71875) is about 0.623, and the full
// inner angle returned is about 1.25 radians, or 71 degrees.
float GetSpotInnerAngle(const SharedLightData& light)
{
    const float outer = light.m_SpotAngle / 360.0f * 2.0f * 3.14159265f;
    return 2.0f * std::atan(std::tan(outer * 0.5f) * 0.71875f);
}

// Translates the engine's light into the kit's form. False means the solver should not get the
// light, because it bounces nothing or has a type with no case here; out must not be used then, as
// it may be untouched or merely reset.
bool EnlightenRuntimeManager::MakeKitLight(const SharedLightData& light, const Hash128& key, const float* falloffTable,
                                           Enlighten::InputLight& out)
{
    if (light.m_BounceIntensity == 0.0f)
        return false;
    out = Enlighten::InputLight();
    switch (light.m_Type)
    {
    case kLightSpot:
        out.m_Type = Enlighten::kLightTypeSpot;
        break;
    case kLightDirectional:
        out.m_Type = Enlighten::kLightTypeDirectional;
        break;
    case kLightPoint:
        out.m_Type = Enlighten::kLightTypePoint;
        break;
    default:
        return false; // area lights and others stay out of the solver
    }
    // RemoveLight is later called with the key held in the record, so the id sent here has to come
    // from that same key.
    out.m_Id = ToGeoGuid(key);
    GetGILightColour(light, out.m_Colour);
    CopyVector(light.GetPosition(), 1.0f, out.m_Position);
    CopyVector(light.GetForward(), 0.0f, out.m_Direction);
    out.m_Range = light.m_Range;
    out.m_FalloffTable = falloffTable;
    if (out.m_Type == Enlighten::kLightTypeSpot)
    {
        // Degrees to radians for the full cone, not the half: 90 becomes about 1.571.
        out.m_OuterAngle = light.m_SpotAngle / 360.0f * 2.0f * 3.14159265f;
        out.m_InnerAngle = GetSpotInnerAngle(light);
    }
    return true;
}

void EnlightenRuntimeManager::SendLightToGI(const LightRecord& record, const SharedLightData& light)
{
    Enlighten::InputLight kitLight;
    // A light turned down here stays in m_LightSet, since UpdateLights inserts the record before
    // it sends. It is therefore not offered again until its key changes.
    if (!MakeKitLight(light, record.key, light.m_RealtimeGIInput.GetFalloffTable(), kitLight))
        return;
    // The command is a template over the kit's light class, so the type found at run time picks
    // the instantiation here. MakeKitLight lets through spot, point and directional lights, which
    // leaves directional for the default.
    switch (kitLight.m_Type)
    {
    case Enlighten::kLightTypeSpot:
        m_UpdateManager->EnqueueCommand(
            Enlighten::UpdateLightCommandGeneric<Enlighten::Spotlight>(static_cast<Enlighten::Spotlight&>(kitLight)));
        break;
    case Enlighten::kLightTypePoint:
        m_UpdateManager->EnqueueCommand(
            Enlighten::UpdateLightCommandGeneric<Enlighten::PointLight>(static_cast<Enlighten::PointLight&>(kitLight)));
        break;
    default:
        m_UpdateManager->EnqueueCommand(Enlighten::UpdateLightCommandGeneric<Enlighten::DirectionalLight>(
            static_cast<Enlighten::DirectionalLight&>(kitLight)));
        break;
    }
}

// Compares the lights wanted now with those already sent and queues just the difference. A light
// whose key went from A to B shows up twice, as a removal of A and an addition of B, which is how
// changes reach the solver.
void EnlightenRuntimeManager::UpdateLights()
{
    const GISettings* gi = ActiveGISettings();
    // The bit is the one that kGILightMaskRealtime (0x10001) has and the baked and mixed masks
    // lack. With realtime lightmaps off the mask is 0, no light can share a bit with it, the
    // wanted set stays empty and the lights sent earlier are removed.
    const int32_t mask = gi != nullptr && gi->m_EnableRealtimeLightmaps ? 0x10000 : 0;
    dynamic_array<Light*> lights(kMemTempAlloc);
    GatherGILights(lights, mask, false, true, 0);
    Hash128Set<LightRecord> wanted(kMemTempAlloc);
    for (Light* light : lights)
        wanted.Insert(LightRecord{LightKey(*light), light->GetInstanceID()});

    dynamic_array<LightRecord> additions(kMemTempAlloc);
    dynamic_array<LightRecord> removals(kMemTempAlloc);
    if (Hash128Set<LightRecord>::Difference(m_LightSet, wanted, additions, removals) == 0)
        return;
    for (const LightRecord& record : removals)
    {
        m_UpdateManager->RemoveLight(ToGeoGuid(record.key));
        m_LightSet.Erase(record.key);
    }
    for (const LightRecord& record : additions)
    {
        m_LightSet.Insert(record);
        // Records hold an instance id rather than a pointer, so the light is looked up again and
        // may come back null.
        if (Light* light = FindLightById(record.instanceId))
        {
            // MakeKitLight takes position and direction from the shared light data, so transform
            // changes are synced before that data is read.
            light->SyncTransformChanges();
            SendLightToGI(record, light->GetLightData());
        }
    }
}

// The default hash stands for no realtime environment, and UpdateEnvironment answers it by
// removing the one it had sent.
Hash128 EnlightenRuntimeManager::GetEnvironmentHash() const
{
    const GISettings* gi = ActiveGISettings();
    return gi != nullptr && gi->IsEnvironmentRealtime() ? ComputeEnvironmentHash() : Hash128();
}

// Renders and sends the environment when its hash differs from the last one handled. The kit gets
// a pointer to m_EnvironmentBuffer, which is kept between calls and reallocated when the
// resolution changes.
void EnlightenRuntimeManager::UpdateEnvironment()
{
    const Hash128 hash = GetEnvironmentHash();
    if (hash == m_EnvironmentHash)
        return;
    const Geo::GeoGuid id = ToGeoGuid(m_EnvironmentId);
    if (!hash.IsValid())
        m_UpdateManager->RemoveEnvironment(id);
    else
    {
        // Bytes for six faces of RGBA floats: 6 x 16 = 96 per texel of a face, so a resolution of
        // 8 needs 6144.
        const int32_t size = 96 * m_EnvironmentResolution * m_EnvironmentResolution;
        if (size != m_EnvironmentBufferSize)
        {
            FreeWithLabel(m_EnvironmentBuffer, kMemGI);
            m_EnvironmentBuffer = static_cast<float*>(AllocateWithLabel(size_t(size), 16, kMemGI));
            // A failed allocation records size 0, so the next update sees a mismatch and tries
            // again instead of taking the null buffer for a good one.
            m_EnvironmentBufferSize = m_EnvironmentBuffer != nullptr ? size : 0;
        }
        // A capture that fails takes the environment out rather than leaving a stale one.
        if (m_EnvironmentBuffer != nullptr &&
            RenderEnvironmentCube(m_EnvironmentResolution, reinterpret_cast<ColorRGBA*>(m_EnvironmentBuffer)))
            m_UpdateManager->SetEnvironment(id, m_EnvironmentResolution, m_EnvironmentBuffer);
        else
            m_UpdateManager->RemoveEnvironment(id);
    }
    m_UpdateManager->UpdateEverything();
    // Stored after a failed capture as well, so the failure is not repeated each frame. The next
    // try comes when the hash changes or ForceEnvironmentUpdate is called.
    m_EnvironmentHash = hash;
}

// Puts in a value meant to match no computed hash, so the next UpdateEnvironment does its work.
// The default hash would not serve, because it already means that there is no environment and
// would compare equal in that state.
void EnlightenRuntimeManager::ForceEnvironmentUpdate()
{
    m_EnvironmentHash = Hash128(~uint64_t(0), ~uint64_t(0));
}

// Copies the GI settings into the stored solve parameters and sends them when one differs, when
// they were never set, or when forced. Without settings the three scales fall back to 1.
void EnlightenRuntimeManager::UpdateSolveParameters(bool force)
{
    const GISettings* gi = ActiveGISettings();
    const float bounce = gi != nullptr ? gi->m_BounceScale : 1.0f;
    const float indirect = gi != nullptr ? gi->m_IndirectOutputScale : 1.0f;
    const float coherence = gi != nullptr ? gi->m_TemporalCoherenceThreshold : 1.0f;
    Enlighten::SolveParameters& p = m_SolveParameters;
    if (!force && p.m_BounceScale == bounce && (p.m_Flags & Enlighten::kSolveParametersUnsetFlag) == 0 &&
        p.m_IndirectOutputScale == indirect && p.m_TemporalCoherenceThreshold == coherence && p.m_Kind == 2)
        return;
    p.m_ConvergenceRate = 0.2f;
    // Clears just the unset flag and keeps the other bits; while it is set, the comparison above
    // can never count the parameters as up to date.
    p.m_Flags = uint8_t(p.m_Flags & ~Enlighten::kSolveParametersUnsetFlag);
    p.m_BounceScale = bounce;
    p.m_IndirectOutputScale = indirect;
    p.m_TemporalCoherenceThreshold = coherence;
    p.m_Kind = 2;
    // The stored parameters are already updated at this point. A manager created afterwards needs
    // a forced call, since an ordinary one would find nothing different and return.
    if (m_UpdateManager == nullptr)
        return;
    m_UpdateManager->SetSolveParameters(p);
    m_UpdateManager->SetUpdateCounter(-1);
}

// Re-renders the queued systems in order until the queue is empty (true) or the budget is used up
// (false). The time is checked after a system is done, so a budget of 0 still handles one per
// call. With a budget of 5 and systems of 3 ms it stops after the second, at 6 ms. If the last
// system uses up the budget, the result is false and the next call reports true.
bool EnlightenRuntimeManager::ProcessAlbedoRequests(int budgetMs)
{
    const uint64_t start = NowNanoseconds();
    const GISettings* gi = ActiveGISettings();
    const bool withEmission = gi != nullptr && gi->m_EnableRealtimeLightmaps;
    LightmapSettings* settings = GetLightmapSettings();
    EnlightenSceneMapping empty;
    const EnlightenSceneMapping& mapping = settings != nullptr ? settings->GetEnlightenSceneMapping() : empty;
    for (;;)
    {
        if (m_AlbedoRequests.empty())
            return true;
        const Hash128 id = m_AlbedoRequests[0];
        // Taken off the queue before the work, so a system that fails is dropped rather than
        // blocking the ones behind it. Just the successful ones move on to m_AlbedoApplies.
        m_AlbedoRequests.erase(m_AlbedoRequests.begin());
        if (RecomputeSystemAlbedo(id, mapping, withEmission))
            m_AlbedoApplies.push_back(id);
        if ((NowNanoseconds() - start) / 1000000u >= uint64_t(budgetMs))
            return false;
    }
}

// Collects what DrawMetaPassRenderers needs for a system's renderers. An id that is not a loaded
// MeshRenderer is still listed; the drawing skips it.
void BuildMetaPassRendererList(const EnlightenSceneMapping& mapping, const Hash128& systemId,
                               dynamic_array<MetaPassRendererEntry>& entries)
{
    entries.clear();
    const int32_t systemIndex = mapping.FindSystemIndex(systemId);
    const EnlightenRendererInformation* first = mapping.GetFirstRendererOfSystem(systemIndex);
    const uint32_t count = mapping.GetRendererCountOfSystem(systemIndex);
    for (uint32_t i = 0; first != nullptr && i < count; ++i)
    {
        const EnlightenRendererInformation& entry = first[i];
        MetaPassRendererEntry meta;
        meta.instanceId = entry.renderer.GetInstanceID();
        const MeshRenderer* renderer = FindMeshRendererById(meta.instanceId);
        meta.lightmapScaleOffset = EnlightenSceneMapping::GetDynamicLightmapScaleOffset(renderer, entry);
        // Scale 1 and offset 0, which leaves the tiling as it is for anything but a terrain chunk.
        meta.terrainScaleOffset = Vector4f(1.0f, 1.0f, 0.0f, 0.0f);
        // A terrain's chunk systems all list the terrain. The lightmap scale-offset would be
        // taken into the terrain's own realtime tiling too, but that belongs to a terrain object
        // and this engine has none: it stays as the mapping gives it.
        Vector4f chunk;
        if (renderer == nullptr && mapping.GetTerrainChunkScaleOffset(chunk, meta.instanceId, systemId))
            meta.terrainScaleOffset = chunk;
        entries.push_back(meta);
    }
}

// Renders the system's albedo, and its emission when asked, into the texture data and has the kit
// sample both into its buffers. The solver hears of it only through ApplyAlbedo. A false return
// may come after the textures were already replaced, but the caller then queues no apply.
bool EnlightenRuntimeManager::RecomputeSystemAlbedo(const Hash128& id, const EnlightenSceneMapping& mapping,
                                                    bool withEmission)
{
    auto dataHash = m_DataHashById.find(id);
    RadiosityData* data = dataHash != m_DataHashById.end() ? m_DataStore.FindSystem(dataHash->second) : nullptr;
    if (data == nullptr)
        return false;
    if (data->GetAlbedoTextureData() == nullptr || data->GetEmissiveTextureData() == nullptr ||
        data->GetAlbedoBuffer() == nullptr || data->GetEmissiveBuffer() == nullptr ||
        data->GetDynamicMaterialWorkspace() == nullptr || data->m_MaterialData == nullptr)
        return false;
    int32_t width = 0, height = 0;
    if (!data->GetOutputSize(width, height) || width <= 0 || height <= 0)
        return false;

    dynamic_array<MetaPassRendererEntry> entries(kMemTempAlloc);
    BuildMetaPassRendererList(mapping, id, entries);
    // The dilation looks charts up by rendered texel, before the halving, so when present they
    // must cover twice the output width and height.
    const int32_t* charts =
        data->m_ChartIds != nullptr ? reinterpret_cast<const int32_t*>(data->m_ChartIds->m_Texels) : nullptr;
    const size_t texels = size_t(width) * size_t(height);
    uint8_t* albedo = static_cast<uint8_t*>(AllocateWithLabel(texels * 4, 16, kMemTempAlloc));
    // Rendered at double size, dilated once and halved once, which ends at the output size: a 32 x
    // 16 system is drawn at 64 x 32 and fills 32 x 16 x 4 = 2048 bytes. The scratch buffer keeps
    // the old texture whole if rendering fails.
    const bool rendered =
        albedo != nullptr && RenderGIAlbedo(width * 2, height * 2, entries.data(), int(entries.size()), albedo, 1, 1,
                                            kMetaPassAlbedo, true, charts);
    if (rendered)
        memcpy(data->GetAlbedoTextureData(), albedo, texels * 4);
    FreeWithLabel(albedo, kMemTempAlloc);
    if (!rendered)
        return false;
    // Emission uses half floats, 8 bytes a texel. With realtime lightmaps off the texture is
    // zeroed instead, so emission from an earlier render does not live on in the solve.
    if (withEmission)
    {
        uint8_t* emission = static_cast<uint8_t*>(AllocateWithLabel(texels * 8, 16, kMemTempAlloc));
        const bool emitted =
            emission != nullptr && RenderGIEmission(width * 2, height * 2, entries.data(), int(entries.size()),
                                                    emission, 1, 1, kMetaPassEmissionRealtime, true, charts);
        if (emitted)
            memcpy(data->GetEmissiveTextureData(), emission, texels * 8);
        FreeWithLabel(emission, kMemTempAlloc);
        if (!emitted)
            return false;
    }
    else
        memset(data->GetEmissiveTextureData(), 0, texels * 8);

    Enlighten::InputTextureSamplePoint albedoTexture;
    albedoTexture.m_Data = data->GetAlbedoTextureData();
    albedoTexture.m_Width = width;
    albedoTexture.m_Height = height;
    albedoTexture.m_Pitch = width * 4;
    if (!Enlighten::InitialiseAlbedoBufferFromTexture(data->GetDynamicMaterialWorkspace(), data->m_MaterialData,
                                                      data->m_InputWorkspace, albedoTexture, 1,
                                                      data->GetAlbedoBuffer()))
        return false;
    // Shares the albedo's width and height; the data and the row pitch must be replaced, because a
    // half-float row is twice as long in bytes.
    Enlighten::InputTextureSamplePoint emissiveTexture = albedoTexture;
    emissiveTexture.m_Data = data->GetEmissiveTextureData();
    emissiveTexture.m_Pitch = width * 8;
    return Enlighten::InitialiseEmissiveBufferFromTexture(data->GetDynamicMaterialWorkspace(), data->m_MaterialData,
                                                          data->m_InputWorkspace, emissiveTexture, 1,
                                                          data->GetEmissiveBuffer());
}

// Hands recomputed systems to the solver for about 8 ms per call. With three applies of 5 ms it
// stops after the second, at 10 ms, and the third waits for the next call. UpdateEverything is
// called once the queue has drained, not per system. A failed apply is logged and dropped.
void EnlightenRuntimeManager::ApplyAlbedoUpdates()
{
    if (m_AlbedoApplies.empty())
        return;
    const uint64_t start = NowNanoseconds();
    for (;;)
    {
        if (m_AlbedoApplies.empty())
        {
            m_UpdateManager->UpdateEverything();
            break;
        }
        if (!ApplyAlbedo(m_AlbedoApplies[0]))
            ErrorString("Failed to issue albedo update.");
        m_AlbedoApplies.erase(m_AlbedoApplies.begin());
        // An empty queue does not stop here even when time is up: the loop goes round once more to
        // reach UpdateEverything.
        if (NowNanoseconds() - start >= 8000000u && !m_AlbedoApplies.empty())
            break;
    }
    ++m_AlbedoVersion;
}

// Refreshes the system's kit buffers from its material workspace, then queues a command pointing
// the solver at them. The command carries pointers, so the radiosity data has to outlive the
// solver's use of them.
bool EnlightenRuntimeManager::ApplyAlbedo(const Hash128& id)
{
    auto found = m_DataHashById.find(id);
    const Hash128 dataHash = found != m_DataHashById.end() ? found->second : Hash128();
    RadiosityData* data = m_DataStore.FindSystem(dataHash);
    if (data == nullptr)
    {
        ErrorStringMsg("Failed to apply albedo. SystemCoreData %s not found.", Hash128ToString(dataHash).c_str());
        return false;
    }
    Enlighten::AlbedoBuffer* albedo = data->GetAlbedoBuffer();
    Enlighten::EmissiveBuffer* emissive = data->GetEmissiveBuffer();
    Enlighten::DynamicMaterialWorkspace* materials = data->GetDynamicMaterialWorkspace();
    if (albedo == nullptr || emissive == nullptr || materials == nullptr || data->m_MaterialData == nullptr)
    {
        ErrorStringMsg("ApplyAlbedo: missing buffer... albedo:%p emissive:%p materialWS:%p materialData:%p.",
                       static_cast<void*>(albedo), static_cast<void*>(emissive), static_cast<void*>(materials),
                       static_cast<void*>(data->m_MaterialData));
        return false;
    }
    Enlighten::UpdateAlbedoBuffer(materials, data->m_MaterialData, albedo);
    Enlighten::UpdateEmissiveBuffer(materials, data->m_MaterialData, emissive);
    Enlighten::SystemAlbedoData albedoData;
    albedoData.m_AlbedoBuffer = albedo;
    albedoData.m_EmissiveBuffer = emissive;
    albedoData.m_Changed = true;
    // Addressed by the system's id, while the data above was found by its data hash; the two are
    // different keys.
    m_UpdateManager->EnqueueCommand(Enlighten::SetParameterCommand<Enlighten::BaseSystem, Enlighten::SystemAlbedoData>(
        ToGeoGuid(id), &Enlighten::BaseSystem::SetAlbedoData, albedoData));
    return true;
}

void EnlightenRuntimeManager::UpdateRendererEmission(const Object& renderer, const ColorRGBA& emission)
{
    EmissionUpdate(renderer, emission);
}

// Gives a renderer one emissive colour without drawing anything: it sets the colour in the
// material workspace, samples the emissive buffer again and queues the system for ApplyAlbedo.
// False when the renderer is not in the mapping, its data is incomplete or a kit call fails.
bool EnlightenRuntimeManager::EmissionUpdate(const Object& renderer, const ColorRGBA& emission)
{
    const LightmapSettings* settings = GetLightmapSettings();
    if (settings == nullptr)
        return false;
    const EnlightenSceneMapping& mapping = settings->GetEnlightenSceneMapping();
    const EnlightenRendererInformation* entry = mapping.GetRendererInformation(renderer.GetInstanceID());
    if (entry == nullptr)
        return false;
    const Hash128 id = mapping.GetInputSystemHashOfRenderer(renderer.GetInstanceID());
    const EnlightenSystemInformation* system = mapping.FindSystem(id);
    RadiosityData* data = system != nullptr ? m_DataStore.FindSystem(system->radiositySystemHash) : nullptr;
    if (data == nullptr || data->GetDynamicMaterialWorkspace() == nullptr ||
        data->GetEmissiveTextureData() == nullptr || data->GetEmissiveBuffer() == nullptr ||
        data->m_MaterialData == nullptr)
        return false;
    // An animation may change the colour while the last pass still reads the emissive buffer.
    if (m_UpdateManager != nullptr)
        m_UpdateManager->FlushCommands();
    // The colour arrives in gamma space. Channels above 1 take the power branch and stay above 1,
    // so bright emission is not clipped; alpha goes through as given.
    const float colour[4] = {GammaToLinearChannel(emission.r), GammaToLinearChannel(emission.g),
                             GammaToLinearChannel(emission.b), emission.a};
    const size_t scratchSize = Enlighten::CalcMaterialGuidsLookupWorkspaceSize(data->m_MaterialData);
    void* scratch = AllocateWithLabel(std::max<size_t>(scratchSize, 16), 16, kMemTempAlloc);
    Enlighten::MaterialGuids ids;
    ids.m_InstanceId = ToGeoGuid(entry->instanceHash);
    ids.m_MeshId = Geo::GeoGuid{~uint64_t(0), ~uint64_t(0)};
    ids.m_MaterialId = Geo::GeoGuid{~uint64_t(0), ~uint64_t(0)};
    const bool dynamic = Enlighten::InitialiseMaterialEmissiveAsDynamic(data->GetDynamicMaterialWorkspace(),
                                                                        data->m_MaterialData, ids, scratch);
    const bool coloured = Enlighten::SetMaterialEmissiveColour(data->GetDynamicMaterialWorkspace(),
                                                               data->m_MaterialData, ids, colour, scratch);
    // Both kit calls share the scratch memory, and their results are tested after it is freed so
    // that the failure path does not leak it.
    FreeWithLabel(scratch, kMemTempAlloc);
    int32_t width = 0, height = 0;
    if (!dynamic || !coloured || !data->GetOutputSize(width, height))
        return false;
    Enlighten::InputTextureSamplePoint texture;
    texture.m_Data = data->GetEmissiveTextureData();
    texture.m_Width = width;
    texture.m_Height = height;
    texture.m_Pitch = width * 8;
    if (!Enlighten::InitialiseEmissiveBufferFromTexture(data->GetDynamicMaterialWorkspace(), data->m_MaterialData,
                                                        data->m_InputWorkspace, texture, 1, data->GetEmissiveBuffer()))
        return false;
    // Duplicates are not filtered: two colour changes before the next apply queue the system
    // twice.
    m_AlbedoApplies.push_back(id);
    return true;
}

// Works on whole systems: one renderer's change re-renders everything in its system. Renderers
// without a valid system are ignored, and repeated calls queue the system again.
void EnlightenRuntimeManager::QueueAlbedoUpdate(int32_t rendererInstanceId)
{
    const LightmapSettings* settings = GetLightmapSettings();
    const Hash128 id = settings != nullptr
                           ? settings->GetEnlightenSceneMapping().GetInputSystemHashOfRenderer(rendererInstanceId)
                           : Hash128();
    if (id.IsValid())
        m_AlbedoRequests.push_back(id);
}

void EnlightenRuntimeManager::QueueAllAlbedoUpdates()
{
    for (const auto& entry : m_Systems)
        m_AlbedoRequests.push_back(entry.first);
}

// The table is built on first use and shared from then on. The call adds a reference for the
// caller, who has to release it.
LightFalloffTable* EnlightenRuntimeManager::AcquireLightFalloffTable()
{
    if (m_FalloffTable == nullptr)
    {
        float values[16];
        Enlighten::GetDefaultFalloffTable(values);
        FillLightFalloffTable(values);
        m_FalloffTable = VIREL_NEW(LightFalloffTable, kMemGI)(kMemGI);
        std::copy(values, values + 16, m_FalloffTable->values);
    }
    m_FalloffTable->AddRef();
    return m_FalloffTable;
}
