#pragma once
// CameraRenderManager: the one object that knows every active camera and renders them once a
// frame. Cameras join while enabled in an active game object (Camera::AddToManager) and leave
// when that ends; the player renders, through the hooks the cameras' library installs, the
// cameras that draw into textures and then each active display's cameras. It also answers which
// camera is being rendered now, which it tells the layers below through the RenderingCameraRecord
// it fills when it makes a camera current, and it calls "OnRenderObject" of the script
// behaviours that define it after each camera's scene.
//
// Cameras are kept by instance id, never by pointer: a destroyed camera leaves an id that no
// longer resolves, and every walk skips it. Each list is ordered by the camera's depth, lowest
// first, the choice of list (target texture or screen) and the place in it made when the camera
// is added: a camera whose depth or target changes keeps its place until it is added again.
// While a list is being rendered, additions and removals wait in two pending lists and are
// applied, removals first, when the render entry point ends.
//
// Threads: main thread only, no locks. Ownership: the manager owns its list nodes, never the
// cameras or the behaviours whose links sit in its OnRenderObject list. Failure: nothing is
// logged here; an id that no longer resolves is skipped.

#include "Runtime/Core/Containers/DynamicArray.h"
#include "Runtime/Core/Containers/StlContainers.h"
#include "Runtime/Core/Interfaces/HookTable.h"
#include "Runtime/Objects/Behaviour.h"

#include <cstddef>
#include <cstdint>
#include <utility>

#include "Runtime/Core/Containers/DynamicArray.h"

#include <cstddef>

class Camera;
class CameraStackState;
struct Projector;

// Passed through the walk to each camera's render (declared with the camera, Camera.h).
typedef void (*CameraRenderCallback)(Camera& camera);

class CameraRenderManager
{
public:
    typedef core::list<int32_t, kMemCamera> CameraList;

    CameraRenderManager();
    // Detaches every behaviour still linked into the OnRenderObject list.
    ~CameraRenderManager();
    CameraRenderManager(const CameraRenderManager&) = delete;
    CameraRenderManager& operator=(const CameraRenderManager&) = delete;

    // Puts the camera into the list its target texture chooses, before the first camera of a
    // strictly greater depth; while rendering, queues the addition instead.
    void AddCamera(Camera* camera);
    // Takes the camera out (queued while rendering). Outside rendering, removing the current
    // camera makes the first on-screen camera current.
    void RemoveCamera(Camera* camera);
    // The queued removals, then the queued additions, in the order they were asked for.
    void ApplyPendingChanges();

    // Renders every camera with a target texture, then runs the reflection probes' frame update.
    void RenderTextureCameras();
    // Renders the on-screen cameras of one display; the callback (without one, the installed
    // on-screen overlay) reaches each camera's render, which calls it after its lens flares.
    void RenderCameras(int32_t displayIndex, CameraRenderCallback callback = nullptr);

    // The camera being rendered, or the last one rendered; null when none or gone.
    Camera* GetCurrentCamera() const;
    void SetCurrentCamera(Camera* camera, CameraStackState* stackState = nullptr);
    CameraStackState* GetCurrentStackState() const { return m_CurrentStackState; }

    // Links a script behaviour's node at the end of the OnRenderObject list (unlinking it from
    // any list first). The behaviour unlinks itself when it leaves its managers.
    void AddOnRenderObjectBehaviour(BehaviourListNode& node);
    // Calls OnRenderObject of every listed behaviour in list order. A behaviour unlinked during
    // the pass is not called; one linked during it waits for the next pass.
    void InvokeOnRenderObjectCallbacks();

    // Whether an enabled camera of either list asks for motion vectors.
    bool AnyCameraNeedsMotionVectors() const;
    // Every camera keeps its current view-projection as the previous one.
    void StorePreviousViewProjection();
    // Every on-screen camera whose aspect follows its pixel rectangle takes it again.
    void ResetAspectOfOnScreenCameras();
    // Drops every camera's one-frame draws (a batch-mode frame renders nothing).
    void ClearIntermediateRenderersInBatchMode();

