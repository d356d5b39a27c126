#pragma once
// The audio kit's inner objects: the public classes are interfaces without data, and each kit
// object derives from its class. One recursive lock per system (the mixer's) guards the graph:
// the mixer holds it for each block, every call that reads or changes the graph takes it, and
// DSP callbacks that call back into the kit on the mixer thread take it again.

#include "Kits/FMOD/FMOD.h"
#include "Kits/FMOD/FMODTesting.h"

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <thread>
#include <vector>

namespace FMOD
{
// Memory through the hooks of Memory_Initialize (the C heap without them); any thread.
void* KitAlloc(size_t size, FMOD_MEMORY_TYPE type, const char* what);
void KitFree(void* ptr, FMOD_MEMORY_TYPE type, const char* what);

// The kit's containers take their memory through the hooks. A hook that answers null makes
// them throw std::bad_alloc, which goes no further than the entry point (KitEntry), the loading
// thread's open or decode step, or the block being mixed.
template <class T, FMOD_MEMORY_TYPE Type = FMOD_MEMORY_NORMAL> struct KitAllocator
{
    typedef T value_type;
    KitAllocator() = default;
    template <class U> KitAllocator(const KitAllocator<U, Type>&) {}
    template <class U> struct rebind
    {
        typedef KitAllocator<U, Type> other;
    };
    T* allocate(size_t n)
    {
        void* p = KitAlloc(n * sizeof(T), Type, "Kits/FMOD container");
        if (p == nullptr)
            throw std::bad_alloc();
        return static_cast<T*>(p);
    }
    void deallocate(T* p, size_t) { KitFree(p, Type, "Kits/FMOD container"); }
    bool operator==(const KitAllocator&) const { return true; }
    bool operator!=(const KitAllocator&) const { return false; }
};

template <class T> using KitVector = std::vector<T, KitAllocator<T>>;
using KitSamples = std::vector<float, KitAllocator<float, FMOD_MEMORY_DSP_OUTPUTBUFFER>>;
using KitString = std::basic_string<char, std::char_traits<char>, KitAllocator<char>>;

template <class T, class... Args> T* KitNew(Args&&... args)
{
    void* p = KitAlloc(sizeof(T), FMOD_MEMORY_NORMAL, "Kits/FMOD object");
    if (p == nullptr)
        return nullptr;
    try
    {
        return new (p) T(std::forward<Args>(args)...);
    }
    catch (...)
    {
        KitFree(p, FMOD_MEMORY_NORMAL, "Kits/FMOD object");
        throw;
    }
}

template <class T> void KitDelete(T* object)
{
    if (object == nullptr)
        return;
    object->~T();
    KitFree(object, FMOD_MEMORY_NORMAL, "Kits/FMOD object");
}

// A forced result for the named call (FMODTesting.h), or FMOD_OK.
FMOD_RESULT KitForcedResult(const char* call);

// Every entry point's body runs through here. The kit's containers throw std::bad_alloc when a
// memory hook answers null; that must never reach the caller, who only reads result codes, so
// it becomes FMOD_ERR_MEMORY here (anything else thrown, FMOD_ERR_INTERNAL). A body that can
// throw half-way keeps what it changed consistent: it takes its memory before it changes the
// graph, or undoes what it made.
template <class Body> FMOD_RESULT KitEntry(const char* call, Body&& body) noexcept
{
    try
    {
        const FMOD_RESULT forced = KitForcedResult(call);
        if (forced != FMOD_OK)
            return forced;
        return body();
    }
    catch (const std::bad_alloc&)
    {
        return FMOD_ERR_MEMORY;
    }
    catch (...)
    {
        return FMOD_ERR_INTERNAL;
    }
}

// Room for count elements in all, growing by doubling, so filling up to count cannot throw.
template <class Vector> void KitReserveFor(Vector& vector, size_t count)
{
    if (vector.capacity() < count)
        vector.reserve(count > vector.capacity() * 2 ? count : vector.capacity() * 2);
}
// Room for one more element.
template <class Vector> void KitMakeRoom(Vector& vector)
{
    KitReserveFor(vector, vector.size() + 1);
}
// A resize that answers false instead of throwing (the vector as it was), for the mixer thread.
template <class Vector> bool KitTryResize(Vector& vector, size_t count) noexcept
{
    try
    {
        vector.resize(count);
        return true;
    }
    catch (...)
    {
        return false;
    }
}

class SystemImpl;
class DSPImpl;
class ChannelGroupImpl;
class ChannelImpl;
class SoundImpl;

// The channel count of a speaker mode's mix (RAW: the software format's, or 2).
int SpeakerModeChannels(FMOD_SPEAKERMODE mode, int rawChannels);

struct KitDriver
{
    KitString name;
    FMOD_GUID guid{};
    int rate = 48000;
    FMOD_SPEAKERMODE speakerMode = FMOD_SPEAKERMODE_STEREO;
};
FMOD_GUID KitGuidOfName(const char* name);
// The test drivers when set (FMODTesting.h): true and the list.
bool KitTestingDrivers(KitVector<KitDriver>* drivers);
void KitRecordInit(SystemImpl* system, const TestingInitRecord& record);
void KitForgetSystem(SystemImpl* system);

// Where the mixed blocks go. Start opens the device and starts whatever calls
// SystemImpl::MixBlock; Stop returns once nothing mixes any more.
class KitOutput
{
public:
    virtual ~KitOutput() = default;
    virtual void ListDrivers(KitVector<KitDriver>* drivers) = 0;
    virtual FMOD_RESULT Start(SystemImpl* system, int driver) = 0;
    virtual void Stop() = 0;
    // On the system's thread at every update.
    virtual void Update() {}
    // Moves a started output to another driver.
    virtual FMOD_RESULT SwitchDriver(SystemImpl* system, int driver)
    {
        Stop();
        return Start(system, driver);
    }
};
// The output of a type, or null for a type the kit has no output for; throws std::bad_alloc.
std::unique_ptr<KitOutput, void (*)(KitOutput*)> KitCreateOutput(FMOD_OUTPUTTYPE type);

class ConnectionImpl final : public DSPConnection
{
public:
    DSPImpl* m_Input = nullptr;
    DSPImpl* m_Output = nullptr;
    float m_Mix = 1.0f;
};
// A connection not yet linked; throws std::bad_alloc.
ConnectionImpl* KitNewConnection();

// Connections made before a change to the graph starts, so the change cannot fail half-way;
// the ones not taken go back at the end. Making them throws std::bad_alloc.
class KitSpareLinks
{
public:
    KitSpareLinks() = default;
    explicit KitSpareLinks(size_t count) { Make(count); }
    ~KitSpareLinks();
    // count more links; throws std::bad_alloc with none more made.
    void Make(size_t count);
    KitSpareLinks(const KitSpareLinks&) = delete;
    KitSpareLinks& operator=(const KitSpareLinks&) = delete;
    ConnectionImpl* Take();

private:
    void Free();
    KitVector<ConnectionImpl*> m_Links;
};

enum class UnitKind
{
    kUser,      // from a description
    kMixer,     // built-in pass-through
    kHead,      // a channel group's head
    kChannel,   // a channel's unit: resamples its source
    kSoundcard, // the system's root
};

class DSPImpl final : public DSP
{
public:
    DSPImpl(SystemImpl* system, UnitKind kind);
    ~DSPImpl();

