/*
 * Checks the quality settings manager: its built-in levels, the correction of values out of range,
 * what applying a level passes on, and how current and older stored forms are read. The fixture
 * installs hooks that turn applied values into lines of one shared list, so tests compare content
 * and order without a renderer or a screen; the stored preference comes from a map the tests fill.
 * Tests of stored data write a manager or a small record laid out like an older version, then read
 * it into a second manager. Hooks and play mode are global, so the fixture saves them first and
 * puts them back after deleting its managers.
 */
#include "Runtime/Player/QualitySettings.h"

#include "Runtime/Core/Testing/ConsoleCapture.h"
#include "Runtime/Objects/ManagerContext.h"
#include "Runtime/Objects/TypeRegistry.h"
#include "Runtime/Player/Testing/SettingsTransferSupport.h"
#include "Runtime/ScriptComponents/ScriptManager.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace
{
using namespace SettingsTransfer;

// What the applied level reached, in order, through hooks the test installs.
std::vector<std::string> s_SettingsCalls;
// Stands for the player's stored preferences. SetUp empties it, so a test starts with no quality
// level chosen.
std::map<std::string, int32_t> s_Preferences;

void RecordAnisotropic(int mode)
{
    s_SettingsCalls.push_back("aniso " + std::to_string(mode));
}
// The reupload flag becomes part of the text, so a comparison of the lines covers it too.
void RecordMipmapLimit(int limit, bool reupload)
{
    s_SettingsCalls.push_back("mip " + std::to_string(limit) + (reupload ? " reupload" : ""));
}
// std::to_string writes six decimals, so a test that expects a bias line has to build its text the
// same way.
void RecordLODBias(float bias)
{
    s_SettingsCalls.push_back("bias " + std::to_string(bias));
}
void RecordMaximumLOD(int level)
{
    s_SettingsCalls.push_back("maxlod " + std::to_string(level));
}
// Just a missing key gives the default; a stored 0 is returned as 0, which keeps "no preference"
// apart from "level 0".
int32_t ReadPreference(const char* key, int32_t defaultValue)
{
    std::map<std::string, int32_t>::const_iterator found = s_Preferences.find(key);
    return found != s_Preferences.end() ? found->second : defaultValue;
}
void RecordReapply()
{
    s_SettingsCalls.push_back("resolution");
}

// Holds the manager under test and a second one made on demand as the target of reads. Hooks that
// were installed before the test are kept as pointers and restored in TearDown.
class QualitySettingsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The tables are handed over by address, so they are static and stay valid after SetUp
        // returns.
        static const QualitySettingsTextureHooks kTextures = {&RecordAnisotropic, &RecordMipmapLimit};
        static const QualitySettingsLODHooks kLOD = {&RecordLODBias, &RecordMaximumLOD};
        static const QualitySettingsPreferenceHooks kPreferences = {&ReadPreference};
        static const QualitySettingsScreenHooks kScreen = {&RecordReapply};
        // All four must be read before the setters below run, or the test's own tables would be
        // saved and later "restored".
        m_SavedTextures = &GetQualitySettingsTextureHooks();
        m_SavedLOD = &GetQualitySettingsLODHooks();
        m_SavedPreferences = &GetQualitySettingsPreferenceHooks();
        m_SavedScreen = &GetQualitySettingsScreenHooks();
        SetQualitySettingsTextureHooks(&kTextures);
        SetQualitySettingsLODHooks(&kLOD);
        SetQualitySettingsPreferenceHooks(&kPreferences);
        SetQualitySettingsScreenHooks(&kScreen);
        m_SavedPlayMode = IsPlayModeActive();
        s_SettingsCalls.clear();
        s_Preferences.clear();
        m_Settings = Object::Produce<QualitySettings>();
        // A fatal failure here skips the test body but not TearDown, which therefore has to cope
        // with a null manager.
        ASSERT_NE(nullptr, m_Settings);
    }
    void TearDown() override
    {
        // Either pointer may be null: m_Copy when no test step asked for it, m_Settings when the
        // test deleted the manager itself. The managers go while the recording hooks are still
        // installed.
        for (QualitySettings* settings : {m_Settings, m_Copy})
            if (settings != nullptr)
                Object::Delete(settings);
        SetQualitySettingsScreenHooks(m_SavedScreen);
        SetQualitySettingsPreferenceHooks(m_SavedPreferences);
        SetQualitySettingsLODHooks(m_SavedLOD);
        SetQualitySettingsTextureHooks(m_SavedTextures);
        SetPlayModeActive(m_SavedPlayMode);
    }
    // Made on the first call and the same object afterwards. A loop that calls this reads into a
    // manager that still holds the result of the round before.
    QualitySettings& Copy()
    {
        if (m_Copy == nullptr)
            m_Copy = Object::Produce<QualitySettings>();
        return *m_Copy;
    }
    // One level, made from the built-in "High".
    void UseOneLevel(void (*change)(QualitySetting&))
    {
        // The change is made to a local copy before it is handed over. SetLevels stores values as
        // given, without bringing them into range, and the tests of stored bad values build on
        // that.
        dynamic_array<QualitySetting> levels(kMemTempAlloc);
        QualitySettings::MakeBuiltinLevels(levels);
        dynamic_array<QualitySetting> one(kMemTempAlloc);
        one.push_back(levels[QualitySettings::kHighLevel]);
        change(one[0]);
        m_Settings->SetLevels(one, 0);
    }

    QualitySettings* m_Settings = nullptr;
    QualitySettings* m_Copy = nullptr;
    const QualitySettingsTextureHooks* m_SavedTextures = nullptr;
    const QualitySettingsLODHooks* m_SavedLOD = nullptr;
    const QualitySettingsPreferenceHooks* m_SavedPreferences = nullptr;
    const QualitySettingsScreenHooks* m_SavedScreen = nullptr;
    bool m_SavedPlayMode = false;
};

