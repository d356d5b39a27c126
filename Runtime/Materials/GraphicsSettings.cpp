/*
 * Stores the project's rendering configuration and answers lookups into it. Data passes through
 * Transfer by one of two routes: remapping visits object references alone, while every other
 * transfer follows the fixed stream order. Lookups fold an out-of-range type or tier number to
 * entry 0, so they can hand back a reference without a failure case. After construction both light
 * flags change only through SetLightFlag, which is what makes the lights refresh. At start-up
 * PrepareGraphicsSettingsForDevice runs the steps that depend on the device and the loaded data,
 * so the settings have to be read before it.
 */
#include "Runtime/Materials/GraphicsSettings.h"

#include "Runtime/Core/Log/LogAssert.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/GfxDevice/GraphicsCaps.h"
#include "Runtime/Materials/Material.h"
#include "Runtime/Objects/ManagerContext.h"
#include "Runtime/Objects/TypeRegistry.h"
#include "Runtime/ScriptComponents/MonoBehaviour.h"
#include "Runtime/Serialize/BinaryReadTransfer.h"
#include "Runtime/Serialize/BinaryWriteTransfer.h"
#include "Runtime/Serialize/CheckedReadTransfer.h"
#include "Runtime/Serialize/RemapTransfer.h"
#include "Runtime/Serialize/StoredMapTransfer.h"
#include "Runtime/Serialize/TypeTreeTransfer.h"
#include "Runtime/Shaders/Shader.h"
#include "Runtime/Shaders/ShaderProgramBlob.h"
#include "Runtime/Shaders/ShaderVariantCollection.h"

VIREL_IMPLEMENT_OBJECT_CLASS(GraphicsSettings, "", GraphicsSettings::kPersistentTypeID)
VIREL_IMPLEMENT_SERIALIZE(GraphicsSettings)

namespace
{

// The built-in shader settings in the order they are stored, with their type numbers: the
// stream keeps the screen-space shadows before the legacy deferred settings and the depth
// normals before the motion vectors, which the numbering has the other way round.
struct BuiltinShaderRow
{
    const char* storedName;
    int type;
};
// A row's place fixes its position in the stream and its type fixes the array slot: the third row
// fills slot 3 and the fourth fills slot 2.
const BuiltinShaderRow kBuiltinShaderRows[kBuiltinShaderTypeCount] = {
    {"m_Deferred", kBuiltinShaderDeferred},
    {"m_DeferredReflections", kBuiltinShaderDeferredReflections},
    {"m_ScreenSpaceShadows", kBuiltinShaderScreenSpaceShadows},
    {"m_LegacyDeferred", kBuiltinShaderLegacyDeferred},
    {"m_DepthNormals", kBuiltinShaderDepthNormals},
    {"m_MotionVectors", kBuiltinShaderMotionVectors},
    {"m_LightHalo", kBuiltinShaderLightHalo},
    {"m_LensFlare", kBuiltinShaderLensFlare},
};
// The order of the members, which reference remapping follows.
const int kBuiltinShaderMemberOrder[kBuiltinShaderTypeCount] = {
    kBuiltinShaderDeferred,       kBuiltinShaderDeferredReflections, kBuiltinShaderScreenSpaceShadows,
    kBuiltinShaderLegacyDeferred, kBuiltinShaderMotionVectors,       kBuiltinShaderDepthNormals,
    kBuiltinShaderLightHalo,      kBuiltinShaderLensFlare,
};

const char* const kTierStoredNames[GraphicsSettings::kTierCount] = {
    "m_TierSettings_Tier1",
    "m_TierSettings_Tier2",
    "m_TierSettings_Tier3",
};
const char* const kDefineStoredNames[PlatformShaderDefines::kTierCount] = {
    "defines_Tier1",
    "defines_Tier2",
    "defines_Tier3",
};

// The custom render pipeline's default material for 2D.
const int kDefault2DMaterialKind = 7;

// Keeps 0..7 as it is and turns anything else into 0, so 8 or -1 selects the deferred entry
// instead of reading outside the eight-entry array.
int BuiltinShaderIndex(int type)
{
    return type >= 0 && type < kBuiltinShaderTypeCount ? type : kBuiltinShaderDeferred;
}

// Tiers count from 0 here while the stored names count from 1: index 2 is stored as Tier3, and an
// index of 3 falls back to 0.
int TierIndex(int tier)
{
    return tier >= 0 && tier < GraphicsSettings::kTierCount ? tier : 0;
}

// A set of defines stored as a "fixed_bitset": one word in an array, aligned after. A read
// keeps the first stored word (none: an empty set).
template <typename TransferFunction>
void TransferDefineSet(TransferFunction& transfer, uint32_t& bits, const char* name)
{
    // The set is a single word in memory but an array in the stream, so it travels through a
    // temporary array. A write sends exactly one element; a read may leave none or several, which
    // the last step reduces to one word.
    dynamic_array<uint32_t> words(kMemTempAlloc);
    words.push_back(bits);
    TransferStoredArray(transfer, words, name, "fixed_bitset");
    transfer.Align();
    if (transfer.IsReading())
        bits = words.empty() ? 0u : words[0];
}
} // namespace

