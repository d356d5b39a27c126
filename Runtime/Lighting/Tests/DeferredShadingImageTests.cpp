// A camera on the deferred shading path rendering the whole way (culling, the light culling,
// Camera::Render, the deferred loop and its lights) on each device, directly and through the
// render thread: a plane and three spheres in a G-buffer written by the test's own surface shader,
// lit by a directional light, two point lights and a spot light through the built-in deferred
// shading programs the data builder writes (Runtime/Lighting/Programs), each local light drawn
// as its built-in volume mesh with stencil marking, and the lighting resolved into the back
// buffer by the final pass. The surfaces are small ones of the test: albedo, reflectivity and
// depth (packed into the second target), normal and ambient in the G-buffer, light accumulated
// as exp2(-light) by multiplying, as low dynamic range targets hold it. The same scene through
// the light pre-pass loop: the surfaces' base pass writes the normal (octahedral, two bytes) and
// the depth into the normals target, the built-in lighting program adds each light into the
// light buffer the same way, and the surfaces' final pass lights their colour from it; the same
// on an OpenGL ES 2 context, whose programs are the GLSL ES 1.00 forms of the others and whose
// lights take the depth from the base passes' own depth texture; and the light buffer read back
// in high and in low dynamic range. The G-buffer targets copied out just before the lights read
// them, and a reflection probe of six coloured faces drawn by the built-in reflections programs
// and added to the lighting. And the motion-vector texture of a cube moving across a static
// scene, drawn by the built-in motion-vector programs and shown over the camera's target after
// the opaque geometry.

#include "Runtime/Camera/Blit.h"
#include "Runtime/Camera/Camera.h"
#include "Runtime/Camera/Testing/BlitGLESTestShaders.h"
#include "Runtime/Camera/CameraRenderManager.h"
#include "Runtime/Camera/CameraStack.h"
#include "Runtime/Camera/ReflectionProbes.h"
#include "Runtime/Core/Math/Quaternion.h"
#include "Runtime/Core/Testing/ConsoleCapture.h"
#include "Runtime/GI/RenderSettings.h"
#include "Runtime/GI/SharedLightData.h"
#include "Runtime/GfxDevice/GraphicsCaps.h"
#include "Runtime/GfxDevice/Testing/ReferenceImage.h"
#include "Runtime/GfxDevice/Testing/GfxDeviceModesTestSupport.h"
#include "Runtime/Lighting/DeferredLights.h"
#include "Runtime/Lighting/DeferredShadingLoop.h"
#include "Runtime/Lighting/DeferredVolumeMeshes.h"
#include "Runtime/Lighting/Light.h"
#include "Runtime/Lighting/LightPrePassLoop.h"
#include "Runtime/Lighting/MotionVectorLoop.h"
#include "Runtime/Lighting/Programs/DeferredLightPrograms.h"
#include "Runtime/Lighting/Programs/DeferredReflectionsPrograms.h"
#include "Runtime/Lighting/Programs/MotionVectorPrograms.h"
#include "Runtime/Lighting/RenderVisibleObjects.h"
#include "Runtime/Lighting/Tests/DeferredImageTestSupport.h"
#include "Runtime/Lighting/Testing/ForwardGLESTestPasses.h"
#include "Runtime/Materials/GraphicsSettings.h"
#include "Runtime/Materials/Material.h"
#include "Runtime/Materials/Testing/SceneDrawingParts.h"
#include "Runtime/Meshes/Mesh.h"
#include "Runtime/Meshes/MeshFilter.h"
#include "Runtime/Objects/GameObject.h"
#include "Runtime/Objects/ManagerContext.h"
#include "Runtime/Player/BuildSettings.h"
#include "Runtime/Player/BuiltinResourceTable.h"
#include "Runtime/Player/ObjectDestruction.h"
#include "Runtime/Player/QualitySettings.h"
#include "Runtime/Renderers/Renderer.h"
#include "Runtime/ScriptComponents/ComponentRules.h"
#include "Runtime/Shaders/ShaderPassState.h"
#include "Runtime/Shaders/Testing/MetalSubProgramTestSupport.h"
#include "Runtime/Textures/Cubemap.h"
#include "Runtime/Textures/RenderTexture.h"
#include "Runtime/Transform/Transform.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

namespace deferred_shading_image
{

// The surface: albedo, a reflectivity of 0.6 (which the reflections' composite reads) and the
// view depth over 32 in two bytes, the normal and the ambient light.
const char kSurfaceProgram[] = R"(#version 300 es
#ifdef VERTEX
in vec4 _glesVertex;
in vec4 _glesColor;
uniform mat4 virel_ObjectToWorld;
uniform mat4 virel_MatrixVP;
uniform mat4 virel_MatrixV;
out vec3 worldPosition;
out float viewDepth;
out lowp vec4 color;
void main()
{
    vec4 world = virel_ObjectToWorld * _glesVertex;
    worldPosition = world.xyz;
    viewDepth = -(virel_MatrixV * world).z;
    gl_Position = virel_MatrixVP * world;
    color = _glesColor;
}
#endif
#ifdef FRAGMENT
precision highp float;
in vec3 worldPosition;
in float viewDepth;
in lowp vec4 color;
uniform vec4 _WorldSpaceCameraPos;
uniform vec4 virel_Ambient;
layout(location = 0) out vec4 gbuffer0;
layout(location = 1) out vec4 gbuffer1;
layout(location = 2) out vec4 gbuffer2;
layout(location = 3) out vec4 gbuffer3;
void main()
{
    vec3 n = normalize(cross(dFdx(worldPosition), dFdy(worldPosition)));
    if (dot(n, _WorldSpaceCameraPos.xyz - worldPosition) < 0.0)
        n = -n;
    float d = clamp(viewDepth / 32.0, 0.0, 1.0) * 255.0;
    gbuffer0 = vec4(color.rgb, 1.0);
    gbuffer1 = vec4(0.6, 0.0, floor(d) / 255.0, fract(d));
    gbuffer2 = vec4(n * 0.5 + 0.5, 1.0);
#ifdef HIGH_DYNAMIC_RANGE
    gbuffer3 = vec4(color.rgb * virel_Ambient.rgb, 1.0);
#else
    gbuffer3 = vec4(exp2(-color.rgb * virel_Ambient.rgb), 1.0);
#endif
}
#endif
)";

// A built-in program as the data builder writes it, after the version line.
std::string Versioned(const char* program)
{
    return std::string("#version 300 es\n") + program;
}

template <size_t N> std::string Joined(const char* const (&parts)[N])
{
    std::string program = "#version 300 es\n";
    for (const char* part : parts)
        program += part;
    return program;
}

// The keywords of one entry of a built-in program's variant list, separated there by spaces.
std::vector<std::string> KeywordsOf(const char* keywordSet)
{
    std::vector<std::string> keywords;
    const std::string names(keywordSet);
    for (size_t start = 0; start < names.size();)
    {
        size_t end = names.find(' ', start);
        if (end == std::string::npos)
            end = names.size();
        if (end > start)
            keywords.push_back(names.substr(start, end - start));
        start = end + 1;
    }
    return keywords;
}

std::string DeferredLightProgram()
{
    return Joined(kDeferredLightProgramParts);
}

