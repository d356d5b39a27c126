#include "Runtime/Core/Skinning/TransformVertices.h"

#include "Runtime/Core/Math/Matrix3x3.h"
#include "Runtime/Core/Math/Matrix4x4.h"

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

inline uint8_t* WriteVector3(uint8_t* p, const Vector3f& v)
{
    return Write(p, &v, sizeof(v));
}

template <int kKind, int kExtraBytes>
void TransformReference(const uint8_t* source, const uint8_t* sourceEnd, const uint8_t* extra, const Matrix4x4f& matrix,
                        uint8_t* destination, size_t stride, const uint8_t* tangent)
{
    for (; source < sourceEnd; source += stride)
    {
        destination = WriteVector3(destination, matrix.MultiplyPoint3(ReadVector3(source)));
        if (kKind >= 1)
            destination = WriteVector3(destination, matrix.MultiplyVector3(ReadVector3(source + 12)));
        if (kExtraBytes > 0)
        {
            destination = Write(destination, extra, kExtraBytes);
            extra += stride;
        }
        if (kKind == 2)
        {
            float w;
            std::memcpy(&w, tangent + 12, sizeof(w));
            destination = WriteVector3(destination, matrix.MultiplyVector3(ReadVector3(tangent)));
            destination = Write(destination, &w, sizeof(w));
            tangent += stride;
        }
    }
}

#if VIREL_TRANSFORM_VERTICES_SSE

using namespace VertexKernelsSSE;

