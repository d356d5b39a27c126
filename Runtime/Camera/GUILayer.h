#pragma once
// The GUI layer: a component beside a camera through which scripts hit-test the screen-space GUI
// elements that camera draws. A screen point is turned into the camera's viewport space and only
// points inside the unit viewport square can hit anything. This engine has no GUI element class
// yet, so nothing is ever hit and the answer is null. Main thread.

#include "Runtime/Core/Math/Vector2.h"
#include "Runtime/Objects/Behaviour.h"

#include <cstdint>

class TypeRegistry;

class GUILayer : public Behaviour
{
    VIREL_DECLARE_OBJECT_CLASS(GUILayer, Behaviour)
    VIREL_DECLARE_SERIALIZE(GUILayer)

public:
    static constexpr int32_t kPersistentTypeID = 92;

    explicit GUILayer(MemoryLabel label, ObjectCreationMode mode = kCreateObjectDefault);
    ~GUILayer() override;

    void AddToManager() override {}
    void RemoveFromManager() override {}

    // The element under the screen point (pixels, origin bottom-left), or null; null too without
    // a camera on the object or outside its viewport.
    Behaviour* HitTest(const Vector2f& screenPoint) const;

    // Stored form: Behaviour's part.
    template <typename TransferFunction> void Transfer(TransferFunction& transfer) { Super::Transfer(transfer); }
};

void RegisterGUILayerClass(TypeRegistry& registry);
