/*
 * Checks how audio listeners turn their transform's movement into the position, velocity and
 * orientation that FMOD holds for listener 0. The fixture starts an audio manager, puts it with
 * time and physics managers into the manager table, and builds game objects that it destroys again
 * before those managers go. A test moves a transform, runs the frame or the fixed update, and
 * reads the result back through Heard() or from the listener's own cached values. Velocities are
 * distances divided by the frame delta, so the expected values are written as multiples of the
 * inverse delta.
 */
#include "Modules/Audio/Public/AudioListener.h"

#include "Modules/Audio/Tests/AudioTestSupport.h"
#include "Runtime/Core/Math/Quaternion.h"
#include "Runtime/Objects/GameObject.h"
#include "Runtime/Objects/ManagerContext.h"
#include "Runtime/Physics/PhysicsManager.h"
#include "Runtime/Player/ObjectDestruction.h"
#include "Runtime/Player/TimeManager.h"
#include "Runtime/ScriptComponents/ComponentRules.h"
#include "Runtime/Transform/Transform.h"

#include <gtest/gtest.h>

#include <vector>

namespace AudioListenerTesting
{
// One reading of a listener as FMOD returns it, zeroed at first so that a failed query cannot
// leave stray values to compare.
struct KitListener
{
    FMOD_VECTOR position{};
    FMOD_VECTOR velocity{};
    FMOD_VECTOR forward{};
    FMOD_VECTOR up{};
};

// Compares within 1e-4, since rotations and divisions by the delta do not come out exact. The
// label tells which of several vectors failed.
void ExpectVector(float x, float y, float z, const FMOD_VECTOR& v, const char* what)
{
    SCOPED_TRACE(what);
    EXPECT_NEAR(x, v.x, 1e-4f);
    EXPECT_NEAR(y, v.y, 1e-4f);
    EXPECT_NEAR(z, v.z, 1e-4f);
}

class AudioListenerTest : public AudioTesting::AudioManagerFixture
{
protected:
    void SetUp() override
    {
        AudioManagerFixture::SetUp();
        m_Audio = &Start();
        ASSERT_NE(nullptr, m_Audio->GetFMODSystem());
        SetManagerInTable(ManagerContext::kAudioManager, m_Audio);
        m_Time = Object::Produce<TimeManager>();
        m_Time->Reset();
        // With true the clock ends up with a delta above 0, which the velocity checks rely on. The
        // stopped-time test calls the same method with false and gets a delta of 0.
        m_Time->ResetTime(true);
        SetManagerInTable(ManagerContext::kTimeManager, m_Time);
        m_Physics = Object::Produce<PhysicsManager>();
        m_Physics->Reset();
        SetManagerInTable(ManagerContext::kPhysicsManager, m_Physics);
        m_Physics->AwakeFromLoad(kDefaultAwakeFromLoad);
    }

    void TearDown() override
    {
        // Walks backwards so that children, made after their parents, go first. Instance IDs are
        // kept instead of pointers because a test may already have destroyed an object; its ID
        // then finds nothing and is skipped.
        for (size_t i = m_Objects.size(); i-- > 0;)
        {
            if (Object* object = Object::IDToPointer(m_Objects[i]))
                DestroyObjectImmediate(object);
        }
        // Each table slot is emptied before its manager is deleted, so that a lookup during the
        // deletion cannot return a dying object. The base TearDown comes last because it deals
        // with the audio manager that the base class started.
        SetManagerInTable(ManagerContext::kPhysicsManager, nullptr);
        Object::Delete(m_Physics);
        SetManagerInTable(ManagerContext::kTimeManager, nullptr);
        Object::Delete(m_Time);
        SetManagerInTable(ManagerContext::kAudioManager, nullptr);
        AudioManagerFixture::TearDown();
    }

    GameObject& Make(const char* name, std::initializer_list<const char*> components, const Vector3f& position,
                     Transform* parent = nullptr)
    {
        // Only the transform exists at first. The parent is set before the position and the other
        // components come last, so a listener joins with its transform already in place.
        GameObject* go = CreateGameObject(name, {"Transform"});
        m_Objects.push_back(go->GetInstanceID());
        Transform* transform = go->QueryComponent<Transform>();
        if (parent != nullptr)
            transform->SetParent(parent);
        transform->SetPosition(position);
        AddComponentsByName(*go, components);
        return *go;
    }

    static AudioListener& ListenerOf(GameObject& go) { return *go.QueryComponent<AudioListener>(); }
    static Transform& TransformOf(GameObject& go) { return *go.QueryComponent<Transform>(); }

