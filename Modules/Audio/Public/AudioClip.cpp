#include "Modules/Audio/Public/AudioClip.h"

#include "Kits/FMOD/FMOD.h"
#include "Runtime/Core/Log/LogAssert.h"
#include "Runtime/Objects/TypeRegistry.h"
#include "Runtime/Serialize/BinaryReadTransfer.h"
#include "Runtime/Serialize/BinaryWriteTransfer.h"
#include "Runtime/Serialize/CheckedReadTransfer.h"
#include "Runtime/Serialize/RemapTransfer.h"
#include "Runtime/Serialize/TypeTreeTransfer.h"

VIREL_IMPLEMENT_OBJECT_CLASS(SampleClip, "", SampleClip::kPersistentTypeID)
VIREL_IMPLEMENT_SERIALIZE(SampleClip)
VIREL_IMPLEMENT_OBJECT_CLASS(AudioClip, "", AudioClip::kPersistentTypeID)
VIREL_IMPLEMENT_SERIALIZE(AudioClip)

namespace
{
const char* const kTrackerBackgroundError =
    "At present background loading of tracked music files is not supported and will therefore block the system. "
    "Consider changing the load type of the AudioClip such that it is loaded when the scene is initialized.";
} // namespace

SampleClip::SampleClip(MemoryLabel label, ObjectCreationMode mode)
    : Super(label, mode), m_Frequency(0), m_Channels(0), m_BitsPerSample(0), m_IsTrackerFormat(false),
      m_Ambisonic(false), m_Length(0.0f), m_LoadType(kDecompressOnLoad), m_SubsoundIndex(0), m_PreloadAudioData(true),
      m_LoadInBackground(false), m_Legacy3D(false), m_CompressionFormat(0)
{
}

SampleClip::~SampleClip() = default;

int32_t SampleClip::GetEffectiveLoadType() const
{
    int32_t loadType = m_LoadType;
    if (m_Channels >= 3)
    {
        if (m_CompressionFormat != 0 && loadType == kCompressedInMemory)
            loadType = kStreaming;
    }
    else if (loadType == kStreaming && m_Length < 0.5f)
        loadType = kCompressedInMemory;
    return loadType;
}

uint32_t SampleClip::GetFMODMode() const
{
    const bool hardware = m_CompressionFormat == 4 || m_CompressionFormat == 5 || m_CompressionFormat == 8;
    uint32_t mode = FMOD_LOOP_NORMAL | FMOD_3D | (hardware ? FMOD_HARDWARE : FMOD_SOFTWARE);
    if (m_IsTrackerFormat)
    {
        mode |= FMOD_ACCURATETIME;
        if (m_LoadInBackground)
            ErrorString(kTrackerBackgroundError);
    }
    else if (m_LoadInBackground)
        mode |= FMOD_NONBLOCKING;

    switch (GetEffectiveLoadType())
    {
    case kStreaming:
        mode |= FMOD_CREATESTREAM;
        break;
    case kCompressedInMemory:
        mode |= FMOD_CREATECOMPRESSEDSAMPLE;
        break;
    case kDecompressOnLoad:
        mode |= FMOD_CREATESAMPLE;
        break;
    default:
        break;
    }
    return mode;
}

bool SampleClip::IsStreamed() const
{
    const bool streamMode = (GetFMODMode() & FMOD_CREATESTREAM) != 0;
    if (m_IsTrackerFormat)
        return streamMode || m_LoadType == kCompressedInMemory;
    return streamMode;
}

AudioClip::AudioClip(MemoryLabel label, ObjectCreationMode mode) : Super(label, mode) {}

AudioClip::~AudioClip() = default;

void RegisterAudioClipClasses(TypeRegistry& registry)
{
    SampleClip::RegisterClassType(registry);
    AudioClip::RegisterClassType(registry);
}
