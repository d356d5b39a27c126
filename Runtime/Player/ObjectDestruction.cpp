/*
 * Turns a destroy request into an ordered run of checks, callbacks, unlinking and deletion.
 * DestroyObjectImmediate picks the path by type: a component is taken out of its game object
 * alone, while a game object goes through DestroyGameObjectHierarchy, which deactivates, marks,
 * collects and then deletes in batches. Callbacks run in the middle of both paths and may destroy
 * the very object being handled, so instance ids are kept and looked up again before a pointer is
 * used. DestroyAllObjectsAtShutdown first uses the same paths, then deletes what remains by type
 * filter with the object-creation lock held.
 */
#include "Runtime/Player/ObjectDestruction.h"

#include "Runtime/Core/Containers/DynamicArray.h"
#include "Runtime/Core/Containers/String.h"
#include "Runtime/Core/Log/LogAssert.h"
#include "Runtime/Objects/DelayedCallManager.h"
#include "Runtime/Objects/GameManager.h"
#include "Runtime/Objects/GameObject.h"
#include "Runtime/Objects/ManagerContext.h"
#include "Runtime/Objects/Object.h"
#include "Runtime/Objects/PersistentObjectHooks.h"
#include "Runtime/Objects/TypeRegistry.h"
#include "Runtime/Persistent/PersistentManager.h"
#include "Runtime/Player/BatchDelete.h"
#include "Runtime/ScriptComponents/ComponentRules.h"
#include "Runtime/ScriptComponents/MonoBehaviour.h"
#include "Runtime/ScriptComponents/MonoScript.h"
#include "Runtime/Transform/Transform.h"

#include <algorithm>

