// VirelEngine.VirelSynchronizationContext: the main thread's synchronisation context with its
// queue of work requests, which the frame drains on the main thread (ExecuteTasks, called by
// the player loop by name, as InitializeSynchronizationContext is once the scripts are loaded).
// The context posts nothing itself: work posted through it runs as the class library's base
// context runs it. The queue is guarded by the monitor of the queue object; the drain holds it
// while the callbacks run, so items they add run in the same pass, and it lets go of it also
// when a callback throws (the exception goes on to the caller, the rest stays queued).
#include "Kits/ozmirt/OzmirtClassLibrary.h"
#include "Kits/ozmirt/OzmirtDeclare.h"
#include "Managed/VirelEngine/CoreModule.h"

#include <cstddef>

namespace VirelEngine
{
namespace
{
constexpr int32_t kInitialQueueCapacity = 20;

struct WorkRequest
{
    OzmirtObject* m_DelegateCallback; // System.Threading.SendOrPostCallback
    OzmirtObject* m_DelegateState;
    OzmirtObject* m_WaitHandle; // System.Threading.ManualResetEvent, or null
    static OzmirtClass* s_Class;
};
OzmirtClass* WorkRequest::s_Class = nullptr;

struct VirelSynchronizationContext
{
    OzmirtObject header;
    OzmirtObject* m_AsyncWorkQueue; // Queue<WorkRequest>
    int32_t m_MainThreadID;
    static OzmirtClass* s_Class;
};
OzmirtClass* VirelSynchronizationContext::s_Class = nullptr;

void InvokeWorkRequest(WorkRequest* self)
{
    void* args[] = {self->m_DelegateState};
    ozmirt::InvokeDelegate(self->m_DelegateCallback, args);
    if (self->m_WaitHandle != nullptr)
        ozmirt::ManualResetEventSet(self->m_WaitHandle);
}

void ConstructContext(VirelSynchronizationContext* self)
{
    self->m_AsyncWorkQueue = ozmirt::QueueNew(WorkRequest::s_Class, kInitialQueueCapacity);
    self->m_MainThreadID = ozmirt::CurrentManagedThreadId();
    ozmirt::CallManaged(ozmirt_class_get_constructor(ozmirt::SynchronizationContextClass(),
                                                     kOzmirtBindingInstance | kOzmirtBindingPublic, nullptr, 0),
                        self, nullptr);
}

void Exec(VirelSynchronizationContext* self)
{
    OzmirtObject* queue = self->m_AsyncWorkQueue;
    ozmirt::MonitorEnter(queue);
    try
    {
        WorkRequest request;
        while (ozmirt::QueueTryDequeue(queue, &request))
            InvokeWorkRequest(&request);
    }
    catch (...)
    {
        // The managed runtime carries a script's exception as a C++ exception: the lock is let
        // go and the exception goes on unchanged.
        ozmirt::MonitorExit(queue);
        throw;
    }
    ozmirt::MonitorExit(queue);
}

void InitializeSynchronizationContext()
{
    if (ozmirt::GetCurrentSynchronizationContext() != nullptr)
        return;
    OzmirtObject* context = ozmirt_object_new(VirelSynchronizationContext::s_Class);
    if (context == nullptr)
        return;
    ConstructContext(reinterpret_cast<VirelSynchronizationContext*>(context));
    ozmirt::SetSynchronizationContext(context);
}

void ExecuteTasks()
{
    OzmirtObject* context = ozmirt::GetCurrentSynchronizationContext();
    if (context != nullptr && ozmirt_object_get_class(context) == VirelSynchronizationContext::s_Class)
        Exec(reinterpret_cast<VirelSynchronizationContext*>(context));
}
} // namespace
} // namespace VirelEngine

void DeclareSynchronizationContextClasses(OzmirtImage* image)
{
    using namespace ozmirt;
    using namespace VirelEngine;
    OzmirtClass* systemObject = CorlibClass("System", "Object");
    WorkRequest::s_Class = DeclareValueType(image, "VirelEngine", "WorkRequest", int32_t(sizeof(WorkRequest)), nullptr);
    OzmirtClass* request = WorkRequest::s_Class;
    OzmirtClass* base = SynchronizationContextClass();
    if (request == nullptr || base == nullptr)
        return;
    const int32_t header = kOzmirtObjectHeaderSize;
    AddField(request, "m_DelegateCallback", TypeOf(SendOrPostCallbackClass()),
             header + int32_t(offsetof(WorkRequest, m_DelegateCallback)), kOzmirtFieldAttrPrivate);
    AddField(request, "m_DelegateState", TypeOf(systemObject), header + int32_t(offsetof(WorkRequest, m_DelegateState)),
             kOzmirtFieldAttrPrivate);
    AddField(request, "m_WaitHandle", TypeOf(CorlibClass("System.Threading", "ManualResetEvent")),
             header + int32_t(offsetof(WorkRequest, m_WaitHandle)), kOzmirtFieldAttrPrivate);
    AddInstanceMethod<&InvokeWorkRequest>(request, "Invoke");

    VirelSynchronizationContext::s_Class =
        DeclareClass(image, "VirelEngine", "VirelSynchronizationContext", base, sizeof(VirelSynchronizationContext),
                     kOzmirtTypeAttrPublic | kOzmirtTypeAttrSealed);
    OzmirtClass* context = VirelSynchronizationContext::s_Class;
    if (context == nullptr)
        return;
    OzmirtClass* queue = QueueClassOf(request);
    AddField(context, "m_AsyncWorkQueue", TypeOf(queue != nullptr ? queue : systemObject),
             offsetof(VirelSynchronizationContext, m_AsyncWorkQueue), kOzmirtFieldAttrPrivate);
    AddField(context, "m_MainThreadID", TypeOf(CorlibClass("System", "Int32")),
             offsetof(VirelSynchronizationContext, m_MainThreadID), kOzmirtFieldAttrPrivate);
    AddInstanceMethod<&ConstructContext>(context, ".ctor", kOzmirtMethodAttrPrivate);
    AddInstanceMethod<&Exec>(context, "Exec", kOzmirtMethodAttrPrivate);
    AddStaticMethod<&InitializeSynchronizationContext>(context, "InitializeSynchronizationContext",
                                                       kOzmirtMethodAttrAssembly);
    AddStaticMethod<&ExecuteTasks>(context, "ExecuteTasks", kOzmirtMethodAttrAssembly);
}
