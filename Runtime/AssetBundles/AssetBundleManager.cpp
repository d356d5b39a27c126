/*
 * Keeps the registry of loaded asset bundles and works out which objects must be loaded together.
 * Bundles are indexed by name in a sorted array and, when they stream scenes, by scene path and
 * scene name; operations sit in a table of their own. A preload request runs through
 * CollectPreloadClosure, which follows preload runs across bundles and dependencies, then
 * SortForLoading, which puts the ids in load order. ResolveScenePath turns a scene name or path
 * into a file path inside an archive. The tables hold plain pointers, so bundles and operations
 * must be unregistered before they are destroyed.
 */
#include "Runtime/AssetBundles/AssetBundleManager.h"

#include "Runtime/AssetBundles/AssetBundle.h"
#include "Runtime/Core/Allocator/Allocation.h"
#include "Runtime/Core/Log/LogAssert.h"
#include "Runtime/Core/Startup/RuntimeInitializeAndCleanup.h"
#include "Runtime/Core/Strings/StringUtility.h"
#include "Runtime/Core/Utilities/PathNameUtility.h"
#include "Runtime/Files/ArchiveStorageReader.h"
#include "Runtime/Objects/Object.h"
#include "Runtime/Objects/TypeRecord.h"
#include "Runtime/Persistent/InstanceIdRemapper.h"
#include "Runtime/Persistent/PersistentManager.h"

#define XXH_INLINE_ALL
#include <xxhash.h>

#include <algorithm>
#include <cstring>

namespace
{
const uint32_t kNameHashSeed = 0x8F37154Bu;
// No path can equal it: the deleted key of the path tables.
const char kDeletedPathKey[] = "/\\?%*:|\"<>";
const char kAssetsFolder[] = "Assets/";
const char kSceneExtension[] = ".virel";

AssetBundleManager* s_Manager = nullptr;

void CreateAssetBundleManager(void*)
{
    if (s_Manager == nullptr)
        s_Manager = VIREL_NEW(AssetBundleManager, kMemManager)();
}

// The pointer is cleared after the delete so that GetAssetBundleManager returns null from then on
// and a later create makes a new manager.
void DestroyAssetBundleManager(void*)
{
    VIREL_DELETE(s_Manager, kMemManager);
    s_Manager = nullptr;
}

// Recognises the class by its name. A null type counts as not a script, so SortForLoading places
// objects of unknown class after the scripts.
bool IsMonoScript(const TypeRecord* type)
{
    return type != nullptr && type->className != nullptr && std::strcmp(type->className, "MonoScript") == 0;
}

bool EndsWithSceneExtension(const core::string& path)
{
    return EndsWithNoCase(path.c_str(), kSceneExtension);
}

// Both reserved keys have to be set before the table is first used, and neither may be inserted as
// a real path. RegisterAssetBundle skips such keys, and ResolveScenePath does not search for an
// empty name.
void InitializePathTable(core::hash_map<core::string, AssetBundle*, AssetBundleNameHash>& table)
{
    table.set_empty_key(core::string());
    table.set_deleted_key(core::string(kDeletedPathKey));
}

void EraseBundle(core::hash_map<core::string, AssetBundle*, AssetBundleNameHash>& table, const AssetBundle* bundle)
{
    // Erasing marks the bucket deleted and leaves the other iterators valid.
    for (auto it = table.begin(); it != table.end(); ++it)
    {
        if (it->second == bundle)
            table.erase(it);
    }
}
} // namespace

// Hashes the bytes as they are, without folding case, so a lookup has to spell a path the way it
// was registered.
size_t AssetBundleNameHash::operator()(const core::string& text) const
{
    return XXH32(text.data(), text.size(), kNameHashSeed);
}

// Working state of one CollectPreloadClosure walk. An id enters seen once and stays there, and
// seen becomes the result; the stack holds ids whose preload run is still to be followed. Each
// item names the bundle to ask first and points to the dependency list to try next. That list is
// not copied, so it must stay in place until the walk ends.
struct PreloadClosureState
{
    struct Item
    {
        int32_t id;
        AssetBundle* bundle;
        const AssetBundleManager::NameList* dependencies;
    };
    dynamic_array<int32_t> seen{kMemTempAlloc};
    dynamic_array<Item> stack{kMemTempAlloc};

