/*
 * Packs small meshes into one shared run of vertices and 16-bit indices.
 * BuildChannelLayoutFromTwoMasks fixes the channel order, the stride and the made-up channels of a
 * batch vertex; TransformBatchVertices needs the same mask and the resulting flags, or its output
 * does not fit that layout. AllocateBatchJobData reserves tasks and records in one block, and once
 * both are filled in, GeometryJobFillBatch walks a job's meshes, copying the indices and then the
 * vertices of each while it advances both write positions. A job reads only its own task and
 * record, so jobs need no order among themselves.
 */
#include "Runtime/GfxDevice/BatchGeometry.h"

#include "Runtime/Core/Allocator/Allocation.h"
#include "Runtime/Core/Skinning/TransformVertices.h"
#include "Runtime/GfxDevice/GeometryJobs.h"

#include <cstring>
#include <new>

namespace
{
enum : int
{
    kChannelVertex = 0,
    kChannelNormal = 1,
    kChannelColor = 2,
    kChannelTexCoord0 = 3,
    kChannelTexCoord3 = 6,
    kChannelTangent = 7,
};

// Bits 2-6: colour and the texture-coordinate sets, copied as one block.
constexpr uint32_t kBlockChannels = 0x7Cu;

// Quad scratch kept on the stack up to this many indices.
constexpr uint32_t kStackQuadIndices = 960;

uint32_t ChannelBytes(const ChannelInfo& channel)
{
    return static_cast<uint32_t>(GetVertexFormatSize(channel.format)) * channel.dimension;
}

bool Has(const ChannelInfo* channels, int channel)
{
    return channels[channel].dimension != 0;
}

// The block of colour and texture-coordinate channels a mesh contributes under the mask: its
// first channel and its byte size.
void FindBlock(const ChannelInfo* channels, uint32_t mask, int* first, uint32_t* bytes)
{
    *first = -1;
    *bytes = 0;
    // Only sizes are summed, so the result describes one unbroken run: the mesh's channels must
    // lie back to back in channel order, and the mask must not skip one between two others. With a
    // 4-byte colour and two 8-byte texture coordinates under mask 0x1C, first is 2 and bytes is
    // 20.
    for (int c = kChannelColor; c <= kChannelTexCoord3; ++c)
    {
        if ((mask & (1u << c)) == 0 || !Has(channels, c))
            continue;
        if (*first < 0)
            *first = c;
        *bytes += ChannelBytes(channels[c]);
    }
}
} // namespace

// The block is copied as one run, so a channel lying between two requested ones comes along and
// has to be in the mask. For 0x49 the block bits are 0x48, low stops at 3, high at 6, and the
// result is 0x79.
uint32_t FillChannelMaskGaps(uint32_t mask)
{
    const uint32_t block = mask & kBlockChannels;
    // With no bit set, the two searches below would find nothing to stop at.
    if (block == 0)
        return mask;
    int low = 2;
    while ((block & (1u << low)) == 0)
        ++low;
    int high = 6;
    while ((block & (1u << high)) == 0)
        --high;
    for (int c = low; c <= high; ++c)
        mask |= 1u << c;
    return mask;
}

bool IsVertexDataDynamicBatchable(const ChannelInfo* channels)
{
    // BuildChannelLayoutFromTwoMasks places these three as floats whatever the mesh holds, so
    // another source format is refused. An absent normal or tangent passes.
    const int floatChannels[3] = {kChannelVertex, kChannelNormal, kChannelTangent};
    for (int c : floatChannels)
        if (Has(channels, c) && channels[c].format != kChannelFormatFloat)
            return false;
    uint32_t texCoordBytes = 0;
    for (int c = 0; c < 8; ++c)
    {
        // The copy reads each vertex as one record of one stream.
        if (Has(channels, c) && channels[c].stream != 0)
            return false;
        // The sum is tested rather than each channel: two sets of 6 bytes pass together, one alone
        // does not.
        if (c >= kChannelTexCoord0 && c <= kChannelTexCoord3)
            texCoordBytes += ChannelBytes(channels[c]);
    }
    return Has(channels, kChannelVertex) && texCoordBytes % 4 == 0;
}

