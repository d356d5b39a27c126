// The standard control factory: each control's hierarchy of named objects, their rects, images
// (sprite, draw mode, colour) and texts (built-in font, text colour, alignment), the controls'
// wiring, the layer rule of attaching, and the dropdown's inactive template and three options.
#include "Managed/VirelEngine.UI/Controls/Button.h"
#include "Managed/VirelEngine.UI/Controls/Dropdown.h"
#include "Managed/VirelEngine.UI/Controls/ScrollArea.h"
#include "Managed/VirelEngine.UI/Controls/Scrollbar.h"
#include "Managed/VirelEngine.UI/Controls/StandardControlFactory.h"
#include "Managed/VirelEngine.UI/Controls/TextEntryField.h"
#include "Managed/VirelEngine.UI/Controls/Slider.h"
#include "Managed/VirelEngine.UI/Controls/Toggle.h"
#include "Managed/VirelEngine.UI/CoreGraphics/Image.h"
#include "Managed/VirelEngine.UI/CoreGraphics/TextStyleData.h"
#include "Managed/VirelEngine.UI/ImagesAndText/Text.h"
#include "Managed/VirelEngine.UI/ImagesAndText/TextureImage.h"
#include "Managed/VirelEngine.UI/Masking/Mask.h"
#include "Managed/VirelEngine.UI/Tests/Canvas/CanvasGraphicTestSupport.h"
#include "Managed/VirelEngine/ScriptText.h"
#include "Runtime/Renderers/Sprite.h"
#include "Runtime/Text/Testing/FontTestSupport.h"

#include <functional>
#include <string>
#include <vector>

