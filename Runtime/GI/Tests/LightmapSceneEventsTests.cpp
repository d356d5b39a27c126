/*
 * Checks how the active settings object's baked lightmap and realtime atlas lists grow, shrink and
 * change hands as scenes load, unload and become active. A test builds the active object, then a
 * loaded one whose instance ids are kept in m_LoadedObjects, and calls the static LightmapSettings
 * event with them. The outcome is read from the renderers' indices, the lists, their scene ranges
 * and the calls the recording runtime noted. The active object must be installed before an event
 * that is to change it, and the loaded ids belong to the latest Loaded call, so each further scene
 * needs its own call before its merge.
 */
#include "Runtime/Core/Testing/ScopedHookRecord.h"
#include "Runtime/GI/LightmapSettings.h"

#include "Runtime/Core/Callbacks/GlobalCallbacks.h"
#include "Runtime/Core/Testing/ConsoleCapture.h"
#include "Runtime/GI/Tests/LightmapTestSupport.h"
#include "Runtime/Player/RuntimeSceneManager.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
using namespace LightmapTest;

// Supplies the two sides of a scene load. The active object is found through global state, while
// the loaded one is reached through the list of instance ids.
class LightmapSceneTest : public LightmapSettingsTest
{
protected:
    // The active object with `lightmaps` baked lightmaps and `atlases` realtime atlases, as the
    // single range of scene 1.
    LightmapSettings& Active(size_t lightmaps, int atlases)
    {
        LightmapSettings& active = Make();
        active.SetLightmaps(Lightmaps(lightmaps));
        AddSystems(active.GetEnlightenSceneMapping(), atlases);
        // Done once the lists are filled, so scene 1 owns what is there and a merged scene's range
        // starts behind it.
        active.ResetToSingleScene(1);
        InstallActive(active);
        return active;
    }
    // A loaded scene's object with its lightmaps and atlases; the objects the load made list it
    // first, then the renderers.
    LightmapSettings& Loaded(size_t lightmaps, int atlases, const std::vector<MeshRenderer*>& renderers)
    {
        LightmapSettings& loaded = Make();
        loaded.SetLightmaps(Lightmaps(lightmaps));
        AddSystems(loaded.GetEnlightenSceneMapping(), atlases);
        // Drops the ids of an earlier load; otherwise a second merge would shift that load's
        // renderers again.
        m_LoadedObjects.clear();
        m_LoadedObjects.push_back(loaded.GetInstanceID());
        for (MeshRenderer* renderer : renderers)
            m_LoadedObjects.push_back(renderer->GetInstanceID());
        return loaded;
    }
    // Builds a new temporary array for each call, so the same load can be passed to several
    // events.
    dynamic_array<int32_t> LoadedObjects() const
    {
        dynamic_array<int32_t> ids(kMemTempAlloc);
        for (int32_t id : m_LoadedObjects)
            ids.push_back(id);
        return ids;
    }

    std::vector<int32_t> m_LoadedObjects;
};

