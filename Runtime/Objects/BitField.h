#pragma once
// BitField: 32 bits, one per layer, stored as the class "BitField" (version 2) holding
// "m_Bits". Data of version 1 kept all project layers behind bit 5, so a version-1 mask with
// bit 5 set reads with bits 16 to 31 set as well. Plain value type.

#include <cstdint>

struct BitField
{
    uint32_t m_Bits;

    BitField() = default;
    constexpr explicit BitField(uint32_t bits) : m_Bits(bits) {}

    static const char* GetTypeString() { return "BitField"; }
    template <class TransferFunction> void Transfer(TransferFunction& transfer)
    {
        transfer.SetVersion(2);
        transfer.Transfer(m_Bits, "m_Bits");
        if (transfer.IsReading() && transfer.IsOldVersion(1) && (m_Bits & (1u << 5)) != 0)
            m_Bits |= 0xFFFF0000u;
    }
};