    // Keeps seen sorted and free of duplicates, and returns true only for a new id. With seen {3,
    // 9}, id 5 finds the position of 9 and is inserted before it, giving {3, 5, 9}; a second call
    // with 5 returns false.
    bool MarkSeen(int32_t id)
    {
        int32_t* position = std::lower_bound(seen.begin(), seen.end(), id);
        if (position != seen.end() && *position == id)
            return false;
        seen.insert(position, id);
        return true;
    }
};

// A null pointer and the all-ones address are reserved as table markers, so neither can be
// registered as an operation.
AssetBundleManager::AssetBundleManager() : m_BundlesByName(kMemManager)
{
    m_Operations.set_empty_key(nullptr);
    m_Operations.set_deleted_key(reinterpret_cast<AssetBundleOperation*>(~uintptr_t(0)));
    InitializePathTable(m_BundlesByScenePath);
    InitializePathTable(m_BundlesBySceneName);
}

AssetBundleManager::~AssetBundleManager() = default;

// Returns the first index whose name is not less than the given one, which is also where a new
// name belongs. For "d" among "a", "c", "e" the range goes from [0, 3) to [2, 3) to [2, 2), and
// the result is 2. The result may equal the array size, so callers test it before indexing. The
// array must not change during the search.
size_t AssetBundleManager::LowerBound(const char* name) const
{
    size_t low = 0;
    size_t high = m_BundlesByName.size();
    while (low < high)
    {
        const size_t middle = (low + high) / 2;
        if (std::strcmp(m_BundlesByName[middle].name.c_str(), name) < 0)
            low = middle + 1;
        else
            high = middle;
    }
    return low;
}

AssetBundle* AssetBundleManager::FindByNameNoLock(const char* name) const
{
    const size_t index = LowerBound(name);
    if (index < m_BundlesByName.size() && std::strcmp(m_BundlesByName[index].name.c_str(), name) == 0)
        return m_BundlesByName[index].bundle;
    return nullptr;
}

// Refuses a null bundle or a name already present, without changing any table. Otherwise the
// bundle goes in at its LowerBound position, which keeps the array sorted for the binary search.
bool AssetBundleManager::RegisterAssetBundle(AssetBundle* bundle)
{
    if (bundle == nullptr)
    {
        ErrorString("Cannot register a null asset bundle.");
        return false;
    }
    ReadWriteLock::AutoWriteLock lock(m_Lock);
    const char* name = bundle->m_AssetBundleName.c_str() != nullptr ? bundle->m_AssetBundleName.c_str() : "";
    const size_t index = LowerBound(name);
    if (index < m_BundlesByName.size() && std::strcmp(m_BundlesByName[index].name.c_str(), name) == 0)
    {
        ErrorStringMsg("An asset bundle named '%s' is already loaded.", name);
        return false;
    }
    NamedBundle entry;
    entry.name = bundle->m_AssetBundleName;
    entry.bundle = bundle;
    m_BundlesByName.insert(m_BundlesByName.begin() + index, entry);
    if (bundle->m_IsStreamedSceneAssetBundle)
    {
        for (const AssetBundle::AssetMap::value_type& scene : bundle->m_Container)
        {
            if (scene.first.empty() || scene.first == kDeletedPathKey)
                continue;
            // Assignment replaces an earlier entry, so when two bundles carry the same scene path
            // or scene name, the one registered last is found.
            m_BundlesByScenePath[scene.first] = bundle;
            const core::string sceneName = RemoveExtension(LastPathComponent(scene.first));
            if (!sceneName.empty())
                m_BundlesBySceneName[sceneName] = bundle;
        }
    }
    return true;
}

// Matches by pointer, not by name, so a bundle that was refused at registration does not remove
// the loaded one with the same name. An unknown bundle changes nothing.
void AssetBundleManager::UnregisterAssetBundle(AssetBundle* bundle)
{
    ReadWriteLock::AutoWriteLock lock(m_Lock);
    for (size_t i = 0; i < m_BundlesByName.size(); ++i)
    {
        if (m_BundlesByName[i].bundle == bundle)
        {
            m_BundlesByName.erase(m_BundlesByName.begin() + i);
            break;
        }
    }
    EraseBundle(m_BundlesByScenePath, bundle);
    EraseBundle(m_BundlesBySceneName, bundle);
}

