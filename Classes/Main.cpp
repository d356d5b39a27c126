// The player: the application shell on the engine, started from a data folder.
//   virel_player <data folder> [frame count] [-batchmode] [-window] [-<option> [values]...]
// Headless with -batchmode, or when CI is set in the environment or SDL's video finds no real
// display; in a window with -window or when it finds one. -window without a display says so and
// plays headless; a window that then fails to open prints the reason, status 1. What the command
// line asks beats the CI default. A headless
// run plays the events of "-headless-events <file>" (the swipe script, Kits/UIKit/HeadlessBackend.h),
// so a run can be driven with taps, swipes, taps on buttons by name, focus changes and a quit; a
// script with bad lines (each printed with its line number, saying the script is not played), that
// cannot be read or that holds no events is not played: the run stops before its first frame,
// status 1;
// its frames follow each other at the display link's fixed step, the engine's clock is the
// run's own and every scene load asked for completes before the next frame, so that a run never
// depends on the machine's speed. Batch mode renders and presents nothing; without it a headless
// frame is rendered offscreen and presented, and "-frame-png <file>" writes it as PNG. "-seed
// <n>" seeds the engine's random numbers before the first frame. It prints each scene it finds
// loaded, or failed to load with the reason, before the first frame and after every frame.
// After the frame count (headless: 1 when not given, unbounded with -until-game-over; in a
// window: unbounded) it prints the frames it ran and the game time they took, and the engine
// shuts down as on a quit.
// "-frames-png <folder>" (without batch mode) keeps a numbered PNG of a presented frame every
// five seconds of game time into the folder, and frames named for what they show: the main menu
// once it has settled ("-menu"), the lane as a game's first ball is aimed ("-aim"), in each roll
// the ball on its way 0.15 s after the throw ("-rolling") and the pins scattering 0.3 s after its
// first pin contact ("-pins"), the scoreboard slid in after a strike ("-strike-scoreboard") and
// the game-over screen ("-game-over"); it prints how many it kept; in a window, the frame is read
// back from the window. Headless with "-render-kept-only" it renders those frames alone and runs
// the others as batch mode does, so that a long game's frames come at batch mode's pace; what it
// keeps is drawn as in a run that renders every frame.
// The folder is made, with its parents, when it is not there.
// "-frames-png-interval <seconds>" keeps them that far apart instead of five seconds.
// "-window-surface" has OpenGL ES draw a window run's frames straight into the window's own
// surface (an EGL surface on the X server's display) instead of reading each back and copying it
// into the window; where EGL cannot make that surface, the frames are copied, with one line saying
// why. Metal presents a window run's drawables into a Vulkan swapchain of the window, which costs
// less than the copy, unless "-window-copy" asks for the copy; where the swapchain cannot be made,
// the frames are copied, with one line saying why.
// "-as-headless" plays a window run as a headless one is played: its clock steps at the display
// link's fixed frame time, every scene load completes before the next frame, the window shows the
// headless screen at its pixels (two a point) and "-seed <n>" seeds it the same way, so that its
// frames are those of the headless run of the same numbers, mouse and all.
// "-audio-wav <file>" writes the sound to a WAV file instead of a window's audio device (a run
// without a window has no sound otherwise).
// "-until-game-over <seconds>" (headless) plays until the game shows its game-over screen and
// then prints every player's score table (ScriptedPlay.h) and quits; when the run's clock passes
// the seconds first, or the swipe script has played its last line and the game has not reached
// the screen some seconds after it (the line printed), it prints the tables as they stand and
// fails.
// Headless, a run in a game prints a line for each roll as the game scores it: the player, the
// frame and ball, the pins and the player's running total. Stopped by SIGINT or SIGTERM, a
// headless run prints where it stands (the frames run, the game time, the screen shown and the
// last roll) before it ends, also when it is stuck inside a frame.
// "-metal" puts Metal first among the graphics interfaces the data names, so the game runs on
// the Metal device (lavapipe) where OpenGL ES is its default; its frames are kept and written the
// same way.
// "-help" prints the usage and every switch the linked libraries registered, and exits with 0.
// The exit status is 2 when the arguments are wrong, 1 when a start-up step fails (the step has
// printed its own line), the game-over screen was not reached in time or a kept frame was never
// shown, else 0.

