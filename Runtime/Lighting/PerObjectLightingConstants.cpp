/*
 * Feeds per-object lighting values to the renderer while breaking as few batches as possible.
 * Constant names are resolved once into block slots and property ids, and every write goes through
 * a store helper (block alone) or a send helper (block plus per-draw sheet). Each cache is given
 * its batcher and writes a neutral value into the block, then compares every node's value with the
 * remembered one and sends only on a difference. Pending draws have to be flushed before a new
 * value is sent, since the sheet belongs to the next draw. The free functions turn a node, a
 * volume record or a probe blend into the values the caches take.
 */
#include "Runtime/Lighting/PerObjectLightingConstants.h"

#include "Runtime/GI/LightProbeContext.h"
#include "Runtime/GI/LightmapIndex.h"
#include "Runtime/GfxDevice/BuiltinShaderParamNames.h"
#include "Runtime/GfxDevice/BuiltinShaderParams.h"
#include "Runtime/GfxDevice/DynamicPropertySheet.h"
#include "Runtime/GfxDevice/FastPropertyName.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/GfxDevice/ShaderKeyword.h"
#include "Runtime/Lighting/RenderNodeBatcher.h"
#include "Runtime/RenderNodes/CullResults.h"
#include "Runtime/RenderNodes/RenderNode.h"
#include "Runtime/Shaders/ShaderPassState.h"
#include "Runtime/Textures/BuiltinTextures.h"
#include "Runtime/Textures/Texture.h"

#include <cmath>
#include <cstring>
#include <limits>

namespace
{
// The order matters twice: kVectorNames is indexed by these values, and the eight kSpecCube
// entries must stay consecutive from kSpecCube0HDR, because the reflection code reaches them as
// kSpecCube0HDR + i.
enum VectorConstant
{
    kLightmapST,
    kDynamicLightmapST,
    kLODFade,
    kProbesOcclusion,
    kProbeVolumeMin,
    kProbeVolumeSizeInv,
    kProbeVolumeParams,
    kSpecCube0HDR,
    kSpecCube0BoxMax,
    kSpecCube0BoxMin,
    kSpecCube0ProbePosition,
    kSpecCube1HDR,
    kSpecCube1BoxMax,
    kSpecCube1BoxMin,
    kSpecCube1ProbePosition,
    kVectorConstantCount
};
// Must list the names in the order of VectorConstant. A swapped pair would still compile, but
// would send one constant's value under the other's name.
const char* const kVectorNames[kVectorConstantCount] = {
    "virel_LightmapST",        "virel_DynamicLightmapST",       "virel_LODFade",
    "virel_ProbesOcclusion",   "virel_ProbeVolumeMin",          "virel_ProbeVolumeSizeInv",
    "virel_ProbeVolumeParams", "virel_SpecCube0_HDR",           "virel_SpecCube0_BoxMax",
    "virel_SpecCube0_BoxMin",  "virel_SpecCube0_ProbePosition", "virel_SpecCube1_HDR",
    "virel_SpecCube1_BoxMax",  "virel_SpecCube1_BoxMin",        "virel_SpecCube1_ProbePosition",
};
enum TextureConstant
{
    kProbeVolumeSH,
    kSpecCube0,
    kSpecCube1,
    kTextureConstantCount
};
const char* const kTextureNames[kTextureConstantCount] = {"virel_ProbeVolumeSH", "virel_SpecCube0", "virel_SpecCube1"};
const char* const kProbeVolumeWorldToObjectName = "virel_ProbeVolumeWorldToObject";

// The block slots and property ids of the constants, found once.
struct ConstantSlots
{
    // An index into the block's vectors, or -1 where the lookup found no built-in parameter of
    // that name. The property id beside it is filled either way, so the per-draw sheet can still
    // carry the constant.
    int vector[kVectorConstantCount];
    int32_t vectorName[kVectorConstantCount];
    int texture[kTextureConstantCount];
    int32_t textureName[kTextureConstantCount];
    int worldToObject = -1;
    int32_t worldToObjectName;
    int lodFadePercentage;
    int lodFadeCrossfade;

