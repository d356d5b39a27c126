/*
 * Opens kit sounds, shares them through counted handles and carries each one from opening to
 * destruction. A request runs through GetHandle, CreateFMODSoundInstance and IntegrateFMODSound,
 * which puts the instance on the loading or the loaded list; Update then polls it, moves it on and
 * starts the channels that waited for it. Dispose and DisposeSound only move an instance to the
 * disposed list, where Update deletes it once the kit has stopped opening it, so raw instance
 * pointers outlast a disposal. An instance can play only after IntegrateFMODSound, which gives it
 * its manager, resource and list.
 */
#include "Modules/Audio/Public/sound/SoundManager.h"

#include "Kits/FMOD/FMOD.h"
#include "Modules/Audio/Public/AudioClip.h"
#include "Modules/Audio/Public/AudioErrors.h"
#include "Modules/Audio/Public/AudioManager.h"
#include "Modules/Audio/Public/sound/SoundChannel.h"
#include "Runtime/Core/Allocator/Allocation.h"
#include "Runtime/Core/Containers/DynamicArray.h"
#include "Runtime/Core/Log/LogAssert.h"

#include <chrono>
#include <cmath>
#include <cstring>
#include <thread>

// A macro, not a function, so that __PRETTY_FUNCTION__ expands to the signature of the method
// being checked.
#define MANAGER_MAIN_THREAD() AUDIO_MAIN_THREAD_CHECK(__PRETTY_FUNCTION__)

namespace
{
// Serves as loop start and is also added to the loop end, so the loop is shifted and keeps the
// clip's own length.
const unsigned int kMP3LoopStartPCM = 2112;
const int32_t kCompressionFormatMP3 = 7;

// The owners of a list, taken before a walk whose calls may move entries between lists.
template <typename T> dynamic_array<T*> Snapshot(AudioList<T>& list)
{
    // The copied pointers own nothing. They stay valid through a walk that disposes sounds,
    // because disposal only moves an instance to another list and deletion is left to
    // DestroyInstance.
    dynamic_array<T*> owners(kMemTempAlloc);
    list.ForEach([&](T* owner) { owners.push_back(owner); });
    return owners;
}

int32_t InstanceIdOf(const SampleClip* clip)
{
    return clip != nullptr ? clip->GetInstanceID() : 0;
}
} // namespace

// SoundHandle

SoundHandle::SoundHandle(SharedData* data) : m_Data(data)
{
    if (m_Data != nullptr)
        m_Data->Retain();
}

// Delegates to the constructor above, so a copy adds its own reference and a copy of a null handle
// stays null.
SoundHandle::SoundHandle(const SoundHandle& other) : SoundHandle(other.m_Data) {}

SoundHandle& SoundHandle::operator=(const SoundHandle& other)
{
    Assign(other.m_Data);
    return *this;
}

void SoundHandle::Assign(SharedData* data)
{
    // Without this return, reassigning the same record would reach ReleaseIfNotReferenced for no
    // change of count.
    if (data == m_Data)
        return;
    // The new record is retained and m_Data switched before the old one is released, so whatever
    // that release sets off already finds this handle on its new record.
    if (data != nullptr)
        data->Retain();
    SharedData* old = m_Data;
    m_Data = data;
    if (old == nullptr)
        return;
    // A live target holds its own reference, so the record survives this release.
    Instance* target = old->GetTarget();
    // The target was read beforehand because, without a live one, this release may be the last and
    // free the record.
    old->Release();
    // This call checks for the main thread, so a handle to a live sound may be dropped or
    // reassigned only there, even while other handles remain.
    if (target != nullptr)
        target->ReleaseIfNotReferenced();
}

SoundHandle::~SoundHandle()
{
    Assign(nullptr);
}

SoundHandle::Instance* SoundHandle::GetInstance() const
{
    return m_Data != nullptr ? m_Data->GetTarget() : nullptr;
}

SoundHandleAPI* SoundHandle::operator->() const
{
    // Null once the sound is gone, and not tested here: callers must check IsNull before they use
    // the arrow.
    return GetInstance();
}

