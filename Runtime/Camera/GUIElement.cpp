/*
 * Keeps the process-wide set of active GUI elements and tests points against an element's
 * rectangle. Elements post their id when they are enabled or disabled, and the changes wait in a
 * queue until ApplyPendingChanges merges them into the sorted id array that GetIds exposes.
 * Because posting touches only the queue, a walk over the ids is not disturbed by elements that
 * come or go meanwhile.
 */
#include "Runtime/Camera/GUIElement.h"

#include "Runtime/Core/Containers/DynamicArray.h"
#include "Runtime/Objects/GameObject.h"
#include "Runtime/Objects/TypeRegistry.h"
#include "Runtime/Serialize/BinaryReadTransfer.h"
#include "Runtime/Serialize/BinaryWriteTransfer.h"
#include "Runtime/Serialize/CheckedReadTransfer.h"
#include "Runtime/Serialize/RemapTransfer.h"
#include "Runtime/Serialize/TypeTreeTransfer.h"

#include <algorithm>

VIREL_IMPLEMENT_ABSTRACT_OBJECT_CLASS(GUIElement, "", GUIElement::kPersistentTypeID)
VIREL_IMPLEMENT_SERIALIZE(GUIElement)

namespace
{
struct PendingChange
{
    uint8_t add;
    int32_t instanceId;
};

struct ElementSet
{
    // Sorted and unique: an ordered set kept as an array, which the hit test walks in id order.
    dynamic_array<int32_t> ids{kMemRenderer};
    dynamic_array<PendingChange> pending{kMemRenderer};
};

ElementSet* s_Set = nullptr;
} // namespace

namespace GUIElementSet
{
void Create()
{
    if (s_Set == nullptr)
        s_Set = VIREL_NEW(ElementSet, kMemRenderer)();
}

void Destroy()
{
    VIREL_DELETE(s_Set, kMemRenderer);
    s_Set = nullptr;
}

// Changes posted while no set exists are dropped.
void PostChange(bool add, int32_t instanceId)
{
    if (s_Set != nullptr)
        s_Set->pending.push_back(PendingChange{uint8_t(add ? 1 : 0), instanceId});
}

// The lower bound serves as both lookup and insertion point, which keeps the array sorted.
// Repeated adds and removals of absent ids do nothing: ids 3, 8 with add 5, remove 8, add 5 become
// 3, 5.
void ApplyPendingChanges()
{
    if (s_Set == nullptr)
        return;
    dynamic_array<int32_t>& ids = s_Set->ids;
    for (const PendingChange& change : s_Set->pending)
    {
        int32_t* at = std::lower_bound(ids.begin(), ids.end(), change.instanceId);
        const bool present = at != ids.end() && *at == change.instanceId;
        if (change.add != 0 && !present)
            ids.insert(at, change.instanceId);
        else if (change.add == 0 && present)
            ids.erase(at);
    }
    s_Set->pending.clear();
}

// The pointer refers to the live array and holds only until the next ApplyPendingChanges or
// Destroy.
const int32_t* GetIds(size_t& count)
{
    count = s_Set != nullptr ? s_Set->ids.size() : 0;
    return s_Set != nullptr ? s_Set->ids.data() : nullptr;
}

size_t GetPendingChangeCount()
{
    return s_Set != nullptr ? s_Set->pending.size() : 0;
}
} // namespace GUIElementSet

GUIElement::GUIElement(MemoryLabel label, ObjectCreationMode mode) : Super(label, mode) {}

GUIElement::~GUIElement() {}

void GUIElement::AddToManager()
{
    GUIElementSet::PostChange(true, GetInstanceID());
}

void GUIElement::RemoveFromManager()
{
    GUIElementSet::PostChange(false, GetInstanceID());
}

// With x = 10 and width 20, 10 is inside and 30 is not, so adjoining rectangles never both claim a
// point.
bool GUIElement::HitTest(const Vector2f& point, const Rectf& cameraRect)
{
    const Rectf r = GetScreenRect(cameraRect);
    return r.x <= point.x && point.x < r.x + r.width && r.y <= point.y && point.y < r.y + r.height;
}

void RegisterGUIElementClass(TypeRegistry& registry)
{
    GUIElement::RegisterClassType(registry, TypeCallbacks());
}
