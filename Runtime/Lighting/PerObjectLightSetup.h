#pragma once
// Per-object light setup of forward rendering. BuildForwardObjectLights decides for one object
// which of its lights (the per-object list, most important first) is the base pass's main light,
// which are drawn by additive passes within the pixel light budget, which are lit per vertex in
// the base pass (at most four) and which are folded into the object's spherical harmonics, with
// the fades that soften the budget's edges. The Setup functions then write each pass's built-in
// light values, light texture and keywords; SetupVertexLights is the older path that lights an
// object per vertex with up to eight lights in view space.
//
// The forward loop calls these for each object it draws. The blocks point at the cull results'
// visible lights, which the loop's render context keeps alive while it draws.
//
// Threads: the main thread, where the forward loop builds its blocks and runs its draw command;
// the built-in values go to the main-thread device (GetGfxDevice), the texture and keywords to
// the pass state given. Nothing here fails: a light of an unknown type sets no keyword and no
// texture.

#include "Runtime/Lighting/ForwardRenderLoop.h"

#include <cstdint>

class GfxDevice;
class SharedLightData;
struct ShaderKeywordSet;
class ShaderPassState;
struct AABB;
struct LightProbeContext;
struct LightShaderData;
struct Matrix4x4f;
struct RectInt;
struct SphericalHarmonicsL2;

// Appends nothing: fills the object's block from its sorted light list. The block starts cleared;
// occlusionBias is added to probe occlusion factors. A probe-lit object (flag kForwardLightProbeLit)
// takes its lights' factors from ComputeLightOcclusionFactors, every other object 1.
void BuildForwardObjectLights(ForwardLightBlock& block, const ObjectLightEntry* lights, uint32_t count,
                              const ActiveLights& visible, const RenderNode& node, uint32_t flags,
                              const ForwardLightSetup& setup, float occlusionBias);
// The block's main light's and lights' factors: for a light with a probe-occlusion index, its
// occlusion at the node's probe (the node's fixed probe, or its interpolated cell) plus the bias,
// clamped to 0..1; 1 for a light without one, and for every light without probes.
void ComputeLightOcclusionFactors(ForwardLightBlock& block, const RenderNode& node, const LightProbeContext* probes,
                                  float bias);

// The base pass: the vertex lights ("virel_4LightPos*", "virel_4LightAtten0", colours and the
// "VERTEXLIGHT_ON" keyword) and the main light (direction, world-to-light matrix, keywords,
// colour and texture), or zero direction and colour without one.
void SetupForwardBaseLights(const ForwardLightBlock& block, ShaderPassState& passState);
// One additional light of an additive pass, its colour scaled by factor.
void SetupForwardAddLight(const SharedLightData& light, ShaderPassState& passState, float factor);
// "_LightColor0" and "_LightTexture0": a spot light's cookie or the default spot cookie, a point
// light's cookie or the attenuation texture, a directional light's cookie when it has one.
void SetLightColorAndTexture(const SharedLightData& light, ShaderPassState& passState, float factor);
// Clears the five light-type keywords and sets the light's ("SPOT", "DIRECTIONAL",
// "DIRECTIONAL_COOKIE", "POINT", "POINT_COOKIE"); null, or an area light, leaves them clear.
void SetLightKeywords(const SharedLightData* light, ShaderKeywordSet& keywords);
// The matrix from world space into the light's cookie space; false, leaving out unchanged, for a
// directional light without cookie and for area lights.
bool ComputeWorldToLightMatrix(const SharedLightData& light, Matrix4x4f& out);

// The vertex-lit path: up to eight lights (their shader values, colours already scaled) in the
// device's view space, the unused slots dark, and "SPOT" or "POINT" when such a light is among
// them.
void SetupVertexLights(int count, const LightShaderData* lights, ShaderPassState& passState);
// The block's vertex lights through SetupVertexLights, colours scaled by fade and factor.
void SetupVertexLightsFromBlock(const ForwardLightBlock& block, ShaderPassState& passState);

// The scissor rectangle of normalized rectangles (per eye) within the viewport; with offset the
// viewport origin is added (half of its x with stereo, where the second eye also moves by half
// the eye width).
void SetLightScissorRect(const Rectf rects[2], bool useCurrentEye, const Rectf& viewport, bool offset, float eyeWidth,
                         GfxDevice& device);
void SetScissorEnabled(bool on, const RectInt& rect, GfxDevice& device);

// The light, attenuated at the object's bounds, added to the harmonics as a directional light.
void AddLightToSphericalHarmonics(const AABB& bounds, const SharedLightData& light, SphericalHarmonicsL2& sh,
                                  float weight);

// A block's light in an additive pass, its colour scaled by fade; nothing for a light without
// its visible record.
void SetupForwardAddBlockLight(const ForwardBlockLight& light, ShaderPassState& passState, float fade);
// SetLightKeywords for a block's light, null clearing them.
void SetBlockLightKeywords(const ForwardBlockLight* light, ShaderPassState& passState);
// The scissor rectangle of a block's local light on screen within the camera's pixel rectangle;
// nothing for a light without its visible record.
void SetBlockLightScissor(const ForwardBlockLight& light, const Rectf& cameraPixelRect, GfxDevice& device);
