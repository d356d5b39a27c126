// The text entry field's editing lifecycle (asked for, started in the next LateUpdate, ended by
// the keyboard, a key, deselection or disabling), the touch keyboard's road, the in-place road
// over the GUI event queue, and the label handed to the text graphic.
#include "Managed/VirelEngine.UI/Controls/TextEntryField.h"

#include "Kits/ozmirt/OzmirtClassLibrary.h"
#include "Managed/VirelEngine.UI/Controls/TextEntryFieldInternal.h"
#include "Managed/VirelEngine.UI/CoreGraphics/CanvasRebuildQueue.h"
#include "Managed/VirelEngine.UI/CoreGraphics/CanvasVisual.h"
#include "Managed/VirelEngine.UI/EventSystem/EventRecords.h"
#include "Managed/VirelEngine.UI/EventSystem/InputModuleBase.h"
#include "Managed/VirelEngine.UI/EventSystem/ManagedCalls.h"
#include "Managed/VirelEngine.UI/EventSystem/UIEventHub.h"
#include "Managed/VirelEngine.UI/ImagesAndText/Text.h"
#include "Managed/VirelEngine/Application.h"
#include "Managed/VirelEngine/EngineEvent.h"
#include "Managed/VirelEngine/IMGUIModule.h"
#include "Managed/VirelEngine/Mesh.h"
#include "Managed/VirelEngine/RectTransform.h"
#include "Managed/VirelEngine/ScriptText.h"
#include "Managed/VirelEngine/Time.h"
#include "Managed/VirelEngine/Touch.h"
#include "Managed/VirelEngine/UIModule.h"

#include <algorithm>
#include <cmath>

