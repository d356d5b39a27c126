#pragma once
// What a camera's depth textures reach of the layers above it: the render loops' depth pass and
// replacement pass over a camera render's visible nodes, and whether shadows will be rendered at
// all (the screen-space shadows read the depth texture). Filled by the render loops' library at
// its registration (main thread, before the engine starts); an empty member draws nothing or
// answers no shadows. Camera::RenderDepthTextures (CameraDepthTextures.cpp) calls them between
// the camera's events 0/1 and 2/3, with the texture active and the camera's matrices set.

#include "Runtime/Core/Interfaces/HookTable.h"

#include <cstdint>

class Camera;
class CullResultsSharedData;
class Shader;
class ShaderPassState;

struct CameraDepthTextureHooks
{
    // Every opaque visible node with its shadow-caster pass; a replacement shader (with its tag
    // id) picks the sub-shaders when given.
    void (*renderDepthPass)(Camera& camera, CullResultsSharedData& sharedData, Shader* replacementShader,
                            int32_t replacementTag, ShaderPassState& passState);
    // Every visible node with the passes of the replacement shader's sub-shader whose value of
    // the named tag is the material's.
    void (*renderReplacementPass)(Camera& camera, CullResultsSharedData& sharedData, Shader* replacementShader,
                                  const char* tagName, ShaderPassState& passState);
    // Whether shadows are rendered: the build, the device and the quality level allow them, and
    // with checkDistance the level's shadow distance is above 0.
    bool (*areShadowsEnabled)(bool checkDistance);
};
VIREL_DECLARE_HOOK_TABLE(CameraDepthTextureHooks);

// The ids of the four global texture names, from the camera class's initialisation.
void InitializeCameraDepthTextureNames();
