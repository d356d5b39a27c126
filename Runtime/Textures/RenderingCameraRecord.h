#pragma once
// RenderingCameraRecord: what the layers below the cameras know of the camera being rendered.
// The camera render manager fills it when it makes a camera current, the camera fills it again
// whenever its targets, rectangle or rendering state change while it is current, and it is
// cleared when the camera ends. Render textures, grab passes and command buffers read it instead
// of asking the camera layer, so nothing below the cameras calls up to learn about one.
//
// The camera is an opaque pointer: it is only ever compared here, never followed. The targets are
// borrowed from the camera for as long as it is current.
//
// Threads: main thread only, like the cameras that fill it.

#include "Runtime/Core/Math/Rect.h"

#include <cstdint>

class Camera;
class RenderTexture;

struct RenderingCameraRecord
{
    static constexpr int kBuiltinTargetCount = 20;

    const Camera* camera = nullptr;
    // Between the camera's render start and end; culling and the scripts around it run with the
    // camera current but not rendering.
    bool rendering = false;
    // The camera's rectangle in pixels of its target, and each eye's normalised rectangle (0 left,
    // 1 right).
    Rectf pixelRect;
    Rectf eyeViewportRects[2];
    // The size in pixels of what the camera renders into (its texture, or the screen).
    int32_t targetWidth = 0;
    int32_t targetHeight = 0;
    // Whether it renders into a render texture of its own, and that texture's size.
    bool hasTargetTexture = false;
    int32_t targetTextureWidth = 0;
    int32_t targetTextureHeight = 0;
    // Its default render-texture format for its HDR setting.
    int32_t colorFormat = 0;
    // The device's stereo mode while the camera renders both eyes, else 0 (1: single pass).
    int32_t stereoMode = 0;
    // The built-in render targets by type: 2 its current target, 3 its depth texture, 4 its
    // depth-normals texture, the others its stack's; 0 and 1 are never a camera's.
    RenderTexture* builtinTargets[kBuiltinTargetCount] = {};
};

// The camera being rendered, or null when none is current.
const RenderingCameraRecord* GetRenderingCameraRecord();
void SetRenderingCameraRecord(const RenderingCameraRecord& record);
void ClearRenderingCameraRecord();