#include "Classes/PeripheryParts.h"
#include "Classes/ScriptedPlay.h"
#include "Classes/ShellAudioOutput.h"
#include "Classes/ServiceScreens.h"
#include "Classes/ShellLibrary.h"
#include "Classes/WindowKeys.h"
#include "Classes/ShellPlatform.h"
#include "Classes/ShellUtilities.h"
#include "Classes/Virel/ExceptionLogger.h"
#include "Classes/Virel/DisplayManager.h"
#include "Classes/VirelAppController.h"
#include "Kits/Foundation/FoundationLog.h"
#include "Kits/UIKit/HeadlessBackend.h"
#include "Kits/UIKit/SDLBackend.h"
#include "Kits/QuartzCore/DisplayLinkClock.h"
#include "Managed/Game/BallControllerNames.h"
#include "Runtime/Core/Log/LogAssert.h"
#include "Runtime/Core/Math/Random.h"
#include "Runtime/Core/Strings/StringUtility.h"
#include "Runtime/Core/Startup/LibraryRegistration.h"
#include "Runtime/Core/Utilities/CommandLine.h"
#include "Runtime/Core/Utilities/CommandLineSwitches.h"
#include "Runtime/Core/Utilities/PathNameUtility.h"
#include "Runtime/Files/FileUtilities.h"
#include "Runtime/GfxDevice/ImageFilePNG.h"
#include "Runtime/Player/PreloadManager.h"
#include "Runtime/Player/RuntimeSceneManager.h"
#include "Runtime/Player/TimeManager.h"
#include "Runtime/iOS/PresentGLESFrame.h"
#include "Runtime/iOS/ShellEntry.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

namespace
{
const long kMaximumFrameCount = 1000000;
const long kUnbounded = -1;
// The screen of a phone held upright, in points.
const int kScreenWidth = 375;
const int kScreenHeight = 667;
const double kHeadlessScale = 2.0;
// Game time between two frames kept as PNG, unless the command line asks for another.
const double kKeptFrameInterval = 5.0;
// Game time from a throw to the frame kept of the rolling ball: the ball leaves at 30 to 70 units
// a second and meets the pins some 23 units on, so it is on its way whatever the throw.
const double kRollingFrameDelay = 0.15;
// From the ball's first pin contact to the frame of the pins scattering.
const double kPinsFrameDelay = 0.3;
// The lane shown this long has the camera settled behind the ball.
const double kScreenSettleDelay = 0.5;
// The menu's panel counts as slid in below this place (1 is out of sight).
const float kPanelInPosition = 0.005f;
// The scoreboard counts as slid in below this place (1 is out of sight); a tap closes it from here.
const float kBoardInPosition = 0.02f;
// Game time the game may take after the swipe script's last event to reach its game-over screen:
// the last roll's ball runs, the pins settle and the scoreboard shows in well under this.
const double kScriptEndGrace = 10.0;

bool ParseFrameCount(const char* text, long& frames)
{
    char* end = nullptr;
    errno = 0;
    frames = std::strtol(text, &end, 10);
    return errno == 0 && end != text && *end == '\0' && frames >= 0 && frames <= kMaximumFrameCount;
}

// Seconds of the run's clock, above 0 and at most a day.
bool ParseSeconds(const char* text, double& seconds)
{
    char* end = nullptr;
    errno = 0;
    seconds = std::strtod(text, &end);
    return errno == 0 && end != text && *end == '\0' && seconds > 0.0 && seconds <= 86400.0;
}

bool ParseSeed(const char* text, uint32_t& seed)
{
    char* end = nullptr;
    errno = 0;
    const unsigned long long value = std::strtoull(text, &end, 10);
    seed = uint32_t(value);
    return errno == 0 && end != text && *end == '\0' && text[0] != '-' && value <= 0xFFFFFFFFull;
}

double ReadRunClock(void* clock)
{
    return static_cast<DisplayLinkClock*>(clock)->Now();
}

bool IsOption(const char* argument)
{
    return argument[0] == '-' && !(argument[1] >= '0' && argument[1] <= '9');
}

// The value after the last "-name" among the options ("" when none follows it); null when the
// option is not given.
// The name is "-" and a switch the shell registered (ShellLibrary.cpp), so that -help lists it.
const char* OptionValue(int argc, char** argv, int first, const char* name)
{
    if (FindCommandLineSwitch(name + 1) == nullptr)
        ErrorStringMsg("The player reads %s, which no library registered.", name);
    const char* value = nullptr;
    for (int i = first; i < argc; ++i)
        if (std::strcmp(argv[i], name) == 0)
            value = i + 1 < argc && !IsOption(argv[i + 1]) ? argv[i + 1] : "";
    return value;
}

// Whether "-name" is among the options, the name as OptionValue takes it.
bool OptionGiven(int argc, char** argv, int first, const char* name)
{
    if (FindCommandLineSwitch(name + 1) == nullptr)
        ErrorStringMsg("The player reads %s, which no library registered.", name);
    for (int i = first; i < argc; ++i)
        if (std::strcmp(argv[i], name) == 0)
            return true;
    return false;
}

void PrintUsage(FILE* out);

// "-help" anywhere: the usage and every switch the linked libraries registered, status 0.
bool PrintHelpWhenAsked(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i)
    {
        if (std::strcmp(argv[i], "-help") != 0)
            continue;
        PrintUsage(stdout);
        std::fprintf(stdout, "Switches:\n");
        std::fflush(stdout);
        PrintCommandLineSwitches();
        return true;
    }
    return false;
}

