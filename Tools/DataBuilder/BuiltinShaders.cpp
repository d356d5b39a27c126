#include "Tools/DataBuilder/BuiltinShaders.h"

#include "Runtime/GfxDevice/GpuProgram.h"

#include <iterator>
#include <string>

namespace
{
// The stage both versions share once their vertex input is declared.
#define VIREL_ERROR_SHADER_TRANSFORM                                                                                   \
    "uniform highp mat4 virel_ObjectToWorld;\n"                                                                        \
    "uniform highp mat4 virel_MatrixVP;\n"                                                                             \
    "void main()\n"                                                                                                    \
    "{\n"                                                                                                              \
    "    gl_Position = virel_MatrixVP * (virel_ObjectToWorld * _glesVertex);\n"                                        \
    "}\n"

const char kErrorProgramES3[] = "#version 300 es\n"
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

const char kErrorProgramES2[] = "#version 100\n"
                                "#ifdef VERTEX\n"
                                "attribute highp vec4 _glesVertex;\n" VIREL_ERROR_SHADER_TRANSFORM "#endif\n"
                                "#ifdef FRAGMENT\n"
                                "void main()\n"
                                "{\n"
                                "    gl_FragColor = vec4(1.0, 0.0, 1.0, 1.0);\n"
                                "}\n"
                                "#endif\n";

#undef VIREL_ERROR_SHADER_TRANSFORM

// The clear quad in its vertex colour.
#define VIREL_CLEAR_SHADER_TRANSFORM                                                                                   \
    "uniform highp mat4 virel_ObjectToWorld;\n"                                                                        \
    "uniform highp mat4 virel_MatrixVP;\n"                                                                             \
    "void main()\n"                                                                                                    \
    "{\n"                                                                                                              \
    "    gl_Position = virel_MatrixVP * (virel_ObjectToWorld * _glesVertex);\n"                                        \
    "    colour = _glesColor;\n"                                                                                       \
    "}\n"

const char kClearProgramES3[] = "#version 300 es\n"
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

const char kClearProgramES2[] = "#version 100\n"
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
#define VIREL_DEPTH_NORMALS_ENCODE                                                                                     \
    "highp vec4 EncodeDepthNormal()\n"                                                                                 \
    "{\n"                                                                                                              \
    "    highp vec3 n = normalize(viewNormal);\n"                                                                      \
    "    highp vec2 normal = n.xy / (n.z + 1.0) / 1.7777 * 0.5 + 0.5;\n"                                               \
    "    highp vec2 depth = fract(vec2(1.0, 255.0) * clamp(depth01, 0.0, 0.999));\n"                                   \
    "    depth.x -= depth.y / 255.0;\n"                                                                                \
    "    return vec4(normal, depth);\n"                                                                                \
    "}\n"

const char kDepthNormalsProgramES3[] = "#version 300 es\n"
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

const char kDepthNormalsProgramES2[] = "#version 100\n"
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

// The render state of the clear pass for the clear flags: every test passes, nothing is culled,
// and only what the flags name is written.
SerializedShaderState ClearPassState(int flags)
{
    SerializedShaderState state;
    state.zTest = SerializedShaderFloatValue(8.0f);
    state.zWrite = SerializedShaderFloatValue((flags & 2) != 0 ? 1.0f : 0.0f);
    state.culling = SerializedShaderFloatValue(0.0f);
    state.zClip = SerializedShaderFloatValue(1.0f);
    state.rtBlend[0].colMask = SerializedShaderFloatValue((flags & 1) != 0 ? 15.0f : 0.0f);
    state.stencilRef = SerializedShaderFloatValue(0.0f);
    state.stencilReadMask = SerializedShaderFloatValue(255.0f);
    state.stencilWriteMask = SerializedShaderFloatValue((flags & 4) != 0 ? 255.0f : 0.0f);
    for (SerializedStencilOp* op : {&state.stencilOp, &state.stencilOpFront, &state.stencilOpBack})
    {
        op->comp = SerializedShaderFloatValue(8.0f);
        // Replace with the reference 0 where the stencil is cleared, keep elsewhere.
        op->pass = SerializedShaderFloatValue((flags & 4) != 0 ? 2.0f : 0.0f);
    }
    return state;
}

// The caster's vertex stage: the normal offset grows with the angle between surface and light,
// where a plain depth offset no longer covers the texel's slope.
const char kShadowCasterProgramES3[] = R"(#ifdef VERTEX
in highp vec4 _glesVertex;
in highp vec3 _glesNormal;
uniform highp mat4 virel_ObjectToWorld;
uniform highp mat4 virel_WorldToObject;
uniform highp mat4 virel_MatrixVP;
uniform highp vec4 virel_LightShadowBias;
uniform highp vec4 _WorldSpaceLightPos0;
out highp vec3 worldPosition;
void main()
{
    highp vec4 world = virel_ObjectToWorld * _glesVertex;
    if (virel_LightShadowBias.z != 0.0)
    {
        highp vec3 normal = normalize((vec4(_glesNormal, 0.0) * virel_WorldToObject).xyz);
        highp vec3 toLight = normalize(_WorldSpaceLightPos0.xyz - world.xyz * _WorldSpaceLightPos0.w);
        highp float cosine = dot(normal, toLight);
        highp float sine = sqrt(max(0.0, 1.0 - cosine * cosine));
        world.xyz -= normal * (virel_LightShadowBias.z * sine);
    }
    worldPosition = world.xyz;
    highp vec4 clip = virel_MatrixVP * world;
    clip.z += virel_LightShadowBias.x * clip.w;
    clip.z = mix(clip.z, max(clip.z, -clip.w), virel_LightShadowBias.y);
    gl_Position = clip;
}
#endif
#ifdef FRAGMENT
precision highp float;
uniform vec4 _LightPositionRange;
in highp vec3 worldPosition;
out vec4 fragColor;
void main()
{
#ifdef SHADOWS_CUBE
    fragColor = vec4(length(worldPosition - _LightPositionRange.xyz) * _LightPositionRange.w);
#else
    fragColor = vec4(0.0);
#endif
}
#endif
)";

