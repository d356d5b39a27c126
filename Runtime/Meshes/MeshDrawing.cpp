/*
 * Issues single draws: procedural geometry, meshes under a given matrix or from CPU data, and the
 * callbacks that draw render nodes for prepared meshes and dynamic geometry. The mesh paths gather
 * buffers and a draw range first and leave without drawing when there is nothing usable. Dynamic
 * geometry is already in a dynamic-VBO chunk, so its callbacks only describe vertex ranges and use
 * one of two fixed formats chosen by the node's data. They leave the identity matrix set on the
 * device.
 */
#include "Runtime/Meshes/MeshDrawing.h"

#include "Runtime/Core/Allocator/Allocation.h"
#include "Runtime/Core/Log/LogAssert.h"
#include "Runtime/GfxDevice/ChannelLayout.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/GfxDevice/GraphicsCaps.h"
#include "Runtime/GfxDevice/MeshVertexFormat.h"
#include "Runtime/Meshes/Mesh.h"
#include "Runtime/Meshes/PreparedMeshBuffers.h"

#include <algorithm>
#include <cstring>

namespace
{
const uint32_t kInstancingCapability = 0x800u;
const uint32_t kIndirectDrawCapabilities = 0x4800u; // instancing and indirect draws

// The renderers on which small meshes from CPU data stream through the dynamic VBO.
bool StreamsCPUMeshes(int renderer)
{
    return renderer == 16 || renderer == 18;
}

// The formats of dynamic-geometry chunks.
const uint32_t kUnlitGeometryChannels = 0x0D;
// 0x8F adds bits 1 and 7 to the 0, 2 and 3 of 0x0D. The strides differ, so litFormat must agree
// with how the chunk was written.
const uint32_t kLitGeometryChannels = 0x8F;
StaticVertexFormat s_UnlitGeometryFormat(kUnlitGeometryChannels);
StaticVertexFormat s_LitGeometryFormat(kLitGeometryChannels);

uint32_t PackedStride(uint32_t channelMask)
{
    return ComputeChannelOffsets(channelMask, kDefaultChannelFormats, nullptr);
}

StaticVertexFormat& GeometryFormat(const DynamicGeometryNodeData& data)
{
    return data.litFormat ? s_LitGeometryFormat : s_UnlitGeometryFormat;
}

DynamicVBODrawRange GeometryRange(const DynamicGeometryNodeData& data)
{
    return DynamicVBODrawRange{PackedStride(GeometryFormat(data).GetChannelMask()), data.firstVertex, data.vertexCount,
                               0, 0};
}

// The declaration follows the channels the pass reads, while the format's own mask tells what the
// chunk holds.
void DrawGeometryChunk(GfxDevice& device, const DynamicGeometryNodeData& data, uint32_t channelMask,
                       const DynamicVBODrawRange* ranges, int rangeCount)
{
    DynamicVBO* vbo = device.GetDynamicVBO();
    if (vbo == nullptr)
        return;
    StaticVertexFormat& format = GeometryFormat(data);
    VertexDeclaration* declaration = format.GetVertexFormat()->GetDeclarationForChannels(channelMask, nullptr, false);
    vbo->DrawChunk(data.chunk, channelMask, format.GetChannelMask(), declaration, ranges, rangeCount);
}

void ApplyNodeProperties(GfxDevice& device, const RenderNode& node)
{
    if (node.settings.customProperties != nullptr)
        device.ApplySharedShaderProperties(node.settings.customProperties);
}
} // namespace

void DrawProcedural(int topology, int vertexCount, int instanceCount)
{
    if (instanceCount >= 2 && (GetGraphicsCaps().shaderCapabilityBits & kInstancingCapability) == 0)
    {
        ErrorString("Can't do instanced Graphics.DrawProcedural");
        return;
    }
    GfxDevice& device = GetGfxDevice();
    device.DrawNullGeometry(topology, vertexCount, instanceCount);
    GfxDeviceStats::DrawCounters& counters = device.GetFrameStats().m_Draw;
    // Vertices times instances goes to the primitive and vertex counters alike: 6 vertices in 10
    // instances add 60 to each.
    const uint32_t elements = static_cast<uint32_t>(vertexCount) * static_cast<uint32_t>(instanceCount);
    ++counters.drawSubmissions;
    ++counters.drawCalls;
    counters.primitives += elements;
    counters.primitivesSecond += elements;
    counters.vertices += elements;
}

