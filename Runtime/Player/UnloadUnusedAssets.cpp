/*
 * Marks and sweeps over a private table of entries, one per registered object that may be deleted.
 * FindLiveObjects fills the table and marks the roots, CreateObjectMapping keys the rest by
 * instance id, MarkObjects follows references until nothing new is reached, and DeleteObjects
 * removes what stayed unmarked. All discoveries, whether from a transfer, the managed heap or a
 * callback, end in MarkInstanceId, which looks the id up in the mapping. The steps depend on each
 * other's results, so UnloadUnusedAssets must run them in this order. IsUntracedClass decides
 * whether a marked object is also queued for tracing, with a cached answer per runtime type.
 */
#include "Runtime/Player/UnloadUnusedAssets.h"

#include "Runtime/AssetBundles/AssetBundleManager.h"
#include "Runtime/Core/Allocator/Allocation.h"
#include "Runtime/Core/Callbacks/GlobalCallbacks.h"
#include "Runtime/Core/Containers/DynamicArray.h"
#include "Runtime/Core/Containers/HashMap.h"
#include "Runtime/Core/Log/LogAssert.h"
#include "Runtime/Objects/GameManager.h"
#include "Runtime/Objects/GameObject.h"
#include "Runtime/Objects/ManagerContext.h"
#include "Runtime/Objects/Object.h"
#include "Runtime/Objects/TypeRegistry.h"
#include "Runtime/Player/BatchDelete.h"
#include "Runtime/Player/PreloadManager.h"
#include "Runtime/Scripting/ManagedRuntime.h"
#include "Runtime/Scripting/ModuleClassCaches.h"
#include "Runtime/ScriptComponents/MonoBehaviour.h"
#include "Runtime/Serialize/RemapTransfer.h"
#include "Runtime/Transform/Transform.h"

#include <atomic>

namespace
{
// One registered object of the pass: the object, then its runtime type index (bits 0-28) and
// three state bits.
struct LiveObjectEntry
{
    // The type index and the state share one word, so the index has to be masked out before it is
    // compared. Type index 5 on a marked, persistent object is stored as 0x60000005.
    static constexpr uint32_t kTypeIndexMask = (1u << 29) - 1u;
    static constexpr uint32_t kMarked = 1u << 29;
    static constexpr uint32_t kPersistent = 1u << 30;
    static constexpr uint32_t kNeverUnload = 1u << 31;

    Object* object;
    uint32_t bits;
};
// On 64-bit targets the 8-byte pointer and the 4-byte word are padded to 16; another field of up
// to four bytes would fit without growth.
static_assert(sizeof(void*) != 8 || sizeof(LiveObjectEntry) == 16, "one entry is 16 bytes");

// The hide flag that keeps an object (and what it references) loaded.
constexpr uint32_t kHideFlagDontUnload = 32;
// The managed-heap scan reports engine objects in batches of this many.
constexpr int kManagedBatchSize = 64;

// The untraced-class set: for each runtime type, whether its answer is known and what it is.
struct UntracedClassSet
{
    // Both arrays start at zero, so no class has a known answer until IsUntracedClass is first
    // asked about it.
    explicit UntracedClassSet(uint32_t count) : known(count, 0, kMemManager), untraced(count, 0, kMemManager) {}
    dynamic_array<uint8_t> known;
    dynamic_array<uint8_t> untraced;
};
UntracedClassSet* s_UntracedClasses = nullptr;

// Goes through nanoseconds and seconds: 2,500,000 ns becomes 0.0025 s and then 2.5 ms.
double ElapsedMilliseconds(uint64_t startTicks, uint64_t endTicks)
{
    return static_cast<double>(TicksToNanoseconds(endTicks - startTicks)) * 1e-9 * 1000.0;
}
} // namespace

// The mark state of one pass and the functor through which the reference-remapping transfers
// report what they meet.
class GenericSlowGarbageCollector : public GenerateIDFunctor
{
public:
    // The transfer gets this collector as its id functor, so each reference it visits comes back
    // through GenerateInstanceID.
    GenericSlowGarbageCollector(bool traceScripts)
        : m_Entries(kMemTempAlloc), m_RootStack(kMemDynamicArray), m_Stack(kMemDynamicArray),
          m_Transfer(kTransferNoScriptCallbacks, this, false), m_TraceScripts(traceScripts)
    {
        // The map reserves these two keys for its empty and deleted slots, so they have to be set
        // before the first insert and can never be used as ids in it.
        m_Mapping.set_empty_key(-1);
        m_Mapping.set_deleted_key(-2);
    }
    // Ends the managed walk if the pass is left before CloseScan. CloseScan nulls the pointer, so
    // the walk is not ended twice.
    ~GenericSlowGarbageCollector() override
    {
        if (m_Scan != nullptr)
            ManagedRuntime::EndLivenessWalk(m_Scan);
    }

