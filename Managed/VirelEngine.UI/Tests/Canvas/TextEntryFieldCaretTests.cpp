// Text entry fields' label, caret and pointer while editing in place, frame by frame as the
// player runs them (the canvases' will-render event between frames, coroutines stepped on the
// test clock): the label scrolled to keep the caret in view on one line and over several, the
// input method's composition shown at the caret (masked in a password field) with the caret
// after it, taps and drags mapped to the nearest character boundary, the drag's scrolling
// outside the label at its pace, and the caret's blinking on unscaled time.
#include "Managed/VirelEngine.UI/Tests/Canvas/TextEntryFieldTestSupport.h"

#include "Managed/VirelEngine.UI/Controls/TextEntryFieldInternal.h"
#include "Managed/VirelEngine.UI/CoreGraphics/TextStyleData.h"
#include "Managed/VirelEngine.UI/EventSystem/StandaloneInputModule.h"
#include "Managed/VirelEngine/Mesh.h"
#include "Managed/VirelEngine/RectTransform.h"
#include "Managed/VirelEngine/ScreenAndRendering.h"
#include "Managed/VirelEngine/Testing/NativeBindingsTestSupport.h"
#include "Managed/VirelEngine/Transform.h"
#include "Runtime/Core/Testing/ConsoleCapture.h"
#include "Runtime/Player/InputManager.h"

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

namespace textentrycarettest
{
using namespace canvastest;
using namespace VirelEngineUI;

constexpr int32_t kLeft = 276, kRight = 275, kHome = 278, kEnd = 279;
constexpr int32_t kControl = 2;
constexpr const char kAlphabet[] = "abcdefghijklmnopqrstuvwxyz";

class TextEntryCaretTest : public TextEntryFieldTest
{
protected:
    void SetUp() override
    {
        TextEntryFieldTest::SetUp();
        if (HasFatalFailure())
            return;
        // The engine's input, whose composition string the fields read through the bindings.
        m_Input.emplace();
        ASSERT_NE(nullptr, m_Input->Get());
        SetPlatform(kDesktopPlatform);
    }
    void TearDown() override
    {
        TextEntryFieldTest::TearDown();
        m_Input.reset();
    }

    // A field editing the text in place, its caret collapsed at the end and drawn once.
    TextEntryField* Editing(const char* text, float width, float height, bool multiLine = false, float blinkRate = 0.0f)
    {
        TextEntryField* field = MakeField("Field", width, height, multiLine);
        Run(
            [&]
            {
                field->m_Transition = kTransitionNone;
                TextEntryField::SetCaretBlinkRate(field, blinkRate);
            });
        SetText(field, text);
        Run([&] { TextEntryField::BeginEditing(field); });
        LateUpdate(field);
        EXPECT_TRUE(field->m_AllowInput);
        PressKey(field, kEnd, 0, multiLine ? kControl : 0);
        Frame();
        return field;
    }

    // What the label generator laid out: the masked or plain text the label is cut from.
    static field::Layout LabelLayout(TextEntryField* field) { return field::LayoutOf(field->m_InputTextCache); }
    // What the text graphic drew: the label, as the caret and the pointer see it.
    static field::Layout DrawnLayout(TextEntryField* field)
    {
        return field::LayoutOf(Text::RenderGenerator(field->m_TextComponent));
    }
    static float PixelsPerUnit(TextEntryField* field) { return Text::GetPixelsPerUnit(field->m_TextComponent); }
    static VE::Rect LabelRect(TextEntryField* field)
    {
        return VE::RectTransformMembers::GetRect(CanvasVisual::GetCachedRectTransform(field->m_TextComponent));
    }
    static float RightEdge(TextEntryField* field)
    {
        const VE::Rect r = LabelRect(field);
        return r.m_XMin + r.m_Width;
    }

