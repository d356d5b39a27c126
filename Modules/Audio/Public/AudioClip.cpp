/*
 * Makes, hands over and drops the kit sound behind an audio clip, and derives the FMOD mode that
 * sound is created with. Load type, channel count, length and compression format feed
 * GetEffectiveLoadType, whose answer GetFMODMode turns into mode bits; GetSound passes these to
 * the sound manager. A threaded load creates the instance early and parks it in m_PendingSound
 * until AwakeFromLoad gives it to the manager. A failed attempt is remembered by resource,
 * subsound and mode, so GetSound does not repeat it until ForgetFailedOpen runs or one of the
 * three changes.
 */
#include "Modules/Audio/Public/AudioClip.h"

#include "Kits/FMOD/FMOD.h"
#include "Modules/Audio/Public/AudioErrors.h"
#include "Modules/Audio/Public/AudioManager.h"
#include "Modules/Audio/Public/sound/SoundChannel.h"
#include "Runtime/Core/Log/LogAssert.h"
#include "Runtime/Objects/TypeRegistry.h"
#include "Runtime/Serialize/BinaryReadTransfer.h"
#include "Runtime/Serialize/BinaryWriteTransfer.h"
#include "Runtime/Serialize/CheckedReadTransfer.h"
#include "Runtime/Serialize/RemapTransfer.h"
#include "Runtime/Serialize/TypeTreeTransfer.h"

VIREL_IMPLEMENT_OBJECT_CLASS(SampleClip, "", SampleClip::kPersistentTypeID)
VIREL_IMPLEMENT_SERIALIZE(SampleClip)
VIREL_IMPLEMENT_OBJECT_CLASS(AudioClip, "", AudioClip::kPersistentTypeID)
VIREL_IMPLEMENT_SERIALIZE(AudioClip)

namespace
{
const char* const kTrackerBackgroundError =
    "At present background loading of tracked music files is not supported and will therefore block the system. "
    "Consider changing the load type of the AudioClip such that it is loaded when the scene is initialized.";
const char* const kUnloadWhileLoadingWarning =
    "Dynamically unloading a sound that hasn't finished loading yet. If you see this message a lot, some scripts may "
    "be doing too many dynamic load/unload operations which will negatively affect performance.";

// The running audio system's manager; null when there is none or audio is disabled.
AudioManager* RunningAudioManager()
{
    AudioManager* manager = GetAudioManager();
    return manager != nullptr && !manager->IsAudioDisabled() ? manager : nullptr;
}

SoundManager* RunningSoundManager()
{
    AudioManager* manager = RunningAudioManager();
    return manager != nullptr ? manager->GetSoundManager() : nullptr;
}
} // namespace

SampleClip::SampleClip(MemoryLabel label, ObjectCreationMode mode)
    : Super(label, mode), m_Frequency(0), m_Channels(0), m_BitsPerSample(0), m_IsTrackerFormat(false),
      m_Ambisonic(false), m_Length(0.0f), m_LoadType(kDecompressOnLoad), m_SubsoundIndex(0), m_PreloadAudioData(true),
      m_LoadInBackground(false), m_Legacy3D(false), m_CompressionFormat(0), m_OpenFailed(false),
      m_FailedSubsoundIndex(0), m_FailedMode(0), m_WeakData(WeakPtr<SampleClip>::SharedData::Create(this, kMemAudio)),
      m_ModifiedClipNode(this), m_PendingSound(nullptr)
{
}

SampleClip::~SampleClip()
{
    // Still set only when MainThreadCleanup did not run; both places null the pointer, so the
    // clip's reference is given back once.
    if (m_WeakData != nullptr)
    {
        m_WeakData->ClearTarget();
        m_WeakData->Release();
        m_WeakData = nullptr;
    }
    // An instance that AwakeFromLoad never took over, for example because no manager was running,
    // still belongs to the clip.
    if (m_PendingSound != nullptr)
        VIREL_DELETE(m_PendingSound, kMemAudio);
}

void SampleClip::MainThreadCleanup()
{
    // Goes first, while the weak record still points at the clip, because it passes the clip to
    // the manager.
    ReleaseSound();
    m_ModifiedClipNode.Unlink();
    if (m_WeakData != nullptr)
    {
        m_WeakData->ClearTarget();
        m_WeakData->Release();
        m_WeakData = nullptr;
    }
    Super::MainThreadCleanup();
}

int32_t SampleClip::GetLoadState() const
{
    const SoundHandle::Instance* sound = m_Sound.GetInstance();
    if (RunningAudioManager() == nullptr || sound == nullptr)
        return SoundHandleAPI::kLoadStateNone;
    return sound->GetLoadState();
}

