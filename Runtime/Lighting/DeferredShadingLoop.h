#pragma once
// The deferred shading loop (rendering path 3) of a camera's opaque objects. Objects with a
// deferred pass write their surfaces into a G-buffer of four or five colour targets that share
// the camera target's depth and stencil; the lights are then added from it into the lighting
// target (DeferredLights.h), and in low dynamic range the lighting target is resolved into the
// camera target by pass 1 of the deferred shading material. Objects without a usable deferred
// pass are handed back for the forward loop.
//
// G-buffer targets (camera size, no depth of their own, point filtered, "Deferred GBuffer"):
// 0 and 1 ARGB32 sRGB, 2 and 3 ARGB2101010 (ARGB32 where the device lacks it) linear, 4 ARGB32
// linear cleared to white in shadow-mask mode 1 only; in high dynamic range the camera target is
// target 3 and is never cleared here. Published as "_CameraGBufferTexture0".."4".
//
// The G-buffer stencil reference of an object: 0x80 (non-background), | 0x40 without a baked
// lightmap and not lit by light probes, | 0x20 beyond the shadow distance, | its layer's light-
// layer bit (bits 3..0); bit 4 is left to the light volumes' marking.
//
// Without the graphics settings' deferred shader (at least two passes; too few is logged) the
// loop draws nothing and hands nothing back.
//
// Threads: main thread; the sort and the classification run as jobs, the G-buffer draws as the
// device's asynchronous command after the classification's fence.

#include "Runtime/Core/Containers/DynamicArray.h"
#include "Runtime/Core/Jobs/JobTypes.h"
#include "Runtime/Core/Math/AABB.h"
#include "Runtime/Core/Math/Matrix4x4.h"
#include "Runtime/Core/Math/Vector4.h"
#include "Runtime/GI/LightProbeContext.h"
#include "Runtime/GfxDevice/GfxDeviceSharedRecords.h"
#include "Runtime/GfxDevice/GfxResourceHandle.h"
#include "Runtime/Lighting/LightLayerTable.h"
#include "Runtime/Lighting/RenderLoopCommand.h"
#include "Runtime/Lighting/RenderLoopContext.h"
#include "Runtime/Lighting/RenderNodeBatcher.h"

#include <atomic>
#include <cstdint>

class Camera;
class CullResults;
class DeferredTextures;
class GfxDevice;
class RenderTexture;
struct ActiveLights;
struct CachedStencilState;
struct CameraTarget;
struct DeferredLoopOutput;
struct RenderNode;
struct RenderSurfaceBase;
class Shader;
struct ShaderPass;
class ShaderPassState;
class SharedMaterialData;
class ShaderPropertySheet;

enum DeferredStencilBits : int32_t
{
    kDeferredStencilNonBackground = 0x80,
    kDeferredStencilNoLightmap = 0x40,
    kDeferredStencilBeyondShadows = 0x20,
    kDeferredStencilLightMark = 0x10,
    kDeferredStencilLightLayers = 0x0F,
};

// Shadow-mask modes of the G-buffer: none, a fifth target, or shadow-masked objects forward.
enum DeferredShadowmaskMode : int32_t
{
    kDeferredShadowmaskNone = 0,
    kDeferredShadowmaskTarget = 1,
    kDeferredShadowmaskForward = 2,
};

enum : int32_t
{
    kGBufferMaxTargets = 5,
    // Built-in temporary texture types.
    kBuiltinTextureDeferredDepth = 5,
    kBuiltinTextureGBuffer0 = 10,
    kBuiltinTextureGBuffer4 = 16,
};

// The camera events the deferred paths raise.
enum : int32_t
{
    kCameraEventBeforeGBuffer = 4,
    kCameraEventAfterGBuffer = 5,
    kCameraEventBeforeLighting = 6,
    kCameraEventAfterLighting = 7,
    kCameraEventBeforeFinalPass = 8,
    kCameraEventAfterFinalPass = 9,
    kCameraEventBeforeReflections = 21,
    kCameraEventAfterReflections = 22,
};

