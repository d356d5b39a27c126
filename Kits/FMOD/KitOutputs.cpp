#include "Kits/FMOD/KitInternal.h"

#include "Kits/FMOD/FMODPlatform.h"
#include "Runtime/Core/Log/LogAssert.h"
#include "Runtime/Core/Threads/Thread.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

namespace FMOD
{
std::unique_ptr<KitOutput, void (*)(KitOutput*)> KitCreateSDLOutput();

namespace
{
void DeleteOutput(KitOutput* output)
{
    KitDelete(output);
}

template <class T, class... Args> std::unique_ptr<KitOutput, void (*)(KitOutput*)> MakeOutput(Args... args)
{
    T* made = KitNew<T>(args...);
    if (made == nullptr)
        throw std::bad_alloc();
    return std::unique_ptr<KitOutput, void (*)(KitOutput*)>(made, &DeleteOutput);
}

// Mixes block after block at the pace of the mix rate, into nothing.
class NoSoundOutput final : public KitOutput
{
public:
    ~NoSoundOutput() override { Stop(); }

    void ListDrivers(KitVector<KitDriver>* drivers) override
    {
        KitDriver driver;
        driver.name = "No sound";
        driver.guid = KitGuidOfName("No sound");
        driver.speakerMode = FMOD_SPEAKERMODE_7POINT1;
        drivers->push_back(driver);
    }

    FMOD_RESULT Start(SystemImpl* system, int) override
    {
        m_System = system;
        m_Block.assign(static_cast<size_t>(system->m_BufferLength) * system->m_MixChannels, 0.0f);
        m_Quit = false;
        m_Thread = std::thread([this] { Run(); });
        return FMOD_OK;
    }

    void Stop() override
    {
        if (!m_Thread.joinable())
            return;
        {
            std::lock_guard<std::mutex> guard(m_Lock);
            m_Quit = true;
        }
        m_Wake.notify_all();
        m_Thread.join();
    }

    // Its drivers are names only: the mix goes on as it was.
    FMOD_RESULT SwitchDriver(SystemImpl*, int) override { return FMOD_OK; }

private:
    void Run()
    {
        Thread::SetCurrentThreadName("FMOD mixer");
        typedef std::chrono::steady_clock Clock;
        const std::chrono::duration<double> period(static_cast<double>(m_System->m_BufferLength) /
                                                   m_System->m_SampleRate);
        Clock::time_point next = Clock::now();
        std::unique_lock<std::mutex> lock(m_Lock);
        while (!m_Quit)
        {
            lock.unlock();
            m_System->MixBlock(m_Block.data());
            lock.lock();
            next += std::chrono::duration_cast<Clock::duration>(period);
            // A mixer that fell far behind (a stalled machine) starts afresh instead of racing.
            if (Clock::now() - next > period * m_System->m_NumBuffers)
                next = Clock::now();
            m_Wake.wait_until(lock, next, [this] { return m_Quit; });
        }
    }

    SystemImpl* m_System = nullptr;
    KitSamples m_Block;
    std::thread m_Thread;
    std::mutex m_Lock;
    std::condition_variable m_Wake;
    bool m_Quit = false;
};

void PutU32(unsigned char* at, uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        at[i] = static_cast<unsigned char>(value >> (8 * i));
}

void PutU16(unsigned char* at, uint16_t value)
{
    at[0] = static_cast<unsigned char>(value);
    at[1] = static_cast<unsigned char>(value >> 8);
}

// Writes 32-bit float WAVE. Its mixer thread mixes only while System::update waits for it: each
// update stands for the platform's step of time (one block when it gives none), or mixes up to
// the platform's clock where it gives one, so the same calls give the same file. Made to discard, it is the no-sound
// output that keeps to the platform's step instead of real time, writing nothing.
class WavWriterOutput final : public KitOutput
{
public:
    explicit WavWriterOutput(bool discard = false) : m_Discard(discard) {}
    ~WavWriterOutput() override { Stop(); }

    void ListDrivers(KitVector<KitDriver>* drivers) override
    {
        KitDriver driver;
        driver.name = m_Discard ? "No sound" : "WAV file";
        driver.guid = KitGuidOfName(driver.name.c_str());
        driver.speakerMode = FMOD_SPEAKERMODE_7POINT1;
        drivers->push_back(driver);
    }

