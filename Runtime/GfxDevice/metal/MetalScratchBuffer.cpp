/*
 * Hands out pieces of Metal buffer pages by moving an offset forward in the current page. When the
 * frame changes or the page is full, Allocate calls AcquirePage, which retires the current page at
 * the back of the deque and takes the oldest from the front or makes a new one. FrameUpdate turns
 * the acquisition count into the target that AcquirePage and the trim both read. Reset hands a
 * current page that is still busy to s_RetiredPages, which outlives the pool.
 */
#include "Runtime/GfxDevice/metal/MetalScratchBuffer.h"

#include "Kits/Metal/MTLDevice.h"
#include "Runtime/Core/Allocator/Allocation.h"
#include "Runtime/Core/Math/MathUtility.h"
#include "Runtime/GfxDevice/metal/GfxDeviceMetal.h"
#include "Runtime/GfxDevice/metal/MetalFrames.h"
#include "Runtime/Player/TimeManager.h"

#include <cstdio>

namespace
{
std::deque<MetalScratchPage*> s_RetiredPages;

// Free for the CPU: the GPU completed a later frame than the page's.
bool IsPageIdle(const MetalScratchPage& page)
{
    // The comparison is strict: a page of frame 7 is idle once frame 8 has completed, not when
    // frame 7 has.
    return MetalFrameBefore(page.frame, GetMetalLastCompletedFrameNumber());
}

uint32_t AlignOffset(uint32_t offset, uint32_t alignment)
{
    if (alignment == 0)
        return offset;
    // Works for alignments that are not powers of two: offset 20 with alignment 12 gives 31 / 12 *
    // 12 = 24. The sum is 64-bit so that it cannot wrap.
    return uint32_t((uint64_t(offset) + alignment - 1) / alignment * alignment);
}
} // namespace

MetalScratchBuffer::MetalScratchBuffer(uint32_t kind, uint32_t pageSize, uint32_t maxPages, uint32_t minPages)
    : m_Kind(kind), m_PageSize(pageSize), m_MaxPages(maxPages), m_MinPages(minPages),
      m_StatResetTime(GetTimeSinceStartup())
{
    // Sets m_LowestIdle to the page limit in place of its initial 1, which would keep the first
    // trim from releasing anything.
    Reset();
}

MetalScratchBuffer::~MetalScratchBuffer()
{
    Reset();
}

void MetalScratchBuffer::ReleasePage(MetalScratchPage* page)
{
    VIREL_DELETE(page, kMemGfxDevice);
}

void MetalScratchBuffer::NewPageBuffer(MetalScratchPage& page, uint32_t size)
{
    // With 4 MiB pages, a request of 5 MiB gets a buffer of 8 MiB.
    uint32_t length = m_PageSize >= size ? m_PageSize : NextPowerOfTwo(size);
    // Past 2^31 there is no larger power of two: the request's own size.
    if (length < size)
        length = size;
    MTLDevice* device = GetMetalDevice();
    page.buffer = MTLStrong<MTLBuffer>::Adopt(device != nullptr ? device->NewBuffer(length, 0) : nullptr);
    ++m_PageSerial;
    // Without a buffer the capacity is 0 and contents null, which Allocate reports as a null
    // result.
    page.capacity = page.buffer ? uint32_t(page.buffer->GetLength()) : 0;
    page.contents = page.buffer ? page.buffer->Contents() : nullptr;
    if (page.buffer)
    {
        char label[64];
        std::snprintf(label, sizeof(label), "ScratchBuffer%d_%i", int(m_Kind), int(m_PageSerial));
        page.buffer->SetLabel(label);
    }
}

void* MetalScratchBuffer::Allocate(uint32_t size, MetalScratchAllocation* out, uint32_t alignment)
{
    ScopedMutexLock lock(m_Mutex);
    const int32_t frame = GetMetalCurrentFrameNumber();
    uint32_t offset = AlignOffset(m_Current != nullptr ? m_Current->used : 0, alignment);
    // The frame test keeps each page to one frame, so its frame number tells when the GPU is done
    // with all of it. The 64-bit sum keeps a huge size from wrapping past the capacity check.
    if (m_Current == nullptr || m_Current->frame != frame || uint64_t(offset) + size > m_Current->capacity)
    {
        AcquirePage(size);
        offset = AlignOffset(m_Current->used, alignment);
    }
    if (m_Current->contents == nullptr || uint64_t(offset) + size > m_Current->capacity)
        return nullptr;
    if (out != nullptr)
    {
        // The caller's own reference keeps this buffer alive if the page is later given a fresh
        // one.
        out->buffer = m_Current->buffer;
        out->contents = m_Current->contents;
        out->offset = offset;
        out->size = size;
        out->frame = frame;
    }
    m_Current->used = offset + size;
    return static_cast<uint8_t*>(m_Current->contents) + offset;
}

