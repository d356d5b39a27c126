/*
 * Turns the entry lists of the header into the code that allocates, fills, hands out and frees one
 * record of managed handles per module. A getter builds its record on first use and then registers
 * the module's builder and release function in two callback lists. Running the builders replaces
 * the records with freshly looked-up ones; running the releases frees them and nulls the pointers,
 * and a later getter call starts over. The registrations outlast a release, which is why
 * registering skips callbacks already present.
 */
#include "Runtime/Scripting/ModuleClassCaches.h"

#include "Runtime/Core/Allocator/Allocation.h"
#include "Runtime/Core/Allocator/MemoryLabels.h"
#include "Runtime/Core/Containers/CallbackArray.h"
#include "Runtime/Core/Startup/RuntimeInitializeAndCleanup.h"
#include "Runtime/Scripting/ScriptingLibrary.h"

#include <cstring>

namespace
{
// The lists write a bare Required or Optional, and the fill macros paste it onto kClassCache, so
// the enumerator names must keep that spelling.
enum ClassCacheLookup
{
    // A miss goes through the Require functions of ManagedRuntime, which report it.
    kClassCacheRequired,
    // A miss goes through the Find functions and leaves a null entry without a message.
    kClassCacheOptional,
};

// Constant-initialised: both lists exist before any cache is first used.
CallbackArray0 s_ClassCacheBuilders;
// Filled in step with the builder list by the getters, but run separately: builders after a load,
// releases at cleanup.
CallbackArray0 s_ClassCacheReleases;

// The choice is made at run time from a constant argument, so both kinds of entry can share one
// fill macro.
ScriptingClassPtr LookupClass(ClassCacheLookup lookup, const char* assembly, const char* nameSpace,
                              const char* className)
{
    if (lookup == kClassCacheRequired)
        return ManagedRuntime::RequireClass(assembly, nameSpace, className);
    return ManagedRuntime::FindClassByPath(assembly, nameSpace, className);
}

// The method counterpart of LookupClass; it resolves the class by name as part of the search, so a
// METHOD entry does not depend on a CLASS entry for the same class.
ScriptingMethodPtr LookupMethod(ClassCacheLookup lookup, const char* assembly, const char* nameSpace,
                                const char* className, const char* methodName)
{
    if (lookup == kClassCacheRequired)
        return ManagedRuntime::RequireMethod(assembly, nameSpace, className, methodName);
    return ManagedRuntime::FindMethodByPath(assembly, nameSpace, className, methodName);
}

// The record is a plain struct of handles, so raw memory without a constructor call is enough, and
// VIREL_FREE without a destructor call ends it. A member that needs construction would break this.
template <typename Record> Record* AllocateClassCacheRecord()
{
    void* memory = VIREL_MALLOC(kMemScriptManager, sizeof(Record));
    // The record is published before it is filled, so entries not yet looked up must read as null,
    // which users test for, and not as leftover memory.
    memset(memory, 0, sizeof(Record));
    return static_cast<Record*>(memory);
}

// Adapts the release run to the cleanup signature; the argument is not used.
void ReleaseClassCachesAtCleanup(void*)
{
    RunClassCacheReleases();
}

} // namespace

// Each entry becomes +1, so a list of one method expands to (0 +1) and must equal its expected
// count of 1. The variadic part takes up the differing argument counts of CLASS and METHOD.
#define VIREL_CLASS_CACHE_COUNT_ENTRY(member, ...) +1
// Relies on the local named record in the builder. For example, the Tile entry becomes
// record->m_Tile = LookupClass(kClassCacheRequired, kTilemapModuleAssembly,
// "VirelEngine.Tilemaps", "Tile");
#define VIREL_CLASS_CACHE_FILL_CLASS(member, lookup, assembly, nameSpace, className)                                   \
    record->m_##member = LookupClass(kClassCache##lookup, assembly, nameSpace, className);
// As for classes, with the method name as one more argument; the member name is free text of the
// list and need not match the managed name.
#define VIREL_CLASS_CACHE_FILL_METHOD(member, lookup, assembly, nameSpace, className, methodName)                      \
    record->m_##member = LookupMethod(kClassCache##lookup, assembly, nameSpace, className, methodName);

