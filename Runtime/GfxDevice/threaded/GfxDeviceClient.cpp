#include "Runtime/GfxDevice/threaded/GfxDeviceClient.h"

#include "Runtime/Core/Allocator/Allocation.h"
#include "Runtime/Core/Log/LogAssert.h"
#include "Runtime/Core/Threads/LockFreeQueue.h"
#include "Runtime/Core/Threads/Thread.h"
#include "Runtime/GfxDevice/BatchGeometry.h"
#include "Runtime/GfxDevice/ComputeProgramTypes.h"
#include "Runtime/GfxDevice/DynamicVBO.h"
#include "Runtime/GfxDevice/GeometryJobs.h"
#include "Runtime/GfxDevice/GPUSkinning.h"
#include "Runtime/GfxDevice/GfxDeviceSharedRecords.h"
#include "Runtime/GfxDevice/GfxTextureParams.h"
#include "Runtime/GfxDevice/GpuProgram.h"
#include "Runtime/GfxDevice/GraphicsCaps.h"
#include "Runtime/GfxDevice/ShaderPropertySheet.h"
#include "Runtime/GfxDevice/threaded/ClientRenderSurfaces.h"
#include "Runtime/GfxDevice/threaded/GfxDeviceSync.h"
#include "Runtime/GfxDevice/threaded/GfxDeviceWorker.h"
#include "Runtime/GfxDevice/threaded/ThreadedBuffer.h"
#include "Runtime/GfxDevice/threaded/ThreadedDisplayList.h"
#include "Runtime/GfxDevice/threaded/ThreadedDynamicVBO.h"
#include "Runtime/GfxDevice/threaded/ThreadedVertexDeclaration.h"
#include "Runtime/Player/PlayerSettings.h"

#include <cstring>
#include <type_traits>

namespace
{
// A command item holding a whole record of the caller's.
struct RecordArg
{
    const void* data;
    uint64_t size;
};
template <typename T> RecordArg Rec(const T& value)
{
    return RecordArg{&value, sizeof(T)};
}

void AddValue(GfxCommandValues& values, bool value)
{
    values.Flag(value);
}
void AddValue(GfxCommandValues& values, float value)
{
    values.Float(value);
}
void AddValue(GfxCommandValues& values, const RecordArg& value)
{
    values.Block(value.data, value.size);
}
template <typename T> void AddValue(GfxCommandValues& values, T* value)
{
    values.Ptr(reinterpret_cast<const void*>(value));
}
template <typename T> void AddValue(GfxCommandValues& values, T value)
{
    static_assert(std::is_integral<T>::value || std::is_enum<T>::value, "an int or long item");
    if constexpr (sizeof(T) <= 4)
        values.Int(static_cast<uint32_t>(value));
    else
        values.Long(static_cast<uint64_t>(value));
}

bool GraphicsJobsOn()
{
    const PlayerSettings* settings = GetPlayerSettings();
    return settings != nullptr && settings->m_GraphicsJobs;
}

// Descriptor keys hold only the named fields, so padding never makes two equal states differ.
template <typename Desc> void MakeKeyBytes(const Desc& desc, uint8_t* bytes)
{
    static_assert(std::has_unique_object_representations<Desc>::value, "a descriptor without padding");
    std::memcpy(bytes, &desc, sizeof(Desc));
}
template <> void MakeKeyBytes<RasterStateDesc>(const RasterStateDesc& desc, uint8_t* bytes)
{
    std::memset(bytes, 0, sizeof(RasterStateDesc));
    std::memcpy(bytes + offsetof(RasterStateDesc, cullMode), &desc.cullMode, sizeof(desc.cullMode));
    std::memcpy(bytes + offsetof(RasterStateDesc, depthBias), &desc.depthBias, sizeof(desc.depthBias));
    std::memcpy(bytes + offsetof(RasterStateDesc, slopeScaledDepthBias), &desc.slopeScaledDepthBias,
                sizeof(desc.slopeScaledDepthBias));
    bytes[offsetof(RasterStateDesc, depthClip)] = desc.depthClip;
}
} // namespace

// GPU program requests.

GpuProgramRequest* GpuProgramRequest::Create(int programType, const core::string& source,
                                             GpuProgramCreationOutput& output, GpuProgram** result)
{
    GpuProgramRequest* request = VIREL_NEW(GpuProgramRequest, kMemTempJobAlloc)();
    request->programType = programType;
    request->source.assign(source.c_str(), source.c_str() + source.size());
    request->source.push_back('\0');
    request->output = &output;
    request->result = result;
    request->done.Reset();
    return request;
}

void GpuProgramRequest::Destroy(GpuProgramRequest* request)
{
    VIREL_DELETE(request, kMemTempJobAlloc);
}

void GpuProgramRequest::Serve(GfxDevice& realDevice)
{
    const core::string text(source.data(), source.size() - 1);
    *result = realDevice.CreateGpuProgram(programType, text, *output);
    done.Signal();
}

GfxWorkerLink::GfxWorkerLink() : passedFence(0), stopped(false), m_Requests(CreateLockFreeQueue(kMemThread)) {}

GfxWorkerLink::~GfxWorkerLink()
{
    DestroyLockFreeQueue(m_Requests, kMemThread);
}

void GfxWorkerLink::PushRequest(GpuProgramRequest* request)
{
    AtomicNode* node = VIREL_NEW(AtomicNode, kMemThread)();
    node->data[0] = request;
    m_Requests->Enqueue(node);
}

GpuProgramRequest* GfxWorkerLink::PopRequest()
{
    AtomicNode* node = m_Requests->Dequeue();
    if (node == nullptr)
        return nullptr;
    GpuProgramRequest* request = static_cast<GpuProgramRequest*>(node->data[0]);
    // The one consumer: no other thread can still be reading the node.
    VIREL_DELETE(node, kMemThread);
    return request;
}

void GfxWorkerLink::ServeRequests(GfxDevice& realDevice)
{
    while (GpuProgramRequest* request = PopRequest())
        request->Serve(realDevice);
}

void GfxWorkerLink::FailRequests()
{
    while (GpuProgramRequest* request = PopRequest())
    {
        *request->result = nullptr;
        request->done.Signal();
    }
}

void GfxWorkerLink::Stop()
{
    stopped.store(true, std::memory_order_release);
    // A waiter already asleep wakes; later waits see the flag.
    completion.Signal();
    present.Signal();
    fence.Signal();
    FailRequests();
}

// Construction and destruction.

namespace
{
GfxDeviceClient::WorkerEntry s_WorkerEntry = nullptr;

void* RunWorkerEntry(void* client)
{
    GfxDeviceClient* self = static_cast<GfxDeviceClient*>(client);
    if (GfxDeviceClient::WorkerEntry entry = GfxDeviceClient::GetWorkerEntry())
        entry(*self);
    else if (self->GetWorker() != nullptr)
        GfxDeviceWorker::ThreadEntry(self->GetWorker());
    return nullptr;
}
}

void GfxDeviceClient::SetWorkerEntry(WorkerEntry entry)
{
    s_WorkerEntry = entry;
}

GfxDeviceClient::WorkerEntry GfxDeviceClient::GetWorkerEntry()
{
    return s_WorkerEntry;
}

GfxDeviceClient::GfxDeviceClient(MemoryLabel label, uint32_t flags, uint32_t liveStreamSize)
    : GfxDevice(label), m_Flags(flags), m_RealDevice(nullptr), m_OwnsRealDevice(false),
      m_Threaded((flags & kGfxCreateThreaded) != 0), m_Serializing(false), m_RecordingDepth(0),
      m_CurrentStream(nullptr), m_CurrentContext(&m_Contexts[0]), m_Values(kMemGfxThread), m_Viewport{0, 0, 0, 0},
      m_ScissorRect{0, 0, 0, 0}, m_ScissorState(-1), m_SRGBWrite(false), m_Wireframe(false),
      m_RandomWriteTargets(false), m_OwnershipDepth(0), m_CPUFence(0), m_ResourceGeneration(0), m_PresentCount(0),
      m_PresentPending(false), m_BaseOnly(false), m_WorkerLink(nullptr), m_Worker(nullptr), m_WorkerThread(nullptr), m_ColorCount(1),
      m_Depth(nullptr), m_ConstantBuffers(kMemGfxThread), m_ReplayResults{}
{
    m_WriterThread = CurrentThread::GetID();
    for (RenderSurfaceBase*& color : m_Colors)
        color = nullptr;
    m_RetiredBackBuffers[0] = m_RetiredBackBuffers[1] = nullptr;
    CreateStreams(liveStreamSize);
    if (m_Threaded)
        m_WorkerLink = VIREL_NEW(GfxWorkerLink, kMemGfxThread)();
    if ((m_Flags & kGfxCreateSecondary) == 0)
        m_Worker = new GfxDeviceWorker(GetLiveStream(), m_WorkerLink);
    SetStateDirty();
    // The two back-buffer records are the client's own; their real pointers follow the real
    // device (SetRealDevice).
    GfxClientSurface color;
    GfxClientSurface depth;
    std::memset(static_cast<void*>(&color), 0, sizeof(color));
    std::memset(static_cast<void*>(&depth), 0, sizeof(depth));
    color.samples = depth.samples = 1;
    color.dim = depth.dim = 2;
    color.colorSurface = 1;
    GfxDevice::SetBackBufferSurfaces(&color, &depth);
    m_Serializing = m_Threaded;
    m_VertexDeclarations = &AcquireVertexDeclarationCacheRef();
}

GfxDeviceClient::~GfxDeviceClient()
{
    // Jobs the real device's tracker ran for the not-threaded client mapped the client's proxies;
    // they are finished through the client before its resources go.
    if (!m_Threaded && m_RealDevice != nullptr)
        m_RealDevice->GetGeometryJobTracker().SyncAllGeometryJobs(*this);
    ReleaseDeviceResources();
    if (m_Threaded && GetLiveStream() != nullptr && m_RealDevice != nullptr)
    {
        // The render thread executes what is still queued, then quits and signals.
        m_CurrentStream = GetLiveStream();
        WriteCommand(kGfxCmdQuitWorker, BeginCommand());
    }
    // A render thread that stopped on a command it could not read drains until told to end.
    if (m_Worker != nullptr && m_WorkerThread != nullptr)
        m_Worker->EndStoppedDrain();
    if (m_WorkerThread != nullptr)
        m_WorkerThread->WaitForExit(kThreadWaitNone);
    delete m_WorkerThread;
    m_WorkerThread = nullptr;
    // Only now: commands still queued until the quit named declaration proxies of the cache.
    ReleaseVertexDeclarationCacheRef();
    m_VertexDeclarations = nullptr;
    for (RenderSurfaceBase*& record : m_RetiredBackBuffers)
    {
        DeallocClientSurface(record);
        record = nullptr;
    }
    for (RecordingContext& context : m_Contexts)
    {
        ResetRecordingContext(context);
        if (context.stream != nullptr)
            DestroyGfxCommandStream(context.stream);
        context.stream = nullptr;
    }
    m_CurrentStream = nullptr;
    // The worker destroys the real device it owns, here on the main thread.
    delete m_Worker;
    m_Worker = nullptr;
    if (m_WorkerLink != nullptr)
    {
        // Requests nobody served are answered with no program, so no asking thread waits for good.
        m_WorkerLink->FailRequests();
        VIREL_DELETE(m_WorkerLink, kMemGfxThread);
    }
    m_WorkerLink = nullptr;
    if (m_OwnsRealDevice && m_RealDevice != nullptr)
        GfxDeviceWorker::DestroyRealDevice(m_RealDevice);
    m_RealDevice = nullptr;
}

bool GfxDeviceClient::StartWorkerThread()
{
    const bool workerReady = m_Worker != nullptr && m_Worker->GetRealDevicePointer() != nullptr;
    if (!m_Threaded || (s_WorkerEntry == nullptr && !workerReady) || m_WorkerThread != nullptr)
        return false;
    m_WorkerThread = new Thread();
    m_WorkerThread->SetName("VirelGfxDeviceWorker");
    if (m_RealDevice != nullptr)
        m_RealDevice->ReleaseThreadOwnership();
    m_WorkerThread->SetPriority(m_Worker != nullptr ? m_Worker->GetThreadPriority() : int(kHighestPriority));
    const int processor = m_Worker != nullptr ? m_Worker->GetThreadProcessor() : -1;
    if (!m_WorkerThread->Run(&RunWorkerEntry, this, 0x40000, processor))
    {
        delete m_WorkerThread;
        m_WorkerThread = nullptr;
        return false;
    }
    return true;
}

void GfxDeviceClient::CreateStreams(uint32_t liveStreamSize)
{
    if (m_Threaded)
        m_Contexts[0].stream =
            CreateGfxCommandStream(ThreadedStreamBuffer::kModeThreaded, liveStreamSize, kMemGfxThread);
    if (m_Contexts[0].stream != nullptr)
        m_Contexts[0].stream->SetWriterSleepNotification(&AccumulateMainThreadWaitTime);
    m_Contexts[1].stream = CreateGfxCommandStream(ThreadedStreamBuffer::kModeGrowable, 0, kMemGfxThread);
    if (m_Threaded && m_Contexts[0].stream == nullptr)
    {
        // Without its ring the client cannot record: it runs direct.
        ErrorString("GfxDevice: the render-thread command stream could not be created; rendering runs direct");
        m_Threaded = false;
        m_Flags &= ~kGfxCreateThreaded;
    }
    m_CurrentContext = &m_Contexts[0];
    m_CurrentStream = m_Contexts[0].stream;
}

void GfxDeviceClient::SetRealDevice(GfxDevice* device)
{
    m_RealDevice = device;
    GfxClientSurface* color = ClientSurface(GfxDevice::GetBackBufferColorSurface());
    GfxClientSurface* depth = ClientSurface(GfxDevice::GetBackBufferDepthSurface());
    if (device == nullptr)
    {
        SetRendererType(kGfxRendererNull);
        GfxDevice::SetMaxBufferedFrames(1);
        m_ResourceGeneration = 0;
        color->real = nullptr;
        depth->real = nullptr;
        return;
    }
    SetRendererType(device->GetRenderer());
    GfxDevice::SetMaxBufferedFrames(device->GetMaxBufferedFrames());
    m_ResourceGeneration = device->GetResourceGeneration();
    color->real = device->GetBackBufferColorSurface();
    depth->real = device->GetBackBufferDepthSurface();
}

void GfxDeviceClient::TakeRealDeviceOwnership()
{
    m_OwnsRealDevice = true;
}

GfxCommandValues& GfxDeviceClient::BeginCommand()
{
    m_Values.Clear();
    return m_Values;
}

template <typename... A> bool GfxDeviceClient::Record(uint32_t id, const A&... arguments)
{
    GfxCommandValues& values = BeginCommand();
    (AddValue(values, arguments), ...);
    return WriteCommand(id, values);
}