// Where the run stands, for a signal that stops it: two lines, the one shown flipped only once
// the other is whole, so that a handler on any thread reads a finished line without a lock.
char s_StandingLines[2][512] = {{0}, {0}};
std::atomic<int> s_StandingLine{0};

void SetStanding(const char* format, ...)
{
    const int next = 1 - s_StandingLine.load(std::memory_order_relaxed);
    va_list args;
    va_start(args, format);
    std::vsnprintf(s_StandingLines[next], sizeof(s_StandingLines[next]), format, args);
    va_end(args);
    s_StandingLine.store(next, std::memory_order_release);
}

// Only async-signal-safe calls: the line goes out with write, then the signal does what it
// would have done.
void PrintStandingAndStop(int signal)
{
    const char* line = s_StandingLines[s_StandingLine.load(std::memory_order_acquire)];
    const char head[] = "\nThe run was stopped by a signal ";
    char number[4] = {char('0' + signal / 10 % 10), char('0' + signal % 10), ':', ' '};
    ssize_t ignored = write(STDOUT_FILENO, head, sizeof(head) - 1);
    ignored = write(STDOUT_FILENO, number, sizeof(number));
    ignored = write(STDOUT_FILENO, line, std::strlen(line));
    ignored = write(STDOUT_FILENO, "\n", 1);
    (void)ignored;
    std::signal(signal, SIG_DFL);
    std::raise(signal);
}

// The pins of a scoreboard cell: a strike, a spare of the ball before it, a count; the filler
// beside a strike is no roll (-1).
int PinsOfCell(const std::vector<std::string>& cells, size_t cell)
{
    const std::string& mark = cells[cell];
    if (mark == Bowling::kStrikeMark)
        return 10;
    if (mark == Bowling::kSpareMark)
        return cell > 0 ? 10 - std::max(0, PinsOfCell(cells, cell - 1)) : 10;
    if (mark.empty() || mark == Bowling::kStrikeFiller)
        return -1;
    return std::atoi(mark.c_str());
}

// A moment worth a frame: some time after a condition starts to hold, due only while it still
// holds then.
class FrameMoment
{
public:
    void Follow(bool holds, double now, double delay)
    {
        if (holds && !m_Held)
            m_DueAt = now + delay;
        if (!holds)
            m_DueAt = -1.0;
        m_Held = holds;
    }
    bool Due(double now)
    {
        if (m_DueAt < 0.0 || now < m_DueAt)
            return false;
        m_DueAt = -1.0;
        return true;
    }

private:
    bool m_Held = false;
    double m_DueAt = -1.0;
};

// Prints each loaded scene not printed before, and ends the run at the frame bound. A headless
// run gets the run's clock as the engine's and its seed before the first frame, and a run until
// the game-over screen ends there or at its time limit.
class PlayerFrames : public VirelAppController::FrameObserver
{
public:
    explicit PlayerFrames(long bound) : m_Bound(bound), m_Seen(kMemUtility) {}

    void UseRunClock(DisplayLinkClock* clock) { m_Clock = clock; }
    void UseSeed(uint32_t seed)
    {
        m_Seed = seed;
        m_Seeded = true;
    }
    void PlayUntilGameOver(double limit) { m_GameOverLimit = limit; }
    // The swipe script whose end, before the game-over screen, fails the run; not owned.
    void WatchScript(const HeadlessBackend* backend, const char* name)
    {
        m_Script = backend;
        m_ScriptName = name;
    }
    void KeepFrames(bool keep, double interval)
    {
        m_KeepFrames = keep;
        m_KeptFrameInterval = interval;
    }
    // Only the frames kept are rendered; the others run as in batch mode.
    void RenderKeptFramesOnly(bool only) { m_RenderKeptOnly = only; }
    // A line for each roll scored, and where the run stands kept for a signal that stops it.
    void ReportProgress(bool report) { m_ReportProgress = report; }
    int GetStatus() const { return m_Status; }