    // The label is the visible range of the text, and on one line the widest run of characters
    // that fits: one more at either end would not.
    void ExpectLabelIsTheVisibleRange(TextEntryField* field, const std::string& what)
    {
        const std::string text = TextOf(field);
        const int32_t start = field->m_DrawStart, end = field->m_DrawEnd;
        ASSERT_LE(0, start) << what;
        ASSERT_LE(start, end) << what;
        ASSERT_LE(end, int32_t(text.size())) << what;
        EXPECT_EQ(text.substr(size_t(start), size_t(end - start)), LabelOf(field)) << what;
        if (TextEntryField::IsMultiLine(field))
            return;
        const field::Layout g = LabelLayout(field);
        const VE::Rect extents = VE::TextGenerator::GetRectExtents(field->m_InputTextCache);
        float sum = 0.0f;
        for (int32_t i = start; i < end; ++i)
            sum += g.characters[size_t(i)].width;
        EXPECT_LE(sum, extents.m_Width) << what << ": the label fits";
        const bool growsLeft = start > 0 && sum + g.characters[size_t(start - 1)].width <= extents.m_Width;
        const bool growsRight = end < g.VisibleCount() && sum + g.characters[size_t(end)].width <= extents.m_Width;
        EXPECT_FALSE(growsLeft && growsRight) << what << ": the label shows as much as fits";
        EXPECT_FALSE(start == 0 && growsRight) << what << ": from the start, the label shows as much as fits";
    }

    // The screen point over a local point of the label (an overlay canvas: screen and world agree).
    static VE::Vector2 ScreenAt(TextEntryField* field, float x, float y)
    {
        auto* rect = reinterpret_cast<VE::Transform*>(CanvasVisual::GetCachedRectTransform(field->m_TextComponent));
        const VE::Vector3 world = VE::Transform::TransformPoint(rect, VE::Vector3(x, y, 0.0f));
        return VE::Vector2(world.x, world.y);
    }
    // The local x between the drawn label's characters i - 1 and i, and the middle of line l.
    static float BoundaryX(TextEntryField* field, int32_t i)
    {
        const field::Layout g = DrawnLayout(field);
        return g.characters[size_t(i)].cursorPosition.x / PixelsPerUnit(field);
    }
    static float LineMiddleY(TextEntryField* field, int32_t line)
    {
        const field::Layout g = DrawnLayout(field);
        const VE::UILineInfo& l = g.lines[size_t(line)];
        return (l.topY - 0.5f * float(l.height)) / PixelsPerUnit(field);
    }

    PointerEventRecord* Pointer(VE::Vector2 screen)
    {
        PointerEventRecord* record = PointerEventRecord::New(m_Hub);
        record->m_Button = kPointerLeft;
        record->m_Position = screen;
        return record;
    }
    void Send(TextEntryField* field, const char* handler, PointerEventRecord* record)
    {
        const CallResult result = Call(TextEntryField::s_Class, handler, field, {record});
        EXPECT_EQ(nullptr, result.exception) << handler << ": " << MessageOf(result.exception);
    }
    // A frame: the clock moves on, coroutines step, then the canvases rebuild.
    void Step(double seconds)
    {
        Tick(seconds);
        Frame();
    }

    // The caret object's mesh as last drawn.
    static std::vector<VE::Vector3> CaretVertices(TextEntryField* field)
    {
        std::vector<VE::Vector3> vertices;
        if (field->m_Mesh == nullptr)
            return vertices;
        Run(
            [&]
            {
                OzmirtArray* positions = VE::Mesh::GetVertexPositions(field->m_Mesh);
                const uint32_t count = positions != nullptr ? ozmirt_array_length(positions) : 0;
                for (uint32_t i = 0; i < count; ++i)
                    vertices.push_back(
                        *static_cast<VE::Vector3*>(ozmirt_array_addr(positions, sizeof(VE::Vector3), int32_t(i))));
            });
        return vertices;
    }

