#pragma once
// SampleClip and AudioClip: an asset describing one sound, its format facts, how it is to be
// loaded and the byte range of its encoded data in a companion resource file. A clip holds no
// samples; the kit sound made from its resource comes from the sound manager with the mode bits
// GetFMODMode derives from the load settings.
//
// Stored form, after the NamedObject part: "m_LoadType", "m_Channels", "m_Frequency",
// "m_BitsPerSample" (int32), "m_Length" (float), "m_IsTrackerFormat", "m_Ambisonic" (bools,
// then padding to 4 bytes); "m_SubsoundIndex" (int32), "m_PreloadAudioData",
// "m_LoadInBackground", "m_Legacy3D" (bools, then padding to 4 bytes); "m_Resource" (a
// StreamedResource); "m_CompressionFormat" (int32, then padding to 4 bytes). The reference
// remap visits nothing beyond the name. AudioClip stores nothing of its own.
//
// Its sound comes from the sound manager: at load (on the loading thread when the load is
// threaded, then handed to the manager on the main thread) when the clip preloads and does not
// stream, else the first time a source needs it. Clips of one resource share the sound; a
// streamed clip plays each further channel on a sound of its own. A clip with no resource path
// never gets a sound and plays nothing. With audio disabled or not running every operation does
// nothing (answering true, or no channel).
//
// Threads: main thread, like every asset, except the threaded after-load. Failure: a tracker
// clip asked to load in the background is logged as an error each time its mode is computed and
// loads blocking instead; a sound that cannot be created is logged by the sound manager and the
// clip stays silent.

#include "Modules/Audio/Public/sound/AudioList.h"
#include "Modules/Audio/Public/sound/SoundManager.h"
#include "Runtime/AssetBundles/StreamedResource.h"
#include "Runtime/Core/Containers/WeakPtr.h"
#include "Runtime/Objects/NamedObject.h"

#include <cstdint>

class SoundChannel;
class TypeRegistry;

class SampleClip : public NamedObject
{
    VIREL_DECLARE_OBJECT_CLASS(SampleClip, NamedObject)
    VIREL_DECLARE_SERIALIZE(SampleClip)
    static constexpr int32_t kPersistentTypeID = 271;

    enum LoadType : int32_t
    {
        kDecompressOnLoad = 0,
        kCompressedInMemory = 1,
        kStreaming = 2,
    };

    SampleClip(MemoryLabel label, ObjectCreationMode mode);
    ~SampleClip() override;

    // Releases the sound, leaves the modified-clip list and lets go of the clip's weak record.
    void MainThreadCleanup() override;

    // The load state of the clip's sound: 0 without one (or with audio disabled).
    virtual int32_t GetLoadState() const;

    // The clip's side of the sound manager. EnsureSound makes the sound exist (true always);
    // GetSound asks the manager for it unless the resource path is empty; CreateChannel gives a
    // channel on it, delayed to the DSP tick when startTick is not 0; LoadSound makes the sound
    // again (true when one exists); ReleaseSound lets it go and unloads it from the manager;
    // UnloadAudioData unloads it (warning when it is still loading) for a later EnsureSound.
    bool EnsureSound();
    void GetSound();
    SoundChannel CreateChannel(bool paused, uint64_t startTick = 0);
    bool LoadSound();
    void ReleaseSound();
    bool UnloadAudioData();

    const SoundHandle& GetSoundHandle() const { return m_Sound; }
    void ReleaseSoundHandle() { m_Sound.Release(); }
    WeakPtr<SampleClip>::SharedData* GetWeakPtrData() const { return m_WeakData; }
    AudioListNode<SampleClip>& GetModifiedClipNode() { return m_ModifiedClipNode; }

    // The mode bits of the clip's sound: looping 3D, software mixed (hardware for compression
    // formats 4, 5 and 8), accurate time for tracker data, non-blocking for other data loaded in
    // the background, and the creation kind of the effective load type.
    uint32_t GetFMODMode() const;
    // Tracker data streams when its mode says so or it is compressed in memory; other data only
    // when its mode says so.
    bool IsStreamed() const;
    // The load type a sound is really made with: compressed multichannel data (3 or more
    // channels) kept in memory streams instead, and a stream of fewer channels shorter than
    // half a second is kept in memory compressed.
    int32_t GetEffectiveLoadType() const;

