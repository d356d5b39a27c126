/*
 * Packs a mesh into bit streams of fixed-size codes and unpacks it again. PackedBitVector
 * quantises floats against their minimum and range, or stores integers in as many bits as the
 * largest needs; BitWriter and BitReader do the bit work underneath. CompressedMesh::Compress
 * turns each vertex channel, the indices and the skin into such streams, dropping what can be
 * rebuilt, such as the z of normals. Decompress first checks that the streams agree with each
 * other and hold their bytes, then decodes into a local result and swaps it out. The Mesh
 * overloads connect both directions to a mesh's contents.
 */
#include "Runtime/Meshes/CompressedMesh.h"

#include "Runtime/Core/Log/LogAssert.h"
#include "Runtime/Core/Math/Color.h"
#include "Runtime/Core/Math/MathUtility.h"
#include "Runtime/Meshes/Mesh.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <initializer_list>
#include <limits>

// Indexed by compression level. The -1 entries of row 0 are no usable sizes: without range
// adjustment EncodeFloats clamps them to zero bits, and each value would decode to the minimum.
const MeshCompressionBits kMeshCompressionBits[kMeshCompressionLevelCount] = {
    {-1, -1, -1, -1},
    {20, 10, 16, 8},
    {16, 8, 10, 6},
    {10, 6, 8, 4},
};

