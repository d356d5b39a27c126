#pragma once
// The engine-wide execution order of objects, used to order the update lists and the
// after-load calls: a script component runs at its script cache's order, any other object at
// its type's entry of a per-type table (a post-load queue override and an order; the defaults
// are no override and 0). The table is made by Initialize once the runtime types are numbered
// and freed by Cleanup (main thread, engine start-up and shutdown); outside that window, and
// for types beyond the table, the defaults answer. Lookups run on the main thread: they may
// load the object of the id. Unknown ids answer 0.

#include <cstdint>

struct TypeRecord;
class Object;
class MonoScriptCache;

namespace ExecutionOrder
{
constexpr int32_t kNoPostLoadQueueOverride = 18;

// Sized by the process-wide type registry's runtime type count; a second call remakes it.
void Initialize();
void Cleanup();

int32_t Get(int32_t instanceId);
int32_t GetForType(int32_t instanceId, const TypeRecord* type);
// Get(a) < Get(b).
bool Compare(int32_t a, int32_t b);
int32_t GetPostLoadQueueOverride(const TypeRecord* type);

// The script cache of a script component (null when it has none), installed by the script
// component class when it registers and cleared when it goes; without it script components
// answer 0.
typedef const MonoScriptCache* (*ScriptCacheQuery)(const Object* scriptComponent);
void SetScriptCacheQuery(ScriptCacheQuery query);
} // namespace ExecutionOrder
