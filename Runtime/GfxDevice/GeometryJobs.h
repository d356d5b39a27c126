#pragma once
// Geometry jobs: vertex and index data that the CPU makes every frame (canvas batches, text,
// trails, particles, dynamic batches) written by job workers straight into mapped device
// memory while the owning thread goes on.
//
// Two ways to get that memory, both through the device (GfxDevice slots 75-78):
//   - ScheduleGeometryJobs maps a range of a vertex and of an index buffer per job; the job is
//     finished and its ranges unmapped by SyncGeometryJob(handle), or by SyncAllGeometryJobs;
//   - ScheduleDynamicVBOGeometryJobs gives all jobs of one call parts of one DynamicVBO chunk;
//     that chunk is pending until the jobs are done and goes back to the dynamic VBO before it
//     hands out or draws any other chunk (ReleasePendingChunk), at most one per device.
// The device base holds one GeometryJobTracker with this bookkeeping; no back end replaces it.
//
// Handles come from the device's job-handle pool (GfxDevice::GetGeometryJobHandles): low 24
// bits the slot, high 8 bits a generation; a stale handle syncs nothing.
//
// Threads: scheduling and syncing run on the thread that owns the device; the jobs run on job
// workers and touch only their own destinations. With graphics jobs the pending chunk is also
// shared with the release job and guarded by the tracker's mutex.

#include "Runtime/Core/Allocator/MemoryLabels.h"
#include "Runtime/Core/Containers/DynamicArray.h"
#include "Runtime/Core/Jobs/JobTypes.h"
#include "Runtime/Core/Threads/Mutex.h"
#include "Runtime/GfxDevice/DynamicVBO.h"
#include "Runtime/GfxDevice/GfxDeviceTypes.h"

#include <cstdint>

class GfxDevice;

// The head of a slot-75 job's own data: the scheduler fills it before the job runs. A null
// destination (no buffer, or its mapping failed) must not be written.
struct GeometryJobTarget
{
    void* vertexDestination;
    void* indexDestination;
    uint32_t vertexBytes;
    uint32_t indexBytes;
};

// One job of ScheduleGeometryJobs.
struct GeometryJobInstruction
{
    uint32_t handle;
    uint32_t padding;
    GeometryJobTarget* target;
    GfxBuffer* vertexBuffer;
    uint32_t vertexOffset;
    uint32_t vertexSize;
    GfxBuffer* indexBuffer;
    uint32_t indexOffset;
    uint32_t indexSize;
};

// One job of ScheduleDynamicVBOGeometryJobs, in an array the caller owns. The job functions get
// the caller's record, whose first member points to the array, and the job index.
struct DynamicVBOGeometryJobTask
{
    void* vertexDestination;
    void* indexDestination;
    uint32_t vertexCount;
    uint32_t indexCount; // 16-bit indices
    uint32_t vertexStride;
};

struct GeometryJobSlot
{
    GfxBuffer* vertexBuffer;
    GfxBuffer* indexBuffer;
    uint32_t vertexBytes;
    uint32_t indexBytes;
    JobTicket ticket;
};

// The chunk that jobs fill, with the counts it keeps when given back.
struct PendingGeometryChunk
{
    DynamicVBOChunkHandle chunk;
    uint32_t vertexCount;
    uint32_t indexCount;
};

class GeometryJobTracker
{
public:
    explicit GeometryJobTracker(MemoryLabel label);
    ~GeometryJobTracker();
    GeometryJobTracker(const GeometryJobTracker&) = delete;
    GeometryJobTracker& operator=(const GeometryJobTracker&) = delete;

    // The instructions name buffers of the device given, which maps them: the render thread
    // resolves the client's proxies before it schedules, and a client without one passes itself.
    void ScheduleGeometryJobs(GfxDevice& device, GeometryJobFunc jobFunction,
                              const GeometryJobInstruction* instructions, int count);
    void ScheduleDynamicVBOGeometryJobs(GfxDevice& device, DynamicVBOGeometryJobFunc jobFunction,
                                        GeometryJobFunc combineFunction, JobTicket* ticketHook, void* userData,
                                        int count, int topology, DynamicVBOChunkHandle& chunk);
    void SyncGeometryJob(GfxDevice& device, uint32_t handle);
    // Finishes the job of one slot without a handle check: for the render thread, whose real
    // device never handed out the handle (the client's pool checked and freed it).
    void SyncGeometryJobSlot(GfxDevice& device, uint32_t slotIndex);
    void SyncAllGeometryJobs(GfxDevice& device);
    // Waits for the jobs of the pending chunk and gives the chunk back to the real device's
    // dynamic VBO (dropped when another frame began meanwhile).
    void ReleasePendingChunk(GfxDevice& device);

    bool HasPendingChunk() const { return m_ChunksScheduled != m_ChunksReleased; }
    uint32_t GetChunksScheduled() const { return m_ChunksScheduled; }
    uint32_t GetChunksReleased() const { return m_ChunksReleased; }
    size_t GetSlotCount() const { return m_Slots.size(); }
    const GeometryJobSlot& GetSlot(size_t index) const { return m_Slots[index]; }

    // The byte layout of a slot-76 call: the common stride (least common multiple of the tasks'
    // strides, 0 when one is 0), each task's aligned start, the chunk's vertex and index counts.
    struct ChunkLayout
    {
        uint32_t stride;
        uint32_t vertexCount;
        uint32_t indexCount;
    };
    static ChunkLayout ComputeChunkLayout(const DynamicVBOGeometryJobTask* tasks, int count, uint32_t* taskStarts);

private:
    void SyncSlot(GfxDevice& device, GeometryJobSlot& slot);
    static void ReleaseGeometryChunkJob(void* record);

    dynamic_array<GeometryJobSlot> m_Slots;
    Mutex m_PendingMutex;
    PendingGeometryChunk m_Pending;
    JobTicket m_PendingTicket;
    uint32_t m_PendingSequence;
    uint32_t m_ChunksScheduled;
    uint32_t m_ChunksReleased;
};
