#pragma once
// MTLFunction: one compiled function of a library (MTLLibrary.h): its stage, its name and its
// SPIR-V, with what pipelines built on it need to know, read from the SPIR-V's decorations: the
// descriptor bindings its code uses (set 0; a declared resource the code never touches is left
// out, so a pipeline layout holds only what the function needs), the locations of the inputs
// and outputs it uses, and a kernel's threadgroup size. The entry point is always "main".
// Immutable once made; any thread.

#include "Kits/Metal/MTLObject.h"

#include <cstdint>
#include <string>
#include <vector>

class MTLDevice;

enum MTLFunctionType : uint32_t
{
    MTLFunctionTypeVertex = 1,
    MTLFunctionTypeFragment = 2,
    MTLFunctionTypeKernel = 3,
};

// One descriptor binding a function uses. The descriptor type is the Vulkan one
// (VkDescriptorType); count is the array length (1 for a single resource).
struct MTLFunctionBinding
{
    uint32_t binding = 0;
    uint32_t descriptorType = 0;
    uint32_t count = 1;
};

// What a function's SPIR-V says of its interface.
struct MTLFunctionReflection
{
    std::vector<MTLFunctionBinding> bindings; // ascending by binding
    uint32_t inputLocations = 0;              // bit n: the code reads input location n
    uint32_t outputLocations = 0;             // bit n: the code writes output location n
    uint32_t threadgroupSize[3] = {1, 1, 1};  // kernels' local size; 1 x 1 x 1 otherwise
};

// Reads a module's reflection; false when the words are not a SPIR-V module whose instructions
// fit in them (a binding outside set 0 is refused too, as the kit binds only set 0).
bool ReflectSpirv(const uint32_t* words, size_t wordCount, MTLFunctionReflection* reflection);

class MTLFunction : public MTLObject
{
public:
    // Null when the SPIR-V cannot be read.
    static MTLFunction* Create(MTLDevice* device, MTLFunctionType type, const char* name, std::vector<uint32_t> spirv);

    MTLFunctionType GetFunctionType() const { return m_Type; }
    const char* GetName() const { return m_Name.c_str(); }
    const char* GetEntryPoint() const { return "main"; }
    const std::vector<uint32_t>& GetSpirv() const { return m_Spirv; }
    const MTLFunctionReflection& GetReflection() const { return m_Reflection; }
    const std::vector<MTLFunctionBinding>& GetBindings() const { return m_Reflection.bindings; }
    MTLDevice* GetDevice() const { return m_Device; }

private:
    MTLFunction(MTLDevice* device, MTLFunctionType type, const char* name, std::vector<uint32_t> spirv);
    ~MTLFunction() override;

    MTLDevice* m_Device;
    MTLFunctionType m_Type;
    std::string m_Name;
    std::vector<uint32_t> m_Spirv;
    MTLFunctionReflection m_Reflection;
};
