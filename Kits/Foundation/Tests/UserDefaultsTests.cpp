#include "Kits/Foundation/UserDefaults.h"

#include "Kits/Foundation/DurableFile.h"
#include "Runtime/Core/Utilities/UserFolders.h"

#include "Runtime/Core/Testing/ConsoleCapture.h"
#include "Runtime/Core/Testing/ScopedEnvironment.h"
#include "Runtime/Core/Testing/ScopedTempDirectory.h"

#include <gtest/gtest.h>

#include <cmath>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace
{
core::string S(const std::string& text)
{
    return core::string(text.data(), text.size());
}

std::string ReadFile(const std::string& path)
{
    std::ifstream stream(path, std::ios::binary);
    std::ostringstream contents;
    contents << stream.rdbuf();
    return contents.str();
}

bool Exists(const std::string& path)
{
    struct stat status;
    return lstat(path.c_str(), &status) == 0;
}

float FloatFromBits(uint32_t bits)
{
    float value;
    std::memcpy(&value, &bits, sizeof(value));
    return value;
}

uint32_t BitsOf(float value)
{
    uint32_t bits;
    std::memcpy(&bits, &value, sizeof(bits));
    return bits;
}

class UserDefaultsTest : public testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_Folder.Create("userdefaults"));
        m_Path = m_Folder.PathOf("config/virel3d/preferences");
    }

    ScopedTempDirectory m_Folder;
    std::string m_Path;
};

TEST_F(UserDefaultsTest, ValuesKeepTheirKindAndBitsAcrossAReopen)
{
    const std::string binaryKey("nul\0byte", 8);
    struct Case
    {
        std::string key;
        UserDefaultsValue::Kind kind;
        int32_t intValue;
        uint32_t floatBits;
        std::string text;
        bool flag = false;
    } cases[] = {
        {"score", UserDefaultsValue::kInt, INT32_MIN, 0, ""},
        {"level", UserDefaultsValue::kInt, INT32_MAX, 0, ""},
        {"volume", UserDefaultsValue::kFloat, 0, BitsOf(0.1f), ""},
        {"negative zero", UserDefaultsValue::kFloat, 0, 0x80000000u, ""},
        {"nan payload", UserDefaultsValue::kFloat, 0, 0x7FC12345u, ""},
        {"denormal", UserDefaultsValue::kFloat, 0, 0x00000001u, ""},
        {"", UserDefaultsValue::kText, 0, 0, "the empty key"},
        {"name", UserDefaultsValue::kText, 0, 0, ""},
        {"100% sure", UserDefaultsValue::kText, 0, 0, "line one\nline two\tend %41 "},
        {"player@home", UserDefaultsValue::kText, 0, 0, "\xC3\xA9t\xC3\xA9"},
        {binaryKey, UserDefaultsValue::kText, 0, 0, std::string("\0\x01\xFF", 3)},
        {"sound on", UserDefaultsValue::kBool, 0, 0, "", true},
        {"music on", UserDefaultsValue::kBool, 0, 0, "", false},
    };
    {
        UserDefaults store(S(m_Path));
        for (const Case& c : cases)
        {
            if (c.kind == UserDefaultsValue::kInt)
                store.SetInt(S(c.key), c.intValue);
            else if (c.kind == UserDefaultsValue::kFloat)
                store.SetFloat(S(c.key), FloatFromBits(c.floatBits));
            else if (c.kind == UserDefaultsValue::kBool)
                store.SetBool(S(c.key), c.flag);
            else
                store.SetText(S(c.key), S(c.text));
        }
        EXPECT_TRUE(store.HasUnsavedChanges());
        ASSERT_TRUE(store.Flush());
        EXPECT_FALSE(store.HasUnsavedChanges());
    }
    UserDefaults reopened(S(m_Path));
    EXPECT_EQ(reopened.GetCount(), sizeof(cases) / sizeof(cases[0]));
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.key);
        int32_t i = 7;
        float f = 7.0f;
        core::string t("default");
        bool b = !c.flag;
        const bool isInt = reopened.GetInt(S(c.key), i);
        const bool isBool = reopened.GetBool(S(c.key), b);
        const bool isFloat = reopened.GetFloat(S(c.key), f);
        const bool isText = reopened.GetText(S(c.key), t);
        EXPECT_TRUE(reopened.HasKey(S(c.key)));
        EXPECT_EQ(isInt, c.kind == UserDefaultsValue::kInt);
        EXPECT_EQ(isFloat, c.kind == UserDefaultsValue::kFloat);
        EXPECT_EQ(isText, c.kind == UserDefaultsValue::kText);
        EXPECT_EQ(isBool, c.kind == UserDefaultsValue::kBool);
        EXPECT_EQ(b, isBool ? c.flag : !c.flag);
        // A read of another kind leaves the caller's value alone.
        EXPECT_EQ(i, isInt ? c.intValue : 7);
        EXPECT_EQ(BitsOf(f), isFloat ? c.floatBits : BitsOf(7.0f));
        EXPECT_EQ(std::string(t.data(), t.size()), isText ? c.text : std::string("default"));
    }
    EXPECT_FALSE(reopened.HasKey(S("missing")));
}

