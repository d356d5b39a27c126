/*
 * Implements the counted weak handle to a voice and the voice itself, which exists before, during
 * and without a kit channel. Setters write the parameter buffer first and then ask Store whether a
 * kit channel can be called now or the value must wait as a pending bit. SetFMODChannel connects
 * the kit channel and replays the waiting values, after which setters go straight through and
 * Update retries a refused position. The voice ends through Stop or the kit's end callback, both
 * of which reach Destroy and so the destructor, which empties the weak data that all handles
 * share.
 */
#include "Modules/Audio/Public/sound/SoundChannel.h"

#include "Kits/FMOD/FMOD.h"
#include "Modules/Audio/Public/AudioClip.h"
#include "Modules/Audio/Public/AudioErrors.h"
#include "Modules/Audio/Public/AudioManager.h"
#include "Modules/Audio/Public/AudioPluginWrapper.h"
#include "Runtime/Core/Allocator/Allocation.h"

// Being a macro, it expands __PRETTY_FUNCTION__ inside the member that uses it, so the check is
// given that member's own signature.
#define CHANNEL_MAIN_THREAD() AUDIO_MAIN_THREAD_CHECK(__PRETTY_FUNCTION__)

namespace
{
// Needs low <= high. A NaN fails both comparisons and comes back unchanged; 1.5 held to 0..1 gives
// 1.
float Clamp(float value, float low, float high)
{
    return value < low ? low : (value > high ? high : value);
}

// The one plugin kind for which AttachPluginEffect creates an effect.
const uint32_t kPluginKindAmbisonicDecoder = 4;
} // namespace

// Takes a reference of its own, so the caller keeps whatever reference it had. Null makes an empty
// handle.
SoundChannel::SoundChannel(SharedData* data) : m_Data(data)
{
    if (m_Data != nullptr)
        m_Data->Retain();
}

SoundChannel::SoundChannel(const SoundChannel& other) : SoundChannel(other.m_Data) {}

// Retains the new data before releasing the old, and returns early when both handles share the
// same data, so self-assignment leaves the count alone.
SoundChannel& SoundChannel::operator=(const SoundChannel& other)
{
    SharedData* data = other.m_Data;
    if (data == m_Data)
        return *this;
    if (data != nullptr)
        data->Retain();
    if (m_Data != nullptr)
        m_Data->Release();
    m_Data = data;
    return *this;
}

SoundChannel::~SoundChannel()
{
    if (m_Data != nullptr)
        m_Data->Release();
}

// The handle does not own the instance: it counts only the weak data, so dropping every handle
// leaves the voice alive until Stop or the end callback destroys it.
SoundChannel SoundChannel::Create(const SoundHandle& sound, bool paused)
{
    SoundChannelInstance* instance = VIREL_NEW(SoundChannelInstance, kMemAudio)(sound, paused);
    return SoundChannel(instance->GetSharedData());
}

// Yields null for an empty handle or a voice that has ended, so test IsValid before using the
// arrow, and again after any call that may end the voice.
SoundChannelInstance* SoundChannel::operator->() const
{
    AUDIO_MAIN_THREAD_CHECK("SoundChannelInstance *SoundChannel::operator->() const");
    return GetInstance();
}

SoundChannelInstance* SoundChannel::GetInstance() const
{
    // Two cases give null: a handle that never had data, and data whose target the instance's
    // destructor has cleared.
    return m_Data != nullptr ? m_Data->GetTarget() : nullptr;
}

bool SoundChannel::IsNull() const
{
    return GetInstance() == nullptr;
}

