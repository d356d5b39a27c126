// Building the runtime shader form from the stored records: the shader with its names, default
// property sheet and sub-shaders; sub-shaders with their normal, grab and used passes; a pass's
// state values and programs. Main thread. Nothing here fails the shader: a pass the device cannot
// do deferred is left out, a use pass that finds nothing drops its sub-shader, a stage without a
// usable variant marks its state, and pruning (RuntimeShaderSelection.cpp) removes the rest.

#include "Runtime/Shaders/RuntimeShader.h"

#include "Runtime/Core/Allocator/Allocation.h"
#include "Runtime/GfxDevice/GraphicsCaps.h"
#include "Runtime/GfxDevice/ShaderPropertySheet.h"
#include "Runtime/Objects/PPtr.h"
#include "Runtime/Shaders/RuntimeShaderBuildRecord.h"
#include "Runtime/Shaders/SerializedShader.h"

#include <cstring>

namespace
{
// A name longer than this cannot be the shader part of a use-pass text.
const size_t kMaxUsePassShaderNameLength = 255;

// A property name wins over the literal: stored {val 2, name index 5} becomes {0, name 5}, while
// {val 2, name index -1} becomes {2, no name}, for which IsLiteral is true. Zeroing the value
// keeps the rule that a named state value carries no literal.
ShaderStateValue ToStateValue(const SerializedShaderFloatValue& stored)
{
    ShaderStateValue value;
    value.name = stored.name;
    value.value = stored.name.index == -1 ? stored.val : 0.0f;
    return value;
}

// Stored as {pass, fail, zFail, comp}; kept as {comp, pass, fail, zFail}.
ShaderStencilOpValues ToStencilOpValues(const SerializedStencilOp& stored)
{
    // Members are matched by name because the two layouts order them differently; copying by
    // position would put the stored pass operation into comp.
    ShaderStencilOpValues op;
    op.comp = ToStateValue(stored.comp);
    op.pass = ToStateValue(stored.pass);
    op.fail = ToStateValue(stored.fail);
    op.zFail = ToStateValue(stored.zFail);
    return op;
}

// Adds to the map and overwrites a tag already there, so tags set before the call survive only
// when the stored map lacks them.
void CopyTags(const SerializedTagMap& stored, ShaderTagMap& tags)
{
    for (const auto& tag : stored.tags)
        tags[tag.first] = tag.second;
}

ShaderTagID FindStoredTag(const SerializedTagMap& stored, ShaderTagID tag)
{
    auto found = stored.tags.find(tag);
    return found != stored.tags.end() ? found->second : kShaderTagNone;
}

// Makes a new sheet with one entry per declared property of a known type. The caller takes
// ownership; BuildRuntimeShader hands it to the shader, which releases it on destruction.
ShaderPropertySheet* BuildDefaultProperties(const SerializedProperties& declared)
{
    ShaderPropertySheet* sheet = VIREL_NEW(ShaderPropertySheet, kMemShader)(kMemShader);
    for (const SerializedProperty& property : declared.m_Props)
    {
        FastPropertyName name;
        name.SetFromName(property.m_Name.c_str());
        // Vectors and floats are treated as colours only when the property carries the gamma flag;
        // the colour type below sets kFlagColor whatever its flags say.
        const int gammaFlag =
            (property.m_Flags & kSerializedPropertyFlagGamma) != 0 ? ShaderPropertySheet::kFlagColor : 0;
        switch (property.m_Type)
        {
        case kSerializedPropertyColor:
            sheet->SetVector(name.index, property.m_DefValue, ShaderPropertySheet::kFlagColor);
            break;
        case kSerializedPropertyVector:
            sheet->SetVector(name.index, property.m_DefValue, gammaFlag);
            break;
        case kSerializedPropertyFloat:
        case kSerializedPropertyRange:
            // A float or range keeps its default in the first component of the stored vector; the
            // other components are ignored.
            sheet->SetFloat(name.index, gammaFlag, property.m_DefValue[0]);
            break;
        case kSerializedPropertyTexture:
        {
            ShaderTextureDefault declaredTexture;
            declaredTexture.defaultName = FastPropertyName::FromName(property.m_DefTexture.m_DefaultName.c_str());
            declaredTexture.dimension = property.m_DefTexture.m_TexDim;
            sheet->AddTextureProperty(TexturePropertyNames(name.index), &declaredTexture);
            break;
        }
        default:
            break;
        }
    }
    return sheet;
}

// The passes a use-pass text names, appended to the sub-shader; answers how many.
int AddUsedPasses(RuntimeSubShader& subShader, const core::string& useName, ShaderDependencyList& dependencies,
                  bool baked)
{
    const char* text = useName.c_str();
    // The last slash splits the text, because shader names may contain slashes themselves:
    // "Custom/Water/BASE" names pass "BASE" of shader "Custom/Water". A text without a slash, or
    // whose only slash is its first character, names no shader and adds nothing.
    const char* slash = std::strrchr(text, '/');
    if (slash == nullptr || slash == text)
        return 0;
    const size_t shaderNameLength = static_cast<size_t>(slash - text);
    // Such a name cannot be a shader's; it is refused whole rather than cut into another name.
    if (shaderNameLength > kMaxUsePassShaderNameLength)
        return 0;
    // One byte more than the longest accepted name, so at length 255 the terminator lands on the
    // last element.
    char shaderName[kMaxUsePassShaderNameLength + 1];
    std::memcpy(shaderName, text, shaderNameLength);
    shaderName[shaderNameLength] = '\0';

    // A shader whose build is under way is not found here, so two shaders using each other's
    // passes end with a count of 0 instead of endless recursion.
    Shader* shader = FindDependencyShader(shaderName, dependencies, baked);
    if (shader == nullptr)
        return 0;
    // May build the named shader first, so BuildRuntimeShader can be re-entered from here while
    // the current sub-shader is half filled.
    RuntimeShader* used = GetDependencyRuntimeShader(shader);
    if (used == nullptr || used->m_SubShaders.empty())
        return 0;
    // The first sub-shader, whichever is active: the passes a use pass names are the shader's
    // most capable ones, and pruning judges them again here.
    return used->m_SubShaders[0]->FindPassesByName(slash + 1, subShader.m_Passes);
}
} // namespace