void MetalScratchBuffer::AcquirePage(uint32_t size)
{
    if (m_Current != nullptr)
        m_Retired.push_back(m_Current);
    m_Current = nullptr;
    const size_t count = m_Retired.size();

    MetalScratchPage* taken = nullptr;
    // Below the target even an idle page is left alone and the pool grows instead: with a target
    // of 6 and 4 retired pages, a new one is made if the limit allows. A target of 0 means no
    // statistics yet.
    if ((m_TargetPages == 0 || count >= m_TargetPages) && !m_Retired.empty() && IsPageIdle(*m_Retired.front()))
    {
        taken = m_Retired.front();
        m_Retired.pop_front();
        taken->used = 0;
        m_Current = taken;
    }
    // An idle page that is too small is replaced below the page limit, or keeps its record and
    // gets a larger buffer at the limit.
    if (taken == nullptr || taken->capacity < size)
    {
        if (count < m_MaxPages)
        {
            if (taken != nullptr)
                ReleasePage(taken);
            m_Current = VIREL_NEW(MetalScratchPage, kMemGfxDevice)();
            m_Current->kind = m_Kind;
            NewPageBuffer(*m_Current, size);
        }
        else
        {
            if (taken == nullptr && !m_Retired.empty())
            {
                // Every page is still in flight: the oldest gets a fresh buffer, the GPU's
                // command buffers keeping its old one alive.
                taken = m_Retired.front();
                m_Retired.pop_front();
            }
            if (taken == nullptr)
                taken = VIREL_NEW(MetalScratchPage, kMemGfxDevice)();
            taken->kind = m_Kind;
            m_Current = taken;
            NewPageBuffer(*m_Current, size);
        }
    }
    m_Current->used = 0;
    m_Current->frame = GetMetalCurrentFrameNumber();
    ++m_AcquisitionsThisFrame;
}

void MetalScratchBuffer::FrameUpdate()
{
    const int32_t frame = GetMetalCurrentFrameNumber();
    // A repeated call within one frame must not count towards the statistics or the trim interval.
    if (m_LastUpdateFrame == frame)
        return;
    m_LastUpdateFrame = frame;

    const double now = GetTimeSinceStartup();
    if (now - m_StatResetTime >= kStatisticsSeconds)
    {
        m_StatResetTime = now;
        m_StatFrames = m_StatAcquisitions = 0;
    }
    // Only frames that acquired a page are averaged, so the divisor is at least 1. With whole
    // numbers, 7 acquisitions in 3 frames average 2, for a target of 6.
    if (m_AcquisitionsThisFrame > 0)
    {
        ++m_StatFrames;
        m_StatAcquisitions += m_AcquisitionsThisFrame;
        m_AcquisitionsThisFrame = 0;
        m_AverageAcquisitions = m_StatAcquisitions / m_StatFrames;
        m_TargetPages = 3 * m_AverageAcquisitions;
    }

    if (++m_TrimCounter < kTrimInterval)
        return;
    ScopedMutexLock lock(m_Mutex);
    int32_t idle = 0;
    for (const MetalScratchPage* page : m_Retired)
        idle += IsPageIdle(*page) ? 1 : 0;
    if (idle < m_LowestIdle)
        m_LowestIdle = idle;
    if (m_LowestIdle >= 2)
    {
        // Releases about a third of the idle pages at a time, and at least one: 10 idle pages give
        // (10 - 1) / 3 = 3, and 2 give 0, raised to 1.
        int32_t budget = (m_LowestIdle - 1) / 3;
        if (budget < 1)
            budget = 1;
        for (auto it = m_Retired.begin(); it != m_Retired.end() && budget > 0;)
        {
            // Checked before each release, so the trim stops at the least page count or at the
            // target, whichever is higher.
            if (m_Retired.size() <= m_MinPages || (m_TargetPages != 0 && m_Retired.size() <= m_TargetPages))
                break;
            if (IsPageIdle(**it))
            {
                ReleasePage(*it);
                it = m_Retired.erase(it);
                --budget;
            }
            else
                ++it;
        }
    }
    m_LowestIdle = int32_t(m_MaxPages);
    m_TrimCounter = 0;
}

void MetalScratchBuffer::Reset()
{
    ScopedMutexLock lock(m_Mutex);
    for (MetalScratchPage* page : m_Retired)
        ReleasePage(page);
    m_Retired.clear();
    if (m_Current != nullptr)
    {
        if (IsPageIdle(*m_Current))
            ReleasePage(m_Current);
        else
            s_RetiredPages.push_back(m_Current);
    }
    m_Current = nullptr;
    m_LowestIdle = int32_t(m_MaxPages);
    m_TrimCounter = 0;
}

size_t MetalScratchBuffer::GetRetiredPageCount() const
{
    ScopedMutexLock lock(m_Mutex);
    return m_Retired.size();
}

void ReleaseRetiredScratchPages(bool force)
{
    // The unsigned cast keeps the remainder well defined should the frame number be negative.
    if (!force && uint32_t(GetMetalCurrentFrameNumber()) % 10 != 0)
        return;
    for (auto it = s_RetiredPages.begin(); it != s_RetiredPages.end();)
    {
        if (force || IsPageIdle(**it))
        {
            VIREL_DELETE(*it, kMemGfxDevice);
            it = s_RetiredPages.erase(it);
        }
        else
            ++it;
    }
}

size_t GetRetiredScratchPageQueueSize()
{
    return s_RetiredPages.size();
}
