#pragma once
// The back end without a display: a main screen of the given size and a stepped clock, so that
// frames follow each other without waiting. It plays a script of events, each at a time of its
// clock: pointer presses, moves and releases (touches through TouchTracker), the
// application's activation, background, memory warning and quit events, and keys of the
// on-screen keyboard (typed text, Return, Backspace; UIKeyboard.h). Events of the same time
// keep the order they were added in. Once the script is played, no event can come any more.

#include "Kits/QuartzCore/DisplayLinkClock.h"
#include "Kits/UIKit/TouchTracker.h"
#include "Kits/UIKit/UIBackend.h"
#include "Runtime/Core/Containers/DynamicArray.h"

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
    };
    double time;
    Kind kind;
    // Pointer events: which pointer, and where in window points. Typed text: the index of its
    // text among the backend's.
    int64_t pointer;
    double x;
    double y;
};

class HeadlessBackend : public UIBackend
{
public:
    HeadlessBackend(double widthPoints, double heightPoints, double scale);

    void AddEvent(const HeadlessEvent& event);
    // A typed text at the time.
    void AddTypedText(double time, const char* utf8);
    // Adds the events of a script text, one a line: "<seconds> <kind>", where kind is resign,
    // activate, background, foreground, memory, quit, return or backspace, or "<seconds> <kind>
    // <pointer> <x> <y>" for press, move, release and cancel (x and y in window points), or
    // "<seconds> type <text>", the text being the rest of the line after one space (UTF-8). Blank lines and lines
    // starting with '#' are skipped; a bad line is logged with the name and its line number and
    // skipped. Answers the events added.
    int AddEventScript(const char* text, size_t length, const char* name);
    // The same from a file; an unreadable file is logged and adds nothing.
    int LoadEventScript(const char* path);
    static constexpr size_t kMaxEventScriptSize = 1 << 20;
    size_t GetPendingEventCount() const { return m_Events.size() - m_Next; }

    const char* GetName() const override { return "headless"; }
    bool Start(core::string& failure) override;
    void Stop() override {}
    DisplayLinkClock& GetClock() override { return m_Clock; }
    void DeliverEvents(UIApplication& application) override;
    bool WaitForEvents(double untilTime) override;

private:
    double m_Width;
    double m_Height;
    double m_Scale;
    SteppedDisplayLinkClock m_Clock;
    TouchTracker m_Touches;
    dynamic_array<HeadlessEvent> m_Events;
    dynamic_array<core::string> m_Texts;
    size_t m_Next = 0;
};
