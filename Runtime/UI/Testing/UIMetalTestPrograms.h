#pragma once
// The canvas image tests' UI program in the Metal kit's form, beside their GLSL ES one: the
// texture (an alpha-only one in white) plus _TextureSampleAdd, times the vertex colour; with
// VIREL_UI_CLIP_RECT the alpha is cut to _ClipRect (min x, min y, max x, max y) on the canvas.

#include "Runtime/Shaders/SerializedShader.h"
#include "Runtime/Shaders/Testing/MetalSubProgramTestSupport.h"

#include <string>
#include <vector>

namespace metal_test
{
inline constexpr char kUIVertexMetal[] =
    "layout(std430, set = 0, binding = 0) readonly buffer VirelConstants\n"
    "{\n"
    "    layout(offset = 0) mat4 virel_ObjectToWorld;\n"
    "    layout(offset = 64) mat4 virel_MatrixVP;\n"
    "} constants;\n"
    "#pragma virel_function vertex vertexMain\n"
    "layout(location = 0) in vec4 _glesVertex;\n"
    "layout(location = 2) in vec4 _glesColor;\n"
    "layout(location = 3) in vec4 _glesMultiTexCoord0;\n"
    "layout(location = 0) out vec4 colour;\n"
    "layout(location = 1) out vec2 uv;\n"
    "layout(location = 2) out vec2 canvasPosition;\n"
    "void main()\n"
    "{\n"
    "    gl_Position = constants.virel_MatrixVP * (constants.virel_ObjectToWorld * _glesVertex);\n"
    "    colour = _glesColor;\n"
    "    uv = _glesMultiTexCoord0.xy;\n"
    "    canvasPosition = _glesVertex.xy;\n"
    "}\n";

inline constexpr char kUIFragmentMetal[] =
    "layout(std430, set = 0, binding = 100) readonly buffer VirelConstants\n"
    "{\n"
    "    layout(offset = 0) vec4 _TextureSampleAdd;\n"
    "    layout(offset = 16) vec4 _ClipRect;\n"
    "} constants;\n"
    "layout(set = 0, binding = 132) uniform texture2D _MainTex;\n"
    "layout(set = 0, binding = 164) uniform sampler _MainTex_sampler;\n"
    "#pragma virel_function fragment fragmentMain\n"
    "layout(location = 0) in vec4 colour;\n"
    "layout(location = 1) in vec2 uv;\n"
    "layout(location = 2) in vec2 canvasPosition;\n"
    "layout(location = 0) out vec4 fragColor;\n"
    "void main()\n"
    "{\n"
    "    vec4 drawn = (texture(sampler2D(_MainTex, _MainTex_sampler), uv) + constants._TextureSampleAdd) * colour;\n"
    "#ifdef VIREL_UI_CLIP_RECT\n"
    "    vec2 inside = step(constants._ClipRect.xy, canvasPosition) * step(canvasPosition, constants._ClipRect.zw);\n"
    "    drawn.a *= inside.x * inside.y;\n"
    "#endif\n"
    "#ifdef VIREL_UI_ALPHACLIP\n"
    "    if (drawn.a < 0.001)\n"
    "        discard;\n"
    "#endif\n"
    "    fragColor = drawn;\n"
    "}\n";

// The UI program's Metal pair; the clipping one under the VIREL_UI_CLIP_RECT keyword, the one that
// discards what it draws transparent under VIREL_UI_ALPHACLIP.
inline void AddUIVariants(SerializedPass& pass, bool clipping, bool alphaClip = false)
{
    const std::string fragment = std::string(clipping ? "#define VIREL_UI_CLIP_RECT\n" : "") +
                                 (alphaClip ? "#define VIREL_UI_ALPHACLIP\n" : "") + kUIFragmentMetal;
    SerializedSubProgram vertexProgram = SubProgram(kGpuProgramMetalVS, "vertexMain", kUIVertexMetal, 0xDu,
                                                    {{"virel_ObjectToWorld", 0, 16}, {"virel_MatrixVP", 64, 16}}, 128);
    SerializedSubProgram fragmentProgram =
        SubProgram(kGpuProgramMetalFS, "fragmentMain", fragment.c_str(), 0,
                   {{"_TextureSampleAdd", 0, 4}, {"_ClipRect", 16, 4}}, 32, {{"_MainTex", 0, 2}});
    std::vector<const char*> keywords;
    if (clipping)
        keywords.push_back("VIREL_UI_CLIP_RECT");
    if (alphaClip)
        keywords.push_back("VIREL_UI_ALPHACLIP");
    AddVariants(pass, vertexProgram, fragmentProgram, keywords);
}
} // namespace metal_test
