/*
 * Builds, fills and prints the managed event records natively, and registers their classes, fields
 * and methods with the ozmirt runtime. Each New allocates an object of the class held in s_Class,
 * then runs a Construct chain from the base record down to the derived one. Registration has two
 * passes: DeclareEventRecords creates the classes and the members that need only basic types, and
 * DeclareEventRecordMembers adds those that refer to the hub, input module, raycaster and camera,
 * so it has to run after those classes are declared. Selection is not stored in a record; it is
 * read from and written to the shared UIEventHub. The raycast hits answer camera questions by
 * passing them on to their raycaster.
 */
#include "Managed/VirelEngine.UI/EventSystem/EventRecords.h"

#include "Kits/ozmirt/OzmirtDeclare.h"
#include "Managed/VirelEngine.UI/EventSystem/InputModuleBase.h"
#include "Managed/VirelEngine.UI/EventSystem/ManagedCalls.h"
#include "Managed/VirelEngine.UI/EventSystem/UIEventHub.h"
#include "Managed/VirelEngine.UI/UIClasses.h"
#include "Managed/VirelEngine/Camera.h"
#include "Managed/VirelEngine/ManagedFieldOffset.h"
#include "Managed/VirelEngine/ScriptText.h"

#include <cstdio>
#include <string>

