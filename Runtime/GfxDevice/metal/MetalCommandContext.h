#pragma once
// MetalCommandContext: the Metal device's current command buffer and encoders. A command buffer
// is made on the main display's queue when work needs one (EnsureCommandBuffer) and enqueued at
// once, so buffers run in the order they were made; Commit submits it and forgets it. At most
// one blit or compute encoder is open at a time. Used on the thread that owns the device.

#include "Kits/Metal/MTLObject.h"

class MTLBlitCommandEncoder;
class MTLCommandBuffer;
class MTLCommandEncoder;
class MTLCommandQueue;
class MTLComputeCommandEncoder;
class MTLRenderCommandEncoder;
class MTLRenderPassDescriptor;

class MetalCommandContext
{
public:
    enum CommitWait
    {
        kCommitNoWait = 0,
        kCommitWaitUntilScheduled = 1,
        kCommitWaitUntilCompleted = 2,
    };
    typedef void (*QueueChangedFunction)(void* user);

    // Called (before the open buffer is committed) when the queue changed under an open buffer.
    void SetQueueChangedFunction(QueueChangedFunction function, void* user)
    {
        m_QueueChanged = function;
        m_QueueChangedUser = user;
    }

    MTLCommandBuffer* GetCommandBuffer() const { return m_CommandBuffer.Get(); }
    // A new buffer from the queue, enqueued; the open one (if any) is dropped uncommitted.
    void NewCommandBuffer(MTLCommandQueue* queue);
    // The open buffer, or a new one on the queue; a buffer open on another queue is committed
    // first. Without a queue there is no buffer (logged once).
    void EnsureCommandBuffer(MTLCommandQueue* queue);
    // Ends the blit or compute encoder, commits and waits as asked.
    // Nothing without an open buffer.
    void Commit(CommitWait wait);

    MTLCommandEncoder* GetBlitComputeEncoder() const { return m_BlitCompute.Get(); }
    // The open compute encoder, or a new one on the open buffer (null without a buffer).
    MTLComputeCommandEncoder* NewComputeEncoder();
    MTLComputeCommandEncoder* GetComputeEncoder() const;
    // The render encoder of the open pass: beginning one ends the blit or compute encoder and any
    // open pass first.
    MTLRenderCommandEncoder* BeginRenderEncoder(const MTLRenderPassDescriptor* descriptor);
    void EndRenderEncoder();
    MTLRenderCommandEncoder* GetRenderEncoder() const { return m_Render.Get(); }
    // The open blit encoder, or a new one on the open buffer (null without a buffer).
    MTLBlitCommandEncoder* NewBlitEncoder();
    void EndBlitComputeEncoder();
    // Drops everything it holds, uncommitted.
    void Release();

private:
    MTLStrong<MTLCommandBuffer> m_CommandBuffer;
    MTLStrong<MTLCommandEncoder> m_BlitCompute;
    MTLStrong<MTLRenderCommandEncoder> m_Render;
    MTLCommandQueue* m_Queue = nullptr; // the queue of the last ensure; compared, never used
    bool m_LoggedNoQueue = false;
    QueueChangedFunction m_QueueChanged = nullptr;
    void* m_QueueChangedUser = nullptr;
};
