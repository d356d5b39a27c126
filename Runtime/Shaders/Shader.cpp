// The Shader asset: its stored form and transfer, the build into its runtime form after load,
// the shadow-caster pass and the queries renderers ask, and the hooks through which the runtime
// form's builds find the shaders a shader names. Main thread, except the threaded after-load.

#include "Runtime/Shaders/Shader.h"

#include "Runtime/Core/Log/LogAssert.h"
#include "Runtime/Objects/PPtr.h"
#include "Runtime/Objects/TypeRegistry.h"
#include "Runtime/Serialize/BinaryReadTransfer.h"
#include "Runtime/Serialize/BinaryWriteTransfer.h"
#include "Runtime/Serialize/CheckedReadTransfer.h"
#include "Runtime/Serialize/RemapTransfer.h"
#include "Runtime/Serialize/TypeTreeTransfer.h"
#include "Runtime/Shaders/ComputeShaderObject.h"
#include "Runtime/Shaders/RuntimeShaderBuildRecord.h"
#include "Runtime/Shaders/ScriptMapper.h"
#include "Runtime/Shaders/ShaderGlobals.h"
#include "Runtime/Shaders/ShaderProgramBlob.h"
#include "Runtime/Shaders/ShaderSubProgramCreation.h"
#include "Runtime/Shaders/ShaderVariantCollection.h"

#include <algorithm>
#include <cstring>

VIREL_IMPLEMENT_OBJECT_CLASS(Shader, "", Shader::kPersistentTypeID)
VIREL_IMPLEMENT_SERIALIZE(Shader)

namespace
{
// What an unusable shader draws with: the default runtime shader, or the stand-in while there
// is none (before graphics start-up, or while the error shader itself is built).
RuntimeShader* RuntimeShaderForUnsupported()
{
    RuntimeShader* shared = GetDefaultRuntimeShader();
    return shared != nullptr ? shared : GetFallbackRuntimeShader();
}
} // namespace

Shader::Shader(MemoryLabel label, ObjectCreationMode mode)
    : Super(label, mode), m_RuntimeShader(GetDefaultRuntimeShader()), m_ShadowCasterPass(nullptr),
      m_ShadowCasterPassIndex(0), m_NeedsBuild(false), m_ShaderName(kMemString)
{
    if (m_RuntimeShader == nullptr)
        EnsureGlobalMaximumShaderLOD();
    // An object made on a loading thread is not registered yet: its lookups wait for the build.
    if (mode != kCreateObjectFromNonMainThread)
        FindShadowCasterPass();
}

Shader::~Shader()
{
    ForgetCachedShader(this);
}

template <typename TransferFunction> void Shader::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
    // The stored name is the shader name until the build gives the parsed one.
    if (transfer.IsReading())
        m_ShaderName = NamedObject::GetName();
    m_Stored.Transfer(transfer);
}

void Shader::SetName(const char* name)
{
    // A null name is refused (and logged) by the base; the shader name stays with it.
    Super::SetName(name);
    if (name != nullptr)
        m_ShaderName = name;
}

void Shader::FreeOwnRuntimeShader()
{
    if (m_RuntimeShader != nullptr && !IsSharedRuntimeShader(m_RuntimeShader))
        DestroyRuntimeShader(m_RuntimeShader);
    m_RuntimeShader = nullptr;
    m_ShadowCasterPass = nullptr;
    m_ShadowCasterPassIndex = 0;
}

void Shader::MainThreadCleanup()
{
    FreeOwnRuntimeShader();
    m_Stored.m_ParsedForm = SerializedShader();
    ShaderProgramBlobBytes().swap(m_Stored.m_ProgramBlob);
    const ShaderMaterialHooks* hooks = &GetShaderMaterialHooks();
    if (hooks->repointMaterialsOfShader != nullptr)
        hooks->repointMaterialsOfShader(*this);
    Super::MainThreadCleanup();
}

void Shader::AwakeFromLoadThreaded()
{
    Super::AwakeFromLoadThreaded();
    if (m_RuntimeShader != nullptr && m_RuntimeShader == GetDefaultRuntimeShader())
    {
        m_RuntimeShader = nullptr;
        m_ShadowCasterPass = nullptr;
        m_ShadowCasterPassIndex = 0;
        m_NeedsBuild = true;
    }
}