// Depth tested and written, back faces culled (the caster drawing turns culling off for
// two-sided casters), no stencil test.
SerializedShaderState ShadowCasterState()
{
    SerializedShaderState state;
    state.zTest = SerializedShaderFloatValue(4.0f);
    state.zWrite = SerializedShaderFloatValue(1.0f);
    state.culling = SerializedShaderFloatValue(2.0f);
    state.zClip = SerializedShaderFloatValue(1.0f);
    state.stencilReadMask = SerializedShaderFloatValue(255.0f);
    state.stencilWriteMask = SerializedShaderFloatValue(255.0f);
    for (SerializedStencilOp* op : {&state.stencilOp, &state.stencilOpFront, &state.stencilOpBack})
        op->comp = SerializedShaderFloatValue(8.0f);
    return state;
}
} // namespace

ShaderDescription MakeErrorShaderDescription()
{
    ShaderDescription shader;
    shader.name = "Hidden/InternalErrorShader";

    ShaderPassDescription pass;
    AddLinkedProgramVariant(pass, kGpuProgramGLES3, "", kErrorProgramES3);
    AddLinkedProgramVariant(pass, kGpuProgramGLES, "", kErrorProgramES2);

    ShaderSubShaderDescription sub;
    sub.passes.push_back(pass);
    shader.subShaders.push_back(sub);
    return shader;
}

ShaderDescription MakeDepthNormalsShaderDescription()
{
    ShaderDescription shader;
    shader.name = kDepthNormalsShaderName;
    ShaderPassDescription pass;
    pass.state.zTest = SerializedShaderFloatValue(4.0f);
    pass.state.zWrite = SerializedShaderFloatValue(1.0f);
    pass.state.culling = SerializedShaderFloatValue(2.0f);
    pass.state.zClip = SerializedShaderFloatValue(1.0f);
    AddLinkedProgramVariant(pass, kGpuProgramGLES3, "", kDepthNormalsProgramES3);
    AddLinkedProgramVariant(pass, kGpuProgramGLES, "", kDepthNormalsProgramES2);
    // The camera's replacement pass picks the sub-shader whose "RenderType" is the material's.
    ShaderSubShaderDescription sub;
    ShaderTagDescription renderType;
    renderType.name = "RenderType";
    renderType.value = "Opaque";
    sub.tags.push_back(renderType);
    sub.passes.push_back(pass);
    shader.subShaders.push_back(sub);
    return shader;
}

ShaderDescription MakeClearShaderDescription()
{
    ShaderDescription shader;
    shader.name = "Hidden/InternalClear";

    ShaderSubShaderDescription sub;
    for (int flags = 0; flags < kClearShaderPassCount; ++flags)
    {
        ShaderPassDescription pass;
        pass.state = ClearPassState(flags);
        AddLinkedProgramVariant(pass, kGpuProgramGLES3, "", kClearProgramES3);
        AddLinkedProgramVariant(pass, kGpuProgramGLES, "", kClearProgramES2);
        sub.passes.push_back(pass);
    }
    shader.subShaders.push_back(sub);
    return shader;
}

