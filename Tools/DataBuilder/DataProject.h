#pragma once
// A data folder as the player reads it, built from engine objects:
//   "boot.config"                 the start-up options, one key=value a line;
//   "globalgamemanagers"          every global manager this build has a class for, each at local
//                                 id slot + 1 (slot of the manager table), made as constructed;
//                                 the shader name map lists every shader added (AddShader) outside
//                                 the built-in resources;
//   "globalgamemanagers.assets"   the managers' assets, its PreloadData at local id 1, and the
//                                 skybox shaders of a project that adds them (listed in the
//                                 name map, so that scripts find them by name);
//   "level<i>", "sharedassets<i>.assets"
//                                 the build's scenes in build order, each with its shared
//                                 assets, whose PreloadData at local id 1 lists what the scene
//                                 preloads; the scene's path joins the build settings' list;
//                                 each scene holds its LightmapSettings at local id
//                                 kSceneLightmapSettingsLocalId: the game is lit in realtime, so
//                                 no baked lightmaps, no realtime-GI systems, realtime lightmaps
//                                 off and no light probes; and its RenderSettings at local id
//                                 kSceneRenderSettingsLocalId, made with their defaults for the
//                                 project to fill (GetSceneRenderSettings);
//   "<name>.resource"             raw bytes that objects of the other files reference through
//                                 their stream data (ResourceFile);
//   "virel default resources"     the built-in resources (the player's application folder is
//                                 the data folder's parent, so the folder is to be named "Data"):
//                                 "Internal-ErrorShader.shader" at local id 17,
//                                 "Internal-Clear.shader" at local id 68, the screen-space
//                                 shadow shader the graphics settings name (BuiltinShaders.h),
//                                 the font "Arial.ttf" with its texture (BuiltinFont.h) and the
//                                 spot cookie "Soft.psd" (BuiltinSpotCookie.h).
// The builders stay the project's; callers fill them, then Write writes every file. Shaders are
// added as descriptions; their stored forms are made when the project is written, once every
// shader they name is known.
//
// Threads and failure as DataFileBuilder: main thread with the engine's classes registered and
// the persistent manager created; Write answers false after logging the first file that could
// not be written (the files written before it stay).

#include "Runtime/Core/Containers/DynamicArray.h"
#include "Runtime/Core/Containers/String.h"

#include <cstdint>

class DataFileBuilder;
class GameManager;
class PreloadData;
class RenderSettings;
class Shader;
struct ShaderDescription;

class DataProject
{
public:
    static constexpr const char* kBootConfig = "boot.config";
    static constexpr const char* kGlobalManagers = "globalgamemanagers";
    static constexpr const char* kGlobalManagerAssets = "globalgamemanagers.assets";
    static constexpr const char* kBuiltinResources = "virel default resources";
    // Above the local ids the scene builders hand out from 1.
    static constexpr int64_t kSceneLightmapSettingsLocalId = 1000000;
    static constexpr int64_t kSceneRenderSettingsLocalId = 1000001;

    DataProject();
    ~DataProject();
    DataProject(const DataProject&) = delete;
    DataProject& operator=(const DataProject&) = delete;

    // The file of the name, made empty on first ask.
    DataFileBuilder& File(const char* name);

    // Makes every global manager this build has a class for (once); null for a slot without.
    void AddGlobalManagers();
    // The global managers with the settings every project of this build shares: the stored
    // defaults of time and physics (bodies sleep below 0.2 m/s), the build's version, the script
    // manager listing the assemblies, and the six built-in quality levels with "High" (index 3)
    // in use and no anti-aliasing in any level. False (logged) when one of those managers is
    // missing.
    bool AddGlobalManagersWithDefaults(const char* const* assemblies, size_t assemblyCount);
    GameManager* GetGlobalManager(int slot) const;
    template <typename T> T* GetGlobalManager(int slot) const { return dynamic_cast<T*>(GetGlobalManager(slot)); }
    // The PreloadData of the global managers' assets.
    PreloadData& GetGlobalManagerPreloadData();

    // The next scene of the build: "level<i>" for a scene whose path (as the build settings list
    // it, "Assets/.../<name>.virel") joins the build settings; its shared assets' PreloadData is
    // preloadOut. Build settings must exist (AddGlobalManagers). The scene's LightmapSettings
    // and RenderSettings are made with it.
    DataFileBuilder* AddScene(const char* scenePath, PreloadData*& preloadOut);
    DataFileBuilder* GetSharedAssets(int sceneIndex);
    // The render settings of the scene of that build index; null for a scene not added.
    RenderSettings* GetSceneRenderSettings(int sceneIndex) const;

    void AddBootConfigLine(const char* key, const char* value);

    // The bytes of the resource file of the name (made empty on first ask), written with the
    // other files. The objects whose stream data names it write their own references to it.
    dynamic_array<uint8_t>& ResourceFile(const char* name);

    // A shader of the description at the local id of the file; null (logged) when the local id
    // is refused.
    Shader* AddShader(const char* fileName, int64_t localId, const ShaderDescription& description);
    // The built-in resources every data folder holds (once; Write adds them when not yet added).
    bool AddBuiltinResources();
    // The skybox shaders of BuiltinShaders.h, for a project whose scenes may draw skies (once).
    bool AddSkyboxShaders();

    // Makes the shaders' stored forms, then writes every file; false (logged) when a shader's
    // description cannot be written or a file cannot be.
    bool Write(const char* folder);

private:
    struct ProjectShader;

    PreloadData* AddPreloadData(DataFileBuilder& file);
    bool BuildShaders();
    // Every shader the project writes outside the built-in resources, in the shader name map.
    void ListShadersInNameMap();

    dynamic_array<DataFileBuilder*> m_Files;
    dynamic_array<ProjectShader*> m_Shaders;
    bool m_BuiltinResourcesAdded = false;
    bool m_SkyboxShadersAdded = false;
    GameManager* m_Managers[24] = {};
    PreloadData* m_ManagerPreload = nullptr;
    int m_SceneCount = 0;
    dynamic_array<RenderSettings*> m_SceneRenderSettings;
    core::string m_BootConfig;
    struct ResourceBytes;
    dynamic_array<ResourceBytes*> m_ResourceFiles;
};
