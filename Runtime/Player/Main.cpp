// The player. For now it starts the runtime and the engine without graphics, reports what is
// up, and shuts down again; loading data, rendering and the game arrive with the later layers.

#include "Runtime/Core/Allocator/BaseAllocator.h"
#include "Runtime/Core/Allocator/MemoryManager.h"
#include "Runtime/Core/Log/LogAssert.h"
#include "Runtime/Player/PlayerStartup.h"

int main(int argc, char** argv)
{
    InitializeRuntimeOnce(argc, const_cast<const char**>(argv));
    InitializeEngine();
    PrintConsole("Virel engine up, version %s\n", GetVersionString());

    MemoryManager& memory = GetMemoryManager();
    PrintConsole("Memory manager ready (%s), allocators:\n",
                 memory.IsSingleAllocatorMode() ? "debug allocator for every label" : "allocator per label");
    for (int i = 0; BaseAllocator* allocator = memory.GetAllocatorAt(i); ++i)
        PrintConsole("  [ %s ] used: %zuB | reserved: %zuB\n", allocator->GetName(), allocator->GetAllocatedBytes(),
                     allocator->GetReservedBytes());
    PrintConsole("Start-up ran. There is no game data to load yet; shutting down.\n");

    CleanupEngine();
    ShutdownRuntime();
    PrintConsole("Runtime shut down: cleanup callbacks ran, allocators released.\n");
    return 0;
}
