/*
 * Flushes both streams by hand first, since a trap skips the flush that exit performs.
 */
#include "Runtime/Core/Utilities/TrapProgram.h"

#include <csignal>
#include <cstdio>

void TrapProgram()
{
    std::fflush(stdout);
    std::fflush(stderr);
    __builtin_trap();
}

int TrapProgramSignal()
{
#if defined(__x86_64__) || defined(__i386__)
    return SIGILL;
#else
    return SIGTRAP;
#endif
}
