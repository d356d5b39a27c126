#pragma once
// VirelEngine.UI.UIEventHub (menu "Event/Event System"): the component that owns a scene's UI
// event processing. Enabled hubs sit in one static list in enabling order; only the first (
// `current`, which can promote another) runs, in its Update: every input module on its game
// object updates, the first that is supported and wants to activate becomes current (a frame
// that changes the module sends nothing), and the current one processes. It holds the selection
// and changes it with deselect and select events; a change asked for from inside one is refused
// with a logged error. RaycastAll asks every enabled raycaster of RaycasterRegistry for hits and
// sorts them with CompareRaycastResults, so the first hit is what the pointer is over.
//
// VirelEngine.UI.RaycasterBase: the abstract base of raycasters, registered in RaycasterRegistry
// (one static list, registration order, no duplicates) while enabled. Main thread only; the
// static lists are unlocked.

#include "Managed/VirelEngine.UI/EventSystem/EventRecords.h"
#include "Managed/VirelEngine.UI/EventSystem/UIComponentBase.h"

#include <cstdint>

namespace VirelEngineUI
{
struct InputModuleBase;
using VirelEngine::GameObject;
using VirelEngine::Events::ManagedList;

struct RaycasterBase : UIComponentBase
{
    static OzmirtClass* s_Class;
    static OzmirtMethod* s_Raycast;
    static OzmirtMethod* s_GetEventCamera;
    static OzmirtMethod* s_GetSortOrderPriority;
    static OzmirtMethod* s_GetRenderOrderPriority;

    static void OnEnable(RaycasterBase* self);
    static void OnDisable(RaycasterBase* self);
    static OzmirtString* ToString(RaycasterBase* self);

    // The overrides of the receiver's class; results is a List of RaycastResult.
    static void CallRaycast(RaycasterBase* self, PointerEventRecord* record, ManagedList* results);
    static VirelEngine::Camera* CallGetEventCamera(RaycasterBase* self);
    static int32_t CallGetSortOrderPriority(RaycasterBase* self);
    static int32_t CallGetRenderOrderPriority(RaycasterBase* self);
};

struct RaycasterRegistry
{
    static OzmirtClass* s_Class;
    // The List of RaycasterBase, made on first use.
    static ManagedList* Raycasters();
    static void Add(RaycasterBase* raycaster);
    static void Remove(RaycasterBase* raycaster);
};

struct UIEventHub : UIComponentBase
{
    ManagedList* m_InputModules; // List<InputModuleBase>
    InputModuleBase* m_CurrentInputModule;
    GameObject* m_FirstSelected;
    bool m_NavigationEventsEnabled;
    int32_t m_DragThreshold;
    GameObject* m_CurrentSelected;
    bool m_HasFocus;
    bool m_IsSelecting;
    UIEventRecord* m_HubRecord;

    static OzmirtClass* s_Class;

    static void Construct(UIEventHub* self);
    // The List of enabled hubs, made on first use.
    static ManagedList* EnabledHubs();
    static UIEventHub* GetCurrent();
    static void SetCurrent(UIEventHub* hub);

    static void UpdateModules(UIEventHub* self);
    static void SetSelected(UIEventHub* self, GameObject* selected, UsableEventRecord* record);
    static void SetSelected(UIEventHub* self, GameObject* selected);
    static UIEventRecord* HubRecord(UIEventHub* self);
    static void RaycastAll(UIEventHub* self, PointerEventRecord* record, ManagedList* results);
    static bool IsPointerOverObject(UIEventHub* self, int32_t pointerId);
    static int32_t CompareRaycastResults(RaycastResult* a, RaycastResult* b);

    static void OnEnable(UIEventHub* self);
    static void OnDisable(UIEventHub* self);
    static void Update(UIEventHub* self);
    static void OnApplicationFocus(UIEventHub* self, bool focus);
    static OzmirtString* ToString(UIEventHub* self);
};

// The three classes first (the modules' fields name the hub), then their members.
void DeclareUIEventHubClasses(OzmirtImage* image);
void DeclareUIEventHub(OzmirtImage* image);
} // namespace VirelEngineUI
