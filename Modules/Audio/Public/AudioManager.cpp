/*
 * Runs the engine's side of the FMOD sound system: it creates the system, configures its output,
 * tears it down, and builds it again when settings or the output device call for it. Loading the
 * settings clamps them, starts the system if there is none and restarts it when they differ from
 * the configuration last applied. In the frame update, scheduled sources join the playing list
 * first, then listeners and sources update, then the kit does. The kit calls back into this code
 * for memory, distance attenuation and device changes. A null system pointer means audio is not
 * running, and the update functions then return at once.
 */
#include "Modules/Audio/Public/AudioManager.h"

#include "Kits/FMOD/FMOD.h"
#include "Modules/Audio/Public/AudioCustomFilter.h"
#include "Modules/Audio/Public/AudioErrors.h"
#include "Modules/Audio/Public/AudioFileHooks.h"
#include "Modules/Audio/Public/AudioListener.h"
#include "Modules/Audio/Public/AudioPluginWrapper.h"
#include "Modules/Audio/Public/AudioSource.h"
#include "Modules/Audio/Public/sound/SoundChannel.h"
#include "Modules/Audio/Public/sound/SoundManager.h"
#include "Runtime/Core/Allocator/Allocation.h"
#include "Runtime/Core/Callbacks/GlobalCallbacks.h"
#include "Runtime/Core/Log/LogAssert.h"
#include "Runtime/Objects/ManagerContext.h"
#include "Runtime/Objects/TypeRegistry.h"
#include "Runtime/Player/NativePluginRegistry.h"
#include "Runtime/Player/PlayerLoop.h"
#include "Runtime/Player/PlayerSettings.h"
#include "Runtime/Serialize/BinaryReadTransfer.h"
#include "Runtime/Serialize/BinaryWriteTransfer.h"
#include "Runtime/Serialize/CheckedReadTransfer.h"
#include "Runtime/Serialize/RemapTransfer.h"
#include "Runtime/Serialize/TypeTreeTransfer.h"
#include "Runtime/Scripting/ManagedRuntime.h"
#include "Runtime/Scripting/ModuleCallProxies.h"
#include "Runtime/Scripting/ModuleClassCaches.h"

#include <cstring>

VIREL_IMPLEMENT_OBJECT_CLASS(AudioManager, "", AudioManager::kPersistentTypeID)
VIREL_IMPLEMENT_SERIALIZE(AudioManager)

namespace
{
const char* const kInitializePrefix = "FMOD failed to initialize ... ";
const char* const kChannelGroupPrefix = "FMOD failed to setup channel groups ... ";
const char* const kDriverCapsPrefix = "FMOD failed to get driver capabilities ... ";
// GetAudioPlugins hands out a pointer into the list's own storage. Reserving this many entries at
// once keeps that storage in place while the list grows, up to 1024 entries.
const uint32_t kPluginListCapacity = 1024;

// NaN takes the lower bound, as a negative value does.
float ClampSetting(float value, float low, float high)
{
    // A comparison with NaN is false, so the negated form catches it; a plain test for less than
    // low would let it through to the last line and return it.
    if (!(value >= low))
        return low;
    return value > high ? high : value;
}

int32_t ClampSetting(int32_t value, int32_t low, int32_t high)
{
    return value < low ? low : (value > high ? high : value);
}

// The kit's allocations, on any of its threads, go to the engine allocator under the label of
// their memory type.
MemoryLabel LabelForMemoryType(FMOD_MEMORY_TYPE type)
{
    // Only the low 16 bits choose the label. Types 1 and 2 share one label, and a value with
    // several of these bits set, such as 5, matches no case and falls to the general label.
    switch (type & 0xFFFF)
    {
    case 1:
    case 2:
        return kMemFMODStream;
    case 4:
        return kMemFMODSample;
    case 8:
        return kMemFMODExtraDSP;
    default:
        return kMemFMOD;
    }
}

void* AllocateForKit(unsigned int size, FMOD_MEMORY_TYPE type, const char* /*source*/)
{
    return AllocateWithLabel(size, 16, LabelForMemoryType(type), kAllocateOptionMayFail, __FILE__, __LINE__);
}

void* ReallocateForKit(void* block, unsigned int size, FMOD_MEMORY_TYPE type, const char* /*source*/)
{
    return ReallocateWithLabel(block, size, 16, LabelForMemoryType(type), kAllocateOptionMayFail, __FILE__, __LINE__);
}

void FreeForKit(void* block, FMOD_MEMORY_TYPE type, const char* /*source*/)
{
    // The label is worked out again from the type the kit passes, so it agrees with the label of
    // the allocation as long as the kit names the same type for the same block.
    FreeWithLabel(block, LabelForMemoryType(type));
}

// The distance attenuation of a channel is the engine's own, held by the channel instance the
// channel's user data names (the kit asks on the main thread, from its update and unpause). A
// channel without such user data plays at full level.
float RolloffForChannel(FMOD_CHANNEL* channel, float /*distance*/)
{
    void* userData = nullptr;
    if (reinterpret_cast<FMOD::Channel*>(channel)->getUserData(&userData) != FMOD_OK || userData == nullptr)
        return 1.0f;
    const SoundUserDataGeneric* record = static_cast<const SoundUserDataGeneric*>(userData);
    // The tag is tested before the owner is cast, because the user data may be a record of another
    // kind. A wrong tag or a null owner gives 1.0, so the channel is not attenuated.
    if (record->typeTag != GetSoundUserDataTag_ChannelInstance() || record->owner == nullptr)
        return 1.0f;
    return static_cast<const SoundChannelInstance*>(record->owner)->GetDistanceAttenuation();
}

// The kit raises it from its update, on the main thread.
FMOD_RESULT SystemCallback(FMOD_SYSTEM* system, FMOD_SYSTEM_CALLBACKTYPE type, void* /*data1*/, void* data2)
{
    if (type == FMOD_SYSTEM_CALLBACKTYPE_DEVICELISTCHANGED)
    {
        int driverCount = 0;
        const FMOD_RESULT result = reinterpret_cast<FMOD::System*>(system)->getNumDrivers(&driverCount);
        // With the driver list empty the manager is not told, so its selected device stays as it
        // was and no reset is requested.
        if (result != FMOD_OK || driverCount == 0)
            return result;
        if (AudioManager* manager = GetAudioManager())
            manager->OnDeviceListChanged();
        return FMOD_OK;
    }
    if (type == FMOD_SYSTEM_CALLBACKTYPE_THREADDESTROYED)
        return data2 != nullptr ? FMOD_ERR_INVALID_PARAM : FMOD_OK;
    return FMOD_OK;
}

// The master DSP: counts every mixed block into the shared clock and passes the mix through.
int32_t MasterDSPProcess(AudioEffectState* state, float* input, float* output, uint32_t length, int32_t inputChannels,
                         int32_t /*outputChannels*/)
{
    PluginSharedTiming& timing = *state->timing;
    // Relaxed order makes the addition itself atomic but orders no other memory, so a reader may
    // rely on the counter alone and not on the samples it counts.
    __atomic_fetch_add(&timing.dspTick, uint64_t(length), __ATOMIC_RELAXED);
    // The size follows the input channels: 1024 frames of stereo are 1024 * 2 * 4 = 8192 bytes.
    // memmove is used because it also allows the two buffers to overlap.
    std::memmove(output, input, sizeof(float) * length * static_cast<uint32_t>(inputChannels));
    return 0;
}

AudioEffectDefinition MakeMasterDSPDefinition()
{
    // Value initialization zeroes the fields not set below. The name copy stops one byte short of
    // the array, so the last byte stays zero and the name is terminated.
    AudioEffectDefinition definition{};
    definition.structSize = AudioEffectDefinition::kSize;
    definition.parameterStructSize = AudioEffectParameterDefinition::kSize;
    std::strncpy(definition.name, "MasterDSP", sizeof(definition.name) - 1);
    definition.process = &MasterDSPProcess;
    return definition;
}

// Recording wins over muting: with both settings on, the category is play-and-record, while
// forceMixWithOthers still follows the mute setting alone. Without player settings the result is
// the ambient category with mixing on and no forced speaker.
FMOD_IPHONE_EXTRADRIVERDATA MakeSessionData()
{
    FMOD_IPHONE_EXTRADRIVERDATA data;
    std::memset(&data, 0, sizeof(data));
    const PlayerSettings* settings = GetPlayerSettings();
    const bool muteOthers = settings != nullptr && settings->m_MuteOtherAudioSources;
    const bool recording = settings != nullptr && settings->m_PrepareIOSForRecording;
    if (recording)
        data.sessionCategory = FMOD_IPHONE_SESSIONCATEGORY_PLAYANDRECORD;
    else if (muteOthers)
        data.sessionCategory = FMOD_IPHONE_SESSIONCATEGORY_SOLOAMBIENTSOUND;
    else
        data.sessionCategory = FMOD_IPHONE_SESSIONCATEGORY_AMBIENTSOUND;
    data.forceSpeakerOutput = settings != nullptr && settings->m_ForceIOSSpeakersWhenRecording;
    data.forceMixWithOthers = !muteOthers;
    return data;
}

// Holds what the kit reports about its mixer. The starting values matter where a failed read is
// only logged, as in GetOutputSampleRate: the fields are then still defined.
struct SoftwareFormat
{
    int rate = 0;
    FMOD_SOUND_FORMAT format = FMOD_SOUND_FORMAT_NONE;
    int outputChannels = 0;
    int inputChannels = 0;
    FMOD_DSP_RESAMPLER resampler = FMOD_DSP_RESAMPLER_LINEAR;
    int bits = 0;
};

FMOD_RESULT ReadSoftwareFormat(FMOD::System* system, SoftwareFormat& format)
{
    return system->getSoftwareFormat(&format.rate, &format.format, &format.outputChannels, &format.inputChannels,
                                     &format.resampler, &format.bits);
}

// The scripts' audio settings hooks live in the managed audio module; without it loaded there is
// nothing to call, and looking its classes up would only log that they are missing.
bool ScriptAudioModuleLoaded()
{
    return ManagedRuntime::FindLoadedImage(kAudioModuleAssembly) != nullptr;
}

// Takes the pointer by reference and clears it even when the release fails, so a second shutdown,
// or one after a start that stopped halfway, finds null and skips the group.
void ReleaseGroup(FMOD::ChannelGroup*& group)
{
    if (group != nullptr)
        AUDIO_CHECK(group->release());
    group = nullptr;
}
} // namespace