// The base frequency of 1 only holds the place until SetFMODChannel reads the real one. The user
// data points back at this instance, which is how the end callback finds it. The weak data created
// here carries the instance's own reference, given up in the destructor.
SoundChannelInstance::SoundChannelInstance(const SoundHandle& sound, bool paused)
    : m_UserData{GetSoundUserDataTag_ChannelInstance(), this, GetSoundUserDataString_ChannelInstance()},
      m_FMODChannel(nullptr), m_Sound(sound), m_SoundNode(this), m_PendingNode(this), m_ManagerNode(this),
      m_FixedVolumeA(1.0f), m_FixedVolumeB(1.0f), m_SourceVolume(1.0f), m_OneShotVolume(1.0f), m_Pitch(1.0f),
      m_DopplerPitch(1.0f), m_BaseFrequency(1.0f), m_DistanceAttenuation(1.0f), m_SpatializeCounter(0),
      m_Paused(paused), m_PluginEffect(nullptr), m_PluginAttenuation(1.0f), m_OneShotFlags(0),
      m_WeakData(SharedData::Create(this, kMemAudio))
{
    // The sound's own manager is preferred and the global one is the fallback. With neither, the
    // instance is in no manager list. The sound and pending nodes start unlinked.
    SoundHandle::Instance* instance = sound.GetInstance();
    SoundManager* manager =
        instance != nullptr && instance->GetManager() != nullptr ? instance->GetManager() : GetSoundManager();
    if (manager != nullptr)
        manager->m_Channels.PushBack(m_ManagerNode);
}

// The order matters: the nodes leave their lists first, then the clip lets go of a stream, then
// the handles are cut off, and the sound is dropped at the end. If the sound were disposed while
// this instance was still linked, its clean-up could reach a half-destroyed voice.
SoundChannelInstance::~SoundChannelInstance()
{
    if (m_PluginEffect != nullptr)
        AUDIO_CHECK(m_PluginEffect->release());
    m_PluginEffect = nullptr;
    m_SoundNode.Unlink();
    m_PendingNode.Unlink();
    m_ManagerNode.Unlink();

    // A stream plays one channel per sound: once its channel is gone the clip lets go of it, so
    // that its next play opens the stream again from the start.
    if (SoundHandle::Instance* sound = m_Sound.GetInstance())
    {
        if ((sound->GetMode() & FMOD_CREATESTREAM) != 0 && sound->GetResource().m_Size != 0)
        {
            if (SampleClip* clip = sound->GetOwnerClip())
            {
                // The clip may have moved on to another sound in the meantime; only a clip still
                // holding this one gives up its handle.
                if (clip->GetSoundHandle().GetInstance() == sound)
                    clip->ReleaseSoundHandle();
            }
        }
    }

    // The target is cleared before the reference is released, because handles may keep the shared
    // data alive long after this and must then read null.
    m_WeakData->ClearTarget();
    m_WeakData->Release();
    m_WeakData = nullptr;
    // Last, since dropping the handle may dispose the sound.
    m_Sound.Release();
}

// Frees with the label Create allocated with, so an instance must come from the heap under
// kMemAudio. No member may be touched after this call.
void SoundChannelInstance::Destroy()
{
    VIREL_DELETE(this, kMemAudio);
}

// Each setter writes its value to the buffer before calling this. Without a kit channel the bits
// are marked along with kAnyPending, which Apply tests first, and the setter returns FMOD_OK.
bool SoundChannelInstance::Store(uint32_t bits)
{
    if (m_FMODChannel == nullptr)
    {
        m_Parameters.pending |= bits | ParameterBuffer::kAnyPending;
        return false;
    }
    // The caller is about to send a newer value, so an older wait is dropped. If position 1000 was
    // refused and 5000 is then set, the bit is cleared here and returns only if 5000 is refused as
    // well.
    m_Parameters.pending &= ~bits;
    return true;
}