// The record becomes current before it is filled, so a lookup that reaches the same cache
// while it is being built sees the partly filled record instead of starting another build.
// The replaced record is freed only once the new one is complete.
#define VIREL_DEFINE_MODULE_CLASS_CACHE(Module, LIST, expectedCount)                                                   \
    static_assert(sizeof(Module##ClassCache) == (expectedCount) * sizeof(void*), "one handle per entry");              \
    static_assert((0 LIST(VIREL_CLASS_CACHE_COUNT_ENTRY, VIREL_CLASS_CACHE_COUNT_ENTRY)) == (expectedCount),           \
                  "entry count");                                                                                      \
    namespace                                                                                                          \
    {                                                                                                                  \
    Module##ClassCache* s_##Module##ClassCache = nullptr;                                                              \
    }                                                                                                                  \
    void Build##Module##ClassCache()                                                                                   \
    {                                                                                                                  \
        Module##ClassCache* previous = s_##Module##ClassCache;                                                         \
        Module##ClassCache* record = AllocateClassCacheRecord<Module##ClassCache>();                                   \
        s_##Module##ClassCache = record;                                                                               \
        LIST(VIREL_CLASS_CACHE_FILL_CLASS, VIREL_CLASS_CACHE_FILL_METHOD)                                              \
        if (previous != nullptr)                                                                                       \
            VIREL_FREE(kMemScriptManager, previous);                                                                   \
    }                                                                                                                  \
    void Release##Module##ClassCache()                                                                                 \
    {                                                                                                                  \
        if (s_##Module##ClassCache != nullptr)                                                                         \
            VIREL_FREE(kMemScriptManager, s_##Module##ClassCache);                                                     \
        s_##Module##ClassCache = nullptr;                                                                              \
    }                                                                                                                  \
    const Module##ClassCache* Get##Module##ClassCache()                                                                \
    {                                                                                                                  \
        if (s_##Module##ClassCache == nullptr)                                                                         \
        {                                                                                                              \
            Build##Module##ClassCache();                                                                               \
            RegisterClassCacheCallbacks(Build##Module##ClassCache, Release##Module##ClassCache);                       \
        }                                                                                                              \
        return s_##Module##ClassCache;                                                                                 \
    }

// The number must change together with the list: a 162nd core entry fails both assertions until
// 161 is raised. The size check also demands handles as wide as a pointer and no padding, so this
// record takes 161 * 8 = 1288 bytes where pointers have 8 bytes.
VIREL_DEFINE_MODULE_CLASS_CACHE(CoreModule, VIREL_CORE_MODULE_CLASS_CACHE, 161)
VIREL_DEFINE_MODULE_CLASS_CACHE(PhysicsModule, VIREL_PHYSICS_MODULE_CLASS_CACHE, 11)
VIREL_DEFINE_MODULE_CLASS_CACHE(AnimationModule, VIREL_ANIMATION_MODULE_CLASS_CACHE, 17)
VIREL_DEFINE_MODULE_CLASS_CACHE(TextRenderingModule, VIREL_TEXT_RENDERING_MODULE_CLASS_CACHE, 6)
VIREL_DEFINE_MODULE_CLASS_CACHE(UIModule, VIREL_UI_MODULE_CLASS_CACHE, 1)
VIREL_DEFINE_MODULE_CLASS_CACHE(IMGUIModule, VIREL_IMGUI_MODULE_CLASS_CACHE, 13)
VIREL_DEFINE_MODULE_CLASS_CACHE(WebRequestModule, VIREL_WEB_REQUEST_MODULE_CLASS_CACHE, 6)
VIREL_DEFINE_MODULE_CLASS_CACHE(AudioModule, VIREL_AUDIO_MODULE_CLASS_CACHE, 9)
VIREL_DEFINE_MODULE_CLASS_CACHE(GameCenterModule, VIREL_GAME_CENTER_MODULE_CLASS_CACHE, 26)

void RegisterClassCacheCallbacks(ClassCacheCallback builder, ClassCacheCallback release)
{
    // A getter that builds again after a release registers again. Without the test the same
    // builder would run twice per reload, and the second run would throw away the record of the
    // first.
    if (builder != nullptr && !s_ClassCacheBuilders.IsRegistered(builder))
        s_ClassCacheBuilders.Register(builder);
    // Tested apart from the builder, so either argument may be null and one may be registered
    // without the other.
    if (release != nullptr && !s_ClassCacheReleases.IsRegistered(release))
        s_ClassCacheReleases.Register(release);
}

void RunClassCacheBuilders()
{
    // Each builder swaps in a new record and frees the old one, so record pointers taken before
    // this call are dangling after it.
    s_ClassCacheBuilders.Invoke();
}

void RunClassCacheReleases()
{
    // The callbacks stay registered; a release function that finds no record just leaves its
    // pointer null.
    s_ClassCacheReleases.Invoke();
}

bool IsClassCacheBuilderRegistered(ClassCacheCallback builder)
{
    return s_ClassCacheBuilders.IsRegistered(builder);
}

// There is no initialise function to register, since the getters build records on demand; only the
// cleanup is needed.
void RegisterClassCacheRecords()
{
    RegisterRuntimeInitializeAndCleanup::Register(nullptr, ReleaseClassCachesAtCleanup, 0);
}