TEST(UserDefaultsFile, AFileWrittenBeforeBooleansReadsAndWritesBackTheSame)
{
    const std::string older = "virel-preferences 1\n"
                              "f gain 3F000000\n"
                              "i lane 4\n"
                              "s name Ann%20Lee\n"
                              "end 3\n";
    UserDefaultsValues values;
    UserDefaultsFaults faults;
    ASSERT_TRUE(ParseUserDefaults(older.data(), older.size(), values, faults));
    EXPECT_TRUE(faults.empty());
    ASSERT_EQ(3u, values.size());
    EXPECT_EQ(UserDefaultsValue::kInt, values[S("lane")].kind);
    EXPECT_EQ(4, values[S("lane")].intValue);
    EXPECT_EQ(0.5f, values[S("gain")].floatValue);
    EXPECT_STREQ("Ann Lee", values[S("name")].text.c_str());
    const core::string written = FormatUserDefaults(values);
    EXPECT_EQ(older, std::string(written.data(), written.size()));

    values[S("sound")].kind = UserDefaultsValue::kBool;
    values[S("sound")].boolValue = true;
    const core::string withBoolean = FormatUserDefaults(values);
    EXPECT_NE(std::string::npos, std::string(withBoolean.c_str()).find("\nb sound 1\nend 4\n"));
}

TEST_F(UserDefaultsTest, AtSignAndUnderscoreNameTwoEntries)
{
    {
        UserDefaults store(S(m_Path));
        store.SetInt(S("best@lane"), 5);
        store.SetInt(S("best_lane"), 9);
        ASSERT_TRUE(store.Flush());
    }
    UserDefaults reopened(S(m_Path));
    int32_t at = 0;
    int32_t underscore = 0;
    EXPECT_TRUE(reopened.GetInt(S("best@lane"), at));
    EXPECT_TRUE(reopened.GetInt(S("best_lane"), underscore));
    EXPECT_EQ(at, 5);
    EXPECT_EQ(underscore, 9);
    EXPECT_EQ(reopened.GetCount(), 2u);
}

TEST_F(UserDefaultsTest, ANewKindReplacesTheOldValue)
{
    UserDefaults store(S(m_Path));
    store.SetInt(S("k"), 3);
    store.SetFloat(S("k"), 2.5f);
    int32_t i = 0;
    float f = 0.0f;
    EXPECT_FALSE(store.GetInt(S("k"), i));
    EXPECT_TRUE(store.GetFloat(S("k"), f));
    EXPECT_EQ(f, 2.5f);
    EXPECT_EQ(store.GetCount(), 1u);
}

TEST_F(UserDefaultsTest, AFailedFlushKeepsTheOldFileAndTheValues)
{
    {
        UserDefaults store(S(m_Path));
        store.SetInt(S("old"), 1);
        ASSERT_TRUE(store.Flush());
    }
    const std::string before = ReadFile(m_Path);
    // A folder where the temporary file goes makes the write fail even for root.
    const std::string blocker = m_Path + ".tmp";
    ASSERT_EQ(mkdir(blocker.c_str(), 0700), 0);

    UserDefaults store(S(m_Path));
    store.SetInt(S("new"), 2);
    {
        ConsoleCapture console;
        EXPECT_FALSE(store.Flush());
        EXPECT_TRUE(console.Contains("Could not write preferences file '" + m_Path + "': Is a directory"))
            << console.Text();
    }
    EXPECT_EQ(ReadFile(m_Path), before);
    EXPECT_TRUE(store.HasUnsavedChanges());
    int32_t value = 0;
    EXPECT_TRUE(store.GetInt(S("new"), value));

    ASSERT_EQ(rmdir(blocker.c_str()), 0);
    EXPECT_TRUE(store.Flush());
    UserDefaults reopened(S(m_Path));
    EXPECT_TRUE(reopened.GetInt(S("new"), value));
    EXPECT_EQ(value, 2);
    EXPECT_TRUE(reopened.HasKey(S("old")));
    EXPECT_FALSE(Exists(blocker));
}

