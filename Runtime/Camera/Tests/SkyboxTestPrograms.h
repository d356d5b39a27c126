#pragma once
// A sky program the camera and render-loop tests draw their skybox cameras' skies with.

// The sphere's direction from its three texture coordinates: ground, a horizon band, the sky
// deepening upwards, and a disc of the sun's colour around the direction towards the sun.
inline constexpr char kSkySphereTestProgram[] = R"(#version 300 es
#ifdef VERTEX
in vec4 _glesVertex;
in vec4 _glesMultiTexCoord0;
uniform mat4 virel_ObjectToWorld;
uniform mat4 virel_MatrixVP;
out highp vec3 direction;
void main()
{
    gl_Position = virel_MatrixVP * (virel_ObjectToWorld * _glesVertex);
    direction = _glesMultiTexCoord0.xyz;
}
#endif
#ifdef FRAGMENT
precision highp float;
uniform vec4 _WorldSpaceLightPos0;
uniform vec4 _LightColor0;
in highp vec3 direction;
out vec4 fragColor;
void main()
{
    vec3 d = normalize(direction);
    vec3 c = d.y < 0.0 ? vec3(0.35, 0.3, 0.25) : mix(vec3(0.85, 0.85, 0.9), vec3(0.2, 0.4, 0.85), sqrt(d.y));
    if (dot(d, normalize(_WorldSpaceLightPos0.xyz)) > 0.985)
        c = _LightColor0.rgb;
    fragColor = vec4(c, 1.0);
}
#endif
)";
