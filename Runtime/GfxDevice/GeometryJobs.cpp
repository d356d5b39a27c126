/*
 * Lets jobs fill vertex and index memory while the owning thread goes on, and closes that memory
 * once they are done. In one path each handle has a slot that remembers the buffer writes opened
 * for its job, and syncing waits for the job and ends those writes. In the other path a group of
 * tasks shares one dynamic VBO chunk, which stays pending until the group has finished and is then
 * given back. Only one such chunk is pending at a time, so scheduling the next group first
 * releases the previous one.
 */
#include "Runtime/GfxDevice/GeometryJobs.h"

#include "Runtime/Core/Containers/GenerationIndexPool.h"
#include "Runtime/Core/Jobs/JobBatchSubmitter.h"
#include "Runtime/Core/Jobs/JobSystem.h"
#include "Runtime/Core/Log/LogAssert.h"
#include "Runtime/GfxDevice/GfxDevice.h"

namespace
{
constexpr int kReservedSlots = 128;
constexpr int kJobBatchLimit = 64;

// Euclid's method: 32 and 24 leave 8, then 24 and 8 leave 0, so the result is 8. A zero b returns
// a unchanged.
uint32_t GreatestCommonDivisor(uint32_t a, uint32_t b)
{
    while (b != 0)
    {
        const uint32_t r = a % b;
        a = b;
        b = r;
    }
    return a;
}

void ResetPending(PendingGeometryChunk& pending)
{
    pending.chunk = DynamicVBOChunkHandle();
    pending.chunk.frameStamp = 0;
    pending.vertexCount = 0;
    pending.indexCount = 0;
}

// Gives a filled chunk back when it still belongs to the current frame; a chunk of an earlier
// frame has been recycled with it and is dropped.
void GiveBackChunk(const PendingGeometryChunk& pending)
{
    // This may run inside a job that is handed nothing but the record, so the device is looked up
    // globally and its presence checked first.
    if (!IsRealGfxDevicePresent())
        return;
    DynamicVBO* vbo = GetRealGfxDevice().GetDynamicVBO();
    if (vbo == nullptr || !vbo->IsChunkHandleCurrent(pending.chunk))
        return;
    // The record is const here, so ReleaseChunk gets its own copy of the handle to work on.
    DynamicVBOChunkHandle chunk = pending.chunk;
    vbo->ReleaseChunk(chunk, pending.vertexCount, pending.indexCount);
}
} // namespace

GeometryJobTracker::GeometryJobTracker(MemoryLabel label)
    : m_Slots(label), m_PendingSequence(0), m_ChunksScheduled(0), m_ChunksReleased(0)
{
    ResetPending(m_Pending);
}

GeometryJobTracker::~GeometryJobTracker() {}

// Lays the tasks' vertices out one after another, each starting on a multiple of its own stride,
// and describes the whole as vertices of one common stride. The starts are byte offsets, not
// vertex numbers.
GeometryJobTracker::ChunkLayout GeometryJobTracker::ComputeChunkLayout(const DynamicVBOGeometryJobTask* tasks,
                                                                       int count, uint32_t* taskStarts)
{
    ChunkLayout layout = {0, 0, 0};
    uint32_t common = count > 0 ? tasks[0].vertexStride : 0;
    for (int i = 1; i < count && common != 0; ++i)
    {
        const uint32_t stride = tasks[i].vertexStride;
        // Least common multiple, dividing first to keep the intermediate value small: 32 and 24
        // give 32 / 8 * 24 = 96. A single zero stride makes the common stride 0 and ends the loop.
        common = stride == 0 ? 0 : common / GreatestCommonDivisor(common, stride) * stride;
    }
    uint64_t end = 0;
    for (int i = 0; i < count; ++i)
    {
        const uint32_t stride = tasks[i].vertexStride;
        // One vertex of stride 32 ends at byte 32, so a following task of stride 24 starts at 48;
        // with 5 vertices it ends at 168.
        const uint64_t start = stride != 0 ? (end + stride - 1) / stride * stride : end;
        if (taskStarts != nullptr)
            taskStarts[i] = static_cast<uint32_t>(start);
        end = start + static_cast<uint64_t>(stride) * tasks[i].vertexCount;
        layout.indexCount += tasks[i].indexCount;
    }
    layout.stride = common;
    // Rounded up so that the last task fits: 168 bytes at a common stride of 96 give 2 vertices,
    // or 192 bytes. Without a common stride no vertex space is asked for.
    layout.vertexCount = common != 0 ? static_cast<uint32_t>((end + common - 1) / common) : 0;
    return layout;
}

