#include "Tools/DataBuilder/BowlingProject.h"

#include "Kits/ozmirt/ozmirt.h"
#include "Modules/Audio/Public/AudioClip.h"
#include "Modules/Audio/Public/AudioManager.h"
#include "Managed/Game/BallController.h"
#include "Tools/GameScenes/BowlingScene.h"
#include "Managed/Game/GameScripts.h"
#include "Managed/Game/MusicPlayer.h"
#include "Managed/VirelEngine.UI/UIClasses.h"
#include "Managed/VirelEngine/IMGUIModule.h"
#include "Runtime/Core/Allocator/Allocation.h"
#include "Runtime/Core/Log/LogAssert.h"
#include "Runtime/GI/RenderSettings.h"
#include "Runtime/Lighting/Light.h"
#include "Runtime/Materials/GraphicsSettings.h"
#include "Runtime/Objects/GameObject.h"
#include "Runtime/Objects/ManagerContext.h"
#include "Runtime/Objects/PPtr.h"
#include "Runtime/Objects/TagManager.h"
#include "Runtime/Objects/TypeRegistry.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/GfxDevice/GfxTextureParams.h"
#include "Runtime/Player/BuildSettings.h"
#include "Runtime/Player/PlayerSettings.h"
#include "Runtime/Player/PreloadData.h"
#include "Runtime/Player/ResourceManager.h"
#include "Runtime/Scripting/ManagedRuntime.h"
#include "Runtime/Scripting/ModuleClassCaches.h"
#include "Runtime/ScriptComponents/MonoBehaviour.h"
#include "Runtime/ScriptComponents/MonoScript.h"
#include "Runtime/ScriptComponents/ScriptManager.h"
#include "Runtime/Serialize/BinaryWriteTransfer.h"
#include "Runtime/Textures/StreamedTextureFields.h"
#include "Runtime/Textures/Texture2D.h"
#include "Runtime/Transform/Transform.h"
#include "Tools/DataBuilder/BuiltinFont.h"
#include "Tools/DataBuilder/BuiltinSkin.h"
#include "Tools/DataBuilder/DataFileBuilder.h"
#include "Tools/DataBuilder/DataProject.h"
#include "Tools/DataBuilder/GameShaders.h"
#include "Tools/DataBuilder/GameSounds.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <map>
#include <string>

namespace BowlingProject
{
namespace
{
// The images the scenes' scripts come from, in the order the script manager loads them.
const char* const kAssemblies[] = {kUmbrellaAssembly,    kCoreModuleAssembly,       kPhysicsModuleAssembly,
                                   kAudioModuleAssembly, kWebRequestModuleAssembly, kTextRenderingModuleAssembly,
                                   kUIModuleAssembly,    kIMGUIModuleAssembly,      VirelEngineUI::kAssembly,
                                   Bowling::kAssembly};

constexpr int kSkinCount = Bowling::kSkins;
constexpr int kSkinSize = 64;

// One script asset per script class, in the global managers' assets, registered with the script
// manager and preloaded with the managers; numbered in the order the scenes first use them.
class ScriptAssets
{
public:
    explicit ScriptAssets(DataProject& project)
        : m_Assets(project.File(DataProject::kGlobalManagerAssets)), m_Preload(project.GetGlobalManagerPreloadData()),
          m_Manager(project.GetGlobalManager<MonoManager>(ManagerContext::kMonoManager))
    {
    }

