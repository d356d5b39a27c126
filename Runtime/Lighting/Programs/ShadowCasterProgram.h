#pragma once
// The program of the shadow-caster pass the lit shaders share (light mode "ShadowCaster", drawn
// by ShadowCasterDrawing.h into a light's map), GLSL ES 3.00 without its version line; its
// variants are kShadowCasterKeywords, each defined after the version line.

// The caster's vertex stage: the normal offset grows with the angle between surface and light,
// where a plain depth offset no longer covers the texel's slope.
inline constexpr char kShadowCasterProgramES3[] = R"(#ifdef VERTEX
in highp vec4 _glesVertex;
in highp vec3 _glesNormal;
uniform highp mat4 virel_ObjectToWorld;
uniform highp mat4 virel_WorldToObject;
uniform highp mat4 virel_MatrixVP;
uniform highp vec4 virel_LightShadowBias;
uniform highp vec4 _WorldSpaceLightPos0;
out highp vec3 worldPosition;
void main()
{
    highp vec4 world = virel_ObjectToWorld * _glesVertex;
    if (virel_LightShadowBias.z != 0.0)
    {
        highp vec3 normal = normalize((vec4(_glesNormal, 0.0) * virel_WorldToObject).xyz);
        highp vec3 toLight = normalize(_WorldSpaceLightPos0.xyz - world.xyz * _WorldSpaceLightPos0.w);
        highp float cosine = dot(normal, toLight);
        highp float sine = sqrt(max(0.0, 1.0 - cosine * cosine));
        world.xyz -= normal * (virel_LightShadowBias.z * sine);
    }
    worldPosition = world.xyz;
    highp vec4 clip = virel_MatrixVP * world;
    clip.z += virel_LightShadowBias.x * clip.w;
    clip.z = mix(clip.z, max(clip.z, -clip.w), virel_LightShadowBias.y);
    gl_Position = clip;
}
#endif
#ifdef FRAGMENT
precision highp float;
uniform vec4 _LightPositionRange;
in highp vec3 worldPosition;
out vec4 fragColor;
void main()
{
#ifdef SHADOWS_CUBE
    fragColor = vec4(length(worldPosition - _LightPositionRange.xyz) * _LightPositionRange.w);
#else
    fragColor = vec4(0.0);
#endif
}
#endif
)";

// The caster's variants: plain, into a light's depth map, and into a point light's distance cube.
inline constexpr const char* kShadowCasterKeywords[] = {"", "SHADOWS_DEPTH", "SHADOWS_CUBE"};
