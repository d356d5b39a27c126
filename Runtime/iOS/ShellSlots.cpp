/*
 * Holds the one static record of shell functions that engine code reads.
 */
#include "Runtime/iOS/ShellSlots.h"

#include "Runtime/Core/Utilities/TrapProgram.h"

namespace
{
// Zero until main installs the shell's record.
ShellSlots s_Slots;
} // namespace

void InstallShellSlots(const ShellSlots* slots)
{
    s_Slots = slots != nullptr ? *slots : ShellSlots{};
}

const ShellSlots& GetShellSlots()
{
    // The reference stays valid across installs and shows the newest record.
    return s_Slots;
}

void TrapProgramFromEngine()
{
    if (s_Slots.trapProgram != nullptr)
        s_Slots.trapProgram();
    TrapProgram();
}
