#pragma once
// The small combined GLSL programs that the OpenGL ES device's tests and benchmarks draw with:
// the position transformed, the vertex colour passed to the fragment. Header-only, so that a
// benchmark can use them without the test libraries.

// The fragment half of the GLSL ES 3.00 programs: the interpolated colour out.
#define VIREL_COLOR_FRAGMENT_ES3                                                                                       \
    "#ifdef FRAGMENT\n"                                                                                                \
    "precision mediump float;\n"                                                                                       \
    "in lowp vec4 color;\n"                                                                                            \
    "out vec4 fragColor;\n"                                                                                            \
    "void main()\n"                                                                                                    \
    "{\n"                                                                                                              \
    "    fragColor = color;\n"                                                                                         \
    "}\n"                                                                                                              \
    "#endif\n"

// The vertex half of the GLSL ES 3.00 programs: the object's matrix and the view-projection
// applied to the position, the vertex colour out.
#define VIREL_COLOR_VERTEX_ES3                                                                                         \
    "#version 300 es\n"                                                                                                \
    "#ifdef VERTEX\n"                                                                                                  \
    "in vec4 _glesVertex;\n"                                                                                           \
    "in vec4 _glesColor;\n"                                                                                            \
    "uniform mat4 virel_ObjectToWorld;\n"                                                                              \
    "uniform mat4 virel_MatrixVP;\n"                                                                                   \
    "out lowp vec4 color;\n"                                                                                           \
    "void main()\n"                                                                                                    \
    "{\n"                                                                                                              \
    "    gl_Position = virel_MatrixVP * (virel_ObjectToWorld * _glesVertex);\n"                                        \
    "    color = _glesColor;\n"                                                                                        \
    "}\n"                                                                                                              \
    "#endif\n"

// GLSL ES 3.00: the object's matrix and the view-projection applied to the position.
inline constexpr char kColorProgramES3[] = VIREL_COLOR_VERTEX_ES3 VIREL_COLOR_FRAGMENT_ES3;

// The same in GLSL ES 1.00.
inline constexpr char kColorProgramES2[] = R"(
#ifdef VERTEX
attribute vec4 _glesVertex;
attribute vec4 _glesColor;
uniform mat4 virel_ObjectToWorld;
uniform mat4 virel_MatrixVP;
varying lowp vec4 color;
void main()
{
    gl_Position = virel_MatrixVP * (virel_ObjectToWorld * _glesVertex);
    color = _glesColor;
}
#endif
#ifdef FRAGMENT
varying lowp vec4 color;
void main()
{
    gl_FragColor = color;
}
#endif
)";

// GLSL ES 3.00 with the object's matrix alone: one matrix upload a draw, for the draw
// benchmarks, whose reference paths upload the same one uniform.
inline constexpr char kObjectColorProgramES3[] = R"(#version 300 es
#ifdef VERTEX
in vec4 _glesVertex;
in vec4 _glesColor;
uniform mat4 virel_ObjectToWorld;
out lowp vec4 color;
void main()
{
    gl_Position = virel_ObjectToWorld * _glesVertex;
    color = _glesColor;
}
#endif
)" VIREL_COLOR_FRAGMENT_ES3;