// A null pointer means "leave as is": that vector keeps its buffered value and its bit is not
// marked. With a kit channel the null is passed on to the kit.
FMOD_RESULT SoundChannelInstance::set3DAttributes(const FMOD_VECTOR* position, const FMOD_VECTOR* velocity)
{
    CHANNEL_MAIN_THREAD();
    uint32_t bits = 0;
    if (position != nullptr)
    {
        m_Parameters.position = *position;
        bits |= ParameterBuffer::kPosition;
    }
    if (velocity != nullptr)
    {
        m_Parameters.velocity = *velocity;
        bits |= ParameterBuffer::kVelocity;
    }
    if (!Store(bits))
        return FMOD_OK;
    const FMOD_VECTOR* pos = position;
    const FMOD_VECTOR* vel = velocity;
    const FMOD_RESULT result = m_FMODChannel->set3DAttributes(pos, vel);
    CheckAudioCall(result, __FILE__, __LINE__, "m_FMODChannel->set3DAttributes(pos, vel)");
    return result;
}

FMOD_RESULT SoundChannelInstance::set3DMinMaxDistance(float minDistance, float maxDistance)
{
    CHANNEL_MAIN_THREAD();
    m_Parameters.minDistance = minDistance;
    m_Parameters.maxDistance = maxDistance;
    if (!Store(ParameterBuffer::kMinDistance | ParameterBuffer::kMaxDistance))
        return FMOD_OK;
    // The minimum is raised to 0 first and the maximum then to at least that minimum: (5, 2) is
    // sent as (5, 5) and (-1, -3) as (0, 0). The buffer keeps the numbers as given.
    const float minDist = minDistance < 0.0f ? 0.0f : minDistance;
    const float maxDist = maxDistance < minDist ? minDist : maxDistance;
    const FMOD_RESULT result = m_FMODChannel->set3DMinMaxDistance(minDist, maxDist);
    CheckAudioCall(result, __FILE__, __LINE__, "m_FMODChannel->set3DMinMaxDistance(minDist, maxDist)");
    return result;
}

FMOD_RESULT SoundChannelInstance::set3DPanLevel(float level)
{
    CHANNEL_MAIN_THREAD();
    m_Parameters.panLevel = level;
    if (!Store(ParameterBuffer::kPanLevel))
        return FMOD_OK;
    const float panlevel = Clamp(level, 0.0f, 1.0f);
    const FMOD_RESULT result = m_FMODChannel->set3DPanLevel(panlevel);
    CheckAudioCall(result, __FILE__, __LINE__, "m_FMODChannel->set3DPanLevel(panlevel)");
    return result;
}

FMOD_RESULT SoundChannelInstance::set3DSpread(float angle)
{
    CHANNEL_MAIN_THREAD();
    m_Parameters.spread = angle;
    if (!Store(ParameterBuffer::kSpread))
        return FMOD_OK;
    const float spread = Clamp(angle, 0.0f, 360.0f);
    const FMOD_RESULT result = m_FMODChannel->set3DSpread(spread);
    CheckAudioCall(result, __FILE__, __LINE__, "m_FMODChannel->set3DSpread(spread)");
    return result;
}

FMOD_RESULT SoundChannelInstance::setChannelGroup(FMOD::ChannelGroup* group)
{
    CHANNEL_MAIN_THREAD();
    // Only the pointer is kept, so a group set before the kit channel arrives must still exist
    // when Apply hands it over.
    m_Parameters.channelGroup = group;
    if (!Store(ParameterBuffer::kChannelGroup))
        return FMOD_OK;
    const FMOD_RESULT result = m_FMODChannel->setChannelGroup(group);
    CheckAudioCall(result, __FILE__, __LINE__, "m_FMODChannel->setChannelGroup(group)");
    return result;
}

