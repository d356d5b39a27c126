/*
 * Routes the kit's allocations to the application's callbacks or to the C heap, and counts live
 * systems. KitAlloc and KitFree each work out the route afresh from the hooks and the type, and
 * nothing in the block records it. A block must therefore be freed with a type that picks the same
 * route, and Memory_Initialize refuses to change the hooks while the count is above zero.
 */
#include "Kits/FMOD/KitInternal.h"

#include <atomic>
#include <cstdlib>

namespace FMOD
{
namespace
{
struct MemoryHooks
{
    FMOD_MEMORY_ALLOCCALLBACK alloc = nullptr;
    FMOD_MEMORY_REALLOCCALLBACK realloc = nullptr;
    FMOD_MEMORY_FREECALLBACK free = nullptr;
    FMOD_MEMORY_TYPE types = FMOD_MEMORY_ALL;
};

// Written only while no system exists (Memory_Initialize refuses otherwise), read by every
// kit thread after that.
MemoryHooks g_Hooks;
std::atomic<int> g_LiveSystems{0};

bool UsesHooks(FMOD_MEMORY_TYPE type)
{
    // Testing alloc is enough, because Memory_Initialize installs all three hooks or none.
    if (g_Hooks.alloc == nullptr)
        return false;
    // Only the low 16 bits name a kind, so a type of 0x00200000 gives kind 0 and counts as plain.
    const FMOD_MEMORY_TYPE kind = type & 0xFFFF;
    // Plain memory always goes through the hooks; typed memory when its type was named.
    return g_Hooks.types == FMOD_MEMORY_ALL || kind == 0 || (kind & g_Hooks.types) != 0;
}
} // namespace

void* KitAlloc(size_t size, FMOD_MEMORY_TYPE type, const char* what)
{
    // malloc(0) may return null, which a caller could not tell from running out of memory.
    if (size == 0)
        size = 1;
    if (UsesHooks(type))
    {
        // The hook takes an unsigned int, so 0x100000010 bytes would be cut down to 16.
        if (size > 0xFFFFFFFFu)
            return nullptr;
        return g_Hooks.alloc(static_cast<unsigned int>(size), type, what);
    }
    return std::malloc(size);
}

void KitFree(void* ptr, FMOD_MEMORY_TYPE type, const char* what)
{
    if (ptr == nullptr)
        return;
    if (UsesHooks(type))
        g_Hooks.free(ptr, type, what);
    else
        std::free(ptr);
}

void KitSystemCreated()
{
    g_LiveSystems.fetch_add(1);
}

void KitSystemReleased()
{
    g_LiveSystems.fetch_sub(1);
}

FMOD_RESULT Memory_Initialize(void* poolmem, int poollen, FMOD_MEMORY_ALLOCCALLBACK useralloc,
                              FMOD_MEMORY_REALLOCCALLBACK userrealloc, FMOD_MEMORY_FREECALLBACK userfree,
                              FMOD_MEMORY_TYPE memtypeflags)
{
    return KitEntry("Memory_Initialize",
                    [&]() -> FMOD_RESULT
                    {
                        if (g_LiveSystems.load() != 0)
                            return FMOD_ERR_INITIALIZED;
                        if (poolmem != nullptr || poollen != 0)
                            return FMOD_ERR_UNSUPPORTED;
                        // All three hooks or none: memory taken by one heap must go back to it.
                        const bool any = useralloc != nullptr || userrealloc != nullptr || userfree != nullptr;
                        if (any && (useralloc == nullptr || userrealloc == nullptr || userfree == nullptr))
                            return FMOD_ERR_INVALID_PARAM;
                        // Three null hooks are accepted too and put the C heap back in use.
                        g_Hooks.alloc = useralloc;
                        g_Hooks.realloc = userrealloc;
                        g_Hooks.free = userfree;
                        g_Hooks.types = memtypeflags;
                        return FMOD_OK;
                    });
}
} // namespace FMOD
