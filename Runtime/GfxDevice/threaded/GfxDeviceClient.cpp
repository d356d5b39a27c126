// The client's core: GPU-program requests and the worker link, construction and destruction,
// the render thread's start, the streams and the writing of commands, and the slots whose base
// body runs on the client. The slots themselves live with their concern: GfxDeviceClientState,
// GfxDeviceClientDraws, GfxDeviceClientSurfaces, GfxDeviceClientFrames, GfxDeviceClientImmediate,
// GfxDeviceClientCompute, GfxDeviceClientDisplayLists and GfxDeviceClientRenderPasses.

#include "Runtime/GfxDevice/threaded/GfxDeviceClient.h"

#include "Runtime/Core/Allocator/Allocation.h"
#include "Runtime/Core/Log/LogAssert.h"
#include "Runtime/Core/Threads/LockFreeQueue.h"
#include "Runtime/Core/Threads/Thread.h"
#include "Runtime/Core/Threads/ThreadSharedObject.h"
#include "Runtime/GfxDevice/threaded/ClientRenderSurfaces.h"
#include "Runtime/GfxDevice/threaded/GfxDeviceSync.h"
#include "Runtime/GfxDevice/threaded/GfxDeviceWorker.h"
#include "Runtime/GfxDevice/threaded/ThreadedBuffer.h"
#include "Runtime/GfxDevice/threaded/ThreadedDynamicVBO.h"
#include "Runtime/GfxDevice/threaded/ThreadedVertexDeclaration.h"

#include <cstring>

// GPU program requests.

GpuProgramRequest* GpuProgramRequest::Create(int programType, const core::string& source,
                                             GpuProgramCreationOutput& output, GpuProgram** result)
{
    GpuProgramRequest* request = VIREL_NEW(GpuProgramRequest, kMemTempJobAlloc)();
    request->programType = programType;
    // The text is copied into the request, so the caller's string need not outlive this call. The
    // stored copy ends in a zero: a source of 3 characters is kept as 4, and Serve takes one off
    // again.
    request->source.assign(source.c_str(), source.c_str() + source.size());
    request->source.push_back('\0');
    // Only the addresses of output and result are kept. Both must stay valid until done is
    // signalled, because Serve writes through them from whichever thread serves the request.
    request->output = &output;
    request->result = result;
    request->done.Reset();
    return request;
}

void GpuProgramRequest::Destroy(GpuProgramRequest* request)
{
    // Uses the label Create allocated with; the two must stay the same.
    VIREL_DELETE(request, kMemTempJobAlloc);
}

void GpuProgramRequest::Serve(GfxDevice& realDevice)
{
    // Drops the zero that Create appended. A request not filled by Create would have an empty
    // source, and size() - 1 would wrap around.
    const core::string text(source.data(), source.size() - 1);
    *result = realDevice.CreateGpuProgram(programType, text, *output);
    // Comes last, once *result has been written: a thread waiting on done may read the result, and
    // may destroy the request, as soon as it wakes. Nothing here may touch the request after this.
    done.Signal();
}

GfxWorkerLink::GfxWorkerLink() : passedFence(0), stopped(false), m_Requests(CreateLockFreeQueue(kMemThread)) {}

GfxWorkerLink::~GfxWorkerLink()
{
    // The queue must already be empty of requests here. The client's destructor sees to that by
    // calling FailRequests just before it deletes the link.
    DestroyLockFreeQueue(m_Requests, kMemThread);
}

void GfxWorkerLink::PushRequest(GpuProgramRequest* request)
{
    // The node is only a carrier for the pointer. PopRequest deletes it with the same label, while
    // the request itself stays with the thread that asked.
    AtomicNode* node = VIREL_NEW(AtomicNode, kMemThread)();
    node->data[0] = request;
    m_Requests->Enqueue(node);
}

// Takes the next request without blocking, or returns null when the queue is empty. ServeRequests
// and FailRequests both use that null as the end of their loop.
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
    // Runs until the queue is empty, so a request pushed while an earlier one is being served is
    // picked up in the same call.
    while (GpuProgramRequest* request = PopRequest())
        request->Serve(realDevice);
}

