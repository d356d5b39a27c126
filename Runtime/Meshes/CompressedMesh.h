#pragma once
// The compressed form of a mesh: every vertex attribute, the skin weights and the 16-bit triangle
// indices quantised into bit-packed arrays (PackedBitVector), with the encoder that fills the
// record from a mesh's contents and the decoder that rebuilds them.
//
// PackedBitVector: value i occupies bits [i x bits, (i + 1) x bits) of the stream, stream bit b
// being bit (b mod 8) of byte b / 8, least significant bit first; the data is
// ceil(items x bits / 8) bytes with the spare bits of the last byte zero. The float kind also
// keeps the start (minimum) and range of its values: q stands for start + q x range / (2^bits - 1),
// computed in double precision. Stored form "PackedBitVector": "m_NumItems" (unsigned int), for the
// float kind "m_Range" and "m_Start" (float), "m_Data" (vector of UInt8, aligned), "m_BitSize"
// (UInt8, aligned).
//
// CompressedMesh, stored as "CompressedMesh" with its fields in this order: "m_Vertices" (float, x y
// z a vertex), "m_UV" (float, the present texture-coordinate sets one after the other), "m_Normals"
// and "m_Tangents" (float, x y a vertex), "m_Weights" (integer, weights in 31sts), "m_NormalSigns"
// (z > 0 a vertex), "m_TangentSigns" (z > 0 and w > 0 a vertex), "m_FloatColors" (float, r g b a a
// vertex), "m_BoneIndices", "m_Triangles" (integer) and "m_UVInfo" (unsigned int: 4 bits per set k
// at bit 4k, bit 2 present, bits 0-1 dimension - 1; 0 in older records, which hold one or two
// sets of two components).
//
// The decoder trusts nothing it reads: besides the consistent counts (IsConsistent), a record must
// hold the bits its item counts claim with at most 32 bits a value, at most 65535 vertices (what 16-bit
// indices reach, and the most a mesh takes) and 2^24 indices, texture-coordinate values that
// match what m_UVInfo announces, and a weight walk that stays inside the vertices and the bone
// indices. Anything else is logged as "Corrupt compressed mesh" (with the mesh's instance id) and
// the output is not touched.
//
// With a mesh: Compress (mesh, bits) reads its vertex data (colours in their stored order, which
// the mesh's writer restores first), index buffer and skin. Decompress (mesh) decodes in the
// mesh's stream layout choice and only then unshares the mesh's contents and takes over the
// vertex data, index buffer and (when the record has weights) the skin, a skin it had resized to
// the new vertex count otherwise; it clears the colour-order flag, applies the device colour
// order to byte colours and marks vertices and indices changed. The other overloads work on
// plain arrays (tools, the fuzz target).
//
// Plain records, no lock: one thread at a time. Nothing throws.

#include "Runtime/Core/Containers/DynamicArray.h"
#include "Runtime/Meshes/SharedMeshContents.h"
#include "Runtime/Meshes/VertexData.h"

#include <cstddef>
#include <cstdint>

class Mesh;

// Bits for positions, normals and tangents, texture coordinates and colours at a compression level.
struct MeshCompressionBits
{
    int positions;
    int normals;
    int texCoords;
    int colors;
};
// Indexed by the mesh's compression level; level 0 is no compression (all -1, never used).
constexpr int kMeshCompressionLevelCount = 4;
extern const MeshCompressionBits kMeshCompressionBits[kMeshCompressionLevelCount];

enum PackedBitVectorKind : uint8_t
{
    kPackedIntegers = 0,
    kPackedFloats = 1,
};

class PackedBitVector
{
public:
    explicit PackedBitVector(PackedBitVectorKind kind = kPackedIntegers);

    static const char* GetTypeString() { return "PackedBitVector"; }

    // Quantises chunkCount x valuesPerChunk floats, each chunk's values read consecutively from
    // chunkStride-byte steps. With adjust, the bit size follows the range: + ceil(log2(range)).
    // Never above 24 bits; 0 bits when all values are equal.
    void EncodeFloats(const float* values, int valuesPerChunk, size_t chunkStride, size_t chunkCount, int bitSize,
                      bool adjust);
    // Writes chunkCount x valuesPerChunk values from item firstValue on, each chunk at chunkStride
    // bytes; chunkCount -1 takes items / valuesPerChunk chunks. False (nothing written) when the
    // items asked for are not all there or the stream does not hold them (HoldsItems).
    bool DecodeFloats(float* output, int valuesPerChunk, size_t chunkStride, uint32_t firstValue,
                      int64_t chunkCount = -1) const;

