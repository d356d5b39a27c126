#pragma once
// Collects job groups and hands them to the workers together, so that a loop submitting many
// small groups wakes the workers once instead of once per group. Each group's ticket is valid
// at once (waiting for it starts the group on the waiting thread if the batch has not handed it
// over yet). The batch goes to the workers when it holds `batchLimit` groups and when it is
// flushed or destroyed. Owned and used by one thread; the scheduler must outlive it. Without a
// scheduler the work runs at once on the calling thread, as with the Submit functions.

#include "Runtime/Core/Containers/DynamicArray.h"
#include "Runtime/Core/Jobs/JobTypes.h"

class JobBatchSubmitter
{
public:
    enum
    {
        kNoLimit = -1,
        kWorkerCountLimit = -2,
    };

    // flags as for the Submit functions; an empty dependency below means defaultDependency.
    explicit JobBatchSubmitter(int flags = kJobFlagNone, int batchLimit = kNoLimit,
                               JobTicket defaultDependency = JobTicket(), JobScheduler* scheduler = nullptr);
    ~JobBatchSubmitter();
    JobBatchSubmitter(const JobBatchSubmitter&) = delete;
    JobBatchSubmitter& operator=(const JobBatchSubmitter&) = delete;

    void SubmitJobAfter(JobTicket& ticket, JobFunc function, void* userData, JobTicket dependency = JobTicket());
    void SubmitJobForEachAfter(JobTicket& ticket, JobForEachFunc function, void* userData, int count,
                               JobTicket dependency = JobTicket(), JobFunc completion = nullptr);
    // Hands every collected group to the workers.
    void Flush();

    int GetCollectedCount() const { return static_cast<int>(m_Groups.size()); }
    int GetBatchLimit() const { return m_BatchLimit; }

private:
    void Collect(JobTicket& ticket, JobGroup* group);

    JobScheduler* m_Scheduler;
    int m_Flags;
    int m_BatchLimit; // 0: no limit
    JobTicket m_DefaultDependency;
    dynamic_array<JobGroup*> m_Groups;
};
