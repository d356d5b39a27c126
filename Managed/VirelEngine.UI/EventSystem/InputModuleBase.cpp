/*
 * Gives input modules their device access, reusable event records, navigation directions and hover
 * tracking, and declares the managed classes for them. Most overridable operations exist twice: a
 * direct implementation that is registered with the runtime, and a calling wrapper that goes
 * through the stored method handle and so reaches a derived class's override.
 * DeclareInputModuleBase fills those handles, so it must run before a wrapper is used. A module
 * finds its hub when enabled, and the records it later creates are made for that hub. Hover state
 * lives in the pointer record, not in the module, so one module can follow several pointers.
 */
#include "Managed/VirelEngine.UI/EventSystem/InputModuleBase.h"

#include "Kits/ozmirt/OzmirtDeclare.h"
#include "Managed/VirelEngine.UI/EventSystem/ManagedCalls.h"
#include "Managed/VirelEngine.UI/EventSystem/UIEventDispatch.h"
#include "Managed/VirelEngine.UI/EventSystem/UIEventHub.h"
#include "Managed/VirelEngine.UI/UIClasses.h"
#include "Managed/VirelEngine/GenericAccess.h"
#include "Managed/VirelEngine/Input.h"
#include "Managed/VirelEngine/ManagedFieldOffset.h"
#include "Managed/VirelEngine/Transform.h"

#include <cmath>
#include <cstring>

