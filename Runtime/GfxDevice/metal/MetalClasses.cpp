/*
 * Keeps a table of Metal class pointers, filled by name from the framework bundle, and makes
 * descriptor objects from its entries. LoadMetalClasses has to run first: until then the entries
 * are null and NewMetalObject returns null.
 */
#include "Runtime/GfxDevice/metal/MetalClasses.h"

#include "Kits/Metal/MTLDescriptors.h"
#include "Kits/Metal/MTLLibrary.h"
#include "Kits/Metal/MTLRuntime.h"
#include "Runtime/Core/Log/LogAssert.h"

namespace
{
// Same order as MetalClassIndex: one index picks both the name here and the entry in s_Classes.
const char* const kClassNames[kMetalClassCount] = {
    "MTLTextureDescriptor",
    "MTLSamplerDescriptor",
    "MTLCompileOptions",
};
const MTLClass* s_Classes[kMetalClassCount] = {};
} // namespace

void LoadMetalClasses(const MTLBundle* bundle)
{
    for (int i = 0; i < kMetalClassCount; ++i)
    {
        s_Classes[i] = bundle != nullptr ? bundle->ClassNamed(kClassNames[i]) : nullptr;
        if (s_Classes[i] == nullptr)
            ErrorStringMsg("Metal: the framework has no class %s", kClassNames[i]);
    }
}

const MTLClass* GetMetalClass(MetalClassIndex index)
{
    return index >= 0 && index < kMetalClassCount ? s_Classes[index] : nullptr;
}

template <typename T> T* NewMetalObject(MetalClassIndex index)
{
    const MTLClass* metalClass = GetMetalClass(index);
    if (metalClass == nullptr)
        return nullptr;
    MTLObject* object = metalClass->New();
    T* typed = dynamic_cast<T*>(object);
    // The cast gives null for an object of another type; its reference is dropped here because the
    // caller never receives it.
    if (typed == nullptr && object != nullptr)
        object->Release();
    return typed;
}

// The template's body is in this source file, so a further type needs its own instantiation here
// to link.
template MTLTextureDescriptor* NewMetalObject<MTLTextureDescriptor>(MetalClassIndex);
template MTLSamplerDescriptor* NewMetalObject<MTLSamplerDescriptor>(MetalClassIndex);
template MTLCompileOptions* NewMetalObject<MTLCompileOptions>(MetalClassIndex);
