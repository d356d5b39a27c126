// The player bowling a game headless from a swipe script on the data folder the data builder
// writes: a first start that reports nothing before the first scene, the score tables it prints
// at the game-over screen, the same tables for the same script and seed, the data builder's three
// swipe scripts (two people, one against the computer, four named people) each played to its
// game-over frame with its tables by the rules, the game heard through the WAV writer (the
// default script's game to its end, in step with its clock), the frames kept
// headless and named for what they show, one script and seed giving the same tables, frames and
// sound (also when only the kept frames are rendered), the same game on the Metal device (through
// the render thread and directly) with its frames matching the
// OpenGL ES ones, a name typed on the names screen heading the score table, the music slider
// swiped to its ends heard in the WAV writer's file, a game played by real taps matching its
// reference images on both devices, and
// damaged copies of the data folder (files that cannot be read or are not there, script records
// whose class is not to be found), bad input: unknown and malformed lines, scripts with no
// events, points off the screen, a button that does not exist, scripts that end or stall before
// the game-over screen, and a window asked for without a display.

#include "Runtime/Core/Testing/ChildProcess.h"
#include "Runtime/GfxDevice/ImageFilePNG.h"
#include "Runtime/GfxDevice/Testing/ReferenceImage.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

#ifndef VIREL_PLAYER_EXECUTABLE
#error "the tests run the player executable"
#endif
#ifndef VIREL_DATABUILDER_EXECUTABLE
#error "the tests build the game's data with the data builder"
#endif
#ifndef VIREL_DEFAULT_SWIPE_SCRIPT
#error "the tests check where the default swipe script taps"
#endif
#if !defined(VIREL_COMPUTER_SWIPE_SCRIPT) || !defined(VIREL_FOUR_PLAYER_SWIPE_SCRIPT)
#error "the tests play the data builder's other swipe scripts"
#endif

