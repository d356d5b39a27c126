/*
 * Feeds timed touch, keyboard and application events to the application from a list. Script text
 * is cut into lines; each line is parsed into a HeadlessScriptLine, checked against the screen and
 * expanded into events, which AddEvent keeps sorted by time. DeliverEvents hands over those that
 * are due by the clock, and WaitForEvents waits for the next one. m_Next divides the list: events
 * before it are delivered and insertion never goes below it, so events can be added during
 * delivery. Typed texts and button names live in m_Texts, and their events carry the index in the
 * pointer field.
 */
#include "Kits/UIKit/HeadlessBackend.h"

#include "Kits/UIKit/UIApplication.h"
#include "Kits/UIKit/UIKeyboard.h"
#include "Kits/UIKit/UIView.h"
#include "Runtime/Core/Log/LogAssert.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// One script line: a single event, or a typed text or button name (left in text), or a tap or
// a swipe (the event holds the first point, to* the second).
struct HeadlessScriptLine
{
    // The form decides which other fields count: text for kTyped and kButtonName, toX, toY and
    // duration for kSwipe alone.
    enum Form
    {
        kSingle,
        kTyped,
        kButtonName,
        kTap,
        kSwipe,
    };
    Form form = kSingle;
    HeadlessEvent event = {};
    // Points into the line buffer being parsed, so it holds only until the next line is read;
    // AddTypedText and AddButtonTap store the text in m_Texts.
    const char* text = nullptr;
    double toX = 0.0;
    double toY = 0.0;
    double duration = 0.0;
};

