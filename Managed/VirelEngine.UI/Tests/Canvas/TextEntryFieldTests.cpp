// Text entry fields: the content-kind presets and their demotion to Custom, the text setter's
// filtering, cut and single report, the masked kinds' text kept out of the stored scene, the
// character rules, keys with modifiers and the copy buffer on the in-place road, and the touch
// keyboard's road (open on the next LateUpdate, the text polled and filtered, done, cancel,
// read-only, a submitting new line).
#include "Managed/VirelEngine.UI/Tests/Canvas/TextEntryFieldTestSupport.h"

#include "Managed/VirelEngine.UI/CoreGraphics/TextStyleData.h"
#include "Managed/VirelEngine/IMGUIModule.h"
#include "Runtime/Core/Testing/ConsoleCapture.h"
#include "Runtime/ScriptFields/ScriptFieldSerialization.h"
#include "Runtime/Serialize/BinaryReadTransfer.h"
#include "Runtime/Serialize/BinaryWriteTransfer.h"
#include "Runtime/Serialize/BlockMemoryCacheWriter.h"
#include "Runtime/Serialize/MemoryCacherReadBlocks.h"

#include <algorithm>
#include <cstring>

namespace textentrytest
{
using namespace canvastest;
using namespace VirelEngineUI;

// The engine's key codes and modifier bits, as the GUI event queue carries them.
constexpr int32_t kBackspace = 8, kReturn = 13, kEscape = 27, kDelete = 127, kLeft = 276, kRight = 275, kHome = 278,
                  kEnd = 279;
constexpr int32_t kShift = 1, kControl = 2;

// Checks each preset on a fresh field, then the demotion to Custom on a Pin field and on Standard
// ones.
TEST_F(TextEntryFieldTest, TheContentKindsPresetTheirSettingsAndAHandSettingMakesTheKindCustom)
{
    struct Preset
    {
        // The kind to set, followed by the four settings expected after it.
        int32_t kind, line, input, keyboard, rule;
    };
    // Standard and Autocorrected keep the line mode (set to MultiLineNewline before).
    const Preset presets[] = {
        {kContentStandard, kLineMultiNewline, kInputStandard, 0, kRuleNone},
        {kContentAutocorrected, kLineMultiNewline, kInputAutoCorrect, 0, kRuleNone},
        {kContentIntegerNumber, kLineSingle, kInputStandard, 4, kRuleInteger},
        {kContentDecimalNumber, kLineSingle, kInputStandard, 2, kRuleDecimal},
        {kContentAlphanumeric, kLineSingle, kInputStandard, 1, kRuleAlphanumeric},
        {kContentName, kLineSingle, kInputStandard, 6, kRuleName},
        {kContentEmailAddress, kLineSingle, kInputStandard, 7, kRuleEmailAddress},
        {kContentPassword, kLineSingle, kInputPassword, 0, kRuleNone},
        {kContentPin, kLineSingle, kInputPassword, 4, kRuleInteger},
    };
    for (const Preset& p : presets)
    {
        TextEntryField* field = MakeField("Field");
        Run(
            [&]
            {
                // Passing through Custom makes even Standard, the kind a fresh field has, a real
                // change. The several-line mode set next shows which presets force one line:
                // IntegerNumber must turn it back to kLineSingle, Standard must leave it.
                TextEntryField::SetContentType(field, kContentCustom);
                TextEntryField::SetLineType(field, kLineMultiNewline);
                TextEntryField::SetContentType(field, p.kind);
            });
        EXPECT_EQ(p.line, field->m_LineType) << p.kind;
        EXPECT_EQ(p.input, field->m_InputType) << p.kind;
        EXPECT_EQ(p.keyboard, field->m_KeyboardType) << p.kind;
        EXPECT_EQ(p.rule, field->m_CharacterValidation) << p.kind;
        EXPECT_EQ(p.line == kLineSingle ? 1 : 0, field->m_TextComponent->m_FontData->m_HorizontalOverflow)
            << "one line overflows, several wrap: " << p.kind;
    }

    // A Pin field's line mode set by hand: Custom, keeping the rest; the label stays masked.
    TextEntryField* pin = MakeField("Pin");
    Run(
        [&]
        {
            TextEntryField::SetContentType(pin, kContentPin);
            // The preset chose one line, so this contradicts it and costs the field its Pin kind,
            // but nothing else the preset had set.
            TextEntryField::SetLineType(pin, kLineMultiNewline);
        });
    EXPECT_EQ(kContentCustom, pin->m_ContentType);
    EXPECT_EQ(kInputPassword, pin->m_InputType);
    EXPECT_EQ(4, pin->m_KeyboardType);
    EXPECT_EQ(kRuleInteger, pin->m_CharacterValidation);
    // The mask follows the input kind and not the content kind: the field is Custom by now, yet
    // four digits still show as four asterisks.
    SetText(pin, "1234");
    EXPECT_EQ("****", LabelOf(pin));

    // The line mode of a Standard field is its own; the other three make any kind Custom.
    struct Hand
    {
        const char* what;
        std::function<void(TextEntryField*)> set;
        // The content kind expected after the setter has run on a fresh Standard field.
        int32_t kind;
    };
    const Hand hands[] = {
        {"line mode", [](TextEntryField* f) { TextEntryField::SetLineType(f, kLineMultiSubmit); }, kContentStandard},
        {"input kind", [](TextEntryField* f) { TextEntryField::SetInputType(f, kInputAutoCorrect); }, kContentCustom},
        {"keyboard type", [](TextEntryField* f) { TextEntryField::SetKeyboardType(f, 1); }, kContentCustom},
        {"rule", [](TextEntryField* f) { TextEntryField::SetCharacterValidation(f, kRuleName); }, kContentCustom},
    };
    for (const Hand& h : hands)
    {
        TextEntryField* field = MakeField(h.what);
        Run([&] { h.set(field); });
        EXPECT_EQ(h.kind, field->m_ContentType) << h.what;
    }
}

// Covers three setters' edge values: a negative limit, a keyboard type that is warned about, and
// the caret tint's two sources.
TEST_F(TextEntryFieldTest, SettersClampTheLimitWarnOfKeyboardTypeEightAndReadTheCaretTint)
{
    TextEntryField* field = MakeField("Field");
    // A limit of 0 means no limit, as the setter's cases below use it, so a negative value ends as
    // unlimited.
    Run([&] { TextEntryField::SetCharacterLimit(field, -3); });
    EXPECT_EQ(0, field->m_CharacterLimit);
    {
        ConsoleCapture console;
        Run([&] { TextEntryField::SetKeyboardType(field, 8); });
        EXPECT_TRUE(console.Contains("keyboard type 8")) << console.Text();
    }
    EXPECT_EQ(8, field->m_KeyboardType) << "stored anyway";
    const VE::Color red(1, 0, 0, 1);
    Run([&] { CanvasVisual::SetTintColor(field->m_TextComponent, red); });
    VE::Color tint{};
    Run([&] { tint = TextEntryField::GetCaretColor(field); });
    EXPECT_EQ(red.r, tint.r) << "the text's colour while the caret tint is off";
    EXPECT_EQ(0.0f, tint.g);
    // Set on the field directly. From here the caret's own stored tint is read, whose red is
    // 50/255, about 0.196, in place of the text's 1.0.
    field->m_CustomCaretColor = true;
    Run([&] { tint = TextEntryField::GetCaretColor(field); });
    EXPECT_NEAR(50.0f / 255.0f, tint.r, 1e-6f);
}

// Runs each assignment on its own field and compares the stored text, the events and the caret.
// The text passes the limit and the field's rule before it is stored, and the report carries the
// stored text, not the assigned one.
TEST_F(TextEntryFieldTest, TheTextSetterFiltersCutsAndReportsOnce)
{
    struct Case
    {
        const char* name;
        int32_t kind;
        int32_t limit;
        int32_t line;
        const char* before;
        const char* value; // null: a null text
        const char* stored;
        // The exact events expected, in order; an empty list means the assignment must stay
        // silent.
        std::vector<std::string> heard;
    };
    // The case with both the rule and the limit fixes their order: "1a234" is cut to three
    // characters, "1a2", and then loses the letter, which gives "12". Filtering first would give
    // "123". Null differs from the empty text as well: it is stored as empty, but still reports on
    // a field that is already empty.
    const Case cases[] = {
        {"the same text", kContentStandard, 0, kLineSingle, "abc", "abc", "abc", {}},
        {"null on an empty field still reports", kContentStandard, 0, kLineSingle, "", nullptr, "", {"changed:"}},
        {"null clears", kContentStandard, 0, kLineSingle, "abc", nullptr, "", {"changed:"}},
        {"cut to the limit", kContentStandard, 5, kLineSingle, "", "abcdefg", "abcde", {"changed:abcde"}},
        {"the rule drops a letter", kContentIntegerNumber, 0, kLineSingle, "", "12a3", "123", {"changed:123"}},
        {"the rule and the limit", kContentIntegerNumber, 3, kLineSingle, "", "1a234", "12", {"changed:12"}},
        {"one line drops line breaks",
         kContentStandard,
         0,
         kLineSingle,
         "",
         "two\nlines\r",
         "twolines",
         {"changed:twolines"}},
        {"several lines keep them",
         kContentStandard,
         0,
         kLineMultiNewline,
         "",
         "two\nlines",
         "two\nlines",
         {"changed:two\nlines"}},
    };
    for (const Case& c : cases)
    {
        TextEntryField* field = MakeField(c.name);
        Run(
            [&]
            {
                // The kind goes first because its preset may change the line mode; the line mode
                // wanted by the case is then set over it.
                TextEntryField::SetContentType(field, c.kind);
                TextEntryField::SetLineType(field, c.line);
                TextEntryField::SetCharacterLimit(field, c.limit);
            });
        SetText(field, c.before);
        // Listening starts after the first text is in place, so that assignment is not recorded.
        // The record belongs to the fixture and still holds the previous case's events, hence the
        // clear.
        Listen(field);
        m_Heard.clear();
        SetText(field, c.value);
        EXPECT_EQ(c.stored, TextOf(field)) << c.name;
        EXPECT_EQ(c.heard, m_Heard) << c.name;
        const int32_t length = int32_t(std::strlen(c.stored));
        // A caret left beyond a shortened text would index past its end, so both ends are checked
        // even where the text was cleared.
        EXPECT_LE(field->m_CaretPosition, length) << c.name;
        EXPECT_LE(field->m_CaretSelectPosition, length) << c.name;
    }
    TextEntryField* digits = MakeField("Digits");
    Run([&] { TextEntryField::SetContentType(digits, kContentIntegerNumber); });
    SetText(digits, "12a3");
    // The caret goes by the stored text: "12a3" has four characters, but three are kept, so both
    // ends stand at 3.
    EXPECT_EQ(3, digits->m_CaretPosition);
    EXPECT_EQ(3, digits->m_CaretSelectPosition);
}

// Writes the field's stored fields and reads them into a fresh field of the same kind.
std::vector<uint8_t> StoreField(TextEntryField* field)
{
    BlockMemoryCacheWriter writer(kMemSerialization);
    BinaryWriteTransfer write(0);
    write.GetCursor().Open(writer);
    TransferScriptFields(write, &field->header, TextEntryField::s_Class, nullptr);
    // Finished before the length is asked for, because the vector is sized by that length.
    write.GetCursor().Finish();
    std::vector<uint8_t> bytes(static_cast<size_t>(writer.GetFileLength()));
    writer.CopyTo(bytes.data());
    return bytes;
}
// Serves the whole vector as one block of its own size. The reader is handed the address of the
// vector's data, so the bytes must stay alive and unchanged until the cursor is closed.
void LoadField(const std::vector<uint8_t>& bytes, TextEntryField* field)
{
    const uint8_t* block = bytes.data();
    MemoryCacherReadBlocks reader(&block, bytes.size(), bytes.size());
    BinaryReadTransfer read(0);
    read.GetCursor().Open(reader, 0, bytes.size());
    TransferScriptFields(read, &field->header, TextEntryField::s_Class, nullptr);
    read.GetCursor().Close();
}
// A plain search for the text's bytes anywhere in the stored data. An empty text is found in any
// data that is not empty, so callers need a text with characters in it.
bool BytesHold(const std::vector<uint8_t>& bytes, const std::string& text)
{
    return std::search(bytes.begin(), bytes.end(), text.begin(), text.end()) != bytes.end();
}

TEST_F(TextEntryFieldTest, AMaskedFieldsTextIsNeverStoredWithTheSceneAndReadsBackEmpty)
{
    struct Case
    {
        int32_t kind;
        const char* secret;
        bool kept;
    };
    // The two unmasked kinds show that the search does find a stored text; without them, not
    // finding a password would prove little.
    for (const Case& c : {Case{kContentStandard, "Zoe7", true}, Case{kContentName, "Zoe", true},
                          Case{kContentPassword, "hunter2", false}, Case{kContentPin, "4711", false}})
    {
        TextEntryField* field = MakeField("Field");
        Run([&] { TextEntryField::SetContentType(field, c.kind); });
        SetText(field, c.secret);
        // Each text has to pass its own kind's rule unchanged. If the rule altered it, the search
        // below would miss it for the wrong reason.
        ASSERT_EQ(c.secret, TextOf(field)) << c.kind;
        std::vector<uint8_t> bytes;
        Run([&] { bytes = StoreField(field); });
        EXPECT_EQ(c.kept, BytesHold(bytes, c.secret)) << c.kind;
        EXPECT_EQ(c.secret, TextOf(field)) << "storing leaves the live text: " << c.kind;
        TextEntryField* loaded = MakeField("Loaded");
        // The fresh field is Standard, so the kind compared below can only have come from the
        // stored bytes. It is stored for masked kinds too; only their text is left out.
        Run([&] { LoadField(bytes, loaded); });
        EXPECT_EQ(c.kind, loaded->m_ContentType);
        EXPECT_EQ(c.kept ? c.secret : "", TextOf(loaded)) << c.kind;
    }
}

// Calls the rule function directly with a text, a position and a selection. The result is the
// character to insert, which may differ in case from the one given, or 0 for a refusal.
TEST_F(TextEntryFieldTest, CharacterRulesAcceptChangeOrRefuseEachCharacter)
{
    struct Case
    {
        int32_t rule;
        const char* text;
        // The index is where the character would go in; anchor and focus are the two ends of the
        // selection and are equal when nothing is selected.
        int32_t index, anchor, focus;
        char16_t c;
        char16_t expected;
    };
    // The selection matters because it is about to be replaced. A '3' at 0 in "-12" would give
    // "3-12" and is refused, but with the dash selected (0 to 1) it gives "312" and is taken.
    // Likewise a dash at 2 in "12" is allowed when the selection reaches back to 0, as it then
    // becomes the first character.
    const Case cases[] = {
        {kRuleInteger, "12", 2, 2, 2, u'3', u'3'},
        {kRuleInteger, "-12", 0, 0, 0, u'3', 0},    // before the dash
        {kRuleInteger, "-12", 0, 0, 1, u'3', u'3'}, // the dash selected
        {kRuleInteger, "12", 1, 1, 1, u'-', 0},     // a dash inside
        {kRuleInteger, "12", 0, 0, 0, u'-', u'-'},  // a dash at the start
        {kRuleInteger, "12", 2, 2, 0, u'-', u'-'},  // the selection touches the start
        {kRuleInteger, "1", 1, 1, 1, u'.', 0},
        {kRuleDecimal, "1", 1, 1, 1, u'.', u'.'},
        {kRuleDecimal, "1.5", 3, 3, 3, u'.', 0}, // a second point
        {kRuleAlphanumeric, "", 0, 0, 0, u'Z', u'Z'},
        {kRuleAlphanumeric, "", 0, 0, 0, u'_', 0},
        {kRuleName, "", 0, 0, 0, u'a', u'A'},     // first letter up
        {kRuleName, "Ann ", 4, 4, 4, u'b', u'B'}, // after a space up
        {kRuleName, "A", 1, 1, 1, u'N', u'n'},    // inside down
        {kRuleName, "O'", 2, 2, 2, u'B', u'B'},   // after an apostrophe kept
        {kRuleName, "Ann ", 4, 4, 4, u' ', 0},    // a second space
        {kRuleName, "Ann", 3, 3, 3, u' ', u' '},
        {kRuleName, "Ann ", 4, 4, 4, u'\'', 0}, // an apostrophe after a space
        {kRuleName, "O'B", 3, 3, 3, u'\'', 0},  // a second apostrophe
        {kRuleName, "", 0, 0, 0, u'7', 0},
        {kRuleEmailAddress, "a", 1, 1, 1, u'@', u'@'},
        {kRuleEmailAddress, "a@b", 3, 3, 3, u'@', 0}, // a second '@'
        {kRuleEmailAddress, "a", 1, 1, 1, u'+', u'+'},
        {kRuleEmailAddress, "a.", 2, 2, 2, u'.', 0}, // next to a '.'
        {kRuleEmailAddress, "ab", 1, 1, 1, u'.', u'.'},
        {kRuleEmailAddress, "a", 1, 1, 1, u' ', 0},
        {7, "", 0, 0, 0, u'a', 0}, // a rule outside the list refuses everything
    };
    TextEntryField* field = MakeField("Field");
    for (const Case& c : cases)
    {
        // Written straight into the fields, past the setters, so the text is not filtered and even
        // the unknown rule 7 can be tried.
        field->m_CharacterValidation = c.rule;
        field->m_Text = Str(c.text);
        field->m_CaretPosition = c.anchor;
        field->m_CaretSelectPosition = c.focus;
        // Neither a refusal (0) nor an expected character, so a call that threw before giving a
        // result cannot pass as a refusal.
        uint16_t result = 0xffff;
        const std::u16string text = CharactersOf(field->m_Text);
        Run([&] { result = TextEntryField::ApplyCharacterRule(field, text, c.index, c.c); });
        EXPECT_EQ(c.expected, result) << "rule " << c.rule << " on '" << c.text << "' at " << c.index << ": "
                                      << char(c.c);
    }
    field->m_CharacterValidation = kRuleInteger;
    Run([&] { VE::Behaviour::SetEnabled(field, false); });
    uint16_t result = 0;
    // The integer rule would refuse this letter, so getting it back shows that the rule was
    // skipped.
    Run([&] { result = TextEntryField::ApplyCharacterRule(field, u"", 0, u'x'); });
    EXPECT_EQ(u'x', result) << "a disabled field applies no rule";
}

// The in-place road: the engine reports a platform without a touch keyboard.
class InPlaceFieldTest : public TextEntryFieldTest
{
protected:
    // Returns a field already in an active in-place edit. The platform is switched before the
    // field is made, the text is set before the edit begins, because that is the text Escape goes
    // back to, and LateUpdate is needed because BeginEditing only asks for the edit.
    TextEntryField* Editing(const char* text, int32_t kind = kContentStandard, int32_t line = kLineSingle)
    {
        SetPlatform(kDesktopPlatform);
        TextEntryField* field = MakeField("Field", 400, 30, line != kLineSingle);
        Run(
            [&]
            {
                TextEntryField::SetContentType(field, kind);
                // Setting the line mode by hand can turn a preset kind into Custom, so it is left
                // alone for one line. For several lines it is set again here, since MakeField only
                // knows kLineMultiNewline and the caller may want kLineMultiSubmit.
                if (line != kLineSingle)
                    TextEntryField::SetLineType(field, line);
            });
        SetText(field, text);
        Run([&] { TextEntryField::BeginEditing(field); });
        LateUpdate(field);
        EXPECT_TRUE(field->m_AllowInput);
        return field;
    }
};

// One field is taken through all the steps, each starting from the text and caret the one before
// left, so a step cannot be moved or removed on its own.
TEST_F(InPlaceFieldTest, BeginningAnEditSelectsAllAndKeysEditMoveAndSelect)
{
    TextEntryField* field = Editing("hello world");
    // The selection runs backwards: the anchor is at the end, 11, and the focus at the start.
    EXPECT_EQ(11, field->m_CaretPosition) << "all selected";
    EXPECT_EQ(0, field->m_CaretSelectPosition);
    struct Step
    {
        const char* what;
        int32_t key;
        int32_t modifiers;
        const char* text;
        int32_t anchor, focus;
    };
    // Traced in part: control-left from 11 lands on 6, the start of "world"; shift-left moves only
    // the focus to 5, which selects the space; Backspace removes it and leaves the caret at 5. The
    // next Backspace takes the 'o' before 5, and Delete takes the 'w' after 4. The last step stops
    // at 8, the selection's end, and does not move one further.
    const Step steps[] = {
        {"end collapses to the end", kEnd, 0, "hello world", 11, 11},
        {"control-left goes to the word's start", kLeft, kControl, "hello world", 6, 6},
        {"shift-left extends", kLeft, kShift, "hello world", 6, 5},
        {"backspace removes the selection", kBackspace, 0, "helloworld", 5, 5},
        {"backspace removes one before", kBackspace, 0, "hellworld", 4, 4},
        {"delete removes one after", kDelete, 0, "hellorld", 4, 4},
        {"home", kHome, 0, "hellorld", 0, 0},
        {"backspace at the start does nothing", kBackspace, 0, "hellorld", 0, 0},
        {"shift-end selects to the end", kEnd, kShift, "hellorld", 0, 8},
        {"right collapses to the selection's end", kRight, 0, "hellorld", 8, 8},
    };
    for (const Step& s : steps)
    {
        PressKey(field, s.key, 0, s.modifiers);
        EXPECT_EQ(s.text, TextOf(field)) << s.what;
        EXPECT_EQ(s.anchor, field->m_CaretPosition) << s.what;
        EXPECT_EQ(s.focus, field->m_CaretSelectPosition) << s.what;
    }
    Listen(field);
    // Both keys are handled in one update, and the refused tab must add neither a character nor a
    // second event.
    Type(field, "!\t");
    EXPECT_EQ("hellorld!", TextOf(field)) << "a tab is refused on one line";
    EXPECT_EQ(std::vector<std::string>{"changed:hellorld!"}, m_Heard);
    // Pushed without a character: the key code alone is enough to finish the edit.
    PressKey(field, kReturn);
    EXPECT_FALSE(field->m_AllowInput) << "return finishes a one-line edit";
    EXPECT_EQ("ended:hellorld!", m_Heard.back());
}

// Relies on the edit starting with everything selected, so the copy and the cut take the whole
// text. The letter that comes with a control key must act as a command and not be typed.
TEST_F(InPlaceFieldTest, CopyCutAndPasteGoThroughTheCopyBufferAndAMaskedFieldCopiesNothing)
{
    TextEntryField* field = Editing("secret");
    // A known value, so a copy that did nothing would be noticed.
    Run([&] { VE::GUIUtility::SetSystemCopyBuffer(Str("before")); });
    PressKey(field, 'c', 'c', kControl);
    EXPECT_EQ("secret", Utf8(VE::GUIUtility::GetSystemCopyBuffer()));
    // Drops the selection; the paste would otherwise replace "secret" by itself and the text would
    // look unchanged.
    PressKey(field, kEnd);
    PressKey(field, 'v', 'v', kControl);
    EXPECT_EQ("secretsecret", TextOf(field));

    TextEntryField* password = Editing("hidden", kContentPassword);
    // The buffer still holds "secret" from the copy above, so finding it empty shows that the cut
    // wrote to it.
    PressKey(password, 'x', 'x', kControl);
    EXPECT_EQ("", Utf8(VE::GUIUtility::GetSystemCopyBuffer())) << "a cut from a masked field puts the empty text";
    EXPECT_EQ("", TextOf(password)) << "and still deletes the selection";
    // The integer rule drops the two letters one by one and keeps what follows them, which leaves
    // "123"; the paste is not refused as a whole.
    Run([&] { VE::GUIUtility::SetSystemCopyBuffer(Str("12ab3")); });
    TextEntryField* pin = Editing("", kContentPin);
    PressKey(pin, 'v', 'v', kControl);
    EXPECT_EQ("123", TextOf(pin)) << "a paste goes through the rule";
}

// Line breaks are dropped without a space in their place, and both characters count:
// "one\r\ntwo\rthree" becomes "onetwothree". A tab is kept here although the same field refuses it
// as a typed key.
TEST_F(InPlaceFieldTest, APasteKeepsItsLineBreaksOnlyInAFieldOfSeveralLines)
{
    struct Case
    {
        const char* what;
        int32_t line;
        const char* pasted;
        const char* text;
    };
    const Case cases[] = {
        {"one line, line feeds", kLineSingle, "one\ntwo\n", "onetwo"},
        {"one line, carriage returns", kLineSingle, "one\r\ntwo\rthree", "onetwothree"},
        {"one line keeps a tab", kLineSingle, "a\tb", "a\tb"},
        {"several lines", kLineMultiNewline, "one\ntwo", "one\ntwo"},
        {"several lines, submitted", kLineMultiSubmit, "one\ntwo", "one\ntwo"},
    };
    for (const Case& c : cases)
    {
        TextEntryField* field = Editing("", kContentStandard, c.line);
        Run([&] { VE::GUIUtility::SetSystemCopyBuffer(Str(c.pasted)); });
        PressKey(field, 'v', 'v', kControl);
        EXPECT_EQ(c.text, TextOf(field)) << c.what;
        // Matters most for kLineMultiSubmit, where a line break could be taken for a submit;
        // inside a paste it is only text.
        EXPECT_TRUE(field->m_AllowInput) << c.what << ": a paste does not end the edit";
    }
}

// The limit equals the length of the text, so the field is full from the start without being cut.
TEST_F(InPlaceFieldTest, AFullFieldTakesNoMoreAndEscapeCancelsTheEdit)
{
    TextEntryField* field = Editing("abc");
    Run([&] { TextEntryField::SetCharacterLimit(field, 3); });
    Listen(field);
    // Clears the initial selection of the whole text; with it, the 'x' would replace "abc" and
    // fit.
    PressKey(field, kEnd);
    Type(field, "x");
    EXPECT_EQ("abc", TextOf(field)) << "nothing comes in";
    EXPECT_TRUE(m_Heard.empty()) << "without an event";
    // Selects the "c". The 'y' takes its place, which brings the text back to three characters, so
    // the 'z' finds no room and only one change is reported.
    PressKey(field, kLeft, 0, kShift);
    Type(field, "yz");
    EXPECT_EQ("aby", TextOf(field)) << "a selection in a full field is replaced, the next character refused";
    EXPECT_EQ(std::vector<std::string>{"changed:aby"}, m_Heard);
    // The edit had reached "aby". Escape puts back the text held when the edit began, and the
    // closing event carries that text.
    PressKey(field, kEscape);
    EXPECT_FALSE(field->m_AllowInput);
    EXPECT_TRUE(field->m_WasCanceled);
    EXPECT_EQ("abc", TextOf(field)) << "the text from before the edit";
    EXPECT_EQ("ended:abc", m_Heard.back());

    TextEntryField* lines = Editing("", kContentStandard, kLineMultiNewline);
    Type(lines, "a");
    // The same key that finishes a one-line edit, here with its character: the field stays in the
    // edit and takes the line break.
    PressKey(lines, kReturn, '\n');
    Type(lines, "b");
    EXPECT_TRUE(lines->m_AllowInput) << "return inserts a line in MultiLineNewline";
    EXPECT_EQ("a\nb", TextOf(lines));
}

// Tries the first, a middle and the last value of the leading halves (D800 to DBFF) and of the
// trailing ones (DC00 to DFFF). DBFF followed by DC00 would form a valid pair, yet nothing is
// typed, since each key is judged alone.
TEST_F(InPlaceFieldTest, AKeyWhoseCharacterIsHalfASurrogatePairTypesNothing)
{
    TextEntryField* field = Editing("");
    for (uint16_t half :
         {uint16_t(0xD800), uint16_t(0xD83D), uint16_t(0xDBFF), uint16_t(0xDC00), uint16_t(0xDF39), uint16_t(0xDFFF)})
        PressKey(field, 0, half);
    Type(field, "a");
    ASSERT_NE(nullptr, field->m_Text);
    // Compared as UTF-16 units, without a conversion to UTF-8 that could hide a stray half.
    const std::u16string units(reinterpret_cast<const char16_t*>(ozmirt_string_chars(field->m_Text)),
                               size_t(ozmirt_string_length(field->m_Text)));
    EXPECT_EQ(u"a", units) << "a key carries one unit, and half a pair alone would leave the text invalid";
}

// A key's character that means a line break (3 is what some keyboards send for their Enter)
// breaks a line only where the field has lines: a one-line field takes nothing for it.
TEST_F(InPlaceFieldTest, LineBreakCharactersBreakALineOnlyInAFieldWithLines)
{
    struct Case
    {
        int32_t line;
        uint16_t character;
        const char* text;
    } cases[] = {
        {kLineSingle, 3, "ab"},
        {kLineSingle, '\n', "ab"},
        {kLineSingle, '\r', "ab"},
        {kLineSingle, '\t', "ab"},
        {kLineMultiNewline, 3, "a\nb"},
        {kLineMultiNewline, '\r', "a\nb"},
        {kLineMultiNewline, '\n', "a\nb"},
    };
    for (const Case& c : cases)
    {
        TextEntryField* field = Editing("", kContentStandard, c.line);
        Type(field, "a");
        PressKey(field, 0, c.character);
        Type(field, "b");
        EXPECT_EQ(c.text, TextOf(field)) << "line type " << c.line << ", character " << c.character;
    }
}

// The edit starts on the desktop code and the platform is switched afterwards, so the refusal must
// come from the append calls asking for the platform themselves.
TEST_F(InPlaceFieldTest, AppendingDoesNothingOnThePlatformWithATouchKeyboard)
{
    TextEntryField* field = Editing("a");
    SetPlatform(kPlayerPlatform);
    Run(
        [&]
        {
            // With the selection cleared and the caret at the end, an append that went through
            // would show as "ab" or "abcd".
            TextEntryField::MoveCaretToEnd(field, false);
            TextEntryField::AppendChar(field, u'b');
            TextEntryField::AppendText(field, Str("cd"));
        });
    EXPECT_EQ("a", TextOf(field));
}

// The keyboard road, as on the player.
TEST_F(TextEntryFieldTest, ATapOpensTheKeyboardAtTheNextLateUpdateAndItsTextIsFilteredEveryFrame)
{
    TextEntryField* field = MakeField("Field");
    Run([&] { TextEntryField::SetContentType(field, kContentName); });
    SetText(field, "Ann");
    Listen(field);
    // Setting the text came before Listen, and the clear makes sure the record starts empty for
    // the exact comparisons below.
    m_Heard.clear();
    PointerEventRecord* tap = PointerEventRecord::New(m_Hub);
    tap->m_Button = kPointerLeft;
    // Goes through the field's own click handler and not BeginEditing, so that selecting the field
    // in the hub is covered too.
    ASSERT_EQ(nullptr, Call(TextEntryField::s_Class, "OnPointerClick", field, {tap}).exception);
    FakeKeyboard& keyboard = *m_Keyboard;
    EXPECT_EQ(0, keyboard.created) << "not inside the tap";
    LateUpdate(field);
    ASSERT_EQ(1, keyboard.created);
    EXPECT_EQ("Ann", keyboard.text);
    // The keyboard type that the Name preset stores in the field.
    EXPECT_EQ(6, keyboard.arguments.keyboardType);
    EXPECT_EQ(0, keyboard.arguments.secure);
    EXPECT_TRUE(field->m_AllowInput);
    // Unlike the in-place road, which begins with the whole text selected.
    EXPECT_EQ(3, field->m_CaretPosition) << "the caret at the end";
    EXPECT_EQ(3, field->m_CaretSelectPosition);
    EXPECT_TRUE(VE::Object::Equal(m_Hub->m_CurrentSelected, VE::Component::GetGameObject(field)));

    // The 'l' follows a space and is raised, and the digit is dropped, so the field gets "Ann
    // Lee". The keyboard must be given that text back, or it would go on showing what the field
    // refused.
    keyboard.text = "Ann lee7";
    LateUpdate(field);
    EXPECT_EQ("Ann Lee", TextOf(field)) << "through the name rule";
    EXPECT_EQ("Ann Lee", keyboard.text) << "written back when it differs";
    EXPECT_EQ(std::vector<std::string>{"changed:Ann Lee"}, m_Heard);
    LateUpdate(field);
    EXPECT_EQ(1u, m_Heard.size()) << "an unchanged keyboard text raises nothing";
    // A one-line field keeps its text one line whatever breaks the keyboard's holds.
    keyboard.text = "Ann Lee\r\n";
    // The filtered text equals what the field already has, but the keyboard's copy differs and
    // must still be corrected.
    LateUpdate(field);
    EXPECT_EQ("Ann Lee", TextOf(field));
    EXPECT_EQ("Ann Lee", keyboard.text);
    // Keeps only the first report, so whatever the line-break step raised is not judged by the
    // checks that follow.
    m_Heard.resize(1);

    keyboard.done = true;
    LateUpdate(field);
    EXPECT_FALSE(field->m_AllowInput);
    EXPECT_FALSE(keyboard.active);
    EXPECT_EQ("ended:Ann Lee", m_Heard.back());
    // The flag stays set after the edit is over, and the end is still reported a single time.
    EXPECT_EQ(1, std::count(m_Heard.begin(), m_Heard.end(), "ended:Ann Lee"));
}

// Each case opens a new field on the same keyboard, changes the keyboard's text and flags as the
// user would, and lets one LateUpdate react.
TEST_F(TextEntryFieldTest, OnTheKeyboardRoadCancelRestoresReadOnlyKeepsAndANewLineSubmits)
{
    FakeKeyboard& keyboard = *m_Keyboard;
    struct Case
    {
        const char* name;
        bool readOnly;
        int32_t line;
        const char* typed;
        // A cancel sets both flags, as in the first case, and the cancel has to win: the field
        // returns to "Ann" and does not take "Zed".
        bool done, canceled;
        const char* final;
        bool editing;
    };
    // The last two cases type the same "An\nn". A submitting field keeps only what precedes the
    // break, "An", and ends its edit; a newline field stores all four characters and goes on.
    const Case cases[] = {
        {"cancel", false, kLineSingle, "Zed", true, true, "Ann", false},
        {"typing", false, kLineSingle, "Zed", false, false, "Zed", true},
        {"read-only", true, kLineSingle, "Zed", false, false, "Ann", true},
        {"read-only, done", true, kLineSingle, "Zed", true, false, "Ann", false},
        {"a new line submits", false, kLineMultiSubmit, "An\nn", false, false, "An", false},
        {"a new line in a newline field", false, kLineMultiNewline, "An\nn", false, false, "An\nn", true},
    };
    for (const Case& c : cases)
    {
        TextEntryField* field = MakeField(c.name);
        Run([&] { TextEntryField::SetLineType(field, c.line); });
        SetText(field, "Ann");
        // Set after the text, and before the edit, so the whole session runs as read-only.
        field->m_ReadOnly = c.readOnly;
        Run([&] { TextEntryField::BeginEditing(field); });
        LateUpdate(field);
        ASSERT_TRUE(field->m_AllowInput) << c.name;
        Listen(field);
        m_Heard.clear();
        // Must come after the LateUpdate above, because opening the keyboard fills it with the
        // field's own text.
        keyboard.text = c.typed;
        keyboard.done = c.done;
        keyboard.canceled = c.canceled;
        LateUpdate(field);
        EXPECT_EQ(c.final, TextOf(field)) << c.name;
        EXPECT_EQ(c.editing, field->m_AllowInput) << c.name;
        // Only while the edit goes on: the refused text is replaced in the keyboard at once, so it
        // does not show something the field does not hold.
        if (c.readOnly && !c.done)
        {
            EXPECT_EQ("Ann", keyboard.text) << c.name << ": the keyboard is given the field's text back";
        }
        if (!c.editing)
        {
            ASSERT_FALSE(m_Heard.empty()) << c.name;
            EXPECT_EQ(std::string("ended:") + c.final, m_Heard.back()) << c.name;
        }
        // The keyboard outlives the case, and a flag left set would end the next field's edit as
        // soon as it is polled.
        keyboard.done = keyboard.canceled = false;
    }
}

// Checks the label, which shows the mask, and then the arguments the keyboard is opened with.
TEST_F(TextEntryFieldTest, APasswordFieldOpensASecureKeyboardAndShowsTheMaskOncePerCharacter)
{
    TextEntryField* field = MakeField("Field");
    Run([&] { TextEntryField::SetContentType(field, kContentPassword); });
    SetText(field, "abc");
    EXPECT_EQ("***", LabelOf(field));
    // The text does not change here, so the setter itself has to redraw the label with the new
    // mask.
    Run([&] { TextEntryField::SetAsteriskChar(field, u'#'); });
    EXPECT_EQ("###", LabelOf(field));
    Run([&] { TextEntryField::BeginEditing(field); });
    LateUpdate(field);
    EXPECT_EQ(1, m_Keyboard->arguments.secure);
    // The password preset turns autocorrection off along with making the keyboard secure.
    EXPECT_EQ(0, m_Keyboard->arguments.autocorrection);
}

// No LateUpdate follows the disabling, so the end of the edit, its single event and the closing of
// the keyboard must all happen inside that call.
TEST_F(TextEntryFieldTest, DisablingAnEditingFieldEndsTheEdit)
{
    TextEntryField* field = MakeField("Field");
    SetText(field, "Ann");
    Run([&] { TextEntryField::BeginEditing(field); });
    LateUpdate(field);
    Listen(field);
    Run([&] { VE::Behaviour::SetEnabled(field, false); });
    EXPECT_FALSE(field->m_AllowInput);
    EXPECT_EQ(std::vector<std::string>{"ended:Ann"}, m_Heard);
    EXPECT_FALSE(m_Keyboard->active);
}
} // namespace textentrytest

