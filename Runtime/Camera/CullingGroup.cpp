/*
 * Works out, for a camera's cull, whether the bounding spheres of the registered groups are
 * visible and which distance band they fall in, then reports what changed. CullAndDispatch drives
 * it: CullGroups turns each group that has spheres into a job record and deals the spheres out in
 * chunks, and the jobs write one state byte per sphere. Once they are done, DispatchEvents
 * compares those bytes with the last reported ones and passes the differences to the event sink.
 * The group list, the sink and the occlusion test are globals without a lock, so they must not
 * change while jobs run.
 */
#include "Runtime/Camera/CullingGroup.h"

#include "Runtime/Core/Allocator/Allocation.h"
#include "Runtime/Core/Jobs/JobRanges.h"
#include "Runtime/Core/Jobs/JobSystem.h"
#include "Runtime/Core/Math/Plane.h"
#include "Runtime/RenderNodes/SceneCullingParameters.h"
#include "Runtime/Scripting/ManagedCall.h"
#include "Runtime/Scripting/ManagedRuntime.h"
#include "Runtime/Scripting/ModuleClassCaches.h"
#include "Runtime/Transform/Transform.h"

#include <algorithm>
#include <atomic>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#define VIREL_CULLING_GROUP_SSE 1
#else
#define VIREL_CULLING_GROUP_SSE 0
#endif

