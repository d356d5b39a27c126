#pragma once
// The main queue: work handed to the main thread to run after the event it is handling. A block
// is a function with a context pointer; MainQueueAsync serves both the platform's asynchronous
// blocks and its zero-delay performs, which run in one first-in, first-out order. The main
// run loop calls DrainMainQueue after each event (and each frame): it runs the blocks queued
// before the drain began; blocks queued while it runs wait for the next drain, so a block that
// queues itself cannot starve the loop.
//
// Any thread may queue; only the main thread drains, and a drain inside a block does nothing.
// The context belongs to the block: the queue never frees it, and blocks still queued when the
// queue is cleaned up at shutdown are dropped without running. Queueing before start-up or
// after cleanup is refused (false, logged).

#include <cstddef>

typedef void (*MainQueueFunction)(void* context);

bool MainQueueAsync(MainQueueFunction function, void* context);
// Runs the blocks queued before the call, in order; answers how many ran.
size_t DrainMainQueue();
size_t GetMainQueuePendingCount();
