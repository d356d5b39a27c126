#pragma once
// The program of "Hidden/Internal-CombineDepthNormals", which makes the deferred cameras'
// depth-normals texture from the G-buffer, GLSL ES 3.00 without the version line.

#include "Runtime/Lighting/Programs/FullScreenVertexStage.h"

// The view-space normal, stereographically encoded, in red and green; the depth along the view
// over the far distance in blue and alpha as two bytes, the form the depth-normals shader draws
// into the same texture and its readers decode (the G-buffer packs the depth over 32 instead).
inline constexpr char kCombineDepthNormalsProgram[] = "\n" VIREL_FULL_SCREEN_UV_VERTEX_STAGE R"(#ifdef FRAGMENT
precision highp float;
in vec2 uv;
uniform mat4 virel_WorldToCamera;
uniform vec4 _ProjectionParams;
uniform sampler2D _CameraGBufferTexture1;
uniform sampler2D _CameraGBufferTexture2;
out vec4 fragColor;
void main()
{
    // Drawn as a blit, whose view is not the camera's: the camera's own matrix (looking along
    // +z) turned to the view space the depth-normals shader writes, which looks along -z.
    vec3 n = mat3(virel_WorldToCamera) * normalize(texture(_CameraGBufferTexture2, uv).xyz * 2.0 - 1.0);
    n.z = -n.z;
    vec2 encoded = n.xy / (max(n.z, -0.999) + 1.0) / 1.7777 * 0.5 + 0.5;
    vec4 packedDepth = texture(_CameraGBufferTexture1, uv);
    float depth01 = (packedDepth.z + packedDepth.w / 255.0) * 32.0 * _ProjectionParams.w;
    vec2 depth = fract(vec2(1.0, 255.0) * clamp(depth01, 0.0, 0.999));
    depth.x -= depth.y / 255.0;
    fragColor = vec4(encoded, depth);
}
#endif
)";