namespace
{
// The rolls of the default script from the time on: a swipe, and a tap that closes the
// scoreboard, every seven seconds; 21 of them are enough for any one-player game.
std::string Rolls(double from)
{
    std::string script;
    double t = from;
    const int sides[4] = {191, 184, 194, 182};
    for (int roll = 0; roll < 21; ++roll, t += 7.0)
    {
        script += std::to_string(t) + " swipe 187 620 " + std::to_string(sides[roll % 4]) + " 300 0.25\n";
        script += std::to_string(t + 6.0) + " tap 187 560\n";
    }
    return script;
}

// A one-player game, chosen and started by the menu's buttons once the lane has loaded, then the
// rolls.
std::string OnePlayerScript()
{
    return "# one player\n"
           "6 button OnePlayerButton\n"
           "7 button StartGameButton\n"
           "9 tap 187 600\n" +
           Rolls(11.0);
}

struct Table
{
    std::string name;
    std::vector<std::string> cells;
    std::vector<std::string> totals;
};

std::vector<std::string> Words(const std::string& line)
{
    std::istringstream in(line);
    std::vector<std::string> words;
    for (std::string word; in >> word;)
        words.push_back(word);
    return words;
}

// The tables after the game-over line.
std::vector<Table> PrintedTables(const std::string& output)
{
    std::vector<Table> tables;
    std::istringstream in(output);
    for (std::string line; std::getline(in, line);)
    {
        const std::string head = "Score table: ";
        if (line.compare(0, head.size(), head) == 0)
        {
            tables.push_back(Table{line.substr(head.size()), {}, {}});
            continue;
        }
        std::vector<std::string> words = Words(line);
        if (tables.empty() || words.empty())
            continue;
        if (words[0] == "balls")
            tables.back().cells.assign(words.begin() + 1, words.end());
        else if (words[0] == "total")
            tables.back().totals.assign(words.begin() + 1, words.end());
    }
    return tables;
}

int Pins(const std::string& cell, int before)
{
    if (cell == "X")
        return 10;
    if (cell == "/")
        return 10 - before;
    return std::atoi(cell.c_str());
}

bool IsNumber(const std::string& cell)
{
    return !cell.empty() && cell.find_first_not_of("0123456789") == std::string::npos && std::atoi(cell.c_str()) <= 10;
}

// The pins of every ball from the printed cells (two a frame, three in the tenth; "-" after a
// strike, "." not rolled), checked as it goes; the running totals by the ten-pin rules.
std::vector<int> TotalsFromCells(const std::vector<std::string>& cells)
{
    std::vector<int> balls;
    for (int frame = 0; frame < 9; ++frame)
    {
        const std::string& a = cells[size_t(frame * 2)];
        const std::string& b = cells[size_t(frame * 2 + 1)];
        if (a == "X")
        {
            EXPECT_EQ("-", b) << "frame " << frame + 1;
            balls.push_back(10);
            continue;
        }
        EXPECT_TRUE(IsNumber(a)) << "frame " << frame + 1 << ": " << a;
        EXPECT_TRUE(b == "/" || IsNumber(b)) << "frame " << frame + 1 << ": " << b;
        balls.push_back(Pins(a, 0));
        balls.push_back(Pins(b, balls.back()));
        EXPECT_LE(b == "/" ? 10 : balls[balls.size() - 2] + balls.back(), 10) << "frame " << frame + 1;
    }
    const std::string& first = cells[18];
    const std::string& second = cells[19];
    const std::string& third = cells[20];
    balls.push_back(Pins(first, 0));
    const int afterFirst = first == "X" ? 0 : balls.back();
    balls.push_back(Pins(second, afterFirst));
    const bool bonus = first == "X" || second == "/";
    EXPECT_EQ(bonus, third != ".") << "the tenth frame's third ball is rolled after a strike or spare only";
    if (bonus)
        balls.push_back(Pins(third, second == "X" || second == "/" ? 0 : balls.back()));

    std::vector<int> totals;
    size_t at = 0;
    int total = 0;
    for (int frame = 0; frame < 10; ++frame)
    {
        const auto ball = [&](size_t i) { return i < balls.size() ? balls[i] : 0; };
        if (ball(at) == 10)
        {
            total += 10 + ball(at + 1) + ball(at + 2);
            at += 1;
        }
        else if (ball(at) + ball(at + 1) == 10)
        {
            total += 10 + ball(at + 2);
            at += 2;
        }
        else
        {
            total += ball(at) + ball(at + 1);
            at += 2;
        }
        totals.push_back(total);
    }
    return totals;
}

// The samples of a 32-bit float RIFF file, with its channel count and rate.
struct Wav
{
    int channels = 0;
    int rate = 0;
    std::vector<float> samples;
    // The largest magnitude over every channel between the two times in seconds.
    float Peak(double from, double to) const
    {
        float peak = 0.0f;
        const size_t begin = size_t(std::max(0.0, from) * rate) * size_t(channels);
        const size_t end = std::min(samples.size(), size_t(std::max(0.0, to) * rate) * size_t(channels));
        for (size_t i = begin; i < end; ++i)
            peak = std::max(peak, std::fabs(samples[i]));
        return peak;
    }
    // The magnitude of the tone at the frequency in the sum of the channels between the two
    // times, as a sine's amplitude (a single-bin Fourier transform).
    double Magnitude(double hertz, double from, double to) const
    {
        const size_t begin = size_t(std::max(0.0, from) * rate);
        const size_t end = std::min(samples.size() / size_t(channels), size_t(std::max(0.0, to) * rate));
        double re = 0.0;
        double im = 0.0;
        for (size_t frame = begin; frame < end; ++frame)
        {
            double sum = 0.0;
            for (int c = 0; c < channels; ++c)
                sum += samples[frame * size_t(channels) + size_t(c)];
            const double phase = 6.283185307179586 * hertz * double(frame) / rate;
            re += sum * std::cos(phase);
            im += sum * std::sin(phase);
        }
        return end > begin ? 2.0 * std::hypot(re, im) / double(end - begin) : 0.0;
    }
};

Wav ReadWav(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    Wav wav;
    auto u32 = [&](size_t at)
    {
        uint32_t value = 0;
        if (at + 4 <= bytes.size())
            std::memcpy(&value, bytes.data() + at, 4);
        return value;
    };
    for (size_t at = 12; at + 8 <= bytes.size();)
    {
        const uint32_t size = u32(at + 4);
        if (bytes.compare(at, 4, "fmt ") == 0 && at + 16 <= bytes.size())
        {
            wav.channels = int(uint8_t(bytes[at + 10]) | (uint8_t(bytes[at + 11]) << 8));
            wav.rate = int(u32(at + 12));
        }
        if (bytes.compare(at, 4, "data") == 0)
        {
            const size_t count = std::min<size_t>(size, bytes.size() - at - 8) / sizeof(float);
            wav.samples.resize(count);
            std::memcpy(wav.samples.data(), bytes.data() + at + 8, count * sizeof(float));
            break;
        }
        at += 8 + size;
    }
    return wav;
}

// The names of the frames kept in the folder, in the order kept.
std::vector<std::string> KeptFrames(const std::string& folder)
{
    const CommandOutcome list = RunCommand("ls " + folder);
    std::vector<std::string> names = Words(list.output);
    std::sort(names.begin(), names.end());
    return names;
}

// The text without the Metal frames' waits for a drawable to come back: a slow machine adds
// them anywhere in a run (each the warning's line, its "(Filename: ...)" line and a blank one),
// and they say nothing of the game that was played.
std::string WithoutDrawableWaits(const std::string& text)
{
    std::istringstream lines(text);
    std::string kept;
    bool skipping = false;
    for (std::string line; std::getline(lines, line);)
    {
        if (line.find("every drawable is on its way to the screen") != std::string::npos)
        {
            skipping = true;
            continue;
        }
        if (skipping && (line.rfind("(Filename:", 0) == 0 || line.empty()))
            continue;
        skipping = false;
        kept += line + "\n";
    }
    return kept;
}

std::string FileBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The first kept frame named for what it shows ("frame-<n>-<what>.png"); empty when none is.
std::string KeptFrameOf(const std::vector<std::string>& kept, const std::string& what)
{
    const std::string ending = "-" + what + ".png";
    for (const std::string& name : kept)
        if (name.size() > ending.size() && name.compare(name.size() - ending.size(), ending.size(), ending) == 0)
            return name;
    return "";
}

// A kept frame at half its size, each pixel the mean of a 2 x 2 block, so that its reference
// image stays small; an empty image when the file cannot be read.
TestImage HalfSizeFrame(const std::string& path)
{
    int width = 0;
    int height = 0;
    dynamic_array<uint8_t> pixels(kMemTempAlloc);
    if (!ReadPNGFile(path.c_str(), width, height, pixels))
        return TestImage();
    TestImage half(width / 2, height / 2);
    for (int y = 0; y < half.height; ++y)
        for (int x = 0; x < half.width; ++x)
            for (int c = 0; c < 4; ++c)
            {
                int sum = 2;
                for (int dy = 0; dy < 2; ++dy)
                    for (int dx = 0; dx < 2; ++dx)
                        sum += pixels[(size_t(y * 2 + dy) * size_t(width) + size_t(x * 2 + dx)) * 4 + size_t(c)];
                half.At(x, y)[c] = uint8_t(sum / 4);
            }
    return half;
}

struct Point
{
    double x;
    double y;
};

// The points of the script's first two tap lines: where it taps the menu's player-count and start
// buttons.
std::vector<Point> MenuTaps(const std::string& script)
{
    std::vector<Point> taps;
    std::istringstream in(script);
    for (std::string line; std::getline(in, line) && taps.size() < 2;)
    {
        const std::vector<std::string> words = Words(line);
        if (words.size() == 4 && words[1] == "tap")
            taps.push_back(Point{std::atof(words[2].c_str()), std::atof(words[3].c_str())});
    }
    return taps;
}

// An integer the game stored in its preferences file ("i <key> <value>" lines); -1 when it stored
// none.
int StoredInteger(const std::string& preferences, const std::string& key)
{
    std::istringstream in(preferences);
    for (std::string line; std::getline(in, line);)
    {
        const std::vector<std::string> words = Words(line);
        if (words.size() == 3 && words[0] == "i" && words[1] == key)
            return std::atoi(words[2].c_str());
    }
    return -1;
}

class ScriptedPlay : public testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        char pattern[] = "/tmp/virel-scripted-play-XXXXXX";
        const char* made = mkdtemp(pattern);
        ASSERT_NE(nullptr, made);
        s_Folder = made;
        // Under ctest the data builder has written the game's data once for the run: a copy spares
        // each test process a build of its own.
        const char* built = std::getenv("VIREL_BUILT_BOWLING_DATA");
        const CommandOutcome build =
            built != nullptr && built[0] != 0
                ? RunCommand("if test -f '" + std::string(built) + "/globalgamemanagers'; then cp -R '" + built + "' " +
                             s_Folder + "/Data; else echo 'VIREL_BUILT_BOWLING_DATA names " + built +
                             ", which holds no bowling data'; exit 1; fi")
                : RunCommand(std::string(VIREL_DATABUILDER_EXECUTABLE) + " " + s_Folder + "/Data");
        ASSERT_EQ(0, build.status) << "the bowling data for the suite: " << build.output;
    }
    static void TearDownTestSuite()
    {
        s_OnePlayerGame.reset();
        if (!s_Folder.empty())
            RunCommand("rm -rf " + s_Folder);
    }

    static std::string Script(const std::string& name, const std::string& text)
    {
        const std::string path = s_Folder + "/" + name;
        std::ofstream(path, std::ios::binary) << text;
        return path;
    }
    // A run as a first run of the game: preferences of a home of its own, headless also where a
    // display is.
    static std::string Command(const std::string& arguments, const std::string& environment = "")
    {
        const std::string home = s_Folder + "/home" + std::to_string(++s_Runs);
        RunCommand("mkdir -p " + home);
        return "env -u XDG_CONFIG_HOME -u XDG_DATA_HOME -u XDG_CACHE_HOME CI=1 HOME=" + home + " " + environment + " " +
               VIREL_PLAYER_EXECUTABLE + " " + s_Folder + "/Data " + arguments;
    }
    // The home of the last run made.
    static std::string LastHome() { return s_Folder + "/home" + std::to_string(s_Runs); }
    static CommandOutcome Run(const std::string& arguments, const std::string& environment = "")
    {
        return RunCommand(Command(arguments, environment));
    }
    static CommandOutcome Play(const std::string& script, const std::string& options)
    {
        return Run("-batchmode -headless-events " + script + " " + options);
    }

    // One script on each device and mode at once, their tables and kept frames compared.
    static void BowlAlikeOnEachDevice(const std::string& script, const std::string& name, const std::string& options);

    // The one-player game of OnePlayerScript() and seed 7 in batch mode, played once for the tests
    // that each compare another run with it.
    static const CommandOutcome& OnePlayerGame()
    {
        if (!s_OnePlayerGame)
            s_OnePlayerGame.reset(
                new CommandOutcome(Play(Script("one-player.txt", OnePlayerScript()), kOnePlayerGameOptions)));
        return *s_OnePlayerGame;
    }
    static constexpr const char* kOnePlayerGameOptions = "-seed 7 -until-game-over 400";

    static std::string s_Folder;
    static int s_Runs;
    static std::unique_ptr<CommandOutcome> s_OnePlayerGame;
};
std::string ScriptedPlay::s_Folder;
int ScriptedPlay::s_Runs = 0;
std::unique_ptr<CommandOutcome> ScriptedPlay::s_OnePlayerGame;

// Started as a new player would start the game, nothing is reported before the first scene: every
// class the engine looks up at start-up is there. Errors, assertions, exceptions and warnings all
// print with their "(Filename: ... Line: ...)" suffix, so no suffix may come before the scene.
TEST_F(ScriptedPlay, AFirstStartReportsNothingBeforeTheFirstScene)
{
    const CommandOutcome run = Run("3 -batchmode");
    EXPECT_EQ(0, run.status) << run.output;
    const size_t scene = run.output.find("Scene loaded: Loading (build index 0) before frame 1\n");
    ASSERT_NE(std::string::npos, scene) << run.output;
    const std::string startUp = run.output.substr(0, scene);
    // Each entry's message: the last line with text before its suffix.
    std::string reported;
    std::istringstream lines(startUp);
    std::string message;
    for (std::string line; std::getline(lines, line);)
    {
        if (line.rfind("(Filename:", 0) == 0)
            reported += message + "\n";
        else if (line.find_first_not_of(' ') != std::string::npos)
            message = line;
    }
    EXPECT_EQ("", reported) << "reported before the first scene:\n" << startUp;
}

