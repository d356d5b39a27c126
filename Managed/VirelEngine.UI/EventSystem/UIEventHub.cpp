/*
 * Runs the central object of the UI event system, which picks an input module, tracks the selected
 * object and merges the hits of all raycasters. Enabled raycasters and enabled hubs each sit in a
 * list in static data, entered in OnEnable and left in OnDisable, and the first hub in its list is
 * the current one. Only that hub acts in Update: it ticks its modules, chooses one and lets it
 * process input. Selection changes go out as deselect and select events through UIEventDispatch,
 * guarded against nesting. DeclareUIEventHubClasses must run before DeclareUIEventHub, which
 * returns early while a needed class is missing.
 */
#include "Managed/VirelEngine.UI/EventSystem/UIEventHub.h"

#include "Kits/ozmirt/OzmirtDeclare.h"
#include "Managed/VirelEngine.UI/EventSystem/InputModuleBase.h"
#include "Managed/VirelEngine.UI/EventSystem/ManagedCalls.h"
#include "Managed/VirelEngine.UI/EventSystem/UIEventDispatch.h"
#include "Managed/VirelEngine.UI/UIClasses.h"
#include "Managed/VirelEngine/Camera.h"
#include "Managed/VirelEngine/GenericAccess.h"
#include "Managed/VirelEngine/InternalCall.h"
#include "Managed/VirelEngine/ManagedFieldOffset.h"
#include "Managed/VirelEngine/ScriptLogging.h"
#include "Managed/VirelEngine/ScriptText.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <string>

