#pragma once
// The records the event system hands to receivers, plain managed objects (not engine objects):
//   UsableEventRecord   the used flag: Reset clears it, Use sets it (both virtual, as is `used`);
//   UIEventRecord       bound at construction to the UIEventHub of the module that makes it;
//                       its selectedObject reads the hub's selection and sets it through the
//                       hub's SetSelected with this record;
//   MoveEventRecord     a navigation move: the raw vector and its NavDirection (None at first);
//   PointerEventRecord  one pointer (a touch, or a mouse button): what it entered, pressed and
//                       drags, the current and press-time hits, the objects it hovers (entered
//                       and not yet exited, in the order entered), position, movement, clicks.
//                       Setting pressTarget to the object it holds already (engine equality)
//                       changes nothing; otherwise the old one moves into lastPressTarget.
// RaycastResult is the value record of one hit; it is valid while both its raycaster and its
// object are live, and Clear leaves the normal pointing up (0, 1, 0).
// Main thread, under a managed-call boundary.

#include "Managed/VirelEngine/EngineEvent.h"
#include "Managed/VirelEngine/SceneObjects.h"
#include "Managed/VirelEngine/Vector3.h"

#include <cstdint>
#include <string>

namespace VirelEngine
{
struct Camera;
}

namespace VirelEngineUI
{
struct UIEventHub;
struct RaycasterBase;
struct InputModuleBase;

enum NavDirection : int32_t
{
    kNavLeft = 0,
    kNavUp = 1,
    kNavRight = 2,
    kNavDown = 3,
    kNavNone = 4,
};

enum PointerButton : int32_t
{
    kPointerLeft = 0,
    kPointerRight = 1,
    kPointerMiddle = 2,
};

struct RaycastResult
{
    VirelEngine::GameObject* m_GameObject;
    RaycasterBase* raycaster;
    float distance;
    float index;
    int32_t depth;
    int32_t sortingLayer;
    int32_t sortingOrder;
    VirelEngine::Vector3 worldPosition;
    VirelEngine::Vector3 worldNormal;
    VirelEngine::Vector2 screenPosition;

    static OzmirtClass* s_Class;

    static bool IsValid(RaycastResult* self);
    static void Clear(RaycastResult* self);
    static OzmirtString* ToString(RaycastResult* self);
};

struct UsableEventRecord
{
    OzmirtObject header;
    bool m_Used;

    static OzmirtClass* s_Class;
    static OzmirtMethod* s_Reset;
    static OzmirtMethod* s_Use;
    static OzmirtMethod* s_GetUsed;

    static void Construct(UsableEventRecord* self);
    static void Reset(UsableEventRecord* self);
    static void Use(UsableEventRecord* self);
    static bool GetUsed(UsableEventRecord* self);

    static void CallReset(UsableEventRecord* self);
    static bool CallGetUsed(UsableEventRecord* self);
};

struct UIEventRecord : UsableEventRecord
{
    UIEventHub* m_EventHub;

    static OzmirtClass* s_Class;

    static UIEventRecord* New(UIEventHub* hub);
    static void Construct(UIEventRecord* self, UIEventHub* hub);
    static InputModuleBase* GetCurrentInputModule(UIEventRecord* self);
    static VirelEngine::GameObject* GetSelectedObject(UIEventRecord* self);
    static void SetSelectedObject(UIEventRecord* self, VirelEngine::GameObject* selected);
};

struct MoveEventRecord : UIEventRecord
{
    VirelEngine::Vector2 m_MoveVector;
    int32_t m_MoveDir;

    static OzmirtClass* s_Class;

    static MoveEventRecord* New(UIEventHub* hub);
    static void Construct(MoveEventRecord* self, UIEventHub* hub);
};

struct PointerEventRecord : UIEventRecord
{
    VirelEngine::GameObject* m_EnterTarget;
    VirelEngine::GameObject* m_PressTarget;
    VirelEngine::GameObject* m_LastPressTarget;
    VirelEngine::GameObject* m_RawPressTarget;
    VirelEngine::GameObject* m_DragTarget;
    RaycastResult m_PointerCurrentRaycast;
    RaycastResult m_PointerPressRaycast;
    VirelEngine::Events::ManagedList* m_HoveredObjects; // List<GameObject>
    bool m_ClickEligible;
    int32_t m_PointerId;
    VirelEngine::Vector2 m_Position;
    VirelEngine::Vector2 m_Delta;
    VirelEngine::Vector2 m_PressPosition;
    VirelEngine::Vector3 m_WorldPosition;
    VirelEngine::Vector3 m_WorldNormal;
    float m_ClickTime;
    int32_t m_ClickCount;
    VirelEngine::Vector2 m_ScrollDelta;
    bool m_ApplyDragThreshold;
    bool m_Dragging;
    int32_t m_Button;

    static OzmirtClass* s_Class;

    static PointerEventRecord* New(UIEventHub* hub);
    static void Construct(PointerEventRecord* self, UIEventHub* hub);
    static void SetPressTarget(PointerEventRecord* self, VirelEngine::GameObject* target);
    static VirelEngine::Camera* GetEnterEventCamera(PointerEventRecord* self);
    static VirelEngine::Camera* GetPressEventCamera(PointerEventRecord* self);
    static bool IsPointerMoving(PointerEventRecord* self);
    static bool IsScrolling(PointerEventRecord* self);
    static OzmirtString* ToString(PointerEventRecord* self);
};

// "Name" of an engine object for the text forms: its name, "null" for none or a dead one.
std::string DiagnosticName(VirelEngine::Object* object);

void DeclareEventRecords(OzmirtImage* image);
// The members that name the hub, the modules and the raycaster, once those are declared.
void DeclareEventRecordMembers(OzmirtImage* image);
} // namespace VirelEngineUI