void DrawProceduralIndirect(int topology, ComputeBufferHandle argumentsBuffer, uint32_t argumentsOffset)
{
    // Compared with the whole mask, because a plain non-zero test would pass with just one of the
    // two bits.
    if ((GetGraphicsCaps().shaderCapabilityBits & kIndirectDrawCapabilities) != kIndirectDrawCapabilities)
    {
        ErrorString("Can't do indirect Graphics.DrawProcedural");
        return;
    }
    if (!argumentsBuffer.IsValid())
    {
        ErrorString("Graphics.DrawProceduralIndirect with invalid buffer");
        return;
    }
    GfxDevice& device = GetGfxDevice();
    device.DrawNullGeometryIndirect(topology, argumentsBuffer, argumentsOffset);
    // The counts are on the device; each counter takes one draw.
    GfxDeviceStats::DrawCounters& counters = device.GetFrameStats().m_Draw;
    ++counters.drawSubmissions;
    ++counters.drawCalls;
    ++counters.primitives;
    ++counters.primitivesSecond;
    ++counters.vertices;
}

void DrawMeshSubset(uint32_t channelMask, Mesh& mesh, uint32_t subMesh, const Mesh* additionalStreams)
{
    MeshBufferSet set;
    mesh.GetMeshBuffers(set, channelMask, additionalStreams);
    if (set.indexBuffer == nullptr)
        return;
    const size_t count = mesh.GetSubMeshCount();
    // Past the end the last sub-mesh is drawn: 7 of 4 becomes 3. The zero case keeps count - 1
    // from wrapping around.
    const size_t index = count == 0 ? 0 : std::min<size_t>(subMesh, count - 1);
    GfxDevice& device = GetGfxDevice();
    const GfxDrawRange range = mesh.GetSubMeshDrawRange(index, IsTessellationStageActive(device));
    if (range.indexCount == 0)
        return;
    device.DrawBuffers(set.indexBuffer, set.streams, set.streamCount, &range, 1, set.declaration, channelMask);
}

// Draws one sub-mesh, or all of them for -1, under the given matrix. The old matrix is copied
// first and put back at the end, so later draws do not inherit this one.
void DrawMeshWithMatrix(uint32_t channelMask, Mesh& mesh, int subMesh, const Matrix4x4f& matrix, int matrixFlags)
{
    GfxDevice& device = GetGfxDevice();
    const Matrix4x4f previous = device.GetWorldMatrix();
    device.SetWorldMatrixAndType(matrix, matrixFlags);
    if (subMesh == -1)
    {
        // The count is read each time: a draw may upload the mesh, never reshape it.
        for (size_t i = 0; i < mesh.GetSubMeshCount(); ++i)
            DrawMeshSubset(channelMask, mesh, static_cast<uint32_t>(i));
    }
    else
        DrawMeshSubset(channelMask, mesh, static_cast<uint32_t>(subMesh));
    device.SetWorldMatrix(previous);
}

// Streams the whole index buffer as one triangle list on the renderers that StreamsCPUMeshes
// names; others draw sub-mesh 0 from the mesh's device buffers. The holder's format, not the
// mesh's, defines stride and layout, so the mesh data must be packed that way.
void DrawMeshFromCPUData(uint32_t channelMask, Mesh& mesh, StaticVertexFormat& holder)
{
    const SharedMeshContents& contents = mesh.GetContents();
    const size_t indexBytes = contents.indexBuffer.size();
    if (indexBytes == 0)
        return;
    GfxDevice& device = GetGfxDevice();
    if (!StreamsCPUMeshes(device.GetRenderer()))
    {
        DrawMeshSubset(channelMask, mesh, 0);
        return;
    }
    const uint32_t stride = PackedStride(holder.GetChannelMask());
    const uint32_t vertexCount = contents.vertexData.GetVertexCount();
    const size_t vertexBytes = static_cast<size_t>(vertexCount) * stride;
    // The bytes are copied as the holder's layout: a mesh whose data is shorter (other channels,
    // or its CPU copy dropped) would be read past its end.
    if (vertexBytes == 0 || contents.vertexData.GetDataPtr() == nullptr ||
        contents.vertexData.GetDataSize() < vertexBytes)
        return;
    DynamicVBO* vbo = device.GetDynamicVBO();
    if (vbo == nullptr)
        return;
    const uint32_t indexCount = static_cast<uint32_t>(indexBytes / 2);
    DynamicVBOChunkHandle chunk;
    if (!vbo->GetChunk(stride, vertexCount, indexCount, kPrimitiveTriangles, chunk))
        return;
    std::memcpy(chunk.vertexWritePointer, contents.vertexData.GetDataPtr(), vertexBytes);
    // Indices take two bytes, and an odd last byte is dropped: 601 bytes give 300 indices and a
    // copy of 600, which matches the space requested.
    std::memcpy(chunk.indexWritePointer, contents.indexBuffer.data(), indexBytes & ~size_t(1));
    // The chunk is released with the written counts before it is drawn, and its write pointers
    // must not be used afterwards.
    vbo->ReleaseChunk(chunk, vertexCount, indexCount);
    VertexDeclaration* declaration = holder.GetVertexFormat()->GetDeclarationForChannels(channelMask, nullptr, false);
    vbo->DrawChunk(chunk, channelMask, holder.GetChannelMask(), declaration, nullptr, 0);
}

