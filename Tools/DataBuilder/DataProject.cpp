/*
 * Gathers the files of one player data folder in memory and writes them together. Files are found
 * by name and made on first use, so separate calls can add to the same file. Shaders are made and
 * named at once, but BuildShaders sets their fields later, when the full set of names is known.
 * Global managers should be added first: a scene needs the build settings, and the shader calls
 * store references in the graphics settings when those exist. Write completes the built-in
 * resources, shader fields and name map before anything reaches the disk.
 */
#include "Tools/DataBuilder/DataProject.h"

#include "Modules/Audio/Public/AudioManager.h"
#include "Runtime/Core/Allocator/Allocation.h"
#include "Runtime/Core/Log/LogAssert.h"
#include "Runtime/Core/Utilities/PathNameUtility.h"
#include "Runtime/Files/FileUtilities.h"
#include "Runtime/GI/LightmapSettings.h"
#include "Runtime/GI/RenderSettings.h"
#include "Runtime/Materials/GraphicsSettings.h"
#include "Runtime/Objects/GameManager.h"
#include "Runtime/Objects/ManagerContext.h"
#include "Runtime/Objects/TypeRegistry.h"
#include "Runtime/Core/Strings/Version.h"
#include "Runtime/Physics/PhysicsManager.h"
#include "Runtime/Player/BuildSettings.h"
#include "Runtime/Player/TimeManager.h"
#include "Runtime/ScriptComponents/ScriptManager.h"
#include "Runtime/Player/PreloadData.h"
#include "Runtime/Player/QualitySettings.h"
#include "Runtime/Shaders/ScriptMapper.h"
#include "Runtime/Shaders/Shader.h"
#include "Runtime/Shaders/ShaderAssetFields.h"
#include "Tools/DataBuilder/BuiltinFont.h"
#include "Tools/DataBuilder/BuiltinSpotCookie.h"
#include "Tools/DataBuilder/BuiltinShaders.h"
#include "Tools/DataBuilder/DeferredResources.h"
#include "Tools/DataBuilder/DataFileBuilder.h"
#include "Tools/DataBuilder/ProbeShaders.h"
#include "Tools/DataBuilder/ShaderAssetWriter.h"

#include <cstdio>
#include <cstring>

static_assert(ManagerContext::kGlobalManagerCount == 24, "one place per global manager slot");

// Keeps a shader object together with its description from AddShader until BuildShaders turns the
// description into the object's fields. The pointer does not own the shader, which belongs to the
// builder of its file.
struct DataProject::ProjectShader
{
    Shader* shader;
    ShaderDescription description;
};

// A file whose bytes the caller fills in directly; Write puts them in the folder unchanged, after
// the serialized files.
struct DataProject::ResourceBytes
{
    core::string name{kMemString};
    dynamic_array<uint8_t> bytes{kMemString};
};

DataProject::DataProject()
    : m_Files(kMemString), m_Shaders(kMemString), m_SceneRenderSettings(kMemString), m_BootConfig(kMemString),
      m_ResourceFiles(kMemString)
{
}

DataProject::~DataProject()
{
    for (ResourceBytes* file : m_ResourceFiles)
        VIREL_DELETE(file, kMemString);
    // This frees the records; the shader objects themselves go with their file builders below.
    for (ProjectShader* shader : m_Shaders)
        VIREL_DELETE(shader, kMemString);
    // Scenes first: their components name the assets and managers made before them.
    for (size_t i = m_Files.size(); i-- > 0;)
        VIREL_DELETE(m_Files[i], kMemString);
}

dynamic_array<uint8_t>& DataProject::ResourceFile(const char* name)
{
    // Asking again for a name gives the same buffer, so callers can append in turns. The entries
    // are separate heap objects, so a reference handed out earlier stays valid when the list
    // grows.
    for (ResourceBytes* file : m_ResourceFiles)
        if (file->name == name)
            return file->bytes;
    ResourceBytes* file = VIREL_NEW(ResourceBytes, kMemString)();
    file->name = name;
    m_ResourceFiles.push_back(file);
    return file->bytes;
}

DataFileBuilder& DataProject::File(const char* name)
{
    // The name is the file's identity, compared exactly. Builders are held by pointer, so returned
    // references survive later additions, and a new one goes to the end, which sets both the order
    // of writing and the reverse order of destruction.
    for (DataFileBuilder* file : m_Files)
    {
        if (std::strcmp(file->GetName().c_str(), name) == 0)
            return *file;
    }
    m_Files.push_back(VIREL_NEW(DataFileBuilder, kMemString)(name));
    return *m_Files.back();
}

