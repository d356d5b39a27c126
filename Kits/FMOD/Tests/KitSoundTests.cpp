/*
 * Plays small generated sounds through an FMOD system and compares the mix, sample for sample
 * where possible, with values computed from the same input. A test builds container or WAV bytes,
 * hands them to the fixture, which serves them through file hooks, and plays the resulting sound;
 * each update then appends one block to a WAV file. Written closes the system and returns that
 * file's samples, so it comes after the last update and the last channel call. Because block n
 * starts at frame n * 64, a test can tell from the output which update produced a value. The hooks
 * and callbacks are plain functions, so they reach the test's data through globals that have to be
 * set before use.
 */
#include "Kits/FMOD/Testing/VorbisReference.h"
#include "Kits/FMOD/Tests/KitTestSupport.h"
#include "Runtime/Core/Testing/ScopedTempDirectory.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <thread>

namespace SoundTests
{
namespace
{
using namespace FMOD;

const unsigned int kBlock = 64;
const int kRate = 48000;

// The values climb by `step` from -30000 and wrap before 30000, so they fit 16 bits. With step 97,
// sample 618 is 29946 and sample 619 wraps to -29957. Neighbouring samples differ, so output that
// is shifted by a frame shows up as a mismatch.
std::vector<int16_t> Ramp(size_t count, int step = 97)
{
    std::vector<int16_t> samples(count);
    for (size_t i = 0; i < count; ++i)
        samples[i] = static_cast<int16_t>(static_cast<int>((i * step) % 60000) - 30000);
    return samples;
}

// In these tests codec 0 stores PCM16, which plays back exactly, and codec 1 stores Vorbis, which
// is lossy and has to be compared with a decoder's output.
ClipEntry Entry(int channels, int codec, std::vector<int16_t> samples, int rate = kRate)
{
    ClipEntry entry;
    entry.channels = channels;
    entry.rate = rate;
    entry.codec = codec;
    entry.samples = std::move(samples);
    return entry;
}

std::vector<unsigned char> Container(std::vector<ClipEntry> entries)
{
    std::vector<unsigned char> bytes;
    EXPECT_EQ(FMOD_OK, ClipContainer_Write(entries.data(), static_cast<int>(entries.size()), &bytes));
    return bytes;
}

uint32_t Read32(const std::vector<unsigned char>& bytes, size_t at)
{
    // Little-endian. The top byte is widened to unsigned before the shift, because a byte of 0x80
    // or more shifted by 24 would not fit a signed int.
    return bytes[at] | (bytes[at + 1] << 8) | (bytes[at + 2] << 16) | (static_cast<uint32_t>(bytes[at + 3]) << 24);
}

// Files the memory hooks serve, by name, with the threads and reads they saw.
struct MemoryFiles
{
    // Open handles point at the vectors in this map. Adding another name leaves those vectors
    // where they are, so a sound can keep reading while further files are added.
    std::map<std::string, std::vector<unsigned char>> files;
    // The counters are atomic because the hooks can run on the loading thread while the test reads
    // them. `opens` and `reads` only grow, while `open` also falls on close and so counts the
    // handles still held.
    std::atomic<int> opens{0};
    std::atomic<int> reads{0};
    std::atomic<int> open{0};
};
// The hooks find their files here. SetUp points it at the fixture's files before the system
// exists, and TearDown clears it only after the system is released, since closing a file still
// uses it.
MemoryFiles* g_Files = nullptr;

struct MemoryHandle
{
    const std::vector<unsigned char>* bytes;
    size_t at;
};

FMOD_RESULT MemoryOpen(const char* name, int, unsigned int* size, void** handle, void**)
{
    // An unknown name returns before either counter moves, so a failed open needs no matching
    // close.
    auto found = g_Files->files.find(name);
    if (found == g_Files->files.end())
        return FMOD_ERR_FILE_NOTFOUND;
    ++g_Files->opens;
    ++g_Files->open;
    *size = static_cast<unsigned int>(found->second.size());
    *handle = new MemoryHandle{&found->second, 0};
    return FMOD_OK;
}

FMOD_RESULT MemoryClose(void* handle, void*)
{
    --g_Files->open;
    delete static_cast<MemoryHandle*>(handle);
    return FMOD_OK;
}

FMOD_RESULT MemoryRead(void* handle, void* buffer, unsigned int size, unsigned int* read, void*)
{
    ++g_Files->reads;
    MemoryHandle* file = static_cast<MemoryHandle*>(handle);
    const size_t left = file->bytes->size() - file->at;
    // A read past the end delivers what is left and reports end of file along with the count. With
    // 10 bytes left, asking for 16 copies 10, sets the count to 10 and returns EOF, while asking
    // for exactly 10 returns OK.
    const size_t count = std::min<size_t>(left, size);
    std::memcpy(buffer, file->bytes->data() + file->at, count);
    file->at += count;
    *read = static_cast<unsigned int>(count);
    return count < size ? FMOD_ERR_FILE_EOF : FMOD_OK;
}

FMOD_RESULT MemorySeek(void* handle, unsigned int position, void*)
{
    MemoryHandle* file = static_cast<MemoryHandle*>(handle);
    // Seeking exactly to the end is allowed; the next read of one or more bytes then yields none
    // and reports end of file.
    if (position > file->bytes->size())
        return FMOD_ERR_FILE_COULDNOTSEEK;
    file->at = position;
    return FMOD_OK;
}

// A system on the WAV writer (64-frame stereo blocks, one block per update) reading files from
// memory through the file hooks.
class FMODSounds : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The order matters: the output and its path are chosen before System_Create, and the
        // block size, format, file hooks and SetUpSystem all come before init. The software format
        // is float, so the file can hold the mix without rounding to integers.
        g_Files = &m_Files;
        ASSERT_TRUE(m_Folder.Create("fmod-sound"));
        m_Path = m_Folder.PathOf("mix.wav");
        PlatformOutput output;
        output.output = FMOD_OUTPUTTYPE_WAVWRITER;
        output.wavPath = m_Path.c_str();
        ASSERT_EQ(FMOD_OK, Platform_SetOutput(output));
        ASSERT_EQ(FMOD_OK, System_Create(&m_System));
        ASSERT_EQ(FMOD_OK, m_System->setDSPBufferSize(kBlock, 4));
        ASSERT_EQ(FMOD_OK,
                  m_System->setSoftwareFormat(kRate, FMOD_SOUND_FORMAT_PCMFLOAT, 0, 8, FMOD_DSP_RESAMPLER_LINEAR));
        ASSERT_EQ(FMOD_OK,
                  m_System->setFileSystem(&MemoryOpen, &MemoryClose, &MemoryRead, &MemorySeek, nullptr, nullptr, -1));
        SetUpSystem();
        ASSERT_EQ(FMOD_OK, m_System->init(64, FMOD_INIT_NORMAL, nullptr));
    }
    // Lets a derived fixture change settings that have to be in place before init.
    virtual void SetUpSystem() {}
    void TearDown() override
    {
        // A test that stopped at a failed assertion may have left loading held. The hold is set by
        // a free function, outside the fixture, so it is lifted here before the system is released
        // and the next test starts.
        Testing_HoldLoading(false);
        if (m_System != nullptr)
        {
            EXPECT_EQ(FMOD_OK, m_System->release());
        }
        // Checked after the release, when each file the system opened should have been closed
        // again.
        EXPECT_EQ(0, m_Files.open.load());
        g_Files = nullptr;
    }

