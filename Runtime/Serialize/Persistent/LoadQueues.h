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
// What the script layer adds (a class's forced kind from its execution-order entry, the
// execution order of script components) comes through PostLoadOrderHooks, installed by that
// layer at start-up. Without hooks no class is forced into a kind and every order is 0.

#include "Runtime/Core/Allocator/MemoryLabels.h"
#include "Runtime/Core/Containers/DynamicArray.h"
#include "Runtime/Objects/Object.h"

#include <cstddef>
#include <cstdint>

struct TypeRecord;

enum PostLoadKind : int32_t
{
    kPostLoadGlobalManagers = 0,
    kPostLoadGameObjects = 1,
    kPostLoadTransforms = 2,
    kPostLoadTextures = 3,
    kPostLoadShaders = 4,
    kPostLoadMaterials = 5,
    kPostLoadOther = 7,
    kPostLoadCanvases = 8,
    kPostLoadRigidbodies = 11,
    kPostLoadComponents = 14,
    kPostLoadAnimators = 15,
    kPostLoadScripts = 17,
    kPostLoadKindCount = 18,
};

struct PostLoadOrderHooks
{
    // The kind the class is forced into, kPostLoadKindCount for none. May be null.
    int32_t (*getPostLoadQueueOverride)(const TypeRecord& type);
    // The execution order of an object of that type (lower runs first). May be null.
    int32_t (*getExecutionOrderForType)(int32_t instanceId, const TypeRecord& type);
};

// Main thread, at start-up and shutdown (null removes them). Kept by pointer.
void SetPostLoadOrderHooks(const PostLoadOrderHooks* hooks);
const PostLoadOrderHooks* GetPostLoadOrderHooks();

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

    // The kind of an object of the type (the override hook first); kPostLoadOther for null.
    static int32_t GetKind(const TypeRecord* type);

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
    // each item; script components by execution order (equal orders: higher instance id
    // first), the other kinds in insertion order.
    void AwakeFromLoadWithChecks(AwakeFromLoadMode mode, bool checkConsistency);

    const dynamic_array<PostLoadQueueItem>& GetKindItems(int32_t kind) const { return m_Kinds[kind]; }
    size_t GetCount() const;
    bool IsEmpty() const { return GetCount() == 0; }
    void Clear();

private:
    // The records the kind rules compare against; null for classes this build does not register.
    struct KindRecords
    {
        const TypeRecord* monoBehaviour;
        const TypeRecord* animator;
        const TypeRecord* rigidbody;
        const TypeRecord* canvas;
        const TypeRecord* material;
        const TypeRecord* shader;
        const TypeRecord* texture;
    };
    static KindRecords FindKindRecords();
    static int32_t GetKind(const TypeRecord* type, const KindRecords& records);

    void CallAfterLoad(int32_t kind, AwakeFromLoadMode mode, bool checkConsistency);

    KindRecords m_Records;
    dynamic_array<PostLoadQueueItem> m_Kinds[kPostLoadKindCount];
};