void GfxWorkerLink::FailRequests()
{
    // Drains the queue like ServeRequests, but answers with a null program. The result is written
    // before the signal, so a woken thread does not read a stale value.
    while (GpuProgramRequest* request = PopRequest())
    {
        *request->result = nullptr;
        request->done.Signal();
    }
}

void GfxWorkerLink::Stop()
{
    // Set before the signals below, so that a thread woken by one of them can find out that it was
    // woken by the stop and not by finished work.
    stopped.store(true, std::memory_order_release);
    // A waiter already asleep wakes; later waits see the flag.
    completion.Signal();
    present.Signal();
    fence.Signal();
    // Answers the requests queued up to this point. The client's destructor drains the queue once
    // more before the link goes.
    FailRequests();
}

// Construction and destruction.

namespace
{
// One entry for the whole process, not one for each client. While it is null, RunWorkerEntry falls
// back to the worker's own loop.
GfxDeviceClient::WorkerEntry s_WorkerEntry = nullptr;

// Runs on the new thread. A set entry takes precedence over the client's worker; with neither, the
// thread ends at once.
void* RunWorkerEntry(void* client)
{
    GfxDeviceClient* self = static_cast<GfxDeviceClient*>(client);
    if (GfxDeviceClient::WorkerEntry entry = GfxDeviceClient::GetWorkerEntry())
        entry(*self);
    else if (self->GetWorker() != nullptr)
        GfxDeviceWorker::ThreadEntry(self->GetWorker());
    return nullptr;
}
} // namespace

void GfxDeviceClient::SetWorkerEntry(WorkerEntry entry)
{
    // Must be set before StartWorkerThread, which checks it to decide whether a thread can start
    // and whose new thread then reads it again.
    s_WorkerEntry = entry;
}

GfxDeviceClient::WorkerEntry GfxDeviceClient::GetWorkerEntry()
{
    return s_WorkerEntry;
}

GfxDeviceClient::GfxDeviceClient(MemoryLabel label, uint32_t flags, uint32_t liveStreamSize)
    : GfxDevice(label), m_Flags(flags), m_RealDevice(nullptr), m_OwnsRealDevice(false),
      m_Threaded((flags & kGfxCreateThreaded) != 0), m_Serializing(false), m_RecordingDepth(0),
      m_CurrentStream(nullptr), m_CurrentContext(&m_Contexts[0]),
      m_Values(kMemGfxThread), m_Viewport{0, 0, 0, 0}, m_ScissorRect{0, 0, 0, 0}, m_ScissorState(-1),
      m_SRGBWrite(false), m_Wireframe(false), m_RandomWriteTargets(false), m_OwnershipDepth(0), m_CPUFence(0),
      m_ResourceGeneration(0), m_PresentCount(0), m_PresentPending(false), m_BaseOnly(false), m_WorkerLink(nullptr),
      m_Worker(nullptr), m_WorkerThread(nullptr), m_ColorCount(1), m_Depth(nullptr),
      m_ConstantBuffers(kMemGfxThread), m_ReplayResults{}
{
    // The constructing thread counts as the stream's writer from here on. WaitForWorker submits
    // pending commands only when it is called on this thread.
    m_WriterThread = CurrentThread::GetID();
    for (RenderSurfaceBase*& color : m_Colors)
        color = nullptr;
    m_RetiredBackBuffers[0] = m_RetiredBackBuffers[1] = nullptr;
    // Must precede the link and the worker: it clears m_Threaded when the live stream cannot be
    // made, and the worker is constructed with that stream.
    CreateStreams(liveStreamSize);
    if (m_Threaded)
        m_WorkerLink = VIREL_NEW(GfxWorkerLink, kMemGfxThread)();
    // A secondary client gets no worker of its own. For a client that runs direct, the link passed
    // here is null.
    if ((m_Flags & kGfxCreateSecondary) == 0)
        m_Worker = new GfxDeviceWorker(GetLiveStream(), m_WorkerLink);
    SetStateDirty();
    // The two back-buffer records are the client's own; their real pointers follow the real
    // device (SetRealDevice).
    GfxClientSurface color;
    GfxClientSurface depth;
    // Zeroing leaves the real pointers null and the sizes at 0 x 0. SetRealDevice takes that zero
    // size as the sign that nobody has sized the record yet.
    std::memset(static_cast<void*>(&color), 0, sizeof(color));
    std::memset(static_cast<void*>(&depth), 0, sizeof(depth));
    color.samples = depth.samples = 1;
    color.dim = depth.dim = 2;
    color.colorSurface = 1;
    // Names the base explicitly, so the base's body runs here and no client override is involved
    // while the client is still being built.
    GfxDevice::SetBackBufferSurfaces(&color, &depth);
    // Reads m_Threaded only now, after CreateStreams may have cleared it, so a client that fell
    // back to running direct does not serialize.
    m_Serializing = m_Threaded;
    m_VertexDeclarations = &AcquireVertexDeclarationCacheRef();
}

