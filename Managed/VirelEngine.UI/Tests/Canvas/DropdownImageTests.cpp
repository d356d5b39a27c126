// Controls of the standard control factory drawn on each device, directly and through the render
// thread, compared with reference images: an open dropdown below its caption and one flipped
// above it near the bottom of the canvas, and the factory's controls side by side. The controls
// are scaled down to fit the 64-pixel frame; their sprites are a framed face, a lighter track and
// a dark mark, and their texts the built-in font (DejaVu Sans at the built-in name).
#include "Managed/VirelEngine.UI/Controls/Dropdown.h"
#include "Managed/VirelEngine.UI/Controls/StandardControlFactory.h"
#include "Managed/VirelEngine.UI/Controls/Slider.h"
#include "Managed/VirelEngine.UI/Masking/MaskMaterialCache.h"
#include "Managed/VirelEngine.UI/Tests/Canvas/CanvasDrawingTestSupport.h"
#include "Managed/VirelEngine.UI/Tests/Canvas/CanvasImageSupport.h"

#include <gtest/gtest.h>

#include <string>

namespace dropdownimagetest
{
using namespace canvastest;
using VirelEngineUI::Dropdown;
using VirelEngineUI::StandardControlFactory;

const char kFixtures[] = "Managed/VirelEngine.UI/Tests/fixtures/";
constexpr int kTexels = 8;

class DropdownImageTest : public CanvasDrawingTest
{
protected:
    void SetUp() override
    {
        CanvasDrawingTest::SetUp();
        if (HasFatalFailure())
            return;
        // The list fades in on unscaled time, a coroutine among the delayed calls.
        m_Clock.Install();
        m_SavedPlayMode = IsPlayModeActive();
        SetPlayModeActive(true);
        // Fitted to the frame already, as the lists keep to the canvas when they open.
        m_Canvas->GetGameObject().QueryComponent<UI::RectTransform>()->SetSizeDelta(
            Vector2f(canvasimagetest::kFrame, canvasimagetest::kFrame));
        m_Resources.m_Standard = m_Resources.m_EntryBackground = FramedSprite(255, 60);
        m_Resources.m_Background = m_Resources.m_ViewportMask = FramedSprite(170, 120);
        m_Resources.m_Knob = m_Resources.m_Checkmark = m_Resources.m_DropdownArrow = FramedSprite(40, 40);
    }
    void TearDown() override
    {
        DestroyMade();
        if (VirelEngineUI::MaskMaterialCache::s_Class != nullptr)
            Call(VirelEngineUI::MaskMaterialCache::s_Class, "ReleaseAll", nullptr);
        m_Clock.Remove();
        SetPlayModeActive(m_SavedPlayMode);
        CanvasDrawingTest::TearDown();
        for (int i = 0; i < 3; ++i)
        {
            ozmirt_gc_collect();
            RunPendingMainThreadReleases();
        }
    }
    void AdjustUIShader(SerializedShader& form) override { canvasimagesupport::AddStencilProperties(form); }
    static void Run(const std::function<void()>& body)
    {
        OzmirtObject* raised = virelenginetest::RunAsManaged(body);
        ASSERT_EQ(nullptr, raised) << virelenginetest::ClassNameOf(raised) << ": "
                                   << virelenginetest::MessageOf(raised);
    }
    // A face of the grey with a two-texel frame of the other, sliced so the frame keeps its width.
    VE::Sprite* FramedSprite(uint8_t face, uint8_t frame)
    {
        return TexelSprite(kTexels, 2,
                           [&](int x, int y, uint8_t* rgba)
                           {
                               const bool edge = x < 2 || y < 2 || x >= kTexels - 2 || y >= kTexels - 2;
                               rgba[0] = rgba[1] = rgba[2] = edge ? frame : face;
                               rgba[3] = 255;
                           });
    }
    // A control of the factory below the canvas, scaled, its middle at (x, y) of the frame.
    ::GameObject& Place(VE::GameObject* (*maker)(StandardControlFactory::Resources), float x, float y, float scale)
    {
        VE::GameObject* made = nullptr;
        Run([&] { made = maker(m_Resources); });
        ::GameObject& go = *static_cast<::GameObject*>(static_cast<::Object*>(made->m_NativeObject));
        m_GameObjects.push_back(go.GetInstanceID());
        go.QueryComponent<Transform>()->SetParent(m_Canvas->GetGameObject().QueryComponent<Transform>(), false);
        UI::RectTransform* rect = go.QueryComponent<UI::RectTransform>();
        rect->SetLocalScale(Vector3f(scale, scale, 1));
        rect->SetAnchoredPosition(Vector2f(x - canvasimagetest::kFrame / 2, y - canvasimagetest::kFrame / 2));
        return go;
    }
    // Frames on the clock past the list's fade.
    void LetTheFadeEnd()
    {
        for (int i = 0; i < 3; ++i)
        {
            m_Clock.Advance(0.1, true);
        }
    }

