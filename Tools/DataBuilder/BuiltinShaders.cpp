/*
 * Builds the descriptions of the engine's own shaders in code: names, properties, tags, render
 * states and the GLSL ES programs taken from the program headers. Small functions make the render
 * states, and a shared builder for each family (blit, GUI, sky, glow) makes the common shape, to
 * which the individual makers add what differs. Descriptions are put together from the inside out:
 * a pass is filled before it is copied into its sub-shader, and a later change to the local pass
 * would not reach the result. The blit, GUI and skybox makers are reached through tables, the
 * others by calling them directly. Each call makes a new description and shares no changing state.
 */
#include "Tools/DataBuilder/BuiltinShaders.h"

#include "Runtime/Camera/Programs/BlitPrograms.h"
#include "Runtime/Camera/Programs/DepthNormalsProgram.h"
#include "Runtime/Camera/Programs/GUITexturePrograms.h"
#include "Runtime/Camera/Programs/HaloFlarePrograms.h"
#include "Runtime/Camera/Programs/SkyboxPrograms.h"
#include "Runtime/GfxDevice/GpuProgram.h"
#include "Runtime/Lighting/Programs/ScreenSpaceShadowsProgram.h"
#include "Runtime/Lighting/Programs/ShadowCasterProgram.h"
#include "Runtime/Meshes/Programs/ClearProgram.h"
#include "Runtime/Shaders/Programs/ErrorProgram.h"

#include <iterator>
#include <string>

namespace
{

// The render state of the clear pass for the clear flags: every test passes, nothing is culled,
// and only what the flags name is written.
SerializedShaderState ClearPassState(int flags)
{
    // The flags are bits: 1 writes colour, 2 depth, 4 stencil. Flags 5, for example, give colour
    // mask 15, depth write 0 and stencil write mask 255, so colour and stencil are cleared and the
    // depth stays as it was.
    SerializedShaderState state;
    state.zTest = SerializedShaderFloatValue(8.0f);
    state.zWrite = SerializedShaderFloatValue((flags & 2) != 0 ? 1.0f : 0.0f);
    state.culling = SerializedShaderFloatValue(0.0f);
    state.zClip = SerializedShaderFloatValue(1.0f);
    state.rtBlend[0].colMask = SerializedShaderFloatValue((flags & 1) != 0 ? 15.0f : 0.0f);
    state.stencilRef = SerializedShaderFloatValue(0.0f);
    state.stencilReadMask = SerializedShaderFloatValue(255.0f);
    state.stencilWriteMask = SerializedShaderFloatValue((flags & 4) != 0 ? 255.0f : 0.0f);
    // The general, front and back operations are set alike, so the result does not depend on which
    // way the drawn geometry faces.
    for (SerializedStencilOp* op : {&state.stencilOp, &state.stencilOpFront, &state.stencilOpBack})
    {
        op->comp = SerializedShaderFloatValue(8.0f);
        // Replace with the reference 0 where the stencil is cleared, keep elsewhere.
        op->pass = SerializedShaderFloatValue((flags & 4) != 0 ? 2.0f : 0.0f);
    }
    return state;
}

// Depth tested and written, back faces culled (the caster drawing turns culling off for
// two-sided casters), no stencil test.
SerializedShaderState ShadowCasterState()
{
    SerializedShaderState state;
    state.zTest = SerializedShaderFloatValue(4.0f);
    state.zWrite = SerializedShaderFloatValue(1.0f);
    state.culling = SerializedShaderFloatValue(2.0f);
    state.zClip = SerializedShaderFloatValue(1.0f);
    state.stencilReadMask = SerializedShaderFloatValue(255.0f);
    state.stencilWriteMask = SerializedShaderFloatValue(255.0f);
    // Only the comparison is set, to the value that passes everything; what happens on a pass
    // stays at the description's default.
    for (SerializedStencilOp* op : {&state.stencilOp, &state.stencilOpFront, &state.stencilOpBack})
        op->comp = SerializedShaderFloatValue(8.0f);
    return state;
}
} // namespace

