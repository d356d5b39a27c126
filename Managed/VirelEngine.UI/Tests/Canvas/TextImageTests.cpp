// Texts and texture images drawn by the UI library's graphics on the OpenGL ES device, directly
// and through the render thread: each graphic on an overlay canvas of the 64 x 64 screen,
// rebuilt at the canvases' will-render event and drawn by the overlay pass, compared with its
// reference image. The texts use the built-in font, DejaVu Sans standing at the built-in name.
#include "Managed/VirelEngine/Testing/UI/CanvasImageTestSupport.h"

#include "Managed/VirelEngine.UI/CoreGraphics/MeshEffects.h"
#include "Managed/VirelEngine.UI/CoreGraphics/TextStyleData.h"
#include "Managed/VirelEngine.UI/ImagesAndText/Text.h"
#include "Managed/VirelEngine.UI/ImagesAndText/TextureImage.h"
#include "Managed/VirelEngine.UI/Tests/Canvas/CanvasImageSupport.h"
#include "Managed/VirelEngine.UI/UIClasses.h"
#include "Runtime/GfxDevice/FastPropertyName.h"
#include "Runtime/Materials/Material.h"
#include "Runtime/Objects/GameObject.h"
#include "Runtime/ScriptComponents/ComponentRules.h"
#include "Runtime/ScriptComponents/Coroutine.h"
#include "Runtime/ScriptComponents/MonoBehaviour.h"
#include "Runtime/Text/Testing/FontTestSupport.h"
#include "Runtime/Transform/RectTransform.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace
{
namespace VE = VirelEngine;
using namespace canvasimagetest;
using VirelEngineUI::Text;
using VirelEngineUI::TextureImage;

const char kTextFixtures[] = "Managed/VirelEngine.UI/Tests/fixtures/";

class TextImageTest : public CanvasImageTest
{
protected:
    void SetUp() override
    {
        SetUpCanvasImages({VirelEngineUI::kAssembly});
        if (HasFatalFailure())
            return;
        ASSERT_NE(nullptr, Text::s_Class);
        GameObject* canvasObject = Keep(CreateGameObject("Canvas", {"RectTransform", "Canvas"}));
        m_Canvas = canvasObject->QueryComponent<UI::Canvas>();
        m_Canvas->SetOwnRenderMode(UI::kCanvasOverlay);
    }
    void TearDown() override
    {
        CanvasImageTest::TearDown();
        RunPendingMainThreadReleases();
    }

    // A graphic of the class on a new object below the canvas, its rect of the size at the place.
    template <typename T> T* Graphic(OzmirtClass* klass, float width, float height, float x = 0.0f, float y = 0.0f)
    {
        GameObject* go = Keep(CreateGameObject("Graphic", {"RectTransform", "CanvasRenderer"}));
        go->QueryComponent<Transform>()->SetParent(m_Canvas->GetGameObject().QueryComponent<Transform>());
        UI::RectTransform* rect = go->QueryComponent<UI::RectTransform>();
        rect->SetSizeDelta(Vector2f(width, height));
        rect->SetAnchoredPosition(Vector2f(x, y));
        MonoBehaviour* behaviour = Object::Produce<MonoBehaviour>();
        behaviour->SetClass(klass);
        go->AddComponentInternal(behaviour);
        return reinterpret_cast<T*>(behaviour->GetInstance());
    }
    // The built-in font as the player's resources hold it: DejaVu Sans of the bytes, dynamic at
    // size 14, with its atlas and a material that shows the atlas (kept); null when the table
    // has no place for it.
    TextRendering::Font* StandBuiltinFont(fonttest::BuiltinTableScope& builtins, const std::vector<uint8_t>& dejaVu)
    {
        return canvasimagesupport::StandBuiltinFont(builtins, dejaVu, [this](Object* made) { Keep(made); });
    }
    static void Run(const std::function<void()>& body)
    {
        OzmirtObject* raised = virelenginetest::RunAsManaged(body);
        ASSERT_EQ(nullptr, raised) << virelenginetest::ClassNameOf(raised) << ": "
                                   << virelenginetest::MessageOf(raised);
    }

    UI::Canvas* m_Canvas = nullptr;
};

VIREL_GFX_DEVICE_MODES(TextImageTest);

TEST_P(TextImageTest, TextsAlignWrapFitAndTakeMarkup)
{
    ASSERT_FALSE(HasFatalFailure());
    const std::vector<uint8_t> dejaVu = fonttest::DejaVuSans();
    ASSERT_FALSE(dejaVu.empty()) << "fonts-dejavu-core provides DejaVuSans.ttf";
    ConsoleCapture console;
    fonttest::BuiltinTableScope builtins;
    ASSERT_NE(nullptr, StandBuiltinFont(builtins, dejaVu));

    struct Case
    {
        const char* name;
        const char* text;
        float width, height;
        int32_t alignment;
        int32_t horizontalMode;
        bool bestFit;
    };
    // Alignment: 0 upper left ... 4 middle centre ... 8 lower right; horizontal mode 0 wraps,
    // 1 overflows.
    const Case cases[] = {
        {"left", "Left", 60, 20, 3, 1, false},   {"centred", "Mid", 60, 20, 4, 1, false},
        {"right", "Right", 60, 20, 5, 1, false}, {"wrapped", "Ten pins down", 40, 56, 0, 0, false},
        {"best-fit", "Fit", 60, 44, 4, 1, true}, {"rich", "<b>B</b> <color=#ff4040>red</color>", 60, 20, 4, 1, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        Text* text = Graphic<Text>(Text::s_Class, c.width, c.height);
        Run(
            [&]
            {
                Text::UseBuiltinFont(text);
                VirelEngineUI::CanvasVisual::SetTintColor(text, VE::Color(0.98f, 0.85f, 0.3f, 1.0f));
                auto* style = text->m_FontData;
                style->m_FontSize = 12;
                style->m_Alignment = c.alignment;
                style->m_HorizontalOverflow = c.horizontalMode;
                style->m_BestFit = c.bestFit;
                style->m_MinSize = 6;
                style->m_MaxSize = 40;
                Text::SetText(text, ozmirt_string_new(c.text));
            });
        ASSERT_NE(nullptr, text->m_FontData->m_Font) << "the built-in font is found";
        const TestImage frame = DrawFrame();
        EXPECT_TRUE(MatchesReferenceImage(frame, std::string(kTextFixtures) + "text-" + c.name + ".png"));
        DestroyObjectImmediate(
            &static_cast<::MonoBehaviour*>(static_cast<Object*>(text->m_NativeObject))->GetGameObject());
    }
    EXPECT_EQ("", console.Text());
}

TEST_P(TextImageTest, ATextureImageShowsItsUVRectangleAndMirrorsAtANegativeWidth)
{
    ASSERT_FALSE(HasFatalFailure());
    ConsoleCapture console;
    // Four coloured texels: red and yellow along the bottom, blue and green along the top.
    Texture2D* checks = Keep(CreateTexture2DObject(kInstantiateOrCreateFromCodeAwakeFromLoad, kMemTexture));
    ASSERT_TRUE(checks->InitTexture(2, 2, kTexFormatRGBA32, 0, 1));
    const uint8_t texels[16] = {230, 70, 50, 255, 250, 200, 60, 255, 60, 130, 230, 255, 80, 200, 110, 255};
    std::memcpy(checks->GetRawImageDataForWrite(), texels, sizeof(texels));
    checks->GetSettings().m_FilterMode = kTexFilterNearest;
    checks->Apply(false, false);

    TextureImage* plain = Graphic<TextureImage>(TextureImage::s_Class, 40, 24, 0, 14);
    TextureImage* mirrored = Graphic<TextureImage>(TextureImage::s_Class, 40, 24, 0, -14);
    Run(
        [&]
        {
            auto* texture = reinterpret_cast<VE::Texture*>(ManagedOf(checks));
            TextureImage::SetTexture(plain, texture);
            TextureImage::SetTexture(mirrored, texture);
            TextureImage::SetUVRect(mirrored, VE::Rect(1.0f, 0.0f, -1.0f, 1.0f));
        });
    const TestImage frame = DrawFrame();
    EXPECT_TRUE(MatchesReferenceImage(frame, std::string(kTextFixtures) + "texture-image-mirrored.png"));
    EXPECT_EQ("", console.Text());
}
TEST_P(TextImageTest, AShadowedAndAnOutlinedText)
{
    ASSERT_FALSE(HasFatalFailure());
    const std::vector<uint8_t> dejaVu = fonttest::DejaVuSans();
    ASSERT_FALSE(dejaVu.empty()) << "fonts-dejavu-core provides DejaVuSans.ttf";
    ConsoleCapture console;
    fonttest::BuiltinTableScope builtins;
    ASSERT_NE(nullptr, StandBuiltinFont(builtins, dejaVu));
    // Above, a yellow word with a black shadow two units down and right; below, a white word in
    // a red outline of one unit.
    struct Case
    {
        const char* text;
        float y;
        OzmirtClass* effect;
        VE::Color tint, effectColor;
        VE::Vector2 offset;
    };
    const Case cases[] = {
        {"Shade", 14, VirelEngineUI::Shadow::s_Class, VE::Color(0.98f, 0.85f, 0.3f, 1), VE::Color(0, 0, 0, 0.9f),
         VE::Vector2(2, -2)},
        {"Edge", -14, VirelEngineUI::Outline::s_Class, VE::Color(1, 1, 1, 1), VE::Color(0.85f, 0.15f, 0.1f, 1),
         VE::Vector2(1, 1)},
    };
    for (const Case& c : cases)
    {
        Text* text = Graphic<Text>(Text::s_Class, 60, 24, 0, c.y);
        GameObject& go = static_cast<::MonoBehaviour*>(static_cast<Object*>(text->m_NativeObject))->GetGameObject();
        MonoBehaviour* behaviour = Object::Produce<MonoBehaviour>();
        behaviour->SetClass(c.effect);
        go.AddComponentInternal(behaviour);
        auto* effect = reinterpret_cast<VirelEngineUI::Shadow*>(behaviour->GetInstance());
        Run(
            [&]
            {
                Text::UseBuiltinFont(text);
                VirelEngineUI::CanvasVisual::SetTintColor(text, c.tint);
                text->m_FontData->m_FontSize = 16;
                text->m_FontData->m_Alignment = 4;
                text->m_FontData->m_HorizontalOverflow = 1;
                Text::SetText(text, ozmirt_string_new(c.text));
                VirelEngineUI::Shadow::SetShadowColor(effect, c.effectColor);
                VirelEngineUI::Shadow::SetShadowOffset(effect, c.offset);
            });
    }
    const TestImage frame = DrawFrame();
    EXPECT_TRUE(MatchesReferenceImage(frame, std::string(kTextFixtures) + "text-effects.png"));
    EXPECT_EQ("", console.Text());
}
} // namespace
