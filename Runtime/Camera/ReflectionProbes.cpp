/*
 * Keeps the active reflection probes, publishes their data for rendering and drives the refresh of
 * realtime ones. RenderProbe turns a refresh into steps, Schedule puts them in an immediate or a
 * time-sliced queue, and ExecuteScheduledRequests passes them to ExecuteRequest, which calls the
 * capture functions. FrameUpdate schedules first, then rebuilds the visible arrays, then runs the
 * requests. Capture textures come from a pool of pairs; a probe holds one from its first render
 * step until its refresh finishes. Requests and the active list hold plain probe pointers, so a
 * probe must go through RemoveProbe before it is destroyed.
 */
#include "Runtime/Camera/ReflectionProbes.h"

#include "Runtime/Camera/Camera.h"
#include "Runtime/Core/Callbacks/GlobalCallbacks.h"
#include "Runtime/Core/Interfaces/IEnlighten.h"
#include "Runtime/Core/Interfaces/ModuleInterfaces.h"
#include "Runtime/Core/Log/LogAssert.h"
#include "Runtime/Core/Math/ColorUtility.h"
#include "Runtime/Core/Allocator/Allocation.h"
#include "Runtime/GI/RenderSettings.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/GfxDevice/ImageOperations.h"
#include "Runtime/Objects/GameObject.h"
#include "Runtime/Player/ObjectDestruction.h"
#include "Runtime/Player/QualitySettings.h"
#include "Runtime/Player/TimeManager.h"
#include "Runtime/ScriptComponents/ComponentRules.h"
#include "Runtime/Textures/BuiltinTextures.h"
#include "Runtime/Textures/Cubemap.h"
#include "Runtime/Textures/RenderTexture.h"
#include "Runtime/Transform/Transform.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>

namespace
{
// The single manager: null before CreateReflectionProbes and again after DestroyReflectionProbes,
// so users of it test for null.
ReflectionProbes* s_Probes = nullptr;

// Bits 0 to 5, one for each cube face: 1 + 2 + 4 + 8 + 16 + 32.
constexpr uint32_t kAllFaces = 63;

int32_t CurrentFrame()
{
    const TimeManager* time = GetTimeManager();
    return time != nullptr ? time->GetFrameCount() : 0;
}

Transform* TransformOf(const ReflectionProbe& probe)
{
    return probe.gameObject != nullptr ? probe.gameObject->QueryComponent<Transform>() : nullptr;
}

// Null both for an ID that gives no object and for an object that is not a texture, so callers
// need one test.
Texture* ResolveTexture(int32_t instanceID)
{
    Object* object = Object::IDToPointer(instanceID);
    return object != nullptr && object->Is<Texture>() ? static_cast<Texture*>(object) : nullptr;
}

// The black cube, or nothing before the built-in textures exist.
TextureHandle TextureHandleOrBlackCube(const Texture* texture)
{
    return texture != nullptr ? texture->GetTextureID() : GetBuiltinBlackCubeTextureHandle();
}

// The two arguments are there to fit the callback. Pairs held by a refresh in progress are kept.
void ReleaseSceneTexturePairs(int, int)
{
    if (s_Probes != nullptr)
        s_Probes->ReleaseFreeTexturePairs();
}

void RefreshAllProbesNow()
{
    if (s_Probes != nullptr)
        s_Probes->RefreshAllNow();
}

// Counts as off while no quality settings are loaded, which holds back all queued refreshes.
int RealtimeProbesSwitch()
{
    const QualitySettings* quality = GetQualitySettingsIfLoaded();
    return quality != nullptr && quality->GetCurrent().realtimeReflectionProbes ? 1 : 0;
}

// At least 1, also without render settings, so the bounce loop of a complete refresh runs at least
// once.
int ReflectionBounces()
{
    const RenderSettings* settings = GetRenderSettings();
    return settings != nullptr ? std::max(1, settings->GetReflectionBounces()) : 1;
}
} // namespace

// usedDefault tells the caller that the black cube was substituted, so that it can choose decode
// values for a missing texture.
Texture* GetTextureOrDefaultReflection(const PPtr<Texture>& texture, bool& usedDefault)
{
    if (Texture* resolved = ResolveTexture(texture.GetInstanceID()))
    {
        usedDefault = false;
        return resolved;
    }
    usedDefault = true;
    return GetBuiltinBlackCubeTexture();
}

