/*
 * Picks up to two reflection probes for a renderer and works out the share of the first against
 * the second. A node's settings either turn probes off, which yields the default, or send its
 * anchor data on to the selection. An anchor that is itself a visible probe is used alone;
 * otherwise the probes overlapping the selection box are ranked, and a free slot is filled from
 * the snapshot's defaults. The anchor index is used directly on the snapshot's arrays, so it has
 * to match their order.
 */
#include "Runtime/Camera/ReflectionProbeBlending.h"

#include "Runtime/Camera/ReflectionProbes.h"
#include "Runtime/Core/Containers/DynamicArray.h"
#include "Runtime/Core/Math/AABB.h"
#include "Runtime/RenderNodes/BaseRenderer.h"
#include "Runtime/RenderNodes/CullResults.h"
#include "Runtime/RenderNodes/RenderNode.h"
#include "Runtime/Renderers/Renderer.h"
#include "Runtime/Transform/Transform.h"

#include <algorithm>

namespace
{
// The index points into the snapshot's arrays, and the weight is an overlap volume, or 1 for a
// probe chosen by the anchor.
struct ProbeCandidate
{
    int64_t index;
    float weight;
    int32_t importance;
};

// Keeps a touching or flat overlap above 0, so that its probe still becomes a candidate, and keeps
// the selection's volume from being a zero divisor.
constexpr float kMinimumVolume = 0.00001f;

// The overlap volume of the two boxes (at least the minimum), -1 when they do not overlap.
float OverlapVolume(const AABB& a, const AABB& b)
{
    const Vector3f aMin = a.GetMin();
    const Vector3f aMax = a.GetMax();
    const Vector3f bMin = b.GetMin();
    const Vector3f bMax = b.GetMax();
    float volume = 1.0f;
    for (int axis = 0; axis < 3; ++axis)
    {
        const float low = std::max(aMin[axis], bMin[axis]);
        const float high = std::min(aMax[axis], bMax[axis]);
        // Equal edges pass, so boxes that just touch get volume 0, which is raised to the minimum
        // below. Boxes from 0 to 2 and from 1 to 3 on each axis overlap by 1 * 1 * 1 = 1.
        if (high < low)
            return -1.0f;
        volume *= high - low;
    }
    return std::max(volume, kMinimumVolume);
}

bool Inside(const AABB& inner, const AABB& outer)
{
    const Vector3f iMin = inner.GetMin();
    const Vector3f iMax = inner.GetMax();
    const Vector3f oMin = outer.GetMin();
    const Vector3f oMax = outer.GetMax();
    for (int axis = 0; axis < 3; ++axis)
        if (iMin[axis] < oMin[axis] || iMax[axis] > oMax[axis])
            return false;
    return true;
}

float SquaredDistance(const Vector3f& a, const Vector3f& b)
{
    const Vector3f d = a - b;
    return Dot(d, d);
}

void FillEntry(const ReflectionProbeSnapshot& probes, int64_t index, ReflectionProbeBlendEntry& entry)
{
    const AABB& bounds = probes.probeBounds[size_t(index)];
    const VisibleProbeData& data = probes.probeData[size_t(index)];
    entry.boundsCenter = bounds.GetCenter();
    entry.boundsExtent = bounds.GetExtent();
    entry.texture = data.texture;
    entry.hdrDecodeValues = data.hdrDecodeValues;
    entry.probePosition = data.localToWorld.GetPosition();
    entry.boxProjection = data.boxProjection ? 1.0f : 0.0f;
}
} // namespace

// If a visible cube probe sits on the anchor's object, its index and importance are returned and
// the bounds stay the renderer's. Otherwise the index stays -1 and the box keeps the renderer's
// extent but moves to the anchor's position, so that overlaps are measured there.
void FindProbeAnchor(const Transform* anchor, const AABB& rendererBounds, AABB& outBounds, int16_t& outAnchorIndex,
                     int16_t& outAnchorImportance)
{
    outAnchorIndex = -1;
    outAnchorImportance = -1;
    outBounds = rendererBounds;
    if (anchor == nullptr)
        return;
    if (const ReflectionProbes* manager = GetReflectionProbes())
    {
        const GameObject* anchorObject = anchor->GetGameObjectPtr();
        for (const ReflectionProbe* probe : manager->GetProbes())
        {
            if (probe->gameObject == anchorObject && anchorObject != nullptr &&
                probe->type == ReflectionProbe::kTypeCube && probe->visibleIndex >= 0)
            {
                outAnchorIndex = int16_t(probe->visibleIndex);
                outAnchorImportance = probe->importance;
                return;
            }
        }
    }
    // No terrain module exists to choose for a terrain anchor.
    outBounds = AABB(anchor->GetWorldPosition(), rendererBounds.GetExtent());
}

// On false the anchor is left untouched, so the caller must have its own values in place. That
// happens when the owner is not a live Renderer, or when its anchor ID is 0 or does not lead to a
// Transform.
bool FindRendererProbeAnchor(const BaseRenderer& renderer, const AABB& bounds, RenderNodeProbeAnchor& anchor)
{
    const Object* owner = Object::IDToPointer(renderer.GetOwnerInstanceID());
    if (owner == nullptr || !owner->Is<Renderer>())
        return false;
    const int32_t anchorID = static_cast<const Renderer*>(owner)->GetProbeAnchorID();
    const Object* object = anchorID != 0 ? Object::IDToPointer(anchorID) : nullptr;
    if (object == nullptr || !object->Is<Transform>())
        return false;
    const Transform& transform = *static_cast<const Transform*>(object);
    FindProbeAnchor(&transform, bounds, anchor.bounds, anchor.probeIndex, anchor.probeImportance);
    anchor.position = transform.GetWorldPosition();
    return true;
}