// Damaged copies of the built data folder: a file the game needs that cannot be read, or is not
// there, is named with what is wrong when it fails, once, and so is a script record whose class
// cannot be found, also in the first scene; the player goes on or stops with its own failure, and
// nothing crashes.
TEST_F(ScriptedPlay, DamagedDataFilesAndScriptRecordsAreNamedWithWhatIsWrongWhenTheyFail)
{
    enum Damage
    {
        kCut,    // the first half kept
        kRemove, // no file
        kRename, // the first `from` after `after` becomes `to` (of the same length)
    };
    struct Case
    {
        const char* name;
        const char* file;
        Damage damage;
        const char* after;
        const char* from;
        const char* to;
        int frames;
        // Each said once; "{data}" stands for the copy's folder.
        std::vector<std::string> said;
    };
    const Case cases[] = {
        {"shared-cut",
         "sharedassets0.assets",
         kCut,
         "",
         "",
         "",
         3,
         {"Failed to load 'sharedassets0.assets': the file is shorter than its header says.\n"}},
        {"lane-shared-gone",
         "sharedassets1.assets",
         kRemove,
         "",
         "",
         "",
         60,
         {"The serialized file 'sharedassets1.assets' could not be found (looked for at "
          "'{data}/sharedassets1.assets'); the objects loaded from it are missing.\n"}},
        {"resources-cut",
         "resources.assets",
         kCut,
         "",
         "",
         "",
         60,
         {"Failed to load 'resources.assets': the file is shorter than its header says.\n"}},
        {"builtin-cut",
         "virel default resources",
         kCut,
         "",
         "",
         "",
         3,
         {"Failed to load 'virel default resources': the file is shorter than its header says.\n"}},
        {"managers-assets-cut",
         "globalgamemanagers.assets",
         kCut,
         "",
         "",
         "",
         3,
         {"Failed to load '{data}/globalgamemanagers.assets': the file is shorter than its header says.\n",
          "PreloadData is missing. It should always be there."}},
        {"managers-cut",
         "globalgamemanagers",
         kCut,
         "",
         "",
         "",
         3,
         {"PlayerInitEngineNoGraphics settings: Failed to load PlayerSettings (internal index #0).\r\nMost likely "
          "data file is corrupted, or built with mismatching\r\neditor and platform support versions.\r\nFailed to "
          "load '{data}/globalgamemanagers': the file is shorter than its header says.\n"}},
        {"first-scene-class",
         "globalgamemanagers.assets",
         kRename,
         "",
         "SceneLoader",
         "SceneLoadex",
         3,
         {"The referenced script on this Behaviour (Game Object 'Loader') is missing! Its script names the class "
          "'Bowling.SceneLoadex', which the assembly 'BowlingGame.dll' does not hold.\n"}},
        {"first-scene-assembly",
         "globalgamemanagers.assets",
         kRename,
         "SceneLoader",
         "BowlingGame.dll",
         "BowlingGamX.dll",
         3,
         {"The referenced script on this Behaviour (Game Object 'Loader') is missing! Its script names the class "
          "'Bowling.SceneLoader' of the assembly 'BowlingGamX.dll', which is not loaded.\n"}},
    };
    for (const Case& c : cases)
    {
        const std::string data = s_Folder + "/" + c.name;
        ASSERT_EQ(0, RunCommand("rm -rf '" + data + "' && cp -r '" + s_Folder + "/Data' '" + data + "'").status);
        const std::string path = data + "/" + c.file;
        std::string bytes = FileBytes(path);
        ASSERT_GT(bytes.size(), 20u) << c.name;
        if (c.damage == kRemove)
            ASSERT_EQ(0, std::remove(path.c_str())) << c.name;
        else
        {
            if (c.damage == kCut)
                bytes.resize(bytes.size() / 2);
            else
            {
                const size_t at = bytes.find(c.from, bytes.find(c.after));
                ASSERT_NE(std::string::npos, at) << c.name;
                bytes.replace(at, std::strlen(c.from), c.to);
            }
            std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
        }
        const std::string home = data + "-home";
        RunCommand("mkdir -p '" + home + "'");
        const CommandOutcome run =
            RunCommand("env -u XDG_CONFIG_HOME -u XDG_DATA_HOME -u XDG_CACHE_HOME CI=1 HOME='" + home + "' " +
                       VIREL_PLAYER_EXECUTABLE + " '" + data + "' " + std::to_string(c.frames) + " -batchmode");
        EXPECT_TRUE(run.status == 0 || run.status == 1) << c.name << ": status " << run.status << "\n" << run.output;
        EXPECT_EQ(std::string::npos, run.output.find("AddressSanitizer")) << c.name << "\n" << run.output;
        EXPECT_EQ(std::string::npos, run.output.find("runtime error:")) << c.name << "\n" << run.output;
        for (std::string said : c.said)
        {
            const size_t folder = said.find("{data}");
            if (folder != std::string::npos)
                said.replace(folder, 6, data);
            size_t count = 0;
            for (size_t at = run.output.find(said); at != std::string::npos; at = run.output.find(said, at + 1))
                ++count;
            EXPECT_EQ(1u, count) << c.name << ": " << said << "\n" << run.output;
        }
    }
}

// Memory the jobs take for a frame must be given back within four frames; the lane's interface
// stays as it is for many more once the scene has loaded.
TEST_F(ScriptedPlay, NothingTheJobsAllocateOutlivesItsFramesOnceTheLaneHasLoaded)
{
    const CommandOutcome run = Run("150 -batchmode");
    EXPECT_EQ(0, run.status) << run.output;
    EXPECT_NE(std::string::npos, run.output.find("Scene loaded: Lane (build index 1)")) << run.output;
    EXPECT_EQ(std::string::npos, run.output.find("JobTempAlloc has allocations that are more than 4 frames old"))
        << run.output;
}

TEST_F(ScriptedPlay, AOnePlayerGameEndsWithTenFramesWhoseTotalsFollowFromTheCellsTheSameForTheSameSeed)
{
    const CommandOutcome& run = OnePlayerGame();
    ASSERT_EQ(0, run.status) << run.output;
    EXPECT_NE(std::string::npos, run.output.find("Random seed: 7")) << run.output;
    EXPECT_NE(std::string::npos, run.output.find("Headless in batch mode: nothing is rendered")) << run.output;
    const size_t over = run.output.find("Game over at ");
    ASSERT_NE(std::string::npos, over) << run.output;
    const std::vector<Table> tables = PrintedTables(run.output.substr(over));
    ASSERT_EQ(1u, tables.size()) << run.output;
    const Table& table = tables[0];
    EXPECT_FALSE(table.name.empty());
    ASSERT_EQ(21u, table.cells.size()) << run.output;
    ASSERT_EQ(10u, table.totals.size()) << run.output;
    const std::vector<int> expected = TotalsFromCells(table.cells);
    for (size_t f = 0; f < 10; ++f)
        EXPECT_EQ(std::to_string(expected[f]), table.totals[f]) << "frame " << f + 1 << "\n" << run.output;

    // The same script and seed: the same game.
    const CommandOutcome again = Play(Script("one-player-again.txt", OnePlayerScript()), kOnePlayerGameOptions);
    ASSERT_EQ(0, again.status) << again.output;
    EXPECT_EQ(run.output.substr(over), again.output.substr(again.output.find("Game over at ")));
}

