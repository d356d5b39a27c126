#pragma once
// Screen-space cascaded shadows: after a directional light's cascaded map is rendered, its
// shadows are collected into a screen-sized mask, so that receivers sample only the mask
// ("SHADOWS_SCREEN"). A full-screen quad is drawn with the graphics settings' screen-space
// shadow shader, which rebuilds each pixel's world position from the camera depth texture along
// the corner rays it is given, picks the cascade and samples the map, hard or soft.
//
// The shader's sub-shaders are chosen by their "ShadowmapFilter" tag: "PCF_SOFT" for soft
// filtering, and the "..._FORCE_INV_PROJECTION_IN_PS" ones for cameras with a custom
// projection, whose rays cannot be interpolated across the screen.
//
// Threads: main thread. The material is made on first use and dropped by the library's
// cleanup. Failure: with the shader disabled in the graphics settings a warning is logged once
// and no mask is made; without a temporary texture the quad draws into the back buffer and no
// mask is returned.

#include <cstdint>

class Camera;
class RenderTexture;
class ShaderPassState;
class SharedLightData;

// Draws the mask and answers it (the caller gives it back to the temporary pool), or null. The
// shadow map goes back to the pool here unless the camera renders in stereo. Leaves the
// receivers' keywords: "SHADOWS_SCREEN", "SHADOWS_SOFT" for a soft light and
// "SHADOWS_SPLIT_SPHERES" for a shadowed light of stable fit.
RenderTexture* CollectScreenSpaceShadows(Camera& camera, const SharedLightData& light, RenderTexture* shadowMap,
                                         int shadowType, int projectionMode, ShaderPassState& passState,
                                         uint32_t renderTargetFlags);

// The tag value of the sub-shader the mask draws with: "PCF_SOFT_FORCE_INV_PROJECTION_IN_PS",
// "PCF_SOFT", "HardShadow_FORCE_INV_PROJECTION_IN_PS", or null for the shader's first.
const char* ScreenSpaceShadowFilter(bool soft, bool inverseProjection);

// Whether the camera's projection needs the rays rebuilt per pixel: set explicitly and not
// affine in its last row.
bool ScreenSpaceShadowsNeedInverseProjection(bool projectionImplicit, const float lastRow[4]);

// Drops the cached material (library cleanup).
void CleanupScreenSpaceShadows();