namespace
{
// Holds plain pointers and owns no group: the destructor takes a group out. A registered group's
// m_ListIndex must equal its position here, and the order is not stable because removal moves the
// last group.
dynamic_array<CullingGroup*>* g_Groups = nullptr;

// A job holds at least this many spheres: testing fewer takes less time than waking a worker
// costs, so up to this many the calling thread tests them all itself.
constexpr int32_t kSpheresPerJob = 16384;
// The share a job takes at a time.
constexpr int32_t kSpheresPerChunk = 256;

// The default sink. The records lie in the dispatch's scratch list, which the next pass clears, so
// the script has to read them during the call. An exception from the script is logged here, and
// the dispatch then goes on with its next batch or group.
void SendToScript(CullingGroup& group, const CullingGroupStateChange* changes, int32_t count)
{
    const CoreModuleClassCache* classes = GetCoreModuleClassCache();
    if (classes == nullptr || classes->m_CullingGroupSendEvents == nullptr || group.GetScriptObjectHandle() == 0)
        return;
    ScriptingObjectPtr target = ManagedRuntime::GetGCHandleTarget(group.GetScriptObjectHandle());
    if (target == nullptr)
        return;
    ManagedCall call(classes->m_CullingGroupSendEvents);
    call.AddObject(target);
    void* records = const_cast<CullingGroupStateChange*>(changes);
    call.AddStruct(&records);
    call.AddInt(count);
    ScriptingObjectPtr exception = nullptr;
    call.Invoke(&exception);
    if (exception != nullptr)
        ManagedRuntime::LogException(exception, 0);
}

// Never null, which is why DispatchEvents calls it without a check.
CullingGroupEventSink g_Sink = &SendToScript;
// CullGroups copies this into the records, so the jobs read their record and not the global.
CullingGroupOcclusionTest g_OcclusionTest = nullptr;

// The caller owns the copy and frees it with kMemCulling. The bytes are copied raw, so T must be
// trivially copyable.
template <typename T> T* CopyArray(const T* source, int32_t count)
{
    if (source == nullptr || count <= 0)
        return nullptr;
    T* copy = static_cast<T*>(VIREL_MALLOC(kMemCulling, sizeof(T) * size_t(count)));
    std::memcpy(copy, source, sizeof(T) * size_t(count));
    return copy;
}

// A sphere is out once its centre lies more than its radius behind one plane. With normal (0, 0,
// 1) and plane distance -1, a sphere at the origin gives -1: radius 0.5 is out, radius 1 just
// touches and stays visible. With no planes every sphere is visible.
bool IsSphereVisible(const CullingGroupSphere& sphere, const Plane* planes, int32_t planeCount)
{
    for (int32_t p = 0; p < planeCount; ++p)
        if (Dot(planes[p].normal, sphere.position) + planes[p].distance < -sphere.radius)
            return false;
    return true;
}

#if VIREL_CULLING_GROUP_SSE
static_assert(sizeof(CullingGroupSphere) == 4 * sizeof(float), "a sphere loads as four floats");

// Four spheres at a time through the same arithmetic as the plain loop, in the same order, so
// that both give the same states: every sphere meets every plane and every band limit, with no
// branch per sphere. Whatever is left after the last four goes through the plain loop.
template <bool kBands, bool kVisibility>
void UpdateSphereStatesSSE(const CullingGroupJobRecord& record, int32_t first, int32_t end, const Plane* planes,
                           int32_t planeCount)
{
    // Each plane component is spread over four lanes once per range. The arrays have a fixed size,
    // so the caller must have checked planeCount against kMaxCullingPlanes.
    __m128 nx[kMaxCullingPlanes], ny[kMaxCullingPlanes], nz[kMaxCullingPlanes], nd[kMaxCullingPlanes];
    for (int32_t p = 0; p < planeCount; ++p)
    {
        nx[p] = _mm_set1_ps(planes[p].normal.x);
        ny[p] = _mm_set1_ps(planes[p].normal.y);
        nz[p] = _mm_set1_ps(planes[p].normal.z);
        nd[p] = _mm_set1_ps(planes[p].distance);
    }
    const __m128 rx = _mm_set1_ps(record.referencePoint.x);
    const __m128 ry = _mm_set1_ps(record.referencePoint.y);
    const __m128 rz = _mm_set1_ps(record.referencePoint.z);
    const __m128 sign = _mm_set1_ps(-0.0f);
    const __m128i bandMask = _mm_set1_epi32(CullingGroup::kBandMask);
    const __m128i visibleBit = _mm_set1_epi32(CullingGroup::kVisibleBit);
    const __m128i bandCount = _mm_set1_epi32(record.bandCount);
    const bool outOfRangeInvisible = kBands && !record.keepOutOfRangeVisible;
    int32_t i = first;
    // Stopping at i + 4 <= end keeps the four-byte store below inside this range; the bytes after
    // it may belong to another job. For ten spheres the loop does 0-3 and 4-7 and leaves 8 and 9.
    for (; i + 4 <= end; i += 4)
    {
        const float* sphere = reinterpret_cast<const float*>(record.spheres + i);
        __m128 x = _mm_loadu_ps(sphere);
        __m128 y = _mm_loadu_ps(sphere + 4);
        __m128 z = _mm_loadu_ps(sphere + 8);
        __m128 r = _mm_loadu_ps(sphere + 12);
        // Turns four spheres of x, y, z, radius into one register each of x, y, z and radius.
        _MM_TRANSPOSE4_PS(x, y, z, r);
        int32_t packed;
        __m128i band;
        if (kBands)
        {
            const __m128 dx = _mm_sub_ps(x, rx);
            const __m128 dy = _mm_sub_ps(y, ry);
            const __m128 dz = _mm_sub_ps(z, rz);
            const __m128 distance = _mm_sub_ps(
                _mm_add_ps(_mm_add_ps(_mm_mul_ps(dx, dx), _mm_mul_ps(dy, dy)), _mm_mul_ps(dz, dz)), _mm_mul_ps(r, r));
            band = _mm_setzero_si128();
            // A true comparison is all ones, which is -1 as an integer, so subtracting it counts
            // one limit. With limits 100 and 400, a distance of 200 gives band 1.
            for (int32_t k = 0; k < record.bandCount; ++k)
                band =
                    _mm_sub_epi32(band, _mm_castps_si128(_mm_cmpgt_ps(distance, _mm_set1_ps(record.bandDistances[k]))));
            // SSE2 has no minimum for signed 32-bit integers, so the clamp is a select: band 130
            // becomes 127. A larger band would run into the visible bit.
            const __m128i over = _mm_cmpgt_epi32(band, bandMask);
            band = _mm_or_si128(_mm_and_si128(over, bandMask), _mm_andnot_si128(over, band));
        }
        else
        {
            // Without bands the stored band bits are kept: four state bytes are widened to four
            // integers, and the mask drops the old visible bit so that it is decided anew.
            std::memcpy(&packed, record.states + i, sizeof(packed));
            const __m128i zero = _mm_setzero_si128();
            band = _mm_unpacklo_epi16(_mm_unpacklo_epi8(_mm_cvtsi32_si128(packed), zero), zero);
            band = _mm_and_si128(band, bandMask);
        }
        __m128i visible = _mm_setzero_si128();
        if (kVisibility)
        {
            // Flipping the sign bit gives -radius, the value the plain loop compares with.
            const __m128 negativeRadius = _mm_xor_ps(r, sign);
            __m128 behind = _mm_setzero_ps();
            for (int32_t p = 0; p < planeCount; ++p)
            {
                const __m128 distance = _mm_add_ps(
                    _mm_add_ps(_mm_add_ps(_mm_mul_ps(nx[p], x), _mm_mul_ps(ny[p], y)), _mm_mul_ps(nz[p], z)), nd[p]);
                // Gathers the lanes that are behind at least one plane. The plain loop returns at
                // the first such plane, with the same outcome.
                behind = _mm_or_ps(behind, _mm_cmplt_ps(distance, negativeRadius));
            }
            visible = _mm_andnot_si128(_mm_castps_si128(behind), visibleBit);
        }
        // Compares the clamped band, as the plain loop does when it reads the band back from the
        // state byte.
        if (outOfRangeInvisible)
            visible = _mm_and_si128(visible, _mm_cmplt_epi32(band, bandCount));
        const __m128i state = _mm_or_si128(band, visible);
        // States lie between 0 and 255, so neither saturating pack alters them, and the low four
        // bytes end up as the four states in sphere order.
        packed = _mm_cvtsi128_si32(_mm_packus_epi16(_mm_packs_epi32(state, state), state));
        std::memcpy(record.states + i, &packed, sizeof(packed));
    }
    if (i < end)
        UpdateCullingGroupRange(record, i, end, planes, planeCount);
}
#endif

// The range work of the jobs: the vector loop where the planes decide, else the plain loop.
void UpdateCullingGroupRangeForJob(const CullingGroupJobRecord& record, int32_t first, int32_t end, const Plane* planes,
                                   int32_t planeCount)
{
#if VIREL_CULLING_GROUP_SSE
    // The occlusion test is called per sphere and so needs the plain loop. Clearing visibility
    // takes the default case and also ends up there.
    if (record.occlusionTest == nullptr && planeCount <= kMaxCullingPlanes)
        switch (record.mode)
        {
        case kCullingGroupVisibility:
            return UpdateSphereStatesSSE<false, true>(record, first, end, planes, planeCount);
        case kCullingGroupBands:
            return UpdateSphereStatesSSE<true, false>(record, first, end, planes, planeCount);
        case kCullingGroupBandsAndVisibility:
            return UpdateSphereStatesSSE<true, true>(record, first, end, planes, planeCount);
        default:
            break;
        }
#endif
    UpdateCullingGroupRange(record, first, end, planes, planeCount);
}

// The spheres of all groups, numbered through in group order, are handed out in chunks: each job
// takes the next chunk until none is left. Whoever runs first (the main thread, which helps while
// it waits, or a worker already awake) takes most of them, so a worker that wakes late delays
// the cull by at most the chunk it takes.
struct CullingGroupJobs
{
    dynamic_array<CullingGroupJobRecord> records{kMemTempJobAlloc};
    // Per record the first sphere index over all groups.
    dynamic_array<int32_t> starts{kMemTempJobAlloc};
    // Borrowed from the caller of CullGroups, which does not return before the jobs are done.
    const Plane* planes = nullptr;
    int32_t planeCount = 0;
    int32_t total = 0;
    int32_t chunkCount = 0;
    std::atomic<int32_t> nextChunk{0};
};

// All jobs run this same loop and ignore their index. The atomic add gives each chunk to exactly
// one job, so no two write the same state byte; relaxed order is enough because the counter only
// deals out numbers. A job that starts after the last chunk is taken returns at once.
void RunCullingGroupJob(void* userData, uint32_t)
{
    CullingGroupJobs& jobs = *static_cast<CullingGroupJobs*>(userData);
    for (;;)
    {
        const int32_t chunk = jobs.nextChunk.fetch_add(1, std::memory_order_relaxed);
        if (chunk >= jobs.chunkCount)
            return;
        const int32_t begin = chunk * kSpheresPerChunk;
        const int32_t end = std::min(jobs.total, begin + kSpheresPerChunk);
        // The first group whose spheres reach past begin, then on while they start before end.
        size_t g = size_t(std::upper_bound(jobs.starts.begin(), jobs.starts.end(), begin) - jobs.starts.begin()) - 1;
        // A chunk may span several groups. With starts 0 and 300 and 500 spheres in all, chunk 1
        // covers 256 to 500: group 0 gets its spheres 256-299, then group 1 its spheres 0-199. The
        // search above cannot go below index 0, since the first start is 0.
        for (; g < jobs.records.size() && jobs.starts[g] < end; ++g)
        {
            const int32_t start = jobs.starts[g];
            const int32_t stop = g + 1 < jobs.starts.size() ? jobs.starts[g + 1] : jobs.total;
            const int32_t first = std::max(begin, start);
            const int32_t last = std::min(end, stop);
            if (first < last)
                UpdateCullingGroupRangeForJob(jobs.records[g], first - start, last - start, jobs.planes,
                                              jobs.planeCount);
        }
    }
}
} // namespace