// A null texture gets the values for plain, undecoded data, still scaled by the intensity. Linear
// decoding needs both a linear active colour space and a stored colour space of 0.
Vector4f GetReflectionTextureDecodeValues(const Texture* texture, float intensity)
{
    const int colorSpace = GetActiveColorSpace();
    if (texture == nullptr)
        return TextureHDRDecodeValuesWithIntensity(0, false, colorSpace, intensity);
    const bool linearDecode = colorSpace == kLinearColorSpace && texture->GetStoredColorSpace() == 0;
    return TextureHDRDecodeValuesWithIntensity(texture->GetUsageMode(), linearDecode, colorSpace, intensity);
}

// The ID of the texture the probe shows now. In custom and baked mode it is returned without
// checking that it resolves, so callers resolve it themselves.
int32_t ReflectionProbe::GetTexture() const
{
    switch (mode)
    {
    case kModeCustom:
        return customBakedTexture.GetInstanceID();
    case kModeRealtime:
        // A realtime probe takes its target first, then its own cube and last the baked one. The
        // valid flag, set by FinishProbe, keeps a cube that has not been filled from being shown,
        // so the baked texture stands in until the first refresh is done.
        if (ResolveTexture(targetTexture.GetInstanceID()) != nullptr)
            return targetTexture.GetInstanceID();
        if (realtimeTexture != nullptr && realtimeTextureValid)
            return realtimeTexture->GetInstanceID();
        return bakedTexture.GetInstanceID();
    case kModeBaked:
        return bakedTexture.GetInstanceID();
    default:
    {
        char message[64];
        std::snprintf(message, sizeof(message), "Unknown probe mode: %d", int(mode));
        ErrorString(message);
        return 0;
    }
    }
}

Vector4f ReflectionProbe::GetTextureDecodeValues() const
{
    return GetReflectionTextureDecodeValues(ResolveTexture(GetTexture()), intensity);
}

Vector3f ReflectionProbe::GetPosition() const
{
    const Transform* transform = TransformOf(*this);
    return transform != nullptr ? transform->GetWorldPosition() : Vector3f(0.0f, 0.0f, 0.0f);
}

// The offset is added along the world axes; the probe's rotation and scale do not affect it. This
// keeps the bounds an axis-aligned box.
Vector3f ReflectionProbe::GetWorldCenter() const
{
    return GetPosition() + boxOffset;
}

// A negative size counts as its absolute value: (-10, 4, 6) gives (5, 2, 3).
Vector3f ReflectionProbe::GetHalfExtents() const
{
    return Vector3f(std::fabs(boxSize.x) * 0.5f, std::fabs(boxSize.y) * 0.5f, std::fabs(boxSize.z) * 0.5f);
}

AABB ReflectionProbe::GetWorldBounds() const
{
    return AABB(GetWorldCenter(), GetHalfExtents());
}

Matrix4x4f ReflectionProbe::GetLocalToWorld() const
{
    const Transform* transform = TransformOf(*this);
    return transform != nullptr ? transform->GetLocalToWorldMatrix() : Matrix4x4f::identity;
}

const char* ReflectionProbe::GetName() const
{
    return gameObject != nullptr ? gameObject->GetName() : "";
}

