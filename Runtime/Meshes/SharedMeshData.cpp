/*
 * Prepares a mesh held in CPU memory for drawing, along two paths. ContentsChanged derives the
 * batchable flag and the triangle ranges from the contents, and CanDynamicBatchMesh and
 * CopyVertexDataLayout then serve batching from the CPU copy. Prepare instead uploads the streams
 * and indices and keeps a copy of the channel layout, from which the declaration and default
 * streams are later found without the mesh. The contents must be settled and ContentsChanged run
 * before either path is used, because neither recomputes anything.
 */
#include "Runtime/Meshes/SharedMeshData.h"

#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/GfxDevice/MeshVertexFormat.h"

#include <cstring>

SharedMeshData::SharedMeshData(MemoryLabel label)
    : GfxSharedMeshContents(label), indices(kMemVertexData), subMeshes(kMemVertexData), triangulated(kMemVertexData)
{
}

void SharedMeshData::ContentsChanged()
{
    m_DynamicBatchable = IsVertexDataDynamicBatchable(vertexData.GetChannels());
    // The triangles an earlier call appended go first.
    if (m_TriangulatedStart <= indices.size())
        indices.resize_uninitialized(m_TriangulatedStart);
    // The start is all ones until the first call, so nothing is cut then. From here on it marks
    // where the mesh's own indices end.
    m_TriangulatedStart = indices.size();
    triangulated.clear();
    const size_t subMeshCount = subMeshes.size();
    for (size_t s = 0; s < subMeshCount; ++s)
    {
        const SubMesh& subMesh = subMeshes[s];
        TriangulatedRange range = {subMesh.firstByte, subMesh.indexCount};
        const size_t first = subMesh.firstByte / 2;
        // A range reaching past the indices is not read; its sub-mesh keeps its own range below
        // and appends nothing.
        const bool inside = first + subMesh.indexCount <= indices.size();
        if (inside && (subMesh.topology == kPrimitiveQuads || subMesh.topology == kPrimitiveTriangleStrip))
        {
            // Built aside first: appending may move the source indices.
            dynamic_array<uint16_t> triangles(kMemTempAlloc);
            if (subMesh.topology == kPrimitiveQuads)
            {
                // Only whole quads get room: 10 indices are two quads, so 12 triangle indices.
                triangles.resize_uninitialized(subMesh.indexCount / 4 * 6);
                TriangulateQuadIndices(triangles.data(), indices.data() + first, subMesh.indexCount);
            }
            else
            {
                // Written as i + 2 so that a count below 2 cannot wrap around; such a strip gives
                // no triangles.
                for (uint32_t i = 0; i + 2 < subMesh.indexCount; ++i)
                {
                    uint16_t a = indices[first + i], b = indices[first + i + 1];
                    const uint16_t c = indices[first + i + 2];
                    // Every second triangle of a strip winds the other way, so its first two
                    // corners are swapped: 0, 1, 2, 3 gives 0, 1, 2 and then 2, 1, 3. The test
                    // uses the position in the strip, so triangles dropped below do not upset the
                    // winding of later ones.
                    if ((i & 1) != 0)
                        std::swap(a, b);
                    if (a == b || b == c || a == c)
                        continue;
                    triangles.push_back(a);
                    triangles.push_back(b);
                    triangles.push_back(c);
                }
            }
            // Taken before the append, so that it names the place where the triangles land. A mesh
            // of 8 quad indices alone gets first byte 16 and 12 indices.
            range.firstByte = static_cast<uint32_t>(indices.size() * 2);
            range.indexCount = static_cast<uint32_t>(triangles.size());
            for (uint16_t index : triangles)
                indices.push_back(index);
        }
        // Pushed for plain triangles too, so that an entry has the same position as its sub-mesh.
        triangulated.push_back(range);
    }
}

VertexDataDescription CopyVertexDataLayout(const VertexData& vertices)
{
    VertexDataDescription description;
    std::memcpy(description.channels, vertices.GetChannels(), sizeof(description.channels));
    for (int s = 0; s < 4; ++s)
    {
        description.streamOffsets[s] = vertices.GetStream(s).offset;
        description.streamStrides[s] = vertices.GetStream(s).stride;
    }
    // Only the pointer is taken, so the description is good only while the vertex data stays alive
    // and in place.
    description.data = vertices.GetDataPtr();
    description.vertexCount = vertices.GetVertexCount();
    return description;
}