FMOD_RESULT SoundChannelInstance::setDelay(FMOD_DELAYTYPE type, uint32_t high, uint32_t low)
{
    CHANNEL_MAIN_THREAD();
    // The type indexes arrays of four and shifts the pending bits, so the range check has to come
    // before both.
    if (type < 0 || type > 3)
        return FMOD_ERR_INVALID_PARAM;
    m_Parameters.delayHigh[type] = high;
    m_Parameters.delayLow[type] = low;
    // Each type has one bit in each of two groups of four: type 2 marks bits 14 and 18. Type 3
    // reaches bits 15 and 19, just below kPan at bit 20.
    if (!Store((ParameterBuffer::kDelayHigh << type) | (ParameterBuffer::kDelayLow << type)))
        return FMOD_OK;
    const FMOD_RESULT result = m_FMODChannel->setDelay(type, high, low);
    CheckAudioCall(result, __FILE__, __LINE__, "m_FMODChannel->setDelay(delaytype, delayhi, delaylo)");
    return result;
}

// Answers from the buffer with or without a kit channel, so it returns what setDelay was last
// given, or 0 if that type was never set.
FMOD_RESULT SoundChannelInstance::getDelay(FMOD_DELAYTYPE type, uint32_t* high, uint32_t* low)
{
    CHANNEL_MAIN_THREAD();
    if (type < 0 || type > 3)
        return FMOD_ERR_INVALID_PARAM;
    if (high != nullptr)
        *high = m_Parameters.delayHigh[type];
    if (low != nullptr)
        *low = m_Parameters.delayLow[type];
    return FMOD_OK;
}

FMOD_RESULT SoundChannelInstance::setMute(bool mute)
{
    CHANNEL_MAIN_THREAD();
    m_Parameters.mute = mute;
    if (!Store(ParameterBuffer::kMute))
        return FMOD_OK;
    const FMOD_RESULT result = m_FMODChannel->setMute(mute);
    CheckAudioCall(result, __FILE__, __LINE__, "m_FMODChannel->setMute(mute)");
    return result;
}

FMOD_RESULT SoundChannelInstance::setPan(float pan)
{
    CHANNEL_MAIN_THREAD();
    m_Parameters.pan = pan;
    if (!Store(ParameterBuffer::kPan))
        return FMOD_OK;
    const FMOD_RESULT result = m_FMODChannel->setPan(pan);
    CheckAudioCall(result, __FILE__, __LINE__, "m_FMODChannel->setPan(pan)");
    return result;
}

FMOD_RESULT SoundChannelInstance::setPriority(int32_t priority)
{
    CHANNEL_MAIN_THREAD();
    m_Parameters.priority = priority;
    if (!Store(ParameterBuffer::kPriority))
        return FMOD_OK;
    const FMOD_RESULT result = m_FMODChannel->setPriority(priority);
    CheckAudioCall(result, __FILE__, __LINE__, "m_FMODChannel->setPriority(priority)");
    return result;
}

FMOD_RESULT SoundChannelInstance::setReverbProperties(const FMOD_REVERB_CHANNELPROPERTIES* properties)
{
    CHANNEL_MAIN_THREAD();
    if (properties != nullptr)
        m_Parameters.reverbProperties = *properties;
    if (!Store(ParameterBuffer::kReverb))
        return FMOD_OK;
    const FMOD_RESULT result = m_FMODChannel->setReverbProperties(properties);
    CheckAudioCall(result, __FILE__, __LINE__, "m_FMODChannel->setReverbProperties(reverbproperties)");
    return result;
}

FMOD_RESULT SoundChannelInstance::getReverbProperties(FMOD_REVERB_CHANNELPROPERTIES* properties)
{
    CHANNEL_MAIN_THREAD();
    // Without a kit channel the buffered copy is the whole answer; with one, the kit is then asked
    // to fill the same structure.
    if (properties != nullptr)
        *properties = m_Parameters.reverbProperties;
    if (m_FMODChannel == nullptr)
        return FMOD_OK;
    const FMOD_RESULT result = m_FMODChannel->getReverbProperties(properties);
    CheckAudioCall(result, __FILE__, __LINE__, "m_FMODChannel->getReverbProperties(reverbproperties)");
    return result;
}

