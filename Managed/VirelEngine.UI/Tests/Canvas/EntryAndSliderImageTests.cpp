// Text entry fields and sliders drawn on each device, directly and through the render thread,
// compared with reference images: a field showing its placeholder, one editing with its caret
// after the text, a password field's mask, a two-line selection (one highlight per line),
// sliders at 0, 0.5 and 1, and scrollbars at each of three steps. The texts use the built-in font, DejaVu Sans at the
// built-in name.
#include "Managed/VirelEngine.UI/Controls/Scrollbar.h"
#include "Managed/VirelEngine.UI/Controls/TextEntryField.h"
#include "Managed/VirelEngine.UI/Controls/Slider.h"
#include "Managed/VirelEngine.UI/CoreGraphics/Image.h"
#include "Managed/VirelEngine.UI/CoreGraphics/TextStyleData.h"
#include "Managed/VirelEngine.UI/ImagesAndText/Text.h"
#include "Managed/VirelEngine.UI/Tests/Canvas/CanvasDrawingTestSupport.h"
#include "Managed/VirelEngine.UI/Tests/Canvas/CanvasImageSupport.h"
#include "Managed/VirelEngine/RectTransform.h"
#include "Runtime/Text/Testing/FontTestSupport.h"
#include "Runtime/Textures/Texture2D.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace entryimagetest
{
using namespace canvastest;
using VirelEngineUI::Image;
using VirelEngineUI::Scrollbar;
using VirelEngineUI::Slider;
using VirelEngineUI::Text;
using VirelEngineUI::TextEntryField;

const char kFixtures[] = "Managed/VirelEngine.UI/Tests/fixtures/";

class EntryAndSliderImageTest : public CanvasDrawingTest
{
protected:
    void SetUp() override
    {
        CanvasDrawingTest::SetUp();
        if (HasFatalFailure())
            return;
        ASSERT_NE(nullptr, TextEntryField::s_Class);
    }
    void TearDown() override
    {
        CanvasDrawingTest::TearDown();
        // An edited field's keyboard goes with its script wrapper's finalizer.
        for (int i = 0; i < 3; ++i)
        {
            ozmirt_gc_collect();
            RunPendingMainThreadReleases();
        }
    }
    static void Run(const std::function<void()>& body)
    {
        OzmirtObject* raised = virelenginetest::RunAsManaged(body);
        ASSERT_EQ(nullptr, raised) << virelenginetest::ClassNameOf(raised) << ": "
                                   << virelenginetest::MessageOf(raised);
    }
    // The built-in font as the player's resources hold it, dynamic at size 14, its atlas shown
    // by a material of its own.
    void StandBuiltinFont(fonttest::BuiltinTableScope& builtins)
    {
        ASSERT_NE(nullptr, canvasimagesupport::StandBuiltinFont(builtins, fonttest::DejaVuSans(),
                                                                [this](Object* made) { Track(made); }));
    }
    // A rect of the size with its lower-left corner at (x, y) of the frame.
    ::GameObject& Place(const char* name, ::GameObject* parent, float x, float y, float w, float h,
                        std::initializer_list<const char*> components = {"RectTransform"})
    {
        ::GameObject& go = MakeObject(name, components, parent != nullptr ? parent : &m_Canvas->GetGameObject());
        UI::RectTransform* rect = go.QueryComponent<UI::RectTransform>();
        rect->SetSizeDelta(Vector2f(w, h));
        if (parent == nullptr)
        {
            rect->SetPivot(Vector2f(0, 0));
            rect->SetAnchoredPosition(Vector2f(x - canvasimagetest::kFrame / 2, y - canvasimagetest::kFrame / 2));
        }
        else
            rect->SetAnchoredPosition(Vector2f(0, 0)); // at the parent's middle, wherever it was made
        return go;
    }
    // A field with a dark background, its white text and grey placeholder filling it.
    TextEntryField* Field(float x, float y, float w, float h, int32_t kind, const char* text, bool multiLine = false)
    {
        ::GameObject& go = Place("Field", nullptr, x, y, w, h, {"RectTransform", "CanvasRenderer"});
        Image* background = AddScript<Image>(go, Image::s_Class);
        ::GameObject& label = Place("Text", &go, 0, 0, w - 2, h, {"RectTransform", "CanvasRenderer"});
        ::GameObject& hint = Place("Placeholder", &go, 0, 0, w - 2, h, {"RectTransform", "CanvasRenderer"});
        Text* graphic = AddScript<Text>(label, Text::s_Class);
        Text* placeholder = AddScript<Text>(hint, Text::s_Class);
        TextEntryField* field = AddScript<TextEntryField>(go, TextEntryField::s_Class);
        Run(
            [&]
            {
                CanvasVisual::SetTintColor(background, VE::Color(0.15f, 0.2f, 0.35f, 1.0f));
                for (Text* t : {graphic, placeholder})
                {
                    Text::UseBuiltinFont(t);
                    t->m_FontData->m_FontSize = 12;
                    t->m_FontData->m_Alignment = 0; // upper left
                }
                CanvasVisual::SetTintColor(graphic, VE::Color(1, 1, 1, 1));
                CanvasVisual::SetTintColor(placeholder, VE::Color(0.6f, 0.6f, 0.6f, 1));
                Text::SetText(placeholder, ozmirt_string_new("Name"));
                field->m_Transition = VirelEngineUI::kTransitionNone; // no fade to run while drawn
                field->m_HideMobileInput = true; // the player's keyboard line hidden: the field draws its caret
                field->m_CaretBlinkRate = 0.0f;
                field->m_CaretWidth = 2;
                field->m_CustomCaretColor = true;
                field->m_CaretColor = VE::Color(1.0f, 0.8f, 0.2f, 1.0f);
                field->m_SelectionColor = VE::Color(0.9f, 0.3f, 0.3f, 0.8f);
                TextEntryField::SetTextComponent(field, graphic);
                field->m_Placeholder = placeholder;
                TextEntryField::SetContentType(field, kind);
                if (multiLine)
                    TextEntryField::SetLineType(field, VirelEngineUI::kLineMultiNewline);
                TextEntryField::SetText(field, ozmirt_string_new(text));
            });
        return field;
    }
    // Starts the field's edit as the frame after a tap does.
    void Edit(TextEntryField* field)
    {
        Run([&] { TextEntryField::StartEditingNow(field); });
    }
    Slider* AddSlider(float y, float value)
    {
        ::GameObject& go = Place("Slider", nullptr, 4, y, 56, 10);
        ::GameObject& track = Place("Track", &go, 0, 0, 56, 4, {"RectTransform", "CanvasRenderer"});
        ::GameObject& fillArea = Place("Fill Area", &go, 0, 0, 0, 0);
        ::GameObject& handleArea = Place("Handle Area", &go, 0, 0, 0, 0);
        for (::GameObject* area : {&fillArea, &handleArea})
        {
            UI::RectTransform* rect = area->QueryComponent<UI::RectTransform>();
            rect->SetAnchorMin(Vector2f(0, 0));
            rect->SetAnchorMax(Vector2f(1, 1));
        }
        fillArea.QueryComponent<UI::RectTransform>()->SetSizeDelta(Vector2f(0, -6));
        handleArea.QueryComponent<UI::RectTransform>()->SetSizeDelta(Vector2f(-8, 0));
        ::GameObject& fill = Place("Fill", &fillArea, 0, 0, 0, 0, {"RectTransform", "CanvasRenderer"});
        ::GameObject& handle = Place("Handle", &handleArea, 0, 0, 8, 0, {"RectTransform", "CanvasRenderer"});
        Image* trackImage = AddScript<Image>(track, Image::s_Class);
        Image* fillImage = AddScript<Image>(fill, Image::s_Class);
        Image* handleImage = AddScript<Image>(handle, Image::s_Class);
        Slider* slider = AddScript<Slider>(go, Slider::s_Class);
        Run(
            [&]
            {
                CanvasVisual::SetTintColor(trackImage, VE::Color(0.3f, 0.3f, 0.35f, 1));
                CanvasVisual::SetTintColor(fillImage, VE::Color(0.3f, 0.7f, 1.0f, 1));
                CanvasVisual::SetTintColor(handleImage, VE::Color(1.0f, 0.85f, 0.3f, 1));
                Slider::SetFillRect(slider, ManagedRect(fill));
                Slider::SetHandleRect(slider, ManagedRect(handle));
                Slider::SetValue(slider, value);
            });
        return slider;
    }
    // A 56 x 8 scrollbar with a handle of a quarter of its length, at a value quantised into
    // three steps.
    Scrollbar* Bar(float y, float value)
    {
        ::GameObject& go = Place("Scrollbar", nullptr, 4, y, 56, 8, {"RectTransform", "CanvasRenderer"});
        ::GameObject& area = Place("Sliding Area", &go, 0, 0, 0, 0);
        UI::RectTransform* rect = area.QueryComponent<UI::RectTransform>();
        rect->SetAnchorMin(Vector2f(0, 0));
        rect->SetAnchorMax(Vector2f(1, 1));
        ::GameObject& handle = Place("Handle", &area, 0, 0, 0, 0, {"RectTransform", "CanvasRenderer"});
        Image* track = AddScript<Image>(go, Image::s_Class);
        Image* handleImage = AddScript<Image>(handle, Image::s_Class);
        Scrollbar* bar = AddScript<Scrollbar>(go, Scrollbar::s_Class);
        Run(
            [&]
            {
                bar->m_Transition = VirelEngineUI::kTransitionNone;
                CanvasVisual::SetTintColor(track, VE::Color(0.3f, 0.3f, 0.35f, 1));
                CanvasVisual::SetTintColor(handleImage, VE::Color(0.5f, 0.9f, 0.5f, 1));
                Scrollbar::SetSize(bar, 0.25f);
                Scrollbar::SetNumberOfSteps(bar, 3);
                Scrollbar::SetHandleRect(bar, ManagedRect(handle));
                Scrollbar::SetValue(bar, value, false);
            });
        return bar;
    }
    static VE::RectTransform* ManagedRect(::GameObject& go)
    {
        return reinterpret_cast<VE::RectTransform*>(
            ManagedRuntime::GetOrCreateManagedObject(go.QueryComponent<UI::RectTransform>()));
    }
};

VIREL_GFX_DEVICE_MODES(EntryAndSliderImageTest);

TEST_P(EntryAndSliderImageTest, FieldsShowPlaceholderCaretAndMask)
{
    ASSERT_FALSE(HasFatalFailure());
    fonttest::BuiltinTableScope builtins;
    StandBuiltinFont(builtins);
    ConsoleCapture console;
    // Top: empty (its placeholder); middle: editing "Ann" with the caret after it; bottom: a
    // password of four characters, masked.
    Field(2, 44, 60, 17, VirelEngineUI::kContentStandard, "");
    TextEntryField* editing = Field(2, 24, 60, 17, VirelEngineUI::kContentStandard, "Ann");
    Field(2, 4, 60, 17, VirelEngineUI::kContentPassword, "pins");
    Edit(editing);
    EXPECT_TRUE(editing->m_AllowInput);
    EXPECT_EQ(3, editing->m_CaretPosition);
    EXPECT_TRUE(MatchesReferenceImage(DrawFrame(), std::string(kFixtures) + "entry-fields.png"));
    Run([&] { TextEntryField::EndEditing(editing); });
    EXPECT_EQ("", console.Text());
}

TEST_P(EntryAndSliderImageTest, ASelectionOverTwoLinesHasOneHighlightPerLine)
{
    ASSERT_FALSE(HasFatalFailure());
    fonttest::BuiltinTableScope builtins;
    StandBuiltinFont(builtins);
    ConsoleCapture console;
    TextEntryField* field = Field(2, 18, 60, 32, VirelEngineUI::kContentStandard, "Ten pins fall", true);
    Edit(field);
    Run(
        [&]
        {
            field->m_CaretPosition = 1;
            field->m_CaretSelectPosition = 11;
            TextEntryField::RebuildLabel(field);
        });
    EXPECT_TRUE(MatchesReferenceImage(DrawFrame(), std::string(kFixtures) + "entry-selection.png"));
    Run([&] { TextEntryField::EndEditing(field); });
    EXPECT_EQ("", console.Text());
}

TEST_P(EntryAndSliderImageTest, SlidersShowTheirValueByFillAndHandle)
{
    ASSERT_FALSE(HasFatalFailure());
    ConsoleCapture console;
    AddSlider(46, 0.0f);
    AddSlider(27, 0.5f);
    AddSlider(8, 1.0f);
    EXPECT_TRUE(MatchesReferenceImage(DrawFrame(), std::string(kFixtures) + "slider-values.png"));
    EXPECT_EQ("", console.Text());
}

TEST_P(EntryAndSliderImageTest, ScrollbarHandlesStandAtTheirSteps)
{
    ASSERT_FALSE(HasFatalFailure());
    ConsoleCapture console;
    // Three steps: 0.1 reads 0, 0.6 reads 0.5 and 0.8 reads 1.
    Bar(48, 0.1f);
    Bar(28, 0.6f);
    Bar(8, 0.8f);
    EXPECT_TRUE(MatchesReferenceImage(DrawFrame(), std::string(kFixtures) + "scrollbar-steps.png"));
    EXPECT_EQ("", console.Text());
}
} // namespace entryimagetest