// The pre-pass light as it ships reads the depth from the normals target; an OpenGL ES 2
// context's lights read the camera's depth texture instead, through the same light in between.
std::string PrePassLightProgram(PrePassDepth from = PrePassDepth::kNormalsTarget)
{
    if (from == PrePassDepth::kNormalsTarget)
        return Joined(kPrePassLightProgramParts);
    const char* const parts[] = {kLightProgramHead, R"(uniform vec4 _ZBufferParams;
uniform sampler2D _CameraNormalsTexture;
uniform highp sampler2D _CameraDepthTexture;
)",
                                 kLightProgramMain, R"(    vec3 albedo = vec3(1.0);
    vec4 stored = texture(_CameraNormalsTexture, uv);
    vec2 folded = stored.xy * 2.0 - 1.0;
    vec3 n = vec3(folded, 1.0 - abs(folded.x) - abs(folded.y));
    if (n.z < 0.0)
        n.xy = (1.0 - abs(n.yx)) * vec2(n.x >= 0.0 ? 1.0 : -1.0, n.y >= 0.0 ? 1.0 : -1.0);
    n = normalize(n);
    float depth = 1.0 / (_ZBufferParams.z * texture(_CameraDepthTexture, uv).r + _ZBufferParams.w);
)",
                                 kLightProgramTail};
    return Joined(parts);
}

// A caster's depth in a light's map, pushed away by the light's bias.
const char kShadowCasterProgram[] = R"(#version 300 es
#ifdef VERTEX
in vec4 _glesVertex;
uniform mat4 virel_ObjectToWorld;
uniform mat4 virel_MatrixVP;
uniform vec4 virel_LightShadowBias;
void main()
{
    vec4 clip = virel_MatrixVP * (virel_ObjectToWorld * _glesVertex);
    clip.z += virel_LightShadowBias.x / clip.w;
    gl_Position = clip;
}
#endif
#ifdef FRAGMENT
precision mediump float;
out vec4 fragColor;
void main()
{
    fragColor = vec4(0.0);
}
#endif
)";

// The pre-pass surface. Base pass: the normal folded onto an octahedron in red and green, the
// view depth over 32 in two bytes of blue and alpha. Final pass: the colour lit by the ambient
// and the light buffer under the pixel.
const char kPrePassBaseProgram[] = R"(#version 300 es
#ifdef VERTEX
in vec4 _glesVertex;
in vec4 _glesColor;
uniform mat4 virel_ObjectToWorld;
uniform mat4 virel_MatrixVP;
uniform mat4 virel_MatrixV;
out vec3 worldPosition;
out float viewDepth;
out lowp vec4 color;
void main()
{
    vec4 world = virel_ObjectToWorld * _glesVertex;
    worldPosition = world.xyz;
    viewDepth = -(virel_MatrixV * world).z;
    gl_Position = virel_MatrixVP * world;
    color = _glesColor;
}
#endif
#ifdef FRAGMENT
precision highp float;
in vec3 worldPosition;
in float viewDepth;
in lowp vec4 color;
uniform vec4 _WorldSpaceCameraPos;
out vec4 fragColor;
void main()
{
    vec3 n = normalize(cross(dFdx(worldPosition), dFdy(worldPosition)));
    if (dot(n, _WorldSpaceCameraPos.xyz - worldPosition) < 0.0)
        n = -n;
    n /= abs(n.x) + abs(n.y) + abs(n.z);
    vec2 folded = n.z >= 0.0 ? n.xy : (1.0 - abs(n.yx)) * vec2(n.x >= 0.0 ? 1.0 : -1.0, n.y >= 0.0 ? 1.0 : -1.0);
    float d = clamp(viewDepth / 32.0, 0.0, 1.0) * 255.0;
    fragColor = vec4(folded * 0.5 + 0.5, floor(d) / 255.0, fract(d));
}
#endif
)";

const char kPrePassFinalProgram[] = R"(#version 300 es
#ifdef VERTEX
in vec4 _glesVertex;
in vec4 _glesColor;
uniform mat4 virel_ObjectToWorld;
uniform mat4 virel_MatrixVP;
uniform mat4 virel_MatrixV;
uniform mat4 virel_CameraProjection;
out vec4 clip;
out lowp vec4 color;
void main()
{
    vec4 world = virel_ObjectToWorld * _glesVertex;
    gl_Position = virel_MatrixVP * world;
    clip = virel_CameraProjection * (virel_MatrixV * world);
    color = _glesColor;
}
#endif
#ifdef FRAGMENT
precision highp float;
in vec4 clip;
in lowp vec4 color;
uniform vec4 virel_Ambient;
uniform sampler2D _LightBuffer;
out vec4 fragColor;
void main()
{
    vec2 uv = clip.xy / clip.w * 0.5 + 0.5;
    vec3 light = -log2(max(texture(_LightBuffer, uv).rgb, vec3(1.0 / 1024.0)));
    fragColor = vec4(color.rgb * (virel_Ambient.rgb + light), 1.0);
}
#endif
)";

// Unlit vertex colour, for the forward scene under the motion vectors.
const char kUnlitProgram[] = R"(#version 300 es
#ifdef VERTEX
in vec4 _glesVertex;
in vec4 _glesColor;
uniform mat4 virel_ObjectToWorld;
uniform mat4 virel_MatrixVP;
out lowp vec4 color;
void main()
{
    gl_Position = virel_MatrixVP * (virel_ObjectToWorld * _glesVertex);
    color = _glesColor;
}
#endif
#ifdef FRAGMENT
precision mediump float;
in lowp vec4 color;
out vec4 fragColor;
void main()
{
    fragColor = color;
}
#endif
)";

// The motion-vector texture made visible: grey for no motion, red and green for motion in x and y
// (four times the motion when MAGNIFIED, for reading values back).
const char kShowMotionProgram[] = R"(#version 300 es
#ifdef VERTEX
in vec4 _glesVertex;
uniform mat4 virel_ObjectToWorld;
uniform mat4 virel_MatrixVP;
out vec2 uv;
void main()
{
    gl_Position = virel_MatrixVP * (virel_ObjectToWorld * _glesVertex);
    uv = _glesVertex.xy;
}
#endif
#ifdef FRAGMENT
precision highp float;
in vec2 uv;
uniform sampler2D _CameraMotionVectorsTexture;
out vec4 fragColor;
void main()
{
    vec2 motion = texture(_CameraMotionVectorsTexture, uv).xy;
#ifdef MAGNIFIED
    motion *= 4.0;
#endif
    fragColor = vec4(clamp(0.5 + motion, 0.0, 1.0), 0.5, 1.0);
}
#endif
)";

constexpr float kCompareAlways = 8.0f;
constexpr float kCompareEqual = 3.0f;
constexpr float kLessEqual = 4.0f;

SerializedShaderFloatValue Named(const char* name, float value)
{
    SerializedShaderFloatValue v(value);
    v.name.SetFromName(name);
    return v;
}

SerializedPass BasePass(const char* name, const char* lightMode, bool depthWrite, float cull)
{
    SerializedPass pass;
    pass.m_Type = kSerializedPassNormal;
    pass.m_Name = name;
    SerializedShaderState& state = pass.m_State;
    state.m_Name = name;
    state.zTest = SerializedShaderFloatValue(depthWrite ? kLessEqual : kCompareAlways);
    state.zWrite = SerializedShaderFloatValue(depthWrite ? 1.0f : 0.0f);
    state.culling = SerializedShaderFloatValue(cull);
    state.zClip = SerializedShaderFloatValue(1.0f);
    state.stencilReadMask = SerializedShaderFloatValue(255.0f);
    state.stencilWriteMask = SerializedShaderFloatValue(255.0f);
    for (SerializedStencilOp* op : {&state.stencilOp, &state.stencilOpFront, &state.stencilOpBack})
        op->comp = SerializedShaderFloatValue(kCompareAlways);
    if (lightMode != nullptr)
        state.m_Tags.tags[kShaderTagLightMode] = GetShaderTagID(lightMode, std::strlen(lightMode));
    pass.m_ProgramMask = (1u << kShaderProgramVertex) | (1u << kShaderProgramFragment);
    return pass;
}