bool SampleClip::FailedToOpenBefore(uint32_t mode) const
{
    // The flag is tested first because the other fields keep old values after a success. A new
    // resource, subsound or mode makes the comparison fail and so allows another attempt.
    return m_OpenFailed && m_FailedMode == mode && m_FailedSubsoundIndex == m_SubsoundIndex &&
           m_FailedResource == m_Resource;
}

void SampleClip::RecordOpen(bool opened, uint32_t mode)
{
    m_OpenFailed = !opened;
    if (opened)
        return;
    m_FailedResource = m_Resource;
    m_FailedSubsoundIndex = m_SubsoundIndex;
    m_FailedMode = mode;
}

void SampleClip::GetSound()
{
    SoundManager* manager = RunningSoundManager();
    // Returning here leaves the failure record alone, as nothing was tried.
    if (manager == nullptr || m_Resource.m_Source.empty())
        return;
    const uint32_t mode = GetFMODMode();
    if (FailedToOpenBefore(mode))
        return;
    const uint32_t flags = IsStreamed() ? SoundHandle::kInstanceFlagStreamed : 0;
    m_Sound = manager->GetHandle(m_Resource, m_SubsoundIndex, mode, flags, this, false);
    RecordOpen(!m_Sound.IsNull(), mode);
}

bool SampleClip::EnsureSound()
{
    SoundManager* manager = RunningSoundManager();
    if (manager == nullptr)
        return true;
    // The result is not checked: after a remembered failure the handle stays null and the answer
    // is still true.
    if (m_Sound.IsNull())
        GetSound();
    // Clips that do not preload are put on the manager's modified list at each call, whether or
    // not a sound was made.
    if (!m_PreloadAudioData)
        manager->RegisterModifiedClip(*this);
    return true;
}

SoundChannel SampleClip::CreateChannel(bool paused, uint64_t startTime)
{
    if (RunningSoundManager() == nullptr)
        return SoundChannel();
    if (m_Sound.IsNull())
        GetSound();
    SoundChannel channel = m_Sound.CreateChannel(paused);
    if (channel.IsValid() && startTime != 0)
    {
        // FMOD takes the 64-bit DSP clock as two 32-bit halves: a start of 0x100000002 gives high
        // 1 and low 2.
        const uint32_t high = static_cast<uint32_t>(startTime >> 32);
        const uint32_t low = static_cast<uint32_t>(startTime);
        CheckAudioCall(channel->setDelay(FMOD_DELAYTYPE_DSPCLOCK_START, high, low), __FILE__, __LINE__,
                       "channel->setDelay(FMOD_DELAYTYPE_DSPCLOCK_START, Virel_HiWord(startTime), "
                       "Virel_LoWord(startTime))");
    }
    return channel;
}

bool SampleClip::LoadSound()
{
    if (RunningSoundManager() == nullptr)
        return false;
    // The old handle goes before the new attempt, so when GetSound fails or skips a known failure
    // the clip is left without a sound.
    m_Sound.Release();
    GetSound();
    return !m_Sound.IsNull();
}

void SampleClip::ReleaseSound()
{
    // With no running manager the handle and the failure record both stay as they are.
    SoundManager* manager = RunningSoundManager();
    if (manager == nullptr)
        return;
    // The next sound may come from another audio system.
    ForgetFailedOpen();
    m_Sound.Release();
    if (!m_Resource.m_Source.empty())
        manager->UnloadClip(*this);
}

bool SampleClip::UnloadAudioData()
{
    SoundManager* manager = RunningSoundManager();
    if (manager == nullptr)
        return true;
    // A null handle has no state to check, so the warning is skipped but the manager is still told
    // to unload. Unlike ReleaseSound, this keeps the failure record.
    if (const SoundHandle::Instance* sound = m_Sound.GetInstance())
    {
        const int32_t state = sound->GetLoadState();
        if (state != SoundHandleAPI::kLoadStateLoaded && state != SoundHandleAPI::kLoadStateFailed)
            WarningString(kUnloadWhileLoadingWarning);
    }
    m_Sound.Release();
    manager->UnloadClip(*this);
    if (!m_PreloadAudioData)
        manager->RegisterModifiedClip(*this);
    return true;
}

