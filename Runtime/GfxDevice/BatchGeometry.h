#pragma once
// The copying half of dynamic batching: small meshes of one material are moved into one
// dynamic-VBO chunk in world space, with their indices rebased to the chunk, triangle strips
// joined by degenerate triangles and quads turned into triangles, so the chunk draws at once.
// Both the render loop's batcher (through geometry jobs) and the device's immediate batching
// (slots 80-82) copy with these functions, so both write the same bytes.
//
// Vertex channel masks: bit 0 position, 1 normal, 2 colour, 3-6 texture coordinates 0-3,
// 7 tangent. A batch vertex is, packed: position, normal, colour, the other colour and
// texture-coordinate channels of the mesh (one block, in the mesh's order), texture
// coordinate 0 when made up, tangent. Channels the mesh lacks may be made up: a normal and a
// tangent from the matrix, white colour, zero texture coordinates.
//
// Threads: pure functions over their arguments; the job function runs on job workers.

#include "Runtime/Core/Containers/DynamicArray.h"
#include "Runtime/Core/Math/Matrix4x4.h"
#include "Runtime/GfxDevice/GfxDeviceTypes.h"

#include <cstdint>

// One mesh's vertices as batching reads them: its channel layout (offsets within their
// stream), stream offsets and strides, the vertex bytes and their count.
struct VertexDataDescription
{
    ChannelInfo channels[8];
    uint32_t streamOffsets[4];
    uint8_t streamStrides[4];
    const uint8_t* data;
    uint32_t vertexCount;
};

enum BatchVertexFlags : uint32_t
{
    kBatchMakeNormal = 1 << 0,
    kBatchMakeColor = 1 << 1,
    kBatchMakeTexCoord0 = 1 << 2,
    kBatchMakeTangent = 1 << 3,
    kBatchRenormalizeNormals = 1 << 4, // non-uniform scale: normals by the inverse transpose
    // Sprites: the made-up normal and tangent face away (sign -1), positions mirrored in x or y.
    kBatchSpriteSource = 1 << 5,
    kBatchMirrorX = 1 << 6,
    kBatchMirrorY = 1 << 7,
};

enum : uint32_t
{
    kBatchMaxVertices = 300,
    kBatchMaxVertexChannelProduct = 900,
    kBatchMaxChunkIndices = 32000,
    kBatchMaxChunkVertices = 65536,
};

// Sets every bit between the lowest and highest set bit of the colour and texture-coordinate
// bits (2-6).
uint32_t FillChannelMaskGaps(uint32_t mask);

// Positions, normals and tangents absent or 32-bit float, every channel in the first stream,
// and the texture-coordinate channels together a whole number of 32-bit words.
bool IsVertexDataDynamicBatchable(const ChannelInfo* channels);

// The layout of a batch's vertices for meshes of the given channels: what the requested mask
// asks of them, with the normal, colour, texture coordinate 0 and tangent made up where the
// meshes lack them. Fills the layout (dimension 0 for channels not written), the flags of the
// made-up channels and answers the stride.
uint32_t BuildChannelLayoutFromTwoMasks(const ChannelInfo* meshChannels, uint32_t requestedMask, ChannelInfo* outLayout,
                                        uint32_t* outFlags);

// The indices of one mesh rebased by (vertexOffset - firstVertex), 16-bit. A strip that joins
// the one before it (joinPrevious; destination[-1] is that strip's last index) first repeats
// that index and this strip's first; a strip of odd length repeats its last index once more
// so the next keeps its winding. Answers the number written.
uint32_t CopyBatchIndices(uint16_t* destination, const uint16_t* source, uint32_t count, uint32_t firstVertex,
                          uint32_t vertexOffset, bool strip, bool joinPrevious);
// How many indices CopyBatchIndices writes for a mesh of count indices of the topology
// (quads counted as their triangles).
uint32_t BatchIndexCount(int topology, uint32_t count, bool joinPrevious);
// Quad indices (a, b, c, d) as the triangles (a, b, c, a, c, d) into destination, which holds
// count / 4 * 6 entries; a trailing partial quad is dropped. Answers the number written.
uint32_t TriangulateQuadIndices(uint16_t* destination, const uint16_t* source, uint32_t count);

// Moves vertices [firstVertex, firstVertex + vertexCount) of the mesh into destination in the
// layout BuildChannelLayoutFromTwoMasks gives for the same channels and mask: positions by the
// matrix, normals and tangents by its rotation and scale; a made-up colour is the given one.
// Answers the vertices written.
uint32_t TransformBatchVertices(uint8_t* destination, const Matrix4x4f& matrix, const VertexDataDescription& mesh,
                                uint32_t firstVertex, uint32_t vertexCount, uint32_t requestedMask, uint32_t flags,
                                uint32_t color = 0xFFFFFFFFu);

// One mesh of a batch job.
struct BatchMeshEntry
{
    uint32_t flags;
    VertexDataDescription vertices;
    Matrix4x4f matrix;
    uint32_t firstVertex;
    uint32_t vertexCount;
    const uint16_t* indices; // null when the sub-mesh starts past the index data
    uint32_t indexCount;
};

// One geometry job of a batch: its meshes and where its vertices start in the chunk.
struct BatchJobRecord
{
    enum
    {
        kMaxMeshes = 64
    };
    int32_t topology;
    uint32_t vertexOffset; // the chunk's vertex number of the job's first vertex
    uint32_t channelMask;
    uint32_t meshCount;
    uint32_t stride;
    BatchMeshEntry meshes[kMaxMeshes];
};

// What the batch's geometry jobs receive: the task array first (the device fills in the
// destinations), the job records beside it. One temporary-job block holds all of it.
struct BatchJobData
{
    struct DynamicVBOGeometryJobTask* tasks;
    BatchJobRecord* jobs;
    uint32_t jobCount;
};

// Allocates the block for jobCount jobs (label TempJobAlloc); FreeBatchJobData frees it and is
// the combine function of the batch's job group.
BatchJobData* AllocateBatchJobData(uint32_t jobCount);
void FreeBatchJobData(void* data);
// The job function: writes job jobIndex's meshes into its part of the chunk.
void GeometryJobFillBatch(void* data, uint32_t jobIndex);
