#pragma once
// CullingGroup: the native record behind a script's culling group, a set of bounding spheres
// whose visibility and distance band are worked out after every cull of its target camera and
// reported to the script. Made and destroyed on the main thread; the script's wrapper owns it
// and frees it with the culling memory label (kMemCulling). A new group holds no spheres and is
// not registered.
//
// States: one byte per sphere, bit 7 visible, bits 0-6 the distance band (the number of band
// limits the sphere lies beyond). Band limits are squared distances: a sphere lies beyond a limit
// L when |centre - reference point|^2 - radius^2 > L.
//
// CullingGroupList: the registered groups. Every camera cull updates all of them in one job
// group: the target camera's groups get visibility (against the culling planes) and bands, the
// groups of other cameras lose their visible bits (and get bands when they have any). Then the
// changes of the culling camera's groups are dispatched: first the spheres that are visible and
// changed, then every other change, each batch one call of the event sink. The list exists
// between the start-up and clean-up records of the cameras' library.
//
// Threads: main thread, except the range jobs, which write disjoint state bytes.

#include "Runtime/Core/Allocator/MemoryLabels.h"
#include "Runtime/Core/Containers/DynamicArray.h"
#include "Runtime/Core/Math/Vector3.h"
#include "Runtime/Objects/PPtr.h"

#include <cstdint>

class Transform;
struct Plane;

struct CullingGroupSphere
{
    Vector3f position;
    float radius;
};

// The record handed to scripts, 8 bytes.
struct CullingGroupStateChange
{
    int32_t index;
    uint8_t previous;
    uint8_t current;
    uint8_t padding[2];
};
static_assert(sizeof(CullingGroupStateChange) == 8, "the scripts read eight-byte records");

class CullingGroup
{
public:
    static const MemoryLabel kMemoryLabel = kMemCulling;
    enum : uint8_t
    {
        kVisibleBit = 0x80,
        kBandMask = 0x7F,
    };

    CullingGroup() = default;
    // Unregisters, releases both script handles, frees the states, bands and spheres.
    ~CullingGroup();
    CullingGroup(const CullingGroup&) = delete;
    CullingGroup& operator=(const CullingGroup&) = delete;

    // Registering appends the group to the list; unregistering moves the list's last group into
    // its slot. A call that changes nothing does nothing, as does registering without a list.
    void SetRegistered(bool registered);
    bool IsRegistered() const { return m_ListIndex >= 0; }
    int32_t GetListIndex() const { return m_ListIndex; }
    void SetListIndex(int32_t index) { m_ListIndex = index; }

    void SetTargetCamera(int32_t instanceId) { m_TargetCamera = instanceId; }
    int32_t GetTargetCamera() const { return m_TargetCamera; }
    // The spheres are copied; states and previous states start at 0 for every sphere.
    void SetSpheres(const CullingGroupSphere* spheres, int32_t count);
    int32_t GetSphereCount() const { return m_SphereCount; }
    const CullingGroupSphere* GetSpheres() const { return m_Spheres; }
    void SetReferencePoint(const Vector3f& point) { m_ReferencePoint = point; }
    void SetReferenceTransform(PPtr<Transform> transform) { m_ReferenceTransform = transform; }
    // The reference transform's world position while it is alive, else the reference point.
    Vector3f GetReferencePosition() const;
    // Squared distances, ascending; copied.
    void SetBandDistances(const float* squaredDistances, int32_t count);
    int32_t GetBandCount() const { return m_BandCount; }
    const float* GetBandDistances() const { return m_BandDistances; }
    void SetKeepOutOfRangeVisible(bool keep) { m_KeepOutOfRangeVisible = keep; }
    bool GetKeepOutOfRangeVisible() const { return m_KeepOutOfRangeVisible; }
    // The script's object and its second reference, as strong GC handles the group releases.
    void SetScriptHandles(int32_t scriptObject, int32_t callback);
    int32_t GetScriptObjectHandle() const { return m_ScriptObject; }