namespace
{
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

const char kBlitCopyES3[] =
    VIREL_BLIT_PROGRAM_ES3("uniform sampler2D _MainTex;\n", "    fragColor = texture(_MainTex, uv);\n");
const char kBlitCopyDepthES3[] =
    VIREL_BLIT_PROGRAM_ES3("uniform highp sampler2D _MainTex;\n", "    gl_FragDepth = texture(_MainTex, uv).r;\n"
                                                                  "    fragColor = vec4(0.0);\n");
const char kBlitArraySliceES3[] =
    VIREL_BLIT_PROGRAM_ES3("uniform mediump sampler2DArray _MainTex;\n"
                           "uniform highp float _ArraySliceIndex;\n",
                           "    fragColor = texture(_MainTex, vec3(uv, _ArraySliceIndex));\n");
const char kBlitCopyWithDepthES3[] = VIREL_BLIT_PROGRAM_ES3("uniform sampler2D _MainTex;\n"
                                                            "uniform highp sampler2D _DepthTex;\n",
                                                            "    fragColor = texture(_MainTex, uv);\n"
                                                            "    gl_FragDepth = texture(_DepthTex, uv).r;\n");

const char kBlitCopyES2[] = "#version 100\n"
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

SerializedShaderState BlitPassState(bool writeDepth)
{
    SerializedShaderState state;
    state.zTest = SerializedShaderFloatValue(8.0f);
    state.zWrite = SerializedShaderFloatValue(writeDepth ? 1.0f : 0.0f);
    state.culling = SerializedShaderFloatValue(0.0f);
    state.zClip = SerializedShaderFloatValue(1.0f);
    return state;
}

SerializedProperty BlitTextureProperty(const char* name, int dimension)
{
    SerializedProperty property;
    property.m_Name = name;
    property.m_Type = kSerializedPropertyTexture;
    property.m_DefTexture.m_DefaultName = "white";
    property.m_DefTexture.m_TexDim = dimension;
    return property;
}

ShaderDescription BlitShader(const char* name, const char* programES3, bool writeDepth, int mainDimension)
{
    ShaderDescription shader;
    shader.name = name;
    shader.properties.push_back(BlitTextureProperty("_MainTex", mainDimension));
    ShaderPassDescription pass;
    pass.state = BlitPassState(writeDepth);
    AddLinkedProgramVariant(pass, kGpuProgramGLES3, "", programES3);
    AddLinkedProgramVariant(pass, kGpuProgramGLES, "", kBlitCopyES2);
    ShaderSubShaderDescription sub;
    sub.passes.push_back(pass);
    shader.subShaders.push_back(sub);
    return shader;
}

ShaderDescription MakeBlitCopy()
{
    return BlitShader("Hidden/BlitCopy", kBlitCopyES3, false, 2);
}
ShaderDescription MakeBlitCopyDepth()
{
    return BlitShader("Hidden/BlitCopyDepth", kBlitCopyDepthES3, true, 2);
}
ShaderDescription MakeBlitArraySlice()
{
    ShaderDescription shader = BlitShader("Hidden/VR/BlitTexArraySlice", kBlitArraySliceES3, false, 5);
    SerializedProperty slice;
    slice.m_Name = "_ArraySliceIndex";
    slice.m_Type = kSerializedPropertyFloat;
    shader.properties.push_back(slice);
    return shader;
}
ShaderDescription MakeConvertTexture()
{
    return BlitShader("Hidden/ConvertTexture", kBlitCopyES3, false, 2);
}
ShaderDescription MakeBlitCopyWithDepth()
{
    ShaderDescription shader = BlitShader("Hidden/BlitCopyWithDepth", kBlitCopyWithDepthES3, true, 2);
    shader.properties.push_back(BlitTextureProperty("_DepthTex", 2));
    return shader;
}

const BuiltinResourceShader kBuiltinBlitShaders[] = {
    {"Internal-BlitCopy.shader", 10770, &MakeBlitCopy},
    {"Internal-BlitCopyDepth.shader", 10771, &MakeBlitCopyDepth},
    {"Internal-BlitTexArraySlice.shader", 10772, &MakeBlitArraySlice},
    {"Internal-ConvertTexture.shader", 10773, &MakeConvertTexture},
    {"Internal-BlitCopyWithDepth.shader", 10774, &MakeBlitCopyWithDepth},
};
} // namespace

const BuiltinResourceShader* GetBuiltinBlitShaders(size_t& count)
{
    count = std::size(kBuiltinBlitShaders);
    return kBuiltinBlitShaders;
}

