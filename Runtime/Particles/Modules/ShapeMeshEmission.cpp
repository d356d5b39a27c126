// The mesh shapes' emission: each new particle starts on a vertex, an edge or the surface of a
// triangle of the cached mesh, takes the interpolated normal as its direction and is tinted by
// the mesh's vertex colours or its sub-mesh's material colour. A skinned renderer's source is
// sampled in this update's pose: its blend shapes and bone matrices move the four fetched
// corners only, never the whole mesh. The cache was checked as it was built (positions of three
// floats, every index inside the vertices); what the pose adds (bone indices, its vertex count)
// is checked here, lane by lane, so nothing is read outside the mesh's or the pose's arrays.
#include "Runtime/Core/Math/Matrix4x4.h"
#include "Runtime/Core/Skinning/SkinningKernels.h"
#include "Runtime/GfxDevice/GfxDeviceSharedRecords.h"
#include "Runtime/Meshes/BlendShapeVertices.h"
#include "Runtime/Meshes/SharedMeshContents.h"
#include "Runtime/Particles/Modules/ShapeModule.h"
#include "Runtime/Particles/ParticleStorage.h"

#include <algorithm>
#include <cmath>
#include <cstring>

using namespace lanes;

namespace
{
const float kZeroNormal[3] = {0.0f, 0.0f, 0.0f};
const float kWhiteFloat[4] = {1.0f, 1.0f, 1.0f, 1.0f};
const uint32_t kWhiteBytes = 0xFFFFFFFFu;

// The channels one call reads; a missing normal or colour channel is one constant value read at
// a stride of 0, and a colour stride of 0 is what selects the sub-mesh colour.
struct MeshChannels
{
    const uint8_t* positions;
    uint32_t positionStride;
    const uint8_t* normals;
    uint32_t normalStride;
    const uint8_t* colors;
    uint32_t colorStride;
    uint32_t vertexCount;
};

// Four lanes of corner data.
struct Corners
{
    float x[4], y[4], z[4];
    float nx[4], ny[4], nz[4];
    uint32_t color[4];
    uint32_t vertex[4];
};

// Four packed colours at once, byte by byte: the products widen to 16 bits, the sums saturate.
#if VIREL_PARTICLE_LANES_SSE2
inline uint4 MultiplyColors(uint4 a, uint4 b)
{
    const __m128i zero = _mm_setzero_si128();
    const __m128i bias = _mm_set1_epi16(128);
    __m128i lo = _mm_add_epi16(_mm_mullo_epi16(_mm_unpacklo_epi8(a.v, zero), _mm_unpacklo_epi8(b.v, zero)), bias);
    __m128i hi = _mm_add_epi16(_mm_mullo_epi16(_mm_unpackhi_epi8(a.v, zero), _mm_unpackhi_epi8(b.v, zero)), bias);
    lo = _mm_srli_epi16(_mm_add_epi16(lo, _mm_srli_epi16(lo, 8)), 8);
    hi = _mm_srli_epi16(_mm_add_epi16(hi, _mm_srli_epi16(hi, 8)), 8);
    return {_mm_packus_epi16(lo, hi)};
}
inline uint4 AddColorsSaturated(uint4 a, uint4 b)
{
    return {_mm_adds_epu8(a.v, b.v)};
}
#else
// a x b / 255 rounded to nearest, exactly, for bytes a and b.
inline uint32_t MultiplyByte(uint32_t a, uint32_t b)
{
    const uint32_t t = a * b + 128u;
    return (t + (t >> 8)) >> 8;
}

inline uint32_t MultiplyColor(uint32_t a, uint32_t b)
{
    uint32_t out = 0;
    for (int shift = 0; shift < 32; shift += 8)
        out |= MultiplyByte((a >> shift) & 0xFFu, (b >> shift) & 0xFFu) << shift;
    return out;
}

// Channel by channel, saturating at 255.
inline uint32_t AddColorSaturated(uint32_t a, uint32_t b)
{
    uint32_t out = 0;
    for (int shift = 0; shift < 32; shift += 8)
        out |= std::min(((a >> shift) & 0xFFu) + ((b >> shift) & 0xFFu), 255u) << shift;
    return out;
}

inline uint4 MultiplyColors(uint4 a, uint4 b)
{
    uint4 r;
    for (int i = 0; i < 4; ++i)
        r.v[i] = MultiplyColor(a.v[i], b.v[i]);
    return r;
}
inline uint4 AddColorsSaturated(uint4 a, uint4 b)
{
    uint4 r;
    for (int i = 0; i < 4; ++i)
        r.v[i] = AddColorSaturated(a.v[i], b.v[i]);
    return r;
}
#endif

// Weights of 0..1 as bytes (times 255, truncated), repeated in each byte of their lane.
inline uint4 WeightBytes(float4 w)
{
    const uint4 b = ToIntTruncated(Clamp01(w) * Splat(255.0f));
    const uint4 two = b | ShiftLeft<8>(b);
    return two | ShiftLeft<16>(two);
}

template <bool FloatColors> uint32_t ReadColor(const uint8_t* p)
{
    if (FloatColors)
    {
        float c[4];
        std::memcpy(c, p, sizeof(c));
        return ColorRGBA32::FromFloatColor(ColorRGBA(c[0], c[1], c[2], c[3])).rgba;
    }
    uint32_t c;
    std::memcpy(&c, p, sizeof(c));
    return c;
}

// Adds w x palette[bone] to m when the bone is inside the palette.
inline void AddBone(float m[16], const SkinningJobRecord& skin, int32_t bone, float w)
{
    if (bone < 0 || static_cast<uint32_t>(bone) >= skin.boneCount)
        return;
    const float* b = skin.boneMatrices[bone].m_Data;
    for (int i = 0; i < 16; ++i)
        m[i] += w * b[i];
}

// The pose's blend shapes, then its bones, on the four fetched corners.
void PoseCorners(const SkinningJobRecord& skin, Corners& c)
{
    if (skin.blendShapeCount > 0 && skin.blendShapeWeights != nullptr && skin.blendShapeData != nullptr)
        ApplyBlendShapesToVertices(skin, c.vertex, c.x, c.y, c.z, c.nx, c.ny, c.nz, true);
    const int32_t quality = skin.quality;
    if (skin.skinData == nullptr || skin.boneMatrices == nullptr || skin.boneCount == 0 ||
        (quality != 1 && quality != 2 && quality != 4))
        return;
    for (int lane = 0; lane < 4; ++lane)
    {
        const uint32_t v = c.vertex[lane];
        if (v >= skin.vertexCount)
            continue;
        float m[16] = {};
        if (quality == 1)
            AddBone(m, skin, static_cast<const int32_t*>(skin.skinData)[v], 1.0f);
        else if (quality == 2)
        {
            const BoneInfluence2& in = static_cast<const BoneInfluence2*>(skin.skinData)[v];
            for (int k = 0; k < 2; ++k)
                AddBone(m, skin, in.boneIndex[k], in.weight[k]);
        }
        else
        {
            const BoneInfluence4& in = static_cast<const BoneInfluence4*>(skin.skinData)[v];
            for (int k = 0; k < 4; ++k)
                AddBone(m, skin, in.boneIndex[k], in.weight[k]);
        }
        const float x = c.x[lane], y = c.y[lane], z = c.z[lane];
        c.x[lane] = m[0] * x + m[4] * y + m[8] * z + m[12];
        c.y[lane] = m[1] * x + m[5] * y + m[9] * z + m[13];
        c.z[lane] = m[2] * x + m[6] * y + m[10] * z + m[14];
        const float nx = c.nx[lane], ny = c.ny[lane], nz = c.nz[lane];
        c.nx[lane] = m[0] * nx + m[4] * ny + m[8] * nz;
        c.ny[lane] = m[1] * nx + m[5] * ny + m[9] * nz;
        c.nz[lane] = m[2] * nx + m[6] * ny + m[10] * nz;
    }
}

// One group's sample: positions and normals as lanes, one colour per lane.
struct MeshSample
{
    float4 x, y, z, nx, ny, nz;
    uint32_t color[4];
};

inline float4 Weighted(const float a[4], const float b[4], const float c[4], float4 wa, float4 wb, float4 wc)
{
    return Load(a) * wa + Load(b) * wb + Load(c) * wc;
}
} // namespace

