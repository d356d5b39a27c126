/*
 * Describes the shaders of deferred shading as data, out of GLSL text and fixed render states, and
 * puts the light volume meshes into a data file. Each shader function takes ScreenPassState,
 * changes the fields its pass needs, and gives state, program and keyword list to ProgramPass,
 * which adds one GLES3 variant for each keyword entry. OneSubShader then gathers the passes in the
 * order listed, and that order is the pass index the rendering loops count on. Nothing is kept
 * between calls.
 */
#include "Tools/DataBuilder/DeferredResources.h"

#include "Runtime/Core/Log/LogAssert.h"
#include "Runtime/GfxDevice/GpuProgram.h"
#include "Runtime/Lighting/DeferredVolumeMeshes.h"
#include "Runtime/Lighting/Programs/CombineDepthNormalsProgram.h"
#include "Runtime/Lighting/Programs/DeferredLightPrograms.h"
#include "Runtime/Lighting/Programs/DeferredReflectionsPrograms.h"
#include "Runtime/Lighting/Programs/MotionVectorPrograms.h"
#include "Runtime/Meshes/Mesh.h"
#include "Tools/DataBuilder/DataFileBuilder.h"

#include <string>

namespace
{
// A pass of one variant, keyword-free.
const char* const kNoKeywords[] = {""};

// N is deduced from the array, so a part added to a program needs no count changed here. Nothing
// is put between the parts: one that ends without a line break runs into the next, which would
// break a directive there.
template <size_t N> std::string JoinProgram(const char* const (&parts)[N])
{
    std::string program;
    for (const char* part : parts)
        program += part;
    return program;
}

// Gives a state field both a number and a property name, so that the rendering loop can drive the
// field by that name.
SerializedShaderFloatValue Named(const char* name, float value)
{
    SerializedShaderFloatValue v(value);
    v.name.SetFromName(name);
    return v;
}

// Depth untouched and untested (the loop sets the tests it wants), nothing culled.
SerializedShaderState ScreenPassState()
{
    SerializedShaderState state;
    state.zTest = SerializedShaderFloatValue(8.0f);
    state.zWrite = SerializedShaderFloatValue(0.0f);
    state.culling = SerializedShaderFloatValue(0.0f);
    state.zClip = SerializedShaderFloatValue(1.0f);
    state.rtBlend[0].colMask = SerializedShaderFloatValue(15.0f);
    state.stencilReadMask = SerializedShaderFloatValue(255.0f);
    state.stencilWriteMask = SerializedShaderFloatValue(255.0f);
    // Comparison 8 is always. All three sets get it, so the stencil rejects nothing on either face
    // until a caller narrows it, as the FINAL pass does.
    for (SerializedStencilOp* op : {&state.stencilOp, &state.stencilOpFront, &state.stencilOpBack})
        op->comp = SerializedShaderFloatValue(8.0f);
    return state;
}

template <typename Keywords>
ShaderPassDescription ProgramPass(const char* name, const SerializedShaderState& state, const char* program,
                                  const Keywords& keywords)
{
    ShaderPassDescription pass;
    pass.name = name;
    pass.state = state;
    // Each entry is one variant's keywords, separated by spaces.
    for (const char* keywordSet : keywords)
    {
        // GLSL ES takes the version line only ahead of everything else, so the defines follow it
        // and the program text must not bring its own.
        std::string code = "#version 300 es\n";
        const std::string names(keywordSet);
        // For "POINT VIREL_HDR_ON" start runs 0, 6, 19: the names are cut at 0 to 5 and 6 to 18,
        // and 19 is past the size of 18. An empty entry never enters the loop and leaves the
        // program without defines.
        for (size_t start = 0; start < names.size();)
        {
            size_t end = names.find(' ', start);
            if (end == std::string::npos)
                end = names.size();
            // Two spaces in a row give an empty name, which would make a malformed define.
            if (end > start)
                code += "#define " + names.substr(start, end - start) + " 1\n";
            start = end + 1;
        }
        code += program;
        // The keyword string stored with the variant is the one its defines were cut from, so the
        // variant chosen by keywords is the code compiled for them.
        AddLinkedProgramVariant(pass, kGpuProgramGLES3, keywordSet, code.c_str());
    }
    return pass;
}

ShaderDescription OneSubShader(const char* name, std::initializer_list<ShaderPassDescription> passes)
{
    ShaderSubShaderDescription sub;
    for (const ShaderPassDescription& pass : passes)
        sub.passes.push_back(pass);
    ShaderDescription shader;
    shader.name = name;
    shader.subShaders.push_back(sub);
    return shader;
}
} // namespace

