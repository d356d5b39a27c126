/*
 * Checks how AudioManager's settings are stored, restored and brought into range.
 * StoredAudioSettings supplies the values, and ExpectedBytes is an independent, hand-made copy of
 * their binary form. The tests write, read, read through a type tree in both byte orders and feed
 * damaged bytes, then compare either the bytes or the getters. A field that is added or moved must
 * therefore change together in StoredAudioSettings, ExpectedBytes, ExpectStoredValues and the byte
 * offsets the tests use. Reading does not clamp, so the range tests call CheckConsistency as a
 * separate step after it.
 */
#include "Modules/Audio/Public/AudioManager.h"
#include "Modules/Audio/Tests/AudioTestSupport.h"

#include "Runtime/Core/Testing/ConsoleCapture.h"
#include "Runtime/Core/Testing/ErrorLogCounter.h"
#include "Runtime/Objects/ManagerContext.h"
#include "Runtime/Objects/TypeRegistry.h"
#include "Runtime/Persistent/Testing/ObjectTransferTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

namespace
{
using AudioTesting::StoredAudioSettings;

// Copies the value as it lies in memory, so the result has the byte order of the machine running
// the test. T must be trivially copyable, and its size decides the width of the stored field.
template <typename T> void Append(std::vector<uint8_t>& bytes, T value)
{
    uint8_t raw[sizeof(T)];
    std::memcpy(raw, &value, sizeof(T));
    bytes.insert(bytes.end(), raw, raw + sizeof(T));
}

// The length counts the characters alone, without terminator or padding. Padding is measured from
// the start of the whole vector: "Amb" begins at offset 44, ends at 47 and gets one zero byte,
// while "Spat" runs from 36 to 40 and gets none.
void AppendText(std::vector<uint8_t>& bytes, const char* text)
{
    const int32_t length = static_cast<int32_t>(std::strlen(text));
    Append(bytes, length);
    bytes.insert(bytes.end(), text, text + length);
    while (bytes.size() % 4 != 0)
        bytes.push_back(0);
}

// The stored bytes of StoredAudioSettings' values, laid out by hand.
std::vector<uint8_t> ExpectedBytes()
{
    std::vector<uint8_t> bytes;
    Append(bytes, 0.5f);
    Append(bytes, 2.0f);
    Append(bytes, 3.0f);
    // The int32_t loop variable makes each value four bytes wide, which puts the five of them at
    // offsets 12, 16, 20, 24 and 28.
    for (int32_t value : {5, 48000, 512, 100, 16})
        Append(bytes, value);
    // The two string lengths land at offsets 32 and 40. Later tests patch and swap bytes at
    // exactly these places, so a field inserted before them shifts those offsets too.
    AppendText(bytes, "Spat");
    AppendText(bytes, "Amb");
    // The disabled flag is true and the virtualize flag false, one byte each. Two zeros then fill
    // up to a multiple of four, 52 bytes in all.
    bytes.push_back(1);
    bytes.push_back(0);
    bytes.push_back(0);
    bytes.push_back(0);
    return bytes;
}

// The floats can be compared exactly because 0.5, 2 and 3 have exact binary forms. The context
// goes into the failure trace, which tells apart callers that check more than one read.
void ExpectStoredValues(const AudioManager& manager, const char* context)
{
    SCOPED_TRACE(context);
    EXPECT_EQ(0.5f, manager.GetVolume());
    EXPECT_EQ(2.0f, manager.GetRolloffScale());
    EXPECT_EQ(3.0f, manager.GetDopplerFactor());
    EXPECT_EQ(5, manager.GetSpeakerModeSetting());
    EXPECT_EQ(48000, manager.GetSampleRateSetting());
    EXPECT_EQ(512, manager.GetDSPBufferSizeSetting());
    EXPECT_EQ(100, manager.GetVirtualVoiceCount());
    EXPECT_EQ(16, manager.GetRealVoiceCount());
    EXPECT_STREQ("Spat", manager.GetSpatializerPluginSetting().c_str());
    EXPECT_STREQ("Amb", manager.GetAmbisonicDecoderPluginSetting().c_str());
    EXPECT_TRUE(manager.IsAudioDisabled());
    EXPECT_FALSE(manager.GetVirtualizeEffects());
}

class AudioManagerTransferTest : public ::testing::Test
{
protected:
    // Runs after a failed assertion too, so a test may return early without deleting its managers.
    void TearDown() override
    {
        for (AudioManager* manager : m_Made)
            Object::Delete(manager);
    }

