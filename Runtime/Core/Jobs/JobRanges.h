#pragma once
// Splitting n items into jobs: at most kMaxJobRanges ranges, at most two per worker plus two,
// and no range below the minimum number of items except the last one. Pure functions, any
// thread. A minimum of 0 items per job is a caller error: it is logged and taken as 1.

#include <cstdint>

enum
{
    kMaxJobRanges = 16,
};

struct JobRange
{
    uint64_t start;
    uint64_t count;
    uint64_t rangeCount; // the number of ranges of the split this one belongs to
};

// With the main scheduler's worker count.
int GetJobRangeCount(uint64_t itemCount, uint64_t minimumItemsPerJob);
// Fills ranges (room for kMaxJobRanges) and returns how many it filled.
int BuildJobRanges(JobRange* ranges, uint64_t itemCount, uint64_t minimumItemsPerJob);

// The same for a given worker count.
int GetJobRangeCountForWorkers(uint64_t itemCount, uint64_t minimumItemsPerJob, int workerCount);
int BuildJobRangesForWorkers(JobRange* ranges, uint64_t itemCount, uint64_t minimumItemsPerJob, int workerCount);
