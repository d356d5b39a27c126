#include "Runtime/Camera/ShadowCullSetup.h"

#include "Runtime/Camera/Camera.h"
#include "Runtime/Objects/GameObject.h"
#include "Runtime/Player/ObjectDestruction.h"
#include "Runtime/RenderNodes/CullResults.h"
#include "Runtime/RenderNodes/ShadowCullData.h"
#include "Runtime/ScriptComponents/ComponentRules.h"

#include <gtest/gtest.h>

namespace
{
// The camera sits at the origin looking along +z (its default transform's forward).
TEST(ShadowCullSetupTest, TheShadowRangeIsASphereForStableFitAndAPlaneForCloseFit)
{
    GameObject* go = CreateGameObject("ShadowCamera", {"Transform", "Camera"});
    Camera& camera = *go->QueryComponent<Camera>();
    camera.SetNearClipPlane(0.5f);
    camera.SetFarClipPlane(200.0f);
    camera.SetFieldOfView(60.0f);
    struct Case
    {
        bool orthographic;
        int projection;
        bool sphere;
        float d; // the sphere centre's distance ahead, as a fraction of the shadow distance
    };
    const Case cases[] = {
        {false, 1, true, 0.4f * (1.0f - 60.0f / 180.0f)},
        {true, 1, true, 0.4f},
        {false, 0, false, 0.0f},
    };
    for (const Case& c : cases)
    {
        camera.SetOrthographic(c.orthographic);
        CullResults results;
        ShadowCullData data;
        SetupShadowCullData(camera, results.sceneCullingParameters, results, c.projection, data, 50.0f);
        EXPECT_EQ(c.sphere, data.useSphereCulling) << c.orthographic << c.projection;
        EXPECT_FLOAT_EQ(50.0f, data.shadowDistance);
        EXPECT_FLOAT_EQ(0.25f, data.shadowFarRatio);
        EXPECT_EQ(&results, data.cullResults);
        if (c.sphere)
        {
            EXPECT_NEAR(c.d * 50.0f, data.shadowCullCenter.z, 1e-4f);
            EXPECT_NEAR((1.0f - c.d) * 50.0f, data.shadowCullRadius, 1e-4f);
            EXPECT_NEAR(data.shadowCullRadius * data.shadowCullRadius, data.shadowCullSquareRadius, 1e-2f);
        }
        else
            EXPECT_FLOAT_EQ(1e15f, data.shadowCullRadius);
        // The range plane lets through what is nearer than the shadow distance, the first far
        // plane what is nearer than the far clip plane.
        EXPECT_GT(data.shadowRangePlane.GetDistanceToPoint(Vector3f(0, 0, 49)), 0.0f);
        EXPECT_LT(data.shadowRangePlane.GetDistanceToPoint(Vector3f(0, 0, 51)), 0.0f);
        EXPECT_GT(data.cameraPlanes[kShadowPlaneFar].GetDistanceToPoint(Vector3f(0, 0, 199)), 0.0f);
        EXPECT_LT(data.cameraPlanes[kShadowPlaneFar].GetDistanceToPoint(Vector3f(0, 0, 201)), 0.0f);
        EXPECT_NEAR(1.0f, data.viewDirection.z, 1e-5f);
    }
    DestroyObjectImmediate(go);
}
} // namespace
