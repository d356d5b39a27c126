#pragma once
// Rendering a shadowed light's map from its prepared header: a pool texture of the header's size
// and format named "Shadowmap", cleared to white and far depth, then per directional cascade tile,
// cube face or the one spot view the split's matrices, viewport and bias on the device and the
// casters drawn in one asynchronous command over the split's scratches (ShadowCasterDrawing.h).
// The light's events run around it: 0 before the map and 1 after it with the mask of its splits
// (63 the cube faces, 960 the four cascades, 1024 a spot light), 4 and 5 around each split's
// pass with that split's bit.
//
// A directional or spot light's map that the pool hands back unchanged since the light last drew
// into it (nobody else had it, it was not recreated, the light has no command buffers) is bound
// with its contents and only the rectangles its casters reached last time are cleared: the rest
// still holds the clear value, the one-cascade border included.
//
// Failure: a texture that cannot be had or created gives null with nothing bound that was not
// before (a created-but-unusable texture goes back to the pool). Threads: main thread; the
// caller hands the texture back to the pool after use.

#include "Runtime/GfxDevice/GfxDeviceTypes.h"

#include <cstddef>
#include <cstdint>

class CullResults;
struct Matrix4x4f;
class RenderTexture;
class ShaderPassState;
class ShadowMapJobHeader;
class SharedLightData;
struct ShadowCasterRange;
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

// The pixels of the viewport that the casters of the mask (by their ranges' cascade masks; ~0u:
// every caster) can write through the view-projection: the bounding rectangle of their boxes'
// projected corners widened by the margin, kept to the viewport and the limit. The whole limit
// when a box reaches behind a perspective eye; zero-sized when no caster is of the mask. flipY
// mirrors it within the viewport, for a device that renders textures upside down.
RectInt ShadowCasterFootprint(const ShadowCasterRange* ranges, size_t count, uint32_t mask,
                              const Matrix4x4f& viewProjection, const RectInt& viewport, bool flipY, int margin,
                              const RectInt& limit);
// The footprint's margin in texels for casters drawn with the normal bias (in texels).
int CasterFootprintMargin(float normalBiasTexels);