// As the game goes, a line for each ball: the frame and ball of the cell it filled, the pins the
// cell shows and the player's total so far, which ends at the table's final total.
TEST_F(ScriptedPlay, EachRollIsPrintedAsTheGameScoresIt)
{
    const CommandOutcome& run = OnePlayerGame();
    ASSERT_EQ(0, run.status) << run.output;
    const size_t over = run.output.find("Game over at ");
    ASSERT_NE(std::string::npos, over) << run.output;
    const std::vector<Table> tables = PrintedTables(run.output.substr(over));
    ASSERT_EQ(1u, tables.size()) << run.output;
    const Table& table = tables[0];
    ASSERT_EQ(21u, table.cells.size()) << run.output;

    std::vector<size_t> rolled;
    for (size_t c = 0; c < table.cells.size(); ++c)
        if (table.cells[c] != "." && table.cells[c] != "-")
            rolled.push_back(c);
    std::istringstream in(run.output.substr(0, over));
    size_t next = 0;
    int lastTotal = 0;
    for (std::string line; std::getline(in, line);)
    {
        if (line.compare(0, 6, "Roll: ") != 0)
            continue;
        ASSERT_LT(next, rolled.size()) << "more roll lines than balls rolled\n" << run.output;
        const size_t cell = rolled[next++];
        const size_t frame = cell < 18 ? cell / 2 + 1 : 10;
        const size_t ball = cell < 18 ? cell % 2 + 1 : cell - 17;
        const int pins = Pins(table.cells[cell], cell > 0 ? Pins(table.cells[cell - 1], 0) : 0);
        const std::string expected = "Roll: " + table.name + ", frame " + std::to_string(frame) + ", ball " +
                                     std::to_string(ball) + ": " + std::to_string(pins) +
                                     (pins == 1 ? " pin" : " pins") + ", running total ";
        ASSERT_EQ(expected, line.substr(0, expected.size())) << line;
        const int total = std::atoi(line.c_str() + expected.size());
        EXPECT_GE(total, lastTotal) << line;
        lastTotal = total;
    }
    EXPECT_EQ(rolled.size(), next) << run.output;
    EXPECT_EQ(table.totals.back(), std::to_string(lastTotal)) << run.output;
}

// A run stopped from outside says where it stands, whatever it is doing then: here while the
// lane is shown and no ball has been thrown. The signal then ends it as it would have. A run
// started ignoring Ctrl-C (as a script's background job is) goes on ignoring it.
TEST_F(ScriptedPlay, AStoppedRunSaysWhereItStands)
{
    const std::string log = s_Folder + "/stopped.log";
    // The stop comes once the lane has loaded; the bound only keeps a broken run from waiting for good.
    const CommandOutcome run =
        RunCommand("(trap '' INT; " + Command("-batchmode -until-game-over 600") + " >" + log + " 2>&1 & pid=$!; " +
                   "for i in $(seq 1200); do grep -q 'Scene loaded: Lane' " + log + " && break; sleep 0.25; done; " +
                   "kill -INT $pid; kill -TERM $pid; wait $pid; echo \"status $?\")");
    const std::string output = FileBytes(log);
    EXPECT_NE(std::string::npos, run.output.find("status 143")) << run.output << output;
    const size_t stopped = output.find("The run was stopped by a signal 15: ");
    ASSERT_NE(std::string::npos, stopped) << output;
    EXPECT_EQ(std::string::npos, output.find("The run was stopped by a signal 02")) << output;
    const std::string line = output.substr(stopped, output.find('\n', stopped) - stopped);
    EXPECT_NE(std::string::npos, line.find(" frames run, ")) << line;
    EXPECT_NE(std::string::npos, line.find(" s of game time, the screen '")) << line;
    EXPECT_NE(std::string::npos, line.find("; no roll yet.")) << line;
    EXPECT_EQ(std::string::npos, output.find("Ran ")) << "the run did not end as it ends at its bound\n" << output;
}

// A frames folder that is not there is made, parents and all, and the frames are kept in it; one
// that cannot be made (a file is in its place) is named, and the game goes on keeping none.
TEST_F(ScriptedPlay, TheFramesFolderIsMadeWhereItIsNotThere)
{
    RunCommand("rm -rf " + s_Folder + "/made && echo text >" + s_Folder + "/a-file");
    const struct
    {
        std::string folder;
        bool made;
    } cases[] = {
        {s_Folder + "/made/for/frames", true},
        {s_Folder + "/a-file/frames", false},
    };
    for (const auto& folder : cases)
    {
        SCOPED_TRACE(folder.folder);
        const CommandOutcome run = Run("3 -frames-png " + folder.folder);
        EXPECT_EQ(0, run.status) << run.output;
        EXPECT_NE(std::string::npos, run.output.find("Ran 3 frames.")) << run.output;
        EXPECT_EQ(std::string::npos, run.output.find("Cannot write PNG file")) << run.output;
        if (folder.made)
        {
            EXPECT_NE(std::string::npos, run.output.find("Frames kept: 1.")) << run.output;
            const std::vector<std::string> expected = {"frame-0001.png"};
            EXPECT_EQ(expected, KeptFrames(folder.folder)) << run.output;
        }
        else
            EXPECT_NE(std::string::npos,
                      run.output.find("The frames folder " + folder.folder + " cannot be made (a file is in its place"))
                << run.output;
    }
}

// Into the WAV writer the game sounds: the music from the start (in stereo, its two channels apart,
// where every effect is mono) and a sound above it after each roll; the same script and seed give
// the same file, and the game is the one played without a file.
TEST_F(ScriptedPlay, TheWavWriterHoldsTheMusicAndASoundAfterEachRollAndTheGameIsTheSame)
{
    const std::string script = Script("one-player-heard.txt", OnePlayerScript());
    const std::string first = s_Folder + "/heard.wav";
    const std::string second = s_Folder + "/heard-again.wav";
    const CommandOutcome& silent = OnePlayerGame();
    const CommandOutcome heard = Play(script, std::string(kOnePlayerGameOptions) + " -audio-wav " + first);
    const CommandOutcome again = Play(script, std::string(kOnePlayerGameOptions) + " -audio-wav " + second);
    ASSERT_EQ(0, silent.status) << silent.output;
    ASSERT_EQ(0, heard.status) << heard.output;
    ASSERT_EQ(0, again.status) << again.output;
    const size_t over = heard.output.find("Game over at ");
    ASSERT_NE(std::string::npos, over) << heard.output;
    EXPECT_EQ(silent.output.substr(silent.output.find("Game over at ")), heard.output.substr(over));
    const std::string bytes = FileBytes(first);
    ASSERT_FALSE(bytes.empty());
    EXPECT_TRUE(bytes == FileBytes(second)) << "the same script and seed give the same file";

    const Wav wav = ReadWav(first);
    ASSERT_EQ(2, wav.channels);
    ASSERT_GT(wav.rate, 0);
    // Before the first roll (at 11 s) only the music plays.
    const double musicFrom = 1.0;
    const double musicTo = 10.0;
    const float music = wav.Peak(musicFrom, musicTo);
    EXPECT_GT(music, 0.05f) << "the music plays from the start";
    float apart = 0.0f;
    for (size_t i = size_t(musicFrom * wav.rate) * 2; i + 1 < size_t(musicTo * wav.rate) * 2; i += 2)
        apart = std::max(apart, std::fabs(wav.samples[i] - wav.samples[i + 1]));
    EXPECT_GT(apart, 0.01f) << "the music's channels differ";

    const std::vector<Table> tables = PrintedTables(heard.output.substr(over));
    ASSERT_EQ(1u, tables.size());
    int rolls = 0;
    for (const std::string& cell : tables[0].cells)
        rolls += cell != "-" && cell != "." ? 1 : 0;
    ASSERT_GT(rolls, 10);
    for (int roll = 0; roll < rolls; ++roll)
    {
        // The swipes of the script: one every seven seconds from 11 s on.
        const double swipe = 11.0 + 7.0 * roll;
        EXPECT_GT(wav.Peak(swipe, swipe + 5.0), 1.25f * music) << "roll " << roll + 1 << " at " << swipe << " s";
    }
}