    // Returns the id unchanged, so the remapping transfer marks what an object references without
    // redirecting any reference.
    int32_t GenerateInstanceID(int32_t instanceId, uint32_t /*metaFlags*/) override
    {
        MarkInstanceId(instanceId);
        return instanceId;
    }

    void FindLiveObjects();
    void CreateObjectMapping();
    void MarkObjects();
    void CloseScan();
    void DeleteObjects();

    // The single gate for marking. Ids missing from the mapping are ignored, which covers both
    // objects that are no candidates and the roots that FindLiveObjects has already marked.
    void MarkInstanceId(int32_t instanceId)
    {
        Mapping::const_iterator found = m_Mapping.find(instanceId);
        if (found == m_Mapping.end())
            return;
        LiveObjectEntry& entry = m_Entries[static_cast<size_t>(found->second)];
        if ((entry.bits & LiveObjectEntry::kMarked) != 0)
            return;
        // The mark is set before the index is queued, so an entry is queued at most once and
        // reference cycles end: with A and B pointing at each other, B's reference back to A finds
        // A marked and returns.
        entry.bits |= LiveObjectEntry::kMarked;
        // An untraced class stays marked, and so survives, but is not queued. Before tracing
        // starts the index joins the roots; afterwards it goes to the work stack, since the root
        // count is taken only once.
        if (!IsUntracedClass(*entry.object))
            (m_Tracing ? m_Stack : m_RootStack).push_back(found->second);
    }

private:
    // Instance id to index in m_Entries. The indices hold because the table is neither reordered
    // nor resized after the mapping is built.
    typedef core::hash_map<int32_t, int32_t, core::hash<int32_t>, std::equal_to<int32_t>, kMemTempAlloc> Mapping;

    void MarkObject(const Object* object)
    {
        if (object != nullptr)
            MarkInstanceId(object->GetInstanceID());
    }
    void TraceObject(const LiveObjectEntry& entry);
    static void MarkManagedBatch(ScriptingObjectPtr* objects, int count, void* userData);

    dynamic_array<LiveObjectEntry> m_Entries;
    Mapping m_Mapping;
    // Indices into m_Entries of marked objects whose references are still to be followed; filled
    // until m_Tracing is set and only read after that.
    dynamic_array<int32_t> m_RootStack;
    // Taken from its top by a countdown, which lets any thread take a root.
    std::atomic<int32_t> m_RootsLeft{0};
    // Indices of objects reached while tracing, worked off last in, first out.
    dynamic_array<int32_t> m_Stack;
    RemapTransfer m_Transfer;
    // Null when scripts are not traced or the engine's base object class is unavailable;
    // TraceObject then reads script components through the transfer instead.
    ManagedRuntime::LivenessState* m_Scan = nullptr;
    bool m_TraceScripts;
    bool m_Tracing = false;
};

