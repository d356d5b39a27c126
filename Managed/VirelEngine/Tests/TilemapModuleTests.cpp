#include "Managed/VirelEngine/TilemapModule.h"

#include "Managed/VirelEngine/Testing/VirelEngineTestSupport.h"

#include <gtest/gtest.h>

#include <cstring>

namespace
{
using namespace VirelEngine;
using namespace VirelEngine::Tilemaps;

// Used only for its address, as a native pointer that is not null.
char s_NativeStandIn[16];

void CreateScriptableObject(ScriptableObject* self)
{
    self->m_NativeObject = s_NativeStandIn;
}

TEST(TilemapModule, ANewTileCarriesItsDefaults)
{
    virelenginetest::StartRuntime();
    virelenginetest::AddStandIns(
        {{"VirelEngine.ScriptableObject::Internal_CreateScriptableObject(VirelEngine.ScriptableObject)",
          virelenginetest::StandInFunction<&CreateScriptableObject>()}});
    OzmirtImage* image = ozmirt_image_loaded("VirelEngine.TilemapModule.dll");
    ASSERT_NE(nullptr, image);
    OzmirtClass* tileClass = ozmirt_class_from_name(image, "VirelEngine.Tilemaps", "Tile");
    ASSERT_NE(nullptr, tileClass);
    EXPECT_EQ(Tile::s_Class, tileClass);
    EXPECT_EQ(TileBase::s_Class, ozmirt_class_get_parent(tileClass));
    EXPECT_EQ(ScriptableObject::s_Class, ozmirt_class_get_parent(TileBase::s_Class));

    Tile* tile = reinterpret_cast<Tile*>(ozmirt_object_new(tileClass));
    ASSERT_NE(nullptr, tile);
    OzmirtObject* exception = nullptr;
    // Allocation alone runs no constructor, so the defaults checked below come from this call.
    ozmirt_runtime_object_init(&tile->header, &exception);
    ASSERT_EQ(nullptr, exception);
    // The asset's native side was made (by whichever stand-in the process resolved first).
    EXPECT_NE(nullptr, tile->m_NativeObject);
    EXPECT_EQ(nullptr, tile->fields.m_Sprite);
    EXPECT_EQ(1.0f, tile->fields.m_Color.r);
    EXPECT_EQ(1.0f, tile->fields.m_Color.g);
    EXPECT_EQ(1.0f, tile->fields.m_Color.b);
    EXPECT_EQ(1.0f, tile->fields.m_Color.a);
    const Matrix4x4 identity = Matrix4x4::identity();
    // Compared byte for byte, so even a negative zero in place of a zero would count as a
    // difference.
    EXPECT_EQ(0, std::memcmp(&identity, &tile->fields.m_Transform, sizeof(identity)));
    EXPECT_EQ(1, tile->fields.m_Flags);
    EXPECT_EQ(1, tile->fields.m_ColliderType);
}
} // namespace