namespace
{
using namespace canvastest;
using VirelEngineUI::Image;
using VirelEngineUI::StandardControlFactory;
using VirelEngineUI::Text;
using Resources = StandardControlFactory::Resources;

// The named child path below the object ("a/b"); null when there is none.
::GameObject* Find(::GameObject& root, const std::string& path)
{
    ::GameObject* at = &root;
    // Walks the path one name at a time. For "Viewport/Content" the first pass takes characters 0
    // to 7 and moves start to 9; the second takes the rest and leaves start at 17, past the size
    // of 16, which ends the loop. An empty path skips the loop and gives the root itself.
    size_t start = 0;
    while (at != nullptr && start < path.size())
    {
        // With no slash left, find returns npos, the largest size_t, so the minimum turns it into
        // the end of the path and the last name is cut like the others.
        const size_t end = std::min(path.find('/', start), path.size());
        const std::string name = path.substr(start, end - start);
        Transform* transform = at->QueryComponent<Transform>();
        // Cleared before the search, so a name that no child has ends the outer loop with null.
        // The inner loop does not stop at a match: of two children with the same name, the later
        // one is taken.
        at = nullptr;
        for (size_t i = 0; i < transform->GetChildCount(); ++i)
            if (name == transform->GetChild(i)->GetGameObject().GetName())
                at = &transform->GetChild(i)->GetGameObject();
        start = end + 1;
    }
    return at;
}

// What a rect is set to; offsets are checked where the factory sets them.
struct RectCase
{
    // Slash-separated names as Find takes them; the empty string stands for the root object.
    const char* path;
    Vector2f anchorMin, anchorMax, sizeDelta, pivot, position;
};

// An image below the root: its sprite (by index into the resources, -1 for none), whether sliced,
// and its colour.
struct ImageCase
{
    const char* path;
    // An index into the fixture's m_Sprites, written in the tests as a SpriteIndex value. With -1
    // the image must hold a null sprite.
    int sprite;
    bool sliced;
    VE::Color color;
};

const VE::Color kWhite(1, 1, 1, 1);
// White, but translucent: the tint expected of the panel and of the scroll area's root image.
const VE::Color kPanel(1, 1, 1, 0.392f);
// The text grey, about 0.196 per channel. ExpectText wants it opaque; the entry field's
// placeholder has it at half alpha.
const float kGrey = 50.0f / 255.0f;
const float kItemGrey = 245.0f / 255.0f;

// Paused, so that the marks the toggles fade have frames to run in.
class StandardControlFactoryTest : public PausedCanvasTest
{
protected:
    // Gives every sprite slot of the resources a sprite of its own. Were one sprite shared between
    // slots, an image that took the wrong slot would still compare equal.
    void SetUp() override
    {
        PausedCanvasTest::SetUp();
        ASSERT_NE(nullptr, StandardControlFactory::s_Class);
        // The font that ExpectText looks for. It comes from the builtin table that m_Builtins
        // holds for the test.
        m_Font = m_Builtins.BuiltinFont();
        ASSERT_NE(nullptr, m_Font);
        // The order here must match SpriteIndex, because m_Sprites is filled in this order and
        // ExpectImages picks from it by those numbers. A slot added in one place has to be added
        // at the same position in the other.
        VE::Sprite** slots[] = {&m_Resources.m_Standard,    &m_Resources.m_Background, &m_Resources.m_EntryBackground,
                                &m_Resources.m_Knob,        &m_Resources.m_Checkmark,  &m_Resources.m_DropdownArrow,
                                &m_Resources.m_ViewportMask};
        for (VE::Sprite** slot : slots)
        {
            Sprite* sprite = Track(Object::Produce<Sprite>());
            sprite->SetRect(Rectf(0, 0, 8, 8));
            sprite->SetPixelsToUnits(100.0f);
            *slot = reinterpret_cast<VE::Sprite*>(ManagedRuntime::GetOrCreateManagedObject(sprite));
            // Stores the same managed pointer that went into the slot, so an image's m_Sprite can
            // be compared by identity.
            m_Sprites.push_back(*slot);
        }
    }
    ::GameObject& Make(VE::GameObject* (*maker)(Resources))
    {
        VE::GameObject* made = nullptr;
        // The maker runs inside RunAsManaged, which hands back a raised managed exception as an
        // object. Null therefore means that the maker ran through, and otherwise the failure
        // message shows the exception's class and text.
        OzmirtObject* raised = virelenginetest::RunAsManaged([&] { made = maker(m_Resources); });
        EXPECT_EQ(nullptr, raised) << ClassNameOf(raised) << ": " << MessageOf(raised);
        EXPECT_NE(nullptr, made);
        // A control that gets built but writes to the console on the way fails as well.
        EXPECT_EQ("", m_Console.Text()) << "made without a message";
        ::GameObject& go = *static_cast<::GameObject*>(static_cast<::Object*>(made->m_NativeObject));
        // The factory created this object, not the fixture's own MakeObject, so its ID is added to
        // the fixture's list by hand.
        m_GameObjects.push_back(go.GetInstanceID());
        return go;
    }
    // Compares the stored values of each rect exactly, without tolerance, and not the rectangle
    // they work out to. A path that is not found ends this call, leaving its later cases
    // unchecked, while the calling test goes on.
    static void ExpectRects(::GameObject& root, std::initializer_list<RectCase> cases)
    {
        for (const RectCase& c : cases)
        {
            SCOPED_TRACE(c.path);
            ::GameObject* go = *c.path != '\0' ? Find(root, c.path) : &root;
            ASSERT_NE(nullptr, go);
            const UI::RectTransform& rect = *go->QueryComponent<UI::RectTransform>();
            EXPECT_EQ(c.anchorMin, rect.GetAnchorMin());
            EXPECT_EQ(c.anchorMax, rect.GetAnchorMax());
            EXPECT_EQ(c.sizeDelta, rect.GetSizeDelta());
            EXPECT_EQ(c.pivot, rect.GetPivot());
            EXPECT_EQ(c.position, rect.GetAnchoredPosition());
        }
    }
    // Not static, unlike ExpectRects, because it turns sprite indexes into pointers through
    // m_Sprites.
    void ExpectImages(::GameObject& root, std::initializer_list<ImageCase> cases)
    {
        for (const ImageCase& c : cases)
        {
            SCOPED_TRACE(c.path);
            Image* image = ScriptOn<Image>(*c.path != '\0' ? Find(root, c.path) : &root, Image::s_Class);
            ASSERT_NE(nullptr, image);
            // Compares identity, not content: the image must refer to the very sprite put in that
            // slot, or to none for -1.
            EXPECT_EQ(c.sprite >= 0 ? m_Sprites[c.sprite] : nullptr, image->m_Sprite);
            EXPECT_EQ(c.sliced ? VirelEngineUI::kImageSliced : VirelEngineUI::kImageSimple, image->m_DrawMode);
            EXPECT_EQ(c.color, image->m_Color);
        }
    }
    // Returns the text it checked, so that a test can go on to compare it with the control's own
    // reference, as the entry field and the dropdown do. The alignment is the raw stored number
    // and defaults to 0.
    Text* ExpectText(::GameObject& root, const char* path, const char* content, int32_t alignment = 0)
    {
        SCOPED_TRACE(path);
        Text* text = ScriptOn<Text>(*path != '\0' ? Find(root, path) : &root, Text::s_Class);
        EXPECT_NE(nullptr, text);
        // The null case is handled by hand because the ASSERT macros return without a value and so
        // cannot be used in a function that returns a pointer.
        if (text == nullptr)
            return nullptr;
        EXPECT_EQ(content, VE::ScriptText::Utf8(text->m_Text));
        EXPECT_EQ(VE::Color(kGrey, kGrey, kGrey, 1), text->m_Color);
        // The text's font is a managed object and m_Font a native one, so they are matched by
        // instance ID instead of by pointer.
        EXPECT_EQ(m_Font->GetInstanceID(), VE::Object::GetInstanceID(text->m_FontData->m_Font));
        EXPECT_EQ(alignment, text->m_FontData->m_Alignment);
        return text;
    }
    // Offsets from the corners of the anchors, as the rect's own values give them.
    static void ExpectOffsets(::GameObject& root, const char* path, Vector2f min, Vector2f max)
    {
        SCOPED_TRACE(path);
        const UI::RectTransform& rect = *Find(root, path)->QueryComponent<UI::RectTransform>();
        const Vector2f size = rect.GetSizeDelta(), pivot = rect.GetPivot(), at = rect.GetAnchoredPosition();
        // The lower corner is the position less the pivot's share of the size, the upper one the
        // position plus the remainder. For the entry field's text, size (-20, -13), pivot (0.5,
        // 0.5) and position (0, -0.5) give min (0 + 10, -0.5 + 6.5) = (10, 6) and max (0 - 10,
        // -0.5 - 6.5) = (-10, -7). The anchors themselves are not checked here.
        EXPECT_EQ(min, Vector2f(at.x - size.x * pivot.x, at.y - size.y * pivot.y));
        EXPECT_EQ(max, Vector2f(at.x + size.x * (1 - pivot.x), at.y + size.y * (1 - pivot.y)));
    }
    // Lists the direct children in sibling order. Comparing the whole list catches a missing,
    // extra or reordered child, which the checks by path would let through.
    static std::vector<std::string> ChildNames(::GameObject& go)
    {
        std::vector<std::string> names;
        Transform* transform = go.QueryComponent<Transform>();
        for (size_t i = 0; i < transform->GetChildCount(); ++i)
            names.push_back(transform->GetChild(i)->GetGameObject().GetName());
        return names;
    }