void AddGLESVariant(SerializedPass& pass, const char* program, const std::vector<const char*>& keywords)
{
    std::string code = program;
    for (const char* keyword : keywords)
        code.insert(code.find('\n') + 1, std::string("#define ") + keyword + " 1\n");
    for (int slot : {int(kShaderProgramVertex), int(kShaderProgramFragment)})
    {
        SerializedSubProgram variant;
        variant.m_GpuProgramType = kGpuProgramGLES3;
        variant.m_BlobIndex = 0xFFFFFFFFu;
        variant.m_Code.assign(code.data(), code.data() + code.size());
        for (const char* keyword : keywords)
            variant.m_KeywordSet.Enable(GetShaderKeywordIndex(keyword));
        pass.m_Programs[slot].m_SubPrograms.push_back(variant);
    }
}

void AddGLESVariant(SerializedPass& pass, const char* program, const char* keyword)
{
    AddGLESVariant(pass, program, keyword != nullptr ? std::vector<const char*>{keyword} : std::vector<const char*>{});
}

// A test program in GLSL ES 1.00, the only language of an OpenGL ES 2 context: each stage's
// inputs and outputs become attributes and varyings, the fragment writes gl_FragColor and reads
// through texture2D, and a program taking derivatives enables them first.
std::string ES100Form(const std::string& program)
{
    const auto startsWith = [](const std::string& line, const char* start)
    { return line.compare(0, std::strlen(start), start) == 0; };
    const auto replaceAll = [](std::string& line, const std::string& from, const std::string& to)
    {
        for (size_t at = line.find(from); at != std::string::npos; at = line.find(from, at + to.size()))
            line.replace(at, from.size(), to);
    };
    std::string result;
    bool vertex = false;
    size_t start = 0;
    while (start < program.size())
    {
        const size_t end = std::min(program.find('\n', start), program.size());
        std::string line = program.substr(start, end - start);
        start = end + 1;
        if (line == "#version 300 es" || line == "out vec4 fragColor;")
            continue;
        if (line == "#ifdef VERTEX" || line == "#ifdef FRAGMENT")
            vertex = line == "#ifdef VERTEX";
        if (startsWith(line, "in "))
            line = (vertex ? "attribute " : "varying ") + line.substr(3);
        else if (startsWith(line, "out "))
            line = "varying " + line.substr(4);
        replaceAll(line, "texture(", "texture2D(");
        replaceAll(line, "fragColor", "gl_FragColor");
        result += line + "\n";
        if (line == "#ifdef FRAGMENT" && program.find("dFdx") != std::string::npos)
            result += "#extension GL_OES_standard_derivatives : enable\n";
    }
    return result;
}

// The shader with each GLSL ES 3.00 variant of its passes again in GLSL ES 1.00, for the same
// keywords.
SerializedShader WithES100Forms(SerializedShader shader)
{
    for (SerializedSubShader& subShader : shader.m_SubShaders)
        for (SerializedPass& pass : subShader.m_Passes)
            for (SerializedProgram& program : pass.m_Programs)
            {
                const size_t count = program.m_SubPrograms.size();
                for (size_t i = 0; i < count; ++i)
                {
                    if (program.m_SubPrograms[i].m_GpuProgramType != kGpuProgramGLES3)
                        continue;
                    SerializedSubProgram variant = program.m_SubPrograms[i];
                    const std::string code = ES100Form(std::string(variant.m_Code.begin(), variant.m_Code.end()));
                    variant.m_GpuProgramType = kGpuProgramGLES;
                    variant.m_Code.assign(code.begin(), code.end());
                    program.m_SubPrograms.push_back(variant);
                }
            }
    return shader;
}

// The stage bodies start at their main function, after the program's own defines.
void AddMetalVariant(SerializedPass& pass, const char* program, const MetalInterface& form,
                     const std::vector<const char*>& keywords, const char* define)
{
    std::string defines;
    for (const char* keyword : keywords)
        defines += std::string("#define ") + keyword + " 1\n";
    if (define != nullptr)
        defines += std::string("#define ") + define + " 1\n";
    std::string vertexVaryings, fragmentVaryings, textures, outputs;
    for (size_t i = 0; i < form.varyings.size(); ++i)
    {
        const std::string location = "layout(location = " + std::to_string(i) + ") ";
        vertexVaryings += location + "out " + form.varyings[i] + ";\n";
        fragmentVaryings += location + "in " + form.varyings[i] + ";\n";
    }
    // A shadow map is sampled through a comparison sampler where the program's GLSL ES form
    // declares a shadow sampler for it.
    const bool comparedMap = std::strstr(program, "sampler2DShadow _ShadowMapTexture") != nullptr;
    for (const metal_test::Texture& texture : form.textures)
    {
        const bool shadowMap = comparedMap && std::strcmp(texture.name, "_ShadowMapTexture") == 0;
        textures += metal_test::FragmentTexture(
            texture.name, texture.index, texture.dim == kTexDimCube ? "textureCube" : "texture2D",
            shadowMap ? "samplerShadow" : "sampler",
            texture.dim == kTexDimCube ? "samplerCube" : (shadowMap ? "sampler2DShadow" : "sampler2D"));
    }
    for (int i = 0; i < form.outputs; ++i)
        outputs += "layout(location = " + std::to_string(i) + ") out vec4 " +
                   (form.outputs == 1 ? std::string("fragColor") : "gbuffer" + std::to_string(i)) + ";\n";
    const std::string vertex = defines + metal_test::ConstantBlock(true, form.vertexConstants) +
                               "#pragma virel_function vertex vertexMain\n" + form.vertexInputs + vertexVaryings +
                               metal_test::StageBody(program, "VERTEX", "void main()");
    const std::string fragment =
        defines + (form.fragmentConstants.empty() ? "" : metal_test::ConstantBlock(false, form.fragmentConstants)) +
        textures + "#pragma virel_function fragment fragmentMain\n" + fragmentVaryings + outputs +
        metal_test::StageBody(program, "FRAGMENT", "void main()");
    metal_test::AddVariants(pass,
                            metal_test::SubProgram(kGpuProgramMetalVS, "vertexMain", vertex.c_str(), form.channels,
                                                   form.vertexConstants, form.vertexBlockSize),
                            metal_test::SubProgram(kGpuProgramMetalFS, "fragmentMain", fragment.c_str(), 0,
                                                   form.fragmentConstants, form.fragmentBlockSize, form.textures),
                            keywords);
}

void AddMetalVariant(SerializedPass& pass, const char* program, const MetalInterface& form, const char* keyword,
                     const char* define)
{
    AddMetalVariant(pass, program, form,
                    keyword != nullptr ? std::vector<const char*>{keyword} : std::vector<const char*>{}, define);
}

const MetalInterface kSurfaceMetal = {
    {{"virel_ObjectToWorld", 0, 16}, {"virel_MatrixVP", 64, 16}, {"virel_MatrixV", 128, 16}},
    192,
    "layout(location = 0) in vec4 _glesVertex;\nlayout(location = 2) in vec4 _glesColor;\n",
    0x5u,
    {"vec3 worldPosition", "float viewDepth", "vec4 color"},
    {{"_WorldSpaceCameraPos", 0, 4}, {"virel_Ambient", 16, 4}},
    32,
    {},
    4};

