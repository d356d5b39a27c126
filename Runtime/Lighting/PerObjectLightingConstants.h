#pragma once
// The lighting constants that belong to one drawn object: lightmap scale-offsets, light-probe
// spherical harmonics and occlusion, the light-probe proxy volume, reflection probes and the
// LOD fade. Each group has a small cache that remembers the last value sent. A changed value
// first flushes the batcher's pending draws (they were set up under the old value), then goes
// twice: into the device's built-in parameter block, which direct draws read, and into the
// batcher's per-draw sheet, which batched and instanced draws read. An unchanged value sends
// nothing and breaks no batch.
//
// A loop sets each group up once (Init, which also writes the group's neutral value into the
// block) and calls Apply before it adds each node to the batcher.
//
// Threads: the caches live on the stack of one loop or job, with its batcher; never shared. The
// light-probe context they read is read-only while they run.

#include "Runtime/Core/Math/Matrix4x4.h"
#include "Runtime/Core/Math/SphericalHarmonics.h"
#include "Runtime/Core/Math/Vector3.h"
#include "Runtime/Core/Math/Vector4.h"
#include "Runtime/GfxDevice/GfxResourceHandle.h"

#include <cstddef>
#include <cstdint>

class GfxDevice;
class RenderNodeBatcher;
class ShaderPassState;
struct BuiltinShaderParams;
struct LightProbeContext;
struct RenderNode;

// Baked and realtime lightmap scale-offsets (virel_LightmapST, virel_DynamicLightmapST). Nodes
// without a lightmap and statically batched nodes (whose combined mesh carries lightmap UVs
// already) share the identity (1,1,0,0) and keep batching; every other node sends its own pair
// and flushes, so lightmapped objects outside static batches are never batched together.
class LightmapSTCache
{
public:
    // Writes the identity into the block for both.
    void Init(RenderNodeBatcher& batcher);
    void Apply(const RenderNode& node);

private:
    RenderNodeBatcher* m_Batcher = nullptr;
    bool m_LastWasIdentity = true;
};

// virel_LODFade := (|f|, q, 0, 0) with q = min(floor(16 |f|), 15) / 16. Fades count as equal
// when they have the same sign and, for negative fades, differ by at most 1e-6, and for
// positive ones fall in the same sixteenth. While the batcher instances, the instance arrays
// carry each node's fade: the block alone gets the value, every time, without a flush.
class LODFadeCache
{
public:
    // Writes (0,0,0,0) into the block.
    void Init(RenderNodeBatcher& batcher);
    void Apply(float fade);

private:
    RenderNodeBatcher* m_Batcher = nullptr;
    float m_LastFade = 0.0f;
};
// The LOD-fade keywords by sign: -1 LOD_FADE_PERCENTAGE, +1 LOD_FADE_CROSSFADE, 0 neither.
void SetLODFadeKeywords(ShaderPassState& passState, int sign);
// The sign SetLODFadeKeywords takes for a node's fade: negative fades by percentage, positive
// cross-fades, 0 does not fade.
inline int LODFadeSign(float fade)
{
    return fade < 0.0f ? -1 : (fade > 0.0f ? 1 : 0);
}
// For loops without a cache: virel_LODFade into the device's block and the keywords by the
// fade's sign.
void SetLODFadeDirect(GfxDevice& device, ShaderPassState& passState, float fade);

// virel_ProbesOcclusion: sent when the squared difference to the last value exceeds 1e-10.
class ProbeOcclusionCache
{
public:
    // Writes (0,0,0,0) into the block.
    void Init(RenderNodeBatcher& batcher);
    void Apply(const float occlusion[4]);

private:
    RenderNodeBatcher* m_Batcher = nullptr;
    float m_Last[4] = {0.0f, 0.0f, 0.0f, 0.0f};
};
// Whether the node is lit by probes: only where the frame has light probes to light it with.
bool IsRenderNodeProbeLit(const RenderNode& node, const LightProbeContext& context);
// (1,1,1,1), or when enabled the node's fixed probe's or its interpolated occlusion, through
// the cache.
void ApplyNodeProbeOcclusion(ProbeOcclusionCache& cache, const LightProbeContext& context, const RenderNode& node,
                             bool enabled);

struct LightProbeProxyVolumeRenderData;