    ConstantSlots()
    {
        for (int i = 0; i < kVectorConstantCount; ++i)
        {
            // Preset before the lookup, so an entry the lookup does not fill reads as absent and
            // not as an arbitrary index.
            vector[i] = -1;
            FindBuiltinVectorParam(kVectorNames[i], &vector[i]);
            vectorName[i] = FastPropertyName::FromName(kVectorNames[i]);
        }
        for (int i = 0; i < kTextureConstantCount; ++i)
        {
            texture[i] = -1;
            FindBuiltinTextureParam(kTextureNames[i], &texture[i]);
            textureName[i] = FastPropertyName::FromName(kTextureNames[i]);
        }
        FindBuiltinMatrixParam(kProbeVolumeWorldToObjectName, &worldToObject);
        worldToObjectName = FastPropertyName::FromName(kProbeVolumeWorldToObjectName);
        lodFadePercentage = GetShaderKeywordIndex("LOD_FADE_PERCENTAGE");
        lodFadeCrossfade = GetShaderKeywordIndex("LOD_FADE_CROSSFADE");
    }
};
const ConstantSlots& Slots()
{
    // Built on the first call and constant afterwards. The language makes this initialisation safe
    // when several threads arrive at once, which matters because loops in different jobs share
    // this table.
    static const ConstantSlots slots;
    return slots;
}

void StoreVector(BuiltinShaderParams& block, VectorConstant which, const Vector4f& value)
{
    // A constant without a slot is skipped, yet the block is marked dirty all the same.
    const int slot = Slots().vector[which];
    block.dirty = true;
    if (slot >= 0)
        block.vectors[slot] = value;
}

void StoreTexture(BuiltinShaderParams& block, TextureConstant which, TextureHandle texture, int dimension)
{
    const int slot = Slots().texture[which];
    block.dirty = true;
    if (slot < 0)
        return;
    block.textures[slot].texture = texture;
    block.textures[slot].dimension = dimension;
}

// Into the block and the per-draw sheet. Each constant is set at most once between two draws,
// the batcher emptying its sheet after every draw, so the queued entry is never doubled.
void SendVector(RenderNodeBatcher& batcher, VectorConstant which, const Vector4f& value)
{
    StoreVector(batcher.GetBuiltinParams(), which, value);
    batcher.GetPerDrawProperties().SetVectorWithFlags(Slots().vectorName[which], value.GetPtr(), 0);
    batcher.MarkPerDrawValues();
}

void SendTexture(RenderNodeBatcher& batcher, TextureConstant which, TextureHandle texture, int dimension)
{
    StoreTexture(batcher.GetBuiltinParams(), which, texture, dimension);
    batcher.GetPerDrawProperties().SetTextureFromID(Slots().textureName[which], texture, dimension, 0);
    batcher.MarkPerDrawValues();
}

void SetKeyword(ShaderKeywordSet& keywords, int keyword, bool on)
{
    // A negative index stands for a keyword that is not there and leaves the set untouched.
    if (keyword < 0)
        return;
    if (on)
        keywords.Enable(keyword);
    else
        keywords.Disable(keyword);
}

Vector4f LODFadeValue(float fade)
{
    const float magnitude = std::fabs(fade);
    const float quantized = std::fmin(std::floor(16.0f * magnitude), 15.0f) / 16.0f;
    return Vector4f(magnitude, quantized, 0.0f, 0.0f);
}

// Same sign class, and close enough that the shader would not tell them apart.
bool SameLODFade(float a, float b)
{
    // One negative fade never equals a zero or positive one, since the two need different
    // keywords.
    if (a < 0.0f || b < 0.0f)
        return a < 0.0f && b < 0.0f && std::fabs(a - b) <= 1e-6f;
    // Zero has to be handled before the sixteenths are compared: 0.03 also floors to 0 and would
    // otherwise pass for "no fade".
    if (a == 0.0f || b == 0.0f)
        return a == 0.0f && b == 0.0f;
    // For example 0.50 and 0.55 give 8.0 and 8.8, both floor 8, and keep the batch; 0.55 and 0.57
    // give 8 and 9 and break it.
    return std::floor(16.0f * a) == std::floor(16.0f * b);
}

// Nodes with this flag use the tetrahedronIndex of their sample directly as the index of one
// probe, in place of interpolating.
bool SamplesFixedProbe(const RenderNode& node)
{
    return (node.settings.rendererFlags & kRendererFlagNoProbeInterpolation) != 0;
}

const Vector4f kIdentityScaleOffset(1.0f, 1.0f, 0.0f, 0.0f);
} // namespace

