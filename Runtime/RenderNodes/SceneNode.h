#pragma once
// SceneNode: what culling reads of one renderer without touching it, in the scene renderer
// registry and in the lists of intermediate renderers. The renderer keeps its node's words up
// to date (scene, layer, LOD data, shadow and occludee words); the registry owns the node.

#include <cstdint>

class BaseRenderer;

// The index of a renderer's node in the scene renderer registry; -1 for none.
typedef int32_t SceneHandle;
constexpr SceneHandle kInvalidSceneHandle = -1;

struct SceneNode
{
    // Until the renderer writes its game object's scene value, only bit 63 is set.
    static constexpr uint64_t kDefaultSceneMask = uint64_t(1) << 63;

    uint64_t sceneMask = kDefaultSceneMask;
    // Null in an emptied slot of the static prefix.
    BaseRenderer* renderer = nullptr;
    int32_t layer = 0;
    // Index among the occlusion data's static renderers; -1 for none.
    int32_t staticIndex = -1;
    // Written 0 by the renderer whenever it refreshes its LOD data.
    uint16_t lodDataSetIndex = 0;
    uint16_t dynamicOccludee = 1;
    // The levels of its LOD group that list the renderer; 0 when it is in none.
    uint8_t lodIndexMask = 0;
    // Bits 0-27: LOD group index (0: none); 28: the game object receives "OnWillRenderObject";
    // 29: removal pending; 30-31: cast shadows mode.
    uint32_t flags = 0;

    static constexpr uint32_t kLODGroupMask = (1u << 28) - 1u;
    static constexpr uint32_t kWillRenderObjectBit = 1u << 28;
    static constexpr uint32_t kPendingRemovalBit = 1u << 29;
    static constexpr int kCastShadowsShift = 30;
    static constexpr uint32_t kCastShadowsMask = 3u << kCastShadowsShift;
};
