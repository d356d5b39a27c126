#pragma once
// PlanarMirror: a live reflection in the flat surface of its game object (the lane). Each time a
// camera is about to draw the object's renderer, the mirror renders the scene as seen mirrored in
// the surface's plane (the plane through the object's position, facing its up direction) into
// one render texture, which every shared material of the renderer that has the reflection
// texture property then samples.
//
// Each viewing camera gets a reflection camera of its own, made the first time it draws the
// surface and kept until the mirror is disabled; all of them draw into the mirror's one texture,
// which is made again only when textureSize changes. The reflection camera copies the viewer's
// clear, sky and projection settings, sees through the mirrored view matrix with its near plane
// laid on the surface (oblique clip plane), draws reflectLayers without layer 4, and renders
// with the device's culling inverted, since the mirror reverses every triangle's winding. While
// it renders, the quality level's pixel light count is 0 (when disablePixelLights is set) and
// restored afterwards, and no mirror renders again: the reflection holds no mirrors.
//
// Main thread only, inside the engine's will-render-object message.

#include "Managed/Game/BallControllerNames.h"
#include "Managed/Game/ScriptClasses.h"
#include "Managed/VirelEngine/Camera.h"
#include "Managed/VirelEngine/Matrix4x4.h"

#include <cstdint>

namespace Bowling
{
// The default distance by which the reflection plane is pushed off the surface.
inline constexpr float kMirrorClipPlaneOffset = 0.07f;
// The layer the reflection never draws.
inline constexpr int32_t kMirrorHiddenLayer = 4;

struct PlanarMirrorShared
{
    // A reflection renders now: every mirror's hook returns at once.
    bool insideRendering;
};

struct PlanarMirror
{
    VirelEngine::MonoBehaviour base;
    bool disablePixelLights;
    int32_t textureSize;
    float clipPlaneOffset;
    int32_t reflectLayers;
    // Viewing camera and its reflection camera, side by side in a Camera[] (null: no table yet);
    // reflectionCameraCount pairs are used.
    OzmirtArray* reflectionCameras;
    int32_t reflectionCameraCount;
    VirelEngine::RenderTexture* reflectionTexture;
    int32_t oldReflectionTextureSize;

    static OzmirtClass* s_Class;
    static PlanarMirrorShared* Shared();

    static void Construct(PlanarMirror* self);
    static void OnWillRenderObject(PlanarMirror* self);
    static void OnDisable(PlanarMirror* self);

    // The reflection camera of the viewer, made (with the texture, when missing or of another
    // size) on the viewer's first use.
    static VirelEngine::Camera* CreateMirrorObjects(PlanarMirror* self, VirelEngine::Camera* current);
    static void UpdateCameraModes(VirelEngine::Camera* source, VirelEngine::Camera* destination);
    // The plane through pos with the normal (times side), pushed clipPlaneOffset along the
    // normal, in the camera's space.
    static VirelEngine::Vector4 CameraSpacePlane(PlanarMirror* self, VirelEngine::Camera* camera,
                                                 VirelEngine::Vector3 pos, VirelEngine::Vector3 normal, float side);
    // The reflection about the plane (n, d): n.p + d = 0.
    static VirelEngine::Matrix4x4 CalculateReflectionMatrix(VirelEngine::Vector4 plane);
    // The reflection camera stored for the viewer; null when there is none (or it was destroyed).
    static VirelEngine::Camera* ReflectionCameraOf(PlanarMirror* self, VirelEngine::Camera* viewer);

    static void Declare(OzmirtImage* image, const char* nameSpace);
};
} // namespace Bowling
