// Culling groups made natively, as the script side would fill them: registration and the list's
// swap on removal, the states of each mode (visibility against planes, distance bands, the
// out-of-range rule), the two dispatch batches, groups of other cameras losing visibility
// without being told, and the job split agreeing with the plain loop over many spheres.

#include "Runtime/Camera/CullingGroup.h"
#include "Runtime/Core/Allocator/Allocation.h"
#include "Runtime/Core/Jobs/JobSystem.h"
#include "Runtime/Core/Math/Plane.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace culling_group_test
{
struct Dispatched
{
    CullingGroup* group;
    std::vector<std::string> changes;
};
std::vector<Dispatched> g_Dispatched;

void RecordEvents(CullingGroup& group, const CullingGroupStateChange* changes, int32_t count)
{
    Dispatched batch{&group, {}};
    for (int32_t i = 0; i < count; ++i)
        batch.changes.push_back(std::to_string(changes[i].index) + ":" + std::to_string(changes[i].previous) + ">" +
                                std::to_string(changes[i].current));
    g_Dispatched.push_back(batch);
}

// The half-space x > 0 as the only culling plane.
const Plane kRightHalf[1] = {Plane(Vector3f(1, 0, 0), 0.0f)};

class CullingGroupTest : public testing::Test
{
protected:
    void SetUp() override
    {
        m_OwnList = CullingGroupList::Get() == nullptr;
        if (m_OwnList)
            CullingGroupList::Create();
        m_OwnScheduler =
            GetJobScheduler() == nullptr && CreateJobScheduler("Virel Job System", "Worker Thread", 2) != nullptr;
        g_Dispatched.clear();
        SetCullingGroupEventSink(&RecordEvents);
    }
    void TearDown() override
    {
        SetCullingGroupEventSink(nullptr);
        m_Groups.clear();
        if (m_OwnScheduler)
            DestroyJobScheduler();
        if (m_OwnList)
            CullingGroupList::Destroy();
    }
    CullingGroup& MakeGroup(int32_t camera, const std::vector<CullingGroupSphere>& spheres)
    {
        m_Groups.emplace_back(new CullingGroup());
        CullingGroup& group = *m_Groups.back();
        group.SetTargetCamera(camera);
        group.SetSpheres(spheres.data(), int32_t(spheres.size()));
        group.SetRegistered(true);
        return group;
    }

    std::vector<std::unique_ptr<CullingGroup>> m_Groups;
    bool m_OwnList = false;
    bool m_OwnScheduler = false;
};

TEST_F(CullingGroupTest, UnregisteringMovesTheLastGroupIntoTheFreedSlot)
{
    const size_t before = CullingGroupList::Get()->size();
    CullingGroup& a = MakeGroup(1, {});
    CullingGroup& b = MakeGroup(1, {});
    CullingGroup& c = MakeGroup(1, {});
    EXPECT_EQ(int32_t(before) + 2, c.GetListIndex());
    a.SetRegistered(false);
    EXPECT_EQ(-1, a.GetListIndex());
    EXPECT_EQ(int32_t(before), c.GetListIndex());
    EXPECT_EQ(&c, (*CullingGroupList::Get())[before]);
    a.SetRegistered(false);
    b.SetRegistered(true);
    EXPECT_EQ(before + 2, CullingGroupList::Get()->size()) << "calls that change nothing do nothing";
    m_Groups.clear();
    EXPECT_EQ(before, CullingGroupList::Get()->size()) << "a destroyed group leaves the list";
}

TEST_F(CullingGroupTest, EachModeWritesItsPartOfTheStates)
{
    const CullingGroupSphere spheres[4] = {{Vector3f(3, 0, 0), 0.5f},     // visible, beyond the first band
                                           {Vector3f(-2, 0, 0), 0.5f},    // outside the plane
                                           {Vector3f(-0.2f, 0, 0), 0.5f}, // crosses the plane
                                           {Vector3f(20, 0, 0), 1.0f}};   // beyond the last band
    const float bands[3] = {4.0f, 25.0f, 100.0f};
    struct Case
    {
        const char* name;
        int32_t mode;
        bool keepOutOfRange;
        uint8_t expected[4];
    } const cases[] = {
        {"visibility", kCullingGroupVisibility, true, {0x85, 0x05, 0x85, 0x85}},
        {"bands", kCullingGroupBands, true, {1, 0, 0, 3}},
        {"both", kCullingGroupBandsAndVisibility, true, {0x81, 0x00, 0x80, 0x83}},
        {"both, out of range invisible", kCullingGroupBandsAndVisibility, false, {0x81, 0x00, 0x80, 0x03}},
        {"cleared", kCullingGroupClearVisibility, true, {0x05, 0x05, 0x05, 0x05}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        uint8_t states[4] = {0x85, 0x85, 0x85, 0x85};
        CullingGroupJobRecord record = {spheres,          states,  c.mode, Vector3f(0, 0, 0), bands, 3,
                                        c.keepOutOfRange, nullptr, nullptr};
        UpdateCullingGroupRange(record, 0, 4, kRightHalf, 1);
        for (int i = 0; i < 4; ++i)
            EXPECT_EQ(c.expected[i], states[i]) << "sphere " << i;
    }
}

TEST_F(CullingGroupTest, VisibleChangesComeFirstAndEachChangeOnce)
{
    CullingGroup& group = MakeGroup(7, {{Vector3f(2, 0, 0), 0.5f}, {Vector3f(-2, 0, 0), 0.5f}});
    CullingGroupList::CullAndDispatch(7, kRightHalf, 1);
    ASSERT_EQ(1u, g_Dispatched.size()) << "only the sphere that became visible changed";
    EXPECT_EQ((std::vector<std::string>{"0:0>128"}), g_Dispatched[0].changes);

    // Seen from the other side: one becomes visible, the other invisible.
    g_Dispatched.clear();
    const Plane leftHalf[1] = {Plane(Vector3f(-1, 0, 0), 0.0f)};
    CullingGroupList::CullAndDispatch(7, leftHalf, 1);
    ASSERT_EQ(2u, g_Dispatched.size());
    EXPECT_EQ((std::vector<std::string>{"1:0>128"}), g_Dispatched[0].changes);
    EXPECT_EQ((std::vector<std::string>{"0:128>0"}), g_Dispatched[1].changes);
    EXPECT_EQ(group.GetState(1), group.GetPreviousState(1));

    g_Dispatched.clear();
    CullingGroupList::CullAndDispatch(7, leftHalf, 1);
    EXPECT_TRUE(g_Dispatched.empty()) << "nothing changed";
}

TEST_F(CullingGroupTest, GroupsOfOtherCamerasLoseVisibilityAndAreNotTold)
{
    CullingGroup& mine = MakeGroup(1, {{Vector3f(2, 0, 0), 0.5f}});
    CullingGroup& other = MakeGroup(2, {{Vector3f(2, 0, 0), 0.5f}});
    CullingGroupList::CullAndDispatch(2, kRightHalf, 1);
    EXPECT_EQ(CullingGroup::kVisibleBit, other.GetState(0));
    g_Dispatched.clear();
    CullingGroupList::CullAndDispatch(1, kRightHalf, 1);
    EXPECT_EQ(0, other.GetState(0)) << "another camera's cull clears the visible bit";
    EXPECT_EQ(CullingGroup::kVisibleBit, other.GetPreviousState(0)) << "and does not dispatch it";
    ASSERT_EQ(1u, g_Dispatched.size());
    EXPECT_EQ(&mine, g_Dispatched[0].group);
}

TEST(CullingGroupJobs, TheJobCountFollowsWorkersAndSpheres)
{
    struct Case
    {
        int32_t spheres, workers, jobs;
    } const cases[] = {
        {1000000, 0, 1},  // no workers: the calling thread
        {16384, 4, 1},    // what one job holds stays on the calling thread
        {16385, 4, 2},    // one job per 16 384 spheres
        {40000, 4, 3},    //
        {100000, 2, 6},   // twice the workers plus two
        {1000000, 12, 16} // at most 16
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.jobs, CullingGroupList::ComputeJobCount(c.spheres, c.workers))
            << c.spheres << " spheres, " << c.workers << " workers";
}

TEST_F(CullingGroupTest, TheJobsGiveWhatThePlainLoopGives)
{
    // Enough spheres for three jobs on two workers, in groups whose sizes are no multiple of the
    // chunks or of the vector width; the box's faces pass through sphere edges.
    const float bands[2] = {9.0f, 400.0f};
    // More limits than a band can count: the band stops at 127, which is not out of range.
    std::vector<float> manyBands;
    for (int k = 0; k < 130; ++k)
        manyBands.push_back(float(k));
    const Plane box[6] = {Plane(Vector3f(1, 0, 0), 30.0f),  Plane(Vector3f(-1, 0, 0), 30.0f),
                          Plane(Vector3f(0, 1, 0), -2.0f),  Plane(Vector3f(0, -1, 0), 10.0f),
                          Plane(Vector3f(0, 0, 1), 12.25f), Plane(Vector3f(0, 0, -1), 12.75f)};
    const int sizes[4] = {10007, 9999, 10001, 10003};
    std::vector<std::vector<CullingGroupSphere>> sets(4);
    int n = 0;
    for (size_t g = 0; g < sets.size(); ++g)
        for (int i = 0; i < sizes[g]; ++i, ++n)
            sets[g].push_back(
                {Vector3f(float(n % 97) - 48.0f, float(n % 13), float(n % 31) - 15.0f), 0.25f + float(n % 5) * 0.5f});
    // Group 0 counts many limits and hides what is out of range, group 1 has no bands, group 2
    // keeps out-of-range spheres visible, group 3 belongs to another camera.
    for (size_t g = 0; g < sets.size(); ++g)
    {
        CullingGroup& group = MakeGroup(g == 3 ? 5 : 3, sets[g]);
        if (g == 0)
            group.SetBandDistances(manyBands.data(), int32_t(manyBands.size()));
        else if (g != 1)
            group.SetBandDistances(bands, 2);
        group.SetKeepOutOfRangeVisible(g == 2);
        group.SetReferencePoint(Vector3f(1, 2, 3));
    }
    // Band bits left from bands the group no longer has, which visibility alone keeps.
    for (int i = 0; i < sizes[1]; ++i)
        m_Groups[1]->GetStates()[i] = uint8_t(i * 37);
    ASSERT_EQ(3, CullingGroupList::ComputeJobCount(n, GetJobWorkerCount()));
    for (const Plane* planes : {kRightHalf, box})
    {
        const int32_t planeCount = planes == box ? 6 : 1;
        SCOPED_TRACE(planeCount);
        std::vector<std::vector<uint8_t>> before;
        for (size_t g = 0; g < sets.size(); ++g)
            before.emplace_back(m_Groups[g]->GetStates(), m_Groups[g]->GetStates() + sizes[g]);
        CullingGroupList::CullGroups(3, planes, planeCount);
        for (size_t g = 0; g < sets.size(); ++g)
        {
            SCOPED_TRACE(g);
            const CullingGroup& group = *m_Groups[g];
            std::vector<uint8_t> expected = before[g];
            const int32_t mode =
                g == 3 ? kCullingGroupBands : (g == 1 ? kCullingGroupVisibility : kCullingGroupBandsAndVisibility);
            CullingGroupJobRecord record = {sets[g].data(),
                                            expected.data(),
                                            mode,
                                            Vector3f(1, 2, 3),
                                            group.GetBandDistances(),
                                            group.GetBandCount(),
                                            g == 2 || g == 1,
                                            nullptr,
                                            nullptr};
            UpdateCullingGroupRange(record, 0, int32_t(expected.size()), planes, planeCount);
            int mismatches = 0, visible = 0;
            for (size_t i = 0; i < expected.size(); ++i)
            {
                mismatches += group.GetState(int32_t(i)) != expected[i] ? 1 : 0;
                visible += (expected[i] & CullingGroup::kVisibleBit) != 0 ? 1 : 0;
            }
            EXPECT_EQ(0, mismatches);
            if (g != 3)
            {
                EXPECT_GT(visible, 0) << "some spheres are visible";
            }
        }
    }
}

// An occlusion module's answer: the spheres above the ground it was handed are visible.
bool AboveTheGround(const void* occlusionData, const CullingGroupSphere& sphere)
{
    return sphere.position.y > *static_cast<const float*>(occlusionData);
}

TEST_F(CullingGroupTest, ACullWithOcclusionDataTakesTheOcclusionTestsVisibilityForItsOwnGroups)
{
    // Sphere 0 is inside the plane but under the ground, sphere 1 outside the plane but above it.
    CullingGroup& own = MakeGroup(7, {{Vector3f(2, -1, 0), 0.5f}, {Vector3f(-2, 1, 0), 0.5f}});
    CullingGroup& other = MakeGroup(8, {{Vector3f(-2, 1, 0), 0.5f}});
    const float ground = 0.0f;
    struct Case
    {
        const char* name;
        bool installed;
        const void* occlusionData;
        uint8_t sphere0, sphere1;
    } const cases[] = {
        {"no occlusion data: the planes", true, nullptr, 0x80, 0x00},
        {"occlusion data without a module: the planes", false, &ground, 0x80, 0x00},
        {"occlusion data and a module: its test", true, &ground, 0x00, 0x80},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        SetCullingGroupOcclusionTest(c.installed ? &AboveTheGround : nullptr);
        CullingGroupList::CullGroups(7, kRightHalf, 1, c.occlusionData);
        EXPECT_EQ(c.sphere0, own.GetState(0));
        EXPECT_EQ(c.sphere1, own.GetState(1));
        EXPECT_EQ(0, other.GetState(0)) << "another camera's group only loses visibility";
    }
    SetCullingGroupOcclusionTest(nullptr);
}
} // namespace culling_group_test
