#pragma once
// GfxDeviceWorker: the render-thread side of the threaded device. It owns the real device and,
// when rendering is threaded, runs on the render thread "VirelGfxDeviceWorker" that reads the
// client's live command stream (GfxCommandStream.h) and performs every command on the real
// device in stream order. Without a render thread the worker still exists: the client then uses
// it only to execute display lists on the calling thread.
//
// Commands are dispatched by id through one table built from handler groups, each group kept
// with the code it drives: the forwarded commands' handlers generated from their slots
// (GfxDeviceWorkerForwarded.cpp), the worker's own (GfxDeviceWorker.cpp), the resource commands
// (GfxDeviceWorkerResources.cpp: surfaces, textures, plug-ins, compute, stereo and render
// passes) and the display-list commands (GfxDeviceWorkerDisplayLists.cpp). A handler receives
// the payload items the generated reader yielded, in table order, as copies (large data too,
// except data sent by pointer), with proxies still to be translated (GfxWorkerTranslate below,
// ThreadedBuffer::GetReal and the like).
//
// Threads: the worker is made and destroyed on the main thread; ThreadEntry, RunLoop and every
// handler run on the render thread (or, for display lists without a render thread, on the
// calling thread). While the render thread sleeps on an empty live stream it hands back what it
// has read, so a handler that reads more items of its own from the stream must copy what it
// needs of the earlier ones first.
// Ownership: the real device given with SetRealDevice is destroyed with the worker, on the main
// thread, after the render thread has quit. The link (semaphores, passed fence, statistics
// snapshot, GPU-program requests) belongs to the client.
// Failure: an id without a handler cannot be framed, so the stream holding it is read no
// further: "Gfx command not handled: %d (Last command: %d)" is logged (and asserted in debug
// builds); a display list or nested stream ends there, and on the live stream the worker
// executes nothing more, releases every wait of the main thread and only drains what is still
// written until the client is destroyed.

#include "Runtime/GfxDevice/DynamicVBO.h"
#include "Runtime/GfxDevice/threaded/GfxCommandStream.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>

class GfxDevice;
class GfxDeviceWorker;
class ThreadedDisplayList;
class ThreadedStreamBuffer;
class VertexDeclaration;
struct GfxWorkerLink;
struct RenderSurfaceBase;
struct GfxBuffer;

// Performs one command read from stream; true for the commands that end the loop reading it
// (quit, end of display list).
typedef bool (*GfxWorkerHandler)(GfxDeviceWorker& worker, ThreadedStreamBuffer& stream, const GfxCommandValues& items);

struct GfxWorkerHandlerEntry
{
    uint32_t id;
    GfxWorkerHandler handler;
};

// A second handler for the commands a frame makes many of: it reads the payload from the stream
// itself, in the table's layout, without the items ReadPayload gathers; its data stays in the
// stream until the worker releases it after the command.
typedef bool (*GfxWorkerDirectHandler)(GfxDeviceWorker& worker, ThreadedStreamBuffer& stream);
struct GfxWorkerDirectEntry
{
    uint32_t id;
    GfxWorkerDirectHandler handler;
};

// The handler groups, each in id order.
const GfxWorkerHandlerEntry* GetGfxWorkerCoreHandlers(size_t& count);
const GfxWorkerHandlerEntry* GetGfxWorkerResourceHandlers(size_t& count);
const GfxWorkerHandlerEntry* GetGfxWorkerDisplayListHandlers(size_t& count);
// The forwarded commands' handlers, generated from their slots (GfxDeviceWorkerForwarded.cpp).
const GfxWorkerHandlerEntry* GetGfxWorkerForwardedHandlers(size_t& count);
// The direct handlers: the forwarded commands' and the draws' and constant-buffer updates'.
const GfxWorkerDirectEntry* GetGfxWorkerForwardedDirectHandlers(size_t& count);
const GfxWorkerDirectEntry* GetGfxWorkerCoreDirectHandlers(size_t& count);

struct GfxWorkerHandlerGroup
{
    const GfxWorkerHandlerEntry* entries;
    size_t count;
};

// The dispatch table, one handler slot per id from the first to the last command.
struct GfxWorkerDispatch
{
    GfxWorkerHandler handlers[kGfxCommandLast - kGfxCommandFirst + 1];
    // Null where only the handler above reads the command.
    GfxWorkerDirectHandler direct[kGfxCommandLast - kGfxCommandFirst + 1];
    // Ids given twice, ids no command has, and assigned ids no group handles.
    uint32_t duplicates[8];
    uint32_t unassigned[8];
    uint32_t missing[kGfxCommandLast - kGfxCommandFirst + 1];
    size_t duplicateCount;
    size_t unassignedCount;
    size_t missingCount;

    GfxWorkerHandler Find(uint32_t id) const
    {
        return id >= kGfxCommandFirst && id <= kGfxCommandLast ? handlers[id - kGfxCommandFirst] : nullptr;
    }
    GfxWorkerDirectHandler FindDirect(uint32_t id) const
    {
        return id >= kGfxCommandFirst && id <= kGfxCommandLast ? direct[id - kGfxCommandFirst] : nullptr;
    }
};
// Builds a table from groups; the first entry of an id wins.
void BuildGfxWorkerDispatch(const GfxWorkerHandlerGroup* groups, size_t groupCount, GfxWorkerDispatch& dispatch);
// The worker's table, built once from the three groups.
const GfxWorkerDispatch& GetGfxWorkerDispatch();

