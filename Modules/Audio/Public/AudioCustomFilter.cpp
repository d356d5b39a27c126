/*
 * Runs a script's audio method as an FMOD DSP unit. Each filter links itself into a main-thread
 * list and makes a bypassed unit whose user data points back to the filter. The mixer calls
 * ReadCallback, which copies the block into a managed float array, invokes the script and copies
 * the samples to the output, holding one mutex throughout because the filters share that array. On
 * an audio reload ReleaseAllDSPs has to run before RecreateAllDSPs, which restores the bypass
 * states the first one saved. Behaviours reach their filters through the hook table at the end.
 */
#include "Modules/Audio/Public/AudioCustomFilter.h"

#include "Kits/FMOD/FMOD.h"
#include "Modules/Audio/Public/AudioErrors.h"
#include "Modules/Audio/Public/AudioManager.h"
#include "Runtime/Core/Log/LogAssert.h"
#include "Runtime/Core/Threads/Mutex.h"
#include "Runtime/ScriptComponents/MonoBehaviour.h"
#include "Runtime/Scripting/ManagedRuntime.h"
#include "Runtime/Scripting/MonoScriptCache.h"

#include <algorithm>
#include <cstring>

namespace
{
// Every live filter, so that a reload of the audio system reaches their DSPs. Main thread.
AudioCustomFilter* s_Filters = nullptr;
AudioCustomFilter::StopPlayingSource s_StopPlayingSource = nullptr;

// Null without a manager, with audio disabled or with no system made, so callers need a single
// test.
FMOD::System* RunningSystem()
{
    AudioManager* manager = GetAudioManager();
    return manager != nullptr && !manager->IsAudioDisabled() ? manager->GetFMODSystem() : nullptr;
}

// The filter array, shared by every filter's read callback under its mutex.
struct ScriptSampleBuffers
{
    // Held from choosing the array until the samples are copied back, so two filters cannot
    // overwrite each other's block.
    Mutex mutex;
    // -1 means that no handle is held.
    int32_t handle = -1;
    ScriptingArrayPtr array = nullptr;
    // Counts floats, not frames.
    int length = 0;
};
ScriptSampleBuffers* s_Buffers = nullptr;

ScriptingClassPtr FloatClass()
{
    return ManagedRuntime::RequireCorlibClass("System", "Single");
}

// Takes no lock itself. On an empty record the -1 skips the handle call, so a second call changes
// nothing.
void FreeBufferArray(ScriptSampleBuffers& buffers)
{
    if (buffers.handle != -1)
        ManagedRuntime::FreeGCHandle(buffers.handle);
    buffers.handle = -1;
    buffers.array = nullptr;
    buffers.length = 0;
}

// The old array goes first, so an early return leaves the record empty and ReadCallback then makes
// an array for each call.
void FillBufferArray(ScriptSampleBuffers& buffers)
{
    FreeBufferArray(buffers);
    AudioManager* manager = GetAudioManager();
    FMOD::System* system = RunningSystem();
    ScriptingClassPtr floats = FloatClass();
    if (manager == nullptr || system == nullptr || floats == nullptr)
        return;
    int outputChannels = 0;
    int inputChannels = 0;
    AUDIO_CHECK(system->getSoftwareFormat(nullptr, nullptr, &outputChannels, &inputChannels, nullptr, nullptr));
    // 1024 frames with 2 output and 8 input channels give 1024 * 8 = 8192 floats. If both counts
    // are still 0 after a failed query, the length is 0 and no array is made.
    const int length = manager->GetDSPBufferLength() * std::max(outputChannels, inputChannels);
    if (length <= 0)
        return;
    buffers.array = ManagedRuntime::NewArray(floats, int(sizeof(float)), length);
    if (buffers.array == nullptr)
        return;
    // The handle keeps the array from being collected for as long as the record points to it.
    buffers.handle = ManagedRuntime::NewStrongGCHandle(reinterpret_cast<ScriptingObjectPtr>(buffers.array));
    buffers.length = length;
}

// The record is kept even when no array could be made, so later calls do not try again;
// RebuildScriptSampleBuffers and RecreateAllDSPs do.
ScriptSampleBuffers& GetBuffers()
{
    if (s_Buffers == nullptr)
    {
        s_Buffers = VIREL_NEW(ScriptSampleBuffers, kMemAudio)();
        FillBufferArray(*s_Buffers);
    }
    return *s_Buffers;
}

// Registers the mixer thread with the managed runtime (and so with the collector) for one call;
// a thread that was attached already stays so.
class FilterThreadScope
{
public:
    explicit FilterThreadScope(void* domain)
    {
        if (!ManagedRuntime::IsThreadAttached())
            m_Thread = ManagedRuntime::AttachThread(static_cast<ScriptingDomainPtr>(domain));
    }
    ~FilterThreadScope()
    {
        if (m_Thread != nullptr)
            ManagedRuntime::DetachThread(m_Thread);
    }
    // A copy would detach the same thread a second time.
    FilterThreadScope(const FilterThreadScope&) = delete;
    FilterThreadScope& operator=(const FilterThreadScope&) = delete;

private:
    // Set only when this scope did the attaching, which is what the destructor tests.
    ScriptingThreadPtr m_Thread = nullptr;
};
} // namespace

