// Buttons drawn on each device, directly and through the render thread, compared with a
// reference image: one sliced image button in each state its colour tint shows.
#include "Managed/VirelEngine.UI/Controls/Button.h"
#include "Managed/VirelEngine.UI/CoreGraphics/Image.h"
#include "Managed/VirelEngine.UI/EventSystem/EventRecords.h"
#include "Managed/VirelEngine.UI/Tests/Canvas/CanvasDrawingTestSupport.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>

namespace buttondrawingtest
{
using namespace canvastest;
using VirelEngineUI::Button;
using VirelEngineUI::Image;

const char kFixtures[] = "Managed/VirelEngine.UI/Tests/fixtures/";
constexpr int kTexels = 8;

class ButtonDrawingTest : public CanvasDrawingTest
{
protected:
    void SetUp() override
    {
        CanvasDrawingTest::SetUp();
        if (HasFatalFailure())
            return;
        ASSERT_NE(nullptr, Button::s_Class);
        // A white face with a dark two-texel frame, sliced so the frame keeps its width.
        m_Sprite = TexelSprite(kTexels, 2.0f,
                               [](int x, int y, uint8_t* rgba)
                               {
                                   const bool edge = x < 2 || y < 2 || x >= kTexels - 2 || y >= kTexels - 2;
                                   for (int c = 0; c < 3; ++c)
                                       rgba[c] = edge ? 60 : 255;
                                   rgba[3] = 255;
                               });
    }

    // A button on a sliced image, its lower-left corner at (x, y) of the 64-pixel frame, with
    // distinct state colours shown at once, brought into its state by the body.
    void Place(float x, float y, const std::function<void(Button*, VirelEngineUI::PointerEventRecord*)>& body)
    {
        Image* image = reinterpret_cast<Image*>(MakeGraphic("Button", 28, 18, Image::s_Class));
        UI::RectTransform* rect = NativeGo(image).QueryComponent<UI::RectTransform>();
        rect->SetPivot(Vector2f(0, 0));
        rect->SetAnchoredPosition(Vector2f(x - canvasimagetest::kFrame / 2, y - canvasimagetest::kFrame / 2));
        Button* button = AddScript<Button>(NativeGo(image), Button::s_Class);
        ASSERT_NE(nullptr, button);
        EXPECT_EQ(nullptr, virelenginetest::RunAsManaged(
                               [&]
                               {
                                   Image::SetSprite(image, m_Sprite);
                                   Image::SetDrawMode(image, VirelEngineUI::kImageSliced);
                                   VirelEngineUI::StateColorSet colors = VirelEngineUI::StateColorSet::Defaults();
                                   colors.m_NormalColor = VE::Color(0.3f, 0.5f, 0.9f, 1.0f);
                                   colors.m_HighlightedColor = VE::Color(0.4f, 0.9f, 0.4f, 1.0f);
                                   colors.m_PressedColor = VE::Color(0.95f, 0.55f, 0.15f, 1.0f);
                                   colors.m_DisabledColor = VE::Color(0.6f, 0.6f, 0.6f, 0.5f);
                                   colors.m_FadeDuration = 0.0f;
                                   VirelEngineUI::Selectable::SetColors(button, colors);
                                   VirelEngineUI::PointerEventRecord* record =
                                       VirelEngineUI::PointerEventRecord::New(m_Hub);
                                   record->m_Button = VirelEngineUI::kPointerLeft;
                                   body(button, record);
                               }));
    }

    VE::Sprite* m_Sprite = nullptr;
};

VIREL_GFX_DEVICE_MODES(ButtonDrawingTest);

TEST_P(ButtonDrawingTest, AButtonShowsEachOfItsStates)
{
    ASSERT_FALSE(HasFatalFailure());
    ConsoleCapture console;
    using VirelEngineUI::PointerEventRecord;
    using VirelEngineUI::Selectable;
    // Top row: normal (blue), highlighted under the pointer (green); middle: pressed (orange),
    // selected without a pointer (green as highlighted); bottom: disabled (grey, half through).
    Place(2, 44, [](Button*, PointerEventRecord*) {});
    Place(34, 44, [](Button* b, PointerEventRecord* r) { Selectable::OnPointerEnter(b, r); });
    Place(2, 23,
          [](Button* b, PointerEventRecord* r)
          {
              Selectable::OnPointerEnter(b, r);
              r->m_PressTarget = VE::Component::GetGameObject(b);
              Selectable::OnPointerDown(b, r);
          });
    Place(34, 23, [](Button* b, PointerEventRecord*) { Selectable::TakeSelection(b); });
    Place(18, 2, [](Button* b, PointerEventRecord*) { Selectable::SetInteractable(b, false); });
    EXPECT_TRUE(MatchesReferenceImage(DrawFrame(), std::string(kFixtures) + "button-states.png"));
    EXPECT_EQ("", console.Text());
}
} // namespace buttondrawingtest
