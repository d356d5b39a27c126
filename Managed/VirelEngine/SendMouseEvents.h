#pragma once
// VirelEngine.SendMouseEvents: once a frame (DoSendMouseEvents, called by the player loop's
// mouse-event phase) finds the game object under the pointer in three slots, the GUI elements of
// the cameras' GUI layers, 3D physics and 2D physics, and sends each slot's object its mouse
// messages by comparing the slot with the last frame and with the object that took the press:
// "OnMouseDown", "OnMouseDrag" while held, "OnMouseUpAsButton" and "OnMouseUp" at the release,
// "OnMouseEnter", "OnMouseOver" and "OnMouseExit" as the pointer moves. Cameras are taken in the
// order of the camera list; a later camera's hit wins, and one that hits nothing and clears the
// screen (clear flags 1 or 2) empties the slot. SetMouseMoved (called by the immediate-mode GUI
// when a GUI method used a mouse event) makes the next pass find no hits. HitInfo cannot be
// marshalled to native code. Main thread.

#include "Kits/ozmirt/ozmirt.h"
#include "Managed/VirelEngine/Camera.h"
#include "Managed/VirelEngine/SceneObjects.h"
#include "Managed/VirelEngine/Vector3.h"

#include <cstdint>

namespace VirelEngine
{
struct HitInfo
{
    GameObject* target;
    Camera* camera;

    static inline OzmirtClass* s_Class = nullptr;

    // Both the target and the camera are live engine objects.
    bool IsPresent() const;
    bool IsSame(const HitInfo& other) const;
    // The target's SendMessage with no argument and no receiver required.
    void SendToTarget(const char* message) const;
};

struct SendMouseEvents
{
    static inline OzmirtClass* s_Class = nullptr;

    static void SetMouseMoved();
    static void DoSendMouseEvents(int32_t skipRenderTextureCameras);
    static void SendEventsForSlot(int32_t slot, HitInfo hit);
    static void HitTestGUILayer(Camera* camera, Vector3 position, HitInfo* hit);
};
} // namespace VirelEngine
