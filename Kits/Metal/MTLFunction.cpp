/*
 * Works out what a pipeline must know of a shader by walking its SPIR-V once and then resolving
 * what was gathered. The walk fills tables keyed by result id (decorations, variables, types,
 * constants) and notes which module-level variables the function bodies refer to. SPIR-V puts
 * those declarations before the first function, so the tables are complete when the bodies are
 * read. The second step turns the referenced variables into location masks and descriptor
 * bindings. MTLFunction::Create runs this over the words the new object holds and gives the object
 * up when they are refused.
 */
#include "Kits/Metal/MTLFunction.h"

#include "Kits/Metal/MTLDevice.h"

#include <vulkan/vulkan.h>

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

namespace
{
// The SPIR-V opcodes, storage classes and decorations the reflection reads.
enum : uint32_t
{
    kMagic = 0x07230203,
    kHeaderWords = 5,

    kOpExtInst = 12,
    kOpExecutionMode = 16,
    kOpTypeImage = 25,
    kOpTypeSampler = 26,
    kOpTypeSampledImage = 27,
    kOpTypeArray = 28,
    kOpTypeRuntimeArray = 29,
    kOpTypeStruct = 30,
    kOpTypePointer = 32,
    kOpConstant = 43,
    kOpFunction = 54,
    kOpFunctionEnd = 56,
    kOpVariable = 59,
    kOpLoad = 61,
    kOpStore = 62,
    kOpDecorate = 71,
    kOpVectorShuffle = 79,
    kOpCompositeExtract = 81,
    kOpCompositeInsert = 82,
    kOpLoopMerge = 246,
    kOpSelectionMerge = 247,
    kOpSwitch = 251,
    kOpExecutionModeId = 331,

    kStorageUniformConstant = 0,
    kStorageInput = 1,
    kStorageUniform = 2,
    kStorageOutput = 3,
    kStorageStorageBuffer = 12,

    kDecorationBlock = 2,
    kDecorationBufferBlock = 3,
    kDecorationBuiltIn = 11,
    kDecorationLocation = 30,
    kDecorationBinding = 33,
    kDecorationDescriptorSet = 34,

    kExecutionModeLocalSize = 17,
    kExecutionModeLocalSizeId = 38,
    kDimBuffer = 5,
};

struct Variable
{
    uint32_t type = 0; // the pointer type
    uint32_t storage = 0;
};

// What the decorations of one id say. The numbers are 64 bits wide so that -1 can mean "not
// decorated" while any 32-bit literal still fits.
struct Decorations
{
    bool block = false;
    bool bufferBlock = false;
    bool builtIn = false;
    int64_t location = -1;
    int64_t binding = -1;
    int64_t set = -1;
};

// The first word of an instruction's operands that are literals rather than ids, for the
// instructions inside functions whose literals would otherwise be taken for references.
size_t FirstLiteralOperand(uint32_t opcode)
{
    // Indices count from the instruction's first word, which holds opcode and length. OpLoad, for
    // example, has its result type at 1, result id at 2 and pointer at 3, so its optional memory
    // operands start at 4.
    switch (opcode)
    {
    case kOpLoad:
        return 4;
    case kOpStore:
        return 3;
    case kOpVectorShuffle:
        return 5;
    case kOpCompositeExtract:
        return 4;
    case kOpCompositeInsert:
        return 5;
    case kOpLoopMerge:
        return 3;
    case kOpSelectionMerge:
        return 2;
    case kOpSwitch:
        return 3;
    default:
        return SIZE_MAX;
    }
}
} // namespace

