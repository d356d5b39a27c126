#pragma once
// GfxDeviceClient: the main-thread device that stands in front of one real device (the OpenGL
// ES or Metal back end) when rendering goes through the render-thread machinery. Every slot
// either calls the real device at once, writes its command (GfxCommandTable.h) into the
// current command stream, or answers from state the client keeps itself, so that queries never
// wait for the render thread. The members of the forwarded commands (GfxCommandTable.h) are
// generated from the slot list and the command table; the others are written by hand, one file
// per concern.
//
// Modes, fixed at creation (CreateGfxDevice.h):
// - threaded: a live ring stream exists and the render thread owns the real device; the main
//   thread only records (except while it has taken the device with AcquireThreadOwnership);
// - not threaded: no live stream; operations reach the real device on the calling thread,
//   except the ones a display-list recording captures while BeginRecording is open.
// IsSerializing says which way a recording operation goes right now.
//
// Threads: the client is used by the main thread, which is the live stream's only writer.
// CreateGpuProgram, CreateTextureID / FreeTextureID and CreateComputeBufferID /
// FreeComputeBufferID may also be called from other threads. The render-thread side (the
// worker, or a test reading the live stream in its place) reads the stream with
// GfxCommandReader and answers through GetWorkerLink: it signals the completion semaphore once
// after every command marked wait in the table, the present semaphore after a present whose
// payload asks for it, the fence semaphore per CPU fence, and serves the GPU-program requests.
//
// Ownership: state records (GfxClientStateRecord) live as long as the client. Proxies and the
// client's own records live until their delete command has run (on the render thread when
// threaded). Objects named by a command must stay alive until that command has been executed.
// Without a worker object the client owns the real device and destroys it with itself.
//
// How proxies plug in (ThreadedBuffer, ThreadedGPUSkinPoseBuffer, ThreadedVertexDeclaration,
// ThreadedDynamicVBO): a proxy is created by the client's create slot under the GfxThread label
// and handed to the caller. A proxy operation that must reach the real object asks
// IsSerializing(): when it is set, it writes its command with WriteCommand (which writes into
// the current stream, submits and waits as the table marks the command) or writes items
// directly into GetCurrentStream() followed by SubmitCommands(); when it is clear, it calls
// GetRealDevice() at once and keeps the real object in the proxy. The render thread fills the
// proxy's real field when it executes the creating command.
//
// Failure: nothing throws; a command whose values do not match the table is logged and dropped.

#include "Runtime/Core/Allocator/MemoryLabels.h"
#include "Runtime/Core/Containers/DynamicArray.h"
#include "Runtime/Core/Containers/StlAllocator.h"
#include "Runtime/Core/Threads/CurrentThread.h"
#include "Runtime/Core/Threads/Mutex.h"
#include "Runtime/Core/Threads/Semaphore.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/GfxDevice/GpuProgram.h"
#include "Runtime/GfxDevice/StateDescKey.h"
#include "Runtime/GfxDevice/threaded/ClientConstantBuffers.h"
#include "Runtime/GfxDevice/threaded/GfxCommandStream.h"

#include <atomic>
#include <cstring>
#include <map>

class GfxDeviceWorker;
class GfxDisplayList;
class LockFreeQueue;
class ThreadSharedObject;
class ThreadedDisplayList;
class ThreadedVertexDeclarationCache;
class Thread;

// The creation flags of CreateGfxDevice and of the client.
enum GfxDeviceCreationFlags : uint32_t
{
    kGfxCreateRealDeviceFlag = 1 << 0, // handed on to the real device's factory
    kGfxCreateRealDeviceOnly = 1 << 1, // no client: the real device alone
    kGfxCreateThreaded = 1 << 2,       // the client records into a live stream for a render thread
    kGfxCreateSecondary = 1 << 3,      // a secondary device: no worker object, no start-up hooks
};

