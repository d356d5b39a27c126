// Trigger and contact reporting: the kit's reports buffered during fetchResults, turned into the
// trigger and collision messages after the step, and the trigger pairs kept across steps so that
// OnTriggerStay reaches every touching pair whose parties want it.

#include "Runtime/Physics/PhysicsEvents.h"

#include "Kits/PhysX/PxRigidActor.h"
#include "Kits/PhysX/PxScene.h"
#include "Kits/PhysX/PxShape.h"
#include "Runtime/Objects/BuiltinMessages.h"
#include "Runtime/Objects/GameObject.h"
#include "Runtime/Physics/Collider.h"
#include "Runtime/Physics/PhysicsConversions.h"
#include "Runtime/Physics/PhysicsManager.h"
#include "Runtime/Physics/Rigidbody.h"

namespace
{
// A shape's userData holds its collider. Null comes back for a missing shape and for one with no
// collider set, and the callers skip both.
Collider* ColliderOfShape(const physx::PxShape* shape)
{
    return shape != nullptr ? static_cast<Collider*>(shape->userData) : nullptr;
}

// The game object a collider's messages go to when they go to its body: the rigidbody's, else
// the collider's own.
GameObject* OwnerGameObject(const Collider& collider)
{
    if (Rigidbody* body = collider.GetRigidbody())
        return body->GetGameObjectPtr();
    return collider.GetGameObjectPtr();
}

// Compares the body the collider is attached to now, not the one it had when the pair was stored.
bool HasOwner(const Collider* collider, const Rigidbody& owner)
{
    return collider != nullptr && collider->GetRigidbody() == &owner;
}

// Reads the object's mask of supported messages, which lets ProcessTriggerEvents keep pairs nobody
// listens to out of the per-step walk.
bool CanReceiveTriggerStay(const GameObject* gameObject)
{
    return gameObject != nullptr && (gameObject->GetSupportedMessages() & kStayTrigger.GetMaskBit()) != 0;
}

void SendColliderMessage(GameObject* target, const MessageDescriptor& message, Collider& argument)
{
    // Callers may pass an object they looked up without testing it first.
    if (target == nullptr)
        return;
    MessageData data;
    data.SetPointer(message.GetParameterType(), static_cast<Object*>(&argument));
    target->SendMessage(message, data);
}

Vector3f DynamicVelocity(const physx::PxRigidActor* actor)
{
    // The type test is what makes the cast below valid. A static or missing actor counts as
    // standing still.
    if (actor == nullptr || actor->getConcreteType() != physx::PxConcreteType::eRIGID_DYNAMIC)
        return Vector3f(0, 0, 0);
    return FromPx(static_cast<const physx::PxRigidDynamic*>(actor)->getLinearVelocity());
}
} // namespace

TriggerPairMap::TriggerPairMap() : m_Removed(kMemPhysics) {}

void TriggerPairMap::Insert(const Key& key, Collider* trigger, Collider* other)
{
    // Reuses the entry if the key is known. Clearing the flag revives a pair that was marked and
    // touches again before the purge; its key stays in m_Removed, but Purge tests the flag again.
    Entry& entry = m_Entries[key];
    entry.removed = false;
    entry.trigger = trigger;
    entry.other = other;
}

TriggerPairMap::Entry* TriggerPairMap::Find(const Key& key)
{
    Map::iterator it = m_Entries.find(key);
    // A marked entry counts as absent although it stays in the map until Purge.
    return it != m_Entries.end() && !it->second.removed ? &it->second : nullptr;
}

// Only flags the entry and notes its key. Nothing is erased, so loops over the map can mark the
// entry they stand on and keep their iterator.
void TriggerPairMap::Mark(Map::iterator entry)
{
    if (entry == m_Entries.end() || entry->second.removed)
        return;
    entry->second.removed = true;
    m_Removed.push_back(entry->first);
}