namespace
{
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

const char kGUITextureES3[] = VIREL_GUI_PROGRAM_ES3("", "1.0");
const char kGUITextureES2[] = VIREL_GUI_PROGRAM_ES2("", "1.0");
const char kGUIRoundedRectES3[] = VIREL_GUI_PROGRAM_ES3(VIREL_GUI_ROUNDED_COVERAGE, "Coverage(pixel)");
const char kGUIRoundedRectES2[] = VIREL_GUI_PROGRAM_ES2(VIREL_GUI_ROUNDED_COVERAGE, "Coverage(pixel)");

#undef VIREL_GUI_PROGRAM_ES2
#undef VIREL_GUI_PROGRAM_ES3
#undef VIREL_GUI_ROUNDED_COVERAGE
#undef VIREL_GUI_VERTEX

SerializedProperty FloatProperty(const char* name, int32_t type)
{
    SerializedProperty property;
    property.m_Name = name;
    property.m_Type = type;
    return property;
}

ShaderDescription GUIShader(const char* name, const char* programES3, const char* programES2, bool rounded)
{
    ShaderDescription shader;
    shader.name = name;
    shader.properties.push_back(BlitTextureProperty("_MainTex", 2));
    if (rounded)
    {
        shader.properties.push_back(FloatProperty("_Rect", kSerializedPropertyVector));
        shader.properties.push_back(FloatProperty("_BorderWidths", kSerializedPropertyVector));
        shader.properties.push_back(FloatProperty("_CornerRadius", kSerializedPropertyFloat));
    }
    ShaderPassDescription pass;
    pass.state = BlitPassState(false);
    SerializedShaderRTBlendState& blend = pass.state.rtBlend[0];
    blend.srcBlend = blend.srcBlendAlpha = SerializedShaderFloatValue(5.0f);
    blend.destBlend = blend.destBlendAlpha = SerializedShaderFloatValue(10.0f);
    AddLinkedProgramVariant(pass, kGpuProgramGLES3, "", programES3);
    AddLinkedProgramVariant(pass, kGpuProgramGLES, "", programES2);
    ShaderSubShaderDescription sub;
    sub.passes.push_back(pass);
    shader.subShaders.push_back(sub);
    return shader;
}

ShaderDescription MakeGUITexture()
{
    return GUIShader("Hidden/Internal-GUITexture", kGUITextureES3, kGUITextureES2, false);
}
ShaderDescription MakeGUIRoundedRect()
{
    return GUIShader("Hidden/Internal-GUIRoundedRect", kGUIRoundedRectES3, kGUIRoundedRectES2, true);
}

const BuiltinResourceShader kBuiltinGUIShaders[] = {
    {"Internal-GUITexture.shader", 10776, &MakeGUITexture},
    {"Internal-GUIRoundedRect.shader", 10777, &MakeGUIRoundedRect},
};
} // namespace

const BuiltinResourceShader* GetBuiltinGUIShaders(size_t& count)
{
    count = std::size(kBuiltinGUIShaders);
    return kBuiltinGUIShaders;
}

