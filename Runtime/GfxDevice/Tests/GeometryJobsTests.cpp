/*
 * Runs geometry jobs against a test device and checks which bytes they write, when the mapped
 * ranges are closed and which handles stay valid. One group of tests gives each job its own range
 * of two ordinary buffers and a handle to sync it by. The other lets a group of jobs fill a single
 * dynamic chunk, which stays pending until a draw, a chunk request, another schedule or a full
 * sync gives it back. The job functions sleep, write recognisable values and then bump atomic
 * counters, so the counters tell the main thread what has finished. Job data lives in the tests
 * and fixtures and has to outlast the jobs that point to it.
 */
#include "Runtime/Core/Jobs/JobSystem.h"
#include "Runtime/Core/Threads/CurrentThread.h"
#include "Runtime/GfxDevice/GeometryJobs.h"
#include "Runtime/GfxDevice/Testing/DynamicVBOTestDevice.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

namespace
{
// Jobs that take a moment, so a sync that does not wait is seen reading unfinished bytes.
void Pause()
{
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

// Input and result of one job. The instruction holds the address of target, which the device fills
// in, so a FillJob has to stay where it is until its job has run.
struct FillJob
{
    GeometryJobTarget target;
    uint8_t value;
    std::atomic<int>* runs;
    // A plain bool, so read it only once the job is known to be done.
    bool onWorker;
};

void FillTarget(void* data)
{
    FillJob& job = *static_cast<FillJob*>(data);
    Pause();
    // A destination is null when the mapping failed or no buffer was given, and the job then skips
    // that half.
    if (job.target.vertexDestination != nullptr)
        std::memset(job.target.vertexDestination, job.value, job.target.vertexBytes);
    // Index bytes get value + 1 so they can be told from vertex bytes: a job of value 3 writes 3s
    // and 4s.
    if (job.target.indexDestination != nullptr)
        std::memset(job.target.indexDestination, job.value + 1, job.target.indexBytes);
    job.onWorker = !CurrentThread::IsMainThread();
    // Counted last: whoever sees the count also sees the bytes and the flag written before it.
    job.runs->fetch_add(1);
}

// Slot-76 caller data: the task array first, then what the jobs write.
struct ChunkJobs
{
    // Not owned. Each job looks up its own entry here, so the array has to live until the group's
    // combine has run.
    DynamicVBOGeometryJobTask* tasks;
    std::atomic<int> runs{0};
    std::atomic<int> combines{0};
    std::atomic<int> nullDestinations{0};
};

// Runs once per task with the same data pointer and a different index. Each call writes only its
// own task's range, so just the shared counters need to be atomic.
void FillTask(void* data, uint32_t index)
{
    ChunkJobs& jobs = *static_cast<ChunkJobs*>(data);
    DynamicVBOGeometryJobTask& task = jobs.tasks[index];
    Pause();
    if (task.vertexDestination == nullptr && task.indexDestination == nullptr)
        jobs.nullDestinations.fetch_add(1);
    if (task.vertexDestination != nullptr)
    {
        float* out = static_cast<float*>(task.vertexDestination);
        // The stride is in bytes, hence the division by 4. Task 0 with 3 vertices of 12 bytes
        // writes 9 floats, 100 to 108; task 1 with 2 of 16 bytes writes 8, from 200 on.
        for (uint32_t f = 0; f < task.vertexCount * task.vertexStride / 4; ++f)
            out[f] = static_cast<float>(100 * (index + 1) + f);
    }
    uint16_t* indices = static_cast<uint16_t*>(task.indexDestination);
    // The null test sits in the loop condition, so a task without an index destination writes
    // none. Task 0 counts up from 10 and task 1 from 20.
    for (uint32_t i = 0; indices != nullptr && i < task.indexCount; ++i)
        indices[i] = static_cast<uint16_t>(10 * (index + 1) + i);
    jobs.runs.fetch_add(1);
}

void CountCombine(void* data)
{
    static_cast<ChunkJobs*>(data)->combines.fetch_add(1);
}

class GeometryJobsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // An existing scheduler is left alone. The flag stays false if creation fails, so TearDown
        // destroys just a scheduler this fixture made.
        if (GetJobScheduler() == nullptr)
            m_OwnScheduler = CreateJobScheduler("Virel Job System", "Worker Thread", 3) != nullptr;
    }
    void TearDown() override
    {
        if (m_OwnScheduler)
            DestroyJobScheduler();
    }

