/*
 * Moves an asset bundle between its stored form and memory, then derives the indexes that answer
 * questions about it. Transfer picks the layout by stored version: a checked read of version 1
 * goes to ReadVersion1Layout, everything else to TransferCurrentLayout, and both paths end in
 * RebuildLookups. The lookup by instance id holds pointers into m_Container, so a change to the
 * container has to be followed by a rebuild before FindAsset or GetPreloadData is called.
 * GetPreloadData starts from FindAsset and turns the entry's index and size into ids from the
 * preload table.
 */
#include "Runtime/AssetBundles/AssetBundle.h"

#include "Runtime/Core/Log/LogAssert.h"
#include "Runtime/Core/Utilities/PathNameUtility.h"
#include "Runtime/Objects/TypeRegistry.h"
#include "Runtime/Persistent/PersistentManager.h"
#include "Runtime/Serialize/BinaryReadTransfer.h"
#include "Runtime/Serialize/BinaryWriteTransfer.h"
#include "Runtime/Serialize/CheckedReadTransfer.h"
#include "Runtime/Serialize/RemapTransfer.h"
#include "Runtime/Serialize/StoredMapTransfer.h"
#include "Runtime/Serialize/StoredPair.h"
#include "Runtime/Serialize/TypeTreeTransfer.h"

#include <type_traits>

VIREL_IMPLEMENT_OBJECT_CLASS(AssetBundle, "", AssetBundle::kPersistentTypeID)
VIREL_IMPLEMENT_SERIALIZE(AssetBundle)

namespace
{
const uint32_t kAssetBundleHideFlags = 61;

// One container entry as the file stores it.
using StoredContainerEntry = StoredPair<core::string, AssetInfo>;

// The oldest stored form kept only the asset of each path.
using StoredVersion1Entry = StoredPair<core::string, PPtr<Object>>;

// Used with if constexpr so that the old-version branches are dropped for the other transfer
// types: ReadVersion1Layout takes a CheckedReadTransfer, and a call with an unrelated type would
// not compile.
template <typename TransferFunction> constexpr bool IsCheckedRead()
{
    return std::is_same<TransferFunction, CheckedReadTransfer>::value;
}
} // namespace

AssetBundle::AssetBundle(MemoryLabel label, ObjectCreationMode mode)
    : Super(label, mode), m_RuntimeCompatibility(1), m_PreloadTable(kMemDynamicArray), m_ArchiveStorage(nullptr),
      m_IsStreamedSceneAssetBundle(false), m_PathFlags(kPathFlagName | kPathFlagFileName)
{
    // Zero is reserved as the empty slot of both tables, so it must not be inserted or searched
    // for. RebuildLookups, FindAsset and GetStoredClass each test for it first.
    m_AssetLookup.set_empty_key(0);
    m_TypeLookup.set_empty_key(0);
    SetHideFlags(kAssetBundleHideFlags);
}

// The archive storage is not the bundle's to release.
AssetBundle::~AssetBundle() = default;

template <typename TransferFunction> void AssetBundle::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
    transfer.SetVersion(kSerializedVersion);
    // Version 2 data has its m_RuntimeCompatibility skipped, so after such a read the 0 set here
    // stays, not the 1 from the constructor.
    if (transfer.IsReading())
    {
        // Both are then overwritten by what the data stores.
        m_RuntimeCompatibility = 0;
        m_PathFlags = kPathFlagName | kPathFlagFileName;
    }
    if constexpr (IsCheckedRead<TransferFunction>())
    {
        if (transfer.IsOldVersion(1))
        {
            // Beyond the base class, version 1 supplies just the container and the main asset. The
            // early return keeps TransferCurrentLayout from running over the same data.
            ReadVersion1Layout(transfer);
            RebuildLookups();
            return;
        }
    }
    TransferCurrentLayout(transfer);
    RebuildLookups();
}