namespace VirelEngineUI
{
OzmirtClass* UIInputSource::s_Class = nullptr;
OzmirtClass* InputModuleBase::s_Class = nullptr;
// These handles are set in DeclareInputModuleBase and read by the Call wrappers. They name the
// base method; the wrapper's call picks the override that belongs to the receiver.
OzmirtMethod* InputModuleBase::s_Process = nullptr;
OzmirtMethod* InputModuleBase::s_MakeMoveRecord = nullptr;
OzmirtMethod* InputModuleBase::s_MakeEventRecord = nullptr;
OzmirtMethod* InputModuleBase::s_IsPointerOverObject = nullptr;
OzmirtMethod* InputModuleBase::s_ShouldActivateModule = nullptr;
OzmirtMethod* InputModuleBase::s_DeactivateModule = nullptr;
OzmirtMethod* InputModuleBase::s_ActivateModule = nullptr;
OzmirtMethod* InputModuleBase::s_UpdateModule = nullptr;
OzmirtMethod* InputModuleBase::s_IsModuleSupported = nullptr;

using VirelEngine::Component;
using VirelEngine::Object;
using VirelEngine::Transform;
using VirelEngine::Events::ManagedListAppend;
using VirelEngine::Events::ManagedListAt;
using VirelEngine::Events::ManagedListClear;
using VirelEngine::Events::ManagedListRemoveAt;

namespace
{
// Indices into s_Source. A new member goes before kSourceMemberCount, which sizes the array, and
// needs both a registration in DeclareInputModuleBase and a wrapper in the input namespace.
enum SourceMember
{
    kMousePresent,
    kMouseButtonDown,
    kMouseButtonUp,
    kMouseButton,
    kMousePosition,
    kMouseScrollDelta,
    kTouchSupported,
    kTouchCount,
    kGetTouch,
    kAxisRaw,
    kButtonDown,
    kCompositionString,
    kSetIMEMode,
    kSetCursorPos,
    kSourceMemberCount,
};
// Entries are null until DeclareInputModuleBase assigns them.
OzmirtMethod* s_Source[kSourceMemberCount] = {};

// Uses the engine's object comparison, not a plain pointer test, as the other checks of engine
// objects here do.
bool SourceIsSet(UIInputSource* source)
{
    return Object::NotEqual(source, nullptr);
}

Transform* ParentOf(Transform* t)
{
    return Transform::GetParent(t);
}

// This and the next four functions are the default bodies of the text composition properties. They
// are registered as virtual methods, so a derived source can replace them.
OzmirtString* CompositionString(UIInputSource*)
{
    return VirelEngine::Input::GetCompositionString();
}
int32_t GetIMEMode(UIInputSource*)
{
    return VirelEngine::Input::GetIMECompositionMode();
}
void SetIMEMode(UIInputSource*, int32_t mode)
{
    VirelEngine::Input::SetIMECompositionMode(mode);
}
Vector2 GetCursorPos(UIInputSource*)
{
    return VirelEngine::Input::GetCompositionCursorPos();
}
void SetCursorPos(UIInputSource*, Vector2 position)
{
    VirelEngine::Input::SetCompositionCursorPos(position);
}

// Removes the first entry that is the same pointer and leaves the list alone when there is none.
// It returns straight after the removal, so the shifted indices are never used.
void RemoveObject(ManagedList* list, OzmirtObject* object)
{
    for (int32_t i = 0; i < list->size; ++i)
        if (ManagedListAt(list, i) == object)
        {
            ManagedListRemoveAt(list, i);
            return;
        }
}
} // namespace

// The members from here to GetButtonDown are the defaults that read the engine's input and ignore
// the source. Calling them directly bypasses overrides; code that holds a source should use the
// functions in the input namespace.
bool UIInputSource::MousePresent(UIInputSource*)
{
    return VirelEngine::Input::GetMousePresent();
}
bool UIInputSource::GetMouseButtonDown(UIInputSource*, int32_t button)
{
    return VirelEngine::Input::GetMouseButtonDown(button);
}
bool UIInputSource::GetMouseButtonUp(UIInputSource*, int32_t button)
{
    return VirelEngine::Input::GetMouseButtonUp(button);
}
bool UIInputSource::GetMouseButton(UIInputSource*, int32_t button)
{
    return VirelEngine::Input::GetMouseButton(button);
}
Vector2 UIInputSource::MousePosition(UIInputSource*)
{
    return Vector2(VirelEngine::Input::GetMousePosition());
}
Vector2 UIInputSource::MouseScrollDelta(UIInputSource*)
{
    return VirelEngine::Input::GetMouseScrollDelta();
}
bool UIInputSource::TouchSupported(UIInputSource*)
{
    return VirelEngine::Input::GetTouchSupported();
}
int32_t UIInputSource::TouchCount(UIInputSource*)
{
    return VirelEngine::Input::GetTouchCount();
}
VirelEngine::Touch UIInputSource::GetTouch(UIInputSource*, int32_t index)
{
    return VirelEngine::Input::GetTouch(index);
}
float UIInputSource::GetAxisRaw(UIInputSource*, OzmirtString* axis)
{
    return VirelEngine::Input::GetAxisRaw(axis);
}
bool UIInputSource::GetButtonDown(UIInputSource*, OzmirtString* button)
{
    return VirelEngine::Input::GetButtonDown(button);
}

namespace input
{
// The functions in this namespace call through s_Source, so a derived source's override answers.
// Value arguments are passed by address and references as they are.
bool MousePresent(UIInputSource* source)
{
    return managed::CallValue<bool>(s_Source[kMousePresent], source);
}
bool GetMouseButtonDown(UIInputSource* source, int32_t button)
{
    return managed::CallValue<bool>(s_Source[kMouseButtonDown], source, {&button});
}
bool GetMouseButtonUp(UIInputSource* source, int32_t button)
{
    return managed::CallValue<bool>(s_Source[kMouseButtonUp], source, {&button});
}
bool GetMouseButton(UIInputSource* source, int32_t button)
{
    return managed::CallValue<bool>(s_Source[kMouseButton], source, {&button});
}
Vector2 MousePosition(UIInputSource* source)
{
    return managed::CallValue<Vector2>(s_Source[kMousePosition], source);
}
Vector2 MouseScrollDelta(UIInputSource* source)
{
    return managed::CallValue<Vector2>(s_Source[kMouseScrollDelta], source);
}
bool TouchSupported(UIInputSource* source)
{
    return managed::CallValue<bool>(s_Source[kTouchSupported], source);
}
int32_t TouchCount(UIInputSource* source)
{
    return managed::CallValue<int32_t>(s_Source[kTouchCount], source);
}
// The touch comes back as a boxed struct, so its bytes are copied out of the box. Without a
// result, the caller gets the zero-initialized touch.
VirelEngine::Touch GetTouch(UIInputSource* source, int32_t index)
{
    VirelEngine::Touch touch{};
    if (OzmirtObject* boxed = managed::CallReference(s_Source[kGetTouch], source, {&index}))
        std::memcpy(&touch, ozmirt_object_unbox(boxed), sizeof(touch));
    return touch;
}
// The string is a managed reference and is passed directly, unlike the button index in
// GetMouseButton, which is passed by address.
float GetAxisRaw(UIInputSource* source, OzmirtString* axis)
{
    return managed::CallValue<float>(s_Source[kAxisRaw], source, {axis});
}
bool GetButtonDown(UIInputSource* source, OzmirtString* button)
{
    return managed::CallValue<bool>(s_Source[kButtonDown], source, {button});
}
OzmirtString* CompositionString(UIInputSource* source)
{
    return reinterpret_cast<OzmirtString*>(managed::CallReference(s_Source[kCompositionString], source));
}
void SetIMECompositionMode(UIInputSource* source, int32_t mode)
{
    managed::CallVoid(s_Source[kSetIMEMode], source, {&mode});
}
void SetCompositionCursorPos(UIInputSource* source, Vector2 position)
{
    managed::CallVoid(s_Source[kSetCursorPos], source, {&position});
}
} // namespace input

// The raycast list is made once per module, after the base part is constructed, and its elements
// are RaycastResult values rather than references.
void InputModuleBase::Construct(InputModuleBase* self)
{
    UIComponentBase::Construct(self);
    self->m_RaycastCache = managed::NewValueList(RaycastResult::s_Class);
}

// Picks the source in a fixed order: the override, the remembered default, a plain source already
// on the game object, and last a newly added component. A call can therefore change the game
// object, but later calls reuse the default as long as it still compares as set.
UIInputSource* InputModuleBase::GetInputSource(InputModuleBase* self)
{
    if (!managed::Require(self))
        return nullptr;
    // The override is tested on every call and never copied into the default, so clearing it
    // brings the default back.
    if (SourceIsSet(self->m_InputSourceOverride))
        return self->m_InputSourceOverride;
    // Also true again when the remembered source no longer compares as set, which repeats the
    // search.
    if (Object::Equal(self->m_DefaultInputSource, nullptr))
    {
        // Only a source of exactly the base class: a derived one on the object is someone else's.
        OzmirtArray* sources = VirelEngine::GetComponents<UIInputSource>(static_cast<Component*>(self));
        const uint32_t count = sources != nullptr ? ozmirt_array_length(sources) : 0;
        for (uint32_t i = 0; i < count; ++i)
        {
            auto* source = *static_cast<UIInputSource**>(ozmirt_array_addr(sources, sizeof(void*), i));
            if (SourceIsSet(source) && source->header.klass == UIInputSource::s_Class)
            {
                self->m_DefaultInputSource = source;
                break;
            }
        }
        // Still unset only when the search found no plain source, so a component is added only
        // then.
        if (Object::Equal(self->m_DefaultInputSource, nullptr))
            self->m_DefaultInputSource = VirelEngine::AddComponent<UIInputSource>(Component::GetGameObject(self));
    }
    return self->m_DefaultInputSource;
}

// The hub is looked up on the module's own game object and stored before the refresh, since
// UpdateModules is called on the stored pointer.
void InputModuleBase::OnEnable(InputModuleBase* self)
{
    self->m_EventHub = VirelEngine::GetComponent<UIEventHub>(static_cast<Component*>(self));
    if (managed::Require(self->m_EventHub))
        UIEventHub::UpdateModules(self->m_EventHub);
}

// Uses the hub stored by OnEnable without a new lookup, so the hub that is refreshed is the one
// the module was bound to.
void InputModuleBase::OnDisable(InputModuleBase* self)
{
    if (managed::Require(self->m_EventHub))
        UIEventHub::UpdateModules(self->m_EventHub);
}

// The same record is returned each time, so a result holds its values only until the next call. A
// caller that needs them longer must copy them.
MoveEventRecord* InputModuleBase::MakeMoveRecord(InputModuleBase* self, float x, float y, float deadZone)
{
    if (!managed::Require(self))
        return nullptr;
    if (self->m_MoveRecord == nullptr)
        self->m_MoveRecord = MoveEventRecord::New(self->m_EventHub);
    // The reset comes before the vector and direction are written, so it cannot wipe the new
    // values. It goes through the record's own override.
    UsableEventRecord::CallReset(self->m_MoveRecord);
    self->m_MoveRecord->m_MoveVector = Vector2(x, y);
    self->m_MoveRecord->m_MoveDir = MoveDirectionOf(x, y, deadZone);
    return self->m_MoveRecord;
}

// Works like MakeMoveRecord but has no values to fill in: callers share one record, reset at each
// call.
UIEventRecord* InputModuleBase::MakeEventRecord(InputModuleBase* self)
{
    if (!managed::Require(self))
        return nullptr;
    if (self->m_EventRecord == nullptr)
        self->m_EventRecord = UIEventRecord::New(self->m_EventHub);
    UsableEventRecord::CallReset(self->m_EventRecord);
    return self->m_EventRecord;
}

// The base class tracks no pointers, so the answer is false for any id. Modules that do track them
// override this.
bool InputModuleBase::IsPointerOverObject(InputModuleBase*, int32_t)
{
    return false;
}

// A disabled module answers false before its game object is looked at; an enabled one also needs
// the object to be active in the hierarchy.
bool InputModuleBase::ShouldActivateModule(InputModuleBase* self)
{
    return VirelEngine::Behaviour::GetEnabled(self) && GameObject::GetActiveInHierarchy(Component::GetGameObject(self));
}

// Shared default body for DeactivateModule, ActivateModule and UpdateModule, so a module overrides
// only the ones it needs.
void InputModuleBase::Nothing(InputModuleBase*) {}

bool InputModuleBase::IsModuleSupported(InputModuleBase*)
{
    return true;
}

// Takes the list in the order given and does no sorting, so the caller must have put the best hit
// first. A null or empty list, or one without a usable hit, yields a value-initialized result.
RaycastResult InputModuleBase::FindFirstRaycast(ManagedList* results)
{
    for (int32_t i = 0; results != nullptr && i < results->size; ++i)
    {
        const RaycastResult& hit = managed::ValueAt<RaycastResult>(results, i);
        if (Object::NotEqual(hit.m_GameObject, nullptr))
            return hit;
    }
    return RaycastResult{};
}

// Uses a dead zone of 0.6 when the caller gives none.
int32_t InputModuleBase::MoveDirectionOf(float x, float y)
{
    return MoveDirectionOf(x, y, 0.6f);
}

// Compares squared lengths, which avoids a square root. With a dead zone of 0.6 the limit is 0.36:
// (0.5, 0.3) gives 0.34 and no direction, while (0.5, 0.4) gives 0.41 and moves right. A length
// exactly on the limit counts as a move.
int32_t InputModuleBase::MoveDirectionOf(float x, float y, float deadZone)
{
    if (x * x + y * y < deadZone * deadZone)
        return kNavNone;
    // The longer axis wins. On a tie the vertical one is used, so (0.5, 0.5) goes up.
    if (std::fabs(x) > std::fabs(y))
        return x > 0.0f ? kNavRight : kNavLeft;
    return y > 0.0f ? kNavUp : kNavDown;
}

// Climbs from the first object and, at each step, scans the whole parent chain of the second, so
// the first match is the deepest shared ancestor. Either object can itself be the answer: for a
// panel and a button inside it, the panel is returned. Objects in separate hierarchies give null.
// The cost grows with the product of the two depths.
GameObject* InputModuleBase::FindCommonRoot(GameObject* a, GameObject* b)
{
    if (Object::Equal(a, nullptr) || Object::Equal(b, nullptr))
        return nullptr;
    for (Transform* t1 = GameObject::GetTransform(a); Object::NotEqual(t1, nullptr); t1 = ParentOf(t1))
        for (Transform* t2 = GameObject::GetTransform(b); Object::NotEqual(t2, nullptr); t2 = ParentOf(t2))
            if (t1 == t2)
                return Component::GetGameObject(t1);
    return nullptr;
}

// Moves a pointer's hover from its recorded target to a new one. Going from Canvas/PanelA/Button
// to Canvas/PanelB/Icon, exit goes to Button and PanelA, then enter goes to Icon and PanelB, and
// Canvas gets neither. The record's hovered list holds the objects that were entered and not yet
// exited.
void InputModuleBase::UpdateHover(InputModuleBase*, PointerEventRecord* record, GameObject* newTarget)
{
    if (!managed::Require(record))
        return;
    ManagedList* hovered = record->m_HoveredObjects;
    // Without a target on one side there is no shared ancestor to spare, so everything in the
    // hovered list gets an exit. The list is used instead of the hierarchy because the old target
    // may no longer be there to climb from.
    if (Object::Equal(newTarget, nullptr) || Object::Equal(record->m_EnterTarget, nullptr))
    {
        for (int32_t i = 0; i < hovered->size; ++i)
            UIEventDispatch::Execute(kIPointerExitReceiver, reinterpret_cast<GameObject*>(ManagedListAt(hovered, i)),
                                     record);
        ManagedListClear(hovered);
        // Nothing is left to enter, so the target is cleared and the work ends. With a new target
        // but no old one, control goes on and enters the whole new chain.
        if (Object::Equal(newTarget, nullptr))
        {
            record->m_EnterTarget = nullptr;
            return;
        }
    }
    // An unchanged target sends nothing, so calling this every frame does not repeat enter events.
    if (Object::Equal(record->m_EnterTarget, newTarget) && Object::IsTrue(newTarget))
        return;
    // The root stays null when the old target is unset or lies in another hierarchy; both climbs
    // below then run to the top.
    GameObject* root = FindCommonRoot(record->m_EnterTarget, newTarget);
    Transform* rootTransform = Object::NotEqual(root, nullptr) ? GameObject::GetTransform(root) : nullptr;
    if (Object::NotEqual(record->m_EnterTarget, nullptr))
    {
        for (Transform* t = GameObject::GetTransform(record->m_EnterTarget); Object::NotEqual(t, nullptr);
             t = ParentOf(t))
        {
            // Stops before the shared ancestor, which the pointer has not left.
            if (rootTransform != nullptr && t == rootTransform)
                break;
            GameObject* exited = Component::GetGameObject(t);
            UIEventDispatch::Execute(kIPointerExitReceiver, exited, record);
            // Keeps the hovered list in step with the exits sent, so a later full exit does not
            // notify this object again.
            RemoveObject(hovered, &exited->header);
        }
    }
    // Set between the two climbs: listeners of exit still see the old target in the record, and
    // listeners of enter see the new one.
    record->m_EnterTarget = newTarget;
    if (Object::NotEqual(newTarget, nullptr))
    {
        // Runs from the target upwards, so the innermost object is entered first. The shared
        // ancestor ends the climb because it was entered earlier.
        for (Transform* t = GameObject::GetTransform(newTarget);
             Object::NotEqual(t, nullptr) && Object::NotEqual(Component::GetGameObject(t), root); t = ParentOf(t))
        {
            GameObject* entered = Component::GetGameObject(t);
            UIEventDispatch::Execute(kIPointerEnterReceiver, entered, record);
            // Appended in order of entry. In the example above, the list goes from Button, PanelA,
            // Canvas to Canvas, Icon, PanelB.
            ManagedListAppend(hovered, &entered->header);
        }
    }
}

// This and the following Call functions are what code holding a module should use: the plain
// functions of the same names run only the base behaviour.
void InputModuleBase::CallProcess(InputModuleBase* self)
{
    managed::CallVoid(s_Process, self);
}
// The argument addresses must keep the order of the registered parameters: x, y, then the dead
// zone.
MoveEventRecord* InputModuleBase::CallMakeMoveRecord(InputModuleBase* self, float x, float y, float deadZone)
{
    return managed::CallAs<MoveEventRecord>(s_MakeMoveRecord, self, {&x, &y, &deadZone});
}
UIEventRecord* InputModuleBase::CallMakeEventRecord(InputModuleBase* self)
{
    return managed::CallAs<UIEventRecord>(s_MakeEventRecord, self);
}
bool InputModuleBase::CallIsPointerOverObject(InputModuleBase* self, int32_t pointerId)
{
    return managed::CallValue<bool>(s_IsPointerOverObject, self, {&pointerId});
}
bool InputModuleBase::CallShouldActivateModule(InputModuleBase* self)
{
    return managed::CallValue<bool>(s_ShouldActivateModule, self);
}
void InputModuleBase::CallDeactivateModule(InputModuleBase* self)
{
    managed::CallVoid(s_DeactivateModule, self);
}
void InputModuleBase::CallActivateModule(InputModuleBase* self)
{
    managed::CallVoid(s_ActivateModule, self);
}
void InputModuleBase::CallUpdateModule(InputModuleBase* self)
{
    managed::CallVoid(s_UpdateModule, self);
}
bool InputModuleBase::CallIsModuleSupported(InputModuleBase* self)
{
    return managed::CallValue<bool>(s_IsModuleSupported, self);
}

namespace
{
// MoveDirectionOf is overloaded, so its bare address is ambiguous as a template argument. These
// two separately named functions give each overload an address that can be registered.
int32_t MoveDirectionWithDefault(float x, float y)
{
    return InputModuleBase::MoveDirectionOf(x, y);
}
int32_t MoveDirectionWithDeadZone(float x, float y, float deadZone)
{
    return InputModuleBase::MoveDirectionOf(x, y, deadZone);
}
// Backs the get_eventHub property; the answer is null for a module that has not been bound by
// OnEnable.
UIEventHub* GetEventHub(InputModuleBase* self)
{
    return managed::Require(self) ? self->m_EventHub : nullptr;
}
RaycastResult FirstRaycastOf(ManagedList* results)
{
    return InputModuleBase::FindFirstRaycast(results);
}
// Body registered for the abstract Process method: reaching it raises a managed exception rather
// than silently doing nothing.
void AbstractProcess(InputModuleBase*)
{
    managed::RaiseSystem("MissingMethodException", "InputModuleBase.Process is abstract.");
}
} // namespace

// Declares the input source first, because the module's fields use its type. If either class
// cannot be declared, the function returns early and the handles not yet assigned stay null.
void DeclareInputModuleBase(OzmirtImage* image)
{
    using namespace ozmirt;
    using managed::kVirtual;
    OzmirtClass* source = UIInputSource::s_Class =
        DeclareClass(image, kNamespace, "UIInputSource", UIComponentBase::s_Class, sizeof(UIInputSource));
    if (source == nullptr)
        return;
    managed::SetMenuPath(source, "Event/UI Input Source", 0);
    // The source adds no instance fields, so the base constructor is enough.
    AddInstanceMethod<&UIComponentBase::Construct>(source, ".ctor");
    OzmirtType* voidType = TypeOf(CorlibClass("System", "Void"));
    OzmirtType* intType = TypeOf(CorlibClass("System", "Int32"));
    s_Source[kCompositionString] = AddInstanceMethod<&CompositionString>(source, "get_compositionString", kVirtual);
    // The handle is not kept, here or for get_compositionCursorPos, because no function in the
    // input namespace calls these getters.
    AddInstanceMethodTyped<&GetIMEMode>(source, "get_imeCompositionMode", intType, {}, kVirtual);
    s_Source[kSetIMEMode] =
        AddInstanceMethodTyped<&SetIMEMode>(source, "set_imeCompositionMode", voidType, {intType}, kVirtual);
    AddInstanceMethod<&GetCursorPos>(source, "get_compositionCursorPos", kVirtual);
    s_Source[kSetCursorPos] = AddInstanceMethod<&SetCursorPos>(source, "set_compositionCursorPos", kVirtual);
    s_Source[kMousePresent] = AddInstanceMethod<&UIInputSource::MousePresent>(source, "get_mousePresent", kVirtual);
    s_Source[kMouseButtonDown] =
        AddInstanceMethod<&UIInputSource::GetMouseButtonDown>(source, "GetMouseButtonDown", kVirtual);
    s_Source[kMouseButtonUp] =
        AddInstanceMethod<&UIInputSource::GetMouseButtonUp>(source, "GetMouseButtonUp", kVirtual);
    s_Source[kMouseButton] = AddInstanceMethod<&UIInputSource::GetMouseButton>(source, "GetMouseButton", kVirtual);
    s_Source[kMousePosition] = AddInstanceMethod<&UIInputSource::MousePosition>(source, "get_mousePosition", kVirtual);
    s_Source[kMouseScrollDelta] =
        AddInstanceMethod<&UIInputSource::MouseScrollDelta>(source, "get_mouseScrollDelta", kVirtual);
    s_Source[kTouchSupported] =
        AddInstanceMethod<&UIInputSource::TouchSupported>(source, "get_touchSupported", kVirtual);
    s_Source[kTouchCount] = AddInstanceMethod<&UIInputSource::TouchCount>(source, "get_touchCount", kVirtual);
    s_Source[kGetTouch] = AddInstanceMethod<&UIInputSource::GetTouch>(source, "GetTouch", kVirtual);
    s_Source[kAxisRaw] = AddInstanceMethod<&UIInputSource::GetAxisRaw>(source, "GetAxisRaw", kVirtual);
    s_Source[kButtonDown] = AddInstanceMethod<&UIInputSource::GetButtonDown>(source, "GetButtonDown", kVirtual);

    using M = InputModuleBase;
    // Marked abstract, so a concrete module has to derive from it and supply Process.
    OzmirtClass* k = M::s_Class = DeclareClass(image, kNamespace, "InputModuleBase", UIComponentBase::s_Class,
                                               sizeof(M), kOzmirtTypeAttrPublic | kOzmirtTypeAttrAbstract);
    if (k == nullptr)
        return;
    using VirelEngine::FieldOffset;
    // Each managed field is placed at the offset of its native member, so managed and native code
    // work on the same storage.
    managed::AddStateField(k, "m_RaycastCache", TypeOf(VirelEngine::Events::ManagedListClassOf(RaycastResult::s_Class)),
                           FieldOffset(&M::m_RaycastCache));
    managed::AddStateField(k, "m_MoveRecord", TypeOf(MoveEventRecord::s_Class), FieldOffset(&M::m_MoveRecord));
    managed::AddStateField(k, "m_EventHub", TypeOf(UIEventHub::s_Class), FieldOffset(&M::m_EventHub));
    managed::AddStateField(k, "m_EventRecord", TypeOf(UIEventRecord::s_Class), FieldOffset(&M::m_EventRecord));
    managed::AddStateField(k, "m_InputSourceOverride", TypeOf(source), FieldOffset(&M::m_InputSourceOverride));
    managed::AddStateField(k, "m_DefaultInputSource", TypeOf(source), FieldOffset(&M::m_DefaultInputSource));
    AddInstanceMethod<&M::Construct>(k, ".ctor", kOzmirtMethodAttrFamily);
    AddInstanceMethod<&M::GetInputSource>(k, "get_inputSource");
    AddInstanceMethod<&GetEventHub>(k, "get_eventHub");
    AddInstanceMethod<&M::OnEnable>(k, "OnEnable", kOzmirtMethodAttrFamily | kOzmirtMethodAttrVirtual);
    AddInstanceMethod<&M::OnDisable>(k, "OnDisable", kOzmirtMethodAttrFamily | kOzmirtMethodAttrVirtual);
    M::s_Process = AddInstanceMethod<&AbstractProcess>(k, "Process", managed::kAbstract);
    M::s_MakeMoveRecord = AddInstanceMethod<&M::MakeMoveRecord>(k, "MakeMoveRecord", kVirtual);
    M::s_MakeEventRecord = AddInstanceMethod<&M::MakeEventRecord>(k, "MakeEventRecord", kVirtual);
    M::s_IsPointerOverObject = AddInstanceMethod<&M::IsPointerOverObject>(k, "IsPointerOverObject", kVirtual);
    M::s_ShouldActivateModule = AddInstanceMethod<&M::ShouldActivateModule>(k, "ShouldActivateModule", kVirtual);
    // The three share one body but get separate handles, so each can be overridden on its own.
    M::s_DeactivateModule = AddInstanceMethod<&M::Nothing>(k, "DeactivateModule", kVirtual);
    M::s_ActivateModule = AddInstanceMethod<&M::Nothing>(k, "ActivateModule", kVirtual);
    M::s_UpdateModule = AddInstanceMethod<&M::Nothing>(k, "UpdateModule", kVirtual);
    M::s_IsModuleSupported = AddInstanceMethod<&M::IsModuleSupported>(k, "IsModuleSupported", kVirtual);
    AddStaticMethodTyped<&FirstRaycastOf>(k, "FindFirstRaycast", TypeOf(RaycastResult::s_Class),
                                          {TypeOf(VirelEngine::Events::ManagedListClassOf(RaycastResult::s_Class))});
    // Both overloads carry the same managed name and are told apart by their parameter lists: two
    // floats here, three in the next.
    AddStaticMethodTyped<&MoveDirectionWithDefault>(
        k, "MoveDirectionOf", TypeOf(CorlibClass("System", "Int32")),
        {TypeOf(CorlibClass("System", "Single")), TypeOf(CorlibClass("System", "Single"))});
    AddStaticMethodTyped<&MoveDirectionWithDeadZone>(k, "MoveDirectionOf", TypeOf(CorlibClass("System", "Int32")),
                                                     {TypeOf(CorlibClass("System", "Single")),
                                                      TypeOf(CorlibClass("System", "Single")),
                                                      TypeOf(CorlibClass("System", "Single"))});
    AddStaticMethod<&M::FindCommonRoot>(k, "FindCommonRoot");
    // Registered with family access, so managed code reaches it from derived modules, which pass
    // in their own pointer records.
    AddInstanceMethod<&M::UpdateHover>(k, "UpdateHover", kOzmirtMethodAttrFamily);
}
} // namespace VirelEngineUI
