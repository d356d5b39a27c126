// Completing and choosing from a built runtime shader: the fallback's sub-shaders appended, the
// named dependencies checked, the passes and sub-shaders the device cannot run pruned, the
// properties the states read collected, and the sub-shader chosen for each rendering path. Main
// thread, during the build and between frames, while nothing draws from the shader. Problems
// are console lines (fallbacks, dependencies, pruning) or log entries (unknown queues); the
// shader is kept either way.

#include "Runtime/Shaders/RuntimeShader.h"

#include "Runtime/Core/Allocator/Allocation.h"
#include "Runtime/Core/Log/LogAssert.h"
#include "Runtime/GfxDevice/GraphicsCaps.h"
#include "Runtime/GfxDevice/ShaderPropertySheet.h"
#include "Runtime/Objects/NamedObject.h"
#include "Runtime/Shaders/RuntimeShaderBuildRecord.h"
#include "Runtime/Shaders/SerializedShader.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace
{
// The tag's name is folded to upper case on a private copy and searched as a substring, so
// upperCaseWord must itself be upper case or nothing matches. Folding touches ASCII a to z alone
// and does not depend on the locale. With "ONLYDIRECTIONAL", a tag written "OnlyDirectional"
// matches, and so does a longer text that lists it among other words.
bool TagTextContains(ShaderTagID value, const char* upperCaseWord)
{
    core::string text = GetShaderTagName(value);
    for (size_t i = 0; i < text.size(); ++i)
        if (text[i] >= 'a' && text[i] <= 'z')
            text[i] = static_cast<char>(text[i] - 'a' + 'A');
    return std::strstr(text.c_str(), upperCaseWord) != nullptr;
}

// Presence is the whole test: a tag whose value reads "False" still counts as there. Use FindTag
// where the value matters.
bool HasTag(const ShaderTagMap& tags, ShaderTagID tag)
{
    return tags.find(tag) != tags.end();
}

bool PassTypeHasCategory(int32_t passType)
{
    // The range test must come first, because the shift below is undefined for a negative type or
    // one as wide as the mask.
    return passType >= 0 && passType < kShaderPassTypeCount &&
           ((kShaderPassTypesWithCategoryMask >> passType) & 1) != 0;
}

int32_t CategoryOfPassType(int32_t passType)
{
    // The table is indexed after the check, so a type out of range or without a category gives
    // kShaderPassCategoryNone instead of reading past the table.
    return PassTypeHasCategory(passType) ? kShaderPassCategoryOfType[passType] : kShaderPassCategoryNone;
}

void LogUndefinedQueue(const NamedObject* shader, ShaderTagID queue)
{
    const core::string text = GetShaderTagName(queue);
    // A null shader is accepted: the entry is then logged with instance ID 0 and the name
    // "Unknown".
    LogMessageFormat(kLogModeError, shader != nullptr ? shader->GetInstanceID() : 0, __FILE__, __LINE__,
                     "Shader %s uses undefined Queue: '%s'", shader != nullptr ? shader->GetName() : "Unknown",
                     text.c_str());
}

bool IsRegularPropertyID(int32_t id)
{
    return id >= 0 && id < kFirstBuiltinPropertyID;
}

// Records the property behind one state value in state.m_PropertyIDs. A value with no property
// behind it, or with a built-in one, leaves the state untouched. CollectStateProperties clears the
// list and the flag before the first call for a state.
void AddStateValueProperty(const ShaderStateValue& value, const ShaderPropertySheet* defaults, ShaderState& state)
{
    const int32_t id = value.name.index;
    if (!IsRegularPropertyID(id))
        return;
    // A linear search keeps the list free of duplicates and in order of first use: a state that
    // reads the same property for srcBlend and destBlend lists it once.
    bool present = false;
    for (int32_t known : state.m_PropertyIDs)
        present = present || known == id;
    if (!present)
        state.m_PropertyIDs.push_back(id);
    // A property counts as declared only if the defaults hold it as a float; the same ID under
    // another type still raises the flag. Without a default sheet, each regular property is
    // undeclared. The flag is sticky, so one such value marks the state for good until the next
    // collection.
    if (defaults == nullptr || defaults->FindProperty(id, kShaderPropFloat) < 0)
        state.m_DependsOnUndeclaredProperties = true;
}
} // namespace