// Snapshots the registered objects, then compacts the table in place so that only candidates
// remain, marking the roots on the way.
void GenericSlowGarbageCollector::FindLiveObjects()
{
    {
        dynamic_array<Object*> objects(kMemTempAlloc);
        Object::CollectObjectsOfType(Object::GetTypeStatic(), objects, false);
        // The entries need no initial value because the loop below writes both fields of each one.
        m_Entries.resize_uninitialized(objects.size());
        for (size_t i = 0; i < objects.size(); ++i)
        {
            Object& object = *objects[i];
            uint32_t bits = object.GetRuntimeTypeIndex() & LiveObjectEntry::kTypeIndexMask;
            if (object.IsPersistent())
                bits |= LiveObjectEntry::kPersistent;
            if ((object.GetHideFlags() & kHideFlagDontUnload) != 0)
                bits |= LiveObjectEntry::kNeverUnload;
            m_Entries[i].object = &object;
            m_Entries[i].bits = bits;
        }
    }

    const TypeRegistry* registry = GetTypeRegistry();
    const TypeRecord* assetBundle = registry != nullptr ? registry->FindByName("AssetBundle") : nullptr;
    const TypeRecord* gameObjectType = GameObject::GetTypeStatic();
    const TypeRecord* transformType = Transform::GetTypeStatic();
    const TypeRecord* behaviourType = MonoBehaviour::GetTypeStatic();
    const TypeRecord* componentType = Virel::Component::GetTypeStatic();

    size_t count = m_Entries.size();
    // The index advances only when the entry is kept. With five entries and entry 1 dropped, entry
    // 4 is copied into slot 1, the count becomes 4 and slot 1 is examined again with its new
    // content.
    for (size_t i = 0; i < count;)
    {
        LiveObjectEntry& entry = m_Entries[i];
        const uint32_t typeIndex = entry.bits & LiveObjectEntry::kTypeIndexMask;
        const bool persistent = (entry.bits & LiveObjectEntry::kPersistent) != 0;
        // One unsigned comparison tests both ends of the type's index range. For a base index of
        // 10 with 3 descendants, 10 to 12 pass, while 9 wraps to a huge number and fails.
        auto derives = [typeIndex](const TypeRecord* type)
        { return type != nullptr && typeIndex - type->runtimeTypeIndex < type->descendantCount; };
        // The scene's game objects and transforms stay with their scene; bundles are unloaded by
        // their own call. Neither is a candidate.
        if ((!persistent && (derives(gameObjectType) || derives(transformType))) || derives(assetBundle))
        {
            entry = m_Entries[--count];
            continue;
        }
        // A run-time script object counts as a root only when it sits on a game object; one
        // without has to be reached like an asset. Other run-time components are roots outright,
        // and run-time objects that are no components are not.
        bool root;
        if (!persistent && derives(behaviourType))
            root = static_cast<const MonoBehaviour*>(entry.object)->GetGameObjectPtr() != nullptr;
        else
            root = !persistent && derives(componentType);
        if (root || (entry.bits & LiveObjectEntry::kNeverUnload) != 0)
        {
            entry.bits |= LiveObjectEntry::kMarked;
            // Slot i is final here, as later removals only overwrite slots after it, so the stored
            // index stays right.
            if (!IsUntracedClass(*entry.object))
                m_RootStack.push_back(static_cast<int32_t>(i));
        }
        ++i;
    }
    m_Entries.resize_uninitialized(count);
}

void GenericSlowGarbageCollector::CreateObjectMapping()
{
    // Sized for twice the entries up front, which leaves room for the inserts that follow.
    m_Mapping.resize(m_Entries.size() * 2);
    for (size_t i = 0; i < m_Entries.size(); ++i)
    {
        // Roots are left out: they are already marked and queued, so a lookup could only find
        // nothing to do.
        if ((m_Entries[i].bits & LiveObjectEntry::kMarked) == 0)
            m_Mapping.insert(std::make_pair(m_Entries[i].object->GetInstanceID(), static_cast<int32_t>(i)));
    }
}

// Called by the managed walk with a batch of engine objects it reached; userData is the collector
// that BeginLivenessWalk was given.
void GenericSlowGarbageCollector::MarkManagedBatch(ScriptingObjectPtr* objects, int count, void* userData)
{
    GenericSlowGarbageCollector& collector = *static_cast<GenericSlowGarbageCollector*>(userData);
    for (int i = 0; i < count; ++i)
        collector.MarkInstanceId(ManagedRuntime::GetInstanceId(objects[i]));
}

