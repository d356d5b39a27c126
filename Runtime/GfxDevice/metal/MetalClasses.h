#pragma once
// The Metal classes the device makes its descriptors from, looked up by name in the Metal
// framework bundle once, when the device is created, so nothing refers to a Metal class
// directly. A class the bundle lacks stays null and is logged; its users make nothing.

class MTLBundle;
class MTLClass;

enum MetalClassIndex
{
    kMetalClassTextureDescriptor,
    kMetalClassSamplerDescriptor,
    kMetalClassCompileOptions,
    kMetalClassCount,
};

// Looks every class up in the bundle (null: none is found).
void LoadMetalClasses(const MTLBundle* bundle);
const MTLClass* GetMetalClass(MetalClassIndex index);
// A new object of the class (owned by the caller), or null when the class is missing.
template <typename T> T* NewMetalObject(MetalClassIndex index);
