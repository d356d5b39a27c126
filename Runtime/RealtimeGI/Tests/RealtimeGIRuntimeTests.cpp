/*
 * Runs the realtime-GI runtime through its real worker thread and checks what comes out: texels,
 * log lines, sizes of the added sets and reference counts. In most fixture tests the data flows
 * the same way: a system or probe set is listed in the scene mapping, UpdateSceneSystems loads it,
 * and Frame() sends inputs and waits for the solver pass. The result of a pass is uploaded by the
 * update after it, so a changed input takes two frames to show in the output. The fixture creates
 * its runtime manager on the first Runtime() call, and the tests share no manager with one
 * another.
 */
#include "Runtime/RealtimeGI/Tests/RealtimeGITestSupport.h"

#include "Kits/Enlighten/UpdateManager.h"
#include "Runtime/Core/Testing/ConsoleCapture.h"
#include "Runtime/GI/LightProbeContext.h"
#include "Runtime/GfxDevice/GfxFormat.h"
#include "Runtime/Textures/Texture2D.h"

#include <dirent.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <future>
#include <string>
#include <thread>

float RealtimeGIRuntimeTest::IrradianceRed(const Hash128& dataHash, int x, int y)
{
    // Returns -1 when the atlas has no texture or no pixel data. Decoded irradiance is not
    // negative, so both the "greater than" and the "equals zero" expectations fail on it instead
    // of passing on a missing texture.
    Texture2D* texture = Runtime().GetAtlasTexture(dataHash, 0);
    if (texture == nullptr || texture->GetRawImageData() == nullptr)
        return -1.0f;
    const int32_t row = RowBytesForFormat(texture->GetDataWidth(), texture->GetTextureFormat());
    // Both formats handled here take four bytes per texel, so x is scaled by 4, while y uses the
    // row size that the format reports.
    const uint8_t* texel = texture->GetRawImageData() + size_t(y) * size_t(row) + size_t(x) * 4;
    if (texture->GetTextureFormat() == kTexFormatRGB9e5Float)
    {
        // The bytes are copied rather than read through a cast pointer, which would break the
        // aliasing rules.
        uint32_t packed;
        memcpy(&packed, texel, 4);
        float rgb[3];
        Enlighten::UnpackRGB9E5(packed, rgb);
        return rgb[0];
    }
    // RGBM: red times alpha times the range. A red byte of 255 with an alpha byte of 51 gives 1.0
    // * 0.2, a fifth of kRGBMRange.
    return float(texel[0]) / 255.0f * float(texel[3]) / 255.0f * Enlighten::kRGBMRange;
}

namespace
{
// Threads of this process whose name is the given one.
int CountThreadsNamed(const std::string& name)
{
    // On Linux each entry of this directory is a thread id, and its comm file holds the thread's
    // name. The kernel keeps at most 15 characters of a name; "EnlightenWorker" is exactly 15, and
    // a longer name would never match.
    int count = 0;
    DIR* tasks = opendir("/proc/self/task");
    // -1 keeps a failed read of the directory apart from a true count of zero.
    if (tasks == nullptr)
        return -1;
    while (dirent* entry = readdir(tasks))
    {
        if (entry->d_name[0] == '.')
            continue;
        // A thread can end between the directory read and this open. The text then stays empty and
        // the entry is not counted.
        std::ifstream comm(std::string("/proc/self/task/") + entry->d_name + "/comm");
        std::string text;
        std::getline(comm, text);
        count += text == name ? 1 : 0;
    }
    closedir(tasks);
    return count;
}

// A new thread names itself as it starts: the count is waited for, for at most five seconds.
int WaitForThreadsNamed(const std::string& name, int expected)
{
    int count = CountThreadsNamed(name);
    // 500 tries of 10 ms each. When the time runs out the last count is still returned, so the
    // caller's EXPECT_EQ prints the number actually seen.
    for (int i = 0; i < 500 && count != expected; ++i)
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        count = CountThreadsNamed(name);
    }
    return count;
}

TEST(RealtimeGIWorkers, WorkerCountFollowsTheTiersShareOfTheProcessors)
{
    // The share is rounded down and then kept between 1 and the processor count: 3 at 50% is 1.5,
    // so 1; 4 at 150% stops at 4; 4 at 0% or at -20% still gives 1.
    struct Case
    {
        int32_t processors, percent, expected;
    } cases[] = {{4, 25, 1}, {4, 50, 2},  {4, 100, 4}, {4, 0, 1}, {1, 100, 1},
                 {1, 10, 1}, {4, 150, 4}, {4, -20, 1}, {3, 50, 1}};
    for (const Case& c : cases)
        EXPECT_EQ(ComputeGIWorkerCount(c.processors, c.percent), c.expected) << c.processors << " at " << c.percent;
}

