/*
 * Puts the device's builtin parameter block and its render-state record back to their starting
 * values; resetting the record resets the block inside it as well.
 */
#include "Runtime/GfxDevice/BuiltinShaderParams.h"

#include <cstring>

void BuiltinShaderParams::Reset()
{
    dirty = false;
    std::memset(vectors, 0, sizeof(vectors));
    std::memset(matrices, 0, sizeof(matrices));
    // Must follow the memset, which would wipe it: the eight light positions at indices 8 to 15
    // become (1, 0, 0, 0).
    for (int i = kShaderVecLightPosition0; i < kShaderVecLightPosition0 + 8; ++i)
        vectors[i].x = 1.0f;
    for (BuiltinTextureBinding& binding : textures)
    {
        binding.texture = TextureHandle();
        binding.dimension = 0;
        binding.words[0] = 1;
        binding.words[1] = 0;
        binding.words[2] = -1;
    }
}

void GfxRenderStateSnapshot::Reset()
{
    builtins.Reset();
    worldMatrix = Matrix4x4f::identity;
    projectionMatrix = Matrix4x4f::identity;
    worldViewMatrix = Matrix4x4f::identity;
    worldViewDirty = true;
    insideFrame = false;
    cubeFace = -1;
    mipLevel = 0;
    depthSlice = 0;
    eyeIndex = 0;
    stereoMode = kStereoRenderingOff;
    activeStereoEye = kStereoscopicEyeActiveBoth;
    invertProjection = false;
    userBackface = false;
    forceCullMode = -1;
    globalDepthBias = 0.0f;
    globalSlopeDepthBias = 0.0f;
    stateDirty = true;
}
