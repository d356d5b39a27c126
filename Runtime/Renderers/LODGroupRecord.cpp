/*
 * Answers, as a bit mask, which levels list a renderer's instance id, and drops a renderer from
 * the list without keeping order.
 */
#include "Runtime/Renderers/LODGroupRecord.h"

#include <algorithm>

uint8_t LODGroupRecord::LevelMaskOf(int32_t instanceId) const
{
    uint8_t mask = 0;
    for (int level = 0; level < kMaxLevels; ++level)
    {
        if (std::find(levels[level].begin(), levels[level].end(), instanceId) != levels[level].end())
            mask = uint8_t(mask | (1u << level));
    }
    return mask;
}

bool LODGroupRecord::RemoveRenderer(Renderer* renderer)
{
    Renderer** found = std::find(renderers.begin(), renderers.end(), renderer);
    if (found == renderers.end())
        return false;
    *found = renderers.back();
    // Removing the last entry also works: it is first copied onto itself.
    renderers.pop_back();
    return true;
}