// ---- Fallback and dependencies

void RuntimeShader::ResolveFallback(const SerializedShader& serialized, ShaderDependencyList& dependencies, bool baked)
{
    // Having no fallback is normal and passes without a message. The two failures below do print,
    // and leave the shader with its own sub-shaders.
    if (m_FallbackName.empty())
        return;
    Shader* fallback = FindDependencyShader(m_FallbackName.c_str(), dependencies, baked);
    if (fallback == nullptr)
    {
        PrintConsole("Shader '%s': fallback shader '%s' not found\n", serialized.m_Name.c_str(),
                     m_FallbackName.c_str());
        return;
    }
    RuntimeShader* runtime = GetDependencyRuntimeShader(fallback);
    if (runtime == nullptr)
    {
        PrintConsole("Shader '%s': failed to set fallback shader '%s'\n", serialized.m_Name.c_str(),
                     m_FallbackName.c_str());
        return;
    }
    // The copies go after the shader's own sub-shaders, and SelectSubShaders takes the lowest
    // fitting index, so the fallback serves a path only when no own sub-shader does. Copies are
    // needed because PruneUnsupported deletes what it removes from this list, and the fallback
    // must keep its own objects.
    m_SubShaders.reserve(m_SubShaders.size() + runtime->m_SubShaders.size());
    for (const RuntimeSubShader* subShader : runtime->m_SubShaders)
        m_SubShaders.push_back(CopyRuntimeSubShader(*subShader));
}

void RuntimeShader::CheckDependencies(const SerializedShader& serialized, ShaderDependencyList& dependencies,
                                      bool baked)
{
    (void)serialized;
    // A missing dependency is reported and nothing more: the entry stays in m_Dependencies and the
    // build goes on.
    for (const RuntimeShaderDependency& dependency : m_Dependencies)
    {
        // Only whether the shader exists matters here, so one whose build is under way counts.
        if (FindNamedShaderIgnoringBuilds(dependency.to.c_str(), dependencies, baked) == nullptr)
            PrintConsole("Shader '%s': dependency '%s' shader '%s' not found\n", m_Name.c_str(),
                         dependency.from.c_str(), dependency.to.c_str());
    }
    // Pruning comes before collecting, so that passes this device drops add no property IDs to
    // m_StatePropertyIDs. It covers what m_SubShaders holds at this moment, so the fallback's
    // copies have to be appended before this call to be pruned as well.
    PruneUnsupported();
    for (RuntimeSubShader* subShader : m_SubShaders)
        for (ShaderPass* pass : subShader->m_Passes)
            pass->m_State.CollectStateProperties(m_DefaultProperties, m_StatePropertyIDs);
}

// ---- Pruning

void RuntimeShader::RemoveUnsupportedSubShaders()
{
    // Walking from the back keeps erase from shifting entries not yet visited: with three
    // sub-shaders the indexes run 2, 1, 0. The decrement sits in the condition because the
    // unsigned index cannot go below zero; an empty list ends at once.
    for (size_t index = m_SubShaders.size(); index-- > 0;)
    {
        RuntimeSubShader* subShader = m_SubShaders[index];
        if (subShader->RemoveUnsupportedPasses(m_Name.c_str()))
            continue;
        // Ownership moves to m_RemovedSubShaders before the pointer leaves m_SubShaders. Deletion
        // is left to PruneUnsupported, so a direct caller of this method still has the removed
        // objects to deal with.
        m_RemovedSubShaders.push_back(subShader);
        m_SubShaders.erase(m_SubShaders.begin() + index);
    }
}

void RuntimeShader::PruneUnsupported()
{
    RemoveUnsupportedSubShaders();
    for (RuntimeSubShader* subShader : m_RemovedSubShaders)
        VIREL_DELETE(subShader, kMemShader);
    // The pointers are dangling after the loop above, so the list is emptied to keep a second
    // prune from deleting them again.
    m_RemovedSubShaders.clear();
}