namespace
{
struct KindName
{
    const char* name;
    HeadlessEvent::Kind kind;
    // Whether a pointer number, x and y follow the event's name.
    bool pointer;
};

// The names type, button, tap and swipe are absent because ParseEventLine handles them before it
// searches this table.
const KindName kKinds[] = {
    {"press", HeadlessEvent::kPress, true},
    {"move", HeadlessEvent::kMove, true},
    {"release", HeadlessEvent::kRelease, true},
    {"cancel", HeadlessEvent::kCancel, true},
    {"resign", HeadlessEvent::kResignActive, false},
    {"activate", HeadlessEvent::kBecomeActive, false},
    {"background", HeadlessEvent::kEnterBackground, false},
    {"foreground", HeadlessEvent::kEnterForeground, false},
    {"memory", HeadlessEvent::kMemoryWarning, false},
    {"quit", HeadlessEvent::kQuit, false},
    {"return", HeadlessEvent::kReturnKey, false},
    {"backspace", HeadlessEvent::kBackspaceKey, false},
};

bool OnlyBlanksFrom(const char* text)
{
    return text[std::strspn(text, " \t")] == '\0';
}

// Reads exactly `count` numbers from text and nothing after them but blanks; false when the
// text holds fewer, more or a number that is not finite.
bool ReadNumbers(const char* text, double* values, int count)
{
    for (int i = 0; i < count; ++i)
    {
        char* end = nullptr;
        values[i] = std::strtod(text, &end);
        // end equals text when no number could be read. strtod also accepts "inf" and "nan", which
        // the finite check refuses.
        if (end == text || !std::isfinite(values[i]))
            return false;
        text = end;
    }
    return OnlyBlanksFrom(text);
}

// Parses one line; the reason when it is not an event.
const char* ParseEventLine(const char* line, HeadlessScriptLine& parsed)
{
    char kind[16] = {};
    double time = 0.0;
    int used = 0;
    // %n does not count in the result, so 2 means that both fields were read. A name longer than
    // 15 characters is cut there and then matches no known event.
    if (std::sscanf(line, "%lf %15s%n", &time, kind, &used) < 2)
        return "expected a time and an event";
    // NaN needs the finite check: it is not below 0, and it would defeat the comparisons that keep
    // the events in order.
    if (!std::isfinite(time) || time < 0.0)
        return "the time must be a number of seconds, 0 or more";
    const char* rest = line + used;
    parsed.event = HeadlessEvent{time, HeadlessEvent::kTypeText, 0, 0.0, 0.0};
    if (std::strcmp(kind, "type") == 0 || std::strcmp(kind, "button") == 0)
    {
        const bool typed = kind[0] == 't';
        // Exactly one space separates name and text, so in "1 type  ab" the second space is part
        // of the text. A tab is refused. rest[1] is read only after rest[0] proved to be a space,
        // so never beyond the terminator.
        if (*rest != ' ' || rest[1] == '\0')
            return typed ? "a typed text follows the event's name after one space"
                         : "a button's name follows the event's name after one space";
        // Blanks alone can be typed, but they cannot name a button.
        if (!typed && OnlyBlanksFrom(rest))
            return "a button's name follows the event's name after one space";
        parsed.form = typed ? HeadlessScriptLine::kTyped : HeadlessScriptLine::kButtonName;
        parsed.event.kind = typed ? HeadlessEvent::kTypeText : HeadlessEvent::kButton;
        parsed.text = rest + 1;
        return nullptr;
    }
    if (std::strcmp(kind, "tap") == 0)
    {
        double point[2];
        if (!ReadNumbers(rest, point, 2))
            return "a tap takes x and y, nothing more";
        // Only the press is recorded here; AddScriptLine derives the release from it.
        parsed.form = HeadlessScriptLine::kTap;
        parsed.event = HeadlessEvent{time, HeadlessEvent::kPress, HeadlessBackend::kGesturePointer, point[0], point[1]};
        return nullptr;
    }
    if (std::strcmp(kind, "swipe") == 0)
    {
        double values[5];
        if (!ReadNumbers(rest, values, 5))
            return "a swipe takes x and y of its start and its end and its duration, nothing more";
        if (!(values[4] > 0.0 && values[4] <= HeadlessBackend::kMaxSwipeDuration))
            return "a swipe's duration must be above 0 and at most 10 seconds";
        parsed.form = HeadlessScriptLine::kSwipe;
        parsed.event =
            HeadlessEvent{time, HeadlessEvent::kPress, HeadlessBackend::kGesturePointer, values[0], values[1]};
        parsed.toX = values[2];
        parsed.toY = values[3];
        parsed.duration = values[4];
        return nullptr;
    }
    for (const KindName& known : kKinds)
    {
        if (std::strcmp(known.name, kind) != 0)
            continue;
        // The scan below sets used again, now counted from rest. With fewer than three values the
        // test ends before used is read, as it may still hold the offset from the first scan.
        long long pointer = 0;
        double x = 0.0;
        double y = 0.0;
        if (!known.pointer)
        {
            if (!OnlyBlanksFrom(rest))
                return "this event takes nothing after its name";
        }
        else if (std::sscanf(rest, "%lld %lf %lf%n", &pointer, &x, &y, &used) < 3 || !OnlyBlanksFrom(rest + used))
        {
            return "a pointer event takes a pointer and x and y, nothing more";
        }
        else if (!std::isfinite(x) || !std::isfinite(y))
        {
            return "x and y must be numbers";
        }
        parsed.form = HeadlessScriptLine::kSingle;
        // For an event without a pointer, the pointer and the point stay 0.
        parsed.event = HeadlessEvent{time, known.kind, int64_t(pointer), x, y};
        return nullptr;
    }
    return "unknown event";
}
} // namespace

HeadlessBackend::HeadlessBackend(double widthPoints, double heightPoints, double scale)
    : m_Width(widthPoints), m_Height(heightPoints), m_Scale(scale), m_Events(kMemUtility), m_Texts(kMemUtility)
{
}

// Searches back from the end and stops at an equal time, so events at the same time keep the order
// in which they were added: a new 2 in 1, 2, 2, 3 goes to index 3. It also stops at m_Next, so an
// event whose time has already passed becomes the next one to deliver instead of landing among the
// delivered ones.
void HeadlessBackend::AddEvent(const HeadlessEvent& event)
{
    size_t at = m_Events.size();
    while (at > m_Next && m_Events[at - 1].time > event.time)
        --at;
    m_Events.insert(m_Events.begin() + at, event);
}

// The text is stored first, so its index is size - 1 when the event is made. A null text is stored
// as an empty one.
void HeadlessBackend::AddTypedText(double time, const char* utf8)
{
    m_Texts.push_back(core::string(utf8 != nullptr ? utf8 : "", kMemUtility));
    AddEvent(HeadlessEvent{time, HeadlessEvent::kTypeText, int64_t(m_Texts.size() - 1), 0.0, 0.0});
}

