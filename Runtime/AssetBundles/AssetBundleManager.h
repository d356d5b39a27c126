#pragma once
// AssetBundleManager: the process-wide registry of loaded asset bundles and of the bundle
// operations that hold objects. It answers which objects must be loaded, and in which order,
// before a scene or an asset can be used (the preload closure through the bundles' preload
// tables and dependencies), which objects finished bundle operations hold (live roots for the
// unloader), and whether a loaded bundle provides a scene and under which archive path.
//
// One instance, made by a runtime-initialise record and destroyed by its cleanup. Any thread
// may query: every query takes the read side of the manager's lock unless the caller says it
// already holds it. Registration takes the write side. The player itself registers nothing (no
// bundles are loaded from archives), so its tables stay empty; registered bundles and
// operations are not owned and must be unregistered before they go away.

#include "Runtime/Core/Containers/DynamicArray.h"
#include "Runtime/Core/Containers/HashMap.h"
#include "Runtime/Core/Containers/String.h"
#include "Runtime/Core/Threads/ReadWriteLock.h"
#include "Runtime/Objects/InternedString.h"

#include <cstdint>
#include <vector>

class AssetBundle;

// What the manager needs of an asset-bundle operation: whether it has finished and the two
// lists of objects it holds.
class AssetBundleOperation
{
public:
    virtual ~AssetBundleOperation() {}
    virtual bool IsDone() const = 0;
    dynamic_array<int32_t> m_LoadedAssets;
    dynamic_array<int32_t> m_LoadedDependencies;
};

struct AssetBundleNameHash
{
    size_t operator()(const core::string& text) const;
};

class AssetBundleManager
{
public:
    typedef std::vector<InternedString> NameList;

    AssetBundleManager();
    ~AssetBundleManager();
    AssetBundleManager(const AssetBundleManager&) = delete;
    AssetBundleManager& operator=(const AssetBundleManager&) = delete;

    // Registration, under the write lock. A bundle is found by its name and, when it carries
    // scenes, by each scene path of its container and the scene's bare name. False (logged) for
    // a null bundle or a name already registered.
    bool RegisterAssetBundle(AssetBundle* bundle);
    void UnregisterAssetBundle(AssetBundle* bundle);
    void RegisterOperation(AssetBundleOperation* operation);
    void UnregisterOperation(AssetBundleOperation* operation);

    // Appends, ascending and without duplicates, the ids held by finished operations.
    void CollectOperationObjects(dynamic_array<int32_t>& output);

    void CollectAndSortPreloadSet(AssetBundle* bundle, const NameList& dependencies, dynamic_array<int32_t>& ids,
                                  bool onlyScripts, bool callerHoldsLock);
    // Replaces ids with every input id and every id reached through the preload runs of the
    // bundles that hold them, each once, ascending.
    void CollectPreloadClosure(AssetBundle* bundle, const NameList& dependencies, dynamic_array<int32_t>& ids,
                               bool callerHoldsLock);
    // MonoScripts first, then by file index and local id; onlyScripts drops every other id.
    void SortForLoading(dynamic_array<int32_t>& ids, bool onlyScripts);
    // The bundle (the given one first, then the named dependencies in order) that holds the
    // asset, with its preload run appended to output; null (output unchanged) when none does.
    AssetBundle* FindPreloadBundle(int32_t instanceId, AssetBundle* bundle, const NameList& dependencies,
                                   dynamic_array<int32_t>& output, bool callerHoldsLock);

    // A scene (bare name or path) provided by a loaded bundle with an archive: its full scene
    // path and the archive path of its data. False, outputs untouched, when none provides it.
    bool ResolveScenePath(const core::string& path, core::string& fullScenePath, core::string& archiveFilePath);

    ReadWriteLock& GetLock() { return m_Lock; }

private:
    struct NamedBundle
    {
        InternedString name;
        AssetBundle* bundle;
    };
    typedef core::hash_map<core::string, AssetBundle*, AssetBundleNameHash> BundleByPath;

    AssetBundle* FindByNameNoLock(const char* name) const;
    size_t LowerBound(const char* name) const;
    void Enqueue(const int32_t* ids, size_t count, AssetBundle* bundle, const NameList& dependencies,
                 struct PreloadClosureState& state);

    dynamic_array<NamedBundle> m_BundlesByName;
    core::hash_map<AssetBundleOperation*, uint64_t> m_Operations;
    BundleByPath m_BundlesByScenePath;
    BundleByPath m_BundlesBySceneName;
    ReadWriteLock m_Lock;
};

// Null before the runtime-initialise records run and after cleanup.
AssetBundleManager* GetAssetBundleManager();
void RegisterAssetBundleManagerRecords();

// "archive:/" followed by the entry's directory name.
core::string GetArchiveMountPath(const core::string& entryName);
// "CustomAssetBundle..." and "CAB..." name their own directory; "BuildPlayer..." the directory
// of its last path component without extension; anything else none (case-sensitive).
core::string GetArchiveDirectoryName(const core::string& entryName);
// The path begins with the prefix, ignoring ASCII case, at a path boundary.
bool BeginsWithPathNoCase(const core::string& path, const core::string& prefix);
// "Assets/" in front and ".virel" at the end, where missing.
core::string CompleteScenePath(const core::string& path);
