#pragma once
// The colour programs of the devices' tests in the Metal kit's source form (Vulkan-flavoured
// GLSL, one function a stage): the object's matrix and the view-projection applied to the
// position, the vertex colour out; the program blob a Metal program is made from, and the layout
// of the vertex program's constants as a shader asset gives it. Header only, as the GLSL ES
// colour programs are.

#include "Runtime/GfxDevice/GpuProgram.h"

#include <cstdint>
#include <cstring>
#include <string>

// The constants at buffer index 0 of the vertex stage, as the vertex programs of the tests
// declare them before their streams: the object's matrix and the view-projection
// (DescribeMetalColorMatrices gives their layout).
#define VIREL_METAL_MATRIX_CONSTANTS                                                                                   \
    "layout(set = 0, binding = 0, std430) readonly buffer VirelConstants\n"                                            \
    "{\n"                                                                                                              \
    "    layout(offset = 0) mat4 virel_ObjectToWorld;\n"                                                               \
    "    layout(offset = 64) mat4 virel_MatrixVP;\n"                                                                   \
    "} constants;\n"

inline constexpr char kColorVertexMetal[] = VIREL_METAL_MATRIX_CONSTANTS
    "#pragma virel_function vertex vertexMain\n"
    "layout(location = 0) in vec4 _glesVertex;\n"
    "layout(location = 2) in vec4 _glesColor;\n"
    "layout(location = 0) out vec4 color;\n"
    "void main()\n"
    "{\n"
    "    gl_Position = constants.virel_MatrixVP * (constants.virel_ObjectToWorld * _glesVertex);\n"
    "    color = _glesColor;\n"
    "}\n";
inline constexpr char kColorFragmentMetal[] = "#pragma virel_function fragment fragmentMain\n"
                                              "layout(location = 0) in vec4 color;\n"
                                              "layout(location = 0) out vec4 fragColor;\n"
                                              "void main() { fragColor = color; }\n";

// The program blob of a Metal program: the offset of its source, the entry point's name, the
// source.
inline std::string MetalTestProgramBlob(const char* entryPoint, const char* source)
{
    const uint32_t offset = uint32_t(4 + std::strlen(entryPoint) + 1);
    std::string blob(4, '\0');
    std::memcpy(&blob[0], &offset, 4);
    return blob + entryPoint + std::string(1, '\0') + source;
}

// The layout of VIREL_METAL_MATRIX_CONSTANTS.
inline void DescribeMetalColorMatrices(GpuProgramParamLayout& layout)
{
    const int buffer = layout.AddConstantBuffer("VirelConstants", 128, 0, false, nullptr);
    layout.AddMatrixParam("virel_ObjectToWorld", 0, 0, 0, 4, 4, buffer, nullptr);
    layout.AddMatrixParam("virel_MatrixVP", 64, 0, 0, 4, 4, buffer, nullptr);
}
