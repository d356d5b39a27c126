#pragma once
// Renderer lightmap indices (baked and realtime) are 16-bit; the two highest values mark a
// renderer without a lightmap and are never shifted when scenes merge or unload. Every test of
// "has a lightmap" goes through IsLightmapIndexValid so that both markers mean the same thing
// everywhere. Plain constants and a pure function: safe on any thread.

#include <cstdint>

// Either marker means no lightmap; kLightmapIndexNone is what a new renderer holds.
constexpr uint16_t kLightmapIndexFirstMarker = 0xFFFE;
constexpr uint16_t kLightmapIndexNone = 0xFFFF;

// The most lightmaps one scene set can hold: every index below the markers.
constexpr uint32_t kMaxLightmapCount = kLightmapIndexFirstMarker - 1;

constexpr bool IsLightmapIndexValid(uint16_t index)
{
    return index < kLightmapIndexFirstMarker;
}