// The pass keeps the default render state, and both programs are added under an empty keyword
// string, so the shader has one variant for each language version and needs no keyword to be
// chosen.
ShaderDescription MakeErrorShaderDescription()
{
    ShaderDescription shader;
    shader.name = "Hidden/InternalErrorShader";

    ShaderPassDescription pass;
    AddLinkedProgramVariant(pass, kGpuProgramGLES3, "", kErrorProgramES3);
    AddLinkedProgramVariant(pass, kGpuProgramGLES, "", kErrorProgramES2);

    ShaderSubShaderDescription sub;
    sub.passes.push_back(pass);
    shader.subShaders.push_back(sub);
    return shader;
}

// Makes a shader with a single pass that is depth tested, writes depth and culls back faces, so
// the nearest front surface is what remains in the target.
ShaderDescription MakeDepthNormalsShaderDescription()
{
    ShaderDescription shader;
    shader.name = kDepthNormalsShaderName;
    ShaderPassDescription pass;
    pass.state.zTest = SerializedShaderFloatValue(4.0f);
    pass.state.zWrite = SerializedShaderFloatValue(1.0f);
    pass.state.culling = SerializedShaderFloatValue(2.0f);
    pass.state.zClip = SerializedShaderFloatValue(1.0f);
    AddLinkedProgramVariant(pass, kGpuProgramGLES3, "", kDepthNormalsProgramES3);
    AddLinkedProgramVariant(pass, kGpuProgramGLES, "", kDepthNormalsProgramES2);
    // The camera's replacement pass picks the sub-shader whose "RenderType" is the material's.
    ShaderSubShaderDescription sub;
    // This is the shader's only sub-shader, so it answers "Opaque" alone; another RenderType would
    // need a sub-shader with its own tag.
    ShaderTagDescription renderType;
    renderType.name = "RenderType";
    renderType.value = "Opaque";
    sub.tags.push_back(renderType);
    sub.passes.push_back(pass);
    shader.subShaders.push_back(sub);
    return shader;
}

// Makes one pass for each combination of clear flags. The programs are the same in all of them and
// only the render state differs.
ShaderDescription MakeClearShaderDescription()
{
    ShaderDescription shader;
    shader.name = "Hidden/InternalClear";

    ShaderSubShaderDescription sub;
    // The pass's index is the flags value it clears: pass 3 clears colour and depth, pass 0 writes
    // nothing. The loop has to start at 0 and skip no value, or the indices and the flags would no
    // longer agree.
    for (int flags = 0; flags < kClearShaderPassCount; ++flags)
    {
        ShaderPassDescription pass;
        pass.state = ClearPassState(flags);
        AddLinkedProgramVariant(pass, kGpuProgramGLES3, "", kClearProgramES3);
        AddLinkedProgramVariant(pass, kGpuProgramGLES, "", kClearProgramES2);
        sub.passes.push_back(pass);
    }
    shader.subShaders.push_back(sub);
    return shader;
}

