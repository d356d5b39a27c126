#pragma once
// Wind zones blow on trees and particles. A zone is directional (mode 0: along its transform's
// forward axis, everywhere) or spherical (any other mode: from its position outwards, on boxes
// that reach inside its radius, at full strength however near the edge). The process-wide list
// of active zones is a circular doubly-linked list whose head the runtime initialisation makes
// and the cleanup frees (unlinking what is left); tree wind and the particles' external forces
// walk it.
//
// No scene component stands behind a zone here: code that owns a WindZone fills its fields,
// points it at a transform and links it while it is active. Main thread only.

#include "Runtime/Core/Math/AABB.h"
#include "Runtime/Core/Math/Vector3.h"
#include "Runtime/Core/Math/Vector4.h"

#include <cstdint>

class Transform;
class WindZone;

struct WindZoneListNode
{
    WindZoneListNode* next = nullptr;
    WindZoneListNode* previous = nullptr;
    WindZone* zone = nullptr;
};

class WindZone
{
public:
    enum : int32_t
    {
        kDirectional = 0,
        kSpherical = 1,
    };

    int32_t mode = kDirectional;
    float radius = 20.0f;
    float strength = 1.0f;
    // Where the zone sits and points; null: the origin, blowing along +z.
    const Transform* transform = nullptr;

    WindZone() { m_Node.zone = this; }
    ~WindZone() { RemoveFromList(); }
    WindZone(const WindZone&) = delete;
    WindZone& operator=(const WindZone&) = delete;

    // Links the zone at the list's end (nothing while the list does not exist or it is linked).
    void AddToList();
    void RemoveFromList();
    bool IsInList() const { return m_Node.next != nullptr; }

    // The force on the box: a unit direction in xyz and the strength in w. False when a spherical
    // zone does not reach the box, or sits exactly where it would blow towards (no direction).
    bool ComputeWindForce(const AABB& bounds, Vector4f& force) const;

private:
    WindZoneListNode m_Node;
};

// The list head; null outside the runtime initialisation and cleanup.
WindZoneListNode* GetWindZoneList();

namespace WindManager
{
// The sum of direction x strength over the listed zones of the mode (0 directional, else
// spherical) that act on the bounds; zero for none.
Vector3f ComputeWindForce(const AABB& bounds, int32_t mode);
} // namespace WindManager

// The list's start-up and cleanup records and the wind module's lifecycle callbacks.
void RegisterWindZoneRecords();