    bool BeforeFrame() override
    {
        if (m_Ended)
            return false;
        if (!m_FirstPrinted)
        {
            m_FirstPrinted = true;
            PrintNewlyLoadedScenes();
            StartFrames();
        }
        if (m_Clock != nullptr)
            FinishLoading();
        if (m_RenderKeptOnly)
            SetBatchMode(!m_KeepPending);
        if (m_Bound == kUnbounded || m_Frames < m_Bound)
            return true;
        End();
        return false;
    }

    void AfterFrame() override
    {
        ++m_Frames;
        // The frame asked for was rendered, and kept.
        m_KeepPending = false;
        if (IsEngineShutDownFromShell())
            return;
        PrintNewlyLoadedScenes();
        if (m_EndAfterThisFrame)
        {
            End();
            return;
        }
        if (m_KeepFrames)
        {
            RequestKeptFrame();
            RequestNamedFrames();
        }
        if (m_ReportProgress)
            ReportRolls();
        if (m_GameOverLimit > 0.0)
            WatchForGameOver();
    }

private:
    void StartFrames()
    {
        TimeManager* time = GetTimeManager();
        if (m_Clock != nullptr && time != nullptr)
        {
            // From here the engine's real time is the run's clock, which the display link steps.
            time->SetPlatformClock(&ReadRunClock, m_Clock);
            time->ResetTime(true);
        }
        if (m_Seeded)
        {
            SeedRandom(GetGlobalRandom(), m_Seed);
            PrintConsole("Random seed: %u\n", unsigned(m_Seed));
        }
        if (m_KeepFrames)
            MakeFramesFolder();
        if (m_ReportProgress)
            SetStanding("before the first frame.");
    }

    // A folder that is not there is made, parents and all, rather than every frame failing to be
    // written into it; one that cannot be made keeps no frames and the game goes on.
    void MakeFramesFolder()
    {
        const core::string folder = GetCommandLineSwitchValue("frames-png");
        if (CreateDirectoryRecursive(folder.c_str()))
            return;
        PrintConsole("The frames folder %s cannot be made (a file is in its place, or the path is not writable): "
                     "no frames are kept.\n",
                     folder.c_str());
        m_KeepFrames = false;
        m_RenderKeptOnly = false;
    }

    // Once a ball has run, the next tables that differ from the last ones printed give a line for
    // each roll they add; a new game starts from empty tables.
    void ReportRolls()
    {
        ScriptedPlay::GameTables state;
        std::string failure;
        const bool read = ScriptedPlay::ReadGameState(state, failure);
        if (read && m_BallWasThrown && !state.ballThrown)
            m_RollPending = true;
        m_BallWasThrown = read && state.ballThrown;
        if (read && (m_RollPending || state.gameOver))
        {
            ScriptedPlay::GameTables tables;
            if (ScriptedPlay::ReadGameTables(tables, failure) && PrintNewRolls(tables))
                m_RollPending = false;
        }
        const TimeManager* time = GetTimeManager();
        SetStanding("%ld frames run, %.3f s of game time, the screen '%s'; %s", m_Frames,
                    time != nullptr ? time->GetCurTime() : 0.0, read ? state.screen.c_str() : "(no game)",
                    m_LastRoll.empty() ? "no roll yet." : ("the last roll: " + m_LastRoll + ".").c_str());
    }

    // True when the tables held a roll not printed before.
    bool PrintNewRolls(const ScriptedPlay::GameTables& tables)
    {
        bool printed = false;
        if (tables.players.size() != m_Printed.size())
            m_Printed.assign(tables.players.size(), std::vector<std::string>());
        for (size_t p = 0; p < tables.players.size(); ++p)
        {
            const ScriptedPlay::PlayerTable& player = tables.players[p];
            std::vector<std::string>& before = m_Printed[p];
            // Fewer marks than printed: a new game's tables.
            size_t marked = 0;
            for (const std::string& cell : player.cells)
                marked += cell.empty() ? 0 : 1;
            size_t printedMarks = 0;
            for (const std::string& cell : before)
                printedMarks += cell.empty() ? 0 : 1;
            if (marked < printedMarks || before.size() != player.cells.size())
                before.assign(player.cells.size(), std::string());
            for (size_t c = 0; c < player.cells.size(); ++c)
            {
                if (!before[c].empty() || player.cells[c].empty())
                    continue;
                before[c] = player.cells[c];
                const int pins = PinsOfCell(player.cells, c);
                if (pins < 0)
                    continue;
                int total = 0;
                for (int frameTotal : player.totals)
                    total = frameTotal >= 0 ? frameTotal : total;
                const size_t frame = c < 18 ? c / 2 + 1 : 10;
                const size_t ball = c < 18 ? c % 2 + 1 : c - 17;
                m_LastRoll = Format("%s, frame %zu, ball %zu: %d %s, running total %d", player.name.c_str(), frame,
                                    ball, pins, pins == 1 ? "pin" : "pins", total)
                                 .c_str();
                PrintConsole("Roll: %s\n", m_LastRoll.c_str());
                printed = true;
            }
        }
        return printed;
    }