TEST_F(LightmapSceneTest, AnAdditiveMergeShiftsTheLoadedRenderersBehindTheActiveLists)
{
    LightmapSettings& active = Active(4, 3);
    MeshRenderer& lit = MakeRenderer(1, 0);
    MeshRenderer& unlit = MakeRenderer(0xFFFF, 0xFFFE);
    // Has a marker in the baked half and a real index in the realtime half, which shows that the
    // halves are shifted independently.
    MeshRenderer& other = MakeRenderer(0xFFFE, 1);
    LightmapSettings& loaded = Loaded(2, 2, {&lit, &unlit, &other});
    // Four systems over the two atlases: the shift follows the atlases.
    AddSystems(active.GetEnlightenSceneMapping(), 0);

    LightmapSettings::MergeAdditiveScene(2, LoadedObjects());

    // Baked indices move by the 4 active lightmaps, 1 to 5. Realtime ones move by the 3 active
    // atlases, 0 to 3 and 1 to 4. The values 0xFFFF and 0xFFFE are markers rather than indices,
    // and adding to them would turn them into wrong ones.
    EXPECT_EQ(5, BakedIndex(lit));
    EXPECT_EQ(3, RealtimeIndex(lit));
    EXPECT_EQ(0xFFFF, BakedIndex(unlit));
    EXPECT_EQ(0xFFFE, RealtimeIndex(unlit));
    EXPECT_EQ(0xFFFE, BakedIndex(other));
    EXPECT_EQ(4, RealtimeIndex(other));
    EXPECT_EQ(6u, active.GetLightmaps().size());
    ASSERT_EQ(2u, active.GetLightmapRanges().size());
    EXPECT_EQ(2, active.GetLightmapRanges()[1].sceneHandle);
    // The second range begins where the 4 lightmaps of scene 1 end.
    EXPECT_EQ(4, active.GetLightmapRanges()[1].firstIndex);
    EXPECT_EQ(5u, active.GetEnlightenSceneMapping().GetSystemAtlases().size());
    ASSERT_EQ(2u, active.GetEnlightenSceneMapping().GetSystemRanges().size());
    EXPECT_EQ(2, active.GetEnlightenSceneMapping().GetSystemRanges()[1].sceneHandle);
    // The loaded mapping got its own range first.
    EXPECT_EQ(1u, loaded.GetEnlightenSceneMapping().GetSystemRanges().size());
}

TEST_F(LightmapSceneTest, AMergeIntoEmptyListsShiftsNothing)
{
    LightmapSettings& active = Active(0, 0);
    MeshRenderer& renderer = MakeRenderer(1, 0);
    Loaded(2, 1, {&renderer});
    LightmapSettings::MergeAdditiveScene(2, LoadedObjects());
    // The shift is the length of the active lists, here 0, so the stored indices are already right
    // after the merge.
    EXPECT_EQ(1, BakedIndex(renderer));
    EXPECT_EQ(0, RealtimeIndex(renderer));
    EXPECT_EQ(2u, active.GetLightmaps().size());
    EXPECT_EQ(1u, active.GetEnlightenSceneMapping().GetSystems().size());
}

TEST_F(LightmapSceneTest, ADifferentLightmapsModeWarnsAndTheActiveModeStays)
{
    LightmapSettings& active = Active(1, 0);
    active.SetLightmapsMode(1);
    LightmapSettings& loaded = Loaded(1, 0, {});
    loaded.SetLightmapsMode(0);
    // Has to exist before the merge, since the warning is issued during it.
    ConsoleCapture capture;
    LightmapSettings::MergeAdditiveScene(2, LoadedObjects());
    EXPECT_TRUE(capture.Contains("The loaded level has a different lightmaps mode than the current one. Current: "
                                 "Directional. Loaded: Non-Directional. Will use: Directional."))
        << capture.Text();
    EXPECT_EQ(1, active.GetLightmapsMode());
    // The mismatch does not stop the merge: one active and one loaded lightmap make two.
    EXPECT_EQ(2u, active.GetLightmaps().size());
}

TEST_F(LightmapSceneTest, AMergeOverTheLimitsLeavesThatHalfAsStored)
{
    struct Case
    {
        const char* what;
        size_t activeLightmaps;
        int activeAtlases;
        const char* error;
        uint16_t baked;
        uint16_t realtime;
        size_t lightmapsAfter;
        size_t atlasesAfter;
    };
    // In the first row 65532 + 2 = 65534 lightmaps pass the limit of 65533, so the baked index
    // stays 1 while the realtime one moves by 2 atlases to 2. In the second row the atlases
    // overflow: the baked index moves by 3 to 4 and the realtime one stays 0. The limit keeps
    // valid indices below the markers 0xFFFE and 0xFFFF.
    const Case cases[] = {
        {"too many lightmaps", 65532, 2,
         "Can't append 2 lightmaps, since that would exceed the 65533 lightmaps limit. ", 1, 2, 65532, 4},
        {"too many atlases", 3, 65532, "Can't append 2 realtime lightmap atlases", 4, 0, 5, 65532},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        LightmapSettings& active = Active(c.activeLightmaps, c.activeAtlases);
        MeshRenderer& renderer = MakeRenderer(1, 0);
        Loaded(2, 2, {&renderer});
        ConsoleCapture capture;
        LightmapSettings::MergeAdditiveScene(2, LoadedObjects());
        // The error appears once per merge, not once per renderer or lightmap.
        EXPECT_EQ(1, capture.Count(c.error)) << capture.Text();
        EXPECT_EQ(c.baked, BakedIndex(renderer));
        EXPECT_EQ(c.realtime, RealtimeIndex(renderer));
        EXPECT_EQ(c.lightmapsAfter, active.GetLightmaps().size());
        EXPECT_EQ(c.atlasesAfter, active.GetEnlightenSceneMapping().GetSystemAtlases().size());
    }
}