    // The unit's output for the block of this stamp (computed once per stamp); lock held.
    const float* Process(uint64_t stamp);
    bool IsInternal() const
    {
        return m_Kind == UnitKind::kHead || m_Kind == UnitKind::kChannel || m_Kind == UnitKind::kSoundcard;
    }
    // Links input into this unit; throws std::bad_alloc with nothing changed.
    ConnectionImpl* Connect(DSPImpl* input, float mix);
    // Links a connection from KitNewConnection; takes no memory when both lists have room
    // (KitMakeRoom), or when the input's outputs are empty: every unit keeps room for one.
    void Link(ConnectionImpl* connection, DSPImpl* input, float mix);
    // Connects each input in front of each output (channel units skipped when asked), keeping
    // the input's mix level: all of them, or none and std::bad_alloc.
    void Bridge(bool skipChannels);
    void Disconnect(ConnectionImpl* connection);
    void DisconnectEverything();
    bool FeedsInto(const DSPImpl* unit) const;
    FMOD_RESULT CheckOwnSystem() const;

    SystemImpl* m_System;
    UnitKind m_Kind;
    FMOD_DSP_DESCRIPTION m_Description{};
    KitVector<FMOD_DSP_PARAMETERDESC> m_Parameters;
    KitVector<KitString> m_ParameterTexts;
    KitVector<float> m_Values;
    FMOD_DSP_STATE m_State{};
    void* m_UserData = nullptr;
    bool m_Active = false;
    bool m_Bypass = false;
    KitVector<ConnectionImpl*> m_Inputs;
    KitVector<ConnectionImpl*> m_Outputs;
    ChannelGroupImpl* m_Group = nullptr; // kHead
    ChannelImpl* m_Channel = nullptr;    // kChannel
    uint64_t m_Stamp = 0;
    const float* m_Result = nullptr;
    KitSamples m_In;
    KitSamples m_Out;
    KitSamples m_Wide; // a read callback's output with its own channel count
};

class ChannelGroupImpl final : public ChannelGroup
{
public:
    SystemImpl* m_System = nullptr;
    KitString m_Name;
    DSPImpl* m_Head = nullptr;
    ChannelGroupImpl* m_Parent = nullptr;
    KitVector<ChannelGroupImpl*> m_Children;
    KitVector<ChannelImpl*> m_Channels;
    float m_Volume = 1.0f;
    float m_Pitch = 1.0f;
    bool m_Mute = false;
    float m_Audibility = 1.0f;
    void* m_UserData = nullptr;