// The module's side of the mesh routines, where the cache and the pose are at hand.
struct ShapeMeshSampler
{
    const ShapeModule& shape;
    const SkinningJobRecord* skin;
    MeshChannels channels;

    // The corners k[lane] of triangles t[lane].
    template <bool FloatColors> void FetchMeshCorners(const uint32_t t[4], const uint32_t k[4], Corners& c) const
    {
        for (int lane = 0; lane < 4; ++lane)
        {
            const ShapeTriangle& tri = shape.m_Triangles[t[lane]];
            const uint32_t index = k[lane] == 0 ? tri.index0 : k[lane] == 1 ? tri.index1 : tri.index2;
            const uint32_t v = std::min(index, channels.vertexCount - 1);
            c.vertex[lane] = v;
            float p[3], n[3];
            std::memcpy(p, channels.positions + size_t(v) * channels.positionStride, sizeof(p));
            std::memcpy(n, channels.normals + size_t(v) * channels.normalStride, sizeof(n));
            c.x[lane] = p[0];
            c.y[lane] = p[1];
            c.z[lane] = p[2];
            c.nx[lane] = n[0];
            c.ny[lane] = n[1];
            c.nz[lane] = n[2];
            c.color[lane] = ReadColor<FloatColors>(channels.colors + size_t(v) * channels.colorStride);
        }
        if (skin != nullptr)
            PoseCorners(*skin, c);
    }

