#pragma once
// The program of "Hidden/Internal-CombineDepthNormals", which makes the deferred cameras'
// depth-normals texture from the G-buffer, GLSL ES 3.00 without the version line.

// The view-space normal, stereographically encoded, in red and green; the G-buffer's packed
// depth in blue and alpha.
inline constexpr char kCombineDepthNormalsProgram[] = R"(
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
