#pragma once
// Where a shader parameter's value comes from: looked up by property name id in up to two
// sheets (a per-object sheet first, then the global one), or in the main-thread device's
// builtin parameters when the id is a builtin code, or else a default value. Used where GPU
// programs' parameters are written, on the main-thread device's thread. The value pointer
// stays valid until the sheet or the builtins change.
//
// A builtin code is an id whose top two bits are not 00: 01 a builtin vector, 10 a builtin
// matrix, 11 a builtin texture; the index is in the low 30 bits.

#include "Runtime/GfxDevice/GfxDeviceTypes.h"

#include <cstdint>

class ShaderPropertySheet;

enum ResolvedParamSource
{
    kResolvedFromFirstSheet = 0,
    kResolvedFromSecondSheet = 1,
    kResolvedFromBuiltin = 2,
    kResolvedUnnamed = 3, // name id -1: the default value
    kResolvedNowhere = 4, // the default value
};

struct ResolvedParamValue
{
    // The value; texture results point at {texture id, dimension, further words}.
    const void* value;
    // The byte offset in the sheet's data, the builtin index, or -1 for a default value.
    int32_t lookup;
    // Elements available: the sheet property's or the builtin's array size, 1 for a default.
    int32_t count;
    int32_t source; // ResolvedParamSource
};

enum : uint32_t
{
    kBuiltinCodeMask = 0xC0000000u,
    kBuiltinCodeVector = 0x40000000u,
    kBuiltinCodeMatrix = 0x80000000u,
    kBuiltinCodeTexture = 0xC0000000u,
    kBuiltinCodeIndexMask = 0x3FFFFFFFu,
};

ResolvedParamValue ResolveFloatParamValue(const ShaderPropertySheet* first, const ShaderPropertySheet* second,
                                          int32_t name);
ResolvedParamValue ResolveVectorParamValue(const ShaderPropertySheet* first, const ShaderPropertySheet* second,
                                           int32_t name);
ResolvedParamValue ResolveMatrixParamValue(const ShaderPropertySheet* first, const ShaderPropertySheet* second,
                                           int32_t name);
// A texture matches when its id is not 0 and its dimension is the declared one (a declared
// dimension of 1 matches any); a sheet's texture that does not match may still lead to the
// builtin texture it names as its default.
ResolvedParamValue ResolveTextureParamValue(const ShaderPropertySheet* first, const ShaderPropertySheet* second,
                                            int32_t name, int declaredDimension);
// A buffer value of 0 counts as absent.
ResolvedParamValue ResolveBufferParamValue(const ShaderPropertySheet* first, const ShaderPropertySheet* second,
                                           int32_t name);

// The binding of a resolved texture value to a unit; a texture id of 0 binds the default
// texture of the value's dimension.
void MakeTextureBinding(const void* textureValue, int32_t textureUnit, int32_t samplerUnit, GfxTextureBinding& out);
