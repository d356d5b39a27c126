/*
 * Assembles the vertex streams, index buffer, declaration and index range of a mesh draw from
 * reference-counted records. Init fetches a mesh's records and passes them to InitFromRecords,
 * which takes the references that Release later drops. In between, GetDrawRange relies on
 * GetVertexStreams, which packs the record into a MeshStreamSources for GetMeshVertexStreams.
 * Filling a record overwrites its pointers without releasing them, so one that is still filled
 * needs Release first.
 */
#include "Runtime/Meshes/PreparedMeshBuffers.h"

#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/GfxDevice/MeshVertexFormat.h"

#include <algorithm>

namespace
{
const uint32_t kNormalChannelBit = 1u << kShaderChannelNormal;

// The format of an appended stream of normals.
StaticVertexFormat s_NormalStreamFormat(kNormalChannelBit);

template <typename T> T* Retained(T* record)
{
    if (record != nullptr)
        record->AddRef();
    return record;
}

template <typename T> void ReleaseAndClear(T*& record)
{
    if (record != nullptr)
        record->Release();
    record = nullptr;
}

// Empty slots are skipped, so buffers in slots 0 and 2 land in entries 0 and 1 of an empty set.
void AppendStreams(const MeshBuffers& buffers, MeshBufferSet& out)
{
    for (const GfxVertexStream& stream : buffers.vertexStreams)
    {
        // Tested before each write to stay inside the array: with three of four entries taken and
        // two buffers to add, the first fills entry 3 and the second is dropped.
        if (out.streamCount >= kMaxVertexStreams)
            break;
        if (stream.buffer != nullptr)
            out.streams[out.streamCount++] = stream;
    }
}
} // namespace

SharedGfxBuffer::~SharedGfxBuffer()
{
    if (m_Buffer != nullptr && IsGfxDevicePresent())
        GetGfxDevice().DeleteBuffer(m_Buffer);
}

bool GetMeshVertexStreams(const MeshStreamSources& sources, uint32_t channelMask, uint32_t options, MeshBufferSet& out)
{
    const MeshBuffers* buffers = sources.buffers;
    if (buffers == nullptr || buffers->vertexFormat == nullptr || sources.vertexCount == 0)
    {
        out.Clear();
        return false;
    }
    // When appending, the index buffer and streams already in the set stay, and new streams go
    // after them.
    if ((options & kMeshBuffersAppend) == 0)
    {
        out.indexBuffer = buffers->indexBuffer;
        out.streamCount = 0;
    }
    AppendStreams(*buffers, out);
    if (sources.stream0Override != nullptr)
    {
        // Only the buffer is swapped. The stride stays as it was, so the replacement must have the
        // same vertex stride as the stream it stands in for.
        out.streams[0].buffer = sources.stream0Override;
        out.streamCount = std::max(out.streamCount, 1);
    }

    uint32_t requested = channelMask;
    uint32_t available = buffers->vertexFormat->GetChannelMask();
    const MeshVertexFormat* extraFormat = nullptr;
    if (sources.additionalBuffers != nullptr)
    {
        const int before = out.streamCount;
        AppendStreams(*sources.additionalBuffers, out);
        // If the set was already full, nothing was appended, and the additional mesh's channels
        // must not count as available, or they would get no default stream.
        if (out.streamCount > before && sources.additionalBuffers->vertexFormat != nullptr)
        {
            available |= sources.additionalBuffers->vertexFormat->GetChannelMask();
            extraFormat = sources.additionalBuffers->vertexFormat;
        }
    }
    if (sources.extraNormals != nullptr && out.streamCount < kMaxVertexStreams)
    {
        out.streams[out.streamCount].buffer = sources.extraNormals;
        out.streams[out.streamCount].stride = out.streams[0].stride;
        ++out.streamCount;
        extraFormat = s_NormalStreamFormat.GetVertexFormat();
        // Normals join both masks: requested, so the declaration covers them even when channelMask
        // left them out, and available, so no default stream takes their place.
        requested |= kNormalChannelBit;
        available |= kNormalChannelBit;
    }
    // This comes last because the available mask is complete only now. With the option set,
    // out.declaration keeps whatever it held.
    if ((options & kMeshBuffersNoDefaultStreams) == 0)
    {
        AddDefaultVertexStreams(GetGfxDevice(), out.streams, out.streamCount, sources.vertexCount, requested,
                                available);
        out.declaration = buffers->vertexFormat->GetDeclarationForChannels(requested, extraFormat, false);
    }
    return out.indexBuffer != nullptr || out.streamCount > 0;
}