uint32_t BuildChannelLayoutFromTwoMasks(const ChannelInfo* meshChannels, uint32_t requestedMask, ChannelInfo* outLayout,
                                        uint32_t* outFlags)
{
    std::memset(outLayout, 0, sizeof(ChannelInfo) * 8);
    uint32_t flags = 0;
    // The order of the place calls is the byte order of the vertex. For mask 0x19 and a mesh with
    // positions and a two-float channel 4, position is at 0, channel 4 at 12, the made-up channel
    // 3 at 20, and the stride is 28.
    uint32_t offset = 0;
    auto place = [&](int channel, uint8_t format, uint8_t dimension)
    {
        // Offsets are stored in eight bits, so a channel has to start below byte 256.
        outLayout[channel] = ChannelInfo{0, static_cast<uint8_t>(offset), format, dimension};
        offset += static_cast<uint32_t>(GetVertexFormatSize(format)) * dimension;
    };
    // Positions are always written, asked for or not.
    place(kChannelVertex, kChannelFormatFloat, 3);
    if ((requestedMask & (1u << kChannelNormal)) != 0)
    {
        if (!Has(meshChannels, kChannelNormal))
            flags |= kBatchMakeNormal;
        place(kChannelNormal, kChannelFormatFloat, 3);
    }
    // Only a made-up colour is placed here. A colour the mesh has is placed by the loop below, in
    // its own format, as the start of the copied block.
    if ((requestedMask & (1u << kChannelColor)) != 0 && !Has(meshChannels, kChannelColor))
    {
        flags |= kBatchMakeColor;
        place(kChannelColor, kChannelFormatColor, 4);
    }
    for (int c = kChannelColor; c <= kChannelTexCoord3; ++c)
        if ((requestedMask & (1u << c)) != 0 && Has(meshChannels, c))
            place(c, meshChannels[c].format, meshChannels[c].dimension);
    if ((requestedMask & (1u << kChannelTexCoord0)) != 0 && !Has(meshChannels, kChannelTexCoord0))
    {
        flags |= kBatchMakeTexCoord0;
        place(kChannelTexCoord0, kChannelFormatFloat, 2);
    }
    if ((requestedMask & (1u << kChannelTangent)) != 0)
    {
        if (!Has(meshChannels, kChannelTangent))
            flags |= kBatchMakeTangent;
        place(kChannelTangent, kChannelFormatFloat, 4);
    }
    if (outFlags != nullptr)
        *outFlags = flags;
    return offset;
}

uint32_t BatchIndexCount(int topology, uint32_t count, bool joinPrevious)
{
    switch (topology)
    {
    case kPrimitiveTriangleStrip:
        // Strips are padded to an even count and a join adds two: 5 indices take 6 entries, or 8
        // when joined.
        return (count + 1) / 2 * 2 + (joinPrevious ? 2 : 0);
    case kPrimitiveQuads:
        return count / 4 * 6;
    default:
        return count;
    }
}

uint32_t CopyBatchIndices(uint16_t* destination, const uint16_t* source, uint32_t count, uint32_t firstVertex,
                          uint32_t vertexOffset, bool strip, bool joinPrevious)
{
    if (count == 0)
        return 0;
    // Difference and sums wrap at 65536, so rebasing downwards works too: firstVertex 100 and
    // vertexOffset 10 give 65446, and index 103 becomes 13.
    const uint16_t delta = static_cast<uint16_t>(vertexOffset - firstVertex);
    uint16_t* out = destination;
    if (strip && joinPrevious)
    {
        // The repeats form triangles without area, which draw nothing between the strips. After a
        // strip ending in 7, source 0, 1, 2 with delta 8 is written as 7, 8, 8, 9, 10, 10.
        out[0] = destination[-1];
        out[1] = static_cast<uint16_t>(source[0] + delta);
        out += 2;
    }
    uint32_t i = 0;
    for (; i + 1 < count; i += 2)
    {
        out[i] = static_cast<uint16_t>(source[i] + delta);
        out[i + 1] = static_cast<uint16_t>(source[i + 1] + delta);
    }
    if (i < count)
        out[i] = static_cast<uint16_t>(source[i] + delta);
    out += count;
    if (strip && (count & 1) != 0)
    {
        out[0] = out[-1];
        ++out;
    }
    return static_cast<uint32_t>(out - destination);
}