// The reflection must not be null. It is reset first, and after a false return it may be partly
// filled, so it must not be used then.
bool ReflectSpirv(const uint32_t* words, size_t wordCount, MTLFunctionReflection* reflection)
{
    *reflection = MTLFunctionReflection();
    if (words == nullptr || wordCount < kHeaderWords || words[0] != kMagic)
        return false;

    std::unordered_map<uint32_t, Decorations> decorations;
    std::unordered_map<uint32_t, Variable> variables;
    std::unordered_map<uint32_t, std::vector<uint32_t>> types; // id -> the instruction's words
    std::unordered_map<uint32_t, uint32_t> constants;
    std::unordered_set<uint32_t> used;
    uint32_t localSizeIds[3] = {};
    bool inFunction = false;

    for (size_t at = kHeaderWords; at < wordCount;)
    {
        // The first word holds the instruction's length in words, itself included, in the high
        // half and its opcode in the low half: 0x0003003E is a three-word OpStore (62).
        const uint32_t opcode = words[at] & 0xFFFF;
        const size_t length = words[at] >> 16;
        // A length of zero would keep the loop on the same word for good. Comparing with the words
        // left, rather than adding to the position, cannot overflow, and it makes op[0] to
        // op[length - 1] readable below.
        if (length == 0 || length > wordCount - at)
            return false;
        const uint32_t* op = words + at;
        at += length;

        if (inFunction)
        {
            if (opcode == kOpFunctionEnd)
            {
                inFunction = false;
                continue;
            }
            // Operands are matched against the known variable ids without being decoded, so
            // literals must be kept out: a component index of 7 in a shuffle would otherwise mark
            // variable 7 as used. Variables declared inside a body never enter the table, as this
            // branch skips the switch below.
            const size_t literals = std::min(length, FirstLiteralOperand(opcode));
            for (size_t i = 1; i < literals; ++i)
                // An extended instruction's number is a literal; its operands may be variables
                // (interpolation functions take the input itself).
                if (!(opcode == kOpExtInst && i == 4) && variables.count(op[i]) != 0)
                    used.insert(op[i]);
            continue;
        }

        switch (opcode)
        {
        case kOpFunction:
            inFunction = true;
            break;
        case kOpExecutionMode:
            if (length >= 6 && op[2] == kExecutionModeLocalSize)
                for (int axis = 0; axis < 3; ++axis)
                    reflection->threadgroupSize[axis] = op[3 + axis];
            break;
        case kOpExecutionModeId: // the size given by constants, defined further on
            if (length >= 6 && op[2] == kExecutionModeLocalSizeId)
                for (int axis = 0; axis < 3; ++axis)
                    localSizeIds[axis] = op[3 + axis];
            break;
        case kOpDecorate:
            if (length >= 3)
            {
                Decorations& decorated = decorations[op[1]];
                const uint32_t value = length >= 4 ? op[3] : 0;
                switch (op[2])
                {
                case kDecorationBlock:
                    decorated.block = true;
                    break;
                case kDecorationBufferBlock:
                    decorated.bufferBlock = true;
                    break;
                case kDecorationBuiltIn:
                    decorated.builtIn = true;
                    break;
                case kDecorationLocation:
                    decorated.location = length >= 4 ? int64_t(value) : -1;
                    break;
                case kDecorationBinding:
                    decorated.binding = length >= 4 ? int64_t(value) : -1;
                    break;
                case kDecorationDescriptorSet:
                    decorated.set = length >= 4 ? int64_t(value) : -1;
                    break;
                default:
                    break;
                }
            }
            break;
        case kOpTypeImage:
        case kOpTypeSampler:
        case kOpTypeSampledImage:
        case kOpTypeArray:
        case kOpTypeRuntimeArray:
        case kOpTypeStruct:
        case kOpTypePointer:
            if (length >= 2)
                types[op[1]] = std::vector<uint32_t>(op, op + length);
            break;
        case kOpConstant:
            if (length >= 4)
                constants[op[2]] = op[3];
            break;
        case kOpVariable:
            if (length >= 4)
                variables[op[2]] = Variable{op[1], op[3]};
            break;
        default:
            break;
        }
    }

    // Done after the walk because the execution mode comes before the constants it names. An id of
    // 0 means the mode gave none, as no SPIR-V id is 0; an id missing from the table leaves the
    // axis unchanged.
    for (int axis = 0; axis < 3; ++axis)
    {
        auto size = constants.find(localSizeIds[axis]);
        if (localSizeIds[axis] != 0 && size != constants.end())
            reflection->threadgroupSize[axis] = size->second;
    }

    auto typeOf = [&](uint32_t id) -> const std::vector<uint32_t>*
    {
        auto found = types.find(id);
        return found != types.end() ? &found->second : nullptr;
    };

    for (uint32_t id : used)
    {
        const Variable& variable = variables[id];
        const Decorations& decorated = decorations[id];
        if (variable.storage == kStorageInput || variable.storage == kStorageOutput)
        {
            // The masks have 32 bits, so higher locations are left out. A vertex shader's built-in
            // output block is marked on its members, which are not read, but it has no location
            // and is dropped by that test.
            if (decorated.builtIn || decorated.location < 0 || decorated.location >= 32)
                continue;
            uint32_t& mask =
                variable.storage == kStorageInput ? reflection->inputLocations : reflection->outputLocations;
            // An array takes one location an element.
            uint32_t count = 1;
            const std::vector<uint32_t>* pointer = typeOf(variable.type);
            const std::vector<uint32_t>* type =
                pointer != nullptr && pointer->size() >= 4 ? typeOf((*pointer)[3]) : nullptr;
            if (type != nullptr && ((*type)[0] & 0xFFFF) == kOpTypeArray && type->size() >= 4)
            {
                auto length = constants.find((*type)[3]);
                count = length != constants.end() ? length->second : 1;
            }
            // An array of 3 at location 2 sets bits 2, 3 and 4, that is 0x1C. The bound also keeps
            // the shift below 32, beyond which it would be undefined.
            for (uint32_t i = 0; i < count && decorated.location + i < 32; ++i)
                mask |= 1u << (decorated.location + i);
            continue;
        }
        // Push constants, private variables and the like take no descriptor.
        if (variable.storage != kStorageUniformConstant && variable.storage != kStorageUniform &&
            variable.storage != kStorageStorageBuffer)
            continue;
        if (decorated.binding < 0)
            continue;
        // A missing set decoration, -1, passes as set 0.
        if (decorated.set > 0)
            return false;

        const std::vector<uint32_t>* pointer = typeOf(variable.type);
        // The whole first word is compared, length and opcode together, which also proves that
        // word 3 exists.
        if (pointer == nullptr || (*pointer)[0] != (4u << 16 | kOpTypePointer))
            return false;
        uint32_t pointee = (*pointer)[3];
        MTLFunctionBinding binding;
        binding.binding = uint32_t(decorated.binding);
        const std::vector<uint32_t>* type = typeOf(pointee);
        // Arrays are peeled off so that the switch sees the element type: sampler2D t[4] becomes
        // one binding with count 4. A runtime array keeps the default count of 1.
        if (type != nullptr && ((*type)[0] & 0xFFFF) == kOpTypeArray && type->size() >= 4)
        {
            auto length = constants.find((*type)[3]);
            binding.count = length != constants.end() ? length->second : 1;
            pointee = (*type)[2];
            type = typeOf(pointee);
        }
        else if (type != nullptr && ((*type)[0] & 0xFFFF) == kOpTypeRuntimeArray && type->size() >= 3)
        {
            pointee = (*type)[2];
            type = typeOf(pointee);
        }
        if (type == nullptr)
            return false;

        switch ((*type)[0] & 0xFFFF)
        {
        case kOpTypeStruct:
        {
            // Storage buffers come in two forms: the StorageBuffer class, or the older Uniform
            // class with a BufferBlock struct. This lookup may add an entry to the map, which does
            // not invalidate the reference held in decorated.
            const Decorations& block = decorations[pointee];
            const bool storage = variable.storage == kStorageStorageBuffer || block.bufferBlock;
            binding.descriptorType = storage ? VK_DESCRIPTOR_TYPE_STORAGE_BUFFER : VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER;
            break;
        }
        case kOpTypeSampledImage:
            binding.descriptorType = VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER;
            break;
        case kOpTypeSampler:
            binding.descriptorType = VK_DESCRIPTOR_TYPE_SAMPLER;
            break;
        case kOpTypeImage:
        {
            if (type->size() < 9)
                return false;
            // Word 3 is the dimension, and a 2 in word 7 means the image is used without a
            // sampler, as storage. A GLSL imageBuffer meets both tests and becomes a storage texel
            // buffer.
            const bool buffer = (*type)[3] == kDimBuffer;
            const bool storage = (*type)[7] == 2;
            if (buffer)
                binding.descriptorType =
                    storage ? VK_DESCRIPTOR_TYPE_STORAGE_TEXEL_BUFFER : VK_DESCRIPTOR_TYPE_UNIFORM_TEXEL_BUFFER;
            else
                binding.descriptorType = storage ? VK_DESCRIPTOR_TYPE_STORAGE_IMAGE : VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE;
            break;
        }
        default:
            return false;
        }
        reflection->bindings.push_back(binding);
    }
    // The set of used ids has no fixed order, so this sort is what gives the ascending order the
    // header promises.
    std::sort(reflection->bindings.begin(), reflection->bindings.end(),
              [](const MTLFunctionBinding& a, const MTLFunctionBinding& b) { return a.binding < b.binding; });
    return true;
}

// The words are read from the new object, since the argument has been moved from by then. On
// failure Release gives the object up, and with it the reference it took on the device.
MTLFunction* MTLFunction::Create(MTLDevice* device, MTLFunctionType type, const char* name, std::vector<uint32_t> spirv)
{
    MTLFunction* function = new MTLFunction(device, type, name, std::move(spirv));
    if (!ReflectSpirv(function->m_Spirv.data(), function->m_Spirv.size(), &function->m_Reflection))
    {
        function->Release();
        return nullptr;
    }
    return function;
}

// A null name becomes an empty one, as std::string cannot be built from null.
MTLFunction::MTLFunction(MTLDevice* device, MTLFunctionType type, const char* name, std::vector<uint32_t> spirv)
    : m_Device(device), m_Type(type), m_Name(name != nullptr ? name : ""), m_Spirv(std::move(spirv))
{
    if (m_Device != nullptr)
        m_Device->Retain();
}

MTLFunction::~MTLFunction()
{
    if (m_Device != nullptr)
        m_Device->Release();
}
