/*
 * Shows the selected option as a caption and, on a click or submit, opens a list of the options
 * built from a copy of a template. OpenList prepares the template, copies it, adds and places the
 * rows, fades the list in and puts a blocker behind it. A row's toggle leads through RowChoice to
 * OnRowChosen, which stores the index and closes the list; the blocker's click and a cancel close
 * it too. Closing fades the list and leaves its destruction to a coroutine. DeclareDropdown has to
 * run first, since these steps call each other through the methods it records.
 */
#include "Managed/VirelEngine.UI/Controls/Dropdown.h"

#include "Kits/ozmirt/OzmirtClassLibrary.h"
#include "Kits/ozmirt/OzmirtDeclare.h"
#include "Managed/VirelEngine.UI/Controls/Button.h"
#include "Managed/VirelEngine.UI/Controls/ControlMembers.h"
#include "Managed/VirelEngine.UI/Controls/FieldChangeHelpers.h"
#include "Managed/VirelEngine.UI/Controls/Toggle.h"
#include "Managed/VirelEngine.UI/CoreGraphics/CanvasVisual.h"
#include "Managed/VirelEngine.UI/CoreGraphics/GraphicHitTester.h"
#include "Managed/VirelEngine.UI/CoreGraphics/Image.h"
#include "Managed/VirelEngine.UI/EventSystem/EventRecords.h"
#include "Managed/VirelEngine.UI/EventSystem/ManagedCalls.h"
#include "Managed/VirelEngine.UI/EventSystem/UIEventDispatch.h"
#include "Managed/VirelEngine.UI/EventSystem/UIEventHub.h"
#include "Managed/VirelEngine.UI/ImagesAndText/Text.h"
#include "Managed/VirelEngine.UI/TweenRecords.h"
#include "Managed/VirelEngine.UI/UIClasses.h"
#include "Managed/VirelEngine/Application.h"
#include "Managed/VirelEngine/CanvasGroup.h"
#include "Managed/VirelEngine/EngineEvent.h"
#include "Managed/VirelEngine/EngineEventTyped.h"
#include "Managed/VirelEngine/GenericAccess.h"
#include "Managed/VirelEngine/ManagedFieldOffset.h"
#include "Managed/VirelEngine/RectTransform.h"
#include "Managed/VirelEngine/ScriptLogging.h"
#include "Managed/VirelEngine/ScriptText.h"
#include "Managed/VirelEngine/Time.h"
#include "Managed/VirelEngine/Transform.h"
#include "Managed/VirelEngine/UIModule.h"

#include <cstddef>
#include <string>

namespace VirelEngineUI
{
namespace
{
using VirelEngine::Canvas;
using VirelEngine::Component;
using VirelEngine::GameObject;
using VirelEngine::Object;
using VirelEngine::RectTransform;
using VirelEngine::RectTransformMembers;
using VirelEngine::Transform;
using VirelEngine::Vector2;
using VirelEngine::Vector3;
using VirelEngine::Events::ManagedList;
using VirelEngine::Events::ManagedListAt;

constexpr uint32_t kSerializable = 0x2000;
constexpr char kListName[] = "Option List";
constexpr char kBlockerName[] = "Option Blocker";
constexpr char kRowPrefix[] = "Option ";
constexpr char kRowSeparator[] = ": ";

// The layout of the class's managed static data. DeclareDropdown gives the runtime its size and
// the offset of the field, so a further member needs its own AddField there.
struct Statics
{
    DropdownOption* emptyOption;
};

Statics& GetStatics()
{
    // The class initializer creates the empty option, so it must have run before the data is read.
    ozmirt::EnsureClassInitialized(Dropdown::s_Class);
    return *static_cast<Statics*>(ozmirt_class_get_static_data(Dropdown::s_Class));
}

// Registered as the class's .cctor. It takes the static data directly, because GetStatics would
// ask for the very initialization that is running here.
void InitializeStatics()
{
    static_cast<Statics*>(ozmirt_class_get_static_data(Dropdown::s_Class))->emptyOption =
        DropdownOption::New(nullptr, nullptr);
}

// The methods found once at declaration: the builders (called through the override of the
// receiver's class), the handlers the list's listeners call and the int event's Raise.
struct Methods
{
    OzmirtMethod* buildBlocker;
    OzmirtMethod* removeBlocker;
    OzmirtMethod* buildListObject;
    OzmirtMethod* removeListObject;
    OzmirtMethod* buildRow;
    OzmirtMethod* removeRow;
    OzmirtMethod* closeList;
    OzmirtMethod* setListAlpha;
    OzmirtMethod* rowChosen;
    OzmirtMethod* raise;
};
Methods s_Methods = {};

// A mathematical clamp as the engine's: below the minimum gives the minimum, else above the
// maximum gives the maximum (so an empty range [0, -1] gives -1 for anything not below 0).
int32_t Clamp(int32_t value, int32_t min, int32_t max)
{
    if (value < min)
        return min;
    return value > max ? max : value;
}

// Null when the option list object is missing and also when it holds no entries list, so callers
// test the result before using it.
ManagedList* Entries(Dropdown* self)
{
    if (!managed::Require(self->m_OptionList))
        return nullptr;
    return self->m_OptionList->m_Entries;
}

int32_t OptionCount(Dropdown* self)
{
    ManagedList* entries = Entries(self);
    return entries != nullptr ? entries->size : 0;
}

// A stored list may hold no option at a place; it shows as the empty option.
DropdownOption* OptionAt(ManagedList* entries, int32_t index)
{
    auto* option = reinterpret_cast<DropdownOption*>(ManagedListAt(entries, index));
    return option != nullptr ? option : Dropdown::EmptyOption();
}

GameObject* ObjectOf(void* component)
{
    return Component::GetGameObject(static_cast<Component*>(component));
}

RectTransform* AsRect(Transform* transform)
{
    return transform != nullptr ? reinterpret_cast<RectTransform*>(VirelEngine::As(
                                      reinterpret_cast<OzmirtObject*>(transform), RectTransform::s_Class))
                                : nullptr;
}

void LogError(const std::string& text, void* context)
{
    VirelEngine::ScriptLog::Error(&ozmirt_string_new(text.c_str())->header, static_cast<Object*>(context));
}

// Whether the transform is the ancestor's or lies below it.
bool AtOrBelow(Transform* transform, Transform* ancestor)
{
    return Object::Equal(transform, ancestor) || Transform::IsChildOf(transform, ancestor);
}

// The listener a row's toggle gets: whatever the new state, the row's toggle is chosen.
struct RowChoice
{
    OzmirtObject header;
    Dropdown* dropdown;
    Toggle* toggle;

    static inline OzmirtClass* s_Class = nullptr;
    // The new state is ignored because a click on the row that is already selected switches its
    // toggle off, and that counts as a choice as well.
    static void Changed(RowChoice* self, bool) { Dropdown::OnRowChosen(self->dropdown, self->toggle); }
};

// The closing coroutine: waits until the real-time clock passes its start plus the delay, then
// destroys the rows and the list.
struct ListDestruction
{
    OzmirtObject header;
    Dropdown* dropdown;
    float delay;
    float end;
    int32_t state; // 0 not started, 1 waiting, -1 finished