bool GfxDeviceClient::WriteCommand(uint32_t id, const GfxCommandValues& values, uint64_t externalLength)
{
    if (m_CurrentStream == nullptr)
        return false;
    if (!WriteGfxCommand(*m_CurrentStream, id, values, externalLength))
        return false;
    const GfxCommandInfo* info = FindGfxCommand(id);
    if ((info->marks & kGfxCmdWait) != 0 && m_CurrentStream == GetLiveStream())
        WaitForWorker();
    else if ((info->marks & kGfxCmdWait) != 0 && IsRecordingIntoList())
        ++m_Contexts[1].waitCommands;
    return true;
}

template <typename T> T* GfxDeviceClient::ResultSlot(T& callerSlot)
{
    if (!IsRecordingIntoList())
        return &callerSlot;
    if constexpr (std::is_same<T, bool>::value)
        return &m_ReplayResults.flag;
    else
        return &m_ReplayResults.sparseTexture;
}

void GfxDeviceClient::SubmitCommands()
{
    if (m_CurrentStream != nullptr)
        m_CurrentStream->WriteSubmitData();
}

void GfxDeviceClient::WaitForWorker()
{
    if (m_WorkerLink != nullptr && (m_Flags & kGfxCreateSecondary) == 0)
        m_WorkerLink->Wait(m_WorkerLink->completion);
}

size_t GfxDeviceClient::GetStateRecordCount(int kind) const
{
    switch (kind)
    {
    case 0: return m_BlendStates.size();
    case 1: return m_DepthStates.size();
    case 2: return m_StencilStates.size();
    case 3: return m_RasterStates.size();
    default: return 0;
    }
}

void GfxDeviceClient::ResetRecordingContext(RecordingContext& context)
{
    if (&context == &m_Contexts[1] && context.stream != nullptr)
        context.stream->Reset();
    for (int kind = 0; kind < kPatchKindCount; ++kind)
    {
        context.patches.patches[kind].clear();
        context.patches.valueTotals[kind] = 0;
    }
    for (ThreadSharedObject* object : context.heldReferences)
        object->Release();
    context.heldReferences.clear();
    context.waitCommands = 0;
    context.recordingInvalid = false;
    context.shadersWereSet = false;
    for (bool& stage : context.stageActive)
        stage = false;
    context.stencilRef = 0;
}

GfxBuffer* GfxDeviceClient::RealBuffer(GfxBuffer* buffer) const
{
    return ThreadedBuffer::GetReal(buffer);
}

RenderSurfaceBase* GfxDeviceClient::AllocClientSurface(bool color)
{
    return AllocClientSurfaceRecord(kMemGfxThread, color);
}

void GfxDeviceClient::DeallocClientSurface(RenderSurfaceBase* surface)
{
    FreeClientSurfaceRecord(surface, kMemGfxThread);
}

// Lifetime, invalidation and plug-in hooks.

void GfxDeviceClient::InvalidateState()
{
    GfxDevice::InvalidateState();
    if (m_Serializing)
        Record(kGfxCmdInvalidateState);
    else
        m_RealDevice->InvalidateState();
}

void GfxDeviceClient::BeforePluginCallback() {}

void GfxDeviceClient::AfterPluginCallback() {}

int GfxDeviceClient::GetContextLevel()
{
    return m_RealDevice != nullptr ? m_RealDevice->GetContextLevel() : 0;
}

void GfxDeviceClient::SetMaxBufferedFrames(int frames)
{
    GfxDevice::SetMaxBufferedFrames(frames);
    if (m_Serializing)
        Record(kGfxCmdSetMaxBufferedFrames, frames);
    else
        m_RealDevice->SetMaxBufferedFrames(frames);
}

void GfxDeviceClient::Clear(uint32_t clearFlags, const float color[4], float depth, int stencil)
{
    if (IsStatsGathering())
    {
        if ((clearFlags & kGfxClearColor) != 0)
            for (int i = 0; i < m_ColorCount && i < 8; ++i)
                SetSurfaceUsage(m_Colors[i], kGfxSurfaceCleared);
        if ((clearFlags & (kGfxClearDepth | kGfxClearStencil)) != 0)
            SetSurfaceUsage(m_Depth, kGfxSurfaceCleared);
    }
    if (!m_Serializing)
    {
        m_RealDevice->Clear(clearFlags, color, depth, stencil);
        return;
    }
    struct
    {
        uint32_t flags;
        float color[4];
        float depth;
        int32_t stencil;
    } record = {clearFlags, {0, 0, 0, 0}, depth, stencil};
    if (color != nullptr)
        std::memcpy(record.color, color, sizeof(record.color));
    static_assert(sizeof(record) == 28, "the clear record");
    Record(kGfxCmdClear, Rec(record));
}

void GfxDeviceClient::SetInvertProjectionMatrix(bool enable)
{
    if (GetInvertProjectionMatrix() == enable)
        return;
    {
        BaseOnlyScope base(*this);
        GfxDevice::SetInvertProjectionMatrix(enable);
    }
    if (m_Serializing)
        Record(kGfxCmdSetInvertProjectionMatrix, enable);
    else
        m_RealDevice->SetInvertProjectionMatrix(enable);
}

void GfxDeviceClient::BlendBarrier()
{
    if (m_Serializing)
        Record(kGfxCmdBlendBarrier);
    else
        m_RealDevice->BlendBarrier();
}

int GfxDeviceClient::GetRenderJobCount(int nodeCount)
{
    return m_RealDevice->GetRenderJobCount(nodeCount);
}

int GfxDeviceClient::GetMinRenderNodesPerJob()
{
    return m_RealDevice->GetMinRenderNodesPerJob();
}

// Pipeline state.

template <typename Desc, typename Real>
const Real* GfxDeviceClient::CreateState(StateCache<Desc, Real>& cache, const Desc& desc, uint32_t command,
                                         const Real* (GfxDevice::*create)(const Desc&))
{
    DescKey<Desc> key;
    MakeKeyBytes(desc, key.bytes);
    typename StateCache<Desc, Real>::iterator found = cache.find(key);
    if (found != cache.end())
        return reinterpret_cast<const Real*>(&found->second);
    GfxClientStateRecord<Desc, Real>& record = cache[key];
    record.desc = desc;
    record.real = nullptr;
    if (m_Serializing)
        Record(command, &record);
    else
        record.real = (m_RealDevice->*create)(desc);
    return reinterpret_cast<const Real*>(&record);
}

const CachedBlendState* GfxDeviceClient::CreateBlendState(const BlendStateDesc& desc)
{
    return CreateState(m_BlendStates, desc, kGfxCmdCreateBlendState, &GfxDevice::CreateBlendState);
}

const CachedDepthState* GfxDeviceClient::CreateDepthState(const DepthStateDesc& desc)
{
    return CreateState(m_DepthStates, desc, kGfxCmdCreateDepthState, &GfxDevice::CreateDepthState);
}

const CachedStencilState* GfxDeviceClient::CreateStencilState(const StencilStateDesc& desc)
{
    return CreateState(m_StencilStates, desc, kGfxCmdCreateStencilState, &GfxDevice::CreateStencilState);
}

const CachedRasterState* GfxDeviceClient::CreateRasterState(const RasterStateDesc& desc)
{
    return CreateState(m_RasterStates, desc, kGfxCmdCreateRasterState, &GfxDevice::CreateRasterState);
}

void GfxDeviceClient::SetBlendState(const CachedBlendState* state)
{
    if (m_Serializing)
        Record(kGfxCmdSetBlendState, state);
    else
        m_RealDevice->SetBlendState(state != nullptr ? GetClientStateRecord(state)->real : nullptr);
}

void GfxDeviceClient::SetRasterState(const CachedRasterState* state)
{
    if (m_Serializing)
        Record(kGfxCmdSetRasterState, state);
    else
        m_RealDevice->SetRasterState(state != nullptr ? GetClientStateRecord(state)->real : nullptr);
}

void GfxDeviceClient::SetDepthState(const CachedDepthState* state)
{
    if (m_Serializing)
        Record(kGfxCmdSetDepthState, state);
    else
        m_RealDevice->SetDepthState(state != nullptr ? GetClientStateRecord(state)->real : nullptr);
}

void GfxDeviceClient::SetStencilState(const CachedStencilState* state, int stencilRef)
{
    if (m_Serializing)
        Record(kGfxCmdSetStencilState, state, stencilRef);
    else
        m_RealDevice->SetStencilState(state != nullptr ? GetClientStateRecord(state)->real : nullptr, stencilRef);
}

void GfxDeviceClient::SetStencilRefWithoutState(int stencilRef)
{
    GfxDevice::SetStencilRefWithoutState(stencilRef);
    m_CurrentContext->stencilRef = stencilRef;
}

void GfxDeviceClient::SetSRGBWrite(bool enable)
{
    m_SRGBWrite = enable;
    if (m_Serializing)
        Record(kGfxCmdSetSRGBWrite, enable);
    else
        m_RealDevice->SetSRGBWrite(enable);
}

bool GfxDeviceClient::GetSRGBWrite()
{
    return m_SRGBWrite;
}

void GfxDeviceClient::SetUserBackfaceMode(bool enable)
{
    SetUserBackfaceFlag(enable);
    SetStateDirty();
    if (m_Serializing)
        Record(kGfxCmdSetUserBackfaceMode, enable);
    else
        m_RealDevice->SetUserBackfaceMode(enable);
}

void GfxDeviceClient::SetForceCullMode(int cullMode)
{
    SetForceCullModeValue(cullMode);
    SetStateDirty();
    if (m_Serializing)
        Record(kGfxCmdSetForceCullMode, cullMode);
    else
        m_RealDevice->SetForceCullMode(cullMode);
}

void GfxDeviceClient::SetWireframe(bool enable)
{
    m_Wireframe = enable;
    if (m_Serializing)
        Record(kGfxCmdSetWireframe, enable);
    else
        m_RealDevice->SetWireframe(enable);
}

bool GfxDeviceClient::GetWireframe()
{
    return m_Wireframe;
}

// Matrices and stereo: the base keeps the client's copies first, so that the getters answer
// here; the slots it would call in turn only update the copies while it runs.

void GfxDeviceClient::SetWorldMatrix(const Matrix4x4f& matrix)
{
    GfxDevice::SetWorldMatrix(matrix);
    if (m_Serializing)
        Record(kGfxCmdSetWorldMatrix, Rec(matrix));
    else
        m_RealDevice->SetWorldMatrix(matrix);
}

void GfxDeviceClient::SetViewMatrix(const Matrix4x4f& matrix)
{
    {
        BaseOnlyScope base(*this);
        GfxDevice::SetViewMatrix(matrix);
    }
    if (m_Serializing)
        Record(kGfxCmdSetViewMatrix, Rec(matrix));
    else
        m_RealDevice->SetViewMatrix(matrix);
}

void GfxDeviceClient::SetProjectionMatrix(const Matrix4x4f& matrix)
{
    {
        BaseOnlyScope base(*this);
        GfxDevice::SetProjectionMatrix(matrix);
    }
    if (m_Serializing)
        Record(kGfxCmdSetProjectionMatrix, Rec(matrix));
    else
        m_RealDevice->SetProjectionMatrix(matrix);
}

void GfxDeviceClient::UpdateViewProjectionMatrix()
{
    GfxDevice::UpdateViewProjectionMatrix();
    if (m_BaseOnly)
        return;
    if (m_Serializing)
        Record(kGfxCmdUpdateViewProjectionMatrix);
    else
        m_RealDevice->UpdateViewProjectionMatrix();
}

void GfxDeviceClient::RecalculateStereoMatrices(int eye)
{
    GfxDevice::RecalculateStereoMatrices(eye);
    if (m_Serializing)
        Record(kGfxCmdRecalculateStereoMatrices, eye);
    else
        m_RealDevice->RecalculateStereoMatrices(eye);
}

void GfxDeviceClient::SetStereoMatrix(int eye, int type, const Matrix4x4f& matrix)
{
    GfxDevice::SetStereoMatrix(eye, type, matrix);
    if (m_BaseOnly)
        return;
    if (m_Serializing)
        Record(kGfxCmdSetStereoMatrix, eye, type, Rec(matrix));
    else
        m_RealDevice->SetStereoMatrix(eye, type, matrix);
}

void GfxDeviceClient::SetStereoViewport(int eye, const RectInt& rect)
{
    {
        BaseOnlyScope base(*this);
        GfxDevice::SetStereoViewport(eye, rect);
    }
    if (m_Serializing)
        Record(kGfxCmdSetStereoViewport, eye, Rec(rect));
    else
        m_RealDevice->SetStereoViewport(eye, rect);
}

void GfxDeviceClient::SetStereoScissorRects(const RectInt rects[2])
{
    if (rects == nullptr)
        return;
    {
        BaseOnlyScope base(*this);
        GfxDevice::SetStereoScissorRects(rects);
    }
    if (m_Serializing)
    {
        RectInt both[2] = {rects[0], rects[1]};
        Record(kGfxCmdSetStereoScissorRects, Rec(both));
    }
    else
        m_RealDevice->SetStereoScissorRects(rects);
}

void GfxDeviceClient::SetupStereoConstantBuffers(int leftBufferName, int rightBufferName, int sharedBufferName,
                                                 int size)
{
    if (!m_Serializing)
    {
        m_RealDevice->SetupStereoConstantBuffers(leftBufferName, rightBufferName, sharedBufferName, size);
        return;
    }
    struct
    {
        int32_t left, right, shared, padding;
        int64_t size;
    } record = {leftBufferName, rightBufferName, sharedBufferName, 0, size};
    static_assert(sizeof(record) == 24, "the stereo constant-buffer record");
    Record(kGfxCmdSetupStereoConstantBuffers, Rec(record));
}

void GfxDeviceClient::SetStereoActiveEye(int eye)
{
    if (GetStereoActiveEye() == eye)
        return;
    GfxDevice::SetStereoActiveEye(eye);
    if (m_Serializing)
        Record(kGfxCmdSetStereoActiveEye, eye);
    else
        m_RealDevice->SetStereoActiveEye(eye);
}

void GfxDeviceClient::SaveStereoMatrices()
{
    GfxDevice::SaveStereoMatrices();
    if (m_Serializing)
        Record(kGfxCmdSaveStereoMatrices);
    else
        m_RealDevice->SaveStereoMatrices();
}

void GfxDeviceClient::RestoreStereoMatrices()
{
    GfxDevice::RestoreStereoMatrices();
    if (m_Serializing)
        Record(kGfxCmdRestoreStereoMatrices);
    else
        m_RealDevice->RestoreStereoMatrices();
}

// Winding, viewport, scissor, textures and shader parameters.

