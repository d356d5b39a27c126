// The client's buffer and draw slots: buffer proxies and their writes, vertex declarations,
// buffer and geometry-less draws, geometry jobs, dynamic batching, shared data and GPU skinning.

#include "Runtime/GfxDevice/threaded/GfxDeviceClient.h"

#include "Runtime/Core/Log/LogAssert.h"
#include "Runtime/GfxDevice/BatchGeometry.h"
#include "Runtime/GfxDevice/GPUSkinning.h"
#include "Runtime/GfxDevice/GfxDeviceSharedRecords.h"
#include "Runtime/GfxDevice/threaded/GfxCommandEntries.h"
#include "Runtime/GfxDevice/threaded/GfxDeviceClientCommands.h"
#include "Runtime/GfxDevice/threaded/ThreadedBuffer.h"
#include "Runtime/GfxDevice/threaded/ThreadedDynamicVBO.h"
#include "Runtime/GfxDevice/threaded/ThreadedVertexDeclaration.h"

#include <cstring>

// Buffers are ThreadedBuffer proxies; the real buffer is made by the render thread (or at once).
GfxBuffer* GfxDeviceClient::CreateBuffer(const GfxBufferDesc& desc, const void* initialData, int flags)
{
    ThreadedBuffer* proxy = ThreadedBuffer::Create(desc);
    LinkBuffer(proxy);
    if (m_Serializing)
    {
        // A display list performs its commands at every call; an object is made only once.
        MarkRecordingInvalid();
        proxy->WriteCreate(GetCurrentStream(), initialData, flags);
    }
    else
        proxy->ExecuteCreate(*m_RealDevice, initialData, flags);
    return proxy;
}

void GfxDeviceClient::UpdateBuffer(GfxBuffer* buffer, const void* data, int flags)
{
    if (buffer == nullptr)
        return;
    if (m_Serializing)
        static_cast<ThreadedBuffer*>(buffer)->WriteUpdate(GetCurrentStream(), data, flags);
    else
        m_RealDevice->UpdateBuffer(RealBuffer(buffer), data, flags);
}

void* GfxDeviceClient::BeginBufferWrite(GfxBuffer* buffer, size_t offset, size_t size)
{
    if (buffer == nullptr)
        return nullptr;
    if (m_Serializing)
        return static_cast<ThreadedBuffer*>(buffer)->BeginStagedWrite(offset, size);
    return m_RealDevice->BeginBufferWrite(RealBuffer(buffer), offset, size);
}

void GfxDeviceClient::EndBufferWrite(GfxBuffer* buffer, size_t bytesWritten)
{
    if (buffer == nullptr)
        return;
    // The write ends the way it began, even if the mode changed in between.
    ThreadedBuffer* proxy = static_cast<ThreadedBuffer*>(buffer);
    if (proxy->stagingData != nullptr)
        proxy->EndStagedWrite(GetCurrentStream(), bytesWritten);
    else
        m_RealDevice->EndBufferWrite(RealBuffer(buffer), bytesWritten);
}

void GfxDeviceClient::DeleteBuffer(GfxBuffer* buffer)
{
    if (buffer == nullptr)
        return;
    UnlinkBuffer(buffer);
    ThreadedBuffer* proxy = static_cast<ThreadedBuffer*>(buffer);
    if (m_Serializing)
    {
        // A display list performs its commands at every call; an object ends only once.
        MarkRecordingInvalid();
        proxy->WriteDelete(GetCurrentStream());
    }
    else
        proxy->ExecuteDelete(*m_RealDevice);
}

VertexDeclaration* GfxDeviceClient::GetVertexDeclaration(const VertexChannelLayout& layout)
{
    return m_VertexDeclarations->GetVertexDecl(layout);
}