// Fills a new shader and gives it to the caller, who must end it with DestroyRuntimeShader. Its
// own sub-shaders go in before the fallback's copies, so they keep the lower indices.
RuntimeShader* BuildRuntimeShader(const SerializedShader& serialized, ShaderDependencyList& dependencies, bool baked,
                                  Shader* owner)
{
    // Stays in scope until the return, so it covers the use-pass and fallback lookups started
    // below; it has to come before the first of them for cycles to be cut.
    RuntimeShaderBuildRecord underWay(owner);
    RuntimeShader* shader = VIREL_NEW(RuntimeShader, kMemShader)();
    // Lookups by name append to this list, so entries of an earlier build must go before the first
    // use pass is resolved. A baked shader searches the list instead, and clearing it would leave
    // its lookups nothing to find.
    if (!baked)
        dependencies.clear();

    shader->m_Name = serialized.m_Name;
    shader->m_CustomEditorName = serialized.m_CustomEditorName;
    // A shader never falls back to itself.
    if (serialized.m_FallbackName != serialized.m_Name)
        shader->m_FallbackName = serialized.m_FallbackName;
    shader->m_Dependencies.reserve(serialized.m_Dependencies.size());
    for (const SerializedShaderDependency& stored : serialized.m_Dependencies)
    {
        RuntimeShaderDependency dependency;
        dependency.from = stored.from;
        dependency.to = stored.to;
        shader->m_Dependencies.push_back(dependency);
    }

    shader->m_DefaultProperties = BuildDefaultProperties(serialized.m_PropInfo);

    shader->m_SubShaders.reserve(serialized.m_SubShaders.size());
    for (const SerializedSubShader& stored : serialized.m_SubShaders)
    {
        // A dropped sub-shader leaves no gap: if the second of three is null, the third gets index
        // 1, so indices here need not match the stored ones.
        RuntimeSubShader* subShader = BuildRuntimeSubShader(stored, dependencies, baked, owner);
        if (subShader != nullptr)
            shader->m_SubShaders.push_back(subShader);
    }

    // The fallback comes first because CheckDependencies also prunes and collects state
    // properties, and both have to cover the copied sub-shaders.
    shader->ResolveFallback(serialized, dependencies, baked);
    shader->CheckDependencies(serialized, dependencies, baked);
    return shader;
}