void TriggerPairMap::Mark(const Key& key)
{
    Mark(m_Entries.find(key));
}

void TriggerPairMap::Purge()
{
    for (const Key& key : m_Removed)
    {
        Map::iterator it = m_Entries.find(key);
        // Both tests are needed. A key marked, inserted again and marked again is listed twice,
        // and its second turn finds nothing; a key revived by Insert is found unmarked and stays.
        if (it != m_Entries.end() && it->second.removed)
            m_Entries.erase(it);
    }
    m_Removed.clear();
}

// Erases at once, unlike Mark, so it must not run while a loop walks the entries.
void TriggerPairMap::Clear()
{
    m_Entries.clear();
    m_Removed.clear();
}

size_t TriggerPairMap::CountUnmarked() const
{
    size_t count = 0;
    for (const auto& entry : m_Entries)
        count += entry.second.removed ? 0 : 1;
    return count;
}

// Only buffers events; the messages go out later from ProcessTriggerEvents. Colliders are stored
// rather than shapes, so the shapes are looked up again at that point.
void PhysicsManager::onTrigger(physx::PxTriggerPair* pairs, physx::PxU32 count)
{
    for (physx::PxU32 i = 0; i < count; ++i)
    {
        const physx::PxTriggerPair& pair = pairs[i];
        Collider* trigger = nullptr;
        Collider* other = nullptr;
        if (pair.flags &
            (physx::PxTriggerPairFlag::eREMOVED_SHAPE_TRIGGER | physx::PxTriggerPairFlag::eREMOVED_SHAPE_OTHER))
        {
            // A removed shape is gone: its pointer is only a key, and the colliders come from the
            // pair's entry (the quiet entry's win).
            const TriggerPairMap::Key key(pair.triggerShape, pair.otherShape);
            bool known = false;
            // The search does not stop at the first match: a promoted pair sits in both maps, and
            // each live entry has to be marked.
            for (TriggerPairMap* map : {&m_StayPairs, &m_QuietPairs})
            {
                TriggerPairMap::Map::iterator it = map->Entries().find(key);
                if (it == map->Entries().end() || it->second.removed)
                    continue;
                trigger = it->second.trigger;
                other = it->second.other;
                known = true;
                map->Mark(it);
            }
            // Neither map has a live entry, because the pair was never stored or was already
            // forgotten, so no colliders can be named and no event is made.
            if (!known)
                continue;
        }
        else
        {
            trigger = ColliderOfShape(pair.triggerShape);
            other = ColliderOfShape(pair.otherShape);
        }
        if (trigger == nullptr || other == nullptr)
            continue;
        m_TriggerEvents.push_back(TriggerEvent{static_cast<uint32_t>(pair.status), trigger, other});
    }
}