std::string AsideName(const std::string& path, int index)
{
    return path + (index == 0 ? std::string(".damaged") : ".damaged-" + std::to_string(index));
}

TEST_F(UserDefaultsTest, FilesOfAnotherFormAreSetAsideAndNeverOverwritten)
{
    struct Case
    {
        const char* what;
        std::string contents;
        const char* reason;
    } cases[] = {
        {"empty", "", "line 1 (the file is empty)"},
        {"another format", "{\"a\": 1}\n", "line 1 (not a preferences file of this version)"},
        {"cut header", "virel-prefer", "line 1 (not a preferences file of this version)"},
        {"binary", std::string("\x00\xFF\x10\n", 4), "line 1 (not a preferences file"},
    };
    ASSERT_TRUE(CreateFolders(S(m_Folder.PathOf("config/virel3d"))));
    int index = 0;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        {
            std::ofstream file(m_Path, std::ios::binary | std::ios::trunc);
            file << c.contents;
        }
        ConsoleCapture console;
        UserDefaults store(S(m_Path));
        EXPECT_TRUE(console.Contains("Preferences file '" + m_Path + "' is damaged at " + c.reason)) << console.Text();
        EXPECT_EQ(store.GetCount(), 0u);
        const std::string aside = AsideName(m_Path, index);
        EXPECT_EQ(std::string(store.GetSetAsidePath().c_str()), aside);
        EXPECT_EQ(ReadFile(aside), c.contents);
        EXPECT_FALSE(Exists(m_Path));
        // The store goes on: what is set now is saved in a new file.
        store.SetInt(S("after"), index);
        EXPECT_TRUE(store.Flush());
        EXPECT_EQ(ReadFile(aside), c.contents);
        ++index;
    }
    // Every damaged file is still there.
    for (int i = 0; i < index; ++i)
        EXPECT_TRUE(Exists(AsideName(m_Path, i)));
}

TEST_F(UserDefaultsTest, BadLinesAreLoggedAndSkippedAndTheFileIsKeptAside)
{
    const std::string header = "virel-preferences 1\n";
    struct Case
    {
        const char* what;
        std::string contents;
        const char* fault;
        const char* keptKeys;
    } cases[] = {
        {"cut inside a line", header + "i a 1\ni b", "line 3: the last line is cut off", "a"},
        {"cut after a line", header + "i a 1\n", "line 3: the end line is missing (the file is cut off)", "a"},
        {"wrong count", header + "i a 1\nend 2\n", "line 3: the end line does not match the values read", "a"},
        {"text after the end", header + "i a 1\nend 1\ni b 2\n", "line 4: text after the end line", "a"},
        {"bad escape", header + "s a %4\ni b 2\nend 2\n", "line 2: badly escaped text", "b"},
        {"raw space in text", header + "i a 1\ns b c d\nend 2\n", "line 3: not a value line", "a"},
        {"integer too large", header + "i a 2147483648\ni b 2\nend 2\n", "line 2: bad integer", "b"},
        {"short float", header + "f a 3F80000\ni b 2\nend 2\n", "line 2: bad float", "b"},
        {"unknown kind", header + "d a 1\ni b 2\nend 2\n", "line 2: unknown value kind", "b"},
        {"boolean of another digit", header + "b a 2\ni b 2\nend 2\n", "line 2: bad boolean", "b"},
        {"boolean as a word", header + "i a 1\nb b true\nend 2\n", "line 3: bad boolean", "a"},
        {"key twice", header + "i a 1\ni a 2\nend 2\n", "line 3: a key stored twice", "a"},
    };
    ASSERT_TRUE(CreateFolders(S(m_Folder.PathOf("config/virel3d"))));
    int index = 0;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        {
            std::ofstream file(m_Path, std::ios::binary | std::ios::trunc);
            file << c.contents;
        }
        ConsoleCapture console;
        UserDefaults store(S(m_Path));
        EXPECT_EQ(console.Count("Preferences file '" + m_Path + "', line "), 1) << console.Text();
        EXPECT_TRUE(console.Contains(std::string(c.fault) + "; the line is skipped.")) << console.Text();
        std::string kept;
        for (const char* key : {"a", "b"})
            kept += store.HasKey(S(key)) ? key : "";
        EXPECT_EQ(kept, c.keptKeys);
        int32_t first = 0;
        EXPECT_TRUE(store.GetInt(S(c.keptKeys), first));
        EXPECT_EQ(first, c.keptKeys[0] == 'a' ? 1 : 2);

        // Nothing moves until a write: then the old file goes aside whole, the new one holds
        // the kept values.
        EXPECT_EQ(ReadFile(m_Path), c.contents);
        store.SetInt(S("after"), index);
        EXPECT_TRUE(store.Flush());
        EXPECT_EQ(ReadFile(AsideName(m_Path, index)), c.contents);
        UserDefaults reopened(S(m_Path));
        EXPECT_TRUE(reopened.HasKey(S(c.keptKeys)));
        EXPECT_TRUE(reopened.HasKey(S("after")));
        EXPECT_TRUE(reopened.GetSetAsidePath().empty());
        ++index;
    }
}