// The swipe scripts kept with the data builder, each played once from the menus by its taps and
// swipes, rendering only the frames it keeps: the default two-player game, heard in the WAV
// writer's file as well, a game of one person against the computer, and a game of four people
// named on the names screen. Each ends at its game-over screen with a table for each player,
// under the player's name (the computer's under its own), whose totals follow from its cells by
// the ten-pin rules, and a game-over frame that matches its reference image (the scoreboard with
// the players' named tabs).
struct KeptScript
{
    const char* name;
    const char* path;
    std::vector<std::string> players;
    const char* reference;
    // The game is also heard to its end (the default script).
    bool heard;
};
class KeptSwipeScript : public ScriptedPlay, public testing::WithParamInterface<KeptScript>
{
};
INSTANTIATE_TEST_SUITE_P(, KeptSwipeScript,
                         testing::Values(KeptScript{"TwoPlayers",
                                                    VIREL_DEFAULT_SWIPE_SCRIPT,
                                                    {"Player 1", "Player 2"},
                                                    "Classes/Tests/fixtures/two-player-game-over.png",
                                                    true},
                                         KeptScript{"AgainstTheComputer",
                                                    VIREL_COMPUTER_SWIPE_SCRIPT,
                                                    {"Player 1", "Computer"},
                                                    "Classes/Tests/fixtures/computer-game-over.png",
                                                    false},
                                         KeptScript{"FourNamedPlayers",
                                                    VIREL_FOUR_PLAYER_SWIPE_SCRIPT,
                                                    {"Ann", "Ben", "Cat", "Dan"},
                                                    "Classes/Tests/fixtures/four-player-game-over.png",
                                                    false}),
                         [](const testing::TestParamInfo<KeptScript>& info) { return std::string(info.param.name); });

// The default game heard: the file holds the run's time to the game-over screen (within a frame,
// and the mix block the writer mixes whole), every roll sounds over the music to the last, the end
// jingle sounds at the game-over screen (its C sharp, which the theme never plays, over the
// theme's C), and no moment of the mix comes near full scale.
void ExpectHeardToItsEnd(const std::string& output, const std::string& path, const std::string& scriptPath,
                         const std::vector<Table>& tables)
{
    const std::string overLine = "Game over at ";
    const size_t over = output.find(overLine);
    ASSERT_NE(std::string::npos, over) << output;
    const double end = std::atof(output.c_str() + over + overLine.size());
    const Wav wav = ReadWav(path);
    ASSERT_EQ(2, wav.channels);
    ASSERT_GT(wav.rate, 0);
    const double heard = double(wav.samples.size() / 2) / wav.rate;
    EXPECT_NEAR(end, heard, 1.0 / 60.0 + 1024.0 / wav.rate) << "the game over at " << end << " s";

    size_t rolls = 0;
    for (const Table& table : tables)
        for (const std::string& cell : table.cells)
            rolls += cell != "-" && cell != "." ? 1 : 0;
    std::vector<double> swipes;
    std::istringstream script(FileBytes(scriptPath));
    for (std::string line; std::getline(script, line);)
    {
        const std::vector<std::string> words = Words(line);
        if (words.size() > 1 && words[0][0] != '#' && words[1] == "swipe")
            swipes.push_back(std::atof(words[0].c_str()));
    }
    ASSERT_GT(rolls, 30u) << output;
    ASSERT_GE(swipes.size(), rolls);
    const float music = wav.Peak(1.0, 10.0);
    EXPECT_GT(music, 0.02f) << "the music plays from the start";
    for (size_t roll = 0; roll < rolls; ++roll)
        EXPECT_GT(wav.Peak(swipes[roll], swipes[roll] + 5.0), 1.25f * music)
            << "roll " << roll + 1 << " at " << swipes[roll] << " s";

    bool jingle = false;
    for (double at = end - 0.5; at + 0.1 <= heard && !jingle; at += 0.01)
        jingle = wav.Magnitude(277.18, at, at + 0.1) > 4.0 * wav.Magnitude(261.63, at, at + 0.1);
    EXPECT_TRUE(jingle) << "the end jingle at the game-over screen";
    EXPECT_LT(wav.Peak(0.0, heard), 0.85f) << "the mix keeps its headroom";
}

TEST_P(KeptSwipeScript, TheGameEndsWithTablesByTheRulesUnderThePlayersNamesAndItsGameOverFrame)
{
    const KeptScript& kept = GetParam();
    const std::string frames = s_Folder + "/kept-" + kept.name;
    const std::string wavPath = frames + ".wav";
    RunCommand("rm -rf " + frames + " && mkdir -p " + frames);
    // Only the frames named for what they show are kept (none for the time alone), and only those
    // are rendered: the game runs every frame, and its end is kept.
    const CommandOutcome run =
        Run("-headless-events " + std::string(kept.path) + " -seed 1 -until-game-over 900 -frames-png " + frames +
            " -frames-png-interval 1000 -render-kept-only" + (kept.heard ? " -audio-wav " + wavPath : std::string()));
    ASSERT_EQ(0, run.status) << run.output;
    EXPECT_EQ(std::string::npos, run.output.find("Button tapped")) << "no button is found by its name";
    const size_t over = run.output.find("Game over at ");
    ASSERT_NE(std::string::npos, over) << run.output;
    const std::vector<Table> tables = PrintedTables(run.output.substr(over));
    ASSERT_EQ(kept.players.size(), tables.size()) << run.output;
    for (size_t p = 0; p < tables.size(); ++p)
    {
        SCOPED_TRACE(kept.players[p]);
        EXPECT_EQ(kept.players[p], tables[p].name);
        ASSERT_EQ(21u, tables[p].cells.size()) << run.output;
        ASSERT_EQ(10u, tables[p].totals.size()) << run.output;
        const std::vector<int> totals = TotalsFromCells(tables[p].cells);
        for (size_t f = 0; f < 10; ++f)
            EXPECT_EQ(std::to_string(totals[f]), tables[p].totals[f]) << "frame " << f + 1 << "\n" << run.output;
    }
    if (kept.heard)
        ExpectHeardToItsEnd(run.output, wavPath, kept.path, tables);

    const std::string gameOver = KeptFrameOf(KeptFrames(frames), "game-over");
    ASSERT_FALSE(gameOver.empty()) << run.output;
    const TestImage image = HalfSizeFrame(frames + "/" + gameOver);
    ASSERT_GT(image.width, 0) << gameOver;
    ImageTolerance tolerance;
    tolerance.channelTolerance = 8;
    tolerance.differingShare = 0.01;
    EXPECT_TRUE(MatchesReferenceImage(image, kept.reference, tolerance)) << gameOver;
}

// A name typed on the names screen, which the menu's button opens: a tap on the first name field
// brings up the keyboard with its default name, the script's keys take it away and type another,
// the return key ends the edit, and the names screen's start begins the game, whose score table
// carries the name typed.
TEST_F(ScriptedPlay, ANameTypedOnTheNamesScreenHeadsTheScoreTable)
{
    // The first name field stands 120 points above the screen's middle.
    std::string text = "# a named player\n"
                       "5 button OnePlayerButton\n"
                       "6 button NamesButton\n"
                       "8 tap 187 213\n";
    for (int key = 0; key < 8; ++key)
        text += "8.5 backspace\n";
    text += "8.6 type Zoë\n"
            "8.7 return\n"
            "9 button NamesStartButton\n"
            "11 tap 187 600\n" +
            Rolls(13.0);
    const CommandOutcome run = Play(Script("named.txt", text), "-seed 7 -until-game-over 400");
    ASSERT_EQ(0, run.status) << run.output;
    const size_t over = run.output.find("Game over at ");
    ASSERT_NE(std::string::npos, over) << run.output;
    const std::vector<Table> tables = PrintedTables(run.output.substr(over));
    ASSERT_EQ(1u, tables.size()) << run.output;
    EXPECT_EQ("Zoë", tables[0].name) << run.output;
    EXPECT_EQ(10u, tables[0].totals.size()) << run.output;
    const std::string preferences = FileBytes(LastHome() + "/.config/virel3d/preferences");
    // The preferences file escapes the bytes of a text outside plain ASCII.
    EXPECT_NE(std::string::npos, preferences.find("s playerName0 Zo%C3%AB\n")) << "the name is stored\n" << preferences;
}