// Returns how many events the line added. A button line counts as one, although its press and
// release join the list later, when the button event is delivered.
int HeadlessBackend::AddScriptLine(const HeadlessScriptLine& parsed)
{
    HeadlessEvent event = parsed.event;
    switch (parsed.form)
    {
    case HeadlessScriptLine::kSingle:
        AddEvent(event);
        return 1;
    case HeadlessScriptLine::kTyped:
        AddTypedText(event.time, parsed.text);
        return 1;
    case HeadlessScriptLine::kButtonName:
        AddButtonTap(event.time, parsed.text);
        return 1;
    case HeadlessScriptLine::kTap:
        AddEvent(event);
        event.kind = HeadlessEvent::kRelease;
        event.time += kTapHold;
        AddEvent(event);
        return 2;
    case HeadlessScriptLine::kSwipe:
        break;
    }
    // The press, a move at every step strictly inside the swipe, the release at its end.
    const int steps = std::max(1, int(std::ceil(parsed.duration / kSwipeStep - 1e-9)));
    // A swipe three steps long gives a press, moves at 1/3 and 2/3 and a release. The 1e-9 taken
    // off the quotient keeps a rounding excess such as 3.0000000000000004 from becoming a fourth
    // step. A swipe shorter than one step has no moves.
    AddEvent(event);
    for (int i = 1; i < steps; ++i)
    {
        const double part = double(i) / double(steps);
        AddEvent(HeadlessEvent{parsed.event.time + parsed.duration * part, HeadlessEvent::kMove, kGesturePointer,
                               parsed.event.x + (parsed.toX - parsed.event.x) * part,
                               parsed.event.y + (parsed.toY - parsed.event.y) * part});
    }
    AddEvent(HeadlessEvent{parsed.event.time + parsed.duration, HeadlessEvent::kRelease, kGesturePointer, parsed.toX,
                           parsed.toY});
    // Press and release plus steps - 1 moves.
    return steps + 1;
}

// Only the name is stored. The button is looked up when the event is delivered, so it need not
// exist when the script is read.
void HeadlessBackend::AddButtonTap(double time, const char* name)
{
    m_Texts.push_back(core::string(name != nullptr ? name : "", kMemUtility));
    AddEvent(HeadlessEvent{time, HeadlessEvent::kButton, int64_t(m_Texts.size() - 1), 0.0, 0.0});
}

// Both are kept for later calls from TapButton, so user has to stay valid while button events can
// still be delivered.
void HeadlessBackend::SetButtonLocator(ButtonLocator locator, void* user)
{
    m_ButtonLocator = locator;
    m_ButtonUser = user;
}

// The edges count as inside: on a screen 320 points wide, x = 320 passes. A NaN fails the
// comparisons and counts as outside.
bool HeadlessBackend::Inside(double x, double y) const
{
    return x >= 0.0 && x <= m_Width && y >= 0.0 && y <= m_Height;
}

// Called by DeliverEvents while it walks the list, to which this adds the press and the release.
// The press is already due, so the same walk can reach it; the release waits until the clock has
// passed the hold time. If the button cannot be tapped, the list stays as it was.
void HeadlessBackend::TapButton(const char* name, double time)
{
    CGPoint centre = {0.0, 0.0};
    if (m_ButtonLocator == nullptr)
    {
        ErrorStringMsg("Nothing finds buttons in this run; the button '%s' is not tapped", name);
        return;
    }
    // When the locator returns false nothing is tapped, and no message is logged at this point.
    if (!m_ButtonLocator(name, centre, m_ButtonUser))
        return;
    if (!Inside(centre.x, centre.y))
    {
        ErrorStringMsg("The button '%s' lies off the screen at (%g, %g); it is not tapped", name, centre.x, centre.y);
        return;
    }
    // The finger of the script's taps, down at the button's time and up as long after it as a
    // tap line's: what follows it in the script keeps its order.
    AddEvent(HeadlessEvent{time, HeadlessEvent::kPress, kGesturePointer, centre.x, centre.y});
    AddEvent(HeadlessEvent{time + kTapHold, HeadlessEvent::kRelease, kGesturePointer, centre.x, centre.y});
}