int32_t SampleClip::GetEffectiveLoadType() const
{
    int32_t loadType = m_LoadType;
    // Six compressed channels set to kCompressedInMemory become kStreaming. A stereo stream of 0.3
    // s becomes kCompressedInMemory, while one of exactly 0.5 s keeps streaming, as does a short
    // stream of three or more channels.
    if (m_Channels >= 3)
    {
        if (m_CompressionFormat != 0 && loadType == kCompressedInMemory)
            loadType = kStreaming;
    }
    else if (loadType == kStreaming && m_Length < 0.5f)
        loadType = kCompressedInMemory;
    return loadType;
}

uint32_t SampleClip::GetFMODMode() const
{
    const bool hardware = m_CompressionFormat == 4 || m_CompressionFormat == 5 || m_CompressionFormat == 8;
    uint32_t mode = FMOD_LOOP_NORMAL | FMOD_3D | (hardware ? FMOD_HARDWARE : FMOD_SOFTWARE);
    if (m_IsTrackerFormat)
    {
        // Tracker data never gets FMOD_NONBLOCKING, even when background loading is asked for.
        mode |= FMOD_ACCURATETIME;
        if (m_LoadInBackground)
            ErrorString(kTrackerBackgroundError);
    }
    else if (m_LoadInBackground)
        mode |= FMOD_NONBLOCKING;

    switch (GetEffectiveLoadType())
    {
    case kStreaming:
        mode |= FMOD_CREATESTREAM;
        break;
    case kCompressedInMemory:
        mode |= FMOD_CREATECOMPRESSEDSAMPLE;
        break;
    case kDecompressOnLoad:
        mode |= FMOD_CREATESAMPLE;
        break;
    default:
        break;
    }
    return mode;
}

bool SampleClip::IsStreamed() const
{
    const bool streamMode = (GetFMODMode() & FMOD_CREATESTREAM) != 0;
    // Compares the stored load type, not the effective one: a stereo tracker clip stored as
    // kCompressedInMemory counts as streamed although its mode lacks FMOD_CREATESTREAM.
    if (m_IsTrackerFormat)
        return streamMode || m_LoadType == kCompressedInMemory;
    return streamMode;
}

AudioClip::AudioClip(MemoryLabel label, ObjectCreationMode mode) : Super(label, mode) {}

AudioClip::~AudioClip() = default;

void AudioClip::AwakeFromLoadThreaded()
{
    Super::AwakeFromLoadThreaded();
    // The data may have changed with this load.
    ForgetFailedOpen();
    // The stored load type is tested here, so a clip that becomes a stream only through
    // GetEffectiveLoadType is still created on this thread. An instance already waiting is kept
    // rather than overwritten.
    if (RunningAudioManager() == nullptr || !GetPreloadAudioData() || GetLoadType() == kStreaming ||
        GetResource().m_Source.empty() || m_PendingSound != nullptr)
        return;
    const StreamedResource& resource = GetResource();
    const uint32_t mode = GetFMODMode();
    const FMOD_RESULT result = CreateFMODSoundInstance(&m_PendingSound, resource.m_Source.c_str(), mode, this,
                                                       resource.m_Size, resource.m_Offset);
    // Lets the LoadSound fallback in AwakeFromLoad skip data that has just failed here with the
    // same mode.
    RecordOpen(result == FMOD_OK, mode);
}

void AudioClip::AwakeFromLoad(AwakeFromLoadMode mode)
{
    Super::AwakeFromLoad(mode);
    // A load that was threaded tried the data on the loading thread already.
    if ((static_cast<int32_t>(mode) & 2) == 0)
        ForgetFailedOpen();
    SoundManager* manager = RunningSoundManager();
    if (manager == nullptr)
        return;
    // Bit 2 of the mode marks a threaded load. If such a load left no instance, the branch below
    // tries LoadSound, which GetSound cuts short when the failure was recorded.
    if ((static_cast<int32_t>(mode) & 2) != 0 && m_PendingSound != nullptr)
    {
        SoundHandle::Instance* pending = m_PendingSound;
        // Cleared as the manager takes the instance, or the destructor would delete it as well.
        m_PendingSound = nullptr;
        const uint32_t flags = IsStreamed() ? SoundHandle::kInstanceFlagStreamed : 0;
        m_Sound = manager->IntegrateFMODSound(pending, GetResource(), flags, GetSubsoundIndex(),
                                              SoundHandleAPI::kLoadStateLoading);
    }
    else if (GetPreloadAudioData() && GetLoadType() != kStreaming)
        LoadSound();
}

void RegisterAudioClipClasses(TypeRegistry& registry)
{
    SampleClip::RegisterClassType(registry);
    AudioClip::RegisterClassType(registry);
}