const MetalInterface kLightMetal = {
    {{"virel_ObjectToWorld", 0, 16},
     {"virel_MatrixVP", 64, 16},
     {"virel_MatrixV", 128, 16},
     {"virel_CameraProjection", 192, 16},
     {"_WorldSpaceCameraPos", 256, 4}},
    272,
    "layout(location = 0) in vec4 _glesVertex;\n",
    0x1u,
    {"vec4 screen", "vec3 ray", "float rayDepth"},
    {{"_WorldSpaceCameraPos", 0, 4},
     {"_LightPos", 16, 4},
     {"_LightDir", 32, 4},
     {"_LightColor", 48, 4},
     {"virel_WorldToLight", 64, 16}},
    128,
    {{"_CameraGBufferTexture0", 0, 2}, {"_CameraGBufferTexture1", 1, 2}, {"_CameraGBufferTexture2", 2, 2}},
    1};

// The light with a spot light's map: the receiver values and the map after the G-buffer.
MetalInterface ShadowedLightMetal()
{
    MetalInterface form = kLightMetal;
    form.fragmentConstants.push_back({"_LightShadowData", 128, 4});
    form.fragmentConstants.push_back({"virel_WorldToShadow0", 144, 16});
    form.fragmentBlockSize = 208;
    form.textures.push_back({"_ShadowMapTexture", 3, 2});
    return form;
}

const MetalInterface kShadowCasterMetal = {
    {{"virel_ObjectToWorld", 0, 16}, {"virel_MatrixVP", 64, 16}, {"virel_LightShadowBias", 128, 4}},
    144,
    "layout(location = 0) in vec4 _glesVertex;\n",
    0x1u,
    {},
    {},
    0,
    {},
    1};

const MetalInterface kFinalMetal = {{{"virel_ObjectToWorld", 0, 16}, {"virel_MatrixVP", 64, 16}},
                                    128,
                                    "layout(location = 0) in vec4 _glesVertex;\n",
                                    0x1u,
                                    {"vec2 uv"},
                                    {},
                                    0,
                                    {{"_LightBuffer", 0, 2}},
                                    1};

const MetalInterface kStencilWriteMetal = {{{"virel_ObjectToWorld", 0, 16}, {"virel_MatrixVP", 64, 16}},
                                           128,
                                           "layout(location = 0) in vec4 _glesVertex;\n",
                                           0x1u,
                                           {},
                                           {},
                                           0,
                                           {},
                                           1};

const MetalInterface kPrePassBaseMetal = {
    {{"virel_ObjectToWorld", 0, 16}, {"virel_MatrixVP", 64, 16}, {"virel_MatrixV", 128, 16}},
    192,
    "layout(location = 0) in vec4 _glesVertex;\nlayout(location = 2) in vec4 _glesColor;\n",
    0x5u,
    {"vec3 worldPosition", "float viewDepth", "vec4 color"},
    {{"_WorldSpaceCameraPos", 0, 4}},
    16,
    {},
    1};

const MetalInterface kPrePassFinalMetal = {
    {{"virel_ObjectToWorld", 0, 16},
     {"virel_MatrixVP", 64, 16},
     {"virel_MatrixV", 128, 16},
     {"virel_CameraProjection", 192, 16}},
    256,
    "layout(location = 0) in vec4 _glesVertex;\nlayout(location = 2) in vec4 _glesColor;\n",
    0x5u,
    {"vec4 clip", "vec4 color"},
    {{"virel_Ambient", 0, 4}},
    16,
    {{"_LightBuffer", 0, 2}},
    1};

const MetalInterface kUnlitMetal = {
    {{"virel_ObjectToWorld", 0, 16}, {"virel_MatrixVP", 64, 16}},
    128,
    "layout(location = 0) in vec4 _glesVertex;\nlayout(location = 2) in vec4 _glesColor;\n",
    0x5u,
    {"vec4 color"},
    {},
    0,
    {},
    1};

const MetalInterface kObjectMotionMetal = {{{"virel_ObjectToWorld", 0, 16},
                                            {"virel_MatrixVP", 64, 16},
                                            {"_NonJitteredVP", 128, 16},
                                            {"_PreviousVP", 192, 16},
                                            {"_PreviousM", 256, 16}},
                                           320,
                                           "layout(location = 0) in vec4 _glesVertex;\n",
                                           0x1u,
                                           {"vec4 current", "vec4 previous"},
                                           {{"_ForceNoMotion", 0, 4}},
                                           16,
                                           {},
                                           1};

const MetalInterface kCameraMotionMetal = {{{"virel_ObjectToWorld", 0, 16}, {"virel_MatrixVP", 64, 16}},
                                           128,
                                           "layout(location = 0) in vec4 _glesVertex;\n",
                                           0x1u,
                                           {"vec2 uv"},
                                           {{"_NonJitteredVP", 0, 16}, {"_PreviousVP", 64, 16}},
                                           128,
                                           {{"_CameraDepthTexture", 0, 2}},
                                           1};

const MetalInterface kShowMotionMetal = {{{"virel_ObjectToWorld", 0, 16}, {"virel_MatrixVP", 64, 16}},
                                         128,
                                         "layout(location = 0) in vec4 _glesVertex;\n",
                                         0x1u,
                                         {"vec2 uv"},
                                         {},
                                         0,
                                         {{"_CameraMotionVectorsTexture", 0, 2}},
                                         1};

MetalInterface PrePassLightMetal(PrePassDepth from)
{
    MetalInterface form = kLightMetal;
    form.textures = {{"_CameraNormalsTexture", 0, 2}};
    if (from == PrePassDepth::kDepthTexture)
    {
        form.fragmentConstants.push_back({"_ZBufferParams", 128, 4});
        form.fragmentBlockSize = 144;
        form.textures.push_back({"_CameraDepthTexture", 1, 2});
    }
    return form;
}

// Full-screen quads carry their corner's camera-space ray in the normal.
const MetalInterface kReflectionMetal = {
    {{"virel_ObjectToWorld", 0, 16},
     {"virel_MatrixVP", 64, 16},
     {"virel_MatrixV", 128, 16},
     {"virel_MatrixInvV", 192, 16},
     {"virel_CameraProjection", 256, 16},
     {"_WorldSpaceCameraPos", 320, 4},
     {"_LightAsQuad", 336, 1}},
    352,
    "layout(location = 0) in vec4 _glesVertex;\nlayout(location = 1) in vec3 _glesNormal;\n",
    0x3u,
    {"vec4 screen", "vec3 ray", "float rayDepth"},
    {{"_WorldSpaceCameraPos", 0, 4},
     {"virel_SpecCube0_BoxMin", 16, 4},
     {"virel_SpecCube0_BoxMax", 32, 4},
     {"virel_SpecCube1_ProbePosition", 48, 4}},
    64,
    {{"_CameraGBufferTexture1", 0, 2}, {"_CameraGBufferTexture2", 1, 2}, {"virel_SpecCube0", 2, kTexDimCube}},
    1};

const MetalInterface kCompositeMetal = {{{"virel_ObjectToWorld", 0, 16}, {"virel_MatrixVP", 64, 16}},
                                        128,
                                        "layout(location = 0) in vec4 _glesVertex;\n",
                                        0x1u,
                                        {"vec2 uv"},
                                        {},
                                        0,
                                        {{"_CameraReflectionsTexture", 0, 2}, {"_CameraGBufferTexture1", 1, 2}},
                                        1};

SerializedShader OnePassShader(const char* name, SerializedPass pass)
{
    SerializedSubShader subShader;
    subShader.m_Passes.push_back(pass);
    SerializedShader shader;
    shader.m_Name = name;
    shader.m_SubShaders.push_back(subShader);
    return shader;
}

// The program with HIGH_DYNAMIC_RANGE defined after its version line when asked: light kept as
// it is, added, in place of exp2(-light) multiplied.
std::string WithDefine(const char* program, const char* define)
{
    std::string code = program;
    if (define != nullptr)
        code.insert(std::strlen("#version 300 es\n"), std::string("#define ") + define + " 1\n");
    return code;
}