    // The unit of this group's chain that feeds the parent's head (or the root).
    DSPImpl* ChainTop() const;
    float PitchFromRoot() const;
};

// Decodes a sub-sound's frames step by step into its sample buffer (a stream's decoding goes on
// on the loading thread after the open).
class KitDecoder
{
public:
    virtual ~KitDecoder() = default;
    // Decodes up to frames more frames into out (frames x channels floats); the frames written,
    // or -1 for a bad file.
    virtual long Decode(float* out, uint32_t frames) = 0;
};

class SoundImpl final : public Sound
{
public:
    SystemImpl* m_System = nullptr;
    SoundImpl* m_Parent = nullptr;
    KitVector<SoundImpl*> m_SubSounds;
    FMOD_MODE m_Mode = 0;
    FMOD_SOUND_TYPE m_Type = FMOD_SOUND_TYPE_UNKNOWN;
    std::atomic<int> m_OpenState{FMOD_OPENSTATE_LOADING};
    FMOD_RESULT m_OpenResult = FMOD_OK;
    void* m_UserData = nullptr;
    KitString m_Name;
    uint32_t m_FileOffset = 0;
    uint32_t m_FileLength = 0;
    FMOD_SOUND_TYPE m_Suggested = FMOD_SOUND_TYPE_UNKNOWN;

    // A playable sound's facts and samples: interleaved floats for every frame, of which the
    // first m_Decoded hold decoded sound (all of them once the open finished, except streams).
    int m_Channels = 0;
    int m_Rate = 0;
    int m_Bits = 16;
    uint32_t m_Frames = 0;
    KitSamples m_Samples;
    std::atomic<uint32_t> m_Decoded{0};
    KitDecoder* m_Decoder = nullptr;  // a stream's decoding still to come (KitNew)
    KitVector<unsigned char> m_Bytes; // the file's bytes while a stream decodes from them
    uint32_t m_LoopStart = 0;
    uint32_t m_LoopEnd = 0; // included

    bool Ready() const { return m_OpenState.load(std::memory_order_acquire) == FMOD_OPENSTATE_READY; }
};
// Opens a sound now (the caller's thread or the loading thread): reads the file through the
// hooks, finds its reader and decodes; the result is the open's.
FMOD_RESULT KitOpenSound(SoundImpl* sound);
// A stream's next stretch of decoding; false once there is nothing left.
bool KitDecodeMore(SoundImpl* sound);
// A time in PCM or milliseconds as frames of the sound and back; FMOD_ERR_INVALID_PARAM for
// other units.
FMOD_RESULT KitSoundFrames(const SoundImpl* sound, unsigned int value, FMOD_TIMEUNIT unit, uint64_t* frames);
FMOD_RESULT KitSoundTime(const SoundImpl* sound, uint64_t frames, FMOD_TIMEUNIT unit, unsigned int* value);

// The system's loading thread: non-blocking opens and stream decoding, in order of asking.
class KitLoader
{
public:
    KitLoader() = default;
    ~KitLoader();
    void Queue(SoundImpl* sound);
    // Returns once the sound is neither queued nor being worked on (it is taken off the queue).
    void Forget(SoundImpl* sound);
    // Returns once nothing is queued or running (at once while loading is held).
    void WaitIdle();

private:
    void Run();