    FMOD_RESULT Start(SystemImpl* system, int) override
    {
        const PlatformOutput platform = Platform_GetOutput();
        m_Path = platform.wavPath != nullptr && !m_Discard ? platform.wavPath : "";
        m_SecondsPerUpdate = platform.secondsPerUpdate;
        m_Clock = m_SecondsPerUpdate > 0.0 ? platform.clock : nullptr;
        m_ClockData = platform.clockData;
        m_ClockStart = m_Clock != nullptr ? m_Clock(m_ClockData) : 0.0;
        if (m_Path.empty() && !m_Discard)
        {
            WarningString("The WAV writer has no file to write: none was chosen for the audio output.");
            return FMOD_ERR_OUTPUT_INIT;
        }
        m_File = m_Discard ? nullptr : std::fopen(m_Path.c_str(), "wb");
        if (m_File == nullptr && !m_Discard)
        {
            WarningStringMsg("The WAV writer could not open \"%s\": %s.", m_Path.c_str(), std::strerror(errno));
            return FMOD_ERR_OUTPUT_INIT;
        }
        m_System = system;
        m_Channels = system->m_MixChannels;
        m_Block.assign(static_cast<size_t>(system->m_BufferLength) * m_Channels, 0.0f);
        m_DataBytes = 0;
        m_Updates = 0;
        m_BlocksMixed = 0;
        m_Owed = 0;
        m_Failed = false;
        m_Quit = false;
        WriteHeader();
        m_Thread = std::thread([this] { Run(); });
        return FMOD_OK;
    }

    void Stop() override
    {
        if (m_Thread.joinable())
        {
            {
                std::lock_guard<std::mutex> guard(m_Lock);
                m_Quit = true;
            }
            m_Wake.notify_all();
            m_Thread.join();
        }
        if (m_File != nullptr)
        {
            WriteHeader();
            std::fclose(m_File);
            m_File = nullptr;
        }
    }

    // The file goes on as it was: reopening it would lose what was written.
    FMOD_RESULT SwitchDriver(SystemImpl*, int) override { return FMOD_OK; }

    void Update() override
    {
        if (!m_Thread.joinable())
            return;
        ++m_Updates;
        uint64_t target = m_BlocksMixed + 1;
        if (m_SecondsPerUpdate > 0.0)
        {
            const double seconds = m_Clock != nullptr ? std::max(0.0, m_Clock(m_ClockData) - m_ClockStart)
                                                      : static_cast<double>(m_Updates) * m_SecondsPerUpdate;
            const double frames = std::floor(seconds * m_System->m_SampleRate + 1e-6);
            target = static_cast<uint64_t>(frames) / m_System->m_BufferLength;
        }
        if (target <= m_BlocksMixed)
            return;
        std::unique_lock<std::mutex> lock(m_Lock);
        m_Owed = target - m_BlocksMixed;
        m_Wake.notify_all();
        m_Done.wait(lock, [this] { return m_Owed == 0; });
        m_BlocksMixed = target;
        lock.unlock();
        WriteHeader();
    }

private:
    void Run()
    {
        Thread::SetCurrentThreadName("FMOD mixer");
        std::unique_lock<std::mutex> lock(m_Lock);
        for (;;)
        {
            m_Wake.wait(lock, [this] { return m_Quit || m_Owed > 0; });
            if (m_Quit)
                return;
            while (m_Owed > 0)
            {
                lock.unlock();
                m_System->MixBlock(m_Block.data());
                Write(m_Block.data(), m_Block.size() * sizeof(float));
                lock.lock();
                --m_Owed;
            }
            m_Done.notify_all();
        }
    }

    void Write(const void* data, size_t bytes)
    {
        if (m_Failed || m_File == nullptr)
            return;
        if (std::fwrite(data, 1, bytes, m_File) != bytes)
        {
            m_Failed = true;
            WarningStringMsg("The WAV writer could not write to \"%s\"; the rest of the mix is not written.",
                             m_Path.c_str());
            return;
        }
        m_DataBytes += bytes;
    }

