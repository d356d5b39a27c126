#include "Tools/DataBuilder/DeferredResources.h"

#include "Runtime/Core/Log/LogAssert.h"
#include "Runtime/GfxDevice/GpuProgram.h"
#include "Runtime/Lighting/DeferredVolumeMeshes.h"
#include "Runtime/Meshes/Mesh.h"
#include "Tools/DataBuilder/DataFileBuilder.h"

#include <string>

namespace
{
// One light of the deferred paths: the world position from the camera along the volume's ray to
// the stored depth (the view depth over 32 as two bytes in blue and alpha), the light's colour over
// the surface by the normal, a point or spot light faded to its range, a spot light also to the
// edge of its cone. Light accumulates as exp2(-light) multiplied into a white target, or added in
// high dynamic range. What differs by loop is the textures it reads and the lines that read from
// them the albedo, the packed depth and the normal n.
const char kLightProgramHead[] = R"(
#ifdef VERTEX
in vec4 _glesVertex;
uniform mat4 virel_ObjectToWorld;
uniform mat4 virel_MatrixVP;
uniform mat4 virel_MatrixV;
uniform mat4 virel_CameraProjection;
uniform vec4 _WorldSpaceCameraPos;
out vec4 screen;
out vec3 ray;
out float rayDepth;
void main()
{
    vec4 world = virel_ObjectToWorld * _glesVertex;
    gl_Position = virel_MatrixVP * world;
#if defined(DIRECTIONAL)
    screen = vec4(_glesVertex.xy * 2.0 - 1.0, 0.0, 1.0);
#else
    screen = virel_CameraProjection * (virel_MatrixV * world);
#endif
    ray = world.xyz - _WorldSpaceCameraPos.xyz;
    rayDepth = -(virel_MatrixV * world).z;
}
#endif
#ifdef FRAGMENT
precision highp float;
in vec4 screen;
in vec3 ray;
in float rayDepth;
uniform vec4 _WorldSpaceCameraPos;
uniform vec4 _LightPos;
uniform vec4 _LightDir;
uniform vec4 _LightColor;
uniform mat4 virel_WorldToLight;
)";

const char kLightProgramMain[] = R"(out vec4 fragColor;
void main()
{
    vec2 uv = screen.xy / screen.w * 0.5 + 0.5;
)";

const char kLightProgramTail[] = R"(#if defined(DIRECTIONAL)
    vec3 lit = _LightColor.rgb * max(dot(n, -_LightDir.xyz), 0.0);
#else
    float depth = (packedDepth.z + packedDepth.w / 255.0) * 32.0;
    vec3 world = _WorldSpaceCameraPos.xyz + ray * (depth / rayDepth);
    vec3 toLight = _LightPos.xyz - world;
    float d2 = dot(toLight, toLight) * _LightPos.w;
    float attenuation = d2 < 1.0 ? (1.0 - d2) * (1.0 - d2) : 0.0;
#if defined(SPOT)
    vec4 inLight = virel_WorldToLight * vec4(world, 1.0);
    attenuation *= inLight.w > 0.0 ? clamp(1.0 - 2.0 * length(inLight.xy / inLight.w), 0.0, 1.0) : 0.0;
#endif
    vec3 lit = _LightColor.rgb * max(dot(n, normalize(toLight)), 0.0) * attenuation;
#endif
#if defined(HIGH_DYNAMIC_RANGE)
    fragColor = vec4(albedo * lit, 1.0);
#else
    fragColor = vec4(exp2(-albedo * lit), 1.0);
#endif
}
#endif
)";

std::string LightProgram(const char* textures, const char* read)
{
    return std::string(kLightProgramHead) + textures + kLightProgramMain + read + kLightProgramTail;
}

// The deferred light reads the G-buffer.
std::string DeferredLightProgram()
{
    return LightProgram(R"(uniform sampler2D _CameraGBufferTexture0;
uniform sampler2D _CameraGBufferTexture1;
uniform sampler2D _CameraGBufferTexture2;
)",
                        R"(    vec3 albedo = texture(_CameraGBufferTexture0, uv).rgb;
    vec4 packedDepth = texture(_CameraGBufferTexture1, uv);
    vec3 n = normalize(texture(_CameraGBufferTexture2, uv).xyz * 2.0 - 1.0);
)");
}

