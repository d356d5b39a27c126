#pragma once
// The camera render sequence: what one camera's culling found, drawn. RenderVisibleObjects turns
// the visible render nodes into the context's opaque and transparent RenderObjectData lists,
// sets sRGB writes for the colour space, then runs in a fixed order the opaque loops of the
// rendering path (deferred shading, legacy deferred lighting, or forward), the skybox, motion
// vectors, light halos, the image effects after opaque geometry, the forward loop for
// transparent objects and the camera depth textures; the device's wireframe state is put back
// as it was when the sequence ends, whatever the loops set.
//
// The loops are this library's own and are called directly; the skybox, the halos and the image
// filters are the camera layer's. Camera events (image effects 12/13 after opaque, 18/19 at the
// end, which the camera's frame finish runs) go to the camera's render-event callbacks.
//
// Threads: main thread, with the main thread's device (GetGfxDevice).

#include "Runtime/Lighting/RenderLoopContext.h"

#include <cstdint>

class CullResults;
class RenderTexture;
class SharedMaterialData;
struct RenderNode;
class ShaderPassState;

enum RenderingPath : int32_t
{
    kRenderingPathVertexLit = 0,
    kRenderingPathForward = 1,
    kRenderingPathLegacyDeferred = 2,
    kRenderingPathDeferred = 3,
};

// Camera events the sequence raises.
enum CameraEvent : int32_t
{
    kCameraEventBeforeImageEffectsOpaque = 12,
    kCameraEventAfterImageEffectsOpaque = 13,
    kCameraEventBeforeSkybox = 14,
    kCameraEventAfterSkybox = 15,
    kCameraEventBeforeImageEffects = 18,
    kCameraEventAfterImageEffects = 19,
};

// ForwardRenderObjects' target flag of the objects a deferred path hands back.
constexpr uint32_t kRenderTargetFlagForwardRemainder = 128;

// What a deferred opaque loop hands back: the objects it leaves to the forward loop, the depth
// and depth-normals textures it made and whether the depth texture is a separate surface.
struct DeferredLoopOutput
{
    dynamic_array<RenderObjectData>* forwardObjects;
    RenderTexture* depthTexture;
    RenderTexture* depthNormalsTexture;
    bool depthIsSingleSurface;
};

// Nothing without a camera in the holder's context or without culling results.
void RenderVisibleObjects(CameraRenderLoop& holder, int renderingPath, CullResults* cullResults,
                          ShadowMapCache* shadowMapCache);

// The context's sort settings from its camera: matrix, position, render rectangle, the sort mode
// (0 resolved to 2 for orthographic cameras and 1 otherwise) and axis.
void SetupCameraSortData(CameraRenderLoop& holder, bool hasReplacementShader);

// The sort distance (larger is nearer) and view-space depth (the camera looks down -z) of a
// point in the context's sort mode, moved by the bias.
void ComputeObjectSortValues(const RenderLoopContext& context, const Vector3f& position, float& sortDistance,
                             float& viewDepth, float bias);

// The sub-shader of the replacement shader for a material: its active one without a tag, else
// the first whose value of the tag is the material's (its override, else its shader's); -1 when
// none matches or the material's shader has no value for the tag.
int FindReplacementSubShader(const Shader& shader, Shader& replacement, int32_t tag,
                             const SharedMaterialData& material);
// The sub-mesh a material slot draws: the node's first sub-mesh plus the slot, the slot clamped
// to the node's sub-mesh count when it has one.
uint16_t GetRenderNodeSubMesh(const RenderNode& node, int materialIndex);

// Builds the two lists of the context from its visible nodes.
void BuildRenderObjectLists(RenderLoopContext& context, Shader* replacementShader, int32_t replacementTag);

// Camera event 12 or 18, the matching image filters, camera event 13 or 19. False when a filter
// (a script's OnRenderImage) destroyed the camera, and its render loop with it: the loop stops.
bool ApplyImageEffectsAt(Camera& camera, CameraRenderLoop& holder, bool afterOpaque);
// The render loops' end of a camera's frame: its final image filters.
void FinishCameraFrame(Camera& camera, CameraRenderLoop& holder);
// The image-filter step of the loops this library draws with: the camera's filters within the
// camera stack being drawn; outside a stack nothing runs and the camera keeps its target. Null
// when a filter destroyed the camera.
RenderTexture* RunCameraImageFilters(Camera& camera, const ImageFilters& filters, bool afterOpaque);
// The halos, once per eye in single-pass stereo; nothing without halos or with a replacement
// shader.
void RenderLightHalos(CullResults& cullResults, Camera& camera);
// The halo step of the loops this library draws with: whether the scene has halos, and the
// halos the camera sees drawn with the view matrix.
bool HaveSceneLightHalos();
void RenderSceneLightHalos(CullResults& cullResults, Camera& camera, const Matrix4x4f& view);
// The camera's view and projection on the device (per eye in single-pass stereo): with
// useStandardProjection the camera's projection, else its non-jittered one.
void SetCameraMatrices(Camera& camera, bool useStandardProjection);
// The objects a deferred path left, drawn forward and into the depth-normals texture only; fog
// off for the duration on path 3.
void RenderForwardRemainder(int renderingPath, RenderLoopContext& context, CullResults& cullResults,
                            const DeferredLoopOutput& output, const dynamic_array<RenderObjectData>& objects);
