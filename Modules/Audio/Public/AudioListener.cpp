/*
 * Keeps the active listeners in a circular list and tells FMOD where they are, how they move and
 * which way they face. AddToManager links a listener, puts its game object's script filters into
 * the FX_IgnoreVolume group and sends a first set of attributes. After that the update functions
 * walk the list, and a listener sends in either the frame or the fixed step. All of them write the
 * kit's listener 0, so the last one to send is the one that counts. AudioBehaviour adds the choice
 * of step and a flat list of extension properties.
 */
#include "Modules/Audio/Public/AudioListener.h"

#include "Kits/FMOD/FMOD.h"
#include "Modules/Audio/Public/AudioCustomFilter.h"
#include "Modules/Audio/Public/AudioErrors.h"
#include "Modules/Audio/Public/AudioManager.h"
#include "Runtime/Objects/BuiltinMessages.h"
#include "Runtime/Objects/GameObject.h"
#include "Runtime/Objects/MessageDispatch.h"
#include "Runtime/Objects/TypeRegistry.h"
#include "Runtime/Physics/Rigidbody.h"
#include "Runtime/ScriptComponents/MonoBehaviour.h"
#include "Runtime/Player/TimeManager.h"
#include "Runtime/Serialize/BinaryReadTransfer.h"
#include "Runtime/Serialize/BinaryWriteTransfer.h"
#include "Runtime/Serialize/CheckedReadTransfer.h"
#include "Runtime/Serialize/RemapTransfer.h"
#include "Runtime/Serialize/TypeTreeTransfer.h"
#include "Runtime/Transform/Transform.h"

#include <cmath>

VIREL_IMPLEMENT_ABSTRACT_OBJECT_CLASS(AudioBehaviour, "", AudioBehaviour::kPersistentTypeID)
VIREL_IMPLEMENT_SERIALIZE(AudioBehaviour)
VIREL_IMPLEMENT_OBJECT_CLASS(AudioListener, "", AudioListener::kPersistentTypeID)
VIREL_IMPLEMENT_SERIALIZE(AudioListener)

namespace
{
// The enabled and active listeners, oldest first. Main thread only.
BehaviourListLink s_Listeners = {&s_Listeners, &s_Listeners};

FMOD_VECTOR ToKit(const Vector3f& v)
{
    return FMOD_VECTOR{v.x, v.y, v.z};
}

// Null when the component has no game object or that object has no Transform.
Transform* TransformOf(const Virel::Component& component)
{
    GameObject* gameObject = component.GetGameObjectPtr();
    return gameObject != nullptr ? gameObject->QueryComponent<Transform>() : nullptr;
}

template <typename Call> void ForEachListener(Call call)
{
    // The head is a bare link without an owner, so the loop must stop there before the cast. A
    // call may unlink its own listener, but the saved next one has to stay linked.
    for (BehaviourListLink* link = s_Listeners.next; link != &s_Listeners;)
    {
        // The next link is taken first: an update may leave the list.
        BehaviourListLink* next = link->next;
        call(*static_cast<AudioListener*>(static_cast<BehaviourListNode*>(link)->owner));
        link = next;
    }
}

void OnDidAddComponentHandler(Virel::Component* receiver, int32_t, MessageData&)
{
    // The new component may be a script with a filter, so the whole object is scanned again.
    static_cast<AudioListener*>(receiver)->AttachFilterDSPs();
}
} // namespace

AudioBehaviour::AudioBehaviour(MemoryLabel label, ObjectCreationMode mode)
    : Super(label, mode), m_ExtensionProperties(kMemDynamicArray)
{
}

AudioBehaviour::~AudioBehaviour() = default;

AudioListener::AudioListener(MemoryLabel label, ObjectCreationMode mode)
    : Super(label, mode), m_PreviousPosition(Vector3f::zero), m_Velocity(Vector3f::zero),
      m_UpdateMode(kUpdateModeUndecided), m_WorldToLocal(Matrix4x4f::identity), m_ListenerNode(this)
{
}

AudioListener::~AudioListener()
{
    // A node left linked would leave the list pointing into freed memory.
    m_ListenerNode.RemoveFromList();
}

void AudioListener::Reset()
{
    Super::Reset();
    m_ExtensionProperties.clear();
}

