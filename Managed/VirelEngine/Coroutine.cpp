/*
 * Declares the base class of yieldable objects and the coroutine handle derived from it, and
 * supplies the base's constructor and the handle's finalizer. The base has to be declared first,
 * because its class pointer is the parent passed when the handle is declared. Both pointers stay
 * in statics, where the finalizer and later areas read them.
 */
#include "Managed/VirelEngine/Coroutine.h"

#include "Kits/ozmirt/OzmirtDeclare.h"
#include "Managed/VirelEngine/CoreModule.h"
#include "Managed/VirelEngine/HandleFinalizer.h"
#include "Managed/VirelEngine/InternalCall.h"

#include <cstddef>

namespace VirelEngine
{
namespace
{
const InternalCall<void(Coroutine*)> s_ReleaseCoroutine("VirelEngine.Coroutine::ReleaseCoroutine()");

// Runs only the system object's constructor.
void ConstructYieldInstruction(YieldInstruction*) {}

void FinalizeCoroutine(Coroutine* self)
{
    FinalizeHandle(&self->header, Coroutine::s_Class, [self] { s_ReleaseCoroutine(self); });
}
} // namespace

OzmirtClass* YieldInstruction::s_Class = nullptr;
OzmirtClass* Coroutine::s_Class = nullptr;
} // namespace VirelEngine

void DeclareCoroutineClasses(OzmirtImage* image)
{
    using namespace ozmirt;
    using VirelEngine::Coroutine;
    using VirelEngine::YieldInstruction;
    YieldInstruction::s_Class = DeclareClass(image, "VirelEngine", "YieldInstruction", CorlibClass("System", "Object"),
                                             sizeof(YieldInstruction));
    AddInstanceMethod<&VirelEngine::ConstructYieldInstruction>(YieldInstruction::s_Class, ".ctor");
    // No constructor is added for this class here, only its field and finalizer.
    Coroutine::s_Class = DeclareClass(image, "VirelEngine", "Coroutine", YieldInstruction::s_Class, sizeof(Coroutine),
                                      kOzmirtTypeAttrPublic | kOzmirtTypeAttrSealed);
    // The offset is taken from the native struct, so the managed field and the C++ member are the
    // same memory.
    AddField(Coroutine::s_Class, "m_Ptr", TypeOf(CorlibClass("System", "IntPtr")), offsetof(Coroutine, m_Ptr),
             kOzmirtFieldAttrPrivate);
    AddInstanceMethod<&VirelEngine::FinalizeCoroutine>(Coroutine::s_Class, "Finalize",
                                                       kOzmirtMethodAttrFamily | kOzmirtMethodAttrVirtual);
}