namespace
{
// Constant-initialised: the lists exist before anything registers.
ShutdownDestructionCallbacks s_ShutdownCallbacks;

const char kDestroyedTwice[] =
    "Destroying object multiple times. Don't use DestroyImmediate on the same object in OnDisable or OnDestroy.";
const char kGameObjectBusy[] = "Cannot destroy GameObject while it is being activated or deactivated.";

// The activation steps; for a parent only the two outer ones count.
const uint8_t kActivationBusy = GameObject::kActivating | GameObject::kActivatingComponents |
                                GameObject::kDeactivating | GameObject::kDeactivatingComponents;
const uint8_t kParentActivationBusy = GameObject::kActivating | GameObject::kDeactivating;
// Objects kept across scene loads.
const uint32_t kProtectedFlag = 0x8000;

// Only compares addresses and never reads through the pointer, so it can be asked about an object
// that is already gone. The id must have been taken while the object was alive.
bool StillExists(const Object* object, int32_t instanceId)
{
    return Object::IDToPointer(instanceId) == object;
}

// The type is looked up by name, and its record counts only if the registry holds that same record
// at its runtime index. Without a registry or such a type the answer is false, and
// DestroyObjectImmediate then deletes the object like any other.
bool IsAssetBundle(const Object& object)
{
    const TypeRegistry* registry = GetTypeRegistry();
    const TypeRecord* bundle = registry != nullptr ? registry->FindByName("AssetBundle") : nullptr;
    return bundle != nullptr && registry->GetRuntimeType(bundle->runtimeTypeIndex) == bundle &&
           object.IsDerivedFrom(bundle);
}

// The refusals all come before the first callback, so a refused component has not been deactivated
// or told anything. After that point each callback is followed by an existence check, because a
// script may destroy its own component from inside it.
void DestroyComponentImmediate(Virel::Component& component, bool ignoreDependencies)
{
    const int32_t id = component.GetInstanceID();
    if (component.IsScriptComponent() && static_cast<MonoBehaviour&>(component).IsDestroying())
    {
        ErrorStringObjectMsg(0, "%s", kDestroyedTwice);
        return;
    }
    GameObject* gameObject = component.GetGameObjectPtr();
    // A component without a game object has no list to leave and no activation state to respect,
    // so it is only told and deleted.
    if (gameObject == nullptr)
    {
        component.WillDestroyComponent();
        if (StillExists(&component, id))
            Object::Delete(&component);
        return;
    }
    if (IsImmediateDestroyForbidden())
    {
        ErrorStringObjectMsg(id, "Destroying components immediately is not permitted during physics trigger/contact, "
                                 "animation event callbacks or OnValidate. You must use Destroy instead.");
        return;
    }
    // The hierarchy pass that marked the game object deletes its components too; deleting one here
    // as well would destroy it twice.
    if (gameObject->IsBeingDestroyed())
    {
        ErrorStringObjectMsg(0, "%s", kDestroyedTwice);
        return;
    }
    if ((gameObject->GetActivationState() & kActivationBusy) != 0)
    {
        ErrorStringObjectMsg(gameObject->GetInstanceID(),
                             "Cannot destroy Component while GameObject is being activated or deactivated.");
        return;
    }
    core::string error;
    if (!ignoreDependencies && !CanRemoveComponent(component, &error))
    {
        // A refusal may come without a text, and then nothing is logged.
        if (!error.empty())
            ErrorStringObjectMsg(id, "%s", error.c_str());
        return;
    }
    // Stands outside the dependency test, so a transform is refused even when ignoreDependencies
    // is true.
    if (component.Is<Transform>())
    {
        const char* className = component.GetClassName();
        LogMessageFormat(kLogModeError, id, __FILE__, __LINE__,
                         "Can't destroy %s component of '%s'. If you want to destroy the game object, please call "
                         "'Destroy' on the game object instead. Destroying the %s component is not allowed.",
                         className, gameObject->GetName(), className);
        return;
    }

    // Components of an inactive game object get no deactivation here; they go straight to
    // WillDestroyComponent.
    if (gameObject->IsActiveInHierarchy())
        component.Deactivate(kWillDestroySingleComponentDeactivate);
    if (!StillExists(&component, id))
        return;
    component.WillDestroyComponent();
    if (!StillExists(&component, id))
        return;
    // The callbacks may have moved the component; it leaves whatever game object holds it now.
    gameObject = component.GetGameObjectPtr();
    // Looked up only now, since callbacks may have added or removed components and shifted the
    // positions. A result of -1 is logged, and the component is deleted all the same.
    const int32_t index = gameObject != nullptr ? gameObject->IndexOfComponent(&component) : -1;
    if (index >= 0)
        gameObject->RemoveComponentAtIndex(static_cast<size_t>(index));
    else
        ErrorStringObjectMsg(id, "Component Removing internal failure");
    if (StillExists(&component, id))
        Object::Delete(&component);
}

// Makes the checks and nothing else; DestroyGameObjectHierarchy does the work and does not repeat
// the tests for forbidden destruction or for a busy parent.
void DestroyGameObjectImmediate(GameObject& gameObject)
{
    const int32_t id = gameObject.GetInstanceID();
    if (IsImmediateDestroyForbidden())
    {
        ErrorStringObjectMsg(id, "Destroying GameObjects immediately is not permitted during physics trigger/contact, "
                                 "animation event callbacks or OnValidate. You must use Destroy instead.");
        return;
    }
    if (gameObject.IsBeingDestroyed())
    {
        ErrorStringObjectMsg(0, "%s", kDestroyedTwice);
        return;
    }
    if ((gameObject.GetActivationState() & kActivationBusy) != 0)
    {
        ErrorStringObjectMsg(id, "%s", kGameObjectBusy);
        return;
    }
    // Without a transform, or for a root, parentObject ends up null and the parent test is
    // skipped.
    const Transform* transform = gameObject.QueryComponent<Transform>();
    const Transform* parent = transform != nullptr ? transform->GetParent() : nullptr;
    const GameObject* parentObject = parent != nullptr ? parent->GetGameObjectPtr() : nullptr;
    if (parentObject != nullptr && (parentObject->GetActivationState() & kParentActivationBusy) != 0)
    {
        ErrorStringObjectMsg(id, "Cannot destroy GameObject while it's parent is being activated or deactivated.");
        return;
    }
    DestroyGameObjectHierarchy(gameObject);
}

GameObject* ChildGameObject(const Transform& transform, size_t index)
{
    const Transform* child = transform.GetChild(index);
    return child != nullptr ? child->GetGameObjectPtr() : nullptr;
}

// Parents before children. A game object in the middle of activation is left out with its
// subtree and noted, so that it can leave the tree before the tree goes.
void MarkSubtree(GameObject& gameObject, size_t& total, dynamic_array<int32_t>& leftOut)
{
    if ((gameObject.GetActivationState() & kActivationBusy) != 0)
    {
        ErrorStringObjectMsg(gameObject.GetInstanceID(), "%s", kGameObjectBusy);
        // Kept as an id, because callbacks run later in the marking pass may destroy this object
        // before it is detached.
        leftOut.push_back(gameObject.GetInstanceID());
        return;
    }
    gameObject.MarkBeingDestroyed();
    // One for the game object itself and one for each component: a root with three components and
    // a child with one give 4 + 2 = 6. The total sizes the array of collected objects and stays 0
    // if the root was not marked.
    total += gameObject.GetComponentCount() + 1;
    // Told they are about to go, scripts may have changed the tree: it is read as it is now.
    const Transform* transform = gameObject.QueryComponent<Transform>();
    // The child count is read at every step, since marking a child runs callbacks that can add or
    // remove siblings.
    for (size_t i = 0; transform != nullptr && i < transform->GetChildCount(); ++i)
        if (GameObject* child = ChildGameObject(*transform, i))
            MarkSubtree(*child, total, leftOut);
}

// Where a left-out subtree goes when its parent is destroyed: it becomes a root of its own,
// keeping its place in the world. Setting the parent to none is also what puts a root into its
// scene's list of roots.
void DetachLeftOutSubtree(GameObject& gameObject)
{
    Transform* transform = gameObject.QueryComponent<Transform>();
    if (transform != nullptr && transform->GetParent() != nullptr)
        transform->SetParent(nullptr, kSetParentWorldPositionStays);
}

// The post-order of what the marking pass marked: children's subtrees, then the game object's
// components in list order, then the game object. Collected whole before the first batch is
// committed: unregistering a transform takes it out of its father's list of children.
void CollectSubtreePostOrder(GameObject& gameObject, dynamic_array<Object*>& output)
{
    // Only marked objects are collected; an unmarked one ends the walk for its whole subtree.
    if (!gameObject.IsBeingDestroyed())
        return;
    if (const Transform* transform = gameObject.QueryComponent<Transform>())
        for (size_t i = 0; i < transform->GetChildCount(); ++i)
            if (GameObject* child = ChildGameObject(*transform, i))
                CollectSubtreePostOrder(*child, output);
    // For a root R with transform T and a child C with transform U, the output is U, C, T, R.
    for (size_t i = 0; i < gameObject.GetComponentCount(); ++i)
        output.push_back(&gameObject.GetComponentAtIndex(i));
    output.push_back(&gameObject);
}

// Works through the list with one running index across batches. If kMaxObjects were 100, then 250
// objects would ask for batches of 100, 100 and 50.
void DeleteInBatches(const dynamic_array<Object*>& objects)
{
    DeleteBatch batch;
    size_t next = 0;
    while (next < objects.size())
    {
        // The minimum is taken in size_t before the cast, so the number that reaches int32_t is
        // never above kMaxObjects however long the list is.
        BeginDeleteBatch(batch,
                         static_cast<int32_t>(std::min<size_t>(objects.size() - next, DeleteBatch::kMaxObjects)));
        // A batch without room would leave the index where it is, and the outer loop would never
        // end.
        if (batch.capacity == 0)
            return;
        // The fill count goes up only after its entry is written, so it never counts an entry that
        // has not been set.
        for (; batch.filled < batch.capacity; ++batch.filled)
        {
            Object* object = objects[next++];
            if (object->IsPersistent())
            {
                // Destroyed for good: its file must not hand it out again.
                const PersistentObjectHooks* hooks = &GetPersistentObjectHooks();
                if (hooks->makeObjectUnpersistent != nullptr)
                    hooks->makeObjectUnpersistent(object->GetInstanceID());
                // Cleared here as well, so the flag is off even when no hook is installed.
                object->SetIsPersistent(false);
            }
            batch.objects[batch.filled] = object;
        }
        EndDeleteBatch(batch);
    }
}

// Adapts the call to the hook's signature. Requests that come this way always respect component
// dependencies.
void HookDestroyObjectImmediate(Object* object, bool /*allowDestroyingAssets*/)
{
    DestroyObjectImmediate(object, false);
}

// A game object without a transform counts as a root. The first shutdown pass relies on this to
// take such objects too.
bool IsRootGameObject(const GameObject& gameObject)
{
    const Transform* transform = gameObject.QueryComponent<Transform>();
    return transform == nullptr || transform->GetParent() == nullptr;
}

// Each pass collects anew: the destruction of one object may take others with it.
void DestroyGameObjectsAtShutdown(bool (*selected)(const GameObject&))
{
    dynamic_array<int32_t> ids(kMemTempAlloc);
    Object::CollectInstanceIdsOfType(GameObject::GetTypeStatic(), ids, true);
    for (int32_t id : ids)
    {
        // An object that went with an earlier hierarchy is no longer found by its id. The filter
        // is asked here, not at collection, so it judges the object as the earlier destructions
        // left it.
        Object* object = Object::IDToPointer(id);
        if (object != nullptr && object->Is<GameObject>() && selected(static_cast<GameObject&>(*object)))
            DestroyObjectImmediate(object, false);
    }
}

// The scripts' own teardown for behaviours still alive, in script execution order.
void TearDownScriptComponentsAtShutdown()
{
    dynamic_array<int32_t> ids(kMemTempAlloc);
    Object::CollectInstanceIdsOfType(MonoBehaviour::GetTypeStatic(), ids, true);
    struct Entry
    {
        int32_t order;
        int32_t id;
    };
    dynamic_array<Entry> entries(kMemTempAlloc);
    for (int32_t id : ids)
    {
        const MonoBehaviour* behaviour = static_cast<const MonoBehaviour*>(Object::IDToPointer(id));
        const MonoScript* script = behaviour != nullptr ? behaviour->GetScriptIfLoaded() : nullptr;
        // A behaviour whose script is not loaded sorts as order 0.
        entries.push_back(Entry{script != nullptr ? script->GetExecutionOrder() : 0, id});
    }
    // Stable, so behaviours of equal order keep the order in which they were collected: orders
    // 100, 0, -50, 0 run as the third, second, fourth and first.
    std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.order < b.order; });
    for (const Entry& entry : entries)
    {
        // Teardown of one behaviour may destroy others or start their destruction, so each is
        // looked up again and skipped if it is already being destroyed.
        Object* object = Object::IDToPointer(entry.id);
        if (object != nullptr && object->Is<MonoBehaviour>() && !static_cast<MonoBehaviour*>(object)->IsDestroying())
            static_cast<MonoBehaviour*>(object)->WillDestroy();
    }
}