ShaderDescription MakeDeferredShadingShaderDescription()
{
    SerializedShaderState light = ScreenPassState();
    // The factors come from the loop because one pass serves both ranges: lights multiply into the
    // target in low dynamic range and add up in high.
    light.rtBlend[0].srcBlend = Named("_SrcBlend", 1.0f);
    light.rtBlend[0].destBlend = Named("_DstBlend", 0.0f);
    SerializedShaderState final = ScreenPassState();
    // Read mask 128 leaves only the top bit in the comparison, so what lights or masks keep in the
    // lower seven bits does not matter: a stored 193 is compared as 128.
    final.stencilRef = Named("_StencilNonBackground", 128.0f);
    final.stencilReadMask = SerializedShaderFloatValue(128.0f);
    for (SerializedStencilOp* op : {&final.stencilOp, &final.stencilOpFront, &final.stencilOpBack})
        op->comp = SerializedShaderFloatValue(3.0f);
    return OneSubShader(
        "Hidden/Internal-DeferredShading",
        {ProgramPass("LIGHT", light, JoinProgram(kDeferredLightProgramParts).c_str(), kDeferredLightKeywords),
         ProgramPass("FINAL", final, kDeferredFinalProgram, kNoKeywords)});
}

ShaderDescription MakePrePassLightingShaderDescription()
{
    SerializedShaderState low = ScreenPassState();
    // These factors multiply the target by what the pass outputs, which sums lights in the
    // exponent: exp2(-1) times exp2(-2) is 0.125, or exp2(-3).
    low.rtBlend[0].srcBlend = SerializedShaderFloatValue(2.0f);
    low.rtBlend[0].destBlend = SerializedShaderFloatValue(0.0f);
    SerializedShaderState high = ScreenPassState();
    high.rtBlend[0].srcBlend = SerializedShaderFloatValue(1.0f);
    high.rtBlend[0].destBlend = SerializedShaderFloatValue(1.0f);
    // The define ends up below the version line and the keyword defines, since ProgramPass sets
    // those in front of the whole text.
    const std::string highProgram = "#define HIGH_DYNAMIC_RANGE 1\n" + JoinProgram(kPrePassLightProgramParts);
    return OneSubShader(
        "Hidden/Internal-PrePassLighting",
        {ProgramPass("LIGHT", low, JoinProgram(kPrePassLightProgramParts).c_str(), kLightProgramKeywords),
         ProgramPass("LIGHTHDR", high, highProgram.c_str(), kLightProgramKeywords)});
}

ShaderDescription MakeDeferredReflectionsShaderDescription()
{
    SerializedShaderState probe = ScreenPassState();
    probe.rtBlend[0].srcBlend = Named("_SrcBlend", 1.0f);
    probe.rtBlend[0].destBlend = Named("_DstBlend", 0.0f);
    // A copy keeps the two named blend factors, so the composite too is blended as the loop asks.
    SerializedShaderState composite = probe;
    return OneSubShader(
        "Hidden/Internal-DeferredReflections",
        {ProgramPass("PROBE", probe, kReflectionsProgram, kReflectionsProbeKeywords),
         ProgramPass("COMPOSITE", composite, kReflectionsCompositeProgram, kReflectionsCompositeKeywords)});
}

ShaderDescription MakeCombineDepthNormalsShaderDescription()
{
    return OneSubShader("Hidden/Internal-CombineDepthNormals",
                        {ProgramPass("COMBINE", ScreenPassState(), kCombineDepthNormalsProgram, kNoKeywords)});
}

ShaderDescription MakeMotionVectorsShaderDescription()
{
    SerializedShaderState object = ScreenPassState();
    // Objects are drawn against the depth already there, and less or equal lets a surface pass at
    // its own depth. Depth writing stays off from ScreenPassState.
    object.zTest = SerializedShaderFloatValue(4.0f);
    object.culling = SerializedShaderFloatValue(2.0f);
    // Kept in a variable because the tag must be on the pass before the list below copies it.
    ShaderPassDescription objects = ProgramPass("MOTIONVECTORS", object, kObjectMotionProgram, kNoKeywords);
    ShaderTagDescription lightMode;
    lightMode.name = "LightMode";
    lightMode.value = "MotionVectors";
    objects.tags.push_back(lightMode);
    return OneSubShader("Hidden/Internal-MotionVectors",
                        {objects, ProgramPass("CAMERA", ScreenPassState(), kCameraMotionProgram, kNoKeywords),
                         ProgramPass("CAMERAOWNDEPTH", ScreenPassState(), kCameraMotionProgram, kNoKeywords)});
}

ShaderDescription MakeStencilWriteShaderDescription()
{
    return OneSubShader("Hidden/Internal-StencilWrite",
                        {ProgramPass("STENCILWRITE", ScreenPassState(), kStencilWriteProgram, kNoKeywords)});
}

// The kind indexes the id table and picks both name and geometry, so the table has to keep the
// order of the mesh kinds. The first failure ends the loop, and meshes added before it stay in the
// file.
bool AddDeferredVolumeMeshes(DataFileBuilder& file)
{
    for (int kind = 0; kind < kDeferredMeshCount; ++kind)
    {
        Mesh* mesh = file.Add<Mesh>(kDeferredVolumeMeshLocalIds[kind]);
        if (mesh == nullptr)
            return false;
        // Defaults come first, so that they cannot undo the name and geometry set after them.
        mesh->Reset();
        mesh->SetName(GetDeferredVolumeMeshName(kind));
        if (!FillDeferredVolumeMesh(kind, *mesh))
        {
            ErrorStringMsg("The built-in mesh %s could not be made.", GetDeferredVolumeMeshName(kind));
            return false;
        }
    }
    return true;
}
