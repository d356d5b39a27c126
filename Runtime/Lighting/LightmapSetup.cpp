/*
 * Turns a draw's packed lightmap indices and a light's baked shadow data into shader state. The
 * results go to two places: keywords into the pass state the caller hands in, and textures and the
 * mask selector into the graphics device's built-in parameters, which are then marked dirty. The
 * setup functions look up keyword ids and slots by name on their first call and keep them in
 * function statics. SetupShadowMaskForLight chains the two shadow-mask steps, while
 * SelectSubShader stands apart and picks an index without writing any state.
 */
#include "Runtime/Lighting/LightmapSetup.h"

#include "Runtime/GI/LightmapIndex.h"
#include "Runtime/GI/LightmapSettings.h"
#include "Runtime/GI/SharedLightData.h"
#include "Runtime/GfxDevice/BuiltinShaderParamNames.h"
#include "Runtime/GfxDevice/BuiltinShaderParams.h"
#include "Runtime/GfxDevice/FastPropertyName.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/GfxDevice/ResolvedParamValue.h"
#include "Runtime/GfxDevice/ShaderKeyword.h"
#include "Runtime/GfxDevice/ShaderPropertySheet.h"
#include "Runtime/Lighting/RenderVisibleObjects.h"
#include "Runtime/Shaders/Shader.h"
#include "Runtime/Shaders/ShaderPassState.h"
#include "Runtime/Textures/BuiltinTextures.h"
#include "Runtime/Textures/Texture.h"

namespace
{
constexpr int kTexDimension2D = 2;
// The second lightmaps mode word that keeps directional lightmaps from combining.
constexpr int32_t kSeparateDirectionalMode = 2;

int Keyword(const char* name)
{
    return GetShaderKeywordIndex(name);
}

void SetKeyword(ShaderPassState& passState, int keyword, bool on)
{
    passState.GetKeywords().Set(keyword, on);
}

// The index starts at -1, which the setters below take as no slot, so a lookup that leaves it
// alone ends in a skipped write.
int BuiltinTexture(const char* name)
{
    int index = -1;
    FindBuiltinTextureParam(name, &index);
    return index;
}

int BuiltinVector(const char* name)
{
    int index = -1;
    FindBuiltinVectorParam(name, &index);
    return index;
}

void SetBuiltinTexture(int slot, TextureHandle texture)
{
    // A slot of -1 would index before the array and, cast to uint32_t, set all the bits of the
    // code built below.
    if (slot < 0)
        return;
    BuiltinShaderParams& builtins = GetGfxDevice().GetBuiltinParams();
    TexturePropertyValue::Set(builtins.textures[slot], texture, kTexDimension2D, 0,
                              int32_t(kBuiltinCodeTexture | uint32_t(slot)));
    builtins.dirty = true;
}

void SetBuiltinVector(int slot, const Vector4f& value)
{
    if (slot < 0)
        return;
    BuiltinShaderParams& builtins = GetGfxDevice().GetBuiltinParams();
    builtins.vectors[slot] = value;
    builtins.dirty = true;
}

// The set of an index, all-zero past the end of the array.
LightmapTextureSet SetAt(const dynamic_array<LightmapTextureSet>& sets, uint16_t index)
{
    // The bound is checked here because IsLightmapIndexValid sees the index alone, not the array.
    // With 3 sets, index 5 counts as valid and yields an empty set.
    return index < sets.size() ? sets[index] : LightmapTextureSet();
}

uint16_t StaticIndex(uint32_t indices)
{
    return uint16_t(indices & 0xFFFFu);
}

// For 0xFFFE0003 the dynamic index is 0xFFFE, meaning no lightmap, and the static index is 3.
uint16_t DynamicIndex(uint32_t indices)
{
    return uint16_t(indices >> 16);
}

// Gives an empty handle if the texture isn't found, so the result may be invalid.
TextureHandle WhiteTexture()
{
    const Texture* white = FindBuiltinTexture("VirelWhite");
    return white != nullptr ? white->GetTextureID() : TextureHandle();
}
} // namespace

void ClearLightmapKeywords(ShaderPassState& passState)
{
    // The texture slots keep what they held; just the keywords change.
    for (const char* name : {"LIGHTMAP_ON", "DIRLIGHTMAP_COMBINED", "DYNAMICLIGHTMAP_ON"})
        SetKeyword(passState, Keyword(name), false);
}

