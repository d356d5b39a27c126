#pragma once
// VirelEngine.CullingGroup's own members: Dispose, by which a script frees the group's native
// record, and the finalizer, which reports and frees a group its script never disposed. Both go
// to internal calls that decide everything themselves (a group without a record is nothing to
// free). The record pointer and the visibility handler are declared with the engine callbacks
// (EngineCallbacks.h). Dispose belongs on the main thread; the finalizer runs on the thread that
// drains the collector's finalizer queue, and the native side frees the record on the main
// thread.

#include "Managed/VirelEngine/EngineCallbacks.h"

namespace VirelEngine
{
struct CullingGroupMembers
{
    static void Dispose(CullingGroup* self);
    // Calls the native failure report only while the group still has its record, then the base
    // finalizer, also when the report raised (HandleFinalizer.h).
    static void Finalize(CullingGroup* self);
};
} // namespace VirelEngine