// Game objects and components deleted one by one, in id order, must not reach each other: the
// links between them are cut first.
void SeverComponentLinks(Object& object)
{
    if (object.Is<GameObject>())
    {
        GameObject& gameObject = static_cast<GameObject&>(object);
        // Both directions are cut: each component forgets the game object, then the list forgets
        // the components.
        for (size_t i = 0; i < gameObject.GetComponentCount(); ++i)
            gameObject.GetComponentAtIndex(i).SetGameObjectInternal(nullptr);
        gameObject.GetComponentListInternal().clear();
    }
    else if (object.Is<Virel::Component>())
    {
        Virel::Component& component = static_cast<Virel::Component&>(object);
        // Cuts this component alone, for when its game object is not selected or has not been
        // reached yet; the siblings stay attached.
        if (GameObject* gameObject = component.GetGameObjectPtr())
        {
            const int32_t index = gameObject->IndexOfComponent(&component);
            if (index >= 0)
                gameObject->GetComponentListInternal().erase(gameObject->GetComponentListInternal().begin() + index);
            component.SetGameObjectInternal(nullptr);
        }
    }
}

// Unregisters and deletes, without telling the persistent manager, every object that the filter
// selects; the object-creation lock is held.
void DeleteObjectsAtShutdown(bool (*selected)(const Object&))
{
    // Links of all the selected objects are cut before the first one is deleted. The second loop
    // goes by id because deleting one object may take another with it.
    dynamic_array<Object*> objects(kMemTempAlloc);
    Object::CollectObjectsOfType(Object::GetTypeStatic(), objects, true);
    dynamic_array<int32_t> ids(kMemTempAlloc);
    for (Object* object : objects)
        if (selected(*object))
        {
            ids.push_back(object->GetInstanceID());
            SeverComponentLinks(*object);
        }
    for (int32_t id : ids)
        if (Object* object = Object::IDToPointer(id))
            Object::DeleteNoLock(object);
}

