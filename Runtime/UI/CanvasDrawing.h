#pragma once
// Canvas drawing: how the batches of a canvas reach the screen. Overlay canvases are drawn by
// the canvas system itself once per display, after that display's cameras, over what the
// cameras left (only the stencil is cleared). Camera and world canvases are handed to cameras as
// one-frame intermediate renderers, one per batch, which the cameras cull, sort and draw with
// their other renderers. Both draw the same draw records: a property sheet and a range of the
// canvas's shared vertex and index buffers.
//
// The UI shaders compare depth by the global property virel_GUIZTestMode: less or equal while
// camera and world canvases are registered, always for the overlay pass; it stays as the last
// pass set it.
//
// Threads: main thread; every path waits for the canvas's batch jobs first.

#include <cstdint>

namespace UI
{
// The depth comparisons the canvas passes set (the device's comparison codes).
constexpr float kCanvasDepthLessEqual = 4.0f;
constexpr float kCanvasDepthAlways = 8.0f;
// The global shader property that holds the comparison, and its current value (0 when unset).
int32_t GetCanvasDepthComparisonProperty();
float GetCanvasDepthComparison();

// The camera lists RegisterWithCameras walks.
enum CanvasCameraLists : uint32_t
{
    kCanvasOnScreenCameras = 1u << 1,
    kCanvasOffScreenCameras = 1u << 2,
};

// The packed sorting data (BaseRenderer::SetPackedSortingData) of a canvas batch's renderer: the
// sorting key of the layer value and the order, and no sorting group.
uint64_t GetCanvasBatchSortingData(int16_t sortingLayerValue, int16_t sortingOrder);

// Prepares the device for the overlay canvases of a display: clears the stencil alone, sets the
// viewport and the built-in screen parameters to the display's size, and the depth comparison
// to always.
void BeginCanvasOverlayPass(int displayIndex);

// The player's frame steps: the overlay pass of the display the frame draws, and the two
// camera registrations (off-screen cameras, then on-screen ones, of any display).
void RenderCanvasOverlaysForCurrentDisplay();
void RegisterCanvasesWithOffScreenCameras();
void RegisterCanvasesWithOnScreenCameras();
// A camera that renders outside the frame (the global standalone-render list): the world
// canvases and its own camera canvases registered with it alone.
void RenderCanvasesForStandaloneCamera(void* camera);
// Fills the player loop's slots with those steps, and the standalone-render list, while the
// canvas class is initialised; the removal clears only the slots that still hold them.
void InstallCanvasDrawingPhases();
void RemoveCanvasDrawingPhases();

} // namespace UI
