/*
 * Transforms vertex streams into tightly packed output for batching, optionally adding generated
 * normals, tangents, colour and zero padding. TransformVerticesForBatching is the entry point: it
 * tries the sprite kernels, then the table of fixed-layout kernels, and leaves the remaining
 * combinations to TransformVerticesGeneric. The kernels have an SSE2 form and a scalar form, and
 * TransformVerticesReference holds scalar counterparts of the table, the sprite kernels and the
 * entry point. All routes must write the fields that GetTransformedVertexSize adds up, because the
 * fast routes derive the returned end pointer from that size.
 */
#include "Runtime/Core/Skinning/TransformVertices.h"

#include "Runtime/Core/Math/Matrix3x3.h"

#if defined(__SSE2__)
#include "Runtime/Core/Skinning/VertexKernelsSSE.h"
#define VIREL_TRANSFORM_VERTICES_SSE 1
#else
#define VIREL_TRANSFORM_VERTICES_SSE 0
#endif

#include <cstring>

namespace
{
inline Vector3f ReadVector3(const uint8_t* p)
{
    Vector3f v;
    std::memcpy(&v, p, sizeof(v));
    return v;
}

inline uint8_t* Write(uint8_t* p, const void* data, size_t size)
{
    std::memcpy(p, data, size);
    return p + size;
}

// Moves on by sizeof(Vector3f), while the vector kernels and GetTransformedVertexSize count 12, so
// the type has to stay three packed floats.
inline uint8_t* WriteVector3(uint8_t* p, const Vector3f& v)
{
    return Write(p, &v, sizeof(v));
}

// True when at least one bit of the mask is set, which lets TransformVerticesGeneric test four
// flags in one call.
inline bool HasFlag(uint32_t flags, uint32_t flag)
{
    return (flags & flag) != 0;
}

// kKind 0 writes a position, 1 adds a normal and 2 a normal and a tangent; kExtraBytes are copied
// between normal and tangent. The input pointers step by the same stride, so the fields must be
// interleaved in vertices of one size. Pointers for fields the instance does not have are neither
// read nor advanced and may be null.
template <int kKind, int kExtraBytes>
void TransformReference(const uint8_t* source, const uint8_t* sourceEnd, const uint8_t* normal, const uint8_t* extra,
                        const uint8_t* tangent, const Matrix4x4f& matrix, uint8_t* destination, size_t stride)
{
    for (; source < sourceEnd; source += stride)
    {
        destination = WriteVector3(destination, matrix.MultiplyPoint3(ReadVector3(source)));
        if (kKind >= 1)
        {
            destination = WriteVector3(destination, matrix.MultiplyVector3(ReadVector3(normal)));
            normal += stride;
        }
        if (kExtraBytes > 0)
        {
            destination = Write(destination, extra, kExtraBytes);
            extra += stride;
        }
        if (kKind == 2)
        {
            destination = WriteVector3(destination, matrix.MultiplyVector3(ReadVector3(tangent)));
            destination = Write(destination, tangent + 12, 4);
            tangent += stride;
        }
    }
}

// Sprite source: position (3 floats), texture coordinate (2 floats).
const size_t kSpriteStride = 20;
const size_t kSpriteExtraBytes = 8;

// Normal, colour and tangent come ready-made from the constants, so only the position is computed
// per vertex. An output vertex takes 24 bytes, 36 with a normal and 52 with a tangent as well.
template <bool kNormal, bool kTangent>
void TransformSpriteReference(const uint8_t* source, const uint8_t* sourceEnd, const uint8_t* extra,
                              const SpriteVertexConstants& c, uint8_t* destination)
{
    for (; source < sourceEnd; source += kSpriteStride, extra += kSpriteStride)
    {
        destination = WriteVector3(destination, c.position.MultiplyPoint3(ReadVector3(source)));
        if (kNormal)
            destination = Write(destination, c.normal, sizeof(c.normal));
        destination = Write(destination, &c.color, sizeof(c.color));
        destination = Write(destination, extra, kSpriteExtraBytes);
        if (kTangent)
            destination = Write(destination, c.tangent, sizeof(c.tangent));
    }
}

#if VIREL_TRANSFORM_VERTICES_SSE

using namespace VertexKernelsSSE;

template <int kKind, int kExtraBytes>
void TransformVector(const uint8_t* source, const uint8_t* sourceEnd, const uint8_t* normal, const uint8_t* extra,
                     const uint8_t* tangent, const Matrix4x4f& matrix, uint8_t* destination, size_t stride)
{
    // The matrix stays in four registers for the whole stream.
    const Columns m = LoadColumns(matrix);
    for (; source < sourceEnd; source += stride)
    {
        // An inexact store may run beyond its 12 bytes; inside the stream the next field or vertex
        // then overwrites the excess, but after the last vertex nothing would.
        const bool last = source + stride >= sourceEnd;
        // Which field ends the vertex decides where an exact store is needed.
        const bool positionEnds = kKind == 0 && kExtraBytes == 0;
        // A tangent needs no such flag, because its store covers exactly the last 16 bytes. Extra
        // bytes are copied at their exact size, so they need none either.
        const bool normalEnds = kKind == 1 && kExtraBytes == 0;
        StoreVector3(destination, _mm_add_ps(Transform3(m, source), m.c3), last && positionEnds);
        destination += 12;
        if constexpr (kKind >= 1)
        {
            StoreVector3(destination, Transform3(m, normal), last && normalEnds);
            destination += 12;
            normal += stride;
        }
        if constexpr (kExtraBytes > 0)
        {
            std::memcpy(destination, extra, kExtraBytes);
            destination += kExtraBytes;
            extra += stride;
        }
        if constexpr (kKind == 2)
        {
            float w;
            std::memcpy(&w, tangent + 12, sizeof(w));
            const __m128 t = WithW(Transform3(m, tangent), w);
            _mm_storeu_ps(reinterpret_cast<float*>(destination), t);
            destination += 16;
            tangent += stride;
        }
    }
}

// The sprite vertex's position and first texture coordinate come in one 16-byte load (the
// vertex has 20 bytes), and every vertex is written by whole 16- and 8-byte stores that each
// end where the next field begins, the last one exactly at the vertex's end.
template <bool kNormal, bool kTangent>
void TransformSpriteVector(const uint8_t* source, const uint8_t* sourceEnd, const uint8_t* extra,
                           const SpriteVertexConstants& c, uint8_t* destination)
{
    const Columns m = LoadColumns(c.position);
    // _mm_set_epi32 lists lanes from high to low, so the colour lands in the fourth lane, bytes 12
    // to 15 of a store, and the mask keeps the first three lanes and clears the fourth. The colour
    // is moved as raw bits; converting it to float would change it.
    const __m128 colorLane = _mm_castsi128_ps(_mm_set_epi32(static_cast<int>(c.color), 0, 0, 0));
    const __m128 xyzMask = _mm_castsi128_ps(_mm_set_epi32(0, -1, -1, -1));
    // (normal xyz, colour): one store writes both.
    const __m128 normalColor =
        _mm_or_ps(_mm_and_ps(xyzMask, _mm_setr_ps(c.normal[0], c.normal[1], c.normal[2], 0.0f)), colorLane);
    const __m128 tangent = _mm_loadu_ps(c.tangent);
    for (; source < sourceEnd; source += kSpriteStride, extra += kSpriteStride)
    {
        // Lane 3 of this load holds the texture coordinate's first float, and no shuffle below
        // selects it. Reading 16 bytes stays inside the 20-byte vertex even at the end of the
        // stream.
        const __m128 v = _mm_loadu_ps(reinterpret_cast<const float*>(source));
        __m128 p = _mm_mul_ps(m.c0, _mm_shuffle_ps(v, v, _MM_SHUFFLE(0, 0, 0, 0)));
        p = _mm_add_ps(p, _mm_mul_ps(m.c1, _mm_shuffle_ps(v, v, _MM_SHUFFLE(1, 1, 1, 1))));
        p = _mm_add_ps(p, _mm_mul_ps(m.c2, _mm_shuffle_ps(v, v, _MM_SHUFFLE(2, 2, 2, 2))));
        p = _mm_add_ps(p, m.c3);
        const __m128i uv = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(extra));
        if constexpr (kNormal)
        {
            // Order matters here: the position store spills its fourth lane into bytes 12 to 15,
            // where the normal belongs, and the next store overwrites that. Bytes 12 to 27 then
            // hold normal and colour, and 28 to 35 the texture coordinate.
            _mm_storeu_ps(reinterpret_cast<float*>(destination), p);
            _mm_storeu_ps(reinterpret_cast<float*>(destination + 12), normalColor);
            _mm_storel_epi64(reinterpret_cast<__m128i*>(destination + 28), uv);
            destination += 36;
            if constexpr (kTangent)
            {
                _mm_storeu_ps(reinterpret_cast<float*>(destination), tangent);
                destination += 16;
            }
        }
        else
        {
            _mm_storeu_ps(reinterpret_cast<float*>(destination), _mm_or_ps(_mm_and_ps(xyzMask, p), colorLane));
            _mm_storel_epi64(reinterpret_cast<__m128i*>(destination + 16), uv);
            destination += 24;
        }
    }
}

