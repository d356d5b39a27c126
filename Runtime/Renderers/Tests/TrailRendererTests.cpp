// The trail renderer component and its point history: defaults and consistency clamps, the
// stored form in every transfer kind with the version-1 widths and colours converted, the
// parameters copied before a change while a job holds them, and the points: distance threshold,
// expiry by game time (frozen at time scale 0), ring growth in age order, bounds, recording
// through the transform change dispatch for every trail of a game object, and autodestruct.

#include "Runtime/Core/Testing/ScopedHookRecord.h"
#include "Runtime/Renderers/TrailRenderer.h"

#include "Runtime/Core/Callbacks/GlobalCallbacks.h"
#include "Runtime/Core/Interfaces/IAnimationBinding.h"
#include "Runtime/Core/Interfaces/ModuleInterfaces.h"
#include "Runtime/Core/Math/Keyframe.h"
#include "Runtime/Core/Testing/RecordingAnimation.h"
#include "Runtime/GfxDevice/GraphicsCaps.h"
#include "Runtime/Meshes/MeshDrawing.h"
#include "Runtime/Meshes/Testing/DrawingRecordingDevice.h"
#include "Runtime/RenderNodes/RenderNodeCallbacks.h"
#include "Runtime/RenderNodes/RenderNodeQueue.h"
#include "Runtime/Renderers/LineBuilder.h"
#include "Runtime/Objects/DelayedCallManager.h"
#include "Runtime/Objects/ManagerContext.h"
#include "Runtime/Player/ObjectDestruction.h"
#include "Runtime/Player/Testing/SettingsTransferSupport.h"
#include "Runtime/Player/TimeManager.h"
#include "Runtime/RenderNodes/SceneRendererRegistry.h"
#include "Runtime/Renderers/RendererTypeUpdater.h"
#include "Runtime/Renderers/Testing/TrailTestSupport.h"
#include "Runtime/ScriptComponents/ComponentRules.h"
#include "Runtime/ScriptComponents/ScriptManager.h"
#include "Runtime/Transform/Transform.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

namespace trail_renderer_tests
{
// Tests drive trails on real game objects under a clock the test moves by hand, so lifetimes and
// expiry are exact. Points enter either directly through AddPoint or by moving the Transform and
// running the type updater, and leave when an expiry pass compares their time with the game clock.
// The later fixture adds a recording device: geometry is prepared first, render nodes are built
// from the result, then each node's callback is called and the vertices it drew are read back.
// Parameters and points are reference-counted records, so many tests take an extra reference as a
// job would and check that a write goes elsewhere. Objects registered in the shared list are
// destroyed at teardown, while the clock is still installed.
class TrailRendererTest : public testing::Test
{
protected:
    void SetUp() override { m_Clock.Install(); }
    void TearDown() override
    {
        // Destroyed newest first, the reverse of creation, and before the clock goes, so that
        // destruction still runs with the test's time manager in place.
        for (auto it = m_Objects.rbegin(); it != m_Objects.rend(); ++it)
            DestroyObjectImmediate(*it);
        m_Clock.Uninstall();
    }

    // Moves the clock through its time scale: with a scale of 0 the game time stands still however
    // many seconds are passed here.
    void Advance(double seconds) { m_Clock.Advance(seconds); }
    void AdvanceGameTime(double seconds) { m_Clock.AdvanceGameTime(seconds); }

    // Returns the first trail of a new object that teardown will destroy. Reset runs on that first
    // trail alone, so a test asking for several must reset the others itself before relying on
    // their defaults.
    TrailRenderer* MakeTrail(const Vector3f& position, int trails = 1)
    {
        // Placed before the trails come: their Transform has not moved since.
        GameObject* go = CreateGameObject("Trail", {});
        AddComponentsByName(*go, {"Transform"});
        // Setting the position after the trail is attached would be a move, which the transform
        // change dispatch could record as a point; the tests expect a new trail to have none.
        TransformOf(*go).SetPosition(position);
        AddComponentsByName(*go, {"TrailRenderer"});
        // A second renderer only loaded data brings: the component rules allow one.
        for (int i = 1; i < trails; ++i)
            go->AddComponentInternal(Object::Produce<TrailRenderer>());
        m_Objects.push_back(go);
        TrailRenderer* trail = go->QueryComponent<TrailRenderer>();
        trail->Reset();
        return trail;
    }
    static Transform& TransformOf(GameObject& go) { return *go.QueryComponent<Transform>(); }
    static Transform& TransformOf(TrailRenderer& trail) { return TransformOf(*trail.GetGameObjectPtr()); }

    // Copies the positions in GetPoint order, oldest first, which hides where the ring currently
    // starts. Comparing the raw record instead would depend on slot order.
    std::vector<Vector3f> Points(const TrailRenderer& trail) const
    {
        std::vector<Vector3f> points;
        for (int32_t i = 0; i < trail.GetPointCount(); ++i)
            points.push_back(trail.GetPoint(i).position);
        return points;
    }

