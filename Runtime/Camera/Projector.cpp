/*
 * Turns projectors into render nodes that draw the renderers they hit a second time. The hooks
 * report how many projectors there are and add at most one node for each. Adding a node computes
 * the projector's matrices, gathers the indices of the renderer nodes in its frustum and keeps
 * both in scratch memory; the draw callback later walks those indices and calls each receiver's
 * own callback under the projector's material. The queue, the places of its renderer nodes and the
 * material must therefore hold until the draw.
 */
#include "Runtime/Camera/Projector.h"

#include "Runtime/Camera/Camera.h"
#include "Runtime/Camera/CameraRenderManager.h"
#include "Runtime/Core/Math/Frustum.h"
#include "Runtime/GfxDevice/BuiltinShaderParamNames.h"
#include "Runtime/GfxDevice/BuiltinShaderParams.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/Materials/Material.h"
#include "Runtime/Objects/GameObject.h"
#include "Runtime/RenderNodes/RenderNode.h"
#include "Runtime/RenderNodes/RenderNodeCallbacks.h"
#include "Runtime/RenderNodes/RenderNodeQueue.h"
#include "Runtime/Shaders/RuntimeShader.h"
#include "Runtime/Shaders/Shader.h"
#include "Runtime/Shaders/ShaderPassState.h"
#include "Runtime/Transform/Transform.h"

#include <algorithm>
#include <new>

namespace
{
Matrix4x4f Scale(float x, float y, float z)
{
    Matrix4x4f m;
    m.MakeScale(Vector3f(x, y, z));
    return m;
}

Matrix4x4f Translation(float x, float y, float z)
{
    Matrix4x4f m;
    m.MakeTranslation(Vector3f(x, y, z));
    return m;
}

// The identity whose first row picks the third coordinate.
Matrix4x4f DepthToFirstRow()
{
    Matrix4x4f m = Matrix4x4f::identity;
    m.Get(0, 0) = 0.0f;
    m.Get(0, 2) = 1.0f;
    return m;
}

// Gives -1 when the lookup leaves the index unwritten, so callers must test it before indexing the
// matrix array.
int MatrixParam(const char* name)
{
    int index = -1;
    FindBuiltinMatrixParam(name, &index);
    return index;
}

// A missing material, shader or runtime shader counts as not ignoring projectors, so that slot is
// still drawn.
bool IgnoresProjectors(const RenderNodeMaterial& material)
{
    const Shader* shader = material.sharedData != nullptr ? material.sharedData->shader : nullptr;
    const RuntimeShader* runtime = shader != nullptr ? shader->GetRuntimeShader() : nullptr;
    return runtime != nullptr && runtime->m_IgnoreProjector;
}

// This is an upper bound, since AddProjectorNode may skip a projector.
uint32_t CountProjectors()
{
    const CameraRenderManager* manager = GetCameraRenderManager();
    return manager != nullptr ? uint32_t(manager->GetProjectors().size()) : 0;
}

uint32_t AddProjectorNodes(RenderNodeQueue& queue, uint32_t firstNode, PageScratchBuffer& scratch)
{
    const CameraRenderManager* manager = GetCameraRenderManager();
    if (manager == nullptr)
        return 0;
    // The index advances just when a node was written, so a skipped projector leaves no gap: if
    // the second of three is skipped, the third takes firstNode + 1.
    uint32_t added = 0;
    for (const CameraRenderManager::ProjectorEntry& entry : manager->GetProjectors())
        added += uint32_t(AddProjectorNode(entry.first, firstNode + added, *entry.second, queue, scratch));
    return added;
}

const RenderNodeProjectorHooks kProjectorHooks = {&CountProjectors, &AddProjectorNodes};
} // namespace

