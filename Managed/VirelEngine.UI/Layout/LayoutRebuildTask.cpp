/*
 * Turns requests for a new layout into pooled tasks and runs the layout passes over a subtree.
 * RequestLayoutRebuild picks the root, and QueueLayoutRoot fills a task for it and hands it to
 * CanvasRebuildQueue. Rebuild then does the work through the operations of LayoutSource and
 * LayoutDriver, and LayoutRebuildDone ends the cycle. The task pool and the set of queued roots
 * are shared by all of these and live in the class's static data. A root stays in that set from
 * being queued until LayoutRebuildDone, and meanwhile further requests for it are dropped.
 */
#include "Managed/VirelEngine.UI/Layout/LayoutRebuildTask.h"

#include "Kits/ozmirt/OzmirtClassLibrary.h"
#include "Kits/ozmirt/OzmirtDeclare.h"
#include "Managed/VirelEngine.UI/CoreGraphics/CanvasRebuildQueue.h"
#include "Managed/VirelEngine.UI/Layout/LayoutQuery.h"
#include "Managed/VirelEngine.UI/ListBackedSet.h"
#include "Managed/VirelEngine.UI/RecyclingPool.h"
#include "Managed/VirelEngine.UI/UIClasses.h"
#include "Managed/VirelEngine/EngineEventTyped.h"
#include "Managed/VirelEngine/RectTransform.h"
#include "Managed/VirelEngine/SceneObjects.h"
#include "Managed/VirelEngine/Transform.h"

#include <cstddef>

