/*
 * Runs command buffers in enqueue order and reports their completion from one thread. A buffer
 * records into its own Vulkan command buffer; Commit closes the recording and has the queue submit
 * whatever is ready at the head of m_Enqueued. Submitted buffers move to m_InFlight, where the
 * completion thread waits for each fence in turn, then presents drawables, runs handlers and wakes
 * waiters through Complete. The queue's lock is taken before a buffer's lock, so a buffer calls
 * its queue only after letting go of its own.
 */
#include "Kits/Metal/MTLCommandQueue.h"

#include "Kits/Metal/MTLCommandEncoder.h"
#include "Kits/Metal/MTLDevice.h"
#include "Kits/Metal/VulkanContext.h"
#include "Runtime/Core/Log/LogAssert.h"

#include <algorithm>

MTLCommandQueue* MTLCommandQueue::Create(MTLDevice* device)
{
    MTLCommandQueue* queue = new MTLCommandQueue(device);
    if (!queue->m_CompletionThread.Run(&CompletionThreadEntry, queue))
    {
        // The thread never started, so the destructor sees it not running and skips the wait for
        // its exit.
        queue->Release();
        return nullptr;
    }
    return queue;
}

MTLCommandQueue::MTLCommandQueue(MTLDevice* device) : m_Device(device)
{
    m_Device->Retain();
    m_CompletionThread.SetName("Metal completion");
}

MTLCommandQueue::~MTLCommandQueue()
{
    {
        // The lock is scoped to end before WaitForExit, because the completion thread needs it to
        // drain m_InFlight. Clearing m_Held lets that thread go even when completions were being
        // held.
        std::unique_lock<std::mutex> lock(m_Lock);
        m_Held = false;
        m_Quit = true;
        m_Changed.notify_all();
        // Buffers enqueued but never committed can no longer run: nothing waits for them.
        for (MTLCommandBuffer* buffer : m_Live)
            buffer->m_Queue.store(nullptr, std::memory_order_release);
        m_Live.clear();
        m_Enqueued.clear();
    }
    if (m_CompletionThread.IsRunning())
        m_CompletionThread.WaitForExit(0);
    // Released only after the thread has exited, since RunCompletions uses the device's Vulkan
    // handles until then.
    m_Device->Release();
}

MTLCommandBuffer* MTLCommandQueue::CommandBuffer()
{
    m_Device->GetCallLog().Add("commandBuffer");
    MTLCommandBuffer* buffer = new MTLCommandBuffer(this, m_Device);
    if (!buffer->Begin())
    {
        // The release runs outside m_Lock: the buffer's destructor calls Forget, which takes that
        // lock. Forget copes with a buffer not yet in m_Live, as erasing an absent entry does
        // nothing.
        buffer->Release();
        return nullptr;
    }
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        m_Live.insert(buffer);
    }
    return buffer;
}

void MTLCommandQueue::SetCompletionsHeld(bool held)
{
    std::lock_guard<std::mutex> lock(m_Lock);
    m_Held = held;
    m_Changed.notify_all();
}

// Counts submitted buffers only, so one committed but still waiting behind another is not
// included. The entry goes just before Complete runs, so 0 does not mean the last handlers have
// returned.
int MTLCommandQueue::GetInFlightCount() const
{
    std::lock_guard<std::mutex> lock(m_Lock);
    return int(m_InFlight.size());
}

// The list holds plain pointers without a reference; a buffer destroyed while still listed takes
// itself out through Forget.
void MTLCommandQueue::Enqueue(MTLCommandBuffer* buffer)
{
    std::lock_guard<std::mutex> lock(m_Lock);
    m_Enqueued.push_back(buffer);
}

// The buffer itself is not needed, because the scan starts again from the head: this commit may
// release several buffers, or none.
void MTLCommandQueue::Committed(MTLCommandBuffer*)
{
    std::lock_guard<std::mutex> lock(m_Lock);
    SubmitReadyLocked();
}

void MTLCommandQueue::Forget(MTLCommandBuffer* buffer)
{
    std::lock_guard<std::mutex> lock(m_Lock);
    m_Live.erase(buffer);
    m_Enqueued.erase(std::remove(m_Enqueued.begin(), m_Enqueued.end(), buffer), m_Enqueued.end());
    // A buffer enqueued ahead of others and dropped uncommitted no longer holds them back.
    SubmitReadyLocked();
}

