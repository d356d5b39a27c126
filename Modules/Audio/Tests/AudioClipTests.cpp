/*
 * Checks that sample clips and audio clips are registered, survive storage and turn their settings
 * into FMOD mode bits. The storage tests share one hand-laid 72-byte image, StoredBell: it is
 * read, compared by ExpectBell and written back, read again in the opposite byte order, and cut or
 * corrupted to make reads fail. The mode tests set a clip's fields directly and compare the
 * resulting bits with expected values. Clips come from the fixture's Make, which records them so
 * that TearDown can delete them.
 */
#include "Modules/Audio/Public/AudioClip.h"

#include "Kits/FMOD/FMOD.h"
#include "Runtime/Core/Testing/AppendBytes.h"
#include "Runtime/Core/Testing/ConsoleCapture.h"
#include "Runtime/Core/Testing/ErrorLogCounter.h"
#include "Runtime/Objects/TypeRegistry.h"
#include "Runtime/Persistent/Testing/ObjectTransferTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace AudioClipTesting
{
template <typename T> void Append(std::vector<uint8_t>& bytes, T value)
{
    AppendBytes(bytes, &value, sizeof(T));
}

void AppendText(std::vector<uint8_t>& bytes, const char* text)
{
    const int32_t length = static_cast<int32_t>(std::strlen(text));
    Append(bytes, length);
    AppendBytes(bytes, text, std::strlen(text));
    // Padding counts from the start of the buffer, not of the text, and is left out of the stored
    // length. "Bell" takes 4 + 4 bytes and "res.resS" 4 + 8, so neither needs padding here; a
    // 5-letter name would get three zeros.
    while (bytes.size() % 4 != 0)
        bytes.push_back(0);
}

// A clip "Bell" in its stored form, laid out by hand: streaming, 2 channels at 22050 Hz, 16 bits,
// 1.5 s, not tracker, ambisonic; sub-sound 3, no preload, background, legacy 3D; resource
// "res.resS" at 0x1'0000'0010 of 0x20 bytes; compression format 1.
std::vector<uint8_t> StoredBell()
{
    std::vector<uint8_t> bytes;
    AppendText(bytes, "Bell");
    for (int32_t value : {2, 2, 22050, 16})
        Append(bytes, value);
    Append(bytes, 1.5f);
    // Tracker and ambisonic sit at offsets 28 and 29; the two zeros after them bring the sub-sound
    // index to offset 32.
    for (uint8_t flag : {0, 1, 0, 0})
        bytes.push_back(flag);
    Append(bytes, int32_t(3));
    for (uint8_t flag : {0, 1, 1, 0})
        bytes.push_back(flag);
    AppendText(bytes, "res.resS");
    Append(bytes, uint64_t(0x100000010ull));
    Append(bytes, uint64_t(0x20));
    Append(bytes, int32_t(1));
    return bytes;
}

// The same bytes in the other byte order: every 4-byte value and both 8-byte values reversed.
std::vector<uint8_t> StoredBellSwapped()
{
    std::vector<uint8_t> bytes = StoredBell();
    // Offsets of the 4-byte values: name length 0, load type 8, channels 12, frequency 16, bits
    // 20, length 24, sub-sound 32, source length 40, compression format 68. Texts and one-byte
    // flags have no byte order and stay as they are. A change to StoredBell's layout, even a
    // longer name, has to be carried over here.
    for (size_t at : {0, 8, 12, 16, 20, 24, 32, 40, 68})
        std::reverse(bytes.begin() + std::ptrdiff_t(at), bytes.begin() + std::ptrdiff_t(at + 4));
    for (size_t at : {52, 60})
        std::reverse(bytes.begin() + std::ptrdiff_t(at), bytes.begin() + std::ptrdiff_t(at + 8));
    return bytes;
}

// Frequency, length, preload and background loading differ here from a fresh clip's defaults, so a
// read that skipped them would fail.
void ExpectBell(const SampleClip& clip)
{
    EXPECT_STREQ("Bell", clip.GetName());
    EXPECT_EQ(2, clip.GetLoadType());
    EXPECT_EQ(2, clip.GetChannelCount());
    EXPECT_EQ(22050, clip.GetFrequency());
    EXPECT_EQ(16, clip.GetBitsPerSample());
    EXPECT_EQ(1.5f, clip.GetLength());
    EXPECT_FALSE(clip.IsTrackerFormat());
    EXPECT_TRUE(clip.IsAmbisonic());
    EXPECT_EQ(3, clip.GetSubsoundIndex());
    EXPECT_FALSE(clip.GetPreloadAudioData());
    EXPECT_TRUE(clip.GetLoadInBackground());
    EXPECT_TRUE(clip.GetLegacy3D());
    EXPECT_STREQ("res.resS", clip.GetResource().m_Source.c_str());
    EXPECT_EQ(0x100000010ull, clip.GetResource().m_Offset);
    EXPECT_EQ(0x20u, clip.GetResource().m_Size);
    EXPECT_EQ(1, clip.GetCompressionFormat());
}

class AudioClipTest : public ::testing::Test
{
protected:
    void TearDown() override
    {
        for (Object* object : m_Made)
            Object::Delete(object);
    }

    template <typename Clip> Clip& Make()
    {
        Clip* clip = Object::Produce<Clip>();
        m_Made.push_back(clip);
        return *clip;
    }

    std::vector<Object*> m_Made;
};

TEST_F(AudioClipTest, BothClassesAreRegisteredUnderTheirIdsWithTheDefaults)
{
    for (int32_t id : {271, 83})
    {
        const TypeRecord* record = GetTypeRegistry()->FindByPersistentId(id);
        ASSERT_NE(nullptr, record) << id;
        EXPECT_STREQ(id == 83 ? "AudioClip" : "SampleClip", record->className);
    }
    EXPECT_EQ(SampleClip::GetTypeStatic(), AudioClip::GetTypeStatic()->base);
    const AudioClip& clip = Make<AudioClip>();
    EXPECT_EQ(0, clip.GetFrequency());
    EXPECT_EQ(0, clip.GetChannelCount());
    EXPECT_EQ(0, clip.GetLoadType());
    EXPECT_EQ(0.0f, clip.GetLength());
    EXPECT_TRUE(clip.GetPreloadAudioData());
    EXPECT_FALSE(clip.GetLoadInBackground());
    EXPECT_TRUE(clip.GetResource().m_Source.empty());
}

// Objects read the other byte order through the checked read.
TEST_F(AudioClipTest, StoredFormIsReadAndWrittenInEveryTransferKind)
{
    for (bool audioClip : {false, true})
    {
        SCOPED_TRACE(audioClip ? "AudioClip" : "SampleClip");
        // Both branches yield a SampleClip&, since AudioClip derives from it, so one body covers
        // the two classes.
        SampleClip& read = audioClip ? Make<AudioClip>() : Make<SampleClip>();
        ASSERT_TRUE(SettingsTransfer::Read(StoredBell(), read));
        ExpectBell(read);
        EXPECT_EQ(StoredBell(), SettingsTransfer::Write(read));

        // The tree describes the field layout for both checked reads below. The byte-order flag
        // has to go with the swapped bytes, or the values would be taken in the wrong order.
        const TypeTree tree = SettingsTransfer::Tree(read);
        for (bool otherOrder : {false, true})
        {
            SampleClip& checked = audioClip ? Make<AudioClip>() : Make<SampleClip>();
            EXPECT_TRUE(SettingsTransfer::CheckedRead(otherOrder ? StoredBellSwapped() : StoredBell(), tree, checked,
                                                      otherOrder ? kTransferOtherByteOrder : 0));
            ExpectBell(checked);
        }

        // The unused-asset collector traces clips like any other class; their stored form names no
        // other object, so nothing is followed from them.
        EXPECT_FALSE(read.HasAssetClassFlag());
        SettingsTransfer::MapReferences functor;
        SettingsTransfer::Remap(read, functor);
        EXPECT_TRUE(functor.visited.empty());
    }
}

TEST_F(AudioClipTest, TypeTreeNamesTheFieldsInOrderWithTheirAlignment)
{
    const TypeTree tree = SettingsTransfer::Tree(Make<AudioClip>());
    const std::vector<std::string> expected = {"m_Name:string",
                                               "m_LoadType:int",
                                               "m_Channels:int",
                                               "m_Frequency:int",
                                               "m_BitsPerSample:int",
                                               "m_Length:float",
                                               "m_IsTrackerFormat:bool",
                                               "m_Ambisonic:bool",
                                               "m_SubsoundIndex:int",
                                               "m_PreloadAudioData:bool",
                                               "m_LoadInBackground:bool",
                                               "m_Legacy3D:bool",
                                               "m_Resource:StreamedResource",
                                               "m_CompressionFormat:int"};
    EXPECT_EQ(expected, SettingsTransfer::RootFields(tree));
    const TypeTreeIterator root = tree.Root();
    // Alignment is marked on the field that ends a run: m_Ambisonic closes two flags (2 bytes and
    // 2 of padding), m_Legacy3D three (3 and 1). m_CompressionFormat is marked too, though in
    // StoredBell it ends at 72 and needs no padding.
    for (const char* aligned : {"m_Ambisonic", "m_Legacy3D", "m_CompressionFormat"})
        EXPECT_TRUE(SettingsTransfer::IsAligned(SettingsTransfer::Child(root, aligned))) << aligned;
    for (const char* plain : {"m_IsTrackerFormat", "m_LoadInBackground", "m_Length"})
        EXPECT_FALSE(SettingsTransfer::IsAligned(SettingsTransfer::Child(root, plain))) << plain;
}

TEST_F(AudioClipTest, TruncatedOrCorruptStoredBytesFailTheRead)
{
    const std::vector<uint8_t> whole = StoredBell();
    std::vector<uint8_t> hugeSource = whole;
    // Replaces the source text's length at offset 40 with a positive value far beyond the 72 bytes
    // there are, so rejecting negative lengths alone would not catch it.
    const int32_t huge = 0x7FFFFFF0;
    std::memcpy(&hugeSource[40], &huge, sizeof(huge));
    std::vector<std::vector<uint8_t>> inputs = {hugeSource};
    // The cuts fall inside the name's length (2), in the padding after the first flags (30),
    // inside the source text (47), between the resource's offset and size (60) and inside the
    // compression format (70).
    for (size_t length : {size_t(2), size_t(30), size_t(47), size_t(60), size_t(70)})
        inputs.emplace_back(whole.begin(), whole.begin() + std::ptrdiff_t(length));
    for (const std::vector<uint8_t>& input : inputs)
    {
        SCOPED_TRACE(input.size());
        AudioClip& clip = Make<AudioClip>();
        ConsoleCapture console;
        ErrorLogCounter errors;
        EXPECT_FALSE(SettingsTransfer::Read(input, clip));
        EXPECT_GE(errors.Count(), 1);
        // A string sized from the stored length before that length was checked would be far larger
        // than the input it came from.
        EXPECT_LE(clip.GetResource().m_Source.size(), input.size());
    }
}

struct ModeCase
{
    const char* name;
    int32_t loadType;
    int32_t channels;
    float length;
    int32_t compression;
    bool tracker;
    bool background;
    uint32_t mode;
    // Held apart from the mode because the two can differ: the tracker row with mode 0x4252 lacks
    // the 0x80 of the streaming rows and still counts as streamed.
    bool streamed;
};

TEST_F(AudioClipTest, ModeBitsFollowLoadTypeChannelsLengthAndFormat)
{
    // The rows share 0x52, to which load type 0 adds 0x100, type 1 adds 0x200 and streaming 0x80.
    // Formats 4, 5 and 8 replace 0x40 with 0x20, so 0x152 becomes 0x132. Tracker data adds 0x4000
    // and background loading 0x10000. A two-channel stream of 0.3 s falls back to 0x200, while
    // compressed data with six channels streams even at that length.
    const ModeCase cases[] = {
        {"decompress on load", 0, 2, 3.0f, 0, false, false, 0x152, false},
        {"compressed in memory", 1, 2, 3.0f, 1, false, false, 0x252, false},
        {"long stereo stream", 2, 2, 3.0f, 1, false, false, 0xD2, true},
        {"short stereo stream stays in memory", 2, 2, 0.3f, 1, false, false, 0x252, false},
        {"half a second still streams", 2, 1, 0.5f, 0, false, false, 0xD2, true},
        {"6 channels compressed in memory stream", 1, 6, 0.3f, 1, false, false, 0xD2, true},
        {"6 channels of PCM stay in memory", 1, 6, 3.0f, 0, false, false, 0x252, false},
        {"short 6-channel stream streams", 2, 6, 0.3f, 1, false, false, 0xD2, true},
        {"compression format 4 is hardware mixed", 0, 2, 3.0f, 4, false, false, 0x132, false},
        {"compression format 5 is hardware mixed", 1, 2, 3.0f, 5, false, false, 0x232, false},
        {"compression format 8 is hardware mixed", 2, 2, 3.0f, 8, false, false, 0xB2, true},
        {"background load is non-blocking", 0, 2, 3.0f, 0, false, true, 0x10152, false},
        {"tracker data keeps accurate time", 0, 2, 3.0f, 0, true, false, 0x4152, false},
        {"tracker compressed in memory counts as streamed", 1, 2, 3.0f, 0, true, false, 0x4252, true},
        {"unknown load type adds no creation bit", 7, 2, 3.0f, 0, false, false, 0x52, false},
    };
    for (const ModeCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        AudioClip& clip = Make<AudioClip>();
        clip.SetLoadType(c.loadType);
        clip.SetChannelCount(c.channels);
        clip.SetLength(c.length);
        clip.SetCompressionFormat(c.compression);
        clip.SetTrackerFormat(c.tracker);
        clip.SetLoadInBackground(c.background);
        ErrorLogCounter errors;
        EXPECT_EQ(c.mode, clip.GetFMODMode());
        EXPECT_EQ(c.streamed, clip.IsStreamed());
        EXPECT_EQ(0, errors.Count());
    }
}

TEST_F(AudioClipTest, TrackerDataLoadedInBackgroundLogsEachModeAndLoadsBlocking)
{
    AudioClip& clip = Make<AudioClip>();
    clip.SetTrackerFormat(true);
    clip.SetLoadInBackground(true);
    clip.SetLength(10.0f);
    ConsoleCapture console;
    ErrorLogCounter errors;
    EXPECT_EQ(0x4152u, clip.GetFMODMode());
    // The mode is worked out again on each call and logs each time: one error after the first
    // call, two after the second.
    EXPECT_EQ(1, errors.Count());
    EXPECT_EQ(0u, clip.GetFMODMode() & FMOD_NONBLOCKING);
    EXPECT_EQ(2, errors.Count());
    EXPECT_NE(std::string::npos, errors.Last().find("background loading of tracked music files is not supported"));
}
} // namespace AudioClipTesting
