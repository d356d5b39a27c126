#pragma once
// VirelEngine.UI.CanvasRebuildQueue: UI elements queue themselves here instead of rebuilding on
// the spot, and are rebuilt once per frame from the canvas's will-render event, before the
// canvases batch. The one instance, made on first use, subscribes RunRebuilds to that event and
// lives for the rest of the program; it keeps a layout set and a graphic set of
// ICanvasRebuildTarget (list-backed sets: a target queued twice is there once).
//
// RunRebuilds drops null entries and destroyed targets (a destroyed one gets LayoutRebuildDone
// or GraphicRebuildDone), sorts the layout set parents first (by the number of ancestors of each
// target's transform), runs the phases PreLayout, Layout and PostLayout over it, tells every
// entry LayoutRebuildDone and empties it, lets the clip regions clip (Masking/ClipperIndex.h),
// then runs
// PreRender and LatePreRender over the graphic set and tells every entry GraphicRebuildDone. Each
// phase reads the set's count at every step, so a layout target queued during the layout pass is
// rebuilt in the phases still to come. Targets that died meanwhile are skipped. An exception a
// target raises in Rebuild is logged with its transform as context and the pass goes on.
//
// Refusals, logged as errors naming the target, that change nothing: queueing a graphic during
// the graphic pass, and taking a target out of a set while that set's pass runs. DequeueRebuild
// otherwise removes the target from both sets and calls both done operations, queued or not.
//
// Main thread only; the running flags are re-entry guards, not locks. Members run under a
// managed-call boundary.

#include "Kits/ozmirt/ozmirt.h"

#include <cstdint>

namespace VirelEngineUI
{
struct ListBackedSet;

// RebuildPhase: the layout pass runs 0 to 2, the graphic pass 3 and 4.
enum RebuildPhase : int32_t
{
    kRebuildPreLayout = 0,
    kRebuildLayout = 1,
    kRebuildPostLayout = 2,
    kRebuildPreRender = 3,
    kRebuildLatePreRender = 4,
};

// The ICanvasRebuildTarget interface and its five operations, in slot order.
struct CanvasRebuildTarget
{
    static inline OzmirtClass* s_Interface = nullptr;
    static inline OzmirtClass* s_PhaseClass = nullptr;
    static inline OzmirtMethod* s_Rebuild = nullptr;
    static inline OzmirtMethod* s_GetTransform = nullptr;
    static inline OzmirtMethod* s_LayoutRebuildDone = nullptr;
    static inline OzmirtMethod* s_GraphicRebuildDone = nullptr;
    static inline OzmirtMethod* s_IsDestroyed = nullptr;

    // Calls through the interface on a target that implements it.
    static void Rebuild(OzmirtObject* target, int32_t phase);
    static OzmirtObject* GetTransform(OzmirtObject* target);
    static void LayoutRebuildDone(OzmirtObject* target);
    static void GraphicRebuildDone(OzmirtObject* target);
    static bool IsDestroyed(OzmirtObject* target);
};

struct CanvasRebuildQueue
{
    OzmirtObject header;
    bool m_PerformingLayoutUpdate;
    bool m_PerformingGraphicUpdate;
    ListBackedSet* m_LayoutRebuildQueue;
    ListBackedSet* m_GraphicRebuildQueue;

    static inline OzmirtClass* s_Class = nullptr;

    // The instance, made (and subscribed) on first use; null after raising.
    static CanvasRebuildQueue* Instance();

    static void QueueLayoutRebuild(OzmirtObject* target);
    static bool TryQueueLayoutRebuild(OzmirtObject* target);
    static void QueueGraphicRebuild(OzmirtObject* target);
    static bool TryQueueGraphicRebuild(OzmirtObject* target);
    static void DequeueRebuild(OzmirtObject* target);
    static bool IsRebuildingLayout();
    static bool IsRebuildingGraphics();

    // The will-render handler.
    static void RunRebuilds(CanvasRebuildQueue* self);
};

void DeclareCanvasRebuildQueue(OzmirtImage* image);
} // namespace VirelEngineUI
