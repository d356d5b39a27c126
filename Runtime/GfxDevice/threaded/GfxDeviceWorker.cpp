/*
 * Reads the client's commands from a stream on the render thread and replays them on the real
 * device. ThreadEntry takes the device and enters RunLoop, which calls ExecuteCommand until it
 * reports the end; ExecuteCommand looks the id up in a table built once from the handler groups,
 * unpacks the items and calls the handler. Handlers swap the client's proxies for real objects
 * before calling the device, and send results back through pointers in the command, followed by a
 * semaphore signal. An unknown command on the live stream ends execution for good, and the thread
 * then drains bytes until told to end.
 */
#include "Runtime/GfxDevice/threaded/GfxDeviceWorker.h"

#include "Kits/Metal/AutoreleasePool.h"
#include "Runtime/Core/Allocator/Allocation.h"
#include "Runtime/Core/Log/LogAssert.h"
#include "Runtime/Core/Threads/Thread.h"
#include "Runtime/GfxDevice/BatchGeometry.h"
#include "Runtime/GfxDevice/DynamicVBO.h"
#include "Runtime/GfxDevice/GPUSkinning.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/GfxDevice/GfxDeviceSharedRecords.h"
#include "Runtime/GfxDevice/GfxTextureParams.h"
#include "Runtime/GfxDevice/GpuProgram.h"
#include "Runtime/GfxDevice/ShaderPropertySheet.h"
#include "Runtime/GfxDevice/threaded/GfxCommandEntries.h"
#include "Runtime/GfxDevice/threaded/ClientRenderSurfaces.h"
#include "Runtime/GfxDevice/threaded/GfxDeviceClient.h"
#include "Runtime/GfxDevice/threaded/GfxDeviceSync.h"
#include "Runtime/GfxDevice/threaded/ThreadedBuffer.h"
#include "Runtime/GfxDevice/threaded/ThreadedVertexDeclaration.h"

#include <cstring>

// The render thread's own state: the worker it runs, and its time asleep on the live stream.
namespace
{
// Set by ThreadEntry while its loop runs. The stream's sleep callback is a plain function that
// gets just a flag, so this is how it finds its worker.
thread_local GfxDeviceWorker* t_Worker = nullptr;
thread_local GfxThreadWaitClock t_IdleClock;

// RunLoop gives read space back to the writer once per this many commands instead of after each
// one. Handlers with bulky data call ReleaseReads themselves and do not wait for the count.
constexpr uint32_t kCommandsPerRelease = 64;
// Large data read by a command keeps the values' storage this big at most afterwards.
constexpr size_t kKeptValueStorage = 64 * 1024;

// The live stream's reader wait: what has been read goes back to the writer before the render
// thread sleeps (a writer waiting on a full ring would otherwise wait for good), and GPU
// programs asked for by other threads are served when it wakes.
void IdleWaitCallback(bool entering)
{
    GfxDeviceWorker* worker = t_Worker;
    t_IdleClock.Note(entering);
    // The clock above is noted first, so the sleep is counted even when there is no worker or live
    // stream to act on.
    if (worker == nullptr || worker->GetLiveStream() == nullptr)
        return;
    if (entering)
        worker->ReleaseReads(*worker->GetLiveStream());
    else
        worker->ServeGpuProgramRequests();
}

GfxDevice& Real(GfxDeviceWorker& worker)
{
    return worker.GetRealDevice();
}
} // namespace

// Translation.

GfxBuffer* GfxWorkerTranslate::Buffer(const void* proxy)
{
    return ThreadedBuffer::GetReal(static_cast<GfxBuffer*>(const_cast<void*>(proxy)));
}

RenderSurfaceBase* GfxWorkerTranslate::Surface(const void* clientRecord)
{
    return RealSurface(static_cast<RenderSurfaceBase*>(const_cast<void*>(clientRecord)));
}

// A record that yields no real surface stands for the back buffer, and color then picks which of
// its two surfaces is meant. The lookup happens at execution time, so it follows a change of
// display made by an earlier command.
RenderSurfaceBase* GfxWorkerTranslate::Target(const void* clientRecord, GfxDevice& real, bool color)
{
    RenderSurfaceBase* surface = Surface(clientRecord);
    if (surface != nullptr)
        return surface;
    return color ? real.GetBackBufferColorSurface() : real.GetBackBufferDepthSurface();
}

VertexDeclaration* GfxWorkerTranslate::Declaration(const void* proxy, GfxDevice& real)
{
    return ThreadedVertexDeclaration::Translate(static_cast<VertexDeclaration*>(const_cast<void*>(proxy)), real);
}

// Dispatch.

void BuildGfxWorkerDispatch(const GfxWorkerHandlerGroup* groups, size_t groupCount, GfxWorkerDispatch& dispatch)
{
    // Zeroes the slots and the counters together. The loops below rely on it: a null slot means
    // that no handler has been entered for that command yet.
    std::memset(&dispatch, 0, sizeof(dispatch));
    for (size_t g = 0; g < groupCount; ++g)
    {
        for (size_t i = 0; i < groups[g].count; ++i)
        {
            const GfxWorkerHandlerEntry& entry = groups[g].entries[i];
            // Tested before the slot is indexed, because an id outside the command table would
            // give a meaningless index after subtracting kGfxCommandFirst.
            if (FindGfxCommand(entry.id) == nullptr || entry.handler == nullptr)
            {
                // The list has a fixed size; once it is full, further rejected entries are skipped
                // but no longer recorded.
                if (dispatch.unassignedCount < sizeof(dispatch.unassigned) / sizeof(dispatch.unassigned[0]))
                    dispatch.unassigned[dispatch.unassignedCount++] = entry.id;
                continue;
            }
            GfxWorkerHandler& slot = dispatch.handlers[entry.id - kGfxCommandFirst];
            // The first handler entered keeps the slot, so the order of the groups decides which
            // of two wins.
            if (slot != nullptr)
            {
                if (dispatch.duplicateCount < sizeof(dispatch.duplicates) / sizeof(dispatch.duplicates[0]))
                    dispatch.duplicates[dispatch.duplicateCount++] = entry.id;
                continue;
            }
            slot = entry.handler;
        }
    }
    // Walks the command table and not the groups, so a command that no group mentions is found as
    // well.
    size_t count = 0;
    const GfxCommandInfo* commands = GetGfxCommands(count);
    for (size_t i = 0; i < count; ++i)
        if (dispatch.Find(commands[i].id) == nullptr)
            dispatch.missing[dispatch.missingCount++] = commands[i].id;
}