void GeometryJobTracker::ScheduleGeometryJobs(GfxDevice& device, GeometryJobFunc jobFunction,
                                              const GeometryJobInstruction* instructions, int count)
{
    if (jobFunction == nullptr || instructions == nullptr || count <= 0)
        return;
    // Slots with an index below 128 can then be added without moving the array.
    m_Slots.reserve(kReservedSlots);
    JobBatchSubmitter batch(kJobFlagNone, kJobBatchLimit);
    for (int i = 0; i < count; ++i)
    {
        const GeometryJobInstruction& instruction = instructions[i];
        const uint32_t index = instruction.handle & GenerationIndexPool::kIndexMask;
        if (m_Slots.size() < static_cast<size_t>(index) + 1)
            m_Slots.resize_initialized(static_cast<size_t>(index) + 1, GeometryJobSlot());
        // A slot remembers the open writes of one job. An earlier job on the same index has to be
        // synced before the index is scheduled again, or its buffers would be forgotten while
        // still open.
        GeometryJobSlot& slot = m_Slots[index];
        GeometryJobTarget* target = instruction.target;
        GfxBuffer* vertexBuffer = instruction.vertexBuffer;
        GfxBuffer* indexBuffer = instruction.indexBuffer;

        void* vertices = nullptr;
        if (vertexBuffer != nullptr)
        {
            vertices = device.BeginBufferWrite(vertexBuffer, instruction.vertexOffset, instruction.vertexSize);
            // The buffer is recorded only if the write really began, since SyncSlot ends a write
            // for each buffer it finds here.
            if (vertices != nullptr)
            {
                slot.vertexBuffer = vertexBuffer;
                slot.vertexBytes = instruction.vertexSize;
            }
        }
        void* indices = nullptr;
        if (indexBuffer != nullptr)
        {
            indices = device.BeginBufferWrite(indexBuffer, instruction.indexOffset, instruction.indexSize);
            if (indices != nullptr)
            {
                slot.indexBuffer = indexBuffer;
                slot.indexBytes = instruction.indexSize;
            }
        }
        if (target != nullptr)
        {
            // Filled in before the submission, because the job may start at once. The byte counts
            // are set even when a destination is null, so the job has to test the pointer and not
            // the size.
            target->vertexDestination = vertices;
            target->vertexBytes = instruction.vertexSize;
            target->indexDestination = indices;
            target->indexBytes = instruction.indexSize;
        }
        batch.SubmitJobAfter(slot.ticket, jobFunction, target);
    }
}

void GeometryJobTracker::SyncSlot(GfxDevice& device, GeometryJobSlot& slot)
{
    // A slot without open writes has nothing to close, which makes a second sync of the same slot
    // harmless.
    if (slot.vertexBuffer == nullptr && slot.indexBuffer == nullptr)
        return;
    // The job writes straight into the opened memory, so it has to finish before the writes are
    // ended.
    if (!slot.ticket.IsEmpty())
        WaitForJobTicket(slot.ticket);
    if (slot.vertexBuffer != nullptr)
        device.EndBufferWrite(slot.vertexBuffer, slot.vertexBytes);
    if (slot.indexBuffer != nullptr)
        device.EndBufferWrite(slot.indexBuffer, slot.indexBytes);
    slot.vertexBuffer = nullptr;
    slot.indexBuffer = nullptr;
}

void GeometryJobTracker::SyncGeometryJob(GfxDevice& device, uint32_t handle)
{
    GenerationIndexPool& handles = device.GetGeometryJobHandles();
    if (!handles.IsValid(handle))
        return;
    // An invalid handle was turned away above, so a handle that has already been synced does
    // nothing. The index is read from the handle's value and stays usable after the handle is
    // freed.
    handles.FreeHandle(handle);
    SyncGeometryJobSlot(device, handle & GenerationIndexPool::kIndexMask);
}

void GeometryJobTracker::SyncGeometryJobSlot(GfxDevice& device, uint32_t slotIndex)
{
    // Slots are added only when a job is scheduled, so an index past the end has no work to wait
    // for.
    if (slotIndex < m_Slots.size())
        SyncSlot(device, m_Slots[slotIndex]);
}

void GeometryJobTracker::SyncAllGeometryJobs(GfxDevice& device)
{
    for (size_t i = 0; i < m_Slots.size(); ++i)
        SyncSlot(device, m_Slots[i]);
    ReleasePendingChunk(device);
    // Comes last, after each slot has been closed; handles given out earlier no longer match a
    // job.
    device.GetGeometryJobHandles().FreeAll();
}