void DataProject::AddGlobalManagers()
{
    DataFileBuilder& managers = File(kGlobalManagers);
    for (int slot = 0; slot < ManagerContext::kGlobalManagerCount; ++slot)
    {
        const TypeRecord* type = GetExpectedManagerType(slot);
        // A slot without an expected type stays empty, and one already filled is left alone. A
        // repeated call therefore does not ask for a local id that is taken.
        if (type == nullptr || m_Managers[slot] != nullptr)
            continue;
        // Local ids start at 1, so slot 0 gets id 1 and slot 23 gets id 24. Skipped slots leave
        // gaps, which keeps the other managers' ids fixed.
        m_Managers[slot] = dynamic_cast<GameManager*>(managers.Add(type->persistentTypeID, slot + 1));
    }
    if (m_ManagerPreload == nullptr)
        m_ManagerPreload = AddPreloadData(File(kGlobalManagerAssets));
}

bool DataProject::AddGlobalManagersWithDefaults(const char* const* assemblies, size_t assemblyCount)
{
    AddGlobalManagers();
    TimeManager* time = GetGlobalManager<TimeManager>(ManagerContext::kTimeManager);
    BuildSettings* build = GetGlobalManager<BuildSettings>(ManagerContext::kBuildSettings);
    MonoManager* scripts = GetGlobalManager<MonoManager>(ManagerContext::kMonoManager);
    PhysicsManager* physics = GetGlobalManager<PhysicsManager>(ManagerContext::kPhysicsManager);
    QualitySettings* quality = GetGlobalManager<QualitySettings>(ManagerContext::kQualitySettings);
    // Checked before any setting is changed. The audio manager and graphics settings are not in
    // this list, as the steps for them are skipped when they are absent.
    if (time == nullptr || build == nullptr || scripts == nullptr || physics == nullptr || quality == nullptr)
    {
        ErrorStringMsg("A project needs the time manager, build settings, the script manager, the physics "
                       "settings and the quality settings.");
        return false;
    }
    // The six built-in quality levels with "High" in use; no level renders multisampled.
    quality->Reset();
    // The levels are edited in a copy and handed back together with the level in use.
    dynamic_array<QualitySetting> levels(quality->GetLevels());
    for (QualitySetting& level : levels)
        level.antiAliasing = 0;
    quality->SetLevels(levels, QualitySettings::kHighLevel);
    // The bowling game's settings: bodies sleep below 0.2 m/s (mass-normalised energy 0.02).
    physics->Reset();
    // Set after Reset, which would otherwise replace it. The energy is half the speed squared: 0.5
    // * 0.2 * 0.2 = 0.02.
    physics->SetSleepThreshold(0.02f);
    // The stored defaults: a fixed step of TimeManager::kDefaultFixedTimestep (0.02 s).
    time->Reset();
    // Audio on, at full volume, with the device's own rate and buffer length.
    if (AudioManager* audio = GetGlobalManager<AudioManager>(ManagerContext::kAudioManager))
        audio->Reset();
    const Version& version = GetEngineVersion();
    // Room for the longest case: three 32-bit numbers of up to 11 characters, two dots and the
    // terminator make 36.
    char versionText[48];
    std::snprintf(versionText, sizeof(versionText), "%d.%d.%d", int(version.m_Major), int(version.m_Minor),
                  int(version.m_Revision));
    build->m_Version = versionText;
    dynamic_array<core::string> names(kMemTempAlloc);
    for (size_t i = 0; i < assemblyCount; ++i)
        names.push_back(core::string(assemblies[i], kMemString));
    scripts->SetAssemblyNames(names);
    // The cameras' depth-normals texture draws with the shader the graphics settings name.
    if (GraphicsSettings* graphics = GetGlobalManager<GraphicsSettings>(ManagerContext::kGraphicsSettings))
    {
        Shader* depthNormals =
            AddShader(kGlobalManagerAssets, kDepthNormalsShaderLocalId, MakeDepthNormalsShaderDescription());
        if (depthNormals == nullptr)
            return false;
        graphics->GetBuiltinShaderSettings(kBuiltinShaderDepthNormals).m_Shader = PPtr<Shader>(depthNormals);
        // Cameras on the deferred shading path light their G-buffer with this one.
        Shader* deferred =
            AddShader(kGlobalManagerAssets, kDeferredShadingShaderLocalId, MakeDeferredShadingShaderDescription());
        Shader* reflections = AddShader(kGlobalManagerAssets, kDeferredReflectionsShaderLocalId,
                                        MakeDeferredReflectionsShaderDescription());
        // The stencil-write and combine shaders are added to the file but get no slot in the
        // graphics settings here, so their pointers are checked and not kept.
        if (deferred == nullptr || reflections == nullptr ||
            AddShader(kGlobalManagerAssets, kStencilWriteShaderLocalId, MakeStencilWriteShaderDescription()) ==
                nullptr ||
            AddShader(kGlobalManagerAssets, kCombineDepthNormalsShaderLocalId,
                      MakeCombineDepthNormalsShaderDescription()) == nullptr)
            return false;
        graphics->GetBuiltinShaderSettings(kBuiltinShaderDeferred).m_Shader = PPtr<Shader>(deferred);
        graphics->GetBuiltinShaderSettings(kBuiltinShaderDeferredReflections).m_Shader = PPtr<Shader>(reflections);
        // And those on the light pre-pass path their light buffer.
        Shader* prePass =
            AddShader(kGlobalManagerAssets, kPrePassLightingShaderLocalId, MakePrePassLightingShaderDescription());
        if (prePass == nullptr)
            return false;
        graphics->GetBuiltinShaderSettings(kBuiltinShaderLegacyDeferred).m_Shader = PPtr<Shader>(prePass);
        // And cameras asking for motion vectors draw them with this one.
        Shader* motion =
            AddShader(kGlobalManagerAssets, kMotionVectorsShaderLocalId, MakeMotionVectorsShaderDescription());
        if (motion == nullptr)
            return false;
        graphics->GetBuiltinShaderSettings(kBuiltinShaderMotionVectors).m_Shader = PPtr<Shader>(motion);
    }
    return true;
}

