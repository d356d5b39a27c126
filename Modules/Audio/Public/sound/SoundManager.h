#pragma once
// SoundManager: the owner of every kit sound the engine creates and of the channel instances
// playing them. A clip asks for a SoundHandle to the sound of its resource; the manager shares
// one loaded sound between every clip naming the same resource, sub-sound and mode (a streamed
// clip gets a sound of its own for each further channel), follows sounds the kit opens in the
// background until they are ready or failed, starts the channels asked for in the meantime, and
// destroys a sound once nothing refers to it and the kit has finished opening it. The audio
// manager makes the one manager when it starts the kit and deletes it before the kit closes; the
// frame's audio update calls Update once a frame.
//
// SoundHandle: a counted weak handle to a sound instance; it yields null once the sound is
// disposed or destroyed. Dropping the last handle of a loaded sound disposes it (the next update
// destroys it); a sound still loading stays, loaded and shareable, once it has loaded.
//
// Threads: main thread only. Every operation but CreateFMODSoundInstance, GetOwnerClip and the
// copying of handles checks that it runs on the main thread: elsewhere it logs "Function <sig>
// may only be called from main thread!" and halts the process on a trap (a programming error,
// not something data can cause). CreateFMODSoundInstance also runs on the loading thread and
// touches none of the manager's lists. Handle counts change atomically.
//
// Failure: kit failures are logged as "<path>(<line>) : Error executing <call> (<result>)" and
// the manager goes on; a sound that cannot be created is logged with its resource and the
// handle stays null; a resource whose offset or size does not fit the kit's 32-bit fields is
// refused with a logged error. Nothing throws.

#include "Kits/FMOD/FMODSound.h"
#include "Modules/Audio/Public/sound/AudioList.h"
#include "Modules/Audio/Public/sound/SoundUserData.h"
#include "Runtime/AssetBundles/StreamedResource.h"
#include "Runtime/Core/Containers/WeakPtr.h"

#include <cstdint>

namespace FMOD
{
class Sound;
class System;
} // namespace FMOD

class SampleClip;
class SoundChannel;
class SoundChannelInstance;
class SoundManager;

// What a handle shows of its sound.
class SoundHandleAPI
{
public:
    enum LoadState : int32_t
    {
        kLoadStateNone = 0,
        kLoadStateLoading = 1,
        kLoadStateLoadingSubSound = 2,
        kLoadStateLoaded = 3,
        kLoadStateFailed = 4,
    };

    LoadState GetLoadState() const { return m_LoadState; }
    // The playable kit sound; null until it is chosen.
    FMOD::Sound* GetFMODSound() const { return m_Sound; }
    FMOD_MODE GetMode() const { return m_Mode; }

protected:
    SoundHandleAPI() = default;
    ~SoundHandleAPI() = default;

    FMOD::Sound* m_FSB = nullptr;
    FMOD::Sound* m_Sound = nullptr;
    LoadState m_LoadState = kLoadStateNone;
    FMOD_MODE m_Mode = 0;
};

class SoundHandle
{
public:
    typedef SoundHandleAPI::LoadState LoadState;
    class Instance;
    typedef WeakPtr<Instance>::SharedData SharedData;

    // Instance flags: every channel needs a sound of its own (the clip streams).
    static constexpr uint32_t kInstanceFlagStreamed = 1;

    SoundHandle() : m_Data(nullptr) {}
    explicit SoundHandle(SharedData* data);
    SoundHandle(const SoundHandle& other);
    SoundHandle& operator=(const SoundHandle& other);
    ~SoundHandle();

    // The sound, or null once it is disposed or destroyed.
    Instance* GetInstance() const;
    SoundHandleAPI* operator->() const;
    bool IsNull() const { return GetInstance() == nullptr; }
    bool operator==(const SoundHandle& other) const { return m_Data == other.m_Data; }
    bool operator!=(const SoundHandle& other) const { return m_Data != other.m_Data; }

    // A channel on the sound, started paused or not (null when the sound failed or is gone).
    // A streamed sound that already plays moves this handle to a new sound of its own.
    SoundChannel CreateChannel(bool paused);
    void Release();

private:
    void Assign(SharedData* data);

    SharedData* m_Data;
};

class SoundHandle::Instance : public SoundHandleAPI
{
public:
    // A new instance with its own reference; its kit sound comes from CreateFMODSoundInstance.
    Instance(FMOD_MODE mode, LoadState state, SampleClip* ownerClip);
    ~Instance();
    Instance(const Instance&) = delete;
    Instance& operator=(const Instance&) = delete;

    // The owning clip, or null when it is gone or there never was one. Any thread.
    SampleClip* GetOwnerClip() const { return m_OwnerClip.Get(); }

    SoundChannel CreateChannel(SoundHandle& handle, bool paused);
    void UpdateLoadState();
    void ReleaseIfNotReferenced();
    // Stops every channel, makes every handle yield null, and leaves the destruction to the
    // manager's next update.
    void Dispose();

