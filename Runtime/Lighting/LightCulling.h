#pragma once
// Camera light culling: turns the light registry into one camera's visible lights. Directional
// lights always qualify and the brightest becomes the main light (record 0); spot and point
// lights are tested against the camera's planes in jobs of at least 16 lights, get normalised
// screen rectangles, and split into lights on screen and lights just outside the view that may
// still light nearby objects with a fade. Baked lights, dark or empty lights and lights whose
// mask misses the camera's are left out.
//
// Records, in order: the main light, the other directional lights in registry order, the spot
// lights on screen, the point lights on screen, then the spot and the point lights off screen.
// Each holds a counted reference to its light's record.
//
// Threads: gathering and the directional records on the main thread; the range jobs read only
// the light records, whose transforms the gathering synced.

#include "Runtime/Core/Math/Matrix4x4.h"
#include "Runtime/Core/Math/Plane.h"
#include "Runtime/RenderNodes/CullResults.h"

class Camera;

struct LightCullingInput
{
    const Plane* planes = nullptr;
    int planeCount = 0;
    Vector3f cameraPosition = Vector3f(0.0f, 0.0f, 0.0f);
    // Normalised view direction.
    Vector3f forward = Vector3f(0.0f, 0.0f, 1.0f);
    float nearDistance = 0.3f;
    float farDistance = 1000.0f;
    float shadowDistance = 0.0f;
    uint32_t cullingMask = 0xFFFFFFFFu;
    // One view-projection per eye; the second only with stereo.
    Matrix4x4f worldToClip[2] = {Matrix4x4f::identity, Matrix4x4f::identity};
    bool stereo = false;
};

// Replaces out's records and counters with the visible lights of the registry.
void CullCameraLights(const LightCullingInput& input, ActiveLights& out);
// The camera's input from its culling results; installed as the cameras' light culling hook.
void CullCameraLightsForCamera(Camera& camera, CullResults& results);

// The fewest lights one culling job takes.
constexpr uint64_t kMinimumLightsPerCullingJob = 16;