// The order matters throughout: resources are released while commands can still be written, then
// the render thread is told to quit and is joined, and only after that are the streams, the worker
// and the link it works with freed.
GfxDeviceClient::~GfxDeviceClient()
{
    // Jobs the real device's tracker ran for the not-threaded client mapped the client's proxies;
    // they are finished through the client before its resources go.
    if (!m_Threaded && m_RealDevice != nullptr)
        m_RealDevice->GetGeometryJobTracker().SyncAllGeometryJobs(*this);
    // Comes before the quit command, so anything this writes to the live stream is still executed.
    ReleaseDeviceResources();
    if (m_Threaded && GetLiveStream() != nullptr && m_RealDevice != nullptr)
    {
        // The render thread executes what is still queued, then quits and signals.
        m_CurrentStream = GetLiveStream();
        // QuitWorker carries the submit and wait marks, so this call blocks until the worker
        // signals. The wait happens only on the live stream, which is why m_CurrentStream is set
        // to it first: on a display list's stream the command would merely be counted.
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
        // Before the stream is destroyed, since this resets the list's stream and releases the
        // objects the context holds references to.
        ResetRecordingContext(context);
        if (context.stream != nullptr)
            DestroyGfxCommandStream(context.stream);
        context.stream = nullptr;
    }
    // It may still point at one of the streams just destroyed.
    m_CurrentStream = nullptr;
    // The worker destroys the real device it owns, here on the main thread.
    delete m_Worker;
    m_Worker = nullptr;
    // The link outlives the worker, which was constructed with a pointer to it.
    if (m_WorkerLink != nullptr)
    {
        // Requests nobody served are answered with no program, so no asking thread waits for good.
        m_WorkerLink->FailRequests();
        VIREL_DELETE(m_WorkerLink, kMemGfxThread);
    }
    m_WorkerLink = nullptr;
    // Only for a device handed over through TakeRealDeviceOwnership; otherwise the client just
    // forgets the pointer.
    if (m_OwnsRealDevice && m_RealDevice != nullptr)
        GfxDeviceWorker::DestroyRealDevice(m_RealDevice);
    m_RealDevice = nullptr;
}

// Returns false, with no thread left behind, when the client runs direct, when there is neither a
// set entry nor a worker with a real device, when a thread already exists, or when the thread
// fails to start.
bool GfxDeviceClient::StartWorkerThread()
{
    const bool workerReady = m_Worker != nullptr && m_Worker->GetRealDevicePointer() != nullptr;
    if (!m_Threaded || (s_WorkerEntry == nullptr && !workerReady) || m_WorkerThread != nullptr)
        return false;
    m_WorkerThread = new Thread();
    m_WorkerThread->SetName("VirelGfxDeviceWorker");
    // Must come before Run: this thread gives the device up before the render thread can begin to
    // use it.
    if (m_RealDevice != nullptr)
        m_RealDevice->ReleaseThreadOwnership();
    // Without a worker, as in a secondary client driven by a set entry, the thread gets the
    // highest priority and processor -1.
    m_WorkerThread->SetPriority(m_Worker != nullptr ? m_Worker->GetThreadPriority() : int(kHighestPriority));
    const int processor = m_Worker != nullptr ? m_Worker->GetThreadProcessor() : -1;
    if (!m_WorkerThread->Run(&RunWorkerEntry, this, 0x40000, processor))
    {
        // Clearing the pointer lets a later call try again, and keeps the destructor from waiting
        // for a thread that never ran.
        delete m_WorkerThread;
        m_WorkerThread = nullptr;
        return false;
    }
    return true;
}

