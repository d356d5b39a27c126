/*
 * Checks the shell's small platform helpers: screen density, device tables, preferred language,
 * fallback fonts, the backup mark and the vendor identifier. The table-driven tests pass plain
 * values in and need no set-up. The file tests work in a temporary folder and look at what lands
 * on disk as well as at the return value, because both the mark and the identifier must outlive
 * the call.
 */
#include "Classes/ShellUtilities.h"

#include "Kits/UIKit/UIView.h"
#include "Runtime/Core/Testing/ConsoleCapture.h"
#include "Runtime/Core/Testing/ScopedTempDirectory.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/xattr.h>
#include <vector>

namespace
{
TEST(ShellUtilities, AModelTheTableDoesNotKnowAnswersTheHostScreensDensity)
{
    // This platform's model is never in the device table.
    ASSERT_EQ(ScreenDPIForGeneration(GetDeviceGeneration()), 0.0f);
    // The main screen is shared by the process, so its whole state is copied here and assigned
    // back at the end.
    const UIScreen saved = UIScreen::Main();
    UIScreen::Main().Configure(375.0, 667.0, 2.0, 110.0);
    EXPECT_EQ(GetScreenDPI(), 110.0f);
    // With the density left out the answer is still usable: 192 at scale 2, not 0.
    UIScreen::Main().Configure(375.0, 667.0, 2.0);
    EXPECT_EQ(GetScreenDPI(), 192.0f);
    UIScreen::Main() = saved;
}

TEST(DeviceTables, TheModelGivesTheGenerationAndItsTraits)
{
    // The generation is looked up from the model, but the density from the generation alone.
    // iPhone2,1 gives 3 while iPhone2,10 gives 10001, so the number after the comma has to match
    // whole, not as a prefix. Unlisted iPhone, iPad and iPod models get 10001, 10002 and 10003,
    // which still have a density; names of other families give 0 and no density.
    struct Case
    {
        const char* model;
        int generation;
        float dpi;
    } cases[] = {
        {"iPhone2,1", 3, 163},
        {"iPhone2,10", 10001, 326},
        {"iPhone3,3", 8, 326},
        {"iPhone4,1", 11, 326},
        {"iPhone5,2", 13, 326},
        {"iPhone5,3", 17, 326},
        {"iPhone6,2", 18, 326},
        {"iPhone7,2", 21, 326},
        {"iPhone7,1", 22, 401},
        {"iPhone8,1", 25, 326},
        {"iPhone8,2", 26, 401},
        {"iPhone8,4", 29, 326},
        {"iPhone9,3", 31, 326},
        {"iPhone9,4", 32, 401},
        {"iPhone10,1", 37, 0},
        {"iPhone10,6", 38, 0},
        {"iPhone10,5", 39, 0},
        {"iPhone1,2", 10001, 326},
        {"iPod4,1", 9, 326},
        {"iPod4,2", 10003, 326},
        {"iPod5,1", 14, 326},
        {"iPod7,1", 33, 326},
        {"iPad2,4", 10, 132},
        {"iPad2,5", 15, 163},
        {"iPad3,3", 12, 264},
        {"iPad3,4", 16, 264},
        {"iPad4,3", 19, 264},
        {"iPad4,6", 20, 326},
        {"iPad4,7", 23, 326},
        {"iPad5,2", 28, 326},
        {"iPad5,3", 24, 264},
        {"iPad6,4", 30, 264},
        {"iPad6,8", 27, 264},
        {"iPad6,12", 34, 264},
        {"iPad6,5", 10002, 264},
        {"iPad7,2", 35, 264},
        {"iPad7,4", 36, 264},
        {"iPad7,5", 10002, 264},
        {"iPad5,0", 10002, 264},
        {"x86_64", 0, 0},
        {"", 0, 0},
        {"Watch1,1", 0, 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.model);
        EXPECT_EQ(DeviceGenerationFromModel(c.model), c.generation);
        EXPECT_EQ(ScreenDPIForGeneration(c.generation), c.dpi);
    }
    EXPECT_EQ(DeviceGenerationFromModel(nullptr), 0);
    // A generation may be known and still have no density. No model above gives 4 to 7, so those
    // are asked for directly.
    for (int generation : {4, 5, 6, 7, 37, 38, 39})
        EXPECT_EQ(ScreenDPIForGeneration(generation), 0.0f) << generation;

    std::vector<int> stylus;
    std::vector<int> wide;
    // The sweep pins the exact sets, so a generation wrongly added to either one fails as surely
    // as a missing one. It stops at 49 and does not reach the values from 10001 up.
    for (int generation = 0; generation < 50; ++generation)
    {
        if (IsStylusCapableGeneration(generation))
            stylus.push_back(generation);
        if (SupportsWideColor(generation, true))
            wide.push_back(generation);
        // The second argument can only take wide colour away: with false, even generations in the
        // wide list answer no.
        EXPECT_FALSE(SupportsWideColor(generation, false));
    }
    EXPECT_EQ(stylus, (std::vector<int>{27, 30, 35, 36}));
    EXPECT_EQ(wide, (std::vector<int>{30, 31, 32, 35, 36, 37, 38, 39}));
}

TEST(PreferredLanguage, TheLocaleNamesItAndNoLocaleIsEnglish)
{
    // The codeset after the dot and the modifier after the at sign are dropped, and the underscore
    // becomes a hyphen. So en_GB.ISO-8859-1 gives en-GB, and C.UTF-8 is treated like plain C and
    // gives en.
    struct Case
    {
        const char* locale;
        const char* language;
    } cases[] = {
        {"ko_KR.UTF-8", "ko-KR"},
        {"zh_TW", "zh-TW"},
        {"de", "de"},
        {"sr_RS@latin", "sr-RS"},
        {"C", "en"},
        {"C.UTF-8", "en"},
        {"POSIX", "en"},
        {"", "en"},
        {nullptr, "en"},
        {"en_GB.ISO-8859-1", "en-GB"},
    };
    for (const Case& c : cases)
    {
        char language[64];
        PreferredLanguageFromLocale(c.locale, language, sizeof(language));
        EXPECT_STREQ(language, c.language) << (c.locale != nullptr ? c.locale : "(null)");
    }
    // Three bytes hold two letters and the terminator, so ko-KR is cut to ko and the buffer is not
    // overrun.
    char small[3];
    PreferredLanguageFromLocale("ko_KR", small, sizeof(small));
    EXPECT_STREQ(small, "ko");
}

TEST(FallbackFonts, KoreanAndChineseComeFirstForTheirLanguages)
{
    struct Case
    {
        const char* language;
        std::vector<std::string> first;
    } cases[] = {
        {"en", {"Hiragino Kaku Gothic ProN", "Heiti TC", "Heiti SC", "Apple SD Gothic Neo"}},
        {"ko-KR", {"Apple SD Gothic Neo", "Hiragino Kaku Gothic ProN", "Heiti TC", "Heiti SC"}},
        {"zh-Hans", {"Heiti TC", "Heiti SC", "Hiragino Kaku Gothic ProN", "Apple SD Gothic Neo"}},
        {nullptr, {"Hiragino Kaku Gothic ProN", "Heiti TC", "Heiti SC", "Apple SD Gothic Neo"}},
    };
    for (const Case& c : cases)
    {
        // The caller supplies 17 slots: 16 names and a closing null. Only the order of the first
        // four depends on the language; the entries checked after them are the same for each case.
        const char* names[17];
        FallbackFontNamesForLanguage(c.language, names);
        EXPECT_EQ(std::vector<std::string>(names, names + 4), c.first) << (c.language != nullptr ? c.language : "");
        EXPECT_STREQ(names[4], ".Sukhumvit Set UI");
        EXPECT_STREQ(names[15], ".LastResort");
        EXPECT_EQ(names[16], nullptr);
    }
}

class ShellFilesTest : public testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(m_Folder.Create("shellutilities")); }

    // Returns the file's bytes unchanged, or an empty string if it cannot be opened, so a missing
    // file shows up as a failed comparison.
    static std::string Read(const std::string& path)
    {
        std::ifstream stream(path, std::ios::binary);
        std::ostringstream text;
        text << stream.rdbuf();
        return text.str();
    }

    ScopedTempDirectory m_Folder;
};

