#pragma once
// The base of the realtime-GI kit: where its memory comes from and where its errors go.
//
// Memory: every block the kit allocates comes from the installed IGeoMemory; with none installed
// the kit allocates through the engine's allocator under label GI. The runtime installs its own at
// start-up and removes it at shutdown; install only while no kit block is alive, since a block is
// freed by the allocator that is installed at the time. Allocation failure is a null result.
//
// Errors: the kit reports through the installed error report (severity and text); with none it
// logs the text as an error. Any thread may allocate or report; installing is main-thread only.

#include <cstddef>
#include <cstdint>

namespace Geo
{
class IGeoMemory
{
public:
    virtual ~IGeoMemory() {}
    // A block of at least size bytes aligned to alignment (a power of two); name says what for.
    virtual void* Allocate(size_t size, size_t alignment, const char* name) = 0;
    virtual void Free(void* block) = 0;
};

// The engine's allocator under one memory label.
class LabelledGeoMemory : public IGeoMemory
{
public:
    explicit LabelledGeoMemory(int32_t label) : m_Label(label) {}
    void* Allocate(size_t size, size_t alignment, const char* name) override;
    void Free(void* block) override;

private:
    int32_t m_Label;
};

// Null restores the default.
void SetMemoryAllocator(IGeoMemory* memory);
IGeoMemory& GetMemoryAllocator();

// Null for size 0 or when the allocator fails.
void* GeoAlignedMalloc(size_t size, size_t alignment, const char* name);
void GeoAlignedFree(void* block);

// Objects the kit makes: constructed in kit memory, destroyed and freed with GeoDelete.
template <typename T> T* GeoNew(const char* name)
{
    void* memory = GeoAlignedMalloc(sizeof(T), alignof(T) > 16 ? alignof(T) : 16, name);
    return memory != nullptr ? new (memory) T() : nullptr;
}
template <typename T> void GeoDelete(T* object)
{
    if (object == nullptr)
        return;
    object->~T();
    GeoAlignedFree(object);
}

enum GeoErrorSeverity : int32_t
{
    kGeoErrorSeverityWarning = 8,
    kGeoErrorSeverityError = 16,
};

typedef void (*GeoErrorReportFunction)(int32_t severity, const char* message, void* userData);
// Null restores the default (the engine log).
void SetErrorReport(GeoErrorReportFunction report, void* userData);
void GeoReportError(int32_t severity, const char* message);

// A 16-byte identifier as the kit stores it: two 64-bit halves.
struct GeoGuid
{
    uint64_t A;
    uint64_t B;
};
static_assert(sizeof(GeoGuid) == 16, "a kit identifier is sixteen bytes");
} // namespace Geo

#include <new>
