#pragma once
// What the physics step buffers of the kit's reports while the kit runs, and the trigger pairs it
// keeps across steps. During fetchResults the kit hands trigger overlaps and contacts to the
// manager, which only records them here; after the step the manager turns them into the
// trigger and collision messages (PhysicsManager::ProcessEvents). Main thread only.
//
// The records hold plain pointers to colliders and bodies. They are valid for the step that
// made them: nothing is deleted while the messages are sent, since immediate destruction is
// forbidden then. A pair entry that was marked removed may outlive its colliders until the end
// of the step purges it; marked entries count as absent and their pointers are never followed.

#include "Runtime/Core/Containers/DynamicArray.h"
#include "Runtime/Core/Containers/StlContainers.h"
#include "Runtime/Core/Math/Vector3.h"

#include <cstdint>
#include <utility>

namespace physx
{
class PxShape;
}
class Collider;
class Rigidbody;

// One overlap change of a trigger pair, in the kit's order.
struct TriggerEvent
{
    // 4: touch found, 16: touch lost (the kit's pair flags).
    uint32_t status;
    Collider* trigger;
    Collider* other;
};

// The touching trigger pairs of one kind, keyed by the two kit shapes (trigger, other).
class TriggerPairMap
{
public:
    typedef std::pair<const physx::PxShape*, const physx::PxShape*> Key;
    struct Entry
    {
        bool removed = false;
        Collider* trigger = nullptr;
        Collider* other = nullptr;
    };
    typedef core::map<Key, Entry, std::less<Key>, kMemPhysics> Map;

    TriggerPairMap();

    // Finds or creates the entry, clears its removed flag and stores the two colliders.
    void Insert(const Key& key, Collider* trigger, Collider* other);
    // The unmarked entry of the key, or null.
    Entry* Find(const Key& key);
    // Marks the entry removed (once) and lists its key for the purge.
    void Mark(Map::iterator entry);
    void Mark(const Key& key);
    // Erases the listed entries that are still marked; an entry inserted again after being
    // marked survives.
    void Purge();
    void Clear();

    Map& Entries() { return m_Entries; }
    size_t CountUnmarked() const;

private:
    Map m_Entries;
    dynamic_array<Key> m_Removed;
};

// One contact point of a reported pair, in the kit's order.
struct ContactPointNode
{
    // Collider 0 and collider 1 of the pair.
    Collider* thisCollider;
    Collider* otherCollider;
    Vector3f point;
    // From collider 1 towards collider 0.
    Vector3f normal;
    float separation;
};

// A reported shape pair: the argument of the collision messages ("Collision" for the scripting
// bridge, which makes the script Collision object of it through the physics module interface).
struct ContactPairRecord
{
    // The kit's event flags: 4 touch found, 8 touch persists, 16 touch lost.
    uint32_t events;
    // 0 or 1: the side whose game object receives the message being sent.
    uint8_t receivingSide;
    Rigidbody* owners[2];
    Collider* colliders[2];
    // The sum of the points' impulses when the kit delivered impulses, else zero.
    Vector3f impulse;
    // The velocity of actor 0 minus that of actor 1, each only when it is a dynamic actor.
    Vector3f relativeVelocity;
    // The points, set once the step's reports are complete.
    const ContactPointNode* points;
    uint32_t pointCount;
    uint32_t firstPoint;
};