    int32_t GetFrequency() const { return m_Frequency; }
    void SetFrequency(int32_t frequency) { m_Frequency = frequency; }
    int32_t GetChannelCount() const { return m_Channels; }
    void SetChannelCount(int32_t channels) { m_Channels = channels; }
    int32_t GetBitsPerSample() const { return m_BitsPerSample; }
    void SetBitsPerSample(int32_t bits) { m_BitsPerSample = bits; }
    bool IsTrackerFormat() const { return m_IsTrackerFormat; }
    void SetTrackerFormat(bool tracker) { m_IsTrackerFormat = tracker; }
    bool IsAmbisonic() const { return m_Ambisonic; }
    void SetAmbisonic(bool ambisonic) { m_Ambisonic = ambisonic; }
    float GetLength() const { return m_Length; }
    void SetLength(float seconds) { m_Length = seconds; }
    int32_t GetLoadType() const { return m_LoadType; }
    void SetLoadType(int32_t type) { m_LoadType = static_cast<LoadType>(type); }
    int32_t GetSubsoundIndex() const { return m_SubsoundIndex; }
    void SetSubsoundIndex(int32_t index) { m_SubsoundIndex = index; }
    bool GetPreloadAudioData() const { return m_PreloadAudioData; }
    void SetPreloadAudioData(bool preload) { m_PreloadAudioData = preload; }
    bool GetLoadInBackground() const { return m_LoadInBackground; }
    void SetLoadInBackground(bool background) { m_LoadInBackground = background; }
    bool GetLegacy3D() const { return m_Legacy3D; }
    void SetLegacy3D(bool legacy) { m_Legacy3D = legacy; }
    const StreamedResource& GetResource() const { return m_Resource; }
    void SetResource(const StreamedResource& resource) { m_Resource = resource; }
    int32_t GetCompressionFormat() const { return m_CompressionFormat; }
    void SetCompressionFormat(int32_t format) { m_CompressionFormat = format; }

    template <typename TransferFunction> void Transfer(TransferFunction& transfer);

private:
    int32_t m_Frequency;
    int32_t m_Channels;
    int32_t m_BitsPerSample;
    bool m_IsTrackerFormat;
    bool m_Ambisonic;
    float m_Length;
    LoadType m_LoadType;
    int32_t m_SubsoundIndex;
    bool m_PreloadAudioData;
    bool m_LoadInBackground;
    bool m_Legacy3D;
    StreamedResource m_Resource;
    int32_t m_CompressionFormat;
    SoundHandle m_Sound;
    // What the clip last failed to make a sound of: the same data with the same mode is not
    // opened (and decoded) again each time a source asks for it, only once the clip changes.
    bool m_OpenFailed;
    StreamedResource m_FailedResource;
    int32_t m_FailedSubsoundIndex;
    uint32_t m_FailedMode;
    WeakPtr<SampleClip>::SharedData* m_WeakData;
    AudioListNode<SampleClip> m_ModifiedClipNode;

protected:
    friend class AudioClip;
    // Whether the clip's data failed to make a sound of the mode before, and the record of an
    // attempt; a load or a change in place (the after-load) forgets the failure.
    bool FailedToOpenBefore(uint32_t mode) const;
    void RecordOpen(bool opened, uint32_t mode);
    void ForgetFailedOpen() { m_OpenFailed = false; }
    // The instance the threaded after-load created, waiting for the main thread.
    SoundHandle::Instance* m_PendingSound;
};

class AudioClip : public SampleClip
{
    VIREL_DECLARE_OBJECT_CLASS(AudioClip, SampleClip)
    VIREL_DECLARE_SERIALIZE(AudioClip)
    static constexpr int32_t kPersistentTypeID = 83;

    AudioClip(MemoryLabel label, ObjectCreationMode mode);
    ~AudioClip() override;

    // On the loading thread: a preloading clip that does not stream creates its sound instance.
    void AwakeFromLoadThreaded() override;
    // Hands that instance to the sound manager, or loads the sound now when the load was not
    // threaded.
    void AwakeFromLoad(AwakeFromLoadMode mode) override;

    template <typename TransferFunction> void Transfer(TransferFunction& transfer) { Super::Transfer(transfer); }
};

void RegisterAudioClipClasses(TypeRegistry& registry);

template <typename TransferFunction> void SampleClip::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
    // The enumerations travel as plain ints.
    int32_t loadType = m_LoadType;
    transfer.Transfer(loadType, "m_LoadType");
    if (transfer.IsReading())
        m_LoadType = static_cast<LoadType>(loadType);
    transfer.Transfer(m_Channels, "m_Channels");
    transfer.Transfer(m_Frequency, "m_Frequency");
    transfer.Transfer(m_BitsPerSample, "m_BitsPerSample");
    transfer.Transfer(m_Length, "m_Length");
    transfer.Transfer(m_IsTrackerFormat, "m_IsTrackerFormat");
    transfer.Transfer(m_Ambisonic, "m_Ambisonic");
    transfer.Align();
    transfer.Transfer(m_SubsoundIndex, "m_SubsoundIndex");
    transfer.Transfer(m_PreloadAudioData, "m_PreloadAudioData");
    transfer.Transfer(m_LoadInBackground, "m_LoadInBackground");
    transfer.Transfer(m_Legacy3D, "m_Legacy3D");
    transfer.Align();
    transfer.Transfer(m_Resource, "m_Resource");
    transfer.Transfer(m_CompressionFormat, "m_CompressionFormat");
    transfer.Align();
}
