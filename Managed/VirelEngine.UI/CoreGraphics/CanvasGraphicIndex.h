#pragma once
// VirelEngine.UI.CanvasGraphicIndex: for every canvas, the set of enabled graphics that draw into
// it; graphics add and remove themselves as they are enabled, disabled or moved, and the hit
// tester asks for a canvas's graphics. The one instance is made on first use and kept.
//
// Entries are keyed by the canvas's instance id, not by its script object, and each entry keeps
// the canvas it was made for: an entry whose canvas has been destroyed is dropped the next time
// the index is looked up, so a canvas destroyed while graphics were registered on it does not
// stay behind. Registering or unregistering with a null or destroyed canvas does nothing. Each
// canvas's graphics are a list-backed set: a graphic registered twice is there once, and removal
// moves the last graphic into the freed place, so the order is not the registration order.
// GraphicsFor returns the stored set itself, or one shared empty set that callers must not add
// to.
//
// Main thread only. Members run under a managed-call boundary.

#include "Kits/ozmirt/ozmirt.h"

#include <cstdint>

namespace VirelEngine
{
struct Canvas;
}

namespace VirelEngineUI
{
struct ListBackedSet;

struct CanvasGraphicIndex
{
    OzmirtObject header;
    // The first m_Count slots of each array belong together: instance id, canvas, its graphics.
    OzmirtArray* m_CanvasIds;
    OzmirtArray* m_Canvases;
    OzmirtArray* m_Graphics;
    int32_t m_Count;

    static inline OzmirtClass* s_Class = nullptr;
    // The class of the graphics the sets hold.
    static inline OzmirtClass* s_GraphicClass = nullptr;

    // The instance, made on first use; null after raising.
    static CanvasGraphicIndex* Instance();

    static void RegisterGraphic(VirelEngine::Canvas* canvas, OzmirtObject* graphic);
    static void UnregisterGraphic(VirelEngine::Canvas* canvas, OzmirtObject* graphic);
    static ListBackedSet* GraphicsFor(VirelEngine::Canvas* canvas);
    // The number of canvases that have an entry (after dropping dead ones).
    static int32_t CanvasCount();
};

void DeclareCanvasGraphicIndex(OzmirtImage* image);
} // namespace VirelEngineUI
