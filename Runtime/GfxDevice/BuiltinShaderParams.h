#pragma once
// The values of the shader parameters the engine sets itself, kept by every device at fixed
// indices: the index of an entry is the index of its name in the builtin name tables
// (BuiltinShaderParamNames.h). Plain data, used on the device's thread.

#include "Runtime/Core/Math/Matrix4x4.h"
#include "Runtime/Core/Math/Vector4.h"
#include "Runtime/GfxDevice/GfxDeviceTypes.h"

enum
{
    kBuiltinVectorCount = 114,
    kBuiltinMatrixCount = 22,
    kBuiltinTextureCount = 23,
    kBuiltinPerDrawCount = 6,
};

// Indices the device itself writes.
enum BuiltinVectorIndex
{
    kShaderVecLightPosition0 = 8,
    kShaderVecWorldSpaceCameraPos = 36,
    kShaderVecProjectionParams = 38,
};
enum BuiltinMatrixIndex
{
    kShaderMatProj = 0,
    kShaderMatView = 1,
    kShaderMatInvView = 2,
    kShaderMatViewProj = 3,
    kShaderMatWorldToCamera = 4,
    kShaderMatCameraToWorld = 5,
    kShaderMatCameraProjection = 16,
    kShaderMatCameraInvProjection = 17,
};

// A builtin texture: its id (0 = none), its dimension, and three words the shader property code
// reads with it.
struct BuiltinTextureBinding
{
    TextureHandle texture;
    int32_t dimension;
    int32_t words[3];
};

struct BuiltinShaderParams
{
    bool dirty;
    Vector4f vectors[kBuiltinVectorCount];
    Matrix4x4f matrices[kBuiltinMatrixCount];
    BuiltinTextureBinding textures[kBuiltinTextureCount];

    // Clean, vectors and matrices zero except the light positions' first component (1), every
    // texture binding empty.
    void Reset();
};

// The render-state record the device keeps and snapshots as a whole: the builtin parameters,
// the matrices and the render-state words.
struct GfxRenderStateSnapshot
{
    BuiltinShaderParams builtins;
    Matrix4x4f worldMatrix;
    Matrix4x4f projectionMatrix; // as set, before the device's adjustment
    Matrix4x4f worldViewMatrix;
    bool worldViewDirty;
    bool insideFrame;
    int32_t cubeFace; // -1 = none
    int32_t mipLevel;
    int32_t depthSlice;
    int32_t eyeIndex;
    int32_t stereoMode;      // StereoRenderingMode
    int32_t activeStereoEye; // 0 left, 1 right, 3 both
    bool invertProjection;
    bool userBackface;
    int32_t forceCullMode; // -1 = none
    float globalDepthBias;
    float globalSlopeDepthBias;
    bool stateDirty;

    // As a freshly constructed device holds it.
    void Reset();
};
