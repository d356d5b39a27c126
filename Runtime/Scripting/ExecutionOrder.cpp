/*
 * Answers order queries in two ways: a script component is asked through the installed cache
 * query, and anything else is looked up by runtime type index in one table. Get and GetForType
 * resolve the id and test for a script component first, so those two reach the table only for
 * other objects. The table and the query are shared statics, and lookups test both for null.
 */
#include "Runtime/Scripting/ExecutionOrder.h"

#include "Runtime/Core/Allocator/MemoryLabels.h"
#include "Runtime/Core/Containers/DynamicArray.h"
#include "Runtime/Objects/Object.h"
#include "Runtime/Objects/TypeRegistry.h"
#include "Runtime/Scripting/MonoScriptCache.h"

namespace
{
struct TypeEntry
{
    int32_t postLoadQueueOverride;
    int32_t executionOrder;
};

dynamic_array<TypeEntry>* s_Table = nullptr;
ExecutionOrder::ScriptCacheQuery s_ScriptCacheQuery = nullptr;

TypeEntry EntryFor(uint32_t runtimeTypeIndex)
{
    if (s_Table == nullptr || runtimeTypeIndex >= s_Table->size())
        return TypeEntry{ExecutionOrder::kNoPostLoadQueueOverride, 0};
    return (*s_Table)[runtimeTypeIndex];
}

int32_t ScriptOrder(const Object& object)
{
    const MonoScriptCache* cache = s_ScriptCacheQuery != nullptr ? s_ScriptCacheQuery(&object) : nullptr;
    return cache != nullptr ? cache->GetExecutionOrder() : 0;
}
} // namespace

namespace ExecutionOrder
{
void Initialize()
{
    Cleanup();
    TypeRegistry* registry = GetTypeRegistry();
    const uint32_t count = registry != nullptr ? registry->GetRuntimeTypeCount() : 0;
    s_Table = VIREL_NEW(dynamic_array<TypeEntry>, kMemBaseObject)(kMemBaseObject);
    // With 500 types, indexes 0 to 499 have an entry and index 500 gets the defaults from
    // EntryFor; without a registry the table is empty and every index does.
    s_Table->resize_initialized(count, TypeEntry{kNoPostLoadQueueOverride, 0});
}

void Cleanup()
{
    if (s_Table != nullptr)
        VIREL_DELETE(s_Table, kMemBaseObject);
    s_Table = nullptr;
}

int32_t Get(int32_t instanceId)
{
    Object* object = Object::ResolveWithThreadedLoad(instanceId, false);
    if (object == nullptr)
        return 0;
    if (object->IsScriptComponent())
        return ScriptOrder(*object);
    return EntryFor(object->GetRuntimeTypeIndex()).executionOrder;
}

// The caller's type picks the table entry, not the object's own type; for a script component the
// type is ignored.
int32_t GetForType(int32_t instanceId, const TypeRecord* type)
{
    Object* object = Object::ResolveWithThreadedLoad(instanceId, false);
    if (object == nullptr)
        return 0;
    if (object->IsScriptComponent())
        return ScriptOrder(*object);
    return type != nullptr ? EntryFor(type->runtimeTypeIndex).executionOrder : 0;
}

// Strict less-than, so equal orders compare false both ways, as standard sorting requires.
bool Compare(int32_t a, int32_t b)
{
    return Get(a) < Get(b);
}

int32_t GetPostLoadQueueOverride(const TypeRecord* type)
{
    return type != nullptr ? EntryFor(type->runtimeTypeIndex).postLoadQueueOverride : kNoPostLoadQueueOverride;
}

void SetScriptCacheQuery(ScriptCacheQuery query)
{
    s_ScriptCacheQuery = query;
}
} // namespace ExecutionOrder
