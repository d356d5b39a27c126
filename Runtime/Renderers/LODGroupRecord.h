#pragma once
// LODGroupRecord: what the level-of-detail group code keeps of one group for its renderers: the
// group's index (which culling uses to pick a level), the instance ids each level lists, and
// the renderers that belong to the group. A renderer that belongs to a group leaves its list
// when it is destroyed. Main thread.

#include "Runtime/Core/Containers/DynamicArray.h"

#include <cstdint>

class Renderer;

struct LODGroupRecord
{
    static constexpr int kMaxLevels = 8;

    uint32_t groupIndex = 0;
    // Per level, the instance ids of the renderers it draws.
    dynamic_array<int32_t> levels[kMaxLevels];
    dynamic_array<Renderer*> renderers{kMemRenderer};

    // Bit i set when level i lists the instance id.
    uint8_t LevelMaskOf(int32_t instanceId) const;
    // Swaps the renderer with the last entry and shrinks the list; false when it is not listed.
    bool RemoveRenderer(Renderer* renderer);
};
