#pragma once
// A sky program the camera and render-loop tests draw their skybox cameras' skies with, and the
// Metal form of such test programs over their GLSL ES bodies.

#include "Runtime/GfxDevice/GpuProgram.h"
#include "Runtime/Shaders/SerializedShader.h"
#include "Runtime/Shaders/Testing/MetalSubProgramTestSupport.h"

#include <string>
#include <vector>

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

// Adds the Metal form of the GLSL ES program to the pass: the position (and the first texture
// coordinates when it reads them) in, the one varying out, and the light's direction and colour
// when its fragment reads them.
inline void AddSkyTestMetalVariants(SerializedPass& pass, const char* code, const char* varying, bool readsUV,
                                    bool readsLight)
{
    const std::vector<metal_test::Constant> light = {{"_WorldSpaceLightPos0", 0, 4}, {"_LightColor0", 16, 4}};
    metal_test::AddOneVaryingVariants(
        pass, code,
        {readsUV ? "layout(location = 0) in vec4 _glesVertex;\nlayout(location = 3) in vec4 _glesMultiTexCoord0;\n"
                 : "layout(location = 0) in vec4 _glesVertex;\n",
         readsUV ? 0x9u : 0x1u,
         varying,
         readsLight ? metal_test::ConstantBlock(false, light) : std::string(),
         readsLight ? light : std::vector<metal_test::Constant>(),
         readsLight ? 32 : 0,
         {}});
}
