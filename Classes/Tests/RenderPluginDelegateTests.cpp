/*
 * Checks how an array delegate filters the messages it hands to its member plugins, and how
 * lifecycle notifications reach delegates while they live. Two recording plugins with different
 * message masks write to one shared log, so a single comparison covers who was called and in what
 * order. Direct calls on the array come first, then posts to the default notification center, then
 * one more post after the array is destroyed.
 */
#include "Classes/RenderPluginDelegate.h"

#include "Kits/Foundation/NotificationCenter.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
// A plugin that answers the messages it is given and records what reaches it.
class RecordingPlugin : public RenderPluginDelegate
{
public:
    RecordingPlugin(const char* name, unsigned answered, std::vector<std::string>& log)
        : m_Name(name), m_Answered(answered), m_Log(log)
    {
    }

    unsigned GetAnsweredMessages() const override { return m_Answered; }
    void MainDisplayInited(VirelDisplaySurfaceBase* surface) override
    {
        // The base call keeps the surface that the test reads back through GetMainDisplaySurface;
        // without it b's check would fail.
        RenderPluginDelegate::MainDisplayInited(surface);
        Record("inited");
    }
    void OnBeforeMainDisplaySurfaceRecreate(const RenderingSurfaceParams*) override { Record("before"); }
    void OnAfterMainDisplaySurfaceRecreate() override { Record("after"); }
    void OnFrameResolved() override { Record("resolved"); }
    void DidFinishLaunching(const Notification&) override { Record("launched"); }
    void DidBecomeActive(const Notification&) override { Record("active"); }
    void WillResignActive(const Notification&) override { Record("resign"); }
    void WillTerminate(const Notification&) override { Record("terminate"); }

private:
    void Record(const char* what) { m_Log.push_back(m_Name + ":" + what); }

    std::string m_Name;
    unsigned m_Answered;
    // Held by reference and shared between plugins, so the vector must outlive them; the test
    // declares it first for that reason.
    std::vector<std::string>& m_Log;
};

TEST(RenderPluginDelegates, TheArrayPassesOnOnlyWhatEachMemberAnswers)
{
    NotificationCenter* center = GetDefaultNotificationCenter();
    ASSERT_NE(center, nullptr);
    std::vector<std::string> log;
    RecordingPlugin resolvedOnly("a", RenderPluginDelegate::kFrameResolved, log);
    RecordingPlugin lifecycle("b",
                              RenderPluginDelegate::kMainDisplayInited | RenderPluginDelegate::kDidBecomeActive |
                                  RenderPluginDelegate::kDidFinishLaunching,
                              log);
    {
        // The inner scope ends the array's life while both plugins and the center live on.
        RenderPluginArrayDelegate array;
        RenderPluginDelegate* members[] = {&resolvedOnly, &lifecycle};
        array.SetDelegateArray(members, 2);

        // No surface exists at this address; only the pointer value is compared, so nothing on
        // this path may dereference it.
        VirelDisplaySurfaceBase* surface = reinterpret_cast<VirelDisplaySurfaceBase*>(0x1000);
        array.MainDisplayInited(surface);
        EXPECT_EQ(array.GetMainDisplaySurface(), surface);
        EXPECT_EQ(lifecycle.GetMainDisplaySurface(), surface);
        // The mask of a lacks kMainDisplayInited, so its handler is not called and its surface
        // stays null.
        EXPECT_EQ(resolvedOnly.GetMainDisplaySurface(), nullptr);
        array.OnBeforeMainDisplaySurfaceRecreate(nullptr);
        array.OnFrameResolved();
        // Three calls leave two entries: neither mask has the recreate message, so "before" is
        // missing.
        EXPECT_EQ(log, (std::vector<std::string>{"b:inited", "a:resolved"}));

        // b registered itself for launching and becoming active, the array for the five it
        // handles: becoming active reaches b twice (itself and through the array), launching once.
        log.clear();
        center->Post(kUIApplicationDidBecomeActiveNotification);
        center->Post(kUIApplicationDidFinishLaunchingNotification);
        center->Post(kUIApplicationWillTerminateNotification);
        // The terminate post adds no entry, as neither member answers it.
        EXPECT_EQ(log, (std::vector<std::string>{"b:active", "b:active", "b:launched"}));
    }
    // A destroyed delegate hears nothing more.
    log.clear();
    center->Post(kUIApplicationDidBecomeActiveNotification);
    // One entry instead of the earlier two: b's own registration remains and the array's route is
    // gone.
    EXPECT_EQ(log, std::vector<std::string>{"b:active"});
}
} // namespace