namespace
{
// A sky program as one text for both language versions: the stages' inputs, outputs, samplers
// and colour output go through the macros the version's prelude defines.
const char kSkyPreludeES3[] = "#version 300 es\n"
                              "#define VS_IN in\n"
                              "#define VS_OUT out\n"
                              "#define FS_IN in\n"
                              "#define TEX2D texture\n"
                              "#define TEXCUBE texture\n"
                              "#ifdef FRAGMENT\n"
                              "out mediump vec4 fragColor;\n"
                              "#define FRAG_COLOR fragColor\n"
                              "#endif\n";
const char kSkyPreludeES2[] = "#version 100\n"
                              "#define VS_IN attribute\n"
                              "#define VS_OUT varying\n"
                              "#define FS_IN varying\n"
                              "#define TEX2D texture2D\n"
                              "#define TEXCUBE textureCube\n"
                              "#define FRAG_COLOR gl_FragColor\n";

// The cube's face: its texture at the face's coordinates.
const char kSkyFaceVertex[] = "#ifdef VERTEX\n"
                              "VS_IN highp vec4 _glesVertex;\n"
                              "VS_IN highp vec4 _glesMultiTexCoord0;\n"
                              "uniform highp mat4 virel_ObjectToWorld;\n"
                              "uniform highp mat4 virel_MatrixVP;\n"
                              "VS_OUT highp vec2 uv;\n"
                              "void main()\n"
                              "{\n"
                              "    gl_Position = virel_MatrixVP * (virel_ObjectToWorld * _glesVertex);\n"
                              "    uv = _glesMultiTexCoord0.xy;\n"
                              "}\n"
                              "#endif\n";
const char kSkyFaceFragment[] = "#ifdef FRAGMENT\n"
                                "precision mediump float;\n"
                                "uniform sampler2D _FaceTex;\n"
                                "uniform vec4 _Tint;\n"
                                "uniform float _Exposure;\n"
                                "FS_IN highp vec2 uv;\n"
                                "void main()\n"
                                "{\n"
                                "    FRAG_COLOR = vec4(TEX2D(_FaceTex, uv).rgb * _Tint.rgb * _Exposure, 1.0);\n"
                                "}\n"
                                "#endif\n";

// The sphere's vertex stage: its direction is its first texture coordinates' three components.
const char kSkySphereVertex[] = "#ifdef VERTEX\n"
                                "VS_IN highp vec4 _glesVertex;\n"
                                "VS_IN highp vec4 _glesMultiTexCoord0;\n"
                                "uniform highp mat4 virel_ObjectToWorld;\n"
                                "uniform highp mat4 virel_MatrixVP;\n"
                                "VS_OUT highp vec3 direction;\n"
                                "void main()\n"
                                "{\n"
                                "    gl_Position = virel_MatrixVP * (virel_ObjectToWorld * _glesVertex);\n"
                                "    direction = _glesMultiTexCoord0.xyz;\n"
                                "}\n"
                                "#endif\n";
const char kSkyCubemapFragment[] = "#ifdef FRAGMENT\n"
                                   "precision mediump float;\n"
                                   "uniform samplerCube _Tex;\n"
                                   "uniform vec4 _Tint;\n"
                                   "uniform float _Exposure;\n"
                                   "uniform highp float _Rotation;\n"
                                   "FS_IN highp vec3 direction;\n"
                                   "void main()\n"
                                   "{\n"
                                   "    highp float angle = radians(_Rotation);\n"
                                   "    highp float s = sin(angle);\n"
                                   "    highp float c = cos(angle);\n"
                                   "    highp vec3 d = vec3(c * direction.x - s * direction.z, direction.y,\n"
                                   "                        s * direction.x + c * direction.z);\n"
                                   "    FRAG_COLOR = vec4(TEXCUBE(_Tex, d).rgb * _Tint.rgb * _Exposure, 1.0);\n"
                                   "}\n"
                                   "#endif\n";
const char kSkyProceduralFragment[] =
    "#ifdef FRAGMENT\n"
    "precision mediump float;\n"
    "uniform vec4 _SkyTint;\n"
    "uniform vec4 _GroundColor;\n"
    "uniform float _Exposure;\n"
    "uniform float _AtmosphereThickness;\n"
    "uniform highp float _SunSize;\n"
    "uniform highp vec4 _WorldSpaceLightPos0;\n"
    "uniform vec4 _LightColor0;\n"
    "FS_IN highp vec3 direction;\n"
    "void main()\n"
    "{\n"
    "    highp vec3 d = normalize(direction);\n"
    "    vec3 horizon = mix(_SkyTint.rgb, vec3(1.0), clamp(0.5 * _AtmosphereThickness, 0.0, 1.0));\n"
    "    vec3 colour = d.y >= 0.0 ? mix(horizon, _SkyTint.rgb, sqrt(d.y))\n"
    "                             : mix(horizon, _GroundColor.rgb, sqrt(min(-d.y * 8.0, 1.0)));\n"
    "    highp float towards = length(_WorldSpaceLightPos0.xyz);\n"
    "    if (towards > 0.0)\n"
    "    {\n"
    "        highp float cosine = dot(d, _WorldSpaceLightPos0.xyz / towards);\n"
    "        highp float edge = cos(max(_SunSize, 0.0001));\n"
    "        float disc = d.y >= 0.0 ? smoothstep(edge, mix(edge, 1.0, 0.2), cosine) : 0.0;\n"
    "        float glow = pow(max(cosine, 0.0), 48.0) * 0.35;\n"
    "        colour += _LightColor0.rgb * (disc + glow);\n"
    "    }\n"
    "    FRAG_COLOR = vec4(colour * _Exposure, 1.0);\n"
    "}\n"
    "#endif\n";

SerializedShaderState SkyPassState()
{
    SerializedShaderState state;
    state.zTest = SerializedShaderFloatValue(4.0f);
    state.zWrite = SerializedShaderFloatValue(0.0f);
    state.culling = SerializedShaderFloatValue(0.0f);
    state.zClip = SerializedShaderFloatValue(1.0f);
    return state;
}

// A pass of the program made of the two stages, in both language versions; the face programs
// sample the face's texture under its own name.
ShaderPassDescription SkyPass(const char* name, const char* vertex, const char* fragment, const char* faceTexture)
{
    ShaderPassDescription pass;
    pass.name = name;
    pass.state = SkyPassState();
    std::string body = std::string(vertex) + fragment;
    if (faceTexture != nullptr)
        for (size_t at = body.find("_FaceTex"); at != std::string::npos; at = body.find("_FaceTex", at))
            body.replace(at, 8, faceTexture);
    AddLinkedProgramVariant(pass, kGpuProgramGLES3, "", (kSkyPreludeES3 + body).c_str());
    AddLinkedProgramVariant(pass, kGpuProgramGLES, "", (kSkyPreludeES2 + body).c_str());
    return pass;
}

SerializedProperty SkyProperty(const char* name, int type, float x, float y = 0.0f, float z = 0.0f, float w = 0.0f)
{
    SerializedProperty property;
    property.m_Name = name;
    property.m_Type = type;
    property.m_DefValue[0] = x;
    property.m_DefValue[1] = y;
    property.m_DefValue[2] = z;
    property.m_DefValue[3] = w;
    return property;
}

SerializedProperty SkyTexture(const char* name, int dimension)
{
    SerializedProperty property = BlitTextureProperty(name, dimension);
    property.m_DefTexture.m_DefaultName = "grey";
    return property;
}

ShaderDescription SkyShader(const char* name)
{
    ShaderDescription shader;
    shader.name = name;
    ShaderSubShaderDescription sub;
    ShaderTagDescription queue;
    queue.name = "Queue";
    queue.value = "Background";
    ShaderTagDescription type;
    type.name = "RenderType";
    type.value = "Background";
    ShaderTagDescription preview;
    preview.name = "PreviewType";
    preview.value = "Skybox";
    for (const ShaderTagDescription& tag : {queue, type, preview})
        sub.tags.push_back(tag);
    shader.subShaders.push_back(sub);
    shader.properties.push_back(SkyProperty("_Exposure", kSerializedPropertyRange, 1.0f, 0.0f, 8.0f));
    return shader;
}

ShaderDescription MakeSixSidedSky()
{
    ShaderDescription shader = SkyShader("Skybox/6 Sided");
    shader.properties.push_back(SkyProperty("_Tint", kSerializedPropertyColor, 1.0f, 1.0f, 1.0f, 1.0f));
    static const char* const kFaces[6] = {"_FrontTex", "_BackTex", "_LeftTex", "_RightTex", "_UpTex", "_DownTex"};
    for (const char* face : kFaces)
    {
        shader.properties.push_back(SkyTexture(face, 2));
        shader.subShaders[0].passes.push_back(SkyPass("FACE", kSkyFaceVertex, kSkyFaceFragment, face));
    }
    return shader;
}

ShaderDescription MakeCubemapSky()
{
    ShaderDescription shader = SkyShader("Skybox/Cubemap");
    shader.properties.push_back(SkyProperty("_Tint", kSerializedPropertyColor, 1.0f, 1.0f, 1.0f, 1.0f));
    shader.properties.push_back(SkyProperty("_Rotation", kSerializedPropertyRange, 0.0f, 0.0f, 360.0f));
    shader.properties.push_back(SkyTexture("_Tex", 4));
    shader.subShaders[0].passes.push_back(SkyPass("SKY", kSkySphereVertex, kSkyCubemapFragment, nullptr));
    return shader;
}

ShaderDescription MakeProceduralSky()
{
    ShaderDescription shader = SkyShader("Skybox/Procedural");
    shader.properties.push_back(SkyProperty("_SkyTint", kSerializedPropertyColor, 0.25f, 0.45f, 0.8f, 1.0f));
    shader.properties.push_back(SkyProperty("_GroundColor", kSerializedPropertyColor, 0.37f, 0.35f, 0.34f, 1.0f));
    shader.properties.push_back(SkyProperty("_AtmosphereThickness", kSerializedPropertyRange, 1.0f, 0.0f, 5.0f));
    shader.properties.push_back(SkyProperty("_SunSize", kSerializedPropertyRange, 0.04f, 0.0f, 1.0f));
    shader.subShaders[0].passes.push_back(SkyPass("SKY", kSkySphereVertex, kSkyProceduralFragment, nullptr));
    return shader;
}

// After the game's shaders in the managers' assets.
const BuiltinSkyboxShader kBuiltinSkyboxShaders[] = {
    {"Skybox/6 Sided", 1101, &MakeSixSidedSky},
    {"Skybox/Cubemap", 1102, &MakeCubemapSky},
    {"Skybox/Procedural", 1103, &MakeProceduralSky},
};
} // namespace

