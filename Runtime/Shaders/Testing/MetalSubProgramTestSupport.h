#pragma once
// Test support for stored shaders drawn on the Metal device: the records of a Metal program
// variant as a shader asset holds them (its program blob as the code, the vertex channels it
// reads at their input slots, its constants in the "VirelConstants" block at buffer index 0, its
// textures at their indices), the vertex-colour program's pair, which the passes of OpenGL ES
// tests drawing vertex colours add beside their GLSL variants, and the pieces of a Metal form
// that shares its body with a GLSL ES program: the constants' block with each member named as
// the GLSL ES code names it, the textures as combined samplers, the stage's body.

#include "Runtime/GfxDevice/GpuProgram.h"
#include "Runtime/GfxDevice/ShaderKeyword.h"
#include "Runtime/GfxDevice/Testing/ColorProgramsMetal.h"
#include "Runtime/Shaders/SerializedShader.h"

#include <algorithm>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

namespace metal_test
{
// A member of the constant block: a float (dim 1), a float vector of dim components or a 4 x 4
// matrix, or an array of them.
struct Constant
{
    const char* name;
    int offset;
    int dim; // 16 for a matrix
    int arraySize = 0;
};

// A texture and its sampler at the index, of the dimension.
struct Texture
{
    const char* name;
    int index;
    int dim;
};

// The stage's variant of type kGpuProgramMetalVS or kGpuProgramMetalFS; channels is the mask
// of vertex channels a vertex program reads.
inline SerializedSubProgram SubProgram(int type, const char* entryPoint, const char* source, uint32_t channels,
                                       const std::vector<Constant>& constants, int blockSize,
                                       const std::vector<Texture>& textures = {})
{
    SerializedSubProgram variant;
    variant.m_GpuProgramType = type;
    variant.m_BlobIndex = 0xFFFFFFFFu;
    const std::string blob = MetalTestProgramBlob(entryPoint, source);
    variant.m_Code.assign(reinterpret_cast<const uint8_t*>(blob.data()),
                          reinterpret_cast<const uint8_t*>(blob.data()) + blob.size());
    variant.m_Channels.m_SourceMap = int32_t(channels);
    for (int channel = 0; channel < 32; ++channel)
    {
        if ((channels & (1u << channel)) == 0)
            continue;
        ShaderBindChannel bind;
        bind.source = channel;
        // Input slots count from 12.
        bind.target = 12 + channel;
        variant.m_Channels.m_Channels.push_back(bind);
    }
    if (!constants.empty())
    {
        ConstantBuffer block;
        block.m_Name = "VirelConstants";
        block.m_Size = blockSize;
        for (const Constant& constant : constants)
        {
            if (constant.dim == 16)
            {
                MatrixParameter matrix;
                matrix.m_Name = constant.name;
                matrix.m_Index = constant.offset;
                matrix.m_RowCount = 4;
                matrix.m_ArraySize = constant.arraySize;
                block.m_MatrixParams.push_back(matrix);
                continue;
            }
            VectorParameter vector;
            vector.m_Name = constant.name;
            vector.m_Index = constant.offset;
            vector.m_Dim = constant.dim;
            vector.m_ArraySize = constant.arraySize;
            block.m_VectorParams.push_back(vector);
        }
        variant.m_ConstantBuffers.push_back(block);
        BufferBinding binding;
        binding.m_Name = "VirelConstants";
        binding.m_Index = 0;
        variant.m_ConstantBufferBindings.push_back(binding);
    }
    for (const Texture& texture : textures)
    {
        TextureParameter parameter;
        parameter.m_Name = texture.name;
        parameter.m_Index = texture.index;
        parameter.m_SamplerIndex = texture.index;
        parameter.m_Dim = texture.dim;
        variant.m_TextureParams.push_back(parameter);
    }
    return variant;
}

// The block of the stage's constants at buffer index 0 (binding 0 for the vertex stage, 100 for
// the fragment stage), each member then named by its own name as the GLSL ES code names it.
inline std::string ConstantBlock(bool vertexStage, const std::vector<Constant>& constants)
{
    std::string code = std::string("layout(std430, set = 0, binding = ") + (vertexStage ? "0" : "100") +
                       ") readonly buffer VirelConstants\n{\n";
    for (const Constant& constant : constants)
    {
        code += "    layout(offset = " + std::to_string(constant.offset) + ") " +
                (constant.dim == 16  ? "mat4 "
                 : constant.dim == 1 ? "float "
                                     : "vec" + std::to_string(constant.dim) + " ") +
                constant.name;
        if (constant.arraySize > 0)
            code += "[" + std::to_string(constant.arraySize) + "]";
        code += ";\n";
    }
    code += "} constants;\n";
    for (const Constant& constant : constants)
        code += std::string("#define ") + constant.name + " constants." + constant.name + "\n";
    return code;
}

// A fragment texture at its index, of the GLSL kind ("texture2D", "textureCube") and sampler
// ("sampler", "samplerShadow"), then named by its own name as the combined sampler.
inline std::string FragmentTexture(const char* name, int index, const char* kind, const char* sampler,
                                   const char* combined)
{
    return "layout(set = 0, binding = " + std::to_string(132 + index) + ") uniform " + kind + " " + name +
           "_texture;\nlayout(set = 0, binding = " + std::to_string(164 + index) + ") uniform " + sampler + " " + name +
           "_sampler;\n#define " + name + " " + combined + "(" + name + "_texture, " + name + "_sampler)\n";
}

// The code of the GLSL ES program's stage ("VERTEX" or "FRAGMENT") from the line that starts
// with from up to the stage's closing #endif: the body a Metal form shares with it.
inline std::string StageBody(const std::string& program, const char* stage, const char* from)
{
    const std::string open = std::string("#ifdef ") + stage + "\n";
    size_t at = program.find(open);
    if (at == std::string::npos)
        return std::string();
    at += open.size();
    size_t start = std::string::npos;
    int depth = 1;
    for (size_t line = at; line < program.size();)
    {
        const size_t next = std::min(program.find('\n', line), program.size() - 1) + 1;
        const std::string text = program.substr(line, next - line);
        if (start == std::string::npos && text.compare(0, std::strlen(from), from) == 0)
            start = line;
        if (text.compare(0, 3, "#if") == 0)
            ++depth;
        else if (text.compare(0, 6, "#endif") == 0 && --depth == 0)
            return start == std::string::npos ? std::string() : program.substr(start, line - start);
        line = next;
    }
    return std::string();
}

// Adds the vertex and fragment variants to the pass's programs.
inline void AddVariants(SerializedPass& pass, SerializedSubProgram vertex, SerializedSubProgram fragment,
                        const std::vector<const char*>& keywords = {})
{
    for (const char* keyword : keywords)
    {
        vertex.m_KeywordSet.Enable(GetShaderKeywordIndex(keyword));
        fragment.m_KeywordSet.Enable(GetShaderKeywordIndex(keyword));
    }
    pass.m_ProgramMask |= (1u << kShaderProgramVertex) | (1u << kShaderProgramFragment);
    pass.m_Programs[kShaderProgramVertex].m_SubPrograms.push_back(vertex);
    pass.m_Programs[kShaderProgramFragment].m_SubPrograms.push_back(fragment);
}

// The Metal form of a GLSL ES test program whose stages share their bodies with it: the vertex
// constants' block (the object's matrices first), the vertex inputs (the channels' locations)
// and the varyings declared at locations 0, 1, ...; the fragment's own declarations (its
// constants' block, its textures) before its body; defines put before both stages' code, and the
// keywords of the variant.
struct BodyForm
{
    std::vector<Constant> vertexConstants;
    int vertexBlockSize;
    std::string vertexInputs;
    uint32_t channels;
    std::vector<std::string> varyings;
    std::string fragmentDeclarations;
    std::vector<Constant> fragmentConstants;
    int fragmentBlockSize;
    std::vector<Texture> textures;
    std::string defines;
    std::vector<const char*> keywords;
};
inline void AddBodyVariants(SerializedPass& pass, const std::string& code, const BodyForm& form)
{
    std::string vertexVaryings;
    std::string fragmentVaryings;
    for (size_t i = 0; i < form.varyings.size(); ++i)
    {
        const std::string location = "layout(location = " + std::to_string(i) + ") ";
        vertexVaryings += location + "out " + form.varyings[i] + ";\n";
        fragmentVaryings += location + "in " + form.varyings[i] + ";\n";
    }
    const std::string vertex = form.defines + ConstantBlock(true, form.vertexConstants) +
                               "#pragma virel_function vertex vertexMain\n" + form.vertexInputs + vertexVaryings +
                               StageBody(code, "VERTEX", "void main()");
    const std::string fragment =
        form.defines + form.fragmentDeclarations + "#pragma virel_function fragment fragmentMain\n" + fragmentVaryings +
        "layout(location = 0) out vec4 fragColor;\n" + StageBody(code, "FRAGMENT", "void main()");
    AddVariants(pass,
                SubProgram(kGpuProgramMetalVS, "vertexMain", vertex.c_str(), form.channels, form.vertexConstants,
                           form.vertexBlockSize),
                SubProgram(kGpuProgramMetalFS, "fragmentMain", fragment.c_str(), 0, form.fragmentConstants,
                           form.fragmentBlockSize, form.textures),
                form.keywords);
}

// The object's matrices, the start of a vertex block.
inline std::vector<Constant> ObjectMatrices(std::initializer_list<Constant> after = {})
{
    std::vector<Constant> constants = {{"virel_ObjectToWorld", 0, 16}, {"virel_MatrixVP", 64, 16}};
    constants.insert(constants.end(), after.begin(), after.end());
    return constants;
}

// The form of a program that hands one varying from its vertex to its fragment stage and has
// only the object's matrices in its vertex block.
struct OneVaryingForm
{
    const char* vertexInputs;
    uint32_t channels;
    const char* varying;
    std::string fragmentDeclarations;
    std::vector<Constant> fragmentConstants;
    int fragmentBlockSize;
    std::vector<Texture> textures;
};
inline void AddOneVaryingVariants(SerializedPass& pass, const char* code, const OneVaryingForm& form)
{
    AddBodyVariants(pass, code,
                    {ObjectMatrices(),
                     128,
                     form.vertexInputs,
                     form.channels,
                     {form.varying},
                     form.fragmentDeclarations,
                     form.fragmentConstants,
                     form.fragmentBlockSize,
                     form.textures,
                     "",
                     {}});
}

// The vertex-colour program (kColorVertexMetal, kColorFragmentMetal): position and colour read.
inline void AddColorVariants(SerializedPass& pass)
{
    AddVariants(pass,
                SubProgram(kGpuProgramMetalVS, "vertexMain", kColorVertexMetal, 0x5u,
                           {{"virel_ObjectToWorld", 0, 16}, {"virel_MatrixVP", 64, 16}}, 128),
                SubProgram(kGpuProgramMetalFS, "fragmentMain", kColorFragmentMetal, 0, {}, 0));
}
} // namespace metal_test