// Unregisters first, so the list does not hold a group whose arrays are already freed.
CullingGroup::~CullingGroup()
{
    SetRegistered(false);
    if (m_ScriptObject != 0)
        ManagedRuntime::FreeGCHandle(m_ScriptObject);
    if (m_Callback != 0)
        ManagedRuntime::FreeGCHandle(m_Callback);
    m_ScriptObject = 0;
    m_Callback = 0;
    FreeArrays();
    VIREL_FREE(kMemCulling, m_BandDistances);
    m_BandDistances = nullptr;
}

// Leaves the band distances alone: SetSpheres calls this too, and the limits outlast a change of
// spheres.
void CullingGroup::FreeArrays()
{
    VIREL_FREE(kMemCulling, m_States);
    VIREL_FREE(kMemCulling, m_PreviousStates);
    VIREL_FREE(kMemCulling, m_Spheres);
    m_States = nullptr;
    m_PreviousStates = nullptr;
    m_Spheres = nullptr;
    m_SphereCount = 0;
}

void CullingGroup::SetRegistered(bool registered)
{
    if (registered == IsRegistered() || g_Groups == nullptr)
        return;
    dynamic_array<CullingGroup*>& groups = *g_Groups;
    if (registered)
    {
        m_ListIndex = int32_t(groups.size());
        groups.push_back(this);
        return;
    }
    // When this group is itself the last, the two writes change nothing and the pop removes it.
    // Its own index is therefore reset at the end; doing so earlier would lose the slot or be
    // overwritten.
    CullingGroup* last = groups.back();
    groups[size_t(m_ListIndex)] = last;
    last->m_ListIndex = m_ListIndex;
    groups.pop_back();
    m_ListIndex = -1;
}