// One G-buffer target as the loop makes it.
struct GBufferTargetDesc
{
    int32_t builtinType;
    int32_t colorFormat;
    // 1 linear data, 0 sRGB reads and writes.
    int32_t colorSpace;
    float clearValue;
};
// The targets the loop makes, in order; in high dynamic range target 3 is the camera target and
// is not among them (its slot says so with builtin type -1). Answers the target count (4 or 5).
int DescribeGBufferTargets(bool highDynamicRange, int shadowmaskMode, bool supportsFormat8,
                           GBufferTargetDesc out[kGBufferMaxTargets]);

int32_t DeferredGBufferStencilRef(bool noLightmapNotProbeLit, bool beyondShadowDistance, int32_t layerStencilBit);

// 0 without a visible light carrying the shadow-mask channel; else 2 on devices of at most four
// render targets, 1 otherwise.
int ChooseDeferredShadowmaskMode(const ActiveLights& lights, int maxRenderTargets);
// The layers some visible light leaves out: the complement of the AND of the visible lights'
// non-zero culling masks (0 without visible lights).
uint32_t DeferredLightExclusionMask(const ActiveLights& lights);

// The fade vector of the shadow distance D and fade end E (the shadow sphere's radius when
// fading by sphere, else D): (0, far / D, 1 / (0.2 D), -(E - 0.2 D) / (0.2 D)), or
// (0, +infinity, 0, 1) without a shadow distance.
Vector4f ComputeDeferredShadowFade(float shadowDistance, float fadeEnd, float farPlane);

// Whether the bounds lie within the shadow distance along the camera's view: the view depth minus
// the bounds' extent along the view axis is at most the distance.
bool IsWithinDeferredShadowRange(const Matrix4x4f& worldToCamera, const AABB& bounds, float viewDepth,
                                 float shadowDistance);

enum DeferredObjectClass : uint8_t
{
    kDeferredInShadowRange = 1u << 0,
    kDeferredDrawnForward = 1u << 1,
};

enum DeferredLoopFlags : uint8_t
{
    kDeferredLoopReflections = 1u << 0,
    kDeferredLoopDynamicBatching = 1u << 1,
};

class DeferredRenderLoop : public GfxDeviceAsyncCommand::Arg
{
public:
    explicit DeferredRenderLoop(MemoryLabel label);

    RenderLoopContext* context = nullptr;
    // One reference on the frame's lightmap data, or null.
    ThreadSharedObject* lightmapData = nullptr;
    dynamic_array<RenderObjectData> objects;
    dynamic_array<uint8_t> classification;
    MinMaxAABB receiverBounds;
    std::atomic<int32_t> forwardReceivers{0};
    dynamic_array<RenderObjectData>* forwardObjects = nullptr;
    dynamic_array<int32_t> order;
    LightLayerTable lightLayers = {};
    Vector4f lightmapDecode = Vector4f(1.0f, 1.0f, 0.0f, 0.0f);
    Vector4f dynamicLightmapDecode = Vector4f(1.0f, 1.0f, 0.0f, 0.0f);
    LightProbeContext lightProbes;
    uint8_t flags = kDeferredLoopDynamicBatching;
    // What the classification reads besides the objects.
    float shadowDistance = 0.0f;
    int32_t shadowmaskMode = kDeferredShadowmaskNone;
    bool mainLightMixing = false;
    uint32_t lightExclusionMask = 0;
    bool distanceSorting = false;
    JobTicket sortFence;
    JobTicket classifyFence;

protected:
    // Drops the lightmap data reference, then frees the arrays.
    ~DeferredRenderLoop() override;
};

