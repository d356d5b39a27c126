/*
 * Builds each group through the scheduler, schedules it as deferred and keeps its pointer until a
 * flush hands it over. Both submit methods replace an empty dependency with the default one, wait
 * for what the caller's ticket still holds and go through Collect, which flushes once the limit is
 * reached. Without a scheduler they forward to the plain submit functions and collect nothing.
 */
#include "Runtime/Core/Jobs/JobBatchSubmitter.h"

#include "Runtime/Core/Jobs/JobGroup.h"
#include "Runtime/Core/Jobs/JobScheduler.h"
#include "Runtime/Core/Jobs/JobSystem.h"
#include "Runtime/Core/Log/LogAssert.h"

#include <algorithm>

JobBatchSubmitter::JobBatchSubmitter(int flags, int batchLimit, JobTicket defaultDependency, JobScheduler* scheduler)
    : m_Scheduler(scheduler != nullptr ? scheduler : GetJobScheduler()), m_Flags(flags), m_BatchLimit(0),
      m_DefaultDependency(defaultDependency), m_Groups(kMemThread)
{
    // kNoLimit keeps the 0 set above. Apart from the two named constants, a value below 1 becomes
    // 1, so passing 0 hands over each group as soon as it is collected.
    if (batchLimit == kWorkerCountLimit)
        m_BatchLimit = m_Scheduler != nullptr ? m_Scheduler->GetWorkerCount() : 1;
    else if (batchLimit != kNoLimit)
        m_BatchLimit = std::max(1, batchLimit);
}

JobBatchSubmitter::~JobBatchSubmitter()
{
    // Groups still collected would otherwise lose their hand-over to the workers when the list
    // goes away.
    Flush();
}

void JobBatchSubmitter::SubmitJobAfter(JobTicket& ticket, JobFunc function, void* userData, JobTicket dependency)
{
    if (dependency.IsEmpty())
        dependency = m_DefaultDependency;
    if (m_Scheduler == nullptr)
        return ::SubmitJobAfter(ticket, function, userData, dependency, m_Flags);
    if (function == nullptr)
        return ErrorString("JobBatchSubmitter::SubmitJobAfter: the job function is null; nothing was submitted");
    if (!m_Scheduler->CheckRunning("JobBatchSubmitter::SubmitJobAfter"))
        return;
    // The ticket is about to be overwritten, so the work it stood for is finished first. This
    // comes after the checks, so a rejected call leaves the ticket as it was.
    WaitForJobTicket(ticket);
    Collect(ticket, m_Scheduler->BuildSingleGroup(function, userData, dependency, m_Flags));
}

void JobBatchSubmitter::SubmitJobForEachAfter(JobTicket& ticket, JobForEachFunc function, void* userData, int count,
                                              JobTicket dependency, JobFunc completion)
{
    if (dependency.IsEmpty())
        dependency = m_DefaultDependency;
    // The plain path already does everything a batch adds nothing to: no indices, misuse, no
    // scheduler.
    if (m_Scheduler == nullptr || count <= 0 || function == nullptr || static_cast<uint32_t>(count) > kJobIndexMask)
    {
        if (m_Scheduler == nullptr)
            return ::SubmitJobForEachAfter(ticket, function, userData, count, dependency, completion, m_Flags);
        return m_Scheduler->SubmitJobForEach(ticket, function, userData, count, completion, dependency, m_Flags);
    }
    if (!m_Scheduler->CheckRunning("JobBatchSubmitter::SubmitJobForEachAfter"))
        return;
    WaitForJobTicket(ticket);
    Collect(ticket, m_Scheduler->BuildForEachGroup(function, userData, count, completion, dependency, m_Flags));
}

void JobBatchSubmitter::Collect(JobTicket& ticket, JobGroup* group)
{
    m_Scheduler->ScheduleGroup(ticket, group, m_Flags, true);
    m_Groups.push_back(group);
    if (m_BatchLimit > 0 && static_cast<int>(m_Groups.size()) >= m_BatchLimit)
        Flush();
}

void JobBatchSubmitter::Flush()
{
    for (JobGroup* group : m_Groups)
        m_Scheduler->HandOverDeferredGroup(group);
    m_Groups.clear();
}