bool IsTessellationStageActive(GfxDevice& device)
{
    return device.IsShaderStageActive(4) || device.IsShaderStageActive(5);
}

void PreparedMeshBuffers::Init(const Mesh& mesh, const Mesh* additionalMesh, int32_t rendererID,
                               SharedGfxBuffer* stream0, SharedGfxBuffer* extraNormals)
{
    // Each record's count rises by two, once here and once in InitFromRecords, then falls by one
    // below, which leaves one reference for this object.
    SharedMeshContents* meshContents = mesh.RetainSharedMeshContents();
    MeshBuffers* meshBuffers = mesh.RetainMeshBuffers();
    SharedMeshContents* extraContents =
        additionalMesh != nullptr ? additionalMesh->RetainSharedMeshContents() : nullptr;
    MeshBuffers* extraBuffers = additionalMesh != nullptr ? additionalMesh->RetainMeshBuffers() : nullptr;
    InitFromRecords(meshContents, meshBuffers, extraContents, extraBuffers, rendererID, stream0, extraNormals);
    // InitFromRecords took references of its own.
    meshContents->Release();
    meshBuffers->Release();
    if (additionalMesh != nullptr)
    {
        extraContents->Release();
        extraBuffers->Release();
    }
}

void PreparedMeshBuffers::InitFromRecords(SharedMeshContents* meshContents, MeshBuffers* meshBuffers,
                                          SharedMeshContents* extraContents, MeshBuffers* extraBuffers,
                                          int32_t rendererID, SharedGfxBuffer* stream0, SharedGfxBuffer* extraNormals)
{
    contents = Retained(meshContents);
    buffers = Retained(meshBuffers);
    additionalContents = Retained(extraContents);
    additionalBuffers = Retained(extraBuffers);
    rendererInstanceID = rendererID;
    stream0Override = Retained(stream0);
    extraNormalStream = Retained(extraNormals);
}

// Each pointer is null after its reference is dropped, so a second call does nothing.
// rendererInstanceID keeps its value.
void PreparedMeshBuffers::Release()
{
    ReleaseAndClear(contents);
    ReleaseAndClear(additionalContents);
    ReleaseAndClear(buffers);
    ReleaseAndClear(additionalBuffers);
    ReleaseAndClear(stream0Override);
    ReleaseAndClear(extraNormalStream);
}

bool PreparedMeshBuffers::GetVertexStreams(uint32_t channelMask, MeshBufferSet& out, bool keepIndexBuffer,
                                           bool appendExtraNormals) const
{
    MeshStreamSources sources;
    sources.buffers = buffers;
    // Null contents give a count of 0, which makes GetMeshVertexStreams clear the set and return
    // false.
    sources.vertexCount = contents != nullptr ? contents->vertexData.GetVertexCount() : 0;
    sources.additionalBuffers = additionalBuffers;
    sources.stream0Override = stream0Override != nullptr ? stream0Override->GetBuffer() : nullptr;
    sources.extraNormals =
        appendExtraNormals && extraNormalStream != nullptr ? extraNormalStream->GetBuffer() : nullptr;
    const uint32_t options = keepIndexBuffer ? (kMeshBuffersAppend | kMeshBuffersNoDefaultStreams) : 0u;
    return GetMeshVertexStreams(sources, channelMask, options, out);
}

bool PreparedMeshBuffers::GetDrawRange(uint32_t channelMask, uint32_t subMesh, MeshBufferSet& out, GfxDrawRange& range,
                                       bool keepIndexBuffer) const
{
    if (!GetVertexStreams(channelMask, out, keepIndexBuffer, false))
        return false;
    // contents cannot be null here, because the stream set-up above has already failed in that
    // case.
    const dynamic_array<SubMesh>& subMeshes = contents->subMeshes;
    if (subMeshes.empty())
        return false;
    // With three sub-meshes, index 5 becomes 2. The empty test has to come first, since size() - 1
    // would wrap around at zero.
    const size_t index = std::min<size_t>(subMesh, subMeshes.size() - 1);
    // The range follows the shader stages active at this moment, so they must be bound before the
    // call: quads use their triangulated range unless tessellation is active.
    range = GetSubMeshDrawRange(subMeshes[index], IsTessellationStageActive(GetGfxDevice()));
    return true;
}