template <int kKind, int kExtraBytes>
void TransformVector(const uint8_t* source, const uint8_t* sourceEnd, const uint8_t* extra, const Matrix4x4f& matrix,
                     uint8_t* destination, size_t stride, const uint8_t* tangent)
{
    // The matrix stays in four registers for the whole stream.
    const Columns m = LoadColumns(matrix);
    for (; source < sourceEnd; source += stride)
    {
        const bool last = source + stride >= sourceEnd;
        // Which field ends the vertex decides where an exact store is needed.
        const bool positionEnds = kKind == 0 && kExtraBytes == 0;
        const bool normalEnds = kKind == 1 && kExtraBytes == 0;
        StoreVector3(destination, _mm_add_ps(Transform3(m, source), m.c3), last && positionEnds);
        destination += 12;
        if constexpr (kKind >= 1)
        {
            StoreVector3(destination, Transform3(m, source + 12), last && normalEnds);
            destination += 12;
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

#define VIREL_TRANSFORM_FAST TransformVector
#else
#define VIREL_TRANSFORM_FAST TransformReference
#endif

#define VIREL_KERNEL_ROW(impl, kind)                                                                                   \
    impl<kind, 0>, impl<kind, 4>, impl<kind, 8>, impl<kind, 12>, impl<kind, 16>, impl<kind, 20>

// Sprite source: position (3 floats), texture coordinate (2 floats).
const size_t kSpriteStride = 20;

template <bool kNormal, bool kTangent>
void TransformSprite(const uint8_t* source, const uint8_t* sourceEnd, const Matrix4x4f& matrix, uint8_t* destination,
                     uint32_t color)
{
    const Vector3f normal = -matrix.GetAxisZ();
    const float tangent[4] = {matrix.m_Data[0], matrix.m_Data[1], matrix.m_Data[2], -1.0f};
    for (; source < sourceEnd; source += kSpriteStride)
    {
        destination = WriteVector3(destination, matrix.MultiplyPoint3(ReadVector3(source)));
        if (kNormal)
            destination = WriteVector3(destination, normal);
        destination = Write(destination, &color, sizeof(color));
        destination = Write(destination, source + 12, 8);
        if (kTangent)
            destination = Write(destination, tangent, sizeof(tangent));
    }
}

bool HasFlag(uint32_t flags, uint32_t flag)
{
    return (flags & flag) != 0;
}

uint8_t* TransformGeneral(uint8_t* destination, const Matrix4x4f& matrix, size_t count, const uint8_t* vertexData,
                          int normalOffset, int tangentOffset, size_t stride, const uint8_t* extraData,
                          size_t extraStride, size_t extraSize, uint32_t flags, uint32_t color)
{
    Matrix4x4f positionMatrix = matrix;
    if (HasFlag(flags, kTransformMirrorX))
        positionMatrix.SetColumn(0, -matrix.GetColumn(0));
    if (HasFlag(flags, kTransformMirrorY))
        positionMatrix.SetColumn(1, -matrix.GetColumn(1));

    Matrix3x3f normalMatrix(matrix);
    if (HasFlag(flags, kTransformInverseTransposeNormals))
    {
        // A singular matrix keeps its own 3x3 rather than zeroing every normal.
        Matrix3x3f inverseTranspose = normalMatrix;
        if (inverseTranspose.InvertTranspose())
            normalMatrix = inverseTranspose;
    }

    const float sign = HasFlag(flags, kTransformNegativeGenerated) ? -1.0f : 1.0f;
    const Vector3f generatedNormal =
        Vector3f(normalMatrix.Get(0, 2) * sign, normalMatrix.Get(1, 2) * sign, normalMatrix.Get(2, 2) * sign);
    const float generatedTangent[4] = {matrix.m_Data[0], matrix.m_Data[1], matrix.m_Data[2], sign};
    const size_t extraWords = extraData != nullptr ? extraSize / 4 : 0;
    const uint8_t zeros[8] = {};

    const uint8_t* extra = extraData;
    for (size_t i = 0; i < count; ++i)
    {
        const uint8_t* vertex = vertexData + i * stride;
        destination = WriteVector3(destination, positionMatrix.MultiplyPoint3(ReadVector3(vertex)));
        if (normalOffset >= 0)
            destination = WriteVector3(destination, normalMatrix.MultiplyVector3(ReadVector3(vertex + normalOffset)));
        else if (HasFlag(flags, kTransformGenerateNormal))
            destination = WriteVector3(destination, generatedNormal);
        if (HasFlag(flags, kTransformEmitColor))
            destination = Write(destination, &color, sizeof(color));
        if (extraWords > 0)
        {
            destination = Write(destination, extra, extraWords * 4);
            extra += extraStride;
        }
        if (HasFlag(flags, kTransformEmitZeroPadding))
            destination = Write(destination, zeros, sizeof(zeros));
        if (tangentOffset >= 0)
        {
            const uint8_t* t = vertex + tangentOffset;
            destination = WriteVector3(destination, normalMatrix.MultiplyVector3(ReadVector3(t)));
            destination = Write(destination, t + 12, 4);
        }
        else if (HasFlag(flags, kTransformGenerateTangent))
            destination = Write(destination, generatedTangent, sizeof(generatedTangent));
    }
    return destination;
}
} // namespace

const TransformVerticesKernel g_TransformVerticesKernels[kTransformVerticesKernelCount] = {
    VIREL_KERNEL_ROW(VIREL_TRANSFORM_FAST, 0), VIREL_KERNEL_ROW(VIREL_TRANSFORM_FAST, 1),
    VIREL_KERNEL_ROW(VIREL_TRANSFORM_FAST, 2)};

namespace TransformVerticesReference
{
const TransformVerticesKernel g_TransformVerticesKernels[kTransformVerticesKernelCount] = {
    VIREL_KERNEL_ROW(TransformReference, 0), VIREL_KERNEL_ROW(TransformReference, 1),
    VIREL_KERNEL_ROW(TransformReference, 2)};
}

#undef VIREL_KERNEL_ROW

void TransformSpriteVertices(const uint8_t* source, const uint8_t* sourceEnd, const Matrix4x4f& matrix,
                             uint8_t* destination, uint32_t color)
{
    TransformSprite<false, false>(source, sourceEnd, matrix, destination, color);
}

void TransformSpriteVerticesNormal(const uint8_t* source, const uint8_t* sourceEnd, const Matrix4x4f& matrix,
                                   uint8_t* destination, uint32_t color)
{
    TransformSprite<true, false>(source, sourceEnd, matrix, destination, color);
}

void TransformSpriteVerticesNormalTangent(const uint8_t* source, const uint8_t* sourceEnd, const Matrix4x4f& matrix,
                                          uint8_t* destination, uint32_t color)
{
    TransformSprite<true, true>(source, sourceEnd, matrix, destination, color);
}

size_t GetTransformedVertexSize(int normalOffset, int tangentOffset, const uint8_t* extraData, size_t extraSize,
                                uint32_t flags)
{
    size_t size = 12;
    if (normalOffset >= 0 || HasFlag(flags, kTransformGenerateNormal))
        size += 12;
    if (HasFlag(flags, kTransformEmitColor))
        size += 4;
    if (extraData != nullptr)
        size += extraSize / 4 * 4;
    if (HasFlag(flags, kTransformEmitZeroPadding))
        size += 8;
    if (tangentOffset >= 0 || HasFlag(flags, kTransformGenerateTangent))
        size += 16;
    return size;
}

uint8_t* TransformVertexStreams(uint8_t* destination, const Matrix4x4f& matrix, size_t count, const uint8_t* vertexData,
                                int normalOffset, int tangentOffset, size_t stride, const uint8_t* extraData,
                                size_t extraStride, size_t extraSize, uint32_t flags, uint32_t color)
{
    if (count == 0)
        return destination;

    const uint8_t* sourceEnd = vertexData + count * stride;
    const bool extraInterleaved = extraData == nullptr || extraStride == stride;

    // Sprite source. The kernels take the texture coordinate straight from byte 12 of the
    // vertex, so the extra data must be exactly that. They derive the tangent from the matrix
    // they are given (mirrored) and the normal from its plain 3x3, so mirroring in x with a
    // tangent, or an inverse-transposed normal, is left to the general loop, whose generated
    // channels never see the mirroring.
    if (HasFlag(flags, kTransformNegativeGenerated) && normalOffset < 0 && tangentOffset < 0 &&
        stride == kSpriteStride && extraSize >= 8 && extraSize <= 11 && HasFlag(flags, kTransformEmitColor) &&
        !(HasFlag(flags, kTransformGenerateTangent) && !HasFlag(flags, kTransformGenerateNormal)) &&
        extraData == vertexData + 12 && extraStride == stride &&
        !(HasFlag(flags, kTransformMirrorX) && HasFlag(flags, kTransformGenerateTangent)) &&
        !(HasFlag(flags, kTransformInverseTransposeNormals) && HasFlag(flags, kTransformGenerateNormal)) &&
        !HasFlag(flags, kTransformEmitZeroPadding))
    {
        Matrix4x4f mirrored = matrix;
        mirrored.ApplyScale(Vector3f(HasFlag(flags, kTransformMirrorX) ? -1.0f : 1.0f,
                                     HasFlag(flags, kTransformMirrorY) ? -1.0f : 1.0f, 1.0f));
        TransformSpriteVerticesKernel kernel = TransformSpriteVertices;
        if (HasFlag(flags, kTransformGenerateNormal) && HasFlag(flags, kTransformGenerateTangent))
            kernel = TransformSpriteVerticesNormalTangent;
        else if (HasFlag(flags, kTransformGenerateNormal))
            kernel = TransformSpriteVerticesNormal;
        kernel(vertexData, sourceEnd, mirrored, destination, color);
        return destination + count * GetTransformedVertexSize(normalOffset, tangentOffset, extraData, extraSize, flags);
    }

    // The table kernels read the normal at byte 12 and have no use for a tangent without one.
    if (flags == 0 && extraSize <= 23 && extraInterleaved && (normalOffset < 0 || normalOffset == 12) &&
        !(tangentOffset >= 0 && normalOffset < 0))
    {
        const int kind = tangentOffset >= 0 ? 2 : (normalOffset >= 0 ? 1 : 0);
        const size_t extraBytes = extraData != nullptr ? extraSize / 4 * 4 : 0;
        const TransformVerticesKernel kernel =
            g_TransformVerticesKernels[kind * kTransformVerticesExtraColumns + static_cast<int>(extraBytes / 4)];
        kernel(vertexData, sourceEnd, extraData, matrix, destination, stride,
               tangentOffset >= 0 ? vertexData + tangentOffset : nullptr);
        return destination + count * GetTransformedVertexSize(normalOffset, tangentOffset, extraData, extraSize, flags);
    }

    return TransformGeneral(destination, matrix, count, vertexData, normalOffset, tangentOffset, stride, extraData,
                            extraStride, extraSize, flags, color);
}

bool TransformVerticesKernelsAreVectorized()
{
    return VIREL_TRANSFORM_VERTICES_SSE != 0;
}
