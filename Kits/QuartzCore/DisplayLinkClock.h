#pragma once
// The time base of a run loop and its display links, in seconds. Now never goes back; WaitUntil
// returns at the given time or later (at once when it has passed). The monotonic clock waits by
// sleeping; the stepped clock jumps to the time asked for, so a headless run or a test runs its
// frames without waiting and at exactly spaced times. One thread uses a clock.

class DisplayLinkClock
{
public:
    virtual ~DisplayLinkClock() = default;
    virtual double Now() = 0;
    virtual void WaitUntil(double time) = 0;
};

// CLOCK_MONOTONIC, from 0 at construction.
class MonotonicDisplayLinkClock : public DisplayLinkClock
{
public:
    MonotonicDisplayLinkClock();
    double Now() override;
    void WaitUntil(double time) override;

private:
    double m_Start;
};

class SteppedDisplayLinkClock : public DisplayLinkClock
{
public:
    double Now() override { return m_Now; }
    void WaitUntil(double time) override;
    void Advance(double seconds);

private:
    double m_Now = 0.0;
};
