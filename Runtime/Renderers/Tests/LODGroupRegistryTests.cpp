/*
 * Checks how the registry turns LOD groups into records and how it picks levels and fades for a
 * camera from them. Adding a group derives its switch distances and fade parameters; asking for a
 * camera's data then gives a mask of visible levels and a fade for each record, with bit 0 as the
 * most detailed level. Animated fades carry state per camera from one call to the next, so those
 * tests depend on the order of calls and on the time passed in. The last two tests use the global
 * registry, the others one of their own.
 */
#include "Runtime/Renderers/LODGroupRegistry.h"

#include "Runtime/Core/Testing/ConsoleCapture.h"
#include "Runtime/Objects/GameObject.h"
#include "Runtime/Player/ObjectDestruction.h"
#include "Runtime/Player/QualitySettings.h"
#include "Runtime/Renderers/LODGroup.h"
#include "Runtime/Renderers/LODManager.h"
#include "Runtime/ScriptComponents/ComponentRules.h"
#include "Runtime/Transform/Transform.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

namespace
{
// Fade parameters are stored as 32-bit words that hold either a flag or the bits of a float band
// length. This and AsFloat convert by copying bytes, which avoids reading an object through a
// pointer of the wrong type.
uint32_t Bits(float value)
{
    uint32_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}

float AsFloat(uint32_t bits)
{
    float value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

// Replaces the levels already there. Heights are listed from the most detailed level down, so they
// must decrease for the switch distances to grow.
void SetLevels(LODGroup& group, std::initializer_list<float> heights, float width = 0.0f)
{
    group.levels.clear();
    for (float height : heights)
    {
        LODGroup::Level level;
        level.screenRelativeHeight = height;
        level.fadeTransitionWidth = width;
        group.levels.push_back(level);
    }
}

// An orthographic camera whose every group sits at this distance.
LODCameraParameters OrthographicAt(float distance)
{
    LODCameraParameters camera;
    camera.orthographic = true;
    // The distance used for selection is twice the orthographic size, so a distance of 150 needs a
    // size of 75.
    camera.orthographicSize = distance / 2.0f;
    return camera;
}

// A group of two levels switching at 100 and 200 (size 20), fading as the test sets.
struct TwoLevelGroup
{
    explicit TwoLevelGroup(LODGroupRegistry& registry, int fadeMode = LODGroup::kFadeModeNone, bool animate = false)
    {
        group.instanceId = 42;
        group.size = 20.0f;
        group.fadeMode = fadeMode;
        group.animateCrossFading = animate;
        SetLevels(group, {0.2f, 0.1f});
        // Added only once all fields are set, because the record is computed from them: 20 / 0.2 =
        // 100 and 20 / 0.1 = 200. The record points back at the group, so this struct must stay
        // where it is while the registry is in use.
        index = registry.AddGroup(group);
    }
    LODGroup group;
    uint32_t index = 0;
};

TEST(CalculateLODFade, SharesTheCrossFadeBetweenTwoLevelsAndNegatesASingleLevelsFade)
{
    struct Case
    {
        uint8_t renderer, group;
        float fade, expected;
    };
    // When the group shows two levels, the more detailed one gets the fade and the other gets one
    // minus it: 0.3 and 0.7. The share is held within 0.001 to 0.999, and an exact half becomes
    // 0.499 and 0.501, which still add up to 1. A renderer in both levels, or a group showing
    // three, gets 0. A single level gets its fade negated, 0.4 to -0.4, and a fade below zero
    // gives 0.
    const Case cases[] = {
        {0b01, 0b11, 0.3f, 0.3f},       {0b10, 0b11, 0.3f, 0.7f},  {0b01, 0b11, 0.5f, 0.499f},
        {0b01, 0b11, 0.0002f, 0.001f},  {0b01, 0b11, 0.7f, 0.7f},  {0b01, 0b11, 0.9999f, 0.999f},
        {0b10, 0b11, 0.5f, 0.501f},     {0b11, 0b11, 0.3f, 0.0f},  {0b01, 0b01, 0.4f, -0.4f},
        {0b01, 0b01, -0.2f, 0.0f},      {0b01, 0b111, 0.3f, 0.0f}, {0b100, 0b1100, 0.25f, 0.25f},
        {0b1000, 0b1100, 0.25f, 0.75f},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "renderer " << int(c.renderer) << " group " << int(c.group) << " fade "
                                        << c.fade);
        EXPECT_FLOAT_EQ(c.expected, CalculateLODFade(c.renderer, c.group, c.fade));
    }
}

TEST(LODGroupRegistry, RecordZeroIsReservedAndGroupsGetSwitchDistancesAndFadeParameters)
{
    LODGroupRegistry registry;
    ASSERT_EQ(1u, registry.GetRecordCount());
    EXPECT_EQ(nullptr, registry.GetRecord(0).group);

    LODGroup crossFade;
    crossFade.size = 10.0f;
    crossFade.localReferencePoint = Vector3f(1.0f, 2.0f, 3.0f);
    crossFade.fadeMode = LODGroup::kFadeModeCrossFade;
    SetLevels(crossFade, {0.5f, 0.1f}, 0.2f);
    const uint32_t index = registry.AddGroup(crossFade);
    EXPECT_EQ(1u, index);
    EXPECT_EQ(index, crossFade.recordIndex);
    const LODGroupRecord& record = registry.GetRecord(index);
    EXPECT_EQ(&crossFade, record.group);
    EXPECT_EQ(2, record.levelCount);
    // The group has no transform here, so its local reference point serves as the world one.
    EXPECT_FLOAT_EQ(3.0f, record.worldReferencePoint.z);
    // A switch distance is the size divided by the level's height: 10 / 0.5 = 20 and 10 / 0.1 =
    // 100. The last one is also the culling distance.
    EXPECT_FLOAT_EQ(20.0f, record.switchDistances[0]);
    EXPECT_FLOAT_EQ(100.0f, record.switchDistances[1]);
    EXPECT_FLOAT_EQ(100.0f, record.cullingDistance);
    // Level 0 starts fading at height 0.5 + 0.2 * (1 - 0.5), level 1 at 0.1 + 0.2 * (0.5 - 0.1).
    EXPECT_FLOAT_EQ(20.0f - 10.0f / 0.6f, AsFloat(record.fadeParameters[0]));
    // The parameter is the length of the fade band before the switch distance, about 3.33 for
    // level 0 and 44.44 for level 1.
    EXPECT_FLOAT_EQ(100.0f - 10.0f / 0.18f, AsFloat(record.fadeParameters[1]));

    struct Case
    {
        const char* name;
        int mode;
        bool animate;
        float size;
        uint32_t expected[3];
    };
    // Without a fade mode or without a size the parameters stay 0, even when animation is on. In
    // the animated cross-fade the first level has no level before it, hence its different flag. In
    // tree style the last level differs from the rest: it fades out only when animation is on.
    const Case cases[] = {
        {"no fade", LODGroup::kFadeModeNone, true, 10.0f, {0, 0, 0}},
        {"animated",
         LODGroup::kFadeModeCrossFade,
         true,
         10.0f,
         {kLODFadeAnimated, kLODFadeAnimatedWithLevelBefore, kLODFadeAnimatedWithLevelBefore}},
        {"tree-style", LODGroup::kFadeModeTreeStyle, false, 10.0f, {kLODFadeTreeStyle, kLODFadeTreeStyle, 0}},
        {"tree-style animated",
         LODGroup::kFadeModeTreeStyle,
         true,
         10.0f,
         {kLODFadeTreeStyle, kLODFadeTreeStyle, kLODFadeAnimated}},
        {"no size", LODGroup::kFadeModeCrossFade, true, 0.0f, {0, 0, 0}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        LODGroup group;
        group.size = c.size;
        group.fadeMode = c.mode;
        group.animateCrossFading = c.animate;
        SetLevels(group, {0.5f, 0.25f, 0.1f});
        const LODGroupRecord& added = registry.GetRecord(registry.AddGroup(group));
        for (int j = 0; j < 3; ++j)
            EXPECT_EQ(c.expected[j], added.fadeParameters[j]) << "level " << j;
    }
}

// An animated group shows "culled" as one more bit after its last level, 0b100 for two levels.
// Eight levels already take all the bits of an eight-bit mask, so the last one gets no fade, while
// level 6 keeps its own. The warning appears only if the eighth level lists a renderer that would
// be affected.
TEST(LODGroupRegistry, AFadingGroupDoesNotCrossFadeItsEighthLevelToCulledAndWarnsWhenItListsRenderers)
{
    LODGroupRegistry registry;
    for (bool listed : {false, true})
    {
        SCOPED_TRACE(listed ? "listed" : "empty");
        LODGroup group;
        group.instanceId = 77;
        group.fadeMode = LODGroup::kFadeModeCrossFade;
        group.animateCrossFading = true;
        SetLevels(group, {0.9f, 0.8f, 0.7f, 0.6f, 0.5f, 0.4f, 0.3f, 0.2f});
        if (listed)
            group.levels[7].renderers.push_back(5);
        // Capturing starts before AddGroup because the warning is given while the record is being
        // built.
        ConsoleCapture capture;
        const LODGroupRecord& record = registry.GetRecord(registry.AddGroup(group));
        EXPECT_EQ(listed ? 1 : 0, capture.Count("Cross-fading from LOD7 to Culled is disabled."));
        EXPECT_EQ(8, record.levelCount);
        EXPECT_EQ(kLODFadeAnimatedWithLevelBefore, record.fadeParameters[6]);
        EXPECT_EQ(0u, record.fadeParameters[7]);
    }
}

TEST(LODGroupRegistry, CameraSelectsTheLevelAndFadeBandByDistance)
{
    struct Case
    {
        const char* name;
        float distance;
        float bias;
        int maximumLevel;
        uint8_t mask;
        float fade;
    };
    // With a band of 10 before the switch at 100, distance 95 gives (100 - 95) / 10 = 0.5, and 90
    // itself is still outside the band. A switch distance belongs to the next level, so 200 is
    // culled. A bias of 2 halves the distance, so 300 counts as 150. A maximum level of 1 drops
    // level 0 and shows level 1 even close up.
    const Case cases[] = {
        {"near", 50.0f, 1.0f, 0, 0b01, 0.0f},
        {"in the band", 95.0f, 1.0f, 0, 0b11, 0.5f},
        {"band edge", 90.0f, 1.0f, 0, 0b01, 0.0f},
        {"second level", 150.0f, 1.0f, 0, 0b10, 0.0f},
        {"culled", 200.0f, 1.0f, 0, 0, 0.0f},
        {"bias doubles the reach", 300.0f, 2.0f, 0, 0b10, 0.0f},
        {"first level skipped", 50.0f, 1.0f, 1, 0b10, 0.0f},
        {"every level skipped", 50.0f, 1.0f, 2, 0, 0.0f},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Declared before the registry, which is given its address, so that it outlives the
        // registry.
        LODManager settings;
        settings.SetLODBias(c.bias);
        settings.SetMaximumLODLevel(c.maximumLevel);
        LODGroupRegistry registry(&settings);
        TwoLevelGroup two(registry);
        // Written straight into the record: the group was added without fading, so its own
        // parameter is 0 and there would be no band to test.
        registry.GetRecord(two.index).fadeParameters[0] = Bits(10.0f);
        const RenderNodeLODSet set = registry.GetCameraLODData(1, OrthographicAt(c.distance), 0.0f, 1.0);
        // The count includes the reserved record 0, whose mask stays empty.
        ASSERT_EQ(2u, set.groupCount);
        EXPECT_EQ(0, set.masks[0]);
        EXPECT_EQ(c.mask, set.masks[two.index]);
        EXPECT_FLOAT_EQ(c.fade, set.fades[two.index]);
    }
}

TEST(LODGroupRegistry, PerspectiveDistanceFollowsThePositionAndOrthographicSelectionDoesNot)
{
    LODGroupRegistry registry;
    TwoLevelGroup near(registry);
    TwoLevelGroup far(registry);
    // The group has no transform, so the record is moved directly.
    registry.GetRecord(far.index).worldReferencePoint = Vector3f(0.0f, 0.0f, 150.0f);

    // A field of view whose half-angle tangent is 0.5 turns distance into switch distance 1:1.
    LODCameraParameters perspective;
    perspective.fieldOfView = 2.0f * std::atan(0.5f) * 180.0f / 3.14159265f;
    RenderNodeLODSet set = registry.GetCameraLODData(1, perspective, 0.0f, 1.0);
    EXPECT_EQ(0b01, set.masks[near.index]);
    EXPECT_EQ(0b10, set.masks[far.index]);

    for (float z : {0.0f, 150.0f, 1000.0f})
    {
        LODCameraParameters orthographic = OrthographicAt(150.0f);
        orthographic.position = Vector3f(0.0f, 0.0f, z);
        // The time grows with z so that each call is a new frame for camera 2. At an unchanged
        // time it could hand back its earlier result and hide an effect of the position.
        set = registry.GetCameraLODData(2, orthographic, 0.0f, 1.0 + z);
        EXPECT_EQ(0b10, set.masks[near.index]) << z;
        EXPECT_EQ(0b10, set.masks[far.index]) << z;
    }
}

TEST(LODGroupRegistry, TreeStyleFadeRunsThroughTheLevelAndForcedMasksAndEmptyGroupsWin)
{
    LODGroupRegistry registry;
    TwoLevelGroup tree(registry, LODGroup::kFadeModeTreeStyle);
    TwoLevelGroup forced(registry);
    // Distance 60 would select level 0, so the mask 0b10 can only come from the forced value.
    registry.GetRecord(forced.index).forcedMask = 0b10;
    LODGroup empty;
    const uint32_t emptyIndex = registry.AddGroup(empty);

    const RenderNodeLODSet set = registry.GetCameraLODData(1, OrthographicAt(60.0f), 0.0f, 1.0);
    // Level 0 runs from the group's size (20) to its switch distance (100).
    EXPECT_EQ(0b01, set.masks[tree.index]);
    // The fade falls from 1 at distance 20 to 0 at 100: (100 - 60) / (100 - 20) = 0.5.
    EXPECT_FLOAT_EQ(0.5f, set.fades[tree.index]);
    EXPECT_EQ(0b10, set.masks[forced.index]);
    EXPECT_EQ(0.0f, set.fades[forced.index]);
    EXPECT_EQ(0, set.masks[emptyIndex]);
}

TEST(LODGroupRegistry, AnimatedCrossFadeStepsBetweenLevelsAndOutToCulled)
{
    LODGroupRegistry registry;
    TwoLevelGroup two(registry, LODGroup::kFadeModeCrossFade, true);
    // Each frame of 0.25 s moves the fade by half of the 0.5 s fade duration.
    struct Step
    {
        float distance;
        uint8_t mask;
        float fade;
    };
    // The fade is the share of the more detailed of the two levels. Moving away it runs 1, 0.5, 0
    // and moving closer 0, 0.5, 1, and at the end the mask drops to the new level with a fade of
    // 0. The frame that notices the change only starts the fade, so a change takes three frames.
    // Bit 2 stands for culled and stays set while the group is out of range.
    const Step steps[] = {
        {50.0f, 0b001, 0.0f},  {150.0f, 0b011, 1.0f}, {150.0f, 0b011, 0.5f}, {150.0f, 0b010, 0.0f},
        {250.0f, 0b110, 1.0f}, {250.0f, 0b110, 0.5f}, {250.0f, 0b100, 0.0f}, {250.0f, 0b100, 0.0f},
        {150.0f, 0b110, 0.0f}, {150.0f, 0b110, 0.5f}, {150.0f, 0b010, 0.0f}, {50.0f, 0b011, 0.0f},
        {50.0f, 0b011, 0.5f},  {50.0f, 0b001, 0.0f},
    };
    double now = 1.0;
    for (size_t i = 0; i < sizeof(steps) / sizeof(steps[0]); ++i)
    {
        SCOPED_TRACE(testing::Message() << "frame " << i);
        now += 0.25;
        const RenderNodeLODSet set = registry.GetCameraLODData(1, OrthographicAt(steps[i].distance), 0.25f, now);
        EXPECT_EQ(steps[i].mask, set.masks[two.index]);
        EXPECT_FLOAT_EQ(steps[i].fade, set.fades[two.index]);
    }
    // Asked again within a millisecond, the camera keeps its fade.
    const RenderNodeLODSet again = registry.GetCameraLODData(1, OrthographicAt(150.0f), 0.25f, now + 0.0005);
    // Distance 150 would start a fade to level 1, but only half a millisecond has passed, so the
    // mask of the last frame is returned.
    EXPECT_EQ(0b001, again.masks[two.index]);
}

TEST(LODGroupRegistry, CameraDataIsDroppedWithTheCameraAndPurgedWhenUnused)
{
    LODGroupRegistry registry;
    TwoLevelGroup two(registry);
    registry.GetCameraLODData(1, OrthographicAt(50.0f), 0.0f, 10.0);
    registry.GetCameraLODData(2, OrthographicAt(50.0f), 0.0f, 10.0);
    registry.GetCameraLODData(3, OrthographicAt(50.0f), 0.0f, 10.4);
    EXPECT_EQ(3u, registry.GetCameraDataCount());

    registry.RemoveCameraData(2);
    // Removing a camera that has no data does nothing.
    registry.RemoveCameraData(99);
    EXPECT_EQ(2u, registry.GetCameraDataCount());

    // Cameras 1 and 3 were last used at 10.0 and 10.4. At 10.5 camera 1 has been idle for exactly
    // 0.5 s and is kept; at 10.6 it is past that and goes, while camera 3 has been idle for only
    // 0.2 s.
    registry.PurgeUnusedCameraData(10.5);
    EXPECT_EQ(2u, registry.GetCameraDataCount());
    registry.PurgeUnusedCameraData(10.6);
    ASSERT_EQ(1u, registry.GetCameraDataCount());

    // A group added later is covered by the camera's arrays, and camera 1 starts over.
    TwoLevelGroup later(registry);
    EXPECT_EQ(3u, registry.GetCameraLODData(3, OrthographicAt(150.0f), 0.0f, 10.7).groupCount);
    const RenderNodeLODSet fresh = registry.GetCameraLODData(1, OrthographicAt(150.0f), 0.0f, 10.7);
    EXPECT_EQ(3u, fresh.groupCount);
    EXPECT_EQ(0b10, fresh.masks[later.index]);
    EXPECT_EQ(2u, registry.GetCameraDataCount());
}

TEST(LODGroupRegistry, UpdateFollowsOnlyTheTransformsThatChanged)
{
    LODGroupRegistry registry;
    GameObject* moving = CreateGameObject("Moving", {"Transform"});
    GameObject* still = CreateGameObject("Still", {"Transform"});
    LODGroup groups[2];
    GameObject* objects[2] = {moving, still};
    for (int i = 0; i < 2; ++i)
    {
        groups[i].transform = static_cast<Transform*>(objects[i]->GetTransformComponent());
        groups[i].localReferencePoint = Vector3f(0.0f, 1.0f, 0.0f);
        groups[i].size = 10.0f;
        SetLevels(groups[i], {0.5f});
        registry.AddGroup(groups[i]);
    }
    // The first update settles the newly added groups, so that the next ones react only to the
    // changes made below.
    registry.Update();
    // A record left alone shows that Update did not recompute it.
    registry.GetRecord(groups[1].recordIndex).worldSize = -1.0f;

    groups[0].transform->SetPosition(Vector3f(5.0f, 0.0f, 0.0f));
    registry.Update();
    const LODGroupRecord& record = registry.GetRecord(groups[0].recordIndex);
    EXPECT_FLOAT_EQ(5.0f, record.worldReferencePoint.x);
    EXPECT_FLOAT_EQ(1.0f, record.worldReferencePoint.y);
    EXPECT_FLOAT_EQ(10.0f, record.worldSize);

    // The size grows by the largest scale factor regardless of sign, 10 * 3 = 30, which moves the
    // switch to 30 / 0.5 = 60. The reference point keeps the sign, so its y goes from 1 to -3.
    groups[0].transform->SetLocalScale(Vector3f(1.0f, -3.0f, 2.0f));
    registry.Update();
    EXPECT_FLOAT_EQ(30.0f, record.worldSize);
    EXPECT_FLOAT_EQ(60.0f, record.switchDistances[0]);
    EXPECT_FLOAT_EQ(-3.0f, record.worldReferencePoint.y);
    // The planted -1 is still there after both updates, so the unmoved group was skipped each
    // time.
    EXPECT_FLOAT_EQ(-1.0f, registry.GetRecord(groups[1].recordIndex).worldSize);

    DestroyObjectImmediate(moving);
    DestroyObjectImmediate(still);
}

TEST(LODGroupRegistry, TheGlobalRegistryIsTheFirstManager)
{
    ASSERT_NE(nullptr, GetLODGroupRegistry());
    dynamic_array<LODGroupRegistry*> managers;
    LODGroupRegistry::CollectManagers(managers, false);
    ASSERT_FALSE(managers.empty());
    EXPECT_EQ(GetLODGroupRegistry(), managers[0]);
    EXPECT_EQ(0, GetLODGroupRegistry()->GetRegistryIndex());
}

TEST(LODGroupRegistry, TheQualityLevelsBiasAndMaximumLevelReachTheGlobalRegistry)
{
    LODGroupRegistry& registry = *GetLODGroupRegistry();
    // The global registry is shared with other tests, so its values are saved here and put back at
    // the end. The checks made after the change are EXPECTs, which let the test run on to that
    // restore when they fail; the ASSERTs come before anything is changed.
    const float bias = registry.GetLODBias();
    const int32_t maximum = registry.GetMaximumLODLevel();
    const QualitySettingsLODHooks& hooks = GetQualitySettingsLODHooks();
    ASSERT_NE(nullptr, hooks.setLODBias);
    ASSERT_NE(nullptr, hooks.setMaximumLODLevel);
    hooks.setLODBias(2.5f);
    hooks.setMaximumLODLevel(3);
    EXPECT_FLOAT_EQ(2.5f, registry.GetLODBias());
    EXPECT_EQ(3, registry.GetMaximumLODLevel());
    hooks.setLODBias(bias);
    hooks.setMaximumLODLevel(maximum);
}
} // namespace