SoundChannel SoundHandle::CreateChannel(bool paused)
{
    MANAGER_MAIN_THREAD();
    Instance* instance = GetInstance();
    if (instance == nullptr || instance->GetLoadState() == SoundHandleAPI::kLoadStateFailed)
        return SoundChannel();
    // The handle itself is passed on by reference, since a streamed sound that is already in use
    // points it at a new instance.
    return instance->CreateChannel(*this, paused);
}

void SoundHandle::Release()
{
    Assign(nullptr);
}

// SoundHandle::Instance

SoundHandle::Instance::Instance(FMOD_MODE mode, LoadState state, SampleClip* ownerClip)
    : m_ManagerNode(this), m_UserData{GetSoundUserDataTag_SoundInstance(), this,
                                      GetSoundUserDataString_SoundInstance()},
      m_SubsoundIndex(-1), m_OwnerClip(ownerClip != nullptr ? ownerClip->GetWeakPtrData() : nullptr),
      m_InstanceFlags(0), m_Resource(), m_PrevSibling(this), m_NextSibling(this), m_UpdateCount(0), m_Disposed(false),
      m_WeakData(SharedData::Create(this, kMemAudio)), m_Manager(nullptr)
{
    // Both fields belong to the base class, so they cannot be set in the initialiser list above.
    m_LoadState = state;
    m_Mode = mode;
}

SoundHandle::Instance::~Instance()
{
    // A stopped channel leaves the list inside its Stop.
    while (SoundChannelInstance* channel = m_Channels.Front())
        channel->Stop();
    // Null if Dispose has already given the record up. An instance that came here through
    // ReleaseIfNotReferenced still has it, and any pointer to this object must be cleared before
    // the memory goes.
    if (m_WeakData != nullptr)
    {
        m_WeakData->ClearTarget();
        m_WeakData->Release();
        m_WeakData = nullptr;
    }
    UnlinkSibling();
    // Only one release is made. While m_FSB is set, m_Sound is at most a sub-sound of it and goes
    // with its container; when ChooseSubSound fell back, m_FSB is null and m_Sound is the
    // container itself.
    if (m_FSB != nullptr)
        AUDIO_CHECK(m_FSB->release());
    else if (m_Sound != nullptr)
        AUDIO_CHECK(m_Sound->release());
    m_FSB = nullptr;
    m_Sound = nullptr;
    m_ManagerNode.Unlink();
    m_Channels.Clear();
    m_PendingChannels.Clear();
}

void SoundHandle::Instance::LinkSiblingAfter(Instance& other)
{
    // Leaving any former ring first keeps that ring closed. With a ring of A and B, linking C
    // after A gives A, C, B and back to A.
    UnlinkSibling();
    m_PrevSibling = &other;
    m_NextSibling = other.m_NextSibling;
    other.m_NextSibling->m_PrevSibling = this;
    other.m_NextSibling = this;
}

void SoundHandle::Instance::UnlinkSibling()
{
    // A lone instance is its own neighbour on both sides, so these writes need no null test and
    // unlinking twice changes nothing.
    m_PrevSibling->m_NextSibling = m_NextSibling;
    m_NextSibling->m_PrevSibling = m_PrevSibling;
    m_PrevSibling = this;
    m_NextSibling = this;
}

// Leaves m_FSB set only if a sub-sound was chosen, which tells UpdateLoadState whether a second
// opening has to be awaited. With 4 sub-sounds, index 3 is taken, while 4 or -1 falls back to the
// container.
void SoundHandle::Instance::ChooseSubSound()
{
    FMOD::Sound* sound = m_FSB;
    int numSubSounds = 0;
    const FMOD_RESULT result = sound->getNumSubSounds(&numSubSounds);
    CheckAudioCall(result, __FILE__, __LINE__, "sound->getNumSubSounds(&numSubSounds)");
    FMOD::Sound* subSound = nullptr;
    if (result == FMOD_OK && numSubSounds > 0 && m_SubsoundIndex >= 0 && m_SubsoundIndex < numSubSounds &&
        sound->getSubSound(m_SubsoundIndex, &subSound) == FMOD_OK && subSound != nullptr)
    {
        m_Sound = subSound;
        return;
    }
    // No sub-sounds: the container itself plays.
    m_Sound = m_FSB;
    m_FSB = nullptr;
}

