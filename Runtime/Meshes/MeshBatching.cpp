/*
 * Draws a list of mesh nodes by cutting it into runs of neighbours that can share a draw call.
 * MeshRendererBatchDraw walks the entries in order and sends static runs to DrawStaticBatch, runs
 * of small compatible meshes to DrawDynamicBatch, and other meshes to their node's callback. The
 * run tests are the draw functions' preconditions: these dereference the mesh data and reuse the
 * first node's layout without testing again. Dynamic batches are filled by geometry jobs that read
 * shared mesh contents, so those stay referenced until the chunks are drawn. Both batch paths
 * return the device's batching mode to 0.
 */
#include "Runtime/Meshes/MeshBatching.h"

#include "Runtime/Core/Allocator/Allocation.h"
#include "Runtime/Core/Jobs/JobSystem.h"
#include "Runtime/GfxDevice/BatchGeometry.h"
#include "Runtime/GfxDevice/DynamicVBO.h"
#include "Runtime/GfxDevice/GeometryJobs.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/GfxDevice/GpuInstancing.h"
#include "Runtime/GfxDevice/MeshVertexFormat.h"
#include "Runtime/Meshes/PreparedMeshBuffers.h"
#include "Runtime/Meshes/SharedMeshContents.h"

#include <algorithm>

