/*
 * Draws the active GUI elements for a camera in order of depth and finds the topmost one under a
 * screen point. RenderForCamera checks that the camera has an enabled layer and picks the
 * rectangle; Render then applies the queued changes, resolves the ids and draws. HitTest walks the
 * same id set but neither applies changes nor loads objects, so it sees the set as the last Render
 * left it. The set is shared by all layers and lives from InitializeClass to CleanupClass.
 */
#include "Runtime/Camera/GUILayer.h"

#include "Runtime/Camera/Camera.h"
#include "Runtime/Camera/GUIElement.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/Objects/GameObject.h"
#include "Runtime/Objects/TypeRegistry.h"
#include "Runtime/Serialize/BinaryReadTransfer.h"
#include "Runtime/Serialize/BinaryWriteTransfer.h"
#include "Runtime/Serialize/CheckedReadTransfer.h"
#include "Runtime/Serialize/RemapTransfer.h"
#include "Runtime/Serialize/TypeTreeTransfer.h"
#include "Runtime/Textures/RenderTexture.h"
#include "Runtime/Transform/Transform.h"

#include <algorithm>
#include <limits>

VIREL_IMPLEMENT_OBJECT_CLASS(GUILayer, "", GUILayer::kPersistentTypeID)
VIREL_IMPLEMENT_SERIALIZE(GUILayer)

namespace
{
// The layer no hit test sees ("Ignore Raycast").
constexpr uint32_t kIgnoreRaycastLayerBit = 1u << 2;

// With load set, an element not in memory is loaded by its id; without it, such an element is
// skipped. The type check rejects ids that belong to other kinds of object.
GUIElement* ResolveElement(int32_t instanceId, bool load)
{
    if (instanceId == 0)
        return nullptr;
    Object* object = Object::IDToPointer(instanceId);
    if (object == nullptr && load)
        object = Object::LoadByInstanceId(instanceId);
    return object != nullptr && object->Is<GUIElement>() ? static_cast<GUIElement*>(object) : nullptr;
}

// An element without a game object or transform sorts at depth 0.
float LocalZ(const GUIElement& element)
{
    const GameObject* go = element.GetGameObjectPtr();
    const Transform* transform = go != nullptr ? go->QueryComponent<Transform>() : nullptr;
    return transform != nullptr ? transform->GetLocalPosition().z : 0.0f;
}

bool LayerInMask(const GUIElement& element, uint32_t mask)
{
    const GameObject* go = element.GetGameObjectPtr();
    // The bound on the layer keeps the shift within 32 bits. Layer 5 tests bit 32 of the mask.
    return go != nullptr && go->GetLayer() < 32 && (mask & (1u << go->GetLayer())) != 0;
}

// Depth is read once per element, so the sort compares stored values instead of looking up
// components each time.
struct SortedElement
{
    float z;
    GUIElement* element;
};
} // namespace

GUILayer::GUILayer(MemoryLabel label, ObjectCreationMode mode) : Super(label, mode) {}

GUILayer::~GUILayer() {}

void GUILayer::InitializeClass()
{
    GUIElementSet::Create();
}

void GUILayer::CleanupClass()
{
    GUIElementSet::Destroy();
}

void GUILayer::RenderForCamera(Camera& camera, ShaderPassState& passState)
{
    GameObject* go = camera.GetGameObjectPtr();
    GUILayer* layer = go != nullptr ? go->QueryComponent<GUILayer>() : nullptr;
    if (layer == nullptr || !layer->GetEnabled())
        return;
    // The device test comes first because GetGfxDevice is needed only when a device is present.
    if (!IsGfxDevicePresent() || GetGfxDevice().GetStereoMode() == kStereoRenderingOff)
    {
        Render(camera.GetCullingMask(), passState, camera.GetPixelRect());
        return;
    }
    GfxDevice& device = GetGfxDevice();
    const RectInt eye = device.GetBuiltinVectorParam(StereoSupport::kLeftViewportVector);
    // The previous setting is kept so that the stereo draw leaves the device as it found it.
    const bool mirrored = device.GetStereoMirrorsMono();
    device.SetStereoMirrorsMono(true);
    Render(camera.GetCullingMask(), passState, Rectf(float(eye.x), float(eye.y), float(eye.width), float(eye.height)));
    device.SetStereoMirrorsMono(mirrored);
}