void LightmapSTCache::Init(RenderNodeBatcher& batcher)
{
    // The remembered state and the block must agree from the start: with the flag true, a first
    // node without a lightmap sends nothing and relies on the identity stored here.
    m_Batcher = &batcher;
    m_LastWasIdentity = true;
    StoreVector(batcher.GetBuiltinParams(), kLightmapST, kIdentityScaleOffset);
    StoreVector(batcher.GetBuiltinParams(), kDynamicLightmapST, kIdentityScaleOffset);
}

void LightmapSTCache::Apply(const RenderNode& node)
{
    const bool lightmapped =
        IsLightmapIndexValid(node.settings.lightmapIndex) || IsLightmapIndexValid(node.settings.realtimeLightmapIndex);
    if (!lightmapped || node.IsStaticBatched())
    {
        if (m_LastWasIdentity)
            return;
        // Flush comes before the sends. The other way round, the new values would go out with the
        // nodes already pending and be gone from the sheet when this node is drawn.
        m_Batcher->Flush();
        m_LastWasIdentity = true;
        SendVector(*m_Batcher, kLightmapST, kIdentityScaleOffset);
        SendVector(*m_Batcher, kDynamicLightmapST, kIdentityScaleOffset);
        return;
    }
    // Lightmapped nodes each sample their own rectangle: never compared, never batched.
    m_LastWasIdentity = false;
    m_Batcher->Flush();
    SendVector(*m_Batcher, kLightmapST, node.settings.lightmapScaleOffset);
    SendVector(*m_Batcher, kDynamicLightmapST, node.settings.realtimeLightmapScaleOffset);
}

void LODFadeCache::Init(RenderNodeBatcher& batcher)
{
    m_Batcher = &batcher;
    m_LastFade = 0.0f;
    StoreVector(batcher.GetBuiltinParams(), kLODFade, Vector4f(0.0f, 0.0f, 0.0f, 0.0f));
}

void LODFadeCache::Apply(float fade)
{
    // Flushing here would split the instanced draw for a value its instances do not take from the
    // block.
    if (m_Batcher->IsInstancing())
        StoreVector(m_Batcher->GetBuiltinParams(), kLODFade, LODFadeValue(fade));
    else if (!SameLODFade(fade, m_LastFade))
    {
        m_Batcher->Flush();
        SendVector(*m_Batcher, kLODFade, LODFadeValue(fade));
    }
    // Remembered on every call, so the next comparison is with the previous node's fade, including
    // one that went through the instancing branch.
    m_LastFade = fade;
}

// Both keywords are written on each call, so they are never left on together and a sign of 0
// clears whatever the previous node enabled.
void SetLODFadeKeywords(ShaderPassState& passState, int sign)
{
    ShaderKeywordSet& keywords = passState.GetKeywords();
    SetKeyword(keywords, Slots().lodFadePercentage, sign < 0);
    SetKeyword(keywords, Slots().lodFadeCrossfade, sign > 0);
}

