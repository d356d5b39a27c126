#pragma once
// The clocks that the object model's timed work (delayed calls) reads, installed by the
// player's time manager. The time manager keeps two clocks: the fixed-step time, advanced by
// every fixed step, and the frame time, advanced once per frame. The current time is the clock
// of the active set: the fixed-step time while a fixed step runs, the frame time otherwise.
//
// Ownership and threads: the installer owns the source and must keep it alive until it installs
// null again; install and read on the main thread only. With no source installed every clock
// reads 0 and the frame count reads 0, so timed work still runs in order, only without a clock.

#include <cstdint>

class ITimeSource
{
public:
    virtual ~ITimeSource() = default;

    virtual double GetFixedTime() const = 0;
    virtual double GetFrameTime() const = 0;
    virtual double GetCurrentTime() const = 0;
    virtual int32_t GetFrameCount() const = 0;
};

void SetTimeSource(ITimeSource* source);
// Null when none is installed.
ITimeSource* GetTimeSource();
