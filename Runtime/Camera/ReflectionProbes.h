#pragma once
// Reflection probes: the manager of the active probes, which decides the texture each probe
// shows, publishes the visible-probe data (bounds and shader data, with the scene's default
// reflection as the default blend) that culling snapshots, and refreshes realtime probes by
// scheduling their capture steps (faces, first convolution, finish) spread over frames or done at
// once. The capture itself (ReflectionProbeCapture.cpp) renders through one hidden camera into a
// pair of cube render textures cached by their description, filters the mips and copies the
// result into the probe's own cube.
//
// ReflectionProbe is the record the manager reads of a probe; nothing in the engine stores or
// registers probes, so whoever makes one adds it with AddProbe and takes it out with RemoveProbe
// before it goes. The manager is made and destroyed by the camera library's start-up records.
//
// Threads: main thread. Failure: requests for probes that are not active are dropped (warned
// for a direct render request), requests made while refresh steps run are dropped with a
// warning, an unknown probe mode gives no texture (logged).

#include "Runtime/Core/Containers/DynamicArray.h"
#include "Runtime/Core/Math/AABB.h"
#include "Runtime/Core/Math/Color.h"
#include "Runtime/Core/Hash/Hash128.h"
#include "Runtime/Core/Math/Matrix4x4.h"
#include "Runtime/Core/Math/Vector4.h"
#include "Runtime/Objects/PPtr.h"
#include "Runtime/RenderNodes/CullResults.h"

#include <cstdint>
#include <deque>

class Camera;
class GameObject;
class RenderTexture;
class Texture;
struct ReflectionProbeTexturePair;

struct ReflectionProbe
{
    enum Type : int32_t
    {
        kTypeCube = 0,
        kTypeCard = 1,
    };
    enum Mode : int32_t
    {
        kModeBaked = 0,
        kModeRealtime = 1,
        kModeCustom = 2,
    };
    enum RefreshMode : int32_t
    {
        kRefreshOnAwake = 0,
        kRefreshEveryFrame = 1,
        kRefreshViaScripting = 2,
    };
    enum TimeSlicing : int32_t
    {
        kAllFacesAtOnce = 0,
        kIndividualFaces = 1,
        kNoTimeSlicing = 2,
    };

    int32_t instanceID = 0;
    GameObject* gameObject = nullptr;
    int32_t type = kTypeCube;
    int32_t mode = kModeBaked;
    int32_t refreshMode = kRefreshOnAwake;
    int32_t timeSlicingMode = kAllFacesAtOnce;
    int32_t resolution = 128;
    int16_t importance = 1;
    Vector3f boxSize = Vector3f(10.0f, 10.0f, 10.0f);
    Vector3f boxOffset = Vector3f(0.0f, 0.0f, 0.0f);
    float nearClip = 0.3f;
    float farClip = 1000.0f;
    float shadowDistance = 100.0f;
    uint32_t cullingMask = ~0u;
    int32_t clearFlags = 1;
    ColorRGBA backgroundColor = ColorRGBA(0.192f, 0.302f, 0.475f, 0.0f);
    PPtr<Texture> bakedTexture;
    PPtr<Texture> customBakedTexture;
    float intensity = 1.0f;
    float blendDistance = 1.0f;
    bool hdr = true;
    bool boxProjection = false;
    bool occlusionCulling = true;
    bool refreshPending = false;
    int32_t lastRefreshFrame = 0;
    int32_t renderID = 0;
    int32_t visibleIndex = -1;
    int32_t rendering = 0;
    RenderTexture* realtimeTexture = nullptr;
    ReflectionProbeTexturePair* texturePair = nullptr;
    PPtr<RenderTexture> targetTexture;
    bool realtimeTextureValid = false;

    // The instance id of the texture the probe shows now (0 for none).
    int32_t GetTexture() const;
    Vector4f GetTextureDecodeValues() const;
    Vector3f GetWorldCenter() const;
    Vector3f GetHalfExtents() const;
    AABB GetWorldBounds() const;
    Matrix4x4f GetLocalToWorld() const;
    Vector3f GetPosition() const;
    const char* GetName() const;
    // Starts a refresh by the slicing mode, the result into the target (0: the probe's own
    // texture); the render id is the frame of the accepted request, unchanged when the probe is
    // not active or (unless forced) a refresh is already under way.
    int32_t RenderProbe(int32_t timeSlicing, int32_t targetTextureID, bool force);
};

// The capture texture and its filtering partner, shared by probes of one description whose
// refreshes do not overlap.
struct ReflectionProbeTexturePair
{
    Hash128 key;
    bool free = true;
    RenderTexture* texture0 = nullptr;
    RenderTexture* texture1 = nullptr;
    bool ownsTextures = false;
};

class ReflectionProbes
{
public:
    enum Step : int32_t
    {
        kStepRenderFaces = 0,
        kStepFirstConvolution = 1,
        kStepFinish = 2,
        kStepCompleteRefresh = 3,
    };
    struct RefreshRequest
    {
        ReflectionProbe* probe;
        uint32_t faceMask;
        int32_t step;
    };

    ReflectionProbes();
    ~ReflectionProbes();
    ReflectionProbes(const ReflectionProbes&) = delete;
    ReflectionProbes& operator=(const ReflectionProbes&) = delete;