// Adds passes in stored order, a use pass expanding in place to every pass it matches. Returns
// null as soon as one use pass matches nothing, so a sub-shader is never built with part of its
// used passes missing.
RuntimeSubShader* BuildRuntimeSubShader(const SerializedSubShader& serialized, ShaderDependencyList& dependencies,
                                        bool baked, Shader* owner)
{
    RuntimeSubShader* subShader = VIREL_NEW(RuntimeSubShader, kMemShader)();
    subShader->m_Passes.reserve(serialized.m_Passes.size());
    for (const SerializedPass& stored : serialized.m_Passes)
    {
        switch (stored.m_Type)
        {
        case kSerializedPassNormal:
            // A new pass starts with a reference count of 1, which the list takes over, so no
            // Retain is needed. Null means the pass was left out, and the sub-shader goes on
            // without it.
            if (ShaderPass* pass = BuildShaderPass(stored, owner))
                subShader->m_Passes.push_back(pass);
            break;
        case kSerializedPassGrab:
            subShader->m_Passes.push_back(BuildGrabPass(stored));
            break;
        case kSerializedPassUse:
            if (AddUsedPasses(*subShader, stored.m_UseName, dependencies, baked) == 0)
            {
                // The destructor releases the passes gathered so far; those taken from another
                // shader lose only the reference FindPassesByName added and live on there.
                VIREL_DELETE(subShader, kMemShader);
                return nullptr;
            }
            break;
        default:
            break;
        }
        // Counts the passes really added, not the stored ones: a normal pass, a use pass matching
        // two and a left-out deferred pass give 3.
        subShader->m_PassCount = static_cast<int32_t>(subShader->m_Passes.size());
    }
    CopyTags(serialized.m_Tags, subShader->m_Tags);
    subShader->m_LOD = serialized.m_LOD;
    return subShader;
}

ShaderPass* BuildShaderPass(const SerializedPass& serialized, Shader* owner)
{
    const SerializedShaderState& storedState = serialized.m_State;
    // Tested on the stored tags before anything is allocated, so leaving the pass out needs no
    // cleanup.
    if (!GetGraphicsCaps().supportsDeferredShading &&
        FindStoredTag(storedState.m_Tags, kShaderTagLightMode) == GetShaderPassTypeTagID(kPassDeferred))
        return nullptr;

    ShaderPass* pass = VIREL_NEW(ShaderPass, kMemShader)();
    pass->m_Type = kShaderPassKindNormal;
    // The pass's property list is shared: the state adds its stencil reference name here, and each
    // program built below receives the same list.
    BuildShaderState(storedState, pass->m_State, pass->m_PropertyIDs);

    CopyTags(storedState.m_Tags, pass->m_Tags);
    // Fixed-function lighting without a light mode makes this a vertex-lit pass. The stored tags
    // must be copied first, or an explicit light mode would not be seen and would be overridden.
    if (storedState.lighting && pass->m_Tags.find(kShaderTagLightMode) == pass->m_Tags.end())
        pass->m_Tags[kShaderTagLightMode] = kShaderTagVertex;
    pass->m_HasInstancingVariant = serialized.m_HasInstancingVariant;
    pass->m_Name = storedState.m_Name;

    for (int stage = 0; stage < kShaderStageCount; ++stage)
    {
        // Bit n of the mask stands for stage n: a mask of 6 (binary 110) builds stages 1 and 2,
        // vertex and fragment.
        if ((serialized.m_ProgramMask & (1u << stage)) == 0)
            continue;
        // Arrives with one reference held here. If the state keeps the program, the count goes to
        // 2 and the release below brings it back to 1; if it has no variant, that release destroys
        // it and the slot stays empty.
        ShaderProgram* program = BuildShaderProgram(serialized.m_Programs[stage], stage, storedState.gpuProgramID,
                                                    pass->m_PropertyIDs, owner);
        pass->m_State.SetProgram(stage, program);
        // The state holds its own reference when it kept the program.
        ReleaseShaderProgramReference(program);
    }
    // Has to follow the last stage: a keyword set that failed is removed from every program, and
    // stages not yet stored would keep their variants of it.
    pass->m_State.RemoveVariantsOfFailedKeywordSets();
    return pass;
}