void Shader::AwakeFromLoad(AwakeFromLoadMode mode)
{
    Super::AwakeFromLoad(mode);
    if (m_NeedsBuild || m_RuntimeShader == nullptr)
        BuildAndFindShadowCasterPass();
}

void Shader::BuildAndFindShadowCasterPass()
{
    Build();
    FindShadowCasterPass();
}

void Shader::Build()
{
    m_NeedsBuild = false;
    FreeOwnRuntimeShader();
    const SerializedShader& parsed = m_Stored.m_ParsedForm;
    if (!parsed.m_Name.empty())
    {
        Super::SetName(parsed.m_Name.c_str());
        m_ShaderName = parsed.m_Name;
    }

    RuntimeShader* built = BuildRuntimeShader(parsed, m_Stored.m_Dependencies, m_Stored.m_ShaderIsBaked, this);
    if (built->m_SubShaders.empty())
    {
        if (!parsed.m_DisableNoSubshadersMessage)
        {
            PrintConsole("ERROR: Shader ");
            PrintConsole("Shader is not supported on this GPU (none of subshaders/fallbacks are suitable)");
        }
        DestroyRuntimeShader(built);
        built = nullptr;
    }

    // The build has used the stored form and the programs; they are not kept.
    m_Stored.m_ParsedForm = SerializedShader();
    ShaderProgramBlobBytes().swap(m_Stored.m_ProgramBlob);
    m_ShadowCasterPass = nullptr;
    m_ShadowCasterPassIndex = 0;

    if (built == nullptr)
    {
        PrintConsole("WARNING: Shader ");
        PrintConsole("Unsupported: '%s' - Setting to default shader.\n", m_ShaderName.c_str());
        built = RuntimeShaderForUnsupported();
    }
    m_RuntimeShader = built;
}

void Shader::FindShadowCasterPass()
{
    m_ShadowCasterPass = nullptr;
    m_ShadowCasterPassIndex = 0;
    if (m_RuntimeShader == nullptr)
        return;
    m_RuntimeShader->SelectSubShaders(this);
    const ShaderTagID shadowCaster = GetShaderPassTypeTagID(kPassShadowCaster);
    for (const RuntimeSubShader* subShader : m_RuntimeShader->m_SubShaders)
    {
        for (size_t index = 0; index < subShader->m_Passes.size(); ++index)
        {
            ShaderPass* pass = subShader->m_Passes[index];
            if (pass->FindTag(kShaderTagLightMode) == shadowCaster)
            {
                m_ShadowCasterPass = pass;
                m_ShadowCasterPassIndex = static_cast<int32_t>(index);
                return;
            }
        }
    }
}

ShaderPass* Shader::GetShadowCasterPass(int subShaderIndex, int& outPassIndex) const
{
    outPassIndex = 0;
    if (m_RuntimeShader == nullptr || subShaderIndex < 0 ||
        static_cast<size_t>(subShaderIndex) >= m_RuntimeShader->m_SubShaders.size())
        return nullptr;
    const RuntimeSubShader& subShader = *m_RuntimeShader->m_SubShaders[subShaderIndex];
    if (!subShader.m_CastsShadows)
        return nullptr;
    const int32_t own = subShader.m_ShadowCasterPass;
    if (own >= 0 && static_cast<size_t>(own) < subShader.m_Passes.size())
    {
        outPassIndex = own;
        return subShader.m_Passes[own];
    }
    outPassIndex = m_ShadowCasterPassIndex;
    return m_ShadowCasterPass;
}

int Shader::GetSupportedSubShaderIndex() const
{
    return m_RuntimeShader != nullptr ? m_RuntimeShader->m_ActiveSubShader : 0;
}

const RuntimeSubShader* Shader::GetActiveSubShader() const
{
    if (m_RuntimeShader == nullptr || m_RuntimeShader->m_ActiveSubShader < 0 ||
        size_t(m_RuntimeShader->m_ActiveSubShader) >= m_RuntimeShader->m_SubShaders.size())
        return nullptr;
    return m_RuntimeShader->m_SubShaders[size_t(m_RuntimeShader->m_ActiveSubShader)];
}

bool Shader::IsSupported() const
{
    // A shader left on the stand-in (built before the error shader was there) is as unsupported
    // as one on the default runtime shader.
    return m_RuntimeShader != nullptr && !IsSharedRuntimeShader(m_RuntimeShader);
}