    std::optional<virelenginetest::ScopedInputManager> m_Input;
};

TEST_F(TextEntryCaretTest, OneLineScrollsToKeepTheCaretInViewWhicheverWayItMoves)
{
    TextEntryField* field = Editing("", 60, 30);
    Type(field, kAlphabet);
    ASSERT_EQ(kAlphabet, TextOf(field));
    EXPECT_EQ(26, field->m_CaretPosition);
    EXPECT_EQ(26, field->m_DrawEnd) << "typing past the right edge keeps the caret at the edge";
    EXPECT_LT(0, field->m_DrawStart);
    ExpectLabelIsTheVisibleRange(field, "typed");

    PressKey(field, kHome);
    EXPECT_EQ(0, field->m_DrawStart) << "home shows the start";
    ExpectLabelIsTheVisibleRange(field, "home");
    const int32_t firstEnd = field->m_DrawEnd;
    ASSERT_LT(firstEnd, 26);

    // Right up to the label's end keeps it; one past scrolls by one.
    for (int32_t i = 0; i < firstEnd; ++i)
        PressKey(field, kRight);
    EXPECT_EQ(0, field->m_DrawStart) << "the caret at the right edge is still in view";
    PressKey(field, kRight);
    EXPECT_EQ(firstEnd + 1, field->m_DrawEnd);
    EXPECT_LT(0, field->m_DrawStart);
    ExpectLabelIsTheVisibleRange(field, "one past the edge");

    // Back before the first character shown: that character becomes the first.
    PressKey(field, kEnd);
    const int32_t lastStart = field->m_DrawStart;
    ASSERT_LT(1, lastStart);
    for (int32_t caret = 26; caret > lastStart - 1; --caret)
        PressKey(field, kLeft);
    EXPECT_EQ(lastStart - 1, field->m_CaretPosition);
    EXPECT_EQ(lastStart - 1, field->m_DrawStart) << "the caret's character is the first shown";
    ExpectLabelIsTheVisibleRange(field, "left past the start");

    // Return ends the edit and the label shows the start again.
    PressKey(field, 13);
    EXPECT_FALSE(field->m_AllowInput);
    EXPECT_EQ(0, field->m_DrawStart);
    ExpectLabelIsTheVisibleRange(field, "after the edit");
}

TEST_F(TextEntryCaretTest, SeveralLinesScrollByWholeLinesToKeepTheCaretsLineInView)
{
    // Room for two lines of the five.
    TextEntryField* field = Editing("", 200, 40, true);
    Type(field, "one");
    for (const char* line : {"two", "three", "four", "five"})
    {
        PressKey(field, 13, '\n');
        Type(field, line);
    }
    ASSERT_EQ("one\ntwo\nthree\nfour\nfive", TextOf(field));
    ASSERT_EQ(5, int32_t(LabelLayout(field).lines.size()));
    EXPECT_EQ("four\nfive", LabelOf(field)) << "the caret's line at the bottom";
    ExpectLabelIsTheVisibleRange(field, "typed");

    PressKey(field, kHome, 0, kControl);
    EXPECT_EQ(0, field->m_CaretPosition);
    EXPECT_EQ("one\ntwo", LabelOf(field)) << "the first line at the top";
    ExpectLabelIsTheVisibleRange(field, "start");

    // Down into the third line scrolls by one line.
    constexpr int32_t kDown = 274;
    PressKey(field, kDown);
    EXPECT_EQ("one\ntwo", LabelOf(field)) << "the second line is in view";
    PressKey(field, kDown);
    EXPECT_EQ("two\nthree", LabelOf(field));
    ExpectLabelIsTheVisibleRange(field, "down");
}

TEST_F(TextEntryCaretTest, TheCompositionShowsAtTheCaretMaskedInAPasswordAndTheCaretFollowsIt)
{
    // The input method's events reach the hub's input module; its input source is the field's.
    auto* hubObject =
        static_cast<::GameObject*>(Object::IDToPointer(VE::Object::GetInstanceID(VE::Component::GetGameObject(m_Hub))));
    ASSERT_NE(nullptr, hubObject);
    auto* module = AddScript<StandaloneInputModule>(*hubObject, StandaloneInputModule::s_Class);
    ASSERT_NE(nullptr, module);
    m_Hub->m_CurrentInputModule = module;
    struct Case
    {
        const char* name;
        int32_t kind;
        const char* label;
    };
    const Case cases[] = {{"plain", kContentStandard, "akabc"}, {"password", kContentPassword, "*****"}};
    for (const Case& c : cases)
    {
        m_Input->Get()->SetCompositionString("");
        TextEntryField* field = Editing("abc", 200, 30);
        Run([&] { TextEntryField::SetContentType(field, c.kind); });
        PressKey(field, kHome);
        PressKey(field, kRight);
        m_Input->Get()->SetCompositionString("ka");
        Run([&] { TextEntryField::RebuildLabel(field); });
        Frame();
        EXPECT_EQ(c.label, LabelOf(field)) << c.name;
        EXPECT_EQ("abc", TextOf(field)) << c.name << ": the composition is not the text";
        EXPECT_EQ(3, TextEntryField::GetSelectionFocus(field)) << c.name;

        // The caret bar stands after the composition, and the input method is told where.
        const std::vector<VE::Vector3> caret = CaretVertices(field);
        ASSERT_EQ(4u, caret.size()) << c.name;
        const field::Layout g = DrawnLayout(field);
        const float x = g.characters[3].cursorPosition.x / PixelsPerUnit(field);
        const VE::Vector2 offset = CanvasVisual::SnapPointToPixels(field->m_TextComponent, VE::Vector2(0, 0));
        EXPECT_FLOAT_EQ(x + offset.x, caret[0].x) << c.name;
        EXPECT_FLOAT_EQ(x + offset.x + float(field->m_CaretWidth), caret[1].x) << c.name;
        const float top = g.lines[0].topY / PixelsPerUnit(field);
        EXPECT_FLOAT_EQ(x, m_Input->Get()->GetCompositionCursorPosX()) << c.name;
        EXPECT_FLOAT_EQ(float(VE::Screen::GetHeight()) - top, m_Input->Get()->GetCompositionCursorPosY()) << c.name;

        m_Input->Get()->SetCompositionString("");
        Run([&] { TextEntryField::RebuildLabel(field); });
        EXPECT_EQ(c.kind == kContentPassword ? "***" : "abc", LabelOf(field)) << c.name;
        Run([&] { TextEntryField::EndEditing(field); });
    }
}

TEST_F(TextEntryCaretTest, TapsAndDragsTakeTheNearestCharacterBoundary)
{
    TextEntryField* field = Editing("hello world", 200, 30);
    const field::Layout g = DrawnLayout(field);
    ASSERT_EQ(12, int32_t(g.characters.size()));
    const float ppu = PixelsPerUnit(field);
    const float y = LineMiddleY(field, 0);
    // Just either side of the middle of character 4 ('o').
    const float middle = (g.characters[4].cursorPosition.x + 0.5f * g.characters[4].width) / ppu;
    struct Case
    {
        const char* name;
        float x;
        int32_t index;
    };
    const Case cases[] = {
        {"left of the text", LabelRect(field).m_XMin - 20.0f, 0},
        {"on the first boundary", BoundaryX(field, 0), 0},
        {"left of a character's middle", middle - 0.5f, 4},
        {"right of a character's middle", middle + 0.5f, 5},
        {"on the last character's boundary", BoundaryX(field, 11), 11},
        {"right of the text", RightEdge(field) - 1.0f, 11},
    };
    for (const Case& c : cases)
    {
        Send(field, "OnPointerDown", Pointer(ScreenAt(field, c.x, y)));
        EXPECT_EQ(c.index, field->m_CaretPosition) << c.name;
        EXPECT_EQ(c.index, field->m_CaretSelectPosition) << c.name << ": a tap collapses the selection";
        EXPECT_TRUE(field->m_AllowInput) << c.name;
    }

    // A drag from the tap moves only the selection's focus.
    Send(field, "OnPointerDown", Pointer(ScreenAt(field, BoundaryX(field, 2), y)));
    PointerEventRecord* drag = Pointer(ScreenAt(field, BoundaryX(field, 7), y));
    Send(field, "OnBeginDrag", drag);
    EXPECT_TRUE(field->m_UpdateDrag);
    Send(field, "OnDrag", drag);
    EXPECT_EQ(2, field->m_CaretPosition);
    EXPECT_EQ(7, field->m_CaretSelectPosition);
    EXPECT_EQ(u"llo w", TextEntryField::SelectedText(field));
    EXPECT_FALSE(field->m_DragPositionOutOfBounds);
    EXPECT_EQ(nullptr, field->m_DragCoroutine) << "inside the label nothing scrolls";
    Frame();
    EXPECT_EQ(4u, CaretVertices(field).size()) << "one line selected, one highlight";
    Send(field, "OnEndDrag", drag);
    EXPECT_FALSE(field->m_UpdateDrag);

    // A right button neither taps nor drags.
    PointerEventRecord* right = Pointer(ScreenAt(field, BoundaryX(field, 9), y));
    right->m_Button = kPointerRight;
    Send(field, "OnPointerDown", right);
    Send(field, "OnDrag", right);
    EXPECT_EQ(2, field->m_CaretPosition);
    EXPECT_EQ(7, field->m_CaretSelectPosition);
}

TEST_F(TextEntryCaretTest, OnSeveralLinesAPointerTakesItsLineAboveAndBelowTheTextTheEnds)
{
    TextEntryField* field = Editing("ab\ncd\nef", 200, 80, true);
    const field::Layout g = DrawnLayout(field);
    ASSERT_EQ(3, int32_t(g.lines.size()));
    const VE::Rect r = LabelRect(field);
    const float top = g.lines[0].topY / PixelsPerUnit(field);
    const float bottom = (g.lines[2].topY - float(g.lines[2].height)) / PixelsPerUnit(field);
    struct Case
    {
        const char* name;
        float x, y;
        int32_t index;
    };
    const Case cases[] = {
        {"above the first line", BoundaryX(field, 1), top + 3.0f, 0},
        {"in the second line", BoundaryX(field, 4), LineMiddleY(field, 1), 4},
        {"right of the second line's end", r.m_XMin + r.m_Width - 1.0f, LineMiddleY(field, 1), 5},
        {"in the third line", BoundaryX(field, 7), LineMiddleY(field, 2), 7},
        {"below the last line", BoundaryX(field, 1), bottom - 3.0f, 8},
    };
    for (const Case& c : cases)
    {
        Send(field, "OnPointerDown", Pointer(ScreenAt(field, c.x, c.y)));
        EXPECT_EQ(c.index, field->m_CaretPosition) << c.name;
    }
}

TEST_F(TextEntryCaretTest, ADragOutsideTheLabelScrollsTheSelectionAtItsPaceUntilItEnds)
{
    constexpr const char* kLines = "l0\nl1\nl2\nl3\nl4\nl5\nl6\nl7\nl8\nl9";
    struct Case
    {
        const char* name;
        bool multiLine;
        const char* text;
        float width, height;
        // +1: the drag is right of or below the label, from the text's start; -1: left of or
        // above it, from the end.
        int direction;
        // Ticks of 0.04 s between moves: every other for 0.05 s, every third for 0.1 s.
        int ticksPerMove;
    };
    const Case cases[] = {
        {"one line, right of the label", false, kAlphabet, 60, 30, +1, 2},
        {"one line, left of the label", false, kAlphabet, 60, 30, -1, 2},
        {"several lines, below the label", true, kLines, 200, 40, +1, 3},
        {"several lines, above the label", true, kLines, 200, 40, -1, 3},
    };
    for (const Case& c : cases)
    {
        TextEntryField* field = Editing(c.text, c.width, c.height, c.multiLine);
        const int32_t length = int32_t(std::string(c.text).size());
        const bool forward = c.direction > 0;
        PressKey(field, forward ? kHome : kEnd, 0, kControl);
        Frame();
        const VE::Rect r = LabelRect(field);
        const field::Layout drawn = DrawnLayout(field);
        const int32_t lastDrawnLine = int32_t(drawn.lines.size()) - 1;
        const int32_t pressed = forward ? 0 : drawn.VisibleCount();
        const float pressY = LineMiddleY(field, forward ? 0 : lastDrawnLine);
        Send(field, "OnPointerDown", Pointer(ScreenAt(field, BoundaryX(field, pressed), pressY)));
        const int32_t anchor = forward ? 0 : length;
        ASSERT_EQ(anchor, field->m_CaretPosition) << c.name;
        VE::Vector2 outside;
        if (c.multiLine)
            outside = ScreenAt(field, BoundaryX(field, 1), forward ? r.m_YMin - 10.0f : r.m_YMin + r.m_Height + 10.0f);
        else
            outside = ScreenAt(field, forward ? r.m_XMin + r.m_Width + 10.0f : r.m_XMin - 10.0f, pressY);
        const int32_t shownEdge = forward ? field->m_DrawEnd : field->m_DrawStart;
        PointerEventRecord* drag = Pointer(outside);
        Send(field, "OnBeginDrag", drag);
        Send(field, "OnDrag", drag);
        EXPECT_TRUE(field->m_DragPositionOutOfBounds) << c.name;
        ASSERT_NE(nullptr, field->m_DragCoroutine) << c.name;
        EXPECT_EQ(anchor, field->m_CaretPosition) << c.name << ": the anchor stays";
        // The drag takes the focus to the label's edge, and the loop's first move is at once.
        const field::Layout label = LabelLayout(field);
        if (c.multiLine)
        {
            EXPECT_EQ(label.LineOfCharacter(shownEdge) + c.direction,
                      label.LineOfCharacter(field->m_CaretSelectPosition))
                << c.name;
        }
        else
        {
            EXPECT_EQ(shownEdge + c.direction, field->m_CaretSelectPosition) << c.name;
        }
        const int32_t firstLine = label.LineOfCharacter(field->m_CaretSelectPosition);

        // The focus moves on at its pace and the label follows it.
        std::vector<int> moves;
        int32_t focus = field->m_CaretSelectPosition;
        for (int tick = 1; tick <= 12; ++tick)
        {
            Step(0.04);
            if (field->m_CaretSelectPosition != focus)
            {
                moves.push_back(tick);
                EXPECT_EQ(forward, focus < field->m_CaretSelectPosition) << c.name << " at tick " << tick;
                focus = field->m_CaretSelectPosition;
            }
            EXPECT_LE(field->m_DrawStart, focus) << c.name << " at tick " << tick;
            EXPECT_GE(field->m_DrawEnd, focus) << c.name << " at tick " << tick;
        }
        ASSERT_EQ(size_t(12 / c.ticksPerMove), moves.size()) << c.name;
        for (size_t i = 1; i < moves.size(); ++i)
            EXPECT_EQ(c.ticksPerMove, moves[i] - moves[i - 1]) << c.name;
        if (c.multiLine)
        {
            EXPECT_EQ(firstLine + c.direction * (12 / c.ticksPerMove), LabelLayout(field).LineOfCharacter(focus))
                << c.name << ": one line a move";
        }
        ExpectLabelIsTheVisibleRange(field, c.name);

        // Ending the drag ends the loop: the focus stays.
        Send(field, "OnEndDrag", drag);
        Step(0.04);
        EXPECT_EQ(nullptr, field->m_DragCoroutine) << c.name;
        const int32_t stopped = field->m_CaretSelectPosition;
        for (int tick = 0; tick < 5; ++tick)
            Step(0.04);
        EXPECT_EQ(stopped, field->m_CaretSelectPosition) << c.name;

        // A later drag outside scrolls again.
        Send(field, "OnBeginDrag", drag);
        Send(field, "OnDrag", drag);
        for (int tick = 0; tick < 2 * c.ticksPerMove; ++tick)
            Step(0.04);
        EXPECT_EQ(forward, stopped < field->m_CaretSelectPosition) << c.name << ": a second drag";
        EXPECT_NE(stopped, field->m_CaretSelectPosition) << c.name << ": a second drag";
        Send(field, "OnEndDrag", drag);
        Step(0.04);
        Run([&] { TextEntryField::EndEditing(field); });
    }
}

// The object switched off in the middle of a drag's scrolling takes the loop with it; once
// back and editing again, a drag outside scrolls as before.
TEST_F(TextEntryCaretTest, ADragScrollCutShortBySwitchingTheFieldOffScrollsAgainOnceItIsBack)
{
    for (const bool wholeObject : {true, false})
    {
        const char* what = wholeObject ? "the object deactivated" : "the field disabled";
        TextEntryField* field = Editing(kAlphabet, 60, 30);
        PressKey(field, kHome);
        Frame();
        const VE::Rect r = LabelRect(field);
        const float y = LineMiddleY(field, 0);
        PointerEventRecord* drag = Pointer(ScreenAt(field, r.m_XMin + r.m_Width + 10.0f, y));
        Send(field, "OnPointerDown", Pointer(ScreenAt(field, BoundaryX(field, 0), y)));
        Send(field, "OnBeginDrag", drag);
        Send(field, "OnDrag", drag);
        ASSERT_NE(nullptr, field->m_DragCoroutine) << what;
        Step(0.04);
        VE::GameObject* go = VE::Component::GetGameObject(field);
        Run(
            [&]
            {
                if (wholeObject)
                    VE::GameObject::SetActive(go, false);
                else
                    VE::Behaviour::SetEnabled(field, false);
            });
        EXPECT_FALSE(field->m_AllowInput) << what;
        for (int tick = 0; tick < 3; ++tick)
            Step(0.04);
        EXPECT_EQ(0, field->m_CaretSelectPosition) << what << ": nothing moves a switched-off field's selection";
        Run(
            [&]
            {
                if (wholeObject)
                    VE::GameObject::SetActive(go, true);
                else
                    VE::Behaviour::SetEnabled(field, true);
                TextEntryField::BeginEditing(field);
            });
        LateUpdate(field);
        ASSERT_TRUE(field->m_AllowInput) << what;
        PressKey(field, kHome);
        Frame();
        ASSERT_EQ(0, field->m_CaretSelectPosition) << what;
        Send(field, "OnPointerDown", Pointer(ScreenAt(field, BoundaryX(field, 0), y)));
        Send(field, "OnBeginDrag", drag);
        Send(field, "OnDrag", drag);
        const int32_t dragged = field->m_CaretSelectPosition;
        for (int tick = 0; tick < 4; ++tick)
            Step(0.04);
        EXPECT_LT(dragged, field->m_CaretSelectPosition) << what << ": the second drag scrolls";
        Send(field, "OnEndDrag", drag);
        Step(0.04);
        Run([&] { TextEntryField::EndEditing(field); });
    }
}

TEST_F(TextEntryCaretTest, TheCaretBlinksOnUnscaledTimeAndShowsAtOnceWhenTyping)
{
    // Two blinks a second: on for the first quarter second of each half, off for the second.
    TextEntryField* field = Editing("abc", 200, 30, false, 2.0f);
    ASSERT_NE(nullptr, field->m_BlinkCoroutine);
    ASSERT_EQ(0.0f, m_Time->GetTimeScale()) << "the game is paused";
    // Typing just now restarted the blink: ticks of 0.07 s stay clear of the flips.
    Run([&] { TextEntryField::ShowCaretNow(field); });
    const bool expected[] = {true, true, true, false, false, false, false, true, true, true, false};
    for (size_t i = 0; i < sizeof(expected) / sizeof(expected[0]); ++i)
    {
        Step(0.07);
        EXPECT_EQ(expected[i], field->m_CaretVisible) << "at " << 0.07 * double(i + 1) << " s";
        EXPECT_EQ(expected[i] ? 4u : 0u, CaretVertices(field).size()) << "at " << 0.07 * double(i + 1) << " s";
    }
    ASSERT_FALSE(field->m_CaretVisible);
    Type(field, "d");
    EXPECT_TRUE(field->m_CaretVisible) << "a key shows the caret at once";
    Step(0.07);
    EXPECT_TRUE(field->m_CaretVisible) << "and restarts the blink";

    // A rate of 0 keeps it shown; a rate set while editing blinks at once.
    Run([&] { TextEntryField::SetCaretBlinkRate(field, 0.0f); });
    Step(0.07);
    EXPECT_EQ(nullptr, field->m_BlinkCoroutine) << "the loop ends";
    for (int i = 0; i < 8; ++i)
    {
        Step(0.07);
        EXPECT_TRUE(field->m_CaretVisible) << "tick " << i;
    }
    Run([&] { TextEntryField::SetCaretBlinkRate(field, 2.0f); });
    EXPECT_NE(nullptr, field->m_BlinkCoroutine);
    Run([&] { TextEntryField::ShowCaretNow(field); });
    for (int i = 0; i < 4; ++i)
        Step(0.07);
    EXPECT_FALSE(field->m_CaretVisible) << "blinking again";

    // The loop ends with the edit, leaving no caret drawn.
    Run([&] { TextEntryField::EndEditing(field); });
    Step(0.07);
    EXPECT_EQ(nullptr, field->m_BlinkCoroutine);
    EXPECT_TRUE(CaretVertices(field).empty());
}
} // namespace textentrycarettest