// The music slider on the settings screen dragged by swipes: to its left end the music falls
// silent in the WAV writer's file, to its right end it plays louder than at the first run's level.
TEST_F(ScriptedPlay, SwipesAlongTheMusicSliderSetTheMusicLevelHeard)
{
    // The slider runs 180 points across, 50 right of the middle and 55 above it, once the sound
    // panel has opened; its handle starts at the first run's level, a little past its middle.
    const std::string script = Script("music-slider.txt", "3 button SettingsButton\n"
                                                          "5 button SettingsSoundButton\n"
                                                          "7 swipe 245 278 120 278 0.5\n"
                                                          "12 swipe 150 278 350 278 0.5\n");
    const std::string wavPath = s_Folder + "/music-slider.wav";
    const CommandOutcome run = Run("1060 -batchmode -headless-events " + script + " -audio-wav " + wavPath);
    ASSERT_EQ(0, run.status) << run.output;
    const Wav wav = ReadWav(wavPath);
    ASSERT_EQ(2, wav.channels);
    ASSERT_GT(wav.rate, 0);
    ASSERT_GT(wav.samples.size(), size_t(17 * wav.rate) * 2) << "the run is heard to its end";
    const float first = wav.Peak(1.0, 6.5);
    const float silent = wav.Peak(8.0, 11.5);
    const float loud = wav.Peak(13.0, 17.0);
    EXPECT_GT(first, 0.05f) << "the music plays at the first run's level";
    EXPECT_LT(silent, 0.001f) << "at the slider's left end the music is silent";
    EXPECT_GT(loud, first * 1.4f) << "at its right end the music is louder than at the first level";
}

// Headless frames rendered and kept: one every five seconds, the menu once its panel has slid in,
// the lane as the first ball is aimed and one a moment into the roll, each named for what it
// shows; in the roll's frame the ball runs down the lane: the lane, the pins, the hall and the
// shadows are all of muted colours, and only the ball's skin is vivid.
TEST_F(ScriptedPlay, AFrameOfEachRollShowsTheBallOnItsWay)
{
    const std::string script = Script("one-roll.txt", "6 button OnePlayerButton\n"
                                                      "7 button StartGameButton\n"
                                                      "9 tap 187 600\n"
                                                      "11 swipe 187 620 196 300 0.25\n");
    const std::string frames = s_Folder + "/frames";
    RunCommand("rm -rf " + frames + " && mkdir -p " + frames);
    // Frames of 1/60 s up to half a second into the roll, only those kept rendered.
    const CommandOutcome run =
        Run("700 -headless-events " + script + " -seed 3 -frames-png " + frames + " -render-kept-only");
    ASSERT_EQ(0, run.status) << run.output;
    EXPECT_NE(std::string::npos, run.output.find("Frames kept: 6.")) << run.output;
    const std::vector<std::string> expected = {"frame-0001.png", "frame-0002-menu.png", "frame-0003.png",
                                               "frame-0004.png", "frame-0005-aim.png",  "frame-0006-rolling.png"};
    EXPECT_EQ(expected, KeptFrames(frames));
    int width = 0;
    int height = 0;
    dynamic_array<uint8_t> pixels(kMemTempAlloc);
    ASSERT_TRUE(ReadPNGFile((frames + "/frame-0006-rolling.png").c_str(), width, height, pixels)) << run.output;
    size_t vivid = 0;
    for (size_t i = 0; i + 3 < pixels.size(); i += 4)
    {
        const int high = std::max({pixels[i], pixels[i + 1], pixels[i + 2]});
        const int low = std::min({pixels[i], pixels[i + 1], pixels[i + 2]});
        vivid += high - low > 120 ? 1 : 0;
    }
    EXPECT_GT(vivid, 200u) << "the ball's skin in the frame of the roll";

    // The menu's buttons and texts draw translucently, yet a frame is what a screen shows: opaque.
    ASSERT_TRUE(ReadPNGFile((frames + "/frame-0002-menu.png").c_str(), width, height, pixels)) << run.output;
    size_t translucent = 0;
    for (size_t i = 3; i < pixels.size(); i += 4)
        translucent += pixels[i] != 255 ? 1 : 0;
    EXPECT_EQ(0u, translucent) << "pixels of the menu's frame that are not opaque";
}

// The labels draw in the headless frames after the lane's scene replaced the loading scene (and
// the assets only it used were unloaded): after the first roll the scoreboard stands at the top
// of the screen with the roll's mark in its first cell, light glyph pixels over the dark panel.
TEST_F(ScriptedPlay, TheScoreboardShowsTheFirstRollsMarkInItsFirstCell)
{
    const std::string script = Script("first-mark.txt", "0.6 button OnePlayerButton\n"
                                                        "0.8 button StartGameButton\n"
                                                        "1.5 tap 187 600\n"
                                                        "2 swipe 187 620 196 300 0.25\n");
    const std::string frames = s_Folder + "/first-mark";
    RunCommand("rm -rf " + frames + " && mkdir -p " + frames);
    // Up to a moment after ten seconds: the frames at 0, 5 and 10 s and two of the roll (the menu
    // is left before its panel has slid in), only those rendered.
    const CommandOutcome run =
        Run("620 -headless-events " + script + " -seed 3 -frames-png " + frames + " -render-kept-only");
    ASSERT_EQ(0, run.status) << run.output;
    ASSERT_NE(std::string::npos, run.output.find("Frames kept: 5.")) << run.output;
    const std::vector<std::string> expected = {"frame-0001.png", "frame-0002-rolling.png", "frame-0003-pins.png",
                                               "frame-0004.png", "frame-0005.png"};
    EXPECT_EQ(expected, KeptFrames(frames));
    int width = 0;
    int height = 0;
    dynamic_array<uint8_t> pixels(kMemTempAlloc);
    ASSERT_TRUE(ReadPNGFile((frames + "/frame-0005.png").c_str(), width, height, pixels)) << run.output;
    // The interface is drawn at two pixels a point; the scoreboard's panel hangs from the top
    // edge 66 to 196 points down, its first mark cell (15 x 24 points) 164.5 points left of the
    // centre, 111 points down.
    const int centreX = width / 2 - 329;
    const int centreY = 222;
    int lit = 0;
    for (int y = std::max(0, centreY - 24); y < std::min(height, centreY + 24); ++y)
        for (int x = std::max(0, centreX - 16); x < std::min(width, centreX + 16); ++x)
        {
            const uint8_t* p = &pixels[(size_t(y) * size_t(width) + size_t(x)) * 4];
            lit += std::min({p[0], p[1], p[2]}) > 180 ? 1 : 0;
        }
    EXPECT_GT(lit, 15) << "the mark's glyph in the scoreboard's first cell";
}

// A script that cannot be played as written stops the run at once with its lines named; one that
// plays but never brings the game to its end fails when it has ended, or at the time limit.
TEST_F(ScriptedPlay, BadScriptsAreReportedWithTheirLinesAndTheRunFails)
{
    struct Case
    {
        const char* name;
        // Null: no file is written.
        const char* text;
        const char* options;
        std::vector<std::string> said;
        bool played;
    };
    const Case cases[] = {
        {"unknown.txt",
         "1 button OnePlayerButton\n1.5 wave 3\n",
         "",
         {"unknown.txt:2: unknown event", "is not played: 1 of its lines are bad", "The run stops."},
         false},
        {"empty.txt",
         "",
         "-until-game-over 60",
         {"empty.txt is not played: it holds no events, only blank lines and comments. The run stops."},
         false},
        {"comments.txt",
         "# a plan\n\n   \n\t# and no events\r\n",
         "-until-game-over 60",
         {"comments.txt is not played: it holds no events"},
         false},
        {"malformed.txt",
         "6.5 swipe 10 20 30\n",
         "",
         {"malformed.txt:1: a swipe takes", "; the script is not played"},
         false},
        {"off-screen.txt",
         "# taps on and off the 375 x 667 point screen\n1 tap 375 667\n2 tap 400 600\n"
         "3 swipe 187 620 196 -3 0.25\n4 swipe -1 620 196 300 0.25\n5 press 1 10 668\n",
         "",
         {"off-screen.txt:3: the point is off the screen", "off-screen.txt:4: the swipe ends off the screen",
          "off-screen.txt:5: the swipe starts off the screen", "off-screen.txt:6: the point is off the screen",
          "is not played: 4 of its lines are bad"},
         false},
        {"missing.txt", nullptr, "", {"missing.txt' cannot be read", "The run stops."}, false},
        {"ends-early.txt",
         "1 button OnePlayerButton\n1.5 button StartGameButton\n2.5 tap 187 600\n3.5 swipe 187 620 196 300 0.25\n"
         "# nothing after the first roll\n",
         "-until-game-over 400",
         {"did not reach its game-over screen 10 s after the swipe script",
          "ends-early.txt ended at its line 4 (3.750 s)", "The score tables so far:\nScore table: Player 1"},
         true},
        {"never-ends.txt",
         "6 button OnePlayerButton\n7 button No Such Button\n7.5 button StartGameButton\n9 tap 187 600\n",
         "-until-game-over 12",
         {"No object is named 'No Such Button'", "did not reach its game-over screen within 12 s"},
         true},
    };
    for (const Case& bad : cases)
    {
        const std::string path = bad.text != nullptr ? Script(bad.name, bad.text) : s_Folder + "/" + bad.name;
        const CommandOutcome run = Play(path, std::string("-seed 1 ") + bad.options);
        EXPECT_EQ(1, run.status) << bad.name << "\n" << run.output;
        for (const std::string& said : bad.said)
            EXPECT_NE(std::string::npos, run.output.find(said)) << bad.name << ": " << said << "\n" << run.output;
        EXPECT_EQ(bad.played, run.output.find("Ran ") != std::string::npos) << bad.name << "\n" << run.output;
        EXPECT_EQ(std::string::npos, run.output.find("Game over at ")) << bad.name << "\n" << run.output;
        EXPECT_EQ(std::string::npos, run.output.find("the line is skipped"))
            << bad.name << ": the player skips no line of a script it refuses\n"
            << run.output;
    }
}