void GeometryJobTracker::ScheduleDynamicVBOGeometryJobs(GfxDevice& device, DynamicVBOGeometryJobFunc jobFunction,
                                                        GeometryJobFunc combineFunction, JobTicket* ticketHook,
                                                        void* userData, int count, int topology,
                                                        DynamicVBOChunkHandle& chunk)
{
    // Runs before the arguments are checked, so even a call that schedules nothing releases the
    // previous chunk.
    ReleasePendingChunk(device);
    if (jobFunction == nullptr || userData == nullptr || count <= 0)
        return;
    // The user data must begin with a pointer to an array of at least count tasks; the jobs
    // receive the same user data.
    DynamicVBOGeometryJobTask* tasks = *static_cast<DynamicVBOGeometryJobTask**>(userData);

    dynamic_array<uint32_t> starts(kMemTempAlloc);
    starts.resize_uninitialized(static_cast<size_t>(count));
    // The chunk is requested with the common stride, so a chunk that starts on a multiple of it
    // leaves each task on a whole vertex of its own stride.
    const ChunkLayout layout = ComputeChunkLayout(tasks, count, starts.data());

    bool hasMemory = false;
    if (layout.vertexCount != 0 || layout.indexCount != 0)
    {
        if (DynamicVBO* vbo = device.GetDynamicVBO())
            vbo->GetChunk(layout.stride, layout.vertexCount, layout.indexCount, topology, chunk);
        hasMemory = chunk.vertexWritePointer != nullptr || chunk.indexWritePointer != nullptr;
    }
    uint32_t indicesBefore = 0;
    for (int i = 0; i < count; ++i)
    {
        DynamicVBOGeometryJobTask& task = tasks[i];
        // Cleared first, as the jobs are submitted even when no memory was obtained; a null
        // destination tells a task that it has nowhere to write.
        task.vertexDestination = nullptr;
        task.indexDestination = nullptr;
        if (hasMemory)
        {
            if (task.vertexCount != 0 && chunk.vertexWritePointer != nullptr)
                task.vertexDestination = static_cast<uint8_t*>(chunk.vertexWritePointer) + starts[i];
            if (task.indexCount != 0 && chunk.indexWritePointer != nullptr)
                task.indexDestination = static_cast<uint16_t*>(chunk.indexWritePointer) + indicesBefore;
        }
        // Indices are packed without gaps: tasks with 6, 12 and 30 indices start at 0, 6 and 18.
        // The count advances for tasks without a destination too, to stay in step with the
        // layout's total.
        indicesBefore += task.indexCount;
    }

    JobTicket group;
    SubmitJobForEach(group, jobFunction, userData, count, combineFunction);

    if (hasMemory)
    {
        ++m_ChunksScheduled;
        // Numbers the pending chunk so that ReleasePendingChunk can tell, after waiting without
        // the lock, whether it is still looking at the same one.
        m_PendingSequence = m_ChunksScheduled;
        if (!device.UsesGraphicsJobs())
        {
            m_Pending.chunk = chunk;
            m_Pending.vertexCount = layout.vertexCount;
            m_Pending.indexCount = layout.indexCount;
            m_PendingTicket = group;
        }
        else
        {
            ScopedMutexLock lock(m_PendingMutex);
            m_Pending.chunk = chunk;
            m_Pending.vertexCount = layout.vertexCount;
            m_Pending.indexCount = layout.indexCount;
            // The job is given the address of m_Pending, not a copy, and runs after the group. The
            // record must therefore stay unchanged until this ticket has been waited for.
            SubmitJobAfter(m_PendingTicket, &GeometryJobTracker::ReleaseGeometryChunkJob, &m_Pending, group);
        }
    }
    if (ticketHook != nullptr)
        *ticketHook = group;
    group.Clear();
}

void GeometryJobTracker::ReleaseGeometryChunkJob(void* record)
{
    GiveBackChunk(*static_cast<const PendingGeometryChunk*>(record));
}

void GeometryJobTracker::ReleasePendingChunk(GfxDevice& device)
{
    // Both counters change only on the owning thread, so this needs no lock.
    if (!HasPendingChunk())
        return;
    if (!device.UsesGraphicsJobs())
    {
        // Without graphics jobs no job returns the chunk, so this thread waits for the tasks and
        // gives it back itself.
        if (!m_PendingTicket.IsEmpty())
            WaitForJobTicket(m_PendingTicket);
        // Cleared first: giving the chunk back goes through the dynamic VBO, which asks for the
        // pending chunk again.
        const PendingGeometryChunk pending = m_Pending;
        ResetPending(m_Pending);
        m_PendingTicket.Clear();
        m_PendingSequence = 0;
        ++m_ChunksReleased;
        GiveBackChunk(pending);
        return;
    }

    m_PendingMutex.Lock();
    if (!HasPendingChunk())
    {
        m_PendingMutex.Unlock();
        return;
    }
    // The ticket and number are copied so that the wait happens with the mutex free; holding it
    // would block other users of the pending record for as long as the jobs run.
    JobTicket ticket = m_PendingTicket;
    const uint32_t sequence = m_PendingSequence;
    m_PendingMutex.Unlock();
    if (!ticket.IsEmpty())
        SyncJobTicket(ticket);
    ScopedMutexLock lock(m_PendingMutex);
    // While the mutex was free, another call may have retired this chunk and a new one may have
    // been scheduled. If 5 was waited for and 6 is now pending, the record is left alone. The
    // chunk itself was already handled by the release job, so only the bookkeeping is cleared
    // here.
    if (HasPendingChunk() && m_PendingSequence == sequence)
    {
        ++m_ChunksReleased;
        ResetPending(m_Pending);
        m_PendingTicket.Clear();
        m_PendingSequence = 0;
    }
}
