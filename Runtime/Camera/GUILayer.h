#pragma once
// The GUI layer: a component beside a camera that draws the screen-space GUI elements over the
// camera's image, back to front by their transform's local z, and answers which element lies under
// a screen point. It never runs per frame: the camera calls Render after its own rendering. The
// element set (GUIElement.h) lives from this class's initialise to its cleanup. Main thread.

#include "Runtime/Core/Math/Rect.h"
#include "Runtime/Core/Math/Vector2.h"
#include "Runtime/Objects/Behaviour.h"

#include <cstdint>

class Camera;
class GUIElement;
class ShaderPassState;
class TypeRegistry;

class GUILayer : public Behaviour
{
    VIREL_DECLARE_OBJECT_CLASS(GUILayer, Behaviour)
    VIREL_DECLARE_SERIALIZE(GUILayer)

public:
    static constexpr int32_t kPersistentTypeID = 92;

    explicit GUILayer(MemoryLabel label, ObjectCreationMode mode = kCreateObjectDefault);
    ~GUILayer() override;

    static void InitializeClass();
    static void CleanupClass();

    void AddToManager() override {}
    void RemoveFromManager() override {}

    // Applies the pending element changes, then draws the elements whose layer is in the mask in
    // ascending local z with sRGB writing off; the device's sRGB-write state is restored after.
    static void Render(uint32_t cullingMask, ShaderPassState& passState, const Rectf& screenRect);
    // What a camera draws after its own rendering: the layer of its game object, when there is
    // one and it is enabled, with the camera's culling mask over its pixel rectangle. While the
    // device renders both eyes in one pass (its stereo mode is not off) the elements lay out in
    // the left eye's viewport and the mono matrices they set reach both eyes (the device mirrors
    // them for the call, then mirrors as it did before).
    static void RenderForCamera(Camera& camera, ShaderPassState& passState);

    // The element under the screen point (pixels, origin bottom-left), or null: null too without a
    // camera on the object and outside its viewport. Elements on layer 2 are never hit; of equal
    // z, the lowest instance id wins.
    GUIElement* HitTest(const Vector2f& screenPoint) const;

    // Stored form: Behaviour's part.
    template <typename TransferFunction> void Transfer(TransferFunction& transfer) { Super::Transfer(transfer); }
};

void RegisterGUILayerClass(TypeRegistry& registry);