// Leaves the world matrix to the caller, as DrawAlone sets it beforehand. Properties are applied
// only after a range was found, so a node without one does not change them.
void DrawMeshRenderNode(const RenderNode& node, uint32_t subMesh, uint32_t channelMask)
{
    const PreparedMeshBuffers* prepared = static_cast<const PreparedMeshBuffers*>(node.customData);
    if (prepared == nullptr)
        return;
    MeshBufferSet set;
    GfxDrawRange range;
    if (!prepared->GetDrawRange(channelMask, subMesh, set, range, false))
        return;
    GfxDevice& device = GetGfxDevice();
    ApplyNodeProperties(device, node);
    device.DrawBuffers(set.indexBuffer, set.streams, set.streamCount, &range, 1, set.declaration, channelMask);
}

// Gives back the node's reference on its buffers. The pointer stays in the node, so this must run
// once and the node must not be drawn afterwards.
void CleanupMeshRenderNode(RenderNode& node)
{
    if (node.customData != nullptr)
        static_cast<PreparedMeshBuffers*>(node.customData)->Release();
}

// Uses the identity matrix, so the chunk's vertices have to be in world space already.
void DrawDynamicGeometryNode(const RenderNode& node, uint32_t matrixFlags, uint32_t channelMask)
{
    const DynamicGeometryNodeData* data = static_cast<const DynamicGeometryNodeData*>(node.customData);
    if (data == nullptr)
        return;
    GfxDevice& device = GetGfxDevice();
    device.SetWorldMatrixAndType(Matrix4x4f::identity, static_cast<int>(matrixFlags));
    ApplyNodeProperties(device, node);
    const DynamicVBODrawRange range = GeometryRange(*data);
    DrawGeometryChunk(device, *data, channelMask, &range, 1);
}

// Collects the nodes' vertex ranges and draws them with one DrawChunk after all their properties
// have been applied. Without data on the first node nothing is drawn, as the chunk and format come
// from it; later nodes without data are merely skipped.
void DrawDynamicGeometryBatch(const RenderNode* nodes, const BatchDrawEntry* batch, uint32_t count, bool,
                              uint32_t channelMask)
{
    if (nodes == nullptr || batch == nullptr || count == 0)
        return;
    const DynamicGeometryNodeData* first =
        static_cast<const DynamicGeometryNodeData*>(nodes[batch[0].nodeIndex].customData);
    if (first == nullptr)
        return;
    GfxDevice& device = GetGfxDevice();
    device.SetWorldMatrix(Matrix4x4f::identity);
    const uint32_t kStackRanges = 100;
    DynamicVBODrawRange stackRanges[kStackRanges];
    DynamicVBODrawRange* ranges = stackRanges;
    // Up to 99 ranges use the stack array; 100 and more take temporary memory, freed after the
    // draw.
    if (count >= kStackRanges)
        ranges = static_cast<DynamicVBODrawRange*>(VIREL_MALLOC(kMemTempAlloc, sizeof(DynamicVBODrawRange) * count));
    // Every node's range takes the first node's layout: a batch is one chunk of one format.
    const uint32_t stride = PackedStride(GeometryFormat(*first).GetChannelMask());
    int rangeCount = 0;
    for (uint32_t i = 0; i < count; ++i)
    {
        const RenderNode& node = nodes[batch[i].nodeIndex];
        const DynamicGeometryNodeData* data = static_cast<const DynamicGeometryNodeData*>(node.customData);
        if (data == nullptr)
            continue;
        ApplyNodeProperties(device, node);
        ranges[rangeCount++] = DynamicVBODrawRange{stride, data->firstVertex, data->vertexCount, 0, 0};
    }
    DrawGeometryChunk(device, *first, channelMask, ranges, rangeCount);
    if (ranges != stackRanges)
        FreeWithLabel(ranges, kMemTempAlloc);
}
