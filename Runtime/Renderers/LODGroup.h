#pragma once
// LODGroup: a set of renderers that switch between detail levels by the group's size on screen.
// The group keeps its local reference point and size, how it fades between levels, its levels
// (each: the screen-relative height below which the next level takes over, the width of its
// fade band and the instance ids of the renderers it draws), the index of its record in the
// LOD group registry, and the renderers that belong to it. A renderer that belongs to a group
// leaves its list when it is destroyed. Main thread.

#include "Runtime/Core/Containers/DynamicArray.h"
#include "Runtime/Core/Math/Vector3.h"

#include <cstdint>

class Renderer;
class Transform;

struct LODGroup
{
    static constexpr int kMaxLevels = 8;

    enum FadeMode : int
    {
        kFadeModeNone = 0,
        kFadeModeCrossFade = 1,
        // The fade runs through the whole level rather than a band at its end.
        kFadeModeTreeStyle = 2,
    };

    struct Level
    {
        float screenRelativeHeight = 1.0f;
        float fadeTransitionWidth = 0.0f;
        dynamic_array<int32_t> renderers{kMemRenderer};
    };

    int32_t instanceId = 0;
    // Null places the group at its local reference point with scale 1.
    Transform* transform = nullptr;
    Vector3f localReferencePoint = Vector3f(0.0f, 0.0f, 0.0f);
    float size = 1.0f;
    int fadeMode = kFadeModeNone;
    bool animateCrossFading = false;
    dynamic_array<Level> levels{kMemRenderer};
    // The group's record in the LOD group registry; 0 for none.
    uint32_t recordIndex = 0;
    dynamic_array<Renderer*> renderers{kMemRenderer};

    // Bit i set when level i lists the instance id.
    uint8_t LevelMaskOf(int32_t instanceId) const;
    // The group's record index and the levels that list the renderer.
    void GetRecordIndexAndMask(const Renderer& renderer, uint32_t& recordIndex, uint8_t& mask) const;
    // Swaps the renderer with the last entry and shrinks the list; false when it is not listed.
    bool RemoveRenderer(Renderer* renderer);
    // The largest absolute component of the transform's lossy world scale; 1 without one.
    float GetWorldSizeScale() const;
    // The local reference point through the transform hierarchy.
    Vector3f GetWorldReferencePoint() const;
};