void PhysicsManager::onContact(const physx::PxContactPairHeader& header, const physx::PxContactPair* pairs,
                               physx::PxU32 count)
{
    // With an actor gone, its velocity and userData must not be read, so the whole report is
    // dropped.
    if (header.flags &
        (physx::PxContactPairHeaderFlag::eREMOVED_ACTOR_0 | physx::PxContactPairHeaderFlag::eREMOVED_ACTOR_1))
        return;
    // Actor 0 minus actor 1, shared by all pairs of this header. A body moving at (3, 0, 0) into a
    // static wall gives (3, 0, 0) as actor 0 and (-3, 0, 0) as actor 1.
    const Vector3f relativeVelocity = DynamicVelocity(header.actors[0]) - DynamicVelocity(header.actors[1]);
    // Scratch space reused by the pairs of this report.
    dynamic_array<physx::PxContactPairPoint> points(kMemTempAlloc);
    for (physx::PxU32 i = 0; i < count; ++i)
    {
        const physx::PxContactPair& pair = pairs[i];
        if (pair.flags & (physx::PxContactPairFlag::eREMOVED_SHAPE_0 | physx::PxContactPairFlag::eREMOVED_SHAPE_1))
            continue;
        Collider* collider0 = ColliderOfShape(pair.shapes[0]);
        Collider* collider1 = ColliderOfShape(pair.shapes[1]);
        if (collider0 == nullptr || collider1 == nullptr)
            continue;
        ContactPairRecord record = {};
        record.events = static_cast<uint32_t>(pair.events);
        // An owner stays null when the actor has no rigidbody in its userData; messages then go to
        // the collider's own object.
        for (int side = 0; side < 2; ++side)
            record.owners[side] =
                header.actors[side] != nullptr ? static_cast<Rigidbody*>(header.actors[side]->userData) : nullptr;
        record.colliders[0] = collider0;
        record.colliders[1] = collider1;
        record.impulse = Vector3f(0, 0, 0);
        record.relativeVelocity = relativeVelocity;
        // An index, not a pointer, because the shared point array may move as it grows. With 5
        // points already buffered and 3 in this pair, firstPoint is 5 and pointCount 3.
        record.firstPoint = static_cast<uint32_t>(m_ContactPoints.size());
        if (pair.contactCount > 0)
        {
            points.resize_uninitialized(pair.contactCount);
            const physx::PxU32 extracted = pair.extractContacts(points.data(), pair.contactCount);
            const bool impulses = (pair.flags & physx::PxContactPairFlag::eINTERNAL_HAS_IMPULSES) != 0;
            // Bounded by the number actually extracted, since the rest of the uninitialised array
            // holds no valid points.
            for (physx::PxU32 p = 0; p < extracted; ++p)
            {
                const physx::PxContactPairPoint& point = points[p];
                m_ContactPoints.push_back(ContactPointNode{collider0, collider1, FromPx(point.position),
                                                           FromPx(point.normal), point.separation});
                // The pair's impulse is the sum over its points and stays zero when the kit
                // reports none.
                if (impulses)
                    record.impulse += FromPx(point.impulse);
            }
        }
        record.pointCount = static_cast<uint32_t>(m_ContactPoints.size()) - record.firstPoint;
        m_ContactPairs.push_back(record);
    }
}

// Trigger events go first: a pair that ended this step is marked before the stay pass, and one
// that began gets its enter message before its first stay.
void PhysicsManager::ProcessEvents()
{
    // The buffers and maps hold raw pointers to colliders and bodies, so message handlers must not
    // destroy objects on the spot. The former setting is put back at the end, not simply switched
    // off.
    const bool wasForbidden = SetImmediateDestroyForbidden(true);
    ProcessTriggerEvents();
    SendTriggerStay();
    SendCollisionMessages();
    SetImmediateDestroyForbidden(wasForbidden);
}

// Erases what was marked, so it must run outside any walk over either map.
void PhysicsManager::PurgeRemovedTriggerPairs()
{
    m_StayPairs.Purge();
    m_QuietPairs.Purge();
}

void PhysicsManager::ClearTriggerPairs()
{
    m_StayPairs.Clear();
    m_QuietPairs.Clear();
}