const GfxWorkerDispatch& GetGfxWorkerDispatch()
{
    // A function-local static is initialised once, even if several threads arrive together, so the
    // table is complete before anyone reads it. Callers get it as const and share it without a
    // lock.
    static const GfxWorkerDispatch* s_Dispatch = []
    {
        static GfxWorkerDispatch dispatch;
        // Group order is precedence: if a core and a forwarded handler claim the same id, the core
        // one stays and the id is reported below.
        GfxWorkerHandlerGroup groups[4];
        groups[0].entries = GetGfxWorkerCoreHandlers(groups[0].count);
        groups[1].entries = GetGfxWorkerResourceHandlers(groups[1].count);
        groups[2].entries = GetGfxWorkerDisplayListHandlers(groups[2].count);
        groups[3].entries = GetGfxWorkerForwardedHandlers(groups[3].count);
        BuildGfxWorkerDispatch(groups, 4, dispatch);
        // Direct handlers read their command straight from the stream. One is entered only where
        // an ordinary handler exists, since ExecuteCommand looks that one up first and treats its
        // absence as an unknown command. Here a later group replaces an earlier one, the reverse
        // of the rule for ordinary handlers.
        size_t counts[2] = {};
        const GfxWorkerDirectEntry* direct[2] = {GetGfxWorkerCoreDirectHandlers(counts[0]),
                                                 GetGfxWorkerForwardedDirectHandlers(counts[1])};
        for (size_t g = 0; g < 2; ++g)
            for (size_t i = 0; i < counts[g]; ++i)
                if (dispatch.Find(direct[g][i].id) != nullptr)
                    dispatch.direct[direct[g][i].id - kGfxCommandFirst] = direct[g][i].handler;
        for (size_t i = 0; i < dispatch.duplicateCount; ++i)
            ErrorStringMsg("Gfx command %u has two worker handlers; the first is used", dispatch.duplicates[i]);
        return &dispatch;
    }();
    return *s_Dispatch;
}

// The worker.

GfxDeviceWorker::GfxDeviceWorker(ThreadedStreamBuffer* stream, GfxWorkerLink* link)
    : m_RealDevice(nullptr), m_Stream(stream), m_Link(link), m_LastCommand(0), m_Depth(0), m_ReleaseData(false),
      m_PendingCompletions(0), m_OwnsDevice(false), m_Stopped(false), m_DrainEnded(false)
{
    if (m_Link != nullptr)
    {
        // The snapshot is shared with another thread, so even this first reset takes the lock. A
        // reader that comes before the first SynchronizeFrameStats then finds a reset frame.
        m_Link->statsMutex.Lock();
        m_Link->statsSnapshot.ResetFrame();
        m_Link->statsMutex.Unlock();
    }
}

GfxDeviceWorker::~GfxDeviceWorker()
{
    // The render thread let the device go when it quit; its last calls need the device (its
    // context) on this thread.
    if (m_Stream != nullptr && m_RealDevice != nullptr)
        m_RealDevice->AcquireThreadOwnership();
    // Accepts null, so a worker that never got a real device needs no check here.
    DestroyRealDevice(m_RealDevice);
    m_RealDevice = nullptr;
}

void GfxDeviceWorker::DestroyRealDevice(GfxDevice* device)
{
    if (device == nullptr)
        return;
    // The render thread has quit: the device is the calling thread's again for its last calls.
    SetRealGfxDeviceThreadOwnership(CurrentThread::GetID());
    // The global is cleared only if it names this very device, and before the delete, so it never
    // points at a destroyed object and another device stays registered.
    if (IsRealGfxDevicePresent() && &GetRealGfxDevice() == device)
        SetRealGfxDevice(nullptr);
    VIREL_DELETE(device, device->GetMemoryLabel());
}

int GfxDeviceWorker::GetThreadPriority() const
{
    return kHighestPriority;
}

// Body of the render thread; user is the worker. Setup and teardown mirror each other: the device
// is taken, t_Worker is set and the sleep callback installed, then the callback goes, t_Worker is
// cleared and the device is released.
void* GfxDeviceWorker::ThreadEntry(void* user)
{
    GfxDeviceWorker& worker = *static_cast<GfxDeviceWorker*>(user);
    GfxDevice& real = worker.GetRealDevice();
    real.AcquireThreadOwnership();
    SetRealGfxDeviceThreadOwnership(CurrentThread::GetID());
    // ServeGpuProgramRequests tests this flag, so it must be up before the loop starts or requests
    // would be left waiting.
    worker.m_OwnsDevice = true;
    if (real.IsThreadable())
        static_cast<GfxThreadableDevice&>(real).ThreadableDeviceHook();
    // Must come before the callback is installed, because the callback finds the worker through
    // it.
    t_Worker = &worker;
    ThreadedStreamBuffer& stream = *worker.m_Stream;
    stream.SetReaderSleepNotification(&IdleWaitCallback);
    // Returns after a quit command or after a command that has no handler. Only the second case
    // sets the stopped flag, which the next test uses to tell them apart.
    worker.RunLoop(stream);
    if (worker.HasStopped())
        worker.DrainStoppedStream(stream);
    stream.SetReaderSleepNotification(nullptr);
    t_Worker = nullptr;
    // A thread that ends holding the device would keep its context (current on a thread that
    // no longer exists) from the main thread, which destroys the device.
    if (worker.m_OwnsDevice)
        worker.ReleaseDevice();
    return nullptr;
}

// Executes one stream to its end. It serves both the live stream and streams nested in it:
// ExecuteCommandStream calls it again from inside a handler, with a command count of its own.
void GfxDeviceWorker::RunLoop(ThreadedStreamBuffer& stream)
{
    // Metal needs every command inside an autorelease pool of its own.
    const bool pools = m_RealDevice != nullptr && m_RealDevice->GetRenderer() == kGfxRendererMetal;
    // Counts commands since the last release. If a stream ends with its 130th command, space goes
    // back after commands 64 and 128, and the call behind the loop returns the last two.
    uint32_t executed = 0;
    for (;;)
    {
        const bool done =
            pools ? RunInAutoreleasePool(*this, &GfxDeviceWorker::ExecuteCommand, stream) : ExecuteCommand(stream);
        if (++executed == kCommandsPerRelease)
        {
            ReleaseReads(stream);
            executed = 0;
        }
        if (done)
            break;
    }
    // Returns what the last, incomplete batch read; without it those bytes would stay withheld
    // from the writer.
    ReleaseReads(stream);
}

// Tells the command reader how long a buffer command's data is, from the items it has already
// read. The size comes from the proxy's desc on the render thread, so it has to equal the number
// of bytes the client wrote, or the next command would be read from the wrong place.
uint64_t GfxDeviceWorker::ExternalLength(uint32_t, const GfxCommandValues& items, void*)
{
    // The buffer commands carry the buffer's whole size, kept in the proxy they name first.
    const void* proxy = nullptr;
    // The proxy is either a pointer item by itself or the first member of a record. The record
    // case copies the bytes out, which needs no particular alignment of the block.
    if (items.Count() > 0 && items[0].kind == kGfxItemPtr)
        proxy = items.PtrAt(0);
    else if (items.Count() > 0 && items[0].size >= sizeof(proxy))
        std::memcpy(&proxy, items.BlockData(0), sizeof(proxy));
    // Without a proxy the length is zero and the reader takes no data bytes.
    return proxy != nullptr ? static_cast<const GfxBuffer*>(proxy)->desc.size : 0;
}

