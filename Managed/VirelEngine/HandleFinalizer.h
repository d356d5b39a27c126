#pragma once
// The finalizer of a script class that owns a native record (a handle class): the release of
// the record runs inside a protected block, then the base class's finalizer always runs, and an
// exception the release raised is raised again after it. Runs on the thread that drains the
// collector's finalizer queue, under its managed-call boundary.

#include "Kits/ozmirt/ozmirt.h"

namespace VirelEngine
{
// Runs the Finalize that klass inherits (the nearest base class declaring one) on self.
void RunBaseFinalizer(OzmirtObject* self, OzmirtClass* klass);

// release() is the class's release call; klass the class whose finalizer this is.
template <typename Release> void FinalizeHandle(OzmirtObject* self, OzmirtClass* klass, Release release)
{
    // The managed runtime carries its exceptions as C++ exceptions through managed frames: this
    // is the protected block, and the rethrow hands the release's exception on unchanged.
    try
    {
        release();
    }
    catch (...)
    {
        RunBaseFinalizer(self, klass);
        throw;
    }
    RunBaseFinalizer(self, klass);
}
} // namespace VirelEngine
