/*
 * Tests the compressed form of a mesh from its bit streams up to whole meshes and their stored
 * bytes. PackedBitVector holds integers, or floats quantised over their range, at a fixed number
 * of bits each. CompressedMesh keeps one such vector per attribute, which Compress fills and
 * Decompress turns back into vertex data, indices and skin. Counts that disagree must be refused
 * before the output is touched. The small helpers turn vectors into plain lists, and several tests
 * build records by hand to reach cases that Compress would not produce.
 */
#include "Runtime/Meshes/CompressedMesh.h"

#include "Runtime/Core/Testing/ConsoleCapture.h"
#include "Runtime/Meshes/Testing/MeshTestSupport.h"
#include "Runtime/Meshes/Tests/VertexChannelTestSupport.h"
#include "Runtime/Player/Testing/SettingsTransferSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

// Named: the tests of this library build in one unit, beside other files' helpers.
namespace CompressedMeshTesting
{
// One bit per shader channel, as vertex data takes them in Resize and reports them in
// GetChannelMask.
const uint32_t kPosition = 1u << kShaderChannelVertex;
const uint32_t kNormal = 1u << kShaderChannelNormal;
const uint32_t kColor = 1u << kShaderChannelColor;
const uint32_t kUV0 = 1u << kShaderChannelTexCoord0;
const uint32_t kUV1 = 1u << kShaderChannelTexCoord1;
const uint32_t kUV2 = 1u << kShaderChannelTexCoord2;
const uint32_t kTangent = 1u << kShaderChannelTangent;

std::vector<uint8_t> Bytes(const PackedBitVector& vector)
{
    return std::vector<uint8_t>(vector.m_Data.begin(), vector.m_Data.end());
}

// Sized by the item count the vector claims. A refused decode fails the test but does not stop it,
// and the list is then all zeros.
std::vector<uint32_t> Integers(const PackedBitVector& vector)
{
    std::vector<uint32_t> values(vector.m_NumItems);
    EXPECT_TRUE(vector.DecodeIntegers(values.data()));
    return values;
}

std::vector<float> Floats(const PackedBitVector& vector)
{
    // One float per chunk from item 0 onward; with no chunk count given, everything is decoded.
    std::vector<float> values(vector.m_NumItems);
    EXPECT_TRUE(vector.DecodeFloats(values.data(), 1, sizeof(float), 0));
    return values;
}

// Encodes the whole list as a single chunk, so the stride plays no part. With adjust set, the bit
// size follows the range instead of being used as given.
PackedBitVector FloatsOf(std::vector<float> values, int bits, bool adjust = false)
{
    PackedBitVector vector(kPackedFloats);
    vector.EncodeFloats(values.data(), static_cast<int>(values.size()), sizeof(float), 1, bits, adjust);
    return vector;
}

// A weight of n 31sts as the decoder gives it.
float W(int n)
{
    // Divides as double and narrows once. The tests compare these values exactly, so another order
    // of rounding could differ in the last bit.
    return static_cast<float>(n / 31.0);
}

bool Decode(const CompressedMesh& record, DecompressedMesh& out, const uint32_t* layout = kSingleStreamLayout)
{
    return record.Decompress(layout, out, 0);
}

// Bits of the stream layout: values packed from bit 0 upward, straddling bytes, spare bits zero.
TEST(PackedBitVectorTest, IntegersPackLeastSignificantBitFirst)
{
    struct Case
    {
        std::vector<uint32_t> values;
        // The expected width, which is the fewest bits that hold the largest value: 1023 needs 10
        // and 7 needs 3.
        uint8_t bits;
        std::vector<uint8_t> bytes;
    };
    // In the second case 5 + (3 << 3) + (7 << 6) is 477, or 0x1DD, stored low byte first as DD 01.
    // Three zeros need no bits and no bytes, and only the item count tells how many there were.
    const Case cases[] = {
        // Value 1 of ten bits sits at stream bits 10-19: bits 2-7 of byte 1, bits 0-3 of byte 2.
        {{1, 1023}, 10, {0x01, 0xFC, 0x0F}},
        // 101, 011, 111: the last value straddles into byte 1.
        {{5, 3, 7}, 3, {0xDD, 0x01}},
        {{0, 0, 0}, 0, {}},
        {{1, 0, 1, 1, 0, 0, 0, 1, 1}, 1, {0x8D, 0x01}},
        {{0xFFFFFFFFu, 2}, 32, {0xFF, 0xFF, 0xFF, 0xFF, 0x02, 0x00, 0x00, 0x00}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.values.size());
        PackedBitVector vector;
        vector.EncodeIntegers(c.values.data(), c.values.size());
        EXPECT_EQ(c.values.size(), vector.m_NumItems);
        EXPECT_EQ(c.bits, vector.m_BitSize);
        EXPECT_EQ(c.bytes, Bytes(vector));
        EXPECT_EQ(c.values, Integers(vector));
    }

    // Streams long enough to be read a word at a time, with the last values in the final bytes:
    // every value of every bit size comes back.
    for (uint8_t bits = 1; bits <= 32; ++bits)
    {
        SCOPED_TRACE(static_cast<int>(bits));
        // Shifting a 32-bit value by 32 is undefined, so the full width is handled apart.
        const uint32_t most = bits == 32 ? 0xFFFFFFFFu : (1u << bits) - 1;
        std::vector<uint32_t> values;
        // A fixed start gives the same values on every run. The multiplication wraps around, which
        // is well defined for unsigned integers.
        uint32_t state = 12345;
        for (int i = 0; i < 41; ++i)
        {
            state = state * 1664525u + 1013904223u;
            // Item 20 is the largest value of the width, which forces the encoder to choose
            // exactly this bit size. The other values might all fit in fewer bits.
            values.push_back(i == 20 ? most : state & most);
        }
        PackedBitVector vector;
        vector.EncodeIntegers(values.data(), values.size());
        ASSERT_EQ(bits, vector.m_BitSize);
        EXPECT_EQ(values, Integers(vector));
    }

    PackedBitVector none;
    // The cast gives the null pointer an element type, which a bare nullptr lacks; other calls
    // here pass 16-bit or 32-bit values.
    none.EncodeIntegers(static_cast<const uint32_t*>(nullptr), 0);
    EXPECT_EQ(0u, none.m_NumItems);
    EXPECT_EQ(0u, none.m_BitSize);
    EXPECT_TRUE(none.m_Data.empty());
}

TEST(PackedBitVectorTest, SixteenBitIndicesRoundTripAndWiderValuesAreMasked)
{
    const uint16_t indices[] = {0, 65535, 300, 7};
    PackedBitVector vector;
    vector.EncodeIntegers(indices, 4);
    EXPECT_EQ(16u, vector.m_BitSize);
    uint16_t decoded[4] = {};
    ASSERT_TRUE(vector.DecodeIntegers(decoded));
    EXPECT_EQ(0, std::memcmp(indices, decoded, sizeof(indices)));

    // 0x12345 needs 17 bits. Read into 16-bit integers it keeps its low half, 0x2345, and the
    // decode still succeeds.
    const uint32_t wide[] = {0x12345, 1};
    // Encoding into a used vector replaces what it held: the four earlier indices are gone and the
    // width grows from 16 to 17.
    vector.EncodeIntegers(wide, 2);
    EXPECT_EQ(17u, vector.m_BitSize);
    ASSERT_TRUE(vector.DecodeIntegers(decoded));
    EXPECT_EQ(0x2345, decoded[0]);
    EXPECT_EQ(1, decoded[1]);
}

TEST(PackedBitVectorTest, FloatsQuantiseOverTheirRange)
{
    // 0, 0.5, 1 in two bits: range 1, codes 0, 2 (1.5 + 0.5 truncated), 3 at bits 0, 2, 4.
    PackedBitVector thirds = FloatsOf({0.0f, 0.5f, 1.0f}, 2);
    EXPECT_EQ(2u, thirds.m_BitSize);
    EXPECT_EQ(1.0f, thirds.m_Range);
    EXPECT_EQ(0.0f, thirds.m_Start);
    // The codes 0, 2 and 3 give 0 + (2 << 2) + (3 << 4) = 56, or 0x38.
    EXPECT_EQ((std::vector<uint8_t>{0x38}), Bytes(thirds));
    // Code 2 of at most 3 decodes to 2 / 3, not to the 0.5 that went in: two bits have no code for
    // the middle. The ends of the range come back exactly.
    EXPECT_EQ((std::vector<float>{0.0f, static_cast<float>(2.0 / 3.0), 1.0f}), Floats(thirds));

    // All equal: no bits, no data, every value the start.
    PackedBitVector equal = FloatsOf({2.5f, 2.5f, 2.5f}, 16);
    EXPECT_EQ(0u, equal.m_BitSize);
    EXPECT_TRUE(equal.m_Data.empty());
    EXPECT_EQ(3u, equal.m_NumItems);
    EXPECT_EQ((std::vector<float>{2.5f, 2.5f, 2.5f}), Floats(equal));

    // The largest 24-bit code rounds past itself in float and is held at the top.
    PackedBitVector wide = FloatsOf({-1.0f, 3.0f}, 30);
    // Thirty bits were asked for, but floats are held to 24.
    EXPECT_EQ(24u, wide.m_BitSize);
    EXPECT_EQ((std::vector<uint8_t>{0, 0, 0, 0xFF, 0xFF, 0xFF}), Bytes(wide));
    EXPECT_EQ((std::vector<float>{-1.0f, 3.0f}), Floats(wide));

    // From the minimum: 10.1 is 0.1 / 0.7 of the range, 36.93 truncated to 36 of 255, and comes
    // back as 10 + 36 x 0.7 / 255.
    PackedBitVector shifted = FloatsOf({10.0f, 10.1f, 10.7f}, 8);
    EXPECT_EQ(10.0f, shifted.m_Start);
    EXPECT_NEAR(0.7f, shifted.m_Range, 1e-6f);
    EXPECT_EQ((std::vector<uint8_t>{0x00, 0x24, 0xFF}), Bytes(shifted));
    const std::vector<float> decoded = Floats(shifted);
    EXPECT_NEAR(10.0988235f, decoded[1], 1e-5f);
    EXPECT_EQ(10.7f, decoded[2]);
}

TEST(PackedBitVectorTest, AdjustedBitSizesFollowTheRange)
{
    struct Case
    {
        float range;
        int bits;
        uint8_t expected;
    };
    // Adjusting adds the base-2 logarithm of the range, rounded up. Range 4 adds 2, range 3 also
    // adds 2 and range 0.5 takes 1 away. A million would add 20 to 16, which is held at 24, and
    // the tiny range would go below zero, which is held at 0.
    const Case cases[] = {{4.0f, 16, 18}, {0.5f, 16, 15},   {3.0f, 16, 18},
                          {1.0f, 16, 16}, {1.0e6f, 16, 24}, {1.0e-30f, 16, 0}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.range);
        EXPECT_EQ(c.expected, FloatsOf({0.0f, c.range}, c.bits, true).m_BitSize);
        EXPECT_EQ(static_cast<uint8_t>(c.bits), FloatsOf({0.0f, c.range}, c.bits, false).m_BitSize);
    }
}

