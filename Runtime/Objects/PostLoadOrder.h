#pragma once
// The order in which a batch of objects that arrived together (read from a file, cloned,
// activated) gets its after-load calls: each object falls into one of 18 kinds by its class, the
// kinds run from 0 to 17, and script components, which run last, are ordered among themselves by
// their execution order. The persistent layer's post-load queues and object cloning both ask
// here, so a batch is ordered the same whichever road it came by.
//
// Several of the classes the rules name (Transform, MonoBehaviour, Animator, Rigidbody, Canvas,
// Material, Shader, Texture) live in higher layers; they are found by name in the process-wide
// type registry, and a class this build does not register matches nothing.
//
// What the script layer adds (a class forced into a kind by its execution-order entry, the
// execution order of script components) comes through PostLoadOrderHooks, installed by that layer
// at start-up. Without hooks no class is forced into a kind and every order is 0.
//
// Threads: the hooks are set on the main thread while no batch is processed; the queries run on
// the thread that processes a batch. Nothing here allocates, fails or logs: a null type is an
// ordinary object of kind kPostLoadOther, and a forced kind outside the table counts as none.

#include "Runtime/Core/Interfaces/HookTable.h"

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
VIREL_DECLARE_HOOK_TABLE(PostLoadOrderHooks);

// The records of the higher-layer classes the kind rules name; null for a class that is not
// registered. Look them up once per batch rather than once per object.
struct PostLoadKindClasses
{
    const TypeRecord* transform;
    const TypeRecord* monoBehaviour;
    const TypeRecord* animator;
    const TypeRecord* rigidbody;
    const TypeRecord* canvas;
    const TypeRecord* material;
    const TypeRecord* shader;
    const TypeRecord* texture;

    // All null without a type registry.
    static PostLoadKindClasses Find();
};

// The kind of an object of the type: the forced kind first, then the first class rule that
// applies (Transform and what derives from it; exactly MonoBehaviour; exactly GameObject; exactly
// Animator, Rigidbody, Canvas; any other component; any game manager; exactly Material, Shader;
// Texture and what derives from it; everything else).
int32_t GetPostLoadKind(const TypeRecord* type, const PostLoadKindClasses& classes);
// The same, looking the classes up for this one call.
int32_t GetPostLoadKind(const TypeRecord* type);

// The execution order a script component of the batch runs at; 0 without the hook or a type.
int32_t GetPostLoadExecutionOrder(int32_t instanceId, const TypeRecord* type);

// A script component of a batch with its execution order, asked once before sorting.
struct PostLoadScriptOrder
{
    int32_t executionOrder;
    int32_t instanceId;
};

// The order script components run in: lower execution order first; equal orders, the higher
// instance id first. A strict weak ordering, for std::sort.
inline bool PostLoadScriptRunsBefore(const PostLoadScriptOrder& a, const PostLoadScriptOrder& b)
{
    if (a.executionOrder != b.executionOrder)
        return a.executionOrder < b.executionOrder;
    return a.instanceId > b.instanceId;
}
