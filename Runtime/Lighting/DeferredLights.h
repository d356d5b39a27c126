#pragma once
// The lights of the deferred paths, drawn from the G-buffer and the depth into the lighting
// target. Each visible light is drawn once (mixing modes 0 and 1) or twice (mode 2) with pass 0
// of the deferred shading material, as a volume mesh ("icosahedron.fbx", or "icosphere.fbx" for
// a point light taller than a quarter of the screen, "pyramid.fbx" for a spot light, all from
// the built-in resources) or, for directional and area lights and volumes reaching both the
// near and the far plane, as a full-screen quad; the main light goes last. The G-buffer stencil
// limits each light to non-background pixels of its layers; a small spot or point volume of
// mode 0 first marks stencil bit 4 where the scene lies inside it, and its light pass tests and
// clears that mark. A volume crossing only the near plane is drawn by its back faces with depth
// test greater, as the camera may be inside it. A volume whose mesh is missing is not drawn.
//
// Shadows: a light with a shadow index gets its map just before it is drawn, from the camera's
// shadow-map cache when an earlier render of the frame made it, else rendered then from the job
// header made with the list (none when nothing in the shadow range receives shadows). A
// directional light's new map is collected into the screen-space mask it is then drawn with.
// A map is kept in the camera's cache for the forward objects when some of them receive shadows
// in range, except a directional map the screen-space collection has already handed back;
// otherwise it goes back to the pool once its light is drawn.
//
// Threads: main thread, after the G-buffer command.

#include "Runtime/Core/Containers/DynamicArray.h"
#include "Runtime/Core/Math/Matrix4x4.h"
#include "Runtime/Core/Math/Vector3.h"
#include "Runtime/Core/Math/Vector4.h"

#include <cstdint>

class Camera;
class CullResults;
class GfxDevice;
class Material;
class ShadowMapCache;
class ShadowMapJobHeader;
struct CachedShadowMap;
struct MinMaxAABB;
class RenderLoopContext;
class RenderTexture;
class ShaderPassState;
struct ActiveLights;
struct LightLayerTable;
struct RenderSurfaceBase;
struct VisibleLight;

// One light to draw with where its shadow map comes from: the camera's cache, or the header it
// is rendered from (one reference held), or neither.
struct DeferredLightEntry
{
    const VisibleLight* light = nullptr;
    ShadowMapJobHeader* header = nullptr;
    const CachedShadowMap* cached = nullptr;
};
// The lights in drawing order: every visible light but the main one, then the main light (its
// light null when there is none).
struct DeferredLightList
{
    dynamic_array<DeferredLightEntry> lights;
    DeferredLightEntry main;
};
void BuildDeferredLightList(const ActiveLights& visible, DeferredLightList& list);
// The shadow source of every entry whose light has a shadow index, while the quality level casts
// shadows: the cache's map of the light, else a new job header when the receiver bounds hold
// anything.
void PrepareDeferredLightShadows(DeferredLightList& list, CullResults& results, ShadowMapCache* cache,
                                 const MinMaxAABB& receiverBounds);
// Drops the headers' references.
void ReleaseDeferredLightList(DeferredLightList& list, GfxDevice& device);

class SharedLightData;
// The entry's shadow map made ready just before its light is drawn: the shadow keywords (soft as
// hard on a quality level of hard shadows only), the receiver values, and "_ShadowMapTexture" on
// the material. Answers the texture the caller hands back to the pool once the light is drawn
// (null when the cache holds it or there is no map); without a map the keywords are cleared.
RenderTexture* SetupDeferredLightShadows(RenderLoopContext& context, const DeferredLightEntry& entry,
                                         const SharedLightData& light, Material& material, bool forwardReceivers,
                                         ShaderPassState& passState);

// The stencil bits of the light layers the culling mask leaves out: bit 1 << entry for every
// excluded layer with a table entry; none for a mask of all ones.
uint32_t ExcludedLayerStencilBits(uint32_t cullingMask, const LightLayerTable& table);

