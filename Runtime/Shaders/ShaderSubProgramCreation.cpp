/*
 * Turns one stored variant record into a live ShaderSubProgram, or declines it with null. Tier and
 * requirements are tested first; a record that names a blob entry is then normally replaced by the
 * record decoded from that entry, which passes through the same creation function again. A record
 * built directly fills the sub-program's layout in a fixed sequence: loose uniforms, constant
 * buffers with their members, textures, random-write targets, samplers, buffers, then Finalize.
 * The real device's renderer type decides how much of that happens. Once the sub-program exists, a
 * path that gives up destroys it before returning null.
 */
#include "Runtime/Shaders/ShaderSubProgramCreation.h"

#include "Runtime/Core/Log/LogAssert.h"
#include "Runtime/Core/Log/LogMessageOnce.h"
#include "Runtime/Core/Strings/StringUtility.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/GfxDevice/GpuProgram.h"
#include "Runtime/GfxDevice/GraphicsCaps.h"
#include "Runtime/GfxDevice/ShaderSubProgram.h"
#include "Runtime/Shaders/ShaderProgramBlob.h"

#include <cstdint>
#include <cstring>

namespace
{
// Renderer types the shader data knows beside the ones this engine makes devices for: the
// engine fills the stereo and draw-call constant buffers itself on 2, 13 and 16; 13 makes its
// programs while the shader loads; 15 takes its parameters from the program itself.
const int kRendererFillsBuiltinBuffersA = 2;
const int kRendererCreatesProgramsAtLoad = 13;
const int kRendererReflectsItsOwnParameters = 15;

const char kUnknownShaderName[] = "<unknown shader>";
const char kInstancingBufferPrefix[] = "VirelInstancing";

// These values reach the layout as plain ints through SetConstantBufferMode, so renumbering them
// changes what the layout receives.
enum ConstantBufferKind
{
    kConstantBufferOrdinary = 0,
    kConstantBufferInstancing = 1,
    kConstantBufferEngineFilled = 2,
};

struct EngineFilledBuffer
{
    const char* name;
    int size;
};
// Sizes here are compared with sizes already rounded up to 16, so one that is not a multiple of 16
// could never match.
const EngineFilledBuffer kEngineFilledBuffers[] = {
    {"VirelStereoGlobals", 1088},
    {"VirelStereoEyeIndex", 16},
    {"VirelStereoEyeIndices", 32},
    {"VirelDrawCallInfo", 16},
};

// Without a real device the answer is -1, which differs from the 2, 13 and 15 tested in this code,
// so none of those special cases applies.
int RealRendererType()
{
    return IsRealGfxDevicePresent() ? static_cast<int>(GetRealGfxDevice().GetRenderer()) : -1;
}

const char* ShaderNameOf(const ShaderSubProgramOwner* owner)
{
    return owner != nullptr && owner->shaderName != nullptr ? owner->shaderName : kUnknownShaderName;
}

// The name the limit warnings give: the asset's, or its shader's when the asset has none.
const char* AssetNameOf(const ShaderSubProgramOwner* owner)
{
    if (owner != nullptr && owner->assetName != nullptr && owner->assetName[0] != '\0')
        return owner->assetName;
    return ShaderNameOf(owner);
}

int InstanceIdOf(const ShaderSubProgramOwner* owner)
{
    return owner != nullptr ? owner->instanceId : 0;
}

bool AppliesToHardwareTier(int variantTier)
{
    // Tiers 0-2 name one tier; any larger value stands for all of them.
    return variantTier > 2 || variantTier == GetGraphicsCaps().shaderHardwareTier;
}

// A size of 20 becomes 32 and 1088 stays 1088; zero and negative sizes give 0. The sum is made in
// 64 bits because adding 15 near INT32_MAX would overflow an int, and the result is capped at
// 2147483632, the largest multiple of 16 an int holds.
int RoundUpTo16(int32_t size)
{
    if (size <= 0)
        return 0;
    const int64_t rounded = (static_cast<int64_t>(size) + 15) & ~int64_t(15);
    return rounded > INT32_MAX ? static_cast<int>(INT32_MAX & ~15) : static_cast<int>(rounded);
}

// The instancing prefix is tested before the renderer, so it counts on any device, while the
// engine-filled table is consulted on just three renderer types. The size must already be rounded
// up to 16.
int ConstantBufferKindOf(const core::string& name, int roundedSize, int renderer, const ShaderSubProgramOwner* owner)
{
    // Subtracting 1 leaves the terminator out of the comparison, which makes it a prefix match:
    // any name that starts with the prefix qualifies.
    if (std::strncmp(name.c_str(), kInstancingBufferPrefix, sizeof(kInstancingBufferPrefix) - 1) == 0)
        return kConstantBufferInstancing;
    if (renderer != kRendererFillsBuiltinBuffersA && renderer != kRendererCreatesProgramsAtLoad &&
        renderer != kGfxRendererMetal)
        return kConstantBufferOrdinary;
    for (const EngineFilledBuffer& buffer : kEngineFilledBuffers)
    {
        if (name != buffer.name)
            continue;
        if (roundedSize == buffer.size)
            return kConstantBufferEngineFilled;
        LogMessageFormat(kLogModeWarning, InstanceIdOf(owner), __FILE__, __LINE__,
                         "Expected size of %s constant buffer is %i, but found %i in shader '%s'. Stereo rendering "
                         "may not work.",
                         buffer.name, buffer.size, roundedSize, ShaderNameOf(owner));
        return kConstantBufferOrdinary;
    }
    return kConstantBufferOrdinary;
}

// The search does not stop at a match, so with duplicate names the last binding wins. A buffer
// without a binding gives -1.
int BindIndexOf(const SerializedSubProgram& serialized, const core::string& name)
{
    int index = -1;
    for (const BufferBinding& binding : serialized.m_ConstantBufferBindings)
        if (binding.m_Name == name)
            index = binding.m_Index;
    return index;
}

// The blob entry's sub-program, or null to go on with the given record. declined is set when
// the entry is of a program type the device cannot use.
ShaderSubProgram* CreateFromBlobEntry(const SerializedSubProgram& serialized, dynamic_array<int32_t>* passPropertyIDs,
                                      const ShaderSubProgramOwner* owner, bool& declined)
{
    declined = false;
    const uint8_t* blob = owner != nullptr ? owner->programBlob : nullptr;
    const size_t blobSize = blob != nullptr ? owner->programBlobSize : 0;
    if (blobSize != 0)
    {
        // An invalid table reports itself, in the words of the missing-data warning.
        const ShaderProgramBlobTable table(blob, blobSize, ShaderNameOf(owner), InstanceIdOf(owner));
        const uint8_t* first = nullptr;
        const uint8_t* end = nullptr;
        if (!table.IsValid())
            return nullptr;
        if (table.GetEntry(serialized.m_BlobIndex, first, end))
        {
            // The type is read ahead of the full record, so an entry the device cannot use is
            // turned down without decoding it. Type 0 skips this test; the decoded record's own
            // type is still tested during creation.
            const int entryType = GetBinarySubProgramType(first, end);
            if (entryType != 0 && !IsGpuProgramTypeUsable(entryType))
            {
                declined = true;
                return nullptr;
            }
            SerializedSubProgram* read = ReadBinarySubProgram(first, end);
            if (read != nullptr)
            {
                // The decoded record goes through the tier, requirement and type tests again with
                // its own values. It is deleted right afterwards, so the created sub-program must
                // not depend on its memory.
                ShaderSubProgram* created = CreateShaderSubProgram(*read, passPropertyIDs, owner);
                DeleteBinarySubProgram(read);
                // Null at this point means the entry was readable but turned down, so the caller
                // must stop instead of building from the outer record.
                declined = created == nullptr;
                return created;
            }
            LogMessageFormat(kLogModeWarning, InstanceIdOf(owner), __FILE__, __LINE__,
                             "Failed to load GpuProgram from binary shader data in '%s'.", ShaderNameOf(owner));
            return nullptr;
        }
    }
    // Reached when there is no blob or the table has no such entry. The null renderer gets no
    // warning, and declined stays false so that the caller goes on with the given record.
    if (RealRendererType() != kGfxRendererNull)
        LogMessageFormat(kLogModeWarning, InstanceIdOf(owner), __FILE__, __LINE__,
                         "Failed to find expected binary shader data in '%s'.", ShaderNameOf(owner));
    return nullptr;
}

void SetInputSlotsAndChannelMask(ShaderSubProgram& subProgram, const ParserBindChannels& channels)
{
    for (const ShaderBindChannel& channel : channels.m_Channels)
    {
        // Stored data: a source channel outside the slot table is not ours to write.
        if (channel.source < 0 || channel.source >= kShaderInputSlotCount)
            continue;
        // Targets 12 to 27 become slot values 0 to 15, so target 14 stores 2. Other targets leave
        // the slot as it was, and when two channels share a source the later one wins.
        if (channel.target >= 12 && channel.target <= 27)
            subProgram.m_InputSlots[channel.source] = static_cast<uint8_t>(channel.target - 12);
    }
    // A mask that is already set is kept. Otherwise the source map is taken, or 1 when that is 0,
    // so the mask never ends up as 0.
    if (subProgram.m_ChannelMask == 0)
        subProgram.m_ChannelMask = channels.m_SourceMap != 0 ? channels.m_SourceMap : 1;
}
} // namespace