TEST(RealtimeGIWorkers, ThreadGroupStartsNamedThreadsAndStopsThemWhileIdle)
{
    // Workers that do not belong to this test may already be running in the process, so the later
    // counts are compared with this one and not with zero.
    const int before = CountThreadsNamed("EnlightenWorker");
    ConsoleCapture console;
    HLRTThreadGroup* group = CreateHLRTThreadGroup(3);
    group->Start();
    EXPECT_EQ(group->CountRunningThreads(), 3);
    EXPECT_EQ(WaitForThreadsNamed("EnlightenWorker", before + 3), before + 3);
    // A pass of nothing runs through every thread and comes back.
    Enlighten::TaskItem items[3];
    // One item for each of the three threads.
    Enlighten::TaskItem* pointers[3] = {&items[0], &items[1], &items[2]};
    group->Execute(pointers);
    group->Stop();
    EXPECT_EQ(group->CountRunningThreads(), 0);
    // The group's own count is checked directly after Stop, but the system's thread list is polled
    // until it agrees.
    EXPECT_EQ(WaitForThreadsNamed("EnlightenWorker", before), before);
    EXPECT_EQ(console.Count("Setting up 3 worker threads for Enlighten.\n"), 1);
    EXPECT_EQ(console.Count("  Thread -> id: "), 3);
    EXPECT_EQ(console.Count(" -> priority: 1 \n"), 3);
    group->Release();
}

TEST_F(RealtimeGIRuntimeTest, FloorIsLitByAPointLightAndFollowsItWhenItMoves)
{
    const Hash128 floor = AddFloorSystem(11);
    Light& light = MakePointLight(Vector3f(-4, 1, -4), 5.0f);
    ConsoleCapture console;
    Runtime().UpdateSceneSystems(0, false, Folder(), false);
    ASSERT_NE(Runtime().GetUpdateManager(), nullptr) << "the first scene notification makes the update manager";
    EXPECT_EQ(console.Count("Setting up 1 worker threads for Enlighten.\n"), 1);
    ASSERT_EQ(Runtime().GetAddedSystems().Size(), 1u);
    ASSERT_EQ(Runtime().GetTextureSets().size(), 1u);
    // A system accounts for two users of its atlas set; with two systems in one atlas the count is
    // four.
    EXPECT_EQ(Runtime().GetTextureSets().begin()->second->users.load(), 2);
    ASSERT_EQ(Runtime().GetAlbedoRequests().size(), 1u);
    EXPECT_FALSE(Runtime().AreGIOutputsReady());

    Frame(); // takes the albedo request, sends the light and starts the first pass
    EXPECT_EQ(Runtime().GetLightSet().Size(), 1u);
    EXPECT_TRUE(Runtime().GetAlbedoRequests().empty());
    // The record is copied out now because the light set is expected to hold a different key once
    // the light has moved.
    const Hash128 firstKey = Runtime().GetLightSet().GetRecords()[0].key;
    WhiteAlbedo(floor);
    Frame(); // uploads the first pass and starts one with the white albedo
    Frame(); // uploads that one
    EXPECT_TRUE(Runtime().AreGIOutputsReady());
    EXPECT_GT(Runtime().GetOutputVersion(), 0);
    const float nearCorner = IrradianceRed(floor, 0, 0);
    EXPECT_GT(nearCorner, 0.05f);
    // The floor spans -5..5 over 8 texels, so texel (7, 7) is centred at 4.375 in x and z. That is
    // nearly 12 units from the light at (-4, 1, -4), whose range is 5.
    EXPECT_EQ(IrradianceRed(floor, 7, 7), 0.0f) << "beyond the light's range";

    light.GetGameObject().QueryComponent<Transform>()->SetPosition(Vector3f(4, 1, 4));
    // The first frame sends the moved light and runs a pass with it; the second uploads the
    // result.
    Frame();
    Frame();
    ASSERT_EQ(Runtime().GetLightSet().Size(), 1u);
    EXPECT_NE(Runtime().GetLightSet().GetRecords()[0].key, firstKey) << "a moved light is sent under a new key";
    EXPECT_EQ(IrradianceRed(floor, 0, 0), 0.0f);
    // The new position mirrors the old one through the floor's centre, so the opposite corner
    // should be about as bright as the first one was.
    EXPECT_NEAR(IrradianceRed(floor, 7, 7), nearCorner, nearCorner * 0.05f);

    // The published table names the atlas's irradiance texture.
    const LightmapSharedData* shared = m_Settings->GetSharedData();
    ASSERT_EQ(shared->realtimeSets.size(), 1u);
    EXPECT_EQ(shared->realtimeSets[0].color, Runtime().GetAtlasTexture(floor, 0)->GetTextureID());
}