TEST_F(LightmapSceneTest, EachLoadModeResetsMergesOrLeavesTheLists)
{
    struct Case
    {
        int32_t mode;
        size_t lightmapsAfter;
        size_t rangesAfter;
    };
    // Modes 0 and 2 reset: the active object keeps its 2 lightmaps as one range of scene 7. Modes
    // 1 and 5 merge, 2 + 1 = 3, and add a range for scene 7. Modes 3 and 4 leave the lists alone,
    // so no range appears.
    const Case cases[] = {{0, 2, 1}, {2, 2, 1}, {1, 3, 1}, {5, 3, 1}, {3, 2, 0}, {4, 2, 0}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.mode);
        // Built without ResetToSingleScene, so it starts with no ranges and a range found
        // afterwards must come from the load.
        LightmapSettings& active = Make();
        active.SetLightmaps(Lightmaps(2));
        InstallActive(active);
        Loaded(1, 0, {});
        RecordingEnlighten gi;
        SetEnlightenInterface(&gi);
        LightmapSettings::OnSceneLoaded(7, LoadedObjects(), c.mode);
        // The recorder is a local of this pass, so it is taken out before it goes out of scope.
        SetEnlightenInterface(nullptr);
        EXPECT_EQ(c.lightmapsAfter, active.GetLightmaps().size());
        ASSERT_EQ(c.rangesAfter, active.GetLightmapRanges().size());
        if (c.rangesAfter != 0)
        {
            EXPECT_EQ(7, active.GetLightmapRanges()[0].sceneHandle);
        }
        // The runtime hears of the load in each of these modes, including those that leave the
        // lists alone.
        EXPECT_EQ((std::vector<std::string>{"loaded 7 " + std::to_string(c.mode)}), gi.calls);
    }
    // Without an active object a single load does nothing and the runtime still hears of it.
    SetManagerInTable(ManagerContext::kLightmapSettings, nullptr);
    RecordingEnlighten gi;
    SetEnlightenInterface(&gi);
    LightmapSettings::OnSceneLoaded(8, LoadedObjects(), 0);
    EXPECT_EQ((std::vector<std::string>{"loaded 8 0"}), gi.calls);
}

