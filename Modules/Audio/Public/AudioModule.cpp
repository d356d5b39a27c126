/*
 * Connects the engine's audio interface and player loop to the audio manager.
 * RegisterAudioModuleRecords leads through AddAudioModule to RegisterAudioModule, which puts
 * start-up and shutdown on the lifecycle lists. Start-up then creates the module object, publishes
 * it as the audio interface and fills the frame slots. The frame functions fetch that interface on
 * each call, and the module's methods look the manager up again, so neither keeps a pointer that a
 * shutdown would leave stale.
 */
#include "Modules/Audio/Public/AudioModule.h"

#include "Kits/FMOD/FMOD.h"
#include "Modules/Audio/Public/AudioCustomFilter.h"
#include "Modules/Audio/Public/AudioErrors.h"
#include "Modules/Audio/Public/AudioManager.h"
#include "Modules/Audio/Public/sound/SoundManager.h"
#include "Runtime/Core/Allocator/Allocation.h"
#include "Runtime/Core/Callbacks/GlobalCallbacks.h"
#include "Runtime/Core/Interfaces/ModuleInterfaces.h"
#include "Runtime/Core/Startup/RuntimeInitializeAndCleanup.h"
#include "Runtime/Files/RuntimeLifecycleCallbacks.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/Player/PlayerLoop.h"
#include "Runtime/ScriptComponents/MonoBehaviour.h"

namespace
{
// Owned here: InitializeAudioModulePhases creates it, and CleanupAudioModulePhases deletes it and
// sets it back to null so that a later start-up makes a new one.
AudioModule* s_Module = nullptr;
bool s_Registered = false;

// Gives the manager only while it has an FMOD system. Methods that need the kit go through here;
// those that just hand a setting to the manager use GetAudioManager.
AudioManager* RunningManager()
{
    AudioManager* manager = GetAudioManager();
    return manager != nullptr && manager->GetFMODSystem() != nullptr ? manager : nullptr;
}

void ModulesListEntry() {}
} // namespace

void AudioModule::SetListenerPause(bool pause)
{
    // Needs a manager but no FMOD system, so the pause request reaches the manager even while no
    // system exists.
    if (AudioManager* manager = GetAudioManager())
        manager->SetListenerPause(pause);
}

void AudioModule::SetPlayerPause(bool pause)
{
    if (AudioManager* manager = GetAudioManager())
        manager->SetPlayerPause(pause);
}

void AudioModule::FixedUpdate()
{
    if (AudioManager* manager = RunningManager())
        manager->FixedUpdate();
}

void AudioModule::Update()
{
    AudioManager* manager = RunningManager();
    if (manager == nullptr)
        return;
    manager->UpdateFrame();
    // The frame update may have reloaded the system, which makes a new sound manager.
    if (SoundManager* sounds = manager->GetSoundManager())
        sounds->Update();
}

uint64_t AudioModule::GetDSPClock()
{
    AudioManager* manager = RunningManager();
    // A result of 0 can mean that no system is running or that the clock stands at 0; a caller
    // cannot tell the two apart here.
    return manager != nullptr ? manager->GetDSPClock() : 0;
}

int AudioModule::GetOutputSampleRate()
{
    AudioManager* manager = RunningManager();
    return manager != nullptr ? manager->GetOutputSampleRate() : 0;
}

int AudioModule::GetDSPBufferLength()
{
    AudioManager* manager = RunningManager();
    return manager != nullptr ? manager->GetDSPBufferLength() : 0;
}

FMOD::DSP* AudioModule::GetOrCreateScriptFilterDSP(MonoBehaviour* behaviour)
{
    return behaviour != nullptr ? static_cast<FMOD::DSP*>(behaviour->GetOrCreateAudioFilter()) : nullptr;
}

void* AudioModule::CreateScriptFilter(MonoBehaviour* behaviour)
{
    return behaviour != nullptr ? new AudioCustomFilter(behaviour) : nullptr;
}

void AudioModule::DestroyScriptFilter(void* filter)
{
    // The cast restores the type CreateScriptFilter allocated, so that the right destructor runs;
    // a pointer from elsewhere must not come in. Null is harmless to delete.
    delete static_cast<AudioCustomFilter*>(filter);
}

FMOD::DSP* AudioModule::GetScriptFilterDSP(MonoBehaviour* behaviour)
{
    return behaviour != nullptr ? static_cast<FMOD::DSP*>(behaviour->GetAudioFilter()) : nullptr;
}