namespace
{
// A float carries 24 significant bits, and the quantising is done in float, so more bits would add
// no precision.
const int kMaxFloatBits = 24;
// BitReader returns 32-bit values, so a wider code could not be read back.
const int kMaxStoredBits = 32;
// 16-bit indices reach no further, and a mesh takes no more vertices.
const uint32_t kMaxCompressedVertexCount = 65535;
// A stream of zero-bit values holds any count in no bytes; this bounds what such a record makes
// the decoder allocate, far above what 65535 vertices need.
const uint32_t kMaxCompressedIndexCount = 1u << 24;
// A full weight of 1.0 is 31 units, and a vertex's stored weights are complete once they reach
// that sum.
const uint32_t kWeightUnits = 31;
// This is 2 to the power 24, well within uint32_t, so the conversion from float stays defined.
const float kLargestStoredWeight = 16777216.0f;
// Each texture coordinate set has four bits in m_UVInfo: this one marks it present, the two below
// hold its dimension minus one.
const uint32_t kTexCoordPresent = 4;

uint64_t BitMask(int bits)
{
    // Shifting a 64-bit value by 64 is undefined, so the full mask is a case of its own.
    return bits >= 64 ? ~uint64_t(0) : (uint64_t(1) << bits) - 1;
}

// Appends values of a fixed bit size to a zeroed byte stream, least significant bit first.
class BitWriter
{
public:
    BitWriter(uint8_t* data, int bits) : m_Data(data), m_Bits(bits) {}
    // Splits the value at byte borders. With 5-bit values the second starts at bit 5: its low
    // three bits finish byte 0 and its upper two begin byte 1.
    void Write(uint64_t value)
    {
        // Bits above the size would otherwise be merged into the values that follow.
        value &= BitMask(m_Bits);
        int left = m_Bits;
        while (left > 0)
        {
            const int bitInByte = static_cast<int>(m_Position & 7);
            const int take = std::min(8 - bitInByte, left);
            // Bits are merged with OR, which is why the stream has to start out zeroed.
            m_Data[m_Position >> 3] |= static_cast<uint8_t>((value & BitMask(take)) << bitInByte);
            value >>= take;
            left -= take;
            m_Position += static_cast<uint64_t>(take);
        }
    }

private:
    uint8_t* m_Data;
    int m_Bits;
    uint64_t m_Position = 0;
};

// Reads values of a fixed bit size (at most 32); the caller has checked that the stream of size
// bytes holds them.
class BitReader
{
public:
    // Reading can start at any item: item 3 of a 10-bit stream starts at bit 30, which is bit 6 of
    // byte 3.
    BitReader(const uint8_t* data, size_t size, int bits, uint64_t firstItem)
        : m_Data(data), m_Size(size), m_Bits(bits), m_Position(firstItem * static_cast<uint64_t>(bits))
    {
    }
    uint32_t Read()
    {
        const uint64_t byte = m_Position >> 3;
        const int bitInByte = static_cast<int>(m_Position & 7);
        uint64_t value = 0;
        // The quick path loads eight bytes at once, so it is taken only while that many remain
        // from the current byte on.
        if (byte + 8 <= m_Size)
        {
            // The eight bytes from the value's first one hold all of its bits (7 + 32 < 64), in
            // the stream's order: lower bytes are lower bits.
            const uint8_t* at = m_Data + byte;
            uint64_t word = 0;
            for (int i = 7; i >= 0; --i)
                word = (word << 8) | at[i];
            value = (word >> bitInByte) & BitMask(m_Bits);
            m_Position += static_cast<uint64_t>(m_Bits);
            return static_cast<uint32_t>(value);
        }
        int got = 0;
        // Near the end of the stream the value is gathered byte by byte, so nothing past the last
        // byte is read. A size of zero bits reads nothing and gives 0.
        while (got < m_Bits)
        {
            const int bit = static_cast<int>(m_Position & 7);
            const int take = std::min(8 - bit, m_Bits - got);
            value |= ((static_cast<uint64_t>(m_Data[m_Position >> 3]) >> bit) & BitMask(take)) << got;
            got += take;
            m_Position += static_cast<uint64_t>(take);
        }
        return static_cast<uint32_t>(value);
    }

private:
    const uint8_t* m_Data;
    size_t m_Size;
    int m_Bits;
    uint64_t m_Position;
};

// Rounds up to whole bytes: three 10-bit values are 30 bits and take 4 bytes. The product is taken
// in 64 bits so that large counts do not wrap.
size_t StreamBytes(uint64_t items, int bits)
{
    return static_cast<size_t>((items * static_cast<uint64_t>(bits) + 7) / 8);
}

// The bits needed to hold the value: 0 needs none, 5 needs three and 255 needs eight.
int BitsOf(uint32_t value)
{
    int bits = 0;
    while (value != 0)
    {
        ++bits;
        value >>= 1;
    }
    return bits;
}

// Makes two passes, one to find the largest value and so the bit size, one to write. Values of 3,
// 9 and 4 take four bits each.
template <typename T> void EncodeIntegerValues(PackedBitVector& vector, const T* values, size_t count)
{
    vector.m_NumItems = static_cast<uint32_t>(count);
    vector.m_BitSize = 0;
    vector.m_Data.clear();
    if (count == 0)
        return;
    uint32_t largest = 0;
    for (size_t i = 0; i < count; ++i)
        largest = std::max<uint32_t>(largest, values[i]);
    const int bits = BitsOf(largest);
    vector.m_BitSize = static_cast<uint8_t>(bits);
    vector.m_Data.resize_initialized(StreamBytes(count, bits), 0);
    // When all values are zero the count alone describes them, and no bytes are stored.
    if (bits == 0)
        return;
    BitWriter writer(vector.m_Data.data(), bits);
    for (size_t i = 0; i < count; ++i)
        writer.Write(values[i]);
}

// The output needs room for m_NumItems values. The stream's size is checked before the first read,
// so on failure the output is untouched.
template <typename T> bool DecodeIntegerValues(const PackedBitVector& vector, T* output)
{
    if (!vector.HoldsItems())
        return false;
    BitReader reader(vector.m_Data.data(), vector.m_Data.size(), vector.m_BitSize, 0);
    for (uint32_t i = 0; i < vector.m_NumItems; ++i)
        output[i] = static_cast<T>(reader.Read());
    return true;
}

// The z of a normal or tangent from its quantised x and y: the positive root when x² + y² <= 1;
// past that, quantisation has left the unit circle and the direction in the xy plane is kept.
void RebuildZ(float& x, float& y, float& z)
{
    // With x = 0.6 and y = 0 this leaves 0.64, so z is 0.8.
    const float zSquared = 1.0f - x * x - y * y;
    if (zSquared >= 0.0f)
    {
        z = std::sqrt(zSquared);
        return;
    }
    // The length is above 1 here, so the division is sound: x = y = 1 becomes about 0.707 each
    // with z = 0.
    const float length = std::sqrt(x * x + y * y);
    x /= length;
    y /= length;
    z = 0.0f;
}

// Converts one channel of whatever format into tightly packed floats. The output must hold vertex
// count times dimension floats. A missing channel or a dimension outside 1..4 gives false; a mesh
// without vertices gives true and writes nothing.
bool CopyChannelAsFloat32(const VertexData& vertexData, int channel, float* output, int dimension)
{
    if (!vertexData.HasChannel(channel) || dimension <= 0 || dimension > 4)
        return false;
    const uint32_t count = vertexData.GetVertexCount();
    if (count == 0)
        return true;
    VertexData view;
    // The view lays a single float channel over the caller's output, so the channel copy below
    // writes straight into it.
    view.InitChannelView(reinterpret_cast<uint8_t*>(output), count, channel,
                         ChannelFormat{kChannelFormatFloat, static_cast<uint8_t>(dimension)});
    // Components that the copy does not fill then read as zero.
    std::memset(output, 0, count * static_cast<size_t>(dimension) * sizeof(float));
    CopyVertexChannels(count, 1u << channel, vertexData, view);
    return true;
}

// Where a channel's values go in the new vertex data. A null pointer tells the decoder to skip the
// channel.
struct ChannelTarget
{
    uint8_t* at = nullptr;
    uint32_t stride = 0;
};

ChannelTarget Target(VertexData& vertexData, int channel)
{
    ChannelTarget target;
    target.at = vertexData.GetChannelPointer(channel, 0, target.stride);
    return target;
}

// The stride is in bytes and the target must not be null; callers test it first. Copying bytes
// puts no demand on the alignment of the address.
void StoreFloats(const ChannelTarget& target, uint32_t vertex, const float* values, int count)
{
    std::memcpy(target.at + static_cast<size_t>(vertex) * target.stride, values, sizeof(float) * count);
}
} // namespace