// These five values are the ones ConfigureOutput hands to the kit up to and including init, so a
// difference in any of them needs a restart. Volume and rolloff scale are left out because
// AwakeFromLoad applies them to the running system.
bool AudioStartupConfiguration::operator==(const AudioStartupConfiguration& other) const
{
    return speakerMode == other.speakerMode && sampleRate == other.sampleRate && dspBufferSize == other.dspBufferSize &&
           virtualVoiceCount == other.virtualVoiceCount && realVoiceCount == other.realVoiceCount;
}

// Both list heads start out linked to themselves. That is the empty state the list loops test for,
// so a head must not hold a null link at any time.
AudioManager::AudioManager(MemoryLabel label, ObjectCreationMode mode)
    : Super(label, mode), m_SpatializerPlugin(kMemAudio), m_AmbisonicDecoderPlugin(kMemAudio), m_FMODSystem(nullptr),
      m_ChannelGroup_FMODMaster(nullptr), m_ChannelGroup_FX_IgnoreVolume(nullptr), m_ChannelGroup_FX_UseVolume(nullptr),
      m_ChannelGroup_NoFX_IgnoreVolume(nullptr), m_ChannelGroup_NoFX_UseVolume(nullptr), m_MasterDSP(nullptr),
      m_MasterDSPEntry(nullptr), m_DriverSpeakerMode(kSpeakerModeStereo), m_DefaultDSPBufferLength(0),
      m_AppliedVolume(1.0f), m_ListenerPaused(false), m_PlayerPaused(false), m_PausedTicks(0), m_PauseStartTick(0),
      m_ConfigurationChanged(false), m_DeviceChanged(false), m_ResetRequested(false), m_ConfigurationRecursion(0),
      m_SoundManager(nullptr), m_Plugins(kMemAudio), m_FoundSpatializerName(kMemAudio),
      m_FoundAmbisonicDecoderName(kMemAudio), m_PlayingSources{&m_PlayingSources, &m_PlayingSources},
      m_ScheduledSources{&m_ScheduledSources, &m_ScheduledSources}
{
    // The initializers cover the running state only; the stored settings get their defaults here.
    // Naming the class shows that this version runs, as it would for any virtual call made from
    // the constructor.
    AudioManager::Reset();
}

namespace
{
void DetachAll(BehaviourListLink& head)
{
    // The loop takes the front node each time and ends when the head points to itself again, so it
    // relies on each removal bringing the next node to the front.
    while (head.next != &head)
        static_cast<BehaviourListNode*>(head.next)->RemoveFromList();
}

void LinkAtTail(BehaviourListLink& head, BehaviourListNode& node)
{
    // Unlinking first turns the call into a move to the tail for a node that is already listed. It
    // must happen before head.prev is read: if the node were the tail, it would otherwise be
    // linked to itself. In an empty list head.prev is the head, so both of its links end up at the
    // node.
    node.RemoveFromList();
    node.prev = head.prev;
    node.next = &head;
    head.prev->next = &node;
    head.prev = &node;
}
} // namespace

// Sources outlive no manager in their lists: their nodes would point at the freed heads.
AudioManager::~AudioManager()
{
    DetachAll(m_PlayingSources);
    DetachAll(m_ScheduledSources);
}