void GfxDeviceClient::SetInvertWinding(bool invert)
{
    if (m_Serializing)
        Record(kGfxCmdSetInvertWinding, invert);
    else
        m_RealDevice->SetInvertWinding(invert);
}

void GfxDeviceClient::SetViewport(const RectInt& rect)
{
    m_Viewport = rect;
    if (m_Serializing)
        Record(kGfxCmdSetViewport, Rec(rect));
    else
        m_RealDevice->SetViewport(rect);
}

RectInt GfxDeviceClient::GetViewport()
{
    return m_Viewport;
}

void GfxDeviceClient::SetScissorRect(const RectInt& rect)
{
    m_ScissorRect = rect;
    m_ScissorState = 1;
    // The stereo scissor applies an eye's rectangle through here: the real device does the same
    // when it performs the stereo command.
    if (m_BaseOnly)
        return;
    if (m_Serializing)
        Record(kGfxCmdSetScissorRect, Rec(rect));
    else
        m_RealDevice->SetScissorRect(rect);
}

void GfxDeviceClient::DisableScissor()
{
    m_ScissorState = 0;
    if (m_Serializing)
        Record(kGfxCmdDisableScissor);
    else
        m_RealDevice->DisableScissor();
}

bool GfxDeviceClient::IsScissorEnabled()
{
    return m_ScissorState == 1;
}

RectInt GfxDeviceClient::GetScissorRect()
{
    return m_ScissorRect;
}

void GfxDeviceClient::SetTextures(int shaderStage, int count, const GfxTextureBinding* textures)
{
    if (!m_Serializing)
    {
        m_RealDevice->SetTextures(shaderStage, count, textures);
        return;
    }
    const int32_t head[2] = {shaderStage, count > 0 && textures != nullptr ? count : 0};
    static_assert(sizeof(GfxTextureBinding) == 12, "the texture binding record");
    GfxCommandValues& values = BeginCommand();
    values.Block(head, sizeof(head)).Block(textures, sizeof(GfxTextureBinding) * static_cast<uint32_t>(head[1]));
    WriteCommand(kGfxCmdSetTextures, values);
}

void GfxDeviceClient::SetSamplers(int shaderStage, int count, const uint64_t* samplers)
{
    if (!m_Serializing)
    {
        m_RealDevice->SetSamplers(shaderStage, count, samplers);
        return;
    }
    const int32_t head[2] = {shaderStage, count > 0 && samplers != nullptr ? count : 0};
    GfxCommandValues& values = BeginCommand();
    values.Block(head, sizeof(head)).Block(samplers, sizeof(uint64_t) * static_cast<uint32_t>(head[1]));
    WriteCommand(kGfxCmdSetSamplers, values);
}

void GfxDeviceClient::SetTextureParams(TextureHandle texture, const GfxTextureParams& params)
{
    if (!ThreadedOrSerializing())
    {
        m_RealDevice->SetTextureParams(texture, params);
        return;
    }
    // The block travels as 40 bytes; the parameters fill its start.
    uint8_t block[40] = {};
    static_assert(sizeof(GfxTextureParams) <= sizeof(block), "the texture-parameter block");
    std::memcpy(block, &params, sizeof(GfxTextureParams));
    Record(kGfxCmdSetTextureParams, texture, Rec(block));
}

void GfxDeviceClient::ApplyShaderProperties(const ShaderPropertySheet& properties)
{
    if (!m_Serializing)
    {
        m_RealDevice->ApplyShaderProperties(properties);
        return;
    }
    if (properties.IsEmpty())
        return;
    dynamic_array<uint8_t> bytes(kMemTempAlloc);
    properties.Serialize(bytes);
    GfxCommandValues& values = BeginCommand();
    values.Long(bytes.size()).Block(bytes.data(), bytes.size());
    WriteCommand(kGfxCmdApplyShaderProperties, values);
}

void GfxDeviceClient::ApplySharedShaderProperties(const ShaderPropertySheet* properties)
{
    if (!m_Serializing)
    {
        m_RealDevice->ApplySharedShaderProperties(properties);
        return;
    }
    if (properties == nullptr)
        return;
    // The render thread drops this reference once it has applied the sheet; in a display list
    // it is the list's, and each execution adds the one it drops.
    ShaderPropertySheet* shared = const_cast<ShaderPropertySheet*>(properties);
    shared->AddRef();
    if (IsRecordingIntoList())
        m_Contexts[1].heldReferences.push_back(shared);
    Record(kGfxCmdApplySharedShaderProperties, properties);
}

// GPU programs, buffers and draws.

GpuProgram* GfxDeviceClient::CreateGpuProgram(int programType, const core::string& source,
                                              GpuProgramCreationOutput& output)
{
    if (!m_Threaded || m_OwnershipDepth > 0 || IsRealGfxDeviceThread())
        return m_RealDevice->CreateGpuProgram(programType, source, output);
    GpuProgram* program = nullptr;
    GpuProgramRequest* request = GpuProgramRequest::Create(programType, source, output, &program);
    m_WorkerLink->PushRequest(request);
    if (pthread_equal(CurrentThread::GetID(), m_WriterThread) != 0)
    {
        // The main thread is the live stream's writer: it announces the request in the stream.
        ThreadedStreamBuffer* current = m_CurrentStream;
        m_CurrentStream = GetLiveStream();
        WriteCommand(kGfxCmdCreateGpuProgram, BeginCommand());
        m_CurrentStream = current;
    }
    else
    {
        // Another thread must not write into the main thread's stream; the render thread serves
        // the queue whenever it waits for commands.
        GetLiveStream()->WakeReader();
    }
    request->done.WaitForSignal();
    GpuProgramRequest::Destroy(request);
    return program;
}

void GfxDeviceClient::SetShadersMainThread(const GfxShaderPrograms& programs, const ShaderPropertySheet& properties,
                                           const GfxPassParameters& passParameters)
{
    RecordingContext& context = *m_CurrentContext;
    GpuProgram* stagePrograms[kGfxShaderStageCount] = {};
    const GpuProgramParamLayout* layouts[kGfxShaderStageCount] = {};
    for (int stage = 0; stage < kGfxShaderStageCount; ++stage)
    {
        context.stageActive[stage] = false;
        const ShaderSubProgram* sub = programs.stages[stage];
        if (sub == nullptr || sub->program == nullptr)
            continue;
        stagePrograms[stage] = sub->program;
        layouts[stage] = &sub->layout;
    }
    for (int stage = 0; stage < kGfxShaderStageCount; ++stage)
    {
        if (stagePrograms[stage] == nullptr)
            continue;
        const int kind = stagePrograms[stage]->GetProgramKind();
        if (kind == stage)
            context.stageActive[stage] = true;
        if (kind == kGpuProgramKindGLSL)
            context.stageActive[1] = context.stageActive[2] = true;
    }
    context.shadersWereSet = true;

    if (m_Serializing)
    {
        struct
        {
            GpuProgram* programs[kGfxShaderStageCount];
            const GpuProgramParamLayout* layouts[kGfxShaderStageCount];
        } record;
        static_assert(sizeof(record) == 96, "the shader record");
        std::memcpy(record.programs, stagePrograms, sizeof(record.programs));
        std::memcpy(record.layouts, layouts, sizeof(record.layouts));
        dynamic_array<uint8_t> stageValues[kGfxShaderStageCount] = {
            dynamic_array<uint8_t>(kMemTempAlloc), dynamic_array<uint8_t>(kMemTempAlloc),
            dynamic_array<uint8_t>(kMemTempAlloc), dynamic_array<uint8_t>(kMemTempAlloc),
            dynamic_array<uint8_t>(kMemTempAlloc), dynamic_array<uint8_t>(kMemTempAlloc)};
        // Into a display list, each stage's values note their patches from the start of the
        // stage's block; the blocks' places in the recording are known once written.
        const bool patching = IsRecordingIntoList();
        GpuProgramPatchLists stagePatches[kGfxShaderStageCount];
        GfxCommandValues& values = BeginCommand();
        values.Record(record);
        for (int stage = 0; stage < kGfxShaderStageCount; ++stage)
        {
            if (stagePrograms[stage] == nullptr)
                continue;
            bool invalid = false;
            layouts[stage]->WriteValues(&properties, passParameters.properties, stageValues[stage], 0,
                                        patching ? &stagePatches[stage] : nullptr,
                                        m_RecordingDepth > 0 ? &invalid : nullptr);
            context.recordingInvalid = context.recordingInvalid || invalid;
            values.Int(static_cast<uint32_t>(stageValues[stage].size()))
                .Block(stageValues[stage].data(), stageValues[stage].size());
        }
        if (WriteCommand(kGfxCmdSetShadersMainThread, values) && patching)
        {
            // The stages' blocks end the command, each after its length word and padded to 4.
            uint64_t blockStarts[kGfxShaderStageCount] = {};
            uint64_t end = m_CurrentStream->GetCurrentSize();
            for (int stage = kGfxShaderStageCount - 1; stage >= 0; --stage)
            {
                if (stagePrograms[stage] == nullptr)
                    continue;
                blockStarts[stage] = end - ((stageValues[stage].size() + 3) & ~size_t(3));
                end = blockStarts[stage] - sizeof(uint32_t);
            }
            for (int stage = 0; stage < kGfxShaderStageCount; ++stage)
            {
                for (int kind = 0; kind < kPatchKindCount; ++kind)
                {
                    for (DisplayListPatch patch : stagePatches[stage].patches[kind])
                    {
                        patch.byteOffset += blockStarts[stage];
                        context.patches.patches[kind].push_back(patch);
                    }
                    context.patches.valueTotals[kind] += stagePatches[stage].valueTotals[kind];
                }
            }
        }
        return;
    }
    if (m_RealDevice->IsThreadable())
    {
        dynamic_array<uint8_t> buffer(kMemTempAlloc);
        for (int stage = 0; stage < kGfxShaderStageCount; ++stage)
            if (stagePrograms[stage] != nullptr)
                layouts[stage]->WriteValues(&properties, passParameters.properties, buffer, 0, nullptr, nullptr);
        static_cast<GfxThreadableDevice*>(m_RealDevice)->SetShadersThreadable(stagePrograms, layouts, buffer.data());
    }
    else
        m_RealDevice->SetShadersMainThread(programs, properties, passParameters);
}

bool GfxDeviceClient::IsShaderStageActive(int stage)
{
    return stage >= 0 && stage < kGfxShaderStageCount && m_CurrentContext->stageActive[stage];
}

void GfxDeviceClient::DestroySubProgram(ShaderSubProgram* subProgram)
{
    if (!m_Serializing)
    {
        m_RealDevice->DestroySubProgram(subProgram);
        return;
    }
    MarkRecordingInvalid();
    Record(kGfxCmdDestroySubProgram, subProgram);
}

void GfxDeviceClient::DestroyGpuProgram(GpuProgram* program)
{
    if (m_Threaded && m_OwnershipDepth == 0 && !IsRealGfxDeviceThread())
    {
        MarkRecordingInvalid();
        ThreadedStreamBuffer* current = m_CurrentStream;
        m_CurrentStream = GetLiveStream();
        Record(kGfxCmdDestroyGpuProgram, program);
        m_CurrentStream = current;
        return;
    }
    m_RealDevice->DestroyGpuProgram(program);
}