    // A headless run finishes every load asked for before the next frame, so that a scene
    // becomes active at the same frame however long its reading takes on this machine.
    static void FinishLoading()
    {
        PreloadManager* loads = GetPreloadManagerPtr();
        if (loads != nullptr && (loads->GetQueueCount() > 0 || loads->GetIntegrationCount() > 0))
            loads->WaitForAllOperations();
    }

    // The frame after the one that passed the next multiple of the interval is kept.
    void RequestKeptFrame()
    {
        const TimeManager* time = GetTimeManager();
        const double now = time != nullptr ? time->GetCurTime() : 0.0;
        if (now < m_NextKeptFrame)
            return;
        KeepFrame(nullptr);
        while (m_NextKeptFrame <= now)
            m_NextKeptFrame += m_KeptFrameInterval;
    }

    // The frames a reader of the folder looks for, named for what they show: the main menu once it
    // has settled, the lane as a game's first ball is aimed, the ball on its way and the pins
    // scattering in each roll, and the scoreboard slid in after a strike. None when no game is read.
    void RequestNamedFrames()
    {
        ScriptedPlay::GameTables state;
        std::string failure;
        if (!ScriptedPlay::ReadGameState(state, failure))
            return;
        const TimeManager* time = GetTimeManager();
        const double now = time != nullptr ? time->GetCurTime() : 0.0;
        // The menu once its panel has slid in, where the script's taps meet its buttons.
        const bool onMenu = state.screen == Bowling::screens::kMain;
        m_Menu.Follow(onMenu && !state.transitionActive && state.panelTransition < kPanelInPosition, now, 0.0);
        // Back on the menu, the next game is aimed anew.
        m_AimKept = m_AimKept && !onMenu;
        const bool aiming = state.screen == Bowling::screens::kInGame && !state.transitionActive && !state.gameOver &&
                            !state.ballThrown && !state.boardShown && !m_AimKept;
        m_Aim.Follow(aiming, now, kScreenSettleDelay);
        m_Rolling.Follow(state.ballThrown, now, kRollingFrameDelay);
        m_Pins.Follow(state.ballThrown && state.pinsHit, now, kPinsFrameDelay);
        m_Board.Follow(state.boardShown && state.boardPosition < kBoardInPosition, now, 0.0);
        const char* name = nullptr;
        if (m_Menu.Due(now))
            name = "menu";
        if (m_Aim.Due(now))
        {
            name = "aim";
            m_AimKept = true;
        }
        if (m_Rolling.Due(now))
            name = "rolling";
        if (m_Pins.Due(now))
            name = "pins";
        if (m_Board.Due(now) && StrikeSinceLastBoard())
            name = "strike-scoreboard";
        if (name != nullptr)
            KeepFrame(name);
    }

    // Whether the tables hold more strikes than when the scoreboard last slid in.
    bool StrikeSinceLastBoard()
    {
        ScriptedPlay::GameTables tables;
        std::string failure;
        if (!ScriptedPlay::ReadGameTables(tables, failure))
            return false;
        int strikes = 0;
        for (const ScriptedPlay::PlayerTable& player : tables.players)
            strikes += int(std::count(player.cells.begin(), player.cells.end(), Bowling::kStrikeMark));
        const bool more = strikes > m_Strikes;
        m_Strikes = strikes;
        return more;
    }

    void KeepFrame(const char* name)
    {
        KeepNextPresentedFrame(name);
        m_KeepPending = true;
    }

    void End()
    {
        m_Ended = true;
        if (m_KeepFrames)
        {
            bool allShown = true;
            PrintConsole("Frames kept: %d.\n", GetKeptFrameCount(&allShown));
            // The count has said which frames it gave up on; a run that lost a kept frame fails.
            if (!allShown)
                m_Status = 1;
        }
        PrintConsole("Ran %ld frames.\n", m_Frames);
        const TimeManager* time = GetTimeManager();
        PrintConsole("Game time: %.3f s; scenes loaded: %zu.\n", time != nullptr ? time->GetCurTime() : 0.0,
                     m_Seen.size() - m_Failed);
        ShutdownEngineFromShell();
        VirelQuitApplication();
    }

