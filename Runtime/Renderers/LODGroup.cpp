/*
 * Answers which detail levels list a renderer, takes renderers out of the group, and gives its
 * size and reference point in world space, with plain local values when there is no transform.
 */
#include "Runtime/Renderers/LODGroup.h"

#include "Runtime/Renderers/Renderer.h"
#include "Runtime/Transform/Transform.h"

#include <algorithm>
#include <cmath>

// Bit n stands for level n: listed in levels 0 and 2 gives 5, in none gives 0. Levels from
// kMaxLevels on are ignored.
uint8_t LODGroup::LevelMaskOf(int32_t id) const
{
    uint8_t mask = 0;
    const int count = std::min<int>(int(levels.size()), kMaxLevels);
    for (int level = 0; level < count; ++level)
    {
        const dynamic_array<int32_t>& listed = levels[level].renderers;
        if (std::find(listed.begin(), listed.end(), id) != listed.end())
            mask = uint8_t(mask | (1u << level));
    }
    return mask;
}

void LODGroup::GetRecordIndexAndMask(const Renderer& renderer, uint32_t& index, uint8_t& mask) const
{
    index = recordIndex;
    mask = LevelMaskOf(renderer.GetInstanceID());
}

// The last entry fills the gap, so the order is not kept.
bool LODGroup::RemoveRenderer(Renderer* renderer)
{
    Renderer** found = std::find(renderers.begin(), renderers.end(), renderer);
    if (found == renderers.end())
        return false;
    *found = renderers.back();
    renderers.pop_back();
    return true;
}

float LODGroup::GetWorldSizeScale() const
{
    if (transform == nullptr)
        return 1.0f;
    const Vector3f scale = transform->GetLossyWorldScale();
    // The largest axis without its sign: (-3, 1, 2) gives 3.
    return std::max(std::fabs(scale.x), std::max(std::fabs(scale.y), std::fabs(scale.z)));
}

Vector3f LODGroup::GetWorldReferencePoint() const
{
    return transform != nullptr ? transform->TransformPoint(localReferencePoint) : localReferencePoint;
}