// Submits the run of committed buffers at the head and stops at the first that is not; m_Lock must
// be held. With A, B and C enqueued, committing B submits nothing because A is still open.
// Committing A then submits A and B, leaving submitted at 2 and C in the list.
void MTLCommandQueue::SubmitReadyLocked()
{
    VulkanContext* vulkan = m_Device->GetVulkan();
    size_t submitted = 0;
    while (submitted < m_Enqueued.size() && m_Enqueued[submitted]->GetStatus() == MTLCommandBufferStatusCommitted)
    {
        MTLCommandBuffer* buffer = m_Enqueued[submitted++];
        VkCommandBuffer commands = buffer->m_Commands;
        VkSubmitInfo submit = VulkanInfo<VkSubmitInfo>(VK_STRUCTURE_TYPE_SUBMIT_INFO);
        submit.commandBufferCount = 1;
        submit.pCommandBuffers = &commands;
        VkResult result;
        {
            // Vulkan wants a VkQueue used by one thread at a time, and this one belongs to the
            // device's context, not to this object, so m_Lock alone would not cover it.
            std::lock_guard<std::mutex> queueLock(vulkan->queueLock);
            result = vkQueueSubmit(vulkan->queue, 1, &submit, buffer->m_Fence);
        }
        // This reference lets the caller release the buffer while it runs; RunCompletions gives it
        // back after Complete.
        buffer->Retain();
        m_InFlight.push_back(buffer);
        // A failed submission still goes through m_InFlight, so its handlers run in order on the
        // completion thread. The status is set under m_Lock, so that thread cannot pick the buffer
        // up with its status still committed.
        buffer->SetStatus(VulkanSucceeded(result, "vkQueueSubmit") ? MTLCommandBufferStatusScheduled
                                                                   : MTLCommandBufferStatusError);
    }
    m_Enqueued.erase(m_Enqueued.begin(), m_Enqueued.begin() + submitted);
    if (submitted > 0)
        m_Changed.notify_all();
}

void* MTLCommandQueue::CompletionThreadEntry(void* queue)
{
    static_cast<MTLCommandQueue*>(queue)->RunCompletions();
    return nullptr;
}

void MTLCommandQueue::RunCompletions()
{
    VkDevice device = m_Device->GetVulkan()->device;
    for (;;)
    {
        MTLCommandBuffer* buffer = nullptr;
        {
            std::unique_lock<std::mutex> lock(m_Lock);
            // Quitting ends the loop only once m_InFlight is empty, so submitted buffers are still
            // completed while the queue is being destroyed.
            m_Changed.wait(lock, [this] { return !m_InFlight.empty() || m_Quit; });
            if (m_InFlight.empty())
                return;
            buffer = m_InFlight.front();
        }
        MTLCommandBufferStatus status = buffer->GetStatus();
        // A buffer whose submission failed keeps its error status and skips the wait, since
        // nothing would ever signal its fence.
        if (status == MTLCommandBufferStatusScheduled)
        {
            VkFence fence = buffer->m_Fence;
            const VkResult result = vkWaitForFences(device, 1, &fence, VK_TRUE, UINT64_MAX);
            status = VulkanSucceeded(result, "vkWaitForFences") ? MTLCommandBufferStatusCompleted
                                                                : MTLCommandBufferStatusError;
        }
        {
            std::unique_lock<std::mutex> lock(m_Lock);
            // The hold comes after the fence wait, so held buffers still run and stay counted in
            // m_InFlight. The front is still the same buffer afterwards, because only this thread
            // removes entries and others add at the back.
            m_Changed.wait(lock, [this] { return !m_Held || m_Quit; });
            m_InFlight.pop_front();
        }
        // Called without m_Lock, so handlers can use the queue. The release may destroy the
        // buffer, whose destructor can take that lock in Forget.
        buffer->Complete(status);
        buffer->Release();
    }
}

MTLCommandBuffer::MTLCommandBuffer(MTLCommandQueue* queue, MTLDevice* device) : m_Queue(queue), m_Device(device)
{
    m_Device->Retain();
}