    TestGameClock m_Clock;
    // What teardown destroys. A test whose object dies earlier must take its entry out, or it
    // would be destroyed a second time.
    std::vector<Object*> m_Objects;
};

// Starts from Reset, then pushes width, corner and cap values outside their ranges and reads them
// back after CheckConsistency.
TEST_F(TrailRendererTest, ResetGivesTheDefaultsAndTheCheckClampsWhatIsOutOfRange)
{
    TrailRenderer* trail = MakeTrail(Vector3f(0, 0, 0));
    EXPECT_FLOAT_EQ(5.0f, trail->GetTime());
    EXPECT_FLOAT_EQ(0.1f, trail->GetMinVertexDistance());
    EXPECT_FALSE(trail->GetAutodestruct());
    const LineParameters& p = trail->GetParameters();
    EXPECT_FLOAT_EQ(1.0f, p.widthMultiplier);
    ASSERT_EQ(1, p.widthCurve.GetKeyCount());
    EXPECT_FLOAT_EQ(1.0f, p.widthCurve.GetKey(0).value);
    EXPECT_EQ(0, p.numCornerVertices);
    EXPECT_EQ(0, p.numCapVertices);
    EXPECT_EQ(0, p.alignment);
    EXPECT_EQ(0, p.textureMode);
    EXPECT_FALSE(p.generateLightingData);
    EXPECT_EQ(0, trail->GetPointCount());
    EXPECT_EQ(0, trail->GetSetting(BaseRenderer::kLightProbeUsage));
    EXPECT_EQ(0, trail->GetSetting(BaseRenderer::kReflectionProbeUsage));

    struct Case
    {
        float width;
        int32_t corners, caps;
        float expectedWidth;
        int32_t expectedCorners, expectedCaps;
    };
    // Corner and cap counts are held to 0..90, so 150 becomes 90 and -3 becomes 0. A negative
    // width becomes 0, and so does NaN, which fails every ordered comparison and would slip
    // through a plain "less than zero" test. The last row is in range and has to come back
    // unchanged.
    const Case cases[] = {
        {-2.0f, 150, -3, 0.0f, 90, 0},
        {std::numeric_limits<float>::quiet_NaN(), 90, 91, 0.0f, 90, 90},
        {0.5f, 0, 12, 0.5f, 0, 12},
    };
    for (const Case& c : cases)
    {
        // The writable record is asked for again in each pass, because the call may replace a
        // record that somebody else holds; a reference kept from before could then point at the
        // old one.
        LineParameters& w = trail->GetWritableParameters();
        w.widthMultiplier = c.width;
        w.numCornerVertices = c.corners;
        w.numCapVertices = c.caps;
        trail->CheckConsistency();
        EXPECT_FLOAT_EQ(c.expectedWidth, trail->GetParameters().widthMultiplier) << c.width;
        EXPECT_EQ(c.expectedCorners, trail->GetParameters().numCornerVertices) << c.corners;
        EXPECT_EQ(c.expectedCaps, trail->GetParameters().numCapVertices) << c.caps;
    }
}

// Writes one trail with non-default values, reads it back plainly and through its type tree, and
// compares the bytes of a second write. Equal bytes also cover fields that are not checked one by
// one.
TEST_F(TrailRendererTest, StoredFormInEveryTransferKind)
{
    TrailRenderer* written = Object::Produce<TrailRenderer>();
    m_Objects.push_back(written);
    written->Reset();
    // Values differ from the Reset defaults (5 seconds, 0.1, false, width 1), so a field that the
    // read skips shows up as a default.
    written->SetTime(2.5f);
    written->SetMinVertexDistance(0.25f);
    written->SetAutodestruct(true);
    written->GetWritableParameters().widthMultiplier = 0.75f;
    written->GetWritableParameters().numCapVertices = 4;
    written->GetWritableParameters().alignment = 1;
    const std::vector<uint8_t> bytes = SettingsTransfer::Write(*written);

    TrailRenderer* read = Object::Produce<TrailRenderer>();
    m_Objects.push_back(read);
    ASSERT_TRUE(SettingsTransfer::Read(bytes, *read));
    EXPECT_FLOAT_EQ(2.5f, read->GetTime());
    EXPECT_FLOAT_EQ(0.25f, read->GetMinVertexDistance());
    EXPECT_TRUE(read->GetAutodestruct());
    EXPECT_FLOAT_EQ(0.75f, read->GetParameters().widthMultiplier);
    EXPECT_EQ(4, read->GetParameters().numCapVertices);
    EXPECT_EQ(1, read->GetParameters().alignment);
    EXPECT_EQ(bytes, SettingsTransfer::Write(*read));

    const TypeTree tree = SettingsTransfer::Tree(*written);
    EXPECT_EQ(2, tree.Root().GetNode()->m_Version);
    std::vector<std::string> fields = SettingsTransfer::RootFields(tree);
    // Guards the erase below: with fewer than four fields, end() - 4 would lie before the
    // beginning. The fields in front of the last four are dropped, so the comparison covers the
    // trail's own fields and their order.
    ASSERT_GE(fields.size(), 4u);
    fields.erase(fields.begin(), fields.end() - 4);
    EXPECT_EQ((std::vector<std::string>{"m_Time:float", "m_Parameters:LineParameters", "m_MinVertexDistance:float",
                                        "m_Autodestruct:bool"}),
              fields);
    TrailRenderer* checked = Object::Produce<TrailRenderer>();
    m_Objects.push_back(checked);
    // This read is guided by the tree instead of assuming that the bytes match the current layout.
    // With a tree of the same version the result must equal the plain read.
    ASSERT_TRUE(SettingsTransfer::CheckedRead(bytes, tree, *checked));
    EXPECT_EQ(bytes, SettingsTransfer::Write(*checked));

    // The parameters read into a record a job still holds go into a copy.
    TrailRenderer* held = Object::Produce<TrailRenderer>();
    m_Objects.push_back(held);
    LineParameters* jobs = held->GetParametersRecord();
    // The extra reference plays the part of a running job. With the record shared, reading into it
    // in place would change the values under that job.
    jobs->AddRef();
    ASSERT_TRUE(SettingsTransfer::Read(bytes, *held));
    EXPECT_NE(jobs, held->GetParametersRecord());
    // The stored multiplier is 0.75; the job's record still shows the 1.0 it had before the read.
    EXPECT_FLOAT_EQ(1.0f, jobs->widthMultiplier);
    jobs->Release();
}

// Stores the version-1 layout, reads it through its own tree, and checks that start and end widths
// become a multiplier with a two-key curve, and the five colours a gradient.
TEST_F(TrailRendererTest, OldWidthsAndColoursAreConverted)
{
    struct Case
    {
        float start, end;
        float multiplier, startKey, endKey;
    };
    // The multiplier is the larger of the two widths but at least 1, and each key is its width
    // divided by it. Widths 4 and 2 give 4 with keys 1 and 0.5; 2 and 3 give 3 with keys 2/3 and
    // 1. Widths 0.5 and 0.25 stay below 1, so the multiplier is 1 and the keys are the widths
    // themselves.
    const Case cases[] = {{4.0f, 2.0f, 4.0f, 1.0f, 0.5f}, {0.5f, 0.25f, 1.0f, 0.5f, 0.25f}, {2, 3, 3, 2.0f / 3, 1}};
    for (const Case& c : cases)
    {
        StoredTrailVersion1 old;
        old.time = 3.0f;
        old.minVertexDistance = 0.5f;
        old.startWidth = c.start;
        old.endWidth = c.end;
        for (int i = 0; i < 5; ++i)
            old.colors.colors[i] = ColorRGBA32(uint8_t(51 * i), 255, uint8_t(255 - 51 * i), uint8_t(50 * i));
        std::vector<uint8_t> bytes;
        TypeTree tree;
        // The old structure is stored under the current type's name, so the checked read takes it
        // for an earlier version of the same type and converts it.
        SettingsTransfer::StoredForm(old, "TrailRenderer", bytes, tree);
        TrailRenderer* trail = Object::Produce<TrailRenderer>();
        m_Objects.push_back(trail);
        ASSERT_TRUE(SettingsTransfer::CheckedRead(bytes, tree, *trail));
        EXPECT_FLOAT_EQ(3.0f, trail->GetTime());
        EXPECT_FLOAT_EQ(0.5f, trail->GetMinVertexDistance());
        const LineParameters& p = trail->GetParameters();
        EXPECT_FLOAT_EQ(c.multiplier, p.widthMultiplier) << c.start;
        ASSERT_EQ(2, p.widthCurve.GetKeyCount());
        EXPECT_FLOAT_EQ(0.0f, p.widthCurve.GetKey(0).time);
        EXPECT_FLOAT_EQ(c.startKey, p.widthCurve.GetKey(0).value) << c.start;
        EXPECT_FLOAT_EQ(1.0f, p.widthCurve.GetKey(1).time);
        EXPECT_FLOAT_EQ(c.endKey, p.widthCurve.GetKey(1).value) << c.start;
        // Each old colour carries its own alpha, so five colours turn into five colour keys and
        // five alpha keys at the same times.
        ASSERT_EQ(5, p.colorGradient.GetNumColorKeys());
        ASSERT_EQ(5, p.colorGradient.GetNumAlphaKeys());
        for (int i = 0; i < 5; ++i)
        {
            // Five keys spread evenly over the trail: 0, 0.25, 0.5, 0.75 and 1, compared in the
            // gradient's encoded time so that rounding is the same on both sides.
            EXPECT_EQ(Gradient::EncodeTime(0.25f * float(i)), p.colorGradient.GetColorTime(i));
            EXPECT_EQ(Gradient::EncodeTime(0.25f * float(i)), p.colorGradient.GetAlphaTime(i));
            // The byte 51 * i divided by 255 is 0.2 * i, so the second colour has red 0.2 and blue
            // 204 / 255 = 0.8.
            EXPECT_NEAR(0.2f * float(i), p.colorGradient.GetKey(i).r, 1e-6f);
            EXPECT_NEAR(1.0f - 0.2f * float(i), p.colorGradient.GetKey(i).b, 1e-6f);
            EXPECT_NEAR(50.0f * float(i) / 255.0f, p.colorGradient.GetKey(i).a, 1e-6f);
        }
    }
}

// The distance has to exceed the minimum strictly. That one comparison also keeps a repeated
// position out when the minimum is 0, since 0 is not greater than 0.
TEST_F(TrailRendererTest, PointsAreRecordedFartherThanTheMinimumDistance)
{
    struct Case
    {
        const char* what;
        float minDistance;
        float step;
        int expected;
    };
    // Steps of 0.25, 0.5 and 0.75 from x = 5 are exact in binary floating point, so the row at
    // exactly the minimum really tests equality and not a rounding error.
    const Case cases[] = {
        {"closer than the minimum", 0.5f, 0.25f, 1},
        {"exactly the minimum", 0.5f, 0.5f, 1},
        {"farther", 0.5f, 0.75f, 2},
        {"no minimum, a repeated position", 0.0f, 0.0f, 1},
        {"no minimum, any move", 0.0f, 0.01f, 2},
    };
    for (const Case& c : cases)
    {
        TrailRenderer* trail = MakeTrail(Vector3f(0, 0, 0));
        trail->SetMinVertexDistance(c.minDistance);
        // The first point is recorded whatever the distance.
        trail->AddPoint(Vector3f(5, 5, 5));
        EXPECT_EQ(1, trail->GetPointCount()) << c.what;
        trail->AddPoint(Vector3f(5 + c.step, 5, 5));
        EXPECT_EQ(c.expected, trail->GetPointCount()) << c.what;
    }
}

// Follows one trail through expiry, slot reuse, growth of the ring, a stopped clock and lifetimes
// of zero and below.
TEST_F(TrailRendererTest, PointsExpireByGameTimeAndTheRingGrowsInAgeOrder)
{
    TrailRenderer* trail = MakeTrail(Vector3f(0, 0, 0));
    trail->SetTime(1.0f);
    // With no minimum distance each new position below is recorded, so the point counts depend on
    // expiry alone.
    trail->SetMinVertexDistance(0.0f);
    for (int i = 0; i < 3; ++i)
    {
        // The points are 0.4 seconds apart and the clock moves once more after the last, so their
        // ages at the end are about 1.2, 0.8 and 0.4 seconds against a lifetime of 1.
        trail->AddPoint(Vector3f(float(i), 0, 0));
        AdvanceGameTime(0.4);
    }
    // The first point is more than a second old, the second not.
    ASSERT_GT(float(m_Clock.Time().GetCurTime()), trail->GetPoint(0).time + 1.0f);
    ASSERT_LT(float(m_Clock.Time().GetCurTime()), trail->GetPoint(1).time + 1.0f);
    trail->RemoveExpiredPoints(false);
    EXPECT_EQ((std::vector<Vector3f>{Vector3f(1, 0, 0), Vector3f(2, 0, 0)}), Points(*trail));
    // A pass that leaves live points behind marks the trail as having been alive, which
    // autodestruct later depends on.
    EXPECT_TRUE(trail->HasBeenAlive());

    // The freed slot is reused; then the full ring grows by one with the points in age order.
    const size_t ring = trail->GetPointsRecord()->points.size();
    trail->AddPoint(Vector3f(3, 0, 0));
    EXPECT_EQ(ring, trail->GetPointsRecord()->points.size());
    trail->AddPoint(Vector3f(4, 0, 0));
    // Growing cannot just append to 3, 1, 2: the new slot would fall in the middle of the age
    // order. The points are laid out again as 1, 2, 3, 4, with the oldest in slot 0 and the newest
    // in slot 3.
    EXPECT_EQ(ring + 1, trail->GetPointsRecord()->points.size());
    EXPECT_EQ(0, trail->GetOldestIndex());
    EXPECT_EQ(3, trail->GetNewestIndex());
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(Vector3f(float(i + 1), 0, 0), trail->GetPointsRecord()->points[size_t(i)].position) << i;

    // Time scale 0: the clock stands, nothing more expires.
    m_Clock.Time().SetTimeScale(0.0f);
    // Twenty seconds would be far beyond the one second lifetime if they counted; all four points
    // must survive them.
    Advance(10.0);
    Advance(10.0);
    trail->RemoveExpiredPoints(false);
    EXPECT_EQ(4, trail->GetPointCount());
    m_Clock.Time().SetTimeScale(1.0f);
    AdvanceGameTime(10.0);
    trail->RemoveExpiredPoints(false);
    EXPECT_EQ(0, trail->GetPointCount());

    // A negative lifetime expires at the next pass; a zero one once the clock moves on.
    trail->SetTime(-1.0f);
    trail->AddPoint(Vector3f(9, 0, 0));
    trail->RemoveExpiredPoints(false);
    EXPECT_EQ(0, trail->GetPointCount());
    trail->SetTime(0.0f);
    trail->AddPoint(Vector3f(8, 0, 0));
    trail->RemoveExpiredPoints(false);
    EXPECT_EQ(1, trail->GetPointCount());
    AdvanceGameTime(0.1);
    trail->RemoveExpiredPoints(false);
    EXPECT_EQ(0, trail->GetPointCount());
}

// Checks copy on write for the points: adding while a second reference exists must leave the held
// list as it was and continue in a new record.
TEST_F(TrailRendererTest, APointListAJobHoldsIsCopiedBeforeTheTrailWrites)
{
    TrailRenderer* trail = MakeTrail(Vector3f(0, 0, 0));
    trail->AddPoint(Vector3f(1, 0, 0));
    SharedTrailPoints* jobs = trail->GetPointsRecord();
    // Without this reference the trail would be the sole holder and could write in place, and the
    // pointer comparison below would fail.
    jobs->AddRef();
    trail->AddPoint(Vector3f(2, 0, 0));
    EXPECT_NE(jobs, trail->GetPointsRecord());
    // The job still sees its single point, while the trail's own record already has both.
    EXPECT_EQ(1u, jobs->points.size());
    EXPECT_EQ(2, trail->GetPointCount());
    // Gives back the reference taken above; the old record has no other holder once the trail has
    // moved to its copy.
    jobs->Release();
}

// One move must reach both trails on the object, not just the one a component query returns. The
// same points then serve to check the bounds and that a disabled trail ignores moves.
TEST_F(TrailRendererTest, MovesAreRecordedForEveryTrailOfTheObjectAndBoundTheTrail)
{
    TrailRenderer* first = MakeTrail(Vector3f(10, 0, 0), 2);
    GameObject& go = *first->GetGameObjectPtr();
    std::vector<TrailRenderer*> trails;
    for (size_t i = 0; i < go.GetComponentCount(); ++i)
        if (go.GetComponentAtIndex(i).Is<TrailRenderer>())
            trails.push_back(static_cast<TrailRenderer*>(&go.GetComponentAtIndex(i)));
    ASSERT_EQ(2u, trails.size());
    for (TrailRenderer* trail : trails)
    {
        // The second trail has not been reset yet. A width of 2 makes the widening of the bounds a
        // whole unit on each side.
        trail->Reset();
        trail->GetWritableParameters().widthMultiplier = 2.0f;
    }

    // An empty trail at (10, 0, 0): the box from the origin to its position, widened by half the width.
    const AABB empty = first->GetWorldAABB();
    EXPECT_EQ(Vector3f(5, 0, 0), empty.GetCenter());
    // The box spans x from 0 to 10, a half size of 5, and half the width adds 1 on each axis: 6,
    // 1, 1.
    EXPECT_EQ(Vector3f(6, 1, 1), empty.GetExtent());

    for (int i = 1; i <= 3; ++i)
    {
        // The updater runs after each move, so each position becomes its own point. The steps of 1
        // are well above the default minimum distance of 0.1.
        TransformOf(go).SetPosition(Vector3f(10, float(i), 0));
        if (RendererTypeUpdater* updater = GetRendererTypeUpdater())
            updater->UpdateAll(GetSceneRendererRegistry());
    }
    for (TrailRenderer* trail : trails)
        EXPECT_EQ((std::vector<Vector3f>{Vector3f(10, 1, 0), Vector3f(10, 2, 0), Vector3f(10, 3, 0)}), Points(*trail));
    // The transform info is the first trail's.
    const AABB bounds = first->GetWorldAABB();
    // The points run from y = 1 to y = 3 at x = 10, so the centre is at y = 2. The half size there
    // is 1 plus half the width, 2, and on the other axes just the half width, 1.
    EXPECT_EQ(Vector3f(10, 2, 0), bounds.GetCenter());
    EXPECT_EQ(Vector3f(1, 2, 1), bounds.GetExtent());

    // Out of the scene nothing is recorded.
    for (TrailRenderer* trail : trails)
        trail->SetEnabled(false);
    // A move of 10 units would easily pass the distance check, so an unchanged count shows that
    // the disabled trail was not offered it.
    TransformOf(go).SetPosition(Vector3f(20, 0, 0));
    GetRendererTypeUpdater()->UpdateAll(GetSceneRendererRegistry());
    EXPECT_EQ(3, trails[0]->GetPointCount());
}

// Destruction needs autodestruct, a trail that was once alive, no points left, a pass called with
// true, and play mode. The loop runs the same steps outside and inside play mode and expects the
// object to go in the second case alone.
TEST_F(TrailRendererTest, AnEmptiedTrailDestroysItsObjectOnlyFromAPreparationWhilePlaying)
{
    const bool wasPlaying = IsPlayModeActive();
    DelayedCallManager* calls = Object::Produce<DelayedCallManager>();
    // The manager in the table is kept and put back at the end. A private one lets the test run
    // queued calls exactly when it wants to, without touching calls queued elsewhere.
    GameManager* previousCalls = GetManagerFromTableUnchecked(ManagerContext::kDelayedCallManager);
    SetManagerInTable(ManagerContext::kDelayedCallManager, calls);
    for (bool playing : {false, true})
    {
        SetPlayModeActive(playing);
        TrailRenderer* trail = MakeTrail(Vector3f(0, 0, 0));
        trail->SetAutodestruct(true);
        trail->SetTime(0.5f);
        trail->AddPoint(Vector3f(0, 0, 0));
        // The point is still fresh, so this pass removes nothing but marks the trail as alive.
        // Without it the trail would count as one that never had a point.
        trail->RemoveExpiredPoints(true);
        ASSERT_TRUE(trail->HasBeenAlive());
        AdvanceGameTime(1.0);
        // The ID is taken while the object exists, since neither the object nor the trail may be
        // touched after a destruction. Looking the ID up gives null once it is gone.
        const int32_t id = trail->GetGameObjectPtr()->GetInstanceID();
        // From the transform path an emptied trail is never destroyed.
        trail->RemoveExpiredPoints(false);
        // Queued calls run here, so a destruction wrongly requested by the pass above would show
        // in the next line.
        GetDelayedCallManager()->Update(kDynamicDelayedCallsPass);
        ASSERT_NE(nullptr, Object::IDToPointer(id));
        trail->RemoveExpiredPoints(true);
        GetDelayedCallManager()->Update(kDynamicDelayedCallsPass);
        EXPECT_EQ(playing, Object::IDToPointer(id) == nullptr) << playing;
        // The object has just been destroyed; leaving it in the list would make teardown destroy
        // it again. The object from the pass outside play mode stays listed.
        if (playing)
            m_Objects.pop_back();
    }
    SetPlayModeActive(wasPlaying);
    // The old manager returns to the table before the private one is deleted, so the table does
    // not point at a deleted object.
    SetManagerInTable(ManagerContext::kDelayedCallManager, previousCalls);
    Object::Delete(calls);
}

// A trail stored with autodestruct off is read back into itself, and the read clears the alive
// mark.
TEST_F(TrailRendererTest, LoadingWithoutAutodestructForgetsThatTheTrailWasAlive)
{
    TrailRenderer* trail = MakeTrail(Vector3f(0, 0, 0));
    trail->AddPoint(Vector3f(0, 0, 0));
    // The point is well within the default five seconds, so it stays and the pass sets the mark
    // the read is expected to clear.
    trail->RemoveExpiredPoints(false);
    ASSERT_TRUE(trail->HasBeenAlive());
    ASSERT_TRUE(SettingsTransfer::Read(SettingsTransfer::Write(*trail), *trail));
    EXPECT_FALSE(trail->HasBeenAlive());
}

// Binds the width multiplier by its property path, reads and sets it through the binding, and
// checks that setting it respects a record a job holds.
TEST_F(TrailRendererTest, AnimationDrivesTheWidthMultiplierThroughACopy)
{
    IAnimation* previous = GetAnimationInterface();
    // Unregistering comes before the interface is swapped, so it goes to the interface that had
    // the binding. The closing lines undo the steps in reverse order.
    TrailRenderer::UnregisterTrailWidthAnimationBinding();
    RecordingAnimation animation;
    SetAnimationInterface(&animation);
    TrailRenderer::RegisterTrailWidthAnimationBinding();
    ASSERT_EQ(1u, animation.registered.size());
    EXPECT_EQ(30, animation.registered[0].kind);
    EXPECT_EQ(TrailRenderer::GetTypeStatic(), animation.registered[0].type);
    IAnimationBinding& binding = *animation.registered[0].binding;

    TrailRenderer* trail = MakeTrail(Vector3f(0, 0, 0));
    CurveBinding curve;
    // The binding is matched by the serialized path of the field, so renaming that field in the
    // stored form would break existing animation curves.
    ASSERT_TRUE(binding.GenerateBinding("m_Parameters.widthMultiplier", false, curve));
    BoundValue bound;
    ASSERT_NE(nullptr, binding.BindValue(*trail, curve, bound));
    EXPECT_FLOAT_EQ(1.0f, binding.GetFloatValue(bound));
    LineParameters* jobs = trail->GetParametersRecord();
    jobs->AddRef();
    // The job's reference makes the record shared, so setting 3 has to go through a copy: the
    // trail shows 3 and the job still 1.
    binding.SetFloatValue(bound, 3.0f);
    EXPECT_FLOAT_EQ(3.0f, trail->GetParameters().widthMultiplier);
    EXPECT_FLOAT_EQ(1.0f, jobs->widthMultiplier);
    jobs->Release();

    TrailRenderer::UnregisterTrailWidthAnimationBinding();
    // The number removed must be the one registered above, or the binding would stay behind in the
    // interface.
    EXPECT_EQ((std::vector<int32_t>{30}), animation.unregistered);
    SetAnimationInterface(previous);
    TrailRenderer::RegisterTrailWidthAnimationBinding();
}
} // namespace trail_renderer_tests