template <typename TransferFunction> void AssetBundle::TransferCurrentLayout(TransferFunction& transfer)
{
    // The order of the transfers and Align calls from here to m_PathFlags is the binary layout.
    // Reads and writes share it, so moving a call changes the meaning of data already stored.
    transfer.Transfer(m_PreloadTable, "m_PreloadTable");
    transfer.Align();

    // The container travels as its list of pairs, in container order; a read that finds none
    // keeps what the bundle holds.
    dynamic_array<StoredContainerEntry> entries(kMemTempAlloc);
    entries.reserve(m_Container.size());
    for (const AssetMap::value_type& entry : m_Container)
    {
        StoredContainerEntry stored;
        stored.first = entry.first;
        stored.second = entry.second;
        entries.push_back(stored);
    }
    TransferStoredMap(transfer, entries, "m_Container");
    // Reading and remapping change the copies in entries, not the container, so the copies are put
    // back here. Clearing frees the nodes that m_AssetLookup points to, which leaves that table
    // stale until Transfer reaches RebuildLookups.
    if (transfer.IsReading() || transfer.IsRemapping())
    {
        m_Container.clear();
        for (const StoredContainerEntry& stored : entries)
            m_Container.insert(AssetMap::value_type(stored.first, stored.second));
    }

    transfer.Transfer(m_MainAsset, "m_MainAsset");
    bool transfersCompatibility = true;
    if constexpr (IsCheckedRead<TransferFunction>())
        transfersCompatibility = !transfer.IsOldVersion(2);
    if (transfersCompatibility)
        transfer.Transfer(m_RuntimeCompatibility, "m_RuntimeCompatibility");
    TransferNames(transfer);
    transfer.Transfer(m_IsStreamedSceneAssetBundle, "m_IsStreamedSceneAssetBundle");
    transfer.Align();
    transfer.Transfer(m_PathFlags, "m_PathFlags");
}

template <typename TransferFunction> void AssetBundle::TransferNames(TransferFunction& transfer)
{
    // Interned strings travel as temporary core::string copies, a null name as an empty one. The
    // copies go back into the members on a read alone, so writing or remapping leaves the names as
    // they were.
    core::string name(m_AssetBundleName.c_str() != nullptr ? m_AssetBundleName.c_str() : "", kMemTempAlloc);
    transfer.Transfer(name, "m_AssetBundleName");
    transfer.Align();
    dynamic_array<core::string> dependencies(kMemTempAlloc);
    for (const InternedString& dependency : m_Dependencies)
        dependencies.push_back(core::string(dependency.c_str(), kMemTempAlloc));
    transfer.Transfer(dependencies, "m_Dependencies");
    transfer.Align();
    if (transfer.IsReading())
    {
        m_AssetBundleName.Create(name.c_str(), kMemString);
        m_Dependencies.resize(dependencies.size());
        for (size_t i = 0; i < dependencies.size(); ++i)
            m_Dependencies[i].Create(dependencies[i].c_str(), kMemString);
    }
}

// Version 1 entries carry no preload run, so each AssetInfo keeps index 0 and size 0.
// GetPreloadData then succeeds for such an asset and appends nothing, since 0 + 0 cannot exceed
// the table size. m_MainAsset is reset first so that no earlier run stays attached to the new
// reference.
void AssetBundle::ReadVersion1Layout(CheckedReadTransfer& transfer)
{
    dynamic_array<StoredVersion1Entry> entries(kMemTempAlloc);
    TransferStoredMap(transfer, entries, "m_Container");
    PPtr<Object> mainAsset;
    transfer.Transfer(mainAsset, "m_MainAsset");
    m_Container.clear();
    for (const StoredVersion1Entry& stored : entries)
    {
        AssetInfo info;
        info.asset = stored.second;
        m_Container.insert(AssetMap::value_type(stored.first, info));
    }
    m_MainAsset = AssetInfo();
    m_MainAsset.asset = mainAsset;
}

void AssetBundle::ResetLookups()
{
    m_NameLookup.clear();
    m_FileNameLookup.clear();
    m_AssetLookup.clear();
    m_TypeLookup.clear();
}