// Queues a refresh and returns the frame number it was accepted in. A call that is turned down,
// because the probe is inactive or already waiting, returns the number of the earlier one.
// Rendering happens later, when the manager runs its queues.
int32_t ReflectionProbe::RenderProbe(int32_t timeSlicing, int32_t targetTextureID, bool force)
{
    ReflectionProbes* manager = GetReflectionProbes();
    if (manager == nullptr || !manager->IsActive(*this))
    {
        WarningStringObject("Attempting to update a disabled Reflection Probe. Action will be ignored.", instanceID);
        return renderID;
    }
    // Keeps a probe that refreshes every frame from piling up requests while a sliced refresh is
    // still running.
    if (refreshPending && !force)
        return renderID;
    refreshPending = false;
    // A forced call can arrive in mid-refresh. The pair was chosen for the old target's size, so
    // it goes back to the pool and the next render step picks one that fits the new target.
    if (texturePair != nullptr)
    {
        manager->ReturnTexturePair(texturePair);
        texturePair = nullptr;
    }
    targetTexture = PPtr<RenderTexture>(targetTextureID);
    rendering = 1;
    switch (timeSlicing)
    {
    // Schedule sets refreshPending itself for this step; the sliced cases set it below.
    case kNoTimeSlicing:
        manager->Schedule(*this, ReflectionProbes::kStepCompleteRefresh, kAllFaces);
        break;
    case kIndividualFaces:
        // Six face steps, one convolution and one finish make eight requests. The manager runs one
        // sliced request per call, so this takes eight calls, or more when other probes share the
        // queue.
        for (int face = 0; face < 6; ++face)
            manager->Schedule(*this, ReflectionProbes::kStepRenderFaces, 1u << face);
        manager->Schedule(*this, ReflectionProbes::kStepFirstConvolution, kAllFaces);
        manager->Schedule(*this, ReflectionProbes::kStepFinish, kAllFaces);
        refreshPending = true;
        break;
    default:
        // All faces in one step, so three requests in place of eight.
        manager->Schedule(*this, ReflectionProbes::kStepRenderFaces, kAllFaces);
        manager->Schedule(*this, ReflectionProbes::kStepFirstConvolution, kAllFaces);
        manager->Schedule(*this, ReflectionProbes::kStepFinish, kAllFaces);
        refreshPending = true;
        break;
    }
    renderID = CurrentFrame();
    return renderID;
}

ReflectionProbes::ReflectionProbes()
    : m_Probes(kMemRenderer), m_TexturePairs(kMemRenderer), m_ImmediateRequests(kMemRenderer),
      m_ProbeBounds(kMemRenderer), m_ProbeData(kMemRenderer)
{
    GlobalCallbacks& callbacks = GetGlobalCallbackTable();
    callbacks.activeSceneChanged.Register(&ReleaseSceneTexturePairs);
    callbacks.refreshReflectionProbes.Register(&RefreshAllProbesNow);
    // Fills in the default blend info, so a snapshot taken before the first frame update already
    // has usable values.
    UpdateVisibleProbeData();
}

ReflectionProbes::~ReflectionProbes()
{
    // The callbacks go first, so none can reach the manager while it is being taken apart.
    GlobalCallbacks& callbacks = GetGlobalCallbackTable();
    callbacks.activeSceneChanged.Unregister(&ReleaseSceneTexturePairs);
    callbacks.refreshReflectionProbes.Unregister(&RefreshAllProbesNow);
    // FreePairs(false) frees pairs in use as well, so the probes must let go of theirs beforehand.
    for (ReflectionProbe* probe : m_Probes)
        probe->texturePair = nullptr;
    // The textures belong to the object registry, which destroys them at its own shutdown.
    FreePairs(false);
}

// Adding a probe twice has no effect, so each one appears once in the list and in the visible
// arrays.
void ReflectionProbes::AddProbe(ReflectionProbe& probe)
{
    if (!IsActive(probe))
        m_Probes.push_back(&probe);
}

void ReflectionProbes::RemoveProbe(ReflectionProbe& probe)
{
    auto it = std::find(m_Probes.begin(), m_Probes.end(), &probe);
    if (it == m_Probes.end())
        return;
    m_Probes.erase(it);
    // Queued requests point at the probe and would be run after it is gone if they stayed.
    DropRequestsOf(probe);
    if (probe.texturePair != nullptr)
    {
        ReturnTexturePair(probe.texturePair);
        probe.texturePair = nullptr;
    }
    probe.refreshPending = false;
    probe.rendering = 0;
    // -1 marks a probe without a place in the visible arrays. The arrays themselves keep its entry
    // until the next UpdateVisibleProbeData.
    probe.visibleIndex = -1;
}

bool ReflectionProbes::IsActive(const ReflectionProbe& probe) const
{
    return std::find(m_Probes.begin(), m_Probes.end(), &probe) != m_Probes.end();
}

