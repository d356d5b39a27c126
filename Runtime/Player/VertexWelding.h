#pragma once
// Vertex welding: merges vertices of bit-for-bit equal positions (floating-point equality, so
// +0 and -0 compare equal but normally hash apart, and a NaN coordinate never matches) and
// rewrites an index buffer to the merged vertices. Collision meshes are welded before cooking:
// the duplicates that a render mesh keeps for its normal and UV seams would otherwise split the
// collision surface. Indices and the remap table come in 32-bit and 16-bit forms; the 16-bit
// form refuses (logged, false, nothing changed) a mesh of more than 65 535 vertices, whose
// indices would wrap.
//
// One pass over a power-of-two hash table with chained buckets; the arrays are compacted in
// place and the table (label TempAlloc) is the only extra allocation. Any thread; nothing is
// shared. Indices outside the vertex array are the caller's to refuse before welding: they are
// left as they are.

#include "Runtime/Core/Containers/DynamicArray.h"
#include "Runtime/Core/Math/Vector3.h"

#include <cstdint>

// Per-vertex data compared alongside the position: four floats within 1e-6 and four words bit
// for bit.
struct WeldVertexAttributes
{
    float tolerant[4];
    uint32_t exact[4];
};

// True when vertices were merged (vertices shrunk, indices rewritten); false when every vertex
// was unique (the arrays keep their contents). remap receives, for each input vertex, the index
// of the vertex it became.
bool WeldVertices(dynamic_array<Vector3f>& vertices, dynamic_array<uint32_t>& indices, dynamic_array<uint32_t>& remap);
bool WeldVertices(dynamic_array<Vector3f>& vertices, dynamic_array<uint16_t>& indices, dynamic_array<uint16_t>& remap);

// The same with extra data compared and compacted along with the positions; an empty extra
// array compares positions only.
bool WeldVerticesWithAttributes(dynamic_array<Vector3f>& vertices, dynamic_array<WeldVertexAttributes>& extra,
                                dynamic_array<uint32_t>& indices, dynamic_array<uint32_t>& remap);
bool WeldVerticesWithAttributes(dynamic_array<Vector3f>& vertices, dynamic_array<WeldVertexAttributes>& extra,
                                dynamic_array<uint16_t>& indices, dynamic_array<uint16_t>& remap);