void SetLODFadeDirect(GfxDevice& device, ShaderPassState& passState, float fade)
{
    StoreVector(device.GetBuiltinParams(), kLODFade, LODFadeValue(fade));
    SetLODFadeKeywords(passState, LODFadeSign(fade));
}

void ProbeOcclusionCache::Init(RenderNodeBatcher& batcher)
{
    m_Batcher = &batcher;
    // Zero matches the value stored in the block below. A first unoccluded node (1,1,1,1) then
    // differs by 4 in the squared sum and is sent.
    for (float& value : m_Last)
        value = 0.0f;
    StoreVector(batcher.GetBuiltinParams(), kProbesOcclusion, Vector4f(0.0f, 0.0f, 0.0f, 0.0f));
}

void ProbeOcclusionCache::Apply(const float occlusion[4])
{
    float difference = 0.0f;
    for (int i = 0; i < 4; ++i)
        difference += (occlusion[i] - m_Last[i]) * (occlusion[i] - m_Last[i]);
    // The threshold equals a distance of 1e-5 over the four channels: a single channel off by
    // 0.001 gives 1e-6 and is sent. m_Last stays as it is on this return, so small steps add up
    // against the value last sent and cannot drift unnoticed.
    if (difference <= 1e-10f)
        return;
    m_Batcher->Flush();
    // The size is taken from the member because the parameter, though written as an array, is a
    // pointer and its sizeof would be the pointer's.
    std::memcpy(m_Last, occlusion, sizeof(m_Last));
    SendVector(*m_Batcher, kProbesOcclusion, Vector4f(occlusion[0], occlusion[1], occlusion[2], occlusion[3]));
}

bool IsRenderNodeProbeLit(const RenderNode& node, const LightProbeContext& context)
{
    return IsNodeProbeLit(node.settings.lightmapIndex, node.settings.realtimeLightmapIndex, node.GetLightProbeUsage(),
                          (node.settings.rendererFlags & kRendererFlagNoProbeInterpolation) != 0, context);
}

void ApplyNodeProbeOcclusion(ProbeOcclusionCache& cache, const LightProbeContext& context, const RenderNode& node,
                             bool enabled)
{
    // Full visibility is also sent when disabled; otherwise the node would be drawn with the
    // occlusion of the node before it.
    float occlusion[4] = {1.0f, 1.0f, 1.0f, 1.0f};
    if (enabled)
    {
        if (SamplesFixedProbe(node))
            GetProbeOcclusion(context, node.lightProbeSample.tetrahedronIndex, occlusion);
        else
            InterpolateProbeOcclusion(context, node.lightProbeSample, occlusion);
    }
    cache.Apply(occlusion);
}

void InitDefaultProbeVolumeRecord(ProbeVolumeRecord& record)
{
    const ShaderPropertyTexture* defaults = GetDefaultTexEnv(kTexDim3D);
    // Without a default 3D texture the record holds a default-constructed handle.
    record.texture = defaults != nullptr ? defaults->texture : TextureHandle();
    record.texelSizeValue = 1.0f;
    record.boundsCenter = Vector3f(0.0f, 0.0f, 0.0f);
    const float infinity = std::numeric_limits<float>::infinity();
    record.boundsExtents = Vector3f(infinity, infinity, infinity);
    record.worldToObject = Matrix4x4f::identity;
    record.globalSpace = true;
}

void MakeProbeVolumeRecord(const LightProbeProxyVolumeRenderData& data, ProbeVolumeRecord& record)
{
    record.texture = data.texture;
    record.texelSizeValue = data.texelSizeX;
    // Centre and half size lead back to the grid in WriteProbeVolume: a minimum of 2 and a size of
    // 10 give half 5 and centre 7, from which it derives the minimum 7 - 5 = 2 and the inverse
    // size 0.5 / 5 = 0.1.
    const Vector3f half(data.gridSize[0] * 0.5f, data.gridSize[1] * 0.5f, data.gridSize[2] * 0.5f);
    record.boundsCenter = Vector3f(data.gridMin[0], data.gridMin[1], data.gridMin[2]) + half;
    record.boundsExtents = half;
    record.worldToObject = data.worldToGrid;
    record.globalSpace = data.localSpace == 0;
}