class DeferredRenderLoopScratch : public RenderLoopScratch
{
public:
    using RenderLoopScratch::RenderLoopScratch;
    const CachedStencilState* stencilState = nullptr;
    int32_t shadowmaskMode = kDeferredShadowmaskNone;
    bool mainLightMixing = false;
};

// The batches of the deferred paths' object passes (the G-buffer, the light pre-pass's base and
// final passes): a pass starts a new batch when its key (material, shader, pass, sub-shader, odd
// negative scale, LOD-fade sign, lightmaps, and the stencil reference where the passes write
// stencil) differs from the previous pass's, or when the node breaks the batcher's batch. A new
// batch flushes the previous one and sets the node's LOD-fade keywords and winding sign, and its
// lightmaps where the passes read them (lightmap data null: the lightmap keywords cleared).
class DeferredPassBatches
{
public:
    enum Flags : uint32_t
    {
        kCompareStencil = 1u << 0,
        kSetLightmaps = 1u << 1,
    };
    DeferredPassBatches(RenderNodeBatcher& batcher, GfxDevice& device, ShaderPassState& passState, uint32_t flags,
                        const ThreadSharedObject* lightmapData);

    // True when the pass starts a new batch, which the caller then sets up.
    bool Begin(const RenderObjectData& object, const RenderNode& node, const SharedMaterialData& material,
               const ShaderPass& pass, int subShaderIndex, uint32_t passFlags, int32_t stencilRef);

private:
    RenderNodeBatcher& m_Batcher;
    GfxDevice& m_Device;
    ShaderPassState& m_PassState;
    const ThreadSharedObject* m_LightmapData;
    uint32_t m_Flags;
    RenderNodeBatchKey m_Last;
    bool m_HaveLast = false;
};

// The classification job's work: the forward list, the shadow range bytes, the receiver bounds
// and the light-layer table of the layers holding G-buffer objects.
void ClassifyDeferredObjects(DeferredRenderLoop& loop);
// The deferred sub-shader of an object: its own, else the shader's; -1 for none.
int DeferredSubShaderOf(const RenderObjectData& object);

// The forward objects drawn into the depth the lights read: all of them, or only the shadow
// receivers with a shadow-caster pass, with the depth pass into the colour and depth surfaces.
void RenderForwardObjectsIntoDepth(RenderLoopContext& context, const dynamic_array<RenderObjectData>& objects,
                                   RenderSurfaceBase* color, RenderSurfaceBase* depth, RenderTexture* owner,
                                   bool allObjects, ShaderPassState& passState);

// On OpenGL ES 3 and desktop OpenGL, where the lights cannot sample the depth they are drawn
// against: the camera target's depth copied into "Deferred Depth"; null elsewhere.
RenderTexture* CopyDeferredDepth(GfxDevice& device, DeferredTextures& textures, const CameraTarget& target);
// "_CameraDepthTexture" and "_LastCameraDepthTexture" for the lights of a deferred camera and
// the objects after them: the depth the loop drew (invalid: none the device can read). Without
// one the camera's own depth texture, when it made one, else none: an earlier camera's, which may
// be back in the pool, is not this camera's depth; its "_Last" name keeps it for what reads it.
void PublishDeferredCameraDepth(ShaderPropertySheet& globals, const Camera& camera, TextureHandle depth);
// The camera's "Camera DepthNormals" texture combined from the depth and normals through
// "Hidden/Internal-CombineDepthNormals" and published; null without that shader.
RenderTexture* CombineDepthNormals(DeferredTextures& textures, int width, int height, ShaderPassState& passState);

// The whole loop, which the render sequence runs for the deferred shading path.
void RenderDeferredShading(RenderLoopContext& context, const dynamic_array<RenderObjectData>& objects,
                           CullResults& cullResults, DeferredLoopOutput& output);

// The cleanup record's work: the cached deferred shading and depth-normals combine materials and
// the resolved volume meshes are forgotten (the materials go with the objects at shutdown).
void ForgetDeferredShadingMaterials();