// Drops the old states along with the old spheres, so null or an empty count leaves a group that
// CullGroups skips. As both state arrays start at 0, a sphere that is invisible and in band 0 at
// the first dispatch is not reported.
void CullingGroup::SetSpheres(const CullingGroupSphere* spheres, int32_t count)
{
    FreeArrays();
    if (spheres == nullptr || count <= 0)
        return;
    m_Spheres = CopyArray(spheres, count);
    m_SphereCount = count;
    m_States = static_cast<uint8_t*>(VIREL_MALLOC(kMemCulling, size_t(count)));
    m_PreviousStates = static_cast<uint8_t*>(VIREL_MALLOC(kMemCulling, size_t(count)));
    std::memset(m_States, 0, size_t(count));
    std::memset(m_PreviousStates, 0, size_t(count));
}

Vector3f CullingGroup::GetReferencePosition() const
{
    if (Transform* transform = m_ReferenceTransform.Get())
        return transform->GetWorldPosition();
    return m_ReferencePoint;
}

void CullingGroup::SetBandDistances(const float* squaredDistances, int32_t count)
{
    VIREL_FREE(kMemCulling, m_BandDistances);
    m_BandDistances = CopyArray(squaredDistances, count);
    // The count follows the copy, so a null array with a positive count still gives no bands.
    m_BandCount = m_BandDistances != nullptr ? count : 0;
}

