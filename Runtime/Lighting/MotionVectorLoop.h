#pragma once
// The motion-vector loop: when a camera asks for depth and motion vectors, screen-space motion is
// drawn after the opaque geometry into a temporary RG half-float texture (built-in slot 15),
// first the camera's own motion over every pixel (pass 2 of the graphics settings' motion-vector
// shader when the texture has a depth buffer of its own, else pass 1, full screen), then the
// opaque objects that move by themselves, are forced to no motion or carry their own motion pass,
// each with the first MOTIONVECTORS pass of its own shader or of the built-in shader. Objects of
// motion mode 0 (camera motion only) and unmoved objects of mode 1 are left to the camera pass.
// The texture is published as "_CameraMotionVectorsTexture", and the camera keeps this frame's
// non-jittered view-projection as the previous one for the next frame.
//
// The camera pass draws inside the camera's viewport; the render state it changes (viewport,
// scissor, target, sRGB write, matrices, current camera) is put back before the objects draw.
// Objects draw with "_PreviousM" (their previous world matrix), "_PreviousVP" and
// "_NonJitteredVP" (or the stereo arrays), "_HasLastPositionData", "_ForceNoMotion" and
// "_MotionVectorDepthBias" (-0.001 with dynamic batching on, else 0).
//
// Threads: main thread; the records sort in a job and draw as the device's asynchronous command.

#include "Runtime/Core/Math/Matrix4x4.h"
#include "Runtime/Lighting/RenderLoopContext.h"

#include <cstdint>

class Camera;
class CullResults;

enum : int32_t
{
    kBuiltinTextureMotionVectors = 15,
    kRenderTextureFormatRGHalf = 13,
    // Camera depth-texture mode bits the loop needs.
    kDepthTextureModeDepth = 1,
    kDepthTextureModeMotionVectors = 4,
};

// The node's motion-vector mode (renderer flags bits 10-11).
enum MotionVectorMode : uint32_t
{
    kMotionVectorCamera = 0,
    kMotionVectorObject = 1,
    kMotionVectorForceNone = 2,
};
uint32_t GetMotionVectorMode(const RenderNode& node);

// The node keeps last frame's vertices (renderer flags bit 9).
bool HasLastPositionData(const RenderNode& node);

// Whether an object draws in the object motion pass: never in mode 0; in mode 1 only when it
// moved (its world matrix differs from its previous one beyond 1e-5), has last-position data or
// its shader has its own motion-vector pass; always in mode 2.
bool DrawsObjectMotion(const RenderNode& node, bool hasOwnMotionPass, bool hasLastPositionData);

// The graphics settings' motion-vector shader is set and supported and the device renders
// into RG half-float textures.
bool MotionVectorsSupported();

// The device-adjusted non-jittered projection times the camera's world-to-camera matrix.
Matrix4x4f ComputeNonJitteredViewProjection(const Camera& camera);

// The loop, which the render sequence runs after the skybox.
void RenderMotionVectors(RenderLoopContext& context, CullResults& cullResults);

// The cleanup record's work: the cached built-in motion-vector material is forgotten.
void ForgetMotionVectorMaterial();
