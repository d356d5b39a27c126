#pragma once
// The shaders of the built-in resources, described for the shader writer (ShaderAssetWriter.h).
// "Internal-ErrorShader.shader" draws what it covers in one colour nobody can miss, magenta,
// with the object-to-clip transform the device supplies (virel_MatrixVP after
// virel_ObjectToWorld); it has a variant for OpenGL ES 3 and one for OpenGL ES 2.
// Plain descriptions: any thread may make them.

#include "Tools/DataBuilder/ShaderAssetWriter.h"

#include <cstdint>

constexpr const char* kErrorShaderResourceName = "Internal-ErrorShader.shader";
// Its local id in the built-in resources file.
constexpr int64_t kErrorShaderLocalId = 17;

ShaderDescription MakeErrorShaderDescription();
