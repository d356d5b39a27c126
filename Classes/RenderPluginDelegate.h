#pragma once
// Render plugins: objects the shell tells about its main display and the application's life.
// A delegate answers a set of messages (GetAnsweredMessages); only those are sent to it, as
// the platform sends a message only to an object that responds to it. When the main display is
// set up, a delegate keeps its surface and registers on the default notification centre for the
// application's lifecycle notifications it answers. An array delegate passes every message it
// gets on to its members that answer it, in order; since it registers itself, the five
// lifecycle notifications it handles (all but the end of launching) reach its members too.
//
// The members of an array stay the caller's and must outlive it; a delegate removes its
// registrations when destroyed. Main thread.

#include "Runtime/Core/Containers/DynamicArray.h"

#include <cstddef>

struct Notification;
struct RenderingSurfaceParams;
struct VirelDisplaySurfaceBase;

extern const char kUIApplicationDidFinishLaunchingNotification[];
extern const char kUIApplicationDidBecomeActiveNotification[];
extern const char kUIApplicationWillResignActiveNotification[];
extern const char kUIApplicationDidEnterBackgroundNotification[];
extern const char kUIApplicationWillEnterForegroundNotification[];
extern const char kUIApplicationWillTerminateNotification[];

class RenderPluginDelegate
{
public:
    enum Message : unsigned
    {
        kMainDisplayInited = 1 << 0,
        kBeforeMainDisplaySurfaceRecreate = 1 << 1,
        kAfterMainDisplaySurfaceRecreate = 1 << 2,
        kFrameResolved = 1 << 3,
        kDidFinishLaunching = 1 << 4,
        kDidBecomeActive = 1 << 5,
        kWillResignActive = 1 << 6,
        kDidEnterBackground = 1 << 7,
        kWillEnterForeground = 1 << 8,
        kWillTerminate = 1 << 9,
    };

    RenderPluginDelegate() = default;
    virtual ~RenderPluginDelegate();
    RenderPluginDelegate(const RenderPluginDelegate&) = delete;
    RenderPluginDelegate& operator=(const RenderPluginDelegate&) = delete;

    // The base answers the main display's set-up only.
    virtual unsigned GetAnsweredMessages() const { return kMainDisplayInited; }
    bool Answers(Message message) const { return (GetAnsweredMessages() & message) != 0; }

    // Keeps the surface, then registers for the lifecycle notifications the delegate answers.
    virtual void MainDisplayInited(VirelDisplaySurfaceBase* surface);
    virtual void OnBeforeMainDisplaySurfaceRecreate(const RenderingSurfaceParams*) {}
    virtual void OnAfterMainDisplaySurfaceRecreate() {}
    virtual void OnFrameResolved() {}
    virtual void DidFinishLaunching(const Notification&) {}
    virtual void DidBecomeActive(const Notification&) {}
    virtual void WillResignActive(const Notification&) {}
    virtual void DidEnterBackground(const Notification&) {}
    virtual void WillEnterForeground(const Notification&) {}
    virtual void WillTerminate(const Notification&) {}

    VirelDisplaySurfaceBase* GetMainDisplaySurface() const { return m_MainDisplaySurface; }

private:
    VirelDisplaySurfaceBase* m_MainDisplaySurface = nullptr;
};

// The object observes each lifecycle notification whose message it answers, from any sender.
void RegisterForLifecycleNotifications(RenderPluginDelegate* object);

class RenderPluginArrayDelegate : public RenderPluginDelegate
{
public:
    RenderPluginArrayDelegate() : m_Delegates(kMemUtility) {}

    void SetDelegateArray(RenderPluginDelegate* const* delegates, size_t count);

    unsigned GetAnsweredMessages() const override;
    // The base's set-up, then each member that answers it gets the surface.
    void MainDisplayInited(VirelDisplaySurfaceBase* surface) override;
    void OnBeforeMainDisplaySurfaceRecreate(const RenderingSurfaceParams* params) override;
    void OnAfterMainDisplaySurfaceRecreate() override;
    void OnFrameResolved() override;
    void DidBecomeActive(const Notification& notification) override;
    void WillResignActive(const Notification& notification) override;
    void DidEnterBackground(const Notification& notification) override;
    void WillEnterForeground(const Notification& notification) override;
    void WillTerminate(const Notification& notification) override;

private:
    template <typename Send> void Forward(Message message, Send send);

    dynamic_array<RenderPluginDelegate*> m_Delegates;
};