    uint32_t SubMeshColor(uint32_t triangle) const
    {
        const uint32_t ordinal = shape.m_Triangles[triangle].subMeshOrdinal;
        return ordinal < shape.m_SubMeshColors.size() ? shape.m_SubMeshColors[ordinal].rgba : kWhiteBytes;
    }

    // Per lane, a triangle in proportion to its area: one draw, then a walk from the lookup entry
    // nearest the target.
    void SearchArea(SimdRand& random, uint32_t out[4]) const
    {
        float u[4];
        Store(u, random.Next01());
        const size_t count = shape.m_Triangles.size();
        const size_t entries = shape.m_AreaLookup.size();
        for (int lane = 0; lane < 4; ++lane)
        {
            const float target = shape.m_TotalTriangleArea * u[lane];
            size_t j = 0;
            float sum = 0.0f;
            if (entries > 0)
            {
                const size_t e =
                    std::min(static_cast<size_t>(std::nearbyint(u[lane] * static_cast<float>(entries))), entries - 1);
                j = std::min<size_t>(shape.m_AreaLookup[e].firstTriangle, count);
                sum = shape.m_AreaLookup[e].cumulativeArea;
            }
            uint32_t chosen = 0;
            if (sum <= target)
            {
                for (; j < count; ++j)
                {
                    sum += shape.m_Triangles[j].area;
                    if (target <= sum)
                    {
                        chosen = static_cast<uint32_t>(j);
                        break;
                    }
                }
            }
            else
            {
                while (j > 0)
                {
                    sum -= shape.m_Triangles[j - 1].area;
                    --j;
                    if (target > sum)
                    {
                        chosen = static_cast<uint32_t>(j);
                        break;
                    }
                }
            }
            out[lane] = chosen;
        }
    }

    // Every triangle equally likely, then one of its corners: a vertex in proportion to the
    // corners it occupies.
    template <bool FloatColors> void SampleMeshVertices(SimdRand& random, MeshSample& s) const
    {
        uint32_t t[4], k[4];
        StoreU(t, Modulo(random.NextWord(), static_cast<uint32_t>(shape.m_Triangles.size())));
        StoreU(k, Modulo(random.NextWord(), 3u));
        Corners c;
        FetchMeshCorners<FloatColors>(t, k, c);
        s.x = Load(c.x);
        s.y = Load(c.y);
        s.z = Load(c.z);
        s.nx = Load(c.nx);
        s.ny = Load(c.ny);
        s.nz = Load(c.nz);
        for (int lane = 0; lane < 4; ++lane)
            s.color[lane] = channels.colorStride != 0 ? c.color[lane] : SubMeshColor(t[lane]);
    }

