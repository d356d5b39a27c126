/*
 * Finds what the mouse pointer is over and turns changes between frames into script messages.
 * DoSendMouseEvents empties the current hits, fills them camera by camera through HitTestGUILayer
 * and RaycastSlot, then passes each slot to SendEventsForSlot, which compares it with the
 * remembered last and pressed hits and updates them. This state lives in the managed class's
 * static data, reached through StaticsOf, which runs the class initialiser first.
 * DeclareSendMouseEventsClasses has to run earlier, since it sets the class pointers and the size
 * of that data.
 */
#include "Managed/VirelEngine/SendMouseEvents.h"

#include "Kits/ozmirt/OzmirtClassLibrary.h"
#include "Kits/ozmirt/OzmirtDeclare.h"
#include "Managed/VirelEngine/Input.h"
#include "Managed/VirelEngine/Object.h"
#include "Managed/VirelEngine/Plane.h"
#include "Managed/VirelEngine/Rect.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>

namespace VirelEngine
{
namespace
{
// Slot 0 holds the GUI layer hit, 1 the 3D hit and 2 the 2D hit; the three hit arrays share this
// numbering.
constexpr int32_t kSlots = 3;
constexpr int32_t kGUILayerSlot = 0;

// Layout of the class's static data. DeclareSendMouseEventsClasses registers each member by its
// offset, so a change here has to be matched there.
struct Statics
{
    bool mouseConsumed;
    OzmirtArray* lastHits;
    OzmirtArray* pressedHits;
    OzmirtArray* currentHits;
    OzmirtArray* cameras;
};

Statics* StaticsOf()
{
    ozmirt::EnsureClassInitialized(SendMouseEvents::s_Class);
    return static_cast<Statics*>(ozmirt_class_get_static_data(SendMouseEvents::s_Class));
}

// HitInfo is a value type, so the array holds the records inline and the stride is the whole
// struct; the reference writes straight into the array.
HitInfo& HitAt(OzmirtArray* hits, int32_t slot)
{
    return *static_cast<HitInfo*>(ozmirt_array_addr(hits, int32_t(sizeof(HitInfo)), uint32_t(slot)));
}

Camera* CameraAt(OzmirtArray* cameras, uint32_t index)
{
    return *static_cast<Camera**>(ozmirt_array_addr(cameras, int32_t(sizeof(Camera*)), index));
}

// Uses the engine's inequality instead of a pointer test, because a non-null reference need not be
// a live engine object.
bool IsLive(const Object* object)
{
    return Object::NotEqual(object, nullptr);
}

// The script math's approximate comparison.
bool Approximately(float a, float b)
{
    const float epsilon = std::numeric_limits<float>::denorm_min();
    // The tolerance is a millionth of the larger magnitude. Against 0 that part can never suffice,
    // so only the floor of eight smallest denormals, about 1.1e-44, decides.
    return std::fabs(b - a) < std::max(1e-6f * std::max(std::fabs(a), std::fabs(b)), epsilon * 8.0f);
}

void StaticConstructor()
{
    // Takes the data directly, since StaticsOf would ask for the initialiser that is already
    // running.
    Statics* statics = static_cast<Statics*>(ozmirt_class_get_static_data(SendMouseEvents::s_Class));
    statics->mouseConsumed = false;
    statics->lastHits = ozmirt_array_new(HitInfo::s_Class, kSlots);
    statics->pressedHits = ozmirt_array_new(HitInfo::s_Class, kSlots);
    statics->currentHits = ozmirt_array_new(HitInfo::s_Class, kSlots);
    statics->cameras = nullptr;
}

// Hits are taken by reference from the slot arrays, whose elements the messages may not move.
void RaycastSlot(HitInfo& slot, GameObject* found, Camera* camera)
{
    if (IsLive(found))
        slot = HitInfo{found, camera};
    else
    {
        // With other clear flags a miss leaves the slot alone, so an earlier camera's hit stays.
        const int32_t clearFlags = Camera::GetClearFlags(camera);
        if (clearFlags == 1 || clearFlags == 2)
            slot = HitInfo{nullptr, nullptr};
    }
}

// The HitInfo value type's marshalling to native code.
void RefuseMarshalling()
{
    ozmirt::RaiseManaged("System.Runtime.InteropServices", "MarshalDirectiveException",
                         "Cannot marshal field 'target' of type 'HitInfo': Reference type field marshaling is not "
                         "supported.");
}
} // namespace

bool HitInfo::IsPresent() const
{
    return IsLive(target) && IsLive(camera);
}

bool HitInfo::IsSame(const HitInfo& other) const
{
    return Object::Equal(target, other.target) && Object::Equal(camera, other.camera);
}

void HitInfo::SendToTarget(const char* message) const
{
    // Tests only the reference; callers check IsPresent first.
    if (target == nullptr)
        ozmirt::RaiseManaged("System", "NullReferenceException",
                             "Object reference not set to an instance of an object");
    GameObject::SendMessage(target, ozmirt_string_new(message), nullptr, 1);
}

void SendMouseEvents::SetMouseMoved()
{
    StaticsOf()->mouseConsumed = true;
}

void SendMouseEvents::HitTestGUILayer(Camera* camera, Vector3 position, HitInfo* hit)
{
    auto* layer = reinterpret_cast<GUILayer*>(Component::GetComponent(
        camera, reinterpret_cast<SystemType*>(ozmirt_class_get_type_object(GUILayer::s_Class))));
    // A camera without a GUI layer leaves the earlier camera's hit in place, whereas a layer with
    // no element under the pointer empties the slot.
    if (!IsLive(layer))
        return;
    GUIElement* element = GUILayer::HitTest(layer, position);
    if (!IsLive(element))
        *hit = HitInfo{nullptr, nullptr};
    else
        *hit = HitInfo{Component::GetGameObject(element), camera};
}

void SendMouseEvents::DoSendMouseEvents(int32_t skipRenderTextureCameras)
{
    Statics* statics = StaticsOf();
    const Vector3 pointer = Input::GetMousePosition();
    const int32_t count = Camera::GetAllCamerasCount();
    // The array is kept from frame to frame and replaced only when the camera count changes.
    if (statics->cameras == nullptr || int32_t(ozmirt_array_length(statics->cameras)) != count)
        statics->cameras = ozmirt_array_new(Camera::s_Class, uint32_t(count));
    Camera::GetAllCameras(statics->cameras);
    // Needed because a miss can leave a slot untouched; last frame's hit would otherwise survive.
    for (int32_t slot = 0; slot < kSlots; ++slot)
        HitAt(statics->currentHits, slot) = HitInfo{nullptr, nullptr};

    // When the GUI used the mouse, the slots stay empty but are still sent on: the object last
    // under the pointer gets its exit message, and a held press keeps dragging.
    if (!statics->mouseConsumed)
    {
        const uint32_t cameras = ozmirt_array_length(statics->cameras);
        for (uint32_t i = 0; i < cameras; ++i)
        {
            Camera* camera = CameraAt(statics->cameras, i);
            if (!IsLive(camera))
                continue;
            if (skipRenderTextureCameras != 0 && IsLive(reinterpret_cast<Object*>(Camera::GetTargetTexture(camera))))
                continue;
            const Rect rect = Camera::GetPixelRect(camera);
            // Half-open on both axes: with a left edge of 0 and a width of 100, x = 0 is inside
            // and x = 100 is not.
            if (!(pointer.x >= rect.m_XMin && pointer.x < rect.m_XMin + rect.m_Width && pointer.y >= rect.m_YMin &&
                  pointer.y < rect.m_YMin + rect.m_Height))
                continue;
            // Done before the event mask test, so a camera with an empty mask still takes part in
            // GUI hits.
            HitTestGUILayer(camera, pointer, &HitAt(statics->currentHits, kGUILayerSlot));
            if (Camera::GetEventMask(camera) == 0)
                continue;
            const Ray ray = Camera::ScreenPointToRay(camera, pointer);
            const float dz = ray.m_Direction.z;
            // Stretches the clip depth along a slanted ray: planes at 1 and 101 with dz = 0.5 give
            // 100 / 0.5 = 200. A ray with no depth component gets an unlimited distance.
            const float distance =
                Approximately(0.0f, dz)
                    ? std::numeric_limits<float>::infinity()
                    : std::fabs((Camera::GetFarClipPlane(camera) - Camera::GetNearClipPlane(camera)) / dz);
            const int32_t mask = Camera::GetCullingMask(camera) & Camera::GetEventMask(camera);
            RaycastSlot(HitAt(statics->currentHits, 1), Camera::RaycastTry(camera, ray, distance, mask), camera);
            RaycastSlot(HitAt(statics->currentHits, 2), Camera::RaycastTry2D(camera, ray, distance, mask), camera);
        }
    }
    for (int32_t slot = 0; slot < kSlots; ++slot)
        SendEventsForSlot(slot, HitAt(statics->currentHits, slot));
    statics->mouseConsumed = false;
}

void SendMouseEvents::SendEventsForSlot(int32_t slot, HitInfo hit)
{
    Statics* statics = StaticsOf();
    HitInfo& pressed = HitAt(statics->pressedHits, slot);
    const bool down = Input::GetMouseButtonDown(0);
    const bool held = Input::GetMouseButton(0);
    // Down is tested before held, so the frame of the press sends OnMouseDown and no OnMouseDrag.
    if (down)
    {
        if (hit.IsPresent())
        {
            pressed = hit;
            pressed.SendToTarget("OnMouseDown");
        }
    }
    else if (held)
    {
        if (pressed.IsPresent())
            pressed.SendToTarget("OnMouseDrag");
    }
    else if (pressed.IsPresent())
    {
        // The button message needs the release over the same target through the same camera;
        // OnMouseUp follows wherever the pointer is. Emptying the entry afterwards keeps later
        // frames from repeating it.
        if (hit.IsSame(pressed))
            pressed.SendToTarget("OnMouseUpAsButton");
        pressed.SendToTarget("OnMouseUp");
        pressed = HitInfo{nullptr, nullptr};
    }

    HitInfo& last = HitAt(statics->lastHits, slot);
    // Moving from one object to another sends exit to the first, then enter and over to the
    // second; staying sends only over. A change of camera alone also counts as a move.
    if (hit.IsSame(last))
    {
        if (hit.IsPresent())
            hit.SendToTarget("OnMouseOver");
    }
    else
    {
        if (last.IsPresent())
            last.SendToTarget("OnMouseExit");
        if (hit.IsPresent())
        {
            hit.SendToTarget("OnMouseEnter");
            hit.SendToTarget("OnMouseOver");
        }
    }
    last = hit;
}
} // namespace VirelEngine