void PhysicsManager::ProcessTriggerEvents()
{
    // By index: the messages cannot add events, since no step can start inside them.
    for (size_t i = 0; i < m_TriggerEvents.size(); ++i)
    {
        const TriggerEvent event = m_TriggerEvents[i];
        // A collider may have lost its shape since the event was buffered, also through an earlier
        // message in this loop. Without both shapes there is no key, and the event is dropped.
        if (event.trigger->GetShape() == nullptr || event.other->GetShape() == nullptr)
            continue;
        // Built from the shapes the colliders have now. After a shape was removed this can differ
        // from the stored key, which is why onTrigger marks the old entry itself.
        const TriggerPairMap::Key key(event.trigger->GetShape(), event.other->GetShape());
        const MessageDescriptor* message = nullptr;
        if (event.status == physx::PxPairFlag::eNOTIFY_TOUCH_LOST)
        {
            // Marked in both maps because a promoted pair has an entry in each.
            m_StayPairs.Mark(key);
            m_QuietPairs.Mark(key);
            message = &kExitTrigger;
        }
        else if (event.status == physx::PxPairFlag::eNOTIFY_TOUCH_FOUND)
        {
            // These four objects are the possible receivers in SendTriggerMessage. If none takes
            // the stay message the pair is still stored, as quiet, so that it can be promoted
            // later.
            const bool wantsStay = CanReceiveTriggerStay(event.trigger->GetGameObjectPtr()) ||
                                   CanReceiveTriggerStay(event.other->GetGameObjectPtr()) ||
                                   CanReceiveTriggerStay(OwnerGameObject(*event.other)) ||
                                   CanReceiveTriggerStay(OwnerGameObject(*event.trigger));
            (wantsStay ? m_StayPairs : m_QuietPairs).Insert(key, event.trigger, event.other);
            message = &kEnterTrigger;
        }
        // Any other status leaves message null and sends nothing.
        if (message != nullptr)
            SendTriggerMessage(*event.trigger, *event.other, *message);
    }
    m_TriggerEvents.clear();
}

// Reaches up to four objects, each told about the opposite collider. If a trigger on its own
// object meets a non-trigger box on a child of a body, the trigger's object and the body's object
// get the message and the child does not.
void PhysicsManager::SendTriggerMessage(Collider& trigger, Collider& other, const MessageDescriptor& message)
{
    GameObject* triggerObject = trigger.GetGameObjectPtr();
    GameObject* otherObject = other.GetGameObjectPtr();
    GameObject* otherOwner = OwnerGameObject(other);
    GameObject* triggerOwner = OwnerGameObject(trigger);
    // Receivers and flag are all read before the first send, so a handler that changes the
    // hierarchy or the flag does not alter who is told.
    const bool otherIsTrigger = other.GetIsTrigger();
    SendColliderMessage(triggerObject, message, other);
    SendColliderMessage(otherOwner, message, trigger);
    // The child object that holds the other collider is told only if that collider is a trigger
    // too. The comparison prevents a second message when owner and object are the same.
    if (otherOwner != otherObject && otherIsTrigger)
        SendColliderMessage(otherObject, message, trigger);
    if (triggerOwner != triggerObject)
        SendColliderMessage(triggerOwner, message, other);
}

void PhysicsManager::SendTriggerStay()
{
    TriggerPairMap::Map& entries = m_StayPairs.Entries();
    for (TriggerPairMap::Map::iterator it = entries.begin(); it != entries.end(); ++it)
    {
        TriggerPairMap::Entry& entry = it->second;
        if (entry.removed)
            continue;
        // The key holds the shapes from when the pair was stored. If a collider has since lost or
        // replaced its shape the pointers differ, and the entry is marked instead of getting a
        // stay message.
        if (it->first.first != nullptr && it->first.second != nullptr && entry.trigger->GetShape() == it->first.first &&
            entry.other->GetShape() == it->first.second)
            SendTriggerMessage(*entry.trigger, *entry.other, kStayTrigger);
        else
            m_StayPairs.Mark(it);
    }
}

