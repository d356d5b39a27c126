#include "Runtime/GfxDevice/metal/MetalCommandContext.h"

#include "Kits/Metal/MTLCommandEncoder.h"
#include "Kits/Metal/MTLCommandQueue.h"
#include "Runtime/Core/Log/LogAssert.h"

void MetalCommandContext::NewCommandBuffer(MTLCommandQueue* queue)
{
    EndBlitComputeEncoder();
    m_CommandBuffer = MTLStrong<MTLCommandBuffer>::Adopt(queue != nullptr ? queue->CommandBuffer() : nullptr);
    if (m_CommandBuffer)
        m_CommandBuffer->Enqueue();
}

void MetalCommandContext::EnsureCommandBuffer(MTLCommandQueue* queue)
{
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
        m_LoggedNoQueue = true;
        return;
    }
    NewCommandBuffer(queue);
}

void MetalCommandContext::Commit(CommitWait wait)
{
    if (!m_CommandBuffer)
        return;
    EndBlitComputeEncoder();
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
    if (MTLBlitCommandEncoder* open = dynamic_cast<MTLBlitCommandEncoder*>(m_BlitCompute.Get()))
        return open;
    EndBlitComputeEncoder();
    if (!m_CommandBuffer)
        return nullptr;
    MTLBlitCommandEncoder* encoder = m_CommandBuffer->BlitCommandEncoder();
    m_BlitCompute.Set(encoder);
    return encoder;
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
    m_BlitCompute.Set(nullptr);
    m_CommandBuffer.Set(nullptr);
    m_Queue = nullptr;
}
