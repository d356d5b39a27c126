#pragma once
// The standard reflected CRC-32 (polynomial 0xEDB88320). Pure functions, callable from any
// thread. Incremental use: crc = CRC32Init(); crc = CRC32Update(crc, data, n)...; CRC32Final(crc).

#include <cstddef>
#include <cstdint>

uint32_t CRC32Init();
uint32_t CRC32Update(uint32_t crc, const void* data, size_t length);
uint32_t CRC32Final(uint32_t crc);

// The checksum of one buffer in one call.
uint32_t ComputeCRC32(const void* data, size_t length);
