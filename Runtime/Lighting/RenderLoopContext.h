#pragma once
// The render data of one camera render and its holder.
//
// CameraRenderLoop: one per camera, made in the camera's constructor and freed in its
// destructor (the camera reaches Create and Destroy through the hooks this library installs).
// It keeps the camera's image filters and the context of the render in progress.
//
// RenderLoopContext: a reference-counted snapshot of one camera render (camera matrices, sort
// settings, the scene-culling parameters, the culling results' render nodes) that every render
// loop, job and asynchronous command of that render reads instead of the live camera. Made
// before the camera's render function runs with one reference, the holder's; every loop scratch
// alive holds one more. Whoever drops the last reference destroys it and frees it under the
// label it was made with (temp-job), on any thread: its destructor drops the culling results'
// shared data, which then goes the same way.
//
// RenderObjectData: one entry per visible pair of render node and material slot, its sort keys
// inline, in the order and widths the loops' comparators read.
//
// Threads: the holder, the lists and the context's fields are written on the main thread
// before any job or command sees them; afterwards they are only read, and only the reference
// counts change concurrently (atomically).

#include "Runtime/Camera/ImageFilters.h"
#include "Runtime/Core/Containers/DynamicArray.h"
#include "Runtime/Core/Math/Matrix4x4.h"
#include "Runtime/Core/Math/Rect.h"
#include "Runtime/Core/Math/Vector3.h"
#include "Runtime/Core/Threads/ThreadSharedObject.h"
#include "Runtime/RenderNodes/SceneCullingParameters.h"

#include <cstdint>

class Camera;
class CameraRenderLoop;
class ShadowMapCache;
class CullResultsSharedData;
class RenderNodeQueue;
class Shader;

// Render queues up to this one are opaque, the ones above transparent, in every loop.
constexpr int kLastOpaqueRenderQueue = 2500;

struct RenderObjectData
{
    // The replacement shader when one is active, else the material's shader.
    Shader* shader;
    // The material's batching id << 20 | the low 20 bits of the node's property-block hash
    // (left out when the material instances).
    uint32_t batchKey;
    uint32_t nodeIndex;
    int16_t renderQueue;
    // The node's first sub-mesh plus the slot, the slot clamped to the node's sub-mesh count.
    uint16_t subMesh;
    // Chosen by the replacement tag; -1 without replacement.
    int16_t subShader;
    uint16_t materialIndex;
    // Larger is nearer in the perspective and custom-axis modes.
    float sortDistance;
    // Positive in front of the camera.
    float viewDepth;
    // The node's static-batch id << 16 | subMesh.
    uint32_t staticBatchKey;
    uint32_t sortingKey;
    uint32_t sortingGroupWord;
};

// Transparency sort modes, as a camera or the graphics settings give them.
enum TransparencySortMode : int32_t
{
    kTransparencySortDefault = 0,
    kTransparencySortPerspective = 1,
    kTransparencySortOrthographic = 2,
    kTransparencySortCustomAxis = 3,
};

class RenderLoopContext : public ThreadSharedObject
{
public:
    explicit RenderLoopContext(MemoryLabel label);

    Camera* camera = nullptr;
    // The camera's culling parameters as the culling results kept them.
    SceneCullingParameters sceneCullData;
    ShadowMapCache* shadowMapCache = nullptr;
    Matrix4x4f worldToCamera = Matrix4x4f::identity;
    Rectf pixelRect = Rectf(0.0f, 0.0f, 0.0f, 0.0f);
    Vector3f cameraPosition = Vector3f(0.0f, 0.0f, 0.0f);
    Vector3f sortAxis = Vector3f(0.0f, 0.0f, 1.0f);
    // Resolved: 1, 2 or 3 once SetupCameraSortData has run.
    int32_t sortMode = kTransparencySortPerspective;
    bool hasReplacementShader = false;
    int32_t stackMode = 0;
    // One reference held on the culling results' shared data, and its two node queues.
    CullResultsSharedData* sharedData = nullptr;
    RenderNodeQueue* nodes = nullptr;
    RenderNodeQueue* extraNodes = nullptr;
    dynamic_array<RenderObjectData> opaqueObjects;
    dynamic_array<RenderObjectData> transparentObjects;
    // The empty replacement record handed to depth passes.
    struct ReplacementRecord
    {
        Shader* shader = nullptr;
        int32_t tag = 0;
    } noReplacement;
    CameraRenderLoop* holder = nullptr;

protected:
    // Drops the shared data (its last reference destroys it), then frees the lists.
    ~RenderLoopContext() override;
};

class CameraRenderLoop
{
public:
    static CameraRenderLoop* Create();
    // Null is allowed. A context still held is given back first.
    static void Destroy(CameraRenderLoop* holder);
    // The camera's rendering ended: the grab passes' temporary textures go back to the pool,
    // then the holder drops its context reference and forgets the context.
    static void ReleaseContext(CameraRenderLoop& holder);

    RenderLoopContext* context = nullptr;
    // What the camera's image-filter management adds to, orders and removes from: the filters
    // after opaque geometry and those at the end of the camera's render.
    ImageFilters imageFilters;

private:
    CameraRenderLoop() = default;
};

// A context over the shared data for the camera (empty lists, temp-job label, one reference:
// the caller's, and one taken on the shared data), held by no holder.
RenderLoopContext* NewRenderLoopContext(Camera& camera, CullResultsSharedData& sharedData);
// Makes the context of a camera render (empty lists, temp-job label, one reference: the
// holder's), takes a reference on the shared data, and stores it in the holder, which gives any
// previous context back first. The stack mode comes from the camera render manager: 1 while the
// first stack of a render entry point is drawn, else 0.
RenderLoopContext* CreateRenderLoopContext(Camera& camera, CullResultsSharedData& sharedData, CameraRenderLoop& holder);