// A blend, depth, stencil or raster state as the client hands it out: the descriptor and the
// real device's state object, null until the render thread has created it. The record's address
// is the handle (the Cached...State pointer) on both threads.
template <typename Desc, typename Real> struct GfxClientStateRecord
{
    Desc desc;
    const Real* real;
};
typedef GfxClientStateRecord<BlendStateDesc, CachedBlendState> GfxClientBlendState;
typedef GfxClientStateRecord<DepthStateDesc, CachedDepthState> GfxClientDepthState;
typedef GfxClientStateRecord<StencilStateDesc, CachedStencilState> GfxClientStencilState;
typedef GfxClientStateRecord<RasterStateDesc, CachedRasterState> GfxClientRasterState;

inline GfxClientBlendState* GetClientStateRecord(const CachedBlendState* handle)
{
    return reinterpret_cast<GfxClientBlendState*>(const_cast<CachedBlendState*>(handle));
}
inline GfxClientDepthState* GetClientStateRecord(const CachedDepthState* handle)
{
    return reinterpret_cast<GfxClientDepthState*>(const_cast<CachedDepthState*>(handle));
}
inline GfxClientStencilState* GetClientStateRecord(const CachedStencilState* handle)
{
    return reinterpret_cast<GfxClientStencilState*>(const_cast<CachedStencilState*>(handle));
}
inline GfxClientRasterState* GetClientStateRecord(const CachedRasterState* handle)
{
    return reinterpret_cast<GfxClientRasterState*>(const_cast<CachedRasterState*>(handle));
}

// A compute program as the client hands it out: the real program, null until created. The
// render thread frees the record (GfxThread) once it has destroyed the real program (10161).
struct GfxClientComputeProgram
{
    ComputeProgram* real;

    static GfxClientComputeProgram* Create();
    static void Destroy(ComputeProgram* handle);
    static GfxClientComputeProgram* FromHandle(ComputeProgram* handle)
    {
        return reinterpret_cast<GfxClientComputeProgram*>(handle);
    }
};

// A GPU program created for a thread that does not own the real device: the render thread
// creates the program when it meets command 10185 and signals done.
struct GpuProgramRequest
{
    GpuProgramRequest() : programType(0), source(kMemTempJobAlloc), output(nullptr), result(nullptr) {}

    int32_t programType;
    dynamic_array<char> source;
    GpuProgramCreationOutput* output;
    GpuProgram** result;
    Semaphore done;

    // Under TempJobAlloc, the source copied, the semaphore at count 0.
    static GpuProgramRequest* Create(int programType, const core::string& source, GpuProgramCreationOutput& output,
                                     GpuProgram** result);
    static void Destroy(GpuProgramRequest* request);
    // Runs the request on the device that owns the real device, stores the result, signals.
    void Serve(GfxDevice& realDevice);
};

// What the render-thread side shares with the client in threaded mode.
struct GfxWorkerLink
{
    GfxWorkerLink();
    ~GfxWorkerLink();
    GfxWorkerLink(const GfxWorkerLink&) = delete;
    GfxWorkerLink& operator=(const GfxWorkerLink&) = delete;

    Semaphore completion; // once after each command marked wait
    Semaphore present;    // after a present whose payload's first byte is 1
    Semaphore fence;      // once per CPU fence passed
    std::atomic<uint32_t> passedFence;
    Mutex statsMutex;
    GfxDeviceStats statsSnapshot;

    // GPU-program requests, any thread to the render thread.
    void PushRequest(GpuProgramRequest* request);
    GpuProgramRequest* PopRequest();
    // Serves every queued request on the real device (the render thread, at command 10185).
    void ServeRequests(GfxDevice& realDevice);
    // Answers every queued request with no program, so that no asking thread waits for good.
    void FailRequests();

    // The render thread stopped reading the live stream: every wait on the three semaphores
    // returns from then on.
    void Stop();
    bool IsStopped() const { return stopped.load(std::memory_order_acquire); }
    // Waits for one signal of a semaphore of the link, unless the render thread has stopped.
    void Wait(Semaphore& semaphore)
    {
        if (!IsStopped())
            semaphore.WaitForSignal();
    }
    std::atomic<bool> stopped;

private:
    LockFreeQueue* m_Requests;
};