// How one light is drawn: everything the passes decide before any device call.
struct DeferredLightPlan
{
    bool asQuad = false;
    bool marking = false;
    // Cull front faces and depth test greater: the volume reaches the near plane only.
    bool inside = false;
    int passCount = 1;
    uint32_t excludedBits = 0;
    // Per pass: the stencil read mask, reference and write mask, and the ops of both faces
    // (keep, or zero to clear a mark).
    int32_t readMask[2] = {0, 0};
    int32_t reference[2] = {0, 0};
    int32_t writeMask = 0xFF;
    bool clearMark = false;
    // The stencil compare of the marking pass: not-equal with excluded layers, else always.
    bool markingTestsExcluded = false;
};
// lightType: 0 spot, 1 directional, 2 point, 3 area; mixingMode 0, 1 or 2.
DeferredLightPlan PlanDeferredLight(int lightType, bool reachesNear, bool reachesFar, int mixingMode,
                                    uint32_t cullingMask, const LightLayerTable& table);

// The built-in meshes the lights and reflections draw, resolved once per process.
enum DeferredVolumeMesh : int
{
    kDeferredMeshIcosahedron = 0,
    kDeferredMeshIcosphere = 1,
    kDeferredMeshPyramid = 2,
    kDeferredMeshCube = 3,
    kDeferredMeshCount = 4,
};
// The resource names of the meshes, in that order.
const char* GetDeferredVolumeMeshName(int mesh);
void LoadLightVolumeMeshes();
// Instance id, 0 when the mesh is missing.
int32_t GetLightVolumeMesh(int mesh);
// Forgets them (cleanup, and tests that change the resources).
void ForgetLightVolumeMeshes();

struct DeferredLightingTargets
{
    RenderSurfaceBase* color = nullptr;
    RenderSurfaceBase* depth = nullptr;
    RenderTexture* owner = nullptr;
};

// A quad over the whole camera at 1.001 times its near distance under a full-screen orthographic
// projection to its far plane, each corner's normal the camera-space point behind it (z the
// distance along the view); the device's matrices are put back.
void DrawDeferredFullScreenQuad(const Camera& camera);

// Reflections. Pass 0 of the reflections material draws the sky's default reflection over every
// non-background pixel, then each visible reflection probe as its box ("Cube.fbx" grown by its
// blend distance), less important and larger probes first, blended by source alpha; pass 1 adds
// the reflections texture to the lighting target. A probe box is drawn as the lights' volumes
// are: marked in the stencil first when it reaches neither clip plane, by its back faces with
// depth test greater when it reaches only the near plane, as a full-screen quad when it reaches
// both.
struct DeferredProbePlan
{
    bool asQuad = false;
    bool marking = false;
    bool inside = false;
};
// The box of centre and extents grown by the blend distance, against the camera's view.
DeferredProbePlan PlanDeferredReflectionProbe(const Vector3f& centre, const Vector3f& extents, float blendDistance,
                                              const Matrix4x4f& worldToCamera, float nearPlane, float farPlane);
// Into the reflections texture (bound with the depth surface and cleared), camera events 21 and
// 22 around it.
void RenderDeferredReflections(RenderLoopContext& context, Material& reflections, RenderTexture& target,
                               RenderSurfaceBase* depth, bool highDynamicRange, ShaderPassState& passState);
// The reflections texture added into the lighting target, when the material has a second pass.
void CompositeDeferredReflections(RenderLoopContext& context, Material& reflections, RenderTexture& texture,
                                  const DeferredLightingTargets& lighting, bool highDynamicRange,
                                  ShaderPassState& passState);

// How the light pass of a loop differs from the deferred shading one's (the defaults): the
// material pass each light draws with, whether the loop's blend factors are set on the material
// and the device's forced culling lifted for full-screen quads, and a target bound only when a
// light is drawn (bindTarget, called once before the first; null binds the given target up
// front). afterLights runs once the lights are done, before camera event 7. forwardReceivers:
// forward objects receive shadows in range, so the shadow maps made here are kept in the
// camera's cache for them.
struct DeferredLightPassOptions
{
    int materialPass = 0;
    bool setsBlendFactors = true;
    bool liftsForcedCulling = true;
    void (*bindTarget)(void* user) = nullptr;
    void (*afterLights)(void* user) = nullptr;
    void* user = nullptr;
    bool forwardReceivers = false;
};

// Every light of the list into the lighting target, camera events 6 and 7 around them.
// highDynamicRange selects additive blending (1, 1), else multiplicative (destination colour,
// zero) through "_SrcBlend" and "_DstBlend".
void RenderDeferredLights(RenderLoopContext& context, const DeferredLightList& list, Material& material,
                          const DeferredLightingTargets& target, bool highDynamicRange, const Vector4f& fade,
                          const LightLayerTable& table, ShaderPassState& passState,
                          const DeferredLightPassOptions& options = DeferredLightPassOptions());