void AudioManager::Reset()
{
    Super::Reset();
    m_Volume = 1.0f;
    m_RolloffScale = 1.0f;
    m_DopplerFactor = 1.0f;
    m_DefaultSpeakerMode = kSpeakerModeStereo;
    // Zero here and in the buffer size below asks for the kit's own value: ConfigureOutput then
    // keeps the rate the kit reports and the buffer length it first reported.
    m_SampleRate = 0;
    m_DSPBufferSize = 0;
    m_VirtualVoiceCount = 512;
    m_RealVoiceCount = 32;
    m_SpatializerPlugin.clear();
    m_AmbisonicDecoderPlugin.clear();
    m_DisableAudio = false;
    m_VirtualizeEffects = true;
    std::memset(m_RequestedDevice, 0, sizeof(m_RequestedDevice));
    std::memset(m_SelectedDevice, 0, sizeof(m_SelectedDevice));
}

// Runs on load and again in ConfigureOutput, since settings may have been changed in between.
// Voice counts have a lower bound of 1, so a stored 0 becomes 1 and 300 real voices become 255;
// sample rate and buffer size may stay 0 because there 0 has a meaning.
void AudioManager::CheckConsistency()
{
    Super::CheckConsistency();
    m_Volume = ClampSetting(m_Volume, 0.0f, 1.0f);
    m_RolloffScale = ClampSetting(m_RolloffScale, 0.0f, 10.0f);
    m_DopplerFactor = ClampSetting(m_DopplerFactor, 0.0f, 10.0f);
    m_DefaultSpeakerMode = ClampSetting(m_DefaultSpeakerMode, 1, 7);
    m_SampleRate = ClampSetting(m_SampleRate, 0, 96000);
    m_DSPBufferSize = ClampSetting(m_DSPBufferSize, 0, 8192);
    m_VirtualVoiceCount = ClampSetting(m_VirtualVoiceCount, 1, 4095);
    m_RealVoiceCount = ClampSetting(m_RealVoiceCount, 1, 255);
}

// AwakeFromLoad and StartSystem both call this after the settings were clamped, so the stored and
// the applied configuration are compared on equal terms and an out-of-range value does not cause a
// restart on each load.
AudioStartupConfiguration AudioManager::SettingsConfiguration() const
{
    AudioStartupConfiguration settings;
    settings.speakerMode = m_DefaultSpeakerMode;
    settings.sampleRate = m_SampleRate;
    settings.dspBufferSize = m_DSPBufferSize;
    settings.virtualVoiceCount = m_VirtualVoiceCount;
    settings.realVoiceCount = m_RealVoiceCount;
    return settings;
}

void AudioManager::AwakeFromLoad(AwakeFromLoadMode mode)
{
    Super::AwakeFromLoad(mode);
    // The global managers' load runs no consistency check, and out-of-range stored settings
    // (voice counts above all) must not reach the kit.
    CheckConsistency();
    if (m_DisableAudio)
        return;
    if (m_FMODSystem == nullptr)
    {
        StartSystem();
        m_ListenerPaused = false;
        if (m_FMODSystem == nullptr)
            return;
    }
    // A start that ran to its end has just recorded these settings, so the restart is for a system
    // that was set up with others. ReloadSystem can end without a system, hence the second null
    // test.
    if (m_Applied != SettingsConfiguration())
    {
        ReloadSystem();
        if (m_FMODSystem == nullptr)
            return;
    }
    // The volume goes to the two UseVol groups only. Their parents, the IgnoreVol groups, keep
    // their level, so sounds routed straight into those do not follow the setting.
    m_AppliedVolume = m_Volume;
    if (m_ChannelGroup_FX_UseVolume != nullptr)
        AUDIO_CHECK(m_ChannelGroup_FX_UseVolume->setVolume(m_Volume));
    if (m_ChannelGroup_NoFX_UseVolume != nullptr)
        AUDIO_CHECK(m_ChannelGroup_NoFX_UseVolume->setVolume(m_Volume));
    // Doppler pitch is the engine's own, per channel.
    AUDIO_CHECK(m_FMODSystem->set3DSettings(0.0f, 1.0f, m_RolloffScale));
}

// The order matters: DSPs are made from the plugin entries, so the entries are destroyed only
// after the system that runs those DSPs has been closed and released.
void AudioManager::MainThreadCleanup()
{
    ShutdownSystem();
    ReleaseSystem();
    ReleasePlugins();
    Super::MainThreadCleanup();
}

// Serves the steps of a start whose failure ends it or sends it down another path. It returns true
// on success; otherwise it logs the prefix followed by the text for the result code.
bool AudioManager::CheckResult(int32_t result, const char* prefix)
{
    if (result == 0)
        return true;
    core::string message(prefix, kMemTempAlloc);
    message += GetAudioResultText(result);
    ErrorString(message.c_str());
    return false;
}

// Both callers run ShutdownSystem first, so no group, DSP or sound manager held here outlives the
// system. Clearing the pointer is what tells the rest of the class that audio is not running.
void AudioManager::ReleaseSystem()
{
    if (m_FMODSystem == nullptr)
        return;
    AUDIO_CHECK(m_FMODSystem->release());
    m_FMODSystem = nullptr;
}

