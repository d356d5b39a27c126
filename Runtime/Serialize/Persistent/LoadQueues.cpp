/*
 * Groups loaded objects by kind and runs their after-load calls kind by kind, in rising order of
 * the kind's number. Add picks the list through GetKind, RegisterAll registers the queued objects,
 * and the after-load passes then call them. Those passes look up each object by instance id and
 * skip it unless the lookup gives the queued pointer, so the objects must be registered by then.
 * The passes leave the lists filled; Clear empties them.
 */
#include "Runtime/Serialize/Persistent/LoadQueues.h"

#include "Runtime/Objects/Component.h"
#include "Runtime/Objects/GameManager.h"
#include "Runtime/Objects/GameObject.h"
#include "Runtime/Objects/TypeRegistry.h"
#include "Runtime/Transform/Transform.h"

#include <algorithm>

namespace
{
// Only the pointer is kept, so the hooks must stay alive for as long as they are installed.
const PostLoadOrderHooks* s_PostLoadOrderHooks = nullptr;

bool DerivesFrom(const TypeRecord* type, const TypeRecord* base)
{
    // The base is null when the registry does not know its name; nothing derives from it then. The
    // type itself must not be null.
    return base != nullptr && type->IsDerivedFrom(base);
}

int32_t ExecutionOrderOf(const PostLoadQueueItem& item)
{
    const PostLoadOrderHooks* hooks = s_PostLoadOrderHooks;
    if (hooks == nullptr || hooks->getExecutionOrderForType == nullptr || item.type == nullptr)
        return 0;
    return hooks->getExecutionOrderForType(item.instanceId, *item.type);
}
} // namespace

void SetPostLoadOrderHooks(const PostLoadOrderHooks* hooks)
{
    s_PostLoadOrderHooks = hooks;
}

const PostLoadOrderHooks* GetPostLoadOrderHooks()
{
    return s_PostLoadOrderHooks;
}

// The records found by name are looked up once here, so that Add needs no name search per object.
// A type registered after construction is not noticed by this queue.
PostLoadQueue::PostLoadQueue(MemoryLabel label) : m_Records(FindKindRecords())
{
    for (dynamic_array<PostLoadQueueItem>& kind : m_Kinds)
    {
        // The lists are members of an array and start out default-constructed; swapping with an
        // empty list gives each one the caller's memory label.
        dynamic_array<PostLoadQueueItem> labelled(label);
        kind.swap(labelled);
    }
}

PostLoadQueue::~PostLoadQueue() = default;

PostLoadQueue::KindRecords PostLoadQueue::FindKindRecords()
{
    KindRecords records = {};
    const TypeRegistry* registry = GetTypeRegistry();
    if (registry == nullptr)
        return records;
    records.monoBehaviour = registry->FindByName("MonoBehaviour");
    records.animator = registry->FindByName("Animator");
    records.rigidbody = registry->FindByName("Rigidbody");
    records.canvas = registry->FindByName("Canvas");
    records.material = registry->FindByName("Material");
    records.shader = registry->FindByName("Shader");
    records.texture = registry->FindByName("Texture");
    return records;
}

// Repeats the name lookups on each call, unlike Add, which passes the records kept by the queue.
int32_t PostLoadQueue::GetKind(const TypeRecord* type)
{
    return GetKind(type, FindKindRecords());
}

// The first match wins, so the order of the tests matters. The exact tests for scripts, animators,
// rigidbodies and canvases come before the general Component test, which would otherwise take
// those of them that derive from Component.
int32_t PostLoadQueue::GetKind(const TypeRecord* type, const KindRecords& records)
{
    if (type == nullptr)
        return kPostLoadOther;
    const PostLoadOrderHooks* hooks = s_PostLoadOrderHooks;
    if (hooks != nullptr && hooks->getPostLoadQueueOverride != nullptr)
    {
        const int32_t forced = hooks->getPostLoadQueueOverride(*type);
        // An entry outside the table would index past the kinds; it counts as no override.
        if (forced >= 0 && forced < kPostLoadKindCount)
            return forced;
    }
    if (DerivesFrom(type, Transform::GetTypeStatic()))
        return kPostLoadTransforms;
    // Compares for the exact record: a type merely derived from it goes on to the later tests.
    if (records.monoBehaviour != nullptr && type == records.monoBehaviour)
        return kPostLoadScripts;
    if (type == GameObject::GetTypeStatic())
        return kPostLoadGameObjects;
    if (records.animator != nullptr && type == records.animator)
        return kPostLoadAnimators;
    if (records.rigidbody != nullptr && type == records.rigidbody)
        return kPostLoadRigidbodies;
    if (records.canvas != nullptr && type == records.canvas)
        return kPostLoadCanvases;
    if (DerivesFrom(type, Virel::Component::GetTypeStatic()))
        return kPostLoadComponents;
    if (DerivesFrom(type, GameManager::GetTypeStatic()))
        return kPostLoadGlobalManagers;
    if (records.material != nullptr && type == records.material)
        return kPostLoadMaterials;
    if (records.shader != nullptr && type == records.shader)
        return kPostLoadShaders;
    // Unlike the material and shader tests, this one also accepts derived types.
    if (DerivesFrom(type, records.texture))
        return kPostLoadTextures;
    return kPostLoadOther;
}

