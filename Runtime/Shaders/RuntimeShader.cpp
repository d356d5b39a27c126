// The lifetime of the runtime shader form: passes counted by their holders, sub-shaders that
// release their passes, copies for fallbacks, the shader's destruction, tag and queue queries,
// the dependency hooks with the record of the builds under way, and the selection globals.
// Main thread (see RuntimeShader.h).

#include "Runtime/Shaders/RuntimeShader.h"

#include "Runtime/Core/Allocator/Allocation.h"
#include "Runtime/GfxDevice/ShaderPropertySheet.h"
#include "Runtime/Shaders/RuntimeShaderBuildRecord.h"

#include <algorithm>
#include <cstring>

// Indexed by pass type, so the entries must stay in the order of the type values. A type added to
// the count without a row here would silently read as 0.
const int32_t kShaderPassCategoryOfType[kShaderPassTypeCount] = {
    kShaderPassCategoryNone,           // ALWAYS
    kPassCategoryVertexLit,            // VERTEX
    kPassCategoryVertexLitLightmapped, // VERTEXLM
    kPassCategoryVertexLitLightmapped, // VERTEXLMRGBM
    kPassCategoryForward,              // FORWARDBASE
    kPassCategoryForward,              // FORWARDADD
    kPassCategoryLightPrepass,         // PREPASSBASE
    kPassCategoryLightPrepass,         // PREPASSFINAL
    kShaderPassCategoryNone,           // SHADOWCASTER
    kShaderPassCategoryNone,           // SHADOWCOLLECTOR
    kPassCategoryDeferred,             // DEFERRED
    kShaderPassCategoryNone,           // META
    kPassCategoryMotionVectors,        // MOTIONVECTORS
    kShaderPassCategoryNone,           // NEVEREXECUTED
};

// A value bound to a property is never default, whatever number it holds now, because the property
// can change it later. The literals are compared exactly, which works since these small whole
// numbers are exact as floats.
bool ShaderStencilOpValues::IsDefault() const
{
    return comp.IsLiteral() && pass.IsLiteral() && fail.IsLiteral() && zFail.IsLiteral() && comp.value == 8.0f &&
           pass.value == 0.0f && fail.value == 0.0f && zFail.value == 0.0f;
}

ShaderState::ShaderState()
    : m_StateCache(kMemDynamicArray), m_PropertyIDs(kMemDynamicArray), m_FailedKeywordSets(kMemDynamicArray)
{
    for (ShaderProgram*& program : m_Programs)
        program = nullptr;
}

ShaderState::~ShaderState()
{
    ReleasePrograms();
}

// Falls back to the first entry when the key has none, so a non-null result does not prove that
// the key was found; compare its key if that matters. Null comes back only when the cache is
// empty. The pointer goes into the array and does not survive changes to it.
const ShaderStateCacheEntry* ShaderState::FindStateCacheEntry(int32_t key) const
{
    for (const ShaderStateCacheEntry& entry : m_StateCache)
        if (entry.key == key)
            return &entry;
    return m_StateCache.empty() ? nullptr : &m_StateCache[0];
}

ShaderPass::ShaderPass() : m_PropertyIDs(kMemDynamicArray) {}

ShaderPass::~ShaderPass() {}

// Sub-shaders share passes, each holding one reference. A count of 2 drops to 1 and the pass lives
// on; the next call deletes it, so the caller must not touch the pass after giving up its
// reference.
void ShaderPass::Release()
{
    if (m_RefCount <= 1)
    {
        VIREL_DELETE(this, kMemShader);
        return;
    }
    --m_RefCount;
}

ShaderTagID ShaderPass::FindTag(ShaderTagID tag) const
{
    ShaderTagMap::const_iterator found = m_Tags.find(tag);
    return found != m_Tags.end() ? found->second : kShaderTagNone;
}

// Keeps the list ascending and free of duplicates, provided it was so before. Into 3, 7, 9 the id
// 8 goes before 9, while 7 changes nothing.
void InsertSortedPropertyID(dynamic_array<int32_t>& ids, int32_t id)
{
    int32_t* at = std::lower_bound(ids.begin(), ids.end(), id);
    if (at == ids.end() || *at != id)
        ids.insert(at, id);
}

RuntimeSubShader::RuntimeSubShader() : m_Passes(kMemDynamicArray) {}

RuntimeSubShader::~RuntimeSubShader()
{
    // Passes are released rather than deleted, as a copy of this sub-shader or a caller of
    // FindPassesByName may still hold them.
    for (ShaderPass* pass : m_Passes)
        pass->Release();
}

ShaderTagID RuntimeSubShader::FindTag(ShaderTagID tag) const
{
    ShaderTagMap::const_iterator found = m_Tags.find(tag);
    return found != m_Tags.end() ? found->second : kShaderTagNone;
}

