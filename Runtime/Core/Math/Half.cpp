/*
 * Fills the float-to-half table with one entry per float exponent, and registers that fill as a
 * start-up callback.
 */
#include "Runtime/Core/Math/Half.h"

#include "Runtime/Core/CoreLibrary.h"
#include "Runtime/Core/Startup/RuntimeInitializeAndCleanup.h"

uint32_t g_FloatToHalfTable[256];

namespace
{
inline uint32_t MakeEntry(uint32_t base, uint32_t shift)
{
    return (base & 0xFFFFu) | (shift << 16);
}

void BuildFloatToHalfTableCallback(void*)
{
    BuildFloatToHalfTable();
}

} // namespace

void BuildFloatToHalfTable()
{
    for (int e = 0; e < 256; ++e)
    {
        const int E = e - 127;
        // Too small gives zero, too large infinity. For subnormal halves the leading 1 goes into
        // the base explicitly. For 1.0, E is 0: base 0x7800, shift 12, and (0x7800 + 1) >> 1 is
        // 0x3C00.
        uint32_t entry;
        if (E <= -26)
            entry = MakeEntry(0, 24);
        else if (E <= -15)
            entry = MakeEntry(0x400u >> (-E - 15), static_cast<uint32_t>(-E - 2));
        else if (E <= 15)
            entry = MakeEntry(static_cast<uint32_t>(E + 15) << 11, 12);
        else if (E < 128)
            entry = MakeEntry(0xF800u, 24);
        else
            entry = MakeEntry(0xF800u, 12);
        g_FloatToHalfTable[e] = entry;
    }
}

void RegisterHalfTableRecords()
{
    RegisterRuntimeInitializeAndCleanup::Register(BuildFloatToHalfTableCallback, nullptr, 0);
}
