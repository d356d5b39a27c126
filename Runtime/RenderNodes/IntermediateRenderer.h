#pragma once
// IntermediateRenderer: a renderer that lives for one frame, made for a draw requested directly
// rather than by a renderer component (a UI canvas batch drawn through a camera). Culling treats
// it like a scene renderer and it becomes a render node the same way; its single material, its
// layer and its scene mask are its own.
//
// IntermediateRenderers: one frame's list of them, a scene node and the world bounds per
// renderer, which culling walks as it walks the scene registry's arrays. The list owns its
// renderers: Truncate destroys those past the count. The scene renderer registry holds the global
// list, which every camera culls; PerCameraIntermediateRenderers holds one list per camera, which
// only that camera culls.
//
// Main thread: creation, truncation and destruction. Node filling reads the renderers from jobs.

#include "Runtime/Core/Containers/DynamicArray.h"
#include "Runtime/Core/Containers/ProbingHashMap.h"
#include "Runtime/Core/Math/AABB.h"
#include "Runtime/Core/Math/Matrix4x4.h"
#include "Runtime/RenderNodes/BaseRenderer.h"
#include "Runtime/RenderNodes/SceneNode.h"

#include <cstdint>

class IntermediateRenderer : public BaseRenderer
{
public:
    // Clears the visible bit and releases the custom property sheet.
    ~IntermediateRenderer() override;

    // Places the renderer for this frame. A layer outside 0..31 is taken as 0; the cast-shadows
    // mode and the receive-shadows flag replace those settings bits, the motion-vector bits are
    // cleared. The world bounds follow from the local ones; the renderer is then visible.
    void Initialize(const Matrix4x4f& worldMatrix, const AABB& localBounds, int32_t materialInstanceId, int32_t layer,
                    uint64_t sceneMask, int castShadows, bool receiveShadows);

    // It never joins the scene registry: nothing to apply.
    void ApplySettings() override {}
    void BecameVisible() override { SetSetting(kVisible, 1); }
    void BecameInvisible() override { SetSetting(kVisible, 0); }
    int GetLayer() const override { return m_Layer; }
    int GetMaterialCount() const override { return 1; }
    int32_t GetMaterialID(int /*index*/) const override { return m_Material; }
    int GetSubMeshIndexForMaterial(int index) const override { return index; }

    uint32_t GetLayerMask() const { return 1u << (uint32_t(m_Layer) & 31u); }
    uint64_t GetSceneMask() const { return m_SceneMask; }

protected:
    explicit IntermediateRenderer(int rendererType) : BaseRenderer(rendererType) {}

private:
    int32_t m_Material = 0;
    int32_t m_Layer = 0;
    uint64_t m_SceneMask = 0;
};

class IntermediateRenderers
{
public:
    IntermediateRenderers() : m_Nodes(kMemDynamicArray), m_Bounds(kMemDynamicArray) {}
    // Destroys every renderer still in the list.
    ~IntermediateRenderers() { Truncate(0); }
    IntermediateRenderers(const IntermediateRenderers&) = delete;
    IntermediateRenderers& operator=(const IntermediateRenderers&) = delete;

    // Takes the renderer over: its node gets the renderer's layer, scene mask and cast-shadows
    // mode, its bounds the renderer's world bounds.
    void Add(IntermediateRenderer* renderer);
    // Destroys the renderers at count and above, in order, and keeps the first count; a count
    // past the size changes nothing.
    void Truncate(size_t count);

    size_t GetCount() const { return m_Nodes.size(); }
    const SceneNode* GetNodes() const { return m_Nodes.data(); }
    const AABB* GetBounds() const { return m_Bounds.data(); }

private:
    dynamic_array<SceneNode> m_Nodes;
    dynamic_array<AABB> m_Bounds;
};

// The lists of the intermediate renderers made for one camera, by camera instance id. A list is
// made the first time a camera asks for it and stays until the camera is removed; the registry
// owns the lists and their renderers. Cameras come and go, so the map also gives back its
// buckets when most of them have been removed.
class PerCameraIntermediateRenderers
{
public:
    PerCameraIntermediateRenderers() : m_Lists(0, -1, kMemSTL, kProbingGrowHalfLoadShrinkFifth) {}
    // Removes every camera.
    ~PerCameraIntermediateRenderers();
    PerCameraIntermediateRenderers(const PerCameraIntermediateRenderers&) = delete;
    PerCameraIntermediateRenderers& operator=(const PerCameraIntermediateRenderers&) = delete;

    // The camera's list, made empty when it has none; null for the ids 0 and -1, which are no
    // camera's.
    IntermediateRenderers* GetOrCreate(int32_t cameraInstanceId);
    // The camera's list, or null when it never asked for one.
    IntermediateRenderers* Find(int32_t cameraInstanceId);
    // Truncates the camera's list to count; nothing for a camera without a list.
    void Clear(int32_t cameraInstanceId, size_t count = 0);
    // Empties every list; the lists stay.
    void ClearAll();
    // Destroys the camera's list with its renderers; nothing for a camera without a list.
    void RemoveCamera(int32_t cameraInstanceId);

private:
    ProbingHashMap<int32_t, IntermediateRenderers*> m_Lists;
};

// The registry of per-camera lists, between the runtime's start-up and cleanup; null outside.
PerCameraIntermediateRenderers* GetPerCameraIntermediateRenderers();
// The runtime start-up record's steps (the scene renderer registry's record runs them).
void CreatePerCameraIntermediateRenderers();
void DestroyPerCameraIntermediateRenderers();