bool AudioManager::StartSystem()
{
    if (m_DisableAudio)
        return false;

    // The level is set only when it differs from the wanted one. A kit library that does not
    // support debug output gives a log line, and the start goes on without it.
    FMOD_DEBUGLEVEL level = 0;
    if (FMOD::Debug_GetLevel(&level) == FMOD_OK && level != kDebugLevel)
    {
        if (FMOD::Debug_SetLevel(kDebugLevel) == FMOD_ERR_UNSUPPORTED)
            ErrorString("This version of FMOD does not support debug output. Please rebuild Virel with the Debug (-D "
                        "postfixed) version of the FMOD libraries, or turn off the FMOD logging switches.");
    }

    // After ShutdownSystem alone, as in ReloadSystem, the system object still exists but is
    // closed. Creating it and installing the file hooks are then skipped, and the start goes on
    // with the configuration.
    if (m_FMODSystem == nullptr)
    {
        // The kit takes memory hooks only while none of its systems lives; while one does, it
        // keeps the hooks it has and refuses these, which does not stop this start.
        FMOD::Memory_Initialize(nullptr, 0, &AllocateForKit, &ReallocateForKit, &FreeForKit, FMOD_MEMORY_ALL);
        if (!CheckResult(FMOD::System_Create(&m_FMODSystem), kInitializePrefix))
        {
            m_FMODSystem = nullptr;
            return false;
        }
        InstallAudioFileHooks(m_FMODSystem);
    }

    unsigned int version = 0;
    AUDIO_CHECK(m_FMODSystem->getVersion(&version));

    if (!CheckResult(m_FMODSystem->setStreamBufferSize(kStreamBufferBytes, FMOD_TIMEUNIT_RAWBYTES), kInitializePrefix))
        return false;
    if (!CheckResult(m_FMODSystem->setCallback(&SystemCallback), "FMOD failed to setup system callbacks ... "))
        return false;
    // Installed before init, so the first channel played already takes its attenuation from
    // RolloffForChannel.
    if (!CheckResult(m_FMODSystem->set3DRolloffCallback(&RolloffForChannel),
                     "FMOD failed to setup channel callbacks ... "))
        return false;

    // On failure the system is closed and freed, which leaves the pointer null for the callers
    // that test it. While the disable flag stands, loading and starting return early and
    // GetAudioPlugins lists nothing.
    if (!ConfigureOutput())
    {
        ShutdownSystem();
        ReleaseSystem();
        // A device that cannot be set up now will not be later in this run.
        m_DisableAudio = true;
        return false;
    }

    if (!CheckResult(m_FMODSystem->getMasterChannelGroup(&m_ChannelGroup_FMODMaster), kChannelGroupPrefix))
        return false;

    PluginSharedTiming& timing = GetPluginSharedTiming();
    SoftwareFormat software;
    AUDIO_CHECK(ReadSoftwareFormat(m_FMODSystem, software));
    unsigned int blockLength = 0;
    int blockCount = 0;
    AUDIO_CHECK(m_FMODSystem->getDSPBufferSize(&blockLength, &blockCount));
    unsigned int clockHigh = 0;
    unsigned int clockLow = 0;
    AUDIO_CHECK(m_FMODSystem->getDSPClock(&clockHigh, &clockLow));
    StoreTimingField(timing.sampleRate, static_cast<uint32_t>(software.rate));
    StoreTimingField(timing.blockLength, static_cast<uint32_t>(blockLength));
    // Seeds the shared clock from the kit's 64-bit clock, given in two halves: high 1 and low 5
    // make 4294967301. This must come before the master DSP is attached below, because this store
    // would overwrite the blocks the DSP had already counted.
    StoreTimingField(timing.dspTick, (static_cast<uint64_t>(clockHigh) << 32) | clockLow);

    // The entry is made once and kept across restarts, while the DSP made from it belongs to one
    // run of the system. If either cannot be made, the start goes on, but nothing then advances
    // the shared clock between starts.
    if (m_MasterDSPEntry == nullptr)
    {
        AudioPluginWrapper* wrapper = AudioPluginWrapper::Create(MakeMasterDSPDefinition());
        if (wrapper != nullptr)
            m_MasterDSPEntry = AudioPluginEntry::Create(wrapper);
    }
    if (m_MasterDSPEntry != nullptr)
        m_MasterDSP = CreateAudioPluginDSP(*m_MasterDSPEntry, m_FMODSystem, AudioPluginDSPParameters());
    if (m_MasterDSP != nullptr)
        AUDIO_CHECK(m_ChannelGroup_FMODMaster->addDSP(m_MasterDSP, nullptr));

    if (!CheckResult(m_FMODSystem->createChannelGroup("FX_IgnoreVol", &m_ChannelGroup_FX_IgnoreVolume),
                     kChannelGroupPrefix) ||
        !CheckResult(m_FMODSystem->createChannelGroup("FX_UseVol", &m_ChannelGroup_FX_UseVolume),
                     kChannelGroupPrefix) ||
        !CheckResult(m_FMODSystem->createChannelGroup("NoFX_IgnoreVol", &m_ChannelGroup_NoFX_IgnoreVolume),
                     kChannelGroupPrefix) ||
        !CheckResult(m_FMODSystem->createChannelGroup("NoFX_UseVol", &m_ChannelGroup_NoFX_UseVolume),
                     kChannelGroupPrefix))
        return false;
    // Builds two chains below the master: FX_IgnoreVol holding FX_UseVol, and NoFX_IgnoreVol
    // holding NoFX_UseVol. An effect put on FX_IgnoreVol therefore also processes what plays in
    // FX_UseVol but not the NoFX chain, and a volume set on a UseVol group leaves its parent
    // alone.
    if (!CheckResult(m_ChannelGroup_FMODMaster->addGroup(m_ChannelGroup_FX_IgnoreVolume), kChannelGroupPrefix) ||
        !CheckResult(m_ChannelGroup_FX_IgnoreVolume->addGroup(m_ChannelGroup_FX_UseVolume), kChannelGroupPrefix) ||
        !CheckResult(m_ChannelGroup_FMODMaster->addGroup(m_ChannelGroup_NoFX_IgnoreVolume), kChannelGroupPrefix) ||
        !CheckResult(m_ChannelGroup_NoFX_IgnoreVolume->addGroup(m_ChannelGroup_NoFX_UseVolume), kChannelGroupPrefix))
        return false;

    RerouteSfxReverb();

    // Recorded only once the steps above have succeeded. After a start that stopped earlier,
    // m_Applied still holds the previous configuration.
    m_Applied = SettingsConfiguration();
    m_SoundManager = VIREL_NEW(SoundManager, kMemAudio)(m_FMODSystem);
    return true;
}