// Pushes the filter at the head of the list; m_Next already holds the old head from the
// initialiser. Init may leave the DSP null, and GetOrCreateDSP then tries again.
AudioCustomFilter::AudioCustomFilter(MonoBehaviour* behaviour)
    : m_Behaviour(behaviour), m_DSP(nullptr), m_Domain(nullptr), m_Processing(false), m_SavedBypassState(false),
      m_HasSavedBypassState(false), m_PlayingSource(nullptr), m_Listener(nullptr), m_Next(s_Filters), m_Prev(nullptr)
{
    if (s_Filters != nullptr)
        s_Filters->m_Prev = this;
    s_Filters = this;
    Init();
}

AudioCustomFilter::~AudioCustomFilter()
{
    // The unit goes before the filter, since its user data points here and the mixer reads through
    // it.
    Cleanup();
    if (m_Prev != nullptr)
        m_Prev->m_Next = m_Next;
    else
        s_Filters = m_Next;
    if (m_Next != nullptr)
        m_Next->m_Prev = m_Prev;
}

void AudioCustomFilter::SetStopPlayingSource(StopPlayingSource stop)
{
    // One function serves all filters. While it is null, Cleanup releases a unit without stopping
    // its source.
    s_StopPlayingSource = stop;
}

void AudioCustomFilter::Init()
{
    FMOD::System* system = RunningSystem();
    if (system == nullptr || m_DSP != nullptr)
        return;
    FMOD_DSP_DESCRIPTION dspdesc;
    std::memset(&dspdesc, 0, sizeof(dspdesc));
    dspdesc.read = &AudioCustomFilter::ReadCallback;
    // ReadCallback, the listener and the reload code get from a unit back to its filter through
    // this pointer.
    dspdesc.userdata = this;
    if (!AUDIO_CHECK(GetAudioManager()->GetFMODSystem()->createDSP(&dspdesc, &m_DSP)))
    {
        // The other methods take null to mean that there is no unit.
        m_DSP = nullptr;
        return;
    }
    // Silent until the behaviour's enabled state is applied.
    AUDIO_CHECK(m_DSP->setBypass(true));
    m_Domain = ManagedRuntime::GetRootDomain();
    // The shared array is made here, on the main thread, rather than by the mixer's first read.
    GetBuffers();
}

void AudioCustomFilter::Cleanup()
{
    if (m_DSP == nullptr)
        return;
    // The source stops first, so that it is not left playing a released unit.
    if (m_PlayingSource != nullptr && s_StopPlayingSource != nullptr)
        s_StopPlayingSource(m_PlayingSource);
    AUDIO_CHECK(m_DSP->release());
    m_DSP = nullptr;
}

