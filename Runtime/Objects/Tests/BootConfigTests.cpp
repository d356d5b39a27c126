/*
 * Checks how BootOptions is filled from config text, command-line arguments and files, and how its
 * values are read back. Many checks parse an input into a store, flatten it with Dump and compare
 * one string, so entry order, key spelling and value order are checked together. A ConsoleCapture
 * around the parse tells reported input from input accepted in silence. The file tests also touch
 * the process-wide store behind GetBootOptions() and the saved command line, so their fixture
 * clears the one and restores the other.
 */
#include "Runtime/Objects/BootConfig.h"

#include "Runtime/Core/Testing/ConsoleCapture.h"
#include "Runtime/Core/Testing/ScopedTempDirectory.h"
#include "Runtime/Core/Utilities/CommandLine.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace
{
// The whole store as one line: name{"value",...} per entry, in entry order.
std::string Dump(const BootOptions& options)
{
    // Quotes around each value make an entry without values, flag{}, read differently from one
    // that holds an empty value, flag{""}. Nothing is escaped.
    std::string dump;
    for (size_t i = 0; i < options.GetKeyCount(); ++i)
    {
        const char* name = options.GetKeyAt(i);
        if (!dump.empty())
            dump += ' ';
        dump += name;
        dump += '{';
        for (size_t v = 0; v < options.GetValueCount(name); ++v)
        {
            if (v > 0)
                dump += ',';
            dump += '"';
            dump += options.GetValue(name, v);
            dump += '"';
        }
        dump += '}';
    }
    return dump;
}

// One row of the merge table: text is parsed first, then the arguments. The text is handed over as
// a C string, so a row with a NUL in it would be cut short there.
struct ParseCase
{
    const char* what;
    std::string text;
    std::vector<const char*> arguments;
    const char* expected;
};

// Worked example: the text x=1, x=4, y=2 gives x{"1","4"} y{"2"}; the argument -x then drops the
// values of x, and 2 and 3 are added, which gives x{"2","3"} y{"2"} with x still in the place the
// text gave it. The non-ASCII row has UTF-8 bytes above 127, which are negative where char is
// signed.
const ParseCase kParseCases[] = {
    {"blanks around key and value go, blanks inside stay",
     "  my key \t=  some  value \t\n",
     {},
     "my key{\"some  value\"}"},
    {"a key in other letter case adds to the first entry", "Key=1\nKEY=2\nkey = 3", {}, "Key{\"1\",\"2\",\"3\"}"},
    {"blank lines and CRLF vanish", "\r\n\r\na=1\r\n\r\n\t \nb = 2\r\n", {}, "a{\"1\"} b{\"2\"}"},
    {"vertical tab and form feed end lines", "a=1\vb=2\fc=3", {}, "a{\"1\"} b{\"2\"} c{\"3\"}"},
    {"an empty value is a value", "a=\nb=  \n", {}, "a{\"\"} b{\"\"}"},
    {"only the first = splits", "url=a=b=c", {}, "url{\"a=b=c\"}"},
    {"a key without = is a key without a value and keeps the next line", "flag\nother=1\n", {}, "flag{} other{\"1\"}"},
    {"a key without = at the end of the text", "a=1\nflag  ", {}, "a{\"1\"} flag{}"},
    {"the last line needs no line end; arguments come after it", "a=1\nb=2", {"-c", "3"}, "a{\"1\"} b{\"2\"} c{\"3\"}"},
    {"a key on the command line drops the file's values", "x=1\nx=4\ny=2", {"-x", "2", "3"}, "x{\"2\",\"3\"} y{\"2\"}"},
    {"a key alone on the command line leaves no value", "x=1", {"-X"}, "x{}"},
    {"a dash and a digit, or a dash alone, are values",
     "",
     {"-n", "-5", "-", "-0.5", "bar"},
     "n{\"-5\",\"-\",\"-0.5\",\"bar\"}"},
    {"arguments before the first key go to the empty name",
     "",
     {"foo", "-n", "-5", "bar"},
     "{\"foo\"} n{\"-5\",\"bar\"}"},
    {"a repeated key keeps only its last run of values", "", {"-x", "1", "-x", "2"}, "x{\"2\"}"},
    {"a dash and a non-ASCII character start a key", "", {"-\xc3\xa9t\xc3\xa9", "1"}, "\xc3\xa9t\xc3\xa9{\"1\"}"},
    {"a null argument makes the current key exist", "", {nullptr, "-k", nullptr}, "{} k{}"},
    {"an empty file gives nothing, the arguments still count", "", {"-batchmode"}, "batchmode{}"},
    {"only white space gives nothing", " \t\r\n\n ", {}, ""},
};

TEST(BootConfig, TextAndArgumentsMerge)
{
    for (const ParseCase& row : kParseCases)
    {
        ConsoleCapture capture;
        BootOptions options(kMemTempAlloc);
        options.ParseConfigText(row.arguments.data(), static_cast<int>(row.arguments.size()), row.text.c_str());
        EXPECT_EQ(row.expected, Dump(options)) << row.what;
        EXPECT_EQ(0u, capture.Size()) << row.what << ": " << capture.Text();
    }
}

TEST(BootConfig, MalformedLinesAreReportedWithTheirNumberAndSkipped)
{
    struct Row
    {
        const char* what;
        std::string text;
        const char* expected;
        const char* warning;
    };
    const Row rows[] = {
        {"no key before =", "ok=1\n\n=5\nnext=2\n", "ok{\"1\"} next{\"2\"}", "line 3 has no key"},
        {"only blanks before =", "a=1\r\n  \t= x\r\nb=2", "a{\"1\"} b{\"2\"}", "line 2 has no key"},
        {"a NUL byte inside a line", std::string("a=1\nb=\0x\nc=3", 12), "a{\"1\"} c{\"3\"}", "line 2 holds a NUL"},
    };
    for (const Row& row : rows)
    {
        ConsoleCapture capture;
        BootOptions options(kMemTempAlloc);
        const char* arguments[] = {"-z"};
        options.ParseConfigText(arguments, 1, row.text.data(), row.text.size());
        EXPECT_EQ(std::string(row.expected) + " z{}", Dump(options)) << row.what;
        EXPECT_EQ(1, capture.Count(row.warning)) << row.what << ": " << capture.Text();
    }
}

TEST(BootConfig, LookupsMatchWholeNamesWithoutRegardToCase)
{
    BootOptions options(kMemTempAlloc);
    // With the longer name stored first, a lookup that compared just the first three characters
    // would answer gfx with fast.
    options.ParseConfigText(nullptr, 0, "gfx-mode=fast\ngfx=2\n");
    EXPECT_STREQ("fast", options.GetValue("GFX-MODE"));
    EXPECT_STREQ("2", options.GetValue("gfx"));
    EXPECT_FALSE(options.HasKey("gfx-"));
    EXPECT_FALSE(options.HasKey("gfx-mode-x"));
    EXPECT_EQ(nullptr, options.GetValue("gfx", 1));
    EXPECT_EQ(nullptr, options.GetValue("missing"));
    EXPECT_EQ(0u, options.GetValueCount("missing"));
    EXPECT_EQ(nullptr, options.GetKeyAt(2));

    // The name comes with its length. Setting replaces the values while the entry keeps its first
    // spelling and its place; adding a null value creates the key alone.
    options.SetValue("GFX", 3, "9", 1);
    options.AddValue("new", 3, nullptr, 0);
    EXPECT_EQ("gfx-mode{\"fast\"} gfx{\"9\"} new{}", Dump(options));
    options.Clear();
    EXPECT_EQ(0u, options.GetKeyCount());
}

TEST(BootConfig, TypedOptionsReadTheFirstValueOrFallBack)
{
    BootOptions options(kMemTempAlloc);
    const char* arguments[] = {"-flag",
                               "-on",
                               "true",
                               "-off",
                               "0",
                               "-odd",
                               "maybe",
                               "-n",
                               "-42",
                               "-bad",
                               "12x",
                               "-big",
                               "99999999999999999999",
                               "-s",
                               "text"};
    options.ParseCommandLine(arguments, static_cast<int>(sizeof(arguments) / sizeof(arguments[0])));

    struct BoolRow
    {
        BootOptionBool option;
        bool expected;
    };
    // A key without a value counts as true whatever the default. The value maybe is tried with
    // both defaults to show that the default comes back and not a fixed answer.
    const BoolRow bools[] = {
        {{"flag", false}, true}, {{"ON", false}, true},   {{"off", true}, false},
        {{"odd", true}, true},   {{"odd", false}, false}, {{"missing", true}, true},
    };
    for (const BoolRow& row : bools)
        EXPECT_EQ(row.expected, row.option.Get(options)) << row.option.name;

    struct IntRow
    {
        BootOptionInt option;
        int64_t expected;
    };
    // The whole value must be a number in range: 12x has a trailing letter, and the long row of
    // nines lies above the int64_t maximum of about 9.2e18. A key without a value gives the
    // default here, unlike for a bool.
    const IntRow ints[] = {
        {{"n", 7}, -42}, {{"bad", 7}, 7}, {{"big", 7}, 7}, {{"flag", 7}, 7}, {{"missing", 7}, 7},
    };
    for (const IntRow& row : ints)
        EXPECT_EQ(row.expected, row.option.Get(options)) << row.option.name;

    // The extra parentheses keep the comma inside the braces from splitting the macro's arguments.
    EXPECT_STREQ("text", (BootOptionString{"s", "none"}.Get(options)));
    EXPECT_STREQ("none", (BootOptionString{"flag", "none"}.Get(options)));
}

// Gives each test its own temporary folder and an empty option store. ReadBootConfigAndPreInit
// replaces the saved command line, so its count and pointer are kept before the test and set again
// afterwards; otherwise later tests in the same process would see this one's arguments.
class BootConfigFile : public testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_TempDirectory.Create("bootconfig"));
        m_Folder = m_TempDirectory.Path();
        GetBootOptions().Clear();
        m_SavedCount = GetCommandLineArgumentCount();
        m_SavedArguments = GetCommandLineArguments();
    }
    void TearDown() override
    {
        GetBootOptions().Clear();
        SetupCommandLine(m_SavedCount, const_cast<const char**>(m_SavedArguments));
    }

    // Creates a file under the test folder; a subfolder in name must exist already. Binary mode
    // keeps line ends as given. A failed open is recorded as a test failure, but the path still
    // comes back.
    std::string Write(const std::string& name, const std::string& contents)
    {
        const std::string path = m_Folder + "/" + name;
        FILE* file = std::fopen(path.c_str(), "wb");
        EXPECT_NE(nullptr, file);
        if (file != nullptr)
        {
            std::fwrite(contents.data(), 1, contents.size(), file);
            std::fclose(file);
        }
        return path;
    }

    ScopedTempDirectory m_TempDirectory;
    std::string m_Folder;
    int m_SavedCount = 0;
    const char* const* m_SavedArguments = nullptr;
};

