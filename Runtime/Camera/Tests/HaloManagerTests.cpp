/*
 * Checks the list of halos, the choice of those a camera sees and the triangle strip made for one
 * halo, without a device. Entries start in AddHalo, get their values by id through UpdateHalo, and
 * are gathered by CollectVisibleHalos with a view position that BuildHaloStrip then turns into
 * vertices. The tests share no state, as they make their own managers.
 */
#include "Runtime/Camera/HaloManager.h"

#include "Runtime/Objects/GameObject.h"
#include "Runtime/Player/ObjectDestruction.h"
#include "Runtime/RenderNodes/CullResults.h"
#include "Runtime/ScriptComponents/ComponentRules.h"
#include "Runtime/Transform/Transform.h"

#include <gtest/gtest.h>

namespace
{
// A new id is one more than that of the last entry in the list. Deleting 3 leaves 1 and 2, so the
// next is 3 again; deleting 2 leaves 1 and 3, so the next is 4.
TEST(HaloManagerTest, IdsFollowTheLastHaloSoADeletedLastIdIsGivenAgain)
{
    struct Case
    {
        int32_t deleted;
        int32_t next;
    };
    for (const Case& c : {Case{3, 3}, Case{2, 4}})
    {
        HaloManager halos;
        EXPECT_EQ(1, halos.AddHalo());
        EXPECT_EQ(2, halos.AddHalo());
        EXPECT_EQ(3, halos.AddHalo());
        halos.DeleteHalo(c.deleted);
        EXPECT_EQ(2u, halos.GetHalos().size());
        EXPECT_EQ(c.next, halos.AddHalo()) << "after deleting " << c.deleted;
    }
    HaloManager halos;
    EXPECT_FALSE(halos.HasHalos(nullptr));
    const int32_t id = halos.AddHalo();
    const HaloEntry& fresh = halos.GetHalos()[0];
    EXPECT_EQ(ColorRGBA32(0, 0, 0, 255), fresh.color);
    EXPECT_EQ(1.0f, fresh.size);
    EXPECT_EQ(1, fresh.layers);
    halos.UpdateHalo(id, nullptr, ColorRGBA32(10, 20, 30, 40), 2.0f, 6);
    // No halo has the id 99, so this update must change nothing, as the checks below confirm.
    halos.UpdateHalo(99, nullptr, ColorRGBA32(1, 1, 1, 1), 9.0f, 1);
    EXPECT_EQ(ColorRGBA32(10, 20, 30, 40), halos.GetHalos()[0].color);
    EXPECT_EQ(2.0f, halos.GetHalos()[0].size);
    EXPECT_EQ(6, halos.GetHalos()[0].layers);
    CullResults replaced;
    EXPECT_TRUE(halos.HasHalos(&replaced));
    // The address is not that of a real shader; being non-null is what matters to HasHalos. It is
    // set back to null before the results are destroyed.
    replaced.replacementShader = reinterpret_cast<Shader*>(&halos);
    EXPECT_FALSE(halos.HasHalos(&replaced));
    replaced.replacementShader = nullptr;
}

// The camera looks down -z from the origin; halos of size 1 at several depths and layers.
TEST(HaloManagerTest, HalosInFrontOnASeenLayerAreDrawnFadingOverTheirLastSize)
{
    GameObject* go = CreateGameObject("Lit", {"Transform"});
    go->QueryComponent<Transform>()->SetPosition(Vector3f(0.5f, 0.25f, -1.5f));
    HaloManager halos;
    struct Placed
    {
        float z;
        int32_t layers;
    };
    // The ids follow this order, 1 to 4. The second is too near, the third is on layer 2 and the
    // other two remain.
    const Placed placed[] = {{-1.5f, 1}, {-0.5f, 1}, {-3.0f, 2}, {-4.0f, 1}};
    for (const Placed& p : placed)
    {
        const int32_t id = halos.AddHalo();
        halos.UpdateHalo(id, nullptr, ColorRGBA32(200, 100, 50, 255), 1.0f, p.layers);
    }
    // The first follows its light's transform.
    halos.UpdateHalo(1, go->QueryComponent<Transform>(), ColorRGBA32(200, 100, 50, 255), 1.0f, 1);
    dynamic_array<HaloEntry> visible(kMemTempAlloc);
    // Halos 2 to 4 have no transform, so their positions are written straight into the list.
    for (size_t i = 1; i < 4; ++i)
        const_cast<HaloEntry&>(halos.GetHalos()[i]).position = Vector3f(0.0f, 0.0f, placed[i].z);
    // With the identity as view matrix, view positions equal world positions.
    halos.CollectVisibleHalos(Matrix4x4f::identity, 1u, visible);
    ASSERT_EQ(2u, visible.size()) << "the one at half its size and the one on layer 2 are left out";
    EXPECT_EQ(1, visible[0].id);
    EXPECT_EQ(Vector3f(0.5f, 0.25f, -1.5f), visible[0].viewPosition);
    EXPECT_EQ(4, visible[1].id);

    HaloVertex strip[HaloManager::kVerticesPerHalo];
    BuildHaloStrip(visible[0], false, strip);
    // About half the colour halfway through the fade.
    EXPECT_NEAR(100, strip[0].color.GetR(), 1);
    EXPECT_NEAR(50, strip[0].color.GetG(), 1);
    EXPECT_EQ(Vector3f(0.5f, 0.25f, -1.5f + 0.333f), strip[0].position);
    EXPECT_EQ(Vector2f(0.5f, 0.5f), strip[0].uv);
    // C, C, L, C, BL, ...: the ring's left point, then the lower left, closing at L and C, C.
    EXPECT_EQ(Vector3f(-0.5f, 0.25f, -1.5f), strip[2].position);
    EXPECT_EQ(Vector2f(0.0f, 0.5f), strip[2].uv);
    EXPECT_EQ(Vector3f(-0.5f, -0.75f, -1.5f), strip[4].position);
    // Ring points sit at the even places from 2 on, so eight steps later, at 18, the ring is back
    // at its left point.
    EXPECT_EQ(strip[2].position, strip[18].position);
    EXPECT_EQ(strip[0].position, strip[20].position);
    BuildHaloStrip(visible[1], false, strip);
    EXPECT_EQ(200, strip[0].color.GetR()) << "beyond twice its size a halo is not faded";
    BuildHaloStrip(visible[1], true, strip);
    // Decoding 200 / 255 = 0.784 from sRGB gives about 0.578, which is 147 of 255.
    EXPECT_NEAR(147, strip[0].color.GetR(), 1) << "linear colour space";
    DestroyObjectImmediate(go);
}
} // namespace
