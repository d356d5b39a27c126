#include "Runtime/Camera/CullingGroup.h"

#include "Runtime/Core/Allocator/Allocation.h"
#include "Runtime/Core/Jobs/JobSystem.h"
#include "Runtime/Core/Math/Plane.h"
#include "Runtime/Scripting/ManagedCall.h"
#include "Runtime/Scripting/ManagedRuntime.h"
#include "Runtime/Scripting/ModuleClassCaches.h"
#include "Runtime/Transform/Transform.h"

#include <algorithm>
#include <cstring>

namespace
{
dynamic_array<CullingGroup*>* g_Groups = nullptr;

constexpr int32_t kSpheresPerJob = 256;
constexpr int32_t kMaxCullingGroupJobs = 16;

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

CullingGroupEventSink g_Sink = &SendToScript;
CullingGroupOcclusionTest g_OcclusionTest = nullptr;

template <typename T> T* CopyArray(const T* source, int32_t count)
{
    if (source == nullptr || count <= 0)
        return nullptr;
    T* copy = static_cast<T*>(VIREL_MALLOC(kMemCulling, sizeof(T) * size_t(count)));
    std::memcpy(copy, source, sizeof(T) * size_t(count));
    return copy;
}

bool IsSphereVisible(const CullingGroupSphere& sphere, const Plane* planes, int32_t planeCount)
{
    for (int32_t p = 0; p < planeCount; ++p)
        if (Dot(planes[p].normal, sphere.position) + planes[p].distance < -sphere.radius)
            return false;
    return true;
}

// One job's share: consecutive sub-ranges of the groups in order.
struct CullingGroupJobs
{
    dynamic_array<CullingGroupJobRecord> records{kMemTempJobAlloc};
    // Per record the first sphere index over all groups.
    dynamic_array<int32_t> starts{kMemTempJobAlloc};
    const Plane* planes = nullptr;
    int32_t planeCount = 0;
    int32_t total = 0;
    int32_t perJob = 0;
};

void RunCullingGroupJob(void* userData, uint32_t job)
{
    const CullingGroupJobs& jobs = *static_cast<const CullingGroupJobs*>(userData);
    const int32_t begin = int32_t(job) * jobs.perJob;
    const int32_t end = std::min(jobs.total, begin + jobs.perJob);
    for (size_t g = 0; g < jobs.records.size(); ++g)
    {
        const int32_t start = jobs.starts[g];
        const int32_t stop = g + 1 < jobs.starts.size() ? jobs.starts[g + 1] : jobs.total;
        const int32_t first = std::max(begin, start);
        const int32_t last = std::min(end, stop);
        if (first < last)
            UpdateCullingGroupRange(jobs.records[g], first - start, last - start, jobs.planes, jobs.planeCount);
    }
}
} // namespace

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
    CullingGroup* last = groups.back();
    groups[size_t(m_ListIndex)] = last;
    last->m_ListIndex = m_ListIndex;
    groups.pop_back();
    m_ListIndex = -1;
}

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
    m_BandCount = m_BandDistances != nullptr ? count : 0;
}

void CullingGroup::SetScriptHandles(int32_t scriptObject, int32_t callback)
{
    m_ScriptObject = scriptObject;
    m_Callback = callback;
}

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

int32_t ComputeJobCount(int32_t totalSpheres, int32_t workerCount)
{
    if (workerCount <= 0)
        return 1;
    int32_t count = workerCount * 2 + 2;
    count = std::min(count, (totalSpheres + kSpheresPerJob - 1) / kSpheresPerJob);
    count = std::min(count, kMaxCullingGroupJobs);
    return std::max(count, 1);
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
        if (group->GetSphereCount() == 0)
            continue;
        const bool own = group->GetTargetCamera() == cameraInstanceId;
        const bool bands = group->GetBandCount() > 0;
        CullingGroupJobRecord record = {};
        record.spheres = group->GetSpheres();
        record.states = group->GetStates();
        record.mode = own ? (bands ? kCullingGroupBandsAndVisibility : kCullingGroupVisibility)
                          : (bands ? kCullingGroupBands : kCullingGroupClearVisibility);
        record.keepOutOfRangeVisible = true;
        if (own && occlusionData != nullptr)
        {
            record.occlusionTest = g_OcclusionTest;
            record.occlusionData = occlusionData;
        }
        if (bands)
        {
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
    jobs.perJob = (jobs.total + count - 1) / count;
    JobTicket fence;
    SubmitJobForEach(fence, &RunCullingGroupJob, &jobs, count, nullptr);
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
        bool alive = false;
        for (CullingGroup* registered : *g_Groups)
            alive = alive || registered == group;
        if (alive)
            group->DispatchEvents(scratch);
    }
}
} // namespace CullingGroupList