PackedBitVector::PackedBitVector(PackedBitVectorKind kind)
    : m_NumItems(0), m_Range(0.0f), m_Start(0.0f), m_Data(kMemVertexData), m_BitSize(0), m_Kind(kind)
{
}

// The kind is kept, because it belongs to the stream's role and not to its contents.
void PackedBitVector::Clear()
{
    m_NumItems = 0;
    m_Range = 0.0f;
    m_Start = 0.0f;
    m_Data.clear();
    m_BitSize = 0;
}

// The size limit guards BitReader, and the byte count guards its reads. A zero-bit stream passes
// with any item count, so callers that allocate by count need a limit of their own.
bool PackedBitVector::HoldsItems() const
{
    return m_BitSize <= kMaxStoredBits && m_Data.size() >= StreamBytes(m_NumItems, m_BitSize);
}

// Reads chunkCount groups of valuesPerChunk adjacent floats, the groups chunkStride bytes apart,
// so values can be taken straight from interleaved vertices. Each becomes a code from 0 to 2^bits
// - 1 across the range. For values from 0 to 10 in 8 bits, 4 becomes 0.4 * 255 + 0.5 = 102.5,
// stored as 102.
void PackedBitVector::EncodeFloats(const float* values, int valuesPerChunk, size_t chunkStride, size_t chunkCount,
                                   int bitSize, bool adjust)
{
    const size_t perChunk = valuesPerChunk > 0 ? static_cast<size_t>(valuesPerChunk) : 0;
    auto valueAt = [&](size_t chunk, size_t k)
    {
        const uint8_t* at = reinterpret_cast<const uint8_t*>(values) + chunk * chunkStride;
        float value;
        std::memcpy(&value, at + k * sizeof(float), sizeof(float));
        return value;
    };
    float minimum = std::numeric_limits<float>::infinity();
    float maximum = -std::numeric_limits<float>::infinity();
    for (size_t chunk = 0; chunk < chunkCount; ++chunk)
        for (size_t k = 0; k < perChunk; ++k)
        {
            const float value = valueAt(chunk, k);
            minimum = std::min(minimum, value);
            maximum = std::max(maximum, value);
        }
    m_Range = maximum - minimum;
    int bits = bitSize;
    // Adjusting keeps the step between codes about the same whatever the range: 10 bits become 12
    // for a range of 4, and 8 for a range of 0.25.
    if (m_Range > 0.0f && adjust)
    {
        // An infinite range needs the most bits there are; clamping first keeps the sum an int.
        const double extra = std::ceil(std::log2(static_cast<double>(m_Range)));
        bits += static_cast<int>(std::min(std::max(extra, -64.0), 64.0));
    }
    bits = std::max(0, std::min(bits, kMaxFloatBits));
    // Equal values need no codes, since decoding gives the start value for each of them.
    if (minimum == maximum)
        bits = 0;
    m_Start = minimum;
    m_NumItems = static_cast<uint32_t>(perChunk * chunkCount);
    m_BitSize = static_cast<uint8_t>(bits);
    m_Data.clear();
    m_Data.resize_initialized(StreamBytes(m_NumItems, bits), 0);
    if (bits == 0)
        return;
    const uint32_t most = static_cast<uint32_t>(BitMask(bits));
    const float inverse = m_Range > 0.0f ? 1.0f / m_Range : 0.0f;
    BitWriter writer(m_Data.data(), bits);
    for (size_t chunk = 0; chunk < chunkCount; ++chunk)
        for (size_t k = 0; k < perChunk; ++k)
        {
            const float unit = Clamp01((valueAt(chunk, k) - m_Start) * inverse);
            // In float, the top values of 24 bits round up past the largest code.
            const uint32_t q = static_cast<uint32_t>(static_cast<float>(most) * unit + 0.5f);
            writer.Write(std::min(q, most));
        }
}

// Fills chunks in the same layout EncodeFloats reads. firstValue counts single values, not chunks.
// A negative chunkCount asks for as many whole chunks as the stream's item count gives.
bool PackedBitVector::DecodeFloats(float* output, int valuesPerChunk, size_t chunkStride, uint32_t firstValue,
                                   int64_t chunkCount) const
{
    if (!HoldsItems() || valuesPerChunk < 0)
        return false;
    const uint64_t perChunk = static_cast<uint64_t>(valuesPerChunk);
    uint64_t chunks = 0;
    if (chunkCount >= 0)
        chunks = static_cast<uint64_t>(chunkCount);
    else if (perChunk != 0)
        chunks = m_NumItems / perChunk;
    // This is checked before the first write, so a request past the end leaves the output
    // unchanged.
    if (static_cast<uint64_t>(firstValue) + chunks * perChunk > m_NumItems)
        return false;
    // With zero bits the mask is 0 and would be a division by zero; the codes then read as 0, so
    // the scale has no effect.
    const double scale = m_BitSize == 0 ? static_cast<double>(m_Range)
                                        : static_cast<double>(m_Range) / static_cast<double>(BitMask(m_BitSize));
    BitReader reader(m_Data.data(), m_Data.size(), m_BitSize, firstValue);
    uint8_t* chunkAt = reinterpret_cast<uint8_t*>(output);
    for (uint64_t chunk = 0; chunk < chunks; ++chunk, chunkAt += chunkStride)
        for (uint64_t k = 0; k < perChunk; ++k)
        {
            // Code 102 of an 8-bit stream with start 0 and range 10 gives 102 * 10 / 255 = 4.
            const float value = static_cast<float>(scale * reader.Read() + m_Start);
            std::memcpy(chunkAt + k * sizeof(float), &value, sizeof(float));
        }
    return true;
}

