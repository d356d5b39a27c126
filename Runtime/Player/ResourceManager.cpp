/*
 * Keeps a multimap from asset path to object reference, together with dependency records that say
 * what to load ahead of an asset. Serialization carries the map as a flat list of pairs and, after
 * a read or a reference remap, rebuilds the map and sorts the records by instance id. The binary
 * search for a record depends on that sort, and the graph walk makes that search for each id it
 * reaches. Preloading is the same walk with a callback that resolves each id.
 */
#include "Runtime/Player/ResourceManager.h"

#include "Runtime/Core/Strings/StringUtility.h"
#include "Runtime/Objects/ManagerContext.h"
#include "Runtime/Objects/TypeRegistry.h"
#include "Runtime/Persistent/PersistentManager.h"
#include "Runtime/ScriptComponents/MonoScript.h"
#include "Runtime/Serialize/BinaryReadTransfer.h"
#include "Runtime/Serialize/BinaryWriteTransfer.h"
#include "Runtime/Serialize/CheckedReadTransfer.h"
#include "Runtime/Serialize/RemapTransfer.h"
#include "Runtime/Serialize/StoredMapTransfer.h"
#include "Runtime/Serialize/StoredPair.h"
#include "Runtime/Serialize/TypeTreeTransfer.h"

#include <algorithm>

VIREL_IMPLEMENT_OBJECT_CLASS(ResourceManager, "", ResourceManager::kPersistentTypeID)
VIREL_IMPLEMENT_SERIALIZE(ResourceManager)

namespace
{
// One container entry as it is stored.
using StoredEntry = StoredPair<core::string, PPtr<Object>>;

// Works for objects that are not in memory: a loaded object gives its own type, otherwise the
// persistent manager is asked for the class stored under the id. An id that yields no type counts
// as not being a script.
bool IsScriptAsset(int32_t instanceId)
{
    const TypeRecord* type = nullptr;
    if (const Object* loaded = Object::IDToPointer(instanceId))
        type = loaded->GetType();
    else if (PersistentManager* persistent = GetPersistentManagerPtr())
        type = persistent->GetSerializedClass(instanceId);
    return type != nullptr && type->IsDerivedFrom(MonoScript::GetTypeStatic());
}

void ResolveDependency(int32_t instanceId, void*)
{
    PPtr<Object>::Resolve(instanceId);
}
} // namespace

ResourceManager::ResourceManager(MemoryLabel label, ObjectCreationMode mode)
    : Super(label, mode), m_DependentAssets(kMemResource)
{
}

ResourceManager::~ResourceManager() = default;

template <typename TransferFunction> void ResourceManager::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
    // The stored list starts from the container: a write stores it, a checked read of data that
    // lacks it keeps it.
    dynamic_array<StoredEntry> entries(kMemTempAlloc);
    for (const Container::value_type& entry : m_Container)
    {
        // Copied in map order, which keeps entries with equal paths in their present sequence.
        StoredEntry stored;
        stored.first = entry.first;
        stored.second = entry.second;
        entries.push_back(stored);
    }
    TransferStoredMap(transfer, entries, "m_Container");
    transfer.Transfer(m_DependentAssets, "m_DependentAssets");
    transfer.Align();
    // A remap changes the references in the temporary list, not those in the map, so the map has
    // to be refilled then as well. The instance ids may differ afterwards, which is why the
    // records are sorted again. A plain write skips this and leaves both members untouched.
    if (transfer.IsReading() || TransferRewritesReferences(transfer))
    {
        m_Container.clear();
        for (const StoredEntry& stored : entries)
            m_Container.insert(Container::value_type(stored.first, stored.second));
        SortDependentAssets();
    }
}

ResourceManager::Range ResourceManager::FindByPath(const core::string& path) const
{
    // Only the query is folded, so "Textures/Wood" finds the key "textures/wood"; a key stored
    // with capitals would not match.
    core::string key(path);
    for (size_t i = 0; i < key.size(); ++i)
        key[i] = ToLowerASCII(key[i]);
    return m_Container.equal_range(key);
}

void ResourceManager::SortDependentAssets()
{
    std::stable_sort(m_DependentAssets.begin(), m_DependentAssets.end(),
                     [](const Dependency& a, const Dependency& b)
                     { return a.m_Object.GetInstanceID() < b.m_Object.GetInstanceID(); });
}

// Needs the records sorted by SortDependentAssets. With ids 10, 20 and 30, a search for 25 stops
// at 30, fails the equality test and gives null. Of several records for one asset the first is
// returned. The pointer goes stale when the array changes.
const ResourceManager::Dependency* ResourceManager::FindDependency(int32_t instanceId) const
{
    const Dependency* found = std::lower_bound(m_DependentAssets.begin(), m_DependentAssets.end(), instanceId,
                                               [](const Dependency& record, int32_t wanted)
                                               { return record.m_Object.GetInstanceID() < wanted; });
    if (found == m_DependentAssets.end() || found->m_Object.GetInstanceID() != instanceId)
        return nullptr;
    return found;
}

// The callback must leave m_DependentAssets alone, since the frames hold pointers into it. The
// starting id is not handed to load unless some record names it.
void ResourceManager::WalkDependencies(int32_t instanceId, LoadDependencyFunction load, void* userData) const
{
    // Depth first with a stack of its own: the records come from a file, and a long chain must
    // not run the thread out of stack.
    struct Frame
    {
        const Dependency* record;
        size_t next;
    };
    for (int pass = 0; pass < 2; ++pass)
    {
        const bool scriptsOnly = pass == 0;
        // Fresh for each pass; a set kept from the script pass would end the second pass at its
        // first visit. It limits how often a record is expanded, not the calls to load: an id
        // named by two records is passed on twice.
        core::set<int32_t, std::less<int32_t>, kMemResource> visited;
        dynamic_array<Frame> stack(kMemTempAlloc);
        auto visit = [&](int32_t id)
        {
            if (visited.count(id) != 0)
                return;
            const Dependency* record = FindDependency(id);
            if (record == nullptr)
                return;
            visited.insert(id);
            stack.push_back(Frame{record, 0});
        };
        visit(instanceId);
        while (!stack.empty())
        {
            Frame& top = stack.back();
            if (top.next == top.record->m_Dependencies.size())
            {
                stack.pop_back();
                continue;
            }
            // The index moves on before the visit, so this frame continues with its next
            // dependency once the frames above it are popped.
            const int32_t dependency = top.record->m_Dependencies[top.next++].GetInstanceID();
            if (!scriptsOnly || IsScriptAsset(dependency))
                load(dependency, userData);
            // May grow the stack: top is not used after this.
            visit(dependency);
        }
    }
}

void ResourceManager::PreloadDependencies(int32_t instanceId)
{
    WalkDependencies(instanceId, &ResolveDependency, nullptr);
}

ResourceManager* GetResourceManager()
{
    return GetManagerFromTableAs<ResourceManager>(ManagerContext::kResourceManager);
}

void RegisterResourceManagerClasses(TypeRegistry& registry)
{
    ResourceManager::RegisterClassType(registry);
}