FMOD::DSP* AudioCustomFilter::GetOrCreateDSP()
{
    // The result can still be null, when audio is not running or the kit refuses the unit.
    Init();
    return m_DSP;
}

void AudioCustomFilter::ReleaseAllDSPs()
{
    for (AudioCustomFilter* filter = s_Filters; filter != nullptr; filter = filter->m_Next)
    {
        FMOD::DSP* dsp = filter->m_DSP;
        if (dsp == nullptr)
            continue;
        // The unit's own user data names the filter whose state it carries.
        FMOD_RESULT result = FMOD_OK;
        AudioCustomFilter* customFilter = nullptr;
        // The flag is true only if the kit reported the bypass state; otherwise RecreateAllDSPs
        // falls back to the behaviour's enabled state.
        if (AUDIO_CHECK(result = dsp->getUserData((void**)&customFilter)) && customFilter != nullptr)
            customFilter->m_HasSavedBypassState =
                AUDIO_CHECK(result = dsp->getBypass(&customFilter->m_SavedBypassState));
        // The link belongs to the old chain; AudioListener::AttachFilterDSPs sets it again for the
        // new unit.
        filter->m_Listener = nullptr;
        filter->Cleanup();
    }
    // The record and its mutex stay, ready for RecreateAllDSPs to fill.
    if (s_Buffers != nullptr)
        FreeBufferArray(*s_Buffers);
}

void AudioCustomFilter::RecreateAllDSPs()
{
    for (AudioCustomFilter* filter = s_Filters; filter != nullptr; filter = filter->m_Next)
    {
        FMOD::DSP* dsp = filter->GetOrCreateDSP();
        if (dsp == nullptr)
            continue;
        FMOD_RESULT result = FMOD_OK;
        AudioCustomFilter* customFilter = nullptr;
        if (AUDIO_CHECK(result = dsp->getUserData((void**)&customFilter)) && customFilter != nullptr &&
            customFilter->m_HasSavedBypassState)
        {
            AUDIO_CHECK(dsp->setBypass(customFilter->m_SavedBypassState));
            continue;
        }
        // Without a saved state the unit follows its behaviour, as a newly made filter does.
        MonoBehaviour* behaviour = filter->m_Behaviour;
        if (behaviour == nullptr)
            AUDIO_CHECK(dsp->setBypass(true));
        else
            AUDIO_CHECK(dsp->setBypass(!behaviour->GetEnabled()));
    }
    // The output format may differ after the reload, so the array is sized anew.
    if (s_Buffers != nullptr)
        FillBufferArray(*s_Buffers);
}

