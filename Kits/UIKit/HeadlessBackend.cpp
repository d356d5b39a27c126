#include "Kits/UIKit/HeadlessBackend.h"

#include "Kits/UIKit/UIApplication.h"
#include "Kits/UIKit/UIView.h"

HeadlessBackend::HeadlessBackend(double widthPoints, double heightPoints, double scale)
    : m_Width(widthPoints), m_Height(heightPoints), m_Scale(scale), m_Events(kMemUtility)
{
}

void HeadlessBackend::AddEvent(const HeadlessEvent& event)
{
    size_t at = m_Events.size();
    while (at > m_Next && m_Events[at - 1].time > event.time)
        --at;
    m_Events.insert(m_Events.begin() + at, event);
}

bool HeadlessBackend::Start(core::string&)
{
    UIScreen::Main().Configure(m_Width, m_Height, m_Scale);
    return true;
}

void HeadlessBackend::DeliverEvents(UIApplication& application)
{
    while (m_Next < m_Events.size() && m_Events[m_Next].time <= m_Clock.Now() && !application.IsStopped())
    {
        const HeadlessEvent event = m_Events[m_Next++];
        UIWindow* window = application.GetKeyWindow();
        const CGPoint point = {event.x, event.y};
        switch (event.kind)
        {
        case HeadlessEvent::kPress:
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
        }
    }
}

bool HeadlessBackend::WaitForEvents(double untilTime)
{
    const bool eventWaiting = m_Next < m_Events.size();
    if (!eventWaiting)
    {
        if (untilTime >= 0.0)
            m_Clock.WaitUntil(untilTime);
        return false;
    }
    const double eventTime = m_Events[m_Next].time;
    m_Clock.WaitUntil(untilTime >= 0.0 && untilTime < eventTime ? untilTime : eventTime);
    return true;
}
