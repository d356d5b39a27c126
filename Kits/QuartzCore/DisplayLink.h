#pragma once
// CADisplayLink: calls its target once every frame interval refreshes of a 60 Hz screen while
// it is scheduled, not paused and not invalidated. The run loop that schedules it asks for the
// time of the next call (NextFireTime) and calls Fire with the clock's time; Fire calls the
// target when that time has come and sets the next time one interval later (intervals missed
// while a frame was slow are skipped, never queued). The target may pause, resume, change the
// interval of, or invalidate the link from inside its call. Main thread only; nothing fails.

class CADisplayLink
{
public:
    typedef void (*Target)(void* user);
    static constexpr double kRefreshRate = 60.0;

    CADisplayLink(Target target, void* user);

    Target GetTarget() const { return m_Target; }
    void* GetUser() const { return m_User; }

    // Values below 1 are taken as 1.
    void SetFrameInterval(int interval);
    int GetFrameInterval() const { return m_FrameInterval; }
    void SetPaused(bool paused) { m_Paused = paused; }
    bool IsPaused() const { return m_Paused; }
    // For good: a later Fire does nothing.
    void Invalidate() { m_Valid = false; }
    bool IsValid() const { return m_Valid; }

    // Starts the refresh count at the clock's time: the first call comes at once.
    void ScheduleAt(double now);
    // Negative when the link is invalid or not scheduled; a paused link still answers its time.
    double NextFireTime() const;
    // True when the target was called.
    bool Fire(double now);
    // Calls made so far.
    unsigned GetFireCount() const { return m_FireCount; }

private:
    Target m_Target;
    void* m_User;
    int m_FrameInterval = 1;
    bool m_Paused = false;
    bool m_Valid = true;
    bool m_Scheduled = false;
    double m_Next = 0.0;
    unsigned m_FireCount = 0;
};