// Leaves sharedMaterialData, the receivers and the queue unset, so the caller must fill them
// before the data is used. farClip must not be zero and must differ from nearClip, because farClip
// and their difference are divisors.
void ComputeProjectorMatrices(const Projector& projector, Material& material, ProjectorNodeData& data)
{
    Matrix4x4f projection;
    if (projector.orthographic)
    {
        // The size is half the height: size 10 with aspect 2 spans -20 to 20 across and -10 to 10
        // up.
        const float size = projector.orthographicSize;
        const float aspect = projector.aspectRatio;
        projection.MakeOrtho(-size * aspect, size * aspect, -size, size, projector.nearClip, projector.farClip);
    }
    else
    {
        projection.MakePerspective(projector.fieldOfView, projector.aspectRatio, projector.nearClip, projector.farClip);
    }
    const Transform* transform =
        projector.gameObject != nullptr ? projector.gameObject->QueryComponent<Transform>() : nullptr;
    const Matrix4x4f view = transform != nullptr ? transform->GetUnscaledWorldToLocalMatrix() : Matrix4x4f::identity;
    // The projector looks along its local +z, as the distance and clip matrices measure it, while
    // the projection looks along -z, so z is negated in between.
    const Matrix4x4f flipZ = Scale(1.0f, 1.0f, -1.0f);
    const float farClip = projector.farClip;
    const float nearClip = projector.nearClip;
    // Halving x and y before projecting leaves -0.5 to 0.5 after the divide by w, and the
    // translation, which w scales too, moves that to texture range 0 to 1. A point on the right
    // edge gives 0.5 + 0.5 = 1.
    data.projectorMatrix = Translation(0.5f, 0.5f, 0.0f) * projection * flipZ * Scale(0.5f, 0.5f, 1.0f) * view;
    // Puts depth over farClip in x: with farClip 100, a point 25 ahead gives 0.25.
    data.distanceMatrix = DepthToFirstRow() * Scale(1.0f / farClip, 1.0f / farClip, 1.0f / farClip) * view;
    const float range = 1.0f / (farClip - nearClip);
    // Puts 0 at the near plane and 1 at the far plane in x: with planes at 10 and 110, a depth of
    // 60 gives (60 - 10) / 100 = 0.5.
    data.clipMatrix =
        DepthToFirstRow() * Scale(range, range, range) * Translation(-nearClip, -nearClip, -nearClip) * view;
    data.frustumMatrix = projection * flipZ * view;
    data.material = &material;
    data.subShaderIndex = 0;
    data.passCount = material.GetPassCount();
}

int AddProjectorNode(int32_t key, uint32_t nodeIndex, const Projector& projector, RenderNodeQueue& queue,
                     PageScratchBuffer& scratch)
{
    Material* material = projector.material;
    if (material == nullptr || projector.gameObject == nullptr)
        return 0;
    const CameraRenderManager* manager = GetCameraRenderManager();
    const Camera* camera = manager != nullptr ? manager->GetCurrentCamera() : nullptr;
    if (camera == nullptr || (camera->GetCullingMask() & (1u << (projector.gameObject->GetLayer() & 31))) == 0 ||
        camera->GetReplacementShader() != nullptr)
        return 0;

    ProjectorNodeData data;
    ComputeProjectorMatrices(projector, *material, data);
    Plane planes[kPlaneFrustumCount];
    ExtractProjectionPlanes(data.frustumMatrix, planes);

    const uint32_t rendererCount = std::min<uint32_t>(queue.GetRendererNodeCount(), uint32_t(queue.GetNodeArraySize()));
    // Counts first so that the index array can be carved at its exact size. The filling loop
    // further down must use the same test, or it could write past the array's end.
    uint32_t receiverCount = 0;
    for (uint32_t i = 0; i < rendererCount; ++i)
    {
        const RenderNode& node = queue.GetNode(i);
        if (AABBInsideAllPlanes(node.worldAABB, planes, kPlaneFrustumCount) &&
            (projector.ignoreLayers & (1u << (node.layer & 31))) == 0)
            ++receiverCount;
    }
    if (receiverCount == 0 || nodeIndex >= queue.GetNodeArraySize())
        return 0;

    // The index has to lie beyond the renderer nodes, because this slot is reset before the second
    // loop reads their bounds and layers again.
    RenderNode& node = queue.GetNode(nodeIndex);
    node = RenderNode();
    node.nodeKind = kRenderNodeKindCustom;
    node.layer = key;
    node.renderCallback = &DrawProjectorNode;
    node.cleanupCallback = &ReleaseProjectorNode;
    data.sharedMaterialData = material->GetSharedMaterialDataRef();
    uint32_t* receivers = static_cast<uint32_t*>(CarveRenderNodeData(scratch, sizeof(uint32_t) * receiverCount));
    ProjectorNodeData* stored =
        static_cast<ProjectorNodeData*>(CarveRenderNodeData(scratch, sizeof(ProjectorNodeData)));
    RenderNodeMaterial* materials =
        static_cast<RenderNodeMaterial*>(CarveRenderNodeData(scratch, sizeof(RenderNodeMaterial)));
    if (receivers == nullptr || stored == nullptr || materials == nullptr)
    {
        // The data does not reach the node here, so ReleaseProjectorNode could not drop the
        // reference taken above. Returning 0 also lets the next projector reuse the slot.
        if (data.sharedMaterialData != nullptr)
            data.sharedMaterialData->Release();
        return 0;
    }
    uint32_t written = 0;
    for (uint32_t i = 0; i < rendererCount; ++i)
    {
        const RenderNode& receiver = queue.GetNode(i);
        if (AABBInsideAllPlanes(receiver.worldAABB, planes, kPlaneFrustumCount) &&
            (projector.ignoreLayers & (1u << (receiver.layer & 31))) == 0)
            receivers[written++] = i;
    }
    data.receiverCount = int32_t(receiverCount);
    data.receivers = receivers;
    data.queue = &queue;
    new (stored) ProjectorNodeData(data);
    // The node sorts among the callback nodes by the projector material's queue.
    // The node's material list holds a reference of its own, which the queue releases.
    materials[0].sharedData = data.sharedMaterialData;
    if (materials[0].sharedData != nullptr)
        materials[0].sharedData->AddRef();
    materials[0].customRenderQueue = material->GetCustomRenderQueue();
    node.materials = materials;
    node.materialCount = 1;
    node.customData = stored;
    return 1;
}

