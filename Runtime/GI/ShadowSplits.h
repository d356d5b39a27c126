#pragma once
// What a shadowed light's cascade job hands to the shadow-map rendering and the caster drawing:
// the caster draw entries (one per drawable material slot of a caster node), the caster ranges
// (one per caster node with entries, carrying the mask of the cascades it touches) and the split
// records (per directional cascade, or the one split of a spot light, the matrices it is drawn
// and received with). ComputeCasterCascadeMasks, the last step of the cascade job, fills the
// ranges' masks.
//
// Threads: the cascade job writes these on one worker; after its fence they are only read, by
// the main thread and by the asynchronous caster draws.

#include "Runtime/Core/Math/AABB.h"
#include "Runtime/Core/Math/Matrix4x4.h"
#include "Runtime/Core/Math/Plane.h"
#include "Runtime/Core/Math/Vector2.h"
#include "Runtime/Core/Math/Vector3.h"

#include <cstddef>
#include <cstdint>

class Shader;
class SharedMaterialData;
struct ShadowCullData;

constexpr int kMaxShadowCascades = 4;
// The most culling planes a caster culling or a split builds.
constexpr int kMaxShadowCullingPlanes = 10;

// Shadow projections: how a directional light's cascades are fitted.
enum ShadowProjection : int32_t
{
    // Tightly to the visible casters; the maps move with the camera.
    kShadowProjectionCloseFit = 0,
    // Around a bounding sphere of each cascade, snapped to whole texels, so the maps do not
    // shimmer when the camera moves or turns.
    kShadowProjectionStableFit = 1,
};

// One material slot of a caster node drawn with its shader's shadow-caster pass.
struct ShadowCasterDrawEntry
{
    // Into the job's caster node queue.
    uint32_t nodeIndex;
    uint32_t subMeshIndex;
    int32_t subShaderIndex;
    // The replacement shader when the camera renders with one, else the slot's.
    Shader* shader;
    const SharedMaterialData* material;
};

// A caster node with entries: its draw entries are [firstEntry, endEntry) of the draw list.
struct ShadowCasterRange
{
    uint32_t nodeIndex;
    AABB bounds;
    bool visible;
    uint32_t firstEntry;
    uint32_t endEntry;
    // Bit k: the caster touches split k.
    uint32_t cascadeMask;
};

inline uint32_t ShadowCascadeBit(int split)
{
    return 1u << split;
}

struct ShadowSplit
{
    bool used = false;
    Matrix4x4f view = Matrix4x4f::identity;
    Matrix4x4f projection = Matrix4x4f::identity;
    // Texture space of the split's tile (0..1 in x, y and z) from world space.
    Matrix4x4f worldToShadow = Matrix4x4f::identity;
    // With more than one cascade: the planes that bound the split's part of the camera frustum,
    // against which ComputeCasterCascadeMasks tests each caster.
    Plane cullingPlanes[kMaxShadowCullingPlanes] = {};
    int32_t cullingPlaneCount = 0;
    float nearDistance = -1e9f;
    float farDistance = 0.0f;
    // World units per texel of the split's tile, for the normal bias.
    Vector2f texelSize = Vector2f(0.0f, 0.0f);
    // The split's bounding sphere in world space (stable fit only; radius -1e9 otherwise).
    Vector3f sphereCenter = Vector3f(0.0f, 0.0f, 0.0f);
    float sphereRadius = -1e9f;
};

// Writes each range's cascade mask from the used splits among the first splitCount:
// with one split and close fit every caster keeps mask 1; with stable fit a caster gets the
// splits its bounding sphere, swept along the light direction to the camera frustum, reaches;
// with more than one split, the splits whose culling planes exclude the caster's box are
// cleared. With more than one split it first builds each used split's culling planes. The
// light-to-world matrix's first three columns are the light's axes, lightDirection its z axis.
void ComputeCasterCascadeMasks(ShadowCasterRange* ranges, size_t rangeCount, ShadowSplit* splits, int splitCount,
                               const Matrix4x4f& lightToWorld, const Vector3f& lightDirection,
                               const ShadowCullData& cullData, int32_t projectionMode);