namespace VirelEngineUI
{
using VirelEngine::Component;
using VirelEngine::RectTransform;
using VirelEngine::Transform;
using VirelEngine::Events::ManagedList;

namespace
{
// The class's static data: the pool of tasks and the roots whose task is queued now.
struct Statics
{
    // Every task taken from here has to come back through GiveBackTask, which also clears it.
    RecyclingPool* pool;
    // Grows only in QueueLayoutRoot, once the queue has accepted the task, and shrinks only in
    // LayoutRebuildDone.
    ListBackedSet* queuedRoots;
};

Statics& GetStatics()
{
    // Initialization runs InitializeStatics on first use, so the pool and the set exist before a
    // caller reads them.
    ozmirt::EnsureClassInitialized(LayoutRebuildTask::s_Class);
    return *static_cast<Statics*>(ozmirt_class_get_static_data(LayoutRebuildTask::s_Class));
}

// The address of the first element, just past the array header. Callers fetch it anew for each
// access instead of keeping it, since a list that grows may replace its array. Indices are not
// checked here and must stay below the list's size.
OzmirtObject** Slots(ManagedList* list)
{
    return reinterpret_cast<OzmirtObject**>(reinterpret_cast<char*>(list->items) + kOzmirtArrayHeaderSize);
}

// The pool is keyed by Component whichever interface the list is later filled for, so taking and
// giving back must name the same class. Callers treat null as a reason to give up quietly.
ManagedList* TakeList()
{
    return PooledLists::Take(Component::s_Class);
}

void GiveBackList(ManagedList* list)
{
    PooledLists::GiveBack(Component::s_Class, list);
}

// The parent when it is a rect transform, else null.
RectTransform* ParentRect(Transform* transform)
{
    Transform* parent = Transform::GetParent(transform);
    // The class test is what makes the downcast below valid, as a parent may be a plain Transform.
    if (parent == nullptr ||
        !ozmirt_class_is_subclass_of(ozmirt_object_get_class(&parent->header), RectTransform::s_Class, 0))
        return nullptr;
    return static_cast<RectTransform*>(parent);
}

// Null for a child that is not a rect transform; the passes hand that null straight to themselves
// and stop at their first check.
RectTransform* ChildRect(Transform* transform, int32_t index)
{
    Transform* child = Transform::GetChild(transform, index);
    if (child == nullptr ||
        !ozmirt_class_is_subclass_of(ozmirt_object_get_class(&child->header), RectTransform::s_Class, 0))
        return nullptr;
    return static_cast<RectTransform*>(child);
}

bool HasGameObject(RectTransform* rect)
{
    return VirelEngine::Object::IsTrue(Component::GetGameObject(rect));
}

// Stricter than the negation of IsDisabledBehaviour: a component that is no behaviour at all fails
// here, yet survives StripDisabledBehaviours. Such a driver therefore cannot qualify a root, but
// it does take part in the passes.
bool IsEnabledBehaviour(OzmirtObject* component)
{
    return component != nullptr &&
           ozmirt_class_is_subclass_of(ozmirt_object_get_class(component), VirelEngine::Behaviour::s_Class, 0) &&
           !IsDisabledBehaviour(component);
}

bool AnyEnabledBehaviour(ManagedList* list)
{
    for (int32_t i = 0; i < list->size; ++i)
        if (IsEnabledBehaviour(Slots(list)[i]))
            return true;
    return false;
}

void StripDisabledBehaviours(ManagedList* list)
{
    // Runs backwards because a removal moves the later entries down; a forward loop would skip the
    // entry after each one removed.
    for (int32_t i = list->size - 1; i >= 0; --i)
        if (IsDisabledBehaviour(Slots(list)[i]))
            VirelEngine::Events::ManagedListRemoveAt(list, i);
}

bool IsValidDriver(RectTransform* root, ManagedList* list)
{
    if (!IsLiveRect(root) || !HasGameObject(root))
        return false;
    // The caller's list is only scratch space here, and whatever it held before is lost.
    FillLayoutComponents(root, LayoutDriver::s_Interface, list);
    return AnyEnabledBehaviour(list);
}

bool Implements(OzmirtObject* component, OzmirtClass* interfaceClass)
{
    return ozmirt_class_is_subclass_of(ozmirt_object_get_class(component), interfaceClass, 1) != 0;
}

// Children before parents: a parent's hints depend on its children's.
void CalculatePass(RectTransform* rect, OzmirtMethod* operation)
{
    // Also ends the recursion for children that ChildRect answered with null.
    if (!IsLiveRect(rect))
        return;
    ManagedList* sources = TakeList();
    if (sources == nullptr)
        return;
    FillLayoutComponents(rect, LayoutSource::s_Interface, sources);
    StripDisabledBehaviours(sources);
    if (sources->size == 0)
    {
        // Without sources only a group driver, enabled or not, leads the pass further down.
        FillLayoutComponents(rect, LayoutDriver::s_GroupInterface, sources);
        const bool grouped = sources->size > 0;
        // The list now holds group drivers found by the probe, not sources. Left in, they would
        // receive an input operation in the last loop, which throws for a component that does not
        // implement ILayoutSource.
        ClearPooledList(sources);
        if (!grouped)
        {
            GiveBackList(sources);
            return;
        }
    }
    // Each level of the recursion takes a list of its own, so this element's sources are still
    // intact when its children are done.
    for (int32_t i = 0; i < Transform::GetChildCount(rect); ++i)
        CalculatePass(ChildRect(rect, i), operation);
    for (int32_t i = 0; i < sources->size; ++i)
        CallLayoutOperation(Slots(sources)[i], operation);
    GiveBackList(sources);
}

// Parents before children: children are sized from their parents.
void DrivePass(RectTransform* rect, OzmirtMethod* operation)
{
    if (!IsLiveRect(rect))
        return;
    ManagedList* drivers = TakeList();
    if (drivers == nullptr)
        return;
    FillLayoutComponents(rect, LayoutDriver::s_Interface, drivers);
    StripDisabledBehaviours(drivers);
    if (drivers->size > 0)
    {
        // A self driver changes the size of this very rect, and a group driver divides that size
        // among the children. In the opposite order the children would be placed from the old
        // size.
        for (int32_t i = 0; i < drivers->size; ++i)
            if (Implements(Slots(drivers)[i], LayoutDriver::s_SelfInterface))
                CallLayoutOperation(Slots(drivers)[i], operation);
        for (int32_t i = 0; i < drivers->size; ++i)
            if (!Implements(Slots(drivers)[i], LayoutDriver::s_SelfInterface))
                CallLayoutOperation(Slots(drivers)[i], operation);
        for (int32_t i = 0; i < Transform::GetChildCount(rect); ++i)
            DrivePass(ChildRect(rect, i), operation);
    }
    GiveBackList(drivers);
}

LayoutRebuildTask* TakeTask(RectTransform* root)
{
    LayoutRebuildTask* task = reinterpret_cast<LayoutRebuildTask*>(RecyclingPool::Take(GetStatics().pool));
    if (task != nullptr)
    {
        task->m_ToRebuild = root;
        // Taken once while the root is alive, so the task's hash stays the same for as long as it
        // is in use, even if the root is destroyed meanwhile.
        task->m_CachedHashFromTransform = VirelEngine::Object::GetHashCode(root);
    }
    return task;
}

// Giving back runs ClearTask, so anything needed from the task has to be read before this call.
void GiveBackTask(LayoutRebuildTask* task)
{
    RecyclingPool::GiveBack(GetStatics().pool, &task->header);
}

// The pool's give-back action: a pooled task rebuilds nothing.
void ClearTask(LayoutRebuildTask* task)
{
    // Dropping the reference also keeps an idle task from holding on to its former root.
    task->m_ToRebuild = nullptr;
    task->m_CachedHashFromTransform = 0;
}

// Runs as the class's .cctor. It fetches the static data directly, since GetStatics would ask for
// the initialization that is already under way.
void InitializeStatics()
{
    using namespace ozmirt;
    Statics* statics = static_cast<Statics*>(ozmirt_class_get_static_data(LayoutRebuildTask::s_Class));
    OzmirtClass* taskClass = LayoutRebuildTask::s_Class;
    // Found by name and binding, so both must match the declaration in DeclareLayoutRebuildTask:
    // private there, non-public here. The same holds for ReapplyDriven below, which is public.
    OzmirtMethod* clear = ozmirt_class_get_method_by_signature(
        taskClass, "ClearTask", kOzmirtBindingStatic | kOzmirtBindingNonPublic, nullptr, -1, nullptr);
    OzmirtObject* onGiveBack = CreateDelegate(VirelEngine::Events::ListenerDelegateOver(&taskClass, 1), nullptr, clear);
    statics->pool = RecyclingPool::New(taskClass, nullptr, onGiveBack);
    statics->queuedRoots = ListBackedSet::New(RectTransform::s_Class);
    OzmirtMethod* reapply = ozmirt_class_get_method_by_signature(
        taskClass, "ReapplyDriven", kOzmirtBindingStatic | kOzmirtBindingPublic, nullptr, -1, nullptr);
    if (VirelEngine::RectTransformMembers::s_ReapplyDrivenPropertiesClass != nullptr)
        VirelEngine::RectTransformMembers::AddReapplyDrivenProperties(
            CreateDelegate(VirelEngine::RectTransformMembers::s_ReapplyDrivenPropertiesClass, nullptr, reapply));
}
} // namespace

// Climbs while each parent carries an enabled group driver and remembers the last one that did.
// With groups B and C above the rect, then a plain parent D, then a group E, the root is C: the
// climb ends at D and E is never looked at.
void LayoutRebuildTask::RequestLayoutRebuild(RectTransform* rect)
{
    if (!IsLiveRect(rect) || !HasGameObject(rect))
        return;
    ManagedList* list = TakeList();
    if (list == nullptr)
        return;
    RectTransform* root = rect;
    RectTransform* candidate = ParentRect(rect);
    while (candidate != nullptr && IsLiveRect(candidate) && HasGameObject(candidate))
    {
        FillLayoutComponents(candidate, LayoutDriver::s_GroupInterface, list);
        const bool qualified = AnyEnabledBehaviour(list);
        if (qualified)
            root = candidate;
        candidate = ParentRect(candidate);
        if (!qualified)
            break;
    }
    // A root other than the rect was chosen for its enabled group driver and needs no further
    // test. Only the rect itself still has to prove that it carries a driver.
    if (root != rect)
        QueueLayoutRoot(root);
    else if (IsValidDriver(rect, list))
        QueueLayoutRoot(rect);
    GiveBackList(list);
}

void LayoutRebuildTask::QueueLayoutRoot(RectTransform* root)
{
    if (!IsLiveRect(root))
        return;
    Statics& statics = GetStatics();
    LayoutRebuildTask* task = TakeTask(root);
    if (task == nullptr)
        return;
    // One task per root: an equal task is already waiting when its root is listed.
    if (ListBackedSet::Contains(statics.queuedRoots, &root->header) ||
        !CanvasRebuildQueue::TryQueueLayoutRebuild(&task->header))
    {
        GiveBackTask(task);
        return;
    }
    // Listed only after the queue has accepted the task. A refused root left in the set would have
    // no task to take it out again, and every later request for it would be dropped.
    ListBackedSet::Add(statics.queuedRoots, &root->header);
}

// Bypasses both the queue and the set of queued roots. The task is given back directly rather than
// through LayoutRebuildDone, which would unlist a root whose queued task is still waiting. Such a
// task still runs later.
void LayoutRebuildTask::RebuildNow(RectTransform* root)
{
    if (!IsLiveRect(root))
        return;
    LayoutRebuildTask* task = TakeTask(root);
    if (task == nullptr)
        return;
    Rebuild(task, kRebuildLayout);
    GiveBackTask(task);
}

// Target of the delegate that InitializeStatics registers with RectTransform, found there by its
// name.
void LayoutRebuildTask::ReapplyDriven(RectTransform* rect)
{
    RequestLayoutRebuild(rect);
}

void LayoutRebuildTask::Rebuild(LayoutRebuildTask* self, int32_t phase)
{
    if (!VirelEngine::Events::RequireReceiver(self) || phase != kRebuildLayout)
        return;
    RectTransform* root = self->m_ToRebuild;
    // Widths are settled before any vertical input is computed, because a height may depend on the
    // width, as with wrapped text. Each driving pass likewise needs the inputs of its own axis
    // first.
    CalculatePass(root, LayoutSource::s_ComputeHorizontalInputs);
    DrivePass(root, LayoutDriver::s_ApplyHorizontalLayout);
    CalculatePass(root, LayoutSource::s_ComputeVerticalInputs);
    DrivePass(root, LayoutDriver::s_ApplyVerticalLayout);
}

Transform* LayoutRebuildTask::GetRebuildTransform(LayoutRebuildTask* self)
{
    return VirelEngine::Events::RequireReceiver(self) ? self->m_ToRebuild : nullptr;
}

void LayoutRebuildTask::LayoutRebuildDone(LayoutRebuildTask* self)
{
    if (!VirelEngine::Events::RequireReceiver(self))
        return;
    // Must come before the give-back, which clears m_ToRebuild. The test is for a null pointer and
    // not for a live rect, so a destroyed root leaves the set as well.
    if (self->m_ToRebuild != nullptr)
        ListBackedSet::Remove(GetStatics().queuedRoots, &self->m_ToRebuild->header);
    GiveBackTask(self);
}

// Nothing to do, as a task works only in the Layout phase.
void LayoutRebuildTask::GraphicRebuildDone(LayoutRebuildTask*) {}

bool LayoutRebuildTask::IsDestroyed(LayoutRebuildTask* self)
{
    return VirelEngine::Events::RequireReceiver(self) && !IsLiveRect(self->m_ToRebuild);
}

// Compares exact classes, which is enough because the class is declared sealed.
bool LayoutRebuildTask::Equals(LayoutRebuildTask* self, OzmirtObject* other)
{
    if (!VirelEngine::Events::RequireReceiver(self) || other == nullptr || ozmirt_object_get_class(other) != s_Class)
        return false;
    return reinterpret_cast<LayoutRebuildTask*>(other)->m_ToRebuild == self->m_ToRebuild;
}

int32_t LayoutRebuildTask::GetHashCode(LayoutRebuildTask* self)
{
    return VirelEngine::Events::RequireReceiver(self) ? self->m_CachedHashFromTransform : 0;
}

OzmirtString* LayoutRebuildTask::ToString(LayoutRebuildTask* self)
{
    if (!VirelEngine::Events::RequireReceiver(self))
        return nullptr;
    OzmirtArray* arguments = ozmirt_array_new(ozmirt::CorlibClass("System", "Object"), 1);
    if (arguments == nullptr)
        return nullptr;
    *static_cast<OzmirtObject**>(ozmirt_array_addr(arguments, int32_t(sizeof(OzmirtObject*)), 0)) =
        self->m_ToRebuild != nullptr ? &self->m_ToRebuild->header : nullptr;
    return ozmirt::FormatString(ozmirt_string_new("(Layout Rebuilder for) {0}"), arguments);
}

// Needs the rebuild target interface, the layout contracts and the recycling pool declared first;
// otherwise it returns and leaves s_Class null.
void DeclareLayoutRebuildTask(OzmirtImage* image)
{
    using namespace ozmirt;
    if (CanvasRebuildTarget::s_Interface == nullptr || LayoutSource::s_Interface == nullptr ||
        RecyclingPool::s_Definition == nullptr)
        return;
    OzmirtClass* k = LayoutRebuildTask::s_Class =
        DeclareClass(image, kNamespace, "LayoutRebuildTask", CorlibClass("System", "Object"), sizeof(LayoutRebuildTask),
                     kOzmirtTypeAttrPublic | kOzmirtTypeAttrSealed);
    if (k == nullptr)
        return;
    AddInterface(k, CanvasRebuildTarget::s_Interface);
    AddField(k, "m_ToRebuild", TypeOf(RectTransform::s_Class), offsetof(LayoutRebuildTask, m_ToRebuild),
             kOzmirtFieldAttrPrivate);
    AddField(k, "m_CachedHashFromTransform", TypeOf(CorlibClass("System", "Int32")),
             offsetof(LayoutRebuildTask, m_CachedHashFromTransform), kOzmirtFieldAttrPrivate);
    // The static block is the native Statics struct, and the two static fields below describe it
    // by offset, so struct and declarations have to change together.
    SetStaticDataSize(k, int32_t(sizeof(Statics)));
    AddField(k, "s_Rebuilders", TypeOf(CorlibClass("System", "Object")), int32_t(offsetof(Statics, pool)),
             kOzmirtFieldAttrPrivate | kOzmirtFieldAttrStatic);
    AddField(k, "s_QueuedRoots", TypeOf(CorlibClass("System", "Object")), int32_t(offsetof(Statics, queuedRoots)),
             kOzmirtFieldAttrPrivate | kOzmirtFieldAttrStatic);
    AddStaticMethod<&InitializeStatics>(k, ".cctor", kOzmirtMethodAttrPrivate);
    AddStaticMethod<&ClearTask>(k, "ClearTask", kOzmirtMethodAttrPrivate);

    const uint32_t kImplementation = kOzmirtMethodAttrPublic | kOzmirtMethodAttrVirtual;
    OzmirtType* voidType = TypeOf(CorlibClass("System", "Void"));
    AddStaticMethod<&LayoutRebuildTask::RequestLayoutRebuild>(k, "RequestLayoutRebuild");
    AddStaticMethod<&LayoutRebuildTask::QueueLayoutRoot>(k, "QueueLayoutRoot");
    AddStaticMethod<&LayoutRebuildTask::RebuildNow>(k, "RebuildNow");
    AddStaticMethod<&LayoutRebuildTask::ReapplyDriven>(k, "ReapplyDriven");
    // The signature is spelled out because the native parameter is a plain int32_t while the
    // managed one is the phase type.
    AddInstanceMethodTyped<&LayoutRebuildTask::Rebuild>(k, "Rebuild", voidType,
                                                        {TypeOf(CanvasRebuildTarget::s_PhaseClass)}, kImplementation);
    AddInstanceMethod<&LayoutRebuildTask::GetRebuildTransform>(k, "get_rebuildTransform", kImplementation);
    AddInstanceMethod<&LayoutRebuildTask::LayoutRebuildDone>(k, "LayoutRebuildDone", kImplementation);
    AddInstanceMethod<&LayoutRebuildTask::GraphicRebuildDone>(k, "GraphicRebuildDone", kImplementation);
    AddInstanceMethod<&LayoutRebuildTask::IsDestroyed>(k, "IsDestroyed", kImplementation);
    AddInstanceMethodTyped<&LayoutRebuildTask::Equals>(k, "Equals", TypeOf(CorlibClass("System", "Boolean")),
                                                       {TypeOf(CorlibClass("System", "Object"))}, kImplementation);
    AddInstanceMethod<&LayoutRebuildTask::GetHashCode>(k, "GetHashCode", kImplementation);
    AddInstanceMethod<&LayoutRebuildTask::ToString>(k, "ToString", kImplementation);
}
} // namespace VirelEngineUI