GameManager* DataProject::GetGlobalManager(int slot) const
{
    // The range is tested before the array is read, so a slot outside it answers null, just like a
    // slot without a manager.
    return slot >= 0 && slot < ManagerContext::kGlobalManagerCount ? m_Managers[slot] : nullptr;
}

PreloadData& DataProject::GetGlobalManagerPreloadData()
{
    // Shares its object with AddGlobalManagers: whichever runs first makes it, and the other finds
    // it there.
    if (m_ManagerPreload == nullptr)
        m_ManagerPreload = AddPreloadData(File(kGlobalManagerAssets));
    return *m_ManagerPreload;
}

PreloadData* DataProject::AddPreloadData(DataFileBuilder& file)
{
    // Preload data takes local id 1, so nothing else may be added under that id in a file that
    // gets one.
    return file.Add<PreloadData>(1);
}

DataFileBuilder* DataProject::AddScene(const char* scenePath, PreloadData*& preloadOut)
{
    // Cleared first, so that a caller does not find a stale pointer after an early return.
    preloadOut = nullptr;
    BuildSettings* build = GetGlobalManager<BuildSettings>(ManagerContext::kBuildSettings);
    if (build == nullptr)
    {
        ErrorStringMsg("The scene %s needs build settings to list it.", scenePath);
        return nullptr;
    }
    char name[64];
    // Both files carry the scene's number: the first scene gets level0 and sharedassets0.assets,
    // the second level1 and sharedassets1.assets.
    std::snprintf(name, sizeof(name), "level%d", m_SceneCount);
    char shared[64];
    std::snprintf(shared, sizeof(shared), "sharedassets%d.assets", m_SceneCount);
    ++m_SceneCount;
    // The path is listed in the same step as the number is taken. With a list that started empty,
    // a scene's place in the build settings equals the number in its file names.
    build->m_Scenes.push_back(core::string(scenePath, kMemString));
    DataFileBuilder& scene = File(name);
    LightmapSettings* lightmaps = scene.Add<LightmapSettings>(kSceneLightmapSettingsLocalId);
    if (lightmaps == nullptr)
        return nullptr;
    lightmaps->Reset();
    // Changed after Reset, so that the defaults do not overwrite it.
    lightmaps->GetGISettings().m_EnableRealtimeLightmaps = false;
    RenderSettings* render = scene.Add<RenderSettings>(kSceneRenderSettingsLocalId);
    if (render == nullptr)
        return nullptr;
    render->Reset();
    m_SceneRenderSettings.push_back(render);
    // The preload data lives in the scene's shared assets file, not in the level file that is
    // returned.
    preloadOut = AddPreloadData(File(shared));
    return &scene;
}

