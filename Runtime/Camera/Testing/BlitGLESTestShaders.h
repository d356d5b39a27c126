/*
 * Turns small GLSL programs into serialized shader forms with variants for GLES 3 and for Metal.
 * BlitTestShaderForm makes each PassForm into a pass through BlitTestPass, which files the GLSL
 * text as it stands for GLES 3 and builds the Metal pair from the bodies of the same text. An
 * effect is thus written once, but the uniforms, inputs and varyings it names have to match the
 * declarations BlitTestPass writes for Metal.
 */
#pragma once
// Test support for blits on the devices: GLSL ES 3 programs over the blit quad (the source
// through "_MainTex" with its scale and offset) with their Metal forms, passes drawing them (no
// depth test or write, optionally added onto the target) and a one-sub-shader shader form that
// declares "_MainTex", so that the blit binds its source.

#include "Runtime/Camera/Programs/BlitPrograms.h"
#include "Runtime/GfxDevice/GpuProgram.h"
#include "Runtime/Shaders/SerializedShader.h"
#include "Runtime/Shaders/Testing/MetalSubProgramTestSupport.h"

#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

namespace blit_gles_test
{
// The blit quad's position and first texture coordinates, the source through "_MainTex" with
// its scale and offset; the fragment is what EXPRESSION makes of the texel t.
#define VIREL_BLIT_TEST_PROGRAM(expression)                                                                            \
    "#version 300 es\n"                                                                                                \
    "#ifdef VERTEX\n"                                                                                                  \
    "in vec4 _glesVertex;\n"                                                                                           \
    "in vec4 _glesMultiTexCoord0;\n"                                                                                   \
    "uniform mat4 virel_ObjectToWorld;\n"                                                                              \
    "uniform mat4 virel_MatrixVP;\n"                                                                                   \
    "uniform vec4 _MainTex_ST;\n"                                                                                      \
    "out highp vec2 uv;\n"                                                                                             \
    "void main()\n"                                                                                                    \
    "{\n"                                                                                                              \
    "    gl_Position = virel_MatrixVP * (virel_ObjectToWorld * _glesVertex);\n"                                        \
    "    uv = _glesMultiTexCoord0.xy * _MainTex_ST.xy + _MainTex_ST.zw;\n"                                             \
    "}\n"                                                                                                              \
    "#endif\n"                                                                                                         \
    "#ifdef FRAGMENT\n"                                                                                                \
    "precision mediump float;\n"                                                                                       \
    "uniform sampler2D _MainTex;\n"                                                                                    \
    "in highp vec2 uv;\n"                                                                                              \
    "out vec4 fragColor;\n"                                                                                            \
    "void main()\n"                                                                                                    \
    "{\n"                                                                                                              \
    "    vec4 t = texture(_MainTex, uv);\n"                                                                            \
    "    fragColor = " expression ";\n"                                                                                \
    "}\n"                                                                                                              \
    "#endif\n"

// A texel (0.25, 0.5, 1, 0) becomes (0.75, 0.5, 0, 1): alpha is set to 1 whatever the source
// holds.
inline constexpr char kInvertProgram[] = VIREL_BLIT_TEST_PROGRAM("vec4(1.0 - t.rgb, 1.0)");
// Exchanges red and blue, so (1, 0, 0, 1) comes out as (0, 0, 1, 1); green and alpha stay.
inline constexpr char kSwapProgram[] = VIREL_BLIT_TEST_PROGRAM("t.bgra");
// A quarter of the source, so that values up to 4 of a high-dynamic-range source fit 8 bits.
inline constexpr char kQuarterProgram[] = VIREL_BLIT_TEST_PROGRAM("t * 0.25");
// Added onto what the target holds (blend one, one).
inline constexpr char kAddRedProgram[] = VIREL_BLIT_TEST_PROGRAM("vec4(0.3, 0.0, 0.0, 0.0)");
// Like the red one it ignores the texel, but it writes another channel. A target of (0, 0, 0, 1)
// that gets both ends as (0.3, 0, 0.4, 1) in either order, so a pass left out shows in its own
// channel.
inline constexpr char kAddBlueProgram[] = VIREL_BLIT_TEST_PROGRAM("vec4(0.0, 0.0, 0.4, 0.0)");

#undef VIREL_BLIT_TEST_PROGRAM

// The copy is the built-in "Hidden/BlitCopy" program the data builder writes.
inline constexpr const char* kCopyProgram = kBlitCopyES3;

// The GUI texture program: the blit's program with the vertex colour multiplied in, for
// DrawGUITexture, which draws under the current matrices rather than a full-screen projection.
inline constexpr char kGUITextureProgram[] = "#version 300 es\n"
                                             "#ifdef VERTEX\n"
                                             "in vec4 _glesVertex;\n"
                                             "in vec4 _glesColor;\n"
                                             "in vec4 _glesMultiTexCoord0;\n"
                                             "uniform mat4 virel_ObjectToWorld;\n"
                                             "uniform mat4 virel_MatrixVP;\n"
                                             "uniform vec4 _MainTex_ST;\n"
                                             "out highp vec2 uv;\n"
                                             "out lowp vec4 tint;\n"
                                             "void main()\n"
                                             "{\n"
                                             "    gl_Position = virel_MatrixVP * (virel_ObjectToWorld * _glesVertex);\n"
                                             "    uv = _glesMultiTexCoord0.xy * _MainTex_ST.xy + _MainTex_ST.zw;\n"
                                             "    tint = _glesColor;\n"
                                             "}\n"
                                             "#endif\n"
                                             "#ifdef FRAGMENT\n"
                                             "precision mediump float;\n"
                                             "uniform sampler2D _MainTex;\n"
                                             "in highp vec2 uv;\n"
                                             "in lowp vec4 tint;\n"
                                             "out vec4 fragColor;\n"
                                             "void main()\n"
                                             "{\n"
                                             "    fragColor = texture(_MainTex, uv) * tint;\n"
                                             "}\n"
                                             "#endif\n";

// The code has to be a zero-terminated text with a VERTEX and a FRAGMENT section, each with a
// "void main()", because the Metal form is made from those. BlitTestPass copies the text, so the
// pointer has to stay valid only for the call.
struct PassForm
{
    const char* code;
    bool additive;
    // The vertices carry a colour the program reads.
    bool vertexColour = false;
};

// Sets the fixed render state, then adds the GLES variant and the Metal pair. The vertexColour
// flag reaches only the Metal text, since the GLES text declares its own inputs; a program that
// reads _glesColor, such as kGUITextureProgram, needs it set.
inline SerializedPass BlitTestPass(const PassForm& form)
{
    SerializedPass pass;
    pass.m_Type = kSerializedPassNormal;
    pass.m_Name = "BLIT";
    pass.m_State.m_Name = "BLIT";
    pass.m_State.zTest = SerializedShaderFloatValue(8.0f);
    pass.m_State.zWrite = SerializedShaderFloatValue(0.0f);
    pass.m_State.culling = SerializedShaderFloatValue(0.0f);
    pass.m_State.zClip = SerializedShaderFloatValue(1.0f);
    // With both factors 1 the result is source plus target, 0.3 on 0.2 giving 0.5. Without the
    // flag the state keeps its default blend values.
    if (form.additive)
    {
        pass.m_State.rtBlend[0].srcBlend = SerializedShaderFloatValue(1.0f);
        pass.m_State.rtBlend[0].destBlend = SerializedShaderFloatValue(1.0f);
    }
    pass.m_ProgramMask = (1u << kShaderProgramVertex) | (1u << kShaderProgramFragment);
    // One variant serves both stages, since its text holds both behind #ifdef. It goes into the
    // vertex and the fragment slot alike, the two whose bits are set in m_ProgramMask.
    SerializedSubProgram variant;
    variant.m_GpuProgramType = kGpuProgramGLES3;
    variant.m_BlobIndex = 0xFFFFFFFFu;
    variant.m_Code.assign(form.code, form.code + std::strlen(form.code));
    for (int slot : {int(kShaderProgramVertex), int(kShaderProgramFragment)})
        pass.m_Programs[slot].m_SubPrograms.push_back(variant);
    // The Metal form: the same bodies over the constants' blocks and the combined sampler.
    const std::vector<metal_test::Constant> vertexConstants = {
        {"virel_ObjectToWorld", 0, 16}, {"virel_MatrixVP", 64, 16}, {"_MainTex_ST", 128, 4}};
    // The input locations double as bits of the mask given to the vertex variant below: locations
    // 0 and 3 make 0x9, and the colour at location 2 adds 0x4 for 0xD. A new input needs both its
    // line and its bit.
    const std::string colourIn = form.vertexColour ? "layout(location = 2) in vec4 _glesColor;\n" : "";
    // The body names its uniforms directly, so the constant block has to declare each one. The
    // table gives byte offsets and float counts: two matrices of 64 bytes at 0 and 64, then the
    // vec4 at 128. A further uniform needs an entry there and a larger block size below.
    const std::string vertex = metal_test::ConstantBlock(true, vertexConstants) +
                               "#pragma virel_function vertex vertexMain\n"
                               "layout(location = 0) in vec4 _glesVertex;\n" +
                               colourIn +
                               "layout(location = 3) in vec4 _glesMultiTexCoord0;\n"
                               "layout(location = 0) out vec2 uv;\n" +
                               (form.vertexColour ? "layout(location = 1) out vec4 tint;\n" : "") +
                               metal_test::StageBody(form.code, "VERTEX", "void main()");
    // The varyings have to sit at the same locations as the vertex outputs, uv at 0 and tint at 1,
    // because the stages are separate texts here and each declares its own side.
    const std::string fragment = metal_test::FragmentTexture("_MainTex", 0, "texture2D", "sampler", "sampler2D") +
                                 "#pragma virel_function fragment fragmentMain\n"
                                 "layout(location = 0) in vec2 uv;\n" +
                                 (form.vertexColour ? "layout(location = 1) in vec4 tint;\n" : "") +
                                 "layout(location = 0) out vec4 fragColor;\n" +
                                 metal_test::StageBody(form.code, "FRAGMENT", "void main()");
    // The 144 is the end of the constant block, 128 plus 16 bytes for _MainTex_ST. The fragment
    // variant has no vertex inputs and no constants, hence its zeros and empty table; its texture
    // entry repeats the name and the index 0 given to FragmentTexture.
    metal_test::AddVariants(
        pass,
        metal_test::SubProgram(kGpuProgramMetalVS, "vertexMain", vertex.c_str(), form.vertexColour ? 0xDu : 0x9u,
                               vertexConstants, 144),
        metal_test::SubProgram(kGpuProgramMetalFS, "fragmentMain", fragment.c_str(), 0, {}, 0, {{"_MainTex", 0, 2}}));
    return pass;
}

// A shader form of one sub-shader with the passes, and "_MainTex" declared.
inline SerializedShader BlitTestShaderForm(const char* name, std::initializer_list<PassForm> passes)
{
    // Passes keep the order of the list, so the first PassForm is pass 0. They share the name
    // "BLIT", which leaves the index to tell them apart. An empty list gives a sub-shader without
    // passes.
    SerializedShader form;
    form.m_Name = name;
    SerializedProperty texture;
    texture.m_Name = "_MainTex";
    texture.m_Type = kSerializedPropertyTexture;
    texture.m_DefTexture.m_DefaultName = "white";
    texture.m_DefTexture.m_TexDim = 2;
    form.m_PropInfo.m_Props.push_back(texture);
    SerializedSubShader subShader;
    for (const PassForm& pass : passes)
        subShader.m_Passes.push_back(BlitTestPass(pass));
    form.m_SubShaders.push_back(subShader);
    return form;
}
} // namespace blit_gles_test