// A writer killed at any moment leaves the last whole file: each flush writes a counter and a
// large text of that counter, so a mix of two writes or a cut file shows.
TEST_F(UserDefaultsTest, AWriterKilledMidWriteLeavesTheLastWholeFile)
{
    ASSERT_TRUE(CreateFolders(S(m_Folder.PathOf("config/virel3d"))));
    const int kDelaysMicroseconds[] = {0, 150, 400, 1000, 2500, 6000};
    for (int delay : kDelaysMicroseconds)
    {
        SCOPED_TRACE(delay);
        int ready[2];
        ASSERT_EQ(pipe(ready), 0);
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0)
        {
            close(ready[0]);
            UserDefaults store(S(m_Path));
            for (int32_t round = 1;; ++round)
            {
                store.SetInt(S("round"), round);
                store.SetText(S("payload"), S(std::string(256 * 1024, static_cast<char>('a' + round % 26))));
                store.Flush();
                // After the first whole file, the parent starts its clock.
                if (round == 1 && write(ready[1], "1", 1) != 1)
                    _exit(1);
            }
        }
        close(ready[1]);
        char byte = 0;
        ASSERT_EQ(read(ready[0], &byte, 1), 1);
        close(ready[0]);
        usleep(static_cast<useconds_t>(delay));
        ASSERT_EQ(kill(child, SIGKILL), 0);
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFSIGNALED(status));

        ConsoleCapture console;
        UserDefaults store(S(m_Path));
        EXPECT_EQ(console.Size(), 0u) << console.Text();
        int32_t round = 0;
        core::string payload;
        ASSERT_TRUE(store.GetInt(S("round"), round));
        ASSERT_TRUE(store.GetText(S("payload"), payload));
        EXPECT_GE(round, 1);
        EXPECT_EQ(std::string(payload.c_str()), std::string(256 * 1024, static_cast<char>('a' + round % 26)));
    }
}

TEST_F(UserDefaultsTest, AnUnreadableStoreIsSetAside)
{
    ASSERT_EQ(mkdir(m_Folder.PathOf("config").c_str(), 0700), 0);
    ASSERT_EQ(mkdir(m_Folder.PathOf("config/virel3d").c_str(), 0700), 0);
    ASSERT_EQ(mkdir(m_Path.c_str(), 0700), 0);
    ConsoleCapture console;
    UserDefaults store(S(m_Path));
    EXPECT_TRUE(console.Contains("Could not read preferences file '" + m_Path + "': not a regular file"))
        << console.Text();
    EXPECT_TRUE(Exists(m_Path + ".damaged"));
    store.SetText(S("k"), S("v"));
    EXPECT_TRUE(store.Flush());
    EXPECT_EQ(ReadFile(m_Path), "virel-preferences 1\ns k v\nend 1\n");
}