void ReflectionProbes::DropRequestsOf(const ReflectionProbe& probe)
{
    for (size_t i = 0; i < m_ImmediateRequests.size();)
    {
        // After an erase the next element sits at the same index, so i moves on only when nothing
        // was removed.
        if (m_ImmediateRequests[i].probe == &probe)
            m_ImmediateRequests.erase(m_ImmediateRequests.begin() + i);
        else
            ++i;
    }
    m_TimeSlicedRequests.erase(std::remove_if(m_TimeSlicedRequests.begin(), m_TimeSlicedRequests.end(),
                                              [&](const RefreshRequest& r) { return r.probe == &probe; }),
                               m_TimeSlicedRequests.end());
}

void ReflectionProbes::SetDefaultReflection(int32_t textureInstanceID, float intensity)
{
    m_DefaultReflection = PPtr<Texture>(textureInstanceID);
    m_DefaultReflectionIntensity = intensity;
    // Rebuilds at once, so snapshots copied from now on carry the new default without waiting for
    // the frame update.
    UpdateVisibleProbeData();
}

void ReflectionProbes::Schedule(ReflectionProbe& probe, int32_t step, uint32_t faceMask)
{
    if (!IsActive(probe))
        return;
    // Off while ExecuteScheduledRequests runs. A probe render that asked for another refresh would
    // otherwise change the queues as they are walked, and could go on feeding itself.
    if (!m_CanSchedule)
    {
        char message[256];
        std::snprintf(message, sizeof(message),
                      "Reflection Probe '%s' cannot schedule a refresh at this point. Recursive rendering has been "
                      "detected.",
                      probe.GetName());
        WarningString(message);
        return;
    }
    if (step == kStepCompleteRefresh)
    {
        // One complete refresh per probe is enough, as it redoes all faces and levels. Sliced
        // steps are appended without this test, since several of them make up one refresh.
        for (const RefreshRequest& queued : m_ImmediateRequests)
            if (queued.probe == &probe && queued.step == kStepCompleteRefresh)
                return;
        m_ImmediateRequests.push_back({&probe, faceMask, step});
        probe.refreshPending = true;
        return;
    }
    m_TimeSlicedRequests.push_back({&probe, faceMask, step});
}

void ReflectionProbes::ScheduleEveryFrameProbes()
{
    for (size_t i = 0; i < m_Probes.size(); ++i)
    {
        ReflectionProbe& probe = *m_Probes[i];
        // Unforced, so a probe whose refresh is still pending is passed over until it finishes.
        if (probe.mode == ReflectionProbe::kModeRealtime && probe.refreshMode == ReflectionProbe::kRefreshEveryFrame)
            probe.RenderProbe(probe.timeSlicingMode, 0, false);
    }
}

// Rebuilds the default blend entry and the arrays of bounds and data from the active list. The
// arrays are parallel: entry n of both describes the same cube probe, so the two pushes must stay
// together.
void ReflectionProbes::UpdateVisibleProbeData()
{
    m_ProbeBounds.resize_uninitialized(0);
    m_ProbeData.resize_uninitialized(0);

    bool usedDefault = false;
    const Texture* defaultTexture = GetTextureOrDefaultReflection(m_DefaultReflection, usedDefault);
    ReflectionProbeBlendEntry entry;
    const float infinity = std::numeric_limits<float>::infinity();
    entry.boundsCenter = Vector3f(0.0f, 0.0f, 0.0f);
    // Infinite extents mean the default has no edge and covers any position.
    entry.boundsExtent = Vector3f(infinity, infinity, infinity);
    entry.texture = TextureHandleOrBlackCube(defaultTexture);
    // When the black cube was substituted, null is passed, so the decode values are those of a
    // missing texture and not those of the cube.
    entry.hdrDecodeValues =
        GetReflectionTextureDecodeValues(usedDefault ? nullptr : defaultTexture, m_DefaultReflectionIntensity);
    entry.probePosition = Vector3f(0.0f, 0.0f, 0.0f);
    entry.boxProjection = 0.0f;
    m_DefaultBlendInfo.Clear();
    // Both slots hold the default, so a user of this info need not treat either as empty.
    m_DefaultBlendInfo.probes[0] = entry;
    m_DefaultBlendInfo.probes[1] = entry;

    for (ReflectionProbe* probe : m_Probes)
    {
        // Card probes get no entry, so indices count cube probes and do not follow m_Probes: for a
        // card followed by two cubes, the cubes get 0 and 1.
        if (probe->type != ReflectionProbe::kTypeCube)
        {
            probe->visibleIndex = 0;
            continue;
        }
        const size_t index = m_ProbeData.size();
        probe->visibleIndex = int32_t(index);
        m_ProbeBounds.push_back(probe->GetWorldBounds());
        VisibleProbeData data;
        const int32_t textureID = probe->GetTexture();
        const Texture* texture = ResolveTexture(textureID);
        data.texture = TextureHandleOrBlackCube(texture);
        data.hdrDecodeValues = GetReflectionTextureDecodeValues(texture, probe->intensity);
        data.boxOffset = probe->boxOffset;
        data.blendDistance = probe->blendDistance;
        data.localToWorld = probe->GetLocalToWorld();
        data.importance = probe->importance;
        // Set to 0 when the ID does not resolve, even though the handle then falls back to the
        // black cube.
        data.textureInstanceID = texture != nullptr ? textureID : 0;
        data.boxProjection = probe->boxProjection;
        data.probeInstanceID = probe->instanceID;
        data.valid = true;
        // Widened as signed first, so a negative handle keeps its sign bits in the 64-bit value.
        data.sceneHandle = probe->gameObject != nullptr ? uint64_t(int64_t(probe->gameObject->GetSceneHandle())) : 0;
        m_ProbeData.push_back(data);
    }
}

