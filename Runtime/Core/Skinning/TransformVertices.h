#pragma once
// Vertex-stream transforms by one matrix, for the draw-call batcher.
//
// g_TransformVerticesKernels: eighteen kernels, index = kind * 6 + extraBytes / 4. Kind 0 reads
// a position (3 floats) at each source vertex, kind 1 also a normal at byte 12, kind 2 also a
// tangent (4 floats) through the tangent pointer. Each writes, packed: position, normal (kind
// >= 1), the extra bytes (0, 4, ... 20, copied unchanged from the extra pointer), tangent
// (kind 2). The source, extra and tangent pointers all advance by the source stride until
// the source reaches sourceEnd. Normals and tangents get the 3x3 only and are not normalised;
// tangent w is copied.
//
// The sprite kernels turn {position, texture coordinate} vertices (stride 20) into full
// vertices with a constant colour and, optionally, the normal -(column 2) and the tangent
// (column 0, w = -1) of the matrix.
//
// Kernel contract: at least one vertex, sourceEnd reached exactly by whole strides, the
// destination not overlapping any source; no byte after the last output vertex is written.
// Every function here may run on any thread; nothing allocates or logs.

#include <cstddef>
#include <cstdint>

struct Matrix4x4f;

typedef void (*TransformVerticesKernel)(const uint8_t* source, const uint8_t* sourceEnd, const uint8_t* extra,
                                        const Matrix4x4f& matrix, uint8_t* destination, size_t stride,
                                        const uint8_t* tangent);

enum
{
    kTransformVerticesKindCount = 3,
    kTransformVerticesExtraColumns = 6,
    kTransformVerticesKernelCount = kTransformVerticesKindCount * kTransformVerticesExtraColumns
};

extern const TransformVerticesKernel g_TransformVerticesKernels[kTransformVerticesKernelCount];

typedef void (*TransformSpriteVerticesKernel)(const uint8_t* source, const uint8_t* sourceEnd, const Matrix4x4f& matrix,
                                              uint8_t* destination, uint32_t color);

// Position, colour, texture coordinate: 24 bytes a vertex.
void TransformSpriteVertices(const uint8_t* source, const uint8_t* sourceEnd, const Matrix4x4f& matrix,
                             uint8_t* destination, uint32_t color);
// Position, normal, colour, texture coordinate: 36 bytes a vertex.
void TransformSpriteVerticesNormal(const uint8_t* source, const uint8_t* sourceEnd, const Matrix4x4f& matrix,
                                   uint8_t* destination, uint32_t color);
// Position, normal, colour, texture coordinate, tangent: 52 bytes a vertex.
void TransformSpriteVerticesNormalTangent(const uint8_t* source, const uint8_t* sourceEnd, const Matrix4x4f& matrix,
                                          uint8_t* destination, uint32_t color);

// The plain per-vertex loops of the table, kept beside the vector path as its reference.
namespace TransformVerticesReference
{
extern const TransformVerticesKernel g_TransformVerticesKernels[kTransformVerticesKernelCount];
}

// Flag word of TransformVertexStreams.
enum TransformVertexFlags
{
    kTransformGenerateNormal = 0x01,  // a normal when the source has none
    kTransformEmitColor = 0x02,       // the 32-bit constant after the normal
    kTransformEmitZeroPadding = 0x04, // 8 zero bytes after the extra data
    kTransformGenerateTangent = 0x08, // a tangent when the source has none
    kTransformInverseTransposeNormals = 0x10,
    kTransformNegativeGenerated = 0x20, // generated normal and tangent sign -1; marks a sprite source
    kTransformMirrorX = 0x40,           // positions only
    kTransformMirrorY = 0x80            // positions only
};

// The batcher's transform of count vertices starting at vertexData into destination; returns
// the end of what was written (destination itself for count 0). normalOffset and
// tangentOffset are byte offsets in the source vertex, negative when absent. extraData (null
// when there is none) supplies extraSize / 4 32-bit words a vertex, advanced by extraStride.
// Output vertex, packed: position (mirrored by the 0x40/0x80 flags), normal (source or
// generated), colour, extra words, zero padding, tangent (source or generated), each part
// present only when its source or flag is. Picks the table kernels, a sprite kernel or the
// general per-vertex loop; all of them produce the same bytes.
uint8_t* TransformVertexStreams(uint8_t* destination, const Matrix4x4f& matrix, size_t count, const uint8_t* vertexData,
                                int normalOffset, int tangentOffset, size_t stride, const uint8_t* extraData,
                                size_t extraStride, size_t extraSize, uint32_t flags, uint32_t color);

// Bytes per output vertex of TransformVertexStreams for the same arguments.
size_t GetTransformedVertexSize(int normalOffset, int tangentOffset, const uint8_t* extraData, size_t extraSize,
                                uint32_t flags);

// True when the table runs a vectorised path rather than the reference one.
bool TransformVerticesKernelsAreVectorized();
