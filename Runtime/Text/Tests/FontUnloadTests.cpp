// A font that stays loaded keeps what it draws with through an unload of unused assets: its
// atlas texture and its material are reached through it, so glyphs packed before the unload are
// still in the texture the font names afterwards. A font nothing holds goes with them.

#include "Runtime/GfxDevice/FastPropertyName.h"
#include "Runtime/Materials/Material.h"
#include "Runtime/Objects/PPtr.h"
#include "Runtime/Player/BatchDelete.h"
#include "Runtime/Player/Testing/UnloadKeeper.h"
#include "Runtime/Player/UnloadUnusedAssets.h"
#include "Runtime/Text/Testing/FontTestSupport.h"

#include <gtest/gtest.h>

#include <vector>

using namespace TextRendering;
using namespace fonttest;

namespace
{
class FontUnloadTest : public testing::Test
{
protected:
    void TearDown() override
    {
        for (int32_t id : m_Made)
            if (Object* object = Object::IDToPointer(id))
                Object::Delete(object);
        StopBatchDeleteThread();
        StartBatchDeleteThread();
    }

    // A dynamic font as the data builder stores the built-in one: an asset with its atlas texture
    // and a material showing that atlas.
    struct Made
    {
        int32_t font, texture, material;
    };
    Made MakeFont()
    {
        Texture2D* atlas = CreateTexture2DObject(kInstantiateOrCreateFromCodeAwakeFromLoad, kMemTexture);
        Material* material = Object::Produce<Material>();
        material->Reset();
        material->m_SavedProperties.GetOrAddTexEnv(FastPropertyName::FromName("_MainTex")).m_Texture =
            PPtr<Texture>(atlas);
        Font* font = Object::Produce<Font>();
        font->Reset();
        font->SetDefaultMaterial(PPtr<Material>(material));
        SetUpDynamicFont(*font, atlas, DejaVuSans(), 16, "Kept");
        const Made made{font->GetInstanceID(), atlas->GetInstanceID(), material->GetInstanceID()};
        for (Object* object : {static_cast<Object*>(font), static_cast<Object*>(atlas), static_cast<Object*>(material)})
        {
            object->SetIsPersistent(true);
            m_Made.push_back(object->GetInstanceID());
        }
        return made;
    }

    std::vector<int32_t> m_Made;
    FontTestScope m_Scope;
    // After the scope: what the scope set up belongs to the suites around the test.
    UnloadKeeper m_Keeper;
};

TEST_F(FontUnloadTest, AHeldFontKeepsItsAtlasAndMaterialAndTheGlyphsPackedInIt)
{
    const Made made = MakeFont();
    m_Keeper.Hold(made.font);
    Font* font = static_cast<Font*>(Object::IDToPointer(made.font));
    const uint16_t text[] = {'A', 'b'};
    ASSERT_TRUE(font->GetImpl().RequestCharacters(text, 2, 0, 0, nullptr, 1.0f));
    const int32_t atlasWidth = font->GetImpl().GetAtlasWidth();

    UnloadUnusedAssets(0);

    ASSERT_EQ(static_cast<Object*>(font), Object::IDToPointer(made.font));
    EXPECT_NE(nullptr, Object::IDToPointer(made.material)) << "the font's material";
    Texture2D* atlas = dynamic_cast<Texture2D*>(Object::IDToPointer(made.texture));
    ASSERT_NE(nullptr, atlas) << "the font's atlas";
    EXPECT_EQ(atlas, font->GetTexture2D());
    EXPECT_EQ(atlasWidth, atlas->GetDataWidth());
    int32_t errors = 0;
    EXPECT_TRUE(font->GetImpl().IsCharacterCached('A', 0, 0, errors, 1.0f));
}

TEST_F(FontUnloadTest, AFontNothingHoldsGoesWithItsAtlasAndMaterial)
{
    const Made made = MakeFont();
    UnloadUnusedAssets(0);
    StopBatchDeleteThread();
    StartBatchDeleteThread();
    for (int32_t id : {made.font, made.texture, made.material})
        EXPECT_EQ(nullptr, Object::IDToPointer(id)) << id;
}
} // namespace