TEST_F(ShellFilesTest, TheBackupExclusionIsAnAttributeOfTheFile)
{
    const std::string path = m_Folder.WriteFile("save.dat", "x", 1);
    ASSERT_TRUE(SetFileBackupExclusion(path.c_str(), true));
    char value[4] = {};
    // getxattr returns the size of the value, so the mark must be a single byte, and that byte is
    // the number 1 rather than the digit character.
    ASSERT_EQ(getxattr(path.c_str(), "user.com.apple.MobileBackup", value, sizeof(value)), 1);
    EXPECT_EQ(value[0], 1);
    EXPECT_TRUE(SetFileBackupExclusion(path.c_str(), false));
    EXPECT_LT(getxattr(path.c_str(), "user.com.apple.MobileBackup", value, sizeof(value)), 0);
    EXPECT_TRUE(SetFileBackupExclusion(path.c_str(), false)) << "a file without the mark is as asked";
    // Clearing a mark that is absent succeeds, but a file that does not exist fails for both
    // settings. The two must not be confused, although both leave no attribute to read.
    EXPECT_FALSE(SetFileBackupExclusion(m_Folder.PathOf("missing").c_str(), true));
    EXPECT_FALSE(SetFileBackupExclusion(m_Folder.PathOf("missing").c_str(), false));
    EXPECT_FALSE(SetFileBackupExclusion(nullptr, true));
}

