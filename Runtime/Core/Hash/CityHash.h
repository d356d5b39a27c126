#pragma once
// 64-bit CityHash (version 1.1) of a block of memory, for hash tables keyed by small values.
// Pure function of its arguments: safe on any thread, never allocates, reads the input with
// unaligned loads, cannot fail. Stable across builds and platforms.

#include <cstddef>
#include <cstdint>

uint64_t CityHash64(const void* data, size_t length);
