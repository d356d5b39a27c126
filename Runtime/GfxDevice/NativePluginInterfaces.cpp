/*
 * Publishes a table of graphics functions to native plugins and keeps the process-wide plugin
 * state that the engine consults. RegisterNativePluginInterfaceRecords only hands over callbacks;
 * when they run, one fills and registers the table, another allocates the configuration object and
 * the two record lists, and the cleanup callback frees those three. The query functions read the
 * same file-level pointers as the getters, and treat a null one as having no plugins.
 */
#include "Runtime/GfxDevice/NativePluginInterfaces.h"

#include "Runtime/Core/Allocator/Allocation.h"
#include "Runtime/Core/Callbacks/GlobalCallbacks.h"
#include "Runtime/Core/Startup/RuntimeInitializeAndCleanup.h"
#include "Runtime/Player/NativePluginRegistry.h"

#include <atomic>

namespace
{
// The registry is given the address of this object, so it has static storage. Its entries stay
// null until RegisterGraphicsInterface runs.
PluginGraphicsInterface s_GraphicsInterface = {nullptr, nullptr, nullptr, nullptr};
std::atomic<int32_t> s_PluginEventIdCounter(kFirstPluginEventIdCounter);

// These three are owned here, from CreatePluginHookLists to DestroyPluginHookLists. The getters
// lend the pointers out, so callers must not delete them.
VirelShaderCompilerExtPluginConfigure* s_Configure = nullptr;
dynamic_array<PluginHookRecord>* s_HookRecords = nullptr;
dynamic_array<ShaderCompilerExtPluginRecord>* s_ShaderCompilerExtRecords = nullptr;

int32_t GetRenderer()
{
    return GetNativePluginRendererType();
}

void RegisterDeviceEventCallback(PluginDeviceEventCallback callback)
{
    GetGlobalCallbackTable().gfxDeviceEvent.Register(callback);
}

void UnregisterDeviceEventCallback(PluginDeviceEventCallback callback)
{
    GetGlobalCallbackTable().gfxDeviceEvent.Unregister(callback);
}

// fetch_add returns the old value, so adding count gives the counter after the reservation: from
// the initial 9, reserving 4 answers 13, and reserving 2 next answers 15.
int32_t ReserveEventIDRange(int32_t count)
{
    // seq_cst: the reservation is a full barrier for the plugin that makes it.
    return s_PluginEventIdCounter.fetch_add(count, std::memory_order_seq_cst) + count;
}

void RegisterGraphicsInterface(void*)
{
    // The entries are filled before the table is registered, so a lookup through the registry does
    // not meet null functions.
    s_GraphicsInterface.GetRenderer = &GetRenderer;
    s_GraphicsInterface.RegisterDeviceEventCallback = &RegisterDeviceEventCallback;
    s_GraphicsInterface.UnregisterDeviceEventCallback = &UnregisterDeviceEventCallback;
    s_GraphicsInterface.ReserveEventIDRange = &ReserveEventIDRange;
    RegisterPluginInterface(kPluginGraphicsInterfaceGuid, &s_GraphicsInterface);
}

void CreatePluginHookLists(void*)
{
    // The null checks make a repeated call keep the existing objects and whatever was already
    // recorded in them.
    if (s_Configure == nullptr)
        s_Configure = VIREL_NEW(VirelShaderCompilerExtPluginConfigure, kMemGfxDevice)();
    if (s_HookRecords == nullptr)
        s_HookRecords = VIREL_NEW(dynamic_array<PluginHookRecord>, kMemGfxDevice)(kMemGfxDevice);
    if (s_ShaderCompilerExtRecords == nullptr)
        s_ShaderCompilerExtRecords =
            VIREL_NEW(dynamic_array<ShaderCompilerExtPluginRecord>, kMemGfxDevice)(kMemGfxDevice);
}

void DestroyPluginHookLists(void*)
{
    VIREL_DELETE(s_Configure, kMemGfxDevice);
    // Resetting the pointers makes later queries take their null path and lets
    // CreatePluginHookLists allocate again.
    s_Configure = nullptr;
    VIREL_DELETE(s_HookRecords, kMemGfxDevice);
    s_HookRecords = nullptr;
    VIREL_DELETE(s_ShaderCompilerExtRecords, kMemGfxDevice);
    s_ShaderCompilerExtRecords = nullptr;
}
} // namespace