    KitListener Heard()
    {
        KitListener heard;
        // An expectation and not an assertion, because an assertion cannot return from a function
        // that yields a value.
        EXPECT_EQ(FMOD_OK, m_Audio->GetFMODSystem()->get3DListenerAttributes(0, &heard.position, &heard.velocity,
                                                                             &heard.forward, &heard.up));
        return heard;
    }

    AudioManager* m_Audio = nullptr;
    TimeManager* m_Time = nullptr;
    PhysicsManager* m_Physics = nullptr;
    std::vector<int32_t> m_Objects;
};

TEST_F(AudioListenerTest, FrameListenerSendsPositionVelocityAndOrientation)
{
    GameObject& ears = Make("Ears", {}, Vector3f(1, 2, 3));
    // Placed far away before it is heard: the first update after joining reports no velocity.
    TransformOf(ears).SetPosition(Vector3f(100, 0, 0));
    AddComponentsByName(ears, {"AudioListener"});
    AudioListener& listener = ListenerOf(ears);
    EXPECT_EQ(&listener, GetActiveAudioListener());
    UpdateAudioListeners();
    EXPECT_EQ(AudioListener::kUpdateModeFrame, listener.GetUpdateMode());
    KitListener heard = Heard();
    ExpectVector(100, 0, 0, heard.position, "position");
    ExpectVector(0, 0, 0, heard.velocity, "first velocity");

    // A quarter turn about y: forward (0, 0, 1) becomes (1, 0, 0).
    TransformOf(ears).SetPositionAndRotation(Vector3f(101, 0, 0),
                                             AxisAngleToQuaternion(Vector3f(0, 1, 0), 1.57079633f));
    UpdateAudioListeners();
    heard = Heard();
    ExpectVector(101, 0, 0, heard.position, "moved");
    // The listener went from x = 100 to x = 101 in one update, a distance of 1, so the velocity is
    // 1 / delta. With a delta of 0.02 that would be 50.
    ExpectVector(m_Time->GetInverseDeltaTime(), 0, 0, heard.velocity, "velocity over the frame");
    ExpectVector(1, 0, 0, heard.forward, "forward");
    ExpectVector(0, 1, 0, heard.up, "up");
    // The world origin lies 101 units behind the ears: they stand at x = 101 and look along +x, so
    // in their own space the origin has z = -101.
    EXPECT_NEAR(-101.0f, listener.GetWorldToLocalMatrix().MultiplyPoint3(Vector3f(0, 0, 0)).z, 1e-3f);

    // The fixed step does not move a frame listener.
    TransformOf(ears).SetPosition(Vector3f(5, 5, 5));
    FixedUpdateAudioListeners();
    ExpectVector(101, 0, 0, Heard().position, "fixed step ignored");
}

TEST_F(AudioListenerTest, ListenerUnderARigidbodyUpdatesInTheFixedStep)
{
    GameObject& body = Make("Body", {"Rigidbody"}, Vector3f(0, 0, 0));
    GameObject& ears = Make("Ears", {"AudioListener"}, Vector3f(0, 1, 0), &TransformOf(body));
    // By the end of this call the mode is settled as fixed and the first place, (0, 1, 0), has
    // reached FMOD. Later distances are measured from it.
    UpdateAudioListeners();
    EXPECT_EQ(AudioListener::kUpdateModeFixed, ListenerOf(ears).GetUpdateMode());
    TransformOf(ears).SetPosition(Vector3f(0, 1, 2));
    UpdateAudioListeners();
    ExpectVector(0, 1, 0, Heard().position, "frame update ignored");
    FixedUpdateAudioListeners();
    ExpectVector(0, 1, 2, Heard().position, "fixed step");
    // The ignored frame update did not use up the movement: the fixed step still sees the whole 2
    // units from z = 0 to z = 2, hence twice the inverse delta.
    ExpectVector(0, 0, 2 * m_Time->GetInverseDeltaTime(), Heard().velocity, "fixed velocity");
}

TEST_F(AudioListenerTest, ListenersSendInListOrderAndTheLastAddedWins)
{
    GameObject& first = Make("First", {"AudioListener"}, Vector3f(1, 0, 0));
    GameObject& second = Make("Second", {"AudioListener"}, Vector3f(2, 0, 0));
    EXPECT_EQ(&ListenerOf(second), GetActiveAudioListener());
    UpdateAudioListeners();
    // Both listeners write to the same FMOD listener, so what the tail of the list sends last is
    // what remains.
    ExpectVector(2, 0, 0, Heard().position, "second added last");

    // Enabled again, the first goes to the tail.
    ListenerOf(first).SetEnabled(false);
    EXPECT_EQ(&ListenerOf(second), GetActiveAudioListener());
    ListenerOf(first).SetEnabled(true);
    EXPECT_EQ(&ListenerOf(first), GetActiveAudioListener());
    UpdateAudioListeners();
    ExpectVector(1, 0, 0, Heard().position, "first re-enabled");

    // Destroying a listener takes it out of the list just as disabling does, and the one before it
    // is active again. Once the second is disabled too, the list is empty and the answer is null.
    DestroyObjectImmediate(&ListenerOf(first));
    EXPECT_EQ(&ListenerOf(second), GetActiveAudioListener());
    ListenerOf(second).SetEnabled(false);
    EXPECT_EQ(nullptr, GetActiveAudioListener());
}

TEST_F(AudioListenerTest, AStepOfNoTimeKeepsTheLastVelocity)
{
    GameObject& ears = Make("Ears", {"AudioListener"}, Vector3f(0, 0, 0));
    UpdateAudioListeners();
    TransformOf(ears).SetPosition(Vector3f(0, 0, 1));
    UpdateAudioListeners();
    // One unit was covered, so the velocity equals the inverse delta. It is stored now because
    // resetting the clock changes the delta.
    const float moving = m_Time->GetInverseDeltaTime();
    ASSERT_GT(moving, 0.0f);
    ExpectVector(0, 0, moving, Heard().velocity, "moving");

    // Time stopped: delta 0.
    m_Time->ResetTime(false);
    ASSERT_EQ(0.0f, m_Time->GetDeltaTime());
    TransformOf(ears).SetPosition(Vector3f(0, 0, 3));
    // The jump from z = 1 to z = 3 happens at a delta of 0, where distance over time has no value.
    // The position is passed on and the earlier velocity stays, both in FMOD and in the listener.
    UpdateAudioListeners();
    const KitListener heard = Heard();
    ExpectVector(0, 0, 3, heard.position, "position still sent");
    ExpectVector(0, 0, moving, heard.velocity, "velocity kept");
    EXPECT_EQ(moving, ListenerOf(ears).GetVelocity().z);
}

TEST_F(AudioListenerTest, WithoutASystemOnlyTheCacheMoves)
{
    GameObject& ears = Make("Ears", {"AudioListener"}, Vector3f(0, 0, 0));
    UpdateAudioListeners();
    // From here on the checks read the listener's own cached values. They must keep following the
    // transform: 4 units up from the origin give 4 times the inverse delta.
    m_Audio->ShutdownSystem();
    TransformOf(ears).SetPosition(Vector3f(0, 4, 0));
    UpdateAudioListeners();
    EXPECT_EQ(4.0f, ListenerOf(ears).GetPreviousPosition().y);
    EXPECT_NEAR(4.0f * m_Time->GetInverseDeltaTime(), ListenerOf(ears).GetVelocity().y, 1e-3f);
}

TEST_F(AudioListenerTest, ExtensionPropertiesClearByNameMovingTheLastEntryIn)
{
    GameObject& ears = Make("Ears", {"AudioListener"}, Vector3f(0, 0, 0));
    AudioListener& listener = ListenerOf(ears);
    listener.AddExtensionProperty(7, 1, 0.5f);
    listener.AddExtensionProperty(8, 2, 1.5f);
    listener.AddExtensionProperty(7, 3, 2.5f);
    listener.AddExtensionProperty(9, 4, 3.5f);
    // A name that no entry carries removes nothing.
    listener.ClearExtensionProperties(42);
    EXPECT_EQ(4, listener.GetExtensionPropertyCount());
    // Entries under 7, 8, 7, 9 become 9, 8: the last entry, 9, fills slot 0, then the second 7,
    // now at the end, is dropped. Removal that kept the order would give 8, 9, so callers must not
    // hold on to indices across a clear.
    listener.ClearExtensionProperties(7);
    ASSERT_EQ(2, listener.GetExtensionPropertyCount());
    EXPECT_EQ(9, listener.GetExtensionName(0));
    EXPECT_EQ(4, listener.GetExtensionPropertyName(0));
    EXPECT_EQ(8, listener.GetExtensionName(1));
    EXPECT_EQ(1.5f, listener.GetExtensionPropertyValue(1));
    // Tries one index below the range and the count itself, the first one past the end; both read
    // as zeros.
    for (int32_t outside : {-1, 2})
    {
        EXPECT_EQ(0, listener.GetExtensionName(outside));
        EXPECT_EQ(0, listener.GetExtensionPropertyName(outside));
        EXPECT_EQ(0.0f, listener.GetExtensionPropertyValue(outside));
    }
    listener.Reset();
    EXPECT_EQ(0, listener.GetExtensionPropertyCount());
}
} // namespace AudioListenerTesting
