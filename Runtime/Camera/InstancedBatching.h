#pragma once
// The instanced batch draw of the render loops: a run of render nodes of one shader pass whose
// program has a per-instance buffer is cut into chunks of at most layout.maxInstances
// instances; each chunk uploads one instance sheet (world matrices, inverses, LOD fades, sprite
// colours and flips, per-renderer properties) and each run of equal geometry within a chunk is
// one instanced draw whose first slot goes to the shader as virel_BaseInstanceID (+0.5).
// Runs on the thread that renders, with GetGfxDevice.

#include "Runtime/RenderNodes/RenderNode.h"
#include "Runtime/GfxDevice/GpuInstancing.h"

// Binds a node's geometry for an instanced draw: fills the buffers and the draw range of the
// sub-mesh and answers whether the node can be drawn. drawFlags is the batch's draw flags (for
// mesh renderers the channel mask the pass reads).
typedef bool (*InstancedNodeSetupFunc)(const RenderNode& node, uint32_t drawFlags, uint32_t subMeshIndex,
                                       InstancedDrawBuffers& outBuffers, GfxDrawRange& outRange);

// Writes the per-instance values of the count nodes of run (all with blocks of one layout)
// into slots firstSlot .. firstSlot + count - 1 of the sheet made by
// layout.CreateInstanceSheet.
void FillInstanceSheet(const InstancingLayout& layout, ShaderPropertySheet& sheet, uint32_t firstSlot,
                       const BatchDrawEntry* run, uint32_t count, const RenderNode* nodes);

// What DrawInstancedBatch did, for the tests and the statistics.
struct InstancedBatchResult
{
    uint32_t chunks = 0;
    uint32_t draws = 0;
};

// Draws the batch in instanced draw calls (see the top of this file). Nodes whose geometry is
// not ready (the set-up callback says so) are skipped.
InstancedBatchResult DrawInstancedBatch(const InstancingLayout& layout, const RenderNode* nodes,
                                        const BatchDrawEntry* entries, uint32_t count, uint32_t drawFlags,
                                        InstancedNodeSetupFunc setup);
