/*
 * Tests how a shader program picks one of its variants for a wanted keyword set, makes the
 * variant's GPU program on demand, and remembers both the choice and the failures. Fixture tests
 * run against a test device whose counters and type sets let them force failures and see what was
 * made or destroyed. A lookup goes to the program's variant cache first; on a miss the variants
 * are scored, the winner's GPU program is made, and the outcome is either cached or recorded as a
 * failed keyword set. Variants handed to a program belong to it and die through the device, so the
 * device has to outlive the programs.
 */
#include "Runtime/Shaders/ShaderProgram.h"

#include "Runtime/Core/Allocator/Allocation.h"
#include "Runtime/Core/Threads/Thread.h"
#include "Runtime/GfxDevice/NativePluginInterfaces.h"
#include "Runtime/GfxDevice/ShaderSubProgram.h"
#include "Runtime/Shaders/ShaderVariantCache.h"
#include "Runtime/Shaders/Testing/ShaderVariantTestDevice.h"

#include <gtest/gtest.h>
#include <xxhash.h>

#include <atomic>
#include <cstring>
#include <initializer_list>
#include <thread>
#include <vector>

namespace
{
// Keyword bits away from the shadow keywords 5-7.
const int kVariantA = 40;
const int kVariantB = 41;
const int kVariantC = 42;
const int kVariantD = 43;
// Types 5 and 6 are the ones tests register with the device as failing or unsupported, so variants
// of this type keep getting working programs.
const int kProgramTypeForVariants = 4;

// Bit n lands in word n / 64 of the set, so 40 is in word 0 and 200 is bit 8 of word 3.
ShaderKeywordSet VariantKeywords(std::initializer_list<int> bits)
{
    ShaderKeywordSet set;
    for (int bit : bits)
        set.Enable(bit);
    return set;
}

class ShaderProgramTest : public testing::Test
{
protected:
    explicit ShaderProgramTest(GfxRendererType renderer = kGfxRendererOpenGLES3x) : m_Device(renderer) {}
    // The destructor body runs before the members are destroyed, so the device and its scope are
    // still in place when the last releases send the variants back through the device.
    ~ShaderProgramTest() override
    {
        for (ShaderProgram* program : m_Programs)
            program->Release();
    }

    // The fixture holds the reference the program is born with and drops it at teardown. A test
    // that releases a program from here must retain it first.
    ShaderProgram* NewProgram(size_t reserved = 4, int stage = 1)
    {
        ShaderProgram* program = VIREL_NEW(ShaderProgram, kMemShader)(kMemShader, reserved, stage);
        m_Programs.push_back(program);
        return program;
    }
    // The returned variant has no owner until AddSubProgram takes it. The length comes from
    // strlen, so the terminating zero is not part of the code: the default is 4 bytes.
    ShaderSubProgram* NewVariant(const ShaderKeywordSet& keywords, int type = kProgramTypeForVariants,
                                 const char* code = "code")
    {
        return new ShaderSubProgram("variant test", type, reinterpret_cast<const uint8_t*>(code), strlen(code),
                                    &m_PassPropertyIDs, keywords);
    }
    // A program holding one variant per keyword set, in order.
    ShaderProgram* ProgramWith(const std::vector<ShaderKeywordSet>& variants)
    {
        ShaderProgram* program = NewProgram(variants.size());
        for (const ShaderKeywordSet& keywords : variants)
            program->AddSubProgram(NewVariant(keywords));
        return program;
    }
    // The variant's position in the program, -1 for null or a stranger.
    static int IndexOf(const ShaderProgram& program, const ShaderSubProgram* variant)
    {
        for (size_t i = 0; i < program.GetSubProgramCount(); ++i)
            if (program.GetSubProgram(i) == variant)
                return static_cast<int>(i);
        return -1;
    }

