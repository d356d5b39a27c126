#pragma once
// The programs of the deferred shading and light pre-pass loops' built-in shaders
// ("Hidden/Internal-DeferredShading", "Hidden/Internal-PrePassLighting",
// "Hidden/Internal-StencilWrite"; DeferredLights.h draws them), GLSL ES 3.00 without the version
// line: the data builder puts "#version 300 es" and a "#define" line a keyword before each, and
// joins a light program from its parts in order.

#include "Runtime/Lighting/Programs/FullScreenVertexStage.h"

// One light of the deferred paths: the world position from the camera along the volume's ray to
// the stored depth, the light's colour over the surface by the normal, a point or spot light
// faded to its range, a spot light also to the edge of its cone and, with SHADOWS_DEPTH, by its
// map. Light accumulates as exp2(-light) multiplied into a white target, or is added as it is in
// high dynamic range (HIGH_DYNAMIC_RANGE, or the camera's VIREL_HDR_ON). What differs by loop is
// the textures it reads and the lines that read from them the albedo, the normal n and the view
// depth.
inline constexpr char kLightProgramHead[] = R"(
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
#if defined(SHADOWS_DEPTH)
uniform vec4 _LightShadowData;
uniform mat4 virel_WorldToShadow0;
uniform highp sampler2DShadow _ShadowMapTexture;
#endif
)";

inline constexpr char kLightProgramMain[] = R"(out vec4 fragColor;
void main()
{
    vec2 uv = screen.xy / screen.w * 0.5 + 0.5;
)";

inline constexpr char kLightProgramTail[] = R"(#if defined(DIRECTIONAL)
    vec3 lit = _LightColor.rgb * max(dot(n, -_LightDir.xyz), 0.0);
#else
    vec3 world = _WorldSpaceCameraPos.xyz + ray * (depth / rayDepth);
    vec3 toLight = _LightPos.xyz - world;
    float d2 = dot(toLight, toLight) * _LightPos.w;
    float attenuation = d2 < 1.0 ? (1.0 - d2) * (1.0 - d2) : 0.0;
#if defined(SPOT)
    vec4 inLight = virel_WorldToLight * vec4(world, 1.0);
    attenuation *= inLight.w > 0.0 ? clamp(1.0 - 2.0 * length(inLight.xy / inLight.w), 0.0, 1.0) : 0.0;
#endif
#if defined(SHADOWS_DEPTH)
    vec4 coord = virel_WorldToShadow0 * vec4(world, 1.0);
    attenuation *= mix(_LightShadowData.x, 1.0, texture(_ShadowMapTexture, coord.xyz / coord.w));
#endif
    vec3 lit = _LightColor.rgb * max(dot(n, normalize(toLight)), 0.0) * attenuation;
#endif
#if defined(HIGH_DYNAMIC_RANGE) || defined(VIREL_HDR_ON)
    fragColor = vec4(albedo * lit, 1.0);
#else
    fragColor = vec4(exp2(-albedo * lit), 1.0);
#endif
}
#endif
)";

// The deferred light reads the G-buffer, the view depth over 32 in two bytes of its second target.
inline constexpr char kDeferredLightTextures[] = R"(uniform sampler2D _CameraGBufferTexture0;
uniform sampler2D _CameraGBufferTexture1;
uniform sampler2D _CameraGBufferTexture2;
)";
inline constexpr char kDeferredLightRead[] = R"(    vec3 albedo = texture(_CameraGBufferTexture0, uv).rgb;
    vec4 packedDepth = texture(_CameraGBufferTexture1, uv);
    vec3 n = normalize(texture(_CameraGBufferTexture2, uv).xyz * 2.0 - 1.0);
    float depth = (packedDepth.z + packedDepth.w / 255.0) * 32.0;
)";
inline constexpr const char* kDeferredLightProgramParts[] = {kLightProgramHead, kDeferredLightTextures,
                                                             kLightProgramMain, kDeferredLightRead, kLightProgramTail};

// The pre-pass light reads the normals target its surfaces write, the normal folded onto an
// octahedron in red and green; it has no albedo, which the surfaces' final pass multiplies in.
inline constexpr char kPrePassLightTextures[] = R"(uniform sampler2D _CameraNormalsTexture;
)";
inline constexpr char kPrePassLightRead[] = R"(    vec3 albedo = vec3(1.0);
    vec4 packedDepth = texture(_CameraNormalsTexture, uv);
    vec2 folded = packedDepth.xy * 2.0 - 1.0;
    vec3 n = vec3(folded, 1.0 - abs(folded.x) - abs(folded.y));
    if (n.z < 0.0)
        n.xy = (1.0 - abs(n.yx)) * vec2(n.x >= 0.0 ? 1.0 : -1.0, n.y >= 0.0 ? 1.0 : -1.0);
    n = normalize(n);
    float depth = (packedDepth.z + packedDepth.w / 255.0) * 32.0;
)";
inline constexpr const char* kPrePassLightProgramParts[] = {kLightProgramHead, kPrePassLightTextures, kLightProgramMain,
                                                            kPrePassLightRead, kLightProgramTail};

// The pre-pass light pass's variants, one a light type (each of its two passes is of one range).
inline constexpr const char* kLightProgramKeywords[] = {"DIRECTIONAL", "POINT", "SPOT"};
// The deferred light pass's variants, each keyword set separated by spaces: a light type, a
// spot light shadowed by its map, each again for a camera of high dynamic range, whose lights
// add into its target.
inline constexpr const char* kDeferredLightKeywords[] = {"DIRECTIONAL",
                                                         "POINT",
                                                         "SPOT",
                                                         "SPOT SHADOWS_DEPTH",
                                                         "DIRECTIONAL VIREL_HDR_ON",
                                                         "POINT VIREL_HDR_ON",
                                                         "SPOT VIREL_HDR_ON",
                                                         "SPOT SHADOWS_DEPTH VIREL_HDR_ON"};

// The deferred shading's final pass: the lighting target's exp2(-light) decoded into the camera's
// target.
inline constexpr char kDeferredFinalProgram[] = "\n" VIREL_FULL_SCREEN_UV_VERTEX_STAGE R"(#ifdef FRAGMENT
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

// Rasterises only: the light volumes' marking keeps nothing but the stencil.
inline constexpr char kStencilWriteProgram[] = R"(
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
