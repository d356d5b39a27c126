/*
 * Decides from the time its caller passes in whether a callback is due: ScheduleAt sets the first
 * due time, and Fire tests it and moves it on.
 */
#include "Kits/QuartzCore/DisplayLink.h"

CADisplayLink::CADisplayLink(Target target, void* user) : m_Target(target), m_User(user) {}

void CADisplayLink::SetFrameInterval(int interval)
{
    m_FrameInterval = interval < 1 ? 1 : interval;
}

void CADisplayLink::ScheduleAt(double now)
{
    m_Scheduled = true;
    m_Next = now;
}

double CADisplayLink::NextFireTime() const
{
    return m_Valid && m_Scheduled ? m_Next : -1.0;
}

bool CADisplayLink::Fire(double now)
{
    if (!m_Valid || !m_Scheduled || m_Paused || now < m_Next)
        return false;
    const double due = m_Next;
    ++m_FireCount;
    if (m_Target != nullptr)
        m_Target(m_User);
    // The interval the target left; a slow frame skips the refreshes it missed.
    const double period = double(m_FrameInterval) / kRefreshRate;
    // At interval 1, due at 0 and fired at 0.01, the next is about 0.0167; fired at 0.05, it is
    // about 0.0667.
    m_Next = due + period;
    if (m_Next <= now)
        m_Next = now + period;
    return true;
}
