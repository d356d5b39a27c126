#pragma once
// Projector render nodes: after a camera's visible renderers became nodes, each projector of the
// camera render manager adds one custom node that draws every receiving renderer again with the
// projector's material and three projector matrices ("virel_Projector", "virel_ProjectorDistance"
// and "virel_ProjectorClip", each times the receiver's world matrix). Receivers are the renderer
// nodes whose bounds touch the projector's frustum, outside its ignored layers; a material whose
// shader ignores projectors is not drawn again.
//
// Projector is the record the node builder reads; nothing in the engine stores projectors, so
// whoever makes one adds it to the camera render manager by a key and removes it before it goes.
//
// Threads: main thread (node building after the culling jobs, drawing inside the render loop).

#include "Runtime/Core/Math/Matrix4x4.h"
#include "Runtime/Objects/PPtr.h"

#include <cstdint>

class GameObject;
class Material;
class RenderNodeQueue;
struct PageScratchBuffer;
struct RenderNode;
class SharedMaterialData;

struct Projector
{
    GameObject* gameObject = nullptr;
    float nearClip = 0.1f;
    float farClip = 100.0f;
    float fieldOfView = 60.0f;
    float aspectRatio = 1.0f;
    bool orthographic = false;
    float orthographicSize = 10.0f;
    uint32_t ignoreLayers = 0;
    PPtr<Material> material;
};

struct ProjectorNodeData
{
    SharedMaterialData* sharedMaterialData;
    Matrix4x4f projectorMatrix;
    Matrix4x4f distanceMatrix;
    Matrix4x4f clipMatrix;
    Matrix4x4f frustumMatrix;
    Material* material;
    int32_t subShaderIndex;
    int32_t passCount;
    int32_t receiverCount;
    uint32_t* receivers;
    // The queue the receivers index.
    const RenderNodeQueue* queue;
};

void ComputeProjectorMatrices(const Projector& projector, Material& material, ProjectorNodeData& data);
// 1 when a node was written at the index (the projector has a material, the current camera sees
// its layer without a replacement shader, and some renderer node receives it), else 0.
int AddProjectorNode(int32_t key, uint32_t nodeIndex, const Projector& projector, RenderNodeQueue& queue,
                     PageScratchBuffer& scratch);
// The node's draw and cleanup callbacks.
void DrawProjectorNode(const RenderNode& node, uint32_t subMeshIndex, uint32_t channelMask);
void ReleaseProjectorNode(RenderNode& node);
// Installs (or removes) the node builder's hook that appends the camera render manager's projector
// nodes.
void InstallProjectorNodeHook();
void RemoveProjectorNodeHook();
