#include "Tools/DataBuilder/BuiltinShaders.h"

#include "Runtime/GfxDevice/GpuProgram.h"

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
