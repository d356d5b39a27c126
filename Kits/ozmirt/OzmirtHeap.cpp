// The collected heap: runtime start and shutdown, threads, objects, strings, arrays, boxing,
// GC handles and the internal-call table.
#define GC_THREADS
#include "Kits/ozmirt/OzmirtMetadata.h"

#include "Kits/ozmirt/OzmirtLibrary.h"
#include "Runtime/Core/Allocator/Allocation.h"
#include "Runtime/Core/Containers/StlContainers.h"
#include "Runtime/Core/Log/LogAssert.h"
#include "Runtime/Core/Startup/RuntimeInitializeAndCleanup.h"
#include "Runtime/Core/Strings/UTF8.h"
#include "Runtime/Core/Threads/Mutex.h"
#include "Runtime/Core/Utilities/Sanitizers.h"

#include <gc/gc.h>

#include <cstring>
#if defined(VIREL_THREAD_SANITIZER)
#include <dlfcn.h>
#include <signal.h>
#endif

struct OzmirtDomain
{
    core::string name{kMemMono};
};

struct OzmirtThread
{
    OzmirtDomain* domain = nullptr;
    bool registeredWithCollector = false;
    // Strong GC handle of the thread's current synchronisation context, 0 for none.
    uint32_t synchronizationContext = 0;
};

namespace
{
constexpr uint32_t kHandleChunkSize = 1024;
constexpr uint32_t kHandleChunkCount = 4096;

struct HandleTable
{
    void** chunks[kHandleChunkCount] = {};
    uint32_t used = 0; // slots handed out at least once
    dynamic_array<uint32_t> freeSlots{kMemMono};
    dynamic_array<uint8_t> live{kMemMono}; // per slot: handed out and not freed
    bool weak = false;

    void** Slot(uint32_t index) { return &chunks[index / kHandleChunkSize][index % kHandleChunkSize]; }