const char kFinalProgram[] = R"(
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
uniform sampler2D _LightBuffer;
out vec4 fragColor;
void main()
{
    fragColor = vec4(-log2(max(texture(_LightBuffer, uv).rgb, vec3(1.0 / 1024.0))), 1.0);
}
#endif
)";

const char kStencilWriteProgram[] = R"(
#ifdef VERTEX
in vec4 _glesVertex;
uniform mat4 virel_ObjectToWorld;
uniform mat4 virel_MatrixVP;
void main()
{
    gl_Position = virel_MatrixVP * (virel_ObjectToWorld * _glesVertex);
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

// The pre-pass light reads the normals target its surfaces write, the normal folded onto an
// octahedron in red and green; it has no albedo, which the surfaces' final pass multiplies in.
std::string PrePassLightProgram()
{
    return LightProgram(R"(uniform sampler2D _CameraNormalsTexture;
)",
                        R"(    vec3 albedo = vec3(1.0);
    vec4 packedDepth = texture(_CameraNormalsTexture, uv);
    vec2 folded = packedDepth.xy * 2.0 - 1.0;
    vec3 n = vec3(folded, 1.0 - abs(folded.x) - abs(folded.y));
    if (n.z < 0.0)
        n.xy = (1.0 - abs(n.yx)) * vec2(n.x >= 0.0 ? 1.0 : -1.0, n.y >= 0.0 ? 1.0 : -1.0);
    n = normalize(n);
)");
}

// Pass 0 of the reflections: the cube the loop set, sampled along the view reflected about the
// normal, its alpha fading out over the blend distance outside the probe's box. Volumes find
// their pixel's world position along the ray to the vertex, full-screen quads along the ray of
// the camera-space point each corner carries in its normal.
const char kReflectionsProgram[] = R"(
#ifdef VERTEX
in vec4 _glesVertex;
in vec3 _glesNormal;
uniform mat4 virel_ObjectToWorld;
uniform mat4 virel_MatrixVP;
uniform mat4 virel_MatrixV;
uniform mat4 virel_MatrixInvV;
uniform mat4 virel_CameraProjection;
uniform vec4 _WorldSpaceCameraPos;
uniform float _LightAsQuad;
out vec4 screen;
out vec3 ray;
out float rayDepth;
void main()
{
    vec4 world = virel_ObjectToWorld * _glesVertex;
    gl_Position = virel_MatrixVP * world;
    if (_LightAsQuad > 0.5)
    {
        screen = vec4(_glesVertex.xy * 2.0 - 1.0, 0.0, 1.0);
        ray = mat3(virel_MatrixInvV) * vec3(_glesNormal.xy, -_glesNormal.z);
        rayDepth = _glesNormal.z;
    }
    else
    {
        screen = virel_CameraProjection * (virel_MatrixV * world);
        ray = world.xyz - _WorldSpaceCameraPos.xyz;
        rayDepth = -(virel_MatrixV * world).z;
    }
}
#endif
#ifdef FRAGMENT
precision highp float;
in vec4 screen;
in vec3 ray;
in float rayDepth;
uniform vec4 _WorldSpaceCameraPos;
uniform vec4 virel_SpecCube0_BoxMin;
uniform vec4 virel_SpecCube0_BoxMax;
uniform vec4 virel_SpecCube1_ProbePosition;
uniform samplerCube virel_SpecCube0;
uniform sampler2D _CameraGBufferTexture1;
uniform sampler2D _CameraGBufferTexture2;
out vec4 fragColor;
void main()
{
    vec2 uv = screen.xy / screen.w * 0.5 + 0.5;
    vec4 packedDepth = texture(_CameraGBufferTexture1, uv);
    vec3 n = normalize(texture(_CameraGBufferTexture2, uv).xyz * 2.0 - 1.0);
    float depth = (packedDepth.z + packedDepth.w / 255.0) * 32.0;
    vec3 world = _WorldSpaceCameraPos.xyz + ray * (depth / max(rayDepth, 1e-4));
    vec3 reflected = reflect(normalize(world - _WorldSpaceCameraPos.xyz), n);
    vec3 outside = max(max(virel_SpecCube0_BoxMin.xyz - world, world - virel_SpecCube0_BoxMax.xyz), vec3(0.0));
    float weight = 1.0 - clamp(length(outside) / max(virel_SpecCube1_ProbePosition.w, 1e-3), 0.0, 1.0);
    fragColor = vec4(texture(virel_SpecCube0, reflected).rgb, weight);
}
#endif
)";

