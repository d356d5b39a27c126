#pragma once
// The batch draw of mesh renderers: a run of render nodes sharing material and pass is drawn
// with as few draw calls as the meshes allow.
//   - Statically batched neighbours (same batch id, index buffer, topology and channels) draw
//     with one DrawBuffers over their shared buffers, sub-meshes whose index ranges touch
//     merged into one range.
//   - Small meshes (see CanDynamicBatchMesh) of one topology and vertex format are copied to
//     world space by geometry jobs into one dynamic-VBO chunk per at most 32000 indices, which
//     is drawn once with the identity world matrix.
//   - Everything else (large meshes, odd negative scale, extra streams, line strips) is drawn
//     alone through the node's own draw callback (DrawMeshRenderNode).
// The nodes' custom data is their PreparedMeshBuffers; the mesh renderer installs this as its
// nodes' batch-draw callback.
// Runs on the thread that renders, with GetGfxDevice.

#include "Runtime/RenderNodes/RenderNode.h"
#include "Runtime/GfxDevice/GfxDeviceTypes.h"

class SharedMeshContents;
struct InstancedDrawBuffers;

// The batch callback of mesh renderer nodes.
void MeshRendererBatchDraw(const RenderNode* nodes, const BatchDrawEntry* batch, uint32_t count,
                           bool allowDynamicBatching, uint32_t channelMask);

// Colour and texture-coordinate channels (bits 2-6) of the mask have the reference's formats.
bool VertexFormatsMatch(const SharedMeshContents& mesh, uint32_t channelMask, const ChannelInfo* reference);

// The instanced set-up callback of mesh renderer nodes: the node's device buffers and the
// sub-mesh's range; drawFlags is the channel mask the pass reads.
bool MeshRendererInstancedSetup(const RenderNode& node, uint32_t drawFlags, uint32_t subMeshIndex,
                                InstancedDrawBuffers& outBuffers, GfxDrawRange& outRange);
