#pragma once
// The job system's entry points. CreateJobScheduler (engine graphics start-up, main thread)
// makes the main scheduler and the background queue; DestroyJobScheduler (player shutdown, main
// thread) takes both down. Everything else may be called from any thread, jobs included. The
// Submit functions go to the main scheduler; each first waits for whatever job the caller's
// ticket still holds, then stores the new ticket in it. Before the scheduler exists they run
// the work at once on the calling thread (after its dependency) and leave the ticket empty, so
// early callers need no special path. Misuse is logged as an error and nothing is submitted.

#include "Runtime/Core/Jobs/JobTypes.h"

#include <cstdint>

JobScheduler* CreateJobScheduler(const char* name, const char* threadName, int workerCount);
void DestroyJobScheduler();
// The main scheduler, or null outside start-up and shutdown.
JobScheduler* GetJobScheduler();
// The main scheduler's worker count; 0 when there is none.
int GetJobWorkerCount();

void SubmitJob(JobTicket& ticket, JobFunc function, void* userData, int flags = kJobFlagNone);
void SubmitJobAfter(JobTicket& ticket, JobFunc function, void* userData, JobTicket dependency,
                    int flags = kJobFlagNone);
void SubmitJobList(JobTicket& ticket, const JobListEntry* jobs, int count, int flags = kJobFlagNone);
void SubmitJobListAfter(JobTicket& ticket, const JobListEntry* jobs, int count, JobTicket dependency,
                        int flags = kJobFlagNone);
void SubmitJobForEach(JobTicket& ticket, JobForEachFunc function, void* userData, int count, JobFunc completion,
                      int flags = kJobFlagNone);
void SubmitJobForEachAfter(JobTicket& ticket, JobForEachFunc function, void* userData, int count, JobTicket dependency,
                           JobFunc completion, int flags = kJobFlagNone);

// Waits for the ticket's group (helping meanwhile) and clears the ticket.
void WaitForJobTicket(JobTicket& ticket);
// Waits without clearing.
void SyncJobTicket(const JobTicket& ticket);
bool IsJobTicketDone(const JobTicket& ticket);
// Runs one ready job or expands one submitted group of the main scheduler on this thread.
bool ExecuteOneJobIfAny();
