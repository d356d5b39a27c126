/*
 * Assembles the GLSL sources that draw GUI quads: the texture times the vertex colour, with alpha
 * scaled by a coverage expression that each program supplies. One vertex stage serves both
 * language versions by taking their input and output keywords as arguments. It passes on the
 * untransformed vertex position as pixel, so _Rect, _BorderWidths and _CornerRadius have to be
 * given in the same space as the quad's vertices, before the object's matrix. Each source contains
 * both stages, chosen by defining VERTEX or FRAGMENT after the #version line. The macros end with
 * the header, so new programs belong above the #undef lines.
 */
#pragma once
// The programs of the GUI textures' shaders (GUITexture.h): the texture times the vertex colour,
// and the rounded rectangle's coverage of each pixel, in GLSL ES 3.00 and 1.00.

// The GUI vertex stage: position, colour and texture coordinates, the position's pixels kept for
// the fragment. IN and OUT are the language version's words for stage inputs and outputs.
#define VIREL_GUI_VERTEX(IN, OUT)                                                                                      \
    IN " highp vec4 _glesVertex;\n" IN " lowp vec4 _glesColor;\n" IN " highp vec4 _glesMultiTexCoord0;\n" OUT          \
       " highp vec2 uv;\n" OUT " lowp vec4 tint;\n" OUT " highp vec2 pixel;\n"                                         \
       "uniform highp mat4 virel_ObjectToWorld;\n"                                                                     \
       "uniform highp mat4 virel_MatrixVP;\n"                                                                          \
       "uniform highp vec4 _MainTex_ST;\n"                                                                             \
       "void main()\n"                                                                                                 \
       "{\n"                                                                                                           \
       "    gl_Position = virel_MatrixVP * (virel_ObjectToWorld * _glesVertex);\n"                                     \
       "    uv = _glesMultiTexCoord0.xy * _MainTex_ST.xy + _MainTex_ST.zw;\n"                                          \
       "    tint = _glesColor;\n"                                                                                      \
       "    pixel = _glesVertex.xy;\n"                                                                                 \
       "}\n"

// How much of the rounded rectangle, or of its border, covers the pixel: 1 inside, 0 outside,
// anti-aliased over one pixel at the rounded edge.
#define VIREL_GUI_ROUNDED_COVERAGE                                                                                     \
    "uniform highp vec4 _Rect;\n"                                                                                      \
    "uniform highp vec4 _BorderWidths;\n"                                                                              \
    "uniform highp float _CornerRadius;\n"                                                                             \
    "highp float Coverage(highp vec2 at)\n"                                                                            \
    "{\n"                                                                                                              \
    "    highp vec2 half_size = _Rect.zw * 0.5;\n"                                                                     \
    "    highp vec2 q = abs(at - _Rect.xy - half_size) - (half_size - vec2(_CornerRadius));\n"                         \
    "    highp float outside = length(max(q, 0.0)) + min(max(q.x, q.y), 0.0) - _CornerRadius;\n"                       \
    "    highp float covered = clamp(0.5 - outside, 0.0, 1.0);\n"                                                      \
    "    highp vec2 local = at - _Rect.xy;\n"                                                                          \
    "    bool inner = local.x > _BorderWidths.x && local.y > _BorderWidths.y &&\n"                                     \
    "                 local.x < _Rect.z - _BorderWidths.z && local.y < _Rect.w - _BorderWidths.w;\n"                   \
    "    return inner ? 0.0 : covered;\n"                                                                              \
    "}\n"

