#pragma once
// The bytes a render-state descriptor is known by in the caches of state handles: its named
// fields only, the padding between them zero, so two equal descriptors always have equal keys.
// Keys order bytewise.

#include "Runtime/GfxDevice/GfxDeviceTypes.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

template <typename Desc> struct StateDescKey
{
    alignas(Desc) uint8_t bytes[sizeof(Desc)];

    static StateDescKey Of(const Desc& desc)
    {
        static_assert(std::has_unique_object_representations<Desc>::value, "a descriptor without padding");
        StateDescKey key;
        std::memcpy(key.bytes, &desc, sizeof(Desc));
        return key;
    }
    // The descriptor the key was made of.
    Desc GetDesc() const
    {
        Desc desc;
        std::memcpy(&desc, bytes, sizeof(Desc));
        return desc;
    }
    bool operator<(const StateDescKey& other) const { return std::memcmp(bytes, other.bytes, sizeof(bytes)) < 0; }
};

template <> inline StateDescKey<RasterStateDesc> StateDescKey<RasterStateDesc>::Of(const RasterStateDesc& desc)
{
    StateDescKey key;
    std::memset(key.bytes, 0, sizeof(key.bytes));
    std::memcpy(key.bytes + offsetof(RasterStateDesc, cullMode), &desc.cullMode, sizeof(desc.cullMode));
    std::memcpy(key.bytes + offsetof(RasterStateDesc, depthBias), &desc.depthBias, sizeof(desc.depthBias));
    std::memcpy(key.bytes + offsetof(RasterStateDesc, slopeScaledDepthBias), &desc.slopeScaledDepthBias,
                sizeof(desc.slopeScaledDepthBias));
    key.bytes[offsetof(RasterStateDesc, depthClip)] = desc.depthClip;
    return key;
}