// Answers FMOD_OK on every path, so a missing filter or a script error never reaches the kit as a
// failure.
FMOD_RESULT AudioCustomFilter::ReadCallback(FMOD_DSP_STATE* state, float* in, float* out, unsigned int length,
                                            int inChannels, int /*outChannels*/)
{
    if (state == nullptr || state->instance == nullptr)
        return FMOD_OK;
    void* userData = nullptr;
    if (state->instance->getUserData(&userData) != FMOD_OK || userData == nullptr)
        return FMOD_OK;
    AudioCustomFilter* filter = static_cast<AudioCustomFilter*>(userData);
    MonoBehaviour* behaviour = filter->m_Behaviour;
    if (behaviour == nullptr || !behaviour->GetEnabled())
        return FMOD_OK;

    filter->m_Processing = true;
    {
        // Comes before any managed allocation or call. The scope ends after the unlock, so the
        // thread is detached without holding the mutex.
        FilterThreadScope attach(filter->m_Domain);
        ScriptSampleBuffers& buffers = GetBuffers();
        buffers.mutex.Lock();
        // 512 frames of 2 channels make 1024 samples. A negative channel count is taken as 0,
        // which skips both copies.
        const int count = int(length) * std::max(inChannels, 0);
        ScriptingArrayPtr array = buffers.array;
        // The script sees the array's length, so only an exact match will do: a shared array of
        // 2048 is not used for a block of 1024.
        if (array == nullptr || buffers.length != count)
            array =
                FloatClass() != nullptr ? ManagedRuntime::NewArray(FloatClass(), int(sizeof(float)), count) : nullptr;
        ScriptingObjectPtr instance = behaviour->GetInstance();
        ScriptingMethodPtr method = behaviour->GetMethod(kScriptMethodOnAudioFilterRead);
        if (array != nullptr && instance != nullptr && method != nullptr)
        {
            float* samples = static_cast<float*>(ManagedRuntime::GetArrayElementAddress(array, 0, int(sizeof(float))));
            if (count > 0)
                std::memcpy(samples, in, size_t(count) * sizeof(float));
            int32_t channels = inChannels;
            // The array is passed as the object itself, the channel count by its address.
            void* arguments[] = {array, &channels};
            ScriptingObjectPtr exception = nullptr;
            ManagedRuntime::InvokeMethod(method, instance, arguments, &exception);
            // After an exception nothing is copied, so half-changed samples do not reach the
            // output.
            if (exception != nullptr)
                ManagedRuntime::LogException(exception, behaviour->GetInstanceID());
            else if (count > 0)
                std::memcpy(out, samples, size_t(count) * sizeof(float));
        }
        buffers.mutex.Unlock();
    }
    filter->m_Processing = false;
    return FMOD_OK;
}

void RebuildScriptSampleBuffers()
{
    if (s_Buffers == nullptr)
    {
        GetBuffers();
        return;
    }
    // Keeps a read callback from losing the array in the middle of a block.
    s_Buffers->mutex.Lock();
    FillBufferArray(*s_Buffers);
    s_Buffers->mutex.Unlock();
}

void DestroyScriptSampleBuffers()
{
    if (s_Buffers == nullptr)
        return;
    // Takes no lock, and the mutex is deleted with the record, so no read callback may be running
    // or still to come.
    FreeBufferArray(*s_Buffers);
    VIREL_DELETE(s_Buffers, kMemAudio);
    s_Buffers = nullptr;
}

int GetScriptSampleBufferLength()
{
    return s_Buffers != nullptr ? s_Buffers->length : 0;
}

namespace
{
void* CreateFilterHook(MonoBehaviour& behaviour)
{
    // DestroyFilterHook casts the pointer back to this type and deletes it, so the two must change
    // together.
    return new AudioCustomFilter(&behaviour);
}

void DestroyFilterHook(void* filter)
{
    delete static_cast<AudioCustomFilter*>(filter);
}

void* FilterDSPHook(void* filter)
{
    // Answers the present unit and never makes one.
    return filter != nullptr ? static_cast<AudioCustomFilter*>(filter)->GetDSP() : nullptr;
}

void SetFilterBypassHook(void* filter, bool bypass)
{
    FMOD::DSP* dsp = filter != nullptr ? static_cast<AudioCustomFilter*>(filter)->GetDSP() : nullptr;
    // Without a unit the request is dropped, not stored; a unit made later starts bypassed.
    if (dsp != nullptr)
        AUDIO_CHECK(dsp->setBypass(bypass));
}

const MonoBehaviourAudioHooks kFilterHooks = {&CreateFilterHook, &DestroyFilterHook, &FilterDSPHook,
                                              &SetFilterBypassHook};
} // namespace

void InstallAudioFilterHooks()
{
    SetMonoBehaviourAudioHooks(&kFilterHooks);
}

void RemoveAudioFilterHooks()
{
    // Comparing addresses leaves a table that someone else has installed since in place.
    if (&GetMonoBehaviourAudioHooks() == &kFilterHooks)
        SetMonoBehaviourAudioHooks(nullptr);
}
