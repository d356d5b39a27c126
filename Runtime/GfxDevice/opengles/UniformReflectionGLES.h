#pragma once
// The parameters of a linked GLSL program, read from GL into its parameter layout, and the
// application of a flat parameter buffer (GpuProgram.h) to the program: loose uniforms through
// glUniform calls that skip values equal to the last ones sent, constant-buffer members into the
// uniform buffers' CPU copies, textures and samplers through the device. The cross-compiler's
// name marks are understood: "qorvat_mtx<rows>x<columns>" for a matrix declared as an array of
// vectors, "qorvat_zcmp" for depth-comparison samplers, "VirelInstancing" for the per-instance
// block, "_counter" for a storage buffer's atomic counter.
//
// Both run on the thread that owns the GL context; reflection with the program current.

#include <cstdint>

#include "Runtime/Core/Containers/DynamicArray.h"

class ConstantBufferSetGLES;
class GfxDevice;
class GlslGpuProgramGLES;
class GpuProgramParamLayout;

// Fills and finishes the layout. Unsupported parameters are logged and left out.
void ReflectProgramParameters(uint32_t program, GpuProgramParamLayout& layout, dynamic_array<int32_t>* usedNames);

// Makes the program current and uploads the values; textures and samplers go to the device when
// one is given. Nothing happens for a program without a GL program.
void ApplyProgramParameters(GlslGpuProgramGLES& program, const GpuProgramParamLayout& layout, const uint8_t* values,
                            ConstantBufferSetGLES& buffers, GfxDevice* device);
