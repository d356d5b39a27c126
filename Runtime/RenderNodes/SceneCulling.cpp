/*
 * Culls the renderer sources of a pass in parallel and leaves one dense index list per source.
 * ScheduleSceneCulling cuts the sources into ranges and submits one job for all of them;
 * CullRangeJob filters one range in place, and CombineRangesJob closes the gaps between ranges.
 * The ranges of a source share its output list without locking because each writes only from its
 * own start, within its own count.
 */
#include "Runtime/RenderNodes/SceneCulling.h"

#include "Runtime/Core/Allocator/Allocation.h"
#include "Runtime/Core/Jobs/JobRanges.h"
#include "Runtime/Core/Jobs/JobSystem.h"
#include "Runtime/Core/Log/LogAssert.h"
#include "Runtime/RenderNodes/CullResults.h"
#include "Runtime/RenderNodes/SceneCullingParameters.h"
#include "Runtime/RenderNodes/SceneNodeCulling.h"

#include <algorithm>
#include <cstring>

namespace
{
// Up to this many non-occludees of a range are collected on the stack.
constexpr uint32_t kStackSecondListSize = 500;

// Shared by all range jobs of one pass. The jobs read it, apart from the written count that each
// stores for its own range, and the combine step deletes it.
struct SceneCullingJob
{
    struct Source
    {
        JobRange ranges[kMaxJobRanges];
        // How many survivors each range wrote from its start.
        uint32_t written[kMaxJobRanges];
        // Zero marks a source that is empty or was refused; the combine step skips it.
        int rangeCount;
    };
    struct Item
    {
        // One job index covers all sources through these pairs; bytes suffice for 5 sources of at
        // most 16 ranges.
        uint8_t source;
        uint8_t range;
    };

    const SceneCullingParameters* parameters;
    CullingOutput* output;
    Source sources[kRendererCullingSourceCount];
    Item items[kRendererCullingSourceCount * kMaxJobRanges];
    int itemCount;
};

void CullRangeJob(void* userData, uint32_t index)
{
    SceneCullingJob& job = *static_cast<SceneCullingJob*>(userData);
    const SceneCullingJob::Item item = job.items[index];
    const SceneCullingParameters& parameters = *job.parameters;
    const RenderNodeSource& source = parameters.renderers[item.source];
    const JobRange& range = job.sources[item.source].ranges[item.range];
    const uint32_t start = uint32_t(range.start);
    const uint32_t count = uint32_t(range.count);

    IndexList visible;
    // The range's list is a window into the source's list, so survivors land where the combine
    // step looks for them.
    visible.indices = GetWritableIndices(job.output->visible[item.source]) + start;
    visible.capacity = count;

    // Dynamic renderers that are not occludees bypass the plane and distance tests.
    const bool split = item.source == kDynamicRenderers;
    int32_t stackIndices[kStackSecondListSize];
    int32_t* heapIndices = nullptr;
    IndexList bypass;
    if (split)
    {
        // The stack array serves up to 500 candidates; a range of 501 takes heap memory, freed at
        // the end of the job.
        if (count > kStackSecondListSize)
            heapIndices = static_cast<int32_t*>(VIREL_MALLOC(kMemTempAlloc, count * sizeof(int32_t)));
        bypass.indices = heapIndices != nullptr ? heapIndices : stackIndices;
        bypass.capacity = count;
    }

    CullSceneNodeRange(parameters, source.nodes, start, start + count, visible, bypass, split);
    FilterBoundsByPlanes(parameters, source.bounds, visible);
    FilterByLayerCullDistance(parameters, source.nodes, source.bounds, visible);
    // Merging only after both filters is what lets the bypassed renderers skip them. The sort
    // restores ascending order within the range: {3, 9} and {5} become {3, 5, 9}.
    if (bypass.size != 0)
        AppendAndSortIndices(visible, bypass);
    // Runs after the merge, so the callback also sees the renderers that bypassed the built-in
    // tests.
    if (parameters.customCull != nullptr)
        parameters.customCull(source.nodes, source.bounds, visible, parameters.customCullUserData);

    // The cap keeps the combine step from reading into the next range should the callback leave a
    // larger size.
    job.sources[item.source].written[item.range] = std::min(visible.size, count);
    if (heapIndices != nullptr)
        VIREL_FREE(kMemTempAlloc, heapIndices);
}

// Runs once after all ranges, as the last user of the job data.
void CombineRangesJob(void* userData)
{
    SceneCullingJob* job = static_cast<SceneCullingJob*>(userData);
    for (int k = 0; k < kRendererCullingSourceCount; ++k)
    {
        const SceneCullingJob::Source& source = job->sources[k];
        if (source.rangeCount == 0)
            continue;
        IndexList& list = job->output->visible[k];
        int32_t* indices = GetWritableIndices(list);
        // The first range's survivors already lie at the front of the list, so only later ranges
        // move.
        uint32_t size = source.written[0];
        for (int r = 1; r < source.rangeCount; ++r)
        {
            // Source and target may overlap, hence memmove. With 200 survivors in the first range
            // and 250 in a second that starts at 300, entries 300 to 549 move to 200 to 449, and
            // the size becomes 450.
            std::memmove(indices + size, indices + source.ranges[r].start, source.written[r] * sizeof(int32_t));
            size += source.written[r];
        }
        list.size = size;
    }
    VIREL_DELETE(job, kMemTempJobAlloc);
}
} // namespace