    // A manager that is never awoken, so no audio starts.
    AudioManager& Make()
    {
        // The pointer is recorded before the reference is handed out, which leaves ownership with
        // the fixture.
        m_Made.push_back(Object::Produce<AudioManager>());
        return *m_Made.back();
    }

    // Writes a default StoredAudioSettings to bytes and reads them into the manager, so its values
    // differ from the manager's own defaults. A fatal assertion here ends only this helper, not
    // the test that called it.
    void Fill(AudioManager& manager)
    {
        StoredAudioSettings stored;
        ASSERT_TRUE(SettingsTransfer::Read(
            SettingsTransfer::WriteWith([&](BinaryWriteTransfer& transfer) { stored.Transfer(transfer); }), manager));
    }

    std::vector<AudioManager*> m_Made;
};

TEST_F(AudioManagerTransferTest, IsTheGlobalManagerOfSlotThree)
{
    // The persistent id 11 is looked up as a plain number, so a changed registration fails here.
    const TypeRecord* record = GetTypeRegistry()->FindByPersistentId(11);
    ASSERT_NE(nullptr, record);
    EXPECT_STREQ("AudioManager", record->className);
    EXPECT_EQ(AudioManager::GetTypeStatic(), GetExpectedManagerType(ManagerContext::kAudioManager));
    EXPECT_STREQ("AudioManager", Make().GetName());
}

TEST_F(AudioManagerTransferTest, ConstructionAndResetGiveTheDefaults)
{
    AudioManager& manager = Make();
    // The first pass sees the constructed object. Each pass ends by filling the manager with other
    // values and resetting it, so the second pass passes only if Reset restores each field checked
    // here.
    for (int pass = 0; pass < 2; ++pass)
    {
        SCOPED_TRACE(pass == 0 ? "constructed" : "reset");
        EXPECT_EQ(1.0f, manager.GetVolume());
        EXPECT_EQ(1.0f, manager.GetRolloffScale());
        EXPECT_EQ(1.0f, manager.GetDopplerFactor());
        EXPECT_EQ(2, manager.GetSpeakerModeSetting());
        EXPECT_EQ(0, manager.GetSampleRateSetting());
        EXPECT_EQ(0, manager.GetDSPBufferSizeSetting());
        EXPECT_EQ(512, manager.GetVirtualVoiceCount());
        EXPECT_EQ(32, manager.GetRealVoiceCount());
        EXPECT_TRUE(manager.GetSpatializerPluginSetting().empty());
        EXPECT_TRUE(manager.GetAmbisonicDecoderPluginSetting().empty());
        EXPECT_FALSE(manager.IsAudioDisabled());
        EXPECT_TRUE(manager.GetVirtualizeEffects());
        EXPECT_EQ(nullptr, manager.GetFMODSystem());
        Fill(manager);
        manager.Reset();
    }
}

TEST_F(AudioManagerTransferTest, TypeTreeNamesTheFieldsInOrderWithTheirAlignment)
{
    const TypeTree tree = SettingsTransfer::Tree(Make());
    const std::vector<std::string> expected = {"m_Volume:float",
                                               "Rolloff Scale:float",
                                               "Doppler Factor:float",
                                               "Default Speaker Mode:int",
                                               "m_SampleRate:int",
                                               "m_DSPBufferSize:int",
                                               "m_VirtualVoiceCount:int",
                                               "m_RealVoiceCount:int",
                                               "m_SpatializerPlugin:string",
                                               "m_AmbisonicDecoderPlugin:string",
                                               "m_DisableAudio:bool",
                                               "m_VirtualizeEffects:bool"};
    // The comparison covers names, types and order at once; one field moved, renamed or given
    // another type fails it.
    EXPECT_EQ(expected, SettingsTransfer::RootFields(tree));
    const TypeTreeIterator root = tree.Root();
    // A string aligns after its characters; the two bools align after the second.
    for (const char* text : {"m_SpatializerPlugin", "m_AmbisonicDecoderPlugin"})
        EXPECT_TRUE(SettingsTransfer::IsAligned(SettingsTransfer::Child(SettingsTransfer::Child(root, text), "Array")))
            << text;
    // The first bool must stay unaligned: aligning it would put three padding bytes between the
    // two flags, where the expected bytes have them side by side at offsets 48 and 49.
    EXPECT_FALSE(SettingsTransfer::IsAligned(SettingsTransfer::Child(root, "m_DisableAudio")));
    EXPECT_TRUE(SettingsTransfer::IsAligned(SettingsTransfer::Child(root, "m_VirtualizeEffects")));
    const TypeTreeIterator text = SettingsTransfer::Child(root, "m_SpatializerPlugin");
    const TypeTreeIterator array = SettingsTransfer::Child(text, "Array");
    // The null checks are fatal because the next step goes down from this node.
    ASSERT_FALSE(array.IsNull());
    const TypeTreeIterator data = SettingsTransfer::Child(array, "data");
    ASSERT_FALSE(data.IsNull());
    EXPECT_STREQ("char", data.Type());
}

TEST_F(AudioManagerTransferTest, BinaryWriteLaysOutTheValuesThenTheAlignedStringsAndBools)
{
    AudioManager& manager = Make();
    Fill(manager);
    // The manager is filled through the read path first, so a mistake made alike in reading and
    // writing would still show against the hand-made bytes.
    EXPECT_EQ(ExpectedBytes(), SettingsTransfer::Write(manager));
}

TEST_F(AudioManagerTransferTest, BinaryReadTakesTheLaidOutBytes)
{
    AudioManager& manager = Make();
    ASSERT_TRUE(SettingsTransfer::Read(ExpectedBytes(), manager));
    ExpectStoredValues(manager, "binary read");
}

TEST_F(AudioManagerTransferTest, CheckedReadTakesBothByteOrders)
{
    StoredAudioSettings stored;
    std::vector<uint8_t> bytes;
    TypeTree tree;
    SettingsTransfer::StoredForm(stored, "AudioManager", bytes, tree);
    // Guards the fixed offsets below. If the stored form changed its layout, the swap loop would
    // reverse the wrong bytes and the failure would be hard to read.
    ASSERT_EQ(ExpectedBytes(), bytes);
    for (bool swapped : {false, true})
    {
        std::vector<uint8_t> input = bytes;
        if (swapped)
        {
            // The eight 4-byte values and the two string lengths; characters and bools stay.
            for (size_t at : {0, 4, 8, 12, 16, 20, 24, 28, 32, 40})
                std::reverse(input.begin() + static_cast<std::ptrdiff_t>(at),
                             input.begin() + static_cast<std::ptrdiff_t>(at + 4));
        }
        AudioManager& manager = Make();
        // The tree describes the bytes and the flag announces their order. Both rounds must end
        // with the same values, so the reader has to undo the swap for lengths as well as for
        // numbers.
        EXPECT_TRUE(SettingsTransfer::CheckedRead(input, tree, manager, swapped ? kTransferOtherByteOrder : 0));
        ExpectStoredValues(manager, swapped ? "other byte order" : "same byte order");
    }
}

TEST_F(AudioManagerTransferTest, BrokenStoredBytesFailTheReadAndLeaveUsableSettings)
{
    const std::vector<uint8_t> whole = ExpectedBytes();
    std::vector<uint8_t> hugeString = whole;
    // Stands in for the first string's length at offset 32. It is still positive as an int32_t,
    // about two billion, but far more than the 52 bytes there are.
    const int32_t huge = 0x7FFFFFF0;
    std::memcpy(&hugeString[32], &huge, sizeof(huge));
    // Besides the huge length, the input is cut at 0, at 10 inside the third float, at 33 inside
    // the first string's length, and at 45 inside the characters of the second string.
    std::vector<std::vector<uint8_t>> inputs = {hugeString};
    for (size_t length : {size_t(0), size_t(10), size_t(33), size_t(45)})
        inputs.emplace_back(whole.begin(), whole.begin() + std::ptrdiff_t(length));
    for (const std::vector<uint8_t>& input : inputs)
    {
        SCOPED_TRACE(input.size());
        AudioManager& manager = Make();
        ConsoleCapture console;
        ErrorLogCounter errors;
        EXPECT_FALSE(SettingsTransfer::Read(input, manager));
        // Empty input may fail without a message; the other inputs must log at least one error.
        EXPECT_GE(errors.Count(), input.empty() ? 0 : 1);
        // A failed read can leave some fields already taken, so the ranges are checked only after
        // this call.
        manager.CheckConsistency();
        EXPECT_GE(manager.GetVolume(), 0.0f);
        EXPECT_LE(manager.GetVolume(), 1.0f);
        EXPECT_GE(manager.GetRealVoiceCount(), 1);
        // The string may not be larger than the input, which shows that the huge length was not
        // taken at its word.
        EXPECT_LE(manager.GetSpatializerPluginSetting().size(), input.size());
    }
}

TEST_F(AudioManagerTransferTest, RemapVisitsNoReference)
{
    SettingsTransfer::MapReferences functor;
    SettingsTransfer::Remap(Make(), functor);
    EXPECT_TRUE(functor.visited.empty());
}

TEST_F(AudioManagerTransferTest, CheckConsistencyClampsEverySettingToItsRange)
{
    // One row spoils a single field through store and tests the clamped result through holds.
    // Lambdas without captures convert to these plain function pointers.
    struct Case
    {
        const char* name;
        void (*store)(StoredAudioSettings&);
        bool (*holds)(const AudioManager&);
    };
    // Most limits are tried just beyond or well past one end: a speaker mode of 0 becomes 1 and 8
    // becomes 7, real voices of 300 become 255. NaN has its own row because it compares false with
    // both bounds, so an ordinary min and max can let it through.
    const Case cases[] = {
        {"negative volume", [](StoredAudioSettings& s) { s.volume = -0.5f; },
         [](const AudioManager& m) { return m.GetVolume() == 0.0f; }},
        {"NaN volume", [](StoredAudioSettings& s) { s.volume = std::numeric_limits<float>::quiet_NaN(); },
         [](const AudioManager& m) { return m.GetVolume() == 0.0f; }},
        {"loud volume", [](StoredAudioSettings& s) { s.volume = 3.0f; },
         [](const AudioManager& m) { return m.GetVolume() == 1.0f; }},
        {"rolloff", [](StoredAudioSettings& s) { s.rolloff = 11.0f; },
         [](const AudioManager& m) { return m.GetRolloffScale() == 10.0f; }},
        {"doppler", [](StoredAudioSettings& s) { s.doppler = -1.0f; },
         [](const AudioManager& m) { return m.GetDopplerFactor() == 0.0f; }},
        {"speaker mode 0", [](StoredAudioSettings& s) { s.speakerMode = 0; },
         [](const AudioManager& m) { return m.GetSpeakerModeSetting() == 1; }},
        {"speaker mode 8", [](StoredAudioSettings& s) { s.speakerMode = 8; },
         [](const AudioManager& m) { return m.GetSpeakerModeSetting() == 7; }},
        {"sample rate", [](StoredAudioSettings& s) { s.sampleRate = 200000; },
         [](const AudioManager& m) { return m.GetSampleRateSetting() == 96000; }},
        {"negative sample rate", [](StoredAudioSettings& s) { s.sampleRate = -4; },
         [](const AudioManager& m) { return m.GetSampleRateSetting() == 0; }},
        {"buffer size", [](StoredAudioSettings& s) { s.bufferSize = 9000; },
         [](const AudioManager& m) { return m.GetDSPBufferSizeSetting() == 8192; }},
        {"virtual voices", [](StoredAudioSettings& s) { s.virtualVoices = 5000; },
         [](const AudioManager& m) { return m.GetVirtualVoiceCount() == 4095; }},
        {"no virtual voice", [](StoredAudioSettings& s) { s.virtualVoices = 0; },
         [](const AudioManager& m) { return m.GetVirtualVoiceCount() == 1; }},
        {"no real voice", [](StoredAudioSettings& s) { s.realVoices = 0; },
         [](const AudioManager& m) { return m.GetRealVoiceCount() == 1; }},
        {"real voices", [](StoredAudioSettings& s) { s.realVoices = 300; },
         [](const AudioManager& m) { return m.GetRealVoiceCount() == 255; }},
    };
    for (const Case& c : cases)
    {
        // A fresh object for each row keeps the other fields at their usual values, so one row's
        // bad value cannot reach the next.
        StoredAudioSettings stored;
        c.store(stored);
        AudioManager& manager = Make();
        ASSERT_TRUE(SettingsTransfer::Read(
            SettingsTransfer::WriteWith([&](BinaryWriteTransfer& transfer) { stored.Transfer(transfer); }), manager));
        // The result must not hold yet. Otherwise the row would pass even if CheckConsistency did
        // nothing.
        EXPECT_FALSE(c.holds(manager)) << c.name << ": the read already clamps";
        manager.CheckConsistency();
        EXPECT_TRUE(c.holds(manager)) << c.name;
    }
}
} // namespace
