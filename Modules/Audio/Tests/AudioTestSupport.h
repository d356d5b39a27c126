#pragma once
// Test support for the audio layer: a fixture that makes audio managers on the kit's test
// drivers and output and puts the kit back afterwards, and readers for the WAV writer's files.
// Main thread.

#include "Kits/FMOD/FMOD.h"
#include "Kits/FMOD/FMODPlatform.h"
#include "Kits/FMOD/FMODTesting.h"
#include "Kits/ozmirt/OzmirtDeclare.h"
#include "Modules/Audio/Public/AudioManager.h"
#include "Modules/Audio/Public/sound/SoundManager.h"
#include "Runtime/Core/Testing/ScopedTempDirectory.h"
#include "Runtime/Files/FileSystem.h"
#include "Runtime/Objects/ManagerContext.h"
#include "Runtime/Persistent/PersistentManager.h"
#include "Runtime/Scripting/ManagedRuntime.h"
#include "Runtime/Scripting/ModuleClassCaches.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <string>
#include <vector>

namespace AudioTesting
{
// The stored settings described by their own Transfer, so that stored data does not come from
// the class under test.
struct StoredAudioSettings
{
    float volume = 0.5f;
    float rolloff = 2.0f;
    float doppler = 3.0f;
    int32_t speakerMode = 5;
    int32_t sampleRate = 48000;
    int32_t bufferSize = 512;
    int32_t virtualVoices = 100;
    int32_t realVoices = 16;
    core::string spatializer{"Spat"};
    core::string decoder{"Amb"};
    bool disable = true;
    bool virtualize = false;

    template <typename TransferFunction> void Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(volume, "m_Volume");
        transfer.Transfer(rolloff, "Rolloff Scale");
        transfer.Transfer(doppler, "Doppler Factor");
        transfer.Transfer(speakerMode, "Default Speaker Mode");
        transfer.Transfer(sampleRate, "m_SampleRate");
        transfer.Transfer(bufferSize, "m_DSPBufferSize");
        transfer.Transfer(virtualVoices, "m_VirtualVoiceCount");
        transfer.Transfer(realVoices, "m_RealVoiceCount");
        transfer.Transfer(spatializer, "m_SpatializerPlugin");
        transfer.Transfer(decoder, "m_AmbisonicDecoderPlugin");
        transfer.Transfer(disable, "m_DisableAudio");
        transfer.Transfer(virtualize, "m_VirtualizeEffects");
        transfer.Align();
    }
};

// The float samples of a 32-bit float RIFF file's "data" chunk; empty when there is none.
inline std::vector<float> ReadWavSamples(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    std::vector<float> samples;
    size_t at = 12;
    while (at + 8 <= bytes.size())
    {
        uint32_t size = 0;
        std::memcpy(&size, &bytes[at + 4], 4);
        if (std::memcmp(&bytes[at], "data", 4) == 0)
        {
            const size_t count = std::min<size_t>(size, bytes.size() - at - 8) / sizeof(float);
            samples.resize(count);
            std::memcpy(samples.data(), &bytes[at + 8], count * sizeof(float));
            break;
        }
        at += 8 + size + (size & 1);
    }
    return samples;
}

// The scripts' audio settings hooks, standing in for the managed audio module: every call is
// recorded ("update", "changed", "changed(device)", "play", "play(null)").
inline std::vector<std::string>& ScriptAudioCalls()
{
    static std::vector<std::string> calls;
    return calls;
}

inline void ScriptAudioManagerUpdate()
{
    ScriptAudioCalls().push_back("update");
}

inline void ScriptConfigurationChanged(bool deviceWasChanged)
{
    ScriptAudioCalls().push_back(deviceWasChanged ? "changed(device)" : "changed");
}

inline void ScriptAudioSourcePlay(OzmirtObject* source)
{
    ScriptAudioCalls().push_back(source != nullptr ? "play" : "play(null)");
}

// Declares the module's settings class with the three hooks once per process, then builds the
// audio module's class cache.
inline void DeclareScriptAudioSettings()
{
    if (!ozmirt_is_running())
        ManagedRuntime::Initialize("Managed", "Managed", 0, nullptr);
    if (ozmirt_image_loaded(kAudioModuleAssembly) == nullptr)
    {
        OzmirtImage* image = ozmirt_image_create(kAudioModuleAssembly);
        OzmirtClass* settings = ozmirt::DeclareClass(image, "VirelEngine", "AudioSettings",
                                                     ozmirt::CorlibClass("System", "Object"), kOzmirtObjectHeaderSize);
        ozmirt::AddStaticMethod<&ScriptAudioManagerUpdate>(settings, "InvokeOnAudioManagerUpdate");
        ozmirt::AddStaticMethod<&ScriptConfigurationChanged>(settings, "InvokeOnAudioConfigurationChanged");
        ozmirt::AddStaticMethod<&ScriptAudioSourcePlay>(settings, "InvokeOnAudioSourcePlay");
    }
    BuildAudioModuleClassCache();
}

class AudioManagerFixture : public ::testing::Test
{
protected:
    static constexpr int kDriverRate = 44100;