const BuiltinSkyboxShader* GetBuiltinSkyboxShaders(size_t& count)
{
    count = std::size(kBuiltinSkyboxShaders);
    return kBuiltinSkyboxShaders;
}

namespace
{
// The screen-space shadow collection: the quad's corner rays (second texture coordinates) to
// the far plane, scaled by the camera depth texture's linear depth, give each pixel's position;
// the cascade is the one whose split distances (or, with split spheres, whose sphere) hold it,
// and the cascade's world-to-shadow matrix gives its place in the map. The variants with an
// inverse projection rebuild the position from the depth through the camera's inverse
// projection instead, as a custom projection's depth is not linear the usual way.
const char kScreenSpaceShadowsProgram[] = R"(#ifdef VERTEX
in highp vec4 _glesVertex;
in highp vec4 _glesMultiTexCoord0;
in highp vec4 _glesMultiTexCoord1;
uniform highp mat4 virel_ObjectToWorld;
uniform highp mat4 virel_MatrixVP;
out highp vec2 uv;
out highp vec3 ray;
void main()
{
    gl_Position = virel_MatrixVP * (virel_ObjectToWorld * _glesVertex);
    uv = _glesMultiTexCoord0.xy;
    ray = _glesMultiTexCoord1.xyz;
}
#endif
#ifdef FRAGMENT
precision highp float;
uniform highp sampler2D _CameraDepthTexture;
uniform highp sampler2DShadow _ShadowMapTexture;
uniform highp vec4 _ZBufferParams;
uniform highp mat4 virel_CameraToWorld;
uniform highp mat4 virel_CameraInvProjection;
uniform highp mat4 virel_WorldToShadow[4];
uniform highp vec4 _LightSplitsNear;
uniform highp vec4 _LightSplitsFar;
uniform highp vec4 virel_ShadowSplitSpheres[4];
uniform highp vec4 virel_ShadowSplitSqRadii;
uniform highp vec4 _LightShadowData;
in highp vec2 uv;
in highp vec3 ray;
out vec4 fragColor;
vec4 CascadeWeights(vec3 world, float depth)
{
#if defined(SHADOWS_SPLIT_SPHERES)
    vec3 d0 = world - virel_ShadowSplitSpheres[0].xyz;
    vec3 d1 = world - virel_ShadowSplitSpheres[1].xyz;
    vec3 d2 = world - virel_ShadowSplitSpheres[2].xyz;
    vec3 d3 = world - virel_ShadowSplitSpheres[3].xyz;
    vec4 distances = vec4(dot(d0, d0), dot(d1, d1), dot(d2, d2), dot(d3, d3));
    vec4 weights = vec4(lessThan(distances, virel_ShadowSplitSqRadii));
    weights.yzw = clamp(weights.yzw - weights.xyz, 0.0, 1.0);
    return weights;
#else
    return vec4(greaterThanEqual(vec4(depth), _LightSplitsNear)) * vec4(lessThan(vec4(depth), _LightSplitsFar));
#endif
}
float SampleShadow(vec3 coord)
{
#if defined(SOFT_FILTER)
    vec2 texel = 1.0 / vec2(textureSize(_ShadowMapTexture, 0));
    float sum = 0.0;
    for (int y = -1; y <= 1; ++y)
        for (int x = -1; x <= 1; ++x)
            sum += texture(_ShadowMapTexture, vec3(coord.xy + vec2(float(x), float(y)) * texel, coord.z));
    return sum / 9.0;
#else
    return texture(_ShadowMapTexture, coord);
#endif
}
void main()
{
    float rawDepth = texture(_CameraDepthTexture, uv).r;
#if defined(INVERSE_PROJECTION)
    vec4 clip = vec4(uv * 2.0 - 1.0, rawDepth * 2.0 - 1.0, 1.0);
    vec4 view = virel_CameraInvProjection * clip;
    vec3 position = view.xyz / view.w;
    position.z = -position.z;
#else
    vec3 position = ray * (1.0 / (_ZBufferParams.x * rawDepth + _ZBufferParams.y));
#endif
    vec3 world = (virel_CameraToWorld * vec4(position, 1.0)).xyz;
    vec4 weights = CascadeWeights(world, position.z);
    float lit = 1.0;
    if (dot(weights, vec4(1.0)) > 0.0)
    {
        vec3 coord = weights.x * (virel_WorldToShadow[0] * vec4(world, 1.0)).xyz +
                     weights.y * (virel_WorldToShadow[1] * vec4(world, 1.0)).xyz +
                     weights.z * (virel_WorldToShadow[2] * vec4(world, 1.0)).xyz +
                     weights.w * (virel_WorldToShadow[3] * vec4(world, 1.0)).xyz;
        lit = mix(_LightShadowData.x, 1.0, SampleShadow(coord));
    }
    // Shadows fade out over the last part of the shadow distance.
    float fade = clamp(position.z * _LightShadowData.z + _LightShadowData.w, 0.0, 1.0);
    fragColor = vec4(max(lit, fade));
}
#endif
)";