TEST_F(BootConfigFile, ReadsTheFileThenTheArguments)
{
    const std::string path = Write("boot.config", "gfx-enable-jobs=1\r\nscripting-runtime-version = latest\r\n");
    BootOptions options(kMemTempAlloc);
    const char* arguments[] = {"-gfx-enable-jobs", "0"};
    EXPECT_TRUE(options.ReadConfigFile(arguments, 2, path.c_str()));
    EXPECT_EQ("gfx-enable-jobs{\"0\"} scripting-runtime-version{\"latest\"}", Dump(options));
}

TEST_F(BootConfigFile, FilesLargerThanTheStackBufferAreReadWhole)
{
    std::string text;
    // With the last line the text comes to 6988 bytes. Since last=end has no line end, it also
    // shows that the tail arrives complete.
    for (int i = 0; i < 400; ++i)
        text += "key" + std::to_string(i) + " = value" + std::to_string(i) + "\n";
    text += "last=end";
    ASSERT_GT(text.size(), 1999u);
    BootOptions options(kMemTempAlloc);
    EXPECT_TRUE(options.ReadConfigFile(nullptr, 0, Write("big.config", text).c_str()));
    EXPECT_EQ(401u, options.GetKeyCount());
    EXPECT_STREQ("value399", options.GetValue("KEY399"));
    EXPECT_STREQ("end", options.GetValue("last"));
}