#define VIREL_TRANSFORM_FAST TransformVector
#define VIREL_SPRITE_FAST TransformSpriteVector
#else
#define VIREL_TRANSFORM_FAST TransformReference
#define VIREL_SPRITE_FAST TransformSpriteReference
#endif

// Built from the matrix as passed in, so the mirror flags change positions but not normals. The
// inverse transpose keeps normals perpendicular to the surface under non-uniform scale; it is
// tried on a copy, so a failed inversion leaves normalMatrix as it was.
Matrix3x3f MakeNormalMatrix(const Matrix4x4f& matrix, uint32_t flags)
{
    Matrix3x3f normalMatrix(matrix);
    if (HasFlag(flags, kTransformInverseTransposeNormals))
    {
        // A singular matrix keeps its own 3x3 rather than zeroing every normal.
        Matrix3x3f inverseTranspose = normalMatrix;
        if (inverseTranspose.InvertTranspose())
            normalMatrix = inverseTranspose;
    }
    return normalMatrix;
}

// Negating a column has the same effect as negating that input coordinate: with column 0 at (2, 0,
// 0), x = 3 contributes -6 instead of 6. The translation column is untouched, so the mirroring
// happens about the local origin.
Matrix4x4f MakePositionMatrix(const Matrix4x4f& matrix, uint32_t flags)
{
    Matrix4x4f positionMatrix = matrix;
    if (HasFlag(flags, kTransformMirrorX))
        positionMatrix.SetColumn(0, -matrix.GetColumn(0));
    if (HasFlag(flags, kTransformMirrorY))
        positionMatrix.SetColumn(1, -matrix.GetColumn(1));
    return positionMatrix;
}

