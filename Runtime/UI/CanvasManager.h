#pragma once
// The canvas manager: the list of canvases that sort by themselves (root canvases and nested
// canvases that override sorting) in drawing order, and per canvas the renderers whose changes
// must reach its render data before the next batching. One manager exists while the canvas class
// is initialised (GetCanvasManager); it is also the process's UI system (the UISystem interface
// slot).
//
// Threads: main thread.

#include "Runtime/Core/Containers/DynamicArray.h"
#include "Runtime/Core/Interfaces/ModuleInterfaces.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <vector>

class Camera;

namespace UI
{
class Canvas;
class CanvasRenderer;

// True when a draws before b: smaller effective render mode first; two camera canvases by
// greater plane distance; two overlay canvases by smaller effective sorting order; then the
// smaller instance id, so the order is total.
bool CompareCanvasDrawOrder(const Canvas* a, const Canvas* b);

class CanvasManager : public IUISystem
{
public:
    CanvasManager() = default;
    CanvasManager(const CanvasManager&) = delete;
    CanvasManager& operator=(const CanvasManager&) = delete;

    // Inserts the canvas unless listed: an overlay canvas before the first listed canvas of
    // greater effective sorting order (so after those of equal order), others at the end. The
    // list is not re-sorted.
    void AddCanvas(Canvas* canvas);
    // Unlists the canvas and drops its pending renderers.
    void RemoveCanvas(Canvas* canvas);
    void SortCanvases();
    // The canvas's index in the list, or the list's length when it is not listed.
    size_t GetRenderOrder(const Canvas* canvas) const;
    const std::vector<Canvas*>& GetCanvases() const { return m_Canvases; }

    // FitToScreen (without placing in front of the camera) on every listed canvas.
    void FitCanvases();
    // FollowCamera on every listed canvas whose effective render mode is camera.
    void UpdateCameraCanvases();
    // Tells the managed canvases that they are about to render ("SendWillRenderCanvases"), then
    // updates and batches every listed canvas in list order (Canvas::UpdateBatches).
    void UpdateAndBatchCanvases();

    // Drawing (CanvasDrawing.h): the overlay canvases of one display, after the overlay pass's
    // preparation when any takes part; camera and world canvases registered with the cameras of
    // the lists (CanvasCameraLists) of one display (-1: any), or with one camera that renders
    // outside the frame. Each registration numbers its batches from 0.
    void RenderOverlays(int displayIndex);
    void RegisterWithCameras(uint32_t cameraLists, int display);
    void RenderForCamera(Camera& camera);

    // Queues a renderer of an active canvas; null canvases are ignored.
    void MarkRendererDirty(Canvas* canvas, CanvasRenderer* renderer);
    // Takes the renderer off the canvas's queue (the queue is made when missing).
    void ClearRendererDirty(Canvas* canvas, CanvasRenderer* renderer);
    // Syncs every queued renderer of the canvas into its render data, then empties the queue.
    void SyncPendingRenderers(const Canvas* canvas);
    // Drops the canvas's queue.
    void DropPendingRenderers(const Canvas* canvas);
    // The canvas's queued renderers in queueing order, or null when it has no queue.
    const dynamic_array<CanvasRenderer*>* GetPendingRenderers(const Canvas* canvas) const;

private:
    // A canvas's queue: the renderers in a flat list and, beside it, an open-addressed table of
    // their places in it, so that queueing, taking off and syncing allocate nothing once the
    // queue has reached its size. Only the renderers' addresses are kept.
    class PendingQueue
    {
    public:
        const dynamic_array<CanvasRenderer*>& GetList() const { return m_List; }
        void Insert(CanvasRenderer* renderer);
        void Erase(CanvasRenderer* renderer);
        // Empties the queue into the given list (swapped with it), keeping both capacities.
        void TakeAll(dynamic_array<CanvasRenderer*>& into);

    private:
        struct Slot
        {
            CanvasRenderer* renderer;
            uint32_t place;
        };
        size_t Home(const CanvasRenderer* renderer) const;
        // The table slot of the renderer, or of the empty slot that ends its probe.
        size_t Probe(const CanvasRenderer* renderer) const;
        void Grow();

        dynamic_array<CanvasRenderer*> m_List;
        dynamic_array<Slot> m_Table;
    };

    std::vector<Canvas*> m_Canvases;
    std::map<const Canvas*, PendingQueue> m_PendingRenderers;
    // The list a sync walks, kept for its capacity.
    dynamic_array<CanvasRenderer*> m_Syncing;
};

// The manager; null before the canvas class is initialised and after its cleanup.
CanvasManager* GetCanvasManager();

// Creates the manager, installs it as the UI system and fills the player loop's canvas slots:
// the fits early in the frame and just before the pre-render phase, then the pre-render steps:
// camera canvases following their cameras, and updating and batching every listed canvas. The
// same two steps become the player's standalone-render hooks, run before a camera renders on its
// own outside the frame. The unregister clears them and frees the manager.
void RegisterCanvasPhases();
void UnregisterCanvasPhases();

} // namespace UI
