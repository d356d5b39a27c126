/*
 * Ties a flare layer to the camera on its own game object by adding that camera to the flare
 * manager and removing it again. The layer remembers the camera it added in m_Camera, so removal
 * does not depend on finding the component again.
 */
#include "Runtime/Camera/FlareLayer.h"

#include "Runtime/Camera/Camera.h"
#include "Runtime/Camera/FlareManager.h"
#include "Runtime/Objects/GameObject.h"
#include "Runtime/Objects/TypeRegistry.h"
#include "Runtime/Serialize/BinaryReadTransfer.h"
#include "Runtime/Serialize/BinaryWriteTransfer.h"
#include "Runtime/Serialize/CheckedReadTransfer.h"
#include "Runtime/Serialize/RemapTransfer.h"
#include "Runtime/Serialize/TypeTreeTransfer.h"

VIREL_IMPLEMENT_OBJECT_CLASS(FlareLayer, "", FlareLayer::kPersistentTypeID)
VIREL_IMPLEMENT_SERIALIZE(FlareLayer)

FlareLayer::FlareLayer(MemoryLabel label, ObjectCreationMode mode) : Super(label, mode) {}

// Asks for the manager only if it exists, so that tearing down a layer does not create one.
FlareLayer::~FlareLayer()
{
    if (m_Camera != nullptr)
        if (FlareManager* manager = GetFlareManagerIfExists())
            manager->RemoveCamera(m_Camera);
}

void FlareLayer::AddToManager()
{
    GameObject* gameObject = GetGameObjectPtr();
    Camera* camera = gameObject != nullptr ? gameObject->QueryComponent<Camera>() : nullptr;
    if (camera == nullptr)
        return;
    // If the game object now has a different camera, the earlier one is removed first; otherwise
    // it would stay with the manager once m_Camera is overwritten.
    if (m_Camera != nullptr && m_Camera != camera)
        GetFlareManager().RemoveCamera(m_Camera);
    m_Camera = camera;
    GetFlareManager().AddCamera(*camera);
}

void FlareLayer::RemoveFromManager()
{
    if (m_Camera != nullptr)
        if (FlareManager* manager = GetFlareManagerIfExists())
            manager->RemoveCamera(m_Camera);
    m_Camera = nullptr;
}

bool HasEnabledFlareLayer(const Camera& camera)
{
    const GameObject* gameObject = camera.GetGameObjectPtr();
    const FlareLayer* layer = gameObject != nullptr ? gameObject->QueryComponent<FlareLayer>() : nullptr;
    return layer != nullptr && layer->GetEnabled();
}

void RegisterFlareLayerClass(TypeRegistry& registry)
{
    FlareLayer::RegisterClassType(registry);
}
