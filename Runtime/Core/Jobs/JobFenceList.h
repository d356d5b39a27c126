#pragma once
// A fence list gathers the tickets of several for-each groups so that one ticket stands for all
// of them. AllocateJobFenceList puts a list with room for `count` groups in the caller's ticket
// (what the ticket held before becomes the list's completion dependency, so it is still waited
// for); SubmitJobForEachIntoFenceList adds groups; SubmitFenceListCompletion submits the one job
// that waits for them all and frees the list, and the ticket then holds that job's ticket. All
// calls for one list come from the thread that owns the ticket. The list lives in job-temporary
// memory: complete it within a few frames. Waiting for a ticket that still holds a list waits for
// every group in it and frees the list. A full list or a ticket without a list is logged as an
// error; a group that finds the list full is waited for at once instead of recorded.

#include "Runtime/Core/Jobs/JobTypes.h"

void AllocateJobFenceList(JobTicket& ticket, int count);
void SubmitJobForEachIntoFenceList(JobTicket& listTicket, JobForEachFunc function, void* userData, int count,
                                   JobTicket dependency, JobFunc completion, int flags = kJobFlagNone);
void SubmitFenceListCompletion(JobTicket& listTicket, int flags = kJobFlagNone);

// The ticket holds a fence list that has not been completed yet.
bool IsJobFenceListTicket(const JobTicket& ticket);

namespace JobSystemDetail
{
// Used by the ticket functions for a ticket that holds a list.
void SyncFenceList(const JobTicket& ticket);
bool IsFenceListDone(const JobTicket& ticket);
void FreeFenceList(JobTicket& ticket);
} // namespace JobSystemDetail
