// The device side of Mesh: its device buffers, the geometry conversions the device needs
// (triangulated quads and strips, readable vertex formats, colour order) and the draw ranges.
#include "Runtime/Meshes/Mesh.h"

#include "Runtime/Core/Allocator/Allocation.h"
#include "Runtime/Core/Log/LogAssert.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/GfxDevice/GraphicsCaps.h"
#include "Runtime/GfxDevice/MeshVertexFormat.h"
#include "Runtime/Meshes/PreparedMeshBuffers.h"

#include <cmath>
#include <cstring>

namespace
{
// Vertex buffers that skinning on the device also reads as raw compute data.
const uint32_t kGfxBufferTargetRawCompute = 1u << 2;
// Buffer data flag: the bytes stay valid until the device has used them, so a threaded device
// may keep the pointer instead of copying.
const int kGfxBufferDataStaysValid = 1;
const uint32_t kSkinnedChannels =
    (1u << kShaderChannelVertex) | (1u << kShaderChannelNormal) | (1u << kShaderChannelTangent);

bool SameDescription(const GfxBufferDesc& a, const GfxBufferDesc& b)
{
    return a.size == b.size && a.target == b.target && a.updateMode == b.updateMode && a.stride == b.stride &&
           a.computeBuffer == b.computeBuffer && a.reserved == b.reserved;
}

// Empties the slot, letting go of its buffer: deleted through the device unless another record
// still holds it.
void ReleaseSlot(GfxDevice& device, GfxBuffer*& buffer, MeshDeviceBuffer*& owner)
{
    if (owner != nullptr)
        owner->ReleaseThrough(device);
    owner = nullptr;
    buffer = nullptr;
}

// Updates the buffer in place when its description is unchanged and updatable and no other
// record holds it (a draw in flight keeps what it was given), else makes it anew with the data
// under an owner of its own; false when a new buffer was made.
bool UpdateOrCreate(GfxDevice& device, GfxBuffer*& buffer, MeshDeviceBuffer*& owner, const GfxBufferDesc& desc,
                    const void* data, int flags, const char* name, MemoryLabel label)
{
    if (buffer != nullptr && owner != nullptr && owner->IsUnique() && SameDescription(buffer->desc, desc) &&
        (desc.updateMode == 1 || desc.updateMode == 2))
    {
        device.UpdateBuffer(buffer, data, flags);
        return true;
    }
    ReleaseSlot(device, buffer, owner);
    buffer = device.CreateBuffer(desc, data, flags);
    if (buffer == nullptr)
        return false;
    owner = VIREL_NEW(MeshDeviceBuffer, label)(label, buffer);
    if (name != nullptr)
        device.SetBufferDebugName(buffer, name);
    return false;
}

bool NeedsTriangulation(const SharedMeshContents& contents)
{
    for (const SubMesh& subMesh : contents.subMeshes)
    {
        if (subMesh.topology == kPrimitiveQuads || subMesh.topology == kPrimitiveTriangleStrip)
            return true;
    }
    return false;
}

// Appends the triangles of a strip (degenerate ones dropped, odd windows swapped to keep the
// winding) or of whole quads to the array.
void TriangulateInto(dynamic_array<uint16_t>& out, const SubMesh& subMesh)
{
    const uint32_t first = subMesh.firstByte / 2;
    const uint32_t count = subMesh.indexCount;
    if (subMesh.topology == kPrimitiveTriangleStrip)
    {
        for (uint32_t l = 0; count >= 3 && l + 2 < count; ++l)
        {
            // Read through the array on every step: appending may move it.
            uint16_t a = out[first + l], b = out[first + l + 1];
            const uint16_t c = out[first + l + 2];
            if (a == b || b == c || a == c)
                continue;
            if ((l & 1) != 0)
                std::swap(a, b);
            out.push_back(a);
            out.push_back(b);
            out.push_back(c);
        }
        return;
    }
    for (uint32_t q = 0; q + 4 <= count; q += 4)
    {
        const uint16_t a = out[first + q], b = out[first + q + 1], c = out[first + q + 2], d = out[first + q + 3];
        const uint16_t triangles[6] = {a, b, c, a, c, d};
        for (uint16_t index : triangles)
            out.push_back(index);
    }
}
} // namespace

