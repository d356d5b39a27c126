#pragma once
// SceneCullingParameters: what one culling pass tests its candidates against, filled on the main
// thread before the culling jobs are scheduled and only read by them: the planes, the layer and
// scene masks, the LOD parameters and data, the per-layer cull distances, and the five renderer
// sources whose candidates are culled into the pass's CullingOutput. A camera fills it from its
// view; shadow culling fills one per light with its own planes.

#include "Runtime/Core/Math/Matrix4x4.h"
#include "Runtime/Core/Math/Plane.h"
#include "Runtime/Core/Math/Vector3.h"
#include "Runtime/RenderNodes/RenderNodeCallbacks.h"

#include <cstdint>

struct AABB;
struct CullingOutput;
struct SceneNode;

// The renderer sources of a pass, in this order.
enum RendererCullingSource
{
    // The static scene renderers, the only source the occlusion data could pre-cull.
    kStaticRenderers = 0,
    kDynamicRenderers = 1,
    kGlobalIntermediateRenderers = 2,
    kCameraIntermediateRenderers = 3,
    kTerrainRenderers = 4,
    kRendererCullingSourceCount = kRenderNodeSourceCount,
};

enum LayerCullDistanceMode : int32_t
{
    kLayerCullNone = 0,
    // Beyond the plane of the layer's distance along the culling direction.
    kLayerCullPlanar = 1,
    // Farther from the camera position than the layer's distance; 0 never culls.
    kLayerCullSpherical = 2,
};

struct LODParameters
{
    bool isOrthographic = false;
    Vector3f cameraPosition = Vector3f(0.0f, 0.0f, 0.0f);
    float fieldOfView = 0.0f;
    float orthoSize = 0.0f;
    int32_t cameraPixelHeight = 0;
};

constexpr int kMaxCullingPlanes = 10;
constexpr int kCullingLayerCount = 32;

// A function the pass's owner may add: called in each range job after the built-in tests with
// the source's nodes and bounds, the range's survivors (which it may compact) and its user data.
typedef void (*CustomCullingCallback)(const SceneNode* nodes, const AABB* bounds, IndexList& visible, void* userData);

struct SceneCullingParameters
{
    Plane cullingPlanes[kMaxCullingPlanes];
    int32_t cullingPlaneCount = 0;
    uint32_t cullingMask = 0;
    uint64_t sceneMask = uint64_t(1) << 63;
    LODParameters lodParameters;

    // Per layer: a distance (mode 2) or the plane distance along layerCullNormal (mode 1).
    float layerCullDistances[kCullingLayerCount] = {};
    int32_t layerCullMode = kLayerCullNone;
    // The normal of the planar layer-distance planes: the far plane's.
    Vector3f layerCullNormal = Vector3f(0.0f, 0.0f, 0.0f);

    Matrix4x4f cullingMatrix = Matrix4x4f::identity;
    Vector3f position = Vector3f(0.0f, 0.0f, 0.0f);

    RenderNodeSource renderers[kRendererCullingSourceCount];
    // One record per LOD group registry; the sets a scene node's LOD data set index selects.
    const RenderNodeLODSet* lodSets = nullptr;
    uint32_t lodSetCount = 0;

    int32_t renderPath = 0;
    bool cullLights = false;
    bool stereo = false;
    bool cullShadowMaskLights = false;
    // Copied through from the caller; never read by the culling here.
    void* userValue = nullptr;
    void* customCullingData = nullptr;

    CustomCullingCallback customCull = nullptr;
    void* customCullUserData = nullptr;

    CullingOutput* cullingOutput = nullptr;
};

// Copies the LOD parameters and the planes (at most kMaxCullingPlanes; more are logged and
// dropped), sets the plane count and the layer culling mask, the scene mask to only bit 63 and
// the layer-cull-distance mode to none.
void SetCullingPlanes(SceneCullingParameters& parameters, const LODParameters& lod, uint32_t cullingMask,
                      const Plane* planes, int planeCount);
