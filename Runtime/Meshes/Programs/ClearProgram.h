/*
 * Holds the whole clear program as text twice, once for each GLSL ES version, with both stages in
 * one string. Defining VERTEX or FRAGMENT picks the stage that is compiled; with neither defined
 * no main is left. The transform text is shared through a macro that joins the literals around it
 * and is undefined again at the end, so includers do not see it. It reads _glesVertex and
 * _glesColor and writes colour, so each string has to declare those three names ahead of it.
 */
#pragma once
// The clear shader's program ("Internal-Clear.shader", which ClearRenderTarget.h draws where the
// device cannot clear a part of the target): the clear quad in its vertex colour, in GLSL ES 3.00
// and 1.00. The data builder writes it with a pass for each set of clear flags.

// The clear quad in its vertex colour.
#define VIREL_CLEAR_SHADER_TRANSFORM                                                                                   \
    "uniform highp mat4 virel_ObjectToWorld;\n"                                                                        \
    "uniform highp mat4 virel_MatrixVP;\n"                                                                             \
    "void main()\n"                                                                                                    \
    "{\n"                                                                                                              \
    "    gl_Position = virel_MatrixVP * (virel_ObjectToWorld * _glesVertex);\n"                                        \
    "    colour = _glesColor;\n"                                                                                       \
    "}\n"

// The version line has to stay first, as GLSL ES requires, so a stage define goes in after it.
// fragColor names no precision and fragment shaders have no default one for floats, so this stage
// would not compile without the precision line.
inline constexpr char kClearProgramES3[] = "#version 300 es\n"
                                           "#ifdef VERTEX\n"
                                           "in highp vec4 _glesVertex;\n"
                                           "in lowp vec4 _glesColor;\n"
                                           "out lowp vec4 colour;\n" VIREL_CLEAR_SHADER_TRANSFORM "#endif\n"
                                           "#ifdef FRAGMENT\n"
                                           "precision mediump float;\n"
                                           "in lowp vec4 colour;\n"
                                           "out vec4 fragColor;\n"
                                           "void main()\n"
                                           "{\n"
                                           "    fragColor = colour;\n"
                                           "}\n"
                                           "#endif\n";

// No default float precision is needed here, since colour carries lowp and gl_FragColor is built
// in.
inline constexpr char kClearProgramES2[] = "#version 100\n"
                                           "#ifdef VERTEX\n"
                                           "attribute highp vec4 _glesVertex;\n"
                                           "attribute lowp vec4 _glesColor;\n"
                                           "varying lowp vec4 colour;\n" VIREL_CLEAR_SHADER_TRANSFORM "#endif\n"
                                           "#ifdef FRAGMENT\n"
                                           "varying lowp vec4 colour;\n"
                                           "void main()\n"
                                           "{\n"
                                           "    gl_FragColor = colour;\n"
                                           "}\n"
                                           "#endif\n";

#undef VIREL_CLEAR_SHADER_TRANSFORM