void Mesh::ReleaseAuxiliaryBuffers()
{
    for (GfxBuffer*& buffer : m_AuxiliaryBuffers)
    {
        if (buffer != nullptr && IsGfxDevicePresent())
            GetGfxDevice().DeleteBuffer(buffer);
        buffer = nullptr;
    }
}

void Mesh::ReleaseGpuBuffers()
{
    if (m_Buffers == nullptr)
        return;
    m_Buffers = MeshBuffers::MakeUnique(m_Buffers, GetMemoryLabel());
    // Without a device nothing was ever uploaded.
    if (IsGfxDevicePresent())
        DeleteMeshBuffers(GetGfxDevice(), *m_Buffers);
    ReleaseAuxiliaryBuffers();
    m_Flags |= kMeshVerticesDirty | kMeshIndicesDirty;
}

void Mesh::RestoreColorOrder(bool)
{
    // Both orders hold the same bytes on every device of this system: only the record changes.
    m_Flags &= ~kMeshColorsInDeviceOrder;
}

void Mesh::ApplyDeviceColorOrder(bool)
{
    const VertexData& vertices = m_Contents->vertexData;
    if (!vertices.HasChannel(kShaderChannelColor) ||
        vertices.GetChannel(kShaderChannelColor).format != kChannelFormatColor)
    {
        m_Flags &= ~kMeshColorsInDeviceOrder;
        return;
    }
    // No device of this system asks for another colour order than the stored one.
    const bool deviceOrder = false;
    SetFlagBits(kMeshColorsInDeviceOrder, deviceOrder);
}

void Mesh::MakeFormatsDeviceCompatible()
{
    // Without a device there is no capability to compare with, and nothing will read the bytes.
    if (!IsGfxDevicePresent())
        return;
    const VertexData& vertices = m_Contents->vertexData;
    const GraphicsCaps& caps = GetGraphicsCaps();
    ChannelFormat formats[kShaderChannelCount];
    vertices.GetChannelFormats(formats);
    uint32_t converted = 0;
    for (int c = 0; c < kShaderChannelCount; ++c)
    {
        const ChannelInfo& channel = vertices.GetChannel(c);
        if (channel.dimension == 0 || channel.format == kChannelFormatFloat ||
            channel.format >= GraphicsCaps::kVertexFormatCount)
            continue;
        if ((caps.vertexFormatDimensions[channel.format] & (1u << (channel.dimension - 1))) != 0)
            continue;
        formats[c] = ChannelFormat{kChannelFormatFloat, c == kShaderChannelNormal ? uint8_t(3) : channel.dimension};
        converted |= 1u << c;
    }
    if (converted != 0)
    {
        uint32_t layout[kMaxVertexStreams];
        GetStreamsLayout(layout);
        UnshareMeshData();
        m_Contents->vertexData.Resize(m_Contents->vertexData.GetVertexCount(), converted, 0, layout, formats);
        m_Flags |= kMeshVerticesDirty;
    }
    ApplyDeviceColorOrder(true);
}

