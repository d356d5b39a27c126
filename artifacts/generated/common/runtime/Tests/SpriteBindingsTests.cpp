// Sprites as scripts read them: the values of the record through their slots, textures as managed
// objects, and the exceptions of a tightly packed sprite's texture rectangle and of a null sprite;
// atlases registered by their native objects.
#include "Runtime/Objects/Testing/ObjectTestSupport.h"
#include "Runtime/Renderers/Sprite.h"
#include "Runtime/Renderers/SpriteAtlasManager.h"
#include "Runtime/Textures/Texture2D.h"
#include "artifacts/generated/common/runtime/BindingSupport.h"
#include "artifacts/generated/common/runtime/Tests/BindingTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace
{
using Bindings::ManagedBounds;
using Bindings::ManagedRect;
using Bindings::ManagedVector2;
using Bindings::ManagedVector4;
using bindingstest::Raised;
using bindingstest::Resolve;
using bindingstest::RunAsManaged;

typedef OzmirtObject* Ref;
// Struct values come back through a pointer to the managed layout, matching the by-reference
// parameter in the signature strings, and not as return values.
typedef void (*GetRect)(Ref, ManagedRect*);
typedef void (*GetVector4)(Ref, ManagedVector4*);

// The fixture builds one sprite with known numbers and a 100 by 50 texture that is not attached to
// it; tests that need the texture set it in the render data themselves. The expected values below
// follow from the numbers in SetUp.
class SpriteBindingsTest : public bindingstest::BindingTest
{
protected:
    void SetUp() override
    {
        BindingTest::SetUp();
        // The assertions leave SetUp early when a type cannot be registered, and the test body is
        // then skipped; without the types the two objects could not be made.
        ASSERT_NE(nullptr,
                  ObjectTestSupport::PrepareTypeRegistry(Texture2D::kPersistentTypeID, &RegisterTextureClasses));
        ASSERT_NE(nullptr, ObjectTestSupport::PrepareTypeRegistry(Sprite::kPersistentTypeID, &RegisterSpriteClasses));
        m_Sprite = Object::Produce<Sprite>();
        m_Texture = CreateTexture2DObject(kInstantiateOrCreateFromCodeAwakeFromLoad, kMemTexture);
        ASSERT_TRUE(m_Texture->InitTexture(100, 50, kTexFormatARGB32, 0, 1));
        // The rectangle is in pixels. At the 100 pixels per unit that the first test reads back,
        // 200 by 100 pixels make a sprite of 2 by 1 units.
        m_Sprite->SetRect(Rectf(0, 0, 200, 100));
        // Four different values, so a swapped component shows in the border and in the minimum
        // size added up from it.
        m_Sprite->SetBorder(Vector4f(1, 2, 3, 4));
        // Kept apart from the sprite's own rectangle: this is the area inside the texture, and the
        // texture coordinates and the textureRect getter are taken from it.
        m_Sprite->GetRenderData().textureRect = Rectf(10, 20, 30, 40);
    }
    void TearDown() override
    {
        // The sprite goes first because its render data may still refer to the texture.
        Object::Delete(m_Sprite);
        Object::Delete(m_Texture);
        BindingTest::TearDown();
    }

    Sprite* m_Sprite = nullptr;
    Texture2D* m_Texture = nullptr;
};

// All six calls run in one managed block, so a single check covers them raising nothing; the
// values are compared afterwards.
TEST_F(SpriteBindingsTest, ValuesTravelThroughTheSlots)
{
    typedef void (*GetBounds)(Ref, ManagedBounds*);
    GetBounds bounds = Resolve<GetBounds>("VirelEngine.Sprite::INTERNAL_get_bounds(VirelEngine.Bounds&)");
    GetRect rect = Resolve<GetRect>("VirelEngine.Sprite::INTERNAL_get_rect(VirelEngine.Rect&)");
    GetVector4 border = Resolve<GetVector4>("VirelEngine.Sprite::INTERNAL_get_border(VirelEngine.Vector4&)");
    typedef float (*GetFloat)(Ref);
    GetFloat pixelsPerUnit = Resolve<GetFloat>("VirelEngine.Sprite::get_pixelsPerUnit()");
    typedef void (*MinSize)(Ref, ManagedVector2*);
    MinSize minSize = Resolve<MinSize>(
        "VirelEngine.Sprites.DataUtility::Internal_GetMinSize(VirelEngine.Sprite,VirelEngine.Vector2&)");
    GetVector4 outer = Resolve<GetVector4>(
        "VirelEngine.Sprites.DataUtility::INTERNAL_CALL_GetOuterUV(VirelEngine.Sprite,VirelEngine.Vector4&)");
    // Checked together before any call, since a binding that did not resolve would be a call
    // through a null pointer.
    ASSERT_TRUE(bounds && rect && border && pixelsPerUnit && minSize && outer);

    const Ref sprite = Managed(m_Sprite);
    // Every output starts at zero, so a binding that writes nothing fails the comparisons below.
    ManagedBounds box = {};
    ManagedRect r = {};
    ManagedVector4 b = {};
    ManagedVector2 size = {};
    ManagedVector4 uv = {};
    float density = 0.0f;
    EXPECT_EQ(Raised{}, RunAsManaged(
                            [&]
                            {
                                bounds(sprite, &box);
                                rect(sprite, &r);
                                border(sprite, &b);
                                density = pixelsPerUnit(sprite);
                                minSize(sprite, &size);
                                outer(sprite, &uv);
                            }));
    // The extents are half the size: 200 pixels at 100 per unit are 2 units, half of which is 1.
    EXPECT_FLOAT_EQ(1.0f, box.extents.x);
    // The depth is not zero even though the sprite is flat.
    EXPECT_FLOAT_EQ(0.1f, box.extents.z);
    EXPECT_FLOAT_EQ(200.0f, r.width);
    EXPECT_FLOAT_EQ(4.0f, b.w);
    EXPECT_FLOAT_EQ(100.0f, density);
    // The minimum size is the sum of opposite borders: x is 1 + 3 = 4 and y is 2 + 4 = 6.
    EXPECT_FLOAT_EQ(4.0f, size.x);
    EXPECT_FLOAT_EQ(6.0f, size.y);
    // No texture: the whole of it.
    EXPECT_FLOAT_EQ(1.0f, uv.z);

    // With the texture attached, the same getter answers from the texture rectangle instead of the
    // whole range.
    m_Sprite->GetRenderData().texture = PPtr<Texture2D>(m_Texture);
    RunAsManaged([&] { outer(sprite, &uv); });
    // The right edge lies at 10 + 30 = 40 pixels of a texture 100 pixels wide, so 0.4.
    EXPECT_FLOAT_EQ(0.4f, uv.z);
}

// A texture comes back as the managed object that already stands for it, and one that was not set
// as null. The packing cases then show when the texture rectangle can be read.
TEST_F(SpriteBindingsTest, TexturesAndPacking)
{
    typedef Ref (*GetObject)(Ref);
    GetObject texture = Resolve<GetObject>("VirelEngine.Sprite::get_texture()");
    GetObject alpha = Resolve<GetObject>("VirelEngine.Sprite::get_associatedAlphaSplitTexture()");
    typedef bool (*GetBool)(Ref);
    GetBool packed = Resolve<GetBool>("VirelEngine.Sprite::get_packed()");
    GetRect textureRect = Resolve<GetRect>("VirelEngine.Sprite::INTERNAL_get_textureRect(VirelEngine.Rect&)");
    ASSERT_TRUE(texture && alpha && packed && textureRect);

    const Ref sprite = Managed(m_Sprite);
    m_Sprite->GetRenderData().texture = PPtr<Texture2D>(m_Texture);
    Ref got = nullptr;
    Ref gotAlpha = nullptr;
    RunAsManaged(
        [&]
        {
            got = texture(sprite);
            gotAlpha = alpha(sprite);
        });
    EXPECT_EQ(Managed(m_Texture), got);
    EXPECT_EQ(nullptr, gotAlpha);

    // The lowest bit of the raw settings says packed, and the next bit makes that packing
    // rectangular. So 1 is packed tightly and raises, 3 is packed as a rectangle and can be read,
    // and 2 counts as not packed because the lowest bit is clear.
    struct Case
    {
        uint32_t settings;
        bool packed;
        bool raises;
    } cases[] = {{0, false, false}, {1, true, true}, {3, true, false}, {2, false, false}};
    const Raised notRectangle = {"VirelEngine.VirelException",
                                 "Sprite is not rectangle-packed. TextureRect is invalid.", ""};
    for (const Case& c : cases)
    {
        m_Sprite->GetRenderData().settingsRaw = c.settings;
        // Starts as the opposite of the expected answer, so a call that never assigns it fails the
        // check.
        bool isPacked = !c.packed;
        ManagedRect r = {};
        RunAsManaged([&] { isPacked = packed(sprite); });
        EXPECT_EQ(c.packed, isPacked) << c.settings;
        // When the binding raises it must leave the output alone: r keeps its zero width.
        // Otherwise the width is the 30 set in SetUp.
        EXPECT_EQ(c.raises ? notRectangle : Raised{}, RunAsManaged([&] { textureRect(sprite, &r); })) << c.settings;
        EXPECT_FLOAT_EQ(c.raises ? 0.0f : 30.0f, r.width) << c.settings;
    }

    // A null sprite raises with an empty message, unlike the tightly packed one, whose exception
    // explains itself.
    const Raised nullReference = {"System.NullReferenceException", "", ""};
    EXPECT_EQ(nullReference, RunAsManaged([&] { texture(nullptr); }));
}

// The binding hands on the instance id of whatever native object the script's atlas stands for;
// textures stand in for atlases here, all of one tag.
const core::string& StandInTag()
{
    // Static because the access table below hands out the address of this string; a local would be
    // gone by the time the manager reads it.
    static const core::string tag("stand-in");
    return tag;
}

// The first function gives the tag of an object, or null for anything that is not a texture. The
// second finds no render data for any key, as registering needs none.
const SpriteAtlasAccess kTexturesAsAtlases = {
    [](Object& object) -> const core::string* { return object.Is<Texture2D>() ? &StandInTag() : nullptr; },
    [](Object&, const SpriteRenderDataKey&) -> const SpriteAtlasData* { return nullptr; }};

// Five registrations cover the rules: null and a destroyed object are ignored without an
// exception, and a repeated one counts once, which leaves two new entries.
TEST_F(SpriteBindingsTest, AnAtlasRegistersOnceAndOnlyWithALiveNativeObject)
{
    typedef void (*Register)(Ref);
    Register registerAtlas =
        Resolve<Register>("VirelEngine.U2D.SpriteAtlasManager::Register(VirelEngine.U2D.SpriteAtlas)");
    SpriteAtlasManager* manager = GetSpriteAtlasManager();
    ASSERT_TRUE(registerAtlas && manager);
    SetSpriteAtlasAccess(&kTexturesAsAtlases);

    // The managed object and the id are taken while the texture is alive. Deleting it afterwards
    // leaves a managed object with no native one behind it.
    Texture2D* gone = CreateTexture2DObject(kInstantiateOrCreateFromCodeAwakeFromLoad, kMemTexture);
    const Ref goneAtlas = Managed(gone);
    const int32_t goneId = gone->GetInstanceID();
    Object::Delete(gone);
    Texture2D* other = CreateTexture2DObject(kInstantiateOrCreateFromCodeAwakeFromLoad, kMemTexture);
    // The list may not exist yet, and the manager is not the test's own, so the test counts from
    // what is there. The size is copied now because registering may change the array behind the
    // pointer.
    const dynamic_array<int32_t>* before = manager->GetAtlases(StandInTag());
    const size_t count = before != nullptr ? before->size() : 0;
    EXPECT_EQ(Raised{}, RunAsManaged(
                            [&]
                            {
                                registerAtlas(nullptr);
                                registerAtlas(goneAtlas);
                                registerAtlas(Managed(other));
                                registerAtlas(Managed(m_Texture));
                                registerAtlas(Managed(other));
                            }));
    const dynamic_array<int32_t>* ids = manager->GetAtlases(StandInTag());
    ASSERT_NE(nullptr, ids);
    // Two more than before: other, although it was registered twice, and m_Texture.
    EXPECT_EQ(count + 2, ids->size());
    EXPECT_TRUE(manager->IsRegistered(m_Texture->GetInstanceID()));
    EXPECT_TRUE(manager->IsRegistered(other->GetInstanceID()));
    EXPECT_FALSE(manager->IsRegistered(goneId));
    // The list is ordered by id and not by the order of registration.
    EXPECT_TRUE(std::is_sorted(ids->begin(), ids->end()));
    Object::Delete(other);
    manager->Update();
    // The access is not part of the fixture, so it is taken out here and later tests do not see
    // textures as atlases.
    SetSpriteAtlasAccess(nullptr);
}
} // namespace