    void SetUp() override
    {
        ASSERT_TRUE(m_Folder.Create("audio"));
        FMOD::Testing_Reset();
        SetDriver(FMOD_SPEAKERMODE_STEREO);
        FMOD::Platform_SetOutput(FMOD::PlatformOutput());
    }

    void TearDown() override
    {
        for (AudioManager* manager : m_Made)
            Object::Delete(manager);
        m_Made.clear();
        FMOD::Testing_Reset();
        FMOD::Platform_SetOutput(FMOD::PlatformOutput());
    }

    // One test device with the speaker mode.
    void SetDriver(FMOD_SPEAKERMODE mode)
    {
        const FMOD::TestingDriver driver = {"Test device", {}, kDriverRate, mode};
        FMOD::Testing_SetDrivers(&driver, 1);
    }

    // Later managers mix into the WAV writer's file, one block per update.
    void UseWavWriter()
    {
        FMOD::PlatformOutput output;
        output.output = FMOD_OUTPUTTYPE_WAVWRITER;
        m_WavPath = m_Folder.PathOf("mix.wav");
        output.wavPath = m_WavPath.c_str();
        ASSERT_EQ(FMOD_OK, FMOD::Platform_SetOutput(output));
    }

    // A manager with the settings the function gives it, after its after-load.
    AudioManager& Start(const std::function<void(AudioManager&)>& configure = {})
    {
        AudioManager* manager = Object::Produce<AudioManager>();
        m_Made.push_back(manager);
        if (configure)
            configure(*manager);
        manager->AwakeFromLoad(kDidLoadFromDisk);
        return *manager;
    }

    ScopedTempDirectory m_Folder;
    std::string m_WavPath;
    std::vector<AudioManager*> m_Made;
};

// A running manager on the WAV writer in the manager table, its sound manager, and a data folder
// (the current directory, as in the player) that sound files are written into.
class SoundManagerFixture : public AudioManagerFixture
{
protected:
    void SetUp() override
    {
        AudioManagerFixture::SetUp();
        UseWavWriter();
        m_OwnsPersistentManager = GetPersistentManagerPtr() == nullptr;
        if (m_OwnsPersistentManager)
            CreatePersistentManager();
        m_SavedDataFolder = GetPersistentManager().GetDataFolder();
        GetPersistentManager().SetDataFolder(m_Folder.Path().c_str());
        m_SavedDirectory = GetFileSystem()->SetCurrentDirectory(m_Folder.Path().c_str());
        m_Manager = &Start();
        SetManagerInTable(ManagerContext::kAudioManager, m_Manager);
        ASSERT_NE(nullptr, m_Manager->GetSoundManager());
    }

    void TearDown() override
    {
        FMOD::Testing_HoldLoading(false);
        for (AudioManager* manager : m_Made)
            manager->ShutdownSystem();
        SetManagerInTable(ManagerContext::kAudioManager, nullptr);
        GetFileSystem()->SetCurrentDirectory(m_SavedDirectory.c_str());
        GetPersistentManager().SetDataFolder(m_SavedDataFolder.c_str());
        if (m_OwnsPersistentManager)
            DestroyPersistentManager();
        AudioManagerFixture::TearDown();
    }

    SoundManager& Sounds() { return *m_Manager->GetSoundManager(); }
    FMOD::System* Kit() { return m_Manager->GetFMODSystem(); }

    // One frame: the sound manager's update, then the kit's, which mixes one block.
    void Frame()
    {
        Sounds().Update();
        Kit()->update();
    }

    // Writes a clip container of the entries into the data folder; the file's name.
    std::string WriteContainer(const char* name, const std::vector<FMOD::ClipEntry>& entries)
    {
        std::vector<unsigned char> bytes;
        EXPECT_EQ(FMOD_OK, FMOD::ClipContainer_Write(entries.data(), static_cast<int>(entries.size()), &bytes));
        EXPECT_FALSE(m_Folder.WriteFile(name, bytes.data(), bytes.size()).empty());
        m_FileSizes[name] = bytes.size();
        return name;
    }

    // A mono PCM16 entry at the rate of frames samples: sample k is (k % 200) * 100 - 10000.
    static FMOD::ClipEntry RampEntry(int frames, int rate = 48000)
    {
        FMOD::ClipEntry entry;
        entry.channels = 1;
        entry.rate = rate;
        entry.codec = 0;
        for (int k = 0; k < frames; ++k)
            entry.samples.push_back(static_cast<int16_t>((k % 200) * 100 - 10000));
        return entry;
    }

    // The whole file of the name as a resource.
    StreamedResource Resource(const std::string& name)
    {
        StreamedResource resource;
        resource.m_Source = name.c_str();
        resource.m_Offset = 0;
        resource.m_Size = m_FileSizes[name];
        return resource;
    }

    AudioManager* m_Manager = nullptr;
    std::map<std::string, size_t> m_FileSizes;
    core::string m_SavedDataFolder;
    core::string m_SavedDirectory;
    bool m_OwnsPersistentManager = false;
};
} // namespace AudioTesting
