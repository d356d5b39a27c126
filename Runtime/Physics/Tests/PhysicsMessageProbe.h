#pragma once
// A test component that records the trigger and collision messages its game object receives,
// registered by the physics tests' main before the engine starts, so the real dispatch reaches
// it. Each probe chooses which messages its game object says it wants (the supported-message
// mask the reporting and the contact flags look at); a test may act inside a message through
// the probe's reaction. Main thread.

#include "Runtime/Core/Math/Vector3.h"
#include "Runtime/Objects/Component.h"

#include <functional>
#include <string>
#include <vector>

class Collider;
class Rigidbody;
class TypeRegistry;

// What a collision message carried, copied while it was delivered.
struct ProbedCollision
{
    std::string receiver;
    std::string message;
    int side;
    Rigidbody* otherBody;
    Collider* otherCollider;
    Vector3f impulse;
    Vector3f relativeVelocity;
    unsigned pointCount;
    Vector3f firstNormal;
};

class PhysicsMessageProbe : public Virel::Component
{
    VIREL_DECLARE_OBJECT_CLASS(PhysicsMessageProbe, Virel::Component)
    PhysicsMessageProbe(MemoryLabel label, ObjectCreationMode mode) : Super(label, mode) {}

    static void InitializeClass();

    // Lines "Receiver.OnTriggerEnter(OtherName)", in delivery order, of every probe.
    static std::vector<std::string>& Log();
    static std::vector<ProbedCollision>& Collisions();
    static void ClearRecords();

    // The game object is told to want the stay messages (trigger and collision) or only enter
    // and exit of collisions.
    void SetWantsStay(bool wants);
    uint32_t GetSupportedMessages() override;

    // Runs inside every message this probe receives.
    std::function<void(PhysicsMessageProbe&, const char* message)> reaction;

private:
    bool m_WantsStay = false;
};

void RegisterPhysicsMessageProbe(TypeRegistry& registry);