TEST_F(QualitySettingsTest, IsTheGlobalManagerOfSlotEleven)
{
    // Looks the type up by its persistent id and then checks that the manager table expects this
    // very record for its quality settings slot.
    const TypeRecord* type = GetTypeRegistry()->FindByPersistentId(47);
    ASSERT_NE(nullptr, type);
    EXPECT_STREQ("QualitySettings", type->className);
    EXPECT_STREQ("", type->classNamespace);
    EXPECT_TRUE(type->IsDerivedFrom(GlobalGameManager::GetTypeStatic()));
    EXPECT_EQ(type, GetExpectedManagerType(ManagerContext::kQualitySettings));
    // The factory's manager has no levels.
    EXPECT_EQ(0, m_Settings->GetLevelCount());
    EXPECT_EQ(0, m_Settings->GetStrippedMaximumLODLevel());

    // Producing a manager does not enter it in the table, so both getters give null until the
    // table is filled.
    EXPECT_EQ(nullptr, GetQualitySettings());
    EXPECT_EQ(nullptr, GetQualitySettingsIfLoaded());
    SetManagerInTable(ManagerContext::kQualitySettings, m_Settings);
    EXPECT_EQ(m_Settings, GetQualitySettings());
    EXPECT_EQ(m_Settings, GetQualitySettingsIfLoaded());
    // Deleting the manager also empties its slot, as the last check shows. The pointer is cleared
    // so that TearDown does not delete it a second time.
    Object::Delete(m_Settings);
    m_Settings = nullptr;
    EXPECT_EQ(nullptr, GetQualitySettings());
}

TEST_F(QualitySettingsTest, ResetGivesTheSixBuiltInLevelsWithUltraCurrent)
{
    m_Settings->Reset();
    ASSERT_EQ(6, m_Settings->GetLevelCount());
    EXPECT_EQ(5, m_Settings->GetCurrentIndex());
    struct Expected
    {
        const char* name;
        int32_t pixelLights, shadows, shadowResolution, cascades;
        float distance;
        int32_t shadowmask, blendWeights, textureQuality, anisotropic, antiAliasing, vSync;
        bool softParticles, softVegetation, probes, billboards;
        float lodBias;
        int32_t budget;
    };
    // The columns follow the fields of Expected. "Very Low" is the one row with textureQuality 1,
    // and the last column grows fourfold from row to row, from 4 up to 4096.
    const Expected expected[6] = {
        {"Very Low", 0, 0, 0, 1, 15.0f, 0, 1, 1, 0, 0, 0, false, false, false, false, 0.3f, 4},
        {"Low", 0, 0, 0, 1, 20.0f, 0, 2, 0, 0, 0, 0, false, false, false, false, 0.4f, 16},
        {"Medium", 1, 1, 0, 1, 20.0f, 0, 2, 0, 1, 0, 1, false, false, false, false, 0.7f, 64},
        {"High", 2, 2, 1, 2, 40.0f, 1, 2, 0, 1, 0, 1, false, true, true, true, 1.0f, 256},
        {"Very High", 3, 2, 2, 2, 70.0f, 1, 4, 0, 2, 2, 1, true, true, true, true, 1.5f, 1024},
        {"Ultra", 4, 2, 2, 4, 150.0f, 1, 4, 0, 2, 2, 1, true, true, true, true, 2.0f, 4096},
    };
    for (int i = 0; i < 6; ++i)
    {
        const QualitySetting& l = m_Settings->GetLevels()[static_cast<size_t>(i)];
        const Expected& e = expected[i];
        SCOPED_TRACE(e.name);
        EXPECT_STREQ(e.name, l.name.c_str());
        EXPECT_EQ(e.pixelLights, l.pixelLightCount);
        EXPECT_EQ(e.shadows, l.shadows);
        EXPECT_EQ(e.shadowResolution, l.shadowResolution);
        EXPECT_EQ(e.cascades, l.shadowCascades);
        EXPECT_FLOAT_EQ(e.distance, l.shadowDistance);
        EXPECT_EQ(e.shadowmask, l.shadowmaskMode);
        EXPECT_EQ(e.blendWeights, l.blendWeights);
        EXPECT_EQ(e.textureQuality, l.textureQuality);
        EXPECT_EQ(e.anisotropic, l.anisotropicTextures);
        EXPECT_EQ(e.antiAliasing, l.antiAliasing);
        EXPECT_EQ(e.vSync, l.vSyncCount);
        EXPECT_EQ(e.softParticles, l.softParticles);
        EXPECT_EQ(e.softVegetation, l.softVegetation);
        EXPECT_EQ(e.probes, l.realtimeReflectionProbes);
        EXPECT_EQ(e.billboards, l.billboardsFaceCameraPosition);
        EXPECT_FLOAT_EQ(e.lodBias, l.lodBias);
        EXPECT_EQ(e.budget, l.particleRaycastBudget);
        // Shared by every level.
        EXPECT_EQ(1, l.shadowProjection);
        EXPECT_FLOAT_EQ(3.0f, l.shadowNearPlaneOffset);
        EXPECT_FLOAT_EQ(0.33333334f, l.shadowCascade2Split);
        // The three values are 1/15, 3/15 and 7/15, so the steps between them double: 1, 2, then 4
        // fifteenths. The single split for two cascades, 1/3, leaves 2/3 and follows the same
        // pattern.
        EXPECT_FLOAT_EQ(0.06666667f, l.shadowCascade4Split.x);
        EXPECT_FLOAT_EQ(0.2f, l.shadowCascade4Split.y);
        EXPECT_FLOAT_EQ(0.46666667f, l.shadowCascade4Split.z);
        EXPECT_EQ(0, l.maximumLODLevel);
        EXPECT_EQ(2, l.asyncUploadTimeSlice);
        EXPECT_EQ(4, l.asyncUploadBufferSize);
        EXPECT_FLOAT_EQ(1.0f, l.resolutionScalingFixedDPIFactor);
    }
}