// Polls without waiting and moves the state forward by up to two stages: first the container, then
// the sub-sound chosen from it. A state that is already loaded or failed is left as it is.
void SoundHandle::Instance::UpdateLoadState()
{
    MANAGER_MAIN_THREAD();
    if (m_LoadState == kLoadStateLoading)
    {
        FMOD_OPENSTATE state = FMOD_OPENSTATE_LOADING;
        if (m_FSB->getOpenState(&state, nullptr, nullptr) != FMOD_OK)
            return;
        if (state == FMOD_OPENSTATE_ERROR)
        {
            m_LoadState = kLoadStateFailed;
            return;
        }
        if (state != FMOD_OPENSTATE_READY)
            return;
        ChooseSubSound();
        // A null m_FSB means the container itself plays. It has just reported ready, so there is
        // no second stage.
        m_LoadState = m_FSB != nullptr ? kLoadStateLoadingSubSound : kLoadStateLoaded;
        if (m_LoadState == kLoadStateLoaded)
            AUDIO_CHECK(m_Sound->setUserData(&m_UserData));
    }
    // A sub-sound is often ready with its container: it is looked at in the same update.
    if (m_LoadState == kLoadStateLoadingSubSound)
    {
        FMOD_OPENSTATE state = FMOD_OPENSTATE_LOADING;
        if (m_Sound->getOpenState(&state, nullptr, nullptr) != FMOD_OK)
            return;
        if (state == FMOD_OPENSTATE_ERROR)
            m_LoadState = kLoadStateFailed;
        else if (state == FMOD_OPENSTATE_READY)
        {
            AUDIO_CHECK(m_Sound->setUserData(&m_UserData));
            m_LoadState = kLoadStateLoaded;
        }
    }
}

// Ends in one of three ways: a playing channel, a waiting one that Update starts later, or a null
// one. The handle may refer to a different instance afterwards.
SoundChannel SoundHandle::Instance::CreateChannel(SoundHandle& handle, bool paused)
{
    MANAGER_MAIN_THREAD();
    if (m_LoadState == kLoadStateFailed)
        return SoundChannel();
    if (m_Disposed)
    {
        ErrorString("Error: Trying to play disposed sound!\n");
        return SoundChannel();
    }
    SoundManager* manager = m_Manager;
    if (manager == nullptr)
        return SoundChannel();

    // Waiting channels are in m_Channels as well, so a stream that is still opening with one
    // channel asked for already counts as taken.
    if ((m_InstanceFlags & kInstanceFlagStreamed) != 0 && !m_Channels.IsEmpty())
    {
        // A stream has one play position: a further channel needs a sound of its own.
        SoundHandle fresh =
            manager->GetHandle(m_Resource, m_SubsoundIndex, m_Mode, m_InstanceFlags, GetOwnerClip(), true);
        Instance* instance = fresh.GetInstance();
        if (instance == nullptr)
            return SoundChannel();
        // Joins the two sounds in a ring. Dispose and the destructor take an instance out again,
        // so no neighbour keeps a pointer to a deleted one.
        instance->LinkSiblingAfter(*this);
        if (instance->GetLoadState() == kLoadStateFailed)
        {
            instance->Dispose();
            return SoundChannel();
        }
        handle = fresh;
        // Goes only one level deep: the new instance has no channels yet, so the streamed branch
        // is not entered again.
        if (instance->GetLoadState() == kLoadStateLoaded)
            return instance->CreateChannel(handle, paused);
        SoundChannel channel = SoundChannel::Create(handle, paused);
        // A waiting channel is in both lists: the pending list lets Update start it, and
        // m_Channels lets Dispose stop it should the sound go first.
        instance->m_PendingChannels.PushBack(channel.GetInstance()->m_PendingNode);
        instance->m_Channels.PushBack(channel.GetInstance()->m_SoundNode);
        return channel;
    }

    SoundChannel channel = SoundChannel::Create(handle, paused);
    SoundChannelInstance* channelInstance = channel.GetInstance();
    if (m_LoadState != kLoadStateLoaded)
    {
        m_PendingChannels.PushBack(channelInstance->m_PendingNode);
        m_Channels.PushBack(channelInstance->m_SoundNode);
        return channel;
    }

    FMOD::Channel* fmodChannel = nullptr;
    // The kit channel starts paused, so nothing is heard before SetFMODChannel has tied it to its
    // instance. The caller's own choice of paused was handed to Create above.
    const FMOD_RESULT result = manager->GetSystem()->playSound(FMOD_CHANNEL_FREE, m_Sound, true, &fmodChannel);
    if (result == FMOD_OK)
    {
        m_Channels.PushBack(channelInstance->m_SoundNode);
        channelInstance->SetFMODChannel(fmodChannel);
        return channel;
    }
    SoundManager::LogPlayFailure(result, GetOwnerClip());
    if (result == FMOD_ERR_NOTREADY)
    {
        // Deferred: the manager's update starts it once the kit is ready.
        m_PendingChannels.PushBack(channelInstance->m_PendingNode);
        m_Channels.PushBack(channelInstance->m_SoundNode);
        return channel;
    }
    // Refusals other than not-ready, such as no free channel, end the channel here, and the caller
    // gets a null one.
    channelInstance->Stop();
    return SoundChannel();
}