void GfxDeviceClient::UpdateConstantBuffer(int bufferName, int size, const void* data)
{
    if (!m_Serializing)
    {
        m_RealDevice->UpdateConstantBuffer(bufferName, size, data);
        return;
    }
    struct
    {
        int32_t name, padding;
        int64_t size;
        uint8_t hasData, pad[7];
    } record = {bufferName, 0, size > 0 ? size : 0, data != nullptr && size > 0 ? uint8_t(1) : uint8_t(0), {}};
    static_assert(sizeof(record) == 24, "the constant-buffer record");
    GfxCommandValues& values = BeginCommand();
    values.Record(record);
    if (record.hasData)
        values.Block(data, static_cast<uint64_t>(size));
    WriteCommand(kGfxCmdUpdateConstantBuffer, values);
}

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
}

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
            uint32_t argumentsBuffer, argumentsOffset;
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
        m_RealDevice->GetGeometryJobTracker().ScheduleGeometryJobs(*this, jobFunction, instructions, count, false);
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
    chunk = static_cast<ThreadedDynamicVBO*>(GetDynamicVBO())->TakeRenderThreadChunk(layout.vertexCount,
                                                                                     layout.indexCount);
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
                                       uint32_t indexCount, uint32_t flags)
{
    if (!m_Threaded)
    {
        m_RealDevice->DynamicBatchMesh(matrix, vertices, firstVertex, vertexCount, indices, indexCount, flags);
        return;
    }
    struct
    {
        Matrix4x4f matrix;
        uint8_t vertices[96];
        uint32_t firstVertex, vertexCount;
        const uint16_t* indices;
        uint32_t indexCount, flags, padding, padding2;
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
    Record(kGfxCmdDynamicBatchMesh, Rec(record));
}

void GfxDeviceClient::EndDynamicBatching(int transformType)
{
    if (!m_Threaded)
        m_RealDevice->EndDynamicBatching(transformType);
    else
        Record(kGfxCmdEndDynamicBatching, transformType);
}

void GfxDeviceClient::RecordSetPassCall()
{
    if (!m_Threaded)
        m_RealDevice->RecordSetPassCall();
    else
        Record(kGfxCmdRecordSetPassCall);
}

void GfxDeviceClient::ReleaseSharedMeshContents(SharedMeshContents* contents)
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

void GfxDeviceClient::UpdateSkinBonesForCompute(ComputeBufferHandle boneBuffer, SkinningJobRecord* record)
{
    if (!m_Threaded)
        m_RealDevice->UpdateSkinBonesForCompute(boneBuffer, record);
    else
        Record(kGfxCmdUpdateSkinBonesForCompute, boneBuffer, record);
}

// Render surfaces: callers get the client's records at once; the real records are stored into
// them by the render thread (or at once).

void GfxDeviceClient::ResolveColorSurface(RenderSurfaceBase* source, RenderSurfaceBase* destination)
{
    if (m_Serializing)
        Record(kGfxCmdResolveColorSurface, source, destination);
    else
        m_RealDevice->ResolveColorSurface(RealSurface(source), RealSurface(destination));
}

void GfxDeviceClient::ResolveDepthIntoTexture(RenderSurfaceBase* color, RenderSurfaceBase* depth)
{
    if (m_Serializing)
    {
        RenderSurfaceBase* record[2] = {color, depth};
        Record(kGfxCmdResolveDepthIntoTexture, Rec(record));
    }
    else
        m_RealDevice->ResolveDepthIntoTexture(RealSurface(color), RealSurface(depth));
}

void GfxDeviceClient::DiscardContents(RenderSurfaceBase*& surface)
{
    if (surface == nullptr)
        return;
    ClientSurface(surface)->usage = 0;
    surface->loadAction = kRenderLoadActionDontCare;
    if (m_Serializing)
    {
        Record(kGfxCmdDiscardContents, surface);
        return;
    }
    RenderSurfaceBase* real = RealSurface(surface);
    if (real != nullptr)
        m_RealDevice->DiscardContents(real);
}

void GfxDeviceClient::ResetActiveRenderTargetUsage()
{
    for (RenderSurfaceBase* color : m_Colors)
        if (color != nullptr)
            ClientSurface(color)->usage = 0;
    if (m_Depth != nullptr)
        ClientSurface(m_Depth)->usage = 0;
}

void GfxDeviceClient::ResetRenderTargetUsage(RenderSurfaceBase* surface)
{
    if (surface != nullptr)
        ClientSurface(surface)->usage = 0;
}

RenderSurfaceBase* GfxDeviceClient::GetActiveRenderColorSurface(int index)
{
    const GfxRenderPassState& pass = GetRenderPassState();
    if (pass.currentSubPass >= 0 && static_cast<size_t>(pass.currentSubPass) < pass.subPasses.size())
    {
        const RenderSubPass& sub = pass.subPasses[pass.currentSubPass];
        if (index < 0 || static_cast<size_t>(index) >= sub.colors.size())
            return nullptr;
        const int attachment = sub.colors[index];
        return attachment >= 0 && static_cast<size_t>(attachment) < pass.attachments.size()
                   ? pass.attachments[attachment].surface
                   : nullptr;
    }
    return index >= 0 && index < 8 ? m_Colors[index] : nullptr;
}

RenderSurfaceBase* GfxDeviceClient::GetActiveRenderDepthSurface()
{
    const GfxRenderPassState& pass = GetRenderPassState();
    if (pass.currentSubPass >= 0)
        return pass.depthAttachment >= 0 && static_cast<size_t>(pass.depthAttachment) < pass.attachments.size()
                   ? pass.attachments[pass.depthAttachment].surface
                   : nullptr;
    return m_Depth;
}

int GfxDeviceClient::GetActiveRenderTargetCount()
{
    const GfxRenderPassState& pass = GetRenderPassState();
    if (pass.currentSubPass >= 0 && static_cast<size_t>(pass.currentSubPass) < pass.subPasses.size())
        return static_cast<int>(pass.subPasses[pass.currentSubPass].colors.size());
    return m_ColorCount;
}

int GfxDeviceClient::GetCurrentTargetWidth()
{
    RenderSurfaceBase* surface = GetActiveRenderColorSurface(0);
    if (surface == nullptr)
        return 0;
    if (surface->width == 0 && RealSurface(surface) != nullptr)
        return RealSurface(surface)->width;
    return surface->width;
}

int GfxDeviceClient::GetCurrentTargetHeight()
{
    RenderSurfaceBase* surface = GetActiveRenderColorSurface(0);
    if (surface == nullptr)
        return 0;
    if (surface->height == 0 && RealSurface(surface) != nullptr)
        return RealSurface(surface)->height;
    return surface->height;
}

bool GfxDeviceClient::IsCurrentTargetBackBuffer()
{
    RenderSurfaceBase* surface = GetActiveRenderColorSurface(0);
    return surface != nullptr && surface->backBuffer != 0;
}

void GfxDeviceClient::SetBackBufferSurfaces(RenderSurfaceBase* color, RenderSurfaceBase* depth)
{
    if (m_Serializing)
        Record(kGfxCmdSetBackBufferSurfaces, color, depth);
    else
        m_RealDevice->SetBackBufferSurfaces(RealSurface(color), RealSurface(depth));
    RenderSurfaceBase* records[2] = {GfxDevice::GetBackBufferColorSurface(), GfxDevice::GetBackBufferDepthSurface()};
    RenderSurfaceBase* given[2] = {color, depth};
    for (int i = 0; i < 2; ++i)
    {
        if (given[i] == nullptr || records[i] == nullptr || given[i] == records[i])
            continue;
        // Only the client's copy: the command above already gave the real device the surfaces.
        CopyClientSurfaceKeepingReal(records[i], given[i]);
        records[i]->backBuffer = 1;
    }
}

int GfxDeviceClient::GetRenderSurfaceRecordSize(bool color)
{
    (void)color;
    return static_cast<int>(sizeof(GfxClientSurface));
}

RenderSurfaceBase* GfxDeviceClient::AllocRenderSurface(bool color)
{
    RenderSurfaceBase* surface = AllocClientSurface(color);
    if (m_Serializing)
    {
        // A display list performs its commands at every call; an object is made only once.
        MarkRecordingInvalid();
        Record(kGfxCmdAllocRenderSurface, surface, color);
    }
    else if (m_RealDevice != nullptr)
        ClientSurface(surface)->real = m_RealDevice->AllocRenderSurface(color);
    return surface;
}

void GfxDeviceClient::DeallocRenderSurface(RenderSurfaceBase* surface)
{
    if (surface == nullptr)
        return;
    if (surface == GfxDevice::GetBackBufferColorSurface() || surface == GfxDevice::GetBackBufferDepthSurface())
    {
        // Commands still queued may name the back-buffer records, and their real records are
        // the real device's own: they go when the render thread has quit.
        m_RetiredBackBuffers[surface->colorSurface ? 0 : 1] = surface;
        return;
    }
    if (m_Serializing)
    {
        // The render thread frees the real record and then this one, once: a display list
        // performs its commands at every call.
        MarkRecordingInvalid();
        Record(kGfxCmdDeallocRenderSurface, surface);
        return;
    }
    if (m_RealDevice != nullptr && RealSurface(surface) != nullptr)
        m_RealDevice->DeallocRenderSurface(RealSurface(surface));
    DeallocClientSurface(surface);
}

namespace
{
// The description a surface command carries: the record's head as it is now.
RenderSurfaceBase DescriptionOf(const RenderSurfaceBase* surface)
{
    RenderSurfaceBase description;
    std::memset(static_cast<void*>(&description), 0, sizeof(description));
    if (surface != nullptr)
        description = *surface;
    return description;
}
}

bool GfxDeviceClient::CreateColorSurfaceBacking(RenderSurfaceBase* surface, int colorFormat)
{
    if (surface == nullptr)
        return false;
    if (m_Serializing)
    {
        // A replay would make the backing again over the one the first run made.
        MarkRecordingInvalid();
        return Record(kGfxCmdCreateColorSurfaceBacking, surface, colorFormat, Rec(*surface));
    }
    RenderSurfaceBase* real = RealSurface(surface);
    if (real == nullptr)
        return false;
    CopyHeadToReal(surface);
    const bool created = m_RealDevice->CreateColorSurfaceBacking(real, colorFormat);
    CopyHeadFromReal(surface);
    return created;
}

bool GfxDeviceClient::CreateDepthSurfaceBacking(RenderSurfaceBase* surface, int depthFormat)
{
    if (surface == nullptr)
        return false;
    if (m_Serializing)
    {
        MarkRecordingInvalid();
        return Record(kGfxCmdCreateDepthSurfaceBacking, surface, depthFormat, Rec(*surface));
    }
    RenderSurfaceBase* real = RealSurface(surface);
    if (real == nullptr)
        return false;
    CopyHeadToReal(surface);
    const bool created = m_RealDevice->CreateDepthSurfaceBacking(real, depthFormat);
    CopyHeadFromReal(surface);
    return created;
}

void GfxDeviceClient::CopyHeadToReal(RenderSurfaceBase* surface)
{
    RenderSurfaceBase* real = RealSurface(surface);
    if (real != nullptr)
        *real = *static_cast<RenderSurfaceBase*>(surface);
}

void GfxDeviceClient::CopyHeadFromReal(RenderSurfaceBase* surface)
{
    RenderSurfaceBase* real = RealSurface(surface);
    if (real != nullptr)
        *static_cast<RenderSurfaceBase*>(surface) = *real;
}

void GfxDeviceClient::ReleaseColorSurfaceHint(RenderSurfaceBase* surface, int value)
{
    if (m_Serializing)
        Record(kGfxCmdReleaseColorSurfaceHint, surface, value != 0);
    else
        m_RealDevice->ReleaseColorSurfaceHint(RealSurface(surface), value);
}

void GfxDeviceClient::ReleaseDepthSurfaceHint(RenderSurfaceBase* surface, int value)
{
    if (m_Serializing)
        Record(kGfxCmdReleaseDepthSurfaceHint, surface, value != 0);
    else
        m_RealDevice->ReleaseDepthSurfaceHint(RealSurface(surface), value);
}

void GfxDeviceClient::AcquireColorSurfaceHint(RenderSurfaceBase* surface, int a, int b, int c, float d)
{
    if (m_Serializing)
        Record(kGfxCmdAcquireColorSurfaceHint, surface, a, b, c != 0, d);
    else
        m_RealDevice->AcquireColorSurfaceHint(RealSurface(surface), a, b, c, d);
}

void GfxDeviceClient::AcquireDepthSurfaceHint(RenderSurfaceBase* surface, int depthOrStencil, int a, int b, int c,
                                              float d)
{
    if (m_Serializing)
        Record(kGfxCmdAcquireDepthSurfaceHint, surface, depthOrStencil != 0, a, b, c != 0, d);
    else
        m_RealDevice->AcquireDepthSurfaceHint(RealSurface(surface), depthOrStencil, a, b, c, d);
}

void GfxDeviceClient::DestroyRenderSurfaceBacking(RenderSurfaceBase* surface)
{
    if (m_Serializing)
        Record(kGfxCmdDestroyRenderSurfaceBacking, surface);
    else if (RealSurface(surface) != nullptr)
        m_RealDevice->DestroyRenderSurfaceBacking(RealSurface(surface));
}

void GfxDeviceClient::CopyRenderSurfaceDesc(RenderSurfaceBase* destination, const RenderSurfaceBase* source)
{
    if (destination == nullptr || source == nullptr || destination == source)
        return;
    CopyClientSurfaceKeepingReal(destination, source);
    RenderSurfaceBase* real = RealSurface(destination);
    if (m_Serializing)
        Record(kGfxCmdCopyRenderSurfaceDesc, destination, source);
    else if (real != nullptr && RealSurface(const_cast<RenderSurfaceBase*>(source)) != nullptr)
        m_RealDevice->CopyRenderSurfaceDesc(real, RealSurface(const_cast<RenderSurfaceBase*>(source)));
}

void GfxDeviceClient::AliasRenderSurface(RenderSurfaceBase* copy, TextureHandle sourceTexture)
{
    // The real record takes the copy's description, as it does through the render thread.
    if (m_Serializing)
    {
        const RenderSurfaceBase description = DescriptionOf(copy);
        Record(kGfxCmdAliasRenderSurface, copy, sourceTexture, Rec(description));
        return;
    }
    CopyHeadToReal(copy);
    m_RealDevice->AliasRenderSurface(RealSurface(copy), sourceTexture);
}

bool GfxDeviceClient::IsRenderTargetSizeSupported(int width, int height)
{
    return m_RealDevice->IsRenderTargetSizeSupported(width, height);
}

void GfxDeviceClient::SetRenderSurfaceBackendValue(RenderSurfaceBase* surface, int value)
{
    if (m_Serializing)
    {
        struct
        {
            RenderSurfaceBase* surface;
            int32_t value, padding;
        } record = {surface, value, 0};
        Record(kGfxCmdSetRenderSurfaceBackendValue, Rec(record));
    }
    else
        m_RealDevice->SetRenderSurfaceBackendValue(RealSurface(surface), value);
}

// Textures.

void GfxDeviceClient::RegisterNativeTexture(TextureHandle texture, void* nativeTexture, int dimension)
{
    if (!m_Serializing)
    {
        m_RealDevice->RegisterNativeTexture(texture, nativeTexture, dimension);
        return;
    }
    struct
    {
        uint32_t texture, padding;
        uint64_t native;
        int32_t dimension, padding2;
    } record = {texture, 0, reinterpret_cast<uintptr_t>(nativeTexture), dimension, 0};
    static_assert(sizeof(record) == 24, "the native-texture record");
    Record(kGfxCmdRegisterNativeTexture, Rec(record));
}

void GfxDeviceClient::UnregisterNativeTexture(TextureHandle texture)
{
    if (m_Serializing)
        Record(kGfxCmdUnregisterNativeTexture, texture);
    else
        m_RealDevice->UnregisterNativeTexture(texture);
}

void GfxDeviceClient::UploadTexture2D(TextureHandle texture, int dimension, const uint8_t* data, int dataSize,
                                      int width, int height, int format, int mipCount, uint32_t uploadFlags,
                                      int colorSpace)
{
    if (!ThreadedOrSerializing())
    {
        m_RealDevice->UploadTexture2D(texture, dimension, data, dataSize, width, height, format, mipCount, uploadFlags,
                                      colorSpace);
        return;
    }
    MarkRecordingInvalid();
    const int32_t size = data != nullptr && dataSize > 0 ? dataSize : 0;
    const int32_t record[9] = {static_cast<int32_t>(texture), dimension, size, width, height, format, mipCount,
                               static_cast<int32_t>(uploadFlags), colorSpace};
    GfxCommandValues& values = BeginCommand();
    values.Record(record).Block(data, static_cast<uint64_t>(size));
    WriteCommand(kGfxCmdUploadTexture2D, values);
}

void GfxDeviceClient::UploadTextureSubData2D(TextureHandle texture, const uint8_t* data, int dataSize, int mipLevel,
                                             int x, int y, int width, int height, int format)
{
    if (!ThreadedOrSerializing())
    {
        m_RealDevice->UploadTextureSubData2D(texture, data, dataSize, mipLevel, x, y, width, height, format);
        return;
    }
    MarkRecordingInvalid();
    const int32_t size = data != nullptr && dataSize > 0 ? dataSize : 0;
    const int32_t record[8] = {static_cast<int32_t>(texture), size, mipLevel, x, y, width, height, format};
    GfxCommandValues& values = BeginCommand();
    values.Record(record).Block(data, static_cast<uint64_t>(size));
    WriteCommand(kGfxCmdUploadTextureSubData2D, values);
}

void GfxDeviceClient::UploadTextureCube(TextureHandle texture, const uint8_t* data, int dataSize, int faceDataSize,
                                        int size, int format, int mipCount, uint32_t uploadFlags, int colorSpace)
{
    if (!ThreadedOrSerializing())
    {
        m_RealDevice->UploadTextureCube(texture, data, dataSize, faceDataSize, size, format, mipCount, uploadFlags,
                                        colorSpace);
        return;
    }
    MarkRecordingInvalid();
    // The colour space has no place in the command: the cube's data carries it.
    (void)colorSpace;
    const int32_t length = data != nullptr && dataSize > 0 ? dataSize : 0;
    const int32_t record[7] = {static_cast<int32_t>(texture), length, faceDataSize, size, format, mipCount,
                               static_cast<int32_t>(uploadFlags)};
    GfxCommandValues& values = BeginCommand();
    values.Record(record).Block(data, static_cast<uint64_t>(length));
    WriteCommand(kGfxCmdUploadTextureCube, values);
}

void GfxDeviceClient::UploadTexture3D(TextureHandle texture, const uint8_t* data, int dataSize, int width, int height,
                                      int depth, int format, int mipCount, uint32_t uploadFlags)
{
    if (!ThreadedOrSerializing())
    {
        m_RealDevice->UploadTexture3D(texture, data, dataSize, width, height, depth, format, mipCount, uploadFlags);
        return;
    }
    MarkRecordingInvalid();
    const int32_t size = data != nullptr && dataSize > 0 ? dataSize : 0;
    const int32_t record[8] = {static_cast<int32_t>(texture), size, width, height, depth, format, mipCount,
                               static_cast<int32_t>(uploadFlags)};
    GfxCommandValues& values = BeginCommand();
    values.Record(record).Block(data, static_cast<uint64_t>(size));
    WriteCommand(kGfxCmdUploadTexture3D, values);
}

void GfxDeviceClient::DeleteTexture(TextureHandle texture)
{
    CompleteGfxDeviceJobs();
    if (m_Serializing)
    {
        // A display list performs its commands at every call; an object ends only once.
        MarkRecordingInvalid();
        Record(kGfxCmdDeleteTexture, texture);
    }
    else
        m_RealDevice->DeleteTexture(texture);
}

namespace
{
struct TextureArrayRecord
{
    uint32_t texture, padding;
    uint64_t elementSize;
    int32_t words[6];
};
static_assert(sizeof(TextureArrayRecord) == 40, "the texture-array record");
}

void GfxDeviceClient::UploadTexture2DArray(TextureHandle texture, const uint8_t* data, int elementSize, int width,
                                           int height, int elementCount, int format, int mipCount,
                                           uint32_t uploadFlags)
{
    if (!ThreadedOrSerializing())
    {
        m_RealDevice->UploadTexture2DArray(texture, data, elementSize, width, height, elementCount, format, mipCount,
                                           uploadFlags);
        return;
    }
    MarkRecordingInvalid();
    const bool hasData = data != nullptr && elementSize > 0 && elementCount > 0;
    TextureArrayRecord record = {texture, 0, hasData ? static_cast<uint64_t>(elementSize) : 0,
                                 {width, height, hasData ? elementCount : 0, format, mipCount,
                                  static_cast<int32_t>(uploadFlags)}};
    GfxCommandValues& values = BeginCommand();
    values.Record(record).Block(data, record.elementSize * static_cast<uint64_t>(record.words[2]));
    WriteCommand(kGfxCmdUploadTexture2DArray, values);
}

void GfxDeviceClient::UploadTextureCubeArray(TextureHandle texture, const uint8_t* data, int elementSize, int size,
                                             int cubeCount, int format, int mipCount, uint32_t uploadFlags)
{
    if (!ThreadedOrSerializing())
    {
        m_RealDevice->UploadTextureCubeArray(texture, data, elementSize, size, cubeCount, format, mipCount,
                                             uploadFlags);
        return;
    }
    MarkRecordingInvalid();
    const bool hasData = data != nullptr && elementSize > 0 && cubeCount > 0;
    TextureArrayRecord record = {texture, 0, hasData ? static_cast<uint64_t>(elementSize) : 0,
                                 {size, hasData ? cubeCount : 0, format, mipCount, static_cast<int32_t>(uploadFlags), 0}};
    GfxCommandValues& values = BeginCommand();
    values.Record(record).Block(data, record.elementSize * static_cast<uint64_t>(record.words[1]) * 6);
    WriteCommand(kGfxCmdUploadTextureCubeArray, values);
}

void GfxDeviceClient::GenerateMips(RenderSurfaceBase* color)
{
    if (m_Serializing)
        Record(kGfxCmdGenerateMips, color);
    else
        m_RealDevice->GenerateMips(RealSurface(color));
}

void GfxDeviceClient::CopyTexture(TextureHandle source, TextureHandle destination)
{
    if (!ThreadedOrSerializing())
    {
        m_RealDevice->CopyTexture(source, destination);
        return;
    }
    MarkRecordingInvalid();
    const uint32_t record[2] = {source, destination};
    Record(kGfxCmdCopyTexture, Rec(record));
}

void GfxDeviceClient::CopyTextureElement(TextureHandle source, int sourceElement, int sourceMip, int sourceExtra,
                                         TextureHandle destination, int destinationElement, int destinationMip,
                                         int destinationExtra)
{
    if (!ThreadedOrSerializing())
    {
        m_RealDevice->CopyTextureElement(source, sourceElement, sourceMip, sourceExtra, destination,
                                         destinationElement, destinationMip, destinationExtra);
        return;
    }
    MarkRecordingInvalid();
    const int32_t record[8] = {static_cast<int32_t>(source), sourceElement, sourceMip, sourceExtra,
                               static_cast<int32_t>(destination), destinationElement, destinationMip, destinationExtra};
    Record(kGfxCmdCopyTextureElement, Rec(record));
}

void GfxDeviceClient::CopyTextureRegion(TextureHandle source, int sourceElement, int sourceMip, int sourceExtra,
                                        int sourceX, int sourceY, int width, int height, TextureHandle destination,
                                        int destinationElement, int destinationMip, int destinationExtra,
                                        int destinationX, int destinationY)
{
    if (!ThreadedOrSerializing())
    {
        m_RealDevice->CopyTextureRegion(source, sourceElement, sourceMip, sourceExtra, sourceX, sourceY, width, height,
                                        destination, destinationElement, destinationMip, destinationExtra,
                                        destinationX, destinationY);
        return;
    }
    MarkRecordingInvalid();
    const int32_t record[14] = {static_cast<int32_t>(source), sourceElement, sourceMip, sourceExtra, sourceX, sourceY,
                                width, height, static_cast<int32_t>(destination), destinationElement, destinationMip,
                                destinationExtra, destinationX, destinationY};
    Record(kGfxCmdCopyTextureRegion, Rec(record));
}

SparseTextureInfo GfxDeviceClient::CreateSparseTexture(TextureHandle texture, int width, int height, int format,
                                                       int mipCount)
{
    if (!m_Serializing)
        return m_RealDevice->CreateSparseTexture(texture, width, height, format, mipCount);
    MarkRecordingInvalid();
    SparseTextureInfo result = {0, 0};
    struct
    {
        int32_t texture, width, height, format, mipCount, padding;
        SparseTextureInfo* result;
    } record = {static_cast<int32_t>(texture), width, height, format, mipCount, 0, ResultSlot(result)};
    static_assert(sizeof(record) == 32, "the sparse-texture record");
    Record(kGfxCmdCreateSparseTexture, Rec(record));
    return result;
}

void GfxDeviceClient::UpdateSparseTextureTile(TextureHandle texture, int tileX, int tileY, int mip,
                                              const uint8_t* data, int dataSize, int value)
{
    if (!m_Serializing)
    {
        m_RealDevice->UpdateSparseTextureTile(texture, tileX, tileY, mip, data, dataSize, value);
        return;
    }
    MarkRecordingInvalid();
    const int32_t size = data != nullptr && dataSize > 0 ? dataSize : 0;
    const int32_t record[6] = {static_cast<int32_t>(texture), tileX, tileY, mip, size, value};
    GfxCommandValues& values = BeginCommand();
    values.Record(record);
    if (size != 0)
        values.Block(data, static_cast<uint64_t>(size));
    WriteCommand(kGfxCmdUpdateSparseTextureTile, values);
}

// Frames, validity, fences and thread ownership.

int GfxDeviceClient::GetPresentTiming()
{
    if (m_Threaded)
        return 1;
    return m_RealDevice->GetPresentTiming();
}

void GfxDeviceClient::OnRenderJobsCompleted()
{
    // No render job looks declarations up now: the frame's new ones can be read without a lock.
    m_VertexDeclarations->MergePending();
}

void GfxDeviceClient::BeginFrame()
{
    SetInsideFrame(true);
    SetStateDirty();
    if (m_Serializing)
    {
        // The main thread runs at most one present ahead of the render thread.
        if (m_PresentPending && m_WorkerLink != nullptr && GetLiveStream() == m_CurrentStream)
        {
            m_WorkerLink->Wait(m_WorkerLink->present);
            m_PresentPending = false;
        }
        Record(kGfxCmdBeginFrame);
    }
    else
        m_RealDevice->BeginFrame();
    m_ResourceGeneration = m_RealDevice->GetResourceGeneration();
}

void GfxDeviceClient::EndFrame()
{
    if (!IsInsideFrame())
        return;
    SetInsideFrame(false);
    SetStateDirty();
    if (m_Serializing)
        Record(kGfxCmdEndFrame);
    else
        m_RealDevice->EndFrame();
    if (!GraphicsJobsOn())
        OnRenderJobsCompleted();
}

void GfxDeviceClient::PresentToScreen()
{
    PresentFrameWithArgument(-1);
}

void GfxDeviceClient::PresentFrameWithArgument(int argument)
{
    ClientSurface(GfxDevice::GetBackBufferColorSurface())->usage = 0;
    ClientSurface(GfxDevice::GetBackBufferDepthSurface())->usage = 0;
    if (!m_Serializing)
    {
        m_RealDevice->PresentFrameWithArgument(argument);
        return;
    }
    const bool wasPending = m_PresentPending;
    m_PresentPending = true;
    ++m_PresentCount;
    struct
    {
        uint8_t signal, padding[3];
        int32_t argument;
        uint32_t count;
    } record = {wasPending ? uint8_t(0) : uint8_t(1), {}, argument, m_PresentCount};
    static_assert(sizeof(record) == 12, "the present record");
    Record(kGfxCmdPresentFrameWithArgument, Rec(record));
}

void GfxDeviceClient::AdvanceDynamicVBOFrame(int frameIndex)
{
    if (m_Threaded)
        Record(kGfxCmdAdvanceDynamicVBOFrame, frameIndex);
    else
        m_RealDevice->AdvanceDynamicVBOFrame(frameIndex);
}

bool GfxDeviceClient::IsValidState()
{
    return m_RealDevice == nullptr || m_RealDevice->IsValidState();
}

bool GfxDeviceClient::HandleInvalidState()
{
    if (IsValidState())
        return true;
    SyncAllGeometryJobs();
    const bool frameOpen = IsInsideFrame();
    if (frameOpen)
        EndFrame();
    AcquireThreadOwnership();
    const bool reset = m_RealDevice->HandleInvalidState();
    ReleaseThreadOwnership();
    if (frameOpen && reset)
    {
        BeginFrame();
        return true;
    }
    return reset;
}

void GfxDeviceClient::RealDeviceHook()
{
    if (IsRealGfxDevicePresent())
        GetRealGfxDevice().RealDeviceHook();
}

void GfxDeviceClient::Flush()
{
    if (m_Serializing)
        Record(kGfxCmdFlush);
    else
        m_RealDevice->Flush();
}

void GfxDeviceClient::FinishRendering()
{
    if (m_Serializing)
        Record(kGfxCmdFinishRendering);
    else
        m_RealDevice->FinishRendering();
}

uint32_t GfxDeviceClient::InsertCPUFence()
{
    if (!m_Threaded)
        return 0;
    // Each replay would pass one more fence than the client numbered, so a later fence would
    // read as passed before the render thread reached it.
    MarkRecordingInvalid();
    Record(kGfxCmdInsertCPUFence);
    m_CPUFence = NextCPUFence(m_CPUFence);
    return m_CPUFence;
}

uint32_t GfxDeviceClient::GetNextCPUFence()
{
    if (!m_Threaded)
        return 0;
    return NextCPUFence(m_CPUFence);
}

void GfxDeviceClient::WaitOnCPUFence(uint32_t fence)
{
    if (!m_Threaded || fence == 0)
        return;
    if (IsCPUFenceAfter(fence, m_CPUFence))
    {
        ErrorString("CPU fence is invalid or very old!");
        return;
    }
    // Every wake re-checks the counter: the render thread signals once per fence it passes.
    while (IsCPUFenceAfter(fence, m_WorkerLink->passedFence.load(std::memory_order_acquire)) &&
           !m_WorkerLink->IsStopped())
        m_WorkerLink->Wait(m_WorkerLink->fence);
}

void GfxDeviceClient::AcquireThreadOwnership()
{
    if (!m_Threaded)
        return;
    if (m_OwnershipDepth++ > 0)
        return;
    ThreadedStreamBuffer* current = m_CurrentStream;
    m_CurrentStream = GetLiveStream();
    Record(kGfxCmdAcquireThreadOwnership);
    m_CurrentStream = current;
    m_RealDevice->AcquireThreadOwnership();
    SetRealGfxDeviceThreadOwnership(CurrentThread::GetID());
    m_Serializing = m_RecordingDepth > 0;
}

void GfxDeviceClient::ReleaseThreadOwnership()
{
    if (!m_Threaded || m_OwnershipDepth == 0)
        return;
    if (--m_OwnershipDepth > 0)
        return;
    m_RealDevice->ReleaseThreadOwnership();
    m_Serializing = true;
    ThreadedStreamBuffer* current = m_CurrentStream;
    m_CurrentStream = GetLiveStream();
    Record(kGfxCmdReleaseThreadOwnership);
    m_CurrentStream = current;
}

// Immediate mode: recorded while serializing; the client's own immediate state stays unused.

void GfxDeviceClient::AddImmediateVertex(float x, float y, float z)
{
    if (!m_Serializing)
    {
        m_RealDevice->AddImmediateVertex(x, y, z);
        return;
    }
    const float record[3] = {x, y, z};
    Record(kGfxCmdAddImmediateVertex, Rec(record));
}

void GfxDeviceClient::SetImmediateNormal(float x, float y, float z)
{
    if (!m_Serializing)
    {
        m_RealDevice->SetImmediateNormal(x, y, z);
        return;
    }
    const float record[3] = {x, y, z};
    Record(kGfxCmdSetImmediateNormal, Rec(record));
}

void GfxDeviceClient::SetImmediateColor(float r, float g, float b, float a)
{
    if (!m_Serializing)
    {
        m_RealDevice->SetImmediateColor(r, g, b, a);
        return;
    }
    const float record[4] = {r, g, b, a};
    Record(kGfxCmdSetImmediateColor, Rec(record));
}

void GfxDeviceClient::SetImmediateTexCoordAll(float x, float y, float z)
{
    if (!m_Serializing)
    {
        m_RealDevice->SetImmediateTexCoordAll(x, y, z);
        return;
    }
    const float record[3] = {x, y, z};
    Record(kGfxCmdSetImmediateTexCoordAll, Rec(record));
}

void GfxDeviceClient::SetImmediateTexCoord(int unit, float x, float y, float z)
{
    if (!m_Serializing)
    {
        m_RealDevice->SetImmediateTexCoord(unit, x, y, z);
        return;
    }
    struct
    {
        int32_t unit;
        float value[3];
    } record = {unit, {x, y, z}};
    Record(kGfxCmdSetImmediateTexCoord, Rec(record));
}

void GfxDeviceClient::BeginImmediate(int topology, int channelMask)
{
    if (!m_Serializing)
    {
        m_RealDevice->BeginImmediate(topology, channelMask);
        return;
    }
    const int32_t record[2] = {topology, channelMask};
    Record(kGfxCmdBeginImmediate, Rec(record));
}

void GfxDeviceClient::EndImmediate()
{
    BeforeDrawCall();
    if (m_Serializing)
        Record(kGfxCmdEndImmediate);
    else
        m_RealDevice->EndImmediate();
}

bool GfxDeviceClient::CaptureScreenshot(int x, int y, int width, int height, uint8_t* rgba)
{
    if (!m_Serializing)
        return m_RealDevice->CaptureScreenshot(x, y, width, height, rgba);
    bool result = false;
    struct
    {
        int32_t x, y, width, height;
        uint8_t* rgba;
        bool* result;
    } record = {x, y, width, height, rgba, ResultSlot(result)};
    static_assert(sizeof(record) == 32, "the screenshot record");
    Record(kGfxCmdCaptureScreenshot, Rec(record));
    return result;
}

bool GfxDeviceClient::ReadbackImage(ImageRef& image, int x, int y, int width, int height, int destinationX,
                                    int destinationY)
{
    if (!m_Serializing)
        return m_RealDevice->ReadbackImage(image, x, y, width, height, destinationX, destinationY);
    bool result = false;
    struct
    {
        ImageRef* image;
        int32_t x, y, width, height, destinationX, destinationY;
        bool* result;
    } record = {&image, x, y, width, height, destinationX, destinationY, ResultSlot(result)};
    static_assert(sizeof(record) == 40, "the read-back record");
    Record(kGfxCmdReadbackImage, Rec(record));
    return result;
}

void GfxDeviceClient::GrabIntoRenderTexture(RenderSurfaceBase* color, RenderSurfaceBase* depth, int x, int y,
                                            int width, int height)
{
    if (!m_Serializing)
    {
        m_RealDevice->GrabIntoRenderTexture(RealSurface(color), RealSurface(depth), x, y, width, height);
        return;
    }
    struct
    {
        RenderSurfaceBase* color;
        RenderSurfaceBase* depth;
        int32_t x, y, width, height;
    } record = {color, depth, x, y, width, height};
    static_assert(sizeof(record) == 32, "the grab record");
    Record(kGfxCmdGrabIntoRenderTexture, Rec(record));
}

void GfxDeviceClient::BeforeDrawCall()
{
    if (!IsStatsGathering())
        return;
    for (int i = 0; i < m_ColorCount && i < 8; ++i)
        if (m_Colors[i] != nullptr)
            ClientSurface(m_Colors[i])->usage = 2;
    if (m_Depth != nullptr)
        ClientSurface(m_Depth)->usage = 2;
}

void GfxDeviceClient::SetDisplaySurface(GfxDisplaySurface* surface)
{
    RenderSurfaceBase* color = GfxDevice::GetBackBufferColorSurface();
    RenderSurfaceBase* depth = GfxDevice::GetBackBufferDepthSurface();
    if (m_Serializing)
    {
        Record(kGfxCmdSetDisplaySurface, surface, color, depth);
        return;
    }
    m_RealDevice->SetDisplaySurface(surface);
    ClientSurface(color)->real = m_RealDevice->GetBackBufferColorSurface();
    ClientSurface(depth)->real = m_RealDevice->GetBackBufferDepthSurface();
}

// Statistics, depth bias, debug names, batching and compute hooks.

void GfxDeviceClient::ResetFrameStats()
{
    GfxDevice::ResetFrameStats();
    if (m_Serializing)
        Record(kGfxCmdResetFrameStats);
    else
        m_RealDevice->ResetFrameStats();
}

void GfxDeviceClient::BeginFrameStats()
{
    ClientSurface(GfxDevice::GetBackBufferColorSurface())->usage = 0;
    ClientSurface(GfxDevice::GetBackBufferDepthSurface())->usage = 0;
    GfxDevice::BeginFrameStats();
    if (m_Serializing)
    {
        GetMainThreadWaitClock().Reset();
        Record(kGfxCmdBeginFrameStats);
    }
    else
        m_RealDevice->BeginFrameStats();
}

void GfxDeviceClient::EndFrameStats()
{
    GfxDevice::EndFrameStats();
    if (m_Serializing)
    {
        // The main thread's frame time leaves out the time it slept on a full stream; a wait
        // begun before the frame's statistics never makes the time negative.
        GfxDeviceStats& stats = GetFrameStats();
        const float waited = static_cast<float>(GetMainThreadWaitClock().GetSeconds());
        stats.m_FrameCPUTime = stats.m_FrameCPUTime > waited ? stats.m_FrameCPUTime - waited : 0.0f;
        Record(kGfxCmdEndFrameStats);
    }
    else
        m_RealDevice->EndFrameStats();
}

void GfxDeviceClient::SaveFrameStats()
{
    GfxDevice::SaveFrameStats();
    if (m_Serializing)
        Record(kGfxCmdSaveFrameStats);
    else
        m_RealDevice->SaveFrameStats();
}

void GfxDeviceClient::RestoreFrameStats()
{
    GfxDevice::RestoreFrameStats();
    if (m_Serializing)
        Record(kGfxCmdRestoreFrameStats);
    else
        m_RealDevice->RestoreFrameStats();
}

void GfxDeviceClient::SynchronizeFrameStats()
{
    if (!m_Threaded)
    {
        GfxDeviceStats::CopyDrawStats(GetFrameStats(), m_RealDevice->GetFrameStats());
        return;
    }
    m_WorkerLink->statsMutex.Lock();
    GfxDeviceStats::CopyDrawStats(GetFrameStats(), m_WorkerLink->statsSnapshot);
    m_WorkerLink->statsMutex.Unlock();
    Record(kGfxCmdSynchronizeFrameStats);
}

void GfxDeviceClient::SetGlobalDepthBias(float bias, float slopeBias)
{
    GfxDevice::SetGlobalDepthBias(bias, slopeBias);
    if (m_Serializing)
        Record(kGfxCmdSetGlobalDepthBias, bias, slopeBias);
    else
        m_RealDevice->SetGlobalDepthBias(bias, slopeBias);
}

namespace
{
struct DebugNameRecord
{
    const void* object;
    uint32_t lengthPlusOne, padding;
};
}

void GfxDeviceClient::RecordDebugName(uint32_t id, const void* object, const char* name)
{
    MarkRecordingInvalid();
    const char* text = name != nullptr ? name : "";
    const uint32_t lengthPlusOne = static_cast<uint32_t>(std::strlen(text)) + 1;
    // Both records outlive the write: the values only point at them.
    const uint32_t textureRecord[2] = {static_cast<uint32_t>(reinterpret_cast<uintptr_t>(object)), lengthPlusOne};
    const DebugNameRecord objectRecord = {object, lengthPlusOne, 0};
    GfxCommandValues& values = BeginCommand();
    if (id == kGfxCmdSetTextureDebugName)
        values.Record(textureRecord);
    else
        values.Record(objectRecord);
    values.String(text);
    WriteCommand(id, values);
}

void GfxDeviceClient::SetTextureDebugName(TextureHandle texture, const char* name)
{
    if (m_Serializing)
        RecordDebugName(kGfxCmdSetTextureDebugName, reinterpret_cast<const void*>(static_cast<uintptr_t>(texture)),
                        name);
    else
        m_RealDevice->SetTextureDebugName(texture, name);
}

void GfxDeviceClient::SetRenderSurfaceDebugName(RenderSurfaceBase* surface, const char* name)
{
    if (m_Serializing)
        RecordDebugName(kGfxCmdSetRenderSurfaceDebugName, surface, name);
    else
        m_RealDevice->SetRenderSurfaceDebugName(RealSurface(surface), name);
}

void GfxDeviceClient::SetBufferDebugName(GfxBuffer* buffer, const char* name)
{
    if (m_Serializing)
        RecordDebugName(kGfxCmdSetBufferDebugName, buffer, name);
    else
        m_RealDevice->SetBufferDebugName(RealBuffer(buffer), name);
}

void GfxDeviceClient::SetGpuProgramDebugName(GpuProgram* program, const char* name)
{
    if (m_Serializing)
        RecordDebugName(kGfxCmdSetGpuProgramDebugName, program, name);
    else
        m_RealDevice->SetGpuProgramDebugName(program, name);
}

void GfxDeviceClient::SetOtherDebugName(void* object, const char* name)
{
    if (m_Serializing)
        RecordDebugName(kGfxCmdSetOtherDebugName, object, name);
    else
        m_RealDevice->SetOtherDebugName(object, name);
}

void GfxDeviceClient::ReloadResources() {}

// Defaults, native access and plug-in events.

int GfxDeviceClient::GetDefaultRenderTextureFormat()
{
    return m_RealDevice->GetDefaultRenderTextureFormat();
}

int GfxDeviceClient::GetDefaultHDRRenderTextureFormat()
{
    return m_RealDevice->GetDefaultHDRRenderTextureFormat();
}

// The native objects belong to the thread that owns the real device: take it around the call.
template <typename F> void* GfxDeviceClient::WithOwnership(F call)
{
    AcquireThreadOwnership();
    void* result = call();
    ReleaseThreadOwnership();
    return result;
}

void* GfxDeviceClient::GetNativeGfxDevice()
{
    return WithOwnership([this] { return m_RealDevice->GetNativeGfxDevice(); });
}

void* GfxDeviceClient::GetNativeTexturePointer(TextureHandle texture)
{
    if (texture == 0)
        return nullptr;
    return WithOwnership([this, texture] { return m_RealDevice->GetNativeTexturePointer(texture); });
}

void* GfxDeviceClient::GetNativeVertexBufferPointer(GfxBuffer* buffer)
{
    if (buffer == nullptr)
        return nullptr;
    return WithOwnership([this, buffer] { return m_RealDevice->GetNativeVertexBufferPointer(RealBuffer(buffer)); });
}

void* GfxDeviceClient::GetNativeIndexBufferPointer(GfxBuffer* buffer)
{
    if (buffer == nullptr)
        return nullptr;
    return WithOwnership([this, buffer] { return m_RealDevice->GetNativeIndexBufferPointer(RealBuffer(buffer)); });
}

void* GfxDeviceClient::GetNativeComputeBufferPointer(ComputeBufferHandle buffer)
{
    if (buffer == 0)
        return nullptr;
    return WithOwnership([this, buffer] { return m_RealDevice->GetNativeComputeBufferPointer(buffer); });
}

RenderSurfaceBase* GfxDeviceClient::GetRealRenderSurface(RenderSurfaceBase* surface)
{
    return RealSurface(surface);
}

void GfxDeviceClient::IssuePluginEventAndData(GfxPluginEventFunc callback, int eventId, void* data, size_t dataSize)
{
    if (!m_Serializing)
    {
        m_RealDevice->IssuePluginEventAndData(callback, eventId, data, dataSize);
        return;
    }
    const uint64_t size = data != nullptr ? dataSize : 0;
    GfxCommandValues& values = BeginCommand();
    values.Ptr(reinterpret_cast<const void*>(callback)).Int(static_cast<uint32_t>(eventId)).Long(size);
    if (size != 0)
        values.Block(data, size);
    else
        values.Ptr(data);
    WriteCommand(kGfxCmdIssuePluginEventAndData, values);
}

void GfxDeviceClient::IssuePluginEvent(GfxPluginEventFunc callback, const void* parameterBlock)
{
    if (!m_Serializing)
    {
        m_RealDevice->IssuePluginEvent(callback, parameterBlock);
        return;
    }
    uint8_t block[32] = {};
    if (parameterBlock != nullptr)
        std::memcpy(block, parameterBlock, sizeof(block));
    GfxCommandValues& values = BeginCommand();
    values.Ptr(reinterpret_cast<const void*>(callback)).Block(block, sizeof(block));
    WriteCommand(kGfxCmdIssuePluginEvent, values);
}

void GfxDeviceClient::IssuePluginCustomTextureUpdate(GfxPluginEventFunc callback,
                                                     GfxPluginTextureUpdateParams& params)
{
    if (!m_Serializing)
    {
        m_RealDevice->IssuePluginCustomTextureUpdate(callback, params);
        return;
    }
    static_assert(sizeof(GfxPluginTextureUpdateParams) == 32, "the texture-update block");
    GfxCommandValues& values = BeginCommand();
    values.Ptr(reinterpret_cast<const void*>(callback)).Record(params);
    WriteCommand(kGfxCmdIssuePluginCustomTextureUpdate, values);
}

void GfxDeviceClient::IssuePluginEventToAllPlugins(int eventId)
{
    if (m_Serializing)
        Record(kGfxCmdIssuePluginEventToAllPlugins, eventId);
    else
        m_RealDevice->IssuePluginEventToAllPlugins(eventId);
}

void GfxDeviceClient::RunPluginCallback(GfxPluginCallbackFunc callback, int32_t userData)
{
    if (!m_Serializing)
    {
        m_RealDevice->RunPluginCallback(callback, userData);
        return;
    }
    GfxCommandValues& values = BeginCommand();
    values.Ptr(reinterpret_cast<const void*>(callback)).Int(static_cast<uint32_t>(userData));
    WriteCommand(kGfxCmdRunPluginCallback, values);
}

// Compute. Programs are handed out as the client's records; compute buffers are the base's ids.

void GfxDeviceClient::SetComputeBufferData(ComputeBufferHandle buffer, const void* data, size_t size, size_t offset)
{
    if (!m_Serializing)
    {
        m_RealDevice->SetComputeBufferData(buffer, data, size, offset);
        return;
    }
    MarkRecordingInvalid();
    const uint64_t length = data != nullptr ? size : 0;
    GfxCommandValues& values = BeginCommand();
    values.Int(buffer).Long(length).Long(offset).Block(data, length);
    WriteCommand(kGfxCmdSetComputeBufferData, values);
}

void GfxDeviceClient::GetComputeBufferData(ComputeBufferHandle buffer, void* destination, size_t size, size_t offset)
{
    if (!m_Serializing)
    {
        m_RealDevice->GetComputeBufferData(buffer, destination, size, offset);
        return;
    }
    Record(kGfxCmdGetComputeBufferData, buffer, static_cast<uint64_t>(size), static_cast<uint64_t>(offset),
           destination);
}

void GfxDeviceClient::SetComputeBufferCounterValue(ComputeBufferHandle buffer, uint32_t value)
{
    if (m_Serializing)
        Record(kGfxCmdSetComputeBufferCounterValue, buffer, value);
    else
        m_RealDevice->SetComputeBufferCounterValue(buffer, value);
}

void GfxDeviceClient::CopyComputeBufferCount(ComputeBufferHandle source, ComputeBufferHandle destination,
                                            uint32_t destinationOffset)
{
    if (m_Serializing)
        Record(kGfxCmdCopyComputeBufferCount, source, destination, destinationOffset);
    else
        m_RealDevice->CopyComputeBufferCount(source, destination, destinationOffset);
}

void GfxDeviceClient::SetRandomWriteTargetTexture(int index, TextureHandle texture)
{
    m_RandomWriteTargets = true;
    if (m_Serializing)
        Record(kGfxCmdSetRandomWriteTargetTexture, index, texture);
    else
        m_RealDevice->SetRandomWriteTargetTexture(index, texture);
}

void GfxDeviceClient::SetRandomWriteTargetBuffer(int index, ComputeBufferHandle buffer)
{
    m_RandomWriteTargets = true;
    if (m_Serializing)
        Record(kGfxCmdSetRandomWriteTargetBuffer, index, buffer);
    else
        m_RealDevice->SetRandomWriteTargetBuffer(index, buffer);
}

void GfxDeviceClient::ClearRandomWriteTargets()
{
    m_RandomWriteTargets = false;
    if (m_Serializing)
        Record(kGfxCmdClearRandomWriteTargets);
    else
        m_RealDevice->ClearRandomWriteTargets();
}

bool GfxDeviceClient::HasRandomWriteTargets()
{
    return GetGraphicsCaps().maxRandomWriteTargets > 0 && m_RandomWriteTargets;
}

namespace
{
GfxClientComputeProgram* ClientProgram(ComputeProgram* program)
{
    return reinterpret_cast<GfxClientComputeProgram*>(program);
}
ComputeProgram* RealProgram(ComputeProgram* program)
{
    return program != nullptr ? ClientProgram(program)->real : nullptr;
}
}

GfxClientComputeProgram* GfxClientComputeProgram::Create()
{
    GfxClientComputeProgram* record = VIREL_NEW(GfxClientComputeProgram, kMemGfxThread)();
    record->real = nullptr;
    return record;
}

void GfxClientComputeProgram::Destroy(ComputeProgram* handle)
{
    if (handle != nullptr)
        VIREL_DELETE(FromHandle(handle), kMemGfxThread);
}

ComputeProgram* GfxDeviceClient::CreateComputeProgram(const uint8_t* code, size_t size)
{
    GfxClientComputeProgram* record = GfxClientComputeProgram::Create();
    if (m_Serializing)
    {
        MarkRecordingInvalid();
        const uint64_t length = code != nullptr ? size : 0;
        GfxCommandValues& values = BeginCommand();
        values.Ptr(record).Long(length).Block(code, length);
        WriteCommand(kGfxCmdCreateComputeProgram, values);
    }
    else
        record->real = m_RealDevice->CreateComputeProgram(code, size);
    return reinterpret_cast<ComputeProgram*>(record);
}

void GfxDeviceClient::DestroyComputeProgram(ComputeProgram* program)
{
    if (program == nullptr)
        return;
    if (m_Serializing)
    {
        MarkRecordingInvalid();
        // The render thread destroys the real program and frees the record.
        Record(kGfxCmdDestroyComputeProgram, program);
        return;
    }
    if (ClientProgram(program)->real != nullptr)
        m_RealDevice->DestroyComputeProgram(ClientProgram(program)->real);
    GfxClientComputeProgram::Destroy(program);
}

void GfxDeviceClient::ReflectComputeProgram(ComputeProgram* program, ComputeProgramParamDesc& params,
                                           ComputeProgramReflection& output, bool keepExisting)
{
    if (program == nullptr)
        return;
    if (!m_Serializing)
    {
        m_RealDevice->ReflectComputeProgram(RealProgram(program), params, output, keepExisting);
        return;
    }
    MarkRecordingInvalid();
    struct
    {
        ComputeProgram* program;
        ComputeProgramParamDesc* params;
        ComputeProgramReflection* output;
        void* spare;
        uint8_t keepExisting, padding[7];
    } record = {program, &params, &output, nullptr, keepExisting ? uint8_t(1) : uint8_t(0), {}};
    static_assert(sizeof(record) == 40, "the reflection record");
    Record(kGfxCmdReflectComputeProgram, Rec(record));
}

namespace
{
// One create or destroy command carries at most kGfxMaxConstantBuffersPerCommand records; more
// are refused in either mode, so a call behaves the same with and without a render thread.
bool ConstantBufferCountFits(int count, const char* operation)
{
    if (count <= kGfxMaxConstantBuffersPerCommand)
        return true;
    ErrorStringMsg("GfxDevice: %s of %d compute constant buffers refused; at most %d are taken at once", operation,
                   count, kGfxMaxConstantBuffersPerCommand);
    return false;
}
}

void GfxDeviceClient::CreateComputeConstantBuffers(int count, const uint32_t* sizes, ComputeBufferHandle* outBuffers)
{
    if (outBuffers == nullptr || count <= 0)
        return;
    for (int i = 0; i < count; ++i)
        outBuffers[i] = 0;
    if (!ConstantBufferCountFits(count, "CreateComputeConstantBuffers"))
        return;
    GfxClientConstantBuffer* records[kGfxMaxConstantBuffersPerCommand];
    for (int i = 0; i < count; ++i)
    {
        records[i] = GfxClientConstantBuffer::Create(sizes != nullptr ? sizes[i] : 0);
        outBuffers[i] = m_ConstantBuffers.Add(records[i]);
        if (outBuffers[i] != 0)
            continue;
        // Out of handles: nothing of this call is made.
        GfxClientConstantBuffer::Destroy(records[i]);
        for (int j = 0; j < i; ++j)
        {
            GfxClientConstantBuffer::Destroy(m_ConstantBuffers.Remove(outBuffers[j]));
            outBuffers[j] = 0;
        }
        return;
    }
    if (!m_Serializing)
    {
        ComputeBufferHandle real[kGfxMaxConstantBuffersPerCommand] = {};
        m_RealDevice->CreateComputeConstantBuffers(count, sizes, real);
        for (int i = 0; i < count; ++i)
            records[i]->real = real[i];
        return;
    }
    MarkRecordingInvalid();
    GfxCommandValues& values = BeginCommand();
    values.Int(static_cast<uint32_t>(count));
    for (int i = 0; i < count; ++i)
        values.Ptr(records[i]);
    WriteCommand(kGfxCmdCreateComputeConstantBuffers, values);
}

void GfxDeviceClient::DestroyComputeConstantBuffers(int count, ComputeBufferHandle* buffers)
{
    if (buffers == nullptr || count <= 0 || !ConstantBufferCountFits(count, "DestroyComputeConstantBuffers"))
        return;
    GfxClientConstantBuffer* records[kGfxMaxConstantBuffersPerCommand];
    int known = 0;
    for (int i = 0; i < count; ++i)
    {
        if (GfxClientConstantBuffer* record = m_ConstantBuffers.Remove(buffers[i]))
            records[known++] = record;
        buffers[i] = 0;
    }
    if (known == 0)
        return;
    if (!m_Serializing)
    {
        ComputeBufferHandle real[kGfxMaxConstantBuffersPerCommand];
        for (int i = 0; i < known; ++i)
        {
            real[i] = static_cast<ComputeBufferHandle>(records[i]->real);
            GfxClientConstantBuffer::Destroy(records[i]);
        }
        m_RealDevice->DestroyComputeConstantBuffers(known, real);
        return;
    }
    // The render thread destroys the real buffers and frees the records.
    MarkRecordingInvalid();
    GfxCommandValues& values = BeginCommand();
    values.Int(static_cast<uint32_t>(known));
    for (int i = 0; i < known; ++i)
        values.Ptr(records[i]);
    WriteCommand(kGfxCmdDestroyComputeConstantBuffers, values);
}

void GfxDeviceClient::UpdateComputeConstantBuffers(int count, ComputeBufferHandle* buffers, uint32_t dirtyMask,
                                                  const uint8_t* data, const uint32_t* sizes,
                                                  const uint32_t* offsets, const int* bindings)
{
    if (count <= 0 || buffers == nullptr || sizes == nullptr || offsets == nullptr || bindings == nullptr)
        return;
    if (!m_Serializing)
    {
        dynamic_array<ComputeBufferHandle> real(kMemTempAlloc);
        real.resize_uninitialized(static_cast<size_t>(count));
        for (int i = 0; i < count; ++i)
        {
            const GfxClientConstantBuffer* record = m_ConstantBuffers.Find(buffers[i]);
            real[i] = record != nullptr ? static_cast<ComputeBufferHandle>(record->real) : 0;
        }
        m_RealDevice->UpdateComputeConstantBuffers(count, real.data(), dirtyMask, data, sizes, offsets, bindings);
        return;
    }
    MarkRecordingInvalid();
    // The data block reaches as far as the last byte a dirty buffer reads.
    uint64_t length = 0;
    for (int i = 0; data != nullptr && i < count && i < 32; ++i)
        if ((dirtyMask & (1u << i)) != 0 && static_cast<uint64_t>(offsets[i]) + sizes[i] > length)
            length = static_cast<uint64_t>(offsets[i]) + sizes[i];
    GfxCommandValues& values = BeginCommand();
    values.Int(static_cast<uint32_t>(count)).Int(dirtyMask);
    for (int i = 0; i < count; ++i)
        values.Ptr(m_ConstantBuffers.Find(buffers[i]))
            .Int(sizes[i])
            .Int(offsets[i])
            .Int(static_cast<uint32_t>(bindings[i]));
    values.Long(length).Block(data, length);
    WriteCommand(kGfxCmdUpdateComputeConstantBuffers, values);
}

void GfxDeviceClient::SetComputeResources(const ComputeTextureBindings& textures, const ComputeBufferBindings& buffers,
                                         const ComputeRandomWriteBindings& randomWrites)
{
    if (!m_Serializing)
    {
        m_RealDevice->SetComputeResources(textures, buffers, randomWrites);
        return;
    }
    const uint32_t textureCount = textures.textures != nullptr && textures.textureCount > 0 ? textures.textureCount : 0;
    const uint32_t samplerCount = textures.samplers != nullptr && textures.samplerCount > 0 ? textures.samplerCount : 0;
    const uint32_t bufferCount = buffers.buffers != nullptr && buffers.count > 0 ? buffers.count : 0;
    const uint32_t targetCount = randomWrites.targets != nullptr && randomWrites.count > 0 ? randomWrites.count : 0;
    GfxCommandValues& values = BeginCommand();
    values.Int(textureCount)
        .Block(textures.textures, sizeof(ComputeTextureSlot) * textureCount)
        .Int(samplerCount)
        .Block(textures.samplers, sizeof(uint32_t) * samplerCount)
        .Int(bufferCount)
        .Block(buffers.buffers, sizeof(ComputeBufferSlot) * bufferCount)
        .Int(targetCount)
        .Block(randomWrites.targets, sizeof(ComputeRandomWriteSlot) * targetCount);
    WriteCommand(kGfxCmdSetComputeResources, values);
}

void GfxDeviceClient::SetComputeProgram(ComputeProgram* program)
{
    if (program == nullptr)
        return;
    if (m_Serializing)
        Record(kGfxCmdSetComputeProgram, program);
    else
        m_RealDevice->SetComputeProgram(RealProgram(program));
}

void GfxDeviceClient::DispatchComputeProgram(ComputeProgram* program, int x, int y, int z)
{
    if (program == nullptr)
        return;
    if (m_Serializing)
        Record(kGfxCmdDispatchComputeProgram, program, x, y, z);
    else
        m_RealDevice->DispatchComputeProgram(RealProgram(program), x, y, z);
}

void GfxDeviceClient::DispatchComputeProgramIndirect(ComputeProgram* program, ComputeBufferHandle arguments,
                                                    uint32_t argumentsOffset)
{
    if (program == nullptr)
        return;
    if (m_Serializing)
        Record(kGfxCmdDispatchComputeProgramIndirect, program, arguments, argumentsOffset);
    else
        m_RealDevice->DispatchComputeProgramIndirect(RealProgram(program), arguments, argumentsOffset);
}

// Geometry-less draws, stereo mode, displays, asynchronous work.

void GfxDeviceClient::DrawNullGeometry(int topology, int vertexCount, int instanceCount)
{
    if (m_Serializing)
        Record(kGfxCmdDrawNullGeometry, topology, vertexCount, instanceCount);
    else
        m_RealDevice->DrawNullGeometry(topology, vertexCount, instanceCount);
}

void GfxDeviceClient::DrawNullGeometryIndirect(int topology, ComputeBufferHandle arguments, uint32_t argumentsOffset)
{
    if (m_Serializing)
        Record(kGfxCmdDrawNullGeometryIndirect, topology, arguments, argumentsOffset);
    else
        m_RealDevice->DrawNullGeometryIndirect(topology, arguments, argumentsOffset);
}

void GfxDeviceClient::DrawNullGeometryIndexed(int topology, GfxBuffer* indexBuffer, int indexCount, int instanceCount,
                                             int baseVertex)
{
    if (m_Serializing)
        Record(kGfxCmdDrawNullGeometryIndexed, topology, indexBuffer, indexCount, instanceCount, baseVertex);
    else
        m_RealDevice->DrawNullGeometryIndexed(topology, RealBuffer(indexBuffer), indexCount, instanceCount,
                                              baseVertex);
}

void GfxDeviceClient::DrawNullGeometryIndexedIndirect(int topology, GfxBuffer* indexBuffer,
                                                     ComputeBufferHandle arguments, uint32_t argumentsOffset)
{
    if (m_Serializing)
        Record(kGfxCmdDrawNullGeometryIndexedIndirect, topology, indexBuffer, arguments, argumentsOffset);
    else
        m_RealDevice->DrawNullGeometryIndexedIndirect(topology, RealBuffer(indexBuffer), arguments,
                                                      argumentsOffset);
}

void GfxDeviceClient::SetBackBufferEye(int eye)
{
    if (m_Serializing)
        Record(kGfxCmdSetBackBufferEye, eye);
    else
        m_RealDevice->SetBackBufferEye(eye);
}

void GfxDeviceClient::InvalidateBackBufferDepthStencil(int value)
{
    if (m_Serializing)
        Record(kGfxCmdInvalidateBackBufferDepthStencil, value);
    else
        m_RealDevice->InvalidateBackBufferDepthStencil(value);
}

void GfxDeviceClient::SetStereoMode(int mode)
{
    if (GetStereoMode() == mode)
        return;
    SetStereoModeValue(mode);
    SetStateDirty();
    if (m_Serializing)
        Record(kGfxCmdSetStereoMode, mode);
    else
        m_RealDevice->SetStereoMode(mode);
}

void GfxDeviceClient::ForwardToVRModule(intptr_t first, intptr_t second)
{
    if (!m_Serializing)
    {
        m_RealDevice->ForwardToVRModule(first, second);
        return;
    }
    const int32_t record[2] = {static_cast<int32_t>(first), static_cast<int32_t>(second)};
    Record(kGfxCmdForwardToVRModule, Rec(record));
}

bool GfxDeviceClient::GetDeviceReadyFlag()
{
    return m_RealDevice->GetDeviceReadyFlag();
}

uint64_t GfxDeviceClient::GetResourceGeneration()
{
    return m_ResourceGeneration;
}

void GfxDeviceClient::SetActiveDisplay(int displayIndex)
{
    if (m_Serializing)
        Record(kGfxCmdSetActiveDisplay, displayIndex);
    else
        m_RealDevice->SetActiveDisplay(displayIndex);
}

void GfxDeviceClient::ProcessAsyncTextureUploads(int timeSliceMs, int bufferSize, TextureHandle stopAfter)
{
    if (m_Serializing)
        Record(kGfxCmdProcessAsyncTextureUploads, timeSliceMs, bufferSize, stopAfter);
    else
        m_RealDevice->ProcessAsyncTextureUploads(timeSliceMs, bufferSize, stopAfter);
}

void GfxDeviceClient::WaitForAsyncTextureUpload(TextureHandle texture, AsyncUploadRequest request, int bufferSize)
{
    if (m_Serializing)
        Record(kGfxCmdWaitForAsyncTextureUpload, texture, Rec(request), bufferSize);
    else
        m_RealDevice->WaitForAsyncTextureUpload(texture, request, bufferSize);
}

bool GfxDeviceClient::AdvancesDynamicVBOAtFrameEnd()
{
    return !GraphicsJobsOn();
}

void GfxDeviceClient::CopyRenderStateFrom(GfxDevice& other)
{
    GfxDevice::CopyRenderStateFrom(other);
    for (RenderSurfaceBase*& color : m_Colors)
        color = nullptr;
    m_Depth = nullptr;
    m_ColorCount = 0;
    if (GfxDeviceClient* client = dynamic_cast<GfxDeviceClient*>(&other))
        m_SRGBWrite = client->m_SRGBWrite;
}

// Transient records: client surface records that wrap a real surface for a while.

GfxTransientRecord* GfxDeviceClient::AllocateTransientRecord()
{
    return reinterpret_cast<GfxTransientRecord*>(AllocClientSurfaceRecord(kMemGfxDevice, false));
}

void GfxDeviceClient::FillTransientRecord(GfxTransientRecord*& out, GfxTransientRecord* source, int value)
{
    if (out == nullptr || source == nullptr)
        return;
    GfxClientSurface* surface = reinterpret_cast<GfxClientSurface*>(out);
    RenderSurfaceBase* real = reinterpret_cast<RenderSurfaceBase*>(source);
    *static_cast<RenderSurfaceBase*>(surface) = *real;
    surface->real = real;
    surface->wrappedValue = value;
    surface->usage = 0;
}

void GfxDeviceClient::ReleaseTransientRecord(GfxTransientRecord*& record)
{
    FreeClientSurfaceRecord(reinterpret_cast<GfxClientSurface*>(record), kMemGfxDevice);
    record = nullptr;
}

DynamicVBO* GfxDeviceClient::CreateDynamicVBO()
{
    return new ThreadedDynamicVBO(*this);
}

// Render targets and passes.

void GfxDeviceClient::SetRenderTargetsImpl(const RenderTargetSetup& setup)
{
    const int count = setup.colorCount < 0 ? 0 : (setup.colorCount > 8 ? 8 : setup.colorCount);
    if (IsStatsGathering())
    {
        for (int i = 0; i < 8; ++i)
            if (m_Colors[i] != nullptr && ClientSurface(m_Colors[i])->usage != 0 &&
                !(i < count && setup.color[i] == m_Colors[i]))
                ClientSurface(m_Colors[i])->usage = 3;
        if (m_Depth != nullptr && ClientSurface(m_Depth)->usage != 0 && setup.depth != m_Depth)
            ClientSurface(m_Depth)->usage = 3;
    }
    for (int i = 0; i < 8; ++i)
        m_Colors[i] = i < count ? setup.color[i] : nullptr;
    m_Depth = setup.depth;
    m_ColorCount = count;
    RenderSurfaceBase* first = setup.color[0];
    if (first != nullptr && !first->backBuffer && setup.depth != nullptr &&
        (first->width != setup.depth->width || first->height != setup.depth->height))
        ErrorString("Dimensions of color surface does not match dimensions of depth surface");
    if (m_Serializing)
    {
        static_assert(sizeof(RenderTargetSetup) == 112, "the render-target record");
        Record(kGfxCmdSetRenderTargets, Rec(setup));
        return;
    }
    m_RealDevice->SetRenderTargets(TranslateRenderTargetSetup(setup, *m_RealDevice));
}

// Render passes: GfxDeviceClientRenderPasses.cpp.

// Display lists.

bool GfxDeviceClient::BeginRecording()
{
    if (m_RecordingDepth > 0)
    {
        ErrorString("GfxDevice: a display list is already being recorded");
        return false;
    }
    RecordingContext& previous = *m_CurrentContext;
    ++m_RecordingDepth;
    SetRecordingDisplayList(true);
    RecordingContext& context = m_Contexts[1];
    for (int stage = 0; stage < kGfxShaderStageCount; ++stage)
        context.stageActive[stage] = previous.stageActive[stage];
    context.shadersWereSet = false;
    context.stencilRef = 0;
    context.recordingInvalid = false;
    m_CurrentContext = &context;
    m_CurrentStream = context.stream;
    m_Serializing = true;
    return true;
}

bool GfxDeviceClient::EndRecording(GfxDisplayList** displayList, const ShaderPropertySheet* properties)
{
    if (displayList != nullptr)
        *displayList = nullptr;
    if (m_RecordingDepth == 0)
    {
        ErrorString("GfxDevice: no display list is being recorded");
        return false;
    }
    RecordingContext& context = m_Contexts[1];
    WriteCommand(kGfxCmdEndDisplayList, BeginCommand());
    DisplayListContents contents;
    contents.bytes = context.stream->GetReadBufferData();
    contents.size = context.stream->GetCurrentSize();
    contents.patches = &context.patches;
    contents.shadersSet = context.shadersWereSet;
    contents.stageActive = context.stageActive;
    contents.stencilRef = context.stencilRef;
    contents.waitCommands = context.waitCommands;
    ThreadedDisplayList* list = ThreadedDisplayList::Create(*this, contents);
    for (ThreadSharedObject* object : context.heldReferences)
        list->HoldReference(object);
    context.heldReferences.clear();
    const bool invalid = context.recordingInvalid;
    ResetRecordingContext(context);

    --m_RecordingDepth;
    SetRecordingDisplayList(m_RecordingDepth != 0);
    m_Serializing = m_RecordingDepth != 0 || (m_Threaded && m_OwnershipDepth == 0);
    m_CurrentContext = &m_Contexts[0];
    m_CurrentStream = m_Contexts[0].stream;

    list->Call(properties);
    if (invalid || displayList == nullptr)
    {
        list->Release();
        return !invalid;
    }
    *displayList = list;
    return true;
}

void GfxDeviceClient::DisplayListWritten(ThreadedDisplayList& list)
{
    if (IsRecordingIntoList())
    {
        // The recorded call runs at every call of the recording: the new list keeps the reference.
        m_Contexts[1].heldReferences.push_back(&list);
        m_Contexts[1].waitCommands += list.GetWaitCommands();
        return;
    }
    // The render thread signals after every such command of the list; the waits pair them up.
    if (m_CurrentStream == GetLiveStream())
        for (uint32_t i = 0; i < list.GetWaitCommands(); ++i)
            WaitForWorker();
}

void GfxDeviceClient::ExecuteDisplayListDirect(ThreadedDisplayList& list)
{
    if (m_Worker == nullptr)
    {
        ErrorString("GfxDevice: a display list cannot be executed without the worker");
        return;
    }
    m_Worker->ExecuteDisplayList(list);
    // With a render thread the worker signals its commands the main thread waits for, also
    // when the main thread runs them: the waits take those signals back.
    if (m_Threaded)
        for (uint32_t i = 0; i < list.GetWaitCommands(); ++i)
            WaitForWorker();
}

void GfxDeviceClient::SetShaderStagesActive(const bool* stageActive)
{
    for (int stage = 0; stage < kGfxShaderStageCount; ++stage)
        m_CurrentContext->stageActive[stage] = stageActive[stage];
}


// The slots whose base body runs on the client: they call client slots where they call slots.

void GfxDeviceClient::SetActiveTier(int tier)
{
    return GfxDevice::SetActiveTier(tier);
}

void GfxDeviceClient::SetWorldMatrixAndType(const Matrix4x4f& matrix, int transformType)
{
    return GfxDevice::SetWorldMatrixAndType(matrix, transformType);
}

void GfxDeviceClient::GetStereoMatrix(int eye, int type, Matrix4x4f& out)
{
    return GfxDevice::GetStereoMatrix(eye, type, out);
}

const Matrix4x4f& GfxDeviceClient::GetWorldViewMatrix()
{
    return GfxDevice::GetWorldViewMatrix();
}

const Matrix4x4f& GfxDeviceClient::GetWorldMatrix()
{
    return GfxDevice::GetWorldMatrix();
}

const Matrix4x4f& GfxDeviceClient::GetViewMatrix()
{
    return GfxDevice::GetViewMatrix();
}

const Matrix4x4f& GfxDeviceClient::GetProjectionMatrix()
{
    return GfxDevice::GetProjectionMatrix();
}

const Matrix4x4f& GfxDeviceClient::GetDeviceProjectionMatrix()
{
    return GfxDevice::GetDeviceProjectionMatrix();
}

void GfxDeviceClient::CalculateDeviceProjectionMatrix(Matrix4x4f& matrix, bool glClipSpace, bool invertY)
{
    return GfxDevice::CalculateDeviceProjectionMatrix(matrix, glClipSpace, invertY);
}

RectInt GfxDeviceClient::GetNonStereoViewport()
{
    return GfxDevice::GetNonStereoViewport();
}

void GfxDeviceClient::WaitForRecordedRenderJobs()
{
    return GfxDevice::WaitForRecordedRenderJobs();
}

void GfxDeviceClient::SkinOnGPUWithComputeShader(ComputeBufferHandle sourceVertices, ComputeBufferHandle skinWeights, ComputeBufferHandle bones, ComputeBufferHandle destination, int vertexCount, int bonesPerVertex, uint32_t channelMask)
{
    return GfxDevice::SkinOnGPUWithComputeShader(sourceVertices, skinWeights, bones, destination, vertexCount, bonesPerVertex, channelMask);
}

RenderSurfaceBase* GfxDeviceClient::CreateRenderColorSurface(TextureHandle texture, int width, int height, int samples, int depth, int dimension, int colorFormat, uint32_t createFlags)
{
    return GfxDevice::CreateRenderColorSurface(texture, width, height, samples, depth, dimension, colorFormat, createFlags);
}

RenderSurfaceBase* GfxDeviceClient::CreateRenderDepthSurface(TextureHandle texture, int width, int height, int samples, int depth, int dimension, int depthFormat, uint32_t createFlags)
{
    return GfxDevice::CreateRenderDepthSurface(texture, width, height, samples, depth, dimension, depthFormat, createFlags);
}

void GfxDeviceClient::DestroyRenderSurface(RenderSurfaceBase*& surface)
{
    return GfxDevice::DestroyRenderSurface(surface);
}

int GfxDeviceClient::GetActiveRenderTargets(RenderSurfaceBase** colors, RenderSurfaceBase*& depth)
{
    return GfxDevice::GetActiveRenderTargets(colors, depth);
}

RenderSurfaceBase* GfxDeviceClient::GetBackBufferColorSurface()
{
    return GfxDevice::GetBackBufferColorSurface();
}

RenderSurfaceBase* GfxDeviceClient::GetBackBufferDepthSurface()
{
    return GfxDevice::GetBackBufferDepthSurface();
}

TextureHandle GfxDeviceClient::CreateTextureID()
{
    return GfxDevice::CreateTextureID();
}

void GfxDeviceClient::FreeTextureID(TextureHandle texture)
{
    return GfxDevice::FreeTextureID(texture);
}

void GfxDeviceClient::AfterDrawCall()
{
    return GfxDevice::AfterDrawCall();
}

void GfxDeviceClient::GetGlobalDepthBias(float& bias, float& slopeBias)
{
    return GfxDevice::GetGlobalDepthBias(bias, slopeBias);
}

void GfxDeviceClient::SetBatchingMode(int mode)
{
    return GfxDevice::SetBatchingMode(mode);
}

void GfxDeviceClient::NotifyComputeDispatch(ComputeShader* shader, int kernel, int x, int y, int z)
{
    return GfxDevice::NotifyComputeDispatch(shader, kernel, x, y, z);
}

ComputeBufferHandle GfxDeviceClient::CreateComputeBufferID()
{
    return GfxDevice::CreateComputeBufferID();
}

void GfxDeviceClient::FreeComputeBufferID(ComputeBufferHandle buffer)
{
    return GfxDevice::FreeComputeBufferID(buffer);
}

void GfxDeviceClient::SetComputeUniform(ComputeProgram* program, const ComputeProgramParam& param, int byteSize, const void* data)
{
    return GfxDevice::SetComputeUniform(program, param, byteSize, data);
}

int GfxDeviceClient::GetDeviceQueryValue()
{
    return GfxDevice::GetDeviceQueryValue();
}

bool GfxDeviceClient::UsesGraphicsJobs()
{
    return GfxDevice::UsesGraphicsJobs();
}

void GfxDeviceClient::SaveRenderState(GfxRenderStateSnapshot& snapshot)
{
    return GfxDevice::SaveRenderState(snapshot);
}

void GfxDeviceClient::RestoreRenderState(const GfxRenderStateSnapshot& snapshot)
{
    return GfxDevice::RestoreRenderState(snapshot);
}

void GfxDeviceClient::ExecuteAsyncCommand(int count, GfxDeviceAsyncCommand::Function function, GfxDeviceAsyncCommand::ArgScratch** scratches, void* userData, const JobTicket& dependency)
{
    return GfxDevice::ExecuteAsyncCommand(count, function, scratches, userData, dependency);
}