// The kit takes speaker mode, buffer size, software format and voice count only while the system
// is not initialized, so they are set before init, and a running system must be closed before this
// is called. A false result makes StartSystem give up on audio.
bool AudioManager::ConfigureOutput()
{
    CheckConsistency();

    int driverCount = 0;
    const FMOD_RESULT countResult = m_FMODSystem->getNumDrivers(&driverCount);
    if (!CheckResult(countResult, "FMOD failed to get number of drivers ... ") || driverCount == 0)
    {
        if (!CheckResult(m_FMODSystem->setOutput(FMOD_OUTPUTTYPE_NOSOUND),
                         "FMOD failed to initialize nosound device ... "))
            return false;
        // The no-sound output normally offers its one driver; without any, the driver's speaker
        // mode keeps its default.
        driverCount = 0;
        m_FMODSystem->getNumDrivers(&driverCount);
    }

    if (driverCount > 0)
    {
        int driver = 0;
        FMOD_CAPS caps = 0;
        int driverRate = 0;
        FMOD_SPEAKERMODE driverMode = FMOD_SPEAKERMODE_STEREO;
        if (!CheckResult(m_FMODSystem->getDriver(&driver), kDriverCapsPrefix))
            return false;
        // A driver chosen before a device went away is gone from the list: a restart after that
        // opens the default device instead of failing for the rest of the run.
        if (driver < 0 || driver >= driverCount)
        {
            driver = 0;
            std::memset(m_SelectedDevice, 0, sizeof(m_SelectedDevice));
            if (!CheckResult(m_FMODSystem->setDriver(driver), kDriverCapsPrefix))
                return false;
        }
        if (!CheckResult(m_FMODSystem->getDriverCaps(driver, &caps, &driverRate, &driverMode), kDriverCapsPrefix))
            return false;
        m_DriverSpeakerMode = static_cast<int32_t>(driverMode);
    }

    int32_t speakerMode = m_DefaultSpeakerMode;
    // The modes are compared as numbers and the smaller one is used: a setting of 6 on a driver
    // that reports 2 becomes 2. Matrix stereo is exempt and passes unchanged. The result stays in
    // a local variable, so the stored setting survives and can take effect on a better device
    // later.
    if (speakerMode != kSpeakerModeMatrixStereo && m_DriverSpeakerMode < speakerMode)
        speakerMode = m_DriverSpeakerMode;

    FMOD_IPHONE_EXTRADRIVERDATA session = MakeSessionData();

    FMOD_RESULT result = m_FMODSystem->setSpeakerMode(static_cast<FMOD_SPEAKERMODE>(speakerMode));
    if (result != FMOD_OK)
    {
        WarningString("FMOD could not set speaker mode to the one specified in the project settings. Falling back to "
                      "stereo.");
        result = m_FMODSystem->setSpeakerMode(FMOD_SPEAKERMODE_STEREO);
    }
    if (!CheckResult(result, "FMOD failed to set speaker mode ... "))
        return false;

    unsigned int currentLength = 0;
    int bufferCount = 0;
    if (!CheckResult(m_FMODSystem->getDSPBufferSize(&currentLength, &bufferCount),
                     "FMOD failed to get number of DSP buffers"))
        return false;
    // Remembered the first time only, because after setDSPBufferSize the kit reports the length
    // that was set. With a first length of 1024, changing the setting to 256 and then back to 0
    // gives 1024 again instead of staying at 256.
    if (m_DefaultDSPBufferLength == 0)
        m_DefaultDSPBufferLength = currentLength;
    const unsigned int length =
        m_DSPBufferSize != 0 ? static_cast<unsigned int>(m_DSPBufferSize) : m_DefaultDSPBufferLength;
    if (!CheckResult(m_FMODSystem->setDSPBufferSize(length, bufferCount), "FMOD failed to set DSP Buffer size ... "))
        return false;

    SoftwareFormat current;
    if (!CheckResult(ReadSoftwareFormat(m_FMODSystem, current), kDriverCapsPrefix))
        return false;
    const int rate = m_SampleRate != 0 ? m_SampleRate : current.rate;
    // If the kit rejects the wanted rate as an invalid parameter, the rate it reported is used
    // instead. Other failures are not retried and end the configuration.
    result = m_FMODSystem->setSoftwareFormat(rate, current.format, 0, 8, current.resampler);
    if (result == FMOD_ERR_INVALID_PARAM)
        result = m_FMODSystem->setSoftwareFormat(current.rate, current.format, 0, 8, current.resampler);
    if (!CheckResult(result, kDriverCapsPrefix))
        return false;

    if (!CheckResult(m_FMODSystem->setSoftwareChannels(m_RealVoiceCount),
                     "FMOD failed to set software channel count ... "))
        return false;

    // If the device does not open, the same init is tried on the no-sound output and only that
    // second result counts. The engine then gets a running but silent system, and the function
    // fails only if this is refused too.
    result = m_FMODSystem->init(m_VirtualVoiceCount, FMOD_INIT_NORMAL, &session);
    if (result != FMOD_OK)
    {
        ErrorString("FMOD failed to initialize the output device, attempting to initialize the null output.");
        m_FMODSystem->setOutput(FMOD_OUTPUTTYPE_NOSOUND);
        result = m_FMODSystem->init(m_VirtualVoiceCount, FMOD_INIT_NORMAL, &session);
    }
    return CheckResult(result, kInitializePrefix);
}

// Moves the kit's reverb unit from beside the master group to a place inside its tree. It needs
// the groups already attached, as it finds its target by walking the DSP network. A missing unit
// ends the walk with the network left as it is.
void AudioManager::RerouteSfxReverb()
{
    // Runs first so that the group connections just made are in the network before it is walked.
    AUDIO_CHECK(m_FMODSystem->update());
    FMOD::DSP* dspMaster = nullptr;
    if (!AUDIO_CHECK(m_ChannelGroup_FMODMaster->getDSPHead(&dspMaster)) || dspMaster == nullptr)
        return;
    FMOD::DSP* dspMasterParent = nullptr;
    if (!AUDIO_CHECK(dspMaster->getOutput(0, &dspMasterParent, NULL)) || dspMasterParent == nullptr)
        return;
    FMOD::DSP* dspTarget = nullptr;
    if (!AUDIO_CHECK(dspMaster->getInput(0, &dspTarget, NULL)) || dspTarget == nullptr)
        return;
    // Uses the unit found above as the start and overwrites it with that unit's first input, so
    // the target lies two steps below the master group's head.
    if (!AUDIO_CHECK(dspTarget->getInput(0, &dspTarget, NULL)) || dspTarget == nullptr)
        return;
    int numInputs = 0;
    if (!AUDIO_CHECK(dspMasterParent->getNumInputs(&numInputs)))
        return;
    for (int n = 0; n < numInputs; ++n)
    {
        FMOD::DSP* dspToBeRerouted = nullptr;
        if (!AUDIO_CHECK(dspMasterParent->getInput(n, &dspToBeRerouted, NULL)) || dspToBeRerouted == nullptr)
            return;
        char namebuf[32] = {};
        // A unit whose name cannot be read is skipped and the search goes on, unlike a failed
        // getInput, which ends it.
        if (!AUDIO_CHECK(dspToBeRerouted->getInfo(namebuf, NULL, NULL, NULL, NULL)))
            continue;
        if (std::strcmp(namebuf, "SFX Reverb") != 0)
            continue;
        // The two flags leave the inputs connected and cut only the outputs, so whatever feeds the
        // reverb still does once it is attached to the target.
        AUDIO_CHECK(dspToBeRerouted->disconnectAll(false, true));
        AUDIO_CHECK(dspTarget->addInput(dspToBeRerouted, NULL));
    }
}

// Takes down what was built on the system and closes it, but keeps the system object, so
// StartSystem can configure it again. ReleaseSystem is the step that frees it.
void AudioManager::ShutdownSystem()
{
    if (m_FMODSystem == nullptr)
        return;
    // The script filters' units die with the system; their bypass states are kept for the next.
    AudioCustomFilter::ReleaseAllDSPs();
    // The sources' groups and channels go before the output groups they hang below.
    dynamic_array<Object*> sources(kMemTempAlloc);
    Object::CollectObjectsOfType(AudioSource::GetTypeStatic(), sources, false);
    for (Object* source : sources)
        static_cast<AudioSource*>(source)->ReleaseChannelGroups();
    ReleaseGroup(m_ChannelGroup_FX_IgnoreVolume);
    ReleaseGroup(m_ChannelGroup_NoFX_IgnoreVolume);
    ReleaseGroup(m_ChannelGroup_FX_UseVolume);
    ReleaseGroup(m_ChannelGroup_NoFX_UseVolume);
    if (m_MasterDSP != nullptr)
        AUDIO_CHECK(m_MasterDSP->release());
    m_MasterDSP = nullptr;
    // The master group belongs to the kit, so the pointer is only dropped; StartSystem asks for it
    // again.
    m_ChannelGroup_FMODMaster = nullptr;
    VIREL_DELETE(m_SoundManager, kMemAudio);
    m_SoundManager = nullptr;
    AUDIO_CHECK(m_FMODSystem->close());
}