    void WatchForGameOver()
    {
        ScriptedPlay::GameTables tables;
        std::string failure;
        bool read = ScriptedPlay::ReadGameState(tables, failure);
        const double now = m_Clock != nullptr ? m_Clock->Now() : 0.0;
        const bool over = read && ScriptedPlay::IsAtGameOver(tables);
        const bool scriptEnded = m_Script != nullptr && m_Script->GetLastScriptLine() > 0 &&
                                 m_Script->GetPendingEventCount() == 0 &&
                                 now >= m_Script->GetLastEventTime() + kScriptEndGrace;
        if (!over && !scriptEnded && now < m_GameOverLimit)
            return;
        read = read && ScriptedPlay::ReadGameTables(tables, failure);
        if (read && over)
        {
            PrintConsole("Game over at %.3f s after %ld frames. The score tables:\n%s", now, m_Frames,
                         ScriptedPlay::FormatGameTables(tables).c_str());
            // The game-over screen is kept from the next frame, which ends the run.
            if (m_KeepFrames)
            {
                KeepFrame("game-over");
                m_EndAfterThisFrame = true;
                m_GameOverLimit = 0.0;
                return;
            }
            End();
            return;
        }
        core::string why = Format("within %g s", m_GameOverLimit);
        if (scriptEnded && now < m_GameOverLimit)
            why = Format("%g s after the swipe script %s ended at its line %d (%.3f s)", kScriptEndGrace,
                         m_ScriptName.c_str(), m_Script->GetLastScriptLine(), m_Script->GetLastEventTime());
        if (read)
            PrintConsole("The game did not reach its game-over screen %s (it shows '%s'). The score tables so far:\n%s",
                         why.c_str(), tables.screen.c_str(), ScriptedPlay::FormatGameTables(tables).c_str());
        else
            PrintConsole("The game did not reach its game-over screen %s: %s\n", why.c_str(), failure.c_str());
        m_Status = 1;
        End();
    }

    void PrintNewlyLoadedScenes()
    {
        const RuntimeSceneManager* scenes = GetRuntimeSceneManagerPtr();
        if (scenes == nullptr)
            return;
        for (size_t i = 0; i < scenes->GetSceneCount(); ++i)
        {
            const SceneRecord* scene = scenes->GetSceneAt(i);
            if (scene == nullptr || !scene->IsLoaded())
                continue;
            bool printed = false;
            for (int32_t handle : m_Seen)
                printed = printed || handle == scene->GetHandle();
            if (printed)
                continue;
            m_Seen.push_back(scene->GetHandle());
            if (!scene->GetLoadError().empty())
            {
                ++m_Failed;
                PrintConsole("Scene failed to load: %s (build index %d) before frame %ld: %s\n",
                             scene->GetName().c_str(), int(scene->GetBuildIndex()), m_Frames + 1,
                             scene->GetLoadError().c_str());
                continue;
            }
            PrintConsole("Scene loaded: %s (build index %d) before frame %ld\n", scene->GetName().c_str(),
                         int(scene->GetBuildIndex()), m_Frames + 1);
        }
    }

    long m_Bound;
    long m_Frames = 0;
    bool m_FirstPrinted = false;
    bool m_Ended = false;
    DisplayLinkClock* m_Clock = nullptr;
    uint32_t m_Seed = 0;
    bool m_Seeded = false;
    double m_GameOverLimit = 0.0;
    bool m_KeepFrames = false;
    bool m_EndAfterThisFrame = false;
    double m_NextKeptFrame = 0.0;
    double m_KeptFrameInterval = kKeptFrameInterval;
    bool m_RenderKeptOnly = false;
    bool m_ReportProgress = false;
    // The ball was on its way at the last frame; it has run since, and its roll is not printed.
    bool m_BallWasThrown = false;
    bool m_RollPending = false;
    // Each player's cells as last printed.
    std::vector<std::vector<std::string>> m_Printed;
    std::string m_LastRoll;
    // A frame to keep was asked for: the next frame renders.
    bool m_KeepPending = false;
    FrameMoment m_Menu;
    FrameMoment m_Aim;
    bool m_AimKept = false;
    FrameMoment m_Rolling;
    FrameMoment m_Pins;
    FrameMoment m_Board;
    int m_Strikes = 0;
    const HeadlessBackend* m_Script = nullptr;
    std::string m_ScriptName;
    int m_Status = 0;
    dynamic_array<int32_t> m_Seen;
    // The scenes of m_Seen whose file could not be read.
    size_t m_Failed = 0;
};

