#pragma once
// Shadow maps: the size, layout and format rules of a shadowed light's map, and the values and
// keywords the receivers of its shadows are drawn with.
//
// Sizes: a spot or point light's map follows the light's extent on screen, a directional
// light's the viewport, halved per step of the light's resolution below "very high"; a custom
// resolution replaces the computed size. Every size is a power of two within the light type's
// minimum and the device's limit (its memory estimate, its largest render texture or cube map).
// A directional map holds its cascades as tiles: 1 cascade the whole map, 2 side by side on a
// map half as high, 4 in a 2 x 2 grid.
//
// Receivers: the cascade matrices, split distances and spheres go into the device's built-in
// values and the shadow keywords into the pass state. Threads: main thread; the functions that
// only compute are pure.

#include "Runtime/Core/Math/Matrix4x4.h"
#include "Runtime/Core/Math/Vector2.h"
#include "Runtime/Core/Math/Vector4.h"

#include <cstdint>

class GfxDevice;
class ShaderPassState;
struct GraphicsCaps;
struct ShadowCullData;

enum : int32_t
{
    kShadowTypeNone = 0,
    kShadowTypeHard = 1,
    kShadowTypeSoft = 2,
};

// The largest map for a light type (0 spot, 1 directional, 2 point): a custom resolution may use
// the device's whole render-texture (or cube-map) size, otherwise devices with less than 480 MB
// get the smaller limit.
int MaxShadowMapSize(int lightType, int customResolution, int resolutionShift);

// The map size of a light from the viewport's pixel size, the light's extent on screen as
// fractions of the viewport (spot and point lights), its resolution shift (3 - its shadow
// resolution) and its custom resolution (<= 0: none).
int CalculateShadowMapSize(const Vector2f& viewportPixels, int lightType, const Vector2f& screenExtent,
                           int resolutionShift, int customResolution);

// Where the splits of a directional map lie.
struct ShadowMapTileLayout
{
    int32_t columns = 1;
    int32_t rows = 1;
    int32_t tileWidth = 0;
    int32_t tileHeight = 0;
};

// The map's height for its size and cascade count: two cascades share a map half as high.
int ShadowMapHeightForCascades(int size, int cascadeCount);
ShadowMapTileLayout ComputeShadowMapTileLayout(int width, int height, int cascadeCount);

// The map's colour format: for a point light the first format the device renders (-1: none, so
// the light draws unshadowed); otherwise the native shadow-map format where the device has one,
// else a depth texture.
int ChooseShadowMapColorFormat(int lightType, const GraphicsCaps& caps);

// Whether a map of this format and light samples with comparison.
bool UsesShadowComparison(int colorFormat, int shadowType, bool cascadedShadowMaps, const GraphicsCaps& caps);

// The depth setting a map is made with: the requested one (1, or 2 for 32-bit maps) on device
// kinds that honour it, 1 on every other (the OpenGL ES and Metal devices).
int ShadowMapDepthSetting(int requested, int rendererKind);

// False unless the build has shadows, the device can render them and the quality level casts
// any; then true when the quality level's shadow distance is above 0 or it is not checked.
bool AreShadowsEnabled(bool checkDistance);

// Soft screen-space filtering: both flags set, the device does not rule it out, the quality
// level casts soft shadows (above 1) and its distance is above 0.
bool UseSoftScreenSpaceShadows(bool flagA, bool flagB, int qualityShadows, float shadowDistance);

// Receiver values of a cascaded map: "virel_WorldToShadow1".."3" (the caller sets the first),
// the split distances, spheres and their squared radii, the cascade scales; the single-cascade
// keyword exactly when there are fewer than two cascades.
void SetupCascadeShadowParams(GfxDevice& device, const Matrix4x4f worldToShadow[4], const float splitDistances[5],
                              const Vector4f splitSpheres[4], int cascadeCount, ShaderPassState& passState);

// (1 - strength, far clip / distance, and the fade over the last fifth before fadeEnd); without
// a fade end no fade: (1 - strength, +inf, 0, 1).
Vector4f ComputeLightShadowData(float cameraFarClip, float strength, float shadowDistance, float fadeEnd);

// The fade centre (the culling sphere's centre, w 1 when it is used), the shadow distance and
// the fade radius (the sphere's radius when used, else the shadow distance).
void GetShadowFadeCenterAndType(const ShadowCullData& data, Vector4f& centerAndType, float& distance, float& radius);

// What the receivers of one light's shadows sample it with.
struct ShadowReceiverValues
{
    Matrix4x4f worldToShadow;
    // The map's size in texels, for the filter offsets.
    int32_t width = 1;
    int32_t height = 1;
    int32_t lightType = 1;
    // ComputeLightShadowData's values.
    Vector4f lightShadowData;
    // The light's position and 1 / range (point lights).
    Vector4f positionRange;
    Vector4f fadeCenterAndType;
};
// "virel_WorldToShadow0", "_ShadowOffsets0".."3" (half a texel to each corner),
// "_LightShadowData", "virel_ShadowFadeCenterAndType" and, for a point light,
// "_LightPositionRange".
void SetShadowReceiverValues(GfxDevice& device, const ShadowReceiverValues& values);

// "SHADOWS_SOFT" for a soft light where soft is allowed, "SHADOWS_SPLIT_SPHERES" for a shadowed
// directional light of stable fit, then one of "SHADOWS_SCREEN" (screen-space), "SHADOWS_CUBE"
// (point) or "SHADOWS_DEPTH".
void SetShadowKeywords(ShaderPassState& passState, int lightType, int shadowType, int projectionMode, bool screenSpace,
                       bool softAllowed);
// Clears the six keywords above.
void ClearShadowKeywords(ShaderPassState& passState);