// Returns the reason, or null when the points are on the screen. Taps and swipes hold a press
// event, so their first point is checked like a plain press. A cancel's point is not checked,
// because DeliverEvents does not use it.
const char* HeadlessBackend::PointsOffScreen(const HeadlessScriptLine& parsed) const
{
    const auto inside = [this](double x, double y) { return Inside(x, y); };
    const HeadlessEvent& event = parsed.event;
    const bool pointed = event.kind == HeadlessEvent::kPress || event.kind == HeadlessEvent::kMove ||
                         event.kind == HeadlessEvent::kRelease;
    if (parsed.form == HeadlessScriptLine::kSwipe && !inside(parsed.toX, parsed.toY))
        return "the swipe ends off the screen";
    if (pointed && !inside(event.x, event.y))
        return parsed.form == HeadlessScriptLine::kSwipe ? "the swipe starts off the screen"
                                                         : "the point is off the screen";
    return nullptr;
}

int HeadlessBackend::AddEventScript(const char* text, size_t length, const char* name)
{
    // The flag changes only the wording here: either way good lines are added and bad ones are
    // counted in m_ScriptErrors.
    const char* outcome = m_RefusesBadScripts ? "the script is not played" : "the line is skipped";
    int added = 0;
    int lineNumber = 0;
    size_t at = 0;
    char line[256];
    while (at < length)
    {
        size_t end = at;
        while (end < length && text[end] != '\n')
            ++end;
        ++lineNumber;
        const size_t size = end - at;
        // One byte is kept for the terminator, so a line can have at most 255 bytes, a carriage
        // return included.
        if (size >= sizeof(line))
        {
            ErrorStringMsg("%s:%d: the line is too long; %s", name, lineNumber, outcome);
            ++m_ScriptErrors;
        }
        else
        {
            std::memcpy(line, text + at, size);
            line[size] = '\0';
            // Drops the carriage return of a CRLF line end, which would otherwise end up in a
            // typed text or a button's name.
            if (size > 0 && line[size - 1] == '\r')
                line[size - 1] = '\0';
            const char* first = line + std::strspn(line, " \t");
            HeadlessScriptLine parsed;
            // Searches the original bytes, since the copy may hold a NUL where the carriage return
            // stood. A NUL inside the line would end it early for the string functions and hide
            // what follows.
            if (std::memchr(text + at, '\0', size) != nullptr)
            {
                ErrorStringMsg("%s:%d: the line holds a NUL byte; %s", name, lineNumber, outcome);
                ++m_ScriptErrors;
            }
            else if (*first != '\0' && *first != '#')
            {
                const char* reason = ParseEventLine(first, parsed);
                // parsed is filled in completely only when there is no reason, so its points are
                // looked at only then.
                if (reason == nullptr && PointsOffScreen(parsed) != nullptr)
                {
                    ErrorStringMsg("%s:%d: %s (%g x %g points); %s", name, lineNumber, PointsOffScreen(parsed), m_Width,
                                   m_Height, outcome);
                    ++m_ScriptErrors;
                }
                else if (reason != nullptr)
                {
                    ErrorStringMsg("%s:%d: %s; %s", name, lineNumber, reason, outcome);
                    ++m_ScriptErrors;
                }
                else
                {
                    // The time at which the line's action ends: a tap at 2 ends at 2 + kTapHold, a
                    // swipe at 2 lasting 0.5 ends at 2.5.
                    const double ends =
                        parsed.event.time + (parsed.form == HeadlessScriptLine::kTap     ? kTapHold
                                             : parsed.form == HeadlessScriptLine::kSwipe ? parsed.duration
                                                                                         : 0.0);
                    // Has to be compared before the line's own events join the list. Equality
                    // counts, so a tie goes to the later line.
                    if (ends >= GetLastEventTime())
                        m_LastScriptLine = lineNumber;
                    added += AddScriptLine(parsed);
                }
            }
        }
        // Steps over the newline. After a last line without one, at ends up beyond length and the
        // loop stops.
        at = end + 1;
    }
    return added;
}