    std::mutex m_Lock;
    std::condition_variable m_Wake;
    std::condition_variable m_Idle;
    KitVector<SoundImpl*> m_Queue;
    SoundImpl* m_Current = nullptr;
    bool m_Quit = false;
    std::thread m_Thread;
};
bool KitLoadingHeld();

class ChannelImpl
{
public:
    SystemImpl* m_System = nullptr;
    uint32_t m_Slot = 0;
    uint32_t m_Generation = 0;
    DSPImpl* m_Unit = nullptr;
    DSPImpl* m_Source = nullptr;
    SoundImpl* m_Sound = nullptr;  // the sound played, when not a unit
    KitVector<DSPImpl*> m_Effects; // added with addDSP, newest first
    ChannelGroupImpl* m_Group = nullptr;
    float m_Volume = 1.0f;
    float m_Frequency = 48000.0f;
    bool m_Paused = false;
    bool m_Mute = false;
    uint64_t m_StartClock = 0;
    uint64_t m_EndClock = 0;   // 0: none
    uint64_t m_PauseClock = 0; // 0: none
    bool m_EndedInMixer = false;
    FMOD_CHANNEL_CALLBACK m_Callback = nullptr;
    void* m_UserData = nullptr;
    KitSamples m_Pending; // source frames not yet consumed
    size_t m_PendingFrames = 0;
    double m_Position = 0.0;
    uint64_t m_Order = 0; // when it was played, for a stable virtual-voice choice

    FMOD_MODE m_Mode = 0;
    float m_Pan = 0.0f;
    int m_Priority = 128;
    bool m_Virtual = false;
    FMOD_REVERB_CHANNELPROPERTIES m_Reverb{};
    FMOD_VECTOR m_Position3D{};
    FMOD_VECTOR m_Velocity3D{};
    float m_MinDistance = 1.0f;
    float m_MaxDistance = 10000.0f;
    float m_ConeInside = 360.0f;
    float m_ConeOutside = 360.0f;
    float m_ConeOutsideVolume = 1.0f;
    FMOD_VECTOR m_ConeOrientation{0.0f, 0.0f, 1.0f};
    float m_Spread = 0.0f;
    float m_PanLevel = 1.0f;
    float m_Rolloff = 1.0f; // the rolloff callback's last answer, copied on the caller's thread

    bool Is3D() const { return (m_Mode & FMOD_3D) != 0; }
    bool Loops() const { return (m_Mode & FMOD_LOOP_NORMAL) != 0; }
    // The gain of each of the first two mix channels (left, right) and of the others, from
    // volume, 2D pan and 3D placement (lock held).
    void Gains(float* left, float* right, float* rest) const;
    // How loud the channel is, for the virtual-voice choice (lock held).
    float Audibility() const;
    // The chain unit that feeds the group's head.
    DSPImpl* ChainTop() const { return m_Effects.empty() ? m_Unit : m_Effects.back(); }
    // The pitch the channel plays at, its groups' included, or would play at in group (lock
    // held).
    double Pitch(const ChannelGroupImpl* group = nullptr) const;
    // Sizes a unit channel's source buffer for a block at its pitch (in group, when given), so
    // the mixer takes no memory for it (lock held, calling thread); throws std::bad_alloc.
    void ReservePending(const ChannelGroupImpl* group = nullptr);

    Channel* Handle() const;
    // The channel's block into out (lock held, mixer thread).
    void Render(float* out, uint64_t stamp);
    // A sound channel's frames [begin, end) of the block; out null: time passes unheard.
    void RenderSound(float* out, unsigned int begin, unsigned int end);
    // Ends the channel from the mixer: its end callback comes with the next update.
    void EndInMixer();
};
// A 3D channel's distance from listener 0; local: its place in the listener's frame (x right,
// y up, z forward), toListener: the way from it to the listener (lock held).
float KitChannelDistance(const ChannelImpl* channel, FMOD_VECTOR* local, FMOD_VECTOR* toListener);
// The live channel of a handle, or null.
ChannelImpl* KitChannelOf(const Channel* handle);
ChannelImpl* KitNewChannel(SystemImpl* system);
// Frees the slot: the handle answers FMOD_ERR_INVALID_HANDLE from then on.
void KitFreeChannel(ChannelImpl* channel);

// A channel and how loud it is, for the virtual-voice choice.
struct KitVoice
{
    ChannelImpl* channel;
    float audibility;
};

class SystemImpl final : public System
{
public:
    SystemImpl() = default;
    ~SystemImpl();