void AudioModule::SetDSPBypass(FMOD::DSP* dsp, bool bypass)
{
    if (dsp != nullptr)
        AUDIO_CHECK(dsp->setBypass(bypass));
}

void AudioModule::ReapplySettings()
{
    // Runs the manager's load step again with the default mode, so the settings it holds now take
    // effect without a new load.
    if (AudioManager* manager = GetAudioManager())
        manager->AwakeFromLoad(kDefaultAwakeFromLoad);
}

bool AudioModule::SelectOutputDevice(const uint8_t* identifier)
{
    AudioManager* manager = RunningManager();
    return manager != nullptr && manager->SelectOutputDevice(identifier);
}

void AudioModule::SetRequestedOutputDevice(const uint8_t* identifier)
{
    if (AudioManager* manager = GetAudioManager())
        manager->SetRequestedOutputDevice(identifier);
}

int AudioModule::GetNumOutputDrivers()
{
    AudioManager* manager = RunningManager();
    return manager != nullptr ? manager->GetNumOutputDrivers() : 0;
}

bool AudioModule::IsAudioDisabled()
{
    AudioManager* manager = GetAudioManager();
    return manager == nullptr || manager->IsAudioDisabled();
}

void AudioFixedUpdatePhase()
{
    IAudio* audio = GetAudioInterface();
    // The world test belongs to the fixed step alone; AudioFrameUpdatePhase has none and keeps
    // running while the world is stopped.
    if (audio != nullptr && PlayerLoopWorldIsPlaying())
        audio->FixedUpdate();
}

void AudioFrameUpdatePhase()
{
    if (IAudio* audio = GetAudioInterface())
        audio->Update();
}

void AudioRenderUpdatePhase()
{
    IAudio* audio = GetAudioInterface();
    // The order matters: GetGfxDevice is reached only after IsGfxDevicePresent has said that there
    // is a device.
    if (audio != nullptr && GetPlayerRenderingEnabled() && IsGfxDevicePresent() && GetGfxDevice().IsValidState())
        audio->RenderUpdate();
}

void InitializeAudioModulePhases()
{
    // A second start-up without a shutdown between keeps the existing module instead of leaking
    // it.
    if (s_Module == nullptr)
        s_Module = VIREL_NEW(AudioModule, kMemAudio)();
    SetAudioInterface(s_Module);
    PlayerLoopCallbacks& table = GetPlayerLoopCallbacks();
    table.slots[AudioModule::kFixedUpdateSlot] = &AudioFixedUpdatePhase;
    table.slots[AudioModule::kFrameUpdateSlot] = &AudioFrameUpdatePhase;
    table.slots[AudioModule::kRenderUpdateSlot] = &AudioRenderUpdatePhase;
    InstallAudioFilterHooks();
    GetGlobalCallbackTable().scriptingLoaded.Register(&RebuildScriptSampleBuffers);
}

void CleanupAudioModulePhases()
{
    // Unregistered before the sample buffers are destroyed, so that a scripting load cannot build
    // them again after they are freed.
    GetGlobalCallbackTable().scriptingLoaded.Unregister(&RebuildScriptSampleBuffers);
    RemoveAudioFilterHooks();
    DestroyScriptSampleBuffers();
    PlayerLoopCallbacks& table = GetPlayerLoopCallbacks();
    table.slots[AudioModule::kFixedUpdateSlot] = nullptr;
    table.slots[AudioModule::kFrameUpdateSlot] = nullptr;
    table.slots[AudioModule::kRenderUpdateSlot] = nullptr;
    // Clears the interface only if it is still this module; one that was set by other code in the
    // meantime stays. This must come before the delete, or the interface would point at freed
    // memory.
    if (GetAudioInterface() == s_Module)
        SetAudioInterface(nullptr);
    VIREL_DELETE(s_Module, kMemAudio);
    s_Module = nullptr;
}

void RegisterAudioModule()
{
    // Without this guard a second call would put the same callbacks on the lifecycle lists again.
    if (s_Registered)
        return;
    s_Registered = true;
    RuntimeLifecycleCallbacks& table = *GetRuntimeLifecycleCallbacks();
    table.registeredCallbacks.Register(&ModulesListEntry);
    table.initializeCallbacks.Register(&InitializeAudioModulePhases);
    table.cleanupCallbacks.Register(&CleanupAudioModulePhases);
}

namespace
{
void AddAudioModule(void*)
{
    RegisterAudioModule();
}
} // namespace

void RegisterAudioModuleRecords()
{
    RegisterRuntimeInitializeAndCleanup::Register(&AddAudioModule, nullptr, 0);
}