// The three filters widen from pass to pass: scene objects, then everything but managers, then
// everything.
bool IsSceneObject(const Object& object)
{
    return (object.GetFlagsWord() & kProtectedFlag) == 0 && !object.Is<GameManager>();
}

bool IsNoManager(const Object& object)
{
    return !object.Is<GameManager>();
}

bool IsAnyObject(const Object&)
{
    return true;
}

void DeleteManagerInSlot(int slot)
{
    GameManager* manager = GetManagerFromTable(slot);
    if (manager == nullptr)
        return;
    if (PersistentManager* persistent = GetPersistentManagerPtr())
        persistent->MakeObjectUnpersistent(manager->GetInstanceID(), kDontDestroyFromFile);
    // The slot is emptied first, so code that runs during the deletion finds no manager there
    // instead of one half destroyed.
    SetManagerInTable(slot, nullptr);
    Object::Delete(manager);
}
} // namespace

void DestroyObjectImmediate(Object* object, bool ignoreDependencies)
{
    if (object == nullptr)
        return;
    if (object->Is<Virel::Component>())
        DestroyComponentImmediate(static_cast<Virel::Component&>(*object), ignoreDependencies);
    else if (object->Is<GameObject>())
        DestroyGameObjectImmediate(static_cast<GameObject&>(*object));
    else if (IsAssetBundle(*object))
        ErrorStringObjectMsg(object->GetInstanceID(), "Destroying AssetBundle directly is not permitted.\nUse "
                                                      "AssetBundle.UnloadBundle to destroy an AssetBundle.");
    else
        Object::Delete(object);
}

