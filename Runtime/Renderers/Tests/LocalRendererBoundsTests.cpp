/*
 * Checks CalculateLocalRendererBounds, which reports the bounds of a game object's renderer in
 * that object's own space. The fixture makes the game objects, remembers them and destroys them
 * after the test, so a test body only places the Transform and sets the renderer's box. One test
 * compares a renderer placed by its Transform with a statically batched one; the other covers
 * inputs for which the function returns false and leaves a zero box. Boxes are compared by centre
 * and extent within a small tolerance, since the batched case goes through matrix arithmetic.
 */
#include "Runtime/Renderers/LocalRendererBounds.h"

#include "Runtime/Core/Math/Quaternion.h"
#include "Runtime/Player/ObjectDestruction.h"
#include "Runtime/Renderers/MeshRenderer.h"
#include "Runtime/ScriptComponents/ComponentRules.h"

#include <gtest/gtest.h>

#include <vector>

namespace
{
class LocalRendererBoundsTest : public ::testing::Test
{
protected:
    void TearDown() override
    {
        for (GameObject* go : m_Made)
            DestroyObjectImmediate(go);
    }

    GameObject& Make(std::initializer_list<const char*> components)
    {
        GameObject* go = CreateGameObject("Pin", {});
        // Added one by one in the order given, so a list names the Transform before the renderer.
        for (const char* component : components)
            AddComponentsByName(*go, {component});
        m_Made.push_back(go);
        return *go;
    }
    static Transform& TransformOf(GameObject& go) { return *static_cast<Transform*>(go.GetTransformComponent()); }

    std::vector<GameObject*> m_Made;
};

void ExpectBox(const AABB& expected, const AABB& actual, const char* what)
{
    for (int axis = 0; axis < 3; ++axis)
    {
        EXPECT_NEAR(expected.m_Center[axis], actual.m_Center[axis], 1e-5f) << what << " centre " << axis;
        EXPECT_NEAR(expected.m_Extent[axis], actual.m_Extent[axis], 1e-5f) << what << " extent " << axis;
    }
}

TEST_F(LocalRendererBoundsTest, BoundsComeInTheGameObjectsSpace)
{
    // The box is already in the object's space, so the move, turn and doubling set below must not
    // show in the result.
    const AABB local(Vector3f(0, 1, 0), Vector3f(0.5f, 1, 0.5f));
    GameObject& pin = Make({"Transform", "MeshRenderer"});
    TransformOf(pin).SetLocalTRS(Vector3f(3, 0, -2), AxisAngleToQuaternion(Vector3f(0, 1, 0), 0.7f), Vector3f(2, 2, 2));
    MeshRenderer* renderer = pin.QueryComponent<MeshRenderer>();
    renderer->SetLocalAABB(local);
    AABB bounds;
    ASSERT_TRUE(CalculateLocalRendererBounds(pin, bounds));
    ExpectBox(local, bounds, "placed by its own Transform");

    // Statically batched without a loaded root, the renderer is placed by the identity: its
    // bounds are in world space and come back into the game object's.
    renderer->SetMaterialCount(1);
    renderer->SetStaticBatchInfo(StaticBatchInfo{0, 1});
    // Relative to the object at (3, 0, -2) this centre is (0, 2, 0); the turn about y leaves it
    // alone and the scale of 2 halves it to the (0, 1, 0) checked at the end.
    const AABB world(Vector3f(3, 2, -2), Vector3f(1, 1, 1));
    renderer->SetLocalAABB(world);
    ASSERT_TRUE(CalculateLocalRendererBounds(pin, bounds));
    AABB expected;
    TransformAABB(world, TransformOf(pin).GetWorldToLocalMatrix(), expected);
    ExpectBox(expected, bounds, "statically batched");
    EXPECT_NEAR(0.0f, bounds.m_Center.x, 1e-5f);
    EXPECT_NEAR(1.0f, bounds.m_Center.y, 1e-5f);
}

TEST_F(LocalRendererBoundsTest, NoRendererOrNoSizeGivesZero)
{
    struct Case
    {
        const char* name;
        bool withRenderer;
        AABB local;
    };
    const Case cases[] = {
        {"no renderer", false, AABB::zero},
        {"bounds without size", true, AABB(Vector3f(4, 5, 6), Vector3f(0, 0, 0))},
    };
    for (const Case& c : cases)
    {
        GameObject& go = c.withRenderer ? Make({"Transform", "MeshRenderer"}) : Make({"Transform"});
        if (c.withRenderer)
            go.QueryComponent<MeshRenderer>()->SetLocalAABB(c.local);
        // Starts as a non-zero box, so a call that returned false without writing its output would
        // fail the comparison below.
        AABB bounds(Vector3f(7, 7, 7), Vector3f(7, 7, 7));
        EXPECT_FALSE(CalculateLocalRendererBounds(go, bounds)) << c.name;
        ExpectBox(AABB::zero, bounds, c.name);
    }
}
} // namespace
