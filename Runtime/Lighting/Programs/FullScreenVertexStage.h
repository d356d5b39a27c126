#pragma once

// The vertex stage of the lighting's full-screen passes: the quad drawn in the unit square, its
// position passed on as the screen coordinate. A string literal, so that each program text that
// opens with it is still one constant.
#define VIREL_FULL_SCREEN_UV_VERTEX_STAGE                                                                              \
    "#ifdef VERTEX\n"                                                                                                  \
    "in vec4 _glesVertex;\n"                                                                                           \
    "uniform mat4 virel_ObjectToWorld;\n"                                                                              \
    "uniform mat4 virel_MatrixVP;\n"                                                                                   \
    "out vec2 uv;\n"                                                                                                   \
    "void main()\n"                                                                                                    \
    "{\n"                                                                                                              \
    "    gl_Position = virel_MatrixVP * (virel_ObjectToWorld * _glesVertex);\n"                                        \
    "    uv = _glesVertex.xy;\n"                                                                                       \
    "}\n"                                                                                                              \
    "#endif\n"
