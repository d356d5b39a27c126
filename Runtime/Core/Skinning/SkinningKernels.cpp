/*
 * Blends bone matrices per vertex and moves packed positions, normals and tangents through the
 * result, in a scalar form and, where SSE2 is available, a vector form. Two loop templates take
 * the bone count and channel set as parameters; macros stamp out the nine named kernels of each
 * set from them, and two 3x3 tables let the lookup functions pick one at run time. Without SSE2
 * both sets run the scalar loop. The kernels index the palette unchecked, so records from outside
 * go through ValidateBoneInfluences before a kernel sees them.
 */
#include "Runtime/Core/Skinning/SkinningKernels.h"

#include "Runtime/Core/Log/LogAssert.h"
#include "Runtime/Core/Math/Matrix4x4.h"

#if defined(__SSE2__)
#include "Runtime/Core/Skinning/VertexKernelsSSE.h"
#define VIREL_SKINNING_SSE 1
#else
#define VIREL_SKINNING_SSE 0
#endif

#include <cstring>

namespace
{
// The values are ordered so that a test for kNormal or more means the vertex has a normal, and
// they double as the column index of the kernel tables, so renumbering them would break both.
enum
{
    kPosition = 0,
    kNormal = 1,
    kNormalTangent = 2
};

// Position is 12 bytes, a normal adds 12 and a tangent 16. Anything other than the first two
// values yields 40, so a run-time channel number has to be range-checked first, as
// GetSkinnedVertexSize does.
constexpr size_t VertexSize(int channels)
{
    return channels == kPosition ? 12 : (channels == kNormal ? 24 : 40);
}

// The primary template is left undefined, so a kernel for a bone count other than 1, 2 or 4 fails
// to compile instead of stepping through the influences at a wrong stride.
template <int kBones> struct InfluenceRecord;
template <> struct InfluenceRecord<1>
{
    typedef int32_t Type;
};
template <> struct InfluenceRecord<2>
{
    typedef BoneInfluence2 Type;
};
template <> struct InfluenceRecord<4>
{
    typedef BoneInfluence4 Type;
};

inline void ReadFloats(const uint8_t* p, float* out, int count)
{
    std::memcpy(out, p, sizeof(float) * count);
}

inline void WriteFloats(uint8_t* p, const float* in, int count)
{
    std::memcpy(p, in, sizeof(float) * count);
}

// The blended matrix, element by element: w0 * m0, then + w1 * m1, ... in influence order.
template <int kBones> void BlendReference(const Matrix4x4f* palette, const void* record, float out[16])
{
    // The branch has to be resolved at compile time: a one-bone record is a bare int32 with no
    // weight member, so the weighted code would not compile for it. One bone means an implied
    // weight of 1 and a straight copy.
    if constexpr (kBones == 1)
    {
        const int32_t index = *static_cast<const int32_t*>(record);
        std::memcpy(out, palette[index].m_Data, sizeof(float) * 16);
    }
    else
    {
        const typename InfluenceRecord<kBones>::Type& r =
            *static_cast<const typename InfluenceRecord<kBones>::Type*>(record);
        // With weights 0.75 and 0.25 and elements 4 and 8 the sum is 3 + 2 = 5. Float addition
        // depends on order, so the terms are added in record order just as Blend does; regrouping
        // them could make the two paths differ in the last bits.
        for (int e = 0; e < 16; ++e)
        {
            float sum = r.weight[0] * palette[r.boneIndex[0]].m_Data[e];
            for (int k = 1; k < kBones; ++k)
                sum = sum + r.weight[k] * palette[r.boneIndex[k]].m_Data[e];
            out[e] = sum;
        }
    }
}

// out = B3x3 * v (+ column 3 when withTranslation), summed column by column in order.
inline void TransformReference(const float b[16], const float v[3], bool withTranslation, float out[3])
{
    // The matrix is stored by columns, so row r takes elements r, 4 + r, 8 + r and 12 + r. The y
    // result, for example, is b[1] * x + b[5] * y + b[9] * z, plus b[13] for a position.
    for (int r = 0; r < 3; ++r)
    {
        float sum = b[r] * v[0];
        sum = sum + b[4 + r] * v[1];
        sum = sum + b[8 + r] * v[2];
        if (withTranslation)
            sum = sum + b[12 + r];
        out[r] = sum;
    }
}

template <int kBones, int kChannels>
void SkinReference(const Matrix4x4f* palette, const uint8_t* source, const uint8_t* sourceEnd, const void* influences,
                   uint8_t* destination)
{
    typedef typename InfluenceRecord<kBones>::Type Record;
    const Record* record = static_cast<const Record*>(influences);
    for (; source < sourceEnd; source += VertexSize(kChannels), destination += VertexSize(kChannels), ++record)
    {
        float b[16];
        BlendReference<kBones>(palette, record, b);
        // Ten floats hold the largest vertex, 40 bytes: position at 0, normal at 3, tangent at 6
        // and its w at 9.
        float in[10], out[10];
        ReadFloats(source, in, static_cast<int>(VertexSize(kChannels) / 4));
        TransformReference(b, in, true, out);
        if (kChannels >= kNormal)
            TransformReference(b, in + 3, false, out + 3);
        if (kChannels == kNormalTangent)
        {
            TransformReference(b, in + 6, false, out + 6);
            out[9] = in[9];
        }
        WriteFloats(destination, out, static_cast<int>(VertexSize(kChannels) / 4));
    }
}

#if VIREL_SKINNING_SSE

using namespace VertexKernelsSSE;

// Same order of operations as BlendReference, four elements at a time: whole matrices are
// blended once per vertex instead of transforming by every bone.
template <int kBones> inline Columns Blend(const Matrix4x4f* palette, const void* record)
{
    if constexpr (kBones == 1)
        return LoadColumns(palette[*static_cast<const int32_t*>(record)]);
    else
    {
        const typename InfluenceRecord<kBones>::Type& r =
            *static_cast<const typename InfluenceRecord<kBones>::Type*>(record);
        Columns b = LoadColumns(palette[r.boneIndex[0]]);
        __m128 w = _mm_set1_ps(r.weight[0]);
        b.c0 = _mm_mul_ps(b.c0, w);
        b.c1 = _mm_mul_ps(b.c1, w);
        b.c2 = _mm_mul_ps(b.c2, w);
        b.c3 = _mm_mul_ps(b.c3, w);
        for (int k = 1; k < kBones; ++k)
        {
            const Columns m = LoadColumns(palette[r.boneIndex[k]]);
            w = _mm_set1_ps(r.weight[k]);
            b.c0 = _mm_add_ps(b.c0, _mm_mul_ps(m.c0, w));
            b.c1 = _mm_add_ps(b.c1, _mm_mul_ps(m.c1, w));
            b.c2 = _mm_add_ps(b.c2, _mm_mul_ps(m.c2, w));
            b.c3 = _mm_add_ps(b.c3, _mm_mul_ps(m.c3, w));
        }
        return b;
    }
}

template <int kBones, int kChannels>
void SkinVector(const Matrix4x4f* palette, const uint8_t* source, const uint8_t* sourceEnd, const void* influences,
                uint8_t* destination)
{
    typedef typename InfluenceRecord<kBones>::Type Record;
    const size_t size = VertexSize(kChannels);
    const Record* record = static_cast<const Record*>(influences);
    for (; source < sourceEnd; source += size, destination += size, ++record)
    {
        // True for the vertex whose end reaches sourceEnd. For 3 position-only vertices, 36 bytes,
        // that is the one at offset 24, since 24 + 12 >= 36.
        const bool last = source + size >= sourceEnd;
        const Columns b = Blend<kBones>(palette, record);
        const __m128 position = _mm_add_ps(Transform3(b, source), b.c3);
        // Only the stream's very last field needs an exact store; in a tangent vertex that is
        // the tangent, which is a full 16 bytes anyway.
        StoreVector3(destination, position, last && kChannels == kPosition);
        if constexpr (kChannels >= kNormal)
            StoreVector3(destination + 12, Transform3(b, source + 12), last && kChannels == kNormal);
        if constexpr (kChannels == kNormalTangent)
        {
            // The tangent occupies bytes 24 to 39 and its w sits at 36. Putting w back in the
            // fourth lane lets one 16-byte store finish the vertex without touching byte 40.
            float w;
            std::memcpy(&w, source + 36, sizeof(w));
            const __m128 t = WithW(Transform3(b, source + 24), w);
            _mm_storeu_ps(reinterpret_cast<float*>(destination + 24), t);
        }
    }
}

#define VIREL_SKIN_FAST SkinVector
#else
#define VIREL_SKIN_FAST SkinReference
#endif

// Maps 1, 2 and 4 bones to table rows 0, 1 and 2; -1 marks an unsupported count, which the callers
// test before indexing.
int BoneRow(int bonesPerVertex)
{
    return bonesPerVertex == 1 ? 0 : (bonesPerVertex == 2 ? 1 : (bonesPerVertex == 4 ? 2 : -1));
}
} // namespace

