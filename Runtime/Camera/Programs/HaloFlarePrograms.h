/*
 * Holds the GLSL sources of the glow shaders as compile-time strings, for halos and for lens
 * flares, each in an ES 3.00 and an ES 1.00 form. The wrapper macros supply the version line, the
 * inputs and outputs and the shared vertex stage, while a program passes in just its fragment
 * declarations and body. Each string carries both stages, so it has to be compiled twice, once
 * with VERTEX defined and once with FRAGMENT. The macros are undefined at the end, which leaves
 * the constants to includers.
 */
#pragma once
// The programs of "Hidden/Internal-Halo" and "Hidden/Internal-Flare" (HaloManager.h,
// FlareManager.h), in GLSL ES 3.00 and 1.00.

// A halo's or flare's vertex: view-space position (the view matrix is identity while they draw),
// colour and texture coordinate.
#define VIREL_GLOW_VERTEX_BODY                                                                                         \
    "uniform highp mat4 virel_ObjectToWorld;\n"                                                                        \
    "uniform highp mat4 virel_MatrixVP;\n"                                                                             \
    "void main()\n"                                                                                                    \
    "{\n"                                                                                                              \
    "    gl_Position = virel_MatrixVP * (virel_ObjectToWorld * _glesVertex);\n"                                        \
    "    colour = _glesColor;\n"                                                                                       \
    "    uv = _glesMultiTexCoord0.xy;\n"                                                                               \
    "}\n"

// Both arguments must be string literals, since the source is built by joining adjacent literals.
// GLSL ES 3.00 requires the version directive to come first, so a VERTEX or FRAGMENT define has to
// go in after that line, not before it.
#define VIREL_GLOW_PROGRAM_ES3(declarations, body)                                                                     \
    "#version 300 es\n"                                                                                                \
    "#ifdef VERTEX\n"                                                                                                  \
    "in highp vec4 _glesVertex;\n"                                                                                     \
    "in lowp vec4 _glesColor;\n"                                                                                       \
    "in highp vec4 _glesMultiTexCoord0;\n"                                                                             \
    "out lowp vec4 colour;\n"                                                                                          \
    "out highp vec2 uv;\n" VIREL_GLOW_VERTEX_BODY "#endif\n"                                                           \
    "#ifdef FRAGMENT\n"                                                                                                \
    "precision mediump float;\n"                                                                                       \
    "in lowp vec4 colour;\n"                                                                                           \
    "in highp vec2 uv;\n"                                                                                              \
    "out vec4 fragColor;\n" declarations "void main()\n"                                                               \
    "{\n" body "}\n"                                                                                                   \
    "#endif\n"

// Must keep the attribute and varying names of the ES 3.00 wrapper, because both expand the same
// vertex body. No output is declared, as ES 1.00 fragment shaders write the built-in gl_FragColor.
#define VIREL_GLOW_PROGRAM_ES2(declarations, body)                                                                     \
    "#version 100\n"                                                                                                   \
    "#ifdef VERTEX\n"                                                                                                  \
    "attribute highp vec4 _glesVertex;\n"                                                                              \
    "attribute lowp vec4 _glesColor;\n"                                                                                \
    "attribute highp vec4 _glesMultiTexCoord0;\n"                                                                      \
    "varying lowp vec4 colour;\n"                                                                                      \
    "varying highp vec2 uv;\n" VIREL_GLOW_VERTEX_BODY "#endif\n"                                                       \
    "#ifdef FRAGMENT\n"                                                                                                \
    "precision mediump float;\n"                                                                                       \
    "varying lowp vec4 colour;\n"                                                                                      \
    "varying highp vec2 uv;\n" declarations "void main()\n"                                                            \
    "{\n" body "}\n"                                                                                                   \
    "#endif\n"

// The halo glows in its colour, brightest at the centre of its disc and gone at its rim.
#define VIREL_HALO_BODY(output)                                                                                        \
    "    float glow = max(1.0 - length(uv * 2.0 - 1.0), 0.0);\n"                                                       \
    "    " output " = vec4(colour.rgb * (glow * glow), 1.0);\n"
// The body maps uv from 0..1 to -1..1, so the centre has length 0. At uv (0.75, 0.5) the length is
// 0.5, glow is 0.5 and the colour is scaled by 0.25. At a corner the length is about 1.41, and
// without the clamp to 0 the squaring would turn the negative glow into light outside the disc.
inline constexpr char kHaloES3[] = VIREL_GLOW_PROGRAM_ES3("", VIREL_HALO_BODY("fragColor"));
// The output name is a parameter of the body, so one falloff serves both language versions.
inline constexpr char kHaloES2[] = VIREL_GLOW_PROGRAM_ES2("", VIREL_HALO_BODY("gl_FragColor"));

// A flare element is its cell of "_FlareTexture" in its colour.
inline constexpr char kLensFlareES3[] = VIREL_GLOW_PROGRAM_ES3(
    "uniform sampler2D _FlareTexture;\n", "    fragColor = vec4(texture(_FlareTexture, uv).rgb * colour.rgb, "
                                          "1.0);\n");
// ES 1.00 spells the lookup texture2D, so this body cannot be shared as the halo's is. The alpha
// of the texel and of the vertex colour is dropped, so a fade has to be in the rgb values.
inline constexpr char kLensFlareES2[] = VIREL_GLOW_PROGRAM_ES2(
    "uniform lowp sampler2D _FlareTexture;\n", "    gl_FragColor = vec4(texture2D(_FlareTexture, uv).rgb * "
                                               "colour.rgb, 1.0);\n");

#undef VIREL_HALO_BODY
#undef VIREL_GLOW_PROGRAM_ES2
#undef VIREL_GLOW_PROGRAM_ES3
#undef VIREL_GLOW_VERTEX_BODY