void PackedBitVector::EncodeIntegers(const uint32_t* values, size_t count)
{
    EncodeIntegerValues(*this, values, count);
}

void PackedBitVector::EncodeIntegers(const uint16_t* values, size_t count)
{
    EncodeIntegerValues(*this, values, count);
}

bool PackedBitVector::DecodeIntegers(uint32_t* output) const
{
    return DecodeIntegerValues(*this, output);
}

// Values above 65535 lose their upper bits here.
bool PackedBitVector::DecodeIntegers(uint16_t* output) const
{
    return DecodeIntegerValues(*this, output);
}

bool CopyTexCoordsAsFloat32(const VertexData& vertexData, int set, float* output, int dimension)
{
    // A set outside 0..3 would add up to some other channel's number.
    if (set < 0 || set > 3)
        return false;
    return CopyChannelAsFloat32(vertexData, kShaderChannelTexCoord0 + set, output, dimension);
}

bool CopyColorsAsFloat32(const VertexData& vertexData, float* output)
{
    return CopyChannelAsFloat32(vertexData, kShaderChannelColor, output, 4);
}

DecompressedMesh::DecompressedMesh() : indices(kMemVertexData), skin(kMemVertexData) {}

// The kinds are fixed here for the record's life: measured quantities are floats, while signs,
// weights, bone indices and triangles are integers.
CompressedMesh::CompressedMesh()
    : m_Vertices(kPackedFloats), m_UV(kPackedFloats), m_Normals(kPackedFloats), m_Tangents(kPackedFloats),
      m_Weights(kPackedIntegers), m_NormalSigns(kPackedIntegers), m_TangentSigns(kPackedIntegers),
      m_FloatColors(kPackedFloats), m_BoneIndices(kPackedIntegers), m_Triangles(kPackedIntegers), m_UVInfo(0)
{
}

void CompressedMesh::Clear()
{
    for (PackedBitVector* vector : {&m_Vertices, &m_UV, &m_Normals, &m_Tangents, &m_Weights, &m_NormalSigns,
                                    &m_TangentSigns, &m_FloatColors, &m_BoneIndices, &m_Triangles})
        vector->Clear();
    m_UVInfo = 0;
}

// Checks the counts against the vertex count. For 100 vertices there are 300 position values, 200
// normal values with 100 signs, 200 tangent values with 200 signs, and 400 colour values; apart
// from positions each may be absent. Texture coordinates and skin are checked elsewhere.
bool CompressedMesh::IsConsistent() const
{
    if (m_Vertices.m_NumItems % 3 != 0)
        return false;
    const uint64_t vertices = m_Vertices.m_NumItems / 3;
    if (m_Normals.m_NumItems != 0 && (m_Normals.m_NumItems != 2 * vertices || m_NormalSigns.m_NumItems != vertices))
        return false;
    if (m_Tangents.m_NumItems != 0 &&
        (m_Tangents.m_NumItems != 2 * vertices || m_TangentSigns.m_NumItems != 2 * vertices))
        return false;
    return m_FloatColors.m_NumItems == 0 || m_FloatColors.m_NumItems == 4 * vertices;
}

