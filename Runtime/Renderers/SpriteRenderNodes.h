#pragma once
// The render nodes of sprite renderers (renderer type 3) and how they draw.
//
// Adding: a renderer with two or more materials gives no node and warns "NAME has more than 1
// material attached to its SpriteRenderer. Use Debug Inspector to reset the SpriteRenderer's
// material list." every time it is asked. For a run of sprite renderers the callbacks take each
// renderer's render data (the
// sprite's in simple mode, the renderer's own generated mesh in sliced and tiled mode), check its
// mesh (exactly one sub-mesh and at least one 16-bit index, else "Incomplete mesh data in
// Sprite. Please reimport or recreate the Sprite." and no node; no vertices: no node, silently)
// and fill a node whose SpriteRenderNodeData holds one reference on the mesh contents and one on
// the device buffers (its count of per-type records 1, its unique index the sprite's id). The main-thread callback
// waits for a pending tiling job and uploads; the job callback only asks whether the renderer is ready and defers it to
// the main thread when not (or when its materials are not loaded).
//
// Drawing: a single node is copied into a dynamic-VBO chunk with its colour and flips baked into
// the vertices and drawn under the node's world matrix (no chunk: nothing drawn this frame). A
// run of nodes merges neighbours of at most 300 vertices (900 vertex-channel products, under
// 64000 index bytes) with the same mask interaction and vertex formats into device dynamic
// batches of fewer than 65536 vertices and at most 32000 indices, with "_RendererColor" (1, 1, 1,
// 1) and "_Flip" (1, 1, 0, 0) set so that shaders see neutral values; what cannot merge, or a
// batch the device refuses, draws one node at a time. Instanced draws read the node's device
// buffers through SpriteNodeInstancedSetup. Mask interactions 1 and 2 draw under stencil states
// (reference 1) that pass where a mask wrote 1 or more, or where none did; interaction 0 keeps
// the pass's stencil state.
//
// Colours: in a linear-space project the node's colour goes through the sRGB curve first
// (SpriteColorToDevice); alpha stays.
//
// Threads: AddSpriteNodesJob on culling workers (it never loads, uploads or waits); everything
// else on the thread that renders, with GetGfxDevice. Reference drops are atomic.

#include "Runtime/Core/Math/Color.h"
#include "Runtime/RenderNodes/RenderNode.h"

#include <cstdint>

struct GfxDrawRange;
struct InstancedDrawBuffers;
struct RenderNodeFillArgs;
struct RenderNodeFillContext;
class SpriteRenderer;
struct CachedStencilState;
struct StencilStateDesc;
class GfxDevice;

void AddSpriteNodes(RenderNodeFillContext& context, void* perThreadData);
void AddSpriteNodesJob(RenderNodeFillContext& context, void* perThreadData);
// One renderer's node outside the callbacks (SpriteRenderer::FillRenderNode, on the main thread):
// the same refusals, the uploads and the tiling wait of the main-thread callback, the base node
// with its probe usage cleared. The index built, or -1.
int32_t FillSpriteRenderNode(SpriteRenderer& renderer, const RenderNodeFillArgs& args);

void DrawSpriteNode(const RenderNode& node, uint32_t subMesh, uint32_t channelMask);
void DrawSpriteNodes(const RenderNode* nodes, const BatchDrawEntry* batch, uint32_t count, bool allowDynamicBatching,
                     uint32_t channelMask);
// Drops the node's two references.
void ReleaseSpriteNode(RenderNode& node);
// The node's device buffers for the requested channels: the index buffer, the vertex streams in
// order, default streams for the requested channels the buffers lack (float normals and tangents)
// and the first sub-mesh's range. False without a vertex format, vertices or index buffer.
bool SpriteNodeInstancedSetup(const RenderNode& node, uint32_t channelMask, uint32_t subMesh,
                              InstancedDrawBuffers& outBuffers, GfxDrawRange& outRange);

uint32_t SpriteColorToDevice(const ColorRGBA& color);

// The stencil states of the mask interactions 0 (none: stencil off), 1 and 2. They are made when
// a device is created (the device's created callbacks, and once the engine's graphics are up)
// and forgotten before it is released; the getter answers null for another device than the one
// that made them, for an interaction outside 0-2, and between release and the next creation.
constexpr int kSpriteMaskInteractionCount = 3;
StencilStateDesc SpriteMaskStencilDesc(int maskInteraction);
void CreateSpriteMaskStencilStates(GfxDevice& device);
void ForgetSpriteMaskStencilStates(GfxDevice& device);
const CachedStencilState* GetSpriteMaskStencilState(int maskInteraction, const GfxDevice& device);
// Registers the callbacks of renderer type 3 (the sprite renderer's class initialisation).
void RegisterSpriteRenderNodeCallbacks();
