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
struct MinMaxAABB;
struct RectInt;
class ShaderPassState;
class SharedLightData;

// Draws the mask and answers it (the caller gives it back to the temporary pool), or null. The
// shadow map goes back to the pool here unless the camera renders in stereo. Leaves the
// receivers' keywords: "SHADOWS_SCREEN", "SHADOWS_SOFT" for a soft light and
// "SHADOWS_SPLIT_SPHERES" for a shadowed light of stable fit.
// With the world bounds of the objects that will sample the mask, only the pixels of the
// rectangle they cover on screen are collected (the rest stays cleared to unshadowed): sampling
// the map costs the most per pixel, and the receivers often cover a small part of the screen.
// Bounds that reach behind the camera's near plane, a camera that does not fill the target or
// a scissor already in use collect the whole mask.
RenderTexture* CollectScreenSpaceShadows(Camera& camera, const SharedLightData& light, RenderTexture* shadowMap,
                                         int shadowType, int projectionMode, ShaderPassState& passState,
                                         uint32_t renderTargetFlags, const MinMaxAABB* receiverBounds = nullptr);

// The pixels of a width x height target the bounds cover on the camera's screen, widened by a
// pixel and clipped to the target; false when a corner of the bounds is not in front of the
// near plane or the bounds are empty.
bool ScreenSpaceShadowReceiverRect(const Camera& camera, const MinMaxAABB& bounds, int width, int height,
                                   RectInt& rect);

// The tag value of the sub-shader the mask draws with: "PCF_SOFT_FORCE_INV_PROJECTION_IN_PS",
// "PCF_SOFT", "HardShadow_FORCE_INV_PROJECTION_IN_PS", or null for the shader's first.
const char* ScreenSpaceShadowFilter(bool soft, bool inverseProjection);

// Whether the camera's projection needs the rays rebuilt per pixel: set explicitly and not
// affine in its last row.
bool ScreenSpaceShadowsNeedInverseProjection(bool projectionImplicit, const float lastRow[4]);

// Drops the cached material (library cleanup).
void CleanupScreenSpaceShadows();
