#pragma once
// GUIElement: the abstract screen-space element a camera's GUI layer draws and hit-tests. An
// element joins the process-wide element set when it becomes enabled and active and leaves it when
// it stops being so; both are queued as pending changes, which the next GUILayer::Render applies
// in order (a hit test walks the set as it stands). The set holds instance ids in ascending order
// and lives between the GUI layer class's initialise and cleanup. Concrete element kinds supply
// the drawing and the screen rectangle. Main thread.

#include "Runtime/Core/Math/Rect.h"
#include "Runtime/Core/Math/Vector2.h"
#include "Runtime/Objects/Behaviour.h"

#include <cstdint>

class ShaderPassState;
class TypeRegistry;

class GUIElement : public Behaviour
{
    VIREL_DECLARE_OBJECT_CLASS(GUIElement, Behaviour)
    VIREL_DECLARE_SERIALIZE(GUIElement)

public:
    static constexpr int32_t kPersistentTypeID = 133;

    explicit GUIElement(MemoryLabel label, ObjectCreationMode mode = kCreateObjectDefault);
    ~GUIElement() override;

    void AddToManager() override;
    void RemoveFromManager() override;

    // Draws the element for a camera whose rectangle (pixels) is given.
    virtual void RenderGUIElement(const Rectf& cameraRect, ShaderPassState& passState) = 0;
    // The element's screen rectangle for that camera rectangle.
    virtual Rectf GetScreenRect(const Rectf& cameraRect) = 0;

    // Whether the point lies inside the screen rectangle, its far edges excluded.
    bool HitTest(const Vector2f& point, const Rectf& cameraRect);

    template <typename TransferFunction> void Transfer(TransferFunction& transfer) { Super::Transfer(transfer); }
};

// The element set. Pending changes are (add flag, instance id) pairs applied in the order posted.
namespace GUIElementSet
{
void PostChange(bool add, int32_t instanceId);
// Applies and empties the pending changes.
void ApplyPendingChanges();
// The ids in ascending order (pending changes not applied); empty outside the class's lifetime.
const int32_t* GetIds(size_t& count);
size_t GetPendingChangeCount();
// Made by the GUI layer's class initialiser, destroyed by its cleanup.
void Create();
void Destroy();
} // namespace GUIElementSet

void RegisterGUIElementClass(TypeRegistry& registry);
