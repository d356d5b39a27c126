#pragma once
// The programs of "Hidden/Internal-DeferredReflections" (DeferredLights.h draws it after the
// lights), GLSL ES 3.00 without the version line, which the data builder puts before each.

#include "Runtime/Lighting/Programs/FullScreenVertexStage.h"

// Pass 0 of the reflections: the cube the loop set, sampled along the view reflected about the
// normal, its alpha fading out over the blend distance outside the probe's box. Volumes find
// their pixel's world position along the ray to the vertex, full-screen quads along the ray of
// the camera-space point each corner carries in its normal.
inline constexpr char kReflectionsProgram[] = R"(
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
uniform sampler2D _CameraGBufferTexture1;
uniform sampler2D _CameraGBufferTexture2;
uniform samplerCube virel_SpecCube0;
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

// Pass 1: the reflections, by the surface's reflectivity (the red of the G-buffer's second
// target), added into the lighting target, which holds light as exp2(-light), or as it is for a
// camera of high dynamic range (VIREL_HDR_ON), whose target the loop adds into.
inline constexpr char kReflectionsCompositeProgram[] = "\n" VIREL_FULL_SCREEN_UV_VERTEX_STAGE R"(#ifdef FRAGMENT
precision highp float;
in vec2 uv;
uniform sampler2D _CameraReflectionsTexture;
uniform sampler2D _CameraGBufferTexture1;
out vec4 fragColor;
void main()
{
    float reflectivity = texture(_CameraGBufferTexture1, uv).r;
    vec3 reflected = texture(_CameraReflectionsTexture, uv).rgb * reflectivity;
#if defined(VIREL_HDR_ON)
    fragColor = vec4(reflected, 1.0);
#else
    fragColor = vec4(exp2(-reflected), 1.0);
#endif
}
#endif
)";

// The probe pass's one variant; the composite's, for each range of the camera.
inline constexpr const char* kReflectionsProbeKeywords[] = {""};
inline constexpr const char* kReflectionsCompositeKeywords[] = {"", "VIREL_HDR_ON"};