namespace trail_renderer_tests
{
// A line of n points has 2n vertices. Each inner point adds 2 per corner vertex, and caps, when
// there are any, add 8 plus 4 per cap vertex. Fewer than two line points give nothing, and
// negative settings count as 0.
TEST(TrailGeometryTest, VertexCountsForCornersAndCapsMatchWhatTheBuilderWrites)
{
    struct Case
    {
        int32_t livePoints, corners, caps;
        uint32_t expected;
    };
    // Ten live points make 11 line points: 22 vertices, plus 9 inner points times 4 for two corner
    // vertices, 58. One live point has two line points and no inner one, so corners add nothing;
    // two cap vertices give 4 + 8 + 8 = 20.
    const Case cases[] = {
        {1, 0, 0, 4},    {1, 3, 0, 4},    {1, 0, 2, 20},         {10, 2, 0, 58},
        {10, -4, 0, 22}, {10, 0, -1, 22}, {3, 1, 1, 8 + 4 + 12}, {0, 5, 5, 0},
    };
    // A reference-counted record, so it is given up with Release at the end and not deleted
    // directly.
    LineParameters* parameters = VIREL_NEW(LineParameters, kMemRenderer)(kMemRenderer);
    for (const Case& c : cases)
    {
        parameters->numCornerVertices = c.corners;
        parameters->numCapVertices = c.caps;
        // The object's current position is drawn as an extra point in front of the recorded ones.
        // Without live points there is no line, and the single point passed for that case must
        // give 0.
        const int32_t linePoints = c.livePoints == 0 ? 1 : c.livePoints + 1;
        // The trail's count and the builder's are compared with the same expected value, because
        // space counted by one and filled by the other has to match for each setting.
        EXPECT_EQ(c.expected, TrailRenderer::GetVertexCount(*parameters, linePoints))
            << c.livePoints << " " << c.corners << " " << c.caps;
        EXPECT_EQ(size_t(c.expected), GetLineVertexCount(*parameters, linePoints))
            << "the builder: " << c.livePoints << " " << c.corners << " " << c.caps;
    }
    parameters->Release();
}

// Adds a recording device and a node queue to the trail fixture, with helpers for the steps of a
// frame: put a trail in the scene, prepare geometry and nodes, draw. Prepare has to run before
// DrawNodes, which walks whatever nodes the queue holds.
class TrailGeometryNodeTest : public TrailRendererTest
{
protected:
    void SetUp() override
    {
        TrailRendererTest::SetUp();
        m_Device.Install();
        // The device's own geometry jobs (ScheduleDynamicVBOGeometryJobs) and chunk work run.
        for (int slot : {76, 80, 81, 82})
            m_Device.SetPassThrough(slot, true);
        GetGraphicsCaps().supportedVertexChannels = 0xFFu;
    }
    void TearDown() override
    {
        // The queue lets its nodes go while the trails and the device they came from still exist;
        // the device is uninstalled last.
        m_Queue.Release();
        TrailRendererTest::TearDown();
        m_Device.Uninstall();
    }