ShaderPass* BuildGrabPass(const SerializedPass& serialized)
{
    ShaderPass* pass = VIREL_NEW(ShaderPass, kMemShader)();
    pass->m_Type = kShaderPassKindGrab;
    pass->m_Name = serialized.m_Name;
    CopyTags(serialized.m_Tags, pass->m_Tags);
    // Without a stored name the index stays -1, which selects the default grab texture name.
    if (!serialized.m_TextureName.empty())
        pass->m_GrabTextureName.SetFromName(serialized.m_TextureName.c_str());
    return pass;
}

// Copies the stored values into the state and makes its first device state objects. Of the named
// values, only the stencil reference is added to propertyIDs here.
void BuildShaderState(const SerializedShaderState& serialized, ShaderState& state, dynamic_array<int32_t>& propertyIDs)
{
    state.m_Culling = ToStateValue(serialized.culling);
    state.m_OffsetUnits = ToStateValue(serialized.offsetUnits);
    state.m_OffsetFactor = ToStateValue(serialized.offsetFactor);
    state.m_ZClip = ToStateValue(serialized.zClip);

    // A shadow caster's literal (1, 1) offset is the stored default, not an offset the author
    // asked for: shadow biasing is applied elsewhere.
    if (serialized.offsetUnits.name.index == -1 && serialized.offsetFactor.name.index == -1 &&
        serialized.offsetUnits.val == 1.0f && serialized.offsetFactor.val == 1.0f && !serialized.m_Tags.tags.empty() &&
        FindStoredTag(serialized.m_Tags, kShaderTagLightMode) == kShaderTagShadowCaster)
    {
        // Both values are cleared together: a literal (1, 1) becomes (0, 0), while (1, 2), or a
        // pair in which either value is named, is kept as stored.
        state.m_OffsetUnits = ShaderStateValue(0.0f);
        state.m_OffsetFactor = ShaderStateValue(0.0f);
    }

    state.m_SeparateBlend = serialized.rtSeparateBlend;
    // Without separate blending only target 0 is filled; the other seven keep their defaults, and
    // GetUsedRenderTargetCount, which reads the same flag, answers 1.
    const int targets = serialized.rtSeparateBlend ? kShaderRenderTargetCount : 1;
    for (int target = 0; target < targets; ++target)
    {
        const SerializedShaderRTBlendState& stored = serialized.rtBlend[target];
        ShaderBlendValues& blend = state.m_Blend[target];
        blend.srcBlend = ToStateValue(stored.srcBlend);
        blend.destBlend = ToStateValue(stored.destBlend);
        blend.srcBlendAlpha = ToStateValue(stored.srcBlendAlpha);
        blend.destBlendAlpha = ToStateValue(stored.destBlendAlpha);
        blend.blendOp = ToStateValue(stored.blendOp);
        blend.blendOpAlpha = ToStateValue(stored.blendOpAlpha);
        blend.colMask = ToStateValue(stored.colMask);
    }

    state.m_AlphaToMask = ToStateValue(serialized.alphaToMask);
    state.m_ZTest = ToStateValue(serialized.zTest);
    state.m_ZWrite = ToStateValue(serialized.zWrite);

    state.m_StencilRef = ToStateValue(serialized.stencilRef);
    // Only ids of the name table pass: -1 marks a literal, and ids from 0x40000000 up are built-in
    // parameters. The insertion keeps the list ascending and free of duplicates.
    const int32_t stencilRefName = serialized.stencilRef.name.index;
    if (stencilRefName >= 0 && stencilRefName < kFirstBuiltinPropertyID)
        InsertSortedPropertyID(propertyIDs, stencilRefName);

    state.m_StencilReadMask = ToStateValue(serialized.stencilReadMask);
    state.m_StencilWriteMask = ToStateValue(serialized.stencilWriteMask);
    state.m_StencilOp = ToStencilOpValues(serialized.stencilOp);
    state.m_StencilOpFront = ToStencilOpValues(serialized.stencilOpFront);
    state.m_StencilOpBack = ToStencilOpValues(serialized.stencilOpBack);

    state.m_GpuProgramID = serialized.gpuProgramID;

    // Must stay last, since the objects are made from the values set above and an existing entry
    // is not remade on the same device. Key 0 is the entry FindStateCacheEntry falls back to;
    // named values are read from the global properties, as no other sheet is given.
    state.PrepareStateCache(0, &GetGlobalShaderProperties(), nullptr);
}
