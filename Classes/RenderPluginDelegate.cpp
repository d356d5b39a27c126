/*
 * Carries application lifecycle notifications and main display events to render plugins. Setting
 * up the display stores the surface and registers the object for those rows of a table whose
 * messages it answers. A posted notification comes back through a Deliver function, which turns
 * the untyped observer into a delegate and calls its virtual handler. An array delegate's handlers
 * pass the call to Forward, which walks the members and filters each by its own mask.
 */
#include "Classes/RenderPluginDelegate.h"

#include "Kits/Foundation/NotificationCenter.h"

const char kUIApplicationDidFinishLaunchingNotification[] = "UIApplicationDidFinishLaunchingNotification";
const char kUIApplicationDidBecomeActiveNotification[] = "UIApplicationDidBecomeActiveNotification";
const char kUIApplicationWillResignActiveNotification[] = "UIApplicationWillResignActiveNotification";
const char kUIApplicationDidEnterBackgroundNotification[] = "UIApplicationDidEnterBackgroundNotification";
const char kUIApplicationWillEnterForegroundNotification[] = "UIApplicationWillEnterForegroundNotification";
const char kUIApplicationWillTerminateNotification[] = "UIApplicationWillTerminateNotification";

namespace
{
typedef void (RenderPluginDelegate::*LifecycleHandler)(const Notification&);

struct Lifecycle
{
    RenderPluginDelegate::Message message;
    const char* name;
    NotificationFunction function;
};

// Adapts a member function to the center's plain callback, with one instantiation per handler. The
// cast is valid because the observer was registered as a RenderPluginDelegate pointer, and the
// call through the member pointer is virtual, so overrides run.
template <LifecycleHandler Handler> void Deliver(const Notification& notification, void* observer)
{
    (static_cast<RenderPluginDelegate*>(observer)->*Handler)(notification);
}

// Keep each row in step: the message decides whether to register, the name what to observe, the
// function what runs.
const Lifecycle kLifecycle[] = {
    {RenderPluginDelegate::kDidFinishLaunching, kUIApplicationDidFinishLaunchingNotification,
     &Deliver<&RenderPluginDelegate::DidFinishLaunching>},
    {RenderPluginDelegate::kDidBecomeActive, kUIApplicationDidBecomeActiveNotification,
     &Deliver<&RenderPluginDelegate::DidBecomeActive>},
    {RenderPluginDelegate::kWillResignActive, kUIApplicationWillResignActiveNotification,
     &Deliver<&RenderPluginDelegate::WillResignActive>},
    {RenderPluginDelegate::kDidEnterBackground, kUIApplicationDidEnterBackgroundNotification,
     &Deliver<&RenderPluginDelegate::DidEnterBackground>},
    {RenderPluginDelegate::kWillEnterForeground, kUIApplicationWillEnterForegroundNotification,
     &Deliver<&RenderPluginDelegate::WillEnterForeground>},
    {RenderPluginDelegate::kWillTerminate, kUIApplicationWillTerminateNotification,
     &Deliver<&RenderPluginDelegate::WillTerminate>},
};
} // namespace

void RegisterForLifecycleNotifications(RenderPluginDelegate* object)
{
    NotificationCenter* center = GetDefaultNotificationCenter();
    if (object == nullptr || center == nullptr)
        return;
    for (const Lifecycle& lifecycle : kLifecycle)
    {
        // The mask is read only at registration, so a message answered later gains no observer by
        // itself.
        if (object->Answers(lifecycle.message))
            center->AddObserver(object, lifecycle.function, lifecycle.name, nullptr);
    }
}

RenderPluginDelegate::~RenderPluginDelegate()
{
    if (NotificationCenter* center = GetDefaultNotificationCenter())
        center->RemoveObserver(this);
}

void RenderPluginDelegate::MainDisplayInited(VirelDisplaySurfaceBase* surface)
{
    // Set before registering, so a lifecycle handler can already read the surface.
    m_MainDisplaySurface = surface;
    RegisterForLifecycleNotifications(this);
}

void RenderPluginArrayDelegate::SetDelegateArray(RenderPluginDelegate* const* delegates, size_t count)
{
    // Copies the pointers, not the delegates, and sends nothing: members set after
    // MainDisplayInited do not get that call from here.
    m_Delegates.assign(delegates, delegates + count);
}

unsigned RenderPluginArrayDelegate::GetAnsweredMessages() const
{
    // Every bit but kDidFinishLaunching (16): the mask is 1023 - 16 = 1007, and 1007 & 16 is 0, so
    // registration skips that table row and adds the other five.
    return kMainDisplayInited | kBeforeMainDisplaySurfaceRecreate | kAfterMainDisplaySurfaceRecreate | kFrameResolved |
           kDidBecomeActive | kWillResignActive | kDidEnterBackground | kWillEnterForeground | kWillTerminate;
}

template <typename Send> void RenderPluginArrayDelegate::Forward(Message message, Send send)
{
    for (RenderPluginDelegate* delegate : m_Delegates)
    {
        // Null entries are allowed and skipped.
        if (delegate != nullptr && delegate->Answers(message))
            send(*delegate);
    }
}

void RenderPluginArrayDelegate::MainDisplayInited(VirelDisplaySurfaceBase* surface)
{
    // The qualified name calls the base version directly; an unqualified call would recurse into
    // this override.
    RenderPluginDelegate::MainDisplayInited(surface);
    Forward(kMainDisplayInited, [surface](RenderPluginDelegate& delegate) { delegate.MainDisplayInited(surface); });
}

void RenderPluginArrayDelegate::OnBeforeMainDisplaySurfaceRecreate(const RenderingSurfaceParams* params)
{
    Forward(kBeforeMainDisplaySurfaceRecreate,
            [params](RenderPluginDelegate& delegate) { delegate.OnBeforeMainDisplaySurfaceRecreate(params); });
}

void RenderPluginArrayDelegate::OnAfterMainDisplaySurfaceRecreate()
{
    Forward(kAfterMainDisplaySurfaceRecreate,
            [](RenderPluginDelegate& delegate) { delegate.OnAfterMainDisplaySurfaceRecreate(); });
}

void RenderPluginArrayDelegate::OnFrameResolved()
{
    Forward(kFrameResolved, [](RenderPluginDelegate& delegate) { delegate.OnFrameResolved(); });
}

void RenderPluginArrayDelegate::DidBecomeActive(const Notification& notification)
{
    // Capturing by reference is enough, as Forward runs the lambda before it returns.
    Forward(kDidBecomeActive,
            [&notification](RenderPluginDelegate& delegate) { delegate.DidBecomeActive(notification); });
}

void RenderPluginArrayDelegate::WillResignActive(const Notification& notification)
{
    Forward(kWillResignActive,
            [&notification](RenderPluginDelegate& delegate) { delegate.WillResignActive(notification); });
}

void RenderPluginArrayDelegate::DidEnterBackground(const Notification& notification)
{
    Forward(kDidEnterBackground,
            [&notification](RenderPluginDelegate& delegate) { delegate.DidEnterBackground(notification); });
}

void RenderPluginArrayDelegate::WillEnterForeground(const Notification& notification)
{
    Forward(kWillEnterForeground,
            [&notification](RenderPluginDelegate& delegate) { delegate.WillEnterForeground(notification); });
}

void RenderPluginArrayDelegate::WillTerminate(const Notification& notification)
{
    // A member with mask 513 (1 + 512) is called here, as 513 & 512 is 512; one with the base mask
    // of 1 is skipped.
    Forward(kWillTerminate, [&notification](RenderPluginDelegate& delegate) { delegate.WillTerminate(notification); });
}