    uint8_t* GetStates() { return m_States; }
    uint8_t GetState(int32_t sphere) const { return m_States[sphere]; }
    uint8_t GetPreviousState(int32_t sphere) const { return m_PreviousStates[sphere]; }

    // The two passes of the dispatch into the scratch list, one sink call per non-empty batch.
    void DispatchEvents(dynamic_array<CullingGroupStateChange>& scratch);

private:
    void FreeArrays();

    int32_t m_ScriptObject = 0;
    int32_t m_ListIndex = -1;
    int32_t m_TargetCamera = 0;
    CullingGroupSphere* m_Spheres = nullptr;
    int32_t m_SphereCount = 0;
    uint8_t* m_States = nullptr;
    uint8_t* m_PreviousStates = nullptr;
    Vector3f m_ReferencePoint = Vector3f(0.0f, 0.0f, 0.0f);
    PPtr<Transform> m_ReferenceTransform;
    int32_t m_BandCount = 0;
    float* m_BandDistances = nullptr;
    bool m_KeepOutOfRangeVisible = false;
    int32_t m_Callback = 0;
};

// Where the changes go: the script side's event method by default; tests put their own.
typedef void (*CullingGroupEventSink)(CullingGroup& group, const CullingGroupStateChange* changes, int32_t count);
// Null restores the default.
void SetCullingGroupEventSink(CullingGroupEventSink sink);

// The occlusion-culling interface: a module with occlusion data installs its sphere test, which
// decides the visibility of the spheres of cameras whose culling uses that data (a test reading
// only the data it is handed, from job workers). Without it, or for a cull without occlusion
// data, the culling planes decide. Null uninstalls.
typedef bool (*CullingGroupOcclusionTest)(const void* occlusionData, const CullingGroupSphere& sphere);
void SetCullingGroupOcclusionTest(CullingGroupOcclusionTest test);

// What one group's range job reads: filled on the main thread per cull.
struct CullingGroupJobRecord
{
    const CullingGroupSphere* spheres;
    uint8_t* states;
    // 0 clear visibility, 1 visibility, 2 bands, 3 bands and visibility.
    int32_t mode;
    Vector3f referencePoint;
    const float* bandDistances;
    int32_t bandCount;
    bool keepOutOfRangeVisible;
    // Set when the occlusion test decides visibility.
    CullingGroupOcclusionTest occlusionTest;
    const void* occlusionData;
};
enum CullingGroupMode : int32_t
{
    kCullingGroupClearVisibility = 0,
    kCullingGroupVisibility = 1,
    kCullingGroupBands = 2,
    kCullingGroupBandsAndVisibility = 3,
};
// The work of one group's spheres [first, end), a sphere at a time: the plain reference that the
// jobs' vector loop agrees with.
void UpdateCullingGroupRange(const CullingGroupJobRecord& record, int32_t first, int32_t end, const Plane* planes,
                             int32_t planeCount);

namespace CullingGroupList
{
void Create();
void Destroy();
// Null outside start-up and clean-up.
dynamic_array<CullingGroup*>* Get();
// The job count the groups' spheres are split into: twice the workers plus two, at most one job
// per 16 384 spheres and at most 16; 1 without workers. The jobs take the spheres a chunk at a
// time, so the threads that run first take most; a single job runs on the calling thread.
int32_t ComputeJobCount(int32_t totalSpheres, int32_t workerCount);
// Updates every group in a job group and waits for it (nothing without groups or spheres). The
// occlusion data is the cull's when it uses occlusion data, else null.
void CullGroups(int32_t cameraInstanceId, const Plane* planes, int32_t planeCount, const void* occlusionData = nullptr);
// CullGroups, then the changes of the camera's groups.
void CullAndDispatch(int32_t cameraInstanceId, const Plane* planes, int32_t planeCount,
                     const void* occlusionData = nullptr);
} // namespace CullingGroupList
