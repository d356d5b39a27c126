/*
 * Reads and writes the build's settings through one Transfer template and answers lookups by scene
 * and by class. On a read, Transfer checks the engine version as soon as it has it, then turns the
 * stored class ids back into class records and sorts them. AwakeFromLoad must follow a read,
 * because it derives the level names from the scene list. FindRuntimeClassHash is a binary search
 * and depends on the order left by SortRuntimeClassHashes; both take their key from ClassSortKey.
 */
#include "Runtime/Player/BuildSettings.h"

#include "Runtime/Core/Log/LogAssert.h"
#include "Runtime/Core/Strings/StringUtility.h"
#include "Runtime/Core/Strings/Version.h"
#include "Runtime/Core/Utilities/PathNameUtility.h"
#include "Runtime/Objects/ManagerContext.h"
#include "Runtime/Objects/TypeRegistry.h"
#include "Runtime/Serialize/BinaryReadTransfer.h"
#include "Runtime/Serialize/BinaryWriteTransfer.h"
#include "Runtime/Serialize/CheckedReadTransfer.h"
#include "Runtime/Serialize/RemapTransfer.h"
#include "Runtime/Serialize/StoredMapTransfer.h"
#include "Runtime/Serialize/StoredPair.h"
#include "Runtime/Serialize/TypeTreeTransfer.h"

#include <algorithm>
#include <cstdio>
#include <type_traits>

VIREL_IMPLEMENT_OBJECT_CLASS(BuildSettings, "", BuildSettings::kPersistentTypeID)
VIREL_IMPLEMENT_SERIALIZE(BuildSettings)

namespace
{
// Wraps a Hash128 so that it can be an element of the stored pairs under its own type name; the
// contents are transferred by the hash itself.
struct StoredHash
{
    Hash128 value;

    static const char* GetTypeString() { return "Hash128"; }
    template <typename TransferFunction> void Transfer(TransferFunction& transfer) { value.Transfer(transfer); }
};

// A class reference stored as its persistent class id: a four-byte leaf named "Type*", which
// none of the transfers' own field kinds describes.
template <typename TransferFunction> void TransferClassId(TransferFunction& transfer, int32_t& id, const char* name)
{
    // Building a type tree only describes the field. The size is set by hand, and the last index
    // is the right node only while nothing has been added since BeginTransfer.
    if constexpr (std::is_same<TransferFunction, TypeTreeTransfer>::value)
    {
        transfer.BeginTransfer(name, "Type*", &id, 0);
        // The field just opened is the newest node of the tree.
        TypeTree& tree = transfer.GetTypeTree();
        if (tree.GetNodeCount() != 0)
            tree.GetNode(TypeTreeIterator(&tree, tree.GetNodeCount() - 1))->m_ByteSize = 4;
        transfer.EndTransfer();
    }
    else if constexpr (std::is_same<TransferFunction, CheckedReadTransfer>::value)
    {
        FieldConverter converter = nullptr;
        // Three outcomes: an absent field leaves id alone and is not closed with EndTransfer, a
        // positive result means the stored bytes can be read directly, and anything else goes
        // through the converter if there is one.
        const int result = transfer.BeginTransfer(name, "Type*", &converter, false);
        if (result == CheckedReadTransfer::kFieldAbsent)
            return;
        // Read into a local first, so that a failed read leaves id unchanged.
        int32_t stored = 0;
        if (result > 0)
        {
            if (transfer.ReadStoredValue(&stored, sizeof(stored)))
                id = stored;
        }
        else if (converter != nullptr)
            converter(&id, transfer);
        transfer.EndTransfer();
    }
    else
        transfer.Transfer(id, name);
}

// Spelled out instead of using StoredPair because its first half has to go through
// TransferClassId. The id -1 stands for no class.
struct StoredClassHash
{
    int32_t classId = -1;
    StoredHash hash;

    static const char* GetTypeString() { return "pair"; }
    template <typename TransferFunction> void Transfer(TransferFunction& transfer)
    {
        TransferClassId(transfer, classId, "first");
        transfer.Transfer(hash, "second");
    }
};

using StoredScriptHash = StoredPair<StoredHash, StoredHash>;

// Turns a stored number back into a class, or null if nothing matches. The persistent id is tried
// first, so a number that is both a persistent id and a runtime index gives the class with that
// persistent id.
const TypeRecord* ClassFromStoredId(int32_t id)
{
    if (id == -1)
        return nullptr;
    const TypeRegistry* registry = GetTypeRegistry();
    if (registry == nullptr)
        return nullptr;
    if (const TypeRecord* type = registry->FindByPersistentId(id))
        return type;
    // Builds may have stored the runtime type index instead.
    return id >= 0 ? registry->GetRuntimeType(static_cast<uint32_t>(id)) : nullptr;
}

// The one key used for writing, sorting and searching class hashes. A null class gives -1, the
// same value ClassFromStoredId reads back as null.
int32_t ClassSortKey(const TypeRecord* type)
{
    return type != nullptr ? type->persistentTypeID : -1;
}

bool EqualNoCase(const core::string& a, const core::string& b)
{
    return a.size() == b.size() && CompareNoCase(a.c_str(), b.c_str()) == 0;
}

const char kAssetsFolder[] = "Assets/";
const char kSceneExtension[] = ".virel";
} // namespace