// Asked for a window where there is no display (none named, one that does not answer, or a video
// driver SDL does not have), the player says so and plays headless.
TEST_F(ScriptedPlay, AWindowWithoutADisplayPlaysHeadless)
{
    const char* const environments[] = {
        "DISPLAY= WAYLAND_DISPLAY=", "DISPLAY=:65000 WAYLAND_DISPLAY=", "SDL_VIDEODRIVER=no-such-driver"};
    for (const char* environment : environments)
    {
        const CommandOutcome run = Run("2 -window -as-headless", environment);
        EXPECT_EQ(0, run.status) << environment << "\n" << run.output;
        EXPECT_NE(std::string::npos, run.output.find("-window: no display to open a window on")) << environment << "\n"
                                                                                                 << run.output;
        EXPECT_NE(std::string::npos, run.output.find("the game plays headless")) << environment << "\n" << run.output;
        EXPECT_NE(std::string::npos, run.output.find("Headless: the cameras render offscreen")) << environment << "\n"
                                                                                                << run.output;
        EXPECT_NE(std::string::npos, run.output.find("Ran 2 frames.")) << environment << "\n" << run.output;
    }
}

// Runs of one script and seed, rendered and heard, side by side: the same score tables, the same
// kept frames byte for byte and the same WAV file, also from a third run that renders only the
// frames it keeps. One roll keeps the rendered runs short; the tables are those at the time
// limit, with the roll's pins in them.
TEST_F(ScriptedPlay, OneScriptAndSeedGiveTheSameTablesFramesAndSound)
{
    const std::string script = Script("repeat.txt", "0.6 button OnePlayerButton\n"
                                                    "0.8 button StartGameButton\n"
                                                    "1.5 tap 187 600\n"
                                                    "2 swipe 187 620 196 300 0.25\n");
    const char* const runs[] = {"a", "b", "kept-only"};
    std::string all;
    for (const char* run : runs)
    {
        const std::string frames = s_Folder + "/repeat-" + run;
        RunCommand("rm -rf " + frames + " && mkdir -p " + frames);
        all += "(" +
               Command("-headless-events " + script + " -seed 5 -until-game-over 9.5 -frames-png " + frames +
                       " -audio-wav " + frames + ".wav" + (run == runs[2] ? " -render-kept-only" : "")) +
               " >" + frames + ".log 2>&1; echo $? >" + frames + ".status) & ";
    }
    RunCommand(all + "wait");
    std::string tables[3];
    std::vector<std::string> kept[3];
    for (int i = 0; i < 3; ++i)
    {
        const std::string name = s_Folder + "/repeat-" + runs[i];
        const std::string output = FileBytes(name + ".log");
        // The limit ends the run before the game does.
        EXPECT_EQ("1\n", FileBytes(name + ".status")) << output;
        const size_t at = output.find("did not reach its game-over screen within 9.5 s");
        ASSERT_NE(std::string::npos, at) << output;
        tables[i] = WithoutDrawableWaits(output.substr(at, output.find("Ran ", at) - at));
        kept[i] = KeptFrames(name);
    }
    const std::vector<Table> printed = PrintedTables(tables[0]);
    ASSERT_EQ(1u, printed.size()) << tables[0];
    ASSERT_FALSE(printed[0].cells.empty()) << tables[0];
    EXPECT_NE(".", printed[0].cells[0]) << "the roll is scored\n" << tables[0];
    EXPECT_GE(kept[0].size(), 2u);
    const std::string sound = FileBytes(s_Folder + "/repeat-a.wav");
    EXPECT_GT(ReadWav(s_Folder + "/repeat-a.wav").samples.size(), 0u);
    for (int i = 1; i < 3; ++i)
    {
        SCOPED_TRACE(runs[i]);
        EXPECT_EQ(tables[0], tables[i]);
        ASSERT_EQ(kept[0], kept[i]);
        for (const std::string& frame : kept[0])
        {
            const std::string a = FileBytes(s_Folder + "/repeat-a/" + frame);
            EXPECT_FALSE(a.empty()) << frame;
            EXPECT_TRUE(a == FileBytes(s_Folder + "/repeat-" + runs[i] + "/" + frame)) << frame << " differs";
        }
        EXPECT_TRUE(sound == FileBytes(s_Folder + "/repeat-" + runs[i] + ".wav")) << "the WAV samples differ";
    }
}

// One script and seed on both devices, side by side: Metal (lavapipe) bowls the game that OpenGL
// ES (llvmpipe) bowls, through the render thread as the build's settings allow and directly
// with "-force-gfx-direct", with the same score tables and the same frames kept, each within the
// tolerance of its OpenGL ES twin, the three runs loading the machine at once; OpenGL ES is always
// driven directly. The runs write their logs and frames under the given name.
void ScriptedPlay::BowlAlikeOnEachDevice(const std::string& script, const std::string& name, const std::string& options)
{
    const struct
    {
        const char* name;
        const char* options;
        bool metal;
        bool threaded;
    } runs[] = {
        {"gles", "", false, false},
        {"metal", " -metal", true, true},
        {"metal-direct", " -metal -force-gfx-direct", true, false},
    };
    std::string all;
    for (const auto& run : runs)
    {
        const std::string frames = s_Folder + "/" + name + "-" + run.name;
        RunCommand("rm -rf " + frames + " && mkdir -p " + frames);
        all += "(" +
               Command("-headless-events " + script + " -seed 5 -until-game-over 4.5 -frames-png " + frames +
                       run.options + options) +
               " >" + frames + ".log 2>&1) & ";
    }
    RunCommand(all + "wait");
    std::string tables[3];
    std::vector<std::string> kept[3];
    for (int i = 0; i < 3; ++i)
    {
        SCOPED_TRACE(runs[i].name);
        const std::string frames = s_Folder + "/" + name + "-" + runs[i].name;
        const std::string output = FileBytes(frames + ".log");
        EXPECT_EQ(runs[i].metal, output.find("Initializing Metal device caps") != std::string::npos) << output;
        EXPECT_EQ(!runs[i].metal, output.find("Creating OpenGL") != std::string::npos) << output;
        EXPECT_EQ(runs[i].threaded, output.find("creating device client; threaded=1") != std::string::npos) << output;
        const size_t at = output.find("did not reach its game-over screen within 4.5 s");
        ASSERT_NE(std::string::npos, at) << output;
        tables[i] = output.substr(at, output.find("Ran ", at) - at);
        kept[i] = KeptFrames(frames);
    }
    EXPECT_GE(kept[0].size(), 3u);
    for (int i = 1; i < 3; ++i)
    {
        SCOPED_TRACE(runs[i].name);
        EXPECT_EQ(tables[0], tables[i]);
        ASSERT_EQ(kept[0], kept[i]);
        for (const std::string& frame : kept[0])
        {
            const std::string folder = s_Folder + "/" + name + "-";
            const TestImage gles = HalfSizeFrame(folder + "gles/" + frame);
            const TestImage metal = HalfSizeFrame(folder + runs[i].name + "/" + frame);
            ASSERT_GT(gles.width, 0) << frame;
            const ImageComparison comparison = CompareImages(metal, gles, 8);
            EXPECT_TRUE(comparison.sizesMatch) << frame;
            EXPECT_LE(comparison.differingPixels, int(0.01 * gles.width * gles.height))
                << frame << ": largest difference " << comparison.largestDifference;
        }
    }
}