    // The header with the sizes written so far, so the file is whole after every update. Float
    // samples are not PCM: the format chunk carries its extension size and a "fact" chunk the
    // frame count; more than two channels take the extensible format, which names the speakers
    // and the float sub-format. Its size depends only on the channel count, so a rewrite keeps
    // the samples where they are.
    void WriteHeader()
    {
        if (m_File == nullptr || m_Failed)
            return;
        const bool extensible = m_Channels > 2;
        const uint32_t formatBytes = extensible ? 40 : 18;
        const size_t headerSize = 12 + (8 + formatBytes) + (8 + 4) + 8;
        unsigned char header[kLargestHeaderSize] = {};
        const uint32_t rate = static_cast<uint32_t>(m_System->m_SampleRate);
        const uint16_t channels = static_cast<uint16_t>(m_Channels);
        const uint32_t frameBytes = static_cast<uint32_t>(channels) * 4;
        const uint64_t largest = 0xFFFFFFFFu - (headerSize - 8);
        const uint32_t data = static_cast<uint32_t>(std::min<uint64_t>(m_DataBytes, largest) / frameBytes * frameBytes);
        unsigned char* at = header;
        std::memcpy(at, "RIFF", 4);
        PutU32(at + 4, static_cast<uint32_t>(headerSize - 8) + data);
        std::memcpy(at + 8, "WAVE", 4);
        at += 12;
        std::memcpy(at, "fmt ", 4);
        PutU32(at + 4, formatBytes);
        PutU16(at + 8, extensible ? kFormatExtensible : kFormatIeeeFloat);
        PutU16(at + 10, channels);
        PutU32(at + 12, rate);
        PutU32(at + 16, rate * frameBytes);
        PutU16(at + 20, static_cast<uint16_t>(frameBytes));
        PutU16(at + 22, 32);
        PutU16(at + 24, static_cast<uint16_t>(formatBytes - 18));
        if (extensible)
        {
            PutU16(at + 26, 32);
            PutU32(at + 28, SpeakerMask(m_Channels));
            std::memcpy(at + 32, kFloatSubFormat, sizeof(kFloatSubFormat));
        }
        at += 8 + formatBytes;
        std::memcpy(at, "fact", 4);
        PutU32(at + 4, 4);
        PutU32(at + 8, data / frameBytes);
        at += 12;
        std::memcpy(at, "data", 4);
        PutU32(at + 4, data);
        std::fseek(m_File, 0, SEEK_SET);
        std::fwrite(header, 1, headerSize, m_File);
        std::fseek(m_File, 0, SEEK_END);
        std::fflush(m_File);
    }

    // The speakers of the mix's channels in their usual order (front left, right, centre, low
    // frequency, back left, right, side left, right); none named for other counts.
    static uint32_t SpeakerMask(int channels)
    {
        switch (channels)
        {
        case 4:
            return 0x33;
        case 5:
            return 0x37;
        case 6:
            return 0x3F;
        case 8:
            return 0x63F;
        default:
            return 0;
        }
    }

    static constexpr uint16_t kFormatIeeeFloat = 3;
    static constexpr uint16_t kFormatExtensible = 0xFFFE;
    static constexpr size_t kLargestHeaderSize = 12 + (8 + 40) + (8 + 4) + 8;
    static constexpr unsigned char kFloatSubFormat[16] = {0x03, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00,
                                                          0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};

    SystemImpl* m_System = nullptr;
    bool m_Discard;
    std::string m_Path;
    double m_SecondsPerUpdate = 0.0;
    double (*m_Clock)(void*) = nullptr;
    void* m_ClockData = nullptr;
    double m_ClockStart = 0.0;
    FILE* m_File = nullptr;
    int m_Channels = 2;
    KitSamples m_Block;
    uint64_t m_DataBytes = 0;
    uint64_t m_Updates = 0;
    uint64_t m_BlocksMixed = 0;
    bool m_Failed = false;
    std::thread m_Thread;
    std::mutex m_Lock;
    std::condition_variable m_Wake;
    std::condition_variable m_Done;
    uint64_t m_Owed = 0;
    bool m_Quit = false;
};
} // namespace

std::unique_ptr<KitOutput, void (*)(KitOutput*)> KitCreateOutput(FMOD_OUTPUTTYPE type)
{
    switch (type)
    {
    case FMOD_OUTPUTTYPE_NOSOUND:
        // With a step of time per update it mixes by updates, as the WAV writer does, so what plays
        // follows the caller's clock rather than the wall clock.
        if (Platform_GetOutput().secondsPerUpdate > 0.0)
            return MakeOutput<WavWriterOutput>(true);
        return MakeOutput<NoSoundOutput>();
    case FMOD_OUTPUTTYPE_WAVWRITER:
        return MakeOutput<WavWriterOutput>();
    case FMOD_OUTPUTTYPE_SDL:
        return KitCreateSDLOutput();
    default:
        return std::unique_ptr<KitOutput, void (*)(KitOutput*)>(nullptr, &DeleteOutput);
    }
}
} // namespace FMOD