FMOD_RESULT SoundChannelInstance::SetPositionPCM(uint32_t position)
{
    CHANNEL_MAIN_THREAD();
    m_Parameters.positionPCM = position;
    if (!Store(ParameterBuffer::kPositionPCM))
        return FMOD_OK;
    // Store has just cleared the position bit, so a refusal must put it back or Update would have
    // nothing to retry.
    const FMOD_RESULT result = m_FMODChannel->setPosition(position, FMOD_TIMEUNIT_PCM);
    if (result == FMOD_ERR_NOTREADY)
    {
        // A stream not decoded that far yet: the frame update sends it again.
        m_Parameters.pending |= ParameterBuffer::kPositionPCM | ParameterBuffer::kAnyPending;
        return FMOD_OK;
    }
    CheckAudioCall(result, __FILE__, __LINE__, "result");
    return FMOD_OK;
}

FMOD_RESULT SoundChannelInstance::SetLoop(bool loop)
{
    CHANNEL_MAIN_THREAD();
    m_Parameters.loop = loop;
    if (!Store(ParameterBuffer::kLoop))
        return FMOD_OK;
    const FMOD_RESULT result = m_FMODChannel->setMode(loop ? FMOD_LOOP_NORMAL : FMOD_LOOP_OFF);
    CheckAudioCall(result, __FILE__, __LINE__, "m_FMODChannel->setMode(loop ? FMOD_LOOP_NORMAL : FMOD_LOOP_OFF)");
    return result;
}

// A voice still waiting for its kit channel answers false here; IsWaitingToStart tells it apart
// from a silent one. The pointer must not be null.
FMOD_RESULT SoundChannelInstance::isPlaying(bool* playing)
{
    CHANNEL_MAIN_THREAD();
    if (m_FMODChannel == nullptr)
    {
        *playing = false;
        return FMOD_OK;
    }
    const FMOD_RESULT result = m_FMODChannel->isPlaying(playing);
    CheckAudioCall(result, __FILE__, __LINE__, "m_FMODChannel->isPlaying(playing)");
    return result;
}

// Without a kit channel the voice counts as virtual, since nothing of it can be heard.
FMOD_RESULT SoundChannelInstance::isVirtual(bool* isVirtual)
{
    CHANNEL_MAIN_THREAD();
    if (m_FMODChannel == nullptr)
    {
        *isVirtual = true;
        return FMOD_OK;
    }
    const FMOD_RESULT result = m_FMODChannel->isVirtual(isVirtual);
    CheckAudioCall(result, __FILE__, __LINE__, "m_FMODChannel->isVirtual(isVirtual)");
    return result;
}

// Null only detaches: the instance lives on and its setters go back to buffering.
void SoundChannelInstance::SetFMODChannel(FMOD::Channel* fmodchannel)
{
    CHANNEL_MAIN_THREAD();
    m_FMODChannel = fmodchannel;
    if (fmodchannel == nullptr)
        return;
    // An effect attached before the kit channel existed could not be added then, so it joins the
    // channel here.
    if (m_PluginEffect != nullptr)
        fmodchannel->addDSP(m_PluginEffect, nullptr);
    AUDIO_CHECK(fmodchannel->setUserData(&m_UserData));
    AUDIO_CHECK(fmodchannel->setCallback(FMODChannelCallback));
    // Must be read before the buffered parameters are applied: UpdatePitch multiplies this value,
    // and a frequency already scaled by the pitch would be scaled again.
    AUDIO_CHECK(fmodchannel->getFrequency(&m_BaseFrequency));
    ApplyBufferedParameters();
}

// Pause state goes last, so a channel handed over paused starts to sound only once its parameters,
// volume and pitch are in place. These three are sent on every call, as they have no pending bits.
void SoundChannelInstance::ApplyBufferedParameters()
{
    CHANNEL_MAIN_THREAD();
    if (m_FMODChannel == nullptr)
        return;
    m_Parameters.Apply(m_FMODChannel);
    UpdateVolume();
    UpdatePitch();
    UpdatePauseState();
}