void UploadMeshBuffers(GfxDevice& device, SharedMeshContents& contents, MeshBuffers& buffers,
                       const MeshUploadOptions& options)
{
    // Quads and strips get a triangle range after all of the mesh's indices.
    dynamic_array<uint16_t> converted(kMemTempAlloc);
    bool convertedIndices = false;
    if (options.indices && contents.GetIndexCount() > 0 && !contents.subMeshes.empty() && NeedsTriangulation(contents))
    {
        converted.assign(contents.GetIndices(), contents.GetIndices() + contents.GetIndexCount());
        for (SubMesh& subMesh : contents.subMeshes)
        {
            if (subMesh.topology != kPrimitiveQuads && subMesh.topology != kPrimitiveTriangleStrip)
                continue;
            const size_t before = converted.size();
            TriangulateInto(converted, subMesh);
            subMesh.triangulatedFirstByte = static_cast<uint32_t>(before * 2);
            subMesh.triangulatedIndexCount = static_cast<uint32_t>(converted.size() - before);
        }
        convertedIndices = true;
    }

    // The device holds the contents until it has run the commands that read their bytes.
    contents.AddRef();
    const bool gpuSkinning = GetGraphicsCaps().hasGPUSkinning;
    if (options.vertices)
    {
        const VertexData& vertices = contents.vertexData;
        const uint32_t n = vertices.GetVertexCount();
        for (int s = 0; s < kMaxVertexStreams; ++s)
        {
            const StreamInfo& stream = vertices.GetStream(s);
            GfxVertexStream& slot = buffers.vertexStreams[s];
            if (stream.channelMask == 0 || n == 0 || vertices.GetDataPtr() == nullptr)
            {
                ReleaseSlot(device, slot.buffer, buffers.streamOwners[s]);
                slot.stride = 0;
                continue;
            }
            GfxBufferDesc desc = {};
            desc.size = static_cast<uint64_t>(stream.stride) * n;
            desc.target = kGfxBufferTargetVertex;
            desc.updateMode = options.updateMode;
            desc.stride = stream.stride;
            desc.reserved = options.secondFlag;
            if (gpuSkinning && (stream.channelMask & kSkinnedChannels) != 0 && !contents.skin.empty())
            {
                desc.computeBuffer = GetRealGfxDevice().CreateComputeBufferID();
                desc.target = kGfxBufferTargetVertex | kGfxBufferTargetRawCompute;
            }
            const uint8_t* data = vertices.GetDataPtr() + stream.offset;
            // An updated buffer keeps the id it was made with.
            if (UpdateOrCreate(device, slot.buffer, buffers.streamOwners[s], desc, data, kGfxBufferDataStaysValid,
                               options.name, buffers.GetMemoryLabel()) &&
                desc.computeBuffer.IsValid())
                GetRealGfxDevice().FreeComputeBufferID(desc.computeBuffer);
            slot.stride = stream.stride;
        }
        VertexChannelLayout layout;
        std::memcpy(layout.channels, vertices.GetChannels(), sizeof(layout.channels));
        buffers.vertexFormat = GetMeshVertexFormatManager().FindOrCreateFormat(layout);
    }

    if (options.indices)
    {
        const uint32_t n = contents.GetIndexCount();
        if (n < 1)
            ReleaseSlot(device, buffers.indexBuffer, buffers.indexOwner);
        else
        {
            GfxBufferDesc desc = {};
            desc.size = 2ull * (convertedIndices ? converted.size() : n);
            desc.target = kGfxBufferTargetIndex;
            desc.updateMode = options.updateMode;
            desc.reserved = options.secondFlag;
            // The converted array dies with this call, so the device copies it at once; the
            // contents' own bytes stay valid through the device's reference.
            const void* data = convertedIndices ? static_cast<const void*>(converted.data())
                                                : static_cast<const void*>(contents.indexBuffer.data());
            const int flags = convertedIndices ? 0 : kGfxBufferDataStaysValid;
            UpdateOrCreate(device, buffers.indexBuffer, buffers.indexOwner, desc, data, flags,
                           options.indexName != nullptr ? options.indexName : options.name, buffers.GetMemoryLabel());
        }
    }
    // Released after the buffer commands that read the contents.
    device.ReleaseSharedMeshContents(&contents);
}

void DeleteMeshBuffers(GfxDevice& device, MeshBuffers& buffers)
{
    ReleaseSlot(device, buffers.indexBuffer, buffers.indexOwner);
    for (int s = 0; s < kMaxVertexStreams; ++s)
    {
        ReleaseSlot(device, buffers.vertexStreams[s].buffer, buffers.streamOwners[s]);
        buffers.vertexStreams[s].stride = 0;
    }
    buffers.vertexFormat = nullptr;
}

void MeshDeviceBuffer::ReleaseThrough(GfxDevice& device)
{
    // Only the main thread takes references, so nobody can take one between the test and the
    // deletion.
    if (IsUnique() && m_Buffer != nullptr)
    {
        device.DeleteBuffer(m_Buffer);
        m_Buffer = nullptr;
    }
    Release();
}

MeshDeviceBuffer::~MeshDeviceBuffer()
{
    if (m_Buffer != nullptr && IsGfxDevicePresent())
        GetGfxDevice().DeleteBuffer(m_Buffer);
}

MeshBuffers::~MeshBuffers()
{
    if (indexOwner != nullptr)
        indexOwner->Release();
    for (MeshDeviceBuffer* owner : streamOwners)
    {
        if (owner != nullptr)
            owner->Release();
    }
}