    Sound* Open(const std::string& name, const std::vector<unsigned char>& bytes, FMOD_MODE mode = FMOD_LOOP_OFF)
    {
        // The bytes are stored in the fixture before the call because a non-blocking open reads
        // them later, after this method has returned.
        m_Files.files[name] = bytes;
        Sound* sound = nullptr;
        EXPECT_EQ(FMOD_OK, m_System->createSound(name.c_str(), mode, nullptr, &sound));
        return sound;
    }

    Sound* SubSound(Sound* container, int index = 0)
    {
        Sound* sub = nullptr;
        EXPECT_EQ(FMOD_OK, container->getSubSound(index, &sub));
        return sub;
    }

    // Pass paused = true when volume, delay, position or callbacks have to be in force from the
    // channel's first frame, then unpause it.
    Channel* Play(Sound* sound, bool paused = false)
    {
        Channel* channel = nullptr;
        EXPECT_EQ(FMOD_OK, m_System->playSound(FMOD_CHANNEL_FREE, sound, paused, &channel));
        return channel;
    }

    void Updates(int count)
    {
        // The assertion leaves only this helper, so a failed update is recorded but the calling
        // test carries on.
        for (int i = 0; i < count; ++i)
            ASSERT_EQ(FMOD_OK, m_System->update());
    }

    // Closes the system and reads what it wrote (stereo frames).
    std::vector<float> Written()
    {
        // Closing finishes the WAV file, so it has to come before the read. The system object
        // itself stays, for TearDown to release.
        EXPECT_EQ(FMOD_OK, m_System->close());
        KitTest::WavFile wav = KitTest::ReadWav(m_Path);
        EXPECT_TRUE(wav.valid) << wav.problems;
        return wav.samples;
    }

    KitTest::ScopedKitState m_Kit;
    MemoryFiles m_Files;
    ScopedTempDirectory m_Folder;
    std::string m_Path;
    System* m_System = nullptr;
};

TEST_F(FMODSounds, ContainerPcm16PlaysExactlyThroughTheFileHooksAndEnds)
{
    // 150 frames fill two blocks and 22 frames of the third, so the four updates below cover the
    // end of the sound and the silence after it.
    const std::vector<int16_t> samples = Ramp(150);
    Sound* container = Open("clip", Container({Entry(1, 0, samples)}));
    ASSERT_NE(nullptr, container);
    int subsounds = 0;
    ASSERT_EQ(FMOD_OK, container->getNumSubSounds(&subsounds));
    EXPECT_EQ(1, subsounds);
    Sound* sound = SubSound(container);
    unsigned int length = 0;
    ASSERT_EQ(FMOD_OK, sound->getLength(&length, FMOD_TIMEUNIT_PCM));
    EXPECT_EQ(150u, length);
    EXPECT_GT(m_Files.reads.load(), 0);

    Channel* channel = Play(sound);
    Updates(4);
    bool playing = true;
    EXPECT_EQ(FMOD_ERR_INVALID_HANDLE, channel->isPlaying(&playing)) << "the channel ended after its last frame";
    const std::vector<float> out = Written();
    ASSERT_EQ(4 * kBlock * 2, out.size());
    for (size_t f = 0; f < 4 * kBlock; ++f)
    {
        // Dividing by 32768 is exact for 16-bit values in a float, which allows a comparison
        // without tolerance. The mono sound reaches both sides at full level.
        const float expected = f < samples.size() ? samples[f] / 32768.0f : 0.0f;
        ASSERT_EQ(expected, out[f * 2]) << f;
        ASSERT_EQ(expected, out[f * 2 + 1]) << f;
    }
}

TEST_F(FMODSounds, ContainerVorbisPlaysAsLibvorbisfileDecodesIt)
{
    std::vector<int16_t> samples(2 * 1000);
    for (size_t f = 0; f < 1000; ++f)
    {
        // The two channels carry different tones, so swapped or merged channels would not match
        // the reference.
        samples[f * 2] = static_cast<int16_t>(12000 * std::sin(f * 0.05));
        samples[f * 2 + 1] = static_cast<int16_t>(9000 * std::sin(f * 0.013));
    }
    const std::vector<unsigned char> bytes = Container({Entry(2, 1, samples)});
    std::vector<unsigned char> again;
    ClipEntry entry = Entry(2, 1, samples);
    ASSERT_EQ(FMOD_OK, ClipContainer_Write(&entry, 1, &again));
    EXPECT_EQ(bytes, again) << "the writer gives the same bytes for the same samples";
    int channels = 0;
    // Vorbis does not give back its input, so the expected samples come from decoding the payload
    // in the very same bytes.
    const std::vector<float> reference = FMODTesting::DecodeFirstVorbisPayload(bytes, &channels);
    ASSERT_EQ(2, channels);
    ASSERT_EQ(2000u, reference.size());

    Play(SubSound(Open("music", bytes)));
    // 17 blocks are 1088 frames for a 1000-frame sound, so the last 88 frames check that nothing
    // follows its end.
    Updates(17);
    const std::vector<float> out = Written();
    ASSERT_EQ(17 * kBlock * 2, out.size());
    for (size_t i = 0; i < out.size(); ++i)
        ASSERT_EQ(i < reference.size() ? reference[i] : 0.0f, out[i]) << i;
}

