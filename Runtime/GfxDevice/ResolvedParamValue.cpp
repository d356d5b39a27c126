/*
 * Turns a property name id into a pointer to the value it stands for, falling back step by step
 * until there is something to read. Float, vector and matrix lookups share Resolve, which sends
 * builtin codes to the device's builtin parameters and other ids to the first sheet, then the
 * second. Textures and buffers take their own paths, since an entry that is found but holds no
 * usable object must not end the search. Results borrow their memory and own nothing;
 * MakeTextureBinding turns a texture result into a unit binding.
 */
#include "Runtime/GfxDevice/ResolvedParamValue.h"

#include "Runtime/Core/Math/Matrix4x4.h"
#include "Runtime/Core/Math/Vector4.h"
#include "Runtime/GfxDevice/BuiltinShaderParamNames.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/GfxDevice/GfxDeviceHooks.h"
#include "Runtime/GfxDevice/ShaderPropertySheet.h"

#include <cstring>

namespace
{
// Results hand out the addresses of these constants, so they need static storage; a local would
// dangle once the lookup returns.
const float kDefaultFloat = 0.0f;
const Vector4f kDefaultVector(0.0f, 0.0f, 0.0f, 0.0f);
const uint32_t kDefaultBuffer = 0;
const ShaderPropertyTexture kNoTexture = {TextureHandle(), 0, 1, 0, -1, -1, -1, -1};

// Lookup -1 marks a value that lies in neither a sheet nor the builtins, and count 1 says that a
// single element may be read.
ResolvedParamValue Default(const void* value, int32_t source)
{
    return ResolvedParamValue{value, -1, 1, source};
}

const void* DefaultValue(int kind)
{
    switch (kind)
    {
    case kShaderPropFloat:
        return &kDefaultFloat;
    case kShaderPropVector:
        return &kDefaultVector;
    case kShaderPropMatrix:
        return &Matrix4x4f::identity;
    default:
        return &kDefaultBuffer;
    }
}

const void* DefaultTexture(int dimension)
{
    // The hook may be unset or answer null; kNoTexture then stands in, so the result's pointer is
    // not null.
    const void* value = GetGfxDeviceTextureHooks().getDefaultTexEnv != nullptr
                            ? GetGfxDeviceTextureHooks().getDefaultTexEnv(dimension)
                            : nullptr;
    return value != nullptr ? value : &kNoTexture;
}

bool IsBuiltinCode(int32_t name)
{
    // An id of -1 has both top bits set and would pass for a texture code, so it is excluded
    // before the mask is tested.
    return name != -1 && (static_cast<uint32_t>(name) & kBuiltinCodeMask) != 0;
}

// The builtin a code names, when the main-thread device holds one at that index.
bool FindBuiltin(int32_t name, ResolvedParamValue& out)
{
    if (!IsBuiltinCode(name) || !IsGfxDevicePresent())
        return false;
    const uint32_t code = static_cast<uint32_t>(name) & kBuiltinCodeMask;
    // The low 30 bits cannot turn negative as an int, so testing the upper bound is enough. For
    // example 0x40000005 has code 0x40000000 and index 5, which selects vectors[5] if the count is
    // above 5.
    const int index = static_cast<int>(static_cast<uint32_t>(name) & kBuiltinCodeIndexMask);
    const BuiltinShaderParams& builtins = GetGfxDevice().GetBuiltinParams();
    if (code == kBuiltinCodeVector && index < kBuiltinVectorCount)
        out =
            ResolvedParamValue{&builtins.vectors[index], index, GetBuiltinVectorArraySize(index), kResolvedFromBuiltin};
    else if (code == kBuiltinCodeMatrix && index < kBuiltinMatrixCount)
        out = ResolvedParamValue{&builtins.matrices[index], index, GetBuiltinMatrixArraySize(index),
                                 kResolvedFromBuiltin};
    else if (code == kBuiltinCodeTexture && index < kBuiltinTextureCount)
        out = ResolvedParamValue{&builtins.textures[index], index, 1, kResolvedFromBuiltin};
    else
        return false;
    return true;
}

bool FindInSheet(const ShaderPropertySheet* sheet, int32_t name, int kind, int32_t source, ResolvedParamValue& out)
{
    if (sheet == nullptr)
        return false;
    const int index = sheet->FindPropertyIndex(name, kind);
    if (index < 0)
        return false;
    // The descriptor carries offset and array size: a 4-element property at offset 48 gives lookup
    // 48 and count 4.
    const uint32_t descriptor = sheet->GetDescriptor(index);
    const uint32_t offset = ShaderPropertySheet::GetOffset(descriptor);
    out = ResolvedParamValue{sheet->GetData() + offset, static_cast<int32_t>(offset),
                             static_cast<int32_t>(ShaderPropertySheet::GetArraySize(descriptor)), source};
    return true;
}

ResolvedParamValue Resolve(const ShaderPropertySheet* first, const ShaderPropertySheet* second, int32_t name, int kind)
{
    if (name == -1)
        return Default(DefaultValue(kind), kResolvedUnnamed);
    ResolvedParamValue found;
    // A builtin code is not looked up in the sheets, even when there is no device or the index is
    // out of range; it ends at the default instead.
    if (IsBuiltinCode(name))
        return FindBuiltin(name, found) ? found : Default(DefaultValue(kind), kResolvedNowhere);
    // The first sheet wins by having the property, whatever its value: a float of 0 there hides a
    // 5 in the second sheet.
    if (FindInSheet(first, name, kind, kResolvedFromFirstSheet, found) ||
        FindInSheet(second, name, kind, kResolvedFromSecondSheet, found))
        return found;
    return Default(DefaultValue(kind), kResolvedNowhere);
}

bool DimensionMatches(int declared, int stored)
{
    return declared == 1 || declared == stored;
}

// A builtin texture that is set and of the declared dimension.
bool FindMatchingBuiltinTexture(int32_t name, int declaredDimension, ResolvedParamValue& out)
{
    if ((static_cast<uint32_t>(name) & kBuiltinCodeMask) != kBuiltinCodeTexture || !FindBuiltin(name, out))
        return false;
    // out is already filled when the test below fails, so callers must go by the return value and
    // not by out.
    const BuiltinTextureBinding* binding = static_cast<const BuiltinTextureBinding*>(out.value);
    return binding->texture.IsValid() && DimensionMatches(declaredDimension, binding->dimension);
}

// The fallback runs per sheet, so a builtin named as default by the first sheet's entry is taken
// before the second sheet is looked at; out then reports kResolvedFromBuiltin rather than source.
bool FindTextureInSheet(const ShaderPropertySheet* sheet, int32_t name, int declaredDimension, int32_t source,
                        ResolvedParamValue& out)
{
    if (!FindInSheet(sheet, name, kShaderPropTexture, source, out))
        return false;
    ShaderPropertyTexture entry;
    std::memcpy(&entry, out.value, sizeof(entry));
    if (entry.texture.IsValid() && DimensionMatches(declaredDimension, entry.dimension))
        return true;
    // The property holds nothing usable; the builtin texture it names as default may.
    return FindMatchingBuiltinTexture(entry.defaultName, declaredDimension, out);
}
} // namespace

