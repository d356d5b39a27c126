/*
 * Drives the process-wide ReflectionProbes manager and the blending that picks probes for a
 * renderer. In the manager tests RenderProbe queues steps, Frame advances the time and lets the
 * manager run them, and the tests look at queued requests, frames and cached texture pairs.
 * Because that manager outlives a test, the fixture swaps in fresh settings managers and
 * afterwards undoes its probes, texture pairs and default reflection. The blending tests need no
 * manager: they fill a ReflectionProbeSnapshot by hand and compare textures and weights. The
 * anchor tests follow a renderer's anchor to the visible probe it selects.
 */
#include "Runtime/Camera/ReflectionProbes.h"

#include "Runtime/Camera/ReflectionProbeBlending.h"
#include "Runtime/Core/Callbacks/GlobalCallbacks.h"
#include "Runtime/Core/Interfaces/IEnlighten.h"
#include "Runtime/Core/Interfaces/ModuleInterfaces.h"
#include "Runtime/Core/Testing/ConsoleCapture.h"
#include "Runtime/GI/RenderSettings.h"
#include "Runtime/Objects/GameObject.h"
#include "Runtime/Objects/ManagerContext.h"
#include "Runtime/Player/ObjectDestruction.h"
#include "Runtime/Player/QualitySettings.h"
#include "Runtime/Player/TimeManager.h"
#include "Runtime/RenderNodes/RenderNode.h"
#include "Runtime/Renderers/Renderer.h"
#include "Runtime/ScriptComponents/ComponentRules.h"
#include "Runtime/Textures/Cubemap.h"
#include "Runtime/Textures/RenderTexture.h"
#include "Runtime/Transform/Transform.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

namespace
{
// Counts matches that do not overlap, since each search resumes behind the previous match: "aaaa"
// holds "aa" twice. The searched string must not be empty, as the position would then not advance.
size_t Occurrences(const std::string& text, const std::string& what)
{
    size_t count = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size()))
        ++count;
    return count;
}

// A realtime GI runtime whose systems are still updating while it says so.
struct UpdatingGI : IEnlighten
{
    // Returned by HasUnfinishedSystems, so a test can let the runtime finish between two frames.
    bool updating = true;
    void OnSceneLoaded(int32_t, int32_t) override {}
    void UpdateSceneSystems(int32_t, bool, const core::string&, bool) override {}
    bool IsRealtimeLightmapFormatRGB9e5() const override { return false; }
    bool HasUnfinishedSystems() const override { return updating; }
};

class ReflectionProbesTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_NE(nullptr, GetReflectionProbes());
        Install<TimeManager>(ManagerContext::kTimeManager);
        Install<QualitySettings>(ManagerContext::kQualitySettings);
        Install<RenderSettings>(ManagerContext::kRenderSettings);
        // Requests are held while this is off, so no refresh would finish. The change is made on
        // the QualitySettings installed above and goes away with it.
        GetQualitySettings()->GetCurrentMutable().realtimeReflectionProbes = true;
        m_SavedGI = GetEnlightenInterface();
        // Without a runtime an on-awake refresh does not wait; the test that needs one sets its
        // own.
        SetEnlightenInterface(nullptr);
    }
    // A fresh manager of the kind in the slot for the test; the one before comes back after.
    template <typename T> void Install(int slot)
    {
        T* manager = Object::Produce<T>();
        manager->Reset();
        // The occupant is noted before the slot is overwritten. The new manager belongs to the
        // fixture until TearDown destroys it.
        m_Installed.push_back({slot, GetManagerFromTableUnchecked(slot), manager});
        SetManagerInTable(slot, manager);
    }
    void TearDown() override
    {
        ReflectionProbes& manager = Manager();
        for (auto& probe : m_Probes)
        {
            // Probes leave the manager before their textures and game objects are destroyed. This
            // also runs for probes that a test has removed already or never added, so RemoveProbe
            // has to accept those.
            manager.RemoveProbe(*probe);
            if (probe->realtimeTexture != nullptr)
                DestroyObjectImmediate(probe->realtimeTexture);
            DestroyObjectImmediate(probe->gameObject);
        }
        // Comes after the removals, because only pairs that no refresh holds are freed.
        manager.ReleaseFreeTexturePairs();
        manager.SetDefaultReflection(0, 1.0f);
        SetEnlightenInterface(m_SavedGI);
        // Undone in reverse, so that a slot installed twice would end with the manager it held at
        // first. The saved manager is back in the slot before the test's own is destroyed, so the
        // table does not point at a dead one.
        for (auto it = m_Installed.rbegin(); it != m_Installed.rend(); ++it)
        {
            SetManagerInTable(it->slot, it->saved);
            DestroyObjectImmediate(it->made);
        }
    }

    static ReflectionProbes& Manager() { return *GetReflectionProbes(); }

    ReflectionProbe& MakeProbe(const Vector3f& position, bool active = true)
    {
        // Held by pointer, so the references handed out stay valid when the vector grows. Probes
        // stay here even after a test removes them from the manager, and the names count them from
        // 1, which the clamping test relies on for 'Probe1' and 'Probe2'.
        m_Probes.emplace_back(new ReflectionProbe());
        ReflectionProbe& probe = *m_Probes.back();
        probe.gameObject = CreateGameObject(("Probe" + std::to_string(m_Probes.size())).c_str(), {"Transform"});
        probe.instanceID = probe.gameObject->GetInstanceID();
        probe.gameObject->QueryComponent<Transform>()->SetPosition(position);
        probe.mode = ReflectionProbe::kModeRealtime;
        // Such a probe is refreshed on request; a Frame alone does not start a refresh, so tests
        // can count exactly the requests they make.
        probe.refreshMode = ReflectionProbe::kRefreshViaScripting;
        // The smallest size that is not clamped, so the captures stay small and log no clamping
        // warning.
        probe.resolution = 16;
        if (active)
            Manager().AddProbe(probe);
        return probe;
    }

    // One frame: the time advances and the probes' frame update runs.
    static void Frame()
    {
        // The time goes first, so that refreshes started by FrameUpdate carry the new frame count.
        if (TimeManager* time = GetTimeManager())
            time->UpdateFrameTime();
        Manager().FrameUpdate();
    }
    // Frames until the probe's refresh has finished (at most the limit).
    static int FramesUntilFinished(const ReflectionProbe& probe, int limit = 20)
    {
        // Gives 0 for a probe that is not refreshing, and the limit when the refresh is still not
        // done by then, so a stuck refresh cannot hang the test.
        int frames = 0;
        while (probe.rendering != 0 && frames < limit)
        {
            Frame();
            ++frames;
        }
        return frames;
    }

    // One replaced slot: TearDown puts saved back and destroys made.
    struct InstalledManager
    {
        int slot;
        GameManager* saved;
        GameManager* made;
    };
    std::vector<InstalledManager> m_Installed;
    std::vector<std::unique_ptr<ReflectionProbe>> m_Probes;
    IEnlighten* m_SavedGI = nullptr;
};

TEST_F(ReflectionProbesTest, ARefreshTakesTheFramesOfItsSlicingAndKeepsTheOldTextureUntilItFinishes)
{
    struct Case
    {
        int32_t slicing;
        int frames;
    };
    // All faces at once: faces, first convolution, finish; individual faces: six faces, then the
    // two; no time slicing: within the frame of the request.
    const Case cases[] = {{ReflectionProbe::kAllFacesAtOnce, 3},
                          {ReflectionProbe::kIndividualFaces, 8},
                          {ReflectionProbe::kNoTimeSlicing, 1}};
    // Gives GetTexture something to return before the first capture is finished, so the switch to
    // the realtime texture shows.
    Cubemap* baked = CreateCubemapObject(kInstantiateOrCreateFromCodeAwakeFromLoad, kMemTexture);
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.slicing);
        ReflectionProbe& probe = MakeProbe(Vector3f(0, 0, 0));
        probe.bakedTexture = PPtr<Texture>(baked->GetInstanceID());
        probe.RenderProbe(c.slicing, 0, false);
        // The request marks the probe and queues its work; even without time slicing the refresh
        // does not finish before the next Frame.
        EXPECT_EQ(1, probe.rendering);
        EXPECT_TRUE(probe.refreshPending);
        int frames = 0;
        while (probe.rendering != 0 && frames < 20)
        {
            // Checked before each frame of the refresh, 8 times with individual faces, so a
            // texture that shows up before the last step is caught. The limit of 20 ends a refresh
            // that does not finish, and the frame count below then fails.
            EXPECT_EQ(baked->GetInstanceID(), probe.GetTexture()) << "frame " << frames;
            Frame();
            ++frames;
        }
        EXPECT_EQ(c.frames, frames);
        EXPECT_FALSE(probe.refreshPending);
        EXPECT_TRUE(probe.realtimeTextureValid);
        ASSERT_NE(nullptr, probe.realtimeTexture);
        EXPECT_EQ(probe.realtimeTexture->GetInstanceID(), probe.GetTexture());
        EXPECT_EQ(nullptr, probe.texturePair) << "the pair goes back to the cache";
        // Taken out so that the next case has only its own probe in the manager.
        Manager().RemoveProbe(probe);
    }
    DestroyObjectImmediate(baked);
}

