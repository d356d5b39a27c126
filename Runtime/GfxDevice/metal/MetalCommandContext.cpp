/*
 * Moves the device through command buffers and encoders: EnsureCommandBuffer opens a buffer, the
 * encoder methods record into it, and Commit ends what is open and submits. Starting another kind
 * of encoder ends the current one first, because a Metal command buffer takes only one active
 * encoder at a time. Without an open buffer a request for a new encoder gives null, so
 * EnsureCommandBuffer comes first.
 */
#include "Runtime/GfxDevice/metal/MetalCommandContext.h"

#include "Kits/Metal/MTLCommandEncoder.h"
#include "Kits/Metal/MTLCommandQueue.h"
#include "Runtime/Core/Log/LogAssert.h"

void MetalCommandContext::NewCommandBuffer(MTLCommandQueue* queue)
{
    EndRenderEncoder();
    EndBlitComputeEncoder();
    m_CommandBuffer = MTLStrong<MTLCommandBuffer>::Adopt(queue != nullptr ? queue->CommandBuffer() : nullptr);
    if (m_CommandBuffer)
        m_CommandBuffer->Enqueue();
}

void MetalCommandContext::EnsureCommandBuffer(MTLCommandQueue* queue)
{
    // A null queue differs from the remembered one too, so the open buffer is still submitted
    // before the method gives up below.
    if (m_CommandBuffer && m_Queue != queue)
    {
        if (m_QueueChanged != nullptr)
            m_QueueChanged(m_QueueChangedUser);
        Commit(kCommitNoWait);
    }
    m_Queue = queue;
    if (m_CommandBuffer)
        return;
    if (queue == nullptr)
    {
        if (!m_LoggedNoQueue)
            ErrorString("Metal: the shell gives no command queue; the device records no commands");
        // Stays set, even through Release, so a missing queue is not logged again at every call.
        m_LoggedNoQueue = true;
        return;
    }
    NewCommandBuffer(queue);
}

void MetalCommandContext::Commit(CommitWait wait)
{
    if (!m_CommandBuffer)
        return;
    EndRenderEncoder();
    EndBlitComputeEncoder();
    // This local reference keeps the buffer alive for the waits below, while the cleared member
    // already leaves the context ready for a new buffer.
    MTLStrong<MTLCommandBuffer> buffer = m_CommandBuffer;
    m_CommandBuffer.Set(nullptr);
    buffer->Commit();
    if (wait == kCommitWaitUntilCompleted)
        buffer->WaitUntilCompleted();
    else if (wait == kCommitWaitUntilScheduled)
        buffer->WaitUntilScheduled();
}

MTLBlitCommandEncoder* MetalCommandContext::NewBlitEncoder()
{
    // The cast gives null both when nothing is open and when a compute encoder is; the latter
    // falls through and is ended below.
    if (MTLBlitCommandEncoder* open = dynamic_cast<MTLBlitCommandEncoder*>(m_BlitCompute.Get()))
        return open;
    EndRenderEncoder();
    EndBlitComputeEncoder();
    if (!m_CommandBuffer)
        return nullptr;
    MTLBlitCommandEncoder* encoder = m_CommandBuffer->BlitCommandEncoder();
    m_BlitCompute.Set(encoder);
    return encoder;
}

MTLComputeCommandEncoder* MetalCommandContext::NewComputeEncoder()
{
    if (MTLComputeCommandEncoder* open = GetComputeEncoder())
        return open;
    EndRenderEncoder();
    EndBlitComputeEncoder();
    if (!m_CommandBuffer)
        return nullptr;
    MTLComputeCommandEncoder* encoder = m_CommandBuffer->ComputeCommandEncoder();
    m_BlitCompute.Set(encoder);
    return encoder;
}

MTLComputeCommandEncoder* MetalCommandContext::GetComputeEncoder() const
{
    return dynamic_cast<MTLComputeCommandEncoder*>(m_BlitCompute.Get());
}

MTLRenderCommandEncoder* MetalCommandContext::BeginRenderEncoder(const MTLRenderPassDescriptor* descriptor)
{
    // Unlike a blit or compute encoder, an open render encoder is not reused: the new descriptor
    // brings its own attachments.
    EndRenderEncoder();
    EndBlitComputeEncoder();
    if (!m_CommandBuffer)
        return nullptr;
    m_Render.Set(m_CommandBuffer->RenderCommandEncoder(descriptor));
    return m_Render.Get();
}

void MetalCommandContext::EndRenderEncoder()
{
    if (!m_Render)
        return;
    m_Render->EndEncoding();
    m_Render.Set(nullptr);
}

void MetalCommandContext::EndBlitComputeEncoder()
{
    if (!m_BlitCompute)
        return;
    m_BlitCompute->EndEncoding();
    m_BlitCompute.Set(nullptr);
}

void MetalCommandContext::Release()
{
    m_Render.Set(nullptr);
    m_BlitCompute.Set(nullptr);
    m_CommandBuffer.Set(nullptr);
    m_Queue = nullptr;
}