// Returns false when the whole sub-shader must go, either because a pass it cannot do without is
// unsupported or because no pass is left. In the first case it stops midway, with some passes
// already removed and later ones without a computed type, so a rejected sub-shader must not be
// used further.
bool RuntimeSubShader::RemoveUnsupportedPasses(const char* shaderName)
{
    if (!m_Passes.empty())
    {
        // Pass-type bits and category bits share one mask, so a removed pass also takes the
        // passes whose type number equals its category number.
        uint32_t removedMask = 0;
        bool removedAny = false;
        for (size_t index = 0; index < m_Passes.size();)
        {
            ShaderPass* pass = m_Passes[index];
            // The type is set before the support test because the masks below, and later
            // ComputeInfo, read m_PassType from the state.
            pass->ComputePassType();
            if (pass->IsSupported(shaderName))
            {
                ++index;
                continue;
            }
            const ShaderTagID lightMode = pass->FindTag(kShaderTagLightMode);
            // An unsupported pass without a LightMode, or with one of the vertex-lit ones,
            // condemns the whole sub-shader. With other light modes just that pass is dropped and
            // the rest may still serve.
            if (lightMode == kShaderTagNone || lightMode == kShaderTagVertex || lightMode == kShaderTagVertexLM ||
                lightMode == kShaderTagVertexLMRGBM)
                return false;
            const int32_t type = pass->m_State.m_PassType;
            // Were the removed pass of type 5 in category 2, the mask would gain bits 5 and 2,
            // that is 0x24. The second loop then drops remaining passes whose type or category is
            // 2 or 5, so a lighting path is not left with half of its passes.
            removedMask |= 1u << type;
            if (PassTypeHasCategory(type))
                removedMask |= 1u << CategoryOfPassType(type);
            // The index is not advanced after a removal: the loop relies on RemovePass shrinking
            // m_Passes, so that the next pass to examine sits at this same index.
            RemovePass(index);
            removedAny = true;
        }

        if (removedMask != 0)
        {
            // A second loop is needed because a pass kept earlier may belong to a category that
            // lost a pass later in the list.
            for (size_t index = 0; index < m_Passes.size();)
            {
                const int32_t type = m_Passes[index]->m_State.m_PassType;
                const uint32_t bits = (1u << CategoryOfPassType(type)) | (1u << type);
                if ((bits & removedMask) != 0)
                    RemovePass(index);
                else
                    ++index;
            }
        }

        // m_ShadowCasterPass is an index into m_Passes, and removals may have shifted or dropped
        // its target. A negative value needs no new search, since removing passes cannot add a
        // shadow caster.
        if (removedAny && m_ShadowCasterPass >= 0)
            m_ShadowCasterPass = FindShadowCasterPass();

        // A grab pass left alone has no pass to serve, so it goes too and the sub-shader fails as
        // empty just below. This also applies when nothing was removed and the sub-shader began
        // with a single grab pass.
        if (m_Passes.size() == 1 && m_Passes[0]->m_Type == kShaderPassKindGrab)
            RemovePass(0);
    }

    if (m_Passes.empty())
    {
        PrintConsole("WARNING: Shader ");
        PrintConsole("Unsupported: '%s' - All passes removed\n", shaderName);
        return false;
    }
    return true;
}

// Derives the pass type and flags from the tags. No LightMode gives kPassAlways; a LightMode that
// matches no known type gives kPassNeverExecuted; otherwise the lowest matching type number wins.
// Type and flags are both set afresh, so calling it again gives the same result.
void ShaderPass::ComputePassType()
{
    ShaderTagMap::const_iterator lightMode = m_Tags.find(kShaderTagLightMode);
    int32_t type = kPassAlways;
    if (lightMode != m_Tags.end())
    {
        type = kPassNeverExecuted;
        for (int candidate = 0; candidate < kShaderPassTypeCount; ++candidate)
        {
            if (GetShaderPassTypeTagID(candidate) == lightMode->second)
            {
                type = candidate;
                break;
            }
        }
    }
    m_State.m_PassType = type;

    m_Flags = 0;
    const ShaderTagID options = FindTag(kShaderTagRequireOptions);
    if (options != kShaderTagNone && TagTextContains(options, "SOFTVEGETATION"))
        m_Flags |= kShaderPassFlagSoftVegetation;
    const ShaderTagID passFlags = FindTag(kShaderTagPassFlags);
    if (passFlags != kShaderTagNone && TagTextContains(passFlags, "ONLYDIRECTIONAL"))
        m_Flags |= kShaderPassFlagOnlyDirectional;
}

