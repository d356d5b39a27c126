/*
 * Divides a number of items into nearly equal consecutive ranges, limited by the worker count, the
 * minimum size and kMaxJobRanges. The build functions reuse the count functions, so an array sized
 * by the count for the same arguments is large enough.
 */
#include "Runtime/Core/Jobs/JobRanges.h"

#include "Runtime/Core/Jobs/JobSystem.h"
#include "Runtime/Core/Log/LogAssert.h"

#include <algorithm>

namespace
{
uint64_t CheckedMinimum(uint64_t minimumItemsPerJob)
{
    if (minimumItemsPerJob != 0)
        return minimumItemsPerJob;
    ErrorString("Job ranges need at least 1 item per job; using 1");
    return 1;
}

uint64_t DivideRoundingUp(uint64_t value, uint64_t divisor)
{
    // Adding divisor - 1 before dividing could overflow for large values; testing the remainder
    // cannot.
    return value / divisor + (value % divisor != 0 ? 1 : 0);
}
} // namespace

int GetJobRangeCountForWorkers(uint64_t itemCount, uint64_t minimumItemsPerJob, int workerCount)
{
    minimumItemsPerJob = CheckedMinimum(minimumItemsPerJob);
    if (workerCount <= 0)
        return 1;
    // With 4 workers this allows at most 10 ranges.
    const uint64_t byWorkers = 2 * static_cast<uint64_t>(workerCount) + 2;
    const uint64_t byItems = DivideRoundingUp(itemCount, minimumItemsPerJob);
    return static_cast<int>(std::min({byWorkers, byItems, static_cast<uint64_t>(kMaxJobRanges)}));
}

int BuildJobRangesForWorkers(JobRange* ranges, uint64_t itemCount, uint64_t minimumItemsPerJob, int workerCount)
{
    minimumItemsPerJob = CheckedMinimum(minimumItemsPerJob);
    // Returning here also keeps the divisions below from dividing by 0.
    if (itemCount == 0)
        return 0;
    const uint64_t jobs = static_cast<uint64_t>(GetJobRangeCountForWorkers(itemCount, minimumItemsPerJob, workerCount));
    const uint64_t perRange = DivideRoundingUp(itemCount, jobs);
    // Rounding up can leave fewer ranges than jobs: 12 items over 10 jobs give 2 per range and
    // thus 6 ranges.
    const uint64_t rangeCount = DivideRoundingUp(itemCount, perRange);
    for (uint64_t i = 0; i < rangeCount; ++i)
    {
        ranges[i].start = i * perRange;
        // The last range takes just what remains.
        ranges[i].count = std::min(perRange, itemCount - ranges[i].start);
        ranges[i].rangeCount = rangeCount;
    }
    return static_cast<int>(rangeCount);
}

int GetJobRangeCount(uint64_t itemCount, uint64_t minimumItemsPerJob)
{
    return GetJobRangeCountForWorkers(itemCount, minimumItemsPerJob, GetJobWorkerCount());
}

int BuildJobRanges(JobRange* ranges, uint64_t itemCount, uint64_t minimumItemsPerJob)
{
    return BuildJobRangesForWorkers(ranges, itemCount, minimumItemsPerJob, GetJobWorkerCount());
}
