/*
 * Merges equal vertices in one pass, compacting the arrays while it reads them, and then renumbers
 * the indices. The public overloads all end in the Weld template: the position-only forms pass an
 * empty attribute array, and the 16-bit forms check the vertex count first. Kept vertices are
 * chained by position hash, so each vertex is compared only with those in its own bucket.
 */
#include "Runtime/Player/VertexWelding.h"

#include "Runtime/Core/Log/LogAssert.h"
#include "Runtime/Core/Strings/StringUtility.h"

#include <cmath>
#include <cstring>

namespace
{
uint32_t FloatBits(float value)
{
    // Copying the bytes reads the float's representation without breaking the aliasing rules.
    uint32_t bits;
    std::memcpy(&bits, &value, sizeof(bits));
    return bits;
}

uint32_t HashPosition(const Vector3f& p)
{
    const uint32_t k = (FloatBits(p.x) + 11u * FloatBits(p.y) - 17u * FloatBits(p.z)) & 0x7fffffffu;
    // The bucket is taken from the low bits, so higher bits are folded down into them.
    return k ^ (k >> 12) ^ (k >> 22);
}

// Smallest power of two not below the count: 5 gives 8, 8 stays 8 and 0 gives 1, so size - 1 works
// as a bucket mask.
size_t TableSize(size_t count)
{
    size_t size = 1;
    while (size < count)
        size <<= 1;
    return size;
}

bool AttributesMatch(const WeldVertexAttributes& a, const WeldVertexAttributes& b)
{
    for (int i = 0; i < 4; ++i)
    {
        // The negated comparison makes a NaN difference count as a mismatch.
        if (!(std::fabs(a.tolerant[i] - b.tolerant[i]) <= 1e-6f) || a.exact[i] != b.exact[i])
            return false;
    }
    return true;
}

template <typename Index>
bool Weld(dynamic_array<Vector3f>& vertices, dynamic_array<WeldVertexAttributes>& extra, dynamic_array<Index>& indices,
          dynamic_array<Index>& remap)
{
    const size_t n = vertices.size();
    // Attributes whose count differs from the vertex count are ignored and left alone.
    const bool withExtra = !extra.empty() && extra.size() == n;
    const size_t size = TableSize(n);
    dynamic_array<int32_t> table(kMemTempAlloc);
    // One block holds the bucket heads, then one link per vertex; -1 ends a chain.
    table.resize_initialized(size + n, -1);
    int32_t* heads = table.data();
    int32_t* links = table.data() + size;
    remap.resize_uninitialized(n);

    size_t kept = 0;
    for (size_t i = 0; i < n; ++i)
    {
        const Vector3f v = vertices[i];
        const size_t bucket = HashPosition(v) & (size - 1);
        int32_t match = -1;
        for (int32_t j = heads[bucket]; j >= 0; j = links[j])
        {
            const Vector3f& w = vertices[static_cast<size_t>(j)];
            if (w.x == v.x && w.y == v.y && w.z == v.z && (!withExtra || AttributesMatch(extra[j], extra[i])))
            {
                match = j;
                break;
            }
        }
        if (match >= 0)
        {
            remap[i] = static_cast<Index>(match);
            continue;
        }
        remap[i] = static_cast<Index>(kept);
        // kept never exceeds i, so this overwrites no vertex still to be read. Positions A, B, A,
        // C give the remap 0, 1, 0, 2 and leave A, B, C.
        vertices[kept] = v;
        if (withExtra)
            extra[kept] = extra[i];
        links[kept] = heads[bucket];
        heads[bucket] = static_cast<int32_t>(kept);
        ++kept;
    }
    table.release_storage();
    // Without a merge the remap is the identity, so the indices already fit.
    if (kept == n)
        return false;
    vertices.resize_uninitialized(kept);
    if (withExtra)
        extra.resize_uninitialized(kept);
    for (Index& index : indices)
    {
        // Compared with the count before welding, which is what the indices refer to.
        if (index < n)
            index = remap[index];
    }
    return true;
}

// 16-bit index data cannot name a vertex past 65 535: such a mesh is refused whole rather
// than welded into indices that wrap.
bool FitsSixteenBitIndices(size_t count)
{
    if (count <= 0xffffu)
        return true;
    LogMessage(Format("Cannot weld %zu vertices with 16-bit indices (at most 65535).", count).c_str(), 0, __FILE__,
               __LINE__, kLogModeErrorFile);
    return false;
}
} // namespace

bool WeldVerticesWithAttributes(dynamic_array<Vector3f>& vertices, dynamic_array<WeldVertexAttributes>& extra,
                                dynamic_array<uint32_t>& indices, dynamic_array<uint32_t>& remap)
{
    return Weld(vertices, extra, indices, remap);
}

bool WeldVerticesWithAttributes(dynamic_array<Vector3f>& vertices, dynamic_array<WeldVertexAttributes>& extra,
                                dynamic_array<uint16_t>& indices, dynamic_array<uint16_t>& remap)
{
    if (!FitsSixteenBitIndices(vertices.size()))
        return false;
    return Weld(vertices, extra, indices, remap);
}

bool WeldVertices(dynamic_array<Vector3f>& vertices, dynamic_array<uint32_t>& indices, dynamic_array<uint32_t>& remap)
{
    dynamic_array<WeldVertexAttributes> none(kMemDynamicArray);
    return WeldVerticesWithAttributes(vertices, none, indices, remap);
}

bool WeldVertices(dynamic_array<Vector3f>& vertices, dynamic_array<uint16_t>& indices, dynamic_array<uint16_t>& remap)
{
    dynamic_array<WeldVertexAttributes> none(kMemDynamicArray);
    return WeldVerticesWithAttributes(vertices, none, indices, remap);
}
