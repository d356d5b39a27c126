#pragma once
// LODGroupRegistry: one record per LOD group (record 0 reserved: index 0 means no group), kept
// current as the groups' transforms move, and per camera the selected level mask and fade of
// every group, recomputed at most once per millisecond however often culling asks.
//
// Per camera, culling calls Update, GetCameraLODData, PurgeUnusedCameraData and
// CollectManagers; a camera's cleanup calls RemoveCameraData. Render-node building turns a
// group's mask and fade into a renderer's fade with CalculateLODFade.
//
// The LOD bias and the maximum LOD level are the LOD manager's (which the quality level sets):
// the registry reads them from the manager it was given, or from the engine's when given none
// (1 and 0 without one).
//
// Main thread. The global instance is created and destroyed by a start-up record; a camera's
// arrays stay valid until the next call that computes, removes or purges camera data.

#include "Runtime/Core/Containers/DynamicArray.h"
#include "Runtime/Core/Math/Vector3.h"
#include "Runtime/RenderNodes/RenderNodeCallbacks.h"
#include "Runtime/Renderers/LODGroupRecord.h"

#include <cstdint>

class LODManager;
struct LODGroup;

struct LODCameraParameters
{
    bool orthographic = false;
    Vector3f position = Vector3f(0.0f, 0.0f, 0.0f);
    float fieldOfView = 60.0f;
    float orthographicSize = 5.0f;
};

struct CameraLODData
{
    int32_t cameraId = 0;
    double lastUpdateTime = 0.0;
    bool computed = false;
    dynamic_array<uint8_t> masks{kMemRenderer};
    dynamic_array<float> fades{kMemRenderer};
};

// The fade a renderer draws with, from the levels that list it (rendererMask) and its group's
// selected mask and fade: for a single selected level the negated group fade (at most 0); for
// two, the renderer's share of the cross-fade, kept off 0, 0.5 and 1.
float CalculateLODFade(uint8_t rendererMask, uint8_t groupMask, float groupFade);

class LODGroupRegistry
{
public:
    static constexpr double kRecomputeInterval = 0.001;

    explicit LODGroupRegistry(const LODManager* settings = nullptr);
    ~LODGroupRegistry();
    LODGroupRegistry(const LODGroupRegistry&) = delete;
    LODGroupRegistry& operator=(const LODGroupRegistry&) = delete;

    int32_t GetRegistryIndex() const { return m_RegistryIndex; }

    // Gives the group a record (its record index is set) and every camera's arrays room for it.
    uint32_t AddGroup(LODGroup& group);
    void UpdateGroupParameters(uint32_t recordIndex, LODGroup& group, const Vector3f& worldReferencePoint,
                               float worldSize);
    // Moves the reference points of the groups whose transforms moved or turned since the last
    // call, and recomputes the records of those whose transforms were scaled.
    void Update();

    // The camera's masks and fades, one per record; recomputed when more than a millisecond
    // has passed since their last computation (now: seconds since start-up).
    RenderNodeLODSet GetCameraLODData(int32_t cameraId, const LODCameraParameters& camera, float deltaTime);
    RenderNodeLODSet GetCameraLODData(int32_t cameraId, const LODCameraParameters& camera, float deltaTime, double now);
    void RemoveCameraData(int32_t cameraId);
    // Drops every camera's data not updated for more than the fade duration.
    void PurgeUnusedCameraData();
    void PurgeUnusedCameraData(double now);
    size_t GetCameraDataCount() const { return m_CameraData.size(); }

    // Sizes the list to the number of registry indices with this system's registry at entry 0.
    // No other module keeps LOD data here, so the skip flag changes nothing.
    static void CollectManagers(dynamic_array<LODGroupRegistry*>& managers, bool skipOtherModules);

    const LODGroupRecord& GetRecord(uint32_t index) const { return m_Records[index]; }
    LODGroupRecord& GetRecord(uint32_t index) { return m_Records[index]; }
    size_t GetRecordCount() const { return m_Records.size(); }

    float GetLODBias() const;
    int32_t GetMaximumLODLevel() const;
    float GetFadeDuration() const { return m_FadeDuration; }
    void SetFadeDuration(float seconds) { m_FadeDuration = seconds; }

private:
    void ComputeCameraMasks(CameraLODData& data, const LODCameraParameters& camera, float deltaTime) const;

    void SetTransformInterest(LODGroup& group);
    const LODManager* GetSettings() const;

    int32_t m_RegistryIndex;
    // Transform change systems: moved or turned, and scaled.
    int m_MovedSystem = -1;
    int m_ScaledSystem = -1;
    dynamic_array<LODGroupRecord> m_Records{kMemRenderer};
    const LODManager* m_Settings;
    float m_FadeDuration = 0.5f;
    dynamic_array<CameraLODData*> m_CameraData{kMemRenderer};
};

// Null outside the engine's start-up and cleanup.
LODGroupRegistry* GetLODGroupRegistry();
void RegisterLODGroupRegistryRecord();