namespace
{

// The state of a full copy. Every depth test passes even when depth is written, so the copied
// depth replaces what is there, whether it is nearer or farther. GUIShader starts from this state
// as well and adds blending.
SerializedShaderState BlitPassState(bool writeDepth)
{
    SerializedShaderState state;
    state.zTest = SerializedShaderFloatValue(8.0f);
    state.zWrite = SerializedShaderFloatValue(writeDepth ? 1.0f : 0.0f);
    state.culling = SerializedShaderFloatValue(0.0f);
    state.zClip = SerializedShaderFloatValue(1.0f);
    return state;
}

// The dimension is the number stored with the texture property: 2 for the ordinary textures here,
// 5 for the array slice shader and 4 for the cubemap sky. SkyTexture reuses this and changes only
// the default texture's name.
SerializedProperty BlitTextureProperty(const char* name, int dimension)
{
    SerializedProperty property;
    property.m_Name = name;
    property.m_Type = kSerializedPropertyTexture;
    property.m_DefTexture.m_DefaultName = "white";
    property.m_DefTexture.m_TexDim = dimension;
    return property;
}

// The shape the blit shaders share: one main texture and one pass without keywords. The caller
// chooses the ES 3 program, while the ES 2 variant is the plain copy for each of them. Makers that
// need more properties add them to the returned description.
ShaderDescription BlitShader(const char* name, const char* programES3, bool writeDepth, int mainDimension)
{
    ShaderDescription shader;
    shader.name = name;
    shader.properties.push_back(BlitTextureProperty("_MainTex", mainDimension));
    ShaderPassDescription pass;
    pass.state = BlitPassState(writeDepth);
    AddLinkedProgramVariant(pass, kGpuProgramGLES3, "", programES3);
    AddLinkedProgramVariant(pass, kGpuProgramGLES, "", kBlitCopyES2);
    ShaderSubShaderDescription sub;
    sub.passes.push_back(pass);
    shader.subShaders.push_back(sub);
    return shader;
}

ShaderDescription MakeBlitCopy()
{
    return BlitShader("Hidden/BlitCopy", kBlitCopyES3, false, 2);
}
ShaderDescription MakeBlitCopyDepth()
{
    return BlitShader("Hidden/BlitCopyDepth", kBlitCopyDepthES3, true, 2);
}
ShaderDescription MakeBlitArraySlice()
{
    // The slice number is a property beside the texture, so one shader serves whichever slice is
    // set on the material.
    ShaderDescription shader = BlitShader("Hidden/VR/BlitTexArraySlice", kBlitArraySliceES3, false, 5);
    SerializedProperty slice;
    slice.m_Name = "_ArraySliceIndex";
    slice.m_Type = kSerializedPropertyFloat;
    shader.properties.push_back(slice);
    return shader;
}
// Has the same programs and state as MakeBlitCopy; the two differ only in the name they are found
// by.
ShaderDescription MakeConvertTexture()
{
    return BlitShader("Hidden/ConvertTexture", kBlitCopyES3, false, 2);
}
// Takes two textures in one pass, the main one and "_DepthTex", and so needs depth writing on,
// which the plain copy leaves off.
ShaderDescription MakeBlitCopyWithDepth()
{
    ShaderDescription shader = BlitShader("Hidden/BlitCopyWithDepth", kBlitCopyWithDepthES3, true, 2);
    shader.properties.push_back(BlitTextureProperty("_DepthTex", 2));
    return shader;
}

// Each row holds a maker function and not a finished description, so nothing is built until a
// caller uses the row. The numbers here and in the GUI table (10776 and 10777) are all different,
// and a new row has to keep them so.
const BuiltinResourceShader kBuiltinBlitShaders[] = {
    {"Internal-BlitCopy.shader", 10770, &MakeBlitCopy},
    {"Internal-BlitCopyDepth.shader", 10771, &MakeBlitCopyDepth},
    {"Internal-BlitTexArraySlice.shader", 10772, &MakeBlitArraySlice},
    {"Internal-ConvertTexture.shader", 10773, &MakeConvertTexture},
    {"Internal-BlitCopyWithDepth.shader", 10774, &MakeBlitCopyWithDepth},
};
} // namespace

// The table is static: the pointer stays valid for the whole run, the caller frees nothing, and
// count is the number of rows that may be read.
const BuiltinResourceShader* GetBuiltinBlitShaders(size_t& count)
{
    count = std::size(kBuiltinBlitShaders);
    return kBuiltinBlitShaders;
}