    // The script asset of the class, bound to it; null (logged) when its class does not resolve
    // through the script manager's images.
    MonoScript* Of(OzmirtClass* klass)
    {
        auto found = m_Scripts.find(klass);
        if (found != m_Scripts.end())
            return found->second;
        const char* assembly = ManagedRuntime::GetClassAssemblyName(klass);
        const char* nameSpace = ManagedRuntime::GetClassNamespace(klass);
        const char* name = ManagedRuntime::GetClassName(klass);
        MonoScript* script = m_Assets.AddScript(m_NextId++, assembly, nameSpace, name);
        if (script == nullptr || m_Manager == nullptr)
            return nullptr;
        script->RebuildFromClass();
        if (script->GetManagedClass() != klass)
        {
            ErrorStringMsg("The script class %s.%s of %s is not found through the project's images.", nameSpace, name,
                           assembly);
            return nullptr;
        }
        m_Manager->AddScript(script->GetInstanceID());
        m_Preload.m_Assets.push_back(PPtr<Object>(script));
        m_Scripts[klass] = script;
        return script;
    }

private:
    DataFileBuilder& m_Assets;
    PreloadData& m_Preload;
    MonoManager* m_Manager;
    // Local id 1 is the PreloadData.
    int64_t m_NextId = 2;
    std::map<OzmirtClass*, MonoScript*> m_Scripts;
};

// The objects of one scene file, numbered in the order they are made; its assets go to the
// scene's shared assets. Each scene preloads the scripts and the assets it uses.
class DataSceneMaker : public Bowling::SceneMaker
{
public:
    // The scene's sounds go to the resource file of that name.
    DataSceneMaker(ScriptAssets& scripts, DataFileBuilder& scene, DataFileBuilder& assets, PreloadData& preload,
                   DataProject& project, const char* soundFile)
        : m_Scripts(scripts), m_Scene(scene), m_Assets(assets), m_Preload(preload), m_Project(project),
          m_SoundFile(soundFile)
    {
    }

    GameObject* MakeObject(const char* name, bool rect, std::initializer_list<const char*> components,
                           GameObject* father) override
    {
        const int64_t goId = m_NextId++;
        GameObject* go = m_Scene.AddGameObject(name, goId, m_NextId++, father, rect);
        if (go == nullptr)
            return nullptr;
        return AddComponents(*go, components) ? go : nullptr;
    }

    bool AddComponents(GameObject& owner, std::initializer_list<const char*> components) override
    {
        for (const char* component : components)
        {
            const TypeRecord* type = GetTypeRegistry()->FindByName(component);
            Object* made = type != nullptr ? m_Scene.Add(type->persistentTypeID, m_NextId++) : nullptr;
            Virel::Component* added = dynamic_cast<Virel::Component*>(made);
            if (added == nullptr)
            {
                ErrorStringMsg("%s: the component %s of %s cannot be made.", m_Scene.GetName().c_str(), component,
                               owner.GetName());
                return false;
            }
            added->Reset();
            owner.AddComponentInternal(added);
        }
        return true;
    }

    MonoBehaviour* AddScript(GameObject& owner, OzmirtClass* klass) override
    {
        MonoScript* script = m_Scripts.Of(klass);
        if (script == nullptr)
            return nullptr;
        if (m_Preloaded.emplace(script->GetInstanceID(), true).second)
            m_Preload.m_Assets.push_back(PPtr<Object>(script));
        return m_Scene.AddBehaviour(owner, m_NextId++, *script);
    }

    // The project's shaders are added before its scenes; a material's shader missing from it
    // is a fault of the build.
    // The labels reference the built-in resources' font, made before the scenes.
    Object* BuiltinFont() override
    {
        return Object::IDToPointer(m_Project.File(DataProject::kBuiltinResources).InstanceIdOf(kBuiltinFontLocalId));
    }

    Shader* FindShader(const char* name) override
    {
        Shader* shader = Bowling::SceneMaker::FindShader(name);
        if (shader == nullptr)
            ErrorStringMsg("%s: the shader %s is not in the project.", m_Scene.GetName().c_str(), name);
        return shader;
    }

    Object* AddAsset(int32_t persistentTypeId, const char* name) override
    {
        Object* asset = m_Assets.Add(persistentTypeId, m_NextAssetId++);
        if (asset == nullptr)
            return nullptr;
        asset->Reset();
        asset->SetName(name);
        // The game's clips carry their synthesised sound.
        if (AudioClip* clip = dynamic_cast<AudioClip*>(asset))
            if (!GameSounds::FillClip(*clip, name, m_SoundFile, m_Project.ResourceFile(m_SoundFile)))
                return nullptr;
        m_Preload.m_Assets.push_back(PPtr<Object>(asset));
        return asset;
    }

private:
    ScriptAssets& m_Scripts;
    DataFileBuilder& m_Scene;
    DataFileBuilder& m_Assets;
    PreloadData& m_Preload;
    DataProject& m_Project;
    const char* m_SoundFile;
    int64_t m_NextId = 1;
    // Local id 1 of the shared assets is their PreloadData.
    int64_t m_NextAssetId = 2;
    std::map<int32_t, bool> m_Preloaded;
};

// A skin as the data folder stores it: its texture fields without pixels inline, and the
// reference to its pixels in the skins' resource file. The engine writes a texture's pixels
// inline, so this form is written here; the pixels themselves are made (with their mips) on the
// CPU first and copied into the resource file.
class StreamedSkin final : public Texture2D
{
public:
    explicit StreamedSkin(MemoryLabel label) : Texture2D(label, kCreateObjectDefault) {}