TEST_F(FMODSounds, LoopPointsLoopTheChannelAndAreCheckedWhereTheKitTakesThem)
{
    // The ten values run from -30000 to -3000 in steps of 3000. They are distinct and none is
    // zero, so each output sample names the frame it came from and silence cannot be mistaken for
    // one.
    const std::vector<int16_t> samples = Ramp(10, 3000);
    Sound* sound = SubSound(Open("loop", Container({Entry(1, 0, samples)}), FMOD_LOOP_NORMAL));
    // Refused here are a start after the end and a unit of raw bytes; an end that is merely too
    // large is shortened instead.
    EXPECT_EQ(FMOD_ERR_INVALID_PARAM, sound->setLoopPoints(6, FMOD_TIMEUNIT_PCM, 5, FMOD_TIMEUNIT_PCM));
    EXPECT_EQ(FMOD_ERR_INVALID_PARAM, sound->setLoopPoints(2, FMOD_TIMEUNIT_RAWBYTES, 5, FMOD_TIMEUNIT_PCM));
    ASSERT_EQ(FMOD_OK, sound->setLoopPoints(2, FMOD_TIMEUNIT_PCM, 500, FMOD_TIMEUNIT_PCM));
    unsigned int start = 0;
    unsigned int end = 0;
    ASSERT_EQ(FMOD_OK, sound->getLoopPoints(&start, FMOD_TIMEUNIT_PCM, &end, FMOD_TIMEUNIT_PCM));
    EXPECT_EQ(2u, start);
    EXPECT_EQ(9u, end) << "an end past the sound is its last frame";
    ASSERT_EQ(FMOD_OK, sound->setLoopPoints(2, FMOD_TIMEUNIT_PCM, 5, FMOD_TIMEUNIT_PCM));

    Channel* looping = Play(sound);
    Updates(1);
    // The mode changes between two blocks, so the first block loops throughout and the second does
    // not loop at all.
    ASSERT_EQ(FMOD_OK, looping->setMode(FMOD_LOOP_OFF));
    Updates(1);
    const std::vector<float> out = Written();
    for (size_t f = 0; f < kBlock; ++f)
    {
        // The end point belongs to the loop, so 2 to 5 is four frames long. Output frames 0 to 5
        // play straight through, frame 6 goes back to source frame 2, frame 9 plays 5 and frame 10
        // plays 2 again.
        const size_t frame = f < 6 ? f : 2 + (f - 6) % 4;
        ASSERT_EQ(samples[frame] / 32768.0f, out[f * 2]) << f;
    }
    // Without its loop the channel plays on to the end of the sound and stops.
    const size_t resumeFrame = 2 + (kBlock - 6) % 4;
    // The first block leaves off after source frame 3, since (64 - 6) % 4 is 2 and the next frame
    // is 4. Frames 4 to 9 therefore sound for six output frames, and the rest of the block is
    // silent.
    for (size_t f = 0; f < kBlock; ++f)
    {
        const size_t frame = resumeFrame + f;
        ASSERT_EQ(frame < samples.size() ? samples[frame] / 32768.0f : 0.0f, out[(kBlock + f) * 2]) << f;
    }
}

TEST_F(FMODSounds, StartDelayStartsOnItsExactTickAndFrequencyResamples)
{
    const std::vector<int16_t> samples = Ramp(400);
    Sound* sound = SubSound(Open("tick", Container({Entry(1, 0, samples)})));
    Channel* channel = Play(sound, true);
    // The clock is passed as a high and a low word. Tick 100 lies 36 frames into the second block,
    // so a start rounded to a block boundary would fail.
    ASSERT_EQ(FMOD_OK, channel->setDelay(FMOD_DELAYTYPE_DSPCLOCK_START, 0, 100));
    ASSERT_EQ(FMOD_OK, channel->setFrequency(2.0f * kRate));
    ASSERT_EQ(FMOD_OK, channel->setPaused(false));
    Updates(4);
    const std::vector<float> out = Written();
    for (size_t f = 0; f < 4 * kBlock; ++f)
    {
        // At twice the rate each output frame moves two source frames: output 100 plays source 0
        // and output 101 plays source 2. The positions are whole, so linear interpolation returns
        // stored samples exactly. Below 100 the unsigned subtraction wraps, which is why the
        // expression after it tests f < 100 first.
        const size_t source = (f - 100) * 2;
        const float expected = f < 100 || source >= samples.size() ? 0.0f : samples[source] / 32768.0f;
        ASSERT_EQ(expected, out[f * 2]) << f;
    }
}

TEST_F(FMODSounds, SubSoundsOfAResourceInsideALargerFile)
{
    const std::vector<int16_t> first = Ramp(20, 11);
    const std::vector<int16_t> second = Ramp(30, 1234);
    // Seven foreign bytes precede the container and five follow it, so the open works only if
    // offsets inside the container are counted from the start of the range.
    std::vector<unsigned char> file(7, 0xEE);
    const std::vector<unsigned char> container = Container({Entry(1, 0, first), Entry(1, 0, second)});
    file.insert(file.end(), container.begin(), container.end());
    file.insert(file.end(), 5, 0xEE);
    m_Files.files["bundle"] = file;

    FMOD_CREATESOUNDEXINFO info;
    std::memset(&info, 0, sizeof(info));
    info.cbsize = sizeof(info);
    int owner = 0;
    info.userdata = &owner;
    // The range has to fit 32 bits in its length, in its offset and in their sum. The third call
    // has two values that each fit, but 0xFFFFFFF0 + 0x20 passes 2^32.
    EXPECT_EQ(FMOD_ERR_INVALID_PARAM, FMOD_CreateSoundExInfo_SetRange(&info, 7, uint64_t(1) << 32));
    EXPECT_EQ(FMOD_ERR_INVALID_PARAM, FMOD_CreateSoundExInfo_SetRange(&info, uint64_t(1) << 32, 10));
    EXPECT_EQ(FMOD_ERR_INVALID_PARAM, FMOD_CreateSoundExInfo_SetRange(&info, 0xFFFFFFF0u, 0x20));
    EXPECT_EQ(0u, info.length) << "a refused range leaves the record as it was";
    ASSERT_EQ(FMOD_OK, FMOD_CreateSoundExInfo_SetRange(&info, 7, container.size()));
    Sound* sound = nullptr;
    ASSERT_EQ(FMOD_OK, m_System->createSound("bundle", FMOD_LOOP_OFF, &info, &sound));
    void* userdata = nullptr;
    ASSERT_EQ(FMOD_OK, sound->getUserData(&userdata));
    EXPECT_EQ(&owner, userdata);
    int count = 0;
    ASSERT_EQ(FMOD_OK, sound->getNumSubSounds(&count));
    ASSERT_EQ(2, count);
    Sound* none = nullptr;
    // With two subsounds the valid indexes are 0 and 1, so 2 is the first one refused.
    EXPECT_EQ(FMOD_ERR_INVALID_PARAM, sound->getSubSound(2, &none));
    Channel* channel = nullptr;
    // A container with subsounds is not playable itself; one of its subsounds has to be chosen.
    EXPECT_EQ(FMOD_ERR_SUBSOUNDS, m_System->playSound(FMOD_CHANNEL_FREE, sound, false, &channel));

    // The second subsound is played because it also depends on the payload offset of its own
    // entry. Its 30 frames fit into the single block mixed before the release.
    Play(SubSound(sound, 1));
    Updates(1);
    EXPECT_EQ(FMOD_OK, sound->release());
    const std::vector<float> out = Written();
    for (size_t f = 0; f < second.size(); ++f)
        ASSERT_EQ(second[f] / 32768.0f, out[f * 2]) << f;
}

