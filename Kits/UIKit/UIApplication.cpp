/*
 * Drives the main run loop and guards the lifecycle state. Run makes the launch calls, activates
 * the application, then repeats RunOnePass until that answers false. m_Stopped and m_Terminated
 * end the loop; queued calls and back end events can set either in the middle of a pass, so
 * RunOnePass tests them again between its steps. Lifecycle methods store the new state before
 * calling the delegate, so the delegate reads the new state. Display links are held as plain
 * pointers and must be removed before they are destroyed.
 */
#include "Kits/UIKit/UIApplication.h"

#include "Kits/Foundation/MainQueue.h"
#include "Kits/QuartzCore/DisplayLink.h"
#include "Kits/QuartzCore/DisplayLinkClock.h"
#include "Kits/UIKit/UIBackend.h"
#include "Kits/UIKit/UIView.h"

#include <cstdio>

namespace
{
UIApplication* s_Shared = nullptr;
}

UIApplication::UIApplication(UIApplicationDelegate& delegate, UIBackend& backend)
    : m_Delegate(delegate), m_Backend(backend), m_Links(kMemUtility)
{
    s_Shared = this;
}

UIApplication::~UIApplication()
{
    // Only the application still registered clears the pointer; a newer one may have replaced it.
    if (s_Shared == this)
        s_Shared = nullptr;
}

UIApplication* UIApplication::Shared()
{
    return s_Shared;
}

DisplayLinkClock& UIApplication::GetClock() const
{
    return m_Backend.GetClock();
}

void UIApplication::PerformLater(Call call, void* user)
{
    if (call != nullptr)
        MainQueueAsync(call, user);
}

void UIApplication::AddDisplayLink(CADisplayLink* link)
{
    if (link == nullptr)
        return;
    // A link listed twice would fire twice in one pass.
    for (CADisplayLink* existing : m_Links)
    {
        if (existing == link)
            return;
    }
    link->ScheduleAt(GetClock().Now());
    m_Links.push_back(link);
}

void UIApplication::RemoveDisplayLink(CADisplayLink* link)
{
    for (size_t i = 0; i < m_Links.size(); ++i)
    {
        if (m_Links[i] == link)
        {
            m_Links.erase(m_Links.begin() + i);
            return;
        }
    }
}

void UIApplication::BecomeActive()
{
    if (m_Terminated || m_State == kUIApplicationStateActive)
        return;
    // From the background the delegate gets WillEnterForeground first, then DidBecomeActive.
    if (m_State == kUIApplicationStateBackground)
        EnterForeground();
    m_State = kUIApplicationStateActive;
    m_Delegate.DidBecomeActive();
}

void UIApplication::ResignActive()
{
    if (m_Terminated || m_State != kUIApplicationStateActive)
        return;
    m_State = kUIApplicationStateInactive;
    m_Delegate.WillResignActive();
}

void UIApplication::EnterBackground()
{
    if (m_Terminated || m_State == kUIApplicationStateBackground)
        return;
    // Does nothing unless active, so an inactive application goes straight to DidEnterBackground.
    ResignActive();
    m_State = kUIApplicationStateBackground;
    m_Delegate.DidEnterBackground();
}

void UIApplication::EnterForeground()
{
    if (m_Terminated || m_State != kUIApplicationStateBackground)
        return;
    m_State = kUIApplicationStateInactive;
    m_Delegate.WillEnterForeground();
}

void UIApplication::ReceiveMemoryWarning()
{
    if (!m_Terminated)
        m_Delegate.DidReceiveMemoryWarning();
}

void UIApplication::Terminate()
{
    if (m_Terminated)
        return;
    // Must precede the flag: ResignActive returns early once m_Terminated is set.
    ResignActive();
    m_Terminated = true;
    m_Delegate.WillTerminate();
}

void UIApplication::AcceptWaitingInput()
{
    m_Backend.DeliverEvents(*this);
}

double UIApplication::NextLinkTime() const
{
    // A negative time means no link is waiting. Link times of 5.0, -1.0 and 3.0 give 3.0; a paused
    // link is passed over.
    double next = -1.0;
    for (const CADisplayLink* link : m_Links)
    {
        const double time = link->NextFireTime();
        if (time >= 0.0 && !link->IsPaused() && (next < 0.0 || time < next))
            next = time;
    }
    return next;
}

bool UIApplication::RunOnePass()
{
    if (m_Stopped || m_Terminated)
        return false;
    DrainMainQueue();
    if (!m_Stopped && !m_Terminated)
        m_Backend.DeliverEvents(*this);
    if (m_Stopped || m_Terminated)
        return false;
    if (m_KeyWindow != nullptr)
        m_KeyWindow->LayoutIfNeeded();

    DisplayLinkClock& clock = GetClock();
    const bool callsWaiting = GetMainQueuePendingCount() > 0;
    // Events or layout may have queued a call; waiting only until now lets the next pass run it
    // without delay.
    const double next = callsWaiting ? clock.Now() : NextLinkTime();
    const bool eventsMayCome = m_Backend.WaitForEvents(next);
    // The queue is counted again because a call may have arrived during the wait.
    if (next < 0.0 && !eventsMayCome && GetMainQueuePendingCount() == 0)
    {
        // Nothing can happen any more.
        Terminate();
        return false;
    }
    // Read after the wait, so that links falling due meanwhile fire in this pass.
    const double now = clock.Now();
    // A target may remove links (its own included) while it runs; the index walk tolerates it.
    for (size_t i = 0; i < m_Links.size() && !m_Stopped && !m_Terminated; ++i)
        m_Links[i]->Fire(now);
    return !m_Stopped && !m_Terminated;
}

int UIApplication::Run()
{
    m_Delegate.WillFinishLaunching();
    m_Delegate.DidFinishLaunching();
    // The delegate may have stopped the run while launching; it is then not activated.
    if (!m_Stopped)
        BecomeActive();
    while (RunOnePass())
    {
    }
    return 0;
}

int UIApplicationMain(UIApplicationDelegate& delegate, UIBackend& backend)
{
    core::string failure(kMemString);
    if (!backend.Start(failure))
    {
        std::fprintf(stderr, "%s\n", failure.c_str());
        return 1;
    }
    int status = 0;
    {
        // The inner scope destroys the application, which refers to the back end, before the back
        // end stops.
        UIApplication application(delegate, backend);
        status = application.Run();
    }
    backend.Stop();
    return status;
}