    void VirtualTransferWrite(BinaryWriteTransfer& transfer) override
    {
        StreamedTextureFields fields;
        fields.name = GetName();
        fields.width = GetDataWidth();
        fields.height = GetDataHeight();
        fields.format = GetTextureFormat();
        fields.mipCount = GetMipmapCount();
        fields.readable = GetIsReadable();
        fields.imageCount = GetImageCount();
        fields.dimension = GetDimension();
        fields.usageMode = GetUsageMode();
        fields.colorSpace = GetStoredColorSpace();
        fields.settings = GetSettings();
        fields.stream = m_Stream;
        fields.Transfer(transfer);
    }

    StreamingInfo m_Stream;
};

Object* MakeStreamedSkin(int32_t instanceId)
{
    void* memory = AllocateWithLabel(sizeof(StreamedSkin), alignof(StreamedSkin) > 16 ? alignof(StreamedSkin) : 16,
                                     kMemTexture, kAllocateOptionNone, __FILE__, __LINE__);
    if (memory == nullptr)
        return nullptr;
    StreamedSkin* skin = new (memory) StreamedSkin(kMemTexture);
    LockObjectCreation();
    skin->SetInstanceID(instanceId);
    Object::SetTypeAndRegister(skin);
    UnlockObjectCreation();
    return skin;
}

// The sixteen ball skins, as the ball controller loads them by path: square ARGB32 textures,
// each a band of its own colour across a lighter body, the colour stepping round the hue circle
// and darker on the second page. They wrap round the ball: repeated round it (U), clamped at the
// poles (V), trilinear over their mips as the ball rolls away down the lane. No script reads
// their pixels, so they keep no CPU copy once on the device.
bool AddBallSkins(DataProject& project, ResourceManager& resources)
{
    DataFileBuilder& file = project.File(kResourcesFile);
    dynamic_array<uint8_t>& pixelFile = project.ResourceFile(kSkinPixelsFile);
    for (int i = 0; i < kSkinCount; ++i)
    {
        StreamedSkin* texture = static_cast<StreamedSkin*>(file.AddMade(1 + i, &MakeStreamedSkin));
        if (texture == nullptr)
            return false;
        texture->Reset();
        char name[32];
        std::snprintf(name, sizeof(name), "Ball%d", i);
        texture->SetName(name);
        if (!texture->InitTexture(kSkinSize, kSkinSize, kTexFormatARGB32, Texture2D::kMipmapMask, 1))
            return false;
        const int hue = (i % 8) * 45;
        const int shade = i < 8 ? 255 : 160;
        // A colour at the hue, full strength, scaled by shade.
        auto channel = [&](int offset)
        {
            const int h = (hue + offset) % 360;
            const int level = h < 60    ? 255
                              : h < 120 ? (120 - h) * 255 / 60
                              : h < 240 ? 0
                              : h < 300 ? (h - 240) * 255 / 60
                                        : 255;
            return uint8_t(level * shade / 255);
        };
        const uint8_t band[3] = {channel(0), channel(240), channel(120)};
        // The top level comes first; the mips are built from it.
        uint8_t* pixels = texture->GetRawImageDataForWrite();
        for (int y = 0; y < kSkinSize; ++y)
            for (int x = 0; x < kSkinSize; ++x)
            {
                uint8_t* pixel = pixels + (size_t(y) * kSkinSize + size_t(x)) * 4;
                const bool inBand = std::abs(y - kSkinSize / 2) < kSkinSize / 6;
                pixel[0] = 255;
                for (int c = 0; c < 3; ++c)
                    pixel[1 + c] = inBand ? band[c] : uint8_t(128 + band[c] / 2);
            }
        texture->RebuildMipMap();
        GLTextureSettings& settings = texture->GetSettings();
        settings.m_FilterMode = kTexFilterTrilinear;
        settings.m_WrapU = kTexWrapRepeat;
        settings.m_WrapV = settings.m_WrapW = kTexWrapClamp;
        texture->SetIsReadable(false);
        texture->m_Stream.path = kSkinPixelsFile;
        texture->m_Stream.offset = uint32_t(pixelFile.size());
        texture->m_Stream.size = uint32_t(texture->GetRawImageDataSize());
        pixelFile.insert(pixelFile.end(), texture->GetRawImageData(),
                         texture->GetRawImageData() + texture->GetRawImageDataSize());
        char path[64];
        std::snprintf(path, sizeof(path), "%s%d", Bowling::kSkinResourcePrefix, i);
        core::string key(path, kMemString);
        for (char& c : key)
            c = char(std::tolower(static_cast<unsigned char>(c)));
        resources.m_Container.insert(std::make_pair(key, PPtr<Object>(texture)));
    }
    return true;
}

// The music player's track, as it loads it by path: its clip in the resources, its sound beside
// them.
bool AddMusic(DataProject& project, ResourceManager& resources)
{
    AudioClip* clip =
        static_cast<AudioClip*>(project.File(kResourcesFile).Add(AudioClip::kPersistentTypeID, kMusicLocalId));
    if (clip == nullptr)
        return false;
    clip->Reset();
    clip->SetName(Bowling::kMusicTrack);
    if (!GameSounds::FillClip(*clip, Bowling::kMusicTrack, kMusicFile, project.ResourceFile(kMusicFile)))
        return false;
    core::string key(Bowling::kMusicFolder, kMemString);
    key += Bowling::kMusicTrack;
    for (char& c : key)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    resources.m_Container.insert(std::make_pair(key, PPtr<Object>(clip)));
    return true;
}

// The graphics interfaces the game runs on, in order of preference: OpenGL ES 3 where the machine
// offers it, then Metal, then OpenGL ES 2. The shell takes the first one it can make (the
// player's "-metal" puts Metal first).
const int32_t kGraphicsAPIs[] = {kGfxRendererOpenGLES3x, kGfxRendererMetal, kGfxRendererOpenGLES20};

constexpr int32_t kForwardRenderingPath = 1;

// The lane's lighting: an even ambient a little cooler than the key light, no fog (the hall is
// small), and the key light as the scene's sun.
void FillGameRenderSettings(RenderSettings& settings, const Bowling::GameSceneObjects& scene)
{
    settings.SetAmbientMode(RenderSettings::kAmbientFlat);
    const ColorRGBA ambient(0.34f, 0.36f, 0.42f, 1.0f);
    settings.SetAmbientColors(ambient, ambient, ambient);
    settings.SetUseFog(false);
    const ::Light* sun = scene.keyLight != nullptr ? scene.keyLight->QueryComponent<::Light>() : nullptr;
    settings.SetSunInstanceID(sun != nullptr ? sun->GetInstanceID() : 0);
}

void FillPlayerSettings(PlayerSettings& player)
{
    player.m_CompanyName = kCompanyName;
    player.m_ProductName = kProductName;
    // Portrait, the game's only orientation.
    player.m_DefaultScreenOrientation = 0;
    player.m_AllowedAutorotateToPortrait = true;
    player.m_AllowedAutorotateToPortraitUpsideDown = false;
    player.m_AllowedAutorotateToLandscapeRight = false;
    player.m_AllowedAutorotateToLandscapeLeft = false;
    player.m_DefaultScreenWidth = 640;
    player.m_DefaultScreenHeight = 960;
    // The build bakes threaded rendering in: on Metal the device runs on the render thread where
    // the start-up options allow it (OpenGL ES is always driven directly).
    player.m_MobileMTRenderingBaked = true;
}
} // namespace

bool Fill(DataProject& project)
{
    project.AddBootConfigLine("gfx-enable-jobs", "0");
    if (!project.AddGlobalManagersWithDefaults(kAssemblies, sizeof(kAssemblies) / sizeof(kAssemblies[0])))
        return false;
    PlayerSettings* player = project.GetGlobalManager<PlayerSettings>(ManagerContext::kPlayerSettings);
    MonoManager* scripts = project.GetGlobalManager<MonoManager>(ManagerContext::kMonoManager);
    TagManager* tags = project.GetGlobalManager<TagManager>(ManagerContext::kTagManager);
    if (player == nullptr || scripts == nullptr || tags == nullptr)
    {
        ErrorString("The bowling project needs the player settings, the script manager and the tag manager.");
        return false;
    }
    FillPlayerSettings(*player);
    // Each sound is made up to full scale at its level in the game's mix; where the pins are hit
    // as the ball rolls under the music, or the end cheer comes over the jingle, they sum well
    // past it, so the whole mix plays at this volume and keeps its headroom.
    if (AudioManager* audio = project.GetGlobalManager<AudioManager>(ManagerContext::kAudioManager))
        audio->SetVolume(kMixVolume);
    // Every graphics tier draws the game forward, its lights per pixel, and the key light's
    // shadows from one map that the lit shaders sample as they draw: on the CPU renderers of
    // this platform a screen-space collection, with the camera depth texture it needs, costs
    // more than the sampling it saves.
    if (GraphicsSettings* graphics = project.GetGlobalManager<GraphicsSettings>(ManagerContext::kGraphicsSettings))
        for (int tier = 0; tier < GraphicsSettings::kTierCount; ++tier)
        {
            graphics->GetTierSettings(tier).renderingPath = kForwardRenderingPath;
            graphics->GetTierSettings(tier).useCascadedShadowMaps = false;
        }
    BuildSettings* build = project.GetGlobalManager<BuildSettings>(ManagerContext::kBuildSettings);
    if (build == nullptr)
    {
        ErrorString("The bowling project needs the build settings.");
        return false;
    }
    build->m_GraphicsAPIs.assign(std::begin(kGraphicsAPIs), std::end(kGraphicsAPIs));
    if (!AddGameShaders(project) || !project.AddSkyboxShaders() || !project.AddBuiltinResources())
    {
        ErrorString("The bowling project's shaders could not be added.");
        return false;
    }
    ResourceManager* resources = project.GetGlobalManager<ResourceManager>(ManagerContext::kResourceManager);
    if (resources == nullptr || !AddBallSkins(project, *resources))
    {
        ErrorString("The bowling project's ball skins could not be made.");
        return false;
    }
    if (!AddMusic(project, *resources))
    {
        ErrorString("The bowling project's music could not be made.");
        return false;
    }
    // The scene routines register the game's tag and layer in the project's tag manager.
    tags->Reset();
    SetManagerInTable(ManagerContext::kTagManager, tags);
    // The script manager finds the scripts' classes in the images it lists.
    scripts->AwakeFromLoad(kDefaultAwakeFromLoad);
    ScriptAssets scriptAssets(project);

    PreloadData* preload = nullptr;
    DataFileBuilder* loading = project.AddScene(kLoadingScenePath, preload);
    if (loading == nullptr || preload == nullptr)
        return false;
    DataSceneMaker loadingMaker(scriptAssets, *loading, *project.GetSharedAssets(0), *preload, project, kSoundsFile);
    if (!Bowling::BuildLoadingScene(loadingMaker))
        return false;

    DataFileBuilder* lane = project.AddScene(kGameScenePath, preload);
    if (lane == nullptr || preload == nullptr)
        return false;
    DataSceneMaker laneMaker(scriptAssets, *lane, *project.GetSharedAssets(1), *preload, project, kSoundsFile);
    Bowling::GameSceneObjects objects;
    if (!Bowling::BuildGameScene(laneMaker, objects))
        return false;
    RenderSettings* render = project.GetSceneRenderSettings(1);
    if (render == nullptr)
        return false;
    FillGameRenderSettings(*render, objects);
    // The immediate-mode GUI's default skin, its script among the managers' assets after the
    // game's own.
    MonoScript* skinScript = scriptAssets.Of(VirelEngine::GUISkin::s_Class);
    Object* font = Object::IDToPointer(project.File(DataProject::kBuiltinResources).InstanceIdOf(kBuiltinFontLocalId));
    return skinScript != nullptr && AddBuiltinSkin(project.File(DataProject::kBuiltinResources), *skinScript, font);
}

bool StartScripts()
{
    if (!ozmirt_is_running() && !ManagedRuntime::Initialize("Managed", "Managed", 0, nullptr))
    {
        ErrorString("The managed runtime could not be started for the bowling game's scripts.");
        return false;
    }
    InstallScriptManagerHooks();
    return true;
}

bool Build(const char* folder)
{
    if (!StartScripts())
        return false;
    DataProject project;
    return Fill(project) && project.Write(folder);
}
} // namespace BowlingProject