// Context 0 holds the live stream, which exists only for a threaded client; context 1 holds a
// growable stream for display lists and is made in either case. For a direct client context 0
// keeps a null stream, and WriteCommand then returns false.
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
        // The flag is cleared along with the member, so that code testing either one gets the same
        // answer.
        m_Threaded = false;
        m_Flags &= ~kGfxCreateThreaded;
    }
    m_CurrentContext = &m_Contexts[0];
    m_CurrentStream = m_Contexts[0].stream;
}

// Makes the client report the properties of the given device, or those of a null renderer with one
// buffered frame when device is null. The back-buffer records stay the same objects; only what
// their real pointers name changes.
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
    // A copy, which GetResourceGeneration returns later without calling the real device.
    m_ResourceGeneration = device->GetResourceGeneration();
    color->real = device->GetBackBufferColorSurface();
    depth->real = device->GetBackBufferDepthSurface();
    // Until the display hands the client its surfaces, the client's records take the size of
    // the real device's own back buffer: what sizes itself by the back buffer (a screen grab)
    // reads the records on this thread.
    for (GfxClientSurface* record : {color, depth})
        if (record->width == 0 && record->height == 0 && record->real != nullptr)
        {
            // Reached only when both sizes are 0. A 0 x 0 record over a real 1920 x 1080 surface
            // becomes 1920 x 1080, while a record that already has a width keeps its own size.
            record->width = record->real->width;
            record->height = record->real->height;
        }
}

void GfxDeviceClient::TakeRealDeviceOwnership()
{
    m_OwnsRealDevice = true;
}

// The client has a single value list, and this empties it. A command's values must therefore be
// written before the next BeginCommand, and a reference kept from an earlier call sees the new
// command's values.
GfxCommandValues& GfxDeviceClient::BeginCommand()
{
    m_Values.Clear();
    return m_Values;
}

// Returns false when there is no stream or the command was not written; no wait takes place then,
// since nothing would ever signal its completion.
bool GfxDeviceClient::WriteCommand(uint32_t id, const GfxCommandValues& values, uint64_t externalLength)
{
    if (m_CurrentStream == nullptr)
        return false;
    if (!WriteGfxCommand(*m_CurrentStream, id, values, externalLength))
        return false;
    // The table decides whether the call blocks. CreateColorSurfaceBacking is marked submit and
    // wait, so it goes on to AfterWaitingCommand; SetViewport has no marks and returns at once.
    if ((FindGfxCommand(id)->marks & kGfxCmdWait) != 0)
        AfterWaitingCommand();
    return true;
}

// On the live stream this blocks until the render thread is done. A command recorded into a
// display list has not run yet, so waiting now could not end; it is counted in the list's context
// instead.
void GfxDeviceClient::AfterWaitingCommand()
{
    if (m_CurrentStream == GetLiveStream())
        WaitForWorker();
    else if (IsRecordingIntoList())
        ++m_Contexts[1].waitCommands;
}

void GfxDeviceClient::SubmitCommands()
{
    // Acts on the current stream, which is a display list's stream while one is being recorded,
    // and does nothing for a client without a stream.
    if (m_CurrentStream != nullptr)
        m_CurrentStream->WriteSubmitData();
}