TEST_F(QualitySettingsTest, CheckConsistencyBringsEveryFieldIntoItsRange)
{
    // The pointer to member lets one loop set and check a different field for each row.
    struct IntCase
    {
        const char* field;
        int32_t QualitySetting::*member;
        int32_t stored;
        int32_t expected;
    };
    // Plain ranges cut off at their ends, as with textureQuality 11 to 10. Fields that allow only
    // certain steps go down to the next allowed one: cascades and blend weights know 1, 2 and 4,
    // anti-aliasing 0, 2, 4 and 8. So 7 samples become 4, 1 becomes 0 and 32 becomes 8.
    const IntCase ints[] = {
        {"pixelLightCount", &QualitySetting::pixelLightCount, -4, 0},
        {"pixelLightCount", &QualitySetting::pixelLightCount, 40, 40},
        {"shadows", &QualitySetting::shadows, 3, 2},
        {"shadows", &QualitySetting::shadows, -1, 0},
        {"shadowResolution", &QualitySetting::shadowResolution, 7, 3},
        {"shadowProjection", &QualitySetting::shadowProjection, 2, 1},
        {"shadowCascades", &QualitySetting::shadowCascades, 0, 1},
        {"shadowCascades", &QualitySetting::shadowCascades, 3, 2},
        {"shadowCascades", &QualitySetting::shadowCascades, 4, 4},
        {"shadowCascades", &QualitySetting::shadowCascades, 9, 4},
        {"blendWeights", &QualitySetting::blendWeights, 0, 1},
        {"blendWeights", &QualitySetting::blendWeights, 3, 2},
        {"blendWeights", &QualitySetting::blendWeights, 5, 4},
        {"textureQuality", &QualitySetting::textureQuality, 11, 10},
        {"textureQuality", &QualitySetting::textureQuality, -2, 0},
        {"anisotropicTextures", &QualitySetting::anisotropicTextures, 3, 2},
        {"antiAliasing", &QualitySetting::antiAliasing, 1, 0},
        {"antiAliasing", &QualitySetting::antiAliasing, -5, 0},
        {"antiAliasing", &QualitySetting::antiAliasing, 3, 2},
        {"antiAliasing", &QualitySetting::antiAliasing, 5, 4},
        {"antiAliasing", &QualitySetting::antiAliasing, 7, 4},
        {"antiAliasing", &QualitySetting::antiAliasing, 8, 8},
        {"antiAliasing", &QualitySetting::antiAliasing, 32, 8},
        {"vSyncCount", &QualitySetting::vSyncCount, 3, 2},
        {"maximumLODLevel", &QualitySetting::maximumLODLevel, 9, 7},
        {"maximumLODLevel", &QualitySetting::maximumLODLevel, -1, 0},
        // Not kept in range.
        {"particleRaycastBudget", &QualitySetting::particleRaycastBudget, -8, -8},
        {"shadowmaskMode", &QualitySetting::shadowmaskMode, 9, 9},
    };
    for (const IntCase& c : ints)
    {
        // A new level for each row, so a correction made for one row cannot affect another.
        QualitySetting level;
        level.*c.member = c.stored;
        level.Clamp();
        EXPECT_EQ(c.expected, level.*c.member) << c.field << " stored as " << c.stored;
    }

    struct FloatCase
    {
        const char* field;
        float QualitySetting::*member;
        float stored;
        float expected;
    };
    // lodBias has the lower bound 0.01 instead of 0: a stored 0 is raised to it, and 0.02 stays.
    // The last row shows that shadowCascade2Split is left alone even when negative.
    const FloatCase floats[] = {
        {"shadowDistance", &QualitySetting::shadowDistance, -3.0f, 0.0f},
        {"shadowNearPlaneOffset", &QualitySetting::shadowNearPlaneOffset, -1.0f, 0.0f},
        {"lodBias", &QualitySetting::lodBias, 0.0f, 0.01f},
        {"lodBias", &QualitySetting::lodBias, 0.01f, 0.01f},
        {"lodBias", &QualitySetting::lodBias, 0.02f, 0.02f},
        {"shadowCascade2Split", &QualitySetting::shadowCascade2Split, -2.0f, -2.0f},
    };
    for (const FloatCase& c : floats)
    {
        QualitySetting level;
        level.*c.member = c.stored;
        level.Clamp();
        EXPECT_FLOAT_EQ(c.expected, level.*c.member) << c.field << " stored as " << c.stored;
    }

    // Values in range, the lower bound of lodBias too, count as no correction (no warning on load).
    dynamic_array<QualitySetting> builtin(kMemTempAlloc);
    // Clamp returns how many values it changed, so a built-in level must give 0. The load adds
    // these counts up for its warning.
    QualitySettings::MakeBuiltinLevels(builtin);
    builtin[0].lodBias = 0.01f;
    for (QualitySetting& level : builtin)
        EXPECT_EQ(0, level.Clamp()) << level.name.c_str();

    // Through the manager: every level, and the current index.
    m_Settings->Reset();
    // The manager's list is copied, edited and set again. The 3 cascades and 5 samples stay as
    // they are until CheckConsistency turns them into 2 and 4.
    dynamic_array<QualitySetting> levels(m_Settings->GetLevels());
    levels[0].shadowCascades = 3;
    levels[5].antiAliasing = 5;
    m_Settings->SetLevels(levels, 5);
    m_Settings->CheckConsistency();
    EXPECT_EQ(2, m_Settings->GetLevels()[0].shadowCascades);
    EXPECT_EQ(4, m_Settings->GetLevels()[5].antiAliasing);
    // Index 5 is the last of six levels and so within range; the check must not move it.
    EXPECT_EQ(5, m_Settings->GetCurrentIndex());
}

