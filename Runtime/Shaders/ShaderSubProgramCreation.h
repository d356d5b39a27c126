#pragma once
// Sub-program creation: while a shader's runtime form is built, every stored variant of a
// program is offered here. A variant for another hardware tier, with requirements the device
// lacks, or of a program type the device cannot use is declined (null, silently). A variant
// that names an entry of the shader's program blob is read from that entry. The result is a
// ShaderSubProgram with the variant's code, input slots, channel mask and parameters (uniforms,
// constant buffers with their kinds, textures, random-write targets, samplers and buffers)
// registered in its layout; the ids of the property names they use go to the pass's list.
//
// Threads: the main thread (the shader build), which also owns the device and the once-only
// message set. Failure: a missing or unreadable blob entry is logged and the variant is made
// from its own record; a constant buffer the engine fills itself whose size is not the
// expected one is logged every time and treated as an ordinary buffer; more texture or
// random-write parameters than the device takes decline the variant after a warning logged
// once per text. Every warning carries the shader's instance id.

#include "Runtime/Core/Containers/DynamicArray.h"
#include "Runtime/Shaders/SerializedShader.h"

#include <cstddef>
#include <cstdint>

class GpuProgramParamLayout;
class ShaderSubProgram;

// What creation needs of the owning Shader asset, which fills it from itself: its decompressed
// program blob, its names for messages and its instance id. A null owner stands for no shader
// ("<unknown shader>", instance id 0, no blob).
struct ShaderSubProgramOwner
{
    const uint8_t* programBlob = nullptr;
    size_t programBlobSize = 0;
    const char* shaderName = nullptr; // the parsed shader's name
    const char* assetName = nullptr;  // the asset's object name; the shader name stands in when empty
    int instanceId = 0;
};

// The new sub-program (the caller owns it), or null when the variant does not apply here.
ShaderSubProgram* CreateShaderSubProgram(const SerializedSubProgram& serialized,
                                         dynamic_array<int32_t>* passPropertyIDs, const ShaderSubProgramOwner* owner);

// The real device's answer: true when it can make programs of the type.
bool IsGpuProgramTypeUsable(int programType);

// Registers each vector parameter (name, index, array size, type, component count), then each
// matrix parameter (name, index, array size, type, row count, 4 columns), under the constant
// buffer of the index (-1: the program's loose uniforms).
void AddShaderParameters(GpuProgramParamLayout& layout, const ShaderRecordArray<VectorParameter>& vectors,
                         const ShaderRecordArray<MatrixParameter>& matrices, int constantBuffer,
                         dynamic_array<int32_t>* passPropertyIDs);
