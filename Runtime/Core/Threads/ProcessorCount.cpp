/*
 * Asks sysconf for the processors online, then the standard library, and settles on 1 when neither
 * knows.
 */
#include "Runtime/Core/Threads/ProcessorCount.h"

#include <unistd.h>

#include <thread>

int GetProcessorCount()
{
    const long online = sysconf(_SC_NPROCESSORS_ONLN);
    if (online > 0)
        return static_cast<int>(online);
    const unsigned int hardware = std::thread::hardware_concurrency();
    return hardware > 0 ? static_cast<int>(hardware) : 1;
}