// Leaves the queue's lists before anything is freed, so no scan can reach a half-destroyed buffer.
// Destroying the pool also frees the command buffer allocated from it, and the kept resources go
// after the commands that name them. Handles still null come from a Begin that failed part way.
MTLCommandBuffer::~MTLCommandBuffer()
{
    m_OpenEncoder.Set(nullptr);
    if (MTLCommandQueue* queue = m_Queue.load(std::memory_order_acquire))
        queue->Forget(this);
    VkDevice device = m_Device->GetVulkan()->device;
    if (m_Fence != nullptr)
        vkDestroyFence(device, m_Fence, nullptr);
    if (m_Pool != nullptr)
        vkDestroyCommandPool(device, m_Pool, nullptr);
    m_Kept.clear();
    // Presented by a buffer never committed: whoever waits for those frames hears of them.
    for (MTLStrong<MTLDrawable>& drawable : m_Presents)
        drawable->NotPresented();
    m_Presents.clear();
    m_Device->Release();
}

// Each handle is stored in its member as soon as it is made, so after a failure the destructor
// frees what exists. A pool may be used by only one thread at a time; one per buffer lets
// different buffers be recorded on different threads.
bool MTLCommandBuffer::Begin()
{
    VkDevice device = m_Device->GetVulkan()->device;
    VkCommandPoolCreateInfo poolInfo = VulkanInfo<VkCommandPoolCreateInfo>(VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO);
    poolInfo.flags = VK_COMMAND_POOL_CREATE_TRANSIENT_BIT;
    poolInfo.queueFamilyIndex = m_Device->GetVulkan()->queueFamily;
    VkCommandPool pool = VK_NULL_HANDLE;
    if (!VulkanSucceeded(vkCreateCommandPool(device, &poolInfo, nullptr, &pool), "vkCreateCommandPool"))
        return false;
    m_Pool = pool;
    VkCommandBufferAllocateInfo allocateInfo =
        VulkanInfo<VkCommandBufferAllocateInfo>(VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO);
    allocateInfo.commandPool = pool;
    allocateInfo.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
    allocateInfo.commandBufferCount = 1;
    VkCommandBuffer commands = VK_NULL_HANDLE;
    if (!VulkanSucceeded(vkAllocateCommandBuffers(device, &allocateInfo, &commands), "vkAllocateCommandBuffers"))
        return false;
    m_Commands = commands;
    VkFenceCreateInfo fenceInfo = VulkanInfo<VkFenceCreateInfo>(VK_STRUCTURE_TYPE_FENCE_CREATE_INFO);
    VkFence fence = VK_NULL_HANDLE;
    if (!VulkanSucceeded(vkCreateFence(device, &fenceInfo, nullptr, &fence), "vkCreateFence"))
        return false;
    m_Fence = fence;
    VkCommandBufferBeginInfo begin = VulkanInfo<VkCommandBufferBeginInfo>(VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO);
    begin.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
    return VulkanSucceeded(vkBeginCommandBuffer(commands, &begin), "vkBeginCommandBuffer");
}

void MTLCommandBuffer::Enqueue()
{
    m_Device->GetCallLog().Add("enqueue");
    EnqueueOnce();
}

void MTLCommandBuffer::EnqueueOnce()
{
    // The flag is tested and set under the lock, so repeated calls keep the buffer's first place
    // in the order. The queue is called after the lock is dropped, because SubmitReadyLocked takes
    // the two locks the other way round.
    MTLCommandQueue* queue = m_Queue.load(std::memory_order_acquire);
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        if (m_Enqueued)
            return;
        m_Enqueued = true;
        if (queue != nullptr)
            m_Status = MTLCommandBufferStatusEnqueued;
    }
    if (queue != nullptr)
        queue->Enqueue(this);
}

