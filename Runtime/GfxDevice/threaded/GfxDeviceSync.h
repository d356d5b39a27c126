#pragma once
// What the main thread and the render thread share to stay in step, beside the worker link's
// semaphores (GfxDeviceClient.h): the numbering of CPU fences and the clocks of the time each
// thread spends waiting for the other, which the frame statistics take off its frame time.

#include <cstdint>

// CPU fences count up from 1 and wrap from 0xFFFFFFFF to 1: 0 is never a fence. Both sides
// number them the same way, the client as it inserts them and the render thread as it passes
// them.
inline uint32_t NextCPUFence(uint32_t fence)
{
    return fence == 0xFFFFFFFFu ? 1u : fence + 1;
}
// Whether fence comes after other, by their signed 32-bit difference, so across the wrap.
inline bool IsCPUFenceAfter(uint32_t fence, uint32_t other)
{
    return static_cast<int32_t>(fence - other) > 0;
}

// Time one thread spent asleep waiting for the other, in platform ticks (GetPlatformTicks).
// Written and read by its own thread only.
class GfxThreadWaitClock
{
public:
    // true just before the thread sleeps, false once it is awake again.
    void Note(bool sleeping);
    void Reset() { m_Accumulated = 0; }
    uint64_t GetTicks() const { return m_Accumulated; }
    double GetSeconds() const;

private:
    uint64_t m_Accumulated = 0;
    uint64_t m_WaitStart = 0;
    bool m_Waiting = false;
};

// The main thread's wait on a full live stream, reset by BeginFrameStats.
GfxThreadWaitClock& GetMainThreadWaitClock();
// The live stream's writer sleep notification.
void AccumulateMainThreadWaitTime(bool sleeping);