// An empty list would leave the current index pointing at nothing, so the check adds the built-in
// "High" and makes it current. Two pixel lights are the value of that level in the table of the
// reset test.
TEST_F(QualitySettingsTest, CheckConsistencyGivesAnEmptyListTheHighLevel)
{
    m_Settings->CheckConsistency();
    ASSERT_EQ(1, m_Settings->GetLevelCount());
    EXPECT_STREQ("High", m_Settings->GetCurrent().name.c_str());
    EXPECT_EQ(0, m_Settings->GetCurrentIndex());
    EXPECT_EQ(2, m_Settings->GetCurrent().pixelLightCount);
}

TEST_F(QualitySettingsTest, LoadTakesTheStoredPreferenceClampedToTheLevels)
{
    struct Case
    {
        const char* what;
        bool stored;
        int32_t preference;
        int expected;
    };
    // With six levels the valid indices are 0 to 5, so 9 becomes 5 and -3 becomes 0. In the first
    // row the preference is not stored, and its value is not used.
    const Case cases[] = {
        {"no preference keeps the loaded level", false, 0, 2},
        {"a level in range", true, 4, 4},
        {"above the levels", true, 9, 5},
        {"below the levels", true, -3, 0},
    };
    for (const Case& c : cases)
    {
        // Emptied in each round so that the first case really has no key. The last round leaves
        // one entry, which the size check after the loop expects to find unaccompanied.
        s_Preferences.clear();
        if (c.stored)
            s_Preferences[QualitySettings::kPreferenceKey] = c.preference;
        m_Settings->Reset();
        dynamic_array<QualitySetting> levels(m_Settings->GetLevels());
        // Level 2 is neither the 5 that Reset chooses nor the result of another case, so a load
        // that ignored the loaded index would show.
        m_Settings->SetLevels(levels, 2);
        m_Settings->AwakeFromLoad(kDefaultAwakeFromLoad);
        EXPECT_EQ(c.expected, m_Settings->GetCurrentIndex()) << c.what;
    }
    // The engine never writes the preference.
    EXPECT_EQ(1u, s_Preferences.size());
}

TEST_F(QualitySettingsTest, LoadAppliesTheLevelInOrder)
{
    m_Settings->Reset();
    dynamic_array<QualitySetting> levels(m_Settings->GetLevels());
    // The built-in maximum is 0 for every level; 3 shows that the value passed on comes from this
    // level.
    levels[0].maximumLODLevel = 3;
    m_Settings->SetLevels(levels, 0);
    // While playing, the stripped maximum takes part in the result; switching play mode off leaves
    // the level's own value.
    SetPlayModeActive(false);
    m_Settings->AwakeFromLoad(kDefaultAwakeFromLoad);
    // These are the values of "Very Low": anisotropic 0, texture quality 1 passed on as the mipmap
    // limit, and bias 0.3. No resolution line follows, so a load does not request the resolution
    // again.
    const std::vector<std::string> expected = {"aniso 0", "mip 1 reupload", "bias " + std::to_string(0.3f), "maxlod 3"};
    EXPECT_EQ(expected, s_SettingsCalls);
}