void GfxDeviceClient::WaitForWorker()
{
    // Without a link, or for a secondary client, no completion would arrive here, so the call
    // returns at once.
    if (m_WorkerLink == nullptr || (m_Flags & kGfxCreateSecondary) != 0)
        return;
    // What the render thread is waited for may sit behind a batch it cannot see yet.
    if (GetLiveStream() != nullptr && pthread_equal(CurrentThread::GetID(), m_WriterThread) != 0)
        GetLiveStream()->WriteSubmitData();
    // Other threads may get here too, but they skip the submit above: only the writer thread may
    // touch the stream's writing end.
    m_WorkerLink->Wait(m_WorkerLink->completion);
}

bool GfxDeviceClient::WaitsForWorker() const
{
    // The same conditions under which a waiting command really blocks. It is false while recording
    // into a list, and false for a direct client, whose link is null.
    return m_CurrentStream == GetLiveStream() && m_WorkerLink != nullptr && (m_Flags & kGfxCreateSecondary) == 0;
}

size_t GfxDeviceClient::GetStateRecordCount(int kind) const
{
    // Kinds 0 to 3 are blend, depth, stencil and raster states, in that order; other values count
    // as empty.
    switch (kind)
    {
    case 0:
        return m_BlendStates.size();
    case 1:
        return m_DepthStates.size();
    case 2:
        return m_StencilStates.size();
    case 3:
        return m_RasterStates.size();
    default:
        return 0;
    }
}

void GfxDeviceClient::ResetRecordingContext(RecordingContext& context)
{
    // Only the display list's stream is rewound. The live stream is shared with the render thread,
    // which may not have read all of it.
    if (&context == &m_Contexts[1] && context.stream != nullptr)
        context.stream->Reset();
    for (int kind = 0; kind < kPatchKindCount; ++kind)
    {
        context.patches.patches[kind].clear();
        // The total belongs to the patch list cleared above; left standing, it would count values
        // of patches that are gone.
        context.patches.valueTotals[kind] = 0;
    }
    // Gives back the references the recording held. Clearing the list right after keeps a second
    // reset, such as the destructor's, from releasing them twice.
    for (ThreadSharedObject* object : context.heldReferences)
        object->Release();
    context.heldReferences.clear();
    context.waitCommands = 0;
    // From here down the flags return to their starting values, so that the next recording
    // inherits nothing from the previous one.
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
    // Uses the label that DeallocClientSurface frees with; change both together.
    return AllocClientSurfaceRecord(kMemGfxThread, color);
}

void GfxDeviceClient::DeallocClientSurface(RenderSurfaceBase* surface)
{
    FreeClientSurfaceRecord(surface, kMemGfxThread);
}

void GfxDeviceClient::BeforePluginCallback() {}

void GfxDeviceClient::AfterPluginCallback() {}

int GfxDeviceClient::GetContextLevel()
{
    // Answers 0 until there is a real device, unlike the queries below, which need one.
    return m_RealDevice != nullptr ? m_RealDevice->GetContextLevel() : 0;
}

int GfxDeviceClient::GetRenderJobCount(int nodeCount)
{
    // Needs a real device set beforehand. The call goes straight to it on the calling thread and
    // is not queued behind commands already in the stream.
    return m_RealDevice->GetRenderJobCount(nodeCount);
}

int GfxDeviceClient::GetMinRenderNodesPerJob()
{
    return m_RealDevice->GetMinRenderNodesPerJob();
}

void GfxDeviceClient::ReloadResources() {}

// Plug-in callbacks, render jobs, defaults and resources.

int GfxDeviceClient::GetDefaultRenderTextureFormat()
{
    // This and the next two queries also call the real device directly, so SetRealDevice must have
    // been given one first.
    return m_RealDevice->GetDefaultRenderTextureFormat();
}

int GfxDeviceClient::GetDefaultHDRRenderTextureFormat()
{
    return m_RealDevice->GetDefaultHDRRenderTextureFormat();
}

bool GfxDeviceClient::GetDeviceReadyFlag()
{
    return m_RealDevice->GetDeviceReadyFlag();
}

uint64_t GfxDeviceClient::GetResourceGeneration()
{
    return m_ResourceGeneration;
}

