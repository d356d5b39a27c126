#pragma once
// RenderNode: one visible renderer in a camera's render loop, with what drawing it needs; and
// BatchDrawEntry, one node of a run that the render loop found to share material and pass.
// A node's draw callback draws it alone (the world matrix already set); its batch callback
// draws a whole run of nodes of its kind at once; its cleanup callback, when it has one, runs
// once the frame's drawing is done and drops what the node's renderer data holds.
// The draw callback's second argument is the sub-mesh for mesh nodes and the world-matrix flags
// (transform type bits) for nodes of geometry written each frame, which draw in world space.
//
// Threads: filled by the render loop (or its culling jobs) before drawing; read-only while drawn;
// cleaned up on the thread that filled the node's queue.

#include "Runtime/Core/Math/Matrix4x4.h"

#include <cstdint>

class ShaderPropertySheet;
struct RenderNode;

struct BatchDrawEntry
{
    uint32_t nodeIndex;
    uint32_t subMeshIndex;
};

typedef void (*RenderNodeDrawFunc)(const RenderNode& node, uint32_t subMeshIndex, uint32_t channelMask);
typedef void (*RenderNodeCleanupFunc)(RenderNode& node);
typedef void (*RenderNodeBatchDrawFunc)(const RenderNode* nodes, const BatchDrawEntry* batch, uint32_t count,
                                        bool allowDynamicBatching, uint32_t channelMask);

enum RendererKind : int32_t
{
    kRendererKindNone = 0,
    kRendererKindMesh = 1,
    kRendererKindSprite = 2,
};

// Transform type bits of a node's world matrix.
enum : int32_t
{
    kRenderNodeNonUniformScale = 1 << 1,
    kRenderNodeOddNegativeScale = 1 << 2,
};

// What a sprite renderer's node points to: its colour and its flips (x, then y).
struct SpriteRenderNodeData
{
    float color[4];
    uint8_t flip[2];
};

struct RenderNode
{
    Matrix4x4f worldMatrix = Matrix4x4f::identity;
    int32_t transformType = 0;
    uint32_t flags = 0; // bit 2: mirrored transform, inverted winding
    const ShaderPropertySheet* sharedProperties = nullptr;
    // The renderer's own property block, null for none; nodes whose blocks share a layout key
    // hold the same properties at the same offsets.
    const ShaderPropertySheet* propertyBlock = nullptr;
    uint32_t propertyBlockLayoutKey = 0;
    uint32_t geometryKey = 0; // equal for nodes drawing the same geometry
    float lodFade = 0.0f;
    bool staticBatched = false;
    uint32_t staticBatchId = 0;
    int32_t rendererKind = kRendererKindNone;
    // Mesh renderers: a PreparedMeshBuffers; sprites: a SpriteRenderNodeData; geometry written
    // each frame: a DynamicGeometryNodeData.
    void* rendererData = nullptr;
    RenderNodeDrawFunc draw = nullptr;
    RenderNodeBatchDrawFunc batchDraw = nullptr;
    RenderNodeCleanupFunc cleanup = nullptr;
};
