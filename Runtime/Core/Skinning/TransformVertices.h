#pragma once
// Vertex transforms by one matrix, for dynamic batching of meshes and sprites.
//
// TransformVerticesForBatching is the one entry point. It picks, once per call, the kernel whose
// layout fits the source: a vectorised sprite kernel for the common sprite vertex (position and
// texture coordinate, 20 bytes), a table kernel for plain meshes without flags, or one of the
// eight loops of the generic routine. Every one of them produces the bytes of the plain
// per-vertex reference in TransformVerticesReference (floats within rounding, colours and copied
// words exactly).
//
// g_TransformVerticesKernels: eighteen kernels, index = kind * 6 + extraBytes / 4. Kind 0 reads
// a position (3 floats) at each source vertex, kind 1 also a normal through the normal pointer,
// kind 2 also a tangent (4 floats) through the tangent pointer. Each writes, packed: position,
// normal (kind >= 1), the extra bytes (0, 4, ... 20, copied unchanged from the extra pointer),
// tangent (kind 2). The source, normal, extra and tangent pointers all advance by the source
// stride until the source reaches sourceEnd. Normals and tangents get the 3x3 only and are not
// normalised; tangent w is copied.
//
// Kernel contract: at least one vertex, sourceEnd reached exactly by whole strides, the
// destination not overlapping any source; no byte after the last output vertex is written.
// Every function here may run on any thread; nothing allocates or logs.

#include "Runtime/Core/Math/Matrix4x4.h"

#include <cstddef>
#include <cstdint>

typedef void (*TransformVerticesKernel)(const uint8_t* source, const uint8_t* sourceEnd, const uint8_t* normal,
                                        const uint8_t* extra, const uint8_t* tangent, const Matrix4x4f& matrix,
                                        uint8_t* destination, size_t stride);

enum
{
    kTransformVerticesKindCount = 3,
    kTransformVerticesExtraColumns = 6,
    kTransformVerticesKernelCount = kTransformVerticesKindCount * kTransformVerticesExtraColumns
};

extern const TransformVerticesKernel g_TransformVerticesKernels[kTransformVerticesKernelCount];

// What a sprite kernel writes besides the transformed position: the generated normal and
// tangent are worked out once from the unmirrored matrix, so mirroring reaches positions only.
struct SpriteVertexConstants
{
    Matrix4x4f position; // the object-to-world matrix with the mirroring applied
    float normal[3];
    uint32_t color;
    float tangent[4];
};

// Sprite kernels: 20-byte source vertices, position at byte 0; 8 extra bytes a vertex read
// through extra (advancing by 20). Outputs, packed:
//   TransformSpriteVertices:              position, colour, extra (24 bytes)
//   TransformSpriteVerticesNormal:        position, normal, colour, extra (36 bytes)
//   TransformSpriteVerticesNormalTangent: position, normal, colour, extra, tangent (52 bytes)
typedef void (*TransformSpriteVerticesKernel)(const uint8_t* source, const uint8_t* sourceEnd, const uint8_t* extra,
                                              const SpriteVertexConstants& constants, uint8_t* destination);
void TransformSpriteVertices(const uint8_t* source, const uint8_t* sourceEnd, const uint8_t* extra,
                             const SpriteVertexConstants& constants, uint8_t* destination);
void TransformSpriteVerticesNormal(const uint8_t* source, const uint8_t* sourceEnd, const uint8_t* extra,
                                   const SpriteVertexConstants& constants, uint8_t* destination);
void TransformSpriteVerticesNormalTangent(const uint8_t* source, const uint8_t* sourceEnd, const uint8_t* extra,
                                          const SpriteVertexConstants& constants, uint8_t* destination);

// Flag word of TransformVerticesForBatching.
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

// One source of a batch: count vertices starting at vertexData. normalOffset and tangentOffset
// are byte offsets in the source vertex, negative when absent. extraData (null when there is
// none) supplies extraSize / 4 32-bit words a vertex, advanced by extraStride.
struct BatchVertexSource
{
    size_t count;
    const uint8_t* vertexData;
    size_t stride;
    int normalOffset;
    int tangentOffset;
    const uint8_t* extraData;
    size_t extraStride;
    size_t extraSize;
};

// Transforms the source into destination; returns the end of what was written (destination
// itself for no vertices). Output vertex, packed: position (the 0x40/0x80 flags mirror the
// matrix's first and second columns for it), normal (the source's through the normal matrix, or
// generated: the normal matrix's third column times the sign), colour, extra words, zero
// padding, tangent (the source's through the normal matrix with w copied, or generated: the
// matrix's first column with w = the sign); each part present only when its source or flag is.
// The normal matrix is the 3x3 part, inverse-transposed with 0x10 (a singular 3x3 is kept).
uint8_t* TransformVerticesForBatching(uint8_t* destination, const Matrix4x4f& matrix, const BatchVertexSource& source,
                                      uint32_t flags, uint32_t color);

// The generic routine alone: eight loops, one per source layout with and without generated
// channels, each with its layout fixed before the loop. Same arguments and bytes as above.
uint8_t* TransformVerticesGeneric(uint8_t* destination, const Matrix4x4f& matrix, const BatchVertexSource& source,
                                  uint32_t flags, uint32_t color);

// Bytes per output vertex for the source and flags.
size_t GetTransformedVertexSize(const BatchVertexSource& source, uint32_t flags);

// True when the kernels run vectorised paths rather than the reference ones.
bool TransformVerticesKernelsAreVectorized();

// The plain per-vertex loops, kept beside the fast paths as their reference.
namespace TransformVerticesReference
{
extern const TransformVerticesKernel g_TransformVerticesKernels[kTransformVerticesKernelCount];
void TransformSpriteVertices(const uint8_t* source, const uint8_t* sourceEnd, const uint8_t* extra,
                             const SpriteVertexConstants& constants, uint8_t* destination);
void TransformSpriteVerticesNormal(const uint8_t* source, const uint8_t* sourceEnd, const uint8_t* extra,
                                   const SpriteVertexConstants& constants, uint8_t* destination);
void TransformSpriteVerticesNormalTangent(const uint8_t* source, const uint8_t* sourceEnd, const uint8_t* extra,
                                          const SpriteVertexConstants& constants, uint8_t* destination);
// One loop that decides every part of every vertex as it goes.
uint8_t* TransformVerticesForBatching(uint8_t* destination, const Matrix4x4f& matrix, const BatchVertexSource& source,
                                      uint32_t flags, uint32_t color);
} // namespace TransformVerticesReference