TEST_F(QualitySettingsTest, TheStrippedMaximumLevelCountsOnlyWhilePlaying)
{
    // The level's own maximum is 0 and the stripped one is 2, so the two cases differ: 2 while
    // playing, 0 otherwise.
    UseOneLevel([](QualitySetting& level) { level.maximumLODLevel = 0; });
    m_Settings->SetStrippedMaximumLODLevel(2);
    for (bool playing : {true, false})
    {
        SetPlayModeActive(playing);
        s_SettingsCalls.clear();
        m_Settings->ApplySettings();
        // Fatal, because the next line reads the fourth entry.
        ASSERT_EQ(4u, s_SettingsCalls.size());
        EXPECT_EQ(playing ? "maxlod 2" : "maxlod 0", s_SettingsCalls[3]) << "playing " << playing;
    }
}

TEST_F(QualitySettingsTest, ComparingWithThePreviousLevelRequestsTheResolutionOnlyOnAChange)
{
    m_Settings->Reset();
    // previous and current are level indices. The last two cases pass -1 and 9, which name no
    // level, so there is nothing to compare with and no request is made although compare is set.
    struct Case
    {
        int previous;
        int current;
        bool compare;
        bool requested;
    };
    // Levels 3 and 4 differ in anti-aliasing, 2 and 3 in nothing the screen cares about, 0 and
    // 2 in vertical sync.
    const Case cases[] = {
        {3, 4, true, true},   {2, 3, true, false},  {0, 2, true, true},
        {3, 4, false, false}, {-1, 4, true, false}, {9, 4, true, false},
    };
    for (const Case& c : cases)
    {
        // The levels stay the same in each round and only the current index moves, so the outcome
        // depends on the pair of levels and the compare flag.
        dynamic_array<QualitySetting> levels(m_Settings->GetLevels());
        m_Settings->SetLevels(levels, c.current);
        s_SettingsCalls.clear();
        m_Settings->ApplySettings(c.previous, c.compare);
        // The request comes after the level's values have been passed on, so looking at the last
        // entry is enough.
        const bool requested = !s_SettingsCalls.empty() && s_SettingsCalls.back() == "resolution";
        EXPECT_EQ(c.requested, requested) << c.previous << " to " << c.current << " compare " << c.compare;
    }
}

TEST_F(QualitySettingsTest, ALoadedManagerWithoutLevelsGetsTheHighLevelWithAWarning)
{
    // Created before the load so that it catches the warning given during it.
    ConsoleCapture console;
    m_Settings->AwakeFromLoad(kDefaultAwakeFromLoad);
    ASSERT_EQ(1, m_Settings->GetLevelCount());
    EXPECT_STREQ("High", m_Settings->GetCurrent().name.c_str());
    EXPECT_NE(std::string::npos, console.Text().find("no levels")) << console.Text();
    // Applied from the level it was given.
    ASSERT_FALSE(s_SettingsCalls.empty());
    // 1 is the anisotropic mode of "High", which shows that the level was added before the values
    // were passed on and not after.
    EXPECT_EQ("aniso 1", s_SettingsCalls[0]);

    // A manager never reset nor loaded is given the level before it is applied, too.
    QualitySettings& fresh = Copy();
    // Drops the lines of the first manager, so the count below belongs to the fresh one.
    s_SettingsCalls.clear();
    fresh.ApplySettings();
    EXPECT_EQ(1, fresh.GetLevelCount());
    // One line each for anisotropic mode, mipmap limit, bias and maximum level; no resolution
    // request, as no previous level was given.
    EXPECT_EQ(4u, s_SettingsCalls.size());
}

TEST_F(QualitySettingsTest, StoredValuesOutOfRangeAreCorrectedOnLoadWithAWarning)
{
    UseOneLevel(
        [](QualitySetting& level)
        {
            level.textureQuality = 40;
            level.shadowCascades = 3;
        });
    // Writing does not correct anything either, so the bytes hold 40 and 3 just as they were set.
    std::vector<uint8_t> bytes = Write(*m_Settings);
    QualitySettings& copy = Copy();
    ASSERT_TRUE(Read(bytes, copy));
    ConsoleCapture console;
    // Reading takes the values as stored; the correction and its warning belong to this step. The
    // warning counts changed values, here two in one level.
    copy.AwakeFromLoad(kDefaultAwakeFromLoad);
    EXPECT_EQ(10, copy.GetCurrent().textureQuality);
    EXPECT_EQ(2, copy.GetCurrent().shadowCascades);
    EXPECT_NE(std::string::npos, console.Text().find("2 stored quality settings values were out of range"))
        << console.Text();
    // The second line is the mipmap limit. It carries 10 and not 40, so the correction comes
    // before the values are applied.
    EXPECT_EQ("mip 10 reupload", s_SettingsCalls[1]);
}

