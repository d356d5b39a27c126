/*
 * Gives the coroutine classes their common part: the getter for the awaited value, a Reset that
 * refuses, the finishing step, and the class declaration to which DeclareRoutine then adds
 * MoveNext.
 */
#include "Managed/Game/ScriptRoutine.h"

namespace Bowling
{
OzmirtObject* ScriptRoutine::GetCurrent(ScriptRoutine* self)
{
    return self->current;
}

void ScriptRoutine::Reset(ScriptRoutine*)
{
    ozmirt::RaiseManaged("System", "NotSupportedException", "Specified method is not supported.");
}

bool ScriptRoutine::Finish(ScriptRoutine* self)
{
    self->current = nullptr;
    // No case of TurnScreenPresentation's switch matches -1, so a further step falls to its
    // default and finishes again.
    self->state = -1;
    return false;
}

OzmirtClass* DeclareRoutineClass(OzmirtImage* image, const char* nameSpace, const char* name, int32_t size)
{
    using namespace ozmirt;
    OzmirtClass* systemObject = CorlibClass("System", "Object");
    OzmirtClass* klass = DeclareClass(image, nameSpace, name, systemObject, size);
    if (klass == nullptr)
        return nullptr;
    AddInterface(klass, CorlibClass("System.Collections", "IEnumerator"));
    const uint32_t interfaceMethod = kOzmirtMethodAttrPublic | kOzmirtMethodAttrVirtual;
    AddInstanceMethodTyped<&ScriptRoutine::GetCurrent>(klass, "get_Current", TypeOf(systemObject), {}, interfaceMethod);
    AddInstanceMethod<&ScriptRoutine::Reset>(klass, "Reset", interfaceMethod);
    return klass;
}
} // namespace Bowling