void GetProbeVolumeRecord(const ProbeVolumeRecord* volumes, size_t count, int32_t index, ProbeVolumeRecord& record)
{
    // A null array counts as empty, so every index yields the default record.
    if (volumes == nullptr || index < 0 || size_t(index) >= count)
    {
        InitDefaultProbeVolumeRecord(record);
        return;
    }
    record = volumes[index];
}

namespace
{
// The volume's constants into the block, and with toSheet also into the per-draw sheet.
void WriteProbeVolume(RenderNodeBatcher& batcher, const ProbeVolumeRecord& record, bool enabled, bool toSheet)
{
    const Vector3f& c = record.boundsCenter;
    const Vector3f& e = record.boundsExtents;
    Vector4f sizeInverse(1.0f, 1.0f, 1.0f, 0.0f);
    // The inverse of the full size is 0.5 over the half size. A disabled volume, or one whose box
    // has shrunk to a point, keeps the factors at 1 and avoids dividing by zero.
    if (enabled && e.x * e.x + e.y * e.y + e.z * e.z > 1e-10f)
        sizeInverse = Vector4f(0.5f / e.x, 0.5f / e.y, 0.5f / e.z, 0.0f);
    // In the third vector, x switches the volume on, y tells global from local space and z is the
    // texel width.
    const Vector4f vectors[3] = {
        Vector4f(c.x - e.x, c.y - e.y, c.z - e.z, 0.0f), sizeInverse,
        Vector4f(enabled ? 1.0f : 0.0f, record.globalSpace ? 1.0f : 0.0f, record.texelSizeValue, 0.0f)};
    const VectorConstant names[3] = {kProbeVolumeMin, kProbeVolumeSizeInv, kProbeVolumeParams};
    for (int i = 0; i < 3; ++i)
    {
        if (toSheet)
            SendVector(batcher, names[i], vectors[i]);
        else
            StoreVector(batcher.GetBuiltinParams(), names[i], vectors[i]);
    }

    const ConstantSlots& slots = Slots();
    BuiltinShaderParams& block = batcher.GetBuiltinParams();
    block.dirty = true;
    if (slots.worldToObject >= 0)
        block.matrices[slots.worldToObject] = record.worldToObject;
    // Initialisation ends here, with nothing queued for the next draw.
    if (!toSheet)
    {
        StoreTexture(block, kProbeVolumeSH, record.texture, kTexDim3D);
        return;
    }
    // Queued without marking the batcher, which the SendTexture call that follows does for the
    // whole group.
    batcher.GetPerDrawProperties().AddPendingProperty(slots.worldToObjectName, kShaderPropMatrix,
                                                      record.worldToObject.GetPtr());
    SendTexture(batcher, kProbeVolumeSH, record.texture, kTexDim3D);
}
} // namespace

void ApplyProbeVolume(RenderNodeBatcher& batcher, const ProbeVolumeRecord& record, bool enabled)
{
    // Needed before any of the five constants changes, as the block is overwritten as well as the
    // sheet.
    batcher.Flush();
    WriteProbeVolume(batcher, record, enabled, true);
}

void ProbeVolumeCache::Init(RenderNodeBatcher& batcher, const ProbeVolumeRecord* volumes, size_t count)
{
    m_Batcher = &batcher;
    // Only the pointer is kept, so the array has to outlive the use of this cache and must not be
    // reallocated meanwhile.
    m_Volumes = volumes;
    m_VolumeCount = count;
    m_LastIndex = 0xFFFF;
    ProbeVolumeRecord record;
    InitDefaultProbeVolumeRecord(record);
    // Into the block alone, as the other caches start: queued in the sheet too, the first node's
    // own volume would be queued after it under the same names before any draw took either, and
    // the device would read the default's.
    WriteProbeVolume(batcher, record, false, false);
}