// Runs one command and returns true when the loop over this stream has to end. A command with a
// direct handler skips the unpacking; for others the payload is read into values first. Completion
// signals asked for by the handler go out at the very end, when the worker's own state is settled.
bool GfxDeviceWorker::ExecuteCommand(ThreadedStreamBuffer& stream)
{
    GfxCommandReader reader(stream);
    reader.SetExternalLength(&ExternalLength, this);
    const uint32_t id = reader.ReadId();
    const GfxWorkerHandler handler = GetGfxWorkerDispatch().Find(id);
    // An unknown id gives no way to tell how long its payload is, so the start of the next command
    // cannot be found and reading must end here.
    if (handler == nullptr)
    {
        CommandNotHandled(id, stream);
        m_LastCommand = id;
        // Only the live stream stops the worker. A nested stream with an unknown command just ends
        // its own RunLoop, and the live stream goes on behind the command that started it.
        if (&stream == m_Stream)
            StopLiveStream();
        return true;
    }
    bool done = false;
    // With m_UseDirect off, every command takes the ordinary route, so both handlers of a command
    // must have the same effect.
    const GfxWorkerDirectHandler direct = m_UseDirect ? GetGfxWorkerDispatch().FindDirect(id) : nullptr;
    if (direct != nullptr)
    {
        // Raised around the handler because it may run a nested stream, whose commands must not
        // use the values of this level.
        ++m_Depth;
        done = direct(*this, stream);
        --m_Depth;
    }
    else
    {
        // Each nesting depth has its own kept values, so a nested command cannot overwrite items
        // its outer handler still reads. The live stream's command uses m_Values[0] and a command
        // nested in it m_Values[1]. From depth kValueDepths on, this local object is used and
        // freed on return.
        GfxCommandValues deeper(kMemGfxThread);
        GfxCommandValues& values = m_Depth < kValueDepths ? m_Values[m_Depth] : deeper;
        if (reader.ReadPayload(id, values))
        {
            ++m_Depth;
            done = handler(*this, stream, values);
            --m_Depth;
        }
        // Storage grown to 100 KiB is freed here, while 10 KiB is kept for the next command at
        // this depth and saves an allocation. A handler that called ReleaseBufferData has it freed
        // at any size.
        if (values.GetStorageCapacity() > kKeptValueStorage || m_ReleaseData)
            values.ReleaseStorage();
    }
    m_ReleaseData = false;
    // Remembered for CommandNotHandled: the last command that ran before an unknown id is often
    // the one whose payload was read with the wrong length.
    m_LastCommand = id;
    // Last: a woken main thread may execute commands on this worker itself.
    const uint32_t signals = m_PendingCompletions;
    // Copied and cleared before the first signal, because a thread woken by it may enter this
    // function on the same worker and use the counter. The count rises only when there is a link,
    // so the loop needs no null check.
    m_PendingCompletions = 0;
    for (uint32_t i = 0; i < signals; ++i)
        m_Link->completion.Signal();
    return done;
}

void GfxDeviceWorker::CommandNotHandled(uint32_t id, ThreadedStreamBuffer&)
{
    ErrorStringMsg("Gfx command not handled: %d (Last command: %d)", static_cast<int>(id),
                   static_cast<int>(m_LastCommand));
#ifndef NDEBUG
    AssertMsg(false, "The render thread met a command it cannot frame; the stream is read no further.");
#endif
}

void GfxDeviceWorker::StopLiveStream()
{
    // Raised before the link is stopped, so the flag already holds when the link acts on the stop.
    m_Stopped.store(true, std::memory_order_release);
    if (m_Link != nullptr)
        m_Link->Stop();
}

// Takes the place of RunLoop after a stop. A quit command can no longer be recognised among the
// bytes, so the end comes through m_DrainEnded instead.
void GfxDeviceWorker::DrainStoppedStream(ThreadedStreamBuffer& stream)
{
    // Nothing read from here on can be framed; the bytes are taken only so that the writer never
    // waits on a full ring, until the client's destructor ends the drain.
    while (!m_DrainEnded.load(std::memory_order_acquire))
    {
        // Sleeps here while the stream is empty. The word is thrown away and its space returned at
        // once, so that even a full ring keeps moving.
        stream.ReadValueType<uint32_t>(4);
        stream.ReadReleaseData();
        // Program requests can still arrive after the stop, and nothing will serve them; failing
        // them on each pass keeps those who asked from waiting.
        if (m_Link != nullptr)
            m_Link->FailRequests();
    }
}

void GfxDeviceWorker::EndStoppedDrain()
{
    // Does nothing unless the worker has stopped, and nothing on a second call, so no extra word
    // is written to a stream that may have lost its reader.
    if (!HasStopped() || m_Stream == nullptr || m_DrainEnded.load(std::memory_order_acquire))
        return;
    // Must precede the word written below. The drain tests the flag again after each word, so a
    // word that arrived before the flag would let it go back to sleep.
    m_DrainEnded.store(true, std::memory_order_release);
    // One more word wakes a drain asleep on the empty stream.
    m_Stream->WriteValueType<uint32_t>(0, 4);
    m_Stream->WriteSubmitData();
}

// Only counts. ExecuteCommand raises the semaphore once per call after the handler has returned,
// so a handler may go on using the worker after calling this.
void GfxDeviceWorker::SignalCompletion()
{
    if (m_Link != nullptr)
        ++m_PendingCompletions;
}

// Raised at once, unlike a completion, and on a semaphore of its own.
void GfxDeviceWorker::SignalPresent()
{
    if (m_Link != nullptr)
        m_Link->present.Signal();
}

void GfxDeviceWorker::PassFence()
{
    if (m_Link == nullptr)
        return;
    // The new number is stored before the semaphore is raised, and with release order, so a waiter
    // that wakes and calls GetPassedFence sees it. After fence 0xFFFFFFFF comes 1.
    m_Link->passedFence.store(NextCPUFence(m_Link->passedFence.load(std::memory_order_relaxed)),
                              std::memory_order_release);
    m_Link->fence.Signal();
}

uint32_t GfxDeviceWorker::GetPassedFence() const
{
    // Without a link the answer is 0, which is never the number of a fence.
    return m_Link != nullptr ? m_Link->passedFence.load(std::memory_order_acquire) : 0;
}

void GfxDeviceWorker::ReleaseReads(ThreadedStreamBuffer& stream)
{
    stream.ReadReleaseData();
}

// For handlers that have finished with bulky data. The stream's space goes back now, but the
// unpacked copy is only marked: ExecuteCommand frees it once the handler has returned, as the
// handler's items still refer to it.
void GfxDeviceWorker::ReleaseBufferData(ThreadedStreamBuffer& stream)
{
    ReleaseReads(stream);
    m_ReleaseData = true;
}

// Called when the thread wakes, by the program command, and when the device comes back. After a
// stop the requests are failed. While the main thread holds the device they are left in the link,
// and TakeDeviceBack serves them later.
void GfxDeviceWorker::ServeGpuProgramRequests()
{
    if (m_Link == nullptr)
        return;
    if (HasStopped())
        m_Link->FailRequests();
    else if (m_OwnsDevice && m_RealDevice != nullptr)
        m_Link->ServeRequests(*m_RealDevice);
}

// The clock is local to the calling thread, so the figure is the render thread's only when called
// there. The same holds for ResetIdleTime.
double GfxDeviceWorker::GetIdleSeconds() const
{
    return t_IdleClock.GetSeconds();
}

void GfxDeviceWorker::ResetIdleTime()
{
    t_IdleClock.Reset();
}

// The worker's own commands: state, matrices, bindings, batching, skinning, frames, immediate
// mode, read-back, statistics, buffers, draws, ownership, nested streams, program requests and
// debug names.

