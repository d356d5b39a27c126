#pragma once
// VirelEngine.UI.TextEntryField ("UI/Input Field" 31): the editable one- or multi-line text
// control. It shows its text through a Text graphic the designer names (and a placeholder
// graphic while the text is empty), and reports changes through two string events (the text
// changed, the edit ended) and an optional per-character validator.
//
// Configuration: a content kind is a preset of line mode, input kind, touch keyboard type and
// character rule; setting one of those four by hand turns the kind into Custom. The character
// limit (0 = none) caps the text everywhere: the text setter, typing and the keyboard's text.
// The text setter drops NUL characters (and, for a one-line field, line feeds and carriage
// returns), runs the rule or validator over every character when either is set, cuts to the
// limit, keeps the caret inside the text and raises the changed event once.
//
// A masked field (input kind Password: the Password and Pin kinds, or a Custom kind asking for
// it) holds a secret: its text is never written with the scene; it reads back empty.
//
// Editing: on a platform with a touch-screen keyboard (the player) a tap asks for the edit and
// the next LateUpdate opens the keyboard with the text and the caret at its end; every
// LateUpdate then copies the keyboard's text through the rule and the limit. Done stores the
// text and raises the end-of-edit event once; cancel restores the text from before the edit; a
// new line ends a MultiLineSubmit field. Elsewhere (editsInPlace) the field reads the key
// events of the GUI event queue while it is selected: moves by character, word and line,
// selection, the copy buffer (a copy from a masked field puts the empty text), select-all.
//
// The label handed to the text graphic is the text with the input method's composition string
// at the caret, masked for passwords, and only the part that fits, scrolled to the caret.
//
// Main thread only, under a managed-call boundary.

#include "Managed/VirelEngine.UI/Controls/Selectable.h"

#include <cstdint>
#include <string>

namespace VirelEngine
{
struct CanvasRenderer;
struct RectTransform;
struct TouchScreenKeyboard;
struct TextGenerator;
struct Mesh;
struct Event;
namespace Events
{
struct ArgumentEvent;
}
} // namespace VirelEngine

namespace VirelEngineUI
{
struct Text;

enum EntryContentKind : int32_t
{
    kContentStandard = 0,
    kContentAutocorrected = 1,
    kContentIntegerNumber = 2,
    kContentDecimalNumber = 3,
    kContentAlphanumeric = 4,
    kContentName = 5,
    kContentEmailAddress = 6,
    kContentPassword = 7,
    kContentPin = 8,
    kContentCustom = 9,
};

enum EntryLineMode : int32_t
{
    kLineSingle = 0,
    kLineMultiSubmit = 1,
    kLineMultiNewline = 2,
};

enum EntryInputKind : int32_t
{
    kInputStandard = 0,
    kInputAutoCorrect = 1,
    kInputPassword = 2,
};

enum CharacterRule : int32_t
{
    kRuleNone = 0,
    kRuleInteger = 1,
    kRuleDecimal = 2,
    kRuleAlphanumeric = 3,
    kRuleName = 4,
    kRuleEmailAddress = 5,
};

enum EditOutcome : int32_t
{
    kEditContinue = 0,
    kEditFinish = 1,
};

struct TextEntryField : Selectable
{
    VirelEngine::TouchScreenKeyboard* m_Keyboard;
    Text* m_TextComponent;
    CanvasVisual* m_Placeholder;
    int32_t m_ContentType;
    int32_t m_InputType;
    uint16_t m_AsteriskChar;
    int32_t m_KeyboardType;
    int32_t m_LineType;
    bool m_HideMobileInput;
    int32_t m_CharacterValidation;
    int32_t m_CharacterLimit;
    VirelEngine::Events::ArgumentEvent* m_OnEndEdit;
    VirelEngine::Events::ArgumentEvent* m_OnValueChanged;
    OzmirtObject* m_OnValidateInput; // CharacterValidator
    VirelEngine::Color m_CaretColor;
    bool m_CustomCaretColor;
    VirelEngine::Color m_SelectionColor;
    OzmirtString* m_Text;
    // What the scene stores of the text: filled before each write, empty for a masked field.
    OzmirtString* m_StoredText;
    float m_CaretBlinkRate;
    int32_t m_CaretWidth;
    bool m_ReadOnly;
    int32_t m_CaretPosition;
    int32_t m_CaretSelectPosition;
    VirelEngine::RectTransform* m_CaretRectTrans;
    OzmirtArray* m_CursorVerts;
    VirelEngine::TextGenerator* m_InputTextCache;
    VirelEngine::CanvasRenderer* m_CachedInputRenderer;
    bool m_PreventFontCallback;
    VirelEngine::Mesh* m_Mesh;
    bool m_AllowInput;
    bool m_ShouldActivateNextUpdate;
    bool m_UpdateDrag;
    bool m_DragPositionOutOfBounds;
    bool m_CaretVisible;
    OzmirtObject* m_BlinkCoroutine;
    float m_BlinkStartTime;
    int32_t m_DrawStart;
    int32_t m_DrawEnd;
    OzmirtObject* m_DragCoroutine;
    OzmirtString* m_OriginalText;
    bool m_WasCanceled;
    bool m_HasDoneFocusTransition;
    VirelEngine::Event* m_ProcessingEvent;
    // The three callbacks on the text graphic, made once.
    OzmirtObject* m_CaretRebuildCallback;
    OzmirtObject* m_LabelRebuildCallback;
    OzmirtObject* m_MaterialCallback;