void ProbeVolumeCache::Apply(int32_t volumeIndex)
{
    // Folds both spellings of "no volume", -1 and 65535, into 0xFFFF, so that alternating between
    // them causes no flush.
    const uint16_t index = volumeIndex < 0 ? uint16_t(0xFFFF) : uint16_t(volumeIndex);
    // A first node without a volume returns here, as the disabled default record is already in the
    // block from Init.
    if (index == m_LastIndex)
        return;
    m_LastIndex = index;
    ProbeVolumeRecord record;
    GetProbeVolumeRecord(m_Volumes, m_VolumeCount, index == 0xFFFF ? -1 : int32_t(index), record);
    ApplyProbeVolume(*m_Batcher, record, index != 0xFFFF);
}

void ResetReflectionProbeSet(ReflectionProbeSet& set)
{
    // Clears every byte first, since sets are compared as raw memory. It has to precede the
    // assignments below, which it would otherwise wipe out.
    std::memset(&set, 0, sizeof(set));
    for (ReflectionProbeSetEntry& probe : set.probes)
    {
        probe.cubemap = GetBuiltinBlackCubeTextureHandle();
        probe.decodeValues = Vector4f(1.0f, 1.0f, 0.0f, 0.0f);
    }
    set.blendWeight = 1.0f;
}

void ReflectionProbeSetFromBlendInfo(const ReflectionProbeBlendInfo& blend, ReflectionProbeSet& set)
{
    // Starting from the empty set means a probe skipped below keeps the black cube and neutral
    // decode values, and no bytes of a former blend stay in the set.
    ResetReflectionProbeSet(set);
    for (int i = 0; i < 2; ++i)
    {
        const ReflectionProbeBlendEntry& from = blend.probes[i];
        if (!from.texture.IsValid())
            continue;
        ReflectionProbeSetEntry& to = set.probes[i];
        to.boxCenter = from.boundsCenter;
        to.boxExtents = from.boundsExtent;
        to.cubemap = from.texture;
        to.decodeValues = from.hdrDecodeValues;
        to.position = Vector4f(from.probePosition.x, from.probePosition.y, from.probePosition.z, from.boxProjection);
    }
    // Copied even when one or both probes were skipped.
    set.blendWeight = blend.weight;
}

bool SameReflectionProbeSet(const ReflectionProbeSet& a, const ReflectionProbeSet& b)
{
    // Bitwise equality is stricter than comparing floats: 0.0 and -0.0 count as different, which
    // costs an extra flush but never keeps a stale value.
    return std::memcmp(&a, &b, sizeof(ReflectionProbeSet)) == 0;
}

namespace
{
struct ReflectionProbeVectors
{
    Vector4f values[8];
};
// Boxes become corners here: centre 3 with extent 2 on an axis gives 1 and 5. The blend weight
// travels in the w of the first probe's minimum corner, while the other corners carry 1 there.
ReflectionProbeVectors ReflectionVectorsOf(const ReflectionProbeSet& set)
{
    const ReflectionProbeSetEntry& p0 = set.probes[0];
    const ReflectionProbeSetEntry& p1 = set.probes[1];
    const Vector3f min0 = p0.boxCenter - p0.boxExtents;
    const Vector3f max0 = p0.boxCenter + p0.boxExtents;
    const Vector3f min1 = p1.boxCenter - p1.boxExtents;
    const Vector3f max1 = p1.boxCenter + p1.boxExtents;
    // In the order of the constants from kSpecCube0HDR on.
    return ReflectionProbeVectors{{
        p0.decodeValues,
        Vector4f(max0.x, max0.y, max0.z, 1.0f),
        Vector4f(min0.x, min0.y, min0.z, set.blendWeight),
        p0.position,
        p1.decodeValues,
        Vector4f(max1.x, max1.y, max1.z, 1.0f),
        Vector4f(min1.x, min1.y, min1.z, 1.0f),
        p1.position,
    }};
}
} // namespace

