#include "Modules/Audio/Public/AudioSource.h"

#include "Modules/Audio/Public/AudioClip.h"
#include "Runtime/Objects/GameObject.h"
#include "Runtime/Persistent/Testing/ObjectTransferTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace
{
// The stored form of a source as the layouts of each version describe it, written by its own
// Transfer so that stored data does not come from the class under test.
struct StoredSource
{
    // ExpectStoredValues repeats many of these defaults as literals, so a value changed here must
    // be changed there too.
    int version = 4;
    PPtr<GameObject> gameObject;
    uint8_t enabled = 1;
    // An instance ID with no object made for it here: the tests compare the ID alone, which shows
    // that the reference survives without being resolved.
    PPtr<AudioMixerGroup> mixerGroup{4321};
    PPtr<AudioClip> clip;
    bool playOnAwake = false;
    float volume = 0.5f;
    float pitch = 1.5f;
    bool loop = true;
    bool mute = true;
    bool spatialize = false;
    bool spatializePostEffects = true;
    int32_t priority = 64;
    float dopplerLevel = 2.0f;
    float minDistance = 2.0f;
    float maxDistance = 100.0f;
    float pan = 0.25f;
    int32_t rolloffMode = 1;
    bool bypassEffects = false;
    bool bypassListenerEffects = true;
    bool bypassReverbZones = true;
    // Stays empty unless a test adds keys, so that reading a curve without keys is covered as
    // well.
    AnimationCurve rolloff;
    AnimationCurve panLevel;
    AnimationCurve spread;
    AnimationCurve reverbZoneMix;
    // version 1 only
    float minVolume = 0.0f;
    float maxVolume = 1.0f;
    float rolloffFactor = 1.0f;

    // The second spread key sits at 50, half of the maximum distance of 100. A version 2 read
    // therefore turns it into 0.5, while version 3 must leave it at 50.
    StoredSource()
    {
        panLevel.AddKey(Keyframe(0.0f, 0.75f));
        spread.AddKey(Keyframe(0.0f, 0.0f));
        spread.AddKey(Keyframe(50.0f, 0.5f, 0.01f, 0.02f));
        reverbZoneMix.AddKey(Keyframe(0.0f, 1.0f));
    }

    static const char* GetTypeString() { return "AudioSource"; }

    // Field names and their order are the stored format, so a reordering here changes the bytes
    // the tests read. Version 1 has its own short layout and returns early; 2, 3 and 4 write the
    // same fields and differ in the version number alone, which leaves any difference in the
    // result to the reader.
    template <typename TransferFunction> void Transfer(TransferFunction& transfer)
    {
        transfer.SetVersion(version);
        transfer.Transfer(gameObject, "m_GameObject");
        transfer.Transfer(enabled, "m_Enabled", Behaviour::kEnabledMetaFlags);
        transfer.Align();
        // This layout has no mixer group, no distances and no curves, and no alignment after its
        // flags. Whatever the struct holds for those fields is not stored.
        if (version == 1)
        {
            transfer.Transfer(clip, "m_audioClip");
            transfer.Transfer(playOnAwake, "m_PlayOnAwake");
            transfer.Transfer(volume, "m_Volume");
            transfer.Transfer(pitch, "m_Pitch");
            transfer.Transfer(minVolume, "m_MinVolume");
            transfer.Transfer(maxVolume, "m_MaxVolume");
            transfer.Transfer(rolloffFactor, "m_RolloffFactor");
            transfer.Transfer(loop, "Loop");
            return;
        }
        transfer.Transfer(mixerGroup, "OutputAudioMixerGroup");
        transfer.Transfer(clip, "m_audioClip");
        transfer.Transfer(playOnAwake, "m_PlayOnAwake");
        transfer.Align();
        transfer.Transfer(volume, "m_Volume");
        transfer.Transfer(pitch, "m_Pitch");
        // Four one-byte flags are packed together and aligned once after the last, so Loop itself
        // must not carry the alignment mark; the type tree test checks this.
        transfer.Transfer(loop, "Loop");
        transfer.Transfer(mute, "Mute");
        transfer.Transfer(spatialize, "Spatialize");
        transfer.Transfer(spatializePostEffects, "SpatializePostEffects");
        transfer.Align();
        transfer.Transfer(priority, "Priority");
        transfer.Transfer(dopplerLevel, "DopplerLevel");
        transfer.Transfer(minDistance, "MinDistance");
        transfer.Transfer(maxDistance, "MaxDistance");
        transfer.Transfer(pan, "Pan2D");
        transfer.Transfer(rolloffMode, "rolloffMode");
        transfer.Transfer(bypassEffects, "BypassEffects");
        transfer.Transfer(bypassListenerEffects, "BypassListenerEffects");
        transfer.Transfer(bypassReverbZones, "BypassReverbZones");
        transfer.Align();
        transfer.Transfer(rolloff, "rolloffCustomCurve");
        transfer.Transfer(panLevel, "panLevelCustomCurve");
        transfer.Transfer(spread, "spreadCustomCurve");
        transfer.Transfer(reverbZoneMix, "reverbZoneMixCustomCurve");
    }
};

// Compares floats exactly, which holds because values such as 0.5, 0.25 and 0.75 have an exact
// binary form and are copied without arithmetic. The context string tells apart several calls from
// one test.
void ExpectStoredValues(AudioSource& source, const char* context)
{
    SCOPED_TRACE(context);
    EXPECT_EQ(4321, source.GetOutputMixerGroupInstanceID());
    EXPECT_FALSE(source.GetPlayOnAwake());
    EXPECT_EQ(0.5f, source.GetVolume());
    EXPECT_EQ(1.5f, source.GetPitch());
    EXPECT_TRUE(source.GetLoop());
    EXPECT_TRUE(source.GetMute());
    EXPECT_FALSE(source.GetSpatialize());
    EXPECT_TRUE(source.GetSpatializePostEffects());
    EXPECT_EQ(64, source.GetPriority());
    EXPECT_EQ(2.0f, source.GetDopplerLevel());
    EXPECT_EQ(2.0f, source.GetMinDistance());
    EXPECT_EQ(100.0f, source.GetMaxDistance());
    EXPECT_EQ(0.25f, source.GetPan2D());
    EXPECT_EQ(1, source.GetRolloffMode());
    EXPECT_FALSE(source.GetBypassEffects());
    EXPECT_TRUE(source.GetBypassListenerEffects());
    EXPECT_TRUE(source.GetBypassReverbZones());
    EXPECT_EQ(0, source.GetRolloffCurve().GetKeyCount());
    // Guards the GetKey(0) below. A failed ASSERT leaves this helper but not the calling test,
    // which goes on with its next line.
    ASSERT_EQ(1, source.GetPanLevelCurve().GetKeyCount());
    EXPECT_EQ(0.75f, source.GetPanLevelCurve().GetKey(0).value);
}

class AudioSourceTransferTest : public ::testing::Test
{
protected:
    // Clips a test pushes into m_Made are deleted here too, in the order they were made.
    void TearDown() override
    {
        for (Object* object : m_Made)
            Object::Delete(object);
    }

    // The fixture keeps ownership, so the reference stays valid until TearDown and callers must
    // not delete it.
    AudioSource& Make()
    {
        AudioSource* source = Object::Produce<AudioSource>();
        m_Made.push_back(source);
        return *source;
    }

    // Checked read of the stand-in at its version into a new source.
    AudioSource& ReadStored(StoredSource& stored)
    {
        std::vector<uint8_t> bytes;
        TypeTree tree;
        // Fills both the bytes and the type tree that describes them. The checked read gets that
        // tree, so it can handle data whose layout differs from the current one.
        SettingsTransfer::StoredForm(stored, "AudioSource", bytes, tree);
        AudioSource& source = Make();
        // EXPECT rather than ASSERT, because a fatal gtest assertion cannot be used in a function
        // that returns a value.
        EXPECT_TRUE(SettingsTransfer::CheckedRead(bytes, tree, source));
        return source;
    }

    std::vector<Object*> m_Made;
};

TEST_F(AudioSourceTransferTest, TypeTreeNamesTheFieldsOfVersionFourInOrder)
{
    const TypeTree tree = SettingsTransfer::Tree(Make());
    EXPECT_EQ(4, tree.Root().GetNode()->m_Version);
    // Each entry is the field name, a colon and the type name. The comparison is of the whole
    // list, so an added, missing or moved field fails it.
    const std::vector<std::string> expected = {"m_GameObject:PPtr<GameObject>",
                                               "m_Enabled:UInt8",
                                               "OutputAudioMixerGroup:PPtr<AudioMixerGroup>",
                                               "m_audioClip:PPtr<AudioClip>",
                                               "m_PlayOnAwake:bool",
                                               "m_Volume:float",
                                               "m_Pitch:float",
                                               "Loop:bool",
                                               "Mute:bool",
                                               "Spatialize:bool",
                                               "SpatializePostEffects:bool",
                                               "Priority:int",
                                               "DopplerLevel:float",
                                               "MinDistance:float",
                                               "MaxDistance:float",
                                               "Pan2D:float",
                                               "rolloffMode:int",
                                               "BypassEffects:bool",
                                               "BypassListenerEffects:bool",
                                               "BypassReverbZones:bool",
                                               "rolloffCustomCurve:AnimationCurve",
                                               "panLevelCustomCurve:AnimationCurve",
                                               "spreadCustomCurve:AnimationCurve",
                                               "reverbZoneMixCustomCurve:AnimationCurve"};
    EXPECT_EQ(expected, SettingsTransfer::RootFields(tree));
    const TypeTreeIterator root = tree.Root();
    // These are the last flags before wider fields or curves begin. Without the alignment there,
    // what follows would start at a different offset.
    for (const char* aligned : {"m_PlayOnAwake", "SpatializePostEffects", "BypassReverbZones"})
        EXPECT_TRUE(SettingsTransfer::IsAligned(SettingsTransfer::Child(root, aligned))) << aligned;
    EXPECT_FALSE(SettingsTransfer::IsAligned(SettingsTransfer::Child(root, "Loop")));
}

TEST_F(AudioSourceTransferTest, VersionFourRoundTripsWithAnEmptyCurveAndTheMixerGroupKept)
{
    StoredSource stored;
    const std::vector<uint8_t> bytes =
        SettingsTransfer::WriteWith([&](BinaryWriteTransfer& transfer) { stored.Transfer(transfer); });
    AudioSource& source = Make();
    // No type tree is passed, so the bytes must already be in the current layout; that is why this
    // path is tried with version 4 alone.
    ASSERT_TRUE(SettingsTransfer::Read(bytes, source));
    ExpectStoredValues(source, "binary read");
    EXPECT_FALSE(source.IsLoadedFromOlderFormat());
    EXPECT_EQ(bytes, SettingsTransfer::Write(source));

    AudioSource& checked = ReadStored(stored);
    ExpectStoredValues(checked, "checked read");
    EXPECT_FALSE(checked.IsLoadedFromOlderFormat());
    EXPECT_EQ(bytes, SettingsTransfer::Write(checked));
}

TEST_F(AudioSourceTransferTest, VersionThreeIsMarkedOlderAndReadUnchanged)
{
    StoredSource stored;
    stored.version = 3;
    AudioSource& source = ReadStored(stored);
    EXPECT_TRUE(source.IsLoadedFromOlderFormat());
    ExpectStoredValues(source, "version 3");
    // Two keys with the second still at time 50 show that the rescaling of version 2 is not
    // applied to version 3.
    ASSERT_EQ(2, source.GetSpreadCurve().GetKeyCount());
    EXPECT_EQ(50.0f, source.GetSpreadCurve().GetKey(1).time);
}

// With a maximum distance of 100, key times are divided by 100 and slopes multiplied by it, while
// values stay. The key at 50 with slopes -0.01 and -0.02 becomes 0.5 with -1 and -2, so the curve
// keeps its shape over the shorter axis.
TEST_F(AudioSourceTransferTest, VersionTwoCurvesAreRescaledToFractionsOfTheMaximumDistance)
{
    StoredSource stored;
    stored.version = 2;
    stored.rolloff.AddKey(Keyframe(0.0f, 1.0f));
    stored.rolloff.AddKey(Keyframe(50.0f, 0.5f, -0.01f, -0.02f));
    AudioSource& source = ReadStored(stored);
    EXPECT_TRUE(source.IsLoadedFromOlderFormat());
    ASSERT_EQ(2, source.GetRolloffCurve().GetKeyCount());
    const Keyframe& key = source.GetRolloffCurve().GetKey(1);
    EXPECT_FLOAT_EQ(0.5f, key.time);
    EXPECT_FLOAT_EQ(0.5f, key.value);
    EXPECT_FLOAT_EQ(-1.0f, key.inSlope);
    EXPECT_FLOAT_EQ(-2.0f, key.outSlope);
    EXPECT_FLOAT_EQ(0.5f, source.GetSpreadCurve().GetKey(1).time);
    // The spread curve goes through the same step: its stored slope of 0.01 times 100 gives 1.
    EXPECT_FLOAT_EQ(1.0f, source.GetSpreadCurve().GetKey(1).inSlope);
    EXPECT_EQ(0.0f, source.GetReverbZoneMixCurve().GetKey(0).time) << "the reverb mix is not rescaled";
}

TEST_F(AudioSourceTransferTest, VersionOneBuildsTheCustomRolloffFromItsFactorAndRange)
{
    StoredSource stored;
    stored.version = 1;
    stored.volume = 1.0f;
    AudioSource& source = ReadStored(stored);
    EXPECT_TRUE(source.IsLoadedFromOlderFormat());
    EXPECT_EQ(AudioSource::kRolloffCustom, source.GetRolloffMode());
    EXPECT_TRUE(source.GetLoop());
    EXPECT_EQ(1.5f, source.GetPitch());
    // The struct still holds 4321, but the version 1 layout does not write it, so the new source
    // keeps no reference.
    EXPECT_EQ(0, source.GetOutputMixerGroupInstanceID()) << "no mixer group in the first layout";
    const AnimationCurve& curve = source.GetRolloffCurve();
    // 0, then 0.1 doubling while below 500 (0.1 x 2^12 = 409.6), then 500.
    ASSERT_EQ(15, curve.GetKeyCount());
    EXPECT_EQ(0.0f, curve.GetKey(0).time);
    EXPECT_EQ(1.0f, curve.GetKey(0).value);
    EXPECT_FLOAT_EQ(409.6f, curve.GetKey(13).time);
    EXPECT_EQ(500.0f, curve.GetKey(14).time);
    for (int i = 1; i < curve.GetKeyCount(); ++i)
    {
        const Keyframe& key = curve.GetKey(i);
        // With a factor of 1 the value is 1/t, held at 1 for distances below 1: the key at 0.8 has
        // 1, the one at 1.6 has 0.625 and the last, at 500, has 0.002.
        EXPECT_FLOAT_EQ(key.time >= 1.0f ? 1.0f / key.time : 1.0f, key.value) << key.time;
    }
    EXPECT_EQ(0.0f, curve.GetKey(14).inSlope);
    // Between keys the slope follows the rolloff: at 1.6 it is about -1/t^2.
    EXPECT_NEAR(-1.0f / (1.6f * 1.6f), curve.GetKey(5).inSlope, 0.05f);

    // A volume range caps the curve.
    StoredSource ranged;
    ranged.version = 1;
    ranged.volume = 1.0f;
    ranged.minVolume = 0.2f;
    ranged.maxVolume = 0.8f;
    const AnimationCurve& capped = ReadStored(ranged).GetRolloffCurve();
    // The volume range clamps both ends: the start would be 1 and is lowered to 0.8, and the end
    // would be 0.002 and is raised to 0.2.
    EXPECT_FLOAT_EQ(0.8f, capped.GetKey(0).value);
    EXPECT_FLOAT_EQ(0.2f, capped.GetKey(capped.GetKeyCount() - 1).value);
}

// The clip's legacy flag matters to older sources alone. Version 3 ends with pan level and reverb
// mix at 0, while version 4 with the same clip keeps its stored 0.75 and 1.
TEST_F(AudioSourceTransferTest, AnOlderSourceOfAClipThatIsNot3DPlaysIn2D)
{
    AudioClip* clip = Object::Produce<AudioClip>();
    m_Made.push_back(clip);
    clip->SetLegacy3D(false);
    for (int version : {3, 4})
    {
        SCOPED_TRACE(version);
        StoredSource stored;
        stored.version = version;
        stored.clip = PPtr<AudioClip>(clip);
        AudioSource& source = ReadStored(stored);
        // Called by hand after the read, because the expectations describe the source once its
        // consistency check has run with the clip reference set.
        source.CheckConsistency();
        const float expected = version == 4 ? 0.75f : 0.0f;
        EXPECT_EQ(expected, source.GetPanLevelCurve().GetKey(0).value);
        EXPECT_EQ(version == 4 ? 1.0f : 0.0f, source.GetReverbZoneMixCurve().GetKey(0).value);
    }
    // A clip that was 3D keeps its blend.
    clip->SetLegacy3D(true);
    // Same version and clip as the case that fell back to 2D, with just the flag changed, which
    // pins the flag as the condition.
    StoredSource stored;
    stored.version = 3;
    stored.clip = PPtr<AudioClip>(clip);
    AudioSource& source = ReadStored(stored);
    source.CheckConsistency();
    EXPECT_EQ(0.75f, source.GetPanLevelCurve().GetKey(0).value);
}

// The clip ID 77 is in the table and becomes 88; the mixer group's 4321 is not and stays as it is.
// Both are visited either way.
TEST_F(AudioSourceTransferTest, RemapVisitsTheMixerGroupThenTheClip)
{
    StoredSource stored;
    stored.clip = PPtr<AudioClip>(77);
    const std::vector<uint8_t> bytes =
        SettingsTransfer::WriteWith([&](BinaryWriteTransfer& transfer) { stored.Transfer(transfer); });
    AudioSource& source = Make();
    ASSERT_TRUE(SettingsTransfer::Read(bytes, source));
    SettingsTransfer::MapReferences remap;
    remap.table[77] = 88;
    SettingsTransfer::Remap(source, remap);
    // Other references may be visited first, so the test looks at the last two entries and needs
    // at least two for the index below.
    ASSERT_GE(remap.visited.size(), 2u);
    EXPECT_EQ(4321, remap.visited[remap.visited.size() - 2]);
    EXPECT_EQ(77, remap.visited.back());
    EXPECT_EQ(88, source.GetClipInstanceID());
    EXPECT_EQ(4321, source.GetOutputMixerGroupInstanceID());
}
} // namespace