    StandardControlFactory::Resources m_Resources{};
    canvasimagesupport::TestClock m_Clock;
    bool m_SavedPlayMode = false;
};

VIREL_GFX_DEVICE_MODES(DropdownImageTest);

TEST_P(DropdownImageTest, AnOpenListBelowAndOneFlippedAbove)
{
    ASSERT_FALSE(HasFatalFailure());
    fonttest::BuiltinTableScope builtins;
    ASSERT_NE(nullptr, canvasimagesupport::StandBuiltinFont(builtins, fonttest::DejaVuSans(),
                                                            [this](Object* made) { Track(made); }));
    ConsoleCapture console;
    // Near the top the list opens below; near the bottom it would leave the canvas, so it opens
    // above. The second shows its second option chosen.
    ::GameObject& top = Place(&StandardControlFactory::MakeDropdown, 22, 58, 0.25f);
    ::GameObject& bottom = Place(&StandardControlFactory::MakeDropdown, 42, 6, 0.25f);
    Dropdown* below = ScriptOn<Dropdown>(&top, Dropdown::s_Class);
    Dropdown* above = ScriptOn<Dropdown>(&bottom, Dropdown::s_Class);
    ASSERT_NE(nullptr, below);
    ASSERT_NE(nullptr, above);
    Run(
        [&]
        {
            Dropdown::SetSelectedIndex(above, 1);
            Dropdown::OpenList(below);
            Dropdown::OpenList(above);
        });
    ASSERT_TRUE(VE::Object::IsTrue(below->m_OpenList));
    ASSERT_TRUE(VE::Object::IsTrue(above->m_OpenList));
    EXPECT_EQ(0.0f, static_cast<::GameObject*>(static_cast<::Object*>(above->m_OpenList->m_NativeObject))
                        ->QueryComponent<UI::RectTransform>()
                        ->GetPivot()
                        .y)
        << "flipped above";
    LetTheFadeEnd();
    EXPECT_TRUE(MatchesReferenceImage(DrawFrame(), std::string(kFixtures) + "dropdown-lists.png"));
    EXPECT_EQ("", console.Text());
}

TEST_P(DropdownImageTest, TheFactorysControlsSideBySide)
{
    ASSERT_FALSE(HasFatalFailure());
    fonttest::BuiltinTableScope builtins;
    ASSERT_NE(nullptr, canvasimagesupport::StandBuiltinFont(builtins, fonttest::DejaVuSans(),
                                                            [this](Object* made) { Track(made); }));
    ConsoleCapture console;
    // Left column: a button, a toggle, a slider half way, a scrollbar; right column: a text entry
    // field, a closed dropdown, an image, a scroll area; a text below.
    Place(&StandardControlFactory::MakeButton, 16, 56, 0.18f);
    Place(&StandardControlFactory::MakeToggle, 16, 44, 0.18f);
    ::GameObject& slider = Place(&StandardControlFactory::MakeSlider, 16, 34, 0.18f);
    Place(&StandardControlFactory::MakeScrollbar, 16, 24, 0.18f);
    Place(&StandardControlFactory::MakeTextEntryField, 48, 56, 0.18f);
    Place(&StandardControlFactory::MakeDropdown, 48, 44, 0.18f);
    Place(&StandardControlFactory::MakeImage, 40, 26, 0.1f);
    Place(&StandardControlFactory::MakeScrollArea, 54, 14, 0.09f);
    Place(&StandardControlFactory::MakeText, 27, 6, 0.3f);
    auto* sliding = ScriptOn<VirelEngineUI::Slider>(&slider, VirelEngineUI::Slider::s_Class);
    ASSERT_NE(nullptr, sliding);
    Run([&] { VirelEngineUI::Slider::SetValue(sliding, 0.5f); });
    LetTheFadeEnd();
    EXPECT_TRUE(MatchesReferenceImage(DrawFrame(), std::string(kFixtures) + "factory-controls.png"));
    EXPECT_EQ("", console.Text());
}
} // namespace dropdownimagetest