namespace
{
using namespace GfxWorkerTranslate;

typedef GfxDeviceWorker W;
typedef ThreadedStreamBuffer S;
typedef GfxCommandValues V;

int32_t IntAt(const V& items, size_t index)
{
    return static_cast<int32_t>(items[index].scalar);
}
bool FlagAt(const V& items, size_t index)
{
    return items[index].scalar != 0;
}
// Casts without checking kind or size. The type named by a handler has to agree with the command's
// entry in the table and with what the client wrote.
template <typename T> const T* DataAt(const V& items, size_t index)
{
    return static_cast<const T*>(items[index].data);
}

// Handlers that only call the real device, generated from a call expression over w (the real
// device) and items.
#define VIREL_WORKER_CALL(name, call)                                                                                  \
    bool name(W& worker, S&, const V& items)                                                                           \
    {                                                                                                                  \
        GfxDevice& w = Real(worker);                                                                                   \
        (void)items;                                                                                                   \
        call;                                                                                                          \
        return false;                                                                                                  \
    }

VIREL_WORKER_CALL(SetStereoScissorRects, w.SetStereoScissorRects(DataAt<RectInt>(items, 0)))
VIREL_WORKER_CALL(DestroySubProgram, w.DestroySubProgram(Pointer<ShaderSubProgram>(items, 0)))
VIREL_WORKER_CALL(BeginFrame, w.BeginFrame())
VIREL_WORKER_CALL(EndFrame, w.EndFrame())
#undef VIREL_WORKER_CALL

bool Clear(W& worker, S&, const V& items)
{
    // Structs declared inside handlers are stream formats, not conveniences: member order and
    // padding must match the writer's. This one takes 4 + 16 + 4 + 4 = 28 bytes.
    struct ClearRecord
    {
        uint32_t flags;
        float color[4];
        float depth;
        int32_t stencil;
    } const record = Record<ClearRecord>(items, 0);
    Real(worker).Clear(record.flags, record.color, record.depth, record.stencil);
    return false;
}

// States: the real state is made from the descriptor in the client's record and kept there.
template <typename Desc, typename Real, const Real* (GfxDevice::*Create)(const Desc&)>
bool CreateState(W& worker, S&, const V& items)
{
    // Real names the state type in this template and hides the helper function of that name, hence
    // the call to GetRealDevice. The result is stored in the client's own record, so the record
    // must outlive the command.
    GfxClientStateRecord<Desc, Real>* record = Pointer<GfxClientStateRecord<Desc, Real>>(items, 0);
    if (record != nullptr)
        record->real = (worker.GetRealDevice().*Create)(record->desc);
    return false;
}

// Bindings: {stage, count}, then count records.
bool SetTextures(W& worker, S&, const V& items)
{
    const int32_t* head = DataAt<int32_t>(items, 0);
    Real(worker).SetTextures(head[0], head[1], DataAt<GfxTextureBinding>(items, 1));
    return false;
}
bool SetSamplers(W& worker, S&, const V& items)
{
    const int32_t* head = DataAt<int32_t>(items, 0);
    Real(worker).SetSamplers(head[0], head[1], DataAt<uint64_t>(items, 1));
    return false;
}
bool SetTextureParams(W& worker, S&, const V& items)
{
    Real(worker).SetTextureParams(static_cast<TextureHandle>(items[0].scalar), Record<GfxTextureParams>(items, 1));
    return false;
}

bool ApplyShaderProperties(W& worker, S&, const V& items)
{
    // The sheet views its flat block in the stream's values for the call only.
    FlatShaderPropertySheet sheet;
    // If the sheet does not accept the block, nothing is applied. The bytes were already taken
    // from the stream with the payload, so the next command is still found.
    if (sheet.AttachFlat(DataAt<uint8_t>(items, 1), static_cast<size_t>(items[0].scalar)))
        Real(worker).ApplyShaderProperties(sheet);
    return false;
}

bool ApplySharedShaderProperties(W& worker, S&, const V& items)
{
    ShaderPropertySheet* sheet = Pointer<ShaderPropertySheet>(items, 0);
    if (sheet == nullptr)
        return false;
    // The release has to come after this call, since it may drop the last reference to the sheet.
    Real(worker).ApplySharedShaderProperties(sheet);
    // The client took this reference for the render thread.
    sheet->Release();
    return false;
}

bool SetShaders(W& worker, S&, const V& items)
{
    struct Programs
    {
        GpuProgram* programs[kGfxShaderStageCount];
        const GpuProgramParamLayout* layouts[kGfxShaderStageCount];
    } const record = Record<Programs>(items, 0);
    // Each present stage's values follow as {size, bytes}; the device reads them as one block.
    dynamic_array<uint8_t> values(kMemTempAlloc);
    // Item 0 is the record, then come pairs, so the bytes are at 2, 4 and so on. Two stages with
    // 16 and 32 bytes give one block of 48, the second stage's values starting at offset 16.
    for (size_t item = 2; item < items.Count(); item += 2)
    {
        const uint8_t* bytes = DataAt<uint8_t>(items, item);
        values.insert(values.end(), bytes, bytes + static_cast<size_t>(items[item].size));
    }
    GfxDevice& real = Real(worker);
    // The cast below is valid only for a threadable device, so this test has to come first.
    if (!real.IsThreadable())
    {
        ErrorString("SetShaders: the real device cannot take shaders from the render thread");
        return false;
    }
    static_cast<GfxThreadableDevice&>(real).SetShadersThreadable(record.programs, record.layouts, values.data());
    real.ClearMatrixChangeMask();
    return false;
}

bool UpdateConstantBuffer(W& worker, S& stream, const V& items)
{
    // Takes 4 + 4 + 8 + 8 = 24 bytes, the size asserted for kConstants further down.
    // UpdateConstantBufferDirect declares the same layout, and the two must change together.
    struct Head
    {
        int32_t name, padding;
        int64_t size;
        uint8_t hasData, pad[7];
    } const head = Record<Head>(items, 0);
    Real(worker).UpdateConstantBuffer(head.name, static_cast<int>(head.size),
                                      head.hasData != 0 ? items[1].data : nullptr);
    // Returned at once and not with the next batch, because the update may have carried many
    // bytes.
    worker.ReleaseReads(stream);
    return false;
}

bool SetupStereoConstantBuffers(W& worker, S&, const V& items)
{
    struct Head
    {
        int32_t left, right, shared, padding;
        int64_t size;
    } const head = Record<Head>(items, 0);
    Real(worker).SetupStereoConstantBuffers(head.left, head.right, head.shared, static_cast<int>(head.size));
    return false;
}

// Dynamic batching.
bool BeginDynamicBatching(W& worker, S&, const V& items)
{
    // The explicit padding puts the pointer at offset 16 and keeps the 64-bit counts on 8-byte
    // boundaries, so the layout does not depend on hidden gaps.
    struct Head
    {
        uint32_t shaderChannels, channelMask, stride, padding;
        const void* declaration;
        uint64_t maxVertices, maxIndices;
        int32_t topology, padding2;
    } const head = Record<Head>(items, 0);
    GfxDevice& real = Real(worker);
    real.BeginDynamicBatching(head.shaderChannels, head.channelMask, head.stride, Declaration(head.declaration, real),
                              static_cast<uint32_t>(head.maxVertices), static_cast<uint32_t>(head.maxIndices),
                              head.topology);
    return false;
}

bool DynamicBatchMesh(W& worker, S& stream, const V& items)
{
    // The vertex description is padded to 96 bytes, so the members behind it keep their offsets if
    // it changes size within that room: 64 for the matrix + 96 + 8 + 8 + 16 = 192. The indices
    // travel as a pointer, not as bytes, so that array must stay alive until this command has run.
    struct Head
    {
        Matrix4x4f matrix;
        VertexDataDescription vertices;
        uint8_t padding[96 - sizeof(VertexDataDescription)];
        uint32_t firstVertex, vertexCount;
        const uint16_t* indices;
        uint32_t indexCount, flags, color, padding2;
    };
    static_assert(sizeof(Head) == 192, "the batched-mesh record");
    const Head head = Record<Head>(items, 0);
    Real(worker).DynamicBatchMesh(head.matrix, head.vertices, head.firstVertex, head.vertexCount, head.indices,
                                  head.indexCount, head.flags, head.color);
    worker.ReleaseReads(stream);
    return false;
}

// Thread-shared records whose last reference the main thread handed over.
template <typename T> bool ReleaseShared(W&, S&, const V& items)
{
    // The template serves record types that share nothing but a Release method. The pointer must
    // not be used afterwards, as the record may be gone.
    if (T* record = Pointer<T>(items, 0))
        record->Release();
    return false;
}

// GPU skinning.
ThreadedGPUSkinPoseBuffer* PoseProxy(const V& items, size_t index)
{
    // The command is typed with the base class. The downcast holds only as long as the client puts
    // its own proxies into the skinning commands.
    return static_cast<ThreadedGPUSkinPoseBuffer*>(Pointer<GPUSkinPoseBuffer>(items, index));
}
bool CreateGPUSkinPoseBuffer(W& worker, S&, const V& items)
{
    if (ThreadedGPUSkinPoseBuffer* proxy = PoseProxy(items, 0))
        proxy->ExecuteCreate(Real(worker));
    return false;
}
bool DeleteGPUSkinPoseBuffer(W& worker, S&, const V& items)
{
    if (ThreadedGPUSkinPoseBuffer* proxy = PoseProxy(items, 0))
        proxy->ExecuteDelete(Real(worker));
    return false;
}
bool UpdateSkinPoseBuffer(W& worker, S&, const V& items)
{
    Real(worker).UpdateSkinPoseBuffer(ThreadedGPUSkinPoseBuffer::GetReal(PoseProxy(items, 0)),
                                      Pointer<SkinningJobRecord>(items, 1));
    return false;
}
bool SkinOnGPU(W& worker, S&, const V& items)
{
    // A copy, so that its four proxies can be replaced before the device sees them. A buffer
    // member added to GPUSkinningInfo needs the same translation here.
    GPUSkinningInfo info = Record<GPUSkinningInfo>(items, 0);
    info.source.buffer = Buffer(info.source.buffer);
    info.skinData = Buffer(info.skinData);
    info.poseBuffer = ThreadedGPUSkinPoseBuffer::GetReal(info.poseBuffer);
    info.destination = Buffer(info.destination);
    Real(worker).SkinOnGPU(info);
    return false;
}

// Frames, presents, fences.
bool Present(W& worker, S& stream, const V& items)
{
    struct Head
    {
        uint8_t signal, padding[3];
        int32_t argument;
        uint32_t count;
    } const head = Record<Head>(items, 0);
    GfxDevice& real = Real(worker);
    // An argument of -1 selects the plain present, so it cannot be passed on as a real argument.
    if (head.argument == -1)
        real.PresentToScreen();
    else
        real.PresentFrameWithArgument(head.argument);
    // Only bit 0 asks for the signal. It is raised after the present call has returned, so whoever
    // waits on it knows that the call is over.
    if ((head.signal & 1) != 0)
        worker.SignalPresent();
    worker.ReleaseReads(stream);
    return false;
}

bool HandleInvalidState(W& worker, S&, const V& items)
{
    const bool reset = Real(worker).HandleInvalidState();
    // Written before the completion is signalled, because the waiter reads its slot as soon as it
    // wakes. The slot is the waiter's and must not be touched after that.
    if (bool* result = Pointer<bool>(items, 0))
        *result = reset;
    worker.SignalCompletion();
    return false;
}

bool InsertCPUFence(W& worker, S&, const V&)
{
    worker.PassFence();
    return false;
}

// Read-back and display: results go through the slots the waiting writer keeps.
bool CaptureScreenshot(W& worker, S&, const V& items)
{
    struct Head
    {
        int32_t x, y, width, height;
        uint8_t* rgba;
        bool* result;
    } const head = Record<Head>(items, 0);
    const bool captured = Real(worker).CaptureScreenshot(head.x, head.y, head.width, head.height, head.rgba);
    if (head.result != nullptr)
        *head.result = captured;
    // Signalled whether or not the capture worked; a failure reaches the waiter through result,
    // and a missing signal would leave it asleep.
    worker.SignalCompletion();
    return false;
}

bool ReadbackImage(W& worker, S&, const V& items)
{
    struct Head
    {
        ImageRef* image;
        int32_t x, y, width, height, destinationX, destinationY;
        bool* result;
    } const head = Record<Head>(items, 0);
    // Stays false when there is no image, so the waiter is told that nothing was read and still
    // gets its completion.
    bool read = false;
    if (head.image != nullptr)
        read = Real(worker).ReadbackImage(*head.image, head.x, head.y, head.width, head.height, head.destinationX,
                                          head.destinationY);
    if (head.result != nullptr)
        *head.result = read;
    worker.SignalCompletion();
    return false;
}

bool SetDisplaySurface(W& worker, S&, const V& items)
{
    GfxDevice& real = Real(worker);
    // The switch comes first, as the back buffer surfaces fetched below may be different ones
    // afterwards. Storing them in the client's two records makes later translations of those
    // records reach the new display.
    real.SetDisplaySurface(Pointer<GfxDisplaySurface>(items, 0));
    if (RenderSurfaceBase* color = Pointer<RenderSurfaceBase>(items, 1))
        ClientSurface(color)->real = real.GetBackBufferColorSurface();
    if (RenderSurfaceBase* depth = Pointer<RenderSurfaceBase>(items, 2))
        ClientSurface(depth)->real = real.GetBackBufferDepthSurface();
    worker.SignalCompletion();
    return false;
}

// Statistics: the render thread's time leaves out its sleep on the empty stream.
bool BeginFrameStats(W& worker, S&, const V&)
{
    Real(worker).BeginFrameStats();
    // Restarted together with the frame's statistics, so that the sleep subtracted in
    // EndFrameStats covers the same span.
    worker.ResetIdleTime();
    return false;
}

bool EndFrameStats(W& worker, S&, const V&)
{
    // The frame's time as the render thread measured it, less the time it slept.
    GfxDevice& real = Real(worker);
    GfxDeviceStats& stats = real.GetFrameStats();
    // stats refers to the device's live figures and EndFrameStats changes them, so the old total
    // is saved first and the difference is this frame's share.
    const float before = stats.m_FrameCPUTime;
    real.EndFrameStats();
    const float frame = stats.m_FrameCPUTime - before;
    const float idle = static_cast<float>(worker.GetIdleSeconds());
    // If the total went from 0.100 to 0.116 and the thread slept 0.006, the result is 0.010. The
    // two times come from separate measurements, so a sleep as long as the frame or longer gives
    // zero and not a negative time.
    stats.m_RenderThreadTime = frame > idle ? frame - idle : 0.0f;
    return false;
}

bool SynchronizeFrameStats(W& worker, S&, const V&)
{
    GfxWorkerLink* link = worker.GetLink();
    if (link == nullptr)
        return false;
    // Held just for the copy. Other threads read this snapshot under the same lock and leave the
    // device's own counters to the render thread.
    link->statsMutex.Lock();
    GfxDeviceStats::CopyDrawStats(link->statsSnapshot, Real(worker).GetFrameStats());
    link->statsMutex.Unlock();
    return false;
}

bool QuitWorker(W& worker, S&, const V&)
{
    // The signal goes out when ExecuteCommand finishes, before RunLoop's last release and
    // ThreadEntry's teardown. It means that all earlier commands have run, not that the thread has
    // ended.
    worker.SignalCompletion();
    return true;
}

// Buffers: the proxies keep what the render thread makes of them.
bool CreateBuffer(W& worker, S&, const V& items)
{
    ThreadedBuffer* proxy = static_cast<ThreadedBuffer*>(Pointer<GfxBuffer>(items, 0));
    // Item 1 tells whether initial contents follow as item 3, and null is passed when they do not.
    // The proxy stores the real buffer, so later commands can translate it.
    if (proxy != nullptr)
        proxy->ExecuteCreate(Real(worker), FlagAt(items, 1) ? items[3].data : nullptr, IntAt(items, 2));
    return false;
}

bool DeleteBuffer(W& worker, S&, const V& items)
{
    if (ThreadedBuffer* proxy = static_cast<ThreadedBuffer*>(Pointer<GfxBuffer>(items, 0)))
        proxy->ExecuteDelete(Real(worker));
    return false;
}

bool UpdateBuffer(W& worker, S&, const V& items)
{
    const ThreadedBufferUpdateHead head = Record<ThreadedBufferUpdateHead>(items, 0);
    Real(worker).UpdateBuffer(Buffer(head.proxy), head.hasData != 0 ? items[1].data : nullptr,
                              static_cast<int>(head.flags));
    return false;
}

bool WriteBufferRange(W& worker, S&, const V& items)
{
    const ThreadedBufferRangeHead head = Record<ThreadedBufferRangeHead>(items, 0);
    GfxBuffer* buffer = Buffer(head.proxy);
    if (buffer == nullptr)
        return false;
    // Checked against the real buffer's size, not the proxy's, since that is the memory about to
    // be written.
    const uint64_t total = buffer->desc.size;
    // Compares without adding offset and size, as the sum of two 64-bit numbers could wrap. The
    // first test keeps the subtraction from going below zero. With 100 bytes in total, offset 60
    // and size 50 are refused because 50 exceeds the 40 left; size 40 passes.
    if (head.offset > total || head.size > total || head.size > total - head.offset)
    {
        ErrorString("Illegal offset/size in BeginBufferWrite()");
        return false;
    }
    GfxDevice& real = Real(worker);
    // A null target means that the write could not begin; then nothing is copied and no end call
    // is made.
    if (void* target = real.BeginBufferWrite(buffer, static_cast<size_t>(head.offset), static_cast<size_t>(head.size)))
    {
        std::memcpy(target, items[1].data, static_cast<size_t>(head.size));
        real.EndBufferWrite(buffer, static_cast<size_t>(head.size));
    }
    return false;
}

// Draws: {buffer proxy, stride, padding} per vertex stream.
struct StreamRecord
{
    const void* buffer;
    uint32_t stride;
    uint32_t padding;
};

// The real streams of count records; false, logged, for more streams than a draw takes.
bool RealStreams(const V& items, size_t index, int32_t count, GfxVertexStream* streams)
{
    // Callers pass arrays of exactly kMaxDrawStreams entries, so this limit is what keeps the loop
    // below inside them.
    if (count < 0 || count > GfxDeviceClient::kMaxDrawStreams)
    {
        ErrorStringMsg("DrawBuffers: %d vertex streams cannot be drawn", count);
        return false;
    }
    const StreamRecord* records = DataAt<StreamRecord>(items, index);
    for (int32_t i = 0; i < count; ++i)
        streams[i] = GfxVertexStream{Buffer(records[i].buffer), records[i].stride};
    return true;
}

bool DrawBuffers(W& worker, S&, const V& items)
{
    struct Head
    {
        const void* indexBuffer;
        int32_t streamCount, rangeCount;
        const void* declaration;
        uint32_t channelMask, padding;
    } const head = Record<Head>(items, 0);
    GfxVertexStream streams[GfxDeviceClient::kMaxDrawStreams];
    // A refused draw is dropped by itself. Its items had all been unpacked, so the next command is
    // read from the right place.
    if (!RealStreams(items, 1, head.streamCount, streams))
        return false;
    GfxDevice& real = Real(worker);
    real.DrawBuffers(Buffer(head.indexBuffer), streams, head.streamCount, DataAt<GfxDrawRange>(items, 2),
                     head.rangeCount, Declaration(head.declaration, real), head.channelMask);
    return false;
}

// The direct readers of the draw and the constant-buffer update, their layout checked against
// the table while compiling: the arrays and the bytes are read in place in the stream.
using GfxCommandEntries::kCommands;
// Taken from the command table at compile time, so the alignments used by the direct reader cannot
// drift from those the table gives for the command.
constexpr const GfxCommandInfo& kDraw = kCommands[GfxCommandEntries::IndexOf(kGfxCmdDrawBuffers)];
// The record is 8 + 4 + 4 + 8 + 4 + 4 = 32 bytes with 64-bit pointers. A change to the table that
// the reader does not follow fails to compile here.
static_assert(kDraw.itemCount == 3 && kDraw.items[0].kind == kGfxItemRec && kDraw.items[0].size == 32 &&
                  kDraw.items[1].kind == kGfxItemArray && kDraw.items[1].size == sizeof(StreamRecord) &&
                  kDraw.items[2].kind == kGfxItemArray && kDraw.items[2].size == sizeof(GfxDrawRange),
              "the draw's direct reader follows its items");
constexpr const GfxCommandInfo& kConstants = kCommands[GfxCommandEntries::IndexOf(kGfxCmdUpdateConstantBuffer)];
static_assert(kConstants.itemCount == 2 && kConstants.items[0].kind == kGfxItemRec && kConstants.items[0].size == 24 &&
                  kConstants.items[1].kind == kGfxItemBytes && kConstants.items[1].condition == kGfxIfNonZero,
              "the constant-buffer update's direct reader follows its items");

// Does the work of DrawBuffers without unpacking items: only the head is copied out, and the
// arrays are used where they lie in the stream. Items must be taken in table order with the
// table's alignments, as each read starts where the last one ended.
bool DrawBuffersDirect(W& worker, S& stream)
{
    struct Head
    {
        const void* indexBuffer;
        int32_t streamCount, rangeCount;
        const void* declaration;
        uint32_t channelMask, padding;
    } head;
    stream.ReadData(&head, sizeof(head), kDraw.items[0].alignment);
    if (head.streamCount < 0 || head.streamCount > GfxDeviceClient::kMaxDrawStreams || head.rangeCount < 0 ||
        uint64_t(head.rangeCount) * sizeof(GfxDrawRange) > ThreadedStreamBuffer::kMaximumSize)
    {
        ErrorStringMsg("DrawBuffers: %d vertex streams and %d ranges cannot be drawn", head.streamCount,
                       head.rangeCount);
        return false;
    }
    // These pointers look into the stream's own memory, so its space must not be released before
    // the draw call has returned.
    const StreamRecord* records = nullptr;
    // With no streams nothing is fetched: the pointer stays null and the loop below does not run.
    if (head.streamCount > 0)
        records = static_cast<const StreamRecord*>(stream.GetReadDataPointer(
            uint32_t(head.streamCount) * uint32_t(sizeof(StreamRecord)), kDraw.items[1].alignment));
    // Never null, as from the items' handler, also for no ranges.
    static const GfxDrawRange s_NoRanges[1] = {};
    const GfxDrawRange* ranges = s_NoRanges;
    if (head.rangeCount > 0)
        ranges = static_cast<const GfxDrawRange*>(stream.GetReadDataPointer(
            uint32_t(head.rangeCount) * uint32_t(sizeof(GfxDrawRange)), kDraw.items[2].alignment));
    GfxVertexStream streams[GfxDeviceClient::kMaxDrawStreams];
    for (int32_t i = 0; i < head.streamCount && records != nullptr; ++i)
        streams[i] = GfxVertexStream{Buffer(records[i].buffer), records[i].stride};
    GfxDevice& real = Real(worker);
    real.DrawBuffers(Buffer(head.indexBuffer), streams, head.streamCount, ranges, head.rangeCount,
                     Declaration(head.declaration, real), head.channelMask);
    return false;
}

// Does the work of UpdateConstantBuffer, handing the device the bytes in place. The release at the
// end depends on the ring's size: with 1 MiB the limit is 4096 bytes, so an update of 4096 waits
// for the worker's batch and one of 4097 is released at once.
bool UpdateConstantBufferDirect(W& worker, S& stream)
{
    struct Head
    {
        int32_t name, padding;
        int64_t size;
        uint8_t hasData, pad[7];
    } head;
    stream.ReadData(&head, sizeof(head), kConstants.items[0].alignment);
    // Stays null for an update without data and also for one of zero bytes; the device is called
    // in both cases.
    const void* data = nullptr;
    if (head.hasData != 0)
    {
        if (head.size < 0 || uint64_t(head.size) > ThreadedStreamBuffer::kMaximumSize)
        {
            ErrorStringMsg("Gfx command: an item of %lld bytes cannot be in the stream",
                           static_cast<long long>(head.size));
            return false;
        }
        if (head.size > 0)
            data = stream.GetReadDataPointer(uint32_t(head.size), kConstants.items[1].alignment);
    }
    Real(worker).UpdateConstantBuffer(head.name, static_cast<int>(head.size), data);
    // Small updates go back with the worker's next batch of commands, which a batch of them
    // cannot fill the ring before; a large one at once.
    if (uint64_t(head.size) > stream.GetAllocatedSize() / 256)
        worker.ReleaseReads(stream);
    return false;
}

bool DrawBuffersIndirect(W& worker, S& stream, const V& items)
{
    struct Head
    {
        const void* indexBuffer;
        int32_t streamCount, padding;
        const void* declaration;
        uint32_t channelMask;
        int32_t topology;
        ComputeBufferHandle argumentsBuffer;
        uint32_t argumentsOffset;
    } const head = Record<Head>(items, 0);
    GfxVertexStream streams[GfxDeviceClient::kMaxDrawStreams];
    if (RealStreams(items, 1, head.streamCount, streams))
    {
        GfxDevice& real = Real(worker);
        real.DrawBuffersIndirect(Buffer(head.indexBuffer), streams, head.streamCount,
                                 Declaration(head.declaration, real), head.channelMask, head.topology,
                                 head.argumentsBuffer, head.argumentsOffset);
    }
    // Reached for a refused draw as well, so its space goes back all the same.
    worker.ReleaseReads(stream);
    return false;
}

// Threads: the main thread gives the device back (10137) or takes it (10138).
bool TakeDeviceBack(W& worker, S&, const V&)
{
    // Both ownership commands are named from the main thread's side: its release is this thread's
    // acquire, and its acquire, handled by GiveDeviceAway, is this thread's release.
    worker.AcquireDevice();
    // Merely counted at this point, so the requests served below are finished before the main
    // thread wakes.
    worker.SignalCompletion();
    // Requests that came while the main thread had the device were left for now.
    worker.ServeGpuProgramRequests();
    return false;
}

bool GiveDeviceAway(W& worker, S&, const V&)
{
    // The device must be let go before the main thread learns of it, since it may take the device
    // as soon as it wakes.
    worker.ReleaseDevice();
    worker.SignalCompletion();
    return false;
}

bool ExecuteCommandStream(W& worker, S&, const V& items)
{
    // Runs the nested stream to its end before the next live command. Its end stays its own: this
    // handler still returns false, so the live loop goes on.
    if (ThreadedStreamBuffer* nested = Pointer<ThreadedStreamBuffer>(items, 0))
        worker.RunLoop(*nested);
    return false;
}

bool CreateGpuProgram(W& worker, S&, const V&)
{
    // The command carries no request itself. The requests wait in the link, and this makes a
    // thread busy with commands look at them.
    worker.ServeGpuProgramRequests();
    return false;
}

// Debug names: {object, length plus one} (a texture id in the first word for textures), then
// the name.
struct NameRecord
{
    const void* object;
    uint32_t lengthPlusOne, padding;
};

bool SetTextureDebugName(W& worker, S&, const V& items)
{
    Real(worker).SetTextureDebugName(static_cast<TextureHandle>(DataAt<uint32_t>(items, 0)[0]), DataAt<char>(items, 1));
    return false;
}
bool SetRenderSurfaceDebugName(W& worker, S&, const V& items)
{
    Real(worker).SetRenderSurfaceDebugName(Surface(Record<NameRecord>(items, 0).object), DataAt<char>(items, 1));
    return false;
}
bool SetBufferDebugName(W& worker, S&, const V& items)
{
    Real(worker).SetBufferDebugName(Buffer(Record<NameRecord>(items, 0).object), DataAt<char>(items, 1));
    return false;
}
bool SetGpuProgramDebugName(W& worker, S&, const V& items)
{
    // The program pointer is passed on untranslated, while surfaces and buffers go through their
    // proxies first.
    Real(worker).SetGpuProgramDebugName(
        static_cast<GpuProgram*>(const_cast<void*>(Record<NameRecord>(items, 0).object)), DataAt<char>(items, 1));
    return false;
}
bool SetOtherDebugName(W& worker, S&, const V& items)
{
    Real(worker).SetOtherDebugName(const_cast<void*>(Record<NameRecord>(items, 0).object), DataAt<char>(items, 1));
    return false;
}

// Dynamic vertex data: the chunk released last is the one drawn; its bytes were read into the
// command's items whatever became of the chunk, so the stream stays in step.

bool ReleaseDynamicVBOChunk(W& worker, S&, const V& items)
{
    struct Head
    {
        uint32_t stride;
        uint32_t vertexCount;
        uint32_t indexCount;
        int32_t topology;
        DynamicVBOChunkHandle chunk;
    } const head = Record<Head>(items, 0);
    GfxDevice& real = worker.GetRealDevice();
    // The real device is asked for its dynamic buffer only while its state is valid; otherwise the
    // chunk counts as not released.
    DynamicVBO* vbo = real.IsValidState() ? real.GetDynamicVBO() : nullptr;
    GfxDeviceWorker::DynamicChunk& released = worker.GetDynamicChunk();
    // Refers to the worker's own record, not to a local, because DrawDynamicVBOChunk needs the
    // handle in a later command.
    DynamicVBOChunkHandle& chunk = released.handle;
    // Assigned on success and on failure alike, so a failed release also withdraws the previous
    // chunk and later draws are skipped instead of showing old geometry.
    released.valid =
        vbo != nullptr && vbo->GetChunk(head.stride, head.vertexCount, head.indexCount, head.topology, chunk);
    if (!released.valid)
        return false;
    if (head.vertexCount != 0 && chunk.vertexWritePointer != nullptr)
        std::memcpy(chunk.vertexWritePointer, items[1].data, static_cast<size_t>(items[1].size));
    // The index item may be missing altogether, so the count of items is tested before item 2 is
    // touched.
    if (head.indexCount != 0 && items.Count() > 2 && chunk.indexWritePointer != nullptr)
        std::memcpy(chunk.indexWritePointer, items[2].data, static_cast<size_t>(items[2].size));
    // Comes after both copies, since the write pointers belong to the chunk only until it is
    // released.
    vbo->ReleaseChunk(chunk, head.vertexCount, head.indexCount);
    return false;
}

bool DrawDynamicVBOChunk(W& worker, S&, const V& items)
{
    struct Head
    {
        uint32_t neededChannels;
        uint32_t presentChannels;
        const void* declaration;
        DynamicVBOChunkHandle chunk;
        uint32_t rangeCount;
    } const head = Record<Head>(items, 0);
    GfxDevice& real = worker.GetRealDevice();
    // The device is tested again because its state may have become invalid since the chunk was
    // released.
    if (!worker.GetDynamicChunk().valid || !real.IsValidState())
        return false;
    DynamicVBO* vbo = real.GetDynamicVBO();
    if (vbo == nullptr)
        return false;
    // Draws with the handle stored at release. A count of zero passes null for the ranges.
    vbo->DrawChunk(
        worker.GetDynamicChunk().handle, head.neededChannels, head.presentChannels, Declaration(head.declaration, real),
        head.rangeCount != 0 ? DataAt<DynamicVBODrawRange>(items, 1) : nullptr, static_cast<int>(head.rangeCount));
    return false;
}

// The order of rows does not matter, as slots are found by id, but an id listed twice keeps only
// its first row. A new command needs its row here or in another group, or it is counted as missing
// and stops the live stream when met.
const GfxWorkerHandlerEntry kCoreHandlers[] = {
    {kGfxCmdClear, &Clear},
    {kGfxCmdCreateBlendState, &CreateState<BlendStateDesc, CachedBlendState, &GfxDevice::CreateBlendState>},
    {kGfxCmdCreateDepthState, &CreateState<DepthStateDesc, CachedDepthState, &GfxDevice::CreateDepthState>},
    {kGfxCmdCreateStencilState, &CreateState<StencilStateDesc, CachedStencilState, &GfxDevice::CreateStencilState>},
    {kGfxCmdCreateRasterState, &CreateState<RasterStateDesc, CachedRasterState, &GfxDevice::CreateRasterState>},
    {kGfxCmdSetStereoScissorRects, &SetStereoScissorRects},
    {kGfxCmdSetTextures, &SetTextures},
    {kGfxCmdSetSamplers, &SetSamplers},
    {kGfxCmdSetTextureParams, &SetTextureParams},
    {kGfxCmdApplyShaderProperties, &ApplyShaderProperties},
    {kGfxCmdApplySharedShaderProperties, &ApplySharedShaderProperties},
    {kGfxCmdSetShadersMainThread, &SetShaders},
    {kGfxCmdDestroySubProgram, &DestroySubProgram},
    {kGfxCmdUpdateConstantBuffer, &UpdateConstantBuffer},
    {kGfxCmdSetupStereoConstantBuffers, &SetupStereoConstantBuffers},
    {kGfxCmdBeginDynamicBatching, &BeginDynamicBatching},
    {kGfxCmdDynamicBatchMesh, &DynamicBatchMesh},
    {kGfxCmdReleaseSharedMeshContents, &ReleaseShared<GfxSharedMeshContents>},
    {kGfxCmdReleaseSharedTextureData, &ReleaseShared<SharedTextureData>},
    {kGfxCmdReleaseAsyncCommandArg, &ReleaseShared<GfxDeviceAsyncCommand::Arg>},
    {kGfxCmdCreateGPUSkinPoseBuffer, &CreateGPUSkinPoseBuffer},
    {kGfxCmdDeleteGPUSkinPoseBuffer, &DeleteGPUSkinPoseBuffer},
    {kGfxCmdUpdateSkinPoseBuffer, &UpdateSkinPoseBuffer},
    {kGfxCmdSkinOnGPU, &SkinOnGPU},
    {kGfxCmdBeginFrame, &BeginFrame},
    {kGfxCmdEndFrame, &EndFrame},
    {kGfxCmdPresentFrameWithArgument, &Present},
    {kGfxCmdHandleInvalidState, &HandleInvalidState},
    {kGfxCmdInsertCPUFence, &InsertCPUFence},
    {kGfxCmdCaptureScreenshot, &CaptureScreenshot},
    {kGfxCmdReadbackImage, &ReadbackImage},
    {kGfxCmdSetDisplaySurface, &SetDisplaySurface},
    {kGfxCmdBeginFrameStats, &BeginFrameStats},
    {kGfxCmdEndFrameStats, &EndFrameStats},
    {kGfxCmdSynchronizeFrameStats, &SynchronizeFrameStats},
    {kGfxCmdQuitWorker, &QuitWorker},
    {kGfxCmdCreateBuffer, &CreateBuffer},
    {kGfxCmdDeleteBuffer, &DeleteBuffer},
    {kGfxCmdUpdateBuffer, &UpdateBuffer},
    {kGfxCmdEndBufferWrite, &WriteBufferRange},
    {kGfxCmdDrawBuffers, &DrawBuffers},
    {kGfxCmdDrawBuffersIndirect, &DrawBuffersIndirect},
    {kGfxCmdReleaseDynamicVBOChunk, &ReleaseDynamicVBOChunk},
    {kGfxCmdDrawDynamicVBOChunk, &DrawDynamicVBOChunk},
    {kGfxCmdReleaseThreadOwnership, &TakeDeviceBack},
    {kGfxCmdAcquireThreadOwnership, &GiveDeviceAway},
    {kGfxCmdExecuteCommandStream, &ExecuteCommandStream},
    {kGfxCmdCreateGpuProgram, &CreateGpuProgram},
    {kGfxCmdSetTextureDebugName, &SetTextureDebugName},
    {kGfxCmdSetRenderSurfaceDebugName, &SetRenderSurfaceDebugName},
    {kGfxCmdSetBufferDebugName, &SetBufferDebugName},
    {kGfxCmdSetGpuProgramDebugName, &SetGpuProgramDebugName},
    {kGfxCmdSetOtherDebugName, &SetOtherDebugName},
};
} // namespace