namespace
{
struct StreamRecord
{
    GfxBuffer* buffer;
    uint32_t stride;
    uint32_t padding;
};
static_assert(sizeof(StreamRecord) == 16 && sizeof(GfxDrawRange) == 32, "the draw records");

constexpr const GfxCommandInfo& kDraw = GfxCommandEntries::kCommands[GfxCommandEntries::IndexOf(kGfxCmdDrawBuffers)];
static_assert(kDraw.itemCount == 3 && kDraw.items[0].kind == kGfxItemRec && kDraw.items[0].size == 32 &&
                  kDraw.items[1].kind == kGfxItemArray && kDraw.items[1].size == sizeof(StreamRecord) &&
                  kDraw.items[2].kind == kGfxItemArray && kDraw.items[2].size == sizeof(GfxDrawRange),
              "the draw's direct writer follows its items");
// Ranges up to this many bytes are written straight; more go through the table walk's checks.
constexpr size_t kDirectRangeBytes = 4096;
} // namespace

void GfxDeviceClient::DrawBuffers(GfxBuffer* indexBuffer, const GfxVertexStream* streams, int streamCount,
                                  const GfxDrawRange* ranges, int rangeCount, VertexDeclaration* declaration,
                                  uint32_t channelMask)
{
    if (streamCount < 0 || streamCount > kMaxDrawStreams || rangeCount < 0)
    {
        ErrorStringMsg("DrawBuffers: %d vertex streams and %d ranges cannot be drawn", streamCount, rangeCount);
        return;
    }
    StreamRecord records[kMaxDrawStreams];
    for (int i = 0; i < streamCount; ++i)
        records[i] = StreamRecord{streams[i].buffer, streams[i].stride, 0};
    if (m_Threaded)
    {
        struct
        {
            GfxBuffer* indexBuffer;
            int32_t streamCount, rangeCount;
            VertexDeclaration* declaration;
            uint32_t channelMask, padding;
        } record = {indexBuffer, streamCount, rangeCount, declaration, channelMask, 0};
        static_assert(sizeof(record) == 32, "the draw record");
        const size_t rangeBytes = sizeof(GfxDrawRange) * static_cast<uint32_t>(rangeCount);
        if (m_CurrentStream != nullptr && (ranges != nullptr || rangeCount == 0) && rangeBytes <= kDirectRangeBytes)
        {
            // Straight into the stream, as the table walk below would write it.
            ThreadedStreamBuffer& stream = *m_CurrentStream;
            stream.WriteValueType<uint32_t>(kGfxCmdDrawBuffers, 4);
            stream.WriteData(&record, sizeof(record), kDraw.items[0].alignment);
            if (streamCount > 0)
                stream.WriteData(records, sizeof(StreamRecord) * static_cast<uint32_t>(streamCount),
                                 kDraw.items[1].alignment);
            if (rangeCount > 0)
                stream.WriteData(ranges, static_cast<uint32_t>(rangeBytes), kDraw.items[2].alignment);
            SubmitGfxCommand(stream, kDraw.marks);
            return;
        }
        GfxCommandValues& values = BeginCommand();
        values.Record(record)
            .Block(records, sizeof(StreamRecord) * static_cast<uint32_t>(streamCount))
            .Block(ranges, sizeof(GfxDrawRange) * static_cast<uint32_t>(rangeCount));
        WriteCommand(kGfxCmdDrawBuffers, values);
        return;
    }
    GfxVertexStream real[kMaxDrawStreams];
    for (int i = 0; i < streamCount; ++i)
        real[i] = GfxVertexStream{RealBuffer(streams[i].buffer), streams[i].stride};
    m_RealDevice->DrawBuffers(RealBuffer(indexBuffer), real, streamCount, ranges, rangeCount,
                              ThreadedVertexDeclaration::Translate(declaration, *m_RealDevice), channelMask);
}

