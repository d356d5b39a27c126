// Finalization: objects of a class with a Finalize method get a collector finalizer when they
// are allocated. The collector only queues a finalizer once the object is unreachable
// (finalize-on-demand); ozmirt_gc_run_finalizers drains the queue on the calling thread, so
// every Finalize runs on an attached thread, under a managed-call boundary.
//
// The finalizers are registered without order. Managed finalization promises no order between
// objects, and the ordered form would never finalize a cycle of finalizable objects, which
// managed code builds freely (a wrapper and the enumerator that refers back to it). What an
// object refers to is still kept alive until its Finalize has run: the collector marks from
// queued objects in a post-pass, switched on at start.
#include "Kits/ozmirt/OzmirtMetadata.h"

#include "Runtime/Core/Log/LogAssert.h"

#include <gc/gc.h>

#include <atomic>
#include <cstdint>

namespace
{
// Starts above a fresh class's 0 so that every class resolves its finalizer on first use.
std::atomic<uint32_t> s_FinalizeGeneration{1};
// Each start and each shutdown of the runtime moves it on.
std::atomic<uintptr_t> s_FinalizerEpoch{0};

thread_local bool t_DrainingFinalizers = false;
thread_local int t_FinalizersRun = 0;

bool IsFinalizeMethod(const OzmirtMethod* method)
{
    return method->name == "Finalize" && method->parameters.empty() && (method->flags & kOzmirtMethodAttrStatic) == 0;
}

OzmirtMethod* OwnFinalizer(OzmirtClass* klass)
{
    for (OzmirtMethod* method : klass->methods)
        if (IsFinalizeMethod(method))
            return method;
    // An instance of a generic class carries the definition's methods.
    if (klass->isInflated && klass->genericDefinition != nullptr)
        return OwnFinalizer(klass->genericDefinition);
    return nullptr;
}

OzmirtMethod* ResolveFinalizer(OzmirtClass* klass)
{
    if (klass->isValueType || klass->rank != 0)
        return nullptr;
    OzmirtClass* object = ozmirt::detail::Corlib().object;
    // System.Object's own Finalize does nothing: a class that only inherits it needs no finalizer.
    for (OzmirtClass* current = klass; current != nullptr && current != object; current = current->parent)
        if (OzmirtMethod* method = OwnFinalizer(current))
            return method;
    return nullptr;
}

void ReportEscapedException(OzmirtObject* exception, OzmirtMethod* finalizer)
{
    if (ozmirt::detail::HasUnhandledExceptionHook())
    {
        ozmirt_invoke_unhandled_exception_hook(exception);
        return;
    }
    OzmirtClass* klass = finalizer->klass;
    ErrorStringMsg("An exception of class %s escaped %s%s%s::Finalize; it is dropped.", exception->klass->name.c_str(),
                   klass->nameSpace.c_str(), klass->nameSpace.empty() ? "" : ".", klass->name.c_str());
}

void RunFinalizer(void* memory, void* epoch)
{
    // Registered under an earlier runtime: its class records are gone.
    if (reinterpret_cast<uintptr_t>(epoch) != s_FinalizerEpoch.load(std::memory_order_acquire))
        return;
    OzmirtObject* object = static_cast<OzmirtObject*>(memory);
    OzmirtMethod* finalizer = ozmirt::detail::FinalizerOf(object->klass);
    if (finalizer == nullptr)
        return;
    ++t_FinalizersRun;
    OzmirtObject* exception = nullptr;
    ozmirt_runtime_invoke(finalizer, object, nullptr, &exception);
    if (exception != nullptr)
        ReportEscapedException(exception, finalizer);
}
} // namespace

namespace ozmirt
{
namespace detail
{
void NoteFinalizeDeclared()
{
    s_FinalizeGeneration.fetch_add(1, std::memory_order_acq_rel);
}

OzmirtMethod* FinalizerOf(OzmirtClass* klass)
{
    if (klass == nullptr)
        return nullptr;
    const uint32_t generation = s_FinalizeGeneration.load(std::memory_order_acquire);
    if (klass->finalizerGeneration.load(std::memory_order_acquire) == generation)
        return klass->finalizer.load(std::memory_order_relaxed);
    OzmirtMethod* finalizer = ResolveFinalizer(klass);
    klass->finalizer.store(finalizer, std::memory_order_relaxed);
    klass->finalizerGeneration.store(generation, std::memory_order_release);
    return finalizer;
}

void RegisterFinalizerIfNeeded(OzmirtObject* object)
{
    if (FinalizerOf(object->klass) == nullptr)
        return;
    void* epoch = reinterpret_cast<void*>(s_FinalizerEpoch.load(std::memory_order_acquire));
    GC_register_finalizer_no_order(object, RunFinalizer, epoch, nullptr, nullptr);
}

void BeginFinalizerEpoch()
{
    s_FinalizerEpoch.fetch_add(1, std::memory_order_acq_rel);
}
} // namespace detail
} // namespace ozmirt

extern "C"
{

    int ozmirt_class_has_finalizer(OzmirtClass* klass)
    {
        return ozmirt::detail::FinalizerOf(klass) != nullptr;
    }

    int ozmirt_gc_has_pending_finalizers(void)
    {
        return GC_should_invoke_finalizers();
    }

    int ozmirt_gc_run_finalizers(void)
    {
        if (ozmirt_thread_current() == nullptr)
        {
            ErrorString("Finalizers run only on a thread attached to the managed runtime; they stay queued.");
            return 0;
        }
        // A Finalize that collects is already inside the drain, which picks up what it queues.
        if (t_DrainingFinalizers)
            return 0;
        t_DrainingFinalizers = true;
        t_FinalizersRun = 0;
        GC_invoke_finalizers();
        const int count = t_FinalizersRun;
        t_DrainingFinalizers = false;
        return count;
    }

} // extern "C"
