/*
 * Keeps the two frame counters as atomics, so that one thread can store a number and another read
 * it without a lock, and the semaphore that limits the frames in flight. The semaphore starts with
 * no free slot: its owner has to call Signal once for each slot before Wait can pass.
 */
#include "Runtime/GfxDevice/metal/MetalFrames.h"

#include "Runtime/Core/Log/LogAssert.h"

#include <chrono>

namespace
{
std::atomic<int32_t> s_CurrentFrame{0};
std::atomic<int32_t> s_LastCompletedFrame{0};
std::atomic<int> s_WaitStepMilliseconds{1000};
} // namespace

int32_t GetMetalCurrentFrameNumber()
{
    return s_CurrentFrame.load(std::memory_order_acquire);
}

int32_t AdvanceMetalFrameNumber()
{
    // Atomic arithmetic on signed values wraps; the sum is taken unsigned for the same reason.
    const int32_t previous = s_CurrentFrame.fetch_add(1, std::memory_order_acq_rel);
    // fetch_add answers the old number, so the one is added again here. After 2147483647 comes
    // -2147483648, without signed overflow.
    return int32_t(uint32_t(previous) + 1u);
}

int32_t GetMetalLastCompletedFrameNumber()
{
    return s_LastCompletedFrame.load(std::memory_order_acquire);
}

void SetMetalLastCompletedFrameNumber(int32_t frame)
{
    s_LastCompletedFrame.store(frame, std::memory_order_release);
}

void SetMetalFrameNumbers(int32_t current, int32_t lastCompleted)
{
    s_CurrentFrame.store(current, std::memory_order_release);
    s_LastCompletedFrame.store(lastCompleted, std::memory_order_release);
}

void MetalFrameSemaphore::Wait(int32_t frame)
{
    std::unique_lock<std::mutex> lock(m_Lock);
    bool logged = false;
    while (m_Count <= 0)
    {
        const auto step = std::chrono::milliseconds(s_WaitStepMilliseconds.load(std::memory_order_relaxed));
        // The predicate is checked under the lock, so a spurious wake-up takes no slot.
        if (m_Signalled.wait_for(lock, step, [this] { return m_Count > 0; }))
            break;
        if (!logged)
        {
            WarningStringMsg("Metal: frame %d waits for the GPU to complete an earlier frame", int(frame));
            logged = true;
        }
    }
    --m_Count;
}

void MetalFrameSemaphore::Signal()
{
    std::lock_guard<std::mutex> lock(m_Lock);
    // Signals beyond the ceiling are dropped: with a ceiling of 3, a fourth signal in a row leaves
    // the count at 3.
    if (m_Count < m_Ceiling)
        ++m_Count;
    m_Signalled.notify_one();
}

int MetalFrameSemaphore::GetCount() const
{
    std::lock_guard<std::mutex> lock(m_Lock);
    return m_Count;
}

void MetalFrameSemaphore::SetWaitStepMilliseconds(int milliseconds)
{
    // A step of zero would turn the loop in Wait into a busy spin.
    s_WaitStepMilliseconds.store(milliseconds > 0 ? milliseconds : 1, std::memory_order_relaxed);
}