namespace
{

// Serves vectors as well as floats, as the type is the caller's. The default value is left as
// SerializedProperty starts it.
SerializedProperty FloatProperty(const char* name, int32_t type)
{
    SerializedProperty property;
    property.m_Name = name;
    property.m_Type = type;
    return property;
}

// The shape of both GUI shaders. With rounded set, the rectangle, border widths and corner radius
// are added as properties; the plain texture shader goes without them.
ShaderDescription GUIShader(const char* name, const char* programES3, const char* programES2, bool rounded)
{
    ShaderDescription shader;
    shader.name = name;
    shader.properties.push_back(BlitTextureProperty("_MainTex", 2));
    if (rounded)
    {
        shader.properties.push_back(FloatProperty("_Rect", kSerializedPropertyVector));
        shader.properties.push_back(FloatProperty("_BorderWidths", kSerializedPropertyVector));
        shader.properties.push_back(FloatProperty("_CornerRadius", kSerializedPropertyFloat));
    }
    ShaderPassDescription pass;
    pass.state = BlitPassState(false);
    // BlitPassState sets no blend factors, so they are added here, the same pair for colour and
    // alpha. The reference reaches into pass.state, so this has to come before the pass is copied
    // into the sub-shader.
    SerializedShaderRTBlendState& blend = pass.state.rtBlend[0];
    blend.srcBlend = blend.srcBlendAlpha = SerializedShaderFloatValue(5.0f);
    blend.destBlend = blend.destBlendAlpha = SerializedShaderFloatValue(10.0f);
    AddLinkedProgramVariant(pass, kGpuProgramGLES3, "", programES3);
    AddLinkedProgramVariant(pass, kGpuProgramGLES, "", programES2);
    ShaderSubShaderDescription sub;
    sub.passes.push_back(pass);
    shader.subShaders.push_back(sub);
    return shader;
}

ShaderDescription MakeGUITexture()
{
    return GUIShader("Hidden/Internal-GUITexture", kGUITextureES3, kGUITextureES2, false);
}
ShaderDescription MakeGUIRoundedRect()
{
    return GUIShader("Hidden/Internal-GUIRoundedRect", kGUIRoundedRectES3, kGUIRoundedRectES2, true);
}

// The rows have the same layout as the blit table's, and both makers go through GUIShader, so a
// change to the blending there reaches both.
const BuiltinResourceShader kBuiltinGUIShaders[] = {
    {"Internal-GUITexture.shader", 10776, &MakeGUITexture},
    {"Internal-GUIRoundedRect.shader", 10777, &MakeGUIRoundedRect},
};
} // namespace

const BuiltinResourceShader* GetBuiltinGUIShaders(size_t& count)
{
    count = std::size(kBuiltinGUIShaders);
    return kBuiltinGUIShaders;
}