void GfxDeviceClient::DrawBuffersIndirect(GfxBuffer* indexBuffer, const GfxVertexStream* streams, int streamCount,
                                          VertexDeclaration* declaration, uint32_t channelMask, int topology,
                                          ComputeBufferHandle argumentsBuffer, uint32_t argumentsOffset)
{
    if (streamCount < 0 || streamCount > kMaxDrawStreams)
    {
        ErrorStringMsg("DrawBuffersIndirect: %d vertex streams cannot be drawn", streamCount);
        return;
    }
    if (m_Threaded)
    {
        StreamRecord records[kMaxDrawStreams];
        for (int i = 0; i < streamCount; ++i)
            records[i] = StreamRecord{streams[i].buffer, streams[i].stride, 0};
        struct
        {
            GfxBuffer* indexBuffer;
            int32_t streamCount, padding;
            VertexDeclaration* declaration;
            uint32_t channelMask;
            int32_t topology;
            ComputeBufferHandle argumentsBuffer;
            uint32_t argumentsOffset;
        } record = {indexBuffer, streamCount, 0, declaration, channelMask, topology, argumentsBuffer, argumentsOffset};
        static_assert(sizeof(record) == 40, "the indirect draw record");
        GfxCommandValues& values = BeginCommand();
        values.Record(record).Block(records, sizeof(StreamRecord) * static_cast<uint32_t>(streamCount));
        WriteCommand(kGfxCmdDrawBuffersIndirect, values);
        return;
    }
    GfxVertexStream real[kMaxDrawStreams];
    for (int i = 0; i < streamCount; ++i)
        real[i] = GfxVertexStream{RealBuffer(streams[i].buffer), streams[i].stride};
    m_RealDevice->DrawBuffersIndirect(RealBuffer(indexBuffer), real, streamCount,
                                      ThreadedVertexDeclaration::Translate(declaration, *m_RealDevice), channelMask,
                                      topology, argumentsBuffer, argumentsOffset);
}

// Geometry jobs, render jobs, dynamic batching and shared data: recorded only for a render
// thread; without one the real device runs them.

void GfxDeviceClient::ScheduleGeometryJobs(GeometryJobFunc jobFunction, const GeometryJobInstruction* instructions,
                                           int count)
{
    if (!m_Threaded)
    {
        // The real device's tracker, but mapping through the client: the instructions name the
        // client's buffer proxies, which the client translates to their real buffers.
        m_RealDevice->GetGeometryJobTracker().ScheduleGeometryJobs(*this, jobFunction, instructions, count);
        return;
    }
    // A replay would schedule the jobs again under handles already synced.
    MarkRecordingInvalid();
    static_assert(sizeof(GeometryJobInstruction) == 48, "the geometry-job record");
    const int n = count > 0 && instructions != nullptr ? count : 0;
    GfxCommandValues& values = BeginCommand();
    values.Ptr(reinterpret_cast<const void*>(jobFunction))
        .Int(static_cast<uint32_t>(n))
        .Block(instructions, sizeof(GeometryJobInstruction) * static_cast<uint32_t>(n));
    WriteCommand(kGfxCmdScheduleGeometryJobs, values);
}

void GfxDeviceClient::ScheduleDynamicVBOGeometryJobs(DynamicVBOGeometryJobFunc jobFunction,
                                                     GeometryJobFunc combineFunction, JobTicket* ticketHook,
                                                     void* userData, int count, int topology,
                                                     DynamicVBOChunkHandle& chunk)
{
    if (!m_Threaded)
    {
        m_RealDevice->ScheduleDynamicVBOGeometryJobs(jobFunction, combineFunction, ticketHook, userData, count,
                                                     topology, chunk);
        return;
    }
    MarkRecordingInvalid();
    // The chunk is the client's dynamic VBO's: the caller draws it through that object, while the
    // jobs fill the real chunk the render thread takes for it.
    const DynamicVBOGeometryJobTask* tasks =
        userData != nullptr ? *static_cast<DynamicVBOGeometryJobTask* const*>(userData) : nullptr;
    GeometryJobTracker::ChunkLayout layout = {0, 0, 0};
    if (jobFunction != nullptr && tasks != nullptr && count > 0)
        layout = GeometryJobTracker::ComputeChunkLayout(tasks, count, nullptr);
    chunk =
        static_cast<ThreadedDynamicVBO*>(GetDynamicVBO())->TakeRenderThreadChunk(layout.vertexCount, layout.indexCount);
    static_assert(sizeof(DynamicVBOChunkHandle) == 24, "the chunk record");
    GfxCommandValues& values = BeginCommand();
    values.Ptr(reinterpret_cast<const void*>(jobFunction))
        .Ptr(reinterpret_cast<const void*>(combineFunction))
        .Ptr(ticketHook)
        .Int(static_cast<uint32_t>(count))
        .Ptr(userData)
        .Int(static_cast<uint32_t>(topology))
        .Record(chunk);
    WriteCommand(kGfxCmdScheduleDynamicVBOGeometryJobs, values);
}