template <typename TransferFunction> void BuiltinShaderSettings::Transfer(TransferFunction& transfer)
{
    // The mode is stored before the shader, the reverse of the declaration order. Swapping these
    // two calls would change the stream and misread existing data.
    transfer.Transfer(m_Mode, "m_Mode");
    transfer.Transfer(m_Shader, "m_Shader");
}

template <typename TransferFunction> void TierGraphicsSettings::Transfer(TransferFunction& transfer)
{
    transfer.Transfer(renderingPath, "renderingPath");
    transfer.Transfer(hdrMode, "hdrMode");
    transfer.Transfer(realtimeGICPUUsage, "realtimeGICPUUsage");
    transfer.Transfer(useCascadedShadowMaps, "useCascadedShadowMaps");
    transfer.Transfer(prefer32BitShadowMaps, "prefer32BitShadowMaps");
    transfer.Transfer(enableLPPV, "enableLPPV");
    transfer.Transfer(useHDR, "useHDR");
    // The entry ends in four bools, so it is aligned here to bring the next stored value back to a
    // boundary.
    transfer.Align();
}

template <typename TransferFunction> void PlatformShaderDefines::Transfer(TransferFunction& transfer)
{
    transfer.Transfer(shaderPlatform, "shaderPlatform");
    for (int tier = 0; tier < kTierCount; ++tier)
        TransferDefineSet(transfer, defines[tier], kDefineStoredNames[tier]);
    transfer.Align();
}

// The light flags are initialised directly and not through SetLightFlag, so making the manager
// does not call the refresh hook.
GraphicsSettings::GraphicsSettings(MemoryLabel label, ObjectCreationMode mode)
    : Super(label, mode), m_ShaderDefinesPerShaderCompiler(kMemDynamicArray), m_TransparencySortMode(0),
      m_TransparencySortAxis(0.0f, 0.0f, 1.0f), m_LightsUseLinearIntensity(false), m_LightsUseColorTemperature(false)
{
}

GraphicsSettings::~GraphicsSettings() = default;

void GraphicsSettings::Reset()
{
    Super::Reset();
    // Only the mode is set; the m_Shader of each entry is left as it was.
    for (BuiltinShaderSettings& settings : m_BuiltinShaders)
        settings.m_Mode = 1;
    m_PreloadedShaders.clear();
    for (TierGraphicsSettings& tier : m_TierSettings)
        tier = TierGraphicsSettings();
    m_TransparencySortMode = 0;
    m_TransparencySortAxis = Vector3f(0.0f, 0.0f, 1.0f);
    // Using the setter means a reset refreshes the lights only if a flag was on. With both flags
    // on, the hook runs twice, once for each.
    SetLightFlag(m_LightsUseLinearIntensity, false);
    SetLightFlag(m_LightsUseColorTemperature, false);
}

BuiltinShaderSettings& GraphicsSettings::GetBuiltinShaderSettings(int type)
{
    return m_BuiltinShaders[BuiltinShaderIndex(type)];
}

const BuiltinShaderSettings& GraphicsSettings::GetBuiltinShaderSettings(int type) const
{
    return m_BuiltinShaders[BuiltinShaderIndex(type)];
}

TierGraphicsSettings& GraphicsSettings::GetTierSettings(int tier)
{
    return m_TierSettings[TierIndex(tier)];
}

const TierGraphicsSettings& GraphicsSettings::GetTierSettings(int tier) const
{
    return m_TierSettings[TierIndex(tier)];
}

