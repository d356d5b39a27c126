/*
 * Sets up short-lived renderers and keeps them in lists that own them, one list per camera. A
 * renderer is placed by Initialize, then handed to a list's Add, which copies its layer, mask,
 * shadow mode and world bounds, so later changes to the renderer do not reach the list. Truncate
 * deletes from the tail, and the lists' destructor, the per-camera clears and camera removal all
 * end in it. The per-camera registry is one global pointer, set and cleared by the create and
 * destroy functions.
 */
#include "Runtime/RenderNodes/IntermediateRenderer.h"

#include "Runtime/Core/Allocator/Allocation.h"
#include "Runtime/GfxDevice/ShaderPropertySheet.h"

#include <algorithm>
#include <cmath>

namespace
{
constexpr BaseRenderer::SettingsBits kBitsAfterReceiveShadows = {9, 3};
constexpr float kTransformTypeTolerance = 1e-5f;

// 0 without scale, 1 for a uniform scale, 2 otherwise, from the squared lengths of the first
// three columns.
int32_t ComputeTransformType(const Matrix4x4f& m, float tolerance)
{
    // Squared lengths need no square root: scale (2, 2, 2) gives 4, 4, 4, ratio 1, so type 1;
    // scale (1, 1, 2) gives 1, 1, 4, ratio 4, so type 2.
    float lengths[3];
    for (int column = 0; column < 3; ++column)
    {
        const float x = m.Get(0, column);
        const float y = m.Get(1, column);
        const float z = m.Get(2, column);
        lengths[column] = x * x + y * y + z * z;
    }
    const float smallest = std::min(lengths[0], std::min(lengths[1], lengths[2]));
    const float largest = std::max(lengths[0], std::max(lengths[1], lengths[2]));
    if (smallest >= 1.0f - tolerance && largest <= 1.0f + tolerance)
        return 0;
    // The zero test keeps the division valid; a matrix with a collapsed axis falls through to 2.
    if (smallest != 0.0f && largest / smallest < 1.0f + tolerance)
        return 1;
    return 2;
}

PerCameraIntermediateRenderers* s_PerCamera = nullptr;
} // namespace

IntermediateRenderer::~IntermediateRenderer()
{
    SetSetting(kVisible, 0);
    if (m_CustomProperties != nullptr)
        m_CustomProperties->Release();
    m_CustomProperties = nullptr;
}

void IntermediateRenderer::Initialize(const Matrix4x4f& worldMatrix, const AABB& localBounds,
                                      int32_t materialInstanceId, int32_t layer, uint64_t sceneMask, int castShadows,
                                      bool receiveShadows)
{
    m_Material = materialInstanceId;
    // Staying within 0..31 makes the layer match the bit that GetLayerMask shifts to.
    m_Layer = layer >= 0 && layer <= 31 ? layer : 0;
    m_SceneMask = sceneMask;
    SetSetting(kCastShadows, uint32_t(castShadows));
    SetSetting(kReceiveShadows, receiveShadows ? 1u : 0u);
    SetSetting(kBitsAfterReceiveShadows, 0);
    m_TransformInfo.worldMatrix = worldMatrix;
    m_TransformInfo.transformType = ComputeTransformType(worldMatrix, kTransformTypeTolerance);
    m_TransformInfo.localAABB = localBounds;
    TransformAABB(localBounds, worldMatrix, m_TransformInfo.worldAABB);
    BecameVisible();
}

void IntermediateRenderers::Add(IntermediateRenderer* renderer)
{
    // Add reads what Initialize stored, so Initialize has to run first.
    SceneNode node;
    node.renderer = renderer;
    node.layer = renderer->GetLayer();
    node.sceneMask = renderer->GetSceneMask();
    node.flags = renderer->GetSetting(BaseRenderer::kCastShadows) << SceneNode::kCastShadowsShift;
    m_Nodes.push_back(node);
    // Pushed together with the node: index i must mean the same renderer in both arrays.
    m_Bounds.push_back(renderer->GetTransformInfo().worldAABB);
}

void IntermediateRenderers::Truncate(size_t count)
{
    // Also keeps the uninitialized resizes below from ever growing the arrays and exposing unset
    // nodes.
    if (count >= m_Nodes.size())
        return;
    for (size_t i = count; i < m_Nodes.size(); ++i)
        delete static_cast<IntermediateRenderer*>(m_Nodes[i].renderer);
    m_Nodes.resize_uninitialized(count);
    m_Bounds.resize_uninitialized(count);
}

PerCameraIntermediateRenderers::~PerCameraIntermediateRenderers()
{
    // The ids are gathered first because RemoveCamera erases from the map, which must not change
    // while ForEach walks it.
    dynamic_array<int32_t> cameras(kMemTempAlloc);
    m_Lists.ForEach([&cameras](int32_t camera, IntermediateRenderers*) { cameras.push_back(camera); });
    for (int32_t camera : cameras)
        RemoveCamera(camera);
}

IntermediateRenderers* PerCameraIntermediateRenderers::GetOrCreate(int32_t cameraInstanceId)
{
    if (IntermediateRenderers** found = m_Lists.Find(cameraInstanceId))
        return *found;
    IntermediateRenderers* list = VIREL_NEW(IntermediateRenderers, kMemRenderer)();
    // Set refuses the map's two reserved keys, 0 and -1; the map then does not own the list, so it
    // is deleted here.
    if (!m_Lists.Set(cameraInstanceId, list))
    {
        VIREL_DELETE(list, kMemRenderer);
        return nullptr;
    }
    return list;
}

IntermediateRenderers* PerCameraIntermediateRenderers::Find(int32_t cameraInstanceId)
{
    IntermediateRenderers** found = m_Lists.Find(cameraInstanceId);
    return found != nullptr ? *found : nullptr;
}

void PerCameraIntermediateRenderers::Clear(int32_t cameraInstanceId, size_t count)
{
    if (IntermediateRenderers* list = Find(cameraInstanceId))
        list->Truncate(count);
}

void PerCameraIntermediateRenderers::ClearAll()
{
    m_Lists.ForEach([](int32_t, IntermediateRenderers* list) { list->Truncate(0); });
}

void PerCameraIntermediateRenderers::RemoveCamera(int32_t cameraInstanceId)
{
    IntermediateRenderers* list = Find(cameraInstanceId);
    if (list == nullptr)
        return;
    // Erased before the delete, so the map never holds a pointer to a destroyed list.
    m_Lists.Erase(cameraInstanceId);
    VIREL_DELETE(list, kMemRenderer);
}

PerCameraIntermediateRenderers* GetPerCameraIntermediateRenderers()
{
    return s_PerCamera;
}

void CreatePerCameraIntermediateRenderers()
{
    // A second call keeps the existing registry and its lists.
    if (s_PerCamera == nullptr)
        s_PerCamera = VIREL_NEW(PerCameraIntermediateRenderers, kMemRenderer)();
}

void DestroyPerCameraIntermediateRenderers()
{
    VIREL_DELETE(s_PerCamera, kMemRenderer);
    s_PerCamera = nullptr;
}