// Encodes the channels that the source has and leaves the other streams empty, which is how
// Decompress knows they are absent. The record is cleared first so that nothing from earlier
// contents survives.
void CompressedMesh::Compress(const CompressedMeshSource& source, const MeshCompressionBits& bits)
{
    Clear();
    VertexData empty;
    // A source without vertex data is treated as one with no vertices.
    const VertexData& vertexData = source.vertexData != nullptr ? *source.vertexData : empty;
    const uint32_t vertexCount = vertexData.GetVertexCount();
    dynamic_array<float> scratch(kMemTempAlloc);

    uint32_t stride = 0;
    const uint8_t* positions = vertexData.GetChannelPointer(kShaderChannelVertex, 0, stride);
    const ChannelInfo& position = vertexData.GetChannel(kShaderChannelVertex);
    // Float positions are encoded in place from the vertex buffer; the stride steps over other
    // channels and any fourth component.
    if (positions != nullptr && position.format == kChannelFormatFloat && position.dimension >= 3)
        m_Vertices.EncodeFloats(reinterpret_cast<const float*>(positions), 3, stride, vertexCount, bits.positions,
                                false);
    else
    {
        // Positions of another format go through floats first; a mesh without them stores none.
        scratch.resize_uninitialized(static_cast<size_t>(vertexCount) * 3);
        const bool has = CopyChannelAsFloat32(vertexData, kShaderChannelVertex, scratch.data(), 3);
        m_Vertices.EncodeFloats(scratch.data(), 3, 3 * sizeof(float), has ? vertexCount : 0, bits.positions, false);
    }

    m_Triangles.EncodeIntegers(source.indices, source.indices != nullptr ? source.indexCount : 0);

    dynamic_array<float> uv(kMemTempAlloc);
    for (int set = 0; set < 4; ++set)
    {
        const int dimension = vertexData.GetChannel(kShaderChannelTexCoord0 + set).dimension;
        if (dimension == 0 || dimension > 4)
            continue;
        // A two-component set 0 gives 5 and a three-component set 1 gives 6 in the next four bits,
        // together 0x65.
        m_UVInfo |= ((static_cast<uint32_t>(dimension) - 1) | kTexCoordPresent) << (4 * set);
        // Each set is appended whole after the one before it, the order in which the decoder
        // advances through the stream.
        const size_t at = uv.size();
        uv.resize_uninitialized(at + static_cast<size_t>(vertexCount) * dimension);
        CopyTexCoordsAsFloat32(vertexData, set, uv.data() + at, dimension);
    }
    // All sets are encoded as one chunk, so they share one start, range and bit size.
    if (!uv.empty())
        m_UV.EncodeFloats(uv.data(), static_cast<int>(uv.size()), sizeof(float), 1, bits.texCoords, true);

    dynamic_array<uint32_t> signs(kMemTempAlloc);
    if (vertexData.HasChannel(kShaderChannelNormal))
    {
        scratch.resize_uninitialized(static_cast<size_t>(vertexCount) * 3);
        CopyChannelAsFloat32(vertexData, kShaderChannelNormal, scratch.data(), 3);
        signs.resize_uninitialized(vertexCount);
        for (uint32_t v = 0; v < vertexCount; ++v)
        {
            // The sign is read before the compaction below can overwrite it. Packing three floats
            // into two in place works because the write position never passes the values still to
            // be read.
            signs[v] = scratch[3 * v + 2] > 0.0f ? 1u : 0u;
            scratch[2 * v] = scratch[3 * v];
            scratch[2 * v + 1] = scratch[3 * v + 1];
        }
        // Only x and y are stored; z comes back from the unit length and its sign.
        m_Normals.EncodeFloats(scratch.data(), 2, 2 * sizeof(float), vertexCount, bits.normals, false);
        m_NormalSigns.EncodeIntegers(signs.data(), signs.size());
    }
    if (vertexData.HasChannel(kShaderChannelTangent))
    {
        scratch.resize_uninitialized(static_cast<size_t>(vertexCount) * 4);
        CopyChannelAsFloat32(vertexData, kShaderChannelTangent, scratch.data(), 4);
        signs.resize_uninitialized(static_cast<size_t>(vertexCount) * 2);
        for (uint32_t v = 0; v < vertexCount; ++v)
        {
            // A tangent has two signs, one for z and one for w, which is decoded as 1 or -1.
            signs[2 * v] = scratch[4 * v + 2] > 0.0f ? 1u : 0u;
            signs[2 * v + 1] = scratch[4 * v + 3] > 0.0f ? 1u : 0u;
            scratch[2 * v] = scratch[4 * v];
            scratch[2 * v + 1] = scratch[4 * v + 1];
        }
        m_Tangents.EncodeFloats(scratch.data(), 2, 2 * sizeof(float), vertexCount, bits.normals, false);
        m_TangentSigns.EncodeIntegers(signs.data(), signs.size());
    }
    if (vertexData.HasChannel(kShaderChannelColor))
    {
        scratch.resize_uninitialized(static_cast<size_t>(vertexCount) * 4);
        CopyColorsAsFloat32(vertexData, scratch.data());
        m_FloatColors.EncodeFloats(scratch.data(), 4, 4 * sizeof(float), vertexCount, bits.colors, false);
    }

    // Skin entries beyond the vertex count are ignored, and vertices beyond the skin get no
    // weights stored.
    const size_t skinned = source.skin != nullptr ? std::min<size_t>(source.skinCount, vertexCount) : 0;
    if (skinned != 0)
    {
        dynamic_array<uint32_t> weights(kMemTempAlloc);
        dynamic_array<uint32_t> bones(kMemTempAlloc);
        for (size_t v = 0; v < skinned; ++v)
        {
            const BoneWeights4& influence = source.skin[v];
            // The weights after the last non-zero one are not stored.
            int used = 4;
            // At least one weight is kept, so the correction further down has a value to add to.
            while (used > 1 && influence.weight[used - 1] == 0.0f)
                --used;
            uint32_t total = 0;
            // At most three weights are stored, fewer when the sum reaches 31 early. A single
            // weight of 1.0 is stored as 31 and ends the vertex at once.
            for (int slot = 0; slot < 3 && slot < used && total <= kWeightUnits - 1; ++slot)
            {
                // Clamped only so that a negative, huge or not-a-number weight still converts.
                const uint32_t weight = static_cast<uint32_t>(
                    Clamp(influence.weight[slot] * static_cast<float>(kWeightUnits), 0.0f, kLargestStoredWeight));
                weights.push_back(weight);
                bones.push_back(static_cast<uint32_t>(influence.boneIndex[slot]));
                total += weight;
            }
            // Weights 0.5, 0.3 and 0.2 truncate to 15, 9 and 6, a total of 30, so the last becomes
            // 7. Weights 0.4, 0.3, 0.2 and 0.1 store 12, 9 and 6 and a fourth bone index.
            if (total <= kWeightUnits - 1)
            {
                // Four bones: the decoder implies the last weight. Fewer: the last stored weight
                // takes what truncation lost, so the vertex sums to one.
                if (used == 4)
                    bones.push_back(static_cast<uint32_t>(influence.boneIndex[3]));
                else
                    weights.back() += kWeightUnits - total;
            }
        }
        m_Weights.EncodeIntegers(weights.data(), weights.size());
        m_BoneIndices.EncodeIntegers(bones.data(), bones.size());
    }
}