const TierGraphicsSettings& GraphicsSettings::GetCurrentTierSettings() const
{
    // The device's tier goes through the same range check as a caller's, so a value outside 0..2
    // gives the first tier's settings.
    return GetTierSettings(GetGraphicsCaps().shaderHardwareTier);
}

int32_t GraphicsSettings::GetSpritesDefaultMaterial(bool noDefault) const
{
    if (noDefault)
        return 0;
    // The pipeline is asked first, so m_SpritesDefaultMaterial counts only when this gives null.
    if (const Material* pipeline = GetRenderPipelineDefaultMaterial(kDefault2DMaterialKind))
        return pipeline->GetInstanceID();
    return m_SpritesDefaultMaterial.GetInstanceID();
}

void GraphicsSettings::PreloadShaders()
{
    for (const PPtr<ShaderVariantCollection>& reference : m_PreloadedShaders)
    {
        // An empty slot is passed over before any lookup; the conversion below covers the other
        // case, a reference that is set but does not resolve.
        if (reference.IsNull())
            continue;
        if (ShaderVariantCollection* collection = reference)
            collection->WarmUp();
    }
}

void GraphicsSettings::SelectPlatformShaderDefines()
{
    // The renderer can only be asked of a real device. Leaving here keeps the defines chosen
    // earlier, or the zero defaults.
    if (!IsRealGfxDevicePresent())
        return;
    const uint32_t platform = GetShaderCompilerPlatformForRenderer(GetRealGfxDevice().GetRenderer());
    for (const PlatformShaderDefines& entry : m_ShaderDefinesPerShaderCompiler)
    {
        // The stored number is signed and the platform is unsigned, so they are compared as
        // unsigned: a stored -1 would compare as 4294967295.
        if (static_cast<uint32_t>(entry.shaderPlatform) == platform)
        {
            // This is a copy, so later edits to the list do not reach the current defines until
            // this method runs again. The first match ends the search, and a second entry for the
            // same platform has no effect.
            m_CurrentPlatformDefines = entry;
            return;
        }
    }
}

void GraphicsSettings::SetLightsUseLinearIntensity(bool value)
{
    SetLightFlag(m_LightsUseLinearIntensity, value);
}

void GraphicsSettings::SetLightsUseColorTemperature(bool value)
{
    SetLightFlag(m_LightsUseColorTemperature, value);
}

void GraphicsSettings::SetLightFlag(bool& flag, bool value)
{
    // Setting a flag to the value it already has must not reach the hook, which would refresh
    // every light for nothing.
    if (flag == value)
        return;
    // The flag is stored before the hook runs, so that lights refreshing their data read the new
    // value.
    flag = value;
    if (GetGraphicsSettingsHooks().refreshLights != nullptr)
        GetGraphicsSettingsHooks().refreshLights();
}

template <typename TransferFunction>
void GraphicsSettings::TransferLightFlag(TransferFunction& transfer, bool& flag, const char* name)
{
    // The value is read into a local so that the member still holds the old one when SetLightFlag
    // compares them. Reading straight into the flag would hide the change and the lights would not
    // refresh.
    bool value = flag;
    transfer.Transfer(value, name);
    // A field the stored data lacks leaves the flag as it is.
    if (transfer.IsReading() && transfer.DidReadLastProperty())
        SetLightFlag(flag, value);
}