// The coverage argument is GLSL text in a string literal, placed between "fragColor.a *= " and the
// semicolon, so it must be a single float expression; it may use pixel, uv and tint. The
// declarations come before main, because GLSL needs a function declared ahead of its call. Only
// alpha is scaled, so colour stays unchanged where coverage falls and the result relies on a blend
// mode that uses alpha.
#define VIREL_GUI_PROGRAM_ES3(declarations, coverage)                                                                  \
    "#version 300 es\n"                                                                                                \
    "#ifdef VERTEX\n" VIREL_GUI_VERTEX("in", "out") "#endif\n"                                                         \
                                                    "#ifdef FRAGMENT\n"                                                \
                                                    "precision mediump float;\n"                                       \
                                                    "uniform sampler2D _MainTex;\n"                                    \
                                                    "in highp vec2 uv;\n"                                              \
                                                    "in lowp vec4 tint;\n"                                             \
                                                    "in highp vec2 pixel;\n"                                           \
                                                    "out vec4 fragColor;\n" declarations "void main()\n"               \
                                                    "{\n"                                                              \
                                                    "    fragColor = texture(_MainTex, uv) * tint;\n"                  \
                                                    "    fragColor.a *= " coverage ";\n"                               \
                                                    "}\n"                                                              \
                                                    "#endif\n"

// The same program in the older syntax: attribute and varying replace in and out, texture2D
// replaces texture, and the result goes to the built-in gl_FragColor, which may be read back for
// the alpha step. A change to the fragment stage has to be made in both macros, since only the
// vertex stage is shared.
#define VIREL_GUI_PROGRAM_ES2(declarations, coverage)                                                                  \
    "#version 100\n"                                                                                                   \
    "#ifdef VERTEX\n" VIREL_GUI_VERTEX("attribute", "varying") "#endif\n"                                              \
                                                               "#ifdef FRAGMENT\n"                                     \
                                                               "precision mediump float;\n"                            \
                                                               "uniform sampler2D _MainTex;\n"                         \
                                                               "varying highp vec2 uv;\n"                              \
                                                               "varying lowp vec4 tint;\n"                             \
                                                               "varying highp vec2 pixel;\n" declarations              \
                                                               "void main()\n"                                         \
                                                               "{\n"                                                   \
                                                               "    gl_FragColor = texture2D(_MainTex, uv) * tint;\n"  \
                                                               "    gl_FragColor.a *= " coverage ";\n"                 \
                                                               "}\n"                                                   \
                                                               "#endif\n"

// Needs no extra declarations, and a coverage of 1.0 leaves alpha as texture and tint give it. The
// literal has to keep its decimal point: GLSL ES does not convert an integer when it multiplies a
// float.
inline constexpr char kGUITextureES3[] = VIREL_GUI_PROGRAM_ES3("", "1.0");
// Takes the same two arguments as the ES 3.00 form, so both versions draw the plain texture alike.
inline constexpr char kGUITextureES2[] = VIREL_GUI_PROGRAM_ES2("", "1.0");
// Coverage comes from the signed distance to the rounded outline, negative inside. For a 100 by 40
// rectangle with radius 8, the middle of the left edge gives q = (8, -12), distance 8 - 8 = 0 and
// coverage 0.5; half a unit further in it is 1. The rectangle's outer corner gives q = (8, 8),
// distance 11.3 - 8 = 3.3 and coverage 0. The border widths are left, low y, right and high y:
// with widths of 2, a point 1.5 from the left edge is border and one 2.5 in is cut out.
inline constexpr char kGUIRoundedRectES3[] = VIREL_GUI_PROGRAM_ES3(VIREL_GUI_ROUNDED_COVERAGE, "Coverage(pixel)");
// Shares the coverage function with the ES 3.00 form, so that text must stay valid in both
// language versions. The cut-out inside the border is a plain rectangle with a hard edge; the
// radius shapes the outer outline only. Where opposite widths meet, such as 50 and 50 across a
// width of 100, no point counts as inner and the shape is filled.
inline constexpr char kGUIRoundedRectES2[] = VIREL_GUI_PROGRAM_ES2(VIREL_GUI_ROUNDED_COVERAGE, "Coverage(pixel)");

#undef VIREL_GUI_PROGRAM_ES2
#undef VIREL_GUI_PROGRAM_ES3
#undef VIREL_GUI_ROUNDED_COVERAGE
#undef VIREL_GUI_VERTEX