TEST_F(QualitySettingsTest, SettersOfTheCurrentLevel)
{
    m_Settings->Reset();
    // The shadow distance is kept from going below 0 by its setter.
    m_Settings->SetShadowDistance(-5.0f);
    EXPECT_FLOAT_EQ(0.0f, m_Settings->GetCurrentShadowDistance());
    m_Settings->SetShadowDistance(33.0f);
    // Index 5 is the current level after Reset, so the setter has changed the entry in the list
    // itself.
    EXPECT_FLOAT_EQ(33.0f, m_Settings->GetLevels()[5].shadowDistance);
    // Unlike the shadow distance, this setter stores a negative value as given; it is
    // CheckConsistency that would bring it to 0.
    m_Settings->SetPixelLightCount(-2);
    EXPECT_EQ(-2, m_Settings->GetCurrent().pixelLightCount);
    // The neighbouring level keeps its built-in 3, so the setter touches the current level alone.
    EXPECT_EQ(3, m_Settings->GetLevels()[4].pixelLightCount);
}

TEST_F(QualitySettingsTest, StreamedFormRoundTripsInItsByteLayout)
{
    UseOneLevel(
        [](QualitySetting& level)
        {
            // Together with the values of "High" this makes the flags 0, 1, 1, 0 and the sync
            // count 2 instead of 1, so a flag or field in the wrong place is likely to show in the
            // bytes.
            level.vSyncCount = 2;
            level.softVegetation = true;
            level.billboardsFaceCameraPosition = false;
        });
    m_Settings->SetStrippedMaximumLODLevel(6);
    const std::vector<uint8_t> bytes = Write(*m_Settings);
    // Index, count, the level (name "High" in 8 bytes, 5 ints, 3 floats, a vector, 5 ints, 4 flags,
    // then 7 four-byte fields), the stripped maximum.
    ASSERT_EQ(4u + 4u + 104u + 4u, bytes.size());
    // Copies the four bytes out instead of casting the pointer, which would break the aliasing
    // rules of the language.
    auto int32At = [&](size_t offset)
    {
        int32_t value = 0;
        std::memcpy(&value, &bytes[offset], 4);
        return value;
    };
    EXPECT_EQ(0, int32At(0));
    EXPECT_EQ(1, int32At(4));
    // The name starts with its length, 4, followed by the four characters. They end on a four-byte
    // boundary, so no padding follows.
    EXPECT_EQ(4, int32At(8));
    EXPECT_EQ(0, std::memcmp(&bytes[12], "High", 4));
    // Index and count take 8 bytes, the name 8, five ints 20, three floats 12, the vector 12 and
    // five more ints 20, which puts the first flag at byte 80. The sync count follows at 84, and
    // the seven fields from there end at 112, where the stripped maximum begins.
    const size_t flags = 8 + 8 + 20 + 12 + 12 + 20;
    EXPECT_EQ(0, bytes[flags]);
    EXPECT_EQ(1, bytes[flags + 1]);
    EXPECT_EQ(1, bytes[flags + 2]);
    EXPECT_EQ(0, bytes[flags + 3]);
    EXPECT_EQ(2, int32At(flags + 4)) << "vSyncCount follows the flags";
    EXPECT_EQ(6, int32At(bytes.size() - 4));

    m_Settings->Reset();
    m_Settings->SetStrippedMaximumLODLevel(1);
    // The second half repeats the trip with all six levels. Comparing the bytes written by both
    // managers covers every stored field without naming each one.
    QualitySettings& copy = Copy();
    ASSERT_TRUE(Read(Write(*m_Settings), copy));
    EXPECT_EQ(Write(*m_Settings), Write(copy));
    EXPECT_EQ(6, copy.GetLevelCount());
    EXPECT_EQ(5, copy.GetCurrentIndex());
    EXPECT_EQ(1, copy.GetStrippedMaximumLODLevel());
}

TEST_F(QualitySettingsTest, TruncatedStreamedDataIsRefused)
{
    m_Settings->Reset();
    std::vector<uint8_t> bytes = Write(*m_Settings);
    // The first size loses just the stripped maximum, the second ends among the levels, and 6
    // bytes end in the middle of the level count. Each must be refused, not filled up with
    // defaults.
    for (size_t size : {bytes.size() - 4, bytes.size() / 2, size_t(6)})
    {
        std::vector<uint8_t> cut(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(size));
        QualitySettings& copy = Copy();
        ConsoleCapture console;
        EXPECT_FALSE(Read(cut, copy)) << size;
        EXPECT_NE(std::string::npos, console.Text().find("corrupted")) << size;
    }
}

