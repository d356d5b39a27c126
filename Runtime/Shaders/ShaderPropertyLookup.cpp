/*
 * Gives the shader side its property lookups by handing each call, arguments unchanged, to the
 * resolver for that value type. The state-value hash does more: it runs the float lookup once per
 * name, packs the results into one contiguous buffer and hashes that in a single pass. No state is
 * kept between calls.
 */
#include "Runtime/Shaders/ShaderPropertyLookup.h"

#include "Runtime/Core/Allocator/Allocation.h"

#include <xxhash.h>

#include <cstring>

namespace
{
const uint32_t kStateValueHashSeed = 0x8F37154B;
// Bytes of state values hashed from the stack; a longer list takes a temporary allocation.
const size_t kStateValueStackBytes = 2000;
} // namespace

PropertyValueRef FindFloatValue(const ShaderPropertySheet* first, const ShaderPropertySheet* second, int32_t name)
{
    return ResolveFloatParamValue(first, second, name);
}

PropertyValueRef FindVectorValue(const ShaderPropertySheet* first, const ShaderPropertySheet* second, int32_t name)
{
    return ResolveVectorParamValue(first, second, name);
}

PropertyValueRef FindMatrixValue(const ShaderPropertySheet* first, const ShaderPropertySheet* second, int32_t name)
{
    return ResolveMatrixParamValue(first, second, name);
}

PropertyValueRef FindBufferValue(const ShaderPropertySheet* first, const ShaderPropertySheet* second, int32_t name)
{
    return ResolveBufferParamValue(first, second, name);
}

PropertyValueRef FindTextureValue(const ShaderPropertySheet* first, const ShaderPropertySheet* second, int32_t name,
                                  int dimension)
{
    return ResolveTextureParamValue(first, second, name, dimension);
}

void ResolveTextureBinding(const void* textureValue, int32_t binding, int32_t sampler, GfxTextureBinding& out)
{
    MakeTextureBinding(textureValue, binding, sampler, out);
}

uint32_t ComputeStateValueHash(const int32_t* names, size_t count, const ShaderPropertySheet* first,
                               const ShaderPropertySheet* second)
{
    const size_t bytes = count * sizeof(int32_t);
    if (count == 0)
        return XXH32(nullptr, 0, kStateValueHashSeed);
    int32_t onStack[kStateValueStackBytes / sizeof(int32_t)];
    int32_t* values = onStack;
    // The stack array holds 500 values, so 500 names (2000 bytes) stay on it and 501 (2004 bytes)
    // take the allocation.
    if (bytes > sizeof(onStack))
        values = static_cast<int32_t*>(VIREL_MALLOC(kMemTempAlloc, bytes));
    // Raw bits are copied, not numbers compared, so 0.0 and -0.0 hash differently.
    for (size_t i = 0; i < count; ++i)
        std::memcpy(&values[i], FindFloatValue(first, second, names[i]).value, sizeof(int32_t));
    const uint32_t hash = XXH32(values, bytes, kStateValueHashSeed);
    // The pointer tells which buffer was used; only an allocated one is freed, under the label it
    // came from.
    if (values != onStack)
        FreeWithLabel(values, kMemTempAlloc);
    return hash;
}
