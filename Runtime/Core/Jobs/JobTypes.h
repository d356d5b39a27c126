#pragma once
// The small value types of the job system, kept apart so that headers which only pass tickets
// around need not see the scheduler. A JobTicket is a plain value: copy it freely, but only the
// holder that submitted it should clear it (WaitForJobTicket). Tickets stay valid while the job
// system exists; an old ticket whose group has since been reused simply reads as done.

#include <cstdint>

struct JobGroup;
class JobScheduler;

typedef void (*JobFunc)(void* userData);
typedef void (*JobForEachFunc)(void* userData, uint32_t index);

// The fence of a submitted group: done once the group's version has moved past it.
struct JobTicket
{
    JobGroup* group = nullptr;
    int32_t version = 0;

    JobTicket() = default;
    JobTicket(JobGroup* g, int32_t v) : group(g), version(v) {}

    bool IsEmpty() const { return group == nullptr; }
    void Clear()
    {
        group = nullptr;
        version = 0;
    }
};

// One entry of a job list: each becomes an independent job of the same group.
struct JobListEntry
{
    JobFunc function;
    void* userData;
};

enum JobSubmitFlags : int32_t
{
    kJobFlagNone = 0,
    // Put the jobs on the ready stack now instead of queuing the group for a worker to expand.
    kJobFlagStartImmediately = 1 << 0,
    // An empty dependency means none at all, not the scheduler's default dependency.
    kJobFlagNoDefaultDependency = 1 << 1,
};

enum JobQuitMode : int32_t
{
    kJobQuitNone = 0,
    // Workers stop as soon as they finish the job in hand; queued work is abandoned.
    kJobQuitImmediately = 1,
    // Workers stop once nothing is left to run.
    kJobQuitWhenIdle = 2,
};