void AssetBundleManager::RegisterOperation(AssetBundleOperation* operation)
{
    // Null is the table's empty key and must not reach the insert.
    if (operation == nullptr)
        return;
    ReadWriteLock::AutoWriteLock lock(m_Lock);
    m_Operations.insert(std::make_pair(operation, uint64_t(0)));
}

void AssetBundleManager::UnregisterOperation(AssetBundleOperation* operation)
{
    ReadWriteLock::AutoWriteLock lock(m_Lock);
    m_Operations.erase(operation);
}

// Appends the ids of the assets and dependencies that finished operations hold; an operation still
// in progress is passed over.
void AssetBundleManager::CollectOperationObjects(dynamic_array<int32_t>& output)
{
    if (m_Operations.empty())
        return;
    dynamic_array<int32_t> held(kMemTempAlloc);
    {
        ReadWriteLock::AutoReadLock lock(m_Lock);
        for (const auto& entry : m_Operations)
        {
            if (!entry.first->IsDone())
                continue;
            held.insert(held.end(), entry.first->m_LoadedAssets.begin(), entry.first->m_LoadedAssets.end());
            held.insert(held.end(), entry.first->m_LoadedDependencies.begin(), entry.first->m_LoadedDependencies.end());
        }
    }
    // Sorting brings equal ids together so that unique can drop them: {7, 3, 7} becomes {3, 7}.
    // Ids already in output are not compared, so repeats against those remain.
    std::sort(held.begin(), held.end());
    int32_t* end = std::unique(held.begin(), held.end());
    output.insert(output.end(), held.begin(), end);
}

// Asks the given bundle first, then the dependencies in list order, and stops at the first that
// supplies a run. Names that match no loaded bundle are passed over. An empty run still counts as
// found, whereas a run refused by GetPreloadData lets the search go on. With callerHoldsLock set,
// the caller must already hold m_Lock, and it is neither taken nor released here.
AssetBundle* AssetBundleManager::FindPreloadBundle(int32_t instanceId, AssetBundle* bundle,
                                                   const NameList& dependencies, dynamic_array<int32_t>& output,
                                                   bool callerHoldsLock)
{
    if (!callerHoldsLock)
        m_Lock.ReadLock();
    AssetBundle* found = nullptr;
    if (bundle != nullptr && bundle->GetPreloadData(instanceId, output))
        found = bundle;
    for (size_t i = 0; found == nullptr && i < dependencies.size(); ++i)
    {
        AssetBundle* dependency = FindByNameNoLock(dependencies[i].c_str() != nullptr ? dependencies[i].c_str() : "");
        if (dependency != nullptr && dependency->GetPreloadData(instanceId, output))
            found = dependency;
    }
    if (!callerHoldsLock)
        m_Lock.ReadUnlock();
    return found;
}

// Marks each new id as part of the result, even if its object already exists. Such an id is still
// returned by the walk, but the objects in its run are not collected on its account.
void AssetBundleManager::Enqueue(const int32_t* ids, size_t count, AssetBundle* bundle, const NameList& dependencies,
                                 PreloadClosureState& state)
{
    for (size_t i = 0; i < count; ++i)
    {
        if (!state.MarkSeen(ids[i]))
            continue;
        // Only what is not loaded yet needs its own preload run followed.
        if (Object::IDToPointer(ids[i]) == nullptr)
            state.stack.push_back({ids[i], bundle, &dependencies});
    }
}