void SoundChannelInstance::ParameterBuffer::Apply(FMOD::Channel* channel)
{
    if ((pending & kAnyPending) == 0)
        return;
    // Only the summary bit goes now; the single bits are still needed by the tests below and are
    // cleared together at the end.
    pending &= ~kAnyPending;
    if (pending & kMute)
        AUDIO_CHECK(channel->setMute(mute));
    if (pending & kCallback)
        AUDIO_CHECK(channel->setCallback(callback));
    if (pending & kLoop)
        channel->setMode(loop ? FMOD_LOOP_NORMAL : FMOD_LOOP_OFF);
    const uint32_t position_pcm = positionPCM;
    if (pending & kPositionPCM)
        AUDIO_CHECK(channel->setPosition(position_pcm, FMOD_TIMEUNIT_PCM));
    FMOD::ChannelGroup* group = channelGroup;
    if (pending & kChannelGroup)
        AUDIO_CHECK(channel->setChannelGroup(group));
    if (pending & kPriority)
        AUDIO_CHECK(channel->setPriority(priority));
    FMOD_REVERB_CHANNELPROPERTIES reverbproperties = reverbProperties;
    if (pending & kReverb)
        AUDIO_CHECK(channel->setReverbProperties(&reverbproperties));
    uint32_t* delayhi = delayHigh;
    uint32_t* delaylo = delayLow;
    // The high bit stands for the pair, because setDelay marks both halves together.
    if (pending & (kDelayHigh << FMOD_DELAYTYPE_DSPCLOCK_START))
        AUDIO_CHECK(channel->setDelay(FMOD_DELAYTYPE_DSPCLOCK_START, delayhi[FMOD_DELAYTYPE_DSPCLOCK_START],
                                      delaylo[FMOD_DELAYTYPE_DSPCLOCK_START]));
    if (pending & (kDelayHigh << FMOD_DELAYTYPE_DSPCLOCK_END))
        AUDIO_CHECK(channel->setDelay(FMOD_DELAYTYPE_DSPCLOCK_END, delayhi[FMOD_DELAYTYPE_DSPCLOCK_END],
                                      delaylo[FMOD_DELAYTYPE_DSPCLOCK_END]));
    if (pending & (kDelayHigh << FMOD_DELAYTYPE_DSPCLOCK_PAUSE))
        AUDIO_CHECK(channel->setDelay(FMOD_DELAYTYPE_DSPCLOCK_PAUSE, delayhi[FMOD_DELAYTYPE_DSPCLOCK_PAUSE],
                                      delaylo[FMOD_DELAYTYPE_DSPCLOCK_PAUSE]));
    if (pending & kPan)
        AUDIO_CHECK(channel->setPan(pan));
    FMOD_VECTOR pos = position;
    FMOD_VECTOR vel = velocity;
    if (pending & kPosition)
        AUDIO_CHECK(channel->set3DAttributes(&pos, &vel));
    FMOD_VECTOR orientation = coneOrientation;
    if (pending & kConeOrientation)
        AUDIO_CHECK(channel->set3DConeOrientation(&orientation));
    const float insideconeangle = insideConeAngle;
    const float outsideconeangle = outsideConeAngle;
    const float outsidevolume = outsideVolume;
    if (pending & kConeInsideAngle)
        AUDIO_CHECK(channel->set3DConeSettings(insideconeangle, outsideconeangle, outsidevolume));
    const float minDist = minDistance;
    const float maxDist = maxDistance;
    // One bit is enough for both distances, since set3DMinMaxDistance marks the two together.
    if (pending & kMinDistance)
        AUDIO_CHECK(channel->set3DMinMaxDistance(minDist, maxDist));
    const float panlevel = panLevel;
    if (pending & kPanLevel)
        AUDIO_CHECK(channel->set3DPanLevel(panlevel));
    if (pending & kSpread)
        AUDIO_CHECK(channel->set3DSpread(spread));

    // Every replayed parameter leaves the mask, taken or not; a delay of the end-in-ms type is
    // not one the kit offers and stays in the buffer.
    const uint32_t replayed = kMute | kCallback | kLoop | kPositionPCM | kChannelGroup | kPriority | kReverb |
                              ((kDelayHigh | kDelayLow) << FMOD_DELAYTYPE_DSPCLOCK_START) |
                              ((kDelayHigh | kDelayLow) << FMOD_DELAYTYPE_DSPCLOCK_END) |
                              ((kDelayHigh | kDelayLow) << FMOD_DELAYTYPE_DSPCLOCK_PAUSE) | kPan | kPosition |
                              kVelocity | kConeOrientation | kConeInsideAngle | kConeOutsideAngle | kConeOutsideVolume |
                              kMinDistance | kMaxDistance | kPanLevel | kSpread;
    pending &= ~replayed;
}

