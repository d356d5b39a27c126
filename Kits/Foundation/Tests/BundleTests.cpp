/*
 * Checks how Info.txt is parsed, how a Bundle answers typed lookups from it, and which folder
 * becomes the main bundle. The parser test feeds text straight to ParseInfoFile, while the
 * BundleTest cases work on a temporary folder that holds an Info.txt only if the case puts one
 * there. ConsoleCapture collects the log, so the tests check both that bad input is reported and
 * that good input is silent. The last case replaces the process's command line and puts it back at
 * the end.
 */
#include "Kits/Foundation/Bundle.h"

#include "Runtime/Core/Testing/ConsoleCapture.h"
#include "Runtime/Core/Testing/ScopedTempDirectory.h"
#include "Runtime/Core/Utilities/CommandLine.h"

#include <gtest/gtest.h>

#include <string>
#include <unistd.h>

namespace
{
// The marker keeps an absent key apart from one stored with an empty value, such as "Empty="
// below.
std::string Value(const InfoDictionary& info, const char* key)
{
    const auto found = info.find(core::string(key));
    return found != info.end() ? std::string(found->second.c_str()) : std::string("<missing>");
}

TEST(InfoFile, ReadsSettingsAndSkipsOnlyTheBadLines)
{
    // The zero byte is joined as a std::string of length 1, because a plain literal would end at
    // it. Lines are counted from 1, with the comment and blank lines included.
    const std::string text = "# the shell's settings\n"
                             "UIStatusBarHidden = true\n"
                             "\n"
                             "  \t\n"
                             "UILaunchStoryboardName=LaunchScreen\r\n"
                             "no equals sign here\n"
                             "=value without a key\n"
                             "bad key=1\n"
                             "UIStatusBarHidden=false\n"
                             "Empty=\n"
                             "Virel_LoadingActivityIndicatorStyle=\t2 \n"
                             "Spaced.Key-1 = a = b\n"
                             "nul" +
                             std::string(1, '\0') +
                             "=x\n"
                             "UISupportedInterfaceOrientations=UIInterfaceOrientationPortrait,, "
                             "UIInterfaceOrientationLandscapeLeft ,\n"
                             "Last=no line end";
    ConsoleCapture console;
    InfoDictionary info;
    // The result is the number of skipped lines; comments and blank lines do not count.
    EXPECT_EQ(ParseInfoFile(text.data(), text.size(), "bundle/Info.txt", info), 5);

    struct Case
    {
        const char* key;
        const char* value;
    } cases[] = {
        {"UIStatusBarHidden", "true"},
        {"UILaunchStoryboardName", "LaunchScreen"},
        {"Empty", ""},
        {"Virel_LoadingActivityIndicatorStyle", "2"},
        {"Spaced.Key-1", "a = b"},
        {"Last", "no line end"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Value(info, c.key), c.value) << c.key;
    // The extra one is the orientations key, which is stored but not compared in the table.
    EXPECT_EQ(info.size(), sizeof(cases) / sizeof(cases[0]) + 1);

    // Each skipped line is named by file and number.
    for (int line : {6, 7, 8, 9, 13})
        EXPECT_EQ(console.Count("Info file 'bundle/Info.txt', line " + std::to_string(line) + ":"), 1) << line;
    EXPECT_EQ(console.Count("the line is skipped"), 5);
    EXPECT_TRUE(console.Contains("line 9: the key was set on an earlier line"));
}

class BundleTest : public testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(m_Folder.Create("bundle")); }

    void WriteInfo(const std::string& text) const { m_Folder.WriteFile("Info.txt", text.data(), text.size()); }

    ScopedTempDirectory m_Folder;
};