    // Hands out a slot, a freed one first, and marks it live; false when every slot is taken.
    // The caller holds the handle lock.
    bool Acquire(uint32_t& index)
    {
        if (!freeSlots.empty())
        {
            index = freeSlots.back();
            freeSlots.pop_back();
        }
        else
        {
            if (used == kHandleChunkSize * kHandleChunkCount)
                return false;
            index = used++;
            live.push_back(0);
            void**& chunk = chunks[index / kHandleChunkSize];
            // Weak slots hold hidden pointers the collector must not see as references.
            if (chunk == nullptr)
                chunk = static_cast<void**>(weak ? GC_MALLOC_ATOMIC_UNCOLLECTABLE(kHandleChunkSize * sizeof(void*))
                                                 : GC_MALLOC_UNCOLLECTABLE(kHandleChunkSize * sizeof(void*)));
        }
        live[index] = 1;
        return true;
    }
};

struct RuntimeState
{
    Mutex handleLock;
    HandleTable strong;
    HandleTable weak;
    Mutex internalCallLock;
    core::map<core::string, const void*> internalCalls;
    OzmirtDomain* rootDomain = nullptr;
    bool running = false;
    core::string assemblyDir{kMemMono};
    core::string configDir{kMemMono};
    core::string configFile{kMemMono};
    int argc = 0;
    const char** argv = nullptr;
};

RuntimeState* s_Runtime = nullptr;
thread_local OzmirtThread* t_Thread = nullptr;
OzmirtThread s_MainThreadRecord;

// A thread that ends while attached is detached on its way out: the collector would otherwise
// go on trying to stop and scan a thread that no longer exists.
struct ThreadExitDetach
{
    bool armed = false;
    ~ThreadExitDetach()
    {
        if (armed && t_Thread != nullptr && t_Thread != &s_MainThreadRecord)
            ozmirt_thread_detach(t_Thread);
    }
};
thread_local ThreadExitDetach t_ThreadExitDetach;

void IgnoreCollectorWarning(char*, GC_word)
{
    // The collector's notes on large blocks are not errors of the engine.
}

#if defined(VIREL_THREAD_SANITIZER)
// The collector stops a thread with its suspend signal, whose handler waits in sigsuspend for the
// restart signal. ThreadSanitizer holds back a signal that comes outside a blocking call and
// runs its handler at the thread's next intercepted call, with every signal blocked and the
// thread's mask saved in one place per thread. A restart held back in the same way, while the
// suspend handler waits, is run at the exit of the handler's next intercepted call, and that
// second round saves the all-blocked mask over the first one's: the thread goes on with every
// signal blocked, the next collection can no longer stop it and aborts ("Signals delivery fails
// constantly"). The restart handler does nothing but end that sigsuspend, so it is given to the
// C library itself, past the sanitizer: a restart then always ends the wait at once and the
// sanitizer never holds one back.
void DeliverCollectorRestartDirectly()
{
    const int restart = GC_get_thr_restart_signal();
    struct sigaction action;
    // Through the sanitizer: the collector's own handler and flags, not the sanitizer's wrapper.
    if (sigaction(restart, nullptr, &action) != 0 || action.sa_handler == SIG_DFL || action.sa_handler == SIG_IGN)
        return;
    void* libc = dlopen("libc.so.6", RTLD_NOW | RTLD_NOLOAD);
    typedef int (*SigactionFunction)(int, const struct sigaction*, struct sigaction*);
    SigactionFunction direct =
        libc != nullptr ? reinterpret_cast<SigactionFunction>(dlsym(libc, "sigaction")) : nullptr;
    if (direct == nullptr || direct(restart, &action, nullptr) != 0)
        WarningString("The managed collector's restart signal stays with ThreadSanitizer; collections from "
                      "several threads may stall.");
    if (libc != nullptr)
        dlclose(libc);
}
#endif

void StartCollector()
{
    // Finalizers wait for ozmirt_gc_run_finalizers instead of running inside whichever
    // allocation happens to trigger a collection, on whatever thread that is.
    GC_set_finalize_on_demand(1);
    // What a queued object refers to must survive until its Finalize has run.
    GC_set_java_finalization(1);
    if (GC_is_init_called())
        return;
    GC_set_warn_proc(IgnoreCollectorWarning);
    GC_INIT();
    GC_allow_register_threads();
#if defined(VIREL_THREAD_SANITIZER)
    DeliverCollectorRestartDirectly();
#endif
}

RuntimeState& Runtime()
{
    if (s_Runtime == nullptr)
    {
        StartCollector();
        s_Runtime = VIREL_NEW(RuntimeState, kMemMono)();
        s_Runtime->weak.weak = true;
    }
    return *s_Runtime;
}

void InitializeOzmirtKit(void*)
{
    Runtime();
}

void CleanupOzmirtKit(void*)
{
    if (s_Runtime == nullptr)
        return;
    if (s_Runtime->running)
        ozmirt_shutdown();
    for (HandleTable* table : {&s_Runtime->strong, &s_Runtime->weak})
        for (void**& chunk : table->chunks)
            if (chunk != nullptr)
            {
                GC_FREE(chunk);
                chunk = nullptr;
            }
    VIREL_DELETE(s_Runtime, kMemMono);
    s_Runtime = nullptr;
}

OzmirtObject* AllocateObject(OzmirtClass* klass, size_t size, bool pointerFree)
{
    void* memory = pointerFree ? GC_MALLOC_ATOMIC(size) : GC_MALLOC(size);
    if (memory == nullptr)
        return nullptr;
    if (pointerFree)
        memset(memory, 0, size);
    OzmirtObject* object = static_cast<OzmirtObject*>(memory);
    object->klass = klass;
    object->monitor = 0;
    ozmirt::detail::RegisterFinalizerIfNeeded(object);
    return object;
}

bool IsPointerFree(OzmirtClass* klass)
{
    if (klass->isEnum)
        return true;
    if (!klass->isValueType)
        return false;
    for (OzmirtField* field : klass->fields)
    {
        if ((field->flags & kOzmirtFieldAttrStatic) != 0)
            continue;
        OzmirtClass* type = field->type->klass;
        if (field->type->kind == kOzmirtTypeI || field->type->kind == kOzmirtTypeU || type == nullptr ||
            !type->isValueType || !IsPointerFree(type))
            return false;
    }
    return true;
}

void* RevealWeak(void* slot)
{
    GC_hidden_pointer hidden = reinterpret_cast<GC_hidden_pointer>(*static_cast<void**>(slot));
    return hidden == 0 ? nullptr : GC_REVEAL_POINTER(hidden);
}
} // namespace

namespace ozmirt
{
namespace detail
{
uint32_t* CurrentThreadContextSlot()
{
    return t_Thread != nullptr ? &t_Thread->synchronizationContext : nullptr;
}
} // namespace detail
} // namespace ozmirt