// These values hold until a read replaces them. The default version 1.6.0 lies above the minimum
// 1.0.0, so settings that never received a stored version still pass CheckStoredVersion.
BuildSettings::BuildSettings(MemoryLabel label, ObjectCreationMode mode)
    : Super(label, mode), m_Scenes(kMemManager), m_PreloadedPlugins(kMemManager), m_EnabledVRDevices(kMemManager),
      m_BuildTags(kMemManager), m_HasShadows(true), m_HasSoftShadows(true), m_HasLocalLightShadows(true),
      m_EnableDynamicBatching(true), m_IsDebugBuild(true), m_UsesOnMouseEvents(true), m_HasClusterRendering(false),
      m_Version("1.6.0"), m_RuntimeClassHashes(kMemManager), m_ScriptHashes(kMemManager), m_GraphicsAPIs(kMemManager),
      m_LevelNames(kMemManager)
{
}

BuildSettings::~BuildSettings() = default;

template <typename TransferFunction> void BuildSettings::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
    transfer.SetVersion(kSerializedVersion);
    // No field refers to an object.
    if (transfer.IsRemapping())
        return;

    // The order of these calls and the Align calls between them are the stored layout. Moving,
    // adding or dropping one changes what existing data means to a plain binary read.
    transfer.Transfer(m_Scenes, "scenes");
    transfer.Align();
    transfer.Transfer(m_PreloadedPlugins, "preloadedPlugins");
    transfer.Align();
    transfer.Transfer(m_EnabledVRDevices, "enabledVRDevices");
    transfer.Align();
    transfer.Transfer(m_BuildTags, "buildTags");
    transfer.Align();
    transfer.Transfer(m_BuildGUID, "buildGUID");
    transfer.Transfer(m_HasShadows, "hasShadows");
    transfer.Transfer(m_HasSoftShadows, "hasSoftShadows");
    transfer.Transfer(m_HasLocalLightShadows, "hasLocalLightShadows");
    transfer.Transfer(m_EnableDynamicBatching, "enableDynamicBatching");
    transfer.Transfer(m_IsDebugBuild, "isDebugBuild");
    transfer.Transfer(m_UsesOnMouseEvents, "usesOnMouseEvents");
    transfer.Transfer(m_HasClusterRendering, "hasClusterRendering");
    transfer.Align();
    transfer.Transfer(m_Version, "m_Version");
    transfer.Transfer(m_AuthToken, "m_AuthToken");
    // Needs m_Version, so it cannot run earlier. A rejected version does not stop the transfer;
    // the remaining fields are still read, and the error waits in m_LoadError.
    if (transfer.IsReading())
        CheckStoredVersion();

    // The stored lists start from the members: a write stores them, and a checked read of data
    // that lacks a list keeps it as it is.
    dynamic_array<StoredClassHash> classHashes(kMemTempAlloc);
    for (const ClassHash& entry : m_RuntimeClassHashes)
    {
        StoredClassHash stored;
        stored.classId = ClassSortKey(entry.first);
        stored.hash.value = entry.second;
        classHashes.push_back(stored);
    }
    dynamic_array<StoredScriptHash> scriptHashes(kMemTempAlloc);
    for (const ScriptHash& entry : m_ScriptHashes)
    {
        StoredScriptHash stored;
        stored.first.value = entry.first;
        stored.second.value = entry.second;
        scriptHashes.push_back(stored);
    }
    TransferStoredMap(transfer, classHashes, "runtimeClassHashes");
    TransferStoredMap(transfer, scriptHashes, "scriptHashes");
    transfer.Transfer(m_GraphicsAPIs, "m_GraphicsAPIs");
    transfer.Align();

    if (transfer.IsReading())
    {
        // The old entries were copied into the temporary list above, so they must be cleared here
        // or they would appear twice. A list missing from the data therefore comes back with its
        // previous entries.
        m_RuntimeClassHashes.clear();
        for (const StoredClassHash& stored : classHashes)
            m_RuntimeClassHashes.push_back(ClassHash(ClassFromStoredId(stored.classId), stored.hash.value));
        // Stored order cannot be relied on: an id stored as a runtime index may resolve to a class
        // with a quite different persistent id. The script hashes are not sorted and keep their
        // stored order.
        SortRuntimeClassHashes();
        m_ScriptHashes.clear();
        for (const StoredScriptHash& stored : scriptHashes)
            m_ScriptHashes.push_back(ScriptHash(stored.first.value, stored.second.value));
    }
}

void BuildSettings::CheckStoredVersion()
{
    // Cleared first, so that an accepted read removes the error of an earlier one. A stored 0.9.0
    // is below 1.0.0 and is rejected, while 1.0.0 itself passes.
    m_LoadError.clear();
    const Version minimum(kMinimumEngineVersion);
    Version stored;
    // A version that does not parse is no version this player can run either.
    if (stored.Parse(m_Version.c_str()) && !(stored < minimum))
        return;
    // The start-up that loads the first managers reports the text and stops in order.
    LogMessage(kIncompatibleMessage, 0, "", 0, kLogModeError, 0);
    m_LoadError = kIncompatibleMessage;
}

