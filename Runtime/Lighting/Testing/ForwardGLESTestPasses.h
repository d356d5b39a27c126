#pragma once
// Test support for the render loops on the devices: GLSL ES 3 programs drawing vertex colours,
// and passes of a light mode over them (depth-tested and written, or blended without writing
// depth; culling off unless asked), gathered into one-sub-shader shader forms. A pass of the
// vertex-colour program has its Metal variants too, so that it draws on the Metal device.

#include "Runtime/GfxDevice/GpuProgram.h"
#include "Runtime/GfxDevice/Testing/ColorProgramsGLES.h"
#include "Runtime/Shaders/RuntimeShader.h"
#include "Runtime/Shaders/Shader.h"
#include "Runtime/Shaders/SerializedShader.h"
#include "Runtime/Shaders/ShaderTags.h"
#include "Runtime/Shaders/Testing/MetalSubProgramTestSupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>

namespace forward_gles_test
{
// The vertex colour drawn.
inline constexpr const char* kVertexColorProgram = kColorProgramES3;

inline constexpr float kLessEqual = 4.0f;
inline constexpr float kBlendOne = 1.0f;
inline constexpr float kBlendSrcAlpha = 5.0f;
inline constexpr float kBlendOneMinusSrcAlpha = 10.0f;

enum PassBlend
{
    kBlendNone,
    kBlendAlpha,
    kBlendAdd,
    // The target times the colour (an HDR target keeps what goes above 1).
    kBlendMultiply,
};

inline constexpr float kBlendZero = 0.0f;
inline constexpr float kBlendDstColor = 2.0f;
// Culling modes of a pass.
inline constexpr float kCullOff = 0.0f;
inline constexpr float kCullBack = 2.0f;

// A pass of the light mode drawing the program: depth-tested and written, or blended (by alpha,
// added or multiplied) without writing depth.
inline SerializedPass ProgramPass(const char* name, const char* lightMode, PassBlend blend, const char* program,
                                  float cull = kCullOff)
{
    SerializedPass pass;
    pass.m_Type = kSerializedPassNormal;
    pass.m_Name = name;
    SerializedShaderState& state = pass.m_State;
    state.m_Name = name;
    state.zTest = SerializedShaderFloatValue(kLessEqual);
    state.zWrite = SerializedShaderFloatValue(blend == kBlendNone ? 1.0f : 0.0f);
    state.culling = SerializedShaderFloatValue(cull);
    state.zClip = SerializedShaderFloatValue(1.0f);
    state.stencilReadMask = SerializedShaderFloatValue(255.0f);
    state.stencilWriteMask = SerializedShaderFloatValue(255.0f);
    for (SerializedStencilOp* op : {&state.stencilOp, &state.stencilOpFront, &state.stencilOpBack})
        op->comp = SerializedShaderFloatValue(8.0f);
    if (blend == kBlendAlpha)
    {
        state.rtBlend[0].srcBlend = SerializedShaderFloatValue(kBlendSrcAlpha);
        state.rtBlend[0].destBlend = SerializedShaderFloatValue(kBlendOneMinusSrcAlpha);
    }
    else if (blend == kBlendAdd)
    {
        state.rtBlend[0].srcBlend = SerializedShaderFloatValue(kBlendOne);
        state.rtBlend[0].destBlend = SerializedShaderFloatValue(kBlendOne);
    }
    else if (blend == kBlendMultiply)
    {
        state.rtBlend[0].srcBlend = SerializedShaderFloatValue(kBlendDstColor);
        state.rtBlend[0].destBlend = SerializedShaderFloatValue(kBlendZero);
    }
    state.m_Tags.tags[kShaderTagLightMode] = GetShaderTagID(lightMode, std::strlen(lightMode));
    pass.m_ProgramMask = (1u << kShaderProgramVertex) | (1u << kShaderProgramFragment);
    for (int slot : {int(kShaderProgramVertex), int(kShaderProgramFragment)})
    {
        SerializedSubProgram variant;
        variant.m_GpuProgramType = kGpuProgramGLES3;
        variant.m_BlobIndex = 0xFFFFFFFFu;
        variant.m_Code.assign(program, program + std::strlen(program));
        pass.m_Programs[slot].m_SubPrograms.push_back(variant);
    }
    if (std::strcmp(program, kVertexColorProgram) == 0)
        metal_test::AddColorVariants(pass);
    return pass;
}

inline SerializedShader ShaderOf(const char* name, std::initializer_list<SerializedPass> passes)
{
    SerializedSubShader subShader;
    for (const SerializedPass& pass : passes)
        subShader.m_Passes.push_back(pass);
    SerializedShader shader;
    shader.m_Name = name;
    shader.m_SubShaders.push_back(subShader);
    return shader;
}

inline SerializedShader VertexColorShader(const char* name, const char* lightMode, bool blended)
{
    return ShaderOf(name, {ProgramPass(name, lightMode, blended ? kBlendAlpha : kBlendNone, kVertexColorProgram)});
}

// A shader of the stored form made and built, its render queue set; null (a test failure) when
// it does not build. The caller destroys it.
inline Shader* BuildShader(const SerializedShader& form, int queue)
{
    Shader* shader = Object::Produce<Shader>(0);
    shader->SetName(form.m_Name.c_str());
    shader->GetStoredFields().m_ParsedForm = form;
    shader->AwakeFromLoadThreaded();
    shader->AwakeFromLoad(kDidLoadFromDisk);
    EXPECT_NE(nullptr, shader->GetRuntimeShader()) << form.m_Name.c_str();
    if (shader->GetRuntimeShader() != nullptr)
        shader->GetRuntimeShader()->m_RenderQueue = queue;
    return shader;
}
} // namespace forward_gles_test