void DeclareSendMouseEventsClasses(OzmirtImage* image)
{
    using namespace ozmirt;
    using namespace VirelEngine;
    // The field and array types below are built from these three classes, so they must be declared
    // first.
    if (Camera::s_Class == nullptr || GameObject::s_Class == nullptr || GUILayer::s_Class == nullptr)
        return;
    OzmirtClass* mouse = DeclareClass(image, "VirelEngine", "SendMouseEvents", CorlibClass("System", "Object"),
                                      int32_t(kOzmirtObjectHeaderSize), kOzmirtTypeAttrPublic);
    SendMouseEvents::s_Class = mouse;
    HitInfo::s_Class = DeclareValueType(image, "VirelEngine", "HitInfo", int32_t(sizeof(HitInfo)), mouse);
    if (HitInfo::s_Class == nullptr || mouse == nullptr)
        return;
    // Instance offsets count the object header even for a value type, while the static offsets
    // further down start at the static data itself.
    AddField(HitInfo::s_Class, "target", TypeOf(GameObject::s_Class), int32_t(kOzmirtObjectHeaderSize),
             kOzmirtFieldAttrPublic);
    AddField(HitInfo::s_Class, "camera", TypeOf(Camera::s_Class),
             int32_t(kOzmirtObjectHeaderSize + offsetof(HitInfo, camera)), kOzmirtFieldAttrPublic);
    AddStaticMethod<&RefuseMarshalling>(HitInfo::s_Class, "MarshalToNative", kOzmirtMethodAttrAssembly);
    OzmirtType* hits = TypeOf(ozmirt_array_class_get(HitInfo::s_Class, 1));
    SetStaticDataSize(mouse, int32_t(sizeof(Statics)));
    const uint32_t staticField = kOzmirtFieldAttrPrivate | kOzmirtFieldAttrStatic;
    AddField(mouse, "s_MouseUsed", TypeOf(CorlibClass("System", "Boolean")), int32_t(offsetof(Statics, mouseConsumed)),
             staticField);
    AddField(mouse, "m_LastHit", hits, int32_t(offsetof(Statics, lastHits)), staticField);
    AddField(mouse, "m_MouseDownHit", hits, int32_t(offsetof(Statics, pressedHits)), staticField);
    AddField(mouse, "m_CurrentHit", hits, int32_t(offsetof(Statics, currentHits)), staticField);
    AddField(mouse, "m_Cameras", TypeOf(ozmirt_array_class_get(Camera::s_Class, 1)),
             int32_t(offsetof(Statics, cameras)), staticField);
    AddStaticMethod<&SendMouseEvents::SetMouseMoved>(mouse, "SetMouseMoved", kOzmirtMethodAttrAssembly);
    AddStaticMethod<&SendMouseEvents::DoSendMouseEvents>(mouse, "DoSendMouseEvents", kOzmirtMethodAttrAssembly);
    // Registered so that StaticsOf can have the slot arrays made before their first use.
    AddStaticMethod<&StaticConstructor>(mouse, ".cctor", kOzmirtMethodAttrPrivate);
}
