#include "Runtime/Core/Skinning/TransformVertices.h"
#include "Runtime/Core/Testing/AppendBytes.h"

#include "Runtime/Core/Math/Matrix4x4.h"
#include "Runtime/Core/Math/Quaternion.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

namespace
{
const uint8_t kVertexGuard = 0xCD;
const size_t kVertexGuardBytes = 32;

// Source vertex of the table tests: position, normal, 20 extra bytes, tangent, 4 spare bytes.
const size_t kStride = 68;
const size_t kExtraOffset = 24;
const size_t kTangentOffset = 44;

Matrix4x4f TestMatrix()
{
    Matrix4x4f m;
    m.MakeTRS(Vector3f(1.5f, -2.0f, 0.25f), Quaternionf(0.1825742f, 0.3651484f, 0.5477226f, 0.7302967f),
              Vector3f(2.0f, 0.5f, 1.5f));
    return m;
}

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

void PutFloats(std::vector<uint8_t>& out, std::initializer_list<float> values)
{
    for (float v : values)
        Put(out, &v, 4);
}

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
    const float t = translate ? 1.0f : 0.0f;
    PutFloats(out, {m.Get(0, 0) * p.x + m.Get(0, 1) * p.y + m.Get(0, 2) * p.z + m.Get(0, 3) * t,
                    m.Get(1, 0) * p.x + m.Get(1, 1) * p.y + m.Get(1, 2) * p.z + m.Get(1, 3) * t,
                    m.Get(2, 0) * p.x + m.Get(2, 1) * p.y + m.Get(2, 2) * p.z + m.Get(2, 3) * t});
}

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
            Put(out, v + kTangentOffset + 12, 4);
        }
    }
    return out;
}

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