ResolvedParamValue ResolveFloatParamValue(const ShaderPropertySheet* first, const ShaderPropertySheet* second,
                                          int32_t name)
{
    return Resolve(first, second, name, kShaderPropFloat);
}

ResolvedParamValue ResolveVectorParamValue(const ShaderPropertySheet* first, const ShaderPropertySheet* second,
                                           int32_t name)
{
    return Resolve(first, second, name, kShaderPropVector);
}

ResolvedParamValue ResolveMatrixParamValue(const ShaderPropertySheet* first, const ShaderPropertySheet* second,
                                           int32_t name)
{
    return Resolve(first, second, name, kShaderPropMatrix);
}

// Unlike in Resolve, a texture code whose builtin is unset or of another dimension goes on to the
// sheets under the same id. The last step builds a new default because found may still hold a
// rejected candidate.
ResolvedParamValue ResolveTextureParamValue(const ShaderPropertySheet* first, const ShaderPropertySheet* second,
                                            int32_t name, int declaredDimension)
{
    ResolvedParamValue found;
    if (name != -1 && (FindMatchingBuiltinTexture(name, declaredDimension, found) ||
                       FindTextureInSheet(first, name, declaredDimension, kResolvedFromFirstSheet, found) ||
                       FindTextureInSheet(second, name, declaredDimension, kResolvedFromSecondSheet, found)))
        return found;
    return Default(DefaultTexture(declaredDimension), kResolvedNowhere);
}

ResolvedParamValue ResolveBufferParamValue(const ShaderPropertySheet* first, const ShaderPropertySheet* second,
                                           int32_t name)
{
    if (name == -1)
        return Default(&kDefaultBuffer, kResolvedUnnamed);
    ResolvedParamValue found;
    for (int32_t source : {kResolvedFromFirstSheet, kResolvedFromSecondSheet})
    {
        const ShaderPropertySheet* sheet = source == kResolvedFromFirstSheet ? first : second;
        // Starts empty for each sheet, so a missing property and a stored 0 look alike and both
        // let the search go on: 0 in the first sheet and 7 in the second gives the second sheet's
        // entry.
        ComputeBufferHandle value = ComputeBufferHandle();
        if (FindInSheet(sheet, name, kShaderPropBuffer, source, found))
            std::memcpy(&value, found.value, sizeof(value));
        if (value.IsValid())
            return found;
    }
    return Default(&kDefaultBuffer, kResolvedNowhere);
}

void MakeTextureBinding(const void* textureValue, int32_t textureUnit, int32_t samplerUnit, GfxTextureBinding& out)
{
    // Two words, the id and the dimension, are enough here, so sheet entries, builtin bindings and
    // defaults can share this routine. A null value leaves both 0, which asks for the default of
    // dimension 0.
    uint32_t words[2] = {0, 0};
    if (textureValue != nullptr)
        std::memcpy(words, textureValue, sizeof(words));
    out.textureUnit = textureUnit;
    out.samplerUnit = samplerUnit;
    out.texture = TextureHandle(words[0]);
    if (!out.texture.IsValid())
    {
        const int dimension = static_cast<int>(words[1]);
        out.texture = GetGfxDeviceTextureHooks().getDefaultTextureForDimension != nullptr
                          ? GetGfxDeviceTextureHooks().getDefaultTextureForDimension(dimension)
                          : TextureHandle();
    }
}