    SharedData* GetSharedData() const { return m_WeakData; }
    const StreamedResource& GetResource() const { return m_Resource; }
    int32_t GetSubsoundIndex() const { return m_SubsoundIndex; }
    uint32_t GetInstanceFlags() const { return m_InstanceFlags; }
    uint32_t GetUpdateCount() const { return m_UpdateCount; }
    bool IsDisposed() const { return m_Disposed; }
    const SoundUserDataGeneric* GetUserData() const { return &m_UserData; }
    AudioList<SoundChannelInstance>& GetChannels() { return m_Channels; }
    AudioList<SoundChannelInstance>& GetPendingChannels() { return m_PendingChannels; }
    Instance* GetNextSibling() const { return m_NextSibling; }
    SoundManager* GetManager() const { return m_Manager; }

private:
    friend class SoundManager;
    friend FMOD_RESULT CreateFMODSoundInstance(Instance** output, const char* name, FMOD_MODE mode,
                                               SampleClip* ownerClip, uint64_t length, uint64_t fileOffset,
                                               FMOD_CREATESOUNDEXINFO* callerInfo);

    // Picks m_Sound from the opened container (the sub-sound, or the container itself).
    void ChooseSubSound();
    void LinkSiblingAfter(Instance& other);
    void UnlinkSibling();

    AudioListNode<Instance> m_ManagerNode;
    SoundUserDataGeneric m_UserData;
    int32_t m_SubsoundIndex;
    AudioList<SoundChannelInstance> m_Channels;
    WeakPtr<SampleClip> m_OwnerClip;
    uint32_t m_InstanceFlags;
    StreamedResource m_Resource;
    AudioList<SoundChannelInstance> m_PendingChannels;
    Instance* m_PrevSibling;
    Instance* m_NextSibling;
    uint32_t m_UpdateCount;
    bool m_Disposed;
    SharedData* m_WeakData;
    SoundManager* m_Manager;
};

// Creates an instance and its kit sound from the name, reading length bytes from fileOffset on
// (both must fit the kit's 32-bit fields). Without callerInfo a zeroed extended info is used
// (the container type suggested unless non-blocking). The instance is in no list yet. Any thread.
FMOD_RESULT CreateFMODSoundInstance(SoundHandle::Instance** output, const char* name, FMOD_MODE mode,
                                    SampleClip* ownerClip, uint64_t length, uint64_t fileOffset,
                                    FMOD_CREATESOUNDEXINFO* callerInfo = nullptr);

class SoundManager
{
public:
    // How long FlushDisposedSounds waits for sounds that are still opening before it leaves them
    // to a later update.
    static constexpr float kFlushTimeoutSeconds = 2.0f;

    explicit SoundManager(FMOD::System* system);
    ~SoundManager();
    SoundManager(const SoundManager&) = delete;
    SoundManager& operator=(const SoundManager&) = delete;

    FMOD::System* GetSystem() const { return m_System; }

    SoundHandle GetHandle(const StreamedResource& resource, int32_t subsoundIndex, FMOD_MODE mode,
                          uint32_t instanceFlags, SampleClip* ownerClip, bool forceNew);
    SoundHandle IntegrateFMODSound(SoundHandle::Instance* instance, const StreamedResource& resource,
                                   uint32_t instanceFlags, int32_t subsoundIndex, SoundHandle::LoadState state);

    void Update();
    void UpdateChannels();
    // Runs updates until every disposed sound is destroyed, waiting 10 ms between rounds; a
    // sound the kit keeps opening for longer than kFlushTimeoutSeconds is logged and left to
    // a later update. True when the disposed list is empty.
    bool FlushDisposedSounds();
    void DisposeSound(SoundHandle::Instance* instance);

    void RegisterModifiedClip(SampleClip& clip);
    void UnloadClip(SampleClip& clip);
    void OnExitPlayMode();
    static void OnExitPlayModeStatic();

    AudioList<SoundChannelInstance>& GetChannels() { return m_Channels; }
    size_t GetLoadingCount() const { return m_Loading.Size(); }
    size_t GetLoadedCount() const { return m_Loaded.Size(); }
    size_t GetDisposedCount() const { return m_Disposed.Size(); }
    bool IsModifiedClip(const SampleClip& clip) const;

    struct Statistics
    {
        uint32_t loadingVisited = 0;
        uint32_t loaded = 0;
        uint32_t disposedVisited = 0;
        uint32_t disposedLoading = 0;
    };
    const Statistics& GetStatistics() const { return m_Statistics; }

private:
    friend class SoundHandle::Instance;
    friend class SoundChannelInstance;

    // Plays a waiting channel now that its sound loaded (or retries one the kit deferred); on
    // success it has its kit channel and left the pending list.
    FMOD_RESULT StartPendingChannel(SoundHandle::Instance& instance, SoundChannelInstance& channel);
    static void LogPlayFailure(FMOD_RESULT result, const SampleClip* clip);
    void StartPendingChannels(SoundHandle::Instance& instance);
    void DestroyInstance(SoundHandle::Instance* instance);

    FMOD::System* m_System;
    AudioList<SoundChannelInstance> m_Channels;
    AudioList<SoundHandle::Instance> m_Loading;
    AudioList<SoundHandle::Instance> m_Loaded;
    AudioList<SoundHandle::Instance> m_Disposed;
    Statistics m_Statistics;
    AudioList<SampleClip> m_ModifiedClips;
};

// The running audio manager's sound manager, or null.
SoundManager* GetSoundManager();
