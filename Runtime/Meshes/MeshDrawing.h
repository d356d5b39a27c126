#pragma once
// Draw operations shared by renderers, lights, the UI and command buffers:
//   - procedural draws without geometry (DrawProcedural, DrawProceduralIndirect), refused with
//     an error on a device that cannot instance or draw indirectly;
//   - a mesh or one of its sub-meshes through its device buffers (DrawMeshSubset), optionally
//     under a world matrix that is restored afterwards (DrawMeshWithMatrix); a sub-mesh index
//     past the last draws the last one;
//   - a mesh from its CPU data (DrawMeshFromCPUData): streamed through the dynamic VBO on
//     renderers 16 and 18 (Metal), whose buffer draws cost more than a copy of a small mesh,
//     through its buffers elsewhere;
//   - the render-node callbacks of mesh renderers (the node's PreparedMeshBuffers) and of
//     geometry written each frame into the dynamic VBO (a DynamicGeometryNodeData), which is
//     already in world space.
// Missing buffers, ranges or chunks skip the draw silently.
//
// Threads: the thread that owns GetGfxDevice at the time (the main thread, or the render loop's
// thread inside a render loop); no locks of their own.

#include "Runtime/GfxDevice/DynamicVBO.h"
#include "Runtime/GfxDevice/GfxResourceHandle.h"
#include "Runtime/RenderNodes/RenderNode.h"

#include <cstdint>

class Mesh;
class StaticVertexFormat;
struct Matrix4x4f;

// What a node of geometry written each frame points to: its chunk of the dynamic VBO and the
// range of it the node draws. The chunk's vertices have the layout of channel mask 13 (position,
// colour, first texture coordinate; 24 bytes), or with litFormat of mask 143 (with normals and
// tangents; 52 bytes), each in one stream with the default formats.
struct DynamicGeometryNodeData
{
    DynamicVBOChunkHandle chunk;
    uint32_t chunkVertexCount = 0;
    uint32_t chunkIndexCount = 0;
    bool litFormat = false;
    uint32_t firstVertex = 0;
    uint32_t vertexCount = 0;
};

void DrawProcedural(int topology, int vertexCount, int instanceCount);
void DrawProceduralIndirect(int topology, ComputeBufferHandle argumentsBuffer, uint32_t argumentsOffset);

void DrawMeshSubset(uint32_t channelMask, Mesh& mesh, uint32_t subMesh, const Mesh* additionalStreams = nullptr);
// subMesh -1 draws every sub-mesh in order; matrixFlags are the transform type bits (bit 2: the
// winding of a mirrored matrix).
void DrawMeshWithMatrix(uint32_t channelMask, Mesh& mesh, int subMesh, const Matrix4x4f& matrix, int matrixFlags = 1);
// holder: the one-stream format with the default channel formats that the mesh's vertex bytes
// have; a mesh with fewer vertex bytes than that layout needs draws nothing.
void DrawMeshFromCPUData(uint32_t channelMask, Mesh& mesh, StaticVertexFormat& holder);

// The draw and cleanup callbacks of mesh renderer nodes.
void DrawMeshRenderNode(const RenderNode& node, uint32_t subMesh, uint32_t channelMask);
void CleanupMeshRenderNode(RenderNode& node);

// The draw and batch-draw callbacks of dynamic-geometry nodes. A batch draws every node's range
// from the first node's chunk in one chunk draw.
void DrawDynamicGeometryNode(const RenderNode& node, uint32_t matrixFlags, uint32_t channelMask);
void DrawDynamicGeometryBatch(const RenderNode* nodes, const BatchDrawEntry* batch, uint32_t count,
                              bool allowDynamicBatching, uint32_t channelMask);