std::string ProgramFor(const char* program, bool highDynamicRange)
{
    return WithDefine(program, highDynamicRange ? "HIGH_DYNAMIC_RANGE" : nullptr);
}

SerializedShader SurfaceShader(bool highDynamicRange)
{
    SerializedPass pass = BasePass("Surface", "DEFERRED", true, 2.0f);
    const std::string program = ProgramFor(kSurfaceProgram, highDynamicRange);
    AddGLESVariant(pass, program.c_str());
    AddMetalVariant(pass, program.c_str(), kSurfaceMetal, nullptr, highDynamicRange ? "HIGH_DYNAMIC_RANGE" : nullptr);
    return OnePassShader(highDynamicRange ? "Test/DeferredSurfaceHDR" : "Test/DeferredSurface", pass);
}

// The shader under another name with a pass that casts shadows, which also draws the camera's
// depth texture.
SerializedShader WithCasterPass(SerializedShader shader, const char* name)
{
    shader.m_Name = name;
    shader.m_SubShaders[0].m_Passes.push_back(
        ProgramPassOf("Caster", "SHADOWCASTER", true, 2.0f, kShadowCasterProgram, kShadowCasterMetal));
    return shader;
}

SerializedShader CastingSurfaceShader()
{
    return WithCasterPass(SurfaceShader(), "Test/DeferredCastingSurface");
}

SerializedShader UnlitShader()
{
    return OnePassShader("Test/Unlit", ProgramPassOf("Unlit", nullptr, true, 2.0f, kUnlitProgram, kUnlitMetal));
}

SerializedShader ShowMotionShader(bool magnified)
{
    const char* define = magnified ? "MAGNIFIED" : nullptr;
    SerializedPass pass = BasePass("Show", nullptr, false, 0.0f);
    AddGLESVariant(pass, WithDefine(kShowMotionProgram, define).c_str());
    AddMetalVariant(pass, kShowMotionProgram, kShowMotionMetal, nullptr, define);
    return OnePassShader("Test/ShowMotion", pass);
}

// The built-in deferred shading shader: pass 0 adds one light by the loop's blend factors, in
// each of the variants it ships with; pass 1 resolves the lighting target into the
// non-background pixels.
SerializedShader DeferredShadingShader()
{
    SerializedPass light = BasePass("Light", nullptr, false, 0.0f);
    light.m_State.rtBlend[0].srcBlend = Named("_SrcBlend", 1.0f);
    light.m_State.rtBlend[0].destBlend = Named("_DstBlend", 0.0f);
    const std::string program = DeferredLightProgram();
    for (const char* keywordSet : kDeferredLightKeywords)
    {
        const std::vector<std::string> names = KeywordsOf(keywordSet);
        std::vector<const char*> keywords;
        for (const std::string& name : names)
            keywords.push_back(name.c_str());
        const bool shadowed = std::find(names.begin(), names.end(), "SHADOWS_DEPTH") != names.end();
        AddGLESVariant(light, program.c_str(), keywords);
        AddMetalVariant(light, program.c_str(), shadowed ? ShadowedLightMetal() : kLightMetal, keywords);
    }
    SerializedPass final = BasePass("Final", nullptr, false, 0.0f);
    final.m_State.stencilRef = Named("_StencilNonBackground", 128.0f);
    final.m_State.stencilReadMask = SerializedShaderFloatValue(128.0f);
    for (SerializedStencilOp* op :
         {&final.m_State.stencilOp, &final.m_State.stencilOpFront, &final.m_State.stencilOpBack})
        op->comp = SerializedShaderFloatValue(kCompareEqual);
    const std::string finalProgram = Versioned(kDeferredFinalProgram);
    AddGLESVariant(final, finalProgram.c_str());
    AddMetalVariant(final, finalProgram.c_str(), kFinalMetal);
    SerializedShader shader = OnePassShader("Hidden/Internal-DeferredShading", light);
    shader.m_SubShaders[0].m_Passes.push_back(final);
    return shader;
}

SerializedShader PrePassSurfaceShader()
{
    SerializedPass base = BasePass("Base", "PREPASSBASE", true, 2.0f);
    AddGLESVariant(base, kPrePassBaseProgram);
    AddMetalVariant(base, kPrePassBaseProgram, kPrePassBaseMetal);
    SerializedPass final = BasePass("Final", "PREPASSFINAL", true, 2.0f);
    AddGLESVariant(final, kPrePassFinalProgram);
    AddMetalVariant(final, kPrePassFinalProgram, kPrePassFinalMetal);
    SerializedShader shader = OnePassShader("Test/PrePassSurface", base);
    shader.m_SubShaders[0].m_Passes.push_back(final);
    return shader;
}

// Pass 0 multiplies exp2(-light) into the light buffer (low dynamic range), pass 1 adds the light.
SerializedShader PrePassLightingShader(PrePassDepth from)
{
    SerializedShader shader;
    shader.m_Name = "Hidden/Internal-PrePassLighting";
    shader.m_SubShaders.emplace_back();
    const MetalInterface metal = PrePassLightMetal(from);
    for (bool high : {false, true})
    {
        SerializedPass light = BasePass(high ? "LightHigh" : "LightLow", nullptr, false, 0.0f);
        light.m_State.rtBlend[0].srcBlend = SerializedShaderFloatValue(high ? 1.0f : 2.0f);
        light.m_State.rtBlend[0].destBlend = SerializedShaderFloatValue(high ? 1.0f : 0.0f);
        const std::string program = ProgramFor(PrePassLightProgram(from).c_str(), high);
        for (const char* keyword : kLightProgramKeywords)
        {
            AddGLESVariant(light, program.c_str(), keyword);
            AddMetalVariant(light, program.c_str(), metal, keyword, high ? "HIGH_DYNAMIC_RANGE" : nullptr);
        }
        shader.m_SubShaders[0].m_Passes.push_back(light);
    }
    return shader;
}

// The built-in reflections shader: pass 0 draws a probe by the loop's blend factors; pass 1
// adds the reflections by them.
SerializedShader ReflectionsShader()
{
    SerializedPass probe = BasePass("Probe", nullptr, false, 0.0f);
    probe.m_State.rtBlend[0].srcBlend = Named("_SrcBlend", 1.0f);
    probe.m_State.rtBlend[0].destBlend = Named("_DstBlend", 0.0f);
    const std::string probeProgram = Versioned(kReflectionsProgram);
    for (const char* keyword : kReflectionsProbeKeywords)
    {
        const char* defined = keyword[0] != '\0' ? keyword : nullptr;
        AddGLESVariant(probe, probeProgram.c_str(), defined);
        AddMetalVariant(probe, probeProgram.c_str(), kReflectionMetal, defined);
    }
    SerializedPass composite = BasePass("Composite", nullptr, false, 0.0f);
    composite.m_State.rtBlend[0].srcBlend = Named("_SrcBlend", 1.0f);
    composite.m_State.rtBlend[0].destBlend = Named("_DstBlend", 0.0f);
    const std::string compositeProgram = Versioned(kReflectionsCompositeProgram);
    for (const char* keyword : kReflectionsCompositeKeywords)
    {
        const char* defined = keyword[0] != '\0' ? keyword : nullptr;
        AddGLESVariant(composite, compositeProgram.c_str(), defined);
        AddMetalVariant(composite, compositeProgram.c_str(), kCompositeMetal, defined);
    }
    SerializedShader shader = OnePassShader("Hidden/Internal-DeferredReflections", probe);
    shader.m_SubShaders[0].m_Passes.push_back(composite);
    return shader;
}