TEST_F(BundleTest, AnswersTypedInfoValues)
{
    WriteInfo("Yes=YES\nOne=1\nOff=false\nNo=No\nOdd=maybe\n"
              "UISupportedInterfaceOrientations=UIInterfaceOrientationPortrait, UIInterfaceOrientationLandscapeLeft\n");
    // Set up before the bundle is made, so anything logged while the file loads is captured too.
    ConsoleCapture console;
    const Bundle bundle{core::string(m_Folder.Path().c_str())};
    EXPECT_STREQ(bundle.GetPath().c_str(), m_Folder.Path().c_str());
    EXPECT_STREQ(bundle.GetInfoFilePath().c_str(), m_Folder.PathOf("Info.txt").c_str());
    EXPECT_STREQ(bundle.GetPathForResource("Data").c_str(), m_Folder.PathOf("Data").c_str());

    // Each fallback is the opposite of the stored value, so a lookup that merely returned the
    // fallback would fail. Only "Missing" expects its fallback back.
    EXPECT_TRUE(bundle.GetInfoBool("Yes", false));
    EXPECT_TRUE(bundle.GetInfoBool("One", false));
    EXPECT_FALSE(bundle.GetInfoBool("Off", true));
    EXPECT_FALSE(bundle.GetInfoBool("No", true));
    EXPECT_TRUE(bundle.GetInfoBool("Missing", true));
    // Checked before "Odd" is read: the accepted spellings and a missing key must log nothing.
    EXPECT_EQ(console.Size(), 0u) << console.Text();
    // "maybe" is not a known spelling, so the fallback is returned and the value is logged.
    EXPECT_TRUE(bundle.GetInfoBool("Odd", true));
    EXPECT_TRUE(console.Contains("Odd='maybe'"));

    const core::vector<core::string> list = bundle.GetInfoList("UISupportedInterfaceOrientations");
    ASSERT_EQ(list.size(), 2u);
    EXPECT_STREQ(list[0].c_str(), "UIInterfaceOrientationPortrait");
    EXPECT_STREQ(list[1].c_str(), "UIInterfaceOrientationLandscapeLeft");
    EXPECT_TRUE(bundle.GetInfoList("Missing").empty());
    EXPECT_EQ(bundle.FindInfoValue("Missing"), nullptr);
}

TEST_F(BundleTest, AMissingInfoFileIsEmptyAndAnUnreadableOneIsLogged)
{
    {
        ConsoleCapture console;
        const Bundle bundle{core::string(m_Folder.Path().c_str())};
        EXPECT_TRUE(bundle.GetInfoDictionary().empty());
        EXPECT_EQ(console.Size(), 0u) << console.Text();
    }
    // A folder in place of the file exists but cannot be read as one. Unlike a removed read
    // permission, this also holds when the tests run as root.
    ASSERT_EQ(mkdir(m_Folder.PathOf("Info.txt").c_str(), 0700), 0);
    ConsoleCapture console;
    const Bundle bundle{core::string(m_Folder.Path().c_str())};
    EXPECT_TRUE(bundle.GetInfoDictionary().empty());
    EXPECT_TRUE(console.Contains("Could not read the Info file")) << console.Text();
}

TEST_F(BundleTest, TheMainBundleIsTheBundleOptionElseTheExecutablesFolder)
{
    WriteInfo("UILaunchStoryboardName=Launch\n");
    // The command line is shared by the whole process, so the current one is kept for the tests
    // that follow.
    const int savedCount = GetCommandLineArgumentCount();
    const char* const* savedArguments = GetCommandLineArguments();

    char executable[4096];
    // readlink adds no terminator, so the text is built from the returned length. Cutting at the
    // last slash turns "/opt/app/player" into "/opt/app".
    const ssize_t length = readlink("/proc/self/exe", executable, sizeof(executable) - 1);
    ASSERT_GT(length, 0);
    const std::string executableFolder =
        std::string(executable, static_cast<size_t>(length))
            .substr(0, std::string(executable, static_cast<size_t>(length)).rfind('/'));

    const char* withoutOption[] = {"player"};
    SetupCommandLine(1, withoutOption);
    CloseMainBundle();
    EXPECT_STREQ(FindMainBundleFolder().c_str(), executableFolder.c_str());

    const std::string folder = m_Folder.Path();
    const char* withOption[] = {"player", "-bundle", folder.c_str()};
    SetupCommandLine(3, withOption);
    // The main bundle is kept between calls, so it is closed for the new option to take effect.
    CloseMainBundle();
    const Bundle* main = GetMainBundle();
    ASSERT_NE(main, nullptr);
    EXPECT_STREQ(main->GetPath().c_str(), folder.c_str());
    ASSERT_NE(main->FindInfoValue("UILaunchStoryboardName"), nullptr);
    EXPECT_STREQ(main->FindInfoValue("UILaunchStoryboardName")->c_str(), "Launch");
    // A second call returns the same object instead of loading the folder again.
    EXPECT_EQ(GetMainBundle(), main);

    // A relative folder is taken from the current folder.
    char current[4096];
    ASSERT_NE(getcwd(current, sizeof(current)), nullptr);
    // Nothing here creates some/app; only the path that is formed is checked.
    const char* relative[] = {"player", "-bundle", "some/app"};
    SetupCommandLine(3, relative);
    EXPECT_STREQ(FindMainBundleFolder().c_str(), (std::string(current) + "/some/app").c_str());

    SetupCommandLine(savedCount, const_cast<const char**>(savedArguments));
    // Closed after the restore, so a later test does not get a main bundle for this temporary
    // folder.
    CloseMainBundle();
}
} // namespace