int GetMeshBufferStreams(const MeshBuffers& buffers, GfxVertexStream* streams, GfxBuffer** indexBuffer)
{
    int count = 0;
    for (const GfxVertexStream& stream : buffers.vertexStreams)
    {
        if (stream.buffer != nullptr)
            streams[count++] = stream;
    }
    if (indexBuffer != nullptr)
        *indexBuffer = buffers.indexBuffer;
    return count;
}

GfxDrawRange GetSubMeshDrawRange(const SubMesh& subMesh, bool tessellation)
{
    GfxDrawRange range = {};
    range.topology = subMesh.topology;
    range.firstIndexByte = subMesh.firstByte;
    range.indexCount = subMesh.indexCount;
    range.firstVertex = subMesh.firstVertex;
    range.vertexCount = subMesh.vertexCount;
    if ((!tessellation && subMesh.topology == kPrimitiveQuads) ||
        (tessellation && subMesh.topology == kPrimitiveTriangleStrip))
    {
        range.topology = kPrimitiveTriangles;
        range.firstIndexByte = subMesh.triangulatedFirstByte;
        range.indexCount = subMesh.triangulatedIndexCount;
    }
    return range;
}

void Mesh::UploadMeshData()
{
    if (!IsGfxDevicePresent())
        return;
    const Vector3f& center = m_LocalAABB.m_Center;
    const float lengthSquared = center.x * center.x + center.y * center.y + center.z * center.z;
    if (std::isinf(lengthSquared) || std::isnan(lengthSquared))
    {
        const Vector3f min = m_LocalAABB.m_Center - m_LocalAABB.m_Extent;
        const Vector3f max = m_LocalAABB.m_Center + m_LocalAABB.m_Extent;
        ErrorStringMsg("Mesh '%s': abnormal mesh bounds - most likely it has some invalid vertices (+/-inifinity or "
                       "NANs) due to errors exporting.\nMesh bounds min=(%.2f, %.2f, %.2f), max=(%.2f, %.2f, %.2f). "
                       "Please make sure the mesh is exported without any errors.",
                       GetName(), min.x, min.y, min.z, max.x, max.y, max.z);
        m_LocalAABB = AABB::zero;
        Clear(true);
        return;
    }
    MeshUploadOptions options;
    options.vertices = (m_Flags & kMeshVerticesDirty) != 0;
    options.indices = (m_Flags & kMeshIndicesDirty) != 0;
    options.updateMode = (m_Flags & kMeshBufferUpdatable) != 0 ? 1u : 0u;
    options.secondFlag = (m_Flags & kMeshBufferSecondFlag) != 0 ? 1u : 0u;
    options.name = GetName();
    // The triangulated ranges are written into the sub-meshes: never into a snapshot.
    if (options.indices && NeedsTriangulation(*m_Contents))
        UnshareMeshData();
    m_Buffers = MeshBuffers::MakeUnique(m_Buffers, GetMemoryLabel());
    if (options.vertices)
        ReleaseAuxiliaryBuffers();
    UploadMeshBuffers(GetGfxDevice(), *m_Contents, *m_Buffers, options);
    m_Flags &= ~(kMeshVerticesDirty | kMeshIndicesDirty);
    ReleaseAuxiliaryBuffers();
}

bool Mesh::GetMeshBuffers(MeshBufferSet& out, uint32_t channelMask, const Mesh* additionalStreams, uint32_t options)
{
    if ((m_IsReadable || m_KeepVertices) && (m_Flags & (kMeshVerticesDirty | kMeshIndicesDirty)) != 0)
        UploadMeshData();
    MeshStreamSources sources;
    sources.buffers = m_Buffers;
    sources.vertexCount = static_cast<uint32_t>(GetVertexCount());
    sources.additionalBuffers = additionalStreams != nullptr ? additionalStreams->m_Buffers : nullptr;
    return GetMeshVertexStreams(sources, channelMask, options, out);
}

GfxDrawRange Mesh::GetSubMeshDrawRange(size_t subMesh, bool tessellation) const
{
    if (subMesh >= m_Contents->subMeshes.size())
        return GfxDrawRange{};
    return ::GetSubMeshDrawRange(m_Contents->subMeshes[subMesh], tessellation);
}