TEST(PackedBitVectorTest, StridedChunksEncodeAndDecodeFromAFirstValue)
{
    // Five floats a record, three of them per chunk.
    const float records[3][5] = {{1, 2, 3, 9, 9}, {4, 5, 6, 9, 9}, {7, 8, 0, 9, 9}};
    PackedBitVector vector(kPackedFloats);
    // Three values per chunk, one record from chunk to chunk, three chunks, 24 bits.
    vector.EncodeFloats(&records[0][0], 3, sizeof(records[0]), 3, 24, false);
    EXPECT_EQ(9u, vector.m_NumItems);
    EXPECT_EQ(8.0f, vector.m_Range);

    float out[3][4];
    std::memset(out, 0, sizeof(out));
    // Decoding need not use the chunk size of the encoding. Here two values go to each chunk of
    // four floats, starting at item 3, for three chunks.
    ASSERT_TRUE(vector.DecodeFloats(&out[0][0], 2, sizeof(out[0]), 3, 3));
    // Items 3 to 8 (4 5 6, 7 8 0), two to a chunk, the rest of each chunk untouched.
    const float expected[3][2] = {{4, 5}, {6, 7}, {8, 0}};
    for (int chunk = 0; chunk < 3; ++chunk)
    {
        EXPECT_NEAR(expected[chunk][0], out[chunk][0], 1e-5f);
        EXPECT_NEAR(expected[chunk][1], out[chunk][1], 1e-5f);
        EXPECT_EQ(0.0f, out[chunk][2]);
    }
    // -1 chunks: all items; more than there are: refused, nothing written.
    float all[9];
    ASSERT_TRUE(vector.DecodeFloats(all, 3, 3 * sizeof(float), 0));
    EXPECT_NEAR(8.0f, all[7], 1e-5f);
    float untouched[4] = {-5, -5, -5, -5};
    // Two values from item 8 would need items 8 and 9, but the nine items end at 8. The request is
    // checked as a whole, so not even the one valid item is written.
    EXPECT_FALSE(vector.DecodeFloats(untouched, 2, 2 * sizeof(float), 8, 1));
    EXPECT_EQ(-5.0f, untouched[0]);
}

TEST(PackedBitVectorTest, StreamsThatDoNotHoldTheirItemsAreRefused)
{
    const uint32_t values[] = {1, 2, 3, 4};
    PackedBitVector vector;
    // The largest value, 4, needs three bits, so four items take 12 bits and two bytes.
    vector.EncodeIntegers(values, 4);
    EXPECT_TRUE(vector.HoldsItems());

    uint32_t out[8] = {7, 7, 7, 7, 7, 7, 7, 7};
    PackedBitVector shorter = vector;
    shorter.m_NumItems = 6; // 18 bits of 3-bit values need 3 bytes; 2 are there
    EXPECT_FALSE(shorter.HoldsItems());
    EXPECT_FALSE(shorter.DecodeIntegers(out));
    // The output must be untouched: the length is checked before any item is decoded.
    EXPECT_EQ(7u, out[0]);

    PackedBitVector tooWide = vector;
    // A width over 32 is refused even when there are no items to read, while 32 itself is allowed.
    // The leftover data bytes do no harm in the second check, as a stream may be longer than it
    // needs to be.
    tooWide.m_BitSize = 33;
    tooWide.m_NumItems = 0;
    EXPECT_FALSE(tooWide.HoldsItems());
    tooWide.m_BitSize = 32;
    EXPECT_TRUE(tooWide.HoldsItems());
}