void MTLCommandBuffer::Commit()
{
    m_Device->GetCallLog().Add("commit");
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        // This and the similar comparisons below rely on the statuses being numbered in order of
        // progress.
        if (m_Status >= MTLCommandBufferStatusCommitted)
        {
            ErrorString("Metal: a command buffer is committed twice; the second commit is ignored");
            return;
        }
    }
    if (m_OpenEncoder)
    {
        ErrorString("Metal: a command buffer is committed with an encoder still open; it is ended first");
        // Must come before vkEndCommandBuffer: ending an encoder may still record commands, and
        // Vulkan does not allow a recording to end inside a render pass.
        m_OpenEncoder->EndEncoding();
    }
    // Has to precede the committed status set below, since a first enqueue writes the enqueued
    // status over whatever is there.
    EnqueueOnce();
    MTLCommandQueue* queue = m_Queue.load(std::memory_order_acquire);
    if (queue == nullptr)
    {
        ErrorString("Metal: a command buffer is committed after its queue was released; it does not run");
        // No completion thread is left to do this, so the handlers run here, on the committing
        // thread.
        Complete(MTLCommandBufferStatusError);
        return;
    }
    // What the commands wrote is read by the CPU once the buffer completes.
    VkMemoryBarrier barrier = VulkanInfo<VkMemoryBarrier>(VK_STRUCTURE_TYPE_MEMORY_BARRIER);
    // A signalled fence alone does not make device writes visible to the host. Recorded last, the
    // barrier covers every earlier command.
    barrier.srcAccessMask = VK_ACCESS_MEMORY_WRITE_BIT;
    barrier.dstAccessMask = VK_ACCESS_HOST_READ_BIT;
    vkCmdPipelineBarrier(m_Commands, VK_PIPELINE_STAGE_ALL_COMMANDS_BIT, VK_PIPELINE_STAGE_HOST_BIT, 0, 1, &barrier, 0,
                         nullptr, 0, nullptr);
    const bool ended = VulkanSucceeded(vkEndCommandBuffer(m_Commands), "vkEndCommandBuffer");
    SetStatus(ended ? MTLCommandBufferStatusCommitted : MTLCommandBufferStatusError);
    if (!ended)
    {
        Complete(MTLCommandBufferStatusError);
        return;
    }
    // The committed status is already set, as the scan tests it. Another thread's commit may have
    // submitted this buffer in between; the scan then no longer finds it in the list.
    queue->Committed(this);
}

void MTLCommandBuffer::AddCompletedHandler(Handler handler)
{
    std::lock_guard<std::mutex> lock(m_Lock);
    if (m_Status >= MTLCommandBufferStatusCommitted)
    {
        ErrorString("Metal: a completion handler is added after the commit; it is ignored");
        return;
    }
    m_Handlers.push_back(std::move(handler));
}

void MTLCommandBuffer::WaitUntilScheduled()
{
    std::unique_lock<std::mutex> lock(m_Lock);
    if (m_Status < MTLCommandBufferStatusCommitted)
    {
        ErrorString("Metal: waitUntilScheduled on a command buffer not committed");
        return;
    }
    // An error also ends the wait, so the caller has to check GetStatus to tell the two apart.
    m_StatusChanged.wait(lock, [this] { return m_Status >= MTLCommandBufferStatusScheduled; });
}

void MTLCommandBuffer::WaitUntilCompleted()
{
    std::unique_lock<std::mutex> lock(m_Lock);
    if (m_Status < MTLCommandBufferStatusCommitted)
    {
        ErrorString("Metal: waitUntilCompleted on a command buffer not committed");
        return;
    }
    // Waits for m_Finished rather than the status, which changes before the handlers run. A
    // completion handler must not call this on its own buffer, as the flag is set only after the
    // handlers return.
    m_StatusChanged.wait(lock, [this] { return m_Finished; });
}

MTLCommandBufferStatus MTLCommandBuffer::GetStatus() const
{
    std::lock_guard<std::mutex> lock(m_Lock);
    return m_Status;
}

void MTLCommandBuffer::SetStatus(MTLCommandBufferStatus status)
{
    std::lock_guard<std::mutex> lock(m_Lock);
    m_Status = status;
    m_StatusChanged.notify_all();
}