bool CanDynamicBatchMesh(const SharedMeshData& mesh, uint32_t channelMask, uint32_t vertexCount)
{
    if (vertexCount > kBatchMaxVertices || !mesh.hasCPUData)
        return false;
    const uint32_t channels = static_cast<uint32_t>(__builtin_popcount(channelMask));
    // With three channels 300 vertices just pass, at 900; with four the most is 225. The vertex
    // limit was tested first, which keeps this product small.
    if (vertexCount * channels > kBatchMaxVertexChannelProduct)
        return false;
    // The flag is false until ContentsChanged has run.
    return mesh.IsDynamicBatchable();
}

bool PreparedMeshBuffers::Prepare(GfxDevice& device, const SharedMeshData& mesh)
{
    // Comes before the checks, so a mesh without vertices leaves no buffers behind. The device
    // must be the one that made the earlier buffers.
    Release(device);
    const VertexData& vertices = mesh.vertexData;
    if (vertices.GetDataPtr() == nullptr || vertices.GetVertexCount() == 0)
        return false;
    // One buffer per used stream; stream numbers stay those of the layout.
    for (int s = 0; s < kMaxVertexStreams; ++s)
    {
        const StreamInfo& stream = vertices.GetStream(s);
        if (stream.channelMask == 0)
            continue;
        // Widened before the multiplication so that a large stream does not overflow 32 bits.
        GfxBufferDesc desc = {static_cast<uint64_t>(stream.stride) * vertices.GetVertexCount(),
                              kGfxBufferTargetVertex,
                              0,
                              stream.stride,
                              ComputeBufferHandle(),
                              0};
        m_Streams[s] =
            GfxVertexStream{device.CreateBuffer(desc, vertices.GetDataPtr() + stream.offset, 0), stream.stride};
        // The highest used stream plus one, not a count of buffers: with streams 0 and 2 used it
        // is 3, and entry 1 stays null.
        m_StreamCount = s + 1;
    }
    if (!mesh.indices.empty())
    {
        // Triangles that ContentsChanged appended are uploaded as well, since they sit in the same
        // array.
        GfxBufferDesc indexDesc = {mesh.indices.size() * 2, kGfxBufferTargetIndex, 0, 2, ComputeBufferHandle(), 0};
        m_IndexBuffer = device.CreateBuffer(indexDesc, mesh.indices.data(), 0);
    }
    std::memcpy(m_Channels, vertices.GetChannels(), sizeof(m_Channels));
    m_ChannelMask = vertices.GetChannelMask();
    m_VertexCount = vertices.GetVertexCount();
    return m_StreamCount > 0;
}

// The class has no destructor that does this, so the owner must call it before letting the object
// go. Pointers are cleared after deletion, so a second call deletes nothing.
void PreparedMeshBuffers::Release(GfxDevice& device)
{
    for (GfxVertexStream& stream : m_Streams)
    {
        if (stream.buffer != nullptr)
            device.DeleteBuffer(stream.buffer);
        stream = GfxVertexStream{nullptr, 0};
    }
    if (m_IndexBuffer != nullptr)
        device.DeleteBuffer(m_IndexBuffer);
    m_IndexBuffer = nullptr;
    m_StreamCount = 0;
}

VertexDeclaration* PreparedMeshBuffers::GetDeclaration(uint32_t channelMask) const
{
    VertexChannelLayout layout;
    std::memcpy(layout.channels, m_Channels, sizeof(layout.channels));
    return GetMeshVertexFormatManager().FindOrCreateFormat(layout)->GetDeclarationForChannels(channelMask, nullptr,
                                                                                              true);
}

int PreparedMeshBuffers::AddDefaultStreams(GfxDevice& device, GfxVertexStream* streams, int streamCount,
                                           uint32_t channelMask) const
{
    AddDefaultVertexStreams(device, streams, streamCount, m_VertexCount, channelMask, m_ChannelMask, true);
    return streamCount;
}

int PreparedMeshBuffers::GetVertexStreams(GfxVertexStream* streams, GfxBuffer** indexBuffer) const
{
    // Copies gaps as null entries too; the caller's array needs room for kMaxVertexStreams.
    for (int s = 0; s < m_StreamCount; ++s)
        streams[s] = m_Streams[s];
    if (indexBuffer != nullptr)
        *indexBuffer = m_IndexBuffer;
    return m_StreamCount;
}

GfxDrawRange PreparedMeshBuffers::GetDrawRange(const SubMesh& subMesh)
{
    GfxDrawRange range = {};
    // The sub-mesh's own range and topology are used, not its entry in triangulated.
    range.topology = subMesh.topology;
    range.firstIndexByte = subMesh.firstByte;
    range.indexCount = subMesh.indexCount;
    range.firstVertex = subMesh.firstVertex;
    range.vertexCount = subMesh.vertexCount;
    return range;
}