// Builds a minimal WAV file: a 16-byte format chunk followed by the data chunk. Tag 1 means
// integer PCM and tag 3 means float.
std::vector<unsigned char> WavBytes(int tag, int channels, int bits, const std::vector<unsigned char>& data)
{
    std::vector<unsigned char> bytes;
    // Appends the low `size` bytes of the value, lowest first, as RIFF stores its numbers.
    auto put = [&bytes](uint32_t value, int size)
    {
        for (int i = 0; i < size; ++i)
            bytes.push_back(static_cast<unsigned char>(value >> (8 * i)));
    };
    bytes.insert(bytes.end(), {'R', 'I', 'F', 'F'});
    // The RIFF size leaves out its own first 8 bytes: 4 for WAVE, 24 for the format chunk and 8
    // for the data header make 36, plus the data.
    put(36 + static_cast<uint32_t>(data.size()), 4);
    bytes.insert(bytes.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
    put(16, 4);
    put(tag, 2);
    put(channels, 2);
    put(kRate, 4);
    put(kRate * channels * bits / 8, 4);
    put(channels * bits / 8, 2);
    put(bits, 2);
    bytes.insert(bytes.end(), {'d', 'a', 't', 'a'});
    put(static_cast<uint32_t>(data.size()), 4);
    bytes.insert(bytes.end(), data.begin(), data.end());
    return bytes;
}

TEST_F(FMODSounds, WavFilesOfEachSampleFormatPlayTheirSamples)
{
    float half = 0.5f;
    unsigned char floatBytes[4];
    std::memcpy(floatBytes, &half, 4);
    struct WavCase
    {
        const char* name;
        int tag;
        int bits;
        std::vector<unsigned char> data; // one mono frame, then the same again
        float expected;
    };
    // The bytes are little-endian and scaled by the format's full range. 8-bit samples are
    // unsigned around 128, so 192 gives 64 / 128 = 0.5. The 16-bit value 0xC000 is -16384, which
    // gives -0.5, and the 24-bit value 0x400000 is half of 0x800000.
    const WavCase cases[] = {
        {"8-bit", 1, 8, {192, 192}, 0.5f},
        {"16-bit", 1, 16, {0x00, 0xC0, 0x00, 0xC0}, -0.5f},
        {"24-bit", 1, 24, {0x00, 0x00, 0x40, 0x00, 0x00, 0x40}, 0.5f},
        {"32-bit", 1, 32, {0x00, 0x00, 0x00, 0xC0, 0x00, 0x00, 0x00, 0xC0}, -0.5f},
        {"float",
         3,
         32,
         {floatBytes[0], floatBytes[1], floatBytes[2], floatBytes[3], floatBytes[0], floatBytes[1], floatBytes[2],
          floatBytes[3]},
         0.5f},
    };
    for (size_t i = 0; i < sizeof(cases) / sizeof(cases[0]); ++i)
    {
        Sound* sound = Open(cases[i].name, WavBytes(cases[i].tag, 1, cases[i].bits, cases[i].data));
        ASSERT_NE(nullptr, sound) << cases[i].name;
        Channel* channel = Play(sound, true);
        // The cases share one block. Each starts four ticks after the one before and sounds for
        // two frames, so case i owns frames i * 4 to i * 4 + 3, and the third of them has to be
        // silent.
        ASSERT_EQ(FMOD_OK, channel->setDelay(FMOD_DELAYTYPE_DSPCLOCK_START, 0, static_cast<unsigned int>(i * 4)));
        ASSERT_EQ(FMOD_OK, channel->setPaused(false));
    }
    Updates(1);
    const std::vector<float> out = Written();
    for (size_t i = 0; i < sizeof(cases) / sizeof(cases[0]); ++i)
    {
        EXPECT_EQ(cases[i].expected, out[i * 4 * 2]) << cases[i].name;
        EXPECT_EQ(cases[i].expected, out[(i * 4 + 1) * 2]) << cases[i].name;
        EXPECT_EQ(0.0f, out[(i * 4 + 2) * 2]) << cases[i].name;
    }
}

TEST_F(FMODSounds, BadDataIsRefusedWithItsResult)
{
    // The cases below damage copies of these two containers, one field at a time. As the offsets
    // used there show, the version is at byte 4, the entry count at 8, and the first entry holds
    // channels at 12, rate at 16, frames at 20, codec at 24 and payload offset at 28.
    std::vector<unsigned char> good = Container({Entry(1, 0, Ramp(8))});
    std::vector<unsigned char> vorbis = Container({Entry(1, 1, Ramp(2000))});
    auto changed = [](std::vector<unsigned char> bytes, size_t at, uint32_t value)
    {
        // Every field lies inside the header; saying so also keeps the optimiser from
        // warning about a write it cannot prove lands in the copy.
        if (at + 4 > bytes.size())
            return bytes;
        for (int i = 0; i < 4; ++i)
            bytes[at + i] = static_cast<unsigned char>(value >> (8 * i));
        return bytes;
    };
    // A file starting with a tracker module's signature, padded with zeros. Like empty data it is
    // expected to give FMOD_ERR_FORMAT, while a container or WAV file that is recognised but
    // broken gives FMOD_ERR_FILE_BAD.
    std::vector<unsigned char> tracker(2000, 0);
    std::memcpy(tracker.data(), "Extended Module: ", 17);
    std::vector<unsigned char> vorbisGarbage = vorbis;
    // Only the payload is altered, from the offset stored in the header onwards. The header stays
    // valid, so the refusal has to come from looking at the Vorbis data.
    for (size_t i = Read32(vorbis, 28); i < vorbis.size(); i += 7)
        vorbisGarbage[i] ^= 0x5A;
    std::vector<unsigned char> cutWav = WavBytes(1, 1, 16, {1, 2, 3, 4});
    // The header still announces four data bytes, but only one is left.
    cutWav.resize(cutWav.size() - 3);
    struct BadCase
    {
        const char* name;
        std::vector<unsigned char> bytes;
        FMOD_RESULT result;
    };
    const BadCase cases[] = {
        {"empty", {}, FMOD_ERR_FORMAT},
        {"tracker module", tracker, FMOD_ERR_FORMAT},
        {"header cut short", std::vector<unsigned char>(good.begin(), good.begin() + 10), FMOD_ERR_FILE_BAD},
        {"entries cut short", std::vector<unsigned char>(good.begin(), good.begin() + 30), FMOD_ERR_FILE_BAD},
        {"payload cut short", std::vector<unsigned char>(good.begin(), good.end() - 1), FMOD_ERR_FILE_BAD},
        {"unknown version", changed(good, 4, 2), FMOD_ERR_FILE_BAD},
        {"no entries", changed(good, 8, 0), FMOD_ERR_FILE_BAD},
        {"too many entries", changed(good, 8, 0x7FFFFFFF), FMOD_ERR_FILE_BAD},
        {"nine channels", changed(good, 12, 9), FMOD_ERR_FILE_BAD},
        {"rate too low", changed(good, 16, 100), FMOD_ERR_FILE_BAD},
        {"frames beyond the payload", changed(good, 20, 9), FMOD_ERR_FILE_BAD},
        {"unknown codec", changed(good, 24, 2), FMOD_ERR_FILE_BAD},
        {"payload offset past the end", changed(good, 28, 0xFFFFFFF0u), FMOD_ERR_FILE_BAD},
        {"Vorbis frames no payload can hold", changed(vorbis, 20, 0xFFFFFFFFu), FMOD_ERR_FILE_BAD},
        {"Vorbis payload that is not Vorbis", vorbisGarbage, FMOD_ERR_FILE_BAD},
        {"Vorbis with another channel count", changed(vorbis, 12, 2), FMOD_ERR_FILE_BAD},
        {"Vorbis claiming more frames than it has", changed(vorbis, 20, 4000), FMOD_ERR_FILE_BAD},
        {"WAV cut short", cutWav, FMOD_ERR_FILE_BAD},
        {"WAV of 12-bit samples", WavBytes(1, 1, 12, {1, 2, 3, 4}), FMOD_ERR_FILE_BAD},
    };
    for (const BadCase& bad : cases)
    {
        m_Files.files[bad.name] = bad.bytes;
        // The pointer starts out non-null and is not dereferenced. This makes the null check below
        // prove that a failed createSound clears its result.
        Sound* sound = reinterpret_cast<Sound*>(this);
        EXPECT_EQ(bad.result, m_System->createSound(bad.name, FMOD_DEFAULT, nullptr, &sound)) << bad.name;
        EXPECT_EQ(nullptr, sound) << bad.name;
    }
    Sound* sound = nullptr;
    EXPECT_EQ(FMOD_ERR_FILE_NOTFOUND, m_System->createSound("missing", FMOD_DEFAULT, nullptr, &sound));
    FMOD_CREATESOUNDEXINFO info;
    std::memset(&info, 0, sizeof(info));
    // The name exists and its data would give FMOD_ERR_FORMAT, so the different result shows that
    // the record's size is checked first.
    info.cbsize = 100;
    EXPECT_EQ(FMOD_ERR_INVALID_PARAM, m_System->createSound("empty", FMOD_DEFAULT, &info, &sound));
    EXPECT_EQ(FMOD_OK, m_System->update()) << "the system goes on";
}

TEST_F(FMODSounds, NonBlockingOpensProgressOnTheLoadingThreadAndFinishByTheNextUpdate)
{
    // Loading is held before the opens, so the states checked next do not depend on how fast the
    // loading thread runs.
    Testing_HoldLoading(true);
    std::vector<unsigned char> corrupt = Container({Entry(1, 0, Ramp(8))});
    corrupt.pop_back();
    Sound* good = Open("good", Container({Entry(1, 0, Ramp(64))}), FMOD_NONBLOCKING);
    Sound* bad = Open("bad", corrupt, FMOD_NONBLOCKING);
    ASSERT_NE(nullptr, good);
    // A non-blocking open returns a sound even for a corrupt file. The failure appears later,
    // through getOpenState, and the sound still has to be released.
    ASSERT_NE(nullptr, bad);
    FMOD_OPENSTATE state = FMOD_OPENSTATE_READY;
    ASSERT_EQ(FMOD_OK, good->getOpenState(&state, nullptr, nullptr));
    EXPECT_EQ(FMOD_OPENSTATE_LOADING, state);
    int count = 0;
    // Until the open finishes, calls that need the file's contents answer FMOD_ERR_NOTREADY
    // instead of waiting.
    EXPECT_EQ(FMOD_ERR_NOTREADY, good->getNumSubSounds(&count));
    Sound* sub = nullptr;
    EXPECT_EQ(FMOD_ERR_NOTREADY, good->getSubSound(0, &sub));
    Channel* channel = nullptr;
    EXPECT_EQ(FMOD_ERR_NOTREADY, m_System->playSound(FMOD_CHANNEL_FREE, good, false, &channel));
    EXPECT_EQ(0, m_Files.opens.load()) << "nothing is read while loading is held";

    Testing_HoldLoading(false);
    Updates(1);
    // Starts as an error that neither sound is expected to report, so the OK below has to come
    // from the call.
    FMOD_RESULT result = FMOD_ERR_INTERNAL;
    ASSERT_EQ(FMOD_OK, good->getOpenState(&state, nullptr, nullptr, &result));
    EXPECT_EQ(FMOD_OPENSTATE_READY, state);
    EXPECT_EQ(FMOD_OK, result);
    ASSERT_EQ(FMOD_OK, bad->getOpenState(&state, nullptr, nullptr, &result));
    EXPECT_EQ(FMOD_OPENSTATE_ERROR, state);
    EXPECT_EQ(FMOD_ERR_FILE_BAD, result);
    EXPECT_EQ(FMOD_OK, bad->release());
    Play(SubSound(good));
    Updates(1);
    const std::vector<float> out = Written();
    EXPECT_EQ(0.0f, out[0]) << "the first update only finished the opens";
    // The 64-frame ramp fills the second block exactly: its first sample is at output frame 64 and
    // its last at frame 127.
    EXPECT_EQ(Ramp(64)[0] / 32768.0f, out[kBlock * 2]);
    EXPECT_EQ(Ramp(64)[63] / 32768.0f, out[(2 * kBlock - 1) * 2]);
}

TEST_F(FMODSounds, StreamPositionsAnswerNotReadyUntilDecoded)
{
    // The open is a blocking one and completes despite the hold. What the hold stops is the
    // decoding of the rest of the stream.
    Testing_HoldLoading(true);
    const std::vector<int16_t> samples = Ramp(3 * kRate);
    Sound* stream = SubSound(Open("stream", Container({Entry(1, 0, samples)}), FMOD_CREATESTREAM));
    unsigned int buffered = 0;
    FMOD_OPENSTATE state = FMOD_OPENSTATE_ERROR;
    ASSERT_EQ(FMOD_OK, stream->getOpenState(&state, &buffered, nullptr));
    EXPECT_EQ(FMOD_OPENSTATE_READY, state);
    // One second of three, as a whole percentage.
    EXPECT_EQ(33u, buffered) << "the first second is decoded at the open";
    Channel* channel = Play(stream, true);
    // Frame 96000 exists but is not decoded yet, so the caller may try again later. Frame 144000
    // equals the length and is past the last frame, so waiting would not help. 500 ms is frame
    // 24000, inside the decoded first second, and works at once.
    EXPECT_EQ(FMOD_ERR_NOTREADY, channel->setPosition(2 * kRate, FMOD_TIMEUNIT_PCM));
    EXPECT_EQ(FMOD_ERR_INVALID_POSITION, channel->setPosition(3 * kRate, FMOD_TIMEUNIT_PCM));
    ASSERT_EQ(FMOD_OK, channel->setPosition(500, FMOD_TIMEUNIT_MS));
    unsigned int position = 0;
    ASSERT_EQ(FMOD_OK, channel->getPosition(&position, FMOD_TIMEUNIT_PCM));
    EXPECT_EQ(24000u, position);

    Testing_HoldLoading(false);
    // The channel is still paused, so this update adds a silent block; the samples checked below
    // therefore start at output frame 64.
    Updates(1);
    ASSERT_EQ(FMOD_OK, channel->setPosition(2 * kRate, FMOD_TIMEUNIT_PCM));
    ASSERT_EQ(FMOD_OK, channel->setPaused(false));
    Updates(1);
    const std::vector<float> out = Written();
    EXPECT_EQ(samples[2 * kRate] / 32768.0f, out[kBlock * 2]);
    EXPECT_EQ(samples[2 * kRate + 10] / 32768.0f, out[(kBlock + 10) * 2]);
}

// A constant mono sound (0.5) so each output frame shows the channel's left and right gains.
class FMODPlacement : public FMODSounds
{
protected:
    Sound* Constant(FMOD_MODE mode)
    {
        // 16384 / 32768 is 0.5. Four blocks are enough because the tests that play it without a
        // loop use at most three.
        return SubSound(Open("dc", Container({Entry(1, 0, std::vector<int16_t>(4 * kBlock, 16384))}), mode));
    }
};

TEST_F(FMODPlacement, AttenuationAndPanFollowTheListenerInATableOfCases)
{
    struct PlaceCase
    {
        const char* name;
        FMOD_MODE mode;
        FMOD_VECTOR listener;
        FMOD_VECTOR forward;
        FMOD_VECTOR position;
        std::function<void(Channel*)> setup;
        float left;
        float right;
    };
    const FMOD_VECTOR origin{0, 0, 0};
    const FMOD_VECTOR ahead{0, 0, 1};
    const auto nothing = [](Channel*) {};
    // Expected values are the gain times 0.5. The default rolloff is min / (min + scale *
    // (distance - min)): distance 4 gives 1/4 and so 0.125, and scale 0.5 at distance 5 gives 1/3
    // and so 1/6. Linear rolloff from 2 to 10 gives (10 - 6) / 8 at distance 6, hence 0.25.
    // Distances beyond the maximum count as the maximum, so a maximum of 2 gives 1/2.
    const PlaceCase cases[] = {
        {"in front within the minimum distance", FMOD_3D, origin, ahead, {0, 0, 1}, nothing, 0.5f, 0.5f},
        {"to the right", FMOD_3D, origin, ahead, {1, 0, 0}, nothing, 0.0f, 0.5f},
        {"to the left", FMOD_3D, origin, ahead, {-1, 0, 0}, nothing, 0.5f, 0.0f},
        {"four times the minimum distance", FMOD_3D, origin, ahead, {0, 0, 4}, nothing, 0.125f, 0.125f},
        {"rolloff scale 0.5 at distance 5",
         FMOD_3D,
         origin,
         ahead,
         {0, 0, 5},
         [](Channel*) {},
         1.0f / 6.0f,
         1.0f / 6.0f},
        {"linear rolloff halfway",
         FMOD_3D | FMOD_3D_LINEARROLLOFF,
         origin,
         ahead,
         {0, 0, 6},
         [](Channel* c) { ASSERT_EQ(FMOD_OK, c->set3DMinMaxDistance(2, 10)); },
         0.25f,
         0.25f},
        {"beyond the maximum distance stays at the maximum's",
         FMOD_3D,
         origin,
         ahead,
         {0, 0, 100},
         [](Channel* c) { ASSERT_EQ(FMOD_OK, c->set3DMinMaxDistance(1, 2)); },
         0.25f,
         0.25f},
        {"listener turned to face +x puts +x in front", FMOD_3D, origin, {1, 0, 0}, {1, 0, 0}, nothing, 0.5f, 0.5f},
        {"a moved listener", FMOD_3D, {5, 0, 0}, ahead, {4, 0, 0}, nothing, 0.5f, 0.0f},
        {"head-relative ignores the listener",
         FMOD_3D | FMOD_3D_HEADRELATIVE,
         {50, 0, 0},
         ahead,
         {1, 0, 0},
         nothing,
         0.0f,
         0.5f},
        {"pan level 0 is plain 2D",
         FMOD_3D,
         origin,
         ahead,
         {8, 0, 0},
         [](Channel* c) { ASSERT_EQ(FMOD_OK, c->set3DPanLevel(0.0f)); },
         0.5f,
         0.5f},
        {"spread narrows the pan",
         FMOD_3D,
         origin,
         ahead,
         {1, 0, 0},
         [](Channel* c) { ASSERT_EQ(FMOD_OK, c->set3DSpread(180.0f)); },
         0.25f,
         0.5f},
        {"outside the cone",
         FMOD_3D,
         origin,
         ahead,
         {0, 0, 1},
         [](Channel* c)
         {
             // The channel sits in front of the listener and faces away, so the listener is
             // directly behind it, outside the outer angle. The outside volume applies in full:
             // 0.5 * 0.2 = 0.1.
             ASSERT_EQ(FMOD_OK, c->set3DConeSettings(90, 180, 0.2f));
             FMOD_VECTOR away{0, 0, 1};
             ASSERT_EQ(FMOD_OK, c->set3DConeOrientation(&away));
         },
         0.1f,
         0.1f},
        {"2D pan on a 2D channel",
         FMOD_2D,
         origin,
         ahead,
         {0, 0, 0},
         [](Channel* c) { ASSERT_EQ(FMOD_OK, c->setPan(0.5f)); },
         0.25f,
         0.5f},
    };
    ASSERT_EQ(FMOD_OK, m_System->set3DSettings(1.0f, 1.0f, 1.0f));
    const FMOD_VECTOR up{0, 1, 0};
    std::vector<std::pair<float, float>> heard;
    for (const PlaceCase& place : cases)
    {
        // The rolloff scale belongs to the system, not to the channel, so a case's setup function
        // cannot set it. It is picked by the first 13 characters of the case's name, so renaming
        // that case changes what it tests.
        const float rolloff = std::strncmp(place.name, "rolloff scale", 13) == 0 ? 0.5f : 1.0f;
        ASSERT_EQ(FMOD_OK, m_System->set3DSettings(1.0f, 1.0f, rolloff));
        ASSERT_EQ(FMOD_OK, m_System->set3DListenerAttributes(0, &place.listener, nullptr, &place.forward, &up));
        // Paused until the position and the case's own settings are in place, so the block's first
        // frame already has the final gains.
        Channel* channel = Play(Constant(place.mode), true);
        if ((place.mode & FMOD_3D) != 0)
        {
            ASSERT_EQ(FMOD_OK, channel->set3DAttributes(&place.position, nullptr));
        }
        place.setup(channel);
        ASSERT_EQ(FMOD_OK, channel->setPaused(false));
        Updates(1);
        // Each case mixes one block and stops, so the next block holds the next case alone.
        ASSERT_EQ(FMOD_OK, channel->stop());
    }
    const std::vector<float> out = Written();
    for (size_t i = 0; i < sizeof(cases) / sizeof(cases[0]); ++i)
    {
        // Case i starts at frame i * 64, and its first left and right samples are compared. The
        // tolerance covers gains such as 1/6 that floats only approximate.
        EXPECT_NEAR(cases[i].left, out[i * kBlock * 2], 1e-5f) << cases[i].name;
        EXPECT_NEAR(cases[i].right, out[i * kBlock * 2 + 1], 1e-5f) << cases[i].name;
    }
}

TEST_F(FMODPlacement, ThreeDCallsNeedA3DChannelAndCheckTheirValues)
{
    Channel* flat = Play(Constant(FMOD_2D), true);
    FMOD_VECTOR place{1, 2, 3};
    EXPECT_EQ(FMOD_ERR_NEEDS3D, flat->set3DAttributes(&place, nullptr));
    EXPECT_EQ(FMOD_ERR_NEEDS3D, flat->set3DPanLevel(0.5f));
    Channel* placed = Play(Constant(FMOD_3D), true);
    // Refused are a minimum above the maximum, a negative distance, a pan level above 1, a spread
    // above 360 and an inner cone angle wider than the outer one.
    EXPECT_EQ(FMOD_ERR_INVALID_PARAM, placed->set3DMinMaxDistance(5, 1));
    EXPECT_EQ(FMOD_ERR_INVALID_PARAM, placed->set3DMinMaxDistance(-1, 1));
    EXPECT_EQ(FMOD_ERR_INVALID_PARAM, placed->set3DPanLevel(1.5f));
    EXPECT_EQ(FMOD_ERR_INVALID_PARAM, placed->set3DSpread(400.0f));
    EXPECT_EQ(FMOD_ERR_INVALID_PARAM, placed->set3DConeSettings(200, 100, 1));
    FMOD_VECTOR bad{NAN, 0, 0};
    // A vector with a component that is not a number gets its own error code, distinct from a
    // value out of range.
    EXPECT_EQ(FMOD_ERR_INVALID_VECTOR, placed->set3DAttributes(&bad, nullptr));
    EXPECT_EQ(FMOD_OK, placed->set3DAttributes(&place, nullptr));
    FMOD_VECTOR got{};
    ASSERT_EQ(FMOD_OK, placed->get3DAttributes(&got, nullptr));
    EXPECT_EQ(3.0f, got.z);
    EXPECT_EQ(FMOD_ERR_INVALID_PARAM, placed->setPan(2.0f));
    EXPECT_EQ(FMOD_ERR_INVALID_PARAM, placed->setPriority(300));
    // The two loop modes contradict each other, so the combination is refused rather than one of
    // them winning.
    EXPECT_EQ(FMOD_ERR_INVALID_PARAM, placed->setMode(FMOD_LOOP_OFF | FMOD_LOOP_NORMAL));
    FMOD_REVERB_CHANNELPROPERTIES reverb = {-100, -200, 3, nullptr};
    ASSERT_EQ(FMOD_OK, placed->setReverbProperties(&reverb));
    FMOD_REVERB_CHANNELPROPERTIES kept{};
    ASSERT_EQ(FMOD_OK, placed->getReverbProperties(&kept));
    // The second initializer is Room and the third is Flags, so these checks would notice fields
    // stored in the wrong order.
    EXPECT_EQ(-200, kept.Room);
    EXPECT_EQ(3u, kept.Flags);
    // The mode can change after the channel exists. From then on it is treated as a 2D channel,
    // and the position call accepted above is refused.
    ASSERT_EQ(FMOD_OK, placed->setMode(FMOD_2D));
    EXPECT_EQ(FMOD_ERR_NEEDS3D, placed->set3DAttributes(&place, nullptr));
}

std::atomic<int> g_RolloffCalls{0};
// Set by the test before the callback is installed; the callback compares its own thread with it.
std::thread::id g_RolloffThread;
bool g_RolloffElsewhere = false;

float HalfRolloff(FMOD_CHANNEL* channel, float distance)
{
    ++g_RolloffCalls;
    if (std::this_thread::get_id() != g_RolloffThread)
        g_RolloffElsewhere = true;
    void* data = nullptr;
    // Without user data the gain is 1. Otherwise it is the float the user data points at, or 0
    // when the distance is not between 9 and 11, so a wrong distance would silence the sound.
    if (channel->getUserData(&data) != FMOD_OK || data == nullptr)
        return 1.0f;
    return *static_cast<float*>(data) * (distance > 9.0f && distance < 11.0f ? 1.0f : 0.0f);
}

TEST_F(FMODPlacement, RolloffCallbackRunsOnTheCallersThreadAndMultipliesTheVolume)
{
    g_RolloffCalls = 0;
    g_RolloffElsewhere = false;
    g_RolloffThread = std::this_thread::get_id();
    ASSERT_EQ(FMOD_OK, m_System->set3DRolloffCallback(&HalfRolloff));
    // The callback reads this variable through the channel's user data each time it is asked, so a
    // new value counts from the next update. The channel is stopped and the system closed before
    // the variable goes out of scope.
    float attenuation = 0.5f;
    Channel* channel = Play(Constant(FMOD_3D), true);
    FMOD_VECTOR place{0, 0, 10};
    ASSERT_EQ(FMOD_OK, channel->set3DAttributes(&place, nullptr));
    ASSERT_EQ(FMOD_OK, channel->setUserData(&attenuation));
    ASSERT_EQ(FMOD_OK, channel->setPaused(false));
    EXPECT_EQ(1, g_RolloffCalls.load()) << "asked as the channel is unpaused";
    Updates(1);
    attenuation = 0.25f;
    Updates(1);
    ASSERT_EQ(FMOD_OK, channel->stop());
    // The count is taken after the stop, so any later call would be for a channel that no longer
    // plays.
    const int calls = g_RolloffCalls.load();
    Updates(1);
    EXPECT_EQ(calls, g_RolloffCalls.load()) << "a stopped channel is not asked";
    EXPECT_FALSE(g_RolloffElsewhere);
    const std::vector<float> out = Written();
    // 0.5 * 0.5 = 0.25, then 0.5 * 0.25 = 0.125. At distance 10 the built-in curve would give a
    // gain of 0.1, so these values show that the callback's result takes its place.
    EXPECT_FLOAT_EQ(0.25f, out[0]);
    EXPECT_FLOAT_EQ(0.125f, out[kBlock * 2]);
    EXPECT_EQ(0.0f, out[2 * kBlock * 2]);
}

class FMODVirtualVoices : public FMODPlacement
{
protected:
    // Two real voices for the whole system. SetUp calls this before init.
    void SetUpSystem() override { ASSERT_EQ(FMOD_OK, m_System->setSoftwareChannels(2)); }
};

TEST_F(FMODVirtualVoices, PastTheSoftwareChannelsTheLeastImportantQuietestGoVirtual)
{
    Sound* sound = Constant(FMOD_2D | FMOD_LOOP_NORMAL);
    struct Voice
    {
        int priority;
        float volume;
        bool isVirtual;
    };
    // Priority decides first, with lower numbers more important, and loudness decides between
    // equals. The order here is voice 2, voice 0, voice 3, voice 1, and the first two get the real
    // voices.
    const Voice voices[] = {
        {128, 0.1f, false}, // the only other priority-128 voice is quieter
        {200, 1.0f, true},  // loud but least important
        {0, 0.01f, false},  // most important however quiet
        {128, 0.05f, true},
    };
    std::vector<Channel*> channels;
    for (const Voice& voice : voices)
    {
        Channel* channel = Play(sound, true);
        ASSERT_EQ(FMOD_OK, channel->setPriority(voice.priority));
        ASSERT_EQ(FMOD_OK, channel->setVolume(voice.volume));
        ASSERT_EQ(FMOD_OK, channel->setPaused(false));
        channels.push_back(channel);
    }
    Updates(1);
    for (size_t i = 0; i < channels.size(); ++i)
    {
        // Starts as the opposite of the expected answer, so the check passes only if the call
        // writes the right one.
        bool isVirtual = !voices[i].isVirtual;
        ASSERT_EQ(FMOD_OK, channels[i]->isVirtual(&isVirtual));
        EXPECT_EQ(voices[i].isVirtual, isVirtual) << i;
        bool playing = false;
        ASSERT_EQ(FMOD_OK, channels[i]->isPlaying(&playing));
        EXPECT_TRUE(playing) << "a virtual channel goes on";
    }
    // The quiet voice of priority 0 stopping frees a voice for the next in line.
    ASSERT_EQ(FMOD_OK, channels[2]->stop());
    Updates(1);
    bool isVirtual = true;
    // Voice 3 moves up although voice 1 is twenty times louder, because its priority number is
    // lower.
    ASSERT_EQ(FMOD_OK, channels[3]->isVirtual(&isVirtual));
    EXPECT_FALSE(isVirtual);
    const std::vector<float> out = Written();
    // Virtual channels add nothing to the mix. The first block holds voices 0 and 2, 0.5 * 0.11 =
    // 0.055, and the second holds voices 0 and 3, 0.5 * 0.15 = 0.075.
    EXPECT_NEAR(0.5f * (0.1f + 0.01f), out[0], 1e-6f);
    EXPECT_NEAR(0.5f * (0.1f + 0.05f), out[kBlock * 2], 1e-6f);
}

FMOD_RESULT TripleRead(FMOD_DSP_STATE*, float* in, float* out, unsigned int length, int inchannels, int)
{
    // Samples are interleaved, so the count is frames times channels. The same count is written,
    // which relies on the output having as many channels as the input.
    for (unsigned int i = 0; i < length * static_cast<unsigned int>(inchannels); ++i)
        out[i] = in[i] * 3.0f;
    return FMOD_OK;
}

// Shared by the tests that install CountEnd, so each of them resets it before playing.
int g_Ends = 0;
FMOD_RESULT CountEnd(FMOD_CHANNEL*, FMOD_CHANNEL_CALLBACKTYPE type, void*, void*)
{
    if (type == FMOD_CHANNEL_CALLBACKTYPE_END)
        ++g_Ends;
    return FMOD_OK;
}

TEST_F(FMODSounds, ChannelEffectsGroupsAndTheEndOfASound)
{
    const std::vector<int16_t> samples = Ramp(100, 50);
    Sound* sound = SubSound(Open("fx", Container({Entry(1, 0, samples)})));
    FMOD_DSP_DESCRIPTION description;
    // Zeroing first leaves each callback that is not set below null.
    std::memset(&description, 0, sizeof(description));
    std::strcpy(description.name, "Triple");
    description.read = &TripleRead;
    DSP* triple = nullptr;
    ASSERT_EQ(FMOD_OK, m_System->createDSP(&description, &triple));
    ChannelGroup* group = nullptr;
    ASSERT_EQ(FMOD_OK, m_System->createChannelGroup("quiet", &group));
    ASSERT_EQ(FMOD_OK, group->setVolume(0.5f));
    g_Ends = 0;
    Channel* channel = Play(sound, true);
    ASSERT_EQ(FMOD_OK, channel->addDSP(triple, nullptr));
    // An effect already on the channel cannot be added a second time. Otherwise the sound would be
    // multiplied by 9.
    EXPECT_EQ(FMOD_ERR_INVALID_PARAM, channel->addDSP(triple, nullptr));
    ASSERT_EQ(FMOD_OK, channel->setChannelGroup(group));
    ASSERT_EQ(FMOD_OK, channel->setCallback(&CountEnd));
    ASSERT_EQ(FMOD_OK, channel->setPaused(false));
    // The sound has 100 frames and two blocks hold 128, so it ends inside the second one and its
    // end is reported once.
    Updates(2);
    EXPECT_EQ(1, g_Ends);
    EXPECT_EQ(FMOD_OK, sound->release());
    const std::vector<float> out = Written();
    // The effect's 3 times the group's 0.5 makes 1.5. The first sample becomes about -1.37, so
    // this also shows that the float mix is not clipped at -1.
    for (size_t f = 0; f < samples.size(); ++f)
        ASSERT_FLOAT_EQ(samples[f] / 32768.0f * 1.5f, out[f * 2]) << f;
}

TEST_F(FMODSounds, ReleasingAPlayingSoundEndsItsChannelsAtTheNextUpdate)
{
    // A looping sound does not end by itself, so the end counted below can only come from the
    // release.
    Sound* container = Open("going", Container({Entry(1, 0, Ramp(1000))}), FMOD_LOOP_NORMAL);
    g_Ends = 0;
    Channel* channel = Play(SubSound(container));
    ASSERT_EQ(FMOD_OK, channel->setCallback(&CountEnd));
    Updates(1);
    // Releasing the container also ends the channel playing its subsound. The callback waits for
    // the next update, so release does not call back into the caller's code.
    ASSERT_EQ(FMOD_OK, container->release());
    EXPECT_EQ(0, g_Ends) << "no end callback inside release";
    Updates(1);
    EXPECT_EQ(1, g_Ends);
    bool playing = true;
    EXPECT_EQ(FMOD_ERR_INVALID_HANDLE, channel->isPlaying(&playing));
}
} // namespace
} // namespace SoundTests