class GfxDeviceClient : public GfxDevice
{
public:
    // Memory label of the device, the creation flags and the live ring's size (used when the
    // threaded flag is given). Attach the real device with SetRealDevice before use.
    GfxDeviceClient(MemoryLabel label, uint32_t flags, uint32_t liveStreamSize);
    ~GfxDeviceClient() override;

#define VIREL_GFX_CLIENT_DECLARE(slot, name, result, params, args, kind, command)                                      \
    VIREL_GFX_CLIENT_DECLARE_##kind(name, result, params)
#define VIREL_GFX_CLIENT_DECLARE_Destructor(name, result, params)
#define VIREL_GFX_CLIENT_DECLARE_Body(name, result, params) result name params override;
#define VIREL_GFX_CLIENT_DECLARE_NoOp(name, result, params) result name params override;
#define VIREL_GFX_CLIENT_DECLARE_Required(name, result, params) result name params override;
    VIREL_GFX_DEVICE_SLOTS(VIREL_GFX_CLIENT_DECLARE)
#undef VIREL_GFX_CLIENT_DECLARE
#undef VIREL_GFX_CLIENT_DECLARE_Destructor
#undef VIREL_GFX_CLIENT_DECLARE_Body
#undef VIREL_GFX_CLIENT_DECLARE_NoOp
#undef VIREL_GFX_CLIENT_DECLARE_Required

    // Display lists (ThreadedDisplayList.h): while a recording is open every operation recorded
    // while serializing goes into the recording stream, and the shader parameter values it writes
    // are noted as the list's patches. EndRecording closes it with 10125, makes the list and calls
    // it once with properties (the recorded operations are performed only then). It hands the
    // list (one reference, the caller's) to displayList and answers true, or, when the recording
    // was invalidated (programs destroyed, buffers, surfaces, surface backings or textures made
    // or ended, textures uploaded or copied, compute, debug names, and, with a render thread, CPU
    // fences and geometry jobs), drops it, hands back null and answers false: a list performs its
    // commands at every call. One recording at a time.
    virtual bool BeginRecording();
    virtual bool EndRecording(GfxDisplayList** displayList, const ShaderPropertySheet* properties);

    // The display list's side. A call written into the current stream: a recording keeps the
    // reference the call took, a threaded client waits for the list's wait commands.
    void DisplayListWritten(ThreadedDisplayList& list);
    // Executes a patched list on the calling thread, on the real device.
    void ExecuteDisplayListDirect(ThreadedDisplayList& list);
    // The shader stages a list left set answer IsShaderStageActive.
    void SetShaderStagesActive(const bool* stageActive);
    // Where commands replayed from a list store their results: their callers were answered while
    // the list was recorded, and the recording caller's own slots are gone by then.
    const void* GetReplayResultSlot() const
    {
        return &m_ReplayResults;
    }

    // Keeps the real device; copies its renderer, buffered frames and resource generation and
    // points the back-buffer records at its back-buffer surfaces. Null detaches.
    void SetRealDevice(GfxDevice* device);
    GfxDevice* GetRealDevice() const
    {
        return m_RealDevice;
    }

    uint32_t GetCreationFlags() const
    {
        return m_Flags;
    }
    bool IsThreaded() const
    {
        return m_Threaded;
    }
    bool IsSerializing() const
    {
        return m_Serializing;
    }
    int GetRecordingDepth() const
    {
        return m_RecordingDepth;
    }
    // The stream recording operations write into: the live stream, or the recording stream
    // while a display list is recorded.
    ThreadedStreamBuffer& GetCurrentStream()
    {
        return *m_CurrentStream;
    }
    ThreadedStreamBuffer* GetLiveStream() const
    {
        return m_Contexts[0].stream;
    }
    ThreadedStreamBuffer* GetRecordingStream() const
    {
        return m_Contexts[1].stream;
    }
    GfxWorkerLink* GetWorkerLink() const
    {
        return m_WorkerLink;
    }

    // Writes one command into the current stream; submits after it and waits for the render
    // thread as the table marks it. False, logged, when the values do not match the table.
    bool WriteCommand(uint32_t id, const GfxCommandValues& values, uint64_t externalLength = 0);
    // Publishes what was written so far.
    void SubmitCommands();

    // The number of state records of each kind (blend, depth, stencil, raster).
    size_t GetStateRecordCount(int kind) const;
    // The compute constant buffers handed out and not yet destroyed, by handle.
    const GfxClientConstantBufferTable& GetConstantBuffers() const
    {
        return m_ConstantBuffers;
    }