namespace VirelEngineUI
{
namespace
{
using VirelEngine::Object;
using VirelEngine::TouchScreenKeyboard;

// The platform where selecting a field does not start its edit.
constexpr int32_t kSelectWithoutEditPlatform = 31;
constexpr int32_t kRawKeyDown = 4;
// Select All can arrive as either of these command events, and OnUpdateSelected answers both in
// the same way.
constexpr int32_t kValidateCommand = 13;
constexpr int32_t kExecuteCommand = 14;
constexpr const char kSelectAllCommand[] = "SelectAll";
constexpr int32_t kIMEOn = 1;
constexpr int32_t kIMEAuto = 0;

// The font counts because typed characters are checked against it and RebuildLabel does nothing
// without one. The graphic is tested first, before it is asked for its font.
bool MayEdit(TextEntryField* self)
{
    Text* text = self->m_TextComponent;
    return Object::IsTrue(text) && Object::IsTrue(Text::GetFont(text)) && UIComponentBase::CallIsActive(self) &&
           Selectable::CallCanInteract(self);
}

// Turns the keyboard's start and length into anchor and focus: start 2 and length 3 give 2 and 5.
// The clamps use m_Text, so the keyboard's text must be stored before this runs.
void TakeKeyboardSelection(TextEntryField* self)
{
    const VirelEngine::RangeInt selection = TouchScreenKeyboard::GetSelection(self->m_Keyboard);
    const int32_t start = selection.start;
    const int32_t end = selection.start + selection.length;
    bool changed = false;
    if (TextEntryField::GetSelectionAnchor(self) != start)
    {
        self->m_CaretPosition = field::Clamp(self, start);
        changed = true;
    }
    if (TextEntryField::GetSelectionFocus(self) != end)
    {
        self->m_CaretSelectPosition = field::Clamp(self, end);
        changed = true;
    }
    // LateUpdate comes here each frame while the text stays the same, so an unmoved caret must not
    // cost a label rebuild.
    if (!changed)
        return;
    self->m_BlinkStartTime = VirelEngine::Time::GetUnscaledTime();
    TextEntryField::RebuildLabel(self);
}

// The keyboard's text, through the rule or validator and the limit; false when a new line
// ended a MultiLineSubmit field's edit. A one-line field takes no line break from the keyboard
// either, as its text setter takes none: the text stays one line whatever the keyboard holds.
bool TakeKeyboardText(TextEntryField* self, const std::u16string& typed)
{
    // The accepted text is built up from nothing, each character checked as if typed at the end of
    // those before it. Under the integer rule "1a2" becomes "12".
    std::u16string text;
    for (char16_t c : typed)
    {
        if (c == u'\r' || c == 3)
            c = u'\n';
        if (c == u'\n' && self->m_LineType == kLineSingle)
            continue;
        const uint16_t checked = TextEntryField::CheckCharacter(self, text, int32_t(text.size()), c);
        // The checked character decides, not the typed one: a validator that refuses the line
        // break keeps the edit going.
        if (checked == u'\n' && self->m_LineType == kLineMultiSubmit)
        {
            self->m_Text = StringOf(text);
            // The keyboard gets the shortened text before OnDeselect, because ending the edit lets
            // go of m_Keyboard. Whatever followed the line break is dropped.
            TouchScreenKeyboard::SetText(self->m_Keyboard, self->m_Text);
            TextEntryField::OnDeselect(self, nullptr);
            return false;
        }
        if (checked != 0)
            text.push_back(char16_t(checked));
    }
    // The limit counts accepted characters only. With a limit of 3 under the integer rule, "1a234"
    // is filtered to "1234" and then cut to "123".
    if (self->m_CharacterLimit > 0 && text.size() > size_t(self->m_CharacterLimit))
        text.resize(size_t(self->m_CharacterLimit));
    self->m_Text = StringOf(text);
    // A keyboard that cannot report its selection leaves the caret position unknown, so the caret
    // goes to the end.
    if (TouchScreenKeyboard::GetCanGetSelection())
        TakeKeyboardSelection(self);
    else
        self->m_CaretSelectPosition = self->m_CaretPosition = field::Clamp(self, int32_t(text.size()));
    // Filtered text has to go back to the keyboard. Otherwise LateUpdate would find the same
    // difference in the next frame and report another change.
    if (text != typed)
        TouchScreenKeyboard::SetText(self->m_Keyboard, self->m_Text);
    TextEntryField::RaiseValueChanged(self);
    TextEntryField::RebuildLabel(self);
    return true;
}
} // namespace

void TextEntryField::BeginEditing(TextEntryField* self)
{
    if (!MayEdit(self))
        return;
    // An edit is already running but its keyboard has gone inactive, so it is brought back with
    // the current text instead of a new one being opened.
    if (self->m_AllowInput && self->m_Keyboard != nullptr && !TouchScreenKeyboard::GetActive(self->m_Keyboard))
    {
        TouchScreenKeyboard::SetActive(self->m_Keyboard, true);
        TouchScreenKeyboard::SetText(self->m_Keyboard, self->m_Text);
    }
    // Only a request; LateUpdate starts the edit, and drops the request if one is already running.
    self->m_ShouldActivateNextUpdate = true;
}

void TextEntryField::StartEditingNow(TextEntryField* self)
{
    UIEventHub* hub = UIEventHub::GetCurrent();
    // Without a hub the edit does not start, and the request is gone too, because LateUpdate has
    // already cleared it.
    if (!Object::IsTrue(hub))
        return;
    VirelEngine::GameObject* own = VirelEngine::Component::GetGameObject(self);
    if (!Object::Equal(hub->m_CurrentSelected, own))
        UIEventHub::SetSelected(hub, own, UIEventHub::HubRecord(hub));
    UIInputSource* source = field::ActiveInputSource();
    if (!EditsInPlace())
    {
        if (source != nullptr && input::TouchSupported(source))
            TouchScreenKeyboard::SetHideInput(KeyboardInputHidden(self));
        const bool secure = self->m_InputType == kInputPassword;
        self->m_Keyboard = TouchScreenKeyboard::Open(self->m_Text, self->m_KeyboardType,
                                                     !secure && self->m_InputType == kInputAutoCorrect,
                                                     IsMultiLine(self), secure, false, ozmirt_string_new(""));
        MoveCaretToEnd(self, false);
    }
    else
    {
        // Without an input source there is no input method to switch: the edit still starts.
        if (source != nullptr)
            input::SetIMECompositionMode(source, kIMEOn);
        SelectAllText(self);
    }
    // Has to be set before the two calls below: ShowCaretNow does nothing outside an edit, and
    // RebuildLabel would reset the visible range to the whole text.
    self->m_AllowInput = true;
    // The text to return to if the edit is cancelled, taken before any key or keyboard input is
    // applied.
    self->m_OriginalText = self->m_Text;
    self->m_WasCanceled = false;
    ShowCaretNow(self);
    RebuildLabel(self);
}

void TextEntryField::EndEditing(TextEntryField* self)
{
    // A finishing key, deselection and disabling can all lead here for the same edit; after the
    // first of them the rest do nothing.
    if (!self->m_AllowInput)
        return;
    self->m_HasDoneFocusTransition = false;
    // Cleared before any listener is called, so a listener that leads back here is stopped by the
    // test above.
    self->m_AllowInput = false;
    if (Object::IsTrue(self->m_Placeholder))
        VirelEngine::Behaviour::SetEnabled(self->m_Placeholder, field::Length(self) == 0);
    if (Object::IsTrue(self->m_TextComponent) && Selectable::CallCanInteract(self))
    {
        // A cancelled edit gets its old text back before the end is reported, so listeners find
        // the restored text.
        if (self->m_WasCanceled)
            SetText(self, self->m_OriginalText);
        if (self->m_Keyboard != nullptr)
        {
            TouchScreenKeyboard::SetActive(self->m_Keyboard, false);
            self->m_Keyboard = nullptr;
        }
        self->m_CaretPosition = self->m_CaretSelectPosition = 0;
        RaiseEditEnded(self);
        if (UIInputSource* source = field::ActiveInputSource())
            input::SetIMECompositionMode(source, kIMEAuto);
    }
    // Runs even when the block above was skipped, so that the caret is redrawn for a field that is
    // no longer being edited.
    QueueCaretRebuild(self);
}

void TextEntryField::LateUpdate(TextEntryField* self)
{
    if (self->m_ShouldActivateNextUpdate)
    {
        // Cleared before the start, so a request made while the edit is starting is kept until the
        // next LateUpdate, which discards it because the edit is then running.
        self->m_ShouldActivateNextUpdate = false;
        if (!self->m_AllowInput)
        {
            StartEditingNow(self);
            return;
        }
    }
    // In-place editing gets its input from OnUpdateSelected. Everything below polls the touch
    // keyboard.
    if (EditsInPlace() || !self->m_AllowInput)
        return;
    field::SyncCaretTransform(self);
    // The keyboard is gone or has finished: its final text is taken unless the field is read-only,
    // and the cancel flag is set before OnDeselect, where EndEditing acts on it.
    if (self->m_Keyboard == nullptr || TouchScreenKeyboard::GetDone(self->m_Keyboard))
    {
        if (self->m_Keyboard != nullptr)
        {
            if (!self->m_ReadOnly)
                SetText(self, TouchScreenKeyboard::GetText(self->m_Keyboard));
            if (TouchScreenKeyboard::GetWasCanceled(self->m_Keyboard))
                self->m_WasCanceled = true;
        }
        OnDeselect(self, nullptr);
        return;
    }
    // Equal text can still mean a moved caret. When the texts differ, a read-only field writes its
    // own back to the keyboard, and any other field takes the typed text through the filter.
    const std::u16string typed = CharactersOf(TouchScreenKeyboard::GetText(self->m_Keyboard));
    if (typed == CharactersOf(self->m_Text))
    {
        if (TouchScreenKeyboard::GetCanGetSelection())
            TakeKeyboardSelection(self);
    }
    else if (self->m_ReadOnly)
        TouchScreenKeyboard::SetText(self->m_Keyboard, self->m_Text);
    else if (!TakeKeyboardText(self, typed))
        return;
    // The pointer is tested again because the listeners called for a changed text may have ended
    // the edit and cleared it.
    if (self->m_Keyboard != nullptr && TouchScreenKeyboard::GetDone(self->m_Keyboard))
    {
        if (TouchScreenKeyboard::GetWasCanceled(self->m_Keyboard))
            self->m_WasCanceled = true;
        OnDeselect(self, nullptr);
    }
}

void TextEntryField::OnSelect(TextEntryField* self, UIEventRecord* record)
{
    Selectable::OnSelect(self, record);
    if (VirelEngine::Application::GetPlatform() != kSelectWithoutEditPlatform)
        BeginEditing(self);
}

void TextEntryField::OnDeselect(TextEntryField* self, UIEventRecord* record)
{
    // Ending the edit first clears m_HasDoneFocusTransition, so a state applied by the base class
    // is no longer forced to highlighted.
    EndEditing(self);
    Selectable::OnDeselect(self, record);
}

void TextEntryField::OnPointerClick(TextEntryField* self, PointerEventRecord* record)
{
    if (managed::Require(record) && record->m_Button == kPointerLeft)
        BeginEditing(self);
}

void TextEntryField::OnSubmit(TextEntryField* self, UIEventRecord*)
{
    if (UIComponentBase::CallIsActive(self) && Selectable::CallCanInteract(self) && !self->m_AllowInput)
        self->m_ShouldActivateNextUpdate = true;
}

void TextEntryField::OnUpdateSelected(TextEntryField* self, UIEventRecord* record)
{
    if (!self->m_AllowInput)
        return;
    using VirelEngine::Event;
    // One event object is created on first use and refilled by each PopEvent, instead of a new one
    // for every event.
    if (self->m_ProcessingEvent == nullptr && Event::s_Class != nullptr)
    {
        self->m_ProcessingEvent = reinterpret_cast<Event*>(ozmirt_object_new(Event::s_Class));
        if (self->m_ProcessingEvent != nullptr)
            Event::Construct(self->m_ProcessingEvent);
    }
    bool consumed = false;
    bool finished = false;
    while (self->m_ProcessingEvent != nullptr && Event::PopEvent(self->m_ProcessingEvent))
    {
        if (Event::GetRawType(self->m_ProcessingEvent) == kRawKeyDown)
        {
            consumed = true;
            if (HandleKey(self, self->m_ProcessingEvent) == kEditFinish)
            {
                // The label is rebuilt after the edit has ended, so it shows the whole text again.
                // Leaving the loop keeps the remaining events in the queue.
                EndEditing(self);
                RebuildLabel(self);
                finished = true;
                break;
            }
        }
        const int32_t type = Event::GetType(self->m_ProcessingEvent);
        if ((type == kValidateCommand || type == kExecuteCommand) &&
            VirelEngine::ScriptText::Utf8(Event::GetCommandName(self->m_ProcessingEvent)) == kSelectAllCommand)
        {
            SelectAllText(self);
            consumed = true;
        }
    }
    // Typing and most caret moves leave the label alone, so one rebuild here covers all the events
    // of this call.
    if (consumed && !finished)
        RebuildLabel(self);
    if (managed::Require(record))
        managed::CallVoid(UsableEventRecord::s_Use, record);
}

void TextEntryField::ApplyState(TextEntryField* self, int32_t state, bool instant)
{
    // The first press goes through as pressed and sets the flag; from then on each requested state
    // is shown as highlighted until EndEditing clears it.
    if (self->m_HasDoneFocusTransition)
        state = kStateHighlighted;
    else if (state == kStatePressed)
        self->m_HasDoneFocusTransition = true;
    Selectable::ApplyState(self, state, instant);
}

void TextEntryField::OnEnable(TextEntryField* self)
{
    Selectable::OnEnable(self);
    if (self->m_Text == nullptr)
        self->m_Text = ozmirt_string_new("");
    // The visible range starts as the whole text and must be set before RebuildLabel below, which
    // cuts the label to it.
    self->m_DrawStart = 0;
    self->m_DrawEnd = field::Length(self);
    field::RefreshCaretMaterial(self);
    if (Object::IsTrue(self->m_TextComponent))
        field::AddTextCallbacks(self);
    RebuildLabel(self);
}

void TextEntryField::OnDisable(TextEntryField* self)
{
    // Deactivating the object stops its coroutines without a word to the field: forgetting both
    // loops lets the next edit blink and the next drag scroll; a drag loop still running on a
    // disabled field ends at its next step instead of moving the selection.
    self->m_BlinkCoroutine = nullptr;
    self->m_DragCoroutine = nullptr;
    // Comes before the clean-up because it still reports the end of the edit and queues a caret
    // rebuild, which the dequeue below has to follow.
    EndEditing(self);
    if (Object::IsTrue(self->m_TextComponent))
        field::RemoveTextCallbacks(self);
    CanvasRebuildQueue::DequeueRebuild(&self->header);
    if (Object::IsTrue(self->m_CachedInputRenderer))
        VirelEngine::CanvasRenderer::Clear(self->m_CachedInputRenderer);
    if (Object::IsTrue(self->m_Mesh))
        VirelEngine::Object::DestroyImmediate(self->m_Mesh);
    self->m_Mesh = nullptr;
    Selectable::OnDisable(self);
}

void TextEntryField::OnDestroy(TextEntryField* self)
{
    // The label generator holds a native record of its own.
    if (self->m_InputTextCache != nullptr)
        VirelEngine::TextGenerator::Dispose(self->m_InputTextCache);
    self->m_InputTextCache = nullptr;
}

void TextEntryField::RebuildLabel(TextEntryField* self)
{
    Text* graphic = self->m_TextComponent;
    // The flag also guards against re-entry: a call that arrives while a label is being built,
    // such as from a font callback, returns here.
    if (!Object::IsTrue(graphic) || !Object::IsTrue(Text::GetFont(graphic)) || self->m_PreventFontCallback)
        return;
    self->m_PreventFontCallback = true;
    const std::u16string text = CharactersOf(self->m_Text);
    const std::u16string composition = CharactersOf(field::CompositionString());
    std::u16string full = text;
    // The composition is put in at the caret for display only and m_Text stays as it is. Text "ab"
    // with the caret at 1 and composition "x" is shown as "axb".
    if (!composition.empty())
    {
        const size_t at = size_t(field::Clamp(self, self->m_CaretPosition));
        full = text.substr(0, at) + composition + text.substr(at);
    }
    // The mask has one character for each unit of the real text, so caret indices and the visible
    // range fit both strings.
    std::u16string shown =
        self->m_InputType == kInputPassword ? std::u16string(full.size(), char16_t(self->m_AsteriskChar)) : full;
    const bool empty = full.empty();
    if (Object::IsTrue(self->m_Placeholder))
        VirelEngine::Behaviour::SetEnabled(self->m_Placeholder, empty);
    if (!self->m_AllowInput)
    {
        self->m_DrawStart = 0;
        self->m_DrawEnd = int32_t(text.size());
    }
    if (!empty)
    {
        const VirelEngine::Rect rect =
            VirelEngine::RectTransformMembers::GetRect(CanvasVisual::GetCachedRectTransform(graphic));
        VirelEngine::TextGenerationSettings settings =
            Text::BuildGenerationSettings(graphic, VirelEngine::Vector2(rect.m_Width, rect.m_Height));
        // The generator has to lay out text beyond the rectangle as well, since ScrollToCaret
        // measures characters and lines that are not visible yet.
        settings.generateOutsideExtents = true;
        if (self->m_InputTextCache == nullptr)
            self->m_InputTextCache = field::NewGenerator();
        VirelEngine::TextGenerator::PopulateOrLog(self->m_InputTextCache, StringOf(shown), settings,
                                                  VirelEngine::Component::GetGameObject(self));
        // Needs the layout just generated, and sets the range the label is cut to next. A range of
        // 3 to 8 in "hello world" shows "lo wo".
        ScrollToCaret(self, GetSelectionFocus(self));
        const size_t start = size_t(std::clamp(self->m_DrawStart, 0, int32_t(shown.size())));
        // The end is held at or after the start, so the length given to substr cannot wrap around
        // below zero.
        const size_t end = std::max(start, size_t(std::clamp(self->m_DrawEnd, 0, int32_t(shown.size()))));
        shown = shown.substr(start, end - start);
        ShowCaretNow(self);
    }
    Text::SetText(graphic, StringOf(shown));
    QueueCaretRebuild(self);
    self->m_PreventFontCallback = false;
}

// Moves m_DrawStart and m_DrawEnd as little as needed to keep the caret inside the rectangle, by
// whole lines in a multi-line field and by characters otherwise. With no lines generated the range
// stays as it was.
void TextEntryField::ScrollToCaret(TextEntryField* self, int32_t caret)
{
    const field::Layout layout = field::LayoutOf(self->m_InputTextCache);
    if (layout.lines.empty())
        return;
    const VirelEngine::Rect extents = VirelEngine::TextGenerator::GetRectExtents(self->m_InputTextCache);
    const auto& l = layout.lines;
    const int32_t count = int32_t(l.size());
    if (IsMultiLine(self))
    {
        // Y falls from line to line, so a line's bottom is its top minus its height. The last line
        // gets its leading back, because no line follows that would need the gap.
        const auto bottom = [&](int32_t j)
        { return l[size_t(j)].topY - float(l[size_t(j)].height) + (j == count - 1 ? l[size_t(j)].leading : 0.0f); };
        const int32_t line = layout.LineOfCharacter(caret);
        if (caret > self->m_DrawEnd)
        {
            self->m_DrawEnd = layout.LineEndIndex(line);
            const float b = bottom(line);
            int32_t s = line;
            while (s > 0 && l[size_t(s - 1)].topY - b <= extents.m_Height)
                --s;
            self->m_DrawStart = layout.LineStartIndex(s);
            return;
        }
        if (caret < self->m_DrawStart)
            self->m_DrawStart = layout.LineStartIndex(line);
        int32_t s = layout.LineOfCharacter(self->m_DrawStart);
        int32_t e = s;
        const float t = l[size_t(s)].topY;
        float b = bottom(e);
        // From the first shown line, lines are added downward until the next one would pass the
        // rectangle's height.
        while (e < count - 1)
        {
            b = bottom(e + 1);
            if (t - b > extents.m_Height)
                break;
            ++e;
        }
        self->m_DrawEnd = layout.LineEndIndex(e);
        // Fills room left over at the bottom, for example after a deletion, with lines from above.
        // If the loop before stopped at a line that did not fit, b is that line's bottom and
        // nothing is added here.
        while (s > 0 && l[size_t(s - 1)].topY - b <= extents.m_Height)
            --s;
        self->m_DrawStart = layout.LineStartIndex(s);
        return;
    }
    const int32_t visible = layout.VisibleCount();
    const auto width = [&](int32_t k) { return layout.characters[size_t(k)].width; };
    // A deletion can leave the old end beyond the text, so it is pulled back before any width is
    // read.
    if (self->m_DrawEnd > visible)
        self->m_DrawEnd = visible;
    float sum = 0.0f;
    if (caret > self->m_DrawEnd || (caret == self->m_DrawEnd && self->m_DrawStart > 0))
    {
        // The range is made to end at the caret and is measured backward from there. With
        // characters 10 wide, a width of 35 and the caret at 8, characters 7, 6 and 5 fit and the
        // range starts at 5.
        self->m_DrawEnd = std::min(caret, visible);
        int32_t k = self->m_DrawEnd - 1;
        for (; k >= 0; --k)
        {
            if (sum + width(k) > extents.m_Width)
                break;
            sum += width(k);
        }
        // k stopped on the character that did not fit, or at -1 when all of them did, so the range
        // starts one after it.
        self->m_DrawStart = k + 1;
    }
    else
    {
        if (caret < self->m_DrawStart)
            self->m_DrawStart = caret;
        // The end is reset to the start while sum is still 0, so the loop below measures the whole
        // range again from the left.
        self->m_DrawEnd = self->m_DrawStart;
    }
    // Fills the remaining width to the right. After the backward walk, sum already holds the
    // characters before the end.
    while (self->m_DrawEnd < visible)
    {
        sum += width(self->m_DrawEnd);
        if (sum > extents.m_Width)
            break;
        ++self->m_DrawEnd;
    }
}

void TextEntryField::ShowCaretNow(TextEntryField* self)
{
    if (!self->m_AllowInput)
        return;
    // The caret shows at once and its blink time restarts, so it does not vanish right after a key
    // or a move.
    self->m_CaretVisible = true;
    self->m_BlinkStartTime = VirelEngine::Time::GetUnscaledTime();
    EnsureCaretBlinking(self);
}

void TextEntryField::EnsureCaretBlinking(TextEntryField* self)
{
    if (!self->m_AllowInput)
        return;
    // A rate of 0 or less means a steady caret. Otherwise a blink loop is started only when none
    // is remembered, which is why OnDisable has to forget the old one.
    if (self->m_CaretBlinkRate > 0.0f)
    {
        if (self->m_BlinkCoroutine == nullptr)
            self->m_BlinkCoroutine = field::StartBlinking(self);
    }
    else
        self->m_CaretVisible = true;
}

namespace field
{
int32_t Layout::LineOfCharacter(int32_t index) const
{
    const int32_t count = int32_t(lines.size());
    for (int32_t i = 0; i + 1 < count; ++i)
        if (lines[size_t(i + 1)].firstCharIndex > index)
            return i;
    return count - 1;
}

int32_t Layout::LineStartIndex(int32_t line) const
{
    if (lines.empty())
        return 0;
    return lines[size_t(std::clamp(line, 0, int32_t(lines.size()) - 1))].firstCharIndex;
}

int32_t Layout::LineEndIndex(int32_t line) const
{
    line = std::max(line, 0);
    if (line + 1 < int32_t(lines.size()))
        return lines[size_t(line + 1)].firstCharIndex - 1;
    return VisibleCount();
}

// The entries are copied, so a layout keeps its values when the generator is filled again. A list
// the generator does not have leaves its part empty.
Layout LayoutOf(VirelEngine::TextGenerator* generator)
{
    Layout layout;
    if (generator == nullptr)
        return layout;
    using VirelEngine::Events::ManagedList;
    if (auto* lines = reinterpret_cast<ManagedList*>(VirelEngine::TextGenerator::GetLineList(generator)))
        for (int32_t i = 0; i < lines->size; ++i)
            layout.lines.push_back(managed::ValueAt<VirelEngine::UILineInfo>(lines, i));
    if (auto* characters = reinterpret_cast<ManagedList*>(VirelEngine::TextGenerator::GetCharacterList(generator)))
        for (int32_t i = 0; i < characters->size; ++i)
            layout.characters.push_back(managed::ValueAt<VirelEngine::UICharInfo>(characters, i));
    return layout;
}

// The caller owns the generator; the one kept in m_InputTextCache is disposed of in OnDestroy. The
// result is null when the object could not be created.
VirelEngine::TextGenerator* NewGenerator()
{
    auto* generator =
        reinterpret_cast<VirelEngine::TextGenerator*>(ozmirt_object_new(VirelEngine::TextGenerator::s_Class));
    if (generator != nullptr)
        VirelEngine::TextGenerator::Construct(generator);
    return generator;
}
} // namespace field
} // namespace VirelEngineUI