// A record of positions alone.
CompressedMesh RecordOfVertices(uint32_t vertices)
{
    CompressedMesh record;
    std::vector<float> positions(vertices * 3);
    // Counts up from 0, so each component has its own value and vertex v starts at 3v.
    for (size_t i = 0; i < positions.size(); ++i)
        positions[i] = static_cast<float>(i);
    record.m_Vertices.EncodeFloats(positions.data(), 3, 3 * sizeof(float), vertices, 16, false);
    return record;
}

void SetCount(PackedBitVector& vector, uint32_t items)
{
    // Each item is a one and takes one bit, so the vector is sound in itself. A refusal can then
    // only come from comparing its count with the others.
    std::vector<uint32_t> ones(items, 1);
    vector.EncodeIntegers(ones.data(), ones.size());
}

TEST(CompressedMeshTest, ConsistencyComparesCountsWithTheVertexCount)
{
    struct Case
    {
        const char* name;
        // Counts of stored values, not of vertices: 6 position values are two vertices.
        uint32_t vertexItems, normals, normalSigns, tangents, tangentSigns, colors;
        bool consistent;
    };
    // For two vertices the rule is two normal values and one sign each, two tangent values and two
    // signs each, and four colour values each. An absent attribute is fine, and signs without
    // their values are not compared at all, as the last case shows.
    const Case cases[] = {
        {"empty", 0, 0, 0, 0, 0, 0, true},
        {"seven position values", 7, 0, 0, 0, 0, 0, false},
        {"normals with signs", 6, 4, 2, 0, 0, 0, true},
        {"normals short of signs", 6, 4, 1, 0, 0, 0, false},
        {"normals of three vertices", 6, 6, 2, 0, 0, 0, false},
        {"tangents with two signs a vertex", 6, 0, 0, 4, 4, 0, true},
        {"tangents with one sign a vertex", 6, 0, 0, 4, 2, 0, false},
        {"colours", 6, 0, 0, 0, 0, 8, true},
        {"colours of one vertex", 6, 0, 0, 0, 0, 4, false},
        {"signs alone", 6, 0, 5, 0, 7, 0, true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        CompressedMesh record;
        SetCount(record.m_Vertices, c.vertexItems);
        SetCount(record.m_Normals, c.normals);
        SetCount(record.m_NormalSigns, c.normalSigns);
        SetCount(record.m_Tangents, c.tangents);
        SetCount(record.m_TangentSigns, c.tangentSigns);
        SetCount(record.m_FloatColors, c.colors);
        EXPECT_EQ(c.consistent, record.IsConsistent());
    }
}

BoneWeights4 Influence(float w0, float w1, float w2, float w3)
{
    // The bones start at 10, so a stored index cannot be mistaken for a slot number or for the 0
    // of an unused slot. The weights are taken as given and need not add up to one.
    return BoneWeights4{{w0, w1, w2, w3}, {10, 11, 12, 13}};
}

TEST(CompressedMeshTest, SkinWeightsAreStoredInThirtyFirstsAndWalkBack)
{
    struct Case
    {
        const char* name;
        BoneWeights4 influence;
        std::vector<uint32_t> weights;
        std::vector<uint32_t> bones;
        std::vector<float> decoded;
    };
    // Each weight is multiplied by 31 and cut to an integer. For three bones 0.5 gives 15 and 0.25
    // gives 7, and the last stored weight takes what is left, 31 - 15 - 7 = 9. For four bones 12 +
    // 9 + 6 = 27 are stored and the decoder works out 31 - 27 = 4.
    const Case cases[] = {
        {"one bone", Influence(1, 0, 0, 0), {31}, {10}, {1, 0, 0, 0}},
        // 15 + 15, the remainder goes to the last stored weight.
        {"two halves", Influence(0.5f, 0.5f, 0, 0), {15, 16}, {10, 11}, {W(15), W(16), 0, 0}},
        {"three bones", Influence(0.5f, 0.25f, 0.25f, 0), {15, 7, 9}, {10, 11, 12}, {W(15), W(7), W(9), 0}},
        // Four bones: three weights stored, the fourth implied, four bone indices.
        {"four bones", Influence(0.4f, 0.3f, 0.2f, 0.1f), {12, 9, 6}, {10, 11, 12, 13}, {W(12), W(9), W(6), W(4)}},
        // Weights after the last non-zero one are dropped; a zero before it is kept.
        {"gap", Influence(0.5f, 0, 0.5f, 0), {15, 0, 16}, {10, 11, 12}, {W(15), 0, W(16), 0}},
        // More than one in total: the walk stops where the sum reaches 31.
        {"heavy", Influence(0.9f, 0.9f, 0.5f, 0.5f), {27, 27}, {10, 11}, {W(27), W(27), 0, 0}},
        {"no weight", Influence(0, 0, 0, 0), {31}, {10}, {1, 0, 0, 0}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        VertexData vertices;
        // One vertex to go with the one influence, since decoding gives each vertex its own.
        vertices.Resize(1, kPosition, 0, kSingleStreamLayout, kDefaultChannelFormats);
        CompressedMeshSource source;
        source.vertexData = &vertices;
        source.skin = &c.influence;
        source.skinCount = 1;
        CompressedMesh record;
        record.Compress(source, kMeshCompressionBits[1]);
        EXPECT_EQ(c.weights, Integers(record.m_Weights));
        EXPECT_EQ(c.bones, Integers(record.m_BoneIndices));

        DecompressedMesh out;
        ASSERT_TRUE(Decode(record, out));
        ASSERT_EQ(1u, out.skin.size());
        EXPECT_EQ(c.decoded, std::vector<float>(out.skin[0].weight, out.skin[0].weight + 4));
        // The walk takes one bone index for each weight, the implied fourth included. Slots it
        // does not reach must hold bone 0, not a leftover index.
        for (size_t slot = 0; slot < c.bones.size(); ++slot)
            EXPECT_EQ(static_cast<int32_t>(c.bones[slot]), out.skin[0].boneIndex[slot]);
        for (size_t slot = c.bones.size(); slot < 4; ++slot)
            EXPECT_EQ(0, out.skin[0].boneIndex[slot]);
    }
}

// A mesh with every attribute, read back within what its bits keep.
struct FullMesh
{
    static constexpr uint32_t kVertices = 5;
    VertexData vertexData;
    std::vector<uint16_t> indices = {0, 1, 2, 2, 3, 4, 4, 0, 1};
    std::vector<BoneWeights4> skin;

    FullMesh()
    {
        ChannelFormat formats[kShaderChannelCount];
        // Starts from the default formats and changes only set 2, to three floats, so the sets
        // differ in dimension and the record has to remember both.
        std::copy(kDefaultChannelFormats, kDefaultChannelFormats + kShaderChannelCount, formats);
        formats[kShaderChannelTexCoord2] = ChannelFormat{kChannelFormatFloat, 3};
        vertexData.Resize(kVertices, kPosition | kNormal | kColor | kUV0 | kUV2 | kTangent, 0, kSingleStreamLayout,
                          formats);
        for (uint32_t v = 0; v < kVertices; ++v)
        {
            const float t = static_cast<float>(v);
            // Over the five vertices z runs from 3 down to -13, so the positions span a range of
            // 16, which sets the size of the quantisation step.
            WriteFloats(vertexData, kShaderChannelVertex, v, {t - 2.0f, 0.5f * t, 3.0f - t * t});
            const float angle = 0.9f * t;
            // The sign alternates, so both values appear in the sign streams and a sign read for
            // the wrong vertex shows.
            const float zSign = v % 2 == 0 ? 1.0f : -1.0f;
            // 0.6 squared plus 0.8 squared is 1. The normals must have unit length, because only x
            // and y are stored and z is worked out from them.
            WriteFloats(vertexData, kShaderChannelNormal, v,
                        {0.6f * std::cos(angle), 0.6f * std::sin(angle), 0.8f * zSign});
            // Also of unit length, for the same reason. The fourth component is -1 at vertices 0
            // and 3 and has a sign of its own.
            WriteFloats(vertexData, kShaderChannelTangent, v, {0.8f, 0.0f, -0.6f * zSign, v % 3 == 0 ? -1.0f : 1.0f});
            WriteFloats(vertexData, kShaderChannelTexCoord0, v, {0.25f * t, 1.0f - 0.1f * t});
            WriteFloats(vertexData, kShaderChannelTexCoord2, v, {t, -t, 2.0f * t});
            uint32_t stride = 0;
            uint8_t* color = vertexData.GetChannelPointer(kShaderChannelColor, v, stride);
            // Every product and difference fits a byte: red ends at 200 and alpha at 196.
            const uint8_t rgba[4] = {static_cast<uint8_t>(50 * v), 255, 0, static_cast<uint8_t>(200 - v)};
            std::memcpy(color, rgba, 4);
            skin.push_back(Influence(0.7f, 0.3f, 0, 0));
        }
        // One vertex of four bones among vertices of two. It stores three weights but four bone
        // indices, so the vertices after it decode correctly only if the two streams advance
        // separately.
        skin[2] = Influence(0.4f, 0.3f, 0.2f, 0.1f);
    }

    // The result points into this object's arrays, so the mesh must outlive it and must not change
    // while it is in use.
    CompressedMeshSource Source() const
    {
        CompressedMeshSource source;
        source.vertexData = &vertexData;
        source.indices = indices.data();
        source.indexCount = indices.size();
        source.skin = skin.data();
        source.skinCount = skin.size();
        return source;
    }
};

float Step(float range, int bits)
{
    // The distance between neighbouring codes: n bits have 2^n - 1 steps. A range of 16 at 16 bits
    // gives 16 / 65535, about 0.00024. Zero bits would divide by zero.
    return range / static_cast<float>((1u << bits) - 1);
}

TEST(CompressedMeshTest, MeshesRoundTripWithinTheirQuantisationAtEachLevel)
{
    FullMesh mesh;
    for (int level = 1; level < kMeshCompressionLevelCount; ++level)
    {
        SCOPED_TRACE(level);
        const MeshCompressionBits& bits = kMeshCompressionBits[level];
        CompressedMesh record;
        record.Compress(mesh.Source(), bits);
        EXPECT_TRUE(record.IsConsistent());
        // Set 0 of two components, set 2 of three.
        EXPECT_EQ(0x00000605u, record.m_UVInfo);
        // Two components of set 0 and three of set 2 for each of five vertices make 25 values in
        // one vector, so both sets share its range and step.
        EXPECT_EQ(FullMesh::kVertices * 5, record.m_UV.m_NumItems);
        EXPECT_EQ(static_cast<uint8_t>(bits.positions), record.m_Vertices.m_BitSize);

        DecompressedMesh out;
        // A layout other than the single-stream one the mesh was built with: the output follows
        // the layout passed here, which puts colours in stream 1.
        ASSERT_TRUE(Decode(record, out, kSplitStreamLayout));
        const VertexData& read = out.vertexData;
        ASSERT_EQ(FullMesh::kVertices, read.GetVertexCount());
        EXPECT_EQ(kPosition | kNormal | kColor | kUV0 | kUV2 | kTangent, read.GetChannelMask());
        EXPECT_EQ(1, read.GetChannel(kShaderChannelColor).stream);
        EXPECT_EQ(kChannelFormatColor, read.GetChannel(kShaderChannelColor).format);
        EXPECT_EQ(3, read.GetChannel(kShaderChannelTexCoord2).dimension);
        EXPECT_EQ(mesh.indices, std::vector<uint16_t>(out.indices.begin(), out.indices.end()));
        ASSERT_EQ(FullMesh::kVertices, out.skin.size());

        const float positionStep = Step(record.m_Vertices.m_Range, bits.positions);
        // Uses the width the record stored, where positions and normals use the width that was
        // asked for.
        const float uvStep = Step(record.m_UV.m_Range, record.m_UV.m_BitSize);
        const float normalStep = Step(record.m_Normals.m_Range, bits.normals);
        for (uint32_t v = 0; v < FullMesh::kVertices; ++v)
        {
            SCOPED_TRACE(v);
            const std::vector<float> position = ReadFloats(read, kShaderChannelVertex, v, 3);
            const std::vector<float> expected = ReadFloats(mesh.vertexData, kShaderChannelVertex, v, 3);
            for (int c = 0; c < 3; ++c)
                EXPECT_NEAR(expected[c], position[c], positionStep + 1e-5f);
            const std::vector<float> uv2 = ReadFloats(read, kShaderChannelTexCoord2, v, 3);
            const std::vector<float> uv2Expected = ReadFloats(mesh.vertexData, kShaderChannelTexCoord2, v, 3);
            for (int c = 0; c < 3; ++c)
                EXPECT_NEAR(uv2Expected[c], uv2[c], uvStep + 1e-5f);
            EXPECT_NEAR(0.25f * v, ReadFloats(read, kShaderChannelTexCoord0, v, 1)[0], uvStep + 1e-5f);

            // x and y within a step; z from the unit length, with its sign.
            const std::vector<float> normal = ReadFloats(read, kShaderChannelNormal, v, 3);
            const std::vector<float> normalExpected = ReadFloats(mesh.vertexData, kShaderChannelNormal, v, 3);
            EXPECT_NEAR(normalExpected[0], normal[0], normalStep + 1e-5f);
            EXPECT_NEAR(normalExpected[1], normal[1], normalStep + 1e-5f);
            // Wider than for x and y, because z comes from the square root of 1 - x x - y y. An
            // error in x grows by x / z on its way into z, and errors in y add to it.
            EXPECT_NEAR(normalExpected[2], normal[2], 0.1f);
            EXPECT_EQ(std::signbit(normalExpected[2]), std::signbit(normal[2]));
            const std::vector<float> tangent = ReadFloats(read, kShaderChannelTangent, v, 4);
            // 0.8 is the largest of all stored tangent values, and the ends of the range decode
            // exactly whatever the bit count, so the tolerance can stay tight.
            EXPECT_NEAR(0.8f, tangent[0], 1e-5f);
            EXPECT_EQ(std::signbit(ReadFloats(mesh.vertexData, kShaderChannelTangent, v, 4)[2]),
                      std::signbit(tangent[2]));
            EXPECT_EQ(v % 3 == 0 ? -1.0f : 1.0f, tangent[3]);

            uint32_t stride = 0;
            const uint8_t* color = read.GetChannelPointer(kShaderChannelColor, v, stride);
            const uint8_t* original = mesh.vertexData.GetChannelPointer(kShaderChannelColor, v, stride);
            // One step of the colour codes in byte units, plus 1 for rounding. With eight bits the
            // step is 1 and the tolerance 2.
            const int colorTolerance = 1 + 255 / ((1 << bits.colors) - 1);
            for (int c = 0; c < 4; ++c)
                EXPECT_NEAR(original[c], color[c], colorTolerance);

            // Holds for the vertex of four bones too, since the implied weight fills the sum up to
            // 31 of 31.
            float sum = 0.0f;
            for (float weight : out.skin[v].weight)
                sum += weight;
            EXPECT_FLOAT_EQ(1.0f, sum);
        }
        // The fourth weight is implied but its bone is stored, so index 13 must survive.
        EXPECT_EQ(13, out.skin[2].boneIndex[3]);
    }
}

// Positions and texture coordinates of half floats go through floats; the texture-coordinate
// info keeps each set's dimension, not its format.
TEST(CompressedMeshTest, ChannelsOfOtherFormatsCompressThroughFloats)
{
    ChannelFormat formats[kShaderChannelCount];
    std::copy(kDefaultChannelFormats, kDefaultChannelFormats + kShaderChannelCount, formats);
    // Four components, of which the record keeps three: the fourth must not be counted or widen
    // the range.
    formats[kShaderChannelVertex] = ChannelFormat{kChannelFormatFloat16, 4};
    formats[kShaderChannelTexCoord1] = ChannelFormat{kChannelFormatFloat16, 1};
    VertexData vertices;
    vertices.Resize(2, kPosition | kUV1, 0, kSingleStreamLayout, formats);
    // Half floats. The positions are (1, -2, 0.5) and (0, 3, -0.5), each with a fourth component
    // of 1, and the texture coordinates are 0.25 and 0.75. Hence the start of -2 and range of 5
    // below, and 0.25 and 0.5 for the coordinates.
    const uint16_t halves[2][5] = {{0x3C00, 0xC000, 0x3800, 0x3C00, 0x3400}, {0x0000, 0x4200, 0xB800, 0x3C00, 0x3A00}};
    for (uint32_t v = 0; v < 2; ++v)
    {
        uint32_t stride = 0;
        // Eight bytes are the four halves of a position; the two bytes after them are the single
        // coordinate.
        std::memcpy(vertices.GetChannelPointer(kShaderChannelVertex, v, stride), halves[v], 8);
        std::memcpy(vertices.GetChannelPointer(kShaderChannelTexCoord1, v, stride), &halves[v][4], 2);
    }
    CompressedMeshSource source;
    source.vertexData = &vertices;
    CompressedMesh record;
    record.Compress(source, kMeshCompressionBits[1]);
    // The info has four bits per set: 4 marks the set as present and the low two bits hold its
    // dimension less one. Set 1 with one component is 4 + 0, shifted up by four bits to 0x40. Set
    // 0 with two components would be 0x5.
    EXPECT_EQ(0x40u, record.m_UVInfo);
    EXPECT_EQ(6u, record.m_Vertices.m_NumItems);
    EXPECT_EQ(-2.0f, record.m_Vertices.m_Start);
    EXPECT_EQ(5.0f, record.m_Vertices.m_Range);
    EXPECT_EQ(0.25f, record.m_UV.m_Start);
    EXPECT_EQ(0.5f, record.m_UV.m_Range);

    DecompressedMesh out;
    ASSERT_TRUE(Decode(record, out));
    // The half format is not kept: decoded channels are full floats.
    EXPECT_EQ(kChannelFormatFloat, out.vertexData.GetChannel(kShaderChannelVertex).format);
    EXPECT_EQ(1, out.vertexData.GetChannel(kShaderChannelTexCoord1).dimension);
    const std::vector<float> position = ReadFloats(out.vertexData, kShaderChannelVertex, 1, 3);
    EXPECT_NEAR(0.0f, position[0], 1e-5f);
    EXPECT_NEAR(3.0f, position[1], 1e-5f);
    EXPECT_NEAR(-0.5f, position[2], 1e-5f);
    EXPECT_NEAR(0.75f, ReadFloats(out.vertexData, kShaderChannelTexCoord1, 1, 1)[0], 1e-5f);
}

TEST(CompressedMeshTest, ColoursOutsideZeroToOneStayFloats)
{
    VertexData vertices;
    ChannelFormat formats[kShaderChannelCount];
    std::copy(kDefaultChannelFormats, kDefaultChannelFormats + kShaderChannelCount, formats);
    formats[kShaderChannelColor] = ChannelFormat{kChannelFormatFloat, 4};
    vertices.Resize(2, kPosition | kColor, 0, kSingleStreamLayout, formats);
    WriteFloats(vertices, kShaderChannelColor, 0, {0.0f, 0.5f, 1.0f, 1.0f});
    // A red of 2 does not fit a byte colour, so this one value makes the whole channel decode as
    // floats.
    WriteFloats(vertices, kShaderChannelColor, 1, {2.0f, 0.25f, 0.0f, 1.0f});
    CompressedMeshSource source;
    source.vertexData = &vertices;
    CompressedMesh record;
    record.Compress(source, kMeshCompressionBits[1]);

    DecompressedMesh out;
    ASSERT_TRUE(Decode(record, out));
    EXPECT_EQ(kChannelFormatFloat, out.vertexData.GetChannel(kShaderChannelColor).format);
    const std::vector<float> color = ReadFloats(out.vertexData, kShaderChannelColor, 1, 4);
    EXPECT_NEAR(2.0f, color[0], 0.01f);
    EXPECT_NEAR(0.25f, color[1], 0.01f);

    // In range, the same colours come back as bytes.
    WriteFloats(vertices, kShaderChannelColor, 1, {1.0f, 0.25f, 0.0f, 1.0f});
    // Record and output are used a second time, so neither may keep anything of the float colours
    // from the first pass.
    record.Compress(source, kMeshCompressionBits[1]);
    ASSERT_TRUE(Decode(record, out));
    EXPECT_EQ(kChannelFormatColor, out.vertexData.GetChannel(kShaderChannelColor).format);
    uint32_t stride = 0;
    const uint8_t* bytes = out.vertexData.GetChannelPointer(kShaderChannelColor, 1, stride);
    // 0.25 x 255 is 63.75, which rounds to 64.
    EXPECT_EQ((std::vector<uint8_t>{255, 64, 0, 255}), std::vector<uint8_t>(bytes, bytes + 4));
}

TEST(CompressedMeshTest, NormalsAndTangentsRebuildTheirZ)
{
    CompressedMesh record = RecordOfVertices(2);
    // Vertex 0 at (0.8, 0.8): outside the unit circle, kept as a direction in the xy plane.
    // Vertex 1 at (0.6, 0): z 0.8, negated by its sign.
    const float xy[] = {0.8f, 0.8f, 0.6f, 0.0f};
    // At 24 bits the quantisation error is far below the tolerances, so the checks are about how z
    // is rebuilt.
    record.m_Normals.EncodeFloats(xy, 2, 2 * sizeof(float), 2, 24, false);
    // One sign per normal: 1 for zero or above, 0 for negative.
    const uint32_t normalSigns[] = {1, 0};
    record.m_NormalSigns.EncodeIntegers(normalSigns, 2);
    const float tangentXY[] = {1.0f, 0.0f, 0.0f, 0.6f};
    record.m_Tangents.EncodeFloats(tangentXY, 2, 2 * sizeof(float), 2, 24, false);
    // Two signs per tangent, first for z and then for w. Vertex 0 has a negative z and w of 1;
    // vertex 1 has a positive z and w of -1.
    const uint32_t tangentSigns[] = {0, 1, 1, 0};
    record.m_TangentSigns.EncodeIntegers(tangentSigns, 4);

    DecompressedMesh out;
    ASSERT_TRUE(Decode(record, out));
    const std::vector<float> n0 = ReadFloats(out.vertexData, kShaderChannelNormal, 0, 3);
    // 0.8 and 0.8 have a squared length of 1.28, which leaves nothing for z. The vector is scaled
    // to unit length instead, which gives the square root of 0.5 for both.
    EXPECT_NEAR(std::sqrt(0.5f), n0[0], 1e-6f);
    EXPECT_NEAR(std::sqrt(0.5f), n0[1], 1e-6f);
    EXPECT_EQ(0.0f, n0[2]);
    EXPECT_FALSE(std::signbit(n0[2]));
    const std::vector<float> n1 = ReadFloats(out.vertexData, kShaderChannelNormal, 1, 3);
    EXPECT_NEAR(-0.8f, n1[2], 1e-6f);

    // A zero z whose sign says negative is -0; w is the second sign.
    const std::vector<float> t0 = ReadFloats(out.vertexData, kShaderChannelTangent, 0, 4);
    EXPECT_EQ(0.0f, t0[2]);
    EXPECT_TRUE(std::signbit(t0[2]));
    EXPECT_EQ(1.0f, t0[3]);
    const std::vector<float> t1 = ReadFloats(out.vertexData, kShaderChannelTangent, 1, 4);
    // The square root of 1 - 0.36.
    EXPECT_NEAR(0.8f, t1[2], 1e-6f);
    EXPECT_EQ(-1.0f, t1[3]);
}

TEST(CompressedMeshTest, OlderRecordsWithoutUVInfoHoldOneOrTwoSets)
{
    struct Case
    {
        uint32_t values;
        uint32_t channels;
    };
    // With three vertices, 6 values are two for each vertex and make one set, and 12 make two. The
    // info is not set in any of these records, so the number of sets has to come from the count
    // alone.
    for (const Case& c : {Case{0, kPosition}, Case{6, kPosition | kUV0}, Case{12, kPosition | kUV0 | kUV1}})
    {
        SCOPED_TRACE(c.values);
        CompressedMesh record = RecordOfVertices(3);
        std::vector<float> uv(c.values);
        for (size_t i = 0; i < uv.size(); ++i)
            uv[i] = 0.5f * static_cast<float>(i);
        record.m_UV.EncodeFloats(uv.data(), static_cast<int>(uv.size()), sizeof(float), 1, 24, false);
        DecompressedMesh out;
        ASSERT_TRUE(Decode(record, out));
        EXPECT_EQ(c.channels, out.vertexData.GetChannelMask());
        if (c.values == 12)
        {
            // Set 1 is read after every vertex of set 0.
            EXPECT_EQ(2, out.vertexData.GetChannel(kShaderChannelTexCoord1).dimension);
            // Set 0 takes items 0 to 5, so set 1 begins at item 6, which holds 0.5 x 6 = 3. Sets
            // interleaved by vertex would have put 1 here.
            const std::vector<float> second = ReadFloats(out.vertexData, kShaderChannelTexCoord1, 0, 2);
            EXPECT_NEAR(3.0f, second[0], 1e-5f);
            EXPECT_NEAR(3.5f, second[1], 1e-5f);
        }
    }
}

TEST(CompressedMeshTest, EmptyMeshesRoundTrip)
{
    VertexData vertices;
    CompressedMeshSource source;
    source.vertexData = &vertices;
    CompressedMesh record;
    record.Compress(source, kMeshCompressionBits[2]);
    EXPECT_EQ(0u, record.m_Vertices.m_NumItems);
    EXPECT_TRUE(record.IsConsistent());
    DecompressedMesh out;
    ASSERT_TRUE(Decode(record, out));
    EXPECT_EQ(0u, out.vertexData.GetVertexCount());
    // Without vertices there are no channels at all, not even positions, and the decode still
    // succeeds.
    EXPECT_EQ(0u, out.vertexData.GetChannelMask());
    EXPECT_TRUE(out.indices.empty());
    EXPECT_TRUE(out.skin.empty());
}

// Each case breaks one thing a decoder must not trust; the output keeps what it held.
TEST(CompressedMeshTest, CorruptRecordsAreRefusedAndLeaveTheOutput)
{
    struct Case
    {
        const char* name;
        // A plain function pointer is enough, as the lambdas capture nothing.
        void (*breakRecord)(CompressedMesh&);
    };
    const Case cases[] = {
        {"seven position values", [](CompressedMesh& r) { SetCount(r.m_Vertices, 7); }},
        {"normals without signs", [](CompressedMesh& r) { SetCount(r.m_Normals, 4); }},
        {"data short of its items", [](CompressedMesh& r) { r.m_Triangles.m_NumItems += 20; }},
        {"positions short of their data", [](CompressedMesh& r) { r.m_Vertices.m_Data.resize_uninitialized(3); }},
        {"values wider than 32 bits",
         [](CompressedMesh& r)
         {
             r.m_Triangles.m_BitSize = 40;
             // Three items of 40 bits need 15 bytes. With 100 there, the data is long enough and
             // only the width can be the reason to refuse.
             r.m_Triangles.m_Data.resize_initialized(100, 0);
         }},
        {"texture coordinates beyond their info", [](CompressedMesh& r) { r.m_UVInfo = 0x4; }},
        {"an info beyond the texture coordinates", [](CompressedMesh& r) { r.m_UVInfo |= 0x7000; }},
        {"an older record of three values a vertex",
         [](CompressedMesh& r)
         {
             r.m_UVInfo = 0;
             // Six values over two vertices are three each, which is neither one set of two
             // components nor two such sets.
             const std::vector<float> uv(6, 0.5f);
             r.m_UV.EncodeFloats(uv.data(), 6, sizeof(float), 1, 8, true);
         }},
        {"weights past the vertices",
         [](CompressedMesh& r)
         {
             // Each 31 completes an influence on its own, so three of them describe three vertices
             // where there are two.
             const uint32_t weights[] = {31, 31, 31};
             r.m_Weights.EncodeIntegers(weights, 3);
             SetCount(r.m_BoneIndices, 3);
         }},
        {"weights past the bones",
         [](CompressedMesh& r)
         {
             // 10 + 10 + 10 is 30, short of 31, so after three stored weights a fourth is implied
             // and needs a fourth bone index. Only three are there.
             const uint32_t weights[] = {10, 10, 10};
             r.m_Weights.EncodeIntegers(weights, 3);
             SetCount(r.m_BoneIndices, 3);
         }},
        {"more vertices than a mesh takes",
         [](CompressedMesh& r)
         {
             r.m_Vertices.Clear();
             // That is 65536 vertices. Items of zero bits need no data, so a length check would
             // accept any count and a limit on the count itself has to stop it before memory is
             // allocated.
             r.m_Vertices.m_NumItems = 3 * 65536;
             r.m_UV.Clear();
             r.m_UVInfo = 0;
         }},
        {"more indices than the bound",
         [](CompressedMesh& r)
         {
             r.m_Triangles.Clear();
             // One more than 2^24, again with no data behind it.
             r.m_Triangles.m_NumItems = (1u << 24) + 1;
         }},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        CompressedMesh record = RecordOfVertices(2);
        const float uv[] = {0.0f, 1.0f, 0.5f, 0.25f};
        record.m_UV.EncodeFloats(uv, 4, sizeof(float), 1, 8, true);
        record.m_UVInfo = 0x5;
        const uint16_t triangles[] = {0, 1, 1};
        record.m_Triangles.EncodeIntegers(triangles, 3);
        DecompressedMesh intact;
        // Shows that the record is good before it is broken, so the refusal below comes from the
        // one change made.
        ASSERT_TRUE(Decode(record, intact));

        c.breakRecord(record);
        DecompressedMesh out;
        // The output starts with contents unlike the record's: a normal and no position, index 7
        // and one influence. Anything written before the refusal would show.
        out.vertexData.Resize(1, kNormal, 0, kSingleStreamLayout, kDefaultChannelFormats);
        WriteFloats(out.vertexData, kShaderChannelNormal, 0, {1.0f, 2.0f, 3.0f});
        out.indices.push_back(7);
        out.skin.push_back(Influence(1, 0, 0, 0));
        ConsoleCapture console;
        // Called directly and not through the Decode helper, which passes 0 as the last argument.
        EXPECT_FALSE(record.Decompress(kSingleStreamLayout, out, 1234));
        // Exactly one error for each refused record.
        EXPECT_EQ(1, console.Count("Corrupt compressed mesh"));
        EXPECT_EQ(kNormal, out.vertexData.GetChannelMask());
        EXPECT_EQ((std::vector<float>{1.0f, 2.0f, 3.0f}), ReadFloats(out.vertexData, kShaderChannelNormal, 0, 3));
        ASSERT_EQ(1u, out.indices.size());
        EXPECT_EQ(7, out.indices[0]);
        EXPECT_EQ(1u, out.skin.size());
    }
}

MeshPtr MakeSkinnedMesh()
{
    MeshPtr mesh(Object::Produce<Mesh>());
    mesh->Reset();
    // Only the last vertex has a z other than 0, which makes it easy to recognise after the round
    // trip.
    const Vector3f positions[4] = {Vector3f(0, 0, 0), Vector3f(1, 0, 0), Vector3f(0, 1, 0), Vector3f(1, 1, 2)};
    mesh->SetVertices(positions, 4);
    const uint8_t colors[16] = {255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 255, 255, 255, 128};
    EXPECT_TRUE(mesh->SetChannelData(kShaderChannelColor, colors, 4));
    const uint32_t indices[6] = {0, 1, 2, 2, 1, 3};
    EXPECT_TRUE(mesh->SetIndices(0, indices, 6, kPrimitiveTriangles));
    // From one to four bones per vertex, so every length of stored influence appears in one
    // stream. The last vertex's fourth bone is 5, an index that would be missed if the implied
    // weight did not read one.
    const BoneWeights4 skin[4] = {{{1, 0, 0, 0}, {0, 0, 0, 0}},
                                  {{0.5f, 0.5f, 0, 0}, {0, 1, 0, 0}},
                                  {{0.25f, 0.75f, 0, 0}, {1, 2, 0, 0}},
                                  {{0.4f, 0.3f, 0.2f, 0.1f}, {3, 2, 1, 5}}};
    EXPECT_TRUE(mesh->SetBoneWeights(skin, 4));
    return mesh;
}

TEST(CompressedMeshTest, MeshesCompressAndDecompressTheirContents)
{
    MeshPtr source = MakeSkinnedMesh();
    CompressedMesh record;
    record.Compress(*source, kMeshCompressionBits[1]);
    // Four vertices of three components, six indices, and four colours of four components.
    EXPECT_EQ(12u, record.m_Vertices.m_NumItems);
    EXPECT_EQ(6u, record.m_Triangles.m_NumItems);
    EXPECT_EQ(16u, record.m_FloatColors.m_NumItems);

    // Another mesh, whose contents a reader holds: the reader's snapshot stays as it was.
    MeshPtr target(Object::Produce<Mesh>());
    target->Reset();
    const Vector3f one(5, 5, 5);
    target->SetVertices(&one, 1);
    // Set beforehand so that the test can see decompression clear it: the colours it writes are
    // not in device order.
    target->SetFlagBits(kMeshColorsInDeviceOrder, true);
    // Takes a reference to the current contents. Decompressing must then give the mesh new
    // contents and not write into these, and the reference has to be released once it has been
    // checked.
    SharedMeshContents* snapshot = target->RetainSharedMeshContents();
    ASSERT_TRUE(record.Decompress(*target));
    EXPECT_EQ(1u, snapshot->vertexData.GetVertexCount());
    snapshot->Release();

    EXPECT_EQ(4u, target->GetVertexCount());
    EXPECT_EQ(kPosition | kColor, target->GetVertexData().GetChannelMask());
    EXPECT_EQ(source->GetIndexCount(), target->GetIndexCount());
    // Six 16-bit indices are 12 bytes; integers come back exactly, unlike floats.
    EXPECT_EQ(0, std::memcmp(source->GetContents().GetIndices(), target->GetContents().GetIndices(), 12));
    // The layout is the mesh's choice before the skin came: one stream. Once skinned, the mesh
    // chooses the split layout, with the colours in a stream of their own.
    EXPECT_EQ(0, target->GetVertexData().GetChannel(kShaderChannelColor).stream);
    // The same record again. The first pass gave the mesh its skin, so this time the layout chosen
    // is the split one.
    ASSERT_TRUE(record.Decompress(*target));
    EXPECT_EQ(1, target->GetVertexData().GetChannel(kShaderChannelColor).stream);
    uint32_t colors[4];
    ASSERT_TRUE(target->GetColors32(colors));
    uint32_t expected[4];
    ASSERT_TRUE(source->GetColors32(expected));
    EXPECT_EQ(0, std::memcmp(expected, colors, sizeof(colors)));
    const std::vector<float> corner = ReadFloats(target->GetVertexData(), kShaderChannelVertex, 3, 3);
    EXPECT_NEAR(2.0f, corner[2], 1e-5f);
    ASSERT_EQ(4u, target->GetBoneWeights().size());
    // A weight of 0.5 was stored as 15, and the second bone took the remaining 16.
    EXPECT_EQ(W(16), target->GetBoneWeights()[1].weight[1]);
    EXPECT_EQ(W(4), target->GetBoneWeights()[3].weight[3]);
    EXPECT_EQ(5, target->GetBoneWeights()[3].boneIndex[3]);
    EXPECT_EQ(0, target->GetFlags() & kMeshColorsInDeviceOrder);
    // New contents must mark both vertices and indices as changed.
    EXPECT_NE(0, target->GetFlags() & kMeshVerticesDirty);
    EXPECT_NE(0, target->GetFlags() & kMeshIndicesDirty);

    // A corrupt record leaves the mesh as it is, with the error naming it.
    record.m_UVInfo = 0x4;
    ConsoleCapture console;
    EXPECT_FALSE(record.Decompress(*source));
    EXPECT_EQ(1, console.Count("Corrupt compressed mesh"));
    EXPECT_EQ(4u, source->GetVertexCount());
    EXPECT_EQ(4u, source->GetBoneWeights().size());
    // The weight as it was set. A decoded one would be 12 / 31, so this shows that the skin was
    // not replaced.
    EXPECT_EQ(0.4f, source->GetBoneWeights()[3].weight[0]);
}

// The record as a field of an owner, the way a mesh stores it.
struct Holder
{
    CompressedMesh record;
    static const char* GetTypeString() { return "Holder"; }
    // One function serves describing, writing, reading and remapping alike, so the order of fields
    // cannot differ between them.
    template <typename TransferFunction> void Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(record, "m_CompressedMesh");
    }
};

TEST(CompressedMeshTest, StoredFormKeepsTheFieldOrderAndAlignment)
{
    Holder written;
    FullMesh mesh;
    written.record.Compress(mesh.Source(), kMeshCompressionBits[3]);

    TypeTree tree;
    TypeTreeTransfer describe(tree, 0);
    // Describes the fields in the order they are transferred, so the list of names built below is
    // also the stored order.
    describe.TransferRoot(written, "Holder");
    const TypeTreeIterator field = SettingsTransfer::Child(tree.Root(), "m_CompressedMesh");
    EXPECT_EQ(std::string("CompressedMesh"), field.Type());
    std::vector<std::string> names;
    for (TypeTreeIterator it = field.Children(); !it.IsNull(); it = it.Next())
        names.push_back(std::string(it.Name()) + ":" + it.Type());
    EXPECT_EQ((std::vector<std::string>{
                  "m_Vertices:PackedBitVector", "m_UV:PackedBitVector", "m_Normals:PackedBitVector",
                  "m_Tangents:PackedBitVector", "m_Weights:PackedBitVector", "m_NormalSigns:PackedBitVector",
                  "m_TangentSigns:PackedBitVector", "m_FloatColors:PackedBitVector", "m_BoneIndices:PackedBitVector",
                  "m_Triangles:PackedBitVector", "m_UVInfo:unsigned int"}),
              names);
    // Lists the fields of one vector and adds a plus sign to those followed by alignment.
    auto kindFields = [&](const char* name)
    {
        std::vector<std::string> fields;
        for (TypeTreeIterator it = SettingsTransfer::Child(field, name).Children(); !it.IsNull(); it = it.Next())
            fields.push_back(std::string(it.Name()) + ":" + it.Type() + (SettingsTransfer::IsAligned(it) ? "+" : ""));
        return fields;
    };
    // A vector of floats stores its range and start and a vector of integers leaves both out. The
    // data and the one-byte bit size are each followed by padding, without which the fields after
    // them would be read from the wrong offset.
    EXPECT_EQ((std::vector<std::string>{"m_NumItems:unsigned int", "m_Range:float", "m_Start:float", "m_Data:vector+",
                                        "m_BitSize:UInt8+"}),
              kindFields("m_Vertices"));
    EXPECT_EQ((std::vector<std::string>{"m_NumItems:unsigned int", "m_Data:vector+", "m_BitSize:UInt8+"}),
              kindFields("m_Triangles"));

    // The same bytes are read in two ways, once directly and once with the type tree at hand, and
    // both must give the same record.
    const std::vector<uint8_t> bytes =
        SettingsTransfer::WriteWith([&](BinaryWriteTransfer& t) { written.Transfer(t); });
    Holder read;
    EXPECT_TRUE(SettingsTransfer::ReadStoredRecord(bytes, read));
    Holder checked;
    EXPECT_TRUE(SettingsTransfer::CheckedReadStoredRecord(bytes, tree, checked));
    for (const Holder* holder : {&read, &checked})
    {
        const CompressedMesh& r = holder->record;
        EXPECT_EQ(written.record.m_UVInfo, r.m_UVInfo);
        // Compared exactly: range and start are stored as floats, and a change in either would
        // shift every decoded value.
        EXPECT_EQ(written.record.m_Vertices.m_Range, r.m_Vertices.m_Range);
        EXPECT_EQ(written.record.m_Vertices.m_Start, r.m_Vertices.m_Start);
        EXPECT_EQ(Bytes(written.record.m_Vertices), Bytes(r.m_Vertices));
        EXPECT_EQ(Integers(written.record.m_Triangles), Integers(r.m_Triangles));
        EXPECT_EQ(Integers(written.record.m_Weights), Integers(r.m_Weights));
        EXPECT_EQ(Bytes(written.record.m_FloatColors), Bytes(r.m_FloatColors));
        EXPECT_EQ(written.record.m_FloatColors.m_BitSize, r.m_FloatColors.m_BitSize);
    }

    // Remapping finds no reference in it and changes nothing.
    RemapTransfer remap(0, nullptr, true);
    // Remapping goes through the same Transfer, so it passes over every field and must leave the
    // data as it was.
    read.Transfer(remap);
    EXPECT_EQ(Bytes(written.record.m_Vertices), Bytes(read.record.m_Vertices));

    // The integer kind's bytes: count, data array (count and bytes, aligned), bit size, aligned.
    PackedBitVector triangles;
    const uint16_t indices[] = {1, 2, 3};
    triangles.EncodeIntegers(indices, 3);
    const std::vector<uint8_t> stored =
        SettingsTransfer::WriteWith([&](BinaryWriteTransfer& t) { triangles.Transfer(t); });
    // 1, 2 and 3 take two bits each: 1 + (2 << 2) + (3 << 4) = 57, or 0x39. In the stored bytes
    // come the count 3, the data length 1, that byte with three bytes of padding, then the bit
    // size 2 with three more, 16 bytes in all.
    EXPECT_EQ((std::vector<uint8_t>{3, 0, 0, 0, 1, 0, 0, 0, 0x39, 0, 0, 0, 2, 0, 0, 0}), stored);
}
} // namespace CompressedMeshTesting
