#pragma once
// The read buffers of the video resource loader: 128 KiB blocks (kMemVideo, 16-byte aligned)
// shared by every loader and thread. Take hands out the buffer returned last (a busy stream
// keeps reusing warm buffers) or a new one; Return keeps a buffer for reuse and starts the
// aging timer, which runs once at once and then every second on the low-priority queue. Each
// tick, with s buffers pooled, keeps those younger than 10 - s ticks (1 when that is 0) and
// frees the rest, so the pool shrinks on its own once streaming stops; the timer stops when the
// pool is empty. Any thread; the pool's lock is held for the whole of each operation.

#include <cstddef>
#include <cstdint>

namespace VideoBufferPool
{
constexpr size_t kBufferSize = 0x20000;

void* Take();
void Return(void* buffer);
// One aging step, as the timer runs it.
void Tick();

size_t GetPooledCount();
// The ages of the pooled buffers, oldest entry first (tests).
size_t GetAges(int32_t* ages, size_t capacity);
bool IsTimerRunning();
// Tests that step the ages themselves turn the timer off (then Return starts none).
void SetTimerEnabled(bool enabled);
} // namespace VideoBufferPool

void RegisterVideoBufferPoolRecords();