// Runs all immediate requests that are ready and then at most one sliced request. Returns true
// when that sliced request was a finish step; complete refreshes do not affect the result. With
// realtime probes switched off it returns early and leaves both queues as they are.
bool ReflectionProbes::ExecuteScheduledRequests()
{
    m_RealtimeProbesSetting = RealtimeProbesSwitch();
    if (m_RealtimeProbesSetting == 0)
        return false;
    m_CanSchedule = false;
    bool finished = false;
    const IEnlighten* gi = GetEnlightenInterface();
    // An absent runtime, or one without systems, has nothing left to finish.
    const bool giUpdating = gi != nullptr && gi->HasUnfinishedSystems();
    for (size_t i = 0; i < m_ImmediateRequests.size();)
    {
        // A copy, because the entry is erased before it runs.
        const RefreshRequest request = m_ImmediateRequests[i];
        // Probes that refresh on awake wait for global illumination, so as not to capture
        // unfinished lighting. Their requests keep their place in the queue while later ones run.
        if (request.probe->refreshMode == ReflectionProbe::kRefreshOnAwake && giUpdating)
        {
            ++i;
            continue;
        }
        m_ImmediateRequests.erase(m_ImmediateRequests.begin() + i);
        ExecuteRequest(request);
    }
    // One step per call spreads the cost over frames. The queue is first in, first out and shared,
    // so steps of different probes can follow one another.
    if (!m_TimeSlicedRequests.empty())
    {
        const RefreshRequest request = m_TimeSlicedRequests.front();
        m_TimeSlicedRequests.pop_front();
        ExecuteRequest(request);
        finished = request.step == kStepFinish;
    }
    m_CanSchedule = true;
    return finished;
}

void ReflectionProbes::FrameUpdate()
{
    // Scheduling has to come before execution, both because Schedule refuses requests during it
    // and so that an unsliced refresh runs in the same frame.
    ScheduleEveryFrameProbes();
    UpdateVisibleProbeData();
    ExecuteScheduledRequests();
}

void ReflectionProbes::RenderFacesStep(ReflectionProbe& probe, uint32_t faceMask)
{
    // Acquired by the first face step and kept on the probe, so the later steps work on the same
    // textures.
    if (probe.texturePair == nullptr)
        probe.texturePair = AcquireTexturePair(probe);
    const bool isolated = ReflectionBounces() == 1;
    if (isolated)
    {
        // With one bounce probes do not see each other: every probe shows black meanwhile.
        const TextureHandle black = GetBuiltinBlackCubeTextureHandle();
        // Only the texture handles in the live array change; copies already taken as snapshots are
        // not affected. UpdateVisibleProbeData puts the real handles back after the render.
        for (VisibleProbeData& data : m_ProbeData)
            data.texture = black;
    }
    RenderProbeFaces(*probe.texturePair, &probe, faceMask, probe.occlusionCulling);
    if (isolated)
        UpdateVisibleProbeData();
}

