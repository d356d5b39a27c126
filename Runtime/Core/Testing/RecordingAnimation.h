#pragma once
// Test support: an animation module stand-in that records the custom bindings classes register
// and remove, for the tests of classes that make properties animatable. Main thread.

#include "Runtime/Core/Interfaces/IAnimation.h"

#include <cstdint>
#include <vector>

// Records what a class registers with the animation module; maps no skeleton.
class RecordingAnimation : public IAnimation
{
public:
    bool MapNameHashesToSkeletonIndices(Object&, const uint32_t*, int, uint16_t*) override { return false; }
    void RegisterCustomBinding(const TypeRecord* type, int32_t kind, IAnimationBinding* binding) override
    {
        registered.push_back(Entry{type, kind, binding});
    }
    void UnregisterCustomBinding(int32_t kind) override { unregistered.push_back(kind); }

    struct Entry
    {
        const TypeRecord* type;
        int32_t kind;
        IAnimationBinding* binding;
    };
    std::vector<Entry> registered;
    std::vector<int32_t> unregistered;
};