RenderSettings* DataProject::GetSceneRenderSettings(int sceneIndex) const
{
    // The sign is tested first, because a negative index cast to size_t would become a huge
    // number.
    if (sceneIndex < 0 || size_t(sceneIndex) >= m_SceneRenderSettings.size())
        return nullptr;
    return m_SceneRenderSettings[size_t(sceneIndex)];
}

DataFileBuilder* DataProject::GetSharedAssets(int sceneIndex)
{
    // File makes whatever it does not find, so without this test an index beyond the last scene
    // would add an empty shared assets file to the folder.
    if (sceneIndex < 0 || sceneIndex >= m_SceneCount)
        return nullptr;
    char shared[64];
    std::snprintf(shared, sizeof(shared), "sharedassets%d.assets", sceneIndex);
    return &File(shared);
}

void DataProject::AddBootConfigLine(const char* key, const char* value)
{
    // Each call appends one line, so the key "a" with the value "1" adds "a=1" and a line feed.
    // Nothing is escaped: a line break inside either text would begin another line. Repeated keys
    // are kept in the order added.
    m_BootConfig += key;
    m_BootConfig += "=";
    m_BootConfig += value;
    m_BootConfig += "\n";
}

Shader* DataProject::AddShader(const char* fileName, int64_t localId, const ShaderDescription& description)
{
    Shader* shader = AddWrittenShader(File(fileName), localId);
    if (shader == nullptr)
        return nullptr;
    // Named now, so that lookups by name before the write see it.
    shader->SetName(description.name.c_str());
    // The description is copied, so callers may pass a temporary, as the Make functions' results
    // are here. Later changes to the caller's own description have no effect.
    m_Shaders.push_back(VIREL_NEW(ProjectShader, kMemString)(ProjectShader{shader, description}));
    return shader;
}

bool DataProject::AddBuiltinResources()
{
    // Write calls this as well, so a caller may add the resources early, for instance to refer to
    // them from a scene. Running the body twice would ask for local ids already taken.
    if (m_BuiltinResourcesAdded)
        return true;
    m_BuiltinResourcesAdded = true;
    size_t blitCount = 0;
    const BuiltinResourceShader* blits = GetBuiltinBlitShaders(blitCount);
    for (size_t i = 0; i < blitCount; ++i)
        if (AddShader(kBuiltinResources, blits[i].localId, blits[i].describe()) == nullptr)
            return false;
    // This call overwrites blitCount with the number of GUI shaders, so the loop below runs over
    // its own list.
    const BuiltinResourceShader* guiShaders = GetBuiltinGUIShaders(blitCount);
    for (size_t i = 0; i < blitCount; ++i)
        if (AddShader(kBuiltinResources, guiShaders[i].localId, guiShaders[i].describe()) == nullptr)
            return false;
    size_t probeCount = 0;
    const BuiltinResourceShader* probes = GetBuiltinProbeShaders(probeCount);
    for (size_t i = 0; i < probeCount; ++i)
        if (AddShader(kBuiltinResources, probes[i].localId, probes[i].describe()) == nullptr)
            return false;
    Shader* screenSpaceShadows =
        AddShader(kBuiltinResources, kScreenSpaceShadowsShaderLocalId, MakeScreenSpaceShadowsShaderDescription());
    if (screenSpaceShadows == nullptr)
        return false;
    Shader* halo = AddShader(kBuiltinResources, kHaloShaderLocalId, MakeHaloShaderDescription());
    Shader* lensFlare = AddShader(kBuiltinResources, kLensFlareShaderLocalId, MakeLensFlareShaderDescription());
    if (halo == nullptr || lensFlare == nullptr)
        return false;
    // The graphics settings collect cascaded shadows, draw halos and lens flares with them.
    if (GraphicsSettings* graphics = GetGlobalManager<GraphicsSettings>(ManagerContext::kGraphicsSettings))
    {
        graphics->GetBuiltinShaderSettings(kBuiltinShaderScreenSpaceShadows).m_Shader =
            PPtr<Shader>(screenSpaceShadows);
        graphics->GetBuiltinShaderSettings(kBuiltinShaderLightHalo).m_Shader = PPtr<Shader>(halo);
        graphics->GetBuiltinShaderSettings(kBuiltinShaderLensFlare).m_Shader = PPtr<Shader>(lensFlare);
    }
    // Evaluated from left to right, and the first failure skips the rest. The font, cookie and
    // volume meshes go into the same file as the shaders, so their local ids must not clash with
    // the shaders' ids.
    return AddShader(kBuiltinResources, kErrorShaderLocalId, MakeErrorShaderDescription()) != nullptr &&
           AddShader(kBuiltinResources, kClearShaderLocalId, MakeClearShaderDescription()) != nullptr &&
           AddBuiltinFont(File(kBuiltinResources)) && AddBuiltinSpotCookie(File(kBuiltinResources)) &&
           AddDeferredVolumeMeshes(File(kBuiltinResources));
}