void AudioListener::AddToManager()
{
    // Without this the first velocity would be measured from the origin: a listener placed at x =
    // 100 would seem to cross 100 units in one step.
    if (Transform* transform = TransformOf(*this))
        m_PreviousPosition = transform->GetWorldPosition();
    // Unlinking first lets a repeated call move the listener to the end rather than link it twice.
    m_ListenerNode.RemoveFromList();
    // Goes in between the tail and the head, so the newest is last, as GetActiveAudioListener
    // expects. In an empty list the tail is the head itself, and both its links end up at this
    // node.
    m_ListenerNode.prev = s_Listeners.prev;
    m_ListenerNode.next = &s_Listeners;
    s_Listeners.prev->next = &m_ListenerNode;
    s_Listeners.prev = &m_ListenerNode;
    AttachFilterDSPs();
    Send3DAttributes();
}

void AudioListener::InitializeClass()
{
    if (MessageDispatchTable* table = GetMessageDispatchTable())
        table->RegisterHandler(GetTypeStatic(), kDidAddComponent, &OnDidAddComponentHandler);
}

void AudioListener::AttachFilterDSPs()
{
    GameObject* gameObject = GetGameObjectPtr();
    AudioManager* manager = GetAudioManager();
    // Tested before the loop, so no filter is created when there is no group to put it in.
    if (gameObject == nullptr || manager == nullptr || manager->GetChannelGroup_FX_IgnoreVolume() == nullptr)
        return;
    for (size_t i = 0; i < gameObject->GetComponentCount(); ++i)
    {
        MonoBehaviour* behaviour = dynamic_cast<MonoBehaviour*>(&gameObject->GetComponentAtIndex(i));
        // Components that are not scripts and scripts that give no unit both end up null here and
        // are skipped.
        FMOD::DSP* dsp = behaviour != nullptr ? static_cast<FMOD::DSP*>(behaviour->GetOrCreateAudioFilter()) : nullptr;
        if (dsp == nullptr)
            continue;
        void* userData = nullptr;
        if (!AUDIO_CHECK(dsp->getUserData(&userData)) || userData == nullptr)
            continue;
        // AudioCustomFilter::Init stored the filter in the unit's user data, which makes this cast
        // valid.
        AudioCustomFilter* filter = static_cast<AudioCustomFilter*>(userData);
        // A filter that a source plays is left with the source.
        if (filter->GetPlayingSource() != nullptr)
        {
            WarningStringObject("GameObject has both an AudioSource and an AudioListener attached. While built-in "
                                "filters like lowpass are instantiated separately, the custom script DSP filter "
                                "components may only be used by either the AudioSource or AudioListener at a time. "
                                "In this case it was attached to the AudioListener first, so it remains connected "
                                "to this.",
                                GetInstanceID());
            continue;
        }
        filter->SetListener(this);
        // Taken out of its present chain first, so attaching again does not add the unit twice.
        AUDIO_CHECK(dsp->remove());
        CheckAudioCall(manager->GetChannelGroup_FX_IgnoreVolume()->addDSP(dsp, 0), __FILE__, __LINE__,
                       "GetAudioManager().GetChannelGroup_FX_IgnoreVolume()->addDSP(dsp, 0)");
    }
}

void AudioListener::RemoveFromManager()
{
    // Only the list changes; the filters' units keep their place in the channel group.
    m_ListenerNode.RemoveFromList();
}

// Climbs from the component's own Transform to the root; a Rigidbody on the way selects the fixed
// step. The answer is kept in mode, so a body or parent added later has no effect until mode is
// undecided again.
void AudioBehaviour::DecideUpdateMode(UpdateMode& mode) const
{
    if (mode != kUpdateModeUndecided)
        return;
    mode = kUpdateModeFrame;
    for (Transform* at = TransformOf(*this); at != nullptr; at = at->GetParent())
    {
        GameObject* gameObject = at->GetGameObjectPtr();
        if (gameObject != nullptr && gameObject->QueryComponent<Rigidbody>() != nullptr)
        {
            mode = kUpdateModeFixed;
            return;
        }
    }
}

void AudioListener::Update()
{
    DecideUpdateMode(m_UpdateMode);
    if (m_UpdateMode == kUpdateModeFrame)
        Send3DAttributes();
}

void AudioListener::FixedUpdate()
{
    DecideUpdateMode(m_UpdateMode);
    if (m_UpdateMode == kUpdateModeFixed)
        Send3DAttributes();
}

