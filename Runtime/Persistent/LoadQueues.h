#pragma once
// PostLoadQueue: a batch of freshly read (or cloned, or activated) objects sorted into 18 kinds,
// so that their after-load calls run kind by kind in a fixed order once every object of the
// batch is registered: managers, game objects, transforms, textures, shaders, materials, the
// rest, canvases, rigidbodies, other components, animators and script components last.
// Threads: a queue is built, registered and processed by one thread; RegisterAll takes the
// object-creation lock for the whole batch. Ownership: the queue holds plain pointers; the
// objects belong to the instance-id map (or to the loader until RegisterAll). Processing
// resolves every item by its instance id again, so an object destroyed by an earlier after-load
// call of the same batch is skipped, never touched. Nothing fails; nothing is logged here.
//
// The kinds, the class rules and the script order are the object model's
// (Runtime/Objects/PostLoadOrder.h), shared with object cloning; the script layer's additions
// (forced kinds, execution orders) come through its PostLoadOrderHooks.

#include "Runtime/Core/Allocator/MemoryLabels.h"
#include "Runtime/Core/Containers/DynamicArray.h"
#include "Runtime/Objects/Object.h"
#include "Runtime/Objects/PostLoadOrder.h"

#include <cstddef>
#include <cstdint>

struct PostLoadQueueItem
{
    Object* object;
    int32_t instanceId;
    const TypeRecord* type;
};

class PostLoadQueue
{
public:
    explicit PostLoadQueue(MemoryLabel label);
    ~PostLoadQueue();
    PostLoadQueue(const PostLoadQueue&) = delete;
    PostLoadQueue& operator=(const PostLoadQueue&) = delete;

    // Reserves room for count items in kinds 1 to 17.
    void Reserve(size_t count);
    // Null is ignored.
    void Add(Object* object);

    // Sets every object's runtime type bits and enters it in the instance-id map.
    void RegisterAll();

    // Sorts the kind by instance id and calls after-load with the mode on each item still
    // registered; game objects run with immediate destruction forbidden.
    void AwakeFromLoadKind(int32_t kind, AwakeFromLoadMode mode);
    // Every kind in order, mode kDidLoadThreaded.
    void AwakeFromLoadAll();
    // The form used after cloning and activation: with check set, the consistency check of game
    // objects and transforms first, then kind by kind the check (other kinds) and after-load of
    // each item; script components in script order (PostLoadScriptRunsBefore), the other kinds
    // in insertion order.
    void AwakeFromLoadWithChecks(AwakeFromLoadMode mode, bool checkConsistency);

    const dynamic_array<PostLoadQueueItem>& GetKindItems(int32_t kind) const { return m_Kinds[kind]; }
    size_t GetCount() const;
    bool IsEmpty() const { return GetCount() == 0; }
    void Clear();

private:
    void CallAfterLoad(int32_t kind, AwakeFromLoadMode mode, bool checkConsistency);

    // Looked up once for the queue's batch.
    PostLoadKindClasses m_Classes;
    dynamic_array<PostLoadQueueItem> m_Kinds[kPostLoadKindCount];
};