extern "C"
{

    void ozmirt_set_commandline_arguments(int argc, const char** argv)
    {
        RuntimeState& state = Runtime();
        state.argc = argc;
        state.argv = argv;
    }

    void ozmirt_set_dirs(const char* assemblyDir, const char* configDir)
    {
        RuntimeState& state = Runtime();
        state.assemblyDir = assemblyDir != nullptr ? assemblyDir : "";
        state.configDir = configDir != nullptr ? configDir : "";
    }

    void ozmirt_set_config_file(const char* fileName)
    {
        Runtime().configFile = fileName != nullptr ? fileName : "";
    }

    OzmirtDomain* ozmirt_init(const char* rootDomainName)
    {
        RuntimeState& state = Runtime();
        if (state.running)
        {
            ErrorString("The managed runtime is already running.");
            return state.rootDomain;
        }
        state.rootDomain = VIREL_NEW(OzmirtDomain, kMemMono)();
        state.rootDomain->name = rootDomainName != nullptr ? rootDomainName : "";
        OzmirtImage* corlib = ozmirt_image_create("mscorlib.dll");
        ozmirt::detail::DeclareCorlib(corlib);
        ozmirt::detail::BeginFinalizerEpoch();
        state.running = true;
        s_MainThreadRecord.domain = state.rootDomain;
        s_MainThreadRecord.registeredWithCollector = false; // the collector knows the starting thread
        s_MainThreadRecord.synchronizationContext = 0;
        t_Thread = &s_MainThreadRecord;
        return state.rootDomain;
    }

    int ozmirt_is_running(void)
    {
        return s_Runtime != nullptr && s_Runtime->running;
    }

    void ozmirt_shutdown(void)
    {
        if (!ozmirt_is_running())
            return;
        RuntimeState& state = *s_Runtime;
        // Finalizers still registered or queued would reach the class records destroyed here;
        // they are dropped, not run: the embedder drains the queue before shutting down.
        ozmirt::detail::BeginFinalizerEpoch();
        ozmirt::detail::DestroyMetadata();
        VIREL_DELETE(state.rootDomain, kMemMono);
        state.rootDomain = nullptr;
        state.running = false;
        if (t_Thread == &s_MainThreadRecord)
            t_Thread = nullptr;
    }

    OzmirtDomain* ozmirt_get_root_domain(void)
    {
        return s_Runtime != nullptr ? s_Runtime->rootDomain : nullptr;
    }

    const char* ozmirt_domain_get_name(OzmirtDomain* domain)
    {
        return domain != nullptr ? domain->name.c_str() : "";
    }

    void ozmirt_gc_collect(void)
    {
        GC_gcollect();
        // Collected on an unattached thread, the queue waits for the next drain on an attached one.
        if (t_Thread != nullptr)
            ozmirt_gc_run_finalizers();
    }

    int64_t ozmirt_gc_heap_size(void)
    {
        return int64_t(GC_get_heap_size());
    }

    OzmirtThread* ozmirt_thread_current(void)
    {
        return t_Thread;
    }

    OzmirtThread* ozmirt_thread_attach(OzmirtDomain* domain)
    {
        if (t_Thread != nullptr)
            return t_Thread;
        Runtime();
        OzmirtThread* thread = VIREL_NEW(OzmirtThread, kMemMono)();
        thread->domain = domain;
        if (!GC_thread_is_registered())
        {
            GC_stack_base stackBase;
            if (GC_get_stack_base(&stackBase) != GC_SUCCESS)
            {
                ErrorString("The managed runtime could not find the stack of the thread to attach.");
                VIREL_DELETE(thread, kMemMono);
                return nullptr;
            }
            GC_register_my_thread(&stackBase);
            thread->registeredWithCollector = true;
        }
        t_Thread = thread;
        t_ThreadExitDetach.armed = true;
        return thread;
    }

    void ozmirt_thread_detach(OzmirtThread* thread)
    {
        if (thread == nullptr || thread != t_Thread)
        {
            if (thread != nullptr)
                ErrorString("A managed thread can only be detached by itself.");
            return;
        }
        if (thread->synchronizationContext != 0)
            ozmirt_gchandle_free(thread->synchronizationContext);
        thread->synchronizationContext = 0;
        t_Thread = nullptr;
        if (thread == &s_MainThreadRecord)
            return;
        if (thread->registeredWithCollector)
            GC_unregister_my_thread();
        VIREL_DELETE(thread, kMemMono);
    }

    void ozmirt_add_internal_call(const char* name, const void* function)
    {
        if (name == nullptr || function == nullptr)
        {
            ErrorString("An internal call needs a name and a function.");
            return;
        }
        RuntimeState& state = Runtime();
        state.internalCallLock.Lock();
        state.internalCalls[core::string(name, kMemMono)] = function;
        state.internalCallLock.Unlock();
    }

    const void* ozmirt_lookup_internal_call(const char* name)
    {
        if (name == nullptr)
            return nullptr;
        RuntimeState& state = Runtime();
        state.internalCallLock.Lock();
        auto it = state.internalCalls.find(core::string(name, kMemMono));
        const void* function = it != state.internalCalls.end() ? it->second : nullptr;
        state.internalCallLock.Unlock();
        return function;
    }

    const void* ozmirt_resolve_internal_call(const char* signature)
    {
        if (signature == nullptr)
            return nullptr;
        if (const void* function = ozmirt_lookup_internal_call(signature))
            return function;
        const char* parameters = strchr(signature, '(');
        if (parameters == nullptr)
            return nullptr;
        const core::string name(signature, size_t(parameters - signature), kMemMono);
        return ozmirt_lookup_internal_call(name.c_str());
    }

    OzmirtObject* ozmirt_object_new(OzmirtClass* klass)
    {
        if (klass == nullptr || (klass->flags & (kOzmirtTypeAttrInterface | kOzmirtTypeAttrAbstract)) != 0 ||
            klass->isGenericDefinition || klass->rank != 0)
            return nullptr;
        return AllocateObject(klass, size_t(klass->instanceSize), false);
    }

    OzmirtClass* ozmirt_object_get_class(OzmirtObject* object)
    {
        return object != nullptr ? object->klass : nullptr;
    }

    OzmirtObject* ozmirt_value_box(OzmirtClass* klass, const void* value)
    {
        if (klass == nullptr || value == nullptr)
            return nullptr;
        if (!klass->isValueType)
            return *static_cast<OzmirtObject* const*>(value);
        OzmirtObject* box = AllocateObject(klass, size_t(klass->instanceSize), IsPointerFree(klass));
        if (box != nullptr)
            memcpy(reinterpret_cast<char*>(box) + kOzmirtObjectHeaderSize, value,
                   size_t(klass->instanceSize - kOzmirtObjectHeaderSize));
        return box;
    }

    void* ozmirt_object_unbox(OzmirtObject* object)
    {
        return object != nullptr ? reinterpret_cast<char*>(object) + kOzmirtObjectHeaderSize : nullptr;
    }

    OzmirtString* ozmirt_string_new_utf16(const uint16_t* chars, int32_t length)
    {
        if (length < 0 || (length > 0 && chars == nullptr))
            return nullptr;
        OzmirtClass* klass = ozmirt::detail::Corlib().string;
        const size_t size = kOzmirtStringCharsOffset + (size_t(length) + 1) * sizeof(uint16_t);
        OzmirtString* string = reinterpret_cast<OzmirtString*>(AllocateObject(klass, size, true));
        if (string == nullptr)
            return nullptr;
        string->length = length;
        if (length > 0)
            memcpy(ozmirt_string_chars(string), chars, size_t(length) * sizeof(uint16_t));
        return string;
    }

    OzmirtString* ozmirt_string_new_len(const char* utf8, uint32_t byteCount)
    {
        if (utf8 == nullptr)
            byteCount = 0;
        // One unit per byte is enough; short texts convert on the stack.
        uint16_t local[256];
        uint16_t* units = byteCount <= 256
                              ? local
                              : static_cast<uint16_t*>(VIREL_MALLOC(kMemTempAlloc, byteCount * sizeof(uint16_t)));
        size_t count = 0;
        if (byteCount > 0 && !UTF8ToUTF16(utf8, byteCount, units, count))
            count = 0;
        OzmirtString* string = ozmirt_string_new_utf16(units, int32_t(count));
        if (units != local)
            VIREL_FREE(kMemTempAlloc, units);
        return string;
    }

    OzmirtString* ozmirt_string_new(const char* utf8)
    {
        return ozmirt_string_new_len(utf8, utf8 != nullptr ? uint32_t(strlen(utf8)) : 0);
    }

    int32_t ozmirt_string_length(OzmirtString* string)
    {
        return string != nullptr ? string->length : 0;
    }

    uint16_t* ozmirt_string_chars(OzmirtString* string)
    {
        return reinterpret_cast<uint16_t*>(reinterpret_cast<char*>(string) + kOzmirtStringCharsOffset);
    }

    OzmirtArray* ozmirt_array_new(OzmirtClass* elementClass, uint32_t length)
    {
        OzmirtClass* arrayClass = ozmirt_array_class_get(elementClass, 1);
        if (arrayClass == nullptr || length > 0x7fffffffu)
            return nullptr;
        const size_t size = kOzmirtArrayHeaderSize + size_t(arrayClass->arrayElementSize) * length;
        OzmirtArray* array =
            reinterpret_cast<OzmirtArray*>(AllocateObject(arrayClass, size, IsPointerFree(elementClass)));
        if (array != nullptr)
            array->length = int32_t(length);
        return array;
    }

    uint32_t ozmirt_array_length(OzmirtArray* array)
    {
        return array != nullptr ? uint32_t(array->length) : 0;
    }

    void* ozmirt_array_addr(OzmirtArray* array, int32_t elementSize, uint32_t index)
    {
        return reinterpret_cast<char*>(array) + kOzmirtArrayHeaderSize + size_t(elementSize) * index;
    }

    uint32_t ozmirt_gchandle_new(OzmirtObject* object, int /*pinned: objects never move here*/)
    {
        RuntimeState& state = Runtime();
        HandleTable& table = state.strong;
        state.handleLock.Lock();
        uint32_t index;
        if (!table.Acquire(index))
        {
            state.handleLock.Unlock();
            ErrorString("The managed runtime ran out of GC handles.");
            return 0;
        }
        *table.Slot(index) = object;
        state.handleLock.Unlock();
        return (index + 1) << 1;
    }

    uint32_t ozmirt_gchandle_new_weak(OzmirtObject* object, int /*trackResurrection*/)
    {
        RuntimeState& state = Runtime();
        HandleTable& table = state.weak;
        state.handleLock.Lock();
        uint32_t index;
        if (!table.Acquire(index))
        {
            state.handleLock.Unlock();
            ErrorString("The managed runtime ran out of GC handles.");
            return 0;
        }
        void** slot = table.Slot(index);
        if (object != nullptr)
        {
            *slot = reinterpret_cast<void*>(GC_HIDE_POINTER(object));
            GC_general_register_disappearing_link(slot, object);
        }
        else
            *slot = nullptr;
        state.handleLock.Unlock();
        return ((index + 1) << 1) | 1u;
    }

    OzmirtObject* ozmirt_gchandle_get_target(uint32_t handle)
    {
        if (handle == 0 || s_Runtime == nullptr)
            return nullptr;
        const uint32_t index = (handle >> 1) - 1;
        HandleTable& table = (handle & 1u) != 0 ? s_Runtime->weak : s_Runtime->strong;
        if (index >= table.used)
            return nullptr;
        void** slot = table.Slot(index);
        if (!table.weak)
            return static_cast<OzmirtObject*>(*slot);
        return static_cast<OzmirtObject*>(GC_call_with_alloc_lock(RevealWeak, slot));
    }

    void ozmirt_gchandle_free(uint32_t handle)
    {
        if (handle == 0 || s_Runtime == nullptr)
            return;
        RuntimeState& state = *s_Runtime;
        const uint32_t index = (handle >> 1) - 1;
        HandleTable& table = (handle & 1u) != 0 ? state.weak : state.strong;
        state.handleLock.Lock();
        if (index >= table.used || table.live[index] == 0)
        {
            state.handleLock.Unlock();
            ErrorStringMsg("GC handle %u is not in use; it is not freed again.", handle);
            return;
        }
        table.live[index] = 0;
        void** slot = table.Slot(index);
        if (table.weak && *slot != nullptr)
            GC_unregister_disappearing_link(slot);
        *slot = nullptr;
        table.freeSlots.push_back(index);
        state.handleLock.Unlock();
    }

} // extern "C"

void RegisterOzmirtKitRecords()
{
    // Before the engine's own records, which may already touch managed objects.
    RegisterRuntimeInitializeAndCleanup::Register(InitializeOzmirtKit, CleanupOzmirtKit, -100);
}