// Without a running system only the kit call is skipped; the matrix, the velocity and the previous
// position are still brought up to date.
void AudioListener::Send3DAttributes()
{
    Transform* transform = TransformOf(*this);
    if (transform == nullptr)
        return;
    const Vector3f position = transform->GetWorldPosition();
    transform->GetWorldToLocalMatrix(m_WorldToLocal);

    // A step of no time has no velocity to give: the last one stands rather than an infinite or
    // undefined one reaching the kit.
    const TimeManager* time = GetTimeManager();
    const float inverseDelta = time != nullptr ? time->GetInverseDeltaTime() : 0.0f;
    const bool timePassed = time != nullptr && time->GetDeltaTime() > 0.0f && std::isfinite(inverseDelta);
    if (timePassed)
    {
        // Moving from x = 1 to x = 1.5 with an inverse delta of 50 gives 25 units per second.
        const Vector3f velocity = (position - m_PreviousPosition) * inverseDelta;
        // One component that is not finite keeps the whole old velocity, since mixing old and new
        // would give a false direction.
        if (std::isfinite(velocity.x) && std::isfinite(velocity.y) && std::isfinite(velocity.z))
            m_Velocity = velocity;
    }

    // The kit expects forward and up to be of unit length.
    const Vector3f forward = NormalizeSafe(transform->TransformDirection(Vector3f(0.0f, 0.0f, 1.0f)));
    const Vector3f up = NormalizeSafe(transform->TransformDirection(Vector3f(0.0f, 1.0f, 0.0f)));
    AudioManager* manager = GetAudioManager();
    FMOD::System* system = manager != nullptr && !manager->IsAudioDisabled() ? manager->GetFMODSystem() : nullptr;
    if (system != nullptr)
    {
        const FMOD_VECTOR kitPosition = ToKit(position);
        const FMOD_VECTOR kitVelocity = ToKit(m_Velocity);
        const FMOD_VECTOR kitForward = ToKit(forward);
        const FMOD_VECTOR kitUp = ToKit(up);
        AUDIO_CHECK(system->set3DListenerAttributes(0, &kitPosition, &kitVelocity, &kitForward, &kitUp));
    }
    // Stored even when no time passed, so the next velocity covers only the movement after this
    // call.
    m_PreviousPosition = position;
}

int32_t AudioBehaviour::GetExtensionName(int32_t index) const
{
    // An index out of range answers 0, as in the next two getters, so the count tells a missing
    // entry from a stored 0.
    return index >= 0 && index < GetExtensionPropertyCount() ? m_ExtensionProperties[size_t(index)].extensionName : 0;
}

int32_t AudioBehaviour::GetExtensionPropertyName(int32_t index) const
{
    return index >= 0 && index < GetExtensionPropertyCount() ? m_ExtensionProperties[size_t(index)].propertyName : 0;
}

float AudioBehaviour::GetExtensionPropertyValue(int32_t index) const
{
    return index >= 0 && index < GetExtensionPropertyCount() ? m_ExtensionProperties[size_t(index)].value : 0.0f;
}

void AudioBehaviour::AddExtensionProperty(int32_t extensionName, int32_t propertyName, float value)
{
    // Duplicates are not looked for; the same pair added twice makes two entries.
    m_ExtensionProperties.push_back(ExtensionProperty{extensionName, propertyName, value});
}

void AudioBehaviour::ClearExtensionProperties(int32_t extensionName)
{
    // Runs backwards because the last entry fills each gap and has been examined by then. Clearing
    // A from A, B, A, C first gives A, B, C and then C, B, so the order is not kept.
    for (size_t i = m_ExtensionProperties.size(); i-- > 0;)
    {
        if (m_ExtensionProperties[i].extensionName != extensionName)
            continue;
        m_ExtensionProperties[i] = m_ExtensionProperties.back();
        m_ExtensionProperties.pop_back();
    }
}

AudioListener* GetActiveAudioListener()
{
    if (s_Listeners.prev == &s_Listeners)
        return nullptr;
    // The tail is the listener added last.
    return static_cast<AudioListener*>(static_cast<BehaviourListNode*>(s_Listeners.prev)->owner);
}

void UpdateAudioListeners()
{
    ForEachListener([](AudioListener& listener) { listener.Update(); });
}

void FixedUpdateAudioListeners()
{
    ForEachListener([](AudioListener& listener) { listener.FixedUpdate(); });
}

void AttachAudioListenerFilters()
{
    // Units made anew by RecreateAllDSPs are in no chain until they are attached here.
    ForEachListener([](AudioListener& listener) { listener.AttachFilterDSPs(); });
}

void RegisterAudioListenerClasses(TypeRegistry& registry)
{
    AudioBehaviour::RegisterClassType(registry);
    TypeCallbacks callbacks;
    // Registering the class also gets InitializeClass run, which subscribes listeners to added
    // components.
    callbacks.initializer = &AudioListener::InitializeClass;
    AudioListener::RegisterClassType(registry, callbacks);
}
