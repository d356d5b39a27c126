/*
 * Keeps the text, caret positions and settings of an editable text field and publishes the control
 * to the managed runtime. DeclareTextEntryField has to run after Selectable and Text are declared,
 * because it fills the static class, event and method pointers that Construct and ApplyLineWrap
 * read. New text enters through SetText, which filters it, settles both carets, updates the touch
 * keyboard, raises the change event and rebuilds the label. A content type acts as a preset over
 * the line, input, keyboard and validation settings, and changing one of those alone can turn the
 * type into custom. Caret appearance changes only queue a canvas rebuild, which comes back through
 * RebuildForPhase to draw.
 */
#include "Managed/VirelEngine.UI/Controls/TextEntryField.h"

#include "Kits/ozmirt/OzmirtClassLibrary.h"
#include "Kits/ozmirt/OzmirtDeclare.h"
#include "Managed/VirelEngine.UI/Controls/ControlMembers.h"
#include "Managed/VirelEngine.UI/Controls/FieldChangeHelpers.h"
#include "Managed/VirelEngine.UI/Controls/TextEntryFieldInternal.h"
#include "Managed/VirelEngine.UI/CoreGraphics/CanvasRebuildQueue.h"
#include "Managed/VirelEngine.UI/CoreGraphics/CanvasVisual.h"
#include "Managed/VirelEngine.UI/EventSystem/EventRecords.h"
#include "Managed/VirelEngine.UI/EventSystem/InputModuleBase.h"
#include "Managed/VirelEngine.UI/EventSystem/ManagedCalls.h"
#include "Managed/VirelEngine.UI/EventSystem/UIEventDispatch.h"
#include "Managed/VirelEngine.UI/EventSystem/UIEventHub.h"
#include "Managed/VirelEngine.UI/ImagesAndText/Text.h"
#include "Managed/VirelEngine.UI/Layout/LayoutQuery.h"
#include "Managed/VirelEngine.UI/UIClasses.h"
#include "Managed/VirelEngine/Application.h"
#include "Managed/VirelEngine/EngineEvent.h"
#include "Managed/VirelEngine/EngineEventTyped.h"
#include "Managed/VirelEngine/IMGUIModule.h"
#include "Managed/VirelEngine/Input.h"
#include "Managed/VirelEngine/ManagedFieldOffset.h"
#include "Managed/VirelEngine/Mesh.h"
#include "Managed/VirelEngine/RectTransform.h"
#include "Managed/VirelEngine/ScriptText.h"
#include "Managed/VirelEngine/TextRenderingModule.h"
#include "Managed/VirelEngine/Touch.h"
#include "Managed/VirelEngine/Transform.h"
#include "Managed/VirelEngine/UIModule.h"
#include "Runtime/Core/Log/LogAssert.h"

#include <algorithm>
#include <cstring>
#include <string>

