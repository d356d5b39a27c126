/*
 * Checks how CullCameraLights turns the live lights and one camera's planes, matrices and mask
 * into an ActiveLights list: which lights stay, their order, screen rectangles, fades and
 * counters. The fixture fills m_Input with a fixed view; a test adds lights through Add, adjusts
 * their data, culls and reads the records. The call is handed no list of lights, so the fixture
 * destroys the objects it made after each test to keep them out of the next one.
 */
#include "Runtime/Lighting/LightCulling.h"

#include "Runtime/Core/Math/Quaternion.h"
#include "Runtime/Lighting/Light.h"
#include "Runtime/Lighting/LightRegistry.h"
#include "Runtime/Objects/GameObject.h"
#include "Runtime/Player/ObjectDestruction.h"
#include "Runtime/ScriptComponents/ComponentRules.h"
#include "Runtime/Transform/Transform.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace
{
// A camera at the origin looking along +z through a box 20 wide and high, from 0.3 to 100, drawn
// orthographically.
class LightCullingTest : public ::testing::Test
{
protected:
    LightCullingTest()
    {
        // The normals point into the box, so a point is inside where dot(normal, point) + distance
        // is not negative: this plane gives x + 10 >= 0, the near one z - 0.3 >= 0.
        m_Planes[0] = Plane(Vector3f(1, 0, 0), 10);
        m_Planes[1] = Plane(Vector3f(-1, 0, 0), 10);
        m_Planes[2] = Plane(Vector3f(0, 1, 0), 10);
        m_Planes[3] = Plane(Vector3f(0, -1, 0), 10);
        m_Planes[4] = Plane(Vector3f(0, 0, 1), -0.3f);
        m_Planes[5] = Plane(Vector3f(0, 0, -1), 100);
        m_Input.planes = m_Planes;
        m_Input.planeCount = 6;
        m_Input.nearDistance = 0.3f;
        m_Input.farDistance = 100.0f;
        m_Input.shadowDistance = 50.0f;
        Matrix4x4f projection;
        projection.MakeOrtho(-10, 10, -10, 10, 0.3f, 100);
        Matrix4x4f view;
        // The z scale of -1 turns the camera's +z view direction into the -z that the projection
        // looks along.
        view.MakeTRS(Vector3f(0, 0, 0), Quaternionf::identity, Vector3f(1, 1, -1));
        m_Input.worldToClip[0] = projection * view;
        m_Input.worldToClip[1] = m_Input.worldToClip[0];
    }

    ~LightCullingTest() override
    {
        for (GameObject* go : m_Made)
            DestroyObjectImmediate(go);
    }

    Light& Add(int32_t type, const Vector3f& position, float range = 5.0f, float intensity = 1.0f)
    {
        GameObject* go = CreateGameObject("Light", {"Transform", "Light"});
        m_Made.push_back(go);
        Light& light = *go->QueryComponent<Light>();
        go->QueryComponent<Transform>()->SetLocalPosition(position);
        SharedLightData& data = light.GetWritableLightData();
        data.m_Type = type;
        data.m_Range = range;
        data.m_Intensity = intensity;
        // The fields above are written directly, so the derived data has to be refreshed before
        // the light is culled.
        light.RefreshDerivedData();
        return light;
    }

    // Matches by the address of the shared data, since a record points at the light's own data. A
    // record of an unlisted light gives null, which then fails the order comparison.
    static const Light* Owner(const VisibleLight& record, const std::vector<Light*>& lights)
    {
        for (Light* light : lights)
        {
            if (&light->GetLightData() == record.sharedLight)
                return light;
        }
        return nullptr;
    }

    Plane m_Planes[6];
    LightCullingInput m_Input;
    std::vector<GameObject*> m_Made;
};

TEST_F(LightCullingTest, RecordsComeInTheirOrderWithRectanglesFadesAndCounts)
{
    Light& offPoint = Add(kLightPoint, Vector3f(-17, 0, 50));
    Light& dim = Add(kLightDirectional, Vector3f(0, 0, 0), 10, 0.5f);
    Light& point = Add(kLightPoint, Vector3f(0, 0, 50));
    Light& bright = Add(kLightDirectional, Vector3f(0, 0, 0), 10, 2.0f);
    Light& spot = Add(kLightSpot, Vector3f(0, 0, 10), 10);
    // 10 units outside the left plane, twice the range, so a fade of 1 - (10 - 5) / 5 = 0 leaves
    // nothing to keep.
    Light& dropped = Add(kLightPoint, Vector3f(-20, 0, 50));
    Light& baked = Add(kLightPoint, Vector3f(0, 0, 20));
    // The light sits well inside the view, so its baking output, not its position, keeps it out of
    // the expected order.
    baked.GetWritableLightData().m_BakingOutput.lightmappingMask = 0x20002;
    Light& masked = Add(kLightPoint, Vector3f(0, 0, 30));
    // Shares no bit with the camera's mask 0x1, so the light is left out although it is in view.
    masked.GetWritableLightData().m_CullingMask = 0x2;
    m_Input.cullingMask = 0x1;
    const std::vector<Light*> all = {&offPoint, &dim, &point, &bright, &spot, &dropped, &baked, &masked};

    ActiveLights active;
    CullCameraLights(m_Input, active);
    std::vector<const Light*> order;
    for (const VisibleLight& record : active.lights)
        order.push_back(Owner(record, all));
    // Differs from the order of creation: the brighter directional light leads, the dimmer
    // follows, then the on-screen local lights, and the off-screen point comes last though it was
    // added first.
    EXPECT_EQ((std::vector<const Light*>{&bright, &dim, &spot, &point, &offPoint}), order);
    EXPECT_TRUE(active.hasMainLight);
    EXPECT_EQ(2u, active.directionalLightCount);
    EXPECT_EQ(1u, active.onScreenSpotLightCount);
    EXPECT_EQ(1u, active.onScreenPointLightCount);
    EXPECT_EQ(0u, active.offScreenSpotLightCount);
    EXPECT_EQ(1u, active.offScreenPointLightCount);

    const VisibleLight& main = active.lights[0];
    EXPECT_EQ(1.0f, main.screenRects[0].width);
    EXPECT_TRUE(main.onScreen);
    const VisibleLight& onScreen = active.lights[3];
    EXPECT_TRUE(onScreen.onScreen);
    // The sphere spans -5 to 5 of a view from -10 to 10, so it starts at (-5 + 10) / 20 = 0.25 and
    // is 10 / 20 = 0.5 wide.
    EXPECT_NEAR(0.25f, onScreen.screenRects[0].x, 1e-5f);
    EXPECT_NEAR(0.25f, onScreen.screenRects[0].y, 1e-5f);
    EXPECT_NEAR(0.5f, onScreen.screenRects[0].width, 1e-5f);
    EXPECT_NEAR(0.5f, onScreen.screenRects[0].height, 1e-5f);
    EXPECT_EQ(1.0f, onScreen.fade);
    // 7 units outside the left plane with range 5.
    const VisibleLight& faded = active.lights[4];
    EXPECT_FALSE(faded.onScreen);
    EXPECT_TRUE(faded.offScreen);
    // The sphere misses the plane by 7 - 5 = 2 units, 0.4 of its range, which leaves 1 - 0.4.
    EXPECT_NEAR(0.6f, faded.fade, 1e-5f);
    EXPECT_EQ(0.0f, faded.screenRects[0].width);
    // Every record holds the light's record once more.
    EXPECT_EQ(2, point.GetLightData().GetRefCount());
}

TEST_F(LightCullingTest, NoLightsLeaveNoRecordsAndZeroCounters)
{
    ActiveLights active;
    // Stale values from an earlier cull: the call must reset them even when there is no light to
    // count.
    active.directionalLightCount = 3;
    active.offScreenPointLightCount = 2;
    active.hasMainLight = true;
    CullCameraLights(m_Input, active);
    EXPECT_TRUE(active.lights.empty());
    EXPECT_FALSE(active.hasMainLight);
    EXPECT_EQ(0u, active.directionalLightCount);
    EXPECT_EQ(0u, active.offScreenPointLightCount);
}

TEST_F(LightCullingTest, WithoutADirectionalLightALocalLightComesFirst)
{
    Light& spot = Add(kLightSpot, Vector3f(0, 0, 5), 10);
    spot.GetWritableLightData().m_SpotAngle = 90.0f;
    spot.RefreshDerivedData();
    ActiveLights active;
    CullCameraLights(m_Input, active);
    ASSERT_EQ(1u, active.lights.size());
    EXPECT_FALSE(active.hasMainLight);
    EXPECT_EQ(&spot.GetLightData(), active.lights[0].sharedLight);
    // Half of the 90 degree angle is 45, and the cone's rim lies at range / cos(45) = 10 * 1.4142
    // from its tip, farther than the range itself.
    EXPECT_NEAR(10.0f * 1.4142135f, active.lights[0].boundsRadius, 1e-4f);
}

TEST_F(LightCullingTest, ALightWhoseRectangleIsClippedAwayIsKeptOffScreenAtFullFade)
{
    // Its reach ends just past the near plane, inside the clip plane's margin.
    Add(kLightPoint, Vector3f(0, 0, -4.1998f), 4.5f);
    ActiveLights active;
    CullCameraLights(m_Input, active);
    ASSERT_EQ(1u, active.lights.size());
    EXPECT_EQ(0u, active.onScreenPointLightCount);
    EXPECT_EQ(1u, active.offScreenPointLightCount);
    EXPECT_FALSE(active.lights[0].onScreen);
    // The reach ends at -4.1998 + 4.5 = 0.3002, just beyond the near plane at 0.3, so the light
    // still touches the view and does not fade, although it has no rectangle.
    EXPECT_EQ(1.0f, active.lights[0].fade);
}

TEST_F(LightCullingTest, ManyLightsAreCulledInJobsAndKeepTheirOrder)
{
    std::vector<Light*> lights;
    // With range 1 the spheres stay within x -6 to 5 and z 9 to 50, clear of the planes. Depth
    // grows with the index, so near-to-far order and creation order agree.
    for (int i = 0; i < 40; ++i)
        lights.push_back(&Add(kLightPoint, Vector3f(float(i % 10) - 5.0f, 0, float(10 + i)), 1.0f));
    ActiveLights active;
    CullCameraLights(m_Input, active);
    ASSERT_EQ(40u, active.lights.size());
    EXPECT_EQ(40u, active.onScreenPointLightCount);
    for (size_t i = 0; i < lights.size(); ++i)
        EXPECT_EQ(&lights[i]->GetLightData(), active.lights[i].sharedLight) << i;
}
} // namespace
