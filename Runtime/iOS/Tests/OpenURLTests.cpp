/*
 * Checks which URLs OpenURL passes on and how it starts the desktop's xdg-open program. The first
 * test swaps in a recording opener and looks at the filter and its log message. The fixture's
 * tests use the default opener with a changed PATH: one finds a script that writes down its
 * arguments, the other finds no program at all. Both the installed opener and PATH belong to the
 * whole process, so each is put back afterwards.
 */
#include "Runtime/iOS/OpenURL.h"

#include "Runtime/Core/Testing/ConsoleCapture.h"
#include "Runtime/Core/Testing/ScopedTempDirectory.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace
{
struct RecordingOpener
{
    std::vector<std::string> urls;
    // It accepts whatever it is given, so a false from OpenURL in the test below comes from the
    // filter and not from the opener.
    static bool Open(const char* url, void* context)
    {
        static_cast<RecordingOpener*>(context)->urls.push_back(url);
        return true;
    }
};

TEST(OpenURL, OnlyHttpHttpsAndMailtoReachTheOpener)
{
    // The refused URLs cover option-like text, other schemes, an allowed scheme with nothing after
    // it, and blanks or control characters at the front, middle or end. The upper-case URL must be
    // accepted and arrive with its case unchanged.
    struct Case
    {
        const char* url;
        bool opened;
    } cases[] = {
        {"http://example.org/lanes", true},
        {"https://example.org/?q=a&b=c", true},
        {"HTTPS://EXAMPLE.ORG", true},
        {"mailto:someone@example.org?subject=Score", true},
        {"-h", false},
        {"--version", false},
        {"file:///etc/passwd", false},
        {"javascript:alert(1)", false},
        {"ftp://example.org", false},
        {"http://", false},
        {"mailto:", false},
        {"example.org", false},
        {"", false},
        {"https://example.org/a b", false},
        {"https://example.org/\n--help", false},
        {"https://example.org/\x7F", false},
        {" https://example.org", false},
        {"httpx://example.org", false},
    };
    RecordingOpener opener;
    SetURLOpener(&RecordingOpener::Open, &opener);
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.url);
        // A new capture for each case keeps one case's message from satisfying the check of
        // another.
        ConsoleCapture console;
        opener.urls.clear();
        EXPECT_EQ(OpenURL(c.url), c.opened);
        EXPECT_EQ(opener.urls.size(), c.opened ? 1u : 0u);
        if (c.opened)
        {
            EXPECT_EQ(opener.urls[0], c.url);
            EXPECT_EQ(console.Size(), 0u);
        }
        else
        {
            EXPECT_TRUE(console.Contains(std::string("OpenURL refused '") + c.url +
                                         "': only http, https and mailto URLs without spaces or control characters "
                                         "are opened."))
                << console.Text();
        }
    }
    ConsoleCapture console;
    EXPECT_FALSE(OpenURL(nullptr));
    EXPECT_TRUE(opener.urls.empty());
    // The opener's context is a local of this test, so it is uninstalled before that local goes
    // away.
    SetURLOpener(nullptr, nullptr);
}

// Puts a program named xdg-open first on PATH for the scope.
class OpenerOnPath : public testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_Folder.Create("openurl"));
        const char* path = getenv("PATH");
        m_OldPath = path != nullptr ? path : "";
    }
    void TearDown() override { setenv("PATH", m_OldPath.c_str(), 1); }

    void InstallOpener(const std::string& script)
    {
        const std::string program = m_Folder.PathOf("xdg-open");
        // The temporary stream closes the file at the end of this statement. A script still open
        // for writing could not be executed.
        std::ofstream(program) << script;
        ASSERT_EQ(chmod(program.c_str(), 0755), 0);
        // The folder goes in front of the old PATH, so this script wins over an installed xdg-open
        // while other programs are still found.
        setenv("PATH", (m_Folder.Path() + ":" + m_OldPath).c_str(), 1);
    }

    // Polls up to 500 times, 10 ms apart, about 5 seconds. The script writes "end" last, so a file
    // caught half written is read again; on timeout the result is empty and the caller's
    // comparison fails.
    std::string WaitForFile(const std::string& path)
    {
        for (int attempt = 0; attempt < 500; ++attempt)
        {
            std::ifstream stream(path);
            std::ostringstream contents;
            contents << stream.rdbuf();
            if (contents.str().find("end\n") != std::string::npos)
                return contents.str();
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return std::string();
    }

    ScopedTempDirectory m_Folder;
    std::string m_OldPath;
};

TEST_F(OpenerOnPath, XdgOpenGetsTheUrlAsItsOnlyArgumentAndIsReaped)
{
    const std::string out = m_Folder.PathOf("arguments");
    // The script writes the argument count, then each argument in brackets, so a URL split in two
    // would show as "2" and two bracketed lines.
    InstallOpener("#!/bin/sh\n{ echo \"$#\"; for a in \"$@\"; do echo \"[$a]\"; done; echo end; } > '" + out + "'\n");
    // The filter refuses spaces, so ${IFS} stands in for one: a shell that expanded this text
    // would run touch and create a file named x.
    const std::string url = "https://example.org/a;b$(touch${IFS}x)'`touch${IFS}x`&d=e|touch${IFS}x";
    ConsoleCapture console;
    ASSERT_TRUE(OpenURL(url.c_str())) << console.Text();
    EXPECT_EQ(WaitForFile(out), "1\n[" + url + "]\nend\n");
    // The opener runs on after OpenURL returns, so its end is polled for. ReapURLOpeners answers
    // how many are still running.
    int running = 1;
    for (int attempt = 0; attempt < 500 && running > 0; ++attempt)
    {
        running = ReapURLOpeners();
        if (running > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(running, 0);
    // No zombie is left: this process has no child to wait for.
    EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1);
    // Nothing of the URL ran as a command.
    struct stat status;
    // The path is relative, so it looks in the working directory, where a touch started from this
    // process would have left the file.
    EXPECT_NE(stat("x", &status), 0);
    EXPECT_EQ(console.Size(), 0u) << console.Text();
}

TEST_F(OpenerOnPath, WithoutXdgOpenTheFailureIsLogged)
{
    // PATH holds just the empty folder, so an xdg-open installed on the machine cannot be found.
    // TearDown restores the old value.
    setenv("PATH", m_Folder.Path().c_str(), 1);
    ConsoleCapture console;
    EXPECT_FALSE(OpenURL("https://example.org"));
    EXPECT_TRUE(console.Contains("Could not open URL 'https://example.org': cannot start xdg-open (No such file or "
                                 "directory). Install xdg-utils to open URLs."))
        << console.Text();
}
} // namespace