bool DataProject::AddSkyboxShaders()
{
    if (m_SkyboxShadersAdded)
        return true;
    // Guards against adding the same local ids twice. Unlike the built-in resources, Write does
    // not add these by itself, so a project with a sky has to call this before writing.
    m_SkyboxShadersAdded = true;
    size_t count = 0;
    const BuiltinSkyboxShader* skies = GetBuiltinSkyboxShaders(count);
    for (size_t i = 0; i < count; ++i)
        if (AddShader(kGlobalManagerAssets, skies[i].localId, skies[i].describe()) == nullptr)
            return false;
    return true;
}

bool DataProject::BuildShaders()
{
    // Names are collected in a pass of their own, so that each shader is built against the
    // complete table, whatever order they were added in.
    WrittenShaderNames written;
    for (const ProjectShader* shader : m_Shaders)
        written.Add(shader->description.name.c_str(), shader->shader->GetInstanceID());
    ShaderAssetFieldsWithBlobs fields;
    for (const ProjectShader* shader : m_Shaders)
    {
        // The fields are built from the description first and then set on the shader object. The
        // first shader that fails either step ends the build, and Write then stops before touching
        // the folder.
        if (!BuildShaderAssetFields(shader->description, written, fields) ||
            !SetWrittenShaderFields(*shader->shader, fields))
        {
            ErrorStringMsg("The shader '%s' could not be written.", shader->description.name.c_str());
            return false;
        }
    }
    return true;
}

void DataProject::ListShadersInNameMap()
{
    ScriptMapper* names = GetGlobalManager<ScriptMapper>(ManagerContext::kScriptMapper);
    if (names == nullptr)
        return;
    // The built-in resources are found through their own table, under the path the player
    // remaps them from; a reference from here would open their file a second time.
    const dynamic_array<ObjectWriteEntry>& builtins = File(kBuiltinResources).GetEntries();
    for (const ProjectShader* shader : m_Shaders)
    {
        bool builtin = false;
        // Matched by object pointer, so a shader counts as built-in by the file that holds it and
        // not by its name.
        for (const ObjectWriteEntry& entry : builtins)
            builtin = builtin || entry.object == shader->shader;
        if (!builtin)
            names->GetShaders().Add(PPtr<Shader>(shader->shader), shader->description.name);
    }
}

bool DataProject::Write(const char* folder)
{
    // The order matters: the built-in shaders must be in the list before the fields are built, and
    // the name map, itself a global manager, must be filled before its file is written below.
    if (!AddBuiltinResources() || !BuildShaders())
        return false;
    ListShadersInNameMap();
    if (!DirectoryExists(folder) && !CreateDirectoryRecursive(folder))
    {
        ErrorStringMsg("The data folder %s cannot be made.", folder);
        return false;
    }
    const core::string root(folder, kMemString);
    const core::string boot = JoinPath(root, core::string(kBootConfig, kMemString));
    // Written even when no line was added, which gives an empty file.
    if (!WriteBytesToFile(boot.c_str(), m_BootConfig.data(), m_BootConfig.size()))
        return false;
    for (const DataFileBuilder* file : m_Files)
    {
        // The first file that fails ends the write. Files already written stay in the folder, so
        // after a false answer its contents are incomplete.
        if (!file->WriteToFolder(folder))
            return false;
    }
    for (const ResourceBytes* file : m_ResourceFiles)
    {
        const core::string path = JoinPath(root, file->name);
        if (!WriteBytesToFile(path.c_str(), file->bytes.data(), file->bytes.size()))
            return false;
    }
    return true;
}