void ScheduleSceneCulling(JobTicket& fence, JobTicket dependency, const SceneCullingParameters& parameters,
                          CullingOutput& output)
{
    // Allocated rather than kept on the stack because the jobs outlive this call. It holds
    // pointers to the parameters and the output, not copies.
    SceneCullingJob* job = VIREL_NEW(SceneCullingJob, kMemTempJobAlloc)();
    job->parameters = &parameters;
    job->output = &output;
    job->itemCount = 0;
    for (int k = 0; k < kRendererCullingSourceCount; ++k)
    {
        SceneCullingJob::Source& source = job->sources[k];
        source.rangeCount = 0;
        const uint32_t count = parameters.renderers[k].count;
        // Cleared before any check, so a source skipped below reads as an empty list.
        output.visible[k].size = 0;
        if (count == 0)
            continue;
        if (output.visible[k].capacity < count || output.visible[k].indices == nullptr)
        {
            ErrorStringMsg("Scene culling: the visible list of renderer source %d holds %u indices, fewer than its %u "
                           "candidates; the source is not culled.",
                           k, output.visible[k].capacity, count);
            continue;
        }
        source.rangeCount = BuildJobRanges(source.ranges, count, kMinSceneCullingCandidatesPerJob);
        for (int r = 0; r < source.rangeCount; ++r)
        {
            source.written[r] = 0;
            job->items[job->itemCount++] = SceneCullingJob::Item{uint8_t(k), uint8_t(r)};
        }
    }
    // No combine step will run to delete the job, so it is freed here, and the fence is left as it
    // was.
    if (job->itemCount == 0)
    {
        VIREL_DELETE(job, kMemTempJobAlloc);
        return;
    }
    if (dependency.IsEmpty())
        SubmitJobForEach(fence, &CullRangeJob, job, job->itemCount, &CombineRangesJob);
    else
        SubmitJobForEachAfter(fence, &CullRangeJob, job, job->itemCount, dependency, &CombineRangesJob);
}

void AppendAndSortIndices(IndexList& a, const IndexList& b)
{
    int32_t* indices = GetWritableIndices(a);
    // The two lists must not share storage, since memcpy does not allow overlap.
    std::memcpy(indices + a.size, b.indices, b.size * sizeof(int32_t));
    a.size += b.size;
    std::sort(indices, indices + a.size);
}