void GUILayer::Render(uint32_t cullingMask, ShaderPassState& passState, const Rectf& screenRect)
{
    // Must run before GetIds, since it can move the array and change the count.
    GUIElementSet::ApplyPendingChanges();
    size_t count = 0;
    const int32_t* ids = GUIElementSet::GetIds(count);
    if (count == 0)
        return;
    dynamic_array<SortedElement> elements(kMemTempAlloc);
    elements.reserve(count);
    for (size_t i = 0; i < count; ++i)
        if (GUIElement* element = ResolveElement(ids[i], true))
            elements.push_back(SortedElement{LocalZ(*element), element});
    // Stable, so elements of equal z keep their id order.
    std::stable_sort(elements.begin(), elements.end(),
                     [](const SortedElement& a, const SortedElement& b) { return a.z < b.z; });
    // Without a device the changes are still applied and the elements still loaded; only the
    // drawing is left out.
    if (!IsGfxDevicePresent())
        return;
    GfxDevice& device = GetGfxDevice();
    // sRGB writing is off for all elements and put back afterwards, so later drawing is
    // unaffected.
    const bool sRGBWrite = device.GetSRGBWrite();
    device.SetSRGBWrite(false);
    for (const SortedElement& entry : elements)
        if (LayerInMask(*entry.element, cullingMask))
            entry.element->RenderGUIElement(screenRect, passState);
    device.SetSRGBWrite(sRGBWrite);
}

GUIElement* GUILayer::HitTest(const Vector2f& screenPoint) const
{
    const GameObject* go = GetGameObjectPtr();
    const Camera* camera = go != nullptr ? go->QueryComponent<Camera>() : nullptr;
    if (camera == nullptr)
        return nullptr;
    const Rectf rect = camera->GetPixelRect();
    const float vx = (screenPoint.x - rect.x) / rect.width;
    const float vy = (screenPoint.y - rect.y) / rect.height;
    // Written as a negated range so that NaN fails too: a camera rectangle of zero width gives NaN
    // or infinity above and ends here without a hit.
    if (!(vx >= 0.0f && vx < 1.0f && vy >= 0.0f && vy < 1.0f))
        return nullptr;
    int screenWidth = 0;
    int screenHeight = 0;
    const RenderTextureScreenHooks& hooks = GetRenderTextureScreenHooks();
    if (hooks.getScreenSize == nullptr || !hooks.getScreenSize(screenWidth, screenHeight))
        screenWidth = screenHeight = 0;
    const Vector2f point(vx * float(screenWidth), vy * float(screenHeight));
    // Elements on this layer are still drawn if the camera's mask includes them, but cannot be
    // hit.
    const uint32_t mask = camera->GetCullingMask() & ~kIgnoreRaycastLayerBit;

    size_t count = 0;
    const int32_t* ids = GUIElementSet::GetIds(count);
    GUIElement* best = nullptr;
    float bestZ = -std::numeric_limits<float>::infinity();
    for (size_t i = 0; i < count; ++i)
    {
        GUIElement* element = ResolveElement(ids[i], false);
        if (element == nullptr || !LayerInMask(*element, mask) || !element->HitTest(point, rect))
            continue;
        const float z = LocalZ(*element);
        // The highest z wins, matching the draw order in which higher z comes later. The strict
        // comparison keeps the first element found, the one with the lowest id, when depths are
        // equal.
        if (z > bestZ)
        {
            bestZ = z;
            best = element;
        }
    }
    return best;
}

void RegisterGUILayerClass(TypeRegistry& registry)
{
    TypeCallbacks callbacks;
    // The element set's lifetime hangs on this class's callbacks, so GUIElement is registered
    // below with empty ones.
    callbacks.initializer = &GUILayer::InitializeClass;
    callbacks.cleanup = &GUILayer::CleanupClass;
    GUILayer::RegisterClassType(registry, callbacks);
    RegisterGUIElementClass(registry);
}