void DestroyGameObjectHierarchy(GameObject& gameObject)
{
    const int32_t id = gameObject.GetInstanceID();
    // The components get their disable callbacks while the hierarchy is still whole; those may
    // destroy the object themselves.
    gameObject.Deactivate(kWillDestroyGameObjectDeactivate);
    // If a callback has destroyed the object, or its destruction is already under way, that other
    // call does the rest.
    if (!StillExists(&gameObject, id) || gameObject.IsBeingDestroyed())
        return;

    size_t total = 0;
    dynamic_array<int32_t> leftOut(kMemTempAlloc);
    MarkSubtree(gameObject, total, leftOut);
    // Done while the parents still exist, so that keeping the world position has a parent to work
    // from. An id that no longer resolves is skipped.
    for (int32_t leftOutId : leftOut)
    {
        Object* object = Object::IDToPointer(leftOutId);
        if (object != nullptr && leftOutId != id)
            DetachLeftOutSubtree(static_cast<GameObject&>(*object));
    }
    if (!StillExists(&gameObject, id))
        return;
    if (Transform* transform = gameObject.QueryComponent<Transform>())
        Transform::DetachForDestroy(*transform);
    if (total == 0)
        return;
    dynamic_array<Object*> objects(kMemTempAlloc);
    objects.reserve(total);
    CollectSubtreePostOrder(gameObject, objects);
    DeleteInBatches(objects);
}

void InstallObjectDestruction()
{
    SetDestroyObjectImmediateHook(&HookDestroyObjectImmediate);
}

void UninstallObjectDestruction()
{
    // A hook that someone else installed in the meantime is left in place.
    if (GetDestroyObjectImmediateHook() == &HookDestroyObjectImmediate)
        SetDestroyObjectImmediateHook(nullptr);
}

ShutdownDestructionCallbacks& GetShutdownDestructionCallbacks()
{
    return s_ShutdownCallbacks;
}

void DestroyAllObjectsAtShutdown()
{
    ShutdownDestructionCallbacks& callbacks = GetShutdownDestructionCallbacks();
    callbacks.beforeObjectsDestroyed.Invoke();
    // Roots of the scenes first; then the roots kept across scene loads.
    DestroyGameObjectsAtShutdown(
        [](const GameObject& go)
        { return !go.IsPersistent() && (go.GetFlagsWord() & kProtectedFlag) == 0 && IsRootGameObject(go); });
    // Without the flag test this takes the roots the first pass skipped. Persistent game objects
    // are passed over both times and fall to the filtered deletions below.
    DestroyGameObjectsAtShutdown(
        [](const GameObject& go)
        { return !go.IsPersistent() && go.QueryComponent<Transform>() != nullptr && IsRootGameObject(go); });
    // Comes after the hierarchies, so it reaches only behaviours that outlived them, and before
    // the lock, while scripts may still create objects.
    TearDownScriptComponentsAtShutdown();
    LockObjectCreation();
    callbacks.releaseRenderResources.Invoke();
    DeleteObjectsAtShutdown(&IsSceneObject);
    callbacks.afterSceneObjectsDestroyed.Invoke();
    DeleteObjectsAtShutdown(&IsNoManager);
    UnlockObjectCreation();
    // The managers go after everything that may still ask them, player settings last of all.
    for (int slot = ManagerContext::kManagerCount - 1; slot >= 1; --slot)
        DeleteManagerInSlot(slot);
    DeleteManagerInSlot(ManagerContext::kPlayerSettings);
    // The lock was released for the managers, which go through Object::Delete; DeleteNoLock needs
    // it held again.
    LockObjectCreation();
    DeleteObjectsAtShutdown(&IsAnyObject);
    UnlockObjectCreation();
    callbacks.afterAllObjectsDestroyed.Invoke();
}
