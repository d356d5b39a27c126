#pragma once
// 128-bit SpookyHash (version 2) of a block of memory. Pure function of its arguments: safe on
// any thread, never allocates, reads the input with unaligned loads, cannot fail. The result is
// part of stored content hashes, so its value must never change between builds or platforms.

#include <cstddef>
#include <cstdint>

// seed1 and seed2 go in as the seeds and come out as the two result words. Content hashes start
// from seeds 0 and 0.
void SpookyHash128(const void* data, size_t length, uint64_t* seed1, uint64_t* seed2);