// The collection's render state: every depth test passes, nothing is culled or written to depth.
SerializedShaderState ScreenSpaceShadowsState()
{
    SerializedShaderState state;
    state.zTest = SerializedShaderFloatValue(8.0f);
    state.zWrite = SerializedShaderFloatValue(0.0f);
    state.culling = SerializedShaderFloatValue(0.0f);
    state.zClip = SerializedShaderFloatValue(1.0f);
    state.rtBlend[0].colMask = SerializedShaderFloatValue(15.0f);
    return state;
}

// One sub-shader of the collection: its filter tag (none for the plain one) and the defines its
// programs are built with, in a variant per cascade selection.
ShaderSubShaderDescription ScreenSpaceShadowsSubShader(const char* filter, const char* defines)
{
    ShaderPassDescription pass;
    pass.name = "COLLECT";
    pass.state = ScreenSpaceShadowsState();
    for (const char* keywords : {"", "SHADOWS_SPLIT_SPHERES"})
    {
        core::string code("#version 300 es\n");
        code += defines;
        if (keywords[0] != '\0')
            code += "#define SHADOWS_SPLIT_SPHERES\n";
        code += kScreenSpaceShadowsProgram;
        AddLinkedProgramVariant(pass, kGpuProgramGLES3, keywords, code.c_str());
    }
    ShaderSubShaderDescription sub;
    if (filter != nullptr)
    {
        ShaderTagDescription tag;
        tag.name = "ShadowmapFilter";
        tag.value = filter;
        sub.tags.push_back(tag);
    }
    sub.passes.push_back(pass);
    return sub;
}
} // namespace