// Replaces ids with the ids themselves plus what their preload runs reach, ascending and without
// repeats. Take ids {5}, where 5 has the run {5, 8} and 8 an empty one: 5 is popped, its run adds
// only 8, then 8 is popped and adds nothing, leaving {5, 8}. Runs that refer to each other in a
// circle end as well, because MarkSeen lets an id onto the stack once.
void AssetBundleManager::CollectPreloadClosure(AssetBundle* bundle, const NameList& dependencies,
                                               dynamic_array<int32_t>& ids, bool callerHoldsLock)
{
    PreloadClosureState state;
    dynamic_array<int32_t> scratch(kMemTempAlloc);
    Enqueue(ids.data(), ids.size(), bundle, dependencies, state);
    while (!state.stack.empty())
    {
        // Copied before the pop, because Enqueue may grow the stack and move its elements.
        const PreloadClosureState::Item item = state.stack.back();
        state.stack.pop_back();
        scratch.clear();
        AssetBundle* holder = FindPreloadBundle(item.id, item.bundle, *item.dependencies, scratch, callerHoldsLock);
        // From here on the search starts at the bundle that held the run and uses that bundle's
        // dependencies, not those of the original request.
        if (holder != nullptr)
            Enqueue(scratch.data(), scratch.size(), holder, holder->m_Dependencies, state);
    }
    ids.assign(state.seen.begin(), state.seen.end());
}

// Reorders ids in place: scripts first, then by file index, then by local id within the file. With
// onlyScripts set the other ids are dropped, so the list can shrink, even to nothing.
void AssetBundleManager::SortForLoading(dynamic_array<int32_t>& ids, bool onlyScripts)
{
    if (ids.empty())
        return;
    dynamic_array<const TypeRecord*> types(kMemTempAlloc);
    dynamic_array<SerializedObjectIdentifier> identifiers(kMemTempAlloc);
    if (PersistentManager* persistent = GetPersistentManagerPtr())
        persistent->GetSerializedClasses(ids.data(), ids.size(), types, &identifiers);

    struct Record
    {
        int32_t id;
        int32_t fileIndex;
        int64_t localId;
        int32_t key;
    };
    dynamic_array<Record> records(kMemTempAlloc);
    records.reserve(ids.size());
    for (size_t i = 0; i < ids.size(); ++i)
    {
        const TypeRecord* type = i < types.size() ? types[i] : nullptr;
        // These defaults stay when the class is unknown. A script in file 1 gets key -1, a texture
        // in file 0 key 0, and an unknown object key 0 with file index -1, so the order is script,
        // unknown, texture.
        Record record = {ids[i], -1, 0, IsMonoScript(type) ? -1 : 0};
        if (type != nullptr && i < identifiers.size())
        {
            record.fileIndex = identifiers[i].serializedFileIndex;
            record.localId = identifiers[i].localIdentifierInFile;
        }
        if (onlyScripts && record.key != -1)
            continue;
        records.push_back(record);
    }
    std::sort(records.begin(), records.end(),
              [](const Record& a, const Record& b)
              {
                  if (a.key != b.key)
                      return a.key < b.key;
                  if (a.fileIndex != b.fileIndex)
                      return a.fileIndex < b.fileIndex;
                  return a.localId < b.localId;
              });
    ids.resize_uninitialized(records.size());
    for (size_t i = 0; i < records.size(); ++i)
        ids[i] = records[i].id;
}

// The closure has to come first: a script may be reachable only through the run of an object that
// the filter in SortForLoading would drop.
void AssetBundleManager::CollectAndSortPreloadSet(AssetBundle* bundle, const NameList& dependencies,
                                                  dynamic_array<int32_t>& ids, bool onlyScripts, bool callerHoldsLock)
{
    CollectPreloadClosure(bundle, dependencies, ids, callerHoldsLock);
    SortForLoading(ids, onlyScripts);
}