    // One block of the mix into out (block length x mix channels floats); the output's thread.
    void MixBlock(float* out);
    uint64_t Clock() const { return m_Clock.load(std::memory_order_acquire); }
    FMOD_RESULT Drivers(KitVector<KitDriver>* drivers);
    // Ends a channel on the calling thread: disconnects it, frees its handle, then runs its end
    // callback (lock not held).
    void FinishChannel(ChannelImpl* channel);
    // Frees every channel, unit and group (lock held, nothing mixing).
    void ReleaseEverything();
    void DetachGroup(ChannelGroupImpl* group);
    // Moves a group under parent; throws std::bad_alloc with the group where it was. A caller
    // may bring the link (KitSpareLinks), with room made for one more child and head input.
    void AttachGroup(ChannelGroupImpl* group, ChannelGroupImpl* parent, ConnectionImpl* link = nullptr);
    // A unit in the system's list; throws std::bad_alloc.
    DSPImpl* NewUnit(UnitKind kind);
    void FreeUnit(DSPImpl* unit);
    // Chooses which channels are heard this block (lock held).
    void ChooseVirtual();
    // Calls the rolloff callback for the 3D channels on the calling thread and keeps the
    // answers (lock not held).
    void UpdateRolloff(ChannelImpl* only = nullptr);
    // Sizes every channel's buffers for its pitch now (ChannelImpl::ReservePending).
    void ReserveMixing();
    // Ends a channel without running its end callback now (next update); lock held.
    void QueueEnd(ChannelImpl* channel);
    void ReleaseSounds();
    // A unit leaving every channel's effect list (lock held).
    void ForgetEffect(DSPImpl* unit);

    std::recursive_mutex m_Lock;

    // Configuration.
    FMOD_OUTPUTTYPE m_OutputType = FMOD_OUTPUTTYPE_AUTODETECT;
    int m_Driver = 0;
    FMOD_SPEAKERMODE m_SpeakerMode = FMOD_SPEAKERMODE_STEREO;
    int m_SampleRate = 48000;
    FMOD_SOUND_FORMAT m_Format = FMOD_SOUND_FORMAT_PCMFLOAT;
    int m_NumOutputChannels = 0;
    int m_MaxInputChannels = 6;
    FMOD_DSP_RESAMPLER m_Resampler = FMOD_DSP_RESAMPLER_LINEAR;
    unsigned int m_BufferLength = 1024;
    int m_NumBuffers = 4;
    int m_SoftwareChannels = 64;
    unsigned int m_StreamBufferSize = 16384;
    FMOD_TIMEUNIT m_StreamBufferUnit = FMOD_TIMEUNIT_RAWBYTES;
    FMOD_FILE_OPENCALLBACK m_FileOpen = nullptr;
    FMOD_FILE_CLOSECALLBACK m_FileClose = nullptr;
    FMOD_FILE_READCALLBACK m_FileRead = nullptr;
    FMOD_FILE_SEEKCALLBACK m_FileSeek = nullptr;
    FMOD_FILE_ASYNCREADCALLBACK m_FileAsyncRead = nullptr;
    FMOD_FILE_ASYNCCANCELCALLBACK m_FileAsyncCancel = nullptr;
    int m_FileBlockAlign = 2048;
    FMOD_SYSTEM_CALLBACK m_Callback = nullptr;
    FMOD_3D_ROLLOFFCALLBACK m_Rolloff = nullptr;
    float m_DopplerScale = 1.0f;
    float m_DistanceFactor = 1.0f;
    float m_RolloffScale = 1.0f;
    FMOD_VECTOR m_ListenerPosition{};
    FMOD_VECTOR m_ListenerVelocity{};
    FMOD_VECTOR m_ListenerForward{0.0f, 0.0f, 1.0f};
    FMOD_VECTOR m_ListenerUp{0.0f, 1.0f, 0.0f};
    void* m_UserData = nullptr;

    // Running state.
    bool m_Initialised = false;
    int m_MixChannels = 2;
    int m_MaxChannels = 0;
    std::unique_ptr<KitOutput, void (*)(KitOutput*)> m_Output{nullptr, nullptr};
    FMOD_OUTPUTTYPE m_RunningOutput = FMOD_OUTPUTTYPE_AUTODETECT;
    FMOD_OUTPUTTYPE m_OutputBackendType = FMOD_OUTPUTTYPE_AUTODETECT; // what m_Output is
    DSPImpl* m_Root = nullptr;
    ChannelGroupImpl* m_Master = nullptr;
    KitVector<DSPImpl*> m_Units;
    KitVector<ChannelGroupImpl*> m_Groups;
    KitVector<ChannelImpl*> m_Channels;
    // Ended by the mixer, finished at the next update. It and m_Voices always have room for
    // every channel (made with the channel), so the mixer never takes memory for them.
    KitVector<ChannelImpl*> m_Ended;
    KitVector<KitVoice> m_Voices;
    KitVector<SoundImpl*> m_Sounds; // top-level sounds
    KitLoader* m_Loader = nullptr;  // made with the first non-blocking open or stream
    FMOD_INITFLAGS m_InitFlags = 0;
    uint64_t m_PlayCount = 0;
    KitVector<FMOD_GUID> m_SeenDrivers;
    std::atomic<uint64_t> m_Clock{0};
    uint64_t m_BlockClock = 0;
    uint64_t m_Stamp = 0;
};
} // namespace FMOD