TEST(TransformVertices, EveryTableKernelMatchesThePlainLoop)
{
    const Matrix4x4f m = TestMatrix();
    for (size_t count : {size_t(1), size_t(3)})
    {
        const std::vector<uint8_t> src = MakeSource(count, kStride, unsigned(count));
        for (int kind = 0; kind < 3; ++kind)
            for (int column = 0; column < 6; ++column)
            {
                const size_t extra = size_t(column) * 4;
                const std::vector<uint8_t> expected = ExpectedTable(src, count, kind, extra, m);
                for (bool reference : {false, true})
                {
                    const TransformVerticesKernel kernel =
                        (reference ? TransformVerticesReference::g_TransformVerticesKernels
                                   : g_TransformVerticesKernels)[kind * 6 + column];
                    std::vector<uint8_t> out(expected.size() + kVertexGuardBytes, kVertexGuard);
                    kernel(src.data(), src.data() + count * kStride, src.data() + kExtraOffset, m, out.data(), kStride,
                           kind == 2 ? src.data() + kTangentOffset : nullptr);
                    const std::string what = "kind " + std::to_string(kind) + " extra " + std::to_string(extra) +
                                             " count " + std::to_string(count) + (reference ? " reference" : "");
                    ExpectFloatsNear(expected, out.data(), expected.size(), what.c_str());
                    if (extra > 0)
                        for (size_t i = 0; i < count; ++i)
                        {
                            const size_t at = i * (expected.size() / count) + 12 * (kind >= 1 ? 2 : 1);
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

TEST(TransformVertices, PositionNormalAndEightExtraBytesWithTheIdentity)
{
    // Two vertices of position, normal and 8 extra bytes, stride 32.
    std::vector<uint8_t> src;
    PutFloats(src, {1, 2, 3, 0, 0, 1});
    Put(src, "ABCDEFGH", 8);
    PutFloats(src, {-4, 5, -6, 0, 1, 0});
    Put(src, "abcdefgh", 8);
    std::vector<uint8_t> out(64 + kVertexGuardBytes, kVertexGuard);
    g_TransformVerticesKernels[1 * 6 + 2](src.data(), src.data() + 64, src.data() + 24, Matrix4x4f::identity,
                                          out.data(), 32, nullptr);
    EXPECT_EQ(0, std::memcmp(src.data(), out.data(), 64)) << "32 bytes a vertex, copied as they were";
    EXPECT_EQ(kVertexGuard, out[64]);
}

TEST(TransformVertices, TangentHandednessIsCopied)
{
    std::vector<uint8_t> src;
    PutFloats(src, {0, 0, 0, 0, 0, 1, 1, 0, 0, -1});
    std::vector<uint8_t> out(40);
    for (bool reference : {false, true})
    {
        (reference ? TransformVerticesReference::g_TransformVerticesKernels : g_TransformVerticesKernels)[12](
            src.data(), src.data() + 40, nullptr, TestMatrix(), out.data(), 40, src.data() + 24);
        float w;
        std::memcpy(&w, &out[36], 4);
        EXPECT_EQ(-1.0f, w);
    }
}

TEST(TransformVertices, SpriteKernelsWithTheIdentity)
{
    std::vector<uint8_t> src;
    PutFloats(src, {1, 2, 3, 0.25f, 0.75f});
    const uint32_t color = 0x11223344u;
    struct Row
    {
        TransformSpriteVerticesKernel kernel;
        bool normal, tangent;
        size_t size;
    };
    const Row rows[] = {{TransformSpriteVertices, false, false, 24},
                        {TransformSpriteVerticesNormal, true, false, 36},
                        {TransformSpriteVerticesNormalTangent, true, true, 52}};
    for (const Row& row : rows)
    {
        std::vector<uint8_t> expected;
        PutFloats(expected, {1, 2, 3});
        if (row.normal)
            PutFloats(expected, {0, 0, -1});
        Put(expected, &color, 4);
        PutFloats(expected, {0.25f, 0.75f});
        if (row.tangent)
            PutFloats(expected, {1, 0, 0, -1});
        ASSERT_EQ(row.size, expected.size());
        std::vector<uint8_t> out(row.size + kVertexGuardBytes, kVertexGuard);
        row.kernel(src.data(), src.data() + 20, Matrix4x4f::identity, out.data(), color);
        // By value: the negated axis may carry negative zeros.
        ExpectFloatsNear(expected, out.data(), row.size, "sprite");
        EXPECT_EQ(0, std::memcmp(&color, &out[row.normal ? 24 : 12], 4)) << row.size;
        EXPECT_EQ(kVertexGuard, out[row.size]) << row.size;
    }
}

// The batcher's entry point, with the expected bytes built from the documented layout.
struct StreamCase
{
    const char* what;
    int normalOffset;
    int tangentOffset;
    size_t stride;
    bool extra;
    size_t extraOffset;
    size_t extraSize;
    uint32_t flags;
};

std::vector<uint8_t> ExpectedStream(const StreamCase& c, const std::vector<uint8_t>& src, size_t count,
                                    const Matrix4x4f& m, const Matrix4x4f& normalMatrix, uint32_t color)
{
    Matrix4x4f positions = m;
    if (c.flags & kTransformMirrorX)
        for (int r = 0; r < 4; ++r)
            positions.Get(r, 0) = -m.Get(r, 0);
    if (c.flags & kTransformMirrorY)
        for (int r = 0; r < 4; ++r)
            positions.Get(r, 1) = -m.Get(r, 1);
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

TEST(TransformVertices, TransformVertexStreamsLayouts)
{
    const StreamCase cases[] = {
        {"table: position only", -1, -1, 12, false, 0, 0, 0},
        {"table: position, normal, 12 extra", 12, -1, 40, true, 24, 12, 0},
        {"table: all, 23 extra bytes copy 20", 12, 44, 68, true, 24, 23, 0},
        {"normal not at byte 12", 16, -1, 40, false, 0, 0, 0},
        {"tangent without normal", -1, 12, 40, true, 28, 8, 0},
        {"sprite 0x2B", -1, -1, 20, true, 12, 8, 0x2B},
        {"sprite with normal only", -1, -1, 20, true, 12, 8, 0x23},
        {"sprite colour only", -1, -1, 20, true, 12, 11, 0x22},
        {"sprite mirrored in x and y", -1, -1, 20, true, 12, 8, 0xEB},
        {"sprite mirrored in y", -1, -1, 20, true, 12, 8, 0xAB},
        {"sprite with zero padding", -1, -1, 20, true, 12, 8, 0x2F},
        {"generated channels, positive sign", -1, -1, 20, true, 12, 8, 0x0B},
        {"colour and padding with source normal", 12, -1, 28, false, 0, 0, 0x06},
        {"mirrored source normal and tangent", 12, 24, 40, false, 0, 0, 0xC0},
    };
    const Matrix4x4f m = TestMatrix();
    const uint32_t color = 0xA1B2C3D4u;
    for (const StreamCase& c : cases)
    {
        for (size_t count : {size_t(1), size_t(4)})
        {
            const std::vector<uint8_t> src = MakeSource(count, c.stride, 99);
            const std::vector<uint8_t> expected = ExpectedStream(c, src, count, m, m, color);
            std::vector<uint8_t> out(expected.size() + kVertexGuardBytes, kVertexGuard);
            uint8_t* end = TransformVertexStreams(out.data(), m, count, src.data(), c.normalOffset, c.tangentOffset,
                                                  c.stride, c.extra ? src.data() + c.extraOffset : nullptr, c.stride,
                                                  c.extraSize, c.flags, color);
            ASSERT_EQ(expected.size(), size_t(end - out.data())) << c.what;
            EXPECT_EQ(expected.size() / count,
                      GetTransformedVertexSize(c.normalOffset, c.tangentOffset, c.extra ? src.data() : nullptr,
                                               c.extraSize, c.flags))
                << c.what;
            ExpectFloatsNear(expected, out.data(), expected.size(), c.what);
            for (size_t i = expected.size(); i < out.size(); ++i)
                ASSERT_EQ(kVertexGuard, out[i]) << c.what << ": wrote past the end";
            // The colour and the extra bytes must be the very bytes given, not merely close as floats.
            const size_t vertexSize = expected.size() / count;
            const bool hasNormal = c.normalOffset >= 0 || (c.flags & kTransformGenerateNormal);
            const size_t colorAt = 12 + (hasNormal ? 12 : 0);
            const size_t extraAt = colorAt + ((c.flags & kTransformEmitColor) ? 4 : 0);
            for (size_t i = 0; i < count; ++i)
            {
                if (c.flags & kTransformEmitColor)
                {
                    EXPECT_EQ(0, std::memcmp(&color, &out[i * vertexSize + colorAt], 4)) << c.what;
                }
                if (c.extra)
                {
                    EXPECT_EQ(0, std::memcmp(&src[i * c.stride + c.extraOffset], &out[i * vertexSize + extraAt],
                                             c.extraSize / 4 * 4))
                        << c.what;
                }
            }

            // The same vertices with the extra data in a separate buffer of the same stride
            // take the general loop; every path must give the same bytes.
            if (c.extra)
            {
                std::vector<uint8_t> separate(src.size() + 64);
                std::memcpy(separate.data(), src.data(), src.size());
                std::vector<uint8_t> general(expected.size());
                TransformVertexStreams(general.data(), m, count, src.data(), c.normalOffset, c.tangentOffset, c.stride,
                                       separate.data() + c.extraOffset, c.stride, c.extraSize, c.flags, color);
                ExpectFloatsNear(expected, general.data(), expected.size(), c.what);
            }
        }
    }
}

TEST(TransformVertices, InverseTransposeNormals)
{
    Matrix4x4f m;
    m.MakeScale(Vector3f(2.0f, 1.0f, 4.0f));
    std::vector<uint8_t> src;
    PutFloats(src, {1, 1, 1, 1, 1, 1});
    std::vector<uint8_t> out(24);
    TransformVertexStreams(out.data(), m, 1, src.data(), 12, -1, 24, nullptr, 0, 0, kTransformInverseTransposeNormals,
                           0);
    std::vector<uint8_t> expected;
    PutFloats(expected, {2, 1, 4, 0.5f, 1, 0.25f});
    ExpectFloatsNear(expected, out.data(), 24, "inverse transpose of a scale");

    // A singular matrix keeps its own 3x3 for normals instead of failing.
    m.MakeScale(Vector3f(2.0f, 0.0f, 1.0f));
    TransformVertexStreams(out.data(), m, 1, src.data(), 12, -1, 24, nullptr, 0, 0, kTransformInverseTransposeNormals,
                           0);
    expected.clear();
    PutFloats(expected, {2, 0, 1, 2, 0, 1});
    ExpectFloatsNear(expected, out.data(), 24, "singular");
}

TEST(TransformVertices, NoVerticesWriteNothing)
{
    uint8_t out[16];
    std::memset(out, kVertexGuard, sizeof(out));
    const float vertex[5] = {};
    const uint8_t* src = reinterpret_cast<const uint8_t*>(vertex);
    EXPECT_EQ(out, TransformVertexStreams(out, TestMatrix(), 0, src, -1, -1, 20, src + 12, 20, 8, 0x2B, 0));
    EXPECT_EQ(out, TransformVertexStreams(out, TestMatrix(), 0, src, -1, -1, 12, nullptr, 0, 0, 0, 0));
    for (uint8_t b : out)
        EXPECT_EQ(kVertexGuard, b);
}
} // namespace