float GeneratedSign(uint32_t flags)
{
    return HasFlag(flags, kTransformNegativeGenerated) ? -1.0f : 1.0f;
}

// Column 2 is what the matrix makes of (0, 0, 1), so this is the local z axis, or its opposite,
// after transformation. It is not normalised, so scale in the matrix shows in its length.
Vector3f GeneratedNormal(const Matrix3x3f& normalMatrix, float sign)
{
    return normalMatrix.GetColumn(2) * sign;
}

// Rounds down to whole 4-byte words: 11 bytes give 2, and the odd 3 bytes are not copied. A null
// extraData counts as zero words whatever extraSize says, and GetTransformedVertexSize relies on
// the same rule.
size_t ExtraWords(const BatchVertexSource& s)
{
    return s.extraData != nullptr ? s.extraSize / 4 : 0;
}

// The plain variant: position, source normal, extra words, source tangent.
template <bool kNormal, bool kTangent>
uint8_t* TransformPlain(uint8_t* destination, const Matrix4x4f& positionMatrix, const Matrix3x3f& normalMatrix,
                        const BatchVertexSource& s)
{
    const size_t extraBytes = ExtraWords(s) * 4;
    const uint8_t* vertex = s.vertexData;
    // Without extra data the zero-byte copy reads from the vertex itself and stays there.
    const uint8_t* extra = s.extraData != nullptr ? s.extraData : s.vertexData;
    const size_t extraStride = s.extraData != nullptr ? s.extraStride : 0;
    // A source tangent is handled independently of a normal, unlike in the table kernels, so a
    // mesh that has tangents alone ends up here.
    for (size_t i = 0; i < s.count; ++i, vertex += s.stride)
    {
        destination = WriteVector3(destination, positionMatrix.MultiplyPoint3(ReadVector3(vertex)));
        if constexpr (kNormal)
            destination = WriteVector3(destination, normalMatrix.MultiplyVector3(ReadVector3(vertex + s.normalOffset)));
        std::memcpy(destination, extra, extraBytes);
        destination += extraBytes;
        extra += extraStride;
        if constexpr (kTangent)
        {
            const uint8_t* t = vertex + s.tangentOffset;
            destination = WriteVector3(destination, normalMatrix.MultiplyVector3(ReadVector3(t)));
            destination = Write(destination, t + 12, 4);
        }
    }
    return destination;
}