    // Schedules one slot-75 job per entry of jobs into the device's own two buffers.
    std::vector<uint32_t> Schedule(HostBufferDevice& device, std::vector<FillJob>& jobs, GfxBuffer* vertices,
                                   GfxBuffer* indices)
    {
        // Local to this call, whereas the targets its entries point to belong to the caller's
        // jobs; that vector must not grow before the jobs are done.
        std::vector<GeometryJobInstruction> instructions;
        std::vector<uint32_t> handles;
        for (size_t i = 0; i < jobs.size(); ++i)
        {
            const uint32_t handle = device.GetGeometryJobHandles().AllocateHandle();
            handles.push_back(handle);
            // Job i owns 16 vertex bytes from 16 * i and 8 index bytes from 8 * i, so job 1 gets
            // vertex bytes 16 to 31 and index bytes 8 to 15. The ranges never overlap, which lets
            // the jobs run at the same time.
            instructions.push_back(GeometryJobInstruction{handle, 0, &jobs[i].target, vertices,
                                                          static_cast<uint32_t>(16 * i), 16, indices,
                                                          static_cast<uint32_t>(8 * i), 8});
        }
        GfxDevice& interface = device;
        interface.ScheduleGeometryJobs(&FillTarget, instructions.data(), static_cast<int>(instructions.size()));
        return handles;
    }

    GfxDeviceTestScope m_Scope;
    bool m_OwnScheduler = false;
};

TEST(GeometryJobLayout, TasksStartOnTheirOwnStrideInsideTheCommonStride)
{
    const DynamicVBOGeometryJobTask tasks[2] = {{nullptr, nullptr, 3, 4, 12}, {nullptr, nullptr, 2, 5, 16}};
    uint32_t starts[2] = {};
    const GeometryJobTracker::ChunkLayout layout = GeometryJobTracker::ComputeChunkLayout(tasks, 2, starts);
    // 48 is the least common multiple of 12 and 16, so both tasks' strides divide it evenly.
    EXPECT_EQ(layout.stride, 48u);
    EXPECT_EQ(starts[0], 0u);
    EXPECT_EQ(starts[1], 48u);         // 36 rounded up to 16
    EXPECT_EQ(layout.vertexCount, 2u); // 80 bytes in vertices of 48
    EXPECT_EQ(layout.indexCount, 9u);

    // No task has indices here and one has a stride of 0, which gives a common stride of 0. The
    // starts array may be null when only the layout is wanted.
    const DynamicVBOGeometryJobTask zero[2] = {{nullptr, nullptr, 3, 0, 12}, {nullptr, nullptr, 2, 0, 0}};
    EXPECT_EQ(GeometryJobTracker::ComputeChunkLayout(zero, 2, nullptr).stride, 0u);
}

TEST_F(GeometryJobsTest, JobsFillMappedRangesOnTheWorkersAndEachSyncFinishesOneJob)
{
    HostBufferDevice device;
    GfxDevice& interface = device;
    GfxBuffer* vertices =
        device.CreateBuffer(GfxBufferDesc{64, kGfxBufferTargetVertex, 1, 0, ComputeBufferHandle(), 0}, nullptr, 0);
    GfxBuffer* indices =
        device.CreateBuffer(GfxBufferDesc{32, kGfxBufferTargetIndex, 1, 0, ComputeBufferHandle(), 0}, nullptr, 0);
    std::atomic<int> runs{0};
    // Values 1, 3 and 5 leave room for the index bytes 2, 4 and 6, so no two ranges share a value.
    std::vector<FillJob> jobs = {{{}, 1, &runs, false}, {{}, 3, &runs, false}, {{}, 5, &runs, false}};
    const std::vector<uint32_t> handles = Schedule(device, jobs, vertices, indices);
    // Three jobs with two buffers each hold six ranges open at once.
    EXPECT_EQ(device.openWrites, 6);
    // Let a worker finish a job before the main thread syncs: a sync may run queued jobs on
    // the waiting thread, and on a loaded machine it could otherwise take all three first.
    if (GetJobWorkerCount() > 0)
    {
        // The count is capped so that a stuck worker cannot keep the test here for ever.
        for (int waited = 0; runs.load() == 0 && waited < 10000; ++waited)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }

    interface.SyncGeometryJob(handles[1]);
    // Only job 1's two ranges are closed. Jobs 0 and 2 may still be writing, so their bytes are
    // not looked at until the full sync.
    EXPECT_EQ(device.openWrites, 4);
    EXPECT_EQ(HostBufferDevice::Bytes(vertices)[16], 3);
    EXPECT_EQ(HostBufferDevice::Bytes(vertices)[31], 3);
    EXPECT_EQ(HostBufferDevice::Bytes(indices)[8], 4);
    // The vertex range is closed before the index range, each with its full size.
    EXPECT_EQ(device.endedWrites, (std::vector<size_t>{16, 8}));
    EXPECT_FALSE(device.GetGeometryJobHandles().IsValid(handles[1]));

    // The second sync of a handle finds it stale and does nothing.
    interface.SyncGeometryJob(handles[1]);
    EXPECT_EQ(device.endedWrites.size(), 2u);

    // SyncAllGeometryJobs finishes the rest and frees every handle.
    interface.SyncAllGeometryJobs();
    EXPECT_EQ(runs.load(), 3);
    EXPECT_EQ(device.openWrites, 0);
    EXPECT_EQ(HostBufferDevice::Bytes(vertices)[0], 1);
    // Byte 47 is the last of job 2's vertex range (32 + 15) and byte 23 the last of its index
    // range (16 + 7), so both ends of the ranges are covered.
    EXPECT_EQ(HostBufferDevice::Bytes(vertices)[47], 5);
    EXPECT_EQ(HostBufferDevice::Bytes(indices)[23], 6);
    EXPECT_FALSE(device.GetGeometryJobHandles().IsValid(handles[0]));
    EXPECT_FALSE(device.GetGeometryJobHandles().IsValid(handles[2]));
    // The waiting thread may help, but the first job done ran on a worker.
    if (GetJobWorkerCount() > 0)
    {
        EXPECT_TRUE(jobs[0].onWorker || jobs[1].onWorker || jobs[2].onWorker);
    }
    device.DeleteBuffer(vertices);
    device.DeleteBuffer(indices);
}

