#include "Runtime/RealtimeGI/RealtimeGILibrary.h"

#include "Kits/Enlighten/EnlightenLibrary.h"
#include "Kits/Enlighten/GeoCore.h"
#include "Runtime/Core/Allocator/MemoryLabels.h"
#include "Runtime/Core/Startup/LibraryRegistration.h"
#include "Runtime/Core/Startup/RuntimeInitializeAndCleanup.h"
#include "Runtime/Lighting/LightingLibrary.h"

namespace
{
Geo::LabelledGeoMemory* g_GIMemory = nullptr;

void InstallGIMemory(void*)
{
    static Geo::LabelledGeoMemory s_Memory(kMemGI);
    g_GIMemory = &s_Memory;
    Geo::SetMemoryAllocator(g_GIMemory);
}

void UninstallGIMemory(void*)
{
    if (&Geo::GetMemoryAllocator() == g_GIMemory)
        Geo::SetMemoryAllocator(nullptr);
}

void AddRealtimeGIRecords()
{
    RegisterRuntimeInitializeAndCleanup::Register(&InstallGIMemory, &UninstallGIMemory, 0);
}
} // namespace

void RegisterRealtimeGILibrary()
{
    static bool s_Registered = false;
    RegisterLibraryOnce(s_Registered, {&RegisterEnlightenLibrary, &RegisterLightingLibrary, &AddRealtimeGIRecords});
}