// The variant with generated channels. Whatever the flags add is the same for every vertex, so
// it is laid out once as two constant runs: one after the normal (generated normal, colour) and
// one after the extra words (zero padding, generated tangent).
template <bool kNormal, bool kTangent>
uint8_t* TransformGenerated(uint8_t* destination, const Matrix4x4f& matrix, const Matrix4x4f& positionMatrix,
                            const Matrix3x3f& normalMatrix, const BatchVertexSource& s, uint32_t flags, uint32_t color)
{
    const float sign = GeneratedSign(flags);
    // Room for the largest run: a 12-byte normal and a 4-byte colour. A source normal takes
    // precedence over the generate flag.
    uint8_t before[16];
    size_t beforeBytes = 0;
    if (!kNormal && HasFlag(flags, kTransformGenerateNormal))
    {
        const Vector3f n = GeneratedNormal(normalMatrix, sign);
        std::memcpy(before, &n, sizeof(n));
        beforeBytes += sizeof(n);
    }
    if (HasFlag(flags, kTransformEmitColor))
    {
        std::memcpy(before + beforeBytes, &color, sizeof(color));
        beforeBytes += sizeof(color);
    }
    // Room for 8 bytes of padding and a 16-byte tangent. Zero-initialising the buffer is what
    // supplies the padding, so only its length is set for that flag.
    uint8_t after[24] = {};
    size_t afterBytes = HasFlag(flags, kTransformEmitZeroPadding) ? 8 : 0;
    if (!kTangent && HasFlag(flags, kTransformGenerateTangent))
    {
        // The generated tangent is the first column of the matrix, that is the transformed local x
        // axis, with the sign as w. It is read from the matrix as passed in, not from the mirrored
        // positionMatrix.
        const float t[4] = {matrix.m_Data[0], matrix.m_Data[1], matrix.m_Data[2], sign};
        std::memcpy(after + afterBytes, t, sizeof(t));
        afterBytes += sizeof(t);
    }

    const size_t extraBytes = ExtraWords(s) * 4;
    const uint8_t* vertex = s.vertexData;
    // Without extra data the zero-byte copy reads from the vertex itself and stays there.
    const uint8_t* extra = s.extraData != nullptr ? s.extraData : s.vertexData;
    const size_t extraStride = s.extraData != nullptr ? s.extraStride : 0;
    for (size_t i = 0; i < s.count; ++i, vertex += s.stride)
    {
        destination = WriteVector3(destination, positionMatrix.MultiplyPoint3(ReadVector3(vertex)));
        if constexpr (kNormal)
            destination = WriteVector3(destination, normalMatrix.MultiplyVector3(ReadVector3(vertex + s.normalOffset)));
        std::memcpy(destination, before, beforeBytes);
        destination += beforeBytes;
        std::memcpy(destination, extra, extraBytes);
        destination += extraBytes;
        extra += extraStride;
        std::memcpy(destination, after, afterBytes);
        destination += afterBytes;
        if constexpr (kTangent)
        {
            const uint8_t* t = vertex + s.tangentOffset;
            destination = WriteVector3(destination, normalMatrix.MultiplyVector3(ReadVector3(t)));
            destination = Write(destination, t + 12, 4);
        }
    }
    return destination;
}