    // A trail in the scene with one material slot and the points given.
    TrailRenderer* SceneTrail(const std::vector<Vector3f>& points, const Vector3f& head)
    {
        TrailRenderer* trail = MakeTrail(head);
        trail->SetMaterialCount(1);
        // Accepts closely spaced points as well, so the number recorded matches the list given,
        // apart from a position that repeats the one before it.
        trail->SetMinVertexDistance(0.0f);
        for (const Vector3f& p : points)
            trail->AddPoint(p);
        // The points were added directly and not by a move, so their bounds are brought up to date
        // by hand, with the head included.
        trail->UpdatePointBounds(head);
        trail->EnsureTransformDataUpdated();
        // EXPECT and not ASSERT: the fatal macros return without a value, which a function
        // returning a pointer does not allow.
        EXPECT_TRUE(trail->IsInScene());
        return trail;
    }

    // Culling's per-type preparation for the trails, then their nodes as culling would make them.
    void Prepare(const std::vector<TrailRenderer*>& trails, const Matrix4x4f& worldToCamera)
    {
        m_Handles.clear();
        std::vector<BaseRenderer*> visible;
        for (TrailRenderer* trail : trails)
        {
            // The handles and the renderers are gathered in the same order, so node i belongs to
            // the i-th trail, less those that get no node.
            m_Handles.push_back(trail->GetSceneHandle());
            visible.push_back(trail);
        }
        // A local copy, because the preparation takes a pointer to a matrix it may write.
        Matrix4x4f view = worldToCamera;
        // Geometry comes before the nodes: it expires points and assigns each trail its chunk and
        // vertex offset, which the node callbacks then read.
        TrailRenderer::PrepareGeometry(visible.data(), int(visible.size()), nullptr, &view);
        SceneRendererRegistry& registry = GetSceneRendererRegistry();
        // One source is filled in and the remaining entries are zero-initialized, so they
        // contribute no renderers.
        IndexList lists[kRenderNodeSourceCount] = {IndexList{m_Handles.data(), uint32_t(m_Handles.size())}};
        RenderNodeSource sources[kRenderNodeSourceCount] = {
            RenderNodeSource{&registry.GetNode(0), registry.GetBounds()}};
        PrepareRenderNodesNow(m_Queue, lists, sources, nullptr, 0);
    }