// Restarts a system that exists and does nothing without one. Playback does not carry over:
// sources lose their channels in the shutdown and are then awakened again to rebuild their groups.
void AudioManager::ReloadSystem()
{
    if (m_FMODSystem == nullptr)
        return;
    ShutdownSystem();
    StartSystem();
    // The filters get their new DSPs before the listeners attach them to the new FX_IgnoreVol
    // chain. The sources come last, when the output groups they hang below exist again.
    AudioCustomFilter::RecreateAllDSPs();
    AttachAudioListenerFilters();
    // The sources make their groups again from their settings.
    dynamic_array<Object*> sources(kMemTempAlloc);
    Object::CollectObjectsOfType(AudioSource::GetTypeStatic(), sources, false);
    for (Object* source : sources)
        source->AwakeFromLoad(kDefaultAwakeFromLoad);
    // Delivered at once rather than in the next frame. A device change raised earlier and not yet
    // delivered goes out in the same call, with its flag.
    m_ConfigurationChanged = true;
    DeliverConfigurationChanged();
}

void AudioManager::RaiseConfigurationChanged(bool deviceChanged)
{
    m_ConfigurationChanged = true;
    // Several changes before a delivery merge into one, and a single device change among them is
    // enough for the scripts to be told that the device changed.
    m_DeviceChanged = m_DeviceChanged || deviceChanged;
}

void AudioManager::DeliverConfigurationChanged()
{
    if (!m_ConfigurationChanged)
        return;
    const bool deviceChanged = m_DeviceChanged;
    // Both flags are copied and cleared before the callbacks run. A callback may raise a new
    // change, and clearing afterwards would lose it.
    m_ConfigurationChanged = false;
    m_DeviceChanged = false;
    // Counts nested deliveries, which arise when a handler restarts the system. Depths 0 and 1
    // call the handlers; a third delivery inside those sees depth 2, logs the error and calls
    // nobody, which ends the recursion.
    const int32_t depth = m_ConfigurationRecursion++;
    if (depth < 2)
    {
        GetGlobalCallbackTable().audioManagerUpdate.Invoke();
        if (ScriptAudioModuleLoaded())
            AudioProxy::InvokeOnAudioConfigurationChanged(deviceChanged);
    }
    else
        ErrorString("It appears that OnAudioConfigurationChanged is being called recursively and therefore the calls "
                    "have been aborted after two recursions. Use the deviceWasChanged argument to only call "
                    "AudioSettings.SetConfiguration in response to device changes.");
    --m_ConfigurationRecursion;
}

void AudioManager::UpdateFrame()
{
    if (m_FMODSystem == nullptr)
        return;
    // Comes before the source updates, so a source whose start is handled now is already in the
    // playing list and gets its Update in the same frame.
    StartScheduledSources();
    UpdateAudioListeners();
    ForEachPlayingSource([](AudioSource& source) { source.Update(); });
    PluginSharedTiming& timing = GetPluginSharedTiming();
    StoreTimingField(timing.sampleRate, static_cast<uint32_t>(GetOutputSampleRate()));
    // Only the two bits handled here change; the other status bits are read and written back. The
    // pause bit is cleared explicitly, as it would otherwise remain set after the player resumes.
    uint32_t status = LoadTimingField(timing.status) | PluginSharedTiming::kAudioUpdated;
    if (GetPlayerPauseState() != 0)
        status |= PluginSharedTiming::kPlayerPaused;
    else
        status &= ~uint32_t(PluginSharedTiming::kPlayerPaused);
    StoreTimingField(timing.status, status);
    AUDIO_CHECK(m_FMODSystem->update());
    // The request comes from OnDeviceListChanged, which the kit calls from inside its own update.
    // Restarting here, after update has returned, avoids closing the system in the middle of that
    // call.
    if (m_ResetRequested)
    {
        m_ResetRequested = false;
        ReloadSystem();
    }
    // Catches changes raised without a restart, such as a switch to another device. After a
    // ReloadSystem the change has already been delivered and this normally returns at once.
    DeliverConfigurationChanged();
    if (ScriptAudioModuleLoaded())
        AudioProxy::InvokeOnAudioManagerUpdate();
}

// Keeps the frame's order of listeners before sources. Starting scheduled sources and updating the
// kit are left to UpdateFrame.
void AudioManager::FixedUpdate()
{
    if (m_FMODSystem == nullptr)
        return;
    FixedUpdateAudioListeners();
    ForEachPlayingSource([](AudioSource& source) { source.FixedUpdate(); });
}

template <typename Call> void AudioManager::ForEachPlayingSource(Call call)
{
    for (BehaviourListLink* link = m_PlayingSources.next; link != &m_PlayingSources;)
    {
        // The next link is read before the call, so the call may take its own source out of the
        // list. It must not remove the source that follows, since the saved link would then lead
        // out of the list.
        BehaviourListLink* next = link->next;
        call(*static_cast<AudioSource*>(static_cast<BehaviourListNode*>(link)->owner));
        link = next;
    }
}

void AudioManager::StartScheduledSources()
{
    // Read once for the whole pass, so sources scheduled with the same delay and handled in the
    // same frame get the same start tick.
    const uint64_t clock = GetDSPClock();
    for (BehaviourListLink* link = m_ScheduledSources.next; link != &m_ScheduledSources;)
    {
        BehaviourListLink* next = link->next;
        AudioSource& source = *static_cast<AudioSource*>(static_cast<BehaviourListNode*>(link)->owner);
        static_cast<BehaviourListNode*>(link)->RemoveFromList();
        const double startTime = source.GetScheduledStartTime();
        // A start time of 0 means no delay: the source goes straight to the playing list.
        // Otherwise the tick is split into its upper and lower 32 bits for the kit, and a source
        // without a channel instance just skips the delay.
        if (startTime != 0.0)
        {
            const uint64_t tick = ScheduledStartTick(startTime, clock);
            if (SoundChannelInstance* channel = source.GetMainChannel().GetInstance())
                AUDIO_CHECK(channel->setDelay(FMOD_DELAYTYPE_DSPCLOCK_START, static_cast<uint32_t>(tick >> 32),
                                              static_cast<uint32_t>(tick)));
            source.SetScheduledStart(true);
        }
        LinkAtTail(m_PlayingSources, source.GetPlayingNode());
        // Comes after the delay is set, so a channel that is let go here already knows its start
        // tick.
        source.UpdatePauseState();
        link = next;
    }
}

void AudioManager::AddPlayingSource(AudioSource& source)
{
    LinkAtTail(m_PlayingSources, source.GetPlayingNode());
}

// The source waits here until the next UpdateFrame. Scheduling it again replaces the start time
// and moves it to the tail. The sign of the time matters, as ScheduledStartTick shows.
void AudioManager::ScheduleSource(AudioSource& source, double startTime)
{
    source.GetScheduledNode().RemoveFromList();
    source.SetScheduledStartTime(startTime);
    LinkAtTail(m_ScheduledSources, source.GetScheduledNode());
}

// A source has one node per list, so it can be in both, in one or in neither; all of these cases
// end with it in no list.
void AudioManager::RemoveSource(AudioSource& source)
{
    source.GetPlayingNode().RemoveFromList();
    source.GetScheduledNode().RemoveFromList();
}

bool AudioManager::IsSourceScheduled(const AudioSource& source) const
{
    return const_cast<AudioSource&>(source).GetScheduledNode().IsInList();
}

bool AudioManager::IsSourcePlaying(const AudioSource& source) const
{
    return const_cast<AudioSource&>(source).GetPlayingNode().IsInList();
}