// Tells whether the device can run the pass. A kind other than grab or normal that is still
// present here counts as unsupported. The pass name is printed for a missing vertex or fragment
// program, while a failure in IsSupportedByDevice is silent.
bool ShaderPass::IsSupported(const char* shaderName) const
{
    switch (m_Type)
    {
    case kShaderPassKindGrab:
        return GetGraphicsCaps().npotRenderTargetSupport > 0;
    case kShaderPassKindNormal:
        if (m_State.m_Programs[1] == nullptr)
        {
            PrintConsole("WARNING: Shader ");
            PrintConsole("Unsupported: '%s' - Pass '%s' has no vertex shader\n", shaderName, m_Name.c_str());
            return false;
        }
        if (m_State.m_Programs[2] == nullptr)
        {
            PrintConsole("WARNING: Shader ");
            PrintConsole("Unsupported: '%s' - Pass '%s' has no fragment shader\n", shaderName, m_Name.c_str());
            return false;
        }
        return m_State.IsSupportedByDevice();
    default:
        return false;
    }
}

bool ShaderState::IsSupportedByDevice() const
{
    // A lost program fails the pass whatever the device can do, so it is tested before the
    // capabilities.
    if (m_LostProgram)
        return false;
    const GraphicsCaps& caps = GetGraphicsCaps();
    if (m_SeparateBlend && !caps.supportsIndependentBlend)
        return false;

    BlendStateDesc resolved;
    // The blend values of cache entry 0 are reused when that entry exists; otherwise they are
    // resolved here against the global properties. Either way the loop below judges concrete
    // numbers, not property names.
    const ShaderStateCacheEntry* entry = FindStateCacheEntry(0);
    if (entry != nullptr)
        resolved = entry->blendDesc;
    else
        resolved = ResolveBlendState(&GetGlobalShaderProperties(), nullptr);

    const int targets = GetUsedRenderTargetCount();
    for (int target = 0; target < targets; ++target)
    {
        const int op = resolved.renderTargets[target].blendOp;
        const int opAlpha = resolved.renderTargets[target].blendOpAlpha;
        // The minimum and maximum operations need their capability whether they are used for
        // colour or for alpha, so both are tested.
        const bool minMax = op == 3 || op == 4 || opAlpha == 3 || opAlpha == 4;
        if (minMax && !caps.supportsBlendMinMax)
            return false;
        if (op >= 5 && op <= 20 && !caps.supportsBlendLogicOps)
            return false;
        // Advanced modes must be the same for colour and alpha. Colour 21 with alpha 0 fails here
        // even on a device that supports them; colour 0 with alpha 21 gets past this test and
        // fails at the next one.
        if (op >= 21 && op <= 35 && (opAlpha != op || !caps.supportsAdvancedBlendModes))
            return false;
        if (opAlpha >= 21 && opAlpha <= 35 && opAlpha != op)
            return false;
    }
    return true;
}

int32_t RuntimeSubShader::FindShadowCasterPass() const
{
    // The search is bounded by the smaller of m_PassCount and the real size, so passes beyond
    // m_PassCount are not considered and a count larger than the list cannot read past its end.
    // The first match wins; -1 means there is none.
    const int32_t count =
        m_PassCount < static_cast<int32_t>(m_Passes.size()) ? m_PassCount : static_cast<int32_t>(m_Passes.size());
    for (int32_t index = 0; index < count; ++index)
        if (m_Passes[index]->FindTag(kShaderTagLightMode) == kShaderTagShadowCaster)
            return index;
    return -1;
}