    VariantTestDevice m_Device;
    // Declared after m_Device because it is built from it; members are destroyed in reverse order,
    // so the scope ends while the device still exists.
    VariantTestDeviceScope m_Scope{m_Device};
    dynamic_array<int32_t> m_PassPropertyIDs{kMemShader};
    std::vector<ShaderProgram*> m_Programs;
};

class ShaderProgramNullDeviceTest : public ShaderProgramTest
{
protected:
    ShaderProgramNullDeviceTest() : ShaderProgramTest(kGfxRendererNull) {}
};

// A wanted keyword the variant has adds 1 and an unwanted one costs 16, while a wanted keyword the
// variant lacks costs nothing. With nothing wanted, {C} and {D} both score -16 and the earlier one
// wins; for wanted {201}, the variant {200} scores -16 against 1.
TEST_F(ShaderProgramTest, TheBestVariantHasTheMostWantedKeywordsAndFarFewerUnwantedOnes)
{
    struct Case
    {
        const char* name;
        std::vector<ShaderKeywordSet> variants;
        ShaderKeywordSet wanted;
        int expected;
    };
    const ShaderKeywordSet none;
    const Case cases[] = {
        // Scores 0, 1 and 2 - 16.
        {"one unwanted keyword outweighs a wanted one",
         {none, VariantKeywords({kVariantA}), VariantKeywords({kVariantA, kVariantB, kVariantC})},
         VariantKeywords({kVariantA, kVariantB}),
         1},
        {"the exact set wins",
         {VariantKeywords({kVariantA}), VariantKeywords({kVariantA, kVariantB})},
         VariantKeywords({kVariantA, kVariantB}),
         1},
        {"nothing wanted: the fewest keywords",
         {VariantKeywords({kVariantA, kVariantB}), VariantKeywords({kVariantC}), VariantKeywords({kVariantD})},
         none,
         1},
        {"nothing wanted: the first of the empty ones", {VariantKeywords({kVariantA}), none, none}, none, 1},
        {"ties keep the earlier variant",
         {VariantKeywords({kVariantA}), VariantKeywords({kVariantB})},
         VariantKeywords({kVariantA, kVariantB}),
         0},
        {"keywords of the last word count too",
         {VariantKeywords({200}), VariantKeywords({201})},
         VariantKeywords({201}),
         1},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        ShaderProgram* program = ProgramWith(c.variants);
        // The bare scoring and the full lookup have to agree when no program fails. The lookup
        // also makes the GPU program and reports a status, which starts at -1 so that an unwritten
        // one is noticed.
        EXPECT_EQ(c.expected, IndexOf(*program, program->FindBestSubProgram(c.wanted)));
        int status = -1;
        EXPECT_EQ(c.expected, IndexOf(*program, program->FindSubProgram(c.wanted, nullptr, &status)));
        EXPECT_EQ(kShaderProgramFound, status);
    }
}

// Scores are 1 for {A} and 2 for {A, B}, so the second variant wins until its own set is recorded
// as failed. Failure is matched on a variant's whole keyword set, which is why {A} stays eligible
// after {A, B} has failed.
TEST_F(ShaderProgramTest, AFailedKeywordSetIsNeverChosenEvenWhenItScoresBest)
{
    const ShaderKeywordSet wanted = VariantKeywords({kVariantA, kVariantB});
    ShaderProgram* program = ProgramWith({VariantKeywords({kVariantA}), wanted});
    EXPECT_EQ(1, IndexOf(*program, program->FindBestSubProgram(wanted)));

    program->AddFailedKeywordSet(wanted);
    program->AddFailedKeywordSet(wanted);
    EXPECT_EQ(1u, program->GetFailedKeywordSetCount()) << "a failed set is recorded once";
    EXPECT_EQ(0, IndexOf(*program, program->FindBestSubProgram(wanted)));

    program->AddFailedKeywordSet(VariantKeywords({kVariantA}));
    EXPECT_EQ(nullptr, program->FindBestSubProgram(wanted)) << "every variant failed";
    EXPECT_EQ(nullptr, ProgramWith({})->FindBestSubProgram(wanted)) << "no variants";
}

TEST_F(ShaderProgramTest, AProgramThatCannotBeMadeFailsItsKeywordsAndIsNotCached)
{
    struct Case
    {
        const char* name;
        bool creationAnswersNull;
    };
    const Case cases[] = {{"the program reports itself unsupported", false}, {"the device makes no program", true}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // The device's type sets keep their entries for the whole loop, so the two cases use
        // different types; otherwise the second case would meet a type that is already marked
        // unsupported.
        const int type = c.creationAnswersNull ? 5 : 6;
        (c.creationAnswersNull ? m_Device.failingTypes : m_Device.unsupportedTypes).insert(type);
        ShaderProgram* program = NewProgram();
        program->AddSubProgram(NewVariant(VariantKeywords({}), kProgramTypeForVariants));
        program->AddSubProgram(NewVariant(VariantKeywords({kVariantA}), type));
        // {A} scores 1 and the empty set 0, so the variant with the bad type is tried first and
        // the working one is the fallback.
        const ShaderKeywordSet wanted = VariantKeywords({kVariantA, kVariantB});

        ShaderKeywordSet failed;
        int status = -1;
        // The variant is still returned when its program could not be made. Only the status tells
        // the caller that it is unusable, so a non-null result alone proves nothing.
        ShaderSubProgram* chosen = program->FindSubProgram(wanted, &failed, &status);
        EXPECT_EQ(1, IndexOf(*program, chosen));
        EXPECT_EQ(kShaderProgramFailed, status);
        // The output receives the variant's own set, {A}, and not the wanted {A, B}.
        EXPECT_EQ(VariantKeywords({kVariantA}), failed);
        EXPECT_EQ(2u, program->GetFailedKeywordSetCount()) << "the wanted set and the variant's own";
        // A failure must stay out of the cache, or the next lookup would return the same variant
        // instead of choosing the fallback.
        EXPECT_EQ(0u, program->GetVariantCacheSize());

        // The failed variant is out of the running now; the next best one is made and cached.
        EXPECT_EQ(0, IndexOf(*program, program->FindSubProgram(wanted, nullptr, &status)));
        EXPECT_EQ(kShaderProgramFound, status);
        EXPECT_EQ(1u, program->GetVariantCacheSize());
    }
}

// Variants are ruled out by their own set. With a null output just the wanted {A, B} is recorded
// here, and the variant's {A} is not.
TEST_F(ShaderProgramTest, WithoutAFailedOutputOnlyTheWantedSetFails)
{
    m_Device.unsupportedTypes.insert(6);
    ShaderProgram* program = NewProgram();
    program->AddSubProgram(NewVariant(VariantKeywords({kVariantA}), 6));
    int status = -1;
    EXPECT_NE(nullptr, program->FindSubProgram(VariantKeywords({kVariantA, kVariantB}), nullptr, &status));
    EXPECT_EQ(kShaderProgramFailed, status);
    dynamic_array<ShaderKeywordSet> failed(kMemTempAlloc);
    program->AppendFailedKeywordSets(failed);
    ASSERT_EQ(1u, failed.size());
    EXPECT_EQ(VariantKeywords({kVariantA, kVariantB}), failed[0]);
}

TEST_F(ShaderProgramNullDeviceTest, TheNullDevicesProgramsNeverFail)
{
    m_Device.unsupportedTypes.insert(6);
    ShaderProgram* program = NewProgram();
    ShaderSubProgram* variant = NewVariant(VariantKeywords({kVariantA}), 6);
    // The program is made before the variant is added because AddSubProgram judges support only on
    // a GPU program that already exists.
    variant->EnsureGpuProgram();
    ASSERT_NE(nullptr, variant->GetGpuProgram());
    // Guards the premise: the program must exist and report itself unsupported, otherwise the
    // checks below would pass without testing the null renderer's exception.
    ASSERT_FALSE(variant->GetGpuProgram()->IsSupported());
    program->AddSubProgram(variant);
    EXPECT_EQ(1u, program->GetSubProgramCount()) << "kept although unsupported";

    int status = -1;
    EXPECT_EQ(variant, program->FindSubProgram(VariantKeywords({kVariantA}), nullptr, &status));
    EXPECT_EQ(kShaderProgramFound, status);
    EXPECT_EQ(0u, program->GetFailedKeywordSetCount());
    EXPECT_EQ(1u, program->GetVariantCacheSize());
}

// Adding a variant can destroy it. After AddSubProgram the caller's pointer is valid only if the
// variant was kept, so this test reads counters rather than the dropped variant. WasOffered stays
// true, which separates a program whose variants were all dropped from one that never received
// any.
TEST_F(ShaderProgramTest, AnOfferedVariantWhoseProgramIsUnsupportedIsDroppedAndItsKeywordsFail)
{
    m_Device.unsupportedTypes.insert(6);
    ShaderProgram* program = NewProgram();
    EXPECT_FALSE(program->HasVariants());

    ShaderSubProgram* unsupported = NewVariant(VariantKeywords({kVariantA}), 6);
    unsupported->EnsureGpuProgram();
    program->AddSubProgram(unsupported);
    EXPECT_TRUE(program->WasOffered());
    EXPECT_FALSE(program->HasVariants()) << "offered, but nothing kept";
    EXPECT_EQ(1u, program->GetFailedKeywordSetCount());
    EXPECT_EQ(1, m_Device.destroyedSubProgramCount.load()) << "destroyed through the device";
    EXPECT_EQ(0, m_Device.liveProgramCount.load()) << "with its GPU program";

    // Without a GPU program yet, or with a supported one, the variant is kept.
    program->AddSubProgram(NewVariant(VariantKeywords({kVariantB})));
    // Together with the variant added just before, which has no GPU program yet, this gives the
    // count of 2; the unsupported one no longer counts.
    ShaderSubProgram* made = NewVariant(VariantKeywords({kVariantC}));
    made->EnsureGpuProgram();
    program->AddSubProgram(made);
    EXPECT_TRUE(program->HasVariants());
    EXPECT_EQ(2u, program->GetSubProgramCount());
}

TEST_F(ShaderProgramTest, ChoicesAndMissesAreCachedAndAnswerWithoutMakingProgramsAgain)
{
    ShaderProgram* program = ProgramWith({VariantKeywords({kVariantA})});
    const ShaderKeywordSet wanted = VariantKeywords({kVariantA});
    ShaderSubProgram* first = program->FindSubProgram(wanted, nullptr, nullptr);
    ASSERT_NE(nullptr, first);
    // Adding the variant made nothing on the device; the first lookup did. The same count after
    // the second lookup shows that the answer came from the cache.
    EXPECT_EQ(1, m_Device.createdCount.load());
    EXPECT_EQ(first, program->FindSubProgram(wanted, nullptr, nullptr));
    EXPECT_EQ(1, m_Device.createdCount.load());
    EXPECT_EQ(1u, program->GetVariantCacheSize());

    // A miss is cached as null: a stored program without variants.
    ShaderProgram* empty = NewProgram();
    // The stored id is what lets a program without variants reach the lookup at all; the default
    // id is -1, as in the last case below.
    empty->SetGpuProgramID(7);
    EXPECT_EQ(nullptr, empty->FindSubProgram(wanted, nullptr, nullptr));
    EXPECT_EQ(1u, empty->GetVariantCacheSize());
    // Without a stored program id and without variants nothing is looked up.
    ShaderProgram* none = NewProgram();
    EXPECT_EQ(nullptr, none->FindSubProgram(wanted, nullptr, nullptr));
    EXPECT_EQ(0u, none->GetVariantCacheSize());

    // A cached choice stands even after its keywords fail later.
    program->AddFailedKeywordSet(VariantKeywords({kVariantA}));
    EXPECT_EQ(first, program->FindSubProgram(wanted, nullptr, nullptr));
}

// The bucket count doubles when an insertion would leave more than half of the buckets in use. 16
// entries fit 32 buckets exactly, the 17th forces 64, the 33rd 128 and the 65th 256, which still
// holds 100.
TEST_F(ShaderProgramTest, TheCacheGrowsToKeepItselfAtMostHalfFull)
{
    ShaderProgram* program = ProgramWith({VariantKeywords({})});
    EXPECT_EQ(0u, program->GetVariantCacheBucketCount()) << "no buckets before the first choice";
    struct Step
    {
        size_t entries;
        size_t buckets;
    };
    const Step steps[] = {{1, 32}, {16, 32}, {17, 64}, {32, 64}, {33, 128}, {100, 256}};
    // Runs on across the steps, so the second step adds 15 entries to the first one and not 16 new
    // ones.
    size_t entries = 0;
    for (const Step& step : steps)
    {
        for (; entries < step.entries; ++entries)
        {
            ShaderKeywordSet wanted;
            // Adding 1 keeps the set from being empty and makes it distinct. The only variant has
            // no keywords, so it scores 0 and wins for whatever is wanted.
            wanted.words[1] = entries + 1;
            EXPECT_EQ(program->GetSubProgram(0), program->FindSubProgram(wanted, nullptr, nullptr));
        }
        EXPECT_EQ(step.entries, program->GetVariantCacheSize());
        EXPECT_EQ(step.buckets, program->GetVariantCacheBucketCount()) << step.entries;
    }
    // Every entry survived the growth: asking again makes no program and adds no entry.
    const int created = m_Device.createdCount.load();
    for (size_t i = 0; i < entries; ++i)
    {
        ShaderKeywordSet wanted;
        wanted.words[1] = i + 1;
        EXPECT_EQ(program->GetSubProgram(0), program->FindSubProgram(wanted, nullptr, nullptr));
    }
    EXPECT_EQ(entries, program->GetVariantCacheSize());
    EXPECT_EQ(created, m_Device.createdCount.load());
}

// Uses the cache alone, without a device, because stored pointers are only compared and never
// followed.
TEST(ShaderVariantCache, KeysSharingAHomeBucketProbeTriangularly)
{
    // Four sets whose hashes share their low five bits: the first sits at home, the next ones
    // 1, 3 and 6 buckets on.
    std::vector<ShaderKeywordSet> sharing;
    uint32_t home = 0;
    // Tries successive values until four sets agree in the low five hash bits, the bits that
    // select one of the 32 starting buckets. The first value tried fixes the home bucket.
    for (uint64_t value = 1; sharing.size() < 4; ++value)
    {
        ShaderKeywordSet set;
        set.words[2] = value;
        const uint32_t hash = HashShaderKeywordSet(set);
        if (sharing.empty())
            home = hash & 31u;
        if ((hash & 31u) == home)
            sharing.push_back(set);
    }
    ShaderVariantCache cache;
    // Made-up addresses that serve as distinct markers. The null among them checks that a cached
    // miss differs from an absent key.
    ShaderSubProgram* const values[] = {nullptr, reinterpret_cast<ShaderSubProgram*>(16),
                                        reinterpret_cast<ShaderSubProgram*>(32),
                                        reinterpret_cast<ShaderSubProgram*>(48)};
    // The step grows by one at each collision: 1, then 1 + 2 = 3, then 1 + 2 + 3 = 6.
    const size_t offsets[] = {0, 1, 3, 6};
    for (size_t i = 0; i < sharing.size(); ++i)
        ASSERT_TRUE(cache.Insert(sharing[i], HashShaderKeywordSet(sharing[i]), values[i]));
    for (size_t i = 0; i < sharing.size(); ++i)
    {
        const uint32_t hash = HashShaderKeywordSet(sharing[i]);
        // Masking with 31 wraps past the end: from home 30 the four sets sit in buckets 30, 31, 1
        // and 4.
        EXPECT_EQ(static_cast<ptrdiff_t>((home + offsets[i]) & 31u), cache.BucketOf(sharing[i], hash)) << i;
        // Starts at a value that was never stored, so a Find that returns true without writing its
        // output is caught, also for the null entry.
        ShaderSubProgram* found = reinterpret_cast<ShaderSubProgram*>(1);
        ASSERT_TRUE(cache.Find(sharing[i], hash, found)) << i;
        EXPECT_EQ(values[i], found) << "a stored null is found as null";
    }

    ShaderKeywordSet absent;
    absent.words[3] = 99;
    ShaderSubProgram* found = nullptr;
    EXPECT_FALSE(cache.Find(absent, HashShaderKeywordSet(absent), found));

    // Inserting a stored set replaces its value.
    ASSERT_TRUE(cache.Insert(sharing[0], HashShaderKeywordSet(sharing[0]), values[3]));
    // Still 4: replacing reuses the existing bucket, so repeated insertion of one key does not
    // fill the table.
    EXPECT_EQ(4u, cache.Size());
    ASSERT_TRUE(cache.Find(sharing[0], HashShaderKeywordSet(sharing[0]), found));
    EXPECT_EQ(values[3], found);

    // The all-ones set marks empty buckets and is never stored.
    ShaderKeywordSet allOnes;
    for (uint64_t& word : allOnes.words)
        word = ~uint64_t(0);
    // Refusal matters because a stored all-ones key would look the same as an empty bucket. Insert
    // reports it by returning false and leaves the size alone.
    EXPECT_FALSE(cache.Insert(allOnes, HashShaderKeywordSet(allOnes), nullptr));
    EXPECT_FALSE(cache.Find(allOnes, HashShaderKeywordSet(allOnes), found));
    EXPECT_EQ(4u, cache.Size());
}

TEST(ShaderVariantCache, TheHashIsXXH32OfTheSetsBytesWithTheEngineSeed)
{
    // The bits sit at word edges and in the last word. The hash covers 32 bytes, four words of 64
    // bits, so leaving out the last word would show at 200 and 255.
    for (int bit : {0, 63, 64, 200, 255})
    {
        const ShaderKeywordSet set = VariantKeywords({bit, kVariantA});
        EXPECT_EQ(XXH32(set.words, 32, 0x8F37154Bu), HashShaderKeywordSet(set)) << bit;
    }
}

TEST_F(ShaderProgramTest, TheLastReleaseDestroysTheVariantsThroughTheDevice)
{
    // Created directly and not through NewProgram, because this test drops the last reference
    // itself and the fixture would release the program a second time.
    ShaderProgram* program = VIREL_NEW(ShaderProgram, kMemShader)(kMemShader, 3, 2);
    EXPECT_EQ(1, program->GetRefCount());
    EXPECT_EQ(2, program->GetStage());
    EXPECT_EQ(-1, program->GetGpuProgramID());
    for (int bit : {kVariantA, kVariantB, kVariantC})
        program->AddSubProgram(NewVariant(VariantKeywords({bit})));
    // Two of the three variants are looked up, so two GPU programs are alive. The third is never
    // made, yet it must still be destroyed with the others, hence 3 destroyed variants at the end.
    program->FindSubProgram(VariantKeywords({kVariantA}), nullptr, nullptr);
    program->FindSubProgram(VariantKeywords({kVariantB}), nullptr, nullptr);
    EXPECT_EQ(2, m_Device.liveProgramCount.load());

    program->Retain();
    EXPECT_EQ(2, program->GetRefCount());
    program->Release();
    EXPECT_EQ(1, program->GetRefCount());
    EXPECT_EQ(0, m_Device.destroyedSubProgramCount.load());
    program->Release();
    EXPECT_EQ(3, m_Device.destroyedSubProgramCount.load());
    EXPECT_EQ(0, m_Device.liveProgramCount.load());
}

TEST_F(ShaderProgramTest, RemovedVariantsAreDestroyedAndNoCachedChoiceNamesThem)
{
    const ShaderKeywordSet a = VariantKeywords({kVariantA});
    const ShaderKeywordSet b = VariantKeywords({kVariantB});
    const ShaderKeywordSet c = VariantKeywords({kVariantC});
    ShaderProgram* program = ProgramWith({a, b, a, c});
    // Taken before the removal, since its index changes: removing both {A} variants from A, B, A,
    // C leaves C, B.
    ShaderSubProgram* last = program->GetSubProgram(3);
    // Puts a pointer to variant 0 into the cache. That variant is about to be destroyed, so the
    // cache must not keep the entry.
    EXPECT_EQ(program->GetSubProgram(0), program->FindSubProgram(a, nullptr, nullptr));
    EXPECT_EQ(1u, program->GetVariantCacheSize());

    dynamic_array<ShaderKeywordSet> failed(kMemTempAlloc);
    failed.push_back(a);
    EXPECT_TRUE(program->HasVariantIn(failed));
    program->RemoveVariants(failed);
    EXPECT_FALSE(program->HasVariantIn(failed));
    ASSERT_EQ(2u, program->GetSubProgramCount());
    EXPECT_EQ(last, program->GetSubProgram(0)) << "the last variant takes a removed one's place";
    EXPECT_EQ(c, program->GetKeywordSet(0));
    EXPECT_EQ(b, program->GetKeywordSet(1));
    EXPECT_EQ(2, m_Device.destroyedSubProgramCount.load());
    // Emptied because something was removed. For wanted {A} the remaining {C} and {B} both score
    // -16, so the next lookup settles on the first of them.
    EXPECT_EQ(0u, program->GetVariantCacheSize());

    // The choice for {A} is made again among what is left (a tie: the first).
    EXPECT_EQ(last, program->FindSubProgram(a, nullptr, nullptr));

    dynamic_array<ShaderKeywordSet> unknown(kMemTempAlloc);
    // No variant has this set, so the entry cached just above must survive the call.
    unknown.push_back(VariantKeywords({kVariantD}));
    program->RemoveVariants(unknown);
    EXPECT_EQ(2u, program->GetSubProgramCount());
    EXPECT_EQ(1u, program->GetVariantCacheSize()) << "nothing removed, the cache stays";
}

TEST_F(ShaderProgramTest, AProgramHasShadowVariantsWhenAVariantHasAShadowKeyword)
{
    struct Case
    {
        int keyword;
        bool shadow;
    };
    // Keywords 4 and 8 border the shadow range on both sides. 64 + 5 is bit 5 of the second word,
    // which a check that ignored the word index would take for a shadow keyword.
    const Case cases[] = {{4, false}, {5, true}, {6, true}, {7, true}, {8, false}, {64 + 5, false}};
    for (const Case& c : cases)
    {
        ShaderProgram* program = ProgramWith({VariantKeywords({kVariantA}), VariantKeywords({c.keyword})});
        // HasShadowVariants reports what this call worked out, so it has to run after the variants
        // are added.
        program->ComputeHasShadowVariants();
        EXPECT_EQ(c.shadow, program->HasShadowVariants()) << c.keyword;
    }
}

// For a stage that a plugin handles, a cached variant is accepted only if it was compiled with the
// plugin's keywords that are wanted; otherwise the choice is made again. Recording the cached
// variant's set as failed makes the difference visible, because a fresh choice skips failed sets
// while a cached answer ignores them.
TEST_F(ShaderProgramTest, UnderAPluginsKeywordsOnlyAVariantCompiledWithThemAnswersFromTheCache)
{
    VirelShaderCompilerExtPluginConfigure* configure = GetShaderCompilerExtPluginConfigure();
    dynamic_array<ShaderCompilerExtPluginRecord>* records = GetShaderCompilerExtPluginRecords();
    ASSERT_NE(nullptr, configure);
    ASSERT_NE(nullptr, records);
    configure->ReserveKeyword("VARIANT_TEST_PLUGIN_KEYWORD");
    // The index is assigned at run time, so it is looked up by name; the keyword sets below depend
    // on it being valid.
    const int reserved = FindShaderKeywordIndex("VARIANT_TEST_PLUGIN_KEYWORD");
    ASSERT_GE(reserved, 0);
    // The plugin handles the vertex stage.
    records->push_back({nullptr, nullptr, 1u << 1, 0});

    // In the plain program the empty set scores 0 and {A} -16; in the compiled one the reserved
    // keyword scores 1. Both programs therefore pick and cache variant 0.
    const ShaderKeywordSet wanted = VariantKeywords({reserved});
    ShaderProgram* plain = ProgramWith({VariantKeywords({}), VariantKeywords({kVariantA})});
    ShaderProgram* compiled = ProgramWith({VariantKeywords({reserved}), VariantKeywords({kVariantA})});
    EXPECT_EQ(plain->GetSubProgram(0), plain->FindSubProgram(wanted, nullptr, nullptr));
    EXPECT_EQ(compiled->GetSubProgram(0), compiled->FindSubProgram(wanted, nullptr, nullptr));
    // Once the cached variants' own sets fail, only the program whose cached variant lacks the
    // plugin's keyword chooses again.
    plain->AddFailedKeywordSet(VariantKeywords({}));
    compiled->AddFailedKeywordSet(VariantKeywords({reserved}));
    // The cached variant lacks the reserved keyword, so the choice is repeated. The empty set has
    // failed by now, which leaves {A} despite its -16.
    EXPECT_EQ(plain->GetSubProgram(1), plain->FindSubProgram(wanted, nullptr, nullptr));
    EXPECT_EQ(compiled->GetSubProgram(0), compiled->FindSubProgram(wanted, nullptr, nullptr));
    // A stage the plugin does not handle answers from the cache.
    ShaderProgram* fragment = NewProgram(2, 2);
    fragment->AddSubProgram(NewVariant(VariantKeywords({})));
    fragment->AddSubProgram(NewVariant(VariantKeywords({kVariantA})));
    // This program has stage 2, while the record's mask has only bit 1 set. The cached variant is
    // returned although it lacks the keyword and its set has failed.
    ShaderSubProgram* first = fragment->FindSubProgram(wanted, nullptr, nullptr);
    fragment->AddFailedKeywordSet(VariantKeywords({}));
    EXPECT_EQ(first, fragment->FindSubProgram(wanted, nullptr, nullptr));

    // The records are shared beyond this test; one left behind would change how cached choices are
    // accepted in later tests.
    records->clear();
}

TEST_F(ShaderProgramTest, VariantsAreChosenFromSeveralThreadsAtOnce)
{
    std::vector<ShaderKeywordSet> variants;
    for (int i = 0; i < 8; ++i)
        variants.push_back(VariantKeywords({kVariantA + i}));
    ShaderProgram* program = ProgramWith(variants);
    // Wanted sets that name one variant each, and combinations that name none exactly.
    std::vector<ShaderKeywordSet> wanted;
    std::vector<ShaderSubProgram*> expected;
    for (int i = 0; i < 64; ++i)
    {
        // The extra bit from 100 + i makes the 64 sets distinct without changing the winner, since
        // no variant has it. For i = 9 the set is {41, 109} and variant 1 wins with a score of 1.
        ShaderKeywordSet set = VariantKeywords({kVariantA + (i % 8)});
        set.Enable(100 + i);
        wanted.push_back(set);
        // The expected choices are worked out on one thread before the others start, so they do
        // not depend on the race.
        expected.push_back(program->FindBestSubProgram(set));
    }

    const int kThreads = 4;
    std::atomic<int> mismatches{0};
    std::atomic<int> ready{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
    {
        threads.emplace_back(
            [&, t]
            {
                // Holds the threads back until all four are running, so that their first lookups
                // overlap while nothing is cached yet.
                ready.fetch_add(1);
                while (ready.load() < kThreads)
                    std::this_thread::yield();
                for (int round = 0; round < 20; ++round)
                {
                    for (size_t i = 0; i < wanted.size(); ++i)
                    {
                        // The threads start at sets 0, 16, 32 and 48 and wrap around. These
                        // offsets are multiples of 8, so the threads begin with different sets
                        // that choose the same variant and compete to make its GPU program.
                        const size_t k = (i + static_cast<size_t>(t) * 16) % wanted.size();
                        int status = -1;
                        if (program->FindSubProgram(wanted[k], nullptr, &status) != expected[k] ||
                            status != kShaderProgramFound)
                            mismatches.fetch_add(1);
                    }
                }
            });
    }
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(0, mismatches.load());
    // One entry per distinct set, though four threads looked each of them up 20 times. Reaching 64
    // entries also makes the table grow twice while other threads use it.
    EXPECT_EQ(wanted.size(), program->GetVariantCacheSize());
    // However many threads made a variant's program at once, one program per variant is left.
    EXPECT_EQ(8, m_Device.liveProgramCount.load());
    for (size_t i = 0; i < program->GetSubProgramCount(); ++i)
        EXPECT_NE(nullptr, program->GetSubProgram(i)->GetGpuProgram());
}
} // namespace