void PostLoadQueue::Reserve(size_t count)
{
    // The kinds of the coming objects are not known yet, so each list from kind 1 on gets room for
    // all of them: with 10 items queued and a count of 5, it reserves 15. Kind 0 is left to grow
    // as needed.
    for (int32_t kind = 1; kind < kPostLoadKindCount; ++kind)
        m_Kinds[kind].reserve(m_Kinds[kind].size() + count);
}

void PostLoadQueue::Add(Object* object)
{
    if (object == nullptr)
        return;
    // Id and type are copied into the item, so sorting and the later lookup need not touch an
    // object that may be gone by then.
    PostLoadQueueItem item;
    item.object = object;
    item.instanceId = object->GetInstanceID();
    item.type = object->GetType();
    m_Kinds[GetKind(item.type, m_Records)].push_back(item);
}

void PostLoadQueue::RegisterAll()
{
    // One lock spans all the lists. The queued pointers are used here without a lookup, so no
    // queued object may have been destroyed before this point.
    LockObjectCreation();
    for (dynamic_array<PostLoadQueueItem>& kind : m_Kinds)
    {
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
    // The earlier setting is remembered and put back at the end, so a ban already set by a caller
    // stays in force.
    const bool previous = forbid ? SetImmediateDestroyForbidden(true) : false;
    // Indexing, not iterators: an after-load call may add to nothing here, but the items are
    // resolved one at a time so that a destroyed object is never called.
    const dynamic_array<PostLoadQueueItem>& items = m_Kinds[kind];
    for (size_t i = 0; i < items.size(); ++i)
    {
        // Comparing the pointer as well as the id also skips an item whose id now belongs to a
        // different object.
        Object* object = Object::IDToPointer(items[i].instanceId);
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
    // Rising instance id makes the order within a kind independent of the order in which the
    // objects were added.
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
        // Game objects and transforms of the whole batch are checked before the first after-load
        // call, so calls on other objects find them already checked.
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
        dynamic_array<std::pair<int32_t, PostLoadQueueItem>> ordered(kMemTempAlloc);
        ordered.reserve(scripts.size());
        for (const PostLoadQueueItem& item : scripts)
            ordered.push_back(std::make_pair(ExecutionOrderOf(item), item));
        std::sort(ordered.begin(), ordered.end(),
                  [](const std::pair<int32_t, PostLoadQueueItem>& a, const std::pair<int32_t, PostLoadQueueItem>& b)
                  {
                      // Lower execution orders go first and equal ones by falling instance id, the
                      // reverse of AwakeFromLoadKind. Ids 10 and 12 with order 0 and id 4 with
                      // order -100 run as 4, 12, 10.
                      if (a.first != b.first)
                          return a.first < b.first;
                      return a.second.instanceId > b.second.instanceId;
                  });
        // The sorted items go back into the same list, because CallAfterLoad walks that list. The
        // other kinds are not sorted here.
        for (size_t i = 0; i < ordered.size(); ++i)
            scripts[i] = ordered[i].second;
    }

    for (int32_t kind = 0; kind < kPostLoadKindCount; ++kind)
    {
        // The two kinds checked up front are left out, so they are not checked twice; the others
        // are checked just before their own after-load call.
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
    // Drops the items without touching the objects. The type records stay, so the queue can be
    // filled again.
    for (dynamic_array<PostLoadQueueItem>& kind : m_Kinds)
        kind.clear();
}