// Appends to the list without clearing it and returns how many passes this call added. Each
// carries a new reference that the caller must release. The names must match exactly, case
// included, and several passes may share one.
int RuntimeSubShader::FindPassesByName(const char* name, dynamic_array<ShaderPass*>& out) const
{
    int found = 0;
    for (ShaderPass* pass : m_Passes)
    {
        if (std::strcmp(pass->m_Name.c_str(), name) != 0)
            continue;
        pass->Retain();
        out.push_back(pass);
        ++found;
    }
    return found;
}

void RuntimeSubShader::RemovePass(size_t index)
{
    // The release has to come before the erase, which overwrites the slot holding the pointer. The
    // index is not checked and must be in range.
    m_Passes[index]->Release();
    m_Passes.erase(m_Passes.begin() + index);
    // The stored count mirrors the array and has to be refreshed whenever passes are added or
    // removed.
    m_PassCount = static_cast<int32_t>(m_Passes.size());
}

// The passes are shared, not cloned: each gains a reference, so either sub-shader can be destroyed
// first, but a change to a pass shows in both. The tags are copied and can differ afterwards.
RuntimeSubShader* CopyRuntimeSubShader(const RuntimeSubShader& source)
{
    RuntimeSubShader* copy = VIREL_NEW(RuntimeSubShader, kMemShader)();
    copy->m_Passes.reserve(source.m_Passes.size());
    for (ShaderPass* pass : source.m_Passes)
    {
        pass->Retain();
        copy->m_Passes.push_back(pass);
    }
    copy->m_PassCount = static_cast<int32_t>(copy->m_Passes.size());
    copy->m_Tags = source.m_Tags;
    copy->m_LOD = source.m_LOD;
    copy->m_CastsShadows = source.m_CastsShadows;
    copy->m_ShadowCasterPass = source.m_ShadowCasterPass;
    return copy;
}

RuntimeShader::RuntimeShader() : m_SubShaders(kMemDynamicArray), m_RemovedSubShaders(kMemDynamicArray)
{
    // No sub-shader is chosen for a category yet; 0 would name the first one.
    for (int32_t& choice : m_CategorySubShader)
        choice = -1;
}

// The shader owns the sub-shaders in both lists, so a removed one must leave the first list when
// it enters the second, or it would be deleted twice.
RuntimeShader::~RuntimeShader()
{
    if (m_DefaultProperties != nullptr)
        m_DefaultProperties->Release();
    for (RuntimeSubShader* subShader : m_SubShaders)
        VIREL_DELETE(subShader, kMemShader);
    for (RuntimeSubShader* subShader : m_RemovedSubShaders)
        VIREL_DELETE(subShader, kMemShader);
}

void DestroyRuntimeShader(RuntimeShader* shader)
{
    VIREL_DELETE(shader, kMemShader);
}

// With activeOnly, just the active sub-shader is asked, and an index that is unset or out of range
// gives kShaderTagNone. Otherwise the first sub-shader in order that has the tag decides, even if
// a later one holds another value.
ShaderTagID RuntimeShader::FindTag(ShaderTagID tag, bool activeOnly) const
{
    if (activeOnly)
    {
        if (m_ActiveSubShader < 0 || static_cast<size_t>(m_ActiveSubShader) >= m_SubShaders.size())
            return kShaderTagNone;
        return m_SubShaders[m_ActiveSubShader]->FindTag(tag);
    }
    for (const RuntimeSubShader* subShader : m_SubShaders)
    {
        ShaderTagMap::const_iterator found = subShader->m_Tags.find(tag);
        if (found != subShader->m_Tags.end())
            return found->second;
    }
    return kShaderTagNone;
}

// A sub-shader's own queue wins unless it is -1. With a shader queue of 2000, a sub-shader set to
// 3000 gives 3000 and one left at -1 gives 2000; so does an index out of range.
int32_t RuntimeShader::GetSubShaderRenderQueue(int index) const
{
    if (index < 0 || static_cast<size_t>(index) >= m_SubShaders.size())
        return m_RenderQueue;
    const int32_t own = m_SubShaders[index]->m_RenderQueue;
    return own != -1 ? own : m_RenderQueue;
}

void RuntimeShader::PrepareStateCaches(int32_t key, const ShaderPropertySheet* first, const ShaderPropertySheet* second)
{
    // Covers the sub-shaders in use; those moved to the removed list are not prepared.
    for (RuntimeSubShader* subShader : m_SubShaders)
        for (ShaderPass* pass : subShader->m_Passes)
            pass->m_State.PrepareStateCache(key, first, second);
}

// ---- Dependency hooks and the builds under way

namespace
{
typedef core::vector<const Shader*, kMemShader> ShaderBuildList;
// The owners whose runtime form is being built, innermost last; only while a build runs.
ShaderBuildList* s_BuildsUnderWay = nullptr;

ShaderBuildList& BuildsUnderWay()
{
    if (s_BuildsUnderWay == nullptr)
        s_BuildsUnderWay = VIREL_NEW(ShaderBuildList, kMemShader)();
    return *s_BuildsUnderWay;
}
} // namespace

