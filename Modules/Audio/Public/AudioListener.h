#pragma once
// AudioBehaviour and AudioListener. AudioBehaviour is the abstract base of the audio components;
// it stores nothing beyond Behaviour's "m_Enabled". The listener is the scene's ears: while
// enabled and active it sits at the tail of the list of listeners, and once a frame (or once a
// fixed step, when its game object or an ancestor has a Rigidbody) it sends its position,
// velocity and orientation to the kit as listener 0. Listeners update in list order, oldest
// first, so the one added last wins the frame; it is also the one GetActiveAudioListener
// answers.
//
// Its velocity is the distance moved since the last update times the time manager's inverse
// delta time of the current step; a step of no time leaves the velocity as it was, and the
// first update after joining the list reports 0. Without a running audio system an update only
// refreshes the cached position, velocity and world-to-local matrix.
//
// The script filters of its game object (behaviours whose script defines "OnAudioFilterRead")
// go into the chain of the "FX_IgnoreVol" group when the listener joins the list and whenever a
// component is added to the game object; a filter a source already plays stays with the source.
//
// Stored form: Behaviour's only. Threads: main thread only. Failure: a kit failure is logged in
// the audio format and the listener goes on.

#include "Runtime/Core/Containers/DynamicArray.h"
#include "Runtime/Core/Math/Matrix4x4.h"
#include "Runtime/Core/Math/Vector3.h"
#include "Runtime/Objects/Behaviour.h"

#include <cstdint>

class TypeRegistry;

class AudioBehaviour : public Behaviour
{
    VIREL_DECLARE_OBJECT_CLASS(AudioBehaviour, Behaviour)
    VIREL_DECLARE_SERIALIZE(AudioBehaviour)
    static constexpr int32_t kPersistentTypeID = 180;

    enum UpdateMode : int32_t
    {
        kUpdateModeUndecided = 0,
        kUpdateModeFixed = 1,
        kUpdateModeFrame = 2,
    };

    struct ExtensionProperty
    {
        int32_t extensionName;
        int32_t propertyName;
        float value;
    };

    AudioBehaviour(MemoryLabel label, ObjectCreationMode mode);
    ~AudioBehaviour() override;

    // Extension properties, for the script API (not stored): 0 for an index outside the entries.
    int32_t GetExtensionPropertyCount() const { return static_cast<int32_t>(m_ExtensionProperties.size()); }
    int32_t GetExtensionName(int32_t index) const;
    int32_t GetExtensionPropertyName(int32_t index) const;
    float GetExtensionPropertyValue(int32_t index) const;
    void AddExtensionProperty(int32_t extensionName, int32_t propertyName, float value);
    // Removes every entry of the extension, the last entry moving into each freed place.
    void ClearExtensionProperties(int32_t extensionName);

    template <typename TransferFunction> void Transfer(TransferFunction& transfer) { Super::Transfer(transfer); }

protected:
    // Decides an undecided mode once: fixed when the game object or one of its ancestors has a
    // Rigidbody (it moves with the physics step), frame otherwise.
    void DecideUpdateMode(UpdateMode& mode) const;

    dynamic_array<ExtensionProperty> m_ExtensionProperties;
};

class AudioListener : public AudioBehaviour
{
    VIREL_DECLARE_OBJECT_CLASS(AudioListener, AudioBehaviour)
    VIREL_DECLARE_SERIALIZE(AudioListener)
    static constexpr int32_t kPersistentTypeID = 81;

    AudioListener(MemoryLabel label, ObjectCreationMode mode);
    ~AudioListener() override;

    // Empties the extension properties.
    void Reset() override;

    // Decide the update mode once, then send the attributes when it is the frame's (Update) or
    // the fixed step's (FixedUpdate).
    void Update() override;
    void FixedUpdate() override;
    void AddToManager() override;
    void RemoveFromManager() override;
    static void InitializeClass();

    // Moves the game object's script filter DSPs (made when missing) into the "FX_IgnoreVol"
    // chain, in component order.
    void AttachFilterDSPs();

    UpdateMode GetUpdateMode() const { return m_UpdateMode; }
    const Vector3f& GetVelocity() const { return m_Velocity; }
    const Vector3f& GetPreviousPosition() const { return m_PreviousPosition; }
    const Matrix4x4f& GetWorldToLocalMatrix() const { return m_WorldToLocal; }

    template <typename TransferFunction> void Transfer(TransferFunction& transfer) { Super::Transfer(transfer); }

private:
    void Send3DAttributes();

    Vector3f m_PreviousPosition;
    Vector3f m_Velocity;
    UpdateMode m_UpdateMode;
    Matrix4x4f m_WorldToLocal;
    BehaviourListNode m_ListenerNode;
};

// The listener added last among those enabled and active, or null.
AudioListener* GetActiveAudioListener();
// Runs every listed listener's Update (or FixedUpdate), oldest first.
void UpdateAudioListeners();
void FixedUpdateAudioListeners();
// AttachFilterDSPs of every listed listener, after the audio system was made again.
void AttachAudioListenerFilters();

void RegisterAudioListenerClasses(TypeRegistry& registry);