SerializedPass ProgramPassOf(const char* name, const char* lightMode, bool depthWrite, float cull, const char* program,
                             const MetalInterface& metal)
{
    SerializedPass pass = BasePass(name, lightMode, depthWrite, cull);
    AddGLESVariant(pass, program);
    AddMetalVariant(pass, program, metal);
    return pass;
}

// The built-in motion-vector shader: pass 0 an object's motion, passes 1 and 2 the camera's.
SerializedShader MotionVectorsShader()
{
    SerializedShader shader = OnePassShader("Hidden/Internal-MotionVectors",
                                            ProgramPassOf("Objects", "MOTIONVECTORS", true, 2.0f,
                                                          Versioned(kObjectMotionProgram).c_str(), kObjectMotionMetal));
    const std::string cameraProgram = Versioned(kCameraMotionProgram);
    for (const char* name : {"Camera", "CameraOwnDepth"})
    {
        SerializedPass camera = BasePass(name, nullptr, false, 0.0f);
        AddGLESVariant(camera, cameraProgram.c_str());
        AddMetalVariant(camera, cameraProgram.c_str(), kCameraMotionMetal, nullptr, "VIREL_METAL");
        shader.m_SubShaders[0].m_Passes.push_back(camera);
    }
    return shader;
}

SerializedShader StencilWriteShader()
{
    SerializedPass pass = BasePass("StencilWrite", nullptr, false, 0.0f);
    const std::string program = Versioned(kStencilWriteProgram);
    AddGLESVariant(pass, program.c_str());
    AddMetalVariant(pass, program.c_str(), kStencilWriteMetal);
    return OnePassShader("Hidden/Internal-StencilWrite", pass);
}

VIREL_GFX_DEVICE_MODES(DeferredShadingImageTest);

TEST_P(DeferredShadingImageTest, APlaneAndSpheresLitByADirectionalTwoPointAndASpotLight)
{
    ASSERT_FALSE(HasFatalFailure());
    BuildScene();
    ASSERT_EQ(kRenderingPathDeferred, m_Camera->ResolveRenderingPath());
    MakeLight(kLightDirectional, Vector3f(0, 5, 0), 50.0f, 30.0f, ColorRGBA(0.55f, 0.5f, 0.45f, 1), 10.0f);
    MakeLight(kLightPoint, Vector3f(-1.6f, 1.2f, -0.8f), 0.0f, 0.0f, ColorRGBA(1.0f, 0.5f, 0.2f, 1), 3.0f);
    MakeLight(kLightPoint, Vector3f(1.8f, 0.8f, 1.4f), 0.0f, 0.0f, ColorRGBA(0.3f, 0.6f, 1.0f, 1), 2.5f);
    MakeLight(kLightSpot, Vector3f(0.3f, 3.0f, 0.0f), 90.0f, 0.0f, ColorRGBA(1.0f, 1.0f, 0.6f, 1), 6.0f);
    ConsoleCapture console;
    const TestImage image = RenderScreen();
    EXPECT_TRUE(MatchesReferenceImage(image, "Runtime/Lighting/Tests/fixtures/deferred-lights.png"));
    EXPECT_EQ("", console.Text());
}

void ShowMotionVectors(Camera& camera, void* userData)
{
    if (ShaderPassState* passState = GetGlobalShaderPassState())
    {
        static_cast<Material*>(userData)->SetPass(0, *passState, 0);
        DrawDeferredFullScreenQuad(camera);
    }
}

TEST_P(DeferredShadingImageTest, ACubeMovingAcrossAStaticSceneLeavesItsMotionInTheMotionVectorTexture)
{
    ASSERT_FALSE(HasFatalFailure());
    m_Surface = Keep(Material::NewForShader(Keep(BuildShader(UnlitShader(), 2000))));
    m_Parts.Settings().GetBuiltinShaderSettings(kBuiltinShaderMotionVectors).m_Shader =
        PPtr<Shader>(Keep(BuildShader(MotionVectorsShader(), 2000)));
    Material* show = Keep(Material::NewForShader(Keep(BuildShader(ShowMotionShader(false), 2000))));
    BuildScene();
    DeferredVolumeGeometry cube = BuildDeferredVolumeGeometry(kDeferredMeshCube);
    for (Vector3f& p : cube.positions)
        p = p * 0.8f;
    MakeRenderer("Cube", FinishMesh(cube.positions, cube.indices, ColorRGBA32(240, 240, 240, 255)),
                 Vector3f(-0.8f, 1.2f, -1.0f));
    m_Camera->SetRenderingPath(kRenderingPathForward);
    m_Camera->SetDepthTextureMode(kDepthTextureModeDepth | kDepthTextureModeMotionVectors);
    ASSERT_TRUE(MotionVectorsSupported());
    ConsoleCapture console;
    RenderScreen();
    // The cube moves right between the frames; the camera and the rest stay.
    Transform* cubeTransform = nullptr;
    for (int32_t id : m_Made)
        if (GameObject* go = dynamic_cast<GameObject*>(Object::IDToPointer(id)))
            if (std::string(go->GetName()) == "Cube")
                cubeTransform = go->QueryComponent<Transform>();
    ASSERT_NE(nullptr, cubeTransform);
    cubeTransform->SetPosition(Vector3f(0.4f, 1.2f, -1.0f));
    m_Camera->AddRenderEventCallback(&ShowMotionVectors, show, kCameraEventBeforeImageEffectsOpaque);
    const TestImage image = RenderScreen();
    m_Camera->RemoveRenderEventCallback(&ShowMotionVectors, show);
    EXPECT_TRUE(MatchesReferenceImage(image, "Runtime/Lighting/Tests/fixtures/motion-vectors-moving-cube.png"));
    EXPECT_EQ("", console.Text());
}

// Where the current view-projection's pixel at uv looks at the floor (y = 0, within the half
// size) or else at the far plane: that point's uv under the previous one, taken from uv.
Vector2f ExpectedCameraMotion(const Matrix4x4f& current, const Matrix4x4f& previous, const Vector2f& uv,
                              float floorHalfSize, bool& onFloor)
{
    Matrix4x4f inverse;
    EXPECT_TRUE(InvertMatrixGaussJordan(current, inverse));
    const Vector2f ndc(uv.x * 2.0f - 1.0f, uv.y * 2.0f - 1.0f);
    Vector3f nearPoint, farPoint;
    inverse.PerspectiveMultiplyPoint3(Vector3f(ndc.x, ndc.y, -1.0f), nearPoint);
    inverse.PerspectiveMultiplyPoint3(Vector3f(ndc.x, ndc.y, 1.0f), farPoint);
    Vector3f seen = farPoint;
    const float t = nearPoint.y / (nearPoint.y - farPoint.y);
    const Vector3f hit = nearPoint + (farPoint - nearPoint) * t;
    onFloor = t > 0.0f && t < 1.0f && std::fabs(hit.x) <= floorHalfSize && std::fabs(hit.z) <= floorHalfSize;
    if (onFloor)
        seen = hit;
    Vector3f before;
    previous.PerspectiveMultiplyPoint3(seen, before);
    return Vector2f(uv.x - (before.x * 0.5f + 0.5f), uv.y - (before.y * 0.5f + 0.5f));
}