const GfxWorkerHandlerEntry* GetGfxWorkerCoreHandlers(size_t& count)
{
    count = sizeof(kCoreHandlers) / sizeof(kCoreHandlers[0]);
    return kCoreHandlers;
}

const GfxWorkerDirectEntry* GetGfxWorkerCoreDirectHandlers(size_t& count)
{
    // Both ids also appear in kCoreHandlers, without which GetGfxWorkerDispatch would pass over
    // them.
    static const GfxWorkerDirectEntry s_Direct[] = {
        {kGfxCmdUpdateConstantBuffer, &UpdateConstantBufferDirect},
        {kGfxCmdDrawBuffers, &DrawBuffersDirect},
    };
    count = sizeof(s_Direct) / sizeof(s_Direct[0]);
    return s_Direct;
}

// Device ownership on the render thread.

void GfxDeviceWorker::AcquireDevice()
{
    // Follows the order of ThreadEntry: the flag that lets program requests be served goes up only
    // once this thread holds the device.
    m_RealDevice->AcquireThreadOwnership();
    SetRealGfxDeviceThreadOwnership(CurrentThread::GetID());
    m_OwnsDevice = true;
}

void GfxDeviceWorker::ReleaseDevice()
{
    // Lowered before the device is let go, the reverse of AcquireDevice, so the flag is never up
    // without ownership. The recorded owner id is left alone here; whoever takes the device next
    // records its own.
    m_OwnsDevice = false;
    m_RealDevice->ReleaseThreadOwnership();
}