namespace
{
// The skin the weights walk gives; false when the walk leaves the vertices or the bone indices.
bool WalkWeights(const CompressedMesh& record, uint32_t vertexCount, dynamic_array<BoneWeights4>& skin)
{
    const PackedBitVector& weights = record.m_Weights;
    const PackedBitVector& bones = record.m_BoneIndices;
    // Vertices that the stream does not reach keep zero weights and bone 0.
    skin.resize_initialized(vertexCount, BoneWeights4{});
    BitReader weightReader(weights.m_Data.data(), weights.m_Data.size(), weights.m_BitSize, 0);
    BitReader boneReader(bones.m_Data.data(), bones.m_Data.size(), bones.m_BitSize, 0);
    uint32_t vertex = 0;
    int slot = 0;
    uint32_t bone = 0;
    uint64_t total = 0;
    // Weights and bone indices advance separately, because a vertex with four bones stores one
    // more index than weights.
    auto nextBone = [&](int32_t& out)
    {
        if (bone >= bones.m_NumItems)
            return false;
        out = static_cast<int32_t>(boneReader.Read());
        ++bone;
        return true;
    };
    for (uint32_t k = 0; k < weights.m_NumItems; ++k)
    {
        // Weights left over after the last vertex mean the record is inconsistent.
        if (vertex >= vertexCount)
            return false;
        BoneWeights4& influence = skin[vertex];
        const uint32_t weight = weightReader.Read();
        influence.weight[slot] = static_cast<float>(weight / 31.0);
        if (!nextBone(influence.boneIndex[slot]))
            return false;
        total += weight;
        // A full sum ends the vertex, whichever slot it is reached in.
        if (total >= kWeightUnits)
        {
            for (int rest = slot + 1; rest < 4; ++rest)
            {
                influence.weight[rest] = 0.0f;
                influence.boneIndex[rest] = 0;
            }
        }
        else if (slot == 2)
        {
            // The third weight left the sum short, so the fourth takes the rest: after 12, 9 and 6
            // it is 4 / 31, about 0.129. Its bone index follows in the bone stream.
            influence.weight[3] = static_cast<float>((kWeightUnits - total) / 31.0);
            if (!nextBone(influence.boneIndex[3]))
                return false;
        }
        else
        {
            ++slot;
            continue;
        }
        ++vertex;
        slot = 0;
        total = 0;
    }
    return true;
}

// The record breaks none of the decoder's checks beyond the consistent counts.
bool HoldsWhatItClaims(const CompressedMesh& record, uint32_t texCoordDimensions[4])
{
    // This has to come before any decoding, since BitReader does no bounds check of its own.
    for (const PackedBitVector* vector : {&record.m_Vertices, &record.m_UV, &record.m_Normals, &record.m_Tangents,
                                          &record.m_Weights, &record.m_NormalSigns, &record.m_TangentSigns,
                                          &record.m_FloatColors, &record.m_BoneIndices, &record.m_Triangles})
    {
        if (!vector->HoldsItems())
            return false;
    }
    const uint64_t vertexCount = record.m_Vertices.m_NumItems / 3;
    if (vertexCount > kMaxCompressedVertexCount || record.m_Triangles.m_NumItems > kMaxCompressedIndexCount)
        return false;
    uint64_t texCoordValues = 0;
    if (record.m_UVInfo != 0)
    {
        for (int set = 0; set < 4; ++set)
        {
            // From 0x65, set 0 gives 5, so two components, and set 1 gives 6, so three.
            const uint32_t nibble = (record.m_UVInfo >> (4 * set)) & 0xF;
            texCoordDimensions[set] = (nibble & kTexCoordPresent) != 0 ? (nibble & 3) + 1 : 0;
            texCoordValues += vertexCount * texCoordDimensions[set];
        }
        // The sets must account for exactly the values stored, or later sets would be read from
        // the wrong place.
        return texCoordValues == record.m_UV.m_NumItems;
    }
    // Older records: one set of two components, or two sets one after the other.
    const uint64_t uvValues = record.m_UV.m_NumItems;
    // With 100 vertices, 200 values are one set and 400 are two; other non-zero counts are
    // refused.
    texCoordDimensions[0] = uvValues != 0 ? 2 : 0;
    texCoordDimensions[1] = uvValues == 4 * vertexCount && uvValues != 0 ? 2 : 0;
    texCoordDimensions[2] = texCoordDimensions[3] = 0;
    return uvValues == 0 || uvValues == 2 * vertexCount || uvValues == 4 * vertexCount;
}
} // namespace