void ShaderState::CollectStateProperties(const ShaderPropertySheet* defaults,
                                         dynamic_array<int32_t>& shaderStatePropertyIDs)
{
    // The state's own list and flag start afresh, while shaderStatePropertyIDs is added to and not
    // cleared, because CheckDependencies passes the same list for each pass in turn.
    m_PropertyIDs.clear();
    m_DependsOnUndeclaredProperties = false;
    const int targets = GetUsedRenderTargetCount();
    for (int target = 0; target < targets; ++target)
    {
        // Blend values are read for the used render targets alone, so a property named on an
        // unused target is not collected.
        const ShaderBlendValues& blend = m_Blend[target];
        for (const ShaderStateValue* value :
             {&blend.srcBlend, &blend.destBlend, &blend.srcBlendAlpha, &blend.destBlendAlpha, &blend.blendOp,
              &blend.blendOpAlpha, &blend.colMask})
            AddStateValueProperty(*value, defaults, *this);
    }
    AddStateValueProperty(m_AlphaToMask, defaults, *this);
    for (const ShaderStateValue* value : {&m_ZWrite,
                                          &m_ZTest,
                                          &m_Culling,
                                          &m_OffsetUnits,
                                          &m_OffsetFactor,
                                          &m_ZClip,
                                          &m_StencilReadMask,
                                          &m_StencilWriteMask,
                                          &m_StencilOp.comp,
                                          &m_StencilOp.pass,
                                          &m_StencilOp.fail,
                                          &m_StencilOp.zFail,
                                          &m_StencilOpFront.comp,
                                          &m_StencilOpFront.pass,
                                          &m_StencilOpFront.fail,
                                          &m_StencilOpFront.zFail,
                                          &m_StencilOpBack.comp,
                                          &m_StencilOpBack.pass,
                                          &m_StencilOpBack.fail,
                                          &m_StencilOpBack.zFail})
        AddStateValueProperty(*value, defaults, *this);

    // Merges into the shader-wide list without duplicates. If two passes both read property 12,
    // each state lists it, and the shared list holds it once.
    for (int32_t id : m_PropertyIDs)
    {
        bool present = false;
        for (int32_t known : shaderStatePropertyIDs)
            present = present || known == id;
        if (!present)
            shaderStatePropertyIDs.push_back(id);
    }
}

// ---- Selection

void RuntimeSubShader::ComputeInfo(const NamedObject* shader)
{
    // The summary is rebuilt from zero, so a repeated call does not carry over bits of passes that
    // have since gone. The pass types must have been computed before, which pruning does.
    m_CategoryMask = 0;
    m_HasForwardAddPass = false;
    m_ForwardBaseOnlyDirectional = false;
    m_ForwardAddShadows = false;
    m_HasLitPasses = false;

    bool hasAlwaysPass = false;
    for (const ShaderPass* pass : m_Passes)
    {
        const int32_t type = pass->m_State.m_PassType;
        if (PassTypeHasCategory(type))
            m_CategoryMask |= 1 << CategoryOfPassType(type);
        // m_CategoryMask grows over the loop, so once a lit category has been seen the flag stays
        // set for the passes that follow.
        m_HasLitPasses = m_HasLitPasses || (m_CategoryMask & kShaderLitPassCategoryMask) != 0;
        if (type == kPassAlways)
            hasAlwaysPass = true;
        else if (type == kPassForwardBase && (pass->m_Flags & kShaderPassFlagOnlyDirectional) != 0)
            m_ForwardBaseOnlyDirectional = true;
        else if (type == kPassForwardAdd)
        {
            m_HasForwardAddPass = true;
            // The SupportShadows decision takes either source: the tag on the pass, or a stage
            // with shadow variants. The stage loop stops at the first hit, and one such pass is
            // enough for the whole sub-shader.
            bool shadows = HasTag(pass->m_Tags, kShaderTagShadowSupport);
            for (int stage = 0; stage < kShaderStageCount && !shadows; ++stage)
                shadows = pass->m_State.StageHasShadowVariants(stage);
            m_ForwardAddShadows = m_ForwardAddShadows || shadows;
        }
    }
    // A sub-shader of unlit passes only draws in the vertex-lit and forward paths.
    if (m_CategoryMask == 0 && hasAlwaysPass)
        m_CategoryMask = (1 << kPassCategoryVertexLit) | (1 << kPassCategoryForward);

    // Searched after pruning, so the index refers to the final pass list.
    m_ShadowCasterPass = FindShadowCasterPass();
    if (FindTag(kShaderTagForceNoShadowCasting) == kShaderTagTrue)
        m_CastsShadows = false;

    // -1 stands for no queue of its own. It remains when the tag is absent and also when its text
    // cannot be parsed, because ParseRenderQueue leaves the output alone on failure.
    m_RenderQueue = -1;
    ShaderTagMap::const_iterator queue = m_Tags.find(kShaderTagQueue);
    if (queue != m_Tags.end())
    {
        const core::string text = GetShaderTagName(queue->second);
        if (!ParseRenderQueue(text.c_str(), m_RenderQueue))
            LogUndefinedQueue(shader, queue->second);
    }
}

