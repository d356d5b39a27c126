#pragma once
// A small recorder for the command-buffer tests and the fuzz target: it appends records to a
// buffer's stream exactly as execution reads them (a uint32 code at a 4-byte boundary, its payload
// at the next 4- or, for codes that carry pointers, 8-byte boundary), from payload bytes the test
// lays out field by field.

#include "Runtime/Renderers/RenderingCommandBuffer.h"

#include <cstdint>
#include <cstring>
#include <vector>

class CommandPayload
{
public:
    explicit CommandPayload(size_t size) : m_Bytes(size, 0) {}
    template <typename T> CommandPayload& Put(size_t offset, T value)
    {
        std::memcpy(m_Bytes.data() + offset, &value, sizeof(T));
        return *this;
    }
    CommandPayload& PutBytes(size_t offset, const void* data, size_t size)
    {
        std::memcpy(m_Bytes.data() + offset, data, size);
        return *this;
    }
    const std::vector<uint8_t>& Bytes() const { return m_Bytes; }

private:
    std::vector<uint8_t> m_Bytes;
};

inline void AppendCommand(RenderingCommandBuffer& buffer, uint32_t code, const std::vector<uint8_t>& payload)
{
    dynamic_array<uint8_t>& stream = buffer.stream;
    size_t offset = (stream.size() + 3) & ~size_t(3);
    stream.resize_initialized(offset, 0);
    const size_t payloadOffset = RenderCommandPayloadOffset(code, offset);
    stream.resize_initialized(payloadOffset + payload.size(), 0);
    std::memcpy(stream.data() + offset, &code, 4);
    if (!payload.empty())
        std::memcpy(stream.data() + payloadOffset, payload.data(), payload.size());
}

inline void AppendCommand(RenderingCommandBuffer& buffer, uint32_t code, const CommandPayload& payload)
{
    AppendCommand(buffer, code, payload.Bytes());
}

// A payload of the code's fixed size.
inline CommandPayload Payload(uint32_t code)
{
    return CommandPayload(kRenderCommandPayloadSizes[code]);
}