namespace VirelEngineUI
{
// Stays null until DeclareTextEntryField gets past its checks for Selectable and Text, so null
// means the control was not declared.
OzmirtClass* TextEntryField::s_Class = nullptr;
OzmirtClass* TextEntryField::s_ValidatorClass = nullptr;

namespace
{
using VirelEngine::Object;

// The string event's Raise, found once at declaration.
OzmirtMethod* s_RaiseStringEvent = nullptr;
// The managed setter of Text that ApplyLineWrap calls. It is looked up during declaration, and
// while it is null ApplyLineWrap does nothing.
OzmirtMethod* s_SetHorizontalMode = nullptr;
OzmirtClass* s_TextChangedEvent = nullptr;
OzmirtClass* s_EditEndedEvent = nullptr;

// The platforms whose player shows the keyboard's own text line, and so may hide it.
constexpr int32_t kTextLinePlatforms[] = {8, 11, 23, 31};
// The keyboard type that has no meaning on the player's keyboards.
constexpr int32_t kUnsupportedKeyboardType = 8;

// The event receives m_Text as it stands at this moment, so a caller must store the new text
// before raising. The marker is a label handed on with the report, one for each of the two events.
void RaiseWithText(TextEntryField* self, VirelEngine::Events::ArgumentEvent* event, const char* marker)
{
    controls::Report(self, marker, s_RaiseStringEvent, event, self->m_Text);
}

// Removes every occurrence of the character.
void Drop(std::u16string& text, char16_t c)
{
    // remove only shifts the kept characters forward and returns the new end; erase then cuts the
    // leftover tail. Without the erase the string would keep its old length.
    text.erase(std::remove(text.begin(), text.end(), c), text.end());
}

// Decides by input type rather than content type, so a custom field set to password input counts
// as masked too. BeforeStoring and AfterReading rely on this to keep the text out of storage.
bool Masked(const TextEntryField* self)
{
    return self->m_InputType == kInputPassword;
}

// Shared empty body for the two rebuild-finished callbacks that the rebuild interface asks for.
void Nothing(TextEntryField*) {}
OzmirtObject* OwnTransform(TextEntryField* self)
{
    return &VirelEngine::Component::GetTransform(self)->header;
}
// The answer to QueueCaretRebuild: the canvas calls in with a phase number, and the caret is drawn
// in the late pre-render phase alone. Other phases pass without work.
void RebuildForPhase(TextEntryField* self, int32_t phase)
{
    if (phase == kRebuildLatePreRender)
        field::DrawCaret(self);
}
} // namespace

// Copies the managed characters into a native string that can be edited freely. Null and empty
// both come back as an empty string, so a caller that must tell them apart has to test the pointer
// first, as SetText does. Lengths are in UTF-16 units, so a character stored as a surrogate pair
// counts as two here, in caret positions and in the character limit.
std::u16string CharactersOf(OzmirtString* text)
{
    if (text == nullptr)
        return std::u16string();
    const uint16_t* chars = ozmirt_string_chars(text);
    return std::u16string(reinterpret_cast<const char16_t*>(chars), size_t(ozmirt_string_length(text)));
}

// Makes a new managed string. The length is passed explicitly, so the result does not depend on a
// terminating zero.
OzmirtString* StringOf(const std::u16string& text)
{
    return ozmirt_string_new_utf16(reinterpret_cast<const uint16_t*>(text.data()), int32_t(text.size()));
}

namespace field
{
// Limits a caret index to the gaps between characters, with the end included: for "abc" an index
// of -2 becomes 0, 7 becomes 3, and 3 stays, because the caret may stand after the last character.
// Missing text counts as length zero, so the result is then 0.
int32_t Clamp(TextEntryField* self, int32_t index)
{
    const int32_t length = self->m_Text != nullptr ? ozmirt_string_length(self->m_Text) : 0;
    return std::clamp(index, 0, length);
}

int32_t Length(TextEntryField* self)
{
    return self->m_Text != nullptr ? ozmirt_string_length(self->m_Text) : 0;
}

// Walks from the current event hub to its input module and on to that module's input source. A
// missing link at any of the three steps gives nullptr, which sends CompositionString to the
// engine's global input instead.
UIInputSource* ActiveInputSource()
{
    UIEventHub* hub = UIEventHub::GetCurrent();
    if (!Object::IsTrue(hub) || !Object::IsTrue(hub->m_CurrentInputModule))
        return nullptr;
    UIInputSource* source = InputModuleBase::GetInputSource(hub->m_CurrentInputModule);
    return Object::IsTrue(source) ? source : nullptr;
}

// The text an input method is still composing, not yet part of m_Text. The active module's own
// source takes precedence over the global input, so a module that supplies its own input is
// followed here as well.
OzmirtString* CompositionString()
{
    if (UIInputSource* source = ActiveInputSource())
        return input::CompositionString(source);
    return VirelEngine::Input::GetCompositionString();
}
} // namespace field

// Fills the fields of this class before the base constructor runs, so whatever
// Selectable::Construct does already finds them set. The two events need their classes from the
// declaration step.
void TextEntryField::Construct(TextEntryField* self)
{
    self->m_Keyboard = nullptr;
    self->m_TextComponent = nullptr;
    self->m_Placeholder = nullptr;
    self->m_ContentType = kContentStandard;
    self->m_InputType = kInputStandard;
    self->m_AsteriskChar = '*';
    self->m_KeyboardType = 0;
    self->m_LineType = kLineSingle;
    self->m_HideMobileInput = false;
    self->m_CharacterValidation = kRuleNone;
    self->m_CharacterLimit = 0;
    self->m_OnEndEdit = controls::NewArgumentEvent(s_EditEndedEvent);
    self->m_OnValueChanged = controls::NewArgumentEvent(s_TextChangedEvent);
    self->m_OnValidateInput = nullptr;
    // Opaque dark grey, 50 / 255 or about 0.196 in each channel. GetCaretColor returns it only
    // when the custom colour flag is on or there is no text component to take a colour from.
    self->m_CaretColor = VirelEngine::Color(50.0f / 255.0f, 50.0f / 255.0f, 50.0f / 255.0f, 1.0f);
    self->m_CustomCaretColor = false;
    // A light blue at 192 / 255, about 0.75 alpha, so what lies behind a selection still shows
    // through.
    self->m_SelectionColor = VirelEngine::Color(168.0f / 255.0f, 206.0f / 255.0f, 1.0f, 192.0f / 255.0f);
    // The live text starts as an empty string rather than null, while m_StoredText is null except
    // between a BeforeStoring and the next AfterReading.
    self->m_Text = ozmirt_string_new("");
    self->m_StoredText = nullptr;
    self->m_CaretBlinkRate = 0.85f;
    self->m_CaretWidth = 1;
    self->m_ReadOnly = false;
    self->m_CaretPosition = 0;
    self->m_CaretSelectPosition = 0;
    self->m_CaretRectTrans = nullptr;
    self->m_CursorVerts = nullptr;
    self->m_InputTextCache = nullptr;
    self->m_CachedInputRenderer = nullptr;
    self->m_PreventFontCallback = false;
    self->m_Mesh = nullptr;
    self->m_AllowInput = false;
    self->m_ShouldActivateNextUpdate = false;
    self->m_UpdateDrag = false;
    self->m_DragPositionOutOfBounds = false;
    self->m_CaretVisible = false;
    self->m_BlinkCoroutine = nullptr;
    self->m_BlinkStartTime = 0.0f;
    self->m_DrawStart = 0;
    self->m_DrawEnd = 0;
    self->m_DragCoroutine = nullptr;
    self->m_OriginalText = ozmirt_string_new("");
    self->m_WasCanceled = false;
    self->m_HasDoneFocusTransition = false;
    // Made by the first in-place edit that reads the key events: a field edited through the
    // touch keyboard never holds one.
    self->m_ProcessingEvent = nullptr;
    self->m_CaretRebuildCallback = nullptr;
    self->m_LabelRebuildCallback = nullptr;
    self->m_MaterialCallback = nullptr;
    Selectable::Construct(self);
    ApplyLineWrap(self);
}

OzmirtString* TextEntryField::GetText(TextEntryField* self)
{
    return self->m_Text;
}

// Replaces the whole text from code. The order matters: text, keyboard and carets are all settled
// before listeners run, so a listener that reads the field sees one consistent state.
void TextEntryField::SetText(TextEntryField* self, OzmirtString* value)
{
    const std::u16string current = CharactersOf(self->m_Text);
    // Null is compared as null, so null on an empty field still reports the (empty) text.
    if (value != nullptr && self->m_Text != nullptr && CharactersOf(value) == current)
        return;
    std::u16string given = CharactersOf(value);
    // Zero is the mark for a rejected character in the loop below, so zero characters are removed
    // up front for both branches.
    Drop(given, u'\0');
    // A single-line field cannot hold line breaks, so pasted or assigned text such as "a\r\nb"
    // becomes "ab". Multi-line fields keep both characters.
    if (self->m_LineType == kLineSingle)
    {
        Drop(given, u'\n');
        Drop(given, u'\r');
    }
    const int32_t limit = self->m_CharacterLimit;
    std::u16string result;
    if (self->m_OnValidateInput != nullptr || self->m_CharacterValidation != kRuleNone)
    {
        // The field is emptied while characters are checked one at a time, so a validator that
        // looks at the field does not see the old text. The accepted characters gather in result,
        // which is passed along with each call.
        self->m_Text = ozmirt_string_new("");
        // Both carets go to the end of the incoming text for the time of the check. If characters
        // are then rejected or cut, the clamp further down pulls them back: five characters with a
        // limit of 3 set the carets to 5 and later to at most 3.
        self->m_CaretPosition = self->m_CaretSelectPosition = int32_t(given.size());
        // The limit counts characters looked at, not characters accepted. With a limit of 3 and
        // four characters given, of which the first is rejected, the result holds at most two,
        // because the fourth is never tried. A limit of 0 means no limit.
        const size_t n = limit > 0 ? std::min(size_t(limit), given.size()) : given.size();
        for (size_t i = 0; i < n; ++i)
        {
            // The check may hand back a different character from the one it was given, so the
            // returned value is stored. The position passed is the current end of result, not the
            // index in the input, since earlier characters may have been dropped.
            const uint16_t c = CheckCharacter(self, result, int32_t(result.size()), given[i]);
            if (c != 0)
                result.push_back(char16_t(c));
        }
    }
    else
    {
        result = given;
        // Without a validator or rule nothing can be rejected, so a plain cut at the limit is
        // enough. The carets are not moved in this branch unless they end up past the new end.
        if (limit > 0 && result.size() > size_t(limit))
            result.resize(size_t(limit));
    }
    self->m_Text = StringOf(result);
    // The on-screen keyboard holds its own copy of the text, so an open one has to be given the
    // filtered result or the two would differ.
    if (self->m_Keyboard != nullptr)
        VirelEngine::TouchScreenKeyboard::SetText(self->m_Keyboard, self->m_Text);
    const int32_t length = int32_t(result.size());
    // A caret start beyond the new end collapses the selection there. If only the other end is too
    // far, it alone moves and the selection shrinks: with length 4, carets 2 and 6 become 2 and 4,
    // while 5 and 6 both become 4.
    if (self->m_CaretPosition > length)
        self->m_CaretPosition = self->m_CaretSelectPosition = length;
    else if (self->m_CaretSelectPosition > length)
        self->m_CaretSelectPosition = length;
    RaiseValueChanged(self);
    // Runs after the listeners, so the label is built once they have had their chance to change
    // the field.
    RebuildLabel(self);
}

Text* TextEntryField::GetTextComponent(TextEntryField* self)
{
    return self->m_TextComponent;
}

// Moves the field to another text component, or to none when given null. The early return needs
// more than Same: when the field is a raw null and the new pointer is not, the assignment goes
// ahead whatever Same says.
void TextEntryField::SetTextComponent(TextEntryField* self, Text* text)
{
    if (FieldChangeHelpers::Same(self->m_TextComponent, text) && (self->m_TextComponent != nullptr || text == nullptr))
        return;
    // The old component's callbacks have to go before the field is overwritten, because the helper
    // receives only self and can reach the old component only through m_TextComponent.
    if (Object::IsTrue(self->m_TextComponent))
        field::RemoveTextCallbacks(self);
    self->m_TextComponent = text;
    // The new component has not yet been told this field's line mode. It is set before the
    // callbacks are attached.
    ApplyLineWrap(self);
    if (Object::IsTrue(self->m_TextComponent))
        field::AddTextCallbacks(self);
}

// Applies the preset only on a real change, so setting the same type again does not overwrite the
// other settings.
void TextEntryField::SetContentType(TextEntryField* self, int32_t kind)
{
    if (FieldChangeHelpers::SetIfChanged(self->m_ContentType, kind))
        ApplyContentKind(self);
}

void TextEntryField::SetLineType(TextEntryField* self, int32_t mode)
{
    if (!FieldChangeHelpers::SetIfChanged(self->m_LineType, mode))
        return;
    // The presets of the standard and autocorrected types leave the line type open, so they stay
    // valid with any line mode. The other presets force a single line, and a field that departs
    // from that can no longer carry their name.
    if (self->m_ContentType != kContentStandard && self->m_ContentType != kContentAutocorrected)
        DemoteToCustom(self);
    ApplyLineWrap(self);
}

void TextEntryField::SetInputType(TextEntryField* self, int32_t kind)
{
    if (FieldChangeHelpers::SetIfChanged(self->m_InputType, kind))
        DemoteToCustom(self);
}

// The warning comes before the comparison, so it is logged on each call with this type, even when
// the type is already set. The value is stored either way.
void TextEntryField::SetKeyboardType(TextEntryField* self, int32_t type)
{
    if (type == kUnsupportedKeyboardType)
        WarningStringMsg("The touch keyboard type %d is not offered by the player's keyboards; it is stored anyway.",
                         type);
    if (FieldChangeHelpers::SetIfChanged(self->m_KeyboardType, type))
        DemoteToCustom(self);
}

void TextEntryField::SetCharacterValidation(TextEntryField* self, int32_t rule)
{
    if (FieldChangeHelpers::SetIfChanged(self->m_CharacterValidation, rule))
        DemoteToCustom(self);
}

// Negative limits are stored as 0, which SetText reads as unlimited. The text already in the field
// is not cut here; only the label is rebuilt.
void TextEntryField::SetCharacterLimit(TextEntryField* self, int32_t limit)
{
    if (FieldChangeHelpers::SetIfChanged(self->m_CharacterLimit, std::max(0, limit)))
        RebuildLabel(self);
}

void TextEntryField::SetAsteriskChar(TextEntryField* self, uint16_t mask)
{
    if (FieldChangeHelpers::SetIfChanged(self->m_AsteriskChar, mask))
        RebuildLabel(self);
}

// The blink routine is restarted only while the field is being edited. Otherwise the new rate is
// just stored for later.
void TextEntryField::SetCaretBlinkRate(TextEntryField* self, float rate)
{
    if (FieldChangeHelpers::SetIfChanged(self->m_CaretBlinkRate, rate) && self->m_AllowInput)
        EnsureCaretBlinking(self);
}

// The field's own colour applies when the custom flag is on or no text component is available. In
// other cases the caret follows the text's tint, so recolouring the text recolours the caret.
VirelEngine::Color TextEntryField::GetCaretColor(TextEntryField* self)
{
    if (self->m_CustomCaretColor || !managed::Require(self->m_TextComponent))
        return self->m_CaretColor;
    return CanvasVisual::GetTintColor(self->m_TextComponent);
}

bool TextEntryField::IsMultiLine(TextEntryField* self)
{
    return self->m_LineType == kLineMultiSubmit || self->m_LineType == kLineMultiNewline;
}

// The stored setting counts only on the platforms in the list. Everywhere else the answer is true
// whatever was set, so the managed getter can return true right after the setter was given false.
bool TextEntryField::KeyboardInputHidden(TextEntryField* self)
{
    const int32_t platform = VirelEngine::Application::GetPlatform();
    for (int32_t code : kTextLinePlatforms)
        if (code == platform)
            return self->m_HideMobileInput;
    return true;
}

// Where touch keyboards are supported, typing goes through that keyboard; without them the field
// reads key events itself.
bool TextEntryField::EditsInPlace()
{
    return !VirelEngine::TouchScreenKeyboard::GetSupported();
}

int32_t TextEntryField::CompositionLength()
{
    OzmirtString* composition = field::CompositionString();
    return composition != nullptr ? ozmirt_string_length(composition) : 0;
}

// The visible position includes the text being composed, although m_CaretPosition does not: a
// caret at 3 with two composed characters reports 5.
int32_t TextEntryField::GetSelectionAnchor(TextEntryField* self)
{
    return self->m_CaretPosition + CompositionLength();
}

// Ignored while a composition is open. The getter would add the composition length on top of the
// new value, so a value read and written back would drift by that length.
void TextEntryField::SetSelectionAnchor(TextEntryField* self, int32_t index)
{
    if (CompositionLength() == 0)
        self->m_CaretPosition = field::Clamp(self, index);
}

int32_t TextEntryField::GetSelectionFocus(TextEntryField* self)
{
    return self->m_CaretSelectPosition + CompositionLength();
}

void TextEntryField::SetSelectionFocus(TextEntryField* self, int32_t index)
{
    if (CompositionLength() == 0)
        self->m_CaretSelectPosition = field::Clamp(self, index);
}

// Puts both ends on one index, which clears any selection. Each half applies its own clamp and
// composition test.
void TextEntryField::SetCaretIndex(TextEntryField* self, int32_t index)
{
    SetSelectionAnchor(self, index);
    SetSelectionFocus(self, index);
}

// Writes the fields directly instead of calling their setters. The setters would end in
// DemoteToCustom and turn the type just chosen into custom.
void TextEntryField::ApplyContentKind(TextEntryField* self)
{
    struct Preset
    {
        bool oneLine;
        int32_t input;
        int32_t keyboard;
        int32_t rule;
    };
    // Indexed by the content type's value, so the rows must keep the order of those constants, and
    // a new kind below kContentCustom needs its own row.
    static const Preset kPresets[] = {
        {false, kInputStandard, 0, kRuleNone},        {false, kInputAutoCorrect, 0, kRuleNone},
        {true, kInputStandard, 4, kRuleInteger},      {true, kInputStandard, 2, kRuleDecimal},
        {true, kInputStandard, 1, kRuleAlphanumeric}, {true, kInputStandard, 6, kRuleName},
        {true, kInputStandard, 7, kRuleEmailAddress}, {true, kInputPassword, 0, kRuleNone},
        {true, kInputPassword, 4, kRuleInteger},
    };
    const int32_t kind = self->m_ContentType;
    // Custom has no row and falls through with its settings as they were, which is what lets
    // DemoteToCustom change the type without touching the others. Values outside the range are
    // left alone in the same way, so the table is not read past its ends.
    if (kind >= kContentStandard && kind < kContentCustom)
    {
        const Preset& preset = kPresets[kind];
        if (preset.oneLine)
            self->m_LineType = kLineSingle;
        self->m_InputType = preset.input;
        self->m_KeyboardType = preset.keyboard;
        self->m_CharacterValidation = preset.rule;
    }
    ApplyLineWrap(self);
}

// Passes the line type on to the text component as 1 for single line and 0 for both multi-line
// modes. It goes through Text's managed setter, and the argument is given by address, so the local
// must live until the call returns.
void TextEntryField::ApplyLineWrap(TextEntryField* self)
{
    if (!Object::IsTrue(self->m_TextComponent) || s_SetHorizontalMode == nullptr)
        return;
    int32_t mode = self->m_LineType == kLineSingle ? 1 : 0;
    managed::CallVoid(s_SetHorizontalMode, self->m_TextComponent, {&mode});
}

// Called when a single setting leaves its preset. It does not loop: SetContentType runs
// ApplyContentKind, which finds no preset for custom and so calls no setter back.
void TextEntryField::DemoteToCustom(TextEntryField* self)
{
    if (self->m_ContentType != kContentCustom)
        SetContentType(self, kContentCustom);
}

void TextEntryField::RaiseValueChanged(TextEntryField* self)
{
    RaiseWithText(self, self->m_OnValueChanged, "TextEntryField.value");
}

void TextEntryField::RaiseEditEnded(TextEntryField* self)
{
    RaiseWithText(self, self->m_OnEndEdit, "TextEntryField.endEdit");
}

// Only asks for a redraw. The drawing happens when the canvas reaches this object and calls
// RebuildForPhase.
void TextEntryField::QueueCaretRebuild(TextEntryField* self)
{
    CanvasRebuildQueue::QueueGraphicRebuild(&self->header);
}

namespace
{
// The scene keeps the text of a plain field; a masked field's secret never reaches it.
void BeforeStoring(TextEntryField* self)
{
    // Copies into the separate storage field and leaves m_Text alone, so saving a password field
    // does not erase what the user has typed.
    self->m_StoredText = Masked(self) ? ozmirt_string_new("") : self->m_Text;
}
void AfterReading(TextEntryField* self)
{
    // A masked field or a missing stored value starts with an empty string, never null. The input
    // type is read from the same stored data, so it decides here whether a stored text is taken
    // over. The storage field is then cleared so it does not hold a second reference.
    self->m_Text = Masked(self) || self->m_StoredText == nullptr ? ozmirt_string_new("") : self->m_StoredText;
    self->m_StoredText = nullptr;
}

float Zero(TextEntryField*)
{
    return 0.0f;
}
float NoHint(TextEntryField*)
{
    return -1.0f;
}
int32_t Priority(TextEntryField*)
{
    return 1;
}
void NoInputs(TextEntryField*) {}

// Measures the field's text with the label's font settings but with the field's own m_Text, so the
// size follows the full text rather than the part the label shows. Without a text component the
// size is 0.
float PreferredSize(TextEntryField* self, bool height)
{
    Text* text = self->m_TextComponent;
    if (!Object::IsTrue(text))
        return 0.0f;
    VirelEngine::Vector2 extents(0.0f, 0.0f);
    // Height depends on where lines wrap, so it needs the real width of the text's rectangle.
    // Width is measured with zero extents, which keeps it independent of the current layout.
    if (height)
        extents.x = VirelEngine::RectTransformMembers::GetRect(CanvasVisual::GetCachedRectTransform(text)).m_Width;
    VirelEngine::TextGenerationSettings settings = Text::BuildGenerationSettings(text, extents);
    VirelEngine::TextGenerator* generator = Text::LayoutGenerator(text);
    const float size = height ? VirelEngine::TextGenerator::MeasureHeight(generator, self->m_Text, settings)
                              : VirelEngine::TextGenerator::MeasureWidth(generator, self->m_Text, settings);
    // The generator works in pixels while layout works in canvas units: 40 pixels at 2 pixels per
    // unit are reported as 20.
    return size / Text::GetPixelsPerUnit(text);
}
float PreferredWidth(TextEntryField* self)
{
    return PreferredSize(self, false);
}
float PreferredHeight(TextEntryField* self)
{
    return PreferredSize(self, true);
}

// Getter made from a member pointer at compile time. Each use becomes a separate plain function,
// which the registration below needs because it takes functions as template arguments.
template <typename T, T TextEntryField::*F> T Get(TextEntryField* self)
{
    return self->*F;
}
// Stores without comparing, redrawing or raising anything, so it suits only fields that nothing
// has to react to at once.
template <typename T, T TextEntryField::*F> void PlainSet(TextEntryField* self, T value)
{
    self->*F = value;
}
void SetCaretThickness(TextEntryField* self, int32_t width)
{
    if (FieldChangeHelpers::SetIfChanged(self->m_CaretWidth, width))
        TextEntryField::QueueCaretRebuild(self);
}
void SetCaretTint(TextEntryField* self, VirelEngine::Color color)
{
    if (FieldChangeHelpers::SetIfChanged(self->m_CaretColor, color))
        TextEntryField::QueueCaretRebuild(self);
}
// Which colour the caret uses depends on this flag, so a change has to redraw even though neither
// colour changed.
void SetUseCaretTint(TextEntryField* self, bool use)
{
    if (self->m_CustomCaretColor == use)
        return;
    self->m_CustomCaretColor = use;
    TextEntryField::QueueCaretRebuild(self);
}
void SetSelectionTint(TextEntryField* self, VirelEngine::Color color)
{
    if (FieldChangeHelpers::SetIfChanged(self->m_SelectionColor, color))
        TextEntryField::QueueCaretRebuild(self);
}
void SetPlaceholder(TextEntryField* self, CanvasVisual* placeholder)
{
    FieldChangeHelpers::SetIfChanged(self->m_Placeholder, placeholder);
}
OzmirtString* SelectedTextString(TextEntryField* self)
{
    return StringOf(TextEntryField::SelectedText(self));
}
// The caret is reported as the moving end of the selection, so during a selection it can differ
// from the anchor.
int32_t CaretIndex(TextEntryField* self)
{
    return TextEntryField::GetSelectionFocus(self);
}
} // namespace

// Builds the managed class step by step, each step needing the ones before it. Returning early
// leaves the remaining members unregistered.
void DeclareTextEntryField(OzmirtImage* image)
{
    using namespace ozmirt;
    using managed::kVirtual;
    using VirelEngine::FieldOffset;
    using T = TextEntryField;
    // The new class derives from Selectable and its fields mention Text, so both must exist first.
    // If either is missing nothing is declared.
    OzmirtClass* selectable = Selectable::s_Class;
    if (selectable == nullptr || Text::s_Class == nullptr)
        return;
    OzmirtClass* stringClass = CorlibClass("System", "String");
    OzmirtType* voidType = TypeOf(CorlibClass("System", "Void"));
    OzmirtType* boolType = TypeOf(CorlibClass("System", "Boolean"));
    OzmirtType* intType = TypeOf(CorlibClass("System", "Int32"));
    OzmirtType* floatType = TypeOf(CorlibClass("System", "Single"));
    OzmirtType* charType = TypeOf(CorlibClass("System", "Char"));
    OzmirtType* stringType = TypeOf(stringClass);
    s_SetHorizontalMode = managed::OwnMethod(Text::s_Class, "set_horizontalMode", 1);

    // Both events carry one string and share the same static for their raise method, so
    // RaiseWithText can serve either of them.
    s_EditEndedEvent = controls::DeclareArgumentEvent(image, "EditEndedEvent", stringClass, &s_RaiseStringEvent);
    s_TextChangedEvent = controls::DeclareArgumentEvent(image, "TextChangedEvent", stringClass, &s_RaiseStringEvent);
    // The instance size is that of the native struct, because managed objects are read and written
    // directly through it. The field offsets below come from the same struct.
    OzmirtClass* k = T::s_Class = DeclareClass(image, kNamespace, "TextEntryField", selectable, sizeof(T));
    if (k == nullptr)
        return;
    // The delegate is declared after the class because it takes k as its last argument. Its shape
    // is text so far, position and candidate character in, and one character out.
    OzmirtClass* validator = T::s_ValidatorClass =
        DeclareDelegate(image, kNamespace, "CharacterValidator", charType, {stringType, intType, charType}, k);
    if (s_EditEndedEvent == nullptr || s_TextChangedEvent == nullptr || validator == nullptr)
        return;

    OzmirtType* textType = TypeOf(Text::s_Class);
    OzmirtType* graphicType = TypeOf(CanvasVisual::s_Class);
    OzmirtType* colorType = TypeOf(VirelEngine::Color::s_Class);
    OzmirtType* endType = TypeOf(s_EditEndedEvent);
    OzmirtType* changedType = TypeOf(s_TextChangedEvent);
    OzmirtType* validatorType = TypeOf(validator);

    managed::SetMenuPath(k, "UI/Input Field", 31);
    managed::AddStateField(k, "m_Keyboard", TypeOf(VirelEngine::TouchScreenKeyboard::s_Class),
                           FieldOffset(&T::m_Keyboard));
    // The names in braces are further names for the same stored field, so data saved under one of
    // them can still be matched to it.
    managed::AddStoredField(k, "m_TextComponent", textType, FieldOffset(&T::m_TextComponent), {"text"});
    managed::AddStoredField(k, "m_Placeholder", graphicType, FieldOffset(&T::m_Placeholder));
    managed::AddStoredField(k, "m_ContentType", intType, FieldOffset(&T::m_ContentType));
    managed::AddStoredField(k, "m_InputType", intType, FieldOffset(&T::m_InputType), {"inputType"});
    managed::AddStoredField(k, "m_AsteriskChar", charType, FieldOffset(&T::m_AsteriskChar), {"asteriskChar"});
    managed::AddStoredField(k, "m_KeyboardType", intType, FieldOffset(&T::m_KeyboardType), {"keyboardType"});
    managed::AddStoredField(k, "m_LineType", intType, FieldOffset(&T::m_LineType));
    managed::AddStoredField(k, "m_HideMobileInput", boolType, FieldOffset(&T::m_HideMobileInput), {"hideMobileInput"});
    managed::AddStoredField(k, "m_CharacterValidation", intType, FieldOffset(&T::m_CharacterValidation),
                            {"validation"});
    managed::AddStoredField(k, "m_CharacterLimit", intType, FieldOffset(&T::m_CharacterLimit), {"characterLimit"});
    managed::AddStoredField(k, "m_OnEndEdit", endType, FieldOffset(&T::m_OnEndEdit),
                            {"onSubmit", "m_OnSubmit", "m_EndEdit"});
    managed::AddStoredField(k, "m_OnValueChanged", changedType, FieldOffset(&T::m_OnValueChanged),
                            {"onValueChange", "m_OnValueChange"});
    managed::AddStoredField(k, "m_OnValidateInput", validatorType, FieldOffset(&T::m_OnValidateInput),
                            {"onValidateInput"});
    managed::AddStoredField(k, "m_CaretColor", colorType, FieldOffset(&T::m_CaretColor));
    managed::AddStoredField(k, "m_CustomCaretColor", boolType, FieldOffset(&T::m_CustomCaretColor));
    managed::AddStoredField(k, "m_SelectionColor", colorType, FieldOffset(&T::m_SelectionColor), {"selectionColor"});
    // The managed names are crossed on purpose of storage: m_Text in saved data is the native
    // m_StoredText, while the live native m_Text appears as m_CurrentText and is only state.
    // BeforeStoring and AfterReading carry the value between the two.
    managed::AddStateField(k, "m_CurrentText", stringType, FieldOffset(&T::m_Text));
    managed::AddStoredField(k, "m_Text", stringType, FieldOffset(&T::m_StoredText), {"mValue"});
    managed::AddStoredField(k, "m_CaretBlinkRate", floatType, FieldOffset(&T::m_CaretBlinkRate));
    managed::AddStoredField(k, "m_CaretWidth", intType, FieldOffset(&T::m_CaretWidth));
    managed::AddStoredField(k, "m_ReadOnly", boolType, FieldOffset(&T::m_ReadOnly));
    managed::AddStateField(k, "m_OriginalText", stringType, FieldOffset(&T::m_OriginalText));
    managed::AddStateField(k, "m_ProcessingEvent", TypeOf(VirelEngine::Event::s_Class),
                           FieldOffset(&T::m_ProcessingEvent));
    managed::AddStateField(k, "m_InputTextCache", TypeOf(VirelEngine::TextGenerator::s_Class),
                           FieldOffset(&T::m_InputTextCache));
    managed::AddStateField(k, "m_Mesh", TypeOf(VirelEngine::Mesh::s_Class), FieldOffset(&T::m_Mesh));
    RegisterSelectableFormerNames(k);

    AddInstanceMethod<&T::Construct>(k, ".ctor");
    AddInstanceMethodTyped<&T::GetText>(k, "get_text", stringType, {});
    AddInstanceMethodTyped<&T::SetText>(k, "set_text", voidType, {stringType});
    AddInstanceMethodTyped<&T::GetTextComponent>(k, "get_textGraphic", textType, {});
    AddInstanceMethodTyped<&T::SetTextComponent>(k, "set_textGraphic", voidType, {textType});
    AddInstanceMethodTyped<&Get<CanvasVisual*, &T::m_Placeholder>>(k, "get_placeholderGraphic", graphicType, {});
    AddInstanceMethodTyped<&SetPlaceholder>(k, "set_placeholderGraphic", voidType, {graphicType});
    AddInstanceMethodTyped<&Get<int32_t, &T::m_ContentType>>(k, "get_contentKind", intType, {});
    AddInstanceMethodTyped<&T::SetContentType>(k, "set_contentKind", voidType, {intType});
    AddInstanceMethodTyped<&Get<int32_t, &T::m_LineType>>(k, "get_lineMode", intType, {});
    AddInstanceMethodTyped<&T::SetLineType>(k, "set_lineMode", voidType, {intType});
    AddInstanceMethodTyped<&Get<int32_t, &T::m_InputType>>(k, "get_inputType", intType, {});
    AddInstanceMethodTyped<&T::SetInputType>(k, "set_inputType", voidType, {intType});
    AddInstanceMethodTyped<&Get<int32_t, &T::m_KeyboardType>>(k, "get_keyboardType", intType, {});
    AddInstanceMethodTyped<&T::SetKeyboardType>(k, "set_keyboardType", voidType, {intType});
    AddInstanceMethodTyped<&Get<int32_t, &T::m_CharacterValidation>>(k, "get_validation", intType, {});
    AddInstanceMethodTyped<&T::SetCharacterValidation>(k, "set_validation", voidType, {intType});
    AddInstanceMethodTyped<&Get<int32_t, &T::m_CharacterLimit>>(k, "get_characterLimit", intType, {});
    AddInstanceMethodTyped<&T::SetCharacterLimit>(k, "set_characterLimit", voidType, {intType});
    AddInstanceMethodTyped<&Get<uint16_t, &T::m_AsteriskChar>>(k, "get_asteriskChar", charType, {});
    AddInstanceMethodTyped<&T::SetAsteriskChar>(k, "set_asteriskChar", voidType, {charType});
    AddInstanceMethodTyped<&Get<float, &T::m_CaretBlinkRate>>(k, "get_blinkRate", floatType, {});
    AddInstanceMethodTyped<&T::SetCaretBlinkRate>(k, "set_blinkRate", voidType, {floatType});
    AddInstanceMethodTyped<&Get<int32_t, &T::m_CaretWidth>>(k, "get_caretThickness", intType, {});
    AddInstanceMethodTyped<&SetCaretThickness>(k, "set_caretThickness", voidType, {intType});
    AddInstanceMethodTyped<&T::GetCaretColor>(k, "get_caretTint", colorType, {});
    AddInstanceMethodTyped<&SetCaretTint>(k, "set_caretTint", voidType, {colorType});
    AddInstanceMethodTyped<&Get<bool, &T::m_CustomCaretColor>>(k, "get_useCaretTint", boolType, {});
    AddInstanceMethodTyped<&SetUseCaretTint>(k, "set_useCaretTint", voidType, {boolType});
    AddInstanceMethodTyped<&Get<VirelEngine::Color, &T::m_SelectionColor>>(k, "get_selectionColor", colorType, {});
    AddInstanceMethodTyped<&SetSelectionTint>(k, "set_selectionColor", voidType, {colorType});
    AddInstanceMethodTyped<&Get<VirelEngine::Events::ArgumentEvent*, &T::m_OnEndEdit>>(k, "get_onEditEnded", endType,
                                                                                       {});
    AddInstanceMethodTyped<&PlainSet<VirelEngine::Events::ArgumentEvent*, &T::m_OnEndEdit>>(k, "set_onEditEnded",
                                                                                            voidType, {endType});
    // Both spellings reach the same field, so listeners added through either name end up on one
    // event.
    for (const char* name : {"get_onValueChanged", "get_onValueChange"})
        AddInstanceMethodTyped<&Get<VirelEngine::Events::ArgumentEvent*, &T::m_OnValueChanged>>(k, name, changedType,
                                                                                                {});
    for (const char* name : {"set_onValueChanged", "set_onValueChange"})
        AddInstanceMethodTyped<&PlainSet<VirelEngine::Events::ArgumentEvent*, &T::m_OnValueChanged>>(k, name, voidType,
                                                                                                     {changedType});
    AddInstanceMethodTyped<&Get<OzmirtObject*, &T::m_OnValidateInput>>(k, "get_onValidateInput", validatorType, {});
    AddInstanceMethodTyped<&PlainSet<OzmirtObject*, &T::m_OnValidateInput>>(k, "set_onValidateInput", voidType,
                                                                            {validatorType});
    AddInstanceMethodTyped<&Get<bool, &T::m_ReadOnly>>(k, "get_isReadOnly", boolType, {});
    AddInstanceMethodTyped<&PlainSet<bool, &T::m_ReadOnly>>(k, "set_isReadOnly", voidType, {boolType});
    // The setter writes the raw flag, while the getter on the next line goes through the platform
    // test, so the two are not a plain pair.
    AddInstanceMethodTyped<&PlainSet<bool, &T::m_HideMobileInput>>(k, "set_hideMobileInput", voidType, {boolType});
    AddInstanceMethodTyped<&T::KeyboardInputHidden>(k, "get_keyboardInputHidden", boolType, {});
    AddInstanceMethodTyped<&Get<bool, &T::m_AllowInput>>(k, "get_isEditing", boolType, {});
    AddInstanceMethodTyped<&Get<bool, &T::m_WasCanceled>>(k, "get_editCancelled", boolType, {});
    AddInstanceMethodTyped<&T::IsMultiLine>(k, "get_isMultiLine", boolType, {});
    AddInstanceMethodTyped<&CaretIndex>(k, "get_caretIndex", intType, {});
    // Not symmetric with the getter: reading gives the moving end alone, writing moves both ends.
    AddInstanceMethodTyped<&T::SetCaretIndex>(k, "set_caretIndex", voidType, {intType});
    AddInstanceMethodTyped<&T::GetSelectionAnchor>(k, "get_selectionAnchor", intType, {});
    AddInstanceMethodTyped<&T::SetSelectionAnchor>(k, "set_selectionAnchor", voidType, {intType});
    AddInstanceMethodTyped<&T::GetSelectionFocus>(k, "get_selectionFocus", intType, {});
    AddInstanceMethodTyped<&T::SetSelectionFocus>(k, "set_selectionFocus", voidType, {intType});
    AddInstanceMethodTyped<&SelectedTextString>(k, "get_selectedText", stringType, {});

    AddInstanceMethodTyped<&T::BeginEditing>(k, "BeginEditing", voidType, {});
    AddInstanceMethodTyped<&T::EndEditing>(k, "EndEditing", voidType, {});
    AddInstanceMethodTyped<&T::SelectAllText>(k, "SelectAllText", voidType, {});
    AddInstanceMethodTyped<&T::MoveCaretToStart>(k, "MoveCaretToStart", voidType, {boolType});
    AddInstanceMethodTyped<&T::MoveCaretToEnd>(k, "MoveCaretToEnd", voidType, {boolType});
    AddInstanceMethodTyped<&T::HandleKey>(k, "HandleKey", intType, {TypeOf(VirelEngine::Event::s_Class)});
    // Registered as virtual, unlike the methods just above, so a script class can override how
    // text and single characters are added.
    AddInstanceMethodTyped<&T::AppendText>(k, "AppendText", voidType, {stringType}, kVirtual);
    AddInstanceMethodTyped<&T::AppendChar>(k, "AppendChar", voidType, {charType}, kVirtual);
    AddInstanceMethodTyped<&T::RebuildLabel>(k, "RefreshLabel", voidType, {});
    AddInstanceMethodTyped<&T::RaiseValueChanged>(k, "RaiseValueChanged", voidType, {});
    AddInstanceMethodTyped<&T::RaiseEditEnded>(k, "RaiseEditEnded", voidType, {});

    OzmirtType* pointerType = TypeOf(PointerEventRecord::s_Class);
    OzmirtType* uiRecordType = TypeOf(UIEventRecord::s_Class);
    AddInstanceMethodTyped<&T::OnPointerClick>(k, "OnPointerClick", voidType, {pointerType}, kVirtual);
    AddInstanceMethodTyped<&T::OnPointerDown>(k, "OnPointerDown", voidType, {pointerType}, kVirtual);
    AddInstanceMethodTyped<&T::OnSubmit>(k, "OnSubmit", voidType, {uiRecordType}, kVirtual);
    AddInstanceMethodTyped<&T::OnUpdateSelected>(k, "OnUpdateSelected", voidType, {uiRecordType}, kVirtual);
    AddInstanceMethodTyped<&T::OnSelect>(k, "OnSelect", voidType, {uiRecordType}, kVirtual);
    AddInstanceMethodTyped<&T::OnDeselect>(k, "OnDeselect", voidType, {uiRecordType}, kVirtual);
    AddInstanceMethodTyped<&T::ApplyState>(k, "ApplyState", voidType, {intType, boolType}, kVirtual);
    // Only these three receiver interfaces are added here; the pointer down, select and deselect
    // handlers are registered as virtual methods without one.
    for (EventKind kind : {kIPointerClickReceiver, kISubmitReceiver, kIUpdateSelectedReceiver})
        AddInterface(k, UIEventDispatch::ReceiverInterface(kind));

    // Without this interface the rebuild methods would have nothing to implement, so the whole
    // group is skipped together.
    if (CanvasRebuildTarget::s_Interface != nullptr)
    {
        AddInterface(k, CanvasRebuildTarget::s_Interface);
        AddInstanceMethodTyped<&RebuildForPhase>(k, "Rebuild", voidType, {TypeOf(CanvasRebuildTarget::s_PhaseClass)},
                                                 kVirtual);
        AddInstanceMethodTyped<&Nothing>(k, "LayoutRebuildDone", voidType, {}, kVirtual);
        AddInstanceMethodTyped<&Nothing>(k, "GraphicRebuildDone", voidType, {}, kVirtual);
        AddInstanceMethodTyped<&OwnTransform>(k, "get_rebuildTransform", TypeOf(VirelEngine::Transform::s_Class), {},
                                              kVirtual);
    }
    // Lets layout groups size the field by its text. Minimum sizes are 0, flexible sizes -1 and
    // the priority 1, so only the preferred sizes are computed.
    if (LayoutSource::s_Interface != nullptr)
    {
        AddInterface(k, LayoutSource::s_Interface);
        AddInstanceMethodTyped<&NoInputs>(k, "ComputeHorizontalInputs", voidType, {}, kVirtual);
        AddInstanceMethodTyped<&NoInputs>(k, "ComputeVerticalInputs", voidType, {}, kVirtual);
        AddInstanceMethodTyped<&Zero>(k, "get_MinWidth", floatType, {}, kVirtual);
        AddInstanceMethodTyped<&PreferredWidth>(k, "get_PreferredWidth", floatType, {}, kVirtual);
        AddInstanceMethodTyped<&NoHint>(k, "get_FlexibleWidth", floatType, {}, kVirtual);
        AddInstanceMethodTyped<&Zero>(k, "get_MinHeight", floatType, {}, kVirtual);
        AddInstanceMethodTyped<&PreferredHeight>(k, "get_PreferredHeight", floatType, {}, kVirtual);
        AddInstanceMethodTyped<&NoHint>(k, "get_FlexibleHeight", floatType, {}, kVirtual);
        AddInstanceMethodTyped<&Priority>(k, "get_LayoutPriority", intType, {}, kVirtual);
    }

    // The interface is looked up by name in the image that holds the event base class. If that
    // class or the interface is not found, the two methods below are still added, just without the
    // interface.
    if (OzmirtClass* receiver =
            VirelEngine::Events::VirelEventBase::s_Class != nullptr
                ? ozmirt_class_from_name(ozmirt_class_get_image(VirelEngine::Events::VirelEventBase::s_Class),
                                         "VirelEngine", "ISerializationCallbackReceiver")
                : nullptr)
        AddInterface(k, receiver);
    AddInstanceMethodTyped<&BeforeStoring>(k, "OnBeforeSerialize", voidType, {}, kVirtual);
    AddInstanceMethodTyped<&AfterReading>(k, "OnAfterDeserialize", voidType, {}, kVirtual);

    field::DeclareCaretMembers(image, k);
    // Family access with virtual makes these protected overridable methods, so derived scripts can
    // extend them while other code cannot call them directly.
    const uint32_t hook = kOzmirtMethodAttrFamily | kOzmirtMethodAttrVirtual;
    AddInstanceMethodTyped<&T::OnEnable>(k, "OnEnable", voidType, {}, hook);
    AddInstanceMethodTyped<&T::OnDisable>(k, "OnDisable", voidType, {}, hook);
    AddInstanceMethodTyped<&T::LateUpdate>(k, "LateUpdate", voidType, {}, hook);
    AddInstanceMethodTyped<&T::OnDestroy>(k, "OnDestroy", voidType, {}, hook);
}
} // namespace VirelEngineUI