TEST_F(RealtimeGIRuntimeTest, TwoSystemsShareTheirAtlasSetUntilBothAreGone)
{
    // Two 4 x 4 systems at offsets (0, 0) and (4, 4) of the same 8 x 8 atlas. The shared atlas
    // hash is what puts them in one texture set.
    AddFloorSystem(21, 4, 600, 8, 0, 0);
    AddFloorSystem(22, 4, 600, 8, 4, 4);
    Runtime().UpdateSceneSystems(0, false, Folder(), false);
    ASSERT_EQ(Runtime().GetTextureSets().size(), 1u);
    // This raw pointer is good only until the Frame() call below, which releases the set; it must
    // not be read after that.
    SystemTextureSet* set = Runtime().GetTextureSets().begin()->second;
    EXPECT_EQ(set->users.load(), 4);

    Mapping().Clear();
    Runtime().UpdateSceneSystems(0, false, Folder(), false);
    EXPECT_EQ(Runtime().GetAddedSystems().Size(), 0u);
    EXPECT_EQ(Runtime().GetDataStore().GetSystemRecordCount(), 0u) << "a single load unloads what it drops";
    // The removal reaches the worker as queued commands, so the user count is read only after they
    // have run.
    Runtime().GetUpdateManager()->FlushCommands();
    EXPECT_EQ(set->users.load(), 0);
    EXPECT_EQ(Runtime().GetTextureSets().size(), 1u) << "released only on the next frame";
    Frame();
    EXPECT_EQ(Runtime().GetTextureSets().size(), 0u);
}

TEST_F(RealtimeGIRuntimeTest, AdditiveLoadsAddAndOthersRemoveWhatTheMappingDrops)
{
    const Hash128 first = AddFloorSystem(31, 4, 700);
    Mapping().ResetToSingleScene(1);
    Runtime().UpdateSceneSystems(1, false, Folder(), false);
    ASSERT_EQ(Runtime().GetAddedSystems().Size(), 1u);

    // A second scene's system appended as its range, loaded additively.
    const Hash128 second = AddFloorSystem(32, 4, 701);
    // The second system was appended at index 1 of the mapping, so the range for scene 2 starts
    // there and covers one system.
    SceneSystemRange range;
    range.sceneHandle = 2;
    range.firstSystem = 1;
    range.systemCount = 1;
    Mapping().GetSystemRanges().push_back(range);
    Runtime().UpdateSceneSystems(2, true, Folder(), false);
    EXPECT_EQ(Runtime().GetAddedSystems().Size(), 2u);

    // A single load of a mapping that lists only the second removes and unloads the first.
    Mapping().GetSystems().erase(Mapping().GetSystems().begin());
    Mapping().GetSystemAtlases().erase(Mapping().GetSystemAtlases().begin());
    // With the first entries erased, the remaining system and atlas have moved from index 1 to
    // index 0. The references they hold to each other are indices, so both are rewritten by hand.
    Mapping().GetSystems()[0].atlasIndex = 0;
    Mapping().GetSystemAtlases()[0].firstSystemId = 0;
    Runtime().UpdateSceneSystems(3, false, Folder(), false);
    ASSERT_EQ(Runtime().GetAddedSystems().Size(), 1u);
    EXPECT_EQ(Runtime().GetAddedSystems().GetRecords()[0].dataHash, second);
    EXPECT_EQ(Runtime().GetDataStore().FindSystem(first), nullptr);
    EXPECT_NE(Runtime().GetDataStore().FindSystem(second), nullptr);
}