TEST_F(ShellFilesTest, TheVendorIdentifierIsMadeOnceAndKeptInTheLibrary)
{
    // The test makes none of these folders itself, so the call has to create the whole path before
    // it can write the identifier.
    const std::string library = m_Folder.PathOf("data/virel3d/Library");
    // An identifier is 36 characters of text, and the array needs one more for the terminator.
    char first[37];
    char again[37];
    ASSERT_TRUE(ReadOrCreateVendorIdentifier(library.c_str(), first));
    EXPECT_EQ(std::strlen(first), 36u);
    // In the 8-4-4-4-12 text form of a UUID the version digit comes after 8 + 1 + 4 + 1
    // characters, at index 14, and 4 stands for a random one.
    EXPECT_EQ(first[14], '4') << "a random identifier";
    EXPECT_EQ(Read(library + "/vendor-identifier"), std::string(first) + "\n");
    ASSERT_TRUE(ReadOrCreateVendorIdentifier(library.c_str(), again));
    EXPECT_STREQ(again, first);

    // A damaged file is replaced by a new identifier, with a warning.
    std::ofstream(library + "/vendor-identifier") << "not an identifier\n";
    {
        ConsoleCapture console;
        ASSERT_TRUE(ReadOrCreateVendorIdentifier(library.c_str(), again));
        EXPECT_TRUE(console.Contains("is damaged")) << console.Text();
    }
    EXPECT_STRNE(again, first);
    // The replacement is written back, so the next run reads the new identifier instead of meeting
    // the damaged file again.
    EXPECT_EQ(Read(library + "/vendor-identifier"), std::string(again) + "\n");

    // Without a Library folder the identifier lasts for the run.
    ConsoleCapture console;
    char unkept[37];
    ASSERT_TRUE(ReadOrCreateVendorIdentifier(nullptr, unkept));
    EXPECT_EQ(std::strlen(unkept), 36u);
    EXPECT_TRUE(console.Contains("for this run only"));
}
} // namespace