namespace VirelEngineUI
{
OzmirtClass* RaycasterBase::s_Class = nullptr;
// These four handles are stored when the methods are declared. The Call functions go through them,
// so that a derived raycaster's override answers.
OzmirtMethod* RaycasterBase::s_Raycast = nullptr;
OzmirtMethod* RaycasterBase::s_GetEventCamera = nullptr;
OzmirtMethod* RaycasterBase::s_GetSortOrderPriority = nullptr;
OzmirtMethod* RaycasterBase::s_GetRenderOrderPriority = nullptr;
OzmirtClass* RaycasterRegistry::s_Class = nullptr;
OzmirtClass* UIEventHub::s_Class = nullptr;

using VirelEngine::Component;
using VirelEngine::Object;
using VirelEngine::Events::ManagedListAppend;
using VirelEngine::Events::ManagedListAt;
using VirelEngine::Events::ManagedListRemoveAt;

namespace
{
// Turns a sorting layer id into the value that layers are ordered by, since the comparison of two
// hits goes by that value and not by the id.
const VirelEngine::InternalCall<int32_t(int32_t)>
    s_LayerValueFromID("VirelEngine.SortingLayer::GetLayerValueFromID(System.Int32)");

// A list kept in a class's static data, where the collector sees it; made on first use.
ManagedList* StaticList(OzmirtClass* owner, OzmirtClass* elementClass)
{
    // Treats the start of the owner's static data as one list pointer. Each owner must therefore
    // have reserved at least a pointer's size with SetStaticDataSize, as the registry and the hub
    // do.
    auto** slot = static_cast<ManagedList**>(ozmirt_class_get_static_data(owner));
    if (*slot == nullptr)
        *slot = VirelEngine::Events::NewManagedList(VirelEngine::Events::ManagedListClassOf(elementClass));
    return *slot;
}

// Compares addresses, not engine equality, so an object whose native side is gone can still be
// found and taken out of a list. Gives -1 when the item is absent.
int32_t IndexOf(ManagedList* list, const void* item)
{
    for (int32_t i = 0; i < list->size; ++i)
        if (ManagedListAt(list, i) == item)
            return i;
    return -1;
}

// The class library's float order: not-a-number before every number and equal to itself.
int32_t FloatCompare(float a, float b)
{
    if (a < b)
        return -1;
    if (a > b)
        return 1;
    if (a == b)
        return 0;
    // Reached only when at least one side is not a number, as all three comparisons above are
    // false then. NaN against 1 gives -1, NaN against NaN gives 0, and 1 against NaN falls through
    // to 1. Without this, a NaN distance would break the consistent order that std::sort requires.
    if (std::isnan(a))
        return std::isnan(b) ? 0 : -1;
    return 1;
}

// Compares instead of subtracting, because the default priority is INT_MIN: 0 - INT_MIN would
// overflow, while this gives 1.
int32_t IntCompare(int32_t a, int32_t b)
{
    return a < b ? -1 : (a > b ? 1 : 0);
}

OzmirtString* ObjectText(OzmirtObject* object)
{
    OzmirtMethod* toString = managed::OwnMethod(ozmirt::CorlibClass("System", "Object"), "ToString", 0);
    return reinterpret_cast<OzmirtString*>(managed::CallReference(toString, object));
}

// The default for both the sort order and the render order priority. Higher priorities sort first,
// so a raycaster that overrides neither comes after one with any larger value, and two such
// raycasters tie and go on to the next rule.
int32_t LowestPriority(RaycasterBase*)
{
    return INT_MIN;
}
// Answers the script property get_legacyPriority only; the ordering of hits does not read it.
int32_t LegacyPriority(RaycasterBase*)
{
    return 0;
}
// An abstract method still needs a native body to be registered with, so this one raises if it is
// ever reached without an override.
void AbstractRaycast(RaycasterBase*, PointerEventRecord*, ManagedList*)
{
    managed::RaiseSystem("MissingMethodException", "RaycasterBase.Raycast is abstract.");
}
VirelEngine::Camera* AbstractEventCamera(RaycasterBase*)
{
    managed::RaiseSystem("MissingMethodException", "RaycasterBase.eventCamera is abstract.");
    return nullptr;
}

// Swaps the active module. The old one is deactivated before the new one is activated, and the
// field is written last, so during both calls the hub still reports the old module.
void ChangeModule(UIEventHub* hub, InputModuleBase* module)
{
    // Engine equality treats a destroyed module as null, so going from a dead module to null
    // changes nothing and sends no calls.
    if (Object::Equal(hub->m_CurrentInputModule, module))
        return;
    if (Object::NotEqual(hub->m_CurrentInputModule, nullptr))
        InputModuleBase::CallDeactivateModule(hub->m_CurrentInputModule);
    if (Object::NotEqual(module, nullptr))
        InputModuleBase::CallActivateModule(module);
    hub->m_CurrentInputModule = module;
}

InputModuleBase* ModuleAt(UIEventHub* hub, int32_t index)
{
    return reinterpret_cast<InputModuleBase*>(ManagedListAt(hub->m_InputModules, index));
}
} // namespace

void RaycasterBase::OnEnable(RaycasterBase* self)
{
    // Add ignores a raycaster that is already listed, so enabling it twice does not make it cast
    // twice.
    RaycasterRegistry::Add(self);
}
void RaycasterBase::OnDisable(RaycasterBase* self)
{
    RaycasterRegistry::Remove(self);
}
OzmirtString* RaycasterBase::ToString(RaycasterBase* self)
{
    std::string text = "raycaster on " + DiagnosticName(Component::GetGameObject(self)) + "\n";
    text += "camera: " + DiagnosticName(CallGetEventCamera(self)) + "\n";
    // A raycaster that keeps the default priorities prints -2147483648 on this line and the next.
    text += "sort order priority: " + std::to_string(CallGetSortOrderPriority(self)) + "\n";
    text += "render order priority: " + std::to_string(CallGetRenderOrderPriority(self));
    return ozmirt_string_new(text.c_str());
}
void RaycasterBase::CallRaycast(RaycasterBase* self, PointerEventRecord* record, ManagedList* results)
{
    // The override appends its hits to results, which RaycastAll shares among all raycasters, so
    // it must not clear the list.
    managed::CallVoid(s_Raycast, self, {record, results});
}
VirelEngine::Camera* RaycasterBase::CallGetEventCamera(RaycasterBase* self)
{
    return managed::CallAs<VirelEngine::Camera>(s_GetEventCamera, self);
}
int32_t RaycasterBase::CallGetSortOrderPriority(RaycasterBase* self)
{
    return managed::CallValue<int32_t>(s_GetSortOrderPriority, self);
}
int32_t RaycasterBase::CallGetRenderOrderPriority(RaycasterBase* self)
{
    return managed::CallValue<int32_t>(s_GetRenderOrderPriority, self);
}

// The list stands in the order in which raycasters were enabled, which is also the order in which
// RaycastAll asks them.
ManagedList* RaycasterRegistry::Raycasters()
{
    return StaticList(s_Class, RaycasterBase::s_Class);
}
void RaycasterRegistry::Add(RaycasterBase* raycaster)
{
    ManagedList* list = Raycasters();
    if (IndexOf(list, raycaster) < 0)
        ManagedListAppend(list, &raycaster->header);
}
void RaycasterRegistry::Remove(RaycasterBase* raycaster)
{
    ManagedList* list = Raycasters();
    const int32_t index = IndexOf(list, raycaster);
    // A raycaster that was never added, or was already removed, is passed over without an error.
    if (index >= 0)
        ManagedListRemoveAt(list, index);
}

void UIEventHub::Construct(UIEventHub* self)
{
    // The base is constructed first, then the hub's own defaults are set. The module list has to
    // exist from here on, because UpdateModules and Update use it without testing for null.
    UIComponentBase::Construct(self);
    self->m_InputModules =
        VirelEngine::Events::NewManagedList(VirelEngine::Events::ManagedListClassOf(InputModuleBase::s_Class));
    self->m_NavigationEventsEnabled = true;
    self->m_DragThreshold = 5;
    self->m_HasFocus = true;
}

ManagedList* UIEventHub::EnabledHubs()
{
    // The hub class is both the owner of the static slot and the element type.
    return StaticList(s_Class, s_Class);
}

UIEventHub* UIEventHub::GetCurrent()
{
    ManagedList* hubs = EnabledHubs();
    // Null while no hub is enabled. Otherwise the front entry is the current hub, which is what
    // SetCurrent relies on when it moves a hub there.
    return hubs->size > 0 ? reinterpret_cast<UIEventHub*>(ManagedListAt(hubs, 0)) : nullptr;
}

// Makes an enabled hub current by moving it to the front; the others keep their order behind it. A
// null or disabled hub is not in the list, so the call changes nothing.
void UIEventHub::SetCurrent(UIEventHub* hub)
{
    ManagedList* hubs = EnabledHubs();
    const int32_t index = IndexOf(hubs, hub);
    if (index < 0)
        return;
    ManagedListRemoveAt(hubs, index);
    // Inserted at the front: the list is short, so the move is a plain shift.
    ManagedListAppend(hubs, nullptr);
    // Taken after the append, which may have replaced the array with a larger one. With A, B, C
    // enabled and C made current, removal leaves A, B, the append gives A, B, null, the shift
    // moves A and B to slots 1 and 2, and C goes into slot 0.
    auto** slots = reinterpret_cast<OzmirtObject**>(reinterpret_cast<char*>(hubs->items) + kOzmirtArrayHeaderSize);
    std::move_backward(slots, slots + hubs->size - 1, slots + hubs->size);
    slots[0] = &hub->header;
}

// Rebuilds the module list from the components on the hub's own object. Their order matters,
// because Update prefers the earlier module.
void UIEventHub::UpdateModules(UIEventHub* self)
{
    if (!managed::Require(self))
        return;
    VirelEngine::GetComponents<InputModuleBase>(static_cast<Component*>(self), &self->m_InputModules->header);
    // Walks backwards so that a removal only shifts entries already checked. Of three modules,
    // removing index 1 moves the last one to index 1, and the loop goes on at 0.
    for (int32_t i = self->m_InputModules->size - 1; i >= 0; --i)
    {
        InputModuleBase* module = ModuleAt(self, i);
        if (module == nullptr || !UIComponentBase::CallIsActive(module))
            ManagedListRemoveAt(self->m_InputModules, i);
    }
}

void UIEventHub::SetSelected(UIEventHub* self, GameObject* selected, UsableEventRecord* record)
{
    if (!managed::Require(self))
        return;
    // A receiver that selects something from its OnSelect or OnDeselect arrives here. The inner
    // request is logged and dropped, so the outer change finishes with one consistent selection.
    if (self->m_IsSelecting)
    {
        const std::string message = "The selection stays as it is: " + DiagnosticName(selected) +
                                    " was to be selected while a selection change was under way.";
        VirelEngine::ScriptLog::Error(reinterpret_cast<OzmirtObject*>(ozmirt_string_new(message.c_str())), self);
        return;
    }
    self->m_IsSelecting = true;
    // The guard is cleared whatever a receiver raised, so the hub keeps accepting selections.
    OzmirtObject* raised = ozmirt::CatchManaged(
        [&]
        {
            // Selecting what is already selected sends no events. The return leaves only the
            // lambda, so the flag is still cleared below.
            if (Object::Equal(selected, self->m_CurrentSelected))
                return;
            // During OnDeselect the hub still names the old object, and during OnSelect already
            // the new one, so receivers can rely on the current selection. Selecting null sends
            // only the deselect event, as a null target has no receivers.
            UIEventDispatch::Execute(kIDeselectReceiver, self->m_CurrentSelected, record);
            self->m_CurrentSelected = selected;
            UIEventDispatch::Execute(kISelectReceiver, selected, record);
        });
    self->m_IsSelecting = false;
    // Raised again only after the flag is down; the caller sees the failure and later selections
    // still work.
    if (raised != nullptr)
        ozmirt_raise_exception(raised);
}

// One record per hub, made on first use and handed out again for each selection change that brings
// no record of its own, so these changes do not allocate.
UIEventRecord* UIEventHub::HubRecord(UIEventHub* self)
{
    if (self->m_HubRecord == nullptr)
        self->m_HubRecord = UIEventRecord::New(self);
    return self->m_HubRecord;
}

void UIEventHub::SetSelected(UIEventHub* self, GameObject* selected)
{
    if (managed::Require(self))
        SetSelected(self, selected, HubRecord(self));
}

// Gives a negative number when a is to come first. The rules run from the raycaster down to the
// index, and the first non-zero answer decides. Most rules pass b before a to put the larger value
// first, while distance and index pass a before b to put the smaller first.
int32_t UIEventHub::CompareRaycastResults(RaycastResult* a, RaycastResult* b)
{
    // Hits of one raycaster share its camera and priorities, so these rules could only tie and the
    // managed calls are saved.
    if (Object::NotEqual(a->raycaster, b->raycaster))
    {
        VirelEngine::Camera* aCamera = RaycasterBase::CallGetEventCamera(a->raycaster);
        VirelEngine::Camera* bCamera = RaycasterBase::CallGetEventCamera(b->raycaster);
        // Depth counts only when both raycasters have a camera. With camera depths 10 for a and 5
        // for b, FloatCompare(5, 10) gives -1 and a comes first.
        if (Object::NotEqual(aCamera, nullptr) && Object::NotEqual(bCamera, nullptr))
            if (const int32_t byDepth =
                    FloatCompare(VirelEngine::Camera::GetDepth(bCamera), VirelEngine::Camera::GetDepth(aCamera)))
                return byDepth;
        // Evaluated only when the camera rule did not decide. Sort order priorities of 2 for a and
        // INT_MIN for b give -1, so a comes first.
        if (const int32_t bySortOrder = IntCompare(RaycasterBase::CallGetSortOrderPriority(b->raycaster),
                                                   RaycasterBase::CallGetSortOrderPriority(a->raycaster)))
            return bySortOrder;
        if (const int32_t byRenderOrder = IntCompare(RaycasterBase::CallGetRenderOrderPriority(b->raycaster),
                                                     RaycasterBase::CallGetRenderOrderPriority(a->raycaster)))
            return byRenderOrder;
    }
    // Two layer ids of one value fall through to the next rule, so that the order stays total.
    if (a->sortingLayer != b->sortingLayer)
        if (const int32_t byLayer =
                IntCompare(s_LayerValueFromID(b->sortingLayer), s_LayerValueFromID(a->sortingLayer)))
            return byLayer;
    // With sorting orders 3 for a and 1 for b, IntCompare(1, 3) gives -1, so the higher order is
    // in front.
    if (const int32_t byOrder = IntCompare(b->sortingOrder, a->sortingOrder))
        return byOrder;
    if (const int32_t byDepth = IntCompare(b->depth, a->depth))
        return byDepth;
    // The nearer hit wins: 2.5 against 4 gives -1. A distance that is not a number sorts before
    // every real one.
    if (const int32_t byDistance = FloatCompare(a->distance, b->distance))
        return byDistance;
    // The last rule, by ascending index, so 0 comes before 1. Only results that agree in every
    // rule give 0.
    return FloatCompare(a->index, b->index);
}

// Fills results with the hits of all active raycasters, foremost first. Earlier content is
// discarded, so the caller can keep one list and pass it again.
void UIEventHub::RaycastAll(UIEventHub* self, PointerEventRecord* record, ManagedList* results)
{
    if (!managed::Require(self) || !managed::Require(results))
        return;
    // Results are stored in the list as values, not references, which is why the value-list
    // helpers are used here and below.
    managed::ValueListClear(results);
    ManagedList* raycasters = RaycasterRegistry::Raycasters();
    for (int32_t i = 0; i < raycasters->size; ++i)
    {
        auto* raycaster = reinterpret_cast<RaycasterBase*>(ManagedListAt(raycasters, i));
        // An entry may have been destroyed, or may report itself inactive through its own
        // IsActive, while still being listed.
        if (Object::Equal(raycaster, nullptr) || !UIComponentBase::CallIsActive(raycaster))
            continue;
        RaycasterBase::CallRaycast(raycaster, record, results);
    }
    // Nothing to order with zero or one hit, and an empty list has no element 0 whose address
    // could be taken below.
    if (results->size < 2)
        return;
    // The values lie next to each other in the list's array, so a pointer to the first one serves
    // as the iterator and the sort works in place.
    auto* first = static_cast<RaycastResult*>(managed::ValueListAt(results, 0));
    std::sort(first, first + results->size,
              [](RaycastResult& a, RaycastResult& b) { return CompareRaycastResults(&a, &b) < 0; });
    // The sort bypassed the list's own methods, so the version is raised by hand; a script
    // enumerating the list then notices that it was modified.
    ++results->version;
}

bool UIEventHub::IsPointerOverObject(UIEventHub* self, int32_t pointerId)
{
    // Without a current module nothing tracks pointers, so the answer is false.
    if (!managed::Require(self) || Object::Equal(self->m_CurrentInputModule, nullptr))
        return false;
    return InputModuleBase::CallIsPointerOverObject(self->m_CurrentInputModule, pointerId);
}

void UIEventHub::OnEnable(UIEventHub* self)
{
    // Appended at the end, so the hub enabled first stays current. With A enabled before B, A is
    // current, and B takes over once A is disabled.
    ManagedListAppend(EnabledHubs(), &self->header);
}

void UIEventHub::OnDisable(UIEventHub* self)
{
    // The module is told to deactivate while the field still names it, and then the field is
    // cleared. A hub enabled again therefore chooses and activates a module afresh in Update.
    if (Object::NotEqual(self->m_CurrentInputModule, nullptr))
    {
        InputModuleBase::CallDeactivateModule(self->m_CurrentInputModule);
        self->m_CurrentInputModule = nullptr;
    }
    ManagedList* hubs = EnabledHubs();
    const int32_t index = IndexOf(hubs, self);
    if (index >= 0)
        ManagedListRemoveAt(hubs, index);
}

void UIEventHub::Update(UIEventHub* self)
{
    // Any other enabled hub stays idle, so two hubs never process the same input in one frame.
    if (Object::NotEqual(GetCurrent(), self))
        return;
    ManagedList* modules = self->m_InputModules;
    // Every living module is ticked, not only the current one, so that an inactive module can
    // follow the input it needs to answer ShouldActivateModule below. The size is read at each
    // step because a module's script may change the list.
    for (int32_t i = 0; i < modules->size; ++i)
        if (Object::NotEqual(ModuleAt(self, i), nullptr))
            InputModuleBase::CallUpdateModule(ModuleAt(self, i));
    bool changed = false;
    // The first module in list order that is supported and asks to be active wins. If that is
    // already the current one, the loop stops without a switch. If none asks, the current module
    // stays.
    for (int32_t i = 0; i < modules->size; ++i)
    {
        InputModuleBase* module = ModuleAt(self, i);
        if (Object::Equal(module, nullptr))
            continue;
        if (InputModuleBase::CallIsModuleSupported(module) && InputModuleBase::CallShouldActivateModule(module))
        {
            if (Object::NotEqual(self->m_CurrentInputModule, module))
            {
                ChangeModule(self, module);
                changed = true;
            }
            break;
        }
    }
    // Nobody asked and nothing is active: the first supported module is taken even though it did
    // not ask, so the hub is not left without input. The return skips processing for this frame.
    if (Object::Equal(self->m_CurrentInputModule, nullptr))
    {
        for (int32_t i = 0; i < modules->size; ++i)
        {
            InputModuleBase* module = ModuleAt(self, i);
            if (Object::NotEqual(module, nullptr) && InputModuleBase::CallIsModuleSupported(module))
            {
                ChangeModule(self, module);
                return;
            }
        }
    }
    // A module that was switched in this frame starts processing at the next update; only an
    // unchanged one processes now.
    if (!changed && Object::NotEqual(self->m_CurrentInputModule, nullptr))
        InputModuleBase::CallProcess(self->m_CurrentInputModule);
}

void UIEventHub::OnApplicationFocus(UIEventHub* self, bool focus)
{
    // Only records the state for get_hasFocus; the active module is neither stopped nor switched
    // here.
    self->m_HasFocus = focus;
}

OzmirtString* UIEventHub::ToString(UIEventHub* self)
{
    // The selection line is followed by two empty lines, then by the current module's own text.
    std::string text = "selection: " + DiagnosticName(self->m_CurrentSelected) + "\n\n\n";
    if (Object::NotEqual(self->m_CurrentInputModule, nullptr))
        text += VirelEngine::ScriptText::Utf8(ObjectText(&self->m_CurrentInputModule->header));
    else
        text += "(no input module)";
    return ozmirt_string_new(text.c_str());
}

namespace
{
// One accessor body for all plain fields, with the field as a template argument so that each
// instance has its own address to register. When Require fails, the result is T{}: false, 0 or
// null.
template <typename T, T UIEventHub::*Field> T HubField(UIEventHub* self)
{
    return managed::Require(self) ? self->*Field : T{};
}
template <typename T, T UIEventHub::*Field> void SetHubField(UIEventHub* self, T value)
{
    if (managed::Require(self))
        self->*Field = value;
}
// The form without an argument asks about pointer id -1.
bool IsPointerOverLeftButton(UIEventHub* self)
{
    return UIEventHub::IsPointerOverObject(self, -1);
}
// The property stays available to scripts but always reads null, as the hub keeps no earlier
// selection.
GameObject* NoLastSelected(UIEventHub*)
{
    return nullptr;
}
// SetSelected is overloaded, so its bare address would be ambiguous as a template argument. This
// wrapper and the next give each overload a name of its own.
void SetSelectedWithRecord(UIEventHub* self, GameObject* selected, UsableEventRecord* record)
{
    UIEventHub::SetSelected(self, selected, record);
}
void SetSelectedAlone(UIEventHub* self, GameObject* selected)
{
    UIEventHub::SetSelected(self, selected);
}
// Scripts pass the two results by value, while the comparison takes pointers, so it works on these
// copies.
int32_t CompareBoxed(RaycastResult a, RaycastResult b)
{
    return UIEventHub::CompareRaycastResults(&a, &b);
}
void RaycastAllInto(UIEventHub* self, PointerEventRecord* record, ManagedList* results)
{
    UIEventHub::RaycastAll(self, record, results);
}
} // namespace

// Creates the three classes without members, so that signatures declared later can already name
// them. UIComponentBase has to be declared earlier, as it is the parent of two of them.
void DeclareUIEventHubClasses(OzmirtImage* image)
{
    using namespace ozmirt;
    RaycasterBase::s_Class = DeclareClass(image, kNamespace, "RaycasterBase", UIComponentBase::s_Class,
                                          sizeof(RaycasterBase), kOzmirtTypeAttrPublic | kOzmirtTypeAttrAbstract);
    // Abstract and sealed together make a static class: scripts can neither create it nor derive
    // from it.
    RaycasterRegistry::s_Class =
        DeclareClass(image, kNamespace, "RaycasterRegistry", CorlibClass("System", "Object"), kOzmirtObjectHeaderSize,
                     kOzmirtTypeAttrPublic | kOzmirtTypeAttrAbstract | kOzmirtTypeAttrSealed);
    UIEventHub::s_Class = DeclareClass(image, kNamespace, "UIEventHub", UIComponentBase::s_Class, sizeof(UIEventHub));
}

void DeclareUIEventHub(OzmirtImage* image)
{
    using namespace ozmirt;
    using managed::kVirtual;
    using VirelEngine::FieldOffset;
    OzmirtType* voidType = TypeOf(CorlibClass("System", "Void"));
    OzmirtType* boolType = TypeOf(CorlibClass("System", "Boolean"));
    OzmirtType* intType = TypeOf(CorlibClass("System", "Int32"));
    OzmirtType* gameObjectType = TypeOf(GameObject::s_Class);
    OzmirtType* resultListType = TypeOf(VirelEngine::Events::ManagedListClassOf(RaycastResult::s_Class));
    // Protected and virtual, so a derived script class can override these engine messages and call
    // the base version.
    const uint32_t hook = kOzmirtMethodAttrFamily | kOzmirtMethodAttrVirtual;
    (void)image;
    OzmirtClass* raycaster = RaycasterBase::s_Class;
    OzmirtClass* registry = RaycasterRegistry::s_Class;
    OzmirtClass* hub = UIEventHub::s_Class;
    // Without one of these classes the signatures below could not be built, so no member is added
    // at all.
    if (raycaster == nullptr || registry == nullptr || hub == nullptr || InputModuleBase::s_Class == nullptr ||
        VirelEngine::Camera::s_Class == nullptr)
        return;
    // The base constructor is registered directly, since a raycaster sets no defaults of its own.
    AddInstanceMethod<&UIComponentBase::Construct>(raycaster, ".ctor", kOzmirtMethodAttrFamily);
    AddInstanceMethod<&RaycasterBase::OnEnable>(raycaster, "OnEnable", hook);
    AddInstanceMethod<&RaycasterBase::OnDisable>(raycaster, "OnDisable", hook);
    // The types are spelled out because the C++ ManagedList type does not say what it holds;
    // scripts see a list of RaycastResult.
    RaycasterBase::s_Raycast = AddInstanceMethodTyped<&AbstractRaycast>(
        raycaster, "Raycast", voidType, {TypeOf(PointerEventRecord::s_Class), resultListType}, managed::kAbstract);
    RaycasterBase::s_GetEventCamera =
        AddInstanceMethod<&AbstractEventCamera>(raycaster, "get_eventCamera", managed::kAbstract);
    AddInstanceMethod<&LegacyPriority>(raycaster, "get_legacyPriority", kVirtual);
    RaycasterBase::s_GetSortOrderPriority =
        AddInstanceMethod<&LowestPriority>(raycaster, "get_sortOrderPriority", kVirtual);
    RaycasterBase::s_GetRenderOrderPriority =
        AddInstanceMethod<&LowestPriority>(raycaster, "get_renderOrderPriority", kVirtual);
    AddInstanceMethod<&RaycasterBase::ToString>(raycaster, "ToString", kVirtual);

    // Room for the single list pointer that StaticList keeps for the registry. The hub reserves
    // the same for its own list below.
    SetStaticDataSize(registry, int32_t(sizeof(void*)));
    AddStaticMethod<&RaycasterRegistry::Add>(registry, "Add");
    AddStaticMethod<&RaycasterRegistry::Remove>(registry, "Remove");

    using H = UIEventHub;
    managed::SetMenuPath(hub, "Event/Event System", 0);
    SetStaticDataSize(hub, int32_t(sizeof(void*)));
    // Each field is declared at the offset of its C++ member, so scripts and this code read the
    // same memory. A reference field also has to be known to the runtime for the collector to keep
    // its object alive.
    managed::AddStateField(hub, "m_InputModules",
                           TypeOf(VirelEngine::Events::ManagedListClassOf(InputModuleBase::s_Class)),
                           FieldOffset(&H::m_InputModules));
    managed::AddStateField(hub, "m_CurrentInputModule", TypeOf(InputModuleBase::s_Class),
                           FieldOffset(&H::m_CurrentInputModule));
    managed::AddStoredField(hub, "m_FirstSelected", gameObjectType, FieldOffset(&H::m_FirstSelected), {"m_Selected"});
    managed::AddStoredField(hub, "m_NavigationEventsEnabled", boolType, FieldOffset(&H::m_NavigationEventsEnabled));
    managed::AddStoredField(hub, "m_DragThreshold", intType, FieldOffset(&H::m_DragThreshold));
    managed::AddStateField(hub, "m_CurrentSelected", gameObjectType, FieldOffset(&H::m_CurrentSelected));
    managed::AddStateField(hub, "m_HasFocus", boolType, FieldOffset(&H::m_HasFocus));
    managed::AddStateField(hub, "m_IsSelecting", boolType, FieldOffset(&H::m_IsSelecting));
    managed::AddStateField(hub, "m_HubRecord", TypeOf(UIEventRecord::s_Class), FieldOffset(&H::m_HubRecord));
    AddInstanceMethod<&H::Construct>(hub, ".ctor", kOzmirtMethodAttrFamily);
    AddStaticMethod<&H::GetCurrent>(hub, "get_current");
    AddStaticMethod<&H::SetCurrent>(hub, "set_current");
    AddInstanceMethodTyped<&HubField<bool, &H::m_NavigationEventsEnabled>>(hub, "get_navigationEventsEnabled", boolType,
                                                                           {});
    AddInstanceMethodTyped<&SetHubField<bool, &H::m_NavigationEventsEnabled>>(hub, "set_navigationEventsEnabled",
                                                                              voidType, {boolType});
    AddInstanceMethodTyped<&HubField<int32_t, &H::m_DragThreshold>>(hub, "get_dragThreshold", intType, {});
    AddInstanceMethodTyped<&SetHubField<int32_t, &H::m_DragThreshold>>(hub, "set_dragThreshold", voidType, {intType});
    AddInstanceMethodTyped<&HubField<GameObject*, &H::m_FirstSelected>>(hub, "get_firstSelected", gameObjectType, {});
    AddInstanceMethodTyped<&SetHubField<GameObject*, &H::m_FirstSelected>>(hub, "set_firstSelected", voidType,
                                                                           {gameObjectType});
    // The current module and the current selection get no setter. They change through Update and
    // SetSelected, which also send the matching calls and events.
    AddInstanceMethodTyped<&HubField<InputModuleBase*, &H::m_CurrentInputModule>>(hub, "get_currentInputModule",
                                                                                  TypeOf(InputModuleBase::s_Class), {});
    AddInstanceMethodTyped<&HubField<GameObject*, &H::m_CurrentSelected>>(hub, "get_currentSelected", gameObjectType,
                                                                          {});
    AddInstanceMethodTyped<&HubField<bool, &H::m_HasFocus>>(hub, "get_hasFocus", boolType, {});
    AddInstanceMethodTyped<&HubField<bool, &H::m_IsSelecting>>(hub, "get_isSelecting", boolType, {});
    AddInstanceMethodTyped<&NoLastSelected>(hub, "get_lastSelectedGameObject", gameObjectType, {});
    AddInstanceMethod<&H::UpdateModules>(hub, "UpdateModules");
    // Both overloads carry the same script name and are told apart by their parameter types.
    AddInstanceMethodTyped<&SetSelectedWithRecord>(hub, "SetSelected", voidType,
                                                   {gameObjectType, TypeOf(UsableEventRecord::s_Class)});
    AddInstanceMethodTyped<&SetSelectedAlone>(hub, "SetSelected", voidType, {gameObjectType});
    AddInstanceMethodTyped<&RaycastAllInto>(hub, "RaycastAll", voidType,
                                            {TypeOf(PointerEventRecord::s_Class), resultListType});
    AddInstanceMethodTyped<&H::IsPointerOverObject>(hub, "IsPointerOverObject", boolType, {intType});
    AddInstanceMethodTyped<&IsPointerOverLeftButton>(hub, "IsPointerOverObject", boolType, {});
    // Private to the class: it offers scripts' side the same order that RaycastAll sorts by.
    AddStaticMethodTyped<&CompareBoxed>(hub, "CompareRaycastResults", intType,
                                        {TypeOf(RaycastResult::s_Class), TypeOf(RaycastResult::s_Class)},
                                        kOzmirtMethodAttrPrivate);
    // The engine finds these messages by name, so the strings must match exactly; a misspelt one
    // would simply not be called.
    AddInstanceMethod<&H::OnEnable>(hub, "OnEnable", hook);
    AddInstanceMethod<&H::OnDisable>(hub, "OnDisable", hook);
    AddInstanceMethod<&H::Update>(hub, "Update", hook);
    AddInstanceMethod<&H::OnApplicationFocus>(hub, "OnApplicationFocus", hook);
    AddInstanceMethod<&H::ToString>(hub, "ToString", kVirtual);
}
} // namespace VirelEngineUI
