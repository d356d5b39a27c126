#pragma once
// Small drawing routines that render-target code, cameras, lights and command buffers share:
// clearing the active render target (the device's clear, or a full-screen quad drawn with the
// built-in clear shader where the device's clear cannot be used), a textured screen quad written
// into and drawn from the device's dynamic VBO, the parameter values of a pass's shader stages
// written into a command buffer, and render targets set from surfaces, whose pending load and
// store actions move into the set-up.
//
// The clear quad applies pass (clear flags AND 7) of the clear shader's active sub-shader, one
// pass per combination of colour, depth and stencil; a clear shader that is missing or does not
// have exactly 8 passes makes the quad clear do nothing. The clear saves and restores every
// device state it changes (matrices, stereo matrices, wireframe, the pass state's flag).
//
// Screen quads are four vertices of position (x, y, z) and texture coordinate (u, v), 20 bytes,
// drawn with the static vertex format of position and first texture coordinate (channel mask 9)
// as quads, which the dynamic VBO turns into triangles where the device cannot draw them.
//
// Threads: the main thread (or the thread that sets up rendering) with the graphics device in
// use. Nothing here fails loudly: a chunk that cannot be had answers false and writes nothing.

#include "Runtime/Core/Containers/DynamicArray.h"
#include "Runtime/GfxDevice/GpuProgram.h"

#include <cstdint>

class GfxDevice;
class GpuProgramParamLayout;
class ShaderPassState;
class ShaderPropertySheet;
class ShaderSubProgram;
struct DynamicVBOChunkHandle;
struct Rectf;
struct RenderSurfaceBase;

// The channels a screen-quad chunk's vertices carry: position and the first texture coordinate.
constexpr uint32_t kScreenQuadChannels = 9;
constexpr uint32_t kScreenQuadStride = 20;

// Clears the active target with the flags (GfxClearFlags), the colour (four floats), depth and
// stencil: with the device's clear when the viewport covers the target at the mip level being
// rendered (or the device's clear keeps to the viewport), no single eye of a stereo target is
// being rendered and the device does not force quad clears; otherwise with ClearWithQuad.
void ClearRenderTarget(uint32_t clearFlags, const float color[4], int stencil, ShaderPassState& context, float depth);
// Draws the full-screen clear quad in the colour with the clear shader's pass for the flags: at
// the depth (0 near, 1 far) where depth is cleared, writing the stencil value where stencil is.
void ClearWithQuad(uint32_t clearFlags, const float color[4], float depth, int stencil, ShaderPassState& context);

// Writes one screen quad covering the unit square into a new chunk of the device's dynamic VBO
// and releases it: texture coordinates span the rectangle, v swapped top for bottom with flipV.
// False, with nothing written, when the dynamic VBO gives no chunk.
bool FillScreenQuadChunk(GfxDevice& device, bool flipV, const Rectf& textureRect, DynamicVBOChunkHandle& chunk);
// Draws the chunk FillScreenQuadChunk filled for a shader reading the channels.
void DrawScreenQuadChunk(GfxDevice& device, uint32_t channels, const DynamicVBOChunkHandle& chunk);

// For each of the shader stages: its program and parameter layout (null without a program) and
// where in the command buffer its parameter values start (null without a program), read from
// the sheet and then the extra sheet. The value pointers are set once every stage is written,
// because the buffer may move while it grows.
void WriteShaderStageParams(dynamic_array<uint8_t>& commandBuffer, GpuProgram* programs[kGfxShaderStageCount],
                            const GpuProgramParamLayout* layouts[kGfxShaderStageCount],
                            const uint8_t* values[kGfxShaderStageCount],
                            ShaderSubProgram* const stages[kGfxShaderStageCount], const ShaderPropertySheet* sheet,
                            const ShaderPropertySheet* extra);

// Sets the device's render targets to the colour surfaces and the depth surface (null for none)
// at the mip level, cube face and depth slice with the flags; each surface's pending load and
// store actions go into the set-up and are cleared on the surface.
void SetRenderTargetsFromSurfaces(GfxDevice& device, int colorCount, RenderSurfaceBase* const* colors,
                                  RenderSurfaceBase* depth, int mipLevel, int cubeFace, int depthSlice, uint32_t flags);