VIREL_DEFINE_HOOK_TABLE(RuntimeShaderAssetHooks, kHookTableRequired, VIREL_HOOK_SLOT(findDependencyShader),
                        VIREL_HOOK_SLOT(getRuntimeShader), VIREL_HOOK_SLOT(describeSubProgramOwner))

RuntimeShaderBuildRecord::RuntimeShaderBuildRecord(const Shader* owner) : m_Owner(owner)
{
    // Pushed for the lifetime of this record, so the record has to be in scope before the build
    // looks up its dependencies. A null owner is not tracked.
    if (m_Owner != nullptr)
        BuildsUnderWay().push_back(m_Owner);
}

RuntimeShaderBuildRecord::~RuntimeShaderBuildRecord()
{
    if (m_Owner == nullptr)
        return;
    ShaderBuildList& builds = BuildsUnderWay();
    // Removes the last entry without checking that it is this owner, so records must end in the
    // reverse order of their making, as nested scopes do.
    builds.pop_back();
    // The outermost build frees the list, leaving nothing allocated between builds.
    if (builds.empty())
    {
        VIREL_DELETE(s_BuildsUnderWay, kMemShader);
        s_BuildsUnderWay = nullptr;
    }
}

// Searches the whole list, not just the innermost build, since a cycle can run through several
// shaders. If A's build starts B's and B asks for A, the list holds A and B, and A is found.
bool RuntimeShaderBuildRecord::IsUnderWay(const Shader* shader)
{
    if (s_BuildsUnderWay == nullptr || shader == nullptr)
        return false;
    return std::find(s_BuildsUnderWay->begin(), s_BuildsUnderWay->end(), shader) != s_BuildsUnderWay->end();
}

// Can return a shader whose build is still running; use FindDependencyShader when its runtime form
// is needed. Without the hook no shader is found.
Shader* FindNamedShaderIgnoringBuilds(const char* name, ShaderDependencyList& dependencies, bool baked)
{
    if (GetRuntimeShaderAssetHooks().findDependencyShader == nullptr)
        return nullptr;
    return GetRuntimeShaderAssetHooks().findDependencyShader(name, dependencies, baked);
}

Shader* FindDependencyShader(const char* name, ShaderDependencyList& dependencies, bool baked)
{
    // The lookup runs before the check, so the hook is given the dependency list even when the
    // shader is then refused.
    Shader* shader = FindNamedShaderIgnoringBuilds(name, dependencies, baked);
    // A shader whose build started this one cannot give its runtime form yet: building it
    // again would never end.
    if (RuntimeShaderBuildRecord::IsUnderWay(shader))
        return nullptr;
    return shader;
}

// Null for a null shader, so the result of FindDependencyShader can be passed straight in.
RuntimeShader* GetDependencyRuntimeShader(Shader* shader)
{
    if (shader == nullptr || GetRuntimeShaderAssetHooks().getRuntimeShader == nullptr)
        return nullptr;
    return GetRuntimeShaderAssetHooks().getRuntimeShader(shader);
}

// ---- Selection globals

namespace
{
int32_t s_GlobalMaximumShaderLOD = kGlobalMaximumShaderLODDefault;
bool s_GlobalMaximumShaderLODSet = false;
core::string* s_GlobalRenderPipelineName = nullptr;
} // namespace

int32_t GetGlobalMaximumShaderLOD()
{
    return s_GlobalMaximumShaderLOD;
}

// Sets the default once; further calls leave the value alone until ResetGlobalMaximumShaderLODFlag
// clears the flag.
void EnsureGlobalMaximumShaderLOD()
{
    if (s_GlobalMaximumShaderLODSet)
        return;
    s_GlobalMaximumShaderLODSet = true;
    s_GlobalMaximumShaderLOD = kGlobalMaximumShaderLODDefault;
}

// Only the flag is cleared: the current maximum stays in force until the next
// EnsureGlobalMaximumShaderLOD puts the default back.
void ResetGlobalMaximumShaderLODFlag()
{
    s_GlobalMaximumShaderLODSet = false;
}

// The reference may point at the allocated name, so it must not be kept across
// CleanupGlobalRenderPipelineName.
const core::string& GetGlobalRenderPipelineName()
{
    // Before start-up (and in executables without it) the name is empty, as it is after.
    static const core::string s_Empty(kMemShader);
    return s_GlobalRenderPipelineName != nullptr ? *s_GlobalRenderPipelineName : s_Empty;
}

void InitializeGlobalRenderPipelineName()
{
    // A second call keeps the existing string and its contents.
    if (s_GlobalRenderPipelineName == nullptr)
        s_GlobalRenderPipelineName = VIREL_NEW(core::string, kMemShader)(kMemShader);
}

void CleanupGlobalRenderPipelineName()
{
    VIREL_DELETE(s_GlobalRenderPipelineName, kMemShader);
    // Clearing the pointer sends later readers to the empty name and lets the initializer make a
    // new string.
    s_GlobalRenderPipelineName = nullptr;
}