void SoundHandle::Instance::ReleaseIfNotReferenced()
{
    MANAGER_MAIN_THREAD();
    // The instance holds one reference to its own record, so a count of 1 means no handle is left.
    // A null record means Dispose has already run.
    if (m_WeakData == nullptr || m_WeakData->GetRefCount() != 1)
        return;
    // A sound still opening is kept even without handles. Once loaded it waits on the loaded list
    // for GetHandle to share it, and goes when a later handle is dropped, its clip is unloaded or
    // the manager is destroyed.
    if (m_LoadState != kLoadStateLoaded && m_LoadState != kLoadStateFailed)
        return;
    if (m_Manager != nullptr)
        m_Manager->DisposeSound(this);
}

void SoundHandle::Instance::Dispose()
{
    MANAGER_MAIN_THREAD();
    if (m_WeakData == nullptr)
    {
        if (m_Manager != nullptr)
            m_Manager->DisposeSound(this);
        return;
    }
    // Keeps the count at 2 or more (the instance's own reference and this one) while channels stop
    // and drop theirs, so ReleaseIfNotReferenced cannot dispose the sound in the middle of the
    // loop.
    const SoundHandle self(m_WeakData);
    while (SoundChannelInstance* channel = m_Channels.Front())
        channel->Stop();
    SharedData* data = m_WeakData;
    // Cleared first, so a second Dispose and the destructor both see that the record is no longer
    // theirs to release.
    m_WeakData = nullptr;
    data->ClearTarget();
    data->Release();
    UnlinkSibling();
    // Only queues the instance. The object stays usable until Update or the manager's destructor
    // deletes it.
    if (m_Manager != nullptr)
        m_Manager->DisposeSound(this);
}

// CreateFMODSoundInstance

