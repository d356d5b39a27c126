// The device's immediate dynamic batching (slots 80-82), used by sprite and UI code: meshes
// are copied one by one into one dynamic-VBO chunk on the calling thread and drawn together.

#include "Runtime/Core/Allocator/Allocation.h"
#include "Runtime/Core/Log/LogAssert.h"
#include "Runtime/GfxDevice/BatchGeometry.h"
#include "Runtime/GfxDevice/DynamicVBO.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/Player/TimeManager.h"

// Resets the batch state in m_DynamicBatching and reserves the chunk that DynamicBatchMesh fills
// and EndDynamicBatching draws. The two maxima are totals for the whole batch, not per mesh. There
// is one state per device, so a second Begin before End overwrites the first batch.
void GfxDevice::BeginDynamicBatching(uint32_t shaderChannels, uint32_t channelMask, uint32_t stride,
                                     VertexDeclaration* declaration, uint32_t maxVertices, uint32_t maxIndices,
                                     int topology)
{
    DynamicBatchingState& state = m_DynamicBatching;
    state.startTime = GetTimeSinceStartup();
    state.shaderChannels = shaderChannels;
    state.channelMask = channelMask;
    state.stride = stride;
    state.declaration = declaration;
    state.topology = topology;
    state.meshes = 0;
    state.indices = 0;
    state.vertices = 0;
    state.maxVertices = maxVertices;
    // Quads are stored as triangles, six indices for every four: 400 become 600. Dividing first
    // drops an incomplete quad, so 10 give 12.
    state.maxIndices = topology == kPrimitiveQuads ? maxIndices / 4 * 6 : maxIndices;
    state.chunk = DynamicVBOChunkHandle();
    state.open = false;
    DynamicVBO* vbo = GetDynamicVBO();
    if (vbo == nullptr)
        return;
    const int chunkTopology = topology == kPrimitiveQuads ? kPrimitiveTriangles : topology;
    // Without a dynamic VBO or a chunk, open stays false and the later mesh and End calls return
    // at once.
    state.open = vbo->GetChunk(stride, maxVertices, state.maxIndices, chunkTopology, state.chunk);
    state.vertexWrite = static_cast<uint8_t*>(state.chunk.vertexWritePointer);
    state.indexWrite = static_cast<uint16_t*>(state.chunk.indexWritePointer);
}

void GfxDevice::DynamicBatchMesh(const Matrix4x4f& matrix, const VertexDataDescription& vertices, uint32_t firstVertex,
                                 uint32_t vertexCount, const uint16_t* indices, uint32_t indexCount, uint32_t flags,
                                 uint32_t color)
{
    DynamicBatchingState& state = m_DynamicBatching;
    if (!state.open)
        return;
    const bool strip = state.topology == kPrimitiveTriangleStrip;
    // Strips after the first have to be joined to the one before. The join goes into the index
    // count too, so the limit check covers any indices it adds.
    const bool join = strip && state.meshes > 0;
    const uint32_t batchIndices = BatchIndexCount(state.topology, indexCount, join);
    // Tested before anything is written, so a rejected mesh leaves the batch as it was and later,
    // smaller ones may still fit.
    if (state.vertices + vertexCount > state.maxVertices || state.indices + batchIndices > state.maxIndices ||
        (indexCount != 0 && indices == nullptr))
    {
        // Writing on would run past the chunk that Begin asked for.
        ErrorStringMsg("A dynamically batched mesh of %u vertices and %u indices does not fit its batch; it is "
                       "left out.",
                       vertexCount, indexCount);
        return;
    }
    if (state.topology == kPrimitiveQuads)
    {
        // The extra element keeps the allocation from being empty when the mesh has no indices.
        uint16_t* triangles =
            static_cast<uint16_t*>(VIREL_MALLOC(kMemTempAlloc, sizeof(uint16_t) * (batchIndices + 1)));
        TriangulateQuadIndices(triangles, indices, indexCount);
        // Both vertex bases are passed because indices must be rebased: with firstVertex 100 and 8
        // vertices already batched, index 102 has to become 10.
        state.indexWrite +=
            CopyBatchIndices(state.indexWrite, triangles, batchIndices, firstVertex, state.vertices, false, false);
        FreeWithLabel(triangles, kMemTempAlloc);
    }
    else
        state.indexWrite +=
            CopyBatchIndices(state.indexWrite, indices, indexCount, firstVertex, state.vertices, strip, join);
    TransformBatchVertices(state.vertexWrite, matrix, vertices, firstVertex, vertexCount, state.shaderChannels, flags,
                           color);
    // The write pointer counts bytes, so it moves by whole strides: 4 vertices of 32 bytes advance
    // it by 128.
    state.vertexWrite += static_cast<size_t>(vertexCount) * state.stride;
    ++state.meshes;
    state.indices += batchIndices;
    state.vertices += vertexCount;
}

void GfxDevice::EndDynamicBatching(int transformType)
{
    DynamicBatchingState& state = m_DynamicBatching;
    if (!state.open)
        return;
    state.open = false;
    DynamicVBO* vbo = GetDynamicVBO();
    // The chunk was reserved at the maxima; it is released with the counts really written, and
    // before it is drawn.
    vbo->ReleaseChunk(state.chunk, state.vertices, state.indices);
    // The mesh matrices were already applied while copying, so the draw must not transform the
    // vertices again.
    SetWorldMatrixAndType(Matrix4x4f::identity, transformType);
    vbo->DrawChunk(state.chunk, state.shaderChannels, state.channelMask, state.declaration, nullptr, 0);
    state.chunk = DynamicVBOChunkHandle();

    // The counters must see what was drawn: a quad's six indices are two triangles.
    const int topology = state.topology == kPrimitiveQuads ? kPrimitiveTriangles : state.topology;
    GfxDeviceStats::DrawCounters& stats = m_Stats.m_Draw;
    ++stats.dynamicBatches;
    stats.dynamicBatchedMeshes += state.meshes;
    stats.dynamicBatchedPrimitives += GfxDeviceStats::PrimitiveCount(topology, state.indices);
    stats.dynamicBatchedVertices += state.vertices;
    const double elapsed = GetTimeSinceStartup() - state.startTime;
    // Seconds become nanoseconds, 0.002 giving 2000000. The span includes the caller's own work
    // since Begin, and a negative one counts as 0 because it cannot be converted to an unsigned
    // value.
    stats.dynamicBatchingTicks += elapsed > 0.0 ? static_cast<uint64_t>(elapsed * 1e9) : 0u;
}