    // The render-thread side: the worker owns the real device given to it at creation and runs
    // the render thread; null for a secondary client.
    GfxDeviceWorker* GetWorker() const
    {
        return m_Worker;
    }

    // A test's stand-in for the worker on the render thread: while one is installed, a started
    // render thread runs it instead of the worker's loop. Null restores the worker.
    typedef void (*WorkerEntry)(GfxDeviceClient& client);
    static void SetWorkerEntry(WorkerEntry entry);
    static WorkerEntry GetWorkerEntry();
    // Creates the render thread "VirelGfxDeviceWorker", after the real device has let go of the
    // calling thread. False without a live stream, or with neither a stand-in nor a worker that
    // has its real device.
    bool StartWorkerThread();
    // Destroys the real device with the client (when there is no worker object to own it).
    void TakeRealDeviceOwnership();

    enum
    {
        kMaxDrawStreams = 8,
    };

private:
    template <typename Desc, typename Real>
    using StateCache =
        std::map<StateDescKey<Desc>, GfxClientStateRecord<Desc, Real>, std::less<StateDescKey<Desc>>,
                 stl_allocator<std::pair<const StateDescKey<Desc>, GfxClientStateRecord<Desc, Real>>, kMemGfxDevice>>;

    struct RecordingContext
    {
        ThreadedStreamBuffer* stream = nullptr;
        // The recorded shader parameter values a list fetches anew at every call.
        GpuProgramPatchLists patches;
        // One reference of each object an execution of the recorded commands drops (lists called
        // and shared property sheets applied while recording), handed to the new list.
        dynamic_array<ThreadSharedObject*> heldReferences{kMemGfxDevice};
        // Recorded commands after which the render thread signals completion.
        uint32_t waitCommands = 0;
        bool recordingInvalid = false;
        bool shadersWereSet = false;
        bool stageActive[6] = {};
        int32_t stencilRef = 0;
    };

    // While the base body of a recording slot runs on the client, the slots it calls in turn
    // only keep the client's copies.
    class BaseOnlyScope
    {
    public:
        explicit BaseOnlyScope(GfxDeviceClient& client) : m_Client(client), m_Saved(client.m_BaseOnly)
        {
            client.m_BaseOnly = true;
        }
        ~BaseOnlyScope() { m_Client.m_BaseOnly = m_Saved; }

    private:
        GfxDeviceClient& m_Client;
        bool m_Saved;
    };