void GfxDeviceClient::SyncGeometryJob(uint32_t jobHandle)
{
    if (!m_Threaded)
    {
        // The handle is of the client's pool (callers take it from the device they see); the
        // tracker checks and frees it there and unmaps through the client.
        m_RealDevice->GetGeometryJobTracker().SyncGeometryJob(*this, jobHandle);
        return;
    }
    GenerationIndexPool& handles = GetGeometryJobHandles();
    if (!handles.IsValid(jobHandle))
        return;
    handles.FreeHandle(jobHandle);
    MarkRecordingInvalid();
    Record(kGfxCmdSyncGeometryJob, jobHandle & GenerationIndexPool::kIndexMask);
}

void GfxDeviceClient::SyncAllGeometryJobs()
{
    if (!m_Threaded)
    {
        m_RealDevice->GetGeometryJobTracker().SyncAllGeometryJobs(*this);
        return;
    }
    GetGeometryJobHandles().FreeAll();
    MarkRecordingInvalid();
    Record(kGfxCmdSyncAllGeometryJobs);
}

void GfxDeviceClient::BeginDynamicBatching(uint32_t shaderChannels, uint32_t channelMask, uint32_t stride,
                                           VertexDeclaration* declaration, uint32_t maxVertices, uint32_t maxIndices,
                                           int topology)
{
    if (!m_Threaded)
    {
        m_RealDevice->BeginDynamicBatching(shaderChannels, channelMask, stride,
                                           ThreadedVertexDeclaration::Translate(declaration, *m_RealDevice),
                                           maxVertices, maxIndices, topology);
        return;
    }
    struct
    {
        uint32_t shaderChannels, channelMask, stride, padding;
        VertexDeclaration* declaration;
        uint64_t maxVertices, maxIndices;
        int32_t topology, padding2;
    } record = {shaderChannels, channelMask, stride, 0, declaration, maxVertices, maxIndices, topology, 0};
    static_assert(sizeof(record) == 48, "the dynamic-batching record");
    Record(kGfxCmdBeginDynamicBatching, Rec(record));
}

void GfxDeviceClient::DynamicBatchMesh(const Matrix4x4f& matrix, const VertexDataDescription& vertices,
                                       uint32_t firstVertex, uint32_t vertexCount, const uint16_t* indices,
                                       uint32_t indexCount, uint32_t flags, uint32_t color)
{
    if (!m_Threaded)
    {
        m_RealDevice->DynamicBatchMesh(matrix, vertices, firstVertex, vertexCount, indices, indexCount, flags, color);
        return;
    }
    struct
    {
        Matrix4x4f matrix;
        uint8_t vertices[96];
        uint32_t firstVertex, vertexCount;
        const uint16_t* indices;
        uint32_t indexCount, flags, color, padding;
    } record;
    static_assert(sizeof(VertexDataDescription) <= 96 && sizeof(record) == 192, "the batched-mesh record");
    std::memset(&record, 0, sizeof(record));
    record.matrix = matrix;
    std::memcpy(record.vertices, &vertices, sizeof(VertexDataDescription));
    record.firstVertex = firstVertex;
    record.vertexCount = vertexCount;
    record.indices = indices;
    record.indexCount = indexCount;
    record.flags = flags;
    record.color = color;
    Record(kGfxCmdDynamicBatchMesh, Rec(record));
}