    static inline OzmirtClass* s_Class = nullptr;
    // With a delay of 0.15 s and a first call at clock 10.0, end becomes 10.15; a call at 10.10
    // goes on waiting and one at 10.16 destroys the list. The first call returns true whatever the
    // delay, so even a delay of 0 takes a second call.
    static bool MoveNext(ListDestruction* self)
    {
        const float now = VirelEngine::Time::GetRealtimeSinceStartup();
        if (self->state == 0)
        {
            self->end = now + self->delay;
            self->state = 1;
            return true;
        }
        if (self->state != 1)
            return false;
        if (now < self->end)
            return true;
        // Marked finished before the list is destroyed, so a further call returns false at once.
        self->state = -1;
        Dropdown::DestroyListNow(self->dropdown);
        return false;
    }
    static OzmirtObject* GetCurrent(ListDestruction*) { return nullptr; }
    static void Dispose(ListDestruction* self) { self->state = -1; }
};

GameObject* NewObject(const char* name, std::initializer_list<OzmirtClass*> components)
{
    // Each slot receives the managed type object of a component class, the form in which the
    // GameObject constructor takes the components to add.
    OzmirtArray* types = ozmirt_array_new(ozmirt::CorlibClass("System", "Type"), uint32_t(components.size()));
    uint32_t i = 0;
    for (OzmirtClass* klass : components)
        *static_cast<OzmirtObject**>(ozmirt_array_addr(types, sizeof(void*), i++)) =
            ozmirt_class_get_type_object(klass);
    auto* go = reinterpret_cast<GameObject*>(ozmirt_object_new(GameObject::s_Class));
    GameObject::Construct(go, ozmirt_string_new(name), types);
    return go;
}

// Keeps a component the object already carries, so a template that comes with its own canvas, hit
// tester or canvas group does not get a second one.
template <typename T> T* GetOrAdd(GameObject* go)
{
    T* component = VirelEngine::GetComponent<T>(go);
    return Object::IsTrue(component) ? component : VirelEngine::AddComponent<T>(go);
}

// Links two toggles both ways: down and right lead from the previous to the next, up and left lead
// back. The navigation is read, changed and written back as a whole, so links from an earlier call
// survive: for rows A, B and C, linking B with C keeps B's way up to A.
void SetExplicitNeighbours(Selectable* previous, Selectable* next)
{
    Navigation before = Selectable::GetNavigation(previous);
    Navigation after = Selectable::GetNavigation(next);
    before.m_Mode = kNavigationExplicit;
    after.m_Mode = kNavigationExplicit;
    before.m_SelectOnDown = next;
    before.m_SelectOnRight = next;
    after.m_SelectOnUp = previous;
    after.m_SelectOnLeft = previous;
    Selectable::SetNavigation(previous, before);
    Selectable::SetNavigation(next, after);
}

// A list leaving the canvas on an axis is mirrored on that axis, typically opening above the
// dropdown instead of below it.
void KeepInsideCanvas(RectTransform* listRect, Canvas* canvas)
{
    OzmirtArray* corners = ozmirt_array_new(Vector3::s_Class, 4);
    if (corners == nullptr)
        return;
    // The corners come in world space and are brought into the canvas's own space below, where
    // they can be compared with its rect whatever the canvas's scale or position.
    RectTransformMembers::GetCornersInWorldSpace(listRect, corners);
    RectTransform* canvasRect = VirelEngine::GetComponent<RectTransform>(canvas);
    if (!Object::IsTrue(canvasRect))
        return;
    const VirelEngine::Rect bounds = RectTransformMembers::GetRect(canvasRect);
    const float min[2] = {bounds.m_XMin, bounds.m_YMin};
    const float max[2] = {bounds.m_XMin + bounds.m_Width, bounds.m_YMin + bounds.m_Height};
    Vector3 local[4];
    for (uint32_t i = 0; i < 4; ++i)
    {
        const Vector3 world = *static_cast<Vector3*>(ozmirt_array_addr(corners, sizeof(Vector3), i));
        local[i] = Transform::InverseTransformPoint(canvasRect, world.x, world.y, world.z);
    }
    // Each axis is judged by itself, and a corner exactly on the edge counts as inside. On a
    // canvas reaching from -300 to 300 in y, a list whose lower corners lie at -340 is mirrored on
    // axis 1, while axis 0 stays as it is if its corners fit.
    for (int32_t axis = 0; axis < 2; ++axis)
    {
        bool outside = false;
        for (const Vector3& corner : local)
        {
            const float along = axis == 0 ? corner.x : corner.y;
            outside = outside || along < min[axis] || along > max[axis];
        }
        if (outside)
            VirelEngine::RectTransformUtility::MirrorLayoutOnAxis(listRect, axis, false, false);
    }
}

// Accessors made from a member pointer, for properties that only read or store a field. The
// setters that have to refresh the caption are written out as methods instead.
template <typename T, T Dropdown::*F> T Get(Dropdown* self)
{
    return self->*F;
}
template <typename T, T Dropdown::*F> void Set(Dropdown* self, T value)
{
    self->*F = value;
}
template <typename T, T DropdownRow::*F> T GetRow(DropdownRow* self)
{
    return self->*F;
}
template <typename T, T DropdownRow::*F> void SetRow(DropdownRow* self, T value)
{
    self->*F = value;
}
template <typename T, T DropdownOption::*F> T GetOption(DropdownOption* self)
{
    return self->*F;
}
template <typename T, T DropdownOption::*F> void SetOption(DropdownOption* self, T value)
{
    self->*F = value;
}
} // namespace

// Fills both fields itself, so no managed constructor has to run. Either argument may be null: a
// label without an icon and an icon without a label are both in use below.
DropdownOption* DropdownOption::New(OzmirtString* label, VirelEngine::Sprite* icon)
{
    auto* option = reinterpret_cast<DropdownOption*>(ozmirt_object_new(s_Class));
    if (option == nullptr)
        return nullptr;
    option->m_Label = label;
    option->m_Icon = icon;
    return option;
}

// The entries start as an empty list rather than null, so options can be appended to a new
// dropdown straight away.
void DropdownOptionList::Construct(DropdownOptionList* self)
{
    self->m_Entries =
        VirelEngine::Events::NewManagedList(VirelEngine::Events::ManagedListClassOf(DropdownOption::s_Class));
}

DropdownOptionList* DropdownOptionList::New()
{
    auto* list = reinterpret_cast<DropdownOptionList*>(ozmirt_object_new(s_Class));
    if (list != nullptr)
        Construct(list);
    return list;
}

// Selects the row under the pointer, so that pointer and move input work on the same row. The
// selection is made with the hub's own record, not with the pointer's.
void DropdownRow::OnPointerEnter(DropdownRow* self, PointerEventRecord*)
{
    UIEventHub* hub = UIEventHub::GetCurrent();
    if (managed::Require(hub))
        UIEventHub::SetSelected(hub, ObjectOf(self), UIEventHub::HubRecord(hub));
}

// Finds its dropdown by walking up from the row, as the list is placed beside the template. With
// no dropdown above the row nothing happens.
void DropdownRow::OnCancel(DropdownRow* self, UIEventRecord*)
{
    Dropdown* dropdown = VirelEngine::GetComponentInParent<Dropdown>(self);
    if (Object::IsTrue(dropdown))
        Dropdown::CloseList(dropdown);
}

// The own fields are filled first and the base constructor runs last, the order C# gives to field
// initializers. The alpha player stays null until Awake, and FadeList does nothing before then.
void Dropdown::Construct(Dropdown* self)
{
    self->m_ListTemplate = nullptr;
    self->m_CaptionLabel = nullptr;
    self->m_CaptionIcon = nullptr;
    self->m_RowLabel = nullptr;
    self->m_RowIcon = nullptr;
    self->m_SelectedIndex = 0;
    self->m_OptionList = DropdownOptionList::New();
    self->m_ValueChanged = controls::NewArgumentEvent(s_EventClass);
    self->m_OpenList = nullptr;
    self->m_Blocker = nullptr;
    self->m_Rows = VirelEngine::Events::NewManagedList(VirelEngine::Events::ManagedListClassOf(DropdownRow::s_Class));
    self->m_AlphaPlayer = nullptr;
    self->m_TemplateValid = false;
    Selectable::Construct(self);
}

DropdownOption* Dropdown::EmptyOption()
{
    return GetStatics().emptyOption;
}

int32_t Dropdown::GetSelectedIndex(Dropdown* self)
{
    return self->m_SelectedIndex;
}

// Stores the index clamped to the options: with 3 options, 7 becomes 2 and -4 becomes 0. While
// playing, an unchanged index or an empty option list returns early without an event; outside play
// the caption is refreshed and the event raised regardless, and with no options an index of 0 is
// stored as -1.
void Dropdown::SetSelectedIndex(Dropdown* self, int32_t index)
{
    if (!managed::Require(self->m_OptionList))
        return;
    const int32_t count = OptionCount(self);
    if (VirelEngine::Application::GetIsPlaying() && (index == self->m_SelectedIndex || count == 0))
        return;
    self->m_SelectedIndex = Clamp(index, 0, count - 1);
    // The index and the caption are up to date before the event is raised, so listeners see the
    // new state.
    RefreshCaption(self);
    // The event gets the address of a local copy, so a listener that sets another index does not
    // alter the value being reported.
    int32_t stored = self->m_SelectedIndex;
    controls::Report(self, "Dropdown.value", s_Methods.raise, self->m_ValueChanged, &stored);
}

ManagedList* Dropdown::GetOptions(Dropdown* self)
{
    return Entries(self);
}

void Dropdown::SetOptions(Dropdown* self, ManagedList* options)
{
    if (!managed::Require(self->m_OptionList))
        return;
    // The caller's list is taken over, not copied. Later changes made directly to it reach the
    // caption only with the next RefreshCaption. The selected index is left as it is.
    self->m_OptionList->m_Entries = options;
    RefreshCaption(self);
}

void Dropdown::SetListTemplate(Dropdown* self, RectTransform* rect)
{
    self->m_ListTemplate = rect;
    RefreshCaption(self);
}
void Dropdown::SetCaptionLabel(Dropdown* self, Text* text)
{
    self->m_CaptionLabel = text;
    RefreshCaption(self);
}
void Dropdown::SetCaptionIcon(Dropdown* self, Image* image)
{
    self->m_CaptionIcon = image;
    RefreshCaption(self);
}
void Dropdown::SetRowLabel(Dropdown* self, Text* text)
{
    self->m_RowLabel = text;
    RefreshCaption(self);
}
void Dropdown::SetRowIcon(Dropdown* self, Image* image)
{
    self->m_RowIcon = image;
    RefreshCaption(self);
}

// Clamps for display only: with 2 options and a stored index of 5 the caption shows option 1,
// while m_SelectedIndex stays 5. With no options it shows the empty option, which clears the label
// and switches the icon off.
void Dropdown::RefreshCaption(Dropdown* self)
{
    ManagedList* entries = Entries(self);
    if (entries == nullptr)
        return;
    DropdownOption* shown = EmptyOption();
    if (entries->size > 0)
        shown = OptionAt(entries, Clamp(self->m_SelectedIndex, 0, entries->size - 1));
    if (!managed::Require(shown))
        return;
    // An option may have no label; the caption then gets an empty string in place of null.
    if (Object::IsTrue(self->m_CaptionLabel))
        Text::SetText(self->m_CaptionLabel, shown->m_Label != nullptr ? shown->m_Label : ozmirt_string_new(""));
    if (Object::IsTrue(self->m_CaptionIcon))
    {
        Image::SetSprite(self->m_CaptionIcon, shown->m_Icon);
        // The image component is enabled only with a sprite, so an option without an icon leaves
        // no blank picture in the caption.
        VirelEngine::Behaviour::SetEnabled(self->m_CaptionIcon, Object::IsTrue(Image::GetSprite(self->m_CaptionIcon)));
    }
}

// Adds the given option objects themselves, not copies, and refreshes the caption once at the end.
void Dropdown::AppendOptions(Dropdown* self, ManagedList* options)
{
    ManagedList* entries = Entries(self);
    if (entries == nullptr || !managed::Require(options))
        return;
    // The count is taken before the loop, so appending a list to itself ends: 3 entries become 6.
    for (int32_t i = 0, count = options->size; i < count; ++i)
        VirelEngine::Events::ManagedListAppend(entries, ManagedListAt(options, i));
    RefreshCaption(self);
}

// Wraps each label in a new option without an icon, in the given order. Managed code sees this as
// the AppendOptions overload for a list of strings.
void Dropdown::AppendLabels(Dropdown* self, ManagedList* labels)
{
    ManagedList* entries = Entries(self);
    if (entries == nullptr || !managed::Require(labels))
        return;
    for (int32_t i = 0, count = labels->size; i < count; ++i)
        VirelEngine::Events::ManagedListAppend(
            entries, &DropdownOption::New(reinterpret_cast<OzmirtString*>(ManagedListAt(labels, i)), nullptr)->header);
    RefreshCaption(self);
}

// The counterpart for sprites: each becomes an option without a label, so the caption shows just
// the icon.
void Dropdown::AppendIcons(Dropdown* self, ManagedList* icons)
{
    ManagedList* entries = Entries(self);
    if (entries == nullptr || !managed::Require(icons))
        return;
    for (int32_t i = 0, count = icons->size; i < count; ++i)
        VirelEngine::Events::ManagedListAppend(
            entries,
            &DropdownOption::New(nullptr, reinterpret_cast<VirelEngine::Sprite*>(ManagedListAt(icons, i)))->header);
    RefreshCaption(self);
}

// Empties the entries list in place, so other holders of the same list see it empty as well. The
// selected index is kept, and the caption falls back to the empty option.
void Dropdown::RemoveAllOptions(Dropdown* self)
{
    ManagedList* entries = Entries(self);
    if (entries == nullptr)
        return;
    VirelEngine::Events::ManagedListClear(entries);
    RefreshCaption(self);
}

// Checks the list template and fits it out for copying. The row component, canvas, hit tester and
// canvas group are put on the template itself, so that later copies bring them along.
// m_TemplateValid is cleared first and set at the very end, so each early return leaves it false
// and OpenList gives up.
void Dropdown::PrepareTemplate(Dropdown* self)
{
    self->m_TemplateValid = false;
    if (!Object::IsTrue(self->m_ListTemplate))
    {
        LogError("The dropdown has no list template; assign one to open its list.", self);
        return;
    }
    RectTransform* templateRect = self->m_ListTemplate;
    GameObject* templateObject = ObjectOf(templateRect);
    Transform* own = Component::GetTransform(self);
    // A template holding the dropdown itself would be copied with it, and switching it off would
    // switch the dropdown off too.
    if (AtOrBelow(own, templateRect))
    {
        LogError("The dropdown's list template holds the dropdown itself; it must be a separate object.", templateRect);
        return;
    }
    // Active for the search below; both the fault path and the end of the method switch it off
    // again.
    GameObject::SetActive(templateObject, true);
    Toggle* toggle = VirelEngine::GetComponentInChildren<Toggle>(templateObject);
    Transform* toggleTransform = Object::IsTrue(toggle) ? Component::GetTransform(toggle) : nullptr;
    // The first failing check names the fault. The toggle may not sit on the template's root,
    // because OpenList takes the toggle's parent as the content that holds the rows and sets its
    // height, which also needs a rect transform. The label and icon have to lie within the row so
    // that they are copied with it.
    const char* fault = nullptr;
    if (toggleTransform == nullptr || Object::Equal(toggleTransform, templateRect))
        fault = "The dropdown's list template needs a row toggle on an object below the template.";
    else if (!Object::IsTrue(AsRect(Transform::GetParent(toggleTransform))))
        fault = "The row toggle of the dropdown's list template needs a parent with a rect transform.";
    else if (Object::IsTrue(self->m_RowLabel) && !AtOrBelow(Component::GetTransform(self->m_RowLabel), toggleTransform))
        fault = "The dropdown's row label must be on the row toggle's object or below it.";
    else if (Object::IsTrue(self->m_RowIcon) && !AtOrBelow(Component::GetTransform(self->m_RowIcon), toggleTransform))
        fault = "The dropdown's row icon must be on the row toggle's object or below it.";
    if (fault != nullptr)
    {
        LogError(fault, templateRect);
        GameObject::SetActive(templateObject, false);
        return;
    }
    // The row component remembers the parts of a row. OpenList and AddRow read them from the
    // copied component instead of searching each copy.
    auto* row = VirelEngine::AddComponent<DropdownRow>(ObjectOf(toggle));
    if (row != nullptr)
    {
        row->m_Label = self->m_RowLabel;
        row->m_Icon = self->m_RowIcon;
        row->m_RowToggle = toggle;
        row->m_RowRect = AsRect(toggleTransform);
    }
    Canvas* canvas = GetOrAdd<Canvas>(templateObject);
    if (Object::IsTrue(canvas))
    {
        // With its own sorting the list is drawn at kListSortingOrder whatever its place in the
        // hierarchy. BuildBlocker later reads this order and goes one below it.
        Canvas::SetOverrideSorting(canvas, true);
        Canvas::SetSortingOrder(canvas, kListSortingOrder);
    }
    // A canvas of its own needs its own hit tester to receive the pointer, and the canvas group
    // carries the alpha that FadeList animates.
    GetOrAdd<GraphicHitTester>(templateObject);
    GetOrAdd<VirelEngine::CanvasGroup>(templateObject);
    GameObject::SetActive(templateObject, false);
    self->m_TemplateValid = row != nullptr;
}

// Builds and shows the list. The sequence matters: the rows must exist before the content can be
// sized, the sizes must be final before the list is checked against the canvas, and m_OpenList
// must be set before the fade and the blocker, which both look it up.
void Dropdown::OpenList(Dropdown* self)
{
    // m_OpenList stays set until the closing coroutine has destroyed the list, so a click during
    // the fade-out opens no second one.
    if (!UIComponentBase::CallIsActive(self) || !Selectable::CallCanInteract(self) || Object::IsTrue(self->m_OpenList))
        return;
    if (!self->m_TemplateValid)
    {
        // Done on the first opening and tried again on later ones as long as the template has not
        // passed its checks.
        PrepareTemplate(self);
        if (!self->m_TemplateValid)
            return;
    }
    Canvas* canvas = VirelEngine::GetComponentInParent<Canvas>(self);
    if (!Object::IsTrue(canvas) || !Object::IsTrue(self->m_ListTemplate))
        return;
    GameObject* templateObject = ObjectOf(self->m_ListTemplate);
    // The template is on only while it is being copied and measured; each exit from here on
    // switches it off again.
    GameObject::SetActive(templateObject, true);
    GameObject* list = managed::CallAs<GameObject>(s_Methods.buildListObject, self, {templateObject});
    if (!Object::IsTrue(list))
    {
        GameObject::SetActive(templateObject, false);
        return;
    }
    self->m_OpenList = list;
    Object::SetName(list, ozmirt_string_new(kListName));
    GameObject::SetActive(list, true);
    RectTransform* listRect = VirelEngine::GetComponent<RectTransform>(list);
    // Passing false keeps the copy's local placement, so under the template's own parent the list
    // appears where the template lies.
    Transform::SetParent(listRect, Transform::GetParent(Component::GetTransform(self->m_ListTemplate)), false);

    DropdownRow* rowTemplate = VirelEngine::GetComponentInChildren<DropdownRow>(list);
    // The parent of the copied row is the content, the rect that will hold the rows.
    RectTransform* content = Object::IsTrue(rowTemplate) && Object::IsTrue(rowTemplate->m_RowRect)
                                 ? AsRect(Transform::GetParent(rowTemplate->m_RowRect))
                                 : nullptr;
    if (!Object::IsTrue(content))
    {
        // The copy lost what the template held: drop it rather than show a list without rows.
        LogError("The copy of the dropdown's list template has no row; the list is not opened.", self);
        DestroyListNow(self);
        GameObject::SetActive(templateObject, false);
        return;
    }
    GameObject::SetActive(ObjectOf(rowTemplate), true);

    RectTransform* rowRect = rowTemplate->m_RowRect;
    const VirelEngine::Rect c = RectTransformMembers::GetRect(content);
    const VirelEngine::Rect r = RectTransformMembers::GetRect(rowRect);
    const Vector3 p = Transform::GetLocalPosition(rowRect);
    // How far the template row stands from the content's lower and upper edges. For a content from
    // -14 to 14 and a row from -10 to 10 at local y 0, bottomInset is (-10 + 14) + 0 = 4 and
    // topInset is (10 - 14) + 0 = -4; a row inside the content thus gives a negative top inset.
    const float bottomInset = (r.m_YMin - c.m_YMin) + p.y;
    const float topInset = ((r.m_YMin + r.m_Height) - (c.m_YMin + c.m_Height)) + p.y;
    const float rowHeight = r.m_Height;

    VirelEngine::Events::ManagedListClear(self->m_Rows);
    ManagedList* entries = Entries(self);
    Toggle* previous = nullptr;
    for (int32_t i = 0; entries != nullptr && i < entries->size; ++i)
    {
        DropdownRow* row = AddRow(self, OptionAt(entries, i), rowTemplate, self->m_Rows);
        if (!Object::IsTrue(row))
            continue;
        Toggle* toggle = row->m_RowToggle;
        if (!Object::IsTrue(toggle))
            continue;
        // Set before the listener is attached below; otherwise marking the selected row would
        // count as a choice and close the list at once.
        Toggle::SetIsOn(toggle, i == self->m_SelectedIndex);
        // The toggle's event reports just a bool, so each row gets its own RowChoice that
        // remembers which toggle was meant.
        if (auto* choice = reinterpret_cast<RowChoice*>(ozmirt_object_new(RowChoice::s_Class)))
        {
            choice->dropdown = self;
            choice->toggle = toggle;
            Toggle::AddValueChangedListener(toggle, &choice->header, s_Methods.rowChosen);
        }
        // The selected option's row takes the selection, so move input starts from there.
        if (toggle->m_IsOn)
            Selectable::TakeSelection(toggle);
        // Links to the last row that had a toggle; rows skipped above are left out of the chain.
        if (previous != nullptr)
            SetExplicitNeighbours(previous, toggle);
        previous = toggle;
    }

    // Counts the rows AddRow appended, not the options, so an option whose row could not be made
    // leaves no gap.
    const int32_t rowCount = self->m_Rows->size;
    Vector2 contentSize = RectTransformMembers::GetSizeDelta(content);
    // Subtracting the negative top inset adds the space above the first row. With insets 4 and -4,
    // a row height of 20 and 3 rows, the height is 4 + 60 + 4 = 68.
    contentSize.y = bottomInset + rowHeight * float(rowCount) - topInset;
    RectTransformMembers::SetSizeDelta(content, contentSize);
    const float extra =
        RectTransformMembers::GetRect(listRect).m_Height - RectTransformMembers::GetRect(content).m_Height;
    // A list taller than its content shrinks to it: 150 against 68 takes 82 off. When the content
    // is the taller one, the list keeps its height.
    if (extra > 0.0f)
    {
        Vector2 listSize = RectTransformMembers::GetSizeDelta(listRect);
        listSize.y -= extra;
        RectTransformMembers::SetSizeDelta(listRect, listSize);
    }
    KeepInsideCanvas(listRect, canvas);

    for (int32_t j = 0; j < rowCount; ++j)
    {
        auto* row = reinterpret_cast<DropdownRow*>(ManagedListAt(self->m_Rows, j));
        RectTransform* rect = row->m_RowRect;
        if (!Object::IsTrue(rect))
            continue;
        Vector2 anchorMin = RectTransformMembers::GetAnchorMin(rect);
        Vector2 anchorMax = RectTransformMembers::GetAnchorMax(rect);
        // Both vertical anchors go to the content's lower edge, so that the positions below are
        // measured upwards from there.
        anchorMin.y = 0.0f;
        anchorMax.y = 0.0f;
        RectTransformMembers::SetAnchorMin(rect, anchorMin);
        RectTransformMembers::SetAnchorMax(rect, anchorMax);
        Vector2 position = RectTransformMembers::GetAnchoredPosition(rect);
        // Row 0 goes to the top. With 3 rows of height 20, an inset of 4 and a pivot of 0.5, row 0
        // gets 4 + 40 + 10 = 54 and row 2 gets 4 + 0 + 10 = 14.
        position.y =
            bottomInset + rowHeight * float(rowCount - 1 - j) + rowHeight * RectTransformMembers::GetPivot(rect).y;
        RectTransformMembers::SetAnchoredPosition(rect, position);
        Vector2 size = RectTransformMembers::GetSizeDelta(rect);
        // With equal vertical anchors the size delta is the height itself.
        size.y = rowHeight;
        RectTransformMembers::SetSizeDelta(rect, size);
    }

    FadeList(self, kFadeSeconds, 0.0f, 1.0f);
    GameObject::SetActive(templateObject, false);
    // The copied template row is hidden but stays in the content as a child ahead of the real
    // rows. OnRowChosen counts on it being there.
    GameObject::SetActive(ObjectOf(rowTemplate), false);
    // Built last, because BuildBlocker takes its sorting from the canvas of the list in
    // m_OpenList.
    self->m_Blocker = managed::CallAs<GameObject>(s_Methods.buildBlocker, self, {canvas});
}

// Makes one row from the template row, places it beside that, fills it from the option and appends
// it to rows. Returns null, with nothing appended, when no row could be made.
DropdownRow* Dropdown::AddRow(Dropdown* self, DropdownOption* option, DropdownRow* rowTemplate, ManagedList* rows)
{
    DropdownRow* row = managed::CallAs<DropdownRow>(s_Methods.buildRow, self, {rowTemplate});
    if (!Object::IsTrue(row) || !managed::Require(option) || !managed::Require(rows))
        return nullptr;
    // A row without a recorded rect falls back to its component's own transform; the template row
    // is treated the same way.
    Transform* rowTransform = Object::IsTrue(row->m_RowRect) ? row->m_RowRect : Component::GetTransform(row);
    Transform* templateTransform =
        Object::IsTrue(rowTemplate->m_RowRect) ? rowTemplate->m_RowRect : Component::GetTransform(rowTemplate);
    Transform::SetParent(rowTransform, Transform::GetParent(templateTransform), false);
    GameObject* rowObject = ObjectOf(row);
    GameObject::SetActive(rowObject, true);
    // The number is the count of rows before this one is appended, so the first row with the label
    // Red is named "Option 0: Red", and one without a label just "Option 0".
    std::string name = kRowPrefix + std::to_string(rows->size);
    if (option->m_Label != nullptr)
        name += kRowSeparator + VirelEngine::ScriptText::Utf8(option->m_Label);
    Object::SetName(rowObject, VirelEngine::ScriptText::New(name));
    // Starts switched off whatever the template's toggle showed; OpenList then switches on the
    // selected one.
    if (Object::IsTrue(row->m_RowToggle))
        Toggle::SetIsOn(row->m_RowToggle, false);
    if (Object::IsTrue(row->m_Label))
        Text::SetText(row->m_Label, option->m_Label);
    if (Object::IsTrue(row->m_Icon))
    {
        Image::SetSprite(row->m_Icon, option->m_Icon);
        VirelEngine::Behaviour::SetEnabled(row->m_Icon, Object::IsTrue(Image::GetSprite(row->m_Icon)));
    }
    VirelEngine::Events::ManagedListAppend(rows, &row->header);
    return row;
}

// Works out the option index from the toggle's place among its siblings, stores it and closes the
// list. This holds as long as the rows lie directly below the content in option order, with the
// hidden template row ahead of them.
void Dropdown::OnRowChosen(Dropdown* self, Toggle* toggle)
{
    if (!managed::Require(toggle))
        return;
    // Choosing the row that was already on has just switched it off; it is put back so that the
    // selected row stays marked.
    if (!toggle->m_IsOn)
        Toggle::SetIsOn(toggle, true);
    Transform* own = Component::GetTransform(toggle);
    Transform* parent = Transform::GetParent(own);
    if (parent == nullptr)
        return;
    int32_t found = -1;
    for (int32_t i = 0, count = Transform::GetChildCount(parent); i < count && found < 0; ++i)
        if (Object::Equal(Transform::GetChild(parent, i), own))
            found = i;
    // Child 0 is the hidden template row, so the third option's row, child 3, gives index 2. The
    // template row itself gives -1 and is ignored.
    const int32_t index = found - 1;
    if (found < 0 || index < 0)
        return;
    SetSelectedIndex(self, index);
    CloseList(self);
}

// Starts the fade-out, removes the blocker and takes the selection back. It is reached from a
// chosen row, the blocker's click and a cancel, and may be called with no list open: then only the
// selection is taken.
void Dropdown::CloseList(Dropdown* self)
{
    if (Object::IsTrue(self->m_OpenList))
    {
        FadeList(self, kFadeSeconds, 0.0f);
        // A coroutine needs an active object to run on, so an inactive dropdown destroys its list
        // at once instead of waiting for the fade.
        if (UIComponentBase::CallIsActive(self))
        {
            if (auto* routine = reinterpret_cast<ListDestruction*>(ozmirt_object_new(ListDestruction::s_Class)))
            {
                routine->dropdown = self;
                // The same time as the fade above, so the list is destroyed once it has faded out.
                routine->delay = kFadeSeconds;
                VirelEngine::MonoBehaviour::StartCoroutine(self, &routine->header);
            }
        }
        else
            DestroyListNow(self);
    }
    // The blocker goes at once, not with the list, so the rest of the canvas takes pointer input
    // again during the fade.
    if (Object::IsTrue(self->m_Blocker))
        managed::CallVoid(s_Methods.removeBlocker, self, {self->m_Blocker});
    self->m_Blocker = nullptr;
    // The selection may be on a row that is about to be destroyed; moving it to the dropdown keeps
    // move input working.
    Selectable::TakeSelection(self);
}

// Hands each remaining row and then the list to the removal methods, and forgets them. Called at
// the end of the closing coroutine, directly for an inactive dropdown, and by OpenList when the
// copy turns out to have no row.
void Dropdown::DestroyListNow(Dropdown* self)
{
    ManagedList* rows = self->m_Rows;
    for (int32_t i = 0; rows != nullptr && i < rows->size; ++i)
        if (auto* row = reinterpret_cast<DropdownRow*>(ManagedListAt(rows, i)); Object::IsTrue(row))
            managed::CallVoid(s_Methods.removeRow, self, {row});
    if (rows != nullptr)
        VirelEngine::Events::ManagedListClear(rows);
    if (Object::IsTrue(self->m_OpenList))
        managed::CallVoid(s_Methods.removeListObject, self, {self->m_OpenList});
    // From here on OpenList may open a new list.
    self->m_OpenList = nullptr;
}

void Dropdown::FadeList(Dropdown* self, float duration, float target)
{
    if (!Object::IsTrue(self->m_OpenList))
        return;
    auto* group = VirelEngine::GetComponent<VirelEngine::CanvasGroup>(self->m_OpenList);
    if (!Object::IsTrue(group))
        return;
    FadeList(self, duration, VirelEngine::CanvasGroup::GetAlpha(group), target);
}

void Dropdown::FadeList(Dropdown* self, float duration, float start, float target)
{
    // Equal values leave nothing to animate, and before Awake there is no player.
    if (target == start || self->m_AlphaPlayer == nullptr)
        return;
    FloatTween tween{};
    tween.m_Duration = duration;
    tween.m_StartValue = start;
    tween.m_TargetValue = target;
    // The fade runs in unscaled time, as the destruction routine goes by the real-time clock; with
    // scaled time a paused game would destroy the list before it had faded.
    tween.m_IgnoreTimeScale = true;
    OzmirtClass* floatClass = ozmirt::CorlibClass("System", "Single");
    OzmirtClass* listener = VirelEngine::Events::ListenerDelegateOver(&floatClass, 1);
    // The tween reports its value through a managed delegate bound to this dropdown's
    // SetListAlpha. Without the delegate no tween is started and the alpha stays as it is.
    OzmirtObject* callback =
        listener != nullptr ? ozmirt::CreateDelegate(listener, &self->header, s_Methods.setListAlpha) : nullptr;
    if (callback == nullptr)
        return;
    FloatTween::AddChangedCallback(&tween, callback);
    FloatTweenPlayer::Play(self->m_AlphaPlayer, tween);
}

// Called by the running tween. The list may already be gone by then, so it and its canvas group
// are looked up anew at each call.
void Dropdown::SetListAlpha(Dropdown* self, float alpha)
{
    if (!Object::IsTrue(self->m_OpenList))
        return;
    auto* group = VirelEngine::GetComponent<VirelEngine::CanvasGroup>(self->m_OpenList);
    if (Object::IsTrue(group))
        VirelEngine::CanvasGroup::SetAlpha(group, alpha);
}

// Makes an unseen button over the whole canvas behind the list, so that a click beside the list
// closes it and reaches nothing underneath.
GameObject* Dropdown::BuildBlocker(Dropdown* self, Canvas* canvas)
{
    if (!managed::Require(canvas))
        return nullptr;
    GameObject* blocker = NewObject(kBlockerName, {RectTransform::s_Class});
    auto* rect = VirelEngine::GetComponent<RectTransform>(blocker);
    Transform::SetParent(rect, Component::GetTransform(canvas), false);
    // Anchors at opposite corners with a size delta of zero stretch the rect over the full canvas,
    // also when the canvas changes size.
    RectTransformMembers::SetAnchorMin(rect, Vector2(0.0f, 0.0f));
    RectTransformMembers::SetAnchorMax(rect, Vector2(1.0f, 1.0f));
    RectTransformMembers::SetSizeDelta(rect, Vector2(0.0f, 0.0f));
    Canvas* own = VirelEngine::AddComponent<Canvas>(blocker);
    Canvas* listCanvas =
        Object::IsTrue(self->m_OpenList) ? VirelEngine::GetComponent<Canvas>(self->m_OpenList) : nullptr;
    if (Object::IsTrue(own))
    {
        Canvas::SetOverrideSorting(own, true);
        if (Object::IsTrue(listCanvas))
        {
            Canvas::SetSortingLayerID(own, Canvas::GetSortingLayerID(listCanvas));
            // One below the list on the same sorting layer: with the list at 100 the blocker gets
            // 99. It covers what is sorted lower, while the rows stay in front and can be clicked.
            Canvas::SetSortingOrder(own, Canvas::GetSortingOrder(listCanvas) - 1);
        }
    }
    VirelEngine::AddComponent<GraphicHitTester>(blocker);
    // Alpha 0 hides the image, yet it still gives the hit tester a surface to hit.
    if (Image* image = VirelEngine::AddComponent<Image>(blocker))
        CanvasVisual::SetTintColor(image, VirelEngine::Color(0.0f, 0.0f, 0.0f, 0.0f));
    Button* button = VirelEngine::AddComponent<Button>(blocker);
    // The button's click event calls CloseList through a delegate on this dropdown, using the
    // method recorded at declaration.
    OzmirtObject* listener = Object::IsTrue(button)
                                 ? ozmirt::CreateDelegate(VirelEngine::Events::EventCallTarget::s_ListenerDelegateClass,
                                                          &self->header, s_Methods.closeList)
                                 : nullptr;
    if (listener != nullptr && button->m_OnClick != nullptr)
        VirelEngine::Events::PlainEvent::AddRuntimeListener(button->m_OnClick, listener);
    return blocker;
}

void Dropdown::RemoveBlocker(Dropdown*, GameObject* blocker)
{
    Object::Destroy(blocker);
}

// The default is a plain copy of the template. OpenList calls this through the managed method, so
// a derived class can supply another list object.
GameObject* Dropdown::BuildListObject(Dropdown*, GameObject* templateObject)
{
    return VirelEngine::Instantiate(templateObject);
}

void Dropdown::RemoveListObject(Dropdown*, GameObject* list)
{
    Object::Destroy(list);
}

DropdownRow* Dropdown::BuildRow(Dropdown*, DropdownRow* rowTemplate)
{
    return VirelEngine::Instantiate(rowTemplate);
}

// Nothing to do by default, since the rows lie below the list and are destroyed with it. The
// method is there for a derived class that handles its rows in another way.
void Dropdown::RemoveRow(Dropdown*, DropdownRow*) {}

void Dropdown::OnPointerClick(Dropdown* self, PointerEventRecord*)
{
    OpenList(self);
}

void Dropdown::OnSubmit(Dropdown* self, UIEventRecord*)
{
    OpenList(self);
}

void Dropdown::OnCancel(Dropdown* self, UIEventRecord*)
{
    CloseList(self);
}

// Creates the player that FadeList needs and brings the scene into its resting state: no icon
// image without a sprite, and the template hidden until a list is opened.
void Dropdown::Awake(Dropdown* self)
{
    Selectable::Awake(self);
    self->m_AlphaPlayer = FloatTweenPlayer::New();
    if (self->m_AlphaPlayer != nullptr)
        FloatTweenPlayer::Bind(self->m_AlphaPlayer, self);
    if (Object::IsTrue(self->m_CaptionIcon))
        VirelEngine::Behaviour::SetEnabled(self->m_CaptionIcon, Object::IsTrue(Image::GetSprite(self->m_CaptionIcon)));
    if (Object::IsTrue(self->m_ListTemplate))
        GameObject::SetActive(ObjectOf(self->m_ListTemplate), false);
}

void Dropdown::OnDestroy(Dropdown* self)
{
    // Gone at once: no later frame of this dropdown would destroy them. What lies below the
    // dropdown goes with it anyway.
    Transform* own = Component::GetTransform(self);
    for (GameObject** made : {&self->m_Blocker, &self->m_OpenList})
    {
        if (Object::IsTrue(*made) && !AtOrBelow(GameObject::GetTransform(*made), own))
            Object::DestroyImmediate(*made);
        *made = nullptr;
    }
    if (self->m_Rows != nullptr)
        VirelEngine::Events::ManagedListClear(self->m_Rows);
}

namespace
{
// The other three option constructors end here, passing null for what they are not given.
void ConstructFull(DropdownOption* self, OzmirtString* label, VirelEngine::Sprite* icon)
{
    self->m_Label = label;
    self->m_Icon = icon;
}
void ConstructOption(DropdownOption* self)
{
    ConstructFull(self, nullptr, nullptr);
}
void ConstructLabelled(DropdownOption* self, OzmirtString* label)
{
    ConstructFull(self, label, nullptr);
}
void ConstructIconic(DropdownOption* self, VirelEngine::Sprite* icon)
{
    ConstructFull(self, nullptr, icon);
}
ManagedList* GetEntries(DropdownOptionList* self)
{
    return self->m_Entries;
}
void SetEntries(DropdownOptionList* self, ManagedList* entries)
{
    self->m_Entries = entries;
}
void ConstructRow(DropdownRow* self)
{
    VirelEngine::MonoBehaviour::Construct(self);
}

// The option class comes first, because the type of the list's entries is built over it. If it
// cannot be declared, DropdownOptionList::s_Class stays null and DeclareDropdown stops there.
void DeclareOptionClasses(OzmirtImage* image)
{
    using namespace ozmirt;
    OzmirtClass* objectClass = CorlibClass("System", "Object");
    OzmirtType* voidType = TypeOf(CorlibClass("System", "Void"));
    OzmirtType* stringType = TypeOf(CorlibClass("System", "String"));
    OzmirtType* spriteType = TypeOf(VirelEngine::Sprite::s_Class);
    using O = DropdownOption;
    OzmirtClass* option = O::s_Class = DeclareClass(image, kNamespace, "DropdownOption", objectClass, sizeof(O),
                                                    kOzmirtTypeAttrPublic | kSerializable);
    if (option == nullptr)
        return;
    managed::AddStoredField(option, "m_Label", stringType, int32_t(offsetof(O, m_Label)));
    managed::AddStoredField(option, "m_Icon", spriteType, int32_t(offsetof(O, m_Icon)));
    // Four overloads of one name, told apart by their parameter types, which is why the typed form
    // of the call is used.
    AddInstanceMethodTyped<&ConstructOption>(option, ".ctor", voidType, {});
    AddInstanceMethodTyped<&ConstructLabelled>(option, ".ctor", voidType, {stringType});
    AddInstanceMethodTyped<&ConstructIconic>(option, ".ctor", voidType, {spriteType});
    AddInstanceMethodTyped<&ConstructFull>(option, ".ctor", voidType, {stringType, spriteType});
    AddInstanceMethodTyped<&GetOption<OzmirtString*, &O::m_Label>>(option, "get_label", stringType, {});
    AddInstanceMethodTyped<&SetOption<OzmirtString*, &O::m_Label>>(option, "set_label", voidType, {stringType});
    AddInstanceMethodTyped<&GetOption<VirelEngine::Sprite*, &O::m_Icon>>(option, "get_icon", spriteType, {});
    AddInstanceMethodTyped<&SetOption<VirelEngine::Sprite*, &O::m_Icon>>(option, "set_icon", voidType, {spriteType});

    using L = DropdownOptionList;
    OzmirtClass* list = L::s_Class = DeclareClass(image, kNamespace, "DropdownOptionList", objectClass, sizeof(L),
                                                  kOzmirtTypeAttrPublic | kSerializable);
    OzmirtClass* entriesClass = VirelEngine::Events::ManagedListClassOf(option);
    if (list == nullptr || entriesClass == nullptr)
        return;
    OzmirtType* entriesType = TypeOf(entriesClass);
    managed::AddStoredField(list, "m_Entries", entriesType, int32_t(offsetof(L, m_Entries)));
    AddInstanceMethod<&L::Construct>(list, ".ctor");
    AddInstanceMethodTyped<&GetEntries>(list, "get_entries", entriesType, {});
    AddInstanceMethodTyped<&SetEntries>(list, "set_entries", voidType, {entriesType});
}

// Declares the row component that PrepareTemplate puts on the template's toggle object.
void DeclareRow(OzmirtImage* image)
{
    using namespace ozmirt;
    using VirelEngine::FieldOffset;
    using R = DropdownRow;
    OzmirtClass* k = R::s_Class =
        DeclareClass(image, kNamespace, "DropdownRow", VirelEngine::MonoBehaviour::s_Class, sizeof(R));
    if (k == nullptr)
        return;
    OzmirtType* voidType = TypeOf(CorlibClass("System", "Void"));
    OzmirtType* textType = TypeOf(Text::s_Class);
    OzmirtType* imageType = TypeOf(Image::s_Class);
    OzmirtType* rectType = TypeOf(RectTransform::s_Class);
    OzmirtType* toggleType = TypeOf(Toggle::s_Class);
    // Stored fields, unlike the dropdown's run-time state: they are set once on the template's row
    // and read from the copies that Instantiate makes.
    managed::AddStoredField(k, "m_Label", textType, FieldOffset(&R::m_Label));
    managed::AddStoredField(k, "m_Icon", imageType, FieldOffset(&R::m_Icon));
    managed::AddStoredField(k, "m_RowRect", rectType, FieldOffset(&R::m_RowRect));
    managed::AddStoredField(k, "m_RowToggle", toggleType, FieldOffset(&R::m_RowToggle));
    AddInstanceMethodTyped<&ConstructRow>(k, ".ctor", voidType, {});
    AddInstanceMethodTyped<&GetRow<Text*, &R::m_Label>>(k, "get_label", textType, {});
    AddInstanceMethodTyped<&SetRow<Text*, &R::m_Label>>(k, "set_label", voidType, {textType});
    AddInstanceMethodTyped<&GetRow<Image*, &R::m_Icon>>(k, "get_icon", imageType, {});
    AddInstanceMethodTyped<&SetRow<Image*, &R::m_Icon>>(k, "set_icon", voidType, {imageType});
    AddInstanceMethodTyped<&GetRow<RectTransform*, &R::m_RowRect>>(k, "get_rowRect", rectType, {});
    AddInstanceMethodTyped<&SetRow<RectTransform*, &R::m_RowRect>>(k, "set_rowRect", voidType, {rectType});
    AddInstanceMethodTyped<&GetRow<Toggle*, &R::m_RowToggle>>(k, "get_rowToggle", toggleType, {});
    AddInstanceMethodTyped<&SetRow<Toggle*, &R::m_RowToggle>>(k, "set_rowToggle", voidType, {toggleType});
    AddInstanceMethodTyped<&R::OnPointerEnter>(k, "OnPointerEnter", voidType, {TypeOf(PointerEventRecord::s_Class)},
                                               managed::kVirtual);
    AddInstanceMethodTyped<&R::OnCancel>(k, "OnCancel", voidType, {TypeOf(UIEventRecord::s_Class)}, managed::kVirtual);
    AddInterface(k, UIEventDispatch::ReceiverInterface(kIPointerEnterReceiver));
    AddInterface(k, UIEventDispatch::ReceiverInterface(kICancelReceiver));
}

// Declares the two helper objects that point back to the dropdown. It needs the dropdown's class
// for the types of their fields, so it runs after that class is declared.
void DeclareHelpers(OzmirtImage* image, OzmirtClass* dropdown)
{
    using namespace ozmirt;
    OzmirtClass* objectClass = CorlibClass("System", "Object");
    OzmirtType* voidType = TypeOf(CorlibClass("System", "Void"));
    if (OzmirtClass* k = RowChoice::s_Class =
            DeclareClass(image, kNamespace, "DropdownRowChoice", objectClass, sizeof(RowChoice)))
    {
        AddField(k, "dropdown", TypeOf(dropdown), offsetof(RowChoice, dropdown), kOzmirtFieldAttrPrivate);
        AddField(k, "toggle", TypeOf(Toggle::s_Class), offsetof(RowChoice, toggle), kOzmirtFieldAttrPrivate);
        // OpenList binds this method to each row's toggle, with the row's own RowChoice as the
        // target.
        s_Methods.rowChosen = AddInstanceMethodTyped<&RowChoice::Changed>(k, "Changed", voidType,
                                                                          {TypeOf(CorlibClass("System", "Boolean"))});
    }
    using D = ListDestruction;
    if (OzmirtClass* k = D::s_Class =
            DeclareClass(image, kNamespace, "DropdownListDestruction", objectClass, sizeof(D)))
    {
        const uint32_t interfaceMethod = kOzmirtMethodAttrPublic | kOzmirtMethodAttrVirtual;
        AddInterface(k, CorlibClass("System.Collections", "IEnumerator"));
        if (OzmirtClass* disposable = CorlibClass("System", "IDisposable"))
            AddInterface(k, disposable);
        // Only the object reference is declared as a field; delay, end and state are plain numbers
        // used by the native code alone.
        AddField(k, "dropdown", TypeOf(dropdown), offsetof(D, dropdown), kOzmirtFieldAttrPrivate);
        AddInstanceMethod<&D::MoveNext>(k, "MoveNext", interfaceMethod);
        AddInstanceMethodTyped<&D::GetCurrent>(k, "get_Current", TypeOf(objectClass), {}, interfaceMethod);
        AddInstanceMethod<&D::Dispose>(k, "Dispose", interfaceMethod);
        // Reset is bound to Dispose as well, so it ends the routine and does not rewind it.
        AddInstanceMethod<&D::Dispose>(k, "Reset", interfaceMethod);
    }
}
} // namespace

void DeclareDropdown(OzmirtImage* image)
{
    using namespace ozmirt;
    using managed::kVirtual;
    using VirelEngine::FieldOffset;
    OzmirtClass* selectable = Selectable::s_Class;
    // The control's fields and rows refer to these classes, so they have to be declared before
    // this runs.
    if (selectable == nullptr || Toggle::s_Class == nullptr || Text::s_Class == nullptr || Image::s_Class == nullptr ||
        FloatTweenPlayer::s_Class == nullptr)
        return;
    DeclareOptionClasses(image);
    DeclareRow(image);
    OzmirtClass* intClass = CorlibClass("System", "Int32");
    // Also records the event's raise method, which SetSelectedIndex passes to controls::Report.
    OzmirtClass* event = Dropdown::s_EventClass =
        controls::DeclareArgumentEvent(image, "DropdownValueEvent", intClass, &s_Methods.raise);
    using D = Dropdown;
    OzmirtClass* k = D::s_Class = DeclareClass(image, kNamespace, "Dropdown", selectable, sizeof(D));
    if (DropdownOptionList::s_Class == nullptr || DropdownRow::s_Class == nullptr || event == nullptr || k == nullptr)
        return;
    DeclareHelpers(image, k);
    OzmirtType* voidType = TypeOf(CorlibClass("System", "Void"));
    OzmirtType* boolType = TypeOf(CorlibClass("System", "Boolean"));
    OzmirtType* intType = TypeOf(intClass);
    OzmirtType* floatType = TypeOf(CorlibClass("System", "Single"));
    OzmirtType* rectType = TypeOf(RectTransform::s_Class);
    OzmirtType* textType = TypeOf(Text::s_Class);
    OzmirtType* imageType = TypeOf(Image::s_Class);
    OzmirtType* optionType = TypeOf(DropdownOption::s_Class);
    OzmirtType* optionListType = TypeOf(DropdownOptionList::s_Class);
    OzmirtType* eventType = TypeOf(event);
    OzmirtType* gameObjectType = TypeOf(GameObject::s_Class);
    OzmirtType* canvasType = TypeOf(Canvas::s_Class);
    OzmirtType* rowType = TypeOf(DropdownRow::s_Class);
    OzmirtType* toggleType = TypeOf(Toggle::s_Class);
    OzmirtType* entriesType = TypeOf(VirelEngine::Events::ManagedListClassOf(DropdownOption::s_Class));
    OzmirtType* rowsType = TypeOf(VirelEngine::Events::ManagedListClassOf(DropdownRow::s_Class));
    OzmirtType* labelsType = TypeOf(VirelEngine::Events::ManagedListClassOf(CorlibClass("System", "String")));
    OzmirtType* iconsType = TypeOf(VirelEngine::Events::ManagedListClassOf(VirelEngine::Sprite::s_Class));

    managed::SetMenuPath(k, "UI/Dropdown", 35);
    managed::RequireComponents(k, RectTransform::s_Class);
    // The parts set up in the scene, the options, the index and the event are stored; what exists
    // only while the control runs, from m_OpenList to m_TemplateValid, is declared as state.
    managed::AddStoredField(k, "m_ListTemplate", rectType, FieldOffset(&D::m_ListTemplate));
    managed::AddStoredField(k, "m_CaptionLabel", textType, FieldOffset(&D::m_CaptionLabel));
    managed::AddStoredField(k, "m_CaptionIcon", imageType, FieldOffset(&D::m_CaptionIcon));
    managed::AddStoredField(k, "m_RowLabel", textType, FieldOffset(&D::m_RowLabel));
    managed::AddStoredField(k, "m_RowIcon", imageType, FieldOffset(&D::m_RowIcon));
    managed::AddStoredField(k, "m_SelectedIndex", intType, FieldOffset(&D::m_SelectedIndex));
    managed::AddStoredField(k, "m_OptionList", optionListType, FieldOffset(&D::m_OptionList));
    managed::AddStoredField(k, "m_ValueChanged", eventType, FieldOffset(&D::m_ValueChanged));
    managed::AddStateField(k, "m_OpenList", gameObjectType, FieldOffset(&D::m_OpenList));
    managed::AddStateField(k, "m_Blocker", gameObjectType, FieldOffset(&D::m_Blocker));
    managed::AddStateField(k, "m_Rows", rowsType, FieldOffset(&D::m_Rows));
    managed::AddStateField(k, "m_AlphaPlayer", TypeOf(FloatTweenPlayer::s_Class), FieldOffset(&D::m_AlphaPlayer));
    managed::AddStateField(k, "m_TemplateValid", boolType, FieldOffset(&D::m_TemplateValid));
    // The size of the static data comes before the field that lies in it; InitializeStatics fills
    // that field when the class is initialized.
    SetStaticDataSize(k, int32_t(sizeof(Statics)));
    AddField(k, "s_EmptyOption", optionType, int32_t(offsetof(Statics, emptyOption)),
             kOzmirtFieldAttrPrivate | kOzmirtFieldAttrStatic);
    AddStaticMethod<&InitializeStatics>(k, ".cctor", kOzmirtMethodAttrPrivate);
    RegisterSelectableFormerNames(k);

    AddInstanceMethod<&D::Construct>(k, ".ctor");
    AddInstanceMethodTyped<&Get<RectTransform*, &D::m_ListTemplate>>(k, "get_listTemplate", rectType, {});
    AddInstanceMethodTyped<&D::SetListTemplate>(k, "set_listTemplate", voidType, {rectType});
    AddInstanceMethodTyped<&Get<Text*, &D::m_CaptionLabel>>(k, "get_captionLabel", textType, {});
    AddInstanceMethodTyped<&D::SetCaptionLabel>(k, "set_captionLabel", voidType, {textType});
    AddInstanceMethodTyped<&Get<Image*, &D::m_CaptionIcon>>(k, "get_captionIcon", imageType, {});
    AddInstanceMethodTyped<&D::SetCaptionIcon>(k, "set_captionIcon", voidType, {imageType});
    AddInstanceMethodTyped<&Get<Text*, &D::m_RowLabel>>(k, "get_rowLabel", textType, {});
    AddInstanceMethodTyped<&D::SetRowLabel>(k, "set_rowLabel", voidType, {textType});
    AddInstanceMethodTyped<&Get<Image*, &D::m_RowIcon>>(k, "get_rowIcon", imageType, {});
    AddInstanceMethodTyped<&D::SetRowIcon>(k, "set_rowIcon", voidType, {imageType});
    AddInstanceMethodTyped<&D::GetSelectedIndex>(k, "get_selectedIndex", intType, {});
    AddInstanceMethodTyped<&D::SetSelectedIndex>(k, "set_selectedIndex", voidType, {intType});
    AddInstanceMethodTyped<&D::GetOptions>(k, "get_Options", entriesType, {});
    AddInstanceMethodTyped<&D::SetOptions>(k, "set_Options", voidType, {entriesType});
    AddInstanceMethodTyped<&Get<VirelEngine::Events::ArgumentEvent*, &D::m_ValueChanged>>(k, "get_valueChanged",
                                                                                          eventType, {});
    AddInstanceMethodTyped<&Set<VirelEngine::Events::ArgumentEvent*, &D::m_ValueChanged>>(k, "set_valueChanged",
                                                                                          voidType, {eventType});
    AddInstanceMethodTyped<&D::RefreshCaption>(k, "RefreshCaption", voidType, {});
    // The three native functions share one managed name and differ by the type of list they take.
    AddInstanceMethodTyped<&D::AppendOptions>(k, "AppendOptions", voidType, {entriesType});
    AddInstanceMethodTyped<&D::AppendLabels>(k, "AppendOptions", voidType, {labelsType});
    AddInstanceMethodTyped<&D::AppendIcons>(k, "AppendOptions", voidType, {iconsType});
    AddInstanceMethodTyped<&D::RemoveAllOptions>(k, "RemoveAllOptions", voidType, {});

    AddInstanceMethodTyped<&D::PrepareTemplate>(k, "PrepareTemplate", voidType, {});
    AddInstanceMethodTyped<&D::OpenList>(k, "OpenList", voidType, {});
    s_Methods.closeList = AddInstanceMethodTyped<&D::CloseList>(k, "CloseList", voidType, {});
    AddInstanceMethodTyped<&D::AddRow>(k, "AddRow", rowType, {optionType, rowType, rowsType});
    AddInstanceMethodTyped<&D::OnRowChosen>(k, "OnRowChosen", voidType, {toggleType});
    // FadeList is overloaded, so the cast picks which of the two functions is meant.
    AddInstanceMethodTyped<static_cast<void (*)(D*, float, float)>(&D::FadeList)>(k, "FadeList", voidType,
                                                                                  {floatType, floatType});
    AddInstanceMethodTyped<static_cast<void (*)(D*, float, float, float)>(&D::FadeList)>(
        k, "FadeList", voidType, {floatType, floatType, floatType});
    s_Methods.setListAlpha = AddInstanceMethodTyped<&D::SetListAlpha>(k, "SetListAlpha", voidType, {floatType});
    AddInstanceMethodTyped<&D::DestroyListNow>(k, "DestroyListNow", voidType, {});

    // These six build and remove methods are virtual and open to derived classes. The recorded
    // handles let OpenList, AddRow, CloseList and DestroyListNow call them as managed methods, so
    // that an override takes effect.
    s_Methods.buildBlocker = AddInstanceMethodTyped<&D::BuildBlocker>(
        k, "BuildBlocker", gameObjectType, {canvasType}, kOzmirtMethodAttrFamily | kOzmirtMethodAttrVirtual);
    s_Methods.removeBlocker = AddInstanceMethodTyped<&D::RemoveBlocker>(
        k, "RemoveBlocker", voidType, {gameObjectType}, kOzmirtMethodAttrFamily | kOzmirtMethodAttrVirtual);
    s_Methods.buildListObject = AddInstanceMethodTyped<&D::BuildListObject>(
        k, "BuildListObject", gameObjectType, {gameObjectType}, kOzmirtMethodAttrFamily | kOzmirtMethodAttrVirtual);
    s_Methods.removeListObject = AddInstanceMethodTyped<&D::RemoveListObject>(
        k, "RemoveListObject", voidType, {gameObjectType}, kOzmirtMethodAttrFamily | kOzmirtMethodAttrVirtual);
    s_Methods.buildRow = AddInstanceMethodTyped<&D::BuildRow>(k, "BuildRow", rowType, {rowType},
                                                              kOzmirtMethodAttrFamily | kOzmirtMethodAttrVirtual);
    s_Methods.removeRow = AddInstanceMethodTyped<&D::RemoveRow>(k, "RemoveRow", voidType, {rowType},
                                                                kOzmirtMethodAttrFamily | kOzmirtMethodAttrVirtual);

    OzmirtType* pointerType = TypeOf(PointerEventRecord::s_Class);
    OzmirtType* recordType = TypeOf(UIEventRecord::s_Class);
    AddInstanceMethodTyped<&D::OnPointerClick>(k, "OnPointerClick", voidType, {pointerType}, kVirtual);
    AddInstanceMethodTyped<&D::OnSubmit>(k, "OnSubmit", voidType, {recordType}, kVirtual);
    AddInstanceMethodTyped<&D::OnCancel>(k, "OnCancel", voidType, {recordType}, kVirtual);
    for (EventKind kind : {kIPointerClickReceiver, kISubmitReceiver, kICancelReceiver})
        AddInterface(k, UIEventDispatch::ReceiverInterface(kind));
    const uint32_t hook = kOzmirtMethodAttrFamily | kOzmirtMethodAttrVirtual;
    AddInstanceMethodTyped<&D::Awake>(k, "Awake", voidType, {}, hook);
    AddInstanceMethodTyped<&D::OnDestroy>(k, "OnDestroy", voidType, {}, hook);
}
} // namespace VirelEngineUI