TEST_F(GeometryJobsTest, AFailedMappingGivesTheJobNullDestinationsAndIsNotWaitedFor)
{
    HostBufferDevice device;
    GfxDevice& interface = device;
    GfxBuffer* vertices =
        device.CreateBuffer(GfxBufferDesc{64, kGfxBufferTargetVertex, 1, 0, ComputeBufferHandle(), 0}, nullptr, 0);
    device.failMappings = true;
    std::atomic<int> runs{0};
    std::vector<FillJob> jobs = {{{}, 1, &runs, false}};
    const std::vector<uint32_t> handles = Schedule(device, jobs, vertices, nullptr);
    // The low 24 bits of a handle are the number of its slot in the tracker.
    const GeometryJobSlot& slot = device.GetGeometryJobTracker().GetSlot(handles[0] & 0xFFFFFF);
    EXPECT_EQ(slot.vertexBuffer, nullptr);
    EXPECT_EQ(slot.indexBuffer, nullptr);
    // The slot holds no buffers, so this sync has no write to end and returns without waiting for
    // the job.
    interface.SyncGeometryJob(handles[0]);
    EXPECT_TRUE(device.endedWrites.empty());
    // The job still runs; it finds nothing to write.
    interface.SyncAllGeometryJobs();
    // Since no sync waits for this job, the test has to: the job points to locals of this
    // function. Running queued jobs here means the loop does not depend on a worker being free.
    while (runs.load() == 0)
        ExecuteOneJobIfAny();
    EXPECT_EQ(jobs[0].target.vertexDestination, nullptr);
    EXPECT_EQ(jobs[0].target.indexDestination, nullptr);
    // The size is filled in even though the mapping failed, so a job has to test the pointer and
    // not the byte count.
    EXPECT_EQ(jobs[0].target.vertexBytes, 16u);
    device.DeleteBuffer(vertices);
}

TEST_F(GeometryJobsTest, SyncAllWithNothingScheduledOnlyFreesTheHandles)
{
    HostBufferDevice device;
    GfxDevice& interface = device;
    // Allocated but never scheduled, so there is no job or buffer behind it.
    const uint32_t handle = device.GetGeometryJobHandles().AllocateHandle();
    interface.SyncAllGeometryJobs();
    EXPECT_FALSE(device.GetGeometryJobHandles().IsValid(handle));
    EXPECT_TRUE(device.endedWrites.empty());
    EXPECT_FALSE(device.GetGeometryJobTracker().HasPendingChunk());
}

// Adds the task array and counters that chunk jobs point to. They are members, so no group may
// still be running when the fixture goes away.
class DynamicVBOGeometryJobsTest : public GeometryJobsTest
{
protected:
    void TearDown() override
    {
        // Each scheduled group ends in one combine, so the two counts match once all groups are
        // done. This has to come before the base TearDown, which may destroy the scheduler.
        while (m_Jobs.combines.load() < m_Scheduled)
            ExecuteOneJobIfAny();
        GeometryJobsTest::TearDown();
    }

