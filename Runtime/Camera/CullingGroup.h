#pragma once
// CullingGroup: the native record behind a script's culling group, the set of bounding spheres
// whose visibility the culling reports to the script. Made and destroyed on the main thread;
// the script's wrapper owns it and frees it with the culling memory label (kMemCulling).
// Nothing here allocates, logs or fails: a new group holds no spheres.

#include "Runtime/Core/Allocator/MemoryLabels.h"

class CullingGroup
{
public:
    static const MemoryLabel kMemoryLabel = kMemCulling;

    CullingGroup() = default;
    ~CullingGroup() = default;
    CullingGroup(const CullingGroup&) = delete;
    CullingGroup& operator=(const CullingGroup&) = delete;
};
