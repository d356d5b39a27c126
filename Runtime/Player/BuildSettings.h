#pragma once
// BuildSettings: the project-wide manager (manager-table slot 10) that records what the build
// holds: the scenes in build order (a scene's position is its build index, its data file is
// "level<index>"), the rendering switches chosen at build time, the graphics interfaces to try,
// and the build's bookkeeping (plug-ins, tags, class and script hashes, GUID, engine version).
//
// It is read once from the global managers file at start-up on the main thread and only read
// afterwards; nothing locks. Settings made by an engine older than kMinimumEngineVersion are
// not an acceptable build: the read logs "Incompatible build settings." and records that text
// as the load error (GetLoadError), which the start-up that loads the first global managers
// asks for and reports, stopping the start-up in order. Name lookups never fail: an unknown
// scene is build index -1, an index outside the list is the empty path.

#include "Runtime/Core/Containers/DynamicArray.h"
#include "Runtime/Core/Containers/String.h"
#include "Runtime/Core/Hash/Hash128.h"
#include "Runtime/Core/Utilities/GUID.h"
#include "Runtime/Objects/GameManager.h"

#include <cstdint>
#include <utility>

class TypeRegistry;

class BuildSettings : public GlobalGameManager
{
    VIREL_DECLARE_OBJECT_CLASS(BuildSettings, GlobalGameManager)
    VIREL_DECLARE_SERIALIZE(BuildSettings)
    static constexpr int32_t kPersistentTypeID = 141;
    static constexpr int kSerializedVersion = 2;
    // Stored settings whose m_Version is lower than this come from an engine whose data this
    // player cannot run.
    static constexpr const char* kMinimumEngineVersion = "1.0.0";
    static constexpr const char* kIncompatibleMessage = "Incompatible build settings.";

    typedef std::pair<const TypeRecord*, Hash128> ClassHash;
    typedef std::pair<Hash128, Hash128> ScriptHash;

    BuildSettings(MemoryLabel label, ObjectCreationMode mode);
    ~BuildSettings() override;

    // Rebuilds the level names, one "level<i>" per scene.
    void AwakeFromLoad(AwakeFromLoadMode mode) override;

    // The scene path at a build index; empty for a negative index or one past the end.
    core::string GetScenePathAt(int index) const;
    // The build index of a scene named by its bare name (no "/": matched against each scene's
    // file name without folder and extension) or by a path (matched against each full path,
    // then against each path without "Assets/" and extension); every comparison ignores ASCII
    // case. -1 when nothing matches; the first match wins.
    int GetSceneIndex(const core::string& nameOrPath) const;
    int GetSceneCount() const { return static_cast<int>(m_Scenes.size()); }
    const dynamic_array<core::string>& GetLevelNames() const { return m_LevelNames; }

    // Empty when the last read was accepted; otherwise the text that the start-up reports.
    const core::string& GetLoadError() const { return m_LoadError; }
    bool HasLoadError() const { return !m_LoadError.empty(); }

    // The stored hash of a native class; false when the build lists none for it.
    bool FindRuntimeClassHash(const TypeRecord* type, Hash128& hash) const;

    template <typename TransferFunction> void Transfer(TransferFunction& transfer);

    // Stored fields, in their stored order. Only the readers of the build settings change them.
    dynamic_array<core::string> m_Scenes;
    dynamic_array<core::string> m_PreloadedPlugins;
    dynamic_array<core::string> m_EnabledVRDevices;
    dynamic_array<core::string> m_BuildTags;
    GUID m_BuildGUID;
    bool m_HasShadows;
    bool m_HasSoftShadows;
    bool m_HasLocalLightShadows;
    bool m_EnableDynamicBatching;
    bool m_IsDebugBuild;
    bool m_UsesOnMouseEvents;
    bool m_HasClusterRendering;
    core::string m_Version;
    core::string m_AuthToken;
    // Sorted by class (persistent class id, a null class first), then hash, after every read.
    dynamic_array<ClassHash> m_RuntimeClassHashes;
    dynamic_array<ScriptHash> m_ScriptHashes;
    dynamic_array<int32_t> m_GraphicsAPIs;

private:
    // Records (and logs) the load error when the stored engine version is too old.
    void CheckStoredVersion();
    void SortRuntimeClassHashes();

    dynamic_array<core::string> m_LevelNames;
    core::string m_LoadError;
};

// The manager in slot 10, or null when the slot is empty or holds another class.
BuildSettings* GetBuildSettings();
BuildSettings* GetBuildSettingsUnchecked();

// The path without its extension and, when it begins with "Assets/" (any ASCII case), without
// that first folder.
core::string ScenePathWithoutAssetsAndExtension(const core::string& path);
// "Assets/" in front unless the name begins with it, ".virel" behind unless it ends with it
// (both in any ASCII case).
core::string ToSceneAssetPath(const core::string& name);

void RegisterBuildSettingsClasses(TypeRegistry& registry);
