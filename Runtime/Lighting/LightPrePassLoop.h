#pragma once
// The light pre-pass loop (rendering path 2, legacy deferred lighting) of a camera's opaque
// objects, in three steps: a base pass draws every object's pre-pass base passes (light mode
// PREPASSBASE) into one "Deferred NormalsSpec" target sharing the camera target's depth and the
// G-buffer stencil of the deferred shading loop; the lights are accumulated from it and the depth
// into a "Light Buffer" through the graphics settings' legacy deferred lighting shader (pass 0 in
// low dynamic range, pass 1 in high); and a final pass draws the objects again with their
// pre-pass final passes (PREPASSFINAL) into the camera target, reading the light buffer as
// "_LightBuffer". Objects whose shader has no pre-pass sub-shader are handed back for the forward
// loop; an object whose pre-pass sub-shader lacks a base pass is neither drawn nor handed back.
//
// Targets (camera size, point filtered): "Deferred NormalsSpec" ARGB32 linear, cleared to 0 (in
// colour only when the camera does not clear); "Light Buffer" the device's high-dynamic-range
// format cleared to black, or ARGB32 cleared to white, made when the first light draws; without
// a light a 16 x 16 "Fake Light Buffer" cleared the same way. On OpenGL ES 2 the depth the lights
// read is the separately drawn "Deferred BasePassDepth" (a depth texture of the base passes), and
// the loop reports it as a single surface; elsewhere the normals target is reported as the depth
// texture. The normals target is published as "_CameraNormalsTexture" and
// "_LastCameraNormalsTexture", a readable depth as "_CameraDepthTexture" and
// "_LastCameraDepthTexture".
//
// Without the lighting shader (at least two passes; too few is logged) no light is drawn and the
// final pass reads the built-in white (low) or black (high dynamic range) texture.
//
// Threads: main thread only; no asynchronous command.

#include "Runtime/Core/Containers/DynamicArray.h"
#include "Runtime/Lighting/RenderLoopContext.h"

#include <cstdint>

class CullResults;
class RenderTexture;
struct DeferredLoopOutput;

enum : int32_t
{
    kBuiltinTextureBasePassDepth = 6,
    kBuiltinTextureNormalsSpec = 7,
    kBuiltinTextureLightBuffer = 8,
    kFakeLightBufferSize = 16,
};

// The pre-pass sub-shader of an object: its own, else its shader's; -1 for none.
int PrePassSubShaderOf(const RenderObjectData& object);

// The whole loop, which the render sequence runs for the legacy deferred lighting path.
void RenderLegacyDeferredLighting(RenderLoopContext& context, const dynamic_array<RenderObjectData>& objects,
                                  CullResults& cullResults, DeferredLoopOutput& output);

// The cleanup record's work: the cached lighting material is forgotten (it goes with the objects
// at shutdown).
void ForgetPrePassLightingMaterial();