// A kept frame of a window run: the window's own pixels.
bool WriteShownFrame(const char* path, void* backend)
{
    dynamic_array<uint8_t> pixels(kMemTempAlloc);
    int width = 0;
    int height = 0;
    return static_cast<SDLBackend*>(backend)->ReadShownFrame(pixels, width, height) &&
           WriteOpaquePNGFile(path, width, height, pixels.data(), size_t(width) * 4, false);
}

void StopRunLoop(void*)
{
    if (UIApplication* application = UIApplication::Shared())
        application->Stop();
}

void PrintUsage(FILE* out)
{
    std::fprintf(out,
                 "Usage: virel_player <data folder> [frame count, 0 to %ld] [-batchmode] [-window] "
                 "[-headless-events <swipe script>] [-seed <n>] [-until-game-over <seconds>] [-frames-png <folder>] "
                 "[-frames-png-interval <seconds>] [-render-kept-only] "
                 "[-audio-wav <file>] [-as-headless] [-window-surface] [-window-copy] [-metal] "
                 "[-<option> [values]...]\n",
                 kMaximumFrameCount);
}

int Usage()
{
    PrintUsage(stderr);
    return 2;
}
} // namespace

int main(int argc, char** argv)
{
    GetTimeSinceStartup();
    InstallPlayerShellParts();
    // Every layer linked into the executable, the ones above the shell's included: among them
    // the internal calls' library, whose start-up record installs the registration step that
    // the managed runtime's start runs.
    RegisterLinkedLibraries();

    if (PrintHelpWhenAsked(argc, argv))
        return 0;
    if (argc < 2 || IsOption(argv[1]))
        return Usage();
    long frames = kUnbounded;
    int options = 2;
    if (argc > 2 && !IsOption(argv[2]))
    {
        if (!ParseFrameCount(argv[2], frames))
            return Usage();
        options = 3;
    }
    for (int i = options; i < argc; ++i)
    {
        if (!IsOption(argv[i]) && i == options)
            return Usage();
    }
    uint32_t seed = 0;
    const char* seedText = OptionValue(argc, argv, options, "-seed");
    const bool seeded = seedText != nullptr;
    if (seeded && !ParseSeed(seedText, seed))
        return Usage();
    double keptFrameInterval = kKeptFrameInterval;
    const char* intervalText = OptionValue(argc, argv, options, "-frames-png-interval");
    if (intervalText != nullptr && !ParseSeconds(intervalText, keptFrameInterval))
        return Usage();
    double gameOverLimit = 0.0;
    const char* limitText = OptionValue(argc, argv, options, "-until-game-over");
    if (limitText != nullptr && !ParseSeconds(limitText, gameOverLimit))
        return Usage();
    const bool window = OptionGiven(argc, argv, options, "-window");
    const bool batch = OptionGiven(argc, argv, options, "-batchmode");
    const bool asHeadless = OptionGiven(argc, argv, options, "-as-headless");
    // Batch mode renders nothing; a run that is headless without it (CI set, or no display)
    // renders offscreen, and "-frame-png <file>" writes its presented frames.
    const bool headless = batch || (!window && std::getenv("CI") != nullptr);

    // Start-up makes the data folder the current directory and then opens files by the folder's
    // path, so a relative path is made absolute first (a folder that does not exist stays as
    // given and start-up reports it).
    char resolved[PATH_MAX];
    const char* dataFolder = realpath(argv[1], resolved) != nullptr ? resolved : argv[1];
    PreInitEngineFromShell(argc, const_cast<const char**>(argv), dataFolder);
    // The managed modules need no registration step here: their images are declared when the
    // managed runtime starts.
    static const char s_ModulesRegistered = 0;
    NSLog("-> registered mono modules %p\n", static_cast<const void*>(&s_ModulesRegistered));
    InitPlatformOptions();
    const core::string bundle = ParentPath(core::string(dataFolder, kMemString));
    std::signal(SIGPIPE, SIG_IGN);

    core::string display(kMemString);
    const bool realDisplay = !headless && SDLHasRealDisplay(display);
    if (!headless && window && !realDisplay)
        PrintConsole("-window: no display to open a window on (SDL's video: %s); the game plays headless.\n",
                     display.empty() ? "none" : display.c_str());
    const bool useWindow = realDisplay;
    if (useWindow)
        gameOverLimit = 0.0;
    const core::string wavPath = GetCommandLineSwitchValue("audio-wav");
    ChooseShellAudioOutput(useWindow, wavPath.c_str());
    if (frames == kUnbounded && !useWindow && gameOverLimit == 0.0)
        frames = 1;

    PlayerFrames observer(frames);
    if (seeded)
        observer.UseSeed(seed);
    if (gameOverLimit > 0.0)
        observer.PlayUntilGameOver(gameOverLimit);
    const bool keepFrames = !batch && !GetCommandLineSwitchValue("frames-png").empty();
    observer.KeepFrames(keepFrames, keptFrameInterval);
    observer.RenderKeptFramesOnly(keepFrames && !useWindow && IsCommandLineSwitchSet("render-kept-only"));
    int status = 0;
    {
        VirelAppController controller(bundle.c_str(), dataFolder);
        controller.SetFrameObserver(&observer);
        controller.SetQuitHandler(&StopRunLoop, nullptr);
        if (useWindow)
        {
            SDLBackend backend(kScreenWidth, kScreenHeight, "Virel");
            ConnectServiceScreensToKeys(backend);
            ConnectWindowKeysToGUIEvents(backend);
            if (asHeadless)
            {
                backend.PlayAsHeadless(kHeadlessScale);
                observer.UseRunClock(&backend.GetClock());
                ChooseShellAudioOutput(true, wavPath.c_str(), &backend.GetClock());
                PrintConsole(
                    "In a window played as headless: the clock steps a fixed time a frame and the window shows "
                    "the headless screen's pixels.\n");
            }
            if (keepFrames)
                SetKeptFrameWriter(&WriteShownFrame, &backend);
            status = UIApplicationMain(controller, backend);
            SetKeptFrameWriter(nullptr, nullptr);
        }
        else
        {
            HeadlessBackend backend(kScreenWidth, kScreenHeight, kHeadlessScale);
            ScriptedPlay::WindowPoints window = {kHeadlessScale, double(kScreenHeight)};
            backend.SetButtonLocator(&ScriptedPlay::LocateButtonNamed, &window);
            observer.UseRunClock(&backend.GetClock());
            // The sound keeps to the run's clock, so the WAV file holds the time the frames show.
            ChooseShellAudioOutput(false, wavPath.c_str(), &backend.GetClock());
            const core::string events = GetCommandLineSwitchValue("headless-events");
            int scriptEvents = 0;
            if (!events.empty())
            {
                backend.RefuseScriptsWithBadLines(true);
                scriptEvents = backend.LoadEventScript(events.c_str());
                observer.WatchScript(&backend, events.c_str());
            }
            if (backend.GetScriptErrorCount() > 0)
            {
                PrintConsole("The swipe script %s is not played: %d of its lines are bad or it cannot be read "
                             "(each is printed above). The run stops.\n",
                             events.c_str(), backend.GetScriptErrorCount());
                status = 1;
            }
            else if (!events.empty() && scriptEvents == 0)
            {
                // A script of blank lines and comments would only run the game to its time limit.
                PrintConsole("The swipe script %s is not played: it holds no events, only blank lines and comments. "
                             "The run stops.\n",
                             events.c_str());
                status = 1;
            }
            else if (batch)
                PrintConsole("Headless in batch mode: nothing is rendered; the game runs on its scripts and "
                             "physics, and what it shows is told here in text.\n");
            else
                PrintConsole("Headless: the cameras render offscreen and the interface's overlay canvas draws over "
                             "them; its screens are also told here in text.\n");
            if (status == 0)
            {
                // Headless only: in a window SDL's own handlers turn the signals into a quit.
                observer.ReportProgress(true);
                // A signal the run was started ignoring (Ctrl-C in a script's background job)
                // stays ignored.
                const int stops[2] = {SIGINT, SIGTERM};
                void (*before[2])(int) = {};
                for (int i = 0; i < 2; ++i)
                {
                    before[i] = std::signal(stops[i], &PrintStandingAndStop);
                    if (before[i] == SIG_IGN)
                        std::signal(stops[i], SIG_IGN);
                }
                status = UIApplicationMain(controller, backend);
                for (int i = 0; i < 2; ++i)
                    std::signal(stops[i], before[i] == SIG_ERR ? SIG_DFL : before[i]);
            }
        }
        // The displays' contexts share the controller's main one: they go first.
        DisplayManager::Destroy();
    }
    ShutdownEngineFromShell();
    return status != 0 ? status : observer.GetStatus();
}