    // Every node drawn alone; the positions of the vertices each drew.
    std::vector<std::vector<Vector3f>> DrawNodes()
    {
        std::vector<std::vector<Vector3f>> drawn;
        for (size_t i = 0; i < m_Queue.GetNodeArraySize(); ++i)
        {
            const RenderNode& node = m_Queue.GetNode(i);
            // The count before the callback proves that it made exactly one draw, so the last
            // record read below belongs to this node and not to an earlier one.
            const size_t before = m_Device.VBO().drawn.size();
            node.renderCallback(node, 0, 0xDu);
            EXPECT_EQ(before + 1, m_Device.VBO().drawn.size());
            const MemoryDynamicVBO::Drawn& d = m_Device.VBO().drawn.back();
            EXPECT_EQ(1u, d.ranges.size());
            std::vector<Vector3f> positions;
            for (const GfxDrawRange& range : d.ranges)
            {
                EXPECT_EQ(kPrimitiveTriangleStrip, range.topology);
                for (uint32_t v = 0; v < range.vertexCount; ++v)
                {
                    Vector3f p;
                    // The position sits at the start of a vertex in both the plain and the lit
                    // layout, so stepping by the recorded stride is enough. The bytes are copied
                    // because the buffer gives no alignment for a vector.
                    std::memcpy(&p, d.vertices.data() + size_t(range.firstVertex + v) * d.stride, sizeof(p));
                    positions.push_back(p);
                }
            }
            drawn.push_back(positions);
        }
        return drawn;
    }