// The product of the source and fixed volumes, and of the one-shot volume only when the one-shot
// flag is set: source 0.8 with one-shot 0.5 gives 0.4, or 0.8 without the flag. SetSourceVolume
// and SetOneShotVolume only store, so the kit hears of a change when this runs.
void SoundChannelInstance::UpdateVolume()
{
    CHANNEL_MAIN_THREAD();
    if (m_FMODChannel == nullptr)
        return;
    float mixVolume = m_SourceVolume * m_FixedVolumeA * m_FixedVolumeB;
    if ((m_OneShotFlags & 1) != 0)
        mixVolume *= m_OneShotVolume;
    AUDIO_CHECK(m_FMODChannel->setVolume(mixVolume));
}

void SoundChannelInstance::UpdatePitch()
{
    CHANNEL_MAIN_THREAD();
    if (m_FMODChannel == nullptr)
        return;
    // Pitch and Doppler are factors on the sound's own rate: pitch 1.5 and Doppler 1 on 44100 Hz
    // give 66150 Hz.
    AUDIO_CHECK(m_FMODChannel->setFrequency(m_Pitch * m_DopplerPitch * m_BaseFrequency));
}

// SetPaused only stores the flag; this call is what carries it to the kit channel.
void SoundChannelInstance::UpdatePauseState()
{
    CHANNEL_MAIN_THREAD();
    if (m_FMODChannel == nullptr)
        return;
    const bool paused = m_Paused;
    AUDIO_CHECK(m_FMODChannel->setPaused(paused));
}

void SoundChannelInstance::Update()
{
    CHANNEL_MAIN_THREAD();
    if (m_FMODChannel == nullptr || (m_Parameters.pending & ParameterBuffer::kPositionPCM) == 0)
        return;
    // Any failure leaves the bit set, so the next update tries again. kAnyPending may stay behind
    // after success, which merely lets a later Apply run its tests.
    if (m_FMODChannel->setPosition(m_Parameters.positionPCM, FMOD_TIMEUNIT_PCM) == FMOD_OK)
        m_Parameters.pending &= ~ParameterBuffer::kPositionPCM;
}

// The caller must not use this instance afterwards, only handles, which then read null.
void SoundChannelInstance::Stop()
{
    CHANNEL_MAIN_THREAD();
    if (m_PluginEffect != nullptr)
        AUDIO_CHECK(m_PluginEffect->release());
    // Cleared so that the destructor, which runs before this call is over, does not release the
    // effect a second time.
    m_PluginEffect = nullptr;
    if (m_FMODChannel == nullptr)
    {
        Destroy();
        return;
    }
    // The end callback destroys this instance inside the kit's stop.
    FMOD::Channel* channel = m_FMODChannel;
    // On success this object is already deleted, so the return must not touch a member.
    if (AUDIO_CHECK(m_FMODChannel->stop()))
        return;
    // The kit kept the channel: its later end callback must not find this instance, and the
    // instance must still be gone, since the sound's destruction stops channels until none is
    // left.
    channel->setUserData(nullptr);
    Destroy();
}

