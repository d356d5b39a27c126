/*
 * Implements the playing channels: the registry that turns opaque handles into live channels, the
 * mixing of one channel's block, and the public Channel calls. Every public call runs inside
 * KitEntry and finds its channel through KitChannelOf, directly or by way of LockedChannel, which
 * also takes the system's lock. The setters mostly store a value that Render, RenderSound and
 * Gains read at the next block, so a change is heard from a block boundary on. A channel plays
 * either a DSP unit, pulled through a buffer of pending frames, or a sound, read straight from its
 * decoded samples. One that runs out is only flagged and queued by EndInMixer.
 */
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
// Twenty one-bits, 1048575. It serves both as the mask that takes slot + 1 out of a handle and as
// the bound on the number of slots.
const uint32_t kMaxSlots = (1u << kSlotBits) - 1;

// A null channel marks the slot as free. The generation stays when the channel goes, so the next
// channel in the slot gets a different one and old handles stop matching.
struct ChannelSlot
{
    ChannelImpl* channel = nullptr;
    uint32_t generation = 0;
};

struct ChannelRegistry
{
    // Guards the two lists only. The fields of a channel are under its system's own lock.
    std::mutex lock;
    std::vector<ChannelSlot> slots;
    // Indexes of the slots without a channel, used as a stack: the slot freed last is taken first.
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

// Packs the generation and slot into a pointer-sized number. Slot 0 at generation 1 gives ((1 <<
// 20) | 1) << 4 = 0x1000010. Adding 1 to the slot keeps the value from being null, and the shift
// by 4 leaves four zero bits that KitChannelOf checks. The result must never be dereferenced.
Channel* ChannelImpl::Handle() const
{
    const uintptr_t value = ((static_cast<uintptr_t>(m_Generation) << kSlotBits) | (m_Slot + 1)) << 4;
    return reinterpret_cast<Channel*>(value);
}

// Undoes Handle: 0x1000010 shifted right by 4 is 0x100001, so slot + 1 is 1 and the generation is
// 1. The handle itself is never read through, so a stale or foreign value costs only a lookup.
// Null comes back for a null or unaligned value, a slot out of range, a free slot, or a slot that
// has since been given to another channel.
ChannelImpl* KitChannelOf(const Channel* handle)
{
    const uintptr_t value = reinterpret_cast<uintptr_t>(handle);
    if (value == 0 || (value & 0xF) != 0)
        return nullptr;
    const uintptr_t bits = value >> 4;
    const uint32_t slot = static_cast<uint32_t>(bits & kMaxSlots);
    const uint32_t generation = static_cast<uint32_t>(bits >> kSlotBits);
    // The packed number is slot + 1, so 0 comes from no handle, and slot - 1 below would wrap
    // around.
    if (slot == 0)
        return nullptr;
    ChannelRegistry& registry = Registry();
    std::lock_guard<std::mutex> guard(registry.lock);
    if (slot - 1 >= registry.slots.size())
        return nullptr;
    const ChannelSlot& entry = registry.slots[slot - 1];
    // Both tests are needed: the first catches a channel that is gone, the second a slot that was
    // reused after it.
    return entry.channel != nullptr && entry.generation == generation ? entry.channel : nullptr;
}

// Reuses a free slot or appends one, then makes the channel and ties it to the slot. Null means
// that no slot is left or that the channel could not be allocated; in both cases the registry
// stays consistent. The caller gets a channel with only its system, slot and generation set here.
ChannelImpl* KitNewChannel(SystemImpl* system)
{
    ChannelRegistry& registry = Registry();
    std::lock_guard<std::mutex> guard(registry.lock);
    uint32_t slot = 0;
    if (!registry.free.empty())
    {
        slot = registry.free.back();
    }
    else if (registry.slots.size() < kMaxSlots - 1)
    {
        // The bound on the size keeps the largest slot + 1 at 1048574, which still fits the 20
        // bits of a handle.
        slot = static_cast<uint32_t>(registry.slots.size());
        // Room in the free list for every slot, so freeing a channel never takes memory.
        KitReserveFor(registry.free, registry.slots.size() + 1);
        registry.slots.emplace_back();
        // A new slot passes through the free list like a reused one, so the single pop below
        // serves both cases. If the allocation fails, the slot simply stays on the list for the
        // next call.
        registry.free.push_back(slot);
    }
    else
    {
        return nullptr;
    }
    ChannelImpl* channel = KitNew<ChannelImpl>();
    if (channel == nullptr)
        return nullptr;
    // Taken off the list only once the channel exists, so a failed allocation loses no slot.
    registry.free.pop_back();
    // From here on the slot is live. Raising its generation is what makes handles to its earlier
    // channel fail in KitChannelOf.
    ChannelSlot& entry = registry.slots[slot];
    entry.channel = channel;
    // The generation keeps 44 bits of the pointer's 64; it wraps long after any handle is kept.
    entry.generation = (entry.generation + 1) & 0xFFFFFFF;
    channel->m_System = system;
    channel->m_Slot = slot;
    channel->m_Generation = entry.generation;
    return channel;
}

// Empties the slot first and deletes afterwards, so no lookup can return a channel that is being
// destroyed. The delete runs outside the registry's lock, and the push needs no memory because
// KitNewChannel reserved room for every slot.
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

namespace
{
float Dot(const FMOD_VECTOR& a, const FMOD_VECTOR& b)
{
    return a.x * b.x + a.y * b.y + a.z * b.z;
}

// The order of the arguments decides the sign: up (0, 1, 0) with forward (0, 0, 1) gives (1, 0,
// 0), and swapping the two gives (-1, 0, 0).
FMOD_VECTOR Cross(const FMOD_VECTOR& a, const FMOD_VECTOR& b)
{
    return FMOD_VECTOR{a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}

FMOD_VECTOR Minus(const FMOD_VECTOR& a, const FMOD_VECTOR& b)
{
    return FMOD_VECTOR{a.x - b.x, a.y - b.y, a.z - b.z};
}

// A zero vector has no direction and comes back as zero instead of dividing by 0. The negated test
// sends a NaN length the same way.
FMOD_VECTOR Normal(const FMOD_VECTOR& a)
{
    const float length = std::sqrt(Dot(a, a));
    if (!(length > 0.0f))
        return FMOD_VECTOR{0.0f, 0.0f, 0.0f};
    return FMOD_VECTOR{a.x / length, a.y / length, a.z / length};
}

// A side's share of a balance pan: the centre keeps both sides whole.
float Side(float pan)
{
    // For a pan of 0.5 the right side gets min(1, 1.5) = 1 and the left, called with -0.5, gets
    // 0.5. At 1 the left is silent. Neither side is ever raised above 1.
    return std::min(1.0f, std::max(0.0f, 1.0f + pan));
}
} // namespace

// Measures the channel from the listener. local receives the position along the listener's right,
// up and forward axes; toListener receives the vector from the channel back to the listener, not
// normalised and in the space the position was given in. Either pointer may be null. With the
// listener at the origin looking along z, a channel at (3, 0, 4) has that same local position and
// distance 5.
float KitChannelDistance(const ChannelImpl* channel, FMOD_VECTOR* local, FMOD_VECTOR* toListener)
{
    const SystemImpl* system = channel->m_System;
    FMOD_VECTOR relative = channel->m_Position3D;
    FMOD_VECTOR toward = FMOD_VECTOR{-relative.x, -relative.y, -relative.z};
    // A head-relative position is in the listener's axes already, so the listener's own position
    // and orientation must not be applied to it.
    if ((channel->m_Mode & FMOD_3D_HEADRELATIVE) == 0)
    {
        const FMOD_VECTOR world = Minus(channel->m_Position3D, system->m_ListenerPosition);
        toward = FMOD_VECTOR{-world.x, -world.y, -world.z};
        const FMOD_VECTOR forward = Normal(system->m_ListenerForward);
        const FMOD_VECTOR up = Normal(system->m_ListenerUp);
        // Both orders give a vector to the listener's right. In left-handed axes forward is (0, 0,
        // 1) and up x forward is (1, 0, 0); in right-handed axes forward is (0, 0, -1) and forward
        // x up is (1, 0, 0).
        const FMOD_VECTOR right =
            (system->m_InitFlags & FMOD_INIT_3D_RIGHTHANDED) != 0 ? Cross(forward, up) : Cross(up, forward);
        // Projects the offset onto the three axes. The length returned below equals the real
        // distance as long as forward and up are perpendicular and not zero.
        relative = FMOD_VECTOR{Dot(world, right), Dot(world, up), Dot(world, forward)};
    }
    if (local != nullptr)
        *local = relative;
    if (toListener != nullptr)
        *toListener = toward;
    return std::sqrt(Dot(relative, relative));
}

// Works out the factors for the first mix channel, the second, and all those after them. A 2D
// channel uses volume and balance pan alone. A 3D channel adds distance attenuation, cone and
// direction, blended with the 2D values by the pan level. Muting zeroes the volume and with it all
// three results, while the position goes on moving.
void ChannelImpl::Gains(float* left, float* right, float* rest) const
{
    const float volume = m_Mute ? 0.0f : m_Volume;
    const float left2D = Side(-m_Pan);
    const float right2D = Side(m_Pan);
    if (!Is3D())
    {
        *left = volume * left2D;
        *right = volume * right2D;
        *rest = volume;
        return;
    }
    FMOD_VECTOR local;
    FMOD_VECTOR toListener;
    const float distance = KitChannelDistance(this, &local, &toListener);
    // The answer last kept from the rolloff callback; it stands when the system has a callback,
    // otherwise the block below replaces it. No user code is called from here.
    float attenuation = m_Rolloff;
    if (m_System->m_Rolloff == nullptr)
    {
        // Holding the distance at the maximum keeps the attenuation constant beyond it. With
        // minimum 1 and maximum 11, a channel at 50 sounds as one at 11.
        const float reach = std::min(distance, m_MaxDistance);
        attenuation = 1.0f;
        if (reach > m_MinDistance)
        {
            // Linear, with minimum 1 and maximum 11: at distance 6 the result is (11 - 6) / 10 =
            // 0.5. Otherwise, with minimum 1 and scale 1, distance 4 gives 1 / (1 + 3) = 0.25. The
            // test above means that the maximum exceeds the minimum here, so the linear divisor is
            // never 0.
            if ((m_Mode & FMOD_3D_LINEARROLLOFF) != 0)
                attenuation = (m_MaxDistance - reach) / (m_MaxDistance - m_MinDistance);
            else
                attenuation = m_MinDistance / (m_MinDistance + m_System->m_RolloffScale * (reach - m_MinDistance));
        }
    }
    float cone = 1.0f;
    // With both angles at 360 the channel radiates evenly, and the acos is saved.
    if (m_ConeInside < 360.0f || m_ConeOutside < 360.0f)
    {
        const float cosine = Dot(Normal(m_ConeOrientation), Normal(toListener));
        // Cone angles are full widths, so the angle off the axis is doubled: a listener 45 degrees
        // off counts as 90. The clamp matters because rounding can push the cosine of two unit
        // vectors just past 1, where acos gives NaN. The last factor turns radians into degrees.
        const float angle = 2.0f * std::acos(std::min(1.0f, std::max(-1.0f, cosine))) * 57.29577951f;
        // Between the two angles the volume falls in a straight line. Inside 60, outside 120 and
        // outside volume 0.2 give 1 - 0.8 x 30 / 60 = 0.6 at 90 degrees. Equal angles never reach
        // the division, since one of the two tests settles every angle.
        if (angle >= m_ConeOutside)
            cone = m_ConeOutsideVolume;
        else if (angle > m_ConeInside)
            cone = 1.0f + (m_ConeOutsideVolume - 1.0f) * (angle - m_ConeInside) / (m_ConeOutside - m_ConeInside);
    }
    // The sideways share of the direction, -1 at full left and 1 at full right. The spread narrows
    // it: 180 halves the pan and 360 centres it. At distance 0 there is no direction, so the sound
    // is centred and nothing is divided by 0.
    const float pan3D = distance > 0.0f ? local.x / distance * (1.0f - m_Spread / 360.0f) : 0.0f;
    const float level = m_PanLevel;
    // At pan level 0 distance and cone have no effect, at 1 they have their full effect. Level 0.5
    // with attenuation x cone at 0.5 gives 0.5 + 0.25 = 0.75 of the volume. The sides below blend
    // the 2D balance and the 3D pan by the same level.
    const float gain = volume * ((1.0f - level) + level * attenuation * cone);
    *left = gain * ((1.0f - level) * left2D + level * Side(-pan3D));
    *right = gain * ((1.0f - level) * right2D + level * Side(pan3D));
    *rest = gain;
}

float ChannelImpl::Audibility() const
{
    if (m_Paused)
        return 0.0f;
    float left = 0.0f;
    float right = 0.0f;
    float audibility = 0.0f;
    Gains(&left, &right, &audibility);
    // Climbs from the channel's group to the root; one muted group on the way makes the result 0.
    for (const ChannelGroupImpl* group = m_Group; group != nullptr; group = group->m_Parent)
        audibility *= (group->m_Mute ? 0.0f : group->m_Volume) * group->m_Audibility;
    return audibility;
}

// Marks the channel as finished and queues it on the system; nothing is freed or called back here.
// The flag keeps the channel from entering the list twice, stops Render from producing more of it
// and turns isPlaying false.
void ChannelImpl::EndInMixer()
{
    if (m_EndedInMixer)
        return;
    m_EndedInMixer = true;
    // Never takes memory: the list has room for every channel.
    m_System->m_Ended.push_back(this);
}

// Source frames read per output frame: a frequency of 44100 in a 48000 Hz mix gives 0.91875, and a
// group pitch of 2 makes that 1.8375. Passing a group asks what the pitch would be there, which
// setChannelGroup needs before it moves the channel. The result stays within 0 and kMaxPitch.
double ChannelImpl::Pitch(const ChannelGroupImpl* group) const
{
    const ChannelGroupImpl* in = group != nullptr ? group : m_Group;
    const double pitch = m_Frequency / static_cast<double>(m_System->m_SampleRate) * in->PitchFromRoot();
    return std::min(std::max(pitch, 0.0), kMaxPitch);
}

// Makes room for the frames one block may pull, on the calling thread, so that the mixer seldom
// has to allocate. It must run again whenever the frequency or the group changes. Channels that
// play a sound return at once: they read the decoded samples and use no pending buffer.
void ChannelImpl::ReservePending(const ChannelGroupImpl* group)
{
    if (m_Source == nullptr)
        return;
    // What a block leaves unread is under a block and two frames; the block reads up to pitch
    // blocks more, a whole source block at a time.
    const double frames = (1.0 + Pitch(group)) * m_System->m_BufferLength + 4.0;
    // At pitch 1 and a block of 1024 frames this is 2 x 1024 + 4 = 2052 frames, or 4104 floats in
    // a stereo mix.
    KitReserveFor(m_Pending, static_cast<size_t>(std::ceil(frames)) * m_System->m_MixChannels);
}

// Fills out with one block of this channel. The clocks first cut the block down to the frames from
// begin to end; then either RenderSound reads the sound, or the loop below resamples the DSP unit
// through m_Pending. The block is zeroed before anything else, so each early return leaves silence
// and not old data.
void ChannelImpl::Render(float* out, uint64_t stamp)
{
    SystemImpl* system = m_System;
    const unsigned int frames = system->m_BufferLength;
    const int channels = system->m_MixChannels;
    std::fill(out, out + static_cast<size_t>(frames) * channels, 0.0f);
    if (m_Paused || m_EndedInMixer || (m_Source == nullptr && m_Sound == nullptr))
        return;

    const uint64_t blockStart = system->m_BlockClock;
    const uint64_t blockEnd = blockStart + frames;
    unsigned int begin = 0;
    unsigned int end = frames;
    if (m_StartClock > blockStart)
    {
        // The start lies in a later block. The end and pause clocks are not looked at until the
        // start has come.
        if (m_StartClock >= blockEnd)
            return;
        // A block starting at clock 4096 with a start clock of 4196 stays silent for its first 100
        // frames, so starts are exact to the frame.
        begin = static_cast<unsigned int>(m_StartClock - blockStart);
    }
    if (m_EndClock != 0 && m_EndClock < blockEnd)
    {
        // An end clock that has already passed gives 0 frames. Otherwise the frames before it are
        // still mixed in this call, because the ended flag is tested only at the top.
        end = m_EndClock > blockStart ? static_cast<unsigned int>(m_EndClock - blockStart) : 0;
        EndInMixer();
    }
    if (m_PauseClock != 0 && m_PauseClock < blockEnd)
    {
        const unsigned int pauseAt =
            m_PauseClock > blockStart ? static_cast<unsigned int>(m_PauseClock - blockStart) : 0;
        // Whichever comes first, end or pause, cuts the block. m_Paused takes effect from the next
        // block on; the frames before the pause are still mixed now.
        end = std::min(end, pauseAt);
        m_Paused = true;
        // The pause clock works once. Left in place, it would pause the channel again in the first
        // block after it is resumed.
        m_PauseClock = 0;
    }
    if (begin >= end)
        return;
    if (m_Sound != nullptr)
    {
        // A virtual channel gets no buffer but still runs through the sound, so its position moves
        // on, it ends on time and it comes back at the right place.
        RenderSound(m_Virtual ? nullptr : out, begin, end);
        return;
    }
    if (m_Virtual)
        return;

    const double pitch = Pitch();
    float gains[3];
    // Taken once for the block: a volume or pan change made later is heard from the next block.
    Gains(&gains[0], &gains[1], &gains[2]);
    const size_t frameFloats = static_cast<size_t>(channels);
    for (unsigned int i = begin; i < end; ++i)
    {
        // m_Position counts frames from the start of m_Pending. Its whole part picks the frame,
        // its fraction the weight of the one after it.
        const size_t index = static_cast<size_t>(m_Position);
        const double weight = m_Position - static_cast<double>(index);
        // Linear interpolation needs the frame after the one read, unless it lands exactly.
        const size_t needed = index + (weight > 0.0 ? 2 : 1);
        bool starved = false;
        // Pulls whole source blocks until the frames are there. From an empty buffer at pitch 1.5
        // and 1024 frames, the last output sits at 1534.5 and needs 1536 frames, so two blocks are
        // pulled, 2048 frames.
        while (m_PendingFrames < needed)
        {
            // The buffer is sized on the calling thread for the channel's pitch (ReservePending).
            // Should it still fall short (a group moved under a faster one since the last
            // update), it grows here, and without the memory the rest of the block stays silent.
            if (!KitTryResize(m_Pending, (m_PendingFrames + frames) * frameFloats))
            {
                starved = true;
                break;
            }
            // Each pull takes a new stamp, since one output block may ask the source for several
            // blocks. The result is copied at once into the pending buffer.
            const float* block = m_Source->Process(++system->m_Stamp);
            std::memcpy(m_Pending.data() + m_PendingFrames * frameFloats, block, frames * frameFloats * sizeof(float));
            m_PendingFrames += frames;
        }
        if (starved)
            break;
        const float* a = m_Pending.data() + index * frameFloats;
        float* target = out + static_cast<size_t>(i) * frameFloats;
        if (weight > 0.0)
        {
            const float* b = a + frameFloats;
            const float w = static_cast<float>(weight);
            // Mix channel 0 takes the left gain, 1 the right gain, and 2 and up share the third.
            for (size_t c = 0; c < frameFloats; ++c)
                target[c] = (a[c] + (b[c] - a[c]) * w) * gains[std::min<size_t>(c, 2)];
        }
        else
        {
            for (size_t c = 0; c < frameFloats; ++c)
                target[c] = a[c] * gains[std::min<size_t>(c, 2)];
        }
        m_Position += pitch;
    }
    // Drops the frames every later output lies beyond.
    const size_t consumed = std::min(static_cast<size_t>(m_Position), m_PendingFrames);
    // Continuing the example at pitch 1.5, the position ends at 1536 of 2048 frames: 512 frames
    // move to the front and the position returns to 0. The same count comes off both, so the
    // position still names the same frame. When a fast pitch has stepped past the last pending
    // frame, the excess stays in the position and is skipped next time. The ranges can overlap,
    // hence memmove.
    if (consumed > 0)
    {
        std::memmove(m_Pending.data(), m_Pending.data() + consumed * frameFloats,
                     (m_PendingFrames - consumed) * frameFloats * sizeof(float));
        m_PendingFrames -= consumed;
        m_Position -= static_cast<double>(consumed);
    }
    (void)stamp;
}

// Mixes the frames from begin to end of a sound into out, which Render has zeroed. A null out
// stands for a virtual channel: positions, loops and the end are handled just the same and only
// the writing is left out. The position is kept in frames of the sound, with its fraction.
void ChannelImpl::RenderSound(float* out, unsigned int begin, unsigned int end)
{
    SystemImpl* system = m_System;
    const SoundImpl* sound = m_Sound;
    // Read once for the block. The acquire order makes the samples written before the count was
    // raised visible here; frames decoded meanwhile are picked up by the next block.
    const uint32_t decoded = sound->m_Decoded.load(std::memory_order_acquire);
    const uint32_t frames = sound->m_Frames;
    const bool loops = Loops();
    const uint32_t loopStart = sound->m_LoopStart;
    // The loop end is itself played, so the first position past the loop is one further. A loop
    // from 100 to 199 has limit 200 and length 100.
    const double limit = loops ? static_cast<double>(sound->m_LoopEnd) + 1.0 : static_cast<double>(frames);
    const double loopLength = limit - static_cast<double>(loopStart);
    double step = m_Frequency / static_cast<double>(system->m_SampleRate) * m_Group->PitchFromRoot();
    // The same clamp as in Pitch, so a sound and a unit at the same frequency and group run at the
    // same speed.
    step = std::min(std::max(step, 0.0), kMaxPitch);
    float gains[3];
    Gains(&gains[0], &gains[1], &gains[2]);
    const int soundChannels = sound->m_Channels;
    const int mixChannels = system->m_MixChannels;
    const float* samples = sound->m_Samples.data();
    for (unsigned int i = begin; i < end; ++i)
    {
        // Carries the overshoot into the loop, which keeps the rhythm exact: with the loop 100 to
        // 199, position 250.5 becomes 100 + 50.5 = 150.5. fmod handles a step or a seek that
        // passes more than one loop length.
        if (loops && m_Position >= limit)
            m_Position = loopStart + std::fmod(m_Position - limit, loopLength);
        // Without a loop this is the end of the sound. The rest of the block keeps the silence it
        // was given.
        if (m_Position >= frames)
        {
            EndInMixer();
            return;
        }
        const uint32_t index = static_cast<uint32_t>(m_Position);
        if (index >= decoded)
            return; // a stream waits for its decoding, silent and in place
        const float weight = static_cast<float>(m_Position - index);
        // The frame to interpolate towards. At the end of a loop it is the loop's first frame,
        // which avoids a click at the seam; where the next frame is not decoded or does not exist,
        // the current one is held.
        uint32_t next = index + 1;
        if (loops && next >= limit)
            next = loopStart;
        if (next >= decoded)
            next = index;
        if (out != nullptr)
        {
            const float* a = samples + static_cast<size_t>(index) * soundChannels;
            const float* b = samples + static_cast<size_t>(next) * soundChannels;
            float* target = out + static_cast<size_t>(i) * mixChannels;
            for (int c = 0; c < soundChannels; ++c)
            {
                const float value = weight > 0.0f ? a[c] + (b[c] - a[c]) * weight : a[c];
                // A mono sound goes to every mix channel with that channel's gain. Other sounds
                // map channel to channel: a stereo sound fills the first two, and channels beyond
                // the mix's count are dropped.
                if (soundChannels == 1)
                {
                    for (int m = 0; m < mixChannels; ++m)
                        target[m] += value * gains[std::min(m, 2)];
                }
                else if (c < mixChannels)
                {
                    target[c] += value * gains[std::min(c, 2)];
                }
            }
        }
        m_Position += step;
    }
    // Catches a sound whose last frame falls on the last output of the block. Without it the end
    // would be noticed one block later.
    if (!loops && m_Position >= frames)
        EndInMixer();
}

namespace
{
// The live channel of a handle with its system's lock taken, or the handle's error.
struct LockedChannel
{
    // Looks the handle up first and locks only when a channel was found, because the lock belongs
    // to that channel's system. With a dead handle the guard stays empty, so callers must test
    // channel before anything else. The lock is held until the object goes out of scope, which for
    // the calls below is the end of the lambda.
    explicit LockedChannel(Channel* handle) : channel(KitChannelOf(handle))
    {
        if (channel != nullptr)
            guard = std::unique_lock<std::recursive_mutex>(channel->m_System->m_Lock);
    }
    ChannelImpl* channel;
    std::unique_lock<std::recursive_mutex> guard;
};
} // namespace

// Finds the channel without taking the system's lock here and leaves the whole ending to
// FinishChannel. The name given to KitEntry, here and in the calls below, has the form that
// Testing_FailCall takes, so it must follow the method's name.
FMOD_RESULT Channel::stop()
{
    return KitEntry("Channel::stop",
                    [&]() -> FMOD_RESULT
                    {
                        ChannelImpl* channel = KitChannelOf(this);
                        if (channel == nullptr)
                            return FMOD_ERR_INVALID_HANDLE;
                        channel->m_System->FinishChannel(channel);
                        return FMOD_OK;
                    });
}

FMOD_RESULT Channel::getSystemObject(System** system)
{
    return KitEntry("Channel::getSystemObject",
                    [&]() -> FMOD_RESULT
                    {
                        LockedChannel locked(this);
                        if (locked.channel == nullptr)
                            return FMOD_ERR_INVALID_HANDLE;
                        if (system == nullptr)
                            return FMOD_ERR_INVALID_PARAM;
                        *system = locked.channel->m_System;
                        return FMOD_OK;
                    });
}

// Pausing is a single store under the lock. Resuming takes three steps: check the handle, bring
// the rolloff up to date with the lock released, then look the handle up again and clear the flag.
FMOD_RESULT Channel::setPaused(bool paused)
{
    return KitEntry("Channel::setPaused",
                    [&]() -> FMOD_RESULT
                    {
                        ChannelImpl* channel = nullptr;
                        {
                            LockedChannel locked(this);
                            channel = locked.channel;
                            if (channel == nullptr)
                                return FMOD_ERR_INVALID_HANDLE;
                            if (paused)
                            {
                                channel->m_Paused = true;
                                return FMOD_OK;
                            }
                        }
                        // The attenuation is asked for before the channel is heard, so it never starts too loud.
                        channel->m_System->UpdateRolloff(channel);
                        // The lock was let go for the rolloff update, so the channel may have
                        // ended meanwhile. Looking the handle up again answers that with an error
                        // and does not touch a freed channel.
                        LockedChannel locked(this);
                        if (locked.channel == nullptr)
                            return FMOD_ERR_INVALID_HANDLE;
                        locked.channel->m_Paused = false;
                        return FMOD_OK;
                    });
}

FMOD_RESULT Channel::getPaused(bool* paused)
{
    return KitEntry("Channel::getPaused",
                    [&]() -> FMOD_RESULT
                    {
                        LockedChannel locked(this);
                        if (locked.channel == nullptr)
                            return FMOD_ERR_INVALID_HANDLE;
                        if (paused == nullptr)
                            return FMOD_ERR_INVALID_PARAM;
                        *paused = locked.channel->m_Paused;
                        return FMOD_OK;
                    });
}

FMOD_RESULT Channel::setVolume(float volume)
{
    return KitEntry("Channel::setVolume",
                    [&]() -> FMOD_RESULT
                    {
                        LockedChannel locked(this);
                        if (locked.channel == nullptr)
                            return FMOD_ERR_INVALID_HANDLE;
                        // Written as a negated range so that NaN, which fails both comparisons, is
                        // refused. The same form guards the other float setters below. Volumes
                        // above 1 are accepted and amplify.
                        if (!(volume >= 0.0f && volume <= 1.0e6f))
                            return FMOD_ERR_INVALID_PARAM;
                        locked.channel->m_Volume = volume;
                        return FMOD_OK;
                    });
}

FMOD_RESULT Channel::getVolume(float* volume)
{
    return KitEntry("Channel::getVolume",
                    [&]() -> FMOD_RESULT
                    {
                        LockedChannel locked(this);
                        if (locked.channel == nullptr)
                            return FMOD_ERR_INVALID_HANDLE;
                        if (volume == nullptr)
                            return FMOD_ERR_INVALID_PARAM;
                        *volume = locked.channel->m_Volume;
                        return FMOD_OK;
                    });
}

FMOD_RESULT Channel::setFrequency(float frequency)
{
    return KitEntry("Channel::setFrequency",
                    [&]() -> FMOD_RESULT
                    {
                        LockedChannel locked(this);
                        if (locked.channel == nullptr)
                            return FMOD_ERR_INVALID_HANDLE;
                        // 0 is allowed and holds the channel at its place. High values are
                        // accepted too, but the mixing limits the resulting step to kMaxPitch.
                        if (!(frequency >= 0.0f && frequency <= 1.0e7f))
                            return FMOD_ERR_INVALID_PARAM;
                        // A faster channel reads more of its source each block: the room for it now,
                        // or the frequency stays as it was.
                        ChannelImpl* channel = locked.channel;
                        const float was = channel->m_Frequency;
                        channel->m_Frequency = frequency;
                        try
                        {
                            // Reads the new frequency through Pitch, so the field has to be set
                            // before the call and put back if it throws.
                            channel->ReservePending();
                        }
                        catch (...)
                        {
                            channel->m_Frequency = was;
                            throw;
                        }
                        return FMOD_OK;
                    });
}

FMOD_RESULT Channel::getFrequency(float* frequency)
{
    return KitEntry("Channel::getFrequency",
                    [&]() -> FMOD_RESULT
                    {
                        LockedChannel locked(this);
                        if (locked.channel == nullptr)
                            return FMOD_ERR_INVALID_HANDLE;
                        if (frequency == nullptr)
                            return FMOD_ERR_INVALID_PARAM;
                        *frequency = locked.channel->m_Frequency;
                        return FMOD_OK;
                    });
}

FMOD_RESULT Channel::setMute(bool mute)
{
    return KitEntry("Channel::setMute",
                    [&]() -> FMOD_RESULT
                    {
                        LockedChannel locked(this);
                        if (locked.channel == nullptr)
                            return FMOD_ERR_INVALID_HANDLE;
                        locked.channel->m_Mute = mute;
                        return FMOD_OK;
                    });
}

FMOD_RESULT Channel::getMute(bool* mute)
{
    return KitEntry("Channel::getMute",
                    [&]() -> FMOD_RESULT
                    {
                        LockedChannel locked(this);
                        if (locked.channel == nullptr)
                            return FMOD_ERR_INVALID_HANDLE;
                        if (mute == nullptr)
                            return FMOD_ERR_INVALID_PARAM;
                        *mute = locked.channel->m_Mute;
                        return FMOD_OK;
                    });
}

// Moves the channel and its chain of effects under another group of the same system. Everything
// that can fail comes first: room for the source at the new group's pitch, room in both lists, and
// the new connection. Only then is the old group left, so no failure can leave the channel in
// neither group.
FMOD_RESULT Channel::setChannelGroup(ChannelGroup* channelgroup)
{
    return KitEntry("Channel::setChannelGroup",
                    [&]() -> FMOD_RESULT
                    {
                        LockedChannel locked(this);
                        ChannelImpl* channel = locked.channel;
                        if (channel == nullptr)
                            return FMOD_ERR_INVALID_HANDLE;
                        ChannelGroupImpl* group = static_cast<ChannelGroupImpl*>(channelgroup);
                        // A group of another system is mixed under a different lock and graph, so
                        // it is refused, as is null.
                        if (group == nullptr || group->m_System != channel->m_System)
                            return FMOD_ERR_INVALID_PARAM;
                        if (group == channel->m_Group)
                            return FMOD_OK;
                        // The memory first, so a failure leaves the channel in its group.
                        channel->ReservePending(group);
                        KitMakeRoom(group->m_Channels);
                        KitMakeRoom(group->m_Head->m_Inputs);
                        ConnectionImpl* link = KitNewConnection();
                        KitVector<ChannelImpl*>& members = channel->m_Group->m_Channels;
                        members.erase(std::remove(members.begin(), members.end(), channel), members.end());
                        // The end of the channel's chain, after its effects, is what feeds the
                        // group. Relinking this unit takes the effects along.
                        DSPImpl* unit = channel->ChainTop();
                        // Counts down, so that removing a connection cannot shift those still to
                        // be visited.
                        for (size_t i = unit->m_Outputs.size(); i-- > 0;)
                            unit->Disconnect(unit->m_Outputs[i]);
                        channel->m_Group = group;
                        group->m_Channels.push_back(channel);
                        group->m_Head->Link(link, unit, 1.0f);
                        return FMOD_OK;
                    });
}

FMOD_RESULT Channel::getChannelGroup(ChannelGroup** channelgroup)
{
    return KitEntry("Channel::getChannelGroup",
                    [&]() -> FMOD_RESULT
                    {
                        LockedChannel locked(this);
                        if (locked.channel == nullptr)
                            return FMOD_ERR_INVALID_HANDLE;
                        if (channelgroup == nullptr)
                            return FMOD_ERR_INVALID_PARAM;
                        *channelgroup = locked.channel->m_Group;
                        return FMOD_OK;
                    });
}

// Joins the two halves into a 64-bit clock in output frames, the unit of the system's block clock:
// high 1 and low 0 is 4294967296. Render compares it with each block. A start of 0 means at once,
// while an end or pause of 0 means none.
FMOD_RESULT Channel::setDelay(FMOD_DELAYTYPE delaytype, unsigned int delayhi, unsigned int delaylo)
{
    return KitEntry("Channel::setDelay",
                    [&]() -> FMOD_RESULT
                    {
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
                    });
}

// Either half may be left out with a null pointer. The pause clock reads 0 again once Render has
// carried out the pause.
FMOD_RESULT Channel::getDelay(FMOD_DELAYTYPE delaytype, unsigned int* delayhi, unsigned int* delaylo)
{
    return KitEntry("Channel::getDelay",
                    [&]() -> FMOD_RESULT
                    {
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
                    });
}

FMOD_RESULT Channel::setCallback(FMOD_CHANNEL_CALLBACK callback)
{
    return KitEntry("Channel::setCallback",
                    [&]() -> FMOD_RESULT
                    {
                        LockedChannel locked(this);
                        if (locked.channel == nullptr)
                            return FMOD_ERR_INVALID_HANDLE;
                        locked.channel->m_Callback = callback;
                        return FMOD_OK;
                    });
}

// Stays true for a paused or virtual channel. It turns false once the mixer has queued the end;
// when the channel is freed, the handle itself is refused.
FMOD_RESULT Channel::isPlaying(bool* isplaying)
{
    return KitEntry("Channel::isPlaying",
                    [&]() -> FMOD_RESULT
                    {
                        LockedChannel locked(this);
                        if (locked.channel == nullptr)
                            return FMOD_ERR_INVALID_HANDLE;
                        if (isplaying == nullptr)
                            return FMOD_ERR_INVALID_PARAM;
                        *isplaying = !locked.channel->m_EndedInMixer;
                        return FMOD_OK;
                    });
}

FMOD_RESULT Channel::setUserData(void* userdata)
{
    return KitEntry("Channel::setUserData",
                    [&]() -> FMOD_RESULT
                    {
                        LockedChannel locked(this);
                        if (locked.channel == nullptr)
                            return FMOD_ERR_INVALID_HANDLE;
                        locked.channel->m_UserData = userdata;
                        return FMOD_OK;
                    });
}

FMOD_RESULT Channel::getUserData(void** userdata)
{
    return KitEntry("Channel::getUserData",
                    [&]() -> FMOD_RESULT
                    {
                        LockedChannel locked(this);
                        if (locked.channel == nullptr)
                            return FMOD_ERR_INVALID_HANDLE;
                        if (userdata == nullptr)
                            return FMOD_ERR_INVALID_PARAM;
                        *userdata = locked.channel->m_UserData;
                        return FMOD_OK;
                    });
}
namespace
{
bool Finite(float value)
{
    return std::isfinite(value);
}

// A null vector passes, since set3DAttributes takes null as "leave this one alone". Callers that
// need a vector have to test for null themselves. Infinities and NaN are kept out because they
// would spread through the distance and the gains into the mix.
bool FiniteVector(const FMOD_VECTOR* v)
{
    return v == nullptr || (Finite(v->x) && Finite(v->y) && Finite(v->z));
}
} // namespace

FMOD_RESULT Channel::isVirtual(bool* isvirtual)
{
    return KitEntry("Channel::isVirtual",
                    [&]() -> FMOD_RESULT
                    {
                        LockedChannel locked(this);
                        if (locked.channel == nullptr)
                            return FMOD_ERR_INVALID_HANDLE;
                        if (isvirtual == nullptr)
                            return FMOD_ERR_INVALID_PARAM;
                        *isvirtual = locked.channel->m_Virtual;
                        return FMOD_OK;
                    });
}

// On a 3D channel the pan is kept as well, but Gains weighs it by 1 - pan level, so at level 1 it
// has no effect.
FMOD_RESULT Channel::setPan(float pan)
{
    return KitEntry("Channel::setPan",
                    [&]() -> FMOD_RESULT
                    {
                        LockedChannel locked(this);
                        if (locked.channel == nullptr)
                            return FMOD_ERR_INVALID_HANDLE;
                        if (!(pan >= -1.0f && pan <= 1.0f))
                            return FMOD_ERR_INVALID_PARAM;
                        locked.channel->m_Pan = pan;
                        return FMOD_OK;
                    });
}

FMOD_RESULT Channel::getPan(float* pan)
{
    return KitEntry("Channel::getPan",
                    [&]() -> FMOD_RESULT
                    {
                        LockedChannel locked(this);
                        if (locked.channel == nullptr)
                            return FMOD_ERR_INVALID_HANDLE;
                        if (pan == nullptr)
                            return FMOD_ERR_INVALID_PARAM;
                        *pan = locked.channel->m_Pan;
                        return FMOD_OK;
                    });
}

// Lower numbers matter more: 0 keeps its place in the mix longest and 256 is the first to go
// virtual.
FMOD_RESULT Channel::setPriority(int priority)
{
    return KitEntry("Channel::setPriority",
                    [&]() -> FMOD_RESULT
                    {
                        LockedChannel locked(this);
                        if (locked.channel == nullptr)
                            return FMOD_ERR_INVALID_HANDLE;
                        if (priority < 0 || priority > 256)
                            return FMOD_ERR_INVALID_PARAM;
                        locked.channel->m_Priority = priority;
                        return FMOD_OK;
                    });
}

FMOD_RESULT Channel::getPriority(int* priority)
{
    return KitEntry("Channel::getPriority",
                    [&]() -> FMOD_RESULT
                    {
                        LockedChannel locked(this);
                        if (locked.channel == nullptr)
                            return FMOD_ERR_INVALID_HANDLE;
                        if (priority == nullptr)
                            return FMOD_ERR_INVALID_PARAM;
                        *priority = locked.channel->m_Priority;
                        return FMOD_OK;
                    });
}

// Moves a channel that plays a sound; a channel on a DSP unit has no position to set. The value is
// converted to frames and checked before the store, so a refused call leaves the channel where it
// was. A position behind the loop's end is accepted and folded back into the loop by RenderSound.
FMOD_RESULT Channel::setPosition(unsigned int position, FMOD_TIMEUNIT postype)
{
    return KitEntry("Channel::setPosition",
                    [&]() -> FMOD_RESULT
                    {
                        LockedChannel locked(this);
                        ChannelImpl* channel = locked.channel;
                        if (channel == nullptr)
                            return FMOD_ERR_INVALID_HANDLE;
                        if (channel->m_Sound == nullptr)
                            return FMOD_ERR_UNSUPPORTED;
                        uint64_t frames = 0;
                        const FMOD_RESULT result = KitSoundFrames(channel->m_Sound, position, postype, &frames);
                        if (result != FMOD_OK)
                            return result;
                        // Tested before the decoded count, so a place that does not exist is told
                        // apart from one that a stream has yet to decode. In a sound of 48000
                        // frames the last valid position is 47999.
                        if (frames >= channel->m_Sound->m_Frames)
                            return FMOD_ERR_INVALID_POSITION;
                        // The caller may try again later: the loading thread is still adding
                        // frames.
                        if (frames >= channel->m_Sound->m_Decoded.load(std::memory_order_acquire))
                            return FMOD_ERR_NOTREADY;
                        channel->m_Position = static_cast<double>(frames);
                        return FMOD_OK;
                    });
}

FMOD_RESULT Channel::getPosition(unsigned int* position, FMOD_TIMEUNIT postype)
{
    return KitEntry("Channel::getPosition",
                    [&]() -> FMOD_RESULT
                    {
                        LockedChannel locked(this);
                        ChannelImpl* channel = locked.channel;
                        if (channel == nullptr)
                            return FMOD_ERR_INVALID_HANDLE;
                        if (position == nullptr)
                            return FMOD_ERR_INVALID_PARAM;
                        if (channel->m_Sound == nullptr)
                            return FMOD_ERR_UNSUPPORTED;
                        // The fraction is dropped before the conversion, so the answer is the
                        // frame being played and not the next.
                        return KitSoundTime(channel->m_Sound, static_cast<uint64_t>(channel->m_Position), postype,
                                            position);
                    });
}

// Changes the loop and the 2D/3D choice, each only when the mode names it. Both contradictions are
// refused before anything is stored. FMOD_LOOP_NORMAL on a channel with loop off and 2D, 0x9,
// gives (0x9 & ~0x1) | 0x2 = 0xA. Other bits in mode are ignored, and 0 changes nothing.
FMOD_RESULT Channel::setMode(FMOD_MODE mode)
{
    return KitEntry("Channel::setMode",
                    [&]() -> FMOD_RESULT
                    {
                        LockedChannel locked(this);
                        ChannelImpl* channel = locked.channel;
                        if (channel == nullptr)
                            return FMOD_ERR_INVALID_HANDLE;
                        if ((mode & FMOD_LOOP_OFF) != 0 && (mode & FMOD_LOOP_NORMAL) != 0)
                            return FMOD_ERR_INVALID_PARAM;
                        if ((mode & FMOD_2D) != 0 && (mode & FMOD_3D) != 0)
                            return FMOD_ERR_INVALID_PARAM;
                        if ((mode & FMOD_LOOP_OFF) != 0)
                            channel->m_Mode = (channel->m_Mode & ~FMOD_LOOP_NORMAL) | FMOD_LOOP_OFF;
                        if ((mode & FMOD_LOOP_NORMAL) != 0)
                            channel->m_Mode = (channel->m_Mode & ~FMOD_LOOP_OFF) | FMOD_LOOP_NORMAL;
                        if ((mode & FMOD_2D) != 0)
                            channel->m_Mode = (channel->m_Mode & ~FMOD_3D) | FMOD_2D;
                        if ((mode & FMOD_3D) != 0)
                            channel->m_Mode = (channel->m_Mode & ~FMOD_2D) | FMOD_3D;
                        return FMOD_OK;
                    });
}

FMOD_RESULT Channel::getMode(FMOD_MODE* mode)
{
    return KitEntry("Channel::getMode",
                    [&]() -> FMOD_RESULT
                    {
                        LockedChannel locked(this);
                        if (locked.channel == nullptr)
                            return FMOD_ERR_INVALID_HANDLE;
                        if (mode == nullptr)
                            return FMOD_ERR_INVALID_PARAM;
                        *mode = locked.channel->m_Mode;
                        return FMOD_OK;
                    });
}

FMOD_RESULT Channel::setReverbProperties(const FMOD_REVERB_CHANNELPROPERTIES* prop)
{
    return KitEntry("Channel::setReverbProperties",
                    [&]() -> FMOD_RESULT
                    {
                        LockedChannel locked(this);
                        if (locked.channel == nullptr)
                            return FMOD_ERR_INVALID_HANDLE;
                        if (prop == nullptr)
                            return FMOD_ERR_INVALID_PARAM;
                        // The whole record is copied, its ConnectionPoint pointer as given;
                        // nothing in the mixing here reads it.
                        locked.channel->m_Reverb = *prop;
                        return FMOD_OK;
                    });
}

FMOD_RESULT Channel::getReverbProperties(FMOD_REVERB_CHANNELPROPERTIES* prop)
{
    return KitEntry("Channel::getReverbProperties",
                    [&]() -> FMOD_RESULT
                    {
                        LockedChannel locked(this);
                        if (locked.channel == nullptr)
                            return FMOD_ERR_INVALID_HANDLE;
                        if (prop == nullptr)
                            return FMOD_ERR_INVALID_PARAM;
                        *prop = locked.channel->m_Reverb;
                        return FMOD_OK;
                    });
}

// Puts an effect directly behind the channel's own unit. With A added first and B second, the
// signal runs from the channel's unit through B, then A, then into the group. connection, when
// given, receives the link from the channel's unit into the new effect.
FMOD_RESULT Channel::addDSP(DSP* dsp, DSPConnection** connection)
{
    return KitEntry("Channel::addDSP",
                    [&]() -> FMOD_RESULT
                    {
                        LockedChannel locked(this);
                        ChannelImpl* channel = locked.channel;
                        if (channel == nullptr)
                            return FMOD_ERR_INVALID_HANDLE;
                        DSPImpl* unit = static_cast<DSPImpl*>(dsp);
                        // Refuses null, a unit of another system, the kit's internal units and an
                        // effect that is already on this channel.
                        if (unit == nullptr || unit->m_System != channel->m_System || unit->IsInternal() ||
                            std::find(channel->m_Effects.begin(), channel->m_Effects.end(), unit) !=
                                channel->m_Effects.end())
                            return FMOD_ERR_INVALID_PARAM;
                        // Asked in both directions: a path from the unit to the channel would
                        // close a circle with the new links, and a path the other way means that
                        // the two are already joined.
                        if (unit->FeedsInto(channel->m_Unit) || channel->m_Unit->FeedsInto(unit))
                            return FMOD_ERR_DSP_CONNECTION;
                        // The unit takes the channel unit's place in front of what it fed. The memory
                        // first, so a failure leaves the chain as it was: each output's input list
                        // keeps its length, the unit gains an input and the outputs.
                        DSPImpl* own = channel->m_Unit;
                        // A copy, because Disconnect changes the list that the loop below walks.
                        KitVector<ConnectionImpl*> outputs = own->m_Outputs;
                        KitMakeRoom(channel->m_Effects);
                        KitMakeRoom(unit->m_Inputs);
                        unit->m_Outputs.reserve(unit->m_Outputs.size() + outputs.size());
                        // One link for each output to be replaced and one more for the channel's
                        // unit feeding the effect, all obtained before the first change.
                        KitSpareLinks links(outputs.size() + 1);
                        for (ConnectionImpl* out : outputs)
                        {
                            // The target and the mix level are read before Disconnect, as the
                            // connection is not to be used afterwards. The level carries over, so
                            // the chain stays as loud as it was.
                            DSPImpl* target = out->m_Output;
                            const float mix = out->m_Mix;
                            own->Disconnect(out);
                            target->Link(links.Take(), unit, mix);
                        }
                        ConnectionImpl* link = links.Take();
                        unit->Link(link, own, 1.0f);
                        // A unit starts inactive, so it has to be switched on when it joins the
                        // chain.
                        unit->m_Active = true;
                        // The newest effect goes to the front, so the list runs in signal order
                        // from the channel's unit towards the group.
                        channel->m_Effects.insert(channel->m_Effects.begin(), unit);
                        if (connection != nullptr)
                            *connection = link;
                        return FMOD_OK;
                    });
}

namespace
{
// The 3D channel of a handle with its system's lock taken, or the handle's error.
FMOD_RESULT Locked3D(const LockedChannel& locked)
{
    // The handle comes first, since Is3D needs a live channel. On a 2D channel the 3D calls answer
    // FMOD_ERR_NEEDS3D, but its 3D values are kept and hold again after setMode turns it back to
    // 3D.
    if (locked.channel == nullptr)
        return FMOD_ERR_INVALID_HANDLE;
    return locked.channel->Is3D() ? FMOD_OK : FMOD_ERR_NEEDS3D;
}
} // namespace

// Both vectors are checked before either is stored, so a bad velocity does not leave a half-made
// change. A null vector keeps the current value.
FMOD_RESULT Channel::set3DAttributes(const FMOD_VECTOR* pos, const FMOD_VECTOR* vel)
{
    return KitEntry("Channel::set3DAttributes",
                    [&]() -> FMOD_RESULT
                    {
                        LockedChannel locked(this);
                        const FMOD_RESULT result = Locked3D(locked);
                        if (result != FMOD_OK)
                            return result;
                        if (!FiniteVector(pos) || !FiniteVector(vel))
                            return FMOD_ERR_INVALID_VECTOR;
                        if (pos != nullptr)
                            locked.channel->m_Position3D = *pos;
                        if (vel != nullptr)
                            locked.channel->m_Velocity3D = *vel;
                        return FMOD_OK;
                    });
}

// Each pointer may be null when the caller does not want that value; the other 3D getters with
// several results work alike.
FMOD_RESULT Channel::get3DAttributes(FMOD_VECTOR* pos, FMOD_VECTOR* vel)
{
    return KitEntry("Channel::get3DAttributes",
                    [&]() -> FMOD_RESULT
                    {
                        LockedChannel locked(this);
                        const FMOD_RESULT result = Locked3D(locked);
                        if (result != FMOD_OK)
                            return result;
                        if (pos != nullptr)
                            *pos = locked.channel->m_Position3D;
                        if (vel != nullptr)
                            *vel = locked.channel->m_Velocity3D;
                        return FMOD_OK;
                    });
}

FMOD_RESULT Channel::set3DMinMaxDistance(float mindistance, float maxdistance)
{
    return KitEntry("Channel::set3DMinMaxDistance",
                    [&]() -> FMOD_RESULT
                    {
                        LockedChannel locked(this);
                        const FMOD_RESULT result = Locked3D(locked);
                        if (result != FMOD_OK)
                            return result;
                        // The order check and the finite maximum bound the minimum as well. Equal
                        // distances are allowed: Gains then never reaches past the minimum and the
                        // built-in attenuation stays 1.
                        if (!(mindistance >= 0.0f && maxdistance >= mindistance && Finite(maxdistance)))
                            return FMOD_ERR_INVALID_PARAM;
                        locked.channel->m_MinDistance = mindistance;
                        locked.channel->m_MaxDistance = maxdistance;
                        return FMOD_OK;
                    });
}

FMOD_RESULT Channel::get3DMinMaxDistance(float* mindistance, float* maxdistance)
{
    return KitEntry("Channel::get3DMinMaxDistance",
                    [&]() -> FMOD_RESULT
                    {
                        LockedChannel locked(this);
                        const FMOD_RESULT result = Locked3D(locked);
                        if (result != FMOD_OK)
                            return result;
                        if (mindistance != nullptr)
                            *mindistance = locked.channel->m_MinDistance;
                        if (maxdistance != nullptr)
                            *maxdistance = locked.channel->m_MaxDistance;
                        return FMOD_OK;
                    });
}

FMOD_RESULT Channel::set3DConeSettings(float insideconeangle, float outsideconeangle, float outsidevolume)
{
    return KitEntry("Channel::set3DConeSettings",
                    [&]() -> FMOD_RESULT
                    {
                        LockedChannel locked(this);
                        const FMOD_RESULT result = Locked3D(locked);
                        if (result != FMOD_OK)
                            return result;
                        // The order 0 <= inside <= outside <= 360 is what the cone formula in
                        // Gains relies on. Equal angles make a hard edge, and 360 for both turns
                        // the cone off.
                        if (!(insideconeangle >= 0.0f && outsideconeangle >= insideconeangle &&
                              outsideconeangle <= 360.0f && outsidevolume >= 0.0f && outsidevolume <= 1.0f))
                            return FMOD_ERR_INVALID_PARAM;
                        locked.channel->m_ConeInside = insideconeangle;
                        locked.channel->m_ConeOutside = outsideconeangle;
                        locked.channel->m_ConeOutsideVolume = outsidevolume;
                        return FMOD_OK;
                    });
}

FMOD_RESULT Channel::get3DConeSettings(float* insideconeangle, float* outsideconeangle, float* outsidevolume)
{
    return KitEntry("Channel::get3DConeSettings",
                    [&]() -> FMOD_RESULT
                    {
                        LockedChannel locked(this);
                        const FMOD_RESULT result = Locked3D(locked);
                        if (result != FMOD_OK)
                            return result;
                        if (insideconeangle != nullptr)
                            *insideconeangle = locked.channel->m_ConeInside;
                        if (outsideconeangle != nullptr)
                            *outsideconeangle = locked.channel->m_ConeOutside;
                        if (outsidevolume != nullptr)
                            *outsidevolume = locked.channel->m_ConeOutsideVolume;
                        return FMOD_OK;
                    });
}

FMOD_RESULT Channel::set3DConeOrientation(FMOD_VECTOR* orientation)
{
    return KitEntry("Channel::set3DConeOrientation",
                    [&]() -> FMOD_RESULT
                    {
                        LockedChannel locked(this);
                        const FMOD_RESULT result = Locked3D(locked);
                        if (result != FMOD_OK)
                            return result;
                        // Null is tested separately because FiniteVector lets it pass. The length
                        // does not matter, as Gains normalises the vector. A zero vector is
                        // accepted and makes the listener count as 180 degrees off at every place.
                        if (orientation == nullptr || !FiniteVector(orientation))
                            return FMOD_ERR_INVALID_VECTOR;
                        locked.channel->m_ConeOrientation = *orientation;
                        return FMOD_OK;
                    });
}

FMOD_RESULT Channel::get3DConeOrientation(FMOD_VECTOR* orientation)
{
    return KitEntry("Channel::get3DConeOrientation",
                    [&]() -> FMOD_RESULT
                    {
                        LockedChannel locked(this);
                        const FMOD_RESULT result = Locked3D(locked);
                        if (result != FMOD_OK)
                            return result;
                        if (orientation == nullptr)
                            return FMOD_ERR_INVALID_PARAM;
                        *orientation = locked.channel->m_ConeOrientation;
                        return FMOD_OK;
                    });
}

// The angle reduces the directional pan in a straight line: 0 keeps all of it, 90 three quarters,
// 360 none.
FMOD_RESULT Channel::set3DSpread(float angle)
{
    return KitEntry("Channel::set3DSpread",
                    [&]() -> FMOD_RESULT
                    {
                        LockedChannel locked(this);
                        const FMOD_RESULT result = Locked3D(locked);
                        if (result != FMOD_OK)
                            return result;
                        if (!(angle >= 0.0f && angle <= 360.0f))
                            return FMOD_ERR_INVALID_PARAM;
                        locked.channel->m_Spread = angle;
                        return FMOD_OK;
                    });
}

FMOD_RESULT Channel::get3DSpread(float* angle)
{
    return KitEntry("Channel::get3DSpread",
                    [&]() -> FMOD_RESULT
                    {
                        LockedChannel locked(this);
                        const FMOD_RESULT result = Locked3D(locked);
                        if (result != FMOD_OK)
                            return result;
                        if (angle == nullptr)
                            return FMOD_ERR_INVALID_PARAM;
                        *angle = locked.channel->m_Spread;
                        return FMOD_OK;
                    });
}

FMOD_RESULT Channel::set3DPanLevel(float level)
{
    return KitEntry("Channel::set3DPanLevel",
                    [&]() -> FMOD_RESULT
                    {
                        LockedChannel locked(this);
                        const FMOD_RESULT result = Locked3D(locked);
                        if (result != FMOD_OK)
                            return result;
                        // The bounds keep both weights in Gains, level and 1 - level, from going
                        // negative.
                        if (!(level >= 0.0f && level <= 1.0f))
                            return FMOD_ERR_INVALID_PARAM;
                        locked.channel->m_PanLevel = level;
                        return FMOD_OK;
                    });
}

FMOD_RESULT Channel::get3DPanLevel(float* level)
{
    return KitEntry("Channel::get3DPanLevel",
                    [&]() -> FMOD_RESULT
                    {
                        LockedChannel locked(this);
                        const FMOD_RESULT result = Locked3D(locked);
                        if (result != FMOD_OK)
                            return result;
                        if (level == nullptr)
                            return FMOD_ERR_INVALID_PARAM;
                        *level = locked.channel->m_PanLevel;
                        return FMOD_OK;
                    });
}
} // namespace FMOD