void MTLCommandBuffer::Complete(MTLCommandBufferStatus status)
{
    // Both lists are swapped out under the lock and used outside it, so callbacks can call methods
    // that lock, such as GetStatus. The swap also leaves m_Presents empty, so the destructor does
    // not notify the same drawables again.
    core::vector<Handler> handlers;
    core::vector<MTLStrong<MTLDrawable>> presents;
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        handlers.swap(m_Handlers);
        presents.swap(m_Presents);
    }
    for (MTLStrong<MTLDrawable>& drawable : presents)
        if (status == MTLCommandBufferStatusCompleted)
            drawable->Present();
        else
            drawable->NotPresented();
    // The status changes before the handlers run, as Metal's does, and waiters wake after them.
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        m_Status = status;
    }
    for (Handler& handler : handlers)
        handler(this);
    // Drops the encoders as well as the resources, so a borrowed encoder is not to be used once
    // its buffer has completed.
    m_Kept.clear();
    std::lock_guard<std::mutex> lock(m_Lock);
    m_Finished = true;
    m_StatusChanged.notify_all();
}

MTLBlitCommandEncoder* MTLCommandBuffer::BlitCommandEncoder()
{
    m_Device->GetCallLog().Add("blitCommandEncoder");
    MTLBlitCommandEncoder* encoder = new MTLBlitCommandEncoder(this);
    const bool begun = BeginEncoder(encoder);
    // Gives up the creating reference. An accepted encoder lives on through the buffer's strong
    // references, which makes the returned pointer a borrowed one; a refused encoder is destroyed
    // here.
    encoder->Release();
    return begun ? encoder : nullptr;
}

MTLRenderCommandEncoder* MTLCommandBuffer::RenderCommandEncoder(const MTLRenderPassDescriptor* descriptor)
{
    m_Device->GetCallLog().Add("renderCommandEncoderWithDescriptor:");
    // These checks repeat those of BeginEncoder because the render encoder's constructor already
    // begins the pass, recording commands before BeginEncoder is reached.
    if (GetStatus() >= MTLCommandBufferStatusCommitted)
    {
        ErrorString("Metal: an encoder is asked of a committed command buffer");
        return nullptr;
    }
    // The open encoder ends before the new one begins its pass.
    if (m_OpenEncoder)
    {
        ErrorString("Metal: an encoder is made while another is open on the command buffer; the open one is ended");
        m_OpenEncoder->EndEncoding();
    }
    MTLRenderCommandEncoder* encoder = new MTLRenderCommandEncoder(this, descriptor);
    const bool begun = BeginEncoder(encoder);
    encoder->Release();
    return begun ? encoder : nullptr;
}

MTLComputeCommandEncoder* MTLCommandBuffer::ComputeCommandEncoder()
{
    m_Device->GetCallLog().Add("computeCommandEncoder");
    MTLComputeCommandEncoder* encoder = new MTLComputeCommandEncoder(this);
    const bool begun = BeginEncoder(encoder);
    encoder->Release();
    return begun ? encoder : nullptr;
}

bool MTLCommandBuffer::BeginEncoder(MTLCommandEncoder* encoder)
{
    if (GetStatus() >= MTLCommandBufferStatusCommitted)
    {
        ErrorString("Metal: an encoder is asked of a committed command buffer");
        return false;
    }
    if (m_OpenEncoder)
    {
        ErrorString("Metal: an encoder is made while another is open on the command buffer; the open one is ended");
        m_OpenEncoder->EndEncoding();
    }
    // Two references with different lifetimes: m_OpenEncoder lasts until the encoder ends, m_Kept
    // until the buffer completes, so the caller's pointer stays valid after EndEncoding.
    m_OpenEncoder.Set(encoder);
    m_Kept.push_back(MTLStrong<MTLObject>(encoder));
    return true;
}

void MTLCommandBuffer::EncoderEnded(MTLCommandEncoder* encoder)
{
    // The comparison keeps a late call from an earlier encoder from closing the one now open.
    if (m_OpenEncoder.Get() == encoder)
        m_OpenEncoder.Set(nullptr);
}

void MTLCommandBuffer::KeepUntilCompleted(MTLObject* resource)
{
    // The list is not guarded by m_Lock, so recording must stay on one thread at a time. A
    // resource added twice is simply held twice.
    m_Kept.push_back(MTLStrong<MTLObject>(resource));
}

void MTLCommandBuffer::PresentDrawable(MTLDrawable* drawable)
{
    m_Device->GetCallLog().Add("presentDrawable:");
    if (drawable == nullptr)
        return;
    // Locked because Complete swaps this list out, possibly on the completion thread.
    std::lock_guard<std::mutex> lock(m_Lock);
    m_Presents.push_back(MTLStrong<MTLDrawable>(drawable));
}