// Picks a sub-shader index for each rendering path, plus one active sub-shader whose tags set the
// queue, projector and batching values. Lower indexes win throughout. It must run after pruning
// and after the fallback is appended, since it stores indexes into m_SubShaders.
void RuntimeShader::SelectSubShaders(const NamedObject* shader)
{
    m_HasLitPasses = false;
    for (RuntimeSubShader* subShader : m_SubShaders)
    {
        // The category masks tested below come from ComputeInfo, so this loop has to finish before
        // the choice starts.
        subShader->ComputeInfo(shader);
        m_HasLitPasses = m_HasLitPasses || subShader->m_HasLitPasses;
    }

    // An own limit of -1 means none is set, and the global one applies. Another value replaces the
    // global limit even when it is higher.
    const int32_t maximumLOD = m_MaximumLOD != -1 ? m_MaximumLOD : GetGlobalMaximumShaderLOD();
    const core::string& pipeline = GetGlobalRenderPipelineName();
    m_ActiveSubShader = -1;
    for (int category = 0; category < kShaderPassCategoryCount; ++category)
    {
        m_CategorySubShader[category] = -1;
        for (size_t index = 0; index < m_SubShaders.size(); ++index)
        {
            const RuntimeSubShader& subShader = *m_SubShaders[index];
            if (subShader.m_PassCount < 1 || subShader.m_LOD > maximumLOD)
                continue;
            // A sub-shader without a pipeline tag fits whichever pipeline is current. With the
            // tag, the name must match exactly, including case.
            ShaderTagMap::const_iterator pipelineTag = subShader.m_Tags.find(kShaderTagRenderPipeline);
            if (pipelineTag != subShader.m_Tags.end() && GetShaderTagName(pipelineTag->second) != pipeline)
                continue;
            // The active sub-shader is the first that passes the filters above, whether or not it
            // serves the category being searched. It can therefore differ from the choices stored
            // for the paths.
            if (m_ActiveSubShader < 0)
                m_ActiveSubShader = static_cast<int32_t>(index);
            if ((subShader.m_CategoryMask & (1 << category)) != 0)
            {
                m_CategorySubShader[category] = static_cast<int32_t>(index);
                break;
            }
        }
    }

    // A later path whose sub-shader lies after one an earlier path chose would draw with a
    // less capable sub-shader than the earlier path: it has none.
    for (int category = kPassCategoryForward; category < kShaderPassCategoryCount; ++category)
    {
        const int32_t choice = m_CategorySubShader[category];
        if (choice < 0)
            continue;
        // If an earlier path chose index 0 and this one chose 1, then 0 < 1 clears this one to -1.
        // An equal or lower index stays. Paths with no choice are skipped as earlier ones, so they
        // do not clear others.
        for (int earlier = 0; earlier < category; ++earlier)
        {
            const int32_t earlierChoice = m_CategorySubShader[earlier];
            if (earlierChoice >= 0 && earlierChoice < choice)
            {
                m_CategorySubShader[category] = -1;
                break;
            }
        }
    }

    // When nothing passes the filters, index 0 stands in, though that sub-shader was itself
    // filtered out. With an empty list index 0 is out of range, which the size test below catches.
    if (m_ActiveSubShader < 0)
        m_ActiveSubShader = 0;

    // The defaults are set before the early return, so a shader without sub-shaders still has
    // defined values. A Queue text that fails to parse also keeps the default queue.
    m_RenderQueue = kDefaultShaderRenderQueue;
    m_IgnoreProjector = false;
    m_DisableBatching = 0;
    if (static_cast<size_t>(m_ActiveSubShader) >= m_SubShaders.size())
        return;
    const RuntimeSubShader& active = *m_SubShaders[m_ActiveSubShader];
    ShaderTagMap::const_iterator queue = active.m_Tags.find(kShaderTagQueue);
    if (queue != active.m_Tags.end())
    {
        const core::string text = GetShaderTagName(queue->second);
        if (!ParseRenderQueue(text.c_str(), m_RenderQueue))
            LogUndefinedQueue(shader, queue->second);
    }
    m_IgnoreProjector = active.FindTag(kShaderTagIgnoreProjector) == kShaderTagTrue;
    // m_DisableBatching has three values: 0 when batching is not restricted, 1 for the True tag
    // and 2 for the LodFading one.
    const ShaderTagID batching = active.FindTag(kShaderTagDisableBatching);
    if (batching == kShaderTagTrue)
        m_DisableBatching = 1;
    else if (batching == kShaderTagLodFading)
        m_DisableBatching = 2;
}

