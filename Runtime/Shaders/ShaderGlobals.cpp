// The shader-wide globals: the cached built-in shaders, the default runtime shader and its
// in-code stand-in, the rebuild and reset queues, the material side's hooks and the lookup by
// name. Main thread (see ShaderGlobals.h).

#include "Runtime/Shaders/ShaderGlobals.h"

#include "Runtime/Core/Allocator/Allocation.h"
#include "Runtime/Core/Containers/DynamicArray.h"
#include "Runtime/Core/Log/LogAssert.h"
#include "Runtime/GfxDevice/ShaderPropertySheet.h"
#include "Runtime/Objects/PPtr.h"
#include "Runtime/Player/BuiltinResourceTable.h"
#include "Runtime/Shaders/RuntimeShader.h"
#include "Runtime/Shaders/ScriptMapper.h"
#include "Runtime/Shaders/SerializedShader.h"
#include "Runtime/Shaders/Shader.h"

#include <cstring>

const ColorRGBA kShaderGlobalsColorBlueGrey(34.0f / 255.0f, 44.0f / 255.0f, 54.0f / 255.0f, 1.0f);
const ColorRGBA kShaderGlobalsColorDark(35.0f / 255.0f, 31.0f / 255.0f, 32.0f / 255.0f, 1.0f);

namespace
{
const char kErrorShaderResource[] = "Internal-ErrorShader.shader";
const char kClearShaderResource[] = "Internal-Clear.shader";
const char kFallbackShaderName[] = "Hidden/InternalErrorShader (in-code stand-in)";

Shader* s_ErrorShader = nullptr;
Shader* s_ClearShader = nullptr;
RuntimeShader* s_DefaultRuntimeShader = nullptr;
RuntimeShader* s_FallbackRuntimeShader = nullptr;

typedef dynamic_array<int32_t> ShaderIdQueue;
ShaderIdQueue* s_RebuildQueue = nullptr;
ShaderIdQueue* s_ResetQueue = nullptr;

Shader* LoadBuiltinShader(const char* name)
{
    BuiltinResourceTable* table = GetBuiltinResourceTable();
    if (table == nullptr)
        return nullptr;
    // The table logs a resource it cannot give.
    return static_cast<Shader*>(table->Find(Shader::GetTypeStatic(), name));
}

// One sub-shader with one pass of the default state and no programs, selected as the default
// runtime form of a shader of "ALWAYS" passes is.
RuntimeShader* BuildFallbackRuntimeShader()
{
    SerializedSubShader stored;
    SerializedPass pass;
    pass.m_Type = kSerializedPassNormal;
    stored.m_Passes.push_back(pass);
    ShaderDependencyList none;

    RuntimeShader* shader = VIREL_NEW(RuntimeShader, kMemShader)();
    shader->m_Name = kFallbackShaderName;
    shader->m_DefaultProperties = VIREL_NEW(ShaderPropertySheet, kMemShader)(kMemShader);
    if (RuntimeSubShader* subShader = BuildRuntimeSubShader(stored, none, false, nullptr))
    {
        // Pruning would remove a pass without programs: the pass types are set here instead.
        for (ShaderPass* built : subShader->m_Passes)
        {
            built->ComputePassType();
            built->m_State.CollectStateProperties(shader->m_DefaultProperties, shader->m_StatePropertyIDs);
        }
        shader->m_SubShaders.push_back(subShader);
    }
    shader->SelectSubShaders(nullptr);
    return shader;
}

ShaderIdQueue& Queue(ShaderIdQueue*& queue)
{
    if (queue == nullptr)
        queue = VIREL_NEW(ShaderIdQueue, kMemShader)(kMemShader);
    return *queue;
}

int32_t InstanceIdOf(const Shader* shader)
{
    return shader != nullptr ? shader->GetInstanceID() : 0;
}

// A shader whose programs failed is queued by every draw that applies one of its passes until
// the queues are worked: it is kept once.
void Enqueue(ShaderIdQueue*& queue, int32_t instanceId)
{
    ShaderIdQueue& ids = Queue(queue);
    for (int32_t queued : ids)
        if (queued == instanceId)
            return;
    ids.push_back(instanceId);
}
} // namespace

Shader* GetErrorShader()
{
    if (s_ErrorShader == nullptr)
        s_ErrorShader = LoadBuiltinShader(kErrorShaderResource);
    if (s_ErrorShader != nullptr && s_DefaultRuntimeShader == nullptr)
    {
        if (s_ErrorShader->NeedsBuild())
            s_ErrorShader->BuildAndFindShadowCasterPass();
        s_DefaultRuntimeShader = s_ErrorShader->GetRuntimeShader();
    }
    return s_ErrorShader;
}

Shader* GetCachedErrorShader()
{
    return s_ErrorShader;
}

Shader* GetClearShader()
{
    if (s_ClearShader == nullptr)
        s_ClearShader = LoadBuiltinShader(kClearShaderResource);
    return s_ClearShader;
}

Shader* GetCachedClearShader()
{
    return s_ClearShader;
}

void ForgetCachedShader(const Shader* shader)
{
    if (shader == nullptr)
        return;
    if (s_ErrorShader == shader)
        s_ErrorShader = nullptr;
    if (s_ClearShader == shader)
        s_ClearShader = nullptr;
}