TEST_F(LightmapSceneTest, UnloadingAMiddleSceneMovesTheLaterScenesRenderersDown)
{
    LightmapSettings& active = Active(5, 1);
    // These renderers are given the indices they would have after both merges and are not listed
    // in either load, so the merges do not shift them.
    MeshRenderer& first = MakeRenderer(2, 0);
    MeshRenderer& middleRenderer = MakeRenderer(5, 1);
    MeshRenderer& last = MakeRenderer(9, 3);
    MeshRenderer& unlit = MakeRenderer(0xFFFF, 0xFFFE);
    // Scene 2 with 3 lightmaps and 2 atlases from 5 and 1, scene 3 with 4 and 1 behind.
    Loaded(3, 2, {});
    LightmapSettings::MergeAdditiveScene(2, LoadedObjects());
    Loaded(4, 1, {});
    LightmapSettings::MergeAdditiveScene(3, LoadedObjects());
    ASSERT_EQ(12u, active.GetLightmaps().size());
    ASSERT_EQ(4u, active.GetEnlightenSceneMapping().GetSystemAtlases().size());
    // A renderer of a stored asset is never moved.
    MeshRenderer& asset = MakeRenderer(9, 3);
    // It carries the same indices as the last scene's renderer, so the persistent flag alone
    // decides that it stays.
    asset.SetIsPersistent(true);

    RecordingEnlighten gi;
    SetEnlightenInterface(&gi);
    LightmapSettings::OnSceneUnloaded(2);
    SetEnlightenInterface(nullptr);

    EXPECT_EQ((std::vector<std::string>{"update 2 single '' drop"}), gi.calls);
    EXPECT_EQ(2, BakedIndex(first));
    EXPECT_EQ(0, RealtimeIndex(first));
    // Scene 2 held lightmaps 5 to 7 and atlases 1 and 2. Indices behind them close the gap: 9 - 3
    // = 6 and 3 - 2 = 1. Indices in front of it, such as 2 and 0, stay.
    EXPECT_EQ(6, BakedIndex(last));
    EXPECT_EQ(1, RealtimeIndex(last));
    EXPECT_EQ(0xFFFF, BakedIndex(unlit));
    EXPECT_EQ(0xFFFE, RealtimeIndex(unlit));
    EXPECT_EQ(9, BakedIndex(asset));
    EXPECT_EQ(3, RealtimeIndex(asset));
    // The unloaded scene's own renderers are gone in a real unload; this one stood in for them.
    EXPECT_EQ(5, BakedIndex(middleRenderer));
    // 12 lightmaps less 3 leave 9, and 4 atlases less 2 leave 2.
    EXPECT_EQ(9u, active.GetLightmaps().size());
    EXPECT_EQ(2u, active.GetEnlightenSceneMapping().GetSystemAtlases().size());
    asset.SetIsPersistent(false);

    // The last scene moves nothing; a scene without a share is left alone.
    LightmapSettings::OnSceneUnloaded(3);
    EXPECT_EQ(6, BakedIndex(last));
    EXPECT_EQ(1, RealtimeIndex(last));
    EXPECT_EQ(5u, active.GetLightmaps().size());
    LightmapSettings::OnSceneUnloaded(42);
    EXPECT_EQ(5u, active.GetLightmaps().size());
}

TEST_F(LightmapSceneTest, TheLoadedScenesProbesReplaceTheActiveOnesOnlyWhenTheyHoldProbes)
{
    LightmapSettings& active = Active(0, 0);
    // Starts from no probes, so a nonzero id afterwards can only have come from the loaded object.
    active.SetLightProbesInstanceID(0);
    Texture2D& probes = MakeTexture();
    LightmapSettings& loaded = Loaded(0, 0, {});
    loaded.SetLightProbesInstanceID(probes.GetInstanceID());

    {
        // Without the lighting library's counts every probe object holds no probes.
        ScopedHookRecord none(&GetLightProbeCountHooks, &SetLightProbeCountHooks, nullptr);
        LightmapSettings::MergeAdditiveScene(2, LoadedObjects());
        EXPECT_EQ(0, active.GetLightProbesInstanceID());
        EXPECT_FALSE(loaded.HasLightProbes());
        EXPECT_FALSE(loaded.HasLightProbeTetrahedra());
    }

    // Lambdas without captures convert to the plain function pointers of the record. Positive
    // counts make the loaded object's probes count as present.
    static const LightProbeCountHooks kCounts = {[](const Object&) { return int32_t(3); },
                                                 [](const Object&) { return int32_t(1); }};
    {
        ScopedHookRecord counts(&GetLightProbeCountHooks, &SetLightProbeCountHooks, &kCounts);
        LightmapSettings::MergeAdditiveScene(2, LoadedObjects());
    }
    EXPECT_EQ(probes.GetInstanceID(), active.GetLightProbesInstanceID());
}