TEST_F(BootConfigFile, UnreadableFilesCountAsNoFileAndChangeNothing)
{
    mkdir((m_Folder + "/folder").c_str(), 0755);
    // A pipe cannot seek, so its size is unknown; holding it open for writing keeps the read
    // open from waiting for a writer.
    const std::string pipePath = m_Folder + "/pipe.config";
    ASSERT_EQ(0, mkfifo(pipePath.c_str(), 0600));
    // O_RDWR is needed for the non-blocking open: with O_WRONLY it would fail as long as the pipe
    // has no reader.
    const int writer = open(pipePath.c_str(), O_RDWR | O_NONBLOCK);
    ASSERT_GE(writer, 0);
    ASSERT_EQ(5, write(writer, "a=1\n", 5));
    struct Row
    {
        const char* what;
        std::string path;
    };
    const Row rows[] = {
        {"missing", m_Folder + "/missing.config"},
        {"a directory", m_Folder + "/folder"},
        {"a file whose size cannot be read", pipePath},
    };
    for (const Row& row : rows)
    {
        ConsoleCapture capture;
        BootOptions options(kMemTempAlloc);
        // A value already in the store shows that a failed read neither clears the store nor
        // applies -x to it.
        options.AddValue("kept", 4, "1", 1);
        const char* arguments[] = {"-x"};
        EXPECT_FALSE(options.ReadConfigFile(arguments, 1, row.path.c_str())) << row.what;
        EXPECT_EQ("kept{\"1\"}", Dump(options)) << row.what << ": the arguments are left to the caller";
    }
    close(writer);
}