FMOD_RESULT CreateFMODSoundInstance(SoundHandle::Instance** output, const char* name, FMOD_MODE mode,
                                    SampleClip* ownerClip, uint64_t length, uint64_t fileOffset,
                                    FMOD_CREATESOUNDEXINFO* callerInfo)
{
    if (output == nullptr)
        return FMOD_ERR_INVALID_PARAM;
    *output = nullptr;
    AudioManager* audioManager = GetAudioManager();
    FMOD::System* system = audioManager != nullptr ? audioManager->GetFMODSystem() : nullptr;
    if (system == nullptr)
        return FMOD_ERR_UNINITIALIZED;

    FMOD_CREATESOUNDEXINFO ownInfo;
    // With a caller's info, the length and fileOffset arguments are not used: the range must
    // already be in that struct. It is also written to below, for the user data and perhaps the
    // sound type.
    FMOD_CREATESOUNDEXINFO* info = callerInfo;
    if (info == nullptr)
    {
        std::memset(&ownInfo, 0, sizeof(ownInfo));
        ownInfo.cbsize = sizeof(FMOD_CREATESOUNDEXINFO);
        // The kit's fields are 32 bits wide: a resource beyond them would read another part of
        // the file than its own.
        if (FMOD_CreateSoundExInfo_SetRange(&ownInfo, fileOffset, length) != FMOD_OK)
        {
            ErrorStringMsg("Error: Cannot create FMOD::Sound instance for resource %s, (the resource's offset %llu "
                           "and size %llu lie beyond the 4 GiB the audio kit can address)",
                           name != nullptr ? name : "", static_cast<unsigned long long>(fileOffset),
                           static_cast<unsigned long long>(length));
            return FMOD_ERR_INVALID_PARAM;
        }
        if ((mode & FMOD_NONBLOCKING) == 0)
            ownInfo.suggestedsoundtype = FMOD_SOUND_TYPE_CONTAINER;
        info = &ownInfo;
    }

    // Only a provisional state: IntegrateFMODSound replaces it with the one its caller passes.
    const SoundHandleAPI::LoadState state =
        (mode & FMOD_NONBLOCKING) != 0 ? SoundHandleAPI::kLoadStateLoading : SoundHandleAPI::kLoadStateLoadingSubSound;
    // The instance must exist before the kit sound, because the info handed to createSound carries
    // a pointer to the instance's own user data.
    SoundHandle::Instance* instance = VIREL_NEW(SoundHandle::Instance, kMemAudio)(mode, state, ownerClip);
    info->userdata = const_cast<SoundUserDataGeneric*>(instance->GetUserData());

    FMOD::Sound* sound = nullptr;
    FMOD_RESULT result = system->createSound(name, mode, info, &sound);
    if (result == FMOD_ERR_FORMAT)
    {
        // The suggested type did not match the data, so a second and last attempt lets the kit
        // find the format itself.
        info->suggestedsoundtype = FMOD_SOUND_TYPE_UNKNOWN;
        result = system->createSound(name, mode, info, &sound);
    }
    if (result != FMOD_OK)
    {
        // m_FSB and m_Sound are still null here, so this delete releases no kit sound.
        VIREL_DELETE(instance, kMemAudio);
        ErrorStringMsg("Error: Cannot create FMOD::Sound instance for resource %s, (%s)", name != nullptr ? name : "",
                       GetAudioResultText(result));
        return result;
    }
    instance->m_FSB = sound;
    instance->m_Sound = nullptr;
    *output = instance;
    return FMOD_OK;
}

// SoundManager

SoundManager::SoundManager(FMOD::System* system) : m_System(system) {}