    // Blends the three corners with the weights; colours by byte weights, saturating.
    template <bool FloatColors>
    void Blend(const uint32_t t[4], const Corners* corners, float4 w0, float4 w1, float4 w2, MeshSample& s) const
    {
        const Corners &a = corners[0], &b = corners[1], &c = corners[2];
        s.x = Weighted(a.x, b.x, c.x, w0, w1, w2);
        s.y = Weighted(a.y, b.y, c.y, w0, w1, w2);
        s.z = Weighted(a.z, b.z, c.z, w0, w1, w2);
        s.nx = Weighted(a.nx, b.nx, c.nx, w0, w1, w2);
        s.ny = Weighted(a.ny, b.ny, c.ny, w0, w1, w2);
        s.nz = Weighted(a.nz, b.nz, c.nz, w0, w1, w2);
        if (channels.colorStride == 0)
        {
            for (int lane = 0; lane < 4; ++lane)
                s.color[lane] = SubMeshColor(t[lane]);
            return;
        }
        const uint4 sum = AddColorsSaturated(MultiplyColors(LoadU(a.color), WeightBytes(w0)),
                                             MultiplyColors(LoadU(b.color), WeightBytes(w1)));
        StoreU(s.color, AddColorsSaturated(sum, MultiplyColors(LoadU(c.color), WeightBytes(w2))));
    }

    template <bool FloatColors> void FetchTriangle(const uint32_t t[4], Corners corners[3]) const
    {
        for (uint32_t k = 0; k < 3; ++k)
        {
            const uint32_t ks[4] = {k, k, k, k};
            FetchMeshCorners<FloatColors>(t, ks, corners[k]);
        }
    }

    // A point of the perimeter: each edge equally likely whatever its length.
    template <bool FloatColors> void SampleMeshEdges(SimdRand& random, MeshSample& s) const
    {
        uint32_t t[4];
        SearchArea(random, t);
        Corners corners[3];
        FetchTriangle<FloatColors>(t, corners);
        const float4 w = Splat(3.0f) * (Splat(1.0f) - random.Next01());
        const float4 one = Splat(1.0f), two = Splat(2.0f);
        const float4 b0 = Clamp01(w - two) + Clamp01(one - w);
        const float4 b1 = Clamp01(w) - Clamp01(w - one);
        const float4 b2 = Clamp01(w - one) - Clamp01(w - two);
        Blend<FloatColors>(t, corners, b0, b1, b2, s);
    }

    // A point of the surface, uniform over the triangle.
    template <bool FloatColors> void SampleMeshTriangles(SimdRand& random, MeshSample& s) const
    {
        uint32_t t[4];
        SearchArea(random, t);
        Corners corners[3];
        FetchTriangle<FloatColors>(t, corners);
        float4 a = random.Next01(), b = random.Next01();
        const float4 one = Splat(1.0f);
        const mask4 reflect = a + b > one;
        a = Select(reflect, one - a, a);
        b = Select(reflect, one - b, b);
        Blend<FloatColors>(t, corners, a, b, one - a - b, s);
    }
};