ShaderDescription MakeScreenSpaceShadowsShaderDescription()
{
    ShaderDescription shader;
    shader.name = "Hidden/Internal-ScreenSpaceShadows";
    shader.subShaders.push_back(ScreenSpaceShadowsSubShader(nullptr, ""));
    shader.subShaders.push_back(ScreenSpaceShadowsSubShader("PCF_SOFT", "#define SOFT_FILTER\n"));
    shader.subShaders.push_back(ScreenSpaceShadowsSubShader("PCF_SOFT_FORCE_INV_PROJECTION_IN_PS",
                                                            "#define SOFT_FILTER\n#define INVERSE_PROJECTION\n"));
    shader.subShaders.push_back(
        ScreenSpaceShadowsSubShader("HardShadow_FORCE_INV_PROJECTION_IN_PS", "#define INVERSE_PROJECTION\n"));
    return shader;
}

ShaderPassDescription MakeShadowCasterPass()
{
    ShaderPassDescription pass;
    pass.name = "SHADOWCASTER";
    pass.state = ShadowCasterState();
    ShaderTagDescription lightMode;
    lightMode.name = "LightMode";
    lightMode.value = "ShadowCaster";
    pass.tags.push_back(lightMode);
    for (const char* keywords : {"", "SHADOWS_DEPTH", "SHADOWS_CUBE"})
    {
        std::string code = "#version 300 es\n";
        if (keywords[0] != '\0')
            code += std::string("#define ") + keywords + "\n";
        code += kShadowCasterProgramES3;
        AddLinkedProgramVariant(pass, kGpuProgramGLES3, keywords, code.c_str());
    }
    return pass;
}

namespace
{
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
const char kHaloES3[] = VIREL_GLOW_PROGRAM_ES3("", VIREL_HALO_BODY("fragColor"));
const char kHaloES2[] = VIREL_GLOW_PROGRAM_ES2("", VIREL_HALO_BODY("gl_FragColor"));

// A flare element is its cell of "_FlareTexture" in its colour.
const char kLensFlareES3[] = VIREL_GLOW_PROGRAM_ES3("uniform sampler2D _FlareTexture;\n",
                                                    "    fragColor = vec4(texture(_FlareTexture, uv).rgb * colour.rgb, "
                                                    "1.0);\n");
const char kLensFlareES2[] = VIREL_GLOW_PROGRAM_ES2("uniform lowp sampler2D _FlareTexture;\n",
                                                    "    gl_FragColor = vec4(texture2D(_FlareTexture, uv).rgb * "
                                                    "colour.rgb, 1.0);\n");

#undef VIREL_HALO_BODY
#undef VIREL_GLOW_PROGRAM_ES2
#undef VIREL_GLOW_PROGRAM_ES3
#undef VIREL_GLOW_VERTEX_BODY

// Added over what is drawn, both faces, never written to depth; halos sit in the scene (depth
// tested), flares over it (every depth passes: the rays decided whether they are seen).
ShaderDescription GlowShader(const char* name, const char* programES3, const char* programES2, bool depthTested)
{
    ShaderDescription shader;
    shader.name = name;
    ShaderPassDescription pass;
    pass.state.zTest = SerializedShaderFloatValue(depthTested ? 4.0f : 8.0f);
    pass.state.zWrite = SerializedShaderFloatValue(0.0f);
    pass.state.culling = SerializedShaderFloatValue(0.0f);
    pass.state.zClip = SerializedShaderFloatValue(1.0f);
    SerializedShaderRTBlendState& blend = pass.state.rtBlend[0];
    blend.srcBlend = blend.srcBlendAlpha = SerializedShaderFloatValue(1.0f);
    blend.destBlend = blend.destBlendAlpha = SerializedShaderFloatValue(1.0f);
    blend.colMask = SerializedShaderFloatValue(15.0f);
    AddLinkedProgramVariant(pass, kGpuProgramGLES3, "", programES3);
    AddLinkedProgramVariant(pass, kGpuProgramGLES, "", programES2);
    ShaderSubShaderDescription sub;
    sub.passes.push_back(pass);
    shader.subShaders.push_back(sub);
    return shader;
}
} // namespace

ShaderDescription MakeHaloShaderDescription()
{
    ShaderDescription shader = GlowShader(kHaloShaderName, kHaloES3, kHaloES2, true);
    return shader;
}

ShaderDescription MakeLensFlareShaderDescription()
{
    ShaderDescription shader = GlowShader(kLensFlareShaderName, kLensFlareES3, kLensFlareES2, false);
    shader.properties.push_back(BlitTextureProperty("_FlareTexture", 2));
    return shader;
}