    DrawingRecordingDevice m_Device;
    RenderNodeQueue m_Queue{kMemTempJobAlloc};
    // Storage for the handles that the index list points into; it must not change while nodes are
    // being prepared from that list.
    std::vector<int32_t> m_Handles;
};

// Two trails with different vertex sizes and one without points are prepared together. The first
// two must land in one chunk, each at an offset its own stride divides, and the third must be left
// out.
TEST_F(TrailGeometryNodeTest, TrailsShareOneChunkEachAtAMultipleOfItsStride)
{
    // In front of the camera at the origin, which looks down -z.
    TrailRenderer* plain = SceneTrail({Vector3f(-1, 0, -5), Vector3f(-1, 1, -5)}, Vector3f(-1, 2, -5));
    TrailRenderer* lit = SceneTrail({Vector3f(1, 0, -5)}, Vector3f(1, 1, -5));
    // Lighting data makes the vertex larger, 52 bytes against 24, which is what makes the
    // alignment of the second offset matter.
    lit->GetWritableParameters().generateLightingData = true;
    TrailRenderer* empty = MakeTrail(Vector3f(0, 0, 0));
    empty->SetMaterialCount(1);
    empty->EnsureTransformDataUpdated();
    Prepare({plain, lit, empty}, Matrix4x4f::identity);

    EXPECT_EQ(0, plain->GetFirstVertexOffset());
    EXPECT_FALSE(plain->HasLightingData());
    EXPECT_TRUE(lit->HasLightingData());
    // Three line points, 6 vertices of 24 bytes: 144, rounded up to a multiple of 52.
    EXPECT_EQ(156, lit->GetFirstVertexOffset());
    EXPECT_EQ(plain->GetDrawChunk().chunkIndex, lit->GetDrawChunk().chunkIndex);
    // All bits set marks a trail that has no chunk, so two unprepared trails would pass the
    // equality above; this line rules that out.
    EXPECT_NE(~0u, plain->GetDrawChunk().chunkIndex);

    // The empty trail gets no node; the others draw their strips with an identity world matrix.
    ASSERT_EQ(2u, m_Queue.GetNodeArraySize());
    const std::vector<std::vector<Vector3f>> drawn = DrawNodes();
    ASSERT_EQ(2u, drawn.size());
    // Two points and the head give 3 * 2 = 6 vertices; one point and the head give 4.
    EXPECT_EQ(6u, drawn[0].size());
    EXPECT_EQ(4u, drawn[1].size());
    // The strip's vertices are already in world space, so any other matrix would move them a
    // second time.
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(Matrix4x4f::identity.m_Data[i], m_Device.GetWorldMatrix().m_Data[i]) << i;
    // The head comes first: the strip starts at the Transform's position.
    EXPECT_NEAR(2.0f, drawn[0][0].y, 1e-4f);
    // The last vertex belongs to the oldest point, at y = 0.
    EXPECT_NEAR(0.0f, drawn[0].back().y, 1e-4f);
}

// With alignment 1 the ribbon's width lies in the Transform's plane wherever the camera is, which
// a view along the line itself brings out.
TEST_F(TrailGeometryNodeTest, ATrailAlignedToItsTransformLiesInTheTransformsPlane)
{
    // Points along x in the Transform's X-Y plane (z = 0), a camera looking along x.
    TrailRenderer* trail = SceneTrail({Vector3f(0, 0, 0), Vector3f(1, 0, 0)}, Vector3f(2, 0, 0));
    trail->GetWritableParameters().alignment = 1;
    trail->GetWritableParameters().widthMultiplier = 0.5f;
    // The columns send world x to view z and world z to view -x. The line then runs along the
    // viewing direction and the plane z = 0 is seen edge-on, so a ribbon turned towards this
    // camera would not give the same vertices.
    Matrix4x4f lookAlongX;
    lookAlongX.SetColumn(0, Vector4f(0, 0, 1, 0));
    lookAlongX.SetColumn(1, Vector4f(0, 1, 0, 0));
    lookAlongX.SetColumn(2, Vector4f(-1, 0, 0, 0));
    lookAlongX.SetColumn(3, Vector4f(0, 0, 0, 1));
    Prepare({trail}, lookAlongX);
    const std::vector<std::vector<Vector3f>> drawn = DrawNodes();
    ASSERT_EQ(1u, drawn.size());
    ASSERT_EQ(6u, drawn[0].size());
    // Collects the largest distance from the line in y. Checking z alone would also pass for a
    // ribbon of no width.
    float spread = 0.0f;
    for (const Vector3f& p : drawn[0])
    {
        EXPECT_NEAR(0.0f, p.z, 1e-4f);
        spread = std::max(spread, std::fabs(p.y));
    }
    EXPECT_NEAR(0.25f, spread, 1e-3f) << "half the width across the line, in the plane";
}

// The points are live when the trail enters the scene and expire inside the preparation itself,
// which must then schedule nothing for them.
TEST_F(TrailGeometryNodeTest, ATrailWhosePointsAllExpireGetsNoJobAndNoNode)
{
    TrailRenderer* trail = SceneTrail({Vector3f(0, 0, 0)}, Vector3f(1, 0, 0));
    trail->SetTime(0.5f);
    AdvanceGameTime(1.0);
    // Taken before the preparation and compared after it: a geometry job would hold its own
    // reference to the points and raise the count.
    const size_t records = trail->GetPointsRecord()->GetRefCount();
    Prepare({trail}, Matrix4x4f::identity);
    EXPECT_EQ(0, trail->GetPointCount());
    EXPECT_EQ(0u, m_Queue.GetNodeArraySize());
    EXPECT_EQ(records, size_t(trail->GetPointsRecord()->GetRefCount())) << "no job holds the points";
}
// What a per-type list entry was handed.
struct TypeListCall
{
    std::vector<BaseRenderer*> renderers;
    Matrix4x4f worldToCamera;
    // Just whether parameters came along; the pointer itself is not kept, since it may not outlive
    // the call.
    bool hadParameters = false;
};
// The list and the matrix are copied during the call, so the test can examine them afterwards. The
// matrix is dereferenced unconditionally and has to be passed.
void RecordTypeListCall(void* userData, void* list, int count, void* parameters, void* worldToCamera)
{
    TypeListCall& call = *static_cast<TypeListCall*>(userData);
    call.renderers.assign(static_cast<BaseRenderer**>(list), static_cast<BaseRenderer**>(list) + count);
    call.worldToCamera = *static_cast<const Matrix4x4f*>(worldToCamera);
    call.hadParameters = parameters != nullptr;
}
// Kept at file scope because the camera hook is a plain function without a user data argument
// through which a view could be handed in.
Matrix4x4f s_HookView;
// Returning true reports that a camera is being rendered and that the matrix has been filled in.
bool CameraRendering(SceneCullingParameters&, Matrix4x4f& worldToCamera)
{
    worldToCamera = s_HookView;
    return true;
}

// A trail drawn outside culling: its type's per-camera list runs for it alone, with the camera
// being rendered (the identity without one), and its own node is the one the callbacks build.
TEST_F(TrailGeometryNodeTest, ATrailDrawnAloneIsPreparedThroughItsTypeListAndFillsItsOwnNode)
{
    TrailRenderer* trail = SceneTrail({Vector3f(0, 0, -5), Vector3f(0, 1, -5)}, Vector3f(0, 2, -5));
    trail->GetWritableParameters().numCapVertices = 1;
    TypeListCall call;
    // The recorder joins the list for the trail's renderer type, next to what is already
    // registered there, so the trail's own geometry preparation still runs.
    CallbackArray4<void*, int, void*, void*>& list = GetGlobalCallbackTable().rendererTypeCulling[6];
    list.Register(&RecordTypeListCall, &call);
    // Read before the callbacks so that the chunk found afterwards can be put down to them and not
    // to earlier preparation.
    const bool preparedBefore = trail->GetDrawChunk().chunkIndex != ~0u;
    // No camera hook is active yet, so the list is expected to receive the identity view.
    trail->InvokeRendererTypeCallbacks();
    EXPECT_EQ(std::vector<BaseRenderer*>{trail}, call.renderers);
    EXPECT_TRUE(call.hadParameters);
    EXPECT_EQ(0, std::memcmp(&Matrix4x4f::identity, &call.worldToCamera, sizeof(Matrix4x4f))) << "no camera";
    EXPECT_FALSE(preparedBefore);
    EXPECT_NE(~0u, trail->GetDrawChunk().chunkIndex) << "the trail's geometry list ran too";

    s_HookView = Matrix4x4f::identity;
    // An offset of -3 along z tells this view apart from the identity used when there is no
    // camera.
    s_HookView.SetColumn(3, Vector4f(0, 0, -3, 1));
    {
        static const RendererTypeCameraHooks kRendering = {&CameraRendering};
        // The hooks are in force to the end of this block and the earlier record then returns, so
        // the rest of the test is not affected.
        ScopedHookRecord rendering(&GetRendererTypeCameraHooks, &SetRendererTypeCameraHooks, &kRendering);
        trail->InvokeRendererTypeCallbacks();
    }
    // The list holds the address of a local variable, so the entry has to go before the test
    // returns.
    list.Unregister(&RecordTypeListCall, &call);
    EXPECT_EQ(0, std::memcmp(&s_HookView, &call.worldToCamera, sizeof(Matrix4x4f))) << "the camera's view";

    // The node alone against the callbacks' node of the same preparation.
    RenderNodeQueue single(kMemTempJobAlloc);
    // FillRenderNode writes into a node that must already exist, so the queue is given its one
    // slot before the address is taken.
    ASSERT_TRUE(single.ResizeNodes(1));
    PageScratchBuffer scratch(single.GetAllocator());
    RenderNodeFillArgs args;
    args.nodes = &single.GetNode(0);
    args.scratch = &scratch;
    // 0 means the node was filled, while -1 below means that none was made.
    ASSERT_EQ(0, trail->FillRenderNode(args));
    // The trail is prepared again by itself with the same view, so it takes the same place in its
    // chunk and the two nodes can be compared field by field, first vertex included.
    Prepare({trail}, s_HookView);
    ASSERT_EQ(1u, m_Queue.GetNodeArraySize());
    const RenderNode& alone = single.GetNode(0);
    const RenderNode& culled = m_Queue.GetNode(0);
    EXPECT_EQ(1u, alone.customDataCount);
    EXPECT_EQ(culled.customDataCount, alone.customDataCount);
    EXPECT_EQ(culled.renderCallback, alone.renderCallback);
    EXPECT_EQ(culled.batchDrawCallback, alone.batchDrawCallback);
    EXPECT_EQ(0xCu, alone.drawFlags);
    const DynamicGeometryNodeData& a = *static_cast<const DynamicGeometryNodeData*>(alone.customData);
    const DynamicGeometryNodeData& c = *static_cast<const DynamicGeometryNodeData*>(culled.customData);
    // Three line points and one cap vertex: 6 + 4 + 8.
    EXPECT_EQ(18u, a.vertexCount);
    EXPECT_EQ(c.vertexCount, a.vertexCount);
    EXPECT_EQ(c.firstVertex, a.firstVertex);
    EXPECT_EQ(c.litFormat, a.litFormat);
    // A node filled by hand is also released by hand. The slot remains, and the calls below can
    // pass it again because they are expected to refuse.
    ReleaseRenderNode(single.GetNode(0));

    // No live point, no node; no scratch, no node.
    TrailRenderer* empty = MakeTrail(Vector3f(0, 0, 0));
    empty->SetMaterialCount(1);
    EXPECT_EQ(-1, empty->FillRenderNode(args));
    RenderNodeFillArgs noScratch = args;
    // This trail has live points and was filled successfully before, so the missing scratch buffer
    // is the one reason left for the refusal.
    noScratch.scratch = nullptr;
    EXPECT_EQ(-1, trail->FillRenderNode(noScratch));
}
} // namespace trail_renderer_tests
