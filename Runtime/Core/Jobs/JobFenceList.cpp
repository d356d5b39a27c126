/*
 * Stores a list of tickets behind a single ticket by putting the list's address in the group field
 * and an odd marker in the version. Allocation moves the ticket's earlier content into the list,
 * each submission fills the next slot, and the completion job rebuilds the marked ticket to wait
 * for the slots and free the memory. The wait, sync and done checks look only at the slots used so
 * far, plus the earlier ticket.
 */
#include "Runtime/Core/Jobs/JobFenceList.h"

#include "Runtime/Core/Allocator/Allocation.h"
#include "Runtime/Core/Jobs/JobSystem.h"
#include "Runtime/Core/Log/LogAssert.h"

#include <new>

namespace
{
// Real group versions are always even; an odd one marks a ticket that holds a list.
const int32_t kFenceListVersion = -1;

struct JobFenceList
{
    int32_t count;
    int32_t used;
    JobTicket completion;
    JobTicket tickets[1]; // count of them
};

size_t FenceListSize(int count)
{
    // The struct already contains one ticket, so a count of 4 adds room for 3 more, while 0 and 1
    // add nothing.
    return sizeof(JobFenceList) + sizeof(JobTicket) * static_cast<size_t>(count > 1 ? count - 1 : 0);
}

JobFenceList* GetList(const JobTicket& ticket)
{
    return ticket.version == kFenceListVersion ? reinterpret_cast<JobFenceList*>(ticket.group) : nullptr;
}

void WaitForListAndFree(void* data)
{
    // A job receives just a pointer, so the marker version is put back here for GetList to
    // recognise the list.
    JobTicket ticket(static_cast<JobGroup*>(data), kFenceListVersion);
    JobSystemDetail::FreeFenceList(ticket);
}
} // namespace

bool IsJobFenceListTicket(const JobTicket& ticket)
{
    return GetList(ticket) != nullptr;
}

void AllocateJobFenceList(JobTicket& ticket, int count)
{
    if (count < 0)
    {
        ErrorStringMsg("AllocateJobFenceList: invalid count %d; no list was made", count);
        return;
    }
    // A list still held is completed first, so that its groups are not forgotten.
    JobTicket previous = ticket;
    // Freeing also clears the local copy, so the new list then starts with an empty completion
    // ticket.
    if (IsJobFenceListTicket(previous))
        JobSystemDetail::FreeFenceList(previous);
    void* memory = VIREL_MALLOC_ALIGNED(kMemTempJobAlloc, FenceListSize(count), alignof(JobFenceList));
    JobFenceList* list = new (memory) JobFenceList();
    list->count = count;
    list->used = 0;
    list->completion = previous;
    // Starts at 1 because the list's own constructor has already built tickets[0]; the rest lie
    // beyond the declared array and need constructing in place.
    for (int i = 1; i < count; ++i)
        new (&list->tickets[i]) JobTicket();
    ticket = JobTicket(reinterpret_cast<JobGroup*>(list), kFenceListVersion);
}

void SubmitJobForEachIntoFenceList(JobTicket& listTicket, JobForEachFunc function, void* userData, int count,
                                   JobTicket dependency, JobFunc completion, int flags)
{
    JobFenceList* list = GetList(listTicket);
    if (list == nullptr)
    {
        ErrorString("SubmitJobForEachIntoFenceList: the ticket holds no fence list; nothing was submitted");
        return;
    }
    if (list->used >= list->count)
    {
        ErrorStringMsg("SubmitJobForEachIntoFenceList: the fence list is full (%d groups); the jobs run now",
                       static_cast<int>(list->count));
        JobTicket ticket;
        SubmitJobForEachAfter(ticket, function, userData, count, dependency, completion, flags);
        WaitForJobTicket(ticket);
        return;
    }
    SubmitJobForEachAfter(list->tickets[list->used], function, userData, count, dependency, completion, flags);
    ++list->used;
}

void SubmitFenceListCompletion(JobTicket& listTicket, int flags)
{
    JobFenceList* list = GetList(listTicket);
    if (list == nullptr)
    {
        ErrorString("SubmitFenceListCompletion: the ticket holds no fence list; nothing was submitted");
        return;
    }
    const JobTicket dependency = list->completion;
    // Leaves the job as the list's one owner. Waiting on a ticket that still carried the marker
    // would free the list that the job is about to use.
    listTicket.Clear();
    SubmitJobAfter(listTicket, &WaitForListAndFree, list, dependency, flags);
}

namespace JobSystemDetail
{
void SyncFenceList(const JobTicket& ticket)
{
    const JobFenceList* list = GetList(ticket);
    SyncJobTicket(list->completion);
    for (int i = 0; i < list->used; ++i)
        SyncJobTicket(list->tickets[i]);
}

bool IsFenceListDone(const JobTicket& ticket)
{
    const JobFenceList* list = GetList(ticket);
    if (!IsJobTicketDone(list->completion))
        return false;
    for (int i = 0; i < list->used; ++i)
    {
        if (!IsJobTicketDone(list->tickets[i]))
            return false;
    }
    return true;
}

void FreeFenceList(JobTicket& ticket)
{
    // The waits come before the free because the tickets live inside the list. A copy of this
    // ticket must not be used afterwards, since it would still hold the old address.
    JobFenceList* list = GetList(ticket);
    WaitForJobTicket(list->completion);
    for (int i = 0; i < list->used; ++i)
        WaitForJobTicket(list->tickets[i]);
    list->~JobFenceList();
    VIREL_FREE(kMemTempJobAlloc, list);
    ticket.Clear();
}
} // namespace JobSystemDetail