bool IsGpuProgramTypeUsable(int programType)
{
    return !IsGpuProgramTypeUnusable(programType);
}

void AddShaderParameters(GpuProgramParamLayout& layout, const ShaderRecordArray<VectorParameter>& vectors,
                         const ShaderRecordArray<MatrixParameter>& matrices, int constantBuffer,
                         dynamic_array<int32_t>* passPropertyIDs)
{
    for (const VectorParameter& vector : vectors)
        layout.AddVectorParam(vector.m_Name.c_str(), vector.m_Index, vector.m_ArraySize, vector.m_Type, vector.m_Dim,
                              constantBuffer, passPropertyIDs);
    for (const MatrixParameter& matrix : matrices)
        layout.AddMatrixParam(matrix.m_Name.c_str(), matrix.m_Index, matrix.m_ArraySize, matrix.m_Type,
                              matrix.m_RowCount, 4, constantBuffer, passPropertyIDs);
}

ShaderSubProgram* CreateShaderSubProgram(const SerializedSubProgram& serialized,
                                         dynamic_array<int32_t>* passPropertyIDs, const ShaderSubProgramOwner* owner)
{
    if (!AppliesToHardwareTier(serialized.m_ShaderHardwareTier))
        return nullptr;
    const uint32_t requirements = static_cast<uint32_t>(serialized.m_ShaderRequirements);
    // This keeps the required bits that the device lacks. Requirements 0b101 against capabilities
    // 0b001 leave 0b100, and the variant is declined.
    if ((requirements & ~GetGraphicsCaps().shaderCapabilityBits) != 0)
        return nullptr;

    // The value 0xFFFFFFFF marks a record without a blob entry, which is built from its own
    // fields.
    if (serialized.m_BlobIndex != 0xFFFFFFFFu)
    {
        // Type 0 is let through here because the blob entry carries a type of its own. The later
        // test has no such exception, so falling back to this record needs a type the device
        // accepts.
        if (serialized.m_GpuProgramType != 0 && !IsGpuProgramTypeUsable(serialized.m_GpuProgramType))
            return nullptr;
        bool declined = false;
        if (ShaderSubProgram* created = CreateFromBlobEntry(serialized, passPropertyIDs, owner, declined))
            return created;
        if (declined)
            return nullptr;
    }
    if (!IsGpuProgramTypeUsable(serialized.m_GpuProgramType))
        return nullptr;

    ShaderSubProgram* subProgram =
        new ShaderSubProgram(ShaderNameOf(owner), serialized.m_GpuProgramType, serialized.m_Code.data(),
                             serialized.m_Code.size(), passPropertyIDs, serialized.m_KeywordSet);

    const int renderer = RealRendererType();
    // On this renderer the program is made now, so an unsupported one is found before any
    // parameter is registered. The other special renderer returns early with the sub-program as
    // constructed: no input slots, no registered parameters, no limit checks and no Finalize.
    if (renderer == kRendererCreatesProgramsAtLoad)
    {
        subProgram->EnsureGpuProgram();
        GpuProgram* program = subProgram->GetGpuProgram();
        if (program == nullptr || !program->IsSupported())
        {
            DestroyShaderSubProgram(subProgram);
            return nullptr;
        }
    }
    else if (renderer == kRendererReflectsItsOwnParameters)
        return subProgram;

    SetInputSlotsAndChannelMask(*subProgram, serialized.m_Channels);
    GpuProgramParamLayout& layout = subProgram->m_Parameters;
    AddShaderParameters(layout, serialized.m_VectorParams, serialized.m_MatrixParams, -1, passPropertyIDs);

    for (const ConstantBuffer& buffer : serialized.m_ConstantBuffers)
    {
        // Rounding comes first because both the kind test and the layout work with the rounded
        // size: a stored 1081 counts as 1088.
        const int size = RoundUpTo16(buffer.m_Size);
        const int kind = ConstantBufferKindOf(buffer.m_Name, size, renderer, owner);
        // The returned index ties the next steps together: the mode, the device update and the
        // buffer's members all refer to it, so the buffer has to be added before them.
        const int index = layout.AddConstantBuffer(buffer.m_Name.c_str(), size, BindIndexOf(serialized, buffer.m_Name),
                                                   kind == kConstantBufferInstancing, passPropertyIDs);
        layout.SetConstantBufferMode(index, kind);
        // The device is given the name as held by the layout, with the size and no data. The step
        // is skipped when no device is present.
        if (IsGfxDevicePresent())
            GetGfxDevice().UpdateConstantBuffer(layout.ConstantBuffers()[static_cast<size_t>(index)].name, size,
                                                nullptr);
        AddShaderParameters(layout, buffer.m_VectorParams, buffer.m_MatrixParams, index, passPropertyIDs);
    }

    for (const TextureParameter& texture : serialized.m_TextureParams)
        layout.AddTextureParam(texture.m_Name.c_str(), texture.m_Index, texture.m_SamplerIndex, texture.m_Dim,
                               passPropertyIDs);
    const GraphicsCaps& caps = GetGraphicsCaps();
    // The count is taken from the layout after registration, not from the record, and exactly the
    // maximum still passes.
    if (layout.Textures().size() > caps.maxTextureUnits)
    {
        const core::string message = Format(
            "Shader '%s' uses %d texture parameters, more than the %d supported by the current graphics device.",
            AssetNameOf(owner), static_cast<int>(layout.Textures().size()), static_cast<int>(caps.maxTextureUnits));
        // The text names the asset, so two assets over the limit each get their own warning, while
        // repeated variants of one asset with the same count share one.
        LogMessageOnce(message.c_str(), kLogModeWarning, InstanceIdOf(owner));
        DestroyShaderSubProgram(subProgram);
        return nullptr;
    }

    for (const UAVParameter& target : serialized.m_UAVParams)
        layout.AddIndexedParam(target.m_Name.c_str(), target.m_Index, target.m_OriginalIndex, passPropertyIDs);
    // The same rule as for textures, applied to the layout's indexed parameters: reaching the
    // limit is accepted, and one more destroys the sub-program.
    if (layout.IndexedParams().size() > caps.maxRandomWriteTargets)
    {
        const core::string message = Format(
            "Shader '%s' uses %d random write textures, more than the %d supported by the current graphics device.",
            AssetNameOf(owner), static_cast<int>(layout.IndexedParams().size()),
            static_cast<int>(caps.maxRandomWriteTargets));
        LogMessageOnce(message.c_str(), kLogModeWarning, InstanceIdOf(owner));
        DestroyShaderSubProgram(subProgram);
        return nullptr;
    }

    // The sampler goes into the high 32 bits and the bind point into the low 32: sampler 3 at bind
    // point 2 gives 0x0000000300000002. The cast to uint32_t keeps a negative bind point from
    // filling the sampler half with ones.
    for (const SamplerParameter& sampler : serialized.m_Samplers)
        layout.AddSamplerWord((static_cast<uint64_t>(sampler.sampler) << 32) |
                              static_cast<uint32_t>(sampler.bindPoint));
    for (const BufferBinding& buffer : serialized.m_BufferParams)
        layout.AddBufferParam(buffer.m_Name.c_str(), buffer.m_Index, -1, 0, passPropertyIDs);
    // Finalize comes after the last parameter has been added, so a new kind of parameter belongs
    // above this call.
    layout.Finalize();
    return subProgram;
}