void ReflectionProbes::ExecuteRequest(const RefreshRequest& request)
{
    ReflectionProbe& probe = *request.probe;
    switch (request.step)
    {
    case kStepRenderFaces:
        RenderFacesStep(probe, request.faceMask);
        break;
    case kStepFirstConvolution:
        // Level 1 is blurred on its own here, and the finish step starts at level 2 from that
        // result.
        if (probe.texturePair != nullptr)
            ConvolveProbe(*probe.texturePair, 1, 1, false);
        break;
    case kStepFinish:
        if (probe.texturePair == nullptr)
            probe.texturePair = AcquireTexturePair(probe);
        ConvolveProbe(*probe.texturePair, 2, -1, true);
        FinishProbe(probe, *probe.texturePair);
        break;
    // The same work as the sliced steps, done in one go and repeated for each bounce. Each round
    // ends by writing the output cube before the next round renders. RenderFacesStep makes sure
    // there is a pair, so the calls after it can use it.
    case kStepCompleteRefresh:
    {
        const int bounces = ReflectionBounces();
        for (int bounce = 0; bounce < bounces; ++bounce)
        {
            RenderFacesStep(probe, kAllFaces);
            ConvolveProbe(*probe.texturePair, 1, 1, false);
            ConvolveProbe(*probe.texturePair, 2, -1, true);
            FinishProbe(probe, *probe.texturePair);
        }
        break;
    }
    default:
        break;
    }
    // The last step of either kind gives the pair back, so the next refresh acquires one afresh.
    // The face and convolution steps keep it.
    if (request.step == kStepFinish || request.step == kStepCompleteRefresh)
    {
        probe.rendering = 0;
        if (probe.texturePair != nullptr)
        {
            ReturnTexturePair(probe.texturePair);
            probe.texturePair = nullptr;
        }
    }
}

// Copies by value, so a job holding the snapshot does not notice later rebuilds or the temporary
// black cubes of RenderFacesStep. The arrays are resized first because std::copy writes into
// existing elements.
void ReflectionProbes::CopyVisibleProbes(ReflectionProbeSnapshot& snapshot) const
{
    snapshot.probeBounds.resize_uninitialized(m_ProbeBounds.size());
    std::copy(m_ProbeBounds.begin(), m_ProbeBounds.end(), snapshot.probeBounds.begin());
    snapshot.probeData.resize_uninitialized(m_ProbeData.size());
    std::copy(m_ProbeData.begin(), m_ProbeData.end(), snapshot.probeData.begin());
    snapshot.defaultBlendInfo = m_DefaultBlendInfo;
}

// Makes the hidden camera on first use and again if it has been destroyed since. Returns null if
// it cannot be created, and RenderProbeFaces then does nothing.
Camera* ReflectionProbes::GetProbeCamera()
{
    Object* object = Object::IDToPointer(m_ProbeCamera);
    if (object != nullptr && object->Is<Camera>())
        return static_cast<Camera*>(object);
    constexpr uint32_t kHiddenProbeFlags = 61;
    GameObject* go =
        CreateGameObjectWithHideFlags("Reflection Probes Camera", true, kHiddenProbeFlags, {"Transform", "Camera"});
    Camera* camera = go != nullptr ? go->QueryComponent<Camera>() : nullptr;
    if (camera == nullptr)
        return nullptr;
    m_ProbeCamera = camera->GetInstanceID();
    // Disabled so that it does not render with the scene's cameras; probe code starts its renders
    // directly.
    camera->SetEnabled(false);
    constexpr int32_t kProbeCameraType = 16;
    camera->SetCameraType(kProbeCameraType);
    return camera;
}

