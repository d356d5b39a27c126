#pragma once
// The request of GPU skinning through the device slot 90: it names the source vertices, their
// bone influences, the pose buffer (GfxDeviceTypes.h) holding the bones and the vertex buffer the
// skinned vertices go to.
//
// A device without GPU skinning makes no pose buffers, and meshes are skinned on the CPU. Pose
// buffers are used on the device's thread; a request is copied by the device (or recorded) when
// it is given, and the buffers it names must live until the device has run it.

#include "Runtime/GfxDevice/GfxDeviceTypes.h"

#include <cstddef>
#include <cstdint>

// Channel flags of a skinning request: the vertex channels skinned and written, in this order.
enum : uint32_t
{
    kGPUSkinningPosition = 1u << kShaderChannelVertex,
    kGPUSkinningNormal = 1u << kShaderChannelNormal,
    kGPUSkinningTangent = 1u << kShaderChannelTangent,
};

// Source vertices are packed per vertex: position (3 floats), then a normal (3 floats) and a
// tangent (4 floats) when flagged. The skin data holds one record per vertex: a 32-bit bone
// index (1 bone), or the weights (floats) followed by as many 32-bit bone indices (2 or 4).
// The destination receives the flagged channels of each vertex, packed in the same order.
struct GPUSkinningInfo
{
    GfxVertexStream source;
    GfxBuffer* skinData;
    GPUSkinPoseBuffer* poseBuffer;
    GfxBuffer* destination;
    int32_t vertexCount;
    int32_t bonesPerVertex; // 1, 2 or 4
    uint32_t channelFlags;
    // Run every request queued so far (this one included); a clear flag only queues it.
    bool flush;
};

static_assert(sizeof(GPUSkinningInfo) == 56, "the skinning request is recorded whole into the command stream");
static_assert(offsetof(GPUSkinningInfo, vertexCount) == 40 && offsetof(GPUSkinningInfo, flush) == 52,
              "the command stream's record of a skinning request");
