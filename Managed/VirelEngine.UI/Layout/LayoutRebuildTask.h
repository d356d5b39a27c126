#pragma once
// VirelEngine.UI.LayoutRebuildTask: how an element asks for its layout to be computed again. A
// request climbs from the element to the topmost ancestor still laid out by an enabled group
// driver (each parent on the way must have one) and queues one pooled task for that root with
// CanvasRebuildQueue; with no such parent the element itself is queued, and only when it carries
// an enabled driver. A root already queued is not queued twice: the second task goes straight
// back to the pool. In the queue's Layout phase a task runs four passes over its root's subtree:
// horizontal inputs bottom-up, horizontal driving top-down, vertical inputs, vertical driving.
// An element with no enabled source and no group driver ends the input passes below it; one with
// no enabled driver ends the driving passes below it; on one element self drivers are applied
// before the others. RebuildNow runs the passes at once.
//
// Tasks are equal when they rebuild the same root (reference identity); the root's hash code,
// taken when the task is set up, is only the task's hash. Null or destroyed rects are ignored.
// Main thread only; members run under a managed-call boundary.

#include "Kits/ozmirt/ozmirt.h"

#include <cstdint>

namespace VirelEngine
{
struct RectTransform;
struct Transform;
} // namespace VirelEngine

namespace VirelEngineUI
{
struct LayoutRebuildTask
{
    OzmirtObject header;
    VirelEngine::RectTransform* m_ToRebuild;
    int32_t m_CachedHashFromTransform;

    static inline OzmirtClass* s_Class = nullptr;

    static void RequestLayoutRebuild(VirelEngine::RectTransform* rect);
    static void QueueLayoutRoot(VirelEngine::RectTransform* root);
    static void RebuildNow(VirelEngine::RectTransform* root);
    static void ReapplyDriven(VirelEngine::RectTransform* rect);

    static void Rebuild(LayoutRebuildTask* self, int32_t phase);
    static VirelEngine::Transform* GetRebuildTransform(LayoutRebuildTask* self);
    static void LayoutRebuildDone(LayoutRebuildTask* self);
    static void GraphicRebuildDone(LayoutRebuildTask* self);
    static bool IsDestroyed(LayoutRebuildTask* self);
    static bool Equals(LayoutRebuildTask* self, OzmirtObject* other);
    static int32_t GetHashCode(LayoutRebuildTask* self);
    static OzmirtString* ToString(LayoutRebuildTask* self);
};

void DeclareLayoutRebuildTask(OzmirtImage* image);
} // namespace VirelEngineUI