// One light-probe proxy volume of the culling results.
struct ProbeVolumeRecord
{
    // The volume's coefficient texture (3D).
    TextureHandle texture;
    float texelSizeValue;
    Vector3f boundsCenter;
    Vector3f boundsExtents;
    Matrix4x4f worldToObject;
    bool globalSpace;
};
// No volume: the default 3D texture, texel value 1, centre 0 and infinite extents, the
// identity, global space.
void InitDefaultProbeVolumeRecord(ProbeVolumeRecord& record);
// The culling results' proxy-volume record as the per-object constants take it: the texture and
// its texel width, the grid's box (centre and half size) and matrix, global space for a grid that
// is not in the volume's local space.
void MakeProbeVolumeRecord(const LightProbeProxyVolumeRenderData& data, ProbeVolumeRecord& record);
// The volume at the index, or the default record for -1 and any index out of range.
void GetProbeVolumeRecord(const ProbeVolumeRecord* volumes, size_t count, int32_t index, ProbeVolumeRecord& record);
// Flushes, then writes the volume's five constants (virel_ProbeVolumeMin, SizeInv, Params,
// WorldToObject and the virel_ProbeVolumeSH texture) into the block and the sheet.
void ApplyProbeVolume(RenderNodeBatcher& batcher, const ProbeVolumeRecord& record, bool enabled);

// The last volume index sent (0xFFFF: none).
class ProbeVolumeCache
{
public:
    // Takes the culling results' volumes and writes the default record, disabled, into the block.
    void Init(RenderNodeBatcher& batcher, const ProbeVolumeRecord* volumes, size_t count);
    // A node's volume index (-1 or 0xFFFF: none): applied when it differs from the last one,
    // enabled for a real volume.
    void Apply(int32_t volumeIndex);

private:
    RenderNodeBatcher* m_Batcher = nullptr;
    const ProbeVolumeRecord* m_Volumes = nullptr;
    size_t m_VolumeCount = 0;
    uint16_t m_LastIndex = 0xFFFF;
};

// The two reflection probes an object blends and the blend weight, as the probe choice gives
// them. Plain 4-byte fields without padding: compared byte for byte.
struct ReflectionProbeBlendInfo;

struct ReflectionProbeSetEntry
{
    Vector3f boxCenter;
    Vector3f boxExtents;
    TextureHandle cubemap;
    Vector4f decodeValues;
    Vector4f position;
};
struct ReflectionProbeSet
{
    ReflectionProbeSetEntry probes[2];
    float blendWeight;
};
// The set of an object no probe reaches: both probes empty boxes at the origin with the black
// cube, decode values (1,1,0,0), blend weight 1.
void ResetReflectionProbeSet(ReflectionProbeSet& set);
bool SameReflectionProbeSet(const ReflectionProbeSet& a, const ReflectionProbeSet& b);
// The set of a node's blend: each probe's box, cube, decode values and position with its
// box-projection flag as w; a probe without a cube is the empty set's probe.
void ReflectionProbeSetFromBlendInfo(const ReflectionProbeBlendInfo& blend, ReflectionProbeSet& set);
// The eight virel_SpecCube vectors into the block and the sheet.
void SetReflectionProbeVectors(RenderNodeBatcher& batcher, const ReflectionProbeSet& set);
// The vectors and the two cube textures into the block only.
void InitReflectionProbeBuiltins(BuiltinShaderParams& block, const ReflectionProbeSet& set);

class ReflectionProbeCache
{
public:
    // Starts from the empty set, written into the block.
    void Init(RenderNodeBatcher& batcher);
    // A set that differs byte for byte from the last: flush, the vectors and virel_SpecCube0/1.
    void Apply(const ReflectionProbeSet& set);

private:
    RenderNodeBatcher* m_Batcher = nullptr;
    ReflectionProbeSet m_Last;
};

// The spherical-harmonics cache: the last 27 coefficients sent. Construction zeroes them and
// writes zero harmonics into the batcher's block.
class ProbeLightingState
{
public:
    explicit ProbeLightingState(RenderNodeBatcher& batcher);
    // Sends the coefficients when they differ from the last (flush, block and sheet).
    void Apply(const SphericalHarmonicsL2& sh);
    const SphericalHarmonicsL2& GetCurrent() const { return m_Current; }

private:
    RenderNodeBatcher& m_Batcher;
    SphericalHarmonicsL2 m_Current;
};
// A probe-lit node's fixed probe's or interpolated coefficients, any other node's the context's
// ambient probe, through the cache.
void ApplyNodeCoefficients(ProbeLightingState& state, const LightProbeContext& context, const RenderNode& node,
                           bool probeLit);
