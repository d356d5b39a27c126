#pragma once
// VirelEngine.UI.UIInputSource: the input modules' view of the device, each member virtual and
// forwarding to the engine's Input of the same name (the mouse position without its third
// coordinate), so that a project can feed the UI from elsewhere by deriving from it.
//
// VirelEngine.UI.InputModuleBase: the abstract base of input modules, components on the game
// object of a UIEventHub. Enabling one binds it to that hub and refreshes the hub's module list
// (so does disabling). It hands out one cached record of each kind (reset at each hand-out), finds
// the first live hit of a raycast, turns a move vector into a NavDirection with a dead zone, and
// sends enter and exit along the hierarchy as a pointer's hover target changes: the common root
// of the old and the new target, and what lies above it, neither exit nor enter. A module whose
// game object has no hub has none: what needs the hub raises NullReferenceException, which the
// engine logs. Main thread, under a managed-call boundary.

#include "Managed/VirelEngine.UI/EventSystem/EventRecords.h"
#include "Managed/VirelEngine.UI/EventSystem/UIComponentBase.h"
#include "Managed/VirelEngine/Touch.h"

#include <cstdint>

namespace VirelEngineUI
{
using VirelEngine::GameObject;
using VirelEngine::Vector2;
using VirelEngine::Events::ManagedList;

struct UIInputSource : UIComponentBase
{
    static OzmirtClass* s_Class;

    static bool MousePresent(UIInputSource* self);
    static bool GetMouseButtonDown(UIInputSource* self, int32_t button);
    static bool GetMouseButtonUp(UIInputSource* self, int32_t button);
    static bool GetMouseButton(UIInputSource* self, int32_t button);
    static Vector2 MousePosition(UIInputSource* self);
    static Vector2 MouseScrollDelta(UIInputSource* self);
    static bool TouchSupported(UIInputSource* self);
    static int32_t TouchCount(UIInputSource* self);
    static VirelEngine::Touch GetTouch(UIInputSource* self, int32_t index);
    static float GetAxisRaw(UIInputSource* self, OzmirtString* axis);
    static bool GetButtonDown(UIInputSource* self, OzmirtString* button);
};

struct UIEventHub;

struct InputModuleBase : UIComponentBase
{
    ManagedList* m_RaycastCache; // List<RaycastResult>
    MoveEventRecord* m_MoveRecord;
    UIEventHub* m_EventHub;
    UIEventRecord* m_EventRecord;
    UIInputSource* m_InputSourceOverride;
    UIInputSource* m_DefaultInputSource;

    static OzmirtClass* s_Class;
    static OzmirtMethod* s_Process;
    static OzmirtMethod* s_MakeMoveRecord;
    static OzmirtMethod* s_MakeEventRecord;
    static OzmirtMethod* s_IsPointerOverObject;
    static OzmirtMethod* s_ShouldActivateModule;
    static OzmirtMethod* s_DeactivateModule;
    static OzmirtMethod* s_ActivateModule;
    static OzmirtMethod* s_UpdateModule;
    static OzmirtMethod* s_IsModuleSupported;

    static void Construct(InputModuleBase* self);
    static UIInputSource* GetInputSource(InputModuleBase* self);
    static void OnEnable(InputModuleBase* self);
    static void OnDisable(InputModuleBase* self);

    static MoveEventRecord* MakeMoveRecord(InputModuleBase* self, float x, float y, float deadZone);
    static UIEventRecord* MakeEventRecord(InputModuleBase* self);
    static bool IsPointerOverObject(InputModuleBase* self, int32_t pointerId);
    static bool ShouldActivateModule(InputModuleBase* self);
    static void Nothing(InputModuleBase* self);
    static bool IsModuleSupported(InputModuleBase* self);

    static RaycastResult FindFirstRaycast(ManagedList* results);
    static int32_t MoveDirectionOf(float x, float y);
    static int32_t MoveDirectionOf(float x, float y, float deadZone);
    static GameObject* FindCommonRoot(GameObject* a, GameObject* b);
    static void UpdateHover(InputModuleBase* self, PointerEventRecord* record, GameObject* newTarget);

    // The overrides of the receiver's class.
    static void CallProcess(InputModuleBase* self);
    static MoveEventRecord* CallMakeMoveRecord(InputModuleBase* self, float x, float y, float deadZone);
    static UIEventRecord* CallMakeEventRecord(InputModuleBase* self);
    static bool CallIsPointerOverObject(InputModuleBase* self, int32_t pointerId);
    static bool CallShouldActivateModule(InputModuleBase* self);
    static void CallDeactivateModule(InputModuleBase* self);
    static void CallActivateModule(InputModuleBase* self);
    static void CallUpdateModule(InputModuleBase* self);
    static bool CallIsModuleSupported(InputModuleBase* self);
};

// The input source's members through the overrides of its class.
namespace input
{
bool MousePresent(UIInputSource* source);
bool GetMouseButtonDown(UIInputSource* source, int32_t button);
bool GetMouseButtonUp(UIInputSource* source, int32_t button);
bool GetMouseButton(UIInputSource* source, int32_t button);
Vector2 MousePosition(UIInputSource* source);
Vector2 MouseScrollDelta(UIInputSource* source);
bool TouchSupported(UIInputSource* source);
int32_t TouchCount(UIInputSource* source);
VirelEngine::Touch GetTouch(UIInputSource* source, int32_t index);
float GetAxisRaw(UIInputSource* source, OzmirtString* axis);
bool GetButtonDown(UIInputSource* source, OzmirtString* button);
OzmirtString* CompositionString(UIInputSource* source);
// mode: a VirelEngine.IMECompositionMode.
void SetIMECompositionMode(UIInputSource* source, int32_t mode);
void SetCompositionCursorPos(UIInputSource* source, Vector2 position);
} // namespace input

void DeclareInputModuleBase(OzmirtImage* image);
} // namespace VirelEngineUI