    ConsoleCapture m_Console;
    // A member, so that it is in place before SetUp asks for the font and stays until the fixture
    // is destroyed.
    fonttest::BuiltinTableScope m_Builtins;
    TextRendering::Font* m_Font = nullptr;
    // The braces start all slots at null; SetUp then fills the seven listed there.
    Resources m_Resources{};
    std::vector<VE::Sprite*> m_Sprites; // in the resources' order
};

// Positions in m_Sprites, from 0 for kStandard to 6 for kViewportMask, in the order of the slots
// in SetUp. The enum is unscoped so that its values convert to the plain int in ImageCase, where
// -1 can stand beside them.
enum SpriteIndex
{
    kStandard,
    kBackground,
    kEntryBackground,
    kKnob,
    kCheckmark,
    kArrow,
    kViewportMask,
};

// Serves as anchor and as pivot. When both anchors are this one point, the rect has no stretch and
// its size delta is its size.
const Vector2f kMiddle(0.5f, 0.5f);

TEST_F(StandardControlFactoryTest, PanelButtonTextAndImages)
{
    ::GameObject& panel = Make(&StandardControlFactory::MakePanel);
    EXPECT_STREQ("Panel", panel.GetName());
    EXPECT_EQ(nullptr, panel.QueryComponent<Transform>()->GetParent()) << "returned unparented";
    // The panel stretches: anchors at opposite corners with a zero size delta make it fill
    // whatever parent it is given, while the other makers in this test give a fixed size.
    ExpectRects(panel, {{"", Vector2f(0, 0), Vector2f(1, 1), Vector2f(0, 0), kMiddle, Vector2f(0, 0)}});
    ExpectImages(panel, {{"", kBackground, true, kPanel}});

    ::GameObject& button = Make(&StandardControlFactory::MakeButton);
    // A single child expected, so the button's own image must sit on its root and not on another
    // object.
    EXPECT_EQ(std::vector<std::string>{"Text"}, ChildNames(button));
    ExpectRects(button, {{"", kMiddle, kMiddle, Vector2f(160, 30), kMiddle, Vector2f(0, 0)},
                         {"Text", Vector2f(0, 0), Vector2f(1, 1), Vector2f(0, 0), kMiddle, Vector2f(0, 0)}});
    ExpectImages(button, {{"", kStandard, true, kWhite}});
    ExpectText(button, "Text", "Button", 4);
    auto* pressable = ScriptOn<VirelEngineUI::Button>(&button, VirelEngineUI::Button::s_Class);
    ASSERT_NE(nullptr, pressable);
    // The button tints its own background image, not the label below it.
    EXPECT_EQ(ScriptOn<Image>(&button, Image::s_Class), pressable->m_StateGraphic);

    ::GameObject& text = Make(&StandardControlFactory::MakeText);
    ExpectRects(text, {{"", kMiddle, kMiddle, Vector2f(160, 30), kMiddle, Vector2f(0, 0)}});
    // Relies on the default alignment of 0, where the button's label above must have 4.
    ExpectText(text, "", "New Text");

    ::GameObject& image = Make(&StandardControlFactory::MakeImage);
    ExpectRects(image, {{"", kMiddle, kMiddle, Vector2f(100, 100), kMiddle, Vector2f(0, 0)}});
    // The plain image comes without a sprite although the resources offer seven.
    ExpectImages(image, {{"", -1, false, kWhite}});
    ::GameObject& texture = Make(&StandardControlFactory::MakeTextureImage);
    ExpectRects(texture, {{"", kMiddle, kMiddle, Vector2f(100, 100), kMiddle, Vector2f(0, 0)}});
    EXPECT_NE(nullptr, ScriptOn<VirelEngineUI::TextureImage>(&texture, VirelEngineUI::TextureImage::s_Class));
}

TEST_F(StandardControlFactoryTest, SliderScrollbarAndToggle)
{
    ::GameObject& slider = Make(&StandardControlFactory::MakeSlider);
    // In the rects below, the handle area is 160 - 20 = 140 wide, from 10 to 150 across the
    // slider. The 20 wide handle is centred on its anchor, so at value 0 it spans 0 to 20 and
    // touches the slider's edge without passing it. The fill area, 20 narrower and shifted by -5,
    // is inset by 5 on the left and 15 on the right; the 10 wide fill centred on its start thus
    // begins at the slider's edge too.
    EXPECT_EQ((std::vector<std::string>{"Background", "Fill Area", "Handle Area"}), ChildNames(slider));
    // The fill and handle anchors are the slider's to drive from its value (0: at the start).
    ExpectRects(slider,
                {{"", kMiddle, kMiddle, Vector2f(160, 20), kMiddle, Vector2f(0, 0)},
                 {"Background", Vector2f(0, 0.25f), Vector2f(1, 0.75f), Vector2f(0, 0), kMiddle, Vector2f(0, 0)},
                 {"Fill Area", Vector2f(0, 0.25f), Vector2f(1, 0.75f), Vector2f(-20, 0), kMiddle, Vector2f(-5, 0)},
                 {"Fill Area/Fill", Vector2f(0, 0), Vector2f(0, 1), Vector2f(10, 0), kMiddle, Vector2f(0, 0)},
                 {"Handle Area", Vector2f(0, 0), Vector2f(1, 1), Vector2f(-20, 0), kMiddle, Vector2f(0, 0)},
                 {"Handle Area/Handle", Vector2f(0, 0), Vector2f(0, 1), Vector2f(20, 0), kMiddle, Vector2f(0, 0)}});
    ExpectImages(slider, {{"Background", kBackground, true, kWhite},
                          {"Fill Area/Fill", kStandard, true, kWhite},
                          {"Handle Area/Handle", kKnob, false, kWhite}});
    auto* sliding = ScriptOn<VirelEngineUI::Slider>(&slider, VirelEngineUI::Slider::s_Class);
    ASSERT_NE(nullptr, sliding);
    EXPECT_EQ(VirelEngineUI::kSliderRightward, sliding->m_Direction);
    // The state colours act on the handle's image, not on the background or the fill.
    EXPECT_EQ(ScriptOn<Image>(Find(slider, "Handle Area/Handle"), Image::s_Class), sliding->m_StateGraphic);
    // The slider holds managed references, so they are followed to their native objects. Both
    // sides are cast to the common base Object so that the same type of pointer is compared.
    EXPECT_EQ(static_cast<::Object*>(Find(slider, "Fill Area/Fill")->QueryComponent<UI::RectTransform>()),
              static_cast<::Object*>(sliding->m_FillRect->m_NativeObject));
    EXPECT_EQ(static_cast<::Object*>(Find(slider, "Handle Area/Handle")->QueryComponent<UI::RectTransform>()),
              static_cast<::Object*>(sliding->m_HandleRect->m_NativeObject));

    ::GameObject& scrollbar = Make(&StandardControlFactory::MakeScrollbar);
    // The size deltas of area and handle are meant to cancel out. The area is 160 - 20 = 140 by 20
    // - 20 = 0; the handle covers a fifth of its width plus 20, which is 48, and its height of 0
    // plus 20, which is the bar's full 20.
    ExpectRects(
        scrollbar,
        {{"", kMiddle, kMiddle, Vector2f(160, 20), kMiddle, Vector2f(0, 0)},
         {"Sliding Area", Vector2f(0, 0), Vector2f(1, 1), Vector2f(-20, -20), kMiddle, Vector2f(0, 0)},
         {"Sliding Area/Handle", Vector2f(0, 0), Vector2f(0.2f, 1), Vector2f(20, 20), kMiddle, Vector2f(0, 0)}});
    ExpectImages(scrollbar, {{"", kBackground, true, kWhite}, {"Sliding Area/Handle", kStandard, true, kWhite}});
    auto* bar = ScriptOn<VirelEngineUI::Scrollbar>(&scrollbar, VirelEngineUI::Scrollbar::s_Class);
    ASSERT_NE(nullptr, bar);
    // As with the slider, the handle shows the state, although the scrollbar's root has an image
    // of its own.
    EXPECT_EQ(ScriptOn<Image>(Find(scrollbar, "Sliding Area/Handle"), Image::s_Class), bar->m_StateGraphic);

    ::GameObject& toggle = Make(&StandardControlFactory::MakeToggle);
    EXPECT_EQ((std::vector<std::string>{"Background", "Label"}), ChildNames(toggle));
    ExpectRects(toggle, {{"", kMiddle, kMiddle, Vector2f(160, 20), kMiddle, Vector2f(0, 0)},
                         {"Background", Vector2f(0, 1), Vector2f(0, 1), Vector2f(20, 20), kMiddle, Vector2f(10, -10)},
                         {"Background/Checkmark", kMiddle, kMiddle, Vector2f(20, 20), kMiddle, Vector2f(0, 0)}});
    // The box above is 20 wide and centred at (10, -10) from the top left corner, so it covers 0
    // to 20 across. A left offset of 23 puts the label 3 to the right of it.
    ExpectOffsets(toggle, "Label", Vector2f(23, 1), Vector2f(-5, -2));
    ExpectImages(toggle,
                 {{"Background", kStandard, true, kWhite}, {"Background/Checkmark", kCheckmark, false, kWhite}});
    ExpectText(toggle, "Label", "Toggle");
    auto* check = ScriptOn<VirelEngineUI::Toggle>(&toggle, VirelEngineUI::Toggle::s_Class);
    ASSERT_NE(nullptr, check);
    EXPECT_TRUE(check->m_IsOn);
    // Two graphics with separate roles: the checkmark shows whether the toggle is on, the box
    // behind it shows the interaction state. Swapping them would still leave both references set,
    // so each is compared with its own image.
    EXPECT_EQ(ScriptOn<Image>(Find(toggle, "Background/Checkmark"), Image::s_Class), check->m_MarkGraphic);
    EXPECT_EQ(ScriptOn<Image>(Find(toggle, "Background"), Image::s_Class), check->m_StateGraphic);
    EXPECT_TRUE(VirelEngineUI::StateColorSet::Equal(VirelEngineUI::StateColorSet::Defaults(), check->m_Colors))
        << "the state colours stay at their defaults";
}

// A direction change with layouts swaps the own rect's axes for a new axis and mirrors it for a
// new reversal, children included, for sliders and scrollbars alike.
TEST_F(StandardControlFactoryTest, ChangingDirectionMovesTheControlsLayout)
{
    struct Case
    {
        // A slider constant that is also passed to the scrollbar and compared with its
        // m_Direction. This depends on both controls numbering their directions alike.
        int32_t direction;
        // Expected after the change. Leftward mirrors along x: pivot 1 - 0.2 = 0.8, position 3 to
        // -3. Upward swaps x and y: size (20, 160), pivot (0.5, 0.2), position (0, 3). Downward
        // does both, which gives pivot (0.5, 0.8) and position (0, -3).
        Vector2f size, pivot, handleAreaPosition;
    };
    // The slider's handle area sits at (3, 0) first, its root's pivot at (0.2, 0.5).
    const Case cases[] = {
        {VirelEngineUI::kSliderLeftward, Vector2f(160, 20), Vector2f(0.8f, 0.5f), Vector2f(-3, 0)},
        {VirelEngineUI::kSliderUpward, Vector2f(20, 160), Vector2f(0.5f, 0.2f), Vector2f(0, 3)},
        {VirelEngineUI::kSliderDownward, Vector2f(20, 160), Vector2f(0.5f, 0.8f), Vector2f(0, -3)},
    };
    for (const Case& c : cases)
    {
        // New controls for each case, because a direction change works from the current layout and
        // a second one on the same control would start from the first one's result.
        SCOPED_TRACE(c.direction);
        ::GameObject& slider = Make(&StandardControlFactory::MakeSlider);
        ::GameObject& scrollbar = Make(&StandardControlFactory::MakeScrollbar);
        // The factory's pivot of 0.5 is its own mirror image, so a missing reversal would go
        // unnoticed; 0.2 turns into 0.8.
        for (::GameObject* go : {&slider, &scrollbar})
            go->QueryComponent<UI::RectTransform>()->SetPivot(Vector2f(0.2f, 0.5f));
        // Moved off zero for the same reason: a position of (0, 0) looks the same after any swap
        // or mirroring.
        Find(slider, "Handle Area")->QueryComponent<UI::RectTransform>()->SetAnchoredPosition(Vector2f(3, 0));
        auto* sliding = ScriptOn<VirelEngineUI::Slider>(&slider, VirelEngineUI::Slider::s_Class);
        auto* bar = ScriptOn<VirelEngineUI::Scrollbar>(&scrollbar, VirelEngineUI::Scrollbar::s_Class);
        OzmirtObject* raised = virelenginetest::RunAsManaged(
            [&]
            {
                // The final true asks for the layout to change along with the direction, which is
                // what the rect checks below depend on.
                VirelEngineUI::Slider::ChangeDirection(sliding, c.direction, true);
                VirelEngineUI::Scrollbar::ChangeDirection(bar, c.direction, true);
            });
        ASSERT_EQ(nullptr, raised) << MessageOf(raised);
        EXPECT_EQ(c.direction, bar->m_Direction);
        // One set of expected numbers serves both roots, since the slider and the scrollbar are
        // each made 160 by 20 and were given the same pivot.
        for (::GameObject* go : {&slider, &scrollbar})
        {
            EXPECT_EQ(c.size, go->QueryComponent<UI::RectTransform>()->GetSizeDelta()) << go->GetName();
            EXPECT_EQ(c.pivot, go->QueryComponent<UI::RectTransform>()->GetPivot()) << go->GetName();
        }
        EXPECT_EQ(c.handleAreaPosition,
                  Find(slider, "Handle Area")->QueryComponent<UI::RectTransform>()->GetAnchoredPosition())
            << "the children follow";
    }
}

TEST_F(StandardControlFactoryTest, TextEntryField)
{
    ::GameObject& field = Make(&StandardControlFactory::MakeTextEntryField);
    EXPECT_EQ((std::vector<std::string>{"Placeholder", "Text"}), ChildNames(field));
    ExpectRects(field, {{"", kMiddle, kMiddle, Vector2f(160, 30), kMiddle, Vector2f(0, 0)}});
    for (const char* path : {"Placeholder", "Text"})
    {
        // The hint and the typed text have identical rects, so they occupy the same place in the
        // field. The margins are uneven, 6 below and 7 above, which is where the position of -0.5
        // comes from.
        ExpectRects(field, {{path, Vector2f(0, 0), Vector2f(1, 1), Vector2f(-20, -13), kMiddle, Vector2f(0, -0.5f)}});
        ExpectOffsets(field, path, Vector2f(10, 6), Vector2f(-10, -7));
    }
    ExpectImages(field, {{"", kEntryBackground, true, kWhite}});
    Text* text = ExpectText(field, "Text", "");
    ASSERT_NE(nullptr, text);
    // With rich text off, markup that a user types stays ordinary characters.
    EXPECT_FALSE(text->m_FontData->m_RichText);
    // Looked up directly and not through ExpectText, whose check for opaque grey the half
    // transparent hint would fail.
    Text* hint = ScriptOn<Text>(Find(field, "Placeholder"), Text::s_Class);
    ASSERT_NE(nullptr, hint);
    EXPECT_EQ("Enter text...", VE::ScriptText::Utf8(hint->m_Text));
    EXPECT_EQ(2, hint->m_FontData->m_FontStyle) << "italic";
    EXPECT_EQ(VE::Color(kGrey, kGrey, kGrey, 0.5f), hint->m_Color);
    auto* entry = ScriptOn<VirelEngineUI::TextEntryField>(&field, VirelEngineUI::TextEntryField::s_Class);
    ASSERT_NE(nullptr, entry);
    // The two texts sit side by side and have the same type, so comparing each reference with its
    // own object is what shows that they are not exchanged.
    EXPECT_EQ(text, entry->m_TextComponent);
    EXPECT_EQ(hint, entry->m_Placeholder);
}

TEST_F(StandardControlFactoryTest, ScrollAreaWithItsViewportAndTwoBars)
{
    ::GameObject& root = Make(&StandardControlFactory::MakeScrollArea);
    EXPECT_EQ((std::vector<std::string>{"Viewport", "Horizontal Scrollbar", "Vertical Scrollbar"}), ChildNames(root));
    // The content is stored 300 high in a viewport that fills the 200 high root, and it hangs from
    // the top edge, so it reaches 100 below the view. The bars are 20 thick and lie along the
    // bottom and the right edge.
    ExpectRects(
        root,
        {{"", kMiddle, kMiddle, Vector2f(200, 200), kMiddle, Vector2f(0, 0)},
         {"Viewport", Vector2f(0, 0), Vector2f(1, 1), Vector2f(0, 0), Vector2f(0, 1), Vector2f(0, 0)},
         {"Viewport/Content", Vector2f(0, 1), Vector2f(1, 1), Vector2f(0, 300), Vector2f(0, 1), Vector2f(0, 0)},
         {"Horizontal Scrollbar", Vector2f(0, 0), Vector2f(1, 0), Vector2f(0, 20), Vector2f(0, 0), Vector2f(0, 0)},
         {"Vertical Scrollbar", Vector2f(1, 0), Vector2f(1, 1), Vector2f(20, 0), Vector2f(1, 1), Vector2f(0, 0)}});
    ExpectImages(root, {{"", kBackground, true, kPanel}, {"Viewport", kViewportMask, true, kWhite}});
    auto* mask = ScriptOn<VirelEngineUI::Mask>(Find(root, "Viewport"), VirelEngineUI::Mask::s_Class);
    ASSERT_NE(nullptr, mask);
    // The viewport's image is there to shape the mask and is not to be drawn itself.
    EXPECT_FALSE(mask->m_ShowMaskGraphic);
    auto* area = ScriptOn<VirelEngineUI::ScrollArea>(&root, VirelEngineUI::ScrollArea::s_Class);
    ASSERT_NE(nullptr, area);
    auto* horizontal =
        ScriptOn<VirelEngineUI::Scrollbar>(Find(root, "Horizontal Scrollbar"), VirelEngineUI::Scrollbar::s_Class);
    auto* vertical =
        ScriptOn<VirelEngineUI::Scrollbar>(Find(root, "Vertical Scrollbar"), VirelEngineUI::Scrollbar::s_Class);
    ASSERT_NE(nullptr, horizontal);
    ASSERT_NE(nullptr, vertical);
    EXPECT_EQ(VirelEngineUI::kScrollRightward, horizontal->m_Direction);
    EXPECT_EQ(VirelEngineUI::kScrollUpward, vertical->m_Direction);
    // Both bars have the same type, so each is matched with the object found by name; a swap of
    // the two would fail here.
    EXPECT_EQ(horizontal, area->m_HorizontalBar);
    EXPECT_EQ(vertical, area->m_VerticalBar);
    EXPECT_EQ(static_cast<::Object*>(Find(root, "Viewport/Content")->QueryComponent<UI::RectTransform>()),
              static_cast<::Object*>(area->m_Content->m_NativeObject));
    EXPECT_EQ(static_cast<::Object*>(Find(root, "Viewport")->QueryComponent<UI::RectTransform>()),
              static_cast<::Object*>(area->m_Viewport->m_NativeObject));
    // Both bars must have the same mode, the one that resizes the view when a bar is needed.
    for (int32_t visibility : {area->m_HorizontalBarVisibility, area->m_VerticalBarVisibility})
        EXPECT_EQ(VirelEngineUI::kBarWhenNeededResizeView, visibility);
    // A negative gap lets the view reach under the bar: for a bar 20 thick the view gives up 20 -
    // 3 = 17.
    EXPECT_EQ(-3.0f, area->m_HorizontalBarGap);
    EXPECT_EQ(-3.0f, area->m_VerticalBarGap);
}

TEST_F(StandardControlFactoryTest, DropdownWithItsTemplateInactiveAndThreeOptions)
{
    ::GameObject& root = Make(&StandardControlFactory::MakeDropdown);
    EXPECT_EQ((std::vector<std::string>{"Label", "Arrow", "Template"}), ChildNames(root));
    ::GameObject* listTemplate = Find(root, "Template");
    ASSERT_NE(nullptr, listTemplate);
    // Find can still reach into the template, since it follows the transforms' child lists and
    // does not ask whether an object is active.
    EXPECT_FALSE(listTemplate->IsActive()) << "returned with its template inactive";
    EXPECT_EQ((std::vector<std::string>{"Viewport", "Scrollbar"}), ChildNames(*listTemplate));
    EXPECT_EQ((std::vector<std::string>{"Item Background", "Item Checkmark", "Item Label"}),
              ChildNames(*Find(root, "Template/Viewport/Content/Item")));
    // The template hangs from the control's bottom edge by its top pivot: at position 2 and height
    // 150 it runs from 2 above that edge to 148 below it, overlapping the control slightly.
    // Inside, the 20 high item is centred in content 28 high, which leaves 4 above and 4 below.
    ExpectRects(
        root,
        {{"", kMiddle, kMiddle, Vector2f(160, 30), kMiddle, Vector2f(0, 0)},
         {"Arrow", Vector2f(1, 0.5f), Vector2f(1, 0.5f), Vector2f(20, 20), kMiddle, Vector2f(-15, 0)},
         {"Template", Vector2f(0, 0), Vector2f(1, 0), Vector2f(0, 150), Vector2f(0.5f, 1), Vector2f(0, 2)},
         {"Template/Viewport", Vector2f(0, 0), Vector2f(1, 1), Vector2f(-18, 0), Vector2f(0, 1), Vector2f(0, 0)},
         {"Template/Viewport/Content", Vector2f(0, 1), Vector2f(1, 1), Vector2f(0, 28), Vector2f(0.5f, 1),
          Vector2f(0, 0)},
         {"Template/Viewport/Content/Item", Vector2f(0, 0.5f), Vector2f(1, 0.5f), Vector2f(0, 20), kMiddle,
          Vector2f(0, 0)},
         {"Template/Viewport/Content/Item/Item Background", Vector2f(0, 0), Vector2f(1, 1), Vector2f(0, 0), kMiddle,
          Vector2f(0, 0)},
         {"Template/Viewport/Content/Item/Item Checkmark", Vector2f(0, 0.5f), Vector2f(0, 0.5f), Vector2f(20, 20),
          kMiddle, Vector2f(10, 0)},
         // Bottom to top with its layout mirrored, along the right edge.
         {"Template/Scrollbar", Vector2f(1, 0), Vector2f(1, 1), Vector2f(20, 0), Vector2f(1, 1), Vector2f(0, 0)}});
    // The right offset of -25 meets the arrow: that is 20 wide and centred 15 from the right edge,
    // so it begins at -25 and ends at -5.
    ExpectOffsets(root, "Label", Vector2f(10, 6), Vector2f(-25, -7));
    // Likewise the row's label starts at 20, where the checkmark, 20 wide and centred at 10, ends.
    ExpectOffsets(root, "Template/Viewport/Content/Item/Item Label", Vector2f(20, 1), Vector2f(-10, -2));
    ExpectImages(root, {{"", kStandard, true, kWhite},
                        {"Arrow", kArrow, false, kWhite},
                        {"Template", kStandard, true, kWhite},
                        {"Template/Viewport", kViewportMask, true, kWhite},
                        {"Template/Viewport/Content/Item/Item Background", -1, false,
                         VE::Color(kItemGrey, kItemGrey, kItemGrey, 1)},
                        {"Template/Viewport/Content/Item/Item Checkmark", kCheckmark, false, kWhite}});
    auto* mask = ScriptOn<VirelEngineUI::Mask>(Find(root, "Template/Viewport"), VirelEngineUI::Mask::s_Class);
    ASSERT_NE(nullptr, mask);
    EXPECT_FALSE(mask->m_ShowMaskGraphic);
    auto* bar = ScriptOn<VirelEngineUI::Scrollbar>(Find(root, "Template/Scrollbar"), VirelEngineUI::Scrollbar::s_Class);
    ASSERT_NE(nullptr, bar);
    EXPECT_EQ(VirelEngineUI::kScrollUpward, bar->m_Direction);
    auto* area = ScriptOn<VirelEngineUI::ScrollArea>(listTemplate, VirelEngineUI::ScrollArea::s_Class);
    ASSERT_NE(nullptr, area);
    EXPECT_EQ(bar, area->m_VerticalBar);
    // The list scrolls vertically only, so the missing horizontal bar and the switched-off
    // horizontal scrolling belong together.
    EXPECT_EQ(nullptr, area->m_HorizontalBar);
    EXPECT_FALSE(area->m_ScrollsHorizontally);
    EXPECT_EQ(VirelEngineUI::kScrollClamp, area->m_Limit);
    EXPECT_EQ(VirelEngineUI::kBarWhenNeededResizeView, area->m_VerticalBarVisibility);
    EXPECT_EQ(-3.0f, area->m_VerticalBarGap);
    EXPECT_EQ(static_cast<::Object*>(Find(root, "Template/Viewport/Content")->QueryComponent<UI::RectTransform>()),
              static_cast<::Object*>(area->m_Content->m_NativeObject));

    // The caption and the row template both carry the first option's text, which agrees with the
    // selected index of 0 checked at the end. The returned texts are kept for the checks of the
    // dropdown's references.
    Text* caption = ExpectText(root, "Label", "Option A", 3);
    Text* itemLabel = ExpectText(root, "Template/Viewport/Content/Item/Item Label", "Option A", 3);
    auto* item =
        ScriptOn<VirelEngineUI::Toggle>(Find(root, "Template/Viewport/Content/Item"), VirelEngineUI::Toggle::s_Class);
    ASSERT_NE(nullptr, item);
    // The row in the template is stored switched on, with its background showing the state and its
    // checkmark the selection.
    EXPECT_TRUE(item->m_IsOn);
    EXPECT_EQ(ScriptOn<Image>(Find(root, "Template/Viewport/Content/Item/Item Background"), Image::s_Class),
              item->m_StateGraphic);
    EXPECT_EQ(ScriptOn<Image>(Find(root, "Template/Viewport/Content/Item/Item Checkmark"), Image::s_Class),
              item->m_MarkGraphic);

    auto* dropdown = ScriptOn<VirelEngineUI::Dropdown>(&root, VirelEngineUI::Dropdown::s_Class);
    ASSERT_NE(nullptr, dropdown);
    EXPECT_EQ(ScriptOn<Image>(&root, Image::s_Class), dropdown->m_StateGraphic);
    EXPECT_EQ(caption, dropdown->m_CaptionLabel);
    EXPECT_EQ(itemLabel, dropdown->m_RowLabel);
    // The dropdown refers to the template's rect transform, not to its game object, so the
    // reference is followed to the native transform and from there to the object that owns it.
    EXPECT_EQ(listTemplate,
              &static_cast<UI::RectTransform*>(static_cast<::Object*>(dropdown->m_ListTemplate->m_NativeObject))
                   ->GetGameObject());
    VE::Events::ManagedList* options = VirelEngineUI::Dropdown::GetOptions(dropdown);
    // Asserted, not just expected, because the loop below reads three entries and must not run
    // past a shorter list.
    ASSERT_EQ(3, options->size);
    const char* labels[] = {"Option A", "Option B", "Option C"};
    for (int32_t i = 0; i < 3; ++i)
    {
        auto* option = reinterpret_cast<VirelEngineUI::DropdownOption*>(VE::Events::ManagedListAt(options, i));
        EXPECT_EQ(labels[i], VE::ScriptText::Utf8(option->m_Label));
        EXPECT_EQ(nullptr, option->m_Icon) << "labels only";
    }
    EXPECT_EQ(0, dropdown->m_SelectedIndex);
}

// The viewport's stored -18 stands only until the list's scroll area lays it out in play: with
// the bar hidden the view fills the list; with the bar shown it leaves the bar's 20 less the -3
// gap.
TEST_F(StandardControlFactoryTest, TheDropdownListsViewportMakesRoomOnlyForABarItShows)
{
    // Turns play mode on for this scope and puts back the earlier state in its destructor, so a
    // failed ASSERT that returns early restores it too.
    struct PlayMode
    {
        // Initialised before the constructor's body runs, so it holds the state from before the
        // switch.
        bool saved = IsPlayModeActive();
        PlayMode() { SetPlayModeActive(true); }
        ~PlayMode() { SetPlayModeActive(saved); }
    } playing;
    ::GameObject& root = Make(&StandardControlFactory::MakeDropdown);
    // Make returns the dropdown without a parent; it goes below the fixture's canvas before any
    // frame runs.
    root.QueryComponent<Transform>()->SetParent(m_Canvas->GetGameObject().QueryComponent<Transform>(), false);
    ::GameObject* listTemplate = Find(root, "Template");
    ::GameObject* bar = Find(root, "Template/Scrollbar");
    ASSERT_NE(nullptr, listTemplate);
    ASSERT_NE(nullptr, bar);
    auto* area = ScriptOn<VirelEngineUI::ScrollArea>(listTemplate, VirelEngineUI::ScrollArea::s_Class);
    ASSERT_NE(nullptr, area);
    UI::RectTransform& viewport = *Find(root, "Template/Viewport")->QueryComponent<UI::RectTransform>();
    UI::RectTransform& content = *Find(root, "Template/Viewport/Content")->QueryComponent<UI::RectTransform>();
    struct Case
    {
        float contentHeight;
        // The horizontal size delta expected of the viewport, which stretches over the list's 160:
        // 0 leaves it the full width, -17 leaves 143.
        float viewWidthDelta;
        bool barShown;
    };
    // The list is 150 high: one row fits, 300 do not. Each shows as an opened list does: its
    // content sized first, then the list made active.
    for (const Case& c : {Case{28, 0, false}, Case{300, -17, true}, Case{28, 0, false}})
    {
        // The last case repeats the first on the same list, after the bar has been shown: the bar
        // has to go away again and the view take back its full width.
        SCOPED_TRACE(c.contentHeight);
        // Switched off first so that the content's height changes while the list is inactive. This
        // also makes each case begin with an activation, as the second and third would otherwise
        // find the list already active.
        listTemplate->SetActive(false);
        content.SetSizeDelta(Vector2f(0, c.contentHeight));
        listTemplate->SetActive(true);
        for (int i = 0; i < 2; ++i)
        {
            Frame();
            // LateUpdate is called here by name after each frame, and the results are read after
            // the second round. A managed exception in it ends the test.
            ASSERT_EQ(nullptr, Call(VirelEngineUI::ScrollArea::s_Class, "LateUpdate", area).exception);
        }
        // The height part stays 0 in all cases, as the list has no horizontal bar to make room
        // for.
        EXPECT_EQ(Vector2f(c.viewWidthDelta, 0), viewport.GetSizeDelta());
        EXPECT_EQ(c.barShown, bar->IsActive());
        // Checks the resulting rectangle as well, since the size delta alone would not show a list
        // of the wrong width.
        EXPECT_FLOAT_EQ(160.0f + c.viewWidthDelta, viewport.GetRect().width);
    }
}

TEST_F(StandardControlFactoryTest, AttachedObjectsTakeTheirParentsLayer)
{
    // Attaching with no parent leaves the object where it was, on its own layer.
    VE::GameObject* loose = nullptr;
    ::GameObject& parent = MakeObject("Parent", {"RectTransform"}, nullptr);
    // Different from the loose object's 3, so the two results below cannot be confused.
    parent.SetLayer(5);
    VE::GameObject* managedParent =
        reinterpret_cast<VE::GameObject*>(ManagedRuntime::GetOrCreateManagedObject(&parent));
    VE::GameObject* made = nullptr;
    OzmirtObject* raised = virelenginetest::RunAsManaged(
        [&]
        {
            loose = StandardControlFactory::Root(ozmirt_string_new("Loose"), VE::Vector2(1, 1));
            // Set before the attach, so that an attach which reset the layer despite the null
            // parent would be noticed.
            VE::GameObject::SetLayer(loose, 3);
            StandardControlFactory::Attach(loose, nullptr);
            made = StandardControlFactory::MakeDropdown(m_Resources);
            // The dropdown is complete by now, so the attach has to carry the layer down to
            // descendants that already exist.
            StandardControlFactory::Attach(made, managedParent);
        });
    ASSERT_EQ(nullptr, raised) << MessageOf(raised);
    ::GameObject& looseGo = *static_cast<::GameObject*>(static_cast<::Object*>(loose->m_NativeObject));
    // Only the loose object is added to the list: it has no parent, whereas the dropdown now hangs
    // below the one that MakeObject made.
    m_GameObjects.push_back(looseGo.GetInstanceID());
    EXPECT_EQ(nullptr, looseGo.QueryComponent<Transform>()->GetParent());
    EXPECT_EQ(3u, looseGo.GetLayer());

    // Every object of a control, the inactive template's too, on the parent's layer.
    ::GameObject& root = *static_cast<::GameObject*>(static_cast<::Object*>(made->m_NativeObject));
    EXPECT_EQ(&parent, &root.QueryComponent<Transform>()->GetParent()->GetGameObject());
    // A std::function and not auto, because the lambda calls itself and a variable declared with
    // auto cannot be used in its own initialiser.
    std::function<void(Transform&)> expectLayer = [&](Transform& t)
    {
        EXPECT_EQ(5u, t.GetGameObject().GetLayer()) << t.GetGameObject().GetName();
        for (size_t i = 0; i < t.GetChildCount(); ++i)
            expectLayer(*t.GetChild(i));
    };
    expectLayer(*root.QueryComponent<Transform>());
    // The walk above would also pass if it met no children. Naming an object four levels down,
    // inside the inactive template, shows that the layer got that far.
    EXPECT_EQ(5u, Find(root, "Template/Scrollbar/Sliding Area/Handle")->GetLayer());
}
} // namespace