    template <typename Desc, typename Real>
    const Real* CreateState(StateCache<Desc, Real>& cache, const Desc& desc, uint32_t command,
                            const Real* (GfxDevice::*create)(const Desc&));
    void CreateStreams(uint32_t liveStreamSize);
    void ResetRecordingContext(RecordingContext& context);
    void MarkRecordingInvalid()
    {
        m_CurrentContext->recordingInvalid = true;
    }
    bool ThreadedOrSerializing() const
    {
        return m_Threaded || m_Serializing;
    }
    bool IsStatsGathering()
    {
        return GetFrameStats().m_TimerRunning;
    }
    // Waits for the render thread's completion signal.
    void WaitForWorker();
    // After a command marked wait was written: waits for it in the live stream, or counts it in
    // a list's recording.
    void AfterWaitingCommand();
    // Whether a waiting command written now is waited for: written into the live stream with a
    // render thread to answer, so what the render thread stores for it is there once written.
    bool WaitsForWorker() const;
    GfxCommandValues& BeginCommand();
    // A forwarded command (the forwarded list of GfxCommandTable.h): records the slot's arguments
    // as the command's items, or calls the slot on the real device at once with the proxies and
    // records translated. Its generated members call it (GfxDeviceClientForwarders.cpp).
    template <uint32_t Id, auto Slot, typename... A> void Forward(const A&... arguments);
    // The client's own part of a Kept forwarded slot, before it is forwarded; false ends the call.
#define VIREL_GFX_CLIENT_KEEP(slot, name, result, params, args, kind, command)                                         \
    VIREL_GFX_PP_CAT(VIREL_GFX_CLIENT_KEEP_, VIREL_GFX_SLOT_FORWARDING(name, kind))(name, params)
#define VIREL_GFX_CLIENT_KEEP_None(name, params)
#define VIREL_GFX_CLIENT_KEEP_Plain(name, params)
#define VIREL_GFX_CLIENT_KEEP_Base(name, params)
#define VIREL_GFX_CLIENT_KEEP_Kept(name, params) bool Keep##name params;
    VIREL_GFX_DEVICE_SLOTS(VIREL_GFX_CLIENT_KEEP)
#undef VIREL_GFX_CLIENT_KEEP
#undef VIREL_GFX_CLIENT_KEEP_None
#undef VIREL_GFX_CLIENT_KEEP_Plain
#undef VIREL_GFX_CLIENT_KEEP_Base
#undef VIREL_GFX_CLIENT_KEEP_Kept
    // Writes a command whose items are the arguments in order: bool as a flag, float, pointers,
    // 32-bit integers as ints, 64-bit ones as longs, Rec(...) as a record.
    template <typename... A> bool Record(uint32_t id, const A&... arguments);
    void RecordDebugName(uint32_t id, const void* object, const char* name);
    template <typename F> void* WithOwnership(F call);
    bool IsRecordingIntoList() const
    {
        return m_RecordingDepth > 0 && m_CurrentStream == GetRecordingStream();
    }
    // The result slot a command that answers through a pointer names: the caller's, or the
    // replay slot while a list is recorded.
    template <typename T> T* ResultSlot(T& callerSlot);
    GfxBuffer* RealBuffer(GfxBuffer* buffer) const;
    RenderSurfaceBase* AllocClientSurface(bool color);
    void DeallocClientSurface(RenderSurfaceBase* surface);
    bool CreateSurfaceBacking(RenderSurfaceBase* surface, int format, uint32_t command,
                              bool (GfxDevice::*create)(RenderSurfaceBase*, int));
    void CopyHeadToReal(RenderSurfaceBase* surface);
    void CopyHeadFromReal(RenderSurfaceBase* surface);

    uint32_t m_Flags;
    GfxDevice* m_RealDevice;
    bool m_OwnsRealDevice;
    bool m_Threaded;
    bool m_Serializing;
    int32_t m_RecordingDepth;
    ThreadedStreamBuffer* m_CurrentStream;
    RecordingContext m_Contexts[2];
    RecordingContext* m_CurrentContext;
    GfxCommandValues m_Values;
    StateCache<BlendStateDesc, CachedBlendState> m_BlendStates;
    StateCache<DepthStateDesc, CachedDepthState> m_DepthStates;
    StateCache<StencilStateDesc, CachedStencilState> m_StencilStates;
    StateCache<RasterStateDesc, CachedRasterState> m_RasterStates;
    RectInt m_Viewport;
    RectInt m_ScissorRect;
    int32_t m_ScissorState; // 1 enabled, 0 disabled, -1 not yet set
    bool m_SRGBWrite;
    bool m_Wireframe;
    bool m_RandomWriteTargets;
    int32_t m_OwnershipDepth;
    uint32_t m_CPUFence;
    uint64_t m_ResourceGeneration;
    uint32_t m_PresentCount;
    bool m_PresentPending;
    bool m_BaseOnly;
    GfxWorkerLink* m_WorkerLink;
    GfxDeviceWorker* m_Worker;
    Thread* m_WorkerThread;
    // The thread that drives the client: the live stream's one writer.
    ThreadId m_WriterThread;
    // The process's shared cache of declaration proxies, one reference per client.
    ThreadedVertexDeclarationCache* m_VertexDeclarations;
    // The bound targets: colour records, their count and the depth record.
    RenderSurfaceBase* m_Colors[8];
    int32_t m_ColorCount;
    RenderSurfaceBase* m_Depth;
    // The back-buffer records, freed only once the render thread has quit.
    RenderSurfaceBase* m_RetiredBackBuffers[2];
    GfxClientConstantBufferTable m_ConstantBuffers;
    struct ReplayResults
    {
        bool flag;
        SparseTextureInfo sparseTexture;
    } m_ReplayResults;
};
