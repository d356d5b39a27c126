/*
 * Carries the FMOD System calls over to SystemImpl, which holds the settings, the unit graph, the
 * channels and the groups. The set calls store settings, several of them refused once init has
 * run; init then builds a root unit fed by the master group's head and starts the output. MixBlock
 * pulls one block at a time from the root under m_Lock, and the calls that change the graph take
 * the same lock. Channels that end in the mix wait in m_Ended until update finishes them on the
 * caller's thread, where their end callbacks run. Memory the mix will need is taken ahead by the
 * calls that create channels and by update, so that mixing does not have to allocate. close stops
 * the output before it frees the graph, and release closes a running system before deleting it.
 */
#include "Kits/FMOD/KitInternal.h"

#include "Kits/FMOD/FMODPlatform.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace FMOD
{
// These two are called in pairs: KitSystemCreated once a System_Create has its object,
// KitSystemReleased once release has deleted it. A failed create calls neither.
void KitSystemCreated();
void KitSystemReleased();

namespace
{
// The mutex is recursive because methods that lock call each other: init holds it while NewUnit
// locks again, and FinishChannel holds it around FreeUnit. A lock scope that ends in an inner
// method therefore does not free the mutex while an outer one is still open.
typedef std::lock_guard<std::recursive_mutex> Guard;

// One value for the whole process, not one per system.
FMOD_DEBUGLEVEL g_DebugLevel = FMOD_DEBUG_LEVEL_NONE;

// static_cast checks nothing at run time. It holds because System_Create only hands out SystemImpl
// objects, so a System pointer from elsewhere must not reach these calls.
SystemImpl* Impl(System* system)
{
    return static_cast<SystemImpl*>(system);
}

// Compares the raw bytes, so two GUIDs are equal only when all their fields are.
bool SameGuid(const FMOD_GUID& a, const FMOD_GUID& b)
{
    return std::memcmp(&a, &b, sizeof(FMOD_GUID)) == 0;
}

// Turns AUTODETECT into a concrete type by asking the platform on each call, so two calls may give
// different answers if the platform's choice changes between them. Other types come back
// unchanged.
FMOD_OUTPUTTYPE Resolve(FMOD_OUTPUTTYPE output)
{
    return output == FMOD_OUTPUTTYPE_AUTODETECT ? Platform_GetOutput().output : output;
}
} // namespace

// Gives the channel count of a speaker mode. rawChannels matters for RAW alone: RAW with 6 gives
// 6, RAW with 0 falls back to 2. Stereo and modes without a case of their own also give 2.
int SpeakerModeChannels(FMOD_SPEAKERMODE mode, int rawChannels)
{
    switch (mode)
    {
    case FMOD_SPEAKERMODE_MONO:
        return 1;
    case FMOD_SPEAKERMODE_QUAD:
        return 4;
    case FMOD_SPEAKERMODE_SURROUND:
        return 5;
    case FMOD_SPEAKERMODE_5POINT1:
        return 6;
    case FMOD_SPEAKERMODE_7POINT1:
        return 8;
    case FMOD_SPEAKERMODE_RAW:
        return rawChannels > 0 ? rawChannels : 2;
    default:
        return 2;
    }
}

// The same name gives the same GUID in every run, so a device can be recognised by name alone. The
// name must not be null, since the loop reads it at once.
FMOD_GUID KitGuidOfName(const char* name)
{
    // Two FNV-1a hashes of the name with different seeds fill the 16 bytes.
    uint64_t a = 0xcbf29ce484222325ull;
    uint64_t b = 0x84222325cbf29ce4ull;
    for (const char* c = name; *c != '\0'; ++c)
    {
        // FNV-1a mixes the byte in before it multiplies. The cast to unsigned char matters for
        // bytes above 127: where char is signed, 0xE9 would otherwise widen to 0xFFFFFFFFFFFFFFE9
        // and flip the upper bits of the hash as well.
        a = (a ^ static_cast<unsigned char>(*c)) * 0x100000001b3ull;
        b = (b ^ static_cast<unsigned char>(*c)) * 0x100000001b3ull;
    }
    FMOD_GUID guid;
    std::memcpy(&guid, &a, 8);
    // The second hash starts at byte 8, right behind the first, so together they cover the whole
    // 16-byte GUID.
    std::memcpy(reinterpret_cast<unsigned char*>(&guid) + 8, &b, 8);
    return guid;
}

// Units, channels and groups sit in lists of plain pointers, which the members' destructors do not
// free. release therefore runs close on an initialised system before it deletes it.
SystemImpl::~SystemImpl() = default;

// Lists the drivers of the output in use, or of the one the current setting would choose. As a
// side effect it makes m_Output when there is none of the right type; init counts on this, since
// it starts m_Output without making it itself.
FMOD_RESULT SystemImpl::Drivers(KitVector<KitDriver>* drivers)
{
    drivers->clear();
    // On a running system the type is the one init settled on, so a change in the platform's
    // choice does not replace the output that is playing. Before init the setting is resolved
    // afresh on each call.
    const FMOD_OUTPUTTYPE type = m_Initialised ? m_RunningOutput : Resolve(m_OutputType);
    // The platform's choice may have changed since the output was made for AUTODETECT.
    if (m_Output && m_OutputBackendType != type)
        m_Output.reset();
    if (!m_Output)
    {
        m_OutputBackendType = type;
        m_Output = KitCreateOutput(type);
        if (!m_Output)
            return FMOD_ERR_OUTPUT_ENUMERATION;
    }
    // When KitTestingDrivers returns true its list stands and the output is not asked. The output
    // object has been made by then in either case.
    if (!KitTestingDrivers(drivers))
        m_Output->ListDrivers(drivers);
    return FMOD_OK;
}

// Fills out with one block of interleaved samples; it must have room for m_BufferLength times
// m_MixChannels floats. With 1024 frames and 6 channels that is 6144 floats. The lock is held for
// the whole block, so a call that needs it may wait that long.
void SystemImpl::MixBlock(float* out)
{
    Guard guard(m_Lock);
    const size_t samples = static_cast<size_t>(m_BufferLength) * m_MixChannels;
    // The block's start time is fixed here for everything mixed in it. A relaxed load is enough,
    // because the clock is advanced below under the same lock.
    m_BlockClock = m_Clock.load(std::memory_order_relaxed);
    try
    {
        // Must come before Process, so that the virtual flags used in this block match the
        // channels and volumes of this block.
        ChooseVirtual();
        // Each block passes a new stamp: init sets m_Stamp to 0, so the first block after it
        // carries 1.
        const float* mixed = m_Root->Process(++m_Stamp);
        std::memcpy(out, mixed, samples * sizeof(float));
    }
    catch (...)
    {
        // The mix takes no memory it was not given ahead; should anything in it still throw,
        // the block goes out silent instead of ending the output's thread.
        std::fill(out, out + samples, 0.0f);
    }
    // The clock moves on even when the block went out silent, so time never stalls. With blocks of
    // 1024 the third one starts at 2048 and leaves the clock at 3072. The release order lets a
    // thread that acquires the new value also see what the block wrote before it.
    m_Clock.store(m_BlockClock + m_BufferLength, std::memory_order_release);
}

// Makes a unit and puts it in m_Units, which owns it from then on. Room in the list is made before
// the unit, so the push_back cannot throw and leave a unit nobody owns. Throws std::bad_alloc when
// there is no memory; the unit is not yet connected to anything.
DSPImpl* SystemImpl::NewUnit(UnitKind kind)
{
    Guard guard(m_Lock);
    KitMakeRoom(m_Units);
    DSPImpl* unit = KitNew<DSPImpl>(this, kind);
    if (unit == nullptr)
        throw std::bad_alloc();
    m_Units.push_back(unit);
    return unit;
}

// Takes the unit out of the list and the graph under the lock, then deletes it once nothing in the
// graph leads to it. It runs no release callback, and it leaves channels' effect lists alone:
// ForgetEffect handles those.
void SystemImpl::FreeUnit(DSPImpl* unit)
{
    {
        Guard guard(m_Lock);
        m_Units.erase(std::remove(m_Units.begin(), m_Units.end(), unit), m_Units.end());
        unit->DisconnectEverything();
    }
    KitDelete(unit);
}

// Ends a channel for good in three steps: it takes the channel out of the mix under the lock,
// calls the end callback without this method's lock, then locks again to unlist and free the
// channel and its unit. Callers should not hold m_Lock themselves, or the callback would run with
// the mix blocked.
void SystemImpl::FinishChannel(ChannelImpl* channel)
{
    FMOD_CHANNEL_CALLBACK callback = nullptr;
    // Taken before the callback, because the channel object may be gone afterwards while the
    // handle can still be looked up.
    Channel* handle = channel->Handle();
    {
        Guard guard(m_Lock);
        // The unit leaves the mix at once; the handle stays valid through the callback.
        channel->m_EndedInMixer = true;
        m_Ended.erase(std::remove(m_Ended.begin(), m_Ended.end(), channel), m_Ended.end());
        callback = channel->m_Callback;
        // Cleared before it is called, so a callback that ends the same channel again does not get
        // a second END for it.
        channel->m_Callback = nullptr;
        channel->m_Source = nullptr;
        channel->m_Sound = nullptr;
        channel->m_Unit->DisconnectEverything();
        // Effects are only unhooked here. They stay in m_Units, so the caller can still use or
        // release them after the channel has gone.
        for (DSPImpl* effect : channel->m_Effects)
            effect->DisconnectEverything();
        channel->m_Effects.clear();
    }
    if (callback != nullptr)
        callback(handle, FMOD_CHANNEL_CALLBACKTYPE_END, nullptr, nullptr);
    {
        Guard guard(m_Lock);
        // Compares pointer values only: channel may already be freed at this point and must not be
        // read until the test has passed.
        if (KitChannelOf(handle) != channel)
            return; // finished by the callback itself
        KitVector<ChannelImpl*>& members = channel->m_Group->m_Channels;
        members.erase(std::remove(members.begin(), members.end(), channel), members.end());
        m_Channels.erase(std::remove(m_Channels.begin(), m_Channels.end(), channel), m_Channels.end());
        // Saved first, since the channel that holds this pointer is freed on the next line. The
        // unit has to be freed on its own because KitFreeChannel is given just the channel.
        DSPImpl* unit = channel->m_Unit;
        KitFreeChannel(channel);
        FreeUnit(unit);
    }
}

// Silences a channel now but leaves its end callback and its freeing to the next update. Unlike
// FinishChannel it keeps m_Callback and leaves the channel in m_Channels. The caller holds m_Lock,
// as StartChannel does.
void SystemImpl::QueueEnd(ChannelImpl* channel)
{
    // A channel that has already ended is waiting for update; going on would queue it a second
    // time.
    if (channel->m_EndedInMixer)
        return;
    channel->m_Source = nullptr;
    channel->m_Sound = nullptr;
    channel->m_Unit->DisconnectEverything();
    for (DSPImpl* effect : channel->m_Effects)
        effect->DisconnectEverything();
    channel->m_Effects.clear();
    channel->EndInMixer();
}

// Lets each channel take the memory its coming mixing may need, on the calling thread instead of
// in the mix. It walks m_Channels without locking, so the caller must hold m_Lock.
void SystemImpl::ReserveMixing()
{
    for (ChannelImpl* channel : m_Channels)
        channel->ReservePending();
}

// Drops a unit from the effect lists of the channels; its links in the graph and the unit itself
// are left as they are. If a unit were deleted while still listed, FinishChannel or QueueEnd would
// later call DisconnectEverything on freed memory. Takes no lock of its own.
void SystemImpl::ForgetEffect(DSPImpl* unit)
{
    for (ChannelImpl* channel : m_Channels)
        channel->m_Effects.erase(std::remove(channel->m_Effects.begin(), channel->m_Effects.end(), unit),
                                 channel->m_Effects.end());
}

// Marks which channels are virtual when there are more than m_SoftwareChannels. The order is
// priority number, then audibility, then age. With 2 real voices and channels A (priority 128,
// audibility 0.5), B (128, 0.9) and C (0, 0.1), the order is C, B, A, and A becomes virtual. Runs
// inside the mix with the lock held.
void SystemImpl::ChooseVirtual()
{
    // Clamped before the cast, since a negative int would turn into a huge size_t and make every
    // channel real.
    const size_t real = static_cast<size_t>(std::max(m_SoftwareChannels, 0));
    // With enough voices for all there is nothing to rank. The flags still have to be cleared,
    // because an earlier block with more channels may have set them.
    if (m_Channels.size() <= real)
    {
        for (ChannelImpl* channel : m_Channels)
            channel->m_Virtual = false;
        return;
    }
    // A member rather than a local, so its capacity lasts from block to block. MakeChannel
    // reserves an entry for each channel, which keeps the push_backs below from allocating during
    // the mix.
    KitVector<KitVoice>& voices = m_Voices;
    voices.clear();
    // Audibility is worked out once per channel before sorting, so the comparison sees the same
    // value each time it meets a channel.
    for (ChannelImpl* channel : m_Channels)
        voices.push_back(KitVoice{channel, channel->Audibility()});
    // std::sort works in place, whereas std::stable_sort may ask for a buffer. The lack of
    // stability does no harm, as m_Order settles ties.
    std::sort(voices.begin(), voices.end(),
              [](const KitVoice& a, const KitVoice& b)
              {
                  // The smaller number wins: a channel of priority 0 keeps its voice ahead of a
                  // louder one of priority 128.
                  if (a.channel->m_Priority != b.channel->m_Priority)
                      return a.channel->m_Priority < b.channel->m_Priority;
                  if (a.audibility != b.audibility)
                      return a.audibility > b.audibility;
                  // StartChannel numbers channels in rising order, so on a full tie the one
                  // started earlier keeps its voice. Without this last test equal channels could
                  // swap between real and virtual from block to block.
                  return a.channel->m_Order < b.channel->m_Order;
              });
    for (size_t i = 0; i < voices.size(); ++i)
        voices[i].channel->m_Virtual = i >= real;
}

// Asks the user's rolloff callback for the 3D channels' attenuation, for one channel or, with a
// null only, for all of them. Distances are collected under the lock, the callback runs without
// it, and the answers are stored under the lock again. With no callback set nothing changes.
void SystemImpl::UpdateRolloff(ChannelImpl* only)
{
    struct Ask
    {
        Channel* handle;
        float distance;
        float answer;
    };
    // Holds handles instead of channel pointers, because the callback may end channels before the
    // answers are stored.
    KitVector<Ask> asks;
    FMOD_3D_ROLLOFFCALLBACK callback = nullptr;
    {
        Guard guard(m_Lock);
        callback = m_Rolloff;
        if (callback == nullptr)
            return;
        // Channels that have ended but still wait for update are left out, as they no longer take
        // part in the mix.
        for (ChannelImpl* channel : m_Channels)
            if ((only == nullptr || channel == only) && channel->Is3D() && !channel->m_EndedInMixer)
                asks.push_back(Ask{channel->Handle(), KitChannelDistance(channel, nullptr, nullptr), 1.0f});
    }
    // The callback may read engine objects: it runs here, on the caller's thread, never in the mix.
    for (Ask& ask : asks)
        ask.answer = callback(ask.handle, ask.distance);
    Guard guard(m_Lock);
    for (const Ask& ask : asks)
    {
        // Looked up again for each answer: a channel that went away during the callbacks gives
        // null here, and its answer is dropped.
        ChannelImpl* channel = KitChannelOf(ask.handle);
        // An answer of NaN or infinity becomes 0 and a negative one is raised to 0, so bad values
        // cannot spread through the mix. There is no upper limit: -0.5 gives 0, 1.5 stays 1.5.
        if (channel != nullptr)
            channel->m_Rolloff = std::isfinite(ask.answer) ? std::max(ask.answer, 0.0f) : 0.0f;
    }
}

// The public calls hand their body to KitEntry together with their name. What a body throws, such
// as the std::bad_alloc of NewUnit, therefore passes through KitEntry before it could get to the
// caller. On failure the caller's pointer is left null.
FMOD_RESULT System_Create(System** system)
{
    return KitEntry("System_Create",
                    [&]() -> FMOD_RESULT
                    {
                        if (system == nullptr)
                            return FMOD_ERR_INVALID_PARAM;
                        *system = nullptr;
                        SystemImpl* made = KitNew<SystemImpl>();
                        if (made == nullptr)
                            return FMOD_ERR_MEMORY;
                        // Comes after the null test, so that a failed create does not leave a call
                        // to KitSystemCreated without its KitSystemReleased.
                        KitSystemCreated();
                        *system = made;
                        return FMOD_OK;
                    });
}

FMOD_RESULT Debug_SetLevel(FMOD_DEBUGLEVEL level)
{
    return KitEntry("Debug_SetLevel",
                    [&]() -> FMOD_RESULT
                    {
                        g_DebugLevel = level;
                        return FMOD_OK;
                    });
}

FMOD_RESULT Debug_GetLevel(FMOD_DEBUGLEVEL* level)
{
    return KitEntry("Debug_GetLevel",
                    [&]() -> FMOD_RESULT
                    {
                        if (level == nullptr)
                            return FMOD_ERR_INVALID_PARAM;
                        *level = g_DebugLevel;
                        return FMOD_OK;
                    });
}

// Closes the system if it runs, then frees it. The System pointer is dead once this returns, and
// nothing after KitDelete may touch self.
FMOD_RESULT System::release()
{
    return KitEntry("System::release",
                    [&]() -> FMOD_RESULT
                    {
                        SystemImpl* self = Impl(this);
                        if (self->m_Initialised)
                            close();
                        // close drops the output of a running system, but one that was never
                        // initialised can have an output too, made by Drivers when its devices
                        // were listed.
                        self->m_Output.reset();
                        // Done while the object still exists; after the delete its address could
                        // already belong to something else.
                        KitForgetSystem(self);
                        KitDelete(self);
                        KitSystemReleased();
                        return FMOD_OK;
                    });
}

// Chooses the output type for the next init; a running system has to be closed first.
FMOD_RESULT System::setOutput(FMOD_OUTPUTTYPE output)
{
    return KitEntry("System::setOutput",
                    [&]() -> FMOD_RESULT
                    {
                        SystemImpl* self = Impl(this);
                        if (self->m_Initialised)
                            return FMOD_ERR_INITIALIZED;
                        // AUTODETECT is a valid choice and is stored as such, to be resolved
                        // later. UNKNOWN lies inside the range, so it needs its own test.
                        if (output < FMOD_OUTPUTTYPE_AUTODETECT || output >= FMOD_OUTPUTTYPE_MAX ||
                            output == FMOD_OUTPUTTYPE_UNKNOWN)
                            return FMOD_ERR_INVALID_PARAM;
                        // Compares the resolved types, so changing from AUTODETECT to the very
                        // type the platform would pick keeps the output already made. For a
                        // different type the old output goes, and Drivers makes the new one when
                        // it is next needed.
                        if (Resolve(output) != Resolve(self->m_OutputType))
                            self->m_Output.reset();
                        self->m_OutputType = output;
                        // A driver index only has meaning within one output's list, so the choice
                        // goes back to the first driver.
                        self->m_Driver = 0;
                        return FMOD_OK;
                    });
}

// Before init this gives the setting, which may be AUTODETECT; on a running system it gives the
// concrete type that init resolved it to.
FMOD_RESULT System::getOutput(FMOD_OUTPUTTYPE* output)
{
    return KitEntry("System::getOutput",
                    [&]() -> FMOD_RESULT
                    {
                        if (output == nullptr)
                            return FMOD_ERR_INVALID_PARAM;
                        SystemImpl* self = Impl(this);
                        *output = self->m_Initialised ? self->m_RunningOutput : self->m_OutputType;
                        return FMOD_OK;
                    });
}

// Lists the devices afresh on each call, making the output object if need be. The count stays 0
// when listing fails.
FMOD_RESULT System::getNumDrivers(int* numdrivers)
{
    return KitEntry("System::getNumDrivers",
                    [&]() -> FMOD_RESULT
                    {
                        if (numdrivers == nullptr)
                            return FMOD_ERR_INVALID_PARAM;
                        *numdrivers = 0;
                        KitVector<KitDriver> drivers;
                        const FMOD_RESULT result = Impl(this)->Drivers(&drivers);
                        if (result == FMOD_OK)
                            *numdrivers = static_cast<int>(drivers.size());
                        return result;
                    });
}

// Name and guid are both optional. The id counts into a list made for this call, so it can mean
// another device than before if devices came or went since the caller last asked.
FMOD_RESULT System::getDriverInfo(int id, char* name, int namelen, FMOD_GUID* guid)
{
    return KitEntry("System::getDriverInfo",
                    [&]() -> FMOD_RESULT
                    {
                        KitVector<KitDriver> drivers;
                        const FMOD_RESULT result = Impl(this)->Drivers(&drivers);
                        if (result != FMOD_OK)
                            return result;
                        if (id < 0 || static_cast<size_t>(id) >= drivers.size())
                            return FMOD_ERR_INVALID_PARAM;
                        // At most namelen - 1 characters are copied and the last byte is set to
                        // zero by hand, since strncpy writes no terminator when the name is too
                        // long. With namelen 8, "Built-in Speaker" comes out as "Built-i".
                        if (name != nullptr && namelen > 0)
                        {
                            std::strncpy(name, drivers[id].name.c_str(), static_cast<size_t>(namelen) - 1);
                            name[namelen - 1] = '\0';
                        }
                        if (guid != nullptr)
                            *guid = drivers[id].guid;
                        return FMOD_OK;
                    });
}

FMOD_RESULT System::getDriverCaps(int id, FMOD_CAPS* caps, int* controlpaneloutputrate,
                                  FMOD_SPEAKERMODE* controlpanelspeakermode)
{
    return KitEntry("System::getDriverCaps",
                    [&]() -> FMOD_RESULT
                    {
                        KitVector<KitDriver> drivers;
                        const FMOD_RESULT result = Impl(this)->Drivers(&drivers);
                        if (result != FMOD_OK)
                            return result;
                        if (id < 0 || static_cast<size_t>(id) >= drivers.size())
                            return FMOD_ERR_INVALID_PARAM;
                        const KitDriver& driver = drivers[id];
                        // Float output is reported for every driver; multichannel is added above
                        // two channels, so 5.1 with its 6 channels has it and stereo does not. A
                        // driver in RAW mode counts as 2 channels because 2 is passed for it.
                        if (caps != nullptr)
                            *caps = FMOD_CAPS_OUTPUT_FORMAT_PCMFLOAT |
                                    (SpeakerModeChannels(driver.speakerMode, 2) > 2 ? FMOD_CAPS_OUTPUT_MULTICHANNEL
                                                                                    : FMOD_CAPS_NONE);
                        if (controlpaneloutputrate != nullptr)
                            *controlpaneloutputrate = driver.rate;
                        if (controlpanelspeakermode != nullptr)
                            *controlpanelspeakermode = driver.speakerMode;
                        return FMOD_OK;
                    });
}

// Picks a device by its index in a fresh list. Before init the index is just kept for init to use;
// on a running system the output is told to switch at once.
FMOD_RESULT System::setDriver(int driver)
{
    return KitEntry("System::setDriver",
                    [&]() -> FMOD_RESULT
                    {
                        SystemImpl* self = Impl(this);
                        KitVector<KitDriver> drivers;
                        const FMOD_RESULT listed = self->Drivers(&drivers);
                        if (listed != FMOD_OK)
                            return listed;
                        // The max with 1 keeps index 0 valid even when no device is listed, so the
                        // default choice can always be set. With three devices 0 to 2 are
                        // accepted.
                        if (driver < 0 || static_cast<size_t>(driver) >= std::max<size_t>(drivers.size(), 1))
                            return FMOD_ERR_INVALID_PARAM;
                        self->m_Driver = driver;
                        if (!self->m_Initialised)
                            return FMOD_OK;
                        // The answer of a running system is whatever the output says about the
                        // switch.
                        return self->m_Output->SwitchDriver(self, driver);
                    });
}

FMOD_RESULT System::getDriver(int* driver)
{
    return KitEntry("System::getDriver",
                    [&]() -> FMOD_RESULT
                    {
                        if (driver == nullptr)
                            return FMOD_ERR_INVALID_PARAM;
                        *driver = Impl(this)->m_Driver;
                        return FMOD_OK;
                    });
}

// Sets how many channels ChooseVirtual lets through as real. 0 is allowed and makes every channel
// virtual.
FMOD_RESULT System::setSoftwareChannels(int numsoftwarechannels)
{
    return KitEntry("System::setSoftwareChannels",
                    [&]() -> FMOD_RESULT
                    {
                        SystemImpl* self = Impl(this);
                        if (self->m_Initialised)
                            return FMOD_ERR_INITIALIZED;
                        if (numsoftwarechannels < 0 || numsoftwarechannels > 4095)
                            return FMOD_ERR_INVALID_PARAM;
                        self->m_SoftwareChannels = numsoftwarechannels;
                        return FMOD_OK;
                    });
}

FMOD_RESULT System::getSoftwareChannels(int* numsoftwarechannels)
{
    return KitEntry("System::getSoftwareChannels",
                    [&]() -> FMOD_RESULT
                    {
                        if (numsoftwarechannels == nullptr)
                            return FMOD_ERR_INVALID_PARAM;
                        *numsoftwarechannels = Impl(this)->m_SoftwareChannels;
                        return FMOD_OK;
                    });
}

// Stores the mix format for the next init. All five values are checked before the first is stored,
// so a refused call changes nothing. A numoutputchannels of 0 leaves the channel count to the
// speaker mode.
FMOD_RESULT System::setSoftwareFormat(int samplerate, FMOD_SOUND_FORMAT format, int numoutputchannels,
                                      int maxinputchannels, FMOD_DSP_RESAMPLER resamplemethod)
{
    return KitEntry("System::setSoftwareFormat",
                    [&]() -> FMOD_RESULT
                    {
                        SystemImpl* self = Impl(this);
                        if (self->m_Initialised)
                            return FMOD_ERR_INITIALIZED;
                        if (samplerate < 8000 || samplerate > 192000 || format <= FMOD_SOUND_FORMAT_NONE ||
                            format >= FMOD_SOUND_FORMAT_MAX || numoutputchannels < 0 || numoutputchannels > 8 ||
                            maxinputchannels < 0 || maxinputchannels > 16 ||
                            resamplemethod < FMOD_DSP_RESAMPLER_NOINTERP || resamplemethod >= FMOD_DSP_RESAMPLER_MAX)
                            return FMOD_ERR_INVALID_PARAM;
                        self->m_SampleRate = samplerate;
                        self->m_Format = format;
                        self->m_NumOutputChannels = numoutputchannels;
                        self->m_MaxInputChannels = maxinputchannels;
                        self->m_Resampler = resamplemethod;
                        return FMOD_OK;
                    });
}

// Any of the pointers may be null to skip that value.
FMOD_RESULT System::getSoftwareFormat(int* samplerate, FMOD_SOUND_FORMAT* format, int* numoutputchannels,
                                      int* maxinputchannels, FMOD_DSP_RESAMPLER* resamplemethod, int* bits)
{
    return KitEntry("System::getSoftwareFormat",
                    [&]() -> FMOD_RESULT
                    {
                        SystemImpl* self = Impl(this);
                        if (samplerate != nullptr)
                            *samplerate = self->m_SampleRate;
                        if (format != nullptr)
                            *format = self->m_Format;
                        // On a running system this is the count init worked out. With 0 set and a
                        // 5.1 speaker mode the call gives 0 before init and 6 after it.
                        if (numoutputchannels != nullptr)
                            *numoutputchannels = self->m_Initialised ? self->m_MixChannels : self->m_NumOutputChannels;
                        if (maxinputchannels != nullptr)
                            *maxinputchannels = self->m_MaxInputChannels;
                        if (resamplemethod != nullptr)
                            *resamplemethod = self->m_Resampler;
                        // Only the 8, 16 and 24 bit integer formats have their own answer; every
                        // other format, float included, reports 32.
                        if (bits != nullptr)
                            *bits = self->m_Format == FMOD_SOUND_FORMAT_PCM8    ? 8
                                    : self->m_Format == FMOD_SOUND_FORMAT_PCM16 ? 16
                                    : self->m_Format == FMOD_SOUND_FORMAT_PCM24 ? 24
                                                                                : 32;
                        return FMOD_OK;
                    });
}

// Refused on a running system because the size of each mixed block, and the buffers createDSP
// makes for units with their own channel count, follow from m_BufferLength.
FMOD_RESULT System::setDSPBufferSize(unsigned int bufferlength, int numbuffers)
{
    return KitEntry("System::setDSPBufferSize",
                    [&]() -> FMOD_RESULT
                    {
                        SystemImpl* self = Impl(this);
                        if (self->m_Initialised)
                            return FMOD_ERR_INITIALIZED;
                        if (bufferlength < 16 || bufferlength > 16384 || numbuffers < 2 || numbuffers > 16)
                            return FMOD_ERR_INVALID_PARAM;
                        self->m_BufferLength = bufferlength;
                        self->m_NumBuffers = numbuffers;
                        return FMOD_OK;
                    });
}

FMOD_RESULT System::getDSPBufferSize(unsigned int* bufferlength, int* numbuffers)
{
    return KitEntry("System::getDSPBufferSize",
                    [&]() -> FMOD_RESULT
                    {
                        SystemImpl* self = Impl(this);
                        if (bufferlength != nullptr)
                            *bufferlength = self->m_BufferLength;
                        if (numbuffers != nullptr)
                            *numbuffers = self->m_NumBuffers;
                        return FMOD_OK;
                    });
}

// Installs the user's file callbacks; this is allowed before and after init. The two async
// callbacks are stored as given and take no part in the check for a full set.
FMOD_RESULT System::setFileSystem(FMOD_FILE_OPENCALLBACK useropen, FMOD_FILE_CLOSECALLBACK userclose,
                                  FMOD_FILE_READCALLBACK userread, FMOD_FILE_SEEKCALLBACK userseek,
                                  FMOD_FILE_ASYNCREADCALLBACK userasyncread,
                                  FMOD_FILE_ASYNCCANCELCALLBACK userasynccancel, int blockalign)
{
    return KitEntry("System::setFileSystem",
                    [&]() -> FMOD_RESULT
                    {
                        SystemImpl* self = Impl(this);
                        // Opening without reading (or the reverse) would leave files the kit cannot use or close.
                        const bool some =
                            useropen != nullptr || userclose != nullptr || userread != nullptr || userseek != nullptr;
                        const bool all =
                            useropen != nullptr && userclose != nullptr && userread != nullptr && userseek != nullptr;
                        // Four null pointers pass, since some is then false, and storing them
                        // clears callbacks set earlier. For blockalign, -1 is the only negative
                        // value allowed.
                        if ((some && !all) || blockalign < -1)
                            return FMOD_ERR_INVALID_PARAM;
                        self->m_FileOpen = useropen;
                        self->m_FileClose = userclose;
                        self->m_FileRead = userread;
                        self->m_FileSeek = userseek;
                        self->m_FileAsyncRead = userasyncread;
                        self->m_FileAsyncCancel = userasynccancel;
                        // -1 keeps the kit's own alignment.
                        if (blockalign >= 0)
                            self->m_FileBlockAlign = blockalign;
                        return FMOD_OK;
                    });
}

// The mode decides the mix's channel count only if setSoftwareFormat left numoutputchannels at 0;
// otherwise init uses the explicit count.
FMOD_RESULT System::setSpeakerMode(FMOD_SPEAKERMODE speakermode)
{
    return KitEntry("System::setSpeakerMode",
                    [&]() -> FMOD_RESULT
                    {
                        SystemImpl* self = Impl(this);
                        if (self->m_Initialised)
                            return FMOD_ERR_INITIALIZED;
                        if (speakermode < FMOD_SPEAKERMODE_RAW || speakermode >= FMOD_SPEAKERMODE_MAX)
                            return FMOD_ERR_INVALID_PARAM;
                        self->m_SpeakerMode = speakermode;
                        return FMOD_OK;
                    });
}

FMOD_RESULT System::getSpeakerMode(FMOD_SPEAKERMODE* speakermode)
{
    return KitEntry("System::getSpeakerMode",
                    [&]() -> FMOD_RESULT
                    {
                        if (speakermode == nullptr)
                            return FMOD_ERR_INVALID_PARAM;
                        *speakermode = Impl(this)->m_SpeakerMode;
                        return FMOD_OK;
                    });
}

// update calls this when the device list has changed, on the thread that called update.
FMOD_RESULT System::setCallback(FMOD_SYSTEM_CALLBACK callback)
{
    return KitEntry("System::setCallback",
                    [&]() -> FMOD_RESULT
                    {
                        Impl(this)->m_Callback = callback;
                        return FMOD_OK;
                    });
}

// Takes the buffer size as a time, a sample count or a byte count, and stores number and unit
// together without converting them. A size of 0 and other time units are refused.
FMOD_RESULT System::setStreamBufferSize(unsigned int filebuffersize, FMOD_TIMEUNIT filebuffersizetype)
{
    return KitEntry("System::setStreamBufferSize",
                    [&]() -> FMOD_RESULT
                    {
                        if (filebuffersize == 0 ||
                            (filebuffersizetype != FMOD_TIMEUNIT_MS && filebuffersizetype != FMOD_TIMEUNIT_PCM &&
                             filebuffersizetype != FMOD_TIMEUNIT_PCMBYTES &&
                             filebuffersizetype != FMOD_TIMEUNIT_RAWBYTES))
                            return FMOD_ERR_INVALID_PARAM;
                        SystemImpl* self = Impl(this);
                        self->m_StreamBufferSize = filebuffersize;
                        self->m_StreamBufferUnit = filebuffersizetype;
                        return FMOD_OK;
                    });
}

FMOD_RESULT System::getStreamBufferSize(unsigned int* filebuffersize, FMOD_TIMEUNIT* filebuffersizetype)
{
    return KitEntry("System::getStreamBufferSize",
                    [&]() -> FMOD_RESULT
                    {
                        SystemImpl* self = Impl(this);
                        if (filebuffersize != nullptr)
                            *filebuffersize = self->m_StreamBufferSize;
                        if (filebuffersizetype != nullptr)
                            *filebuffersizetype = self->m_StreamBufferUnit;
                        return FMOD_OK;
                    });
}

// Starts the system in steps: check and list, store the settings, build the root unit and the
// master group, start the output, then record the result. A failure while building frees what was
// made and passes the exception on; a failure to start is undone by close. Either way the system
// ends up uninitialised and can be tried again.
FMOD_RESULT System::init(int maxchannels, FMOD_INITFLAGS flags, void* extradriverdata)
{
    return KitEntry("System::init",
                    [&]() -> FMOD_RESULT
                    {
                        SystemImpl* self = Impl(this);
                        if (self->m_Initialised)
                            return FMOD_ERR_INITIALIZED;
                        if (maxchannels < 0 || maxchannels > 4095)
                            return FMOD_ERR_INVALID_PARAM;

                        const FMOD_OUTPUTTYPE type = Resolve(self->m_OutputType);
                        KitVector<KitDriver> drivers;
                        // Apart from giving the list, this makes sure m_Output exists for the
                        // Start below. Failing here costs nothing, as no setting has been changed
                        // yet.
                        const FMOD_RESULT listed = self->Drivers(&drivers);
                        if (listed != FMOD_OK)
                            return listed;
                        // The driver was chosen earlier, and devices may have gone since. An empty
                        // list is let through, leaving it to the output's Start whether it can
                        // run.
                        if (!drivers.empty() && static_cast<size_t>(self->m_Driver) >= drivers.size())
                            return FMOD_ERR_INVALID_PARAM;

                        self->m_MaxChannels = maxchannels;
                        self->m_InitFlags = flags;
                        // An explicit channel count wins over the speaker mode: 2 with 5.1 mixes 2
                        // channels, 0 with 5.1 mixes 6. RAW with a count of 0 gives 2.
                        self->m_MixChannels = self->m_NumOutputChannels > 0
                                                  ? self->m_NumOutputChannels
                                                  : SpeakerModeChannels(self->m_SpeakerMode, self->m_NumOutputChannels);
                        self->m_RunningOutput = type;
                        // A system that was closed and is initialised again starts counting from
                        // zero.
                        self->m_Clock.store(0);
                        self->m_Stamp = 0;

                        // Built before anything starts, so that the swap at the end, which cannot
                        // fail, is all that is left to do once the output runs. It is what the
                        // first update compares against: unchanged devices then cause no callback.
                        KitVector<FMOD_GUID> seen;
                        seen.reserve(drivers.size());
                        for (const KitDriver& driver : drivers)
                            seen.push_back(driver.guid);

                        // Each object is in the system's lists as soon as it exists, so a failure
                        // half-way frees what was made.
                        try
                        {
                            Guard guard(self->m_Lock);
                            // Room for the master group is made before the group exists, so its
                            // push_back cannot fail and leave it outside the list that
                            // ReleaseEverything frees from.
                            KitMakeRoom(self->m_Groups);
                            self->m_Root = self->NewUnit(UnitKind::kSoundcard);
                            DSPImpl* head = self->NewUnit(UnitKind::kHead);
                            ChannelGroupImpl* master = KitNew<ChannelGroupImpl>();
                            if (master == nullptr)
                                throw std::bad_alloc();
                            self->m_Groups.push_back(master);
                            self->m_Master = master;
                            std::strncpy(self->m_Root->m_Description.name, "Soundcard",
                                         sizeof(self->m_Root->m_Description.name) - 1);
                            std::strncpy(head->m_Description.name, "ChannelGroup",
                                         sizeof(head->m_Description.name) - 1);
                            self->m_Root->m_Active = true;
                            head->m_Active = true;
                            // Head and group point at each other: the unit finds its group through
                            // m_Group, and the group finds its place in the graph through m_Head.
                            head->m_Group = master;
                            master->m_System = self;
                            master->m_Name = "master";
                            master->m_Head = head;
                            // This completes the smallest graph: the root is fed by the master's
                            // head. Channels and further groups are later linked in as inputs of
                            // that head.
                            self->m_Root->Connect(head, 1.0f);
                        }
                        catch (...)
                        {
                            // The guard in the try block was let go when the exception left it, so
                            // the lock is taken anew. ReleaseEverything works from the lists and
                            // copes with a graph that is only partly built.
                            Guard guard(self->m_Lock);
                            self->ReleaseEverything();
                            throw;
                        }
                        // Set before the output starts, because close returns at once on a system
                        // that is not initialised and could not undo a failed start.
                        self->m_Initialised = true;

                        FMOD_RESULT started = FMOD_ERR_OUTPUT_INIT;
                        // Exceptions are turned into result codes so that every failed start goes
                        // through the close below. The lock is not held during Start, as MixBlock
                        // needs it to deliver a block.
                        try
                        {
                            started = self->m_Output->Start(self, self->m_Driver);
                        }
                        catch (const std::bad_alloc&)
                        {
                            started = FMOD_ERR_MEMORY;
                        }
                        catch (...)
                        {
                            // The output's thread would not start.
                            started = FMOD_ERR_OUTPUT_INIT;
                        }
                        if (started != FMOD_OK)
                        {
                            // Stops the output, frees the graph and drops the output object. The
                            // error from Start is returned, not the result of close.
                            close();
                            return started;
                        }

                        // Only a successful init gets this far, so a failed one leaves no record.
                        TestingInitRecord record;
                        record.initialised = true;
                        record.maxChannels = maxchannels;
                        record.flags = flags;
                        record.output = type;
                        record.driver = self->m_Driver;
                        if (extradriverdata != nullptr)
                        {
                            record.hasExtraDriverData = true;
                            // Copied by value, so the caller's data need not outlive the call. A
                            // non-null pointer is taken to be an FMOD_IPHONE_EXTRADRIVERDATA
                            // without any check.
                            record.extraDriverData = *static_cast<const FMOD_IPHONE_EXTRADRIVERDATA*>(extradriverdata);
                        }
                        KitRecordInit(self, record);
                        self->m_SeenDrivers.swap(seen);
                        return FMOD_OK;
                    });
}

// Undoes init, and does nothing on a system that is not running, so a second call is harmless. The
// settings made with the set calls are not reset here, which lets init be called again with them.
FMOD_RESULT System::close()
{
    return KitEntry("System::close",
                    [&]() -> FMOD_RESULT
                    {
                        SystemImpl* self = Impl(this);
                        if (!self->m_Initialised)
                            return FMOD_OK;
                        // Has to come first and without m_Lock: the output's thread may be inside
                        // MixBlock or waiting to enter it, and would never finish if this thread
                        // held the lock while stopping it.
                        if (self->m_Output)
                            self->m_Output->Stop();
                        self->ReleaseSounds();
                        // Nothing mixes any more: what the system made goes, channels without their end callbacks.
                        {
                            Guard guard(self->m_Lock);
                            self->ReleaseEverything();
                        }
                        // The output goes without the lock: an output's thread may be waiting for it.
                        self->m_Output.reset();
                        return FMOD_OK;
                    });
}

// Frees channels, units and groups and marks the system uninitialised. The caller holds m_Lock,
// and no block may be mixed afterwards. Used by close and by an init that failed half-way.
void SystemImpl::ReleaseEverything()
{
    SystemImpl* self = this;
    // Each channel leaves the list before it is freed, so the list never holds a dead pointer. The
    // channel's unit is not freed here; it is in m_Units and goes with the others below.
    while (!self->m_Channels.empty())
    {
        ChannelImpl* channel = self->m_Channels.back();
        self->m_Channels.pop_back();
        KitFreeChannel(channel);
    }
    // Its entries point at channels that have just been freed.
    self->m_Ended.clear();
    // Release callbacks run before any unit is unhooked or deleted, so each still finds its unit
    // whole. Only units made by createDSP carry a description from the user.
    for (DSPImpl* unit : self->m_Units)
        if (unit->m_Kind == UnitKind::kUser && unit->m_Description.release != nullptr)
            unit->m_Description.release(&unit->m_State);
    // All links are cut before the first delete, so no unit still points at one that has already
    // gone.
    for (DSPImpl* unit : self->m_Units)
        unit->DisconnectEverything();
    for (DSPImpl* unit : self->m_Units)
        KitDelete(unit);
    self->m_Units.clear();
    for (ChannelGroupImpl* group : self->m_Groups)
        KitDelete(group);
    self->m_Groups.clear();
    self->m_Master = nullptr;
    self->m_Root = nullptr;
    // From here calls that need a running system answer FMOD_ERR_UNINITIALIZED, and init is
    // accepted again.
    self->m_Initialised = false;
}

// The regular call that does the work kept out of the mix. In order it lists devices, reserves
// memory, asks for rolloffs, updates the output, finishes ended channels and reports a changed
// device list. End callbacks and the device callback run on the calling thread.
FMOD_RESULT System::update()
{
    return KitEntry("System::update",
                    [&]() -> FMOD_RESULT
                    {
                        SystemImpl* self = Impl(this);
                        if (!self->m_Initialised)
                            return FMOD_ERR_UNINITIALIZED;
                        // With the WAV writer the opens asked for so far finish first, so every run mixes alike.
                        if (self->m_RunningOutput == FMOD_OUTPUTTYPE_WAVWRITER && self->m_Loader != nullptr)
                            self->m_Loader->WaitIdle();

                        // What the update needs memory for is taken before it mixes or ends anything,
                        // so an update refused for want of memory has done nothing.
                        KitVector<KitDriver> drivers;
                        // A failed listing does not fail the update; it only means that the
                        // devices are not compared this time.
                        const bool listed = self->Drivers(&drivers) == FMOD_OK;
                        KitVector<FMOD_GUID> seen;
                        seen.reserve(drivers.size());
                        for (const KitDriver& driver : drivers)
                            seen.push_back(driver.guid);
                        KitVector<ChannelImpl*> ended;
                        {
                            Guard guard(self->m_Lock);
                            // The mixer ends only channels there are now.
                            ended.reserve(self->m_Channels.size());
                            // Calls that raise a pitch make their room; this covers the rest (a group
                            // moved under a faster one).
                            self->ReserveMixing();
                        }
                        // Comes before the output's Update, so that anything mixed during it
                        // already uses the new rolloff values.
                        self->UpdateRolloff();
                        self->m_Output->Update();

                        // A copy: the list keeps its room for the mixer.
                        {
                            Guard guard(self->m_Lock);
                            ended.assign(self->m_Ended.begin(), self->m_Ended.end());
                            // Emptied under the same lock as the copy, so a channel that the mixer
                            // ends after this point is neither lost nor finished twice; it waits
                            // for the next update.
                            self->m_Ended.clear();
                        }
                        // Done with the lock released, since FinishChannel calls user code.
                        for (ChannelImpl* channel : ended)
                            self->FinishChannel(channel);

                        if (listed)
                        {
                            // The lists are compared position by position, so the same devices in
                            // another order count as a change. The size test comes first and keeps
                            // both indexes in range.
                            bool changed = seen.size() != self->m_SeenDrivers.size();
                            for (size_t i = 0; !changed && i < seen.size(); ++i)
                                changed = !SameGuid(seen[i], self->m_SeenDrivers[i]);
                            if (changed)
                            {
                                // Stored before the callback runs, so a callback that calls update
                                // again does not find the same change a second time.
                                self->m_SeenDrivers.swap(seen);
                                if (self->m_Callback != nullptr)
                                    self->m_Callback(self, FMOD_SYSTEM_CALLBACKTYPE_DEVICELISTCHANGED, nullptr,
                                                     nullptr);
                            }
                        }
                        return FMOD_OK;
                    });
}

FMOD_RESULT System::set3DSettings(float dopplerscale, float distancefactor, float rolloffscale)
{
    return KitEntry("System::set3DSettings",
                    [&]() -> FMOD_RESULT
                    {
                        // Written as negated comparisons so that NaN is refused too: every
                        // comparison with NaN is false. Doppler and rolloff scale may be 0, the
                        // distance factor may not.
                        if (!(dopplerscale >= 0.0f) || !(distancefactor > 0.0f) || !(rolloffscale >= 0.0f))
                            return FMOD_ERR_INVALID_PARAM;
                        SystemImpl* self = Impl(this);
                        // The lock keeps a block from being mixed with some of the new values and
                        // some of the old.
                        Guard guard(self->m_Lock);
                        self->m_DopplerScale = dopplerscale;
                        self->m_DistanceFactor = distancefactor;
                        self->m_RolloffScale = rolloffscale;
                        return FMOD_OK;
                    });
}

// Null pointers are skipped, and the lock makes the values returned belong to one and the same set
// call.
FMOD_RESULT System::get3DSettings(float* dopplerscale, float* distancefactor, float* rolloffscale)
{
    return KitEntry("System::get3DSettings",
                    [&]() -> FMOD_RESULT
                    {
                        SystemImpl* self = Impl(this);
                        Guard guard(self->m_Lock);
                        if (dopplerscale != nullptr)
                            *dopplerscale = self->m_DopplerScale;
                        if (distancefactor != nullptr)
                            *distancefactor = self->m_DistanceFactor;
                        if (rolloffscale != nullptr)
                            *rolloffscale = self->m_RolloffScale;
                        return FMOD_OK;
                    });
}

// There is a single listener, number 0. A null pointer leaves that part as it was, so position can
// be moved without repeating the orientation. The vectors are stored as given, without being
// normalised.
FMOD_RESULT System::set3DListenerAttributes(int listener, const FMOD_VECTOR* pos, const FMOD_VECTOR* vel,
                                            const FMOD_VECTOR* forward, const FMOD_VECTOR* up)
{
    return KitEntry("System::set3DListenerAttributes",
                    [&]() -> FMOD_RESULT
                    {
                        if (listener != 0)
                            return FMOD_ERR_INVALID_PARAM;
                        SystemImpl* self = Impl(this);
                        Guard guard(self->m_Lock);
                        if (pos != nullptr)
                            self->m_ListenerPosition = *pos;
                        if (vel != nullptr)
                            self->m_ListenerVelocity = *vel;
                        if (forward != nullptr)
                            self->m_ListenerForward = *forward;
                        if (up != nullptr)
                            self->m_ListenerUp = *up;
                        return FMOD_OK;
                    });
}

// Reads under the lock, so the four vectors are never a blend of two set calls.
FMOD_RESULT System::get3DListenerAttributes(int listener, FMOD_VECTOR* pos, FMOD_VECTOR* vel, FMOD_VECTOR* forward,
                                            FMOD_VECTOR* up)
{
    return KitEntry("System::get3DListenerAttributes",
                    [&]() -> FMOD_RESULT
                    {
                        if (listener != 0)
                            return FMOD_ERR_INVALID_PARAM;
                        SystemImpl* self = Impl(this);
                        Guard guard(self->m_Lock);
                        if (pos != nullptr)
                            *pos = self->m_ListenerPosition;
                        if (vel != nullptr)
                            *vel = self->m_ListenerVelocity;
                        if (forward != nullptr)
                            *forward = self->m_ListenerForward;
                        if (up != nullptr)
                            *up = self->m_ListenerUp;
                        return FMOD_OK;
                    });
}

// The callback is not called here; it is first asked when UpdateRolloff next runs. The lock pairs
// with the one under which UpdateRolloff reads the pointer.
FMOD_RESULT System::set3DRolloffCallback(FMOD_3D_ROLLOFFCALLBACK callback)
{
    return KitEntry("System::set3DRolloffCallback",
                    [&]() -> FMOD_RESULT
                    {
                        SystemImpl* self = Impl(this);
                        Guard guard(self->m_Lock);
                        self->m_Rolloff = callback;
                        return FMOD_OK;
                    });
}

FMOD_RESULT System::getVersion(unsigned int* version)
{
    return KitEntry("System::getVersion",
                    [&]() -> FMOD_RESULT
                    {
                        if (version == nullptr)
                            return FMOD_ERR_INVALID_PARAM;
                        *version = FMOD_VERSION;
                        return FMOD_OK;
                    });
}

// Splits the 64-bit clock into two halves; it is read once so that both belong to the same moment.
// A clock of 4294968320 gives hi 1 and lo 1024. Either pointer may be null.
FMOD_RESULT System::getDSPClock(unsigned int* hi, unsigned int* lo)
{
    return KitEntry("System::getDSPClock",
                    [&]() -> FMOD_RESULT
                    {
                        const uint64_t clock = Impl(this)->Clock();
                        if (hi != nullptr)
                            *hi = static_cast<unsigned int>(clock >> 32);
                        if (lo != nullptr)
                            *lo = static_cast<unsigned int>(clock);
                        return FMOD_OK;
                    });
}

// The pointer is written before the state is checked, so on a closed system the caller gets null
// together with the error.
FMOD_RESULT System::getMasterChannelGroup(ChannelGroup** channelgroup)
{
    return KitEntry("System::getMasterChannelGroup",
                    [&]() -> FMOD_RESULT
                    {
                        if (channelgroup == nullptr)
                            return FMOD_ERR_INVALID_PARAM;
                        SystemImpl* self = Impl(this);
                        *channelgroup = self->m_Master;
                        return self->m_Initialised ? FMOD_OK : FMOD_ERR_UNINITIALIZED;
                    });
}

// Makes a group with its own head unit and hangs it under the master group.
FMOD_RESULT System::createChannelGroup(const char* name, ChannelGroup** channelgroup)
{
    return KitEntry("System::createChannelGroup",
                    [&]() -> FMOD_RESULT
                    {
                        if (channelgroup == nullptr)
                            return FMOD_ERR_INVALID_PARAM;
                        *channelgroup = nullptr;
                        SystemImpl* self = Impl(this);
                        if (!self->m_Initialised)
                            return FMOD_ERR_UNINITIALIZED;
                        Guard guard(self->m_Lock);
                        // The memory first; after the head only the group itself can fail.
                        ChannelGroupImpl* master = self->m_Master;
                        // The caller's name is copied now, while a failure still costs nothing; a
                        // null name becomes an empty one.
                        KitString groupName(name != nullptr ? name : "");
                        KitMakeRoom(self->m_Groups);
                        KitMakeRoom(master->m_Children);
                        KitMakeRoom(master->m_Head->m_Inputs);
                        // The one link that will join the new head to the master's head, allocated
                        // ahead so that AttachGroup can be handed a ready one.
                        KitSpareLinks links(1);
                        DSPImpl* head = self->NewUnit(UnitKind::kHead);
                        ChannelGroupImpl* group = KitNew<ChannelGroupImpl>();
                        if (group == nullptr)
                        {
                            // The head is already in m_Units and would otherwise stay there unused
                            // until close.
                            self->FreeUnit(head);
                            return FMOD_ERR_MEMORY;
                        }
                        std::strncpy(head->m_Description.name, "ChannelGroup", sizeof(head->m_Description.name) - 1);
                        head->m_Active = true;
                        head->m_Group = group;
                        group->m_System = self;
                        // Swapping cannot fail, unlike a copy at this point.
                        group->m_Name.swap(groupName);
                        group->m_Head = head;
                        // Fits into the room made above, so the group is listed and attached
                        // without a step that could throw.
                        self->m_Groups.push_back(group);
                        self->AttachGroup(group, master, links.Take());
                        *channelgroup = group;
                        return FMOD_OK;
                    });
}

// Makes a unit from the user's description. Names, parameter descriptors and their texts are
// copied, so the description can go away after the call. The unit is not connected to anything
// until it is played or added somewhere.
FMOD_RESULT System::createDSP(const FMOD_DSP_DESCRIPTION* description, DSP** dsp)
{
    return KitEntry(
        "System::createDSP",
        [&]() -> FMOD_RESULT
        {
            if (description == nullptr || dsp == nullptr)
                return FMOD_ERR_INVALID_PARAM;
            *dsp = nullptr;
            SystemImpl* self = Impl(this);
            if (!self->m_Initialised)
                return FMOD_ERR_UNINITIALIZED;
            // A null paramdesc is only accepted with zero parameters. For channels, 0 is allowed
            // and needs no separate buffer below.
            if (description->numparameters < 0 ||
                (description->numparameters > 0 && description->paramdesc == nullptr) || description->channels < 0 ||
                description->channels > 16)
                return FMOD_ERR_INVALID_PARAM;
            DSPImpl* unit = self->NewUnit(UnitKind::kUser);
            unit->m_Description = *description;
            // Forces an end onto the fixed-size name, which the caller may have filled to the last
            // byte; the parameter names and labels below get the same.
            unit->m_Description.name[sizeof(unit->m_Description.name) - 1] = '\0';
            try
            {
                const size_t count = static_cast<size_t>(description->numparameters);
                // The three vectors run in parallel: entry i of each belongs to parameter i.
                unit->m_ParameterTexts.reserve(count);
                unit->m_Parameters.reserve(count);
                unit->m_Values.reserve(count);
                for (size_t i = 0; i < count; ++i)
                {
                    FMOD_DSP_PARAMETERDESC parameter = description->paramdesc[i];
                    parameter.name[sizeof(parameter.name) - 1] = '\0';
                    parameter.label[sizeof(parameter.label) - 1] = '\0';
                    unit->m_ParameterTexts.push_back(
                        KitString(parameter.description != nullptr ? parameter.description : ""));
                    unit->m_Parameters.push_back(parameter);
                    // Each parameter starts at its default before the create callback can look at
                    // it.
                    unit->m_Values.push_back(parameter.defaultval);
                }
                // A read callback with its own channel count writes here; the mixer never
                // takes memory for it.
                if (description->channels > 0 && description->channels != self->m_MixChannels)
                    unit->m_Wide.assign(static_cast<size_t>(self->m_BufferLength) * description->channels, 0.0f);
            }
            catch (...)
            {
                // Nothing of the user's has run yet, so the unit can go without a release
                // callback.
                self->FreeUnit(unit);
                throw;
            }
            // The text pointers are set only after all strings are in place, since a string that
            // moves with its vector may take its characters to another address. Until then the
            // descriptors still point at the caller's texts.
            for (size_t i = 0; i < unit->m_Parameters.size(); ++i)
                unit->m_Parameters[i].description = unit->m_ParameterTexts[i].c_str();
            // Points the description at the unit's own copies in place of the caller's array.
            unit->m_Description.paramdesc = unit->m_Parameters.empty() ? nullptr : unit->m_Parameters.data();
            // Set before create is called, so the callback can already find it.
            unit->m_UserData = description->userdata;
            if (description->create != nullptr)
            {
                // Called last, when name, parameters and buffer are ready, and without m_Lock
                // being taken here.
                const FMOD_RESULT created = description->create(&unit->m_State);
                if (created != FMOD_OK)
                {
                    // A unit whose create failed was never made: no release callback.
                    self->FreeUnit(unit);
                    return created;
                }
            }
            *dsp = unit;
            return FMOD_OK;
        });
}

// Only the mixer type can be made. Other known types answer FMOD_ERR_UNSUPPORTED, while numbers
// outside the range are invalid parameters.
FMOD_RESULT System::createDSPByType(FMOD_DSP_TYPE type, DSP** dsp)
{
    return KitEntry("System::createDSPByType",
                    [&]() -> FMOD_RESULT
                    {
                        if (dsp == nullptr)
                            return FMOD_ERR_INVALID_PARAM;
                        *dsp = nullptr;
                        SystemImpl* self = Impl(this);
                        if (!self->m_Initialised)
                            return FMOD_ERR_UNINITIALIZED;
                        if (type <= FMOD_DSP_TYPE_UNKNOWN || type >= FMOD_DSP_TYPE_MAX)
                            return FMOD_ERR_INVALID_PARAM;
                        if (type != FMOD_DSP_TYPE_MIXER)
                            return FMOD_ERR_UNSUPPORTED;
                        DSPImpl* unit = self->NewUnit(UnitKind::kMixer);
                        std::strncpy(unit->m_Description.name, "Mixer", sizeof(unit->m_Description.name) - 1);
                        *dsp = unit;
                        return FMOD_OK;
                    });
}

namespace
{
// Makes a channel with its unit in the system's lists, and the room and links StartChannel
// needs to put them into the graph without failing; throws std::bad_alloc with nothing made.
void MakeChannel(SystemImpl* self, DSPImpl* source, KitSpareLinks* links, DSPImpl** unitMade, ChannelImpl** channelMade)
{
    ChannelGroupImpl* master = self->m_Master;
    // All list room is taken before anything is made, so a failure in these lines has nothing to
    // undo.
    KitMakeRoom(self->m_Channels);
    KitMakeRoom(master->m_Channels);
    KitMakeRoom(master->m_Head->m_Inputs);
    // Room for the present channels plus the new one. The mixer adds to m_Ended and refills
    // m_Voices during a block, and must find the space there already.
    KitReserveFor(self->m_Ended, self->m_Channels.size() + 1);
    KitReserveFor(self->m_Voices, self->m_Channels.size() + 1);
    if (source != nullptr)
        KitMakeRoom(source->m_Outputs);
    // One link joins the channel's unit to the master head; a DSP source needs a second one to
    // feed the channel's unit.
    links->Make(source != nullptr ? 2 : 1);
    DSPImpl* unit = self->NewUnit(UnitKind::kChannel);
    ChannelImpl* made = nullptr;
    try
    {
        if (source != nullptr)
            unit->m_Inputs.reserve(1);
        made = KitNewChannel(self);
        if (made == nullptr)
            throw std::bad_alloc();
        made->m_Unit = unit;
        made->m_Group = master;
        // The system's own rate is the starting value; playSound replaces it with the rate of the
        // sound.
        made->m_Frequency = static_cast<float>(self->m_SampleRate);
        made->m_Source = source;
        // The last step that may throw. After it StartChannel only fills room that already exists.
        made->ReservePending();
    }
    catch (...)
    {
        // The channel goes before its unit, as it still points at it.
        if (made != nullptr)
            KitFreeChannel(made);
        self->FreeUnit(unit);
        throw;
    }
    *unitMade = unit;
    *channelMade = made;
}

// A new channel on the master group with its own unit, the old one given up for
// FMOD_CHANNEL_REUSE; lock held.
FMOD_RESULT StartChannel(SystemImpl* self, FMOD_CHANNELINDEX channelid, bool paused, Channel** channel, DSPImpl* source,
                         ChannelImpl** started)
{
    // Only FMOD_CHANNEL_REUSE reads the caller's handle. Every other channelid, a plain number
    // included, simply gets a new channel.
    ChannelImpl* old = nullptr;
    if (channelid == FMOD_CHANNEL_REUSE)
    {
        old = KitChannelOf(*channel);
        // A handle from another system is ignored: ending that channel here would change a graph
        // whose lock is not held.
        if (old != nullptr && old->m_System != self)
            old = nullptr;
    }
    // The channel given up ends as if the mixer had ended it: its end callback comes with the
    // next update, never from inside this call. It ends even when no channel is left for the
    // new sound, but not when memory runs out: then it plays on and the caller keeps its handle.
    if (static_cast<int>(self->m_Channels.size()) >= self->m_MaxChannels)
    {
        *channel = nullptr;
        // The old channel stays in m_Channels until update finishes it, so it still counts. With
        // m_MaxChannels at 32 and 32 channels listed, reusing one queues its end and returns the
        // error; after the next update there is a place again.
        if (old != nullptr)
            self->QueueEnd(old);
        return FMOD_ERR_CHANNEL_ALLOC;
    }
    ChannelGroupImpl* master = self->m_Master;
    KitSpareLinks links;
    DSPImpl* unit = nullptr;
    ChannelImpl* made = nullptr;
    try
    {
        MakeChannel(self, source, &links, &unit, &made);
    }
    catch (...)
    {
        // With nothing to reuse the caller gets null. Otherwise the handle is left as it was,
        // since the old channel plays on.
        if (old == nullptr)
            *channel = nullptr;
        throw;
    }
    *channel = nullptr;
    // Ended only now, when the new channel exists and no later step can fail.
    if (old != nullptr)
        self->QueueEnd(old);
    std::strncpy(unit->m_Description.name, "Channel", sizeof(unit->m_Description.name) - 1);
    unit->m_Channel = made;
    unit->m_Active = true;
    made->m_Paused = paused;
    // A count that rises with each start; ChooseVirtual uses it to favour older channels on a tie.
    made->m_Order = ++self->m_PlayCount;
    self->m_Channels.push_back(made);
    master->m_Channels.push_back(made);
    // Puts the channel's unit under the master head with a link made ahead. From the next block on
    // it is part of the mix.
    master->m_Head->Link(links.Take(), unit, 1.0f);
    if (source != nullptr)
    {
        // Sound flows from the DSP through the channel's unit to the master head. The source is
        // switched on here because createDSP does not do so.
        unit->Link(links.Take(), source, 1.0f);
        source->m_Active = true;
    }
    *started = made;
    return FMOD_OK;
}
} // namespace

FMOD_RESULT System::playDSP(FMOD_CHANNELINDEX channelid, DSP* dsp, bool paused, Channel** channel)
{
    return KitEntry("System::playDSP",
                    [&]() -> FMOD_RESULT
                    {
                        SystemImpl* self = Impl(this);
                        if (!self->m_Initialised)
                            return FMOD_ERR_UNINITIALIZED;
                        DSPImpl* source = static_cast<DSPImpl*>(dsp);
                        // The null test comes first, so the others can read the unit. Units of
                        // another system and the kit's internal ones cannot be played.
                        if (source == nullptr || source->m_System != self || source->IsInternal() || channel == nullptr)
                            return FMOD_ERR_INVALID_PARAM;
                        // Held until the handle is written, so no block is mixed while the channel
                        // is only partly set up.
                        Guard guard(self->m_Lock);
                        ChannelImpl* made = nullptr;
                        const FMOD_RESULT result = StartChannel(self, channelid, paused, channel, source, &made);
                        if (result != FMOD_OK)
                            return result;
                        *channel = made->Handle();
                        return FMOD_OK;
                    });
}

// Plays a sound on a new channel. There is no source unit, hence the null passed to StartChannel;
// the channel takes its samples from m_Sound instead.
FMOD_RESULT System::playSound(FMOD_CHANNELINDEX channelid, Sound* sound, bool paused, Channel** channel)
{
    return KitEntry("System::playSound",
                    [&]() -> FMOD_RESULT
                    {
                        SystemImpl* self = Impl(this);
                        if (!self->m_Initialised)
                            return FMOD_ERR_UNINITIALIZED;
                        SoundImpl* played = static_cast<SoundImpl*>(sound);
                        if (played == nullptr || played->m_System != self || channel == nullptr)
                            return FMOD_ERR_INVALID_PARAM;
                        // Tested before the subsounds and the length are read, as a sound that is
                        // still opening may not have them yet.
                        if (!played->Ready())
                            return FMOD_ERR_NOTREADY;
                        // A sound that only holds others, or has no frames of its own, cannot be
                        // played directly; the caller has to pick one of its subsounds.
                        if (!played->m_SubSounds.empty() || played->m_Frames == 0)
                            return FMOD_ERR_SUBSOUNDS;
                        // StartChannel links the channel into the graph before m_Sound is set.
                        // Holding the lock across both keeps the mixer from meeting a channel that
                        // has no sound yet.
                        Guard guard(self->m_Lock);
                        ChannelImpl* made = nullptr;
                        const FMOD_RESULT result = StartChannel(self, channelid, paused, channel, nullptr, &made);
                        if (result != FMOD_OK)
                            return result;
                        made->m_Sound = played;
                        made->m_Mode = played->m_Mode;
                        // Replaces the system rate set by MakeChannel: a 22050 Hz sound in a 48000
                        // Hz mix starts with a frequency of 22050.
                        made->m_Frequency = static_cast<float>(played->m_Rate);
                        *channel = made->Handle();
                        return FMOD_OK;
                    });
}

FMOD_RESULT System::setUserData(void* userdata)
{
    return KitEntry("System::setUserData",
                    [&]() -> FMOD_RESULT
                    {
                        Impl(this)->m_UserData = userdata;
                        return FMOD_OK;
                    });
}

FMOD_RESULT System::getUserData(void** userdata)
{
    return KitEntry("System::getUserData",
                    [&]() -> FMOD_RESULT
                    {
                        if (userdata == nullptr)
                            return FMOD_ERR_INVALID_PARAM;
                        *userdata = Impl(this)->m_UserData;
                        return FMOD_OK;
                    });
}
} // namespace FMOD
