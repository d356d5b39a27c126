#include "Tools/DataBuilder/BuiltinShaders.h"

#include "Runtime/GfxDevice/GpuProgram.h"

#include <iterator>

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

const BuiltinBlitShader kBuiltinBlitShaders[] = {
    {"Internal-BlitCopy.shader", 10770, &MakeBlitCopy},
    {"Internal-BlitCopyDepth.shader", 10771, &MakeBlitCopyDepth},
    {"Internal-BlitTexArraySlice.shader", 10772, &MakeBlitArraySlice},
    {"Internal-ConvertTexture.shader", 10773, &MakeConvertTexture},
    {"Internal-BlitCopyWithDepth.shader", 10774, &MakeBlitCopyWithDepth},
};
} // namespace

const BuiltinBlitShader* GetBuiltinBlitShaders(size_t& count)
{
    count = std::size(kBuiltinBlitShaders);
    return kBuiltinBlitShaders;
}
