#pragma once
// The value a shader property has for a draw: looked up by property name id in a pair of sheets
// (a material's or renderer's sheet first, then the global sheet of the pass state), with the
// main-thread device's built-in values for built-in ids, else a shared default: float 0, vector
// (0, 0, 0, 0), the identity matrix, buffer 0, and for textures the default texture of the wanted
// dimension. The device layer's parameter writers resolve through the same lookups
// (ResolvedParamValue.h); these are their names on the shader side, with the state-value hash
// the material code compares built materials by.
//
// Threads: where the device calls are issued (the main-thread device's thread). A result's value
// points into a sheet or the built-in block and stays valid until that changes. Nothing here
// fails: what is not found reads as the default.

#include "Runtime/GfxDevice/ResolvedParamValue.h"

#include <cstddef>
#include <cstdint>

class ShaderPropertySheet;
struct ShaderPropertyTexture;

// value, offset (lookup: the byte offset in the sheet's data, the built-in index, or -1 for a
// default), array size (count) and source (ResolvedParamSource: 0 first sheet, 1 second sheet,
// 2 built-in, 3 no name, 4 not found).
typedef ResolvedParamValue PropertyValueRef;

PropertyValueRef FindFloatValue(const ShaderPropertySheet* first, const ShaderPropertySheet* second, int32_t name);
PropertyValueRef FindVectorValue(const ShaderPropertySheet* first, const ShaderPropertySheet* second, int32_t name);
PropertyValueRef FindMatrixValue(const ShaderPropertySheet* first, const ShaderPropertySheet* second, int32_t name);
// No built-in buffers: only the two sheets, and a buffer of 0 counts as absent.
PropertyValueRef FindBufferValue(const ShaderPropertySheet* first, const ShaderPropertySheet* second, int32_t name);
// A texture of the wanted dimension (1 = any): a built-in one, a sheet's, or the built-in texture
// a sheet entry names as its default; else the default texture binding of the dimension. The
// value is a ShaderPropertyTexture's first words: {texture id, dimension, ...}.
PropertyValueRef FindTextureValue(const ShaderPropertySheet* first, const ShaderPropertySheet* second, int32_t name,
                                  int dimension);

// The binding of a texture value to its unit and sampler; a value holding no texture binds the
// default texture of the dimension it names.
void ResolveTextureBinding(const void* textureValue, int32_t binding, int32_t sampler, GfxTextureBinding& out);

// XXH32 (seed 0x8F37154B) of the first four bytes of each listed property's float value, in list
// order: equal for two sheet pairs whose state values agree.
uint32_t ComputeStateValueHash(const int32_t* names, size_t count, const ShaderPropertySheet* first,
                               const ShaderPropertySheet* second);