// Six columns, for 0 to 5 extra words. The byte count in column n must be 4 * n, because the table
// is indexed by word count.
#define VIREL_KERNEL_ROW(impl, kind)                                                                                   \
    impl<kind, 0>, impl<kind, 4>, impl<kind, 8>, impl<kind, 12>, impl<kind, 16>, impl<kind, 20>
} // namespace

// Rows by kind, then columns by extra words, flattened to 18 entries.
// kTransformVerticesExtraColumns has to match the six columns of a row, or lookups would land on
// another layout's kernel.
const TransformVerticesKernel g_TransformVerticesKernels[kTransformVerticesKernelCount] = {
    VIREL_KERNEL_ROW(VIREL_TRANSFORM_FAST, 0), VIREL_KERNEL_ROW(VIREL_TRANSFORM_FAST, 1),
    VIREL_KERNEL_ROW(VIREL_TRANSFORM_FAST, 2)};

void TransformSpriteVertices(const uint8_t* source, const uint8_t* sourceEnd, const uint8_t* extra,
                             const SpriteVertexConstants& constants, uint8_t* destination)
{
    VIREL_SPRITE_FAST<false, false>(source, sourceEnd, extra, constants, destination);
}

void TransformSpriteVerticesNormal(const uint8_t* source, const uint8_t* sourceEnd, const uint8_t* extra,
                                   const SpriteVertexConstants& constants, uint8_t* destination)
{
    VIREL_SPRITE_FAST<true, false>(source, sourceEnd, extra, constants, destination);
}

void TransformSpriteVerticesNormalTangent(const uint8_t* source, const uint8_t* sourceEnd, const uint8_t* extra,
                                          const SpriteVertexConstants& constants, uint8_t* destination)
{
    VIREL_SPRITE_FAST<true, true>(source, sourceEnd, extra, constants, destination);
}

namespace TransformVerticesReference
{
const TransformVerticesKernel g_TransformVerticesKernels[kTransformVerticesKernelCount] = {
    VIREL_KERNEL_ROW(TransformReference, 0), VIREL_KERNEL_ROW(TransformReference, 1),
    VIREL_KERNEL_ROW(TransformReference, 2)};

void TransformSpriteVertices(const uint8_t* source, const uint8_t* sourceEnd, const uint8_t* extra,
                             const SpriteVertexConstants& constants, uint8_t* destination)
{
    TransformSpriteReference<false, false>(source, sourceEnd, extra, constants, destination);
}

void TransformSpriteVerticesNormal(const uint8_t* source, const uint8_t* sourceEnd, const uint8_t* extra,
                                   const SpriteVertexConstants& constants, uint8_t* destination)
{
    TransformSpriteReference<true, false>(source, sourceEnd, extra, constants, destination);
}

void TransformSpriteVerticesNormalTangent(const uint8_t* source, const uint8_t* sourceEnd, const uint8_t* extra,
                                          const SpriteVertexConstants& constants, uint8_t* destination)
{
    TransformSpriteReference<true, true>(source, sourceEnd, extra, constants, destination);
}

// Tests flags and offsets for each vertex and writes field by field, so it spells out the full
// layout: position, normal, colour, extra words, padding, tangent. The fast routes and the generic
// one have to produce this same order.
uint8_t* TransformVerticesForBatching(uint8_t* destination, const Matrix4x4f& matrix, const BatchVertexSource& s,
                                      uint32_t flags, uint32_t color)
{
    const Matrix4x4f positionMatrix = MakePositionMatrix(matrix, flags);
    const Matrix3x3f normalMatrix = MakeNormalMatrix(matrix, flags);
    const float sign = GeneratedSign(flags);
    const Vector3f generatedNormal = GeneratedNormal(normalMatrix, sign);
    const float generatedTangent[4] = {matrix.m_Data[0], matrix.m_Data[1], matrix.m_Data[2], sign};
    const uint8_t zeros[8] = {};
    const size_t extraWords = ExtraWords(s);

    const uint8_t* extra = s.extraData;
    for (size_t i = 0; i < s.count; ++i)
    {
        const uint8_t* vertex = s.vertexData + i * s.stride;
        destination = WriteVector3(destination, positionMatrix.MultiplyPoint3(ReadVector3(vertex)));
        // A negative offset means the source lacks the field. The offset is tested first, so a
        // source normal wins over a generated one.
        if (s.normalOffset >= 0)
            destination = WriteVector3(destination, normalMatrix.MultiplyVector3(ReadVector3(vertex + s.normalOffset)));
        else if (HasFlag(flags, kTransformGenerateNormal))
            destination = WriteVector3(destination, generatedNormal);
        if (HasFlag(flags, kTransformEmitColor))
            destination = Write(destination, &color, sizeof(color));
        if (extraWords > 0)
        {
            destination = Write(destination, extra, extraWords * 4);
            extra += s.extraStride;
        }
        if (HasFlag(flags, kTransformEmitZeroPadding))
            destination = Write(destination, zeros, sizeof(zeros));
        if (s.tangentOffset >= 0)
        {
            const uint8_t* t = vertex + s.tangentOffset;
            destination = WriteVector3(destination, normalMatrix.MultiplyVector3(ReadVector3(t)));
            destination = Write(destination, t + 12, 4);
        }
        else if (HasFlag(flags, kTransformGenerateTangent))
            destination = Write(destination, generatedTangent, sizeof(generatedTangent));
    }
    return destination;
}
} // namespace TransformVerticesReference

