/*
 * Supplies run loop time either from the system's monotonic clock, with real sleeps, or from a
 * counter that moves only when told to.
 */
#include "Kits/QuartzCore/DisplayLinkClock.h"

#include <cerrno>
#include <ctime>

namespace
{
double ReadMonotonic()
{
    timespec now = {};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return double(now.tv_sec) + double(now.tv_nsec) * 1e-9;
}
} // namespace

MonotonicDisplayLinkClock::MonotonicDisplayLinkClock() : m_Start(ReadMonotonic()) {}

double MonotonicDisplayLinkClock::Now()
{
    return ReadMonotonic() - m_Start;
}

void MonotonicDisplayLinkClock::WaitUntil(double time)
{
    const double wait = time - Now();
    if (wait <= 0.0)
        return;
    timespec span = {};
    span.tv_sec = static_cast<time_t>(wait);
    span.tv_nsec = static_cast<long>((wait - double(span.tv_sec)) * 1e9);
    // A signal ends nanosleep early and leaves the remaining time in span, so the loop sleeps only
    // the rest.
    while (nanosleep(&span, &span) != 0 && errno == EINTR)
    {
    }
}

void SteppedDisplayLinkClock::WaitUntil(double time)
{
    if (time > m_Now)
        m_Now = time;
}

void SteppedDisplayLinkClock::Advance(double seconds)
{
    // Negative steps are ignored so that time cannot go back.
    if (seconds > 0.0)
        m_Now += seconds;
}
