/*
 * Collects objects whose layout or graphics need rebuilding in two sets and works through them
 * whenever the canvases are about to render. Targets enter through the queue functions, and
 * Instance subscribes RunRebuilds to the canvas event when it makes the single queue. A run cleans
 * both sets, takes the layout set through its phases from the hierarchy's roots downwards, culls
 * the clippers and then takes the graphic set through its own phases. Targets are managed objects
 * reached through the interface calls of CanvasRebuildTarget. Two flags on the queue mark the pass
 * in progress and decide which changes to the sets are refused.
 */
#include "Managed/VirelEngine.UI/CoreGraphics/CanvasRebuildQueue.h"

#include "Kits/ozmirt/OzmirtClassLibrary.h"
#include "Kits/ozmirt/OzmirtDeclare.h"
#include "Managed/VirelEngine.UI/InterfaceCall.h"
#include "Managed/VirelEngine.UI/ListBackedSet.h"
#include "Managed/VirelEngine.UI/Masking/ClipperIndex.h"
#include "Managed/VirelEngine.UI/UIClasses.h"
#include "Managed/VirelEngine/ScriptLogging.h"
#include "Managed/VirelEngine/Transform.h"
#include "Managed/VirelEngine/UIModule.h"

#include <cstddef>

namespace VirelEngineUI
{
namespace
{
const char kGraphicQueuedDuringPass[] = "Trying to add {0} for graphic rebuild while we are already inside a "
                                        "graphic rebuild loop. This is not supported.";
const char kRemovedDuringPass[] =
    "Trying to remove {0} from rebuild list while we are already inside rebuild loop. This is not supported.";

// The class's static data: the instance and the depth comparison of the layout sort.
struct Statics
{
    CanvasRebuildQueue* instance;
    OzmirtObject* sortLayout;
};

Statics& GetStatics()
{
    ozmirt::EnsureClassInitialized(CanvasRebuildQueue::s_Class);
    return *static_cast<Statics*>(ozmirt_class_get_static_data(CanvasRebuildQueue::s_Class));
}

void RaiseNullReference()
{
    ozmirt::RaiseManaged("System", "NullReferenceException", "Object reference not set to an instance of an object.");
}

// Reads the target's class, so the target must not be null; both callers test that first.
bool IsEngineObject(OzmirtObject* target)
{
    return ozmirt_class_is_subclass_of(ozmirt_object_get_class(target), VirelEngine::Object::s_Class, 0) != 0;
}

// The target is not null and, when it is an engine object, not destroyed.
bool IsValid(OzmirtObject* target)
{
    // A target that is not an engine object has no destroyed state to ask about here, so being
    // non-null is enough for it.
    return target != nullptr &&
           (!IsEngineObject(target) || VirelEngine::Object::IsTrue(reinterpret_cast<VirelEngine::Object*>(target)));
}

// Gives the log an object to point at, or null when the target is missing or is not an engine
// object.
VirelEngine::Object* ContextOf(OzmirtObject* target)
{
    return target != nullptr && IsEngineObject(target) ? reinterpret_cast<VirelEngine::Object*>(target) : nullptr;
}

// Logs the refusal with the target's text in place of {0}.
void LogRefused(const char* format, OzmirtObject* target)
{
    OzmirtArray* arguments = ozmirt_array_new(ozmirt::CorlibClass("System", "Object"), 1);
    if (arguments == nullptr)
        return;
    *static_cast<OzmirtObject**>(ozmirt_array_addr(arguments, int32_t(sizeof(OzmirtObject*)), 0)) = target;
    VirelEngine::ScriptLog::ErrorFormat(ContextOf(target), ozmirt_string_new(format), arguments);
}

// Counts the ancestors: a root gives 0, its child 1, its grandchild 2. A null transform also gives
// 0 and so ranks with the roots.
int32_t Depth(VirelEngine::Transform* transform)
{
    int32_t depth = 0;
    if (transform == nullptr)
        return 0;
    for (VirelEngine::Transform* parent = VirelEngine::Transform::GetParent(transform); parent != nullptr;
         parent = VirelEngine::Transform::GetParent(parent))
        ++depth;
    return depth;
}

// Depths 1 and 3 give -2, which puts the first target earlier, so parents are laid out before
// their descendants. Both parent chains are walked again at every comparison.
int32_t CompareByDepth(OzmirtObject* a, OzmirtObject* b)
{
    return Depth(reinterpret_cast<VirelEngine::Transform*>(CanvasRebuildTarget::GetTransform(a))) -
           Depth(reinterpret_cast<VirelEngine::Transform*>(CanvasRebuildTarget::GetTransform(b)));
}

// Wraps the managed CompareByDepth method in a Comparison delegate over the target interface. The
// method is looked up by name, so the string must match the one given in
// DeclareCanvasRebuildQueue.
void InitializeStatics()
{
    Statics* statics = static_cast<Statics*>(ozmirt_class_get_static_data(CanvasRebuildQueue::s_Class));
    OzmirtClass* element = CanvasRebuildTarget::s_Interface;
    OzmirtClass* comparison = ozmirt::MakeGenericType(ozmirt::CorlibClass("System", "Comparison`1"), &element, 1);
    OzmirtMethod* compare =
        ozmirt_class_get_method_by_signature(CanvasRebuildQueue::s_Class, "CompareByDepth",
                                             kOzmirtBindingStatic | kOzmirtBindingNonPublic, nullptr, -1, nullptr);
    statics->sortLayout = comparison != nullptr ? ozmirt::CreateDelegate(comparison, nullptr, compare) : nullptr;
}

// Drops null entries and destroyed targets, which leave with their done operation.
void Clean(ListBackedSet* set, void (*done)(OzmirtObject*))
{
    // Walks downwards so that a removal at i does not disturb the entries still to be checked.
    for (int32_t i = ListBackedSet::GetCount(set) - 1; i >= 0; --i)
    {
        OzmirtObject* target = ListBackedSet::GetItem(set, i);
        if (target == nullptr)
            ListBackedSet::RemoveAt(set, i);
        else if (CanvasRebuildTarget::IsDestroyed(target))
        {
            // The target is out of the set before its done operation runs, so that call does not
            // find it still queued.
            ListBackedSet::RemoveAt(set, i);
            done(target);
        }
    }
}

// One phase over the set; the count is read at every step, so targets added meanwhile are reached.
void RunPhase(ListBackedSet* set, int32_t phase)
{
    // Only the layout set can grow during its own pass. A target added there comes after the sort,
    // so its depth does not decide its place, and it receives only the current and later phases.
    for (int32_t i = 0; i < ListBackedSet::GetCount(set); ++i)
    {
        OzmirtObject* target = ListBackedSet::GetItem(set, i);
        // Checked again at each step, since a rebuild earlier in the pass may have destroyed this
        // target. It is skipped rather than removed, which keeps the indexes steady.
        if (!IsValid(target))
            continue;
        // Catching for each target lets the others continue, and keeps the exception from leaving
        // RunRebuilds with its performing flag still set, which would make later requests be
        // refused.
        OzmirtObject* raised = ozmirt::CatchManaged([&] { CanvasRebuildTarget::Rebuild(target, phase); });
        if (raised == nullptr)
            continue;
        OzmirtObject* context = nullptr;
        // Asking a failing target for its transform can raise as well. That second exception is
        // dropped and the context stays null, so the first one is still reported.
        ozmirt::CatchManaged([&] { context = CanvasRebuildTarget::GetTransform(target); });
        VirelEngine::ScriptLog::ReportException(raised, ContextOf(context));
    }
}

// Every entry gets its done operation, then the set is emptied.
void Finish(ListBackedSet* set, void (*done)(OzmirtObject*))
{
    for (int32_t i = 0; i < ListBackedSet::GetCount(set); ++i)
        done(ListBackedSet::GetItem(set, i));
    ListBackedSet::Clear(set);
}
} // namespace

void CanvasRebuildTarget::Rebuild(OzmirtObject* target, int32_t phase)
{
    // Finds the target's own implementation of the interface method; a target without one is
    // passed over silently.
    if (OzmirtMethod* implementation = InterfaceImplementation(target, s_Rebuild))
    {
        // The argument is passed as the address of its value. An int32_t fits because the phase
        // enum is declared over Int32.
        void* args[] = {&phase};
        ozmirt::CallManaged(implementation, target, args);
    }
}

OzmirtObject* CanvasRebuildTarget::GetTransform(OzmirtObject* target)
{
    OzmirtMethod* implementation = InterfaceImplementation(target, s_GetTransform);
    return implementation != nullptr ? ozmirt::CallManaged(implementation, target, nullptr) : nullptr;
}

void CanvasRebuildTarget::LayoutRebuildDone(OzmirtObject* target)
{
    if (OzmirtMethod* implementation = InterfaceImplementation(target, s_LayoutRebuildDone))
        ozmirt::CallManaged(implementation, target, nullptr);
}

void CanvasRebuildTarget::GraphicRebuildDone(OzmirtObject* target)
{
    if (OzmirtMethod* implementation = InterfaceImplementation(target, s_GraphicRebuildDone))
        ozmirt::CallManaged(implementation, target, nullptr);
}

bool CanvasRebuildTarget::IsDestroyed(OzmirtObject* target)
{
    // Only the low byte of the returned value is taken as the managed bool: 0x101 counts as true
    // and 0x100 as false.
    return (CallInterfaceForValue(target, s_IsDestroyed) & 0xff) != 0;
}

// Builds the queue completely before publishing it. If a set or the delegate cannot be made, the
// static stays null and the next call starts again.
CanvasRebuildQueue* CanvasRebuildQueue::Instance()
{
    Statics& statics = GetStatics();
    if (statics.instance != nullptr)
        return statics.instance;
    CanvasRebuildQueue* queue = reinterpret_cast<CanvasRebuildQueue*>(ozmirt_object_new(s_Class));
    if (queue == nullptr)
        return nullptr;
    queue->m_LayoutRebuildQueue = ListBackedSet::New(CanvasRebuildTarget::s_Interface);
    queue->m_GraphicRebuildQueue = ListBackedSet::New(CanvasRebuildTarget::s_Interface);
    if (queue->m_LayoutRebuildQueue == nullptr || queue->m_GraphicRebuildQueue == nullptr)
        return nullptr;
    // Looked up by name among the private instance methods, so the string must match the name
    // under which RunRebuilds is declared.
    OzmirtMethod* run = ozmirt_class_get_method_by_signature(
        s_Class, "RunRebuilds", kOzmirtBindingInstance | kOzmirtBindingNonPublic, nullptr, -1, nullptr);
    OzmirtObject* handler = ozmirt::CreateDelegate(VirelEngine::Canvas::s_WillRenderCanvasesClass, &queue->header, run);
    if (handler == nullptr)
        return nullptr;
    // Stored before subscribing, so a nested call to Instance would find this queue instead of
    // building and subscribing another. Later calls return early, so the handler is added once.
    statics.instance = queue;
    VirelEngine::Canvas::AddWillRenderCanvases(handler);
    return queue;
}

// Accepted even while the layout pass runs, because RunPhase reads the count at every step. The
// result is false when there is no queue or nothing was added.
bool CanvasRebuildQueue::TryQueueLayoutRebuild(OzmirtObject* target)
{
    CanvasRebuildQueue* queue = Instance();
    return queue != nullptr && ListBackedSet::AddIfAbsent(queue->m_LayoutRebuildQueue, target);
}

void CanvasRebuildQueue::QueueLayoutRebuild(OzmirtObject* target)
{
    TryQueueLayoutRebuild(target);
}

bool CanvasRebuildQueue::TryQueueGraphicRebuild(OzmirtObject* target)
{
    CanvasRebuildQueue* queue = Instance();
    if (queue == nullptr)
        return false;
    // The graphic set must not grow while it is being walked. During the layout pass this flag is
    // still down, so a graphic queued by a layout rebuild is drawn in the same run.
    if (queue->m_PerformingGraphicUpdate)
    {
        LogRefused(kGraphicQueuedDuringPass, target);
        return false;
    }
    return ListBackedSet::AddIfAbsent(queue->m_GraphicRebuildQueue, target);
}

void CanvasRebuildQueue::QueueGraphicRebuild(OzmirtObject* target)
{
    TryQueueGraphicRebuild(target);
}

// Takes the target out of both sets, each under its own flag: during the layout pass the layout
// half is refused with a log entry while the graphic half still goes through, and the reverse
// holds during the graphic pass. Where removal is allowed, the done operation is called whether or
// not the target was queued.
void CanvasRebuildQueue::DequeueRebuild(OzmirtObject* target)
{
    CanvasRebuildQueue* queue = Instance();
    if (queue == nullptr)
        return;
    if (target == nullptr)
    {
        RaiseNullReference();
        return;
    }
    if (queue->m_PerformingLayoutUpdate)
        LogRefused(kRemovedDuringPass, target);
    else
    {
        CanvasRebuildTarget::LayoutRebuildDone(target);
        ListBackedSet::Remove(queue->m_LayoutRebuildQueue, target);
    }
    if (queue->m_PerformingGraphicUpdate)
        LogRefused(kRemovedDuringPass, target);
    else
    {
        CanvasRebuildTarget::GraphicRebuildDone(target);
        ListBackedSet::Remove(queue->m_GraphicRebuildQueue, target);
    }
}

// Asking is enough to create the queue and its event subscription if they do not exist yet.
bool CanvasRebuildQueue::IsRebuildingLayout()
{
    CanvasRebuildQueue* queue = Instance();
    return queue != nullptr && queue->m_PerformingLayoutUpdate;
}

bool CanvasRebuildQueue::IsRebuildingGraphics()
{
    CanvasRebuildQueue* queue = Instance();
    return queue != nullptr && queue->m_PerformingGraphicUpdate;
}

void CanvasRebuildQueue::RunRebuilds(CanvasRebuildQueue* self)
{
    using VirelEngine::UISystemProfilerApi;
    if (!VirelEngine::Events::RequireReceiver(self))
        return;
    // This one sample stays open until the end of the run, so it covers culling and the graphic
    // phases as well as layout.
    UISystemProfilerApi::BeginSample(UISystemProfilerApi::kLayout);
    ListBackedSet* layout = self->m_LayoutRebuildQueue;
    ListBackedSet* graphics = self->m_GraphicRebuildQueue;
    // Both sets are cleaned before either flag goes up, so done operations called from here can
    // still queue or dequeue targets.
    Clean(layout, &CanvasRebuildTarget::LayoutRebuildDone);
    Clean(graphics, &CanvasRebuildTarget::GraphicRebuildDone);

    self->m_PerformingLayoutUpdate = true;
    // Sorted once, ahead of all the layout phases, so each phase visits the targets in the same
    // parent-first order.
    ListBackedSet::SortBy(layout, GetStatics().sortLayout);
    // The whole set goes through one phase before the next begins. The loop steps by one, so the
    // layout phases must keep consecutive values in the enum.
    for (int32_t phase = kRebuildPreLayout; phase <= kRebuildPostLayout; ++phase)
        RunPhase(layout, phase);
    Finish(layout, &CanvasRebuildTarget::LayoutRebuildDone);
    // Lowered only after Finish, so a done operation cannot remove entries while the set is
    // walked. A layout request made from here on waits for the next run, as the layout set is not
    // walked again in this one.
    self->m_PerformingLayoutUpdate = false;

    // Sits between the two flags: layout has finished, and a graphic queued during culling would
    // still be accepted for the pass below.
    ClipperIndex::Cull();

    self->m_PerformingGraphicUpdate = true;
    for (int32_t phase = kRebuildPreRender; phase <= kRebuildLatePreRender; ++phase)
        RunPhase(graphics, phase);
    // Runs with the flag still up, so a done operation that queues a graphic is refused and logged
    // instead of being added to a set about to be cleared.
    Finish(graphics, &CanvasRebuildTarget::GraphicRebuildDone);
    self->m_PerformingGraphicUpdate = false;
    UISystemProfilerApi::EndSample(UISystemProfilerApi::kLayout);
}

void DeclareCanvasRebuildQueue(OzmirtImage* image)
{
    using namespace ozmirt;
    using VirelEngine::Transform;
    // The transform class, the canvas event's delegate class and the generic set must be declared
    // first; otherwise nothing is declared here.
    if (Transform::s_Class == nullptr || VirelEngine::Canvas::s_WillRenderCanvasesClass == nullptr ||
        ListBackedSet::s_Definition == nullptr)
        return;
    OzmirtType* voidType = TypeOf(CorlibClass("System", "Void"));
    OzmirtType* boolType = TypeOf(CorlibClass("System", "Boolean"));
    // The enum and the interface come before the queue class because the method signatures below
    // refer to both.
    OzmirtClass* phase = CanvasRebuildTarget::s_PhaseClass =
        DeclareEnum(image, kNamespace, "RebuildPhase", CorlibClass("System", "Int32"));
    OzmirtClass* target = CanvasRebuildTarget::s_Interface =
        DeclareInterface(image, kNamespace, "ICanvasRebuildTarget");
    if (phase == nullptr || target == nullptr)
        return;
    constexpr uint32_t kInterfaceMethod =
        kOzmirtMethodAttrPublic | kOzmirtMethodAttrAbstract | kOzmirtMethodAttrVirtual;
    // Interface methods have no native body, hence the null pointer. The returned handles are kept
    // because the CanvasRebuildTarget calls use them to find each target's implementation.
    CanvasRebuildTarget::s_Rebuild = AddMethod(target, "Rebuild", voidType, {TypeOf(phase)}, kInterfaceMethod, nullptr);
    CanvasRebuildTarget::s_GetTransform =
        AddMethod(target, "get_rebuildTransform", TypeOf(Transform::s_Class), {}, kInterfaceMethod, nullptr);
    CanvasRebuildTarget::s_LayoutRebuildDone =
        AddMethod(target, "LayoutRebuildDone", voidType, {}, kInterfaceMethod, nullptr);
    CanvasRebuildTarget::s_GraphicRebuildDone =
        AddMethod(target, "GraphicRebuildDone", voidType, {}, kInterfaceMethod, nullptr);
    CanvasRebuildTarget::s_IsDestroyed = AddMethod(target, "IsDestroyed", boolType, {}, kInterfaceMethod, nullptr);

    OzmirtClass* k = CanvasRebuildQueue::s_Class =
        DeclareClass(image, kNamespace, "CanvasRebuildQueue", CorlibClass("System", "Object"),
                     sizeof(CanvasRebuildQueue), kOzmirtTypeAttrPublic | kOzmirtTypeAttrSealed);
    if (k == nullptr)
        return;
    // Both sets hold the interface type, so a target of any class that implements it can be
    // queued.
    OzmirtType* setType = TypeOf(MakeGenericType(ListBackedSet::s_Definition, &target, 1));
    AddField(k, "m_PerformingLayoutUpdate", boolType, offsetof(CanvasRebuildQueue, m_PerformingLayoutUpdate),
             kOzmirtFieldAttrPrivate);
    AddField(k, "m_PerformingGraphicUpdate", boolType, offsetof(CanvasRebuildQueue, m_PerformingGraphicUpdate),
             kOzmirtFieldAttrPrivate);
    AddField(k, "m_LayoutRebuildQueue", setType, offsetof(CanvasRebuildQueue, m_LayoutRebuildQueue),
             kOzmirtFieldAttrPrivate);
    AddField(k, "m_GraphicRebuildQueue", setType, offsetof(CanvasRebuildQueue, m_GraphicRebuildQueue),
             kOzmirtFieldAttrPrivate);
    // Size and offsets follow Statics, so a member added there needs a matching field here.
    SetStaticDataSize(k, int32_t(sizeof(Statics)));
    AddField(k, "s_Instance", TypeOf(k), int32_t(offsetof(Statics, instance)),
             kOzmirtFieldAttrPrivate | kOzmirtFieldAttrStatic);
    AddField(k, "s_SortLayoutFunction", TypeOf(CorlibClass("System", "Object")), int32_t(offsetof(Statics, sortLayout)),
             kOzmirtFieldAttrPrivate | kOzmirtFieldAttrStatic);
    // InitializeStatics finds this method by its name and as a private static, so changing either
    // here breaks the layout sort's delegate.
    AddStaticMethodTyped<&CompareByDepth>(k, "CompareByDepth", TypeOf(CorlibClass("System", "Int32")),
                                          {TypeOf(target), TypeOf(target)}, kOzmirtMethodAttrPrivate);
    AddStaticMethod<&InitializeStatics>(k, ".cctor", kOzmirtMethodAttrPrivate);
    // Instance looks this one up as a private instance method to build the canvas event handler.
    AddInstanceMethodTyped<&CanvasRebuildQueue::RunRebuilds>(k, "RunRebuilds", voidType, {}, kOzmirtMethodAttrPrivate);
    // The parameter is declared as the interface, which tells managed callers what may be queued
    // where C++ takes a plain OzmirtObject pointer.
    AddStaticMethodTyped<&CanvasRebuildQueue::QueueLayoutRebuild>(k, "QueueLayoutRebuild", voidType, {TypeOf(target)});
    AddStaticMethodTyped<&CanvasRebuildQueue::TryQueueLayoutRebuild>(k, "TryQueueLayoutRebuild", boolType,
                                                                     {TypeOf(target)});
    AddStaticMethodTyped<&CanvasRebuildQueue::QueueGraphicRebuild>(k, "QueueGraphicRebuild", voidType,
                                                                   {TypeOf(target)});
    AddStaticMethodTyped<&CanvasRebuildQueue::TryQueueGraphicRebuild>(k, "TryQueueGraphicRebuild", boolType,
                                                                      {TypeOf(target)});
    AddStaticMethodTyped<&CanvasRebuildQueue::DequeueRebuild>(k, "DequeueRebuild", voidType, {TypeOf(target)});
    AddStaticMethod<&CanvasRebuildQueue::IsRebuildingLayout>(k, "IsRebuildingLayout");
    AddStaticMethod<&CanvasRebuildQueue::IsRebuildingGraphics>(k, "IsRebuildingGraphics");
}
} // namespace VirelEngineUI
