/*
 * Collects objects into one list per kind, then registers them and runs their after-load calls
 * from those lists. The expected order is Add, RegisterAll, then one of the AwakeFromLoad methods,
 * because CallAfterLoad skips an item whose id does not resolve to its object. Processing reorders
 * some lists but removes nothing, so a second pass without Clear would call the same objects
 * again.
 */
#include "Runtime/Persistent/LoadQueues.h"

#include <algorithm>

PostLoadQueue::PostLoadQueue(MemoryLabel label) : m_Classes(PostLoadKindClasses::Find())
{
    for (dynamic_array<PostLoadQueueItem>& kind : m_Kinds)
    {
        // The array members are default-constructed, so the label can reach them only here, by
        // swapping each with an empty array made with it.
        dynamic_array<PostLoadQueueItem> labelled(label);
        kind.swap(labelled);
    }
}

PostLoadQueue::~PostLoadQueue() = default;

void PostLoadQueue::Reserve(size_t count)
{
    // How the objects will spread over the kinds is not known yet, so each list gets room for the
    // full count on top of what it holds.
    for (int32_t kind = 1; kind < kPostLoadKindCount; ++kind)
        m_Kinds[kind].reserve(m_Kinds[kind].size() + count);
}

void PostLoadQueue::Add(Object* object)
{
    if (object == nullptr)
        return;
    PostLoadQueueItem item;
    item.object = object;
    // Id and type are copied while the object is known to exist; later steps use the id to find
    // out whether it still does.
    item.instanceId = object->GetInstanceID();
    item.type = object->GetType();
    m_Kinds[GetPostLoadKind(item.type, m_Classes)].push_back(item);
}

void PostLoadQueue::RegisterAll()
{
    LockObjectCreation();
    for (dynamic_array<PostLoadQueueItem>& kind : m_Kinds)
    {
        // No after-load call runs in this loop, so by the time one does, it can find the whole
        // batch by instance id.
        for (PostLoadQueueItem& item : kind)
            Object::SetTypeAndRegister(item.object);
    }
    UnlockObjectCreation();
}

void PostLoadQueue::CallAfterLoad(int32_t kind, AwakeFromLoadMode mode, bool checkConsistency)
{
    // Game objects must not be destroyed from inside their own after-load: the rest of the
    // batch still refers to them.
    const bool forbid = kind == kPostLoadGameObjects;
    // The earlier setting is kept and put back, rather than cleared, so a ban already in force
    // outside this call survives it.
    const bool previous = forbid ? SetImmediateDestroyForbidden(true) : false;
    // Indexing, not iterators: an after-load call may add to nothing here, but the items are
    // resolved one at a time so that a destroyed object is never called.
    const dynamic_array<PostLoadQueueItem>& items = m_Kinds[kind];
    for (size_t i = 0; i < items.size(); ++i)
    {
        Object* object = Object::IDToPointer(items[i].instanceId);
        // The second test covers an id that now resolves to a different object. The stored pointer
        // is compared here, not dereferenced.
        if (object == nullptr || object != items[i].object)
            continue;
        if (checkConsistency)
            object->CheckConsistency();
        object->AwakeFromLoad(mode);
    }
    if (forbid)
        SetImmediateDestroyForbidden(previous);
}

void PostLoadQueue::AwakeFromLoadKind(int32_t kind, AwakeFromLoadMode mode)
{
    if (kind < 0 || kind >= kPostLoadKindCount)
        return;
    dynamic_array<PostLoadQueueItem>& items = m_Kinds[kind];
    std::sort(items.begin(), items.end(),
              [](const PostLoadQueueItem& a, const PostLoadQueueItem& b) { return a.instanceId < b.instanceId; });
    CallAfterLoad(kind, mode, false);
}

void PostLoadQueue::AwakeFromLoadAll()
{
    for (int32_t kind = 0; kind < kPostLoadKindCount; ++kind)
        AwakeFromLoadKind(kind, kDidLoadThreaded);
}

void PostLoadQueue::AwakeFromLoadWithChecks(AwakeFromLoadMode mode, bool checkConsistency)
{
    if (checkConsistency)
    {
        // These two kinds are checked in a pass of their own, before the first after-load call of
        // any kind can change them.
        for (int32_t kind : {int32_t(kPostLoadGameObjects), int32_t(kPostLoadTransforms)})
        {
            const dynamic_array<PostLoadQueueItem>& items = m_Kinds[kind];
            for (size_t i = 0; i < items.size(); ++i)
            {
                Object* object = Object::IDToPointer(items[i].instanceId);
                if (object != nullptr && object == items[i].object)
                    object->CheckConsistency();
            }
        }
    }

    dynamic_array<PostLoadQueueItem>& scripts = m_Kinds[kPostLoadScripts];
    if (!scripts.empty())
    {
        // The orders are asked once each, not once per comparison.
        struct OrderedScript
        {
            PostLoadScriptOrder order;
            PostLoadQueueItem item;
        };
        dynamic_array<OrderedScript> ordered(kMemTempAlloc);
        ordered.reserve(scripts.size());
        for (const PostLoadQueueItem& item : scripts)
            ordered.push_back(OrderedScript{
                PostLoadScriptOrder{GetPostLoadExecutionOrder(item.instanceId, item.type), item.instanceId}, item});
        std::sort(ordered.begin(), ordered.end(),
                  [](const OrderedScript& a, const OrderedScript& b)
                  { return PostLoadScriptRunsBefore(a.order, b.order); });
        // Written back in place because CallAfterLoad walks m_Kinds; both arrays have the same
        // length.
        for (size_t i = 0; i < ordered.size(); ++i)
            scripts[i] = ordered[i].item;
    }

    for (int32_t kind = 0; kind < kPostLoadKindCount; ++kind)
    {
        // Game objects and transforms had their check above and must not get a second one.
        const bool checkHere = checkConsistency && kind != kPostLoadGameObjects && kind != kPostLoadTransforms;
        CallAfterLoad(kind, mode, checkHere);
    }
}

size_t PostLoadQueue::GetCount() const
{
    size_t count = 0;
    for (const dynamic_array<PostLoadQueueItem>& kind : m_Kinds)
        count += kind.size();
    return count;
}

void PostLoadQueue::Clear()
{
    for (dynamic_array<PostLoadQueueItem>& kind : m_Kinds)
        kind.clear();
}
