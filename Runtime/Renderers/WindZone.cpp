/*
 * Keeps the list of active wind zones and adds up the wind they blow on a box. The list is a ring
 * through nodes embedded in the zones, closed by a head node allocated at start-up, so linking
 * needs no memory and no special case at the ends. Zones join with AddToList, which does nothing
 * until the head exists; WindManager::ComputeWindForce walks the ring and asks the zones of the
 * wanted kind for their force.
 */
#include "Runtime/Renderers/WindZone.h"

#include "Runtime/Core/Allocator/Allocation.h"
#include "Runtime/Core/Startup/RuntimeInitializeAndCleanup.h"
#include "Runtime/Transform/Transform.h"

#include <new>

namespace
{
WindZoneListNode* s_WindZones = nullptr;

void CreateWindZoneList(void*)
{
    if (s_WindZones != nullptr)
        return;
    void* memory = VIREL_MALLOC_ALIGNED(kMemWind, sizeof(WindZoneListNode), 16);
    s_WindZones = new (memory) WindZoneListNode();
    s_WindZones->next = s_WindZones->previous = s_WindZones;
}

void DestroyWindZoneList(void*)
{
    if (s_WindZones == nullptr)
        return;
    // Zones still linked are let go, so that they do not unlink from a freed head later.
    WindZoneListNode* node = s_WindZones->next;
    while (node != s_WindZones)
    {
        // Read first, because the next line clears the link. The nodes belong to their zones and
        // are not freed.
        WindZoneListNode* next = node->next;
        node->next = node->previous = nullptr;
        node = next;
    }
    s_WindZones->~WindZoneListNode();
    VIREL_FREE(kMemWind, s_WindZones);
    s_WindZones = nullptr;
}
} // namespace

WindZoneListNode* GetWindZoneList()
{
    return s_WindZones;
}

void WindZone::AddToList()
{
    if (s_WindZones == nullptr || IsInList())
        return;
    m_Node.previous = s_WindZones->previous;
    m_Node.next = s_WindZones;
    // Must run before the head's previous is overwritten, as it still names the old tail; in an
    // empty list that is the head itself.
    s_WindZones->previous->next = &m_Node;
    s_WindZones->previous = &m_Node;
}

void WindZone::RemoveFromList()
{
    if (!IsInList())
        return;
    m_Node.previous->next = m_Node.next;
    m_Node.next->previous = m_Node.previous;
    m_Node.next = m_Node.previous = nullptr;
}

bool WindZone::ComputeWindForce(const AABB& bounds, Vector4f& force) const
{
    const Vector3f position = transform != nullptr ? transform->GetWorldPosition() : Vector3f(0.0f, 0.0f, 0.0f);
    Vector3f direction;
    if (mode != kDirectional)
    {
        // With radius 20, a squared distance of 100 gives 1 - 100 / 400 = 0.75 and the zone acts;
        // 400 gives 0 and it does not. The negated test below also rejects NaN, as from 0 / 0 with
        // a zero radius.
        const float reach = 1.0f - CalculateSqrDistance(position, bounds) / (radius * radius);
        if (!(reach > 0.0f))
            return false;
        const Vector3f& c = bounds.GetCenter();
        const Vector3f& e = bounds.GetExtent();
        // Aims three quarters of the way up the box: centre 4 and extent 4 span 0 to 8 and give 4
        // + 8 x 0.25 = 6.
        const Vector3f target(c.x, c.y + ((c.y + e.y) - (c.y - e.y)) * 0.25f, c.z);
        const Vector3f offset = target - position;
        const float length = Magnitude(offset);
        // A zone sitting on the point it blows towards has no direction to blow in.
        if (!(length > 0.0f))
            return false;
        direction = offset / length;
    }
    else
    {
        const Vector3f forward(0.0f, 0.0f, 1.0f);
        direction = Normalize(transform != nullptr ? transform->TransformDirection(forward) : forward);
    }
    force = Vector4f(direction.x, direction.y, direction.z, strength);
    return true;
}

Vector3f WindManager::ComputeWindForce(const AABB& bounds, int32_t mode)
{
    Vector3f sum(0.0f, 0.0f, 0.0f);
    if (s_WindZones == nullptr)
        return sum;
    const bool directional = mode == WindZone::kDirectional;
    for (WindZoneListNode* node = s_WindZones->next; node != s_WindZones; node = node->next)
    {
        const WindZone& zone = *node->zone;
        // Compares kinds, not mode numbers, so any non-zero mode matches every spherical zone.
        if ((zone.mode == WindZone::kDirectional) != directional)
            continue;
        Vector4f force;
        if (zone.ComputeWindForce(bounds, force))
            sum += Vector3f(force.x, force.y, force.z) * force.w;
    }
    return sum;
}

void RegisterWindZoneRecords()
{
    RegisterRuntimeInitializeAndCleanup::Register(&CreateWindZoneList, &DestroyWindZoneList, 0);
}
