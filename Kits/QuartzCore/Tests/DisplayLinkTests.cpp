/*
 * Checks when a display link fires, using a clock the tests step themselves so that tick times can
 * be compared closely. Record is the link's target: it logs the clock on each call and can pause
 * the link or change its interval from inside the callback. RunLink stands in for the run loop,
 * moving the clock to the link's next time before firing it. The last test runs the monotonic
 * clock instead, with a short real wait.
 */
#include "Kits/QuartzCore/DisplayLink.h"
#include "Kits/QuartzCore/DisplayLinkClock.h"

#include <gtest/gtest.h>

#include <vector>

namespace
{
struct Ticks
{
    std::vector<double> times;
    SteppedDisplayLinkClock* clock = nullptr;
    CADisplayLink* link = nullptr;
    // Call numbers, counted from 1, at which Record acts. The default of -1 matches no call.
    int pauseAt = -1;
    int intervalAt = -1;
    int newInterval = 1;
};

void Record(void* user)
{
    Ticks& ticks = *static_cast<Ticks*>(user);
    ticks.times.push_back(ticks.clock->Now());
    // The push above comes first, so the count includes the current call and a value of 1 acts
    // during the very first one.
    if (int(ticks.times.size()) == ticks.pauseAt)
        ticks.link->SetPaused(true);
    if (int(ticks.times.size()) == ticks.intervalAt)
        ticks.link->SetFrameInterval(ticks.newInterval);
}

// Runs the clock to the link's next time and fires it, as a run loop does, count times.
void RunLink(SteppedDisplayLinkClock& clock, CADisplayLink& link, int count)
{
    // A negative next time means nothing is due, so the loop can end before count rounds.
    for (int i = 0; i < count && link.NextFireTime() >= 0.0; ++i)
    {
        clock.WaitUntil(link.NextFireTime());
        link.Fire(clock.Now());
    }
}

TEST(DisplayLink, FiresEveryIntervalOfTheRefresh)
{
    const struct
    {
        // Intervals of 0 and -3 are expected to act like 1.
        int interval;
        double period;
    } cases[] = {{1, 1.0 / 60.0}, {2, 2.0 / 60.0}, {4, 4.0 / 60.0}, {0, 1.0 / 60.0}, {-3, 1.0 / 60.0}};
    for (const auto& c : cases)
    {
        SteppedDisplayLinkClock clock;
        Ticks ticks;
        ticks.clock = &clock;
        CADisplayLink link(&Record, &ticks);
        link.SetFrameInterval(c.interval);
        link.ScheduleAt(clock.Now());
        RunLink(clock, link, 4);
        ASSERT_EQ(4u, ticks.times.size()) << c.interval;
        for (size_t i = 0; i < ticks.times.size(); ++i)
            EXPECT_NEAR(c.period * double(i), ticks.times[i], 1e-9) << c.interval << " tick " << i;
    }
}

TEST(DisplayLink, DoesNotFireBeforeItsTimeNorUnscheduledPausedOrInvalid)
{
    SteppedDisplayLinkClock clock;
    Ticks ticks;
    ticks.clock = &clock;
    CADisplayLink link(&Record, &ticks);
    EXPECT_LT(link.NextFireTime(), 0.0);
    EXPECT_FALSE(link.Fire(0.0)) << "not scheduled";
    link.ScheduleAt(0.0);
    EXPECT_TRUE(link.Fire(0.0));
    EXPECT_FALSE(link.Fire(0.5 / 60.0)) << "before the next refresh";
    link.SetPaused(true);
    EXPECT_FALSE(link.Fire(1.0));
    link.SetPaused(false);
    // The same time was refused while paused, so this shows that the refused call did not use up
    // the refresh.
    EXPECT_TRUE(link.Fire(1.0));
    link.Invalidate();
    EXPECT_FALSE(link.Fire(2.0));
    EXPECT_LT(link.NextFireTime(), 0.0);
    EXPECT_EQ(2u, ticks.times.size());
    EXPECT_EQ(2u, link.GetFireCount());
}

TEST(DisplayLink, ASlowFrameSkipsTheRefreshesItMissed)
{
    SteppedDisplayLinkClock clock;
    Ticks ticks;
    ticks.clock = &clock;
    CADisplayLink link(&Record, &ticks);
    link.ScheduleAt(0.0);
    link.Fire(0.0);
    // The frame took a quarter second: one call, and the next one a refresh later.
    clock.Advance(0.25);
    EXPECT_TRUE(link.Fire(clock.Now()));
    EXPECT_FALSE(link.Fire(clock.Now()));
    EXPECT_NEAR(0.25 + 1.0 / 60.0, link.NextFireTime(), 1e-9);
}

TEST(DisplayLink, AnIntervalChangedByTheTargetTakesEffectForTheNextCall)
{
    SteppedDisplayLinkClock clock;
    Ticks ticks;
    ticks.clock = &clock;
    ticks.intervalAt = 1;
    ticks.newInterval = 3;
    CADisplayLink link(&Record, &ticks);
    ticks.link = &link;
    link.ScheduleAt(0.0);
    RunLink(clock, link, 3);
    ASSERT_EQ(3u, ticks.times.size());
    // The first call, at 0, sets the interval to 3, so the second is already due at 3/60.
    EXPECT_NEAR(3.0 / 60.0, ticks.times[1], 1e-9);
    EXPECT_NEAR(6.0 / 60.0, ticks.times[2], 1e-9);
}

TEST(DisplayLinkClock, TheMonotonicClockWaitsAndNeverGoesBack)
{
    MonotonicDisplayLinkClock clock;
    const double start = clock.Now();
    clock.WaitUntil(start + 0.002);
    const double later = clock.Now();
    EXPECT_GE(later, start + 0.002);
    clock.WaitUntil(start);
    EXPECT_GE(clock.Now(), later);
}
} // namespace
