#pragma once
// StreamedResource: a byte range of a companion resource file, for payloads (audio data) kept
// outside the serialized object. A plain value with its own stored form; the owning class
// transfers it as one field ("m_Resource"). It holds no object references. Whoever opens the
// source path resolves it as the persistent manager resolves stored paths: inside the data
// folder or a mounted archive, never anywhere the stored text points.

#include "Runtime/Core/Containers/String.h"

#include <cstdint>
#include <string>

struct StreamedResource
{
    // Shown in the stored type tree as hidden fields.
    static constexpr uint32_t kHiddenField = 1;

    core::string m_Source;
    uint64_t m_Offset = 0;
    uint64_t m_Size = 0;

    static const char* GetTypeString() { return "StreamedResource"; }

    template <typename TransferFunction> void Transfer(TransferFunction& transfer)
    {
        // The string aligns after its characters; the two 64-bit values follow unaligned.
        transfer.Transfer(m_Source, "m_Source", kHiddenField);
        transfer.Transfer(m_Offset, "m_Offset", kHiddenField);
        transfer.Transfer(m_Size, "m_Size", kHiddenField);
    }

    bool operator==(const StreamedResource& other) const
    {
        return m_Offset == other.m_Offset && m_Size == other.m_Size && m_Source.size() == other.m_Source.size() &&
               (m_Source.empty() ||
                std::char_traits<char>::compare(m_Source.data(), other.m_Source.data(), m_Source.size()) == 0);
    }
    bool operator!=(const StreamedResource& other) const { return !(*this == other); }
};
