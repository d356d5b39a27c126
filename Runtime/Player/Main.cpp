// The player. For now it starts the engine's core runtime, reports what is up, and shuts
// it down again; loading data, rendering and the game arrive with the later layers.

#include "Runtime/Core/Allocator/BaseAllocator.h"
#include "Runtime/Core/Allocator/MemoryManager.h"
#include "Runtime/Core/Log/LogAssert.h"
#include "Runtime/Core/Startup/CoreRuntime.h"
#include "Runtime/Player/PlayerLibrary.h"

int main(int argc, char** argv)
{
    RegisterPlayerLibrary();
    InitializeCoreRuntime(argc, const_cast<const char**>(argv));
    PrintConsole("Virel core runtime up, engine version %s\n", GetVersionString());

    MemoryManager& memory = GetMemoryManager();
    PrintConsole("Memory manager ready (%s), allocators:\n",
                 memory.IsSingleAllocatorMode() ? "debug allocator for every label" : "allocator per label");
    for (int i = 0; BaseAllocator* allocator = memory.GetAllocatorAt(i); ++i)
        PrintConsole("  [ %s ] used: %zuB | reserved: %zuB\n", allocator->GetName(), allocator->GetAllocatedBytes(),
                     allocator->GetReservedBytes());
    PrintConsole("Start-up callbacks ran. There is no game data to load yet; shutting down.\n");

    ShutdownCoreRuntime();
    PrintConsole("Core runtime shut down: cleanup callbacks ran, allocators released.\n");
    return 0;
}
