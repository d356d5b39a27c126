#pragma once
// LODGroupRecord: what the LOD group registry precomputes of one group so that cameras can
// pick its level without touching the group: its world reference point and size, the distance
// at which each level gives way to the next (scaled by the camera's view so that distance
// stands for size on screen), and how each level fades.

#include "Runtime/Core/Math/Vector3.h"

#include <cstdint>

struct LODGroup;

// A fade parameter is 0 (no fade), the bits of a positive float (the width of the fade band in
// distance units) or one of these words.
enum LODFadeParameter : uint32_t
{
    kLODFadeNone = 0,
    // The fade runs through the whole level, from its start to its switch distance.
    kLODFadeTreeStyle = 0x80000000u,
    // An animated cross-fade over the fade duration; bit 1 set when a level comes before.
    kLODFadeAnimated = 0x80000001u,
    kLODFadeAnimatedWithLevelBefore = 0x80000003u,
};

struct LODGroupRecord
{
    static constexpr int kMaxLevels = 8;

    Vector3f worldReferencePoint = Vector3f(0.0f, 0.0f, 0.0f);
    float worldSize = 0.0f;
    // The largest switch distance: at or beyond it the group is culled.
    float cullingDistance = 0.0f;
    int32_t levelCount = 0;
    float switchDistances[kMaxLevels] = {};
    uint32_t fadeParameters[kMaxLevels] = {};
    LODGroup* group = nullptr;
    // When non-zero, the group's mask whatever the camera, with fade 0.
    uint8_t forcedMask = 0;
};
