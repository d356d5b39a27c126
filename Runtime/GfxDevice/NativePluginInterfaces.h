#pragma once
// What native plugins find of the graphics device: the graphics interface registered in the
// plugin interface registry under kPluginGraphicsInterfaceGuid (renderer query, device event
// callbacks, plugin event id reservation), the configuration object that shader-compiler
// extension plugins fill, and the two plugin hook lists that camera rendering and the shader
// code query. Nothing in this engine adds hook records, so the lists stay empty unless a plugin
// host appends to them.
//
// Threads: the registry, the callback list and the hook lists change on the main thread during
// start-up and plugin loading; event id reservation is atomic and may run on any thread. The
// device event callbacks live in the global callback table's gfxDeviceEvent list, which holds
// at most 65 entries; a registration beyond that is refused with a logged error.

#include "Runtime/Core/Containers/DynamicArray.h"
#include "Runtime/Core/Interfaces/PluginInterfaceRegistry.h"
#include "Runtime/GfxDevice/ShaderKeyword.h"

#include <cstdint>

typedef void (*PluginDeviceEventCallback)(int eventType);

struct PluginGraphicsInterface
{
    int32_t (*GetRenderer)();
    void (*RegisterDeviceEventCallback)(PluginDeviceEventCallback callback);
    void (*UnregisterDeviceEventCallback)(PluginDeviceEventCallback callback);
    int32_t (*ReserveEventIDRange)(int32_t count);
};

constexpr PluginInterfaceGuid kPluginGraphicsInterfaceGuid = {0x7CBA0A9CA4DDB544ULL, 0x8C5AD4926EB17B11ULL};

// The plugin event id counter starts here; a reservation answers the counter's new value.
enum
{
    kFirstPluginEventIdCounter = 9
};

// The table the engine registers (filled at start-up).
const PluginGraphicsInterface& GetPluginGraphicsInterface();

class IVirelShaderCompilerExtPluginConfigure
{
public:
    virtual ~IVirelShaderCompilerExtPluginConfigure() {}
    virtual void ReserveKeyword(const char* keyword) = 0;
    virtual void AddGPUProgramTypes(uint32_t mask) = 0;
    virtual void AddShaderTypes(uint32_t mask) = 0;
};

class VirelShaderCompilerExtPluginConfigure : public IVirelShaderCompilerExtPluginConfigure
{
public:
    ~VirelShaderCompilerExtPluginConfigure() override {}
    // Sets the keyword's bit in the reserved set; a keyword the table cannot hold is ignored.
    void ReserveKeyword(const char* keyword) override;
    void AddGPUProgramTypes(uint32_t mask) override { m_GPUProgramTypeMask |= mask; }
    void AddShaderTypes(uint32_t mask) override { m_ShaderTypeMask |= mask; }

    const ShaderKeywordSet& GetReservedKeywords() const { return m_ReservedKeywords; }
    uint32_t GetGPUProgramTypeMask() const { return m_GPUProgramTypeMask; }
    uint32_t GetShaderTypeMask() const { return m_ShaderTypeMask; }

private:
    ShaderKeywordSet m_ReservedKeywords;
    uint32_t m_GPUProgramTypeMask = 0;
    uint32_t m_ShaderTypeMask = 0;
};

// The process-wide configuration object; null before start-up and after cleanup.
VirelShaderCompilerExtPluginConfigure* GetShaderCompilerExtPluginConfigure();

typedef void (*PluginEyeHook)(int phase, int eye);
typedef bool (*PluginQueryHook)(int event);

struct PluginHookRecord
{
    void* owner;
    PluginEyeHook eyeHook;
    PluginQueryHook query;
};

struct ShaderCompilerExtPluginRecord
{
    void* owner;
    void* context;
    // Bit n set: the plugin handles shader type n (first) or GPU program type n (second).
    uint32_t shaderTypeMask;
    uint32_t programTypeMask;
};

// The two hook lists; null before start-up and after cleanup.
dynamic_array<PluginHookRecord>* GetPluginHookRecords();
dynamic_array<ShaderCompilerExtPluginRecord>* GetShaderCompilerExtPluginRecords();

namespace ShaderCompilerExtPlugins
{
// Whether the set shares a keyword with the reserved set.
bool UsesReservedKeywords(const ShaderKeywordSet& keywords);
// Whether a record claims the GPU program type (0..31) or the shader type; false for an empty list.
bool HandlesProgramType(int type);
bool HandlesShaderType(int type);
} // namespace ShaderCompilerExtPlugins

namespace PluginHooks
{
enum
{
    kEyeAfterRendering = 0,
    kEyeBeforeRendering = 1,
};
enum QueryMode
{
    kQueryNoneTrue = 0,
    kQueryAnyTrue = 1,
    kQueryCallAll = 2,
};
// Calls every record's eye hook with (phase, eye).
void NotifyEye(int phase, int eye);
// False for an empty list. Mode 0: no query answers true; mode 1: some query answers true;
// mode 2: all are called and the answer is false; other modes: false. Records without a query
// function are skipped.
bool Query(int event, int mode);
} // namespace PluginHooks

void RegisterNativePluginInterfaceRecords();
