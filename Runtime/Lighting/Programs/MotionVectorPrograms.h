#pragma once
// The programs of "Hidden/Internal-MotionVectors" (MotionVectorLoop.h), GLSL ES 3.00 without the
// version line.

#include "Runtime/Lighting/Programs/FullScreenVertexStage.h"

// Motion vectors: the object pass moves each vertex by its previous world matrix and the previous
// view-projection; the camera passes move each pixel's point of the camera depth texture by the
// previous view-projection alone (the depth is the clip depth on the Metal device, 0 to 1
// reversed, and 0 to 1 for -1 to 1 on OpenGL ES). Motion is in half the clip space (uv units),
// none when forced.
inline constexpr char kObjectMotionProgram[] = R"(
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

inline constexpr char kCameraMotionProgram[] = "\n" VIREL_FULL_SCREEN_UV_VERTEX_STAGE R"(#ifdef FRAGMENT
precision highp float;
in vec2 uv;
uniform mat4 _NonJitteredVP;
uniform mat4 _PreviousVP;
uniform highp sampler2D _CameraDepthTexture;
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