TEST_F(ReflectionProbesTest, RequestsInOneFrameShareTheRenderIdAndScheduleOnceUnlessForced)
{
    ReflectionProbe& probe = MakeProbe(Vector3f(0, 0, 0));
    Frame();
    // All faces at once queues three requests, one for each of the three frames such a refresh
    // takes. The id is the current frame count, so later calls in the same frame return the same
    // one, even the forced call that queues three more: 3 + 3 = 6.
    const int32_t first = probe.RenderProbe(ReflectionProbe::kAllFacesAtOnce, 0, false);
    EXPECT_EQ(GetTimeManager()->GetFrameCount(), first);
    EXPECT_EQ(3u, Manager().GetTimeSlicedRequestCount());
    EXPECT_EQ(first, probe.RenderProbe(ReflectionProbe::kAllFacesAtOnce, 0, false));
    EXPECT_EQ(3u, Manager().GetTimeSlicedRequestCount()) << "a refresh is under way";
    EXPECT_EQ(first, probe.RenderProbe(ReflectionProbe::kAllFacesAtOnce, 0, true));
    EXPECT_EQ(6u, Manager().GetTimeSlicedRequestCount()) << "forced";

    // An inactive probe is warned about and keeps its id.
    ReflectionProbe& inactive = MakeProbe(Vector3f(0, 0, 0), false);
    // Set by hand to show that the old id comes back. A request without time slicing would go to
    // the immediate list, which is why that count is checked for 0 below.
    inactive.renderID = 7;
    ConsoleCapture console;
    EXPECT_EQ(7, inactive.RenderProbe(ReflectionProbe::kNoTimeSlicing, 0, false));
    EXPECT_NE(std::string::npos,
              console.Text().find("Attempting to update a disabled Reflection Probe. Action will be ignored."));
    EXPECT_EQ(0u, Manager().GetImmediateRequestCount());
    EXPECT_EQ(0, inactive.rendering);

    // Removing a probe drops its queued steps.
    Manager().RemoveProbe(probe);
    // All six are gone, the forced ones included.
    EXPECT_EQ(0u, Manager().GetTimeSlicedRequestCount());
}

TEST_F(ReflectionProbesTest, TheQualityLevelsSwitchHoldsRequestsUntilItIsOn)
{
    QualitySettings* quality = GetQualitySettings();
    ASSERT_NE(nullptr, quality);
    quality->GetCurrentMutable().realtimeReflectionProbes = false;
    ReflectionProbe& probe = MakeProbe(Vector3f(0, 0, 0));
    // The request goes to the immediate list and stays there through the three frames, neither run
    // nor dropped. Once the setting is on, a single Frame finishes it without a new request.
    probe.RenderProbe(ReflectionProbe::kNoTimeSlicing, 0, false);
    for (int i = 0; i < 3; ++i)
        Frame();
    EXPECT_EQ(0, Manager().GetRealtimeProbesSetting());
    EXPECT_EQ(1u, Manager().GetImmediateRequestCount());
    EXPECT_EQ(1, probe.rendering);
    quality->GetCurrentMutable().realtimeReflectionProbes = true;
    Frame();
    EXPECT_EQ(1, Manager().GetRealtimeProbesSetting());
    EXPECT_EQ(0u, Manager().GetImmediateRequestCount());
    EXPECT_EQ(0, probe.rendering);
}