    // Two tasks of 3 and 2 vertices (stride 12 and 16) and 3 and 6 indices.
    void ScheduleTwo(HostBufferDevice& device, DynamicVBOChunkHandle& chunk, JobTicket* hook = nullptr)
    {
        // The task array belongs to the jobs until their group is done (the combine ran).
        while (m_Jobs.combines.load() < m_Scheduled)
            ExecuteOneJobIfAny();
        ++m_Scheduled;
        // Written anew for each call, which also clears the destinations left by the call before.
        m_Tasks[0] = DynamicVBOGeometryJobTask{nullptr, nullptr, 3, 3, 12};
        m_Tasks[1] = DynamicVBOGeometryJobTask{nullptr, nullptr, 2, 6, 16};
        m_Jobs.tasks = m_Tasks;
        GfxDevice& interface = device;
        interface.ScheduleDynamicVBOGeometryJobs(&FillTask, &CountCombine, hook, &m_Jobs, 2, kPrimitiveTriangles,
                                                 chunk);
    }

    DynamicVBOGeometryJobTask m_Tasks[2];
    ChunkJobs m_Jobs;
    // Groups handed to the device so far. A test that schedules without ScheduleTwo has to raise
    // it itself, or the waits above miss that group.
    int m_Scheduled = 0;
};

TEST_F(DynamicVBOGeometryJobsTest, JobsFillTheirPartsOfOneChunkWhichGoesBackBeforeItIsDrawn)
{
    HostBufferDevice device;
    DynamicVBOChunkHandle chunk;
    JobTicket hook;
    ScheduleTwo(device, chunk, &hook);
    EXPECT_FALSE(hook.IsEmpty() && GetJobScheduler() != nullptr);
    ASSERT_NE(chunk.vertexWritePointer, nullptr);
    EXPECT_EQ(m_Tasks[0].vertexDestination, chunk.vertexWritePointer);
    // Task 0 ends at byte 36; the next multiple of task 1's 16-byte stride that also fits the
    // 48-byte common stride is 48. Its indices follow the 3 of task 0 directly.
    EXPECT_EQ(m_Tasks[1].vertexDestination, static_cast<uint8_t*>(chunk.vertexWritePointer) + 48);
    EXPECT_EQ(m_Tasks[1].indexDestination, static_cast<uint16_t*>(chunk.indexWritePointer) + 3);
    EXPECT_TRUE(device.GetGeometryJobTracker().HasPendingChunk());

    // Drawing gives the pending chunk back first: its writes end before the draw.
    device.GetLog().Clear();
    device.GetDynamicVBO()->DrawChunk(chunk, 1, 1, nullptr, nullptr, 0);
    EXPECT_FALSE(device.GetGeometryJobTracker().HasPendingChunk());
    EXPECT_EQ(m_Jobs.runs.load(), 2);
    EXPECT_EQ(m_Jobs.combines.load(), 1);
    const std::vector<int> slots = device.GetLog().Slots();
    ASSERT_EQ(device.draws.size(), 1u);
    std::vector<int> writesAndDraws;
    // Other slots are logged too; only the ended writes (70) and the draw (73) matter for the
    // order.
    for (int slot : slots)
        if (slot == 70 || slot == 73)
            writesAndDraws.push_back(slot);
    EXPECT_EQ(writesAndDraws, (std::vector<int>{70, 70, 73}));
    // The 80 bytes used round up to two vertices of 48, and 3 + 6 indices take two bytes each.
    EXPECT_EQ(device.endedWrites, (std::vector<size_t>{2 * 48, 9 * 2}));

    const HostBufferDevice::Draw& draw = device.draws[0];
    EXPECT_EQ(draw.stream.stride, 48u);
    EXPECT_EQ(draw.ranges[0].indexCount, 9u);
    EXPECT_EQ(HostBufferDevice::RangeIndices(draw), (std::vector<uint16_t>{10, 11, 12, 20, 21, 22, 23, 24, 25}));
    // A 48-byte vertex holds 12 floats. Task 0 fills the first 9, so float 8 is its last, 100 + 8;
    // vertex 1 begins at byte 48 with task 1's first float.
    EXPECT_FLOAT_EQ(HostBufferDevice::RangeVertex(draw, 0)[8], 108.0f);
    EXPECT_FLOAT_EQ(HostBufferDevice::RangeVertex(draw, 1)[0], 200.0f);
}