namespace
{
constexpr uint32_t kMaxStaticBatchIndices = 0x60000;
constexpr uint32_t kMaxJobsPerChunk = 88;
constexpr uint32_t kMinJobIndices = 4000;
constexpr int kStackDrawRanges = 2015 / sizeof(GfxDrawRange);

// Gate for the mesh access below: a non-null result has contents, buffers and at least one
// sub-mesh. The renderer type is tested before the cast, because customData is PreparedMeshBuffers
// only on mesh nodes.
const PreparedMeshBuffers* MeshDataOf(const RenderNode& node)
{
    if (node.GetRendererType() != kRendererTypeMesh || node.customData == nullptr)
        return nullptr;
    const PreparedMeshBuffers* data = static_cast<const PreparedMeshBuffers*>(node.customData);
    if (data->contents == nullptr || data->buffers == nullptr || data->contents->subMeshes.empty())
        return nullptr;
    return data;
}

// An index past the end gives the last sub-mesh: with 3 sub-meshes, index 5 yields sub-mesh 2. The
// list must not be empty, or size() - 1 would wrap around; MeshDataOf rules that out.
const SubMesh& SubMeshOf(const PreparedMeshBuffers& data, uint32_t index)
{
    const dynamic_array<SubMesh>& subMeshes = data.contents->subMeshes;
    return subMeshes[std::min<size_t>(index, subMeshes.size() - 1)];
}

uint32_t ClampedSubMesh(const PreparedMeshBuffers& data, uint32_t index)
{
    return static_cast<uint32_t>(std::min<size_t>(index, data.contents->subMeshes.size() - 1));
}

// The node's own streams, without default streams or a declaration; 0 without any.
int StreamsOf(const PreparedMeshBuffers& data, GfxVertexStream* streams, GfxBuffer** indexBuffer)
{
    MeshBufferSet set;
    data.GetVertexStreams(0, set, true, false);
    std::copy(set.streams, set.streams + set.streamCount, streams);
    if (indexBuffer != nullptr)
        *indexBuffer = data.buffers->indexBuffer;
    return set.streamCount;
}

// Geometry the batch cannot copy from the CPU data alone.
bool HasExtraStreams(const PreparedMeshBuffers& data)
{
    return data.additionalBuffers != nullptr || data.stream0Override != nullptr;
}

uint32_t StripExtra(int topology)
{
    return topology == kPrimitiveTriangleStrip ? 3u : 0u;
}

// One sub-mesh's indices, or null when it starts past the mesh's index data.
const uint16_t* SubMeshIndices(const SharedMeshContents& mesh, const SubMesh& subMesh)
{
    // Indices are 16 bits wide, so byte 600 is index 300, and with 90 indices the mesh must hold
    // at least 390.
    const size_t first = subMesh.firstByte / 2;
    if (first + subMesh.indexCount > mesh.GetIndexCount())
        return nullptr;
    return mesh.GetIndices() + first;
}

// Sets the matrix first, because DrawMeshRenderNode draws with whatever matrix the device has.
void DrawAlone(GfxDevice& device, const RenderNode& node, uint32_t subMesh, uint32_t channelMask)
{
    device.SetWorldMatrixAndType(node.worldMatrix, node.transformType);
    if (node.renderCallback != nullptr)
        node.renderCallback(node, subMesh, channelMask);
}

// Needs a run as MeshRendererBatchDraw builds it, where each node has mesh data. Collects one
// range per sub-mesh, merges those that touch, and draws them all with the first node's matrix and
// streams.
void DrawStaticBatch(GfxDevice& device, const RenderNode* nodes, const BatchDrawEntry* entries, uint32_t count,
                     uint32_t channelMask)
{
    const RenderNode& first = nodes[entries[0].nodeIndex];
    const PreparedMeshBuffers& firstData = *MeshDataOf(first);
    device.SetBatchingMode(1);
    device.SetWorldMatrixAndType(first.worldMatrix, 0);

    const bool tessellation = IsTessellationStageActive(device);
    GfxDrawRange stackRanges[kStackDrawRanges];
    GfxDrawRange* ranges = stackRanges;
    if (count > static_cast<uint32_t>(kStackDrawRanges))
        ranges = static_cast<GfxDrawRange*>(VIREL_MALLOC(kMemTempAlloc, sizeof(GfxDrawRange) * count));
    int rangeCount = 0;
    int previousTopology = -1;
    uint32_t previousFirstByte = 0, previousIndexCount = 0;
    for (uint32_t i = 0; i < count; ++i)
    {
        const PreparedMeshBuffers& data = *MeshDataOf(nodes[entries[i].nodeIndex]);
        const uint32_t index = ClampedSubMesh(data, entries[i].subMeshIndex);
        const SubMesh& subMesh = data.contents->subMeshes[index];
        const GfxDrawRange range = GetSubMeshDrawRange(subMesh, tessellation);
        // At two bytes per index, a sub-mesh at byte 120 with 30 indices ends at 180, so one
        // starting at 180 continues it. Only triangle lists merge, since strips run together would
        // form extra triangles between them.
        const bool touches = subMesh.topology == kPrimitiveTriangles && previousTopology == kPrimitiveTriangles &&
                             subMesh.firstByte == previousFirstByte + 2 * previousIndexCount;
        if (touches && rangeCount > 0)
        {
            GfxDrawRange& last = ranges[rangeCount - 1];
            // The merged vertex range covers both: vertices 10 to 29 and 25 to 49 give first 10
            // and count 40.
            const uint32_t begin = std::min(last.firstVertex, range.firstVertex);
            const uint32_t end = std::max(last.firstVertex + last.vertexCount, range.firstVertex + range.vertexCount);
            last.indexCount += range.indexCount;
            last.firstVertex = begin;
            last.vertexCount = end - begin;
        }
        else
            ranges[rangeCount++] = range;
        previousTopology = subMesh.topology;
        previousFirstByte = subMesh.firstByte;
        previousIndexCount = subMesh.indexCount;
    }

    MeshBufferSet set;
    firstData.GetVertexStreams(channelMask, set, false, false);
    device.DrawBuffers(set.indexBuffer, set.streams, set.streamCount, ranges, rangeCount, set.declaration, channelMask);
    if (ranges != stackRanges)
        FreeWithLabel(ranges, kMemTempAlloc);
    device.SetBatchingMode(0);
}

// Submits one chunk's jobs and draws the chunk.
void DrawBatchChunk(GfxDevice& device, BatchJobData* jobs, uint32_t jobCount, int topology, const RenderNode& firstNode,
                    uint32_t channelMask, uint32_t meshChannels, VertexDeclaration* declaration, uint32_t stride,
                    uint32_t vertexTotal, uint32_t indexTotal)
{
    jobs->jobCount = jobCount;
    DynamicVBOChunkHandle chunk;
    // The job data is handed over together with FreeBatchJobData, so it must not be touched after
    // this call. For quads the chunk is a triangle list, while the job records keep
    // kPrimitiveQuads.
    device.ScheduleDynamicVBOGeometryJobs(&GeometryJobFillBatch, &FreeBatchJobData, nullptr, jobs,
                                          static_cast<int>(jobCount),
                                          topology == kPrimitiveQuads ? kPrimitiveTriangles : topology, chunk);
    if (firstNode.settings.customProperties != nullptr)
        device.ApplySharedShaderProperties(firstNode.settings.customProperties);
    // Set for each chunk, since a mesh drawn alone between two chunks leaves its own matrix on the
    // device.
    device.SetWorldMatrixAndType(Matrix4x4f::identity, 0);
    if (DynamicVBO* vbo = device.GetDynamicVBO())
    {
        const DynamicVBODrawRange range = {stride, 0, vertexTotal, 0, indexTotal};
        vbo->DrawChunk(chunk, channelMask, meshChannels, declaration, &range, 1);
    }
}

// Splits a run into chunks and each chunk into jobs, taking the nodes in order. A job closes at
// its index budget or mesh limit; a chunk ends when the next node does not fit or would need a job
// beyond the allocated ones. Each chunk is drawn before the next is filled, which keeps the nodes'
// draw order.
void DrawDynamicBatch(GfxDevice& device, const RenderNode* nodes, const BatchDrawEntry* entries, uint32_t count,
                      uint32_t channelMask, uint32_t meshChannels, const ChannelInfo* referenceChannels, int topology)
{
    device.SetBatchingMode(2);
    if (device.GetDynamicVBO() == nullptr)
    {
        device.SetBatchingMode(0);
        return;
    }
    VertexChannelLayout layout;
    uint32_t layoutFlags = 0;
    // One layout serves the whole run, taken from the first mesh, which is why the run admits only
    // meshes whose formats match.
    const uint32_t stride =
        BuildChannelLayoutFromTwoMasks(referenceChannels, channelMask, layout.channels, &layoutFlags);
    VertexDeclaration* declaration =
        GetMeshVertexFormatManager().FindOrCreateFormat(layout)->GetDeclarationForChannels(channelMask, nullptr, true);

    const int workers = GetJobWorkerCount();
    // With the chunk limit of 32000, 4 workers give 8000 indices per job, while 16 would give 2000
    // and are raised to 4000. A worker count of zero is taken as one, which avoids dividing by
    // zero.
    const uint32_t jobIndexBudget =
        std::max<uint32_t>(kBatchMaxChunkIndices / static_cast<uint32_t>(workers > 0 ? workers : 1), kMinJobIndices);
    const bool strip = topology == kPrimitiveTriangleStrip;

    dynamic_array<SharedMeshContents*> referenced(kMemTempAlloc);
    const SharedMeshContents* previousMesh = nullptr;
    uint32_t next = 0;
    while (next < count)
    {
        const uint32_t jobCapacity = std::min(count - next, kMaxJobsPerChunk);
        BatchJobData* jobs = AllocateBatchJobData(jobCapacity);
        uint32_t jobCount = 0;
        bool jobOpen = false;
        uint32_t chunkVertices = 0, chunkIndices = 0;
        const RenderNode& firstNode = nodes[entries[next].nodeIndex];
        while (next < count)
        {
            const RenderNode& node = nodes[entries[next].nodeIndex];
            const PreparedMeshBuffers& data = *MeshDataOf(node);
            const SubMesh& subMesh = SubMeshOf(data, entries[next].subMeshIndex);
            const uint16_t* indices = SubMeshIndices(*data.contents, subMesh);
            const uint32_t sourceIndices = indices != nullptr ? subMesh.indexCount : 0;
            const bool join = strip && jobOpen && jobs->jobs[jobCount - 1].meshCount > 0;
            const uint32_t meshIndices = BatchIndexCount(topology, sourceIndices, join);
            // A full set of jobs ends the chunk only once the last job is closed; an open one
            // still takes nodes.
            if (chunkIndices + meshIndices >= kBatchMaxChunkIndices || (jobCount == jobCapacity && !jobOpen))
                break; // the node starts the next chunk
            // The jobs read these contents, so they are referenced until the end of the batch.
            // Only the previous mesh is compared: A, A, B, A takes three references, and the list
            // then releases three.
            if (data.contents != previousMesh)
            {
                data.contents->AddRef();
                referenced.push_back(data.contents);
                previousMesh = data.contents;
            }
            if (!jobOpen)
            {
                BatchJobRecord& job = jobs->jobs[jobCount];
                job.topology = topology == kPrimitiveQuads ? kPrimitiveQuads : topology;
                // Jobs write their vertices one after another: if the first job has 500, the
                // second starts at 500.
                job.vertexOffset = chunkVertices;
                job.channelMask = channelMask;
                job.meshCount = 0;
                job.stride = stride;
                jobs->tasks[jobCount] = DynamicVBOGeometryJobTask{nullptr, nullptr, 0, 0, stride};
                ++jobCount;
                jobOpen = true;
            }
            BatchJobRecord& job = jobs->jobs[jobCount - 1];
            DynamicVBOGeometryJobTask& task = jobs->tasks[jobCount - 1];
            BatchMeshEntry& entry = job.meshes[job.meshCount++];
            entry.flags = layoutFlags;
            if ((channelMask & 2u) != 0 && (node.transformType & kRenderNodeNonUniformScale) != 0)
                entry.flags |= kBatchRenormalizeNormals;
            entry.vertices = CopyVertexDataLayout(data.contents->vertexData);
            entry.matrix = node.worldMatrix;
            entry.firstVertex = subMesh.firstVertex;
            entry.vertexCount = subMesh.vertexCount;
            entry.indices = indices;
            entry.indexCount = sourceIndices;
            task.vertexCount += subMesh.vertexCount;
            task.indexCount += meshIndices;
            chunkVertices += subMesh.vertexCount;
            chunkIndices += meshIndices;
            ++next;
            // Tested after adding, so a job can exceed its budget by part of a mesh: at 8000,
            // three meshes of 3000 make 9000.
            if (task.indexCount >= jobIndexBudget || job.meshCount == BatchJobRecord::kMaxMeshes)
            {
                jobOpen = false;
                if (strip)
                    break; // every strip job has a chunk of its own
            }
        }
        // No job means the first node alone reached the chunk limit. Nothing was scheduled, so the
        // job data is freed here, and next must advance or the loop would meet the same node
        // again.
        if (jobCount == 0)
        {
            FreeBatchJobData(jobs);
            // A single mesh larger than a chunk cannot be batched at all; it is drawn alone.
            DrawAlone(device, nodes[entries[next].nodeIndex], entries[next].subMeshIndex, channelMask);
            ++next;
            continue;
        }
        DrawBatchChunk(device, jobs, jobCount, topology, firstNode, channelMask, meshChannels, declaration, stride,
                       chunkVertices, chunkIndices);
    }
    device.SetBatchingMode(0);
    for (SharedMeshContents* mesh : referenced)
        device.ReleaseSharedMeshContents(mesh);
}
} // namespace