TEST_P(DeferredShadingImageTest, ACameraMovingOverAStaticSceneMovesEachPixelByTheDepthThere)
{
    ASSERT_FALSE(HasFatalFailure());
    // The floor casts, so the camera's depth texture holds it.
    m_Surface =
        Keep(Material::NewForShader(Keep(BuildShader(WithCasterPass(UnlitShader(), "Test/CastingUnlit"), 2000))));
    m_Parts.Settings().GetBuiltinShaderSettings(kBuiltinShaderMotionVectors).m_Shader =
        PPtr<Shader>(Keep(BuildShader(MotionVectorsShader(), 2000)));
    Material* show = Keep(Material::NewForShader(Keep(BuildShader(ShowMotionShader(true), 2000))));
    const float floorHalfSize = 4.0f;
    MakeRenderer("Floor", MakeFloor(floorHalfSize * 2.0f, ColorRGBA32(200, 200, 200, 255)), Vector3f(0, 0, 0));
    m_Camera = &MakeCamera();
    m_Camera->SetRenderingPath(kRenderingPathForward);
    m_Camera->SetDepthTextureMode(kDepthTextureModeDepth | kDepthTextureModeMotionVectors);
    ASSERT_TRUE(MotionVectorsSupported());
    ConsoleCapture console;
    RenderScreen();
    const Matrix4x4f previous = m_Camera->GetProjectionMatrix() * m_Camera->GetWorldToCameraMatrix();
    // Between the frames the camera slides right, sinks, comes closer and turns a little.
    Transform& transform = *m_Camera->GetGameObjectPtr()->QueryComponent<Transform>();
    const float toRadians = 3.14159265f / 180.0f;
    transform.SetPosition(Vector3f(0.2f, 3.35f, -4.9f));
    transform.SetRotation(AxisAngleToQuaternion(Vector3f(0, 1, 0), 1.5f * toRadians) *
                          AxisAngleToQuaternion(Vector3f(1, 0, 0), 32.0f * toRadians));
    m_Camera->AddRenderEventCallback(&ShowMotionVectors, show, kCameraEventBeforeImageEffectsOpaque);
    const TestImage image = RenderScreen();
    m_Camera->RemoveRenderEventCallback(&ShowMotionVectors, show);
    EXPECT_EQ("", console.Text());
    const Matrix4x4f current = m_Camera->GetProjectionMatrix() * m_Camera->GetWorldToCameraMatrix();

    // Pixels from the bottom left: near and far on the floor, and the background above it.
    struct Case
    {
        int x, y;
        bool onFloor;
    } const cases[] = {{32, 4, true}, {12, 14, true}, {50, 26, true}, {30, 38, true}, {32, 58, false}, {6, 62, false}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "pixel " << c.x << ", " << c.y);
        const Vector2f uv((c.x + 0.5f) / float(kSize), (c.y + 0.5f) / float(kSize));
        bool onFloor = false;
        const Vector2f expected = ExpectedCameraMotion(current, previous, uv, floorHalfSize, onFloor);
        ASSERT_EQ(c.onFloor, onFloor) << "the case's own assumption";
        const uint8_t* rgba = image.At(c.x, kSize - 1 - c.y);
        const Vector2f shown((rgba[0] / 255.0f - 0.5f) / 4.0f, (rgba[1] / 255.0f - 0.5f) / 4.0f);
        EXPECT_NEAR(expected.x, shown.x, 0.003f);
        EXPECT_NEAR(expected.y, shown.y, 0.003f);
        EXPECT_GT(std::fabs(expected.x) + std::fabs(expected.y), 0.01f) << "a motion worth reading";
    }
}

TEST_P(DeferredShadingImageTest, TheSameSceneThroughTheLightPrePass)
{
    ASSERT_FALSE(HasFatalFailure());
    BuildPrePassScene();
    ASSERT_FALSE(HasFatalFailure());
    MakeSceneLights();
    ConsoleCapture console;
    const TestImage image = RenderScreen();
    EXPECT_TRUE(MatchesReferenceImage(image, "Runtime/Lighting/Tests/fixtures/prepass-lights.png"));
    EXPECT_EQ("", console.Text());
}

// A bright point light over the pre-pass scene, its light buffer copied just after the lights: in
// high dynamic range the buffer is of the device's HDR format and holds the light itself, above 1
// where the light is bright; in low dynamic range it is 8-bit and holds exp2(-light), the same
// light encoded below 1.
TEST_P(DeferredShadingImageTest, AHighDynamicRangeLightBufferHoldsTheLightAboveOneThatALowRangeOneEncodes)
{
    ASSERT_FALSE(HasFatalFailure());
    BuildPrePassScene();
    ASSERT_FALSE(HasFatalFailure());
    Light& bright =
        MakeLight(kLightPoint, Vector3f(0.4f, 1.4f, -0.6f), 0.0f, 0.0f, ColorRGBA(1.0f, 0.9f, 0.8f, 1), 4.0f);
    bright.GetWritableLightData().m_Intensity = 4.0f;
    bright.RefreshDerivedData();
    MakeMosaic();
    m_Camera->AddRenderEventCallback(&CopyLightBuffer, this, kCameraEventAfterLighting);
    TierGraphicsSettings& tier = m_Parts.Settings().GetTierSettings(GetGraphicsCaps().shaderHardwareTier);
    tier.useHDR = true;
    tier.hdrMode = 1;
    struct Range
    {
        bool high;
        const char* blit;
        const char* name;
    };
    // The high range read back at a quarter, so that light up to 4 fits 8 bits.
    const Range ranges[] = {{true, blit_gles_test::kQuarterProgram, "Test/LightBufferQuarter"},
                            {false, blit_gles_test::kCopyProgram, "Test/LightBufferCopy"}};
    std::vector<TestImage> buffers;
    ConsoleCapture console;
    for (const Range& range : ranges)
    {
        SCOPED_TRACE(range.high ? "high dynamic range" : "low dynamic range");
        m_MosaicBlit = Keep(Material::NewForShader(
            Keep(BuildShader(blit_gles_test::BlitTestShaderForm(range.name, {{range.blit, false}}), 2000))));
        m_Camera->SetAllowHDR(range.high);
        m_LightBufferFormat = -1;
        RenderScreen();
        EXPECT_EQ(range.high, m_Camera->GetUsingHDR());
        EXPECT_EQ(range.high ? Gfx().GetDefaultHDRRenderTextureFormat() : 0, m_LightBufferFormat);
        buffers.push_back(ReadBackMosaic());
    }
    EXPECT_EQ("", console.Text());
    ASSERT_EQ(2u, buffers.size());
    const TestImage& high = buffers[0];
    const TestImage& low = buffers[1];
    int aboveOne = 0;
    for (int y = 0; y < high.height; ++y)
        for (int x = 0; x < high.width; ++x)
            for (int c = 0; c < 3; ++c)
            {
                const float light = high.At(x, y)[c] * 4.0f / 255.0f;
                if (light <= 1.1f || light >= 3.9f)
                    continue;
                ++aboveOne;
                const float encoded = std::max(low.At(x, y)[c] / 255.0f, 1.0f / 1024.0f);
                EXPECT_NEAR(light, -std::log2(encoded), 0.2f) << "pixel " << x << ", " << y << " channel " << c;
            }
    EXPECT_GT(aboveOne, 40) << "the bright light lifts part of the high-range buffer above 1";
}

// The pre-pass scene on an OpenGL ES 2 context, whose lights test the stencil of the base passes'
// own depth texture and take the depth from it (the camera's depth texture): the picture the
// OpenGL ES 3 context draws from the depth the normals target holds.
class PrePassES2ImageTest : public DeferredShadingImageTest
{
};
VIREL_GFX_DEVICE_MODES_OF(PrePassES2ImageTest, GfxDeviceKind::kOpenGLES2);

