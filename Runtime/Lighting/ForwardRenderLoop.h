#pragma once
// The forward render loop: draws a list of RenderObjectData with per-object lighting. For each
// object it chooses the sub-shader (the replacement's, else the shader's first forward one, else
// its vertex-lit one for the object's lightmap state), builds the object's light block, records
// the shadowed lights whose receivers it is, and appends one pass entry per usable pass of the
// sub-shader; the entries are sorted in a job (the opaque or the transparent order) and drawn in
// one command whose callback sets the per-object state and draws through the RenderNodeBatcher.
// Callback nodes (projectors) are drawn between the entries by render queue.
//
// Pass rules: a pass that needs soft vegetation only when the quality level has it; vertex-lit
// objects use "ALWAYS" and "VERTEX" (not lightmapped) or "VERTEXLM" (lightmapped) passes;
// pixel-lit objects "ALWAYS", "FORWARDBASE", and "FORWARDADD" only when their block has
// additional pixel lights; never a pass type the material disabled.
//
// Light blocks: built and handed to the passes by the per-object light setup
// (PerObjectLightSetup.h); without a shadow-map renderer every shadowed light draws without
// shadows.
//
// Threads: main thread, except the sort job, which reads the argument and the nodes only.

#include "Runtime/Core/Containers/DynamicArray.h"
#include "Runtime/Core/Math/AABB.h"
#include "Runtime/Core/Math/Rect.h"
#include "Runtime/Core/Math/Vector3.h"
#include "Runtime/GI/LightProbeContext.h"
#include "Runtime/GfxDevice/GfxResourceHandle.h"
#include "Runtime/Lighting/RenderLoopCommand.h"
#include "Runtime/Lighting/RenderLoopContext.h"
#include "Runtime/Lighting/ShadowMaps.h"

#include <cstdint>

class Camera;
class CullResults;
class CullResultsSharedData;
class GfxDevice;
class RenderTexture;
class ShadowMapJobHeader;
struct ActiveLights;
struct CachedShadowMap;
struct ObjectLightEntry;
struct QualitySetting;
struct RenderNode;
struct ShaderPass;
struct ShadowCullData;
struct VisibleLight;

enum : uint32_t
{
    kMaxForwardBlockLights = 16,
};

// Light flags handed to the block builder.
enum ForwardLightFlags : uint32_t
{
    kForwardLightStaticLightmap = 1u << 0,
    kForwardLightVertexLit = 1u << 1,
    kForwardLightProbeLit = 1u << 2,
    kForwardLightNoPixelLights = 1u << 3,
    kForwardLightNoLights = 1u << 4,
};

// One light of a block: the visible light's index and what the loop needs of it.
struct ForwardBlockLight
{
    enum : uint8_t
    {
        kDirectional = 1u << 0,
        kCastsShadows = 1u << 1,
        kWithinShadowRange = 1u << 2,
    };
    int32_t visibleLight;
    uint8_t flags;
    float range;
    Vector3f position;
    // Its baked occlusion from the shadow mask or the probes; 1 without a shadow-mask channel.
    float occlusion;
    // The cull results' record, which the render's context keeps while the loop draws; null
    // for none.
    const VisibleLight* visible;
};

// The lights of one object: spherical harmonics, the main light, the additional pixel lights
// and the vertex lights in importance order, the fades of the last pixel and vertex light.
struct ForwardLightBlock
{
    float sh[27];
    bool hasMainLight;
    ForwardBlockLight mainLight;
    int32_t pixelLightCount;
    int32_t vertexLightCount;
    // The pixel lights, then the vertex lights.
    ForwardBlockLight lights[kMaxForwardBlockLights];
    float pixelFade;
    float vertexFade;

    void Clear();
};
// Same main light, light counts, lights and fades, and spherical harmonics within 1e-6.
bool ForwardLightBlocksEqual(const ForwardLightBlock& a, const ForwardLightBlock& b);

struct ForwardLightSetup
{
    uint32_t flags;
    int32_t pixelLightLimit;
    const float* ambientSH;
    // The frame's light probes, which probe-lit objects take their lights' baked occlusion from;
    // null for none.
    const LightProbeContext* lightProbes = nullptr;
    // Leaves out the lights kept from just outside the view, which have no rectangle on screen
    // to draw an additive pass in (the vertex-lit path keeps them).
    bool onScreenLightsOnly = false;
};

// Pass entry flags.
enum ForwardPassEntryFlags : uint32_t
{
    kForwardPassIndexMask = 0xFFu,
    kForwardPassTypeShift = 8,
    kForwardPassFirst = 1u << 24,
    kForwardPassMultiPass = 1u << 25,
    kForwardPassGrab = 1u << 26,
    kForwardPassLightmappedOrProbeLit = 1u << 27,
};

struct ForwardPassEntry
{
    ShaderPass* pass;
    int32_t objectIndex;
    uint32_t flags;

    int PassType() const { return int((flags >> kForwardPassTypeShift) & 0xFFu); }
    int PassIndex() const { return int(flags & kForwardPassIndexMask); }
};

struct ForwardShadowedLight
{
    ForwardBlockLight light;
    MinMaxAABB receiverBounds;
    // What the receivers sample: the main directional light's screen-space mask, else its shadow
    // map; none until the shadows are rendered, and none when the light has no usable map.
    TextureHandle shadowMap;
    int32_t shadowMapDimension = 2;
    RenderTexture* texture = nullptr;
    // The loop hands the texture back to the pool when it is done (the screen-space mask); the
    // camera's shadow-map cache holds the maps it rendered.
    bool ownsTexture = false;
    // The camera's cached record of the light from an earlier render of the frame, or null.
    const CachedShadowMap* cached = nullptr;
    // The light's prepared map (one reference), or null.
    ShadowMapJobHeader* header = nullptr;
    int32_t lightType = 1;
    int32_t shadowType = 0;
    bool screenSpace = false;
    ShadowReceiverValues receiver;
};

