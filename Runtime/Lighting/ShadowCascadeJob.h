#pragma once
// The shadow cascade job: one per shadowed light, submitted when its shadow map is prepared. It
// turns the light's prepared caster nodes and a copy of the camera's shadow cull data into what
// drawing the map needs: the caster draw list and ranges, the caster bounds and, per split
// (directional cascade, cube face or the one spot view), the view, projection, world-to-shadow
// matrix and texel size. A directional light's cascades are fitted to the camera frustum's
// slices, tightly to the casters (close fit) or around bounding spheres snapped to whole texels
// (stable fit), then each caster is given the mask of the cascades it touches.
//
// ShadowMapJobData holds every input and output; the shadow-map job header (the argument of
// the asynchronous caster draws) is built on it. The main thread fills the inputs, submits the
// job with ScheduleShadowCascadeJob and waits for cascadeFence before reading any output; the
// job reads the light record, the nodes and their materials, which the data keeps alive, and
// writes only the data.

#include "Runtime/Core/Containers/DynamicArray.h"
#include "Runtime/Core/Jobs/JobTypes.h"
#include "Runtime/Core/Math/AABB.h"
#include "Runtime/Core/Math/Matrix4x4.h"
#include "Runtime/Core/Math/Vector4.h"
#include "Runtime/GI/ShadowSplits.h"
#include "Runtime/RenderNodes/RenderNodeQueue.h"
#include "Runtime/RenderNodes/ShadowCullData.h"

#include <cstdint>

class SharedLightData;

// What the cascade job copies from the light record.
struct ShadowLightParameters
{
    int32_t type = 1;
    // The area range for area lights.
    float range = 10.0f;
    int32_t shadowType = 0;
    float bias = 0.05f;
    float normalBias = 0.4f;
    Vector3f position = Vector3f(0.0f, 0.0f, 0.0f);
    Vector3f direction = Vector3f(0.0f, 0.0f, 1.0f);
    float one = 1.0f;
    float shadowNearPlane = 0.2f;
};

struct ShadowMapJobData
{
    explicit ShadowMapJobData(MemoryLabel label);

    // A counted reference, which the job header holds and drops.
    SharedLightData* light = nullptr;
    // The light's caster bounds from the caster culling.
    MinMaxAABB casterBoundsSource;
    int32_t projectionMode = kShadowProjectionCloseFit;
    int32_t width = 0;
    int32_t height = 0;
    bool isCube = false;
    int32_t resolutionShift = 0;
    int32_t customResolution = -1;
    float nearPlaneOffset = 0.0f;
    int32_t colorFormat = 3;
    int32_t depthFormat = 1;
    // The casters the job accepted.
    MinMaxAABB casterBounds;
    ShadowCullData cullData;
    dynamic_array<ShadowCasterDrawEntry> casterDraws;
    dynamic_array<ShadowCasterRange> casterRanges;
    ShadowLightParameters lightParameters;
    RenderNodeQueue casterNodes;
    // Per cascade; unused ones stay zero (with reversed depth, z translation 1).
    Matrix4x4f worldToShadow[kMaxShadowCascades];
    JobTicket cascadeFence;
    ShadowSplit splits[kMaxShadowCascades];
    // The tiles of the directional map.
    int32_t columns = 1;
    int32_t rows = 1;
    int32_t tileWidth = 0;
    int32_t tileHeight = 0;
    int32_t splitsRendered = 0;
    int32_t cascadeCount = 1;
    // Split i runs from distance i to distance i + 1 (fractions of the shadow range likewise).
    float splitDistances[kMaxShadowCascades + 1] = {};
    float splitFractions[kMaxShadowCascades + 1] = {};
    // The cascades' culling spheres for the receivers: centre and squared radius.
    Vector4f splitSpheres[kMaxShadowCascades];
    // Point lights: the faces +X, -X, +Y, -Y, +Z, -Z.
    Matrix4x4f cubeViews[6];
    Matrix4x4f cubeProjection = Matrix4x4f::identity;
    Matrix4x4f spotView = Matrix4x4f::identity;
    Matrix4x4f spotProjection = Matrix4x4f::identity;
    // The camera's view and projection, copied for stable fit.
    Matrix4x4f cameraView = Matrix4x4f::identity;
    Matrix4x4f cameraProjection = Matrix4x4f::identity;
    bool useCascadedShadowMaps = false;
    bool hasShadows = true;
    bool hasSoftShadows = true;
    // The device's depth runs from 1 (near) to 0 (far).
    bool reversedDepth = false;
    int32_t qualityShadows = 0;
    float qualityShadowDistance = 0.0f;
};

// The cube faces' view direction and up vector, in the order +X, -X, +Y, -Y, +Z, -Z.
struct ShadowCubeFace
{
    Vector3f direction;
    Vector3f up;
};
extern const ShadowCubeFace kShadowCubeFaces[6];

// The whole job on the calling thread: light parameters, draw list and ranges, caster bounds,
// the splits of the light's type and the cascade masks.
void ComputeShadowCascades(ShadowMapJobData& data);
// Submits ComputeShadowCascades on a worker into data.cascadeFence.
void ScheduleShadowCascadeJob(ShadowMapJobData& data);

// The parts of the job, for its callers and tests.

// Maps -1..1 to 0..1 in x, y and z.
Matrix4x4f ShadowTextureMatrix();
// The projection as the device uses it: third row negated for reversed depth.
Matrix4x4f ShadowDeviceProjection(const Matrix4x4f& projection, bool reversedDepth);
// Snaps a split centre's right and up coordinates to whole texels (in double precision), so a
// camera move of less than a texel leaves the map where it was.
float SnapToTexel(float coordinate, float texelSize);
// The directional light's splits: tiles, fitting, world-to-shadow matrices and culling spheres.
void ComputeDirectionalSplits(ShadowMapJobData& data);
