#pragma once
// Test support for the runtime shader form: a recording device as the current device, the
// capability flags the build and pruning read (restored afterwards), and a library of named
// stored shaders that the dependency hooks find, building each one's runtime form on request as
// the Shader asset does. Main thread.

#include "Runtime/Core/Testing/ConsoleCapture.h"
#include "Runtime/GfxDevice/GraphicsCaps.h"
#include "Runtime/GfxDevice/RecordingGfxDevice.h"
#include "Runtime/Shaders/RuntimeShader.h"
#include "Runtime/Shaders/SerializedShader.h"
#include "Runtime/Shaders/ShaderSubProgramCreation.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace runtime_shader_test
{
// A stored shader the hooks can find by name. Its address stands for its Shader asset.
struct LibraryShader
{
    SerializedShader serialized;
    ShaderDependencyList dependencies;
    RuntimeShader* runtime = nullptr;
    bool refuseRuntime = false; // found, but its runtime form is never given
    int builds = 0;
    int instanceId = 0; // what sub-program creation is told

    Shader* AsShader() { return reinterpret_cast<Shader*>(this); }
};

class ShaderLibrary
{
public:
    ShaderLibrary()
    {
        s_Current = this;
        static const RuntimeShaderAssetHooks kHooks = {&Find, &GetRuntime, &Describe};
        SetRuntimeShaderAssetHooks(&kHooks);
    }
    ~ShaderLibrary()
    {
        SetRuntimeShaderAssetHooks(nullptr);
        for (auto& entry : m_Shaders)
            if (entry.second->runtime != nullptr)
                DestroyRuntimeShader(entry.second->runtime);
        s_Current = nullptr;
    }
    ShaderLibrary(const ShaderLibrary&) = delete;
    ShaderLibrary& operator=(const ShaderLibrary&) = delete;

    LibraryShader& Add(const std::string& name)
    {
        std::unique_ptr<LibraryShader>& slot = m_Shaders[name];
        slot.reset(new LibraryShader());
        slot->serialized.m_Name = name.c_str();
        return *slot;
    }
    LibraryShader* Get(const std::string& name)
    {
        auto found = m_Shaders.find(name);
        return found != m_Shaders.end() ? found->second.get() : nullptr;
    }
    // The runtime form of a library shader, built on first request.
    RuntimeShader* Build(const std::string& name) { return GetRuntime(Get(name)->AsShader()); }
    const std::vector<std::string>& Requests() const { return m_Requests; }

private:
    static Shader* Find(const char* name, ShaderDependencyList& dependencies, bool baked)
    {
        (void)dependencies;
        (void)baked;
        s_Current->m_Requests.push_back(name);
        LibraryShader* shader = s_Current->Get(name);
        return shader != nullptr ? shader->AsShader() : nullptr;
    }
    static void Describe(Shader* shader, ShaderSubProgramOwner& out)
    {
        const LibraryShader* entry = reinterpret_cast<const LibraryShader*>(shader);
        out.shaderName = entry->serialized.m_Name.c_str();
        out.instanceId = entry->instanceId;
    }
    static RuntimeShader* GetRuntime(Shader* shader)
    {
        LibraryShader* entry = reinterpret_cast<LibraryShader*>(shader);
        if (entry->refuseRuntime)
            return nullptr;
        if (entry->runtime == nullptr)
        {
            ++entry->builds;
            entry->runtime = BuildRuntimeShader(entry->serialized, entry->dependencies, false, shader);
        }
        return entry->runtime;
    }

    static inline ShaderLibrary* s_Current = nullptr;
    std::map<std::string, std::unique_ptr<LibraryShader>> m_Shaders;
    std::vector<std::string> m_Requests;
};

// Saves the capability flags the runtime form reads and sets the generous ones.
class ScopedShaderCaps
{
public:
    ScopedShaderCaps() : m_Saved(Capture())
    {
        GraphicsCaps& caps = GetGraphicsCaps();
        caps.supportsDeferredShading = true;
        caps.npotRenderTargetSupport = 1;
        caps.supportsIndependentBlend = true;
        caps.supportsBlendMinMax = true;
        caps.supportsBlendLogicOps = true;
        caps.supportsAdvancedBlendModes = true;
    }
    ~ScopedShaderCaps()
    {
        GraphicsCaps& caps = GetGraphicsCaps();
        caps.supportsDeferredShading = m_Saved.deferred;
        caps.npotRenderTargetSupport = m_Saved.npot;
        caps.supportsIndependentBlend = m_Saved.independent;
        caps.supportsBlendMinMax = m_Saved.minMax;
        caps.supportsBlendLogicOps = m_Saved.logic;
        caps.supportsAdvancedBlendModes = m_Saved.advanced;
    }
    ScopedShaderCaps(const ScopedShaderCaps&) = delete;
    ScopedShaderCaps& operator=(const ScopedShaderCaps&) = delete;

private:
    struct Saved
    {
        bool deferred;
        uint32_t npot;
        bool independent, minMax, logic, advanced;
    };
    static Saved Capture()
    {
        const GraphicsCaps& caps = GetGraphicsCaps();
        return Saved{caps.supportsDeferredShading, caps.npotRenderTargetSupport, caps.supportsIndependentBlend,
                     caps.supportsBlendMinMax,     caps.supportsBlendLogicOps,   caps.supportsAdvancedBlendModes};
    }
    Saved m_Saved;
};

// A recording device as the current device while it lives.
class ScopedRecordingDevice
{
public:
    ScopedRecordingDevice() : m_Previous(IsGfxDevicePresent() ? &GetGfxDevice() : nullptr) { SetGfxDevice(&m_Device); }
    ~ScopedRecordingDevice() { SetGfxDevice(m_Previous); }
    ScopedRecordingDevice(const ScopedRecordingDevice&) = delete;
    ScopedRecordingDevice& operator=(const ScopedRecordingDevice&) = delete;

    RecordingGfxDevice& Device() { return m_Device; }
    GfxCallLog& Log() { return m_Device.GetLog(); }

private:
    RecordingGfxDevice m_Device;
    GfxDevice* m_Previous;
};

inline ShaderTagID Tag(const char* name)
{
    return GetShaderTagID(name, std::char_traits<char>::length(name));
}

inline SerializedShaderFloatValue NamedValue(const char* property)
{
    SerializedShaderFloatValue value(123.0f); // the stored literal of a named value is ignored
    value.name.SetFromName(property);
    return value;
}

// A stored pass: a grab pass (which the device runs when it renders to any size) or a normal pass
// without programs (which it never runs), with a light mode unless null.
inline SerializedPass MakeStoredPass(int type, const char* name, const char* lightMode)
{
    SerializedPass pass;
    pass.m_Type = type;
    pass.m_Name = name;
    pass.m_State.m_Name = name;
    if (lightMode != nullptr)
    {
        if (type == kSerializedPassGrab)
            pass.m_Tags.tags[kShaderTagLightMode] = Tag(lightMode);
        else
            pass.m_State.m_Tags.tags[kShaderTagLightMode] = Tag(lightMode);
    }
    return pass;
}

inline SerializedPass MakeUsePass(const std::string& useName)
{
    SerializedPass pass;
    pass.m_Type = kSerializedPassUse;
    pass.m_UseName = useName.c_str();
    return pass;
}

// A runtime pass made by hand: a grab pass (supported) or a normal pass without programs
// (unsupported), with the light mode unless null.
inline ShaderPass* MakeRuntimePass(int kind, const char* lightMode, const char* name = "")
{
    ShaderPass* pass = VIREL_NEW(ShaderPass, kMemShader)();
    pass->m_Type = kind;
    pass->m_Name = name;
    if (lightMode != nullptr)
        pass->m_Tags[kShaderTagLightMode] = Tag(lightMode);
    return pass;
}

// A sub-shader owning the passes (their creation references move into it).
inline RuntimeSubShader* MakeRuntimeSubShader(std::initializer_list<ShaderPass*> passes)
{
    RuntimeSubShader* subShader = VIREL_NEW(RuntimeSubShader, kMemShader)();
    for (ShaderPass* pass : passes)
        subShader->m_Passes.push_back(pass);
    subShader->m_PassCount = static_cast<int32_t>(subShader->m_Passes.size());
    return subShader;
}

struct DeleteRuntimeSubShader
{
    void operator()(RuntimeSubShader* subShader) const { VIREL_DELETE(subShader, kMemShader); }
};
typedef std::unique_ptr<RuntimeSubShader, DeleteRuntimeSubShader> SubShaderPtr;

struct DestroyRuntimeShaderDeleter
{
    void operator()(RuntimeShader* shader) const { DestroyRuntimeShader(shader); }
};
typedef std::unique_ptr<RuntimeShader, DestroyRuntimeShaderDeleter> RuntimeShaderPtr;
} // namespace runtime_shader_test
