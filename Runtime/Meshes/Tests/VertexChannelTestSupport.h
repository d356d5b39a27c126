#pragma once
// Test support: float components written into and read from a vertex data's channels, at a
// vertex, through the channel's stride. A missing channel is a test failure.
#include "Runtime/Meshes/VertexData.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

inline void WriteFloats(VertexData& data, int channel, uint32_t vertex, std::vector<float> values)
{
    uint32_t stride = 0;
    uint8_t* at = data.GetChannelPointer(channel, vertex, stride);
    ASSERT_NE(nullptr, at) << "channel " << channel;
    std::memcpy(at, values.data(), values.size() * sizeof(float));
}

// count floats; not-a-number for each when the channel is missing.
inline std::vector<float> ReadFloats(const VertexData& data, int channel, uint32_t vertex, size_t count)
{
    uint32_t stride = 0;
    const uint8_t* at = data.GetChannelPointer(channel, vertex, stride);
    std::vector<float> values(count, std::nanf(""));
    if (at == nullptr)
        ADD_FAILURE() << "channel " << channel << " is missing";
    else
        std::memcpy(values.data(), at, count * sizeof(float));
    return values;
}
