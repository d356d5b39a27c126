#pragma once
// The back end without a display: a main screen of the given size and a stepped clock, so that
// frames follow each other without waiting. It plays a script of events, each at a time of its
// clock: pointer presses, moves and releases (touches through TouchTracker), taps and swipes of
// a finger made of those, the application's activation, background, memory warning and quit
// events, keys of the on-screen keyboard (typed text, Return, Backspace; UIKeyboard.h), and
// taps on interface buttons named by the script, which the host finds (SetButtonLocator). Events
// of the same time keep the order they were added in. Once the script is played, no event can
// come any more.
//
// The script (the player's "-headless-events" file, also its swipe script), one event a line,
// times in seconds of the clock, points in window points (origin top-left):
//   <t> press|move|release|cancel <pointer> <x> <y>
//   <t> tap <x> <y>                       finger kGesturePointer down at t, up kTapHold later
//   <t> swipe <x0> <y0> <x1> <y1> <d>     finger kGesturePointer down at (x0, y0) at t, moved
//                                         along the straight line every kSwipeStep, up at
//                                         (x1, y1) at t + d; 0 < d <= kMaxSwipeDuration
//   <t> button <name>                     a tap (as the tap line's) at t on the centre of the
//                                         button whose object is named the rest of the line
//   <t> type <text>                       the text typed, the rest of the line after one space
//   <t> resign|activate|background|foreground|memory|quit|return|backspace
// Blank lines and lines starting with '#' are skipped; a bad line, among them a point outside the
// screen (no finger touches there), is logged with the script's name and its line number and
// skipped, and the lines after it still count. A caller that plays no script with a bad line
// (the player) says so with RefuseScriptsWithBadLines, and each bad line's message then says that
// the script is not played instead of that the line is skipped.

#include "Kits/QuartzCore/DisplayLinkClock.h"
#include "Kits/UIKit/TouchTracker.h"
#include "Kits/UIKit/UIBackend.h"
#include "Runtime/Core/Containers/DynamicArray.h"

struct HeadlessScriptLine;

struct HeadlessEvent
{
    enum Kind
    {
        kPress,
        kMove,
        kRelease,
        kCancel,
        kResignActive,
        kBecomeActive,
        kEnterBackground,
        kEnterForeground,
        kMemoryWarning,
        kQuit,
        kTypeText,
        kReturnKey,
        kBackspaceKey,
        kButton,
    };
    double time;
    Kind kind;
    // Pointer events: which pointer, and where in window points. Typed text and buttons: the
    // index of the text or name among the backend's.
    int64_t pointer;
    double x;
    double y;
};

class HeadlessBackend : public UIBackend
{
public:
    HeadlessBackend(double widthPoints, double heightPoints, double scale);

    void AddEvent(const HeadlessEvent& event);
    // The finger of taps and swipes, and their timing.
    static constexpr int64_t kGesturePointer = 1;
    static constexpr double kTapHold = 0.05;
    static constexpr double kSwipeStep = 1.0 / 60.0;
    static constexpr double kMaxSwipeDuration = 10.0;

    // Called with a button's name when its event plays; answers the button's centre in window
    // points, or false (the locator logs why) when it cannot be tapped. Not owned. Without a
    // locator, and for a centre off the screen, a button event is logged and taps nothing.
    typedef bool (*ButtonLocator)(const char* name, CGPoint& centre, void* user);
    void SetButtonLocator(ButtonLocator locator, void* user);

    // A typed text at the time.
    void AddTypedText(double time, const char* utf8);
    // A tap on the named button at the time.
    void AddButtonTap(double time, const char* name);
    // Adds the events of a script text in the format above (a tap adds two events, a swipe one
    // for each step). Answers the events added.
    int AddEventScript(const char* text, size_t length, const char* name);
    // The same from a file; an unreadable file is logged and adds nothing.
    int LoadEventScript(const char* path);
    static constexpr size_t kMaxEventScriptSize = 1 << 20;
    // A bad line's message tells that the script is not played rather than that the line is
    // skipped; the caller then plays none of a script with bad lines.
    void RefuseScriptsWithBadLines(bool refuse) { m_RefusesBadScripts = refuse; }
    // The lines skipped as bad, and a file that could not be read, since the backend was made.
    int GetScriptErrorCount() const { return m_ScriptErrors; }
    // The line of the scripts whose events end last, and the time of that last event; 0 and -1
    // while no script line added an event.
    int GetLastScriptLine() const { return m_LastScriptLine; }
    double GetLastEventTime() const { return m_Events.empty() ? -1.0 : m_Events.back().time; }
    size_t GetPendingEventCount() const { return m_Events.size() - m_Next; }

    const char* GetName() const override { return "headless"; }
    bool Start(core::string& failure) override;
    void Stop() override {}
    DisplayLinkClock& GetClock() override { return m_Clock; }
    void DeliverEvents(UIApplication& application) override;
    bool WaitForEvents(double untilTime) override;

private:
    // Adds the events of one parsed script line; answers how many.
    int AddScriptLine(const HeadlessScriptLine& line);
    // The reason when a point of the line is off the screen.
    const char* PointsOffScreen(const HeadlessScriptLine& line) const;
    bool Inside(double x, double y) const;
    // The finger down and up on the centre of the named button, from the time on.
    void TapButton(const char* name, double time);

    double m_Width;
    double m_Height;
    double m_Scale;
    SteppedDisplayLinkClock m_Clock;
    TouchTracker m_Touches;
    dynamic_array<HeadlessEvent> m_Events;
    dynamic_array<core::string> m_Texts;
    size_t m_Next = 0;
    ButtonLocator m_ButtonLocator = nullptr;
    void* m_ButtonUser = nullptr;
    int m_ScriptErrors = 0;
    int m_LastScriptLine = 0;
    bool m_RefusesBadScripts = false;
};
