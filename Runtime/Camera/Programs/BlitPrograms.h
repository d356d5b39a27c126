/*
 * Builds the GLSL sources of the blit shaders as string constants, joined by the preprocessor from
 * shared pieces. Each source holds both stages, and whoever compiles it picks one by defining
 * VERTEX or FRAGMENT; the define has to go after the #version line, which GLSL wants first. The
 * vertex stage scales the texture coordinates by _MainTex_ST.xy and then adds .zw, so (1, -1, 0,
 * 1) flips the image: v = 0.25 becomes 0.75. The helper macros are undefined at the end, so a new
 * program has to be defined above that point.
 */
#pragma once
// The programs of the blit shaders (Blit.h): the blit quad's position and first texture
// coordinates through virel_MatrixVP after virel_ObjectToWorld, "_MainTex" under its "_MainTex_ST";
// GLSL ES 3.00 forms for the copy, the depth copy, the array slice and the copy with depth, and
// the GLSL ES 1.00 copy every blit shader falls back to.

// The quad's vertex stage of every blit program, after its inputs and outputs.
#define VIREL_BLIT_VERTEX_BODY                                                                                         \
    "uniform highp mat4 virel_ObjectToWorld;\n"                                                                        \
    "uniform highp mat4 virel_MatrixVP;\n"                                                                             \
    "uniform highp vec4 _MainTex_ST;\n"                                                                                \
    "void main()\n"                                                                                                    \
    "{\n"                                                                                                              \
    "    gl_Position = virel_MatrixVP * (virel_ObjectToWorld * _glesVertex);\n"                                        \
    "    uv = _glesMultiTexCoord0.xy * _MainTex_ST.xy + _MainTex_ST.zw;\n"                                             \
    "}\n"

// Both arguments must be string literals, since they are joined to their neighbours by adjacency.
// The declarations land after the default precision and before main, so they may hold uniforms or
// whole functions; the body can use uv and has to write fragColor.
#define VIREL_BLIT_PROGRAM_ES3(declarations, body)                                                                     \
    "#version 300 es\n"                                                                                                \
    "#ifdef VERTEX\n"                                                                                                  \
    "in highp vec4 _glesVertex;\n"                                                                                     \
    "in highp vec4 _glesMultiTexCoord0;\n"                                                                             \
    "out highp vec2 uv;\n" VIREL_BLIT_VERTEX_BODY "#endif\n"                                                           \
    "#ifdef FRAGMENT\n"                                                                                                \
    "precision mediump float;\n"                                                                                       \
    "in highp vec2 uv;\n"                                                                                              \
    "out vec4 fragColor;\n" declarations "void main()\n"                                                               \
    "{\n" body "}\n"                                                                                                   \
    "#endif\n"

inline constexpr char kBlitCopyES3[] =
    VIREL_BLIT_PROGRAM_ES3("uniform sampler2D _MainTex;\n", "    fragColor = texture(_MainTex, uv);\n");
// The sampler is declared highp because sampler2D defaults to lowp, too coarse for depth. The draw
// needs depth test and depth writes enabled for gl_FragDepth to reach the buffer; the colour is
// set to zero because an unwritten output would be undefined.
inline constexpr char kBlitCopyDepthES3[] =
    VIREL_BLIT_PROGRAM_ES3("uniform highp sampler2D _MainTex;\n", "    gl_FragDepth = texture(_MainTex, uv).r;\n"
                                                                  "    fragColor = vec4(0.0);\n");
// GLSL ES 3.00 has no default precision for sampler2DArray, so the qualifier is required. The
// slice is a float that sampling rounds to the nearest layer and does not scale to 0..1: 2.0 reads
// layer 2.
inline constexpr char kBlitArraySliceES3[] =
    VIREL_BLIT_PROGRAM_ES3("uniform mediump sampler2DArray _MainTex;\n"
                           "uniform highp float _ArraySliceIndex;\n",
                           "    fragColor = texture(_MainTex, vec3(uv, _ArraySliceIndex));\n");
// Colour and depth are read at the same uv, so _MainTex_ST moves both together.
inline constexpr char kBlitCopyWithDepthES3[] =
    VIREL_BLIT_PROGRAM_ES3("uniform sampler2D _MainTex;\n"
                           "uniform highp sampler2D _DepthTex;\n",
                           "    fragColor = texture(_MainTex, uv);\n"
                           "    gl_FragDepth = texture(_DepthTex, uv).r;\n");

// Fragment shaders in GLSL ES 1.00 have no default float precision, so without a precision
// statement each float variable here needs its own qualifier.
inline constexpr char kBlitCopyES2[] = "#version 100\n"
                                       "#ifdef VERTEX\n"
                                       "attribute highp vec4 _glesVertex;\n"
                                       "attribute highp vec4 _glesMultiTexCoord0;\n"
                                       "varying highp vec2 uv;\n" VIREL_BLIT_VERTEX_BODY "#endif\n"
                                       "#ifdef FRAGMENT\n"
                                       "uniform lowp sampler2D _MainTex;\n"
                                       "varying highp vec2 uv;\n"
                                       "void main()\n"
                                       "{\n"
                                       "    gl_FragColor = texture2D(_MainTex, uv);\n"
                                       "}\n"
                                       "#endif\n";

#undef VIREL_BLIT_PROGRAM_ES3
#undef VIREL_BLIT_VERTEX_BODY
