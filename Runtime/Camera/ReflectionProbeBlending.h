#pragma once
// Choosing the two reflection probes a renderer is lit by and the weight between them, from the
// visible probes of a culling snapshot: the probes its selection bounds overlap, most important
// first, then by overlap volume, then nearest; a lone probe is paired with the scene's default
// reflection, and a renderer anchored on a probe takes that probe alone.
//
// Threads: any (render-loop jobs call the blend on the snapshot they hold); the anchor search
// reads the probes manager and runs on the main thread with node filling.

#include <cstdint>

class BaseRenderer;
class Transform;
struct AABB;
struct RenderNode;
struct RenderNodeProbeAnchor;
struct ReflectionProbeBlendInfo;
struct ReflectionProbeSnapshot;

enum ReflectionProbeUsage : uint32_t
{
    kReflectionProbeUsageOff = 0,
    kReflectionProbeUsageBlendProbes = 1,
    kReflectionProbeUsageBlendProbesAndSkybox = 2,
    kReflectionProbeUsageSimple = 3,
};

// The bounds probes are chosen by and the anchored probe (-1 for none): without an anchor the
// renderer's bounds; an anchor on an active cube probe gives that probe; any other anchor moves
// the renderer's bounds to its position.
void FindProbeAnchor(const Transform* anchor, const AABB& rendererBounds, AABB& outBounds, int16_t& outAnchorIndex,
                     int16_t& outAnchorImportance);

// FindProbeAnchor for a renderer component's anchor, resolved without loading: false when the
// renderer names none that is there. Installed as node filling's anchor hook.
bool FindRendererProbeAnchor(const BaseRenderer& renderer, const AABB& bounds, RenderNodeProbeAnchor& anchor);

void ComputeReflectionProbeBlendInfo(const ReflectionProbeSnapshot& probes, const AABB& selection, int anchorIndex,
                                     int anchorImportance, uint32_t usage, ReflectionProbeBlendInfo& out);

// A node whose probe usage is off takes the default as it is.
void ComputeNodeReflectionProbeBlendInfo(const ReflectionProbeSnapshot& probes, const RenderNode& node,
                                         const ReflectionProbeBlendInfo& defaultInfo, ReflectionProbeBlendInfo& out);