// Adds real scene records, because the active scene event receives scene handles and has to find
// the settings objects through them.
class LightmapActiveSceneTest : public LightmapSceneTest
{
protected:
    void TearDown() override
    {
        // The scenes were never loaded: unloading only drops them with their managers.
        for (SceneRecord* scene : m_Scenes)
        {
            // The settings object goes away with its scene, so the fixture lets go of it first.
            // After the unload the id would no longer lead to an object.
            Forget(*Object::IDToPointer(scene->GetSettingsManager(2)));
            GetRuntimeSceneManager().UnloadScene(scene);
        }
        LightmapSceneTest::TearDown();
    }
    SceneRecord& Scene(LightmapSettings& settings)
    {
        SceneRecord* scene = GetRuntimeSceneManager().CreateScene(kMemSceneManager, "Assets/S.scene", "", -1);
        // Slot 2 is where the event finds a scene's lightmap settings, and TearDown reads the same
        // slot; the two must agree.
        scene->SetSettingsManager(2, settings.GetInstanceID());
        m_Scenes.push_back(scene);
        return *scene;
    }
    std::vector<SceneRecord*> m_Scenes;
};

TEST_F(LightmapActiveSceneTest, TheNewActiveSceneTakesTheListsOverAndKeepsItsOwnSettings)
{
    LightmapSettings& previous = Active(3, 2);
    const LightmapTextureSet realtime[2] = {};
    previous.SetRealtimeLightmapTable(realtime, 2);
    // Just a recognisable id to carry over; the test compares the number and does not look up an
    // object.
    previous.SetLightProbesInstanceID(4711);
    LightmapSettings& next = Make();
    // The mode, the shadowmask flag and the bounce scale are set on the new object alone, so the
    // checks below can tell that the takeover left them as they were.
    next.SetLightmapsMode(0);
    next.SetUseShadowmask(false);
    next.GetGISettings().m_BounceScale = 4.0f;
    const SceneRecord& from = Scene(previous);
    const SceneRecord& to = Scene(next);

    LightmapSettings::OnActiveSceneChanged(from.GetHandle(), to.GetHandle());

    EXPECT_EQ(3u, next.GetLightmaps().size());
    // The shared data must follow the lists: 3 baked sets and 2 realtime ones, the same counts as
    // in the previous object.
    EXPECT_EQ(3u, next.GetSharedData()->bakedSets.size());
    EXPECT_EQ(2u, next.GetSharedData()->realtimeSets.size());
    ASSERT_EQ(1u, next.GetLightmapRanges().size());
    EXPECT_EQ(2u, next.GetEnlightenSceneMapping().GetSystems().size());
    EXPECT_EQ(1u, next.GetEnlightenSceneMapping().GetSystemRanges().size());
    EXPECT_EQ(4711, next.GetLightProbesInstanceID());
    EXPECT_EQ(0, next.GetLightmapsMode());
    EXPECT_FALSE(next.GetUseShadowmask());
    EXPECT_EQ(4.0f, next.GetGISettings().m_BounceScale);
    // The previous object keeps its lists.
    EXPECT_EQ(3u, previous.GetLightmaps().size());
    EXPECT_EQ(2u, previous.GetEnlightenSceneMapping().GetSystems().size());

    // A scene without its object, or an unknown one, changes nothing.
    LightmapSettings& untouched = Make();
    const SceneRecord& lone = Scene(untouched);
    // No scene has handle 12345, so there is nothing to take over and the target's lists stay
    // empty.
    LightmapSettings::OnActiveSceneChanged(12345, lone.GetHandle());
    EXPECT_TRUE(untouched.GetLightmaps().empty());
}

// The other tests call the handlers directly; this one checks that the unload and active scene
// events are wired to them.
TEST_F(LightmapSceneTest, TheSceneCallbacksAreInTheGlobalLists)
{
    GlobalCallbacks& callbacks = GetGlobalCallbackTable();
    EXPECT_TRUE(callbacks.sceneUnloaded.IsRegistered(&LightmapSettings::OnSceneUnloaded));
    EXPECT_TRUE(callbacks.activeSceneChanged.IsRegistered(&LightmapSettings::OnActiveSceneChanged));
}
} // namespace