TEST_F(BootConfigFile, PreInitReadsTheDataFolderOrWarnsAndUsesTheArguments)
{
    const char* argv[] = {"/app/player", "-batchmode", "-screen", "-1"};
    {
        ConsoleCapture capture;
        ReadBootConfigAndPreInit(4, argv, m_Folder.c_str());
        EXPECT_EQ(1, capture.Count("no boot config - using default values"));
        EXPECT_EQ("batchmode{} screen{\"-1\"}", Dump(GetBootOptions()));
        EXPECT_TRUE(IsBatchMode()) << "the command line is saved with the program path";
        EXPECT_EQ(4, GetCommandLineArgumentCount());
    }

    GetBootOptions().Clear();
    mkdir((m_Folder + "/Data").c_str(), 0755);
    Write("Data/boot.config", "screen=5\nvr=none\n");
    {
        ConsoleCapture capture;
        ReadBootConfigAndPreInit(4, argv, m_Folder.c_str());
        EXPECT_EQ(0, capture.Count("no boot config"));
        // The file's keys come first, in file order. The entry screen keeps that place but its 5
        // gives way to the argument -1, and batchmode, known from the arguments alone, goes last.
        EXPECT_EQ("screen{\"-1\"} vr{\"none\"} batchmode{}", Dump(GetBootOptions()));
    }

    GetBootOptions().Clear();
    // The path is built printf-style from the format and the strings after it. With no arguments
    // to replace it, the file's screen value stays 5.
    EXPECT_TRUE(ReadBootConfig(nullptr, 0, "%s/%s/%s", m_Folder.c_str(), "Data", "boot.config"));
    EXPECT_EQ("screen{\"5\"} vr{\"none\"}", Dump(GetBootOptions()));
    const std::string longPath(5000, 'a');
    ConsoleCapture capture;
    EXPECT_FALSE(ReadBootConfig(nullptr, 0, "%s", longPath.c_str()));
    EXPECT_EQ(1, capture.Count("too long"));
}
} // namespace