// Decodes into a local result that is swapped out at the end, so on failure the output keeps what
// it had. The instance id is used only for the error message.
bool CompressedMesh::Decompress(const uint32_t streamLayout[kMaxVertexStreams], DecompressedMesh& output,
                                int32_t instanceId) const
{
    uint32_t texCoordDimensions[4] = {0, 0, 0, 0};
    const uint32_t vertexCount = m_Vertices.m_NumItems / 3;
    DecompressedMesh decoded;
    // The order of the tests matters: WalkWeights reads both streams unchecked and may run only
    // after their sizes have been verified.
    if (!IsConsistent() || !HoldsWhatItClaims(*this, texCoordDimensions) ||
        (m_Weights.m_NumItems != 0 && !WalkWeights(*this, vertexCount, decoded.skin)))
    {
        ErrorStringObject("Corrupt compressed mesh", instanceId);
        return false;
    }

    decoded.indices.resize_uninitialized(m_Triangles.m_NumItems);
    // The result can be ignored, because the stream has already been checked.
    m_Triangles.DecodeIntegers(decoded.indices.data());

    ChannelFormat formats[kShaderChannelCount];
    // A local copy is taken because the texture coordinate dimensions and the colour format are
    // changed for this mesh.
    std::copy(kDefaultChannelFormats, kDefaultChannelFormats + kShaderChannelCount, formats);
    uint32_t channels = 0;
    if (m_Vertices.m_NumItems != 0)
        channels |= 1u << kShaderChannelVertex;
    if (m_Normals.m_NumItems != 0)
        channels |= 1u << kShaderChannelNormal;
    for (int set = 0; set < 4; ++set)
    {
        if (texCoordDimensions[set] == 0)
            continue;
        channels |= 1u << (kShaderChannelTexCoord0 + set);
        formats[kShaderChannelTexCoord0 + set].dimension = static_cast<uint8_t>(texCoordDimensions[set]);
    }
    if (m_Tangents.m_NumItems != 0)
        channels |= 1u << kShaderChannelTangent;
    // The start and range give the bounds without decoding. Colours within 0..1 fit the four-byte
    // format; others stay floats so that they are not cut off.
    const bool colorBytes = 0.0f <= m_FloatColors.m_Start && m_FloatColors.m_Start + m_FloatColors.m_Range <= 1.0f;
    if (m_FloatColors.m_NumItems != 0)
    {
        channels |= 1u << kShaderChannelColor;
        formats[kShaderChannelColor] =
            colorBytes ? ChannelFormat{kChannelFormatColor, 4} : ChannelFormat{kChannelFormatFloat, 4};
    }
    VertexData& vertexData = decoded.vertexData;
    // The channels and formats must be settled by now, since the targets below point into the
    // memory laid out here.
    vertexData.Resize(vertexCount, channels, ~channels, streamLayout, formats);

    ChannelTarget target = Target(vertexData, kShaderChannelVertex);
    if (target.at != nullptr)
        m_Vertices.DecodeFloats(reinterpret_cast<float*>(target.at), 3, target.stride, 0, vertexCount);

    uint32_t firstValue = 0;
    for (int set = 0; set < 4; ++set)
    {
        const uint32_t dimension = texCoordDimensions[set];
        if (dimension == 0)
            continue;
        target = Target(vertexData, kShaderChannelTexCoord0 + set);
        if (target.at != nullptr)
            m_UV.DecodeFloats(reinterpret_cast<float*>(target.at), static_cast<int>(dimension), target.stride,
                              firstValue, vertexCount);
        // The position moves on even if the set had no target, so the next set still starts at its
        // own values.
        firstValue += vertexCount * dimension;
    }

    dynamic_array<float> values(kMemTempAlloc);
    dynamic_array<uint32_t> signs(kMemTempAlloc);
    target = Target(vertexData, kShaderChannelNormal);
    if (target.at != nullptr)
    {
        values.resize_uninitialized(static_cast<size_t>(vertexCount) * 2);
        signs.resize_uninitialized(vertexCount);
        m_Normals.DecodeFloats(values.data(), 2, 2 * sizeof(float), 0, vertexCount);
        m_NormalSigns.DecodeIntegers(signs.data());
        for (uint32_t v = 0; v < vertexCount; ++v)
        {
            float normal[3] = {values[2 * v], values[2 * v + 1], 0.0f};
            // This may also shorten x and y, so all three components are stored from the array.
            RebuildZ(normal[0], normal[1], normal[2]);
            if (signs[v] == 0)
                normal[2] = -normal[2];
            StoreFloats(target, v, normal, 3);
        }
    }
    target = Target(vertexData, kShaderChannelTangent);
    if (target.at != nullptr)
    {
        values.resize_uninitialized(static_cast<size_t>(vertexCount) * 2);
        signs.resize_uninitialized(static_cast<size_t>(vertexCount) * 2);
        m_Tangents.DecodeFloats(values.data(), 2, 2 * sizeof(float), 0, vertexCount);
        m_TangentSigns.DecodeIntegers(signs.data());
        for (uint32_t v = 0; v < vertexCount; ++v)
        {
            float tangent[4] = {values[2 * v], values[2 * v + 1], 0.0f, 0.0f};
            RebuildZ(tangent[0], tangent[1], tangent[2]);
            if (signs[2 * v] == 0)
                tangent[2] = -tangent[2];
            // The w sign is the second of each pair, as Compress wrote them.
            tangent[3] = signs[2 * v + 1] != 0 ? 1.0f : -1.0f;
            StoreFloats(target, v, tangent, 4);
        }
    }
    target = Target(vertexData, kShaderChannelColor);
    if (target.at != nullptr)
    {
        values.resize_uninitialized(static_cast<size_t>(vertexCount) * 4);
        m_FloatColors.DecodeFloats(values.data(), 4, 4 * sizeof(float), 0, vertexCount);
        for (uint32_t v = 0; v < vertexCount; ++v)
        {
            if (colorBytes)
            {
                // Byte colours are written one component at a time at the vertex's byte offset.
                uint8_t* color = target.at + static_cast<size_t>(v) * target.stride;
                for (int c = 0; c < 4; ++c)
                    color[c] = NormalizedToByte(values[4 * v + c]);
            }
            else
                StoreFloats(target, v, values.data() + 4 * v, 4);
        }
    }

    output.vertexData.Swap(decoded.vertexData);
    output.indices.swap(decoded.indices);
    output.skin.swap(decoded.skin);
    return true;
}