bool AudioManager::IsSourcePaused(bool ignoresListenerPause) const
{
    // The player's pause holds for all sources, while the listener's pause spares those that
    // ignore it.
    return m_PlayerPaused || (m_ListenerPaused && !ignoresListenerPause);
}

AudioListener* AudioManager::GetCurrentListener() const
{
    return GetActiveAudioListener();
}

namespace
{
// Adds up the clock ticks spent paused. A start of 0 means that no pause is open, so a pause
// beginning at clock 0 is stored as 1. Paused at 1000 and resumed at 5000 adds 4000; a clock that
// has fallen behind the start adds nothing. Calls that do not change the paused state do nothing.
void UpdatePauseSpan(bool paused, uint64_t clock, uint64_t& pauseStart, uint64_t& pausedTicks)
{
    if (paused && pauseStart == 0)
        pauseStart = clock != 0 ? clock : 1;
    else if (!paused && pauseStart != 0)
    {
        pausedTicks += clock > pauseStart ? clock - pauseStart : 0;
        pauseStart = 0;
    }
}
} // namespace

void AudioManager::SetListenerPause(bool pause)
{
    if (pause == m_ListenerPaused)
        return;
    m_ListenerPaused = pause;
    if (m_FMODSystem == nullptr)
        return;
    // Both pauses feed one span, so overlapping time counts once: listener paused at 1000, player
    // at 2000, listener resumed at 3000 and player at 6000 adds 5000 ticks. Without a system only
    // the flag changes.
    UpdatePauseSpan(m_ListenerPaused || m_PlayerPaused, GetDSPClock(), m_PauseStartTick, m_PausedTicks);
    ForEachPlayingSource([](AudioSource& source) { source.UpdatePauseState(); });
}

void AudioManager::SetPlayerPause(bool pause)
{
    if (pause == m_PlayerPaused)
        return;
    m_PlayerPaused = pause;
    if (m_FMODSystem == nullptr)
        return;
    UpdatePauseSpan(m_ListenerPaused || m_PlayerPaused, GetDSPClock(), m_PauseStartTick, m_PausedTicks);
    // Only listed playing sources are told. A scheduled source gets its pause state when
    // StartScheduledSources moves it over.
    ForEachPlayingSource([](AudioSource& source) { source.UpdatePauseState(); });
}

// A positive time is a point on a timeline that stands still during pauses, so the paused ticks
// are added: 2.0 at 48000 Hz with 4800 paused ticks gives 100800. A negative time is a delay from
// the given clock: -0.5 at clock 96000 gives 120000. Fractions of a tick are cut off.
uint64_t AudioManager::ScheduledStartTick(double startTime, uint64_t dspClock) const
{
    if (startTime == 0.0)
        return 0;
    const double rate = static_cast<double>(GetOutputSampleRate());
    if (startTime > 0.0)
        return static_cast<uint64_t>(startTime * rate) + m_PausedTicks;
    return static_cast<uint64_t>(-startTime * rate) + dspClock;
}

// Joins the kit's two 32-bit halves. Without a system the answer is 0, which UpdatePauseSpan and
// ScheduledStartTick accept as an ordinary clock value.
uint64_t AudioManager::GetDSPClock() const
{
    if (m_FMODSystem == nullptr)
        return 0;
    unsigned int high = 0;
    unsigned int low = 0;
    AUDIO_CHECK(m_FMODSystem->getDSPClock(&high, &low));
    return (static_cast<uint64_t>(high) << 32) | low;
}

// Asks the kit rather than m_SampleRate, because that setting may be 0 or may have been replaced
// in ConfigureOutput when the kit refused it.
int AudioManager::GetOutputSampleRate() const
{
    if (m_FMODSystem == nullptr)
        return 0;
    SoftwareFormat format;
    AUDIO_CHECK(ReadSoftwareFormat(m_FMODSystem, format));
    return format.rate;
}

int AudioManager::GetDSPBufferLength() const
{
    if (m_FMODSystem == nullptr)
        return 0;
    unsigned int blockSize = 0;
    AUDIO_CHECK(m_FMODSystem->getDSPBufferSize(&blockSize, NULL));
    return static_cast<int>(blockSize);
}

int AudioManager::GetNumOutputDrivers() const
{
    if (m_FMODSystem == nullptr)
        return 0;
    int numDrivers = 0;
    AUDIO_CHECK(m_FMODSystem->getNumDrivers(&numDrivers));
    return numDrivers;
}

int AudioManager::GetOutputChannelCount() const
{
    // Indexed by speaker mode minus one, so mode 4 gives 5 channels and mode 6 gives 8. Mode 7,
    // which the clamping lets through, lies outside the table and gives 2, as does a missing
    // system.
    static const int kChannels[] = {1, 2, 4, 5, 6, 8};
    const int32_t mode = m_Applied.speakerMode;
    if (m_FMODSystem == nullptr || mode < 1 || mode > 6)
        return 2;
    return kChannels[mode - 1];
}

// Expects 16 readable bytes, or null for the default driver. It returns true without touching the
// kit when the current driver already has this identifier, and false when no driver has it.
bool AudioManager::SelectOutputDevice(const uint8_t* identifier)
{
    if (m_FMODSystem == nullptr)
        return false;
    static const uint8_t kZero[16] = {};
    if (identifier == nullptr || std::memcmp(identifier, kZero, sizeof(kZero)) == 0)
    {
        std::memset(m_SelectedDevice, 0, sizeof(m_SelectedDevice));
        return m_FMODSystem->setDriver(0) == FMOD_OK;
    }
    int driverCount = 0;
    int current = 0;
    if (m_FMODSystem->getNumDrivers(&driverCount) != FMOD_OK || m_FMODSystem->getDriver(&current) != FMOD_OK)
        return false;
    FMOD_GUID guid;
    if (m_FMODSystem->getDriverInfo(current, nullptr, 0, &guid) == FMOD_OK &&
        std::memcmp(&guid, identifier, sizeof(guid)) == 0)
        return true;
    for (int driver = 0; driver < driverCount; ++driver)
    {
        if (m_FMODSystem->getDriverInfo(driver, nullptr, 0, &guid) != FMOD_OK ||
            std::memcmp(&guid, identifier, sizeof(guid)) != 0)
            continue;
        const FMOD_RESULT result = m_FMODSystem->setDriver(driver);
        if (result == FMOD_OK)
        {
            // Reached only for a real switch to a driver found by its identifier. The identifier
            // is stored only now, so m_SelectedDevice does not name a device the kit refused.
            RaiseConfigurationChanged(true);
            std::memcpy(m_SelectedDevice, identifier, sizeof(m_SelectedDevice));
            return true;
        }
        // When the new driver's output cannot be initialized, the previous driver is put back. The
        // call still returns false, so the caller knows that the wanted device is not in use.
        if (result == FMOD_ERR_OUTPUT_INIT)
            m_FMODSystem->setDriver(current);
        return false;
    }
    return false;
}

