#pragma once
// VirelEngine.YieldInstruction, the base of what coroutines yield, and VirelEngine.Coroutine,
// the handle of a running coroutine. The native side fills the handle's first field with its
// coroutine record when it makes the handle; the handle's finalizer releases the record
// ("ReleaseCoroutine"), then runs the base finalizer (HandleFinalizer.h).

#include "Kits/ozmirt/ozmirt.h"

namespace VirelEngine
{
struct YieldInstruction
{
    OzmirtObject header;
    static OzmirtClass* s_Class;
};

// Laid out as YieldInstruction (the header) followed by its own field.
struct Coroutine
{
    OzmirtObject header;
    // The native coroutine record; null when none.
    void* m_Ptr;
    static OzmirtClass* s_Class;
};
} // namespace VirelEngine
