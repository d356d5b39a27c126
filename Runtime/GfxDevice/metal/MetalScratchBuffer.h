#pragma once
// MetalScratchBuffer: a pool of CPU-visible Metal buffer pages that short-lived GPU data (per-draw
// constants, dynamic geometry, the storage of dynamic and compute buffers) is carved from, front
// to back within one frame. The first allocation of a frame moves to another page; a retired
// page is taken again only once the GPU has completed the frame that last wrote into it
// (frame < the last completed frame), so the CPU never writes memory the GPU may still read.
// A request larger than the page size gets a page of the next power of two.
//
// The pool sizes itself: from the page acquisitions per frame (averaged over ten seconds) it
// keeps three frames' worth of pages, creates pages up to its page limit (past it, the oldest
// page gets a fresh buffer, the GPU keeping the old one alive), and every 60 frame updates gives
// idle pages back, never going below its least page count.
//
// A page the GPU may still read when its pool is reset or destroyed goes to a process-wide
// queue of retired pages, released once their frames are complete (ReleaseRetiredScratchPages).
//
// Threads: Allocate, the trim's release walk and Reset run under the pool's mutex; FrameUpdate's
// statistics and the retired-page queue belong to the thread that owns the device.

#include "Kits/Metal/MTLBuffer.h"
#include "Kits/Metal/MTLObject.h"
#include "Runtime/Core/Threads/Mutex.h"

#include <cstdint>
#include <deque>

// One allocation: the page's buffer, the CPU address of the page, and the allocation's place.
// The CPU writes at contents + offset.
struct MetalScratchAllocation
{
    MTLStrong<MTLBuffer> buffer;
    void* contents = nullptr;
    uint32_t offset = 0;
    uint32_t size = 0;
    int32_t frame = 0; // the frame number at allocation time (its owner may stamp it later)

    void* GetWriteAddress() const { return contents != nullptr ? static_cast<uint8_t*>(contents) + offset : nullptr; }
    void Clear() { *this = MetalScratchAllocation(); }
};

struct MetalScratchPage
{
    uint32_t kind = 0;
    MTLStrong<MTLBuffer> buffer;
    int32_t frame = 0; // the last frame that allocated from it
    uint32_t used = 0;
    uint32_t capacity = 0;
    void* contents = nullptr;
};

class MetalScratchBuffer
{
public:
    enum
    {
        kKindDevice = 0,
        kKindBuffer = 1,
        kKindCompute = 4,
        kDevicePageSize = 4 * 1024 * 1024,
        kDeviceMaxPages = 16,
        kDeviceMinPages = 4,
        kTrimInterval = 60,
    };
    static constexpr double kStatisticsSeconds = 10.0;

    MetalScratchBuffer(uint32_t kind, uint32_t pageSize, uint32_t maxPages, uint32_t minPages);
    virtual ~MetalScratchBuffer();
    MetalScratchBuffer(const MetalScratchBuffer&) = delete;
    MetalScratchBuffer& operator=(const MetalScratchBuffer&) = delete;

    // The CPU address to write size bytes at, offset a multiple of alignment (any positive
    // value; 0 for none) inside its page; null when no page can hold the request. out, when
    // given, receives the allocation.
    void* Allocate(uint32_t size, MetalScratchAllocation* out, uint32_t alignment);
    // Once a frame: the acquisition statistics, and every 60th call the trim.
    void FrameUpdate();
    // Releases every retired page; the current one too when its frame is complete, else it goes
    // to the process-wide retired-page queue.
    void Reset();

    uint32_t GetKind() const { return m_Kind; }
    uint32_t GetPageSize() const { return m_PageSize; }
    uint32_t GetTargetPages() const { return m_TargetPages; }
    // Pages held: the retired ones and the current one.
    size_t GetRetiredPageCount() const;
    const MetalScratchPage* GetCurrentPage() const { return m_Current; }

private:
    void AcquirePage(uint32_t size);
    void NewPageBuffer(MetalScratchPage& page, uint32_t size);
    static void ReleasePage(MetalScratchPage* page);

    uint32_t m_Kind;
    int32_t m_PageSerial = -1;
    int32_t m_LastUpdateFrame = -1;
    uint32_t m_PageSize;
    uint32_t m_MaxPages;
    uint32_t m_MinPages;
    uint32_t m_TargetPages = 0;
    uint32_t m_StatFrames = 0;
    uint32_t m_StatAcquisitions = 0;
    uint32_t m_AcquisitionsThisFrame = 0;
    uint32_t m_AverageAcquisitions = 0;
    double m_StatResetTime;
    int32_t m_LowestIdle = 1;
    int32_t m_TrimCounter = 0;
    MetalScratchPage* m_Current = nullptr;
    std::deque<MetalScratchPage*> m_Retired; // front: the oldest
    mutable Mutex m_Mutex;
};

// The process-wide queue of pages handed over by reset pools: with force false (every frame
// start) the pages whose frames are complete go, checked every tenth frame; with force true (the
// device's end) all of them.
void ReleaseRetiredScratchPages(bool force);
size_t GetRetiredScratchPageQueueSize();