const char kOnMetalScript[] = "0.6 button OnePlayerButton\n"
                              "0.8 button StartGameButton\n"
                              "1.5 tap 187 600\n"
                              "2 swipe 187 620 196 300 0.25\n";

TEST_F(ScriptedPlay, OnMetalTheSameScriptAndSeedBowlTheSameGameWithTheSameFrames)
{
    BowlAlikeOnEachDevice(Script("on-metal.txt", kOnMetalScript), "on", "");
}

// Rendering only the frames kept, each device keeps the same frames from the first on, the first
// one rendered after the frames not rendered among them.
TEST_F(ScriptedPlay, OnMetalRenderingOnlyTheKeptFramesKeepsTheSameFramesFromTheFirst)
{
    BowlAlikeOnEachDevice(Script("on-metal-kept.txt", kOnMetalScript), "kept-only", " -render-kept-only");
}

// A one-player game played as a player plays it, by taps where the menu shows its buttons and
// swipes for the rolls, rendered where a frame is kept: the settled menu has its buttons under the
// script's taps (and under the default script's), the game ends with totals that follow from the
// cells and that the game stored as its best score, and the menu, the lane as the first ball is
// aimed (pins, ball and their reflection in the lane), the pins scattering in the key light's
// shadows and the game-over screen with the score table look as their reference images.
// On Metal (lavapipe, driven directly) the same game: the same tables and the same images within
// the tolerance (the OpenGL ES frames are the references; the Metal ones only compare).
class PlayedGame : public ScriptedPlay, public testing::WithParamInterface<const char*>
{
};
INSTANTIATE_TEST_SUITE_P(, PlayedGame, testing::Values("", "-metal -force-gfx-direct"),
                         [](const testing::TestParamInfo<const char*>& info)
                         { return std::string(info.param[0] != 0 ? "Metal" : "GLES"); });

TEST_P(PlayedGame, APlayedOnePlayerGameMatchesItsReferenceImages)
{
    const std::string device = GetParam();
    const ScopedReferenceAcceptance compareOnly(device.empty() ? ReferenceAcceptance::kAccept
                                                               : ReferenceAcceptance::kCompareOnly);
    std::string text = "# one player, by taps where the menu's buttons show once its panel has slid in\n"
                       "2 tap 57 527\n"
                       "2.5 tap 187 603\n"
                       "3.5 tap 187 600\n";
    // The quickest rolls that always find the scoreboard shown: a swipe, and a tap that closes it
    // six seconds on, once the slowest ball has run down the lane and the roll has ended.
    double t = 5.0;
    const int sides[4] = {196, 180, 204, 176};
    for (int roll = 0; roll < 21; ++roll, t += 6.5)
    {
        text += std::to_string(t) + " swipe 187 620 " + std::to_string(sides[roll % 4]) + " 300 0.25\n";
        text += std::to_string(t + 6.0) + " tap 187 560\n";
    }
    const std::string script = Script("played.txt", text);
    const std::string frames = s_Folder + (device.empty() ? "/played" : "/played-metal");
    RunCommand("rm -rf " + frames + " && mkdir -p " + frames);
    const CommandOutcome run = Run("-headless-events " + script + " -seed 7 -until-game-over 400 -frames-png " +
                                   frames + " -render-kept-only " + device);
    ASSERT_EQ(0, run.status) << run.output;
    EXPECT_EQ(std::string::npos, run.output.find("Button tapped")) << "no button is found by its name";

    const size_t over = run.output.find("Game over at ");
    ASSERT_NE(std::string::npos, over) << run.output;
    const std::vector<Table> tables = PrintedTables(run.output.substr(over));
    ASSERT_EQ(1u, tables.size()) << run.output;
    ASSERT_EQ(21u, tables[0].cells.size()) << run.output;
    ASSERT_EQ(10u, tables[0].totals.size()) << run.output;
    const std::vector<int> totals = TotalsFromCells(tables[0].cells);
    for (size_t f = 0; f < 10; ++f)
        EXPECT_EQ(std::to_string(totals[f]), tables[0].totals[f]) << "frame " << f + 1 << "\n" << run.output;
    const std::string preferences = FileBytes(LastHome() + "/.config/virel3d/preferences");
    EXPECT_EQ(totals[9], StoredInteger(preferences, "highScore0")) << preferences;
    EXPECT_EQ(totals[9], StoredInteger(preferences, "bestScore")) << preferences;

    const std::vector<std::string> kept = KeptFrames(frames);
    const std::string menu = KeptFrameOf(kept, "menu");
    ASSERT_FALSE(menu.empty()) << run.output;
    int width = 0;
    int height = 0;
    dynamic_array<uint8_t> pixels(kMemTempAlloc);
    ASSERT_TRUE(ReadPNGFile((frames + "/" + menu).c_str(), width, height, pixels));
    std::ifstream defaultScript(VIREL_DEFAULT_SWIPE_SCRIPT, std::ios::binary);
    const std::string defaultText((std::istreambuf_iterator<char>(defaultScript)), std::istreambuf_iterator<char>());
    const std::string computerText = FileBytes(VIREL_COMPUTER_SWIPE_SCRIPT);
    const std::string fourText = FileBytes(VIREL_FOUR_PLAYER_SWIPE_SCRIPT);
    const std::string* const scripts[] = {&text, &defaultText, &computerText, &fourText};
    for (const std::string* tapped : scripts)
    {
        const std::vector<Point> taps = MenuTaps(*tapped);
        ASSERT_EQ(2u, taps.size());
        for (const Point& tap : taps)
        {
            // Two pixels a point; the buttons are orange under their white captions, so most of the
            // pixels round the tap are orange.
            const int x = int(tap.x * 2.0);
            const int y = int(tap.y * 2.0);
            ASSERT_TRUE(x >= 10 && x + 10 < width && y >= 10 && y + 10 < height);
            int orange = 0;
            for (int dy = -10; dy <= 10; ++dy)
                for (int dx = -10; dx <= 10; ++dx)
                {
                    const uint8_t* p = &pixels[(size_t(y + dy) * size_t(width) + size_t(x + dx)) * 4];
                    orange += p[0] > 180 && p[1] > 90 && p[1] < 200 && p[2] < 100 ? 1 : 0;
                }
            EXPECT_GT(orange, 21 * 21 / 2) << "no button under the tap at (" << tap.x << ", " << tap.y << ")"
                                           << (tapped == &text ? "" : " of a kept script");
        }
    }

    ImageTolerance tolerance;
    tolerance.channelTolerance = 8;
    tolerance.differingShare = 0.01;
    const struct
    {
        const char* what;
        const char* reference;
    } shown[] = {
        {"menu", "Classes/Tests/fixtures/played-game-menu.png"},
        {"aim", "Classes/Tests/fixtures/played-game-aim.png"},
        {"pins", "Classes/Tests/fixtures/played-game-pins.png"},
        {"game-over", "Classes/Tests/fixtures/played-game-over.png"},
    };
    for (const auto& frame : shown)
    {
        const std::string name = KeptFrameOf(kept, frame.what);
        ASSERT_FALSE(name.empty()) << frame.what << "\n" << run.output;
        const TestImage image = HalfSizeFrame(frames + "/" + name);
        ASSERT_GT(image.width, 0) << name;
        EXPECT_TRUE(MatchesReferenceImage(image, frame.reference, tolerance)) << name;
    }
}
} // namespace