RuntimeShader* GetDefaultRuntimeShader()
{
    return s_DefaultRuntimeShader;
}

RuntimeShader* GetFallbackRuntimeShader()
{
    if (s_FallbackRuntimeShader == nullptr)
        s_FallbackRuntimeShader = BuildFallbackRuntimeShader();
    return s_FallbackRuntimeShader;
}

bool IsSharedRuntimeShader(const RuntimeShader* runtime)
{
    return runtime != nullptr && (runtime == s_DefaultRuntimeShader || runtime == s_FallbackRuntimeShader);
}

void LoadErrorShaderAtGraphicsStartup()
{
    EnsureGlobalMaximumShaderLOD();
    if (GetErrorShader() == nullptr)
        ErrorStringMsg("The built-in error shader \"%s\" could not be loaded; shaders this device cannot run draw "
                       "with a stand-in that has no programs.",
                       kErrorShaderResource);
    if (s_DefaultRuntimeShader == nullptr)
        s_DefaultRuntimeShader = GetFallbackRuntimeShader();
}

void ReleaseDefaultShader()
{
    // No shader may keep pointing at what is freed here.
    dynamic_array<Object*> shaders(kMemTempAlloc);
    Object::CollectObjectsOfType(Shader::GetTypeStatic(), shaders, false);
    for (Object* object : shaders)
        static_cast<Shader*>(object)->DropDefaultRuntimeShader();
    if (s_DefaultRuntimeShader != nullptr && s_DefaultRuntimeShader != s_FallbackRuntimeShader)
        DestroyRuntimeShader(s_DefaultRuntimeShader);
    s_DefaultRuntimeShader = nullptr;
    if (s_FallbackRuntimeShader != nullptr)
        DestroyRuntimeShader(s_FallbackRuntimeShader);
    s_FallbackRuntimeShader = nullptr;
    ResetGlobalMaximumShaderLODFlag();
}

void QueueShaderRebuild(Shader* shader)
{
    Enqueue(s_RebuildQueue, InstanceIdOf(shader));
}

void QueueShaderReset(Shader* shader)
{
    Enqueue(s_ResetQueue, InstanceIdOf(shader));
}

size_t GetShaderRebuildQueueSize()
{
    return s_RebuildQueue != nullptr ? s_RebuildQueue->size() : 0;
}

size_t GetShaderResetQueueSize()
{
    return s_ResetQueue != nullptr ? s_ResetQueue->size() : 0;
}

void ProcessShaderQueues()
{
    if (GetShaderRebuildQueueSize() == 0 && GetShaderResetQueueSize() == 0)
        return;

    // Taken out first: a shader queued while the queues are worked keeps its place.
    ShaderIdQueue rebuild(kMemShader);
    rebuild.swap(Queue(s_RebuildQueue));
    for (int32_t instanceId : rebuild)
    {
        Shader* shader = PPtr<Shader>(instanceId);
        if (shader == nullptr || shader->GetRuntimeShader() == nullptr || !shader->IsSupported())
            continue;
        RuntimeShader& runtime = *shader->GetRuntimeShader();
        runtime.RemoveUnsupportedSubShaders();
        if (runtime.m_SubShaders.empty())
        {
            Enqueue(s_ResetQueue, instanceId);
            continue;
        }
        // The sub-shaders left have new indices: the selection (and the shadow-caster pass, when
        // one was cached) is made again, so no choice points past the list.
        if (shader->GetCachedShadowCasterPass() != nullptr)
            shader->FindShadowCasterPass();
        else
            runtime.SelectSubShaders(shader);
    }

    ShaderIdQueue reset(kMemShader);
    reset.swap(Queue(s_ResetQueue));
    for (int32_t instanceId : reset)
    {
        Shader* shader = PPtr<Shader>(instanceId);
        if (shader != nullptr)
            shader->ResetToDefaultRuntimeShader();
    }

    if (GetShaderMaterialHooks().refreshAllMaterials != nullptr)
        GetShaderMaterialHooks().refreshAllMaterials();
}

void InitializeShaderQueues()
{
    Queue(s_RebuildQueue);
    Queue(s_ResetQueue);
}

void CleanupShaderQueues()
{
    VIREL_DELETE(s_RebuildQueue, kMemShader);
    s_RebuildQueue = nullptr;
    VIREL_DELETE(s_ResetQueue, kMemShader);
    s_ResetQueue = nullptr;
}

VIREL_DEFINE_HOOK_TABLE(ShaderMaterialHooks, kHookTableRequired, VIREL_HOOK_SLOT(repointMaterialsOfShader),
                        VIREL_HOOK_SLOT(refreshAllMaterials))

Shader* FindShaderByName(const char* name)
{
    if (name == nullptr)
        return nullptr;
    if (const ScriptMapper* mapper = GetScriptMapper())
        return mapper->FindShader(core::string(name, kMemTempAlloc));
    dynamic_array<Object*> shaders(kMemTempAlloc);
    Object::CollectObjectsOfType(Shader::GetTypeStatic(), shaders, true);
    for (Object* object : shaders)
    {
        Shader* shader = static_cast<Shader*>(object);
        if (std::strcmp(shader->GetShaderName().c_str(), name) == 0)
            return shader;
    }
    return nullptr;
}
