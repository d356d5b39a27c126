/*
 * Adds up the platform ticks a thread spends asleep between paired Note calls, converts them to
 * seconds, and holds the one clock for the main thread's waits.
 */
#include "Runtime/GfxDevice/threaded/GfxDeviceSync.h"

#include "Runtime/Player/PreloadManager.h"

void GfxThreadWaitClock::Note(bool sleeping)
{
    const uint64_t now = GetPlatformTicks();
    if (sleeping)
    {
        m_WaitStart = now;
        m_Waiting = true;
        return;
    }
    // A wake without a matching sleep adds nothing.
    if (m_Waiting && now > m_WaitStart)
        m_Accumulated += now - m_WaitStart;
    // Cleared even if nothing was added, so a second wake cannot count the same sleep twice.
    m_Waiting = false;
}

double GfxThreadWaitClock::GetSeconds() const
{
    return static_cast<double>(TicksToNanoseconds(m_Accumulated)) * 1e-9;
}

namespace
{
GfxThreadWaitClock s_MainThreadWait;
}

GfxThreadWaitClock& GetMainThreadWaitClock()
{
    return s_MainThreadWait;
}

void AccumulateMainThreadWaitTime(bool sleeping)
{
    s_MainThreadWait.Note(sleeping);
}