TEST_P(PrePassES2ImageTest, TheSceneThroughTheLightPrePassReadsTheBasePassDepth)
{
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_EQ(kGfxRendererOpenGLES20, Gfx().GetRenderer());
    BuildPrePassScene(PrePassDepth::kDepthTexture);
    ASSERT_FALSE(HasFatalFailure());
    MakeSceneLights();
    ConsoleCapture console;
    const TestImage image = RenderScreen();
    EXPECT_TRUE(MatchesReferenceImage(image, "Runtime/Lighting/Tests/fixtures/prepass-lights-es2.png"));
    EXPECT_EQ("", console.Text());
}
} // namespace deferred_shading_image

namespace deferred_shading_image
{
// Albedo, packed depth, normal and the ambient light of the lighting target, as the surfaces
// wrote them, in the four quarters: what the lights are handed.
TEST_P(DeferredShadingImageTest, TheGBufferTargetsReadBackAsTheSurfacesWroteThem)
{
    ASSERT_FALSE(HasFatalFailure());
    BuildScene();
    MakeMosaic();
    m_Camera->AddRenderEventCallback(&CopyGBufferTargets, this, kCameraEventBeforeLighting);
    ConsoleCapture console;
    RenderScreen();
    EXPECT_EQ(4, m_CopiedTargets) << "four targets in low dynamic range";
    EXPECT_TRUE(MatchesReferenceImage(ReadBackMosaic(), "Runtime/Lighting/Tests/fixtures/deferred-gbuffer.png"));
    EXPECT_EQ("", console.Text());
}

// The same scene in high dynamic range: the camera's HDR target is the lighting target, the
// surfaces write their ambient light into it and each light is added, with no final pass; the
// picture is the low dynamic range one.
TEST_P(DeferredShadingImageTest, InHighDynamicRangeTheLightsAddIntoTheCameraTarget)
{
    ASSERT_FALSE(HasFatalFailure());
    m_Surface = Keep(Material::NewForShader(Keep(BuildShader(SurfaceShader(true), 2000))));
    m_Parts.Settings().GetBuiltinShaderSettings(kBuiltinShaderDeferred).m_Shader =
        PPtr<Shader>(Keep(BuildShader(DeferredShadingShader(), 2000)));
    BuildScene();
    m_Camera->SetAllowHDR(true);
    m_Parts.Settings().GetTierSettings(GetGraphicsCaps().shaderHardwareTier).useHDR = true;
    m_Parts.Settings().GetTierSettings(GetGraphicsCaps().shaderHardwareTier).hdrMode = 1;
    MakeLight(kLightDirectional, Vector3f(0, 5, 0), 50.0f, 30.0f, ColorRGBA(0.55f, 0.5f, 0.45f, 1), 10.0f);
    MakeLight(kLightPoint, Vector3f(-1.6f, 1.2f, -0.8f), 0.0f, 0.0f, ColorRGBA(1.0f, 0.5f, 0.2f, 1), 3.0f);
    MakeLight(kLightPoint, Vector3f(1.8f, 0.8f, 1.4f), 0.0f, 0.0f, ColorRGBA(0.3f, 0.6f, 1.0f, 1), 2.5f);
    MakeLight(kLightSpot, Vector3f(0.3f, 3.0f, 0.0f), 90.0f, 0.0f, ColorRGBA(1.0f, 1.0f, 0.6f, 1), 6.0f);
    int finalPasses = 0;
    m_Camera->AddRenderEventCallback([](Camera&, void* count) { ++*static_cast<int*>(count); }, &finalPasses,
                                     kCameraEventBeforeFinalPass);
    ConsoleCapture console;
    const TestImage image = RenderScreen();
    EXPECT_TRUE(m_Camera->GetUsingHDR());
    EXPECT_EQ(1, finalPasses) << "the final pass's events, with nothing between them";
    EXPECT_TRUE(MatchesReferenceImage(image, "Runtime/Lighting/Tests/fixtures/deferred-lights.png"));
    EXPECT_EQ("", console.Text());
}

// A probe of six coloured faces round the red sphere: its box, grown by the blend distance,
// marked in the stencil and drawn into the reflections texture, which is added to the lighting.
TEST_P(DeferredShadingImageTest, AProbesReflectionsAreAddedToTheLightingInsideItsBox)
{
    ASSERT_FALSE(HasFatalFailure());
    BuildScene();
    MakeLight(kLightDirectional, Vector3f(0, 5, 0), 50.0f, 30.0f, ColorRGBA(0.55f, 0.5f, 0.45f, 1), 10.0f);
    m_Parts.Settings().GetBuiltinShaderSettings(kBuiltinShaderDeferredReflections).m_Shader =
        PPtr<Shader>(Keep(BuildShader(ReflectionsShader(), 2000)));
    ReflectionProbe probe;
    probe.gameObject = Keep(CreateGameObject("Probe", {"Transform"}));
    probe.gameObject->QueryComponent<Transform>()->SetPosition(Vector3f(-1.3f, 0.6f, 0.3f));
    probe.instanceID = probe.gameObject->GetInstanceID();
    probe.mode = ReflectionProbe::kModeCustom;
    probe.customBakedTexture = PPtr<Texture>(MakeFacesCube(8));
    probe.boxSize = Vector3f(2.4f, 2.4f, 2.4f);
    probe.blendDistance = 0.4f;
    ReflectionProbes& probes = *GetReflectionProbes();
    probes.AddProbe(probe);
    probes.UpdateVisibleProbeData();
    int events = 0;
    m_Camera->AddRenderEventCallback([](Camera&, void* count) { ++*static_cast<int*>(count); }, &events,
                                     kCameraEventAfterReflections);
    ConsoleCapture console;
    const TestImage image = RenderScreen();
    probes.RemoveProbe(probe);
    EXPECT_EQ(1, events);
    EXPECT_TRUE(MatchesReferenceImage(image, "Runtime/Lighting/Tests/fixtures/deferred-reflections.png"));
    EXPECT_EQ("", console.Text());
}

VIREL_GFX_DEVICE_MODES(DeferredShadowImageTest);

// The spot light's map holds the spheres' depth: the plane behind the green sphere darkens, and
// the picture differs from the one the same light draws without shadows.
TEST_P(DeferredShadowImageTest, ASpotLightsMapRenderedJustBeforeItShadowsThePlane)
{
    ASSERT_FALSE(HasFatalFailure());
    BuildScene();
    ASSERT_EQ(kRenderingPathDeferred, m_Camera->ResolveRenderingPath());
    MakeLight(kLightSpot, Vector3f(0.2f, 2.5f, 2.6f), 44.0f, 180.0f, ColorRGBA(1.0f, 1.0f, 0.8f, 1), 7.0f);
    Light* light = nullptr;
    for (int32_t id : m_Made)
        if (GameObject* go = dynamic_cast<GameObject*>(Object::IDToPointer(id)))
            if (std::string(go->GetName()) == "Light")
                light = go->QueryComponent<Light>();
    ASSERT_NE(nullptr, light);
    ConsoleCapture console;
    const TestImage unshadowed = RenderScreen();
    light->GetWritableLightData().m_Shadows.m_Type = kShadowTypeHard;
    light->GetWritableLightData().m_Shadows.m_Strength = 0.9f;
    light->RefreshDerivedData();
    const TestImage shadowed = RenderScreen();
    EXPECT_TRUE(MatchesReferenceImage(shadowed, "Runtime/Lighting/Tests/fixtures/deferred-spot-shadow.png"));
    EXPECT_EQ("", console.Text());
    int darker = 0;
    for (int y = 0; y < shadowed.height; ++y)
        for (int x = 0; x < shadowed.width; ++x)
            darker += shadowed.At(x, y)[0] + 24 < unshadowed.At(x, y)[0] ? 1 : 0;
    EXPECT_GT(darker, 20) << "the shadow darkens the plane where the light's map holds a sphere";
}
} // namespace deferred_shading_image
