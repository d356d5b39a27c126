#pragma once
// The Metal device's frame bookkeeping: the number of the frame being recorded, raised at every
// frame start on the device's thread, and the number of the last frame the GPU completed,
// stored by command-buffer completion handlers on the kit's completion thread (release) and
// read on the device's thread (acquire). Numbers are 32-bit and wrap: compare them only with
// the functions below, which order two numbers less than 2^31 apart.
//
// MetalFrameSemaphore: the frames in flight. Wait takes a slot and blocks while none is free,
// in timed steps: a frame that has waited a step is logged once ("Metal: frame ... waits"), so a
// GPU that never completes shows in the log rather than as a silent hang. Any thread signals.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>

int32_t GetMetalCurrentFrameNumber();
// Adds one and answers the new number.
int32_t AdvanceMetalFrameNumber();
int32_t GetMetalLastCompletedFrameNumber();
void SetMetalLastCompletedFrameNumber(int32_t frame);
// Tests: both numbers at once (to reach the wrap).
void SetMetalFrameNumbers(int32_t current, int32_t lastCompleted);

// Whether frame a comes before frame b, across the wrap.
inline bool MetalFrameBefore(int32_t a, int32_t b)
{
    return int32_t(uint32_t(a) - uint32_t(b)) < 0;
}
// Whether the GPU is done with a resource last used in the frame.
inline bool IsMetalFrameCompleted(int32_t frame)
{
    return !MetalFrameBefore(GetMetalLastCompletedFrameNumber(), frame);
}

class MetalFrameSemaphore
{
public:
    explicit MetalFrameSemaphore(int ceiling) : m_Ceiling(ceiling) {}
    // Blocks until a slot is free; frame names the waiting frame in the log.
    void Wait(int32_t frame);
    void Signal();
    int GetCount() const;
    // The length of a wait step (one second unless a test shortens it).
    static void SetWaitStepMilliseconds(int milliseconds);

private:
    mutable std::mutex m_Lock;
    std::condition_variable m_Signalled;
    int m_Count = 0;
    int m_Ceiling;
};