void CullingGroup::SetScriptHandles(int32_t scriptObject, int32_t callback)
{
    m_ScriptObject = scriptObject;
    m_Callback = callback;
}

// Pass 0 takes changed spheres that are now visible, pass 1 the remaining changes. A change from
// 0x00 to 0x81 (visible, band 1) goes out in pass 0, one from 0x80 to 0x02 in pass 1.
void CullingGroup::DispatchEvents(dynamic_array<CullingGroupStateChange>& scratch)
{
    for (int pass = 0; pass < 2; ++pass)
    {
        scratch.clear();
        for (int32_t i = 0; i < m_SphereCount; ++i)
        {
            const uint8_t current = m_States[i];
            if (current == m_PreviousStates[i] || (pass == 0 && (current & kVisibleBit) == 0))
                continue;
            scratch.push_back(CullingGroupStateChange{i, m_PreviousStates[i], current, {0, 0}});
            // Marking the change as reported keeps pass 1 from sending it a second time.
            m_PreviousStates[i] = current;
        }
        if (!scratch.empty())
            g_Sink(*this, scratch.data(), int32_t(scratch.size()));
    }
}

void SetCullingGroupEventSink(CullingGroupEventSink sink)
{
    g_Sink = sink != nullptr ? sink : &SendToScript;
}

void SetCullingGroupOcclusionTest(CullingGroupOcclusionTest test)
{
    g_OcclusionTest = test;
}

// The order of the steps matters. The bands overwrite the whole byte and so clear the visible bit,
// visibility then sets or clears that bit, and the range check comes last because it needs both. A
// change to the arithmetic here must also be made in UpdateSphereStatesSSE.
void UpdateCullingGroupRange(const CullingGroupJobRecord& record, int32_t first, int32_t end, const Plane* planes,
                             int32_t planeCount)
{
    const CullingGroupSphere* spheres = record.spheres;
    uint8_t* states = record.states;
    if (record.mode == kCullingGroupBands || record.mode == kCullingGroupBandsAndVisibility)
        for (int32_t i = first; i < end; ++i)
        {
            const Vector3f d = spheres[i].position - record.referencePoint;
            const float distance = Dot(d, d) - spheres[i].radius * spheres[i].radius;
            int32_t band = 0;
            for (int32_t k = 0; k < record.bandCount; ++k)
                band += distance > record.bandDistances[k] ? 1 : 0;
            states[i] = uint8_t(std::min(band, int32_t(CullingGroup::kBandMask)));
        }
    if (record.mode == kCullingGroupClearVisibility)
        for (int32_t i = first; i < end; ++i)
            states[i] &= uint8_t(~CullingGroup::kVisibleBit);
    if (record.mode == kCullingGroupVisibility || record.mode == kCullingGroupBandsAndVisibility)
        for (int32_t i = first; i < end; ++i)
        {
            const bool visible = record.occlusionTest != nullptr
                                     ? record.occlusionTest(record.occlusionData, spheres[i])
                                     : IsSphereVisible(spheres[i], planes, planeCount);
            if (visible)
                states[i] |= CullingGroup::kVisibleBit;
            else
                states[i] &= uint8_t(~CullingGroup::kVisibleBit);
        }
    // A band equal to the band count means the sphere lies beyond every limit. With limits 100 and
    // 400, a centre 25 away and radius 5 give 625 - 25 = 600, band 2 of 2, so the visible bit
    // goes.
    if (!record.keepOutOfRangeVisible &&
        (record.mode == kCullingGroupBands || record.mode == kCullingGroupBandsAndVisibility))
        for (int32_t i = first; i < end; ++i)
            if ((states[i] & CullingGroup::kBandMask) >= record.bandCount)
                states[i] &= uint8_t(~CullingGroup::kVisibleBit);
}

