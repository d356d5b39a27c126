#include "Runtime/Particles/ParticleModuleSet.h"

#include "Runtime/Persistent/Testing/ObjectTransferTestSupport.h"

#include <gtest/gtest.h>

#include <vector>

namespace
{
using namespace SettingsTransfer;

// Reads an old stand-in's stored form into a new module of the running class.
template <class Module, class Old> void ReadOldModule(Old& old, Module& module)
{
    // The tree is built under the new module's type name, so the record passes for one of that
    // type. A failing ASSERT leaves only this helper, and the calling test goes on with its own
    // checks.
    std::vector<uint8_t> bytes;
    TypeTree tree;
    StoredForm(old, Module::GetTypeString(), bytes, tree);
    ASSERT_TRUE(CheckedReadStoredRecord(bytes, tree, module));
}

// The emission module as versions 1 to 3 stored it: one rate with its type, and four bursts
// as count ranges and times.
struct StoredEmissionOld
{
    int32_t version = 3;
    bool withType = true;
    int32_t type = 0;
    MinMaxCurve rate;
    // Equal pairs (5 and 5, 7 and 7) must become constants, unequal ones (6 to 9, 8 to 10) ranges.
    int32_t counts[4] = {5, 6, 7, 8};
    int32_t countMaxes[4] = {5, 9, 7, 10};
    float times[4] = {0.5f, 1.0f, 1.5f, 2.0f};
    StoredEmissionOld() { rate.Reset(kMinMaxCurveConstant, 25.0f); }
    static const char* GetTypeString() { return "EmissionModule"; }
    template <class T> void Transfer(T& transfer)
    {
        static const char* const kCounts[4] = {"cnt0", "cnt1", "cnt2", "cnt3"};
        static const char* const kMaxes[4] = {"cntmax0", "cntmax1", "cntmax2", "cntmax3"};
        static const char* const kTimes[4] = {"time0", "time1", "time2", "time3"};
        transfer.SetVersion(version);
        bool enabled = true;
        transfer.Transfer(enabled, "enabled");
        // The bool takes one byte; Align pads the record to four so that the next field starts on
        // its own boundary.
        transfer.Align();
        if (withType)
            transfer.Transfer(type, "m_Type");
        transfer.Transfer(rate, "rate");
        // Counts and maximums alternate, cnt0, cntmax0, cnt1 and so on, with the four times after
        // them; version 1 has no maximums.
        for (int i = 0; i < 4; ++i)
        {
            transfer.Transfer(counts[i], kCounts[i]);
            if (version >= 2)
                transfer.Transfer(countMaxes[i], kMaxes[i]);
        }
        for (int i = 0; i < 4; ++i)
            transfer.Transfer(times[i], kTimes[i]);
    }
};

TEST(ParticleModuleConversion, OldEmissionRatesAndBurstsAreConverted)
{
    {
        // Version 2, over time: the rate is the rate over time, the bursts count ranges.
        StoredEmissionOld old;
        old.version = 2;
        EmissionModule read;
        ReadOldModule(old, read);
        EXPECT_EQ(25.0f, read.rateOverTime.scalar);
        EXPECT_EQ(0.0f, read.rateOverDistance.scalar);
        const struct
        {
            int mode;
            float lo, hi, time;
        } expected[4] = {{kMinMaxCurveConstant, 5, 5, 0.5f},
                         {kMinMaxCurveTwoConstants, 6, 9, 1.0f},
                         {kMinMaxCurveConstant, 7, 7, 1.5f},
                         {kMinMaxCurveTwoConstants, 8, 10, 2.0f}};
        // A constant burst carries its count in both scalars, so lo equals hi there.
        for (int i = 0; i < 4; ++i)
        {
            SCOPED_TRACE(i);
            EXPECT_EQ(expected[i].mode, read.m_Bursts[i].countCurve.minMaxState);
            EXPECT_EQ(expected[i].lo, read.m_Bursts[i].countCurve.minScalar);
            EXPECT_EQ(expected[i].hi, read.m_Bursts[i].countCurve.scalar);
            EXPECT_EQ(expected[i].time, read.m_Bursts[i].time);
        }
        EXPECT_EQ(30.0f, read.m_Bursts[4].countCurve.scalar) << "slots past the four keep their defaults";
    }
    {
        // Over distance: the rate moves there, and the bursts are dropped.
        StoredEmissionOld old;
        old.version = 2;
        old.type = 1;
        EmissionModule read;
        // The old record has no burst count, so this 2 would survive the read unless the
        // conversion clears it.
        read.m_BurstCount = 2;
        ReadOldModule(old, read);
        EXPECT_EQ(25.0f, read.rateOverDistance.scalar);
        EXPECT_EQ(0.0f, read.rateOverTime.scalar);
        EXPECT_EQ(0, read.m_BurstCount);
    }
    {
        // Version 3 keeps both rates as they were read and takes the bursts only.
        StoredEmissionOld old;
        old.version = 3;
        EmissionModule read;
        read.rateOverTime.Reset(kMinMaxCurveConstant, 4.0f);
        ReadOldModule(old, read);
        EXPECT_EQ(4.0f, read.rateOverTime.scalar);
        EXPECT_EQ(kMinMaxCurveTwoConstants, read.m_Bursts[1].countCurve.minMaxState);
    }
    {
        // Version 1 had single counts.
        StoredEmissionOld old;
        old.version = 1;
        EmissionModule read;
        ReadOldModule(old, read);
        for (int i = 0; i < 4; ++i)
        {
            // The maximums of the struct, such as 9 for the second burst, are not written for
            // version 1, so each burst must end as a constant.
            EXPECT_EQ(kMinMaxCurveConstant, read.m_Bursts[i].countCurve.minMaxState);
            EXPECT_EQ(float(old.counts[i]), read.m_Bursts[i].countCurve.scalar);
        }
    }
}

// A burst as version 1 stored it: its count as a range.
struct StoredBurstOld
{
    float time = 0.25f;
    uint32_t minCount = 3;
    uint32_t maxCount = 3;
    static const char* GetTypeString() { return "ParticleSystemEmissionBurst"; }
    template <class T> void Transfer(T& transfer)
    {
        transfer.SetVersion(1);
        transfer.Transfer(time, "time");
        transfer.Transfer(minCount, "minCount");
        transfer.Transfer(maxCount, "maxCount");
    }
};

TEST(ParticleModuleConversion, VersionOneBurstCountsBecomeConstantsOrRanges)
{
    // 3 to 3 collapses to a constant and 3 to 12 stays a range; minScalar is 3 either way.
    for (uint32_t maxCount : {3u, 12u})
    {
        StoredBurstOld old;
        old.maxCount = maxCount;
        ParticleSystemEmissionBurst read;
        ReadOldModule(old, read);
        EXPECT_EQ(0.25f, read.time);
        EXPECT_EQ(maxCount == 3 ? kMinMaxCurveConstant : kMinMaxCurveTwoConstants, read.countCurve.minMaxState);
        EXPECT_EQ(3.0f, read.countCurve.minScalar);
        EXPECT_EQ(float(maxCount), read.countCurve.scalar);
    }
}

// The collision module as versions 1 and 2 stored it.
struct StoredCollisionOld
{
    int32_t version = 1;
    int32_t type = 1;
    int32_t collisionMode = 0;
    float dampen = 0.25f;
    float bounce = 1.5f;
    float energyLoss = 0.125f;
    float radiusScale = 1.0f;
    static const char* GetTypeString() { return "CollisionModule"; }
    template <class T> void Transfer(T& transfer)
    {
        transfer.SetVersion(version);
        bool enabled = true;
        transfer.Transfer(enabled, "enabled");
        transfer.Align();
        transfer.Transfer(type, "type");
        transfer.Transfer(collisionMode, "collisionMode");
        transfer.Transfer(radiusScale, "radiusScale");
        // Version 1 held the three factors as plain floats. Later versions do not write them here,
        // and the module then keeps its defaults 0, 1 and 0.
        if (version <= 1)
        {
            transfer.Transfer(dampen, "dampen");
            transfer.Transfer(bounce, "bounce");
            transfer.Transfer(energyLoss, "energyLossOnCollision");
        }
    }
};

TEST(ParticleModuleConversion, OldCollisionFactorsAndRadiusAreConverted)
{
    struct Case
    {
        int32_t version, type, mode;
        float expectedRadius;
        bool factors;
    };
    // A stored radius of 1 reads as 0.01 only for versions below 3 with type 1 and mode 0. The
    // last three rows each change one of these and keep 1. The factors are taken over from version
    // 1 alone.
    const Case cases[] = {
        {1, 1, 0, 0.01f, true}, {2, 1, 0, 0.01f, false}, {2, 1, 1, 1.0f, false},
        {2, 0, 0, 1.0f, false}, {3, 1, 0, 1.0f, false},
    };
    for (const Case& c : cases)
    {
        StoredCollisionOld old;
        old.version = c.version;
        old.type = c.type;
        old.collisionMode = c.mode;
        CollisionModule read;
        ReadOldModule(old, read);
        SCOPED_TRACE(testing::Message() << "version " << c.version << " type " << c.type << " mode " << c.mode);
        EXPECT_EQ(c.expectedRadius, read.radiusScale);
        EXPECT_EQ(c.factors ? 0.25f : 0.0f, read.m_Dampen.scalar);
        EXPECT_EQ(c.factors ? 1.5f : 1.0f, read.m_Bounce.scalar);
        EXPECT_EQ(c.factors ? 0.125f : 0.0f, read.m_EnergyLossOnCollision.scalar);
    }
}

// The sub-emitters as version 1 stored them: six single references, and entries of version 1.
struct StoredSubEmitterOld
{
    PPtr<ParticleSystem> emitter;
    int32_t type = 0;
    int32_t properties = 0;
    static const char* GetTypeString() { return "SubEmitterData"; }
    template <class T> void Transfer(T& transfer)
    {
        // Entries carry a version of their own, separate from the module's, so a version 2 module
        // can hold version 1 entries.
        transfer.SetVersion(1);
        transfer.Transfer(emitter, "emitter");
        transfer.Transfer(type, "type");
        transfer.Transfer(properties, "properties");
    }
};

struct StoredSubModuleOld
{
    int32_t version = 1;
    // Instance ids in the order of kNames, two slots each for birth, collision and death; 0 means
    // no reference.
    int32_t singles[6] = {0, 0, 0, 0, 0, 0};
    core::vector<StoredSubEmitterOld, kMemTempAlloc> list;
    static const char* GetTypeString() { return "SubModule"; }
    template <class T> void Transfer(T& transfer)
    {
        static const char* const kNames[6] = {"subEmitterBirth",      "subEmitterBirth1", "subEmitterCollision",
                                              "subEmitterCollision1", "subEmitterDeath",  "subEmitterDeath1"};
        transfer.SetVersion(version);
        bool enabled = true;
        transfer.Transfer(enabled, "enabled");
        transfer.Align();
        transfer.Transfer(list, "subEmitters");
        transfer.Align();
        for (int i = 0; i < 6; ++i)
        {
            PPtr<ParticleSystem> single(singles[i]);
            transfer.Transfer(single, kNames[i]);
        }
    }
};

TEST(ParticleModuleConversion, OldSubEmittersAreRebuiltFromTheirSingleReferences)
{
    {
        StoredSubModuleOld old;
        old.singles[1] = 11;
        old.singles[2] = 12;
        old.singles[5] = 13;
        old.list.resize(2); // what version 1 may have held in the list is replaced
        SubModule read;
        ReadOldModule(old, read);
        ASSERT_EQ(3u, read.subEmitters.size());
        // Empty slots are skipped and the rest keep their order: slot 1 is a birth, slot 2 a
        // collision and slot 5 a death emitter.
        const int32_t expected[3][2] = {{11, kSubEmitterBirth}, {12, kSubEmitterCollision}, {13, kSubEmitterDeath}};
        for (int i = 0; i < 3; ++i)
        {
            EXPECT_EQ(expected[i][0], read.subEmitters[i].emitter.GetInstanceID());
            EXPECT_EQ(expected[i][1], read.subEmitters[i].type);
            EXPECT_EQ(0, read.subEmitters[i].properties);
        }
    }
    {
        // No reference at all leaves one empty entry.
        StoredSubModuleOld old;
        // All six singles are 0 here, and a birth entry without an emitter is expected instead of
        // an empty list.
        SubModule read;
        ReadOldModule(old, read);
        ASSERT_EQ(1u, read.subEmitters.size());
        EXPECT_EQ(0, read.subEmitters[0].emitter.GetInstanceID());
        EXPECT_EQ(kSubEmitterBirth, read.subEmitters[0].type);
    }
    {
        // Entries of version 1 did not take their parent's lifetime.
        StoredSubModuleOld old;
        // At version 2 the list is used as stored, but its entry is still of version 1: the
        // lifetime bit is cleared and the colour bit stays.
        old.version = 2;
        old.list.resize(1);
        old.list[0].emitter = PPtr<ParticleSystem>(21);
        old.list[0].type = kSubEmitterDeath;
        old.list[0].properties = kSubEmitterInheritColor | kSubEmitterInheritLifetime;
        SubModule read;
        ReadOldModule(old, read);
        ASSERT_EQ(1u, read.subEmitters.size());
        EXPECT_EQ(21, read.subEmitters[0].emitter.GetInstanceID());
        EXPECT_EQ(kSubEmitterInheritColor, read.subEmitters[0].properties);
    }
}
} // namespace