// Runs for every event the kit reports on the channel, but acts only on the end of one whose user
// data carries the channel instance tag. Null user data, as Stop leaves after a failed stop, is
// ignored.
FMOD_RESULT SoundChannelInstance::FMODChannelCallback(FMOD_CHANNEL* channel, FMOD_CHANNEL_CALLBACKTYPE type,
                                                      void* /*data1*/, void* /*data2*/)
{
    AUDIO_MAIN_THREAD_CHECK("static FMOD_RESULT SoundChannelInstance::FMODChannelCallback(FMOD_CHANNEL *, "
                            "FMOD_CHANNEL_CALLBACKTYPE, void *, void *)");
    FMOD::Channel* fmodchannel = reinterpret_cast<FMOD::Channel*>(channel);
    SoundUserDataGeneric* userData = nullptr;
    AUDIO_CHECK(fmodchannel->getUserData((void**)&userData));
    if (userData == nullptr || userData->typeTag != GetSoundUserDataTag_ChannelInstance() ||
        type != FMOD_CHANNEL_CALLBACKTYPE_END || userData->owner == nullptr)
        return FMOD_OK;
    // The user data lies inside the instance, so the channel must forget it before the instance is
    // freed, or it would keep a dangling pointer.
    AUDIO_CHECK(fmodchannel->setUserData(NULL));
    SoundChannelInstance* instance = static_cast<SoundChannelInstance*>(userData->owner);
    instance->m_FMODChannel = nullptr;
    instance->Destroy();
    return FMOD_OK;
}

// Creates the effect at most once while one is held: a later call returns the existing effect and
// does not use its parameter block. The result is null for any other kind, or when the audio
// manager, its kit system or a decoder plugin is missing. The instance owns the effect and
// releases it in Stop or the destructor.
FMOD::DSP* SoundChannelInstance::AttachPluginEffect(int32_t pluginKind, void* parameterBlock)
{
    CHANNEL_MAIN_THREAD();
    AudioManager* manager = GetAudioManager();
    if (m_PluginEffect == nullptr && manager != nullptr && manager->GetFMODSystem() != nullptr &&
        static_cast<uint32_t>(pluginKind) == kPluginKindAmbisonicDecoder)
    {
        if (AudioPluginEntry* entry = manager->FindAmbisonicDecoderPlugin())
        {
            AudioPluginDSPParameters parameters;
            parameters.effectData = parameterBlock;
            m_PluginEffect = CreateAudioPluginDSP(*entry, manager->GetFMODSystem(), parameters);
        }
    }
    // Without a kit channel the effect is just kept, and SetFMODChannel adds it later.
    if (m_PluginEffect != nullptr && m_FMODChannel != nullptr)
        m_FMODChannel->addDSP(m_PluginEffect, nullptr);
    return m_PluginEffect;
}

// Acts only when the counter differs from the last one seen. The counter is remembered even
// without a kit channel, so a change seen then causes no rewrite later.
void SoundChannelInstance::RefreshSpatialization(int32_t spatializeCounter)
{
    CHANNEL_MAIN_THREAD();
    if (spatializeCounter != m_SpatializeCounter && m_FMODChannel != nullptr)
    {
        FMOD_VECTOR vec = {0.0f, 0.0f, 0.0f};
        // The kit's own orientation is written back unchanged, so the direction stays the same. A
        // failed read skips the write, which keeps the zero vector from replacing a real
        // direction.
        if (AUDIO_CHECK(m_FMODChannel->get3DConeOrientation(&vec)))
            AUDIO_CHECK(m_FMODChannel->set3DConeOrientation(&vec));
    }
    m_SpatializeCounter = spatializeCounter;
}