// Pass 1: the reflections added into the lighting target, which holds light as exp2(-light).
const char kReflectionsCompositeProgram[] = R"(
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
uniform sampler2D _CameraReflectionsTexture;
uniform sampler2D _CameraGBufferTexture1;
out vec4 fragColor;
void main()
{
    float reflectivity = texture(_CameraGBufferTexture1, uv).r;
    fragColor = vec4(exp2(-texture(_CameraReflectionsTexture, uv).rgb * reflectivity), 1.0);
}
#endif
)";

// The view-space normal, stereographically encoded, in red and green; the G-buffer's packed
// depth in blue and alpha.
const char kCombineDepthNormalsProgram[] = R"(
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
uniform mat4 virel_MatrixV;
uniform sampler2D _CameraGBufferTexture1;
uniform sampler2D _CameraGBufferTexture2;
out vec4 fragColor;
void main()
{
    vec3 n = mat3(virel_MatrixV) * normalize(texture(_CameraGBufferTexture2, uv).xyz * 2.0 - 1.0);
    vec2 encoded = n.xy / (max(n.z, -0.999) + 1.0) / 1.7777 * 0.5 + 0.5;
    vec4 packedDepth = texture(_CameraGBufferTexture1, uv);
    fragColor = vec4(encoded, packedDepth.z, packedDepth.w);
}
#endif
)";

// Motion vectors: the object pass moves each vertex by its previous world matrix and the previous
// view-projection; the camera passes move each pixel's point of the camera depth texture by the
// previous view-projection alone (the depth is the clip depth on the Metal device, 0 to 1
// reversed, and 0 to 1 for -1 to 1 on OpenGL ES). Motion is in half the clip space (uv units),
// none when forced.
const char kObjectMotionProgram[] = R"(
#ifdef VERTEX
in vec4 _glesVertex;
uniform mat4 virel_ObjectToWorld;
uniform mat4 virel_MatrixVP;
uniform mat4 _NonJitteredVP;
uniform mat4 _PreviousVP;
uniform mat4 _PreviousM;
out vec4 current;
out vec4 previous;
void main()
{
    gl_Position = virel_MatrixVP * (virel_ObjectToWorld * _glesVertex);
    current = _NonJitteredVP * (virel_ObjectToWorld * _glesVertex);
    previous = _PreviousVP * (_PreviousM * _glesVertex);
}
#endif
#ifdef FRAGMENT
precision highp float;
in vec4 current;
in vec4 previous;
uniform vec4 _ForceNoMotion;
out vec4 fragColor;
void main()
{
    vec2 motion = (current.xy / current.w - previous.xy / previous.w) * 0.5;
    fragColor = vec4(_ForceNoMotion.x > 0.5 ? vec2(0.0) : motion, 0.0, 1.0);
}
#endif
)";

const char kCameraMotionProgram[] = R"(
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
uniform mat4 _NonJitteredVP;
uniform mat4 _PreviousVP;
uniform sampler2D _CameraDepthTexture;
out vec4 fragColor;
void main()
{
    float depth = texture(_CameraDepthTexture, uv).r;
#ifndef VIREL_METAL
    depth = depth * 2.0 - 1.0;
#endif
    vec4 world = inverse(_NonJitteredVP) * vec4(uv * 2.0 - 1.0, depth, 1.0);
    vec4 previous = _PreviousVP * (world / world.w);
    fragColor = vec4(uv - (previous.xy / previous.w * 0.5 + 0.5), 0.0, 1.0);
}
#endif
)";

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
    for (SerializedStencilOp* op : {&state.stencilOp, &state.stencilOpFront, &state.stencilOpBack})
        op->comp = SerializedShaderFloatValue(8.0f);
    return state;
}

