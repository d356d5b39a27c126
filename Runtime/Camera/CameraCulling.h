#pragma once
// Camera culling: what a caller asks of Camera::Cull, and the per-renderer-type lists it builds.
// Camera::Cull (main thread) lets scripts react first ("OnPreCull", FireOnPreCull), derives the
// camera's culling parameters (culling matrix, six planes, layer cull distances, LOD parameters),
// culls the scene's renderer sources in jobs into the results, builds in chunk jobs the visible
// renderers' per-type lists and the list of renderers whose game objects want
// "OnWillRenderObject", sends that message with the scene registry locked against changes, brings
// the renderers' transform data up to date again, runs the per-type culling callbacks and marks
// the results valid. No light or shadow-caster culling happens while there are no lights.

#include "Runtime/Core/Interfaces/HookTable.h"

#include <cstdint>

class Camera;
class CullResults;
class Shader;
struct CoreModuleClassCache;
struct OzmirtMethod;

enum CameraCullFlags : uint32_t
{
    // Cull even when the camera is disabled or its game object inactive.
    kCullEvenIfDisabled = 0x1,
    kCullUseOcclusionData = 0x2,
    kCullLightsAndShadows = 0x4,
    kCullBothStereoEyes = 0x8,
};

struct CameraCullInput
{
    Camera* camera = nullptr;
    Shader* replacementShader = nullptr;
    int32_t replacementTag = 0;
    uint32_t flags = 0;
    // Copied through into the scene culling parameters and the results.
    void* userValue = nullptr;
    int32_t userInt = 0;
};

// The chunk jobs of the per-type lists: about this many visible renderers each.
constexpr uint64_t kRendererTypeListChunkSize = 500;

// Once the renderer culling is done: schedules the chunk jobs that fill the results' per-type
// lists (the positions, across the five visible lists in order, of visible renderers whose type
// has culling callbacks) and the renderers that want "OnWillRenderObject"; the ticket is the
// results' rendererTypeFence.
void ScheduleRendererTypeLists(CullResults& results);

// Calls the managed camera class's static event method (FireOnPreCull, FireOnPreRender,
// FireOnPostRender) with the camera; nothing without a script manager or the method.
void FireCameraScriptEvent(OzmirtMethod* CoreModuleClassCache::*method, Camera& camera);

// What culling reaches of the lights, installed by the lighting library at start-up: the
// camera's visible lights into the results (without it the light counters are zeroed), and the
// refresh of the lights that moved, which the frame runs before the cameras render.
struct CameraLightCullingHooks
{
    void (*cullLights)(Camera& camera, CullResults& results) = nullptr;
    void (*syncChangedLights)() = nullptr;
};
VIREL_DECLARE_HOOK_TABLE(CameraLightCullingHooks);