SoundManager::~SoundManager()
{
    // Sounds still opening finish first (for as long as a flush would wait); past that the
    // kit's release waits for their open itself.
    const auto start = std::chrono::steady_clock::now();
    while (!m_Loading.IsEmpty() &&
           std::chrono::duration<float>(std::chrono::steady_clock::now() - start).count() < kFlushTimeoutSeconds)
    {
        // Moves sounds that finish or fail off the loading list, which is what ends this loop
        // before the time limit.
        Update();
        if (m_System != nullptr)
            AUDIO_CHECK(m_System->update());
        if (!m_Loading.IsEmpty())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // Walked as a copy, since each Dispose moves its instance to the disposed list.
    for (SoundHandle::Instance* instance : Snapshot(m_Loading))
        instance->Dispose();
    for (SoundHandle::Instance* instance : Snapshot(m_Loaded))
        instance->Dispose();
    // This has a time limit of its own, so a sound that never finishes opening can cost about 2 +
    // 2 = 4 seconds before the loop below deletes it.
    FlushDisposedSounds();
    for (SoundHandle::Instance* instance : Snapshot(m_Disposed))
        DestroyInstance(instance);
    // Channels of no sound (none in this engine) go with the manager.
    while (SoundChannelInstance* channel = m_Channels.Front())
        channel->Stop();
    m_Loading.Clear();
    m_Loaded.Clear();
    m_Disposed.Clear();
    m_ModifiedClips.Clear();
}

SoundHandle SoundManager::IntegrateFMODSound(SoundHandle::Instance* instance, const StreamedResource& resource,
                                             uint32_t instanceFlags, int32_t subsoundIndex,
                                             SoundHandle::LoadState state)
{
    MANAGER_MAIN_THREAD();
    if (instance == nullptr)
        return SoundHandle();
    instance->m_Manager = this;
    // Must be set before ChooseSubSound below, which reads it.
    instance->m_SubsoundIndex = subsoundIndex;
    // A blocking open has finished by the time it gets here, so the sub-sound is chosen at once
    // and the sound goes straight to the loaded list without waiting for an Update.
    if (state == SoundHandleAPI::kLoadStateLoading && (instance->m_Mode & FMOD_NONBLOCKING) == 0 &&
        instance->m_FSB != nullptr)
    {
        instance->ChooseSubSound();
        state = SoundHandleAPI::kLoadStateLoaded;
    }
    instance->m_InstanceFlags = instanceFlags;
    instance->m_LoadState = state;
    instance->m_Resource = resource;
    if (instance->m_Sound != nullptr)
        AUDIO_CHECK(instance->m_Sound->setUserData(&instance->m_UserData));
    // Every state but loaded goes to the loading list; a failed sound put there is disposed by the
    // next Update.
    if (state == SoundHandleAPI::kLoadStateLoaded)
        m_Loaded.PushBack(instance->m_ManagerNode);
    else
        m_Loading.PushBack(instance->m_ManagerNode);

    const SampleClip* clip = instance->GetOwnerClip();
    if (clip != nullptr && clip->GetCompressionFormat() == kCompressionFormatMP3)
    {
        // The encoder's priming samples lie before the loop. The end comes from stored floats:
        // NaN or a value beyond the kit's 32-bit positions must not reach the conversion.
        const float end = static_cast<float>(clip->GetFrequency()) * clip->GetLength() + kMP3LoopStartPCM;
        FMOD::Sound* sound = instance->m_Sound != nullptr ? instance->m_Sound : instance->m_FSB;
        if (std::isnan(end))
            ErrorStringMsg("The clip's loop end is not a number (frequency %d, length %f); its loop points are left "
                           "as they are.",
                           clip->GetFrequency(), static_cast<double>(clip->GetLength()));
        else if (sound != nullptr)
        {
            const float highest = 4294967040.0f; // the largest float below 2^32
            // A negative length therefore ends at 2112 and an infinite one at the highest value,
            // both of which convert to unsigned int without overflow.
            const float clamped = end < kMP3LoopStartPCM ? kMP3LoopStartPCM : (end > highest ? highest : end);
            const unsigned int loopEnd = static_cast<unsigned int>(clamped);
            AUDIO_CHECK(sound->setLoopPoints(kMP3LoopStartPCM, FMOD_TIMEUNIT_PCM, loopEnd, FMOD_TIMEUNIT_PCM));
        }
    }
    return SoundHandle(instance->m_WeakData);
}

// Only sounds on the loaded list are shared, so two requests made while the first is still opening
// get a sound each. Streamed sounds are never shared. A shared instance keeps the owner clip it
// was created with.
SoundHandle SoundManager::GetHandle(const StreamedResource& resource, int32_t subsoundIndex, FMOD_MODE mode,
                                    uint32_t instanceFlags, SampleClip* ownerClip, bool forceNew)
{
    MANAGER_MAIN_THREAD();
    if (!forceNew)
    {
        for (const AudioListNode<SoundHandle::Instance>* node = m_Loaded.Begin(); node != m_Loaded.End();
             node = node->GetNext())
        {
            SoundHandle::Instance* instance = node->GetOwner();
            if (instance->m_WeakData != nullptr && instance->m_Resource == resource &&
                instance->m_SubsoundIndex == subsoundIndex && instance->m_Mode == mode &&
                (instance->m_InstanceFlags & SoundHandle::kInstanceFlagStreamed) == 0)
                return SoundHandle(instance->m_WeakData);
        }
    }
    SoundHandle::Instance* instance = nullptr;
    if (CreateFMODSoundInstance(&instance, resource.m_Source.c_str(), mode, ownerClip, resource.m_Size,
                                resource.m_Offset) != FMOD_OK)
        return SoundHandle();
    return IntegrateFMODSound(instance, resource, instanceFlags, subsoundIndex, SoundHandleAPI::kLoadStateLoading);
}

void SoundManager::UpdateChannels()
{
    MANAGER_MAIN_THREAD();
    m_Channels.ForEach([](SoundChannelInstance* channel) { channel->Update(); });
}

// On failure the channel stays in the pending list, and the caller decides whether to retry or
// stop it. The sound must be loaded, since m_Sound is played without a test.
FMOD_RESULT SoundManager::StartPendingChannel(SoundHandle::Instance& instance, SoundChannelInstance& channel)
{
    FMOD::Channel* fmodChannel = nullptr;
    const FMOD_RESULT result = m_System->playSound(FMOD_CHANNEL_FREE, instance.m_Sound, true, &fmodChannel);
    if (result == FMOD_OK)
    {
        channel.m_PendingNode.Unlink();
        channel.SetFMODChannel(fmodChannel);
    }
    return result;
}

void SoundManager::LogPlayFailure(FMOD_RESULT result, const SampleClip* clip)
{
    // 0 when the sound has no live owner clip.
    const int32_t clipId = InstanceIdOf(clip);
    if (result == FMOD_ERR_CHANNEL_ALLOC)
        LogMessage("Ran out of virtual channels. Sound will not be played.", 0, __FILE__, __LINE__, kLogModeWarning,
                   clipId);
    else if (result == FMOD_ERR_NOTREADY)
        LogMessageFormat(kLogModeWarning, clipId, __FILE__, __LINE__,
                         "Streaming system overload -- deferring playback. FMOD Error: %s", GetAudioResultText(result));
    else
        LogMessageFormat(kLogModeError, clipId, __FILE__, __LINE__, "Sound could not be played. FMOD Error: %s",
                         GetAudioResultText(result));
}

void SoundManager::StartPendingChannels(SoundHandle::Instance& instance)
{
    // Copied first because each success unlinks a node from this list. A refused channel stays
    // pending, and Update's walk over the loaded list tries it again in the same call.
    for (SoundChannelInstance* channel : Snapshot(instance.m_PendingChannels))
    {
        const FMOD_RESULT result = StartPendingChannel(instance, *channel);
        if (result != FMOD_OK)
            LogPlayFailure(result, instance.GetOwnerClip());
    }
}

// The order of the walks matters: a sound that finishes opening joins the loaded list before that
// list is walked, and one that fails joins the disposed list in time to be destroyed in the same
// call.
void SoundManager::Update()
{
    MANAGER_MAIN_THREAD();
    UpdateChannels();

    uint32_t loadingVisited = 0;
    for (SoundHandle::Instance* instance : Snapshot(m_Loading))
    {
        ++loadingVisited;
        ++instance->m_UpdateCount;
        instance->UpdateLoadState();
        if (instance->m_LoadState == SoundHandleAPI::kLoadStateLoaded)
        {
            StartPendingChannels(*instance);
            // Starting channels may have disposed the sound; pushing it now would pull it back off
            // the disposed list.
            if (!instance->m_Disposed)
                m_Loaded.PushBack(instance->m_ManagerNode);
        }
        else if (instance->m_LoadState == SoundHandleAPI::kLoadStateFailed)
            instance->Dispose();
    }

    // Channels the kit deferred on a sound that had already loaded: tried again every update
    // until the kit takes them. A deferral is quiet here (it was reported when it happened); a
    // refusal of another kind will not pass by itself, so that channel is dropped.
    for (SoundHandle::Instance* instance : Snapshot(m_Loaded))
    {
        // The copy may hold sounds disposed since it was taken.
        if (instance->m_PendingChannels.IsEmpty() || instance->m_Disposed)
            continue;
        for (SoundChannelInstance* channel : Snapshot(instance->m_PendingChannels))
        {
            const FMOD_RESULT result = StartPendingChannel(*instance, *channel);
            if (result != FMOD_OK && result != FMOD_ERR_NOTREADY)
            {
                LogPlayFailure(result, instance->GetOwnerClip());
                channel->Stop();
            }
        }
    }

    uint32_t disposedVisited = 0;
    uint32_t disposedLoading = 0;
    for (SoundHandle::Instance* instance : Snapshot(m_Disposed))
    {
        ++disposedVisited;
        // Read before the poll below, so a disposed sound that finishes opening now is destroyed
        // by the next update, not this one.
        const SoundHandleAPI::LoadState state = instance->m_LoadState;
        if (state == SoundHandleAPI::kLoadStateLoaded || state == SoundHandleAPI::kLoadStateFailed ||
            state == SoundHandleAPI::kLoadStateNone)
            DestroyInstance(instance);
        else
        {
            ++disposedLoading;
            // Only polled, because releasing a sound the kit is still opening would hold the main
            // thread until that open ends.
            instance->UpdateLoadState();
        }
    }

    // The visited counts are taken before sounds move on, the loaded count after. If 1 of 3
    // loading sounds finishes, loadingVisited is 3 and loaded already includes it.
    m_Statistics.loadingVisited = loadingVisited;
    m_Statistics.loaded = static_cast<uint32_t>(m_Loaded.Size());
    m_Statistics.disposedVisited = disposedVisited;
    m_Statistics.disposedLoading = disposedLoading;
}

void SoundManager::DestroyInstance(SoundHandle::Instance* instance)
{
    VIREL_DELETE(instance, kMemAudio);
}

bool SoundManager::FlushDisposedSounds()
{
    MANAGER_MAIN_THREAD();
    const auto start = std::chrono::steady_clock::now();
    while (!m_Disposed.IsEmpty())
    {
        // A full update, so other sounds may finish loading and waiting channels may start during
        // a flush. With nothing left to open, the first round empties the list and no sleep is
        // needed.
        Update();
        if (m_System != nullptr)
            AUDIO_CHECK(m_System->update());
        if (m_Disposed.IsEmpty())
            break;
        const float waited = std::chrono::duration<float>(std::chrono::steady_clock::now() - start).count();
        if (waited >= kFlushTimeoutSeconds)
        {
            // A sound the kit keeps opening must not hold the main thread: a later update
            // destroys it once the kit is done.
            ErrorStringMsg("%u disposed sounds were still loading after %.0f seconds; they are left to a later "
                           "update.",
                           static_cast<unsigned>(m_Disposed.Size()), static_cast<double>(kFlushTimeoutSeconds));
            return false;
        }
        // At 10 ms a round, the 2 second limit allows at most about 200 rounds.
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

void SoundManager::DisposeSound(SoundHandle::Instance* instance)
{
    MANAGER_MAIN_THREAD();
    // The flag is never reset, so a sound enters the disposed list once, however often it is
    // disposed.
    if (instance == nullptr || instance->m_Disposed)
        return;
    // The push also takes the node off the loading or loaded list. GetHandle searches only the
    // loaded list, so the sound cannot be handed out again.
    m_Disposed.PushBack(instance->m_ManagerNode);
    instance->m_Disposed = true;
}

void SoundManager::RegisterModifiedClip(SampleClip& clip)
{
    MANAGER_MAIN_THREAD();
    // The node belongs to the clip, so registering a clip twice still leaves one entry.
    m_ModifiedClips.PushBack(clip.GetModifiedClipNode());
}

bool SoundManager::IsModifiedClip(const SampleClip& clip) const
{
    return m_ModifiedClips.Contains(&clip);
}

void SoundManager::UnloadClip(SampleClip& clip)
{
    MANAGER_MAIN_THREAD();
    dynamic_array<SoundHandle::Instance*> matches(kMemTempAlloc);
    auto collect = [&](SoundHandle::Instance* instance)
    {
        const SampleClip* owner = instance->GetOwnerClip();
        // A sound whose owner is gone is matched by its resource instead. One owned by another
        // live clip is left alone, even if the resource is the same.
        if (owner == &clip || (owner == nullptr && instance->m_Resource == clip.GetResource()))
            matches.push_back(instance);
    };
    m_Loading.ForEach(collect);
    m_Loaded.ForEach(collect);
    // Disposed only after both walks, because Dispose takes nodes out of the lists being walked.
    for (SoundHandle::Instance* instance : matches)
        instance->Dispose();
    // Aims to have the kit let go of the resource before returning; a sound still opening at the
    // time limit is left to a later update.
    FlushDisposedSounds();
    clip.GetModifiedClipNode().Unlink();
}

void SoundManager::OnExitPlayMode()
{
    MANAGER_MAIN_THREAD();
    // Copied first because the loop unlinks clips from the list it goes through.
    for (SampleClip* clip : Snapshot(m_ModifiedClips))
    {
        if (clip->GetPreloadAudioData())
        {
            clip->GetModifiedClipNode().Unlink();
            clip->LoadSound();
        }
        else
            clip->UnloadAudioData();
    }
}

void SoundManager::OnExitPlayModeStatic()
{
    // Does nothing when no audio manager or sound manager exists.
    if (SoundManager* manager = GetSoundManager())
        manager->OnExitPlayMode();
}

SoundManager* GetSoundManager()
{
    AUDIO_MAIN_THREAD_CHECK("SoundManager *GetSoundManager()");
    AudioManager* manager = GetAudioManager();
    return manager != nullptr ? manager->GetSoundManager() : nullptr;
}