namespace CullingGroupList
{
void Create()
{
    if (g_Groups == nullptr)
        g_Groups = VIREL_NEW(dynamic_array<CullingGroup*>, kMemCulling)(kMemCulling);
}

// With the index back at -1, a group destroyed later finds itself unregistered and does not touch
// the list.
void Destroy()
{
    if (g_Groups == nullptr)
        return;
    // Groups still alive forget their place.
    for (CullingGroup* group : *g_Groups)
        group->SetListIndex(-1);
    VIREL_DELETE(g_Groups, kMemCulling);
    g_Groups = nullptr;
}

dynamic_array<CullingGroup*>* Get()
{
    return g_Groups;
}

// Negative totals become 0 before the cast to unsigned, which would otherwise turn them into huge
// counts.
int32_t ComputeJobCount(int32_t totalSpheres, int32_t workerCount)
{
    return std::max(
        GetJobRangeCountForWorkers(uint64_t(std::max(totalSpheres, 0)), uint64_t(kSpheresPerJob), workerCount), 1);
}

void CullGroups(int32_t cameraInstanceId, const Plane* planes, int32_t planeCount, const void* occlusionData)
{
    if (g_Groups == nullptr || g_Groups->empty())
        return;
    CullingGroupJobs jobs;
    jobs.planes = planes;
    jobs.planeCount = planeCount;
    for (CullingGroup* group : *g_Groups)
    {
        // Leaving out empty groups keeps the starts strictly ascending, as the search in
        // RunCullingGroupJob expects.
        if (group->GetSphereCount() == 0)
            continue;
        const bool own = group->GetTargetCamera() == cameraInstanceId;
        const bool bands = group->GetBandCount() > 0;
        CullingGroupJobRecord record = {};
        record.spheres = group->GetSpheres();
        record.states = group->GetStates();
        // Groups of other cameras lose their visible bits here but are not dispatched in this
        // cull. Their own camera's cull decides the bit again before comparing, so the clearing
        // alone reports nothing.
        record.mode = own ? (bands ? kCullingGroupBandsAndVisibility : kCullingGroupVisibility)
                          : (bands ? kCullingGroupBands : kCullingGroupClearVisibility);
        record.keepOutOfRangeVisible = true;
        if (own && occlusionData != nullptr)
        {
            // May be null when no test is installed; the planes then decide.
            record.occlusionTest = g_OcclusionTest;
            record.occlusionData = occlusionData;
        }
        if (bands)
        {
            // Read here on the main thread, so that the jobs need not touch the transform.
            record.referencePoint = group->GetReferencePosition();
            record.bandDistances = group->GetBandDistances();
            record.bandCount = group->GetBandCount();
            record.keepOutOfRangeVisible = group->GetKeepOutOfRangeVisible();
        }
        jobs.records.push_back(record);
        jobs.starts.push_back(jobs.total);
        jobs.total += group->GetSphereCount();
    }
    if (jobs.total == 0)
        return;
    const int32_t count = ComputeJobCount(jobs.total, GetJobWorkerCount());
    // Rounds up so that the last, partly filled chunk counts: 500 spheres make two chunks.
    jobs.chunkCount = (jobs.total + kSpheresPerChunk - 1) / kSpheresPerChunk;
    if (count == 1)
    {
        RunCullingGroupJob(&jobs, 0);
        return;
    }
    JobTicket fence;
    SubmitJobForEach(fence, &RunCullingGroupJob, &jobs, count, nullptr);
    // The jobs read and write the local jobs object, so this function must not return before they
    // finish.
    WaitForJobTicket(fence);
}

void CullAndDispatch(int32_t cameraInstanceId, const Plane* planes, int32_t planeCount, const void* occlusionData)
{
    CullGroups(cameraInstanceId, planes, planeCount, occlusionData);
    if (g_Groups == nullptr)
        return;
    // A script told of changes may dispose groups: the camera's groups are collected first.
    dynamic_array<CullingGroup*> targets(kMemTempAlloc);
    for (CullingGroup* group : *g_Groups)
        if (group->GetTargetCamera() == cameraInstanceId)
            targets.push_back(group);
    dynamic_array<CullingGroupStateChange> scratch(kMemTempAlloc);
    for (CullingGroup* group : targets)
    {
        // An earlier group's event may have unregistered or destroyed this one. The search
        // compares pointers and does not read the group, and it runs anew for each group because
        // each dispatch can change the list.
        bool alive = false;
        for (CullingGroup* registered : *g_Groups)
            alive = alive || registered == group;
        if (alive)
            group->DispatchEvents(scratch);
    }
}
} // namespace CullingGroupList