#undef VIREL_KERNEL_ROW

// Must count the same fields as the writers. A source normal, colour, 8 extra bytes and a
// generated tangent give 12 + 12 + 4 + 8 + 16 = 52. A source field and its generate flag together
// still count once.
size_t GetTransformedVertexSize(const BatchVertexSource& s, uint32_t flags)
{
    size_t size = 12;
    if (s.normalOffset >= 0 || HasFlag(flags, kTransformGenerateNormal))
        size += 12;
    if (HasFlag(flags, kTransformEmitColor))
        size += 4;
    size += ExtraWords(s) * 4;
    if (HasFlag(flags, kTransformEmitZeroPadding))
        size += 8;
    if (s.tangentOffset >= 0 || HasFlag(flags, kTransformGenerateTangent))
        size += 16;
    return size;
}

uint8_t* TransformVerticesGeneric(uint8_t* destination, const Matrix4x4f& matrix, const BatchVertexSource& s,
                                  uint32_t flags, uint32_t color)
{
    if (s.count == 0)
        return destination;
    const Matrix4x4f positionMatrix = MakePositionMatrix(matrix, flags);
    const Matrix3x3f normalMatrix = MakeNormalMatrix(matrix, flags);
    const bool normal = s.normalOffset >= 0;
    const bool tangent = s.tangentOffset >= 0;
    // The mirror and inverse-transpose flags are left out because they are already folded into the
    // two matrices, and the sign flag matters only when something is generated. Those flags alone
    // still take the plain variant.
    const uint32_t generating =
        kTransformGenerateNormal | kTransformEmitColor | kTransformEmitZeroPadding | kTransformGenerateTangent;
    if (HasFlag(flags, generating))
    {
        if (normal && tangent)
            return TransformGenerated<true, true>(destination, matrix, positionMatrix, normalMatrix, s, flags, color);
        if (normal)
            return TransformGenerated<true, false>(destination, matrix, positionMatrix, normalMatrix, s, flags, color);
        if (tangent)
            return TransformGenerated<false, true>(destination, matrix, positionMatrix, normalMatrix, s, flags, color);
        return TransformGenerated<false, false>(destination, matrix, positionMatrix, normalMatrix, s, flags, color);
    }
    if (normal && tangent)
        return TransformPlain<true, true>(destination, positionMatrix, normalMatrix, s);
    if (normal)
        return TransformPlain<true, false>(destination, positionMatrix, normalMatrix, s);
    if (tangent)
        return TransformPlain<false, true>(destination, positionMatrix, normalMatrix, s);
    return TransformPlain<false, false>(destination, positionMatrix, normalMatrix, s);
}

