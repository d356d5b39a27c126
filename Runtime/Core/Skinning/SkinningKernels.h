#pragma once
// CPU bone-blend skinning kernels. Each kernel reads packed source vertices from source up to
// sourceEnd (position 12 bytes, then a normal of 12 when the variant has one, then a tangent
// of 16: 12, 24 or 40 bytes a vertex), one influence record per vertex, and writes the
// skinned vertices in the same packed layout to destination. The blended bone matrix is
// sum(w_k * palette[i_k]) with the weights used as given (not renormalised); positions get
// its translation, normals and tangents only its 3x3 (not normalised), tangent w is copied.
//
// Contract: at least one vertex, sourceEnd reached exactly by whole vertices, destination
// not overlapping the source, and every bone index inside the palette (the kernels do not
// check; ValidateBoneInfluences does, for callers whose data came from outside). No byte
// after the last output vertex is written. Any thread; no allocation, no logging.

#include <cstddef>
#include <cstdint>

struct Matrix4x4f;

struct BoneInfluence2
{
    float weight[2];
    int32_t boneIndex[2];
};

struct BoneInfluence4
{
    float weight[4];
    int32_t boneIndex[4];
};

// influences: int32 bone indices (1 bone), BoneInfluence2 or BoneInfluence4 records.
typedef void (*SkinVerticesKernel)(const Matrix4x4f* palette, const uint8_t* source, const uint8_t* sourceEnd,
                                   const void* influences, uint8_t* destination);

// clang-format off
#define VIREL_SKINNING_KERNEL_LIST(X)                                                                                  \
    X(SkinVertices1Bone)                                                                                               \
    X(SkinVertices1BoneNormal)                                                                                         \
    X(SkinVertices1BoneNormalTangent)                                                                                  \
    X(SkinVertices2Bones)                                                                                              \
    X(SkinVertices2BonesNormal)                                                                                        \
    X(SkinVertices2BonesNormalTangent)                                                                                 \
    X(SkinVertices4Bones)                                                                                              \
    X(SkinVertices4BonesNormal)                                                                                        \
    X(SkinVertices4BonesNormalTangent)
// clang-format on

#define VIREL_DECLARE_SKINNING_KERNEL(name)                                                                            \
    void name(const Matrix4x4f* palette, const uint8_t* source, const uint8_t* sourceEnd, const void* influences,      \
              uint8_t* destination);

VIREL_SKINNING_KERNEL_LIST(VIREL_DECLARE_SKINNING_KERNEL)

// The plain per-vertex loops, kept beside the vector path as its reference; same contracts.
namespace SkinningReference
{
VIREL_SKINNING_KERNEL_LIST(VIREL_DECLARE_SKINNING_KERNEL)
}

#undef VIREL_DECLARE_SKINNING_KERNEL

// bonesPerVertex 1, 2 or 4; channels 0 position, 1 with normal, 2 with normal and tangent.
// Null for any other combination.
SkinVerticesKernel GetSkinVerticesKernel(int bonesPerVertex, int channels);
SkinVerticesKernel GetSkinVerticesKernelReference(int bonesPerVertex, int channels);

// Bytes per packed vertex for channels 0, 1, 2 (12, 24, 40); 0 otherwise.
size_t GetSkinnedVertexSize(int channels);

// True when every index of the vertexCount records lies in [0, boneCount); otherwise logs an
// error naming the first bad vertex and returns false.
bool ValidateBoneInfluences(const void* influences, size_t vertexCount, int bonesPerVertex, int boneCount);

// True when the kernels above run a vectorised path rather than the reference one.
bool SkinningKernelsAreVectorized();