void DrawProjectorNode(const RenderNode& node, uint32_t, uint32_t)
{
    const ProjectorNodeData* data = static_cast<const ProjectorNodeData*>(node.customData);
    ShaderPassState* passState = GetGlobalShaderPassState();
    if (data == nullptr || data->queue == nullptr || data->material == nullptr || passState == nullptr)
        return;
    static const int kProjector = MatrixParam("virel_Projector");
    static const int kDistance = MatrixParam("virel_ProjectorDistance");
    static const int kClip = MatrixParam("virel_ProjectorClip");
    GfxDevice& device = GetGfxDevice();
    BuiltinShaderParams& builtins = device.GetBuiltinParams();
    for (int32_t r = 0; r < data->receiverCount; ++r)
    {
        const RenderNode& receiver = data->queue->GetNode(data->receivers[r]);
        if (kProjector >= 0)
            builtins.matrices[kProjector] = data->projectorMatrix * receiver.worldMatrix;
        if (kDistance >= 0)
            builtins.matrices[kDistance] = data->distanceMatrix * receiver.worldMatrix;
        if (kClip >= 0)
            builtins.matrices[kClip] = data->clipMatrix * receiver.worldMatrix;
        // The matrices differ for each receiver, so they are written and flagged before SetPass
        // and the receiver's draw.
        builtins.dirty = true;
        SetDeviceWorldMatrix(receiver.worldMatrix, receiver.transformType);
        if (receiver.renderCallback == nullptr)
            continue;
        for (int32_t pass = 0; pass < data->passCount; ++pass)
        {
            const int channels = data->material->SetPass(pass, *passState, data->subShaderIndex);
            if (channels < 0)
                continue;
            for (int32_t m = 0; m < receiver.materialCount; ++m)
            {
                if (receiver.materials != nullptr && IgnoresProjectors(receiver.materials[m]))
                    continue;
                // Materials beyond the sub-mesh count reuse the last sub-mesh: with 2 sub-meshes
                // starting at 3, materials 0, 1 and 2 draw 3, 4 and 4. A count of 0 turns the
                // clamp off.
                const uint32_t subMesh =
                    receiver.settings.subMeshCount != 0
                        ? uint32_t(std::min<int32_t>(m, int32_t(receiver.settings.subMeshCount) - 1)) +
                              receiver.settings.firstSubMesh
                        : uint32_t(m) + receiver.settings.firstSubMesh;
                receiver.renderCallback(receiver, subMesh, uint32_t(channels));
            }
        }
    }
}

// Drops the reference held by the node data, not the one in the material list. Clearing customData
// makes a second call return early. The data itself lies in scratch memory and is not freed here.
void ReleaseProjectorNode(RenderNode& node)
{
    ProjectorNodeData* data = static_cast<ProjectorNodeData*>(node.customData);
    if (data == nullptr)
        return;
    if (data->sharedMaterialData != nullptr)
        data->sharedMaterialData->Release();
    data->sharedMaterialData = nullptr;
    node.customData = nullptr;
}

void InstallProjectorNodeHook()
{
    SetRenderNodeProjectorHooks(&kProjectorHooks);
}

void RemoveProjectorNodeHook()
{
    // Clears the hooks just when they are the ones installed above, so a different set stays in
    // place.
    if (&GetRenderNodeProjectorHooks() == &kProjectorHooks)
        SetRenderNodeProjectorHooks(nullptr);
}
