/*
 * Packs a surface's view-space normal and its linear depth into one four-channel colour. The
 * vertex stage multiplies the normal from the left by the world-to-object matrix, which amounts to
 * the inverse transpose, so that it stays perpendicular under uneven scale: a scale of 2 along x
 * halves its x. View space looks down negative z, hence the minus sign that makes the depth
 * positive in front of the camera. The fragment stage does the encoding, and both language
 * versions share the two macros, so a change to the packing reaches both.
 */
#pragma once
// The program of "Hidden/Internal-DepthNormalsTexture", the replacement shader the cameras draw
// their depth-normals texture with (CameraDepthTextures.h), in GLSL ES 3.00 and 1.00.

// The depth-normals texture: the view-space normal in red and green (stereographic, scaled by
// 1 / 1.7777 so that normals up to the silhouette fit), the depth along the view over the far
// distance in blue and alpha as two bytes.
#define VIREL_DEPTH_NORMALS_VERTEX                                                                                     \
    "uniform highp mat4 virel_ObjectToWorld;\n"                                                                        \
    "uniform highp mat4 virel_WorldToObject;\n"                                                                        \
    "uniform highp mat4 virel_MatrixV;\n"                                                                              \
    "uniform highp mat4 virel_MatrixVP;\n"                                                                             \
    "uniform highp vec4 _ProjectionParams;\n"                                                                          \
    "void main()\n"                                                                                                    \
    "{\n"                                                                                                              \
    "    highp vec4 world = virel_ObjectToWorld * _glesVertex;\n"                                                      \
    "    gl_Position = virel_MatrixVP * world;\n"                                                                      \
    "    highp vec3 worldNormal = (vec4(_glesNormal, 0.0) * virel_WorldToObject).xyz;\n"                               \
    "    viewNormal = (virel_MatrixV * vec4(worldNormal, 0.0)).xyz;\n"                                                 \
    "    depth01 = -(virel_MatrixV * world).z * _ProjectionParams.w;\n"                                                \
    "}\n"
// The normal is normalised here because scale and interpolation change its length. One facing the
// viewer, (0, 0, 1), encodes to (0.5, 0.5); one at the silhouette, (1, 0, 0), to about (0.78,
// 0.5). Depth 0.5 gives fract(0.5, 127.5) = (0.5, 0.5), and taking 0.5 / 255 off the first leaves
// exactly 127 / 255, a value a byte can hold; a reader gets the depth back as x + y / 255. The
// clamp stops at 0.999 because fract(1.0) is 0, which would turn the far plane into the nearest
// depth.
#define VIREL_DEPTH_NORMALS_ENCODE                                                                                     \
    "highp vec4 EncodeDepthNormal()\n"                                                                                 \
    "{\n"                                                                                                              \
    "    highp vec3 n = normalize(viewNormal);\n"                                                                      \
    "    highp vec2 normal = n.xy / (n.z + 1.0) / 1.7777 * 0.5 + 0.5;\n"                                               \
    "    highp vec2 depth = fract(vec2(1.0, 255.0) * clamp(depth01, 0.0, 0.999));\n"                                   \
    "    depth.x -= depth.y / 255.0;\n"                                                                                \
    "    return vec4(normal, depth);\n"                                                                                \
    "}\n"

// The shared macros use _glesVertex, _glesNormal, viewNormal and depth01 without declaring them,
// so each version has to declare these under the same names before the macro is expanded.
inline constexpr char kDepthNormalsProgramES3[] = "#version 300 es\n"
                                                  "#ifdef VERTEX\n"
                                                  "in highp vec4 _glesVertex;\n"
                                                  "in highp vec3 _glesNormal;\n"
                                                  "out highp vec3 viewNormal;\n"
                                                  "out highp float depth01;\n" VIREL_DEPTH_NORMALS_VERTEX "#endif\n"
                                                  "#ifdef FRAGMENT\n"
                                                  "precision highp float;\n"
                                                  "in highp vec3 viewNormal;\n"
                                                  "in highp float depth01;\n"
                                                  "out vec4 fragColor;\n" VIREL_DEPTH_NORMALS_ENCODE "void main()\n"
                                                  "{\n"
                                                  "    fragColor = EncodeDepthNormal();\n"
                                                  "}\n"
                                                  "#endif\n";

// Differs from the ES 3.00 form only in the version's keywords and the built-in output. It sets no
// default float precision, so the encoding macro has to go on qualifying each float variable it
// declares.
inline constexpr char kDepthNormalsProgramES2[] =
    "#version 100\n"
    "#ifdef VERTEX\n"
    "attribute highp vec4 _glesVertex;\n"
    "attribute highp vec3 _glesNormal;\n"
    "varying highp vec3 viewNormal;\n"
    "varying highp float depth01;\n" VIREL_DEPTH_NORMALS_VERTEX "#endif\n"
    "#ifdef FRAGMENT\n"
    "varying highp vec3 viewNormal;\n"
    "varying highp float depth01;\n" VIREL_DEPTH_NORMALS_ENCODE "void main()\n"
    "{\n"
    "    gl_FragColor = EncodeDepthNormal();\n"
    "}\n"
    "#endif\n";

#undef VIREL_DEPTH_NORMALS_ENCODE
#undef VIREL_DEPTH_NORMALS_VERTEX