const PluginGraphicsInterface& GetPluginGraphicsInterface()
{
    return s_GraphicsInterface;
}

void VirelShaderCompilerExtPluginConfigure::ReserveKeyword(const char* keyword)
{
    const int index = GetShaderKeywordIndex(keyword);
    if (index >= 0)
        m_ReservedKeywords.Enable(index);
}

VirelShaderCompilerExtPluginConfigure* GetShaderCompilerExtPluginConfigure()
{
    return s_Configure;
}

dynamic_array<PluginHookRecord>* GetPluginHookRecords()
{
    return s_HookRecords;
}

dynamic_array<ShaderCompilerExtPluginRecord>* GetShaderCompilerExtPluginRecords()
{
    return s_ShaderCompilerExtRecords;
}

bool ShaderCompilerExtPlugins::UsesReservedKeywords(const ShaderKeywordSet& keywords)
{
    if (s_Configure == nullptr)
        return false;
    const ShaderKeywordSet& reserved = s_Configure->GetReservedKeywords();
    // One common bit in any of the four words is enough, so the ANDs are gathered and tested once.
    uint64_t shared = 0;
    for (int i = 0; i < 4; ++i)
        shared |= keywords.words[i] & reserved.words[i];
    return shared != 0;
}

bool ShaderCompilerExtPlugins::HandlesProgramType(int type)
{
    // The mask has 32 bits, and shifting by a negative amount or by 32 or more is undefined, so
    // such types are turned away first.
    if (s_ShaderCompilerExtRecords == nullptr || type < 0 || type > 31)
        return false;
    // With a mask of 0x5, types 0 and 2 match and type 1 does not.
    for (const ShaderCompilerExtPluginRecord& record : *s_ShaderCompilerExtRecords)
        if ((record.programTypeMask >> type) & 1u)
            return true;
    return false;
}

bool ShaderCompilerExtPlugins::HandlesShaderType(int type)
{
    if (s_ShaderCompilerExtRecords == nullptr || type < 0 || type > 31)
        return false;
    for (const ShaderCompilerExtPluginRecord& record : *s_ShaderCompilerExtRecords)
        if ((record.shaderTypeMask >> type) & 1u)
            return true;
    return false;
}

void PluginHooks::NotifyEye(int phase, int eye)
{
    if (s_HookRecords == nullptr)
        return;
    // The size is read again on each pass, so a record appended by a hook is visited too.
    for (size_t i = 0; i < s_HookRecords->size(); ++i)
        if ((*s_HookRecords)[i].eyeHook != nullptr)
            (*s_HookRecords)[i].eyeHook(phase, eye);
}

bool PluginHooks::Query(int event, int mode)
{
    // An empty list answers false even in mode 0, whereas a list whose records all lack a query
    // function answers true there.
    if (s_HookRecords == nullptr || s_HookRecords->empty())
        return false;
    if (mode != kQueryNoneTrue && mode != kQueryAnyTrue && mode != kQueryCallAll)
        return false;
    bool anyTrue = false;
    for (size_t i = 0; i < s_HookRecords->size(); ++i)
    {
        const PluginQueryHook query = (*s_HookRecords)[i].query;
        if (query == nullptr)
            continue;
        const bool answer = query(event);
        anyTrue = anyTrue || answer;
        // Later answers cannot change the result in these two modes. For answers false, true, true
        // the third query is not called, while mode 2 calls all three.
        if (answer && (mode == kQueryNoneTrue || mode == kQueryAnyTrue))
            break;
    }
    if (mode == kQueryNoneTrue)
        return !anyTrue;
    return mode == kQueryAnyTrue && anyTrue;
}

void RegisterNativePluginInterfaceRecords()
{
    // The table is a static object and needs no cleanup callback, unlike the allocated lists.
    RegisterRuntimeInitializeAndCleanup::Register(&RegisterGraphicsInterface, nullptr, 0);
    RegisterRuntimeInitializeAndCleanup::Register(&CreatePluginHookLists, &DestroyPluginHookLists, 0);
}