ShaderPassDescription ProgramPass(const char* name, const SerializedShaderState& state, const char* program,
                                  std::initializer_list<const char*> keywords)
{
    ShaderPassDescription pass;
    pass.name = name;
    pass.state = state;
    for (const char* keyword : keywords)
    {
        std::string code = "#version 300 es\n";
        if (keyword[0] != '\0')
            code += std::string("#define ") + keyword + " 1\n";
        code += program;
        AddLinkedProgramVariant(pass, kGpuProgramGLES3, keyword, code.c_str());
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
    light.rtBlend[0].srcBlend = Named("_SrcBlend", 1.0f);
    light.rtBlend[0].destBlend = Named("_DstBlend", 0.0f);
    SerializedShaderState final = ScreenPassState();
    final.stencilRef = Named("_StencilNonBackground", 128.0f);
    final.stencilReadMask = SerializedShaderFloatValue(128.0f);
    for (SerializedStencilOp* op : {&final.stencilOp, &final.stencilOpFront, &final.stencilOpBack})
        op->comp = SerializedShaderFloatValue(3.0f);
    return OneSubShader("Hidden/Internal-DeferredShading",
                        {ProgramPass("LIGHT", light, DeferredLightProgram().c_str(), {"DIRECTIONAL", "POINT", "SPOT"}),
                         ProgramPass("FINAL", final, kFinalProgram, {""})});
}

ShaderDescription MakePrePassLightingShaderDescription()
{
    SerializedShaderState low = ScreenPassState();
    low.rtBlend[0].srcBlend = SerializedShaderFloatValue(2.0f);
    low.rtBlend[0].destBlend = SerializedShaderFloatValue(0.0f);
    SerializedShaderState high = ScreenPassState();
    high.rtBlend[0].srcBlend = SerializedShaderFloatValue(1.0f);
    high.rtBlend[0].destBlend = SerializedShaderFloatValue(1.0f);
    const std::string highProgram = "#define HIGH_DYNAMIC_RANGE 1\n" + PrePassLightProgram();
    return OneSubShader("Hidden/Internal-PrePassLighting",
                        {ProgramPass("LIGHT", low, PrePassLightProgram().c_str(), {"DIRECTIONAL", "POINT", "SPOT"}),
                         ProgramPass("LIGHTHDR", high, highProgram.c_str(), {"DIRECTIONAL", "POINT", "SPOT"})});
}

ShaderDescription MakeDeferredReflectionsShaderDescription()
{
    SerializedShaderState probe = ScreenPassState();
    probe.rtBlend[0].srcBlend = Named("_SrcBlend", 1.0f);
    probe.rtBlend[0].destBlend = Named("_DstBlend", 0.0f);
    SerializedShaderState composite = probe;
    return OneSubShader("Hidden/Internal-DeferredReflections",
                        {ProgramPass("PROBE", probe, kReflectionsProgram, {""}),
                         ProgramPass("COMPOSITE", composite, kReflectionsCompositeProgram, {""})});
}

ShaderDescription MakeCombineDepthNormalsShaderDescription()
{
    return OneSubShader("Hidden/Internal-CombineDepthNormals",
                        {ProgramPass("COMBINE", ScreenPassState(), kCombineDepthNormalsProgram, {""})});
}

ShaderDescription MakeMotionVectorsShaderDescription()
{
    SerializedShaderState object = ScreenPassState();
    object.zTest = SerializedShaderFloatValue(4.0f);
    object.culling = SerializedShaderFloatValue(2.0f);
    ShaderPassDescription objects = ProgramPass("MOTIONVECTORS", object, kObjectMotionProgram, {""});
    ShaderTagDescription lightMode;
    lightMode.name = "LightMode";
    lightMode.value = "MotionVectors";
    objects.tags.push_back(lightMode);
    return OneSubShader("Hidden/Internal-MotionVectors",
                        {objects, ProgramPass("CAMERA", ScreenPassState(), kCameraMotionProgram, {""}),
                         ProgramPass("CAMERAOWNDEPTH", ScreenPassState(), kCameraMotionProgram, {""})});
}

ShaderDescription MakeStencilWriteShaderDescription()
{
    return OneSubShader("Hidden/Internal-StencilWrite",
                        {ProgramPass("STENCILWRITE", ScreenPassState(), kStencilWriteProgram, {""})});
}

bool AddDeferredVolumeMeshes(DataFileBuilder& file)
{
    for (int kind = 0; kind < kDeferredMeshCount; ++kind)
    {
        Mesh* mesh = file.Add<Mesh>(kDeferredVolumeMeshLocalIds[kind]);
        if (mesh == nullptr)
            return false;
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
