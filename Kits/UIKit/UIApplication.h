#pragma once
// The application, its delegate and its run loop.
//
// UIApplicationMain makes the application, starts the back end (which configures the main
// screen), tells the delegate that launching finishes, makes the application active and then
// runs passes of the main run loop until the application is stopped or terminated: each pass
// runs the calls queued on the main queue before it (Kits/Foundation/MainQueue.h; PerformLater
// queues there, first in first out), lets the back end deliver
// waiting events, lays out the key window, then waits for the earliest display link and fires
// the links that are due. A headless back end with nothing left to deliver, and no link or call
// waiting, ends the run as a termination.
//
// Lifecycle calls go to the delegate only on a change of state: active -> inactive
// (WillResignActive) -> background (DidEnterBackground) -> inactive (WillEnterForeground) ->
// active (DidBecomeActive). A termination resigns the active state first, then calls
// WillTerminate once and ends the run. Everything runs on the main thread.

#include "Runtime/Core/Containers/DynamicArray.h"

class CADisplayLink;
class DisplayLinkClock;
class UIBackend;
class UIWindow;

class UIApplicationDelegate
{
public:
    virtual ~UIApplicationDelegate() = default;
    virtual bool WillFinishLaunching() { return true; }
    virtual bool DidFinishLaunching() { return true; }
    virtual void DidBecomeActive() {}
    virtual void WillResignActive() {}
    virtual void DidEnterBackground() {}
    virtual void WillEnterForeground() {}
    virtual void DidReceiveMemoryWarning() {}
    virtual void WillTerminate() {}
};

enum UIApplicationState
{
    kUIApplicationStateActive = 0,
    kUIApplicationStateInactive = 1,
    kUIApplicationStateBackground = 2,
};

class UIApplication
{
public:
    typedef void (*Call)(void* user);

    UIApplication(UIApplicationDelegate& delegate, UIBackend& backend);
    ~UIApplication();
    UIApplication(const UIApplication&) = delete;
    UIApplication& operator=(const UIApplication&) = delete;

    // The running application; null outside UIApplicationMain (or the lifetime of one made by a
    // test).
    static UIApplication* Shared();

    UIApplicationDelegate& GetDelegate() const { return m_Delegate; }
    UIBackend& GetBackend() const { return m_Backend; }
    DisplayLinkClock& GetClock() const;
    UIApplicationState GetState() const { return m_State; }
    bool IsIgnoringInteractionEvents() const { return m_IgnoringInteraction; }
    void SetIgnoringInteractionEvents(bool ignoring) { m_IgnoringInteraction = ignoring; }
    UIWindow* GetKeyWindow() const { return m_KeyWindow; }
    void SetKeyWindow(UIWindow* window) { m_KeyWindow = window; }
    // The status bar: kept, never drawn (0 orientation until set; style 0 default, 1 light).
    int GetStatusBarOrientation() const { return m_StatusBarOrientation; }
    void SetStatusBarOrientation(int orientation) { m_StatusBarOrientation = orientation; }
    bool IsStatusBarHidden() const { return m_StatusBarHidden; }
    void SetStatusBarHidden(bool hidden) { m_StatusBarHidden = hidden; }
    int GetStatusBarStyle() const { return m_StatusBarStyle; }
    void SetStatusBarStyle(int style) { m_StatusBarStyle = style; }

    // Runs the call on a later pass of the run loop, after those queued before it (the main
    // queue's asynchronous block).
    void PerformLater(Call call, void* user);
    // Schedules the link on this run loop: its first call comes at the next pass.
    void AddDisplayLink(CADisplayLink* link);
    void RemoveDisplayLink(CADisplayLink* link);
    // The run ends after the current pass; no lifecycle call is made.
    void Stop() { m_Stopped = true; }
    bool IsStopped() const { return m_Stopped; }

    // Events, as the back end delivers them.
    void BecomeActive();
    void ResignActive();
    void EnterBackground();
    void EnterForeground();
    void ReceiveMemoryWarning();
    void Terminate();

    // Lets the back end deliver the events that are waiting, without waiting for more.
    void AcceptWaitingInput();

    // The launch and the run loop; answers 0 when the run ends.
    int Run();
    // One pass of the run loop: queued calls, events, layout, then the due display links.
    // False when the run has ended.
    bool RunOnePass();

private:
    double NextLinkTime() const;

    UIApplicationDelegate& m_Delegate;
    UIBackend& m_Backend;
    UIApplicationState m_State = kUIApplicationStateInactive;
    bool m_IgnoringInteraction = false;
    bool m_Stopped = false;
    bool m_Terminated = false;
    UIWindow* m_KeyWindow = nullptr;
    int m_StatusBarOrientation = 0;
    bool m_StatusBarHidden = false;
    int m_StatusBarStyle = 0;
    dynamic_array<CADisplayLink*> m_Links;
};

// Makes the application with the delegate and back end and runs it. 1, with the back end's
// reason printed, when the back end cannot start; else the run's answer.
int UIApplicationMain(UIApplicationDelegate& delegate, UIBackend& backend);