uint8_t* TransformVerticesForBatching(uint8_t* destination, const Matrix4x4f& matrix, const BatchVertexSource& s,
                                      uint32_t flags, uint32_t color)
{
    if (s.count == 0)
        return destination;

    const uint8_t* sourceEnd = s.vertexData + s.count * s.stride;
    // The kernels step extra data with the vertex stride, so a separate stream with another stride
    // cannot use them. Null extra data poses no such limit.
    const bool extraInterleaved = s.extraData == nullptr || s.extraStride == s.stride;
    const bool normal = s.normalOffset >= 0;
    const bool tangent = s.tangentOffset >= 0;

    // The sprite layout. Its kernels copy two extra words a vertex and write no zero padding, so
    // a sprite without extra data or with padding asked for takes the generic routine, which
    // writes what the flags say.
    if (HasFlag(flags, kTransformNegativeGenerated) && !normal && !tangent && s.stride == kSpriteStride &&
        s.extraSize >= 8 && s.extraSize <= 11 && HasFlag(flags, kTransformEmitColor) &&
        !(HasFlag(flags, kTransformGenerateTangent) && !HasFlag(flags, kTransformGenerateNormal)) &&
        s.extraData != nullptr && extraInterleaved && !HasFlag(flags, kTransformEmitZeroPadding))
    {
        // An extraSize from 8 to 11 rounds down to exactly the two words the sprite kernels copy,
        // and a generated tangent without a generated normal was excluded because no sprite kernel
        // writes a tangent alone.
        SpriteVertexConstants constants;
        constants.position = MakePositionMatrix(matrix, flags);
        const Vector3f n = GeneratedNormal(MakeNormalMatrix(matrix, flags), -1.0f);
        std::memcpy(constants.normal, &n, sizeof(n));
        constants.color = color;
        constants.tangent[0] = matrix.m_Data[0];
        constants.tangent[1] = matrix.m_Data[1];
        constants.tangent[2] = matrix.m_Data[2];
        constants.tangent[3] = -1.0f;
        TransformSpriteVerticesKernel kernel = TransformSpriteVertices;
        if (HasFlag(flags, kTransformGenerateNormal) && HasFlag(flags, kTransformGenerateTangent))
            kernel = TransformSpriteVerticesNormalTangent;
        else if (HasFlag(flags, kTransformGenerateNormal))
            kernel = TransformSpriteVerticesNormal;
        kernel(s.vertexData, sourceEnd, s.extraData, constants, destination);
        // The kernels return nothing, so the end is computed. For a sprite with normal and tangent
        // it lies count * 52 bytes on, matching the 36 + 16 bytes the kernel steps per vertex.
        return destination + s.count * GetTransformedVertexSize(s, flags);
    }

    // Plain meshes. The kernels have no use for a tangent without a normal.
    if (flags == 0 && extraInterleaved && s.extraSize <= 23 && !(tangent && !normal))
    {
        // At most 23 extra bytes means at most 5 words, the last column. With tangents and 8 extra
        // bytes the index is 2 * 6 + 2 = 14, the kernel for kind 2 with 8 bytes.
        const int kind = tangent ? 2 : (normal ? 1 : 0);
        const size_t extraWords = ExtraWords(s);
        const TransformVerticesKernel kernel =
            g_TransformVerticesKernels[kind * kTransformVerticesExtraColumns + static_cast<int>(extraWords)];
        // The matrix goes in unmodified for positions and normals alike, which works only because
        // flags == 0 asks for neither mirroring nor an inverse transpose.
        kernel(s.vertexData, sourceEnd, normal ? s.vertexData + s.normalOffset : nullptr, s.extraData,
               tangent ? s.vertexData + s.tangentOffset : nullptr, matrix, destination, s.stride);
        return destination + s.count * GetTransformedVertexSize(s, flags);
    }

    return TransformVerticesGeneric(destination, matrix, s, flags, color);
}

// Concerns the kernel table and the sprite kernels; TransformVerticesGeneric runs the same code
// either way.
bool TransformVerticesKernelsAreVectorized()
{
    return VIREL_TRANSFORM_VERTICES_SSE != 0;
}
