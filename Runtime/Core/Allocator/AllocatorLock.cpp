#include "Runtime/Core/Allocator/AllocatorLock.h"

#include <sched.h>

namespace
{
const int kSpinsBeforeYield = 64;

inline void CpuRelax()
{
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__)
    asm volatile("yield");
#endif
}
} // namespace

void AllocatorLock::LockContended()
{
    for (;;)
    {
        // Wait on plain loads, so the waiters do not keep taking the cache line from the holder.
        for (int spin = 0; spin < kSpinsBeforeYield; ++spin)
        {
            if (!m_Locked.load(std::memory_order_relaxed) && !m_Locked.exchange(true, std::memory_order_acquire))
                return;
            CpuRelax();
        }
        sched_yield();
    }
}
