#pragma once

// The input layout of fuzz_videoregion, shared with its seed tool: a header, then requests.
//   uint32 file length (taken modulo kMaxFileLength + 1), uint64 region offset, uint64 region
//   size, uint8 flags (bit 0: the tracks are known), then any number of 17-byte requests:
//   int64 requested offset, int64 requested length, uint8 (bit 0: asks for the content
//   information; bit 1: cancelled before it is served).

#include <cstddef>
#include <cstdint>

constexpr uint32_t kMaxFileLength = 256 * 1024;
constexpr size_t kVideoRegionHeaderSize = 4 + 8 + 8 + 1;
constexpr size_t kVideoRegionRequestSize = 8 + 8 + 1;
