#include "Runtime/RealtimeGI/RealtimeGILibrary.h"

#include "Kits/Enlighten/EnlightenLibrary.h"
#include "Kits/Enlighten/GeoCore.h"
#include "Runtime/Core/Allocator/MemoryLabels.h"
#include "Runtime/Core/Startup/LibraryRegistration.h"
#include "Runtime/Core/Startup/RuntimeInitializeAndCleanup.h"
#include "Runtime/Lighting/LightingLibrary.h"
#include "Runtime/RealtimeGI/EnlightenRuntimeManager.h"

namespace
{
// The runtime is shut down by the player's shutdown list; a process that never runs it (a test)
// ends it here.
void CleanupRealtimeGI(void*)
{
    ShutdownRealtimeGI();
}

void AddRealtimeGIRecords()
{
    RegisterRuntimeInitializeAndCleanup::Register(&InitializeRealtimeGI, &CleanupRealtimeGI, 0);
}
} // namespace

void RegisterRealtimeGILibrary()
{
    static bool s_Registered = false;
    RegisterLibraryOnce(s_Registered, {&RegisterEnlightenLibrary, &RegisterLightingLibrary, &AddRealtimeGIRecords});
}
