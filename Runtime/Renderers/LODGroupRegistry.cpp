/*
 * Keeps one precomputed record per LOD group and turns it, for each camera, into a level mask and
 * a fade. AddGroup and Update fill the records from groups and transforms; GetCameraLODData
 * compares their switch distances with the camera's scaled distance, or reuses a recent result.
 * Animated fades continue from the camera's previous mask and fade, so those arrays carry state
 * between computations. Records and camera arrays share indices and must grow together. Update has
 * to run before GetCameraLODData, or moved groups are judged at their old places.
 */
#include "Runtime/Renderers/LODGroupRegistry.h"

#include "Runtime/Core/Allocator/Allocation.h"
#include "Runtime/Core/Containers/GenerationIndexPool.h"
#include "Runtime/Core/Log/LogAssert.h"
#include "Runtime/Core/Startup/RuntimeInitializeAndCleanup.h"
#include "Runtime/Core/Strings/StringUtility.h"
#include "Runtime/Player/TimeManager.h"
#include "Runtime/Renderers/LODGroup.h"
#include "Runtime/Renderers/LODManager.h"
#include "Runtime/Transform/Transform.h"
#include "Runtime/Transform/TransformChangeDispatch.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace
{
LODGroupRegistry* s_Registry = nullptr;

// Every registry takes an index from here, so that the LOD data of several modules can be
// told apart by it.
GenerationIndexPool& RegistryIndexPool()
{
    static GenerationIndexPool pool(kMemRenderer);
    return pool;
}

uint32_t FloatBits(float value)
{
    // Copying the bytes keeps the exact bit pattern without breaking the aliasing rules, so
    // BitsFloat gets back the same float.
    uint32_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}

float BitsFloat(uint32_t bits)
{
    float value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

bool IsAnimated(uint32_t parameter)
{
    return parameter == kLODFadeAnimated || parameter == kLODFadeAnimatedWithLevelBefore;
}

int BitCount(uint8_t mask)
{
    int count = 0;
    // Each round clears the lowest set bit, so the loop runs once per set bit: 0b0110 becomes
    // 0b0100, then 0, which gives 2.
    for (; mask != 0; mask = uint8_t(mask & (mask - 1)))
        ++count;
    return count;
}

// A culled group whose last level cross-fades with animation fades out into the pseudo-level
// after its last one; any other culled group shows nothing.
void SelectCulled(const LODGroupRecord& record, float step, uint8_t& mask, float& fade)
{
    const int n = record.levelCount;
    // The pseudo-level takes bit n, so it needs n to be at most 7. With eight levels no bit is
    // left, and the group goes straight to mask 0.
    if (n < 1 || n > 7 || !IsAnimated(record.fadeParameters[n - 1]))
    {
        mask = 0;
        fade = 0.0f;
        return;
    }
    const uint8_t culled = uint8_t(1u << n);
    const uint8_t last = uint8_t(culled >> 1);
    // The last level was fully shown until now: start the fade with both bits set and the last
    // level's share at 1.
    if (step > 0.0f && mask == last)
    {
        mask = uint8_t(last | culled);
        fade = 1.0f;
        return;
    }
    // A fade under way loses one step per computation. With a step of 0.2 it goes 1, 0.8, 0.6 and
    // so on, and once it is no longer positive the code below leaves the pseudo-level alone.
    if (step > 0.0f && mask == uint8_t(last | culled))
    {
        fade -= step;
        if (fade > 0.0f)
            return;
    }
    // Any other earlier mask, or a step that is not positive, ends here without a transition. No
    // level has this bit, so no renderer matches it, yet it lets SelectAnimated fade the last
    // level back in later.
    mask = culled;
    fade = 0.0f;
}

// Moves the previous mask and fade one step towards the given level bit. The fade is the share of
// the lower bit in a two-bit mask, so it falls towards 0 when the group moves to a later level and
// rises towards 1 when it moves back. If the wanted level changes back halfway, the same pair of
// bits matches the opposite branch and the fade turns round without a jump.
void SelectAnimated(uint32_t parameter, uint8_t level, float step, uint8_t& mask, float& fade)
{
    if (step > 0.0f)
    {
        const uint8_t coarser = uint8_t(level >> 1);
        const uint8_t finer = uint8_t(level << 1);
        // Bit 1 of the parameter says that a level comes before. Without this test, level 0 would
        // have a neighbour mask of 0 and a new camera's empty mask would start a fade.
        if ((parameter & 2u) != 0 && mask == coarser)
        {
            mask = uint8_t(level | coarser);
            fade = 1.0f;
            return;
        }
        if ((parameter & 2u) != 0 && mask == uint8_t(level | coarser))
        {
            fade -= step;
            if (fade > 0.0f)
                return;
        }
        else if (level != 0x80 && mask == finer)
        {
            mask = uint8_t(level | finer);
            fade = 0.0f;
            return;
        }
        else if (level != 0x80 && mask == uint8_t(level | finer))
        {
            fade += step;
            if (fade < 1.0f)
                return;
        }
    }
    // Reached when a fade has finished, when the level was already selected, when the step is not
    // positive, or when the old mask is no neighbour, as with a camera's first computation or a
    // jump over two levels. The level is then shown at once.
    mask = level;
    fade = 0.0f;
}

void CreateLODGroupRegistry(void*)
{
    // Built without settings, so the bias and maximum level are looked up in the engine's LOD
    // manager at each use, and the manager may be created later than the registry.
    s_Registry = VIREL_NEW(LODGroupRegistry, kMemRenderer)();
}

void DestroyLODGroupRegistry(void*)
{
    VIREL_DELETE(s_Registry, kMemRenderer);
    s_Registry = nullptr;
}
} // namespace

float CalculateLODFade(uint8_t rendererMask, uint8_t groupMask, float groupFade)
{
    const int selected = BitCount(groupMask);
    if (selected == 1)
        return std::min(-groupFade, 0.0f);
    // A renderer listed in both selected levels must not fade, since it is drawn before and after
    // the switch. An empty group mask also ends here and gives 0.
    if ((groupMask & rendererMask) == groupMask || selected > 2)
        return 0.0f;
    // Each half is clamped on its own side of 0.5, so 0.5 itself becomes 0.499 and its counterpart
    // 0.501.
    const float fade = groupFade <= 0.5f ? std::min(std::max(groupFade, 0.001f), 0.499f)
                                         : std::min(std::max(groupFade, 0.501f), 0.999f);
    // The group fade belongs to the lower of the two levels. With levels 0 and 1 selected at 0.3,
    // a renderer of level 0 gets 0.3 and one of level 1 gets 0.7, so the shares add up to 1.
    return (groupMask & (rendererMask >> 1)) != 0 ? 1.0f - fade : fade;
}

LODGroupRegistry::LODGroupRegistry(const LODManager* settings)
    : m_RegistryIndex(int32_t(RegistryIndexPool().AllocateIndex()) - 1), m_Settings(settings)
{
    // Fills the reserved index 0, so the first group added gets index 1 and a record index of 0
    // can mean none.
    m_Records.push_back(LODGroupRecord());
    if (TransformChangeDispatch* dispatch = GetTransformChangeDispatch())
    {
        // Two systems keep apart changes that only move the reference point from scale changes,
        // which also alter the size and so the whole record. Without a dispatcher both stay at -1
        // and Update does nothing.
        m_MovedSystem = dispatch->AddSystem(kTransformChangeKindPosition | kTransformChangeKindRotation);
        m_ScaledSystem = dispatch->AddSystem(kTransformChangeKindScale);
    }
}

LODGroupRegistry::~LODGroupRegistry()
{
    for (CameraLODData* data : m_CameraData)
        VIREL_DELETE(data, kMemRenderer);
    if (TransformChangeDispatch* dispatch = GetTransformChangeDispatch())
    {
        dispatch->RemoveSystem(m_MovedSystem);
        dispatch->RemoveSystem(m_ScaledSystem);
    }
    // The stored index is one below the pool's, so 1 is added back before it is released.
    if (m_RegistryIndex >= 0)
        RegistryIndexPool().FreeIndex(uint32_t(m_RegistryIndex + 1));
}

const LODManager* LODGroupRegistry::GetSettings() const
{
    return m_Settings != nullptr ? m_Settings : GetLODManager();
}

float LODGroupRegistry::GetLODBias() const
{
    const LODManager* settings = GetSettings();
    return settings != nullptr ? settings->GetLODBias() : 1.0f;
}

int32_t LODGroupRegistry::GetMaximumLODLevel() const
{
    const LODManager* settings = GetSettings();
    return settings != nullptr ? settings->GetMaximumLODLevel() : 0;
}

uint32_t LODGroupRegistry::AddGroup(LODGroup& group)
{
    const uint32_t index = uint32_t(m_Records.size());
    m_Records.push_back(LODGroupRecord());
    // Every camera's arrays need an entry for the new record, because ComputeCameraMasks indexes
    // them by record. The entry stays at mask 0, nothing selected, until that camera's next
    // computation. Growing may move the arrays, so sets handed out earlier must not be used
    // afterwards.
    for (CameraLODData* data : m_CameraData)
    {
        data->masks.push_back(0);
        data->fades.push_back(0.0f);
    }
    group.recordIndex = index;
    SetTransformInterest(group);
    UpdateGroupParameters(index, group, group.GetWorldReferencePoint(), group.GetWorldSizeScale() * group.size);
    return index;
}

// Rebuilds everything in a record that derives from the group, its world position and its size.
// The forced mask is left as it is.
void LODGroupRegistry::UpdateGroupParameters(uint32_t recordIndex, LODGroup& group, const Vector3f& worldReferencePoint,
                                             float worldSize)
{
    if (recordIndex == 0 || recordIndex >= m_Records.size())
    {
        ErrorStringObject(FormatString("LOD group record %u does not exist.", recordIndex).c_str(), group.instanceId);
        return;
    }
    LODGroupRecord& record = m_Records[recordIndex];
    const int n = std::min<int>(int(group.levels.size()), LODGroupRecord::kMaxLevels);
    record.worldReferencePoint = worldReferencePoint;
    record.worldSize = worldSize;
    record.group = &group;
    record.levelCount = n;
    record.cullingDistance = 0.0f;

    const bool fading = group.fadeMode != LODGroup::kFadeModeNone;
    // The renderer type that would keep a tree's last level out of its fade is not registered
    // here, so the fade runs through every level but the last.
    const int k = group.fadeMode == LODGroup::kFadeModeTreeStyle ? std::max(n - 1, 0) : 0;
    const float size = worldSize;
    for (int j = 0; j < n; ++j)
    {
        const LODGroup::Level& level = group.levels[j];
        // The distance at which the group's height on screen falls to the level's limit: size 2
        // and height 0.5 give 4. The camera's view factor is applied to the distance later, so one
        // record serves all cameras.
        record.switchDistances[j] = size / level.screenRelativeHeight;
        // Takes the maximum and not the last level's value, so the result holds even when the
        // heights are not in descending order.
        record.cullingDistance = std::max(record.cullingDistance, record.switchDistances[j]);
        record.fadeParameters[j] = kLODFadeNone;
        // A group of almost no size has switch distances near 0 and no room for a fade band.
        if (std::fabs(size) <= 1e-6f)
            continue;
        // Fading from the last level to culled would need a ninth mask bit.
        if (fading && j == LODGroupRecord::kMaxLevels - 1)
        {
            if (!level.renderers.empty())
                WarningStringObject(FormatString("Cross-fading from LOD%d to Culled is disabled.", j).c_str(),
                                    group.instanceId);
            continue;
        }
        if (j >= k && fading)
        {
            // Animation takes precedence over the transition width, which is then not used. The
            // first level that can fade this way has no animated level before it and gets the word
            // without bit 1.
            if (group.animateCrossFading)
                record.fadeParameters[j] = j > k ? kLODFadeAnimatedWithLevelBefore : kLODFadeAnimated;
            else if (level.fadeTransitionWidth > 1e-5f)
            {
                // The level's range on screen runs from the previous level's height, or 1 for the
                // first level, down to its own; the width is the fraction of that range spent
                // fading. For size 2, heights 1 and 0.5 and width 0.5, the fade starts at height
                // 0.75, so the band is 4 - 2.667 = 1.333.
                const float before = j > 0 ? group.levels[j - 1].screenRelativeHeight : 1.0f;
                const float start =
                    level.screenRelativeHeight + level.fadeTransitionWidth * (before - level.screenRelativeHeight);
                const float band = record.switchDistances[j] - size / start;
                // A positive float has its top bit clear, so it can't be mistaken for one of the
                // fade words, which have it set.
                record.fadeParameters[j] = band > 0.0f ? FloatBits(band) : kLODFadeNone;
            }
        }
        else if (j < k && group.fadeMode == LODGroup::kFadeModeTreeStyle)
            record.fadeParameters[j] = kLODFadeTreeStyle;
    }
}

void LODGroupRegistry::SetTransformInterest(LODGroup& group)
{
    TransformChangeDispatch* dispatch = GetTransformChangeDispatch();
    if (dispatch == nullptr || group.transform == nullptr || group.transform->GetHierarchy() == nullptr)
        return;
    const TransformRef ref = group.transform->GetTransformRef();
    // Update only hears of transforms whose slot has been marked for these systems, so a group has
    // to be marked when it is added.
    dispatch->SetSlotInterest(ref.hierarchy, int32_t(ref.index), m_MovedSystem, true);
    dispatch->SetSlotInterest(ref.hierarchy, int32_t(ref.index), m_ScaledSystem, true);
}

void LODGroupRegistry::Update()
{
    TransformChangeDispatch* dispatch = GetTransformChangeDispatch();
    if (dispatch == nullptr || m_MovedSystem < 0 || m_ScaledSystem < 0)
        return;
    dynamic_array<TransformRef> moved(kMemTempAlloc);
    dynamic_array<TransformRef> scaled(kMemTempAlloc);
    dispatch->CollectChangedTransforms(m_MovedSystem, moved);
    dispatch->CollectChangedTransforms(m_ScaledSystem, scaled);
    if (moved.empty() && scaled.empty())
        return;
    for (uint32_t i = 1; i < m_Records.size(); ++i)
    {
        LODGroup* group = m_Records[i].group;
        if (group == nullptr || group->transform == nullptr)
            continue;
        const TransformRef ref = group->transform->GetTransformRef();
        // Scale is tested first because its branch refreshes the reference point too. A group that
        // both moved and was scaled therefore needs only this one.
        if (std::find(scaled.begin(), scaled.end(), ref) != scaled.end())
            UpdateGroupParameters(i, *group, group->GetWorldReferencePoint(), group->GetWorldSizeScale() * group->size);
        else if (std::find(moved.begin(), moved.end(), ref) != moved.end())
            m_Records[i].worldReferencePoint = group->GetWorldReferencePoint();
    }
}

RenderNodeLODSet LODGroupRegistry::GetCameraLODData(int32_t cameraId, const LODCameraParameters& camera,
                                                    float deltaTime)
{
    return GetCameraLODData(cameraId, camera, deltaTime, GetTimeSinceStartup());
}

RenderNodeLODSet LODGroupRegistry::GetCameraLODData(int32_t cameraId, const LODCameraParameters& camera,
                                                    float deltaTime, double now)
{
    CameraLODData* data = nullptr;
    for (CameraLODData* candidate : m_CameraData)
    {
        if (candidate->cameraId == cameraId)
        {
            data = candidate;
            break;
        }
    }
    if (data == nullptr)
    {
        data = VIREL_NEW(CameraLODData, kMemRenderer)();
        data->cameraId = cameraId;
        // A new camera starts with empty masks, so its first computation shows levels at once and
        // starts no animated fade.
        data->masks.resize_initialized(m_Records.size(), 0);
        data->fades.resize_initialized(m_Records.size(), 0.0f);
        m_CameraData.push_back(data);
    }
    // Culling may ask several times per frame. Recomputing each time would also advance the
    // animated fades by deltaTime again and make them run too fast.
    if (!data->computed || now - data->lastUpdateTime > kRecomputeInterval)
    {
        ComputeCameraMasks(*data, camera, deltaTime);
        data->lastUpdateTime = now;
        data->computed = true;
    }
    RenderNodeLODSet set;
    set.masks = data->masks.data();
    set.fades = data->fades.data();
    set.groupCount = uint32_t(data->masks.size());
    return set;
}

void LODGroupRegistry::ComputeCameraMasks(CameraLODData& data, const LODCameraParameters& camera, float deltaTime) const
{
    const float halfExtent = camera.orthographic ? camera.orthographicSize
                                                 : std::tan(camera.fieldOfView * 0.5f * 3.14159265358979f / 180.0f);
    // Scales distance so that size divided by the result is the height on screen. A field of view
    // of 90 degrees with bias 1 gives a factor of 2: a group of size 2 at distance 2 gets 4 and so
    // fills half the height. A bias of 2 halves the result, which keeps detailed levels for
    // longer.
    const float factor = 2.0f * halfExtent / GetLODBias();
    // The share of a whole fade covered by this computation: 0.1 seconds of a 0.5 second fade make
    // 0.2.
    const float step = deltaTime / m_FadeDuration;
    const int first = GetMaximumLODLevel();
    const uint8_t firstBit = uint8_t(1u << std::min(std::max(first, 0), 7));
    data.fades[0] = 0.0f;
    for (uint32_t i = 1; i < m_Records.size(); ++i)
    {
        const LODGroupRecord& record = m_Records[i];
        uint8_t& mask = data.masks[i];
        float& fade = data.fades[i];
        if (record.forcedMask != 0)
        {
            mask = record.forcedMask;
            fade = 0.0f;
            continue;
        }
        const float distance =
            camera.orthographic ? factor : factor * Magnitude(record.worldReferencePoint - camera.position);
        // A group with no level left at or after the first allowed one is treated as culled, just
        // like one that is too far away.
        if (record.levelCount <= first || distance >= record.cullingDistance)
        {
            SelectCulled(record, step, mask, fade);
            continue;
        }
        int j = std::max(first, 0);
        uint8_t level = firstBit;
        // Finds the first allowed level whose switch distance lies beyond the camera; a distance
        // equal to the switch already belongs to the next level.
        while (j < record.levelCount && record.switchDistances[j] <= distance)
        {
            ++j;
            level = uint8_t(level << 1);
        }
        if (j >= record.levelCount)
        {
            // Only levels before the first allowed one reach this far.
            mask = 0;
            fade = 0.0f;
            continue;
        }
        const uint32_t parameter = record.fadeParameters[j];
        const float switchDistance = record.switchDistances[j];
        if (parameter == kLODFadeNone)
        {
            mask = level;
            fade = 0.0f;
        }
        else if (parameter == kLODFadeTreeStyle)
        {
            // Level 0 begins where the group fills the screen height, which is at a scaled
            // distance equal to its size. Nearer than that the fade is negative, and
            // CalculateLODFade turns it into 0.
            const float start = j > 0 ? record.switchDistances[j - 1] : record.worldSize;
            mask = level;
            fade = (distance - start) / (switchDistance - start);
        }
        else if (IsAnimated(parameter))
            SelectAnimated(parameter, level, step, mask, fade);
        else
        {
            const float band = BitsFloat(parameter);
            if (switchDistance - distance < band)
            {
                // The second bit is the next level or, after the last level, one that no level
                // has, so the group fades out to nothing. Level 7 never has a band, so the shift
                // can't lose a bit.
                mask = uint8_t(level | (level << 1));
                // Falls from 1 at the start of the band to 0 at the switch. With a switch at 4 and
                // a band of 1.333, distance 3 gives 0.75.
                fade = (switchDistance - distance) / band;
            }
            else
            {
                mask = level;
                fade = 0.0f;
            }
        }
    }
}

void LODGroupRegistry::RemoveCameraData(int32_t cameraId)
{
    for (size_t i = 0; i < m_CameraData.size(); ++i)
    {
        if (m_CameraData[i]->cameraId != cameraId)
            continue;
        VIREL_DELETE(m_CameraData[i], kMemRenderer);
        m_CameraData[i] = m_CameraData.back();
        m_CameraData.pop_back();
        // -
        return;
    }
}

void LODGroupRegistry::PurgeUnusedCameraData()
{
    PurgeUnusedCameraData(GetTimeSinceStartup());
}

void LODGroupRegistry::PurgeUnusedCameraData(double now)
{
    for (size_t i = 0; i < m_CameraData.size();)
    {
        // A purged camera that comes back is treated as new, so its animated fades don't resume.
        if (now - m_CameraData[i]->lastUpdateTime > double(m_FadeDuration))
        {
            VIREL_DELETE(m_CameraData[i], kMemRenderer);
            // The last entry takes the freed place and has not been checked yet, so the index
            // stays where it is.
            m_CameraData[i] = m_CameraData.back();
            m_CameraData.pop_back();
        }
        else
            ++i;
    }
}

void LODGroupRegistry::CollectManagers(dynamic_array<LODGroupRegistry*>& managers, bool skipOtherModules)
{
    (void)skipOtherModules;
    const size_t capacity = RegistryIndexPool().GetCapacity();
    managers.clear();
    // The list has one entry less than the pool's capacity but never fewer than one, so writing
    // entry 0 below is valid even for an empty pool.
    managers.resize_initialized(std::max<size_t>(capacity, 2) - 1, nullptr);
    managers[0] = s_Registry;
}

LODGroupRegistry* GetLODGroupRegistry()
{
    return s_Registry;
}

void RegisterLODGroupRegistryRecord()
{
    RegisterRuntimeInitializeAndCleanup::Register(&CreateLODGroupRegistry, &DestroyLODGroupRegistry, 0);
}