int Shader::FindSubShaderWithTag(ShaderTagID tag, ShaderTagID value) const
{
    if (m_RuntimeShader == nullptr)
        return -1;
    const dynamic_array<RuntimeSubShader*>& subShaders = m_RuntimeShader->m_SubShaders;
    for (size_t index = 0; index < subShaders.size(); ++index)
    {
        ShaderTagMap::const_iterator found = subShaders[index]->m_Tags.find(tag);
        if (found != subShaders[index]->m_Tags.end() && found->second == value)
            return static_cast<int>(index);
    }
    return -1;
}

void Shader::ResetToDefaultRuntimeShader()
{
    RuntimeShader* shared = RuntimeShaderForUnsupported();
    if (m_RuntimeShader == shared)
        return;
    FreeOwnRuntimeShader();
    m_RuntimeShader = shared;
}

void Shader::DropDefaultRuntimeShader()
{
    if (!IsSharedRuntimeShader(m_RuntimeShader))
        return;
    m_RuntimeShader = nullptr;
    m_ShadowCasterPass = nullptr;
    m_ShadowCasterPassIndex = 0;
}

uint32_t GetShaderCompilerPlatform(int rendererType)
{
    return GetShaderCompilerPlatformForRenderer(rendererType);
}

// ---- The hooks of the runtime form's builds

namespace
{
// A shader found while another builds is built first when it waits for its build, unless its
// own build is what is under way (a cycle, which the runtime ends as "not found").
void BuildIfWaiting(Shader& shader)
{
    if (shader.NeedsBuild() && !RuntimeShaderBuildRecord::IsUnderWay(&shader))
        shader.BuildAndFindShadowCasterPass();
}

RuntimeShader* GetShaderAssetRuntimeShader(Shader* shader)
{
    if (shader == nullptr)
        return nullptr;
    BuildIfWaiting(*shader);
    return shader->GetRuntimeShader();
}

void DescribeShaderAssetForSubPrograms(Shader* shader, ShaderSubProgramOwner& out)
{
    ShaderAssetFields& stored = shader->GetStoredFields();
    out.programBlob = stored.m_ProgramBlob.empty() ? nullptr : stored.m_ProgramBlob.data();
    out.programBlobSize = stored.m_ProgramBlob.size();
    out.shaderName = stored.m_ParsedForm.m_Name.c_str();
    out.assetName = shader->NamedObject::GetName();
    out.instanceId = shader->GetInstanceID();
}

const RuntimeShaderAssetHooks kShaderAssetHooks = {&FindShaderAssetDependency, &GetShaderAssetRuntimeShader,
                                                   &DescribeShaderAssetForSubPrograms};
} // namespace

Shader* FindShaderAssetDependency(const char* name, ShaderDependencyList& dependencies, bool baked)
{
    if (name == nullptr)
        return nullptr;
    if (baked)
    {
        // Only the stored list: a baked shader names nothing else. A shader written under a
        // built-in shader's earlier name finds the shader of its current name.
        const char* current = FindCurrentShaderName(name);
        for (size_t index = 0; index < dependencies.size(); ++index)
        {
            Shader* shader = dependencies[index];
            if (shader == nullptr)
                continue;
            BuildIfWaiting(*shader);
            const char* shaderName = shader->GetShaderName().c_str();
            if (std::strcmp(shaderName, name) == 0 || (current != nullptr && std::strcmp(shaderName, current) == 0))
                return shader;
        }
        return nullptr;
    }
    Shader* shader = FindShaderByName(name);
    if (shader == nullptr)
        return nullptr;
    BuildIfWaiting(*shader);
    const PPtr<Shader> reference(shader);
    if (std::find(dependencies.begin(), dependencies.end(), reference) == dependencies.end())
        dependencies.push_back(reference);
    return shader;
}

void InstallShaderAssetHooks()
{
    SetRuntimeShaderAssetHooks(&kShaderAssetHooks);
}

void RemoveShaderAssetHooks()
{
    SetRuntimeShaderAssetHooks(nullptr);
}

void RegisterShaderClasses(TypeRegistry& registry)
{
    Shader::RegisterClassType(registry);
    ComputeShaderObject::RegisterClassType(registry);
    RegisterShaderVariantCollectionClass(registry);
    RegisterScriptMapperClasses(registry);
}