void GfxDeviceClient::ReleaseSharedMeshContents(GfxSharedMeshContents* contents)
{
    if (!m_Threaded)
        m_RealDevice->ReleaseSharedMeshContents(contents);
    else
    {
        // A display list performs its commands at every call; an object ends only once.
        MarkRecordingInvalid();
        Record(kGfxCmdReleaseSharedMeshContents, contents);
    }
}

void GfxDeviceClient::ReleaseSharedTextureData(SharedTextureData* data)
{
    if (!m_Threaded)
        m_RealDevice->ReleaseSharedTextureData(data);
    else
    {
        // A display list performs its commands at every call; an object ends only once.
        MarkRecordingInvalid();
        Record(kGfxCmdReleaseSharedTextureData, data);
    }
}

void GfxDeviceClient::ReleaseAsyncCommandArg(GfxDeviceAsyncCommand::Arg* arg)
{
    if (!m_Threaded)
        m_RealDevice->ReleaseAsyncCommandArg(arg);
    else
    {
        // A display list performs its commands at every call; an object ends only once.
        MarkRecordingInvalid();
        Record(kGfxCmdReleaseAsyncCommandArg, arg);
    }
}

// GPU skinning: the pose-buffer proxy is recorded for the render thread; without one the
// real device's pose buffers are handed out.

// Pose buffers are ThreadedGPUSkinPoseBuffer proxies, made and deleted through the render
// thread when there is one (also while a display list is recorded), else at once.
GPUSkinPoseBuffer* GfxDeviceClient::CreateGPUSkinPoseBuffer()
{
    ThreadedGPUSkinPoseBuffer* proxy = ThreadedGPUSkinPoseBuffer::Create();
    if (m_Threaded)
    {
        // A display list performs its commands at every call; an object is made only once.
        MarkRecordingInvalid();
        proxy->WriteCreate(GetCurrentStream());
    }
    else
        proxy->ExecuteCreate(*m_RealDevice);
    return proxy;
}

void GfxDeviceClient::DeleteGPUSkinPoseBuffer(GPUSkinPoseBuffer* poseBuffer)
{
    if (poseBuffer == nullptr)
        return;
    ThreadedGPUSkinPoseBuffer* proxy = static_cast<ThreadedGPUSkinPoseBuffer*>(poseBuffer);
    if (m_Threaded)
    {
        // A display list performs its commands at every call; an object ends only once.
        MarkRecordingInvalid();
        proxy->WriteDelete(GetCurrentStream());
    }
    else
        proxy->ExecuteDelete(*m_RealDevice);
}

void GfxDeviceClient::UpdateSkinPoseBuffer(GPUSkinPoseBuffer* poseBuffer, SkinningJobRecord* record)
{
    ThreadedGPUSkinPoseBuffer* proxy = static_cast<ThreadedGPUSkinPoseBuffer*>(poseBuffer);
    if (m_Threaded && proxy != nullptr)
    {
        proxy->WriteUpdate(GetCurrentStream(), record);
        return;
    }
    if (proxy != nullptr && record != nullptr)
        proxy->boneCount = record->boneCount;
    m_RealDevice->UpdateSkinPoseBuffer(ThreadedGPUSkinPoseBuffer::GetReal(poseBuffer), record);
}

void GfxDeviceClient::SkinOnGPU(const GPUSkinningInfo& info)
{
    if (m_Threaded)
    {
        // The proxies travel as they are; the render thread translates them.
        Record(kGfxCmdSkinOnGPU, Rec(info));
        return;
    }
    GPUSkinningInfo real = info;
    real.source.buffer = RealBuffer(info.source.buffer);
    real.skinData = RealBuffer(info.skinData);
    real.poseBuffer = ThreadedGPUSkinPoseBuffer::GetReal(info.poseBuffer);
    real.destination = RealBuffer(info.destination);
    m_RealDevice->SkinOnGPU(real);
}

// Geometry-less draws.