TEST_F(UserDefaultsTest, AMissingFileIsAnEmptyStoreAndNothingIsWrittenUntilAValueChanges)
{
    ConsoleCapture console;
    UserDefaults store(S(m_Path));
    EXPECT_EQ(store.GetCount(), 0u);
    EXPECT_TRUE(store.Flush());
    EXPECT_FALSE(Exists(m_Path));
    store.SetInt(S("a"), 1);
    EXPECT_TRUE(store.Flush());
    EXPECT_TRUE(Exists(m_Path));
    // Setting the same value again is no change.
    store.SetInt(S("a"), 1);
    EXPECT_FALSE(store.HasUnsavedChanges());
    EXPECT_EQ(console.Size(), 0u) << console.Text();
}

TEST(UserFolders, FollowTheXdgRules)
{
    typedef core::string (*FolderFunction)();
    struct Case
    {
        FolderFunction folder;
        const char* variable;
        const char* xdg;
        const char* home;
        const char* expected;
    } cases[] = {
        {&GetUserConfigFolder, "XDG_CONFIG_HOME", "/xdg/config", "/home/ann", "/xdg/config/virel3d"},
        {&GetUserConfigFolder, "XDG_CONFIG_HOME", "relative/config", "/home/ann", "/home/ann/.config/virel3d"},
        {&GetUserConfigFolder, "XDG_CONFIG_HOME", "", "/home/ann", "/home/ann/.config/virel3d"},
        {&GetUserConfigFolder, "XDG_CONFIG_HOME", nullptr, "/home/ann/", "/home/ann/.config/virel3d"},
        {&GetUserConfigFolder, "XDG_CONFIG_HOME", nullptr, nullptr, ""},
        {&GetUserConfigFolder, "XDG_CONFIG_HOME", nullptr, "", ""},
        {&GetUserDataFolder, "XDG_DATA_HOME", "/xdg/data", "/home/ann", "/xdg/data/virel3d"},
        {&GetUserDataFolder, "XDG_DATA_HOME", "data", "/home/ann", "/home/ann/.local/share/virel3d"},
        {&GetUserDataFolder, "XDG_DATA_HOME", nullptr, nullptr, ""},
        {&GetUserCacheFolder, "XDG_CACHE_HOME", "/xdg/cache", "/home/ann", "/xdg/cache/virel3d"},
        {&GetUserCacheFolder, "XDG_CACHE_HOME", nullptr, "/home/ann", "/home/ann/.cache/virel3d"},
        {&GetUserCacheFolder, "XDG_CACHE_HOME", nullptr, "", ""},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::string(c.variable) + " -> " + c.expected);
        ScopedEnvironment xdg(c.variable, c.xdg);
        ScopedEnvironment home("HOME", c.home);
        EXPECT_STREQ(c.folder().c_str(), c.expected);
    }
}

// The standard store of one process is what the next process reads.
TEST_F(UserDefaultsTest, StandardStoreValuesSurviveARestart)
{
    ScopedEnvironment xdg("XDG_CONFIG_HOME", nullptr);
    ScopedEnvironment home("HOME", m_Folder.Path().c_str());
    CloseStandardUserDefaults(false);
    const std::string expectedPath = m_Folder.PathOf(".config/virel3d/preferences");
    EXPECT_STREQ(GetStandardUserDefaultsPath().c_str(), expectedPath.c_str());

    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0)
    {
        UserDefaults* store = GetStandardUserDefaults();
        store->SetInt(S("games"), 12);
        store->SetFloat(S("speed"), 0.3f);
        store->SetText(S("player@1"), S("Ann"));
        CloseStandardUserDefaults(true);
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

    UserDefaults* store = GetStandardUserDefaults();
    ASSERT_NE(store, nullptr);
    EXPECT_STREQ(store->GetPath().c_str(), expectedPath.c_str());
    int32_t games = 0;
    float speed = 0.0f;
    core::string name;
    EXPECT_TRUE(store->GetInt(S("games"), games));
    EXPECT_TRUE(store->GetFloat(S("speed"), speed));
    EXPECT_TRUE(store->GetText(S("player@1"), name));
    EXPECT_EQ(games, 12);
    EXPECT_EQ(BitsOf(speed), BitsOf(0.3f));
    EXPECT_STREQ(name.c_str(), "Ann");
    EXPECT_FALSE(store->HasKey(S("player_1")));
    CloseStandardUserDefaults(false);
}
} // namespace