    // The bit size is that of the largest value; its low bits are stored.
    void EncodeIntegers(const uint32_t* values, size_t count);
    void EncodeIntegers(const uint16_t* values, size_t count);
    // All items (16-bit output keeps the low 16 bits); false, nothing written, unless HoldsItems.
    bool DecodeIntegers(uint32_t* output) const;
    bool DecodeIntegers(uint16_t* output) const;

    // At most 32 bits a value and enough data for every item.
    bool HoldsItems() const;

    void Clear();

    PackedBitVectorKind GetKind() const { return m_Kind; }

    template <typename TransferFunction> void Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(m_NumItems, "m_NumItems");
        if (m_Kind == kPackedFloats)
        {
            transfer.Transfer(m_Range, "m_Range");
            transfer.Transfer(m_Start, "m_Start");
        }
        transfer.Transfer(m_Data, "m_Data");
        transfer.Align();
        transfer.Transfer(m_BitSize, "m_BitSize");
        transfer.Align();
    }

    uint32_t m_NumItems;
    float m_Range;
    float m_Start;
    dynamic_array<uint8_t> m_Data;
    uint8_t m_BitSize;

private:
    PackedBitVectorKind m_Kind;
};

// What the encoder reads of a mesh: its vertex data, 16-bit indices and skin (empty, or one
// record per vertex).
struct CompressedMeshSource
{
    const VertexData* vertexData = nullptr;
    const uint16_t* indices = nullptr;
    size_t indexCount = 0;
    const BoneWeights4* skin = nullptr;
    size_t skinCount = 0;
};

// What the decoder rebuilds: the mesh takes it over whole (see the top of this file).
struct DecompressedMesh
{
    DecompressedMesh();

    VertexData vertexData;
    dynamic_array<uint16_t> indices;
    // Empty when the record holds no weights.
    dynamic_array<BoneWeights4> skin;
};

class CompressedMesh
{
public:
    CompressedMesh();

    static const char* GetTypeString() { return "CompressedMesh"; }

    // The attribute counts agree with the vertex count m_Vertices gives.
    bool IsConsistent() const;
    // Refills the record from the source.
    void Compress(const CompressedMeshSource& source, const MeshCompressionBits& bits);
    void Compress(const Mesh& mesh, const MeshCompressionBits& bits);
    // Rebuilds the contents into output, the vertex data in the given stream layout. False, with
    // "Corrupt compressed mesh" logged for instanceId and output untouched, for a record that is
    // inconsistent or breaks any of the checks at the top of this file.
    bool Decompress(const uint32_t streamLayout[kMaxVertexStreams], DecompressedMesh& output, int32_t instanceId) const;
    // The same into the mesh's contents; false (logged) with the mesh unchanged.
    bool Decompress(Mesh& mesh) const;
    // Every field empty (the record a plain mesh stores).
    void Clear();

    template <typename TransferFunction> void Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(m_Vertices, "m_Vertices");
        transfer.Transfer(m_UV, "m_UV");
        transfer.Transfer(m_Normals, "m_Normals");
        transfer.Transfer(m_Tangents, "m_Tangents");
        transfer.Transfer(m_Weights, "m_Weights");
        transfer.Transfer(m_NormalSigns, "m_NormalSigns");
        transfer.Transfer(m_TangentSigns, "m_TangentSigns");
        transfer.Transfer(m_FloatColors, "m_FloatColors");
        transfer.Transfer(m_BoneIndices, "m_BoneIndices");
        transfer.Transfer(m_Triangles, "m_Triangles");
        transfer.Transfer(m_UVInfo, "m_UVInfo");
    }

    PackedBitVector m_Vertices;
    PackedBitVector m_UV;
    PackedBitVector m_Normals;
    PackedBitVector m_Tangents;
    PackedBitVector m_Weights;
    PackedBitVector m_NormalSigns;
    PackedBitVector m_TangentSigns;
    PackedBitVector m_FloatColors;
    PackedBitVector m_BoneIndices;
    PackedBitVector m_Triangles;
    uint32_t m_UVInfo;
};

// A texture-coordinate set (0-3) as tightly packed floats, dimension of them a vertex, converted
// from the channel's format; false when the vertex data lacks the set.
bool CopyTexCoordsAsFloat32(const VertexData& vertexData, int set, float* output, int dimension);
// The colours as four floats a vertex (bytes divided by 255); false without colours.
bool CopyColorsAsFloat32(const VertexData& vertexData, float* output);
