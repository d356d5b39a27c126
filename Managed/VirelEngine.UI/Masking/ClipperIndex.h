#pragma once
// VirelEngine.UI.ClipperIndex: the registry of everything that clips (IClipRegion, whose one
// operation PerformClipping recomputes and hands out the clip rectangles of the region's
// targets; the rect clip masks), in registration order without duplicates. The one instance is
// made on first use. Cull asks every region, by index while below the current count, and is run
// by CanvasRebuildQueue once a frame between the layout and the graphic rebuilds. Registering
// null does nothing; registering a region twice keeps one entry.
//
// VirelEngine.UI.ClipRectMath: FindCullAndClipRect intersects the canvas rectangles of a chain of
// rect clip masks (outermost first) into the one rectangle that clips their targets; an empty
// chain, or an intersection without positive width and height (disjoint rectangles, or ones that
// only share an edge), is invalid and gives the zero rectangle. Rectangles are in the root
// canvas's space, y up.
//
// Main thread only. Members run under a managed-call boundary.

#include "Kits/ozmirt/ozmirt.h"
#include "Managed/VirelEngine/EngineEvent.h"
#include "Managed/VirelEngine/Rect.h"

namespace VirelEngineUI
{
struct ListBackedSet;

struct ClipRegion
{
    static inline OzmirtClass* s_Interface = nullptr;
    static inline OzmirtMethod* s_PerformClipping = nullptr;
};

struct ClipperIndex
{
    OzmirtObject header;
    ListBackedSet* m_Regions;

    static inline OzmirtClass* s_Class = nullptr;

    static ClipperIndex* Instance();
    static void Register(OzmirtObject* region);
    static void Unregister(OzmirtObject* region);
    static void Cull();
};

struct ClipRectMath
{
    static inline OzmirtClass* s_Class = nullptr;

    // masks: a list of rect clip masks, outermost first.
    static VirelEngine::Rect FindCullAndClipRect(VirelEngine::Events::ManagedList* masks, bool* valid);
    static VirelEngine::Rect Intersect(VirelEngine::Rect a, VirelEngine::Rect b);
};

void DeclareClipperIndex(OzmirtImage* image);
} // namespace VirelEngineUI