    // A probe becomes active (appended) or stops being so; its queued requests go with it.
    void AddProbe(ReflectionProbe& probe);
    void RemoveProbe(ReflectionProbe& probe);
    bool IsActive(const ReflectionProbe& probe) const;
    const dynamic_array<ReflectionProbe*>& GetProbes() const { return m_Probes; }

    void SetDefaultReflection(int32_t textureInstanceID, float intensity);
    int32_t GetDefaultReflection() const { return m_DefaultReflection.GetInstanceID(); }
    float GetDefaultReflectionIntensity() const { return m_DefaultReflectionIntensity; }

    // One step of a probe's refresh; dropped for an inactive probe, and with a warning while the
    // manager runs refresh steps.
    void Schedule(ReflectionProbe& probe, int32_t step, uint32_t faceMask);
    void ScheduleEveryFrameProbes();
    void UpdateVisibleProbeData();
    // The queued steps for this frame: the complete refreshes (an on-awake one waits while the
    // realtime GI runtime still updates its systems), then at most one time-sliced step; nothing
    // while the quality level turns realtime probes off. Whether a finish step ran.
    bool ExecuteScheduledRequests();
    // The three in the order the camera render manager runs them after the off-screen cameras.
    void FrameUpdate();

    const ReflectionProbeBlendInfo& GetDefaultBlendInfo() const { return m_DefaultBlendInfo; }
    void CopyVisibleProbes(ReflectionProbeSnapshot& snapshot) const;
    const dynamic_array<AABB>& GetProbeBounds() const { return m_ProbeBounds; }
    const dynamic_array<VisibleProbeData>& GetProbeData() const { return m_ProbeData; }
    size_t GetImmediateRequestCount() const { return m_ImmediateRequests.size(); }
    size_t GetTimeSlicedRequestCount() const { return m_TimeSlicedRequests.size(); }
    int32_t GetRealtimeProbesSetting() const { return m_RealtimeProbesSetting; }

    // The hidden capture camera, made on first use.
    Camera* GetProbeCamera();
    // A free cached pair of the probe's description, else a new one.
    ReflectionProbeTexturePair* AcquireTexturePair(const ReflectionProbe& probe);
    void ReturnTexturePair(ReflectionProbeTexturePair* pair);
    const dynamic_array<ReflectionProbeTexturePair*>& GetTexturePairs() const { return m_TexturePairs; }
    // The free pairs are freed with their textures (the active scene changed).
    void ReleaseFreeTexturePairs();
    // Every active probe refreshed at once, forced.
    void RefreshAllNow();

private:
    void ExecuteRequest(const RefreshRequest& request);
    void RenderFacesStep(ReflectionProbe& probe, uint32_t faceMask);
    void DropRequestsOf(const ReflectionProbe& probe);
    void FreePairs(bool deleteTextures);

    PPtr<Texture> m_DefaultReflection;
    float m_DefaultReflectionIntensity = 1.0f;
    int32_t m_ProbeCamera = 0;
    dynamic_array<ReflectionProbe*> m_Probes;
    int32_t m_RealtimeProbesSetting = -1;
    bool m_CanSchedule = true;
    dynamic_array<ReflectionProbeTexturePair*> m_TexturePairs;
    dynamic_array<RefreshRequest> m_ImmediateRequests;
    std::deque<RefreshRequest> m_TimeSlicedRequests;
    dynamic_array<AABB> m_ProbeBounds;
    dynamic_array<VisibleProbeData> m_ProbeData;
    ReflectionProbeBlendInfo m_DefaultBlendInfo;
};

// The manager, null before the camera library's start-up record and after its cleanup.
ReflectionProbes* GetReflectionProbes();
void CreateReflectionProbes();
void DestroyReflectionProbes();

// The texture when the reference resolves (usedDefault false), else the built-in default
// reflection (usedDefault true).
Texture* GetTextureOrDefaultReflection(const PPtr<Texture>& texture, bool& usedDefault);
// A texture's decode values with the intensity; the built-in ones of usage mode 0 without one.
Vector4f GetReflectionTextureDecodeValues(const Texture* texture, float intensity);

// Capture steps (ReflectionProbeCapture.cpp).
// A cube (a card probe: 2D) render texture of the probe's size, clamped to 16..2048 with a
// warning, in the default HDR or LDR format, mipped when asked, created on the device.
RenderTexture* CreateReflectionProbeTexture(const ReflectionProbe& probe, bool useMips);
// Whether the device renders into single mips of probe textures.
bool CanRenderProbeMips();
void RenderProbeFaces(ReflectionProbeTexturePair& pair, const ReflectionProbe* probe, uint32_t faceMask,
                      bool occlusionCulling);
void ConvolveProbe(ReflectionProbeTexturePair& pair, int startMip, int endMip, bool final);
void FinishProbe(ReflectionProbe& probe, ReflectionProbeTexturePair& pair);
// The destination's every mip and face drawn as the blend of A and B by the value; false without
// the blend shader.
bool CubeBlend(Texture& a, Texture& b, RenderTexture& destination, float value);
// The mip chain of A filtered through B; false without the shaders, and without mips in A.
bool CubeBlur(RenderTexture& a, RenderTexture& b, uint32_t faceMask, int startMip, int endMip, bool final);
// How many probe renders are in progress (the skybox drops the sun while one is).
int GetReflectionProbeRendersInProgress();
// The hidden materials are forgotten (the object registry owns them).
void ForgetReflectionProbeMaterials();
