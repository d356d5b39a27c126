#pragma once
// VirelEngine.UI.Dropdown ("UI/Dropdown" 35, needs a rect transform): a selectable that shows the
// chosen option in a caption (a text and an optional image) and, clicked or submitted, opens a
// list of every option copied from a designer-made template; a cancel closes it.
//
// Options: DropdownOption (a label and an icon, either may be none) in a DropdownOptionList
// stored inline with the control. Adding or removing options never moves selectedIndex: the
// caption clamps it for display only, and the next assignment clamps what is stored. While the
// engine plays, assigning the index it has, or any index with no options, does nothing;
// otherwise the clamped index is stored, the caption refreshed and valueChanged (one int)
// raised. With no options the caption shows an empty label and hides its icon.
//
// The list: the template (an inactive object below the control holding a content area with one
// row toggle, its label and icon among the toggle's descendants) is checked once, before the
// first opening; a fault is logged with the template as context and the list does not open, the
// template left inactive. Opening copies the template next to it, makes one row per option
// (named after its index and label, the selected one on and selected, explicit navigation
// between neighbours), sizes the content to the rows and shrinks the list to fit a few, mirrors
// the list on an axis where it would leave the canvas (above instead of below, or leftwards),
// fades it in over 0.15 s of unscaled time and lays an invisible blocker over the whole canvas
// just below it, so a click anywhere else closes the list without a change. Choosing a row
// assigns its index and closes the list. Closing fades the list out and destroys the blocker at
// once and the list and rows 0.15 s of real time later; while it fades, opening does nothing. A
// dropdown that is not active when its list closes destroys the list and rows at once, since no
// coroutine would run to do it later and the list would keep it from opening again. A dropdown
// destroyed while its list is open takes the blocker and the list with it, so no invisible
// blocker is left over the canvas swallowing every click.
//
// The six object builders (blocker, list, row and their removals) are virtual, so a subclass may
// make and destroy them its own way. DropdownRow is the behaviour on each row toggle: a pointer
// entering selects its row, a cancel closes the dropdown above it.
//
// Main thread only, under a managed-call boundary.

#include "Managed/VirelEngine.UI/Controls/Selectable.h"
#include "Managed/VirelEngine.UI/TweenPlayer.h"

namespace VirelEngine
{
struct Canvas;
struct GameObject;
struct RectTransform;
struct Sprite;
namespace Events
{
struct ArgumentEvent;
struct ManagedList;
} // namespace Events
} // namespace VirelEngine

namespace VirelEngineUI
{
struct Image;
struct Text;
struct Toggle;

struct DropdownOption
{
    OzmirtObject header;
    OzmirtString* m_Label;
    VirelEngine::Sprite* m_Icon;

    static inline OzmirtClass* s_Class = nullptr;
    static DropdownOption* New(OzmirtString* label, VirelEngine::Sprite* icon);
};

struct DropdownOptionList
{
    OzmirtObject header;
    VirelEngine::Events::ManagedList* m_Entries; // List<DropdownOption>

    static inline OzmirtClass* s_Class = nullptr;
    static void Construct(DropdownOptionList* self);
    static DropdownOptionList* New();
};

struct DropdownRow : VirelEngine::MonoBehaviour
{
    Text* m_Label;
    Image* m_Icon;
    VirelEngine::RectTransform* m_RowRect;
    Toggle* m_RowToggle;

    static inline OzmirtClass* s_Class = nullptr;
    static void OnPointerEnter(DropdownRow* self, PointerEventRecord* record);
    static void OnCancel(DropdownRow* self, UIEventRecord* record);
};

struct Dropdown : Selectable
{
    VirelEngine::RectTransform* m_ListTemplate;
    Text* m_CaptionLabel;
    Image* m_CaptionIcon;
    Text* m_RowLabel;
    Image* m_RowIcon;
    int32_t m_SelectedIndex;
    DropdownOptionList* m_OptionList;
    VirelEngine::Events::ArgumentEvent* m_ValueChanged;
    VirelEngine::GameObject* m_OpenList;
    VirelEngine::GameObject* m_Blocker;
    VirelEngine::Events::ManagedList* m_Rows; // List<DropdownRow>
    FloatTweenPlayer* m_AlphaPlayer;
    bool m_TemplateValid;

    static inline OzmirtClass* s_Class = nullptr;
    static inline OzmirtClass* s_EventClass = nullptr;
    static constexpr float kFadeSeconds = 0.15f;
    static constexpr int32_t kListSortingOrder = 30000;

    static void Construct(Dropdown* self);
    // The option shown when there are none.
    static DropdownOption* EmptyOption();

    static int32_t GetSelectedIndex(Dropdown* self);
    static void SetSelectedIndex(Dropdown* self, int32_t index);
    static VirelEngine::Events::ManagedList* GetOptions(Dropdown* self);
    static void SetOptions(Dropdown* self, VirelEngine::Events::ManagedList* options);
    static void SetListTemplate(Dropdown* self, VirelEngine::RectTransform* rect);
    static void SetCaptionLabel(Dropdown* self, Text* text);
    static void SetCaptionIcon(Dropdown* self, Image* image);
    static void SetRowLabel(Dropdown* self, Text* text);
    static void SetRowIcon(Dropdown* self, Image* image);
    static void RefreshCaption(Dropdown* self);
    static void AppendOptions(Dropdown* self, VirelEngine::Events::ManagedList* options);
    static void AppendLabels(Dropdown* self, VirelEngine::Events::ManagedList* labels);
    static void AppendIcons(Dropdown* self, VirelEngine::Events::ManagedList* icons);
    static void RemoveAllOptions(Dropdown* self);

    static void PrepareTemplate(Dropdown* self);
    static void OpenList(Dropdown* self);
    static void CloseList(Dropdown* self);
    static DropdownRow* AddRow(Dropdown* self, DropdownOption* option, DropdownRow* rowTemplate,
                               VirelEngine::Events::ManagedList* rows);
    static void OnRowChosen(Dropdown* self, Toggle* toggle);
    static void FadeList(Dropdown* self, float duration, float target);
    static void FadeList(Dropdown* self, float duration, float start, float target);
    static void SetListAlpha(Dropdown* self, float alpha);
    // The rows and the list destroyed now, as the closing coroutine does at its end.
    static void DestroyListNow(Dropdown* self);

    // The virtual builders; the dropdown calls them through the override of its class.
    static VirelEngine::GameObject* BuildBlocker(Dropdown* self, VirelEngine::Canvas* canvas);
    static void RemoveBlocker(Dropdown* self, VirelEngine::GameObject* blocker);
    static VirelEngine::GameObject* BuildListObject(Dropdown* self, VirelEngine::GameObject* templateObject);
    static void RemoveListObject(Dropdown* self, VirelEngine::GameObject* list);
    static DropdownRow* BuildRow(Dropdown* self, DropdownRow* rowTemplate);
    static void RemoveRow(Dropdown* self, DropdownRow* row);

    static void OnPointerClick(Dropdown* self, PointerEventRecord* record);
    static void OnSubmit(Dropdown* self, UIEventRecord* record);
    static void OnCancel(Dropdown* self, UIEventRecord* record);
    static void Awake(Dropdown* self);
    static void OnDestroy(Dropdown* self);
};

void DeclareDropdown(OzmirtImage* image);
} // namespace VirelEngineUI