int HeadlessBackend::LoadEventScript(const char* path)
{
    // Binary mode leaves line ends as they are; AddEventScript removes the carriage returns.
    FILE* file = std::fopen(path, "rb");
    if (file == nullptr)
    {
        ErrorStringMsg("The event script '%s' cannot be read (%s); no events are played", path, std::strerror(errno));
        ++m_ScriptErrors;
        return 0;
    }
    dynamic_array<char> text(kMemTempAlloc);
    char buffer[4096];
    size_t read = 0;
    // Stops once the text reaches the limit, so a huge file is never held whole. The buffer can
    // overshoot the limit by less than one chunk, and the check below refuses any text that got
    // that far.
    while ((read = std::fread(buffer, 1, sizeof(buffer), file)) > 0 && text.size() < kMaxEventScriptSize)
        text.insert(text.end(), buffer, buffer + read);
    std::fclose(file);
    if (text.size() >= kMaxEventScriptSize)
    {
        ErrorStringMsg("The event script '%s' is larger than %zu bytes; no events are played", path,
                       kMaxEventScriptSize);
        ++m_ScriptErrors;
        return 0;
    }
    return AddEventScript(text.data(), text.size(), path);
}

// Nothing here can fail, so the error string stays unnamed and untouched.
bool HeadlessBackend::Start(core::string&)
{
    UIScreen::Main().Configure(m_Width, m_Height, m_Scale);
    return true;
}

void HeadlessBackend::DeliverEvents(UIApplication& application)
{
    // Clock and stop state are asked again before each event, so once an event has stopped the
    // application, the later ones stay undelivered.
    while (m_Next < m_Events.size() && m_Events[m_Next].time <= m_Clock.Now() && !application.IsStopped())
    {
        // Copied and stepped past before it is handled, because TapButton inserts into m_Events:
        // that can move the storage, and the new events must land behind this one.
        const HeadlessEvent event = m_Events[m_Next++];
        // Asked for again with each event, so a window change made by one event applies to the
        // next.
        UIWindow* window = application.GetKeyWindow();
        const CGPoint point = {event.x, event.y};
        switch (event.kind)
        {
        case HeadlessEvent::kPress:
            // Touches carry the clock's time at delivery, not the time written in the script.
            m_Touches.Press(window, event.pointer, point, m_Clock.Now());
            break;
        case HeadlessEvent::kMove:
            m_Touches.Move(window, event.pointer, point, m_Clock.Now());
            break;
        case HeadlessEvent::kRelease:
            m_Touches.Release(window, event.pointer, point, m_Clock.Now());
            break;
        case HeadlessEvent::kCancel:
            m_Touches.Cancel(window, event.pointer, m_Clock.Now());
            break;
        case HeadlessEvent::kResignActive:
            application.ResignActive();
            break;
        case HeadlessEvent::kBecomeActive:
            application.BecomeActive();
            break;
        case HeadlessEvent::kEnterBackground:
            application.EnterBackground();
            break;
        case HeadlessEvent::kEnterForeground:
            application.EnterForeground();
            break;
        case HeadlessEvent::kMemoryWarning:
            application.ReceiveMemoryWarning();
            break;
        case HeadlessEvent::kQuit:
            application.Terminate();
            break;
        case HeadlessEvent::kTypeText:
            // AddEvent accepts events built elsewhere, so the index is checked before it is used;
            // one out of range types nothing.
            if (event.pointer >= 0 && size_t(event.pointer) < m_Texts.size())
                UIKeyboard::TypeText(m_Texts[size_t(event.pointer)].c_str());
            break;
        case HeadlessEvent::kReturnKey:
            UIKeyboard::PressReturn();
            break;
        case HeadlessEvent::kBackspaceKey:
            UIKeyboard::PressBackspace();
            break;
        case HeadlessEvent::kButton:
            // The event's own time is passed on, not the clock's, so the press and release sort
            // correctly among the script's other events even when delivery runs late.
            if (event.pointer >= 0 && size_t(event.pointer) < m_Texts.size())
                TapButton(m_Texts[size_t(event.pointer)].c_str(), event.time);
            break;
        }
    }
}

// A negative untilTime means no limit. True says that an event was waiting at the call, not that
// it is due: with an event at 5 and untilTime 3, the wait is until 3 and the result is still true.
// With no events left and no limit it returns false without waiting.
bool HeadlessBackend::WaitForEvents(double untilTime)
{
    const bool eventWaiting = m_Next < m_Events.size();
    if (!eventWaiting)
    {
        if (untilTime >= 0.0)
            m_Clock.WaitUntil(untilTime);
        return false;
    }
    // m_Next is the earliest undelivered event because the list is sorted, so no other event needs
    // to be looked at.
    const double eventTime = m_Events[m_Next].time;
    m_Clock.WaitUntil(untilTime >= 0.0 && untilTime < eventTime ? untilTime : eventTime);
    return true;
}