enum ForwardLoopFlags : uint8_t
{
    kForwardLoopShadows = 1u << 0,
    kForwardLoopDynamicBatching = 1u << 1,
    kForwardLoopInstancing = 1u << 2,
    kForwardLoopSoftShadows = 1u << 3,
    kForwardLoopGrab = 1u << 4,
};

class ForwardShaderRenderLoop : public GfxDeviceAsyncCommand::Arg
{
public:
    explicit ForwardShaderRenderLoop(MemoryLabel label);

    RenderLoopContext* context = nullptr;
    ThreadSharedObject* lightmapData = nullptr;
    dynamic_array<RenderObjectData> objects;
    dynamic_array<ForwardLightBlock> lightBlocks;
    dynamic_array<ForwardPassEntry> passEntries;
    bool hasMainShadow = false;
    ForwardShadowedLight mainShadow;
    dynamic_array<ForwardShadowedLight> shadowedLights;
    int32_t shadowProjection = 0;
    // The frame's light probes, which probe-lit objects take their occlusion from while the
    // lightmaps use shadow masks.
    LightProbeContext lightingState;
    bool shadowMaskProbeOcclusion = false;
    // Per object: it receives shadows, lies within the camera's shadow range and shadows are
    // active (the draw key's within-shadow-range bit).
    dynamic_array<uint8_t> objectInShadowRange;
    uint8_t flags = 0;
    bool opaque = true;
    bool distanceSorting = false;
    JobTicket sortFence;

protected:
    // Drops the lightmap data and shadow-map header references, frees the arrays.
    ~ForwardShaderRenderLoop() override;
};

class ForwardShaderRenderLoopScratch : public RenderLoopScratch
{
public:
    using RenderLoopScratch::RenderLoopScratch;
    uint32_t firstCallbackNode = 0;
    int32_t startQueue = 0;
    int32_t endQueue = 0;
    bool last = false;
};

// The two orders (true when a draws before b).
bool CompareForwardOpaqueEntries(const ForwardShaderRenderLoop& loop, const RenderNode* nodes,
                                 const ForwardPassEntry& a, const ForwardPassEntry& b);
bool CompareForwardTransparentEntries(const ForwardShaderRenderLoop& loop, const RenderNode* nodes,
                                      const ForwardPassEntry& a, const ForwardPassEntry& b);

// Whether the loop's lights may cast shadows: opaque objects, a camera not vertex lit, the
// quality level's shadows on and a shadow distance above 0.
bool ForwardShadowsActive(bool opaque, bool vertexLit, const QualitySetting& quality);

// Shadows before the loop draws: the maps of the main shadowed light and of every recorded
// shadowed light, taken from the camera's shadow-map cache or rendered (and then cached), the
// main directional light's cascades collected into the screen-space mask where the graphics tier
// draws them that way, and the receivers' keywords and values; the camera's target is active
// again afterwards and the shadow keywords cleared. A light without casters, or whose map
// cannot be had, draws unshadowed.
void RenderForwardShadows(ForwardShaderRenderLoop& loop, CullResults& cullResults, ShaderPassState& passState,
                          uint32_t targetFlags);
// What the loop leaves when it is done with its shadows: the textures it owns back in the pool,
// its headers released.
void ReleaseForwardShadows(ForwardShaderRenderLoop& loop, GfxDevice& device);

// Fills the loop's blocks, shadowed lights and pass entries from its objects (steps before the
// sort). vertexLit: the camera renders vertex lit. shadowCull: the camera's shadow range, which
// only receivers within record shadowed lights and draw with shadows, and whose fade the lights'
// baked occlusion follows when the lightmaps' shadow masks give way to realtime shadows near the
// camera (the quality level's shadow-mask mode 1); null for no range (every receiver is within
// it, and no fade).
void PrepareForwardLoop(ForwardShaderRenderLoop& loop, const CullResultsSharedData& data,
                        const ShadowCullData* shadowCull, bool vertexLit, bool shadowsActive);
// The fade from an object's baked shadow-mask occlusion to realtime shadows: 1 - clamp(d * scale +
// offset, 0, 1) with d the distance from the camera to the bounds' centre and (scale, offset) the
// shadow fade of the camera's range (1 near the camera, where realtime shadows take over; 0 past
// the range).
float ComputeShadowMaskFade(const ShadowCullData* shadowCull, float shadowDistance, const Vector3f& cameraPosition,
                            const AABB& bounds);

// The loop of the render sequence: opaque objects of the forward path, transparent objects of
// every path, and what the deferred paths hand back.
void ForwardRenderObjects(RenderLoopContext& context, const dynamic_array<RenderObjectData>& objects,
                          CullResults& cullResults, bool opaque, bool noDynamicBatching, bool clearTarget,
                          uint32_t targetFlags);

// The camera events the loop raises around its draws.
enum : int32_t
{
    kCameraEventBeforeForwardOpaque = 10,
    kCameraEventAfterForwardOpaque = 11,
    kCameraEventBeforeForwardAlpha = 16,
    kCameraEventAfterForwardAlpha = 17,
};