namespace
{

// Depth tested but not written: nearer things already drawn hide the sky, and the sky leaves no
// depth that could hide what is drawn later. Culling is off, so the faces show from inside too.
SerializedShaderState SkyPassState()
{
    SerializedShaderState state;
    state.zTest = SerializedShaderFloatValue(4.0f);
    state.zWrite = SerializedShaderFloatValue(0.0f);
    state.culling = SerializedShaderFloatValue(0.0f);
    state.zClip = SerializedShaderFloatValue(1.0f);
    return state;
}

// A pass of the program made of the two stages, in both language versions; the face programs
// sample the face's texture under its own name.
ShaderPassDescription SkyPass(const char* name, const char* vertex, const char* fragment, const char* faceTexture)
{
    ShaderPassDescription pass;
    pass.name = name;
    pass.state = SkyPassState();
    // Both stages are kept in one source text, and the same body serves both language versions;
    // only the prelude put before it differs.
    std::string body = std::string(vertex) + fragment;
    // The 8 is the length of "_FaceTex". Longer names that begin with it change too: for "_UpTex",
    // "_FaceTex_A" would become "_UpTex_A". The search goes on from where the replacement starts,
    // so faceTexture must not itself contain "_FaceTex", or the loop would never end.
    if (faceTexture != nullptr)
        for (size_t at = body.find("_FaceTex"); at != std::string::npos; at = body.find("_FaceTex", at))
            body.replace(at, 8, faceTexture);
    AddLinkedProgramVariant(pass, kGpuProgramGLES3, "", (kSkyPreludeES3 + body).c_str());
    AddLinkedProgramVariant(pass, kGpuProgramGLES, "", (kSkyPreludeES2 + body).c_str());
    return pass;
}

// What the four numbers mean depends on the type. For a colour they are red, green, blue and
// alpha; for a range they are the default, the minimum and the maximum, so 1, 0, 8 for "_Exposure"
// starts at 1 and runs from 0 to 8.
SerializedProperty SkyProperty(const char* name, int type, float x, float y = 0.0f, float z = 0.0f, float w = 0.0f)
{
    SerializedProperty property;
    property.m_Name = name;
    property.m_Type = type;
    property.m_DefValue[0] = x;
    property.m_DefValue[1] = y;
    property.m_DefValue[2] = z;
    property.m_DefValue[3] = w;
    return property;
}

// Differs from a blit texture only in its default, which is grey and not white.
SerializedProperty SkyTexture(const char* name, int dimension)
{
    SerializedProperty property = BlitTextureProperty(name, dimension);
    property.m_DefTexture.m_DefaultName = "grey";
    return property;
}

// The start of each sky shader: the background tags, the exposure and a single sub-shader that has
// no passes yet. The maker has to add at least one pass before the shader can draw.
ShaderDescription SkyShader(const char* name)
{
    ShaderDescription shader;
    shader.name = name;
    ShaderSubShaderDescription sub;
    ShaderTagDescription queue;
    queue.name = "Queue";
    queue.value = "Background";
    ShaderTagDescription type;
    type.name = "RenderType";
    type.value = "Background";
    ShaderTagDescription preview;
    preview.name = "PreviewType";
    preview.value = "Skybox";
    for (const ShaderTagDescription& tag : {queue, type, preview})
        sub.tags.push_back(tag);
    // The sub-shader is copied in while empty, so the makers add their passes through
    // shader.subShaders[0].
    shader.subShaders.push_back(sub);
    shader.properties.push_back(SkyProperty("_Exposure", kSerializedPropertyRange, 1.0f, 0.0f, 8.0f));
    return shader;
}

// Draws the sky as six faces, each in its own pass with its own texture.
ShaderDescription MakeSixSidedSky()
{
    ShaderDescription shader = SkyShader("Skybox/6 Sided");
    shader.properties.push_back(SkyProperty("_Tint", kSerializedPropertyColor, 1.0f, 1.0f, 1.0f, 1.0f));
    static const char* const kFaces[6] = {"_FrontTex", "_BackTex", "_LeftTex", "_RightTex", "_UpTex", "_DownTex"};
    // The order of kFaces is the order of the passes: pass 0 is the front and pass 5 the down
    // face. The same name goes to the property and into the pass's program, which ties the texture
    // set on the material to the sampler that reads it.
    for (const char* face : kFaces)
    {
        shader.properties.push_back(SkyTexture(face, 2));
        shader.subShaders[0].passes.push_back(SkyPass("FACE", kSkyFaceVertex, kSkyFaceFragment, face));
    }
    return shader;
}

// A single pass covers the whole sky. The null face name leaves the program's text as it is, so it
// has to use the property's name "_Tex" itself. The rotation starts at 0 and runs to 360.
ShaderDescription MakeCubemapSky()
{
    ShaderDescription shader = SkyShader("Skybox/Cubemap");
    shader.properties.push_back(SkyProperty("_Tint", kSerializedPropertyColor, 1.0f, 1.0f, 1.0f, 1.0f));
    shader.properties.push_back(SkyProperty("_Rotation", kSerializedPropertyRange, 0.0f, 0.0f, 360.0f));
    shader.properties.push_back(SkyTexture("_Tex", 4));
    shader.subShaders[0].passes.push_back(SkyPass("SKY", kSkySphereVertex, kSkyCubemapFragment, nullptr));
    return shader;
}

// Shares the sphere vertex stage with the cubemap sky but has no texture property: the look comes
// from the colours and ranges. The sun size, for instance, starts at 0.04 within 0 to 1.
ShaderDescription MakeProceduralSky()
{
    ShaderDescription shader = SkyShader("Skybox/Procedural");
    shader.properties.push_back(SkyProperty("_SkyTint", kSerializedPropertyColor, 0.25f, 0.45f, 0.8f, 1.0f));
    shader.properties.push_back(SkyProperty("_GroundColor", kSerializedPropertyColor, 0.37f, 0.35f, 0.34f, 1.0f));
    shader.properties.push_back(SkyProperty("_AtmosphereThickness", kSerializedPropertyRange, 1.0f, 0.0f, 5.0f));
    shader.properties.push_back(SkyProperty("_SunSize", kSerializedPropertyRange, 0.04f, 0.0f, 1.0f));
    shader.subShaders[0].passes.push_back(SkyPass("SKY", kSkySphereVertex, kSkyProceduralFragment, nullptr));
    return shader;
}

// After the game's shaders in the managers' assets.
const BuiltinSkyboxShader kBuiltinSkyboxShaders[] = {
    {"Skybox/6 Sided", 1101, &MakeSixSidedSky},
    {"Skybox/Cubemap", 1102, &MakeCubemapSky},
    {"Skybox/Procedural", 1103, &MakeProceduralSky},
};
} // namespace

