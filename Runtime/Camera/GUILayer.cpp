#include "Runtime/Camera/GUILayer.h"

#include "Runtime/Camera/Camera.h"
#include "Runtime/Objects/GameObject.h"
#include "Runtime/Objects/TypeRegistry.h"
#include "Runtime/Serialize/BinaryReadTransfer.h"
#include "Runtime/Serialize/BinaryWriteTransfer.h"
#include "Runtime/Serialize/CheckedReadTransfer.h"
#include "Runtime/Serialize/RemapTransfer.h"
#include "Runtime/Serialize/TypeTreeTransfer.h"

VIREL_IMPLEMENT_OBJECT_CLASS(GUILayer, "", GUILayer::kPersistentTypeID)
VIREL_IMPLEMENT_SERIALIZE(GUILayer)

GUILayer::GUILayer(MemoryLabel label, ObjectCreationMode mode) : Super(label, mode) {}

GUILayer::~GUILayer() {}

Behaviour* GUILayer::HitTest(const Vector2f& screenPoint) const
{
    const GameObject* go = GetGameObjectPtr();
    const Camera* camera = go != nullptr ? go->QueryComponent<Camera>() : nullptr;
    if (camera == nullptr)
        return nullptr;
    const Vector3f viewport = camera->ScreenToViewportPoint(Vector3f(screenPoint.x, screenPoint.y, 0.0f));
    if (!(viewport.x >= 0.0f && viewport.x <= 1.0f && viewport.y >= 0.0f && viewport.y <= 1.0f))
        return nullptr;
    // No GUI element class exists to be hit.
    return nullptr;
}

void RegisterGUILayerClass(TypeRegistry& registry)
{
    GUILayer::RegisterClassType(registry, TypeCallbacks());
}
