/*
 * Routes the kit's allocations and error messages through two replaceable hooks held in plain
 * globals. The allocator is looked up anew on each allocation and each free, so a block must not
 * outlive the allocator that made it. No lock guards the globals.
 */
#include "Kits/Enlighten/GeoCore.h"

#include "Runtime/Core/Allocator/Allocation.h"
#include "Runtime/Core/Log/LogAssert.h"

namespace Geo
{
namespace
{
IGeoMemory* g_Memory = nullptr;
GeoErrorReportFunction g_ErrorReport = nullptr;
void* g_ErrorReportUserData = nullptr;

IGeoMemory& DefaultMemory()
{
    // Built on first use, so an allocation made during static initialisation still finds a
    // constructed allocator.
    static LabelledGeoMemory s_Default(kMemGI);
    return s_Default;
}
} // namespace

void* LabelledGeoMemory::Allocate(size_t size, size_t alignment, const char* name)
{
    return AllocateWithLabel(size, alignment, m_Label, kAllocateOptionMayFail, name, 0);
}

void LabelledGeoMemory::Free(void* block)
{
    FreeWithLabel(block, m_Label);
}

void SetMemoryAllocator(IGeoMemory* memory)
{
    g_Memory = memory;
}

IGeoMemory& GetMemoryAllocator()
{
    return g_Memory != nullptr ? *g_Memory : DefaultMemory();
}

void* GeoAlignedMalloc(size_t size, size_t alignment, const char* name)
{
    if (size == 0)
        return nullptr;
    return GetMemoryAllocator().Allocate(size, alignment, name);
}

void GeoAlignedFree(void* block)
{
    if (block != nullptr)
        GetMemoryAllocator().Free(block);
}

void SetErrorReport(GeoErrorReportFunction report, void* userData)
{
    g_ErrorReport = report;
    g_ErrorReportUserData = userData;
}

void GeoReportError(int32_t severity, const char* message)
{
    if (g_ErrorReport != nullptr)
    {
        g_ErrorReport(severity, message, g_ErrorReportUserData);
        return;
    }
    // Severity 8 becomes a warning and 16 an error; a value between them, such as 12, counts as a
    // warning.
    if (severity >= kGeoErrorSeverityError)
        ErrorString(message);
    else
        WarningString(message);
}
} // namespace Geo