// The hash breaks ties, which matters when several stored ids resolve to no class: they share the
// key -1 and would otherwise have no fixed order.
void BuildSettings::SortRuntimeClassHashes()
{
    std::sort(m_RuntimeClassHashes.begin(), m_RuntimeClassHashes.end(),
              [](const ClassHash& a, const ClassHash& b)
              {
                  const int32_t keyA = ClassSortKey(a.first);
                  const int32_t keyB = ClassSortKey(b.first);
                  if (keyA != keyB)
                      return keyA < keyB;
                  return a.second < b.second;
              });
}

// Finds the first entry whose key is not below the wanted one, then checks that it is really this
// class. With keys 1, 4 and 9, a search for 5 lands on 9 and returns false. The hash argument is
// written only on success, and if a class is listed twice the smaller hash is returned.
bool BuildSettings::FindRuntimeClassHash(const TypeRecord* type, Hash128& hash) const
{
    const int32_t key = ClassSortKey(type);
    const ClassHash* found =
        std::lower_bound(m_RuntimeClassHashes.begin(), m_RuntimeClassHashes.end(), key,
                         [](const ClassHash& entry, int32_t wanted) { return ClassSortKey(entry.first) < wanted; });
    if (found == m_RuntimeClassHashes.end() || found->first != type)
        return false;
    hash = found->second;
    return true;
}

void BuildSettings::AwakeFromLoad(AwakeFromLoadMode mode)
{
    Super::AwakeFromLoad(mode);
    // Cleared first, so that a repeated awake does not append a second set. Three scenes give
    // level0, level1 and level2.
    m_LevelNames.clear();
    for (size_t i = 0; i < m_Scenes.size(); ++i)
    {
        // Large enough for any 32-bit int: five letters, up to eleven characters of number and the
        // terminator make 17.
        char name[32];
        std::snprintf(name, sizeof(name), "level%d", static_cast<int>(i));
        m_LevelNames.push_back(core::string(name));
    }
}

core::string BuildSettings::GetScenePathAt(int index) const
{
    if (index < 0 || static_cast<size_t>(index) >= m_Scenes.size())
        return core::string();
    return m_Scenes[static_cast<size_t>(index)];
}

int BuildSettings::GetSceneIndex(const core::string& nameOrPath) const
{
    // Only the scene's side loses its extension here: "main" finds "Assets/Levels/Main.virel", but
    // "Main.virel" does not. A name without a slash is not tried as a path afterwards.
    if (nameOrPath.find("/") == core::string::npos)
    {
        for (size_t i = 0; i < m_Scenes.size(); ++i)
        {
            if (EqualNoCase(RemoveExtension(LastPathComponent(m_Scenes[i])), nameOrPath))
                return static_cast<int>(i);
        }
        return -1;
    }
    // All full paths are compared before any shortened one, so an exact path later in the list
    // wins over a shortened match nearer the front.
    for (size_t i = 0; i < m_Scenes.size(); ++i)
    {
        if (EqualNoCase(m_Scenes[i], nameOrPath))
            return static_cast<int>(i);
    }
    // This pass lets "Levels/Main" find "Assets/Levels/Main.virel".
    for (size_t i = 0; i < m_Scenes.size(); ++i)
    {
        if (EqualNoCase(ScenePathWithoutAssetsAndExtension(m_Scenes[i]), nameOrPath))
            return static_cast<int>(i);
    }
    return -1;
}

core::string ScenePathWithoutAssetsAndExtension(const core::string& path)
{
    core::string result = RemoveExtension(path);
    // The array size includes the terminator, hence the minus one: seven characters are removed,
    // and "Assets/Levels/Main.virel" becomes "Levels/Main".
    if (BeginsWithNoCase(result, kAssetsFolder))
        result.erase(0, sizeof(kAssetsFolder) - 1);
    return result;
}

// "Levels/Main" becomes "Assets/Levels/Main.virel", while "assets/Main.VIREL" is returned as it
// is, with its own letter case. An empty name gives "Assets/.virel".
core::string ToSceneAssetPath(const core::string& name)
{
    core::string result;
    if (!BeginsWithNoCase(name, kAssetsFolder))
        result = kAssetsFolder;
    result += name;
    if (!EndsWithNoCase(result, kSceneExtension))
        result += kSceneExtension;
    return result;
}

BuildSettings* GetBuildSettings()
{
    return GetManagerFromTableAs<BuildSettings>(ManagerContext::kBuildSettings);
}

// Casts whatever the slot holds without checking its class, so the caller must already know that
// the slot holds a BuildSettings.
BuildSettings* GetBuildSettingsUnchecked()
{
    return static_cast<BuildSettings*>(GetManagerFromTableUnchecked(ManagerContext::kBuildSettings));
}

void RegisterBuildSettingsClasses(TypeRegistry& registry)
{
    BuildSettings::RegisterClassType(registry);
}