void AssetBundle::RebuildLookups()
{
    ResetLookups();
    dynamic_array<int32_t> ids(kMemTempAlloc);
    ids.reserve(m_Container.size());
    for (const AssetMap::value_type& entry : m_Container)
    {
        // Every entry adds one id, zeros and repeats included, because types is later read by the
        // same index as ids.
        const int32_t id = entry.second.asset.GetInstanceID();
        ids.push_back(id);
        // With both flags set, "assets/ui/icon.png" is entered as "icon" and as "icon.png". Both
        // tables are multimaps, so entries from different folders that share a name are all kept.
        if ((m_PathFlags & kPathFlagName) != 0)
            m_NameLookup.insert(AssetMap::value_type(RemoveExtension(LastPathComponent(entry.first)), entry.second));
        if ((m_PathFlags & kPathFlagFileName) != 0)
            m_FileNameLookup.insert(AssetMap::value_type(LastPathComponent(entry.first), entry.second));
        // The first container entry that names an asset wins; a null reference names none.
        if (id != 0 && m_AssetLookup.find(id) == m_AssetLookup.end())
            m_AssetLookup.insert(std::make_pair(id, &entry.second));
    }

    dynamic_array<const TypeRecord*> types(kMemTempAlloc);
    if (PersistentManager* persistent = GetPersistentManagerPtr(); persistent != nullptr && !ids.empty())
        persistent->GetSerializedClasses(ids.data(), ids.size(), types, nullptr);
    // Without a persistent manager types stays empty, and the size test below then stores a null
    // class for each id.
    for (size_t i = 0; i < ids.size(); ++i)
    {
        if (ids[i] != 0 && m_TypeLookup.find(ids[i]) == m_TypeLookup.end())
            m_TypeLookup.insert(std::make_pair(ids[i], i < types.size() ? types[i] : nullptr));
    }
}

const AssetInfo* AssetBundle::FindAsset(int32_t instanceId) const
{
    if (instanceId == 0)
        return nullptr;
    const auto found = m_AssetLookup.find(instanceId);
    return found != m_AssetLookup.end() ? found->second : nullptr;
}

// Null covers three cases: id 0, an id the bundle does not hold, and an id whose class was not
// known at the last rebuild.
const TypeRecord* AssetBundle::GetStoredClass(int32_t instanceId) const
{
    if (instanceId == 0)
        return nullptr;
    const auto found = m_TypeLookup.find(instanceId);
    return found != m_TypeLookup.end() ? found->second : nullptr;
}

bool AssetBundle::GetPreloadData(int32_t instanceId, dynamic_array<int32_t>& output) const
{
    const AssetInfo* info = FindAsset(instanceId);
    if (info == nullptr)
        return false;
    // The run comes from the bundle's data: one outside the table is refused, not followed.
    const int64_t first = info->preloadIndex;
    // The sum is taken in 64 bits because two large int32_t values, such as 2,000,000,000 each,
    // would overflow 32. With a table of 10 entries, index 8 and size 2 give 10 and pass, while
    // size 3 gives 11 and is refused.
    const int64_t size = info->preloadSize;
    if (first < 0 || size < 0 || first + size > static_cast<int64_t>(m_PreloadTable.size()))
    {
        ErrorStringMsg("The asset bundle '%s' lists a preload run [%d, +%d) outside its preload table of %d entries.",
                       m_AssetBundleName.c_str() != nullptr ? m_AssetBundleName.c_str() : "", static_cast<int>(first),
                       static_cast<int>(size), static_cast<int>(m_PreloadTable.size()));
        return false;
    }
    // Appending starts after the whole run is checked, so a refusal leaves output untouched.
    // FindPreloadBundle relies on that when it tries several bundles with one output.
    for (int64_t i = first; i < first + size; ++i)
        output.push_back(m_PreloadTable[static_cast<size_t>(i)].GetInstanceID());
    return true;
}

void RegisterAssetBundleClasses(TypeRegistry& registry)
{
    AssetBundle::RegisterClassType(registry);
}