// Accepts a bare scene name or a path containing '/'. Returns false, with both outputs untouched,
// when no bundle has the scene or its archive cannot be used. On success archiveFilePath is set,
// while fullScenePath is written only if a container entry was matched.
bool AssetBundleManager::ResolveScenePath(const core::string& path, core::string& fullScenePath,
                                          core::string& archiveFilePath)
{
    core::string firstEntry;
    {
        ReadWriteLock::AutoReadLock lock(m_Lock);
        AssetBundle* bundle = nullptr;
        core::string resolved;
        bool haveResolved = false;
        if (path.find('/') == core::string::npos)
        {
            const auto found = path.empty() ? m_BundlesBySceneName.end() : m_BundlesBySceneName.find(path);
            if (found != m_BundlesBySceneName.end())
            {
                bundle = found->second;
                // The name table gives only the bundle, so the full path is looked up in its
                // container: the first entry, in path order, whose name matches regardless of
                // case.
                for (const AssetBundle::AssetMap::value_type& entry : bundle->m_Container)
                {
                    const core::string name = RemoveExtension(LastPathComponent(entry.first));
                    if (name.size() == path.size() && CompareNoCase(name.c_str(), path.c_str()) == 0)
                    {
                        resolved = entry.first;
                        haveResolved = true;
                        break;
                    }
                }
            }
        }
        else
        {
            const bool complete =
                BeginsWithPathNoCase(path, core::string(kAssetsFolder)) && EndsWithSceneExtension(path);
            // A partial path is completed before the lookup, so "Maps/Level1" is searched as
            // "Assets/Maps/Level1.virel".
            const core::string key = complete ? path : CompleteScenePath(path);
            const auto found = m_BundlesByScenePath.find(key);
            if (found != m_BundlesByScenePath.end())
            {
                bundle = found->second;
                resolved = found->first;
                haveResolved = true;
            }
        }
        if (bundle == nullptr)
            return false;
        // Only a bundle read from an archive can hand out the scene's data.
        const ArchiveStorageReader* storage = bundle->m_ArchiveStorage;
        if (storage == nullptr || !storage->IsDirectoryLoaded() || storage->GetNodes().empty())
            return false;
        // Copied while the lock is held, since the bundle and its storage are not touched after it
        // is released.
        firstEntry = storage->GetNodes()[0].path;
        if (haveResolved)
            fullScenePath = resolved;
    }
    // The file name comes from the requested path: both "Level1" and "Assets/Maps/Level1.virel"
    // give "BuildPlayer-Level1".
    archiveFilePath = JoinPath(GetArchiveMountPath(firstEntry),
                               core::string("BuildPlayer-") + RemoveExtension(LastPathComponent(path)));
    return true;
}

// Null before the start-up record has run and after clean-up, so callers near either end have to
// check.
AssetBundleManager* GetAssetBundleManager()
{
    return s_Manager;
}

void RegisterAssetBundleManagerRecords()
{
    RegisterRuntimeInitializeAndCleanup::Register(&CreateAssetBundleManager, &DestroyAssetBundleManager, 1);
}

// Gives the directory, with its closing slash, that an archive entry is mounted under. "CAB-12"
// becomes "CAB-12/", and "BuildPlayer-Level1.sharedAssets" loses its extension to become
// "BuildPlayer-Level1/", the same directory as "BuildPlayer-Level1". Other names give an empty
// string, so GetArchiveMountPath returns just the archive root.
core::string GetArchiveDirectoryName(const core::string& entryName)
{
    if (BeginsWith(entryName, "CustomAssetBundle") || BeginsWith(entryName, "CAB"))
        return entryName + "/";
    if (BeginsWith(entryName, "BuildPlayer"))
        return RemoveExtension(LastPathComponent(entryName)) + "/";
    return core::string();
}

core::string GetArchiveMountPath(const core::string& entryName)
{
    return core::string("archive:/") + GetArchiveDirectoryName(entryName);
}

bool BeginsWithPathNoCase(const core::string& path, const core::string& prefix)
{
    if (prefix.size() > path.size())
        return false;
    if (prefix.empty())
        return true;
    if (CompareNoCaseN(path.c_str(), prefix.c_str(), prefix.size()) != 0)
        return false;
    // The match must end at a folder boundary: prefix "Assets" accepts "assets/a" but not
    // "AssetsOld/a". A prefix that already ends in '/' has its boundary inside it.
    return prefix.size() == path.size() || path[prefix.size()] == '/' || prefix[prefix.size() - 1] == '/';
}

// Adds only what is absent, so a complete path comes back unchanged. The checks ignore case but
// the text is not rewritten: "assets/a.VIREL" stays as it is.
core::string CompleteScenePath(const core::string& path)
{
    core::string complete = BeginsWithPathNoCase(path, core::string(kAssetsFolder)) ? path : kAssetsFolder + path;
    if (!EndsWithSceneExtension(complete))
        complete += kSceneExtension;
    return complete;
}