// Works as the other two getters do, with a row type of its own whose first column is the shader's
// name and not a file name.
const BuiltinSkyboxShader* GetBuiltinSkyboxShaders(size_t& count)
{
    count = std::size(kBuiltinSkyboxShaders);
    return kBuiltinSkyboxShaders;
}

namespace
{

// The collection's render state: every depth test passes, nothing is culled or written to depth.
SerializedShaderState ScreenSpaceShadowsState()
{
    // The colour mask is set in full, so all channels of the target are written; the stencil and
    // blend settings stay at their defaults.
    SerializedShaderState state;
    state.zTest = SerializedShaderFloatValue(8.0f);
    state.zWrite = SerializedShaderFloatValue(0.0f);
    state.culling = SerializedShaderFloatValue(0.0f);
    state.zClip = SerializedShaderFloatValue(1.0f);
    state.rtBlend[0].colMask = SerializedShaderFloatValue(15.0f);
    return state;
}

// One sub-shader of the collection: its filter tag (none for the plain one) and the defines its
// programs are built with, in a variant per cascade selection.
ShaderSubShaderDescription ScreenSpaceShadowsSubShader(const char* filter, const char* defines)
{
    ShaderPassDescription pass;
    pass.name = "COLLECT";
    pass.state = ScreenSpaceShadowsState();
    for (const char* keywords : kScreenSpaceShadowsKeywords)
    {
        // GLSL ES 3.00 requires the version directive before everything else, so the defines
        // follow it, and they precede the program text that tests them.
        core::string code("#version 300 es\n");
        code += defines;
        // An empty entry is the plain variant. Whatever a non-empty entry says, it turns on this
        // one define, while the entry's own text is used only as the variant's keywords.
        if (keywords[0] != '\0')
            code += "#define SHADOWS_SPLIT_SPHERES\n";
        code += kScreenSpaceShadowsProgram;
        AddLinkedProgramVariant(pass, kGpuProgramGLES3, keywords, code.c_str());
    }
    ShaderSubShaderDescription sub;
    // A null filter adds no tag at all, so the sub-shader can be told apart from the filtered ones
    // by the missing "ShadowmapFilter".
    if (filter != nullptr)
    {
        ShaderTagDescription tag;
        tag.name = "ShadowmapFilter";
        tag.value = filter;
        sub.tags.push_back(tag);
    }
    sub.passes.push_back(pass);
    return sub;
}
} // namespace