// Only stores the request, 16 bytes copied from the caller or zeros for null; the kit is not
// touched here.
void AudioManager::SetRequestedOutputDevice(const uint8_t* identifier)
{
    if (identifier == nullptr)
        std::memset(m_RequestedDevice, 0, sizeof(m_RequestedDevice));
    else
        std::memcpy(m_RequestedDevice, identifier, sizeof(m_RequestedDevice));
}

void AudioManager::OnDeviceListChanged()
{
    uint8_t current[16];
    // Works on a copy because SelectOutputDevice writes m_SelectedDevice and copies the identifier
    // into it, and source and target of a memcpy must not overlap.
    std::memcpy(current, m_SelectedDevice, sizeof(current));
    if (SelectOutputDevice(current))
        return;
    WarningStringMsg("Default audio device was changed, but the audio system failed to initialize it (%s). "
                     "Attempting to reset sound system.",
                     GetAudioResultText(FMOD_OK));
    m_ResetRequested = true;
}

// Brings the list in line with the native plugins loaded now: entries are marked, matched by name
// or added, and those left unmarked are destroyed. The returned pointer leads into m_Plugins, so
// it holds only until the list changes, which a later call may cause.
AudioPluginEntry** AudioManager::GetAudioPlugins(int32_t& count)
{
    count = 0;
    if (m_DisableAudio)
        return nullptr;
    if (m_Plugins.capacity() < kPluginListCapacity)
        m_Plugins.reserve(kPluginListCapacity);
    // Built-in entries start out as seen because no native plugin reports them; otherwise the
    // sweep below would destroy them.
    for (AudioPluginEntry* entry : m_Plugins)
        entry->m_Seen = entry->GetBuiltinType() != 0;

    const unsigned pluginCount = GetNativePluginCount();
    for (unsigned plugin = 0; plugin < pluginCount; ++plugin)
    {
        AudioEffectDefinition** definitions = nullptr;
        const int32_t definitionCount = GetNativePluginAudioEffectDefinitions(plugin, &definitions);
        if (definitions == nullptr)
            continue;
        for (int32_t i = 0; i < definitionCount; ++i)
        {
            const AudioEffectDefinition* definition = definitions[i];
            if (definition == nullptr)
                continue;
            AudioPluginEntry* match = nullptr;
            for (AudioPluginEntry* entry : m_Plugins)
            {
                // Matching by name keeps the existing entry, and so the pointers to it, from one
                // call to the next. Two definitions with the same name share one entry. The
                // comparison is limited to the size of the name array.
                if (entry->GetWrapper() != nullptr &&
                    std::strncmp(entry->GetName(), definition->name, sizeof(definition->name)) == 0)
                {
                    match = entry;
                    break;
                }
            }
            if (match == nullptr)
            {
                AudioPluginWrapper* wrapper = AudioPluginWrapper::Create(*definition);
                if (wrapper == nullptr)
                    continue;
                match = AudioPluginEntry::Create(wrapper);
                m_Plugins.push_back(match);
            }
            match->m_Seen = true;
        }
    }

    for (size_t i = 0; i < m_Plugins.size();)
    {
        if (m_Plugins[i]->m_Seen)
        {
            ++i;
            continue;
        }
        // The last entry fills the gap and i stays where it is, so the moved entry is tested next.
        // The order of the list is not kept.
        AudioPluginEntry::Destroy(m_Plugins[i]);
        m_Plugins[i] = m_Plugins.back();
        m_Plugins.pop_back();
    }
    count = static_cast<int32_t>(m_Plugins.size());
    return count != 0 ? m_Plugins.data() : nullptr;
}

// One shared bit is enough: flags 5 match a mask of 4, and a mask of 0 finds nothing. The result
// is allocated under the temporary label, so it is meant for use at once.
dynamic_array<AudioPluginEntry*> AudioManager::GetAudioPluginsWithFlags(uint64_t mask)
{
    dynamic_array<AudioPluginEntry*> found(kMemTempAlloc);
    int32_t count = 0;
    AudioPluginEntry** entries = GetAudioPlugins(count);
    for (int32_t i = 0; i < count; ++i)
    {
        if ((entries[i]->GetFlags() & mask) != 0)
            found.push_back(entries[i]);
    }
    return found;
}

// Both name and flag must match, so a plugin with the right name but of another kind is passed
// over. An empty name returns before the plugins are scanned.
AudioPluginEntry* AudioManager::FindPluginWithFlag(const core::string& name, uint64_t flag)
{
    if (name.empty())
        return nullptr;
    int32_t count = 0;
    AudioPluginEntry** entries = GetAudioPlugins(count);
    for (int32_t i = 0; i < count; ++i)
    {
        if ((entries[i]->GetFlags() & flag) != 0 && name == entries[i]->GetName())
            return entries[i];
    }
    return nullptr;
}

AudioPluginEntry* AudioManager::FindSpatializerPlugin()
{
    return FindPluginWithFlag(m_SpatializerPlugin, AudioEffectDefinition::kSpatializer);
}

AudioPluginEntry* AudioManager::FindAmbisonicDecoderPlugin()
{
    return FindPluginWithFlag(m_AmbisonicDecoderPlugin, AudioEffectDefinition::kAmbisonicDecoder);
}

namespace
{
// Shared by the spatializer and the ambisonic decoder, which differ only in the setting, the
// cached name and the finder passed in. A setting found before is returned without a new scan. A
// miss is not cached, so the search runs again on the next call.
core::string FoundPluginName(const core::string& setting, core::string& cached,
                             AudioPluginEntry* (AudioManager::*find)(), AudioManager& manager)
{
    if (!setting.empty() && setting == cached)
        return setting;
    AudioPluginEntry* entry = (manager.*find)();
    if (entry == nullptr)
        return core::string(kMemString);
    cached = setting;
    return core::string(entry->GetName(), kMemString);
}
} // namespace

core::string AudioManager::GetSpatializerPluginName()
{
    return FoundPluginName(m_SpatializerPlugin, m_FoundSpatializerName, &AudioManager::FindSpatializerPlugin, *this);
}

core::string AudioManager::GetAmbisonicDecoderPluginName()
{
    return FoundPluginName(m_AmbisonicDecoderPlugin, m_FoundAmbisonicDecoderName,
                           &AudioManager::FindAmbisonicDecoderPlugin, *this);
}

void AudioManager::ReleasePlugins()
{
    for (AudioPluginEntry* entry : m_Plugins)
        AudioPluginEntry::Destroy(entry);
    m_Plugins.clear();
    m_Plugins.release_storage();
    // The master DSP's entry is kept outside m_Plugins, so the loop above does not reach it. With
    // the pointer cleared, a later StartSystem would make a new one.
    AudioPluginEntry::Destroy(m_MasterDSPEntry);
    m_MasterDSPEntry = nullptr;
}

// Looks the manager up in the table on each call. SystemCallback tests the answer for null before
// using it.
AudioManager* GetAudioManager()
{
    return GetManagerFromTableAs<AudioManager>(ManagerContext::kAudioManager);
}

void RegisterAudioManagerClasses(TypeRegistry& registry)
{
    AudioManager::RegisterClassType(registry);
}