namespace textentrytest
{
// Feeds the keyboard's text with bytes that no valid UTF-8 holds in those places and expects just
// those bytes to go missing.
TEST_F(TextEntryFieldTest, KeyboardBytesThatAreNotUTF8AreDroppedAndTheFieldKeepsTheRest)
{
    TextEntryField* field = MakeField("Field");
    SetText(field, "Ann");
    Run([&] { TextEntryField::BeginEditing(field); });
    LateUpdate(field);
    FakeKeyboard& keyboard = *m_Keyboard;
    // FF never occurs in UTF-8, and C0 80 is an overlong form of the zero character, which is
    // invalid too. The literal is split because a hex escape takes every hex digit after it, and
    // 'e' is one; the same goes for the 'B' further down.
    keyboard.text = "Ann\xFF Le\xC0\x80"
                    "e";
    {
        // One capture spans both updates, so the log below covers two separate bad texts.
        ConsoleCapture console;
        LateUpdate(field);
        EXPECT_EQ("Ann Lee", TextOf(field));
        // A continuation byte with no lead byte before it, at the very start of the text.
        keyboard.text = "\x80"
                        "Bo";
        LateUpdate(field);
        EXPECT_EQ("Bo", TextOf(field));
        const std::string log = console.Text();
        const size_t first = log.find("not UTF-8");
        // With no message both searches give npos, and with one they give the same position, so
        // either passes; a second message would put the last position after the first and fail.
        EXPECT_LE(log.rfind("not UTF-8"), first) << "logged once at most: " << log;
    }
}
} // namespace textentrytest