// Makes one sub-shader for each filter, in the order of kScreenSpaceShadowsFilters. The programs
// are for OpenGL ES 3 only.
ShaderDescription MakeScreenSpaceShadowsShaderDescription()
{
    ShaderDescription shader;
    shader.name = "Hidden/Internal-ScreenSpaceShadows";
    for (const ScreenSpaceShadowsFilter& filter : kScreenSpaceShadowsFilters)
        shader.subShaders.push_back(ScreenSpaceShadowsSubShader(filter.tag, filter.defines));
    return shader;
}

// Returns a bare pass and not a shader, so that a shader description can take it in beside its own
// passes. The "LightMode" tag marks it as the shadow caster. It has ES 3 variants only.
ShaderPassDescription MakeShadowCasterPass()
{
    ShaderPassDescription pass;
    pass.name = "SHADOWCASTER";
    pass.state = ShadowCasterState();
    ShaderTagDescription lightMode;
    lightMode.name = "LightMode";
    lightMode.value = "ShadowCaster";
    pass.tags.push_back(lightMode);
    // The keyword text itself becomes the define's name, so each entry has to be empty or a single
    // identifier: "A B" would define A as B and leave B undefined.
    for (const char* keywords : kShadowCasterKeywords)
    {
        std::string code = "#version 300 es\n";
        if (keywords[0] != '\0')
            code += std::string("#define ") + keywords + "\n";
        code += kShadowCasterProgramES3;
        AddLinkedProgramVariant(pass, kGpuProgramGLES3, keywords, code.c_str());
    }
    return pass;
}

namespace
{

// Added over what is drawn, both faces, never written to depth; halos sit in the scene (depth
// tested), flares over it (every depth passes: the rays decided whether they are seen).
ShaderDescription GlowShader(const char* name, const char* programES3, const char* programES2, bool depthTested)
{
    ShaderDescription shader;
    shader.name = name;
    ShaderPassDescription pass;
    // The depth test is the only state that differs between the two glow shaders: 4 keeps a halo
    // behind nearer things, 8 lets a flare through at every depth.
    pass.state.zTest = SerializedShaderFloatValue(depthTested ? 4.0f : 8.0f);
    pass.state.zWrite = SerializedShaderFloatValue(0.0f);
    pass.state.culling = SerializedShaderFloatValue(0.0f);
    pass.state.zClip = SerializedShaderFloatValue(1.0f);
    SerializedShaderRTBlendState& blend = pass.state.rtBlend[0];
    // Both factors are 1, so the result is source plus target: 0.3 drawn over 0.5 gives 0.8. The
    // order in which glows are drawn therefore hardly matters.
    blend.srcBlend = blend.srcBlendAlpha = SerializedShaderFloatValue(1.0f);
    blend.destBlend = blend.destBlendAlpha = SerializedShaderFloatValue(1.0f);
    blend.colMask = SerializedShaderFloatValue(15.0f);
    AddLinkedProgramVariant(pass, kGpuProgramGLES3, "", programES3);
    AddLinkedProgramVariant(pass, kGpuProgramGLES, "", programES2);
    ShaderSubShaderDescription sub;
    sub.passes.push_back(pass);
    shader.subShaders.push_back(sub);
    return shader;
}
} // namespace

// The depth-tested glow, with no properties of its own.
ShaderDescription MakeHaloShaderDescription()
{
    ShaderDescription shader = GlowShader(kHaloShaderName, kHaloES3, kHaloES2, true);
    return shader;
}

// The glow that ignores depth; unlike the halo it reads a texture, whose property is added once
// the common shape is made.
ShaderDescription MakeLensFlareShaderDescription()
{
    ShaderDescription shader = GlowShader(kLensFlareShaderName, kLensFlareES3, kLensFlareES2, false);
    shader.properties.push_back(BlitTextureProperty("_FlareTexture", 2));
    return shader;
}