// Each half writes its keyword whether or not its index is valid, so an earlier draw's setting
// can't carry over. The texture slots are written for a valid index only and otherwise keep their
// last texture.
void SetupLightmaps(const LightmapSharedData& lightmaps, uint32_t lightmapIndices, ShaderPassState& passState)
{
    static const int lightmapOn = Keyword("LIGHTMAP_ON");
    static const int directionalCombined = Keyword("DIRLIGHTMAP_COMBINED");
    static const int dynamicLightmapOn = Keyword("DYNAMICLIGHTMAP_ON");
    static const int lightmapSlot = BuiltinTexture("virel_Lightmap");
    static const int directionalSlot = BuiltinTexture("virel_LightmapInd");
    static const int dynamicSlot = BuiltinTexture("virel_DynamicLightmap");
    static const int dynamicDirectionalitySlot = BuiltinTexture("virel_DynamicDirectionality");

    const uint16_t staticIndex = StaticIndex(lightmapIndices);
    const uint16_t dynamicIndex = DynamicIndex(lightmapIndices);
    const bool hasStatic = IsLightmapIndexValid(staticIndex);
    const bool hasDynamic = IsLightmapIndexValid(dynamicIndex);
    const bool directional = lightmaps.lightmapsMode == LightmapSharedData::kDirectional;
    // One keyword serves both halves, so a lightmap of either kind is enough to turn it on. In
    // combine mode 2 it stays off, yet the directional textures are still bound below.
    SetKeyword(passState, directionalCombined,
               (hasStatic || hasDynamic) && directional &&
                   lightmaps.directionalCombineMode != kSeparateDirectionalMode);

    SetKeyword(passState, lightmapOn, hasStatic);
    if (hasStatic)
    {
        const LightmapTextureSet set = SetAt(lightmaps.bakedSets, staticIndex);
        SetBuiltinTexture(lightmapSlot, set.color);
        SetBuiltinTexture(directionalSlot, set.directional);
    }
    SetKeyword(passState, dynamicLightmapOn, hasDynamic);
    if (hasDynamic)
    {
        const LightmapTextureSet set = SetAt(lightmaps.realtimeSets, dynamicIndex);
        SetBuiltinTexture(dynamicSlot, set.color);
        // This test is wider than the one for the keyword: any mode but non-directional binds the
        // texture. The static half binds its directional texture whatever the mode.
        if (lightmaps.lightmapsMode != LightmapSharedData::kNonDirectional)
            SetBuiltinTexture(dynamicDirectionalitySlot, set.directional);
    }
}

void SetupShadowMask(const SharedLightData& light, bool shadowMaskMixing, ShaderPassState& passState)
{
    static const int shadowMask = Keyword("SHADOWS_SHADOWMASK");
    static const int shadowMixing = Keyword("LIGHTMAP_SHADOW_MIXING");
    static const int selectorSlot = BuiltinVector("virel_OcclusionMaskSelector");
    const int32_t channel = light.m_BakingOutput.occlusionMaskChannel;
    if (channel >= 0 && channel < 4)
    {
        // Channel 2 gives (0, 0, 1, 0). The range test keeps the index inside the four components;
        // a channel outside it leaves the selector alone at this point.
        Vector4f selector(0.0f, 0.0f, 0.0f, 0.0f);
        selector[channel] = 1.0f;
        SetBuiltinVector(selectorSlot, selector);
    }
    if ((light.GetLightmappingMask() & kLightmappingMaskShadowMaskChannel) != 0)
    {
        SetKeyword(passState, shadowMask, true);
        SetKeyword(passState, shadowMixing, shadowMaskMixing);
        return;
    }
    // Replaces a selector written above when the light has a channel number but not the mask bit,
    // so the bit has the last word.
    SetBuiltinVector(selectorSlot, Vector4f(1.0f, 0.0f, 0.0f, 0.0f));
    SetKeyword(passState, shadowMask, false);
    // The caller's mixing flag plays no part here; the bake type alone decides.
    SetKeyword(passState, shadowMixing, light.GetBakeType() != kLightBakeRealtime);
}

void SetupShadowMaskTexture(bool useShadowMask, const LightmapSharedData& lightmaps, uint32_t lightmapIndices,
                            ShaderPassState& passState)
{
    static const int shadowMask = Keyword("SHADOWS_SHADOWMASK");
    static const int shadowMaskSlot = BuiltinTexture("virel_ShadowMask");
    SetKeyword(passState, shadowMask, useShadowMask);
    TextureHandle texture = TextureHandle();
    if (useShadowMask)
        texture = SetAt(lightmaps.bakedSets, StaticIndex(lightmapIndices)).shadowMask;
    // Written with or without the flag, so an earlier draw's mask doesn't stay bound. An invalid
    // handle becomes white while the keyword still follows the flag.
    SetBuiltinTexture(shadowMaskSlot, texture.IsValid() ? texture : WhiteTexture());
}

void SetupShadowMaskForLight(bool shadowMaskMixing, const SharedLightData& light, const LightmapSharedData& lightmaps,
                             uint32_t lightmapIndices, ShaderPassState& passState)
{
    // Both calls write SHADOWS_SHADOWMASK and the second one lands last. They agree because both
    // take it from the same bit of the light's mask.
    SetupShadowMask(light, shadowMaskMixing, passState);
    SetupShadowMaskTexture((light.GetLightmappingMask() & kLightmappingMaskShadowMaskChannel) != 0, lightmaps,
                           lightmapIndices, passState);
}

void SetLightmapDecodeValues(const Vector4f& staticDecode, const Vector4f& dynamicDecode, ShaderPassState& passState)
{
    static const int32_t staticName = FastPropertyName::FromName("virel_Lightmap_HDR");
    static const int32_t dynamicName = FastPropertyName::FromName("virel_DynamicLightmap_HDR");
    ShaderPropertySheet& globals = passState.GetProperties();
    globals.SetVector(staticName, staticDecode.GetPtr(), 0);
    globals.SetVector(dynamicName, dynamicDecode.GetPtr(), 0);
}

int SelectSubShader(const Shader& shader, Shader* replacementShader, int32_t replacementTag,
                    const SharedMaterialData& material)
{
    if (replacementShader == nullptr)
        return shader.GetSupportedSubShaderIndex();
    // Without a tag there is nothing to match, so the replacement's first sub-shader is taken and
    // the material isn't looked at.
    if (replacementTag < 1)
        return 0;
    return FindReplacementSubShader(shader, *replacementShader, replacementTag, material);
}