TEST_F(QualitySettingsTest, TypeTreeNamesTheStoredFieldsInOrder)
{
    m_Settings->Reset();
    const TypeTree tree = Tree(*m_Settings);
    // The manager and the level carry separate versions, 5 here and 2 for the level below, so
    // either layout can change without the other.
    EXPECT_EQ(5, tree.Root().GetNode()->m_Version);
    const std::vector<std::string> root = {"m_CurrentQuality:int", "m_QualitySettings:vector",
                                           "m_StrippedMaximumLODLevel:int"};
    EXPECT_EQ(root, RootFields(tree));
    EXPECT_TRUE(IsAligned(Child(tree.Root(), "m_QualitySettings")));

    const TypeTreeIterator array = Child(Child(tree.Root(), "m_QualitySettings"), "Array");
    const TypeTreeIterator level = Child(array, "data");
    ASSERT_FALSE(level.IsNull());
    EXPECT_STREQ("QualitySetting", level.Type());
    EXPECT_EQ(2, level.GetNode()->m_Version);
    std::vector<std::string> fields;
    // Walks the direct children alone, so the parts of the string and the vector do not appear in
    // the list.
    for (TypeTreeIterator it = level.Children(); !it.IsNull(); it = it.Next())
        fields.push_back(std::string(it.Name()) + ":" + it.Type());
    // The order is the order of the bytes in the stream. Moving, renaming or retyping a field
    // changes the stored form and has to show up here.
    const std::vector<std::string> expected = {
        "name:string",
        "pixelLightCount:int",
        "shadows:int",
        "shadowResolution:int",
        "shadowProjection:int",
        "shadowCascades:int",
        "shadowDistance:float",
        "shadowNearPlaneOffset:float",
        "shadowCascade2Split:float",
        "shadowCascade4Split:Vector3f",
        "shadowmaskMode:int",
        "blendWeights:int",
        "textureQuality:int",
        "anisotropicTextures:int",
        "antiAliasing:int",
        "softParticles:bool",
        "softVegetation:bool",
        "realtimeReflectionProbes:bool",
        "billboardsFaceCameraPosition:bool",
        "vSyncCount:int",
        "lodBias:float",
        "maximumLODLevel:int",
        "particleRaycastBudget:int",
        "asyncUploadTimeSlice:int",
        "asyncUploadBufferSize:int",
        "resolutionScalingFixedDPIFactor:float",
    };
    EXPECT_EQ(expected, fields);
    EXPECT_NE(0u, Child(level, "shadowCascade4Split").GetNode()->m_MetaFlag & 0x200000u);
    EXPECT_NE(0u, Child(level, "softVegetation").GetNode()->m_MetaFlag & 1u);
    // The four flags take one byte each, and the alignment mark sits on the last of them, so the
    // sync count starts on a four-byte boundary.
    EXPECT_TRUE(IsAligned(Child(level, "billboardsFaceCameraPosition")));
    EXPECT_TRUE(IsAligned(Child(level, "resolutionScalingFixedDPIFactor")));
}

TEST_F(QualitySettingsTest, CheckedReadOfTheCurrentFormMatchesTheStreamedOne)
{
    m_Settings->Reset();
    m_Settings->SetStrippedMaximumLODLevel(3);
    QualitySettings& copy = Copy();
    // This read is guided by the type tree of the stored data, where the streamed one simply
    // follows the order of the fields. For data in the current form both must arrive at the same
    // manager.
    ASSERT_TRUE(CheckedRead(Write(*m_Settings), Tree(*m_Settings), copy));
    EXPECT_EQ(Write(*m_Settings), Write(copy));
}

// A level of the first stored form: a vertical-sync flag, no count.
struct FirstFormLevel
{
    core::string name{"Mine"};
    // None of the built-in levels has 7 pixel lights, so finding it after the read proves that it
    // came from the stored data.
    int32_t pixelLightCount = 7;
    bool syncToVBL = true;
    // Gives the record the type name of the real level, so that its type tree describes a stored
    // QualitySetting.
    static const char* GetTypeString() { return "QualitySetting"; }
    template <typename TransferFunction> void Transfer(TransferFunction& transfer)
    {
        transfer.SetVersion(1);
        transfer.Transfer(name, "name");
        transfer.Transfer(pixelLightCount, "pixelLightCount");
        transfer.Transfer(syncToVBL, "syncToVBL");
        // Pads the single flag byte, so the next level in the array starts on a four-byte
        // boundary.
        transfer.Align();
    }
};

// Pairs the manager's current version with levels of version 1, so the conversion of a level has
// to go by the level's own version and not by the manager's. The stripped maximum is left out.
struct CurrentFormWithFirstLevels
{
    int32_t current = 1;
    dynamic_array<FirstFormLevel> levels{kMemTempAlloc};
    template <typename TransferFunction> void Transfer(TransferFunction& transfer)
    {
        transfer.SetVersion(QualitySettings::kSerializedVersion);
        transfer.Transfer(current, "m_CurrentQuality");
        transfer.Transfer(levels, "m_QualitySettings");
        transfer.Align();
    }
};

TEST_F(QualitySettingsTest, LevelsOfTheFirstFormTakeTheirVerticalSyncFromTheFlag)
{
    CurrentFormWithFirstLevels record;
    // Both levels are constructed with their defaults, 7 lights and the flag on; the next line
    // then switches the flag off for the second.
    record.levels.resize_initialized(2);
    record.levels[1].syncToVBL = false;
    std::vector<uint8_t> bytes;
    TypeTree tree;
    StoredForm(record, "QualitySettings", bytes, tree);
    QualitySettings& copy = Copy();
    ASSERT_TRUE(CheckedRead(bytes, tree, copy));
    ASSERT_EQ(2, copy.GetLevelCount());
    // The flag becomes a count: on gives 1, off gives 0.
    EXPECT_EQ(1, copy.GetLevels()[0].vSyncCount);
    EXPECT_EQ(0, copy.GetLevels()[1].vSyncCount);
    EXPECT_EQ(7, copy.GetLevels()[0].pixelLightCount);
    EXPECT_STREQ("Mine", copy.GetLevels()[0].name.c_str());
    // What the level does not store keeps the constructed value.
    EXPECT_FLOAT_EQ(15.0f, copy.GetLevels()[0].shadowDistance);
    EXPECT_EQ(1, copy.GetCurrentIndex());
}