TEST_F(DynamicVBOGeometryJobsTest, ThePendingChunkGoesBackBeforeAnotherChunkIsHandedOut)
{
    HostBufferDevice device;
    DynamicVBOChunkHandle chunk, other;
    ScheduleTwo(device, chunk);
    ASSERT_TRUE(device.GetGeometryJobTracker().HasPendingChunk());
    ASSERT_TRUE(device.GetDynamicVBO()->GetChunk(12, 1, 0, kPrimitivePoints, other));
    EXPECT_EQ(m_Jobs.runs.load(), 2);
    EXPECT_EQ(device.GetGeometryJobTracker().GetChunksReleased(), 1u);
    // The jobs' chunk was closed with its counts before the new one was opened.
    EXPECT_EQ(device.endedWrites, (std::vector<size_t>{2 * 48, 9 * 2}));
    // The new chunk asked for no indices, so just its vertex range is open.
    EXPECT_EQ(device.openWrites, 1);
    device.GetDynamicVBO()->ReleaseChunk(other, 1, 0);

    // So does another slot-76 call, and SyncAllGeometryJobs.
    ScheduleTwo(device, chunk);
    // The first call of this pair found nothing pending; this one gives that call's chunk back,
    // taking the count from 1 to 2.
    ScheduleTwo(device, chunk);
    EXPECT_EQ(device.GetGeometryJobTracker().GetChunksReleased(), 2u);
    device.SyncAllGeometryJobs();
    EXPECT_EQ(device.GetGeometryJobTracker().GetChunksReleased(), 3u);
    EXPECT_EQ(device.GetGeometryJobTracker().GetChunksScheduled(), 3u);
    EXPECT_EQ(device.openWrites, 0);
}

TEST_F(DynamicVBOGeometryJobsTest, EmptyTasksAndUnavailableChunksLeaveNothingPending)
{
    HostBufferDevice device;
    GfxDevice& interface = device;
    DynamicVBOGeometryJobTask empty[1] = {{nullptr, nullptr, 0, 0, 12}};
    m_Jobs.tasks = empty;
    DynamicVBOChunkHandle chunk;
    interface.ScheduleDynamicVBOGeometryJobs(&FillTask, &CountCombine, nullptr, &m_Jobs, 1, kPrimitiveTriangles, chunk);
    // Scheduled directly, so the group is counted here by hand.
    ++m_Scheduled;
    EXPECT_FALSE(device.GetGeometryJobTracker().HasPendingChunk());
    EXPECT_EQ(device.created, 0); // no chunk was requested

    device.failMappings = true;
    // Mapping now fails. ScheduleTwo first waits for the group above, which still reads the local
    // array, and only then points the jobs at m_Tasks.
    ScheduleTwo(device, chunk);
    EXPECT_FALSE(device.GetGeometryJobTracker().HasPendingChunk());
    EXPECT_EQ(chunk.vertexWritePointer, nullptr);
    // The jobs and the combine function still run, writing nothing.
    while (m_Jobs.combines.load() < 2)
        ExecuteOneJobIfAny();
    // One empty task plus two without a mapping make three runs, and none of them had a
    // destination.
    EXPECT_EQ(m_Jobs.runs.load(), 3);
    EXPECT_EQ(m_Jobs.nullDestinations.load(), 3);
}

TEST_F(DynamicVBOGeometryJobsTest, AChunkOfAnEarlierFrameIsDroppedNotGivenBack)
{
    HostBufferDevice device;
    DynamicVBOChunkHandle chunk;
    ScheduleTwo(device, chunk);
    // The pending chunk now belongs to a past frame, so its memory is no longer this frame's to
    // close.
    DynamicVBO::AdvanceMainThreadFrame();
    device.GetGeometryJobTracker().ReleasePendingChunk(device);
    EXPECT_FALSE(device.GetGeometryJobTracker().HasPendingChunk());
    // Dropping the chunk still waits for its jobs, which would otherwise go on writing into it.
    EXPECT_EQ(m_Jobs.runs.load(), 2);
    EXPECT_TRUE(device.endedWrites.empty());
}

TEST_F(DynamicVBOGeometryJobsTest, WithGraphicsJobsAReleaseJobGivesTheChunkBack)
{
    HostBufferDevice device;
    device.graphicsJobs = true;
    DynamicVBOChunkHandle chunk;
    ScheduleTwo(device, chunk);
    EXPECT_TRUE(device.GetGeometryJobTracker().HasPendingChunk());
    device.GetGeometryJobTracker().ReleasePendingChunk(device);
    EXPECT_FALSE(device.GetGeometryJobTracker().HasPendingChunk());
    // Read right after the release call, so the writes have to be closed by the time it returns,
    // with the same sizes as on the path without graphics jobs.
    EXPECT_EQ(device.endedWrites, (std::vector<size_t>{2 * 48, 9 * 2}));
}
} // namespace
