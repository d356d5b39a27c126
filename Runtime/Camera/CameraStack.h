#pragma once
// Camera stacks: the runs of cameras of one render list that draw into the same target one after
// another, and the render state of the stack being drawn. Cameras are not grouped by target yet,
// so every camera is a stack of its own. Main thread.

#include "Runtime/Core/Containers/DynamicArray.h"

#include <cstdint>

class Camera;
class RenderTexture;

struct CameraStack
{
    // A run of the ids array BuildCameraStacks fills.
    uint32_t first;
    uint32_t count;
};

// The stacks of the listed camera ids, in list order, and the ids they hold (a detached copy,
// so the caller may walk it while the list changes).
template <typename List>
void BuildCameraStacks(const List& cameraIDs, dynamic_array<int32_t>& ids, dynamic_array<CameraStack>& stacks)
{
    ids.clear();
    stacks.clear();
    for (const int32_t id : cameraIDs)
    {
        stacks.push_back(CameraStack{static_cast<uint32_t>(ids.size()), 1});
        ids.push_back(id);
    }
}

// The render state of the stack being drawn: its camera now, and whether it is the first stack
// of the render entry point.
struct CameraStackState
{
    Camera* currentCamera = nullptr;
    bool firstStack = false;

    // A stack of the one camera, for a render outside the camera loop.
    void BeginSingleCamera(Camera& camera)
    {
        currentCamera = &camera;
        firstStack = true;
    }
    // Where the camera draws: straight into its own target (the back buffer without one).
    RenderTexture* GetTargetForCamera(Camera& camera) const;

    void BeginStack(bool first)
    {
        currentCamera = nullptr;
        firstStack = first;
    }
    // The stack's temporary render textures would be released here; a stack of one camera holds
    // none.
    void EndStack() { currentCamera = nullptr; }
};
