#pragma once
// The error shader's program ("Internal-ErrorShader.shader" of the built-in resources, which
// ShaderGlobals.h loads): what it covers in magenta, through virel_MatrixVP after
// virel_ObjectToWorld, in GLSL ES 3.00 and 1.00. The data builder writes it; tests draw it.

// The stage both versions share once their vertex input is declared.
#define VIREL_ERROR_SHADER_TRANSFORM                                                                                   \
    "uniform highp mat4 virel_ObjectToWorld;\n"                                                                        \
    "uniform highp mat4 virel_MatrixVP;\n"                                                                             \
    "void main()\n"                                                                                                    \
    "{\n"                                                                                                              \
    "    gl_Position = virel_MatrixVP * (virel_ObjectToWorld * _glesVertex);\n"                                        \
    "}\n"

inline constexpr char kErrorProgramES3[] = "#version 300 es\n"
                                           "#ifdef VERTEX\n"
                                           "in highp vec4 _glesVertex;\n" VIREL_ERROR_SHADER_TRANSFORM "#endif\n"
                                           "#ifdef FRAGMENT\n"
                                           "precision mediump float;\n"
                                           "out vec4 fragColor;\n"
                                           "void main()\n"
                                           "{\n"
                                           "    fragColor = vec4(1.0, 0.0, 1.0, 1.0);\n"
                                           "}\n"
                                           "#endif\n";

inline constexpr char kErrorProgramES2[] = "#version 100\n"
                                           "#ifdef VERTEX\n"
                                           "attribute highp vec4 _glesVertex;\n" VIREL_ERROR_SHADER_TRANSFORM "#endif\n"
                                           "#ifdef FRAGMENT\n"
                                           "void main()\n"
                                           "{\n"
                                           "    gl_FragColor = vec4(1.0, 0.0, 1.0, 1.0);\n"
                                           "}\n"
                                           "#endif\n";

#undef VIREL_ERROR_SHADER_TRANSFORM