void GfxDeviceClient::CopyRenderStateFrom(GfxDevice& other)
{
    GfxDevice::CopyRenderStateFrom(other);
    // The render targets are not taken over from the other device: the client is left with no
    // colours and no depth until targets are set again.
    for (RenderSurfaceBase*& color : m_Colors)
        color = nullptr;
    m_Depth = nullptr;
    m_ColorCount = 0;
    // The sRGB write state is the client class's own member, so it can be copied only from another
    // client; with any other device this client keeps its current value.
    if (GfxDeviceClient* client = dynamic_cast<GfxDeviceClient*>(&other))
        m_SRGBWrite = client->m_SRGBWrite;
}

DynamicVBO* GfxDeviceClient::CreateDynamicVBO()
{
    // The new object is tied to this client by reference, so the client must outlive it.
    return new ThreadedDynamicVBO(*this);
}

// The slots whose base body runs on the client: they call client slots where they call slots.

void GfxDeviceClient::SetActiveTier(int tier)
{
    // The GfxDevice:: prefix is essential here and in the members below: without it the call would
    // dispatch back to this override and recurse without end.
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

void GfxDeviceClient::SkinOnGPUWithComputeShader(ComputeBufferHandle sourceVertices, ComputeBufferHandle skinWeights,
                                                 ComputeBufferHandle bones, ComputeBufferHandle destination,
                                                 int vertexCount, int bonesPerVertex, uint32_t channelMask)
{
    return GfxDevice::SkinOnGPUWithComputeShader(sourceVertices, skinWeights, bones, destination, vertexCount,
                                                 bonesPerVertex, channelMask);
}

RenderSurfaceBase* GfxDeviceClient::CreateRenderColorSurface(TextureHandle texture, int width, int height, int samples,
                                                             int depth, int dimension, int colorFormat,
                                                             uint32_t createFlags)
{
    return GfxDevice::CreateRenderColorSurface(texture, width, height, samples, depth, dimension, colorFormat,
                                               createFlags);
}

RenderSurfaceBase* GfxDeviceClient::CreateRenderDepthSurface(TextureHandle texture, int width, int height, int samples,
                                                             int depth, int dimension, int depthFormat,
                                                             uint32_t createFlags)
{
    return GfxDevice::CreateRenderDepthSurface(texture, width, height, samples, depth, dimension, depthFormat,
                                               createFlags);
}

void GfxDeviceClient::DestroyRenderSurface(RenderSurfaceBase*& surface)
{
    // The pointer is passed by reference, so the base works on the caller's own variable and not
    // on a copy.
    return GfxDevice::DestroyRenderSurface(surface);
}

int GfxDeviceClient::GetActiveRenderTargets(RenderSurfaceBase** colors, RenderSurfaceBase*& depth)
{
    return GfxDevice::GetActiveRenderTargets(colors, depth);
}

RenderSurfaceBase* GfxDeviceClient::GetBackBufferColorSurface()
{
    // Yields the client's record, not the real device's surface; SetRealDevice links the two
    // through the record's real pointer.
    return GfxDevice::GetBackBufferColorSurface();
}

RenderSurfaceBase* GfxDeviceClient::GetBackBufferDepthSurface()
{
    return GfxDevice::GetBackBufferDepthSurface();
}

TextureHandle GfxDeviceClient::CreateTextureID()
{
    // The id comes from the base on the calling thread, so the caller has it at once without
    // waiting for the render thread.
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

int GfxDeviceClient::GetDeviceQueryValue()
{
    // Answered by the base on the client, as is UsesGraphicsJobs below; neither asks m_RealDevice,
    // unlike GetDeviceReadyFlag.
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
    // Slots the base calls while restoring are this client's, so those changes take the same path
    // as calls made by the renderer.
    return GfxDevice::RestoreRenderState(snapshot);
}

void GfxDeviceClient::ExecuteAsyncCommand(int count, GfxDeviceAsyncCommand::Function function,
                                          GfxDeviceAsyncCommand::ArgScratch** scratches, void* userData,
                                          const JobTicket& dependency)
{
    return GfxDevice::ExecuteAsyncCommand(count, function, scratches, userData, dependency);
}