// Collects the last roots, then traces. What is marked before m_Tracing is set joins the root
// stack; what is marked after it goes to m_Stack and is drained in the loop below.
void GenericSlowGarbageCollector::MarkObjects()
{
    for (int slot = 0; slot < ManagerContext::kGlobalManagerCount; ++slot)
        MarkObject(GetManagerFromTable(slot));
    // What finished asset-bundle operations hold stays loaded.
    if (AssetBundleManager* bundles = GetAssetBundleManager())
    {
        dynamic_array<int32_t> held(kMemTempAlloc);
        bundles->CollectOperationObjects(held);
        for (int32_t id : held)
            MarkInstanceId(id);
    }

    // Has to precede the callbacks and the scan of the statics, both of which mark objects through
    // MarkInstanceId.
    m_Tracing = true;
    if (m_TraceScripts)
    {
        const CoreModuleClassCache* core = GetCoreModuleClassCache();
        ScriptingClassPtr engineObject = core != nullptr ? core->m_Object : nullptr;
        if (engineObject != nullptr)
            m_Scan = ManagedRuntime::BeginLivenessWalk(engineObject, kManagedBatchSize, &MarkManagedBatch, this,
                                                       nullptr, nullptr);
    }
    // The callbacks receive the collector and hand it back to MarkInstanceIdLive.
    GetGlobalCallbackTable().findLiveObjects.Invoke(this);
    if (m_Scan != nullptr)
        ManagedRuntime::LivenessFromStatics(m_Scan);

    // From here on the root stack must not grow, because the countdown covers only the roots
    // counted now.
    m_RootsLeft.store(static_cast<int32_t>(m_RootStack.size()), std::memory_order_relaxed);
    for (;;)
    {
        // With three roots the successive values of next are 2, 1, 0 and then -1, which means no
        // root is left.
        const int32_t next = m_RootsLeft.fetch_add(-1, std::memory_order_acq_rel) - 1;
        if (next >= 0)
            TraceObject(m_Entries[static_cast<size_t>(m_RootStack[static_cast<size_t>(next)])]);
        // Runs even when no root was taken, so objects marked by the callbacks or the statics are
        // traced when the root stack is empty too.
        while (!m_Stack.empty())
        {
            const int32_t index = m_Stack.back();
            m_Stack.pop_back();
            TraceObject(m_Entries[static_cast<size_t>(index)]);
        }
        if (next < 0)
            break;
    }
}

// Marks what one object references. Game objects, transforms and script components have their
// links read directly; other classes report theirs through the transfer.
void GenericSlowGarbageCollector::TraceObject(const LiveObjectEntry& entry)
{
    Object& object = *entry.object;
    const bool persistent = (entry.bits & LiveObjectEntry::kPersistent) != 0;
    if (GameObject* gameObject = object.Is<GameObject>() ? static_cast<GameObject*>(&object) : nullptr)
    {
        // Together with the transform branch, reaching one transform of a persistent hierarchy
        // keeps its game objects, their components, its parents and its children.
        if (persistent)
            for (size_t i = 0; i < gameObject->GetComponentCount(); ++i)
                MarkObject(&gameObject->GetComponentAtIndex(i));
        return;
    }
    if (Transform* transform = object.Is<Transform>() ? static_cast<Transform*>(&object) : nullptr)
    {
        if (persistent)
            MarkObject(transform->GetGameObjectPtr());
        for (size_t i = 0; i < transform->GetChildCount(); ++i)
            MarkObject(transform->GetChild(i));
        MarkObject(transform->GetParent());
        return;
    }
    if (MonoBehaviour* behaviour = object.Is<MonoBehaviour>() ? static_cast<MonoBehaviour*>(&object) : nullptr)
    {
        if (persistent)
            MarkObject(behaviour->GetGameObjectPtr());
        // With the walk open, the managed object replaces the transfer as the source of
        // references. A component without a managed instance then contributes only its script and,
        // if persistent, its game object.
        if (m_Scan != nullptr)
        {
            // The script's fields are followed where they live: in the managed object.
            MarkInstanceId(behaviour->GetScriptInstanceId());
            if (ScriptingObjectPtr instance = behaviour->GetInstance())
                ManagedRuntime::LivenessFromRoot(instance, m_Scan);
            return;
        }
    }
    object.VirtualTransferRemap(m_Transfer);
}

// Called before DeleteObjects, so the walk is over by the time the unload notifications run script
// code.
void GenericSlowGarbageCollector::CloseScan()
{
    if (m_Scan != nullptr)
        ManagedRuntime::EndLivenessWalk(m_Scan);
    m_Scan = nullptr;
}