// Only format and dimension count. Mask 0x0D has bits 0, 2 and 3, for example, so channels 2 and 3
// are compared and channel 0 is left out.
bool VertexFormatsMatch(const SharedMeshContents& mesh, uint32_t channelMask, const ChannelInfo* reference)
{
    const ChannelInfo* channels = mesh.vertexData.GetChannels();
    for (int c = 2; c <= 6; ++c)
    {
        if ((channelMask & (1u << c)) == 0)
            continue;
        if (channels[c].format != reference[c].format || channels[c].dimension != reference[c].dimension)
            return false;
    }
    return true;
}

// Each pass of the loop handles one entry or a run starting at i and moves i past it. A run ends
// at the first node that does not fit and no later node is pulled forward, so the given order
// holds.
void MeshRendererBatchDraw(const RenderNode* nodes, const BatchDrawEntry* batch, uint32_t count,
                           bool allowDynamicBatching, uint32_t channelMask)
{
    if (nodes == nullptr || batch == nullptr || count == 0)
        return;
    GfxDevice& device = GetGfxDevice();
    if (nodes[batch[0].nodeIndex].settings.customProperties != nullptr)
        device.ApplySharedShaderProperties(nodes[batch[0].nodeIndex].settings.customProperties);
    const uint32_t mask = FillChannelMaskGaps(channelMask);

    uint32_t i = 0;
    while (i < count)
    {
        const RenderNode& node = nodes[batch[i].nodeIndex];
        const PreparedMeshBuffers* data = MeshDataOf(node);
        GfxVertexStream streams[4];
        GfxBuffer* indexBuffer = nullptr;
        if (data == nullptr || StreamsOf(*data, streams, &indexBuffer) == 0)
        {
            ++i;
            continue;
        }
        const SubMesh& subMesh = SubMeshOf(*data, batch[i].subMeshIndex);
        const int topology = subMesh.topology;
        const uint32_t meshChannels = data->contents->vertexData.GetChannelMask() & mask;

        if (!node.IsStaticBatched())
        {
            const uint32_t firstIndices = subMesh.indexCount + (topology == kPrimitiveTriangleStrip ? 1u : 0u);
            // The division admits at most 31999 indices, as 31999 / 256 is 124 and 32000 / 256 is
            // 125. Odd negative scale mirrors a mesh and reverses its winding, which one draw
            // cannot correct for just some of its triangles.
            const bool candidate = indexBuffer != nullptr && !HasExtraStreams(*data) &&
                                   topology != kPrimitiveLineStrip && firstIndices < kBatchMaxChunkIndices &&
                                   firstIndices / 256 <= 124 && allowDynamicBatching &&
                                   (node.transformType & kRenderNodeOddNegativeScale) == 0 &&
                                   CanDynamicBatchMesh(*data->contents, mask, subMesh.vertexCount);
            uint32_t end = i + 1;
            if (candidate)
            {
                const ChannelInfo* reference = data->contents->vertexData.GetChannels();
                uint32_t vertexTotal = subMesh.vertexCount;
                uint32_t indexTotal = subMesh.indexCount + StripExtra(topology);
                for (; end < count; ++end)
                {
                    const RenderNode& other = nodes[batch[end].nodeIndex];
                    const PreparedMeshBuffers* otherData = MeshDataOf(other);
                    if (other.IsStaticBatched() || (other.transformType & kRenderNodeOddNegativeScale) != 0 ||
                        otherData == nullptr || HasExtraStreams(*otherData))
                        break;
                    const SubMesh& otherSub = SubMeshOf(*otherData, batch[end].subMeshIndex);
                    if (otherSub.topology != topology ||
                        !CanDynamicBatchMesh(*otherData->contents, mask, otherSub.vertexCount))
                        break;
                    const uint32_t vertices = vertexTotal + otherSub.vertexCount;
                    const uint32_t indices = indexTotal + otherSub.indexCount + StripExtra(topology);
                    GfxVertexStream otherStreams[4];
                    // A run may reach the index limit exactly but must stay below the vertex
                    // limit. The totals are raised only after these tests, so a refused node adds
                    // nothing.
                    if (vertices >= kBatchMaxChunkVertices || indices > kBatchMaxChunkIndices ||
                        StreamsOf(*otherData, otherStreams, nullptr) == 0 ||
                        !VertexFormatsMatch(*otherData->contents, mask, reference) ||
                        (otherData->contents->vertexData.GetChannelMask() & mask) != meshChannels)
                        break;
                    vertexTotal = vertices;
                    indexTotal = indices;
                }
                // A node without a partner gains nothing from copying and is drawn alone, as is
                // the first node of an empty run, whose other nodes are then tried again.
                if (end - i >= 2 && vertexTotal != 0 && indexTotal != 0)
                {
                    DrawDynamicBatch(device, nodes, batch + i, end - i, mask, meshChannels, reference, topology);
                    i = end;
                    continue;
                }
            }
            DrawAlone(device, node, batch[i].subMeshIndex, mask);
            ++i;
            continue;
        }

        // A single static node also goes through DrawStaticBatch. The index limit applies to added
        // nodes only, so a first sub-mesh above it is still drawn.
        uint32_t end = i + 1;
        uint32_t indexTotal = subMesh.indexCount + StripExtra(topology);
        for (; end < count; ++end)
        {
            const RenderNode& other = nodes[batch[end].nodeIndex];
            const PreparedMeshBuffers* otherData = MeshDataOf(other);
            if (!other.IsStaticBatched() || other.batchingKey != node.batchingKey || otherData == nullptr)
                break;
            const SubMesh& otherSub = SubMeshOf(*otherData, batch[end].subMeshIndex);
            GfxVertexStream otherStreams[4];
            GfxBuffer* otherIndexBuffer = nullptr;
            StreamsOf(*otherData, otherStreams, &otherIndexBuffer);
            const uint32_t indices = indexTotal + otherSub.indexCount + StripExtra(topology);
            if (otherSub.topology != topology || otherIndexBuffer != indexBuffer ||
                (otherData->contents->vertexData.GetChannelMask() & mask) != meshChannels ||
                indices > kMaxStaticBatchIndices)
                break;
            indexTotal = indices;
        }
        DrawStaticBatch(device, nodes, batch + i, end - i, mask);
        i = end;
    }
}

bool MeshRendererInstancedSetup(const RenderNode& node, uint32_t drawFlags, uint32_t subMeshIndex,
                                InstancedDrawBuffers& outBuffers, GfxDrawRange& outRange)
{
    const PreparedMeshBuffers* data = MeshDataOf(node);
    MeshBufferSet set;
    // StreamsOf is used only to refuse meshes without vertex streams; GetDrawRange then fills the
    // set. outBuffers is written only on success, while outRange should be ignored when this
    // returns false.
    if (data == nullptr || StreamsOf(*data, set.streams, nullptr) == 0 ||
        !data->GetDrawRange(drawFlags, subMeshIndex, set, outRange, false))
        return false;
    outBuffers.indexBuffer = set.indexBuffer;
    std::copy(set.streams, set.streams + set.streamCount, outBuffers.streams);
    outBuffers.streamCount = set.streamCount;
    outBuffers.declaration = set.declaration;
    outBuffers.channelMask = drawFlags;
    return true;
}