void PhysicsManager::SendCollisionMessages()
{
    // Pointers into the point array are set only now that it has stopped growing.
    for (ContactPairRecord& record : m_ContactPairs)
        record.points = record.pointCount != 0 ? m_ContactPoints.data() + record.firstPoint : nullptr;
    // The order matters for a record with several flags: found and persists together send enter
    // before stay.
    const struct
    {
        uint32_t flag;
        const MessageDescriptor* message;
    } kinds[] = {{physx::PxPairFlag::eNOTIFY_TOUCH_FOUND, &kEnterContact},
                 {physx::PxPairFlag::eNOTIFY_TOUCH_LOST, &kExitContact},
                 {physx::PxPairFlag::eNOTIFY_TOUCH_PERSISTS, &kStayContact}};
    for (size_t i = 0; i < m_ContactPairs.size(); ++i)
    {
        ContactPairRecord& record = m_ContactPairs[i];
        GameObject* targets[2];
        // Both receivers are settled before either side is told. A body's object takes precedence
        // over the collider's own.
        for (int side = 0; side < 2; ++side)
            targets[side] = record.owners[side] != nullptr ? record.owners[side]->GetGameObjectPtr()
                                                           : record.colliders[side]->GetGameObjectPtr();
        for (const auto& kind : kinds)
        {
            if ((record.events & kind.flag) == 0)
                continue;
            for (int side = 0; side < 2; ++side)
            {
                if (targets[side] == nullptr)
                    continue;
                // Both sides receive the same record, so this must be set before each send for the
                // receiver to know which side it is.
                record.receivingSide = static_cast<uint8_t>(side);
                MessageData data;
                data.SetPointer(kind.message->GetParameterType(), &record);
                targets[side]->SendMessage(*kind.message, data);
            }
        }
    }
    // The messages carried pointers into these arrays, so a handler must copy what it wants to
    // keep.
    m_ContactPairs.clear();
    m_ContactPoints.clear();
}

// Copies the body's quiet pairs into the stay map, so that SendTriggerStay reaches pairs that
// began without a listener. The quiet entry remains, and a pair can therefore be in both maps.
// Inserting is no danger to the loop, which walks the other map.
void PhysicsManager::PromoteTriggerPairsOfBody(const Rigidbody& owner)
{
    for (auto& pair : m_QuietPairs.Entries())
    {
        TriggerPairMap::Entry& entry = pair.second;
        // The removed flag is tested first, so a marked entry's collider pointers are not
        // followed.
        if (entry.removed || !(HasOwner(entry.trigger, owner) || HasOwner(entry.other, owner)) ||
            entry.trigger->GetShape() == nullptr || entry.other->GetShape() == nullptr)
            continue;
        m_StayPairs.Insert(TriggerPairMap::Key(entry.trigger->GetShape(), entry.other->GetShape()), entry.trigger,
                           entry.other);
    }
}

// Same promotion for one collider, matched by address on either side of the pair, whether or not
// it has a body.
void PhysicsManager::PromoteTriggerPairsOfCollider(const Collider& collider)
{
    for (auto& pair : m_QuietPairs.Entries())
    {
        TriggerPairMap::Entry& entry = pair.second;
        if (entry.removed || (entry.trigger != &collider && entry.other != &collider) ||
            entry.trigger->GetShape() == nullptr || entry.other->GetShape() == nullptr)
            continue;
        m_StayPairs.Insert(TriggerPairMap::Key(entry.trigger->GetShape(), entry.other->GetShape()), entry.trigger,
                           entry.other);
    }
}

// Marks the body's pairs in both maps without sending an exit message. A later removed-shape
// report for such a pair finds no live entry in onTrigger and is dropped.
void PhysicsManager::ForgetTriggerPairsOfBody(const Rigidbody& owner)
{
    for (TriggerPairMap* map : {&m_StayPairs, &m_QuietPairs})
        for (TriggerPairMap::Map::iterator it = map->Entries().begin(); it != map->Entries().end(); ++it)
            if (!it->second.removed && (HasOwner(it->second.trigger, owner) || HasOwner(it->second.other, owner)))
                map->Mark(it);
}

// SendTriggerStay follows the collider pointers of unmarked entries, so a collider's pairs have to
// be forgotten before it is destroyed.
void PhysicsManager::ForgetTriggerPairsOfCollider(const Collider& collider)
{
    for (TriggerPairMap* map : {&m_StayPairs, &m_QuietPairs})
        for (TriggerPairMap::Map::iterator it = map->Entries().begin(); it != map->Entries().end(); ++it)
            if (!it->second.removed && (it->second.trigger == &collider || it->second.other == &collider))
                map->Mark(it);
}
