/*
 * Checks the routines that carry vertices from a strided source buffer through a matrix into
 * tightly packed output. Some helpers build source bytes from seeded random floats; others work
 * out the expected bytes with scalar arithmetic that calls none of the routines under test. The
 * tests run the kernel table, indexed by channel kind and extra words, then the sprite kernels fed
 * by constants, then the batching entry point driven by offsets and flags, with reference versions
 * held to the same expectations. Computed floats are compared within a tolerance, copied channels
 * also byte for byte, and guard bytes after the output reveal overruns.
 */
#include "Runtime/Core/Skinning/TransformVertices.h"
#include "Runtime/Core/Testing/AppendBytes.h"

#include "Runtime/Core/Math/Matrix4x4.h"
#include "Runtime/Core/Math/Quaternion.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

namespace
{
// Output buffers are prefilled with this value beyond the expected size, so a byte there that has
// changed means a kernel wrote too far.
const uint8_t kVertexGuard = 0xCD;
const size_t kVertexGuardBytes = 32;

// Source vertex of the table tests: position, normal, 20 extra bytes, tangent, 4 spare bytes.
const size_t kStride = 68;
// Follows 12 bytes of position and 12 of normal.
const size_t kExtraOffset = 24;
// Follows the largest extra block the table tests use: 24 + 20 = 44. The tangent's fourth float is
// therefore at 56.
const size_t kTangentOffset = 44;

// Rotation, unequal scale and translation are all present, so a swapped row and column, a missed
// axis or a dropped translation changes the results. The quaternion is (1, 2, 3, 4) divided by the
// square root of 30, which gives it unit length.
Matrix4x4f TestMatrix()
{
    Matrix4x4f m;
    m.MakeTRS(Vector3f(1.5f, -2.0f, 0.25f), Quaternionf(0.1825742f, 0.3651484f, 0.5477226f, 0.7302967f),
              Vector3f(2.0f, 0.5f, 1.5f));
    return m;
}

// Fills the buffer with floats from -3 to 3, so whatever offset a channel is read from, as long as
// it is a multiple of 4, holds a finite number. The same seed gives the same bytes on each run,
// which keeps failures repeatable. If the size were not a multiple of 4, the last bytes would stay
// zero.
std::vector<uint8_t> MakeSource(size_t count, size_t stride, unsigned seed)
{
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> value(-3.0f, 3.0f);
    std::vector<uint8_t> data(count * stride);
    for (size_t i = 0; i + 4 <= data.size(); i += 4)
    {
        const float f = value(rng);
        std::memcpy(&data[i], &f, 4);
    }
    return data;
}

void Put(std::vector<uint8_t>& out, const void* p, size_t size)
{
    AppendBytes(out, p, size);
}

// Appends each value as its 4 raw bytes with no padding, so offsets in the output are simply the
// sum of what was put before.
void PutFloats(std::vector<uint8_t>& out, std::initializer_list<float> values)
{
    for (float v : values)
        Put(out, &v, 4);
}

// Copies the bytes rather than casting the pointer, because a byte buffer holds no Vector3f
// objects to refer to. The caller must have 12 readable bytes at p.
Vector3f Read3(const uint8_t* p)
{
    Vector3f v;
    std::memcpy(&v, p, 12);
    return v;
}

// The plain loop: M (p, 1) and the 3x3 on normal and tangent, each written element by element
// from the matrix entries.
void PutPoint(std::vector<uint8_t>& out, const Matrix4x4f& m, const Vector3f& p, bool translate)
{
    // Acts as the fourth component of the vector: 1 adds the matrix's translation column, 0 leaves
    // it out for normals and tangents. The result is not rescaled to unit length, so the routines
    // must not normalise either.
    const float t = translate ? 1.0f : 0.0f;
    PutFloats(out, {m.Get(0, 0) * p.x + m.Get(0, 1) * p.y + m.Get(0, 2) * p.z + m.Get(0, 3) * t,
                    m.Get(1, 0) * p.x + m.Get(1, 1) * p.y + m.Get(1, 2) * p.z + m.Get(1, 3) * t,
                    m.Get(2, 0) * p.x + m.Get(2, 1) * p.y + m.Get(2, 2) * p.z + m.Get(2, 3) * t});
}

// Builds the output for one table entry in the order position, normal, extra, tangent. Kind 0 has
// position alone, kind 1 adds the normal, kind 2 adds normal and tangent. With kind 2 and 20 extra
// bytes a vertex takes 12 + 12 + 20 + 16 = 60 bytes, against 68 in the source.
std::vector<uint8_t> ExpectedTable(const std::vector<uint8_t>& src, size_t count, int kind, size_t extra,
                                   const Matrix4x4f& m)
{
    std::vector<uint8_t> out;
    for (size_t i = 0; i < count; ++i)
    {
        const uint8_t* v = &src[i * kStride];
        PutPoint(out, m, Read3(v), true);
        if (kind >= 1)
            PutPoint(out, m, Read3(v + 12), false);
        Put(out, v + kExtraOffset, extra);
        if (kind == 2)
        {
            PutPoint(out, m, Read3(v + kTangentOffset), false);
            // The tangent's fourth float bypasses the matrix and is copied as it is.
            Put(out, v + kTangentOffset + 12, 4);
        }
    }
    return out;
}

// Compares size bytes as consecutive floats with a fixed tolerance, so expected must hold at least
// that many. A failed ASSERT leaves this helper but not the calling test, which carries on with
// its next checks.
void ExpectFloatsNear(const std::vector<uint8_t>& expected, const uint8_t* actual, size_t size, const char* what)
{
    ASSERT_EQ(0u, size % 4);
    for (size_t i = 0; i < size; i += 4)
    {
        float e, a;
        std::memcpy(&e, &expected[i], 4);
        std::memcpy(&a, actual + i, 4);
        // Extra bytes and colours are compared as floats too; the fixtures keep them finite.
        ASSERT_NEAR(e, a, 1e-4f) << what << ", byte " << i;
    }
}

// Runs 2 vertex counts, 3 kinds, 6 extra sizes and 2 implementations, 72 kernel calls in all. One
// vertex exercises the start and the end at once, while three also show whether the source and
// output pointers advance correctly.
TEST(TransformVertices, EveryTableKernelMatchesThePlainLoop)
{
    const Matrix4x4f m = TestMatrix();
    for (size_t count : {size_t(1), size_t(3)})
    {
        const std::vector<uint8_t> src = MakeSource(count, kStride, unsigned(count));
        for (int kind = 0; kind < 3; ++kind)
            for (int column = 0; column < 6; ++column)
            {
                // Columns count extra data in 4-byte words, so column 5 means 20 bytes, which just
                // fills the gap before the source tangent.
                const size_t extra = size_t(column) * 4;
                const std::vector<uint8_t> expected = ExpectedTable(src, count, kind, extra, m);
                for (bool reference : {false, true})
                {
                    // Both tables share the row-by-kind order. Kind 2 with column 5 picks entry 2
                    // * 6 + 5 = 17, normal and tangent with 20 extra bytes.
                    const TransformVerticesKernel kernel =
                        (reference ? TransformVerticesReference::g_TransformVerticesKernels
                                   : g_TransformVerticesKernels)[kind * 6 + column];
                    std::vector<uint8_t> out(expected.size() + kVertexGuardBytes, kVertexGuard);
                    // The second argument is the end of the source, one past the last vertex, not
                    // a count. Normal and tangent pointers are null for kinds that lack the
                    // channel, whereas the extra pointer is given even when column 0 copies
                    // nothing from it.
                    kernel(src.data(), src.data() + count * kStride, kind >= 1 ? src.data() + 12 : nullptr,
                           src.data() + kExtraOffset, kind == 2 ? src.data() + kTangentOffset : nullptr, m, out.data(),
                           kStride);
                    const std::string what = "kind " + std::to_string(kind) + " extra " + std::to_string(extra) +
                                             " count " + std::to_string(count) + (reference ? " reference" : "");
                    ExpectFloatsNear(expected, out.data(), expected.size(), what.c_str());
                    if (extra > 0)
                        for (size_t i = 0; i < count; ++i)
                        {
                            // Output stride times vertex index, then past the position and, if
                            // present, the normal. For kind 1 with 8 extra bytes the stride is 32,
                            // so vertex 1 has its extra bytes at 32 + 24 = 56.
                            const size_t at = i * (expected.size() / count) + 12 * (kind >= 1 ? 2 : 1);
                            // Checked again bit for bit, since the float comparison above would
                            // accept a small change.
                            ASSERT_EQ(0, std::memcmp(&src[i * kStride + kExtraOffset], &out[at], extra))
                                << what << ": extra bytes copied unchanged";
                        }
                    for (size_t i = expected.size(); i < out.size(); ++i)
                        ASSERT_EQ(kVertexGuard, out[i])
                            << what << ": wrote byte " << i - expected.size() << " past the end";
                }
            }
    }
}

// Source and output have the same layout here, so the whole buffer can be compared with memcmp.
// That works because small whole numbers times the identity give exact sums, and the components
// that come out as zero have no negative term that could leave a minus zero.
TEST(TransformVertices, PositionNormalAndEightExtraBytesWithTheIdentity)
{
    // Two vertices of position, normal and 8 extra bytes, stride 32.
    std::vector<uint8_t> src;
    PutFloats(src, {1, 2, 3, 0, 0, 1});
    Put(src, "ABCDEFGH", 8);
    PutFloats(src, {-4, 5, -6, 0, 1, 0});
    Put(src, "abcdefgh", 8);
    std::vector<uint8_t> out(64 + kVertexGuardBytes, kVertexGuard);
    // Entry 8 is kind 1 with two extra words: position, normal and 8 bytes.
    g_TransformVerticesKernels[1 * 6 + 2](src.data(), src.data() + 64, src.data() + 12, src.data() + 24, nullptr,
                                          Matrix4x4f::identity, out.data(), 32);
    EXPECT_EQ(0, std::memcmp(src.data(), out.data(), 64)) << "32 bytes a vertex, copied as they were";
    EXPECT_EQ(kVertexGuard, out[64]);
}

// Uses a tangent whose fourth float is -1 under a matrix that rotates, scales and translates. If
// that float went through the matrix or were replaced by a constant 1, it would not come back as
// exactly -1.
TEST(TransformVertices, TangentHandednessIsCopied)
{
    std::vector<uint8_t> src;
    // One 40-byte vertex: position at 0, normal at 12, tangent at 24 with its last float at 36.
    // With no extra bytes the output has the same offsets.
    PutFloats(src, {0, 0, 0, 0, 0, 1, 1, 0, 0, -1});
    std::vector<uint8_t> out(40);
    for (bool reference : {false, true})
    {
        (reference ? TransformVerticesReference::g_TransformVerticesKernels : g_TransformVerticesKernels)[12](
            src.data(), src.data() + 40, src.data() + 12, nullptr, src.data() + 24, TestMatrix(), out.data(), 40);
        float w;
        std::memcpy(&w, &out[36], 4);
        EXPECT_EQ(-1.0f, w);
    }
}

// Each source vertex is 20 bytes: a position and 8 bytes that are copied. Normal, colour and
// tangent come from the constants and are the same for all vertices. The expected order is
// position, normal, colour, the 8 bytes, tangent.
TEST(TransformVertices, SpriteKernelsMatchTheirReferenceAndLayout)
{
    // Three vertices: the vector kernels' whole-register stores must stop at the last one's end.
    const size_t count = 3;
    const std::vector<uint8_t> src = MakeSource(count, 20, 7);
    SpriteVertexConstants c;
    c.position = TestMatrix();
    // These reach the output untouched by the matrix, so the caller of a sprite kernel has to
    // supply them already transformed.
    const float normal[3] = {0.5f, -0.25f, -1.0f};
    const float tangent[4] = {1.0f, 2.0f, 3.0f, -1.0f};
    std::memcpy(c.normal, normal, sizeof(normal));
    std::memcpy(c.tangent, tangent, sizeof(tangent));
    c.color = 0x11223344u;
    struct Row
    {
        TransformSpriteVerticesKernel kernel, reference;
        bool normal, tangent;
        size_t size;
    };
    // The last number is the output vertex size: 12 + 4 + 8 = 24, plus 12 for the normal gives 36,
    // plus 16 for the tangent gives 52.
    const Row rows[] = {
        {TransformSpriteVertices, TransformVerticesReference::TransformSpriteVertices, false, false, 24},
        {TransformSpriteVerticesNormal, TransformVerticesReference::TransformSpriteVerticesNormal, true, false, 36},
        {TransformSpriteVerticesNormalTangent, TransformVerticesReference::TransformSpriteVerticesNormalTangent, true,
         true, 52}};
    for (const Row& row : rows)
    {
        std::vector<uint8_t> expected;
        for (size_t i = 0; i < count; ++i)
        {
            PutPoint(expected, c.position, Read3(&src[i * 20]), true);
            if (row.normal)
                Put(expected, normal, 12);
            Put(expected, &c.color, 4);
            Put(expected, &src[i * 20 + 12], 8);
            if (row.tangent)
                Put(expected, tangent, 16);
        }
        // Ties the size written in the row to the bytes just built, as the offsets below are
        // computed from it.
        ASSERT_EQ(row.size * count, expected.size());
        for (bool reference : {false, true})
        {
            std::vector<uint8_t> out(expected.size() + kVertexGuardBytes, kVertexGuard);
            (reference ? row.reference : row.kernel)(src.data(), src.data() + count * 20, src.data() + 12, c,
                                                     out.data());
            ExpectFloatsNear(expected, out.data(), expected.size(), reference ? "reference" : "kernel");
            for (size_t i = 0; i < count; ++i)
            {
                const uint8_t* v = &out[i * row.size];
                const size_t colorAt = row.normal ? 24 : 12;
                // The colour read as a float is far smaller than the tolerance, so the float
                // comparison would accept zero in its place. This exact check is what really tests
                // it.
                EXPECT_EQ(0, std::memcmp(&c.color, v + colorAt, 4)) << row.size;
                EXPECT_EQ(0, std::memcmp(&src[i * 20 + 12], v + colorAt + 4, 8)) << row.size;
                if (row.normal)
                {
                    EXPECT_EQ(0, std::memcmp(normal, v + 12, 12)) << row.size;
                }
                if (row.tangent)
                {
                    // Offset 36 is 12 + 12 + 4 + 8 and counts the normal, so it holds because the
                    // row with a tangent also has a normal.
                    EXPECT_EQ(0, std::memcmp(tangent, v + 36, 16)) << row.size;
                }
            }
            EXPECT_EQ(kVertexGuard, out[expected.size()]) << row.size << (reference ? " reference" : "");
        }
    }
}

// One source of the batcher's entry point, with the expected bytes built from the documented
// layout rather than from any of the routines under test.
struct StreamCase
{
    const char* what;
    // Byte offsets inside the source vertex. A negative value means the source lacks the channel,
    // and a flag may then ask for a generated one.
    int normalOffset;
    int tangentOffset;
    // Used for the vertices and for the extra data alike.
    size_t stride;
    // When false the routines get a null extra pointer, even if extraSize is not zero.
    bool extra;
    size_t extraOffset;
    // Need not be a multiple of 4. The output gets whole words, so 23 yields 20 bytes and 11
    // yields 8.
    size_t extraSize;
    uint32_t flags;
};

// The extra pointer may lead into the vertex buffer itself or into a copy of it, as both use the
// same offset and stride.
BatchVertexSource MakeBatchSource(const StreamCase& c, const uint8_t* vertices, const uint8_t* extra, size_t count)
{
    return BatchVertexSource{count,          vertices,        c.stride,
                             c.normalOffset, c.tangentOffset, c.extra ? extra + c.extraOffset : nullptr,
                             c.stride,       c.extraSize};
}

// The documented layout of one output vertex: which byte ranges are floats computed from the
// matrix (compared within rounding) and which are copied or constant (compared exactly).
struct OutputField
{
    size_t offset, size;
    bool computed;
};

// Lists the fields in output order while a running offset places each one after the last. A
// channel present in the source takes precedence over the flag that would generate it, so both
// together still give one field. The position is always added, so the list is never empty.
std::vector<OutputField> OutputLayout(const StreamCase& c)
{
    std::vector<OutputField> fields;
    size_t at = 0;
    auto add = [&](size_t size, bool computed)
    {
        fields.push_back(OutputField{at, size, computed});
        at += size;
    };
    add(12, true);
    if (c.normalOffset >= 0 || (c.flags & kTransformGenerateNormal))
        add(12, true);
    if (c.flags & kTransformEmitColor)
        add(4, false);
    if (c.extra)
        add(c.extraSize / 4 * 4, false);
    if (c.flags & kTransformEmitZeroPadding)
        add(8, false);
    if (c.tangentOffset >= 0)
    {
        // A source tangent is split because its fourth float is copied and must match exactly. A
        // generated one is treated as computed throughout.
        add(12, true);
        add(4, false);
    }
    else if (c.flags & kTransformGenerateTangent)
        add(16, true);
    return fields;
}

// Follows the same field order as OutputLayout, and the two must be changed together. It needs
// separate matrices because mirroring affects positions alone, while the inverse transpose affects
// normals and source tangents but not the generated tangent.
std::vector<uint8_t> ExpectedStream(const StreamCase& c, const std::vector<uint8_t>& src, size_t count,
                                    const Matrix4x4f& m, uint32_t color)
{
    Matrix4x4f positions = m;
    // Negating the first column has the same effect as negating each source x before the
    // transform. The translation column is left alone, so the mesh flips about its own origin.
    if (c.flags & kTransformMirrorX)
        for (int r = 0; r < 4; ++r)
            positions.Get(r, 0) = -m.Get(r, 0);
    if (c.flags & kTransformMirrorY)
        for (int r = 0; r < 4; ++r)
            positions.Get(r, 1) = -m.Get(r, 1);
    // The fixtures' matrices for inverse-transposed normals are diagonal, whose inverse
    // transpose is the reciprocal diagonal.
    Matrix4x4f normalMatrix = m;
    // For a scale of (2, 1, 4) the diagonal becomes (0.5, 1, 0.25). This shortcut needs a diagonal
    // without zeros, so a case with a rotation or a singular matrix can't take its expectation
    // from here.
    if (c.flags & kTransformInverseTransposeNormals)
        for (int i = 0; i < 3; ++i)
            normalMatrix.Get(i, i) = 1.0f / m.Get(i, i);
    // Sets the direction of the generated normal and the fourth float of the generated tangent.
    // The tangent's first three floats keep their sign.
    const float s = (c.flags & kTransformNegativeGenerated) ? -1.0f : 1.0f;
    std::vector<uint8_t> out;
    for (size_t i = 0; i < count; ++i)
    {
        const uint8_t* v = &src[i * c.stride];
        PutPoint(out, positions, Read3(v), true);
        if (c.normalOffset >= 0)
            PutPoint(out, normalMatrix, Read3(v + c.normalOffset), false);
        else if (c.flags & kTransformGenerateNormal)
            PutFloats(out, {s * normalMatrix.Get(0, 2), s * normalMatrix.Get(1, 2), s * normalMatrix.Get(2, 2)});
        if (c.flags & kTransformEmitColor)
            Put(out, &color, 4);
        if (c.extra)
            Put(out, v + c.extraOffset, c.extraSize / 4 * 4);
        if (c.flags & kTransformEmitZeroPadding)
            PutFloats(out, {0, 0});
        if (c.tangentOffset >= 0)
        {
            PutPoint(out, normalMatrix, Read3(v + c.tangentOffset), false);
            Put(out, v + c.tangentOffset + 12, 4);
        }
        else if (c.flags & kTransformGenerateTangent)
            PutFloats(out, {m.Get(0, 0), m.Get(1, 0), m.Get(2, 0), s});
    }
    return out;
}

// Walks the fields of each vertex and picks the comparison that suits each one. The last field's
// end gives the vertex size, and the size check that follows also catches a disagreement between
// OutputLayout and ExpectedStream before memory is read by offset.
void ExpectMatchesLayout(const StreamCase& c, const std::vector<uint8_t>& expected, const uint8_t* actual, size_t count,
                         const std::string& what)
{
    const std::vector<OutputField> layout = OutputLayout(c);
    const size_t vertexSize = layout.back().offset + layout.back().size;
    ASSERT_EQ(expected.size(), vertexSize * count) << what;
    for (size_t i = 0; i < count; ++i)
        for (const OutputField& f : layout)
        {
            const size_t at = i * vertexSize + f.offset;
            for (size_t b = 0; f.computed && b < f.size; b += 4)
            {
                float e, a;
                std::memcpy(&e, &expected[at + b], 4);
                std::memcpy(&a, actual + at + b, 4);
                // The tolerance grows with the value: about 1e-4 near zero, 1e-3 when the expected
                // value is 9.
                ASSERT_NEAR(e, a, 1e-4f * (1.0f + std::fabs(e)))
                    << what << ", vertex " << i << " byte " << f.offset + b;
            }
            if (!f.computed)
            {
                ASSERT_EQ(0, std::memcmp(&expected[at], actual + at, f.size))
                    << what << ", vertex " << i << ": bytes " << f.offset << ".." << f.offset + f.size << " differ";
            }
        }
}

// Sends each case through the dispatching routine, the generic one and the reference, and holds
// all three to one expected buffer. The labels name the route a case is meant to take, but the
// assertions look at size and bytes, not at which route ran.
TEST(TransformVertices, EveryPathGivesTheDocumentedLayout)
{
    // Several cases sit just outside a specialised kernel's reach. The table ends at 20 extra
    // bytes, so 24 has no entry, and the sprite kernels expect 8 bytes of extra data and no
    // tangent without a normal. Where such a case is added, keep the stride large enough for the
    // channels it names.
    const StreamCase cases[] = {
        {"table: position only", -1, -1, 12, false, 0, 0, 0},
        {"table: position, normal, 12 extra", 12, -1, 40, true, 24, 12, 0},
        {"table: all, 23 extra bytes copy 20", 12, 44, 68, true, 24, 23, 0},
        {"table: normal not at byte 12", 16, -1, 40, true, 28, 8, 0},
        {"tangent without normal goes generic", -1, 12, 40, true, 28, 8, 0},
        {"24 extra bytes go generic", 12, -1, 60, true, 24, 24, 0},
        {"sprite 0x2B", -1, -1, 20, true, 12, 8, 0x2B},
        {"sprite with normal only", -1, -1, 20, true, 12, 8, 0x23},
        {"sprite colour only, 11 extra bytes", -1, -1, 20, true, 12, 11, 0x22},
        {"sprite mirrored in x: generated channels unmirrored", -1, -1, 20, true, 12, 8, 0x6B},
        {"sprite mirrored in x and y", -1, -1, 20, true, 12, 8, 0xEB},
        {"sprite mirrored in y", -1, -1, 20, true, 12, 8, 0xAB},
        {"sprite tangent without normal goes generic", -1, -1, 20, true, 12, 8, 0x2A},
        {"sprite with zero padding goes generic", -1, -1, 20, true, 12, 8, 0x2F},
        {"sprite without extra data goes generic", -1, -1, 20, false, 0, 8, 0x2B},
        {"sprite with 12 extra bytes goes generic", -1, -1, 20, true, 8, 12, 0x2B},
        {"generated channels, positive sign", -1, -1, 20, true, 12, 8, 0x0B},
        {"colour and padding with source normal", 12, -1, 28, false, 0, 0, 0x06},
        {"generated tangent with source normal", 12, -1, 32, true, 24, 8, 0x09},
        {"generated normal with source tangent", -1, 12, 36, true, 28, 8, 0x23},
        {"mirrored source normal and tangent", 12, 24, 40, false, 0, 0, 0xC0},
        {"mirrored tangent only", -1, 12, 28, false, 0, 0, 0x40},
    };
    const Matrix4x4f m = TestMatrix();
    // Four different bytes, so a reordered colour can't pass the exact comparison.
    const uint32_t color = 0xA1B2C3D4u;
    for (const StreamCase& c : cases)
        for (size_t count : {size_t(1), size_t(5)})
        {
            const std::vector<uint8_t> src = MakeSource(count, c.stride, 99);
            const std::vector<uint8_t> expected = ExpectedStream(c, src, count, m, color);
            // The same extra data also from a separate buffer of the same stride.
            std::vector<uint8_t> separate(src.size() + 64);
            // The copy keeps the same offsets, so one expectation serves both runs. A routine that
            // assumed extra data lies inside the vertex would still have to follow the pointer it
            // was given here.
            std::memcpy(separate.data(), src.data(), src.size());
            for (bool interleaved : {true, false})
            {
                const BatchVertexSource source =
                    MakeBatchSource(c, src.data(), interleaved ? src.data() : separate.data(), count);
                // The size query must agree with what is really written, since a caller would size
                // its buffer by it. The division relies on count being at least 1.
                EXPECT_EQ(expected.size() / count, GetTransformedVertexSize(source, c.flags)) << c.what;
                // One signature lets the three routines share the loop. Each returns the position
                // just after its last written byte.
                typedef uint8_t* (*Routine)(uint8_t*, const Matrix4x4f&, const BatchVertexSource&, uint32_t, uint32_t);
                const std::pair<const char*, Routine> routines[] = {
                    {"dispatch", TransformVerticesForBatching},
                    {"generic", TransformVerticesGeneric},
                    {"reference", TransformVerticesReference::TransformVerticesForBatching}};
                for (const auto& routine : routines)
                {
                    const std::string what = std::string(c.what) + ", " + routine.first + ", " + std::to_string(count) +
                                             (interleaved ? "" : ", separate extra");
                    // A new buffer for each routine, so correct bytes left by an earlier one can't
                    // hide a missing write.
                    std::vector<uint8_t> out(expected.size() + kVertexGuardBytes, kVertexGuard);
                    uint8_t* end = routine.second(out.data(), m, source, c.flags, color);
                    ASSERT_EQ(expected.size(), size_t(end - out.data())) << what;
                    ExpectMatchesLayout(c, expected, out.data(), count, what);
                    for (size_t i = expected.size(); i < out.size(); ++i)
                        ASSERT_EQ(kVertexGuard, out[i]) << what << ": wrote past the end";
                }
            }
        }
}

// Covers a source normal, a generated normal and a source tangent under the inverse transpose,
// then the singular case, which has no inverse to use.
TEST(TransformVertices, InverseTransposeNormals)
{
    Matrix4x4f m;
    // Must stay a pure scale with no zero, because ExpectedStream inverts the diagonal alone. The
    // unequal factors make a plain transform differ: a z normal is scaled by 0.25 instead of 4.
    m.MakeScale(Vector3f(2.0f, 1.0f, 4.0f));
    const uint32_t color = 0x01020304u;
    const StreamCase cases[] = {
        {"source normal", 12, -1, 24, false, 0, 0, kTransformInverseTransposeNormals},
        {"generated sprite normal", -1, -1, 20, true, 12, 8, 0x3B},
        {"generated normal, source tangent", -1, 12, 28, false, 0, 0, 0x11},
    };
    for (const StreamCase& c : cases)
    {
        const std::vector<uint8_t> src = MakeSource(2, c.stride, 5);
        const std::vector<uint8_t> expected = ExpectedStream(c, src, 2, m, color);
        const BatchVertexSource source = MakeBatchSource(c, src.data(), src.data(), 2);
        for (auto routine : {TransformVerticesForBatching, TransformVerticesReference::TransformVerticesForBatching})
        {
            std::vector<uint8_t> out(expected.size());
            routine(out.data(), m, source, c.flags, color);
            ExpectMatchesLayout(c, expected, out.data(), 2, c.what);
        }
    }

    // A singular matrix keeps its own 3x3 for normals instead of failing.
    std::vector<uint8_t> src;
    PutFloats(src, {1, 1, 1, 1, 1, 1});
    // Zero scale in y makes the determinant zero. Position and normal are both (1, 1, 1), so with
    // the matrix used as it stands each becomes (2, 0, 1), which is written out by hand below.
    m.MakeScale(Vector3f(2.0f, 0.0f, 1.0f));
    std::vector<uint8_t> out(24);
    TransformVerticesForBatching(out.data(), m, BatchVertexSource{1, src.data(), 24, 12, -1, nullptr, 0, 0},
                                 kTransformInverseTransposeNormals, 0);
    std::vector<uint8_t> expected;
    PutFloats(expected, {2, 0, 1, 2, 0, 1});
    ExpectFloatsNear(expected, out.data(), 24, "singular");
}

// With a count of zero both routines must return the output pointer unchanged and leave the buffer
// alone. The sources vary in extra data, tangent and flags so that different channel combinations
// meet the empty input.
TEST(TransformVertices, NoVerticesWriteNothing)
{
    uint8_t out[16];
    std::memset(out, kVertexGuard, sizeof(out));
    const float vertex[5] = {};
    const uint8_t* src = reinterpret_cast<const uint8_t*>(vertex);
    const BatchVertexSource sources[] = {
        {0, src, 20, -1, -1, src + 12, 20, 8}, {0, src, 12, -1, -1, nullptr, 0, 0}, {0, src, 20, -1, 4, nullptr, 0, 0}};
    const uint32_t flags[] = {0x2B, 0, 0x0F};
    for (size_t i = 0; i < 3; ++i)
    {
        EXPECT_EQ(out, TransformVerticesForBatching(out, TestMatrix(), sources[i], flags[i], 0)) << i;
        EXPECT_EQ(out, TransformVerticesGeneric(out, TestMatrix(), sources[i], flags[i], 0)) << i;
    }
    // Checked once after all six calls, so a changed byte shows that one of them wrote, without
    // telling which.
    for (uint8_t b : out)
        EXPECT_EQ(kVertexGuard, b);
}
} // namespace