    // The listed cameras that still exist: their number, and the cameras appended in list order,
    // the on-screen ones first, then those that render into textures.
    size_t GetCameraCount() const;
    void CollectCameras(dynamic_array<Camera*>& out) const;

    const CameraList& GetOnScreenCameras() const { return m_OnScreenCameras; }
    const CameraList& GetOffScreenCameras() const { return m_OffScreenCameras; }
    const CameraList& GetPendingAdditions() const { return m_PendingAdditions; }
    const CameraList& GetPendingRemovals() const { return m_PendingRemovals; }
    bool IsRendering() const { return m_IsRendering; }

    // The projectors whose nodes culling adds, by key in ascending order; a key given again
    // replaces its projector. Whoever adds a projector removes it before it goes.
    typedef std::pair<int32_t, const Projector*> ProjectorEntry;
    void AddProjector(int32_t key, const Projector& projector);
    void RemoveProjector(int32_t key);
    const dynamic_array<ProjectorEntry>& GetProjectors() const { return m_Projectors; }

private:
    void RemoveCameraID(int32_t id);
    void RenderCameraList(const CameraList& cameras, bool onScreen, int32_t displayIndex,
                          CameraRenderCallback callback);
    bool RenderWithCustomPipeline(int32_t displayIndex);

    int32_t m_CurrentCameraID = 0;
    CameraStackState* m_CurrentStackState = nullptr;
    CameraList m_OnScreenCameras;
    CameraList m_OffScreenCameras;
    CameraList m_PendingAdditions;
    CameraList m_PendingRemovals;
    bool m_IsRendering = false;
    BehaviourListLink m_OnRenderObjectBehaviours;
    dynamic_array<ProjectorEntry> m_Projectors{kMemCamera};
};

// Null before the manager is created and after it is destroyed.
CameraRenderManager* GetCameraRenderManager();
// Made by the cameras' library at start-up and destroyed at its cleanup.
void CreateCameraRenderManager();
void DestroyCameraRenderManager();

// Before the cameras render: the renderers' transform data is brought up to date, then the
// lights that moved. The player's pre-render phase and a camera's own render call it.
void PreRenderSceneUpdate();

// A custom render pipeline that draws a display's cameras itself, installed by the library that
// runs script pipelines; null (or isConfigured false): the manager culls and renders the
// cameras. The pipeline gets every on-screen camera of the display, enabled or not.
struct CameraCustomPipelineHooks
{
    bool (*isConfigured)();
    void (*render)(Camera* const* cameras, size_t count);
};
VIREL_DECLARE_HOOK_TABLE(CameraCustomPipelineHooks);

// What a later layer draws over every on-screen camera once the camera has drawn its scene and
// lens flares (the realtime GI's debug view), installed by that layer at start-up and taken away
// at its cleanup; null: nothing. Cameras that draw into textures never call it.
void SetOnScreenCameraOverlay(CameraRenderCallback overlay);
CameraRenderCallback GetOnScreenCameraOverlay();

// Drops the one-frame draws (intermediate renderers) made for one camera.
void ClearCameraIntermediateRenderers(int32_t cameraInstanceID);

// Points the render textures' hooks for a released surface and a destroyed texture at the
// cameras, or takes them away.
void InstallCameraTextureHooks();
void RemoveCameraTextureHooks();

// The RenderingCameraRecord the layers below read is filled by SetCurrentCamera and by the walk
// for each camera, and cleared when the camera ends. A camera calls this when what the record
// holds of it (target, rectangle, depth textures, rendering flag) changes; nothing happens unless
// it is the camera recorded. The stack form is for a change of the stack's built-in targets.
void RefreshRenderingCameraRecord(const Camera& camera);
void RefreshRenderingCameraRecordOfStack(const CameraStackState& stack);
