/*
 * Plays the mix through an SDL2 audio device. Start resolves a driver index to a device name,
 * sizes the block buffer from the system and opens the device; from then on SDL's thread pulls
 * mixed blocks through Callback until Stop closes it. The buffer and its read offset have no lock,
 * so they are set before playback begins and belong to the callback thread while the device runs.
 */
#include "Kits/FMOD/KitInternal.h"

#include "Runtime/Core/Log/LogAssert.h"

#include <SDL2/SDL.h>

#include <algorithm>
#include <cstring>

namespace FMOD
{
namespace
{
// The name of the device SDL opens when it is given none; drivers that list no devices of
// their own (disk, dummy) are offered under it.
const char* const kDefaultDeviceName = "Default audio device";

// Counts without a case of their own, such as 2, 3 or 0, are reported as stereo.
FMOD_SPEAKERMODE SpeakerModeOfChannels(int channels)
{
    switch (channels)
    {
    case 1:
        return FMOD_SPEAKERMODE_MONO;
    case 4:
        return FMOD_SPEAKERMODE_QUAD;
    case 5:
        return FMOD_SPEAKERMODE_SURROUND;
    case 6:
        return FMOD_SPEAKERMODE_5POINT1;
    case 8:
        return FMOD_SPEAKERMODE_7POINT1;
    default:
        return FMOD_SPEAKERMODE_STEREO;
    }
}

// An SDL2 audio device. SDL's callback thread is the mixer thread: each callback takes whole
// mix blocks and keeps what the device did not ask for yet.
class SDLOutput final : public KitOutput
{
public:
    SDLOutput() : m_Ready(SDL_InitSubSystem(SDL_INIT_AUDIO) == 0)
    {
        if (!m_Ready)
            WarningStringMsg("SDL2 audio could not be started: %s", SDL_GetError());
    }

    ~SDLOutput() override
    {
        Stop();
        // SDL counts subsystem starts, so quitting only after a successful start keeps the count
        // balanced for other users of SDL audio.
        if (m_Ready)
            SDL_QuitSubSystem(SDL_INIT_AUDIO);
    }

    void ListDrivers(KitVector<KitDriver>* drivers) override
    {
        if (!m_Ready)
            return;
        // The argument 0 asks for playback devices, not capture. SDL may answer -1 when it cannot
        // list them; the loop is then skipped and the default entry below is added.
        const int count = SDL_GetNumAudioDevices(0);
        for (int i = 0; i < count; ++i)
        {
            const char* name = SDL_GetAudioDeviceName(i, 0);
            KitDriver driver;
            driver.name = name != nullptr ? name : kDefaultDeviceName;
            driver.guid = KitGuidOfName(driver.name.c_str());
            SDL_AudioSpec spec;
            SDL_zero(spec);
            if (SDL_GetAudioDeviceSpec(i, 0, &spec) == 0)
            {
                driver.speakerMode = SpeakerModeOfChannels(spec.channels);
                // A frequency of zero means SDL does not know it, so the driver keeps the rate it
                // was constructed with.
                if (spec.freq > 0)
                    driver.rate = spec.freq;
            }
            drivers->push_back(driver);
        }
        if (count <= 0)
        {
            KitDriver driver;
            driver.name = kDefaultDeviceName;
            driver.guid = KitGuidOfName(kDefaultDeviceName);
            drivers->push_back(driver);
        }
    }

    FMOD_RESULT Start(SystemImpl* system, int driver) override
    {
        if (!m_Ready)
            return FMOD_ERR_OUTPUT_INIT;
        m_System = system;
        const size_t blockFloats = static_cast<size_t>(system->m_BufferLength) * system->m_MixChannels;
        m_Block.assign(blockFloats, 0.0f);
        // An offset at the end marks the block as used up, so the first callback mixes before it
        // copies anything.
        m_Offset = blockFloats;

        KitVector<KitDriver> drivers;
        if (!KitTestingDrivers(&drivers))
            ListDrivers(&drivers);
        const char* device = nullptr;
        if (driver >= 0 && static_cast<size_t>(driver) < drivers.size() && drivers[driver].name != kDefaultDeviceName &&
            SDL_GetNumAudioDevices(0) > 0)
            device = drivers[driver].name.c_str();

        SDL_AudioSpec desired;
        SDL_zero(desired);
        desired.freq = system->m_SampleRate;
        desired.format = AUDIO_F32SYS;
        desired.channels = static_cast<Uint8>(system->m_MixChannels);
        // The field has 16 bits, and the cap keeps a long mix block within it. The device buffer
        // need not match the block, since Callback carries leftovers over.
        desired.samples = static_cast<Uint16>(std::min<unsigned int>(system->m_BufferLength, 8192));
        desired.callback = &SDLOutput::Callback;
        desired.userdata = this;
        SDL_AudioSpec obtained;
        // No changes allowed: SDL converts to the device's format, so the mix keeps its own.
        m_Device = SDL_OpenAudioDevice(device, 0, &desired, &obtained, 0);
        if (m_Device == 0)
        {
            WarningStringMsg("The SDL2 audio device could not be opened: %s", SDL_GetError());
            return FMOD_ERR_OUTPUT_INIT;
        }
        // SDL opens devices paused, so callbacks start here, after the system, block and offset
        // are in place.
        SDL_PauseAudioDevice(m_Device, 0);
        return FMOD_OK;
    }

    void Stop() override
    {
        if (m_Device == 0)
            return;
        // Returns once the callback thread is gone; never called with the mixer's lock held.
        SDL_CloseAudioDevice(m_Device);
        // Zero is never a valid opened device, so a second Stop, such as the destructor's, does
        // nothing.
        m_Device = 0;
    }

private:
    static void Callback(void* userdata, Uint8* stream, int length)
    {
        SDLOutput* self = static_cast<SDLOutput*>(userdata);
        float* out = reinterpret_cast<float*>(stream);
        size_t wanted = static_cast<size_t>(length) / sizeof(float);
        while (wanted > 0)
        {
            // With a block of 2048 floats, a first request for 3000 copies 2048, mixes again and
            // copies 952. The remaining 1096 wait at offset 952 for the next callback.
            if (self->m_Offset == self->m_Block.size())
            {
                self->m_System->MixBlock(self->m_Block.data());
                self->m_Offset = 0;
            }
            const size_t take = std::min(wanted, self->m_Block.size() - self->m_Offset);
            std::memcpy(out, self->m_Block.data() + self->m_Offset, take * sizeof(float));
            self->m_Offset += take;
            out += take;
            wanted -= take;
        }
    }

    bool m_Ready;
    SystemImpl* m_System = nullptr;
    SDL_AudioDeviceID m_Device = 0;
    KitSamples m_Block;
    size_t m_Offset = 0;
};

void DeleteOutput(KitOutput* output)
{
    KitDelete(output);
}
} // namespace

std::unique_ptr<KitOutput, void (*)(KitOutput*)> KitCreateSDLOutput()
{
    // KitNew reports failure with null, which is turned into an exception so that the caller never
    // gets an empty output from here.
    SDLOutput* made = KitNew<SDLOutput>();
    if (made == nullptr)
        throw std::bad_alloc();
    return std::unique_ptr<KitOutput, void (*)(KitOutput*)>(made, &DeleteOutput);
}
} // namespace FMOD