template <bool FloatColors>
void ShapeModule::PlaceMeshParticles(const Matrix4x4f& shapeMatrix, const Matrix4x4f& simulationRotation,
                                     ParticleStorage& particles, const ParticlePlaybackState& playbackState,
                                     SimdRand& random, size_t firstIndex, uint32_t flags) const
{
    if (placementMode != kPlacementVertex && placementMode != kPlacementEdge && placementMode != kPlacementTriangle)
        return;
    const VertexData& vertices = m_MeshData->vertexData;
    ShapeMeshSampler sampler{*this, m_BakedSkin, MeshChannels{}};
    MeshChannels& ch = sampler.channels;
    ch.vertexCount = vertices.GetVertexCount();
    ch.positions = vertices.GetChannelPointer(kShaderChannelVertex, 0, ch.positionStride);
    if (ch.positions == nullptr || ch.vertexCount == 0)
        return;
    const ChannelInfo& normal = vertices.GetChannel(kShaderChannelNormal);
    ch.normals = normal.format == kChannelFormatFloat && normal.dimension >= 3
                     ? vertices.GetChannelPointer(kShaderChannelNormal, 0, ch.normalStride)
                     : nullptr;
    if (ch.normals == nullptr)
    {
        ch.normals = reinterpret_cast<const uint8_t*>(kZeroNormal);
        ch.normalStride = 0;
    }
    // A colour channel is read only in the form of this routine, four floats or four bytes.
    const ChannelInfo& color = vertices.GetChannel(kShaderChannelColor);
    const bool colorReadable =
        color.dimension == 4 &&
        (FloatColors ? color.format == kChannelFormatFloat
                     : (color.format == kChannelFormatColor || color.format == kChannelFormatUNorm8));
    ch.colors =
        m_UseMeshColors && colorReadable ? vertices.GetChannelPointer(kShaderChannelColor, 0, ch.colorStride) : nullptr;
    if (ch.colors == nullptr)
    {
        ch.colors = FloatColors ? reinterpret_cast<const uint8_t*>(kWhiteFloat)
                                : reinterpret_cast<const uint8_t*>(&kWhiteBytes);
        ch.colorStride = 0;
    }

    const float4 offset = Splat(m_MeshNormalOffset);
    const size_t count = particles.GetParticleCount();
    for (size_t groupStart = firstIndex; groupStart < count; groupStart += 4)
    {
        MeshSample s;
        if (placementMode == kPlacementVertex)
            sampler.SampleMeshVertices<FloatColors>(random, s);
        else if (placementMode == kPlacementEdge)
            sampler.SampleMeshEdges<FloatColors>(random, s);
        else
            sampler.SampleMeshTriangles<FloatColors>(random, s);
        // Along the interpolated normal, as it is: a normal of zero length moves nothing.
        ShapeGroup g;
        g.px = s.x + s.nx * offset;
        g.py = s.y + s.ny * offset;
        g.pz = s.z + s.nz * offset;
        g.dx = s.nx;
        g.dy = s.ny;
        g.dz = s.nz;
        FinishGroup(simulationRotation, shapeMatrix, particles, playbackState, groupStart, g, random,
                    randomDirectionAmount, sphericalDirectionAmount, randomPositionAmount, flags);
        uint32_t* colors = particles.color.data() + groupStart;
        StoreU(colors, MultiplyColors(LoadU(colors), LoadU(s.color)));
    }
}

void ShapeModule::PlaceMeshParticlesFloatColors(const Matrix4x4f& shapeMatrix, const Matrix4x4f& simulationRotation,
                                                ParticleStorage& particles, const ParticlePlaybackState& playbackState,
                                                SimdRand& random, size_t firstIndex, uint32_t flags) const
{
    PlaceMeshParticles<true>(shapeMatrix, simulationRotation, particles, playbackState, random, firstIndex, flags);
}

void ShapeModule::PlaceMeshParticlesByteColors(const Matrix4x4f& shapeMatrix, const Matrix4x4f& simulationRotation,
                                               ParticleStorage& particles, const ParticlePlaybackState& playbackState,
                                               SimdRand& random, size_t firstIndex, uint32_t flags) const
{
    PlaceMeshParticles<false>(shapeMatrix, simulationRotation, particles, playbackState, random, firstIndex, flags);
}

bool ShapeModule::MeshColorsAreFloats() const
{
    if (m_MeshData == nullptr)
        return false;
    const ChannelInfo& color = m_MeshData->vertexData.GetChannel(kShaderChannelColor);
    // Four floats; anything else takes the packed-colour routine, which reads only byte colours.
    return color.dimension != 0 && color.format == kChannelFormatFloat;
}