TEST_F(RealtimeGIRuntimeTest, MissingDataIsReportedAndLeftOutWhileTheRestIsAdded)
{
    const Hash128 present = AddFloorSystem(41);
    // Listed in the mapping, in an atlas of its own, but with no files written.
    const Hash128 missing = AddFloorSystem(42, 8, 501, 8, 0, 0, false);
    Mapping().GetProbesets().push_back(Hash128(43, 0));
    ConsoleCapture console;
    Runtime().UpdateSceneSystems(0, false, Folder(), false);
    const std::string text = Hash128ToString(missing).c_str();
    EXPECT_EQ(console.Count("Failed loading Enlighten system data for hash: 0x" + text), 1);
    EXPECT_EQ(console.Count("Error adding Enlighten system data: " + text + ". RadiosityData is missing."), 1);
    EXPECT_EQ(console.Count("Error adding Enlighten probeset " + std::string(Hash128ToString(Hash128(43, 0)).c_str()) +
                            ": Data not available."),
              1);
    ASSERT_EQ(Runtime().GetAddedSystems().Size(), 1u);
    EXPECT_EQ(Runtime().GetAddedSystems().GetRecords()[0].dataHash, present);

    // The atlas of the missing system has no output: the warning, and black in its place.
    Runtime().PublishRealtimeLightmaps();
    EXPECT_TRUE(console.Contains(
        "GI output for inputsystem: " + std::string(Hash128ToString(GISampleSystemId(missing)).c_str()) + " (" + text +
        ") is missing."));
    // The atlas without output still takes up its entry, so the table has one entry per atlas in
    // the mapping's order.
    ASSERT_EQ(m_Settings->GetSharedData()->realtimeSets.size(), 2u);
    EXPECT_EQ(m_Settings->GetSharedData()->realtimeSets[1].color, GetTextureHandleOrBlack(nullptr));
}

TEST_F(RealtimeGIRuntimeTest, TheFrameUpdateWaitsWhileRealtimeLightmapsAreOffSuspendedOrBusy)
{
    AddFloorSystem(51);
    MakePointLight(Vector3f(0, 1, 0), 8.0f);
    Runtime().UpdateSceneSystems(0, false, Folder(), false);

    m_Settings->GetGISettings().m_EnableRealtimeLightmaps = false;
    Frame();
    EXPECT_EQ(Runtime().GetLightSet().Size(), 0u) << "nothing is sent while realtime lightmaps are off";
    m_Settings->GetGISettings().m_EnableRealtimeLightmaps = true;

    // The preload thread suspends; the main thread reads the flag.
    std::thread([this] { Runtime().SuspendUpdates(); }).join();
    // The thread above has been joined, so the flag is already set when this frame reads it.
    Frame();
    EXPECT_EQ(Runtime().GetLightSet().Size(), 0u) << "nothing is sent while suspended";
    EXPECT_TRUE(Runtime().IsSuspended());
    // Integrating the scene load is what lifts the suspension.
    EXPECT_TRUE(Runtime().IntegrateSceneLoad(100, 0, m_Settings, 1));
    EXPECT_FALSE(Runtime().IsSuspended());

    // While the worker is held in a pass, the frame neither sends nor uploads anything.
    Runtime().GetUpdateManager()->FlushCommands();
    Frame();
    ASSERT_EQ(Runtime().GetLightSet().Size(), 1u);
    std::promise<void> release;
    std::shared_future<void> held = release.get_future().share();
    // Carries a pointer to the local future, so `held` must outlive the command. The FlushCommands
    // call after the release makes sure of that.
    struct Hold
    {
        std::shared_future<void>* future;
    };
    HLRTManager& manager = *Runtime().GetUpdateManager();
    manager.EnqueueCommand(Enlighten::WorkerFunctionParameterCommand<Hold>(
        [](Enlighten::MultithreadCpuUpdateManager&, const Hold& hold) { hold.future->wait(); }, Hold{&held}));
    // Hands the queued command to the worker, which then blocks in it until the promise is set.
    manager.Update();
    // Use only EXPECT checks from here to the release: an ASSERT would leave the test early with
    // the worker still waiting on the future.
    EXPECT_TRUE(manager.IsBusy());
    const int version = Runtime().GetOutputVersion();
    EXPECT_FALSE(Runtime().CommitTextureSets()) << "no upload while a pass may be writing";
    Runtime().Update();
    EXPECT_EQ(Runtime().GetOutputVersion(), version);
    // Has to come before FlushCommands, which would otherwise wait on a worker that is itself
    // waiting for this value.
    release.set_value();
    manager.FlushCommands();
    EXPECT_FALSE(manager.IsBusy());
    EXPECT_TRUE(Runtime().CommitTextureSets());
}