void ComputeReflectionProbeBlendInfo(const ReflectionProbeSnapshot& probes, const AABB& selection, int anchorIndex,
                                     int anchorImportance, uint32_t usage, ReflectionProbeBlendInfo& out)
{
    // The smaller size keeps one index valid in both arrays.
    const size_t count = std::min(probes.probeBounds.size(), probes.probeData.size());
    if (count == 0)
    {
        out = probes.defaultBlendInfo;
        return;
    }
    dynamic_array<ProbeCandidate> candidates(kMemTempAlloc);
    candidates.reserve(count);
    if (anchorIndex >= 0 && size_t(anchorIndex) < count)
    {
        // The weight does not affect the result, because the simple usage set next fixes the blend
        // at 1.0.
        candidates.push_back({anchorIndex, 1.0f, anchorImportance});
        usage = kReflectionProbeUsageSimple;
    }
    else
    {
        for (size_t i = 0; i < count; ++i)
        {
            const float weight = OverlapVolume(probes.probeBounds[i], selection);
            if (weight > 0.0f)
                candidates.push_back({int64_t(i), weight, probes.probeData[i].importance});
        }
        const Vector3f centre = selection.GetCenter();
        // Importance outranks overlap: a probe of importance 2 overlapping by 0.5 comes before one
        // of importance 1 overlapping by 8. Just the first two places are used afterwards.
        std::sort(candidates.begin(), candidates.end(),
                  [&](const ProbeCandidate& a, const ProbeCandidate& b)
                  {
                      if (a.importance != b.importance)
                          return a.importance > b.importance;
                      const float difference = a.weight - b.weight;
                      if (difference * difference > kMinimumVolume)
                          return a.weight > b.weight;
                      return SquaredDistance(probes.probeBounds[size_t(a.index)].GetCenter(), centre) <
                             SquaredDistance(probes.probeBounds[size_t(b.index)].GetCenter(), centre);
                  });
    }
    if (candidates.empty())
    {
        out = probes.defaultBlendInfo;
        return;
    }

    out.Clear();
    for (size_t j = 0; j < 2; ++j)
    {
        if (candidates.size() > j)
            FillEntry(probes, candidates[j].index, out.probes[j]);
        else
            out.probes[j] = probes.defaultBlendInfo.probes[j];
    }

    if (usage == kReflectionProbeUsageSimple)
    {
        out.weight = 1.0f;
    }
    else
    {
        const Vector3f size = selection.GetSize();
        const float volume = std::max(size.x * size.y * size.z, kMinimumVolume);
        const ProbeCandidate& first = candidates[0];
        const float w1 = first.weight;
        const float w2 = candidates.size() > 1 ? candidates[1].weight : 0.0f;
        const int32_t importance2 = candidates.size() > 1 ? candidates[1].importance : -1;
        if (w2 > 0.0f)
        {
            // A first probe that is more important, or lies within the second, gets the fraction
            // of the selection it covers: overlap 6 of volume 8 gives 0.75. If instead the second
            // lies within the first, the second gets its covered fraction, so overlap 2 of 8
            // leaves 0.75 for the first. Otherwise the overlaps compete, and 3 against 1 gives 3 /
            // 4.
            if (first.importance > importance2)
                out.weight = w1 / volume;
            else if (first.importance < importance2)
                out.weight = 1.0f - w2 / volume;
            else if (Inside(probes.probeBounds[size_t(first.index)], probes.probeBounds[size_t(candidates[1].index)]))
                out.weight = w1 / volume;
            else if (Inside(probes.probeBounds[size_t(candidates[1].index)], probes.probeBounds[size_t(first.index)]))
                out.weight = 1.0f - w2 / volume;
            else
                out.weight = w1 / (w1 + w2);
        }
        else if (usage == kReflectionProbeUsageBlendProbesAndSkybox)
        {
            // A lone probe shares with the default entry in the second slot by how much of the
            // selection it covers: overlap 2 of volume 8 gives 0.25.
            out.weight = std::min(std::max(w1 / volume, 0.0f), 1.0f);
        }
        else
        {
            out.weight = 1.0f;
        }
    }

    // Box-projected reflections cover the whole object.
    for (ReflectionProbeBlendEntry& entry : out.probes)
    {
        if (entry.boxProjection <= 0.0f)
            continue;
        // The box grows to the union with the selection: 0 to 4 and 3 to 6 give 0 to 6, so centre
        // 3 and extent 3. This changes the entry in out, not the probe's bounds in the snapshot.
        const Vector3f low = Min(entry.boundsCenter - entry.boundsExtent, selection.GetMin());
        const Vector3f high = Max(entry.boundsCenter + entry.boundsExtent, selection.GetMax());
        entry.boundsCenter = (low + high) * 0.5f;
        entry.boundsExtent = (high - low) * 0.5f;
    }
}

void ComputeNodeReflectionProbeBlendInfo(const ReflectionProbeSnapshot& probes, const RenderNode& node,
                                         const ReflectionProbeBlendInfo& defaultInfo, ReflectionProbeBlendInfo& out)
{
    const uint32_t usage =
        (node.settings.rendererFlags & kRendererFlagReflectionProbeMask) >> kRendererFlagReflectionProbeShift;
    // Off skips the selection and gives the caller's default, which need not equal the one in the
    // snapshot.
    if (usage == kReflectionProbeUsageOff)
    {
        out = defaultInfo;
        return;
    }
    ComputeReflectionProbeBlendInfo(probes, node.probeAnchorBounds, node.anchorProbeIndex, node.anchorProbeImportance,
                                    usage, out);
}
