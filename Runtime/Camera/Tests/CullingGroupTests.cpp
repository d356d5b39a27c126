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
    EXPECT_EQ(1, CullingGroupList::ComputeJobCount(100000, 0));
    EXPECT_EQ(1, CullingGroupList::ComputeJobCount(100, 4));
    EXPECT_EQ(4, CullingGroupList::ComputeJobCount(1000, 4));
    EXPECT_EQ(10, CullingGroupList::ComputeJobCount(100000, 4));
    EXPECT_EQ(16, CullingGroupList::ComputeJobCount(100000, 12));
}

TEST_F(CullingGroupTest, TheJobsGiveWhatThePlainLoopGives)
{
    const float bands[2] = {9.0f, 400.0f};
    std::vector<std::vector<CullingGroupSphere>> sets(4);
    for (int i = 0; i < 10000; ++i)
        sets[size_t(i % 4)].push_back(
            {Vector3f(float(i % 97) - 48.0f, float(i % 13), float(i % 31) - 15.0f), 0.25f + float(i % 5) * 0.5f});
    for (size_t g = 0; g < sets.size(); ++g)
    {
        CullingGroup& group = MakeGroup(g == 3 ? 5 : 3, sets[g]);
        if (g != 1)
            group.SetBandDistances(bands, 2);
        group.SetKeepOutOfRangeVisible(g == 2);
        group.SetReferencePoint(Vector3f(1, 2, 3));
    }
    CullingGroupList::CullGroups(3, kRightHalf, 1);
    for (size_t g = 0; g < sets.size(); ++g)
    {
        SCOPED_TRACE(g);
        const CullingGroup& group = *m_Groups[g];
        std::vector<uint8_t> expected(sets[g].size(), 0);
        const int32_t mode =
            g == 3 ? kCullingGroupBands : (g == 1 ? kCullingGroupVisibility : kCullingGroupBandsAndVisibility);
        CullingGroupJobRecord record = {sets[g].data(),    expected.data(), mode,
                                        Vector3f(1, 2, 3), bands,           g == 1 ? 0 : 2,
                                        g == 2 || g == 1,  nullptr,         nullptr};
        UpdateCullingGroupRange(record, 0, int32_t(expected.size()), kRightHalf, 1);
        int mismatches = 0;
        for (size_t i = 0; i < expected.size(); ++i)
            mismatches += group.GetState(int32_t(i)) != expected[i] ? 1 : 0;
        EXPECT_EQ(0, mismatches);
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
