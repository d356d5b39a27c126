#pragma once
// Rendering a shadowed light's map from its prepared header: a pool texture of the header's size
// and format named "Shadowmap", cleared to white and far depth, then per directional cascade tile,
// cube face or the one spot view the split's matrices, viewport and bias on the device and the
// casters drawn in one asynchronous command over the split's scratches (ShadowCasterDrawing.h).
// The light's events run around it: 0 before the map and 1 after it with the mask of its splits
// (63 the cube faces, 960 the four cascades, 1024 a spot light), 4 and 5 around each split's
// pass with that split's bit.
//
// Failure: a texture that cannot be had or created gives null with nothing bound that was not
// before (a created-but-unusable texture goes back to the pool). Threads: main thread; the
// caller hands the texture back to the pool after use.

#include <cstdint>

class CullResults;
class RenderTexture;
class ShaderPassState;
class ShadowMapJobHeader;
class SharedLightData;
struct ShadowedLightCulling;

// The header of a shadowed light's map, or null when the light has no casters (or a point
// light's cube map cannot be rendered on this device): waits for the light's caster culling,
// prepares the casters' render nodes, chooses the map's size, format and cascade splits and
// submits the light's cascade job. The render loop holds the one reference it is returned with.
ShadowMapJobHeader* PrepareShadowMap(CullResults& results, ShadowedLightCulling& casters);

RenderTexture* RenderShadowMap(ShadowMapJobHeader& header, ShaderPassState& passState, uint32_t renderTargetFlags);

// Light events of shadow-map rendering: the light, the event (0 before the map, 1 after, 4
// before a split's pass, 5 after it) and the split mask. Whatever keeps the lights' command
// buffers installs it; null runs nothing.
typedef void (*ShadowMapLightEventFunction)(const SharedLightData& light, int event, uint32_t mask);
void SetShadowMapLightEventFunction(ShadowMapLightEventFunction function);

// The scratch ranges: jobsPerSplit parts of about equal size of n ranges, the last taking the
// rest; jobsPerSplit = min(the device's jobs for n, ceil(n / 128)). Appends {first, count} pairs.
void BuildShadowCasterRanges(uint32_t rangeCount, int deviceJobCount, int32_t* firstAndCount, int& partCount);