TEST_F(RealtimeGIRuntimeTest, ALightsModeChangeRecreatesTheManagerWithEverythingAddedAndSentAgain)
{
    const Hash128 floor = AddFloorSystem(61);
    MakePointLight(Vector3f(0, 1, 0), 8.0f);
    Runtime().UpdateSceneSystems(0, false, Folder(), false);
    Frame();
    EXPECT_EQ(Runtime().GetLightmapsModeAtCreation(), 1);

    // Opened after the first manager was made, so the single set-up line counted below belongs to
    // the second one.
    ConsoleCapture console;
    m_Settings->SetLightmapsMode(0);
    Frame();
    EXPECT_EQ(Runtime().GetLightmapsModeAtCreation(), 0);
    EXPECT_EQ(console.Count("Setting up 1 worker threads for Enlighten.\n"), 1);
    EXPECT_NE(Runtime().GetUpdateManager(), nullptr);
    ASSERT_EQ(Runtime().GetAddedSystems().Size(), 1u) << "the loaded system is added to the new manager";
    EXPECT_EQ(Runtime().GetLightSet().Size(), 1u) << "and the light sent to it again";
    EXPECT_TRUE(Runtime().GetUpdateManager()->HasSystem(ToGeoGuid(GISampleSystemId(floor))));
}

TEST_F(RealtimeGIRuntimeTest, LightProbesGetTheProbeOutputAndLoseItBeforeItIsFreed)
{
    const Hash128 probes(71, 0);
    ASSERT_TRUE(WriteGISampleProbeSet(Folder(), probes, 2));
    Mapping().GetProbesets().push_back(probes);
    SceneDataEntry sets[1];
    // Probes 1 and 2 of the three belong to the set; probe 0 is left out so the test can see that
    // its output stays untouched.
    sets[0].first = 1;
    sets[0].count = 2;
    sets[0].key = probes;
    SphericalHarmonicsL2 baked[3] = {};
    Vector3f positions[3];
    LightProbeData data;
    data.probeCount = 3;
    data.positions = positions;
    data.bakedCoefficients = baked;
    data.probeSets = sets;
    data.probeSetCount = 1;
    // The owner now points at a local of this test, so it is set back to null at the end, before
    // the local goes away and the fixture destroys the settings.
    m_Settings->GetLightProbeDataOwner().data = &data;
    MakePointLight(Vector3f(0, 2, 0), 10.0f);

    Runtime().UpdateSceneSystems(0, false, Folder(), false);
    EXPECT_EQ(Runtime().GetAddedProbeSets().Size(), 1u);
    ASSERT_EQ(Runtime().GetProbeOutput().size(), 3u);
    // The light probes read the runtime's own buffer through this pointer, so it has to be cleared
    // before that buffer is freed.
    EXPECT_EQ(m_Settings->GetLightProbeDataOwner().realtimeOutput, Runtime().GetProbeOutput().data());
    Frame();
    Frame();
    // The set's two probes start at probe 1; probe 0 belongs to no set.
    EXPECT_EQ(Runtime().GetProbeOutput()[0].sh[0], 0.0f);
    EXPECT_GT(Runtime().GetProbeOutput()[1].sh[0], 0.0f);
    LightProbeSceneInputs inputs;
    GetLightProbeSceneInputs(m_Settings, inputs);
    EXPECT_EQ(inputs.realtimeCoefficients, Runtime().GetProbeOutput().data());

    // Destroyed here and not in TearDown so that the pointer can be checked afterwards. A later
    // call to Runtime() would build a new manager.
    m_Runtime.reset();
    EXPECT_EQ(m_Settings->GetLightProbeDataOwner().realtimeOutput, nullptr)
        << "light probes holding probes are cleared before the output is freed";
    m_Settings->GetLightProbeDataOwner().data = nullptr;
}