namespace VirelEngineUI
{
// These class and method handles stay null until DeclareEventRecords fills them. Until then New
// returns null, and CallReset and CallGetUsed have no method to call.
OzmirtClass* RaycastResult::s_Class = nullptr;
OzmirtClass* UsableEventRecord::s_Class = nullptr;
OzmirtMethod* UsableEventRecord::s_Reset = nullptr;
OzmirtMethod* UsableEventRecord::s_Use = nullptr;
OzmirtMethod* UsableEventRecord::s_GetUsed = nullptr;
OzmirtClass* UIEventRecord::s_Class = nullptr;
OzmirtClass* MoveEventRecord::s_Class = nullptr;
OzmirtClass* PointerEventRecord::s_Class = nullptr;

using VirelEngine::FieldOffset;
using VirelEngine::GameObject;
using VirelEngine::Object;
using VirelEngine::Vector2;
using VirelEngine::Vector3;

namespace
{
// Two decimals, so 1.5 gives "1.50" and 0.001 gives "0.00". A printed zero therefore does not
// prove the value is zero: a delta of (0.001, 0) prints as (0.00, 0.00) while IsPointerMoving
// still reports true.
std::string Text(float value)
{
    char buffer[32];
    std::snprintf(buffer, sizeof(buffer), "%.2f", double(value));
    return buffer;
}
std::string Text(Vector2 v)
{
    return "(" + Text(v.x) + ", " + Text(v.y) + ")";
}
std::string Text(Vector3 v)
{
    return "(" + Text(v.x) + ", " + Text(v.y) + ", " + Text(v.z) + ")";
}
// There is no overload for integers. An int argument would be ambiguous between the float and bool
// forms, so integer fields go through std::to_string instead.
std::string Text(bool value)
{
    return value ? "True" : "False";
}

// Allocates without running a constructor; the New functions call Construct themselves. T has to
// be the struct whose size was given when klass was declared, because the result is simply
// reinterpreted as T.
template <typename T> T* NewRecord(OzmirtClass* klass)
{
    // A class that has not been declared gives null with no exception, unlike a failed allocation,
    // which raises OutOfMemoryException. Callers have to test the result in both cases.
    if (klass == nullptr)
        return nullptr;
    T* record = reinterpret_cast<T*>(ozmirt_object_new(klass));
    if (record == nullptr)
        managed::RaiseSystem("OutOfMemoryException", "Insufficient memory to continue the execution.");
    return record;
}

// Shared by the enter and press camera getters. A hit without a live raycaster, such as a cleared
// one, has no camera and gives null.
VirelEngine::Camera* EventCameraOf(const RaycastResult& hit)
{
    // Engine equality rather than a pointer comparison, so that a destroyed raycaster is treated
    // like a missing one and is not called.
    if (Object::Equal(hit.raycaster, nullptr))
        return nullptr;
    return RaycasterBase::CallGetEventCamera(hit.raycaster);
}
} // namespace

std::string DiagnosticName(Object* object)
{
    // Tested first so that GetName is not called on a null or destroyed object; the text forms can
    // then print targets that died after the record was filled.
    if (!Object::IsTrue(object))
        return "null";
    return VirelEngine::ScriptText::Utf8(Object::GetName(object));
}

bool RaycastResult::IsValid(RaycastResult* self)
{
    return Object::NotEqual(self->raycaster, nullptr) && Object::NotEqual(self->m_GameObject, nullptr);
}

void RaycastResult::Clear(RaycastResult* self)
{
    *self = RaycastResult{};
    // Has to follow the whole-struct reset, which would otherwise overwrite the normal.
    self->worldNormal = Vector3(0.0f, 1.0f, 0.0f);
}

// Gives one "label: value" line per item, with no newline after the last, so that
// PointerEventRecord::ToString can place the text inside its own.
OzmirtString* RaycastResult::ToString(RaycastResult* self)
{
    // Both priority calls below need a live raycaster, so an invalid hit returns before reaching
    // them.
    if (!IsValid(self))
        return ozmirt_string_new("");
    std::string text = "object: " + DiagnosticName(self->m_GameObject) + "\n";
    text += "raycaster: " + DiagnosticName(self->raycaster) + "\n";
    text += "distance: " + Text(self->distance) + "\n";
    text += "index: " + Text(self->index) + "\n";
    text += "depth: " + std::to_string(self->depth) + "\n";
    text += "worldNormal: " + Text(self->worldNormal) + "\n";
    text += "worldPosition: " + Text(self->worldPosition) + "\n";
    text += "screenPosition: " + Text(self->screenPosition) + "\n";
    // The two priorities are not stored in the hit. They are asked of the raycaster while the text
    // is built, so they show its present values, not those at the time of the hit.
    text +=
        "raycaster sort order priority: " + std::to_string(RaycasterBase::CallGetSortOrderPriority(self->raycaster)) +
        "\n";
    text += "raycaster render order priority: " +
            std::to_string(RaycasterBase::CallGetRenderOrderPriority(self->raycaster)) + "\n";
    text += "sortingLayer: " + std::to_string(self->sortingLayer) + "\n";
    text += "sortingOrder: " + std::to_string(self->sortingOrder);
    return ozmirt_string_new(text.c_str());
}

// Writes the flag directly instead of calling Reset through its method handle, so an overriding
// Reset does not run on a half-constructed record.
void UsableEventRecord::Construct(UsableEventRecord* self)
{
    if (managed::Require(self))
        self->m_Used = false;
}
void UsableEventRecord::Reset(UsableEventRecord* self)
{
    if (managed::Require(self))
        self->m_Used = false;
}
void UsableEventRecord::Use(UsableEventRecord* self)
{
    if (managed::Require(self))
        self->m_Used = true;
}
bool UsableEventRecord::GetUsed(UsableEventRecord* self)
{
    return managed::Require(self) && self->m_Used;
}
// Native callers use this to reach Reset through the runtime's method handle, whereas calling
// Reset directly always runs the native body. The method is declared virtual, so a managed class
// may supply its own.
void UsableEventRecord::CallReset(UsableEventRecord* self)
{
    managed::CallVoid(s_Reset, self);
}
// Goes through the method handle like CallReset. Reading m_Used directly would miss a managed
// override of the used property.
bool UsableEventRecord::CallGetUsed(UsableEventRecord* self)
{
    return managed::CallValue<bool>(s_GetUsed, self);
}

UIEventRecord* UIEventRecord::New(UIEventHub* hub)
{
    UIEventRecord* record = NewRecord<UIEventRecord>(s_Class);
    if (record != nullptr)
        Construct(record, hub);
    return record;
}
void UIEventRecord::Construct(UIEventRecord* self, UIEventHub* hub)
{
    UsableEventRecord::Construct(self);
    // The base Construct has already put self through Require, so a plain null test is enough and
    // the failure is not reported twice. The derived Construct functions follow the same pattern.
    if (self != nullptr)
        self->m_EventHub = hub;
}
InputModuleBase* UIEventRecord::GetCurrentInputModule(UIEventRecord* self)
{
    // The order matters: self has to pass before m_EventHub can be read from it. A record built
    // with a null hub fails the second test and gives null.
    if (!managed::Require(self) || !managed::Require(self->m_EventHub))
        return nullptr;
    return self->m_EventHub->m_CurrentInputModule;
}
GameObject* UIEventRecord::GetSelectedObject(UIEventRecord* self)
{
    if (!managed::Require(self) || !managed::Require(self->m_EventHub))
        return nullptr;
    // Read from the hub on each call and not cached, so records bound to the same hub see the same
    // selection, including a change made through another record.
    return self->m_EventHub->m_CurrentSelected;
}
void UIEventRecord::SetSelectedObject(UIEventRecord* self, GameObject* selected)
{
    // The record passes itself along, so the hub has the event that caused the change. Nothing is
    // stored in the record itself.
    if (managed::Require(self) && managed::Require(self->m_EventHub))
        UIEventHub::SetSelected(self->m_EventHub, selected, self);
}

MoveEventRecord* MoveEventRecord::New(UIEventHub* hub)
{
    MoveEventRecord* record = NewRecord<MoveEventRecord>(s_Class);
    if (record != nullptr)
        Construct(record, hub);
    return record;
}
void MoveEventRecord::Construct(MoveEventRecord* self, UIEventHub* hub)
{
    UIEventRecord::Construct(self, hub);
    if (self == nullptr)
        return;
    self->m_MoveVector = Vector2();
    // Set explicitly because zero is a real direction: kNavLeft is 0 and kNavNone is 4. A record
    // left at zero would read as a move to the left.
    self->m_MoveDir = kNavNone;
}

PointerEventRecord* PointerEventRecord::New(UIEventHub* hub)
{
    PointerEventRecord* record = NewRecord<PointerEventRecord>(s_Class);
    if (record != nullptr)
        Construct(record, hub);
    return record;
}
// Sets the hover list, id, button and drag flags. The remaining fields, such as the targets,
// positions and both hits, are not written here and keep what the allocation gave them.
void PointerEventRecord::Construct(PointerEventRecord* self, UIEventHub* hub)
{
    UIEventRecord::Construct(self, hub);
    if (self == nullptr)
        return;
    // Each record gets a list of its own, so hovered objects are not shared between pointers. The
    // element class is the one used to type the m_HoveredObjects field in DeclareEventRecords; the
    // two have to stay the same.
    self->m_HoveredObjects =
        VirelEngine::Events::NewManagedList(VirelEngine::Events::ManagedListClassOf(GameObject::s_Class));
    self->m_PointerId = -1;
    self->m_ApplyDragThreshold = true;
    self->m_Dragging = false;
    self->m_Button = kPointerLeft;
}
// Keeps the previous target as history. With A held, setting B gives press B and last A; setting B
// again changes nothing, so last stays A instead of becoming B. Setting null then gives press null
// and last B.
void PointerEventRecord::SetPressTarget(PointerEventRecord* self, GameObject* target)
{
    if (!managed::Require(self) || Object::Equal(self->m_PressTarget, target))
        return;
    // Has to come before the assignment below, which overwrites the old target.
    self->m_LastPressTarget = self->m_PressTarget;
    self->m_PressTarget = target;
}
// Follows the current hit, while GetPressEventCamera follows the hit stored for the press. The two
// can differ once the pointer is over something drawn by another camera.
VirelEngine::Camera* PointerEventRecord::GetEnterEventCamera(PointerEventRecord* self)
{
    return managed::Require(self) ? EventCameraOf(self->m_PointerCurrentRaycast) : nullptr;
}
VirelEngine::Camera* PointerEventRecord::GetPressEventCamera(PointerEventRecord* self)
{
    return managed::Require(self) ? EventCameraOf(self->m_PointerPressRaycast) : nullptr;
}
bool PointerEventRecord::IsPointerMoving(PointerEventRecord* self)
{
    // The squared length avoids a square root and is enough for a test against zero. There is no
    // dead zone: a delta of (0.5, 0) gives 0.25 and counts as moving.
    return managed::Require(self) && self->m_Delta.SqrMagnitude() > 0.0f;
}
bool PointerEventRecord::IsScrolling(PointerEventRecord* self)
{
    return managed::Require(self) && self->m_ScrollDelta.SqrMagnitude() > 0.0f;
}
OzmirtString* PointerEventRecord::ToString(PointerEventRecord* self)
{
    if (!managed::Require(self))
        return nullptr;
    std::string text = "position: " + Text(self->m_Position) + "\n";
    text += "delta: " + Text(self->m_Delta) + "\n";
    text += "click eligible: " + Text(self->m_ClickEligible) + "\n";
    text += "enter target: " + DiagnosticName(self->m_EnterTarget) + "\n";
    text += "press target: " + DiagnosticName(self->m_PressTarget) + "\n";
    text += "last press target: " + DiagnosticName(self->m_LastPressTarget) + "\n";
    text += "drag target: " + DiagnosticName(self->m_DragTarget) + "\n";
    text += "drag threshold applied: " + Text(self->m_ApplyDragThreshold) + "\n";
    // Each hit is printed in place through a pointer into the record, then converted from a
    // managed string to UTF-8 so it can be joined to the native text.
    text += "current hit:\n" + VirelEngine::ScriptText::Utf8(RaycastResult::ToString(&self->m_PointerCurrentRaycast)) +
            "\n";
    text += "press hit:\n" + VirelEngine::ScriptText::Utf8(RaycastResult::ToString(&self->m_PointerPressRaycast));
    return ozmirt_string_new(text.c_str());
}

namespace
{
// Plain get and set of a field, declared as properties of the record.
template <typename Record, typename T, T Record::*Field> T GetField(Record* self)
{
    // A null self gives the value-initialised T: null for a pointer, 0 for a number, false for a
    // flag.
    return managed::Require(self) ? self->*Field : T{};
}
template <typename Record, typename T, T Record::*Field> void SetField(Record* self, T value)
{
    if (managed::Require(self))
        self->*Field = value;
}
// The member pointer is a template argument, so each property gets its own pair of plain functions
// with no state to carry. The managed type is passed separately because it can differ from the C++
// one: moveDir and button are int32_t here but appear as enums to scripts.
template <typename Record, typename T, T Record::*Field>
void AddProperty(OzmirtClass* klass, const char* name, OzmirtType* type, bool settable = true)
{
    const std::string getter = std::string("get_") + name;
    ozmirt::AddInstanceMethodTyped<&GetField<Record, T, Field>>(klass, getter.c_str(), type, {});
    if (settable)
    {
        const std::string setter = std::string("set_") + name;
        ozmirt::AddInstanceMethodTyped<&SetField<Record, T, Field>>(
            klass, setter.c_str(), ozmirt::TypeOf(ozmirt::CorlibClass("System", "Void")), {type});
    }
}

bool RaycastIsValid(RaycastResult* self)
{
    return RaycastResult::IsValid(self);
}
// The receiver is the hit struct itself, which has no object header, and it is read without the
// Require check that the record accessors make.
GameObject* RaycastGameObject(RaycastResult* self)
{
    return self->m_GameObject;
}
void SetRaycastGameObject(RaycastResult* self, GameObject* gameObject)
{
    self->m_GameObject = gameObject;
}
} // namespace

// First registration pass. GameObject, Vector2 and Vector3 have to be declared already, since
// their classes are turned into types here. Base classes come before derived ones because each is
// passed as the parent of the next.
void DeclareEventRecords(OzmirtImage* image)
{
    using namespace ozmirt;
    using R = PointerEventRecord;
    OzmirtClass* object = CorlibClass("System", "Object");
    OzmirtType* voidType = TypeOf(CorlibClass("System", "Void"));
    OzmirtType* boolType = TypeOf(CorlibClass("System", "Boolean"));
    OzmirtType* intType = TypeOf(CorlibClass("System", "Int32"));
    OzmirtType* floatType = TypeOf(CorlibClass("System", "Single"));
    OzmirtType* gameObjectType = TypeOf(GameObject::s_Class);
    OzmirtType* vector2 = TypeOf(Vector2::s_Class);
    OzmirtType* vector3 = TypeOf(Vector3::s_Class);

    OzmirtClass* nav = DeclareEnum(image, kNamespace, "NavDirection", CorlibClass("System", "Int32"));
    OzmirtClass* button = DeclareEnum(image, kNamespace, "PointerButton", CorlibClass("System", "Int32"));

    // The raycaster field is typed once RaycasterBase is declared (DeclareUIEventHub).
    OzmirtClass* hit = RaycastResult::s_Class =
        DeclareValueType(image, kNamespace, "RaycastResult", int32_t(sizeof(RaycastResult)));
    // Stopping here, or at the next two class checks, leaves UIEventRecord::s_Class null, which
    // makes DeclareEventRecordMembers return without adding anything.
    if (hit == nullptr)
        return;
    // Field offsets count from the start of an object with its header, but RaycastResult is a bare
    // struct, so the header size is added to each offsetof. m_GameObject, at struct offset 0, is
    // therefore declared at h + 0. The record classes contain the header as a member and use
    // FieldOffset without this addition.
    const int32_t h = kOzmirtObjectHeaderSize;
    AddField(hit, "m_GameObject", gameObjectType, h + int32_t(offsetof(RaycastResult, m_GameObject)),
             kOzmirtFieldAttrPrivate);
    AddField(hit, "distance", floatType, h + int32_t(offsetof(RaycastResult, distance)));
    AddField(hit, "index", floatType, h + int32_t(offsetof(RaycastResult, index)));
    AddField(hit, "depth", intType, h + int32_t(offsetof(RaycastResult, depth)));
    AddField(hit, "sortingLayer", intType, h + int32_t(offsetof(RaycastResult, sortingLayer)));
    AddField(hit, "sortingOrder", intType, h + int32_t(offsetof(RaycastResult, sortingOrder)));
    AddField(hit, "worldPosition", vector3, h + int32_t(offsetof(RaycastResult, worldPosition)));
    AddField(hit, "worldNormal", vector3, h + int32_t(offsetof(RaycastResult, worldNormal)));
    AddField(hit, "screenPosition", vector2, h + int32_t(offsetof(RaycastResult, screenPosition)));
    AddInstanceMethodTyped<&RaycastIsValid>(hit, "get_isValid", boolType, {});
    AddInstanceMethodTyped<&RaycastGameObject>(hit, "get_gameObject", gameObjectType, {});
    AddInstanceMethodTyped<&SetRaycastGameObject>(hit, "set_gameObject", voidType, {gameObjectType});
    AddInstanceMethodTyped<&RaycastResult::Clear>(hit, "Clear", voidType, {});
    AddInstanceMethodTyped<&RaycastResult::ToString>(hit, "ToString", TypeOf(CorlibClass("System", "String")), {},
                                                     managed::kVirtual);

    // The size is that of the whole native struct, header included, so objects have room for
    // members that are reachable only through properties and have no declared field.
    OzmirtClass* usable = UsableEventRecord::s_Class =
        DeclareClass(image, kNamespace, "UsableEventRecord", object, sizeof(UsableEventRecord));
    if (usable == nullptr)
        return;
    AddField(usable, "m_Used", boolType, FieldOffset(&UsableEventRecord::m_Used), kOzmirtFieldAttrPrivate);
    AddInstanceMethod<&UsableEventRecord::Construct>(usable, ".ctor");
    // The returned handles are kept because CallReset and CallGetUsed invoke the methods through
    // them.
    UsableEventRecord::s_Reset = AddInstanceMethod<&UsableEventRecord::Reset>(usable, "Reset", managed::kVirtual);
    UsableEventRecord::s_Use = AddInstanceMethod<&UsableEventRecord::Use>(usable, "Use", managed::kVirtual);
    UsableEventRecord::s_GetUsed =
        AddInstanceMethod<&UsableEventRecord::GetUsed>(usable, "get_used", managed::kVirtual);

    OzmirtClass* ui = UIEventRecord::s_Class =
        DeclareClass(image, kNamespace, "UIEventRecord", usable, sizeof(UIEventRecord));
    if (ui == nullptr)
        return;
    OzmirtClass* move = MoveEventRecord::s_Class =
        DeclareClass(image, kNamespace, "MoveEventRecord", ui, sizeof(MoveEventRecord));
    OzmirtClass* pointer = PointerEventRecord::s_Class =
        DeclareClass(image, kNamespace, "PointerEventRecord", ui, sizeof(PointerEventRecord));
    if (move == nullptr || pointer == nullptr)
        return;
    // If the enum could not be declared, only the members typed by it are left out; the rest of
    // the record is still registered. The button property below is treated the same way.
    if (nav != nullptr)
    {
        AddField(move, "m_MoveDir", TypeOf(nav), FieldOffset(&MoveEventRecord::m_MoveDir), kOzmirtFieldAttrPrivate);
        AddProperty<MoveEventRecord, int32_t, &MoveEventRecord::m_MoveDir>(move, "moveDir", TypeOf(nav));
    }
    AddField(move, "m_MoveVector", vector2, FieldOffset(&MoveEventRecord::m_MoveVector), kOzmirtFieldAttrPrivate);
    AddProperty<MoveEventRecord, Vector2, &MoveEventRecord::m_MoveVector>(move, "moveVector", vector2);

    OzmirtType* list = TypeOf(VirelEngine::Events::ManagedListClassOf(GameObject::s_Class));
    AddField(pointer, "m_EnterTarget", gameObjectType, FieldOffset(&R::m_EnterTarget), kOzmirtFieldAttrPrivate);
    AddField(pointer, "m_PressTarget", gameObjectType, FieldOffset(&R::m_PressTarget), kOzmirtFieldAttrPrivate);
    AddField(pointer, "m_LastPressTarget", gameObjectType, FieldOffset(&R::m_LastPressTarget), kOzmirtFieldAttrPrivate);
    AddField(pointer, "m_RawPressTarget", gameObjectType, FieldOffset(&R::m_RawPressTarget), kOzmirtFieldAttrPrivate);
    AddField(pointer, "m_DragTarget", gameObjectType, FieldOffset(&R::m_DragTarget), kOzmirtFieldAttrPrivate);
    AddField(pointer, "m_HoveredObjects", list, FieldOffset(&R::m_HoveredObjects), kOzmirtFieldAttrPrivate);
    AddProperty<R, GameObject*, &R::m_EnterTarget>(pointer, "enterTarget", gameObjectType);
    // Registered by hand instead of with AddProperty, because the setter has to be SetPressTarget.
    // A plain field setter would overwrite the target without moving the old one into
    // m_LastPressTarget.
    AddInstanceMethodTyped<&GetField<R, GameObject*, &R::m_PressTarget>>(pointer, "get_pressTarget", gameObjectType,
                                                                         {});
    AddInstanceMethodTyped<&R::SetPressTarget>(pointer, "set_pressTarget", voidType, {gameObjectType});
    AddProperty<R, GameObject*, &R::m_LastPressTarget>(pointer, "lastPressTarget", gameObjectType);
    AddProperty<R, GameObject*, &R::m_RawPressTarget>(pointer, "rawPressTarget", gameObjectType);
    AddProperty<R, GameObject*, &R::m_DragTarget>(pointer, "dragTarget", gameObjectType);
    AddProperty<R, VirelEngine::Events::ManagedList*, &R::m_HoveredObjects>(pointer, "hoveredObjects", list);
    AddProperty<R, bool, &R::m_ClickEligible>(pointer, "clickEligible", boolType);
    AddProperty<R, int32_t, &R::m_PointerId>(pointer, "pointerId", intType);
    AddProperty<R, Vector2, &R::m_Position>(pointer, "position", vector2);
    AddProperty<R, Vector2, &R::m_Delta>(pointer, "delta", vector2);
    AddProperty<R, Vector2, &R::m_PressPosition>(pointer, "pressPosition", vector2);
    AddProperty<R, Vector3, &R::m_WorldPosition>(pointer, "worldPosition", vector3);
    AddProperty<R, Vector3, &R::m_WorldNormal>(pointer, "worldNormal", vector3);
    AddProperty<R, float, &R::m_ClickTime>(pointer, "clickTime", floatType);
    AddProperty<R, int32_t, &R::m_ClickCount>(pointer, "clickCount", intType);
    AddProperty<R, Vector2, &R::m_ScrollDelta>(pointer, "scrollDelta", vector2);
    AddProperty<R, bool, &R::m_ApplyDragThreshold>(pointer, "applyDragThreshold", boolType);
    AddProperty<R, bool, &R::m_Dragging>(pointer, "dragging", boolType);
    if (button != nullptr)
        AddProperty<R, int32_t, &R::m_Button>(pointer, "button", TypeOf(button));
    // The hit is a value type, so the getter returns a copy. Changing that copy leaves the record
    // alone until it is assigned back through the setter.
    AddProperty<R, RaycastResult, &R::m_PointerCurrentRaycast>(pointer, "pointerCurrentRaycast", TypeOf(hit));
    AddProperty<R, RaycastResult, &R::m_PointerPressRaycast>(pointer, "pointerPressRaycast", TypeOf(hit));
    AddInstanceMethod<&R::IsPointerMoving>(pointer, "IsPointerMoving");
    AddInstanceMethod<&R::IsScrolling>(pointer, "IsScrolling");
    AddInstanceMethod<&R::ToString>(pointer, "ToString", managed::kVirtual);
}

// Second registration pass. It adds to the classes made by DeclareEventRecords and creates none,
// so it has to run after that function and after the hub and input module are declared.
void DeclareEventRecordMembers(OzmirtImage*)
{
    using namespace ozmirt;
    using R = PointerEventRecord;
    // The members that name the hub, the modules, the raycaster and the camera, declared after them.
    OzmirtClass* ui = UIEventRecord::s_Class;
    OzmirtClass* hit = RaycastResult::s_Class;
    // The hub and module classes are required because the constructors take a hub and
    // get_currentInputModule returns a module. If one is absent, none of the members below are
    // added.
    if (ui == nullptr || hit == nullptr || UIEventHub::s_Class == nullptr || InputModuleBase::s_Class == nullptr)
        return;
    OzmirtType* voidType = TypeOf(CorlibClass("System", "Void"));
    OzmirtType* gameObjectType = TypeOf(GameObject::s_Class);
    AddField(ui, "m_EventHub", TypeOf(UIEventHub::s_Class), FieldOffset(&UIEventRecord::m_EventHub),
             kOzmirtFieldAttrPrivate);
    // The records get their managed constructors only here, since each takes a UIEventHub.
    AddInstanceMethod<&UIEventRecord::Construct>(ui, ".ctor");
    AddInstanceMethod<&UIEventRecord::GetCurrentInputModule>(ui, "get_currentInputModule");
    AddInstanceMethodTyped<&UIEventRecord::GetSelectedObject>(ui, "get_selectedObject", gameObjectType, {});
    AddInstanceMethodTyped<&UIEventRecord::SetSelectedObject>(ui, "set_selectedObject", voidType, {gameObjectType});
    AddInstanceMethod<&MoveEventRecord::Construct>(MoveEventRecord::s_Class, ".ctor");
    AddInstanceMethod<&R::Construct>(R::s_Class, ".ctor");
    // Adding this field late does not move the others: the struct already reserves its place
    // between m_GameObject and distance, and the size given at declaration includes it. The header
    // size is added as for the other hit fields.
    AddField(hit, "raycaster", TypeOf(RaycasterBase::s_Class),
             kOzmirtObjectHeaderSize + int32_t(offsetof(RaycastResult, raycaster)));
    // Without a Camera class only these two properties are left out, as their return type could
    // not be named.
    if (VirelEngine::Camera::s_Class != nullptr)
    {
        AddInstanceMethod<&R::GetEnterEventCamera>(R::s_Class, "get_enterEventCamera");
        AddInstanceMethod<&R::GetPressEventCamera>(R::s_Class, "get_pressEventCamera");
    }
}
} // namespace VirelEngineUI