// A probe refreshed on awake waits while a GI runtime still updates its systems; an absent
// runtime, or one with nothing left to update, does not hold it for ever.
TEST_F(ReflectionProbesTest, AnOnAwakeRefreshWaitsOnlyWhileTheGIRuntimeHasUnfinishedSystems)
{
    UpdatingGI gi;
    struct Case
    {
        const char* name;
        IEnlighten* runtime;
        bool updating;
        bool waits;
    };
    const Case cases[] = {
        {"no runtime", nullptr, false, false},
        {"updating", &gi, true, true},
        {"finished or no systems", &gi, false, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        gi.updating = c.updating;
        SetEnlightenInterface(c.runtime);
        // The two probes ask in the same frame and differ only in their refresh mode, so the
        // scripted one shows that the wait belongs to on-awake probes and does not block requests
        // queued behind them.
        ReflectionProbe& awake = MakeProbe(Vector3f(0, 0, 0));
        awake.refreshMode = ReflectionProbe::kRefreshOnAwake;
        ReflectionProbe& scripted = MakeProbe(Vector3f(0, 0, 0));
        awake.RenderProbe(ReflectionProbe::kNoTimeSlicing, 0, false);
        scripted.RenderProbe(ReflectionProbe::kNoTimeSlicing, 0, false);
        Frame();
        EXPECT_EQ(c.waits ? 1 : 0, awake.rendering);
        EXPECT_EQ(0, scripted.rendering) << "a scripted refresh never waits";
        if (c.waits)
        {
            // The waiting request was kept: it finishes in the next frame without another
            // RenderProbe.
            gi.updating = false;
            Frame();
            EXPECT_EQ(0, awake.rendering);
        }
        Manager().RemoveProbe(awake);
        Manager().RemoveProbe(scripted);
    }
}

TEST_F(ReflectionProbesTest, VisibleProbeDataListsCubeProbesAfterTheDefaultReflection)
{
    Cubemap* sky = CreateCubemapObject(kInstantiateOrCreateFromCodeAwakeFromLoad, kMemTexture);
    Manager().SetDefaultReflection(sky->GetInstanceID(), 0.5f);
    ReflectionProbe& cube = MakeProbe(Vector3f(1, 2, 3));
    // The box centre is position plus offset, (1, 2, 3) + (0, 1, 0) = (1, 3, 3). The extent is
    // half the size without its sign, so (-4, 2, 6) gives (2, 1, 3).
    cube.boxOffset = Vector3f(0, 1, 0);
    cube.boxSize = Vector3f(-4, 2, 6);
    cube.importance = 3;
    cube.boxProjection = true;
    ReflectionProbe& card = MakeProbe(Vector3f(0, 0, 0));
    card.type = ReflectionProbe::kTypeCard;
    ReflectionProbe& second = MakeProbe(Vector3f(-5, 0, 0));
    // Builds the list from the probes' fields, so it has to follow the changes above. The card is
    // left out, which is why three probes give two entries and the third probe gets index 1, not
    // 2.
    Manager().UpdateVisibleProbeData();

    ASSERT_EQ(2u, Manager().GetProbeData().size());
    const AABB& bounds = Manager().GetProbeBounds()[0];
    EXPECT_EQ(Vector3f(1, 3, 3), bounds.GetCenter());
    EXPECT_EQ(Vector3f(2, 1, 3), bounds.GetExtent());
    const VisibleProbeData& data = Manager().GetProbeData()[0];
    EXPECT_EQ(3, data.importance);
    EXPECT_TRUE(data.boxProjection);
    EXPECT_EQ(cube.instanceID, data.probeInstanceID);
    EXPECT_EQ(0, data.textureInstanceID) << "no texture yet";
    // The matrix keeps the probe's own position; the box offset shows only in the bounds.
    EXPECT_EQ(Vector3f(1, 2, 3), data.localToWorld.GetPosition());
    EXPECT_EQ(0, cube.visibleIndex);
    // The card has 0 just like the first cube, so visibleIndex may be used as an index into the
    // probe data for cube probes only.
    EXPECT_EQ(0, card.visibleIndex);
    EXPECT_EQ(1, second.visibleIndex);

    const ReflectionProbeBlendInfo& defaults = Manager().GetDefaultBlendInfo();
    // The default fills the whole blend, both the first and the second place. Its infinite extent
    // means that no position lies outside it, and the first decode value carries the intensity of
    // 0.5 set above.
    for (const ReflectionProbeBlendEntry& entry : defaults.probes)
    {
        EXPECT_EQ(sky->GetTextureID(), entry.texture);
        EXPECT_TRUE(std::isinf(entry.boundsExtent.x));
        EXPECT_FLOAT_EQ(0.5f, entry.hdrDecodeValues.x);
    }
    // The blending functions take such a copy in place of the manager.
    ReflectionProbeSnapshot snapshot;
    Manager().CopyVisibleProbes(snapshot);
    EXPECT_EQ(2u, snapshot.probeData.size());
    EXPECT_EQ(sky->GetTextureID(), snapshot.defaultBlendInfo.probes[1].texture);

    // A mode outside the three gives no texture.
    cube.mode = 7;
    ConsoleCapture console;
    EXPECT_EQ(0, cube.GetTexture());
    EXPECT_NE(std::string::npos, console.Text().find("Unknown probe mode: 7"));
    // The manager lets go of the cubemap before it is destroyed.
    Manager().SetDefaultReflection(0, 1.0f);
    DestroyObjectImmediate(sky);
}

// Resolutions are clamped with a warning for each texture made at that size; probes of one
// description share a cached pair when their refreshes follow each other, not when they overlap.
TEST_F(ReflectionProbesTest, CaptureTexturesAreClampedAndSharedByDescription)
{
    // The size is the width expected after clamping. The probe names in the warnings depend on
    // these being the first two probes the test makes.
    struct Case
    {
        int resolution;
        int size;
        const char* warning;
    };
    const Case cases[] = {
        {8, 16, "The minimum cubemap resolution is 16. The reflection probe 'Probe1' will use this resolution"},
        {4096, 2048, "The maximum cubemap resolution is 2048. The reflection probe 'Probe2' will use this resolution"},
    };
    for (const Case& c : cases)
    {
        ReflectionProbe& probe = MakeProbe(Vector3f(0, 0, 0));
        probe.resolution = c.resolution;
        ConsoleCapture console;
        probe.RenderProbe(ReflectionProbe::kNoTimeSlicing, 0, false);
        Frame();
        // The pair's two textures and the probe's own.
        EXPECT_EQ(3u, Occurrences(console.Text(), c.warning)) << console.Text();
        ASSERT_NE(nullptr, probe.realtimeTexture);
        EXPECT_EQ(c.size, probe.realtimeTexture->GetWidth());
        Manager().RemoveProbe(probe);
    }
    // Both refreshes are finished and hold no pair, so the cache empties and the counts below
    // start from 0.
    Manager().ReleaseFreeTexturePairs();
    EXPECT_EQ(0u, Manager().GetTexturePairs().size());

    ReflectionProbe& a = MakeProbe(Vector3f(0, 0, 0));
    ReflectionProbe& b = MakeProbe(Vector3f(3, 0, 0));
    // Refresh a finishes before b asks, so its pair is free again and b, with the same
    // description, takes it instead of making another.
    a.RenderProbe(ReflectionProbe::kAllFacesAtOnce, 0, false);
    FramesUntilFinished(a);
    b.RenderProbe(ReflectionProbe::kAllFacesAtOnce, 0, false);
    FramesUntilFinished(b);
    EXPECT_EQ(1u, Manager().GetTexturePairs().size()) << "one after the other";

    // b's refresh runs while a's holds the pair between its steps.
    a.RenderProbe(ReflectionProbe::kAllFacesAtOnce, 0, false);
    Frame();
    // By now a has done one of its three steps and keeps its pair for the next. Since b has to
    // finish within one frame, it cannot wait for that pair and a second is made.
    b.RenderProbe(ReflectionProbe::kNoTimeSlicing, 0, false);
    Frame();
    FramesUntilFinished(a);
    EXPECT_EQ(2u, Manager().GetTexturePairs().size()) << "overlapping";

    // Both pairs are free by now, yet neither fits: the hdr flag is part of what a pair is matched
    // by, so a third is made.
    b.hdr = false;
    b.RenderProbe(ReflectionProbe::kNoTimeSlicing, 0, false);
    Frame();
    EXPECT_EQ(3u, Manager().GetTexturePairs().size()) << "another description";

    // The active scene changing frees the pairs no refresh holds.
    GetGlobalCallbackTable().activeSceneChanged.Invoke(0, 1);
    // Every refresh has finished, so all three pairs are free and go.
    EXPECT_EQ(0u, Manager().GetTexturePairs().size());
}

TEST_F(ReflectionProbesTest, EveryFrameProbesRefreshThemselvesAndRefreshAllForcesEveryProbe)
{
    ReflectionProbe& every = MakeProbe(Vector3f(0, 0, 0));
    every.refreshMode = ReflectionProbe::kRefreshEveryFrame;
    // Without slicing a refresh is over within its frame, so the next Frame can start another.
    every.timeSlicingMode = ReflectionProbe::kNoTimeSlicing;
    ReflectionProbe& baked = MakeProbe(Vector3f(0, 0, 0));
    baked.mode = ReflectionProbe::kModeBaked;
    baked.refreshMode = ReflectionProbe::kRefreshEveryFrame;
    Frame();
    // RenderProbe was not called: Frame itself started the refresh, in the frame it had just
    // counted.
    const int32_t firstFrame = every.lastRefreshFrame;
    EXPECT_EQ(GetTimeManager()->GetFrameCount(), firstFrame);
    Frame();
    EXPECT_EQ(GetTimeManager()->GetFrameCount(), every.lastRefreshFrame);
    EXPECT_NE(firstFrame, every.lastRefreshFrame);
    EXPECT_EQ(0, baked.renderID) << "only realtime probes refresh every frame";

    // The callback takes in the baked probe as well, which makes two requests. They run in the
    // next Frame, after which even the baked probe has a valid realtime texture.
    GetGlobalCallbackTable().refreshReflectionProbes.Invoke();
    EXPECT_EQ(2u, Manager().GetImmediateRequestCount());
    Frame();
    EXPECT_EQ(0u, Manager().GetImmediateRequestCount());
    EXPECT_TRUE(baked.realtimeTextureValid);
}

// Probes as the culling snapshot holds them: world bounds, importance, and the default entry.
class ReflectionProbeBlendingTest : public ::testing::Test
{
protected:
    // Two different handles, so a test can tell which default entry ended up in which place of the
    // result.
    void SetUp() override
    {
        m_Snapshot.defaultBlendInfo.probes[0].texture = TextureHandle(900);
        m_Snapshot.defaultBlendInfo.probes[1].texture = TextureHandle(901);
    }
    void Add(const Vector3f& centre, const Vector3f& extent, int importance, bool boxProjection = false)
    {
        // Bounds and data are parallel arrays: one index has to mean the same probe in both, so
        // they are extended together. Textures are numbered from 100 by position, so handle 101 in
        // a result stands for probe 1.
        m_Snapshot.probeBounds.push_back(AABB(centre, extent));
        VisibleProbeData data;
        data.importance = importance;
        data.texture = TextureHandle(uint32_t(100 + m_Snapshot.probeData.size()));
        data.boxProjection = boxProjection;
        data.localToWorld.MakeTranslation(centre);
        m_Snapshot.probeData.push_back(data);
    }
    // Runs the blending on the snapshot as it is at the time of the call. An anchor of -1 means
    // none; otherwise it is an index into the probe data.
    ReflectionProbeBlendInfo Blend(const AABB& selection, uint32_t usage = kReflectionProbeUsageBlendProbes,
                                   int anchor = -1, int anchorImportance = -1)
    {
        ReflectionProbeBlendInfo info;
        ComputeReflectionProbeBlendInfo(m_Snapshot, selection, anchor, anchorImportance, usage, info);
        return info;
    }

    ReflectionProbeSnapshot m_Snapshot;
};

TEST_F(ReflectionProbeBlendingTest, TheTwoProbesAndTheirWeightFollowImportanceAndOverlap)
{
    // Probe 0 spans x -4..2, probe 1 x 0..6; neither inside the other. A renderer over x 1..5
    // overlaps the first over 1 and the second over 4 (unit depth and height).
    Add(Vector3f(-1, 0, 0), Vector3f(3, 5, 5), 1);
    Add(Vector3f(3, 0, 0), Vector3f(3, 5, 5), 1);
    // The volume is 4 x 1 x 1 = 4, so probe 1 covers it fully and probe 0 a quarter of it. With
    // equal importance the weight is the first probe's share of the two overlaps.
    const AABB renderer(Vector3f(3, 0, 0), Vector3f(2, 0.5f, 0.5f));
    ReflectionProbeBlendInfo info = Blend(renderer);
    EXPECT_EQ(TextureHandle(101), info.probes[0].texture) << "the larger overlap first";
    EXPECT_EQ(TextureHandle(100), info.probes[1].texture);
    EXPECT_FLOAT_EQ(0.8f, info.weight) << "4 / (4 + 1)";
    EXPECT_EQ(Vector3f(3, 0, 0), info.probes[0].probePosition);

    // Over x -2..1: overlaps of 3 and 1 give 0.75.
    info = Blend(AABB(Vector3f(-0.5f, 0, 0), Vector3f(1.5f, 0.5f, 0.5f)));
    EXPECT_FLOAT_EQ(0.75f, info.weight);

    // A more important probe wins though it overlaps less: weight its overlap over the volume.
    m_Snapshot.probeData[0].importance = 2;
    info = Blend(renderer);
    EXPECT_EQ(TextureHandle(100), info.probes[0].texture);
    // Probe 0 overlaps x 1..2, a volume of 1 out of the renderer's 4. The overlap of probe 1,
    // though four times as large, no longer enters the weight.
    EXPECT_FLOAT_EQ(1.0f / 4.0f, info.weight);
}

TEST_F(ReflectionProbeBlendingTest, LoneProbesDefaultsAnchorsAndBoxProjection)
{
    // Outside every probe: the default blend.
    Add(Vector3f(0, 0, 0), Vector3f(1, 1, 1), 1, true);
    ReflectionProbeBlendInfo info = Blend(AABB(Vector3f(10, 0, 0), Vector3f(1, 1, 1)));
    EXPECT_EQ(TextureHandle(900), info.probes[0].texture);
    EXPECT_EQ(TextureHandle(901), info.probes[1].texture);

    // Half inside the one probe, blending towards the sky: 0.5 and the default as the second.
    const AABB half(Vector3f(1, 0, 0), Vector3f(1, 1, 1));
    // The renderer spans x 0..2 and the probe x -1..1, so the overlap is 1 x 2 x 2 = 4 out of a
    // volume of 8. The second place takes the second default entry, 901, not the first.
    info = Blend(half, kReflectionProbeUsageBlendProbesAndSkybox);
    EXPECT_FLOAT_EQ(0.5f, info.weight);
    EXPECT_EQ(TextureHandle(100), info.probes[0].texture);
    EXPECT_EQ(TextureHandle(901), info.probes[1].texture);
    // Box projected: its bounds grow to cover the renderer.
    EXPECT_EQ(Vector3f(0.5f, 0, 0), info.probes[0].boundsCenter);
    // Joining x -1..1 with x 0..2 gives -1..2, hence the centre 0.5 and the half width 1.5; y and
    // z already agree.
    EXPECT_EQ(Vector3f(1.5f, 1, 1), info.probes[0].boundsExtent);
    EXPECT_FLOAT_EQ(1.0f, Blend(half).weight) << "a lone probe without the sky";

    // Anchored: that probe alone at full weight, wherever the bounds are.
    Add(Vector3f(20, 0, 0), Vector3f(1, 1, 1), 0);
    // The anchor is index 1, whose box at x 19..21 does not touch the renderer and whose
    // importance is below the other probe's. It is taken all the same.
    info = Blend(half, kReflectionProbeUsageBlendProbes, 1, 0);
    EXPECT_EQ(TextureHandle(101), info.probes[0].texture);
    EXPECT_FLOAT_EQ(1.0f, info.weight);

    // No probes at all, and a node whose usage is off: the defaults as they are.
    ReflectionProbeSnapshot empty;
    empty.defaultBlendInfo.probes[0].texture = TextureHandle(5);
    ComputeReflectionProbeBlendInfo(empty, half, -1, -1, kReflectionProbeUsageBlendProbes, info);
    EXPECT_EQ(TextureHandle(5), info.probes[0].texture);
    RenderNode node;
    node.probeAnchorBounds = half;
    ReflectionProbeBlendInfo given;
    // Blending would give a weight of 1 here, so 0.25 shows that the given info was passed through
    // unchanged.
    given.weight = 0.25f;
    ComputeNodeReflectionProbeBlendInfo(m_Snapshot, node, given, info);
    EXPECT_FLOAT_EQ(0.25f, info.weight);
    // The usage is packed into the renderer flags and has to be shifted to its place. With it set,
    // the node is blended by its probeAnchorBounds, which overlap probe 0 only.
    node.settings.rendererFlags |= kReflectionProbeUsageBlendProbes << kRendererFlagReflectionProbeShift;
    ComputeNodeReflectionProbeBlendInfo(m_Snapshot, node, given, info);
    EXPECT_EQ(TextureHandle(100), info.probes[0].texture);
}

TEST_F(ReflectionProbesTest, AnAnchorOnAProbeChoosesItAndAnyOtherAnchorMovesTheBounds)
{
    ReflectionProbe& probe = MakeProbe(Vector3f(4, 0, 0));
    probe.importance = 5;
    // The index that FindProbeAnchor gives refers to the visible probe data, so the list has to be
    // built first.
    Manager().UpdateVisibleProbeData();
    const AABB renderer(Vector3f(0, 0, 0), Vector3f(1, 2, 3));
    AABB bounds;
    // Starts at 0, which is a valid index, so the -1 below shows that the call wrote it.
    int16_t index = 0;
    int16_t importance = 0;
    FindProbeAnchor(nullptr, renderer, bounds, index, importance);
    EXPECT_EQ(-1, index);
    EXPECT_EQ(renderer.GetCenter(), bounds.GetCenter());

    // The probe is chosen by its index, not by overlap, so the bounds can stay the renderer's own.
    FindProbeAnchor(probe.gameObject->QueryComponent<Transform>(), renderer, bounds, index, importance);
    EXPECT_EQ(0, index);
    EXPECT_EQ(5, importance);
    EXPECT_EQ(renderer.GetCenter(), bounds.GetCenter());

    GameObject* other = CreateGameObject("Anchor", {"Transform"});
    other->QueryComponent<Transform>()->SetPosition(Vector3f(7, 8, 9));
    // The centre moves to the anchor while the extent stays the renderer's, so overlaps are
    // measured with a box of the same size at the new place. The index still held 0 from the call
    // before and has to be set back to -1.
    FindProbeAnchor(other->QueryComponent<Transform>(), renderer, bounds, index, importance);
    EXPECT_EQ(-1, index);
    EXPECT_EQ(Vector3f(7, 8, 9), bounds.GetCenter());
    EXPECT_EQ(Vector3f(1, 2, 3), bounds.GetExtent());
    DestroyObjectImmediate(other);
}
} // namespace

