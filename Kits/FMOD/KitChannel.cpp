#include "Kits/FMOD/KitInternal.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>

namespace FMOD
{
namespace
{
typedef std::lock_guard<std::recursive_mutex> Guard;

// Channel handles are slot numbers with a generation, so a handle outlives its channel safely:
// (generation << 20 | slot + 1) << 4, never null and never a kit address.
const uint32_t kSlotBits = 20;
const uint32_t kMaxSlots = (1u << kSlotBits) - 1;

struct ChannelSlot
{
    ChannelImpl* channel = nullptr;
    uint32_t generation = 0;
};

struct ChannelRegistry
{
    std::mutex lock;
    std::vector<ChannelSlot> slots;
    std::vector<uint32_t> free;
};

ChannelRegistry& Registry()
{
    static ChannelRegistry s_Registry;
    return s_Registry;
}

// The most a channel's source is sped up, so one block never reads without bound.
const double kMaxPitch = 64.0;
} // namespace

Channel* ChannelImpl::Handle() const
{
    const uintptr_t value = ((static_cast<uintptr_t>(m_Generation) << kSlotBits) | (m_Slot + 1)) << 4;
    return reinterpret_cast<Channel*>(value);
}

ChannelImpl* KitChannelOf(const Channel* handle)
{
    const uintptr_t value = reinterpret_cast<uintptr_t>(handle);
    if (value == 0 || (value & 0xF) != 0)
        return nullptr;
    const uintptr_t bits = value >> 4;
    const uint32_t slot = static_cast<uint32_t>(bits & kMaxSlots);
    const uint32_t generation = static_cast<uint32_t>(bits >> kSlotBits);
    if (slot == 0)
        return nullptr;
    ChannelRegistry& registry = Registry();
    std::lock_guard<std::mutex> guard(registry.lock);
    if (slot - 1 >= registry.slots.size())
        return nullptr;
    const ChannelSlot& entry = registry.slots[slot - 1];
    return entry.channel != nullptr && entry.generation == generation ? entry.channel : nullptr;
}

ChannelImpl* KitNewChannel(SystemImpl* system)
{
    ChannelImpl* channel = KitNew<ChannelImpl>();
    if (channel == nullptr)
        return nullptr;
    ChannelRegistry& registry = Registry();
    std::lock_guard<std::mutex> guard(registry.lock);
    uint32_t slot = 0;
    if (!registry.free.empty())
    {
        slot = registry.free.back();
        registry.free.pop_back();
    }
    else if (registry.slots.size() < kMaxSlots - 1)
    {
        slot = static_cast<uint32_t>(registry.slots.size());
        registry.slots.emplace_back();
    }
    else
    {
        KitDelete(channel);
        return nullptr;
    }
    ChannelSlot& entry = registry.slots[slot];
    entry.channel = channel;
    // The generation keeps 44 bits of the pointer's 64; it wraps long after any handle is kept.
    entry.generation = (entry.generation + 1) & 0xFFFFFFF;
    channel->m_System = system;
    channel->m_Slot = slot;
    channel->m_Generation = entry.generation;
    return channel;
}

void KitFreeChannel(ChannelImpl* channel)
{
    {
        ChannelRegistry& registry = Registry();
        std::lock_guard<std::mutex> guard(registry.lock);
        registry.slots[channel->m_Slot].channel = nullptr;
        registry.free.push_back(channel->m_Slot);
    }
    KitDelete(channel);
}

void ChannelImpl::Render(float* out, uint64_t stamp)
{
    SystemImpl* system = m_System;
    const unsigned int frames = system->m_BufferLength;
    const int channels = system->m_MixChannels;
    std::fill(out, out + static_cast<size_t>(frames) * channels, 0.0f);
    if (m_Paused || m_EndedInMixer || m_Source == nullptr)
        return;

    const uint64_t blockStart = system->m_BlockClock;
    const uint64_t blockEnd = blockStart + frames;
    unsigned int begin = 0;
    unsigned int end = frames;
    if (m_StartClock > blockStart)
    {
        if (m_StartClock >= blockEnd)
            return;
        begin = static_cast<unsigned int>(m_StartClock - blockStart);
    }
    if (m_EndClock != 0 && m_EndClock < blockEnd)
    {
        end = m_EndClock > blockStart ? static_cast<unsigned int>(m_EndClock - blockStart) : 0;
        m_EndedInMixer = true;
        system->m_Ended.push_back(this);
    }
    if (m_PauseClock != 0 && m_PauseClock < blockEnd)
    {
        const unsigned int pauseAt =
            m_PauseClock > blockStart ? static_cast<unsigned int>(m_PauseClock - blockStart) : 0;
        end = std::min(end, pauseAt);
        m_Paused = true;
        m_PauseClock = 0;
    }
    if (begin >= end)
        return;

    double pitch = m_Frequency / static_cast<double>(system->m_SampleRate) * m_Group->PitchFromRoot();
    pitch = std::min(std::max(pitch, 0.0), kMaxPitch);
    const float gain = m_Mute ? 0.0f : m_Volume;
    const size_t frameFloats = static_cast<size_t>(channels);
    for (unsigned int i = begin; i < end; ++i)
    {
        const size_t index = static_cast<size_t>(m_Position);
        const double weight = m_Position - static_cast<double>(index);
        // Linear interpolation needs the frame after the one read, unless it lands exactly.
        const size_t needed = index + (weight > 0.0 ? 2 : 1);
        while (m_PendingFrames < needed)
        {
            const float* block = m_Source->Process(++system->m_Stamp);
            m_Pending.resize((m_PendingFrames + frames) * frameFloats);
            std::memcpy(m_Pending.data() + m_PendingFrames * frameFloats, block, frames * frameFloats * sizeof(float));
            m_PendingFrames += frames;
        }
        const float* a = m_Pending.data() + index * frameFloats;
        float* target = out + static_cast<size_t>(i) * frameFloats;
        if (weight > 0.0)
        {
            const float* b = a + frameFloats;
            const float w = static_cast<float>(weight);
            for (size_t c = 0; c < frameFloats; ++c)
                target[c] = (a[c] + (b[c] - a[c]) * w) * gain;
        }
        else
        {
            for (size_t c = 0; c < frameFloats; ++c)
                target[c] = a[c] * gain;
        }
        m_Position += pitch;
    }
    // Drops the frames every later output lies beyond.
    const size_t consumed = std::min(static_cast<size_t>(m_Position), m_PendingFrames);
    if (consumed > 0)
    {
        std::memmove(m_Pending.data(), m_Pending.data() + consumed * frameFloats,
                     (m_PendingFrames - consumed) * frameFloats * sizeof(float));
        m_PendingFrames -= consumed;
        m_Position -= static_cast<double>(consumed);
    }
    (void)stamp;
}

namespace
{
// The live channel of a handle with its system's lock taken, or the handle's error.
struct LockedChannel
{
    explicit LockedChannel(Channel* handle) : channel(KitChannelOf(handle))
    {
        if (channel != nullptr)
            guard = std::unique_lock<std::recursive_mutex>(channel->m_System->m_Lock);
    }
    ChannelImpl* channel;
    std::unique_lock<std::recursive_mutex> guard;
};
} // namespace

FMOD_RESULT Channel::stop()
{
    FMOD_KIT_CALL("Channel::stop");
    ChannelImpl* channel = KitChannelOf(this);
    if (channel == nullptr)
        return FMOD_ERR_INVALID_HANDLE;
    channel->m_System->FinishChannel(channel);
    return FMOD_OK;
}

FMOD_RESULT Channel::getSystemObject(System** system)
{
    FMOD_KIT_CALL("Channel::getSystemObject");
    LockedChannel locked(this);
    if (locked.channel == nullptr)
        return FMOD_ERR_INVALID_HANDLE;
    if (system == nullptr)
        return FMOD_ERR_INVALID_PARAM;
    *system = locked.channel->m_System;
    return FMOD_OK;
}

FMOD_RESULT Channel::setPaused(bool paused)
{
    FMOD_KIT_CALL("Channel::setPaused");
    LockedChannel locked(this);
    if (locked.channel == nullptr)
        return FMOD_ERR_INVALID_HANDLE;
    locked.channel->m_Paused = paused;
    return FMOD_OK;
}

FMOD_RESULT Channel::getPaused(bool* paused)
{
    FMOD_KIT_CALL("Channel::getPaused");
    LockedChannel locked(this);
    if (locked.channel == nullptr)
        return FMOD_ERR_INVALID_HANDLE;
    if (paused == nullptr)
        return FMOD_ERR_INVALID_PARAM;
    *paused = locked.channel->m_Paused;
    return FMOD_OK;
}

FMOD_RESULT Channel::setVolume(float volume)
{
    FMOD_KIT_CALL("Channel::setVolume");
    LockedChannel locked(this);
    if (locked.channel == nullptr)
        return FMOD_ERR_INVALID_HANDLE;
    if (!(volume >= 0.0f && volume <= 1.0e6f))
        return FMOD_ERR_INVALID_PARAM;
    locked.channel->m_Volume = volume;
    return FMOD_OK;
}

FMOD_RESULT Channel::getVolume(float* volume)
{
    FMOD_KIT_CALL("Channel::getVolume");
    LockedChannel locked(this);
    if (locked.channel == nullptr)
        return FMOD_ERR_INVALID_HANDLE;
    if (volume == nullptr)
        return FMOD_ERR_INVALID_PARAM;
    *volume = locked.channel->m_Volume;
    return FMOD_OK;
}

FMOD_RESULT Channel::setFrequency(float frequency)
{
    FMOD_KIT_CALL("Channel::setFrequency");
    LockedChannel locked(this);
    if (locked.channel == nullptr)
        return FMOD_ERR_INVALID_HANDLE;
    if (!(frequency >= 0.0f && frequency <= 1.0e7f))
        return FMOD_ERR_INVALID_PARAM;
    locked.channel->m_Frequency = frequency;
    return FMOD_OK;
}

FMOD_RESULT Channel::getFrequency(float* frequency)
{
    FMOD_KIT_CALL("Channel::getFrequency");
    LockedChannel locked(this);
    if (locked.channel == nullptr)
        return FMOD_ERR_INVALID_HANDLE;
    if (frequency == nullptr)
        return FMOD_ERR_INVALID_PARAM;
    *frequency = locked.channel->m_Frequency;
    return FMOD_OK;
}

FMOD_RESULT Channel::setMute(bool mute)
{
    FMOD_KIT_CALL("Channel::setMute");
    LockedChannel locked(this);
    if (locked.channel == nullptr)
        return FMOD_ERR_INVALID_HANDLE;
    locked.channel->m_Mute = mute;
    return FMOD_OK;
}

FMOD_RESULT Channel::getMute(bool* mute)
{
    FMOD_KIT_CALL("Channel::getMute");
    LockedChannel locked(this);
    if (locked.channel == nullptr)
        return FMOD_ERR_INVALID_HANDLE;
    if (mute == nullptr)
        return FMOD_ERR_INVALID_PARAM;
    *mute = locked.channel->m_Mute;
    return FMOD_OK;
}

FMOD_RESULT Channel::setChannelGroup(ChannelGroup* channelgroup)
{
    FMOD_KIT_CALL("Channel::setChannelGroup");
    LockedChannel locked(this);
    ChannelImpl* channel = locked.channel;
    if (channel == nullptr)
        return FMOD_ERR_INVALID_HANDLE;
    ChannelGroupImpl* group = static_cast<ChannelGroupImpl*>(channelgroup);
    if (group == nullptr || group->m_System != channel->m_System)
        return FMOD_ERR_INVALID_PARAM;
    if (group == channel->m_Group)
        return FMOD_OK;
    KitVector<ChannelImpl*>& members = channel->m_Group->m_Channels;
    members.erase(std::remove(members.begin(), members.end(), channel), members.end());
    DSPImpl* unit = channel->m_Unit;
    for (size_t i = unit->m_Outputs.size(); i-- > 0;)
        unit->Disconnect(unit->m_Outputs[i]);
    channel->m_Group = group;
    group->m_Channels.push_back(channel);
    group->m_Head->Connect(unit, 1.0f);
    return FMOD_OK;
}

FMOD_RESULT Channel::getChannelGroup(ChannelGroup** channelgroup)
{
    FMOD_KIT_CALL("Channel::getChannelGroup");
    LockedChannel locked(this);
    if (locked.channel == nullptr)
        return FMOD_ERR_INVALID_HANDLE;
    if (channelgroup == nullptr)
        return FMOD_ERR_INVALID_PARAM;
    *channelgroup = locked.channel->m_Group;
    return FMOD_OK;
}

FMOD_RESULT Channel::setDelay(FMOD_DELAYTYPE delaytype, unsigned int delayhi, unsigned int delaylo)
{
    FMOD_KIT_CALL("Channel::setDelay");
    LockedChannel locked(this);
    if (locked.channel == nullptr)
        return FMOD_ERR_INVALID_HANDLE;
    const uint64_t clock = (static_cast<uint64_t>(delayhi) << 32) | delaylo;
    if (delaytype == FMOD_DELAYTYPE_DSPCLOCK_START)
        locked.channel->m_StartClock = clock;
    else if (delaytype == FMOD_DELAYTYPE_DSPCLOCK_END)
        locked.channel->m_EndClock = clock;
    else if (delaytype == FMOD_DELAYTYPE_DSPCLOCK_PAUSE)
        locked.channel->m_PauseClock = clock;
    else
        return FMOD_ERR_UNSUPPORTED;
    return FMOD_OK;
}

FMOD_RESULT Channel::getDelay(FMOD_DELAYTYPE delaytype, unsigned int* delayhi, unsigned int* delaylo)
{
    FMOD_KIT_CALL("Channel::getDelay");
    LockedChannel locked(this);
    if (locked.channel == nullptr)
        return FMOD_ERR_INVALID_HANDLE;
    uint64_t clock = 0;
    if (delaytype == FMOD_DELAYTYPE_DSPCLOCK_START)
        clock = locked.channel->m_StartClock;
    else if (delaytype == FMOD_DELAYTYPE_DSPCLOCK_END)
        clock = locked.channel->m_EndClock;
    else if (delaytype == FMOD_DELAYTYPE_DSPCLOCK_PAUSE)
        clock = locked.channel->m_PauseClock;
    else
        return FMOD_ERR_UNSUPPORTED;
    if (delayhi != nullptr)
        *delayhi = static_cast<unsigned int>(clock >> 32);
    if (delaylo != nullptr)
        *delaylo = static_cast<unsigned int>(clock);
    return FMOD_OK;
}

FMOD_RESULT Channel::setCallback(FMOD_CHANNEL_CALLBACK callback)
{
    FMOD_KIT_CALL("Channel::setCallback");
    LockedChannel locked(this);
    if (locked.channel == nullptr)
        return FMOD_ERR_INVALID_HANDLE;
    locked.channel->m_Callback = callback;
    return FMOD_OK;
}

FMOD_RESULT Channel::isPlaying(bool* isplaying)
{
    FMOD_KIT_CALL("Channel::isPlaying");
    LockedChannel locked(this);
    if (locked.channel == nullptr)
        return FMOD_ERR_INVALID_HANDLE;
    if (isplaying == nullptr)
        return FMOD_ERR_INVALID_PARAM;
    *isplaying = !locked.channel->m_EndedInMixer;
    return FMOD_OK;
}

FMOD_RESULT Channel::setUserData(void* userdata)
{
    FMOD_KIT_CALL("Channel::setUserData");
    LockedChannel locked(this);
    if (locked.channel == nullptr)
        return FMOD_ERR_INVALID_HANDLE;
    locked.channel->m_UserData = userdata;
    return FMOD_OK;
}

FMOD_RESULT Channel::getUserData(void** userdata)
{
    FMOD_KIT_CALL("Channel::getUserData");
    LockedChannel locked(this);
    if (locked.channel == nullptr)
        return FMOD_ERR_INVALID_HANDLE;
    if (userdata == nullptr)
        return FMOD_ERR_INVALID_PARAM;
    *userdata = locked.channel->m_UserData;
    return FMOD_OK;
}
} // namespace FMOD
