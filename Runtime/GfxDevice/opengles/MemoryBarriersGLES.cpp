/*
 * Tracks which GL memory barriers are due after shader writes, so that one is issued only when a
 * read follows a write it has not yet covered. A write takes a stamp from WriteStamp, and
 * EndOperation then raises the counter to it. Later uses compare that stamp with the last barrier
 * of their kind: Require collects bits for IssuePending, while IssueNow acts at once.
 */
#include "Runtime/GfxDevice/opengles/MemoryBarriersGLES.h"

#include "Runtime/GfxDevice/opengles/GLApi.h"

namespace
{
const uint32_t kKindBits[kBarrierKindCount] = {
    GL_VERTEX_ATTRIB_ARRAY_BARRIER_BIT, GL_ELEMENT_ARRAY_BARRIER_BIT,       GL_UNIFORM_BARRIER_BIT,
    GL_TEXTURE_FETCH_BARRIER_BIT,       GL_SHADER_IMAGE_ACCESS_BARRIER_BIT, GL_COMMAND_BARRIER_BIT,
    GL_PIXEL_BUFFER_BARRIER_BIT,        GL_TEXTURE_UPDATE_BARRIER_BIT,      GL_BUFFER_UPDATE_BARRIER_BIT,
    GL_FRAMEBUFFER_BARRIER_BIT,         GL_TRANSFORM_FEEDBACK_BARRIER_BIT,  GL_ATOMIC_COUNTER_BARRIER_BIT,
    GL_SHADER_STORAGE_BARRIER_BIT,
};

void CallBarrier(GLApi& api, uint32_t bits)
{
    // The entry point is null on contexts without it; the bookkeeping goes on all the same.
    if (api.gl.glMemoryBarrier != nullptr)
        api.gl.glMemoryBarrier(bits);
}
} // namespace

uint32_t MemoryBarrierBitGLES(int kind)
{
    return kind >= 0 && kind < kBarrierKindCount ? kKindBits[kind] : 0u;
}

void MemoryBarriersGLES::Reset()
{
    m_Counter = 1;
    for (uint64_t& last : m_Last)
        last = 0;
    m_HighestWriteStamp = 0;
    m_Pending = 0;
    m_Filter = kBarrierFilterDraw;
}

void MemoryBarriersGLES::Require(int kind, uint64_t stamp)
{
    // A stamp of 0, meaning never written by a shader, is never above m_Last and so asks for
    // nothing.
    if (kind >= 0 && kind < kBarrierKindCount && m_Last[kind] < stamp)
        m_Pending |= kKindBits[kind];
}

void MemoryBarriersGLES::IssueNow(GLApi& api, int kind, uint64_t stamp)
{
    if (kind < 0 || kind >= kBarrierKindCount || m_Last[kind] >= stamp)
        return;
    CallBarrier(api, kKindBits[kind]);
    m_Last[kind] = m_Counter;
    ++m_Counter;
    m_Pending &= ~kKindBits[kind];
}

void MemoryBarriersGLES::IssuePending(GLApi& api)
{
    if (m_Pending == 0)
        return;
    // Kinds outside the filter stay pending for a later call.
    const uint32_t bits = m_Pending & m_Filter;
    if (bits != 0)
    {
        CallBarrier(api, bits);
        for (int kind = 0; kind < kBarrierKindCount; ++kind)
        {
            if ((bits & kKindBits[kind]) != 0)
                m_Last[kind] = m_Counter;
        }
        m_Pending &= ~bits;
        ++m_Counter;
    }
    m_Filter = kBarrierFilterDraw;
}

uint64_t MemoryBarriersGLES::WriteStamp()
{
    // One above the counter, so a barrier issued before the operation ends does not cover the
    // write. From counter 1 the stamp is 2; EndOperation makes the counter 2, and the next barrier
    // records 2, which covers it.
    const uint64_t stamp = m_Counter + 1;
    if (stamp > m_HighestWriteStamp)
        m_HighestWriteStamp = stamp;
    return stamp;
}

void MemoryBarriersGLES::EndOperation()
{
    if (m_Counter < m_HighestWriteStamp)
        m_Counter = m_HighestWriteStamp;
    m_Filter = kBarrierFilterDraw;
}
