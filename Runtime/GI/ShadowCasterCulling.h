#pragma once
// The tests a shadowed light's caster culling applies to scene nodes, and the shadow-range test
// of receivers. They sit beside the light data because a caster's lightmap decides whether a
// light that excludes lightmapped renderers skips it (LightmapIndex.h). Pure functions of their
// inputs: the caster culling jobs call them on worker threads, each compacting an index list it
// owns in place, keeping the order.

#include "Runtime/Core/Math/AABB.h"
#include "Runtime/Core/Math/Frustum.h"
#include "Runtime/Core/Math/Matrix4x4.h"
#include "Runtime/RenderNodes/CullingMath.h"
#include "Runtime/RenderNodes/SceneCullingParameters.h"

#include <cstdint>

struct IndexList;
struct SceneNode;
struct ShadowCullData;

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