// Reads a queue name, in either case, with an optional signed offset: "Transparent-100" gives 3000
// - 100 = 2900 and "geometry+500" gives 2500. Null text, a bare number or an unknown name returns
// false and leaves out unchanged.
bool ParseRenderQueue(const char* text, int32_t& out)
{
    struct QueueRow
    {
        const char* name;
        size_t length;
        int32_t queue;
    };
    // Each length must equal that of its name, as it serves both as the prefix to compare and as
    // the place where the offset begins. No name here is a prefix of another, so the row order
    // does not matter.
    static const QueueRow kRows[] = {
        {"BACKGROUND", 10, 1000},  {"GEOMETRY", 8, 2000}, {"ALPHATEST", 9, 2450},
        {"TRANSPARENT", 11, 3000}, {"OVERLAY", 7, 4000},
    };
    if (text == nullptr)
        return false;
    core::string upper(text, kMemShader);
    for (size_t i = 0; i < upper.size(); ++i)
        if (upper[i] >= 'a' && upper[i] <= 'z')
            upper[i] = static_cast<char>(upper[i] - 'a' + 'A');

    for (const QueueRow& row : kRows)
    {
        if (upper.size() < row.length || std::strncmp(upper.c_str(), row.name, row.length) != 0)
            continue;
        if (upper.size() == row.length)
        {
            out = row.queue;
            return true;
        }
        const char* rest = upper.c_str() + row.length;
        char* end = nullptr;
        long offset = std::strtol(rest, &end, 10);
        // No digits were read, so the text is some other word that merely begins with a queue
        // name, such as "GeometryX", and is refused. Text after the digits is ignored:
        // "Geometry+1abc" gives 2001.
        if (end == rest)
            continue;
        // A number beyond any queue saturates instead of overflowing the sum.
        offset = offset > INT32_MAX ? INT32_MAX : offset < INT32_MIN ? INT32_MIN : offset;
        // The sum is made in 64 bits so that it can be clamped: 2000 + 2147483647 would overflow
        // 32 bits and becomes 2147483647.
        const int64_t sum = static_cast<int64_t>(row.queue) + static_cast<int64_t>(offset);
        out = sum > INT32_MAX ? INT32_MAX : sum < INT32_MIN ? INT32_MIN : static_cast<int32_t>(sum);
        return true;
    }
    return false;
}
