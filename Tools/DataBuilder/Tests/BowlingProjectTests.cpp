// The bowling game's data folder as the player reads it: both scenes in the build, the game
// scene holding every object the game's scripts find by name with the components they take
// from them, the scene fields read back into the scripts, the same bytes on every build, and a
// folder that cannot be written refused with a clear error and exit status.

#include "Kits/ozmirt/ozmirt.h"
#include "Managed/Game/AlphaPulse.h"
#include "Managed/Game/BallController.h"
#include "Tools/GameScenes/BallSelectionStage.h"
#include "Managed/Game/DataHolder.h"
#include "Managed/Game/FieldTextBinding.h"
#include "Managed/Game/FieldToggleBinding.h"
#include "Managed/Game/MusicPlayer.h"
#include "Managed/Game/PanelAnimator.h"
#include "Managed/Game/SlidePanel.h"
#include "Managed/Game/Spinner.h"
#include "Managed/Game/SwayX.h"
#include "Managed/Game/TransitionScale.h"
#include "Managed/Game/UnscaledParticles.h"
#include "Tools/GameScenes/BowlingScene.h"
#include "Tools/GameScenes/GameMaterials.h"
#include "Managed/Game/LinksMenu.h"
#include "Managed/Game/PinTrigger.h"
#include "Managed/Game/SceneLoader.h"
#include "Managed/Game/TurnScreen.h"
#include "Managed/VirelEngine.UI/UIClasses.h"
#include "Managed/VirelEngine/Audio.h"
#include "Managed/VirelEngine/IMGUIModule.h"
#include "Kits/FMOD/FMODSound.h"
#include "Modules/Audio/Public/AudioClip.h"
#include "Modules/Audio/Public/AudioListener.h"
#include "Modules/Audio/Public/AudioManager.h"
#include "Modules/Audio/Public/AudioSource.h"
#include "Tools/DataBuilder/GameSounds.h"
#include "Tools/GameScenes/GameSoundNames.h"
#include "Managed/VirelEngine/EngineEventTyped.h"
#include "Managed/VirelEngine/SavedListeners.h"
#include "Runtime/Camera/Camera.h"
#include "Runtime/UI/CanvasGroup.h"
#include "Runtime/Core/Testing/ChildProcess.h"
#include "Runtime/Core/Testing/ConsoleCapture.h"
#include "Runtime/Core/Testing/ScopedTempDirectory.h"
#include "Runtime/Files/FileSystem.h"
#include "Runtime/Files/FileUtilities.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/GfxDevice/ImageFilePNG.h"
#include "Runtime/GfxDevice/NullGfxDevice.h"
#include "Runtime/GI/LightmapSettings.h"
#include "Runtime/Objects/GameManager.h"
#include "Runtime/Objects/GameObject.h"
#include "Runtime/Objects/ManagerContext.h"
#include "Runtime/Objects/PPtr.h"
#include "Runtime/Materials/GraphicsSettings.h"
#include "Runtime/Objects/TagManager.h"
#include "Runtime/Persistent/PersistentManager.h"
#include "Runtime/Materials/Material.h"
#include "Runtime/Physics/BoxCollider.h"
#include "Runtime/Physics/PhysicMaterial.h"
#include "Runtime/Physics/Rigidbody.h"
#include "Runtime/Physics/SphereCollider.h"
#include "Runtime/Player/BuildSettings.h"
#include "Runtime/Player/BuiltinResourceTable.h"
#include "Runtime/Player/PlayerSettings.h"
#include "Runtime/Player/PreloadData.h"
#include "Runtime/Player/ResourceManager.h"
#include "Runtime/Meshes/MeshFilter.h"
#include "Runtime/Renderers/MeshRenderer.h"
#include "Runtime/Renderers/Renderer.h"
#include "Runtime/RenderNodes/SceneRendererRegistry.h"
#include "Runtime/Renderers/Sprite.h"
#include "Runtime/ScriptComponents/MonoBehaviour.h"
#include "Runtime/ScriptComponents/MonoScript.h"
#include "Runtime/Scripting/ManagedWrappers.h"
#include "Runtime/ScriptComponents/ScriptManager.h"
#include "Runtime/ScriptFields/ScriptFieldNativeTypes.h"
#include "Runtime/Serialize/SerializedFile.h"
#include "Runtime/Text/Font.h"
#include "Runtime/Textures/Texture2D.h"
#include "Runtime/Transform/Transform.h"
#include "Tools/DataBuilder/BowlingProject.h"
#include "Tools/DataBuilder/Tests/BowlingDataFolder.h"
#include "Tools/GameScenes/GameMeshes.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace
{
// Loads a data folder built once for the suite and compares what comes back with the constants,
// meshes and sounds the game is made from. Each test gets a null graphics device and a persistent
// manager of its own over that folder, loads files through the shared loader, then finds objects
// by name and reads their native components or the fields of their scripts. The loaded objects are
// deleted while the persistent manager still exists, because they are found through its instance
// ids. The last tests work on whole folders and programs: a second build, a path that cannot be
// written, the builder's exit statuses and a run of the player.
const char* const kFiles[] = {"boot.config",
                              "globalgamemanagers",
                              "globalgamemanagers.assets",
                              "level0",
                              "sharedassets0.assets",
                              "level1",
                              "sharedassets1.assets",
                              "resources.assets",
                              "sharedassets1.resource",
                              "sounds.resource",
                              "resources.resource",
                              "virel default resources"};

// Binary mode keeps every byte as stored. A file that cannot be opened reads as an empty string,
// so a caller that compares two files has to rule out empty ones itself.
std::string ReadBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

// The folder built once for the suite; each test loads it afresh.
class BowlingDataTest : public testing::Test
{
protected:
    // The result is kept in s_Built instead of being asserted here, and SetUp asserts it for every
    // test. Build leaves no persistent manager behind, which leaves the place free for the one
    // SetUp creates.
    static void SetUpTestSuite()
    {
        s_Root = new ScopedTempDirectory();
        s_Built = bowlingdata::Build(*s_Root, "bowlingdata");
    }
    static void TearDownTestSuite()
    {
        delete s_Root;
        s_Root = nullptr;
    }
    void SetUp() override
    {
        ASSERT_TRUE(s_Built);
        // The scene's materials load their shaders, which take their programs only from a
        // device: the null device takes every one without a GPU.
        m_Device = CreateNullGfxDevice(kGfxRendererNull);
        // The same device is set as the real and as the current one. TearDown clears both before
        // it deletes the device, so neither is left pointing at freed memory.
        SetRealGfxDevice(m_Device);
        SetGfxDevice(m_Device);
        m_Folder = s_Root->PathOf("Data");
        // The working directory belongs to the whole process, so the old one is remembered before
        // the change and put back in TearDown.
        m_PreviousDirectory = GetFileSystem()->GetCurrentDirectory().c_str();
        GetFileSystem()->SetCurrentDirectory(m_Folder.c_str());
        CreatePersistentManager();
        GetPersistentManager().SetDataFolder(m_Folder.c_str());
    }
    void TearDown() override
    {
        // This has to come before DestroyPersistentManager: the helpers turn a file name and a
        // local id into an instance id through that manager. They delete the scenes first, then
        // the assets, then the managers.
        bowlingdata::DeleteLoaded();
        // What the loads brought from the built-in resources too (the labels' font above all):
        // left alive, its instance id would be handed out again by the next test's persistent
        // manager, and the object given it there would never be registered.
        bowlingdata::DeleteShaders();
        DestroyPersistentManager();
        GetFileSystem()->SetCurrentDirectory(m_PreviousDirectory.c_str());
        SetGfxDevice(nullptr);
        SetRealGfxDevice(nullptr);
        // The device goes last, after the textures and meshes that were uploaded to it have been
        // deleted.
        VIREL_DELETE(m_Device, kMemGfxDevice);
    }
    // For "level1" the shared loader first puts the global managers into their table if they are
    // not there yet, then resolves the preload list of sharedassets1.assets, and only then
    // integrates the scene. "globalgamemanagers" stops after the managers, so assets beyond them
    // are read when a test asks for them.
    void LoadFile(const char* file) { bowlingdata::Load(file); }
    std::vector<Object*> ObjectsOf(const char* file) { return bowlingdata::ObjectsOf(file); }
    std::multimap<std::string, GameObject*> GameObjectsOf(const char* file) { return bowlingdata::GameObjectsOf(file); }

    // Shared by the whole suite. Tests only read the Data folder under it, since a later test
    // compares or loads the same bytes; what they write themselves goes beside it or into a folder
    // of their own.
    static ScopedTempDirectory* s_Root;
    static bool s_Built;
    GfxDevice* m_Device = nullptr;
    std::string m_Folder;
    std::string m_PreviousDirectory;
};
ScopedTempDirectory* BowlingDataTest::s_Root = nullptr;
bool BowlingDataTest::s_Built = false;

// The runtime hands out a buffer the caller must free, so the text is copied first. A null buffer
// becomes an empty string, which means a comparison with "" cannot tell the two apart.
std::string Utf8(OzmirtString* string)
{
    char* text = ozmirt_string_to_utf8(string);
    const std::string copy = text != nullptr ? text : "";
    ozmirt_free(text);
    return copy;
}

// A null game object gives a null script, so a failed lookup by name can be passed straight in and
// shows up at the caller's check for null.
OzmirtObject* Script(GameObject* go, OzmirtClass* klass)
{
    return go != nullptr ? Bowling::ScriptOf(*go, klass) : nullptr;
}

// The order of the scenes matters: index 0 is the loading scene, written as level0, and index 1 is
// the game scene, written as level1. The other checks cover the settings the global managers
// carry.
TEST_F(BowlingDataTest, TheBuildListsTheLoadingSceneThenTheGameScene)
{
    // This asks only that each file can be opened. Their contents are compared in
    // EveryBuildWritesTheSameBytes.
    for (const char* name : kFiles)
        EXPECT_TRUE(std::ifstream(m_Folder + "/" + name).good()) << name;
    LoadFile("globalgamemanagers");
    const BuildSettings* build = GetBuildSettings();
    ASSERT_NE(nullptr, build);
    ASSERT_EQ(2, build->GetSceneCount());
    EXPECT_STREQ(BowlingProject::kLoadingScenePath, build->GetScenePathAt(0).c_str());
    // The loading scene's loader asks for the game scene by name.
    EXPECT_EQ(1, build->GetSceneIndex(core::string(Bowling::kGameScene)));
    // OpenGL ES 3 (11), then Metal (16), then OpenGL ES 2 (8).
    EXPECT_EQ((std::vector<int32_t>{11, 16, 8}),
              std::vector<int32_t>(build->m_GraphicsAPIs.begin(), build->m_GraphicsAPIs.end()));
    const PlayerSettings* player = dynamic_cast<PlayerSettings*>(GetManagerFromTable(ManagerContext::kPlayerSettings));
    ASSERT_NE(nullptr, player);
    EXPECT_STREQ(BowlingProject::kProductName, player->m_ProductName.c_str());
    EXPECT_TRUE(player->GetAutorotationAllowed(0));
    // Baked into the build: on Metal the game may render through the render thread.
    EXPECT_TRUE(player->m_MobileMTRenderingBaked);
    EXPECT_FALSE(player->GetAutorotationAllowed(2));
    TagManager* tags = GetTagManager();
    ASSERT_NE(nullptr, tags);
    EXPECT_NE(TagManager::kUnknownName, tags->TagNameToId(Bowling::names::kPinTag));
    // The name has to lead to the same index the scene's code uses, because the ball controller's
    // ground mask is made from that index and not from the name.
    EXPECT_EQ(Bowling::kLaneLayer, tags->LayerNameToIndex(Bowling::kLaneLayerName));
    // The game renders with the graphics settings as made: every built-in feature on.
    const GraphicsSettings* graphics = GetGraphicsSettings();
    ASSERT_NE(nullptr, graphics);
    for (int type = 0; type < kBuiltinShaderTypeCount; ++type)
        EXPECT_EQ(1, graphics->GetBuiltinShaderSettings(type).m_Mode) << type;
    EXPECT_EQ(Vector3f(0, 0, 1), graphics->m_TransparencySortAxis);
    // Every tier draws forward, the lit shaders sampling the key light's map themselves.
    for (int tier = 0; tier < GraphicsSettings::kTierCount; ++tier)
    {
        EXPECT_EQ(1, graphics->GetTierSettings(tier).renderingPath) << tier;
        EXPECT_FALSE(graphics->GetTierSettings(tier).useCascadedShadowMaps) << tier;
    }
}

// The sixteen skins load by the path the ball controller asks for, each a texture of its own
// with its mips and its sampler settings, not readable, its pixels in the skins' resource file
// one chain after another: once uploaded (here to the null device) it keeps no CPU copy. What they show is drawn
// against a reference image on both devices (GameTexturesImageTests.cpp).
TEST_F(BowlingDataTest, TheBallSkinsAreTexturesTheResourcesListByPath)
{
    // 64 x 64 ARGB32 down to 1 x 1.
    const uint32_t kSkinChainBytes = 4 * (4096 + 1024 + 256 + 64 + 16 + 4 + 1);
    LoadFile("globalgamemanagers");
    ResourceManager* resources = GetResourceManager();
    ASSERT_NE(nullptr, resources);
    std::set<int32_t> skins;
    for (int i = 0; i < 16; ++i)
    {
        const std::string path = "ballskins/ball" + std::to_string(i);
        // The answer is a range, empty when the path is not listed, so it is checked before its
        // first entry is read. The path is lower case, while the texture found there keeps its own
        // name: "ballskins/ball3" leads to "Ball3".
        ResourceManager::Range range = resources->FindByPath(core::string(path.c_str()));
        ASSERT_TRUE(range.first != range.second) << path;
        // The resource list holds only a reference. Turning it into a pointer is what loads the
        // texture from its file.
        Texture2D* texture = PPtr<Texture2D>(range.first->second.GetInstanceID());
        ASSERT_NE(nullptr, texture) << path;
        skins.insert(texture->GetInstanceID());
        EXPECT_EQ("Ball" + std::to_string(i), std::string(texture->GetName()));
        EXPECT_EQ(64, texture->GetDataWidth());
        EXPECT_EQ(64, texture->GetDataHeight());
        EXPECT_EQ(kTexFormatARGB32, texture->GetTextureFormat());
        // The sides 64, 32, 16, 8, 4, 2 and 1 make seven levels, the same seven terms that are
        // summed for the chain's size.
        EXPECT_EQ(7, texture->GetMipmapCount()) << path;
        EXPECT_FALSE(texture->GetIsReadable()) << path;
        EXPECT_TRUE(texture->IsUploaded()) << path;
        EXPECT_EQ(nullptr, texture->GetTexturePixelData()) << path;
        const StreamingInfo& stream = texture->GetStreamData();
        EXPECT_EQ(std::string(BowlingProject::kSkinPixelsFile), stream.path.c_str()) << path;
        // Each skin starts where the one before it ends. A chain is 5461 texels of 4 bytes, 21844
        // bytes, so ball 2 is expected at offset 43688.
        EXPECT_EQ(uint32_t(i) * kSkinChainBytes, stream.offset) << path;
        EXPECT_EQ(kSkinChainBytes, stream.size) << path;
    }
    // The set drops repeated ids, so two paths that led to one texture would leave fewer than
    // sixteen.
    EXPECT_EQ(16u, skins.size());
    // The file holds the sixteen chains and nothing else, 349504 bytes, so a header or padding
    // between chains would fail here.
    EXPECT_EQ(16u * kSkinChainBytes, ReadBytes(m_Folder + "/" + BowlingProject::kSkinPixelsFile).size());
}

// The built-in resources hold the immediate-mode GUI's default skin, found by its resource name:
// the GUISkin script with the built-in font, every control style at its defaults and one custom
// style.
TEST_F(BowlingDataTest, TheDefaultGUISkinIsABuiltinResourceWithTheBuiltinFont)
{
    // As the player starts: the managers, then their assets, which bind the scripts.
    LoadFile("globalgamemanagers");
    // Loading the managers does not bring in their assets. The preload list at local id 1 is
    // resolved here by hand, as the shared loader does for a scene's shared assets.
    PreloadData* preload = PPtr<PreloadData>(bowlingdata::InstanceIdOf("globalgamemanagers.assets", 1));
    ASSERT_NE(nullptr, preload);
    for (const PPtr<Object>& asset : preload->m_Assets)
        ASSERT_NE(nullptr, static_cast<Object*>(asset));
    // The built-in resources are asked for by their library path, and the remap sends that path to
    // the file in the built folder.
    GetPersistentManager().SetPathRemap("library/virel default resources",
                                        (m_Folder + "/" + DataProject::kBuiltinResources).c_str());
    // A table of the test's own, so that nothing registered or found here stays in the one the
    // process shares.
    BuiltinResourceTable table;
    RegisterBuiltinResources(table);
    // The capture starts after the managers and assets are loaded, so the check at the end covers
    // just the lookups and the reading of the skin and its font.
    ConsoleCapture console;
    Object* found = table.Find(MonoBehaviour::GetTypeStatic(), "GameSkin/GameSkin.guiskin");
    ASSERT_NE(nullptr, found) << console.Text();
    MonoBehaviour& skin = *static_cast<MonoBehaviour*>(found);
    // The class is compared before the instance is read as a GUISkin, because the cast that
    // follows checks nothing.
    ASSERT_EQ(VirelEngine::GUISkin::s_Class, skin.GetManagedClass());
    auto* managed = reinterpret_cast<VirelEngine::GUISkin*>(skin.GetInstance());
    ASSERT_NE(nullptr, managed);
    Object* font = table.Find(TextRendering::Font::GetTypeStatic(), "Arial.ttf");
    ASSERT_NE(nullptr, font);
    // The skin has to point at the very font object the table answers with, not at another one
    // loaded from the same data.
    EXPECT_EQ(font, ManagedRuntime::GetCachedPtr(managed->m_Font));
    // A freshly made record serves as the reference, so the two fields compared with it follow a
    // change of the defaults. The name, the font and the fixed width are held to plain values
    // instead.
    const GUIStyleRecord defaults;
    for (int i = 0; i < VirelEngine::GUISkin::kControlStyleCount; ++i)
    {
        SCOPED_TRACE(VirelEngine::GUISkin::kControlStyleNames[i]);
        VirelEngine::GUIStyle* style = managed->m_ControlStyles[i];
        ASSERT_NE(nullptr, style);
        const GUIStyleRecord& record = *static_cast<const GUIStyleRecord*>(style->m_NativeStyle);
        EXPECT_STREQ("", record.m_Name.c_str());
        EXPECT_EQ(defaults.m_StretchWidth, record.m_StretchWidth);
        EXPECT_EQ(defaults.m_RichText, record.m_RichText);
        EXPECT_EQ(0, record.m_Font);
        EXPECT_EQ(0.0f, record.m_FixedWidth);
    }
    ASSERT_NE(nullptr, managed->m_CustomStyles);
    EXPECT_EQ(1u, ozmirt_array_length(managed->m_CustomStyles));
    EXPECT_TRUE(console.Text().empty()) << console.Text();
    // The skin is deleted here, ahead of the font it points to, which is left to TearDown.
    Object::Delete(found);
}

// Each clip's bytes in its resource file are the kit's clip container of its synthesised sound:
// the music as Ogg Vorbis, the effects as PCM16.
void ExpectClipOfItsSound(const AudioClip* clip, const char* name, const std::string& folder, bool vorbis)
{
    ASSERT_NE(nullptr, clip) << name;
    EXPECT_STREQ(name, clip->GetName());
    int channels = 0;
    int rate = 0;
    dynamic_array<int16_t> samples(kMemTempAlloc);
    // The expected bytes are made again from the sound's name and packed with the kit's own
    // writer. The comparison therefore needs both the synthesis and the encoding to give the same
    // result on every run.
    ASSERT_TRUE(GameSounds::Synthesize(name, channels, rate, samples)) << name;
    FMOD::ClipEntry entry;
    entry.channels = channels;
    entry.rate = rate;
    // 1 stands for Vorbis and 0 for PCM16. The clip's compression format, checked last, uses the
    // same two values.
    entry.codec = vorbis ? 1 : 0;
    entry.samples.assign(samples.begin(), samples.end());
    std::vector<unsigned char> expected;
    ASSERT_EQ(FMOD_OK, FMOD::ClipContainer_Write(&entry, 1, &expected)) << name;
    const StreamedResource& resource = clip->GetResource();
    const std::string file = ReadBytes(folder + "/" + resource.m_Source.c_str());
    // This must hold before the comparison below: std::string::compare throws for a start beyond
    // the end of the string and silently shortens a range that runs over it.
    ASSERT_LE(resource.m_Offset + resource.m_Size, file.size()) << name;
    EXPECT_EQ(expected.size(), resource.m_Size) << name;
    // The comparison is reduced to true or false so that a failure does not print the whole sound.
    // It also fails when the two lengths differ.
    EXPECT_TRUE(file.compare(size_t(resource.m_Offset), size_t(resource.m_Size),
                             std::string(expected.begin(), expected.end())) == 0)
        << name;
    EXPECT_EQ(channels, clip->GetChannelCount()) << name;
    EXPECT_EQ(rate, clip->GetFrequency()) << name;
    // The samples of all channels are interleaved, so the count is divided by the channels before
    // the rate. For example, 88200 samples in 2 channels at 44100 a second last 1 second.
    EXPECT_FLOAT_EQ(float(samples.size() / size_t(channels)) / float(rate), clip->GetLength()) << name;
    EXPECT_EQ(vorbis ? 1 : 0, clip->GetCompressionFormat()) << name;
}

TEST_F(BowlingDataTest, TheAudioManagerTheMusicTrackAndTheGameSoundsAreWrittenWithTheirSounds)
{
    LoadFile("globalgamemanagers");
    EXPECT_NE(nullptr, dynamic_cast<AudioManager*>(GetManagerFromTable(ManagerContext::kAudioManager)));
    ResourceManager* resources = GetResourceManager();
    ASSERT_NE(nullptr, resources);
    ResourceManager::Range music = resources->FindByPath(core::string("music/lanetheme"));
    ASSERT_TRUE(music.first != music.second);
    const AudioClip* track = PPtr<AudioClip>(music.first->second.GetInstanceID());
    ExpectClipOfItsSound(track, Bowling::kMusicTrack, m_Folder, true);
    EXPECT_EQ(std::string(BowlingProject::kMusicFile), track->GetResource().m_Source.c_str());
    ASSERT_NE(nullptr, track);
    EXPECT_EQ(2, track->GetChannelCount());

    // The managers are in their table already, so this call goes straight on to the scene's shared
    // assets and the scene.
    LoadFile("level1");
    std::multimap<std::string, GameObject*> named = GameObjectsOf("level1");
    GameObject* camera = named.find(Bowling::names::kCamera)->second;
    ASSERT_NE(nullptr, camera->QueryComponent<AudioListener>()) << "the game camera hears the scene";
    auto* controller = reinterpret_cast<Bowling::BallController*>(
        Script(named.find(Bowling::names::kBall)->second, Bowling::BallController::s_Class));
    ASSERT_NE(nullptr, controller);
    // The script fields hold managed clips. This reaches the engine's clip behind one and passes
    // null through.
    auto native = [](VirelEngine::AudioClip* clip)
    { return clip != nullptr ? static_cast<const AudioClip*>(clip->m_NativeObject) : nullptr; };
    // A missing array or an index past its end gives null, so a list that is too short fails below
    // under the sound's name instead of being read out of bounds. The elements are references,
    // hence the pointer size as the stride.
    auto at = [](OzmirtArray* clips, uint32_t i)
    {
        return clips != nullptr && i < ozmirt_array_length(clips)
                   ? *static_cast<VirelEngine::AudioClip**>(ozmirt_array_addr(clips, int32_t(sizeof(void*)), i))
                   : nullptr;
    };
    using namespace Bowling::sounds;
    struct Sound
    {
        VirelEngine::AudioClip* clip;
        const char* name;
    };
    // Each row ties a field or list entry to the sound it must hold, so the order within the lists
    // counts. One cheer is used twice: kCheers[1] is both the second strike cheer and the first
    // spare cheer.
    const Sound wired[] = {
        {controller->clickClip, kClick},
        {controller->lightHitClip, kLightHit},
        {at(controller->hitClips, 0), kPinHits[0]},
        {at(controller->hitClips, 1), kPinHits[1]},
        {at(controller->hitClips, 2), kPinHits[2]},
        {at(controller->strikeCheers, 0), kCheers[0]},
        {at(controller->strikeCheers, 1), kCheers[1]},
        {at(controller->spareCheers, 0), kCheers[1]},
        {at(controller->gutterClips, 0), kGutters[0]},
        {at(controller->gutterClips, 1), kGutters[1]},
        {controller->endCheer, kCheers[2]},
        {controller->endJingle, kJingle},
    };
    for (const Sound& w : wired)
    {
        ASSERT_NE(nullptr, w.clip) << w.name;
        ExpectClipOfItsSound(native(w.clip), w.name, m_Folder, false);
        // The effects lie together in one resource file, apart from the music track, which is
        // checked against its own file above.
        EXPECT_EQ(std::string(BowlingProject::kSoundsFile), native(w.clip)->GetResource().m_Source.c_str());
    }
    // The native sources with their settings: nothing plays on awake, the rolling sound and the
    // music loop.
    for (const char* name : {Bowling::names::kMusic, Bowling::names::kRollingSound, Bowling::names::kBall})
    {
        const ::AudioSource* source = named.find(name)->second->QueryComponent<::AudioSource>();
        ASSERT_NE(nullptr, source) << name;
        EXPECT_FALSE(source->GetPlayOnAwake()) << name;
        // The comparison is true for the music and the rolling sound and false for the ball, so
        // only the ball's source is expected not to loop.
        EXPECT_EQ(std::string(name) != Bowling::names::kBall, source->GetLoop()) << name;
    }
    const ::AudioSource* rolling = named.find(Bowling::names::kRollingSound)->second->QueryComponent<::AudioSource>();
    ExpectClipOfItsSound(rolling->GetClip(), kRollingLoop, m_Folder, false);
}

TEST_F(BowlingDataTest, TheLoadingSceneHoldsTheLoaderAndWhatItFinds)
{
    LoadFile("level0");
    std::multimap<std::string, GameObject*> named = GameObjectsOf("level0");
    // A count of exactly one also refuses a second object of the same name, with which a lookup by
    // name could return either of them.
    for (const char* name : {Bowling::kLoaderSpinner, Bowling::kLoaderProgressBar, Bowling::kLoaderLogo,
                             Bowling::kLoaderFader, Bowling::kLoaderLabel, Bowling::kLoaderObject})
        EXPECT_EQ(1u, named.count(name)) << name;
    auto loader = named.find(Bowling::kLoaderObject);
    ASSERT_NE(named.end(), loader);
    EXPECT_NE(nullptr, Script(loader->second, Bowling::SceneLoader::s_Class));
    // The loader's pulse fades the interface through a native canvas group, stored opaque.
    const UI::CanvasGroup* fader = named.find(Bowling::kLoaderFader)->second->QueryComponent<UI::CanvasGroup>();
    ASSERT_NE(nullptr, fader);
    EXPECT_EQ(1.0f, fader->GetAlpha());
    // The fader must carry no script component at all: the fading is done by the native canvas
    // group alone.
    EXPECT_EQ(nullptr, named.find(Bowling::kLoaderFader)->second->QueryComponent<MonoBehaviour>());
    // The loading screen's camera clears to its background.
    auto eye = named.find(Bowling::kLoaderCamera);
    ASSERT_NE(named.end(), eye);
    const Camera* camera = eye->second->QueryComponent<Camera>();
    ASSERT_NE(nullptr, camera);
    EXPECT_EQ(uint32_t(Camera::kClearSolidColor), camera->GetClearFlags());
    EXPECT_EQ(ColorRGBA(0, 0, 0, 1), camera->GetBackgroundColor());
}

// The game is lit in realtime: each scene's lightmap settings hold no baked lightmaps, no
// realtime-GI systems and no light probes, with realtime lightmaps off.
TEST_F(BowlingDataTest, EachSceneHoldsLightmapSettingsWithNothingBaked)
{
    for (const char* file : {"level0", "level1"})
    {
        SCOPED_TRACE(file);
        LoadFile(file);
        std::vector<const LightmapSettings*> found;
        // All objects of the file are searched by type and not just the expected local id, so a
        // second settings object would be noticed as well.
        for (Object* object : ObjectsOf(file))
            if (const LightmapSettings* settings = dynamic_cast<const LightmapSettings*>(object))
                found.push_back(settings);
        ASSERT_EQ(1u, found.size());
        const LightmapSettings& settings = *found[0];
        // The settings sit at a fixed local id, the same in both scenes. Found by type above, they
        // are now checked to be at that id.
        EXPECT_EQ(bowlingdata::InstanceIdOf(file, DataProject::kSceneLightmapSettingsLocalId),
                  settings.GetInstanceID());
        EXPECT_TRUE(settings.GetLightmaps().empty());
        const EnlightenSceneMapping& mapping = settings.GetEnlightenSceneMapping();
        EXPECT_TRUE(mapping.GetRenderers().empty());
        EXPECT_TRUE(mapping.GetSystems().empty());
        EXPECT_TRUE(mapping.GetProbesets().empty());
        EXPECT_TRUE(mapping.GetSystemAtlases().empty());
        EXPECT_TRUE(mapping.GetTerrainChunks().empty());
        EXPECT_FALSE(settings.GetGISettings().m_EnableRealtimeLightmaps);
        // The switch for baked lightmaps stays on although the list of lightmaps is empty. The two
        // are stored separately, and only the realtime switch is off.
        EXPECT_TRUE(settings.GetGISettings().m_EnableBakedLightmaps);
        EXPECT_EQ(0, settings.GetLightProbesInstanceID());
    }
}

TEST_F(BowlingDataTest, TheGameSceneHoldsEveryObjectTheGameFindsWithItsComponents)
{
    // The capture begins before the load so that errors logged while the scene is read count too.
    // The last check searches for "rror", which matches both "Error" and "error".
    ConsoleCapture console;
    LoadFile("level1");
    std::multimap<std::string, GameObject*> named = GameObjectsOf("level1");
    using namespace Bowling::names;
    // What the controller, the pin trigger and the other components look up by name.
    std::vector<std::string> names = {kBall,
                                      kCamera,
                                      kBallModel,
                                      kShadow,
                                      kGutterNotice,
                                      kHud,
                                      kAimMarker,
                                      kStartupCover,
                                      kStartCover,
                                      kMenuBackdrop,
                                      kMenuOverlay,
                                      kMusic,
                                      kRollingSound,
                                      kLaneEnd,
                                      kResultBanner,
                                      kNotice,
                                      kBoard,
                                      kRatePopup,
                                      kBoardPanel,
                                      kBoardArrow,
                                      kNameBanner,
                                      kNameBannerLabel,
                                      kDrawPanel,
                                      kSoloPanel,
                                      kVersusPanel,
                                      kRankingPanel,
                                      kSoloScore,
                                      kVersusName,
                                      kVersusScore,
                                      kComputerScore,
                                      kVersusWinner,
                                      kRanking,
                                      kRankingWinner,
                                      kNewBestBadge,
                                      kPerfectBadge,
                                      kResultsGroupA,
                                      kResultsGroupB,
                                      kCongrats,
                                      kHighScoreLabel,
                                      kSteerToggle,
                                      kHookToggle,
                                      kMusicSlider,
                                      kBoardButton,
                                      kBoardCloseButton,
                                      kHighScoresButton,
                                      kResetStatisticsButton,
                                      kGameCenterButton,
                                      kMessageFirstChoice,
                                      kMessageSecondChoice,
                                      kMessageConfirm,
                                      kMessageFirstCaption,
                                      kMessageSecondCaption,
                                      kLinksMenu,
                                      kLinksLoading,
                                      kLinksLoadingIndicator,
                                      kLinksError,
                                      kLinksPromo,
                                      kLinksPromoImage,
                                      kLinksClose,
                                      kSettingsPanelA,
                                      kSettingsPanelB,
                                      Bowling::kBannerExtraChild,
                                      kSelectRoot,
                                      kCarousel,
                                      kSwipeHint,
                                      kRandomToggle,
                                      kMarkerForPage0,
                                      kMarkerForPage1,
                                      kSelectTitle,
                                      kPageLabel,
                                      kSelectExtra,
                                      kSelectHint,
                                      Bowling::kPauseQuitButton,
                                      Bowling::kGameOverQuitButton,
                                      Bowling::kPauseButton,
                                      Bowling::kResumeButton,
                                      Bowling::kChangeBallButton,
                                      Bowling::kThreePlayersButton,
                                      Bowling::kFourPlayersButton,
                                      Bowling::kComputerButton};
    // Each carousel slot is an object of its own with one display ball per page. The ball's name
    // is the slot's name followed by the page infix and the page number, so slot 1 on page 0 ends
    // its name in 0.
    for (int s = 0; s < Bowling::kSkinSlots; ++s)
    {
        names.push_back(kSlotPrefix + std::to_string(s));
        for (int r = 0; r < Bowling::kSkinPages; ++r)
            names.push_back(kSlotPrefix + std::to_string(s) + kPageInfix + std::to_string(r));
    }
    for (int i = 0; i < Bowling::screens::kCount; ++i)
        names.push_back(std::string(Bowling::screens::kPrefix) + Bowling::screens::kKeys[i]);
    for (int i = 0; i < 10; ++i)
    {
        names.push_back(kPinPrefix + std::to_string(i));
        names.push_back(kPinIconPrefix + std::to_string(i));
    }
    // The score board has one mark cell for each roll and one total cell for each frame, both
    // numbered from 0.
    for (int i = 0; i < Bowling::kRolls; ++i)
        names.push_back(kMarkCellPrefix + std::to_string(i));
    for (int i = 0; i < Bowling::kFrames; ++i)
        names.push_back(kTotalCellPrefix + std::to_string(i));
    // Each player has a tab, a label whose name is the tab's name with a suffix, and a name field.
    // A change of the player count changes what is expected here without a further edit.
    for (int i = 0; i < Bowling::kPlayers; ++i)
    {
        names.push_back(kTabPrefix + std::to_string(i));
        names.push_back(kTabPrefix + std::to_string(i) + kTabLabelSuffix);
        names.push_back(kNameFieldPrefix + std::to_string(i));
    }
    // Exactly one object may bear each name. None would leave a script without what it looks for,
    // and two would make the lookup ambiguous.
    for (const std::string& name : names)
        EXPECT_EQ(1u, named.count(name)) << name;
    // The two gutters share one name on purpose, which is why it is missing from the list above.
    EXPECT_EQ(2u, named.count(kGutter));

    // The pins: tagged, with their collider on the pins' material and a rigidbody; the pin
    // trigger reads each one's number from its name.
    const int32_t pinTag = GetTagManager()->TagNameToId(kPinTag);
    for (int i = 0; i < 10; ++i)
    {
        auto found = named.find(kPinPrefix + std::to_string(i));
        ASSERT_NE(named.end(), found) << i;
        GameObject* pin = found->second;
        EXPECT_EQ(pinTag, int32_t(pin->GetTag())) << i;
        // The number is parsed back from the name by the game's own function, so the prefix used
        // in the scene and the parsing have to agree.
        EXPECT_EQ(i, Bowling::PinTrigger::PinNumberOf(pin->GetName()));
        ASSERT_NE(nullptr, pin->QueryComponent<BoxCollider>()) << i;
        // The collider stores only the material's instance id, and the pointer made from it
        // resolves the asset.
        PhysicMaterial* material = PPtr<PhysicMaterial>(pin->QueryComponent<BoxCollider>()->GetMaterial());
        ASSERT_NE(nullptr, material) << i;
        EXPECT_STREQ(Bowling::kPinMaterial, material->GetName());
        ASSERT_NE(nullptr, pin->QueryComponent<Rigidbody>()) << i;
        EXPECT_FLOAT_EQ(1.5f, pin->QueryComponent<Rigidbody>()->GetMass());
    }
    // The game camera, the scene's main camera, with its stored settings.
    GameObject* eye = named.find(kCamera)->second;
    const Camera* camera = eye->QueryComponent<Camera>();
    ASSERT_NE(nullptr, camera);
    EXPECT_EQ(5u, eye->GetTag()) << "tagged MainCamera";
    EXPECT_TRUE(camera->GetEnabled());
    EXPECT_EQ(60.0f, camera->GetFieldOfView());
    EXPECT_FLOAT_EQ(0.3f, camera->GetNear());
    EXPECT_EQ(1000.0f, camera->GetFar());
    EXPECT_EQ(uint32_t(Camera::kClearSolidColor), camera->GetClearFlags());
    EXPECT_EQ(ColorRGBA(0.05f, 0.07f, 0.12f, 1), camera->GetBackgroundColor());
    EXPECT_EQ(0.0f, camera->GetDepth());
    // All 32 bits are set but bit 5, which makes the mask 0xFFFFFFDF.
    EXPECT_EQ(~(1u << 5), camera->GetCullingMask()) << "everything but the interface layer";

    // The lane on the layer the controller's shadow ray hits; the triggers.
    auto lane = named.find("Lane");
    ASSERT_NE(named.end(), lane);
    EXPECT_EQ(uint32_t(Bowling::kLaneLayer), lane->second->GetLayer());
    ASSERT_NE(nullptr, lane->second->QueryComponent<BoxCollider>());
    // The lane has to be solid for the ball to roll on it, while the objects in the loop below
    // only report what enters them.
    EXPECT_FALSE(lane->second->QueryComponent<BoxCollider>()->GetIsTrigger());
    EXPECT_NE(0, lane->second->QueryComponent<BoxCollider>()->GetMaterial());
    for (const char* trigger : {kLaneEnd, kGutter, "PinTrigger"})
    {
        auto found = named.find(trigger);
        ASSERT_NE(named.end(), found) << trigger;
        ASSERT_NE(nullptr, found->second->QueryComponent<BoxCollider>()) << trigger;
        EXPECT_TRUE(found->second->QueryComponent<BoxCollider>()->GetIsTrigger()) << trigger;
    }
    EXPECT_NE(nullptr, Script(named.find("PinTrigger")->second, Bowling::PinTrigger::s_Class));

    // The ball with its body, collider, effects source and controller, whose stored field came back.
    GameObject* ball = named.find(kBall)->second;
    ASSERT_NE(nullptr, ball->QueryComponent<Rigidbody>());
    EXPECT_FLOAT_EQ(7.0f, ball->QueryComponent<Rigidbody>()->GetMass());
    ASSERT_NE(nullptr, ball->QueryComponent<SphereCollider>());
    EXPECT_FLOAT_EQ(0.5f, ball->QueryComponent<SphereCollider>()->GetRadius());
    EXPECT_NE(nullptr, ball->QueryComponent<::AudioSource>());
    auto* controller = reinterpret_cast<Bowling::BallController*>(Script(ball, Bowling::BallController::s_Class));
    ASSERT_NE(nullptr, controller);
    // The mask holds one bit, that of the lane's layer checked above. If the scene moved the lane
    // to another layer without the mask, the controller's ray would pass through it.
    EXPECT_EQ(int32_t(1u << Bowling::kLaneLayer), controller->groundMask);
    EXPECT_FLOAT_EQ(55.0f, ball->QueryComponent<Transform>()->GetLocalPosition().z);
    for (const char* sound : {kMusic, kRollingSound})
        EXPECT_NE(nullptr, named.find(sound)->second->QueryComponent<::AudioSource>()) << sound;
    EXPECT_NE(nullptr, Script(named.find(std::string(Bowling::screens::kPrefix) + Bowling::screens::kMessage)->second,
                              Bowling::TurnScreen::s_Class));

    // The skins' materials: the ball model's and every display ball's renderer.
    struct Rendered
    {
        std::string name;
        const char* material;
    };
    // The ball model uses one material and the display balls another. The loops add one row for
    // each slot on each page.
    std::vector<Rendered> rendered = {{kBallModel, Bowling::kBallSkinMaterial}};
    for (int s = 0; s < Bowling::kSkinSlots; ++s)
        for (int r = 0; r < Bowling::kSkinPages; ++r)
            rendered.push_back(
                {kSlotPrefix + std::to_string(s) + kPageInfix + std::to_string(r), Bowling::kDisplayBallMaterial});
    for (const Rendered& r : rendered)
    {
        auto found = named.find(r.name);
        ASSERT_NE(named.end(), found) << r.name;
        Renderer* renderer = found->second->QueryComponent<Renderer>();
        ASSERT_NE(nullptr, renderer) << r.name;
        ASSERT_EQ(1, renderer->GetMaterialCount()) << r.name;
        // The renderer gives the id of its material, and resolving it here also proves that the
        // reference leads to a loadable asset.
        Material* material = PPtr<Material>(renderer->GetMaterialID(0));
        ASSERT_NE(nullptr, material) << r.name;
        EXPECT_STREQ(r.material, material->GetName()) << r.name;
    }

    // A control's saved listener reaches the controller of the loaded scene: a button's click,
    // and the random-skin toggle's value, which the listener passes on.
    struct Wired
    {
        std::string control;
        const char* method;
        int32_t mode;
        int32_t argument;
    };
    // Three kinds of listener appear. Most call a method without an argument; tab 2 passes the
    // stored integer 2 to ShowPlayerScores; the random-skin toggle hands on the value of the event
    // itself, so its stored integer stays 0.
    const Wired wired[] = {{kBoardButton, "OpenScoreboard", VirelEngine::Events::kNoArgument, 0},
                           {kTabPrefix + std::string("2"), "ShowPlayerScores", VirelEngine::Events::kIntArgument, 2},
                           {Bowling::kPauseQuitButton, "QuitToMenuButton", VirelEngine::Events::kNoArgument, 0},
                           {Bowling::kPauseButton, "Pause", VirelEngine::Events::kNoArgument, 0},
                           {Bowling::kResumeButton, "OnBackKey", VirelEngine::Events::kNoArgument, 0},
                           {Bowling::kChangeBallButton, "ChangeBall", VirelEngine::Events::kNoArgument, 0},
                           {kRandomToggle, "SetRandomBall", VirelEngine::Events::kFromEvent, 0}};
    for (const Wired& w : wired)
    {
        SCOPED_TRACE(w.control);
        auto found = named.find(w.control);
        ASSERT_NE(named.end(), found);
        // Buttons and toggles keep different event classes, but both begin with the same base,
        // which holds the saved calls. Script gives null for a class the object does not carry, so
        // the toggle is tried only when there is no button.
        VirelEngine::Events::VirelEventBase* event = nullptr;
        if (auto* button =
                reinterpret_cast<VirelEngineUI::Button*>(Script(found->second, VirelEngineUI::Button::s_Class)))
            event = &VirelEngineUI::Button::GetClickEvent(button)->base;
        else if (auto* toggle =
                     reinterpret_cast<VirelEngineUI::Toggle*>(Script(found->second, VirelEngineUI::Toggle::s_Class)))
            event = &VirelEngineUI::Toggle::GetOnValueChanged(toggle)->base;
        ASSERT_NE(nullptr, event);
        ASSERT_NE(nullptr, event->savedCalls);
        // Exactly one call is expected. A second saved listener would run the game's method, or
        // another one, once more for each click.
        ASSERT_EQ(1, event->savedCalls->calls->size);
        auto* call = reinterpret_cast<VirelEngine::Events::SavedListenerCall*>(
            VirelEngine::Events::ManagedListAt(event->savedCalls->calls, 0));
        // The pointers themselves are compared: the reference saved in the file must have been
        // resolved to the controller of this loaded scene.
        EXPECT_EQ(reinterpret_cast<VirelEngine::Object*>(controller), call->target);
        ASSERT_NE(nullptr, call->methodName);
        EXPECT_EQ(std::string(w.method), Utf8(call->methodName));
        EXPECT_EQ(w.mode, call->mode);
        EXPECT_EQ(w.argument, call->arguments->intArgument);
    }
    EXPECT_FALSE(console.Contains("rror")) << console.Text();
}

// The lane, the gutters, the lane's surroundings, the pins, the ball model and the display balls draw the game's mesh
// and materials of their kind, one each; the display balls share the ball's mesh.
TEST_F(BowlingDataTest, TheLaneGuttersPinsAndBallsDrawWithTheirGameMeshesAndMaterials)
{
    ConsoleCapture console;
    LoadFile("level1");
    std::multimap<std::string, GameObject*> named = GameObjectsOf("level1");
    // A row names an object, its material and mesh, and how many objects share the name. That
    // count is 2 for the gutters and 1 for the rest.
    struct Drawn
    {
        std::string object;
        const char* material;
        size_t count;
        const char* mesh;
    };
    std::vector<Drawn> drawn = {{"Lane", Bowling::kLaneRenderMaterial, 1, Bowling::kLaneMesh},
                                {Bowling::names::kGutter, Bowling::kGutterRenderMaterial, 2, Bowling::kGutterMesh},
                                {Bowling::names::kBallModel, Bowling::kBallSkinMaterial, 1, Bowling::kBallMesh}};
    // The lane's surroundings, each a block scaled to its box.
    for (const char* board : {"SideBoardLeft", "SideBoardRight", "KickbackLeft", "KickbackRight"})
        drawn.push_back({board, Bowling::kSideBoardRenderMaterial, 1, Bowling::kBlockMesh});
    for (const char* pit : {"Pit", "PitFront", "BackWall"})
        drawn.push_back({pit, Bowling::kPitRenderMaterial, 1, Bowling::kBlockMesh});
    drawn.push_back({"Masking", Bowling::kMaskingRenderMaterial, 1, Bowling::kBlockMesh});
    for (int i = 0; i < 10; ++i)
        drawn.push_back(
            {Bowling::names::kPinPrefix + std::to_string(i), Bowling::kPinRenderMaterial, 1, Bowling::kPinMesh});
    for (int slot = 0; slot < Bowling::kSkinSlots; ++slot)
        for (int page = 0; page < Bowling::kSkinPages; ++page)
            drawn.push_back(
                {Bowling::names::kSlotPrefix + std::to_string(slot) + Bowling::names::kPageInfix + std::to_string(page),
                 Bowling::kDisplayBallMaterial, 1, Bowling::kBallMesh});
    // Maps a mesh name to the instance id of the first mesh met under that name.
    std::map<std::string, int32_t> meshIds;
    for (const Drawn& d : drawn)
    {
        SCOPED_TRACE(d.object);
        EXPECT_EQ(d.count, named.count(d.object));
        auto range = named.equal_range(d.object);
        for (auto it = range.first; it != range.second; ++it)
        {
            Renderer* renderer = it->second->QueryComponent<MeshRenderer>();
            ASSERT_NE(nullptr, renderer);
            ASSERT_EQ(1, renderer->GetMaterialCount());
            Material* material = renderer->GetMaterial(0);
            ASSERT_NE(nullptr, material);
            EXPECT_STREQ(d.material, material->GetName());
            MeshFilter* filter = it->second->QueryComponent<MeshFilter>();
            ASSERT_NE(nullptr, filter);
            Mesh* mesh = filter->GetMesh();
            ASSERT_NE(nullptr, mesh);
            EXPECT_STREQ(d.mesh, mesh->GetName());
            // Not readable, it keeps its sub-mesh records but no indices once uploaded.
            ASSERT_EQ(1u, mesh->GetSubMeshCount());
            // The index count comes from the sub-mesh record, which outlives the index data
            // itself, so it still tells an empty mesh from a filled one.
            EXPECT_GT(mesh->GetSubMesh(0).indexCount, 0u);
            // The pins, ten of one mesh, are the one stored compressed.
            EXPECT_EQ(std::string(d.mesh) == Bowling::kPinMesh ? 1 : 0, int(mesh->GetMeshCompression())) << d.mesh;
            // One asset per mesh name, whichever objects show it.
            const auto known = meshIds.emplace(d.mesh, mesh->GetInstanceID()).first;
            // emplace keeps an entry that is already there. The first object of a mesh is thus
            // compared with itself, and each later one with the id the first one left, so a
            // duplicate asset of the same name fails.
            EXPECT_EQ(known->second, mesh->GetInstanceID());
            // Its renderer draws the filter's mesh. Read from the file alone its object is not
            // active, so it stays out of the scene's registry until the scene is loaded as the
            // player loads it (the game's first picture checks that).
            EXPECT_EQ(static_cast<Object*>(mesh), static_cast<MeshRenderer*>(renderer)->GetCachedMesh());
            EXPECT_EQ(it->second->IsActiveInHierarchy(), renderer->IsInScene());
            if (renderer->IsInScene())
            {
                // The handle is used as an index into the registry, so it is checked against the
                // node count before the node is read.
                ASSERT_LT(size_t(renderer->GetSceneHandle()), GetSceneRendererRegistry().GetNodeCount());
                EXPECT_EQ(static_cast<BaseRenderer*>(renderer),
                          GetSceneRendererRegistry().GetNode(renderer->GetSceneHandle()).renderer);
            }
        }
    }
    size_t meshCount = 0;
    Bowling::GetGameMeshes(meshCount);
    // The rows above have to show every mesh the game defines. A new game mesh therefore needs an
    // object in the scene and a row in this test.
    EXPECT_EQ(meshCount, meshIds.size());
    EXPECT_FALSE(console.Contains("rror")) << console.Text();
}

// The small components' scene fields come back as the scene routine set them.
TEST_F(BowlingDataTest, TheSmallComponentsKeepTheirSceneFields)
{
    LoadFile("level1");
    std::multimap<std::string, GameObject*> named = GameObjectsOf("level1");
    // A missing name gives null, which Script passes on, so the test stops at the check of that
    // component instead of reading past the end of the map.
    auto find = [&](const char* name) -> GameObject*
    {
        auto found = named.find(name);
        return found != named.end() ? found->second : nullptr;
    };
    using namespace Bowling::names;
    auto* title = reinterpret_cast<Bowling::SlidePanel*>(Script(find(kMenuTitle), Bowling::SlidePanel::s_Class));
    ASSERT_NE(nullptr, title);
    EXPECT_TRUE(title->slideY);
    EXPECT_FALSE(title->slideX);
    EXPECT_TRUE(title->fade);
    auto* bar = reinterpret_cast<Bowling::SlidePanel*>(Script(find(kHudBar), Bowling::SlidePanel::s_Class));
    ASSERT_NE(nullptr, bar);
    EXPECT_TRUE(bar->followInset);
    auto* sway = reinterpret_cast<Bowling::SwayX*>(Script(find(kSwipeArrow), Bowling::SwayX::s_Class));
    ASSERT_NE(nullptr, sway);
    EXPECT_TRUE(sway->positive);
    EXPECT_FLOAT_EQ(15.0f, sway->speed);
    EXPECT_FLOAT_EQ(20.0f, sway->range);
    auto* spinner = reinterpret_cast<Bowling::Spinner*>(Script(find(kMenuBall), Bowling::Spinner::s_Class));
    ASSERT_NE(nullptr, spinner);
    EXPECT_FLOAT_EQ(10.0f, spinner->spin.y);
    auto* cover =
        reinterpret_cast<Bowling::TransitionScale*>(Script(find(kTransitionCover), Bowling::TransitionScale::s_Class));
    ASSERT_NE(nullptr, cover);
    // The cover grows in the plane of the screen only: x and y are scaled and z is left alone.
    EXPECT_TRUE(cover->scaleX && cover->scaleY && !cover->scaleZ);
    // The bindings name their source objects of the loaded scene.
    auto* text =
        reinterpret_cast<Bowling::FieldTextBinding*>(Script(find(kMessageText), Bowling::FieldTextBinding::s_Class));
    ASSERT_NE(nullptr, text);
    GameObject* message = find((std::string(Bowling::screens::kPrefix) + Bowling::screens::kMessage).c_str());
    ASSERT_NE(nullptr, message);
    // The field is compared with the managed object of this very game object, so a binding that
    // pointed at a different object would fail.
    EXPECT_EQ(ManagedRuntime::GetOrCreateManagedObject(message), reinterpret_cast<ScriptingObjectPtr>(text->source));
    // The binding stores the component and the field as plain text. The compiler does not check
    // that text, so a rename in the script has to be carried over to the scene by hand.
    EXPECT_EQ("TurnScreen", Utf8(text->componentName));
    EXPECT_EQ("message", Utf8(text->fieldName));
    auto* toggle = reinterpret_cast<Bowling::FieldToggleBinding*>(
        Script(find(kLinksShownToggle), Bowling::FieldToggleBinding::s_Class));
    ASSERT_NE(nullptr, toggle);
    EXPECT_EQ(ManagedRuntime::GetOrCreateManagedObject(find(kLinksMenu)),
              reinterpret_cast<ScriptingObjectPtr>(toggle->source));
    EXPECT_EQ("isOpen", Utf8(toggle->fieldName));
    auto* music = reinterpret_cast<Bowling::MusicPlayer*>(Script(find(kMusic), Bowling::MusicPlayer::s_Class));
    ASSERT_NE(nullptr, music);
    ASSERT_NE(nullptr, music->trackNames);
    // There must be at least one track, because the entry at index 0 is read next. It has to be
    // the name of the clip the resources list under "music/".
    ASSERT_LT(0u, ozmirt_array_length(music->trackNames));
    EXPECT_EQ(Bowling::kMusicTrack,
              Utf8(*static_cast<OzmirtString**>(ozmirt_array_addr(music->trackNames, int32_t(sizeof(void*)), 0))));
    auto* note = reinterpret_cast<Bowling::DataHolder*>(Script(find(kSceneNote), Bowling::DataHolder::s_Class));
    ASSERT_NE(nullptr, note);
    // Only that some text is stored matters here, so the note can be reworded without touching the
    // test.
    EXPECT_FALSE(Utf8(note->note).empty());
    EXPECT_NE(nullptr, Script(find(kStrikeSparkles), Bowling::UnscaledParticles::s_Class));
    EXPECT_NE(nullptr, Script(find(kTapPrompt), Bowling::AlphaPulse::s_Class));

    // The result banner's five pictures, each a sprite over a texture of its own.
    auto* banner =
        reinterpret_cast<Bowling::PanelAnimator*>(Script(find(kResultBanner), Bowling::PanelAnimator::s_Class));
    ASSERT_NE(nullptr, banner);
    ASSERT_NE(nullptr, banner->bannerSprites);
    // The count is asserted before the loop, which reads five entries without looking at the
    // length again.
    ASSERT_EQ(5u, ozmirt_array_length(banner->bannerSprites));
    std::vector<int32_t> textures;
    for (uint32_t i = 0; i < 5; ++i)
    {
        auto* managed =
            *static_cast<OzmirtObject**>(ozmirt_array_addr(banner->bannerSprites, int32_t(sizeof(void*)), i));
        // The array holds managed objects. The sprite is the native object behind each, and the
        // checked cast gives null if it is of any other type.
        Sprite* sprite =
            dynamic_cast<Sprite*>(ManagedRuntime::GetCachedPtr(reinterpret_cast<ScriptingObjectPtr>(managed)));
        ASSERT_NE(nullptr, sprite) << i;
        // 256 points wide, at two pixels a point.
        EXPECT_FLOAT_EQ(512.0f, sprite->GetRect().width) << i;
        // 512 pixels at 200 to the unit make the picture 2.56 units wide. That is the same size
        // 256 points have at 100 to the unit, so the doubled resolution does not enlarge it.
        EXPECT_FLOAT_EQ(200.0f, sprite->GetPixelsToUnits()) << i;
        Texture2D* texture = sprite->GetRenderData().texture;
        ASSERT_NE(nullptr, texture) << i;
        EXPECT_EQ(512, texture->GetDataWidth());
        textures.push_back(texture->GetInstanceID());
    }
    // Five different ids mean that no two banners share a texture.
    EXPECT_EQ(5u, std::set<int32_t>(textures.begin(), textures.end()).size());
}

TEST_F(BowlingDataTest, EveryBuildWritesTheSameBytes)
{
    ScopedTempDirectory again;
    ASSERT_TRUE(again.Create("bowlingdata-again"));
    const std::string folder = again.PathOf("Data");
    // The manager SetUp made belongs to the suite's folder. The build gets a fresh one pointed at
    // the new folder, the same starting state bowlingdata::Build gives to its own build, so
    // nothing already registered can affect the ids.
    DestroyPersistentManager();
    CreatePersistentManager();
    GetPersistentManager().SetDataFolder(folder.c_str());
    ASSERT_TRUE(BowlingProject::Build(folder.c_str()));
    for (const char* name : kFiles)
    {
        const std::string first = ReadBytes(m_Folder + "/" + name);
        // A file that cannot be opened reads as empty, and two empty files would compare equal.
        // The first one is therefore required to hold something, with the built-in resources as
        // the one exception.
        EXPECT_FALSE(first.empty() && std::string(name) != "virel default resources") << name;
        // The files are compared inside the expression so that a failure prints the name and not
        // the binary contents.
        EXPECT_TRUE(first == ReadBytes(folder + "/" + name)) << name << " differs between two builds";
    }
    // The manager is replaced once more, now over the suite's folder, so that TearDown finds the
    // manager and data folder it expects.
    DestroyPersistentManager();
    CreatePersistentManager();
    GetPersistentManager().SetDataFolder(m_Folder.c_str());
}

// A data folder the builder cannot make: a path through a plain file.
TEST_F(BowlingDataTest, AFolderThatCannotBeWrittenIsRefusedWithItsName)
{
    ScopedTempDirectory root;
    ASSERT_TRUE(root.Create("bowlingdata-bad"));
    // A plain file stands where the path needs a directory. No directory can be made below it
    // whatever rights the test runs with, which a folder with its write permission removed would
    // not ensure for the root user.
    const std::string blocker = root.PathOf("file");
    std::ofstream(blocker) << "not a folder";
    const std::string folder = blocker + "/Data";
    {
        // The capture covers only the build inside this process. The builder program started below
        // writes to its own streams, which go to a log file instead.
        ConsoleCapture console;
        EXPECT_FALSE(BowlingProject::Build(folder.c_str()));
        EXPECT_TRUE(console.Contains("The data folder " + folder + " cannot be made.")) << console.Text();
    }
    const std::string log = root.PathOf("builder.log");
    // The single quotes keep a path with spaces in one piece. The error stream is joined to the
    // output after that has been sent to the log, so both end up in the file.
    const std::string command = std::string(VIREL_DATABUILDER_EXECUTABLE) + " '" + folder + "' > '" + log + "' 2>&1";
    // std::system answers a wait status and not the exit code. WIFEXITED comes first because
    // WEXITSTATUS means something only for a program that ended by itself and not through a
    // signal.
    const int status = std::system(command.c_str());
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(1, WEXITSTATUS(status));
    EXPECT_NE(std::string::npos, ReadBytes(log).find("The data folder " + folder + " cannot be made."))
        << ReadBytes(log);
    // The option without a folder is a mistake in the command line, which ends with status 2,
    // while a folder that cannot be made ends with 1. The single > empties the log first, so the
    // message of the first run cannot satisfy the search below.
    const std::string usage = std::string(VIREL_DATABUILDER_EXECUTABLE) + " -demo > '" + log + "' 2>&1";
    const int wrong = std::system(usage.c_str());
    ASSERT_TRUE(WIFEXITED(wrong));
    EXPECT_EQ(2, WEXITSTATUS(wrong));
    EXPECT_NE(std::string::npos, ReadBytes(log).find("Usage: virel_databuilder [-demo] <data folder>"))
        << ReadBytes(log);
}

// The player on the game's data, headless without batch mode: the device is made at the first
// level of the build's list the machine offers (OpenGL ES 3 here, where OpenGL ES 2 would also
// do), and every frame begins, is cleared, ends and is presented through the shell, which
// writes it as PNG at the screen's size (375 x 667 points at scale 2).
TEST_F(BowlingDataTest, ThePlayerPresentsClearedFramesOnTheFirstInterfaceOfTheList)
{
    // The player gets a home directory inside the suite's temporary folder. The command also
    // removes the XDG variables, which would otherwise take precedence over HOME and lead it to
    // the user's own folders.
    const std::string home = s_Root->PathOf("home");
    const std::string frame = s_Root->PathOf("frame.png");
    // A picture left by an earlier run is removed, so the one read below must come from this run.
    std::remove(frame.c_str());
    // The directory is made first, and && keeps the player from starting without it. The 3 is the
    // number of frames to run, which the output is then searched for.
    const CommandOutcome run = RunCommand(
        "mkdir -p " + home + " && env -u XDG_CONFIG_HOME -u XDG_DATA_HOME -u XDG_CACHE_HOME CI=1 HOME=" + home + " " +
        VIREL_PLAYER_EXECUTABLE + " " + m_Folder + " 3 -frame-png " + frame);
    ASSERT_EQ(0, run.status) << run.output;
    EXPECT_NE(std::string::npos, run.output.find("Ran 3 frames.")) << run.output;
    EXPECT_NE(std::string::npos, run.output.find("Context level  <OpenGL ES 3.0>")) << run.output;

    int width = 0;
    int height = 0;
    dynamic_array<uint8_t> pixels(kMemTempAlloc);
    ASSERT_TRUE(ReadPNGFile(frame.c_str(), width, height, pixels)) << run.output;
    // 375 points at scale 2 give 750 pixels, and 667 points give 1334.
    EXPECT_EQ(750, width);
    EXPECT_EQ(1334, height);
    // Four bytes for each pixel make 4002000 bytes. The loop below steps by four and reads up to i
    // + 3, so it relies on this size.
    ASSERT_EQ(size_t(width) * size_t(height) * 4, pixels.size());
    size_t other = 0;
    // The conditional applies to the whole chain of comparisons, so a pixel adds 1 when any of its
    // channels is off and not 1 per channel. Counting them all makes a failure report how many
    // pixels differ.
    for (size_t i = 0; i < pixels.size(); i += 4)
        other += pixels[i] != 0 || pixels[i + 1] != 0 || pixels[i + 2] != 0 || pixels[i + 3] != 255 ? 1 : 0;
    EXPECT_EQ(0u, other) << "every pixel is the clear's opaque black";
}
} // namespace