// Finds a free pair whose key matches, or makes a new one, and marks it as taken. A reused pair
// still holds the previous capture until it is drawn over.
ReflectionProbeTexturePair* ReflectionProbes::AcquireTexturePair(const ReflectionProbe& probe)
{
    const RenderTexture* target =
        static_cast<const RenderTexture*>(ResolveTexture(probe.targetTexture.GetInstanceID()));
    // Only the fields the capture textures differ by, packed as the key takes them.
    uint8_t key[22] = {};
    const uint64_t renderer = IsGfxDevicePresent() ? uint64_t(GetGfxDevice().GetRenderer()) : 0;
    const int32_t type = probe.type;
    const int32_t resolution = target != nullptr && target->Is<RenderTexture>() ? target->GetWidth() : probe.resolution;
    const uint8_t hdr = probe.hdr ? 1 : 0;
    const int32_t colorSpace = GetActiveColorSpace();
    const uint8_t sRGB = colorSpace == kLinearColorSpace && !probe.hdr ? 1 : 0;
    // Each field is copied to a fixed offset, 8 + 4 + 4 + 1 + 4 + 1 = 22 bytes, so no struct
    // padding gets into the hash and equal settings give equal keys. A new field needs a larger
    // array.
    std::memcpy(key + 0, &renderer, 8);
    std::memcpy(key + 8, &type, 4);
    std::memcpy(key + 12, &resolution, 4);
    key[16] = hdr;
    std::memcpy(key + 17, &colorSpace, 4);
    key[21] = sRGB;
    const Hash128 hash = ComputeHash128(key, sizeof(key));
    for (ReflectionProbeTexturePair* pair : m_TexturePairs)
    {
        if (pair->free && pair->key == hash)
        {
            pair->free = false;
            return pair;
        }
    }
    void* memory = VIREL_MALLOC(kMemRenderer, sizeof(ReflectionProbeTexturePair));
    // Built in place in memory from VIREL_MALLOC, so FreePairs calls the destructor and VIREL_FREE
    // in place of delete.
    ReflectionProbeTexturePair* pair = new (memory) ReflectionProbeTexturePair();
    pair->key = hash;
    pair->free = false;
    const bool useMips = CanRenderProbeMips();
    pair->texture0 = CreateReflectionProbeTexture(probe, useMips);
    pair->texture1 = CreateReflectionProbeTexture(probe, useMips);
    pair->ownsTextures = true;
    m_TexturePairs.push_back(pair);
    return pair;
}

// Only marks the pair as free; its textures stay alive for reuse. The caller must clear its own
// pointer, since another probe may take the pair next.
void ReflectionProbes::ReturnTexturePair(ReflectionProbeTexturePair* pair)
{
    if (pair != nullptr)
        pair->free = true;
}

// With deleteTextures set, removes the free pairs along with their textures and leaves those in
// use. Without it, removes all pairs, used or not, and leaves the textures alone, which is meant
// for shutdown.
void ReflectionProbes::FreePairs(bool deleteTextures)
{
    for (size_t i = 0; i < m_TexturePairs.size();)
    {
        ReflectionProbeTexturePair* pair = m_TexturePairs[i];
        if (deleteTextures && !pair->free)
        {
            ++i;
            continue;
        }
        if (deleteTextures && pair->ownsTextures)
        {
            if (pair->texture0 != nullptr)
                DestroyObjectImmediate(pair->texture0);
            if (pair->texture1 != nullptr)
                DestroyObjectImmediate(pair->texture1);
        }
        pair->~ReflectionProbeTexturePair();
        VIREL_FREE(kMemRenderer, pair);
        m_TexturePairs.erase(m_TexturePairs.begin() + i);
    }
}

void ReflectionProbes::ReleaseFreeTexturePairs()
{
    FreePairs(true);
}

void ReflectionProbes::RefreshAllNow()
{
    // Queues a forced complete refresh without a target for each active probe. The rendering waits
    // for the next ExecuteScheduledRequests.
    for (size_t i = 0; i < m_Probes.size(); ++i)
        m_Probes[i]->RenderProbe(ReflectionProbe::kNoTimeSlicing, 0, true);
}

ReflectionProbes* GetReflectionProbes()
{
    return s_Probes;
}

void CreateReflectionProbes()
{
    // A second call keeps the existing manager with its probes and queues.
    if (s_Probes != nullptr)
        return;
    void* memory = VIREL_MALLOC(kMemRenderer, sizeof(ReflectionProbes));
    s_Probes = new (memory) ReflectionProbes();
}

void DestroyReflectionProbes()
{
    if (s_Probes == nullptr)
        return;
    // The destructor runs while s_Probes is still set; the pointer is cleared last, and after that
    // GetReflectionProbes returns null.
    s_Probes->~ReflectionProbes();
    VIREL_FREE(kMemRenderer, s_Probes);
    s_Probes = nullptr;
}