#define VIREL_DEFINE_SKIN_KERNEL(name, impl, bones, channels)                                                          \
    void name(const Matrix4x4f* palette, const uint8_t* source, const uint8_t* sourceEnd, const void* influences,      \
              uint8_t* destination)                                                                                    \
    {                                                                                                                  \
        impl<bones, channels>(palette, source, sourceEnd, influences, destination);                                    \
    }
// The prefix goes in front of each name: an empty one defines the global kernels,
// SkinningReference:: the ones declared in that namespace. The two numbers are bones and channels
// and must agree with the name beside them.
#define VIREL_DEFINE_SKIN_KERNELS(prefix, impl)                                                                        \
    VIREL_DEFINE_SKIN_KERNEL(prefix SkinVertices1Bone, impl, 1, 0)                                                     \
    VIREL_DEFINE_SKIN_KERNEL(prefix SkinVertices1BoneNormal, impl, 1, 1)                                               \
    VIREL_DEFINE_SKIN_KERNEL(prefix SkinVertices1BoneNormalTangent, impl, 1, 2)                                        \
    VIREL_DEFINE_SKIN_KERNEL(prefix SkinVertices2Bones, impl, 2, 0)                                                    \
    VIREL_DEFINE_SKIN_KERNEL(prefix SkinVertices2BonesNormal, impl, 2, 1)                                              \
    VIREL_DEFINE_SKIN_KERNEL(prefix SkinVertices2BonesNormalTangent, impl, 2, 2)                                       \
    VIREL_DEFINE_SKIN_KERNEL(prefix SkinVertices4Bones, impl, 4, 0)                                                    \
    VIREL_DEFINE_SKIN_KERNEL(prefix SkinVertices4BonesNormal, impl, 4, 1)                                              \
    VIREL_DEFINE_SKIN_KERNEL(prefix SkinVertices4BonesNormalTangent, impl, 4, 2)