// The buffers must not overlap: six entries are written for four read, so working in place would
// overwrite indices before they are read.
uint32_t TriangulateQuadIndices(uint16_t* destination, const uint16_t* source, uint32_t count)
{
    const uint32_t quads = count / 4;
    for (uint32_t q = 0; q < quads; ++q)
    {
        const uint16_t* in = source + 4 * q;
        uint16_t* out = destination + 6 * q;
        out[0] = in[0];
        out[1] = in[1];
        out[2] = in[2];
        out[3] = in[0];
        out[4] = in[2];
        out[5] = in[3];
    }
    return quads * 6;
}

uint32_t TransformBatchVertices(uint8_t* destination, const Matrix4x4f& matrix, const VertexDataDescription& mesh,
                                uint32_t firstVertex, uint32_t vertexCount, uint32_t requestedMask, uint32_t flags,
                                uint32_t color)
{
    if (vertexCount == 0 || mesh.data == nullptr)
        return 0;
    const ChannelInfo* channels = mesh.channels;
    const size_t stride = mesh.streamStrides[0];
    const uint8_t* vertex = mesh.data + mesh.streamOffsets[0] + static_cast<size_t>(firstVertex) * stride;
    const uint8_t* position = vertex + channels[kChannelVertex].offset;
    const bool normal = (requestedMask & (1u << kChannelNormal)) != 0 && Has(channels, kChannelNormal);
    const bool tangent = (requestedMask & (1u << kChannelTangent)) != 0 && Has(channels, kChannelTangent);
    // Both offsets are measured from the position, not from the start of the vertex, because the
    // position pointer is what is handed over. A channel that is not requested or not in the mesh
    // gets -1.
    const int normalOffset = normal ? channels[kChannelNormal].offset - channels[kChannelVertex].offset : -1;
    const int tangentOffset = tangent ? channels[kChannelTangent].offset - channels[kChannelVertex].offset : -1;

    int blockFirst;
    uint32_t blockBytes;
    FindBlock(channels, requestedMask, &blockFirst, &blockBytes);
    const uint8_t* block = blockFirst >= 0 ? vertex + channels[blockFirst].offset : nullptr;

    // Generated normals and tangents also need their mask bit, while the colour and texture
    // coordinate 0 flags are followed as given. Those must therefore come from the layout built
    // for this mask and mesh.
    uint32_t transformFlags = 0;
    if ((flags & kBatchMakeNormal) != 0 && (requestedMask & (1u << kChannelNormal)) != 0)
        transformFlags |= kTransformGenerateNormal;
    if ((flags & kBatchMakeColor) != 0)
        transformFlags |= kTransformEmitColor;
    if ((flags & kBatchMakeTexCoord0) != 0)
        transformFlags |= kTransformEmitZeroPadding;
    if ((flags & kBatchMakeTangent) != 0 && (requestedMask & (1u << kChannelTangent)) != 0)
        transformFlags |= kTransformGenerateTangent;
    if ((flags & kBatchRenormalizeNormals) != 0)
        transformFlags |= kTransformInverseTransposeNormals;
    if ((flags & kBatchSpriteSource) != 0)
        transformFlags |= kTransformNegativeGenerated;
    if ((flags & kBatchMirrorX) != 0)
        transformFlags |= kTransformMirrorX;
    if ((flags & kBatchMirrorY) != 0)
        transformFlags |= kTransformMirrorY;

    const BatchVertexSource source = {vertexCount,   position, stride, normalOffset,
                                      tangentOffset, block,    stride, blockBytes};
    TransformVerticesForBatching(destination, matrix, source, transformFlags, color);
    return vertexCount;
}

