#pragma once
// The game's coroutines: enumerator objects (System.Collections.IEnumerator) that the engine's
// scheduler steps. A routine struct derives from ScriptRoutine; its MoveNext does the step for
// `state`, sets `current` to what the scheduler waits for (null: the next frame) and answers
// whether the routine goes on. Reset raises NotSupportedException, as compiled iterators do.
// Main thread only.

#include "Kits/ozmirt/OzmirtDeclare.h"

#include <cstdint>

namespace Bowling
{
struct ScriptRoutine
{
    OzmirtObject header;
    OzmirtObject* current;
    int32_t state;

    static OzmirtObject* GetCurrent(ScriptRoutine* self);
    static void Reset(ScriptRoutine* self);
    // Finishes the routine: nothing to wait for, and MoveNext answers false from now on.
    static bool Finish(ScriptRoutine* self);
};

// The enumerator class `name` of instance size `size`, without its MoveNext; null when refused.
OzmirtClass* DeclareRoutineClass(OzmirtImage* image, const char* nameSpace, const char* name, int32_t size);

// The routine class with MoveNext (bool (T*)).
template <auto MoveNext>
OzmirtClass* DeclareRoutine(OzmirtImage* image, const char* nameSpace, const char* name, int32_t size)
{
    OzmirtClass* klass = DeclareRoutineClass(image, nameSpace, name, size);
    if (klass != nullptr)
        ozmirt::AddInstanceMethod<MoveNext>(klass, "MoveNext", kOzmirtMethodAttrPublic | kOzmirtMethodAttrVirtual);
    return klass;
}

// A new routine of the class (its fields zero), or null.
template <typename T> T* NewRoutine(OzmirtClass* klass)
{
    return klass != nullptr ? reinterpret_cast<T*>(ozmirt_object_new(klass)) : nullptr;
}
} // namespace Bowling