void SetReflectionProbeVectors(RenderNodeBatcher& batcher, const ReflectionProbeSet& set)
{
    const ReflectionProbeVectors vectors = ReflectionVectorsOf(set);
    // The cast depends on the values lying in the same order as the enum's kSpecCube entries.
    for (int i = 0; i < 8; ++i)
        SendVector(batcher, VectorConstant(kSpecCube0HDR + i), vectors.values[i]);
}

// Takes a block and no batcher, so it neither flushes nor queues; it suits the start of a loop,
// before any node is pending.
void InitReflectionProbeBuiltins(BuiltinShaderParams& block, const ReflectionProbeSet& set)
{
    const ReflectionProbeVectors vectors = ReflectionVectorsOf(set);
    for (int i = 0; i < 8; ++i)
        StoreVector(block, VectorConstant(kSpecCube0HDR + i), vectors.values[i]);
    StoreTexture(block, kSpecCube0, set.probes[0].cubemap, kTexDimCube);
    StoreTexture(block, kSpecCube1, set.probes[1].cubemap, kTexDimCube);
}

void ReflectionProbeCache::Init(RenderNodeBatcher& batcher)
{
    m_Batcher = &batcher;
    // Also gives m_Last its first defined contents, as the member has no initialiser. Init must
    // therefore run before Apply compares against it.
    ResetReflectionProbeSet(m_Last);
    InitReflectionProbeBuiltins(batcher.GetBuiltinParams(), m_Last);
}

void ReflectionProbeCache::Apply(const ReflectionProbeSet& set)
{
    if (SameReflectionProbeSet(set, m_Last))
        return;
    m_Batcher->Flush();
    // Vectors and cubes are remembered as one set, so a change in the blend weight alone resends
    // all ten constants.
    m_Last = set;
    SetReflectionProbeVectors(*m_Batcher, set);
    SendTexture(*m_Batcher, kSpecCube0, set.probes[0].cubemap, kTexDimCube);
    SendTexture(*m_Batcher, kSpecCube1, set.probes[1].cubemap, kTexDimCube);
}

ProbeLightingState::ProbeLightingState(RenderNodeBatcher& batcher) : m_Batcher(batcher)
{
    // Zeroed before it is written, so the block and the remembered coefficients start out equal.
    m_Current.SetZero();
    SetSphericalHarmonicsParams(batcher.GetBuiltinParams(), m_Current);
}

void ProbeLightingState::Apply(const SphericalHarmonicsL2& sh)
{
    if (sh == m_Current)
        return;
    m_Current = sh;
    // The flush and both writes are left to the batcher, unlike in the other caches, which call
    // Flush themselves.
    m_Batcher.SetSphericalHarmonics(sh);
}

void ApplyNodeCoefficients(ProbeLightingState& state, const LightProbeContext& context, const RenderNode& node,
                           bool probeLit)
{
    // The ambient probe passes through the same cache, so a run of nodes not lit by probes sends
    // it once and keeps batching.
    if (!probeLit)
    {
        state.Apply(context.ambientProbe);
        return;
    }
    SphericalHarmonicsL2 sh;
    // The same choice as in ApplyNodeProbeOcclusion, so a node's coefficients and its occlusion
    // come from the same probe or the same interpolation sample.
    if (SamplesFixedProbe(node))
        GetProbeCoefficients(context, node.lightProbeSample.tetrahedronIndex, sh);
    else
        InterpolateProbeCoefficients(context, node.lightProbeSample, sh);
    state.Apply(sh);
}