TEST_F(RealtimeGIRuntimeTest, LightInputsFollowTheirSettings)
{
    Light& light = MakePointLight(Vector3f(0, 1, 0), 8.0f);
    SharedLightData& data = light.GetWritableLightData();
    struct Case
    {
        // Expected values follow the sRGB curve up to 1, with its linear part near black (0.02 /
        // 12.92), and a 2.2 power above it: white at intensity 2 gives 2^2.2 = 4.594794.
        float intensity, channel, expected;
    } cases[] = {{1.0f, 1.0f, 1.0f}, {2.0f, 1.0f, 4.594794f}, {1.0f, 0.5f, 0.214041f}, {1.0f, 0.02f, 0.02f / 12.92f}};
    for (const Case& c : cases)
    {
        data.m_Intensity = c.intensity;
        data.m_Color = ColorRGBA(c.channel, c.channel, c.channel, 1.0f);
        data.m_BounceIntensity = 1.0f;
        float colour[4];
        GetGILightColour(data, colour);
        EXPECT_NEAR(colour[0], c.expected, 1e-4f) << c.intensity << " " << c.channel;
        EXPECT_FLOAT_EQ(colour[3], c.intensity) << "alpha is not converted";
    }
    Enlighten::InputLight kit;
    data.m_BounceIntensity = 0.0f;
    EXPECT_FALSE(EnlightenRuntimeManager::MakeKitLight(data, Hash128(1, 2), nullptr, kit)) << "zero bounce";
    data.m_BounceIntensity = 1.0f;
    data.m_Type = kLightArea;
    EXPECT_FALSE(EnlightenRuntimeManager::MakeKitLight(data, Hash128(1, 2), nullptr, kit)) << "area light";
    data.m_Type = kLightSpot;
    data.m_SpotAngle = 90.0f;
    ASSERT_TRUE(EnlightenRuntimeManager::MakeKitLight(data, Hash128(1, 2), nullptr, kit));
    EXPECT_EQ(kit.m_Type, Enlighten::kLightTypeSpot);
    // 90 degrees in radians. The half angle is 45 degrees with a tangent of 1, and the inner
    // cone's half-angle tangent is 0.71875 of that, which makes the inner cone about 71.4 degrees
    // wide.
    EXPECT_NEAR(kit.m_OuterAngle, 1.5707964f, 1e-5f);
    EXPECT_NEAR(kit.m_InnerAngle, 2.0f * std::atan(0.71875f), 1e-5f);

    // A zero-bounce light enters the set but is never sent; raising its bounce gives a new key.
    data.m_Type = kLightPoint;
    data.m_BounceIntensity = 0.0f;
    Runtime().UpdateSceneSystems(0, false, Folder(), false);
    Frame();
    ASSERT_EQ(Runtime().GetLightSet().Size(), 1u);
    const Hash128 key = Runtime().GetLightSet().GetRecords()[0].key;
    data.m_BounceIntensity = 1.0f;
    Frame();
    ASSERT_EQ(Runtime().GetLightSet().Size(), 1u);
    EXPECT_NE(Runtime().GetLightSet().GetRecords()[0].key, key);
}

TEST_F(RealtimeGIRuntimeTest, FalloffTableAndSolveParametersComeFromTheEngine)
{
    LightFalloffTable* table = Runtime().AcquireLightFalloffTable();
    // Both calls return the same table, and each one is matched by its own Release below.
    LightFalloffTable* again = Runtime().AcquireLightFalloffTable();
    EXPECT_EQ(table, again);
    float expected[16];
    FillLightFalloffTable(expected);
    for (int i = 0; i < 16; ++i)
        EXPECT_FLOAT_EQ(table->values[i], expected[i]) << i;
    // The loop compares the table with the engine function that is meant to fill it; this fixed
    // number would also catch a change in the function itself.
    EXPECT_NEAR(table->values[8], 0.3902f, 1e-3f);
    table->Release();
    again->Release();

    m_Settings->GetGISettings().m_BounceScale = 2.0f;
    m_Settings->GetGISettings().m_IndirectOutputScale = 3.0f;
    Runtime().UpdateSolveParameters(false);
    const Enlighten::SolveParameters& p = Runtime().GetSolveParameters();
    EXPECT_EQ(p.m_Kind, 2);
    EXPECT_EQ(p.m_BounceScale, 2.0f);
    EXPECT_EQ(p.m_IndirectOutputScale, 3.0f);
    EXPECT_EQ(p.m_ConvergenceRate, 0.2f);
    EXPECT_EQ(p.m_Flags & Enlighten::kSolveParametersUnsetFlag, 0);
}

TEST(RealtimeGIFolders, TheGIDataFolderSitsBesideTheScene)
{
    // The scene's extension is dropped and a GI folder is put between its directory and its name.
    // A scene without a directory gets a relative path with no leading slash.
    EXPECT_EQ(BuildGIDataFolder("Scenes/Alley.scene"), core::string("Scenes/GI/Alley"));
    EXPECT_EQ(BuildGIDataFolder("level.scene"), core::string("GI/level"));
}
} // namespace