template <typename TransferFunction> void GraphicsSettings::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
    transfer.SetVersion(kSerializedVersion);
    if (transfer.IsRemapping())
    {
        // Visits the slots in the order 0, 1, 3, 2, 5, 4, 6, 7, where the stored form has 4 before
        // 5. Modes, sort values, tiers and defines hold no references, so this route leaves them
        // out.
        for (int type : kBuiltinShaderMemberOrder)
            transfer.Transfer(m_BuiltinShaders[type].m_Shader, "m_Shader");
        transfer.Transfer(m_AlwaysIncludedShaders, "m_AlwaysIncludedShaders");
        transfer.Transfer(m_PreloadedShaders, "m_PreloadedShaders");
        transfer.Transfer(m_SpritesDefaultMaterial, "m_SpritesDefaultMaterial");
        transfer.Transfer(m_CustomRenderPipeline, "m_CustomRenderPipeline");
        return;
    }

    // The order of the calls from here on is the stream format, so a new field or a changed order
    // needs a matching version rule.
    for (const BuiltinShaderRow& row : kBuiltinShaderRows)
        transfer.Transfer(m_BuiltinShaders[row.type], row.storedName);
    transfer.Transfer(m_AlwaysIncludedShaders, "m_AlwaysIncludedShaders");
    transfer.Align();
    transfer.Transfer(m_PreloadedShaders, "m_PreloadedShaders");
    transfer.Align();
    transfer.Transfer(m_SpritesDefaultMaterial, "m_SpritesDefaultMaterial");
    transfer.Transfer(m_CustomRenderPipeline, "m_CustomRenderPipeline");
    transfer.Transfer(m_TransparencySortMode, "m_TransparencySortMode");
    transfer.Transfer(m_TransparencySortAxis, "m_TransparencySortAxis", kSortAxisMetaFlag);
    for (int tier = 0; tier < kTierCount; ++tier)
        transfer.Transfer(m_TierSettings[tier], kTierStoredNames[tier]);
    transfer.Transfer(m_ShaderDefinesPerShaderCompiler, "m_ShaderDefinesPerShaderCompiler");
    transfer.Align();
    TransferLightFlag(transfer, m_LightsUseLinearIntensity, "m_LightsUseLinearIntensity");
    TransferLightFlag(transfer, m_LightsUseColorTemperature, "m_LightsUseColorTemperature");
    // Data of version 10 and before had no light flags of this meaning.
    if (transfer.IsReading() && transfer.IsVersionOlderOrSame(10))
    {
        // This runs after the flags were transferred, so it overrides whatever the data held:
        // version 10 ends with both flags off, while version 11 keeps what was read.
        SetLightFlag(m_LightsUseLinearIntensity, false);
        SetLightFlag(m_LightsUseColorTemperature, false);
    }
}

GraphicsSettings* GetGraphicsSettings()
{
    return GetManagerFromTableAs<GraphicsSettings>(ManagerContext::kGraphicsSettings);
}

GraphicsSettings* GetGraphicsSettingsUnchecked()
{
    // The cast does not check the class, so the caller must know that the slot is empty or holds
    // graphics settings.
    return static_cast<GraphicsSettings*>(GetManagerFromTableUnchecked(ManagerContext::kGraphicsSettings));
}

BuiltinShaderSettings& GetBuiltinShaderSettings(GraphicsSettings& settings, int type)
{
    return settings.GetBuiltinShaderSettings(type);
}

Shader* CheckCustomRenderPathShader(const BuiltinShaderSettings& settings, Material*& material, int minimumPassCount)
{
    Shader* shader = settings.m_Shader;
    if (shader == nullptr)
        return nullptr;
    const RuntimeSubShader* subShader = shader->GetActiveSubShader();
    if (subShader == nullptr || static_cast<int>(subShader->m_Passes.size()) < minimumPassCount)
    {
        LogMessageFormat(kLogModeError, shader->GetInstanceID(), __FILE__, __LINE__,
                         "This custom render path shader needs to have at least %i passes.", minimumPassCount);
        // The shader is returned even though the material was not prepared, so a non-null result
        // does not prove that the material is set. It may still be null or belong to another
        // shader.
        return shader;
    }
    // The slot is a reference to the caller's pointer, so a new material is stored there directly.
    // For an existing one the ids are compared first, because Material::SetShader drops its custom
    // queue and rebuilds its properties; a matching material is left untouched.
    if (material == nullptr)
        material = Material::NewForShader(shader, Material::kDefaultMaterialHideFlags);
    else if (material->GetShaderInstanceID() != shader->GetInstanceID())
        material->SetShader(shader);
    return shader;
}

VIREL_DEFINE_HOOK_TABLE(GraphicsSettingsHooks, kHookTableRequired, VIREL_HOOK_SLOT(refreshLights))

void PrepareGraphicsSettingsForDevice()
{
    GraphicsSettings* settings = GetGraphicsSettings();
    if (settings == nullptr)
        return;
    settings->SelectPlatformShaderDefines();
    settings->PreloadShaders();
}

void RegisterGraphicsSettingsClasses(TypeRegistry& registry)
{
    // The camera render manager is made and dropped by the cameras' own start-up record.
    GraphicsSettings::RegisterClassType(registry);
}
