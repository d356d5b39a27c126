/*
 * Turns trigger and contact messages that the dispatch table delivers into static records a test
 * can read afterwards. InitializeClass registers one handler for the three trigger messages and
 * one for the three contact messages. A delivery appends a text line to Log, for contacts also a
 * ProbedCollision to Collisions, and only then runs the probe's own reaction. Both lists are
 * shared by all probes, so they show the order across objects and grow until ClearRecords empties
 * them.
 */
#include "Runtime/Physics/Tests/PhysicsMessageProbe.h"

#include "Runtime/Objects/BuiltinMessages.h"
#include "Runtime/Objects/GameObject.h"
#include "Runtime/Objects/MessageDispatch.h"
#include "Runtime/Objects/TypeRegistry.h"
#include "Runtime/Physics/Collider.h"
#include "Runtime/Physics/PhysicsEvents.h"
#include "Runtime/Physics/Rigidbody.h"

VIREL_IMPLEMENT_OBJECT_CLASS(PhysicsMessageProbe, "", 95100)

namespace
{
std::string NameOf(const Object* object)
{
    if (object == nullptr)
        return "null";
    // The cast is unchecked, so a non-null argument must point to a component.
    const Virel::Component* component = static_cast<const Virel::Component*>(object);
    const GameObject* go = component->GetGameObjectPtr();
    return go != nullptr ? go->GetName() : "detached";
}

void OnTriggerMessage(Virel::Component* receiver, int32_t messageIndex, MessageData& data)
{
    PhysicsMessageProbe& probe = *static_cast<PhysicsMessageProbe*>(receiver);
    const char* name = GetMessageDescriptorByIndex(messageIndex)->GetName();
    PhysicsMessageProbe::Log().push_back(NameOf(&probe) + "." + name + "(" + NameOf(data.GetPointer<Object>()) + ")");
    // The line is already in the log here, so messages the reaction sets off at once are logged
    // after it.
    if (probe.reaction)
        probe.reaction(probe, name);
}

void OnCollisionMessage(Virel::Component* receiver, int32_t messageIndex, MessageData& data)
{
    PhysicsMessageProbe& probe = *static_cast<PhysicsMessageProbe*>(receiver);
    const char* name = GetMessageDescriptorByIndex(messageIndex)->GetName();
    const ContactPairRecord& record = *data.GetPointer<ContactPairRecord>();
    // With sides numbered 0 and 1, 1 - side is the opposite one: a receiver on side 0 reads
    // owners[1] and colliders[1].
    const int other = 1 - record.receivingSide;
    // Impulse, velocity and normal are copied, but the body and collider stay plain pointers and
    // are good only while those objects live. A record without points gets a zero normal instead
    // of reading points[0].
    ProbedCollision seen{NameOf(&probe),
                         name,
                         record.receivingSide,
                         record.owners[other],
                         record.colliders[other],
                         record.impulse,
                         record.relativeVelocity,
                         record.pointCount,
                         record.pointCount != 0 ? record.points[0].normal : Vector3f(0, 0, 0)};
    PhysicsMessageProbe::Collisions().push_back(seen);
    PhysicsMessageProbe::Log().push_back(NameOf(&probe) + "." + name + "(" + NameOf(record.colliders[other]) + ")");
    if (probe.reaction)
        probe.reaction(probe, name);
}
} // namespace

std::vector<std::string>& PhysicsMessageProbe::Log()
{
    static std::vector<std::string> s_Log;
    return s_Log;
}

std::vector<ProbedCollision>& PhysicsMessageProbe::Collisions()
{
    static std::vector<ProbedCollision> s_Collisions;
    return s_Collisions;
}

void PhysicsMessageProbe::ClearRecords()
{
    Log().clear();
    Collisions().clear();
}

void PhysicsMessageProbe::InitializeClass()
{
    MessageDispatchTable* table = GetMessageDispatchTable();
    if (table == nullptr)
        return;
    for (const MessageDescriptor* message : {&kEnterTrigger, &kStayTrigger, &kExitTrigger})
        table->RegisterHandler(GetTypeStatic(), *message, &OnTriggerMessage, message->GetParameterType());
    for (const MessageDescriptor* message : {&kEnterContact, &kStayContact, &kExitContact})
        table->RegisterHandler(GetTypeStatic(), *message, &OnCollisionMessage, message->GetParameterType());
}

void PhysicsMessageProbe::SetWantsStay(bool wants)
{
    m_WantsStay = wants;
    // The flag is set first, so an update that asks GetSupportedMessages sees the new choice. A
    // detached probe just keeps the flag.
    if (GameObject* go = GetGameObjectPtr())
        go->UpdateSupportedMessages();
}

uint32_t PhysicsMessageProbe::GetSupportedMessages()
{
    uint32_t mask = kEnterContact.GetMaskBit() | kExitContact.GetMaskBit();
    if (m_WantsStay)
        mask |= kStayContact.GetMaskBit() | kStayTrigger.GetMaskBit();
    return mask;
}

void RegisterPhysicsMessageProbe(TypeRegistry& registry)
{
    TypeCallbacks callbacks;
    callbacks.initializer = &PhysicsMessageProbe::InitializeClass;
    PhysicsMessageProbe::RegisterClassType(registry, callbacks);
}
