// The text entry field's editing operations: keys with their modifiers, insertion and deletion,
// caret and selection moves by character, word and line, the copy buffer and the character
// rules, which also filter the keyboard's text and the text setter.
#include "Managed/VirelEngine.UI/Controls/TextEntryField.h"

#include "Managed/VirelEngine.UI/Controls/TextEntryFieldInternal.h"
#include "Managed/VirelEngine.UI/ImagesAndText/Text.h"
#include "Managed/VirelEngine/IMGUIModule.h"
#include "Managed/VirelEngine/Time.h"
#include "Managed/VirelEngine/TextRenderingModule.h"

#include <algorithm>
#include <cwctype>

namespace VirelEngineUI
{
namespace
{
using VirelEngine::Object;

// Where a word move stops.
constexpr char16_t kWordSeparators[] = {u' ', u'.', u',', u'\t', u'\r', u'\n'};
// Text the rules look for: a decimal point already there, an apostrophe already in a name, and
// the characters an e-mail address may hold besides letters, digits and its '@'.
constexpr char16_t kDecimalPoint[] = u".";
constexpr char16_t kApostrophe[] = u"'";
constexpr char16_t kEmailSpecials[] = u"!#$%&'*+-/=?^_`{|}~";

// The engine's key codes and modifier bits.
enum KeyCode : int32_t
{
    kKeyBackspace = 8,
    kKeyReturn = 13,
    kKeyEscape = 27,
    kKeyA = 97,
    kKeyC = 99,
    kKeyV = 118,
    kKeyX = 120,
    kKeyDelete = 127,
    kKeyKeypadEnter = 271,
    kKeyUp = 273,
    kKeyDown = 274,
    kKeyRight = 275,
    kKeyLeft = 276,
    kKeyHome = 278,
    kKeyEnd = 279,
};
// These are bits of one mask, so keys held together add up: Shift with Control arrives as 3.
// HandleKey tests each bit on its own.
constexpr int32_t kModShift = 1, kModControl = 2, kModAlt = 4, kModCommand = 8;
constexpr int32_t kMacOSFamily = 1;

bool IsSeparator(char16_t c)
{
    return std::find(std::begin(kWordSeparators), std::end(kWordSeparators), c) != std::end(kWordSeparators);
}
bool Contains(const std::u16string& text, const char16_t* what)
{
    return text.find(what) != std::u16string::npos;
}

std::u16string TextOf(TextEntryField* self)
{
    return CharactersOf(self->m_Text);
}
// Changes only the string. The caret may now lie past the end and nobody has been told, so callers
// move the caret and report the change themselves.
void Store(TextEntryField* self, const std::u16string& text)
{
    self->m_Text = StringOf(text);
}

bool HasSelection(TextEntryField* self)
{
    return TextEntryField::GetSelectionAnchor(self) != TextEntryField::GetSelectionFocus(self);
}

// The clamp uses the text stored at the time of the call, so new text has to be stored first. With
// "ab" still stored, moving to index 3 would end at 2.
void SetFocusClamped(TextEntryField* self, int32_t index)
{
    self->m_CaretSelectPosition = field::Clamp(self, index);
}
void SetAnchorClamped(TextEntryField* self, int32_t index)
{
    self->m_CaretPosition = field::Clamp(self, index);
}

void PutOnCopyBuffer(TextEntryField* self)
{
    // A password's characters are kept off the system buffer. An empty string is written instead,
    // replacing whatever the buffer held.
    const std::u16string copied =
        self->m_InputType == kInputPassword ? std::u16string() : TextEntryField::SelectedText(self);
    VirelEngine::GUIUtility::SetSystemCopyBuffer(StringOf(copied));
}

// The search begins one past the focus and stops just after the first separator it meets. In "ab
// cd" a focus of 0 finds the space at 2 and gives 3; from 3 there is no further separator, so the
// result is the length, 5.
int32_t NextWordStart(TextEntryField* self)
{
    const std::u16string text = TextOf(self);
    const int32_t f = TextEntryField::GetSelectionFocus(self);
    if (f + 1 >= int32_t(text.size()))
        return int32_t(text.size());
    for (size_t i = size_t(f + 1); i < text.size(); ++i)
        if (IsSeparator(text[i]))
            return int32_t(i) + 1;
    return int32_t(text.size());
}

// The character directly before the focus is skipped, because right after a word move it is the
// separator that ended the previous word. In "ab cd" a focus of 5 starts at index 3, finds the
// space at 2 and gives 3; from 3 it starts at 1, finds none and gives 0.
int32_t PreviousWordStart(TextEntryField* self)
{
    const std::u16string text = TextOf(self);
    const int32_t f = TextEntryField::GetSelectionFocus(self);
    if (f - 2 < 0)
        return 0;
    // The upper bound keeps the first read inside the text when the focus lies beyond its end.
    for (int32_t i = std::min(f - 2, int32_t(text.size()) - 1); i >= 0; --i)
        if (IsSeparator(text[size_t(i)]))
            return i + 1;
    return 0;
}

// Works on the layout RebuildLabel last generated, not on the text itself. The result is the first
// character of the line above whose x is at or right of the caret's. On the first line, toFirst
// chooses between going to index 0 and staying put.
int32_t IndexOnLineAbove(TextEntryField* self, int32_t pos, bool toFirst)
{
    const field::Layout layout = field::LayoutOf(self->m_InputTextCache);
    // The layout has one entry more than the visible characters, so a caret after the last one
    // still has a position. A missing layout has no entries and also ends here.
    if (pos >= int32_t(layout.characters.size()))
        return 0;
    const float x = layout.characters[size_t(pos)].cursorPosition.x;
    const int32_t line = layout.LineOfCharacter(pos);
    if (line <= 0)
        return toFirst ? 0 : pos;
    const int32_t thisStart = layout.lines[size_t(line)].firstCharIndex;
    for (int32_t i = layout.lines[size_t(line - 1)].firstCharIndex; i < thisStart - 1; ++i)
        if (layout.characters[size_t(i)].cursorPosition.x >= x)
            return i;
    // The line above is shorter than the caret's x, so the caret goes to its end. If this line
    // starts at 6, that is index 5.
    return thisStart - 1;
}

int32_t IndexOnLineBelow(TextEntryField* self, int32_t pos, bool toLast)
{
    const field::Layout layout = field::LayoutOf(self->m_InputTextCache);
    // An empty layout reports a visible count of -1, so this test also catches a field with no
    // generated text before any character is read.
    if (pos >= layout.VisibleCount())
        return field::Length(self);
    const float x = layout.characters[size_t(pos)].cursorPosition.x;
    const int32_t line = layout.LineOfCharacter(pos);
    if (line + 1 >= int32_t(layout.lines.size()))
        return toLast ? field::Length(self) : pos;
    // For the last line this is the visible count, so moving down into a short last line can put
    // the caret after its final character.
    const int32_t end = layout.LineEndIndex(line + 1);
    for (int32_t i = layout.lines[size_t(line + 1)].firstCharIndex; i < end; ++i)
        if (layout.characters[size_t(i)].cursorPosition.x >= x)
            return i;
    return end;
}

bool IsLetter(char16_t c)
{
    // The answer follows the C library's current locale, unlike the plain ASCII ranges the other
    // rules use.
    return std::iswalpha(wint_t(c)) != 0;
}
bool IsSpaceOrApostrophe(char16_t c)
{
    return c == u' ' || c == u'\'';
}
} // namespace

// The result is the character to store, possibly a different one, or 0 for refused. A validator
// delegate replaces the built-in rule entirely. Typing and pasting pass the whole text with the
// insertion index, while the keyboard's text is checked against the part accepted so far.
uint16_t TextEntryField::CheckCharacter(TextEntryField* self, const std::u16string& text, int32_t index, uint16_t c)
{
    if (self->m_OnValidateInput != nullptr)
    {
        OzmirtString* current = StringOf(text);
        // The string goes in as the object itself and the two values by address, so both locals
        // must stay alive until the call returns.
        void* args[] = {current, &index, &c};
        OzmirtObject* result = ozmirt::InvokeDelegate(self->m_OnValidateInput, args);
        // The delegate's answer comes back boxed; no result at all counts as a refusal.
        return result != nullptr ? *static_cast<uint16_t*>(ozmirt_object_unbox(result)) : 0;
    }
    if (self->m_CharacterValidation != kRuleNone)
        return ApplyCharacterRule(self, text, index, c);
    return c;
}

uint16_t TextEntryField::ApplyCharacterRule(TextEntryField* self, const std::u16string& t, int32_t p, uint16_t c)
{
    const int32_t rule = self->m_CharacterValidation;
    // A disabled field lets each character through unchanged, whatever its rule.
    if (rule == kRuleNone || !VirelEngine::Behaviour::GetEnabled(self))
        return c;
    // A value outside the known rules refuses everything. The range test relies on the integer
    // rule having the lowest number and the e-mail rule the highest.
    if (rule < kRuleInteger || rule > kRuleEmailAddress)
        return 0;
    const char16_t ch = char16_t(c);
    const int32_t length = int32_t(t.size());
    // With p held to 0..length, the cases below need only test p > 0 before reading t[p - 1] and p
    // < length before reading t[p].
    p = std::clamp(p, 0, length);
    const bool digit = ch >= u'0' && ch <= u'9';
    const bool asciiLetter = (ch >= u'A' && ch <= u'Z') || (ch >= u'a' && ch <= u'z');
    switch (rule)
    {
    case kRuleInteger:
    case kRuleDecimal:
    {
        // The selection matters here because the new character will replace it, while t still
        // contains the selected part.
        const int32_t a = GetSelectionAnchor(self), f = GetSelectionFocus(self);
        const bool dashFirst = !t.empty() && t[0] == u'-';
        const bool beforeDash = p == 0 && dashFirst;
        const bool dashSelected = dashFirst && ((a == 0 && f > 0) || (f == 0 && a > 0));
        const bool atStart = a == 0 || f == 0;
        // Nothing may go in front of a leading minus. In "-5" with the caret at 0 a typed 3 is
        // refused, but with the minus selected (anchor 0, focus 1) the 3 replaces it and is
        // accepted.
        if (beforeDash && !dashSelected)
            return 0;
        if (digit)
            return c;
        if (ch == u'-' && (p == 0 || atStart))
            return c;
        if (ch == u'.' && rule == kRuleDecimal && !Contains(t, kDecimalPoint))
            return c;
        return 0;
    }
    case kRuleAlphanumeric:
        return digit || asciiLetter ? c : 0;
    case kRuleName:
        if (IsLetter(ch))
        {
            const bool lower = std::iswlower(wint_t(ch)) != 0;
            const bool upper = std::iswupper(wint_t(ch)) != 0;
            // A word's first letter is raised and later capitals are lowered, so typing "ann LEE"
            // gives "Ann Lee". After an apostrophe the case is left as typed, which keeps the N in
            // "O'Neil".
            if (lower && (p == 0 || t[size_t(p - 1)] == u' '))
                return uint16_t(std::towupper(wint_t(ch)));
            if (upper && p > 0 && !IsSpaceOrApostrophe(t[size_t(p - 1)]))
                return uint16_t(std::towlower(wint_t(ch)));
            return c;
        }
        if (ch == u' ')
        {
            if (p > 0 && IsSpaceOrApostrophe(t[size_t(p - 1)]))
                return 0;
            // The end of the text has to be tested first, since there is no character at p to read
            // there.
            return p == length || !IsSpaceOrApostrophe(t[size_t(p)]) ? c : 0;
        }
        if (ch == u'\'')
        {
            // A name holds at most one apostrophe, wherever it stands.
            if (Contains(t, kApostrophe))
                return 0;
            if (p > 0 && IsSpaceOrApostrophe(t[size_t(p - 1)]))
                return 0;
            if (p < length && IsSpaceOrApostrophe(t[size_t(p)]))
                return 0;
            return c;
        }
        return 0;
    case kRuleEmailAddress:
    {
        if (digit || asciiLetter)
            return c;
        if (ch == u'@' && t.find(u'@') == std::u16string::npos)
            return c;
        if (std::u16string(kEmailSpecials).find(ch) != std::u16string::npos)
            return c;
        if (ch == u'.')
        {
            const char16_t prev = t.empty() ? u' ' : t[size_t(std::clamp(p, 0, length - 1))];
            const char16_t next = t.empty() ? u'\0' : t[size_t(std::clamp(p + 1, 0, length - 1))];
            return prev != u'.' && next != u'.' ? c : 0;
        }
        return 0;
    }
    default:
        return 0;
    }
}

bool TextEntryField::IsValidCharacter(TextEntryField* self, uint16_t c)
{
    if (c == 127)
        return false;
    // A key event carries one UTF-16 unit, and half of a surrogate pair is no character: stored,
    // it would leave the text invalid (a dynamic font answers that it has every code from 32).
    if (c >= 0xD800 && c <= 0xDFFF)
        return false;
    // Tab and line break are accepted without asking the font, which need not have glyphs for
    // them.
    if (c == '\t' || c == '\n')
        return true;
    if (!Object::IsTrue(self->m_TextComponent))
        return false;
    VirelEngine::Font* font = Text::GetFont(self->m_TextComponent);
    return Object::IsTrue(font) && VirelEngine::Font::HasCharacter(font, c);
}

// Each character takes the same road as a typed one, with its own check, limit test and change
// report. The first one accepted replaces the selection and the rest follow at the caret.
void TextEntryField::AppendText(TextEntryField* self, OzmirtString* text)
{
    if (self->m_ReadOnly || !EditsInPlace())
        return;
    // A pasted text may hold several lines; a one-line field keeps one, as its text setter and the
    // keyboard's text do, so its line breaks are left out.
    const bool oneLine = self->m_LineType == kLineSingle;
    for (char16_t c : CharactersOf(text))
        if (c >= u' ' || c == u'\t' || ((c == u'\n' || c == u'\r') && !oneLine))
            AppendChar(self, c);
}

void TextEntryField::AppendChar(TextEntryField* self, uint16_t c)
{
    if (self->m_ReadOnly || field::Length(self) > kTypingLimit || !EditsInPlace())
        return;
    // The lower end of the selection is where the character will land. The check runs before the
    // selection is removed, so a refused character leaves the selection as it was.
    const int32_t i = std::min(GetSelectionFocus(self), GetSelectionAnchor(self));
    c = CheckCharacter(self, TextOf(self), i, c);
    if (c != 0)
        InsertChar(self, c);
}

void TextEntryField::InsertChar(TextEntryField* self, uint16_t c)
{
    if (self->m_ReadOnly)
        return;
    // Deleting first makes room under the limit: with a limit of 5 and "ell" selected in "hello",
    // the text shrinks to "ho" before its length is tested. A limit of 0 or less means none.
    DeleteSelection(self);
    if (self->m_CharacterLimit > 0 && field::Length(self) >= self->m_CharacterLimit)
        return;
    std::u16string text = TextOf(self);
    text.insert(size_t(field::Clamp(self, self->m_CaretPosition)), 1, char16_t(c));
    Store(self, text);
    // The text is already one longer here, so the clamps allow a caret after the new character.
    // The label is left alone; OnUpdateSelected rebuilds it once the queued events are handled.
    const int32_t next = GetSelectionAnchor(self) + 1;
    SetAnchorClamped(self, next);
    SetFocusClamped(self, next);
    RaiseValueChanged(self);
}

// Neither reports nor redraws, so that InsertChar can raise a single change for a replacement.
// Callers that only delete follow it with ReportEdit.
void TextEntryField::DeleteSelection(TextEntryField* self)
{
    if (self->m_ReadOnly || !HasSelection(self))
        return;
    const std::u16string text = TextOf(self);
    const int32_t length = int32_t(text.size());
    const int32_t a = std::clamp(GetSelectionAnchor(self), 0, length);
    const int32_t f = std::clamp(GetSelectionFocus(self), 0, length);
    // Only the right-hand end has to move. In "hello" with anchor 1 and focus 4, "h" and "o" are
    // joined and the focus drops to 1, which closes the selection.
    if (a < f)
    {
        Store(self, text.substr(0, size_t(a)) + text.substr(size_t(f)));
        SetFocusClamped(self, a);
    }
    else
    {
        Store(self, text.substr(0, size_t(f)) + text.substr(size_t(a)));
        SetAnchorClamped(self, f);
    }
}

namespace
{
// The text without the character at the index, reported and shown; false when the index is
// outside the text.
bool RemoveCharacter(TextEntryField* self, int32_t index)
{
    std::u16string text = TextOf(self);
    if (index < 0 || index >= int32_t(text.size()))
        return false;
    text.erase(size_t(index), 1);
    Store(self, text);
    return true;
}
void ReportEdit(TextEntryField* self)
{
    // Listeners run first, so a text they set in response is the one the label is then built from.
    TextEntryField::RaiseValueChanged(self);
    TextEntryField::RebuildLabel(self);
}
} // namespace

void TextEntryField::DeleteBackward(TextEntryField* self)
{
    if (self->m_ReadOnly)
        return;
    if (HasSelection(self))
    {
        DeleteSelection(self);
        ReportEdit(self);
        return;
    }
    const int32_t anchor = GetSelectionAnchor(self);
    // At the start of the text there is nothing to remove, and no change is reported.
    if (anchor <= 0 || !RemoveCharacter(self, anchor - 1))
        return;
    SetAnchorClamped(self, anchor - 1);
    SetFocusClamped(self, anchor - 1);
    ReportEdit(self);
}

// The caret stays where it is, because the following characters move back to it. At the end of the
// text the call ends without a report.
void TextEntryField::DeleteForward(TextEntryField* self)
{
    if (self->m_ReadOnly)
        return;
    if (HasSelection(self))
        DeleteSelection(self);
    else if (!RemoveCharacter(self, GetSelectionAnchor(self)))
        return;
    ReportEdit(self);
}

std::u16string TextEntryField::SelectedText(TextEntryField* self)
{
    if (!HasSelection(self))
        return std::u16string();
    const std::u16string text = TextOf(self);
    const int32_t length = int32_t(text.size());
    const int32_t a = std::clamp(GetSelectionAnchor(self), 0, length);
    const int32_t f = std::clamp(GetSelectionFocus(self), 0, length);
    return text.substr(size_t(std::min(a, f)), size_t(std::abs(a - f)));
}

void TextEntryField::SelectAllText(TextEntryField* self)
{
    // The focus goes to the start, not the end. The label scrolls to the focus, so a long text
    // shows its beginning, and Shift with Right then shrinks the selection from the left.
    SetAnchorClamped(self, field::Length(self));
    SetFocusClamped(self, 0);
}

void TextEntryField::MoveCaretToEnd(TextEntryField* self, bool extend)
{
    int32_t n = field::Length(self);
    if (!extend)
    {
        SetAnchorClamped(self, n);
        // The anchor is read back after the clamp so that the focus lands exactly on it and no
        // selection remains.
        n = GetSelectionAnchor(self);
    }
    SetFocusClamped(self, n);
    RebuildLabel(self);
}

void TextEntryField::MoveCaretToStart(TextEntryField* self, bool extend)
{
    if (extend)
        SetFocusClamped(self, 0);
    else
    {
        SetAnchorClamped(self, 0);
        SetFocusClamped(self, GetSelectionAnchor(self));
    }
    RebuildLabel(self);
}

void TextEntryField::MoveLeft(TextEntryField* self, bool shift, bool ctrl)
{
    const int32_t a = GetSelectionAnchor(self), f = GetSelectionFocus(self);
    // Without Shift, a selection closes at its left end and the caret takes no further step, even
    // with the word modifier: anchor 2 and focus 5 both become 2.
    if (a != f && !shift)
    {
        SetFocusClamped(self, std::min(a, f));
        SetAnchorClamped(self, std::min(a, f));
        return;
    }
    // From index 0 this gives -1, which the clamp turns back into 0. Shift leaves the anchor
    // behind, which is what extends the selection.
    const int32_t p = ctrl ? PreviousWordStart(self) : f - 1;
    SetFocusClamped(self, p);
    if (!shift)
        SetAnchorClamped(self, p);
}

void TextEntryField::MoveRight(TextEntryField* self, bool shift, bool ctrl)
{
    const int32_t a = GetSelectionAnchor(self), f = GetSelectionFocus(self);
    // The mirror of MoveLeft: the selection closes at its right end and the step is skipped.
    if (a != f && !shift)
    {
        SetFocusClamped(self, std::max(a, f));
        SetAnchorClamped(self, std::max(a, f));
        return;
    }
    const int32_t p = ctrl ? NextWordStart(self) : f + 1;
    SetFocusClamped(self, p);
    if (!shift)
        SetAnchorClamped(self, p);
}

void TextEntryField::MoveUp(TextEntryField* self, bool shift, bool toFirst)
{
    const int32_t a = GetSelectionAnchor(self), f = GetSelectionFocus(self);
    // Unlike MoveLeft, closing the selection does not end the move; the caret goes on to the line
    // above from the left end.
    if (a != f && !shift)
    {
        SetFocusClamped(self, std::min(a, f));
        SetAnchorClamped(self, std::min(a, f));
    }
    // The focus is read again because closing the selection may have moved it. A one-line field
    // has no line above, so the caret goes to the start.
    const int32_t p = self->m_LineType == kLineSingle ? 0 : IndexOnLineAbove(self, GetSelectionFocus(self), toFirst);
    SetFocusClamped(self, p);
    if (!shift)
        SetAnchorClamped(self, p);
}

void TextEntryField::MoveDown(TextEntryField* self, bool shift, bool toLast)
{
    const int32_t a = GetSelectionAnchor(self), f = GetSelectionFocus(self);
    if (a != f && !shift)
    {
        SetFocusClamped(self, std::max(a, f));
        SetAnchorClamped(self, std::max(a, f));
    }
    // A one-line field sends the caret to the end of the text. Otherwise the move starts from the
    // right end of a selection that was just closed.
    const int32_t p =
        self->m_LineType == kLineSingle ? field::Length(self) : IndexOnLineBelow(self, GetSelectionFocus(self), toLast);
    SetFocusClamped(self, p);
    if (!shift)
        SetAnchorClamped(self, p);
}

// Edits and moves happen here, but finishing is only asked for: kEditFinish makes OnUpdateSelected
// call EndEditing. A case that breaks out of the switch goes on to be treated as typed text.
int32_t TextEntryField::HandleKey(TextEntryField* self, VirelEngine::Event* event)
{
    using VirelEngine::Event;
    const int32_t m = Event::GetModifiers(event);
    const bool onMac = VirelEngine::SystemInfo::GetOperatingSystemFamily() == kMacOSFamily;
    const bool ctrl = (m & (onMac ? kModCommand : kModControl)) != 0;
    const bool shift = (m & kModShift) != 0;
    // Alt rules the shortcut out, so layouts that send AltGr as Control with Alt can still type
    // their characters on A, C, V and X.
    const bool ctrlOnly = ctrl && (m & (kModShift | kModAlt)) == 0;
    switch (Event::GetKeyCode(event))
    {
    case kKeyBackspace:
        DeleteBackward(self);
        return kEditContinue;
    case kKeyDelete:
        DeleteForward(self);
        return kEditContinue;
    case kKeyHome:
        MoveCaretToStart(self, shift);
        return kEditContinue;
    case kKeyEnd:
        MoveCaretToEnd(self, shift);
        return kEditContinue;
    case kKeyA:
        if (!ctrlOnly)
            break;
        SelectAllText(self);
        return kEditContinue;
    case kKeyC:
        if (!ctrlOnly)
            break;
        PutOnCopyBuffer(self);
        return kEditContinue;
    case kKeyV:
        if (!ctrlOnly)
            break;
        AppendText(self, VirelEngine::GUIUtility::GetSystemCopyBuffer());
        return kEditContinue;
    case kKeyX:
        if (!ctrlOnly)
            break;
        // The copy has to come first, since the deletion closes the selection it reads.
        PutOnCopyBuffer(self);
        DeleteSelection(self);
        ReportEdit(self);
        return kEditContinue;
    case kKeyLeft:
        MoveLeft(self, shift, ctrl);
        return kEditContinue;
    case kKeyRight:
        MoveRight(self, shift, ctrl);
        return kEditContinue;
    case kKeyUp:
        MoveUp(self, shift, true);
        return kEditContinue;
    case kKeyDown:
        MoveDown(self, shift, true);
        return kEditContinue;
    case kKeyReturn:
    case kKeyKeypadEnter:
        // Only this line type takes Enter as text; its character is stored further down as a line
        // break. The others finish the edit.
        if (self->m_LineType == kLineMultiNewline)
            break;
        return kEditFinish;
    case kKeyEscape:
        // Set before finishing, because EndEditing looks at this flag to decide whether to bring
        // the original text back.
        self->m_WasCanceled = true;
        return kEditFinish;
    default:
        break;
    }
    uint16_t c = Event::GetCharacter(event);
    // 3 is the character some keyboards send for their Enter: a line break like the others, which
    // a one-line field never takes.
    if (self->m_LineType == kLineSingle)
    {
        if (c == '\t' || c == '\n' || c == '\r' || c == 3)
            return kEditContinue;
    }
    else if (c == '\r' || c == 3)
        c = '\n';
    if (IsValidCharacter(self, c))
        AppendChar(self, c);
    // An input method at work sends no character, yet the label shows its composition and has to
    // be rebuilt as that changes.
    if (c == 0 && CompositionLength() > 0)
        RebuildLabel(self);
    return kEditContinue;
}
} // namespace VirelEngineUI