BatchJobData* AllocateBatchJobData(uint32_t jobCount)
{
    // Rounding both parts up to 16 keeps the tasks and the records on 16-byte boundaries; 120
    // bytes of tasks would take 128.
    const size_t head = (sizeof(BatchJobData) + 15) / 16 * 16;
    const size_t tasks = (sizeof(DynamicVBOGeometryJobTask) * jobCount + 15) / 16 * 16;
    const size_t size = head + tasks + sizeof(BatchJobRecord) * jobCount;
    uint8_t* block = static_cast<uint8_t*>(VIREL_MALLOC_ALIGNED(kMemTempJobAlloc, size, 16));
    BatchJobData* data = new (block) BatchJobData();
    data->tasks = reinterpret_cast<DynamicVBOGeometryJobTask*>(block + head);
    data->jobs = reinterpret_cast<BatchJobRecord*>(block + head + tasks);
    data->jobCount = jobCount;
    // Zeroed tasks have null destinations, which GeometryJobFillBatch takes as nothing to do. The
    // records are not set here, so the caller must fill each one before its job runs.
    std::memset(data->tasks, 0, sizeof(DynamicVBOGeometryJobTask) * jobCount);
    return data;
}

void FreeBatchJobData(void* data)
{
    // Tasks and records lie inside this block, so they go with it and must not be freed on their
    // own.
    FreeWithLabel(data, kMemTempJobAlloc);
}

void GeometryJobFillBatch(void* data, uint32_t jobIndex)
{
    BatchJobData& batch = *static_cast<BatchJobData*>(data);
    const DynamicVBOGeometryJobTask& task = batch.tasks[jobIndex];
    const BatchJobRecord& job = batch.jobs[jobIndex];
    // Without the chunk's memory there is nowhere to write.
    if (task.vertexDestination == nullptr || task.indexDestination == nullptr)
        return;
    uint8_t* vertices = static_cast<uint8_t*>(task.vertexDestination);
    uint16_t* indices = static_cast<uint16_t*>(task.indexDestination);
    const bool strip = job.topology == kPrimitiveTriangleStrip;
    uint32_t vertexOffset = job.vertexOffset;
    for (uint32_t m = 0; m < job.meshCount; ++m)
    {
        const BatchMeshEntry& mesh = job.meshes[m];
        if (mesh.indices != nullptr)
        {
            if (job.topology == kPrimitiveQuads)
            {
                uint16_t stackQuads[kStackQuadIndices];
                // The stack scratch is enough for 160 quads: 640 quad indices become exactly 960.
                // A mesh of 644 needs 966 and takes temporary memory, released once its indices
                // are copied.
                const uint32_t triangles = mesh.indexCount / 4 * 6;
                uint16_t* scratch = stackQuads;
                if (triangles > kStackQuadIndices)
                    scratch = static_cast<uint16_t*>(VIREL_MALLOC(kMemTempAlloc, sizeof(uint16_t) * triangles));
                TriangulateQuadIndices(scratch, mesh.indices, mesh.indexCount);
                indices += CopyBatchIndices(indices, scratch, triangles, mesh.firstVertex, vertexOffset, false, false);
                if (scratch != stackQuads)
                    FreeWithLabel(scratch, kMemTempAlloc);
            }
            else
                indices += CopyBatchIndices(indices, mesh.indices, mesh.indexCount, mesh.firstVertex, vertexOffset,
                                            strip, strip && m > 0);
        }
        const uint32_t written = TransformBatchVertices(vertices, mesh.matrix, mesh.vertices, mesh.firstVertex,
                                                        mesh.vertexCount, job.channelMask, mesh.flags);
        // One stride serves all meshes of the job, so they must share the layout it was computed
        // from.
        vertices += static_cast<size_t>(written) * job.stride;
        // Advanced only after this mesh's indices were rebased. From offset 0, meshes of 24 and 10
        // vertices get their first vertices at 0 and 24.
        vertexOffset += mesh.vertexCount;
    }
}