// All ids are gathered before the first notification, since the object pointers in the entries may
// dangle once script code has run.
void GenericSlowGarbageCollector::DeleteObjects()
{
    dynamic_array<int32_t> ids(kMemDynamicArray);
    dynamic_array<int32_t> behaviours(kMemDynamicArray);
    for (const LiveObjectEntry& entry : m_Entries)
    {
        if ((entry.bits & LiveObjectEntry::kMarked) != 0)
            continue;
        ids.push_back(entry.object->GetInstanceID());
        if (entry.object->Is<MonoBehaviour>())
            behaviours.push_back(entry.object->GetInstanceID());
    }
    // The notification runs script code, which may destroy objects: each is looked up again.
    for (int32_t id : behaviours)
        if (Object* object = Object::IDToPointer(id))
            static_cast<MonoBehaviour*>(object)->DisableBeforeUnload();
    // The list can still name objects that a notification has destroyed, which is why ids are
    // passed and not pointers.
    BatchDeleteObjects(ids.data(), ids.size());
}

void UnloadUnusedAssets(int mode)
{
    const uint64_t start = GetPlatformTicks();
    const size_t liveBefore = Object::GetRegisteredObjectCount();
    // Only the low byte counts: mode 1 traces scripts, mode 0x100 does not.
    GenericSlowGarbageCollector collector((mode & 0xff) != 0);

    const uint64_t findStart = GetPlatformTicks();
    collector.FindLiveObjects();
    const uint64_t mappingStart = GetPlatformTicks();
    collector.CreateObjectMapping();
    const uint64_t markStart = GetPlatformTicks();
    collector.MarkObjects();
    collector.CloseScan();
    const uint64_t markEnd = GetPlatformTicks();
    // Marking should leave the object count as it was. A difference is only logged, and the
    // deletion still goes ahead.
    if (Object::GetRegisteredObjectCount() != liveBefore)
        ErrorString("UnloadUnusedAssets incorrect caused some assets to load. This can easily cause deadlocks or "
                    "crashes.");
    const uint64_t deleteStart = GetPlatformTicks();
    collector.DeleteObjects();
    const uint64_t deleteEnd = GetPlatformTicks();

    const size_t liveAfter = Object::GetRegisteredObjectCount();
    // The net change in registered objects, so objects created or destroyed by the notifications
    // count too. The casts to int keep a net gain negative instead of wrapping.
    const int unloaded = static_cast<int>(liveBefore) - static_cast<int>(liveAfter);
    // Measured from before the collector is built, so it can exceed the sum of the four phases.
    const double total = ElapsedMilliseconds(start, GetPlatformTicks());
    PrintConsole("\nUnloading %d unused Assets to reduce memory usage. Loaded Objects now: %d.\n", unloaded,
                 static_cast<int>(liveAfter));
    PrintConsole("Total: %f ms (FindLiveObjects: %f ms CreateObjectMapping: %f ms MarkObjects: %f ms  DeleteObjects: "
                 "%f ms)\n\n",
                 total, ElapsedMilliseconds(findStart, mappingStart), ElapsedMilliseconds(mappingStart, markStart),
                 ElapsedMilliseconds(markStart, markEnd), ElapsedMilliseconds(deleteStart, deleteEnd));
}

// The pointer must be the one the callback received, as it is cast back unchecked; null is
// ignored.
void MarkInstanceIdLive(void* collector, int32_t instanceId)
{
    if (collector != nullptr)
        static_cast<GenericSlowGarbageCollector*>(collector)->MarkInstanceId(instanceId);
}

void CreateUntracedClassSet(const TypeRegistry& registry)
{
    // A second call replaces the set, dropping all cached answers along with the old size.
    DestroyUntracedClassSet();
    s_UntracedClasses = VIREL_NEW(UntracedClassSet, kMemManager)(registry.GetRuntimeTypeCount());
}

void DestroyUntracedClassSet()
{
    if (s_UntracedClasses != nullptr)
        VIREL_DELETE(s_UntracedClasses, kMemManager);
    // With the pointer null, IsUntracedClass goes back to asking each object, so it may still be
    // called after this.
    s_UntracedClasses = nullptr;
}

bool IsUntracedClass(const Object& object)
{
    const uint32_t index = object.GetRuntimeTypeIndex();
    // Without a set, or for a type index beyond the count the set was created with, nothing is
    // cached and the object answers itself.
    if (s_UntracedClasses == nullptr || index >= s_UntracedClasses->known.size())
        return object.HasAssetClassFlag();
    if (s_UntracedClasses->known[index] == 0)
    {
        s_UntracedClasses->untraced[index] = object.HasAssetClassFlag() ? 1 : 0;
        s_UntracedClasses->known[index] = 1;
    }
    return s_UntracedClasses->untraced[index] != 0;
}
