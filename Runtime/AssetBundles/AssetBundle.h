#pragma once
// AssetBundle: the object that describes one asset bundle: its assets by path (the container),
// the run of objects each asset needs loaded first (the preload table), the bundles it depends
// on and whether it carries scenes. It is read and written like any serialized object; after
// every transfer it rebuilds its lookups by file name, by instance id and by stored class, which
// are never stored.
//
// No lock of its own: a transfer runs on the thread that reads the bundle (inside the persistent
// manager's lock); GetPreloadData only reads and is called by the asset-bundle manager under its
// read lock. The archive storage the bundle came from is not owned.

#include "Runtime/Core/Containers/DynamicArray.h"
#include "Runtime/Core/Containers/HashMap.h"
#include "Runtime/Core/Containers/StlAllocator.h"
#include "Runtime/Core/Containers/String.h"
#include "Runtime/Objects/InternedString.h"
#include "Runtime/Objects/NamedObject.h"
#include "Runtime/Objects/PPtr.h"

#include <cstdint>
#include <cstring>
#include <map>
#include <vector>

class ArchiveStorageReader;
class TypeRegistry;

struct AssetInfo
{
    int32_t preloadIndex = 0;
    int32_t preloadSize = 0;
    PPtr<Object> asset;

    static const char* GetTypeString() { return "AssetInfo"; }
    template <typename TransferFunction> void Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(preloadIndex, "preloadIndex");
        transfer.Transfer(preloadSize, "preloadSize");
        transfer.Transfer(asset, "asset");
    }
};

// Unsigned byte-wise order; a prefix sorts before the longer string.
struct AssetPathLess
{
    bool operator()(const core::string& a, const core::string& b) const
    {
        const size_t common = a.size() < b.size() ? a.size() : b.size();
        const int order = common != 0 ? std::memcmp(a.data(), b.data(), common) : 0;
        return order != 0 ? order < 0 : a.size() < b.size();
    }
};

class AssetBundle : public NamedObject
{
    VIREL_DECLARE_OBJECT_CLASS(AssetBundle, NamedObject)
    VIREL_DECLARE_SERIALIZE(AssetBundle)
    static constexpr int32_t kPersistentTypeID = 142;
    static constexpr int kSerializedVersion = 3;

    enum
    {
        kPathFlagName = 1 << 0,
        kPathFlagFileName = 1 << 1,
    };

    typedef std::multimap<core::string, AssetInfo, AssetPathLess,
                          stl_allocator<std::pair<const core::string, AssetInfo>, kMemSTL>>
        AssetMap;

    AssetBundle(MemoryLabel label, ObjectCreationMode mode);
    ~AssetBundle() override;

    bool HasAssetClassFlag() const override { return true; }

    template <typename TransferFunction> void Transfer(TransferFunction& transfer);

    // Rebuilds the name, file-name, asset and stored-class lookups from the container.
    void RebuildLookups();

    // Appends the preload run of the asset to output; false (output unchanged) when the asset
    // is not in the bundle or its stored run lies outside the preload table (logged).
    bool GetPreloadData(int32_t instanceId, dynamic_array<int32_t>& output) const;

    // The asset's entry in the container, or null.
    const AssetInfo* FindAsset(int32_t instanceId) const;
    // The class the file stores for the asset, or null.
    const TypeRecord* GetStoredClass(int32_t instanceId) const;

    uint32_t m_RuntimeCompatibility;
    AssetInfo m_MainAsset;
    dynamic_array<PPtr<Object>> m_PreloadTable;
    AssetMap m_Container;
    AssetMap m_NameLookup;
    AssetMap m_FileNameLookup;
    core::hash_map<int32_t, const AssetInfo*> m_AssetLookup;
    core::hash_map<int32_t, const TypeRecord*> m_TypeLookup;
    ArchiveStorageReader* m_ArchiveStorage;
    InternedString m_AssetBundleName;
    std::vector<InternedString> m_Dependencies;
    bool m_IsStreamedSceneAssetBundle;
    int32_t m_PathFlags;

private:
    template <typename TransferFunction> void TransferCurrentLayout(TransferFunction& transfer);
    template <typename TransferFunction> void TransferNames(TransferFunction& transfer);
    void ReadVersion1Layout(class CheckedReadTransfer& transfer);
    void ResetLookups();
};

void RegisterAssetBundleClasses(TypeRegistry& registry);
