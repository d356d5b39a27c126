#pragma once
// Shadow-caster culling: which renderers may cast a shadow of each shadowed visible light into
// what the camera sees. Per light, the planes of the camera frustum that face the light and
// planes through the frustum's silhouette edges towards the light (at most 10) bound the
// casters; spot lights also cull against their frustum and point lights against their range's
// sphere. Each renderer source's candidates are culled in jobs of at least 4096 candidates, and
// a combine step per source gathers the survivors in order and merges their bounds into the
// light's record of the cull results.
//
// The tests sit beside the light data because a caster's lightmap decides whether a light that
// excludes lightmapped renderers skips it (LightmapIndex.h). They are pure functions of their
// inputs: the culling jobs call them on worker threads, each compacting an index list it owns
// in place, keeping the order.
//
// Main thread: PrepareShadowCasterCulling and PrepareShadowCasterCullingRange fill the records'
// parameters and submit the jobs; the cull results, their shadow cull data and the visible
// lights must stay in place until the records' fences are done (CullResults::SyncJobs waits).

#include "Runtime/Core/Math/AABB.h"
#include "Runtime/Core/Math/Frustum.h"
#include "Runtime/Core/Math/Matrix4x4.h"
#include "Runtime/RenderNodes/CullingMath.h"
#include "Runtime/RenderNodes/SceneCullingParameters.h"

#include <cstdint>

class CullResults;
struct IndexList;
struct SceneNode;
struct ShadowCullData;

constexpr uint32_t kMinShadowCasterCandidatesPerJob = 4096;

// What one shadowed light's caster culling tests its candidates against, filled on the main
// thread before its jobs are scheduled.
struct ShadowCasterCullData
{
    // Per layer: a distance from the camera (spherical) or along the forward plane; 0 never culls.
    float layerShadowCullDistances[kCullingLayerCount] = {};
    bool sphericalLayerCulling = false;
    Vector3f cameraPosition = Vector3f(0.0f, 0.0f, 0.0f);
    // The planar layer distances' plane: this normal, with the layer's distance plus the offset
    // as its fourth component.
    Vector3f forwardPlaneNormal = Vector3f(0.0f, 0.0f, 0.0f);
    float forwardPlaneOffset = 0.0f;
    uint32_t lightCullingMask = 0xFFFFFFFFu;
    Sphere lightSphere = {Vector3f(0.0f, 0.0f, 0.0f), 0.0f};
    Plane lightFrustum[kPlaneFrustumCount] = {};
    Matrix4x4f lightViewProjection = Matrix4x4f::identity;
    // Lights whose lightmaps hold their shadows leave lightmapped renderers out.
    bool excludeLightmapped = false;
};

// False for a node that casts no shadows, has no renderer, has a lightmap while the light
// excludes lightmapped renderers, or whose layer the light does not light; then true for a
// layer distance of 0, else the layer distance test (spherical or planar).
bool IsShadowCasterCandidate(const ShadowCasterCullData& data, const SceneNode& node, const AABB& bounds);
// Keeps the candidates.
void FilterShadowCasters(IndexList& list, const SceneNode* nodes, const AABB* bounds, const ShadowCasterCullData& data);
// Keeps the candidates whose bounds reach into the light's bounding sphere.
void FilterShadowCastersInSphere(IndexList& list, const SceneNode* nodes, const AABB* bounds,
                                 const ShadowCasterCullData& data);
// Keeps the candidates whose world bounds are inside the light's frustum and whose local bounds
// are inside it too, taken into the renderer's space (a tighter test for rotated boxes).
void FilterShadowCastersInFrustum(IndexList& list, const SceneNode* nodes, const AABB* bounds,
                                  const ShadowCasterCullData& data);

// The box around the listed bounds; the empty box (+inf to -inf) for an empty list.
MinMaxAABB ComputeCasterBounds(const AABB* bounds, const IndexList& list);

// Whether a receiver's bounds lie within the camera's shadow range: in front of the range plane,
// or with the sphere, its centre within the sphere's radius or its box reaching into the sphere.
bool IsObjectInShadowRange(const ShadowCullData& shadowCullData, const AABB& bounds);

// Bits of BuildShadowCasterCullingPlanes' skip flags, one per camera plane (ShadowCameraPlane).
inline uint32_t ShadowPlaneSkipBit(int plane)
{
    return 1u << plane;
}

// The caster culling planes of a light into outPlanes (room for 10): the camera planes (left,
// right, bottom, top, near, far) that face the light, then the planes through the silhouette
// edges of the frustum, closed towards the light. lightVector is the light's direction for a
// directional light (lightType 1), else its position. clipToWorld unprojects the frustum's
// corners; for a perspective camera the corners then move along their rays from the camera by
// nearScale (near corners) or farScale (far corners). A plane whose skip bit is set is neither
// added nor used for silhouettes. Returns the plane count.
int BuildShadowCasterCullingPlanes(bool orthographic, const Plane cameraPlanes[6], const Matrix4x4f& clipToWorld,
                                   const Vector3f& cameraPosition, int32_t lightType, const Vector3f& lightVector,
                                   Plane* outPlanes, uint32_t skipFlags, float nearScale, float farScale);

// Gives each visible light that may cast shadows here (shadow-eligible, with shadows on) the next
// shadow-culling index and a record with empty lists and bounds; the others get -1. The records
// must all exist before any of their jobs is submitted.
void AddShadowCullingRecords(CullResults& results);

// The caster culling of every shadowed light of the results (records with a visible light),
// with the camera's culling parameters (renderer sources, LOD data, layer mask). The results'
// shadow cull data must be set. The occlusion-culling module would first pre-cull the casters;
// there is none, so no record has occlusion data.
void PrepareShadowCasterCulling(const SceneCullingParameters& cameraParameters, CullResults& results);
// The same for the records first..end-1, without occlusion; shadowMaskCulling marks the lights
// whose occlusion-mask channel holds their shadows as not fully realtime.
void PrepareShadowCasterCullingRange(size_t first, size_t end, bool shadowMaskCulling,
                                     const SceneCullingParameters& cameraParameters, CullResults& results);