// Version 4: the default qualities per platform, the mobile one in use.
struct FourthForm
{
    dynamic_array<QualitySetting> levels{kMemTempAlloc};
    // Differs from the mobile value, so the index 1 expected after the read cannot have come from
    // this field.
    int32_t standalone = 4;
    int32_t editor = 1;
    int32_t mobile = 1;
    template <typename TransferFunction> void Transfer(TransferFunction& transfer)
    {
        transfer.SetVersion(4);
        transfer.Transfer(levels, "m_QualitySettings");
        transfer.Align();
        transfer.Transfer(standalone, "m_DefaultStandaloneQuality");
        transfer.Transfer(editor, "m_EditorQuality");
        transfer.Transfer(mobile, "m_DefaultMobileQuality");
    }
};

TEST_F(QualitySettingsTest, FourthFormTakesTheMobileQualityAndNamesSixLevels)
{
    // With exactly six levels the stored names are replaced by the built-in ones, so the second
    // becomes "Low". With two there is no such match, and "old name" stays.
    for (int count : {6, 2})
    {
        FourthForm record;
        record.levels.resize_initialized(static_cast<size_t>(count));
        for (QualitySetting& level : record.levels)
            level.name = "old name";
        // A value in the same level that is renamed, to show that only the name is replaced and
        // the stored settings survive.
        record.levels[1].pixelLightCount = 9;
        std::vector<uint8_t> bytes;
        TypeTree tree;
        StoredForm(record, "QualitySettings", bytes, tree);
        QualitySettings& copy = Copy();
        ASSERT_TRUE(CheckedRead(bytes, tree, copy));
        ASSERT_EQ(count, copy.GetLevelCount());
        EXPECT_EQ(1, copy.GetCurrentIndex());
        EXPECT_EQ(9, copy.GetLevels()[1].pixelLightCount);
        EXPECT_STREQ(count == 6 ? "Low" : "old name", copy.GetLevels()[1].name.c_str()) << count;
        if (count == 6)
        {
            EXPECT_STREQ("Ultra", copy.GetLevels()[5].name.c_str());
        }
    }
}

// Versions 3 and 2: six fixed levels, each a field of its own.
struct FixedLevelsForm
{
    // Held in a member so that one record type can write both versions, which have the same fields
    // and differ in how they are read.
    int version = 3;
    FirstFormLevel fixed[6];
    template <typename TransferFunction> void Transfer(TransferFunction& transfer)
    {
        transfer.SetVersion(version);
        // In these forms the names are field names of the manager, not stored level names. Their
        // order matches the six built-in levels from lowest to highest.
        const char* const names[6] = {"Fastest", "Fast", "Simple", "Good", "Beautiful", "Fantastic"};
        for (int i = 0; i < 6; ++i)
            transfer.Transfer(fixed[i], names[i]);
    }
};

TEST_F(QualitySettingsTest, FixedLevelFormsBecomeTheSixBuiltInLevels)
{
    for (int version : {3, 2})
    {
        FixedLevelsForm record;
        record.version = version;
        for (int i = 0; i < 6; ++i)
        {
            // 10 to 15 occur in no built-in level and differ from each other, so a value that
            // landed in the wrong level would show.
            record.fixed[i].pixelLightCount = 10 + i;
            // Levels 0, 2 and 4 have the flag on, which makes their sync count 1 and that of the
            // others 0. Built-in values would give a different pattern.
            record.fixed[i].syncToVBL = i % 2 == 0;
        }
        std::vector<uint8_t> bytes;
        TypeTree tree;
        StoredForm(record, "QualitySettings", bytes, tree);
        QualitySettings& copy = Copy();
        ASSERT_TRUE(CheckedRead(bytes, tree, copy));
        ASSERT_EQ(6, copy.GetLevelCount()) << version;
        // No mobile quality stored: the default.
        EXPECT_EQ(2, copy.GetCurrentIndex());
        for (int i = 0; i < 6; ++i)
        {
            const QualitySetting& level = copy.GetLevels()[static_cast<size_t>(i)];
            EXPECT_EQ(10 + i, level.pixelLightCount);
            EXPECT_EQ(i % 2 == 0 ? 1 : 0, level.vSyncCount);
            // The built-in levels have projection 1. Data of version 2 must come out with 0 in all
            // six, while version 3 keeps the 1.
            EXPECT_EQ(version == 2 ? 0 : 1, level.shadowProjection) << version;
        }
        // The level's own name is the stored one; the rest keeps the built-in values.
        EXPECT_FLOAT_EQ(150.0f, copy.GetLevels()[5].shadowDistance);
        // The distance of 150 and the budget of 4096 belong to "Ultra", so the sixth fixed field
        // was laid over the sixth built-in level.
        EXPECT_EQ(4096, copy.GetLevels()[5].particleRaycastBudget);
    }
}
} // namespace