// The source only borrows the mesh's arrays, so the mesh must stay unchanged until the call
// returns.
void CompressedMesh::Compress(const Mesh& mesh, const MeshCompressionBits& bits)
{
    const SharedMeshContents& contents = mesh.GetContents();
    CompressedMeshSource source;
    source.vertexData = &contents.vertexData;
    source.indices = contents.GetIndices();
    source.indexCount = contents.GetIndexCount();
    source.skin = contents.skin.data();
    source.skinCount = contents.skin.size();
    Compress(source, bits);
}

bool CompressedMesh::Decompress(Mesh& mesh) const
{
    // The layout is the mesh's choice as it stands, before the skin read here changes it.
    uint32_t layout[kMaxVertexStreams];
    mesh.GetStreamsLayout(layout);
    DecompressedMesh decoded;
    if (!Decompress(layout, decoded, mesh.GetInstanceID()))
        return false;

    // Write access is asked for only after decoding succeeded, so a corrupt record leaves the mesh
    // as it was.
    SharedMeshContents& contents = mesh.GetWritableContents();
    // The label goes onto the decoded data before the swap, so the mesh's new vertex data carries
    // the same owner as the old.
    decoded.vertexData.SetOwnerLabel(contents.vertexData.GetOwnerLabel());
    contents.vertexData.Swap(decoded.vertexData);
    const uint8_t* indexBytes = reinterpret_cast<const uint8_t*>(decoded.indices.data());
    // The index buffer is kept as bytes: three 16-bit indices take six.
    contents.indexBuffer.assign(indexBytes, indexBytes + decoded.indices.size() * sizeof(uint16_t));
    const uint32_t vertexCount = contents.vertexData.GetVertexCount();
    // A record without a skin does not remove one the mesh already has; that skin is only resized
    // to the new vertex count.
    if (!decoded.skin.empty())
        contents.skin.swap(decoded.skin);
    else if (!contents.skin.empty())
        contents.skin.resize_initialized(vertexCount, BoneWeights4{}, true);
    // The reduced skins were made from the previous skin, so they are dropped.
    contents.skin2Cache.clear();
    contents.skin1Cache.clear();
    // The colours just decoded are not in device order, so the old flag is cleared before the
    // conversion is asked for.
    mesh.SetFlagBits(kMeshColorsInDeviceOrder, false);
    mesh.ApplyDeviceColorOrder(true);
    // The position channel is always reported as changed, even when the decoded data has none.
    mesh.MarkModified(contents.vertexData.GetChannelMask() | (1u << kShaderChannelVertex), true);
    return true;
}
