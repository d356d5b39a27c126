/*
 * Checks that preferences keep their kinds, reach the disk at the right moments and survive a
 * crash. Each test gets a home folder of its own, so the store's file can be read back as text.
 * Values set through the preference functions stay in memory until a synchronize, a pause, the
 * shutdown hook or the crash path writes them. The crash test runs in a forked child, and the
 * parent judges it by its signal and the files it leaves.
 */
#include "Runtime/iOS/CrashReport.h"
#include "Runtime/iOS/Preferences.h"
#include "Runtime/iOS/ScreenManager.h"
#include "Runtime/iOS/ShellEntry.h"
#include "Runtime/iOS/ShellSlots.h"

#include "Kits/Foundation/Testing/ScopedPreferencesHome.h"
#include "Kits/Foundation/UserDefaults.h"
#include "Runtime/Core/Callbacks/GlobalCallbacks.h"
#include "Runtime/Objects/Testing/ObjectTestSupport.h"
#include "Runtime/Player/PlayerStartup.h"
#include "Runtime/Player/QualitySettings.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace
{
// A file that cannot be opened reads as empty text, so a search in it finds nothing and the
// caller's check fails.
std::string ReadFile(const std::string& path)
{
    std::ifstream stream(path, std::ios::binary);
    std::ostringstream contents;
    contents << stream.rdbuf();
    return contents.str();
}

// Every test here runs with its own empty home folder and a fresh standard store.
class PreferencesTest : public testing::Test
{
protected:
    void SetUp() override
    {
        // The home folder must be in place before the first preference call, since the store's
        // path depends on it.
        ASSERT_TRUE(m_Home.Open("preferences"));
        m_StorePath = m_Home.PathOf(".config/virel3d/preferences");
    }
    void TearDown() override { m_Home.Close(); }

    ScopedPreferencesHome m_Home;
    std::string m_StorePath;
};

TEST_F(PreferencesTest, TypedReadsAnswerTheDefaultForAnotherKind)
{
    EXPECT_TRUE(PreferencesSetInt(core::string("count"), 3));
    EXPECT_TRUE(PreferencesSetFloat(core::string("speed"), 2.5f));
    EXPECT_TRUE(PreferencesSetString(core::string("name"), core::string("Ann")));

    EXPECT_EQ(PreferencesGetInt(core::string("count"), 0), 3);
    // Numbers are not converted between kinds: the integer 3 read as a float gives the default
    // 1.5, not 3.0, and the float 2.5 read as an integer gives 7 further down.
    EXPECT_EQ(PreferencesGetFloat(core::string("count"), 1.5f), 1.5f);
    EXPECT_STREQ(PreferencesGetString(core::string("count"), core::string("none")).c_str(), "none");
    EXPECT_EQ(PreferencesGetInt(core::string("speed"), 7), 7);
    EXPECT_EQ(PreferencesGetFloat(core::string("speed"), 0.0f), 2.5f);
    EXPECT_EQ(PreferencesGetInt(core::string("name"), 7), 7);
    EXPECT_STREQ(PreferencesGetString(core::string("name"), core::string()).c_str(), "Ann");
    EXPECT_EQ(PreferencesGetInt(core::string("missing"), -4), -4);
    EXPECT_TRUE(PreferencesHasKey(core::string("count")));
    EXPECT_FALSE(PreferencesHasKey(core::string("missing")));

    // "@" is kept: the key with "_" in its place is another entry.
    EXPECT_TRUE(PreferencesSetInt(core::string("lane@2"), 5));
    EXPECT_EQ(PreferencesGetInt(core::string("lane_2"), 0), 0);
    EXPECT_FALSE(PreferencesHasKey(core::string("lane_2")));
    EXPECT_TRUE(PreferencesSetInt(core::string("lane_2"), 6));
    EXPECT_EQ(PreferencesGetInt(core::string("lane@2"), 0), 5);
    // The empty key is a key like any other.
    EXPECT_TRUE(PreferencesSetString(core::string(), core::string("empty")));
    EXPECT_TRUE(PreferencesHasKey(core::string()));
}

// The quality settings take their level from the store's integer, clamped, and never write it.
TEST_F(PreferencesTest, TheQualityLevelComesFromTheStoredIntegerPreference)
{
    // The class has to be in the type registry before an object of it can be produced.
    ASSERT_NE(nullptr, ObjectTestSupport::PrepareTypeRegistry(QualitySettings::kPersistentTypeID,
                                                              &RegisterQualitySettingsClasses));
    QualitySettings* quality = Object::Produce<QualitySettings>();
    ASSERT_NE(nullptr, quality);
    const char* key = QualitySettings::kPreferenceKey;
    struct Case
    {
        const char* what;
        // Selects the setter used before the load. With 0 the store is left untouched, which the
        // key check at the end of the loop relies on.
        int kind; // 0 none, 1 integer, 2 float
        int32_t value;
        int expected;
    };
    // 5 is both the default level and the highest one. A stored 2 is taken as it is, 40 is clamped
    // to 5, and the float 1.0 is no integer preference, so the default 5 applies instead of level
    // 1.
    const Case cases[] = {
        {"nothing stored", 0, 0, 5}, {"an integer", 1, 2, 2}, {"past the levels", 1, 40, 5}, {"a float", 2, 1, 5}};
    // In order: the store cannot drop a value, and a float replaces the integer.
    for (const Case& c : cases)
    {
        if (c.kind == 1)
            PreferencesSetInt(core::string(key), c.value);
        else if (c.kind == 2)
            PreferencesSetFloat(core::string(key), float(c.value));
        // One object serves all cases, so it is reset and loaded again after each change to the
        // store.
        quality->Reset();
        quality->AwakeFromLoad(kDefaultAwakeFromLoad);
        EXPECT_EQ(c.expected, quality->GetCurrentIndex()) << c.what;
        // With nothing stored, the key must still be absent after loading, which shows that the
        // level was not written back.
        EXPECT_EQ(c.kind != 0, PreferencesHasKey(core::string(key))) << c.what;
    }
    Object::Delete(quality);
}

TEST_F(PreferencesTest, ABooleanInTheStoreReadsAsAnIntegerOnlyAndSurvivesTheFile)
{
    UserDefaults* store = GetStandardUserDefaults();
    ASSERT_NE(nullptr, store);
    // The booleans go straight into the store that the preference functions read from.
    store->SetBool(core::string("sound"), true);
    store->SetBool(core::string("music"), false);
    // Pass 0 reads the values from memory. The store is then written and closed, so pass 1 has to
    // open a new one.
    for (int pass = 0; pass < 2; ++pass)
    {
        EXPECT_EQ(1, PreferencesGetInt(core::string("sound"), 7)) << pass;
        EXPECT_EQ(0, PreferencesGetInt(core::string("music"), 7)) << pass;
        EXPECT_EQ(1.5f, PreferencesGetFloat(core::string("sound"), 1.5f)) << pass;
        EXPECT_STREQ("none", PreferencesGetString(core::string("sound"), core::string("none")).c_str()) << pass;
        EXPECT_TRUE(PreferencesHasKey(core::string("music"))) << pass;
        // The second pass reads the values back from the file.
        SynchronizePreferences();
        CloseStandardUserDefaults(false);
    }
    // The line holds a letter for the kind, the key and the value. The line break in front ties
    // the match to the start of a line.
    EXPECT_NE(std::string::npos, ReadFile(m_StorePath).find("\nb sound 1\n"));
}

TEST_F(PreferencesTest, PauseAndShutdownWriteTheFile)
{
    PreferencesSetInt(core::string("frames"), 10);
    // Setting a value does not touch the disk: the file does not exist yet.
    EXPECT_NE(access(m_StorePath.c_str(), F_OK), 0);
    // Resuming writes nothing; pausing does.
    GetGlobalCallbackTable().playerPauseStateChanged.Invoke(0);
    EXPECT_NE(access(m_StorePath.c_str(), F_OK), 0);
    GetGlobalCallbackTable().playerPauseStateChanged.Invoke(1);
    EXPECT_NE(ReadFile(m_StorePath).find("i frames 10\n"), std::string::npos);

    const PlayerStartupHooks& hooks = GetShellStartupHooks();
    // The pause already left 10 in the file, so a new value is needed to show that the hook itself
    // wrote.
    PreferencesSetInt(core::string("frames"), 11);
    ASSERT_NE(hooks.flushPreferences, nullptr);
    hooks.flushPreferences();
    EXPECT_NE(ReadFile(m_StorePath).find("i frames 11\n"), std::string::npos);

    // The same hook table creates and destroys the screen manager. Both entries are checked for
    // null before either is called.
    ASSERT_NE(hooks.createScreenManager, nullptr);
    ASSERT_NE(hooks.destroyScreenManager, nullptr);
    hooks.createScreenManager();
    EXPECT_NE(GetScreenManager(), nullptr);
    hooks.destroyScreenManager();
    EXPECT_EQ(GetScreenManager(), nullptr);
}

// The shell's trap, as the crash path reaches it: it finds the report and the preferences
// written already.
std::string s_TrapStorePath;
// The slot takes no arguments, so the path arrives through the static above. The output is flushed
// by hand because abort need not flush it, and the abort gives the parent the SIGABRT it waits
// for.
void TrapAfterCheckingTheReport()
{
    std::ifstream store(s_TrapStorePath);
    std::stringstream text;
    text << store.rdbuf();
    fputs(text.str().find("i highscore 287\n") != std::string::npos ? "trapped after the preferences were saved\n"
                                                                    : "trapped before the preferences were saved\n",
          stdout);
    fflush(stdout);
    abort();
}

// The crash path ends the process, so it runs in a child whose output goes to files.
TEST_F(PreferencesTest, AnUnhandledExceptionIsReportedEverywhereAndKeepsThePreferences)
{
    const std::string out = m_Home.PathOf("stdout");
    const std::string err = m_Home.PathOf("stderr");
    // Text still buffered at the fork would be copied into the child and written out a second
    // time, into the files that are checked below.
    fflush(stdout);
    fflush(stderr);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0)
    {
        const int outFile = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int errFile = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        // Redirecting the descriptors themselves catches direct writes as well as output through
        // stdio.
        dup2(outFile, 1);
        dup2(errFile, 2);
        // The child never asks for this value to be saved, so its presence in the file proves that
        // the crash path wrote it.
        PreferencesSetInt(core::string("highscore"), 287);
        RecordUnhandledException("NullReferenceException", "Object reference not set", "at Ball.Throw () [0x00012]");
        // Index 1 is the message. Status 3 marks a failure in the child, and _exit skips exit
        // handlers and buffers inherited from the parent.
        if (!WasEndedByUnhandledException() || GetUnhandledExceptionText(1) != core::string("Object reference not set"))
            _exit(3);
        s_TrapStorePath = m_StorePath;
        ShellSlots slots = {};
        slots.trapProgram = &TrapAfterCheckingTheReport;
        InstallShellSlots(&slots);
        // This call must not return, or the child would go on into the parent's half of the test.
        // The slot installed above ends the process with abort.
        TrapProgramFromEngine();
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // A child that left through _exit fails here, and its status is printed.
    ASSERT_TRUE(WIFSIGNALED(status)) << "exit status " << WEXITSTATUS(status);
    EXPECT_EQ(WTERMSIG(status), SIGABRT);

    const std::string report = "Unhandled managed exception; the program ends.\nNullReferenceException\nObject "
                               "reference not set\nat Ball.Throw () [0x00012]\n";
    EXPECT_NE(ReadFile(err).find(report), std::string::npos) << ReadFile(err);
    const std::string written = ReadFile(out);
    // The trap's line is searched for from this position on, so it must come after the report and
    // not merely appear somewhere in the output.
    const size_t reported = written.find(report);
    EXPECT_NE(reported, std::string::npos) << written;
    EXPECT_NE(written.find("trapped after the preferences were saved\n", reported), std::string::npos) << written;
    // The report file must equal the text exactly, while the two output streams may hold other
    // lines around it.
    EXPECT_EQ(ReadFile(m_Home.PathOf(".config/virel3d/crash-report.txt")), report);
    // The value was set after the fork, in the child's memory alone, so the parent can see it just
    // through the file.
    EXPECT_NE(ReadFile(m_StorePath).find("i highscore 287\n"), std::string::npos);
    EXPECT_STREQ(GetCrashReportPath().c_str(), m_Home.PathOf(".config/virel3d/crash-report.txt").c_str());
}
} // namespace