VIREL_DEFINE_SKIN_KERNELS(, VIREL_SKIN_FAST)
VIREL_DEFINE_SKIN_KERNELS(SkinningReference::, SkinReference)
#undef VIREL_DEFINE_SKIN_KERNELS
#undef VIREL_DEFINE_SKIN_KERNEL

namespace
{
// Rows by bones per vertex (1, 2, 4), columns by channels.
#define VIREL_SKIN_TABLE(VIREL_PREFIX)                                                                                 \
    {                                                                                                                  \
        {VIREL_PREFIX SkinVertices1Bone, VIREL_PREFIX SkinVertices1BoneNormal,                                         \
         VIREL_PREFIX SkinVertices1BoneNormalTangent},                                                                 \
            {VIREL_PREFIX SkinVertices2Bones, VIREL_PREFIX SkinVertices2BonesNormal,                                   \
             VIREL_PREFIX SkinVertices2BonesNormalTangent},                                                            \
            {VIREL_PREFIX SkinVertices4Bones, VIREL_PREFIX SkinVertices4BonesNormal,                                   \
             VIREL_PREFIX SkinVertices4BonesNormalTangent},                                                            \
    }
const SkinVerticesKernel kFastKernels[3][3] = VIREL_SKIN_TABLE(::);
const SkinVerticesKernel kReferenceKernels[3][3] = VIREL_SKIN_TABLE(SkinningReference::);
#undef VIREL_SKIN_TABLE
} // namespace

SkinVerticesKernel GetSkinVerticesKernel(int bonesPerVertex, int channels)
{
    const int row = BoneRow(bonesPerVertex);
    return row >= 0 && channels >= 0 && channels <= 2 ? kFastKernels[row][channels] : nullptr;
}

SkinVerticesKernel GetSkinVerticesKernelReference(int bonesPerVertex, int channels)
{
    const int row = BoneRow(bonesPerVertex);
    return row >= 0 && channels >= 0 && channels <= 2 ? kReferenceKernels[row][channels] : nullptr;
}

size_t GetSkinnedVertexSize(int channels)
{
    return channels >= 0 && channels <= 2 ? VertexSize(channels) : 0;
}

// Every index is compared before the answer is true, and the scan stops at the first bad one. Zero
// vertices pass even with a null pointer, while a boneCount of 0 rejects any record. Weights are
// not looked at.
bool ValidateBoneInfluences(const void* influences, size_t vertexCount, int bonesPerVertex, int boneCount)
{
    if (BoneRow(bonesPerVertex) < 0)
    {
        ErrorStringMsg("Skinning supports 1, 2 or 4 bones per vertex, not %d", bonesPerVertex);
        return false;
    }
    if (vertexCount > 0 && influences == nullptr)
    {
        ErrorString("Skinning has no bone influences");
        return false;
    }
    for (size_t v = 0; v < vertexCount; ++v)
    {
        // The three record layouts differ in stride, so stepping by v is done on the typed
        // pointer; after that the indices are read as a plain array of bonesPerVertex entries.
        const int32_t* indices;
        if (bonesPerVertex == 1)
            indices = static_cast<const int32_t*>(influences) + v;
        else if (bonesPerVertex == 2)
            indices = static_cast<const BoneInfluence2*>(influences)[v].boneIndex;
        else
            indices = static_cast<const BoneInfluence4*>(influences)[v].boneIndex;
        for (int k = 0; k < bonesPerVertex; ++k)
        {
            if (indices[k] < 0 || indices[k] >= boneCount)
            {
                ErrorStringMsg("Bone index %d of vertex %zu is outside the %d bones of the skin", indices[k], v,
                               boneCount);
                return false;
            }
        }
    }
    return true;
}

bool SkinningKernelsAreVectorized()
{
    return VIREL_SKINNING_SSE != 0;
}
