#pragma once
// What the render loops set up per draw before a node is drawn: the device's built-in lightmap
// textures ("virel_Lightmap", "virel_LightmapInd", "virel_DynamicLightmap",
// "virel_DynamicDirectionality") pointed at the node's lightmaps with the "LIGHTMAP_ON",
// "DIRLIGHTMAP_COMBINED" and "DYNAMICLIGHTMAP_ON" keywords, the shadow-mask keywords
// ("SHADOWS_SHADOWMASK", "LIGHTMAP_SHADOW_MIXING"), "virel_ShadowMask" and
// "virel_OcclusionMaskSelector" for a light, the lightmaps' decode vectors, and the sub-shader a
// node's material draws with.
//
// A node's lightmap indices are packed as LightmapIndicesOf gives them: static in the low 16
// bits, dynamic in the high; an index of 0xFFFE or 0xFFFF means no lightmap, and one at or past
// the end of the lightmap settings' sets uses texture id 0 (all-zero entry). Every write of a
// built-in texture marks the device's built-in values changed.
//
// Threads: whichever thread draws with the device and pass state given (the loops' draw
// callbacks); the lightmap data is only read.

#include <cstdint>

class LightmapSharedData;
class Shader;
class ShaderPassState;
class SharedLightData;
class SharedMaterialData;
struct Vector4f;

void SetupLightmaps(const LightmapSharedData& lightmaps, uint32_t lightmapIndices, ShaderPassState& passState);
// The three lightmap keywords off: a render without lightmap settings.
void ClearLightmapKeywords(ShaderPassState& passState);

// The light's occlusion-mask channel selector and its shadow-mask keywords: with a shadow-mask
// channel, "SHADOWS_SHADOWMASK" and "LIGHTMAP_SHADOW_MIXING" as the flag says; without, the
// selector (1, 0, 0, 0), no "SHADOWS_SHADOWMASK", and "LIGHTMAP_SHADOW_MIXING" for a mixed or
// baked light.
void SetupShadowMask(const SharedLightData& light, bool shadowMaskMixing, ShaderPassState& passState);
// "SHADOWS_SHADOWMASK" and "virel_ShadowMask" from the node's lightmap entry (the built-in white
// texture where the entry has none), or cleared and white without the flag.
void SetupShadowMaskTexture(bool useShadowMask, const LightmapSharedData& lightmaps, uint32_t lightmapIndices,
                            ShaderPassState& passState);
// Both of the above: the light's keywords with the flag, its texture by the light's shadow-mask
// channel bit.
void SetupShadowMaskForLight(bool shadowMaskMixing, const SharedLightData& light, const LightmapSharedData& lightmaps,
                             uint32_t lightmapIndices, ShaderPassState& passState);

// "virel_Lightmap_HDR" and "virel_DynamicLightmap_HDR" of the pass state's global values.
void SetLightmapDecodeValues(const Vector4f& staticDecode, const Vector4f& dynamicDecode, ShaderPassState& passState);

// The sub-shader a material draws with: its shader's supported one without a replacement shader;
// with one, the replacement's sub-shader whose value of the tag is the material's (or, without
// one, its shader's): 0 without a tag, -1 when neither has a value or the replacement has no
// such sub-shader.
int SelectSubShader(const Shader& shader, Shader* replacementShader, int32_t replacementTag,
                    const SharedMaterialData& material);