// Node filling takes the renderer's anchor: none (or one that is gone) chooses by the renderer's
// bounds, an anchor on a probe picks that probe, any other anchor moves the bounds to it.
TEST_F(ReflectionProbesTest, NodeFillingChoosesProbesFromTheRenderersAnchor)
{
    // Takes index 0 in the probe data, so the anchored probe gets 1 and a field left at 0 cannot
    // pass for it.
    MakeProbe(Vector3f(-4, 0, 0));
    ReflectionProbe& anchoredProbe = MakeProbe(Vector3f(4, 0, 0));
    anchoredProbe.importance = 3;
    Manager().UpdateVisibleProbeData();
    GameObject* object = CreateGameObject("Anchored", {"Transform", "MeshFilter", "MeshRenderer"});
    GameObject* elsewhere = CreateGameObject("Elsewhere", {"Transform"});
    elsewhere->QueryComponent<Transform>()->SetPosition(Vector3f(0, 6, 0));
    Renderer& renderer = *object->QueryComponent<Renderer>();
    renderer.SetLocalAABB(AABB(Vector3f(0, 0, 0), Vector3f(1, 1, 1)));
    // The object is not moved afterwards, so this box holds for all the cases. Even the one
    // anchored elsewhere keeps its extent and takes only the centre from the other Transform.
    const AABB own = renderer.GetWorldAABB();

    struct Case
    {
        const char* name;
        int32_t anchor;
        int16_t index;
        int16_t importance;
        Vector3f centre;
    };
    const Case cases[] = {
        {"no anchor", 0, -1, -1, own.GetCenter()},
        {"anchored on a probe", anchoredProbe.gameObject->QueryComponent<Transform>()->GetInstanceID(), 1, 3,
         own.GetCenter()},
        {"anchored elsewhere", elsewhere->QueryComponent<Transform>()->GetInstanceID(), -1, -1, Vector3f(0, 6, 0)},
        {"anchor not there", 0x7ffffff0, -1, -1, own.GetCenter()},
    };
    for (const Case& c : cases)
    {
        PPtr<Transform> anchor;
        // Set by instance id and not from an object, so the last case can name an id that no
        // object has. It has to act like no anchor at all.
        anchor.SetInstanceID(c.anchor);
        renderer.SetProbeAnchor(anchor);
        // A new node for each case, so a value written by the case before cannot satisfy a check.
        RenderNode node;
        BaseRenderer::FillRenderNodeProbes(renderer, node);
        EXPECT_EQ(c.index, node.anchorProbeIndex) << c.name;
        EXPECT_EQ(c.importance, node.anchorProbeImportance) << c.name;
        EXPECT_EQ(c.centre, node.probeAnchorBounds.GetCenter()) << c.name;
        EXPECT_EQ(own.GetExtent(), node.probeAnchorBounds.GetExtent()) << c.name;
    }
    DestroyObjectImmediate(elsewhere);
    DestroyObjectImmediate(object);
}