// Proxy translation shared by the handler groups; null stays null.
namespace GfxWorkerTranslate
{
GfxBuffer* Buffer(const void* proxy);
RenderSurfaceBase* Surface(const void* clientRecord);
// A target of a render-target setup or pass: no record stands for the real back buffer.
RenderSurfaceBase* Target(const void* clientRecord, GfxDevice& real, bool color);
VertexDeclaration* Declaration(const void* proxy, GfxDevice& real);
// A pointer item of a command.
template <typename T> T* Pointer(const GfxCommandValues& items, size_t index)
{
    return static_cast<T*>(const_cast<void*>(items.PtrAt(index)));
}
// A record item copied into a value of its type.
template <typename T> T Record(const GfxCommandValues& items, size_t index)
{
    T value;
    std::memcpy(static_cast<void*>(&value), items[index].data, sizeof(T));
    return value;
}
} // namespace GfxWorkerTranslate

class GfxDeviceWorker
{
public:
    // stream and link: the client's live stream and what it shares with the render thread, both
    // null without a render thread.
    GfxDeviceWorker(ThreadedStreamBuffer* stream, GfxWorkerLink* link);
    virtual ~GfxDeviceWorker();
    GfxDeviceWorker(const GfxDeviceWorker&) = delete;
    GfxDeviceWorker& operator=(const GfxDeviceWorker&) = delete;

    // Gives the worker the real device to own.
    void SetRealDevice(GfxDevice* device) { m_RealDevice = device; }
    GfxDevice& GetRealDevice() const { return *m_RealDevice; }
    GfxDevice* GetRealDevicePointer() const { return m_RealDevice; }
    GfxWorkerLink* GetLink() const { return m_Link; }
    ThreadedStreamBuffer* GetLiveStream() const { return m_Stream; }

    // The render thread's body (its user data is the worker): takes the real device, reads the
    // live stream until the quit command and answers 0.
    static void* ThreadEntry(void* worker);
    virtual int GetThreadProcessor() const { return -1; }
    virtual int GetThreadPriority() const;

    // Executes commands from stream until one ends the loop.
    virtual void RunLoop(ThreadedStreamBuffer& stream);
    // Reads and performs one command; true when the stream is to be read no further (quit, end
    // of display list, an id that cannot be framed). Not reentrant for one stream.
    bool ExecuteCommand(ThreadedStreamBuffer& stream);
    // Executes the recorded bytes of a display list until their end command (defined with the
    // display-list handlers).
    void ExecuteDisplayList(ThreadedDisplayList& list);
    // Reports an id that has no handler.
    virtual void CommandNotHandled(uint32_t id, ThreadedStreamBuffer& stream);
    // Whether the commands that have a direct handler are read by it (the default) or through
    // ReadPayload's items like the others, which the tests compare it with.
    void UseDirectHandlers(bool use) { m_UseDirect = use; }
    uint32_t GetLastCommand() const { return m_LastCommand; }

    // Helpers of the handlers. Signals are dropped without a link. The completion signal goes
    // out once the command is done with the worker's own state, so the main thread it wakes may
    // use the worker at once (a display list it runs while it holds the device).
    void SignalCompletion();
    void SignalPresent();
    // Counts one CPU fence passed (skipping 0 on the wrap) and signals the fence semaphore.
    void PassFence();
    uint32_t GetPassedFence() const;
    // Publishes the read position of stream and wakes a writer waiting on a full ring.
    void ReleaseReads(ThreadedStreamBuffer& stream);
    // Lets the storage of large data read by the current command go after it has run.
    void ReleaseBufferData(ThreadedStreamBuffer& stream);
    // The render thread's time asleep on the live stream since the frame statistics began.
    double GetIdleSeconds() const;
    void ResetIdleTime();
    // The render thread takes the real device (its start, 10137) or lets it go (10138).
    void AcquireDevice();
    void ReleaseDevice();
    // Serves the queued GPU-program requests while the render thread owns the device; answers
    // them with no program once the live stream has stopped.
    void ServeGpuProgramRequests();

    // The real dynamic VBO's chunk the last chunk release filled, drawn by the chunk draws.
    struct DynamicChunk
    {
        DynamicVBOChunkHandle handle;
        bool valid = false;
    };
    DynamicChunk& GetDynamicChunk() { return m_Chunk; }

    // True once the live stream held an id that cannot be framed.
    bool HasStopped() const { return m_Stopped.load(std::memory_order_acquire); }
    // Main thread, the live stream's writer, after its quit command: lets a stopped render
    // thread leave its drain.
    void EndStoppedDrain();

    // Destroys a real device on the calling thread, clearing the real-device global that names it.
    static void DestroyRealDevice(GfxDevice* device);

private:
    static uint64_t ExternalLength(uint32_t id, const GfxCommandValues& items, void* user);
    void StopLiveStream();
    void DrainStoppedStream(ThreadedStreamBuffer& stream);

    GfxDevice* m_RealDevice;
    ThreadedStreamBuffer* m_Stream;
    GfxWorkerLink* m_Link;
    uint32_t m_LastCommand;
    // Commands execute nested (display lists, nested streams): each depth reads into its own
    // values.
    static constexpr int kValueDepths = 4;
    GfxCommandValues m_Values[kValueDepths];
    int m_Depth;
    bool m_ReleaseData;
    bool m_UseDirect = true;
    // Completion signals the executing commands asked for, sent at the end of ExecuteCommand.
    uint32_t m_PendingCompletions;
    bool m_OwnsDevice;
    DynamicChunk m_Chunk;
    std::atomic<bool> m_Stopped;
    std::atomic<bool> m_DrainEnded;
};