    static OzmirtClass* s_Class;
    static OzmirtClass* s_ValidatorClass;
    // The longest text typing reaches is one more than this.
    static constexpr int32_t kTypingLimit = 16381;

    static void Construct(TextEntryField* self);

    // Configuration.
    static OzmirtString* GetText(TextEntryField* self);
    static void SetText(TextEntryField* self, OzmirtString* text);
    static Text* GetTextComponent(TextEntryField* self);
    static void SetTextComponent(TextEntryField* self, Text* text);
    static void SetContentType(TextEntryField* self, int32_t kind);
    static void SetLineType(TextEntryField* self, int32_t mode);
    static void SetInputType(TextEntryField* self, int32_t kind);
    static void SetKeyboardType(TextEntryField* self, int32_t type);
    static void SetCharacterValidation(TextEntryField* self, int32_t rule);
    static void SetCharacterLimit(TextEntryField* self, int32_t limit);
    static void SetAsteriskChar(TextEntryField* self, uint16_t mask);
    static void SetCaretBlinkRate(TextEntryField* self, float rate);
    static VirelEngine::Color GetCaretColor(TextEntryField* self);
    static bool IsMultiLine(TextEntryField* self);
    static bool KeyboardInputHidden(TextEntryField* self);
    static bool EditsInPlace();
    static int32_t CompositionLength();
    static int32_t GetSelectionAnchor(TextEntryField* self);
    static void SetSelectionAnchor(TextEntryField* self, int32_t index);
    static int32_t GetSelectionFocus(TextEntryField* self);
    static void SetSelectionFocus(TextEntryField* self, int32_t index);
    static void SetCaretIndex(TextEntryField* self, int32_t index);

    static void ApplyContentKind(TextEntryField* self);
    static void ApplyLineWrap(TextEntryField* self);
    static void DemoteToCustom(TextEntryField* self);
    static void RaiseValueChanged(TextEntryField* self);
    static void RaiseEditEnded(TextEntryField* self);
    static void QueueCaretRebuild(TextEntryField* self);

    // Keys, character rules and the copy buffer.
    static int32_t HandleKey(TextEntryField* self, VirelEngine::Event* event);
    static bool IsValidCharacter(TextEntryField* self, uint16_t c);
    static void AppendText(TextEntryField* self, OzmirtString* text);
    static void AppendChar(TextEntryField* self, uint16_t c);
    static void InsertChar(TextEntryField* self, uint16_t c);
    static void DeleteSelection(TextEntryField* self);
    static void DeleteBackward(TextEntryField* self);
    static void DeleteForward(TextEntryField* self);
    static std::u16string SelectedText(TextEntryField* self);
    static void SelectAllText(TextEntryField* self);
    static void MoveCaretToEnd(TextEntryField* self, bool extend);
    static void MoveCaretToStart(TextEntryField* self, bool extend);
    static void MoveLeft(TextEntryField* self, bool shift, bool ctrl);
    static void MoveRight(TextEntryField* self, bool shift, bool ctrl);
    static void MoveUp(TextEntryField* self, bool shift, bool toFirst);
    static void MoveDown(TextEntryField* self, bool shift, bool toLast);
    static uint16_t ApplyCharacterRule(TextEntryField* self, const std::u16string& text, int32_t index, uint16_t c);
    // The validator when set, else the rule when it is not None; the character unchanged otherwise.
    static uint16_t CheckCharacter(TextEntryField* self, const std::u16string& text, int32_t index, uint16_t c);

    // Editing lifecycle and the touch keyboard.
    static void BeginEditing(TextEntryField* self);
    static void EndEditing(TextEntryField* self);
    static void StartEditingNow(TextEntryField* self);
    static void LateUpdate(TextEntryField* self);
    static void OnSelect(TextEntryField* self, UIEventRecord* record);
    static void OnDeselect(TextEntryField* self, UIEventRecord* record);
    static void OnPointerClick(TextEntryField* self, PointerEventRecord* record);
    static void OnPointerDown(TextEntryField* self, PointerEventRecord* record);
    static void OnSubmit(TextEntryField* self, UIEventRecord* record);
    static void OnUpdateSelected(TextEntryField* self, UIEventRecord* record);
    static void ApplyState(TextEntryField* self, int32_t state, bool instant);
    static void OnEnable(TextEntryField* self);
    static void OnDisable(TextEntryField* self);
    static void OnDestroy(TextEntryField* self);

    // The label and the caret.
    static void RebuildLabel(TextEntryField* self);
    static void ScrollToCaret(TextEntryField* self, int32_t caret);
    static void ShowCaretNow(TextEntryField* self);
    static void EnsureCaretBlinking(TextEntryField* self);
};

// The text's UTF-16 characters; empty for null.
std::u16string CharactersOf(OzmirtString* text);
OzmirtString* StringOf(const std::u16string& text);

void DeclareTextEntryField(OzmirtImage* image);
} // namespace VirelEngineUI
