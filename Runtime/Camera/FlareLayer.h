#pragma once
// FlareLayer: the component that lets the camera on its game object show lens flares. While it
// is enabled on an active game object its camera has an entry in the flare manager (a
// visibility for every flare, starting at 0), which the camera's render fades and draws from;
// a camera without one draws no flares and casts no flare rays. No stored fields of its own.
// Main thread.

#include "Runtime/Objects/Behaviour.h"

#include <cstdint>

class Camera;
class TypeRegistry;

class FlareLayer : public Behaviour
{
    VIREL_DECLARE_OBJECT_CLASS(FlareLayer, Behaviour)
    VIREL_DECLARE_SERIALIZE(FlareLayer)

public:
    static constexpr int32_t kPersistentTypeID = 124;

    explicit FlareLayer(MemoryLabel label, ObjectCreationMode mode = kCreateObjectDefault);
    ~FlareLayer() override;

    void AddToManager() override;
    void RemoveFromManager() override;

    // Stored form: Behaviour's part.
    template <typename TransferFunction> void Transfer(TransferFunction& transfer) { Super::Transfer(transfer); }

private:
    // The camera given to the manager, taken out again even when it has left the game object.
    Camera* m_Camera = nullptr;
};

// Whether the camera's game object has an enabled flare layer.
bool HasEnabledFlareLayer(const Camera& camera);

void RegisterFlareLayerClass(TypeRegistry& registry);
