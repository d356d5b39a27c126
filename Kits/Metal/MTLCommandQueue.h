#pragma once
// MTLCommandQueue and MTLCommandBuffer: command buffers are made on a queue, record their work
// into a Vulkan command buffer through encoders, and run in the order they were enqueued,
// whatever the order of their commits: a committed buffer is submitted once every buffer
// enqueued before it has been committed. Commit enqueues a buffer not yet enqueued.
//
// Status: not enqueued, enqueued, committed, scheduled (submitted to Vulkan with its fence),
// completed (the fence signalled), or error (committed after its queue was released, or a
// Vulkan failure). Completion handlers run on the queue's completion thread ("Metal completion"),
// in completion order, after the status became completed; the waits return once the buffer is
// scheduled, or completed with its handlers run. A buffer keeps the resources its commands use until it completes.
//
// The queue keeps its device alive; a command buffer does not keep its queue: releasing a queue
// waits for its committed buffers to complete, and a buffer committed after that ends in error.
// Tests hold completions back with SetCompletionsHeld: buffers still run, but none is reported
// completed (no status change, no handler) until completions are released again.

#include "Kits/Metal/MTLObject.h"
#include "Kits/Metal/MTLTypes.h"
#include "Runtime/Core/Containers/StlContainers.h"
#include "Runtime/Core/Threads/Thread.h"

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>

class MTLBlitCommandEncoder;
class MTLComputeCommandEncoder;
class MTLRenderCommandEncoder;
class MTLRenderPassDescriptor;
class MTLCommandBuffer;
class MTLCommandEncoder;
class MTLDevice;
class MTLDrawable;
struct VkCommandBuffer_T;
struct VkCommandPool_T;
struct VkFence_T;

class MTLCommandQueue : public MTLObject
{
public:
    static MTLCommandQueue* Create(MTLDevice* device);

    // A new command buffer, owned by the caller (the queue keeps a committed buffer until it
    // completes); null, logged, when Vulkan refuses one.
    MTLCommandBuffer* CommandBuffer();
    MTLDevice* GetDevice() const { return m_Device; }

    void SetCompletionsHeld(bool held);
    // Committed buffers not yet reported completed.
    int GetInFlightCount() const;

private:
    friend class MTLCommandBuffer;
    explicit MTLCommandQueue(MTLDevice* device);
    ~MTLCommandQueue() override;

    void Enqueue(MTLCommandBuffer* buffer);
    void Committed(MTLCommandBuffer* buffer);
    void Forget(MTLCommandBuffer* buffer);
    void SubmitReadyLocked();
    static void* CompletionThreadEntry(void* queue);
    void RunCompletions();

    MTLDevice* m_Device;
    mutable std::mutex m_Lock;
    std::condition_variable m_Changed;
    core::vector<MTLCommandBuffer*> m_Enqueued; // in enqueue order, not yet submitted
    core::list<MTLCommandBuffer*> m_InFlight;   // submitted, each holding a reference
    core::set<MTLCommandBuffer*> m_Live;        // every buffer made here and not yet destroyed
    bool m_Held = false;
    bool m_Quit = false;
    Thread m_CompletionThread;
};

class MTLCommandBuffer : public MTLObject
{
public:
    typedef std::function<void(MTLCommandBuffer*)> Handler;

    void Enqueue();
    void Commit();
    // Only before the commit; a later one is refused, logged.
    void AddCompletedHandler(Handler handler);
    void WaitUntilScheduled();
    void WaitUntilCompleted();
    MTLCommandBufferStatus GetStatus() const;

    // The blit encoder of the buffer, borrowed; the open encoder must be ended (EndEncoding)
    // before another is made or the buffer is committed.
    MTLBlitCommandEncoder* BlitCommandEncoder();
    // A render encoder over the pass (null: a pass without attachments) and a compute encoder,
    // borrowed likewise. The render encoder records its bindings.
    MTLRenderCommandEncoder* RenderCommandEncoder(const MTLRenderPassDescriptor* descriptor);
    MTLComputeCommandEncoder* ComputeCommandEncoder();
    // Presents the drawable once this buffer has completed.
    void PresentDrawable(MTLDrawable* drawable);

    void SetLabel(const char* label) { m_Label = label; }
    const char* GetLabel() const { return m_Label.c_str(); }
    MTLDevice* GetDevice() const { return m_Device; }

    // For the kit's encoders: the Vulkan commands, and a resource to keep until completion.
    VkCommandBuffer_T* GetVulkanCommands() const { return m_Commands; }
    void KeepUntilCompleted(MTLObject* resource);
    void EncoderEnded(MTLCommandEncoder* encoder);
    bool BeginEncoder(MTLCommandEncoder* encoder);

private:
    friend class MTLCommandQueue;
    MTLCommandBuffer(MTLCommandQueue* queue, MTLDevice* device);
    ~MTLCommandBuffer() override;
    bool Begin();
    void EnqueueOnce();
    void SetStatus(MTLCommandBufferStatus status);
    void Complete(MTLCommandBufferStatus status);

    // Null once the queue is released; the queue clears it while its completion thread may
    // still be releasing the buffer.
    std::atomic<MTLCommandQueue*> m_Queue;
    MTLDevice* m_Device;
    VkCommandPool_T* m_Pool = nullptr;
    VkCommandBuffer_T* m_Commands = nullptr;
    VkFence_T* m_Fence = nullptr;
    mutable std::mutex m_Lock;
    std::condition_variable m_StatusChanged;
    MTLCommandBufferStatus m_Status = MTLCommandBufferStatusNotEnqueued;
    bool m_Enqueued = false;
    bool m_Finished = false; // completed or in error, and its handlers have run
    core::vector<Handler> m_Handlers;
    core::vector<MTLStrong<MTLObject>> m_Kept;
    core::vector<MTLStrong<MTLDrawable>> m_Presents;
    MTLStrong<MTLCommandEncoder> m_OpenEncoder;
    std::string m_Label;
};
